#include "meshcoder.h"

#include "tccodec.h"

#include <algorithm>
#include <atomic>

namespace {

// The geometry coder over one indexed face set of the mesh's triangles.
int32_t GeometryCompress(const CMeshCoderModel &model, uint32_t param0, uint32_t param4,
                         CMeshCoderOutput &out)
{
    TCIndexedFaceSet set; // frees its nodes when it goes
    set.coord = new TCCoordinateNode;
    set.coord->values = model.Vertices;
    set.coordIndex = model.CoordIndex;
    if (!model.UVs.empty() && model.TexIndex.size() == model.CoordIndex.size()) {
        set.texCoord = new TCTextureCoordinateNode;
        set.texCoord->values = model.UVs;
        set.texCoordIndex = model.TexIndex;
    }
    TCIndexedFaceSet *models[] = {&set};
    TCCodec codec;
    uint32_t code = codec.Init(1, models);
    if (code == TC_OK)
        code = codec.SetParam(0, param0);
    if (code == TC_OK)
        code = codec.SetParam(4, param4);
    TCBlockSet blocks;
    TCReorderMaps maps;
    if (code == TC_OK)
        code = codec.Compress(blocks, &maps);
    if (code == TC_OK) {
        for (int32_t i = 0; i < ZWORLD_MESH_BLOCKS; ++i) {
            TCBlock *block = nullptr;
            uint32_t length = 0;
            uint8_t *bytes = nullptr;
            if (blocks.GetBlock(static_cast<uint32_t>(ZWORLD_MESH_BLOCK_SLOTS[i]), block) == TC_OK && block &&
                block->GetData(length, bytes) == TC_OK && bytes)
                out.Blocks[i].assign(bytes, bytes + length);
        }
        // Map 1 names each coded face's source triangle; map 2 each coded
        // corner's place in the source index list, so the writer can turn
        // the edge bits with the corners; map 0 each coded vertex's source.
        out.FaceOrder.assign(maps.Map(1).begin(), maps.Map(1).end());
        out.OutIndex = maps.Map(2);
        out.PerVertex.assign(maps.Map(0).begin(), maps.Map(0).end());
    }
    blocks.Release();
    codec.ReleaseModels();
    return static_cast<int32_t>(code);
}

int32_t GeometryDecompress(const std::vector<uint8_t> (&stored)[ZWORLD_MESH_BLOCKS], CMeshCoderModel &model)
{
    TCBlockSet blocks;
    uint32_t code = TC_OK;
    for (int32_t i = 0; i < ZWORLD_MESH_BLOCKS && code == TC_OK; ++i) {
        if (stored[i].empty())
            continue;
        const auto length = static_cast<uint32_t>(stored[i].size());
        auto *bytes = new uint8_t[length];
        std::copy(stored[i].begin(), stored[i].end(), bytes);
        auto *block = new TCBlock;
        code = block->SetData(length, bytes);
        if (code == TC_OK)
            code = blocks.SetBlock(static_cast<uint32_t>(ZWORLD_MESH_BLOCK_SLOTS[i]), block);
        if (code != TC_OK) {
            // The block holds the bytes only when it took them.
            if (block->GetLength() == 0)
                delete[] bytes;
            else
                block->FreeData();
            delete block;
        }
    }
    TCCodec codec;
    if (code == TC_OK)
        code = codec.Decompress(blocks);
    blocks.Release();
    uint32_t count = 0;
    TCIndexedFaceSet **models = nullptr;
    if (code == TC_OK && codec.GetModels(count, models) == TC_OK && count > 0 && models[0]) {
        const TCIndexedFaceSet &decoded = *models[0];
        if (decoded.coord)
            model.Vertices = decoded.coord->values;
        if (decoded.texCoord)
            model.UVs = decoded.texCoord->values;
        model.CoordIndex = decoded.coordIndex;
        model.TexIndex = decoded.texCoordIndex;
    } else if (code == TC_OK) {
        code = TC_EMPTYMODEL;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (models[i])
            models[i]->Release();
    codec.ReleaseModels();
    return static_cast<int32_t>(code);
}

const CMeshCoder ZWORLD_GEOMETRY_CODER = {GeometryCompress, GeometryDecompress};

// Every program that links the world reads and writes coded meshes from its
// start: there is no registration step a reader could miss.
std::atomic<const CMeshCoder *> gMeshCoder{&ZWORLD_GEOMETRY_CODER};

} // namespace

const CMeshCoder *GetGeometryCoder()
{
    return &ZWORLD_GEOMETRY_CODER;
}

void SetMeshCoder(const CMeshCoder *coder)
{
    gMeshCoder = coder;
}

const CMeshCoder *GetMeshCoder()
{
    return gMeshCoder;
}

std::string MeshCoderErrorName(int32_t code)
{
    static const char *const names[] = {
        "TC_EMPTYBITSTREAM",    "TC_EMPTYLIST",           "TC_EMPTYMODEL",         "TC_ERR",
        "TCERR_OUTOFMEMORY",    "TCERR_INVALIDPARAMETER", "TCERR_INVALIDGEOMETRY", "TCERR_INVALIDMODEL",
        "TCERR_VERSIONMISMATCH"};
    if (code >= 1 && code <= 9)
        return names[code - 1];
    return "Bizzarro!";
}

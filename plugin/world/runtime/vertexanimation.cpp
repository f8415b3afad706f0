/*
 * Stores the vertex positions of all keys in one flat float array and carries them into a world
 * file. Writing a node reorders the keys to the mesh coder's vertex order, hands the node to the
 * world's compression methods and then restores the keys. Packing regroups the floats from key by
 * key to vertex by vertex and deflates them into the node; run during that write, it sees the
 * reordered keys.
 */
#include "vertexanimation.h"

#include "blockstream.h"
#include "deflatecontainer.h"
#include "meshnode.h"
#include "movable.h"

#include <cstring>
#include <memory>

CVertexKeyRows::CVertexKeyRows(uint32_t vertexCount, uint32_t keyCount)
    : FVertexCount(vertexCount), FKeyCount(keyCount),
      FPositions(static_cast<size_t>(vertexCount) * keyCount * 3, 0.0f)
{
}

bool CVertexKeyRows::GetPosition(uint32_t key, uint32_t vertex, float out[3]) const
{
    if (key >= FKeyCount || vertex >= FVertexCount)
        return false;
    // With 4 vertices, key 1 and vertex 2 start at float (1 * 4 + 2) * 3 = 18.
    std::memcpy(out, FPositions.data() + (static_cast<size_t>(key) * FVertexCount + vertex) * 3,
                3 * sizeof(float));
    return true;
}

bool CVertexKeyRows::SetPosition(uint32_t key, uint32_t vertex, const float in[3])
{
    if (key >= FKeyCount || vertex >= FVertexCount)
        return false;
    std::memcpy(FPositions.data() + (static_cast<size_t>(key) * FVertexCount + vertex) * 3, in,
                3 * sizeof(float));
    return true;
}

CNodeVEBK::CNodeVEBK()
{
    AddTag(ZRUNTIME_TAG_VEBK);
    SetPersistent(true);
    SetWritePriority(ZRUNTIME_VEBK_PRIORITY);
}

CMeshNode *CNodeVEBK::GetMesh() const
{
    CChunkNode *shape = FMovable ? FMovable->GetShape() : nullptr;
    // The tag is tested before the cast, since a shape may be another kind of node.
    return shape && shape->HasTag(ZWORLD_TAG_MESH_NODE) ? static_cast<CMeshNode *>(shape) : nullptr;
}

CCompressionMethod **CNodeVEBK::GetMethodSlot(uint8_t kind)
{
    if (kind != ZWORLD_METHOD_VERTEX_ANIMATION || !FMovable || !FKeys)
        return nullptr;
    // This is the address of the key set's own pointer, so a method stored through it is the one
    // PackVertexKeyPaths reads.
    return FKeys->GetMethodSlot();
}

bool CNodeVEBK::Write(CChunkStream &stream)
{
    // The coded mesh lists its vertices in the coder's order; the keys must
    // follow it. Map entries beyond the key set are skipped, and the keys
    // are put back from a copy, so a bad map cannot move them for good.
    CMeshNode *mesh = GetMesh();
    std::vector<float> original;
    if (mesh && FKeys && !mesh->GetCoderMap().empty()) {
        const std::vector<uint32_t> &map = mesh->GetCoderMap();
        const uint32_t vertices = FKeys->GetVertexCount();
        const size_t n = std::min<size_t>(map.size(), vertices);
        // Rows are rebuilt from a copy because a slot may be overwritten before it is read: with
        // the map 2, 0, 1, slot 0 takes old vertex 2, and slot 1 then needs old vertex 0.
        original.assign(FKeys->GetPositions(),
                        FKeys->GetPositions() + static_cast<size_t>(vertices) * FKeys->GetKeyCount() * 3);
        for (uint32_t key = 0; key < FKeys->GetKeyCount(); ++key) {
            float *row = FKeys->GetKey(key);
            const float *old = original.data() + static_cast<size_t>(key) * vertices * 3;
            for (size_t i = 0; i < n; ++i)
                if (map[i] < vertices)
                    std::memcpy(row + i * 3, old + static_cast<size_t>(map[i]) * 3, 3 * sizeof(float));
        }
    }
    // Without a world or a method list nothing is written, but the keys are still restored below.
    if (CCompressionMethodList *methods = FWorld ? FWorld->GetCompressionMethods() : nullptr)
        methods->WriteWith(ZWORLD_METHOD_VERTEX_ANIMATION, stream, this, 0);
    // Key 0 starts the flat array, so one copy restores every key. A filled copy also implies that
    // FKeys is set.
    if (!original.empty())
        std::memcpy(FKeys->GetKey(0), original.data(), original.size() * sizeof(float));
    if (mesh)
        mesh->ClearCoderMap();
    return true;
}

void PackVertexKeyPaths(CNodeVEBK &node)
{
    node.PackedData.clear();
    node.Indices.clear();
    CVertexKeyRows *keys = node.GetKeys();
    if (!keys)
        return;
    const CCompressionMethod *method = keys->GetCompressionMethod();
    const bool selected = method && method->GetName() == "Optimization";
    const uint32_t vertices = keys->GetVertexCount();
    std::vector<float> paths;
    for (uint32_t v = 0; v < vertices; ++v) {
        float first[3];
        float at[3];
        bool moves = false;
        // GetPosition answers false at the key count, which ends the loop.
        for (uint32_t key = 0; keys->GetPosition(key, v, at); ++key) {
            if (key == 0)
                std::memcpy(first, at, sizeof first);
            // Compared bytewise with the first key, not with the key before; 0.0 and -0.0
            // therefore count as movement.
            moves = moves || std::memcmp(first, at, sizeof first) != 0;
        }
        if (selected && !moves)
            continue;
        if (selected)
            node.Indices.push_back(v);
        // With 2 vertices and 3 keys, all three positions of vertex 0 come first, then those of
        // vertex 1: 18 floats.
        for (uint32_t key = 0; keys->GetPosition(key, v, at); ++key)
            paths.insert(paths.end(), at, at + 3);
    }
    // Empty without vertices or keys, or when the selecting method finds no vertex that moves; the
    // packed data then stays empty.
    if (paths.empty())
        return;
    CBlockStream *packed = nullptr;
    const int32_t size =
        DeflateCompressBlock(paths.data(), static_cast<uint32_t>(paths.size() * sizeof(float)), &packed);
    // Frees the stream on every way out, the early return included.
    std::unique_ptr<CBlockStream> owner(packed);
    if (size <= 0 || !packed)
        return;
    node.PackedData.resize(static_cast<size_t>(size));
    uint32_t count = 0;
    packed->Read(node.PackedData.data(), static_cast<uint32_t>(size), &count);
    // Trimmed to the bytes that the stream really delivered.
    node.PackedData.resize(count);
}

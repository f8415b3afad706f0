#pragma once
// The seam between the mesh payload and the geometry coder. The geometry
// coder is installed from the start; SetMeshCoder replaces it (tests put
// stand-ins there). Without a coder, meshes store their geometry in the raw
// form and a compressed payload reads as empty.

#include <cstdint>
#include <string>
#include <vector>

// One indexed face set as the coder takes it and gives it back: faces of
// three or more indices, each ended by -1.
struct CMeshCoderModel
{
    std::vector<float> Vertices; // 3 per vertex
    std::vector<float> UVs;      // 2 per texture coordinate
    std::vector<int32_t> CoordIndex;
    std::vector<int32_t> TexIndex;
};

// Slots of the coded block set that a mesh payload stores.
constexpr int32_t ZWORLD_MESH_BLOCKS = 4;
constexpr int32_t ZWORLD_MESH_BLOCK_SLOTS[ZWORLD_MESH_BLOCKS] = {0, 1, 4, 5};

struct CMeshCoderOutput
{
    // Blocks 0, 1, 4 and 5 of the coder's block set.
    std::vector<uint8_t> Blocks[ZWORLD_MESH_BLOCKS];
    // Output face → source triangle.
    std::vector<uint32_t> FaceOrder;
    // The output coordinate index list (faces ended by -1).
    std::vector<int32_t> OutIndex;
    // One word per vertex of the coded mesh.
    std::vector<uint32_t> PerVertex;
};

struct CMeshCoder
{
    // Codes the model with the coder's parameters 0 and 4; 0 or an error code 1 to 9.
    int32_t (*Compress)(const CMeshCoderModel &model, uint32_t param0, uint32_t param4,
                        CMeshCoderOutput &out);
    // Decodes blocks 0, 1, 4 and 5; 0 or an error code.
    int32_t (*Decompress)(const std::vector<uint8_t> (&blocks)[ZWORLD_MESH_BLOCKS], CMeshCoderModel &model);
};

// Installs the coder (none removes it); the coder must outlive its use.
void SetMeshCoder(const CMeshCoder *coder);
const CMeshCoder *GetMeshCoder();
// The geometry coder, installed unless another replaced it.
const CMeshCoder *GetGeometryCoder();

// The coder's name for a result code; unknown codes are "Bizzarro!".
std::string MeshCoderErrorName(int32_t code);

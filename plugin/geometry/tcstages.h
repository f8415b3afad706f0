// Stage drivers: each stage handles every model before the next stage begins
// and writes (or reads) one block. The connectivity stage comes first; its
// graphs and vertex orders guide every later stage.
#pragma once

#include "tcconnectivity.h"
#include "tcgraph.h"
#include "tcprediction.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Connectivity of every model into the topology block (type 2). Consumes the
// meshes' triangles and flags; gives every model's graph and vertex order.
uint32_t TCEncodeTopology(std::vector<TCMesh> &meshes, std::vector<TCTopologyRef> &refs,
                          std::vector<uint8_t> &block);
struct TCStageLog;
// From the topology block: every model's triangles and faces (corner list),
// graph and vertex order; `vertexCounts` gets each model's output vertex count.
// `vertexBudget` bounds the vertices the block may describe. With
// `cornersAsVertices` the corner lists hold vertex ids instead of corner ids.
uint32_t TCDecodeTopology(const uint8_t *bytes, size_t length, std::vector<TCMesh> &meshes,
                          std::vector<TCTopologyRef> &refs, std::vector<uint32_t> &vertexCounts,
                          uint64_t vertexBudget, bool cornersAsVertices = false);

// Per-model property data between the conversion and the stages. Index
// arrays hold one property number per corner id (3 per triangle) and are
// empty when the property is bound per vertex.
struct TCModelData
{
    TCMesh Mesh;
    TCTriangulation Triangulation;
    std::vector<float> Positions; // 3 per vertex
    std::vector<float> Colours;   // (Y, I, Q) per colour
    std::vector<int32_t> ColourIndex;
    std::vector<float> Normals;
    std::vector<int32_t> NormalIndex;
    std::vector<float> TexCoords; // (u, v)
    std::vector<int32_t> TexCoordIndex;
    bool HasColours = false, HasNormals = false, HasTexCoords = false;
    uint32_t OutputVertexCount = 0; // decoder: vertices of the decoded face set
    // Decoder: the corner list already holds output vertex numbers and the
    // triangles are gone (no property is bound per corner).
    bool CornersAreVertices = false;
};

// The property kinds of the property-index and value stages.
enum class TCProperty
{
    Colours,
    Normals,
    TexCoords,
};

// Records the name of each finished stage for one coding call and steps the
// call's progress counter, when one is installed.
struct TCStageLog
{
    const char *LastStage = nullptr;
    uint32_t Count = 0;
    TCProgressCounter *Counter = nullptr;
    void Done(const char *name)
    {
        LastStage = name;
        ++Count;
        if (Counter != nullptr) {
            Counter->Step();
            Counter->Notify();
        }
    }
};

uint32_t TCEncodeGeometry(std::vector<TCModelData> &models, std::vector<TCTopologyRef> &refs, uint32_t bits,
                          std::vector<std::vector<int32_t>> &grids, std::vector<uint8_t> &block,
                          TCStageLog &log);
uint32_t TCDecodeGeometry(const uint8_t *bytes, size_t length, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, std::vector<std::vector<int32_t>> &grids,
                          TCStageLog &log);

// Property-index stage of one kind; `indexBlock` stays empty when no model
// binds the property per corner. Then the value stage writes `valueBlock`.
uint32_t TCEncodeProperty(TCProperty property, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, const std::vector<std::vector<int32_t>> &grids,
                          const uint32_t bits[3], std::vector<uint8_t> &indexBlock,
                          std::vector<uint8_t> &valueBlock, TCStageLog &log);
// `indexBytes` may be null (no per-corner binding).
uint32_t TCDecodeProperty(TCProperty property, const uint8_t *indexBytes, size_t indexLength,
                          const uint8_t *valueBytes, size_t valueLength, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, const std::vector<std::vector<int32_t>> &grids,
                          TCStageLog &log);

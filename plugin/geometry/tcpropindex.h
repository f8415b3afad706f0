// Property-index coder: per-corner bindings of colours, normals or texture
// coordinates. Around every vertex, consecutive corners that share a value
// form a run; only the edges where the value changes are coded (two bits per
// interior edge), plus which runs share a value with other runs. Property
// numbers come back renumbered by first use. Block type = the kind (4, 6, 8).
#pragma once

#include "tcgraph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t TC_KIND_COLOURS = 4;
constexpr uint32_t TC_KIND_TEXCOORDS = 6;
constexpr uint32_t TC_KIND_NORMALS = 8;

// Corners of one vertex from its first slot to its last, going forward.
struct TCCornerRun
{
    int32_t Vertex = -1;
    int32_t FirstSlot = 0;
    int32_t LastSlot = 0;
    int32_t Property = -1;
};

struct TCPropIndexCode
{
    std::vector<uint8_t> FirstBits, SecondBits;
    std::vector<uint8_t> ShareFlags;
    std::vector<int32_t> SharedIds;
};

// A property's per-corner binding as the value coders walk it; empty when the
// property has one value per vertex.
struct TCIndexData
{
    std::vector<TCCornerRun> UniqueRuns;   // the first run of each property number
    std::vector<int32_t> CornerProperties; // property number by corner id
    bool Empty() const { return UniqueRuns.empty(); }
};

// Number of slots a run covers.
inline int32_t TCRunLength(const TCGraph &graph, const TCCornerRun &run)
{
    const int32_t n = run.LastSlot - run.FirstSlot;
    return (n < 0 ? n + graph.Valence(run.Vertex) : n) + 1;
}

// Both crease-bit arrays; `values` holds `components` floats per property number.
void TCEncodeCreaseBits(const TCGraph &graph, const std::vector<int32_t> &order,
                        const std::vector<int32_t> &cornerProperties, const std::vector<float> &values,
                        int components, TCPropIndexCode &code);
// Runs of every ordered vertex from the crease bits; false when the bits do
// not fit the graph.
bool TCBuildCornerRuns(const TCGraph &graph, const std::vector<int32_t> &order, const TCPropIndexCode &code,
                       std::vector<TCCornerRun> &runs);

// Encoder: runs, rewritten binding, share flags and unique runs of one model.
// `cornerProperties` is indexed by corner id and is rewritten in place.
bool TCEncodePropIndices(const TCGraph &graph, const std::vector<int32_t> &order,
                         std::vector<int32_t> &cornerProperties, const std::vector<float> &values,
                         int components, TCPropIndexCode &code, TCIndexData &data);
// Decoder: the binding of one model from its code (no runs when the code has none).
bool TCDecodePropIndices(const TCGraph &graph, const std::vector<int32_t> &order, uint32_t triangleCount,
                         const TCPropIndexCode &code, TCIndexData &data);

uint32_t TCWritePropIndexBlock(const std::vector<TCPropIndexCode> &codes, uint32_t kind,
                               std::vector<uint8_t> &block);
uint32_t TCReadPropIndexBlock(const uint8_t *bytes, size_t length, uint32_t kind,
                              std::vector<TCPropIndexCode> &codes, const std::vector<uint64_t> &maxCounts);

// Topology coder: conquers every component of a manifold graph with an active
// list of border vertices and writes the conquest as traversal commands (add
// a vertex with its valence, split the list, merge two lists); polygons that
// were triangulated come back from per-triangle classes and a few edge bits.
// The encoder and the decoder visit vertices, triangles and slots in exactly
// the same order, which every property coder relies on.
#pragma once

#include "tcbitstream.h"
#include "tcgraph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t TC_COMMAND_ADD = 1;
constexpr uint8_t TC_COMMAND_ADD_DUMMY = 2;
constexpr uint8_t TC_COMMAND_SPLIT = 3;
constexpr uint8_t TC_COMMAND_MERGE = 4;

// Repeat counts of this length or more go into one entry and a count field.
constexpr uint32_t TC_LONG_RUN = 5;

// Largest vertex count and slot count a decoder accepts for one model; far
// above any head or scene, far below what would exhaust memory.
constexpr uint64_t TC_MAX_DECODE_VERTICES = uint64_t(1) << 22;
constexpr uint64_t TC_MAX_DECODE_SLOTS = uint64_t(1) << 24;

struct TCCommand
{
    uint8_t Kind = TC_COMMAND_ADD;
    uint32_t Value = 0; // valence (add, add dummy)
    uint32_t SplitOffset = 0;
    uint32_t MergeList = 0;
    uint32_t MergeOffset = 0;
};

struct TCCommandRun
{
    uint8_t Kind = TC_COMMAND_ADD;
    uint32_t Repeat = 1;
    uint32_t Value = 0;
    uint32_t SplitOffset = 0;
    uint32_t MergeList = 0;
    uint32_t MergeOffset = 0;
};

// One model's connectivity as it is written into the topology block.
struct TCTopologyCode
{
    std::vector<TCCommandRun> Runs;
    uint64_t VertexCount = 0;         // real and dummy vertices the decoder creates
    std::vector<uint8_t> Classes;     // per triangle in class order, 1 to 3
    std::vector<uint8_t> PolygonBits; // settled edge flags that could not be inferred
    std::vector<int32_t> SplitPairs;  // (copy, primary) order numbers
};

// Conquers the graph (the first `count` records real, dummies behind them);
// `toCode` is the number of vertices to reach. Fills the commands and the
// vertex order and sets the order numbers. False when the graph cannot be
// traversed (a neighbour that is on no active list).
bool TCEncodeConnectivity(TCGraph &graph, int64_t toCode, std::vector<TCCommand> &commands,
                          std::vector<int32_t> &order);
// Rebuilds the graph and the vertex order from the command runs, read in
// place; false on commands that do not describe a graph. With `slotsOnly`
// the slots get their neighbours but no corner ids or edge flags (the
// graph's Corners and Flags stay empty). `backs`, when given, receives for
// every slot its neighbour's slot that points back, as TCGraph::SlotOf finds
// it, noted as the slots are linked; it is left empty when the rebuilt graph
// does not allow that (a ring that holds its own vertex or one vertex twice,
// or slots linked again later).
bool TCDecodeConnectivity(const std::vector<TCCommandRun> &runs, uint64_t vertexCount, TCGraph &graph,
                          std::vector<int32_t> &order, bool slotsOnly = false,
                          std::vector<int32_t> *backs = nullptr);

std::vector<TCCommandRun> TCCompactCommands(const std::vector<TCCommand> &commands);
std::vector<TCCommand> TCExpandCommandRuns(const std::vector<TCCommandRun> &runs);

// Signed entries of the runs, as written to the block.
std::vector<int32_t> TCRunEntries(const std::vector<TCCommandRun> &runs);

// Triangle classes (sum of the face-edge flags of each triangle) in class
// order, from an encoder graph whose corners are source corner ids.
std::vector<uint8_t> TCTriangleClasses(const TCGraph &graph, const std::vector<int32_t> &order,
                                       uint32_t triangleCount);
// Triangle classes in class order: per ordered vertex, the triangles whose two
// other corners come later in the order. The decoder numbers its triangles so.
std::vector<uint8_t> TCClassesInOrder(const TCGraph &graph, const std::vector<int32_t> &order,
                                      const std::vector<uint8_t> &classByTriangle);
// The edge flags that cannot be inferred from the classes, in settling order;
// false when the classes do not match the flags.
bool TCEncodePolygonEdges(TCGraph &graph, const std::vector<int32_t> &order,
                          const std::vector<uint8_t> &classByTriangle, std::vector<uint8_t> &bits);
// Restores every edge flag of a decoded graph whose corners are numbered;
// `classes` is indexed by the decoder's triangle numbers.
// `reverse`, when given and the flags needed settling, receives for every
// slot of an ordered vertex its neighbour's slot that points back (-1 for
// none), as TCGraph::SlotOf finds it.
// Where the graph allows it, a slot is checked again only after a flag it
// reads was set; `trace` lets tests forbid that and see which way was taken.
struct TCSettleTrace
{
    bool AllowIncremental = true;
    bool UsedIncremental = false;
    std::vector<uint32_t> Steps; // each flag set, in turn: twice its slot, plus the flag
};
// `backs`, when given and not empty, is TCDecodeConnectivity's table for
// this graph, which spares the look-ups; it is used up.
bool TCDecodePolygonEdges(TCGraph &graph, const std::vector<int32_t> &order,
                          const std::vector<uint8_t> &classes, const std::vector<uint8_t> &bits,
                          std::vector<int32_t> *reverse = nullptr, TCSettleTrace *trace = nullptr,
                          std::vector<int32_t> *backs = nullptr);

// Marks split copies (primary) and returns the (copy, primary) pairs.
std::vector<int32_t> TCEncodeSplitPairs(TCGraph &graph, const std::vector<int32_t> &order);
// Applies the pairs and gives every ordered vertex its output vertex number;
// returns the number of output vertices, or -1 on bad pairs.
int64_t TCDecodeSplitPairs(TCGraph &graph, const std::vector<int32_t> &order,
                           const std::vector<int32_t> &pairs);

// The topology block (type 2) of all models.
uint32_t TCPackTopology(const std::vector<TCTopologyCode> &codes, std::vector<uint8_t> &block);
// `vertexBudget` bounds the vertices of all models together.
uint32_t TCUnpackTopology(const uint8_t *bytes, size_t length, std::vector<TCTopologyCode> &codes,
                          uint64_t vertexBudget = TC_MAX_DECODE_VERTICES);

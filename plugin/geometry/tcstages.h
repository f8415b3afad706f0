// Stage drivers: each stage handles every model before the next stage begins
// and writes (or reads) one block. The connectivity stage comes first; its
// graphs and vertex orders guide every later stage.
#pragma once

#include "tcconnectivity.h"
#include "tcgraph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Connectivity of every model into the topology block (type 2). Consumes the
// meshes' triangles and flags; gives every model's graph and vertex order.
uint32_t TCEncodeTopology(std::vector<TCMesh> &meshes, std::vector<TCTopologyRef> &refs,
                          std::vector<uint8_t> &block);
// From the topology block: every model's triangles and faces (corner list),
// graph and vertex order; `vertexCounts` gets each model's output vertex count.
uint32_t TCDecodeTopology(const uint8_t *bytes, size_t length, std::vector<TCMesh> &meshes,
                          std::vector<TCTopologyRef> &refs, std::vector<uint32_t> &vertexCounts);

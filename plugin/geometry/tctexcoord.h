// Texture-coordinate coder: (u, v) on a square grid over each model's own
// bounding square, predicted by averaged parallelograms (per vertex, or per
// run of corners sharing a coordinate); texture block, type 5.
#pragma once

#include "tcgraph.h"
#include "tcpropindex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct TCTexCoordSquare
{
    float Min[2] = {32767.0f, 32767.0f};
    float Side = 1.0f;
};

struct TCTexCoordCode
{
    // Two values per record: residuals first in walk order, then the
    // absolutes in reverse walk order.
    std::vector<int32_t> Records;
    uint32_t ResidualCount = 0;
    uint32_t Bits = 0;
    TCTexCoordSquare Square;
    size_t Count() const { return Records.size() / 2; }
};

// Grid scale: 2^b - 1 below 8 bits, else 2^b - 2^(b-8).
uint32_t TCTexCoordScale(uint32_t bits);
// Square over all of a model's coordinates; a square of side 0 gets side 1.
TCTexCoordSquare TCTexCoordBox(const std::vector<float> &coordinates);
bool TCQuantiseTexCoords(const std::vector<float> &coordinates, uint32_t bits, const TCTexCoordSquare &square,
                         std::vector<int32_t> &grid);
void TCDequantiseTexCoords(const std::vector<int32_t> &grid, uint32_t bits, const TCTexCoordSquare &square,
                           std::vector<float> &coordinates);

void TCEncodeVertexTexCoords(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCTexCoordCode &code);
void TCEncodeRunTexCoords(const TCTopologyRef &ref, const TCIndexData &data, const std::vector<int32_t> &grid,
                          TCTexCoordCode &code);
bool TCDecodeVertexTexCoords(TCTopologyRef &ref, const TCTexCoordCode &code, uint32_t outputCount,
                             std::vector<int32_t> &grid);
bool TCDecodeRunTexCoords(const TCTopologyRef &ref, const TCIndexData &data, const TCTexCoordCode &code,
                          std::vector<int32_t> &grid);

uint32_t TCWriteTexCoordBlock(const std::vector<TCTexCoordCode> &codes, std::vector<uint8_t> &block);
uint32_t TCReadTexCoordBlock(const uint8_t *bytes, size_t length, std::vector<TCTexCoordCode> &codes,
                             const std::vector<uint64_t> &maxCounts);

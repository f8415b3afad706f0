// Colour coder: (Y, I, Q) colours, each channel on its own grid, predicted
// as the average of coded neighbouring colours (per vertex, or per run of
// corners sharing a colour); residuals channel by channel through the
// zero-run coder (colour block, type 3).
#pragma once

#include "tcgraph.h"
#include "tcpropindex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct TCColourCode
{
    std::vector<int32_t> Records; // three residuals (Y, I, Q) per record
    uint32_t Bits[3] = {0, 0, 0};
    size_t Count() const { return Records.size() / 3; }
};

// Grid values of (Y, I, Q) triples; false when a value cannot go on the grid.
bool TCQuantiseColours(const std::vector<float> &colours, const uint32_t bits[3], std::vector<int32_t> &grid);
void TCDequantiseColours(const std::vector<int32_t> &grid, const uint32_t bits[3],
                         std::vector<float> &colours);

void TCEncodeVertexColours(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCColourCode &code);
void TCEncodeRunColours(const TCTopologyRef &ref, const TCIndexData &data, const std::vector<int32_t> &grid,
                        TCColourCode &code);
// Grid colours by output vertex number, or by property number for runs.
bool TCDecodeVertexColours(TCTopologyRef &ref, const TCColourCode &code, uint32_t outputCount,
                           std::vector<int32_t> &grid);
bool TCDecodeRunColours(const TCTopologyRef &ref, const TCIndexData &data, const TCColourCode &code,
                        std::vector<int32_t> &grid);

uint32_t TCWriteColourBlock(const std::vector<TCColourCode> &codes, std::vector<uint8_t> &block);
// Record counts must not exceed `maxCounts` (one per model).
uint32_t TCReadColourBlock(const uint8_t *bytes, size_t length, std::vector<TCColourCode> &codes,
                           const std::vector<uint64_t> &maxCounts);

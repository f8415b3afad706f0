// Position coder: coordinates on a grid over one cube shared by all models,
// predicted from coded neighbours by averaged parallelograms along the vertex
// order; residuals through the coded-value coder (geometry block, type 1).
#pragma once

#include "tcentropy.h"
#include "tcgraph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t TC_RECORD_ABSOLUTE = 1;
constexpr uint8_t TC_RECORD_RESIDUAL = 2;

struct TCPositionRecord
{
    uint8_t Kind = TC_RECORD_ABSOLUTE;
    int32_t Value[3] = {0, 0, 0};
};

struct TCPositionCode
{
    std::vector<TCPositionRecord> Records;
    uint32_t Bits = 0;
};

struct TCPositionCube
{
    float Min[3] = {32767.0f, 32767.0f, 32767.0f};
    float Side = 1.0f;
};

// Grid scale: 2^b - 1 below 10 bits, else 2^b - 2^(b-10).
uint32_t TCPositionScale(uint32_t bits);

// Cube over the ordered vertices of every model; a cube of side 0 gets side 1.
TCPositionCube TCPositionBox(const std::vector<std::vector<float>> &positions,
                             const std::vector<TCTopologyRef> &refs);
// Grid values of every coordinate; false when one cannot be put on the grid.
bool TCQuantisePositions(const std::vector<float> &positions, uint32_t bits, const TCPositionCube &cube,
                         std::vector<int32_t> &grid);
void TCDequantisePositions(const std::vector<int32_t> &grid, uint32_t bits, const TCPositionCube &cube,
                           std::vector<float> &positions);

// Prediction of vertex v from its coded neighbours; `coded` holds 1 for each
// real vertex the walk has coded so far.
bool TCPredictPosition(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid,
                       const std::vector<uint8_t> &coded, int32_t prediction[3]);

void TCEncodePositions(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCPositionCode &code);
// The coded values the decoder will read for one model, three per record,
// appended to `values` with their kinds (absolute or residual) found from
// the topology alone.
void TCPositionTemplate(TCTopologyRef &ref, std::vector<TCCodedValue> &values);
// Grid positions by output vertex number from one model's `count` values.
bool TCDecodePositions(TCTopologyRef &ref, const TCCodedValue *values, size_t count, uint32_t outputCount,
                       std::vector<int32_t> &grid);

uint32_t TCWritePositionBlock(const std::vector<TCPositionCode> &codes, const TCPositionCube &cube,
                              std::vector<uint8_t> &block);
// The values come as the templates of all models in turn, model m's from
// ranges[m] to ranges[m + 1]; fills them, each model's bits and the cube.
uint32_t TCReadPositionBlock(const uint8_t *bytes, size_t length, const std::vector<size_t> &ranges,
                             std::vector<uint32_t> &bits, std::vector<TCCodedValue> &values,
                             TCPositionCube &cube);

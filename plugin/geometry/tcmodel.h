// Encoder and decoder drivers: face sets into the nine blocks and back, stage
// after stage, plus the conversions between face sets and the coder's own
// mesh form and the model header block (flags and crease angle).
#pragma once

#include "tcfaceset.h"
#include "tcstages.h"

#include <array>
#include <cstdint>
#include <vector>

// Block contents of one compression, in slot order (slot = header type - 1).
struct TCBlockBytes
{
    std::array<std::vector<uint8_t>, 9> Slots;
};

// Block views of one decompression; a null pointer is an absent block.
struct TCBlockView
{
    const uint8_t *Bytes = nullptr;
    size_t Length = 0;
};

struct TCReorderMapsData
{
    std::vector<int32_t> Maps[3];
    bool Wanted = false;
};

// Colour bits (Y, I, Q) for the colour precision selector.
void TCColourBits(uint32_t selector, uint32_t bits[3]);

uint32_t TCFaceSetToMesh(const TCIndexedFaceSet &faceSet, TCModelData &model);
// Moves the model's positions and corner list into the face set.
void TCMeshToFaceSet(TCModelData &model, TCIndexedFaceSet &faceSet);

void TCWriteModelHeader(const std::vector<TCIndexedFaceSet *> &models, std::vector<uint8_t> &block);
uint32_t TCReadModelHeader(const uint8_t *bytes, size_t length, std::vector<TCIndexedFaceSet *> &models);

// Percentage tables for a progress counter: one entry per stage step, the
// first 0 and the last 100, weighted by the work each stage does.
std::vector<float> TCBuildEncodeProgress(const std::vector<TCIndexedFaceSet *> &models);
// Which decoding work items the present blocks call for (nine flags).
std::array<bool, 9> TCSelectDecodeProgress(const std::array<TCBlockView, 9> &blocks);
std::vector<float> TCBuildDecodeProgress(const std::array<bool, 9> &items,
                                         const std::vector<uint32_t> &vertexCounts);

// `parameters` holds ten values per model; the first model's apply to all.
uint32_t TCEncodeModel(const std::vector<TCIndexedFaceSet *> &models,
                       const std::vector<std::array<uint32_t, 10>> &parameters, bool release,
                       TCBlockBytes &blocks, TCReorderMapsData &maps, TCStageLog &log);
// New face sets (one reference each) for the caller.
uint32_t TCDecodeModel(const std::array<TCBlockView, 9> &blocks, std::vector<TCIndexedFaceSet *> &models,
                       TCStageLog &log);

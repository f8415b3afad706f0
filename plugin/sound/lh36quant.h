#pragma once
// The 44-bit vector quantiser of LH36's 12 reflection angles: six pairs, each
// predicted from the pairs already coded; pairs 0 to 3 by a two-stage search
// in cells of the first stage, pairs 4 and 5 by one stage. Class A tables
// serve voicings above 0.8, class B the rest.

#include "lh36tables.h"

#include <cstdint>

constexpr int LH36_ANGLE_COUNT = 12;
constexpr float LH36_CLASS_A_VOICING = 0.8f;

struct ReflectionAngleSet
{
    const float *Mean;          // 12 values
    const float *Predictors[6]; // pair i: 2 x 2i, null for pair 0
    const PairCodebookSet *Pair0;
};

const ReflectionAngleSet &ReflectionAngleClass(float voicing);

// Quantises in place; indices receives the 12 fields.
void QuantiseReflectionAngles(float *angles, uint32_t *indices, int count, float voicing);
// Rebuilds exactly what QuantiseReflectionAngles left in its angles.
void DequantiseReflectionAngles(const uint32_t *indices, float *angles, int count, float voicing);

void TwoStagePairSearch(float *target, uint32_t *indices, const PairCodebookSet &set);
void TwoStagePairEntry(const uint32_t *indices, const PairCodebookSet &set, float *out);
void PredictPair(const float *values, int length, const float *matrix, float *out, int rows);
uint32_t NearestPair(const float *target, const float *codebook, uint32_t size);
void PairEntry(uint32_t index, const float *codebook, uint32_t size, float *out);
void BestPairCandidates(const float *target, const float *codebook, uint32_t size, uint32_t *out, int m);
void RotateIntoCell(const float *residual, const float *frames, uint32_t cell, float *out);
void RotateOutOfCell(const float *value, const float *frames, uint32_t cell, float *out);
int InIndexList(const uint32_t *list, uint32_t length, uint32_t index);
float PairDistance(const float *a, const float *b);

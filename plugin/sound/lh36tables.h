#pragma once
// Trained tables of the LH36 reflection-angle quantiser (generated source,
// see tools/lh36train). Each pair codebook set: a first stage of 32 points,
// one cell frame per first-stage entry, two second-stage codebooks and the
// first-stage cells that select codebook B.

#include <cstdint>

struct PairCodebookSet
{
    uint32_t FirstSize;
    const float *First;      // FirstSize 2-D points
    const float *CellFrames; // one complex frame per first-stage entry
    uint32_t SecondSize;
    const float *SecondA;
    const float *SecondB;
    uint32_t SpecialCount;
    const uint32_t *Special;
};

extern const PairCodebookSet LH36_SET_P0A; // pair 0, voicing above 0.8
extern const PairCodebookSet LH36_SET_P0B; // pair 0, voicing 0.8 or less
extern const PairCodebookSet LH36_SET_P1;
extern const PairCodebookSet LH36_SET_P2;
extern const PairCodebookSet LH36_SET_P3;
// Single-stage codebooks of pairs 4 and 5 (32 points each).
extern const float *const LH36_SINGLE_STAGE[2];
// Predictors of pairs 2 to 5 per class, 2 x 2i row-major.
extern const float *const LH36_TRAINED_PREDICTORS_A[4];
extern const float *const LH36_TRAINED_PREDICTORS_B[4];
// "provisional" or the trainer's material summary.
extern const char *const LH36_TABLE_ORIGIN;

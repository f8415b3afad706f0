#pragma once
// Synthesis and concealment of the TB decoder: inverse MDCT with windowed
// overlap-add and block switching, and the replacement of missing frames by a
// periodic extension, repetition, fade and silence.

#include "acdecoder.h"

// N samples per channel into output (channel c at c·N).
void SynthesiseAcFrame(AcScratchArena *arena, const AcFrameParams &params, float *output, AcDecoder *state);
// y[n] = sqrt(2/L) Σ X[k] cos(π/L (n + 1/2 + L/2)(k + 1/2)), n < 2L.
void Imdct(AcScratchArena *arena, const float *coefficients, float *y, int cls, const AcDecoder &state);
void OverlapAdd(const float *y, float *out, float *overlap, int blockLength, int windowType,
                const AcDecoder &state);
void TransformFrame(AcScratchArena *arena, const float *coefficients, int windowType, int cls, float *output,
                    AcDecoder *state);
void ConcealFirstLoss(AcScratchArena *arena, float *output, AcDecoder *state);
void ConcealFurtherLoss(float *output, AcDecoder *state);

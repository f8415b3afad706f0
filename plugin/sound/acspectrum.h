#pragma once
// Spectrum reconstruction of the TB decoder: the interleaved vector-quantised
// fine structure, scaled by block gains and the bark envelope, plus the
// periodic peak component in long frames, shaped by the LPC envelope of the
// frame's line spectral pairs. Coefficients of channel c's block b of length L
// start at (c·B + b)·L.

#include "acdecoder.h"

void RebuildSpectralVectors(const AcFrameParams &params, float *coefficients, const AcDecoder &state);
void DecodeFrameParameters(AcScratchArena *arena, const AcFrameParams &params, float *coefficients,
                           AcDecoder *state);
// The steps of DecodeFrameParameters, in its order.
void DecodePeriodicComponent(AcScratchArena *arena, const AcFrameParams &params, float *ppc,
                             const AcDecoder &state);
void DecodeBarkEnvelope(const AcFrameParams &params, float *bark, AcDecoder *state);
void DecodeGains(const AcFrameParams &params, float *gains, const AcDecoder &state);
void DecodeLspEnvelope(const AcFrameParams &params, float *envelope, AcDecoder *state);
void ShapeSpectrum(const AcFrameParams &params, float *x, const float *envelope, const float *bark,
                   const float *gains, const float *ppc, const AcDecoder &state);
// Silences the coefficients above the cut-off and thins long and medium
// blocks by the sparseness level.
void ApplySparseness(AcScratchArena *arena, const AcFrameParams &params, float *x, const AcDecoder &state);
// LspOrder LSPs of one channel with the switched prediction; updates the
// channel's residual history and last LSPs.
void DecodeLsps(int channel, const uint32_t *indices, float *lsp, AcDecoder *state);
// 1 / ((1 + x)·P² + (1 - x)·Q²) at x = cos ω, from twoCos[i] = 2cos(lsp i).
float LpcEnvelopeAt(const float *twoCos, double x, int order);
// The envelope at the bin centres of a long (N), medium (M) or short (S) block.
void EvaluateLpcEnvelope(const float *lsp, float *out, const AcDecoder &state);
void EvaluateLpcEnvelopeMedium(const float *lsp, float *out, const AcDecoder &state);
void EvaluateLpcPowerShort(const float *lsp, float *out, const AcDecoder &state);
bool EnvelopeTooLoud(int count, const float *values);

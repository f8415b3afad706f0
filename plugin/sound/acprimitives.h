#pragma once
// Routines the TB encoder and decoder share, so that the encoder's
// analysis-by-synthesis rebuilds exactly what the decoder will: the gain
// expander, line spectral pair rebuilding, the periodic peak component, the
// gathering of envelope sub-vectors and the selection of the largest values.

#include "accodebooks.h"
#include "acconfig.h"
#include "aclayout.h"

#include <cstdint>

// Logarithmic expander: x clipped to -max..max, result in -max..max.
float MuLawExpand(float x, float max, float mu);
double Exp2(double t);
double Log2(double x);
float DequantisePpcGain(uint32_t index, float step, float mu);
// One pass that pushes neighbours closer than distance apart.
void SpreadLsps(float *values, int count, float distance);

// Two-stage split quantiser: indices are mode, first-stage index, one
// second-stage index per split; w and a the caller's prediction weights.
// Writes order residual values and order LSPs (element j for LSP j + 1).
struct AcLspStages
{
    const float (*Stage)[AC_LSP_MAX_ORDER];
    int FirstRows;
    int Order;
    int Splits;
    const int *Bounds;
};
void RebuildLsps(const uint32_t *indices, const AcLspStages &stages, const float *w, const float *a,
                 float *lsp, float *residual);

// The periodic component's placement.
struct AcPpcShape
{
    int RateCode;
    int PpcLength;
    int PitchMax;
    int N;
    int Channels;
};
// Harmonic spacing (in coefficients) and peak width for a pitch index.
void PeriodicSpacing(const AcPpcShape &shape, uint32_t pitch, float *spacing, int *width);
void PlacePeriodicPeaks(const uint32_t *pitch, const float *values, float *spectrum, const AcPpcShape &shape);
// Rows a and 64 + b of the PPC codebook, signs from bit 6, interleaved, then
// placed at the pitch harmonics; N values per channel.
void RebuildPeriodicComponent(AcScratchArena *arena, const uint32_t *pitch, const uint32_t *first,
                              const uint32_t *second, float *spectrum, const AcVectorSet &ppc,
                              const AcPpcShape &shape, const float *codebook);

// out[i + k·parts] = codebook[index[i]·dimension + k].
void GatherCodebookRows(const uint32_t *indices, float *out, int parts, int dimension, const float *codebook);

// Zeroes all but keep values of the smallest magnitudes; element 1 is always
// kept, element 0 ranks above its equals. keep >= 1, length <= 2048.
void KeepLargest(AcScratchArena *arena, float *values, int keep, int length);

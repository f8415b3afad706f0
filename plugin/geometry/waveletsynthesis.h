// Synthesis steps that rebuild one level of a 16-bit wavelet plane in place.
// Family A undoes the lossy lifting transform, family B the reversible one;
// each has a full step (low band plus the three detail bands) and an
// interpolation step (low band alone, details taken as zero).
#pragma once

#include <cstdint>

// Every value is computed in 32 bits; a stored value keeps its low 16 bits.
inline int16_t StoreCoefficient(int32_t value)
{
    return static_cast<int16_t>(value);
}

// Each works on the top-left rows x columns values of a plane whose rows are
// stride values apart. Returns 1 when done, 0 when the working plane cannot
// be allocated or the level is too small for the filter (family A needs at
// least 4 rows and columns, family B at least 2, both even); the plane is then
// unchanged.
int32_t WaveletSynthesisA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride);
int32_t WaveletInterpolateA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride);
int32_t WaveletSynthesisB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride);
int32_t WaveletInterpolateB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride);

// The same steps over a caller's working plane of at least rows x columns
// values, for callers that rebuild many levels and keep one buffer.
int32_t WaveletSynthesisA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work);
int32_t WaveletInterpolateA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work);
int32_t WaveletSynthesisB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work);
int32_t WaveletInterpolateB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work);

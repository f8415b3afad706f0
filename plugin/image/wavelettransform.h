// Forward wavelet transforms of a coefficient plane, one level at a time:
// the lossy lifting transform used with 8-bit symbols and the reversible one
// used for lossless coding. The inverse steps live with the other synthesis
// code in plugin/geometry.
#pragma once

#include "waveletstream.h"

#include <cstdint>

void ForwardRow(const int16_t *x, int16_t *y, int32_t n);
void ForwardColumn(const int16_t *x, int16_t *y, int32_t n, int32_t stride);
// One level on the top-left w x h region of a plane with row stride `stride`.
bool ForwardLevel(int16_t *coefficients, int32_t h, int32_t w, int32_t stride);
bool ForwardLevelReversible(int16_t *coefficients, int32_t h, int32_t w, int32_t stride);
// Undoes stream level `level` (1..n) of a plane; `withDetail` false for the
// finest levels a plane discards, whose detail bands carry no data. `work`
// holds at least the plane's area.
bool InverseLevel(CWaveletPlane &plane, int32_t level, bool withDetail, int16_t *work);
bool InverseLevelReversible(CWaveletPlane &plane, int32_t level, bool withDetail, int16_t *work);

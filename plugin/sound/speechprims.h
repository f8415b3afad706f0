#pragma once
// Small numeric routines of the speech codecs: input conditioning, windows,
// spectra, vector arithmetic, scalar quantisers, peak search, fast log and
// power approximations and the noise generator. None keeps state of its own
// except the DC blocker, whose state the caller owns.

#include <cstdint>

struct DcBlockerState
{
    float PreviousInput;
    float PreviousOutput;
    float Coefficient;
};

int DcBlockerCreate(DcBlockerState **state, float coefficient);
void DcBlockerFree(DcBlockerState **state);
void DcBlock(const int16_t *in, float *out, uint32_t count, DcBlockerState *state);

// The frame's centre sample at time 0 of a 2^n-point real spectrum; work
// holds 2^n + 2 floats.
void ZeroPhaseSpectrum(const float *frame, uint32_t length, float *work, int n);
double DotProduct(const float *a, const float *b, uint32_t count);
void ApplySymmetricWindow(const float *in, const float *halfWindow, float *out, uint32_t length);
void SplitComplex(const float *interleaved, float *re, float *im, uint32_t count);
void RaisedCosineWindow(float *data, uint32_t length, float a, float b);
void HammingWindowScaled(float *data, uint32_t length);
void HammingWindowUnitSum(float *data, uint32_t length);
void HannWindowUnitSum(float *data, uint32_t length);
void ScaleInto(const float *in, uint32_t count, float gain, float *out);
uint32_t WindowLengthForPitch(float pitch);
void HarmonicPhases(const float *re, const float *im, uint32_t count, float *phases, float spacing,
                    int16_t shift);
float QuantiseAngle(float angle, int levels);
uint32_t NearestScalar(float value, const float *codebook, uint32_t count);
float ScalarEntry(const float *codebook, uint32_t count, uint32_t index);
void ArgMaxFloat(const float *values, uint32_t count, uint32_t *index, float *value);
void PowerSpectrumSplit(const float *re, const float *im, uint32_t count, float *out);
void PowerSpectrum(const float *interleaved, uint32_t count, float *out);
void NormalisedFourthRoot(const float *values, uint32_t count, float divisor, float *out);
float FourthRoot(float x);
// Offset of the parabola's vertex through (-1, ym), (0, y0), (1, yp).
float ParabolicPeak(float ym, float y0, float yp, float *peak);
float FastLog2(float x);
float FastExp2(float x);
void SplitFloat(float x, float *mantissa, int *exponent);
float MakeFloat(float mantissa, int exponent);
void FindPeaks(const float *values, uint32_t from, uint32_t to, uint32_t maximum, uint32_t *indices,
               uint32_t *count);
void PowerSeries(const float *in, float *out, uint32_t n, float g);
uint32_t ParkMillerRandom(uint32_t *seed);

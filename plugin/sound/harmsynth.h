#pragma once
// Wavetable harmonic synthesis shared by the speech decoders: one period
// built by an inverse FFT, read at the pitch rate with cubic B-spline
// interpolation, consecutive pieces joined by linear cross-fades.

#include <cstdint>

constexpr int HARMONIC_TABLE_LOG = 8; // table of 256 points
constexpr int HARMONIC_TABLE_SIZE = 256;
constexpr int HARMONIC_WEIGHT_COUNT = 128;

// 0.5 / sinc(pi k / 256)^4 for component k = 1 .. 128 at index k - 1: undoes
// the response of the B-spline reader (and the doubling of the real inverse).
const float *HarmonicComponentWeights();

// Sines and cosines of the 256-step circle used by BuildHarmonicTable.
struct HarmonicTrigTables
{
    float Sin[HARMONIC_TABLE_SIZE];
    float Cos[HARMONIC_TABLE_SIZE];
};
const HarmonicTrigTables &HarmonicTrig();

// Scales the amplitudes to sum 32767 when they add up to more.
void LimitAmplitudeSum(float *amplitudes, uint32_t count);
// round((phase + pi/2) * 256 / (2 pi)) mod 256.
uint8_t PhaseToIndex(float phase);
// Component j (0-based) at bin j + 1 of a 2^n-point spectrum, amplitude x
// weight x (sin x, -cos x) with x = 2 pi index / 256; spectrum holds
// 2^n + 2 floats and receives one period of 2^n samples (unscaled inverse).
void BuildHarmonicTable(const float *amplitudes, const uint8_t *indices, uint32_t count, float *spectrum,
                        int n, const float *weights, const HarmonicTrigTables &trig);
// Reads count samples of the periodic 2^n-point table, starting at start
// (in cycles) and advancing step table points per sample; returns the final
// position in cycles.
float ReadWavetable(float *out, uint32_t count, const float *table, int n, float step, float start);
// out[i] = tail[i] (1 - i / overlap) + fresh[i] i / overlap for i below
// overlap; the tail then takes fresh[overlap .. overlap + length - 1].
void CrossFade(float *tail, const float *fresh, uint32_t overlap, uint32_t length, float *out);
// One window of 2 x half samples of M components spaced g bins, cross-faded
// with the tail into half output samples.
void SynthesiseWaveform(float *amplitudes, float spacing, const float *phases, uint32_t count, uint32_t half,
                        float *out, float *tail);

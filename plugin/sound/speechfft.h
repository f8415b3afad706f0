#pragma once
// Fast Fourier transforms of the codec library: in place on f32 arrays of
// power-of-two size, with per-size tables built on first use and kept in a
// process-wide cache until FreeFftTables.

#include <cstdint>

// Flag bits shared by the three transforms.
constexpr int FFT_FORWARD = 1;          // exponent -j (set) or +j (clear)
constexpr int FFT_SCALE = 2;            // multiply by 1/N
constexpr int FFT_PREPARE_ONLY = 4;     // RealFft: build the tables, leave the data
constexpr int FFT_NO_SCALE = 8;         // overrides FFT_SCALE
constexpr int FFT_INPUT_REVERSED = 32;  // ComplexFft: input in bit-reversed order
constexpr int FFT_OUTPUT_REVERSED = 64; // ComplexFft: leave the output bit-reversed

// Real transform of 2^n samples in data[0..N-1]; the result is the N + 2
// floats X[0] .. X[N/2] as (real, imaginary) pairs.
void RealFft(float *data, int n, int flags);
// From X[0] .. X[N/2] returns sum over k of X[k] e^(+j 2 pi k t / N), that is
// N times the inverse; with FFT_SCALE the exact inverse of RealFft. With
// FFT_FORWARD the exponent is -j instead.
void InverseRealFft(float *data, int n, int flags);
// Unnormalised DFT of 2^n interleaved complex values.
void ComplexFft(float *data, int n, int flags);
void FreeFftTables();
void ScaleFloats(float factor, float *data, uint32_t count);

#pragma once
// Conversions between autocorrelation, reflection coefficients, reflection
// angles, predictor coefficients and cepstrum. Predictors are written
// A(z) = 1 + a1 z^-1 + ... + ap z^-p.

#include <cstdint>

// Returns the final prediction error; predictor receives p + 1 values
// (a[0] = 1), reflection p values (either may be null).
float LevinsonDurbin(const float *r, int order, float *predictor, float *reflection);
void ReflectionToPredictor(const float *reflection, float *predictor, int order);
void ArcsineAll(int count, const float *in, float *out);
void SineAll(int count, const float *in, float *out);
// predictor holds a[1..p] at predictor[0..p-1]; out receives count values.
void PredictorToCepstrum(float c0, const float *predictor, int order, float *out, int count);

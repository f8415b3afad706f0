/*
 * Converts autocorrelation or reflection coefficients to a predictor, and a predictor to cepstrum.
 * LevinsonDurbin and ReflectionToPredictor share StepUp, which raises the order by one per
 * reflection, so both follow one sign convention. They work in local arrays, clamp the order to 0
 * to 32 and copy out at the end.
 */
#include "lpcconv.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int LPC_MAX_ORDER = 32;
constexpr float LPC_REFLECTION_LIMIT = 0.9999f;

// Grows the predictor a of order i to order i + 1 with reflection k; next is
// scratch space of the same size.
void StepUp(float *a, float *next, float k, int i)
{
    // Mirrored entries of a are read in pairs, so writing straight into a would feed changed
    // values back in. With a = {1, -0.5}, k = 0.2 and i = 1 the result is {1, -0.4, -0.2}.
    next[0] = 1.0f;
    for (int j = 1; j <= i; ++j)
        next[j] = a[j] - k * a[i + 1 - j];
    next[i + 1] = -k;
    for (int j = 0; j <= i + 1; ++j)
        a[j] = next[j];
}

} // namespace

float LevinsonDurbin(const float *r, int order, float *predictor, float *reflection)
{
    order = std::clamp(order, 0, LPC_MAX_ORDER);
    float a[LPC_MAX_ORDER + 1] = {1.0f};
    float next[LPC_MAX_ORDER + 1] = {1.0f};
    float error = r[0] == 0.0f ? 1e-37f : r[0];
    for (int i = 0; i < order; ++i) {
        double s = 0.0;
        for (int j = 0; j <= i; ++j)
            s += static_cast<double>(a[j]) * r[i + 1 - j];
        float k = static_cast<float>(s / error);
        // The negated test also catches NaN, which becomes 0. Holding |k| below 1 keeps 1 - k * k
        // positive, so error keeps its sign.
        if (!(k <= LPC_REFLECTION_LIMIT))
            k = std::isnan(k) ? 0.0f : LPC_REFLECTION_LIMIT;
        if (k < -LPC_REFLECTION_LIMIT)
            k = -LPC_REFLECTION_LIMIT;
        if (reflection != nullptr)
            reflection[i] = k;
        StepUp(a, next, k, i);
        error = (1.0f - k * k) * error;
    }
    if (predictor != nullptr)
        for (int j = 0; j <= order; ++j)
            predictor[j] = a[j];
    return error;
}

void ReflectionToPredictor(const float *reflection, float *predictor, int order)
{
    order = std::clamp(order, 0, LPC_MAX_ORDER);
    float a[LPC_MAX_ORDER + 1] = {1.0f};
    float next[LPC_MAX_ORDER + 1] = {1.0f};
    for (int i = 0; i < order; ++i) {
        float k = reflection[i];
        StepUp(a, next, k, i);
    }
    for (int j = 0; j <= order; ++j)
        predictor[j] = a[j];
}

void ArcsineAll(int count, const float *in, float *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::asin(in[i]);
}

void SineAll(int count, const float *in, float *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::sin(in[i]);
}

void PredictorToCepstrum(float c0, const float *predictor, int order, float *out, int count)
{
    if (count <= 0)
        return;
    auto a = [predictor](int k) { return predictor[k - 1]; };
    out[0] = c0;
    // Until the last loop out[n] holds n times the unscaled coefficient, which the recursion reads
    // back; scaling earlier would spoil later terms. c0 does not enter the sums.
    for (int n = 1; n < count; ++n) {
        float sum = 0.0f;
        if (n <= order) {
            sum = -n * a(n);
            for (int k = 1; k <= n - 1; ++k)
                sum -= a(k) * out[n - k];
        } else {
            for (int k = 1; k <= order; ++k)
                sum -= a(k) * out[n - k];
        }
        out[n] = sum;
    }
    for (int n = 1; n < count; ++n)
        out[n] *= 0.7213475f / static_cast<float>(n);
}

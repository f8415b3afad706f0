/*
 * Computes power-of-two Fourier transforms in place on the caller's array. A complex transform
 * reorders the data and then runs butterflies over it. A real one treats N samples as N/2 complex
 * values, transforms those and separates the result into the real spectrum; the inverse merges
 * first and transforms afterwards. The real routines therefore use the tables of two sizes, n - 1
 * and n. Tables come from a cache behind a lock, and each call holds its own shared pointer to
 * them, so clearing the cache does not disturb a running transform.
 */
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One size's tables: the bit-reversal permutation and e^(-j 2 pi k / M) for
// k below M/2, kept in double-derived floats for accuracy.
struct FftTables
{
    std::vector<uint32_t> Permutation;
    std::vector<float> Cos;
    std::vector<float> Sin;
};

// Guards the slots only: a table set is complete before it is stored and constant afterwards, so
// transforms read it without the lock.
std::mutex gTableLock;
// Indexed by the exponent, not the size; the callers' limit of 30 keeps the index inside the
// array.
std::shared_ptr<const FftTables> gTables[32];

std::shared_ptr<const FftTables> GetTables(int m)
{
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gTables[m])
        return gTables[m];
    auto tables = std::make_shared<FftTables>();
    uint32_t size = 1u << m;
    tables->Permutation.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
        // Mirrors the m low bits of i: with m = 3, index 1 (001) becomes 4 (100) and 3 (011)
        // becomes 6 (110).
        uint32_t r = 0;
        for (int b = 0; b < m; ++b)
            if (i & (1u << b))
                r |= 1u << (m - 1 - b);
        tables->Permutation[i] = r;
    }
    uint32_t half = size / 2;
    tables->Cos.resize(half > 0 ? half : 1);
    tables->Sin.resize(half > 0 ? half : 1);
    for (uint32_t k = 0; k < half; ++k) {
        double angle = 2.0 * M_PI * k / size;
        tables->Cos[k] = static_cast<float>(std::cos(angle));
        tables->Sin[k] = static_cast<float>(std::sin(angle));
    }
    gTables[m] = tables;
    return tables;
}

void Permute(float *data, const FftTables &tables, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t j = tables.Permutation[i];
        // Reversal is its own inverse, so each pair is met twice; swapping on both visits would
        // undo the work.
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
}

// Radix-2 decimation in time on bit-reversed input, natural-order output.
void Butterflies(float *data, const FftTables &tables, int m, bool forward)
{
    uint32_t size = 1u << m;
    float sign = forward ? -1.0f : 1.0f;
    for (uint32_t span = 1; span < size; span <<= 1) {
        // One table serves every stage, read with a coarser step while spans are short: for size 8
        // the strides are 4, 2 and 1.
        uint32_t stride = size / (2 * span);
        for (uint32_t start = 0; start < size; start += 2 * span) {
            for (uint32_t k = 0; k < span; ++k) {
                float wr = tables.Cos[k * stride];
                float wi = sign * tables.Sin[k * stride];
                float *a = data + 2 * (start + k);
                float *b = data + 2 * (start + k + span);
                float tr = b[0] * wr - b[1] * wi;
                float ti = b[0] * wi + b[1] * wr;
                // b is written before a because both results need the old a.
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

void ComplexTransform(float *data, const FftTables &tables, int m, bool forward)
{
    Permute(data, tables, 1u << m);
    Butterflies(data, tables, m, forward);
}

bool Scaled(int flags)
{
    return (flags & FFT_SCALE) != 0 && (flags & FFT_NO_SCALE) == 0;
}

} // namespace

void ScaleFloats(float factor, float *data, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        data[i] *= factor;
}

void RealFft(float *data, int n, int flags)
{
    if (n < 0 || n > 30)
        return;
    int m = n - 1;
    std::shared_ptr<const FftTables> tables;
    std::shared_ptr<const FftTables> realTables;
    // With n = 1 there is one complex value, which is its own transform, and the pair loop below
    // does not run, so no tables are needed.
    if (m >= 1) {
        tables = GetTables(m);
        realTables = GetTables(n);
    }
    if ((flags & FFT_PREPARE_ONLY) != 0 || n == 0)
        return;
    uint32_t size = 1u << n;
    uint32_t half = size / 2;
    bool forward = (flags & FFT_FORWARD) != 0;
    if (m >= 1)
        ComplexTransform(data, *tables, m, forward);
    // Split the half-size transform of the even and odd samples into the
    // spectrum of the real sequence: X[k] = E[k] + W^k O[k].
    float z0r = data[0];
    float z0i = data[1];
    float sign = forward ? -1.0f : 1.0f;
    for (uint32_t k = 1; k < half - k; ++k) {
        // Bins k and M-k are made from the same two inputs, so both are read before either is
        // overwritten. The loop stops short of the middle bin, which has no partner.
        uint32_t j = half - k;
        float ar = data[2 * k], ai = data[2 * k + 1];
        float br = data[2 * j], bi = data[2 * j + 1];
        // E[k] = (Z[k] + conj Z[M-k]) / 2, O[k] = (Z[k] - conj Z[M-k]) / 2j
        float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        float or_ = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        float wr = realTables->Cos[k], wi = sign * realTables->Sin[k];
        float tr = or_ * wr - oi * wi, ti = or_ * wi + oi * wr;
        // E[M-k] = conj E[k], O[M-k] = conj O[k], W^(M-k) = -conj W^k
        float er2 = er, ei2 = -ei;
        float or2 = or_, oi2 = -oi;
        float wr2 = -wr, wi2 = wi;
        float tr2 = or2 * wr2 - oi2 * wi2, ti2 = or2 * wi2 + oi2 * wr2;
        data[2 * k] = er + tr;
        data[2 * k + 1] = ei + ti;
        data[2 * j] = er2 + tr2;
        data[2 * j + 1] = ei2 + ti2;
    }
    if (half >= 2) {
        // X[M/2] = conj Z[M/2] in the forward direction.
        uint32_t q = half / 2;
        data[2 * q + 1] = forward ? -data[2 * q + 1] : data[2 * q + 1];
    }
    // Z[0] carries the sum of the even samples in its real part and of the odd ones in its
    // imaginary part. Samples 1, 2, 3, 4 give 4 and 6, hence X[0] = 10 and X[2] = -2.
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    data[size] = z0r - z0i;
    data[size + 1] = 0.0f;
    if (Scaled(flags))
        ScaleFloats(1.0f / static_cast<float>(size), data, size + 2);
}

void InverseRealFft(float *data, int n, int flags)
{
    if (n < 1 || n > 30)
        return;
    int m = n - 1;
    uint32_t size = 1u << n;
    uint32_t half = size / 2;
    std::shared_ptr<const FftTables> tables;
    std::shared_ptr<const FftTables> realTables;
    if (m >= 1) {
        tables = GetTables(m);
        realTables = GetTables(n);
    }
    // The two end bins are taken as real; their imaginary parts are not read.
    float x0 = data[0];
    float xh = data[size];
    // Z[k] = (X[k] + conj X[M-k]) + j W^-k (X[k] - conj X[M-k]), whose
    // unscaled inverse gives N times x[2t] + j x[2t+1].
    for (uint32_t k = 1; k < half - k; ++k) {
        uint32_t j = half - k;
        float ar = data[2 * k], ai = data[2 * k + 1];
        float br = data[2 * j], bi = data[2 * j + 1];
        float sr = ar + br, si = ai - bi;                       // X[k] + conj X[M-k]
        float dr = ar - br, di = ai + bi;                       // X[k] - conj X[M-k]
        float wr = realTables->Cos[k], wi = realTables->Sin[k]; // W^-k = e^(+j 2 pi k / N)
        float pr = dr * wr - di * wi, pi = dr * wi + di * wr;
        // for M-k: sum' = conj(sum), diff' = -conj(diff), W^-(M-k) = -conj W^-k
        float sr2 = sr, si2 = -si;
        float dr2 = -dr, di2 = di;
        float wr2 = -wr, wi2 = wi;
        float pr2 = dr2 * wr2 - di2 * wi2, pi2 = dr2 * wi2 + di2 * wr2;
        data[2 * k] = sr - pi;
        data[2 * k + 1] = si + pr;
        data[2 * j] = sr2 - pi2;
        data[2 * j + 1] = si2 + pr2;
    }
    if (half >= 2) {
        uint32_t q = half / 2;
        // The middle bin is its own mirror and W^-k is j there, which reduces the formula to twice
        // the conjugate.
        data[2 * q] = 2.0f * data[2 * q];
        data[2 * q + 1] = -2.0f * data[2 * q + 1];
    }
    // Bin 0 packs both real end bins into one complex value. The spectrum 10, -2+2j, -2 gives
    // 8+12j here and -4-4j in the middle bin, whose inverse is 4, 8, 12, 16: N times the samples 1
    // to 4.
    data[0] = x0 + xh;
    data[1] = x0 - xh;
    if (m >= 1)
        ComplexTransform(data, *tables, m, false);
    // The direction bit asks for the exponent -j: the same sum read
    // backwards in time, y[(N - t) mod N].
    if ((flags & FFT_FORWARD) != 0)
        std::reverse(data + 1, data + size);
    if (Scaled(flags))
        ScaleFloats(1.0f / static_cast<float>(size), data, size);
}

void ComplexFft(float *data, int n, int flags)
{
    if (n < 0 || n > 30)
        return;
    uint32_t size = 1u << n;
    if (n >= 1) {
        std::shared_ptr<const FftTables> tables = GetTables(n);
        // The butterflies want bit-reversed input and leave natural order, so input already
        // reversed skips this pass, and reversed output costs an extra one at the end.
        if ((flags & FFT_INPUT_REVERSED) == 0)
            Permute(data, *tables, size);
        Butterflies(data, *tables, n, (flags & FFT_FORWARD) != 0);
        if ((flags & FFT_OUTPUT_REVERSED) != 0)
            Permute(data, *tables, size);
    }
    if (Scaled(flags))
        ScaleFloats(1.0f / static_cast<float>(size), data, 2 * size);
}

void FreeFftTables()
{
    // Transforms under way keep their tables alive through their own pointers; the next call for a
    // size builds it again.
    std::lock_guard<std::mutex> lock(gTableLock);
    for (auto &slot : gTables)
        slot.reset();
}

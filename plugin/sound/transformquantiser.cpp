#include "transformquantiser.h"

#include "byteorder.h"
#include "sampleblock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t SCQ_PAYLOAD_HEADER = 9;
constexpr uint32_t SCQ_MAX_RUN = 128;
// Sums of exponents beyond this cannot come from the encoder.
constexpr uint32_t SCQ_MAX_DECODED_STEP = 30;

} // namespace

namespace {

struct CosineTables
{
    std::vector<float> Basis, Forward, Inverse;
};

void BuildTables(uint32_t n, CosineTables &t)
{
    const double pi = 3.14159265358979323846;
    t.Basis.resize(static_cast<size_t>(n) * n);
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t j = 0; j < n; ++j)
            t.Basis[k * n + j] =
                static_cast<float>(std::sqrt(2.0) * std::cos((2.0 * j + 1.0) * k * pi / (2.0 * n)) /
                                   std::sqrt(static_cast<double>(n)));
    uint32_t half = n / 2;
    t.Forward.resize(static_cast<size_t>(half) * n);
    for (uint32_t j = 0; j < half; ++j)
        for (uint32_t k = 0; k < n; ++k)
            t.Forward[j * n + k] = t.Basis[k * n + j];
    t.Inverse.resize(static_cast<size_t>(half) * n);
    for (uint32_t j = 0; j < half; ++j)
        for (uint32_t k = 0; k < n; ++k)
            t.Inverse[j * n + k] = t.Basis[k * n + j];
}

// Every block of the stream has a quantiser of its own (blocks are coded
// side by side), so the tables of the one length the stream uses are made
// once and copied.
const CosineTables &StreamTables()
{
    static const CosineTables tables = [] {
        CosineTables t;
        BuildTables(SCQ_LENGTH, t);
        return t;
    }();
    return tables;
}

} // namespace

void CQuantiserState::Resize(uint32_t n)
{
    if (n == FN)
        return;
    FN = n;
    FBasis.clear();
    FForward.clear();
    FInverse.clear();
    if (n == 0)
        return;
    if (n == SCQ_LENGTH) {
        const CosineTables &t = StreamTables();
        FBasis = t.Basis;
        FForward = t.Forward;
        FInverse = t.Inverse;
        return;
    }
    CosineTables t;
    BuildTables(n, t);
    FBasis = std::move(t.Basis);
    FForward = std::move(t.Forward);
    FInverse = std::move(t.Inverse);
}

namespace {

#if defined(__x86_64__)
bool HaveAvx()
{
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}

// The 64-point rows with all 64 indices in eight 8-lane registers: each
// index adds the same products in the same order as the SSE2 loop, each
// product rounded on its own (no fused multiply-add here).
__attribute__((target("avx"))) void ForwardRowsAvx(const float *forward, const float *sums,
                                                   const float *differences, float *coefficients)
{
    __m256 acc[8];
    for (__m256 &a : acc)
        a = _mm256_setzero_ps();
    for (uint32_t j = 0; j < SCQ_LENGTH / 2; ++j) {
        const __m256 pair = _mm256_setr_ps(sums[j], differences[j], sums[j], differences[j], sums[j],
                                           differences[j], sums[j], differences[j]);
        const float *row = forward + j * SCQ_LENGTH;
        for (uint32_t v = 0; v < 8; ++v)
            acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(pair, _mm256_loadu_ps(row + 8 * v)));
    }
    for (uint32_t v = 0; v < 8; ++v)
        _mm256_storeu_ps(coefficients + 8 * v, acc[v]);
}
#endif

} // namespace

void CQuantiserState::ForwardTransform(const float *x, float *coefficients) const
{
    uint32_t n = FN;
    uint32_t half = n / 2;
    // x[j] and x[N-1-j] share every basis value up to sign: sums feed the
    // even indices, differences the odd ones.
    float sums[SCQ_LENGTH], differences[SCQ_LENGTH];
    for (uint32_t j = 0; j < half; ++j) {
        sums[j] = x[j] + x[n - 1 - j];
        differences[j] = x[j] - x[n - 1 - j];
    }
#if defined(__x86_64__)
    if (n == SCQ_LENGTH && HaveAvx()) {
        ForwardRowsAvx(FForward.data(), sums, differences, coefficients);
        coefficients[0] *= 0.5f;
        return;
    }
#endif
#if defined(__SSE2__)
    if (n == SCQ_LENGTH) {
        // Row by row with 32 indices at a time in registers (sums in the
        // even lanes, differences in the odd); each index still adds its
        // products in the same order, each product rounded on its own.
        __m128 pairs[SCQ_LENGTH / 2];
        for (uint32_t j = 0; j < SCQ_LENGTH / 2; ++j)
            pairs[j] = _mm_setr_ps(sums[j], differences[j], sums[j], differences[j]);
        for (uint32_t part = 0; part < SCQ_LENGTH; part += 32) {
            __m128 acc[8];
            for (__m128 &a : acc)
                a = _mm_setzero_ps();
            for (uint32_t j = 0; j < SCQ_LENGTH / 2; ++j) {
                const float *row = &FForward[j * SCQ_LENGTH + part];
                for (uint32_t v = 0; v < 8; ++v)
                    acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(pairs[j], _mm_loadu_ps(row + 4 * v)));
            }
            for (uint32_t v = 0; v < 8; ++v)
                _mm_storeu_ps(coefficients + part + 4 * v, acc[v]);
        }
        coefficients[0] *= 0.5f;
        return;
    }
#endif
    if (n == SCQ_LENGTH) {
        // Row by row, so that the compiler runs all indices side by side;
        // each index still adds its products in the same order.
        float acc[SCQ_LENGTH] = {};
        for (uint32_t j = 0; j < SCQ_LENGTH / 2; ++j) {
            const float *row = &FForward[j * SCQ_LENGTH];
            const float sum = sums[j], difference = differences[j];
            for (uint32_t k = 0; k < SCQ_LENGTH; k += 2) {
                acc[k] += sum * row[k];
                acc[k + 1] += difference * row[k + 1];
            }
        }
        std::copy(acc, acc + SCQ_LENGTH, coefficients);
    } else {
        for (uint32_t k = 0; k < n; ++k) {
            const float *pair = (k % 2 == 0) ? sums : differences;
            float acc = 0.0f;
            for (uint32_t j = 0; j < half; ++j)
                acc += pair[j] * FForward[j * n + k];
            coefficients[k] = acc;
        }
    }
    coefficients[0] *= 0.5f;
}

void CQuantiserState::InverseTransform(const float *coefficients, float *x) const
{
    uint32_t n = FN;
    uint32_t half = n / 2;
    for (uint32_t j = 0; j < half; ++j) {
        float even = 0.0f, odd = 0.0f;
        const float *row = &FInverse[j * n];
        for (uint32_t k = 0; k < n; k += 2) {
            even += coefficients[k] * row[k];
            odd += coefficients[k + 1] * row[k + 1];
        }
        x[j] = even + odd;
        x[n - 1 - j] = even - odd;
    }
}

void AllocateSteps(const float *coefficients, uint32_t runs, uint32_t n, uint32_t quality, uint8_t *exponents)
{
    std::vector<double> level(n), peak(n), a(n), sums(n);
    // Run by run, so that the coefficients are read in their order; each
    // index still adds its magnitudes in the order of the runs.
    for (uint32_t b = 0; b < runs; ++b) {
        const float *run = coefficients + static_cast<size_t>(b) * n;
        for (uint32_t i = 0; i < n; ++i) {
            double v = std::fabs(static_cast<double>(run[i]));
            sums[i] += v;
            peak[i] = std::max(peak[i], v);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        double mean = runs == 0 ? 0.0 : sums[i] / runs;
        level[i] = std::log2(mean + 1.0) + 1.0;
    }
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        s += 2.0 * level[i] * static_cast<double>(n - i) / n;
    auto spill = [&](uint32_t i) { return std::max(level[i] - 9.0, 0.0); };
    for (uint32_t i = 0; i < n; ++i) {
        a[i] = std::max(level[i] - 8.0, 0.0);
        for (uint32_t d = 1; d <= 3; ++d) {
            if (i < 8 * d)
                break;
            a[i] += 0.3 * spill(i - d);
            if (i + d < n)
                a[i] += 0.3 * spill(i + d);
        }
        a[i] += std::max(s / n - 6.0, 0.0);
    }
    double q = static_cast<double>(quality);
    for (uint32_t i = 1; i < n; ++i)
        a[i] += 5.0 * std::pow(static_cast<double>(i) / n, q / 100.0 + 0.2);
    for (uint32_t i = 0; i < n; ++i)
        a[i] = std::min(a[i], level[i] + 1.0);
    if (quality >= 40) {
        for (uint32_t i = 0; i < n; ++i)
            a[i] *= (100.0 - q) / 60.0;
    } else {
        for (uint32_t i = 4; i < n; ++i)
            a[i] += (level[i] + 1.0 - a[i]) * (40.0 - q) / 40.0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t e = a[i] > 0.0 ? static_cast<uint32_t>(a[i]) : 0;
        while (e < 31 && std::trunc(peak[i] / std::ldexp(1.0, static_cast<int>(e))) > 32767.0)
            ++e;
        exponents[i] = static_cast<uint8_t>(std::min(e, SCQ_MAX_STEP));
    }
}

#if defined(__SSE2__)
namespace {

// All ones in the lanes of values outside -128..127: value + 128 has a
// high byte.
inline __m128i WideLanes(__m128i values)
{
    const __m128i biased = _mm_add_epi16(values, _mm_set1_epi16(128));
    const __m128i high = _mm_and_si128(biased, _mm_set1_epi16(static_cast<int16_t>(0xFF00)));
    return _mm_xor_si128(_mm_cmpeq_epi16(high, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

} // namespace
#endif

uint32_t EncodeRuns(const int16_t *values, std::vector<uint8_t> &output, uint32_t count)
{
    auto wide = [&](uint32_t i) { return i < count && (values[i] < -128 || values[i] > 127); };
    const size_t start = output.size();
    const uint64_t limit = 3ull * count;
    // Written through a pointer into room for the most the limit lets
    // through: a run's control byte and one wide value past it.
    output.resize(start + limit + 3);
    uint8_t *const out = output.data() + start;
    uint64_t n = 0;
    uint32_t i = 0;
    while (i < count) {
        const uint64_t control = n++;
        uint32_t taken = 0;
        if (wide(i)) {
#if defined(__SSE2__)
            // Eight values at a time while each is wide or followed by a
            // wide one: they go out as they lie in memory, little-endian
            // (16 bytes written stay within the room: n <= 3i + 1 and
            // i + 9 <= count).
            while (taken + 8 <= SCQ_MAX_RUN && i + 9 <= count) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i + 1));
                const uint32_t joins =
                    static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(WideLanes(here), WideLanes(next))));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), here);
                const uint32_t k = joins == 0xFFFF ? 8 : static_cast<uint32_t>(std::countr_one(joins)) / 2;
                n += 2 * k;
                i += k;
                taken += k;
                if (k < 8)
                    break;
            }
#endif
            while (taken < SCQ_MAX_RUN && i < count && n < limit && (wide(i) || wide(i + 1))) {
                const uint16_t v = static_cast<uint16_t>(values[i]);
                out[n] = static_cast<uint8_t>(v);
                out[n + 1] = static_cast<uint8_t>(v >> 8);
                n += 2;
                ++i;
                ++taken;
            }
            out[control] = static_cast<uint8_t>(127 + taken);
        } else {
#if defined(__SSE2__)
            // Eight values at a time while they are all narrow: each byte
            // is the value plus 128, and a value is narrow when that sum
            // has no high byte. Writing eight bytes stays within the room
            // (n <= 3i + 1 and i + 8 <= count).
            const __m128i bias = _mm_set1_epi16(128), high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
            while (taken + 8 <= SCQ_MAX_RUN && i + 8 <= count) {
                const __m128i biased =
                    _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i)), bias);
                const uint32_t narrow = static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(biased, high), _mm_setzero_si128())));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + n), _mm_packus_epi16(biased, biased));
                const uint32_t k = narrow == 0xFFFF ? 8 : static_cast<uint32_t>(std::countr_one(narrow)) / 2;
                n += k;
                i += k;
                taken += k;
                if (k < 8)
                    break;
            }
#endif
            while (taken < SCQ_MAX_RUN && i < count && n < limit && !wide(i)) {
                out[n++] = static_cast<uint8_t>(values[i] + 128);
                ++i;
                ++taken;
            }
            out[control] = static_cast<uint8_t>(taken - 1);
        }
    }
    output.resize(start + n);
    return static_cast<uint32_t>(n);
}

int32_t DecodeRuns(const uint8_t *input, uint32_t size, int16_t *values, uint32_t count, uint32_t *used)
{
    uint32_t at = 0;
    uint32_t n = 0;
    while (n < count) {
        if (at >= size)
            return -1;
        uint32_t control = input[at++];
        bool isWide = control >= 128;
        uint32_t run = (isWide ? control - 128 : control) + 1;
        if (run > count - n || static_cast<uint64_t>(at) + run * (isWide ? 2u : 1u) > size)
            return -1;
        for (uint32_t k = 0; k < run; ++k) {
            if (isWide) {
                values[n++] = static_cast<int16_t>(GetU16LE(input + at));
                at += 2;
            } else {
                values[n++] = static_cast<int16_t>(input[at++] - 128);
            }
        }
    }
    *used = at;
    return 0;
}

namespace {

// One value: within the range a conversion truncates as trunc does.
inline int16_t QuantiseValue(float c, float reciprocal, uint32_t i, uint8_t exponent)
{
    const float scaled = c * reciprocal;
    int32_t q;
    if (scaled > -32769.0f && scaled < 32768.0f) {
        q = static_cast<int32_t>(scaled);
    } else if (scaled > 0.0f) {
        q = 32767;
        std::printf("oflow line %d val %d x=%f q=%d\n", 192, i, static_cast<double>(c), exponent);
    } else {
        q = -32768;
        std::printf("oflow line %d val %d x=%f q=%d\n", 195, i, static_cast<double>(c), exponent);
    }
    return static_cast<int16_t>(q);
}

// Run-major coefficients (runs x 64) to coefficient-major quantised values
// (64 x runs).
void Quantise(const float *coefficients, uint32_t runs, const float *reciprocals, const uint8_t *exponents,
              int16_t *quantised)
{
    const uint32_t n = SCQ_LENGTH;
    uint32_t b = 0;
#if defined(__SSE2__)
    // Tiles of 4 runs by 4 indices, turned over in registers so that each
    // index's 4 values leave in one 8-byte store (a store per value, a
    // whole run's length apart, was the loop's cost). The same product and
    // truncation per value; a tile with a value out of range takes the
    // value-by-value path.
    const __m128 least = _mm_set1_ps(-32769.0f), most = _mm_set1_ps(32768.0f);
    for (; b + 4 <= runs; b += 4) {
        const float *rows = coefficients + static_cast<size_t>(b) * n;
        for (uint32_t i = 0; i < n; i += 4) {
            const __m128 r = _mm_loadu_ps(reciprocals + i);
            __m128 v[4];
            __m128 inRange = _mm_castsi128_ps(_mm_set1_epi32(-1));
            for (uint32_t k = 0; k < 4; ++k) {
                v[k] = _mm_mul_ps(_mm_loadu_ps(rows + k * n + i), r);
                inRange =
                    _mm_and_ps(inRange, _mm_and_ps(_mm_cmpgt_ps(v[k], least), _mm_cmplt_ps(v[k], most)));
            }
            if (_mm_movemask_ps(inRange) != 15) [[unlikely]] {
                for (uint32_t k = 0; k < 4; ++k)
                    for (uint32_t j = i; j < i + 4; ++j)
                        quantised[static_cast<size_t>(j) * runs + b + k] =
                            QuantiseValue(rows[k * n + j], reciprocals[j], j, exponents[j]);
                continue;
            }
            const __m128i q0 = _mm_cvttps_epi32(v[0]), q1 = _mm_cvttps_epi32(v[1]);
            const __m128i q2 = _mm_cvttps_epi32(v[2]), q3 = _mm_cvttps_epi32(v[3]);
            const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
            const __m128i t2 = _mm_unpackhi_epi32(q0, q1), t3 = _mm_unpackhi_epi32(q2, q3);
            // Indices i and i + 1, then i + 2 and i + 3, each over the 4 runs.
            const __m128i first = _mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
            const __m128i second = _mm_packs_epi32(_mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3));
            int16_t *to = quantised + static_cast<size_t>(i) * runs + b;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to), first);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to + runs), _mm_unpackhi_epi64(first, first));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 2 * runs), second);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 3 * runs), _mm_unpackhi_epi64(second, second));
        }
    }
#endif
    for (; b < runs; ++b)
        for (uint32_t i = 0; i < n; ++i)
            quantised[static_cast<size_t>(i) * runs + b] =
                QuantiseValue(coefficients[static_cast<size_t>(b) * n + i], reciprocals[i], i, exponents[i]);
}

} // namespace

int32_t EncodeQuantBlock(CQuantiserState *state, std::vector<uint8_t> &output, const int16_t *samples,
                         uint32_t *size, uint32_t count, uint32_t flags)
{
    if (state == nullptr)
        return -1;
    state->FFormat = SCQ_FORMAT;
    state->FWindow = 0;
    state->FWindowStrength = 0.0f;
    state->Resize(SCQ_LENGTH);
    const uint32_t n = SCQ_LENGTH;
    uint32_t runs = (count + n - 1) / n;
    size_t at = output.size();
    try {
        output.resize(at + SCF_HEADER_SIZE);
        AppendU32LE(output, SCQ_FORMAT);
        AppendU32LE(output, n);
        AppendU8(output, 0);
        // Every value of both arrays is written before it is read.
        const std::unique_ptr<float[]> coefficients =
            std::make_unique_for_overwrite<float[]>(static_cast<size_t>(runs) * n);
        float x[SCQ_LENGTH];
        for (uint32_t b = 0; b < runs; ++b) {
            if ((b + 1) * n <= count) {
                // A whole run: no test per sample.
                for (uint32_t j = 0; j < n; ++j)
                    x[j] = static_cast<float>(samples[b * n + j]);
            } else {
                for (uint32_t j = 0; j < n; ++j) {
                    uint32_t index = b * n + j;
                    x[j] = index < count ? static_cast<float>(samples[index]) : 0.0f;
                }
            }
            state->ForwardTransform(x, &coefficients[static_cast<size_t>(b) * n]);
        }
        uint8_t exponents[SCQ_LENGTH];
        AllocateSteps(coefficients.get(), runs, n, flags & SCF_QUALITY_MASK, exponents);
        // The steps are powers of two: multiplying by the reciprocal rounds
        // exactly as dividing does.
        float reciprocals[SCQ_LENGTH];
        for (uint32_t i = 0; i < n; ++i)
            reciprocals[i] = std::ldexp(1.0f, -static_cast<int>(exponents[i]));
        // Coefficient-major order: every run's index 0, then index 1, ...
        const std::unique_ptr<int16_t[]> quantised =
            std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(runs) * n);
        Quantise(coefficients.get(), runs, reciprocals, exponents, quantised.get());
        std::vector<uint8_t> payload(n);
        payload.reserve(n + 3 * static_cast<size_t>(runs) * n);
        payload[0] = exponents[0];
        for (uint32_t i = n - 1; i >= 1; --i)
            payload[i] = static_cast<uint8_t>(exponents[i] - exponents[i - 1]);
        EncodeRuns(quantised.get(), payload, runs * n);
        uint32_t inner = 0;
        if (EncodeByteBlock(output, payload.data(), &inner, static_cast<uint32_t>(payload.size()),
                            flags & ~SCF_QUANT) != 0) {
            output.resize(at);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        output.resize(at);
        return -1;
    }
    uint32_t blockSize = static_cast<uint32_t>(output.size() - at);
    SetBlockSize(output.data() + at, blockSize);
    SetBlockCount(output.data() + at, count);
    SetBlockFlags(output.data() + at, flags);
    *size = blockSize;
    return 0;
}

int32_t DecodeQuantBlock(CQuantiserState *state, const uint8_t *block, uint32_t available,
                         std::vector<int16_t> &samples, uint32_t *size, uint32_t *count)
{
    samples.clear();
    if (state == nullptr || available < SCF_HEADER_SIZE)
        return -1;
    uint32_t blockSize = GetBlockSize(block);
    uint32_t n = GetBlockCount(block);
    if (blockSize < SCF_HEADER_SIZE || blockSize > available || n > SCF_MAX_SAMPLES)
        return -1;
    *size = blockSize;
    *count = n;
    if (n == 0)
        return 0;
    if (blockSize < SCF_HEADER_SIZE + SCQ_PAYLOAD_HEADER)
        return -1;
    const uint8_t *payload = block + SCF_HEADER_SIZE;
    uint32_t format = GetU32LE(payload);
    uint32_t length = GetU32LE(payload + 4);
    uint8_t window = payload[8];
    if (format % 2 == 0) {
        samples.assign(n, 0);
        return -1;
    }
    // Only the encoder's own length and no window are understood.
    if (length != SCQ_LENGTH || window != 0)
        return -1;
    state->FFormat = format;
    state->FWindow = window;
    state->FWindowStrength = window / 100.0f;
    state->Resize(length);
    uint32_t runs = (n + length - 1) / length;
    std::vector<uint8_t> bytes;
    uint32_t innerSize = 0, innerCount = 0;
    const uint8_t *inner = payload + SCQ_PAYLOAD_HEADER;
    if (DecodeByteBlock(inner, blockSize - SCF_HEADER_SIZE - SCQ_PAYLOAD_HEADER, bytes, &innerSize,
                        &innerCount) != 0 ||
        innerCount < length || innerCount > runs * length * 3 + length)
        return -1;
    uint32_t exponents[SCQ_LENGTH];
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
        exponents[i] = sum;
        if (exponents[i] > SCQ_MAX_DECODED_STEP)
            return -1;
    }
    std::vector<int16_t> quantised(static_cast<size_t>(runs) * length);
    uint32_t used = 0;
    if (DecodeRuns(bytes.data() + length, innerCount - length, quantised.data(), runs * length, &used) != 0)
        return -1;
    samples.resize(n);
    float coefficients[SCQ_LENGTH], x[SCQ_LENGTH];
    for (uint32_t b = 0; b < runs; ++b) {
        for (uint32_t i = 0; i < length; ++i)
            coefficients[i] = static_cast<float>(quantised[static_cast<size_t>(i) * runs + b]) *
                              std::ldexp(1.0f, static_cast<int>(exponents[i]));
        state->InverseTransform(coefficients, x);
        for (uint32_t j = 0; j < length && b * length + j < n; ++j) {
            float v = std::trunc(x[j]);
            samples[b * length + j] = static_cast<int16_t>(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : v);
        }
    }
    return 0;
}

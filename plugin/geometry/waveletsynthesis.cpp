#include "waveletsynthesis.h"

#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool ValidLevel(const int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int32_t minimum)
{
    return plane != nullptr && rows >= minimum && columns >= minimum && rows % 2 == 0 && columns % 2 == 0 &&
           stride >= columns;
}

// (a + b + 1) >> 1 for 16-bit values, exactly, in 16-bit lanes: the unsigned
// average of the values moved by 2^15, moved back. Everything else the
// vertical passes do to it wraps like the 16-bit store.
#if defined(__SSE2__)
inline __m128i RoundedHalfSum(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    return _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
}
// (a + b) >> 1 for 16-bit values, exactly: a + b = 2 (a & b) + (a ^ b).
inline __m128i FloorHalfSum(__m128i a, __m128i b)
{
    return _mm_add_epi16(_mm_and_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1));
}
inline __m128i Load8(const int16_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store8(int16_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
#endif

// v = l + ((d0 + d1 + 1) >> 1), stored in 16 bits.
void AddRoundedHalfSum(const int16_t *l, const int16_t *d0, const int16_t *d1, int16_t *v, int32_t count)
{
    int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= count; j += 8)
        Store8(v + j, _mm_add_epi16(Load8(l + j), RoundedHalfSum(Load8(d0 + j), Load8(d1 + j))));
#endif
    for (; j < count; ++j)
        v[j] = StoreCoefficient(l[j] + ((d0[j] + d1[j] + 1) >> 1));
}

// v = ((a + b + 1) >> 1) - 2 * d, stored in 16 bits.
void RoundedHalfSumMinusTwice(const int16_t *a, const int16_t *b, const int16_t *d, int16_t *v, int32_t count)
{
    int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= count; j += 8) {
        const __m128i twice = _mm_add_epi16(Load8(d + j), Load8(d + j));
        Store8(v + j, _mm_sub_epi16(RoundedHalfSum(Load8(a + j), Load8(b + j)), twice));
    }
#endif
    for (; j < count; ++j)
        v[j] = StoreCoefficient(((a[j] + b[j] + 1) >> 1) - 2 * d[j]);
}

#if defined(__x86_64__)
// The same steps sixteen values at a time where the processor has AVX2;
// what is left of a line goes through the steps above.
bool HaveWideVectors()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

__attribute__((target("avx2"))) inline __m256i RoundedHalfSum16(__m256i a, __m256i b)
{
    return _mm256_sub_epi16(_mm256_or_si256(a, b), _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
}

__attribute__((target("avx2"))) inline __m256i FloorHalfSum16(__m256i a, __m256i b)
{
    return _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
}

__attribute__((target("avx2"))) inline __m256i Load16(const int16_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline void Store16(int16_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) void AddRoundedHalfSumWide(const int16_t *l, const int16_t *d0,
                                                           const int16_t *d1, int16_t *v, int32_t count)
{
    int32_t j = 0;
    for (; j + 16 <= count; j += 16)
        Store16(v + j, _mm256_add_epi16(Load16(l + j), RoundedHalfSum16(Load16(d0 + j), Load16(d1 + j))));
    // The rest runs in 128-bit code, which must not find the upper halves
    // in use (some processors then slow every instruction down).
    _mm256_zeroupper();
    AddRoundedHalfSum(l + j, d0 + j, d1 + j, v + j, count - j);
}

__attribute__((target("avx2"))) void RoundedHalfSumMinusTwiceWide(const int16_t *a, const int16_t *b,
                                                                  const int16_t *d, int16_t *v, int32_t count)
{
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m256i twice = _mm256_add_epi16(Load16(d + j), Load16(d + j));
        Store16(v + j, _mm256_sub_epi16(RoundedHalfSum16(Load16(a + j), Load16(b + j)), twice));
    }
    _mm256_zeroupper();
    RoundedHalfSumMinusTwice(a + j, b + j, d + j, v + j, count - j);
}

#endif

std::unique_ptr<int16_t[]> NewWorkPlane(int32_t rows, int32_t columns)
{
    return std::unique_ptr<int16_t[]>(new (std::nothrow) int16_t[static_cast<size_t>(rows) * columns]);
}

// Family A, vertical pass: rows of low values L and detail values D, each
// `count` wide, into output rows out[0 .. 2n-1]. Rows are handled whole so
// the inner loops run along memory.
template <bool WIDE>
void SynthesisAVertical(const int16_t *plane, int32_t stride, int32_t n, int32_t count, int16_t *out,
                        int32_t outStride)
{
    auto L = [&](int32_t k) { return plane + static_cast<size_t>(k) * stride; };
    auto D = [&](int32_t k) { return plane + static_cast<size_t>(n + k) * stride; };
    auto V = [&](int32_t i) { return out + static_cast<size_t>(i) * outStride; };
    for (int32_t k = 0; k + 1 < n; ++k) {
        const int16_t *l = L(k), *d0 = D(k), *d1 = D(k + 1);
#if defined(__x86_64__)
        if constexpr (WIDE) {
            AddRoundedHalfSumWide(l, d0, d1, V(2 * k + 1), count);
            continue;
        }
#endif
        AddRoundedHalfSum(l, d0, d1, V(2 * k + 1), count);
    }
    {
        const int16_t *l = L(n - 1), *d = D(n - 1);
        int16_t *v = V(2 * n - 1);
        for (int32_t j = 0; j < count; ++j)
            v[j] = StoreCoefficient(l[j] + ((d[j] + 1) >> 1));
    }
    {
        const int16_t *v1 = V(1), *d = D(0);
        int16_t *v0 = V(0);
        for (int32_t j = 0; j < count; ++j)
            v0[j] = StoreCoefficient(v1[j] - 4 * d[j]);
    }
    for (int32_t k = 1; k + 1 < n; ++k) {
        const int16_t *a = V(2 * k - 1), *b = V(2 * k + 1), *d = D(k);
#if defined(__x86_64__)
        if constexpr (WIDE) {
            RoundedHalfSumMinusTwiceWide(a, b, d, V(2 * k), count);
            continue;
        }
#endif
        RoundedHalfSumMinusTwice(a, b, d, V(2 * k), count);
    }
    {
        const int16_t *l0 = L(n - 2), *l1 = L(n - 1), *d0 = D(n - 2), *d1 = D(n - 1);
        int16_t *v = V(2 * n - 2);
        for (int32_t j = 0; j < count; ++j)
            v[j] = StoreCoefficient(((d0[j] + 2 + 2 * (l0[j] - d1[j] + l1[j])) >> 2) - d1[j]);
    }
}

// Family A, horizontal pass of one line: low values in[0..n-1], details
// in[n..2n-1], results h[0..2n-1] (in and h do not overlap). Odd results are
// (2L[k] + D[k] + D[k + 1] + 2) >> 2 and even ones the rounded mean of the
// odd results beside them less D[k]. This runs the pass from k on, given
// the odd result before k; h[0] is written last from h[1], so that the
// first step need not be told apart.
void SynthesisAHorizontalFrom(const int16_t *in, int32_t n, int16_t *h, int32_t k, int32_t previousOdd)
{
    const int16_t *L = in, *D = in + n;
#if defined(__SSE2__)
    // (2L + D0 + D1 + 2) >> 2 is the rounded mean of L and the floor mean of
    // D0 and D1, both exact in 16-bit lanes, so eight results come at once
    // without widening; the odd result before each lane comes from shifting
    // the previous block in.
    __m128i before = _mm_insert_epi16(_mm_setzero_si128(), previousOdd, 7);
    for (; k + 9 <= n; k += 8) {
        const __m128i d0 = Load8(D + k), d1 = Load8(D + k + 1);
        const __m128i odd = RoundedHalfSum(Load8(L + k), FloorHalfSum(d0, d1));
        const __m128i left = _mm_or_si128(_mm_slli_si128(odd, 2), _mm_srli_si128(before, 14));
        const __m128i even = _mm_sub_epi16(RoundedHalfSum(left, odd), d0);
        Store8(h + 2 * k, _mm_unpacklo_epi16(even, odd));
        Store8(h + 2 * k + 8, _mm_unpackhi_epi16(even, odd));
        before = odd;
    }
    previousOdd = static_cast<int16_t>(_mm_extract_epi16(before, 7));
#endif
    for (; k + 1 < n; ++k) {
        const int32_t odd = StoreCoefficient((2 * L[k] + D[k] + D[k + 1] + 2) >> 2);
        h[2 * k] = StoreCoefficient(((previousOdd + odd + 1) >> 1) - D[k]);
        h[2 * k + 1] = static_cast<int16_t>(odd);
        previousOdd = odd;
    }
    h[2 * n - 1] = StoreCoefficient((2 * L[n - 1] + D[n - 1] + 2) >> 2);
    h[2 * n - 2] = StoreCoefficient(((D[n - 2] + 4 + 2 * (L[n - 2] + L[n - 1] + D[n - 1])) >> 3) - D[n - 1]);
    h[0] = StoreCoefficient(h[1] - 2 * D[0]);
}

void SynthesisAHorizontal(const int16_t *in, int32_t n, int16_t *h)
{
    SynthesisAHorizontalFrom(in, n, h, 0, 0);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void SynthesisAHorizontalWide(const int16_t *in, int32_t n, int16_t *h)
{
    const int16_t *L = in, *D = in + n;
    int32_t k = 0;
    __m256i before = _mm256_setzero_si256();
    for (; k + 17 <= n; k += 16) {
        const __m256i d0 = Load16(D + k), d1 = Load16(D + k + 1);
        const __m256i odd = RoundedHalfSum16(Load16(L + k), FloorHalfSum16(d0, d1));
        // The odd results moved up one place, the last of the block before
        // first: across the two 128-bit halves.
        const __m256i left = _mm256_alignr_epi8(odd, _mm256_permute2x128_si256(before, odd, 0x21), 14);
        const __m256i even = _mm256_sub_epi16(RoundedHalfSum16(left, odd), d0);
        const __m256i low = _mm256_unpacklo_epi16(even, odd), high = _mm256_unpackhi_epi16(even, odd);
        Store16(h + 2 * k, _mm256_permute2x128_si256(low, high, 0x20));
        Store16(h + 2 * k + 16, _mm256_permute2x128_si256(low, high, 0x31));
        before = odd;
    }
    if (k > 0 && k + 1 < n) {
        // The last sixteen before the edge again, overlapping values done
        // already (they come out the same); the odd results before them are
        // computed afresh from the line.
        k = n - 17;
        const __m256i d0 = Load16(D + k), d1 = Load16(D + k + 1);
        const __m256i odd = RoundedHalfSum16(Load16(L + k), FloorHalfSum16(d0, d1));
        const __m256i left = RoundedHalfSum16(Load16(L + k - 1), FloorHalfSum16(Load16(D + k - 1), d0));
        const __m256i even = _mm256_sub_epi16(RoundedHalfSum16(left, odd), d0);
        const __m256i low = _mm256_unpacklo_epi16(even, odd), high = _mm256_unpackhi_epi16(even, odd);
        Store16(h + 2 * k, _mm256_permute2x128_si256(low, high, 0x20));
        Store16(h + 2 * k + 16, _mm256_permute2x128_si256(low, high, 0x31));
        k = n - 1;
    }
    const int32_t previousOdd = static_cast<int16_t>(_mm256_extract_epi16(before, 15));
    _mm256_zeroupper();
    SynthesisAHorizontalFrom(in, n, h, k, previousOdd);
}
#endif

void InterpolateAVertical(const int16_t *plane, int32_t stride, int32_t n, int32_t count, int16_t *out,
                          int32_t outStride)
{
    auto L = [&](int32_t k) { return plane + static_cast<size_t>(k) * stride; };
    auto V = [&](int32_t i) { return out + static_cast<size_t>(i) * outStride; };
    for (int32_t j = 0; j < count; ++j)
        V(0)[j] = V(1)[j] = L(0)[j];
    for (int32_t k = 1; k < n; ++k) {
        const int16_t *a = L(k - 1), *b = L(k);
        int16_t *even = V(2 * k), *odd = V(2 * k + 1);
        for (int32_t j = 0; j < count; ++j) {
            even[j] = StoreCoefficient((a[j] + b[j] + 1) >> 1);
            odd[j] = b[j];
        }
    }
}

void InterpolateAHorizontal(const int16_t *L, int32_t n, int16_t *h)
{
    h[0] = h[1] = StoreCoefficient((L[0] + 1) >> 1);
    for (int32_t k = 1; k + 1 < n; ++k) {
        h[2 * k] = StoreCoefficient((L[k - 1] + L[k] + 3) >> 2);
        h[2 * k + 1] = StoreCoefficient((L[k] + 1) >> 1);
    }
    h[2 * n - 2] = StoreCoefficient((L[n - 2] + L[n - 1] + 2) >> 2);
    h[2 * n - 1] = StoreCoefficient((L[n - 1] + 1) >> 1);
}

// Family B, horizontal pass of one line (rounding 2 in the update, 1 in the prediction).
void SynthesisBHorizontal(const int16_t *in, int32_t n, int16_t *out)
{
    const int16_t *L = in, *D = in + n;
    out[0] = StoreCoefficient(L[0] + ((D[0] + 1) >> 1));
    for (int32_t k = 1; k < n; ++k) {
        out[2 * k] = StoreCoefficient(L[k] + ((D[k - 1] + D[k] + 2) >> 2));
        out[2 * k - 1] = StoreCoefficient(((out[2 * k - 2] + out[2 * k] + 1) >> 1) - D[k - 1]);
    }
    out[2 * n - 1] = StoreCoefficient(out[2 * n - 2] - D[n - 1]);
}

// Family B, vertical pass over whole rows (rounding 1 in the update, 0 in the prediction).
void SynthesisBVertical(const int16_t *work, int32_t workStride, int32_t n, int32_t count, int16_t *plane,
                        int32_t stride)
{
    auto L = [&](int32_t k) { return work + static_cast<size_t>(k) * workStride; };
    auto D = [&](int32_t k) { return work + static_cast<size_t>(n + k) * workStride; };
    auto P = [&](int32_t i) { return plane + static_cast<size_t>(i) * stride; };
    {
        const int16_t *l = L(0), *d = D(0);
        int16_t *e = P(0);
        for (int32_t j = 0; j < count; ++j)
            e[j] = StoreCoefficient(l[j] + (d[j] >> 1));
    }
    for (int32_t k = 1; k < n; ++k) {
        const int16_t *l = L(k), *d0 = D(k - 1), *d1 = D(k);
        int16_t *e = P(2 * k), *prev = P(2 * k - 2), *odd = P(2 * k - 1);
        for (int32_t j = 0; j < count; ++j) {
            e[j] = StoreCoefficient(l[j] + ((d0[j] + d1[j] + 1) >> 2));
            odd[j] = StoreCoefficient(((prev[j] + e[j]) >> 1) - d0[j]);
        }
    }
    {
        const int16_t *e = P(2 * n - 2), *d = D(n - 1);
        int16_t *odd = P(2 * n - 1);
        for (int32_t j = 0; j < count; ++j)
            odd[j] = StoreCoefficient(e[j] - d[j]);
    }
}

void InterpolateBLine(const int16_t *L, int32_t n, int16_t *out)
{
    for (int32_t k = 0; k + 1 < n; ++k) {
        out[2 * k] = L[k];
        out[2 * k + 1] = StoreCoefficient((L[k] + L[k + 1] + 1) >> 1);
    }
    out[2 * n - 2] = out[2 * n - 1] = L[n - 1];
}

} // namespace

int32_t WaveletSynthesisA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work)
{
    if (!ValidLevel(plane, rows, columns, stride, 4) || !work)
        return 0;
#if defined(__x86_64__)
    if (HaveWideVectors()) {
        SynthesisAVertical<true>(plane, stride, rows / 2, columns, work, columns);
        for (int32_t i = 0; i < rows; ++i)
            SynthesisAHorizontalWide(work + static_cast<size_t>(i) * columns, columns / 2,
                                     plane + static_cast<size_t>(i) * stride);
        return 1;
    }
#endif
    SynthesisAVertical<false>(plane, stride, rows / 2, columns, work, columns);
    for (int32_t i = 0; i < rows; ++i)
        SynthesisAHorizontal(work + static_cast<size_t>(i) * columns, columns / 2,
                             plane + static_cast<size_t>(i) * stride);
    return 1;
}

int32_t WaveletInterpolateA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work)
{
    if (!ValidLevel(plane, rows, columns, stride, 4) || !work)
        return 0;
    const int32_t half = columns / 2;
    InterpolateAVertical(plane, stride, rows / 2, half, work, half);
    for (int32_t i = 0; i < rows; ++i)
        InterpolateAHorizontal(work + static_cast<size_t>(i) * half, half,
                               plane + static_cast<size_t>(i) * stride);
    return 1;
}

int32_t WaveletSynthesisB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work)
{
    if (!ValidLevel(plane, rows, columns, stride, 2) || !work)
        return 0;
    for (int32_t i = 0; i < rows; ++i)
        SynthesisBHorizontal(plane + static_cast<size_t>(i) * stride, columns / 2,
                             work + static_cast<size_t>(i) * columns);
    SynthesisBVertical(work, columns, rows / 2, columns, plane, stride);
    return 1;
}

int32_t WaveletInterpolateB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride, int16_t *work)
{
    if (!ValidLevel(plane, rows, columns, stride, 2) || !work)
        return 0;
    const int32_t halfRows = rows / 2;
    // Only the low rows of the working plane are read by the vertical pass,
    // which runs over whole rows.
    for (int32_t i = 0; i < halfRows; ++i)
        InterpolateBLine(plane + static_cast<size_t>(i) * stride, columns / 2,
                         work + static_cast<size_t>(i) * columns);
    for (int32_t k = 0; k < halfRows; ++k) {
        const int16_t *a = work + static_cast<size_t>(k) * columns;
        const int16_t *b = k + 1 < halfRows ? a + columns : a;
        int16_t *even = plane + static_cast<size_t>(2 * k) * stride, *odd = even + stride;
        for (int32_t j = 0; j < columns; ++j) {
            even[j] = a[j];
            odd[j] = k + 1 < halfRows ? StoreCoefficient((a[j] + b[j] + 1) >> 1) : a[j];
        }
    }
    return 1;
}

namespace {

int32_t WithOwnWork(int32_t (*step)(int16_t *, int32_t, int32_t, int32_t, int16_t *), int16_t *plane,
                    int32_t rows, int32_t columns, int32_t stride, int32_t minimum)
{
    if (!ValidLevel(plane, rows, columns, stride, minimum))
        return 0;
    auto work = NewWorkPlane(rows, columns);
    if (!work)
        return 0;
    return step(plane, rows, columns, stride, work.get());
}

} // namespace

int32_t WaveletSynthesisA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride)
{
    return WithOwnWork(WaveletSynthesisA, plane, rows, columns, stride, 4);
}

int32_t WaveletInterpolateA(int16_t *plane, int32_t rows, int32_t columns, int32_t stride)
{
    return WithOwnWork(WaveletInterpolateA, plane, rows, columns, stride, 4);
}

int32_t WaveletSynthesisB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride)
{
    return WithOwnWork(WaveletSynthesisB, plane, rows, columns, stride, 2);
}

int32_t WaveletInterpolateB(int16_t *plane, int32_t rows, int32_t columns, int32_t stride)
{
    return WithOwnWork(WaveletInterpolateB, plane, rows, columns, stride, 2);
}

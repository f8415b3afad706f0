/*
 * Simplifies a triangle mesh by collapsing its cheapest edge again and again until a target count
 * is reached. Run prepares the model, prices the edges and orders them in a heap; CollapseLoop
 * takes the top edge, joins its ends and prices the neighbourhood anew; then the result is written
 * back. Vertices, edges and triangles point at one another and live in pools, so a collapse must
 * mend all their lists before it frees a record. The angle mathematics comes in a scalar, a
 * two-lane and a four-lane form that must stay in step.
 */
#include "reducer.h"

#include "smclock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// This is pi as a float, slightly above the true value. Half of it lies about 4.4e-8 past the
// right angle, so a turn that far beyond 90 degrees still passes the cut-off in the turn costs.
constexpr double PR_PI = 3.1415927410125732;
constexpr double PR_TWO_OVER_PI = 0.6366197723675814;
// The angle charged for a triangle that turns past a right angle or collapses to nothing: four
// times the largest angle that acos can give.
constexpr double PR_FOUR_PI = 12.566370964050293;
constexpr size_t PR_ALIGN = alignof(std::max_align_t);
// Up to this many touched vertices a dropped one is searched for at once.
constexpr size_t PR_SHORT_TOUCHED = 32;

// Rounds up to a multiple of a: with a = 16, 17 gives 32 / 16 * 16 = 32, while 16 stays 16.
size_t AlignUp(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

// Widening before the subtraction keeps the difference from being rounded to a float.
void Sub(const float *a, const float *b, double out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<double>(a[k]) - b[k];
}

// The result must not share storage with a or b, since the later components read them again.
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// (asin(x) / x - 1) / x^2 as a polynomial in x^2 on [0, 1/4], interpolated at
// Chebyshev points: within 1.4e-15 of the series, which the factor x^2 / 6
// of its use shrinks below a tenth of a unit in the last place.
constexpr double GAsinCoefficients[12] = {0.16666666666666649,  0.075000000000207567, 0.044642857103433867,
                                          0.030381947366569805, 0.022372047646031346, 0.017355259728062251,
                                          0.013929655187055801, 0.011875479520616258, 0.0078030121864382336,
                                          0.016035348438890651, -0.01074879989027977, 0.028169053296248119};

// asin(x) for x in [0, 1/2], given t = x * x; Estrin's scheme keeps the
// chain of dependent steps short.
inline double AsinOfSmall(double x, double t)
{
    const double *c = GAsinCoefficients;
    const double t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
    const double p01 = c[0] + c[1] * t, p23 = c[2] + c[3] * t, p45 = c[4] + c[5] * t;
    const double p67 = c[6] + c[7] * t, p89 = c[8] + c[9] * t, p1011 = c[10] + c[11] * t;
    const double q0 = p01 + p23 * t2, q1 = p45 + p67 * t2, q2 = p89 + p1011 * t2;
    const double polynomial = q0 + q1 * t4 + q2 * t8;
    // The small correction is added to x last, so the rounding of the polynomial hardly reaches
    // the result. For x = 0.5, t is 0.25, the polynomial about 0.18879, and the sum 0.5236, a
    // sixth of pi.
    return x + x * (t * polynomial);
}

// Inlined into the cost loops: a call would spill their registers.
[[gnu::always_inline]] inline double FastAcos(double c)
{
    // pi / 2 and pi in two parts, so that subtracting from them keeps the
    // bits that a single double would round away.
    constexpr double halfPiHigh = 1.5707963267948966, halfPiLow = 6.123233995736766e-17;
    constexpr double piHigh = 3.141592653589793, piLow = 1.2246467991473532e-16;
    const double x = std::fabs(c);
    // The argument must lie in [-1, 1]; callers clamp it or sort out other values. Up to one half
    // acos is pi / 2 minus asin: c = -0.5 gives 1.5708 + 0.5236 = 2.0944.
    if (x <= 0.5) {
        const double a = AsinOfSmall(x, x * x);
        return c < 0 ? halfPiHigh + (a + halfPiLow) : halfPiHigh - (a - halfPiLow);
    }
    // acos(x) = 2 asin(sqrt((1 - x) / 2)); 1 - x is exact here.
    const double t = (1.0 - x) * 0.5;
    // Above one half the half-angle form brings the argument back under one half, where the
    // polynomial holds. For c = 0.92, t is 0.04, its root 0.2, and twice asin(0.2) is 0.4027.
    const double a = 2.0 * AsinOfSmall(std::sqrt(t), t);
    return c < 0 ? piHigh - (a - piLow) : a;
}

// Angle between two vectors; 0 when either is (nearly) zero. The fast form
// takes FastAcos, which may differ from libm's acos in the last bits.
template <bool Fast> double AngleOf(const double a[3], const double b[3])
{
    const double aa = Dot(a, a), bb = Dot(b, b);
    // The limits apply to squares, so a vector counts as zero below a length of 1e-5. The test
    // also keeps the division below from a zero.
    if (aa < 1e-10 || bb < 1e-10)
        return 0.0;
    double c = Dot(a, b) / std::sqrt(aa * bb);
    // Written as a negation so that a value that is not a number becomes -1 too, and so the angle
    // pi.
    if (!(c >= -1.0))
        c = -1.0;
    if (c > 1.0)
        c = 1.0;
    if constexpr (Fast)
        return FastAcos(c);
    else
        return std::acos(c);
}

// The libm form serves the values that are stored or reported, sharpness and statistics, so those
// do not depend on the chosen cost lanes.
double Angle(const double a[3], const double b[3])
{
    return AngleOf<false>(a, b);
}

// The largest square whose root is at most 1e-10: comparing a square with it
// decides as comparing its root with 1e-10 does (the root is correctly
// rounded and monotonic), without taking the root.
double SquareOfTinyLength()
{
    // The first loop steps down until the root fits, the second steps up as long as the next
    // double still fits. The result is the exact border, however 1e-20 was rounded.
    double x = 1e-20;
    while (std::sqrt(x) > 1e-10)
        x = std::nextafter(x, 0.0);
    while (!(std::sqrt(std::nextafter(x, 1.0)) > 1e-10))
        x = std::nextafter(x, 1.0);
    return x;
}
const double GTinySquare = SquareOfTinyLength();

#if defined(__SSE2__)
// The fast costs work out their angles two at a time: the same operations
// in the same order as one at a time, so the same values, and the acos
// without branches.

[[gnu::always_inline]] inline __m128d Select(__m128d mask, __m128d yes, __m128d no)
{
    // The mask holds all ones or all zeros per lane. Both alternatives have been worked out by
    // then, so a lane may carry a useless value, even not a number, on the side that is not taken.
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

[[gnu::always_inline]] inline __m128d Dot2(const __m128d a[3], const __m128d b[3])
{
    // Added in the order Dot uses, as another order would round differently and break the match
    // with the scalar form.
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(a[0], b[0]), _mm_mul_pd(a[1], b[1])), _mm_mul_pd(a[2], b[2]));
}

// Two floats, widened.
[[gnu::always_inline]] inline __m128d Load2(const float *f)
{
    // Reads exactly two floats as one 8-byte load, which needs no alignment.
    return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(f))));
}

// GAsinCoefficients, each twice, for loading as pairs.
struct CAsinPairs
{
    // The aligned loads in FastAcos2 rely on this alignment.
    alignas(16) double Values[12][2];
    constexpr CAsinPairs() : Values{}
    {
        for (int i = 0; i < 12; ++i)
            Values[i][0] = Values[i][1] = GAsinCoefficients[i];
    }
};
constexpr CAsinPairs GAsinPairs;

// FastAcos of two cosines in [-1, 1].
[[gnu::always_inline]] inline __m128d FastAcos2(__m128d c)
{
    const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    // Clearing the sign bit gives the absolute value.
    const __m128d x = _mm_andnot_pd(_mm_set1_pd(-0.0), c);
    const __m128d big = _mm_cmpgt_pd(x, half), negative = _mm_cmplt_pd(c, _mm_setzero_pd());
    // Both ranges share one polynomial: lanes above one half feed it (1 - x) / 2 and its root, the
    // others x squared and x, as the two branches of FastAcos do.
    const __m128d t = Select(big, _mm_mul_pd(_mm_sub_pd(one, x), half), _mm_mul_pd(x, x));
    const __m128d y = Select(big, _mm_sqrt_pd(t), x);
    auto pair = [t](int i) {
        return _mm_add_pd(_mm_load_pd(GAsinPairs.Values[i]),
                          _mm_mul_pd(_mm_load_pd(GAsinPairs.Values[i + 1]), t));
    };
    const __m128d t2 = _mm_mul_pd(t, t), t4 = _mm_mul_pd(t2, t2), t8 = _mm_mul_pd(t4, t4);
    const __m128d q0 = _mm_add_pd(pair(0), _mm_mul_pd(pair(2), t2));
    const __m128d q1 = _mm_add_pd(pair(4), _mm_mul_pd(pair(6), t2));
    const __m128d q2 = _mm_add_pd(pair(8), _mm_mul_pd(pair(10), t2));
    const __m128d polynomial = _mm_add_pd(_mm_add_pd(q0, _mm_mul_pd(q1, t4)), _mm_mul_pd(q2, t8));
    const __m128d a = _mm_add_pd(y, _mm_mul_pd(y, _mm_mul_pd(t, polynomial)));
    const __m128d a2 = _mm_mul_pd(_mm_set1_pd(2.0), a);
    const __m128d halfPiHigh = _mm_set1_pd(1.5707963267948966),
                  halfPiLow = _mm_set1_pd(6.123233995736766e-17);
    const __m128d piHigh = _mm_set1_pd(3.141592653589793), piLow = _mm_set1_pd(1.2246467991473532e-16);
    // wide holds the answers for lanes above one half and narrow those for the rest. Both keep the
    // order of operations of FastAcos, so the low parts of pi have the same effect.
    const __m128d wide = Select(negative, _mm_sub_pd(piHigh, _mm_sub_pd(a2, piLow)), a2);
    const __m128d narrow = Select(negative, _mm_add_pd(halfPiHigh, _mm_add_pd(a, halfPiLow)),
                                  _mm_sub_pd(halfPiHigh, _mm_sub_pd(a, halfPiLow)));
    return Select(big, wide, narrow);
}

// Triangles around the ends of an edge whose turn is measured: their two
// other corners and their normal before the move.
struct CTurnBatch
{
    // A multiple of four, so a full batch needs no padding for either lane width.
    static constexpr int Size = 16;
    alignas(16) float Q1[3][Size + 4];
    alignas(16) float Q2[3][Size + 4];
    alignas(16) float Old[3][Size + 4];
    double Area[Size + 4];
    int Count = 0;

    // Copies of the last triangle fill the lanes after it.
    void Pad()
    {
        // With 5 triangles the slots 5, 6 and 7 become copies of slot 4. An empty batch stays
        // empty, since 0 is already a multiple of four. The copies get no area, as the summing
        // loop stops at Count.
        for (int j = Count; j & 3; ++j)
            for (int k = 0; k < 3; ++k) {
                Q1[k][j] = Q1[k][j - 1];
                Q2[k][j] = Q2[k][j - 1];
                Old[k][j] = Old[k][j - 1];
            }
    }
    double Flush(const double pd[3], double unit, double sum);
    double Flush4(const double pd[3], double unit, double sum);

    // Adds each triangle's area times its turn to sum, in order.
    double Flush2(const double pd[3], double unit, double sum)
    {
        alignas(16) double angles[Size + 4];
        const __m128d u = _mm_set1_pd(unit), tiny = _mm_set1_pd(GTinySquare);
        for (int i = 0; i < Count; i += 2) {
            __m128d a[3], b[3], n[3], old[3];
            for (int k = 0; k < 3; ++k) {
                const __m128d point = _mm_set1_pd(pd[k]);
                a[k] = _mm_mul_pd(_mm_sub_pd(Load2(&Q1[k][i]), point), u);
                b[k] = _mm_mul_pd(_mm_sub_pd(Load2(&Q2[k][i]), point), u);
                old[k] = Load2(&Old[k][i]);
            }
            n[0] = _mm_sub_pd(_mm_mul_pd(a[1], b[2]), _mm_mul_pd(a[2], b[1]));
            n[1] = _mm_sub_pd(_mm_mul_pd(a[2], b[0]), _mm_mul_pd(a[0], b[2]));
            n[2] = _mm_sub_pd(_mm_mul_pd(a[0], b[1]), _mm_mul_pd(a[1], b[0]));
            const __m128d nn = Dot2(n, n), oo = Dot2(old, old);
            // A zero normal makes this not a number. The comparisons below are then false, so such
            // a lane keeps 4 pi unless a later choice replaces it.
            const __m128d cosine = _mm_div_pd(Dot2(n, old), _mm_sqrt_pd(_mm_mul_pd(nn, oo)));
            const __m128d positive = _mm_cmpgt_pd(cosine, _mm_setzero_pd());
            const __m128d fourPi = _mm_set1_pd(PR_FOUR_PI), zero = _mm_setzero_pd();
            // The choices run from weakest to strongest, and a later one overrides an earlier one.
            // A triangle that shrinks to nothing is charged 4 pi even if its old normal was zero,
            // as in the nested tests of the scalar form.
            __m128d angle = Select(positive, FastAcos2(cosine), fourPi);
            angle = Select(_mm_cmpge_pd(cosine, _mm_set1_pd(1.0)), zero, angle);
            // A triangle that was degenerate before has a zero normal, so there is no turn to
            // charge for.
            const __m128d flat = _mm_cmplt_pd(oo, _mm_set1_pd(1e-10));
            angle = Select(flat, zero, angle);
            const __m128d moved = _mm_cmpgt_pd(nn, tiny);
            angle = Select(moved, angle, fourPi);
            _mm_store_pd(&angles[i], angle);
            // Turns within 1e-7 of a right angle take libm's acos, so that
            // the right angle's cut-off decides as it does.
            const __m128d nearRight = _mm_and_pd(_mm_andnot_pd(_mm_or_pd(flat, positive), moved),
                                                 _mm_cmpge_pd(cosine, _mm_set1_pd(-1e-7)));
            if (const int lanes = _mm_movemask_pd(nearRight)) {
                alignas(16) double cosines[2];
                _mm_store_pd(cosines, cosine);
                for (int lane = 0; lane < 2; ++lane)
                    if (lanes & (1 << lane)) {
                        // The cut-off is half of PR_PI, a little past the true right angle: a
                        // cosine of -1e-8 gives 1.57079634 and is kept, one of -1e-7 gives
                        // 1.57079643 and becomes 4 pi.
                        const double right = std::acos(cosines[lane]);
                        angles[i + lane] = right > PR_PI / 2 ? PR_FOUR_PI : right;
                    }
            }
        }
        // Added one by one in the order of collection. Floating-point sums depend on their order,
        // so adding by lanes would make the cost depend on the lane width.
        for (int i = 0; i < Count; ++i)
            sum += Area[i] * angles[i];
        // Emptying the batch here lets the collecting loop go on filling it.
        Count = 0;
        return sum;
    }
};

// Edges around the ends of an edge, whose turn about their far ends is
// measured: their near and far ends.
struct CBendBatch
{
    static constexpr int Size = 16;
    alignas(16) float Near[3][Size + 4];
    alignas(16) float Far[3][Size + 4];
    double Change[Size + 4];
    double Sharpness[Size + 4];
    int Count = 0;

    // As for the triangles: Change and Sharpness are not copied, since the sums stop at Count.
    void Pad()
    {
        for (int j = Count; j & 3; ++j)
            for (int k = 0; k < 3; ++k) {
                Near[k][j] = Near[k][j - 1];
                Far[k][j] = Far[k][j - 1];
            }
    }
    void Flush(const double pd[3], double unit, double &m, double &s);
    void Flush4(const double pd[3], double unit, double &m, double &s);

    void Flush2(const double pd[3], double unit, double &m, double &s)
    {
        alignas(16) double turns[Size + 4];
        const __m128d u = _mm_set1_pd(unit), small = _mm_set1_pd(1e-10);
        for (int i = 0; i < Count; i += 2) {
            __m128d a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                const __m128d o = Load2(&Far[k][i]);
                a[k] = _mm_sub_pd(Load2(&Near[k][i]), o);
                b[k] = _mm_sub_pd(_mm_set1_pd(pd[k]), o);
            }
            // The length is taken before the scaling below, because the terms are weighted with
            // the length in model units; WeightedCost divides by the longest edge later.
            const __m128d length = _mm_sqrt_pd(Dot2(a, a));
            for (int k = 0; k < 3; ++k) {
                a[k] = _mm_mul_pd(a[k], u);
                b[k] = _mm_mul_pd(b[k], u);
            }
            const __m128d aa = Dot2(a, a), bb = Dot2(b, b);
            __m128d c = _mm_div_pd(Dot2(a, b), _mm_sqrt_pd(_mm_mul_pd(aa, bb)));
            const __m128d minusOne = _mm_set1_pd(-1.0), one = _mm_set1_pd(1.0);
            // The order matters: the first choice sends a value that is not a number to -1, as
            // AngleOf does, and the second cuts off what rounding pushed above 1.
            c = Select(_mm_cmpge_pd(c, minusOne), c, minusOne);
            c = Select(_mm_cmpgt_pd(c, one), one, c);
            // A side shorter than 1e-5 of the longest edge has no usable direction and counts as
            // not turning.
            const __m128d shortSide = _mm_or_pd(_mm_cmplt_pd(aa, small), _mm_cmplt_pd(bb, small));
            const __m128d angle = Select(shortSide, _mm_setzero_pd(), FastAcos2(c));
            _mm_store_pd(&turns[i], _mm_mul_pd(angle, length));
        }
        for (int i = 0; i < Count; ++i) {
            m += Change[i] * turns[i];
            // Squaring the sharpness makes a sharp crease count far more than a gentle one: 1.5
            // against 0.3 radians weighs 25 times as much for the same swing.
            s += Sharpness[i] * Sharpness[i] * turns[i];
        }
        Count = 0;
    }
};
// The same four at a time where the processor can.
#define PR_AVX2 __attribute__((target("avx2"), always_inline)) inline

PR_AVX2 __m256d Select4(__m256d mask, __m256d yes, __m256d no)
{
    // The instruction takes its second operand where the mask is set, so the arguments stand in
    // the opposite order to Select.
    return _mm256_blendv_pd(no, yes, mask);
}

PR_AVX2 __m256d Dot4(const __m256d a[3], const __m256d b[3])
{
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a[0], b[0]), _mm256_mul_pd(a[1], b[1])),
                         _mm256_mul_pd(a[2], b[2]));
}

PR_AVX2 __m256d Load4(const float *f)
{
    return _mm256_cvtps_pd(_mm_loadu_ps(f));
}

// c[i] + c[i + 1] t
PR_AVX2 __m256d Pair4(__m256d t, int i)
{
    return _mm256_add_pd(_mm256_set1_pd(GAsinCoefficients[i]),
                         _mm256_mul_pd(_mm256_set1_pd(GAsinCoefficients[i + 1]), t));
}

// FastAcos2 with four lanes, operation for operation. A change to one without the other would make
// costs differ between processors.
PR_AVX2 __m256d FastAcos4(__m256d c)
{
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d x = _mm256_andnot_pd(_mm256_set1_pd(-0.0), c);
    const __m256d big = _mm256_cmp_pd(x, half, _CMP_GT_OQ);
    const __m256d negative = _mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m256d t = Select4(big, _mm256_mul_pd(_mm256_sub_pd(one, x), half), _mm256_mul_pd(x, x));
    const __m256d y = Select4(big, _mm256_sqrt_pd(t), x);
    const __m256d t2 = _mm256_mul_pd(t, t), t4 = _mm256_mul_pd(t2, t2), t8 = _mm256_mul_pd(t4, t4);
    const __m256d q0 = _mm256_add_pd(Pair4(t, 0), _mm256_mul_pd(Pair4(t, 2), t2));
    const __m256d q1 = _mm256_add_pd(Pair4(t, 4), _mm256_mul_pd(Pair4(t, 6), t2));
    const __m256d q2 = _mm256_add_pd(Pair4(t, 8), _mm256_mul_pd(Pair4(t, 10), t2));
    const __m256d polynomial = _mm256_add_pd(_mm256_add_pd(q0, _mm256_mul_pd(q1, t4)), _mm256_mul_pd(q2, t8));
    const __m256d a = _mm256_add_pd(y, _mm256_mul_pd(y, _mm256_mul_pd(t, polynomial)));
    const __m256d a2 = _mm256_mul_pd(_mm256_set1_pd(2.0), a);
    const __m256d halfPiHigh = _mm256_set1_pd(1.5707963267948966);
    const __m256d halfPiLow = _mm256_set1_pd(6.123233995736766e-17);
    const __m256d piHigh = _mm256_set1_pd(3.141592653589793), piLow = _mm256_set1_pd(1.2246467991473532e-16);
    const __m256d wide = Select4(negative, _mm256_sub_pd(piHigh, _mm256_sub_pd(a2, piLow)), a2);
    const __m256d narrow = Select4(negative, _mm256_add_pd(halfPiHigh, _mm256_add_pd(a, halfPiLow)),
                                   _mm256_sub_pd(halfPiHigh, _mm256_sub_pd(a, halfPiLow)));
    return Select4(big, wide, narrow);
}

// Compiled for AVX2 whatever the rest of the program is built for, so it may be reached only after
// HasAvx2 said yes; Flush sees to that through GCostLanes.
__attribute__((target("avx2"))) double CTurnBatch::Flush4(const double pd[3], double unit, double sum)
{
    // The aligned store below needs 32 bytes of alignment here, twice what the two-lane form asks
    // for.
    alignas(32) double angles[Size + 4];
    const __m256d u = _mm256_set1_pd(unit), tiny = _mm256_set1_pd(GTinySquare);
    for (int i = 0; i < Count; i += 4) {
        __m256d a[3], b[3], n[3], old[3];
        for (int k = 0; k < 3; ++k) {
            const __m256d point = _mm256_set1_pd(pd[k]);
            a[k] = _mm256_mul_pd(_mm256_sub_pd(Load4(&Q1[k][i]), point), u);
            b[k] = _mm256_mul_pd(_mm256_sub_pd(Load4(&Q2[k][i]), point), u);
            old[k] = Load4(&Old[k][i]);
        }
        n[0] = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
        n[1] = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
        n[2] = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
        const __m256d nn = Dot4(n, n), oo = Dot4(old, old);
        const __m256d cosine = _mm256_div_pd(Dot4(n, old), _mm256_sqrt_pd(_mm256_mul_pd(nn, oo)));
        const __m256d zero = _mm256_setzero_pd(), fourPi = _mm256_set1_pd(PR_FOUR_PI);
        const __m256d positive = _mm256_cmp_pd(cosine, zero, _CMP_GT_OQ);
        __m256d angle = Select4(positive, FastAcos4(cosine), fourPi);
        angle = Select4(_mm256_cmp_pd(cosine, _mm256_set1_pd(1.0), _CMP_GE_OQ), zero, angle);
        const __m256d flat = _mm256_cmp_pd(oo, _mm256_set1_pd(1e-10), _CMP_LT_OQ);
        angle = Select4(flat, zero, angle);
        // Decided last, as in Flush2: a moved triangle without area costs 4 pi whatever the steps
        // before chose.
        const __m256d moved = _mm256_cmp_pd(nn, tiny, _CMP_GT_OQ);
        angle = Select4(moved, angle, fourPi);
        _mm256_store_pd(&angles[i], angle);
        const __m256d nearRight = _mm256_and_pd(_mm256_andnot_pd(_mm256_or_pd(flat, positive), moved),
                                                _mm256_cmp_pd(cosine, _mm256_set1_pd(-1e-7), _CMP_GE_OQ));
        // The mask is nonzero for few batches, so the scalar acos seldom costs anything.
        if (const int lanes = _mm256_movemask_pd(nearRight)) {
            alignas(32) double cosines[4];
            _mm256_store_pd(cosines, cosine);
            for (int lane = 0; lane < 4; ++lane)
                if (lanes & (1 << lane)) {
                    const double right = std::acos(cosines[lane]);
                    angles[i + lane] = right > PR_PI / 2 ? PR_FOUR_PI : right;
                }
        }
    }
    for (int i = 0; i < Count; ++i)
        sum += Area[i] * angles[i];
    Count = 0;
    return sum;
}

// The four-lane twin of Flush2. It reads up to three slots past Count, which Pad has filled with
// copies of the last edge.
__attribute__((target("avx2"))) void CBendBatch::Flush4(const double pd[3], double unit, double &m, double &s)
{
    alignas(32) double turns[Size + 4];
    const __m256d u = _mm256_set1_pd(unit), small = _mm256_set1_pd(1e-10);
    for (int i = 0; i < Count; i += 4) {
        __m256d a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            const __m256d o = Load4(&Far[k][i]);
            a[k] = _mm256_sub_pd(Load4(&Near[k][i]), o);
            b[k] = _mm256_sub_pd(_mm256_set1_pd(pd[k]), o);
        }
        // As in Flush2, measured before the scaling, so it stays in model units.
        const __m256d length = _mm256_sqrt_pd(Dot4(a, a));
        for (int k = 0; k < 3; ++k) {
            a[k] = _mm256_mul_pd(a[k], u);
            b[k] = _mm256_mul_pd(b[k], u);
        }
        const __m256d aa = Dot4(a, a), bb = Dot4(b, b);
        __m256d c = _mm256_div_pd(Dot4(a, b), _mm256_sqrt_pd(_mm256_mul_pd(aa, bb)));
        const __m256d minusOne = _mm256_set1_pd(-1.0), one = _mm256_set1_pd(1.0);
        c = Select4(_mm256_cmp_pd(c, minusOne, _CMP_GE_OQ), c, minusOne);
        c = Select4(_mm256_cmp_pd(c, one, _CMP_GT_OQ), one, c);
        const __m256d shortSide =
            _mm256_or_pd(_mm256_cmp_pd(aa, small, _CMP_LT_OQ), _mm256_cmp_pd(bb, small, _CMP_LT_OQ));
        const __m256d angle = Select4(shortSide, _mm256_setzero_pd(), FastAcos4(c));
        _mm256_store_pd(&turns[i], _mm256_mul_pd(angle, length));
    }
    for (int i = 0; i < Count; ++i) {
        m += Change[i] * turns[i];
        s += Sharpness[i] * Sharpness[i] * turns[i];
    }
    Count = 0;
}
#undef PR_AVX2

bool HasAvx2()
{
    // This may run before the run-time library has looked at the processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
const bool GHasAvx2 = HasAvx2();
// Stands after GHasAvx2 because initialisers in one source file run in order. 4 and 2 name the
// lanes of the fast costs, 0 asks for libm's acos throughout.
std::atomic<int> GCostLanes{GHasAvx2 ? 4 : 2};

// Relaxed order is enough: the value picks between two forms that give equal results, and no other
// data depend on when a change is seen.
double CTurnBatch::Flush(const double pd[3], double unit, double sum)
{
    Pad();
    return GCostLanes.load(std::memory_order_relaxed) == 4 ? Flush4(pd, unit, sum) : Flush2(pd, unit, sum);
}

void CBendBatch::Flush(const double pd[3], double unit, double &m, double &s)
{
    Pad();
    if (GCostLanes.load(std::memory_order_relaxed) == 4)
        Flush4(pd, unit, m, s);
    else
        Flush2(pd, unit, m, s);
}
#endif

double Distance2(const float *a, const float *b)
{
    double d[3];
    Sub(a, b, d);
    return Dot(d, d);
}

void Midpoint(const float *a, const float *b, float out[3])
{
    // Halves first so that huge coordinates do not overflow.
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(0.5 * a[k] + 0.5 * b[k]);
}

// One infinite or undefined coordinate is enough to refuse a point. AddVertex uses this on input,
// and Collapse on the outcome of OptimalPosition.
bool Finite3(const float *p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Guards both the handler and the text buffer that Send shares among threads.
std::mutex GMessengerMutex;
PrMessenger::Handler GHandler = &PrMessenger::DefaultHandler;

} // namespace

#if !defined(__SSE2__)
namespace {
// Without SSE2 there are no batches; any value but 0 then simply means the fast scalar angles.
std::atomic<int> GCostLanes{2};
}
#endif

void PrSetCostLanes(PrCostLanes lanes)
{
#if defined(__SSE2__)
    // Asking for four lanes on a processor without AVX2 quietly gives two, so the wide code is not
    // entered there.
    const bool four = lanes == PrCostLanes::Four && GHasAvx2;
#else
    const bool four = false;
#endif
    GCostLanes.store(lanes == PrCostLanes::Libm ? 0 : four ? 4 : 2, std::memory_order_relaxed);
}

// Gives callers outside this file the scalar fast form. The argument must already lie in [-1, 1],
// since it is not clamped here.
double PrFastAcos(double c)
{
    return FastAcos(c);
}

// One flag for the whole process, not one per reducer: Run takes it and gives it back at its end.
std::atomic<bool> PrReducer::FBusy{false};

// ---------------------------------------------------------------- storage

void *PrBlockKeep::Take(size_t n, size_t &size)
{
    // The blocks are kept sorted by size, so this finds the smallest one that is large enough.
    // Give has to insert in order for it to work.
    const auto fit =
        std::lower_bound(FBlocks.begin(), FBlocks.end(), n,
                         [](const std::pair<size_t, void *> &b, size_t s) { return b.first < s; });
    // A much larger block would leave its room unused while a later, larger
    // request found nothing.
    if (fit != FBlocks.end() && fit->first / 2 <= n) {
        void *block = fit->second;
        // The caller learns the true size, which may exceed n. It must give the block back with
        // that size, or the block would be filed as smaller than it is.
        size = fit->first;
        FBlocks.erase(fit);
        return block;
    }
    size = n;
    void *block = ::operator new(n);
    ++FMade;
    return block;
}

void PrBlockKeep::Give(void *block, size_t size) noexcept
{
    if (!block)
        return;
    // Arrays give their blocks back from destructors: nothing may escape.
    try {
        // Placed behind blocks of equal size, which keeps the order Take searches by. If the list
        // cannot grow, the block is freed instead of kept.
        const auto at =
            std::upper_bound(FBlocks.begin(), FBlocks.end(), size,
                             [](size_t s, const std::pair<size_t, void *> &b) { return s < b.first; });
        FBlocks.insert(at, std::make_pair(size, block));
    } catch (...) {
        ::operator delete(block);
    }
}

void PrBlockKeep::FreeAll()
{
    for (const auto &[size, block] : FBlocks)
        ::operator delete(block);
    FBlocks.clear();
}

// Drops everything handed out before, so no pointer from an earlier run may be used after it. A
// block size of 0 means 100000 bytes.
void PrScratch::Begin(size_t blockSize)
{
    FreeAll();
    FBlockSize = blockSize > 0 ? blockSize : 100000;
}

void *PrScratch::Allocate(size_t n)
{
    // At least one byte, rounded up, so that each piece begins aligned and no two pieces share an
    // address.
    n = AlignUp(std::max<size_t>(n, 1), PR_ALIGN);
    if (FHead) {
        char *at = FHead->Current;
        // The common case moves a pointer within the newest block; single pieces are not given
        // back, only whole blocks in FreeAll.
        if (static_cast<size_t>(FHead->End - at) >= n) {
            FHead->Current = at + n;
            return at;
        }
    }
    // A request larger than the usual block gets a block of exactly its size, so that block would
    // have no room left for later requests.
    const bool own = n > FBlockSize;
    const size_t header = AlignUp(sizeof(Block), PR_ALIGN);
    const size_t wanted = (own ? n : FBlockSize) + header;
    size_t whole = wanted;
    auto *memory = static_cast<char *>(FKeep ? FKeep->Take(wanted, whole) : ::operator new(wanted));
    auto *block = reinterpret_cast<Block *>(memory);
    block->Start = memory + header;
    // A block from the keep may be larger than asked for. Its end follows the true size, so the
    // surplus serves later requests and FreeAll can report the right size.
    block->End = memory + whole;
    block->Current = block->Start + n;
    if (own && FHead) {
        // A block of its own goes behind the newest block, whose room stays
        // in use.
        block->Next = FHead->Next;
        FHead->Next = block;
    } else {
        block->Next = FHead;
        FHead = block;
    }
    return block->Start;
}

void PrScratch::FreeAll()
{
    while (FHead) {
        // Read before the block goes, as the link lives inside the block itself.
        Block *next = FHead->Next;
        if (FKeep)
            FKeep->Give(FHead, static_cast<size_t>(FHead->End - reinterpret_cast<char *>(FHead)));
        else
            ::operator delete(static_cast<void *>(FHead));
        FHead = next;
    }
}

size_t PrScratch::GetBlockCount() const
{
    size_t n = 0;
    for (Block *b = FHead; b; b = b->Next)
        ++n;
    return n;
}

// A slot is a link for the free list followed by the record, both rounded up. With 8-byte pointers
// and 16-byte alignment a 40-byte record takes 16 + 48 = 64 bytes.
PrRecordPool::PrRecordPool(size_t recordSize)
    : FRecordSize(recordSize),
      FSlotSize(AlignUp(sizeof(void *), PR_ALIGN) + AlignUp(std::max<size_t>(recordSize, 4), PR_ALIGN))
{
}

void *PrRecordPool::Allocate()
{
    // Blocks start small and double, so a small mesh does not pay for
    // (and fault in) room for a thousand records of each kind.
    constexpr size_t firstBlock = 32, largestBlock = 1024;
    const size_t header = AlignUp(sizeof(void *), PR_ALIGN);
    char *slot;
    // Freed slots are used again first, last freed first. What comes back is raw memory: the
    // caller constructs the record in it, and destroys it before Free.
    if (FFree) {
        slot = static_cast<char *>(FFree);
        FFree = *reinterpret_cast<void **>(slot);
    } else {
        // Blocks hold 32, 64, 128 and so on up to 1024 records. The whole of a block is used
        // before the next one is taken, so one counter for the last block is enough.
        if (FBlocks.empty() || FUsedInLast == FLastBlockRecords) {
            FLastBlockRecords = FBlocks.empty() ? firstBlock : std::min(2 * FLastBlockRecords, largestBlock);
            const size_t wanted = FSlotSize * FLastBlockRecords;
            size_t size = wanted;
            void *block = FKeep ? FKeep->Take(wanted, size) : ::operator new(wanted);
            FBlocks.emplace_back(static_cast<char *>(block), size);
            FUsedInLast = 0;
        }
        slot = FBlocks.back().first + FSlotSize * FUsedInLast++;
    }
    return slot + header;
}

void PrRecordPool::Free(void *record)
{
    if (!record)
        return;
    // The link sits in front of the record, so it is found by stepping back over the same header
    // that Allocate stepped over. A pointer that did not come from Allocate would corrupt the
    // list.
    char *slot = static_cast<char *>(record) - AlignUp(sizeof(void *), PR_ALIGN);
    *reinterpret_cast<void **>(slot) = FFree;
    FFree = slot;
}

// Releases the memory without running destructors, which Clear has done by then. The doubling
// starts again at 32 because Allocate goes by the empty block list.
void PrRecordPool::FreeAll()
{
    for (const auto &[block, size] : FBlocks)
        if (FKeep)
            FKeep->Give(block, size);
        else
            ::operator delete(static_cast<void *>(block));
    FBlocks.clear();
    FFree = nullptr;
    FUsedInLast = 0;
}

// ---------------------------------------------------------------- records

float PrVertex::MaterialSpread() const
{
    if (Triangles.Count < 2)
        return 0.0f;
    // The start values are the ends of the range 0 to 1, so the first difference within it sets
    // both. Each triangle is compared with the first one only; differences of 0 and 0.5 give a
    // spread of 0.5, and a single difference gives 0.
    float lo = 1.0f, hi = 0.0f;
    for (int32_t i = 1; i < Triangles.Count; ++i) {
        const float d = Triangles[0]->GetMaterialDifference(*Triangles[i]);
        if (d < lo)
            lo = d;
        if (d > hi)
            hi = d;
    }
    return hi - lo;
}

double PrEdge::GetLength() const
{
    return std::sqrt(Distance2(A->Pos, B->Pos));
}

// An edge with other than two triangles, such as an open border, gets pi, the largest angle there
// is. That makes swinging it expensive, so outlines tend to hold.
void PrEdge::ComputeSharpness()
{
    if (Triangles.Count != 2) {
        Sharpness = static_cast<float>(PR_PI);
        return;
    }
    const float *n0 = Triangles[0]->GetNormal();
    const float *n1 = Triangles[1]->GetNormal();
    const double a[3] = {n0[0], n0[1], n0[2]}, b[3] = {n1[0], n1[1], n1[2]};
    Sharpness = static_cast<float>(Angle(a, b));
}

void PrEdge::ComputeMaterialChange()
{
    // The largest change against the first triangle counts. An edge with one triangle has nothing
    // to compare and gets 0.
    int32_t best = 0;
    for (int32_t k = 1; k < Triangles.Count; ++k) {
        const float change = Triangles[k]->GetMaterialChange(*Triangles[0]) * 255.0f;
        // Clamped so that odd material values cannot overflow the byte.
        const int32_t value = change >= 255.0f ? 255 : change > 0.0f ? static_cast<int32_t>(change) : 0;
        best = std::max(best, value);
    }
    MaterialChange = static_cast<uint8_t>(best);
}

void PrTriangle::ComputeNormal()
{
    double ab[3], ac[3], n[3];
    Sub(V[1]->Pos, V[0]->Pos, ab);
    Sub(V[2]->Pos, V[0]->Pos, ac);
    Cross(ab, ac, n);
    const double length = std::sqrt(Dot(n, n));
    // The length of the cross product is twice the triangle's area. An infinite or undefined one
    // is stored as 0 so that it cannot spoil the sums built on it.
    Area2 = std::isfinite(length) ? length : 0.0;
    for (int k = 0; k < 3; ++k)
        Normal[k] = length > 0 && std::isfinite(length) ? static_cast<float>(n[k] / length) : 0.0f;
    // Set for a degenerate triangle as well: its zero normal is the answer, which the turn costs
    // recognise and charge nothing for. Code that moves a corner must clear the flag.
    Flags |= PR_TRIANGLE_NORMAL_VALID;
}

int32_t PrParameters::GetTargetCount(int32_t count)
{
    switch (TargetMode) {
    case PR_TARGET_NONE:
        return count;
    case PR_TARGET_PERCENT:
        // The value is the share to take away: 30 percent of 250 is 75, which leaves 175. The
        // product is formed in 64 bits, as a large count times 100 would overflow 32.
        return count - static_cast<int32_t>(static_cast<int64_t>(TargetValue) * count / 100);
    case PR_TARGET_REMOVE:
        // The request becomes an absolute target the first time it is asked for. Run and
        // CollapseLoop both call this, and the second call must not subtract again: 200 off 1000
        // gives 800, and stays 800.
        TargetMode = PR_TARGET_ABSOLUTE;
        TargetValue = count - TargetValue;
        return TargetValue;
    default:
        return TargetValue;
    }
}

std::unique_ptr<PrParameters> PrParameters::Copy() const
{
    auto copy = std::make_unique<PrParameters>(*this);
    // The copy keeps the settings but not the goal, so it reduces nothing until a target is set.
    copy->TargetMode = PR_TARGET_NONE;
    return copy;
}

// ---------------------------------------------------------------- heap

PrEdgeHeap::PrEdgeHeap(int32_t capacity, PrBlockKeep *keep) : FEntries(PrKeepAllocator<Entry>(keep))
{
    FEntries.reserve(static_cast<size_t>(std::max(capacity, 2)));
    // Slot 0 holds a dummy, so that the first edge has slot 1, the parent of a slot is slot / 2
    // and its children are 2 * slot and the one after.
    FEntries.push_back(Entry{0.0f, nullptr});
}

// The entry is held aside while dearer parents move down, and is written once at the end. Parents
// of equal cost stay, so ties cause no movement.
void PrEdgeHeap::SiftUp(int32_t slot)
{
    const Entry moving = FEntries[static_cast<size_t>(slot)];
    while (slot > 1 && FEntries[static_cast<size_t>(slot / 2)].Cost > moving.Cost) {
        Place(slot, FEntries[static_cast<size_t>(slot / 2)]);
        slot /= 2;
    }
    Place(slot, moving);
}

void PrEdgeHeap::SiftDown(int32_t slot)
{
    // The moving entry stays out of the array until its slot is found.
    const Entry moving = FEntries[static_cast<size_t>(slot)];
    for (;;) {
        const int32_t l = 2 * slot, r = l + 1;
        // Takes the cheaper of the two children, and the left one on a tie. A child is moved up
        // only if it is strictly cheaper than the entry on its way down.
        int32_t best = slot;
        float bestCost = moving.Cost;
        if (l <= FCount && FEntries[static_cast<size_t>(l)].Cost < bestCost) {
            best = l;
            bestCost = FEntries[static_cast<size_t>(l)].Cost;
        }
        if (r <= FCount && FEntries[static_cast<size_t>(r)].Cost < bestCost)
            best = r;
        if (best == slot)
            break;
        Place(slot, FEntries[static_cast<size_t>(best)]);
        slot = best;
    }
    Place(slot, moving);
}

int32_t PrEdgeHeap::Insert(PrEdge *edge)
{
    ++FCount;
    // The entry carries its own copy of the cost, so comparing does not touch the edges. Whoever
    // changes an edge's cost has to call Update, or the heap goes on sorting by the old one.
    FEntries.push_back(Entry{edge->Cost, edge});
    edge->HeapSlot = FCount;
    SiftUp(FCount);
    return edge->HeapSlot;
}

void PrEdgeHeap::Remove(PrEdge *edge)
{
    const int32_t slot = edge->HeapSlot;
    // An edge that is not in the heap is passed over, so removing twice does no harm. Collapse
    // relies on it: it takes edges out early, and FreeEdge asks again.
    if (slot < 1 || slot > FCount || FEntries[static_cast<size_t>(slot)].Edge != edge)
        return;
    const Entry last = FEntries[static_cast<size_t>(FCount)];
    FEntries.pop_back();
    --FCount;
    edge->HeapSlot = 0;
    // The last entry fills the gap. It may come from another branch and be cheaper than its new
    // parent or dearer than its new children, so Update tries both ways.
    if (last.Edge != edge) {
        Place(slot, last);
        Update(last.Edge);
    }
}

void PrEdgeHeap::Update(PrEdge *edge)
{
    int32_t slot = edge->HeapSlot;
    if (slot < 1 || slot > FCount)
        return;
    const float cost = edge->Cost;
    FEntries[static_cast<size_t>(slot)].Cost = cost;
    if (slot > 1 && cost < FEntries[static_cast<size_t>(slot / 2)].Cost) {
        SiftUp(slot);
        // After a climb the edge has a new slot, and the checks below must start from there.
        slot = edge->HeapSlot;
    }
    const int32_t l = 2 * slot, r = l + 1;
    if (l > FCount)
        return;
    // Most refreshed costs change little, so the usual case ends here without moving an entry.
    if (cost <= FEntries[static_cast<size_t>(l)].Cost &&
        (r > FCount || cost <= FEntries[static_cast<size_t>(r)].Cost))
        return;
    SiftDown(slot);
}

bool PrEdgeHeap::Heapify(const std::function<bool(float)> &callback)
{
    bool result = true;
    // Costs were set without the heap knowing.
    for (int32_t slot = 1; slot <= FCount; ++slot)
        FEntries[static_cast<size_t>(slot)].Cost = FEntries[static_cast<size_t>(slot)].Edge->Cost;
    // Slots past the middle have no children and are heaps already. Going from the middle to the
    // front, each slot finds both its subtrees in order.
    const int32_t half = FCount / 2;
    int32_t done = 0;
    for (int32_t slot = half; slot >= 1; --slot) {
        SiftDown(slot);
        // The answer false leaves the heap partly ordered, so the caller has to give up the run.
        // With fewer than two edges the loop is not entered, and the division by half cannot meet
        // a zero.
        if (callback && slot % 20 == 0) {
            result = callback(static_cast<float>(done) / static_cast<float>(half));
            if (!result)
                return false;
        }
        ++done;
    }
    return result;
}

void PrEdgeHeap::Clear()
{
    // The dummy in slot 0 is put back, as the slot arithmetic needs it. The edges themselves are
    // not freed here, so their owner has to do that first.
    FEntries.assign(1, Entry{0.0f, nullptr});
    FEntries.shrink_to_fit();
    FCount = 0;
}

// ---------------------------------------------------------------- messenger

void PrMessenger::SetHandler(Handler handler)
{
    // A null handler is allowed and silences Send.
    std::lock_guard<std::mutex> lock(GMessengerMutex);
    GHandler = handler;
}

PrMessenger::Handler PrMessenger::GetHandler()
{
    std::lock_guard<std::mutex> lock(GMessengerMutex);
    return GHandler;
}

// Levels up to 2 go to standard output as they are, 3 is marked as a warning, and higher ones as
// errors on standard error. Flushing at once keeps the text visible if the program ends abruptly.
void PrMessenger::DefaultHandler(int32_t level, const char *text)
{
    if (level <= 2) {
        std::fprintf(stdout, "%s", text);
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "%s%s", level == 3 ? "Warning: " : "Error: ", text);
        std::fflush(stderr);
    }
}

void PrMessenger::Send(int32_t level, const char *format, ...)
{
    std::lock_guard<std::mutex> lock(GMessengerMutex);
    if (!GHandler)
        return;
    // One buffer for all callers, so the lock is held until the handler returns. A handler must
    // therefore not call the messenger itself, and must copy the text to keep it. Longer texts are
    // cut to the buffer's size.
    static char buffer[BufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    GHandler(level, buffer);
}

// ---------------------------------------------------------------- engine

PrReducer::PrReducer(PrParameters *parameters, int32_t triangleSize, int32_t vertexSize, int32_t edgeSize)
    : FParameters(parameters ? parameters : new PrParameters),
      FVertexPool(vertexSize > 0 ? static_cast<size_t>(vertexSize) : sizeof(PrVertex)),
      FTrianglePool(static_cast<size_t>(std::max(triangleSize, 1))),
      FEdgePool(edgeSize > 0 ? static_cast<size_t>(edgeSize) : sizeof(PrEdge)), FPointIndex(64, 4)
{
    FTriangles.reserve(4);
    FVertices.reserve(4);
}

PrReducer::~PrReducer()
{
    // The lists inside vertices and edges draw on the scratch memory, so the records must be
    // destroyed before that memory goes.
    Clear();
    FScratch.FreeAll();
}

// Expected parts of the running time for preparing, reducing and writing back, in that order;
// ComputeShares adapts them to the actual target. With weights the collapses dominate, since each
// one prices many edges.
const float *PrReducer::GetPhaseShares(bool weighted) const
{
    static const float weightedShares[3] = {0.1f, 0.88f, 0.02f};
    static const float plainShares[3] = {0.5f, 0.4f, 0.1f};
    return weighted ? weightedShares : plainShares;
}

const float *PrReducer::GetStepShares(bool weighted) const
{
    static const float weightedShares[4] = {0.08f, 0.3f, 0.6f, 0.01f};
    static const float plainShares[4] = {0.19f, 0.4f, 0.4f, 0.01f};
    return weighted ? weightedShares : plainShares;
}

PrEdge *PrReducer::CreateEdge()
{
    auto *edge = new (FEdgePool.Allocate()) PrEdge;
    // The list takes its memory from the scratch store, not from the pool, so an edge must not
    // outlive FScratch.FreeAll.
    edge->Triangles.Init(&FScratch, 2);
    return edge;
}

// Makes the record alone. Entering it in the point index and in FVertices is left to AddVertex.
PrVertex *PrReducer::CreateVertex(const float position[3])
{
    auto *vertex = new (FVertexPool.Allocate()) PrVertex;
    for (int k = 0; k < 3; ++k)
        vertex->Pos[k] = position[k];
    vertex->Triangles.Init(&FScratch, 6);
    vertex->Edges.Init(&FScratch, 6);
    vertex->Neighbours.Init(&FScratch, 6);
    return vertex;
}

void PrReducer::SetCallbacks(PrProgressFunction progress, PrCheckFunction check, PrDoneFunction done,
                             uintptr_t user)
{
    FProgress = progress;
    FCheck = check;
    FDone = done;
    FUser = user;
}

PrVertex *PrReducer::FindVertex(const float position[3], float tolerance)
{
    const PrPoint point{position[0], position[1], position[2]};
    int32_t found;
    // A negative tolerance asks for an equal point, any other for the nearest one strictly inside
    // the radius.
    if (tolerance >= 0)
        found = FPointIndex.NearestWithin(PrPointQuery(point, tolerance), FQueryResult);
    else
        found = FPointIndex.FindExact(point);
    return found < 0 ? nullptr : reinterpret_cast<PrVertex *>(FPointIndex.GetPayload(found));
}

PrVertex *PrReducer::AddVertex(float x, float y, float z)
{
    const float position[3] = {x, y, z};
    // Refused with a null result, which AddPolygon recognises in its vertex map and answers by
    // discarding the polygon.
    if (!Finite3(position))
        return nullptr;
    // Points closer than the float rounding step at 1 are welded into one vertex, so polygons that
    // repeat a position share it and their edges can meet.
    if (PrVertex *vertex = FindVertex(position, 1.1920929e-7f))
        return vertex;
    PrVertex *vertex = CreateVertex(position);
    FPointIndex.InsertOrFind(PrPoint{x, y, z}, reinterpret_cast<uintptr_t>(vertex));
    // The index is the vertex's place in FVertices, which lets RemoveVertex find it without a
    // search.
    vertex->Index = static_cast<int32_t>(FVertices.size());
    FVertices.push_back(vertex);
    return vertex;
}

void PrReducer::AddPolygon(int32_t n, const uint32_t *cornerIndices, PrVertex *const *vertexMap,
                           uintptr_t userData, bool reducible)
{
    if (n < 3 || !cornerIndices || !vertexMap) {
        PrMessenger::Send(3, "Encountered a polygon with < 3 edges. Discarding.\n");
        return;
    }
    // The corners are collected and checked before a single triangle is made, so a bad polygon
    // leaves nothing behind.
    FCorners.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        PrVertex *v = vertexMap[cornerIndices[k]];
        if (!v) {
            PrMessenger::Send(3, "Encountered a polygon with an invalid vertex. Discarding.\n");
            return;
        }
        FCorners[static_cast<size_t>(k)] = Corner{v, {v->Pos[0], v->Pos[1], v->Pos[2]}, k};
    }
    if (n == 3) {
        AddTriangle(0, 1, 2, userData, reducible);
        return;
    }
    // The triangulator answers with corner numbers alone; what belongs to the whole polygon waits
    // in members for its callback.
    FPolygonUser = userData;
    FPolygonReducible = reducible;
    FTriangulator.SetOutput([this](uintptr_t a, uintptr_t b, uintptr_t c) {
        AddTriangle(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c), FPolygonUser,
                    FPolygonReducible);
    });
    FTriangulator.Begin(nullptr, true);
    for (int32_t k = 0; k < n; ++k)
        FTriangulator.AddVertex(FCorners[static_cast<size_t>(k)].Pos, static_cast<uintptr_t>(k));
    FTriangulator.Triangulate();
}

void PrReducer::AddTriangle(int32_t c0, int32_t c1, int32_t c2, uintptr_t userData, bool reducible)
{
    const Corner &k0 = FCorners[static_cast<size_t>(c0)];
    const Corner &k1 = FCorners[static_cast<size_t>(c1)];
    const Corner &k2 = FCorners[static_cast<size_t>(c2)];
    PrVertex *v[3] = {k0.Vertex, k1.Vertex, k2.Vertex};
    // Welding can bring two corners of a thin triangle together. It then has no area and no proper
    // sides, and is left out before anything counts it.
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
        return;
    if (!FHeap)
        FHeap = std::make_unique<PrEdgeHeap>(1000, FKeepInUse);
    PrTriangle *t = CreateTriangle();
    if (reducible)
        t->Flags |= PR_TRIANGLE_REDUCIBLE;
    else
        ++FFixedTriangles;
    for (int k = 0; k < 3; ++k) {
        t->V[k] = v[k];
        v[k]->Triangles.Append(t);
    }
    // Like a vertex, a triangle knows its place in the list, for removal by swapping.
    t->Index = static_cast<int32_t>(FTriangles.size());
    FTriangles.push_back(t);
    // While the model is built each pair of vertices has one edge, at the
    // same place in the neighbour and edge lists of both: the shorter list
    // finds it (a fan's apex has long ones).
    auto edgeBetween = [](PrVertex *p, PrVertex *q) -> PrEdge * {
        if (q->Neighbours.Count < p->Neighbours.Count)
            std::swap(p, q);
        for (int32_t i = 0; i < p->Neighbours.Count; ++i)
            if (p->Neighbours[i] == q)
                return p->Edges[i];
        return nullptr;
    };
    // All three sides are looked up before one is made. The corners differ, so the sides are three
    // different pairs.
    PrEdge *sides[3] = {edgeBetween(v[0], v[1]), edgeBetween(v[1], v[2]), edgeBetween(v[2], v[0])};
    for (int k = 0; k < 3; ++k) {
        PrEdge *e = sides[k];
        if (!e) {
            e = CreateEdge();
            e->A = v[k];
            e->B = v[(k + 1) % 3];
            // Edge and neighbour are added to both ends in the same step. The look-up above relies
            // on it: the neighbour at place i is reached by the edge at place i.
            e->A->Edges.Append(e);
            e->B->Edges.Append(e);
            e->A->Neighbours.Append(e->B);
            e->B->Neighbours.Append(e->A);
            e->Triangles.Append(t);
            // The heap also serves as the list of all edges while the model is built. Prepare sets
            // the costs afterwards, and Heapify puts the entries in order.
            FHeap->Insert(e);
        } else {
            e->Triangles.Append(t);
        }
        t->E[k] = e;
    }
    t->Init(k0.Number, k1.Number, k2.Number, userData);
}

// The last triangle moves into the gap, which takes constant time but changes the order of the
// list. A triangle that is not at its recorded place is ignored.
void PrReducer::RemoveTriangleAt(PrTriangle *triangle)
{
    const int32_t i = triangle->Index;
    if (i < 0 || i >= static_cast<int32_t>(FTriangles.size()) ||
        FTriangles[static_cast<size_t>(i)] != triangle)
        return;
    FTriangles[static_cast<size_t>(i)] = FTriangles.back();
    FTriangles[static_cast<size_t>(i)]->Index = i;
    FTriangles.pop_back();
}

void PrReducer::RemoveVertex(PrVertex *vertex)
{
    const int32_t i = vertex->Index;
    if (i >= 0 && i < static_cast<int32_t>(FVertices.size()) && FVertices[static_cast<size_t>(i)] == vertex) {
        FVertices[static_cast<size_t>(i)] = FVertices.back();
        // The moved vertex learns its new place before the list shrinks. If the removed vertex was
        // itself the last, this writes its own index once more.
        FVertices[static_cast<size_t>(i)]->Index = i;
        FVertices.pop_back();
    }
    // A negative index marks the record as gone, which is what FindClusters tests for.
    vertex->Index = -1;
    vertex->~PrVertex();
    FVertexPool.Free(vertex);
}

// A vertex that lost its last triangle: no neighbour keeps a link to it.
void PrReducer::DropVertex(PrVertex *v)
{
    // Edges always keep a triangle; a vertex that still has one stays.
    if (v->Edges.Count > 0)
        return;
    // A vertex can be listed several times, once per edge that led to it, so removal repeats until
    // no entry is left.
    for (int32_t i = 0; i < v->Neighbours.Count; ++i)
        while (v->Neighbours[i]->Neighbours.RemoveValue(v)) {
        }
    RemoveVertex(v);
}

void PrReducer::DestroyTriangle(PrTriangle *triangle)
{
    triangle->~PrTriangle();
    FTrianglePool.Free(triangle);
}

void PrReducer::FreeEdge(PrEdge *edge)
{
    // The edge leaves the heap before its memory can be used again, or the heap would hand out a
    // record that now belongs to another edge.
    if (FHeap)
        FHeap->Remove(edge);
    edge->~PrEdge();
    FEdgePool.Free(edge);
}

// Destroys the records first and then drops the pools in one go. It may run on an empty model,
// which matters because Update clears and Run clears once more.
void PrReducer::Clear()
{
    for (PrVertex *v : FVertices) {
        v->Index = -1;
        v->~PrVertex();
        FVertexPool.Free(v);
    }
    for (PrTriangle *t : FTriangles)
        DestroyTriangle(t);
    if (FHeap) {
        // There is no other list of the edges, so they are found through the heap; an edge taken
        // out of it earlier must have been freed by whoever took it.
        for (int32_t slot = 1; slot <= FHeap->GetCount(); ++slot) {
            PrEdge *e = FHeap->At(slot);
            e->~PrEdge();
            FEdgePool.Free(e);
        }
        FHeap->Clear();
    }
    FVertexPool.FreeAll();
    FTrianglePool.FreeAll();
    FEdgePool.FreeAll();
    FTriangles.clear();
    FTriangles.shrink_to_fit();
    FTriangles.reserve(1);
    FVertices.clear();
    FVertices.shrink_to_fit();
    FVertices.reserve(4);
    FPointIndex.Reset(4);
}

int32_t PrReducer::GetTriangleBudget() const
{
    // Before the model is built the list is empty and the announced total is used. Run needs it
    // that early to divide the progress.
    const int32_t count = FTriangles.empty() ? GetTriangleTotal() : static_cast<int32_t>(FTriangles.size());
    return count - FFixedTriangles;
}

// ---------------------------------------------------------------- cost

double PrReducer::GetUnitScale() const
{
    // A model whose edges all have length zero is measured in its own units, which avoids dividing
    // by zero.
    return FLongestEdge > 0 ? 1.0 / FLongestEdge : 1.0;
}

template <bool Fast> double PrReducer::NormalDeviation(PrEdge *edge, const float p[3], int32_t &terms)
{
    // The moved triangle is measured in units of the longest edge, so that
    // what counts as degenerate does not depend on the model's units.
    const double unit = GetUnitScale();
    const double pd[3] = {p[0], p[1], p[2]};
    double sum = 0;
#if defined(__SSE2__)
    if constexpr (Fast) {
        CTurnBatch batch;
        const int32_t own = edge->Triangles.Count;
        // Nearly all edges have one or two triangles, so two pointer comparisons replace a search
        // of the edge's list for each triangle around it.
        PrTriangle *const first = own > 0 ? edge->Triangles[0] : nullptr;
        PrTriangle *const second = own > 1 ? edge->Triangles[1] : nullptr;
        for (PrVertex *v : {edge->A, edge->B}) {
            // Hubs stay put in a collapse, so their triangles, of which there may be thousands,
            // need no visit.
            if (IsHub(v))
                continue;
            PrTriangle *const *triangles = v->Triangles.Data;
            const int32_t count = v->Triangles.Count;
            terms += count;
            for (int32_t i = 0; i < count; ++i) {
                PrTriangle *t = triangles[i];
                if (t == first || t == second || (own > 2 && edge->Triangles.Contains(t)))
                    continue;
                const int32_t c = t->CornerOf(v);
                // The next and the previous corner in the triangle's own order: for c = 2 these
                // are 0 and 1. Swapping them would turn the new normal round and make an unmoved
                // triangle look flipped.
                const float *q1 = t->V[c == 2 ? 0 : c + 1]->Pos, *q2 = t->V[c == 0 ? 2 : c - 1]->Pos;
                const float *tn = t->GetNormal();
                const int j = batch.Count++;
                for (int k = 0; k < 3; ++k) {
                    batch.Q1[k][j] = q1[k];
                    batch.Q2[k][j] = q2[k];
                    batch.Old[k][j] = tn[k];
                }
                batch.Area[j] = t->Area2;
                // A full batch is worked off at once and emptied, so any number of triangles fits
                // in the fixed arrays.
                if (batch.Count == CTurnBatch::Size)
                    sum = batch.Flush(pd, unit, sum);
            }
        }
        // Works off what is left; with nothing left the sum comes back unchanged.
        return batch.Flush(pd, unit, sum);
    }
#endif
    for (PrVertex *v : {edge->A, edge->B}) {
        // A hub does not move: its triangles do not turn.
        if (IsHub(v))
            continue;
        PrTriangle *const *triangles = v->Triangles.Data;
        const int32_t count = v->Triangles.Count;
        terms += count;
        for (int32_t i = 0; i < count; ++i) {
            PrTriangle *t = triangles[i];
            if (edge->Triangles.Contains(t))
                continue;
            const int32_t c = t->CornerOf(v);
            const float *q1 = t->V[c == 2 ? 0 : c + 1]->Pos, *q2 = t->V[c == 0 ? 2 : c - 1]->Pos;
            double a[3], b[3], n[3];
            for (int k = 0; k < 3; ++k) {
                a[k] = (q1[k] - pd[k]) * unit;
                b[k] = (q2[k] - pd[k]) * unit;
            }
            Cross(a, b, n);
            const double nn = Dot(n, n);
            // The starting value is what a triangle pays that loses its area; the tests below
            // lower it where a real angle can be measured.
            double angle = PR_FOUR_PI;
            // |n| > 1e-10
            if (nn > GTinySquare) {
                const float *tn = t->GetNormal();
                const double old[3] = {tn[0], tn[1], tn[2]};
                const double oo = Dot(old, old);
                if (oo < 1e-10) {
                    angle = 0.0;
                } else {
                    // Measured directly: n's length is an area and may be
                    // tiny beside the longest edge, so Angle's cut-off for
                    // short vectors does not apply. acos is skipped where
                    // its result is known: 0 for an unturned triangle, more
                    // than a right angle below -1e-7 (or for not a number),
                    // which keeps 4 pi.
                    const double cosine = Dot(n, old) / std::sqrt(nn * oo);
                    if (cosine >= 1.0) {
                        angle = 0.0;
                    } else if (cosine >= -1e-7) {
                        // The fast form would not decide as libm does right
                        // at the right angle: a positive cosine is clear of it.
                        if (Fast && cosine > 0)
                            angle = FastAcos(cosine);
                        else
                            angle = std::acos(cosine);
                        if (angle > PR_PI / 2)
                            angle = PR_FOUR_PI;
                    }
                }
            }
            sum += t->GetArea2() * angle;
        }
    }
    return sum;
}

template <bool Fast>
void PrReducer::NeighbourhoodTerms(PrEdge *edge, const float p[3], double &m, double &s, int32_t &terms)
{
    const double unit = GetUnitScale();
    const float *w = FParameters->Weights;
    // A weight of zero switches its term off, which lets many edges be passed over below.
    const bool sharpness = w[2] != 0, material = w[3] != 0;
    const double pd[3] = {p[0], p[1], p[2]};
    m = 0;
    s = 0;
#if defined(__SSE2__)
    if constexpr (Fast) {
        CBendBatch batch;
        for (PrVertex *v : {edge->A, edge->B}) {
            if (IsHub(v))
                continue;
            PrEdge *const *edges = v->Edges.Data;
            const int32_t count = v->Edges.Count;
            // Two per edge, since it can add to both sums. Edges passed over are counted as well,
            // which only widens the margin.
            terms += 2 * count;
            for (int32_t i = 0; i < count; ++i) {
                PrEdge *other = edges[i];
                if (other == edge)
                    continue;
                if ((other->Sharpness == 0 || !sharpness) && (other->MaterialChange == 0 || !material))
                    continue;
                const float *o = other->Other(v)->Pos;
                const int j = batch.Count++;
                for (int k = 0; k < 3; ++k) {
                    batch.Near[k][j] = v->Pos[k];
                    batch.Far[k][j] = o[k];
                }
                // A byte and a float, widened here so that the sums run in double as in the scalar
                // loop.
                batch.Change[j] = other->MaterialChange;
                batch.Sharpness[j] = other->Sharpness;
                if (batch.Count == CBendBatch::Size)
                    batch.Flush(pd, unit, m, s);
            }
        }
        batch.Flush(pd, unit, m, s);
        // One 256th brings the byte of MaterialChange back to a value below 1.
        m *= 0.00390625;
        s *= 0.064503066;
        return;
    }
#endif
    for (PrVertex *v : {edge->A, edge->B}) {
        // A hub does not move: its edges do not bend.
        if (IsHub(v))
            continue;
        PrEdge *const *edges = v->Edges.Data;
        const int32_t count = v->Edges.Count;
        terms += 2 * count;
        for (int32_t i = 0; i < count; ++i) {
            PrEdge *other = edges[i];
            if (other == edge)
                continue;
            // An edge that adds nothing to a term in use (a flat edge
            // without a material change) needs no angle.
            if ((other->Sharpness == 0 || !sharpness) && (other->MaterialChange == 0 || !material))
                continue;
            const float *o = other->Other(v)->Pos;
            double a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                a[k] = static_cast<double>(v->Pos[k]) - o[k];
                b[k] = pd[k] - o[k];
            }
            // The edge's length, as GetLength gives it (the sign of the
            // difference does not change its square).
            const double length = std::sqrt(Dot(a, a));
            for (int k = 0; k < 3; ++k) {
                a[k] *= unit;
                b[k] *= unit;
            }
            const double r = AngleOf<Fast>(a, b) * length;
            m += other->MaterialChange * r;
            s += static_cast<double>(other->Sharpness) * other->Sharpness * r;
        }
    }
    m *= 0.00390625;
    s *= 0.064503066;
}

template <bool Fast> double PrReducer::WeightedCost(PrEdge *edge, double &magnitude, int32_t &terms)
{
    // The weights stand for length, turned normals, sharpness and material, in this order. A term
    // with weight zero is not worked out at all.
    const float *w = FParameters->Weights;
    float p[3];
    // An edge at a hub is priced as the collapse onto the hub.
    if (const PrVertex *hub = GetHubEnd(edge))
        std::copy(hub->Pos, hub->Pos + 3, p);
    else
        Midpoint(edge->A->Pos, edge->B->Pos, p);
    terms = 0;
    const double n = w[1] != 0 ? NormalDeviation<Fast>(edge, p, terms) : 0.0;
    double m = 0, s = 0;
    if (w[2] != 0 || w[3] != 0)
        NeighbourhoodTerms<Fast>(edge, p, m, s, terms);
    // An all-degenerate model measures 0: its costs are then absolute.
    const double lmax = FLongestEdge > 0 ? FLongestEdge : 1.0;
    const double amax = FLargestArea > 0 ? FLargestArea : 1.0;
    // Lengths are divided by the longest edge and areas by the largest one, so one set of weights
    // suits models of any size. An edge half as long as the longest adds 0.5 times its weight.
    const double length = edge->GetLength() / lmax * w[0], sharp = s / lmax * w[2];
    const double normal = n * PR_TWO_OVER_PI / amax * w[1], change = m / lmax * w[3] * PR_TWO_OVER_PI;
    // Terms of opposite sign may cancel in the sum but not in their rounding errors, so the margin
    // is built on their absolute values.
    magnitude = std::fabs(length) + std::fabs(sharp) + std::fabs(normal) + std::fabs(change);
    return length + sharp + normal + change;
}

// The cost as an edge stores it.
float PrReducer::StoredCost(const PrEdge *edge, double cost)
{
    // Only reducible edges may be collapsed: a reducible edge never takes
    // the "never" cost, and a value that is not a number sorts last.
    if (std::isnan(cost))
        cost = PR_FLOAT_MAX;
    // CollapseLoop stops at the largest float, so that value is kept for edges that must not go. A
    // reducible edge gets at most the float just below it and still has its turn, at the very end.
    if (edge->Flags & PR_EDGE_REDUCIBLE)
        cost = std::min(cost, static_cast<double>(std::nextafter(PR_FLOAT_MAX, 0.0f)));
    return static_cast<float>(
        std::clamp(cost, -static_cast<double>(PR_FLOAT_MAX), static_cast<double>(PR_FLOAT_MAX)));
}

// Returns whether the stored cost changed, so the caller can leave the heap alone when it did not.
// The cost in the heap's own entry is not touched here.
bool PrReducer::ComputeCost(PrEdge *edge)
{
    const float old = edge->Cost;
    double cost;
    // Between two pinned vertices nothing may move.
    if (edge->A->Flags & edge->B->Flags & PR_VERTEX_PINNED)
        edge->Flags &= static_cast<uint16_t>(~PR_EDGE_REDUCIBLE);
    if (!(edge->Flags & PR_EDGE_REDUCIBLE)) {
        cost = PR_FLOAT_MAX;
    } else if (!FParameters->IsWeightedMode()) {
        cost = edge->GetLength();
    } else if (edge->Lazy < FLazyPeriod) {
        // In lazy mode an edge keeps its old cost for a number of refreshes: with a period of 3
        // the first three calls return here and the fourth prices it anew.
        ++edge->Lazy;
        return false;
    } else if (IsHub(edge->A) && IsHub(edge->B)) {
        // Joining two hubs would move one of them with all its triangles:
        // such an edge goes last.
        edge->Lazy = 0;
        // StoredCost lowers this to just under the largest float, so the edge stays collapsible
        // but sorts behind all normal ones.
        cost = PR_FLOAT_MAX;
    } else {
        edge->Lazy = 0;
        double magnitude;
        int32_t terms;
        if (GCostLanes.load(std::memory_order_relaxed) == 0) {
            cost = WeightedCost<false>(edge, magnitude, terms);
        } else {
            cost = WeightedCost<true>(edge, magnitude, terms);
            // The fast angles lie within a relative 1e-14 of libm's (far
            // less in fact), and both sums round alike to within a few units
            // per term: where no cost in that margin stores differently,
            // libm's angles would store this same cost. Elsewhere (rarely)
            // they are taken.
            const double margin = magnitude * (1e-12 + 1e-15 * terms);
            if (!std::isfinite(cost) || !std::isfinite(margin) ||
                StoredCost(edge, cost - margin) != StoredCost(edge, cost + margin))
                cost = WeightedCost<false>(edge, magnitude, terms);
        }
    }
    edge->Cost = StoredCost(edge, cost);
    return edge->Cost != old;
}

// ---------------------------------------------------------------- collapse

bool PrReducer::CollapseLoop()
{
    const int32_t total = GetTriangleTotal();
    // The target applies to the reducible triangles and the fixed ones are added back: 1000
    // triangles, 100 of them fixed, and 50 percent give 900 - 450 + 100 = 550.
    const int32_t target = FParameters->GetTargetCount(total - FFixedTriangles) + FFixedTriangles;
    if (GetTriangleCount() <= target)
        return true;
    int32_t collapses = 0;
    for (;;) {
        PrEdge *e = FHeap ? FHeap->Top() : nullptr;
        // The heap's top is the cheapest edge, so if it carries the forbidden cost nothing else
        // can be collapsed either. The run then ends as a success above its target.
        if (!e || e->Cost == PR_FLOAT_MAX || e->Triangles.Count == 0)
            return true;
        PrVertex *keep = nullptr;
        PrVertex *const pinned = GetPinnedEnd(e);
        if (pinned && GetHubEnd(e) && GetHubEnd(e) != pinned) {
            // A hub would move onto the pinned end with all its triangles:
            // such an edge is left as it is.
            e->Flags &= static_cast<uint16_t>(~PR_EDGE_REDUCIBLE);
            // Without the reducible flag the cost becomes the largest float. The edge sinks in the
            // heap, and the loop meets another top next time.
            ComputeCost(e);
            FHeap->Update(e);
            continue;
        }
        // At a hub the hub stays anyway; a pinned end stays where it is.
        if (pinned) {
            keep = pinned;
        } else if (!GetHubEnd(e)) {
            // One end lies within a single material and the other has mixed ones: the mixed end
            // keeps its place, so a border between materials is not dragged along.
            const float a = e->A->MaterialSpread(), b = e->B->MaterialSpread();
            if (a == 0 && b > 0.1f)
                keep = e->B;
            else if (b == 0 && a > 0.1f)
                keep = e->A;
        }
        Collapse(e, keep);
        // Collapse leaves the edge record itself alive, because this loop still holds it. From
        // here on it must not be used.
        FreeEdge(e);
        if (++collapses % 20 == 0) {
            const int32_t removed = total - GetTriangleCount();
            const int32_t wanted = total - target;
            // The last collapse may remove more triangles than were still wanted, so the total is
            // raised to what was removed and the fraction does not pass 1.
            ReportProgress(static_cast<float>(removed), static_cast<float>(std::max(wanted, removed)));
            if (FCancel)
                return false;
        }
        if (GetTriangleCount() <= target)
            return true;
    }
}

// Takes the edge's triangles out of the model. In each one the side at the vanishing end is merged
// into the side at the surviving end. The triangles stay in FRemoved and the emptied sides in
// FDeleteEdges, for Collapse to read and free.
void PrReducer::RemoveTriangles(PrEdge *edge, PrVertex *gone)
{
    PrVertex *a = edge->A, *b = edge->B;
    FRemoved.clear();
    FDeleteEdges.clear();
    FOpposite.clear();
    bool droppedSeen = false;
    // All of them are marked before the first one is taken apart, since the merging below must not
    // carry over a triangle that is about to go itself.
    for (int32_t i = 0; i < edge->Triangles.Count; ++i) {
        FRemoved.push_back(edge->Triangles[i]);
        edge->Triangles[i]->Flags |= PR_TRIANGLE_REMOVING;
    }
    while (edge->Triangles.Count > 0) {
        PrTriangle *t = edge->Triangles[0];
        t->Flags |= PR_TRIANGLE_VISITED;
        PrVertex *o = nullptr;
        for (int k = 0; k < 3; ++k) {
            PrVertex *v = t->V[k];
            // The triangle leaves the lists of its three corners at once, so the count at the
            // opposite vertex tells below whether it has any left.
            v->Triangles.RemoveValue(t);
            if (v == a || v == b)
                continue;
            o = v;
            if (t->HasTexCoords()) {
                const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                float du, dv;
                // Stores half the step in texture coordinates from a to b. If u is 0.2 at a and
                // 0.6 at b, du is 0.2: Collapse adds it on one side and subtracts it on the other,
                // and both meet at 0.4.
                if (t->V[k1] == a) {
                    du = (t->GetTexCoord(k2, 0) - t->GetTexCoord(k1, 0)) / 2;
                    dv = (t->GetTexCoord(k2, 1) - t->GetTexCoord(k1, 1)) / 2;
                } else {
                    du = (t->GetTexCoord(k1, 0) - t->GetTexCoord(k2, 0)) / 2;
                    dv = (t->GetTexCoord(k1, 1) - t->GetTexCoord(k2, 1)) / 2;
                }
                // Corner 0 of a triangle that is going away serves as storage, so its real
                // coordinates are lost from here on.
                t->SetTexCoord(0, du, dv);
            }
        }
        PrEdge *s1 = nullptr, *s2 = nullptr;
        for (int k = 0; k < 3; ++k) {
            // This also shortens the edge's own list, which is what brings the surrounding loop to
            // its end.
            t->E[k]->Triangles.RemoveValue(t);
            if (t->E[k] != edge) {
                if (!s1)
                    s1 = t->E[k];
                else
                    s2 = t->E[k];
            }
        }
        // Afterwards s1 is the side at the vanishing end, which is dissolved, and s2 the one that
        // stays.
        if (s1->A != gone && s1->B != gone)
            std::swap(s1, s2);
        // Marks instead of searches: an edge may have thousands of triangles.
        const bool seen = (o->Flags & PR_VERTEX_OPPOSITE) != 0;
        o->Flags |= PR_VERTEX_OPPOSITE;
        // A second triangle with the same opposite vertex leads to a side already dealt with. A
        // null keeps it from being freed twice.
        FDeleteEdges.push_back(seen ? nullptr : s1);
        if (!seen)
            s1->Flags |= PR_EDGE_DOOMED;
        FOpposite.push_back(o);
        if (!seen) {
            o->Neighbours.RemoveValue(gone);
            o->Edges.RemoveValue(s1);
            gone->Neighbours.RemoveValue(o);
            gone->Edges.RemoveValue(s1);
            // The triangles beyond the dissolved side now border on the one that stays, so they
            // change their side slot as well as the list they are in.
            for (int32_t i = 0; i < s1->Triangles.Count; ++i) {
                PrTriangle *u = s1->Triangles[i];
                if (u->Flags & PR_TRIANGLE_REMOVING)
                    continue;
                for (int k = 0; k < 3; ++k)
                    if (u->E[k] == s1)
                        u->E[k] = s2;
                s2->Triangles.Append(u);
            }
        }
        if (s2->Triangles.Count >= 2 && (!FParameters->IsWeightedMode() || (IsHub(s2->A) && IsHub(s2->B)))) {
            // Nothing reads these between two hubs, nor anywhere in the
            // plain mode, and working them out would visit every triangle
            // of the side.
            s2->Flags |= PR_EDGE_STALE;
        } else if (s2->Triangles.Count >= 2) {
            s2->ComputeMaterialChange();
            s2->ComputeSharpness();
            s2->Flags &= static_cast<uint16_t>(~PR_EDGE_STALE);
        } else if (s2->Triangles.Count == 1) {
            // With one triangle left the side has become an open border and gets the sharpness of
            // one, as in ComputeSharpness.
            s2->Sharpness = static_cast<float>(PR_PI);
        } else {
            // No triangle is left on either side: the edge leaves the lists of both ends, because
            // an edge without triangles may not stay in the model.
            s2->A->Edges.RemoveValue(s2);
            s2->B->Edges.RemoveValue(s2);
            s2->A->Neighbours.RemoveValue(s2->B);
            s2->B->Neighbours.RemoveValue(s2->A);
            // A side to delete that is this same edge must not be freed twice.
            if (s2->Flags & PR_EDGE_DOOMED)
                std::replace(FDeleteEdges.begin(), FDeleteEdges.end(), s2, static_cast<PrEdge *>(nullptr));
            FreeEdge(s2);
            if (o->Triangles.Count == 0 && o != a && o != b) {
                // Seen only now, o is the last opposite and nowhere else;
                // seen before, the lists are cleaned once at the end.
                if (seen)
                    droppedSeen = true;
                else
                    FOpposite.back() = nullptr;
                // A short list is searched at once; a long one, as around a
                // fan's hub, once at the end.
                if (seen || FTouched.size() > PR_SHORT_TOUCHED)
                    FDropped.push_back(o);
                else
                    std::replace(FTouched.begin(), FTouched.end(), o, static_cast<PrVertex *>(nullptr));
                DropVertex(o);
            }
        }
        // Taken off the list but not destroyed: Collapse still reads the stored texture steps.
        RemoveTriangleAt(t);
    }
    if (!FDropped.empty())
        ForgetDropped(droppedSeen);
    // The marks are temporary and must be gone before the next collapse, or a vertex would count
    // as seen. Dropped vertices have been replaced by null, as their memory is no longer theirs.
    for (PrVertex *o : FOpposite)
        if (o)
            o->Flags &= ~PR_VERTEX_OPPOSITE;
}

// Searching the lists at each drop would cost the length of the fan per
// dropped vertex. Only addresses are compared: no vertex is made while the
// triangles go, so none can take a dropped one's place.
void PrReducer::ForgetDropped(bool opposites)
{
    // Sorted once so that each list entry costs a binary search instead of a pass over all dropped
    // vertices.
    std::sort(FDropped.begin(), FDropped.end());
    auto forget = [this](std::vector<PrVertex *> &list) {
        for (PrVertex *&v : list)
            if (v && std::binary_search(FDropped.begin(), FDropped.end(), v))
                v = nullptr;
    };
    if (opposites)
        forget(FOpposite);
    forget(FTouched);
    FDropped.clear();
}

// Hands every triangle of from over to onto, side slots included.
void PrReducer::MoveTriangles(PrEdge *from, PrEdge *onto)
{
    for (int32_t n = 0; n < from->Triangles.Count; ++n) {
        PrTriangle *t = from->Triangles[n];
        onto->Triangles.Append(t);
        for (int s = 0; s < 3; ++s)
            if (t->E[s] == from)
                t->E[s] = onto;
    }
    // The emptied list keeps the discarded edge from claiming triangles that now belong to the
    // other one.
    from->Triangles.Clear();
}

// Merged edges leave both end points' lists, the two ends stop being
// neighbours once per merged edge, and the edges go back to the pool.
void PrReducer::ForgetMergedEdges(PrVertex *k, const std::vector<std::pair<PrEdge *, PrVertex *>> &merged)
{
    for (const auto &[e, o] : merged) {
        // One removal per merged edge, not one per vertex: with three parallel edges two are
        // merged away and one neighbour entry remains, matching the one edge that is left.
        o->Edges.RemoveValue(e);
        k->Edges.RemoveValue(e);
        o->Neighbours.RemoveValue(k);
        k->Neighbours.RemoveValue(o);
        FreeEdge(e);
    }
}

// After two vertices became one, both may have had an edge to the same third vertex. This leaves
// one edge per pair and gathers the triangles of all the doubles in it.
void PrReducer::MergeDuplicateEdges(PrVertex *k)
{
    std::vector<std::pair<PrEdge *, PrVertex *>> merged;
    if (k->Edges.Count > 32) {
        // The same merges in the same order as the pairwise search below,
        // found through the other ends: the first edge to each vertex takes
        // in the later ones, first edges in list order, each one's later
        // ones in list order.
        FFirstEdgeTo.clear();
        FDuplicates.clear();
        for (int32_t j = 0; j < k->Edges.Count; ++j) {
            // The first edge to a vertex enters the map. Later ones find it there and are noted as
            // a pair of list positions.
            const auto [at, added] = FFirstEdgeTo.try_emplace(k->Edges[j]->Other(k), j);
            if (!added)
                FDuplicates.emplace_back(at->second, j);
        }
        // If the other ends are X, Y, X, Y, X, the pairs come as (0,2), (1,3), (0,4) and are
        // sorted to (0,2), (0,4), (1,3). A stable sort keeps the later edges in list order.
        std::stable_sort(FDuplicates.begin(), FDuplicates.end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
        for (const auto &[i, j] : FDuplicates) {
            PrEdge *ei = k->Edges[i], *ej = k->Edges[j];
            MoveTriangles(ej, ei);
            if (FHeap)
                FHeap->Remove(ej);
            merged.emplace_back(ej, ei->Other(k));
        }
        // The edges leave the lists only now, because the pairs name positions that a removal
        // would shift.
        ForgetMergedEdges(k, merged);
        return;
    }
    for (int32_t i = 0; i < k->Edges.Count; ++i) {
        PrEdge *ei = k->Edges[i];
        // Merged edges are still in the list until the end, so both loops have to pass over them.
        if (std::any_of(merged.begin(), merged.end(), [ei](const auto &m) { return m.first == ei; }))
            continue;
        PrVertex *o = ei->Other(k);
        for (int32_t j = i + 1; j < k->Edges.Count; ++j) {
            PrEdge *ej = k->Edges[j];
            if (ej->Other(k) != o ||
                std::any_of(merged.begin(), merged.end(), [ej](const auto &m) { return m.first == ej; }))
                continue;
            MoveTriangles(ej, ei);
            if (FHeap)
                FHeap->Remove(ej);
            merged.emplace_back(ej, o);
        }
    }
    ForgetMergedEdges(k, merged);
}

void PrReducer::MergeMovedEdges(PrVertex *k)
{
    // The moved edges lead to distinct vertices, and so did the hub's own:
    // a moved edge can only double the hub's edge to the same vertex, which
    // that vertex's list finds.
    std::vector<std::pair<PrEdge *, PrVertex *>> merged;
    for (PrEdge *ej : FMovedEdges) {
        PrVertex *o = ej->Other(k);
        // The hub holds o once per edge to it: once means no double.
        if (k->Neighbours.CountOf(o) < 2)
            continue;
        // Either end lists the edge looked for, and the shorter list is searched, since a hub's
        // can be very long.
        PrVertex *near = o->Edges.Count <= k->Edges.Count ? o : k;
        PrEdge *ei = nullptr;
        for (int32_t i = 0; i < near->Edges.Count && !ei; ++i) {
            PrEdge *e = near->Edges[i];
            if (e != ej && ((e->A == o && e->B == k) || (e->A == k && e->B == o)))
                ei = e;
        }
        if (!ei)
            continue;
        MoveTriangles(ej, ei);
        FHeap->Remove(ej);
        merged.emplace_back(ej, o);
        // RefreshMovedEdges runs over this list later, and the edge is freed below, so its entry
        // becomes null.
        std::replace(FMovedEdges.begin(), FMovedEdges.end(), ej, static_cast<PrEdge *>(nullptr));
    }
    ForgetMergedEdges(k, merged);
}

// Null means there is no single pinned end: neither is pinned, or both are. ComputeCost takes
// edges between two pinned ends out of the running.
PrVertex *PrReducer::GetPinnedEnd(const PrEdge *edge)
{
    const bool a = (edge->A->Flags & PR_VERTEX_PINNED) != 0, b = (edge->B->Flags & PR_VERTEX_PINNED) != 0;
    return a == b ? nullptr : a ? edge->A : edge->B;
}

PrVertex *PrReducer::GetHubEnd(const PrEdge *edge)
{
    const bool a = IsHub(edge->A), b = IsHub(edge->B);
    // Of two hubs the one with more triangles stays, A on a tie, since each triangle of the other
    // has to be moved over.
    if (a && b)
        return edge->B->Triangles.Count > edge->A->Triangles.Count ? edge->B : edge->A;
    return a ? edge->A : b ? edge->B : nullptr;
}

// The flag holds what the vertex was when last looked at, and IsHub what it is now. Collapses
// change triangle counts, so the two can differ, and then costs worked out under the old state no
// longer hold.
bool PrReducer::TakeHubChange(PrVertex *v)
{
    const bool hub = IsHub(v), was = (v->Flags & PR_VERTEX_HUB) != 0;
    if (hub == was)
        return false;
    if (hub) {
        v->Flags |= PR_VERTEX_HUB;
    } else {
        v->Flags &= ~PR_VERTEX_HUB;
        // Values left unset between two hubs are needed as soon as one of them can move again.
        SettleStaleEdges(v);
    }
    return true;
}

// Makes up for the work RemoveTriangles put off. Clearing the mark keeps an edge from being worked
// out again when its other end changes too.
void PrReducer::SettleStaleEdges(PrVertex *v)
{
    for (int32_t i = 0; i < v->Edges.Count; ++i) {
        PrEdge *e = v->Edges[i];
        if (!(e->Flags & PR_EDGE_STALE))
            continue;
        e->ComputeMaterialChange();
        e->ComputeSharpness();
        e->Flags &= static_cast<uint16_t>(~PR_EDGE_STALE);
    }
}

void PrReducer::RefreshEdges(PrVertex *v)
{
    for (int32_t i = 0; i < v->Edges.Count; ++i) {
        PrEdge *e = v->Edges[i];
        // Edges are reached from both ends, and the stamp lets each be priced once per collapse.
        // Collapse raises the stamp at its end, which makes all edges due again.
        if (e->Stamp == FStamp)
            continue;
        if (ComputeCost(e))
            FHeap->Update(e);
        e->Stamp = FStamp;
    }
}

void PrReducer::RefreshCosts(PrVertex *k)
{
    // In plain mode the cost is the edge's length, which changes only for edges that end at the
    // moved vertex.
    if (!FParameters->IsWeightedMode()) {
        RefreshEdges(k);
        return;
    }
    // Which vertices are hubs now is settled before anything is priced. A
    // hub's other edges are priced by their other ends, which the
    // neighbours' own refreshes reach; a vertex that became or stopped being
    // a hub has all its edges priced anew.
    TakeHubChange(k);
    FChanged.assign(static_cast<size_t>(k->Neighbours.Count), 0);
    for (int32_t i = 0; i < k->Neighbours.Count; ++i)
        FChanged[static_cast<size_t>(i)] = TakeHubChange(k->Neighbours[i]) ? 1 : 0;
    // The costs of the neighbours' edges contain the turns of triangles and edges around the moved
    // vertex, so the refresh reaches one ring further than the change itself.
    RefreshEdges(k);
    for (int32_t i = 0; i < k->Neighbours.Count; ++i) {
        PrVertex *n = k->Neighbours[i];
        if (FChanged[static_cast<size_t>(i)] || !IsHub(n))
            RefreshEdges(n);
    }
}

// The counterpart of RefreshCosts for a hub that took in its neighbour. It covers the vertices
// that surrounded the absorbed one, and not all the hub's neighbours. Null entries are vertices
// that were dropped meanwhile.
void PrReducer::RefreshAroundHub(PrVertex *k)
{
    FChanged.assign(FTouched.size(), 0);
    for (size_t i = 0; i < FTouched.size(); ++i)
        if (FTouched[i] && FTouched[i] != k)
            FChanged[i] = TakeHubChange(FTouched[i]) ? 1 : 0;
    const bool changed = TakeHubChange(k);
    for (size_t i = 0; i < FTouched.size(); ++i) {
        PrVertex *v = FTouched[i];
        if (v && v != k && (FChanged[i] || !IsHub(v)))
            RefreshEdges(v);
    }
    // Changing between hub and ordinary vertex alters how all of its edges are priced, so here the
    // long list has to be gone through.
    if (changed)
        RefreshEdges(k);
    // An edge the hub took over from a hub joins two hubs now.
    RefreshMovedEdges();
}

void PrReducer::RefreshMovedEdges()
{
    for (PrEdge *e : FMovedEdges)
        if (e && e->Stamp != FStamp) {
            // Edges already priced from their other end carry the current stamp and are left out,
            // and so are the nulls that merging put in.
            if (ComputeCost(e))
                FHeap->Update(e);
            e->Stamp = FStamp;
        }
}

// Joins the two ends of the edge into one vertex. The order is fixed by what each step still
// reads: position, removal of the triangles, texture coordinates, handing over of triangles and
// edges, merging of doubles, and new costs last. The edge itself is left for the caller to free.
void PrReducer::Collapse(PrEdge *edge, PrVertex *keep)
{
    PrVertex *a = edge->A, *b = edge->B;
    // A hub stays where it is and takes the other end in: the collapse then
    // touches the other end's neighbourhood only.
    PrVertex *const hub = GetHubEnd(edge);
    float p[3];
    if (hub)
        std::copy(hub->Pos, hub->Pos + 3, p);
    else if (keep)
        std::copy(keep->Pos, keep->Pos + 3, p);
    else
        Midpoint(a->Pos, b->Pos, p);
    // k survives, r is absorbed. s is the sign that turns the stored texture step from a to b into
    // one away from k.
    PrVertex *k = a, *r = b;
    float s = 1.0f;
    FTouched.clear();
    // A pinned end survives where it is, and the other end takes its
    // texture coordinates, as at a hub.
    const bool pinned = !hub && keep && (keep->Flags & PR_VERTEX_PINNED);
    if (pinned) {
        if (keep == b) {
            k = b;
            r = a;
            s = -1.0f;
        }
    } else if (hub) {
        if (hub == b) {
            k = b;
            r = a;
            s = -1.0f;
        }
        // Copied before the triangles go, since r's neighbours are the ones whose costs change,
        // and r will be gone when the costs are refreshed.
        FTouched.assign(r->Neighbours.Data, r->Neighbours.Data + r->Neighbours.Count);
    } else if ((FParameters->Flags & PR_PARAM_AUTO_WEIGHTS) && edge->Triangles.Count <= 2 && !keep) {
        float q[3] = {p[0], p[1], p[2]};
        // If no better place is found q keeps the midpoint, so the result need not be asked about.
        OptimalPosition(edge, p, q);
        // Too far away (a nearly singular system) or not a number: the
        // midpoint stays.
        if (Finite3(q) && !(Distance2(a->Pos, b->Pos) < Distance2(q, p))) {
            std::copy(q, q + 3, p);
            // The end nearer to the new position survives.
            if (Distance2(q, b->Pos) < Distance2(q, a->Pos)) {
                k = b;
                r = a;
                s = -1.0f;
            }
        }
    }
    // Without a hub the sides at B go, as they always did.
    RemoveTriangles(edge, hub || pinned ? r : b);
    // These sides have already left the lists of their ends, so freeing them leaves no link
    // behind.
    for (PrEdge *e : FDeleteEdges)
        if (e)
            FreeEdge(e);
    FHeap->Remove(edge);

    // A triangle takes the texture step of a removed one whose texture it matches. Where none
    // matches, the coordinates stay as they are, so a seam between two textures is not smeared.
    auto findTexture = [this](PrTriangle *t) -> PrTriangle * {
        for (PrTriangle *x : FRemoved)
            if (t->GetTextureDifference(*x) == 0.0f)
                return x;
        return nullptr;
    };
    // Both ends meet at the middle of their texture coordinates; at a hub
    // the other end takes the hub's.
    if (!hub && !pinned)
        for (int32_t i = 0; i < k->Triangles.Count; ++i) {
            PrTriangle *t = k->Triangles[i];
            if (!t->HasTexCoords())
                continue;
            const int32_t c = t->CornerOf(k);
            if (PrTriangle *x = findTexture(t))
                t->AddTexCoord(c, s * x->GetTexCoord(0, 0), s * x->GetTexCoord(0, 1));
        }
    // The absorbed end goes half the way to the middle, or the whole way to a hub or pinned end.
    // With u = 0.2 at a, 0.6 at b and a stored step of 0.2: if a is a hub, s is 1, the shift -2,
    // and 0.6 - 0.4 gives 0.2.
    const float shift = hub || pinned ? -2.0f * s : -s;
    for (int32_t i = 0; i < r->Triangles.Count; ++i) {
        PrTriangle *t = r->Triangles[i];
        const int32_t c = t->CornerOf(r);
        // The corner was looked up before this line and is used again below; once replaced it
        // could not be found by r any more.
        t->V[c] = k;
        k->Triangles.Append(t);
        // At a hub just these triangles change shape. Without one, those of k move too, and all
        // are marked further down.
        if (hub)
            t->Flags &= static_cast<uint16_t>(~PR_TRIANGLE_NORMAL_VALID);
        if (t->HasTexCoords())
            if (PrTriangle *x = findTexture(t))
                t->AddTexCoord(c, shift * x->GetTexCoord(0, 0), shift * x->GetTexCoord(0, 1));
    }
    // Only now, because findTexture read them until the last corner was adjusted.
    for (PrTriangle *t : FRemoved)
        DestroyTriangle(t);
    FRemoved.clear();

    FMovedEdges.clear();
    for (int32_t i = 0; i < r->Edges.Count; ++i) {
        PrEdge *e = r->Edges[i];
        if (e == edge)
            continue;
        // The end that was r becomes k, in the edge and in k's list. Afterwards k may hold two
        // edges to one vertex, which the merging below resolves.
        if (e->A == r)
            e->A = k;
        else
            e->B = k;
        k->Edges.Append(e);
        if (hub)
            FMovedEdges.push_back(e);
    }
    // The link between the two ends goes first, or k would become its own neighbour in the loop
    // below.
    r->Neighbours.RemoveValue(k);
    for (int32_t i = 0; i < r->Neighbours.Count; ++i) {
        PrVertex *n = r->Neighbours[i];
        // Each entry for r becomes one for k, so the number of entries still equals the number of
        // edges. MergeMovedEdges counts on that.
        while (n->Neighbours.RemoveValue(r))
            n->Neighbours.Append(k);
        k->Neighbours.Append(n);
    }
    k->Neighbours.RemoveValue(r);
    // r is destroyed here, so everything taken from it must have been copied or moved before.
    RemoveVertex(r);
    k->Edges.RemoveValue(edge);
    std::copy(p, p + 3, k->Pos);

    if (hub) {
        // The hub's own triangles did not move.
        MergeMovedEdges(k);
        if (FParameters->IsWeightedMode())
            RefreshAroundHub(k);
        else
            RefreshMovedEdges();
    } else {
        MergeDuplicateEdges(k);
        // k moved, so the normals of all its triangles are out of date. They are marked before the
        // costs are refreshed, because the costs read them.
        for (int32_t i = 0; i < k->Triangles.Count; ++i)
            k->Triangles[i]->Flags &= static_cast<uint16_t>(~PR_TRIANGLE_NORMAL_VALID);
        RefreshCosts(k);
    }
    if (k->Triangles.Count == 0)
        DropVertex(k);
    // A new stamp makes every edge count as not yet refreshed for the next collapse.
    ++FStamp;
}

// ---------------------------------------------------------------- position

bool PrReducer::OptimalPosition(PrEdge *edge, const float p[3], float q[3])
{
    // Looks for the place of the merged vertex that keeps the enclosed volume and lies closest to
    // the planes of the old triangles. False means the surroundings are unsuitable and q is
    // untouched: an edge with more than two triangles, too few neighbours, or a ring that is not
    // simple.
    PrVertex *a = edge->A, *b = edge->B;
    if (edge->Triangles.Count > 2)
        return false;
    for (PrVertex *v : {a, b})
        for (int32_t i = 0; i < v->Edges.Count; ++i)
            if (v->Edges[i]->Triangles.Count > 2)
                return false;
    if (a->Neighbours.Count + b->Neighbours.Count < 7)
        return false;
    PrVertex *opposite[2] = {nullptr, nullptr};
    for (int32_t i = 0; i < edge->Triangles.Count; ++i) {
        PrTriangle *t = edge->Triangles[i];
        for (int c = 0; c < 3; ++c)
            if (t->V[c] != a && t->V[c] != b) {
                opposite[i] = t->V[c];
                break;
            }
    }
    // Two triangles with the same third corner lie back to back and enclose no proper ring.
    if (edge->Triangles.Count == 2 && opposite[0] == opposite[1])
        return false;
    // The ring is the neighbours of both ends without the ends. The vertices opposite the edge are
    // neighbours of both, and are taken from a's list alone.
    FRing.clear();
    for (int32_t i = 0; i < a->Neighbours.Count; ++i)
        if (a->Neighbours[i] != b)
            FRing.push_back(a->Neighbours[i]);
    for (int32_t i = 0; i < b->Neighbours.Count; ++i) {
        PrVertex *v = b->Neighbours[i];
        if (v != a && v != opposite[0] && v != opposite[1])
            FRing.push_back(v);
    }
    {
        std::vector<PrVertex *> sorted(FRing);
        std::sort(sorted.begin(), sorted.end());
        // Any other vertex found twice means the surroundings touch themselves, and one fan from a
        // single point could not replace them.
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || FRing.empty())
            return false;
    }
    FFan.clear();
    for (PrVertex *v : {a, b})
        for (int32_t i = 0; i < v->Triangles.Count; ++i) {
            PrTriangle *t = v->Triangles[i];
            if (!edge->Triangles.Contains(t) && std::find(FFan.begin(), FFan.end(), t) == FFan.end())
                FFan.push_back(t);
        }
    // Triangles up to here touch one end and so have one side on the ring; those after it contain
    // the edge and have none.
    const size_t ringTriangles = FFan.size();
    for (int32_t i = 0; i < edge->Triangles.Count; ++i)
        FFan.push_back(edge->Triangles[i]);

    // The ring's centre becomes the origin. That keeps the numbers small, so a model far from the
    // world origin does not lose precision in the products.
    double c[3] = {0, 0, 0};
    for (PrVertex *v : FRing)
        for (int k = 0; k < 3; ++k)
            c[k] += v->Pos[k];
    for (double &x : c)
        x /= static_cast<double>(FRing.size());
    // Work in double on copies: positions of the moved points by vertex.
    auto local = [&](const PrVertex *v, double out[3]) {
        for (int k = 0; k < 3; ++k)
            out[k] = v->Pos[k] - c[k];
    };
    double volume = 0;
    for (PrTriangle *t : FFan) {
        double p0[3], p1[3], p2[3], x[3];
        local(t->V[0], p0);
        local(t->V[1], p1);
        local(t->V[2], p2);
        Cross(p1, p2, x);
        // Adds six times the signed volume between each triangle and the origin. The sum is what
        // the new fan has to reproduce.
        volume += Dot(p0, x);
    }
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < ringTriangles; ++i) {
        PrTriangle *t = FFan[i];
        // Finds the corner that is a or b. The two after it, in the triangle's order, are the side
        // on the ring, so the cross products all have the same orientation.
        int first = 0;
        while (first < 3 && t->V[first] != a && t->V[first] != b)
            ++first;
        double pp[3], qq[3], x[3];
        local(t->V[(first + 1) % 3], pp);
        local(t->V[(first + 2) % 3], qq);
        Cross(pp, qq, x);
        for (int k = 0; k < 3; ++k)
            n[k] += x[k];
    }
    // A ring without a direction gives no height to solve for.
    if (std::fabs(n[0]) < 1e-15 && std::fabs(n[1]) < 1e-15 && std::fabs(n[2]) < 1e-15)
        return false;
    const double l = std::sqrt(Dot(n, n));
    double rm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A ring normal along -z needs no turn: the new point's fan encloses
    // the volume when its height is -volume / |n|.
    double sc = 1.0, m = volume / l;
    if (!(std::fabs(n[0]) < 1e-15 && std::fabs(n[1]) < 1e-15 && std::fabs(l + n[2]) < 1e-15)) {
        // This mirror turns n onto the z axis, and the factor t makes it a rotation that also
        // scales by 1 / sc. In the turned space the volume depends on z alone, leaving x and y
        // free.
        const double h[3] = {n[0], n[1], l + n[2]};
        const double hl = std::sqrt(Dot(h, h));
        const double u[3] = {h[0] / hl, h[1] / hl, h[2] / hl};
        sc = l / hl;
        m = -volume / hl;
        const double t = -1.0 / sc;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rm[i * 3 + j] = t * ((i == j ? 1.0 : 0.0) - 2 * u[i] * u[j]);
    }
    auto rotate = [&](const double in[3], double out[3]) {
        for (int i = 0; i < 3; ++i)
            out[i] = rm[i * 3] * in[0] + rm[i * 3 + 1] * in[1] + rm[i * 3 + 2] * in[2];
    };
    auto rotated = [&](const PrVertex *v, double out[3]) {
        double x[3];
        local(v, x);
        rotate(x, out);
    };
    double pr[3];
    {
        const double pl[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        rotate(pl, pr);
    }
    double saa = 0, sab = 0, sbb = 0, sx = 0, sy = 0;
    const double s2 = sc * sc;
    auto addRow = [&](double ra, double rb, double rc, double rd) {
        // A plane ra x + rb y + rc z + rd = 0 with z fixed at -m / s2 leaves ra x + rb y = rr. The
        // sums collect the least-squares equations for x and y over all planes.
        const double rr = rc * (m / s2) - rd;
        saa += ra * ra;
        sab += ra * rb;
        sbb += rb * rb;
        sx += rr * ra;
        sy += rr * rb;
    };
    for (PrTriangle *t : FFan) {
        double p0[3], p1[3], p2[3], e1[3], e2[3], pn[3];
        rotated(t->V[0], p0);
        rotated(t->V[1], p1);
        rotated(t->V[2], p2);
        for (int k = 0; k < 3; ++k) {
            e1[k] = p1[k] - p0[k];
            e2[k] = p2[k] - p0[k];
        }
        Cross(e1, e2, pn);
        // A triangle without area divides by zero here. The result is then not a number, and
        // Collapse stays with the midpoint.
        const double len = std::sqrt(Dot(pn, pn));
        addRow(pn[0] / len, pn[1] / len, pn[2] / len, -Dot(pn, p0) / len);
    }
    // Two more rows pull x and y towards the midpoint. They add 1 to saa and to sbb, which keeps
    // the determinant d at 1 or more even when all planes are parallel, as on flat ground.
    addRow(-1, 0, 0, pr[0]);
    addRow(0, -1, 0, pr[1]);
    const double d = saa * sbb - sab * sab;
    // The height that gives the new fan the old volume. It is not part of the fit, so the planes
    // cannot trade volume for closeness.
    const double z = -m / s2;
    const double x = (sbb * sx - sab * sy) / d;
    const double y = (saa * sy - sab * sx) / d;
    // Back: the inverse of R is s^2 R^T.
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        const double back = s2 * (rm[i] * v[0] + rm[3 + i] * v[1] + rm[6 + i] * v[2]) + c[i];
        q[i] = static_cast<float>(back);
    }
    // Nothing was moved in place, so every position is as it was.
    return true;
}

// ---------------------------------------------------------------- run

void PrReducer::BeginStep(const char *text, float share)
{
    // -1 means that no run is under way, so the first step of a run resets the cancel mark and the
    // progress.
    if (FStepBase == -1.0f) {
        FCancel = false;
        FStepBase = 0;
        FStepShare = 0;
    }
    // The share of the step just finished is added now, so the base tells where the new one
    // begins.
    FStepBase += FStepShare;
    FStepShare = share;
    FProgressCounter = 0;
    if (FProgress)
        FProgress(FUser, text, share);
}

bool PrReducer::ShouldReport(float fraction, double now)
{
    const double f = fraction;
    // Reports after at least one percent and a tenth of a second, or after half a second in any
    // case. A fraction that falls belongs to a new step, and it, the end of a step and a clock
    // that went backwards are let through at once.
    if ((f - FLastFraction >= 0.01 && now - FLastTime > 0.1) || now - FLastTime > 0.5 || f < FLastFraction ||
        f >= 1.0 || FLastTime > now) {
        FLastFraction = f;
        FLastTime = now;
        return true;
    }
    return false;
}

// A total of 0 counts as complete, which avoids dividing by zero. A refusal only sets FCancel; the
// loops that report have to look at it and stop.
void PrReducer::ReportProgress(float done, float total)
{
    // The caller stops the run by answering false.
    if (FCheck && ShouldReport(total != 0 ? done / total : 1.0f, SMMonotonicSeconds()) &&
        !FCheck(FUser, done, total))
        FCancel = true;
}

// Called whether the run succeeded or not, so the caller hears of the end in both cases. Resetting
// the base lets the next run start afresh.
void PrReducer::Finish()
{
    if (FDone)
        FDone(FUser);
    FStepBase = -1.0f;
}

// With plain shares 0.5, 0.4, 0.1 and 1000 triangles going down to 250, reduce is 0.4 * 750 / 1000
// = 0.3. The other 0.7 is divided 5 to 1: 0.583 to prepare and 0.117 to update.
void PrReducer::ComputeShares(const float phase[3], int32_t n, int32_t t, float &prepare, float &reduce,
                              float &update)
{
    const float a = phase[0], b = phase[1], c = phase[2];
    // Nothing to reduce (an empty budget) takes no share.
    reduce = n > 0 ? b * static_cast<float>(n - t) / static_cast<float>(n) : 0.0f;
    reduce = std::clamp(reduce, 0.0f, 1.0f);
    prepare = a / (a + c) * (1 - reduce);
    update = 1 - prepare - reduce;
}

// Carries out one reduction from start to end and leaves the reducer empty. The stages follow one
// another as long as each succeeds, and the clean-up below runs in either case.
bool PrReducer::Run()
{
    bool expected = false;
    // Checks and takes the flag in one step, so of two threads starting together exactly one goes
    // on.
    if (!FBusy.compare_exchange_strong(expected, true)) {
        PrMessenger::Send(3, "Only one reduction process can run at the same time");
        return false;
    }
    // Saved first, because Clear resets the point index and its box with it.
    std::copy(FPointIndex.GetBox(), FPointIndex.GetBox() + 6, FIndexBox);
    // Set before the first allocation and taken away after the last release, so that each block
    // goes back to where it came from.
    UseKeep(FKeep);
    FScratch.Begin(100000);
    const float *phase = GetPhaseShares(FParameters->IsWeightedMode());
    const int32_t n = GetTriangleBudget();
    const int32_t t = FParameters->GetTargetCount(n);
    float p1, x, p3;
    ComputeShares(phase, n, t, p1, x, p3);
    bool ok = Prepare(p1);
    if (ok)
        ok = Reduce(x);
    if (ok)
        ok = Update(p3);
    Finish();
    Clear();
    // The heap's array also comes from the keep, so it has to go before the keep is let go.
    FHeap.reset();
    FScratch.FreeAll();
    UseKeep(nullptr);
    // Last of all, when nothing of this run is left that another could meet.
    FBusy.store(false);
    return ok;
}

void PrReducer::UseKeep(PrBlockKeep *keep)
{
    FKeepInUse = keep;
    FScratch.SetKeep(keep);
    FVertexPool.SetKeep(keep);
    FTrianglePool.SetKeep(keep);
    FEdgePool.SetKeep(keep);
}

// Finds the longest edge and the largest area, against which the costs are measured. They describe
// the model before the first collapse and are not measured again, so costs stay comparable
// throughout the run.
void PrReducer::MeasureModel()
{
    if (!FHeap)
        return;
    for (int32_t slot = 1; slot <= FHeap->GetCount(); ++slot) {
        const auto length = static_cast<float>(FHeap->At(slot)->GetLength());
        if (length > FLongestEdge)
            FLongestEdge = std::min(length, PR_FLOAT_MAX);
    }
    for (PrTriangle *t : FTriangles) {
        // Limited before it is narrowed, as a double beyond the float range has no valid float
        // value.
        const auto area = static_cast<float>(std::min(t->GetArea2(), static_cast<double>(PR_FLOAT_MAX)));
        if (area > FLargestArea)
            FLargestArea = area;
    }
}

// Builds the model and brings it to the point where the heap's top is the cheapest edge. False
// means that the run ends here and the model has been cleared, be it through failure, cancelling
// or a mere analysis.
bool PrReducer::Prepare(float w)
{
    // Four steps take 0.2 each, amalgamation 0.05 and the analysis 0.15, which adds up to the
    // whole share w.
    const float s = w * 0.2f;
    FFixedTriangles = 0;
    FHeap = std::make_unique<PrEdgeHeap>(1000, FKeepInUse);
    auto fail = [this] {
        Clear();
        return false;
    };
    BeginStep("Extract model primitives...", s);
    if (!BuildModel())
        return fail();
    MeasureModel();
    const int32_t edges = FHeap->GetCount();
    for (int32_t slot = 1; slot <= edges; ++slot) {
        PrEdge *e = FHeap->At(slot);
        // One reducible triangle is enough to make the edge reducible, so an edge on the border
        // between reducible and fixed triangles can still go.
        for (int32_t i = 0; i < e->Triangles.Count; ++i)
            if (e->Triangles[i]->Flags & PR_TRIANGLE_REDUCIBLE) {
                e->Flags |= PR_EDGE_REDUCIBLE;
                break;
            }
    }
    BeginStep("Calculate sharpness values...", s);
    for (int32_t slot = 1; slot <= edges; ++slot) {
        PrEdge *e = FHeap->At(slot);
        if (e->Flags & PR_EDGE_REDUCIBLE) {
            e->ComputeMaterialChange();
            e->ComputeSharpness();
        }
        ReportProgress(static_cast<float>(++FProgressCounter), static_cast<float>(edges));
        if (FCancel)
            return fail();
    }
    if (FParameters->AmalgamationDistance != 0) {
        BeginStep("Amalgamating...", w * 0.05f);
        Amalgamate(FParameters->AmalgamationDistance);
        if (FCancel)
            return fail();
    }
    if (FParameters->Analyse) {
        // Analysis only: the statistics are the whole result.
        PrintStatistics();
        return fail();
    }
    if (FParameters->IsWeightedMode()) {
        BeginStep("Analyzing model properties...", w * 0.15f);
        // After the amalgamation, so the weights are chosen for the model that will be reduced.
        AutoWeights();
    }
    // Before the costs, since an edge between two pinned vertices is excluded when it is priced.
    PinVertices();
    BeginStep("Initialize weights...", s);
    if (FParameters->IsWeightedMode())
        for (PrVertex *v : FVertices)
            TakeHubChange(v);
    // Asked for again, because amalgamation may have merged edges away.
    const int32_t count = FHeap->GetCount();
    for (int32_t slot = 1; slot <= count; ++slot) {
        // The heap is not told about the new costs one by one; Heapify copies them all and sorts
        // once, which is cheaper.
        ComputeCost(FHeap->At(slot));
        ReportProgress(static_cast<float>(++FProgressCounter), static_cast<float>(count));
        if (FCancel)
            return fail();
    }
    BeginStep("Sort edges...", s);
    FHeap->Heapify([this](float fraction) {
        ReportProgress(fraction, 1.0f);
        return !FCancel;
    });
    if (FCancel)
        return fail();
    return true;
}

bool PrReducer::Reduce(float share)
{
    // Set after the first pricing, so that the skipping applies to the refreshes during the
    // collapses.
    FLazyPeriod = FParameters->LazyPeriod;
    BeginStep("Reducing model complexity...", share);
    if (CollapseLoop())
        return true;
    // -1 tells the caller that there is no result, as opposed to one with no triangles.
    FResultTriangles = FResultVertices = FResultEdges = -1;
    Clear();
    OnReduceFailed();
    return false;
}

bool PrReducer::Update(float share)
{
    BeginStep("Update original model structures...", share);
    // The results are written out while the model still exists; the counts are taken after that
    // and before Clear empties the lists.
    const bool ok = WriteBack();
    FResultTriangles = GetTriangleCount();
    FResultVertices = GetVertexCount();
    FResultEdges = FHeap ? FHeap->GetCount() : 0;
    Clear();
    FHeap.reset();
    return ok;
}

// ---------------------------------------------------------------- amalgamation

std::vector<PrReducer::Cluster> PrReducer::FindClusters(float radius)
{
    std::vector<Cluster> clusters;
    std::vector<int32_t> result;
    for (int32_t i = 0; i < FPointIndex.GetCount(); ++i) {
        auto *v = reinterpret_cast<PrVertex *>(FPointIndex.GetPayload(i));
        // The flag bit 16 marks a vertex that already belongs to a cluster. Clusters are formed in
        // index order, so the first free vertex gathers its surroundings and no vertex is claimed
        // twice.
        if (!v || v->Index < 0 || (v->Flags & 16))
            continue;
        result.clear();
        const PrPoint &centre = FPointIndex.GetPoint(i);
        FPointIndex.RangeQuery(PrPointQuery(centre, radius), result);
        int32_t alive = 0;
        for (int32_t j : result) {
            auto *u = reinterpret_cast<PrVertex *>(FPointIndex.GetPayload(j));
            alive += u && u->Index >= 0 && !(u->Flags & 16) ? 1 : 0;
        }
        // The vertex finds itself too, so fewer than two means it is alone and needs no cluster.
        // Nothing has been marked up to here.
        if (alive < 2)
            continue;
        Cluster cluster{v, {}};
        for (int32_t j : result) {
            auto *u = reinterpret_cast<PrVertex *>(FPointIndex.GetPayload(j));
            if (!u || u->Index < 0 || (u->Flags & 16))
                continue;
            u->Flags |= 16;
            // The position is copied because merging moves vertices, while the cluster needs the
            // places as they were.
            cluster.Members.push_back({u, {u->Pos[0], u->Pos[1], u->Pos[2]}});
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

void PrReducer::Amalgamate(float distance)
{
    // The distance is given in thousandths of the longest edge: with a longest edge of 50 and a
    // distance of 2 the radius is 0.1.
    const float radius = FLongestEdge * distance * 0.001f;
    std::vector<Cluster> clusters = FindClusters(radius);
    const auto count = static_cast<int32_t>(clusters.size());
    for (int32_t c = 0; c < count; ++c) {
        PrVertex *k = clusters[static_cast<size_t>(c)].Representative;
        for (const auto &[r, position] : clusters[static_cast<size_t>(c)].Members) {
            if (r == k)
                continue;
            PrEdge *joining = nullptr;
            for (int32_t i = 0; i < k->Edges.Count && !joining; ++i)
                if (k->Edges[i]->A == r || k->Edges[i]->B == r)
                    joining = k->Edges[i];
            if (joining) {
                if (joining->A == r)
                    k = r;
            } else {
                MergeVertex(k, r, position.data());
            }
            if (FCancel)
                break;
        }
        ReportProgress(static_cast<float>(c / 2 + count / 2), static_cast<float>(count));
        if (FCancel)
            return;
    }
    ReportProgress(1.0f, 1.0f);
}

// Lets k take over everything from r and moves it to the given position. Unlike Collapse it
// removes no triangle, as the two share no edge that could have one.
void PrReducer::MergeVertex(PrVertex *k, PrVertex *r, const float position[3])
{
    for (int32_t i = 0; i < r->Triangles.Count; ++i) {
        PrTriangle *t = r->Triangles[i];
        for (int c = 0; c < 3; ++c)
            if (t->V[c] == r)
                t->V[c] = k;
        k->Triangles.Append(t);
        t->Flags &= static_cast<uint16_t>(~PR_TRIANGLE_NORMAL_VALID);
    }
    for (int32_t i = 0; i < r->Edges.Count; ++i) {
        PrEdge *e = r->Edges[i];
        if (e->A == r)
            e->A = k;
        else
            e->B = k;
        k->Edges.Append(e);
    }
    r->Neighbours.RemoveValue(k);
    for (int32_t i = 0; i < r->Neighbours.Count; ++i) {
        PrVertex *n = r->Neighbours[i];
        // As in Collapse, each entry is replaced by one, so the neighbour entries keep matching
        // the edges.
        while (n->Neighbours.RemoveValue(r))
            n->Neighbours.Append(k);
        k->Neighbours.Append(n);
    }
    MergeDuplicateEdges(k);
    std::copy(position, position + 3, k->Pos);
    // k has moved, so its earlier triangles have new normals too, not just the ones taken over.
    for (int32_t i = 0; i < k->Triangles.Count; ++i)
        k->Triangles[i]->Flags &= static_cast<uint16_t>(~PR_TRIANGLE_NORMAL_VALID);
    RemoveVertex(r);
}

// ---------------------------------------------------------------- statistics

void PrReducer::ComputeStatistics()
{
    // Zeroed first, so a model without edges or vertices leaves defined values behind.
    std::fill(FStatistics, FStatistics + 8, 0.0f);
    const int32_t e = FHeap ? FHeap->GetCount() : 0;
    const auto vn = static_cast<int32_t>(FVertices.size());
    if (e <= 0 || vn <= 0)
        return;
    const double lmax = FLongestEdge > 0 ? FLongestEdge : 1.0;
    int32_t changes = 0;
    std::vector<double> sharp(static_cast<size_t>(e)), lengths(static_cast<size_t>(e));
    double sharpSum = 0, lengthSum = 0;
    for (int32_t slot = 1; slot <= e; ++slot) {
        PrEdge *edge = FHeap->At(slot);
        if (edge->Triangles.Count >= 2)
            for (int32_t k = 1; k < edge->Triangles.Count; ++k)
                if (edge->Triangles[k]->GetMaterialChange(*edge->Triangles[0]) > 0.1f) {
                    ++changes;
                    // An edge counts once, however many of its triangles differ from the first.
                    break;
                }
        double value;
        if (edge->Triangles.Count == 2) {
            const float *n0 = edge->Triangles[0]->GetNormal();
            const float *n1 = edge->Triangles[1]->GetNormal();
            const double a[3] = {n0[0], n0[1], n0[2]}, b[3] = {n1[0], n1[1], n1[2]};
            value = Angle(a, b);
        } else {
            // An edge with one triangle counts as pi and one with three as 3 pi, so borders and
            // branching edges raise the average. This differs from the stored Sharpness, which is
            // pi for both.
            value = edge->Triangles.Count * PR_PI;
        }
        sharp[static_cast<size_t>(slot - 1)] = value;
        sharpSum += value;
        lengths[static_cast<size_t>(slot - 1)] = edge->GetLength();
        lengthSum += lengths[static_cast<size_t>(slot - 1)];
    }
    const double averageSharp = sharpSum / e;
    double sharpVar = 0;
    for (double v : sharp)
        sharpVar += (v - averageSharp) * (v - averageSharp);
    // The average as a percentage of the longest edge: an average of 1 with a longest edge of 4
    // gives 25.
    const double averageLength = lengthSum / e / lmax * 100;
    // Deviations from the mean length in model units: subtracting the
    // percentage would make the statistic, and the weights chosen from it,
    // depend on the model's units.
    const double meanLength = lengthSum / e;
    double lengthVar = 0;
    for (double v : lengths)
        lengthVar += (v - meanLength) * (v - meanLength);
    // Each edge has two ends. A cube of 12 triangles has 18 edges and 8 vertices, which gives 4.5
    // per vertex.
    const double perVertex = 2.0 * e / vn;
    double perVertexVar = 0;
    double g[3] = {0, 0, 0};
    for (PrVertex *v : FVertices) {
        perVertexVar += (v->Edges.Count - perVertex) * (v->Edges.Count - perVertex);
        for (int k = 0; k < 3; ++k)
            g[k] += v->Pos[k];
    }
    for (double &x : g)
        x /= vn;
    double dmax = 0, sum = 0;
    for (PrVertex *v : FVertices) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
            d2 += (v->Pos[k] - g[k]) * (v->Pos[k] - g[k]);
        // The squared distances are later divided by the square of the largest one, so the last
        // statistic does not depend on the model's size.
        dmax = std::max(dmax, std::sqrt(d2));
        sum += d2;
    }
    const double values[8] = {100.0 * changes / e,
                              averageSharp,
                              sharpVar / e,
                              averageLength,
                              lengthVar / e * 4 / (lmax * lmax) * 100,
                              perVertex,
                              perVertexVar / vn,
                              dmax > 0 ? sum / vn / (dmax * dmax) * 100 : 0.0};
    // AutoWeights multiplies these values and sums them, so a single undefined one would spoil all
    // four weights. It becomes 0 instead.
    for (int i = 0; i < 8; ++i)
        FStatistics[i] = std::isfinite(values[i]) ? static_cast<float>(values[i]) : 0.0f;
}

void PrReducer::PrintStatistics()
{
    ComputeStatistics();
    PrMessenger::Send(2, "\nANALYZE Filename: %s\n", FParameters->InputName.c_str());
    static const char *const names[8] = {"Materialchanges_edge_percentage",
                                         "Average_edge_sharpness",
                                         "Variance_edge_sharpness",
                                         "Average_edgelength",
                                         "Variance_edgelength",
                                         "Edges_pr_vertex",
                                         "Variance_edges_pr_vertex",
                                         "Variance_vertex_pos"};
    // The names follow the order in which ComputeStatistics fills the array; changing one order
    // requires changing the other.
    for (int i = 0; i < 8; ++i)
        PrMessenger::Send(2, "ANALYZE %s: %f\n", names[i], static_cast<double>(FStatistics[i]));
}

// Turns a score of either sign into a positive weight: -4 becomes 0.25, anything from -1 to below
// 1 becomes 1, and 3 stays 3.
float PrMapAutoWeight(float o)
{
    if (o < -1.0f)
        return -1.0f / o;
    if (o < 1.0f)
        return 1.0f;
    return o;
}

void PrReducer::AutoWeights()
{
    if (FParameters->Flags & PR_PARAM_KEEP_WEIGHTS)
        return;
    // One row per weight and one column per statistic, in the orders used by WeightedCost and
    // ComputeStatistics.
    static const float matrix[4][8] = {{0.068295002f, -0.153805003f, 1.82613003f, 2.54296088f, 0.311910003f,
                                        2.262079f, 0.486800998f, -0.197108001f},
                                       {1.11517203f, 0.602795005f, 0.929270983f, -0.388556004f, -0.175622001f,
                                        -0.943790972f, 0.00290199998f, 1.04613197f},
                                       {0.387127995f, 0.423896015f, 0.164055005f, -0.258206993f, 0.25475499f,
                                        0.65862f, 2.05713701f, -0.0523479991f},
                                       {0.740997016f, -7.9627552f, 0.190048993f, -7.68616676f, -7.24735117f,
                                        -4.26093483f, 9.31390381f, 0.779384971f}};
    ComputeStatistics();
    for (int i = 0; i < 4; ++i) {
        float o = 0;
        for (int j = 0; j < 8; ++j)
            o += matrix[i][j] * FStatistics[j];
        o = PrMapAutoWeight(o);
        // The length weight is kept below 1: a mapped value of 1 or more becomes 0.1, while 0.25
        // stays. The shape terms thereby outweigh mere length.
        if (i == 0 && o >= 1.0f)
            o = 0.1f;
        FParameters->Weights[i] = o;
    }
    // Besides recording that the weights were chosen here, this flag lets Collapse look for an
    // optimal position instead of taking the midpoint.
    FParameters->Flags |= PR_PARAM_AUTO_WEIGHTS;
}

// The synthesis steps checked two ways: the lossy family against a plain
// line-by-line reference (columns first, then rows, with m = h/2 low values a
// line), the reversible family as the exact inverse of its forward lifting
// steps; and known special cases.
#include "waveletsynthesis.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Plane = std::vector<int16_t>;

int16_t S16(int32_t v)
{
    return static_cast<int16_t>(v);
}

// One column or row of the lossy inverse: s low values, d detail values,
// results x[0..2m-1]; `vertical` picks the column formulas.
std::vector<int32_t> LossyLine(const std::vector<int32_t> &s, const std::vector<int32_t> &d, bool vertical)
{
    const int32_t m = static_cast<int32_t>(s.size()), n = 2 * m;
    std::vector<int32_t> x(n);
    if (vertical) {
        x[1] = S16(s[0] + ((d[0] + d[1] + 1) >> 1));
        x[0] = S16(x[1] - 4 * d[0]);
        for (int32_t k = 1; k <= m - 2; ++k) {
            x[2 * k + 1] = S16(s[k] + ((d[k] + d[k + 1] + 1) >> 1));
            x[2 * k] = S16(((x[2 * k - 1] + x[2 * k + 1] + 1) >> 1) - 2 * d[k]);
        }
        x[n - 1] = S16(s[m - 1] + ((d[m - 1] + 1) >> 1));
        x[n - 2] = S16(((d[m - 2] + 2 * (s[m - 2] + s[m - 1] - d[m - 1]) + 2) >> 2) - d[m - 1]);
    } else {
        x[1] = S16((2 * s[0] + d[0] + d[1] + 2) >> 2);
        x[0] = S16(x[1] - 2 * d[0]);
        for (int32_t k = 1; k <= m - 2; ++k) {
            x[2 * k + 1] = S16((2 * s[k] + d[k] + d[k + 1] + 2) >> 2);
            x[2 * k] = S16(((x[2 * k - 1] + x[2 * k + 1] + 1) >> 1) - d[k]);
        }
        x[n - 1] = S16((2 * s[m - 1] + d[m - 1] + 2) >> 2);
        x[n - 2] = S16(((d[m - 2] + 2 * (d[m - 1] + s[m - 2] + s[m - 1]) + 4) >> 3) - d[m - 1]);
    }
    return x;
}

std::vector<int32_t> LossyLineNoDetail(const std::vector<int32_t> &s, bool vertical)
{
    const int32_t m = static_cast<int32_t>(s.size()), n = 2 * m;
    std::vector<int32_t> x(n);
    if (vertical) {
        x[0] = x[1] = s[0];
        for (int32_t k = 1; k <= m - 1; ++k) {
            x[2 * k] = S16((s[k - 1] + s[k] + 1) >> 1);
            x[2 * k + 1] = s[k];
        }
    } else {
        x[0] = x[1] = S16((s[0] + 1) >> 1);
        for (int32_t k = 1; k <= m - 2; ++k) {
            x[2 * k + 1] = S16((s[k] + 1) >> 1);
            x[2 * k] = S16((s[k - 1] + s[k] + 3) >> 2);
        }
        x[n - 1] = S16((s[m - 1] + 1) >> 1);
        x[n - 2] = S16((s[m - 2] + s[m - 1] + 2) >> 2);
    }
    return x;
}

// Whole lossy level, columns first into a temporary array, then rows.
Plane ReferenceLossy(const Plane &plane, int32_t h, int32_t w, int32_t stride, bool detail)
{
    Plane out = plane;
    std::vector<std::vector<int32_t>> temp(h, std::vector<int32_t>(w, 0));
    const int32_t columns = detail ? w : w / 2;
    for (int32_t j = 0; j < columns; ++j) {
        std::vector<int32_t> s(h / 2), d(h / 2);
        for (int32_t k = 0; k < h / 2; ++k) {
            s[k] = plane[k * stride + j];
            d[k] = plane[(h / 2 + k) * stride + j];
        }
        const std::vector<int32_t> x = detail ? LossyLine(s, d, true) : LossyLineNoDetail(s, true);
        for (int32_t i = 0; i < h; ++i)
            temp[i][j] = x[i];
    }
    for (int32_t i = 0; i < h; ++i) {
        std::vector<int32_t> s(temp[i].begin(), temp[i].begin() + w / 2),
            d(temp[i].begin() + w / 2, temp[i].end());
        const std::vector<int32_t> x = detail ? LossyLine(s, d, false) : LossyLineNoDetail(s, false);
        for (int32_t j = 0; j < w; ++j)
            out[i * stride + j] = S16(x[j]);
    }
    return out;
}

// Forward reversible level: vertical lifting into a temporary array, then
// horizontal lifting back into the plane.
void ForwardReversible(Plane &plane, int32_t h, int32_t w, int32_t stride)
{
    std::vector<int32_t> temp(size_t(h) * w);
    const int32_t mh = h / 2, mw = w / 2;
    for (int32_t j = 0; j < w; ++j) {
        auto x = [&](int32_t i) { return int32_t(plane[i * stride + j]); };
        std::vector<int32_t> d(mh), s(mh);
        d[0] = ((x(0) + x(2)) >> 1) - x(1);
        s[0] = x(0) - (d[0] >> 1);
        for (int32_t k = 1; k <= mh - 2; ++k) {
            d[k] = ((x(2 * k) + x(2 * k + 2)) >> 1) - x(2 * k + 1);
            s[k] = x(2 * k) - ((d[k - 1] + d[k] + 1) >> 2);
        }
        d[mh - 1] = x(h - 2) - x(h - 1);
        s[mh - 1] = x(h - 2) - ((d[mh - 2] + d[mh - 1] + 1) >> 2);
        for (int32_t k = 0; k < mh; ++k) {
            temp[k * w + j] = s[k];
            temp[(mh + k) * w + j] = d[k];
        }
    }
    for (int32_t r = 0; r < h; ++r) {
        const int32_t *y = &temp[r * w];
        std::vector<int32_t> d(mw), s(mw);
        d[0] = ((y[0] + y[2] + 1) >> 1) - y[1];
        s[0] = y[0] - ((d[0] + 1) >> 1);
        for (int32_t k = 1; k <= mw - 2; ++k) {
            d[k] = ((y[2 * k] + y[2 * k + 2] + 1) >> 1) - y[2 * k + 1];
            s[k] = y[2 * k] - ((d[k - 1] + d[k] + 2) >> 2);
        }
        d[mw - 1] = y[w - 2] - y[w - 1];
        s[mw - 1] = y[w - 2] - ((d[mw - 2] + d[mw - 1] + 2) >> 2);
        for (int32_t k = 0; k < mw; ++k) {
            plane[r * stride + k] = S16(s[k]);
            plane[r * stride + mw + k] = S16(d[k]);
        }
    }
}

// One line of the reversible inverse written out from its lifting formulas:
// even results E go to positions 2k, odd results O to 2k + 1. The horizontal
// pass rounds its update with 2 and its prediction with 1, the vertical pass
// with 1 and 0.
std::vector<int32_t> ReversibleLine(const std::vector<int32_t> &L, const std::vector<int32_t> &D,
                                    bool horizontal)
{
    const int32_t n = static_cast<int32_t>(L.size());
    std::vector<int32_t> E(n), O(n), x(2 * n);
    E[0] = S16(L[0] + (horizontal ? (D[0] + 1) >> 1 : D[0] >> 1));
    for (int32_t k = 1; k <= n - 1; ++k) {
        E[k] = S16(L[k] + ((D[k - 1] + D[k] + (horizontal ? 2 : 1)) >> 2));
        O[k - 1] = S16(((E[k - 1] + E[k] + (horizontal ? 1 : 0)) >> 1) - D[k - 1]);
    }
    O[n - 1] = S16(E[n - 1] - D[n - 1]);
    for (int32_t k = 0; k < n; ++k) {
        x[2 * k] = E[k];
        x[2 * k + 1] = O[k];
    }
    return x;
}

// Whole reversible level from the line formulas: rows into a temporary
// array, then columns back into the plane.
Plane ReferenceReversible(const Plane &plane, int32_t h, int32_t w, int32_t stride)
{
    Plane out = plane;
    std::vector<std::vector<int32_t>> temp(h, std::vector<int32_t>(w, 0));
    for (int32_t i = 0; i < h; ++i) {
        std::vector<int32_t> L(w / 2), D(w / 2);
        for (int32_t k = 0; k < w / 2; ++k) {
            L[k] = plane[i * stride + k];
            D[k] = plane[i * stride + w / 2 + k];
        }
        temp[i] = ReversibleLine(L, D, true);
    }
    for (int32_t j = 0; j < w; ++j) {
        std::vector<int32_t> L(h / 2), D(h / 2);
        for (int32_t k = 0; k < h / 2; ++k) {
            L[k] = temp[k][j];
            D[k] = temp[h / 2 + k][j];
        }
        const std::vector<int32_t> x = ReversibleLine(L, D, false);
        for (int32_t i = 0; i < h; ++i)
            out[i * stride + j] = S16(x[i]);
    }
    return out;
}

Plane RandomPlane(int32_t rows, int32_t stride, int32_t spread, std::mt19937 &random)
{
    Plane plane(size_t(rows) * stride);
    std::uniform_int_distribution<int32_t> value(-spread, spread);
    for (int16_t &v : plane)
        v = static_cast<int16_t>(value(random));
    return plane;
}

struct Size
{
    int32_t Rows, Columns, Stride;
};
// The wider sizes give lines long enough for the vector paths, with every
// remainder after them.
const Size SYNTHESIS_TEST_SIZES[] = {{4, 4, 4},    {4, 6, 9},    {6, 4, 4},   {6, 6, 8},    {8, 12, 12},
                                     {16, 10, 21}, {24, 32, 40}, {6, 48, 50}, {10, 82, 90}, {4, 130, 130},
                                     {8, 36, 36},  {6, 38, 39},  {4, 66, 72}};

} // namespace

TEST(WaveletSynthesis, FamilyAMatchesAColumnFirstReference)
{
    std::mt19937 random(7);
    for (const Size &size : SYNTHESIS_TEST_SIZES)
        for (int trial = 0; trial < 6; ++trial) {
            // Values over the whole 16-bit range as damaged streams give them.
            SCOPED_TRACE(::testing::Message() << size.Rows << "x" << size.Columns << " trial " << trial);
            const int32_t spread = trial < 2 ? 300 : trial < 4 ? 9000 : 32768;
            const Plane source = RandomPlane(size.Rows, size.Stride, spread, random);
            Plane full = source, interpolated = source;
            ASSERT_EQ(WaveletSynthesisA(full.data(), size.Rows, size.Columns, size.Stride), 1);
            EXPECT_EQ(full, ReferenceLossy(source, size.Rows, size.Columns, size.Stride, true));
            ASSERT_EQ(WaveletInterpolateA(interpolated.data(), size.Rows, size.Columns, size.Stride), 1);
            EXPECT_EQ(interpolated, ReferenceLossy(source, size.Rows, size.Columns, size.Stride, false));
        }
}

TEST(WaveletSynthesis, FamilyBUndoesTheReversibleLevelExactly)
{
    std::mt19937 random(11);
    for (const Size &size : SYNTHESIS_TEST_SIZES)
        for (int32_t spread : {255, 2000}) {
            SCOPED_TRACE(::testing::Message() << size.Rows << "x" << size.Columns << " spread " << spread);
            const Plane source = RandomPlane(size.Rows, size.Stride, spread, random);
            Plane plane = source;
            ForwardReversible(plane, size.Rows, size.Columns, size.Stride);
            ASSERT_EQ(WaveletSynthesisB(plane.data(), size.Rows, size.Columns, size.Stride), 1);
            EXPECT_EQ(plane, source);
        }
}

TEST(WaveletSynthesis, FamilyBMatchesItsLineFormulasOnAnyBands)
{
    // Bands no forward step produced, values near the 16-bit limits included:
    // the step must still follow the formulas, wrapping as they do.
    std::mt19937 random(13);
    for (const Size &size : SYNTHESIS_TEST_SIZES)
        for (int32_t spread : {300, 32767}) {
            SCOPED_TRACE(::testing::Message() << size.Rows << "x" << size.Columns << " spread " << spread);
            const Plane source = RandomPlane(size.Rows, size.Stride, spread, random);
            Plane plane = source;
            ASSERT_EQ(WaveletSynthesisB(plane.data(), size.Rows, size.Columns, size.Stride), 1);
            EXPECT_EQ(plane, ReferenceReversible(source, size.Rows, size.Columns, size.Stride));
        }
    const Plane small = {5, -3, 9, 4};
    Plane plane = small;
    ASSERT_EQ(WaveletSynthesisB(plane.data(), 2, 2, 2), 1);
    EXPECT_EQ(plane, ReferenceReversible(small, 2, 2, 2));
}

TEST(WaveletSynthesis, FamilyBInterpolationRepeatsAndAveragesTheLowBand)
{
    // Even positions take the low values, odd ones the rounded mean of their
    // neighbours, the last one repeats the one before it: rows, then columns.
    Plane plane(4 * 6, 0);
    const int16_t low[2][3] = {{10, 21, 40}, {-5, 6, 7}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            plane[r * 6 + c] = low[r][c];
    ASSERT_EQ(WaveletInterpolateB(plane.data(), 4, 6, 6), 1);
    const int16_t row0[6] = {10, 16, 21, 31, 40, 40};
    const int16_t row2[6] = {-5, 1, 6, 7, 7, 7};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(plane[c], row0[c]);
        EXPECT_EQ(plane[2 * 6 + c], row2[c]);
        EXPECT_EQ(plane[1 * 6 + c], (row0[c] + row2[c] + 1) >> 1);
        EXPECT_EQ(plane[3 * 6 + c], row2[c]);
    }
}

TEST(WaveletSynthesis, KnownSpecialCases)
{
    // A constant low band with zero detail stays constant through family B and
    // becomes (v + 1) >> 1 through family A.
    for (int16_t v : {int16_t(0), int16_t(17), int16_t(-9), int16_t(255)}) {
        Plane a(8 * 8, 0), b(8 * 8, 0), ai(8 * 8, 0), bi(8 * 8, 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                a[r * 8 + c] = b[r * 8 + c] = ai[r * 8 + c] = bi[r * 8 + c] = v;
        ASSERT_EQ(WaveletSynthesisA(a.data(), 8, 8, 8), 1);
        ASSERT_EQ(WaveletSynthesisB(b.data(), 8, 8, 8), 1);
        ASSERT_EQ(WaveletInterpolateA(ai.data(), 8, 8, 8), 1);
        ASSERT_EQ(WaveletInterpolateB(bi.data(), 8, 8, 8), 1);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(a[i], (v + 1) >> 1);
            EXPECT_EQ(ai[i], (v + 1) >> 1);
            EXPECT_EQ(b[i], v);
            EXPECT_EQ(bi[i], v);
        }
    }
    // Low values 299 and 297 with zero detail: the full step's middle even
    // position rounds to 150, the interpolation step's to 149.
    Plane full(4 * 8, 0), interpolated(4 * 8, 0);
    const int16_t lows[4] = {301, 299, 297, 295};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            full[r * 8 + c] = interpolated[r * 8 + c] = lows[c];
    ASSERT_EQ(WaveletSynthesisA(full.data(), 4, 8, 8), 1);
    ASSERT_EQ(WaveletInterpolateA(interpolated.data(), 4, 8, 8), 1);
    EXPECT_EQ(full[4], 150);
    EXPECT_EQ(interpolated[4], 149);
}

TEST(WaveletSynthesis, CallersWorkingPlaneGivesTheSameLevels)
{
    std::mt19937 random(5);
    using Step = int32_t (*)(int16_t *, int32_t, int32_t, int32_t);
    using StepWith = int32_t (*)(int16_t *, int32_t, int32_t, int32_t, int16_t *);
    const std::pair<Step, StepWith> steps[] = {{WaveletSynthesisA, WaveletSynthesisA},
                                               {WaveletInterpolateA, WaveletInterpolateA},
                                               {WaveletSynthesisB, WaveletSynthesisB},
                                               {WaveletInterpolateB, WaveletInterpolateB}};
    for (const auto &[own, with] : steps) {
        const Plane source = RandomPlane(12, 20, 500, random);
        Plane a = source, b = source;
        std::vector<int16_t> work(12 * 16, 77);
        ASSERT_EQ(own(a.data(), 12, 16, 20), 1);
        ASSERT_EQ(with(b.data(), 12, 16, 20, work.data()), 1);
        EXPECT_EQ(a, b);
    }
    Plane plane = RandomPlane(4, 4, 10, random);
    EXPECT_EQ(WaveletSynthesisB(plane.data(), 4, 4, 4, nullptr), 0);
}

TEST(WaveletSynthesis, RefusesLevelsItCannotFilterAndLeavesThemUntouched)
{
    std::mt19937 random(3);
    const Plane source = RandomPlane(8, 8, 100, random);
    struct Case
    {
        int32_t (*Step)(int16_t *, int32_t, int32_t, int32_t);
        int32_t Rows, Columns, Stride;
    };
    const Case cases[] = {
        {WaveletSynthesisA, 2, 8, 8},   {WaveletInterpolateA, 8, 2, 8}, {WaveletSynthesisA, 5, 8, 8},
        {WaveletSynthesisB, 8, 3, 8},   {WaveletInterpolateB, 0, 8, 8}, {WaveletSynthesisB, 8, 8, 4},
        {WaveletInterpolateA, 8, 8, 6},
    };
    for (const Case &c : cases) {
        Plane plane = source;
        EXPECT_EQ(c.Step(plane.data(), c.Rows, c.Columns, c.Stride), 0);
        EXPECT_EQ(plane, source);
    }
    EXPECT_EQ(WaveletSynthesisA(nullptr, 4, 4, 4), 0);
    // Family B handles the smallest level of two samples per line.
    Plane small = {5, 3, 0, 0};
    EXPECT_EQ(WaveletSynthesisB(small.data(), 2, 2, 2), 1);
}

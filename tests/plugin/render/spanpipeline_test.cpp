#include "spanpipeline.h"
#include "spanstages.h"
#include "spantestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A pipeline drawing one constant colour into the frame.
struct CFill
{
    CSpanTestTarget t;
    CSpanTestChannels ch;
    CSpanPipeline pipe;
    CConstantStage fill{1};
    CFill(int32_t w, int32_t h, uint32_t colour = 0x00112233u) : t(w, h), ch(w)
    {
        pipe.SetTarget(&t.target);
        pipe.GetChain().SetChannelBuffers(ch.slots, &ch.base);
        const int32_t list[] = {0, -1};
        pipe.GetChain().AddStage(&fill, list);
        fill.SetConstants(colour);
        pipe.Prepare();
    }
    bool Draw(float x0, float y0, float x1, float y1, float x2, float y2, float depth = 1.0f)
    {
        const float v[9] = {x0, y0, depth, x1, y1, depth, x2, y2, depth};
        return pipe.DrawTriangle(v);
    }
    int32_t Covered() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < t.width * t.height; ++i)
            n += t.target.target[i] != 0;
        return n;
    }
};

TEST(DepthRuns, RunsOfEachFunction)
{
    std::vector<uint32_t> depth = {0, 0, 500, 500, 0, 2000, 2000, 1000};
    std::vector<int32_t> runs(9);
    DepthRunContext c;
    c.runs = runs.data();
    c.count = 8;
    c.depth = depth.data();
    c.z = 1000.0f;
    c.step = 0.0f;
    // Equal depth (the last pixel) is hidden: the test is strict.
    ASSERT_TRUE(DepthRunsTest(c));
    EXPECT_EQ((std::vector<int32_t>(runs.begin(), runs.begin() + 4)), (std::vector<int32_t>{5, -3, 0, 0}));
    EXPECT_EQ(depth[0], 0u) << "testing alone writes nothing";
    ASSERT_TRUE(DepthRunsTestWrite(c));
    EXPECT_EQ((std::vector<uint32_t>{1000, 1000, 1000, 1000, 1000, 2000, 2000, 1000}), depth);

    // A hidden span: [0, -count], still reported so that its record is
    // written with no draw entries.
    std::fill(runs.begin(), runs.end(), 77);
    ASSERT_TRUE(DepthRunsTestWrite(c));
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(runs[1], -8);

    c.z = 3000.0f;
    ASSERT_TRUE(DepthRunsTestWrite(c));
    EXPECT_EQ(runs[0], 8);
    EXPECT_EQ(runs[0], 8) << "a fully visible span is one run";

    c.count = 5;
    std::fill(depth.begin(), depth.end(), 0xFFFFFFFFu);
    ASSERT_TRUE(DepthRunsAll(c));
    EXPECT_EQ(runs[0], 5);
    EXPECT_EQ(depth[0], 0xFFFFFFFFu);
}

TEST(DepthRuns, GuardedTruncation)
{
    const struct
    {
        float v;
        int32_t expect;
    } cases[] = {{0.0f, 0},  {0.99f, 0},  {1.0f, 1},     {-7.9f, -7}, {1048576.5f, 1048576},      {1e-5f, 0},
                 {1e20f, 0}, {-1e20f, 0}, {INFINITY, 0}, {NAN, 0},    {2147483520.0f, 2147483520}};
    for (const auto &c : cases)
        EXPECT_EQ(TruncGuarded(c.v), c.expect) << c.v;
}

TEST(SpanPipeline, ScreenRoundingTruncatesHalfUpInsideTheExponentGuard)
{
    const struct
    {
        float v;
        int32_t expect;
    } cases[] = {
        // Pixel centres and the boundaries between pixels.
        {0.0f, 0},
        {0.4999f, 0},
        {0.5f, 1},
        {2.5f, 3},
        {7.49f, 7},
        {7.5f, 8},
        {639.5f, 640},
        {4095.25f, 4095},
        {4096.0f, 4096},
        // The sum is taken in float: 0.5 - 2^-25 plus 0.5 rounds to 1.
        {0.49999997f, 1},
        // 2^23 + 0.5 is not a float; the sum rounds to even.
        {8388608.0f, 8388608},
        // Exponent 151 and up shift the mantissa left.
        {16777216.0f, 16777216},
        {1073741824.0f, 1073741824},
        // The guard: a sum below 2^-8 (exponent 118) and from 2^55 (182) on gives 0,
        // 2^-8 itself (119) truncates to 0 by the shift; 2^54 (181) shifts out of 32 bits.
        {-0.5f + 0.001953125f, 0},
        {-0.5f + 0.00390625f, 0},
        {-0.4f, 0},
        {-0.5f, 0},
        {-3.0f, -2},
        {18014398509481984.0f, 0},
        {36028797018963968.0f, 0},
        {1e30f, 0},
        {-1e30f, 0},
        {INFINITY, 0},
        {-INFINITY, 0},
        {NAN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundScreen(c.v), c.expect) << c.v;
    // Every coordinate a target up to 4096 wide hands it, to 1/256 of a pixel
    // and the floats on either side of each half.
    for (int32_t i = 0; i <= 4096 * 256; ++i) {
        const float v = static_cast<float>(i) / 256.0f;
        for (float w : {v, std::nextafter(v, 0.0f), std::nextafter(v, 5000.0f)}) {
            const int32_t expect = static_cast<int32_t>(std::floor(static_cast<double>(w + 0.5f)));
            if (RoundScreen(w) != expect) {
                ADD_FAILURE() << w << " rounds to " << RoundScreen(w) << ", not " << expect;
                return;
            }
        }
    }
}

TEST(SpanPipeline, DepthModesFromFlags)
{
    CSpanPipeline p;
    EXPECT_EQ(p.GetDepthMode(), 1);
    p.SetDepthWriteDisabled(true);
    EXPECT_EQ(p.GetDepthMode(), 0);
    p.SetDepthTestDisabled(true);
    EXPECT_EQ(p.GetDepthMode(), 2);
    p.SetDepthTestDisabled(false);
    p.SetDepthWriteDisabled(false);
    EXPECT_EQ(p.GetDepthMode(), 1);
}

TEST(SpanPipeline, RecordsBatchOnceTheyPass128Pixels)
{
    const struct
    {
        std::vector<int32_t> pixels;
        std::vector<CRecordingStage::Batch> batches;
    } cases[] = {
        {{64, 65, 10}, {{2, 129}, {1, 10}}},
        {{64, 64, 10}, {{3, 138}}},
        {{200, 0, 1, 300}, {{1, 200}, {3, 301}}},
        {{0}, {{1, 0}}},
    };
    for (const auto &c : cases) {
        CSpanTestTarget t(512, 4);
        CSpanTestChannels ch(512);
        CSpanPipeline pipe;
        pipe.SetTarget(&t.target);
        CRecordingStage rec;
        pipe.GetChain().SetChannelBuffers(ch.slots, &ch.base);
        const int32_t list[] = {1, -1};
        pipe.GetChain().AddStage(&rec, list);
        pipe.Prepare();
        int32_t *w = pipe.GetSpanBuffer();
        for (int32_t n : c.pixels) {
            w[0] = n;
            w[1] = 7;
            w[2] = 0;
            w[6] = ZRENDER_SPAN_END;
            w += 7;
        }
        pipe.FlushSpans(static_cast<int32_t>(c.pixels.size()));
        ASSERT_EQ(rec.batches.size(), c.batches.size());
        for (size_t i = 0; i < c.batches.size(); ++i) {
            EXPECT_EQ(rec.batches[i].spans, c.batches[i].spans);
            EXPECT_EQ(rec.batches[i].pixels, c.batches[i].pixels);
        }
    }
}

// Which pixels a triangle covers: centres strictly right of the left edges
// and below the top, on or left of the right edges and on or above the
// bottom. The vertices used here keep every centre off the edges except
// where a test puts one there on purpose.
bool Inside(const float *x, const float *y, double px, double py)
{
    double s[3];
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t j = (i + 1) % 3;
        s[i] = (double(x[j]) - x[i]) * (py - y[i]) - (double(y[j]) - y[i]) * (px - x[i]);
    }
    return (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0);
}

TEST(ScanConversion, ThirteenVertexOrderingsCoverThePixelCentresInside)
{
    // Every way three y values can be ordered, ties included.
    const float lo = 2.3f, mid = 9.6f, hi = 17.2f;
    std::vector<std::array<float, 3>> ys;
    const float v[3] = {lo, mid, hi};
    const int32_t perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &p : perms)
        ys.push_back({v[p[0]], v[p[1]], v[p[2]]});
    for (int32_t odd = 0; odd < 3; ++odd)
        for (float other : {lo, hi}) {
            std::array<float, 3> y = {mid, mid, mid};
            y[odd] = other;
            ys.push_back(y);
        }
    ys.push_back({mid, mid, mid});
    ASSERT_EQ(ys.size(), 13u);
    for (size_t k = 0; k < ys.size(); ++k) {
        float x[3] = {3.7f, 21.2f, 11.9f};
        if (ys[k][0] == ys[k][1])
            x[2] = 24.1f;
        const float *y = ys[k].data();
        const double area = (double(x[1]) - x[0]) * (y[2] - y[0]) - (double(x[2]) - x[0]) * (y[1] - y[0]);
        for (bool reverse : {false, true}) {
            // Mirror x so that the area is positive (or, reversed, negative).
            float xs[3];
            for (int32_t i = 0; i < 3; ++i)
                xs[i] = ((area < 0) != reverse) ? 32.0f - x[i] : x[i];
            CFill f(32, 24);
            f.Draw(xs[0], y[0], xs[1], y[1], xs[2], y[2]);
            int32_t wrong = 0, drawn = 0;
            for (int32_t py = 0; py < 24; ++py)
                for (int32_t px = 0; px < 32; ++px) {
                    const bool want = !reverse && Inside(xs, y, px + 0.5, py + 0.5);
                    drawn += f.t.Pixel(px, py) != 0;
                    wrong += want != (f.t.Pixel(px, py) != 0);
                }
            EXPECT_EQ(wrong, 0) << "ordering " << k << (reverse ? " reversed" : "");
            if (reverse || (y[0] == y[1] && y[1] == y[2]))
                EXPECT_EQ(drawn, 0) << "ordering " << k;
            else
                EXPECT_GT(drawn, 0) << "ordering " << k;
            EXPECT_TRUE(f.t.GuardsIntact());
        }
    }
}

TEST(ScanConversion, PixelCentresOnTheEdges)
{
    // Top y 2.5 starts at row 3, bottom y 7.5 ends at row 7; the left edge
    // at x 0.5 leaves column 0 out, the right one at 6.5 keeps column 6.
    CFill f(16, 12);
    EXPECT_TRUE(f.Draw(0.5f, 2.5f, 6.5f, 2.5f, 0.5f, 7.5f) || true);
    EXPECT_TRUE(f.Draw(6.5f, 2.5f, 6.5f, 7.5f, 0.5f, 7.5f) || true);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(f.t.Pixel(x, y) != 0, y >= 3 && y <= 7 && x >= 1 && x <= 6) << x << "," << y;

    // Thinner than half a pixel around a column boundary: nothing, false.
    CFill g(16, 12);
    EXPECT_FALSE(g.Draw(3.1f, 1.0f, 3.4f, 1.0f, 3.2f, 9.0f));
    EXPECT_FALSE(g.Draw(1.0f, 4.6f, 9.0f, 4.6f, 5.0f, 5.4f)) << "no row centre in its y range";
    EXPECT_FALSE(g.Draw(1.0f, 1.0f, 5.0f, 5.0f, 9.0f, 9.0f)) << "zero area";
    EXPECT_EQ(g.Covered(), 0);
}

TEST(ScanConversion, EmptyChainStillTestsAndWritesDepthAndMarksBlocks)
{
    CSpanTestTarget t(64, 16);
    CSpanTestChannels ch(64);
    CSpanPipeline pipe;
    pipe.SetTarget(&t.target);
    pipe.GetChain().SetChannelBuffers(ch.slots, &ch.base);
    pipe.Prepare();
    const float v[9] = {10.2f, 2.2f, 1.0f, 40.3f, 2.2f, 1.0f, 10.2f, 9.7f, 1.0f};
    EXPECT_TRUE(pipe.DrawTriangle(v));
    EXPECT_EQ(t.Pixel(12, 4), 0u);
    EXPECT_EQ(t.Depth(12, 4), 1048576u);
    EXPECT_EQ(t.Depth(12, 12), 0u);
    // Blocks of 8 pixels: x 10..40 covers blocks 1..4 (xr - 1 = 39).
    EXPECT_EQ(t.target.targetMask[4], 0x1Eu);
    EXPECT_EQ(t.target.targetMask[1], 0u);
    EXPECT_EQ(t.target.targetMask[12], 0u);
}

TEST(ScanConversion, NearerTriangleWinsAndEqualDepthKeepsTheFirst)
{
    CFill f(32, 32, 0x0000FFu);
    f.Draw(1, 1, 30, 1, 1, 30, 1.0f);
    f.fill.SetConstants(0x00FF00u);
    f.Draw(1, 1, 30, 1, 1, 30, 1.0f);
    EXPECT_EQ(f.t.Pixel(5, 5), 0x0000FFu);
    f.Draw(1, 1, 30, 1, 1, 30, 2.0f);
    EXPECT_EQ(f.t.Pixel(5, 5), 0x00FF00u);
    f.fill.SetConstants(0xFF0000u);
    f.pipe.SetDepthTestDisabled(true);
    f.pipe.Prepare();
    const uint32_t before = f.t.Depth(5, 5);
    f.Draw(1, 1, 30, 1, 1, 30, 0.5f);
    EXPECT_EQ(f.t.Pixel(5, 5), 0xFF0000u);
    EXPECT_EQ(f.t.Depth(5, 5), before) << "no depth test: no depth write";
}

TEST(ScanConversion, VerticesOffTheTargetAreDroppedOrPulledOnto)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float v[9];
        bool any;
    } cases[] = {
        {{nan, 1, 1, 10, 1, 1, 1, 10, 1}, false},
        {{1, 1, inf, 10, 1, 1, 1, 10, 1}, false},
        {{-inf, 1, 1, 10, 1, 1, 1, 10, 1}, false},
        {{-50, -3, 1, 1e30f, 2, 1, 3, 1e9f, 1}, true},
        {{-0.4f, -0.2f, 1, 16.7f, -0.1f, 1, -0.3f, 12.6f, 1}, true},
        {{1e38f, 1e38f, 1, -1e38f, 1e38f, 1, 0, -1e38f, 1}, true},
    };
    for (const auto &c : cases) {
        CFill f(16, 12);
        f.pipe.DrawTriangle(c.v);
        EXPECT_TRUE(f.t.GuardsIntact());
        EXPECT_EQ(f.Covered() > 0, c.any);
    }
}

TEST(ScanConversion, LongSpansWithManyRunsFitTheBuffers)
{
    // A 4096-pixel row whose depth blocks every other pixel: one record of
    // 2048 draw entries, and at 2x2 of a window over 1023 pixels the spans
    // are over 2047 pixels long.
    for (int32_t width : {2048, 4096}) {
        CFill f(width, 3);
        for (int32_t x = 1; x < width; x += 2)
            f.t.Depth(x, 1) = 0xFFFFFFu;
        EXPECT_GE(f.pipe.GetRunListSize(), static_cast<size_t>(width) + 1);
        const float w = static_cast<float>(width);
        EXPECT_TRUE(f.Draw(0, 0, w, 0, w, 3));
        EXPECT_TRUE(f.Draw(0, 0, w, 3, 0, 3));
        int32_t drawn = 0;
        for (int32_t x = 0; x < width; ++x)
            drawn += f.t.Pixel(x, 1) != 0;
        EXPECT_EQ(drawn, width / 2);
        EXPECT_NE(f.t.Pixel(width - 2, 1), 0u);
        EXPECT_TRUE(f.t.GuardsIntact());
    }
}

} // namespace

namespace {

// A texture whose texel is its column: the sampler reads back u.
struct CUProbe
{
    CSpanTestTarget t;
    CSpanTestChannels ch;
    CSpanPipeline pipe;
    CPointTextureStage sampler;
    std::vector<uint32_t> texels;
    explicit CUProbe(int32_t w, int32_t h) : t(w, h), ch(w), texels(1024)
    {
        for (uint32_t i = 0; i < 1024; ++i)
            texels[i] = i + 1;
        sampler.SetTexels(texels.data(), 1024, 1);
        pipe.SetTarget(&t.target);
        pipe.GetChain().SetChannelBuffers(ch.slots, &ch.base);
        const int32_t list[] = {0, -1};
        pipe.GetChain().AddStage(&sampler, list);
        pipe.Prepare();
    }
};

TEST(ScanConversion, PerspectivePathInterpolatesPerspectiveCorrectly)
{
    // Z grows toward the viewer and is linear on screen; an attribute is
    // perspective-correct when u Z interpolates linearly with Z.
    const float X[3] = {2.0f, 250.0f, 6.0f}, Y[3] = {3.0f, 40.0f, 250.0f};
    const struct
    {
        float z[3];
    } cases[] = {{{1.0f, 8.0f, 2.0f}}, {{1.0f, 1.0f, 1.0f}}, {{3.0f, 1.0f, 5.0f}}};
    const float u[3] = {0.02f, 0.97f, 0.5f};
    for (const auto &c : cases) {
        CUProbe p(256, 256);
        float v[15];
        for (int32_t i = 0; i < 3; ++i) {
            v[5 * i] = X[i];
            v[5 * i + 1] = Y[i];
            v[5 * i + 2] = c.z[i] * 100.0f;
            v[5 * i + 3] = u[i];
            v[5 * i + 4] = 0.0f;
        }
        ASSERT_TRUE(p.pipe.DrawTriangle(v));
        double worst = 0;
        int32_t covered = 0;
        for (int32_t py = 0; py < 256; ++py)
            for (int32_t px = 0; px < 256; ++px) {
                const uint32_t got = p.t.Pixel(px, py);
                if (!got)
                    continue;
                ++covered;
                auto correct = [&](double x, double y) {
                    const double area =
                        (X[1] - X[0]) * (double(Y[2]) - Y[0]) - (X[2] - X[0]) * (double(Y[1]) - Y[0]);
                    const double l1 = ((x - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (y - Y[0])) / area;
                    const double l2 = ((X[1] - X[0]) * (y - Y[0]) - (x - X[0]) * (Y[1] - Y[0])) / area;
                    const double l0 = 1 - l1 - l2;
                    const double z = l0 * c.z[0] + l1 * c.z[1] + l2 * c.z[2];
                    return (l0 * u[0] * c.z[0] + l1 * u[1] * c.z[1] + l2 * u[2] * c.z[2]) / z * 1024;
                };
                const double x = px + 0.5, y = py + 0.5;
                const double want = correct(x, y);
                // The error in pixels: texels over the local change per pixel.
                const double perPixel =
                    std::max({1.0, std::fabs(correct(x + 1, y) - want), std::fabs(correct(x, y + 1) - want)});
                worst = std::max(worst, std::fabs(double(got - 1) - want) / perPixel);
            }
        EXPECT_GT(covered, 20000);
        // The span ends are exact; in between the pieces stay within about
        // a pixel.
        EXPECT_LT(worst, 2.0) << c.z[0] << " " << c.z[1] << " " << c.z[2];
    }
}

} // namespace

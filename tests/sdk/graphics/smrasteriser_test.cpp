/*
 * Draws small polygons into bitmaps and reads the pixels back to pin down rounding, fill edges,
 * texture wrapping, clipping and depth clearing. Most tests first clear the target to a background
 * that is neither zero nor a texel value, so an untouched pixel can be told from a drawn one.
 * NamedTexels() makes sources whose colours give away their position, and Polygon() turns short
 * corner lists into vertices. One test also runs the scan converter by itself.
 */
#include "smrasteriser.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Must stay different from 0, the value that polygons without a source leave behind, or the fill
// counts would prove nothing.
constexpr uint32_t RT_BACKGROUND = 0x11223344u;

// A source whose texel (c, r) holds 0xFF000000 | r << 8 | c, so a sampled
// value names the texel it came from.
SMBitmap NamedTexels(int width, int height)
{
    SMBitmap source(width, height, 32);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            source.SetPixel(c, r, 0xFF000000u | uint32_t(r) << 8 | uint32_t(c));
    return source;
}

// Each corner is x, y and two texture coordinates. The vertex's third member is fixed at 1, so no
// test here covers other values of it.
std::vector<SMRasterVertex> Polygon(std::initializer_list<std::array<float, 4>> corners)
{
    std::vector<SMRasterVertex> result;
    for (const auto &c : corners)
        result.push_back(SMRasterVertex{c[0], c[1], 1.0f, c[2], c[3]});
    return result;
}

TEST(Rasteriser, RoundsHalvesAwayFromZero)
{
    // Besides halves, the table covers values beyond the int32_t range, which stop at its limits
    // instead of overflowing. NaN is checked apart and gives 0.
    const struct
    {
        float Value;
        int32_t Expected;
    } cases[] = {{2.5f, 3},  {-2.5f, -3},        {-2.4f, -2},
                 {2.49f, 2}, {0.0f, 0},          {-0.5f, -1},
                 {7.0f, 7},  {3e9f, 2147483647}, {-3e9f, -2147483647 - 1}};
    for (const auto &c : cases)
        EXPECT_EQ(SMRoundRaster(c.Value), c.Expected) << c.Value;
    EXPECT_EQ(SMRoundRaster(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Rasteriser, TriangleFillsDownToButNotIncludingItsBottomRow)
{
    SMBitmap target(16, 16, 32);
    SMRasteriser rasteriser(&target);
    rasteriser.Clear(RT_BACKGROUND);
    auto triangle = Polygon({{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}});
    // ASSERT rather than EXPECT, as the pixel checks mean little if nothing was drawn.
    ASSERT_TRUE(rasteriser.DrawPolygon(3, triangle.data(), nullptr));
    for (int y = 0; y < 16; y++) {
        int filled = 0;
        for (int x = 0; x < 16; x++) {
            if (target.GetPixel(x, y) == 0)
                filled++;
            else
                EXPECT_EQ(target.GetPixel(x, y), RT_BACKGROUND);
        }
        // Both ends of a row are filled: row 0 covers columns 0 to 10, eleven pixels, and row 9
        // covers columns 0 and 1. Row 10, where the lowest corner lies, stays empty.
        if (y < 10) {
            // Row y spans from column 0 to the hypotenuse at 10 - y.
            EXPECT_EQ(filled, 11 - y) << "row " << y;
            EXPECT_EQ(target.GetPixel(0, y), 0u) << "row " << y;
        } else {
            EXPECT_EQ(filled, 0) << "row " << y;
        }
    }
}

TEST(Rasteriser, DegenerateAndEmptyPolygonsDrawNothing)
{
    SMBitmap target(8, 8, 32);
    SMRasteriser rasteriser(&target);
    rasteriser.Clear(RT_BACKGROUND);
    // All three corners round to (3, 3), so nothing is left to fill although the unrounded points
    // differ.
    auto point = Polygon({{3.2f, 3.4f, 0, 0}, {2.8f, 2.6f, 0, 0}, {3.4f, 3.1f, 0, 0}});
    EXPECT_FALSE(rasteriser.DrawPolygon(3, point.data(), nullptr));
    EXPECT_FALSE(rasteriser.DrawPolygon(0, point.data(), nullptr));
    EXPECT_FALSE(rasteriser.DrawPolygon(3, nullptr, nullptr));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(target.GetPixel(x, y), RT_BACKGROUND);
}

TEST(Rasteriser, SamplesNearestTexelWithRepeatWrap)
{
    SMBitmap source = NamedTexels(4, 4);
    // Coordinates are scaled by the size and wrapped: 0.25 * 4 is column 1, and 1.25 * 4 = 5 wraps
    // to 1. Below zero, -0.75 * 4 = -3 also wraps to 1, where a plain remainder would stay
    // negative. The values are multiples of a quarter, which float holds exactly even at 9999.25.
    const struct
    {
        const char *Name;
        float S, T;
        int Column, Row;
    } cases[] = {
        {"inside", 0.25f, 0.5f, 1, 2},         {"one beyond", 1.25f, 1.5f, 1, 2},
        {"below zero", -0.75f, -0.5f, 1, 2},   {"far below the offset", -5000.75f, -3000.5f, 1, 2},
        {"far above", 9999.25f, 123.5f, 1, 2},
    };
    for (const auto &c : cases) {
        SMBitmap target(4, 4, 32);
        SMRasteriser rasteriser(&target);
        rasteriser.Clear(RT_BACKGROUND);
        // A flat-coloured quad: every corner at the same texture coordinates.
        auto quad = Polygon({{0, 0, c.S, c.T}, {4, 0, c.S, c.T}, {4, 4, c.S, c.T}, {0, 4, c.S, c.T}});
        ASSERT_TRUE(rasteriser.DrawPolygon(4, quad.data(), &source)) << c.Name;
        EXPECT_EQ(target.GetPixel(1, 1), source.GetPixel(c.Column, c.Row)) << c.Name;
    }
}

TEST(Rasteriser, CopiesTheSourceAcrossAQuadAndClipsAtTheEdges)
{
    SMBitmap source = NamedTexels(8, 8);
    // Replaces 0xFF000503 with a colour whose alpha is not FF, to show that all 32 bits are copied
    // without blending.
    source.SetPixel(3, 5, 0x12345678u);
    SMBitmap target(8, 8, 32);
    SMRasteriser rasteriser(&target);
    rasteriser.Clear(RT_BACKGROUND);
    // One texel per pixel; the right column and bottom row of the quad end
    // on the polygon's edge.
    auto quad = Polygon({{0, 0, 0, 0}, {8, 0, 1, 0}, {8, 8, 1, 1}, {0, 8, 0, 1}});
    // Pixel x samples at x / 8, which is texel x. Since row ends are inclusive, column 8 would be
    // drawn too; it lies outside the target and has to be clipped.
    ASSERT_TRUE(rasteriser.DrawPolygon(4, quad.data(), &source));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(target.GetPixel(x, y), source.GetPixel(x, y)) << x << "," << y;
    // A polygon far outside, or reaching far out, clips without harm.
    auto outside = Polygon({{-1e8f, -1e8f, 0, 0}, {1e8f, -1e8f, 1, 0}, {1e8f, 1e8f, 1, 1}});
    EXPECT_TRUE(rasteriser.DrawPolygon(3, outside.data(), &source));
    auto nan = Polygon({{NAN, 0, 0, 0}, {5, 0, NAN, 0}, {5, 5, 1, INFINITY}});
    // Only the return value is checked here; which pixels such corners touch is left open.
    EXPECT_TRUE(rasteriser.DrawPolygon(3, nan.data(), &source));
}

TEST(Rasteriser, ZBufferClearsFarAndRefusesRowsOutside)
{
    SMBitmap target(5, 3, 32);
    SMRasteriser rasteriser(&target);
    rasteriser.Clear(0xFF00FF00u);
    SMZBuffer *z = rasteriser.GetZBuffer();
    ASSERT_EQ(z->GetWidth(), 5);
    ASSERT_EQ(z->GetHeight(), 3);
    // One row before the first and one past the last give null, so a caller has to check the
    // result before indexing it.
    EXPECT_EQ(z->GetRow(-1), nullptr);
    EXPECT_EQ(z->GetRow(3), nullptr);
    ASSERT_NE(z->GetRow(2), nullptr);
    // The last column of the last row, to show that clearing reaches the far corner. The value is
    // 2 to the power of 31, which float stores exactly.
    EXPECT_EQ(z->GetRow(2)[4], 2147483648.0f);
    EXPECT_EQ(target.GetPixel(4, 2), 0xFF00FF00u);
}

TEST(Rasteriser, SpanTableFollowsTheTargetHeight)
{
    SMScanConverter converter;
    EXPECT_EQ(converter.GetCapacity(), 2048);
    // A scan keeps the polygon's rounded column range.
    auto small = Polygon({{3.4f, 1, 0, 0}, {9.6f, 1, 0, 0}, {6, 8, 0, 0}});
    ASSERT_TRUE(converter.ScanPolygon(3, small.data()));
    // 3.4 rounds down to 3 and 9.6 up to 10; the corner at 6 lies between them.
    EXPECT_EQ(converter.GetMinX(), 3);
    EXPECT_EQ(converter.GetMaxX(), 10);
    // 3000 rows exceed the 2048 that a new converter holds, so drawing works only if the
    // rasteriser makes room for the target's height.
    SMBitmap tall(2, 3000, 32);
    SMRasteriser rasteriser(&tall);
    auto strip = Polygon({{0, 0, 0, 0}, {2, 0, 0, 0}, {2, 3000, 0, 0}, {0, 3000, 0, 0}});
    rasteriser.Clear(RT_BACKGROUND);
    ASSERT_TRUE(rasteriser.DrawPolygon(4, strip.data(), nullptr));
    // Row 2999 is the last one filled, as the bottom edge at 3000 is left out. Rows 2999 and 2500
    // both lie past the starting capacity.
    EXPECT_EQ(tall.GetPixel(0, 2999), 0u);
    EXPECT_EQ(tall.GetPixel(0, 2500), 0u);
}

} // namespace

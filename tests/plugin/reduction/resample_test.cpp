/*
 * Checks the image resampler through its row pass, its column pass and the combined ResampleImage.
 * Exact values are asserted where the result is known: unchanged sizes, a single enlarged pixel
 * and a halved alternating pattern. Other size changes are held to bounds only, and input that
 * does not fit its stated size must give an empty array.
 */
#include "resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace {

uint32_t Grey(uint32_t v)
{
    // Repeats one value in all four bytes, so Grey(19) is 0x13131313 and one comparison covers
    // every channel.
    return v | v << 8 | v << 16 | v << 24;
}

TEST(Resample, EqualSizesReturnTheSameArray)
{
    CPixelArray pixels(6, 0x11223344u);
    const uint32_t *before = pixels.data();
    // Moving the array in and comparing the data pointer shows that equal sizes hand back the same
    // storage, not an equal copy.
    CPixelArray result = ResampleImage(std::move(pixels), 3, 2, 3, 2);
    EXPECT_EQ(result.data(), before);
    EXPECT_EQ(result.size(), 6u);
}

TEST(Resample, EnlargingOnePixelCopiesIt)
{
    // Braces make an array holding this one pixel. Its four bytes all differ, so swapped channels
    // would show up.
    CPixelArray row = ResampleRows(CPixelArray{0x80FF4001u}, 1, 1, 4);
    ASSERT_EQ(row.size(), 4u);
    for (uint32_t p : row)
        EXPECT_EQ(p, 0x80FF4001u);
    CPixelArray both = ResampleImage(CPixelArray{0x80FF4001u}, 1, 1, 4, 3);
    ASSERT_EQ(both.size(), 12u);
    for (uint32_t p : both)
        EXPECT_EQ(p, 0x80FF4001u);
}

TEST(Resample, HalvingAlternatingRowAveragesWithClampedStart)
{
    const uint32_t n = 32;
    CPixelArray row(n);
    for (uint32_t i = 0; i < n; ++i)
        row[i] = Grey(i % 2 ? 255 : 0);
    const CPixelArray half = ResampleRows(row, n, 1, n / 2);
    ASSERT_EQ(half.size(), n / 2);
    // The first pixel is the exception because its samples are clamped at the start of the row.
    // The inner ones average 0 and 255 to 127.5, which is cut to 127. The last pixel is left out
    // of the check.
    EXPECT_EQ(half[0], Grey(19));
    for (uint32_t x = 1; x + 1 < n / 2; ++x)
        EXPECT_EQ(half[x], Grey(127)) << "at " << x;
    // The same along a column.
    const CPixelArray column = ResampleColumns(row, 1, n, n / 2);
    ASSERT_EQ(column.size(), n / 2);
    EXPECT_EQ(column[0], Grey(19));
    EXPECT_EQ(column[5], Grey(127));
}

TEST(Resample, OutputStaysWithinByteRangeAndKeepsFlatAreas)
{
    // Sizes that take each order of the two passes, and single passes.
    const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> cases[] = {
        {13, 7, 5, 11}, {13, 7, 26, 3}, {8, 8, 8, 3}, {8, 8, 3, 8}, {300, 5, 256, 4}, {5, 9, 512, 512},
    };
    for (const auto &[w, h, nw, nh] : cases) {
        CPixelArray pixels(static_cast<size_t>(w) * h);
        // Multiplying the index and keeping the low 32 bits gives a varied pattern that is the
        // same on every run.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (i * 2654435761u) ^ 0xA5A5A5A5u;
        CPixelArray result = ResampleImage(pixels, w, h, nw, nh);
        ASSERT_EQ(result.size(), static_cast<size_t>(nw) * nh) << w << "x" << h << " to " << nw << "x" << nh;
        CPixelArray flat(static_cast<size_t>(w) * h, 0xFF00FF7Fu);
        CPixelArray flatResult = ResampleImage(flat, w, h, nw, nh);
        for (uint32_t p : flatResult) {
            // Truncation may cost a flat image one step per pass, never gain one.
            for (int b = 0; b < 4; ++b) {
                const int got = static_cast<int>((p >> (8 * b)) & 0xFF);
                const int want = static_cast<int>((0xFF00FF7Fu >> (8 * b)) & 0xFF);
                EXPECT_LE(got, want);
                // Two steps are allowed because an image can go through two passes, each losing at
                // most one: a byte of 127 may come back as 125 but not as 128.
                EXPECT_GE(got, want - 2);
            }
        }
    }
}

TEST(Resample, BadInputGivesNothing)
{
    // Five pixels cannot fill 2 x 3. The next calls have a zero target width, no pixels at all, a
    // zero width for the row pass, and 6 pixels where 3 x 3 needs 9.
    EXPECT_TRUE(ResampleImage(CPixelArray(5), 2, 3, 4, 4).empty());
    EXPECT_TRUE(ResampleImage(CPixelArray(6), 2, 3, 0, 4).empty());
    EXPECT_TRUE(ResampleImage(CPixelArray(), 0, 0, 4, 4).empty());
    EXPECT_TRUE(ResampleRows(CPixelArray(6), 2, 3, 0).empty());
    EXPECT_TRUE(ResampleColumns(CPixelArray(6), 3, 3, 2).empty());
}

} // namespace

/*
 * Checks the palette quantiser from its outer call down to its box arithmetic. Packed blue, green,
 * red pixels give one index each and a palette of 768 bytes, whose entries hold the channels in
 * the reverse order, each as four times a 6-bit cell index. The photograph test maps indices back
 * to pixels to measure the loss and compares the inverse map with a full search; the last test
 * drives the histogram functions directly with huge counts.
 */
#include "imagetesthelpers.h"
#include "palettequantizer.h"

#include <gtest/gtest.h>

#include <set>

TEST(PaletteQuantizer, SingleColourGivesOneEntryAndZeroIndices)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 12; ++i)
        pixels.insert(pixels.end(), {255, 255, 255});
    std::vector<uint8_t> palette;
    // Rows are packed here, without padding, and the palette is sized for 256 entries however few
    // are used.
    const std::vector<uint8_t> indices = QuantizeToPalette(pixels.data(), 4, 3, 256, palette);
    ASSERT_EQ(indices.size(), 12u);
    ASSERT_EQ(palette.size(), 768u);
    EXPECT_EQ(palette[0], 252) << "four times the cell index: white comes out as 252";
    EXPECT_EQ(palette[1], 252);
    EXPECT_EQ(palette[2], 252);
    for (size_t i = 3; i < 768; ++i)
        EXPECT_EQ(palette[i], 0);
    for (uint8_t index : indices)
        EXPECT_EQ(index, 0);
}

TEST(PaletteQuantizer, TwoColoursSplitOnTheFirstDifferingAxis)
{
    // Pixel byte 2 is axis 0: equal there, different on axis 1 (byte 1).
    const std::vector<uint8_t> pixels = {10, 40, 100, 10, 200, 100, 10, 40, 100};
    std::vector<uint8_t> palette;
    const std::vector<uint8_t> indices = QuantizeToPalette(pixels.data(), 3, 1, 256, palette);
    ASSERT_EQ(indices.size(), 3u);
    // Axis 0 comes first in the palette, so an entry holds the pixel's bytes in reverse. Cells of
    // 4 keep 100 and 40 as they are and turn 10 into 8.
    EXPECT_EQ(palette[0], 100 / 4 * 4);
    EXPECT_EQ(palette[1], 40 / 4 * 4);
    EXPECT_EQ(palette[2], 10 / 4 * 4);
    EXPECT_EQ(palette[3 + 1], 200 / 4 * 4);
    EXPECT_EQ(palette[6], 0) << "only two entries";
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    EXPECT_EQ(indices[2], 0);
}

TEST(PaletteQuantizer, PhotographGetsAtMost256ColoursWithAReportedPsnr)
{
    // The exclamation mark makes ImageMagick ignore the aspect ratio, so the picture is exactly
    // 128 x 150.
    const imagetest::Image photo =
        imagetest::LoadPhoto(std::string(imagetest::SampleFolder()) + "grace_hopper.jpg", "-resize 128x150!");
    // LoadPhoto reports its failures without stopping the test and may return an empty image, so
    // the test must stop here.
    ASSERT_FALSE(photo.Pixels.empty());
    std::vector<uint8_t> palette;
    const std::vector<uint8_t> indices =
        QuantizeToPalette(photo.Pixels.data(), photo.Width, photo.Height, 256, palette);
    ASSERT_EQ(indices.size(), size_t(photo.Width) * photo.Height);
    std::set<uint8_t> used(indices.begin(), indices.end());
    EXPECT_LE(used.size(), 256u);
    EXPECT_GT(used.size(), 200u) << "a photograph has more than 256 distinct cells";
    // Palette entries are turned back to blue, green, red to line up with the photograph's bytes.
    std::vector<uint8_t> mapped;
    for (uint8_t index : indices)
        mapped.insert(mapped.end(), {palette[3 * index + 2], palette[3 * index + 1], palette[3 * index]});
    const double psnr = imagetest::Psnr(mapped, photo.Pixels);
    RecordProperty("palette_psnr", std::to_string(psnr));
    std::printf("palette quantiser PSNR on the photograph: %.2f dB\n", psnr);
    EXPECT_GT(psnr, 28.0);

    // The index of every cell is its exact nearest palette colour.
    const std::vector<uint8_t> map = BuildInverseMap(256, palette.data());
    // A step of 997 samples 263 of the 262144 cells and varies all three axes.
    for (size_t cell = 0; cell < map.size(); cell += 997) {
        // Unpacks 6 bits an axis and takes the cell's centre: cell 997 is 0, 15, 37, which gives
        // 2, 62, 150.
        const int a[3] = {int(cell >> 12) * 4 + 2, int((cell >> 6) & 63) * 4 + 2, int(cell & 63) * 4 + 2};
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d += (palette[3 * i + c] - a[c]) * (palette[3 * i + c] - a[c]);
            // The strict comparison keeps the lowest index among equally near colours, and the map
            // must settle ties the same way.
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        EXPECT_EQ(map[cell], best) << cell;
    }
}

TEST(PaletteQuantizer, RefusesBadArguments)
{
    // One valid pixel, so each call below fails for a single reason: null pixels, zero width, 257
    // colours, no colours.
    const uint8_t pixel[3] = {1, 2, 3};
    std::vector<uint8_t> palette;
    EXPECT_TRUE(QuantizeToPalette(nullptr, 1, 1, 256, palette).empty());
    EXPECT_TRUE(QuantizeToPalette(pixel, 0, 1, 256, palette).empty());
    EXPECT_TRUE(QuantizeToPalette(pixel, 1, 1, 257, palette).empty());
    EXPECT_TRUE(QuantizeToPalette(pixel, 1, 1, 0, palette).empty());
}

TEST(PaletteQuantizer, BoxSumsDoNotWrapOnLargeCounts)
{
    // Two cells with counts near the top of a u32: the sums and the sum of
    // squares need more than 32 bits, and the error of a box must stay exact.
    std::vector<uint32_t> histogram(64 * 64 * 64, 0);
    const uint64_t many = 0xF0000000u;
    // A cell's index is (axis 0 * 64 + axis 1) * 64 + axis 2, so this is the brightest cell and 0
    // the darkest.
    histogram[(63 * 64 + 63) * 64 + 63] = static_cast<uint32_t>(many);
    histogram[0] = static_cast<uint32_t>(many);
    // Box bounds are inclusive: Lower equal to Upper is a box of one cell.
    PaletteBox white;
    for (int c = 0; c < 3; ++c) {
        white.Lower[c] = 63;
        white.Upper[c] = 63;
    }
    BoxStatistics(histogram, white);
    EXPECT_EQ(white.Count, many);
    EXPECT_EQ(white.Sum[0], many * 63);
    EXPECT_EQ(white.SumSquares, many * 3 * 63 * 63);
    // The squares sum to n * 3 * 63^2, exactly the squared sums divided by n, so nothing may
    // remain. One squared sum is about 6.4e22, which is beyond 64 bits.
    EXPECT_EQ(BoxError(white.Count, white.SumSquares, white.Sum), 0u) << "one cell has no error";

    // Only Upper is set; the box reaches cell 0 because Lower starts at 0.
    PaletteBox both;
    for (int c = 0; c < 3; ++c)
        both.Upper[c] = 63;
    BoxStatistics(histogram, both);
    EXPECT_EQ(both.Count, 2 * many);
    // Half the pixels 63 away on each axis from the mean's other half:
    // error = n * 3 * 31.5^2 within the rounding of F.
    const double expected = double(2 * many) * 3 * 31.5 * 31.5;
    EXPECT_NEAR(double(BoxError(both.Count, both.SumSquares, both.Sum)), expected, expected * 1e-6);

    // Through the whole quantiser the two colours stay apart.
    uint8_t palette[768] = {};
    uint32_t count = 0;
    // Entry 1 begins at palette byte 3, and 63 * 4 = 252.
    BuildPalette(histogram, 256, palette, count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(palette[0], 0);
    EXPECT_EQ(palette[3], 252);
}

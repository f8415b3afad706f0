/*
 * Feeds small hand-made pictures to the median cut quantiser and checks the number of colours
 * returned, the palette bytes and the index of each pixel. Pixels go in as rows padded to 4 bytes,
 * and the indices come back in rows padded the same way, so index lookups use the padded width.
 * The expected colours are centres of cells that keep 5, 6 and 5 bits of the three channels.
 */
#include "mediancutquantizer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Rows of 3-byte pixels padded to 4 bytes.
std::vector<uint8_t> Rows(const std::vector<std::array<uint8_t, 3>> &pixels, uint32_t width)
{
    // The pixel count must be a multiple of width, since the division drops a partial row that the
    // copy below would still write.
    const uint32_t height = static_cast<uint32_t>(pixels.size()) / width;
    // Width 5 needs 15 bytes, which round up to 16.
    const uint32_t row = (3 * width + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(row) * height, 0);
    for (size_t i = 0; i < pixels.size(); ++i)
        std::copy(pixels[i].begin(), pixels[i].end(), &out[(i / width) * row + 3 * (i % width)]);
    return out;
}

} // namespace

TEST(MedianCutQuantizer, DistinctCellsBecomeTheirOwnColours)
{
    // Channel 0 steps by 24, three cells of 8, so all ten pixels fall into different cells.
    std::vector<std::array<uint8_t, 3>> pixels;
    for (uint8_t i = 0; i < 10; ++i)
        pixels.push_back(
            {static_cast<uint8_t>(i * 24), static_cast<uint8_t>(255 - i * 20), static_cast<uint8_t>(i * 9)});
    const std::vector<uint8_t> rows = Rows(pixels, 5);
    // Five indices a row are padded to 8, for two rows.
    std::vector<uint8_t> indices(8 * 2), palette(256 * 3);
    CMedianCutQuantizer quantizer;
    ASSERT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 256, 5, 2), 10u);
    std::set<std::array<int, 3>> centres;
    // A cell's colour is its centre: channel 0 value 24 is cell 3, and 3 * 8 + 4 = 28.
    for (const auto &p : pixels)
        centres.insert({(p[0] >> 3) * 8 + 4, (p[1] >> 2) * 4 + 2, (p[2] >> 3) * 8 + 4});
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(centres.count({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]})) << i;
    }
    // Comparing channel 0 is enough here, because no two pixels share a cell on that channel.
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t index = indices[(i / 5) * 8 + i % 5];
        EXPECT_EQ(palette[3 * index], (pixels[i][0] >> 3) * 8 + 4)
            << "each pixel maps to its own cell's colour";
    }
}

TEST(MedianCutQuantizer, UniformImageMapsToIndexZeroAndZeroArgumentsGiveNothing)
{
    const std::vector<std::array<uint8_t, 3>> pixels(12, {90, 10, 200});
    const std::vector<uint8_t> rows = Rows(pixels, 4);
    // The indices start at 7, so a zero afterwards proves that the quantiser wrote it.
    std::vector<uint8_t> indices(4 * 3, 7), palette(256 * 3);
    CMedianCutQuantizer quantizer;
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 256, 4, 3), 1u);
    for (uint8_t index : indices)
        EXPECT_EQ(index, 0);
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), true, false, palette.data(), 256, 4, 3), 1u);
    for (uint8_t index : indices)
        EXPECT_EQ(index, 0) << "dithering a flat image adds no error";
    // A null picture, no wanted colours and a zero width each return 0 colours.
    EXPECT_EQ(quantizer.Quantize(nullptr, indices.data(), false, false, palette.data(), 256, 4, 3), 0u);
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 0, 4, 3), 0u);
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 256, 0, 3), 0u);
}

TEST(MedianCutQuantizer, FullBoxVolumeIsKeptWhole)
{
    // Opposite corners of the colour cube make the first box the whole cube.
    const std::vector<std::array<uint8_t, 3>> pixels = {{0, 0, 0}, {255, 255, 255}};
    const std::vector<uint8_t> rows = Rows(pixels, 2);
    std::vector<uint8_t> indices(4), palette(256 * 3);
    CMedianCutQuantizer quantizer;
    // With one wanted colour the box is never split, so its volume can be read as first built. The
    // sum 61504 + 571536 + 246016 = 879056 needs more than 16 bits.
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 1, 2, 1), 1u);
    ASSERT_EQ(quantizer.Boxes().size(), 1u);
    EXPECT_EQ(quantizer.Boxes()[0].Volume, 879056u) << "(31 x 8)^2 + (63 x 12)^2 + (31 x 16)^2";
    EXPECT_EQ(quantizer.Quantize(rows.data(), indices.data(), false, false, palette.data(), 2, 2, 1), 2u);
    // The two entries are the centres of the end cells: 0 gives 4 and 2, while 31 * 8 + 4 = 252
    // and 63 * 4 + 2 = 254.
    EXPECT_EQ(palette[0], 4);
    EXPECT_EQ(palette[1], 2);
    EXPECT_EQ(palette[3], 252);
    EXPECT_EQ(palette[4], 254);
    EXPECT_NE(indices[0], indices[1]);
    // Two wanted colours: the first split runs along the longest scaled axis
    // (axis 1 here, whose cells are finest), at the middle of the box.
    const std::vector<std::array<uint8_t, 3>> spread = {{0, 0, 0}, {0, 100, 0}, {0, 255, 0}, {100, 0, 0}};
    const std::vector<uint8_t> spreadRows = Rows(spread, 4);
    std::vector<uint8_t> spreadIndices(4);
    EXPECT_EQ(
        quantizer.Quantize(spreadRows.data(), spreadIndices.data(), false, false, palette.data(), 2, 4, 1),
        2u);
    // The green cells are 0, 25, 63 and 0, so a cut halfway through 0..63 leaves only pixel 2 in
    // the upper half. Pixel 3 differs on channel 0, but its 12 cells there are a shorter side and
    // are not split.
    EXPECT_EQ(spreadIndices[0], spreadIndices[1]) << "green 0 and 100 share the lower half of axis 1";
    EXPECT_EQ(spreadIndices[0], spreadIndices[3]);
    EXPECT_NE(spreadIndices[0], spreadIndices[2]);
}

TEST(MedianCutQuantizer, DitheredGradientUsesAtMostTheWantedColours)
{
    // The product x * y passes 255 and wraps in the cast, which spreads the third channel over
    // many cells.
    std::vector<std::array<uint8_t, 3>> pixels;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 33; ++x)
            pixels.push_back(
                {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 12), static_cast<uint8_t>(x * y)});
    const std::vector<uint8_t> rows = Rows(pixels, 33);
    // 33 indices a row are padded to 36.
    std::vector<uint8_t> indices(36 * 20), palette(256 * 3);
    CMedianCutQuantizer quantizer;
    const uint32_t colours =
        quantizer.Quantize(rows.data(), indices.data(), true, false, palette.data(), 16, 33, 20);
    EXPECT_EQ(colours, 16u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 33; ++x)
            EXPECT_LT(indices[y * 36 + x], 16);
}

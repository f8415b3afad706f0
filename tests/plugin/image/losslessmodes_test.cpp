/*
 * Splits small byte arrays into decimated parts in place and merges them back, checking the order
 * of the parts, their sizes and the restored bytes. Input rows may carry padding while merged rows
 * come out packed, so the comparisons cover only the first width x height bytes.
 */
#include "losslessmodes.h"

#include <gtest/gtest.h>

#include <numeric>

TEST(LosslessModes, OneDecimationStepSplitsEvenAndOddRowsAndColumns)
{
    // 5 x 3 with one padding byte a row (rows of 6 bytes).
    std::vector<uint8_t> array = {0, 1, 2, 3, 4, 99, 10, 11, 12, 13, 14, 99, 20, 21, 22, 23, 24, 99};
    size_t partStart = 0;
    // The arguments run height, width, padding. Even rows give their even columns first, then
    // their odd ones (1, 3, 21, 23); the odd row 10 to 14 follows whole, and the padding bytes 99
    // drop out.
    SplitLevel(array.data(), partStart, 3, 5, 1);
    EXPECT_EQ(partStart, 6u) << "3 x 2 even-row, even-column bytes";
    const std::vector<uint8_t> want = {0, 2, 4, 20, 22, 24, 1, 3, 21, 23, 10, 11, 12, 13, 14};
    EXPECT_EQ(std::vector<uint8_t>(array.begin(), array.begin() + 15), want);
    MergeLevel(array.data(), 3, 5);
    const std::vector<uint8_t> back = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24};
    EXPECT_EQ(std::vector<uint8_t>(array.begin(), array.begin() + 15), back);
}

TEST(LosslessModes, PyramidRoundTripsAndItsLevelSizesAddUp)
{
    for (auto [w, h, levels] : {std::tuple{37u, 29u, 3u}, {64u, 48u, 4u}, {7u, 7u, 1u}, {101u, 9u, 5u}}) {
        // Brings a row to a multiple of 4 bytes: width 37 gets 3, width 64 none.
        const uint32_t padding = (4 - w % 4) % 4;
        std::vector<uint8_t> indices(size_t(w + padding) * h, 0), source;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                indices[y * (w + padding) + x] = static_cast<uint8_t>(x * 7 + y * 13);
                source.push_back(static_cast<uint8_t>(x * 7 + y * 13));
            }
        std::vector<size_t> starts;
        BuildPyramid(indices.data(), starts, w, h, levels, padding);
        const std::vector<size_t> sizes = PyramidLevelSizes(w, h, levels);
        ASSERT_EQ(sizes.size(), levels + 1);
        EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t(0)), size_t(w) * h);
        // Odd sizes round up: 37 x 29 gives 19 x 15 = 285.
        EXPECT_EQ(starts[0], size_t((w + 1) / 2) * ((h + 1) / 2)) << "the first step's details start there";
        MergePyramid(indices.data(), w, h, levels);
        EXPECT_EQ(std::vector<uint8_t>(indices.begin(), indices.begin() + source.size()), source)
            << w << "x" << h;
    }
}

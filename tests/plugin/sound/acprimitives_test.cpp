/*
 * Checks the decoder's small arithmetic steps one at a time against values worked out by hand:
 * gain expansion, LSP spacing and rebuilding, the periodic component, codebook gathering and the
 * thinning of spectra. Many inputs are counting patterns, so a wrong row, stride or sign shows up
 * directly in the number that comes out. Functions that need scratch memory get an arena, and its
 * Top is compared before and after the call because they must give back what they took.
 */
#include "acprimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

TEST(AcPrimitives, MuLawExpandEnds)
{
    // The curve must map 0 to 0 and the maximum to itself, clamp inputs beyond the maximum, and be
    // odd.
    const float maxima[] = {255.0f, 31.0f, 25000.0f};
    for (float max : maxima) {
        EXPECT_NEAR(MuLawExpand(max, max, 100.0f), max, max * 1e-6f);
        EXPECT_EQ(MuLawExpand(0.0f, max, 100.0f), 0.0f);
        EXPECT_NEAR(MuLawExpand(max * 3.0f, max, 100.0f), max, max * 1e-6f);
        EXPECT_NEAR(MuLawExpand(-max * 3.0f, max, 100.0f), -max, max * 1e-6f);
        EXPECT_EQ(MuLawExpand(-max / 3.0f, max, 100.0f), -MuLawExpand(max / 3.0f, max, 100.0f));
    }
    // Index 0 stands for the middle of the first step, not for zero: half of 25000 / 127 is
    // 98.425, which the curve expands to 2.637.
    EXPECT_NEAR(DequantisePpcGain(0, 25000.0f / 127.0f, 200.0f), 2.637f, 0.001f);
    EXPECT_NEAR(MuLawExpand(98.425f, 25000.0f, 200.0f), 2.637f, 0.001f);
}

TEST(AcPrimitives, SpreadLspsMovesBothNeighbours)
{
    // The first gap is 0.00005 where 0.0001 is required. The missing 0.00005 is shared, so one
    // value drops by 0.000025 and the other rises by 0.000025.
    float v[3] = {1.0f, 1.00005f, 2.0f};
    SpreadLsps(v, 3, 0.0001f);
    EXPECT_NEAR(v[0], 0.999975f, 1e-6f);
    EXPECT_NEAR(v[1], 1.000075f, 1e-6f);
    EXPECT_EQ(v[2], 2.0f);
}

TEST(AcPrimitives, RebuildLspsAddsTheStagesSplitBySplit)
{
    AcLspTables tables{};
    // Rows 0 to 31 form the first stage and the rows from 32 on the second. Their patterns differ,
    // so the sum tells which rows were read.
    for (int r = 0; r < AC_LSP_STAGE_ROWS; ++r)
        for (int j = 0; j < AC_LSP_MAX_ORDER; ++j)
            tables.Stage[r][j] = r < 32 ? 0.2f * (j + 1) + 0.001f * r : 0.01f * (r - 32);
    // The splits cover elements 0 to 2, 3 to 7 and 8 to 11; the last three indices pick one
    // second-stage row for each.
    int bounds[4] = {0, 3, 8, 12};
    AcLspStages stages{tables.Stage, 32, 12, 3, bounds};
    const uint32_t indices[5] = {0, 4, 1, 2, 3};
    float w[12], a[12], lsp[12], residual[12];
    std::fill(w, w + 12, 1.0f);
    std::fill(a, a + 12, 0.0f);
    RebuildLsps(indices, stages, w, a, lsp, residual);
    for (int j = 0; j < 12; ++j) {
        float second = j < 3 ? 0.01f : (j < 8 ? 0.02f : 0.03f);
        EXPECT_FLOAT_EQ(residual[j], 0.2f * (j + 1) + 0.004f + second);
        EXPECT_FLOAT_EQ(lsp[j], residual[j]);
    }
    // The result is w times the residual plus a, which the first call could not show with weight 1
    // and offset 0.
    std::fill(w, w + 12, 0.5f);
    std::fill(a, a + 12, 1.0f);
    RebuildLsps(indices, stages, w, a, lsp, residual);
    EXPECT_FLOAT_EQ(lsp[11], 0.5f * residual[11] + 1.0f);
}

TEST(AcPrimitives, PeriodicWidthsByRate)
{
    AcPpcShape eight{8, 20, 255, 512, 1};
    float w = 0.0f;
    int width = 0;
    PeriodicSpacing(eight, 0, &w, &width);
    EXPECT_EQ(w, 12.799999f);
    PeriodicSpacing(eight, 255, &w, &width);
    EXPECT_EQ(w, 76.799995f);
    // The indices are multiples of 51, a fifth of 255, and the expected width is the index divided
    // by 51.
    const uint32_t pitches[] = {0, 51, 102, 153, 255};
    const int widths[] = {0, 1, 2, 3, 5};
    for (int i = 0; i < 5; ++i) {
        PeriodicSpacing(eight, pitches[i], &w, &width);
        EXPECT_EQ(width, widths[i]) << pitches[i];
    }
    const struct
    {
        AcPpcShape Shape;
        int Low, High;
    } ranges[] = {{{11, 30, 511, 512, 1}, 1, 9},
                  {{16, 60, 511, 1024, 1}, 2, 13},
                  {{22, 36, 511, 1024, 1}, 1, 7},
                  {{44, 54, 511, 2048, 1}, 1, 11}};
    for (const auto &r : ranges) {
        PeriodicSpacing(r.Shape, 0, &w, &width);
        EXPECT_EQ(width, r.Low) << r.Shape.RateCode;
        PeriodicSpacing(r.Shape, 511, &w, &width);
        EXPECT_EQ(width, r.High) << r.Shape.RateCode;
    }
}

TEST(AcPrimitives, PeriodicPeaksSitAtTheHarmonics)
{
    AcPpcShape shape{8, 20, 255, 512, 2};
    std::vector<float> values(40);
    std::iota(values.begin(), values.end(), 1.0f);
    // Filled with -1 so that the count of zeros below proves that unused positions are cleared,
    // not skipped.
    std::vector<float> spectrum(1024, -1.0f);
    const uint32_t pitch[2] = {0, 255};
    PlacePeriodicPeaks(pitch, values.data(), spectrum.data(), shape);
    // Width 0: one value at each harmonic of 12.8 coefficients.
    EXPECT_EQ(spectrum[13], 1.0f);
    // Positions round to the nearest coefficient: 2 · 12.8 = 25.6 gives 26 and 19 · 12.8 = 243.2
    // gives 243.
    EXPECT_EQ(spectrum[26], 2.0f);
    EXPECT_EQ(spectrum[243], 19.0f); // h stops below 20: the 20th value is never placed
    EXPECT_EQ(std::count(spectrum.begin(), spectrum.begin() + 512, 0.0f), 512 - 19);
    // Width 5: two values at the bottom, then five around each harmonic.
    EXPECT_EQ(spectrum[512], 21.0f);
    EXPECT_EQ(spectrum[513], 22.0f);
    EXPECT_EQ(spectrum[512 + 77 - 2], 23.0f);
    EXPECT_EQ(spectrum[512 + 77 + 2], 27.0f);
    EXPECT_EQ(spectrum[512 + 154 - 2], 28.0f);
}

TEST(AcPrimitives, PeriodicComponentSignsAndRows)
{
    AcScratchArena *arena = nullptr;
    ASSERT_EQ(CreateArena(4096, &arena), 0);
    AcVectorSet ppc;
    ppc.Count = 2;
    ppc.Dimension = 10;
    ppc.Lengths = {10, 10};
    for (uint16_t i = 0; i < 20; ++i)
        ppc.Interleave.push_back(i);
    // Two books of 64 rows with 10 floats each, so the second starts at row 64. Every float equals
    // its index, which makes element 0 of row r equal to 10r.
    std::vector<float> codebook(1280);
    for (size_t i = 0; i < codebook.size(); ++i)
        codebook[i] = static_cast<float>(i);
    AcPpcShape shape{8, 20, 255, 512, 1};
    const uint32_t pitch[1] = {0};
    const uint32_t first[2] = {3, 64 + 3};
    const uint32_t second[2] = {5, 5};
    std::vector<float> spectrum(512);
    uint8_t *top = arena->Top;
    RebuildPeriodicComponent(arena, pitch, first, second, spectrum.data(), ppc, shape, codebook.data());
    EXPECT_EQ(arena->Top, top);
    // Element 0 of vector 0: rows 3 and 64 + 5, both positive.
    EXPECT_EQ(spectrum[13], 0.5f * 30.0f + 0.5f * (69 * 10));
    // Element 0 of vector 1: row 3 negated by bit 6.
    EXPECT_EQ(spectrum[static_cast<int>(11 * 12.799999 + 0.5)], -0.5f * 30.0f + 0.5f * (69 * 10));
    FreeArena(&arena);
}

TEST(AcPrimitives, GatherInterleavesTheParts)
{
    const float codebook[12] = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32};
    const uint32_t indices[2] = {3, 1};
    float out[6];
    // Element k of part p lands at out[2k + p], so rows 3 and 1 come out woven together.
    GatherCodebookRows(indices, out, 2, 3, codebook);
    const float expected[6] = {30, 10, 31, 11, 32, 12};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]);
}

TEST(AcPrimitives, KeepLargestKeepsTheRankedValues)
{
    AcScratchArena *arena = nullptr;
    ASSERT_EQ(CreateArena(AC_DECODER_ARENA_BYTES, &arena), 0);
    float eight[8] = {0.5f, 0.1f, -3.0f, 2.0f, 0.2f, -0.3f, 4.0f, 1.0f};
    // The count of 3 includes element 1, which leaves two places to be won by magnitude.
    KeepLargest(arena, eight, 3, 8);
    const float expected[8] = {0, 0.1f, 0, 0, 0, 0, 4.0f, 0};
    // Element 1 always stays; the other two kept are the largest: 4 and -3.
    EXPECT_EQ(std::count(eight, eight + 8, 0.0f), 5);
    EXPECT_EQ(eight[1], expected[1]);
    EXPECT_EQ(eight[6], 4.0f);
    EXPECT_EQ(eight[2], -3.0f);

    std::mt19937 generator(47);
    for (int round = 0; round < 200; ++round) {
        int length = 2 + static_cast<int>(generator() % 2047);
        int keep = 1 + static_cast<int>(generator() % static_cast<unsigned>(length));
        std::vector<float> values(static_cast<size_t>(length));
        for (float &v : values)
            v = static_cast<float>(static_cast<int>(generator() % 21) - 10); // many ties
        std::vector<int> order;
        for (int i = 0; i < length; ++i)
            if (i != 1)
                order.push_back(i);
        // Reference ranking: larger magnitude first; on a tie element 0 leads, then the higher
        // index wins. Equal values at 0, 5 and 9 rank as 0, 9, 5.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            float ma = std::fabs(values[static_cast<size_t>(a)]),
                  mb = std::fabs(values[static_cast<size_t>(b)]);
            if (ma != mb)
                return ma > mb;
            if (a == 0 || b == 0)
                return a == 0;
            return a > b;
        });
        std::vector<float> expectedValues(values);
        // Element 1 takes one of the places without being ranked, so clearing starts at rank keep
        // - 1. With keep 1 everything else becomes zero.
        for (size_t r = static_cast<size_t>(keep - 1); r < order.size(); ++r)
            expectedValues[static_cast<size_t>(order[r])] = 0.0f;
        uint8_t *top = arena->Top;
        KeepLargest(arena, values.data(), keep, length);
        ASSERT_EQ(arena->Top, top);
        ASSERT_EQ(values, expectedValues) << "length " << length << " keep " << keep;
    }
    FreeArena(&arena);
}

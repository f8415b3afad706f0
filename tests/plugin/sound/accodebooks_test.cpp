/*
 * Checks the codec's constant tables and the functions that pick and unpack them. Configuration
 * keys are decoded into a record and rate codes, which select the codebooks, the LSP tables and
 * the band edges, and the tests compare their sizes, ranges and order with the record. Some rows
 * are checked against literal values, and the committed table source is compared byte for byte
 * with a fresh run of its generator.
 */
#include "accodebooks.h"
#include "aclayout.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each key must decode, or the tests that loop over them stop at once. A key added here is covered
// by both the range test and the band edge test.
const uint32_t MONO_KEYS[] = {0x18060, 0x18080, 0x11110, 0x11616, 0x12224, 0x14432, 0x14440, 0x14448};

} // namespace

TEST(AcCodebooks, GeneratedTablesHoldEveryValue)
{
    EXPECT_EQ(AC_TABLE_VALUE_COUNT, 76192u);
    // One expected count for each rate, in the order of AC_RATE_TABLES. If a rate is added without
    // a count here, its expected value is zero and the check fails.
    const int lspCounts[AC_RATE_COUNT] = {504, 1312, 1408, 1312, 1640};
    for (int r = 0; r < AC_RATE_COUNT; ++r)
        EXPECT_EQ(AC_RATE_TABLES[r].LspCount, static_cast<uint32_t>(lspCounts[r]));
}

TEST(AcCodebooks, CommittedTablesAreTheGeneratorsOutput)
{
    SMTempFolder folder;
    std::string written = folder.File("actables.cpp");
    std::string source = SM_TEST_SOURCE_DIR;
    // Needs python3 on the path. The output goes to a temporary folder, so the committed file is
    // never overwritten by the test.
    ASSERT_EQ(SMRunCommand("python3 " + SMShellQuote(source + "/tools/actablegen.py") + " " +
                           SMShellQuote(written)),
              0);
    std::vector<unsigned char> fresh = SMReadWholeFile(written);
    std::vector<unsigned char> committed = SMReadWholeFile(source + "/plugin/sound/actables.cpp");
    // Two empty reads would compare as equal, so an empty result has to fail before the
    // comparison.
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == committed)
        << "plugin/sound/actables.cpp differs from what tools/actablegen.py writes";
}

TEST(AcCodebooks, ValuesStayInTheirRanges)
{
    for (uint32_t key : MONO_KEYS) {
        AcKeyInfo info{};
        ASSERT_TRUE(DecodeAcConfigKey(key, &info));
        const AcConfig &config = AC_CONFIGS[info.Record];
        AcCodebooks books;
        // Zero means success. The call fills the books that every check below reads, so a failure
        // ends the test here.
        ASSERT_EQ(ChooseCodebooks(info.RateCode, info.BitRateCode, config.ArraySizes, &books), 0);
        for (int p = 0; p < 2; ++p)
            for (const std::vector<float> *book : {&books.Long[p], &books.Short[p], &books.Medium[p]})
                for (float v : *book)
                    ASSERT_TRUE(v >= -8192.0f && v <= 8192.0f) << std::hex << key;
        for (const std::vector<float> *book : {&books.EnvLong, &books.EnvMedium, &books.EnvShort})
            for (float v : *book)
                ASSERT_TRUE(v >= -0.91f && v <= 14.41f) << std::hex << key;
        for (float v : books.Ppc)
            ASSERT_TRUE(v >= -7.91f && v <= 7.91f) << std::hex << key;

        AcLspTables lsp;
        int bounds[5];
        CreateLspTables(config, books.LspTable, &lsp, bounds);
        EXPECT_EQ(lsp.FrameCounter, -1);
        int order = config.LspOrder;
        // Rows of both stages share one array: the first stage takes rows 0 to (1 <<
        // LspStage1Bits) - 1 and the second follows directly. With 5 bits, for example, the second
        // stage would start at row 32.
        for (int r = 0; r < (1 << config.LspStage1Bits); ++r) {
            for (int j = 0; j < order; ++j) {
                EXPECT_GT(lsp.Stage[r][j], 0.0f);
                EXPECT_LT(lsp.Stage[r][j], static_cast<float>(M_PI));
                // Values must rise strictly along a row, all between 0 and pi; the first one has
                // no predecessor to compare with.
                if (j > 0) {
                    EXPECT_GT(lsp.Stage[r][j], lsp.Stage[r][j - 1]) << std::hex << key << " row " << r;
                }
            }
        }
        // Second-stage rows hold small signed values, so only their magnitude is bounded and no
        // order is required.
        for (int r = 0; r < (1 << config.LspStage2Bits); ++r)
            for (int j = 0; j < order; ++j)
                EXPECT_TRUE(std::fabs(lsp.Stage[(1 << config.LspStage1Bits) + r][j]) <= 0.16f);
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < order; ++j)
                EXPECT_TRUE(lsp.Predictor[r][j] >= 0.08f && lsp.Predictor[r][j] <= 0.5f);
    }
}

TEST(AcCodebooks, PrintedRowsAreInPlace)
{
    AcCodebooks books;
    ASSERT_EQ(ChooseCodebooks(8, 8, AC_CONFIGS[1].ArraySizes, &books), 0);
    const float row[17] = {24,  -3148, -3111, 106,  45, -114, -85, -211, 154,
                           172, 246,   368,   -130, 58, -135, 70,  102};
    // Whole numbers this small are exact in a float, so the row can be compared without a
    // tolerance.
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(books.Long[0][static_cast<size_t>(k)], row[k]);
    const float lsp[12] = {0.2702f, 0.5096f, 0.6437f, 0.7672f, 0.9639f, 1.0696f,
                           1.2625f, 1.5789f, 1.9285f, 2.2383f, 2.5129f, 2.8470f};
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(books.LspTable[j], lsp[j]);
    // Envelope and periodic values come in 1/2048 units.
    EXPECT_EQ(books.EnvLong[0], static_cast<float>(AC_RATE_TABLES[0].EnvLong[0]) / 2048.0f);
    EXPECT_EQ(books.Ppc[5], static_cast<float>(AC_RATE_TABLES[0].Ppc[5]) / 2048.0f);
}

TEST(AcCodebooks, SixKilobitRecordHasItsOwnSpectralBooksAndSharesTheRest)
{
    AcCodebooks six, eight;
    ASSERT_EQ(ChooseCodebooks(8, 6, AC_CONFIGS[0].ArraySizes, &six), 0);
    ASSERT_EQ(ChooseCodebooks(8, 8, AC_CONFIGS[1].ArraySizes, &eight), 0);
    EXPECT_EQ(six.Long[0].size(), 1536u);
    EXPECT_EQ(six.Short[1].size(), 1728u);
    EXPECT_EQ(six.Medium[0].size(), 1408u);
    // One differing value is enough to show that the two bit rates do not use the same long book.
    EXPECT_NE(six.Long[0][0], eight.Long[0][0]);
    EXPECT_EQ(six.EnvLong, eight.EnvLong);
    EXPECT_EQ(six.Ppc, eight.Ppc);
    // This compares pointers, so both must refer to the same table; the envelope and periodic
    // books above are compared by value.
    EXPECT_EQ(six.LspTable, eight.LspTable);
    AcCodebooks none;
    // A bit rate code without books for this rate returns 1 and leaves the table pointer null.
    EXPECT_EQ(ChooseCodebooks(8, 10, AC_CONFIGS[1].ArraySizes, &none), 1);
    EXPECT_EQ(none.LspTable, nullptr);
}

TEST(AcCodebooks, SplitBounds)
{
    const struct
    {
        // Holds Splits + 1 bounds, from 0 up to Order, so five places serve at most four splits.
        // Order 12 in three splits gives 0, 3, 8, 12, which are widths of 3, 5 and 4.
        int Order, Splits, Bounds[5];
    } cases[] = {
        {12, 3, {0, 3, 8, 12}}, {16, 3, {0, 4, 11, 16}}, {20, 4, {0, 4, 9, 14, 20}}, {16, 2, {0, 7, 16}}};
    for (const auto &c : cases) {
        int bounds[5] = {};
        ComputeSplitBounds(c.Order, c.Splits, bounds);
        // Stops at the last bound in use; the places after it are not compared.
        for (int s = 0; s <= c.Splits; ++s)
            EXPECT_EQ(bounds[s], c.Bounds[s]) << c.Order << " " << s;
    }
}

TEST(AcCodebooks, BandEdgesCoverEveryBlockAndMatchTheEnvelopeBooks)
{
    for (uint32_t key : MONO_KEYS) {
        AcKeyInfo info{};
        ASSERT_TRUE(DecodeAcConfigKey(key, &info));
        const AcConfig &config = AC_CONFIGS[info.Record];
        AcGeometry g{};
        DeriveAcGeometry(config, info, &g);
        // These four arrays run in parallel, in the order long, medium, short, so one index picks
        // matching values from each.
        const int lengths[3] = {g.N, g.M, g.S};
        const int parts[3] = {config.EnvLongParts, config.EnvMediumParts, config.EnvShortParts};
        const int bits[3] = {config.EnvLongBits, config.EnvMediumBits, config.EnvShortBits};
        const int sizes[3] = {config.ArraySizes[3], config.ArraySizes[4], config.ArraySizes[5]};
        for (int b = 0; b < 3; ++b) {
            AcBandTable table;
            ASSERT_TRUE(AcBandEdges(info.RateCode, lengths[b], &table));
            // The last edge has to equal the block length, so the bands reach the end of the
            // block.
            EXPECT_EQ(table.Edges[table.Count - 1], lengths[b]);
            for (int j = 1; j < table.Count; ++j)
                EXPECT_GT(table.Edges[j], table.Edges[j - 1]);
            // The edge count must divide evenly by the parts, or the integer division in the next
            // check would drop a remainder.
            EXPECT_EQ(table.Count % parts[b], 0);
            // A book has 1 << bits entries of Count / parts values each. With 6 bits, 12 edges and
            // 2 parts, for example, that is 64 × 12 / 2 = 384 values.
            EXPECT_EQ((1 << bits[b]) * table.Count / parts[b], sizes[b]) << std::hex << key << " " << b;
        }
    }
    AcBandTable table;
    // A block length with no band table for the rate is reported as false.
    EXPECT_FALSE(AcBandEdges(8, 1024, &table));
}

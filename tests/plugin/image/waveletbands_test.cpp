/*
 * Exercises the wavelet transform and the coding of its bands on planes built in memory. The
 * transform tests run forward levels from fine to coarse and undo them from coarse to fine. The
 * band tests follow coefficients through range adjustment, quantising, zero-tree marking, segment
 * coding and reconstruction. Zero trees link the levels: a root at one level flags its 2 x 2
 * children at the next finer one, which then take no symbols, so the flags written for a coarse
 * band are the input of the finer band. The last two tests compare reconstruction with a plain
 * walk over random symbols and flags.
 */
#include "waveletbands.h"
#include "wavelettransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// A plane with its own coefficient array.
struct TestPlane
{
    // Plane points into Values, so Values must not be resized or replaced once the constructor has
    // run; tests may change its elements freely.
    CWaveletPlane Plane;
    std::vector<int16_t> Values;
    TestPlane(uint32_t width, uint32_t height, uint16_t levels)
    {
        Values.assign(size_t(width) * height, 0);
        Plane.Coefficients = Values.data();
        // Width is also the distance between rows, in every level's region.
        Plane.Width = width;
        Plane.Height = height;
        Plane.Area = width * height;
        Plane.Levels = levels;
    }
};

// Parent flags in runs of 16, as the band filling takes them: each run all
// clear, all set, or mixed.
std::vector<uint8_t> RandomParentRuns(size_t count, std::mt19937 &random)
{
    std::vector<uint8_t> parents(count);
    // Sixteen parents cover 32 children across, and the last run is cut at count. Runs follow the
    // flat array, so with 20 parents a row they straddle row ends.
    for (size_t run = 0; run < count; run += 16) {
        const uint32_t kind = random() % 3;
        for (size_t k = run; k < std::min(count, run + 16); ++k)
            parents[k] = kind == 0 ? 0 : kind == 1 ? 1 : static_cast<uint8_t>(random() % 2);
    }
    return parents;
}

} // namespace

TEST(WaveletTransform, ConstantLinesGiveZeroDetail)
{
    const int16_t row[6] = {9, 9, 9, 9, 9, 9};
    int16_t out[6];
    ForwardRow(row, out, 6);
    // The output holds the low-pass half first and the detail half after it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i], 18) << "low-pass gain 2 along rows";
        EXPECT_EQ(out[3 + i], 0);
    }
    ForwardColumn(row, out, 6, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i], 9) << "gain 1 along columns";
        EXPECT_EQ(out[3 + i], 0);
    }
}

TEST(WaveletTransform, ReversibleLevelsRoundTripExactly)
{
    std::mt19937 random(8);
    TestPlane plane(48, 40, 3);
    // 511 possible values, -255 to 255, the span of a difference of two bytes.
    for (int16_t &v : plane.Values)
        v = static_cast<int16_t>(static_cast<int32_t>(random() % 511) - 255);
    const std::vector<int16_t> source = plane.Values;
    // Each step works on the low-pass corner left by the one before: 40 x 48, then 20 x 24, then
    // 10 x 12, with the row distance staying at 48.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ForwardLevelReversible(plane.Values.data(), 40 >> i, 48 >> i, 48));
    std::vector<int16_t> work(plane.Values.size());
    // Level 1 is the coarsest. The inverse has to start there, because each level rebuilds the
    // low-pass corner that the next one reads.
    for (int level = 1; level <= 3; ++level)
        ASSERT_TRUE(InverseLevelReversible(plane.Plane, level, true, work.data()));
    EXPECT_EQ(plane.Values, source);
}

TEST(WaveletTransform, LossyLevelsComeBackClose)
{
    TestPlane plane(64, 32, 3);
    // A sloping pattern that jumps from 99 back to about -100, so the detail bands are not empty.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            plane.Values[y * 64 + x] = static_cast<int16_t>((x * 3 + y * 5) % 200 - 100);
    const std::vector<int16_t> source = plane.Values;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ForwardLevel(plane.Values.data(), 32 >> i, 64 >> i, 64));
    std::vector<int16_t> work(plane.Values.size());
    for (int level = 1; level <= 3; ++level)
        ASSERT_TRUE(InverseLevel(plane.Plane, level, true, work.data()));
    for (size_t i = 0; i < source.size(); ++i)
        EXPECT_NEAR(plane.Values[i], source[i], 3) << i;

    // Along rows the gain is 2 and along columns 1, so three levels turn 20 into 20 * 8 = 160.
    // Value 31 lies in a detail band, where a flat plane gives 0.
    TestPlane flat(32, 32, 3);
    std::fill(flat.Values.begin(), flat.Values.end(), int16_t(20));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ForwardLevel(flat.Values.data(), 32 >> i, 32 >> i, 32));
    EXPECT_EQ(flat.Values[0], 160) << "the LL band carries 2^levels times the values";
    EXPECT_EQ(flat.Values[31], 0);
}

TEST(WaveletBands, AdjustRangeMakesTheRangeSymmetricWhereStepsExceedIt)
{
    struct Case
    {
        int16_t Q, P, N, WantQ, WantP, WantN;
    };
    // In the first row 20 steps exceed the 10 values on the negative side, so N widens to -40. In
    // the third, 5 steps fit both sides and nothing changes. Where q exceeds even the wider side
    // it is cut to that side as well: 30 steps over 8 and -3 become 8 over 8 and -8.
    const Case cases[] = {
        {20, 40, -10, 20, 40, -40}, {30, 8, -3, 8, 8, -8}, {5, 40, -10, 5, 40, -10},
        {0, 0, 0, 0, 0, 0},         {10, 3, -7, 7, 7, -7}, {50, 12, -30, 30, 30, -30},
    };
    for (const Case &c : cases) {
        // AdjustRange changes its arguments in place, so copies keep the case intact for the
        // messages.
        int16_t q = c.Q, p = c.P, n = c.N;
        AdjustRange(q, p, n);
        EXPECT_EQ(q, c.WantQ) << c.Q << " " << c.P << " " << c.N;
        EXPECT_EQ(p, c.WantP);
        EXPECT_EQ(n, c.WantN);
    }
}

TEST(WaveletBands, QuantiseMapsTheRangeOntoStepsWithADeadZone)
{
    TestPlane plane(4, 1, 0);
    const int16_t values[4] = {100, -50, 9, -9};
    std::copy(values, values + 4, plane.Values.begin());
    WaveletBand band;
    band.Width = 4;
    band.Height = 1;
    // Ten steps over a range of 100 make one step worth 10: 100 becomes 10, -50 becomes -5, and 9
    // falls short of a step.
    QuantizeBand(plane.Plane, band, 100, -100, 10, 10);
    EXPECT_EQ(plane.Values[0], 10);
    EXPECT_EQ(plane.Values[1], -5);
    EXPECT_EQ(plane.Values[2], 0) << "below the dead zone";
    EXPECT_EQ(plane.Values[3], 0);
}

TEST(WaveletBands, ZeroTreeRootRemovesItsDescendantsFromTheSymbols)
{
    // A 5-level plane of 64 x 64 with everything zero except one coefficient
    // far from the root's tree: every coarse detail coefficient becomes a root.
    TestPlane plane(64, 64, 5);
    plane.Plane.Discarded = 0;
    // Every band gets the same q, so the root symbol is 11 throughout.
    for (int32_t k = 0; k < WAVELET_BANDS; ++k)
        plane.Plane.Q[k] = 10;
    std::vector<uint8_t> out;
    BuildZeroTrees(plane.Plane);
    // Stream level 1 (depth 4) of orientation 0 is 2 x 2 at row 2: each root
    // covers 4 + 16 + 64 + 256 coefficients of the finer levels.
    const WaveletBand coarse = BandGeometry(plane.Plane, 4, 0);
    EXPECT_EQ(plane.Values[coarse.Row * 64 + coarse.Column], 11) << "the zero-tree symbol q + 1";
    const WaveletBand finest = BandGeometry(plane.Plane, 0, 0);
    // A coarse coefficient covers 16 x 16 of the finest band, so column 5 lies below the first
    // root and carries the mark of a removed descendant.
    EXPECT_EQ(plane.Values[finest.Row * 64 + finest.Column + 5], -126);
    // EncodePlaneLevel appends to the buffer, so the growth after the second call is the size of
    // level 2 alone.
    ASSERT_TRUE(EncodePlaneLevel(plane.Plane, out, 1, 1));
    const size_t coarseSize = out.size();
    ASSERT_TRUE(EncodePlaneLevel(plane.Plane, out, 2, 1));
    // At level 2 everything lies below a root, which leaves at most 12 bytes for each of the three
    // orientations, 36 in all.
    EXPECT_LE(out.size() - coarseSize, 3 * (6 + 3 + 3u))
        << "three empty segments: header, end symbol, marker";

    // A non-zero finest coefficient keeps its ancestors from being roots.
    TestPlane other(64, 64, 5);
    for (int32_t k = 0; k < WAVELET_BANDS; ++k)
        other.Plane.Q[k] = 10;
    // This position descends from the first coarse coefficient, which must therefore stay a plain
    // 0. The band geometry of the first plane still fits, since both planes have the same size and
    // levels.
    other.Values[finest.Row * 64 + 0] = 3;
    BuildZeroTrees(other.Plane);
    EXPECT_EQ(other.Values[coarse.Row * 64 + coarse.Column], 0);
    EXPECT_EQ(other.Values[finest.Row * 64 + 0], 3);
}

TEST(WaveletBands, ReversiblePlaneRoundTripsThroughItsSegments)
{
    std::mt19937 random(12);
    CWaveletStream encoder(48, 48, 8, 0, 3, 0);
    // 48 is a multiple of 2^4, so four levels halve it evenly down to 3. The fill loop below
    // relies on rows of 48.
    encoder.Levels = 4;
    encoder.PadSize();
    CWaveletPlane &plane = encoder.Planes[0];
    encoder.SetPlaneGeometry(plane);
    // Area is only known once the geometry is set, and the pointer is taken after the resize
    // because a resize can move the storage.
    plane.OwnedBuffer.resize(plane.Area);
    plane.Coefficients = plane.OwnedBuffer.data();
    // The mark must be a value that no coefficient takes; those here stay within -128..127. The
    // decoding plane is given the same mark.
    plane.ZeroTreeMark = 16383;
    // The left columns repeat one value and the rest is noise. The values serve directly as
    // coefficients: no transform is called, so the test covers the segment coding alone.
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            plane.OwnedBuffer[y * 48 + x] = static_cast<int16_t>(x < 20 ? 40 : random() % 256 - 128);
    // Copied before encoding, which works on the plane's own buffer.
    const std::vector<int16_t> source = plane.OwnedBuffer;
    ASSERT_TRUE(EncodeStreamBandsReversible(encoder));

    CWaveletPlane decoded;
    decoded.Levels = 4;
    decoded.Width = decoded.Height = 48;
    decoded.ZeroTreeMark = 16383;
    std::vector<int16_t> values(48 * 48, 0);
    WaveletScratch scratch;
    WaveletTreeState tree;
    decoded.Coefficients = values.data();
    size_t position = 0;
    // Levels must be decoded in rising order, because position and the tree state are handed on
    // from each call to the next.
    for (int32_t level = 0; level <= 4; ++level)
        ASSERT_TRUE(DecodePlaneLevelReversible(decoded, encoder.CodedBuffer.data(),
                                               encoder.CodedBuffer.size(), position, level, 3, scratch,
                                               tree));
    EXPECT_EQ(values, source);
}

TEST(WaveletBands, ReconstructedBandsSkipTheDescendantsOfZeroTreeRoots)
{
    // Two detail levels: the coarse 4 x 4 band holds one root (q + 1), whose
    // 2 x 2 children in the fine 8 x 8 band take no symbols.
    const int16_t q = 5;
    std::mt19937 random(3);
    // The fine band has 64 coefficients less the root's 4 children, hence 60 symbols. The one
    // extra element in each array lies beyond the count passed.
    std::vector<int16_t> coarseSymbols(16 + 1), fineSymbols(60 + 1);
    for (int16_t &s : coarseSymbols)
        s = static_cast<int16_t>(int32_t(random() % 11) - 5);
    for (int16_t &s : fineSymbols)
        s = static_cast<int16_t>(int32_t(random() % 11) - 5);
    // Row 1, column 2 is symbol 6; its children are rows 2 and 3, columns 4 and 5 of the fine
    // band.
    coarseSymbols[1 * 4 + 2] = q + 1;
    fineSymbols[7] = q + 1; // a root at the finest level marks nothing further

    TestPlane words(16, 16, 2);
    const WaveletBand coarse = BandGeometry(words.Plane, 1, 0), fine = BandGeometry(words.Plane, 0, 0);
    // The filler 7 is neither flag value, so a flag that was not written shows up.
    std::vector<uint8_t> flags(16, 7);
    // A null parent array means that no coefficient is covered, so all 16 take a symbol.
    ASSERT_TRUE(ReconstructBandReversible(words.Plane, coarse, false, q, coarseSymbols.data(), 16, nullptr,
                                          flags.data()));
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(words.Values[(coarse.Row + k / 4) * 16 + coarse.Column + k % 4],
                  k == 6 ? 0 : coarseSymbols[k]);
        EXPECT_EQ(flags[k], k == 6 ? 1 : 0);
    }
    // The flags just written now act as the parents. No output flags are asked for, since the
    // finest band has no children.
    ASSERT_TRUE(ReconstructBandReversible(words.Plane, fine, false, q, fineSymbols.data(), 60, flags.data(),
                                          nullptr));
    size_t next = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const int16_t value = words.Values[(fine.Row + y) * 16 + fine.Column + x];
            // A covered coefficient must not advance next, or every later symbol would be compared
            // with the wrong place.
            if (y / 2 == 1 && x / 2 == 2) {
                EXPECT_EQ(value, 0) << y << "," << x;
                continue;
            }
            const int16_t symbol = fineSymbols[next++];
            EXPECT_EQ(value, symbol == q + 1 ? 0 : symbol) << y << "," << x;
        }
    EXPECT_FALSE(
        ReconstructBandReversible(words.Plane, fine, false, q, fineSymbols.data(), 59, flags.data(), nullptr))
        << "a symbol short of the band";

    // The 8-bit form takes the same walk; over the range -q..q the symbols
    // come back as they are, and a wider range scales them.
    std::vector<int8_t> coarseBytes(coarseSymbols.begin(), coarseSymbols.end());
    std::vector<int8_t> fineBytes(fineSymbols.begin(), fineSymbols.end());
    TestPlane bytes(16, 16, 2);
    std::vector<uint8_t> byteFlags(16, 7);
    // P = q and N = -q make both scale factors 1, so the plane must equal that of the 16-bit form.
    ASSERT_TRUE(ReconstructBand(bytes.Plane, coarse, false, q, -q, q, coarseBytes.data(), 16, nullptr,
                                byteFlags.data()));
    ASSERT_TRUE(
        ReconstructBand(bytes.Plane, fine, false, q, -q, q, fineBytes.data(), 60, byteFlags.data(), nullptr));
    EXPECT_EQ(byteFlags, flags);
    EXPECT_EQ(bytes.Values, words.Values);
    ASSERT_TRUE(
        ReconstructBand(bytes.Plane, coarse, false, 40, -20, 4, coarseBytes.data(), 16, nullptr, nullptr));
    // f+ = 40 / 4, f- = -20 / -4; symbol 5 is the root; -5 and 6 lie outside.
    for (uint32_t k = 0; k < 16; ++k) {
        const int32_t s = coarseBytes[k];
        if (s < -4 || s > 5)
            continue;
        // With factors 10 and 5, symbol 3 becomes 30 and -3 becomes -15.
        const int32_t expected = s == 5 ? 0 : s > 0 ? s * 10 : s * 5;
        EXPECT_EQ(bytes.Values[(coarse.Row + k / 4) * 16 + coarse.Column + k % 4], expected) << k;
    }
}

// Runs of 32 coefficients whose parents are partly set are filled two
// children at a time. Over clear, covered and mixed runs, every coefficient
// and flag must come out as a walk coefficient by coefficient makes them:
// below a set parent 0 and flagged, elsewhere the next symbol (0 for a root,
// flagged), and a band a symbol short fails.
TEST(WaveletBands, MixedRunsTakeTheirSymbolsInOrder)
{
    const int16_t q = 6;
    std::mt19937 random(17);
    // Both planes are reused by all trials, so a covered coefficient has to be written as 0; one
    // merely skipped would show the previous trial's value.
    TestPlane words(128, 32, 2), bytes(128, 32, 2);
    const WaveletBand fine = BandGeometry(words.Plane, 0, 2);
    // A width of 64 is two whole runs of 32, which match the runs of 16 parents exactly.
    ASSERT_EQ(fine.Width, 64u);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const std::vector<uint8_t> parents =
            RandomParentRuns(size_t(fine.Width / 2) * (fine.Height / 2), random);
        std::vector<int16_t> expected(size_t(fine.Width) * fine.Height);
        std::vector<uint8_t> expectedFlags(expected.size());
        std::vector<int16_t> symbols;
        for (uint32_t y = 0; y < fine.Height; ++y)
            for (uint32_t x = 0; x < fine.Width; ++x) {
                const size_t at = size_t(y) * fine.Width + x;
                // Four children share a parent: row 3, column 5 looks at parent row 1, column 2.
                if (parents[size_t(y / 2) * (fine.Width / 2) + x / 2]) {
                    expectedFlags[at] = 1;
                    continue;
                }
                // Draws -6 to 7, where 7 is the root symbol q + 1.
                const int16_t symbol = static_cast<int16_t>(int32_t(random() % (2 * q + 2)) - q);
                symbols.push_back(symbol);
                expected[at] = symbol == q + 1 ? 0 : symbol;
                expectedFlags[at] = symbol == q + 1;
            }
        const size_t count = symbols.size();
        // Added after count is taken, so it is not part of the band. It keeps the arrays non-empty
        // even when every parent is set and count is 0.
        symbols.push_back(0);
        const std::vector<int8_t> byteSymbols(symbols.begin(), symbols.end());
        std::vector<uint8_t> flags(expected.size(), 7), byteFlags(expected.size(), 7);
        ASSERT_TRUE(ReconstructBandReversible(words.Plane, fine, false, q, symbols.data(), count,
                                              parents.data(), flags.data()));
        ASSERT_TRUE(ReconstructBand(bytes.Plane, fine, false, q, -q, q, byteSymbols.data(), count,
                                    parents.data(), byteFlags.data()));
        for (uint32_t y = 0; y < fine.Height; ++y)
            for (uint32_t x = 0; x < fine.Width; ++x) {
                const size_t at = size_t(y) * fine.Width + x;
                const size_t in = size_t(fine.Row + y) * 128 + fine.Column + x;
                EXPECT_EQ(words.Values[in], expected[at]) << y << "," << x;
                EXPECT_EQ(bytes.Values[in], expected[at]) << y << "," << x;
            }
        EXPECT_EQ(flags, expectedFlags);
        EXPECT_EQ(byteFlags, expectedFlags);
        // count is unsigned, so count - 1 would wrap at zero.
        if (count > 0) {
            EXPECT_FALSE(ReconstructBandReversible(words.Plane, fine, false, q, symbols.data(), count - 1,
                                                   parents.data(), flags.data()));
            EXPECT_FALSE(ReconstructBand(bytes.Plane, fine, false, q, -q, q, byteSymbols.data(), count - 1,
                                         parents.data(), byteFlags.data()));
        }
    }
}

// 8-bit bands against a walk coefficient by coefficient with the scaling
// written out, on any symbols a damaged stream may hold (outside -q..q, the
// root, the whole byte range), ranges at the 16-bit limits and q = 0, over
// widths with and without whole runs of 32, and with too few or too many
// symbols.
TEST(WaveletBands, ByteBandsMatchACoefficientWalkOnAnySymbols)
{
    struct Range
    {
        int16_t P, N, Q;
    };
    // The cases include ranges with P negative and N positive. With q = 126 the root symbol is
    // 127, the largest value a signed byte holds.
    const Range ranges[] = {{40, -20, 4},     {32767, -32768, 126}, {-32768, 32767, 3}, {32767, -32768, 1},
                            {1000, -999, 63}, {7, -9, 0},           {-5, 5, 2},         {30000, -1, 100}};
    std::mt19937 random(23);
    // 64 and 96 are whole runs of 32, while 40 leaves 8 coefficients after one run.
    for (uint32_t width : {64u, 96u, 40u}) {
        TestPlane plane(2 * width, 32, 2);
        const WaveletBand fine = BandGeometry(plane.Plane, 0, 1);
        ASSERT_EQ(fine.Width, width);
        for (const Range &range : ranges)
            for (int trial = 0; trial < 6; ++trial) {
                SCOPED_TRACE(::testing::Message() << width << " p " << range.P << " n " << range.N << " q "
                                                  << range.Q << " trial " << trial);
                const int32_t q = range.Q;
                const std::vector<uint8_t> parents =
                    RandomParentRuns(size_t(fine.Width / 2) * (fine.Height / 2), random);
                // One factor for each sign: P / q above zero and N / -q below. For q = 0 both stay
                // 0, which avoids the division, and every coefficient is then expected to be 0.
                const float up = q ? static_cast<float>(range.P) / static_cast<float>(q) : 0.0f;
                const float down = q ? static_cast<float>(range.N) / static_cast<float>(-q) : 0.0f;
                std::vector<int16_t> expected(size_t(fine.Width) * fine.Height);
                std::vector<uint8_t> expectedFlags(expected.size());
                std::vector<int8_t> symbols;
                for (uint32_t y = 0; y < fine.Height; ++y)
                    for (uint32_t x = 0; x < fine.Width; ++x) {
                        const size_t at = size_t(y) * fine.Width + x;
                        if (parents[size_t(y / 2) * (fine.Width / 2) + x / 2]) {
                            expectedFlags[at] = 1;
                            continue;
                        }
                        const uint32_t pick = random() % 8;
                        // One draw in eight is any byte, one the root, one an end of the range,
                        // and the other five lie within -q..q.
                        const int32_t s = pick == 0   ? int32_t(random() % 256) - 128
                                          : pick == 1 ? q + 1
                                          : pick == 2 ? (random() % 2 ? q : -q)
                                                      : int32_t(random() % (2 * q + 1)) - q;
                        symbols.push_back(static_cast<int8_t>(s));
                        const bool inside = s >= -q && s <= q && s != 0;
                        // The product is truncated towards zero: with P = 1000 and q = 63 the
                        // factor is about 15.87, so symbol 2 gives 31 and not 32. Symbols outside
                        // the range give 0.
                        expected[at] = inside ? static_cast<int16_t>(static_cast<int32_t>(
                                                    std::trunc(static_cast<float>(s) * (s > 0 ? up : down))))
                                              : 0;
                        // Only q + 1 flags its children. Other symbols outside the range become 0
                        // without covering anything.
                        expectedFlags[at] = s == q + 1;
                    }
                const size_t count = symbols.size();
                // Two spare symbols keep the call with count + 1 inside the array.
                symbols.insert(symbols.end(), {5, 5});
                std::vector<uint8_t> flags(expected.size(), 7);
                ASSERT_TRUE(ReconstructBand(plane.Plane, fine, false, range.P, range.N, range.Q,
                                            symbols.data(), count, parents.data(), flags.data()));
                for (uint32_t y = 0; y < fine.Height; ++y)
                    for (uint32_t x = 0; x < fine.Width; ++x)
                        ASSERT_EQ(plane.Values[size_t(fine.Row + y) * plane.Plane.Width + fine.Column + x],
                                  expected[size_t(y) * fine.Width + x])
                            << y << "," << x;
                EXPECT_EQ(flags, expectedFlags);
                if (count > 0) {
                    EXPECT_FALSE(ReconstructBand(plane.Plane, fine, false, range.P, range.N, range.Q,
                                                 symbols.data(), count - 1, parents.data(), flags.data()));
                }
                // A symbol left over is an error just as a missing one is: the count has to match
                // the uncovered coefficients exactly. Whatever a refused call leaves in the plane
                // is overwritten by the next trial.
                EXPECT_FALSE(ReconstructBand(plane.Plane, fine, false, range.P, range.N, range.Q,
                                             symbols.data(), count + 1, parents.data(), flags.data()));
            }
    }
}

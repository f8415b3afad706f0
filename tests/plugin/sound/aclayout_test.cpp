/*
 * Builds the bit layout of a frame for each key and checks that it adds up: vector counts and
 * sizes, interleave tables and field lists. A key is decoded first, then the record it selects
 * gives the layout, the layout gives the field lists, and the fill fields go on last. Most tests
 * get all of this from Build and compare it with fixed numbers or with the sizes stated in
 * AC_CONFIGS.
 */
#include "aclayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Nine configurations, each as a mono key (leading digit 1) followed by its stereo key (leading
// digit 3).
const uint32_t ALL_KEYS[] = {0x18060, 0x38060, 0x18080, 0x38080, 0x11110, 0x31110, 0x11616, 0x31616, 0x12224,
                             0x32224, 0x12232, 0x32232, 0x14432, 0x34432, 0x14440, 0x34440, 0x14448, 0x34448};

struct Built
{
    AcKeyInfo Key{};
    AcFrameLayout Layout;
    AcFieldList Fields{};
};

// The order is fixed: Record is known only once the key is decoded, and the field lists need the
// finished layout. EXPECT is used because the ASSERT macros need a function that returns void.
Built Build(uint32_t key)
{
    Built b;
    EXPECT_TRUE(DecodeAcConfigKey(key, &b.Key));
    EXPECT_EQ(BuildFrameLayout(AC_CONFIGS[b.Key.Record], b.Key, &b.Layout), 0);
    BuildFieldLists(AC_CONFIGS[b.Key.Record], b.Key, b.Layout, &b.Fields);
    AppendFillFields(key, &b.Fields);
    return b;
}

// Sorts a copy and expects 0, 1, 2 and so on: {2, 0, 1} passes, {0, 0, 2} fails at index 1. An
// empty table passes too, so callers check the size separately.
bool IsPermutation(const std::vector<uint16_t> &positions)
{
    std::vector<uint16_t> sorted(positions);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != i)
            return false;
    return true;
}

} // namespace

// The remainder goes to the first parts, one each. 422 bits over 31 vectors is 13 each with 19
// left over, so indices 0 to 18 get 14 and the other twelve get 13.
TEST(AcLayout, SplitEvenPutsTheLargerPartsFirst)
{
    uint32_t parts[3];
    SplitEven(10, 3, parts);
    EXPECT_EQ(parts[0], 4u);
    EXPECT_EQ(parts[1], 3u);
    EXPECT_EQ(parts[2], 3u);
    uint8_t bytes[31];
    SplitEvenBytes(422, 31, bytes);
    EXPECT_EQ(std::count(bytes, bytes + 31, 14), 19);
    EXPECT_EQ(std::count(bytes, bytes + 31, 13), 12);
    EXPECT_EQ(bytes[18], 14);
    EXPECT_EQ(bytes[19], 13);
}

TEST(AcLayout, Tb08Budget)
{
    Built b = Build(0x18080);
    const AcVectorSet &lng = b.Layout.Classes[AC_CLASS_LONG];
    EXPECT_EQ(b.Layout.FrameBits, 512);
    EXPECT_EQ(lng.VqBits, 422);
    EXPECT_EQ(lng.Count, 31);
    EXPECT_EQ(b.Layout.Classes[AC_CLASS_MEDIUM].VqBits, 451);
    EXPECT_EQ(b.Layout.Classes[AC_CLASS_MEDIUM].Count, 33);
    EXPECT_EQ(b.Layout.Classes[AC_CLASS_SHORT].VqBits, 397);
    EXPECT_EQ(b.Layout.Classes[AC_CLASS_SHORT].Count, 29);
    EXPECT_EQ(b.Fields.Count[AC_CLASS_LONG], 80);
    EXPECT_EQ(b.Fields.Sum[AC_CLASS_LONG], 512);
    // No index is wider than 7 bits: 14 bits travel as 7 + 7, 13 as 7 + 6.
    EXPECT_EQ(b.Fields.Widths[AC_CLASS_LONG][2], 7);
    EXPECT_EQ(b.Fields.Widths[AC_CLASS_LONG][3], 7);
    EXPECT_EQ(b.Fields.Widths[AC_CLASS_LONG][2 + 2 * 19], 7);
    EXPECT_EQ(b.Fields.Widths[AC_CLASS_LONG][3 + 2 * 19], 6);
}

// The codebook arrays hold 64 rows, or 128 for the periodic part, each as long as the set's
// Dimension. Key 0x18080 has a long dimension of 17, so its array must have 64 * 17 = 1088
// entries; a mismatch would make row lookups land in the wrong place.
TEST(AcLayout, DimensionsMatchTheCodebookSizesOfEveryRecord)
{
    struct Dims
    {
        uint32_t Key;
        int Long, Short, Medium;
    };
    const Dims named[] = {{0x18080, 17, 18, 16}, {0x11110, 20, 21, 18}, {0x12224, 15, 15, 14}};
    for (const Dims &d : named) {
        Built b = Build(d.Key);
        EXPECT_EQ(b.Layout.Classes[AC_CLASS_LONG].Dimension, d.Long);
        EXPECT_EQ(b.Layout.Classes[AC_CLASS_SHORT].Dimension, d.Short);
        EXPECT_EQ(b.Layout.Classes[AC_CLASS_MEDIUM].Dimension, d.Medium);
    }
    for (uint32_t key : ALL_KEYS) {
        Built b = Build(key);
        const AcConfig &config = AC_CONFIGS[b.Key.Record];
        EXPECT_EQ(64 * b.Layout.Classes[AC_CLASS_LONG].Dimension, config.ArraySizes[0]) << std::hex << key;
        EXPECT_EQ(64 * b.Layout.Classes[AC_CLASS_SHORT].Dimension, config.ArraySizes[1]) << std::hex << key;
        EXPECT_EQ(64 * b.Layout.Classes[AC_CLASS_MEDIUM].Dimension, config.ArraySizes[2]) << std::hex << key;
        EXPECT_EQ(128 * b.Layout.Ppc.Dimension, config.ArraySizes[6]) << std::hex << key;
        // Every vector fits its codebook row.
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
            // Looking at Lengths[0] is enough only while the longer vectors come first, as
            // SplitEven arranges them.
            const AcVectorSet &set = b.Layout.Classes[cls];
            EXPECT_LE(set.Count, AC_MAX_VECTORS);
            EXPECT_LE(static_cast<int>(set.Lengths[0]), set.Dimension) << std::hex << key << " class " << cls;
        }
        EXPECT_LE(b.Layout.Ppc.Count, AC_MAX_PPC_VECTORS);
        EXPECT_LE(static_cast<int>(b.Layout.Ppc.Lengths[0]), b.Layout.Ppc.Dimension);
    }
}

// Each position must occur exactly once: a repeated one would be written twice while another line
// was never filled. The tables cover all channels together, so a stereo table has twice the
// entries.
TEST(AcLayout, EveryInterleaveTableIsAPermutation)
{
    for (uint32_t key : ALL_KEYS) {
        Built b = Build(key);
        int c = b.Key.Channels;
        const AcConfig &config = AC_CONFIGS[b.Key.Record];
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
            EXPECT_EQ(b.Layout.Classes[cls].Interleave.size(), static_cast<size_t>(c * config.FrameLength));
            EXPECT_TRUE(IsPermutation(b.Layout.Classes[cls].Interleave))
                << std::hex << key << " class " << cls;
        }
        EXPECT_EQ(b.Layout.Ppc.Interleave.size(), static_cast<size_t>(c * config.PpcLength));
        EXPECT_TRUE(IsPermutation(b.Layout.Ppc.Interleave)) << std::hex << key;
    }
}

// 1024 lines over 52 vectors fill 19 complete rows and 36 places of a twentieth, hence 36 vectors
// of length 20 and 16 of length 19. Row k is rotated by k. As 52 is even and neighbouring grid
// indices alternate between channels, an unrotated vector would take all its lines from one
// channel.
TEST(AcLayout, Tbs20LongInterleaveRotatesTheCompleteRows)
{
    Built b = Build(0x31110);
    const AcVectorSet &lng = b.Layout.Classes[AC_CLASS_LONG];
    ASSERT_EQ(lng.Count, 52);
    EXPECT_EQ(std::count(lng.Lengths.begin(), lng.Lengths.end(), 20u), 36);
    EXPECT_EQ(std::count(lng.Lengths.begin(), lng.Lengths.end(), 19u), 16);
    auto index = [&](int v, int k) {
        int position = lng.Interleave[lng.Offsets[static_cast<size_t>(v)] + static_cast<size_t>(k)];
        // Back from a position to the grid index: channel = i mod 2, i div 2 = position within channel.
        return (position % 512) * 2 + position / 512;
    };
    // Row 1 is shifted by one, so vector 0 takes column 1 and vector 51 wraps round to column 0.
    // Row 18 gives vector 10 column 28, grid index 28 + 936 = 964.
    EXPECT_EQ(index(0, 1), 1 + 52);
    EXPECT_EQ(index(51, 1), 0 + 52);
    EXPECT_EQ(index(10, 18), (18 + 10) % 52 + 18 * 52);
    // The last row has just 36 entries, so it is left unrotated; wrapping at 52 would point past
    // the end of the grid.
    for (int v = 0; v < 36; ++v)
        EXPECT_EQ(index(v, 19), 19 * 52 + v);
}

// With an odd count the next row already starts on the other channel, so a vector changes channel
// from row to row without rotation. Its second line is then simply v + Count.
TEST(AcLayout, StereoWithAnOddLongCountIsNotRotated)
{
    for (uint32_t key : ALL_KEYS) {
        Built b = Build(key);
        const AcVectorSet &lng = b.Layout.Classes[AC_CLASS_LONG];
        if (b.Key.Channels != 2 || lng.Count % 2 == 0)
            continue;
        int n = static_cast<int>(b.Layout.Classes[AC_CLASS_LONG].Interleave.size()) / 2;
        for (int v = 0; v < lng.Count; ++v) {
            int position = lng.Interleave[lng.Offsets[static_cast<size_t>(v)] + 1];
            EXPECT_EQ((position % n) * 2 + position / n, v + lng.Count) << std::hex << key;
        }
    }
}

TEST(AcLayout, FieldListsHoldTheFrameBitsPlusFill)
{
    for (uint32_t key : ALL_KEYS) {
        Built b = Build(key);
        uint8_t widths[2] = {};
        int fills = AcFillFields(key, widths);
        // A key can have no, one or two fill fields, and only the widths that the return value
        // counts are added.
        int fill = fills > 0 ? widths[0] + (fills > 1 ? widths[1] : 0) : 0;
        // All classes must add up to the same total, because the length of a frame may not depend
        // on its window type.
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls)
            EXPECT_EQ(b.Fields.Sum[cls], b.Layout.FrameBits + fill) << std::hex << key << " class " << cls;
        // A short list never has the sparseness level: its second field is a vector index.
        EXPECT_EQ(b.Fields.Widths[AC_CLASS_SHORT][1], (b.Layout.Classes[AC_CLASS_SHORT].Bits[0] + 1) / 2);
    }
    const struct
    {
        uint32_t Key;
        int Bits;
    } variants[] = {{0x18080, 512},  {0x11110, 464},  {0x31110, 928},
                    {0x12224, 1116}, {0x32224, 2232}, {0x12232, 1114}};
    for (const auto &v : variants) {
        Built b = Build(v.Key);
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls)
            EXPECT_EQ(b.Fields.Sum[cls], v.Bits) << std::hex << v.Key;
    }
}

TEST(AcLayout, MismatchedRecordIsRefused)
{
    AcKeyInfo key{};
    ASSERT_TRUE(DecodeAcConfigKey(0x18080, &key));
    AcFrameLayout layout;
    key.RateCode = 11;
    EXPECT_EQ(BuildFrameLayout(AC_CONFIGS[key.Record], key, &layout), 1);
    // The rate is put back before the channel count is spoiled, so the second refusal can only be
    // due to the channels.
    key.RateCode = 8;
    key.Channels = 3;
    EXPECT_EQ(BuildFrameLayout(AC_CONFIGS[key.Record], key, &layout), 1);
}

// Covers all 16 values that the 4-bit window type field can hold, so a damaged frame also maps to
// a valid class: types 9 to 15 all go to class 2.
TEST(AcLayout, ClassOfType)
{
    const int expected[16] = {0, 0, 2, 0, 1, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2};
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(AcClassOfType(t), expected[t]) << t;
}

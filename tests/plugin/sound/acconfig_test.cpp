/*
 * Checks how a configuration key is decoded, what frame size and geometry follow from it, and the
 * tables and memory helpers built on top. DecodeAcConfigKey picks a record of AC_CONFIGS and fills
 * an AcKeyInfo, which DeriveAcGeometry needs before any table can be sized or built. The other
 * tests cover the scratch arena, which must be popped in reverse order of its pushes, and the
 * small vector routines.
 */
#include "acconfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One key with the values expected from decoding it. In hexadecimal, the last two digits of a key
// give the bit rate code and the two before them the rate code: 0x11110 is rate 11, bit rate 10.
// The codes 8 and 6 appear as 80 and 60, and a leading 3 instead of 1 means stereo. Keys ending in
// 2232 are the exception, since they select bit rate code 24.
struct KeyCase
{
    uint32_t Key;
    int Record, RateCode, BitRateCode, Channels, FrameBits;
};

// Every accepted key, with the record it selects and B(c).
const KeyCase KEY_CASES[] = {
    {0x18060, 0, 8, 6, 1, 384},    {0x38060, 0, 8, 6, 2, 768},    {0x18080, 1, 8, 8, 1, 512},
    {0x38080, 1, 8, 8, 2, 1024},   {0x11110, 2, 11, 10, 1, 464},  {0x31110, 2, 11, 10, 2, 928},
    {0x11616, 3, 16, 16, 1, 1024}, {0x31616, 3, 16, 16, 2, 2048}, {0x12224, 4, 22, 24, 1, 1114},
    {0x32224, 4, 22, 24, 2, 2229}, {0x12232, 4, 22, 24, 1, 1114}, {0x32232, 4, 22, 24, 2, 2229},
    {0x14432, 5, 44, 32, 1, 1486}, {0x34432, 5, 44, 32, 2, 2972}, {0x14440, 6, 44, 40, 1, 1857},
    {0x34440, 6, 44, 40, 2, 3715}, {0x14448, 7, 44, 48, 1, 2229}, {0x34448, 7, 44, 48, 2, 4458},
};

} // namespace

TEST(AcConfig, AcceptedKeysSelectTheirRecordAndFrameBits)
{
    for (const KeyCase &c : KEY_CASES) {
        AcKeyInfo info{};
        ASSERT_TRUE(DecodeAcConfigKey(c.Key, &info)) << std::hex << c.Key;
        EXPECT_EQ(info.Record, c.Record) << std::hex << c.Key;
        EXPECT_EQ(info.RateCode, c.RateCode) << std::hex << c.Key;
        EXPECT_EQ(info.BitRateCode, c.BitRateCode) << std::hex << c.Key;
        EXPECT_EQ(info.Channels, c.Channels) << std::hex << c.Key;
        // Stereo is not always twice mono, since rounding down comes last. For rate 22 and bit
        // rate 24, 24000 * 1024 / 22050 gives 1114, while 48000 * 1024 / 22050 gives 2229 and not
        // 2228.
        EXPECT_EQ(AcFrameBits(AC_CONFIGS[info.Record], info.RateCode, info.Channels), c.FrameBits)
            << std::hex << c.Key;
    }
}

TEST(AcConfig, OtherKeysAreRefused)
{
    // A key has to match as a whole. 0x11116 joins a known rate with another record's bit rate,
    // 0x28080 lacks the bit that mono and stereo keys share, and 0x118080 is a valid key with one
    // extra high bit.
    const uint32_t refused[] = {0,       0x28080, 0x08080,  0x48080, 0x18070, 0x11116,
                                0x12216, 0x14424, 0x118080, 0x1808,  0x10000, 0x3FFFF};
    for (uint32_t key : refused) {
        AcKeyInfo info{};
        EXPECT_FALSE(DecodeAcConfigKey(key, &info)) << std::hex << key;
    }
}

TEST(AcConfig, DerivedGeometry)
{
    AcKeyInfo info{};
    AcGeometry g{};
    ASSERT_TRUE(DecodeAcConfigKey(0x18060, &info));
    DeriveAcGeometry(AC_CONFIGS[info.Record], info, &g);
    // The cut keeps the same share of each block length, here three quarters: 384 of 512, 192 of
    // 256 and 48 of 64.
    EXPECT_EQ(g.CutLong, 384);
    EXPECT_EQ(g.CutMedium, 192);
    EXPECT_EQ(g.CutShort, 48);
    EXPECT_EQ(g.N, 512);
    EXPECT_EQ(g.S, 64);
    EXPECT_EQ(g.M, 256);
    EXPECT_EQ(g.Log2N, 9);
    EXPECT_EQ(g.Log2S, 6);
    EXPECT_EQ(g.Log2M, 8);
    EXPECT_EQ(g.ConcealLength, 261);
    EXPECT_FLOAT_EQ(g.GainStep, 13000.0f / 255.0f);
    EXPECT_FLOAT_EQ(g.SubGainStep, 4500.0f / 31.0f);
    EXPECT_EQ(g.PitchMax, 255);

    // The same g is filled again, so a field that isn't derived anew would still hold the first
    // key's value.
    ASSERT_TRUE(DecodeAcConfigKey(0x34448, &info));
    DeriveAcGeometry(AC_CONFIGS[info.Record], info, &g);
    EXPECT_EQ(g.Channels, 2);
    EXPECT_EQ(g.N, 2048);
    EXPECT_EQ(g.S, 128);
    EXPECT_EQ(g.M, 512);
    EXPECT_EQ(g.CutLong, 2048);
    EXPECT_EQ(g.ConcealLength, 1435);
    EXPECT_EQ(g.PitchMax, 511);
    EXPECT_FLOAT_EQ(g.PpcGainStep, 25000.0f / 127.0f);
}

TEST(AcConfig, ArenaPushesRoundAndStack)
{
    AcScratchArena *arena = nullptr;
    ASSERT_EQ(CreateArena(AC_DECODER_ARENA_BYTES, &arena), 0);
    uint8_t *base = arena->Top;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 8, 0u);
    EXPECT_EQ(arena->End, arena->Start + AC_DECODER_ARENA_BYTES);
    // A push moves on to the next multiple of 8 above its size, even if the size is a multiple
    // already: 1 takes 8 bytes and 8 takes 16. Pops must repeat the sizes in reverse order to get
    // back to base, and Peak keeps the highest point reached.
    ArenaPush(arena, 1);
    EXPECT_EQ(arena->Top, base + 8);
    ArenaPush(arena, 8);
    EXPECT_EQ(arena->Top, base + 24);
    ArenaPop(arena, 8);
    ArenaPop(arena, 1);
    EXPECT_EQ(arena->Top, base);
    EXPECT_EQ(arena->Peak, base + 24);
    EXPECT_EQ(FreeArena(&arena), 0);
    EXPECT_EQ(arena, nullptr);
    EXPECT_EQ(FreeArena(&arena), 1);
}

TEST(AcConfigDeathTest, ArenaPushPastItsEndIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the overrun check is an assertion, compiled out here";
#endif
    AcScratchArena *arena = nullptr;
    ASSERT_EQ(CreateArena(64, &arena), 0);
    // A push of 64 takes 72 bytes, more than the whole arena. The death runs in a child process,
    // so the arena here is untouched and still has to be freed.
    EXPECT_DEATH(ArenaPush(arena, 64), "overrun");
    FreeArena(&arena);
}

TEST(AcConfig, VectorHelpers)
{
    float x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8}, z[4] = {};
    MultiplyVectors(4, x, y, z);
    EXPECT_EQ(z[3], 32.0f);
    // The second operand is given by its last element and read backwards: z[0] is 1 * 8 and z[3]
    // is 4 * 5.
    MultiplyReversed(4, x, y + 3, z);
    EXPECT_EQ(z[0], 8.0f);
    EXPECT_EQ(z[3], 20.0f);
    AddVector(4, x, y);
    EXPECT_EQ(x[2], 10.0f);
    EXPECT_EQ(ZeroFloats(0, z), -1);
    EXPECT_EQ(ZeroFloats(4, z), 0);
    EXPECT_EQ(z[1], 0.0f);
    FillWords(0, 9.0f, z);
    EXPECT_EQ(z[0], 0.0f);
    FillWords(2, 9.0f, z);
    CopyWords(2, z, x);
    EXPECT_EQ(x[1], 9.0f);
}

TEST(AcConfig, SetUpTables)
{
    AcKeyInfo info{};
    AcGeometry g{};
    ASSERT_TRUE(DecodeAcConfigKey(0x18080, &info));
    DeriveAcGeometry(AC_CONFIGS[info.Record], info, &g);
    std::vector<float> wl(g.N), wm(g.M), ws(g.S), a(g.N), b(g.N), tw(2 * g.N);
    BuildAcSlopes(g, wl.data(), wm.data(), ws.data());
    // Princen-Bradley: a slope and its mirror add up in power to one.
    for (int i = 0; i < g.N; ++i)
        EXPECT_NEAR(wl[i] * wl[i] + wl[g.N - 1 - i] * wl[g.N - 1 - i], 1.0f, 1e-6f);
    for (int i = 0; i < g.S / 2; ++i)
        EXPECT_NEAR(ws[i] * ws[i] + ws[g.S / 2 - 1 - i] * ws[g.S / 2 - 1 - i], 1.0f, 1e-6f);
    BuildAcTwiddles(g.N, tw.data());
    EXPECT_NEAR(tw[2 * g.N - 1], std::cos((2 * g.N - 1) * M_PI / (4.0 * g.N)), 1e-7);
    BuildTransitionShapes(g, wm.data(), ws.data(), a.data(), b.data());
    // Both shapes are 0, then a short slope centred in the long block, then 1. The medium slope of
    // 256 starts at (512 - 256) / 2 = 128, and the short one, 32 long, at (512 - 32) / 2 = 240.
    EXPECT_EQ(a[127], 0.0f);
    EXPECT_EQ(a[128], wm[0]);
    EXPECT_EQ(a[384], 1.0f);
    EXPECT_EQ(b[239], 0.0f);
    EXPECT_EQ(b[240], ws[0]);
    EXPECT_EQ(b[271], ws[31]);
    EXPECT_EQ(b[272], 1.0f);
    std::vector<float> h(g.ConcealLength);
    BuildConcealWindow(g.ConcealLength, h.data());
    // The window has odd length 261, so its peak sits on a single middle entry, 130, and its ends
    // mirror each other.
    EXPECT_NEAR(h[130], 1.0f, 1e-6f);
    EXPECT_NEAR(h[0], h[260], 1e-7f);
    float w[AC_INTERPOLATION_WEIGHTS];
    BuildInterpolationWeights(w);
    // Exact comparison works because these weights are fractions with a power of two below the
    // line, which a float holds without rounding.
    EXPECT_EQ(w[0], 0.125f);
    EXPECT_EQ(w[14], 0.125f);
    EXPECT_EQ(w[7], 0.0f);
    EXPECT_EQ(w[30], 15.0f / 16.0f);
    EXPECT_EQ(w[31], 15.0f / 16.0f);
    EXPECT_EQ(w[46], 0.5f);
    EXPECT_EQ(w[47], 0.0f);
    EXPECT_EQ(w[52], 0.75f);
    EXPECT_EQ(w[55], 0.25f);
}

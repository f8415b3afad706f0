/*
 * Tests the decoder from the bit level up: reading fields from a ring of bytes, placing them in
 * AcFrameParams, converting the output to 16-bit samples, and decoding whole frames. IniDecAc must
 * come first, because the field widths, counts and layout kept in the decoder state drive both the
 * reader and the writer that builds the test frames. Reading advances a byte and bit position that
 * the caller owns, so successive frames are taken from one buffer without any separator. The state
 * also carries the lost frame count and the scratch arena from one frame to the next.
 */
#include "acdecoder.h"
#include "acframewriter.h"
#include "acsynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const uint32_t ALL_KEYS[] = {0x18060, 0x38060, 0x18080, 0x38080, 0x11110, 0x31110, 0x11616, 0x31616, 0x12224,
                             0x32224, 0x12232, 0x32232, 0x14432, 0x34432, 0x14440, 0x34440, 0x14448, 0x34448};

// Owns a decoder for the length of a test and frees it even when an assertion leaves early. State
// and Result get their defaults before the constructor's body runs, so Result reads 1 until
// IniDecAc returns. Keep it as a local variable: a copy would free the same State again.
struct DecoderHolder
{
    explicit DecoderHolder(uint32_t key) { Result = IniDecAc(&State, key); }
    ~DecoderHolder() { FreeAcDecoder(&State); }
    AcDecoder *State = nullptr;
    int Result = 1;
};

} // namespace

TEST(AcDecoder, SetUpAcceptsEveryKeyAndRefusesOthers)
{
    for (uint32_t key : ALL_KEYS) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0) << std::hex << key;
        EXPECT_EQ(d.State->Lsp.FrameCounter, -1);
        EXPECT_EQ(d.State->EnvHistory[AC_CLASS_LONG][0], 0.1f);
        EXPECT_EQ(d.State->Arena->End - d.State->Arena->Start, static_cast<long>(AC_DECODER_ARENA_BYTES));
    }
    for (uint32_t key : {0u, 0x28080u, 0x18070u, 0x12216u}) {
        // The pointer starts as a non-null dummy, so the test shows that a refused key makes
        // IniDecAc overwrite it with null.
        AcDecoder *state = reinterpret_cast<AcDecoder *>(1);
        EXPECT_EQ(IniDecAc(&state, key), 1);
        EXPECT_EQ(state, nullptr);
    }
}

TEST(AcDecoder, ThirtyTwoKilobitKeyDiffersOnlyInFill)
{
    DecoderHolder a(0x12224), b(0x12232);
    ASSERT_EQ(a.Result, 0);
    ASSERT_EQ(b.Result, 0);
    // Both keys decode to the same rate code, record and vector layout. Key 0x12224 only has one
    // more field per window class, 2 bits wide, which lifts the frame from 1114 to 1116 bits.
    EXPECT_EQ(a.State->KeyInfo.BitRateCode, b.State->KeyInfo.BitRateCode);
    EXPECT_EQ(a.State->Config, b.State->Config);
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        EXPECT_EQ(a.State->Fields.Sum[cls], 1116);
        EXPECT_EQ(b.State->Fields.Sum[cls], 1114);
        EXPECT_EQ(a.State->Fields.Count[cls], b.State->Fields.Count[cls] + 1);
        EXPECT_EQ(a.State->Layout.Classes[cls].Interleave, b.State->Layout.Classes[cls].Interleave);
    }
}

TEST(AcDecoder, ReadBitsAcrossBytesAndTheRingEnd)
{
    const uint8_t ring[3] = {0xB5, 0x3C, 0xE7};
    uint32_t byte = 0, bit = 0;
    // Bits are taken from the low end of each byte. 0xB5 is 10110101, so the first three bits are
    // 101, or 5, and the remaining five are 10110, or 0x16.
    EXPECT_EQ(ReadBits(ring, 3, &byte, &bit, 3), 0x5u);
    EXPECT_EQ(bit, 3u);
    // Five bits end exactly on the byte boundary: next byte, bit 0.
    EXPECT_EQ(ReadBits(ring, 3, &byte, &bit, 5), 0x16u);
    EXPECT_EQ(byte, 1u);
    EXPECT_EQ(bit, 0u);
    // A field spanning two bytes.
    byte = 0;
    bit = 6;
    // The top two bits of 0xB5 become the low bits of the result and seven bits of 0x3C go above
    // them: 2 | 0xF0 = 0xF2.
    EXPECT_EQ(ReadBits(ring, 3, &byte, &bit, 9), (0xB5u >> 6) | ((0x3Cu & 0x7F) << 2));
    EXPECT_EQ(byte, 1u);
    EXPECT_EQ(bit, 7u);
    // A field ending on the last byte returns to byte 0.
    byte = 2;
    bit = 4;
    EXPECT_EQ(ReadBits(ring, 3, &byte, &bit, 4), 0xEu);
    EXPECT_EQ(byte, 0u);
    EXPECT_EQ(bit, 0u);
    // A field running past the end continues at byte 0.
    byte = 2;
    bit = 4;
    // The high half of 0xE7 comes first and the low half of ring[0] is placed above it, giving
    // 0x5E.
    EXPECT_EQ(ReadBits(ring, 3, &byte, &bit, 8), 0xEu | ((0xB5u & 0xF) << 4));
    EXPECT_EQ(byte, 0u);
    EXPECT_EQ(bit, 4u);
}

TEST(AcDecoder, ReaderConsumesExactlyTheFrameBits)
{
    const struct
    {
        uint32_t Key;
        uint32_t Bits;
    } cases[] = {{0x18080, 512}, {0x11110, 464}, {0x31110, 928}, {0x12224, 1116}, {0x32224, 2232}};
    std::mt19937 random(5);
    for (const auto &c : cases) {
        DecoderHolder d(c.Key);
        ASSERT_EQ(d.Result, 0);
        // Type 11 stands for the values from 9 to 14, which are read as window type 2. Type 15
        // marks a missing frame: it consists of its 4 type bits alone and raises the lost frame
        // count, while the other types set it back to 0.
        for (int type : {0, 4, 2, 11, 15}) {
            AcTestBitWriter writer;
            writer.Write(0, 3); // start off the byte boundary
            WriteRandomAcFrame(*d.State, type, random, &writer);
            // The padding keeps the frame from ending on the last byte. Otherwise the position
            // would wrap to 0 and the count of consumed bits below would be wrong.
            writer.Write(0, 16);
            uint32_t byte = 0, bit = 3;
            AcFrameParams params{};
            int lostBefore = d.State->LostFrames;
            ASSERT_EQ(ReadAcFrame(d.State->Arena, &params, writer.Bytes.data(), &byte, &bit,
                                  static_cast<uint32_t>(writer.Bytes.size()), d.State),
                      CODEC_OK);
            // Turns the position into a bit count and takes off the 3 bits the frame was shifted
            // by.
            uint32_t consumed = byte * 8 + bit - 3;
            EXPECT_EQ(consumed, type == 15 ? 4u : c.Bits)
                << std::hex << c.Key << " type " << std::dec << type;
            if (type == 15) {
                EXPECT_EQ(d.State->LostFrames, lostBefore + 1);
            } else {
                EXPECT_EQ(d.State->LostFrames, 0);
                EXPECT_EQ(params.WindowType, type > 8 ? 2u : static_cast<uint32_t>(type));
            }
        }
    }
}

TEST(AcDecoder, FillFrameParamsPutsFieldsInPlace)
{
    DecoderHolder d(0x31110);
    ASSERT_EQ(d.Result, 0);
    const AcDecoder &s = *d.State;
    // Long frame: every field carries its own position in the list.
    AcTestBitWriter writer;
    int count = s.Fields.Count[AC_CLASS_LONG];
    writer.Write(0, 4);
    // Each field holds its own index, cut to the field's width. Neighbouring indexes differ in
    // their lowest bit, so even a one-bit field shows up when it is swapped with the next one.
    for (int f = 1; f < count; ++f)
        writer.Write(static_cast<uint32_t>(f) & ((1u << s.Fields.Widths[AC_CLASS_LONG][f]) - 1),
                     s.Fields.Widths[AC_CLASS_LONG][f]);
    uint32_t byte = 0, bit = 0;
    AcFrameParams p{};
    ReadAcFrame(d.State->Arena, &p, writer.Bytes.data(), &byte, &bit,
                static_cast<uint32_t>(writer.Bytes.size()), d.State);
    int vectors = s.Layout.Classes[AC_CLASS_LONG].Count;
    auto field = [&](int f) {
        return static_cast<uint32_t>(f) & ((1u << s.Fields.Widths[AC_CLASS_LONG][f]) - 1);
    };
    EXPECT_EQ(p.Sparseness, 1u);
    EXPECT_EQ(p.First[0], 2u);
    EXPECT_EQ(p.Second[0], 3u);
    EXPECT_EQ(p.Second[vectors - 1], field(2 + 2 * vectors - 1));
    // From here on, at walks through the list: 6 envelope fields, 2 predictors, 2 gains, 10 LSP
    // fields, the PPC vector pairs, and 4 fields in which pitch and gain alternate by channel. The
    // last check proves that nothing is left over for this key.
    int at = 2 + 2 * vectors;
    EXPECT_EQ(p.Envelope[0], field(at));
    at += 2 * 3;
    EXPECT_EQ(p.Predict[1], field(at + 1));
    at += 2;
    EXPECT_EQ(p.Gains[0], field(at));
    at += 2;
    EXPECT_EQ(p.Lsp[0][0], field(at));
    EXPECT_EQ(p.Lsp[1][4], field(at + 9));
    at += 10;
    EXPECT_EQ(p.PpcFirst[0], field(at));
    at += 2 * s.Layout.Ppc.Count;
    EXPECT_EQ(p.Pitch[0], field(at));
    EXPECT_EQ(p.PpcGain[1], field(at + 3));
    EXPECT_EQ(at + 4, count);
}

TEST(AcDecoder, StereoFortyFourKilohertzKeysIgnoreTheSparsenessLevel)
{
    for (uint32_t key : {0x34432u, 0x34440u, 0x34448u, 0x14448u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        AcTestBitWriter writer;
        writer.Write(0, 4);
        // Sets the two-bit sparseness field to its highest value. The stereo keys still have to
        // read these bits to stay in step, but report 0; the mono key 0x14448 keeps the 3.
        writer.Write(3, 2);
        for (int f = 2; f < d.State->Fields.Count[AC_CLASS_LONG]; ++f)
            writer.Write(0, d.State->Fields.Widths[AC_CLASS_LONG][f]);
        uint32_t byte = 0, bit = 0;
        AcFrameParams p{};
        ReadAcFrame(d.State->Arena, &p, writer.Bytes.data(), &byte, &bit,
                    static_cast<uint32_t>(writer.Bytes.size()), d.State);
        EXPECT_EQ(p.Sparseness, key == 0x14448u ? 3u : 0u) << std::hex << key;
    }
}

TEST(AcDecoder, ReadRefusesAPositionOutsideTheRing)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    uint8_t ring[8] = {};
    AcFrameParams p{};
    // Position 8 is the first one outside a ring of 8 bytes. The position is made valid again
    // before each following call, so only one cause is left for each status.
    uint32_t byte = 8, bit = 0;
    EXPECT_EQ(ReadAcFrame(d.State->Arena, &p, ring, &byte, &bit, 8, d.State), CODEC_ERR_READ_BYTE);
    byte = 0;
    bit = 8;
    EXPECT_EQ(ReadAcFrame(d.State->Arena, &p, ring, &byte, &bit, 8, d.State), CODEC_ERR_READ_BIT);
    bit = 0;
    EXPECT_EQ(ReadAcFrame(d.State->Arena, &p, ring, &byte, &bit, 0, d.State), CODEC_ERR_NO_BUFFER);
}

TEST(AcDecoder, ConvertOutputRoundsClampsAndMixes)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The lower limit is -32767,
    // not -32768, which keeps the range symmetric.
    const float mono[6] = {32767.4f, -40000.0f, 2.5f, 3.5f, -2.5f, 40000.0f};
    int16_t out[6];
    ConvertAcOutput(mono, out, 6, 1);
    const int16_t expected[6] = {32767, -32767, 2, 4, -2, 32767};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // The input holds one channel after the other, the output alternates them. The outputs are sum
    // and difference divided by the square root of two: 1000 and 0 give 707 twice, while -50 and
    // 50 give 0 and -100 / 1.414, rounded to -71.
    const float stereo[4] = {1000.0f, -50.0f, 0.0f, 50.0f};
    int16_t pcm[4];
    ConvertAcOutput(stereo, pcm, 2, 2);
    EXPECT_EQ(pcm[0], 707);
    EXPECT_EQ(pcm[1], 707);
    EXPECT_EQ(pcm[2], 0);
    EXPECT_EQ(pcm[3], -71);
    // A value that is not a number never reaches the integer conversion.
    const float broken[2] = {std::nanf(""), 5.0f};
    ConvertAcOutput(broken, out, 2, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 5);
}

TEST(AcDecoder, RandomFramesDecodeForEveryKey)
{
    // One generator serves all keys, so adding or moving a key changes the random frames of the
    // keys after it.
    std::mt19937 random(1234);
    for (uint32_t key : ALL_KEYS) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        int n = d.State->Geometry.N;
        int channels = d.State->Geometry.Channels;
        // Every window type, in and out of the transition table's order, and
        // a few missing frames.
        const int types[] = {0, 1, 2, 3, 4, 8, 7, 2, 2, 3, 5, 6, 8, 4, 15, 15, 0, 12, 15, 5, 0};
        AcTestBitWriter writer;
        for (int type : types)
            WriteRandomAcFrame(*d.State, type, random, &writer);
        writer.Write(0, 8);
        uint32_t byte = 0, bit = 0;
        // The extra element at the end is a guard: it must still hold 12345 after each frame, or
        // the decoder has written more than n * channels samples.
        std::vector<int16_t> samples(static_cast<size_t>(n * channels) + 1, 12345);
        for (int type : types) {
            ASSERT_EQ(DecodeAcFrame(d.State, writer.Bytes.data(), static_cast<uint32_t>(writer.Bytes.size()),
                                    &byte, &bit, samples.data()),
                      CODEC_OK);
            for (int i = 0; i < n * channels; ++i) {
                ASSERT_TRUE(std::isfinite(d.State->Output[static_cast<size_t>(i % (n * channels))]))
                    << std::hex << key << std::dec << " type " << type;
                ASSERT_GE(samples[static_cast<size_t>(i)], -32767);
                ASSERT_LE(samples[static_cast<size_t>(i)], 32767);
            }
            EXPECT_EQ(samples[static_cast<size_t>(n * channels)], 12345);
            // The arena must be back at its aligned starting point after each frame, so no push
            // was left without its pop. The base is the next multiple of 8 above Start, a full 8
            // bytes further if Start is aligned already.
            EXPECT_EQ(d.State->Arena->Top,
                      d.State->Arena->Start + 8 - (reinterpret_cast<uintptr_t>(d.State->Arena->Start) & 7));
        }
        EXPECT_LT(d.State->Arena->Peak, d.State->Arena->End);
    }
}

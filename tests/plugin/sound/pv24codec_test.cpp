/*
 * Drives the codec through its handle-based calls and checks status codes, ring positions and
 * sample counts. The coding tests point a CodecFrame at a 180-sample block and a bit ring;
 * Pv24Encode then advances the write position and Pv24Decode the read position by 54 bits a frame.
 * A position is a byte and a bit within it, and equal positions mean an empty ring. Voiced and
 * EncodeFrames supply coded input, while Handles pairs an encoder with a decoder.
 */
#include "pv24.h"
#include "pv24codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A voiced test signal: harmonics of 125 Hz with a falling spectrum.
std::vector<int16_t> Voiced(size_t count, double f0 = 125.0)
{
    // At 125 Hz the sum has 27 harmonics, since the 28th falls on 3500 Hz and is left out. The
    // peak at t = 0 is about 11670, well inside 16 bits.
    std::vector<int16_t> samples(count);
    for (size_t t = 0; t < count; ++t) {
        double s = 0.0;
        for (int k = 1; k * f0 < 3500.0; ++k)
            s += std::cos(2.0 * M_PI * k * f0 * static_cast<double>(t) / 8000.0) / k;
        samples[t] = static_cast<int16_t>(std::lrint(3000.0 * s));
    }
    return samples;
}

// Owns one encoder and one decoder for the length of a test. Only the decoder gets extensions
// here, so a test that needs them on the encoder builds them itself.
struct Handles
{
    CodecHandle *Encoder = nullptr;
    CodecHandle *Decoder = nullptr;
    Handles()
    {
        // EXPECT and not ASSERT, because ASSERT returns from the function on failure, which a
        // constructor does not allow.
        EXPECT_EQ(Pv24EncodeInit(&Encoder), CODEC_OK);
        EXPECT_EQ(Pv24DecodeInit(&Decoder), CODEC_OK);
        EXPECT_EQ(Pv24BuildExtensions(Decoder), CODEC_OK);
    }
    ~Handles()
    {
        if (Encoder != nullptr)
            Pv24EncodeFree(&Encoder);
        if (Decoder != nullptr)
            Pv24DecodeFree(&Decoder);
    }
};

// Encodes frames of the signal back to back into one ring.
std::vector<uint8_t> EncodeFrames(const std::vector<int16_t> &signal, int frames)
{
    CodecHandle *encoder = nullptr;
    Pv24EncodeInit(&encoder);
    // Rounds the bits up to bytes and adds a spare one. 20 frames are 1080 bits, exactly 135
    // bytes, so a 135-byte ring would bring the write position back to 0, where it looks empty.
    // With 136 bytes it stops at byte 135.
    std::vector<uint8_t> ring(static_cast<size_t>((frames * 54 + 7) / 8 + 1), 0);
    std::vector<int16_t> block(180);
    CodecFrame frame{};
    frame.Samples = block.data();
    frame.BitBuffer = ring.data();
    frame.BufferSize = static_cast<uint16_t>(ring.size());
    for (int f = 0; f < frames; ++f) {
        std::memcpy(block.data(), signal.data() + 180 * f, 360);
        Pv24Encode(encoder, &frame);
    }
    Pv24EncodeFree(&encoder);
    return ring;
}

} // namespace

TEST(Pv24Codec, InformationRecord)
{
    CodecInfo info;
    EXPECT_EQ(Pv24GetInfo(nullptr), CODEC_ERR_NULL);
    ASSERT_EQ(Pv24GetInfo(&info), CODEC_OK);
    EXPECT_EQ(info.RecordVersion, 4);
    EXPECT_STREQ(info.Identifier, "PV24.03.01.01");
    EXPECT_EQ(info.Identifier[13], '\0');
    EXPECT_EQ(info.EncoderVersion, 0x01000001u);
    EXPECT_EQ(info.DecoderVersion, 2u);
    EXPECT_EQ(info.SampleRate, 8000);
    EXPECT_EQ(info.BitsPerSample, 16);
    EXPECT_EQ(info.FrameLength, 180);
    EXPECT_EQ(info.Channels, 1);
    EXPECT_EQ(info.BlockCount, 1);
    // 54 bits for 180 samples at 8000 Hz: 54 x 8000 / 180 = 2400.
    EXPECT_EQ(info.BitRate, 2400u);
    for (uint32_t bits : info.BitsPerFrame)
        EXPECT_EQ(bits, 54u);
    EXPECT_EQ(info.FrameDelay, 2);
    EXPECT_EQ(info.DelayRemainder, 90);

    CodecFunctions *functions = nullptr;
    // The caller owns the table it gets here and deletes it below.
    ASSERT_EQ(Pv24BuildFunctions(&functions), 0);
    EXPECT_EQ(functions->Encode, &Pv24Encode);
    EXPECT_EQ(functions->DecodeFree, &Pv24DecodeFree);
    delete functions;
    CodecCapabilities capabilities;
    EXPECT_EQ(Pv24GetCapabilities(nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24GetCapabilities(&capabilities), CODEC_OK);
    EXPECT_EQ(capabilities.Flags, 0x3B);
    EXPECT_FLOAT_EQ(capabilities.MinTimeScale, 0.2f);
    CodecQuery query = nullptr;
    EXPECT_EQ(Pv24GetQuery(nullptr), CODEC_ERR_NULL);
    ASSERT_EQ(Pv24GetQuery(&query), CODEC_OK);
    uint32_t id = 0;
    EXPECT_EQ(query(2, &id), 20);
    EXPECT_EQ(id, 0x01000011u);
    EXPECT_EQ(query(3, &id), 0);
}

TEST(Pv24Codec, StatusTable)
{
    Handles h;
    std::vector<int16_t> samples(180, 0);
    std::vector<uint8_t> ring(9, 0);
    // Builds a frame that passes the checks: 9 bytes hold 72 bits, enough for one frame, with both
    // positions at 0. Each case spoils a fresh one, so errors do not pile up.
    auto good = [&] {
        CodecFrame frame{};
        frame.Samples = samples.data();
        frame.BitBuffer = ring.data();
        frame.BufferSize = 9;
        return frame;
    };
    // The single-position cases use the first value out of range: byte 9 of a 9-byte ring, or bit
    // 8 of a byte.
    const struct
    {
        const char *Name;
        void (*Spoil)(CodecFrame &);
        CodecStatus Status;
    } frameCases[] = {
        {"no bit buffer", [](CodecFrame &f) { f.BitBuffer = nullptr; }, CODEC_ERR_NO_BUFFER},
        {"no samples", [](CodecFrame &f) { f.Samples = nullptr; }, CODEC_ERR_NO_SAMPLES},
        {"read byte", [](CodecFrame &f) { f.ReadByte = 9; }, CODEC_ERR_READ_BYTE},
        {"write byte", [](CodecFrame &f) { f.WriteByte = 9; }, CODEC_ERR_WRITE_BYTE},
        {"read bit", [](CodecFrame &f) { f.ReadBit = 8; }, CODEC_ERR_READ_BIT},
        {"write bit", [](CodecFrame &f) { f.WriteBit = 8; }, CODEC_ERR_WRITE_BIT},
        // Checks run in order: the bit buffer before the positions.
        {"both",
         [](CodecFrame &f) {
             f.BitBuffer = nullptr;
             f.ReadByte = 20;
         },
         CODEC_ERR_NO_BUFFER},
    };
    for (const auto &c : frameCases) {
        CodecFrame frame = good();
        c.Spoil(frame);
        CodecFrame before = frame;
        EXPECT_EQ(Pv24Encode(h.Encoder, &frame), c.Status) << c.Name;
        EXPECT_EQ(Pv24Decode(h.Decoder, &frame), c.Status) << c.Name;
        // Comparing the whole record shows that a refused call moves no position and sets no
        // sample count.
        EXPECT_EQ(std::memcmp(&before, &frame, sizeof frame), 0) << c.Name;
    }
    CodecFrame frame = good();
    EXPECT_EQ(Pv24Encode(h.Encoder, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24Encode(nullptr, &frame), CODEC_ERR_HANDLE);
    EXPECT_EQ(Pv24Encode(h.Decoder, &frame), CODEC_ERR_NOT_ENCODER);
    EXPECT_EQ(Pv24Decode(h.Encoder, &frame), CODEC_ERR_NOT_DECODER);
    // A free of the wrong kind must leave the handle alive, since both are used again below and
    // then freed by Handles.
    EXPECT_EQ(Pv24EncodeFree(&h.Decoder), CODEC_ERR_NOT_ENCODER);
    EXPECT_EQ(Pv24DecodeFree(&h.Encoder), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(Pv24EncodeFree(nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24DecodeFree(nullptr), CODEC_ERR_NULL);
    CodecHandle *none = nullptr;
    EXPECT_EQ(Pv24EncodeFree(&none), CODEC_ERR_HANDLE);
    EXPECT_EQ(Pv24EncodeInit(nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24DecodeInit(nullptr), CODEC_ERR_NULL);
    // The identifiers and the kind are valid, so only the first field can give this handle away.
    CodecHandle forged{0xBEEF, PV24_CODEC_ID, PV24_SECOND_ID, CODEC_KIND_ENCODER};
    EXPECT_EQ(Pv24Encode(&forged, &frame), CODEC_ERR_HANDLE);
    EXPECT_EQ(Pv24BuildExtensions(&forged), CODEC_ERR_HANDLE);

    // Decoder-only extensions refuse an encoder handle.
    EXPECT_EQ(Pv24BuildExtensions(h.Encoder), CODEC_OK);
    uint8_t consumed = 0;
    float scale = 0.0f;
    EXPECT_EQ(Pv24IsFrameConsumed(h.Encoder, &consumed), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(Pv24SetTimeScale(h.Encoder, 1.0f), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(Pv24GetTimeScale(h.Encoder, &scale), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(Pv24MarkFrameLost(h.Encoder), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(Pv24IsFrameConsumed(h.Decoder, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24GetTimeScale(h.Decoder, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24IsFrameConsumed(nullptr, &consumed), CODEC_ERR_HANDLE);
    EXPECT_EQ(Pv24FreeExtensions(h.Encoder), CODEC_OK);
    EXPECT_EQ(Pv24GetExtensions(h.Encoder), nullptr);

    // Both limits belong to the range. The refused values come last, so reading back 5.0 below
    // also shows that a refusal keeps the earlier scale.
    const struct
    {
        float Scale;
        CodecStatus Status;
    } scales[] = {
        {0.2f, CODEC_OK}, {5.0f, CODEC_OK}, {0.19f, CODEC_ERR_TIME_SCALE}, {5.01f, CODEC_ERR_TIME_SCALE}};
    for (const auto &c : scales)
        EXPECT_EQ(Pv24SetTimeScale(h.Decoder, c.Scale), c.Status) << c.Scale;
    EXPECT_EQ(Pv24GetTimeScale(h.Decoder, &scale), CODEC_OK);
    EXPECT_FLOAT_EQ(scale, 5.0f);

    uint16_t level = 0;
    EXPECT_EQ(Pv24GetLevel(h.Decoder, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(Pv24GetLevel(nullptr, &level), CODEC_ERR_HANDLE);
    // A failed query still writes its output: 65535 marks an unknown level, distinct from the 0 of
    // a fresh decoder.
    EXPECT_EQ(level, 65535);
    EXPECT_EQ(Pv24GetLevel(h.Decoder, &level), CODEC_OK);
    EXPECT_EQ(level, 0);

    // The ring operations know three identifiers by their frame sizes; a
    // handle naming another is refused, and its level is not known.
    uint16_t count = 0, byte = 0;
    uint8_t bit = 0;
    frame = good();
    frame.WriteByte = 8;
    frame.WriteBit = 3; // 67 bits
    // The 67 bits hold one 54-bit frame with 13 bits over, so the count for PV24_CODEC_ID is 1.
    const struct
    {
        uint32_t Id;
        CodecStatus Status;
        uint16_t Count;
    } ids[] = {{PV24_CODEC_ID, CODEC_OK, 1},
               {0x01000010, CODEC_OK, 1},
               {0x01000011, CODEC_OK, 1},
               {0x01000012, CODEC_ERR_HANDLE, 0}};
    for (const auto &c : ids) {
        h.Decoder->CodecId = c.Id;
        count = 0;
        EXPECT_EQ(Pv24CountFrames(h.Decoder, &frame, &count, &byte, &bit), c.Status) << c.Id;
        EXPECT_EQ(count, c.Count) << c.Id;
        EXPECT_EQ(Pv24SkipFrames(h.Decoder, &frame, 1, &byte, &bit), c.Status) << c.Id;
        level = 0;
        EXPECT_EQ(Pv24GetLevel(h.Decoder, &level), c.Status == CODEC_OK ? CODEC_OK : CODEC_ERR_VARIANT)
            << c.Id;
        EXPECT_EQ(level, c.Status == CODEC_OK ? 0 : 65535) << c.Id;
    }
    // Put back because Handles still has to free this decoder.
    h.Decoder->CodecId = PV24_CODEC_ID;
}

TEST(Pv24Codec, EncodePlacesFramesBackToBackAndWraps)
{
    std::vector<int16_t> signal = Voiced(540);
    // 21 bytes are 168 bits. Three frames take 162 of them, so the write position reaches byte 20,
    // bit 2, and the next frame has to cross the end.
    std::vector<uint8_t> ring(21, 0);
    CodecHandle *encoder = nullptr;
    ASSERT_EQ(Pv24EncodeInit(&encoder), CODEC_OK);
    std::vector<int16_t> block(180);
    CodecFrame frame{};
    frame.Samples = block.data();
    frame.BitBuffer = ring.data();
    frame.BufferSize = 21;
    for (int f = 0; f < 3; ++f) {
        std::memcpy(block.data(), signal.data() + 180 * f, 360);
        ASSERT_EQ(Pv24Encode(encoder, &frame), CODEC_OK);
    }
    EXPECT_EQ(frame.WriteByte, 20);
    EXPECT_EQ(frame.WriteBit, 2);
    EXPECT_EQ(frame.ReadByte, 0);
    EXPECT_EQ(frame.SampleCount, 0);
    // A fourth frame starting at byte 20 wraps to the start of the ring.
    std::memcpy(block.data(), signal.data(), 360);
    ASSERT_EQ(Pv24Encode(encoder, &frame), CODEC_OK);
    // 162 + 54 = 216 bits is byte 27, bit 0; taking off the ring's 21 bytes leaves byte 6.
    EXPECT_EQ(frame.WriteByte, (20 * 8 + 2 + 54) / 8 - 21);
    EXPECT_EQ(frame.WriteBit, (20 * 8 + 2 + 54) % 8);
    uint16_t level = 0;
    EXPECT_EQ(Pv24GetLevel(encoder, &level), CODEC_OK);
    EXPECT_GT(level, 0);
    EXPECT_EQ(Pv24EncodeFree(&encoder), CODEC_OK);
    EXPECT_EQ(encoder, nullptr);
}

TEST(Pv24Codec, RingArithmeticOfCountAndSkip)
{
    Handles h;
    std::vector<int16_t> samples(180);
    std::vector<uint8_t> ring(20, 0);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = ring.data();
    frame.BufferSize = 20;
    CodecExtensions *x = Pv24GetExtensions(h.Decoder);
    ASSERT_NE(x, nullptr);
    uint16_t count = 9, byte = 9;
    uint8_t bit = 9;
    frame.ReadByte = frame.WriteByte = 5;
    frame.ReadBit = frame.WriteBit = 3;
    EXPECT_EQ(x->CountFrames(h.Decoder, &frame, &count, &byte, &bit), CODEC_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(bit, 3);
    // The start is 5 x 8 + 3 = 43 bits, and 43 + 54 = 97 is byte 12, bit 1. Adding field by field
    // gives bit 9, so the next two lines carry 8 bits into a byte.
    frame.WriteByte = 5 + 6;
    frame.WriteBit = 3 + 6; // 54 bits ahead: 6 bytes and 6 bits
    frame.WriteByte += 1;
    frame.WriteBit -= 8;
    EXPECT_EQ(x->CountFrames(h.Decoder, &frame, &count, &byte, &bit), CODEC_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(byte, frame.WriteByte);
    EXPECT_EQ(bit, frame.WriteBit);
    EXPECT_EQ(x->CountFrames(h.Decoder, &frame, nullptr, &byte, &bit), CODEC_ERR_NULL);

    // Two frames from byte 6, bit 6 of a 20-byte ring end at byte 0, bit 2.
    frame.ReadByte = 6;
    frame.ReadBit = 6;
    frame.WriteByte = 4;
    frame.WriteBit = 0;
    // The start at bit 54 plus 108 is 162, which wraps at 160 to bit 2. The new position goes to
    // byte and bit only; the frame's own read position stays where it was.
    EXPECT_EQ(x->SkipFrames(h.Decoder, &frame, 2, &byte, &bit), CODEC_OK);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(bit, 2);
    // Write byte 4 lies behind read byte 6, so the ring length is added: 18 x 8 - 6 = 138 bits.
    // Two frames need 108, three would need 162.
    EXPECT_EQ(x->SkipFrames(h.Decoder, &frame, 3, &byte, &bit), CODEC_ERR_TOO_FEW_FRAMES);
    EXPECT_EQ(frame.ReadByte, 6);
    EXPECT_EQ(Pv24BitsAvailable(&frame), (20u - 6u + 4u) * 8u - 6u);
}

TEST(Pv24Codec, TimeScaleGate)
{
    // The gate keeps its state in skip between calls, so the order of these calls matters. With
    // skip at 0, a small scale sets how many frames to drop and raises the effective scale to make
    // up for them: 0.4 x 2 = 0.8 with one drop, 0.2 x 5 = 1.0 with four. A call that returns true
    // counts skip down.
    float effective = 0.0f;
    int16_t skip = 0;
    EXPECT_FALSE(Pv24TimeScaleGate(0.4f, &effective, &skip));
    EXPECT_EQ(skip, 1);
    EXPECT_FLOAT_EQ(effective, 0.8f);
    EXPECT_TRUE(Pv24TimeScaleGate(0.4f, &effective, &skip));
    EXPECT_EQ(skip, 0);
    EXPECT_FALSE(Pv24TimeScaleGate(2.0f, &effective, &skip));
    EXPECT_EQ(skip, 0);
    EXPECT_FLOAT_EQ(effective, 2.0f);
    EXPECT_FALSE(Pv24TimeScaleGate(0.2f, &effective, &skip));
    EXPECT_EQ(skip, 4);
    EXPECT_FLOAT_EQ(effective, 1.0f);
}

TEST(Pv24Codec, TimeScalesGiveTheExpectedOutputLengths)
{
    const int frames = 20;
    std::vector<int16_t> signal = Voiced(180 * frames);
    std::vector<uint8_t> coded = EncodeFrames(signal, frames);
    const struct
    {
        float Scale;
        size_t Samples;
    } cases[] = {{1.0f, 180 * frames}, {0.5f, 90 * frames}, {2.0f, 360 * frames}, {1.5f, 0}};
    for (const auto &c : cases) {
        // The decoder keeps its scale and the loop moves the read position, so each row starts
        // with new handles and its own ring copy.
        Handles h;
        ASSERT_EQ(Pv24SetTimeScale(h.Decoder, c.Scale), CODEC_OK);
        std::vector<uint8_t> ring(coded);
        std::vector<int16_t> block(180);
        CodecFrame frame{};
        frame.Samples = block.data();
        frame.BitBuffer = ring.data();
        frame.BufferSize = static_cast<uint16_t>(ring.size());
        size_t produced = 0;
        int calls = 0;
        std::vector<int> counts;
        for (int f = 0; f < frames; ++f) {
            uint8_t consumed = 0;
            // One frame can take several calls, each giving at most one block, so the inner loop
            // runs until the decoder reports the frame consumed. At 2.0 that is two calls of 180
            // samples.
            do {
                ASSERT_EQ(Pv24Decode(h.Decoder, &frame), CODEC_OK);
                ++calls;
                counts.push_back(frame.SampleCount);
                produced += frame.SampleCount;
                for (int i = 0; i < frame.SampleCount; ++i)
                    ASSERT_LE(std::abs(block[static_cast<size_t>(i)]), 32000);
                Pv24IsFrameConsumed(h.Decoder, &consumed);
            } while (consumed == 0);
        }
        EXPECT_EQ(frame.ReadByte * 8 + frame.ReadBit, frames * 54) << c.Scale;
        if (c.Scale == 1.5f) {
            // Two sub-frames of 134 samples a frame: 268 x 20 samples, cut into 180-sample blocks.
            EXPECT_EQ(calls, 2 * frames);
            // 5360 / 180 is 29 whole blocks, so 5220 samples come out; the other 140 do not fill a
            // block.
            EXPECT_EQ(produced, 268u * frames / 180u * 180u);
            continue;
        }
        EXPECT_EQ(produced, c.Samples) << c.Scale;
        // At 0.5 every second frame is dropped and the others play at full length, so the calls
        // give 180 and 0 in turn.
        if (c.Scale == 0.5f) {
            for (size_t i = 0; i < counts.size(); ++i)
                EXPECT_EQ(counts[i], i % 2 == 0 ? 180 : 0) << i;
        }
        if (c.Scale == 2.0f) {
            EXPECT_EQ(calls, 2 * frames);
        }
    }
}

TEST(Pv24Codec, LostFramesTakeNoBits)
{
    const int frames = 12;
    std::vector<int16_t> signal = Voiced(180 * frames);
    std::vector<uint8_t> coded = EncodeFrames(signal, frames);
    Handles h;
    std::vector<int16_t> block(180);
    CodecFrame frame{};
    frame.Samples = block.data();
    frame.BitBuffer = coded.data();
    frame.BufferSize = static_cast<uint16_t>(coded.size());
    for (int f = 0; f < 6; ++f)
        ASSERT_EQ(Pv24Decode(h.Decoder, &frame), CODEC_OK);
    uint16_t byte = frame.ReadByte;
    uint8_t bit = frame.ReadBit;
    // The mark makes the next call give a full block without reading any bits. It holds for that
    // call alone: the three after it read again, so the total is 6 + 3 = 9 frames of bits.
    ASSERT_EQ(Pv24MarkFrameLost(h.Decoder), CODEC_OK);
    ASSERT_EQ(Pv24Decode(h.Decoder, &frame), CODEC_OK);
    EXPECT_EQ(frame.ReadByte, byte);
    EXPECT_EQ(frame.ReadBit, bit);
    EXPECT_EQ(frame.SampleCount, 180);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(Pv24Decode(h.Decoder, &frame), CODEC_OK);
        EXPECT_EQ(frame.SampleCount, 180);
    }
    EXPECT_EQ(frame.ReadByte * 8 + frame.ReadBit, 9 * 54);
}

TEST(Pv24Codec, ConcealmentFadesInAfterALoss)
{
    Pv24ConcealState *state = nullptr;
    ASSERT_EQ(Pv24ConcealCreate(&state), 0);
    Pv24FrameParams frame{};
    auto fill = [&frame] {
        frame.pv = 0.8f;
        frame.pitch = 60.0f;
        frame.resEnergy = 100.0f;
        for (float &a : frame.amplitudes)
            a = 3.0f;
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            frame.lsf[k] = 300.0f + 400.0f * k;
    };
    // Marks one frame as bad. The test does not set the flag back, so the later calls show that
    // Pv24Conceal does it.
    state->CurrentGood = 0;
    fill();
    Pv24Conceal(state, &frame);
    EXPECT_EQ(frame.pitch, 125.0f);
    EXPECT_EQ(frame.pv, 0.0f);
    // 62 equal amplitudes share an energy of 500: sqrt(1000 / 62) is about 4.02. The frame's own
    // resEnergy of 100 would give about 1.80, so that value is not the one used.
    EXPECT_FLOAT_EQ(frame.amplitudes[61], std::sqrt(2.0f * 500.0f / 62.0f));
    EXPECT_EQ(frame.amplitudes[62], 0.0f);
    // After the loss an amplitude of 3 comes back as 1, then 2, then 3, and stays there. The frame
    // is refilled each time because Pv24Conceal scales it in place.
    const float gains[4] = {1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.0f};
    for (float gain : gains) {
        fill();
        Pv24Conceal(state, &frame);
        EXPECT_FLOAT_EQ(frame.amplitudes[0], 3.0f * gain);
    }
    // Unvoiced good frames pull the tracked energy down at once and up slowly.
    fill();
    frame.pv = 0.0f;
    frame.resEnergy = 50.0f;
    Pv24Conceal(state, &frame);
    EXPECT_FLOAT_EQ(state->Energy, 50.0f);
    frame.resEnergy = 80.0f;
    Pv24Conceal(state, &frame);
    EXPECT_FLOAT_EQ(state->Energy, 50.5f);
    delete state;
}

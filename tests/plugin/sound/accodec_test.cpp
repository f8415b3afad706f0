/*
 * Runs the codec through its function table and through the stream drivers EncodeSoundAc and
 * DecodeSoundAc, using sounds built in memory plus one 8-bit WAV fixture. The early tests call
 * table entries directly with handles and frame records, checking statuses, buffer positions and
 * bit order. The later ones go through EncodeBytes and DecodeBytes, which wrap byte vectors in
 * streams, so a sound becomes fixed-size records and then PCM again. Decoded sound arrives two
 * frames late, and the tests that compare signal with output shift their reading position by that
 * amount. The expected figures per variant come from one shared table.
 */
#include "accodec.h"

#include "pv24driver.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Expected properties of one codec entry. Index is the position in AC_CODEC_TABLE, and FrameBits
// counts the coded bits of one frame over all its channels, not the size of the record that stores
// it.
struct Variant
{
    const char *Tag;
    int Index;
    uint32_t Rate;
    int Channels;
    int FrameLength;
    uint32_t FrameBits;
    const char *Identifier;
};

// A stereo entry has twice the FrameBits of the mono entry at the same rate: 2232 against 1116 at
// 22050 Hz, 928 against 464 at 11025 Hz. The round trip tests loop over these rows, so a new row
// is also run through the tone and noise limits.
const Variant VARIANTS[] = {
    {"7496", 0, 22050, 2, 1024, 2232, "TBS48.2.0.0.044.G0"},
    {"7495", 1, 22050, 1, 1024, 1116, "TB24.2.0.0.044.G0"},
    {"7494", 2, 11025, 2, 512, 928, "TBS20.2.0.0.044.G0"},
    {"7493", 3, 11025, 1, 512, 464, "TB10.2.0.0.044.G0"},
    {"7492", 4, 8000, 1, 512, 512, "TB08.2.0.0.044.G0"},
};

// Packs four characters with the first in the lowest byte, so "7496" becomes 0x36393437. The text
// must have at least four characters. Each one goes through uint8_t first so that a negative char
// can't spread sign bits over the other bytes.
uint32_t TagOf(const char *text)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

// Writes 16-bit PCM low byte first whatever the host's byte order: -2 is 0xFFFE and becomes FE,
// FF. ToSamples is the inverse.
std::vector<uint8_t> ToBytes(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
    }
    return bytes;
}

// An odd trailing byte is dropped by the division. The two bytes are joined as an int and then
// narrowed, so FE, FF gives 65534 and comes back as -2.
std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// The flag given to CWaveFile is false for the side that is read and true for the side that is
// written. The output is copied even when the driver fails, which lets callers check that a
// refused tag wrote nothing.
bool EncodeBytes(uint32_t tag, const std::vector<uint8_t> &pcm, std::vector<uint8_t> *coded)
{
    CSoundMemoryStream input(pcm);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    bool ok = EncodeSoundAc(tag, &source, &sink);
    *coded = output.Bytes();
    return ok;
}

// Mirrors EncodeBytes with records as input and 16-bit PCM bytes as output. Here too the output is
// handed over on failure, replacing what the vector held before.
bool DecodeBytes(uint32_t tag, const std::vector<uint8_t> &coded, std::vector<uint8_t> *pcm)
{
    CSoundMemoryStream input(coded);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    bool ok = DecodeSoundAc(tag, &source, &sink);
    *pcm = output.Bytes();
    return ok;
}

// A stream that takes a few bytes and then refuses writes.
class RefusingStream : public CSoundChunkStream
{
  public:
    uint32_t ReadBytes(void *, uint32_t) override { return 0; }
    void WriteBytes(const void *, uint32_t n) override { Written += n; }
    // WriteBytes itself has no way to fail, so the refusal shows only here, once more than 600
    // bytes have been counted. A driver that ignores the stream's error state would therefore
    // report success.
    int GetError() const override { return Written > 600 ? 1 : 0; }
    uint32_t Written = 0;
};

} // namespace

TEST(AcCodec, TableAndInformationOfEveryVariant)
{
    for (const Variant &v : VARIANTS) {
        const AcCodecEntry &entry = AC_CODEC_TABLE[v.Index];
        EXPECT_EQ(AcCodecIndexOfTag(TagOf(v.Tag)), v.Index);
        EXPECT_EQ(entry.Channels, v.Channels);
        EXPECT_EQ(entry.GetFrameLength(), v.FrameLength);
        CodecInfo info;
        // Fills the record with a non-zero pattern so that a field GetInfo forgets to set, or a
        // missing terminator after the identifier, can't pass by being zero already.
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(entry.GetInfo(&info), CODEC_OK);
        EXPECT_STREQ(info.Identifier, v.Identifier);
        EXPECT_EQ(info.Identifier[std::strlen(v.Identifier)], '\0');
        EXPECT_EQ(info.SampleRate, v.Rate);
        EXPECT_EQ(info.Channels, v.Channels);
        EXPECT_EQ(info.FrameLength, v.FrameLength);
        EXPECT_EQ(info.EncoderVersion, info.DecoderVersion);
        EXPECT_EQ(info.FrameDelay, 2);
        EXPECT_EQ(info.DelayRemainder, 0);
        for (uint32_t bits : info.BitsPerFrame)
            EXPECT_EQ(bits, v.FrameBits);
        // Every record holds a whole frame.
        EXPECT_LE((v.FrameBits + 7) / 8, AC_RECORD_BYTES);
    }
    // The bit rate can't be recomputed from the frame size for both entries. Entry 0 matches the
    // calculation, 2232 * 22050 / 1024 = 48062 rounded down, but entry 3 would give 464 * 11025 /
    // 512 = 9991 and reports 10000.
    CodecInfo info{};
    AC_CODEC_TABLE[3].GetInfo(&info);
    EXPECT_EQ(info.BitRate, 10000u);
    AC_CODEC_TABLE[0].GetInfo(&info);
    EXPECT_EQ(info.BitRate, 48062u);
    // Pins which entries share functions. Entries 0 and 4 have the same encoder although their
    // rates and frame lengths differ, while the decoder changes between entries 1 and 2, where the
    // frame length drops from 1024 to 512.
    EXPECT_EQ(AC_CODEC_TABLE[0].Encode, AC_CODEC_TABLE[4].Encode);
    EXPECT_EQ(AC_CODEC_TABLE[0].Decode, AC_CODEC_TABLE[1].Decode);
    EXPECT_NE(AC_CODEC_TABLE[1].Decode, AC_CODEC_TABLE[2].Decode);
    // These two tags lie directly below and above the table's range of 7492 to 7496, so a lookup
    // that is off by one at either end is caught.
    EXPECT_EQ(AcCodecIndexOfTag(TagOf("7491")), -1);
    EXPECT_EQ(AcCodecIndexOfTag(TagOf("7497")), -1);
}

TEST(AcCodec, HandleStatuses)
{
    const AcCodecEntry &entry = AC_CODEC_TABLE[4];
    CodecHandle *encoder = nullptr, *decoder = nullptr;
    ASSERT_EQ(entry.EncodeInit(&encoder), CODEC_OK);
    ASSERT_EQ(entry.DecodeInit(&decoder), CODEC_OK);
    EXPECT_EQ(encoder->Magic, CODEC_HANDLE_MAGIC);
    EXPECT_EQ(encoder->Kind, CODEC_KIND_ENCODER);
    EXPECT_EQ(decoder->Kind, CODEC_KIND_DECODER);
    std::vector<int16_t> samples(512);
    std::vector<uint8_t> bits(558);
    CodecFrame frame{samples.data(), 0, bits.data(), 558, 0, 0, 0, 0};
    // A handle of the wrong kind must be refused without being changed. The refused DecodeFree and
    // EncodeFree calls have to leave both handles alive, because the proper free calls further
    // down still use them.
    EXPECT_EQ(entry.Decode(encoder, &frame), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(entry.DecodeFree(&encoder), CODEC_ERR_NOT_DECODER);
    EXPECT_EQ(entry.Encode(decoder, &frame), CODEC_ERR_NOT_ENCODER);
    EXPECT_EQ(entry.EncodeFree(&decoder), CODEC_ERR_NOT_ENCODER);
    // A zeroed handle carries no magic value, so the result is the general handle error and not
    // one of the wrong-kind errors. It lives on the stack, so DecodeFree has to refuse it before
    // releasing anything.
    CodecHandle fake{};
    EXPECT_EQ(entry.Encode(&fake, &frame), CODEC_ERR_HANDLE);
    CodecHandle *fakePointer = &fake;
    EXPECT_EQ(entry.DecodeFree(&fakePointer), CODEC_ERR_HANDLE);
    EXPECT_EQ(entry.EncodeFree(&encoder), CODEC_OK);
    // Freeing clears the caller's pointer, which turns a second free into CODEC_ERR_NULL instead
    // of a second release of the same memory.
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(entry.EncodeFree(&encoder), CODEC_ERR_NULL);
    EXPECT_EQ(entry.DecodeFree(&decoder), CODEC_OK);
    EXPECT_EQ(entry.DecodeFree(&decoder), CODEC_ERR_NULL);
}

TEST(AcCodec, FrameRecordsAreCheckedBeforeUse)
{
    const AcCodecEntry &entry = AC_CODEC_TABLE[1];
    CodecHandle *encoder = nullptr, *decoder = nullptr;
    ASSERT_EQ(entry.EncodeInit(&encoder), CODEC_OK);
    ASSERT_EQ(entry.DecodeInit(&decoder), CODEC_OK);
    std::vector<int16_t> samples(1024);
    std::vector<uint8_t> bits(558);
    // One way to damage a frame record and the status it must produce. Spoil is a plain function
    // pointer, so the lambdas in the table can't capture anything.
    struct Case
    {
        const char *Name;
        void (*Spoil)(CodecFrame *);
        CodecStatus Status;
    };
    const Case cases[] = {
        {"no bit buffer", [](CodecFrame *f) { f->BitBuffer = nullptr; }, CODEC_ERR_NO_BUFFER},
        {"no samples", [](CodecFrame *f) { f->Samples = nullptr; }, CODEC_ERR_NO_SAMPLES},
        {"read byte", [](CodecFrame *f) { f->ReadByte = 558; }, CODEC_ERR_READ_BYTE},
        {"write byte", [](CodecFrame *f) { f->WriteByte = 600; }, CODEC_ERR_WRITE_BYTE},
        {"read bit", [](CodecFrame *f) { f->ReadBit = 8; }, CODEC_ERR_READ_BIT},
        {"write bit", [](CodecFrame *f) { f->WriteBit = 9; }, CODEC_ERR_WRITE_BIT},
    };
    for (const Case &c : cases) {
        // The record is rebuilt for each case so that just one field is wrong and the status can't
        // come from an earlier case. The limits are exclusive: with 558 bytes a position of 558 is
        // already outside, and a bit position of 8 is too.
        CodecFrame frame{samples.data(), 0, bits.data(), 558, 0, 0, 0, 0};
        c.Spoil(&frame);
        // Both directions check the whole record: the encoder rejects a bad read position and the
        // decoder a bad write position, although neither would need it for its own work.
        EXPECT_EQ(entry.Encode(encoder, &frame), c.Status) << c.Name;
        EXPECT_EQ(entry.Decode(decoder, &frame), c.Status) << c.Name;
    }
    EXPECT_EQ(entry.Encode(encoder, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(entry.Decode(decoder, nullptr), CODEC_ERR_NULL);
    entry.EncodeFree(&encoder);
    entry.DecodeFree(&decoder);
}

TEST(AcCodec, EncodeContinuesAtTheWritePositionAndDecodeReportsTheFrameLength)
{
    const AcCodecEntry &entry = AC_CODEC_TABLE[4];
    // Two encoders are needed because an encoder carries state from frame to frame. Given the same
    // input three times, a and b keep the same history, so their bits can differ only by where
    // they are written.
    CodecHandle *a = nullptr, *b = nullptr, *decoder = nullptr;
    ASSERT_EQ(entry.EncodeInit(&a), CODEC_OK);
    ASSERT_EQ(entry.EncodeInit(&b), CODEC_OK);
    ASSERT_EQ(entry.DecodeInit(&decoder), CODEC_OK);
    std::vector<int16_t> samples(512);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(1000 * std::sin(0.3 * i));
    std::vector<uint8_t> plain(558), shifted(558);
    CodecFrame one{samples.data(), 0, plain.data(), 558, 0, 0, 0, 0};
    // The last two values are the write position, byte 100 and bit 3. BufferSize is the size of
    // the whole buffer, not the space left after that position.
    CodecFrame two{samples.data(), 0, shifted.data(), 558, 0, 0, 100, 3};
    for (int i = 0; i < 3; ++i) {
        // The writer ORs into the first, partly used byte: callers hand it
        // cleared bytes, as the sound driver does.
        std::fill(plain.begin(), plain.end(), uint8_t{0});
        std::fill(shifted.begin(), shifted.end(), uint8_t{0});
        // Encode advances the write position in the record, so it is put back before each pass.
        // After the loop the buffers hold only the third frame.
        one.WriteByte = 0;
        one.WriteBit = 0;
        two.WriteByte = 100;
        two.WriteBit = 3;
        ASSERT_EQ(entry.Encode(a, &one), CODEC_OK);
        ASSERT_EQ(entry.Encode(b, &two), CODEC_OK);
    }
    // A frame of this variant has 512 bits, which is 64 bytes. Starting at byte 0 it ends at byte
    // 64, bit 0, and starting at byte 100, bit 3 it ends at byte 164, bit 3.
    EXPECT_EQ(one.WriteByte, 64);
    EXPECT_EQ(one.WriteBit, 0);
    EXPECT_EQ(two.WriteByte, 164);
    EXPECT_EQ(two.WriteBit, 3);
    EXPECT_EQ(two.BufferSize, 558);
    // The same bits, three bit positions later.
    for (int i = 0; i < 512; ++i) {
        // Bits are numbered from the lowest bit of each byte. Frame bit 5, for example, is bit 5
        // of plain[0] and, as 5 + 3 = 8, bit 0 of shifted[101].
        uint32_t byte = 100 + static_cast<uint32_t>((i + 3) / 8);
        int bit = (i + 3) % 8;
        EXPECT_EQ((shifted[byte] >> bit) & 1, (plain[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) << i;
    }
    // SampleCount goes in as 0 and is set by Decode. The read position moves on by the same 64
    // bytes that the encoder wrote.
    CodecFrame read{samples.data(), 0, plain.data(), 558, 0, 0, 0, 0};
    EXPECT_EQ(entry.Decode(decoder, &read), CODEC_OK);
    EXPECT_EQ(read.SampleCount, 512);
    EXPECT_EQ(read.ReadByte, 64);
    entry.EncodeFree(&a);
    entry.EncodeFree(&b);
    entry.DecodeFree(&decoder);
}

TEST(AcCodec, DriverCases)
{
    std::vector<uint8_t> coded, pcm;
    // No samples: no records.
    EXPECT_TRUE(EncodeBytes(TagOf("7492"), {}, &coded));
    EXPECT_TRUE(coded.empty());
    // The speech codec's tag and unknown tags are refused by both drivers.
    for (const char *tag : {"7491", "7497", "abcd"}) {
        // The buffers hold enough data for work to be done, so the empty output shows that the tag
        // is refused before anything is written.
        EXPECT_FALSE(EncodeBytes(TagOf(tag), std::vector<uint8_t>(2048, 1), &coded)) << tag;
        EXPECT_TRUE(coded.empty());
        EXPECT_FALSE(DecodeBytes(TagOf(tag), std::vector<uint8_t>(558, 0), &pcm)) << tag;
        EXPECT_TRUE(pcm.empty());
    }
    // A sound of one and a half frames: two records, two more for the delay.
    std::vector<int16_t> samples(768);
    // 768 samples are 1.5 frames of 512, so the second frame is only half filled. The driver
    // doesn't store the original length: decoding gives back four full frames, 2048 samples, and
    // not 768.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(3000 * std::sin(0.2 * i));
    ASSERT_TRUE(EncodeBytes(TagOf("7492"), ToBytes(samples), &coded));
    ASSERT_EQ(coded.size(), 4u * AC_RECORD_BYTES);
    // Each record holds 512 bits and zeros after them.
    for (size_t r = 0; r < 4; ++r)
        for (size_t i = 64; i < AC_RECORD_BYTES; ++i)
            ASSERT_EQ(coded[r * AC_RECORD_BYTES + i], 0) << r << " " << i;
    ASSERT_TRUE(DecodeBytes(TagOf("7492"), coded, &pcm));
    EXPECT_EQ(pcm.size(), 4u * 512 * 2);
    // A cut last record is completed with zeros and still decodes.
    coded.resize(coded.size() - 300);
    // The cut takes 300 bytes from the last record only. The output keeps its full size, so a
    // partial record counts as a whole frame rather than being dropped.
    ASSERT_TRUE(DecodeBytes(TagOf("7492"), coded, &pcm));
    EXPECT_EQ(pcm.size(), 4u * 512 * 2);
}

TEST(AcCodec, EightBitAndStereoSourcesCodeLikeTheirSixteenBitSamples)
{
    // 800 8-bit samples: widened, they code exactly like their 16-bit values.
    uint8_t error = 1;
    SoundFormat format{};
    // The error flag starts at 1, so the check after this proves that opening the file cleared it.
    CWaveFile eightBit(SMFixturePath("sound/tone8.wav").c_str(), false, &error, &format, WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    CSoundMemoryStream fromEight;
    CWaveFile sink(&fromEight, true, &error);
    ASSERT_TRUE(EncodeSoundAc(TagOf("7492"), &eightBit, &sink));
    std::vector<uint8_t> file = SMReadWholeFile(SMFixturePath("sound/tone8.wav"));
    std::vector<int16_t> widened;
    // Skips the 44 bytes of a plain PCM WAV header. Multiplying by 257 spreads 0 to 255 over the
    // full 16-bit range: 0 gives -32768 and 255 gives 32767, while the middle value 128 gives 128
    // and not 0. The expected records depend on exactly this widening.
    for (size_t i = 44; i < file.size(); ++i)
        widened.push_back(static_cast<int16_t>(file[i] * 257 - 32768));
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeBytes(TagOf("7492"), ToBytes(widened), &coded));
    EXPECT_EQ(coded.size(), 4u * AC_RECORD_BYTES);
    EXPECT_EQ(fromEight.Bytes(), coded);

    // Stereo pairs are left, right: swapping the channels changes the side
    // channel's sign and comes back swapped.
    std::vector<int16_t> stereo(2 * 512 * 8), swapped(stereo.size());
    // Eight frames of 512 pairs with a left tone four times as strong as the right one. Swapped
    // holds the same pairs with the two sides exchanged.
    for (size_t i = 0; i < stereo.size() / 2; ++i) {
        stereo[2 * i] = static_cast<int16_t>(4000 * std::sin(0.21 * i));
        stereo[2 * i + 1] = static_cast<int16_t>(1000 * std::sin(0.05 * i));
        swapped[2 * i] = stereo[2 * i + 1];
        swapped[2 * i + 1] = stereo[2 * i];
    }
    std::vector<uint8_t> a, b, pa, pb;
    ASSERT_TRUE(EncodeBytes(TagOf("7494"), ToBytes(stereo), &a));
    ASSERT_TRUE(EncodeBytes(TagOf("7494"), ToBytes(swapped), &b));
    ASSERT_TRUE(DecodeBytes(TagOf("7494"), a, &pa));
    ASSERT_TRUE(DecodeBytes(TagOf("7494"), b, &pb));
    std::vector<int16_t> sa = ToSamples(pa), sb = ToSamples(pb);
    ASSERT_EQ(sa.size(), sb.size());
    double louder = 0.0, quieter = 0.0;
    // Skips the first four output frames, which covers the two-frame delay and leaves two more for
    // the codec to settle. Louder adds the side that had the strong tone, left in sa and right in
    // sb.
    for (size_t i = 4 * 512; i < sa.size() / 2; ++i) {
        louder += std::fabs(static_cast<double>(sa[2 * i])) + std::fabs(static_cast<double>(sb[2 * i + 1]));
        quieter += std::fabs(static_cast<double>(sa[2 * i + 1])) + std::fabs(static_cast<double>(sb[2 * i]));
    }
    // The inputs differ by 4 to 1, so asking for 2 to 1 leaves room for coding error but still
    // fails if the channels are exchanged or merged into one.
    EXPECT_GT(louder, 2.0 * quieter);
}

TEST(AcCodec, DriversReportRefusedWrites)
{
    std::vector<int16_t> samples(512 * 6, 500);
    CSoundMemoryStream input(ToBytes(samples));
    RefusingStream refusing;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&refusing, true, &error);
    EXPECT_FALSE(EncodeSoundAc(TagOf("7492"), &source, &sink));

    // The records are made with a working stream first, so the failure below can only come from
    // the decoder's output. One decoded frame is 1024 bytes, so the first frame already passes the
    // 600-byte limit.
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeBytes(TagOf("7492"), ToBytes(samples), &coded));
    CSoundMemoryStream codedInput(coded);
    RefusingStream refusingOut;
    CWaveFile codedSource(&codedInput, false, &error);
    CWaveFile pcmSink(&refusingOut, true, &error);
    EXPECT_FALSE(DecodeSoundAc(TagOf("7492"), &codedSource, &pcmSink));
}

namespace {

// Frequency from interpolated zero crossings and level as RMS over a range.
void Measure(const std::vector<double> &x, double rate, double *frequency, double *rms)
{
    // Crossing times are never negative, so -1 can mark that none has been found yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            // Places the crossing on the straight line between the two samples. With -1 at index 9
            // and 3 at index 10, the time is 9 + 1/4.
            double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            // The first crossing only starts the clock, so crossings counts whole periods between
            // first and last. At a rate of 8000, crossings at 10 and 30 give one period of 20
            // samples, or 400 Hz. A single crossing gives no period, and the frequency is then 0.
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    *frequency = crossings > 0 ? crossings * rate / (last - first) : 0.0;
    // The mean divides by the number of samples, so the range must not be empty.
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    *rms = std::sqrt(sum / static_cast<double>(x.size()));
}

} // namespace

TEST(AcCodec, ToneRoundTripThroughEveryVariant)
{
    for (const Variant &v : VARIANTS) {
        const double frequency = v.Rate == 8000 ? 440.0 : 1000.0;
        // The peak is about 4634. A sine's RMS is its peak divided by the square root of two,
        // which gives 3276.7, a tenth of full scale.
        const double amplitude = 32767.0 * 0.1 * std::sqrt(2.0); // -20 dBFS RMS
        const int frames = 40;
        const int n = v.FrameLength;
        const size_t count = static_cast<size_t>(frames * n);
        std::vector<int16_t> input(count * static_cast<size_t>(v.Channels));
        for (size_t i = 0; i < count; ++i) {
            auto s =
                static_cast<int16_t>(std::lrint(amplitude * std::sin(2.0 * M_PI * frequency * i / v.Rate)));
            for (int c = 0; c < v.Channels; ++c)
                input[i * static_cast<size_t>(v.Channels) + static_cast<size_t>(c)] = s;
        }
        std::vector<uint8_t> coded, pcm;
        ASSERT_TRUE(EncodeBytes(TagOf(v.Tag), ToBytes(input), &coded)) << v.Tag;
        // 40 frames of input give 42 records, the two extra ones bringing out the delayed end of
        // the sound.
        ASSERT_EQ(coded.size(), static_cast<size_t>(frames + 2) * AC_RECORD_BYTES) << v.Tag;
        ASSERT_TRUE(DecodeBytes(TagOf(v.Tag), coded, &pcm)) << v.Tag;
        std::vector<int16_t> output = ToSamples(pcm);
        ASSERT_EQ(output.size(), static_cast<size_t>(frames + 2) * static_cast<size_t>(n * v.Channels))
            << v.Tag;
        // The output is the input two frames later; measure away from the edges.
        for (int c = 0; c < v.Channels; ++c) {
            std::vector<double> x;
            // With i running from frame 4 to frame 38 of the input, the output is read from frame
            // 6 to frame 40. That leaves out the start-up and the end of the tone, where the level
            // is not steady and would pull the RMS away from -20 dB.
            for (size_t i = static_cast<size_t>(4 * n); i < count - static_cast<size_t>(2 * n); ++i)
                x.push_back(output[(i + static_cast<size_t>(2 * n)) * static_cast<size_t>(v.Channels) +
                                   static_cast<size_t>(c)]);
            double f = 0.0, rms = 0.0;
            Measure(x, v.Rate, &f, &rms);
            EXPECT_NEAR(f, frequency, 0.01 * frequency) << v.Tag << " channel " << c;
            double level = 20.0 * std::log10(rms / 32767.0);
            // Needs trained LSP tables: the provisional ones placed a pure
            // tone's resonance a few bins off at 22.05 kHz (about 6 dB loud).
            EXPECT_NEAR(level, -20.0, 2.0) << v.Tag << " channel " << c;
        }
    }
}

// White noise comes back without holes in its spectrum: every sixteenth of
// the band keeps its level within 8 dB. Codebooks trained to bare centroids
// lost the noise-like regions that weigh little in the search (a column of a
// book is one frequency region), leaving holes 10 dB and more deep.
TEST(AcCodec, NoiseComesBackWithoutSpectralHoles)
{
    const int bandCount = 16;
    // At 256 samples per window there are 128 bins below half the sample rate, so each of the 16
    // bands covers 8 of them.
    const size_t window = 256;
    for (const Variant &v : VARIANTS) {
        const int frames = 30;
        const int n = v.FrameLength;
        const size_t count = static_cast<size_t>(frames * n);
        std::vector<int16_t> input(count * static_cast<size_t>(v.Channels));
        // The generator restarts for each variant, so a variant's noise doesn't depend on the rows
        // before it. In stereo each channel draws its own values, so the two sides differ, unlike
        // in the tone test.
        std::mt19937 random(17);
        std::normal_distribution<double> noise(0.0, 2000.0);
        // The limits are long constants because lrint returns long and std::clamp needs one common
        // type.
        for (int16_t &s : input)
            s = static_cast<int16_t>(std::clamp(std::lrint(noise(random)), -32767L, 32767L));
        std::vector<uint8_t> coded, pcm;
        ASSERT_TRUE(EncodeBytes(TagOf(v.Tag), ToBytes(input), &coded)) << v.Tag;
        ASSERT_TRUE(DecodeBytes(TagOf(v.Tag), coded, &pcm)) << v.Tag;
        std::vector<int16_t> output = ToSamples(pcm);
        for (int c = 0; c < v.Channels; ++c) {
            double in[bandCount] = {}, out[bandCount] = {};
            // Reads sample i of channel c from interleaved data; i counts frames of samples, not
            // array elements.
            auto at = [&](const std::vector<int16_t> &x, size_t i) {
                return static_cast<double>(x[i * static_cast<size_t>(v.Channels) + static_cast<size_t>(c)]);
            };
            // Starts two frames in and stops one frame before the end of the input. The highest
            // output index, after adding the delay, then lies within 31 frames of the 32 that were
            // decoded. Energy is summed over many windows, since the spectrum of a single stretch
            // of noise is too uneven to compare.
            for (size_t s = static_cast<size_t>(2 * n); s + window <= count - static_cast<size_t>(n);
                 s += window)
                for (size_t k = 1; k < window / 2; ++k) {
                    double ar = 0.0, ai = 0.0, br = 0.0, bi = 0.0;
                    for (size_t i = 0; i < window; ++i) {
                        // The Hann window fades both ends of the block to zero, which limits
                        // leakage from strong bins into a band that may be empty. Input and output
                        // use the same window, so its gain cancels in the ratio.
                        double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / window);
                        double a = 2.0 * M_PI * k * i / window;
                        ar += w * at(input, s + i) * std::cos(a);
                        ai += w * at(input, s + i) * std::sin(a);
                        br += w * at(output, s + i + static_cast<size_t>(2 * n)) * std::cos(a);
                        bi += w * at(output, s + i + static_cast<size_t>(2 * n)) * std::sin(a);
                    }
                    // Bin k falls into band k / 8: bins 8 to 15 make band 1. Band 0 has only seven
                    // bins, because the loop leaves out bin 0, the constant part.
                    size_t band = k * bandCount / (window / 2);
                    in[band] += ar * ar + ai * ai;
                    out[band] += br * br + bi * bi;
                }
            // Only lost energy fails the test: -8 dB means that a band must keep about 16 percent
            // of its input energy. A band that comes back too loud passes.
            for (int b = 0; b < bandCount; ++b)
                EXPECT_GT(10.0 * std::log10(out[b] / in[b]), -8.0)
                    << v.Tag << " channel " << c << " band " << b;
        }
    }
}

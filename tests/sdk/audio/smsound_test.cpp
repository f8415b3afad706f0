/*
 * Checks a PCM sound class from its sample buffer up to its saved form. Small helpers build a ramp
 * of known samples and turn sounds and memory streams into byte vectors, so that whole buffers can
 * be compared at once. The first tests cover sample access, copying, format changes, appending and
 * normalising. The later ones pin the saved block byte by byte, then feed hand-built, cut and
 * altered blocks to the loader. A failed load or a refused format must leave the sound as it was,
 * so those tests note its state beforehand and compare it afterwards.
 */
#include "smsound.h"

#include "smfilehandler.h"
#include "smmemorystream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The tests load straight after filling, with no seek between, and expect positions counted from
// the first byte. They therefore rely on a write leaving the stream's read position at the start.
void FillStream(SMMemoryStream &stream, const std::vector<uint8_t> &bytes)
{
    // data() of an empty vector may be null, so an empty input leaves the stream untouched; the
    // "empty" and zero-length cases depend on this.
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
}

// Copies the stream from its first byte whatever its position, so it can be called right after
// saving.
std::vector<uint8_t> StreamBytes(SMMemoryStream &stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Reads least significant byte first. The bytes are widened to unsigned before the shift, since a
// top byte of 0x80 or more would not fit a signed int shifted by 24. The caller makes sure that at
// + 3 is inside the vector.
uint32_t U32At(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// A 16-bit sound with a recognisable ramp in each channel.
SMSound MakeRamp(int channels, int bits, int rate, int frames)
{
    // The last argument is a size in bytes, not frames: 4 stereo frames of 16 bits take 4 * 2 * 16
    // / 8 = 16.
    SMSound sound(channels, bits, rate, frames * channels * bits / 8);
    // One frame adds 256, which is one step of an 8-bit sample, so neighbouring frames differ at
    // either width. The right channel mirrors the left, which shows up swapped channels. From
    // frame 132 on the left value (32792) exceeds 16 bits and wraps.
    for (int i = 0; i < frames; ++i)
        sound.SetSample(i, i * 256 - 1000, -i * 256 + 1000);
    return sound;
}

// Also works for a sound without data: null plus a size of 0 gives an empty vector.
std::vector<uint8_t> SoundBytes(const SMSound &sound)
{
    return std::vector<uint8_t>(sound.GetData(), sound.GetData() + sound.GetDataSize());
}

} // namespace

TEST(Sound, DefaultSound)
{
    SMSound sound;
    EXPECT_EQ(sound.GetChannels(), 1);
    EXPECT_EQ(sound.GetBitsPerSample(), 16);
    EXPECT_EQ(sound.GetSampleRate(), 22050);
    EXPECT_EQ(sound.GetDataSize(), 0);
    EXPECT_EQ(sound.GetData(), nullptr);
    EXPECT_EQ(sound.GetSampleCount(), 0);
    EXPECT_EQ(sound.GetPeak(), 0);
    EXPECT_EQ(sound.GetName(), SMString());
    WAVEFORMATEX format;
    sound.GetFormat(&format);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(format.cbSize, 0);
}

TEST(Sound, EightBitSamplesOnTheSixteenBitScale)
{
    SMSound sound(1, 8, 8000, 1);
    // An 8-bit sample is unsigned with silence at 128 and reads as (byte - 128) * 256, so 255
    // gives 127 * 256 = 32512 and not 32767.
    for (auto [byte, value] : {std::pair{0, -32768}, {128, 0}, {255, 32512}}) {
        sound.GetData()[0] = uint8_t(byte);
        EXPECT_EQ(sound.GetSample(0), value);
    }
    // Writing drops the low eight bits: (32767 + 32768) >> 8 = 255. Full scale written to an 8-bit
    // sound thus reads back as 32512.
    for (auto [value, byte] : {std::pair{-32768, 0}, {0, 128}, {32767, 255}}) {
        ASSERT_TRUE(sound.SetSample(0, value));
        EXPECT_EQ(sound.GetData()[0], byte);
    }
    // 16-bit values keep their low 16 bits.
    SMSound wide(1, 16, 8000, 2);
    wide.SetSample(0, 0x12345);
    EXPECT_EQ(wide.GetSample(0), 0x2345);
}

TEST(Sound, FramesOutsideTheSoundAreRefused)
{
    SMSound sound = MakeRamp(2, 16, 8000, 4);
    // Starting from 7 makes it visible that a refused read sets both outputs to 0 instead of
    // leaving them alone.
    int32_t left = 7, right = 7;
    EXPECT_FALSE(sound.GetSample(4, left, right));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    EXPECT_FALSE(sound.GetSample(-1, left, right));
    EXPECT_EQ(sound.GetSample(4), 0);
    EXPECT_FALSE(sound.SetSample(4, 1));
    EXPECT_FALSE(sound.SetSample(-1, 1, 1));
    ASSERT_TRUE(sound.GetSample(3, left, right));
    EXPECT_EQ(left, 3 * 256 - 1000);
    EXPECT_EQ(right, -3 * 256 + 1000);
    // The pointer is counted in frames: one stereo 16-bit frame is 2 * 2 = 4 bytes.
    EXPECT_EQ(sound.GetSamplePointer(1), sound.GetData() + 4);
}

TEST(Sound, CopyTakesSamplesButNotTheName)
{
    SMSound sound = MakeRamp(2, 8, 11025, 5);
    sound.SetName("speech.wav");
    SMSound copy(sound);
    EXPECT_EQ(copy.GetChannels(), 2);
    EXPECT_EQ(copy.GetBitsPerSample(), 8);
    EXPECT_EQ(copy.GetSampleRate(), 11025);
    EXPECT_EQ(SoundBytes(copy), SoundBytes(sound));
    // The copy owns a buffer of its own, so changing or freeing one sound does not reach the
    // other.
    EXPECT_NE(copy.GetData(), sound.GetData());
    EXPECT_EQ(copy.GetName(), SMString());
}

TEST(Sound, SetFormatTakesOnlyPCMItCanHold)
{
    SMSound sound;
    WAVEFORMATEX format;
    SMMakeWaveFormat(&format, 2, 8, 44100);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
    // The second argument is the data size in bytes; at 2 bytes a frame, 10 bytes make the 5
    // samples expected below.
    ASSERT_TRUE(sound.SetFormat(&format, 10));
    EXPECT_EQ(sound.GetChannels(), 2);
    EXPECT_EQ(sound.GetBitsPerSample(), 8);
    EXPECT_EQ(sound.GetSampleRate(), 44100);
    EXPECT_EQ(sound.GetDataSize(), 10);
    EXPECT_EQ(sound.GetSampleCount(), 5);

    struct Case
    {
        uint16_t Tag, Channels, Bits;
    };
    // Each case has one field the sound cannot take, with the others at values it accepts, so a
    // refusal points at that field.
    for (const Case &c :
         {Case{7, 1, 8}, Case{1, 0, 16}, Case{1, 3, 16}, Case{1, 1, 4}, Case{1, 1, 24}, Case{1, 1, 12}}) {
        WAVEFORMATEX bad = format;
        bad.wFormatTag = c.Tag;
        bad.nChannels = c.Channels;
        bad.wBitsPerSample = c.Bits;
        EXPECT_FALSE(sound.SetFormat(&bad, 4)) << c.Tag << " " << c.Channels << " " << c.Bits;
        // A refusal comes before anything changes: the channels and the 10 bytes set above are
        // still there.
        EXPECT_EQ(sound.GetChannels(), 2);
        EXPECT_EQ(sound.GetDataSize(), 10);
    }
    EXPECT_FALSE(sound.SetFormat(nullptr, 4));
    // A size of 0 is accepted, unlike the null format, and drops the buffer.
    ASSERT_TRUE(sound.SetFormat(&format, 0));
    EXPECT_EQ(sound.GetData(), nullptr);
}

TEST(Sound, AppendData)
{
    SMSound sound;
    // Appending nothing returns null even though a source was given, so a caller must not read
    // null as failure when the length may be 0.
    EXPECT_EQ(sound.AppendData("ab", 0), nullptr);
    const uint8_t first[2] = {1, 2};
    ASSERT_NE(sound.AppendData(first, 2), nullptr);
    // Without a source the sound still grows, and the result points at the new part for the caller
    // to fill. It starts behind the 2 bytes already there.
    uint8_t *part = sound.AppendData(nullptr, 4);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(sound.GetDataSize(), 6);
    EXPECT_EQ(part, sound.GetData() + 2);
    EXPECT_EQ(sound.GetData()[1], 2);
}

TEST(Sound, RecordedBlocksAppendWithoutCopyingTheTakeEachTime)
{
    // A recording appends 16 KB blocks: the data may move only now and
    // then, and every byte stays where it belongs, also after the sound has
    // been shrunk, copied or appended to again.
    SMSound sound(1, 16, 44100, 0);
    std::vector<uint8_t> block(16384);
    int moves = 0;
    const uint8_t *where = sound.GetData();
    for (int i = 0; i < 300; i++) {
        std::fill(block.begin(), block.end(), uint8_t(i));
        ASSERT_NE(sound.AppendData(block.data(), int(block.size())), nullptr);
        // Counts changes of the buffer's address; the first append, away from null, counts as one
        // too.
        moves += sound.GetData() != where;
        where = sound.GetData();
    }
    // Growing to the exact size could move the data on each of the 300 appends. Doubling from one
    // block takes 10 moves (1, 2, 4 ... 512 blocks), so 20 leaves room for a gentler growth.
    EXPECT_LE(moves, 20);
    ASSERT_EQ(sound.GetDataSize(), 300 * 16384);
    for (int i : {0, 1, 150, 299})
        EXPECT_EQ(sound.GetData()[i * 16384 + 100], uint8_t(i)) << i;

    WAVEFORMATEX format;
    sound.GetFormat(&format);
    // Shrinks the take to its first 10 bytes, all 0 from block 0. The 3 bytes appended next must
    // land at 10 to 12, behind the new size and not behind the old one.
    ASSERT_TRUE(sound.SetFormat(&format, 10));
    const uint8_t tail[3] = {7, 8, 9};
    ASSERT_NE(sound.AppendData(tail, 3), nullptr);
    SMSound copy(sound);
    ASSERT_EQ(copy.GetDataSize(), 13);
    EXPECT_EQ(copy.GetData()[0], 0);
    EXPECT_EQ(copy.GetData()[12], 9);
    // The copy has to find room by its own buffer's size, whatever spare room its source had; the
    // new bytes land at 13 to 15.
    ASSERT_NE(copy.AppendData(tail, 3), nullptr);
    EXPECT_EQ(copy.GetData()[15], 9);
}

TEST(Sound, FormatConversion)
{
    // Same format: nothing changes.
    SMSound same = MakeRamp(1, 16, 22050, 10);
    const uint8_t *before = same.GetData();
    ASSERT_TRUE(same.ConvertFormat(1, 16, 22050));
    // An unchanged address shows that the buffer was not even rebuilt.
    EXPECT_EQ(same.GetData(), before);

    // Half the rate takes the even frames.
    SMSound half = MakeRamp(1, 16, 22050, 22050);
    ASSERT_TRUE(half.ConvertFormat(1, 16, 11025));
    ASSERT_EQ(half.GetSampleCount(), 11025);
    // The cast repeats the ramp's wrap: frame 500 comes from frame 1000, whose 255000 is stored as
    // -7144.
    for (int i : {0, 1, 500, 11024})
        EXPECT_EQ(half.GetSample(i), int16_t((2 * i) * 256 - 1000)) << i;

    // Twice the rate repeats every frame.
    SMSound twice = MakeRamp(1, 16, 8000, 3);
    ASSERT_TRUE(twice.ConvertFormat(1, 16, 16000));
    ASSERT_EQ(twice.GetSampleCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(twice.GetSample(i), (i / 2) * 256 - 1000);

    // Stereo to mono keeps the left channel; mono to stereo doubles it.
    SMSound stereo = MakeRamp(2, 16, 8000, 4);
    ASSERT_TRUE(stereo.ConvertFormat(1, 16, 8000));
    EXPECT_EQ(stereo.GetChannels(), 1);
    EXPECT_EQ(stereo.GetSample(2), 2 * 256 - 1000);
    // Changes channels and width in one call, starting from the mono result above; 4 frames of two
    // 8-bit samples make 8 bytes.
    ASSERT_TRUE(stereo.ConvertFormat(2, 8, 8000));
    int32_t left, right;
    ASSERT_TRUE(stereo.GetSample(3, left, right));
    EXPECT_EQ(left, right);
    EXPECT_EQ(stereo.GetDataSize(), 8);
    // The low byte is lost on the way to 8 bits: -232 + 32768 = 32536, shifted to 127, which reads
    // back as 127 * 256 - 32768 = -256.
    EXPECT_EQ(left, ((3 * 256 - 1000 + 32768) >> 8) * 256 - 32768);

    // A format the sound cannot hold is refused.
    SMSound refused = MakeRamp(1, 16, 8000, 4);
    EXPECT_FALSE(refused.ConvertFormat(3, 16, 8000));
    EXPECT_FALSE(refused.ConvertFormat(1, 24, 8000));
    EXPECT_EQ(refused.GetSampleCount(), 4);
}

TEST(Sound, Normalise)
{
    SMSound silent(1, 16, 8000, 8);
    // With a peak of 0 there is nothing to scale by, so silence is refused just like a sound
    // without data.
    std::memset(silent.GetData(), 0, 8);
    EXPECT_FALSE(silent.Normalise());
    SMSound empty;
    EXPECT_FALSE(empty.Normalise());

    SMSound sound(2, 16, 8000, 8);
    // The peak is a magnitude, here 16384 from a negative sample, so the gain is 32767 / 16384.
    // The other frame gives 16383 * 32767 / 16384, just over 32765.
    sound.SetSample(0, -16384, 5);
    sound.SetSample(1, 16383, 5);
    ASSERT_TRUE(sound.Normalise());
    int32_t left, right;
    sound.GetSample(0, left, right);
    EXPECT_EQ(left, -32767);
    EXPECT_EQ(right, -32767); // every channel gets the first channel's value
    EXPECT_EQ(sound.GetSample(1), 32765);
    EXPECT_EQ(sound.GetPeak(), 32767);
}

TEST(Sound, UncompressedBlockLayout)
{
    SMSound sound(1, 16, 22050, 44100);
    std::memset(sound.GetData(), 0x5A, 44100);
    SMMemoryStream stream;
    sound.SaveToStream(&stream);
    const std::vector<uint8_t> bytes = StreamBytes(stream);
    // 4 bytes of length, then a 19-byte header (2 for the version, four fields of 4, 1 for the
    // flag), then the samples.
    ASSERT_EQ(bytes.size(), 4u + 19 + 44100);
    // The length does not count its own 4 bytes.
    EXPECT_EQ(U32At(bytes, 0), 19u + 44100);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 0);
    // The fields follow in the order channels, bytes per sample (2, not 16 bits), rate and data
    // size; the flag at 22 is 0 for plain samples.
    EXPECT_EQ(U32At(bytes, 6), 1u);
    EXPECT_EQ(U32At(bytes, 10), 2u);
    EXPECT_EQ(U32At(bytes, 14), 22050u);
    EXPECT_EQ(U32At(bytes, 18), 44100u);
    EXPECT_EQ(bytes[22], 0);
    EXPECT_EQ(bytes[23], 0x5A);
}

TEST(Sound, BlocksRoundTrip)
{
    for (bool compressed : {false, true})
        for (int channels : {1, 2})
            for (int bits : {8, 16}) {
                // The 8-bit rounds have no frames and so cover blocks of an empty sound, plain and
                // compressed; the 16-bit ones carry 301 frames.
                const SMSound original = MakeRamp(channels, bits, 11025, bits == 8 ? 0 : 301);
                SMMemoryStream stream;
                original.SaveToStream(&stream, compressed);
                // Bytes behind the block stand for whatever follows it in a stream: loading must
                // stop right before them, which the position check below confirms.
                stream.Write("tail", 4);
                SMSound loaded;
                // The name is not part of the block, so loading must leave the one set here.
                loaded.SetName("kept");
                ASSERT_EQ(loaded.LoadFromStream(&stream), SM_OK);
                EXPECT_EQ(loaded.GetChannels(), channels);
                EXPECT_EQ(loaded.GetBitsPerSample(), bits);
                EXPECT_EQ(loaded.GetSampleRate(), 11025);
                EXPECT_EQ(SoundBytes(loaded), SoundBytes(original));
                EXPECT_EQ(loaded.GetName(), SMString("kept"));
                EXPECT_EQ(stream.GetPosition(), stream.GetSize() - 4);
            }
}

TEST(Sound, CompressedBlockInflatesWithZlib)
{
    const SMSound original = MakeRamp(1, 16, 22050, 2000);
    SMMemoryStream stream;
    original.SaveToStream(&stream, true);
    const std::vector<uint8_t> bytes = StreamBytes(stream);
    ASSERT_GT(bytes.size(), 4u + 29);
    EXPECT_EQ(bytes[4 + 18], 1);
    // The samples are a memory-stream block: i16 1, i32 N, u32 C, C bytes.
    EXPECT_EQ(bytes[23] | bytes[24] << 8, 1);
    EXPECT_EQ(U32At(bytes, 25), 4000u);
    const uint32_t compressedSize = U32At(bytes, 29);
    // 29 is the 19-byte header plus the 10 bytes of the inner block's own header (2 + 4 + 4),
    // which puts the zlib data at 4 + 29 = 33.
    EXPECT_EQ(U32At(bytes, 0), 29 + compressedSize);
    std::vector<uint8_t> inflated(4000);
    // zlib takes the room available in length and puts the number of bytes written back into it.
    uLongf length = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &length, bytes.data() + 33, compressedSize), Z_OK);
    EXPECT_EQ(length, 4000u);
    EXPECT_EQ(inflated, SoundBytes(original));
}

TEST(Sound, VersionZeroBlockIsSkipped)
{
    SMMemoryStream stream;
    // A length of 6 covers the version 0 and four filler bytes; 0xEE already belongs to what
    // follows, so the position must end at 4 + 6 = 10.
    FillStream(stream, {6, 0, 0, 0, 0, 0, 9, 9, 9, 9, 0xEE});
    SMSound sound = MakeRamp(1, 16, 8000, 3);
    const std::vector<uint8_t> before = SoundBytes(sound);
    EXPECT_EQ(sound.LoadFromStream(&stream), SM_OK);
    EXPECT_EQ(stream.GetPosition(), 10);
    EXPECT_EQ(SoundBytes(sound), before);
}

TEST(Sound, DamagedBlocksFailAndLeaveTheSound)
{
    // The size field is passed apart from the samples, so a case can make the two disagree while
    // the block's outer length stays right.
    auto block = [](uint32_t channels, uint32_t bytesPerSample, uint32_t size, uint8_t flag,
                    const std::vector<uint8_t> &samples) {
        // u32 length, then the payload: i16 version, four u32 fields, the flag.
        std::vector<uint8_t> bytes;
        auto put = [&bytes](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(v >> (8 * i)));
        };
        put(uint32_t(19 + samples.size()));
        bytes.push_back(1);
        bytes.push_back(0);
        for (uint32_t v : {channels, bytesPerSample, 8000u, size})
            put(v);
        bytes.push_back(flag);
        for (uint8_t sample : samples)
            bytes.push_back(sample);
        return bytes;
    };
    // A memory-stream block: plain, or claiming zlib data.
    auto memoryBlock = [](int32_t uncompressed, const std::vector<uint8_t> &data) {
        // The first number is the inflated size, and a negative one marks data stored plain, as in
        // the case passing -1.
        std::vector<uint8_t> bytes = {1, 0};
        for (uint32_t v : {uint32_t(uncompressed), uint32_t(data.size())})
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(v >> (8 * i)));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    std::vector<uint8_t> deflated(64);
    uLongf deflatedSize = uLongf(deflated.size());
    const uint8_t four[4] = {1, 2, 3, 4};
    compress(deflated.data(), &deflatedSize, four, 4);
    // compress has put the true length into deflatedSize; the unused rest of the 64 bytes must not
    // enter the blocks.
    deflated.resize(deflatedSize);

    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // The size field decides much here: 0xFFFFFFF0 is -16 when read as signed, and 1000000 runs
    // past the 4 bytes present. In "inflates to fewer bytes" the zlib data itself is good and
    // gives its 4 bytes, but the header asks for 8.
    const Case cases[] = {
        {"no channels", block(0, 2, 4, 0, {1, 2, 3, 4}), SM_ERROR_CORRUPT},
        {"three bytes per sample", block(1, 3, 3, 0, {1, 2, 3}), SM_ERROR_CORRUPT},
        {"zero bytes per sample", block(1, 0, 4, 0, {1, 2, 3, 4}), SM_ERROR_CORRUPT},
        {"size beyond the block", block(1, 2, 1000000, 0, {1, 2, 3, 4}), SM_ERROR_UNEXPECTED_EOF},
        {"negative size", block(1, 2, 0xFFFFFFF0u, 0, {1, 2}), SM_ERROR_CORRUPT},
        {"plain data shorter than the size", block(1, 2, 8, 1, memoryBlock(-1, {1, 2, 3, 4})),
         SM_ERROR_CORRUPT},
        {"inflates to fewer bytes", block(1, 2, 8, 1, memoryBlock(4, deflated)), SM_ERROR_CORRUPT},
        {"not zlib data", block(1, 2, 4, 1, memoryBlock(4, {9, 9, 9, 9, 9})), SM_ERROR_CORRUPT},
        {"cut header", {3, 0, 0, 0, 1, 0, 1}, SM_ERROR_UNEXPECTED_EOF},
        {"empty", {}, SM_ERROR_UNEXPECTED_EOF},
    };
    for (const Case &c : cases) {
        SMMemoryStream stream;
        FillStream(stream, c.Bytes);
        // Channels and rate differ from those in the blocks (1 and 8000), so a header taken over
        // before the failure would be noticed.
        SMSound sound = MakeRamp(2, 16, 22050, 3);
        const std::vector<uint8_t> before = SoundBytes(sound);
        EXPECT_EQ(sound.LoadFromStream(&stream), c.Result) << c.Name;
        EXPECT_EQ(SoundBytes(sound), before) << c.Name;
        EXPECT_EQ(sound.GetChannels(), 2) << c.Name;
        EXPECT_EQ(sound.GetSampleRate(), 22050) << c.Name;
        // Even a failed load moves past the block, so that a reader can go on with what comes
        // next.
        EXPECT_EQ(stream.GetPosition(), int32_t(c.Bytes.size())) << c.Name << ": the whole block is consumed";
    }
    // A good compressed block of the same shape loads.
    SMMemoryStream good;
    // Built by the same helpers with matching sizes, this shows that the failures above come from
    // the damage and not from the way the blocks are put together.
    FillStream(good, block(1, 2, 4, 1, memoryBlock(4, deflated)));
    SMSound sound;
    ASSERT_EQ(sound.LoadFromStream(&good), SM_OK);
    EXPECT_EQ(SoundBytes(sound), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST(Sound, TruncatedAndFlippedBlocksNeverCrash)
{
    for (bool compressed : {false, true}) {
        SMMemoryStream saved;
        MakeRamp(2, 16, 8000, 40).SaveToStream(&saved, compressed);
        const std::vector<uint8_t> bytes = StreamBytes(saved);
        // Stops short of the full length, so each stream lacks at least its last byte and must
        // fail, also when only sample data is cut.
        for (size_t length = 0; length < bytes.size(); ++length) {
            SMMemoryStream stream;
            FillStream(stream, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
            SMSound sound;
            EXPECT_NE(sound.LoadFromStream(&stream), SM_OK) << length;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::vector<uint8_t> flipped = bytes;
            // Flips the highest and lowest bit of one byte: in the top byte of a field this
            // changes the sign, in the bottom byte the value by one.
            flipped[i] ^= uint8_t(0x81);
            SMMemoryStream stream;
            FillStream(stream, flipped);
            SMSound sound;
            // A changed byte need not fail the load, since an altered sample is still a sample.
            // What does load must have a size in proportion to the stream, not one taken from a
            // damaged field.
            if (sound.LoadFromStream(&stream) == SM_OK) {
                EXPECT_LE(sound.GetDataSize(), int(bytes.size()) * 2);
                // No value is expected; the call only puts the loaded sound to use.
                sound.GetPeak();
            }
        }
    }
}

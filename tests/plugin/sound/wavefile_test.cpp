/*
 * Exercises CWaveFile as a source and as a sink over WAVE files, headerless files and chunk
 * streams. Most tests build bytes with Ramp and MakeWave, put them in a temporary folder and
 * compare what the reads deliver byte for byte, also for cut or damaged input. File sources are
 * fed through a block queue, whose fill level and end are watched from outside. Stream sources
 * keep a history instead, so that a decoder can step back with Rewind before its next read. The
 * last tests join CWaveFile to the chunk streams of a saved world through
 * CSoundChunkStreamAdapter.
 */
#include "blockbuffer.h"
#include "blockqueuestream.h"
#include "chunknode.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "smtestsupport.h"
#include "wavefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Appends the least significant byte first, as RIFF requires, whatever the byte order of the host:
// 0x12345678 becomes 78 56 34 12.
void PutU32(std::vector<uint8_t> &bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t> &bytes, uint16_t v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
}

// Copies exactly four characters without a terminator, so a shorter name needs padding, as in "fmt
// ".
void PutTag(std::vector<uint8_t> &bytes, const char *tag)
{
    bytes.insert(bytes.end(), tag, tag + 4);
}

// The defaults describe a mono 16-bit file at 8000 Hz that the reader accepts. Tests fill the
// fields by position, as in WaveHeader{16, 1, 2, 11025, 8}, so their order must not change.
struct WaveHeader
{
    // Size the fmt chunk claims. MakeWave writes at least 16 bytes after it, so a value of 14
    // makes the claim smaller than the content.
    uint32_t FmtSize = 16;
    uint16_t FormatTag = 1;
    uint16_t Channels = 1;
    uint32_t Rate = 8000;
    uint16_t Bits = 16;
    bool ExtraChunk = false;
};

// Lays out the RIFF header, the optional LIST chunk, fmt and data in that order. With the defaults
// the samples start at byte 44.
std::vector<uint8_t> MakeWave(const WaveHeader &header, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> bytes;
    PutTag(bytes, "RIFF");
    // Holds the place of the RIFF size, which is filled in at offset 4 once the total length is
    // known.
    PutU32(bytes, 0);
    PutTag(bytes, "WAVE");
    if (header.ExtraChunk) {
        PutTag(bytes, "LIST");
        // The size says 3 while four bytes follow, so a reader that skips just the stated size
        // looks for the next tag one byte too early.
        PutU32(bytes, 3);
        bytes.insert(bytes.end(), {1, 2, 3, 0}); // odd size, padded
    }
    PutTag(bytes, "fmt ");
    PutU32(bytes, header.FmtSize);
    PutU16(bytes, header.FormatTag);
    PutU16(bytes, header.Channels);
    PutU32(bytes, header.Rate);
    // Bytes per second, for example 8000 * 1 * 16 / 8 = 16000.
    PutU32(bytes, header.Rate * header.Channels * header.Bits / 8);
    PutU16(bytes, static_cast<uint16_t>(header.Channels * header.Bits / 8));
    PutU16(bytes, header.Bits);
    // Zeros fill the fmt chunk up to its claimed size: two bytes for 18, none for 16 or less.
    for (uint32_t i = 16; i < header.FmtSize; ++i)
        bytes.push_back(0);
    PutTag(bytes, "data");
    PutU32(bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The RIFF size leaves out its own tag and size field: 100 data bytes behind a plain header
    // give 144 - 8 = 136.
    uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    std::memcpy(bytes.data() + 4, &riff, 4); // little-endian host
    return bytes;
}

// Neighbouring bytes differ and the pattern repeats only after 256, so a lost or doubled byte
// shifts everything after it. A value depends on its index alone, which makes a shorter ramp the
// beginning of any longer one.
std::vector<uint8_t> Ramp(size_t count)
{
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    return data;
}

// Collects reads of the given size until one fails or delivers nothing; the check for a zero count
// keeps the loop from running forever. With widen the result holds the widened bytes, since count
// measures output.
std::vector<uint8_t> ReadAll(CWaveFile &file, uint32_t piece, bool widen)
{
    std::vector<uint8_t> all(piece);
    std::vector<uint8_t> result;
    uint32_t count = 0;
    while (file.Read(all.data(), piece, &count, widen) && count > 0)
        result.insert(result.end(), all.begin(), all.begin() + count);
    return result;
}

} // namespace

TEST(WaveFile, HeaderChecks)
{
    SMTempFolder folder;
    const struct
    {
        const char *Name;
        WaveHeader Header;
        bool Accepted;
    } cases[] = {
        {"plain", WaveHeader{}, true},
        {"fmt of 18 bytes", WaveHeader{18}, true},
        {"fmt of 14 bytes", WaveHeader{14}, false},
        {"float format", WaveHeader{16, 3}, false},
        {"three channels", WaveHeader{16, 1, 3}, false},
        {"24 bits", WaveHeader{16, 1, 1, 8000, 24}, false},
        {"stereo 8-bit", WaveHeader{16, 1, 2, 11025, 8}, true},
        {"chunk before fmt", WaveHeader{16, 1, 1, 8000, 16, true}, true},
    };
    std::vector<uint8_t> data = Ramp(100);
    for (const auto &c : cases) {
        std::string path = folder.File("case.wav");
        ASSERT_TRUE(SMWriteWholeFile(path, MakeWave(c.Header, data)));
        // 7 is neither of the two answers, so a constructor that leaves the error unset fails the
        // test.
        uint8_t error = 7;
        SoundFormat format{};
        CWaveFile file(path.c_str(), false, &error, &format, WAVE_BACKING_FILE);
        EXPECT_EQ(error, c.Accepted ? 0 : 1) << c.Name;
        // A refused file still leaves a usable object: its reads fail and reset the count to 0.
        if (!c.Accepted) {
            uint8_t byte;
            uint32_t count = 5;
            EXPECT_FALSE(file.Read(&byte, 1, &count, false));
            EXPECT_EQ(count, 0u);
            continue;
        }
        EXPECT_EQ(format.Channels, c.Header.Channels) << c.Name;
        EXPECT_EQ(format.SampleRate, c.Header.Rate) << c.Name;
        // For example 100 / 1 / 2 = 50 frames in mono 16-bit, and 100 / 2 / 1 = 50 in stereo
        // 8-bit.
        EXPECT_EQ(format.FrameCount, 100u / c.Header.Channels / (c.Header.Bits / 8)) << c.Name;
        // An odd piece size splits 16-bit samples between reads, and the bytes must still join up.
        EXPECT_EQ(ReadAll(file, 33, false), data) << c.Name;
    }
    // In order: an empty file, a lone tag, a full header's length without any tag, and a RIFF
    // header with no chunks after it.
    const std::vector<std::vector<uint8_t>> broken{{},
                                                   {'R', 'I', 'F', 'F'},
                                                   std::vector<uint8_t>(44, 0),
                                                   {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}};
    for (const auto &bytes : broken) {
        std::string path = folder.File("broken.wav");
        SMWriteWholeFile(path, bytes);
        uint8_t error = 0;
        CWaveFile file(path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
        EXPECT_EQ(error, 1);
    }
    uint8_t error = 0;
    CWaveFile missing(folder.File("none.wav").c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 1);
}

TEST(WaveFile, SourceDeliversExactlyTheDataChunkEvenWhenTruncated)
{
    SMTempFolder folder;
    std::vector<uint8_t> data = Ramp(10000);
    std::vector<uint8_t> bytes = MakeWave(WaveHeader{}, data);
    bytes.insert(bytes.end(), {'J', 'U', 'N', 'K', 2, 0, 0, 0, 9, 9}); // a chunk after the data
    std::string path = folder.File("long.wav");
    SMWriteWholeFile(path, bytes);
    uint8_t error = 1;
    CWaveFile file(path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    // The source must stop at the size in the data chunk, not at the end of the file, or the extra
    // chunk would come out as sound.
    EXPECT_EQ(ReadAll(file, 4096, false), data);
    uint8_t byte;
    uint32_t count = 9;
    EXPECT_FALSE(file.Read(&byte, 1, &count, false)); // it stays at the end
    EXPECT_EQ(count, 0u);

    bytes = MakeWave(WaveHeader{}, data);
    // The header still promises 10000 bytes but 7000 are left, so the frame count must come from
    // the bytes present: 7000 / 2 = 3500.
    bytes.erase(bytes.end() - 3000, bytes.end());
    SMWriteWholeFile(path, bytes);
    CWaveFile truncated(path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(truncated.GetFormat().FrameCount, 3500u);
    EXPECT_EQ(ReadAll(truncated, 360, false), std::vector<uint8_t>(data.begin(), data.begin() + 7000));
}

TEST(WaveFile, TruncatedAndDamagedHeadersAreRefusedOrReadSafely)
{
    SMTempFolder folder;
    std::string path = folder.File("damaged.wav");
    std::vector<uint8_t> data = Ramp(40);
    WaveHeader header;
    header.FmtSize = 18;
    header.ExtraChunk = true;
    const std::vector<uint8_t> whole = MakeWave(header, data);
    // Here the header takes 58 bytes: 12 for RIFF, 12 for LIST with its padding, 26 for fmt and 8
    // for the start of data.
    const size_t dataStart = whole.size() - data.size();
    // Cut anywhere: refused inside the header, else exactly the bytes present.
    for (size_t length = 0; length <= whole.size(); ++length) {
        ASSERT_TRUE(SMWriteWholeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + length)));
        uint8_t error = 7;
        CWaveFile file(path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
        // A cut exactly at dataStart is accepted as a sound without samples.
        EXPECT_EQ(error, length < dataStart ? 1 : 0) << length;
        std::vector<uint8_t> read = ReadAll(file, 64, false);
        // The subtraction gives 0 up to the end of the header and the remaining data after it: a
        // length of 60 expects 2 bytes. Its form avoids an unsigned underflow for short lengths.
        EXPECT_EQ(read,
                  std::vector<uint8_t>(data.begin(), data.begin() + (length - std::min(length, dataStart))))
            << length;
    }
    // Flipped header bytes: whatever the header now says, nothing beyond the
    // file's own bytes comes out, and only the four layouts are accepted.
    std::mt19937 generator(7);
    for (int trial = 0; trial < 150; ++trial) {
        std::vector<uint8_t> damaged(whole);
        // Flips one to three bits per trial, all of them before dataStart, so the samples
        // themselves stay intact.
        for (int i = 0; i <= trial % 3; ++i)
            damaged[generator() % dataStart] ^= static_cast<uint8_t>(1u << (generator() % 8));
        ASSERT_TRUE(SMWriteWholeFile(path, damaged));
        uint8_t error = 7;
        SoundFormat format{};
        CWaveFile file(path.c_str(), false, &error, &format, WAVE_BACKING_FILE);
        ASSERT_LE(error, 1);
        std::vector<uint8_t> read = ReadAll(file, 100, false);
        if (error != 0) {
            EXPECT_TRUE(read.empty());
            continue;
        }
        EXPECT_GE(file.GetLayout(), 1);
        EXPECT_LE(file.GetLayout(), 4);
        EXPECT_LE(read.size(), damaged.size());
        // A damaged header may shorten the sound, but the frame count must not promise more bytes
        // than the reads deliver.
        EXPECT_LE(format.FrameCount * format.Channels * (format.BitsPerSample / 8u), read.size());
    }
}

TEST(WaveFile, WideningTurnsUnsignedBytesIntoSignedSamples)
{
    uint8_t error = 1;
    SoundFormat format{};
    CWaveFile file(SMFixturePath("sound/tone8.wav").c_str(), false, &error, &format, WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(format.BitsPerSample, 8);
    EXPECT_EQ(format.FrameCount, 800u);
    EXPECT_EQ(file.GetLayout(), 1);
    // The filler 0xEE shows which bytes a read left alone.
    std::vector<uint8_t> buffer(362, 0xEE);
    uint32_t count = 0;
    ASSERT_TRUE(file.Read(buffer.data(), 360, &count, true));
    EXPECT_EQ(count, 360u);
    // An odd request leaves one byte that cannot hold a whole sample. It is counted and expected
    // to be 0, and the filler right behind it must survive.
    ASSERT_TRUE(file.Read(buffer.data(), 361, &count, true));
    EXPECT_EQ(count, 361u);
    EXPECT_EQ(buffer[360], 0);
    EXPECT_EQ(buffer[361], 0xEE);

    SMTempFolder folder;
    std::string path = folder.File("bytes.raw");
    SMWriteWholeFile(path, {0, 128, 255});
    // Without a header the caller's format describes the data: one channel, 8000 Hz, 8 bits, 3
    // frames.
    SoundFormat raw{1, 8000, 8, 3};
    CWaveFile rawFile(path.c_str(), false, &error, &raw, WAVE_BACKING_RAW);
    ASSERT_EQ(error, 0);
    int16_t samples[3];
    // Three source bytes become six. The mapping v * 257 - 32768 covers the full 16-bit range: 0
    // gives -32768, 128 gives 128 and 255 gives 32767.
    ASSERT_TRUE(rawFile.Read(samples, 6, &count, true));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(samples[0], -32768);
    EXPECT_EQ(samples[1], 128);
    EXPECT_EQ(samples[2], 32767);
    EXPECT_FALSE(rawFile.Read(samples, 6, &count, true));
}

TEST(WaveFile, SinkWritesAHeaderThatSoxReads)
{
    SMTempFolder folder;
    std::string path = folder.File("out.wav");
    SoundFormat format{2, 22050, 16, 0};
    uint8_t error = 1;
    {
        CWaveFile sink(path.c_str(), true, &error, &format, WAVE_BACKING_FILE);
        ASSERT_EQ(error, 0);
        std::vector<int16_t> samples(2 * 2205);
        // Even and odd samples belong to the two channels and get opposite signs.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i % 2 == 0 ? 1000 : -1000) * (i % 7));
        EXPECT_TRUE(sink.Write(samples.data(), static_cast<uint32_t>(samples.size() * 2)));
        uint8_t byte;
        uint32_t count = 3;
        EXPECT_FALSE(sink.Read(&byte, 1, &count, false));
        EXPECT_FALSE(std::filesystem::exists(path)); // written beside, moved into place when finished
        // The explicit Close reports whether the file was finished; the file is read back only
        // after it.
        EXPECT_TRUE(sink.Close());
    }
    std::vector<uint8_t> bytes = SMReadWholeFile(path);
    ASSERT_EQ(bytes.size(), 44u + 2205u * 4u);
    // The byte rate at offset 28 is 22050 * 4 = 88200, which needs more than 16 bits, so three
    // bytes are joined.
    EXPECT_EQ(bytes[28] | (bytes[29] << 8) | (bytes[30] << 16), 88200);
    EXPECT_EQ(bytes[32], 4);
    std::string output;
    // An independent program reads the header too, so a mistake shared by the writer and the
    // reader of CWaveFile would still show.
    ASSERT_EQ(SMRunCommand("soxi " + SMShellQuote(path), &output), 0) << "sox must be installed";
    EXPECT_NE(output.find("Channels       : 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Sample Rate    : 22050"), std::string::npos) << output;
    EXPECT_NE(output.find("2205 samples"), std::string::npos) << output;

    // A source refuses writes; a sink that cannot be created reports it.
    CWaveFile source(path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    EXPECT_FALSE(source.Write(bytes.data(), 4));
    // The parent folder does not exist, so the file cannot be created.
    CWaveFile nowhere(folder.File("no/such/dir.wav").c_str(), true, &error, &format, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(nowhere.Write(bytes.data(), 4));
    // A sink has to be told the format, since it has no header to take it from.
    CWaveFile noFormat(folder.File("x.wav").c_str(), true, &error, nullptr, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 1);
}

TEST(WaveFile, HeaderlessFilesRoundTrip)
{
    SMTempFolder folder;
    std::string path = folder.File("samples.raw");
    SoundFormat format{1, 8000, 16, 0};
    std::vector<uint8_t> data = Ramp(9000);
    uint8_t error = 1;
    {
        CWaveFile sink(path.c_str(), true, &error, &format, WAVE_BACKING_RAW);
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(sink.Write(data.data(), 5000));
        EXPECT_TRUE(sink.Write(data.data() + 5000, 4000));
    }
    CWaveFile source(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(source.GetFormat().SampleRate, 8000u);
    EXPECT_EQ(ReadAll(source, 1000, false), data);
    // Nothing in a headerless file describes its samples, so opening one without a format fails.
    CWaveFile noFormat(path.c_str(), false, &error, nullptr, WAVE_BACKING_RAW);
    EXPECT_EQ(error, 1);
}

// The reader of a file source takes its bytes from the block queue that its
// producer fills from the file: three blocks when it opens, then topped up
// before the reads take bytes, never to more than three blocks, however much
// or little each read asks for. The queue ends only once the producer found
// the data at an end.
TEST(WaveFile, SourceReadsMeetTheProducerInTheBlockQueue)
{
    constexpr size_t BLOCK = 4096;
    constexpr int64_t AHEAD = 3 * BLOCK;
    SMTempFolder folder;
    const std::vector<uint8_t> data = Ramp(10 * BLOCK + 1234);
    SoundFormat format{1, 8000, 16, 0};
    // Covers a single byte, less than a block, exactly one, slightly more than one, more than the
    // whole queue, and everything at once.
    const uint32_t pieces[] = {1, 360, 4096, 5000, 3 * BLOCK + 1, static_cast<uint32_t>(data.size())};
    for (uint8_t backing : {WAVE_BACKING_FILE, WAVE_BACKING_RAW}) {
        const std::string path = folder.File("speech.pcm");
        ASSERT_TRUE(
            SMWriteWholeFile(path, backing == WAVE_BACKING_FILE ? MakeWave(WaveHeader{}, data) : data));
        for (uint32_t piece : pieces) {
            uint8_t error = 1;
            CWaveFile file(path.c_str(), false, &error, &format, backing);
            ASSERT_EQ(error, 0);
            const CBlockQueueStream *queue = file.GetQueue();
            ASSERT_NE(queue, nullptr);
            // The queue holds 12288 bytes before the first read. The data is 42194 bytes long, so
            // the end cannot have been reached yet.
            EXPECT_EQ(queue->GetUnread(), AHEAD) << int(backing) << " " << piece;
            EXPECT_FALSE(queue->IsEnded());

            std::vector<uint8_t> delivered;
            std::vector<uint8_t> out(piece);
            uint32_t count = 0;
            while (file.Read(out.data(), piece, &count, false)) {
                delivered.insert(delivered.end(), out.begin(), out.begin() + count);
                const int64_t unread = queue->GetUnread();
                ASSERT_LE(unread, AHEAD) << int(backing) << " " << piece << " " << delivered.size();
                // The unread bytes, and at most the block just read whole.
                ASSERT_LE(queue->GetBlockCount(), 4) << int(backing) << " " << piece;
                if (queue->IsEnded()) {
                    // Once the queue has ended, the bytes delivered plus those still unread must
                    // make up the whole data; an end marked too early would leave a gap.
                    ASSERT_EQ(delivered.size() + static_cast<size_t>(unread), data.size())
                        << int(backing) << " " << piece;
                }
            }
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(delivered, data) << int(backing) << " " << piece;
            EXPECT_TRUE(queue->IsEnded());
            EXPECT_EQ(queue->GetUnread(), 0);
            EXPECT_FALSE(queue->HasError());
        }
    }
    // Sinks and chunk-stream sources have no queue.
    uint8_t error = 1;
    CWaveFile sink(folder.File("out.wav").c_str(), true, &error, &format, WAVE_BACKING_FILE);
    EXPECT_EQ(sink.GetQueue(), nullptr);
    // The stream is declared before the CWaveFile that uses its address, so it is destroyed after
    // it.
    CSoundMemoryStream memory(data);
    CWaveFile stream(&memory, false, &error);
    EXPECT_EQ(stream.GetQueue(), nullptr);
}

// A file that another program cuts while a source reads it ends the stream
// where its bytes end: the reads deliver them, then answer the end at once
// rather than wait on the queue for bytes that will not come.
TEST(WaveFile, FileCutWhileReadEndsTheStream)
{
    constexpr size_t BLOCK = 4096;
    SMTempFolder folder;
    const std::string path = folder.File("speech.pcm");
    // The file has to exist before stat can tell the block size of the file system it lies on.
    ASSERT_TRUE(SMWriteWholeFile(path, {0}));
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The cut falls past the three blocks queued at opening and past what
    // the file layer may have buffered beyond them.
    const size_t cut = 3 * BLOCK + 2 * static_cast<size_t>(std::max<blksize_t>(info.st_blksize, BLOCK)) + 17;
    const std::vector<uint8_t> data = Ramp(cut + 4 * BLOCK);
    SoundFormat format{1, 8000, 16, 0};
    for (uint8_t backing : {WAVE_BACKING_FILE, WAVE_BACKING_RAW}) {
        const std::vector<uint8_t> bytes = backing == WAVE_BACKING_FILE ? MakeWave(WaveHeader{}, data) : data;
        // 44 for the WAVE file and 0 for the headerless one, so that both are cut after the same
        // number of sample bytes.
        const size_t dataStart = bytes.size() - data.size();
        ASSERT_TRUE(SMWriteWholeFile(path, bytes));
        uint8_t error = 1;
        CWaveFile file(path.c_str(), false, &error, &format, backing);
        ASSERT_EQ(error, 0);
        std::vector<uint8_t> delivered(100);
        uint32_t count = 0;
        // This read makes sure the source is already in use when the file shrinks.
        ASSERT_TRUE(file.Read(delivered.data(), 100, &count, false));
        ASSERT_EQ(count, 100u);
        std::filesystem::resize_file(path, dataStart + cut);
        const std::vector<uint8_t> rest = ReadAll(file, 1000, false);
        delivered.insert(delivered.end(), rest.begin(), rest.end());
        EXPECT_EQ(delivered, std::vector<uint8_t>(data.begin(), data.begin() + cut)) << int(backing);
        count = 7;
        EXPECT_FALSE(file.Read(delivered.data(), 1, &count, false)) << int(backing);
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(file.GetQueue()->IsEnded());
        // The missing bytes count as an ordinary end, not as an error of the queue.
        EXPECT_FALSE(file.GetQueue()->HasError());
    }
}

// A cut stream ends the queue where the bytes end. A read larger than what
// is queued (the player reads a whole file in one call) is served from the
// blocks the producer adds for it, not left waiting on the queue.
TEST(WaveFile, CutStreamEndsTheQueueCleanly)
{
    constexpr uint32_t BLOCK = 4096;
    SMTempFolder folder;
    const std::vector<uint8_t> present = Ramp(5 * BLOCK + 100);
    const struct
    {
        const char *Name;
        uint8_t Backing;
        uint16_t Bits;
        bool Widen;
    } cases[] = {
        {"wave 16-bit", WAVE_BACKING_FILE, 16, false},
        {"wave 8-bit widened", WAVE_BACKING_FILE, 8, true},
        {"headerless", WAVE_BACKING_RAW, 16, false},
    };
    for (const auto &c : cases) {
        const std::string path = folder.File("cut.wav");
        std::vector<uint8_t> bytes = present;
        if (c.Backing == WAVE_BACKING_FILE) {
            // The header promises four times the bytes that follow it.
            WaveHeader header;
            header.Bits = c.Bits;
            // The longer ramp starts with the same bytes as present, so after the cut the file
            // holds its header and exactly those.
            bytes = MakeWave(header, Ramp(4 * present.size()));
            bytes.resize(bytes.size() - 3 * present.size());
        }
        ASSERT_TRUE(SMWriteWholeFile(path, bytes));
        uint8_t error = 1;
        SoundFormat format{1, 8000, c.Bits, 0};
        CWaveFile file(path.c_str(), false, &error, &format, c.Backing);
        ASSERT_EQ(error, 0) << c.Name;
        const CBlockQueueStream *queue = file.GetQueue();
        ASSERT_NE(queue, nullptr);
        // 81920 bytes are more than the 20580 present, and also more than the 41160 they make when
        // widened.
        const uint32_t asked = 20 * BLOCK;
        std::vector<uint8_t> out(asked, 0xEE);
        uint32_t count = 0;
        // The call succeeds with a short count and leaves the queue empty and ended, because it
        // had to reach the end to serve the request.
        EXPECT_TRUE(file.Read(out.data(), asked, &count, c.Widen)) << c.Name;
        EXPECT_TRUE(queue->IsEnded()) << c.Name;
        EXPECT_EQ(queue->GetUnread(), 0) << c.Name;
        if (c.Widen) {
            ASSERT_EQ(count, 2 * present.size()) << c.Name;
            for (size_t i = 0; i < present.size(); ++i)
                ASSERT_EQ(out[2 * i + 1], static_cast<uint8_t>((present[i] * 257 - 32768) >> 8)) << i;
        } else {
            ASSERT_EQ(count, present.size()) << c.Name;
            EXPECT_TRUE(std::equal(present.begin(), present.end(), out.begin())) << c.Name;
        }
        count = 7;
        EXPECT_FALSE(file.Read(out.data(), 360, &count, c.Widen)) << c.Name;
        EXPECT_EQ(count, 0u);
    }
}

// Opening a pipe normally blocks until its other end is opened, so a plain open would hang the
// caller. Each backing is tried for reading and for writing.
TEST(WaveFile, ANamedPipeIsRefusedWithoutWaiting)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("speech.wav");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    SoundFormat format{1, 8000, 16, 0};
    for (uint8_t backing : {WAVE_BACKING_FILE, WAVE_BACKING_RAW}) {
        for (bool writing : {false, true}) {
            // Starts at 0, so the 1 expected below can only come from the constructor.
            uint8_t error = 0;
            EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
                pipe, [&] { CWaveFile file(pipe.c_str(), writing, &error, &format, backing); }))
                << int(backing) << " " << writing;
            EXPECT_EQ(error, 1) << int(backing) << " " << writing;
        }
    }
}

TEST(WaveFile, ChunkStreamHistoryReplaysUnconsumedBytes)
{
    std::vector<uint8_t> data = Ramp(200);
    CSoundMemoryStream stream(data);
    uint8_t error = 1;
    CWaveFile file(&stream, false, &error);
    ASSERT_EQ(error, 0);
    // The limit must cover the largest step back a decoder needs; 40 is more than two reads of 19
    // bytes.
    file.SetHistoryLimit(40);
    uint8_t buffer[19];
    uint32_t count = 0;
    ASSERT_TRUE(file.Read(buffer, 19, &count, false));
    EXPECT_EQ(count, 19u);
    // The decoder consumed 8: the 11 others come again, then 8 new bytes.
    file.Rewind(-11);
    ASSERT_TRUE(file.Read(buffer, 19, &count, false));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 19),
              std::vector<uint8_t>(data.begin() + 8, data.begin() + 27));
    // The position goes from 27 to 26, so the next read joins one replayed byte with one new one.
    file.Rewind(-1);
    ASSERT_TRUE(file.Read(buffer, 2, &count, false));
    EXPECT_EQ(buffer[0], data[26]);
    EXPECT_EQ(buffer[1], data[27]);
    // Only 28 bytes have been read so far, fewer than the limit of 40, so the oldest byte kept is
    // the very first.
    file.Rewind(-100); // stops at the oldest byte kept
    ASSERT_TRUE(file.Read(buffer, 1, &count, false));
    EXPECT_EQ(buffer[0], data[0]);
    file.Rewind(0);

    CSoundMemoryStream shortStream(Ramp(5));
    CWaveFile tail(&shortStream, false, &error);
    tail.SetHistoryLimit(40);
    ASSERT_TRUE(tail.Read(buffer, 19, &count, false)); // the bytes before the end are delivered
    EXPECT_EQ(count, 5u);
    EXPECT_FALSE(tail.Read(buffer, 19, &count, false));
    EXPECT_EQ(count, 0u);

    CSoundMemoryStream plain(Ramp(5));
    CWaveFile noHistory(&plain, false, &error);
    // Without a history the reads must still deliver the bytes before the end.
    noHistory.SetHistoryLimit(0);
    ASSERT_TRUE(noHistory.Read(buffer, 19, &count, false));
    EXPECT_EQ(count, 5u);

    CSoundMemoryStream out;
    CWaveFile sink(&out, true, &error);
    // A sink over a stream takes no format and writes no header: the stream holds exactly the
    // three bytes.
    EXPECT_TRUE(sink.Write(data.data(), 3));
    EXPECT_FALSE(sink.Read(buffer, 1, &count, false));
    EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(data.begin(), data.begin() + 3));
    CWaveFile none(nullptr, false, &error);
    EXPECT_EQ(error, 1);
}

// Whatever a decoder left of its last read, Rewind by that count makes
// exactly those bytes the next ones read: also a single byte, and also while
// bytes of an earlier rewind are still waiting.
TEST(WaveFile, RewindReplaysExactlyTheUnconsumedBytes)
{
    const std::vector<uint8_t> data = Ramp(200);
    // Runs from nothing left over to the whole read. With 11 unconsumed the next read must start
    // at data[19 - 11] = data[8].
    for (int32_t unconsumed = 0; unconsumed <= 19; ++unconsumed) {
        CSoundMemoryStream stream(data);
        CWaveFile file(&stream, false, nullptr);
        file.SetHistoryLimit(40);
        uint8_t buffer[19];
        uint32_t count = 0;
        ASSERT_TRUE(file.Read(buffer, 19, &count, false));
        file.Rewind(-unconsumed);
        ASSERT_TRUE(file.Read(buffer, 19, &count, false));
        ASSERT_EQ(count, 19u);
        const auto first = data.begin() + (19 - unconsumed);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 19), std::vector<uint8_t>(first, first + 19))
            << unconsumed;
    }

    // One sequence of steps after a first read of 19 bytes, which leaves the position at 19.
    struct Case
    {
        const char *Name;
        int32_t FirstRewind;
        uint32_t ReadBetween;
        int32_t SecondRewind;
        uint8_t NextIndex; // index into the data of the next byte read
    };
    // Positions in turn: 19 - 11 + 5 - 3 = 10; 19 - 4 - 2 = 13; 19 - 3 = 16, as the sign is
    // ignored; and 19 - 10 - 100, which is held at 0.
    const Case cases[] = {
        {"rewind while replaying", -11, 5, -3, 10},
        {"rewind twice", -4, 0, -2, 13},
        {"positive counts step back too", 3, 0, 0, 16},
        {"stops at the oldest byte kept", -10, 0, -100, 0},
    };
    for (const Case &c : cases) {
        CSoundMemoryStream stream(data);
        CWaveFile file(&stream, false, nullptr);
        file.SetHistoryLimit(40);
        uint8_t buffer[19];
        uint32_t count = 0;
        ASSERT_TRUE(file.Read(buffer, 19, &count, false));
        file.Rewind(c.FirstRewind);
        if (c.ReadBetween > 0) {
            ASSERT_TRUE(file.Read(buffer, c.ReadBetween, &count, false));
        }
        file.Rewind(c.SecondRewind);
        ASSERT_TRUE(file.Read(buffer, 1, &count, false));
        EXPECT_EQ(buffer[0], data[c.NextIndex]) << c.Name;
    }
}

// A history read that meets the end of the data returns what it delivered:
// true with the bytes replayed or read in this call, false only with none.
TEST(WaveFile, HistoryReadAtTheEndReturnsWhatCame)
{
    // The stream holds five bytes, so the expected count is 5 minus the first read plus the bytes
    // stepped back: 5 - 3 + 1 = 3 for the mixed case.
    struct Case
    {
        const char *Name;
        uint32_t FirstRead;
        int32_t Rewind;
        bool Result;
        uint32_t Count;
    };
    const Case cases[] = {
        {"only new bytes", 3, 0, true, 2},
        {"only replayed bytes", 5, -2, true, 2},
        {"replayed and new", 3, -1, true, 3},
        {"nothing", 5, 0, false, 0},
    };
    for (const Case &c : cases) {
        CSoundMemoryStream stream(Ramp(5));
        CWaveFile file(&stream, false, nullptr);
        file.SetHistoryLimit(40);
        uint8_t buffer[19];
        uint32_t count = 0;
        ASSERT_TRUE(file.Read(buffer, c.FirstRead, &count, false));
        file.Rewind(c.Rewind);
        EXPECT_EQ(file.Read(buffer, 19, &count, false), c.Result) << c.Name;
        EXPECT_EQ(count, c.Count) << c.Name;
    }
}

namespace {

constexpr uint32_t WAVE_TEST_WORLD_TAG = ChunkTag("ZNTF");
constexpr uint32_t WAVE_TEST_SOUND_TAG = ChunkTag("TSND");

// A node whose payload is a sound written and read through CWaveFile over
// the record's own chunk stream. Reading steps back like the LH36 decoder:
// 19 bytes at a time, of which only some are consumed.
class CSoundRecordNode : public CChunkNode
{
  public:
    CSoundRecordNode()
    {
        AddTag(WAVE_TEST_SOUND_TAG);
        SetPersistent(true);
    }
    // Saves the samples in pieces of 333 bytes, which do not line up with the 19-byte reads, and
    // stops at the first piece that fails. An empty sound writes nothing and succeeds.
    bool Write(CChunkStream &stream) override
    {
        CSoundChunkStreamAdapter adapter(stream);
        uint8_t error = 1;
        CWaveFile sink(&adapter, true, &error);
        bool ok = error == 0;
        for (size_t offset = 0; ok && offset < Samples.size(); offset += 333) {
            const auto piece = static_cast<uint32_t>(std::min<size_t>(333, Samples.size() - offset));
            ok = sink.Write(Samples.data() + offset, piece);
        }
        // The adapter goes away with this call, so its error is copied for the test to look at
        // after saving.
        SinkError = adapter.GetError();
        return ok;
    }
    // Rebuilds the samples from overlapping windows: each round first steps back over what the
    // previous one left, then reads up to 19 bytes and keeps some of them. A byte lost or repeated
    // by Rewind would change the result.
    bool Read(CChunkStream &stream) override
    {
        CSoundChunkStreamAdapter adapter(stream);
        uint8_t error = 1;
        CWaveFile source(&adapter, false, &error);
        source.SetHistoryLimit(40);
        Samples.clear();
        uint8_t window[19];
        uint32_t count = 0;
        int32_t unconsumed = 0;
        for (uint32_t round = 0;; ++round) {
            source.Rewind(-unconsumed);
            if (!source.Read(window, sizeof window, &count, false))
                break;
            // A full window keeps 0 to 19 bytes in turn, so round 0 keeps none and round 19 all. A
            // short window means the end is near, and all of it is kept; otherwise the last bytes
            // would be replayed without need.
            const uint32_t consumed = count < sizeof window ? count : round % 20;
            Samples.insert(Samples.end(), window, window + consumed);
            unconsumed = static_cast<int32_t>(count - consumed);
        }
        // The loop ends on a failure just as it does at the end of the data, so the adapter's
        // error has to tell the two apart.
        return error == 0 && adapter.GetError() == 0;
    }
    // Input for Write and result of Read, which clears it first.
    std::vector<uint8_t> Samples;
    int SinkError = 0;
};

// Registering in the initialiser of a constant lets the loader create the node by its tag without
// any call from the test.
const bool WAVE_TEST_REGISTERED = CChunkRegistry::Register(
    WAVE_TEST_SOUND_TAG, [] { return static_cast<CChunkNode *>(new CSoundRecordNode); });

} // namespace

TEST(WaveFile, SoundRecordThroughTheWorldsChunkStream)
{
    ASSERT_TRUE(WAVE_TEST_REGISTERED);
    SMTempFolder folder;
    const std::string path = folder.File("sound.zo");
    CChunkRoot root;
    // A ramp packs; noise is stored as it is.
    auto *ramp = new CSoundRecordNode;
    ramp->Samples = Ramp(5000);
    root.AddChild(ramp);
    auto *noise = new CSoundRecordNode;
    // The fixed seed keeps the noise the same in each run.
    std::mt19937 random(3);
    noise->Samples.resize(3001);
    for (auto &b : noise->Samples)
        b = static_cast<uint8_t>(random());
    root.AddChild(noise);
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, WAVE_TEST_WORLD_TAG));
    EXPECT_EQ(ramp->SinkError, 0);

    // A second root makes sure the samples compared below come from the file and not from the
    // nodes that were saved.
    CChunkRoot read;
    ASSERT_TRUE(read.LoadFromFile(path, WAVE_TEST_WORLD_TAG));
    // The cast gives null if the loader made another node type for the tag. The siblings must also
    // come back in the order they were added.
    auto *first = dynamic_cast<CSoundRecordNode *>(read.GetFirstChild());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Samples, ramp->Samples);
    auto *second = dynamic_cast<CSoundRecordNode *>(first->GetNextSibling());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Samples, noise->Samples);
}

TEST(WaveFile, ChunkStreamAdapterMapsTheEndAndErrors)
{
    // A chunk of six bytes.
    CBlockBuffer buffer;
    // Four length bytes, lowest first, and then the content. The size 10 is passed explicitly
    // because the zeros would end a C string.
    buffer.Write("\x06\0\0\0abcdef", 10);
    CChunkStream top(&buffer, false);
    uint8_t bytes[8] = {};
    {
        CChunkStream chunk(&top);
        CSoundChunkStreamAdapter adapter(chunk);
        EXPECT_EQ(adapter.ReadBytes(bytes, 4), 4u);
        // The end of the chunk is no failure: a history read delivers what came.
        EXPECT_EQ(adapter.ReadBytes(bytes, 4), 2u);
        EXPECT_EQ(adapter.GetError(), 0);
        EXPECT_EQ(adapter.ReadBytes(bytes, 4), 0u);
        EXPECT_EQ(adapter.GetError(), 0);
    }

    // A write stream whose save is cancelled fails the sink's writes.
    std::atomic<bool> cancel(false);
    CBlockBuffer written;
    CChunkStream output(&written, true);
    // The stream gets the address of the flag, so setting it later stops the next write. The three
    // bytes written before stay in the buffer.
    output.SetAbortFlag(&cancel);
    CSoundChunkStreamAdapter sinkAdapter(output);
    CWaveFile sink(&sinkAdapter, true, nullptr);
    EXPECT_TRUE(sink.Write("abc", 3));
    cancel = true;
    EXPECT_FALSE(sink.Write("def", 3));
    EXPECT_EQ(sinkAdapter.GetError(), CChunkStream::ZMODEL_ERROR_ABORTED);
    EXPECT_EQ(written.GetSize(), 3);

    // Packed data: their own end is the end; cut short they are a failure.
    for (const bool cut : {false, true}) {
        const std::vector<uint8_t> packed =
            cut ? std::vector<uint8_t>{0xF6, 0x16, 0x26, 0x30} : std::vector<uint8_t>{0x86, 0x10};
        CBlockBuffer source;
        source.Write(packed.data(), static_cast<int32_t>(packed.size()));
        CChunkStream raw(&source, false);
        // Reads the packed bytes through a second stream on top of the raw one, so an end can come
        // from the packed data itself or from the raw bytes running out.
        CChunkStream unpack(&raw, 1);
        CSoundChunkStreamAdapter adapter(unpack);
        CWaveFile file(&adapter, false, nullptr);
        file.SetHistoryLimit(40);
        uint32_t count = 9;
        // The complete data delivers one byte and then a clean end. The cut data delivers none,
        // the read fails, and only the adapter's error tells this from an ordinary end.
        EXPECT_EQ(file.Read(bytes, 8, &count, false), !cut) << cut;
        EXPECT_EQ(count, cut ? 0u : 1u) << cut;
        EXPECT_EQ(adapter.GetError(), cut ? CChunkStream::ZMODEL_ERROR_SHORT : 0) << cut;
    }
}

/*
 * Tests reading and writing of WAVE files, using sox and fixtures made by it as an independent
 * reference. Loading is checked through the handler, through SMWaveLoadStream on bytes in memory
 * and through the sound registry; damaged input is made by patching or cutting good fixtures.
 * Saving is checked byte by byte, by letting sox decode the result, and by making saves fail over
 * an existing file. Sounds are compared by their raw sample bytes, and the header fields
 * separately.
 */
#include "smwavhandler.h"

#include "smmemorystream.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Fixture(const std::string &name)
{
    return SMReadWholeFile(SMFixturePath("audio/" + name));
}

std::vector<uint8_t> SoundBytes(const SMSound &sound)
{
    return std::vector<uint8_t>(sound.GetData(), sound.GetData() + sound.GetDataSize());
}

int LoadBytes(const std::vector<uint8_t> &bytes, SMSound &sound)
{
    SMMemoryStream stream;
    // An empty vector may have a null data pointer, so nothing is written and the loader gets an
    // empty stream, which the refusal test expects to end in SM_ERROR_OPEN.
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
    return SMWaveLoadStream(&stream, &sound);
}

// Overwrites four bytes in little-endian order, as RIFF sizes are stored: 100000 is 0x000186A0 and
// becomes A0 86 01 00. The vector is not grown, so at + 4 must not exceed its size.
void PutU32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// The value sox reports for a field of `sox --i`.
std::string SoxField(const std::string &report, const std::string &field)
{
    // Takes the text after the first colon that follows the field name, without leading spaces and
    // up to the line end, so "Channels : 2" gives "2". A missing field gives an empty string,
    // which then fails the caller's comparison.
    size_t at = report.find(field);
    if (at == std::string::npos)
        return "";
    at = report.find(':', at);
    if (at == std::string::npos)
        return "";
    at = report.find_first_not_of(' ', at + 1);
    const size_t end = report.find('\n', at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

TEST(WAVHandler, DescribesItself)
{
    SMWAVHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 1);
    EXPECT_STREQ(handler.GetExtension(0), ".wav");
    // An index past the single extension still returns it rather than a null pointer.
    EXPECT_STREQ(handler.GetExtension(5), ".wav");
    EXPECT_STREQ(handler.GetDescription(), "WAVE Audio Files");
    EXPECT_EQ(handler.GetCapabilities(), 6u);
    // Identification reports an error even for a good WAVE file, yet the registry test at the end
    // shows that such files still load through this handler.
    EXPECT_EQ(handler.IdentifyFile(SMFixturePath("audio/mono8.wav").c_str()), SM_ERROR_IDENTIFICATION);
}

TEST(WAVHandler, LoadsFilesMadeBySox)
{
    struct Case
    {
        const char *Wave, *Raw;
        int Channels, Bits, Rate;
    };
    const Case cases[] = {
        {"mono8.wav", "mono8.raw", 1, 8, 8000}, // odd data length with a pad byte
        {"mono16.wav", "mono16.raw", 1, 16, 11025},
        {"stereo8.wav", "stereo8.raw", 2, 8, 8000},
        {"stereo16.wav", "stereo16.raw", 2, 16, 22050},
        {"list.wav", "stereo16.raw", 2, 16, 22050}, // a LIST chunk of odd size before "fmt "
    };
    for (const Case &c : cases) {
        SMWAVHandler handler;
        SMSound sound;
        ASSERT_EQ(handler.LoadFromFile(SMFixturePath(std::string("audio/") + c.Wave).c_str(), &sound), SM_OK)
            << c.Wave;
        EXPECT_EQ(sound.GetChannels(), c.Channels) << c.Wave;
        EXPECT_EQ(sound.GetBitsPerSample(), c.Bits) << c.Wave;
        EXPECT_EQ(sound.GetSampleRate(), c.Rate) << c.Wave;
        const std::vector<uint8_t> raw = Fixture(c.Raw);
        // Without this check a missing raw fixture would match a sound that was loaded empty.
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(SoundBytes(sound), raw) << c.Wave;
        EXPECT_EQ(sound.GetName(), SMString()) << "callers name the sound";
    }
    // Makes sure the fixture really has an odd length; otherwise the pad byte case above would go
    // untested without notice.
    EXPECT_EQ(Fixture("mono8.raw").size() % 2, 1u);
}

TEST(WAVHandler, RefusedFiles)
{
    const std::vector<uint8_t> good = Fixture("mono16.wav");
    // The patches below use the offsets of the plain 44-byte header: RIFF size at 4, fmt size at
    // 16, format tag at 20, channels at 22, bits per sample at 34 and data size at 40. The check
    // keeps them inside the vector.
    ASSERT_GE(good.size(), 44u);
    auto changed = [&](size_t at, const char *bytes, size_t count) {
        std::vector<uint8_t> file = good;
        std::memcpy(file.data() + at, bytes, count);
        return file;
    };
    std::vector<uint8_t> longData = good;
    PutU32(longData, 40, 100000);
    // Cutting at 36 removes the data chunk together with its header. The RIFF size is set to 28,
    // which is 36 minus the 8 bytes it does not count, so the missing chunk is the only thing
    // wrong.
    std::vector<uint8_t> noData = good;
    noData.resize(36);
    PutU32(noData, 4, 28);
    // A PCM format block needs 16 bytes; 14 would leave out the bits per sample.
    std::vector<uint8_t> shortFormat = good;
    PutU32(shortFormat, 16, 14);
    // The two bytes form the little-endian tag 0xFFFE, which marks the extensible format.
    std::vector<uint8_t> extensible = good;
    extensible[20] = 0xFE;
    extensible[21] = 0xFF;
    std::vector<uint8_t> twentyFour = good;
    twentyFour[34] = 24;
    std::vector<uint8_t> noChannels = good;
    noChannels[22] = 0;
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    const Case cases[] = {
        {"u-law from sox", Fixture("ulaw.wav"), SM_ERROR_UNSUPPORTED},
        {"not RIFF", changed(0, "RIFX", 4), SM_ERROR_OPEN},
        {"not WAVE", changed(8, "AVI ", 4), SM_ERROR_OPEN},
        {"no fmt chunk", changed(12, "fmx ", 4), SM_ERROR_OPEN},
        {"fmt chunk too short", shortFormat, SM_ERROR_OPEN},
        {"no data chunk", noData, SM_ERROR_UNSUPPORTED},
        {"data beyond the file", longData, SM_ERROR_READ},
        {"extensible format", extensible, SM_ERROR_UNSUPPORTED},
        {"24-bit samples", twentyFour, SM_ERROR_UNSUPPORTED},
        {"no channels", noChannels, SM_ERROR_UNSUPPORTED},
        {"empty", {}, SM_ERROR_OPEN},
    };
    for (const Case &c : cases) {
        SMSound sound;
        // The code tells the cause apart: a broken container or fmt chunk gives SM_ERROR_OPEN, an
        // unusable format or absent data SM_ERROR_UNSUPPORTED, and data cut short SM_ERROR_READ.
        EXPECT_EQ(LoadBytes(c.Bytes, sound), c.Result) << c.Name;
    }
    SMWAVHandler handler;
    SMSound sound;
    EXPECT_EQ(handler.LoadFromFile("/nonexistent/folder/x.wav", &sound), SM_ERROR_OPEN);
}

TEST(WAVHandler, SavedLayout)
{
    SMTempFolder folder;
    const std::string path = folder.File("three.wav");
    SMSound sound(1, 8, 8000, 3);
    std::memcpy(sound.GetData(), "\x10\x80\xF0", 3);
    SMWAVHandler handler;
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &sound), SM_OK);
    const std::vector<uint8_t> file = SMReadWholeFile(path);
    // The file has 50 bytes, so the RIFF size is 42. The fmt chunk takes 18 bytes because a zero
    // extension size ends it, and 0x40 0x1F is 8000 for both sample rate and byte rate. The data
    // size stays 3 although a pad byte follows to make the length even.
    const std::vector<uint8_t> want = {'R', 'I', 'F',  'F',  42, 0, 0, 0,    'W',  'A',  'V', 'E',  'f',
                                       'm', 't', ' ',  18,   0,  0, 0, 1,    0,    1,    0,   0x40, 0x1F,
                                       0,   0,   0x40, 0x1F, 0,  0, 1, 0,    8,    0,    0,   0,    'd',
                                       'a', 't', 'a',  3,    0,  0, 0, 0x10, 0x80, 0xF0, 0};
    EXPECT_EQ(file, want);
    // The search from position 0 matches only names that begin with "three.wav.", so the saved
    // file itself, which has no dot after "wav", does not count.
    for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("three.wav.", 0), std::string::npos)
            << "a temporary file was left behind";
}

TEST(WAVHandler, SoxReadsWhatWeWrite)
{
    SMTempFolder folder;
    struct Case
    {
        int Channels, Bits, Rate, Frames;
    };
    for (const Case &c :
         {Case{1, 8, 8000, 101}, Case{1, 16, 22050, 2205}, Case{2, 8, 11025, 33}, Case{2, 16, 44100, 500}}) {
        // The size is in bytes: 500 stereo frames of 16 bits give 2000. The first case has 101
        // bytes, so padding is covered as well.
        SMSound sound(c.Channels, c.Bits, c.Rate, c.Frames * c.Channels * c.Bits / 8);
        // The two values follow different patterns, with periods of 50 and 30 frames, so swapped
        // channels would show up in the stereo cases.
        for (int i = 0; i < c.Frames; ++i)
            sound.SetSample(i, (i % 50) * 600 - 15000, 15000 - (i % 30) * 900);
        const std::string path =
            folder.File("out" + std::to_string(c.Channels) + std::to_string(c.Bits) + ".wav");
        SMWAVHandler handler;
        ASSERT_EQ(handler.SaveToFile(path.c_str(), &sound), SM_OK);
        std::string report;
        ASSERT_EQ(SMRunCommand("sox --i " + SMShellQuote(path) + " 2>&1", &report), 0) << "sox is needed\n"
                                                                                       << report;
        EXPECT_EQ(SoxField(report, "Channels"), std::to_string(c.Channels)) << report;
        EXPECT_EQ(SoxField(report, "Sample Rate"), std::to_string(c.Rate)) << report;
        EXPECT_EQ(SoxField(report, "Precision"), std::to_string(c.Bits) + "-bit") << report;
        // sox counts samples per channel here, so the figure is compared with the frames and not
        // with frames times channels.
        EXPECT_NE(SoxField(report, "Duration").find("= " + std::to_string(c.Frames) + " samples"),
                  std::string::npos)
            << report;

        // sox decodes the same samples we wrote.
        std::string raw;
        // Without -v, od would replace repeated lines by an asterisk and the hex text would no
        // longer match.
        ASSERT_EQ(SMRunCommand("sox " + SMShellQuote(path) + " -t raw - | od -An -v -tx1", &raw), 0);
        std::string ours;
        char hex[4];
        for (uint8_t byte : SoundBytes(sound)) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            ours += hex;
        }
        // od puts spaces and line breaks between the bytes, which our own hex text lacks. The cast
        // matters because isspace is undefined for negative char values.
        raw.erase(std::remove_if(raw.begin(), raw.end(), [](char ch) { return std::isspace(uint8_t(ch)); }),
                  raw.end());
        EXPECT_EQ(raw, ours);

        SMSound loaded;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &loaded), SM_OK);
        EXPECT_EQ(SoundBytes(loaded), SoundBytes(sound));
        EXPECT_EQ(loaded.GetSampleRate(), c.Rate);
    }
}

TEST(WAVHandler, FailedSaveKeepsTheOldFile)
{
    SMTempFolder folder;
    SMSound sound(1, 16, 8000, 4);
    std::memset(sound.GetData(), 0, 4);
    SMWAVHandler handler;
    EXPECT_EQ(handler.SaveToFile(folder.File("missing/x.wav").c_str(), &sound), SM_ERROR_CREATE);
    EXPECT_EQ(handler.SaveToFile("", &sound), SM_ERROR_CREATE);

    // A target that cannot be replaced keeps its contents.
    const std::string path = folder.File("old.wav");
    ASSERT_TRUE(SMWriteWholeFile(path, {'o', 'l', 'd'}));
    SMSound large(1, 16, 8000, 100000);
    std::memset(large.GetData(), 0, 100000);
    // Declared outside the block so that the result outlives the size limit, and the expectations
    // run once the limit object is gone.
    int full;
    {
        // The 100000 data bytes cannot fit under this limit, so the save fails part way through
        // writing rather than when creating the file.
        SMFileSizeLimit limit(1000);
        full = handler.SaveToFile(path.c_str(), &large);
    }
    EXPECT_EQ(full, SM_ERROR_WRITE) << "a full disk";
    EXPECT_EQ(SMReadWholeFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::filesystem::create_directory(folder.File("dir.wav"));
    // Any error will do here; what matters is that the directory is still there afterwards.
    EXPECT_NE(handler.SaveToFile(folder.File("dir.wav").c_str(), &sound), SM_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("dir.wav")));
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &sound), SM_OK);
    // The earlier failures must not block a later save. 12 bytes of RIFF header, 26 of fmt chunk,
    // 8 of data header and 4 of samples make 50, with no pad byte.
    EXPECT_EQ(SMReadWholeFile(path).size(), 50u);
}

TEST(WAVHandler, TruncatedAndFlippedFilesNeverCrash)
{
    for (const char *name : {"list.wav", "mono8.wav", "ulaw.wav"}) {
        const std::vector<uint8_t> file = Fixture(name);
        SMSound whole;
        const int wholeResult = LoadBytes(file, whole);
        for (size_t length = 0; length < file.size(); ++length) {
            SMSound sound;
            const int result =
                LoadBytes(std::vector<uint8_t>(file.begin(), file.begin() + long(length)), sound);
            // Only the pad byte after the data may be missing.
            if (result == SM_OK) {
                // For ulaw.wav, which is refused even when whole, a shortened copy that loads is a
                // failure too.
                EXPECT_EQ(wholeResult, SM_OK);
                EXPECT_EQ(SoundBytes(sound), SoundBytes(whole)) << name << " cut at " << length;
            }
        }
        // The first 80 bytes cover the headers, where a changed bit alters sizes and formats. The
        // masks flip the lowest bit, a middle one, the highest, or the whole byte.
        for (size_t i = 0; i < file.size() && i < 80; ++i)
            for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                std::vector<uint8_t> flipped = file;
                flipped[i] ^= mask;
                SMSound sound;
                if (LoadBytes(flipped, sound) == SM_OK) {
                    // A flipped size field must not make the sound larger than the file it came
                    // from.
                    EXPECT_LE(sound.GetDataSize(), int(file.size()));
                    // The value is ignored; the call only has to get through whatever format and
                    // size the changed header produced.
                    sound.GetPeak();
                }
            }
    }
}

TEST(WAVHandler, SoundsLoadThroughTheSoundRegistry)
{
    EXPECT_FALSE(SMSound::RegisterFileHandler(nullptr));
    // The handler is not deleted here, since the registry goes on using it in the loads below, and
    // the test does not unregister it.
    ASSERT_TRUE(SMSound::RegisterFileHandler(new SMWAVHandler));
    SMSound sound;
    ASSERT_EQ(sound.LoadFromFile(SMFixturePath("audio/stereo8.wav").c_str()), SM_OK);
    EXPECT_EQ(sound.GetChannels(), 2);
    EXPECT_EQ(SoundBytes(sound), Fixture("stereo8.raw"));
    // The handler's own error comes through the registry unchanged, whereas a file that no handler
    // accepts gives SM_ERROR_NOT_RECOGNISED.
    EXPECT_EQ(sound.LoadFromFile(SMFixturePath("audio/ulaw.wav").c_str()), SM_ERROR_UNSUPPORTED);
    EXPECT_EQ(sound.LoadFromFile(SMFixturePath("graphics/baseline.jpg").c_str()), SM_ERROR_NOT_RECOGNISED);
}

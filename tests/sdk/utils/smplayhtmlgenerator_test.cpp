/*
 * Judges the generated web page by taking it apart with separate code and comparing the result
 * with what went in. ArrayText cuts the quoted text of one array out of the page, DecodeText turns
 * it into bytes, and UnpackBlock checks the header and returns the payload. ReadSoundBlock and
 * FindJPEGs then inflate that payload with zlib. The fixture gives each of its tests a folder with
 * a small template and a page path where nothing exists yet, so the failure tests can tell whether
 * a call left a file behind.
 */
#include "smplayhtmlgenerator.h"

#include "smfile.h"
#include "smheadscene.h"
#include "smmemorystream.h"
#include "smsolhandler.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The page's decoder, written again from the format alone so that the
// generator is judged by something other than itself: 5 characters per
// little-endian word, least significant digit first.
const std::string ALPHABET =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_-+=[],.:;abcdefghijklmnopqrstuvwxyz()&%^*#@<>{}?";

// Reads four bytes, lowest first, without a range check: at + 3 must lie inside the vector. The
// bytes 55 00 00 00 (hex) give 85.
uint32_t WordAt(const Bytes &bytes, size_t at)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot run
    // into the sign bit of an int.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Turns every five characters into four bytes, lowest byte first. "01000" has the digits 0, 1, 0,
// 0, 0, so the word is 1 * 85 and the bytes are 55 00 00 00 (hex).
Bytes DecodeText(const std::string &text)
{
    // The value-returning helpers use EXPECT, because a fatal ASSERT only compiles in functions
    // returning void. A mismatch is recorded and decoding goes on.
    EXPECT_EQ(text.size() % 5, 0u);
    Bytes bytes;
    for (size_t i = 0; i + 5 <= text.size(); i += 5) {
        // Five digits can reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum is kept
        // in 64 bits and checked against the 32-bit limit afterwards.
        uint64_t word = 0, scale = 1;
        for (size_t k = 0; k < 5; k++) {
            size_t digit = ALPHABET.find(text[i + k]);
            EXPECT_NE(digit, std::string::npos) << "character " << i + k;
            word += digit * scale;
            scale *= 85;
        }
        EXPECT_LE(word, 0xFFFFFFFFu);
        for (int b = 0; b < 4; b++)
            bytes.push_back(uint8_t(word >> (8 * b)));
    }
    return bytes;
}

// The data of a block after checking its tag, zero word, CRC-32 (zlib's
// own), length and padding.
Bytes UnpackBlock(const Bytes &block)
{
    EXPECT_GE(block.size(), 16u);
    // EXPECT does not stop the function, so a block too short for its 16-byte header has to leave
    // here before the words at 8 and 12 are read.
    if (block.size() < 16)
        return {};
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "SOLE");
    EXPECT_EQ(WordAt(block, 4), 0u);
    uint32_t length = WordAt(block, 12);
    // The length counts the data without padding, while the block is filled up to a multiple of
    // four: 5 bytes of data take 8, which makes a block of 24.
    EXPECT_EQ(block.size(), 16 + ((size_t(length) + 3) & ~size_t(3)));
    // Keeps the slice below inside the block when the stored length is larger than what arrived.
    if (block.size() < 16 + size_t(length))
        return {};
    Bytes data(block.begin() + 16, block.begin() + 16 + length);
    // The checksum covers the data alone, neither the header nor the padding bytes.
    EXPECT_EQ(WordAt(block, 8), uint32_t(crc32(0, data.data(), uInt(data.size()))));
    return data;
}

// The text of the array of that name on the page, after checking its lines:
// quoted, 80 characters but the last, CR LF between them.
std::string ArrayText(const std::string &page, const std::string &name)
{
    std::string start = name + " = new Array (\r\n";
    size_t at = page.find(start);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos)
        return {};
    // The alphabet contains ")" and ";" but no CR or LF, so this ending cannot occur inside the
    // encoded text.
    size_t end = page.find(");\r\n\r\n", at);
    EXPECT_NE(end, std::string::npos);
    std::string lines = page.substr(at + start.size(), end - at - start.size());
    std::string text;
    size_t line = 0;
    // Each round starts on an opening quote. The alphabet has no quote character, so the next one
    // found closes the line; if it is also the last character of the section, the array is
    // complete.
    while (true) {
        EXPECT_EQ(lines[line], '"');
        size_t close = lines.find('"', line + 1);
        std::string content = lines.substr(line + 1, close - line - 1);
        text += content;
        if (close + 1 == lines.size()) {
            EXPECT_LE(content.size(), 80u);
            break;
        }
        EXPECT_EQ(content.size(), 80u);
        EXPECT_EQ(lines.substr(close, 4), "\",\r\n");
        // Steps over the closing quote, the comma, CR and LF to the next opening quote.
        line = close + 4;
    }
    return text;
}

Bytes ArrayData(const std::string &page, const std::string &name)
{
    return UnpackBlock(DecodeText(ArrayText(page, name)));
}

std::string ReadPage(const std::string &path)
{
    Bytes bytes = SMReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteTemplate(const std::string &path, const std::string &text)
{
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but keeps
    // running.
    ASSERT_TRUE(SMWriteWholeFile(path, Bytes(text.begin(), text.end())));
}

// A plain mono 16-bit sound of a given length whose bytes count up.
SMSound *CountingSound(int channels, int bits, int rate, double seconds)
{
    // The frame count is cut to a whole number first, so the size never ends inside a frame: 8000
    // Hz for 0.5 s, mono, 16 bits gives 4000 * 1 * 16 / 8 = 8000 bytes.
    int size = int(rate * seconds) * channels * bits / 8;
    SMSound *sound = new SMSound(channels, bits, rate, size);
    // i * 7 alone would repeat every 256 bytes. The slowly growing i / 251 breaks that cycle, so
    // data taken from the wrong offset shows up: byte 0 is 0, byte 256 is 1.
    for (int i = 0; i < size; i++)
        sound->GetData()[i] = uint8_t(i * 7 + i / 251);
    return sound;
}

struct SoundBlock
{
    // Size is the byte count before compression, as the block states it; Samples holds the
    // inflated bytes.
    uint32_t Channels = 0, BytesPerSample = 0, Rate = 0, Size = 0;
    Bytes Samples;
};

// The Sound array's block: length, version, format, flag 1 and a memory
// block of zlib data, inflated with zlib itself.
SoundBlock ReadSoundBlock(const Bytes &data)
{
    SoundBlock block;
    EXPECT_GE(data.size(), 4u + 19u + 10u);
    // 33 is the offset of the zlib data: 4 bytes of length, 19 of sound fields and 10 for the head
    // of the memory block.
    if (data.size() < 33)
        return block;
    // The leading length does not count its own four bytes.
    EXPECT_EQ(WordAt(data, 0), data.size() - 4);
    EXPECT_EQ(data[4] | data[5] << 8, 1);
    block.Channels = WordAt(data, 6);
    block.BytesPerSample = WordAt(data, 10);
    block.Rate = WordAt(data, 14);
    block.Size = WordAt(data, 18);
    EXPECT_EQ(data[22], 1) << "compressed";
    EXPECT_EQ(data[23] | data[24] << 8, 1);
    EXPECT_EQ(WordAt(data, 25), block.Size);
    uint32_t packed = WordAt(data, 29);
    EXPECT_EQ(33 + size_t(packed), data.size());
    block.Samples.resize(block.Size);
    // zlib takes the room in the buffer through this variable and returns the number of bytes
    // written in it, hence the second comparison after the call.
    uLongf length = block.Size;
    EXPECT_EQ(uncompress(block.Samples.data(), &length, data.data() + 33, packed), Z_OK);
    EXPECT_EQ(length, block.Size);
    return block;
}

// The JPEG files inside a model file's decompressed chunk section: each
// lies in a plain memory block (version 1, size -1, length) and starts with
// the JPEG start marker.
std::vector<Bytes> FindJPEGs(const Bytes &model)
{
    std::vector<Bytes> found;
    EXPECT_GT(model.size(), 30u);
    // The header, then the section's block: version, size, length, zlib data.
    uint32_t size = WordAt(model, 22), packed = WordAt(model, 26);
    Bytes section(size);
    uLongf length = size;
    EXPECT_EQ(uncompress(section.data(), &length, model.data() + 30, packed), Z_OK);
    const unsigned char plain[6] = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Tries every byte offset, since the chunks around the pictures are not parsed. A hit needs
    // the six fixed bytes and FF D8 ten bytes on; the four bytes between them are the picture's
    // length. Adding 13 to the offset, not subtracting it from the size, keeps a short section
    // from wrapping round.
    for (size_t at = 0; at + 13 < section.size(); at++)
        if (std::memcmp(&section[at], plain, 6) == 0 && section[at + 10] == 0xFF &&
            section[at + 11] == 0xD8) {
            uint32_t count = WordAt(section, at + 6);
            found.emplace_back(section.begin() + at + 10, section.begin() + at + 10 + count);
        }
    return found;
}

// The plain files of a folder (the temporary folder also holds the XDG folders).
int FileCount(const std::filesystem::path &folder)
{
    int count = 0;
    // The iterator does not descend into subfolders, so only files directly in the folder count.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

class PlayHTMLGenerator : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        WriteTemplate(FTemplate, "<html>\r\n<script>\r\n{{SOL_DATA}}</script>\r\n</html>\r\n");
    }

    // FFolder must stay declared before the two paths: members are initialised in declaration
    // order, and both paths are built from it.
    SMTempFolder FFolder;
    std::string FTemplate = FFolder.File("template.htm");
    std::string FPage = FFolder.File("page.htm");
};

} // namespace

TEST(PlayHTMLText, WordsEncodeLeastSignificantDigitFirst)
{
    struct Case
    {
        uint32_t Word;
        const char *Text;
    };
    // The last word has the digits 0, 12, 54, 23 and 82, lowest first, which the alphabet turns
    // into "0CiN{". 84 is the largest single digit, and 85 carries into the second character.
    const Case cases[] = {
        {0, "00000"}, {1, "10000"}, {84, "?0000"}, {85, "01000"}, {0xFFFFFFFFu, "0CiN{"},
    };
    for (const Case &c : cases) {
        unsigned char bytes[4] = {uint8_t(c.Word), uint8_t(c.Word >> 8), uint8_t(c.Word >> 16),
                                  uint8_t(c.Word >> 24)};
        std::string text;
        ASSERT_TRUE(SMEncodeBase85(bytes, 4, text));
        EXPECT_EQ(text, c.Text) << c.Word;
        EXPECT_EQ(DecodeText(text), Bytes(bytes, bytes + 4));
    }
    std::string text;
    // Five bytes are not a whole number of words; the encoder has to refuse them and leave the
    // text empty.
    EXPECT_FALSE(SMEncodeBase85("SOLE1", 5, text));
    EXPECT_TRUE(text.empty());
}

TEST(PlayHTMLText, BlocksCarryTagCRCLengthAndPadding)
{
    struct Case
    {
        std::string Data;
        size_t BlockBytes;
    };
    // The block sizes are 16 bytes of header plus the data rounded up to four: "Hello" gives 16 +
    // 8 = 24, thus 30 characters. The last string is built with an explicit length because its
    // first byte is zero.
    const Case cases[] = {
        {"", 16}, {"a", 20}, {"Hello", 24}, {"four", 20}, {std::string("\0\xFF\x80zq\x01\x02\x03", 8), 24},
    };
    for (const Case &c : cases) {
        std::string text;
        ASSERT_EQ(SMPackBlock(c.Data.data(), int64_t(c.Data.size()), text), SM_OK);
        EXPECT_EQ(text.size(), c.BlockBytes / 4 * 5) << c.Data;
        Bytes block = DecodeText(text);
        EXPECT_EQ(UnpackBlock(block), Bytes(c.Data.begin(), c.Data.end()));
        // The tag read as one word gives the first five characters.
        std::string tag;
        SMEncodeBase85("SOLE", 4, tag);
        EXPECT_EQ(text.substr(0, 5), tag);
    }
    std::string empty;
    SMPackBlock(nullptr, 0, empty);
    // With no data the zero word, the CRC and the length are all 0, so three groups of "00000"
    // follow the tag.
    EXPECT_EQ(empty.substr(5), std::string(15, '0'));
}

TEST(PlayHTMLText, LinesAreEightyCharactersInQuotes)
{
    struct Case
    {
        size_t Length;
        const char *Expected;
    };
    // x stands for 80 characters of text.
    const Case cases[] = {
        {20, "\"s\""},
        {80, "\"x\""},
        {81, "\"x\",\r\n\"1\""},
        {160, "\"x\",\r\n\"x\""},
        {165, "\"x\",\r\n\"x\",\r\n\"5\""},
    };
    for (const Case &c : cases) {
        std::string text(c.Length, 'q');
        SMMemoryStream out;
        ASSERT_EQ(SMPlayHTMLGenerator::WriteLines(&out, text.data(), int64_t(text.size())), SM_OK);
        std::string written(reinterpret_cast<char *>(out.GetData()), size_t(out.GetSize()));
        std::string expected;
        // Expands the shorthand: s stands for 20 characters, a digit for that many, and anything
        // else is copied. 165 characters thus become two full lines and one of 5, while 160 must
        // not bring an empty third line.
        for (const char *p = c.Expected; *p; p++) {
            if (*p == 'x')
                expected += std::string(80, 'q');
            else if (*p == 's')
                expected += std::string(20, 'q');
            else if (*p >= '1' && *p <= '9')
                expected += std::string(size_t(*p - '0'), 'q');
            else
                expected += *p;
        }
        EXPECT_EQ(written, expected) << c.Length;
    }
}

TEST(PlayHTMLText, ArrayFormEndsWithQuoteAndParenthesis)
{
    SMMemoryStream data;
    data.Write("Hello", 5);
    SMMemoryStream out;
    ASSERT_EQ(SMPlayHTMLGenerator::WriteArray("Model", &out, &data), SM_OK);
    std::string written(reinterpret_cast<char *>(out.GetData()), size_t(out.GetSize()));
    // rfind with position 0 can only match at the start, so this is a test for the beginning of
    // the text.
    EXPECT_EQ(written.rfind("Model = new Array (\r\n\"", 0), 0u);
    EXPECT_EQ(written.substr(written.size() - 7), "\");\r\n\r\n");
    EXPECT_EQ(ArrayData(written, "Model"), Bytes({'H', 'e', 'l', 'l', 'o'}));
}

TEST_F(PlayHTMLGenerator, PageOfPlaceholderAloneHoldsTheTwoArrays)
{
    WriteTemplate(FTemplate, "{{SOL_DATA}}");
    SMScene scene;
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 8000, 0.5));
    SMPlayHTMLGenerator generator(FTemplate.c_str());
    ASSERT_TRUE(generator.Generate(FPage.c_str(), &scene, sound.get(), 7));
    std::string page = ReadPage(FPage);
    EXPECT_EQ(page.rfind("Model = new Array (\r\n", 0), 0u);
    // One search covers the end of the first array and the start of the second, proving that
    // nothing stands between them.
    size_t sound_at = page.find("\");\r\n\r\nSound = new Array (\r\n");
    ASSERT_NE(sound_at, std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 7), "\");\r\n\r\n");

    // An empty scene is the 20-byte header and a section of 6 bytes.
    Bytes model = ArrayData(page, "Model");
    ASSERT_GE(model.size(), 20u);
    EXPECT_EQ(std::string(model.begin(), model.begin() + 16), "SOLMARINTH-BIN\r\n");
    EXPECT_EQ(model[16] | model[17] << 8, 3);
    EXPECT_EQ(model[18], 1);
    // Offset 22 holds the section's size before compression: 20 bytes of header and a 2-byte
    // version come first.
    EXPECT_EQ(WordAt(model, 22), 6u);
}

TEST_F(PlayHTMLGenerator, TemplateAroundThePlaceholderIsKept)
{
    SMScene scene;
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 8000, 0.25));
    SMPlayHTMLGenerator generator(FTemplate.c_str());
    ASSERT_TRUE(generator.Generate(FPage.c_str(), &scene, sound.get(), 7));
    std::string page = ReadPage(FPage);
    EXPECT_EQ(page.rfind("<html>\r\n<script>\r\nModel = new Array (\r\n", 0), 0u);
    // The 27 characters are 7 for the end of the array, 11 for the script line and 9 for the html
    // line.
    EXPECT_EQ(page.substr(page.size() - 27), "\");\r\n\r\n</script>\r\n</html>\r\n");
    EXPECT_EQ(page.find("{{SOL_DATA}}"), std::string::npos);
}

TEST_F(PlayHTMLGenerator, SoundIsCutToTheLongestSeconds)
{
    struct Case
    {
        int Channels, Bits, Rate;
        double Seconds;
        int32_t Longest;
        uint32_t Expected;
    };
    // Seven seconds of 22050 Hz mono at 16 bits are 22050 * 7 * 2 = 308700 bytes. A limit of 0 or
    // below means no cut, and a sound shorter than the limit stays whole.
    const Case cases[] = {
        {1, 16, 22050, 10, 7, 308700}, {1, 16, 22050, 10, 0, 441000}, {1, 16, 22050, 3, 7, 132300},
        {2, 8, 11025, 2, 1, 22050},    {2, 16, 8000, 1, -3, 32000},
    };
    SMScene scene;
    for (const Case &c : cases) {
        std::unique_ptr<SMSound> sound(CountingSound(c.Channels, c.Bits, c.Rate, c.Seconds));
        SMPlayHTMLGenerator generator(FTemplate.c_str());
        ASSERT_TRUE(generator.Generate(FPage.c_str(), &scene, sound.get(), c.Longest));
        SoundBlock block = ReadSoundBlock(ArrayData(ReadPage(FPage), "Sound"));
        EXPECT_EQ(block.Channels, uint32_t(c.Channels));
        EXPECT_EQ(block.BytesPerSample, uint32_t(c.Bits / 8));
        EXPECT_EQ(block.Rate, uint32_t(c.Rate));
        EXPECT_EQ(block.Size, c.Expected) << c.Seconds << " s cut to " << c.Longest;
        EXPECT_EQ(block.Samples, Bytes(sound->GetData(), sound->GetData() + c.Expected));
        // The cut must not reach the caller's sound, which still has its full length.
        EXPECT_EQ(sound->GetDataSize(), int(c.Rate * c.Seconds) * c.Channels * c.Bits / 8);
    }
}

TEST_F(PlayHTMLGenerator, TexturesAreShrunkInTheCopyOnly)
{
    SMScene scene;
    smheadscene::BuildHeadScene(scene, 1.0, 8, 12, 256);
    SMTexture *other = new SMTexture(&scene);
    other->SetName("Eyes");
    other->SetBitmap(new SMBitmap(64, 32, 32));
    SMTexture *external = new SMTexture(&scene);
    external->SetName("Missing");
    external->SetFileName(FFolder.File("no such picture.jpg").c_str());
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 8000, 0.25));

    SMPlayHTMLGenerator generator(FTemplate.c_str());
    ASSERT_TRUE(generator.Generate(FPage.c_str(), &scene, sound.get(), 7));

    // The caller's textures keep their sizes and storage.
    SMTexture *head = scene.FindTexture("Sol_UV_Head");
    EXPECT_EQ(head->GetBitmap()->GetWidth(), 256);
    EXPECT_EQ(head->GetJPEG(), 0);
    EXPECT_EQ(other->GetBitmap()->GetWidth(), 64);
    EXPECT_EQ(other->GetQuality(), 100);

    // ImageMagick judges the JPEG files inside the page's model.
    Bytes model = ArrayData(ReadPage(FPage), "Model");
    std::vector<Bytes> jpegs = FindJPEGs(model);
    // Three textures are in the scene, but the one whose picture file does not exist adds no JPEG.
    ASSERT_EQ(jpegs.size(), 2u);
    // Width, height and quality in the order in which the textures were created: the head's 256 x
    // 256 picture first, then the 64 x 32 one, which comes out square.
    const char *expected[] = {"512 512 70", "128 128 40"};
    for (size_t i = 0; i < jpegs.size(); i++) {
        std::string path = FFolder.File("texture" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(SMWriteWholeFile(path, jpegs[i]));
        std::string output;
        ASSERT_EQ(SMRunCommand("/usr/bin/identify -format '%w %h %Q' " + SMShellQuote(path), &output), 0)
            << "ImageMagick's identify is needed";
        EXPECT_EQ(output, expected[i]);
    }

    // The model reads back with the texture without an image left by name.
    SMMemoryStream stream;
    stream.Write(model.data(), int32_t(model.size()));
    // The write left the position at the end; reading has to begin at the header.
    stream.SetPosition(0);
    SMScene copy;
    SMSOLHandler handler;
    ASSERT_EQ(handler.LoadFromStream(&stream, &copy), SM_OK);
    EXPECT_EQ(copy.GetChunkCount(), scene.GetChunkCount());
    SMTexture *missing = copy.FindTexture("Missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->IsInMemory());
    EXPECT_EQ(missing->GetJPEG(), 0);
    EXPECT_EQ(copy.FindTexture("Sol_UV_Head")->GetJPEG(), 1);
}

TEST_F(PlayHTMLGenerator, FailuresLeaveNoPageBehind)
{
    SMScene scene;
    smheadscene::BuildHeadScene(scene, 0.5, 4, 6, 16);
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 8000, 0.5));
    std::string noPlaceholder = FFolder.File("plain.htm");
    // One closing brace short, so a search that accepted a partial placeholder would be caught.
    WriteTemplate(noPlaceholder, "<html>{{SOL_DATA}</html>");

    struct Case
    {
        const char *What;
        std::string Template;
        std::string Page;
        bool WithSound;
    };
    // Each case spoils one input and keeps the others usable, so a failure can be traced to that
    // input.
    const Case cases[] = {
        {"missing template", FFolder.File("none.htm"), FPage, true},
        {"no placeholder", noPlaceholder, FPage, true},
        {"folder missing", FTemplate, FFolder.File("no folder/page.htm"), true},
        {"no sound", FTemplate, FPage, false},
    };
    for (const Case &c : cases) {
        SMPlayHTMLGenerator generator(c.Template.c_str());
        EXPECT_FALSE(generator.Generate(c.Page.c_str(), &scene, c.WithSound ? sound.get() : nullptr, 7))
            << c.What;
        EXPECT_FALSE(std::filesystem::exists(c.Page)) << c.What;
    }
    // The two files are the fixture's template and plain.htm; a leftover temporary file would
    // raise the count.
    EXPECT_EQ(FileCount(FFolder.Path()), 2) << "only the templates";
}

TEST_F(PlayHTMLGenerator, NamedPipesAreNeitherReadNorWritten)
{
    SMScene scene;
    smheadscene::BuildHeadScene(scene, 0.5, 4, 6, 16);
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 8000, 0.5));
    const std::string pipe = FFolder.File("pipe.htm");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    SMPlayHTMLGenerator fromPipe(pipe.c_str());
    // Opening a pipe normally blocks until the other end is opened, so the call is run under a
    // helper that reports whether it came back by itself. The pipe serves first as the template,
    // then as the page.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_FALSE(fromPipe.Generate(FPage.c_str(), &scene, sound.get(), 7)); }));
    EXPECT_FALSE(std::filesystem::exists(FPage));
    SMPlayHTMLGenerator generator(FTemplate.c_str());
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_FALSE(generator.Generate(pipe.c_str(), &scene, sound.get(), 7)); }));
    // The refused page path must still be the pipe, not a regular file put in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST_F(PlayHTMLGenerator, FailedWriteKeepsTheOldPage)
{
    WriteTemplate(FPage, "the old page");
    SMScene scene;
    smheadscene::BuildHeadScene(scene, 1.0, 16, 24, 64);
    std::unique_ptr<SMSound> sound(CountingSound(1, 16, 22050, 3));

    // A chunk the model file does not store makes the model writer fail.
    SMScene unsaveable;
    new SMLight(&unsaveable);
    SMPlayHTMLGenerator generator(FTemplate.c_str());
    EXPECT_FALSE(generator.Generate(FPage.c_str(), &unsaveable, sound.get(), 7));
    EXPECT_EQ(ReadPage(FPage), "the old page");

    // A full disk part way through the arrays.
    {
        // The limit lasts for this block only; it has to be gone before the last Generate, which
        // must succeed.
        SMFileSizeLimit limit(20000);
        EXPECT_FALSE(generator.Generate(FPage.c_str(), &scene, sound.get(), 7));
    }
    EXPECT_EQ(ReadPage(FPage), "the old page");
    // Template and old page only: the failed attempts left no partial file in the folder.
    EXPECT_EQ(FileCount(FFolder.Path()), 2);

    // The same generator and inputs work without the limit, so the failure above came from the
    // limit and did not spoil the generator.
    ASSERT_TRUE(generator.Generate(FPage.c_str(), &scene, sound.get(), 7));
    EXPECT_NE(ReadPage(FPage), "the old page");
}

TEST_F(PlayHTMLGenerator, PageGoesToTheUserCacheFolder)
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    // Must be fatal, since building a std::string from a null pointer is undefined.
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(SMPlayHTMLGenerator::GetPagePath(), std::string(cache) + "/smorvanta/~Web Page Preview.htm");
    // Compares only the last 25 characters, the length of "Web Template/template.htm", because the
    // folder before them depends on where the program lies.
    EXPECT_EQ(
        SMPlayHTMLGenerator::GetTemplatePath().substr(SMPlayHTMLGenerator::GetTemplatePath().size() - 25),
        "Web Template/template.htm");
    EXPECT_TRUE(std::filesystem::exists(SMPlayHTMLGenerator::GetTemplatePath()))
        << "the installed template lies beside the program";
}

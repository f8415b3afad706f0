/*
 * Checks a Photoshop reader and writer from two sides: against files that ImageMagick makes or
 * reads, and against byte arrays put together by hand. Psd() wraps a block of image data in a
 * fixed header and sections, and the unpacking and refusal tests load the result from memory. The
 * other loading and saving tests work on files in a temporary folder and need ImageMagick's
 * programs on the machine.
 */
#include "smpsdhandler.h"

#include "smimagejudge.h"

#include <gtest/gtest.h>

using namespace smimagejudge;

namespace {

// A hand-made Photoshop file: header, empty sections, then the image data.
std::vector<uint8_t> Psd(uint16_t channels, uint32_t rows, uint32_t columns, uint16_t depth,
                         const std::vector<uint8_t> &imageData)
{
    // Signature, version 1 in bytes 4 and 5, then six reserved zeros. The refusal test patches
    // bytes 0 and 5 by index, so this layout must not shift.
    std::vector<uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    // Numbers in the format are big-endian, so the high byte goes first; u32 builds on this, and
    // 0x01020304 goes out as 1, 2, 3, 4.
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    // These five fields fill bytes 12 to 25 and complete the 26-byte header.
    u16(channels);
    u32(rows);
    u32(columns);
    u16(depth);
    u16(3);
    // Three length-prefixed sections. The second carries four bytes, so a reader has to skip by
    // the stored length rather than assume nothing is there; the image data then starts at byte
    // 42.
    u32(0);
    u32(4);
    u32(0x01020304);
    u32(0);
    b.insert(b.end(), imageData.begin(), imageData.end());
    return b;
}

TEST(PSDHandler, DescribesItself)
{
    SMPSDHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 2);
    EXPECT_STREQ(handler.GetExtension(0), ".psd");
    EXPECT_STREQ(handler.GetExtension(1), ".8bps");
    EXPECT_STREQ(handler.GetDescription(), "Adobe PhotoShop");
    EXPECT_EQ(handler.GetCapabilities(), 15u);
}

TEST(PSDHandler, LoadsWhatImageMagickWrites)
{
    struct Case
    {
        const char *Name;
        const char *Source;
        const char *Options;
        uint16_t Channels;
        uint16_t Compression;
    };
    const Case cases[] = {
        {"raw", "c40.ppm", "-type TrueColor -compress None", 3, 0},
        {"PackBits", "c40.ppm", "-type TrueColor -compress RLE", 3, 1},
        {"alpha, PackBits", "rgba.pam", "-compress RLE", 4, 1},
        {"alpha, raw", "rgba.pam", "-compress None", 4, 0},
    };
    SMTempFolder folder;
    WriteSources(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = MakeImage(folder, c.Source, c.Options, "PSD:", "image.psd");
        std::vector<uint8_t> bytes = SMReadWholeFile(path);
        ASSERT_GT(bytes.size(), 26u);
        // Byte 13 is the low half of the channel count, so this confirms that ImageMagick wrote
        // the wanted number of planes before the handler is tried.
        EXPECT_EQ(bytes[13], c.Channels);
        SMPSDHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        EXPECT_EQ(bitmap.GetWidth(), WIDTH);
        EXPECT_EQ(bitmap.GetHeight(), HEIGHT);
        EXPECT_EQ(bitmap.GetPixelSize(), 4);
        ExpectSamePixels(bitmap, Decode(folder, path), true, true);
    }
}

TEST(PSDHandler, UnpacksBitsAndSkipsNoOperations)
{
    // Three channels of one row of five pixels: red packed, green and blue the same bytes.
    // -128 does nothing; 1 copies two bytes; -2 repeats one byte three times.
    std::vector<uint8_t> packed = {0, 1, 0, 6, 0, 6, 0, 6, 0x80, 1, 10, 20, 0xFE, 30};
    // Each packed row takes six bytes, matching the three counts of 6 after the compression word.
    // Red unpacks to 10, 20, 30, 30, 30.
    packed.insert(packed.end(), {0x80, 1, 11, 21, 0xFE, 31, 0x80, 1, 12, 22, 0xFE, 32});
    SMPSDHandler handler;
    SMBitmap bitmap;
    ASSERT_EQ(LoadBytes(handler, Psd(3, 1, 5, 8, packed), bitmap), SM_OK);
    // The first pixel gathers 10, 11 and 12 from the three planes, the last 30, 31 and 32. Without
    // a fourth channel, alpha comes out as FF.
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0xFF0A0B0Cu);
    EXPECT_EQ(bitmap.GetPixel(4, 0), 0xFF1E1F20u);

    uint8_t out[4];
    // 0xFD is -3, which repeats the 7 four times, one more than the three bytes the row may hold.
    const uint8_t overrun[] = {0xFD, 7};
    EXPECT_EQ(SMPSDHandler::UnpackBits(out, overrun, 2, 3), -1);
    // A header of 2 announces three literal bytes, but only two follow.
    const uint8_t shortRow[] = {2, 1, 2};
    EXPECT_EQ(SMPSDHandler::UnpackBits(out, shortRow, 3, 3), -1);
}

TEST(PSDHandler, RefusesWhatItCannotRead)
{
    // Compression word 0, then three planes of 4 by 2 bytes: 26 bytes, exactly what a 4 by 2 image
    // needs.
    const std::vector<uint8_t> raw(2 + 3 * 4 * 2, 0);
    // Compression 1 needs a byte count for each row of each plane, six for this size; only one is
    // present.
    std::vector<uint8_t> shortTable = {0, 1, 0, 2};
    std::vector<uint8_t> tooLong = {0, 1, 0, 3, 0, 3, 0, 3, 2, 1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3};
    std::vector<uint8_t> wrongSig = Psd(3, 2, 4, 8, raw);
    wrongSig[0] = 'X';
    std::vector<uint8_t> version2 = Psd(3, 2, 4, 8, raw);
    version2[5] = 2;
    std::vector<uint8_t> shortSection = Psd(3, 2, 4, 8, {});
    // Cut right after the first section's length. Setting byte 28 makes that length 0x7F00, or
    // 32512 bytes, with none behind it.
    shortSection.resize(30);
    shortSection[28] = 0x7F;
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    const Case cases[] = {
        {"grey", Psd(1, 2, 4, 8, raw), SM_ERROR_UNSUPPORTED},
        {"16 bit", Psd(3, 2, 4, 16, raw), SM_ERROR_UNSUPPORTED},
        {"no rows", Psd(3, 0, 4, 8, raw), SM_ERROR_CORRUPT},
        {"no image data", Psd(3, 2, 4, 8, {0}), SM_ERROR_CORRUPT},
        {"raw planes short", Psd(3, 2, 4, 8, std::vector<uint8_t>(20, 0)), SM_ERROR_CORRUPT},
        {"byte counts short", Psd(3, 2, 4, 8, shortTable), SM_ERROR_CORRUPT},
        {"row past its width", Psd(3, 1, 2, 8, tooLong), SM_ERROR_CORRUPT},
        {"huge", Psd(3, 0xFFFFFF, 0xFFFFFF, 8, raw), SM_ERROR_CORRUPT},
        {"signature", wrongSig, SM_ERROR_NOT_RECOGNISED},
        {"version", version2, SM_ERROR_NOT_RECOGNISED},
        {"short section", shortSection, SM_ERROR_READ},
        {"short header", std::vector<uint8_t>(10, '8'), SM_ERROR_NOT_RECOGNISED},
    };
    SMPSDHandler handler;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMBitmap bitmap;
        EXPECT_EQ(LoadBytes(handler, c.Bytes, bitmap), c.Result);
    }
    // The same raw data loads once the header is right, so the refusals above come from what each
    // case changed. The handler has also just been through every failure.
    SMBitmap bitmap;
    EXPECT_EQ(LoadBytes(handler, Psd(3, 2, 4, 8, raw), bitmap), SM_OK);
    SMMemoryStream stream;
    stream.Write(wrongSig.data(), int32_t(wrongSig.size()));
    // Back to the start, so that identification meets the altered signature rather than the end of
    // the stream.
    stream.FPosition = 0;
    EXPECT_EQ(handler.IdentifyStream(&stream), SM_ERROR_NOT_RECOGNISED);
}

TEST(PSDHandler, SavesFilesImageMagickReads)
{
    SMTempFolder folder;
    for (int bits : {32, 24, 8}) {
        SCOPED_TRACE(bits);
        SMBitmap bitmap(5, 3, bits);
        // No component exceeds 255, so none spills into its neighbour: pixel (4, 2) is alpha 200,
        // red 160, green 180, blue 7, or 0xC8A0B407.
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++)
                bitmap.SetPixel(x, y,
                                uint32_t(x * 50) << 24 | uint32_t(x * 40) << 16 | uint32_t(y * 90) << 8 | 7u);
        std::string path = folder.File("out.psd");
        SMPSDHandler handler;
        ASSERT_EQ(handler.SaveToFile(path.c_str(), &bitmap), SM_OK);
        std::string size;
        ASSERT_EQ(SMRunCommand("/usr/bin/identify -format '%w %h' " + SMShellQuote(path), &size), 0);
        EXPECT_EQ(size, "5 3");
        // ImageMagick takes a fourth channel without layers for no alpha;
        // our own reading below keeps it.
        ExpectSamePixels(bitmap, Decode(folder, path), false);

        SMBitmap again;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &again), SM_OK);
        // The expected value is read from the saved bitmap, not worked out again from the formula.
        // Only 32 bits carry alpha through the file; the other depths must come back opaque.
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++)
                EXPECT_EQ(again.GetPixel(x, y),
                          bits == 32 ? bitmap.GetPixel(x, y) : (0xFF000000u | bitmap.GetPixel(x, y)));
    }
    SMBitmap bitmap(8, 8, 32);
    SMPSDHandler handler;
    // Stays in force until the test ends, so it comes after the loop, whose files must be written
    // in full. A save that cannot finish has to report an error.
    SMFileSizeLimit limit(100);
    EXPECT_EQ(handler.SaveToFile(folder.File("full.psd").c_str(), &bitmap), SM_ERROR_WRITE);
}

TEST(PSDHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    WriteSources(folder);
    // Packed and raw planes are both damaged, since their image data is laid out differently.
    for (const char *options : {"-compress RLE", "-compress None"}) {
        SCOPED_TRACE(options);
        std::string path = MakeImage(folder, "rgba.pam", options, "PSD:", "damaged.psd");
        SMPSDHandler handler;
        SurvivesDamage(handler, SMReadWholeFile(path), false);
    }
}

} // namespace

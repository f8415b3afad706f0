/*
 * Feeds the Targa reader three kinds of input: files written by ImageMagick, small byte arrays put
 * together by Tga, and damaged copies of real files. The first kind is compared pixel by pixel
 * with what Decode gives for the same file. The hand-built arrays are kept tiny, so the expected
 * pixel or error code can be worked out from the bytes in the test.
 */
#include "smtgahandler.h"

#include "smimagejudge.h"

#include <gtest/gtest.h>

using namespace smimagejudge;

namespace {

// An 18-byte header and what follows it.
std::vector<uint8_t> Tga(uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t entryBits, uint16_t width,
                         uint16_t height, uint8_t depth, uint8_t descriptor, const std::vector<uint8_t> &rest)
{
    // The first byte, the length of the ID field, is 0, so rest begins right at byte 18. Two-byte
    // values go low byte first: a map length of 257 becomes 1, 1. A colour map, when there is one,
    // has to come before the pixels in rest.
    std::vector<uint8_t> b = {0,
                              mapType,
                              type,
                              0,
                              0,
                              uint8_t(mapLength),
                              uint8_t(mapLength >> 8),
                              entryBits,
                              0,
                              0,
                              0,
                              0,
                              uint8_t(width),
                              uint8_t(width >> 8),
                              uint8_t(height),
                              uint8_t(height >> 8),
                              depth,
                              descriptor};
    b.reserve(b.size() + rest.size());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(TGAHandler, DescribesItselfAndDoesNotSave)
{
    SMTGAHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 1);
    EXPECT_STREQ(handler.GetExtension(0), ".tga");
    EXPECT_STREQ(handler.GetDescription(), "Truevision Targa");
    EXPECT_EQ(handler.GetCapabilities(), 11u);
    SMBitmap bitmap(2, 2, 24);
    SMMemoryStream stream;
    // Stream and bitmap are both real objects, so a null argument cannot be what causes this
    // error.
    EXPECT_EQ(handler.SaveToStream(&stream, &bitmap), SM_ERROR_INTERNAL);
}

TEST(TGAHandler, LoadsWhatImageMagickWrites)
{
    struct Case
    {
        const char *Name;
        const char *Source;
        const char *Options;
        uint8_t Type;
        // Type is the image type expected in the file, but Bits is the depth expected of the
        // loaded bitmap. A colour-mapped file stores indices and still loads as 24-bit colour.
        int Bits;
    };
    const Case cases[] = {
        {"true colour", "c40.ppm", "-type TrueColor", 2, 24},
        {"true colour, top row first", "c40.ppm", "-type TrueColor -orient TopLeft", 2, 24},
        {"alpha", "rgba.pam", "", 2, 32},
        {"colour map", "c16.ppm", "-type palette", 1, 24},
        {"grey", "grey.pgm", "", 3, 8},
        {"run-length true colour", "c40.ppm", "-type TrueColor -compress RLE", 10, 24},
        {"run-length alpha", "rgba.pam", "-compress RLE", 10, 32},
        {"run-length colour map", "c16.ppm", "-type palette -compress RLE", 9, 24},
        {"run-length grey", "grey.pgm", "-compress RLE", 11, 8},
    };
    SMTempFolder folder;
    WriteSources(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = MakeImage(folder, c.Source, c.Options, "TGA:", "image.tga");
        std::vector<uint8_t> bytes = SMReadWholeFile(path);
        ASSERT_GT(bytes.size(), 18u);
        // Byte 2 of the header is the image type. Checking it proves that ImageMagick wrote the
        // wanted variant; types 2 and 10 load to the same pixels, so the later checks would not
        // notice.
        EXPECT_EQ(bytes[2], c.Type);
        SMTGAHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        EXPECT_EQ(bitmap.GetWidth(), WIDTH);
        EXPECT_EQ(bitmap.GetHeight(), HEIGHT);
        EXPECT_EQ(bitmap.GetPixelSize() * 8, c.Bits);
        ExpectSamePixels(bitmap, Decode(folder, path), c.Bits == 32);
    }
}

TEST(TGAHandler, FollowsTheRowOrderOfTheDescriptor)
{
    // Two by two grey: rows as stored are (1, 2) then (3, 4).
    const std::vector<uint8_t> pixels = {1, 2, 3, 4};
    struct Case
    {
        uint8_t Descriptor;
        uint32_t TopLeft;
        uint32_t TopRight;
    };
    // Bit 0x20 says that the top row is stored first, bit 0x10 that rows run from right to left.
    // With 0x00 the second stored row, 3 and 4, is therefore on top, and 0x10 mirrors it to 4 and
    // 3.
    for (Case c : {Case{0x00, 3, 4}, Case{0x20, 1, 2}, Case{0x30, 2, 1}, Case{0x10, 4, 3}}) {
        SCOPED_TRACE(int(c.Descriptor));
        SMTGAHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(LoadBytes(handler, Tga(0, 3, 0, 0, 2, 2, 8, c.Descriptor, pixels), bitmap), SM_OK);
        // The mask limits the comparison to the grey value, whatever the higher bits of the pixel
        // hold.
        EXPECT_EQ(bitmap.GetPixel(0, 0) & 0xFF, c.TopLeft);
        EXPECT_EQ(bitmap.GetPixel(1, 0) & 0xFF, c.TopRight);
    }
}

TEST(TGAHandler, RefusesWhatItCannotRead)
{
    const std::vector<uint8_t> map = {1, 2, 3, 4, 5, 6};
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // Sizes are chosen so that one thing is wrong at a time. Four 24-bit pixels need 12 bytes, so
    // 11 are short; a map of 4 entries needs 12 bytes and gets 6. The map of 257 comes with all
    // its 771 bytes and a pixel, so only its length can be refused. 16384 x 16383 stays just below
    // 2^28 pixels, so that case has to be turned down for its image type.
    const Case cases[] = {
        {"16 bit", Tga(0, 2, 0, 0, 2, 2, 16, 0, std::vector<uint8_t>(8)), SM_ERROR_UNSUPPORTED},
        {"map type 2", Tga(2, 2, 0, 0, 2, 2, 24, 0, std::vector<uint8_t>(12)), SM_ERROR_CORRUPT},
        {"image type 4", Tga(0, 4, 0, 0, 2, 2, 24, 0, std::vector<uint8_t>(12)), SM_ERROR_UNSUPPORTED},
        {"short header", std::vector<uint8_t>(10, 0), SM_ERROR_READ},
        {"pixels short", Tga(0, 2, 0, 0, 2, 2, 24, 0, std::vector<uint8_t>(11)), SM_ERROR_READ},
        {"no colour map", Tga(0, 1, 0, 0, 2, 1, 8, 0, {0, 1}), SM_ERROR_CORRUPT},
        {"colour map of 257", Tga(1, 1, 257, 24, 1, 1, 8, 0, std::vector<uint8_t>(257 * 3 + 1)),
         SM_ERROR_CORRUPT},
        {"16-bit colour map", Tga(1, 1, 2, 16, 2, 1, 8, 0, {0, 0, 0, 0, 0, 1}), SM_ERROR_UNSUPPORTED},
        {"colour map short", Tga(1, 1, 4, 24, 2, 1, 8, 0, map), SM_ERROR_READ},
        // A run of four pixels into an image of two.
        {"run past the image", Tga(0, 11, 0, 0, 2, 1, 8, 0, {0x83, 9, 0, 0}), SM_ERROR_CORRUPT},
        {"run-length data short", Tga(0, 11, 0, 0, 2, 2, 8, 0, {0x81, 9, 0x01}), SM_ERROR_READ},
        {"large run-length image", Tga(0, 10, 0, 0, 4000, 4000, 24, 0, {0xFF, 1, 2, 3}), SM_ERROR_READ},
        {"large raw image", Tga(0, 2, 0, 0, 4000, 4000, 24, 0, {1, 2, 3}), SM_ERROR_READ},
        {"beyond 2^28 pixels", Tga(0, 2, 0, 0, 0xFFFF, 0xFFFF, 24, 0, {}), SM_ERROR_CORRUPT},
        // Image type 0 carries no pixels: 18 bytes claiming a gigabyte, and
        // an empty one.
        {"no image data", Tga(0, 0, 0, 0, 16384, 16383, 32, 0, {}), SM_ERROR_UNSUPPORTED},
        {"no image data, no size", Tga(0, 0, 0, 0, 0, 0, 24, 0, {}), SM_ERROR_UNSUPPORTED},
    };
    SMTGAHandler handler;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // One handler reads the cases in turn, so a refused file must leave nothing behind that
        // changes the next result. The bitmap is new each time.
        SMBitmap bitmap;
        EXPECT_EQ(LoadBytes(handler, c.Bytes, bitmap), c.Result);
    }
    // Colour indices past a short map give black rather than stray memory.
    SMBitmap bitmap;
    ASSERT_EQ(LoadBytes(handler, Tga(1, 1, 2, 24, 2, 1, 8, 0x20, {1, 2, 3, 4, 5, 6, 1, 200}), bitmap), SM_OK);
    // Map entries are stored blue, green, red, so entry 1 with the bytes 4, 5, 6 reads as
    // 0x060504. The other pixel has index 200, far past the two entries.
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x060504u);
    EXPECT_EQ(bitmap.GetPixel(1, 0), 0u);
    EXPECT_EQ(handler.FHeader.ColourMapLength, 2);
}

TEST(TGAHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    WriteSources(folder);
    // Run-length pixels with alpha, run-length indices with a colour map, and raw pixels, so that
    // the damage falls on different parts of the reader.
    const char *variants[][2] = {{"rgba.pam", "-compress RLE"},
                                 {"c16.ppm", "-type palette -compress RLE"},
                                 {"c16.ppm", "-type TrueColor"}};
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant[1]);
        std::string path = MakeImage(folder, variant[0], variant[1], "TGA:", "damaged.tga");
        SMTGAHandler handler;
        // ImageMagick appends a footer that a cut file may lose unnoticed.
        SurvivesDamage(handler, SMReadWholeFile(path), false);
    }
}

} // namespace

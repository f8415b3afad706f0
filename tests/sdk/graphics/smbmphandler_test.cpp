/*
 * Checks the bitmap reader and writer with ImageMagick as the reference. Input files are converted
 * from small source pictures, and many are then patched in memory at fixed header offsets: 10 for
 * the start of the pixels, 14 header size, 18 width, 22 height, 28 depth, 30 compression. Loaded
 * pixels are compared with ImageMagick's decoding or with a second load of an equivalent encoding.
 * A test that calls MakeImage must call WriteSources on the same folder first, because the
 * conversion reads its source from there.
 */
#include "smbmphandler.h"

#include "smimagejudge.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace smimagejudge;

namespace {

// Copies the bytes instead of casting a pointer, since offsets such as 14 and 30 are not multiples
// of four. The value comes out in the host's byte order, so it matches the file's little-endian
// fields on a little-endian machine. The caller makes sure that offset + 4 lies within the vector.
uint32_t U32At(const std::vector<uint8_t> &bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Overwrites four bytes in place and does not grow the vector. A 16-bit field therefore takes its
// neighbour along: 0x00080002 at offset 26 sets the planes to 2 and writes the depth of 8 at
// offset 28 again.
void PutU32At(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(BMPHandler, DescribesItselfAndItsDIBTwin)
{
    SMBMPHandler bmp;
    SMDIBHandler dib;
    EXPECT_STREQ(bmp.GetExtension(0), ".bmp");
    EXPECT_STREQ(bmp.GetDescription(), "Windows or OS/2 Bitmap");
    EXPECT_EQ(bmp.GetCapabilities(), 15u);
    EXPECT_EQ(dib.GetExtensionCount(), 1);
    EXPECT_STREQ(dib.GetExtension(0), ".dib");
    EXPECT_STREQ(dib.GetDescription(), "Windows or OS/2 DIB");
    EXPECT_EQ(dib.GetCapabilities(), 15u);
    // 3 pixels of 24 bits are 72 bits, rounded up to 96, or 12 bytes; 7 pixels of 4 bits are 28
    // bits, rounded up to 32, or 4 bytes.
    EXPECT_EQ(SMBMPHandler::GetRowBytes(3, 24, 32), 12);
    EXPECT_EQ(SMBMPHandler::GetRowBytes(7, 4, 32), 4);
    EXPECT_EQ(SMBMPHandler::GetPaletteSize(4), 16);
    EXPECT_EQ(SMBMPHandler::GetPaletteSize(24), 0);
}

// ImageMagick writes the file; we load it with the pixels ImageMagick decodes.
TEST(BMPHandler, LoadsWhatImageMagickWrites)
{
    struct Case
    {
        const char *Name;
        const char *Source;
        const char *Options;
        const char *Prefix;
        uint16_t Bits;
        uint32_t Compression;
        // Depth of the loaded bitmap, not of the file: palette and 16-bit files are expected to
        // widen to 24 bits, and the file with alpha to 32.
        int BitmapBits;
    };
    const Case cases[] = {
        {"1 bit", "c2.ppm", "-type bilevel", "BMP3:", 1, 0, 24},
        {"4 bit", "c16.ppm", "-type palette", "BMP3:", 4, 0, 24},
        {"8 bit", "c40.ppm", "-type palette -compress None", "BMP3:", 8, 0, 24},
        {"RLE8", "c40.ppm", "-type palette -compress RLE", "BMP3:", 8, 1, 24},
        {"16 bit 5-6-5", "c16.ppm", "-define bmp:subtype=RGB565", "BMP:", 16, 3, 24},
        {"16 bit 5-5-5", "c40.ppm", "-define bmp:subtype=RGB555", "BMP:", 16, 3, 24},
        {"24 bit", "c40.ppm", "-type TrueColor", "BMP3:", 24, 0, 24},
        {"32 bit with alpha", "rgba.pam", "", "BMP:", 32, 3, 32},
        {"OS/2", "c16.ppm", "-type palette", "BMP2:", 4, 0, 24},
    };
    SMTempFolder folder;
    WriteSources(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = MakeImage(folder, c.Source, c.Options, c.Prefix, "image.bmp");
        std::vector<uint8_t> bytes = SMReadWholeFile(path);
        ASSERT_GE(bytes.size(), 54u);
        // A 12-byte header is the OS/2 form. Its width and height take two bytes apiece, so the
        // depth sits at 24 instead of 28, and there is no compression field to compare.
        if (U32At(bytes, 14) == 12) {
            EXPECT_EQ(bytes[24], c.Bits);
        } else {
            EXPECT_EQ(bytes[28], c.Bits);
            EXPECT_EQ(U32At(bytes, 30), c.Compression);
        }

        SMBMPHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        EXPECT_EQ(bitmap.GetWidth(), WIDTH);
        EXPECT_EQ(bitmap.GetHeight(), HEIGHT);
        EXPECT_EQ(bitmap.GetPixelSize() * 8, c.BitmapBits);
        ExpectSamePixels(bitmap, Decode(folder, path), c.BitmapBits == 32);
    }
}

// A 4-bit image of odd width, uncompressed from ImageMagick, and the same
// pixels run-length encoded by hand (ImageMagick writes no RLE4): literal
// runs, repeated pairs and an odd row end whose padding nibble is dropped.
TEST(BMPHandler, DecodesRLE4IntoTheBitmapsOwnRows)
{
    SMTempFolder folder;
    WriteSources(folder);
    std::string plain = MakeImage(folder, "c16.ppm", "-type palette", "BMP3:", "plain.bmp");
    std::vector<uint8_t> bytes = SMReadWholeFile(plain);
    // The encoder below takes two pixels from a byte, so a file of another depth has to stop the
    // test here.
    ASSERT_EQ(bytes[28], 4);
    uint32_t offset = U32At(bytes, 10);
    const size_t rowBytes = 4;
    std::vector<uint8_t> encoded;
    // Rows are taken in stored order, bottom row first, which the run-length form shares, so
    // nothing has to be flipped.
    for (int row = 0; row < HEIGHT; row++) {
        const uint8_t *packed = &bytes[offset + size_t(row) * rowBytes];
        if (row % 2 == 0) {
            // Literal run of all seven pixels: four data bytes, even already.
            encoded.insert(encoded.end(), {0, 7, packed[0], packed[1], packed[2], packed[3]});
        } else {
            // Pixel pairs as repeats of two, the last pair of eight pixels
            // carrying the padding nibble.
            for (int i = 0; i < 4; i++)
                encoded.insert(encoded.end(), {2, packed[i]});
        }
        // 0, 0 ends a row; the 0, 1 after the loop ends the picture.
        encoded.insert(encoded.end(), {0, 0});
    }
    encoded.insert(encoded.end(), {0, 1});
    // Keeps the headers and the palette up to the pixel data, so the data offset at 10 stays right
    // for the new file.
    std::vector<uint8_t> rle(bytes.begin(), bytes.begin() + offset);
    rle.insert(rle.end(), encoded.begin(), encoded.end());
    // Compression 2 is RLE4. The size at 34 becomes the encoded length, which no longer follows
    // from width and height.
    PutU32At(rle, 30, 2);
    PutU32At(rle, 34, uint32_t(encoded.size()));

    SMBMPHandler handler;
    SMBitmap expected, decoded;
    ASSERT_EQ(LoadBytes(handler, bytes, expected), SM_OK);
    ASSERT_EQ(LoadBytes(handler, rle, decoded), SM_OK);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            EXPECT_EQ(decoded.GetPixel(x, y), expected.GetPixel(x, y)) << x << ", " << y;
}

// Hand-made variants of ImageMagick's files: the 40-byte header followed
// by the masks, plain 5-5-5 without masks, top-down rows.
TEST(BMPHandler, Decodes555AndTopDownRows)
{
    SMTempFolder folder;
    WriteSources(folder);
    std::string path = MakeImage(folder, "c40.ppm", "-define bmp:subtype=RGB555", "BMP:", "masks.bmp");
    std::vector<uint8_t> v5 = SMReadWholeFile(path);
    // These two checks pin the layout the slices below rely on: the 124-byte header holds the
    // masks at 54 to 65, and the pixels follow it directly at 14 + 124 = 138.
    ASSERT_EQ(U32At(v5, 14), 124u);
    ASSERT_EQ(U32At(v5, 10), 14u + 124u);
    std::vector<uint8_t> followed(v5.begin(), v5.begin() + 54);
    followed.insert(followed.end(), v5.begin() + 54, v5.begin() + 66);
    followed.insert(followed.end(), v5.begin() + 138, v5.end());
    // With the header size set to 40, the twelve mask bytes count as following the header instead
    // of being part of it.
    PutU32At(followed, 14, 40);
    std::vector<uint8_t> plain(v5.begin(), v5.begin() + 54);
    plain.insert(plain.end(), v5.begin() + 138, v5.end());
    PutU32At(plain, 14, 40);
    // Compression 0 at 16 bits means 5-5-5 by definition, so this variant carries no masks.
    PutU32At(plain, 30, 0);

    SMBMPHandler handler;
    std::vector<uint8_t> expected = Decode(folder, path);
    for (const std::vector<uint8_t> *bytes : {&followed, &plain}) {
        SMBitmap bitmap;
        ASSERT_EQ(LoadBytes(handler, *bytes, bitmap), SM_OK);
        ExpectSamePixels(bitmap, expected, false);
    }

    std::string bottomUp = MakeImage(folder, "c40.ppm", "", "BMP3:", "rows.bmp");
    std::vector<uint8_t> bytes = SMReadWholeFile(bottomUp);
    uint32_t offset = U32At(bytes, 10);
    size_t rowBytes = size_t(SMBMPHandler::GetRowBytes(WIDTH, 24, 32));
    std::vector<uint8_t> topDown(bytes.begin(), bytes.begin() + offset);
    for (int row = HEIGHT - 1; row >= 0; row--)
        topDown.insert(topDown.end(), bytes.begin() + offset + long(size_t(row) * rowBytes),
                       bytes.begin() + offset + long(size_t(row + 1) * rowBytes));
    // A negative height marks rows stored top first; -5 is written as 0xFFFFFFFB.
    PutU32At(topDown, 22, uint32_t(-HEIGHT));
    SMBitmap a, b;
    ASSERT_EQ(LoadBytes(handler, bytes, a), SM_OK);
    ASSERT_EQ(LoadBytes(handler, topDown, b), SM_OK);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y));
}

TEST(BMPHandler, RefusesDamagedAndUnknownFiles)
{
    SMTempFolder folder;
    WriteSources(folder);
    std::string path = MakeImage(folder, "c40.ppm", "-type palette -compress None", "BMP3:", "base.bmp");
    const std::vector<uint8_t> base = SMReadWholeFile(path);
    ASSERT_EQ(base[28], 8);

    struct Case
    {
        const char *Name;
        // Offset 0 is treated apart in the loop: just the first byte changes, because the mark is
        // two bytes long and a four-byte write would run into the file size behind it.
        size_t Offset;
        uint32_t Value;
        int Result;
    };
    // Each case changes a fresh copy of one good 8-bit file, so the result belongs to that change.
    // A palette of 257 exceeds the 256 colours of 8 bits; 50 rows are a plausible claim, so the
    // failure comes when the data run out, as a read error.
    const Case cases[] = {
        {"not BM", 0, 0x00004D42 ^ 0x0101, SM_ERROR_NOT_RECOGNISED},
        {"two planes", 26, 0x00080002, SM_ERROR_CORRUPT},
        {"2 bits", 28, 2, SM_ERROR_UNSUPPORTED},
        {"JPEG inside", 30, 4, SM_ERROR_UNSUPPORTED},
        {"RLE4 with 8 bits", 30, 2, SM_ERROR_UNSUPPORTED},
        {"palette of 257", 46, 257, SM_ERROR_CORRUPT},
        {"zero width", 18, 0, SM_ERROR_CORRUPT},
        {"huge", 18, 0x7FFFFFFF, SM_ERROR_CORRUPT},
        {"tiny header", 14, 8, SM_ERROR_CORRUPT},
        {"rows missing", 22, 50, SM_ERROR_READ},
    };
    SMBMPHandler handler;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = base;
        if (c.Offset == 0)
            bytes[0] = 'X';
        else
            PutU32At(bytes, c.Offset, c.Value);
        SMBitmap bitmap;
        EXPECT_EQ(LoadBytes(handler, bytes, bitmap), c.Result);
    }
    SMBitmap bitmap;
    EXPECT_EQ(LoadBytes(handler, std::vector<uint8_t>(base.begin(), base.begin() + 10), bitmap),
              SM_ERROR_READ);

    // Run-length data that go past the last row.
    std::vector<uint8_t> rle(base.begin(), base.begin() + U32At(base, 10));
    PutU32At(rle, 30, 1);
    PutU32At(rle, 34, 0);
    // Six rows of seven pixels, where the header promises five.
    for (int row = 0; row < HEIGHT + 1; row++)
        rle.insert(rle.end(), {7, 1, 0, 0});
    EXPECT_EQ(LoadBytes(handler, rle, bitmap), SM_ERROR_CORRUPT);
}

TEST(BMPHandler, SavesTwentyFourBitFilesImageMagickReads)
{
    SMTempFolder folder;
    struct Case
    {
        int Bits;
        int Width;
    };
    // The widths give different padding at 24 bits: 3 pixels are 9 bytes padded to 12, 5 are 15
    // padded to 16, and 4 are 12 with none.
    for (Case c : {Case{32, 3}, Case{8, 5}, Case{24, 4}}) {
        SCOPED_TRACE(c.Bits);
        SMBitmap bitmap(c.Width, 2, c.Bits);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < c.Width; x++)
                bitmap.SetPixel(x, y, 0x80000000u | uint32_t(x * 60) << 16 | uint32_t(y * 100) << 8 | 0x33u);
        std::string path = folder.File("out.bmp");
        SMBMPHandler handler;
        ASSERT_EQ(handler.SaveToFile(path.c_str(), &bitmap), SM_OK);
        std::vector<uint8_t> bytes = SMReadWholeFile(path);
        size_t rowBytes = size_t(SMBMPHandler::GetRowBytes(c.Width, 24, 32));
        // 54 bytes of headers and no palette, even for the 8-bit bitmap, since it too is saved as
        // 24 bits.
        EXPECT_EQ(bytes.size(), 54 + rowBytes * 2);
        EXPECT_EQ(bytes[28], 24);
        // The format's resolution fields at 38 and 42 are expected to carry the bitmap's width and
        // height.
        EXPECT_EQ(U32At(bytes, 38), uint32_t(c.Width));
        EXPECT_EQ(U32At(bytes, 42), 2u);

        std::string size;
        ASSERT_EQ(SMRunCommand("/usr/bin/identify -format '%w %h' " + SMShellQuote(path), &size), 0);
        EXPECT_EQ(size, std::to_string(c.Width) + " 2");
        ExpectSamePixels(bitmap, Decode(folder, path), false);

        SMDIBHandler dib;
        SMBitmap again;
        ASSERT_EQ(dib.LoadFromFile(path.c_str(), &again), SM_OK);
        // The mask drops the alpha byte, which a 24-bit file cannot hold.
        EXPECT_EQ(again.GetPixel(c.Width - 1, 1) & 0xFFFFFF, bitmap.GetPixel(c.Width - 1, 1) & 0xFFFFFF);
    }
    SMBitmap bitmap(4, 4, 24);
    SMBMPHandler handler;
    {
        // The whole file needs 54 + 4 x 12 = 102 bytes, so a limit of 60 is reached inside the
        // pixel rows, after the headers have fitted.
        SMFileSizeLimit limit(60);
        EXPECT_EQ(handler.SaveToFile(folder.File("full.bmp").c_str(), &bitmap), SM_ERROR_WRITE);
    }
}

TEST(BMPHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    WriteSources(folder);
    // Source, options and format prefix for MakeImage. The three files take different ways through
    // the reader: run lengths, channel masks and the short OS/2 header.
    const char *variants[][3] = {{"c40.ppm", "-type palette -compress RLE", "BMP3:"},
                                 {"c16.ppm", "-define bmp:subtype=RGB565", "BMP:"},
                                 {"c16.ppm", "-type palette", "BMP2:"}};
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant[1]);
        std::string path = MakeImage(folder, variant[0], variant[1], variant[2], "damaged.bmp");
        SMBMPHandler handler;
        // A cut run-length file ends early and still loads.
        SurvivesDamage(handler, SMReadWholeFile(path), false);
    }
}

} // namespace

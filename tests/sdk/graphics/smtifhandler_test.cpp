/*
 * Tests the TIFF reader with files from ImageMagick, files written here through libtiff, and files
 * put together or patched byte by byte. StoredSample is the one formula for the library-written
 * pictures: WriteStoredTiff puts its values into the file and Expected8 says what the bitmap must
 * then hold. Failed loads are checked for their error code, and in several tests for leaving the
 * bitmap empty. One test forks a child process to measure how much memory a load takes, which is
 * why the POSIX headers are here.
 */
#include "smtifhandler.h"

#include "smhandmadetiff.h"
#include "smimagejudge.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace smhandmadetiff;
using namespace smimagejudge;

namespace {

// A TIFF written by the library: 8-bit samples, contiguous, the given
// photometric interpretation and samples per pixel; with extraKind other
// than none the last sample is an extra one of that kind. Rows are filled
// by the callback.
constexpr int NO_EXTRA_SAMPLE = -1;
// An ASSERT that fails in here ends only this helper: the failure is recorded, and the calling
// test goes on to its load.
void WriteTiff(const std::string &path, uint32_t width, uint32_t length, uint16_t photometric,
               uint16_t samples, int extraKind, uint16_t compression, uint32_t rowsPerStrip,
               const std::function<void(uint32_t y, uint8_t *row)> &fill)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (extraKind != NO_EXTRA_SAMPLE) {
        // For this tag the library takes a count and a pointer to 16-bit values, so the kind needs
        // a variable of that width whose address can be passed.
        uint16_t kind = uint16_t(extraKind);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // One row of contiguous samples: 6 pixels of 4 samples take 24 bytes. The buffer is used again
    // for each row, so the callback has to set every sample.
    std::vector<uint8_t> row(size_t(width) * samples);
    bool written = true;
    for (uint32_t y = 0; y < length && written; y++) {
        fill(y, row.data());
        written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // The result is kept and asserted only after closing, so a failed row does not leave the file
    // open.
    TIFFClose(tiff);
    ASSERT_TRUE(written);
}

TEST(TIFHandler, DescribesItself)
{
    SMTIFHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 2);
    EXPECT_STREQ(handler.GetExtension(0), ".tif");
    EXPECT_STREQ(handler.GetExtension(1), ".tiff");
    EXPECT_STREQ(handler.GetDescription(), "Tagged Image File Format");
    EXPECT_EQ(handler.GetCapabilities(), 3u);
}

TEST(TIFHandler, LoadsWhatImageMagickWrites)
{
    struct Case
    {
        const char *Name;
        const char *Source;
        const char *Options;
        // Passed to the pixel comparison as its last argument; true for the sources that carry
        // transparency.
        bool Alpha;
    };
    const Case cases[] = {
        {"RGB", "c40.ppm", "-type TrueColor -compress None", false},
        {"RGBA", "rgba.pam", "-compress None", true},
        {"grey", "grey.pgm", "-compress None", false},
        {"LZW", "c40.ppm", "-type TrueColor -compress LZW", false},
        {"Deflate", "rgba.pam", "-compress Zip", true},
        {"16 bit", "c40.ppm", "-type TrueColor -depth 16", false},
        {"RGBA, 16 bit", "rgba.pam", "-depth 16", true},
        {"RGBA, planes", "rgba.pam", "-interlace plane", true},
        {"grey and alpha", "rgba.pam", "-type GrayscaleAlpha", true},
    };
    SMTempFolder folder;
    WriteSources(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = MakeImage(folder, c.Source, c.Options, "TIFF:", "image.tif");
        SMTIFHandler handler;
        EXPECT_EQ(handler.IdentifyFile(path.c_str()), SM_OK);
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        EXPECT_EQ(bitmap.GetWidth(), WIDTH);
        EXPECT_EQ(bitmap.GetHeight(), HEIGHT);
        // Grey, RGB and 16-bit files must all come out at 4 bytes per pixel, unlike the Targa
        // reader, which keeps 1, 3 or 4.
        EXPECT_EQ(bitmap.GetPixelSize(), 4);
        // ImageMagick writes unassociated alpha: see-through pixels keep
        // their colours, even where alpha is 0.
        ExpectSamePixels(bitmap, Decode(folder, path), c.Alpha);
    }
}

TEST(TIFHandler, ReportsFilesItCannotRead)
{
    SMTempFolder folder;
    WriteSources(folder);
    SMTIFHandler handler;
    SMBitmap bitmap;
    EXPECT_EQ(handler.IdentifyFile(folder.File("missing.tif").c_str()), SM_ERROR_OPEN);
    EXPECT_EQ(handler.LoadFromFile(folder.File("missing.tif").c_str(), &bitmap), SM_ERROR_OPEN);
    // A file that exists but is no TIFF gives the same error as a missing one.
    std::string notTiff = folder.File("c40.ppm");
    EXPECT_EQ(handler.IdentifyFile(notTiff.c_str()), SM_ERROR_OPEN);

    // The compressed pixels spoilt: the library opens the file but cannot
    // decode it, and the bitmap is left empty rather than half decoded.
    std::string path = MakeImage(folder, "c40.ppm", "-type TrueColor -compress LZW", "TIFF:", "spoilt.tif");
    std::vector<uint8_t> bytes = SMReadWholeFile(path);
    ASSERT_EQ(bytes[0], 'I');
    // The directory offset sits at bytes 4 to 7 of the header. The lower three bytes are enough
    // for any file under 16 MB.
    uint32_t directory = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16;
    ASSERT_GT(directory, 16u);
    // Only the bytes between the 8-byte header and the directory are overwritten. The tags stay
    // whole, so opening succeeds and the failure comes from decoding.
    std::fill(bytes.begin() + 8, bytes.begin() + long(directory), uint8_t(0xFF));
    ASSERT_TRUE(SMWriteWholeFile(path, bytes));
    // The bitmap starts with a pixel in it, so a width and height of 0 afterwards show that the
    // failed load emptied it. With a new bitmap the check would prove nothing.
    SMBitmap before(1, 1, 32);
    before.SetPixel(0, 0, 0x12345678);
    EXPECT_EQ(handler.LoadFromFile(path.c_str(), &before), SM_ERROR_READ);
    EXPECT_EQ(before.GetWidth(), 0);
    EXPECT_EQ(before.GetHeight(), 0);
}

TEST(TIFHandler, ColoursComeBackAsStoredUnderEitherAlpha)
{
    // Red, green, blue, alpha as stored; unassociated colours come back as
    // stored, associated ones (already multiplied in the file) untouched.
    const uint8_t stored[][4] = {{200, 100, 50, 255}, {200, 100, 50, 128}, {255, 255, 255, 1},
                                 {40, 250, 90, 40},   {120, 60, 30, 9},    {77, 88, 99, 0}};
    // The table becomes a picture one row high, with one pixel per entry, so x is also the index
    // into stored.
    const int count = int(std::size(stored));
    struct Case
    {
        const char *Name;
        uint16_t Photometric;
        uint16_t Samples;
        int Kind;
    };
    const Case cases[] = {{"RGBA, unassociated", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA},
                          {"RGBA, associated", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA},
                          {"grey, unassociated", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA},
                          {"grey, associated", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_ASSOCALPHA}};
    SMTempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const bool grey = c.Samples == 2;
        std::string path = folder.File("alpha.tif");
        WriteTiff(path, count, 1, c.Photometric, c.Samples, c.Kind, COMPRESSION_NONE, 1,
                  [&](uint32_t, uint8_t *row) {
                      // A grey file takes its grey from the red column and its alpha from the last
                      // one, skipping green and blue. The second entry is thus written as 200, 128
                      // and must load as 0x80C8C8C8; as RGBA it must load as 0x80C86432.
                      for (int x = 0; x < count; x++)
                          for (int i = 0; i < c.Samples; i++)
                              row[x * c.Samples + i] =
                                  grey && i == 1 ? stored[x][3] : stored[x][grey ? 0 : i];
                  });
        SMTIFHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        ASSERT_EQ(bitmap.GetWidth(), count);
        for (int x = 0; x < count; x++) {
            SCOPED_TRACE(x);
            const uint32_t pixel = bitmap.GetPixel(x, 0);
            const uint8_t alpha = stored[x][3];
            EXPECT_EQ(pixel >> 24, alpha);
            // Shifts of 16, 8 and 0 pick red, green and blue. The fully transparent entry is
            // checked like the rest: its 77, 88, 99 must survive an alpha of 0.
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(uint8_t(pixel >> (16 - 8 * i)), stored[x][grey ? 0 : i]) << i;
        }
    }
}

// A picture of red, green, blue and unassociated alpha as the library writes
// it: strips or tiles, contiguous or one plane per sample, 8 or 16 bits.
// Every pixel has its own colour; the alphas run through the table's.
struct StoredTiff
{
    const char *Name;
    uint16_t Compression;
    uint16_t Planar;
    uint16_t Bits;
    bool Tiled;
    uint16_t Samples; // 4, or 5 with one more extra sample after alpha
    // Has a default so that the entries of STORED_TIFFS that use no predictor can leave it out.
    uint16_t Predictor = PREDICTOR_NONE;
};

// Neither side is a multiple of the tile or strip size. Tiles of 16 make a 2 x 2 grid whose right
// tiles hold 5 real columns and whose lower tiles hold 3 real rows; strips of 4 rows make five
// strips, the last with 3 rows.
constexpr uint32_t STORED_WIDTH = 21;
constexpr uint32_t STORED_LENGTH = 19;
constexpr uint8_t STORED_ALPHAS[] = {0, 1, 15, 64, 255};

// Sample c of pixel (x, y) as stored in the file.
uint16_t StoredSample(const StoredTiff &t, uint32_t x, uint32_t y, uint16_t c)
{
    // Multiplying by 257 spreads 8 bits exactly over 16: 64 becomes 16448 and 255 becomes 65535.
    // Expected8 turns both back into the starting value.
    if (c == 3) {
        const uint8_t alpha = STORED_ALPHAS[(x + 2 * y) % std::size(STORED_ALPHAS)];
        return t.Bits == 8 ? alpha : uint16_t(alpha * 257);
    }
    // Mixes position and sample number so that a swapped row, column or plane gives other values.
    // Pixel (1, 0), sample 0, is 2731: stored as 221 in 8 bits, as 35503 in 16. Larger 16-bit
    // products simply wrap, which does no harm because the expected value comes from the same
    // function.
    const uint32_t value = x * 2731u + y * 977u + c * 4099u + (c == 4 ? 12345u : 0u);
    return t.Bits == 8 ? uint16_t(value % 251) : uint16_t(value * 13u);
}

// The stored sample as the bitmap holds it: 16 bits rounded to 8.
uint8_t Expected8(const StoredTiff &t, uint32_t x, uint32_t y, uint16_t c)
{
    const uint16_t v = StoredSample(t, x, y, c);
    // Adding 128 before dividing by 257 rounds to the nearest value: 35503 gives 138. The sum is
    // done in int, so 65535 does not overflow and gives 255.
    return t.Bits == 8 ? uint8_t(v) : uint8_t((v + 128) / 257);
}

void WriteStoredTiff(const std::string &path, const StoredTiff &t)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, STORED_WIDTH);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, STORED_LENGTH);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, t.Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, t.Samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, t.Planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.Compression);
    // Has to follow the compression tag, because the library knows the predictor tag only once a
    // codec that uses it has been chosen.
    if (t.Predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, t.Predictor);
    const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
    // Red, green and blue are not extra samples, so 4 samples pass one kind and 5 pass both. Alpha
    // comes first in kinds because it is the fourth sample.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, t.Samples - 3, kinds);
    const bool planar = t.Planar == PLANARCONFIG_SEPARATE;
    // A planar file with 5 samples is written as 5 planes of one sample per pixel, a contiguous
    // one as a single plane with 5 samples per pixel.
    const uint16_t planes = planar ? t.Samples : 1;
    const uint32_t perPixel = planar ? 1 : t.Samples;
    const size_t bytes = t.Bits / 8;
    // Puts sample values into a buffer of rows of the given width.
    auto put = [&](std::vector<uint8_t> &buffer, uint32_t width, uint32_t left, uint32_t top, uint32_t rows,
                   uint16_t plane) {
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < width; x++)
                for (uint32_t i = 0; i < perPixel; i++) {
                    // Tiles reach beyond the picture, so positions outside it repeat the last
                    // column or row. In a tile that starts at column 16, x from 5 to 15 all read
                    // column 20.
                    const uint32_t px = std::min(left + x, STORED_WIDTH - 1);
                    const uint32_t py = std::min(top + y, STORED_LENGTH - 1);
                    const uint16_t v = StoredSample(t, px, py, uint16_t(planar ? plane : i));
                    // Byte position of sample i: whole rows first, then pixels, then samples,
                    // times the sample size. The width is that of the buffer, 16 for a tile, not
                    // that of the picture.
                    uint8_t *at = &buffer[((size_t(y) * width + x) * perPixel + i) * bytes];
                    // Two-byte samples are copied in the machine's own byte order, which is what
                    // the library expects from its callers.
                    if (bytes == 1)
                        at[0] = uint8_t(v);
                    else
                        std::memcpy(at, &v, 2);
                }
    };
    bool written = true;
    if (t.Tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // A tile is always full size: 16 x 16 pixels of 4 contiguous 8-bit samples take 1024
        // bytes, even at the edge of the picture.
        std::vector<uint8_t> tile(16 * 16 * perPixel * bytes);
        for (uint16_t plane = 0; plane < planes; plane++)
            for (uint32_t top = 0; top < STORED_LENGTH; top += 16)
                for (uint32_t left = 0; left < STORED_WIDTH; left += 16) {
                    put(tile, 16, left, top, 16, plane);
                    // The test of written comes first, so nothing more is written after a failure.
                    // TIFFWriteTile returns a byte count or -1, TIFFWriteScanline just 1 or -1,
                    // hence the different comparisons.
                    written = written && TIFFWriteTile(tiff, tile.data(), left, top, 0, plane) > 0;
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<uint8_t> row(STORED_WIDTH * perPixel * bytes);
        // Planes form the outer loop so that the rows of one plane are written in sequence, as
        // compressed scanlines must be.
        for (uint16_t plane = 0; plane < planes; plane++)
            for (uint32_t y = 0; y < STORED_LENGTH; y++) {
                put(row, STORED_WIDTH, 0, y, 1, plane);
                written = written && TIFFWriteScanline(tiff, row.data(), y, plane) == 1;
            }
    }
    TIFFClose(tiff);
    ASSERT_TRUE(written);
}

// Later tests pick entries by position, for example 8 for the LZW tiles and 9 for the planar
// tiles. New entries belong at the end, or those tests would quietly use other pictures.
const StoredTiff STORED_TIFFS[] = {
    {"8 bits, contiguous", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 8, false, 4},
    {"8 bits, contiguous, LZW", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8, false, 4},
    {"8 bits, planar", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 8, false, 4},
    {"8 bits, planar, LZW", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 8, false, 4},
    {"16 bits, contiguous", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16, false, 4},
    {"16 bits, contiguous, LZW", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 16, false, 4},
    {"16 bits, planar", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 16, false, 4},
    {"16 bits, planar, LZW", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 16, false, 4},
    {"8 bits, contiguous tiles, LZW", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8, true, 4},
    {"16 bits, planar tiles", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 16, true, 4},
    {"16 bits, LZW with predictor", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 16, false, 4, PREDICTOR_HORIZONTAL},
    {"8 bits, a sample after alpha", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8, false, 5},
    {"8 bits, planar, a sample after alpha", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 8, false, 5},
};

TEST(TIFHandler, UnassociatedAlphaKeepsTheStoredColours)
{
    SMTempFolder folder;
    for (const StoredTiff &t : STORED_TIFFS) {
        SCOPED_TRACE(t.Name);
        const std::string path = folder.File("stored.tif");
        WriteStoredTiff(path, t);
        SMTIFHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        ASSERT_EQ(bitmap.GetWidth(), int(STORED_WIDTH));
        ASSERT_EQ(bitmap.GetHeight(), int(STORED_LENGTH));
        // Counts every wrong pixel but prints only the first five, since a broken layout could
        // spoil all 399 of them.
        int mismatches = 0;
        for (uint32_t y = 0; y < STORED_LENGTH; y++)
            for (uint32_t x = 0; x < STORED_WIDTH; x++) {
                // Alpha is sample 3 in the file but the top byte of the pixel. A fifth sample has
                // no place in the bitmap and must not shift the other four.
                const uint32_t expected = uint32_t(Expected8(t, x, y, 3)) << 24 |
                                          uint32_t(Expected8(t, x, y, 0)) << 16 |
                                          uint32_t(Expected8(t, x, y, 1)) << 8 | Expected8(t, x, y, 2);
                const uint32_t ours = bitmap.GetPixel(int(x), int(y));
                if (ours != expected && mismatches++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << ours << ", stored "
                                  << expected;
            }
        EXPECT_EQ(mismatches, 0);
    }

    // ImageMagick, reading the same files itself, sees the same samples.
    // It reduces 16 bits to 8 its own way, so 16-bit files are compared at
    // 16 bits and reduced here as the handler does.
    for (const StoredTiff &t : {STORED_TIFFS[1], STORED_TIFFS[3], STORED_TIFFS[8], STORED_TIFFS[7]}) {
        SCOPED_TRACE(t.Name);
        const std::string path = folder.File("judged.tif");
        WriteStoredTiff(path, t);
        SMTIFHandler handler;
        SMBitmap bitmap;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_OK);
        if (t.Bits == 8) {
            ExpectSamePixels(bitmap, Decode(folder, path), true);
            continue;
        }
        const std::string raw = folder.File("judged.rgba");
        // Asks for raw 16-bit samples with the high byte first; the loop below puts them together
        // in that order.
        Convert(SMShellQuote(path) + " -depth 16 -endian MSB " + SMShellQuote("rgba:" + raw));
        const std::vector<uint8_t> wide = SMReadWholeFile(raw);
        // Two bytes become one, using the same rounding as Expected8: the bytes 0x8A, 0xAF are
        // 35503 and give 138.
        std::vector<uint8_t> reduced(wide.size() / 2);
        for (size_t i = 0; i < reduced.size(); i++)
            reduced[i] = uint8_t(((wide[2 * i] << 8 | wide[2 * i + 1]) + 128) / 257);
        ExpectSamePixels(bitmap, reduced, true);
    }
}

// The file position of the first value of a tag in a classic little-endian
// file's first directory, and the value's size (2 or 4); 0 when not found.
std::pair<size_t, int> FirstValueOf(const std::vector<uint8_t> &bytes, uint16_t wanted)
{
    // Reads beyond the end give 0 instead of touching memory outside the vector, so a bad offset
    // ends in "not found" or zeros.
    auto u16 = [&](size_t at) {
        return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0u;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t directory = u32(4);
    for (uint32_t i = 0; i < u16(directory); i++) {
        // A directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag,
        // type, number of values, then the value or its offset.
        const size_t entry = directory + 2 + 12 * size_t(i);
        if (u16(entry) != wanted)
            continue;
        const int size = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
        // Values that fit into four bytes stand in the entry itself, larger arrays elsewhere in
        // the file. Two SHORT values take 4 bytes and are inside; five LONG values take 20, so the
        // entry holds their offset.
        const bool inside = u32(entry + 4) * uint32_t(size) <= 4;
        return {inside ? entry + 8 : u32(entry + 8), size};
    }
    return {0, 0};
}

TEST(TIFHandler, ShortOrDamagedStoredSamplesFailClearly)
{
    // The first strip or tile of each picture made too short for its rows
    // by its byte count, or claiming more bytes than the file holds.
    struct Case
    {
        const char *Name;
        StoredTiff Tiff;
        bool PastTheEnd;
    };
    const Case cases[] = {
        {"short strip", STORED_TIFFS[0], false},          {"short strip of a plane", STORED_TIFFS[6], false},
        {"short tile", STORED_TIFFS[9], false},           {"short LZW strip", STORED_TIFFS[1], false},
        {"short LZW tile", STORED_TIFFS[8], false},       {"strip past the end", STORED_TIFFS[4], true},
        {"LZW tile past the end", STORED_TIFFS[8], true},
    };
    SMTempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.File("short.tif");
        WriteStoredTiff(path, c.Tiff);
        std::vector<uint8_t> bytes = SMReadWholeFile(path);
        // FirstValueOf and the copies below read low byte first, so the file must be
        // little-endian.
        ASSERT_EQ(bytes[0], 'I');
        const auto [countAt, size] =
            FirstValueOf(bytes, c.Tiff.Tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
        const auto [offsetAt, offsetSize] =
            FirstValueOf(bytes, c.Tiff.Tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
        ASSERT_GT(countAt, 0u);
        // The offset is copied as four bytes below, so it must really be stored with that size.
        // The byte count may have either size, because the library may write it as SHORT or LONG.
        ASSERT_EQ(offsetSize, 4);
        // Set to 0 because a 2-byte count fills only the lower half of the variable.
        uint32_t count = 0, offset = 0;
        std::memcpy(&count, &bytes[countAt], size_t(size));
        std::memcpy(&offset, &bytes[offsetAt], 4);
        ASSERT_GT(count, 8u);
        // Past the end means 64 bytes more than the file has after the offset. Otherwise the count
        // is halved: the first strip of STORED_TIFFS[0] has 4 rows of 21 pixels of 4 bytes, so 336
        // becomes 168.
        const uint32_t patched = c.PastTheEnd ? uint32_t(bytes.size()) - offset + 64 : count / 2;
        // The new count is written back in the field's own size. One that needed more than 16 bits
        // would lose its upper part in a SHORT field and no longer be the intended damage.
        ASSERT_LT(patched, size == 2 ? 65536u : UINT32_MAX);
        std::memcpy(&bytes[countAt], &patched, size_t(size));
        ASSERT_TRUE(SMWriteWholeFile(path, bytes));
        SMTIFHandler handler;
        // Starts with one pixel, so that the zero sizes below show that the load cleared it.
        SMBitmap bitmap(1, 1, 32);
        EXPECT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), SM_ERROR_READ);
        EXPECT_EQ(bitmap.GetWidth(), 0);
        EXPECT_EQ(bitmap.GetHeight(), 0);
    }
}

TEST(TIFHandler, RefusesTilesFarLargerThanThePicture)
{
    // Eight by eight pixels of red, green, blue and unassociated alpha in
    // one tile; a tile of 16384 x 16384 would need a gigabyte to decode into.
    struct Case
    {
        uint32_t TileSide;
        int Result;
    };
    // A tile larger than the picture is allowed in itself: 16 and 256 must load even though the
    // picture is 8 x 8. Only the extreme size is refused.
    const Case cases[] = {{16, SM_OK}, {256, SM_OK}, {16384, SM_ERROR_CORRUPT}};
    SMTempFolder folder;
    const std::string path = folder.File("tiles.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.TileSide);
        // The accepted sizes come with all their data, 1024 and 262144 bytes. The huge tile gets
        // only 1024 bytes, so the test writes no gigabyte either.
        const uint32_t tileBytes = c.TileSide <= 256 ? c.TileSide * c.TileSide * 4 : 1024;
        std::vector<uint8_t> data(tileBytes, 0x80);
        const std::vector<TiffEntry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 8},
                                                {TIFFTAG_IMAGELENGTH, TIFF_LONG, 8},
                                                {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8},
                                                {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE},
                                                {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_RGB},
                                                {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 4},
                                                {TIFFTAG_EXTRASAMPLES, TIFF_SHORT, EXTRASAMPLE_UNASSALPHA},
                                                {TIFFTAG_TILEWIDTH, TIFF_LONG, c.TileSide},
                                                {TIFFTAG_TILELENGTH, TIFF_LONG, c.TileSide},
                                                {TIFFTAG_TILEOFFSETS, TIFF_LONG, 8},
                                                {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, tileBytes}};
        ASSERT_TRUE(SMWriteWholeFile(path, HandMadeTiff(false, false, entries, data)));
        SMTIFHandler handler;
        SMBitmap bitmap;
        EXPECT_EQ(handler.LoadFromFile(path.c_str(), &bitmap), c.Result);
        if (c.Result == SM_OK) {
            ASSERT_EQ(bitmap.GetWidth(), 8);
            // With every data byte at 0x80 the expected pixel is the same in any channel order;
            // the last corner shows that the whole picture was filled.
            EXPECT_EQ(bitmap.GetPixel(7, 7), 0x80808080u);
        }
    }
}

TEST(TIFHandler, RefusesStripsAndTilesWithoutByteCounts)
{
    // Eight by eight black and white pixels, uncompressed: one strip, or one
    // tile of 16 by 16. Without their byte counts the library would guess
    // them from the claimed size.
    const std::vector<uint8_t> pixels(32, 0x0F);
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // The four flags are big-endian, BigTIFF, tiled and with byte counts, as the case names show.
    // Each refused strip or tile has a twin that differs only in the last flag and loads, so the
    // absent count must be the reason. The 32 bytes fill a 16 x 16 tile at one bit per pixel; a
    // strip of 8 x 8 needs only 8 of them.
    const Case cases[] = {
        {"strip", BilevelTiff(false, false, false, true, 8, 8, COMPRESSION_NONE, pixels), SM_OK},
        {"strip, big-endian", BilevelTiff(true, false, false, true, 8, 8, COMPRESSION_NONE, pixels), SM_OK},
        {"strip, BigTIFF", BilevelTiff(false, true, false, true, 8, 8, COMPRESSION_NONE, pixels), SM_OK},
        {"tile", BilevelTiff(false, false, true, true, 8, 8, COMPRESSION_NONE, pixels), SM_OK},
        {"strip without count", BilevelTiff(false, false, false, false, 8, 8, COMPRESSION_NONE, pixels),
         SM_ERROR_UNSUPPORTED},
        {"strip without count, big-endian",
         BilevelTiff(true, false, false, false, 8, 8, COMPRESSION_NONE, pixels), SM_ERROR_UNSUPPORTED},
        {"strip without count, BigTIFF",
         BilevelTiff(false, true, false, false, 8, 8, COMPRESSION_NONE, pixels), SM_ERROR_UNSUPPORTED},
        {"tile without count", BilevelTiff(false, false, true, false, 8, 8, COMPRESSION_NONE, pixels),
         SM_ERROR_UNSUPPORTED},
        {"fax bomb", FaxBombTiff(), SM_ERROR_UNSUPPORTED},
    };
    SMTempFolder folder;
    const std::string path = folder.File("counts.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(SMWriteWholeFile(path, c.Bytes));
        SMTIFHandler handler;
        SMBitmap bitmap;
        const int result = handler.LoadFromFile(path.c_str(), &bitmap);
        EXPECT_EQ(result, c.Result);
        // Pixels are looked at only when success was expected and came. A load that should have
        // failed is already reported by the line above.
        if (result == SM_OK && c.Result == SM_OK) {
            // Four black pixels, then four white ones.
            ASSERT_EQ(bitmap.GetWidth(), 8);
            EXPECT_EQ(bitmap.GetPixel(0, 7), 0xFF000000u);
            EXPECT_EQ(bitmap.GetPixel(7, 7), 0xFFFFFFFFu);
        }
    }
}

// How much a process's peak memory grows while a TIFF loads, in bytes, and
// whether the load gave the picture that ExpectedPixel describes. The load
// runs in a child process, so that nothing else the tests hold counts: the
// child resets its peak, loads, and sends back its peak less its size
// before the load.
struct LoadMeasure
{
    // Stays at -1 when the measurement could not be made, which the caller can tell from a real
    // growth.
    int64_t Growth = -1;
    bool Loaded = false;
};

// Finds a line such as "VmRSS:  1234 kB" and returns its number; atoll skips the blanks and stops
// at the unit. The field name should include its colon, since only the beginning of the line is
// compared. The result is -1 if the file or field is missing.
int64_t StatusKilobytes(const char *field)
{
    FILE *file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return -1;
    char line[256];
    int64_t value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), file))
        if (std::strncmp(line, field, length) == 0)
            value = std::atoll(line + length);
    std::fclose(file);
    return value;
}

LoadMeasure MeasureLoad(const std::string &path, const std::function<bool(const SMBitmap &)> &check)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        LoadMeasure measure;
        // Writing 5 to clear_refs makes Linux reset the peak resident size to the current one.
        // Without it, VmHWM could still show a peak that has nothing to do with this load.
        const int reset = open("/proc/self/clear_refs", O_WRONLY);
        // Taken before the handler and bitmap exist, so that what they use counts as growth.
        const int64_t before = StatusKilobytes("VmRSS:");
        if (reset >= 0 && write(reset, "5", 1) == 1 && before > 0) {
            SMTIFHandler handler;
            SMBitmap bitmap;
            // The bitmap lives only in the child, so check has to run here; just its answer goes
            // back to the parent.
            measure.Loaded = handler.LoadFromFile(path.c_str(), &bitmap) == SM_OK && check(bitmap);
            measure.Growth = (StatusKilobytes("VmHWM:") - before) * 1024;
        }
        // The structure holds only a number and a flag, so its bytes can go through the pipe as
        // they are, between two copies of the same program.
        [[maybe_unused]] ssize_t sent = write(channel[1], &measure, sizeof(measure));
        // Unlike exit, _exit runs no exit handlers and does not flush output buffers inherited
        // from the parent, which would print their text twice.
        _exit(0);
    }
    // The parent has to close its own writing end. Otherwise the read below would wait forever if
    // the child died before sending anything.
    close(channel[1]);
    LoadMeasure measure;
    // A failed fork or a short read falls back to the defaults, not loaded and a growth of -1, so
    // a crashed child cannot pass as a success.
    if (child < 0 || read(channel[0], &measure, sizeof(measure)) != ssize_t(sizeof(measure)))
        measure = {};
    close(channel[0]);
    int status;
    // Collects the finished child so that it does not remain as a zombie. After a failed fork
    // there is none to wait for.
    if (child > 0)
        waitpid(child, &status, 0);
    return measure;
}

TEST(TIFHandler, HoldsALargePictureOnce)
{
    // 4096 x 4096 pixels: 64 MB as a bitmap, a few hundred kilobytes of
    // Deflate data. The load may add the bitmap and the library's small
    // buffers, never a second copy of the picture.
    constexpr uint32_t SIDE = 4096;
    SMTempFolder folder;
    const std::string path = folder.File("large.tif");
    WriteTiff(path, SIDE, SIDE, PHOTOMETRIC_RGB, 3, NO_EXTRA_SAMPLE, COMPRESSION_ADOBE_DEFLATE, 16,
              [](uint32_t y, uint8_t *row) {
                  // Red repeats every 256 columns, green every 256 rows, and blue combines both.
                  // This compresses well but still shows misplaced rows or columns.
                  for (uint32_t x = 0; x < SIDE; x++) {
                      row[x * 3] = uint8_t(x);
                      row[x * 3 + 1] = uint8_t(y);
                      row[x * 3 + 2] = uint8_t(x ^ y);
                  }
              });
    const LoadMeasure measure = MeasureLoad(path, [](const SMBitmap &bitmap) {
        if (bitmap.GetWidth() != int(SIDE) || bitmap.GetHeight() != int(SIDE))
            return false;
        // Sixteen sample points, with edges and odd positions, stand for the whole picture. At
        // (1000, 2047) red is 232, green 255 and blue 23, so the pixel must be 0xFFE8FF17.
        for (uint32_t y : {0u, 1u, 2047u, SIDE - 1})
            for (uint32_t x : {0u, 3u, 1000u, SIDE - 1})
                if (bitmap.GetPixel(int(x), int(y)) !=
                    (0xFF000000u | uint32_t(uint8_t(x)) << 16 | uint32_t(uint8_t(y)) << 8 | uint8_t(x ^ y)))
                    return false;
        return true;
    });
    const int64_t bitmapBytes = int64_t(SIDE) * SIDE * 4;
    EXPECT_TRUE(measure.Loaded);
    // A loaded bitmap alone takes 67108864 bytes, so a smaller growth means that the measurement
    // failed, not that the load was thrifty.
    ASSERT_GE(measure.Growth, bitmapBytes) << "the peak was not measured";
    // The limit of one and a half bitmaps is about 100 million bytes. It leaves room for buffers,
    // while a second full copy would need twice the bitmap.
    EXPECT_LT(measure.Growth, bitmapBytes * 3 / 2);
}

TEST(TIFHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    WriteSources(folder);
    // Through the library's RGBA interface, and samples read as stored from
    // strips and tiles, planar and contiguous.
    std::vector<std::string> paths = {
        MakeImage(folder, "c16.ppm", "-type TrueColor -compress LZW", "TIFF:", "good.tif")};
    for (const StoredTiff &t : {STORED_TIFFS[3], STORED_TIFFS[5], STORED_TIFFS[8], STORED_TIFFS[9]}) {
        // The list already holds one path, so the names run from stored1.tif to stored4.tif and
        // each picture keeps its own file.
        paths.push_back(folder.File(std::string("stored") + std::to_string(paths.size()) + ".tif"));
        WriteStoredTiff(paths.back(), t);
    }
    SMTIFHandler handler;
    std::string damaged = folder.File("damaged.tif");
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> good = SMReadWholeFile(path);
        // Densely through the last 400 bytes, where the library puts the
        // directory and its arrays; sparsely through the pixels before.
        const size_t sparse = std::max<size_t>(3, good.size() / 60);
        // The conditional chooses the step. In a file of 6000 bytes, i moves by 100 up to 5600 and
        // by 3 from there on.
        for (size_t i = 0; i < good.size(); i += i + 400 < good.size() ? sparse : 3) {
            std::vector<uint8_t> bytes = good;
            // Inverts all eight bits of one byte, working on a new copy so that damage does not
            // add up from round to round.
            bytes[i] ^= 0xFF;
            ASSERT_TRUE(SMWriteWholeFile(damaged, bytes));
            SMBitmap bitmap;
            // Either result is accepted, since a changed pixel byte can still decode. A load that
            // reports success must at least give rows of 4 bytes per pixel.
            if (handler.LoadFromFile(damaged.c_str(), &bitmap) == SM_OK) {
                EXPECT_EQ(bitmap.GetPitch(), bitmap.GetWidth() * 4);
            }
            // The same position now serves as the length of a cut file; at i = 0 the file is
            // empty.
            ASSERT_TRUE(
                SMWriteWholeFile(damaged, std::vector<uint8_t>(good.begin(), good.begin() + long(i))));
            // The result is ignored on purpose: the check is that the load returns at all. The
            // bitmap may still hold the picture from the load before.
            handler.LoadFromFile(damaged.c_str(), &bitmap);
        }
    }
}

} // namespace

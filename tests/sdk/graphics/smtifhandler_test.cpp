#include "smtifhandler.h"

#include "smhandmadetiff.h"
#include "smimagejudge.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
        uint16_t kind = uint16_t(extraKind);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<uint8_t> row(size_t(width) * samples);
    bool written = true;
    for (uint32_t y = 0; y < length && written; y++) {
        fill(y, row.data());
        written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    ASSERT_TRUE(written);
}

// Where a pixel's alpha lies between 0 and 255, a colour divided back out of
// the library's 8-bit product can be off by up to 255 / alpha.
bool NearUnderAlpha(uint8_t ours, uint8_t theirs, uint8_t alpha)
{
    return std::abs(int(ours) - int(theirs)) <= 255 / std::max<int>(alpha, 1) + 2;
}

// Our see-through pixels against ImageMagick's, which keep the colours
// the file stores: alpha exactly, colours as near as the division allows
// (not at all where alpha is 0, which keeps no colour).
void ExpectSameSeeThroughPixels(const SMBitmap &bitmap, const std::vector<uint8_t> &expected)
{
    ASSERT_EQ(expected.size(), size_t(bitmap.GetWidth()) * size_t(bitmap.GetHeight()) * 4);
    int mismatches = 0;
    for (int y = 0; y < bitmap.GetHeight(); y++)
        for (int x = 0; x < bitmap.GetWidth(); x++) {
            const uint32_t ours = bitmap.GetPixel(x, y);
            const uint8_t *theirs = &expected[(size_t(y) * size_t(bitmap.GetWidth()) + size_t(x)) * 4];
            const uint8_t alpha = theirs[3];
            const bool same = uint8_t(ours >> 24) == alpha &&
                              (alpha == 0 || (NearUnderAlpha(uint8_t(ours >> 16), theirs[0], alpha) &&
                                              NearUnderAlpha(uint8_t(ours >> 8), theirs[1], alpha) &&
                                              NearUnderAlpha(uint8_t(ours), theirs[2], alpha)));
            if (!same && mismatches++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << std::hex << ours
                              << ", ImageMagick " << int(theirs[0]) << " " << int(theirs[1]) << " "
                              << int(theirs[2]) << " " << int(alpha);
        }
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
        EXPECT_EQ(bitmap.GetPixelSize(), 4);
        // ImageMagick writes unassociated alpha: see-through pixels keep
        // their colours.
        if (c.Alpha)
            ExpectSameSeeThroughPixels(bitmap, Decode(folder, path));
        else
            ExpectSamePixels(bitmap, Decode(folder, path), false);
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
    std::string notTiff = folder.File("c40.ppm");
    EXPECT_EQ(handler.IdentifyFile(notTiff.c_str()), SM_ERROR_OPEN);

    // The compressed pixels spoilt: the library opens the file but cannot
    // decode it, and the bitmap is left empty rather than half decoded.
    std::string path = MakeImage(folder, "c40.ppm", "-type TrueColor -compress LZW", "TIFF:", "spoilt.tif");
    std::vector<uint8_t> bytes = SMReadWholeFile(path);
    ASSERT_EQ(bytes[0], 'I');
    uint32_t directory = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16;
    ASSERT_GT(directory, 16u);
    std::fill(bytes.begin() + 8, bytes.begin() + long(directory), uint8_t(0xFF));
    ASSERT_TRUE(SMWriteWholeFile(path, bytes));
    SMBitmap before(1, 1, 32);
    before.SetPixel(0, 0, 0x12345678);
    EXPECT_EQ(handler.LoadFromFile(path.c_str(), &before), SM_ERROR_READ);
    EXPECT_EQ(before.GetWidth(), 0);
    EXPECT_EQ(before.GetHeight(), 0);
}

TEST(TIFHandler, DividesOutUnassociatedAlphaOnly)
{
    // Red, green, blue, alpha as stored; unassociated colours come back as
    // stored, associated ones (already multiplied in the file) untouched.
    const uint8_t stored[][4] = {{200, 100, 50, 255}, {200, 100, 50, 128}, {255, 255, 255, 1},
                                 {40, 250, 90, 40},   {120, 60, 30, 9},    {77, 88, 99, 0}};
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
            for (int i = 0; i < 3; i++) {
                const uint8_t ours = uint8_t(pixel >> (16 - 8 * i));
                const uint8_t expected = stored[x][grey ? 0 : i];
                if (c.Kind == EXTRASAMPLE_ASSOCALPHA) {
                    EXPECT_EQ(ours, expected);
                } else if (alpha > 0) {
                    EXPECT_TRUE(NearUnderAlpha(ours, expected, alpha))
                        << int(ours) << " for " << int(expected);
                }
            }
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
    int64_t Growth = -1;
    bool Loaded = false;
};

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
        const int reset = open("/proc/self/clear_refs", O_WRONLY);
        const int64_t before = StatusKilobytes("VmRSS:");
        if (reset >= 0 && write(reset, "5", 1) == 1 && before > 0) {
            SMTIFHandler handler;
            SMBitmap bitmap;
            measure.Loaded = handler.LoadFromFile(path.c_str(), &bitmap) == SM_OK && check(bitmap);
            measure.Growth = (StatusKilobytes("VmHWM:") - before) * 1024;
        }
        [[maybe_unused]] ssize_t sent = write(channel[1], &measure, sizeof(measure));
        _exit(0);
    }
    close(channel[1]);
    LoadMeasure measure;
    if (child < 0 || read(channel[0], &measure, sizeof(measure)) != ssize_t(sizeof(measure)))
        measure = {};
    close(channel[0]);
    int status;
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
                  for (uint32_t x = 0; x < SIDE; x++) {
                      row[x * 3] = uint8_t(x);
                      row[x * 3 + 1] = uint8_t(y);
                      row[x * 3 + 2] = uint8_t(x ^ y);
                  }
              });
    const LoadMeasure measure = MeasureLoad(path, [](const SMBitmap &bitmap) {
        if (bitmap.GetWidth() != int(SIDE) || bitmap.GetHeight() != int(SIDE))
            return false;
        for (uint32_t y : {0u, 1u, 2047u, SIDE - 1})
            for (uint32_t x : {0u, 3u, 1000u, SIDE - 1})
                if (bitmap.GetPixel(int(x), int(y)) !=
                    (0xFF000000u | uint32_t(uint8_t(x)) << 16 | uint32_t(uint8_t(y)) << 8 | uint8_t(x ^ y)))
                    return false;
        return true;
    });
    const int64_t bitmapBytes = int64_t(SIDE) * SIDE * 4;
    EXPECT_TRUE(measure.Loaded);
    ASSERT_GE(measure.Growth, bitmapBytes) << "the peak was not measured";
    EXPECT_LT(measure.Growth, bitmapBytes * 3 / 2);
}

TEST(TIFHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    WriteSources(folder);
    std::string path = MakeImage(folder, "c16.ppm", "-type TrueColor -compress LZW", "TIFF:", "good.tif");
    const std::vector<uint8_t> good = SMReadWholeFile(path);
    SMTIFHandler handler;
    std::string damaged = folder.File("damaged.tif");
    for (size_t i = 0; i < good.size(); i += 3) {
        std::vector<uint8_t> bytes = good;
        bytes[i] ^= 0xFF;
        ASSERT_TRUE(SMWriteWholeFile(damaged, bytes));
        SMBitmap bitmap;
        if (handler.LoadFromFile(damaged.c_str(), &bitmap) == SM_OK)
            EXPECT_EQ(bitmap.GetPitch(), bitmap.GetWidth() * 4);
        ASSERT_TRUE(SMWriteWholeFile(damaged, std::vector<uint8_t>(good.begin(), good.begin() + long(i))));
        handler.LoadFromFile(damaged.c_str(), &bitmap);
    }
}

} // namespace

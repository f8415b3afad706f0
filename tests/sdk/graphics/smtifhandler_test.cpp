#include "smtifhandler.h"

#include "smimagejudge.h"

#include <gtest/gtest.h>

using namespace smimagejudge;

namespace {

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
        // The library hands out colours multiplied by their alpha, so
        // see-through colours are compared only where a pixel is opaque.
        ExpectSamePixels(bitmap, Decode(folder, path), c.Alpha, c.Alpha);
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
    // decode it, and the bitmap keeps what it held.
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
    EXPECT_EQ(before.GetWidth(), 1);
    EXPECT_EQ(before.GetPixel(0, 0), 0x12345678u);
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

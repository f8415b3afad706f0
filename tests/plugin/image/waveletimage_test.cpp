/*
 * Checks the bitmap headers that the decoder puts in front of its pixels. One test lets
 * PrepareBitmapFor lay out an empty bitmap and compares it word by word with hand-written values,
 * then with WaveletBitmap's own Read, For and Write. The other runs an encoded image through
 * DecodeImage and reads the headers back from the result.
 */
#include "waveletdecoder.h"
#include "waveletencoder.h"
#include "waveletimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(WaveletBitmap, HeadersLieWordByWordWithThePixelsAtTheirOffset)
{
    struct Case
    {
        uint32_t Width, Height, Bits, Offset, RowBytes, Colours;
    };
    // Rows are padded to four bytes: 5 x 3 = 15 becomes 16, 5 becomes 8, and 24 stays. At 8 bits a
    // palette of 256 four-byte entries moves the pixels from 64 to 64 + 1024 = 1088.
    for (const Case &c :
         {Case{5, 3, 24, 64, 16, 0}, Case{5, 3, 8, 1088, 8, 256}, Case{8, 2, 24, 64, 24, 0}}) {
        SCOPED_TRACE(c.Bits);
        // The non-zero filler proves that the zero header words are really written.
        std::vector<uint8_t> bitmap(c.Offset + c.RowBytes * c.Height, 0xEE);
        CWaveletImage image;
        PrepareBitmapFor(image, bitmap.data(), c.Width, c.Height, c.Bits);
        // 19778 is 0x4D42, which stored low byte first reads as 'B', 'M'.
        const uint32_t words[16] = {19778,     c.Offset + c.RowBytes * c.Height,
                                    0,         0,
                                    c.Offset,  44,
                                    c.Width,   c.Height,
                                    1,         c.Bits,
                                    0,         c.RowBytes * c.Height,
                                    0,         0,
                                    c.Colours, c.Colours};
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(GetU32LE(bitmap.data() + 4 * i), words[i]) << "word " << i;
        EXPECT_EQ(bitmap[0], 'B');
        EXPECT_EQ(bitmap[1], 'M');
        const WaveletBitmap header = WaveletBitmap::Read(bitmap.data());
        EXPECT_EQ(header, WaveletBitmap::For(c.Width, c.Height, c.Bits));
        EXPECT_EQ(header.RowBytes(), c.RowBytes);
        EXPECT_EQ(image.Rows, bitmap.data() + c.Offset);
        EXPECT_EQ(BitmapPixelOffset(bitmap.data()), c.Offset);
        EXPECT_EQ(BitmapBits(bitmap.data()), c.Bits);
        if (c.Bits == 8) {
            EXPECT_EQ(bitmap[64 + 4 * 77 + 2], 77) << "grey ramp";
        }
        std::vector<uint8_t> written(WAVELET_BITMAP_HEADER);
        header.Write(written.data());
        EXPECT_TRUE(std::equal(written.begin(), written.end(), bitmap.begin()));
    }
}

TEST(WaveletBitmap, DecodedImageCarriesTheHeadersOfItsSize)
{
    // A width of 21 needs 63 bytes a row, so padding to 64 comes into play.
    const int32_t width = 21, height = 13;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> stream;
    ASSERT_EQ(EncodeRgbImage(width, height, pixels.data(), 80, stream), WAVELET_OK);
    std::vector<uint8_t> bitmap;
    ASSERT_EQ(DecodeImage(stream.data(), stream.size(), bitmap), WAVELET_OK);
    const WaveletBitmap header = WaveletBitmap::Read(bitmap.data());
    EXPECT_EQ(header, WaveletBitmap::For(width, height, 24));
    EXPECT_EQ(header.TotalSize, header.PixelOffset + header.RowBytes() * height);
    // The buffer may be longer than the bitmap in it, so only the lower bound is checked.
    EXPECT_LE(header.TotalSize, bitmap.size());
}

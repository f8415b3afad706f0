/*
 * Draws small bitmaps into an SMGdiSurface and compares the result with known pixel values.
 * Drawing needs an open context: GetDC comes first, SetDIBitsToDevice copies and converts pixels
 * into the picture, and after ReleaseDC the tests read what the window shows. GetPicture gives the
 * converted pixels while the context is still open. The last test covers the palette functions,
 * which need no surface.
 */
#include "smgdisurface.h"

#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(GdiSurface, BandsOfTopDownAndBottomUpBitmapsLandInPlace)
{
    SMTestRenderWindow window(4, 3);
    SMGdiSurface surface(&window, 24);
    EXPECT_EQ(surface.GetDeviceCaps(SMGDI_BITSPIXEL), 24);
    ASSERT_TRUE(surface.GetDC());
    // A 4 x 3 bitmap of 32-bit pixels whose value is its top-down row and column.
    std::vector<uint32_t> bits(12);
    // Each value names its place: row 2, column 1 holds 0x21.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            bits[y * 4 + x] = uint32_t(0x10 * y + x);
    SMBitmapInfo info;
    info.Width = 4;
    // A negative height means that the top row is stored first, a positive one that the bottom row
    // is.
    info.Height = -3;
    info.BitCount = 32;
    // Rows 1-2, columns 1-2 of the top-down bitmap: the source y counts from the bottom.
    EXPECT_EQ(surface.SetDIBitsToDevice(1, 1, 2, 2, 1, 0, 0, 3, bits.data(), &info, SMGDI_DIB_RGB_COLORS), 3);
    surface.ReleaseDC();
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown[0], 0xFF000000u); // untouched, shown opaque
    // Source y 0 with height 2 takes the two lowest rows, 1 and 2 from the top, so the pixel at
    // row 1, column 1 keeps its own value 0x11.
    EXPECT_EQ(shown[1 * 4 + 1] & 0xFFFFFF, 0x11u);
    EXPECT_EQ(shown[2 * 4 + 2] & 0xFFFFFF, 0x22u);
    EXPECT_EQ(surface.GetPixelsWritten(), 4);

    // The same band from a bottom-up bitmap (rows stored last row first).
    std::vector<uint32_t> flipped(12);
    // 16 bytes are one row of four pixels; row 0 goes to index 8, the last row.
    for (int y = 0; y < 3; ++y)
        std::memcpy(&flipped[(2 - y) * 4], &bits[y * 4], 16);
    info.Height = 3;
    ASSERT_TRUE(surface.GetDC());
    surface.SetDIBitsToDevice(0, 0, 4, 3, 0, 0, 0, 3, flipped.data(), &info, SMGDI_DIB_RGB_COLORS);
    surface.ReleaseDC();
    EXPECT_EQ(window.Words()[2 * 4 + 3] & 0xFFFFFF, 0x23u);
}

TEST(GdiSurface, PixelFormatsAndColourTable)
{
    SMTestRenderWindow window(2, 1);
    SMGdiSurface surface(&window);
    ASSERT_TRUE(surface.GetDC());
    SMBitmapInfo info;
    info.Width = 2;
    info.Height = -1;
    // 8 bits through the colour table (blue, green, red, 0).
    info.BitCount = 8;
    info.Colours[7][0] = 0x30;
    info.Colours[7][1] = 0x20;
    info.Colours[7][2] = 0x10;
    // Bitmap rows are padded to a multiple of four bytes, so two 8-bit pixels take 4 bytes and,
    // further down, two 24-bit pixels take 8.
    const uint8_t indices[4] = {7, 0, 0, 0};
    surface.SetDIBitsToDevice(0, 0, 1, 1, 0, 0, 0, 1, indices, &info, SMGDI_DIB_RGB_COLORS);
    EXPECT_EQ(surface.GetPicture()[0], 0x102030u);
    // 16 bits 5-5-5: full channels widen to 255.
    info.BitCount = 16;
    // 0x7C00 has all five red bits set and 0x001F all five blue ones, so 31 must become 255 and
    // not 248.
    const uint16_t words[2] = {0x7C00, 0x001F};
    surface.SetDIBitsToDevice(0, 0, 2, 1, 0, 0, 0, 1, words, &info, SMGDI_DIB_RGB_COLORS);
    EXPECT_EQ(surface.GetPicture()[0], 0xFF0000u);
    EXPECT_EQ(surface.GetPicture()[1], 0x0000FFu);
    // 24 bits: blue, green, red.
    info.BitCount = 24;
    const uint8_t packed[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    surface.SetDIBitsToDevice(0, 0, 2, 1, 0, 0, 0, 1, packed, &info, SMGDI_DIB_RGB_COLORS);
    EXPECT_EQ(surface.GetPicture()[0], 0x030201u);
    EXPECT_EQ(surface.GetPicture()[1], 0x060504u);
    surface.ReleaseDC();
}

TEST(GdiSurface, BadArgumentsAndRectanglesOutsideAreRefusedOrCut)
{
    SMTestRenderWindow window(3, 3);
    SMGdiSurface surface(&window);
    std::vector<uint32_t> bits(9, 0x123456);
    SMBitmapInfo info;
    info.Width = 3;
    info.Height = 3;
    info.BitCount = 32;
    // Without an open context nothing is drawn.
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, 3, 3, 0, 0, 0, 3, bits.data(), &info, SMGDI_DIB_RGB_COLORS), 0);
    ASSERT_TRUE(surface.GetDC());
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, 3, 3, 0, 0, 0, 3, nullptr, &info, SMGDI_DIB_RGB_COLORS), 0);
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, 3, 3, 0, 0, 0, 3, bits.data(), nullptr, SMGDI_DIB_RGB_COLORS),
              0);
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, 3, 3, 0, 0, 0, 3, bits.data(), &info, 1), 0);
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, -1, 3, 0, 0, 0, 3, bits.data(), &info, SMGDI_DIB_RGB_COLORS),
              0);
    // 15 is not an accepted depth, even though 16-bit pixels carry 15 colour bits.
    info.BitCount = 15;
    EXPECT_EQ(surface.SetDIBitsToDevice(0, 0, 3, 3, 0, 0, 0, 3, bits.data(), &info, SMGDI_DIB_RGB_COLORS), 0);
    info.BitCount = 32;
    EXPECT_EQ(surface.GetPixelsWritten(), 0);
    // Far outside on every side, and a source larger than the bitmap: cut to what exists.
    surface.SetDIBitsToDevice(-100, -100, 1000, 1000, -50, -50, 0, 3, bits.data(), &info,
                              SMGDI_DIB_RGB_COLORS);
    surface.SetDIBitsToDevice(2, 2, 1000, 1, 0, 0, 0, 3, bits.data(), &info, SMGDI_DIB_RGB_COLORS);
    // Index 8 is row 2, column 2 of the 3 x 3 picture, the one pixel left of the 1000 asked for.
    EXPECT_EQ(surface.GetPicture()[8], 0x123456u);
    surface.ReleaseDC();
    SMGdiSurface none(nullptr);
    EXPECT_FALSE(none.GetDC());
}

TEST(GdiSurface, PalettesAreKeptByHandle)
{
    uint8_t entries[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    const SMPaletteHandle palette = SMCreatePalette(entries, 2);
    EXPECT_NE(palette, 0u);
    EXPECT_EQ(SMCreatePalette(entries, 0), 0u);
    EXPECT_EQ(SMCreatePalette(nullptr, 2), 0u);
    EXPECT_TRUE(SMDeletePalette(palette));
    // The first delete ended the handle, so a second one finds nothing.
    EXPECT_FALSE(SMDeletePalette(palette));
    uint8_t system[256][4];
    EXPECT_EQ(SMGetSystemPaletteEntries(0, 256, system), 256);
    // 200 + 100 runs past the 256 entries; the request is refused whole rather than cut to 56.
    EXPECT_EQ(SMGetSystemPaletteEntries(200, 100, system), 0);
}

} // namespace

/*
 * Builds bitmap sections in memory and checks what the DIB helpers report about them: the raw
 * header bytes, the colour table and the pixels after a stretched draw. Sections are created by
 * width, height and bit depth, and a null result means the request was refused. Header fields are
 * read little-endian at fixed byte offsets.
 */
#include "byteorder.h"
#include "dibutils.h"
#include "smmemorydc.h"

#include <gtest/gtest.h>

namespace {

TEST(DibUtils, SectionHeadersAndColourTables)
{
    struct Case
    {
        int32_t bits;
        uint32_t compression;
        // Offset at which the colour table starts. At 16 and 32 bits three 4-byte colour masks
        // follow the 40-byte header, which gives 52.
        size_t headerBytes;
        uint32_t coloursUsed;
    };
    const Case cases[] = {{1, 0, 40, 2},  {4, 0, 40, 16}, {8, 0, 40, 256},
                          {16, 3, 52, 0}, {24, 0, 40, 0}, {32, 3, 52, 0}};
    for (const Case &c : cases) {
        std::unique_ptr<SMDibSection> dib = DibCreateSection(5, 3, c.bits);
        ASSERT_NE(dib, nullptr) << c.bits;
        const std::vector<uint8_t> info = DibGetInfo(*dib);
        // Room for 256 four-byte entries is there at every depth, used or not: 40 + 1024 = 1064
        // bytes at 24 bits. The reads below rely on this size.
        ASSERT_EQ(info.size(), c.headerBytes + 256 * 4) << c.bits;
        EXPECT_EQ(GetU32LE(&info[0]), 40u);
        EXPECT_EQ(GetU32LE(&info[4]), 5u);
        EXPECT_EQ(GetU32LE(&info[8]), 3u);
        EXPECT_EQ(GetU16LE(&info[12]), 1u);
        EXPECT_EQ(GetU16LE(&info[14]), static_cast<uint32_t>(c.bits));
        EXPECT_EQ(GetU32LE(&info[16]), c.compression) << c.bits;
        EXPECT_EQ(GetU32LE(&info[32]), c.coloursUsed) << c.bits;
        if (c.bits == 32) {
            EXPECT_EQ(GetU32LE(&info[40]), 0xFF0000u);
            EXPECT_EQ(GetU32LE(&info[48]), 0xFFu);
        }
        // Five bits of red in bits 10 to 14, so 16-bit pixels are laid out 5-5-5, not 5-6-5.
        if (c.bits == 16) {
            EXPECT_EQ(GetU32LE(&info[40]), 0x7C00u);
        }
    }
    const std::vector<uint32_t> sixteen = DibCreatePalette(*DibCreateSection(2, 2, 4));
    ASSERT_EQ(sixteen.size(), 16u);
    EXPECT_EQ(sixteen[7], 0xC0C0C0u);
    EXPECT_EQ(sixteen[9], 0xFF0000u); // blue 255 as 0x00BBGGRR
    EXPECT_EQ(sixteen[12], 0x0000FFu);
    EXPECT_EQ(DibCreatePalette(*DibCreateSection(2, 2, 1)), (std::vector<uint32_t>{0, 0xFFFFFF}));
    for (int32_t bits : {0, 2, 12, 64})
        EXPECT_EQ(DibCreateSection(2, 2, bits), nullptr) << bits;
    // The last size has sides shorter than the refused 40000, but needs 20000 * 20000 * 4 = 1.6
    // billion bytes.
    for (auto size : {std::pair{0, 2}, std::pair{2, -1}, std::pair{40000, 1}, std::pair{20000, 20000}})
        EXPECT_EQ(DibCreateSection(size.first, size.second, 32), nullptr);
}

TEST(DibUtils, SpectrumPalette)
{
    const std::vector<uint32_t> palette = DibCreateSpectrumPalette();
    ASSERT_EQ(palette.size(), 256u);
    // Index 200 gives red 0 (200 % 8), green 32 (25 % 8 = 1) and blue 192 (200 / 64 = 3).
    for (uint32_t i : {0u, 1u, 9u, 63u, 64u, 200u, 255u}) {
        EXPECT_EQ(palette[i] & 0xFF, 32 * (i % 8)) << i;
        EXPECT_EQ((palette[i] >> 8) & 0xFF, 32 * ((i / 8) % 8)) << i;
        EXPECT_EQ((palette[i] >> 16) & 0xFF, 64 * (i / 64)) << i;
    }
    // A 32-bit section has no colour table of its own and gets the spectrum palette instead.
    EXPECT_EQ(DibCreatePalette(*DibCreateSection(2, 2, 32)), palette);
}

TEST(DibUtils, DrawStretchesTheWholeSection)
{
    std::unique_ptr<SMDibSection> source = DibCreateSection(2, 1, 32);
    const uint32_t line[2] = {0xFF0000FFu, 0xFF00FF00u}; // blue, green (bytes B, G, R, A)
    source->SetScanLines(0, 1, line);
    std::unique_ptr<SMDibSection> target = DibCreateSection(4, 2, 32);
    SMMemoryDC dc;
    dc.SelectBitmap(target.get());
    EXPECT_TRUE(DibDraw(dc, *source, 0, 0, 4, 2));
    // Doubling both sides makes each source pixel a 2 by 2 block: columns 0 and 1 are blue, 2 and
    // 3 green. GetPixel answers as 0x00BBGGRR, unlike the source words.
    EXPECT_EQ(dc.GetPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(dc.GetPixel(1, 1), 0xFF0000u);
    EXPECT_EQ(dc.GetPixel(3, 1), 0x00FF00u);
    EXPECT_FALSE(DibDraw(dc, *source, 2, 2, 2, 4));
    std::unique_ptr<SMDibSection> missing;
    EXPECT_FALSE(DibLoadResource("no such bitmap", missing, nullptr));
    EXPECT_EQ(missing, nullptr);
}

} // namespace

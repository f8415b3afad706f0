/*
 * Converts rows of 32-bit pixels to 8, 16, 24 and 32-bit destinations and compares the bytes
 * written. A test sets dither modes or matches a palette, then calls SetTarget, which picks the
 * row converter, and finally runs ConvertRow. That order matters, because a later change of modes
 * or palette needs another SetTarget before the choice of converter follows it. Dither patterns
 * depend on the row number and the destination address, so the helpers control both.
 */
#include "frameblitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Converts one row of pixels at destination byte offset `offset` of a
// 16-byte aligned buffer, every block dirty.
std::vector<uint8_t> ConvertAt(CFrameBlitter &blitter, int32_t row, const std::vector<uint32_t> &src,
                               int32_t bytesPerPixel, int32_t offset, uint8_t fill = 0xEE)
{
    // With a base aligned to 16, offset alone decides the low address bits, on which column phases
    // depend. The buffer is shared between calls, so it is refilled each time and the result is
    // copied out.
    alignas(16) static uint8_t buffer[4096];
    std::memset(buffer, fill, sizeof buffer);
    blitter.ConvertRow(row, 0, static_cast<int32_t>(src.size()), 0xFFFFFFFFu, src.data(), buffer + offset);
    // Four bytes after the run are returned too; if they still hold the fill value, the converter
    // stopped in time.
    return std::vector<uint8_t>(buffer + offset, buffer + offset + src.size() * bytesPerPixel + 4);
}

// Only selects the format here: ConvertAt hands its own buffer to ConvertRow, so dummy is not
// written by it. It is returned for tests that check the destination pointer.
uint8_t *Target(int32_t bits, CFrameBlitter &blitter, uint32_t red, uint32_t green, uint32_t blue)
{
    static uint8_t dummy[4 * 16]; // four rows of 16 bytes: room for a target placed a few rows down
    blitter.SetTarget(bits, red, green, blue, 0, dummy, 16, 0, 0);
    return dummy;
}

// Joins the low byte first: 0x08 followed by 0xFC gives 0xFC08.
uint16_t Word16(const std::vector<uint8_t> &bytes, size_t pixel)
{
    return static_cast<uint16_t>(bytes[2 * pixel] | bytes[2 * pixel + 1] << 8);
}

// A cube index is 36 * red + 6 * green + blue with levels 0 to 5, so white is 180 + 30 + 5 = 215
// and 0x336699 is 36 + 12 + 3 = 51. A grey of level 3 is 129 and one of level 2 is 86.
TEST(FrameConvert, CubeIndicesWithAndWithoutDither)
{
    struct Case
    {
        // 0 means no dither, 1 a pattern repeating every 2 x 2 pixels and 2 one repeating every 4
        // x 4.
        int32_t mode8;
        int32_t row;
        uint32_t pixel;
        uint8_t expected[4]; // column phases 0-3
    };
    const Case cases[] = {
        {0, 0, 0x00FFFFFF, {215, 215, 215, 215}},
        {0, 0, 0x00336699, {51, 51, 51, 51}}, // levels 1, 2, 3
        {0, 2, 0x00000000, {0, 0, 0, 0}},
        // 128 scales to 107; thresholds 39 18 34 13 give levels 3 2 3 2.
        {2, 0, 0x00808080, {129, 86, 129, 86}},
        // thresholds 0 21 5 26: 107, 128, 112, 133 give 2, 3, 2, 3.
        {2, 3, 0x00808080, {86, 129, 86, 129}},
        {2, 1, 0x00FFFFFF, {215, 215, 215, 215}},
        {2, 3, 0x00FFFFFF, {215, 215, 215, 215}},
        // 2 x 2: rows 1 and 3 use 0 21 0 21.
        {1, 1, 0x00808080, {86, 129, 86, 129}},
        {1, 2, 0x00808080, {129, 86, 129, 86}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode8 << " row " << c.row);
        CFrameBlitter blitter;
        ASSERT_TRUE(blitter.SetDitherModes(c.mode8, 0));
        Target(8, blitter, 0, 0, 0);
        std::vector<uint32_t> src(8, c.pixel);
        std::vector<uint8_t> out = ConvertAt(blitter, c.row, src, 1, 0);
        // The run starts at offset 0, so pixel i has column phase i & 3 and the eight pixels go
        // through the four phases twice.
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], c.expected[i & 3]) << "pixel " << i;
        EXPECT_EQ(out[8], 0xEE); // nothing past the run
    }
}

TEST(FrameConvert, EveryDitherCellOfWhiteIsTheTopOfTheCube)
{
    for (int32_t mode : {0, 1, 2}) {
        CFrameBlitter blitter;
        blitter.SetDitherModes(mode, 0);
        for (int32_t phase = 0; phase < 4; ++phase) {
            const uint8_t *table = blitter.GetRowTable8(phase);
            ASSERT_NE(table, nullptr);
            // Each column phase has three tables of 256 entries in a row, beginning at 3 * c *
            // 256, which is 1536 for phase 2. The entries already carry their cube weight, so
            // adding one from each table gives the index.
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_EQ(table[3 * c * 256 + 255] + table[(3 * c + 1) * 256 + 255] +
                              table[(3 * c + 2) * 256 + 255],
                          215);
        }
    }
}

TEST(FrameConvert, RowTablesAreSharedByRowPhaseAsTheModeSays)
{
    CFrameBlitter blitter;
    blitter.SetDitherModes(1, 0);
    // Equal pointers show that rows with the same thresholds use one table: mode 1 repeats every
    // two rows, mode 0 uses the same table for rows 0 and 3, and mode 2 keeps rows 0 and 2 apart.
    EXPECT_EQ(blitter.GetRowTable8(0), blitter.GetRowTable8(2));
    EXPECT_EQ(blitter.GetRowTable8(1), blitter.GetRowTable8(3));
    EXPECT_NE(blitter.GetRowTable8(0), blitter.GetRowTable8(1));
    blitter.SetDitherModes(0, 0);
    EXPECT_EQ(blitter.GetRowTable8(0), blitter.GetRowTable8(3));
    blitter.SetDitherModes(2, 0);
    EXPECT_NE(blitter.GetRowTable8(0), blitter.GetRowTable8(2));
}

TEST(FrameConvert, ColumnPhaseFollowsTheDestinationAddress)
{
    CFrameBlitter blitter;
    blitter.SetDitherModes(2, 0);
    Target(8, blitter, 0, 0, 0);
    // Nine pixels from offset 1 split into three up to the word boundary, one word of four and a
    // tail of two.
    std::vector<uint32_t> src(9, 0x00808080);
    // A run starting at an address 1 mod 4: phases 1, 2, 3 first, then whole words.
    std::vector<uint8_t> out = ConvertAt(blitter, 0, src, 1, 1);
    // Indexed by address, not by pixel number: pixel 0 lies at phase 1 and so becomes 86.
    const uint8_t byPhase[4] = {129, 86, 129, 86};
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], byPhase[(i + 1) & 3]) << "pixel " << i;
    EXPECT_EQ(out[9], 0xEE);
}

TEST(FrameConvert, PaletteMatchTakesTheNearestAndLowestEntry)
{
    uint8_t palette[256][4] = {};
    for (int32_t i = 0; i < 256; ++i) {
        palette[i][0] = palette[i][1] = palette[i][2] = 7; // far from everything but black
    }
    // Two equally near entries for white: the lower index wins.
    palette[40][0] = palette[40][1] = palette[40][2] = 254;
    palette[30][0] = palette[30][1] = palette[30][2] = 254;
    // The only saturated entry, and an exact match for cube index 180, pure red.
    palette[200][0] = 255;
    palette[200][1] = 0;
    palette[200][2] = 0;
    CFrameBlitter blitter;
    blitter.SetDitherModes(0, 0);
    ASSERT_TRUE(blitter.MatchPalette(palette));
    EXPECT_TRUE(blitter.IsPaletteMatched());
    EXPECT_EQ(blitter.GetPaletteMap()[215], 30);
    EXPECT_EQ(blitter.GetPaletteMap()[0], 0);        // (7,7,7) ties everywhere: entry 0
    EXPECT_EQ(blitter.GetPaletteMap()[5 * 36], 200); // pure red
    // Index 186 has levels 5, 1, 0. Levels are 51 apart, so its colour is 255, 51, 0.
    EXPECT_EQ(blitter.GetCubeColours()[5 * 36 + 6][0], 255);
    EXPECT_EQ(blitter.GetCubeColours()[5 * 36 + 6][1], 51);

    Target(8, blitter, 0, 0, 0);
    // The mapped converter is chosen because the match was made before SetTarget.
    EXPECT_EQ(blitter.GetConverter(), &CFrameBlitter::Convert8Mapped);
    // The cube indices 215, 180 and 0 go through the palette map and come out as 30, 200 and 0.
    std::vector<uint8_t> out = ConvertAt(blitter, 0, {0x00FFFFFF, 0x00FF0000, 0}, 1, 0);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 200);
    EXPECT_EQ(out[2], 0);

    // A change of dither modes drops the match until the next MatchPalette.
    blitter.SetDitherModes(2, 1);
    EXPECT_FALSE(blitter.IsPaletteMatched());
    // SetTarget has to run again, since it is the call that chooses the converter.
    Target(8, blitter, 0, 0, 0);
    EXPECT_EQ(blitter.GetConverter(), &CFrameBlitter::Convert8);
}

TEST(FrameConvert, SixteenBitLevelsWithAndWithoutDither)
{
    CFrameBlitter blitter;
    Target(16, blitter, 0xF800, 0x07E0, 0x001F);
    std::vector<uint32_t> src = {0x00FF8040, 0x00FF8040, 0x00FF8040};
    std::vector<uint8_t> out = ConvertAt(blitter, 0, src, 2, 0);
    // Without dither the low bits are cut off: 255 >> 3 = 31, 128 >> 2 = 32 and 64 >> 3 = 8,
    // packed as 0xF800 | 0x0400 | 0x0008.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Word16(out, i), 0xFC08);
    EXPECT_EQ(out[6], 0xEE);

    // Dithered: scaled values 248, 126, 62 plus offsets by row and pixel
    // parity (even row: 3 and 1 quarter steps, odd row: 0 and 2).
    blitter.SetDitherModes(0, 1);
    Target(16, blitter, 0xF800, 0x07E0, 0x001F);
    out = ConvertAt(blitter, 0, src, 2, 0);
    // A step is 4 for green and 8 for red and blue. Pixel 0 gets three quarters: green (126 + 3) /
    // 4 = 32, blue (62 + 6) / 8 = 8. Pixel 1 gets one quarter: green 127 / 4 = 31, blue 64 / 8 =
    // 8.
    EXPECT_EQ(Word16(out, 0), 31 << 11 | 32 << 5 | 8);
    EXPECT_EQ(Word16(out, 1), 31 << 11 | 31 << 5 | 8);
    out = ConvertAt(blitter, 1, src, 2, 0);
    // With offset 0 green stays at 126 / 4 = 31 and blue at 62 / 8 = 7; half a step lifts the next
    // pixel to 128 / 4 = 32 and 66 / 8 = 8.
    EXPECT_EQ(Word16(out, 0), 31 << 11 | 31 << 5 | 7);
    EXPECT_EQ(Word16(out, 1), 31 << 11 | 32 << 5 | 8);
    // A run that starts at an address 2 mod 4 takes the odd-pixel entries first.
    out = ConvertAt(blitter, 1, src, 2, 2);
    EXPECT_EQ(Word16(out, 0), 31 << 11 | 32 << 5 | 8);
    EXPECT_EQ(Word16(out, 1), 31 << 11 | 31 << 5 | 7);
    EXPECT_EQ(Word16(out, 2), 31 << 11 | 32 << 5 | 8);
    EXPECT_EQ(out[6], 0xEE);
}

TEST(FrameConvert, FiveFiveFiveMasksRebuildTheTablesOnce)
{
    CFrameBlitter blitter;
    // Builds are counted from here, so the test does not depend on how many happened at
    // construction.
    int32_t builds = blitter.GetTable16Builds();
    Target(16, blitter, 0x7C00, 0x03E0, 0x001F);
    EXPECT_EQ(blitter.GetTable16Builds(), builds + 1);
    Target(16, blitter, 0x7C00, 0x03E0, 0x001F);
    // The same masks again must reuse the tables instead of building them anew.
    EXPECT_EQ(blitter.GetTable16Builds(), builds + 1);
    std::vector<uint8_t> out = ConvertAt(blitter, 0, {0x00FF8040, 0x00FFFFFF}, 2, 0);
    // Green has five bits here: 31 << 10 | 16 << 5 | 8 = 0x7E08.
    EXPECT_EQ(Word16(out, 0), 0x7E08);
    EXPECT_EQ(Word16(out, 1), 0x7FFF);
    // A mask without bits is refused and the tables stay usable.
    Target(16, blitter, 0, 0x03E0, 0x001F);
    EXPECT_EQ(blitter.GetTable16Builds(), builds + 1);
    EXPECT_NE(blitter.GetRowTable16(0), nullptr);
}

TEST(FrameConvert, PackedAndCopiedFormats)
{
    struct Case
    {
        int32_t bits;
        uint32_t redMask;
        CFrameBlitter::RowConvert converter;
        std::vector<uint8_t> pixel; // bytes of 0x00112233
    };
    const Case cases[] = {
        {24, 0xFF0000, &CFrameBlitter::Convert24, {0x33, 0x22, 0x11}},
        {24, 0xFF, &CFrameBlitter::Convert24Swapped, {0x11, 0x22, 0x33}},
        {32, 0xFF0000, &CFrameBlitter::Convert32, {0x33, 0x22, 0x11, 0x00}},
        {32, 0xFF, &CFrameBlitter::Convert32Swapped, {0x11, 0x22, 0x33, 0x00}},
    };
    for (const Case &c : cases) {
        CFrameBlitter blitter;
        // Green and blue masks are the same for each case, so the red mask alone decides between
        // the plain and the swapped byte order.
        Target(c.bits, blitter, c.redMask, 0xFF00, 0xFF);
        EXPECT_EQ(blitter.GetConverter(), c.converter);
        int32_t bytes = c.bits / 8;
        EXPECT_EQ(blitter.GetBytesPerPixel(), bytes);
        // Every alignment and run length up to nine pixels; bytes after the run are kept.
        for (int32_t offset = 0; offset < 4; ++offset) {
            // Short runs at shifted addresses may end before a word boundary is reached, while
            // longer ones have a head, a middle and a tail.
            for (int32_t count = 1; count <= 9; ++count) {
                std::vector<uint32_t> src(count, 0x00112233);
                std::vector<uint8_t> out = ConvertAt(blitter, 0, src, bytes, offset);
                for (int32_t i = 0; i < count; ++i)
                    for (int32_t k = 0; k < bytes; ++k)
                        ASSERT_EQ(out[i * bytes + k], c.pixel[k]) << c.bits << " " << offset;
                EXPECT_EQ(out[count * bytes], 0xEE);
            }
        }
    }
}

TEST(FrameConvert, OtherDepthsLeaveNoConverter)
{
    CFrameBlitter blitter;
    uint8_t *bits = Target(32, blitter, 0xFF0000, 0xFF00, 0xFF);
    EXPECT_NE(blitter.GetConverter(), nullptr);
    // An unsupported depth must remove the converter left by the 32-bit target, or rows would be
    // written in the wrong format.
    blitter.SetTarget(15, 0, 0, 0, 0, bits, 16, 0, 0);
    EXPECT_EQ(blitter.GetConverter(), nullptr);
    EXPECT_EQ(blitter.GetBytesPerPixel(), 4); // unchanged
    blitter.SetTarget(16, 0xF800, 0x07E0, 0x1F, 0, bits, 16, 2, 3);
    // The last two arguments are x and y: three rows of 16 bytes plus two pixels of 2 bytes put
    // the start at byte 52.
    EXPECT_EQ(blitter.GetDest(), bits + 16 * 3 + 2 * 2);
    // No background was set, so the fill is the plain colour one.
    EXPECT_EQ(blitter.GetFill(), &CFrameBlitter::FillColour);
}

TEST(FrameConvert, DirtyMaskSkipsCleanBlocksInBothRows)
{
    CFrameBlitter blitter;
    FrameBlitterFrame frame;
    // A mask bit n then covers row pixels 4n to 4n + 3.
    frame.blockShift = 2; // blocks of four pixels
    blitter.SetFrame(frame);
    Target(32, blitter, 0xFF0000, 0xFF00, 0xFF);
    std::vector<uint32_t> src(32);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint32_t>(i + 1);
    struct Case
    {
        // Mask bits count from the start of the row, not from x. With x = 6 and mask 0b1010,
        // blocks 1 and 3 cover pixels 4-7 and 12-15, of which 6, 7, 12 and 13 lie in the run:
        // offsets 0, 1, 6 and 7.
        int32_t x;
        int32_t width;
        uint32_t mask;
        std::vector<int32_t> converted; // row pixels (from x) that are written
    };
    const Case cases[] = {
        {0, 16, 0b0101, {0, 1, 2, 3, 8, 9, 10, 11}},
        // x = 6 lies in block 1; its first run is two pixels long.
        {6, 8, 0b1010, {0, 1, 6, 7}},
        {6, 8, 0b0110, {0, 1, 2, 3, 4, 5}},
        {0, 6, 0b0011, {0, 1, 2, 3, 4, 5}}, // the run is cut at the width
        {0, 16, 0, {}},
        {4, 200, 0x80000000u, {}}, // bit 31 stands for pixels 124.. only
    };
    for (const Case &c : cases) {
        uint32_t dst[256];
        std::fill(std::begin(dst), std::end(dst), 0xEEEEEEEEu);
        std::vector<uint32_t> row(256);
        // Values 1 to 256 differ from each other and from the 0xEEEEEEEE filler, so a changed
        // destination pixel also shows which source pixel it came from.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint32_t>(i + 1);
        // Source and destination both point at pixel x already, so dst[0] belongs to row pixel x.
        blitter.ConvertRow(0, c.x, c.width, c.mask, row.data() + c.x, reinterpret_cast<uint8_t *>(dst));
        std::vector<int32_t> written;
        for (int32_t i = 0; i < 256; ++i)
            if (dst[i] != 0xEEEEEEEEu) {
                EXPECT_EQ(dst[i], row[c.x + i]);
                written.push_back(i);
            }
        // The last bit stands for the whole rest of the row, not just four pixels. The run covers
        // row pixels 4 to 203, so 124 to 203 are written, 80 in all; the case leaves its list
        // empty and is checked by size and ends.
        if (c.mask == 0x80000000u) {
            // (124 - 4) onwards to the end of the width.
            ASSERT_EQ(written.size(), 200u - 120u);
            EXPECT_EQ(written.front(), 120);
            EXPECT_EQ(written.back(), 199);
        } else {
            EXPECT_EQ(written, c.converted) << "x " << c.x << " mask " << c.mask;
        }
    }
}

} // namespace

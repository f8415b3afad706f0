/*
 * Checks the bitmap class from creation and pixel access through depth conversion, resizing,
 * flipping and blending to its stream format and loading from image files. Most tests run a table
 * of cases on small bitmaps whose pixels are computed from their position, so that a misplaced
 * pixel shows up as a wrong colour. Colours are passed as 32-bit values with alpha on top, then
 * red, green and blue, whatever the depth of the bitmap. The stream tests build blocks byte by
 * byte, then shorten or alter them, to fix both the layout and what a failed load leaves behind.
 */
#include "smbitmap.h"

#include "smfilehandler.h"
#include "smformathandler.h"
#include "smjpghandler.h"
#include "smmemorystream.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// A memory stream holding the bytes, read from the start.
void FillStream(SMMemoryStream &stream, const std::vector<uint8_t> &bytes)
{
    // Writing does not move the position that loads read from, so a test can load straight after
    // this without rewinding. An empty list is skipped because its data pointer may be null.
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
}

std::vector<uint8_t> StreamBytes(SMMemoryStream &stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// A small bitmap whose every pixel differs from its neighbours.
SMBitmap MakePattern(int width, int height, int bits)
{
    // Red steps by 40 per column, green by 50 per row, and blue is x + y: pixel (2, 1) gets red
    // 80, green 50, blue 3. In very wide bitmaps the values spill into the next channel and wrap.
    // That does no harm, since the tests compare with the pattern as it reads back, not with this
    // formula.
    SMBitmap bitmap(width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            0x80000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | uint32_t(x + y));
    return bitmap;
}

void ExpectSamePixels(const SMBitmap &a, const SMBitmap &b)
{
    // The sizes come first so that the loops stay inside both bitmaps. The pitch is not compared,
    // as two equal pictures may have rows of different length. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    ASSERT_EQ(a.GetPixelSize(), b.GetPixelSize());
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

} // namespace

TEST(Bitmap, DefaultAndCreatedBitmaps)
{
    SMBitmap empty;
    EXPECT_EQ(empty.GetWidth(), 0);
    EXPECT_EQ(empty.GetHeight(), 0);
    EXPECT_EQ(empty.GetPitch(), 0);
    EXPECT_EQ(empty.GetPixelSize(), 4);
    // An empty bitmap counts as owning its pixels although it has no block yet, which sets it
    // apart from one that borrows.
    EXPECT_EQ(empty.GetFlags(), SMBitmap::SMBITMAP_OWNS_PIXELS);
    EXPECT_EQ(empty.GetPixels(), nullptr);

    struct Case
    {
        int Width, Height, Bits, Pitch;
        int WantWidth, WantHeight, WantSize, WantPitch;
    };
    const Case cases[] = {
        {10, 10, 16, 0, 10, 10, 4, 40}, // unknown depths become 32 bits
        {5, 3, 24, 0, 5, 3, 3, 15},     // rows are not rounded up
        {5, 3, 24, 20, 5, 3, 3, 20},    // a wider pitch is kept
        {5, 3, 8, 2, 5, 3, 1, 5},       // a narrow one is raised
        {-4, 3, 8, 0, 0, 3, 1, 0},      // negative sizes become 0
    };
    // A null block makes the bitmap allocate its own. Create succeeds in all these cases, even
    // with a negative width, because it corrects the values instead of refusing them.
    for (const Case &c : cases) {
        SMBitmap bitmap;
        EXPECT_TRUE(bitmap.Create(nullptr, c.Width, c.Height, c.Pitch, c.Bits));
        EXPECT_EQ(bitmap.GetWidth(), c.WantWidth);
        EXPECT_EQ(bitmap.GetHeight(), c.WantHeight);
        EXPECT_EQ(bitmap.GetPixelSize(), c.WantSize);
        EXPECT_EQ(bitmap.GetPitch(), c.WantPitch);
    }
}

TEST(Bitmap, CreateRefusesBlocksBeyondThirtyTwoBits)
{
    SMBitmap bitmap(4, 4, 24);
    // 2^30 * 2^30 pixels of four bytes are 2^62 bytes. The refusal also clears the 4 by 4 picture
    // that was there, unlike a failed load from a stream, which keeps it.
    EXPECT_FALSE(bitmap.Create(1 << 30, 1 << 30, 32));
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_EQ(bitmap.GetHeight(), 0);
    EXPECT_EQ(bitmap.GetPixels(), nullptr);
}

TEST(Bitmap, PixelsPerDepthAndOutsideTheBitmap)
{
    struct Case
    {
        int Bits;
        uint32_t Written, Read;
    };
    // At 24 bits alpha is not stored and reads as 0. At 8 bits only the average is kept, and it
    // reads back in all three colour channels: (3 + 0 + 0) / 3 = 1 gives 0x010101.
    const Case cases[] = {
        {32, 0x80FF7F01u, 0x80FF7F01u},
        {24, 0x80FF7F01u, 0x00FF7F01u},
        {8, 0x00FFFFFEu, 0x00FEFEFEu}, // (255 + 255 + 254) / 3 = 254
        {8, 0x00030000u, 0x00010101u},
    };
    for (const Case &c : cases) {
        SMBitmap bitmap(3, 2, c.Bits);
        bitmap.Fill(0);
        EXPECT_TRUE(bitmap.SetPixel(1, 1, c.Written));
        EXPECT_EQ(bitmap.GetPixel(1, 1), c.Read) << c.Bits;
        EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);
        // The four positions just outside a 3 by 2 bitmap, one past each edge. Reads there give 0
        // and writes report failure.
        for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}}) {
            EXPECT_EQ(bitmap.GetPixel(x, y), 0u);
            EXPECT_FALSE(bitmap.SetPixel(x, y, 0xFFFFFFFFu));
        }
        EXPECT_EQ(bitmap.GetScanLine(-1), nullptr);
        EXPECT_EQ(bitmap.GetScanLine(2), nullptr);
    }
    // Memory order is blue, green, red, alpha.
    SMBitmap bitmap(1, 1, 32);
    bitmap.SetPixel(0, 0, 0x44332211u);
    EXPECT_EQ(0, std::memcmp(bitmap.GetPixels(), "\x11\x22\x33\x44", 4));
    EXPECT_TRUE(bitmap.SetPixelAlpha(0, 0, 0x99));
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x99332211u);
}

TEST(Bitmap, DepthConversions)
{
    struct Case
    {
        int From, To;
        uint32_t Colour, Want;
    };
    const Case cases[] = {
        {24, 32, 0x00123456u, 0x00123456u}, // alpha 0
        {32, 24, 0xFF123456u, 0x00123456u}, // alpha dropped
        {32, 8, 0xFFFFFFFEu, 0x00FEFEFEu},  // truncated average
        {8, 24, 0x00808080u, 0x00808080u},  // grey
        {8, 32, 0x00404040u, 0x00404040u},
    };
    for (const Case &c : cases) {
        SMBitmap bitmap(3, 2, c.From);
        bitmap.Fill(c.Colour);
        ASSERT_TRUE(bitmap.SetBitsPerPixel(c.To));
        EXPECT_EQ(bitmap.GetPixelSize(), c.To / 8);
        // The converted rows are packed without padding: three pixels at 24 bits take 9 bytes.
        EXPECT_EQ(bitmap.GetPitch(), 3 * c.To / 8);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bitmap.GetPixel(x, y), c.Want) << c.From << "->" << c.To;
    }
}

TEST(Bitmap, ConversionSkipsRowTailsAndKeepsEightBitsWithoutPalette)
{
    // Each row has six bytes of pixels and a tail of two 99s. The second row starts at byte 8, so
    // its first pixel is 7, 8, 9, or 0x090807. A conversion that ran on through the tail would
    // pick up the 99s instead.
    uint8_t pixels[2 * 8] = {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99};
    SMBitmap copy;
    copy.Create(nullptr, 2, 2, 8, 24);
    std::memcpy(copy.GetPixels(), pixels, sizeof pixels);
    ASSERT_TRUE(copy.SetBitsPerPixel(32));
    EXPECT_EQ(copy.GetPitch(), 8);
    EXPECT_EQ(copy.GetPixel(1, 0), 0x00060504u);
    EXPECT_EQ(copy.GetPixel(0, 1), 0x00090807u);

    SMBitmap grey(4, 1, 8);
    grey.Fill(0x00333333u);
    // Converting 8 bits to 8 bits without a palette has nothing to do, so the block must stay
    // where it is and not be allocated again.
    uint8_t *before = grey.GetPixels();
    EXPECT_TRUE(grey.SetBitsPerPixel(8));
    EXPECT_EQ(grey.GetPixels(), before);
}

TEST(Bitmap, PaletteConversion)
{
    // Entries of four bytes, red, green, blue first.
    const uint8_t palette[] = {0, 0, 0, 0, 0x10, 0x20, 0x30, 0, 0xFF, 0xFF, 0xFC, 0};
    // Palette entries start with red, while pixels in memory start with blue, so the conversion
    // has to swap them. With a palette even 8 to 8 bits converts, storing the average of the
    // entry: (16 + 32 + 48) / 3 = 32, or 0x20, and (255 + 255 + 252) / 3 = 254, or 0xFE.
    for (auto [bits, want1, want2] : {std::tuple{24, 0x00102030u, 0x00FFFFFCu},
                                      {32, 0x00102030u, 0x00FFFFFCu},
                                      {8, 0x00202020u, 0x00FEFEFEu}}) {
        SMBitmap bitmap(2, 1, 8);
        // The indices go straight into the block. SetPixel would treat them as colours and store
        // their average.
        bitmap.GetPixels()[0] = 1;
        bitmap.GetPixels()[1] = 2;
        ASSERT_TRUE(bitmap.SetBitsPerPixel(bits, palette, 4));
        EXPECT_EQ(bitmap.GetPixel(0, 0), want1) << bits;
        EXPECT_EQ(bitmap.GetPixel(1, 0), want2) << bits;
    }
}

TEST(Bitmap, BorrowedPixelsAreNeverChanged)
{
    uint8_t pixels[12] = {};
    SMBitmap bitmap;
    // Passing a block makes the bitmap borrow it. Pitch 0 gives rows of 6 bytes, so two rows fill
    // the 12 bytes exactly. The array is declared before the bitmap because it has to outlive it.
    ASSERT_TRUE(bitmap.Create(pixels, 2, 2, 0, 24));
    EXPECT_EQ(bitmap.GetFlags(), SMBitmap::SMBITMAP_BORROWS_PIXELS);
    EXPECT_EQ(bitmap.GetPixels(), pixels);
    // Each of these would replace the block or rewrite its pixels, so it reports failure and
    // leaves pointer and depth as they were.
    EXPECT_FALSE(bitmap.SetBitsPerPixel(32));
    EXPECT_FALSE(bitmap.SetSize(4, 4, 0));
    EXPECT_FALSE(bitmap.Resize(4, 4));
    EXPECT_FALSE(bitmap.FlipHorizontal());
    EXPECT_FALSE(bitmap.FlipVertical());
    EXPECT_FALSE(bitmap.SwapRedBlue());
    EXPECT_EQ(bitmap.GetPixels(), pixels);
    EXPECT_EQ(bitmap.GetPixelSize(), 3);

    // A copy shares the borrowed block; an owned bitmap's copy has its own.
    SMBitmap shared(bitmap);
    // The copy points at the same array and so depends on its lifetime too.
    EXPECT_EQ(shared.GetPixels(), pixels);
    SMBitmap owned = MakePattern(3, 2, 24);
    owned.SetName("photo.jpg");
    SMBitmap copy(owned);
    EXPECT_NE(copy.GetPixels(), owned.GetPixels());
    EXPECT_EQ(copy.GetName(), SMString("photo.jpg"));
    ExpectSamePixels(copy, owned);
}

TEST(Bitmap, ResizePicksNearestEarlierPixels)
{
    struct Case
    {
        int From, To;
        std::vector<int> Columns;
    };
    // The source index is the target index * From / To, rounded down. From 2 to 3 that gives 0, 2
    // / 3 = 0 and 4 / 3 = 1, hence the columns 0, 0, 1.
    const Case cases[] = {{3, 2, {0, 1}}, {2, 3, {0, 0, 1}}, {4, 2, {0, 2}}, {2, 4, {0, 0, 1, 1}}};
    for (const Case &c : cases) {
        SMBitmap bitmap(c.From, c.From, 32);
        // The colour encodes the source position, row * 16 + column, so a wrong pixel shows where
        // it came from. The largest bitmap is 4 wide, so no two positions share a value.
        for (int y = 0; y < c.From; ++y)
            for (int x = 0; x < c.From; ++x)
                bitmap.SetPixel(x, y, uint32_t(y * 16 + x));
        ASSERT_TRUE(bitmap.Resize(c.To, c.To));
        ASSERT_EQ(bitmap.GetWidth(), c.To);
        EXPECT_EQ(bitmap.GetPitch(), c.To * 4);
        for (int j = 0; j < c.To; ++j)
            for (int i = 0; i < c.To; ++i)
                EXPECT_EQ(bitmap.GetPixel(i, j), uint32_t(c.Columns[j] * 16 + c.Columns[i]));
    }
}

TEST(Bitmap, ResizeAndSetSizeEdges)
{
    SMBitmap empty;
    // There are no pixels to scale, so the call succeeds and the bitmap stays empty instead of
    // becoming 10 by 10.
    EXPECT_TRUE(empty.Resize(10, 10));
    EXPECT_EQ(empty.GetWidth(), 0);
    EXPECT_EQ(empty.GetPixels(), nullptr);

    SMBitmap bitmap = MakePattern(4, 4, 24);
    // One zero side empties the bitmap in both directions, although the height asked for was 5.
    // The depth is kept.
    EXPECT_TRUE(bitmap.Resize(0, 5));
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_EQ(bitmap.GetHeight(), 0);
    EXPECT_EQ(bitmap.GetPitch(), 0);
    EXPECT_EQ(bitmap.GetPixelSize(), 3);

    // SetSize keeps the top-left overlap and takes the wider pitch.
    const SMBitmap original = MakePattern(4, 3, 32);
    SMBitmap cropped(original);
    // Two pixels need only 8 bytes, but the 64 asked for is used. The overlap of 4 by 3 and 2 by 5
    // is two columns and three rows, and only that part is compared.
    ASSERT_TRUE(cropped.SetSize(2, 5, 64));
    EXPECT_EQ(cropped.GetPitch(), 64);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(cropped.GetPixel(x, y), original.GetPixel(x, y));
}

TEST(Bitmap, FlipsAndChannelSwap)
{
    // Every depth; widths of one pixel, odd and even; rows longer than the
    // stretch rows are exchanged in; a pitch with padding.
    struct Case
    {
        int Width, Height, Bits, Pitch;
    };
    const Case cases[] = {{3, 3, 24, 0}, {1, 4, 32, 0},    {4, 1, 8, 0},     {2, 5, 8, 0},
                          {5, 2, 32, 0}, {1700, 3, 24, 0}, {1100, 4, 32, 0}, {3, 4, 24, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Width << "x" << c.Height << " " << c.Bits << " bit, pitch " << c.Pitch);
        SMBitmap original = MakePattern(c.Width, c.Height, c.Bits);
        // The pattern is made with packed rows, so the padding is added afterwards with the size
        // unchanged. In the last case 9 bytes of pixels sit in rows of 16, and the flips must
        // leave the 7 spare bytes out.
        if (c.Pitch > 0) {
            ASSERT_TRUE(original.SetSize(c.Width, c.Height, c.Pitch));
        }
        // Three separate copies, so that each operation starts from the same picture and the
        // original stays for comparison.
        SMBitmap h(original), v(original), s(original);
        ASSERT_TRUE(h.FlipHorizontal());
        ASSERT_TRUE(v.FlipVertical());
        ASSERT_TRUE(s.SwapRedBlue());
        int mismatches = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                const uint32_t colour = original.GetPixel(x, y);
                // The swap keeps alpha and green in place and exchanges the lowest byte with the
                // one at bit 16. At 8 bits all channels read the same, so the expected value
                // equals the original.
                const bool same = h.GetPixel(x, y) == original.GetPixel(c.Width - 1 - x, y) &&
                                  v.GetPixel(x, y) == original.GetPixel(x, c.Height - 1 - y) &&
                                  s.GetPixel(x, y) == ((colour & 0xFF00FF00u) | (colour & 0xFF) << 16 |
                                                       (colour >> 16 & 0xFF));
                // At most five pixels are reported per case, or a fault in the 1700 pixel row
                // would flood the output.
                if (!same && mismatches++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
    }
    // Flipping an empty bitmap changes nothing.
    SMBitmap empty;
    EXPECT_TRUE(empty.FlipHorizontal());
    EXPECT_TRUE(empty.FlipVertical());
}

TEST(Bitmap, BlendingDividesBy256)
{
    // The first colour is weighted by alpha and the second by 255 - alpha, and both are divided by
    // 256, so full weight falls a step short: 255 * 255 / 256 = 254, or 0xFE. With alpha 0, in the
    // last line, the second colour loses that step as well.
    EXPECT_EQ(SMBitmap::BlendColours(0xFFFFFFFFu, 0, 255), 0x00FEFEFEu);
    EXPECT_EQ(SMBitmap::BlendColours(0x00102030u, 0x00000000u, 128, 128), 0x00081018u);
    EXPECT_EQ(SMBitmap::BlendColours(0x00FF0000u, 0x000000FFu, 0), 0x000000FEu);

    SMBitmap target(3, 1, 32);
    target.Fill(0x7F0000FFu);
    SMBitmap source(2, 1, 32);
    source.SetPixel(0, 0, 0xFFFF0000u);
    source.SetPixel(1, 0, 0x00FF0000u);
    // The source covers columns 1 and 2. Its opaque red replaces the blue with 254 of red, while
    // its second pixel has alpha 0 and only dims the blue from 255 to 254.
    target.DrawBlended(1, 0, source);
    EXPECT_EQ(target.GetPixel(0, 0), 0x7F0000FFu);
    EXPECT_EQ(target.GetPixel(1, 0), 0x7FFE0000u); // the destination keeps its alpha
    EXPECT_EQ(target.GetPixel(2, 0), 0x7F0000FEu); // even alpha 0 loses a step
    target.DrawBlended(2, 0, source);              // the second pixel falls outside
    EXPECT_EQ(target.GetPixel(2, 0), 0x7FFE0000u);

    SMBitmap keyed(3, 1, 32);
    keyed.Fill(0);
    SMBitmap sprite(2, 1, 32);
    sprite.SetPixel(0, 0, 0x00FF00FFu); // the key: transparent
    sprite.SetPixel(1, 0, 0x12345678u);
    // Pixels equal to the key leave the target alone, and the others are copied whole, alpha byte
    // 0x12 included.
    keyed.DrawTransparent(0, 0, sprite, 0x00FF00FFu);
    EXPECT_EQ(keyed.GetPixel(0, 0), 0u);
    EXPECT_EQ(keyed.GetPixel(1, 0), 0x12345678u);
}

TEST(Bitmap, StreamBlockLayout)
{
    SMBitmap bitmap;
    bitmap.Create(nullptr, 2, 1, 8, 24); // pitch 8: the row tail is not written
    bitmap.SetPixel(0, 0, 0x00030201u);
    bitmap.SetPixel(1, 0, 0x00060504u);
    SMMemoryStream stream;
    bitmap.SaveToStream(&stream);
    // Little-endian: a two-byte version, four zero bytes, then width, height and bits per pixel as
    // four bytes each, 18 bytes in all. The rows follow, each pixel blue first. The pitch is not
    // stored.
    const std::vector<uint8_t> want = {1, 0, 0,  0, 0, 0, 2, 0, 0, 0, 1, 0,
                                       0, 0, 24, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(StreamBytes(stream), want);

    for (int bits : {8, 24, 32}) {
        const SMBitmap original = MakePattern(5, 3, bits);
        SMMemoryStream saved;
        original.SaveToStream(&saved);
        // Starts with another size and depth, so the match below proves that the load replaced
        // both. The name is not part of the block and stays.
        SMBitmap loaded(1, 1, 8);
        loaded.SetName("kept");
        ASSERT_EQ(loaded.LoadFromStream(&saved), SM_OK);
        ExpectSamePixels(loaded, original);
        EXPECT_EQ(loaded.GetName(), SMString("kept"));
        // The load ends exactly behind the block, so other data may follow it in the same stream.
        EXPECT_EQ(saved.GetPosition(), saved.GetSize());
    }
}

TEST(Bitmap, StreamBlockOfVersionZeroIsSkipped)
{
    SMMemoryStream stream;
    // Only the two version bytes are read. The 9s stay in the stream, and the load counts as a
    // success that leaves the bitmap as it was.
    FillStream(stream, {0, 0, 9, 9, 9, 9});
    SMBitmap bitmap = MakePattern(2, 2, 24);
    const SMBitmap before(bitmap);
    EXPECT_EQ(bitmap.LoadFromStream(&stream), SM_OK);
    EXPECT_EQ(stream.GetPosition(), 2);
    ExpectSamePixels(bitmap, before);
}

// A cache of a picture tells pictures apart by serial and change count:
// every operation that makes or changes the whole picture counts, reading
// does not, and no two bitmaps share a serial, copies included.
TEST(Bitmap, ChangeCountRisesWithEveryChangeOfThePictureAndSerialsDiffer)
{
    SMMemoryStream block;
    MakePattern(4, 3, 32).SaveToStream(&block);
    const SMBitmap source = MakePattern(2, 2, 32);
    struct Case
    {
        const char *Name;
        std::function<void(SMBitmap &)> Change;
    };
    const Case changes[] = {
        {"Create", [](SMBitmap &b) { b.Create(4, 3, 32); }},
        {"Create over a borrowed block",
         [](SMBitmap &b) {
             // Static because the bitmap goes on borrowing the block after this lambda has
             // returned.
             static uint8_t pixels[4 * 3 * 4];
             b.Create(pixels, 4, 3, 16, 32);
         }},
        {"Fill", [](SMBitmap &b) { b.Fill(0xFF123456u); }},
        {"Fill at 24 bits",
         [](SMBitmap &b) {
             b.SetBitsPerPixel(24);
             // The conversion raises the count by itself, so Fill is measured from here. The check
             // in the loop below would pass on the conversion alone.
             const uint64_t converted = b.GetChangeCount();
             b.Fill(0x123456u);
             EXPECT_GT(b.GetChangeCount(), converted);
         }},
        {"SetBitsPerPixel", [](SMBitmap &b) { b.SetBitsPerPixel(24); }},
        {"SetSize", [](SMBitmap &b) { b.SetSize(5, 3, 0); }},
        {"Resize", [](SMBitmap &b) { b.Resize(8, 6); }},
        {"FlipHorizontal", [](SMBitmap &b) { b.FlipHorizontal(); }},
        {"FlipVertical", [](SMBitmap &b) { b.FlipVertical(); }},
        {"SwapRedBlue", [](SMBitmap &b) { b.SwapRedBlue(); }},
        {"DrawTransparent", [&](SMBitmap &b) { b.DrawTransparent(1, 1, source, 0); }},
        {"DrawBlended", [&](SMBitmap &b) { b.DrawBlended(1, 1, source); }},
        {"LoadFromStream",
         [&](SMBitmap &b) {
             // The block is shared and was read to its end by any earlier load, so it is rewound
             // first.
             block.SetPosition(0);
             ASSERT_EQ(b.LoadFromStream(&block), SM_OK);
         }},
    };
    for (const Case &c : changes) {
        SMBitmap bitmap = MakePattern(4, 3, 32);
        // Both are read before the change. The count has to rise while the serial stays, since the
        // bitmap is still the same object.
        const uint64_t serial = bitmap.GetSerial(), count = bitmap.GetChangeCount();
        c.Change(bitmap);
        EXPECT_GT(bitmap.GetChangeCount(), count) << c.Name;
        EXPECT_EQ(bitmap.GetSerial(), serial) << c.Name;
    }

    SMBitmap bitmap = MakePattern(4, 3, 32);
    const uint64_t count = bitmap.GetChangeCount();
    // Reading a pixel, fetching a row, saving and being copied must all leave the count as it is.
    bitmap.GetPixel(1, 1);
    bitmap.GetScanLine(2);
    SMMemoryStream saved;
    bitmap.SaveToStream(&saved);
    const SMBitmap copy(bitmap);
    EXPECT_EQ(bitmap.GetChangeCount(), count);
    EXPECT_NE(copy.GetSerial(), bitmap.GetSerial());
    // A bitmap made where a freed one lay is still another picture.
    uint64_t freed = 0;
    {
        // The first bitmap is gone before the second is made, so the second may well get the same
        // address. A serial taken from the address would then repeat.
        SMBitmap first(4, 3, 32);
        freed = first.GetSerial();
    }
    SMBitmap second(4, 3, 32);
    EXPECT_NE(second.GetSerial(), freed);
}

TEST(Bitmap, DamagedStreamBlocksFailAndLeaveTheBitmap)
{
    // Builds the 18 header bytes of a version 1 block without any rows. The cast to unsigned makes
    // the shifts well defined for negative values: -1 becomes four bytes of 0xFF.
    auto header = [](int32_t width, int32_t height, int32_t bits) {
        std::vector<uint8_t> bytes = {1, 0, 0, 0, 0, 0};
        for (int32_t v : {width, height, bits})
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return bytes;
    };
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // A 4 by 4 picture at 24 bits needs 48 bytes of rows, and this block has 40.
    std::vector<uint8_t> shortRows = header(4, 4, 24);
    shortRows.resize(shortRows.size() + 40);
    // A header that cannot describe a picture is corrupt. One that is plausible but promises more
    // than the stream holds is an unexpected end: 1000 * 1000 * 4 asks for 4,000,000 bytes where
    // none follow.
    const Case cases[] = {
        {"negative width", header(-1, 4, 24), SM_ERROR_CORRUPT},
        {"negative height", header(4, -4, 24), SM_ERROR_CORRUPT},
        {"unknown depth", header(4, 4, 16), SM_ERROR_CORRUPT},
        {"huge", header(0x7FFFFFFF, 0x7FFFFFFF, 32), SM_ERROR_CORRUPT},
        {"more rows than bytes", header(1000, 1000, 32), SM_ERROR_UNEXPECTED_EOF},
        {"short rows", shortRows, SM_ERROR_UNEXPECTED_EOF},
        {"short header", {1, 0, 0, 0, 0, 0, 4, 0}, SM_ERROR_UNEXPECTED_EOF},
        {"empty", {}, SM_ERROR_UNEXPECTED_EOF},
    };
    for (const Case &c : cases) {
        SMMemoryStream stream;
        FillStream(stream, c.Bytes);
        SMBitmap bitmap = MakePattern(3, 2, 32);
        const SMBitmap before(bitmap);
        EXPECT_EQ(bitmap.LoadFromStream(&stream), c.Result) << c.Name;
        // A failed load must not leave a half-read picture, so size, depth and pixels are compared
        // with the copy made before it.
        ExpectSamePixels(bitmap, before);
    }
}

TEST(Bitmap, TruncatedAndFlippedBlocksNeverCrash)
{
    SMMemoryStream saved;
    MakePattern(6, 4, 24).SaveToStream(&saved);
    const std::vector<uint8_t> block = StreamBytes(saved);
    // Every length short of the whole block has to fail, from the empty stream to one byte
    // missing.
    for (size_t length = 0; length < block.size(); ++length) {
        SMMemoryStream stream;
        FillStream(stream, std::vector<uint8_t>(block.begin(), block.begin() + long(length)));
        SMBitmap bitmap;
        EXPECT_NE(bitmap.LoadFromStream(&stream), SM_OK) << length;
    }
    // Only the 18 header bytes are altered, by the lowest bit, the highest bit and all bits in
    // turn.
    for (size_t i = 0; i < 18; ++i)
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> flipped = block;
            flipped[i] ^= mask;
            SMMemoryStream stream;
            FillStream(stream, flipped);
            SMBitmap bitmap;
            const int result = bitmap.LoadFromStream(&stream);
            // Some altered headers still load: flipping the lowest bit of the first byte gives
            // version 0, which is skipped with success. So the test only asks that a picture that
            // loads needs no more bytes than the block has. The product is taken in 64 bits so
            // that it cannot overflow.
            if (result == SM_OK) {
                EXPECT_LE(int64_t(bitmap.GetWidth()) * bitmap.GetHeight() * bitmap.GetPixelSize(),
                          int64_t(block.size()));
            }
        }
}

TEST(Bitmap, FilesLoadThroughTheImageRegistry)
{
    EXPECT_FALSE(SMBitmap::RegisterFileHandler(nullptr));
    ASSERT_TRUE(SMBitmap::RegisterFileHandler(new SMJPGHandler));
    SMBitmap bitmap;
    // Set before the load to show that loading a file does not put another name in its place.
    bitmap.SetName("front photograph");
    ASSERT_EQ(bitmap.LoadFromFile(SMFixturePath("graphics/baseline.jpg").c_str()), SM_OK);
    EXPECT_EQ(bitmap.GetWidth(), 48);
    EXPECT_EQ(bitmap.GetHeight(), 16);
    EXPECT_EQ(bitmap.GetName(), SMString("front photograph"));
    // A file that no handler recognises and a JPEG file that fails while loading give different
    // errors, so a caller can tell the two apart.
    EXPECT_EQ(bitmap.LoadFromFile(SMFixturePath("audio/mono8.wav").c_str()), SM_ERROR_NOT_RECOGNISED);
    EXPECT_EQ(bitmap.LoadFromFile(SMFixturePath("graphics/cutheader.jpg").c_str()), SM_ERROR_INTERNAL);
    // At least one, not exactly one, because other code in the same process may have registered
    // handlers too.
    EXPECT_GE(SMBitmap::GetFileHandlers().GetHandlerCount(), 1);
}

/*
 * Checks cursor images, the frames built from them, and the cursors and lists that hold the
 * frames, from single pixels up to the chunks they write. The tests build small objects by hand
 * and compare exact bytes, colours or counts. A frame joins a picture plane, a mask and a hotspot,
 * and a resize has to keep the three in step. A cursor takes over a frame only when it accepts it,
 * so a refused or replaced frame stays with the test, held in a unique_ptr. The chunk tests write
 * into a byte buffer and walk the nested chunks again to compare their layout.
 */
#include "cursor.h"

#include "chunkwalker.h"
#include "keytrack.h"
#include "world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A colour frame with n distinct colours (the rest of its pixels take the
// last one).
CCursorFrame *ColourFrame(uint32_t size, uint32_t colours)
{
    // The caller owns the frame until a cursor accepts it.
    auto *frame = new CCursorFrame(size, size, ZRUNTIME_CURSOR_COLOR);
    for (uint32_t i = 0; i < size * size; ++i) {
        // The count is exact only if colours is at least 1 and at most size * size; with fewer
        // pixels the later colours never appear.
        const uint32_t c = std::min(i, colours - 1);
        // The index is split over red and green so that more than 256 colours stay distinct: index
        // 299 gives red 43 and green 1.
        frame->GetColorPlane()->SetPixel(int32_t(i % size), int32_t(i / size),
                                         {uint8_t(c), uint8_t(c >> 8), 7});
    }
    return frame;
}

} // namespace

TEST(CursorImage, MaskLayoutAndPixels)
{
    CMaskCursorImage mask(10, 1);
    // Ten pixels of one bit each need two bytes, and the pad flag tells that the row does not fill
    // its last byte.
    EXPECT_EQ(mask.GetRowBytes(), 2u);
    EXPECT_EQ(mask.GetPadFlag(), 1);
    // The size is one byte more than the rows take: 2 x 1 + 1 = 3 here, and 2 x 2 + 1 = 5 for the
    // 16 x 2 mask below.
    EXPECT_EQ(mask.GetSize(), 3u);
    // A blue of 1 is enough to set the bit; the mask keeps no colour, so the pixel reads back as
    // white.
    mask.SetPixel(9, 0, {0, 0, 1});
    // The leftmost pixel is the top bit of its byte: pixel 9 is bit 1 of byte 1, 0x80 >> 1 = 0x40.
    EXPECT_EQ(mask.GetPixels()[1], 0x40);
    EXPECT_EQ(mask.GetPixel(9, 0), (CCursorColor{255, 255, 255}));
    // Out of range: ignored and black.
    mask.SetPixel(10, 0, {1, 1, 1});
    mask.SetPixel(-1, 0, {1, 1, 1});
    EXPECT_EQ(mask.GetPixel(10, 0), CCursorColor{});
    EXPECT_EQ(mask.GetPixels()[2], 0);
    EXPECT_EQ(mask.GetColorCount(), 2u);
    mask.SetPixel(9, 0, {});
    EXPECT_EQ(mask.GetPixels()[1], 0);
    CMaskCursorImage whole(16, 2);
    EXPECT_EQ(whole.GetRowBytes(), 2u);
    EXPECT_EQ(whole.GetPadFlag(), 0);
    EXPECT_EQ(whole.GetSize(), 5u);
}

TEST(CursorImage, NewColourImagesAreBlackAndCountOneColour)
{
    // Before, a new colour image's pixels were left as the allocator gave
    // them and went into "72SC" so.
    CRgbCursorImage image(5, 3);
    // Five by three pixels of three bytes each make 45 bytes.
    EXPECT_EQ(image.GetPixels(), std::vector<uint8_t>(45, 0));
    EXPECT_EQ(image.GetColorCount(), 1u);
    // The count is cached until the image is marked changed.
    image.SetPixel(0, 0, {1, 2, 3});
    // The image now holds two colours but still reports one, so code that sets pixels after a
    // count was taken has to call MarkColorsDirty before it counts again.
    EXPECT_EQ(image.GetColorCount(), 1u);
    image.MarkColorsDirty();
    EXPECT_EQ(image.GetColorCount(), 2u);
}

TEST(CursorImage, ReduceAndRemapColours)
{
    CRgbCursorImage image(10, 1);
    for (int x = 0; x < 10; ++x)
        image.SetPixel(x, 0, {uint8_t(10 * x), 0, 0});
    const std::vector<uint8_t> before = image.GetPixels();
    // Ten colours already fit a limit of 16, so the reduction must not touch a byte.
    image.ReduceColors(16);
    EXPECT_EQ(image.GetPixels(), before);
    // The three most frequent colours: 0 (x4), 200 (x3), 100 (x2), 250.
    CRgbCursorImage counted(10, 1);
    const uint8_t reds[] = {0, 0, 0, 0, 200, 200, 200, 100, 100, 250};
    for (int x = 0; x < 10; ++x)
        counted.SetPixel(x, 0, {reds[x], 0, 0});
    CColorCountList counts;
    EXPECT_EQ(counted.CountColors(&counts), 4u);
    EXPECT_EQ(counts.GetFirstEntry()->Count, 4u);
    // With three colours kept, 250 is the one dropped. Its pixel takes the nearest colour left,
    // 200 (50 away), while the pixels of 100 keep theirs.
    counted.ReduceColors(3);
    EXPECT_EQ(counted.GetPixel(9, 0).R, 200);
    EXPECT_EQ(counted.GetPixel(7, 0).R, 100);
    EXPECT_EQ(counted.GetColorCount(), 3u);
    // Remapping to a palette: nearest, the earlier entry on a tie.
    CColorCountList palette;
    palette.Append(new CColorCountEntry({0, 0, 0}, 1));
    palette.Append(new CColorCountEntry({100, 0, 0}, 1));
    // Pixel 5 has red 50, as far from 0 as from 100, and takes the earlier entry; pixel 6 has red
    // 60 and is nearer to 100.
    image.RemapToPalette(&palette);
    EXPECT_EQ(image.GetPixel(5, 0).R, 0);
    EXPECT_EQ(image.GetPixel(6, 0).R, 100);
    image.RemapToPalette(nullptr);
}

TEST(CursorImage, TwoLevelPattern)
{
    // Pattern values by level: grey 128 clears every bit (all white),
    // black none (all black), red alone b1, blue at level 10 b0 only. Even
    // rows start at phase 2, odd rows at 0.
    const struct
    {
        CCursorColor Color;
        // The red values expected in columns 0 to 3 of each row.
        std::vector<uint8_t> Row0, Row1;
    } cases[] = {
        {{128, 128, 128}, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {{0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{128, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}},
        {{0, 0, 80}, {0, 255, 0, 0}, {0, 0, 0, 255}},
    };
    for (const auto &c : cases) {
        // Two more colours in the last columns make two a reduction.
        CRgbCursorImage image(6, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x)
                image.SetPixel(x, y, x < 4 ? c.Color : CCursorColor{uint8_t(x), 1, 1});
        // Columns 4 and 5 hold {4, 1, 1} and {5, 1, 1}, which makes three colours against a limit
        // of two. The case colour alone would fit the limit, and the pattern would not be applied.
        image.ReduceColors(2);
        std::vector<uint8_t> row0, row1;
        // The two phases show as a shift by two columns: red alone is lit in column 0 of row 0 and
        // in column 2 of row 1.
        for (int x = 0; x < 4; ++x) {
            row0.push_back(image.GetPixel(x, 0).R);
            row1.push_back(image.GetPixel(x, 1).R);
            // Equal red and blue show that a tinted pixel comes out as plain black or white.
            EXPECT_EQ(image.GetPixel(x, 1).B, image.GetPixel(x, 1).R);
        }
        EXPECT_EQ(row0, c.Row0);
        EXPECT_EQ(row1, c.Row1);
    }
}

TEST(CursorImage, ResizeAveragesUnmaskedBlocksAndRefusesEmptySizes)
{
    EXPECT_EQ(CursorBlockStep(32, 32, 16, 16), 2);
    // The step is the size ratio rounded up: 32 / 10 = 3.2 gives 4.
    EXPECT_EQ(CursorBlockStep(32, 32, 10, 10), 4);
    EXPECT_EQ(CursorBlockStep(32, 32, 32, 32), 1);
    // One unmasked red pixel and three masked white ones become red.
    CRgbCursorImage image(4, 4);
    CMaskCursorImage mask(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            image.SetPixel(x, y, {255, 255, 255});
            mask.SetPixel(x, y, {1, 1, 1});
        }
    image.SetPixel(0, 0, {255, 0, 0});
    // A clear mask bit means that the pixel is visible and counts in the average.
    mask.SetPixel(0, 0, {});
    // A block without unmasked pixels stays black; one with two unmasked
    // pixels averages them.
    image.SetPixel(2, 2, {100, 0, 0});
    image.SetPixel(3, 3, {50, 10, 0});
    mask.SetPixel(2, 2, {});
    mask.SetPixel(3, 3, {});
    // The image has to be resized before its mask, because it reads the mask at the old 4 x 4 size
    // to tell which pixels of each 2 x 2 block count.
    ASSERT_TRUE(image.Resize(2, 2, &mask));
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_EQ(image.GetSize(), 12u);
    EXPECT_EQ(image.GetPixel(0, 0), (CCursorColor{255, 0, 0}));
    EXPECT_EQ(image.GetPixel(1, 0), CCursorColor{});
    // Only the two unmasked pixels are averaged: red (100 + 50) / 2 = 75 and green (0 + 10) / 2 =
    // 5. The white ones under the mask add nothing.
    EXPECT_EQ(image.GetPixel(1, 1), (CCursorColor{75, 5, 0}));
    // The mask keeps a bit only where its block has no pixel clear in both.
    CMaskCursorImage copy(4, 4);
    copy.SetPixel(1, 1, {1, 1, 1});
    // The mask is its own mask here, so the resize has to read the old bits while it makes the new
    // ones.
    ASSERT_TRUE(mask.Resize(2, 2, &mask));
    EXPECT_FALSE(mask.IsSet(0, 0));
    EXPECT_TRUE(mask.IsSet(1, 0));
    EXPECT_FALSE(mask.IsSet(1, 1));
    // Growing copies pixels in place.
    ASSERT_TRUE(image.Resize(3, 3, nullptr));
    EXPECT_EQ(image.GetPixel(0, 0), (CCursorColor{255, 0, 0}));
    // This pixel has no source in the 2 x 2 image and is filled with black.
    EXPECT_EQ(image.GetPixel(2, 2), CCursorColor{});
    // Before, a width or height of 0 divided by zero.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 2}}) {
        EXPECT_FALSE(image.Resize(w, h, nullptr));
        EXPECT_FALSE(copy.Resize(w, h, nullptr));
    }
    // A refused resize leaves the image at the size of the last one that succeeded.
    EXPECT_EQ(image.GetWidth(), 3u);
    EXPECT_EQ(copy.GetWidth(), 4u);
}

TEST(CursorFrame, DepthResizeAndCopies)
{
    const struct
    {
        uint32_t Colours;
        int32_t Depth;
    } depths[] = {{1, 1}, {2, 1}, {3, 4}, {16, 4}, {17, 8}, {256, 8}, {300, 24}};
    for (const auto &d : depths) {
        // 20 x 20 gives 400 pixels, enough room for the 300 colours of the last case.
        std::unique_ptr<CCursorFrame> frame(ColourFrame(20, d.Colours));
        // The depth is the smallest of 1, 4, 8 and 24 bits that can number the frame's colours.
        // The cases stand on both sides of the limits 2, 16 and 256.
        EXPECT_EQ(frame->GetDepth(), d.Depth) << d.Colours;
    }
    CCursorFrame mono(8, 8, ZRUNTIME_CURSOR_MONOCHROME);
    EXPECT_EQ(mono.GetDepth(), 1);

    CCursorFrame frame(32, 32, ZRUNTIME_CURSOR_COLOR);
    frame.SetHotspotX(15);
    frame.SetHotspotY(9);
    frame.SetName("arrow");
    // Copied before the resize, so that planes shared by mistake would show as a changed width
    // below.
    CCursorFrame copy(frame);
    ASSERT_TRUE(frame.Resize(16, 16));
    // The hotspot scales with the frame and rounds down: 15 x 16 / 32 = 7.5 gives 7, and 9 x 16 /
    // 32 = 4.5 gives 4.
    EXPECT_EQ(frame.GetHotspotX(), 7);
    EXPECT_EQ(frame.GetHotspotY(), 4);
    EXPECT_EQ(frame.GetWidth(), 16u);
    EXPECT_EQ(frame.GetMask()->GetWidth(), 16u);
    // The copy has planes of its own.
    EXPECT_EQ(copy.GetWidth(), 32u);
    EXPECT_STREQ(copy.GetName(), "arrow");
    EXPECT_EQ(copy.GetHotspotX(), 15);
    // A refused size must not move the hotspot either, or it would no longer fit the unchanged
    // planes.
    EXPECT_FALSE(frame.Resize(0, 16));
    EXPECT_EQ(frame.GetHotspotX(), 7);
    CCursorFrame empty;
    EXPECT_FALSE(empty.Resize(4, 4));
}

TEST(Cursor, FramesAreUniqueAndTheBestFits)
{
    CCursor cursor;
    EXPECT_EQ(cursor.FindBestFrame(16, 16, 8), nullptr);
    CCursorFrame *big = ColourFrame(32, 200);
    ASSERT_TRUE(cursor.AddFrame(big));
    std::unique_ptr<CCursorFrame> same(ColourFrame(32, 100));
    // Frames count as equal by size and depth, not by their pixels: 100 and 200 colours both need
    // 8 bits. The refused frame still belongs to the caller.
    EXPECT_FALSE(cursor.AddFrame(same.get()));
    CCursorFrame *small = new CCursorFrame(16, 16, ZRUNTIME_CURSOR_MONOCHROME);
    ASSERT_TRUE(cursor.AddFrame(small));
    // Depth weighs more than size: the 32 x 32 frame of 8 bits beats the monochrome one that has
    // exactly the wanted size.
    EXPECT_EQ(cursor.FindBestFrame(16, 16, 8), big);
    EXPECT_EQ(cursor.FindBestFrame(16, 16, 1), small);
    CCursorFrame *small8 = ColourFrame(16, 200);
    ASSERT_TRUE(cursor.AddFrame(small8));
    EXPECT_EQ(cursor.FindBestFrame(16, 16, 8), small8);
    // Replacing: the new frame may match only the one it replaces.
    EXPECT_FALSE(cursor.ReplaceFrame(small, same.get()));
    // A replaced frame is handed back, not deleted, so the test has to free it.
    std::unique_ptr<CCursorFrame> old(big);
    ASSERT_TRUE(cursor.ReplaceFrame(big, same.release()));
    EXPECT_NE(cursor.GetFirstFrame(), big);
    // The new frame takes the old one's place in the order instead of going to the end.
    EXPECT_EQ(cursor.GetFirstFrame()->Next(), small);
}

TEST(Cursor, ACursorOrKeyTrackIsNoItemOfItsOwnList)
{
    // Each is a list and an item of another list at once; linked into
    // itself, it would delete itself with its items.
    CWorld world;
    CCursor *cursor = world.GetCursors().AddCursor();
    ASSERT_TRUE(cursor->AddFrame(ColourFrame(16, 100)));
    EXPECT_EQ(cursor->Append(cursor), -1);
    EXPECT_FALSE(cursor->InsertBefore(cursor, cursor->GetFirstFrame()));
    EXPECT_EQ(cursor->GetCount(), 1);
    // The refusal has to come before any unlinking, so the cursor is still in the world's list.
    EXPECT_EQ(cursor->GetList(), &world.GetCursors());

    CKeyTrack track;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The key gives InsertAfter a valid neighbour, so that only the item itself can be the cause
    // of the refusal.
    ASSERT_NE(track.AddKey(0, identity, false), nullptr);
    EXPECT_EQ(track.Append(&track), -1);
    EXPECT_FALSE(track.InsertAfter(&track, track.GetFirstKey()));
    EXPECT_EQ(track.GetKeyCount(), 1);
    EXPECT_EQ(track.GetList(), nullptr);
}

TEST(Cursor, WritesItsFramesChunks)
{
    CCursor cursor;
    cursor.SetName("Cursor1");
    cursor.SetId(44);
    auto *colour = new CCursorFrame(3, 2, ZRUNTIME_CURSOR_COLOR);
    colour->SetHotspotX(1);
    colour->SetHotspotY(2);
    colour->GetColorPlane()->SetPixel(2, 1, {9, 8, 7});
    colour->GetMask()->SetPixel(0, 0, {1, 0, 0});
    ASSERT_TRUE(cursor.AddFrame(colour));
    auto *mono = new CCursorFrame(10, 1, ZRUNTIME_CURSOR_MONOCHROME);
    mono->SetName("mono");
    ASSERT_TRUE(cursor.AddFrame(mono));
    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(cursor.Write(s)); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "72Sb");
    CFieldReader head(chunks[0].Payload);
    EXPECT_EQ(head.String(), "Cursor1");
    EXPECT_EQ(head.U32(), 44u);
    EXPECT_EQ(chunks[1].Tag, "72Ss");
    const std::vector<CWalkedChunk> frames = WalkChunks(chunks[1].Payload);
    ASSERT_EQ(frames.size(), 2u);
    const struct
    {
        // The frame's header stores the height before the width.
        uint32_t Height, Width;
        uint8_t Kind;
        const char *Name, *Plane;
        // Colour takes three bytes a pixel, 3 x 2 x 3 = 18. A mask takes its rows and one byte
        // more: 1 x 2 + 1 = 3 for the 3 x 2 frame and 2 x 1 + 1 = 3 for the 10 x 1 one.
        size_t PlaneBytes, MaskBytes;
    } expected[] = {{2, 3, 2, "", "72SC", 18, 3}, {1, 10, 1, "mono", "72SM", 3, 3}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].Tag, "72ST");
        const std::vector<CWalkedChunk> parts = WalkChunks(frames[i].Payload);
        ASSERT_EQ(parts.size(), 4u);
        EXPECT_EQ(parts[0].Tag, "72St");
        CFieldReader st(parts[0].Payload);
        EXPECT_EQ(st.U32(), expected[i].Height);
        EXPECT_EQ(st.U32(), expected[i].Width);
        EXPECT_EQ(st.U8(), expected[i].Kind);
        EXPECT_EQ(st.String(), expected[i].Name);
        EXPECT_TRUE(st.AtEnd());
        EXPECT_EQ(parts[1].Tag, "72SX");
        const std::vector<CWalkedChunk> plane = WalkChunks(parts[1].Payload);
        ASSERT_EQ(plane.size(), 1u);
        EXPECT_EQ(plane[0].Tag, expected[i].Plane);
        // The 8 bytes before the pixels are the plane's width and height.
        EXPECT_EQ(plane[0].Payload.size(), 8 + expected[i].PlaneBytes);
        EXPECT_EQ(parts[2].Tag, "72SA");
        const std::vector<CWalkedChunk> mask = WalkChunks(parts[2].Payload);
        ASSERT_EQ(mask.size(), 1u);
        EXPECT_EQ(mask[0].Tag, "72SM");
        EXPECT_EQ(parts[3].Tag, "72SH");
    }
    const std::vector<CWalkedChunk> parts = WalkChunks(frames[0].Payload);
    const std::vector<uint8_t> rgb = WalkChunks(parts[1].Payload)[0].Payload;
    // Pixel (2, 1) at byte 3 (1 x 3 + 2), after width and height; the rest
    // stays 0.
    EXPECT_EQ(rgb[8 + 15], 9);
    // Pixel 5 starts at byte 5 x 3 = 15, with red first and blue last at 17.
    EXPECT_EQ(rgb[8 + 17], 7);
    // Of the 18 pixel bytes only the three of the pixel that was set differ from 0.
    EXPECT_EQ(std::count(rgb.begin() + 8, rgb.end(), 0), 15);
    EXPECT_EQ(WalkChunks(parts[2].Payload)[0].Payload[8], 0x80);
    CFieldReader hot(parts[3].Payload);
    EXPECT_EQ(hot.U32(), 1u);
    EXPECT_EQ(hot.U32(), 2u);
}

TEST(CursorList, NamesByCountIdsAndChunks)
{
    CWorld world;
    CCursorList &list = world.GetCursors();
    CCursor *cursors[3];
    for (auto &c : cursors)
        c = list.AddCursor();
    EXPECT_STREQ(cursors[2]->GetName(), "Cursor3");
    EXPECT_LT(cursors[0]->GetId(), cursors[1]->GetId());
    EXPECT_EQ(list.FindById(cursors[1]->GetId()), cursors[1]);
    // No cursor answers to id 0.
    EXPECT_EQ(list.FindById(0), nullptr);
    EXPECT_EQ(list.FindByName("Cursor2"), cursors[1]);
    EXPECT_EQ(list.FindByName("cursor2"), nullptr);
    EXPECT_EQ(list.FindByName(nullptr), nullptr);
    ASSERT_TRUE(cursors[0]->AddFrame(new CCursorFrame(8, 8, ZRUNTIME_CURSOR_MONOCHROME)));
    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(list.Write(s)); }));
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A cursor without frames still gets a chunk of its own.
        EXPECT_EQ(chunks[i].Tag, "72SB");
        // The list adds nothing to what a cursor writes itself, so the payloads have to match byte
        // for byte.
        EXPECT_EQ(chunks[i].Payload, BytesWritten([&](CChunkStream &s) { cursors[i]->Write(s); }));
    }
    // Names follow the count: after a removal the next name repeats one.
    list.Remove(cursors[0]);
    // Two cursors are left, so the new one is called Cursor3 although another already has that
    // name; FindByName cannot tell such cursors apart.
    EXPECT_STREQ(list.AddCursor()->GetName(), "Cursor3");
}

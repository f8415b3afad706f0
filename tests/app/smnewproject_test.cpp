// The new-project dialog's decisions without its window: who owns the
// pictures, the perimeter set and the mirroring of a side picture that
// faces left.

#include "smnewproject.h"

#include "smbitmap.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A 24-bit picture whose left column is red and the rest blue.
SMBitmap *Picture(int width, int height)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The row address is asked for on each line, so the code does not assume that rows
            // follow each other without padding. Bytes run blue, green, red.
            uint8_t *pixel = bitmap->GetScanLine(y) + x * 3;
            pixel[0] = x == 0 ? 0 : 255;
            pixel[1] = 0;
            pixel[2] = x == 0 ? 255 : 0;
        }
    return bitmap;
}

TEST(NewProjectChoice, PicturesAreReplacedFreedAndMade32Bit)
{
    SMBitmap *front = nullptr, *side = nullptr;
    int32_t perimeterSet = 1;
    // The choice works on the caller's own variables: setting or removing a picture changes front
    // and side here, and perimeterSet is written directly.
    SMNewProjectChoice choice(front, side, perimeterSet);
    choice.Start();
    EXPECT_EQ(perimeterSet, 0);
    EXPECT_FALSE(choice.CanFinish());
    EXPECT_FALSE(choice.IsLeftEnabled());

    // The new picture is handed over: the test keeps no pointer to it and reads the 32-bit result,
    // 4 bytes a pixel, through front.
    choice.SetPicture(SMNEWPROJECT_FRONT, Picture(8, 6));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->GetPixelSize(), 4);
    EXPECT_TRUE(choice.CanFinish());
    EXPECT_FALSE(choice.IsLeftEnabled());
    // Replacing frees the old picture (the sanitizer build catches a leak).
    choice.SetPicture(SMNEWPROJECT_FRONT, Picture(4, 4));
    EXPECT_EQ(front->GetWidth(), 4);
    // A side picture is what enables the left-facing option; the front picture alone is enough to
    // finish.
    choice.SetPicture(SMNEWPROJECT_SIDE, Picture(5, 5));
    EXPECT_TRUE(choice.IsLeftEnabled());
    EXPECT_EQ(choice.GetPicture(SMNEWPROJECT_SIDE), side);
    choice.RemovePicture(SMNEWPROJECT_SIDE);
    EXPECT_EQ(side, nullptr);
    EXPECT_FALSE(choice.IsLeftEnabled());
    // Both boxes are empty from here on, so the test has nothing to delete.
    choice.RemovePicture(SMNEWPROJECT_FRONT);
    EXPECT_EQ(front, nullptr);
    EXPECT_FALSE(choice.CanFinish());
    // Removing from an empty box is harmless.
    choice.RemovePicture(SMNEWPROJECT_FRONT);
}

TEST(NewProjectChoice, FinishSetsThePerimeterSetAndMirrorsALeftFacingSideOnce)
{
    struct Case
    {
        const char *Name;
        bool WithSide;
        bool Advanced;
        bool FacingLeft;
        int32_t PerimeterSet;
        bool Mirrored;
    };
    const Case cases[] = {
        {"standard, facing right", true, false, false, 0, false},
        {"advanced, facing left", true, true, true, 1, true},
        {"facing left without a side picture", false, false, true, 0, false},
        {"advanced without a side picture", false, true, false, 1, false},
    };
    for (const Case &c : cases) {
        SMBitmap *front = Picture(4, 4);
        SMBitmap *side = c.WithSide ? Picture(6, 3) : nullptr;
        // 7 is neither expected result, so a value that was never written would show.
        int32_t perimeterSet = 7;
        SMNewProjectChoice choice(front, side, perimeterSet);
        choice.Start();
        choice.Finish(c.Advanced, c.FacingLeft);
        EXPECT_EQ(perimeterSet, c.PerimeterSet) << c.Name;
        // The front picture is never mirrored.
        EXPECT_EQ(front->GetPixel(0, 0) & 0xFFFFFF, 0xFF0000u) << c.Name;
        // The red column marks the left edge. In a picture 6 wide, mirroring moves it from x = 0
        // to x = 5, and the opposite edge must then not be red. The mask drops the top byte, which
        // is not part of the colour.
        if (side) {
            uint32_t red = 0xFF0000;
            EXPECT_EQ(side->GetPixel(c.Mirrored ? 5 : 0, 1) & 0xFFFFFF, red) << c.Name;
            EXPECT_NE(side->GetPixel(c.Mirrored ? 0 : 5, 1) & 0xFFFFFF, red) << c.Name;
        }
        // The pictures outlive Finish and belong to the caller, so they are deleted here through
        // the same variables the choice worked on.
        delete front;
        delete side;
    }
}

TEST(NewProjectChoice, CentredTextStartsHalfTheSpareRoomInRoundingTowardZero)
{
    struct Case
    {
        int Box, Text, Start;
    };
    // Half of 157 - 14 = 143 is 71. For a text wider than its box, (10 - 15) / 2 gives -2, where a
    // right shift or rounding down would give -3.
    const Case cases[] = {{165, 41, 62}, {157, 14, 71}, {10, 10, 0}, {11, 4, 3}, {10, 15, -2}, {0, 3, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(SMNewProjectCentre(c.Box, c.Text), c.Start) << c.Box << " " << c.Text;
}

} // namespace

#include "frameblitter.h"
#include "texturenodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A frame of w x h 32-bit pixels, optionally with dirty masks, an optional
// 2 x 2 supersampled render target, and a 32-bit destination of the frame's size.
struct Scene
{
    int32_t w, h, scale;
    std::vector<uint32_t> frame, target, dest;
    std::vector<uint32_t> mask, prevMask, targetMask, targetPrevMask;

    Scene(int32_t width, int32_t height, bool masks, int32_t scaleFactor = 1)
        : w(width), h(height), scale(scaleFactor)
    {
        frame.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 0x00100000u + static_cast<uint32_t>(i);
        dest.assign(frame.size(), 0xDEADBEEFu);
        if (scale == 2)
            target.assign(frame.size() * 4, 0x0BADF00Du);
        if (masks) {
            mask.assign(h, 0);
            prevMask.assign(h, 0);
            if (scale == 2) {
                targetMask.assign(2 * h, 0);
                targetPrevMask.assign(2 * h, 0);
            }
        }
    }

    FrameBlitterFrame Describe()
    {
        FrameBlitterFrame f;
        f.frame = frame.data();
        f.width = w;
        f.height = h;
        f.pitch = w * 4;
        f.blockShift = 2;
        f.mask = mask.empty() ? nullptr : mask.data();
        f.prevMask = prevMask.empty() ? nullptr : prevMask.data();
        if (scale == 2) {
            f.target = target.data();
            f.targetWidth = 2 * w;
            f.targetHeight = 2 * h;
            f.targetPitch = 8 * w;
            f.targetBlockShift = 3;
            f.targetMask = targetMask.empty() ? nullptr : targetMask.data();
            f.targetPrevMask = targetPrevMask.empty() ? nullptr : targetPrevMask.data();
        } else {
            f.target = frame.data();
            f.targetWidth = w;
            f.targetHeight = h;
            f.targetPitch = w * 4;
            f.targetBlockShift = 2;
            f.targetMask = f.mask;
            f.targetPrevMask = f.prevMask;
        }
        return f;
    }

    void Attach(CFrameBlitter &blitter)
    {
        blitter.SetFrame(Describe());
        blitter.SetTarget(32, 0xFF0000, 0xFF00, 0xFF, 0, reinterpret_cast<uint8_t *>(dest.data()), w * 4, 0,
                          0);
    }
};

TEST(FrameBlitter, InterleavedOddHeightShowsTheSecondFieldFromItsMiddle)
{
    Scene scene(8, 5, false);
    std::vector<uint32_t> original = scene.frame;
    CFrameBlitter blitter;
    scene.Attach(blitter);
    blitter.SetInterlaced(1);
    EXPECT_FALSE(blitter.Present(0, 0, 8, 5, 0));
    const int32_t frameRowOf[5] = {0, 3, 1, 4, 2};
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(scene.dest[r * 8 + x], original[frameRowOf[r] * 8 + x]) << r;
}

TEST(FrameBlitter, FrameWithoutMasksIsConvertedAndClearedWhole)
{
    Scene scene(40, 3, false); // longer than 32 blocks of the frame's block size would cover
    std::vector<uint32_t> original = scene.frame;
    CFrameBlitter blitter;
    scene.Attach(blitter);
    CBackgroundNode background(0x00123456);
    blitter.SetBackground(&background);
    blitter.Present(0, 0, 40, 3, 0);
    EXPECT_EQ(scene.dest, original);
    EXPECT_TRUE(blitter.ClearTarget(0));
    EXPECT_EQ(scene.frame, std::vector<uint32_t>(scene.frame.size(), 0x00123456));
}

TEST(FrameBlitter, OnlyDirtyBlocksAreConvertedAndCleared)
{
    Scene scene(16, 2, true);
    std::vector<uint32_t> original = scene.frame;
    CFrameBlitter blitter;
    scene.Attach(blitter);
    CBackgroundNode background(0x00ABCDEF);
    background.SetChanged(false); // a new node reports a change, which would force a frame more
    blitter.SetBackground(&background);
    // The first frame after SetBackground treats every block as changed.
    blitter.Present(0, 0, 16, 2, 0);
    EXPECT_EQ(scene.dest, original);
    EXPECT_TRUE(blitter.ClearTarget(0));
    EXPECT_EQ(scene.frame, std::vector<uint32_t>(32, 0x00ABCDEF));
    EXPECT_EQ(scene.mask, std::vector<uint32_t>(2, 0)); // the bracket cleared the masks

    // A block counts for two frames: the forced first frame is shown again whole.
    std::fill(scene.dest.begin(), scene.dest.end(), 0xDEADBEEFu);
    blitter.Present(0, 0, 16, 2, 0);
    EXPECT_EQ(scene.dest, std::vector<uint32_t>(32, 0x00ABCDEF));
    blitter.ClearTarget(0);

    // Next frame: the device draws block 1 of row 0 only.
    for (int32_t x = 4; x < 8; ++x)
        scene.frame[x] = 0x00000077;
    scene.mask[0] = 0b10;
    std::fill(scene.dest.begin(), scene.dest.end(), 0xDEADBEEFu);
    blitter.Present(0, 0, 16, 2, 0);
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(scene.dest[i], (i >= 4 && i < 8) ? 0x00000077u : 0xDEADBEEFu) << i;
    blitter.ClearTarget(0);
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(scene.frame[i], 0x00ABCDEFu) << i;

    // The frame after that redraws what changed in the previous one, then nothing.
    std::fill(scene.dest.begin(), scene.dest.end(), 0xDEADBEEFu);
    blitter.Present(0, 0, 16, 2, 0);
    EXPECT_EQ(scene.mask[0], 0b10u);
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(scene.dest[i], (i >= 4 && i < 8) ? 0x00ABCDEFu : 0xDEADBEEFu) << i;
    blitter.ClearTarget(0);
    std::fill(scene.dest.begin(), scene.dest.end(), 0xDEADBEEFu);
    blitter.Present(0, 0, 16, 2, 0);
    EXPECT_EQ(scene.dest, std::vector<uint32_t>(32, 0xDEADBEEFu));
    blitter.ClearTarget(0);

    // Invalidate forces every block once.
    blitter.Invalidate();
    std::fill(scene.dest.begin(), scene.dest.end(), 0xDEADBEEFu);
    blitter.Present(0, 0, 16, 2, 0);
    EXPECT_EQ(scene.dest, std::vector<uint32_t>(32, 0x00ABCDEF));
}

TEST(FrameBlitter, ClearWhilePresentingFillsTwoSupersampledRowsPerScreenRow)
{
    Scene scene(8, 3, true, 2);
    CFrameBlitter blitter;
    scene.Attach(blitter);
    CBackgroundNode background(0x00000042);
    blitter.SetBackground(&background);
    // Rows 0 and 2 present; row 1 is outside the rectangle.
    blitter.Present(0, 0, 8, 1, 1);
    blitter.Present(0, 2, 8, 1, 1);
    for (int32_t row = 0; row < 6; ++row)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(scene.target[row * 16 + x], (row / 2 == 1) ? 0x0BADF00Du : 0x00000042u)
                << row << " " << x;
    // The fill was done while presenting: ClearTarget (false) only closes the bracket.
    EXPECT_TRUE(blitter.IsDirtyOpen());
    EXPECT_TRUE(blitter.ClearTarget(0));
    EXPECT_FALSE(blitter.IsDirtyOpen());
    EXPECT_EQ(scene.target[16 * 2], 0x0BADF00Du);
    // The supersampled masks moved to the previous-frame masks and were cleared.
    EXPECT_EQ(scene.targetPrevMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(scene.targetMask[0], 0u);
    EXPECT_EQ(scene.mask[0], 0u);
}

TEST(FrameBlitter, RefusesWithoutTargetOrConverter)
{
    Scene scene(4, 4, false);
    CFrameBlitter blitter;
    EXPECT_TRUE(blitter.ClearTarget(1)); // no fill function yet: only the bracket
    scene.Attach(blitter);
    FrameBlitterFrame none;
    blitter.SetFrame(none);
    EXPECT_FALSE(blitter.ClearTarget(1));
    EXPECT_FALSE(blitter.Present(0, 0, 4, 4, 1));
    scene.Attach(blitter);
    // A rectangle reaching past the frame is cut to it.
    blitter.Present(2, 2, 100, 100, 0);
    EXPECT_EQ(scene.dest[2 * 4 + 2], scene.frame[2 * 4 + 2]);
    EXPECT_EQ(scene.dest[0], 0xDEADBEEFu);
}

TEST(FrameBlitter, StretchedBackgroundImageSpansTheTarget)
{
    // A 4 x 2 image: pixel (x, y) = 0x10 * y + x.
    std::vector<uint8_t> pixels(4 * 2 * 4, 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            pixels[(y * 4 + x) * 4] = static_cast<uint8_t>(0x10 * y + x);
    auto *image = new CRgbaImageNode("bg", 4, 2, pixels.data());
    CBackgroundNode background(image, 1);
    Scene scene(8, 4, false, 2); // target 16 x 8
    CFrameBlitter blitter;
    scene.Attach(blitter);
    blitter.SetBackground(&background);
    EXPECT_EQ(blitter.GetFill(), &CFrameBlitter::FillImage);
    EXPECT_TRUE(blitter.ClearTarget(1));
    ASSERT_EQ(blitter.GetColumnMapLength(), 16);
    for (int32_t row = 0; row < 8; ++row) {
        for (int32_t x = 0; x < 16; ++x) {
            // Columns in pairs over the width, image rows over the height.
            uint32_t expected = 0x10u * static_cast<uint32_t>(row / 4) + static_cast<uint32_t>(x / 4);
            ASSERT_EQ(scene.target[row * 16 + x] & 0xFF, expected) << row << " " << x;
        }
    }
}

} // namespace

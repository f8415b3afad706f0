/*
 * Drives the software device from sizing to a finished frame. SetSize lays out the frame, the
 * target and per-row masks in which one bit stands for a block of pixels; PrepareView derives the
 * projection; RenderQueued draws the batches, reduces a 2 x 2 target into the frame and resets the
 * depth of dirty blocks. The tests write masks and buffers directly to choose what counts as
 * dirty, and must do so after SetSize, which marks the blocks dirty. Scale applies at the next
 * SetSize, so it is set first.
 */
#include "camera.h"
#include "clipper.h"
#include "softwaredevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(SoftwareDevice, SizesScalesAndModes)
{
    CSoftwareDevice d;
    ASSERT_TRUE(d.Init());
    EXPECT_EQ(d.GetType(), 0x54464F53u);
    const struct
    {
        int32_t width, frameShift;
    } shifts[] = {{256, 3}, {257, 4}, {100, 3}, {1, 3}, {1024, 5}, {1600, 6}};
    // The shift is the smallest, from 3 up, that fits a row into the 32 bits of its mask: 256 >> 3
    // is exactly 32 blocks, 257 needs blocks of 16, and 1600 needs 64.
    for (const auto &c : shifts) {
        ASSERT_TRUE(d.SetSize(c.width, 4));
        EXPECT_EQ(d.GetFrameBlockShift(), c.frameShift) << c.width;
        for (int32_t r = 0; r < 4; ++r)
            EXPECT_EQ(d.GetFrameMask()[r], 0xFFFFFFFFu);
    }
    EXPECT_FALSE(d.SetScale(2, 1));
    EXPECT_FALSE(d.SetScale(3, 3));
    EXPECT_TRUE(d.SetScale(2, 2));
    EXPECT_EQ(d.GetTargetWidth(), 1600) << "the scale applies at the next size";
    ASSERT_TRUE(d.SetSize(300, 200));
    EXPECT_EQ(d.GetTargetWidth(), 600);
    EXPECT_EQ(d.GetTargetHeight(), 400);
    // The target has its own shift: 600 pixels need blocks of 32, while the 300 of the frame fit
    // in blocks of 16.
    EXPECT_EQ(d.GetTargetBlockShift(), 5);
    EXPECT_EQ(d.GetFrameBlockShift(), 4);
    EXPECT_NE(d.GetTarget(), d.GetFrame());
    for (int32_t r = 0; r < 400; ++r)
        ASSERT_EQ(d.GetTargetMask()[r], 0xFFFFFFFFu);

    EXPECT_TRUE(d.SetInterlaced(1));
    EXPECT_FALSE(d.SetInterlaced(2));
    EXPECT_EQ(d.IsInterlaced(), 1);
    EXPECT_FALSE(d.SetField(-1));
    EXPECT_TRUE(d.SetField(1));
    EXPECT_EQ(d.GetField(), 1);

    EXPECT_FALSE(d.SetSize(-1, 10));
    // 40000 x 40000 is 1.6 billion pixels, or 6.4 billion bytes at four each. After the refusals
    // there is no frame at all; the earlier 300 x 200 one is not kept.
    EXPECT_FALSE(d.SetSize(40000, 40000)) << "a target too large to address";
    EXPECT_EQ(d.GetFrame(), nullptr);
}

TEST(SoftwareDevice, PrepareViewProjection)
{
    CSoftwareDevice d;
    ASSERT_TRUE(d.Init());
    ASSERT_TRUE(d.SetSize(200, 100));
    CCamera camera;
    camera.SetNearDistance(0.0f);
    d.SetCamera(&camera);
    float m[16];
    d.PrepareView(m);
    // A near distance of 0 is replaced by a tiny negative value, so the near depth is never zero
    // here.
    EXPECT_FLOAT_EQ(d.GetZNear(), -1e-10f);
    // This is a reference, so the checks further down see what later PrepareView calls write.
    const SpanTarget &t = d.GetSpanTarget();
    EXPECT_FLOAT_EQ(t.viewCentreX, 100.0f);
    // The negative half width mirrors x: a projected 1 lands at 100 - 100 = 0 and -1 at 200.
    EXPECT_FLOAT_EQ(t.viewHalfWidth, -100.0f);
    EXPECT_FLOAT_EQ(t.viewCentreY, 50.0f);
    EXPECT_FLOAT_EQ(t.viewHalfHeight, 50.0f);

    camera.SetNearDistance(1.0f);
    camera.SetFarDistance(100.0f);
    float left, right;
    camera.GetHorizontalExtent(left, right);
    d.SetSubpixelOffset(0.5f, 0.25f);
    d.PrepareView(m);
    // Near over far, negated: -(1 / 100).
    EXPECT_FLOAT_EQ(d.GetZNear(), -0.01f);
    EXPECT_FLOAT_EQ(t.zNearScaled, -0.01f * 1073741824.0f);
    float l2, r2;
    camera.GetHorizontalExtent(l2, r2);
    EXPECT_EQ(l2, left) << "the extents are put back";
    EXPECT_EQ(r2, right);

    // Interlaced fields each take half of the rows.
    d.SetInterlaced(1);
    // The fields are stacked in one target: field 0 fills rows 0 to 49 around centre 25, field 1
    // rows 50 to 99 around 50 + 25 = 75.
    d.SetField(0);
    d.PrepareView(m);
    EXPECT_FLOAT_EQ(t.viewCentreY, 25.0f);
    EXPECT_FLOAT_EQ(t.viewHalfHeight, 25.0f);
    d.SetField(1);
    d.PrepareView(m);
    EXPECT_FLOAT_EQ(t.viewHalfHeight, 25.0f);
    EXPECT_FLOAT_EQ(t.viewCentreY, 75.0f);
}

TEST(SoftwareDevice, DepthIsResetInDirtyBlocksOnly)
{
    CSoftwareDevice d;
    ASSERT_TRUE(d.Init());
    ASSERT_TRUE(d.SetSize(256, 4)); // blocks of 8 pixels
    const size_t n = 256 * 4;
    std::fill(d.GetDepth(), d.GetDepth() + n, 5u);
    std::fill(d.GetTargetMask(), d.GetTargetMask() + 4, 0u);
    // The reset covers blocks marked in either mask, so both are emptied before single bits are
    // set.
    std::fill(d.GetTargetPrevMask(), d.GetTargetPrevMask() + 4, 0u);
    d.GetTargetMask()[1] = 0x80000006u;     // pixels 8-23 and 248-255
    d.GetTargetPrevMask()[1] = 0x00000010u; // pixels 32-39
    d.GetTargetPrevMask()[3] = 0x00000001u;
    EXPECT_TRUE(d.RenderQueued());
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            const bool reset =
                (y == 1 && ((x >= 8 && x < 24) || (x >= 32 && x < 40) || x >= 248)) || (y == 3 && x < 8);
            ASSERT_EQ(d.GetDepth()[y * 256 + x], reset ? 0u : 5u) << x << "," << y;
        }
}

TEST(SoftwareDevice, TwoByTwoReduction)
{
    // Widths where the frame and target blocks line up (256) and where a
    // target block is half a frame block (100).
    for (int32_t width : {256, 100}) {
        CSoftwareDevice d;
        ASSERT_TRUE(d.Init());
        ASSERT_TRUE(d.SetScale(2, 2));
        ASSERT_TRUE(d.SetSize(width, 4));
        const int32_t tw = 2 * width;
        uint32_t *t = d.GetTarget();
        for (int32_t i = 0; i < tw * 8; ++i)
            t[i] =
                0x00010203u * static_cast<uint32_t>(i % 7) + 0x00FF00FFu * static_cast<uint32_t>(i % 3 == 0);
        std::fill(d.GetTargetMask(), d.GetTargetMask() + 8, 0u);
        std::fill(d.GetTargetPrevMask(), d.GetTargetPrevMask() + 8, 0u);
        // 0xAB marks frame pixels that the reduction did not touch.
        std::fill(d.GetFrame(), d.GetFrame() + width * 4, 0xABu);
        // Only the even target row of pair 1 changed, in its last block.
        const int32_t lastBlock = (tw - 1) >> d.GetTargetBlockShift();
        // Target rows 2 and 3 feed frame row 1. Marking row 2 alone must be enough, although the
        // mean also reads row 3. The bit is 31 for width 256 (511 >> 4) and 24 for width 100 (199
        // >> 3).
        d.GetTargetMask()[2] = 1u << lastBlock;
        EXPECT_TRUE(d.RenderQueued());
        const uint32_t *f = d.GetFrame();
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p0 = t[(2 * y) * tw + 2 * x], p1 = t[(2 * y) * tw + 2 * x + 1];
                const uint32_t p2 = t[(2 * y + 1) * tw + 2 * x], p3 = t[(2 * y + 1) * tw + 2 * x + 1];
                uint32_t mean = 0;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = ((p0 >> 8 * c) & 255) + ((p1 >> 8 * c) & 255) + ((p2 >> 8 * c) & 255) +
                                       ((p3 >> 8 * c) & 255);
                    // The four samples are added per channel, at most 1020, and the division drops
                    // the remainder.
                    mean |= (s / 4) << (8 * c);
                }
                // The last pixel lies in the marked block. The rest of row 1 is left unchecked,
                // and the other rows must keep their filler.
                if (y == 1 && x == width - 1) {
                    EXPECT_EQ(f[y * width + x], mean) << width << " at " << x;
                }
                if (y != 1) {
                    EXPECT_EQ(f[y * width + x], 0xABu) << width << " clean row " << y;
                }
            }
        EXPECT_NE(d.GetFrameMask()[1], 0u);
    }
}

TEST(SoftwareDevice, DrawsABatchEndToEnd)
{
    for (int32_t scale : {1, 2}) {
        CSoftwareDevice d;
        ASSERT_TRUE(d.Init());
        ASSERT_TRUE(d.SetScale(scale, scale));
        ASSERT_TRUE(d.SetSize(64, 48));
        // Has to come before the vertices are computed, because they are worked back from the
        // centre and half sizes it stores.
        d.PrepareView(nullptr);
        RenderBatch *b = d.NewBatch();
        ASSERT_NE(b, nullptr);
        b->stateBlock = new uint32_t[2]{2u << 8, 0x00336699u};
        b->cornerCount = 3;
        b->corners = new uint16_t[6]{0, 0, 0, 1, 0, 2};
        const SpanTarget &t = d.GetSpanTarget();
        b->vertices = new float[9];
        const float pts[3][2] = {{2, 2}, {60, 2}, {2, 40}};
        for (int32_t i = 0; i < 3; ++i) {
            // Inverts the screen mapping: x = 2 at scale 1 gives (2 - 32) / -32 = 0.9375, and at
            // scale 2 (4 - 64) / -64, the same value. The triangle therefore covers the same frame
            // pixels at both scales.
            b->vertices[3 * i] = (pts[i][0] * scale - t.viewCentreX) / t.viewHalfWidth;
            b->vertices[3 * i + 1] = (pts[i][1] * scale - t.viewCentreY) / t.viewHalfHeight;
            b->vertices[3 * i + 2] = 1000.0f / t.zNearScaled;
        }
        EXPECT_TRUE(d.RenderQueued());
        // (10, 10) lies inside the triangle; (60, 45) is below its lowest corner at y = 40 and
        // keeps the cleared 0.
        EXPECT_EQ(d.GetFrame()[10 * 64 + 10], 0x00336699u) << scale;
        EXPECT_EQ(d.GetFrame()[45 * 64 + 60], 0u) << scale;
        EXPECT_EQ(d.GetDepth()[10 * d.GetTargetWidth() + 10], 0u) << "depth reset after the frame";
        EXPECT_EQ(d.GetBatches(), nullptr);
    }
}

} // namespace

namespace {

TEST(SoftwareDevice, InterlacedFieldResetsItsOwnRows)
{
    for (int32_t field : {0, 1}) {
        CSoftwareDevice d;
        ASSERT_TRUE(d.Init());
        ASSERT_TRUE(d.SetSize(64, 8));
        ASSERT_TRUE(d.SetInterlaced(1));
        ASSERT_TRUE(d.SetField(field));
        std::fill(d.GetDepth(), d.GetDepth() + 64 * 8, 9u);
        EXPECT_TRUE(d.RenderQueued());
        // SetSize left the target blocks dirty, so the field alone decides which rows are reset: 0
        // to 3 for field 0, 4 to 7 for field 1. The other half keeps its 9.
        for (int32_t y = 0; y < 8; ++y)
            EXPECT_EQ(d.GetDepth()[y * 64 + 3], (y >= 4) == (field == 1) ? 0u : 9u) << field << " row " << y;
    }
}

} // namespace

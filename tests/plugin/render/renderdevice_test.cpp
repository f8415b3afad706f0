/*
 * Tests the device's bookkeeping without a display: scale, scratch buffers, generated textures,
 * batch and triangle queues, and handles. Each test builds its own recording device, so no state
 * carries over. Init is called only where lists are flushed, and the recorded copies then show
 * what was drawn and in which order.
 */
#include "recordingdevice.h"
#include "texturenodes.h"

#include "byteorder.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderDevice, SetScaleTakesOnlyOneAndTwo)
{
    CRecordingDevice device;
    EXPECT_TRUE(device.SetScale(2, 1));
    EXPECT_EQ(device.GetXScale(), 2);
    EXPECT_EQ(device.GetYScale(), 1);
    for (int bad : {0, 3, 4, -1, 8}) {
        EXPECT_FALSE(device.SetScale(bad, 1));
        EXPECT_FALSE(device.SetScale(1, bad));
    }
    // A refused call must change neither axis: had SetScale(1, bad) stored x before refusing y, x
    // would now be 1.
    EXPECT_EQ(device.GetXScale(), 2);
    EXPECT_EQ(device.GetYScale(), 1);
}

TEST(RenderDevice, ScratchBuffersGrowAndAreReused)
{
    CRecordingDevice device;
    void *first = device.GetScratchBuffer(100, 3);
    ASSERT_NE(first, nullptr);
    // Capacity is the request plus 64, with bit 16 set: 100 + 64 = 164, and 164 | 16 = 180.
    EXPECT_EQ(device.GetScratchCapacity(3), 180);
    EXPECT_EQ(device.GetScratchBuffer(150, 3), first);
    EXPECT_EQ(device.GetScratchCapacity(3), 180);
    // A request equal to the capacity already grows the buffer, here to 244; 150 still fitted.
    device.GetScratchBuffer(180, 3);
    EXPECT_EQ(device.GetScratchCapacity(3), (180 + 64) | 16);
    EXPECT_EQ(device.GetScratchBuffer(10, 10), nullptr);
    EXPECT_EQ(device.GetScratchBuffer(-1, 0), nullptr);
}

TEST(RenderDevice, GeneratedTextures)
{
    const std::vector<uint32_t> falloff = MakeFalloffTexels();
    EXPECT_EQ(falloff[63 * 128 + 63], 0xFFFFFFFFu);
    EXPECT_EQ(falloff[0], 0u);
    EXPECT_EQ(falloff[63 * 128], 0u); // on the rim: d = 0
    const uint32_t mid = falloff[63 * 128 + 32];
    EXPECT_EQ(mid & 0xFF, mid >> 24);
    const std::vector<uint32_t> hemi = MakeHemisphereTexels();
    EXPECT_EQ(hemi[0], 0x80008080u);
    // The upper half holds a height biased by 32768: 65535 at the centre, against 0x8000 in the
    // flat corner.
    EXPECT_EQ(hemi[511 * 1024 + 511], (32767u + 32768u) << 16 | 128u << 8 | 128u);

    CRecordingDevice device;
    ASSERT_NE(device.GetFalloffTexture(), nullptr);
    EXPECT_EQ(device.GetFalloffTexture()->GetWidth(), 128u);
    // Pixels are bytes, four to a texel, so the centre is read as little-endian whatever the
    // host's order.
    EXPECT_EQ(GetU32LE(device.GetFalloffTexture()->GetPixels() + 4 * (63 * 128 + 63)), 0xFFFFFFFFu);
    EXPECT_EQ(device.GetHemisphereTexture()->GetWidth(), 1024u);
}

TEST(RenderDevice, BatchesAreDrawnOnceAndFreed)
{
    CRecordingDevice device;
    device.Init();
    // An empty list counts as success and never reaches DrawLists.
    EXPECT_TRUE(device.FlushBatches());
    EXPECT_EQ(device.DrawCalls, 0);
    RenderBatch *a = device.NewBatch();
    RenderBatch *b = device.NewBatch();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->uvPosition, -1);
    EXPECT_EQ(a->next, b);
    for (RenderBatch *batch : {a, b}) {
        // The sizes must agree with header 3, as the recorder copies by it: three vertices of
        // three floats fill the 9 floats. The arrays go to the device with the batch, so the test
        // doesn't delete them or touch a and b after the flush.
        batch->stateBlock = new uint32_t[2]{3, 0};
        batch->cornerCount = 3;
        batch->corners = new uint16_t[6]{0, 0, 0, 1, 0, 2};
        batch->vertices = new float[9]();
    }
    device.FlushBatches();
    EXPECT_EQ(device.DrawCalls, 1);
    EXPECT_EQ(device.Batches.size(), 2u);
    EXPECT_EQ(device.GetBatches(), nullptr);
    EXPECT_NE(device.NewBatch(), nullptr); // the list starts again
}

TEST(RenderDevice, RenderQueuedSortsMergesDrawsAndClears)
{
    CRecordingDevice device;
    device.Init();
    EXPECT_TRUE(device.RenderQueued());
    EXPECT_EQ(device.DrawCalls, 0);

    CRenderPool *opaque = device.GetQueue().NewEntry();
    CRenderPool *sorted = device.GetQueue().NewEntry();
    sorted->mode = ZRENDER_SORT_PRIORITY;
    // Static, so it outlives the nodes that all point at it.
    static uint32_t header = 3;
    auto add = [&](CRenderPool *layer, uint32_t key) {
        RenderNode *n = layer->Alloc(1);
        layer->Append(n);
        n->commands = &header;
        n->vertices = layer->TakeWords(9);
        // The key sits in the upper half of word 3, which is the first word of the second vertex
        // as header 3 has no leading words.
        n->vertices[3] = key << 16;
    };
    add(opaque, 1);
    add(opaque, 9);
    add(sorted, 2);
    add(sorted, 5);
    EXPECT_EQ(device.MakeHandle(ERenderObject::Ramp, &header), 1u);
    device.RenderQueued();
    ASSERT_EQ(device.Nodes.size(), 4u);
    // The plain layer keeps its order of arrival, 1 then 9; the sorted one, filled with 2 then 5,
    // comes out highest key first.
    const uint32_t keys[4] = {1, 9, 5, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(device.Nodes[i].words[3] >> 16, keys[i]);
    EXPECT_FALSE(device.GetQueue().HasLayers());
    EXPECT_EQ(device.GetHandleCount(), 0u);
}

TEST(RenderDevice, HandlesResolveWithinTheFrame)
{
    CRecordingDevice device;
    int a = 0, b = 0;
    // Null gets handle 0, so real handles start at 1.
    EXPECT_EQ(device.MakeHandle(ERenderObject::Texture, nullptr), 0u);
    const uint32_t ha = device.MakeHandle(ERenderObject::Texture, &a);
    const uint32_t hb = device.MakeHandle(ERenderObject::Ramp, &b);
    ERenderObject kind;
    EXPECT_EQ(device.ResolveHandle(ha, &kind), &a);
    EXPECT_EQ(kind, ERenderObject::Texture);
    EXPECT_EQ(device.ResolveHandle(hb, &kind), &b);
    EXPECT_EQ(kind, ERenderObject::Ramp);
    EXPECT_EQ(device.ResolveHandle(0), nullptr);
    EXPECT_EQ(device.ResolveHandle(99, &kind), nullptr);
    // kind still held Ramp from the lookup before, so this proves that a failed lookup overwrites
    // it.
    EXPECT_EQ(kind, ERenderObject::None);
}

} // namespace

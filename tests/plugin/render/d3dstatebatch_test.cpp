/*
 * Checks the batch that gathers triangles for several slots and sends them with their states, and
 * the callback that picks a device. SetSlot describes a slot, AppendTriangle makes room,
 * TakeTriangle gives the words to fill for one slot, and Flush or Reset sends what has gathered.
 * The slots share one triangle count, so each active slot has to be filled after each
 * AppendTriangle. The recording device shows which calls were made and in what order.
 */
#include "d3dstatebatch.h"

#include "d3dtestsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two states from the entry, one from the values; a stage state and a
// texture from the values.
const uint32_t RENDER_STATES[] = {SMD3DRS_SRCBLEND, SMD3DBLEND_ONE,
                                  SMD3DRS_TEXTUREFACTOR | ZRENDER_D3D_FROM_VALUES, 0, ZRENDER_D3D_LIST_END};
// Entries come in threes of stage, state and value, with the mark on the stage. The render state
// and texture lists use pairs.
const uint32_t STAGE_STATES[] = {
    0 | ZRENDER_D3D_FROM_VALUES, SMD3DTSS_MINFILTER, 0, 1, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE,
    ZRENDER_D3D_LIST_END};
const uint32_t TEXTURES[] = {0 | ZRENDER_D3D_FROM_VALUES, 0, ZRENDER_D3D_LIST_END};
// A list that ends at once needs no values, which is why such slots can be set with a null
// pointer.
const uint32_t NONE[] = {ZRENDER_D3D_LIST_END};

// The size counts the words of a whole triangle, three times the vertex: 15 for K5 and 27 for K9.
D3DSlotDesc Desc(uint32_t fvf, int32_t words, bool lists = false)
{
    D3DSlotDesc d;
    d.fvf = fvf;
    d.triangleWords = words;
    d.renderStates = lists ? RENDER_STATES : NONE;
    d.stageStates = lists ? STAGE_STATES : NONE;
    d.textures = lists ? TEXTURES : NONE;
    return d;
}

constexpr uint32_t K5 = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE;                  // 5 words
constexpr uint32_t K9 = SMD3DFVF_XYZRHW | SMD3DFVF_SPECULAR | SMD3DFVF_TEX2; // 9 words

void Triangle(CD3DStateBatch &batch, uint32_t mark)
{
    // This comes before the words are taken, because it may flush the buffers to make room.
    batch.AppendTriangle();
    for (int32_t s = 0; s < ZRENDER_D3D_SLOTS; ++s)
        if (batch.IsActive(s)) {
            uint32_t *w = batch.TakeTriangle(s);
            // Assumes a K9 vertex in slot 0 and K5 in the others. A test with another format in
            // slot 0 has to fill its words itself.
            const int32_t n = s == 0 ? 27 : 15;
            for (int32_t i = 0; i < n; ++i)
                w[i] = mark;
        }
}

// States go out together with vertices, so setting a slot and flushing it empty must leave the
// device untouched.
TEST(D3DStateBatch, FlushWithoutVerticesMakesNoDeviceCall)
{
    CRecordedD3D d3d;
    CD3DStateBatch batch;
    ASSERT_TRUE(batch.Init(d3d.device, 1024));
    d3d.recorder.Clear();
    EXPECT_TRUE(batch.SetSlot(0, Desc(K9, 27, true), nullptr));
    EXPECT_TRUE(batch.Flush());
    EXPECT_TRUE(batch.Reset());
    EXPECT_TRUE(d3d.recorder.Calls.empty());
}

// The fill level is counted in words of the largest slot, so the slots flush together and keep
// equal vertex counts.
TEST(D3DStateBatch, SlotsOfDifferentSizesFlushWhenTheLargestWouldReachTheCapacity)
{
    CRecordedD3D d3d;
    CD3DStateBatch batch;
    // Room for 27 x 4 = 108 words: the fourth triangle reaches it.
    ASSERT_TRUE(batch.Init(d3d.device, 108));
    ASSERT_TRUE(batch.SetSlot(0, Desc(K9, 27), nullptr));
    ASSERT_TRUE(batch.SetSlot(1, Desc(K5, 15), nullptr));
    EXPECT_EQ(batch.GetMaxTriangleWords(), 27);
    for (uint32_t t = 1; t <= 3; ++t)
        Triangle(batch, t);
    EXPECT_TRUE(d3d.recorder.Draws.empty());
    // Three triangles of 27 words. A fourth would make 81 + 27 = 108, which reaches the capacity
    // and so flushes first.
    EXPECT_EQ(batch.GetUsed(), 81);
    Triangle(batch, 4);
    // The first three went out in one draw per slot, the fourth waits.
    ASSERT_EQ(d3d.recorder.Draws.size(), 2u);
    EXPECT_EQ(d3d.recorder.Draws[0].Fvf, K9);
    EXPECT_EQ(d3d.recorder.Draws[0].Count, 9u);
    EXPECT_EQ(d3d.recorder.Draws[1].Fvf, K5);
    EXPECT_EQ(d3d.recorder.Draws[1].Count, 9u);
    EXPECT_EQ(d3d.recorder.Draws[1].Words.size(), 45u);
    // The last word of the smaller slot still belongs to triangle 3, so the fourth did not slip
    // into this draw.
    EXPECT_EQ(d3d.recorder.Draws[1].Words[44], 3u);
    EXPECT_EQ(d3d.recorder.Draws[0].Flags, 0x1Cu);
    EXPECT_EQ(batch.GetUsed(), 27);
    EXPECT_EQ(batch.GetVertexCount(), 3);
    // Sends the waiting triangle for both slots, which brings the draws from two to four.
    batch.Reset();
    ASSERT_EQ(d3d.recorder.Draws.size(), 4u);
    EXPECT_EQ(d3d.recorder.Draws[2].Words, std::vector<uint32_t>(27 * 1, 4u));
    // Reset leaves no active slot: more triangles draw nothing.
    EXPECT_FALSE(batch.IsActive(0));
    EXPECT_FALSE(batch.IsActive(1));
    Triangle(batch, 5);
    batch.Flush();
    EXPECT_EQ(d3d.recorder.Draws.size(), 4u);
}

TEST(D3DStateBatch, ListsTakeMarkedEntriesFromTheValuesInOrder)
{
    CRecordedD3D d3d;
    SMD3DTexture2 *texture = d3d.Texture();
    CD3DStateBatch batch;
    ASSERT_TRUE(batch.Init(d3d.device, 1024));
    // One running position serves all three lists: the render states take the first value, the
    // stage states the second, the textures the third.
    const uint32_t values[] = {0xFF808080u, SMD3DTFILTER_LINEAR, texture->GetHandle()};
    // Creating the texture was recorded as well, and the full call list is compared below.
    d3d.recorder.Clear();
    ASSERT_TRUE(batch.SetSlot(2, Desc(K5, 15, true), values));
    Triangle(batch, 1);
    batch.Flush();
    ASSERT_EQ(d3d.recorder.Draws.size(), 1u);
    const SMD3DRecordedDraw &draw = d3d.recorder.Draws[0];
    EXPECT_EQ(draw.RenderStates.at(SMD3DRS_SRCBLEND), SMD3DBLEND_ONE);
    EXPECT_EQ(draw.RenderStates.at(SMD3DRS_TEXTUREFACTOR), 0xFF808080u);
    EXPECT_EQ(draw.StageStates[0].at(SMD3DTSS_MINFILTER), SMD3DTFILTER_LINEAR);
    EXPECT_EQ(draw.StageStates[1].at(SMD3DTSS_COLOROP), SMD3DTOP_DISABLE);
    EXPECT_EQ(draw.Textures[0], texture);
    const std::vector<std::string> expected = {"Device.SetRenderState 19 2",
                                               "Device.SetRenderState 60 FF808080",
                                               "Device.SetTextureStageState 0 17 2",
                                               "Device.SetTextureStageState 1 1 1",
                                               "Device.SetTexture 0 1",
                                               "Device.DrawPrimitive 4 44 3"};
    EXPECT_EQ(d3d.recorder.Calls, expected);
}

TEST(D3DStateBatch, RefusesBadSlotsAndTrianglesLargerThanABuffer)
{
    CRecordedD3D d3d;
    CD3DStateBatch batch;
    // A K5 triangle of 15 words fits into 20, a K9 triangle of 27 does not.
    ASSERT_TRUE(batch.Init(d3d.device, 20));
    EXPECT_FALSE(batch.SetSlot(4, Desc(K5, 15), nullptr));
    EXPECT_FALSE(batch.SetSlot(-1, Desc(K5, 15), nullptr));
    EXPECT_FALSE(batch.SetSlot(0, Desc(K9, 27), nullptr));
    EXPECT_TRUE(batch.SetSlot(0, Desc(K5, 15), nullptr));
    // Each triangle fills the buffer: every one goes out alone.
    for (uint32_t t = 0; t < 3; ++t) {
        // From the second triangle on this flushes the one before, as 15 + 15 exceeds 20. Reset
        // sends the third.
        batch.AppendTriangle();
        std::fill_n(batch.TakeTriangle(0), 15, t);
    }
    batch.Reset();
    EXPECT_EQ(d3d.recorder.Draws.size(), 3u);
}

// Only colour model 2 is accepted and the first match wins: models 0, 2, 1, 2 give index 1.
TEST(D3DDeviceEnumeration, TakesTheFirstRgbHardwareDevice)
{
    struct Case
    {
        std::vector<uint32_t> models;
        int chosen; // -1: none
    };
    const Case cases[] = {{{0, 1, 2}, 2}, {{2, 2}, 0}, {{1, 0}, -1}, {{0, 2, 1, 2}, 1}};
    for (const Case &c : cases) {
        SMDDRecorder recorder;
        for (size_t i = 0; i < c.models.size(); ++i) {
            SMDDRecorder::Device device;
            // Identifier and width both carry the index, so the test sees whether they come from
            // the same device.
            device.Guid.Bytes[0] = static_cast<uint8_t>(i + 1);
            device.Hardware.ColorModel = c.models[i];
            device.Hardware.MaxTextureWidth = static_cast<uint32_t>(100 + i);
            recorder.Devices.push_back(device);
        }
        SMDirectDraw *dd = SMDirectDrawCreate(&recorder, true);
        SMDirect3D *d3d = nullptr;
        ASSERT_EQ(dd->QueryDirect3D(&d3d), SMDD_OK);
        D3DChosenDevice chosen;
        // A mark no listed device uses, which shows whether the callback wrote to the result.
        chosen.guid.Bytes[0] = 0xEE;
        ASSERT_EQ(d3d->EnumDevices(EnumDevicesCallback, &chosen), SMDD_OK);
        if (c.chosen < 0) {
            EXPECT_EQ(chosen.guid.Bytes[0], 0xEE) << "fields stay as they were";
        } else {
            EXPECT_EQ(chosen.guid.Bytes[0], c.chosen + 1);
            EXPECT_EQ(chosen.desc.MaxTextureWidth, static_cast<uint32_t>(100 + c.chosen));
        }
        d3d->Release();
        dd->Release();
    }
}

} // namespace

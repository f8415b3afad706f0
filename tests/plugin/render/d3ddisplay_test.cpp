/*
 * Checks the Direct3D display against a recording DirectDraw layer and a test window, so that both
 * the calls issued and the frames shown can be read back. The fixture installs a factory that
 * builds the layer on the test's recorder, then attaches an initialised device to a display of 100
 * x 60. Whole frames run in the order ClearFrame, BeginFrame, RenderQueued, Present. The last test
 * goes through the render system instead and looks at which displays its lists hold. Factory and
 * recorder pointer are global state, so they are set back to null at the end.
 */
#include "d3ddisplay.h"

#include "d3ddevice.h"
#include "d3dtestsupport.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "renderqueue.h"
#include "softwaredevice.h"
#include "texturenodes.h"

#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The factory lambdas capture nothing and read this pointer when called, so it must point at a
// live recorder whenever a DirectDraw object may be created.
SMDDRecorder *GRecorder = nullptr;

class D3DDisplayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GRecorder = &recorder;
        SMSetDirectDrawFactory([] { return SMDirectDrawCreate(GRecorder, true); });
        auto *device = new CD3DDevice;
        ASSERT_TRUE(device->Init());
        ASSERT_TRUE(display.AttachDevice(device));
        display.SetScale(2, 2);
        EXPECT_TRUE(display.SetWindow(&window));
        ASSERT_TRUE(display.Resize(100, 60));
    }
    void TearDown() override
    {
        SMSetDirectDrawFactory(nullptr);
        GRecorder = nullptr;
    }
    int QueuedNodes()
    {
        int n = 0;
        CRenderQueue &queue = display.GetDevice()->GetQueue();
        // The walk ends at the queue's End entry; the null test also stops it when there is no
        // layer to start from.
        for (CRenderPool *layer = queue.FirstLayer(); layer && layer != queue.End(); layer = layer->nextLayer)
            n += layer->CountNodes();
        return n;
    }
    // Members are destroyed in reverse order, so the display goes before the window and the
    // recorder it was given. Keep the display last.
    SMDDRecorder recorder;
    SMTestRenderWindow window{100, 60};
    CD3DDisplay display;
};

// A display without a device must refuse to clear or present, yet still report success for the
// palette calls.
TEST_F(D3DDisplayTest, AttachesOnlyTheDirect3DDevice)
{
    CD3DDisplay other;
    EXPECT_FALSE(other.AttachDevice(new CSoftwareDevice));
    EXPECT_EQ(other.GetDevice(), nullptr);
    EXPECT_FALSE(other.AttachDevice(nullptr));
    EXPECT_FALSE(other.ClearFrame());
    EXPECT_FALSE(other.Present());
    EXPECT_TRUE(other.UpdatePalette());
    EXPECT_TRUE(other.RealizePalette(0));
    EXPECT_TRUE(display.UpdatePalette());
}

TEST_F(D3DDisplayTest, ABackgroundWithoutImageClearsToItsColourEveryFrame)
{
    CBackgroundNode background(0x00336699u);
    display.SetBackground(&background);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(display.ClearFrame());
        ASSERT_TRUE(display.BeginFrame());
        // Dropping what ClearFrame and BeginFrame logged leaves only the calls of RenderQueued to
        // be counted.
        recorder.Clear();
        ASSERT_TRUE(display.RenderQueued());
        EXPECT_EQ(recorder.Count("Viewport.Clear2 3 336699"), 16) << frame;
        ASSERT_TRUE(display.Present());
        EXPECT_EQ(window.FShown, frame + 1);
        EXPECT_EQ(window.Words().size(), 6000u);
    }
}

// Mode 1 stretches the image over one rectangle. Mode 0 repeats it at its own size: columns start
// at 0, 40 and 80, rows at 0 and 32, which makes 3 * 2 = 6 rectangles.
TEST_F(D3DDisplayTest, BackgroundImagesCoverTheWindowStretchedOrTiled)
{
    struct Case
    {
        uint32_t mode;
        int rects;
    };
    for (const Case &c : {Case{1, 1}, Case{0, 6}}) {
        // 40 x 32: three columns (the last cut at 100) and two rows (cut at 60).
        auto *image = new CTextureNode(40, 32, std::vector<uint8_t>(40 * 32 * 4, 0x7F));
        CBackgroundNode background(image, c.mode);
        display.SetBackground(&background);
        recorder.Clear();
        ASSERT_TRUE(display.ClearFrame());
        EXPECT_EQ(QueuedNodes(), 2 * c.rects) << c.mode;
        int drawn = 0;
        for (const SMD3DRecordedDraw &d : recorder.Draws) {
            drawn += d.Count == 6 ? 1 : 0;
            EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZWRITEENABLE), 1u);
        }
        EXPECT_EQ(drawn, c.rects);
        if (c.mode == 0) {
            // The last rectangle: x 80..100, y 32..60, texture cut to 0.5 and
            // 0.875 of the image, which fills 40 of the texture's 64 columns.
            const SMD3DRecordedDraw &last = recorder.Draws.back();
            // The indices imply six words per vertex, with x at word 0, u at 4 and v at 5. Vertex
            // 1 supplies the right edge and vertex 4 the bottom: u is 20/40 * 40/64 = 0.3125, v is
            // 28/32 = 0.875.
            float x1, v1, u1;
            std::memcpy(&x1, &last.Words[6 + 0], 4);
            std::memcpy(&u1, &last.Words[6 + 4], 4);
            std::memcpy(&v1, &last.Words[4 * 6 + 5], 4);
            EXPECT_FLOAT_EQ(x1, 100);
            EXPECT_FLOAT_EQ(u1, 0.5f * 40 / 64);
            EXPECT_FLOAT_EQ(v1, 28.0f / 32);
        }
        ASSERT_TRUE(display.BeginFrame());
        ASSERT_TRUE(display.RenderQueued());
        // The background is local to this pass of the loop while the display lives on, so it is
        // detached before it goes out of scope.
        display.SetBackground(nullptr);
    }
}

TEST_F(D3DDisplayTest, ALostPrimaryIsMadeAgainAtTheNextResize)
{
    SMDirectDraw *dd = static_cast<CD3DDevice *>(display.GetDevice())->GetDirectDraw();
    SMDirectDrawLoseSurfaces(dd);
    dd->Release();
    EXPECT_FALSE(display.ClearFrame());
    EXPECT_FALSE(display.Present());
    EXPECT_FALSE(display.BeginFrame());
    // The size is the same as before, so this also requires that Resize does its work when no
    // dimension has changed.
    ASSERT_TRUE(display.Resize(100, 60));
    EXPECT_EQ(display.GetWidth(), 100);
    EXPECT_TRUE(display.ClearFrame());
    EXPECT_TRUE(display.BeginFrame());
    EXPECT_TRUE(display.RenderQueued());
    EXPECT_TRUE(display.Present());
}

// This test has no fixture, so it installs and removes the factory itself. The recorder is
// declared first and therefore outlives the system and the lists.
TEST(D3DDisplayList, CreateDisplaysPutsTheDirect3DDisplayFirst)
{
    SMDDRecorder recorder;
    GRecorder = &recorder;
    SMSetDirectDrawFactory([] { return SMDirectDrawCreate(GRecorder, true); });
    CRenderSystem system;
    system.Init();
    std::unique_ptr<CDisplayList> both(
        system.CreateDisplays(ZRENDER_DISPLAY_DIRECT3D | ZRENDER_DISPLAY_PALETTE));
    ASSERT_NE(both, nullptr);
    ASSERT_EQ(both->GetCount(), 2);
    EXPECT_NE(dynamic_cast<CD3DDisplay *>(both->GetCurrent()), nullptr);
    EXPECT_NE(dynamic_cast<CD3DDevice *>(both->GetDevice()), nullptr);
    EXPECT_EQ(both->GetDevice()->GetType(), 0x36443344u); // "D3D6"
    std::unique_ptr<CDisplayList> alone(system.CreateDisplays(ZRENDER_DISPLAY_DIRECT3D));
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->GetCount(), 1);
    // A refused adapter: the Direct3D display is dropped.
    recorder.Identifier.VendorId = 0x8086;
    // With Direct3D as the only flag no display is left, and the result is null, not an empty
    // list. With the palette flag added, the list below still holds one display.
    std::unique_ptr<CDisplayList> refused(system.CreateDisplays(ZRENDER_DISPLAY_DIRECT3D));
    EXPECT_EQ(refused, nullptr);
    std::unique_ptr<CDisplayList> fallback(
        system.CreateDisplays(ZRENDER_DISPLAY_DIRECT3D | ZRENDER_DISPLAY_PALETTE));
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetCount(), 1);
    EXPECT_EQ(dynamic_cast<CD3DDisplay *>(fallback->GetCurrent()), nullptr);
    SMSetDirectDrawFactory(nullptr);
    GRecorder = nullptr;
}

} // namespace

#include "displaylist.h"
#include "displaysystem.h"
#include "palettedisplay.h"
#include "softwaredevice.h"
#include "texturenodes.h"

#include "smplugindirectdraw.h"

#include "smprocessstate.h"
#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A window that keeps the last image handed to it.
// A software device that counts the calls the display makes.
class CCountingDevice : public CSoftwareDevice
{
  public:
    bool SetInterlaced(int32_t mode) override
    {
        ++InterlacedCalls;
        return CSoftwareDevice::SetInterlaced(mode);
    }
    bool SetSize(int32_t width, int32_t height) override
    {
        ++SizeCalls;
        return CSoftwareDevice::SetSize(width, height);
    }
    int InterlacedCalls = 0;
    int SizeCalls = 0;
};

struct DisplayRig
{
    SMTestRenderWindow window;
    CPaletteDisplay display;
    CCountingDevice *device;

    // GDI mode unless direct is set (then the primary surface of the layer).
    DisplayRig(int width, int height, int depth, bool direct = false)
        : window(width, height), device(new CCountingDevice)
    {
        EXPECT_TRUE(device->Init());
        display.AttachDevice(device);
        if (!direct)
            display.SetForceGdi(1);
        display.SetWindow(&window);
        display.GetSurface()->SetScreenDepth(depth);
        EXPECT_TRUE(display.Resize(width, height));
    }

    // Draws a gradient into the frame and marks every block dirty.
    void Paint(uint32_t seed)
    {
        uint32_t *frame = device->GetFrame();
        const int32_t pitch = device->GetFramePitch() / 4;
        for (int y = 0; y < window.FHeight; ++y)
            for (int x = 0; x < window.FWidth; ++x)
                frame[y * pitch + x] =
                    ((x * 37 + seed) & 255) << 16 | ((y * 11 + seed) & 255) << 8 | ((x + y) * 5 & 255);
        for (int y = 0; y < window.FHeight; ++y)
            device->GetFrameMask()[y] = 0xFFFFFFFFu;
    }

    uint32_t FramePixel(int x, int y) { return device->GetFrame()[y * (device->GetFramePitch() / 4) + x]; }

    void Frame() { display.Present(); }
};

int ChannelDistance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int k = 0; k < 24; k += 8)
        worst = std::max(worst, std::abs(int((a >> k) & 255) - int((b >> k) & 255)));
    return worst;
}

TEST(PaletteDisplay, EveryScreenDepthShowsTheFrame)
{
    struct Case
    {
        int depth;
        int pitch; // of a 37-pixel-wide DIB
        int tolerance;
    };
    for (Case c : {Case{32, 148, 0}, Case{24, 112, 0}, Case{16, 76, 12}, Case{8, 40, 60}}) {
        SCOPED_TRACE(c.depth);
        DisplayRig rig(37, 70, c.depth);
        rig.display.ClearFrame();
        rig.Paint(3);
        // The display clears the frame behind the picture while presenting.
        const std::vector<uint32_t> painted(rig.device->GetFrame(), rig.device->GetFrame() + 37 * 70);
        rig.Frame();
        EXPECT_EQ(rig.display.GetDibPitch(), c.pitch);
        EXPECT_EQ(rig.display.GetBitmapInfo().BitCount, c.depth);
        EXPECT_EQ(rig.display.GetBitmapInfo().Height, -70);
        EXPECT_EQ(rig.display.GetBitmapInfo().ColoursUsed, c.depth == 8 ? 216u : 0u);
        ASSERT_EQ(rig.window.FShown, 1);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_LE(ChannelDistance((rig.window.Pixel(x, y) & 0xFFFFFF), painted[y * 37 + x]),
                          c.tolerance)
                    << x << " " << y;
        // Bands of 32 rows: 0-31, 32-63, then the rest.
        ASSERT_EQ(rig.display.GetBands().size(), 3u);
        EXPECT_EQ(rig.display.GetBands()[2].y0, 64);
        EXPECT_EQ(rig.display.GetBands()[2].y1, 69);
        EXPECT_EQ(rig.display.GetBands()[0].x1, 36);
    }
}

TEST(PaletteDisplay, DibPitchesOfANarrowWindow)
{
    for (auto [depth, pitch] : {std::pair{8, 4}, std::pair{16, 8}, std::pair{24, 12}, std::pair{32, 12}}) {
        DisplayRig rig(3, 5, depth);
        rig.Paint(0);
        rig.Frame();
        EXPECT_EQ(rig.display.GetDibPitch(), pitch) << depth;
    }
}

TEST(PaletteDisplay, OnlyChangedBlocksReachTheWindow)
{
    DisplayRig rig(64, 64, 32);
    CBackgroundNode background(0x00102030);
    background.SetChanged(false);
    rig.display.SetBackground(&background);
    for (int frame = 0; frame < 3; ++frame) {
        rig.display.ClearFrame();
        rig.Paint(frame);
        rig.Frame();
    }
    // Two quiet frames: the last full frame is shown once more, then nothing.
    rig.display.ClearFrame();
    rig.Frame();
    rig.display.ClearFrame();
    const int64_t before = rig.display.GetSurface()->GetPixelsWritten();
    rig.Frame();
    EXPECT_TRUE(rig.display.GetBands().empty());
    EXPECT_EQ(rig.display.GetSurface()->GetPixelsWritten(), before);

    // One block drawn in row 40 (blocks of 8 pixels): one band box around it.
    rig.display.ClearFrame();
    const int32_t shift = rig.device->GetFrameBlockShift();
    rig.device->GetFrame()[40 * 64 + 20] = 0x00ABCDEF;
    rig.device->GetFrameMask()[40] = 1u << (20 >> shift);
    rig.device->GetFrame()[41 * 64 + 20] = 0x00777777; // drawn but not marked
    const int64_t start = rig.display.GetSurface()->GetPixelsWritten();
    rig.Frame();
    ASSERT_EQ(rig.display.GetBands().size(), 1u);
    const DisplayBandBox box = rig.display.GetBands()[0];
    EXPECT_EQ(box.x0, (20 >> shift) << shift);
    EXPECT_EQ(box.x1, (((20 >> shift) + 1) << shift) - 1);
    EXPECT_EQ(box.y0, 40);
    EXPECT_EQ(box.y1, 40);
    EXPECT_EQ(rig.display.GetSurface()->GetPixelsWritten() - start, int64_t(box.x1 - box.x0 + 1));
    EXPECT_EQ(rig.window.Pixel(20, 40) & 0xFFFFFF, 0x00ABCDEFu);
    // The clear behind the picture touched that block and nothing else.
    EXPECT_EQ(rig.FramePixel(20, 40), 0x00102030u);
    EXPECT_EQ(rig.FramePixel(20, 41), 0x00777777u);
    EXPECT_NE(rig.window.Pixel(20, 41) & 0xFFFFFF, 0x00777777u);
}

TEST(PaletteDisplay, InterlacedBandsReadTheSecondFieldWhereItIs)
{
    // Odd height: the second field starts (height + 1) / 2 rows down.
    DisplayRig rig(16, 5, 32);
    EXPECT_TRUE(rig.display.SetInterlaced(1));
    rig.display.ClearFrame();
    rig.Paint(0);
    rig.Frame();
    rig.display.ClearFrame();
    rig.Frame();
    rig.display.ClearFrame();
    // Only frame row 3 changed: it is screen row 1.
    std::memset(rig.device->GetFrameMask(), 0, 5 * 4);
    rig.device->GetFrameMask()[3] = 1;
    rig.Frame();
    ASSERT_EQ(rig.display.GetBands().size(), 1u);
    EXPECT_EQ(rig.display.GetBands()[0].y0, 1);
    EXPECT_EQ(rig.display.GetBands()[0].y1, 1);
}

TEST(PaletteDisplay, SizeAndInterlaceAnswers)
{
    DisplayRig rig(20, 10, 32);
    const int sizes = rig.device->SizeCalls;
    EXPECT_TRUE(rig.display.Resize(20, 10)); // unchanged: nothing done
    EXPECT_EQ(rig.device->SizeCalls, sizes);
    EXPECT_TRUE(rig.display.SetInterlaced(1));
    EXPECT_EQ(rig.device->InterlacedCalls, 1);
    EXPECT_TRUE(rig.display.SetInterlaced(1));
    EXPECT_EQ(rig.device->InterlacedCalls, 1);
    EXPECT_TRUE(rig.display.SetScale(2, 2));
    EXPECT_EQ(rig.device->GetTargetWidth(), 40);
    EXPECT_FALSE(rig.display.SetScale(3, 3));
    EXPECT_TRUE(rig.display.IsGdiMode());
    EXPECT_TRUE(rig.display.Resize(30, 12));
    EXPECT_EQ(rig.display.GetWidth(), 30);
    EXPECT_FALSE(rig.display.SetField(2));
    EXPECT_TRUE(rig.display.SetField(1));

    CPaletteDisplay bare;
    EXPECT_FALSE(bare.SetScale(2, 2));
    EXPECT_FALSE(bare.SetInterlaced(1));
    EXPECT_FALSE(bare.Resize(10, 10));
    EXPECT_FALSE(bare.SetWindow(nullptr));
    EXPECT_FALSE(bare.Present());
}

TEST(PaletteDisplay, ForceGdiAndPaletteCalls)
{
    CPaletteDisplay display;
    SMTestRenderWindow window(4, 4);
    EXPECT_TRUE(display.SetWindow(&window));
    EXPECT_TRUE(display.RealizePalette(0)); // its own palette
    // Leaving GDI mode re-reads the palette; entering it from direct mode does not.
    display.SetForceGdi(0);
    const int reads = display.GetUpdatePaletteCount();
    display.SetForceGdi(1);
    EXPECT_EQ(display.GetUpdatePaletteCount(), reads);
    display.SetForceGdi(0);
    EXPECT_EQ(display.GetUpdatePaletteCount(), reads + 1);
    EXPECT_TRUE(display.GetBlitter().IsPaletteMatched());
}

TEST(PaletteDisplay, AccumulationRunsToCompletionAndStopsShifting)
{
    DisplayRig rig(8, 8, 32);
    rig.display.SetAccumulate(1);
    EXPECT_FALSE(rig.display.IsAccumulationComplete());
    for (int frame = 0; frame < 230; ++frame) {
        rig.display.ClearFrame();
        // Past the offset table the display asks for offset 225 and on.
        ASSERT_TRUE(rig.display.BeginFrame());
        rig.Paint(static_cast<uint32_t>(frame));
        rig.display.RenderQueued();
        rig.Frame();
    }
    EXPECT_TRUE(rig.display.IsAccumulationComplete());
    EXPECT_EQ(rig.display.GetAccumulator().GetCount(), 225);
    rig.display.SetAccumulate(0);
    EXPECT_EQ(rig.display.GetAccumulator().GetCount(), 0);
}

SMDDRecorder *GRecorder = nullptr;

// The layer's primary surface lives in memory: a recording DirectDraw
// object serves the direct mode without any GL.
struct RecordingLayer
{
    SMDDRecorder recorder;
    SMScopedDirectDrawFactory factory{[] { return SMDirectDrawCreate(GRecorder, true); }};
    RecordingLayer() { GRecorder = &recorder; }
    ~RecordingLayer() { GRecorder = nullptr; }
};

TEST(PaletteDisplay, DirectModePresentsTheFrameAsGdiModeDoes)
{
    RecordingLayer layer;
    // The layer's primary surface is 32-bit, as the GDI context is here.
    {
        DisplayRig rig(37, 70, 32, true);
        ASSERT_FALSE(rig.display.IsGdiMode());
        ASSERT_NE(rig.display.GetPrimary(), nullptr) << "made with the size";
        rig.display.ClearFrame();
        ASSERT_TRUE(rig.display.BeginFrame());
        rig.Paint(5);
        const std::vector<uint32_t> painted(rig.device->GetFrame(), rig.device->GetFrame() + 37 * 70);
        layer.recorder.Clear();
        EXPECT_TRUE(rig.display.Present());
        ASSERT_EQ(rig.display.GetClipList().size(), 1u);
        EXPECT_EQ(rig.display.GetClipList()[0], (SMDDRect{0, 0, 37, 70}));
        EXPECT_EQ(layer.recorder.Count("Surface.Lock"), 1);
        const std::vector<uint32_t> shown = rig.window.Words();
        const std::vector<uint32_t> direct = shown;
        // The same frame again through GDI.
        rig.display.SetForceGdi(1);
        std::copy(painted.begin(), painted.end(), rig.device->GetFrame());
        for (int y = 0; y < 70; ++y)
            rig.device->GetFrameMask()[y] = 0xFFFFFFFFu;
        rig.display.Invalidate();
        rig.Frame();
        ASSERT_EQ(shown.size(), direct.size());
        int differ = 0;
        for (size_t i = 0; i < direct.size(); ++i) {
            differ += (direct[i] & 0xFFFFFF) != (shown[i] & 0xFFFFFF);
            ASSERT_EQ(direct[i] & 0xFFFFFF, painted[i]) << i;
        }
        EXPECT_EQ(differ, 0);
    }
}

TEST(PaletteDisplay, DirectModeNeedsTheLayerAndAPrimarySurface)
{
    {
        // No layer: GDI mode.
        SMScopedDirectDrawFactory noLayer([]() -> SMDirectDraw * { return nullptr; });
        DisplayRig rig(8, 8, 32, true);
        EXPECT_TRUE(rig.display.IsGdiMode());
    }
    RecordingLayer layer;
    {
        // A primary surface the layer refuses: GDI mode from then on.
        layer.recorder.FailCall = "DirectDraw.CreateSurface";
        DisplayRig rig(8, 8, 32, true);
        EXPECT_TRUE(rig.display.IsGdiMode());
        EXPECT_EQ(rig.display.GetPrimary(), nullptr);
        layer.recorder.FailCall.clear();
    }
    {
        // A lost primary surface: no frame until the next Resize restores it.
        DisplayRig rig(8, 8, 32, true);
        ASSERT_NE(rig.display.GetPrimary(), nullptr);
        SMDirectDrawLoseSurfaces(rig.display.GetDirectDraw());
        EXPECT_FALSE(rig.display.BeginFrame());
        layer.recorder.Clear();
        EXPECT_TRUE(rig.display.Resize(8, 8));
        EXPECT_EQ(layer.recorder.Count("Surface.Restore"), 1);
        EXPECT_NE(rig.display.GetPrimary(), nullptr);
        EXPECT_TRUE(rig.display.BeginFrame());
        EXPECT_FALSE(rig.display.IsGdiMode());
    }
}

TEST(PaletteDisplay, CreateDisplaysPairsThePaletteDisplayWithTheSoftwareDevice)
{
    CRenderSystem system;
    system.Init();
    // Without the Direct3D layer only the palette display is made.
    SMScopedDirectDrawFactory noLayer([]() -> SMDirectDraw * { return nullptr; });
    for (uint8_t flags :
         {ZRENDER_DISPLAY_PALETTE, uint8_t(ZRENDER_DISPLAY_PALETTE | ZRENDER_DISPLAY_DIRECT3D)}) {
        std::unique_ptr<CDisplayList> list(system.CreateDisplays(flags));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetCount(), 1);
        EXPECT_NE(dynamic_cast<CPaletteDisplay *>(list->GetDisplay(0)), nullptr);
        EXPECT_NE(dynamic_cast<CSoftwareDevice *>(list->GetDevice()), nullptr);
    }
}

} // namespace

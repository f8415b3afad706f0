/*
 * Exercises the display layer from a single display up to the render system, together with the
 * decoding of processor feature bits. CLogDisplay takes the place of a real display and writes the
 * operations it receives into a log owned by the test, so the receivers and order of forwarded
 * calls can be compared as strings. A display list deletes the displays added to it, and their
 * destructors write to the log as well, so a log must be declared before its list.
 */
#include "camera.h"
#include "cpuprobe.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "meshpipeline.h"
#include "recordingdevice.h"
#include "smplugindirectdraw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A display that records the operations it receives into a shared log and
// leaves slots 10-18 to the base.
class CLogDisplay : public CDisplay
{
  public:
    // Keeps only a reference to the log. With accepts = false, Resize refuses every size whose
    // width is not 0.
    CLogDisplay(std::vector<std::string> &log, std::string name, bool accepts = true)
        : FLog(log), FName(std::move(name)), FAccepts(accepts)
    {
    }
    // The entry shows that a list destroyed its displays, and in which order.
    ~CLogDisplay() override { FLog.push_back(FName + ".delete"); }

    CRenderDevice *GetDevice() override { return FDevice.get(); }
    // Takes ownership: a device attached earlier is deleted, and pointers from GetDevice stay
    // valid only until the next attach or the display's end.
    bool AttachDevice(CRenderDevice *device) override
    {
        FDevice.reset(device);
        return true;
    }
    bool SetBackground(CBackgroundNode *) override { return Log("background"); }
    bool BeginFrame() override { return Log("begin"); }
    bool RenderQueued() override { return Log("render"); }
    bool ClearFrame() override { return Log("clear"); }
    bool Present() override { return Log("present"); }
    // The height argument is dropped and the display's own FHeight is stored instead, so a caller
    // passing height 4 reads back 0 while FHeight is 0.
    bool SetRegion(int32_t x, int32_t y, int32_t width, int32_t, int32_t extra) override
    {
        FRegion = {x, y, width, FHeight, extra};
        return Log("region");
    }
    bool Resize(int32_t width, int32_t height) override
    {
        Log("resize " + std::to_string(width) + "x" + std::to_string(height));
        // Width 0 succeeds even on a refusing display, because SelectBySize sends 0x0 to a display
        // it has passed over.
        return FAccepts || width == 0;
    }
    bool SetInterlaced(int32_t) override { return Log("interlaced"); }
    bool SetField(int32_t) override { return Log("field"); }
    bool SetWindow(SMRenderWindow *) override { return Log("window"); }
    bool UpdatePalette() override
    {
        Log("palette");
        return FPaletteChanges;
    }
    bool RealizePalette(SMGdiHandle) override { return Log("realize"); }
    void SetForceGdi(uint8_t) override { Log("gdi"); }

    // Result of UpdatePalette, set by a test to choose which display reports a change.
    bool FPaletteChanges = false;

  private:
    // Returns true so that an operation can log itself and report success in one expression.
    bool Log(const std::string &what)
    {
        FLog.push_back(FName + "." + what);
        return true;
    }

    std::vector<std::string> &FLog;
    std::string FName;
    bool FAccepts;
    std::unique_ptr<CRenderDevice> FDevice;
};

TEST(DisplayBase, BaseSlotsWithAndWithoutDevice)
{
    std::vector<std::string> log;
    CLogDisplay display(log, "a");
    CCamera camera;
    // Without a device nothing is passed on.
    EXPECT_FALSE(display.SetScale(2, 2));
    EXPECT_FALSE(display.SetCamera(&camera));
    // These answers need no device: the accumulate flag is held by the display itself, so it reads
    // back as set.
    EXPECT_TRUE(display.Invalidate());
    EXPECT_TRUE(display.IsAccumulationComplete());
    EXPECT_FALSE(display.GetAccumulate());
    EXPECT_TRUE(display.SetAccumulate(1));
    EXPECT_TRUE(display.GetAccumulate());
    EXPECT_EQ(display.GetWidth(), 0);

    // The display owns the device after AttachDevice; the raw pointer is kept only to inspect it.
    auto *device = new CRecordingDevice;
    display.AttachDevice(device);
    EXPECT_TRUE(display.SetScale(2, 1));
    EXPECT_EQ(device->GetXScale(), 2);
    EXPECT_EQ(device->GetYScale(), 1);
    EXPECT_FALSE(display.SetScale(3, 1)); // the device refuses
    // A refused scale must leave the earlier one in force: still 2, not 3.
    EXPECT_EQ(device->GetXScale(), 2);
    EXPECT_TRUE(display.SetCamera(&camera));
    EXPECT_EQ(device->GetCamera(), &camera);
}

TEST(DisplayGroup, EmptyGroupAnswersFalse)
{
    CDisplayList list;
    CCamera camera;
    EXPECT_FALSE(list.SetWindow(nullptr));
    EXPECT_FALSE(list.SetBackground(nullptr));
    EXPECT_FALSE(list.UpdatePalettes());
    EXPECT_FALSE(list.RealizePalettes(0));
    EXPECT_FALSE(list.SetScale(1, 1));
    EXPECT_FALSE(list.SetCamera(&camera));
    EXPECT_FALSE(list.SetInterlaced(1));
    EXPECT_FALSE(list.SetAccumulate(1));
    EXPECT_FALSE(list.SelectBySize(10, 10));
    EXPECT_FALSE(list.Present());
    EXPECT_FALSE(list.ClearFrame());
    EXPECT_FALSE(list.Invalidate());
    EXPECT_EQ(list.GetDevice(), nullptr);
    EXPECT_FALSE(list.BeginFrame());
    EXPECT_FALSE(list.RenderQueued());
    EXPECT_FALSE(list.SetField(0));
    EXPECT_FALSE(list.IsAccumulationComplete());
    EXPECT_FALSE(list.SetRegion(0, 0, 1, 1, 0));
    // There is no result to compare; the call just has to return with no display to act on.
    list.SetForceGdi(1);
}

TEST(DisplayGroup, EachAndCurrentOperations)
{
    std::vector<std::string> log;
    {
        // The inner scope ends the list's life before the log is read for the last time.
        CDisplayList list;
        auto *a = new CLogDisplay(log, "a");
        auto *b = new CLogDisplay(log, "b");
        ASSERT_TRUE(list.Add(a));
        ASSERT_TRUE(list.Add(b));
        EXPECT_EQ(list.GetCurrent(), a); // the first one added
        // Only b reports a change, so a true result from UpdatePalettes proves that the list does
        // not stop at a's answer.
        b->FPaletteChanges = true;
        EXPECT_TRUE(list.SetBackground(nullptr));
        EXPECT_TRUE(list.SetWindow(nullptr));
        EXPECT_TRUE(list.SetInterlaced(1));
        EXPECT_TRUE(list.Present());
        EXPECT_TRUE(list.SetField(1));
        EXPECT_TRUE(list.UpdatePalettes()); // b's answer counts
        list.SetForceGdi(1);
        EXPECT_TRUE(list.SetAccumulate(1));
        EXPECT_TRUE(a->GetAccumulate());
        EXPECT_TRUE(b->GetAccumulate());
        EXPECT_TRUE(list.SetRegion(1, 2, 3, 4, 5));
        EXPECT_EQ(a->GetRegion().width, 3);
        EXPECT_EQ(a->GetRegion().height, 0); // the display's own height, not the argument
        EXPECT_EQ(a->GetRegion().extra, 5);
        EXPECT_TRUE(list.IsAccumulationComplete());
        // Present, field and region reach the current display a alone; the other logged operations
        // reach a and then b. SetAccumulate also reaches both but leaves no entry, hence the
        // direct checks above.
        const std::vector<std::string> expected = {"a.background", "b.background", "a.window",  "b.window",
                                                   "a.interlaced", "b.interlaced", "a.present", "a.field",
                                                   "a.palette",    "b.palette",    "a.gdi",     "b.gdi",
                                                   "a.region"};
        EXPECT_EQ(log, expected);
        // Emptied so that only the destructor entries remain after the scope closes.
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a.delete", "b.delete"}));
}

TEST(DisplayGroup, SelectBySizeTakesTheFirstDisplayThatAccepts)
{
    std::vector<std::string> log;
    CDisplayList list;
    auto *a = new CLogDisplay(log, "a", false);
    auto *b = new CLogDisplay(log, "b", true);
    auto *c = new CLogDisplay(log, "c", true);
    list.Add(a);
    list.Add(b);
    list.Add(c);
    EXPECT_TRUE(list.SelectBySize(320, 200));
    EXPECT_EQ(list.GetCurrent(), b);
    // c is not asked once b has accepted, and a receives 0x0 only after that success.
    EXPECT_EQ(log, (std::vector<std::string>{"a.resize 320x200", "b.resize 320x200", "a.resize 0x0"}));
    EXPECT_TRUE(list.ClearFrame());
    EXPECT_EQ(log.back(), "b.clear");

    std::vector<std::string> log2;
    CDisplayList refusing;
    refusing.Add(new CLogDisplay(log2, "x", false));
    EXPECT_FALSE(refusing.SelectBySize(320, 200));
    // When no display accepts, the current one is dropped, although x is still in the list. Calls
    // then fail as they do on an empty list.
    EXPECT_EQ(refusing.GetCurrent(), nullptr);
    EXPECT_FALSE(refusing.Present());
    EXPECT_FALSE(refusing.SetAccumulate(1)); // no current display
}

TEST(CpuProbe, FeatureBitsAloneDecide)
{
    // Positions of the flags in EDX of CPUID leaf 1. A highest leaf of 0 means that leaf does not
    // exist, so the bits passed along with it must not count.
    const uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
    struct Case
    {
        uint32_t maxLeaf;
        uint32_t features;
        CCpuInfo expected;
    };
    const Case cases[] = {
        {13, mmx | sse | sse2, {1, 1, 1}},
        {13, mmx | sse2, {1, 0, 0}}, // SSE2 needs SSE
        {13, mmx | sse, {1, 1, 0}},
        {13, sse | sse2, {0, 1, 1}},
        {13, 0, {0, 0, 0}}, // no bits: the plain pipeline
        {1, mmx | sse | sse2, {1, 1, 1}},
        {0, mmx | sse | sse2, {0, 0, 0}}, // no feature leaf
    };
    for (const Case &c : cases) {
        CCpuInfo info = DecodeCpuInfo(c.maxLeaf, c.features);
        EXPECT_EQ(info.hasMMX, c.expected.hasMMX) << c.maxLeaf << " " << c.features;
        EXPECT_EQ(info.hasSSE, c.expected.hasSSE) << c.maxLeaf << " " << c.features;
        EXPECT_EQ(info.hasSSE2, c.expected.hasSSE2) << c.maxLeaf << " " << c.features;
    }
#if defined(__x86_64__)
    // Every x86-64 processor has SSE and SSE2, whatever its vendor string.
    const CCpuInfo here = ProbeCpu();
    EXPECT_EQ(here.hasSSE, 1);
    EXPECT_EQ(here.hasSSE2, 1);
#endif
}

TEST(RenderSystem, InitSetsOnlyWhatTheProbeProvesAndNeverClears)
{
    CRenderSystem system;
    CCpuInfo probe = ProbeCpu();
    system.SetMMXAllowed(1);
    EXPECT_EQ(system.CreateDisplays(ZRENDER_DISPLAY_PALETTE), nullptr); // before Init
    EXPECT_TRUE(system.Init());
    EXPECT_TRUE(system.IsInitialised());
    EXPECT_EQ(system.IsMMXAllowed(), 1);
    if (!probe.hasMMX) {
        EXPECT_EQ(system.IsMMXAllowed(), 1); // kept although not proven
    }
    EXPECT_EQ(system.GetWindowsVersion(), 0u);
    // Asking for no kind of display gives no list, even after Init.
    EXPECT_EQ(system.CreateDisplays(0), nullptr);
    // Without the Direct3D layer, asking only for it gives no list.
    SMSetDirectDrawFactory([]() -> SMDirectDraw * { return nullptr; });
    EXPECT_EQ(system.CreateDisplays(ZRENDER_DISPLAY_DIRECT3D), nullptr);
    // The factory setting outlives this test, so the one that returns null is removed for the
    // tests that follow.
    SMSetDirectDrawFactory(nullptr);
    EXPECT_TRUE(system.Shutdown());
    EXPECT_FALSE(system.IsInitialised());
}

TEST(RenderSystem, TheProcessObjectIsTheDisplaySystem)
{
    // Converting to the shared base makes the pointers comparable; equal addresses mean both
    // accessors reach one object.
    EXPECT_EQ(static_cast<CRenderSystemBase *>(&GetDisplaySystem()), &GetRenderSystem());
}

} // namespace

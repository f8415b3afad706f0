/*
 * Tests the pane layout arithmetic and the periodic document tick. The layout tests are pure
 * calculations on pane flags and shares, with pixel results worked out by hand. The tick tests run
 * on a synthetic head built afresh by the DocumentTick fixture, with a clock the test sets itself,
 * and check what each tick changes as well as the repaint it asks for. Geometry and speech clock
 * are shared beyond one test, so the fixture clears both afterwards.
 */
#include "smdocumentlayout.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smgeometry.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The order front, side, preview is also the pane index 0, 1, 2 used in the rectangles, active
// views and title clicks below.
SMPaneFlags Flags(bool front, bool side, bool preview)
{
    SMPaneFlags f;
    f.Show[0] = front;
    f.Show[1] = side;
    f.Show[2] = preview;
    return f;
}

struct R
{
    int X, Y, W, H;
};

void ExpectRect(const SMPaneRect &rect, bool visible, R expected = {0, 0, 0, 0})
{
    EXPECT_EQ(rect.Visible, visible);
    // The rectangle of a hidden pane is not compared, so the layout is free to leave anything in
    // it.
    if (visible) {
        EXPECT_EQ(rect.X, expected.X);
        EXPECT_EQ(rect.Y, expected.Y);
        EXPECT_EQ(rect.Width, expected.W);
        EXPECT_EQ(rect.Height, expected.H);
    }
}

TEST(PaneLayout, SevenCombinations)
{
    const int W = 804, H = 604;
    SMPaneShares shares;
    shares.TwoPane = 0.25f;
    // (W - 4) x 0.66 = 528, (H - 4) x 0.5 = 300, (W - 4) x 0.25 = 200.
    struct Case
    {
        SMPaneFlags F;
        std::vector<std::pair<bool, R>> Panes;
        bool Window, Vert, Horiz;
    };
    // Splitters are 4 pixels thick. With all panes shown the right column starts at 528 + 4 = 532
    // and is 804 - 532 = 272 wide; its lower pane starts at 300 + 4 = 304.
    std::vector<Case> cases = {
        {Flags(1, 1, 1),
         {{1, {0, 0, 528, 604}}, {1, {532, 0, 272, 300}}, {1, {532, 304, 272, 300}}},
         1,
         1,
         0},
        {Flags(1, 1, 0), {{1, {0, 0, 200, 604}}, {1, {204, 0, 600, 604}}, {0, {}}}, 1, 0, 0},
        {Flags(1, 0, 1), {{1, {0, 0, 200, 604}}, {0, {}}, {1, {204, 0, 600, 604}}}, 1, 0, 0},
        {Flags(0, 1, 1), {{0, {}}, {1, {0, 0, 200, 604}}, {1, {204, 0, 600, 604}}}, 0, 0, 1},
        {Flags(1, 0, 0), {{1, {0, 0, 804, 604}}, {0, {}}, {0, {}}}, 0, 0, 0},
        {Flags(0, 1, 0), {{0, {}}, {1, {0, 0, 804, 604}}, {0, {}}}, 0, 0, 0},
        {Flags(0, 0, 1), {{0, {}}, {0, {}}, {1, {0, 0, 804, 604}}}, 0, 0, 0},
    };
    for (size_t c = 0; c < cases.size(); c++) {
        SCOPED_TRACE(c);
        // Works on a copy, because SMLayoutPanes takes the flags by reference and can change them.
        SMPaneFlags flags = cases[c].F;
        SMPaneLayout layout = SMLayoutPanes(W, H, flags, shares);
        for (int i = 0; i < 3; i++)
            ExpectRect(layout.Pane[i], cases[c].Panes[i].first, cases[c].Panes[i].second);
        EXPECT_EQ(layout.WindowSplit.Visible, cases[c].Window);
        EXPECT_EQ(layout.VertSplit.Visible, cases[c].Vert);
        EXPECT_EQ(layout.HorizSplit.Visible, cases[c].Horiz);
    }
    // Hiding every pane is not allowed to stand: the layout turns all three on in the caller's own
    // flags.
    SMPaneFlags none = Flags(0, 0, 0);
    SMLayoutPanes(W, H, none, shares);
    EXPECT_EQ(none.Count(), 3);
}

TEST(PaneLayout, SplittersAndShares)
{
    // The margin holds at both ends: 5 rises to 20, and 495 falls to 500 - 20 = 480.
    EXPECT_EQ(SMClampSplitter(5, 20, 500), 20);
    EXPECT_EQ(SMClampSplitter(495, 20, 500), 480);
    EXPECT_EQ(SMClampSplitter(10, 40, 900), 40);
    // With side and preview alone, the splitter sets the two-pane share that
    // the front pane later gets.
    SMPaneShares shares;
    // The share leaves the splitter out: 300 / (604 - 4) = 0.5, and 150 / 600 = 0.25 for the next
    // move.
    SMSplitterWidthMoved(300, 604, Flags(0, 1, 1), shares);
    EXPECT_FLOAT_EQ(shares.TwoPane, 0.5f);
    SMSplitterWidthMoved(150, 604, Flags(0, 1, 1), shares);
    EXPECT_FLOAT_EQ(shares.TwoPane, 0.25f);
    EXPECT_FLOAT_EQ(shares.ThreePane, 0.66f);
    SMPaneFlags frontSide = Flags(1, 1, 0);
    EXPECT_EQ(SMLayoutPanes(604, 100, frontSide, shares).Pane[0].Width, 150);
    // The same kind of move with three panes shown sets ThreePane instead: 300 / 600 = 0.5.
    SMSplitterWidthMoved(300, 604, Flags(1, 1, 1), shares);
    EXPECT_FLOAT_EQ(shares.ThreePane, 0.5f);
    SMSplitterHeightMoved(100, 404, shares);
    EXPECT_FLOAT_EQ(shares.Side, 0.25f);
}

TEST(PaneLayout, ActivePaneAndTitleClicks)
{
    // A shown pane stays active; a hidden one gives way to the first pane that is shown. -1, no
    // active pane, is kept.
    EXPECT_EQ(SMResolveActiveView(2, Flags(1, 1, 1)), 2);
    EXPECT_EQ(SMResolveActiveView(0, Flags(0, 1, 1)), 1);
    EXPECT_EQ(SMResolveActiveView(1, Flags(0, 0, 1)), 2);
    EXPECT_EQ(SMResolveActiveView(2, Flags(1, 1, 0)), 0);
    EXPECT_EQ(SMResolveActiveView(-1, Flags(1, 1, 1)), -1);
    // A double click shows the pane alone, or brings back all three if it already was alone.
    // Closing the last pane also brings back all three.
    EXPECT_TRUE(SMPaneDoubleClicked(1, Flags(1, 1, 1)) == Flags(0, 1, 0));
    EXPECT_TRUE(SMPaneDoubleClicked(1, Flags(0, 1, 0)) == Flags(1, 1, 1));
    EXPECT_TRUE(SMPaneClosed(0, Flags(1, 1, 0)) == Flags(0, 1, 0));
    EXPECT_TRUE(SMPaneClosed(2, Flags(0, 0, 1)) == Flags(1, 1, 1));
    EXPECT_STREQ(SMCameraToolHint(2), "Drag the mouse to pan the camera position");
    EXPECT_STREQ(SMCameraToolHint(0), "");
}

// Members are destroyed in reverse order, so EngineState, declared first, outlasts the folder and
// the generator.
class DocumentTick : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // The geometry has to be in place before body 1 is taken from it. A failed ASSERT here
        // keeps the test body from running.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(1)), nullptr,
                                                new SMBitmap(64, 80, 32), nullptr));
        ASSERT_TRUE(Generator);
        // The clock reads the member at each call, so a test moves time on just by assigning
        // Clock.
        SMSpeechGenerator::SetClock([this] { return Clock; });
    }
    void TearDown() override
    {
        // The clock function holds a pointer to this fixture and must go before the fixture does.
        // The generator is then released before the geometry is cleared.
        SMSpeechGenerator::SetClock(nullptr);
        Generator.reset();
        SMGetGeometry().Clear();
    }
    SMTempFolder Folder;
    std::unique_ptr<SMBodyGenerator> Generator;
    double Clock = 0;
};

TEST_F(DocumentTick, SpinTurnsAboutTheHeadsCentre)
{
    // The camera's views are fitted to the head; a spin keeps the head where it is.
    Generator->SetViewDirection(0);
    SMCamera *camera = Generator->GetCamera();
    const SMVector3 centre = Generator->GetHeadMesh()->GetBoundingBox().GetCentre();
    auto distance = [&] {
        const float *p = camera->GetPosition();
        return (SMVector3(p[0], p[1], p[2]) - centre).Length();
    };
    const float before = distance();
    SMFunMorphFade fade;
    SMSpeechPlayer player;
    // Forty ticks let any small error per turn add up before the distance is compared, within one
    // part in ten thousand.
    for (int tick = 0; tick < 40; tick++)
        SMDocumentTick(true, 3, fade, Generator.get(), &player);
    EXPECT_NEAR(distance(), before, before * 1e-4f);
    const SMVector3 pivot = SMPreviewPivot(Generator.get());
    EXPECT_NEAR((pivot - centre).Length(), 0.0f, 1e-3f);
}

TEST_F(DocumentTick, IdleInactiveSpinAndFades)
{
    SMFunMorphFade fade;
    SMSpeechPlayer player;
    EXPECT_EQ(SMDocumentTick(true, 0, fade, Generator.get(), &player), SMDOC_TICK_NOTHING);
    // Copies the three coordinates, so before keeps the old position when the camera moves.
    auto position = [this] {
        const float *p = Generator->GetCamera()->GetPosition();
        return std::vector<float>(p, p + 3);
    };
    std::vector<float> before = position();
    // An inactive document ignores the spin setting altogether.
    EXPECT_EQ(SMDocumentTick(false, 3, fade, Generator.get(), &player), SMDOC_TICK_NOTHING);
    EXPECT_EQ(position(), before);
    EXPECT_EQ(SMDocumentTick(true, 3, fade, Generator.get(), &player), SMDOC_TICK_INVALIDATE);
    EXPECT_NE(position(), before);

    // A fade towards a frame takes 8 ticks and lifts its partner too.
    SMMorphChannel *head = Generator->GetTemplateHeadMorphs();
    SMMorphChannel *ett = Generator->GetTemplateEttMorphs();
    ASSERT_GT(head->GetFrameCount(), 1);
    SMMorphFrame *target = head->GetFrame(0);
    SMMorphFrame *partner = ett ? ett->FindFrame(target->GetName()) : nullptr;
    // Weight 0 starts a fade, and -1 marks that none is running.
    fade.Weight = 0;
    fade.Target = target;
    int ticks = 0;
    // The limit of 20 makes a fade that never ends fail the count below instead of hanging the
    // test.
    while (fade.Weight != -1.0f && ticks < 20) {
        EXPECT_EQ(SMDocumentTick(true, 0, fade, Generator.get(), &player), SMDOC_TICK_INVALIDATE);
        ticks++;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(target->FWeight, 1.0f);
    if (partner) {
        EXPECT_EQ(partner->FWeight, 1.0f);
    }
    EXPECT_EQ(head->GetFrame(1)->FWeight, 0.0f);
    // A reset fades every frame down to 0 in 8 ticks.
    fade.Weight = 0;
    for (int i = 0; i < 8; i++)
        SMDocumentTick(true, 0, fade, Generator.get(), &player);
    EXPECT_EQ(fade.Weight, -1.0f);
    EXPECT_EQ(target->FWeight, 0.0f);
}

TEST_F(DocumentTick, SpeechPosesAndPaintsAtOnce)
{
    SMFunMorphFade fade;
    SMSpeechPlayer player;
    SMSound *sound = new SMSound(1, 16, 1000, 2000);
    for (int i = 0; i < 1000; i++)
        sound->SetSample(i, i % 2 ? 30000 : -30000);
    player.Start(sound, false);
    ASSERT_TRUE(player.IsPlaying());
    Clock = 0.3;
    // Playing speech asks for an immediate paint, where a spin or fade only invalidates.
    EXPECT_EQ(SMDocumentTick(true, 0, fade, Generator.get(), &player), SMDOC_TICK_PAINT_NOW);
    EXPECT_TRUE(Generator->GetHeadMorphTargets() != nullptr);
    // The player has not been stopped here, yet an inactive document still asks for no paint.
    Clock = 0.6;
    EXPECT_EQ(SMDocumentTick(false, 0, fade, Generator.get(), &player), SMDOC_TICK_NOTHING);
    player.Stop();
    EXPECT_EQ(SMDocumentTick(true, 0, fade, Generator.get(), &player), SMDOC_TICK_NOTHING);
}

} // namespace

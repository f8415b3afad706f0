/*
 * Steps small worlds by hand and checks what one step does to clicks, hover, navigation, time,
 * sound queues, motions, loading and drawing. In the drawing tests a step scene is built, a
 * window's view gets the scene's camera, and the world is initialized or run before the steps that
 * are checked. Results are read back from the window's pixels, from a display that records its
 * calls, or from counters filled by hooks and callbacks. Steps take two flags: the first tells a
 * full step from a short one, and the second makes views draw even when nothing has changed. Where
 * timing matters, the clock is replaced before the world is made, so that elapsed time is exact.
 */
#include "stepworld.h"

#include "camera.h"
#include "displaylist.h"
#include "eventqueue.h"
#include "hostload.h"
#include "motion.h"
#include "scenenode.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "tooltip.h"
#include "worldhooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Ticks that the tests move by hand.
class CManualTicks : public CTickSource
{
  public:
    // Installing the source hands back the one it replaces, which the destructor puts back. The
    // tests declare this object before their world, so the world is destroyed while the manual
    // clock is still installed.
    CManualTicks() : FPrevious(SetTickSource(this)) {}
    ~CManualTicks() override { SetTickSource(FPrevious); }
    uint32_t Now() override { return Ticks; }
    // Time changes only when a test writes here. The tests count from 1000, so a value of 1066
    // means 66 ms after the start.
    uint32_t Ticks = 1000;

  private:
    CTickSource *FPrevious;
};

// A motion that reports its own deletion by incrementing the test's counter, which makes a purge
// visible from outside. The counter is borrowed and has to outlive the motion.
class CCopyMotion : public CMotion
{
  public:
    explicit CCopyMotion(int *deleted) : FDeleted(deleted) {}
    ~CCopyMotion() override { ++*FDeleted; }
    bool Write(CChunkStream &) override { return true; }

  private:
    int *FDeleted;
};

// A display without a device that accepts the frame calls and records them, so a test can count
// frames without reading pixels. Setting Lost makes BeginFrame fail until it is cleared again.
class CLosingDisplay : public CDisplay
{
  public:
    CRenderDevice *GetDevice() override { return nullptr; }
    bool AttachDevice(CRenderDevice *) override { return false; }
    bool SetBackground(CBackgroundNode *) override { return true; }
    bool BeginFrame() override
    {
        // Counted before Lost is looked at, so Begins holds attempts, failed ones included, while
        // Presents holds the frames that reached their end.
        ++Begins;
        return !Lost;
    }
    bool RenderQueued() override { return true; }
    bool ClearFrame() override { return true; }
    bool Present() override
    {
        ++Presents;
        return true;
    }
    bool SetRegion(int32_t, int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool Resize(int32_t, int32_t) override
    {
        ++Resizes;
        return true;
    }
    bool SetInterlaced(int32_t mode) override
    {
        // The modes are kept in call order, so a test sees how often the mode was set as well as
        // its last value.
        Interlaced.push_back(mode);
        return true;
    }
    bool SetField(int32_t field) override
    {
        Fields.push_back(field);
        return true;
    }
    bool SetWindow(SMRenderWindow *) override { return true; }
    bool UpdatePalette() override { return false; }
    bool RealizePalette(SMGdiHandle) override { return false; }
    bool Lost = false;
    int Presents = 0;
    int Resizes = 0;
    int Begins = 0;
    std::vector<int32_t> Interlaced;
    std::vector<int32_t> Fields;
};

// A view of the step scene whose displays are one recording display.
CLosingDisplay *UseRecordingDisplay(CWorldView &view)
{
    // The returned pointer is for setting Lost and reading the counters; the display is handed to
    // the view's list, and the tests do not delete it.
    auto *display = new CLosingDisplay;
    // The view's own list is replaced as a whole, so its frames go to the recording display alone.
    // The view has to exist already, because the list hangs on its renderer.
    delete view.GetRenderer()->Displays;
    view.GetRenderer()->Displays = new CDisplayList;
    view.GetRenderer()->Displays->Add(display);
    return display;
}

// Counts the ready reports, so a test can tell a single report from a repeated one.
class CReadyWorld : public CWorld
{
  public:
    void OnReady() override { ++Ready; }
    int Ready = 0;
};

// Drops the top byte so that only colour is compared: 0xFF102030 and 0x00102030 both give
// 0x102030.
uint32_t Rgb(uint32_t pixel)
{
    return pixel & 0xFFFFFFu;
}

} // namespace

// Checks the picture first, then two queued clicks. Each step serves one click in queue order, so
// the miss and the hit can be checked apart.
TEST(WorldStep, DrawsTheQuadAndServesClicksOnItAndOnNothing)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(96, 64);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    // The counter lives outside the world, so runs left by an earlier test in the same process
    // have to be cleared first.
    StepWorldActionRuns() = 0;

    ASSERT_TRUE(world.Frames().Step(true, false));
    EXPECT_EQ(view->GetRenderer()->Width, 96);
    // In a 96 by 64 window (48, 32) is the centre, where the quad is drawn, while the corner pixel
    // shows bare background.
    EXPECT_NE(Rgb(window.Pixel(48, 32)), STEPWORLD_BACKGROUND);
    EXPECT_EQ(Rgb(window.Pixel(1, 1)), STEPWORLD_BACKGROUND);
    // The depth fit spans the quad four units ahead.
    CCameraNode *shape = scene.Camera->GetCameraShape();
    EXPECT_NEAR(shape->GetFocusDistance(), 4.0f, 0.3f);

    // A click on nothing is served and dropped; one on the quad names it.
    world.Input().QueueClick(ZRUNTIME_BUTTON_RIGHT, 2, 2);
    // Queued second, this click is still waiting after the next step, which takes only the right
    // click at (2, 2).
    world.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, 48, 32);
    world.Frames().Step(true, false);
    EXPECT_TRUE(world.Clicked.empty());
    EXPECT_EQ(world.TakeClickedNode(), nullptr);
    // The click's word is kept even when the click hit no node, so it can't be used to tell a hit
    // from a miss.
    EXPECT_EQ(world.Frames().GetLastClickWord(), ZRUNTIME_BUTTON_RIGHT);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    world.Frames().Step(true, false);
    ASSERT_EQ(world.Clicked.size(), 1u);
    EXPECT_EQ(world.Clicked[0], scene.Quad);
    // The host takes the clicked node once.
    EXPECT_EQ(world.TakeClickedNode(), scene.Quad);
    // Taking the node also clears it, so a second call gives null until another click hits
    // something.
    EXPECT_EQ(world.TakeClickedNode(), nullptr);
    EXPECT_EQ(world.Words[0], ZRUNTIME_BUTTON_LEFT);
    EXPECT_EQ(StepWorldActionRuns(), 1);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 0u);
    world.Frames().Step(true, false);
    // The queue was already empty one step earlier, but the pending state is checked only after a
    // further step has run with nothing to serve.
    EXPECT_FALSE(world.Input().AreClicksPending());
    // Bit 0x02 asks about left clicks and 0x01 about right clicks; the quad answers to the left
    // button only.
    EXPECT_TRUE(world.Frames().IsClickable(scene.Quad, 0x02));
    EXPECT_FALSE(world.Frames().IsClickable(scene.Quad, 0x01));
}

// The window's thread queues clicks while the step serves them, each
// click waiting for the one before to be served: every one is served once.
TEST(WorldStep, ClicksFromTheWindowThreadAreEachServedOnceWhileTheWorldSteps)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(96, 64);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    StepWorldActionRuns() = 0;

    constexpr size_t CLICKS = 200;
    // Both loops of the input thread look at this flag, so the join below returns even when a
    // click was lost and the queue never empties.
    std::atomic<bool> stop{false};
    std::thread input([&] {
        for (size_t i = 0; i < CLICKS && !stop; ++i) {
            world.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, 48, 32);
            // Waiting for an empty queue keeps at most one click queued, so a full queue can't
            // explain a missing click.
            while (world.Input().GetQueuedClickCount() != 0 && !stop)
                std::this_thread::yield();
        }
    });
    // The time-out only ends a run that lost a click.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop waits on the served clicks and not on the queue, which may be empty between two
    // clicks or before a click's hook has run.
    while (world.Clicked.size() < CLICKS && std::chrono::steady_clock::now() < end)
        world.Frames().Step(true, false);
    stop = true;
    // The join has to come before the first ASSERT: a failing ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the process.
    input.join();
    ASSERT_EQ(world.Clicked.size(), CLICKS);
    for (size_t i = 0; i < CLICKS; ++i) {
        EXPECT_EQ(world.Clicked[i], scene.Quad) << i;
        EXPECT_EQ(world.Words[i], ZRUNTIME_BUTTON_LEFT) << i;
    }
    EXPECT_EQ(StepWorldActionRuns(), int(CLICKS));
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 0u);
}

// The host hears of a navigation once per change, at the step after it,
// whether the world runs or is paused.
TEST(WorldStep, TheHostHearsEachNavigationOnceAtTheNextStep)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(96, 64);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    int navigations = 0;
    // A lambda without captures converts to a plain function pointer, so the counter travels
    // through the void pointer. It has to live as long as the callback is set.
    world.Frames().SetNavigationCallback([](void *count) { ++*static_cast<int *>(count); }, &navigations);
    world.Frames().Step(true, true);
    EXPECT_EQ(navigations, 0);

    world.Input().SetNavigationEnabled(true);
    world.Input().SetNavigatedNode(scene.Quad);
    world.Input().PointerMove(view, 10, 10, 0);
    // The move with the button held makes the change. It only marks the navigation as changed; the
    // callback waits for the next step, as the count of 0 below shows.
    world.Input().PointerMove(view, 30, 10, ZRUNTIME_BUTTON_LEFT);
    ASSERT_TRUE(world.Input().HasNavigationChanged());
    EXPECT_EQ(navigations, 0);
    world.Frames().Step(true, true);
    EXPECT_EQ(navigations, 1);
    EXPECT_FALSE(world.Input().HasNavigationChanged());
    world.Frames().Step(true, true);
    EXPECT_EQ(navigations, 1);

    // From here the world is stopped and paused and the steps are short ones, yet the change is
    // still reported.
    world.SetRunning(false, false);
    world.Display().Pause();
    world.Input().PointerMove(view, 30, 40, ZRUNTIME_BUTTON_LEFT);
    world.Frames().Step(false, false);
    EXPECT_EQ(navigations, 2);

    // Without a callback the change is still taken.
    world.Frames().SetNavigationCallback(nullptr, nullptr);
    world.Input().PointerMove(view, 50, 40, ZRUNTIME_BUTTON_LEFT);
    world.Frames().Step(false, false);
    // The step clears the mark even with nobody to tell, so a callback set later does not hear of
    // this old change.
    EXPECT_FALSE(world.Input().HasNavigationChanged());
    EXPECT_EQ(navigations, 2);
}

// At a fixed rate the world's time moves by one period a step, and the
// measured rate is the frames counted in the last whole second.
TEST(WorldStep, FixedRateTimeAndMeasuredFramesPerSecond)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    RunStepWorld(world, scene);
    // 25 frames a second gives a period of 1000 / 25 = 40 ms, so the 80 steps below move the time
    // by 3200 ms however long they really take.
    world.Frames().SetFrameRate(true, 25.0);
    world.Frames().RestartClock();
    const double start = world.Frames().GetWorldTime();
    std::vector<int32_t> measured;
    for (int i = 0; i < 80; ++i) {
        world.Frames().Step(false, false);
        measured.push_back(world.Frames().GetMeasuredFrameRate());
    }
    EXPECT_DOUBLE_EQ(world.Frames().GetWorldTime() - start, 80 * 40.0);
    // Nothing is measured before a whole second has passed; then every
    // second holds 25 frames.
    EXPECT_EQ(measured[24], 0);
    // Entry i is read after step i + 1. Entry 24 is at 25 * 40 = 1000 ms, where the rate is still
    // 0; entry 25 is at 1040 ms, past the first second, and shows its 25 frames.
    EXPECT_EQ(measured[25], 25);
    EXPECT_EQ(measured[50], 25);
    EXPECT_EQ(measured.back(), 25);

    // The paused time is what a paused world shows; a first pause starts it
    // at 0.
    world.Display().SetPausedTime(1.5);
    EXPECT_EQ(world.Display().GetPausedTime(), 1.5);
    world.Display().Pause();
    // The first pause discards the 1.5 set while the world was not paused. The second one finds
    // the world paused already and keeps the 2.5.
    EXPECT_EQ(world.Display().GetPausedTime(), 0.0);
    world.Display().SetPausedTime(2.5);
    world.Display().Pause();
    EXPECT_EQ(world.Display().GetPausedTime(), 2.5);
}

// A stop requested by the host ends the run at the end of the next full
// step; the frame's own state: still until something moves, views set up
// again when asked, seek frames taken by a paused step.
TEST(WorldStep, HostRequestsAndTheFramesOwnState)
{
    StartRenderSystem();
    // With the clock held at 1000 no time passes between steps, which is what makes the step time
    // below exactly 0.
    CManualTicks ticks;
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(64, 48);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    world.Frames().SetAutoStart(true);
    EXPECT_TRUE(world.Frames().GetAutoStart());

    world.Frames().Step(true, true);
    EXPECT_TRUE(world.Frames().IsStillThisFrame());
    EXPECT_EQ(world.Frames().GetStepTime(), 0u); // the ticks stood still
    world.Frames().MarkMoving();
    EXPECT_FALSE(world.Frames().IsStillThisFrame());
    world.Frames().SetViewsNeedSetup();
    // The request only sets a mark; the next full step does the setup and clears it.
    EXPECT_TRUE(world.Frames().GetViewsNeedSetup());
    world.Frames().Step(true, true);
    EXPECT_FALSE(world.Frames().GetViewsNeedSetup());

    ASSERT_TRUE(world.IsRunning());
    // Asking changes nothing at once: the world goes on running through the short step and stops
    // in the first full one.
    world.RequestStop();
    EXPECT_TRUE(world.IsRunning());
    world.Frames().Step(false, false);
    EXPECT_TRUE(world.IsRunning()) << "a short step serves no stop";
    world.Frames().Step(true, false);
    EXPECT_FALSE(world.IsRunning());

    world.Display().Pause();
    world.Display().SetSeekFrames(3);
    world.Frames().Step(false, false);
    // Taking the frames also resets them, so 0 here means that the paused step has already
    // consumed all three.
    EXPECT_EQ(world.Display().TakeSeekFrames(), 0);
}

// A node is clickable when an active click event matches both a button in the mask and the node.
// Bit 0x01 stands for the right button and 0x02 for the left.
TEST(WorldStep, IsClickableByEventTypeAndNames)
{
    CWorld world;
    auto *a = new CMovable, *b = new CMovable;
    a->SetName("A");
    b->SetName("B");
    world.AddObject(a, nullptr);
    world.AddObject(b, nullptr);
    // Without any click event nothing is clickable, whatever the mask asks for.
    EXPECT_FALSE(world.Frames().IsClickable(a, 0x0F));
    CEvent *right = world.CreateEvent(ZANIMATION_EVENT_RIGHT_CLICK);
    // A name limits the event to the nodes that carry it, so the right click now reaches B and
    // still not A.
    ASSERT_TRUE(right->AddObjectName("B"));
    EXPECT_FALSE(world.Frames().IsClickable(a, 0x0F));
    EXPECT_TRUE(world.Frames().IsClickable(b, 0x01));
    EXPECT_FALSE(world.Frames().IsClickable(b, 0x02));
    // Without names any node is clickable with that button.
    CEvent *left = world.CreateEvent(ZANIMATION_EVENT_LEFT_CLICK);
    EXPECT_TRUE(world.Frames().IsClickable(a, 0x02));
    // An inactive event counts as absent, so A loses the only event that made it clickable.
    left->SetActive(0);
    EXPECT_FALSE(world.Frames().IsClickable(a, 0x02));
    EXPECT_FALSE(world.Frames().IsClickable(nullptr, 0x0F));
}

// A display that can't begin its frame makes the step return false, skips the present and marks
// the views for setup, so that the next step can recover.
TEST(WorldStep, FailedBeginSceneSetsTheViewsUpAgain)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(40, 30);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    // A display that loses its target while the test says so.
    CLosingDisplay *display = UseRecordingDisplay(*view);
    RunStepWorld(world, scene);
    EXPECT_TRUE(world.Frames().Step(true, false));
    // The first drawn step sizes the display once; this is the count that the recovery below is
    // compared with.
    EXPECT_EQ(display->Resizes, 1);
    display->Lost = true;
    EXPECT_FALSE(world.Frames().Step(true, false));
    EXPECT_TRUE(world.Frames().GetViewsNeedSetup());
    EXPECT_EQ(display->Presents, 1);
    // The next step sets the view up again, even at the same size.
    display->Lost = false;
    EXPECT_TRUE(world.Frames().Step(true, false));
    EXPECT_FALSE(world.Frames().GetViewsNeedSetup());
    // The window is still 40 by 30, so this second resize comes from the setup mark and not from a
    // change of size.
    EXPECT_EQ(display->Resizes, 2);
    EXPECT_EQ(display->Presents, 2);
}

// The depth fit sets the camera's range and focus from what lies ahead of it. With nothing ahead
// it has to keep the old values.
TEST(WorldStep, DepthFitLeavesTheCameraAloneWhenEverythingIsBehind)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(32, 32);
    world.Frames().AddView(&window)->SetCameraNode(scene.Camera);
    world.Initialize();
    CCameraNode *shape = scene.Camera->GetCameraShape();
    // Turned half round, the camera looks away from the quad.
    CMatrix4 turn;
    // The angle is given in whole turns, so 0.5 is 180 degrees. The position stays the same as in
    // the facing case below, which leaves the direction as the only difference.
    turn.SetRotationAxis(CVector3(0, 1, 0), 0.5f);
    turn.SetTranslation(CVector3(0, 0, 4));
    scene.Camera->LocalMatrix = turn;
    // Both values are far from what a fit to the quad gives, a range near 0.2 and a focus near 4,
    // so a fit that ran by mistake would show.
    shape->SetDepthRange(123.0f);
    shape->SetFocusDistance(7.0f);
    world.Frames().Step(true, false);
    EXPECT_EQ(shape->GetDepthRange(), 123.0f);
    EXPECT_EQ(shape->GetFocusDistance(), 7.0f);
    // Facing it again, the range spans the quad with a near plane not
    // closer than a ten-thousandth of the far one.
    scene.Camera->LocalMatrix.SetIdentity();
    scene.Camera->LocalMatrix.SetTranslation(CVector3(0, 0, 4));
    world.Frames().Step(true, false);
    // With the quad 4 units away the far plane is 4 * 1.001 = 4.004 and the near plane 4 * 0.95 =
    // 3.8, which leaves a range of 0.204.
    EXPECT_NEAR(shape->GetDepthRange(), 4.0f * 1.001f - 4.0f * 0.95f, 1e-3f);
}

// A sound that can't be opened stays at the head of the open queue and keeps the ones behind it
// waiting, while the play and stop queues are still emptied in the same step.
TEST(WorldStep, BlockedOpenQueueHoldsOnlyItself)
{
    CWorld world;
    world.Initialize();
    auto *silent = new CSoundResource("silent", "/nonexistent/silent.wav");
    auto *next = new CSoundResource("next", "/nonexistent/next.wav");
    auto *played = new CSoundResource("played", "/nonexistent/played.wav");
    for (CSoundResource *sound : {silent, next, played})
        world.GetSoundManager()->AddSound(sound);
    // The order matters: silent is first and its file does not exist, so next waits behind it and
    // both are still queued after the step.
    world.Frames().QueueSoundOpen(silent);
    world.Frames().QueueSoundOpen(next);
    world.Frames().QueueSoundPlay(played);
    world.Frames().QueueSoundStop(played);
    world.Frames().Step(false, false);
    ASSERT_EQ(world.Frames().GetOpenQueue().size(), 2u);
    EXPECT_EQ(world.Frames().GetOpenQueue()[0], silent);
    EXPECT_TRUE(world.Frames().GetPlayQueue().empty());
    EXPECT_TRUE(world.Frames().GetStopQueue().empty());

    // A sound queued for removal leaves the world's sounds at the next step.
    ASSERT_EQ(world.GetSoundManager()->FindSound("played"), played);
    // Queueing does not remove the sound yet. It can still be found by name until the step works
    // through the queue, so it must not be deleted before then.
    world.Frames().QueueSoundRemove(played);
    EXPECT_EQ(world.GetSoundManager()->FindSound("played"), played);
    world.Frames().Step(false, false);
    EXPECT_EQ(world.GetSoundManager()->FindSound("played"), nullptr);
    // A removed sound is its remover's again.
    delete played;
}

// A hover check needs at least 66 ms since the last one. The manual clock puts steps just below
// and exactly at that limit.
TEST(WorldStep, HoverIsCheckedAtMostEvery66Ms)
{
    StartRenderSystem();
    CManualTicks ticks;
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(96, 64);
    world.Frames().AddView(&window)->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    world.Input().OnWindowMessage(&window, CWorldInputEvent{CWorldInputEvent::Move, 48, 32});
    // The clock is set before each step. At 10, 40 and 65 ms after the start the limit is not
    // reached, so the hook hears nothing although the pointer is on the quad.
    for (uint32_t at : {10u, 40u, 65u})
        ticks.Ticks = 1000 + at, world.Frames().Step(true, false);
    EXPECT_TRUE(world.Hovers.empty());
    ticks.Ticks = 1066;
    world.Frames().Step(true, false);
    ASSERT_EQ(world.Hovers.size(), 1u);
    EXPECT_EQ(world.Hovers[0], 1);
    // Only 34 ms after the check at 1066, so this step checks nothing.
    ticks.Ticks = 1100;
    world.Frames().Step(true, false);
    EXPECT_EQ(world.Hovers.size(), 1u);
    // Off the quad the hook hears 0.
    world.Input().OnWindowMessage(&window, CWorldInputEvent{CWorldInputEvent::Move, 1, 1});
    // 74 ms have passed since the check at 1066, so the new pointer position is looked at and the
    // hook is called again.
    ticks.Ticks = 1140;
    world.Frames().Step(true, false);
    ASSERT_EQ(world.Hovers.size(), 2u);
    EXPECT_EQ(world.Hovers[1], 0);
}

// A preview step draws on each call, even when nothing has changed since the last one, but only
// once the world is initialized.
TEST(WorldStep, StepPreviewDrawsEveryCall)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(48, 48);
    world.Frames().AddView(&window)->SetCameraNode(scene.Camera);
    world.Frames().StepPreview();
    EXPECT_TRUE(window.FImage.empty()) << "nothing before the world is loaded";
    world.Initialize();
    for (int i = 0; i < 3; ++i) {
        // Emptying the image first proves that this call drew it; otherwise the picture of the
        // call before would pass the check.
        window.FImage.clear();
        world.Frames().StepPreview();
        EXPECT_FALSE(window.FImage.empty()) << i;
    }
    EXPECT_NE(Rgb(window.Pixel(24, 24)), STEPWORLD_BACKGROUND);
}

// A finished motion is held by the world's running motions and by its node. One step has to take
// it off the node and delete it exactly once.
TEST(WorldStep, FinishedCopiesLeaveTheirNodesBeforeThePurgeDeletesThem)
{
    CWorld world;
    world.Initialize();
    auto *node = new CMovable;
    world.AddObject(node, nullptr);
    int deleted = 0;
    auto *copy = new CCopyMotion(&deleted);
    copy->Play();
    world.AddRunningMotion(copy);
    node->AddMotion(copy);
    // Marks the motion as finished. It is still on the node and alive until the step below.
    copy->Invalidate();
    world.Frames().Step(false, false);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(node->GetFirstMotion(), nullptr);
    // A further step walks the node and the running motions again, where a pointer left to the
    // deleted motion would be used.
    world.Frames().Step(false, false);
}

// Loading goes through two marks set on the loading state: the second flag makes the world loaded
// and started, and the first flag completes the load and brings the ready report.
TEST(WorldStep, LoadingMakesTheWorldLoadedStartsItAndReportsReadyOnce)
{
    CReadyWorld world;
    world.BeginLoad(0);
    EXPECT_FALSE(world.Frames().Step(true, false));
    EXPECT_FALSE(world.IsLoaded());
    // New data: loaded and, with auto start, running.
    world.GetLoadingState()->SetSecondFlag();
    world.Frames().Step(true, false);
    EXPECT_TRUE(world.IsLoaded());
    EXPECT_TRUE(world.IsRunning());
    // The state outlives the start of the world, because more data may follow; that is why no
    // ready report has come yet.
    EXPECT_NE(world.GetLoadingState(), nullptr);
    EXPECT_EQ(world.Ready, 0);
    // Complete: the loading state goes and the host hears it once.
    world.GetLoadingState()->SetFirstFlag();
    world.Frames().Step(true, false);
    // The step deletes or drops the loading state once it is complete, so a pointer to it must not
    // be kept across steps.
    EXPECT_EQ(world.GetLoadingState(), nullptr);
    EXPECT_EQ(world.Ready, 1);
    world.Frames().Step(true, false);
    EXPECT_EQ(world.Ready, 1);
}

// Saves a step scene, loads it into a fresh world and checks that the nodes read from the file are
// joined to run-time objects of that world.
TEST(WorldStep, AWorldFileLoadedAsAHostDoesIsLoadedStartedAndReadyOnce)
{
    SMTempFolder folder;
    const std::string path = folder.File("scene.zo");
    {
        // The source world is gone before the load begins, so whatever the loaded world holds has
        // come from the file.
        CStepWorld source;
        BuildStepScene(source);
        source.Initialize();
        ASSERT_TRUE(source.SaveToFile(path.c_str()));
    }
    CReadyWorld world;
    ASSERT_TRUE(LoadWorldFile(world, path));
    EXPECT_TRUE(world.IsRunning());
    EXPECT_EQ(world.Ready, 1);
    // The hooks heard the file's nodes: the head node was read, the mesh
    // and the camera have run-time objects in the world, and the mesh's
    // object is one of the world's mesh objects.
    EXPECT_NE(world.GetHeadNode(), nullptr);
    CMeshNode *mesh = nullptr;
    CCameraNode *camera = nullptr;
    CChunkNode *objects = world.GetContainer()->GetObjectContainer();
    // Takes the first mesh and the first camera among the container's children. A missing
    // container leaves both null, which the ASSERTs below catch.
    for (CChunkNode *node = objects ? objects->GetFirstChild() : nullptr; node;
         node = node->GetNextSibling()) {
        if (!mesh)
            mesh = dynamic_cast<CMeshNode *>(node);
        if (!camera)
            camera = dynamic_cast<CCameraNode *>(node);
    }
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(mesh->GetRuntime(), nullptr);
    ASSERT_NE(camera->GetRuntime(), nullptr);
    EXPECT_EQ(mesh->GetWorld(), &world);
    EXPECT_EQ(camera->GetWorld(), &world);
    EXPECT_TRUE(world.Display().FindMeshObject(mesh->GetRuntime()));
    // Goes the way back from the mesh to its run-time object by searching from the root, so the
    // object must be linked into the tree and not merely exist.
    EXPECT_EQ(world.FindNodeByShape(world.GetRootNode(), mesh), mesh->GetRuntime());
    for (int i = 0; i < 3; ++i)
        world.Frames().Step(true, false);
    EXPECT_EQ(world.Ready, 1);
    EXPECT_TRUE(world.IsRunning());
}

// A stereo camera draws two frames a step, one for each field, while the interlaced mode is sent
// to the display only when the camera's switch changes.
TEST(WorldStep, StereoCameraDrawsBothEyesAndTheDisplaysFollowItsSwitch)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(40, 30);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    CLosingDisplay *display = UseRecordingDisplay(*view);
    RunStepWorld(world, scene);
    world.Frames().Step(true, false);
    EXPECT_EQ(display->Begins, 1);
    EXPECT_TRUE(display->Interlaced.empty());
    scene.Camera->Stereo = 1;
    world.Frames().Step(true, false);
    world.Frames().Step(true, false);
    // One frame from the first step plus two steps of two eyes each: 1 + 2 * 2 = 5.
    EXPECT_EQ(display->Begins, 5);
    EXPECT_EQ(display->Interlaced, (std::vector<int32_t>{1}));
    scene.Camera->Stereo = 0;
    world.Frames().Step(true, false);
    EXPECT_EQ(display->Begins, 6);
    EXPECT_EQ(display->Interlaced, (std::vector<int32_t>{1, 0}));
    // By step: 0 without stereo, then 0, 1 and 0, 1 for the two stereo steps, then 0 again once
    // stereo is off.
    EXPECT_EQ(display->Fields, (std::vector<int32_t>{0, 0, 1, 0, 1, 0}));
}

// A still picture is drawn refined a few times and then left alone. A counted change or a forced
// step brings one more frame each.
TEST(WorldStep, RefinedStillFramesStopDrawingUntilTheViewChanges)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow window(40, 30);
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    CLosingDisplay *display = UseRecordingDisplay(*view);
    world.Initialize();
    // Without a delay the picture may turn refined at once, so the test needs no waiting.
    world.Display().SetIdleDelay(0.0);
    // Nothing moves: the picture turns refined, three refined frames are
    // drawn, then none until something changes.
    for (int i = 0; i < 8; ++i)
        world.Frames().Step(true, false);
    EXPECT_TRUE(world.Display().IsRefined());
    // Of the eight steps two draw before the refined frames, three draw those, and the last three
    // draw nothing: 2 + 3 = 5.
    EXPECT_EQ(display->Presents, 5);
    EXPECT_EQ(view->GetScale(), 2);
    view->ChangeCount = 1;
    world.Frames().Step(true, false);
    EXPECT_EQ(display->Presents, 6);
    world.Frames().Step(true, false);
    EXPECT_EQ(display->Presents, 6);
    // The second flag forces a frame although no change is counted, which takes the total from 6
    // to 7.
    EXPECT_TRUE(world.Frames().Step(true, true));
    EXPECT_EQ(display->Presents, 7);
}

// Each counted change draws every view once more while the refined
// picture is kept; two counts draw two frames.
TEST(WorldStep, CountedViewChangesDrawEveryViewOncePerCount)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow first(40, 30), second(40, 30);
    CWorldView *views[] = {world.Frames().AddView(&first), world.Frames().AddView(&second)};
    CLosingDisplay *displays[2];
    for (int i = 0; i < 2; ++i) {
        views[i]->SetCameraNode(scene.Camera);
        displays[i] = UseRecordingDisplay(*views[i]);
    }
    world.Initialize();
    world.Display().SetIdleDelay(0.0);
    for (int i = 0; i < 8; ++i)
        world.Frames().Step(true, false);
    ASSERT_TRUE(world.Display().IsRefined());
    // The later checks count from here, so they don't depend on how many frames it took to come to
    // rest.
    const int presents[] = {displays[0]->Presents, displays[1]->Presents};
    world.Frames().Step(true, false);
    // One idle step shows that drawing has really stopped; without it, leftover refined frames
    // could pass for counted ones.
    ASSERT_EQ(displays[0]->Presents, presents[0]);

    world.Frames().CountViewChange();
    world.Frames().Step(true, false);
    world.Frames().Step(true, false);
    // Two steps follow a single count, and only the first of them draws.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(displays[i]->Presents, presents[i] + 1) << i;

    world.Frames().CountViewChange();
    world.Frames().CountViewChange();
    for (int k = 0; k < 4; ++k)
        world.Frames().Step(true, false);
    // The one frame from before plus one for each of the two new counts gives 3; the other two of
    // the four steps draw nothing.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(displays[i]->Presents, presents[i] + 3) << i;
    EXPECT_TRUE(world.Display().IsRefined());
}

namespace {

// Shared by both callbacks, which get its address as their void pointer argument. It has to stay
// alive until they are unset.
struct CHostCalls
{
    int Frames = 0;
    std::vector<CCamera *> Cameras;
};

void CountFrame(void *argument)
{
    ++static_cast<CHostCalls *>(argument)->Frames;
}

// Keeps the cameras in call order, so the test can match each one to its view. Only the pointers
// are stored.
void RecordCamera(void *argument, CCamera *camera)
{
    static_cast<CHostCalls *>(argument)->Cameras.push_back(camera);
}

} // namespace

// The host's frame callback runs once at the start of every loaded step and
// its render callback after each view is drawn, with that view's camera.
TEST(WorldStep, HostCallbacksRunPerStepAndPerDrawnView)
{
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    SMTestRenderWindow first(40, 30), second(32, 24);
    CWorldView *views[] = {world.Frames().AddView(&first), world.Frames().AddView(&second)};
    for (CWorldView *view : views)
        view->SetCameraNode(scene.Camera);
    CHostCalls calls;
    world.Frames().SetFrameCallback(CountFrame, &calls);
    world.Frames().SetRenderCallback(RecordCamera, &calls);
    // Not loaded yet: no frame.
    world.Frames().Step(true, true);
    EXPECT_EQ(calls.Frames, 0);
    RunStepWorld(world, scene);
    for (int i = 0; i < 3; ++i)
        world.Frames().Step(true, true);
    EXPECT_EQ(calls.Frames, 3);
    // Three forced steps with two views each give 3 * 2 = 6 render calls, but only three frame
    // calls.
    ASSERT_EQ(calls.Cameras.size(), 6u);
    for (size_t i = 0; i < calls.Cameras.size(); ++i) {
        // The views are drawn in the order they were added, so even entries belong to the first
        // view and odd ones to the second.
        EXPECT_EQ(calls.Cameras[i], views[i % 2]->GetRenderer()->Camera) << i;
        EXPECT_NE(calls.Cameras[i], nullptr) << i;
    }
    // Null unsets a callback; the step after it still draws, but neither count moves.
    world.Frames().SetFrameCallback(nullptr, nullptr);
    world.Frames().SetRenderCallback(nullptr, nullptr);
    world.Frames().Step(true, true);
    EXPECT_EQ(calls.Frames, 3);
    EXPECT_EQ(calls.Cameras.size(), 6u);
}

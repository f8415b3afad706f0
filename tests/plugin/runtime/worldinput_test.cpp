/*
 * Drives a world's input handler with hand-made pointer, key and window events and reads back what
 * they leave behind. Presses go into a click queue, drags build up a matrix on the navigated node,
 * and key events fill their own queue, while listeners and a running arcball hear the same
 * pointer. Drags depend on order: the handler remembers the last pointer position, and the next
 * move is measured from it. Two tests run a second thread against the handler to show that no
 * click or move gets lost. The last one queues sound notices from a thread and lets the world's
 * step serve them.
 */
#include "world.h"

#include "arcball.h"
#include "inputevents.h"
#include "meshmovable.h"
#include "smtestrenderwindow.h"
#include "soundresource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

constexpr float PI = 3.14159265f;

// The angle counts in units of PI radians, as the division in Trackball shows: 0.5 is a quarter
// turn, and the 0.005 in the mode table is 0.9 degrees.
CMatrix4 Rotation(CVector3 axis, float turns)
{
    CMatrix4 m;
    m.SetRotationAxis(axis, turns);
    return m;
}

CMatrix4 Moved(float x, float y, float z)
{
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

// The trackball's rotation for the pointer vector (a, b): about the unit
// vector across (a, b, 1024) and the view axis, by twice the arc sine of the
// sine between them.
CMatrix4 Trackball(float a, float b)
{
    const float l = std::sqrt(a * a + b * b + 1024.0f * 1024.0f);
    const float s = std::sqrt(a * a + b * b) / l;
    // For a = -3, b = -5 the sine s is about 0.0057, so the angle passed on is about 0.0036. The
    // axis lies in the view plane, at right angles to (a, b).
    return Rotation(CVector3(b / l, -a / l, 0), 2.0f * std::asin(s) / PI);
}

// The mode only labels a failure and plays no part in the comparison. The tolerance is absolute
// for each element, so even the table's smallest turn, 0.003 with a sine near 0.0094, can't pass
// for no turn or for one the other way.
void ExpectMatrix(const CMatrix4 &actual, const CMatrix4 &expected, int mode)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << "mode " << mode << " element " << i;
}

// A world whose navigation scale is 500 (S / 500 = 1).
struct CNavigationWorld
{
    CWorld World;
    CNavigationWorld()
    {
        auto *mesh = new CMovableMesh;
        // The navigation scale comes out as half this size, 500, which the mode table checks
        // before it relies on it.
        mesh->Size = 1000.0f;
        World.AddObject(mesh, nullptr);
        World.Input().MarkNavigationScaleDirty();
    }
};

// Shifts each pointer position by a settable offset, so that a test can see from the result
// whether a window event went through MapPointer.
class CHookWorld : public CWorld
{
  public:
    void MapPointer(int32_t *x, int32_t *y) override
    {
        *x += OffsetX;
        *y += OffsetY;
    }
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
};

CWorldInputEvent Key(CWorldInputEvent::Kind kind, uint32_t virtualKey, const char *text, bool repeat = false)
{
    CWorldInputEvent event;
    event.Type = kind;
    event.Key.VirtualKey = virtualKey;
    event.Key.Text = text;
    event.Repeat = repeat;
    return event;
}

} // namespace

// A new world navigates nothing until switched on, with its built-in
// settings, and keeps a key table for the keyboard events.
TEST(WorldInput, NavigationStartsOffWithTheBuiltInSettings)
{
    CWorld world;
    EXPECT_FALSE(world.Input().IsNavigationEnabled());
    world.Input().SetNavigationEnabled(true);
    EXPECT_TRUE(world.Input().IsNavigationEnabled());
    const CNavigationSettings *builtIn = world.Input().GetNavigationSettings();
    ASSERT_NE(builtIn, nullptr);
    // In the mode table below, 3 is the trackball, 6 a move along z and 7 a move in x and y.
    EXPECT_EQ(builtIn->LeftMode, 3);
    EXPECT_EQ(builtIn->RightMode, 6);
    EXPECT_EQ(builtIn->MiddleMode, 7);
    CNavigationSettings own;
    // The handler keeps this address and no copy, so the settings must live as long as they are
    // set. Here own is destroyed before the world, and the nullptr below takes it out first.
    world.Input().SetNavigationSettings(&own);
    EXPECT_EQ(world.Input().GetNavigationSettings(), &own);
    world.Input().SetNavigationSettings(nullptr);
    EXPECT_EQ(world.Input().GetNavigationSettings(), nullptr);
    EXPECT_NE(world.Input().GetKeyTable(), nullptr);
}

// Modes 0 to 9 and 11 to 20 are the same motions with opposite signs, 11 entries apart, and mode
// 10 between them does nothing.
TEST(WorldInput, NavigationModesAsATable)
{
    CNavigationWorld navigation;
    CWorld &world = navigation.World;
    CNavigationSettings settings;
    // Speeds are percentages, and three different ones show which of them a mode uses: 5 pixels
    // become 10 along y at 200 and 2.5 along z at 50. Mode 8 scales its x part by 0.5 as well,
    // giving 1.5 for 3 pixels, and mode 9 moves y by 5, not 10. The rotations ignore the speeds:
    // they are pixels / 1000.
    settings.Speed = CVector3(100, 200, 50);
    world.Input().SetNavigationSettings(&settings);
    EXPECT_FLOAT_EQ(world.Input().GetNavigationScale(), 500.0f);
    // Different sizes and opposite signs make a swapped axis or a lost sign show.
    const float dx = 3, dy = -5;
    const CMatrix4 expected[21] = {
        Rotation(CVector3(1, 0, 0), 0.005f),
        Rotation(CVector3(0, 1, 0), -0.003f),
        Rotation(CVector3(0, 0, 1), -0.003f),
        Trackball(-dx, dy),
        Moved(-3, 0, 0),
        Moved(0, -10, 0),
        Moved(0, 0, 2.5f),
        Moved(-3, -10, 0),
        Moved(-1.5f, 0, 2.5f),
        Moved(0, -5, -1.5f),
        CMatrix4(),
        Rotation(CVector3(1, 0, 0), -0.005f),
        Rotation(CVector3(0, 1, 0), 0.003f),
        Rotation(CVector3(0, 0, 1), 0.003f),
        Trackball(dx, -dy),
        Moved(3, 0, 0),
        Moved(0, 10, 0),
        Moved(0, 0, -2.5f),
        Moved(3, 10, 0),
        Moved(1.5f, 0, -2.5f),
        Moved(0, 5, 1.5f),
    };
    for (int mode = 0; mode <= 20; ++mode) {
        // A fresh matrix for each mode keeps one result from leaking into the next.
        CMatrix4 m;
        world.Input().NavigationMatrix(mode, dx, dy, m);
        ExpectMatrix(m, expected[mode], mode);
    }
    // Modes above 20 leave the matrix alone; a still trackball turns by 0.
    CMatrix4 kept = Moved(1, 2, 3);
    world.Input().NavigationMatrix(21, dx, dy, kept);
    ExpectMatrix(kept, Moved(1, 2, 3), 21);
    for (int mode : {3, 14}) {
        // Without movement the rotation axis has no direction. EXPECT_NEAR also fails on NaN, so a
        // division by the zero length would show here.
        CMatrix4 still;
        world.Input().NavigationMatrix(mode, 0, 0, still);
        ExpectMatrix(still, CMatrix4(), mode);
    }
    // Without settings the speeds are 1.
    world.Input().SetNavigationSettings(nullptr);
    CMatrix4 plain;
    world.Input().NavigationMatrix(7, dx, dy, plain);
    ExpectMatrix(plain, Moved(-3, -5, 0), 7);
    // The arcballs' translations scale with the same value.
    EXPECT_FLOAT_EQ(static_cast<CMotionWorld &>(world).GetSizeFactor(), 500.0f);
}

// The third argument is the button that changed, the fourth the mask of those held, which includes
// the pressed one. A click is queued when the two are equal.
TEST(WorldInput, PressesQueueClicksOnlyWithoutOtherButtons)
{
    CWorld world;
    CPointerListener listener;
    world.Input().AddPointerListener(&listener);
    world.Input().PointerDown(10, 20, ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    EXPECT_TRUE(world.Input().AreClicksPending());
    EXPECT_EQ(listener.Buttons, ZRUNTIME_BUTTON_LEFT);
    // The right button while the left is held: a drag, no click.
    world.Input().PointerDown(11, 21, ZRUNTIME_BUTTON_RIGHT, ZRUNTIME_BUTTON_LEFT | ZRUNTIME_BUTTON_RIGHT);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    EXPECT_EQ(listener.Buttons, 3);
    EXPECT_EQ(listener.X, 11);
    int16_t x = 0, y = 0;
    world.Input().GetLastPointer(x, y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 21);
    // A press with nothing held and a release of no button do nothing.
    world.Input().PointerDown(50, 50, ZRUNTIME_BUTTON_LEFT, 0);
    world.Input().PointerUp(50, 50, 0, 3);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    EXPECT_EQ(listener.X, 11);
    world.Input().PointerUp(12, 22, ZRUNTIME_BUTTON_RIGHT, ZRUNTIME_BUTTON_RIGHT);
    // The left button remains although the mask passed in names only the right one: what is left
    // follows from the presses before.
    EXPECT_EQ(listener.Buttons, ZRUNTIME_BUTTON_LEFT);
    EXPECT_EQ(listener.X, 12);
    // QueueClick ignores word 0 and truncates its coordinates.
    world.Input().QueueClick(0, 1, 1);
    world.Input().QueueClick(ZRUNTIME_BUTTON_MIDDLE, 7.9f, -3.9f);
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 2u);
    // The listener is declared after the world and so destroyed before it, which is why it has to
    // leave the list first.
    world.Input().RemovePointerListener(&listener);
}

TEST(WorldInput, CopyFirstPendingEntryMarksItServed)
{
    CItemList queue;
    EXPECT_EQ(CopyFirstPendingEntry(queue), nullptr);
    auto *entry = new CClickEntry;
    entry->X = 7;
    entry->Y = -3;
    entry->Word = 4;
    queue.Append(entry);
    // The caller owns the copy, while the original stays in the queue.
    std::unique_ptr<CClickEntry> copy(CopyFirstPendingEntry(queue));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->X, 7);
    EXPECT_EQ(copy->Y, -3);
    EXPECT_EQ(copy->Word, 4u);
    // The copy is taken before the original is marked, so it still reads as unserved. The mark
    // alone keeps the entry from being handed out again, as the queue still counts it.
    EXPECT_EQ(copy->Served, 0);
    EXPECT_EQ(entry->Served, 1);
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(CopyFirstPendingEntry(queue), nullptr);
}

TEST(WorldInput, MovesNavigateTheNodeOnlyWithButtonsAndNavigationOn)
{
    CNavigationWorld navigation;
    CWorld &world = navigation.World;
    auto *node = new CMovable;
    world.AddObject(node, nullptr);
    CArcballMotion arcball;
    world.AddRunningMotion(&arcball);
    CPointerListener listener;
    world.Input().AddPointerListener(&listener);

    // A move without buttons: listeners only.
    world.Input().PointerMove(nullptr, 30, 40, 0);
    int16_t x = 0, y = 0;
    world.Input().GetLastPointer(x, y);
    // Only a move with a button held updates the last pointer, so hovering leaves the starting
    // point of the next drag alone.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(listener.X, 30);
    EXPECT_EQ(listener.Y, 40);
    EXPECT_FALSE(world.Input().HasNavigationChanged());

    // Navigation off: the arcball still hears the drag, the node does not.
    world.Input().SetNavigatedNode(node);
    // The press puts the last pointer at the origin, so the next move is a drag by (20, 10).
    world.Input().PointerDown(0, 0, ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT);
    world.Input().PointerMove(nullptr, 20, 10, ZRUNTIME_BUTTON_LEFT);
    EXPECT_NE(arcball.GetAngle(), 0.0f);
    EXPECT_EQ(node->NavigationDirty, 0);
    EXPECT_FALSE(world.Input().HasNavigationChanged());
    // The drag moves the last pointer on even with navigation off. Otherwise, the node would jump
    // by the whole way missed once navigation is switched on.
    world.Input().GetLastPointer(x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(listener.Buttons, ZRUNTIME_BUTTON_LEFT);

    // Navigation on: left and right together move with the middle mode.
    world.Input().SetNavigationEnabled(true);
    // Movement is the old position minus the new one: (20 - 23, 10 - 15) = (-3, -5). Mode 7
    // negates x and keeps y, which gives (3, -5, 0) at the built-in speeds.
    world.Input().PointerMove(nullptr, 23, 15, ZRUNTIME_BUTTON_LEFT | ZRUNTIME_BUTTON_RIGHT);
    EXPECT_EQ(node->NavigationDirty, 1);
    EXPECT_TRUE(world.Input().HasNavigationChanged());
    ExpectMatrix(node->NavigationMatrix, Moved(3, -5, 0), 7);
    // A further left drag turns on top of it.
    world.Input().PointerMove(nullptr, 23, 25, ZRUNTIME_BUTTON_LEFT);
    CMatrix4 turn;
    world.Input().NavigationMatrix(3, 0, -10, turn);
    CMatrix4 both;
    // The new turn is the left factor and the matrix so far the right one. The order matters,
    // since swapping a rotation and a translation changes the resulting translation.
    turn.Multiply(both, Moved(3, -5, 0));
    ExpectMatrix(node->NavigationMatrix, both, 3);

    // Only movable nodes are navigated.
    CNamedNode plain;
    // A node that can't be moved clears the navigated node instead of leaving the former one in
    // place.
    world.Input().SetNavigatedNode(&plain);
    EXPECT_EQ(world.Input().GetNavigatedNode(), nullptr);
    // The arcball is a local that dies before the world, so the motion list has to give it up
    // here.
    world.GetMotionList().Release(&arcball);
    world.Input().RemovePointerListener(&listener);
}

TEST(WorldInput, QueueClickTakesTheClickLock)
{
    CWorld world;
    constexpr int count = 20000;
    std::thread window([&] {
        for (int i = 0; i < count; ++i)
            world.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, 1, 1);
    });
    for (int i = 0; i < count; ++i) {
        // The mask holds just the pressed button, so each of these presses queues a click.
        world.Input().PointerDown(2, 2, ZRUNTIME_BUTTON_RIGHT, ZRUNTIME_BUTTON_RIGHT);
        if (i % 64 == 0)
            world.Input().DropServedClicks();
    }
    window.join();
    // Nothing was served, so the drops in the loop may remove no entry and all 40000 clicks must
    // still be there.
    EXPECT_EQ(world.Input().GetQueuedClickCount(), static_cast<size_t>(2 * count));
}

TEST(WorldInput, NavigationFromTheWindowThreadIsNeverLost)
{
    CNavigationWorld navigation;
    CWorld &world = navigation.World;
    auto *node = new CMovable;
    world.AddObject(node, nullptr);
    world.Input().SetNavigationEnabled(true);
    world.Input().SetNavigatedNode(node);
    world.Initialize();
    // 20000 keeps -i within int16_t, and whole numbers of this size are exact in a float, so the
    // sums below can be compared with EXPECT_EQ.
    constexpr int moves = 20000;
    std::atomic<bool> done{false};
    std::thread window([&] {
        // Each move goes one pixel to the left, every second one also a
        // pixel up: a pixel to the left moves the node by -1 along x, one up
        // by +1 along y.
        for (int i = 1; i <= moves; ++i)
            world.Input().PointerMove(nullptr, static_cast<int16_t>(-i), static_cast<int16_t>(-(i / 2)),
                                      ZRUNTIME_BUTTON_MIDDLE);
        done = true;
    });
    // The host steps the world meanwhile, as its timer would.
    while (!done)
        world.Frames().Step(false, false);
    window.join();
    // Moves made after the loop's last step are still waiting on the node; this step carries them
    // into its local matrix.
    world.Frames().Step(false, false);
    CVector3 moved;
    node->LocalMatrix.GetTranslation(moved);
    // The node moved by the sum of the moves: each one lost, or taken
    // twice, shows.
    EXPECT_EQ(moved.x, -static_cast<float>(moves));
    EXPECT_EQ(moved.y, static_cast<float>(moves / 2));
    EXPECT_EQ(moved.z, 0.0f);
}

TEST(WorldInput, WindowMessagesReachTheViewsWorld)
{
    CHookWorld world;
    SMTestRenderWindow window(64, 64), stranger(8, 8);
    CWorldView *view = world.Frames().AddView(&window);
    world.OffsetX = 100;
    world.OffsetY = -100;

    // No view of this world draws into that window, so its press is dropped.
    world.Input().OnWindowMessage(&stranger, Pointer(CWorldInputEvent::ButtonDown, 5, 5, 2, 2));
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 0u);

    world.Input().OnWindowMessage(&window, Pointer(CWorldInputEvent::Move, 5, 150, 0, 0));
    int32_t hx = 0, hy = 0;
    world.Input().GetHoverPosition(hx, hy);
    // The hover position is the mapped one: 5 + 100 = 105 and 150 - 100 = 50.
    EXPECT_EQ(hx, 105);
    EXPECT_EQ(hy, 50);
    world.Input().OnWindowMessage(&window,
                                  Pointer(CWorldInputEvent::ButtonDown, 5, 150, ZRUNTIME_BUTTON_LEFT, 2));
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    world.Input().OnWindowMessage(&window,
                                  Pointer(CWorldInputEvent::ButtonDown, 5, 150, ZRUNTIME_BUTTON_MIDDLE, 6));
    // Mask 6 has another button down besides the middle one, so this press counts as a drag.
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);

    // A disabled view passes no press on, even one that would otherwise queue a click.
    view->Enabled = 0;
    world.Input().OnWindowMessage(&window,
                                  Pointer(CWorldInputEvent::ButtonDown, 5, 150, ZRUNTIME_BUTTON_RIGHT, 1));
    EXPECT_EQ(world.Input().GetQueuedClickCount(), 1u);
    view->Enabled = 1;

    world.Input().OnWindowMessage(&window, Pointer(CWorldInputEvent::WindowMoved, 0, 0, 0, 0));
    EXPECT_EQ(world.Input().GetWindowMoves(), 1u);

    // Keys: a repeat and the modifiers alone press nothing.
    CEventQueue &keys = world.Input().GetKeyQueue();
    world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyDown, 'A', "a"));
    EXPECT_EQ(keys.GetCount(), 1);
    world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyDown, 'A', "a", true));
    // This press lacks the repeat flag, but the key is still down, so it queues nothing either.
    world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyDown, 'A', "a"));
    EXPECT_EQ(keys.GetCount(), 1);
    for (uint32_t modifier : {ZMODEL_VK_SHIFT, ZMODEL_VK_CONTROL, ZMODEL_VK_CAPITAL})
        world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyDown, modifier, ""));
    EXPECT_EQ(keys.GetCount(), 1);
    world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyUp, 'A', "a"));
    EXPECT_EQ(keys.GetCount(), 2);
    // The key is already up, so a second release adds no entry.
    world.Input().OnWindowMessage(&window, Key(CWorldInputEvent::KeyUp, 'A', "a"));
    EXPECT_EQ(keys.GetCount(), 2);
    keys.Clear();
}

TEST(WorldInput, SoundNoticesAreServedByTheStep)
{
    CWorld world;
    world.Initialize();
    auto *sound = new CSoundResource("tone", "/nonexistent/tone.wav");
    world.GetSoundManager()->AddSound(sound);
    sound->SetDeviceId(7);
    // Device and playing state are set by hand, so the test needs no real playback and the file
    // need not exist.
    sound->SetPlaying(true);
    struct Case
    {
        uint32_t device, code;
        bool playing, finished;
    };
    // Only the notice with code 4 for the sound's own device 7 ends it; other codes, or another
    // device, change nothing. That case has to stay last, because each round expects the sound to
    // be playing when it begins.
    const Case cases[] = {
        {7, 3, true, false}, {7, 5, true, false}, {7, 9, true, false},
        {8, 2, true, false}, {7, 4, false, true},
    };
    for (const Case &c : cases) {
        // The player's thread only queues the notice.
        std::thread player([&] { world.Frames().OnMciNotify(c.device, c.code); });
        // Joining first makes sure that the notice is queued before the step runs. The sound still
        // counts as playing until then, even for the notice that ends it.
        player.join();
        EXPECT_TRUE(sound->IsPlaying()) << c.code;
        world.Frames().Step(false, false);
        EXPECT_EQ(sound->IsPlaying(), c.playing) << c.device << "/" << c.code;
        EXPECT_EQ(sound->IsFinished(), c.finished) << c.device << "/" << c.code;
    }
}

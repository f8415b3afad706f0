#pragma once
// The world's pointer and key input and its navigation: the click queue the
// window's thread fills and the frame step serves, the pointer listeners,
// the pointer's arcball, the navigated node and the move it is given, and
// the key table with its queue.
//
// Concurrency: the click lock guards the click queue, the pointer state and
// the navigation the window's thread hands over; the world's transform
// update takes it while it folds the navigation into the nodes.
//
// Ownership: the input owns its click entries, its key table and queue;
// listeners and navigation settings handed in stay the caller's, and a
// listener must leave before it goes.

#include "checkedpointer.h"
#include "eventqueue.h"
#include "keytable.h"
#include "lock.h"
#include "matrix4.h"
#include "movable.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBindArcballAction;
class CMovable;
class CNamedNode;
class CWorld;
class CWorldView;
class SMRenderWindow;

// What the pointer's arcball does with each mouse button and how fast it
// turns ("OLD Bind Arcball").
struct CArcballSettings
{
    uint8_t Modes[3] = {3, 6, 7};
    CVector3 Speed{100.0f, 100.0f, 100.0f};
    CVector3 SecondSpeed{100.0f, 100.0f, 100.0f};
};

// An entry of the world's click queue.
class CClickEntry : public CListItem
{
  public:
    uint8_t Served = 0;
    int16_t X = 0;
    int16_t Y = 0;
    uint32_t Word = 0;
};

// A copy of the first entry of the queue (owned by the caller), which is
// marked served and stays queued; null for an empty queue.
CClickEntry *CopyFirstPendingEntry(CItemList &queue);

// Who wants to know where the pointer is: kind 1 listeners take every
// position and the buttons held.
class CPointerListener : public CListItem
{
  public:
    virtual uint16_t GetKind() const { return Kind; }
    uint16_t Kind = 1;
    int32_t X = 0;
    int32_t Y = 0;
    uint16_t Buttons = 0;
};

// The modes of the pointer buttons and the speed of moves.
struct CNavigationSettings
{
    uint8_t LeftMode = 3;
    uint8_t RightMode = 6;
    uint8_t MiddleMode = 7;
    CVector3 Speed{100, 100, 100};
    CVector3 SecondSpeed{100, 100, 100};
};

// Pointer buttons and the held masks.
constexpr uint32_t ZRUNTIME_BUTTON_RIGHT = 1;
constexpr uint32_t ZRUNTIME_BUTTON_LEFT = 2;
constexpr uint32_t ZRUNTIME_BUTTON_MIDDLE = 4;

// A window's input as the view's widget hands it over.
struct CWorldInputEvent
{
    enum Kind : uint8_t
    {
        Move,
        ButtonDown,
        ButtonUp,
        KeyDown,
        KeyUp,
        WindowMoved,
    };
    Kind Type = Move;
    int32_t X = 0;
    int32_t Y = 0;
    // The button that went down or up (ButtonDown, ButtonUp).
    uint32_t Button = 0;
    // The buttons held, as the window reports them with the event.
    uint32_t Held = 0;
    // A key event repeated by holding the key.
    bool Repeat = false;
    CKeyEvent Key = {};
};

class CWorldInput
{
  public:
    ~CWorldInput();
    CWorldInput(const CWorldInput &) = delete;
    CWorldInput &operator=(const CWorldInput &) = delete;

    // The window's input (pointer, keys, moves), from the view's widget.
    void OnWindowMessage(SMRenderWindow *window, const CWorldInputEvent &event);
    void PointerDown(int16_t x, int16_t y, uint32_t changed, uint32_t held);
    void PointerUp(int16_t x, int16_t y, uint32_t changed, uint32_t mask);
    void PointerMove(CWorldView *view, int16_t x, int16_t y, uint32_t held);
    // The view the last drag moved in; none once the world removed it.
    CWorldView *GetPointerView() const { return FPointerView; }
    // The world removes the view: a drag made in it ends there.
    void ForgetView(const CWorldView *view);
    void GetLastPointer(int16_t &x, int16_t &y) const
    {
        x = FLastX;
        y = FLastY;
    }
    void GetHoverPosition(int32_t &x, int32_t &y) const
    {
        x = FHoverX;
        y = FHoverY;
    }
    uint32_t GetWindowMoves() const { return FWindowMoves; }
    // Listeners stay the caller's; a listener must leave before it goes.
    void AddPointerListener(CPointerListener *listener) { FPointerListeners.Append(listener); }
    void RemovePointerListener(CPointerListener *listener) { FPointerListeners.Unlink(listener); }

    // The click queue.
    void QueueClick(uint32_t word, float x, float y);
    // A copy of the first click not served yet (the caller's), marked
    // served; null, and no clicks pending, when there is none.
    CClickEntry *TakePendingClick();
    void DropServedClicks();
    bool AreClicksPending() const { return FClicksPending != 0; }
    size_t GetQueuedClickCount();
    // Held while the window's thread hands over clicks and navigation.
    CLock &GetClickLock() { return FClickLock; }

    // Navigation of the navigated node by pointer moves.
    void Navigate(uint32_t button, float dx, float dy);
    void NavigationMatrix(int32_t mode, float dx, float dy, CMatrix4 &m);
    // Half the extents of the mesh nodes, summed again after a load or a
    // start.
    float GetNavigationScale() const;
    void MarkNavigationScaleDirty() { FScaleDirty = 1; }
    void SetNavigationEnabled(bool flag) { FNavigationOn = flag ? 1 : 0; }
    bool IsNavigationEnabled() const { return FNavigationOn != 0; }
    void SetNavigatedNode(CNamedNode *node);
    CMovable *GetNavigatedNode() const { return FNavigated; }
    bool HasNavigationChanged() const { return FNavigationChanged.load() != 0; }
    // Whether a move came since the last take, clearing it in the same step:
    // the window thread may navigate while the world steps.
    bool TakeNavigationChanged() { return FNavigationChanged.exchange(0) != 0; }
    // Null: the built-in modes 3, 6, 7 and speeds of 1.
    void SetNavigationSettings(CNavigationSettings *settings) { FNavigation = settings; }
    CNavigationSettings *GetNavigationSettings() const { return FNavigation; }

    // The settings the pointer's arcball uses: a copy of the action's (the
    // action may go while the arcball stays bound); null: the world's own.
    void SetArcballSettings(const CBindArcballAction *settings);
    const CArcballSettings &GetArcballSettings() const { return FArcballSettings; }
    // The node the arcball turns (a movable node, or none) and whether the
    // arcball is on.
    TNodeLink<CMovable> ArcballNode;
    uint8_t ArcballMode = 0;

    CKeyTable *GetKeyTable() const { return FKeys.get(); }
    CEventQueue &GetKeyQueue() { return FKeyQueue; }

  private:
    // Only its world makes one: it acts on that world for as long as it
    // lives, and goes with it.
    explicit CWorldInput(CWorld &world);
    friend class CWorld;
    TCheckedPtr<CWorld, "CWorldInput::FWorld"> FWorld;
    CLock FClickLock;
    CItemList FClicks;
    CItemList FPointerListeners;
    CNavigationSettings FOwnNavigation;
    CNavigationSettings *FNavigation = &FOwnNavigation;
    CArcballSettings FArcballSettings;
    TNodeLink<CMovable> FNavigated;
    // Set under the click lock by a drag; cleared by ForgetView, under the
    // same lock, when the world removes that view.
    CWorldView *FPointerView = nullptr;
    mutable float FNavigationScale = 0.0f;
    mutable uint8_t FScaleDirty = 1;
    int32_t FHoverX = 0;
    int32_t FHoverY = 0;
    uint32_t FWindowMoves = 0;
    int16_t FLastX = 0;
    int16_t FLastY = 0;
    // Set under the click lock; the step reads it without the lock to skip
    // the lock on frames without clicks.
    std::atomic<uint8_t> FClicksPending{0};
    uint8_t FNavigationOn = 0;
    std::atomic<uint8_t> FNavigationChanged{0};
    std::unique_ptr<CKeyTable> FKeys;
    CEventQueue FKeyQueue;
};

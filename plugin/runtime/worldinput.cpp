// Pointer input, clicks and navigation of the world, and the handlers of
// its windows' input and of its sounds' completion notices.
#include "worldinput.h"

#include "sceneactions.h"
#include "world.h"

#include "arcball.h"
#include "meshmovable.h"
#include "motion.h"

#include <cmath>

namespace {

// Added under the square root in Normalised, so that a zero vector is divided by a tiny length
// rather than by zero.
constexpr float ZRUNTIME_NAVIGATION_TINY = 1.1754944e-38f;

// Holds the world's click lock for a scope.
class CClickHold
{
  public:
    explicit CClickHold(CLock &lock) : FLock(lock) { FLock.Enter(); }
    ~CClickHold() { FLock.Leave(); }
    // A copy would leave the lock a second time when it goes out of scope.
    CClickHold(const CClickHold &) = delete;
    CClickHold &operator=(const CClickHold &) = delete;

  private:
    CLock &FLock;
};

// A zero vector comes back as zero: its length is taken as about 1.1e-19, and 0 divided by that is
// 0.
CVector3 Normalised(const CVector3 &v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + ZRUNTIME_NAVIGATION_TINY);
    return CVector3(v.x / length, v.y / length, v.z / length);
}

// Turns a pointer move into a rotation about an axis in the xy plane, at right angles to the move.
// The move is set against a depth of 1024, and the angle is twice the resulting tilt, in multiples
// of pi. With dx 1024 and dy 0 the tilt is 45 degrees, c is (0, -0.707, 0) and the angle is 0.5, a
// quarter turn.
void Trackball(float dx, float dy, CMatrix4 &m)
{
    // Without a move c would be zero and give no axis, so a rotation by 0 about z is set instead.
    if (dx == 0.0f && dy == 0.0f) {
        m.SetRotationAxis(CVector3(0, 0, 1), 0.0f);
        return;
    }
    const CVector3 n = Normalised(CVector3(dx, dy, 1024.0f));
    // n × (0, 0, 1)
    const CVector3 c(n.y, -n.x, 0.0f);
    const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Rounding can lift the length just above 1, where asin would return NaN.
    const float turns = 2.0f * std::asin(std::fmin(length, 1.0f)) / 3.14159265f;
    m.SetRotationAxis(Normalised(c), turns);
}

// Visitor for GetNavigationScale: sum points to the float that gathers the total, and a mesh of
// size 10 adds 5 to it.
int AddMeshExtent(CNamedNode *node, void *sum, void *)
{
    if (node->GetFlags() & ZWORLD_NODE_MESH)
        if (auto *mesh = dynamic_cast<CMovableMesh *>(node))
            *static_cast<float *>(sum) += mesh->Size * 0.5f;
    return 0;
}

// The next motion is looked up after the action has run, so an action must not take its motion out
// of the list.
template <typename Action> void ForEachArcball(CMotionList &motions, Action action)
{
    for (CMotion *motion = motions.GetFirst(); motion; motion = motions.GetNext(motion))
        if (motion->GetKind() == ZANIMATION_KIND_ARCBALL)
            if (auto *arcball = dynamic_cast<CArcballMotion *>(motion))
                action(*arcball);
}

// The pointer listeners learn where the pointer is and which buttons the
// change leaves held.
template <typename Buttons>
void TellPointerListeners(CItemList &listeners, int16_t x, int16_t y, Buttons buttons)
{
    for (CListItem *item = listeners.GetFirst(); item; item = item->GetNext()) {
        auto *listener = static_cast<CPointerListener *>(item);
        if (listener->GetKind() != 1)
            continue;
        listener->X = x;
        listener->Y = y;
        // The callback maps the listener's previous mask to the new one: a press adds bits, a
        // release clears them and a move replaces the whole mask.
        listener->Buttons = static_cast<uint16_t>(buttons(listener->Buttons));
    }
}

// The caller must hold the click lock, since the window's thread and the frame step share this
// list.
void AppendClick(CItemList &clicks, int16_t x, int16_t y, uint32_t word)
{
    auto *entry = new CClickEntry;
    entry->X = x;
    entry->Y = y;
    entry->Word = word;
    clicks.Append(entry);
}

} // namespace

// Takes no lock itself; TakePendingClick calls it under the click lock. Served entries are passed
// over, so with A served and B and C waiting, two calls return copies of B and C and a third
// returns null.
CClickEntry *CopyFirstPendingEntry(CItemList &queue)
{
    for (CListItem *item = queue.GetFirst(); item; item = item->GetNext()) {
        auto *entry = static_cast<CClickEntry *>(item);
        if (entry->Served)
            continue;
        auto *copy = new CClickEntry;
        copy->X = entry->X;
        copy->Y = entry->Y;
        copy->Word = entry->Word;
        entry->Served = 1;
        return copy;
    }
    return nullptr;
}

CWorldInput::CWorldInput(CWorld &world) : FWorld(&world), FKeys(std::make_unique<CWindowKeyTable>()) {}

CWorldInput::~CWorldInput()
{
    // Listeners are their owners'; clicks are the world's.
    while (CListItem *listener = FPointerListeners.GetFirst())
        FPointerListeners.Unlink(listener);
}

void CWorldInput::PointerDown(int16_t x, int16_t y, uint32_t changed, uint32_t held)
{
    if (held == 0)
        return;
    CClickHold hold(FClickLock);
    // Only a left press with no other button held begins an arcball drag.
    if (changed == ZRUNTIME_BUTTON_LEFT && held == ZRUNTIME_BUTTON_LEFT)
        ForEachArcball(FWorld->GetMotionList(), [&](CArcballMotion &arcball) { arcball.BeginDrag(x, y); });
    TellPointerListeners(FPointerListeners, x, y, [&](uint32_t buttons) { return buttons | held; });
    // A press while another button is held is part of a drag, not a click.
    if (held == changed) {
        AppendClick(FClicks, x, y, changed);
        FClicksPending = 1;
    }
    // The first move of a drag is measured from here.
    FLastX = x;
    FLastY = y;
}

void CWorldInput::PointerUp(int16_t x, int16_t y, uint32_t changed, uint32_t mask)
{
    if (changed == 0)
        return;
    CClickHold hold(FClickLock);
    ForEachArcball(FWorld->GetMotionList(), [&](CArcballMotion &arcball) { arcball.EndDrag(x, y); });
    TellPointerListeners(FPointerListeners, x, y, [&](uint32_t buttons) { return buttons & ~mask; });
}

// Moves with a button held navigate; moves without one only reach the listeners and leave the last
// position alone, because the next press sets it anew.
void CWorldInput::PointerMove(CWorldView *view, int16_t x, int16_t y, uint32_t held)
{
    CClickHold hold(FClickLock);
    if (held != 0) {
        // Several buttons held together count as the middle one: left and right give 3, which
        // becomes 4.
        const uint32_t button = held == 1 || held == 2 || held == 4 ? held : ZRUNTIME_BUTTON_MIDDLE;
        FPointerView = view;
        // The difference is old minus new, so a move from x 100 to 110 gives dx -10;
        // NavigationMatrix chooses its signs for that.
        const auto dx = static_cast<float>(FLastX - x);
        const auto dy = static_cast<float>(FLastY - y);
        Navigate(button, dx, dy);
        // Stored after navigating, so that each move contributes only its own step.
        FLastX = x;
        FLastY = y;
    }
    TellPointerListeners(FPointerListeners, x, y, [&](uint32_t) { return held; });
}

void CWorldInput::ForgetView(const CWorldView *view)
{
    // The window's thread may be dragging in the view as it goes.
    CClickHold hold(FClickLock);
    if (FPointerView == view)
        FPointerView = nullptr;
}

void CWorldInput::QueueClick(uint32_t word, float x, float y)
{
    if (word == 0)
        return;
    // The step takes clicks under this lock while the window thread queues.
    CClickHold hold(FClickLock);
    // The fraction is cut towards zero, so 12.9 is queued as 12. Coordinates must fit 16 bits to
    // arrive unchanged.
    AppendClick(FClicks, static_cast<int16_t>(static_cast<int32_t>(x)),
                static_cast<int16_t>(static_cast<int32_t>(y)), word);
    FClicksPending = 1;
}

// The pending flag falls only when a search finds nothing left, so it is still set after the last
// click was taken. Search and clearing share one hold of the lock; otherwise a click queued
// between them would lose its flag.
CClickEntry *CWorldInput::TakePendingClick()
{
    CClickHold hold(FClickLock);
    CClickEntry *click = CopyFirstPendingEntry(FClicks);
    if (!click)
        FClicksPending = 0;
    return click;
}

void CWorldInput::DropServedClicks()
{
    CClickHold hold(FClickLock);
    for (CListItem *item = FClicks.GetFirst(); item;) {
        // The successor is read first because Remove takes the item out of the list.
        CListItem *next = item->GetNext();
        if (static_cast<CClickEntry *>(item)->Served)
            FClicks.Remove(item);
        item = next;
    }
}

size_t CWorldInput::GetQueuedClickCount()
{
    CClickHold hold(FClickLock);
    return static_cast<size_t>(FClicks.GetCount());
}

// Takes no lock; PointerMove calls it with the click lock held. Arcball motions get the drag even
// when navigation is off or no node is navigated.
void CWorldInput::Navigate(uint32_t button, float dx, float dy)
{
    ForEachArcball(FWorld->GetMotionList(), [&](CArcballMotion &arcball) {
        arcball.Drag(FWorld, static_cast<int32_t>(dx), static_cast<int32_t>(dy), button);
    });
    if (!FNavigationOn || !FNavigated)
        return;
    int32_t mode = 0;
    switch (button) {
    case ZRUNTIME_BUTTON_LEFT:
        mode = FNavigation ? FNavigation->LeftMode : 3;
        break;
    case ZRUNTIME_BUTTON_RIGHT:
        mode = FNavigation ? FNavigation->RightMode : 6;
        break;
    case ZRUNTIME_BUTTON_MIDDLE:
        mode = FNavigation ? FNavigation->MiddleMode : 7;
        break;
    default:
        return;
    }
    CMatrix4 m;
    NavigationMatrix(mode, dx, dy, m);
    CMatrix4 combined;
    // Each step is multiplied onto what has already gathered in the node, so several moves between
    // two frames add up instead of replacing one another.
    m.Multiply(combined, FNavigated->NavigationMatrix);
    FNavigated->NavigationMatrix = combined;
    FNavigated->NavigationDirty = 1;
    // Raised last, so that whoever sees the flag finds the node's matrix and its dirty mark
    // already set.
    FNavigationChanged = 1;
}

// Modes 11 to 20 are modes 0 to 9 with the signs turned round, each 11 higher. Rotations ignore
// the speed, and a drag of 100 gives an angle of 0.1. Moves grow with the scene: with a scale of
// 50 and speed 100, s is 0.1, so mode 6 with dy 10 moves z by -1.
void CWorldInput::NavigationMatrix(int32_t mode, float dx, float dy, CMatrix4 &m)
{
    const float s = GetNavigationScale() / 500.0f;
    const CVector3 f = FNavigation ? CVector3(FNavigation->Speed.x / 100.0f, FNavigation->Speed.y / 100.0f,
                                              FNavigation->Speed.z / 100.0f)
                                   : CVector3(1, 1, 1);
    // Applies the z speed to all three components, on top of any factor already in them: with
    // speeds 50, 100 and 200, the x part of mode 8 is multiplied by 0.5 and then by 2.
    auto scaled = [&](float x, float y, float z) { return CVector3(x * f.z, y * f.z, z * f.z); };
    switch (mode) {
    case 0:
        m.SetRotationAxis(CVector3(1, 0, 0), -dy / 1000.0f);
        break;
    case 1:
        m.SetRotationAxis(CVector3(0, 1, 0), -dx / 1000.0f);
        break;
    case 2:
        m.SetRotationAxis(CVector3(0, 0, 1), -dx / 1000.0f);
        break;
    case 3:
        Trackball(-dx, dy, m);
        break;
    case 4:
        m.SetTranslation(CVector3(-dx * s * f.x, 0, 0));
        break;
    case 5:
        m.SetTranslation(CVector3(0, dy * s * f.y, 0));
        break;
    case 6:
        m.SetTranslation(CVector3(0, 0, -dy * s * f.z));
        break;
    case 7:
        m.SetTranslation(CVector3(-dx * s * f.x, dy * s * f.y, 0));
        break;
    case 8:
        m.SetTranslation(scaled(-dx * s * f.x, 0, -dy * s));
        break;
    case 9:
        m.SetTranslation(scaled(0, dy * s * f.y, -dx * s));
        break;
    case 11:
        m.SetRotationAxis(CVector3(1, 0, 0), dy / 1000.0f);
        break;
    case 12:
        m.SetRotationAxis(CVector3(0, 1, 0), dx / 1000.0f);
        break;
    case 13:
        m.SetRotationAxis(CVector3(0, 0, 1), dx / 1000.0f);
        break;
    case 14:
        Trackball(dx, -dy, m);
        break;
    case 15:
        m.SetTranslation(CVector3(dx * s * f.x, 0, 0));
        break;
    case 16:
        m.SetTranslation(CVector3(0, -dy * s * f.y, 0));
        break;
    case 17:
        m.SetTranslation(CVector3(0, 0, dy * s * f.z));
        break;
    case 18:
        m.SetTranslation(CVector3(dx * s * f.x, -dy * s * f.y, 0));
        break;
    case 19:
        m.SetTranslation(scaled(dx * s * f.x, 0, dy * s));
        break;
    case 20:
        m.SetTranslation(scaled(0, -dy * s * f.y, dx * s));
        break;
    default:
        // 10 and modes above 20 leave the matrix as it is.
        break;
    }
}

float CWorldInput::GetNavigationScale() const
{
    // The tree is walked only when marked dirty, since moves ask for the scale during a drag.
    // Meshes of size 10 and 30 give 20; without a root node the scale is 0 and the translating
    // modes move nothing.
    if (FScaleDirty) {
        FScaleDirty = 0;
        float sum = 0.0f;
        if (FWorld->GetRootNode())
            FWorld->GetRootNode()->ForEach(AddMeshExtent, &sum, nullptr);
        FNavigationScale = sum;
    }
    return FNavigationScale;
}

void CWorldInput::SetNavigatedNode(CNamedNode *node)
{
    // Null, or a node that is not movable, clears the navigated node, which stops Navigate after
    // the arcballs.
    FNavigated = node && (node->GetFlags() & ZWORLD_NODE_MOVABLE) ? dynamic_cast<CMovable *>(node) : nullptr;
}

void CWorldInput::OnWindowMessage(SMRenderWindow *window, const CWorldInputEvent &event)
{
    // Input of a window without a view, or with a disabled view, is dropped here, keys included.
    CWorldView *view = FWorld->Frames().FindView(window);
    if (!view || !view->Enabled)
        return;
    int32_t x = event.X, y = event.Y;
    // Mapped in place before the narrowing to 16 bits below, so that clicks, drags and hover all
    // use the mapped position.
    FWorld->MapPointer(&x, &y);
    const auto px = static_cast<int16_t>(x);
    const auto py = static_cast<int16_t>(y);
    const uint32_t held = event.Held & 7u;
    switch (event.Type) {
    case CWorldInputEvent::Move:
        // The hover position follows every move, while the last position follows only presses and
        // drags.
        FHoverX = px;
        FHoverY = py;
        PointerMove(view, px, py, held);
        break;
    case CWorldInputEvent::ButtonDown:
        if (event.Button == ZRUNTIME_BUTTON_LEFT || event.Button == ZRUNTIME_BUTTON_RIGHT ||
            event.Button == ZRUNTIME_BUTTON_MIDDLE)
            PointerDown(px, py, event.Button, held | event.Button);
        break;
    case CWorldInputEvent::ButtonUp:
        if (event.Button == ZRUNTIME_BUTTON_LEFT || event.Button == ZRUNTIME_BUTTON_RIGHT ||
            event.Button == ZRUNTIME_BUTTON_MIDDLE)
            PointerUp(px, py, event.Button, event.Button | (held & ~event.Button));
        break;
    case CWorldInputEvent::KeyDown:
        if (FKeys)
            FKeys->KeyDown(event.Key, event.Repeat, FKeyQueue);
        break;
    case CWorldInputEvent::KeyUp:
        if (FKeys)
            FKeys->KeyUp(event.Key, FKeyQueue);
        break;
    case CWorldInputEvent::WindowMoved:
        ++FWindowMoves;
        break;
    }
}

void CWorldInput::SetArcballSettings(const CBindArcballAction *settings)
{
    // Resetting first means that null leaves the defaults: modes 3, 6, 7 and speeds of 100.
    FArcballSettings = CArcballSettings();
    if (!settings)
        return;
    std::copy(settings->Modes, settings->Modes + 3, FArcballSettings.Modes);
    FArcballSettings.Speed = settings->Speed;
    FArcballSettings.SecondSpeed = settings->SecondSpeed;
}

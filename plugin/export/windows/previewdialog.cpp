/*
 * Shows a turning picture of the world while the export goes on. A pacing thread adds the rotation
 * step to a pending angle at each beat and wakes the render thread, which draws an image that
 * paintEvent puts on the screen. FStateLock guards the view the mouse and the threads share,
 * FEventLock the wake-up flag, and FPresentLock the finished frame. SetWorld has to come before
 * Start, which measures the world and starts the threads on it. Closing stops the threads first
 * and completes only once the render thread has ended.
 */
#include "previewdialog.h"

#include "boundingbox.h"
#include "exportnodes.h"
#include "lock.h"
#include "previewrenderer.h"
#include "worldcontainer.h"
#include "zentraapp.h"
#include "zwindowsui.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Mouse flags: buttons down, and presses and releases since the last move.
constexpr uint32_t LEFT = 1, RIGHT = 2, LEFT_PRESSED = 16, LEFT_RELEASED = 32, RIGHT_PRESSED = 64,
                   RIGHT_RELEASED = 128;

// Under Wayland a client may not place its windows: positions are neither
// applied nor remembered there.
bool CanPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

// The lock is a flag with a condition variable. FGuard is held just while the flag is tested or
// changed, so a waiter can give up after a set time.
void CTimedLock::lock()
{
    std::unique_lock<std::mutex> guard(FGuard);
    FFreed.wait(guard, [this] { return !FHeld; });
    FHeld = true;
}

void CTimedLock::unlock()
{
    {
        std::lock_guard<std::mutex> guard(FGuard);
        FHeld = false;
    }
    FFreed.notify_one();
}

bool CTimedLock::try_lock_for(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> guard(FGuard);
    // At the timeout wait_for tests the flag once more, so a lock freed at the last moment is
    // still taken.
    if (!FFreed.wait_for(guard, wait, [this] { return !FHeld; }))
        return false;
    FHeld = true;
    return true;
}

CPreviewDialog::CPreviewDialog(QWidget *owner, std::unique_ptr<CPreviewRenderer> renderer)
    : QWidget(owner, Qt::Window), FRenderer(std::move(renderer))
{
    if (!FRenderer)
        FRenderer = std::make_unique<CSoftwarePreviewRenderer>();
    setObjectName(QStringLiteral("PreviewDialog"));
    setWindowTitle(QStringLiteral("Viewer"));
    setWindowIcon(ZentraIcon());
    // The frame covers the whole client area: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(100, 100);
    const CDialogUnits du(font());
    resize(du.X(308), du.Y(278));
}

CPreviewDialog::~CPreviewDialog()
{
    // Both threads use this object and must be joined before its members go.
    StopThreads();
    if (!FGoneTold && FGone) {
        FGoneTold = true;
        FGone();
    }
}

void CPreviewDialog::SetWorld(CWorldContainer *world)
{
    FWorld = world;
    if (FWorld)
        GetWorldLock(*FWorld);
}

void CPreviewDialog::PlaceWindow()
{
    if (!CanPlaceWindows())
        return;
    CZentraProfile &profile = ZentraApp().GetProfile();
    const int left = profile.GetProfileInt("Viewer", "Left", -1);
    const int top = profile.GetProfileInt("Viewer", "Top", -1);
    const int right = profile.GetProfileInt("Viewer", "Right", -1);
    const int bottom = profile.GetProfileInt("Viewer", "Bottom", -1);
    QWidget *owner = parentWidget();
    // A missing entry reads as -1, so one negative edge means there is no stored place.
    if (left < 0 || top < 0 || right < 0 || bottom < 0) {
        // Beside the export dialog, square and as high as it.
        if (owner) {
            const QRect frame = owner->frameGeometry();
            move(frame.x() + frame.width() + 1, frame.y());
            resize(owner->height(), owner->height());
        }
        return;
    }
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 0, 0);
    const int width = right - left, height = bottom - top;
    // A stored place that is too small or reaches past the desktop's right or bottom edge is
    // passed over, and the window keeps its present size. QRect::right() is the last column
    // inside, hence the + 1.
    if (width >= minimumWidth() && height >= minimumHeight() && left + width < desktop.right() + 1 &&
        top + height < desktop.bottom() + 1) {
        move(left, top);
        resize(width, height);
    }
}

void CPreviewDialog::RememberPlace()
{
    if (!CanPlaceWindows())
        return;
    CZentraProfile &profile = ZentraApp().GetProfile();
    // Not the place a grown dialog pushed it to: the next dialog opens small.
    const QRect place = IsAside() ? *FOwnPlace : Place();
    profile.WriteProfileInt("Viewer", "Left", place.x());
    profile.WriteProfileInt("Viewer", "Top", place.y());
    profile.WriteProfileInt("Viewer", "Right", place.x() + place.width());
    profile.WriteProfileInt("Viewer", "Bottom", place.y() + place.height());
}

bool CPreviewDialog::IsAside() const
{
    // Holds only while the window stands exactly where MoveAside left it; once the user moves or
    // resizes it, the new place is the user's own.
    return FOwnPlace && Place() == FAside;
}

void CPreviewDialog::MoveAside(const QPoint &at, const QSize &size)
{
    // A second push in a row keeps the first own place instead of replacing it with a pushed one.
    if (!IsAside())
        FOwnPlace = Place();
    move(at);
    resize(size);
    // Read back instead of built from the arguments, since the minimum size can make the real one
    // differ.
    FAside = Place();
}

void CPreviewDialog::ReturnFromAside()
{
    if (IsAside()) {
        move(FOwnPlace->topLeft());
        resize(FOwnPlace->size());
    }
    // Forgotten in both cases: a window the user has moved since then stays where it is.
    FOwnPlace.reset();
}

void CPreviewDialog::Start()
{
    PlaceWindow();
    // The threads read the size, the flags and the fit size, so all of them are set before the
    // threads start.
    FClientWidth = width();
    FClientHeight = height();
    FStop = false;
    FRenderEnded = false;
    Fit();
    FCloseTimer = startTimer(250);
    FPacing = std::thread([this] { PacingMain(); });
    FRenderThread = std::thread([this] { RenderMain(); });
    show();
}

void CPreviewDialog::Fit()
{
    float fit = 1.0f;
    if (FWorld) {
        CBoundingBox box;
        {
            // The world is locked just for the measuring and is free again before FStateLock is
            // taken.
            CWorldLockScope lock(*FWorld);
            FWorld->GetSceneBounds(box);
        }
        // An inverted box counts as empty and leaves the size at 1, as a zero or infinite result
        // does.
        if (!(box.xMax < box.xMin)) {
            // Takes the farthest reach from the origin, not from the box's centre, since the
            // turning is about the origin. For x from -1 to 2, y from 0 to 2 and z from -1 to 1
            // the reaches are 2, 2 and 1, their length is 3 and the size 6.
            const float ax = std::max(std::fabs(box.xMin), std::fabs(box.xMax));
            const float ay = std::max(std::fabs(box.yMin), std::fabs(box.yMax));
            const float az = std::max(std::fabs(box.zMin), std::fabs(box.zMax));
            fit = 2.0f * std::sqrt(ax * ax + ay * ay + az * az);
            if (!(fit > 0) || !std::isfinite(fit))
                fit = 1.0f;
        }
    }
    std::lock_guard<std::mutex> guard(FStateLock);
    FFitSize = fit;
}

void CPreviewDialog::PacingMain()
{
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(ZWINDOWS_FRAME_MS);
    auto next = clock::now();
    while (!FStop) {
        // Sleeping towards fixed points in time keeps the work of one beat from delaying the next.
        next += period;
        const auto now = clock::now();
        // A late wake-up starts the beat afresh rather than catching up.
        if (next < now - period)
            next = now;
        std::this_thread::sleep_until(next);
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            // The angle adds up while no frame is drawn, so the next frame turns by the sum and
            // the speed does not depend on the drawing time.
            FPendingAngle += FRotationStep;
        }
        {
            std::lock_guard<std::mutex> guard(FEventLock);
            // The flag keeps a beat that comes while the render thread is drawing; several such
            // beats merge into one wake-up.
            FEventSet = true;
        }
        FEvent.notify_all();
    }
}

// Draws at most one frame per wake-up, with the world locked, until FStop is set. On Linux
// setpriority with a thread's id changes that thread alone.
void CPreviewDialog::RenderMain()
{
    // Below the dialog's thread and the workers: a little nicer than they
    // (a refusal leaves it as it is).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
    CMutex *worldLock = FWorld ? &GetWorldLock(*FWorld) : nullptr;
    while (!FStop) {
        {
            std::unique_lock<std::mutex> guard(FEventLock);
            FEvent.wait(guard, [this] { return FEventSet || FStop.load(); });
            FEventSet = false;
        }
        if (FStop)
            break;
        if (!worldLock)
            continue;
        // Tried rather than waited for: a thread blocked here could not see FStop, and the window
        // could not close until the lock came free.
        if (!worldLock->TryLock()) {
            // The writer holds the world for the whole write: try again later.
            ++FSkippedFrames;
            std::unique_lock<std::mutex> guard(FEventLock);
            FEvent.wait_for(guard, std::chrono::milliseconds(250), [this] { return FStop.load(); });
            continue;
        }
        RenderFrame();
        worldLock->Unlock();
    }
    FRenderEnded = true;
    // Widgets belong to the window's thread, so the close is queued there. FRenderEnded is set
    // beforehand, or closeEvent would refuse again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FClosing)
                close();
        },
        Qt::QueuedConnection);
}

// The caller holds the world's lock for the whole call.
void CPreviewDialog::RenderFrame()
{
    // One snapshot of what the mouse and the pacing thread left.
    CVector3 axis;
    float angle, zoom, fit;
    CMatrix4 pan;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        axis = FRotationAxis;
        angle = FPendingAngle;
        // Taken and cleared under one lock, so that a beat added from now on counts for the next
        // frame.
        FPendingAngle = 0;
        zoom = FZoom;
        fit = FFitSize;
        pan = FPan;
    }
    const int w = FClientWidth, h = FClientHeight;
    if (w < 1 || h < 1)
        return;
    CMatrix4 rotation;
    rotation.SetRotationAxis(axis, angle);
    // FOrientation gathers all turns so far, so a frame needs just the angle added since the last
    // one.
    rotation.Multiply(FOrientation, FOrientation);
    QImage image(w, h, QImage::Format_RGB32);
    DrawPreviewFrame(*FWorld, *FRenderer, pan, FOrientation, zoom, fit, image);
    // Waits 1 ms at most, as the world stays locked meanwhile. If the window is painting or
    // resizing, this frame is dropped and the next one shows the turn.
    if (FPresentLock.try_lock_for(std::chrono::milliseconds(1))) {
        // The window may have been resized during the drawing; an image of the old size is thrown
        // away.
        if (FClientWidth == w && FClientHeight == h) {
            FFrame = std::move(image);
            ++FFrameCount;
            QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
        }
        FPresentLock.unlock();
    }
}

// May be called again after the threads have ended, since a joined thread is no longer joinable.
void CPreviewDialog::StopThreads()
{
    FStop = true;
    {
        // Taking the lock after FStop is set means the render thread either sees the stop in its
        // test or is already asleep and gets the notice; it cannot miss both.
        std::lock_guard<std::mutex> guard(FEventLock);
        FEventSet = true;
    }
    FEvent.notify_all();
    if (FRenderThread.joinable())
        FRenderThread.join();
    if (FPacing.joinable())
        FPacing.join();
}

void CPreviewDialog::RequestClose()
{
    close();
}

QImage CPreviewDialog::GetFrame()
{
    std::lock_guard<CTimedLock> guard(FPresentLock);
    // QImage shares its pixels by reference count, so the copy is cheap and stays valid when the
    // next frame replaces FFrame.
    return FFrame;
}

float CPreviewDialog::GetZoom()
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FZoom;
}

float CPreviewDialog::GetRotationStep()
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FRotationStep;
}

CMatrix4 CPreviewDialog::GetPan()
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FPan;
}

float CPreviewDialog::GetFitSize()
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FFitSize;
}

void CPreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    std::lock_guard<CTimedLock> guard(FPresentLock);
    if (FFrame.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(0, 0, FFrame);
}

void CPreviewDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The size changes under the lock so that it cannot change between the render thread's
    // comparison and its handing over of the frame. After 500 ms it is set anyway, rather than
    // holding up the window.
    if (FPresentLock.try_lock_for(std::chrono::milliseconds(500))) {
        FClientWidth = width();
        FClientHeight = height();
        FPresentLock.unlock();
    } else {
        FClientWidth = width();
        FClientHeight = height();
    }
    update();
}

void CPreviewDialog::closeEvent(QCloseEvent *event)
{
    FClosing = true;
    FStop = true;
    {
        std::lock_guard<std::mutex> guard(FEventLock);
        FEventSet = true;
    }
    FEvent.notify_all();
    // The window goes only once the render thread has ended; the thread's
    // end (or the 250 ms timer) closes it again.
    if (FRenderThread.joinable() && !FRenderEnded) {
        event->ignore();
        return;
    }
    StopThreads();
    if (FCloseTimer) {
        killTimer(FCloseTimer);
        FCloseTimer = 0;
    }
    RememberPlace();
    event->accept();
    // The destructor tells this too; FGoneTold keeps it to one call.
    if (!FGoneTold && FGone) {
        FGoneTold = true;
        FGone();
    }
}

void CPreviewDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == FCloseTimer && FClosing && FRenderEnded)
        close();
}

void CPreviewDialog::mousePressEvent(QMouseEvent *event)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        FLastX = p.x();
        FLastY = p.y();
        FButtons |= LEFT | LEFT_PRESSED;
        // A left press stops the turning. Moves with the button down set a new step and the
        // release leaves it, so the picture keeps turning after a drag.
        FRotationStep = 0;
    } else if (event->button() == Qt::RightButton) {
        FLastX = p.x();
        FLastY = p.y();
        FButtons |= RIGHT | RIGHT_PRESSED;
    }
}

void CPreviewDialog::mouseReleaseEvent(QMouseEvent *event)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    if (event->button() == Qt::LeftButton) {
        FButtons &= ~LEFT;
        FButtons |= LEFT_RELEASED;
    } else if (event->button() == Qt::RightButton) {
        FButtons &= ~RIGHT;
        FButtons |= RIGHT_RELEASED;
    }
}

void CPreviewDialog::mouseMoveEvent(QMouseEvent *event)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    const QPoint p = event->position().toPoint();
    // Last minus current: a move to the right or downwards gives a negative difference.
    const float dx = static_cast<float>(FLastX - p.x());
    const float dy = static_cast<float>(FLastY - p.y());
    FLastX = p.x();
    FLastY = p.y();
    // The mask keeps the buttons that are down and drops the press and release bits: 17, left down
    // and just pressed, becomes 1.
    switch (FButtons & 15) {
    case LEFT:
        if (dx != 0 || dy != 0) {
            // Treats the move as seen from a depth of 1024 pixels, so that the length of (a, b) is
            // the sine of the angle it spans. A move of 100 pixels gives about 0.097 and a step of
            // about 0.062 per beat.
            const float n = 1.0f / std::sqrt(dx * dx + dy * dy + 1024.0f * 1024.0f);
            const float a = dx * n, b = dy * n;
            const float length = std::sqrt(a * a + b * b + 1.17549435e-38f);
            // The axis stands at right angles to the move: a sideways drag turns about y, an
            // upright one about x. The tiny addend in length keeps the divisor above zero.
            FRotationAxis = CVector3(b / length, a / length, 0);
            FRotationStep = std::asin(std::sqrt(a * a + b * b)) * 0.63661975f;
        }
        break;
    case RIGHT:
        // Dragging down by 100 pixels raises the zoom by 0.2; the floor of 0.01 keeps it from
        // reaching zero or turning negative.
        FZoom = std::max(0.01f, FZoom - dy * 0.002f);
        break;
    case LEFT | RIGHT: {
        CMatrix4 moved;
        // The picture follows the mouse: 50 pixels to the right give +0.2 in x, and 50 upwards
        // +0.2 in y, as screen y grows downwards.
        FPan.Translate(moved, CVector3(-dx * 0.004f, dy * 0.004f, 0));
        FPan = moved;
        break;
    }
    default:
        break;
    }
}

#pragma once
// "Viewer": the modeless window beside the export dialog that shows the
// world being exported. A render thread draws each frame into an image
// that the window paints; a pacing thread on the steady clock wakes it
// every 17 ms and advances a spin. The left button turns the model (a turn
// keeps spinning at the last drag's speed until the left button is pressed
// again), the right button zooms, both buttons pan. The mouse handlers and
// the render thread exchange those values under the preview's state lock:
// each frame works from one consistent snapshot. The render thread takes
// the world lock only when it is free, so the writer and the dialog always
// win; a close waits for the render thread to end.

#include "checkedpointer.h"
#include "matrix4.h"
#include "previewrenderer.h"
#include "vector3.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CWorldContainer;

// A mutex with timed tries whose every wait is a condition-variable wait
// on a plain mutex, calls a thread checker follows (a std::timed_mutex
// waits in pthread_mutex_clocklock, which clang 14's ThreadSanitizer does
// not see). Not re-entrant; lock and unlock serve std::lock_guard.
class CTimedLock
{
  public:
    void lock();
    void unlock();
    // Takes the lock when it comes free within the wait; false otherwise.
    bool try_lock_for(std::chrono::milliseconds wait);

  private:
    std::mutex FGuard;
    std::condition_variable FFreed;
    bool FHeld = false;
};

class CPreviewDialog : public QWidget
{
    Q_OBJECT

  public:
    // The window is a top-level window owned by owner; the renderer is
    // taken (the software renderer when null). SetWorld attaches the world lock
    // when it is missing.
    explicit CPreviewDialog(QWidget *owner, std::unique_ptr<CPreviewRenderer> renderer = nullptr);
    ~CPreviewDialog() override;

    void SetWorld(CWorldContainer *world);
    // Places the window, starts the threads and shows it.
    void Start();
    // Asks the window to close; it goes once the render thread has ended.
    void RequestClose();
    // Told when the window has gone (after its threads ended and its place
    // was remembered).
    void SetGoneHandler(std::function<void()> handler) { FGone = std::move(handler); }

    // Fits the view to the world's bounds (the dialog's notice after a
    // node was swapped in).
    void Fit();

    // Moves the window out of a grown dialog's way (at is the frame's
    // corner, size the window's own) and keeps the place the user gave it;
    // ReturnFromAside puts it back there while it still stands aside, and
    // that place is the one remembered. A window the user moves since is
    // where it is.
    void MoveAside(const QPoint &at, const QSize &size);
    void ReturnFromAside();
    bool IsAside() const;

    // The frame counter and the last presented frame, for tests and the
    // benchmark; the state values as the mouse left them.
    uint64_t GetFrameCount() const { return FFrameCount.load(); }
    // Frames left out because the world was locked.
    uint64_t GetSkippedFrameCount() const { return FSkippedFrames.load(); }
    QImage GetFrame();
    float GetZoom();
    float GetRotationStep();
    CMatrix4 GetPan();
    float GetFitSize();
    bool IsRenderThreadRunning() const { return FRenderThread.joinable() && !FRenderEnded.load(); }

    // The frame period of the pacing thread.
    static constexpr int ZWINDOWS_FRAME_MS = 17;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

  private:
    void PlaceWindow();
    void RememberPlace();
    QRect Place() const { return QRect(pos(), size()); }
    void PacingMain();
    void RenderMain();
    void RenderFrame();
    void StopThreads();

    TCheckedPtr<CWorldContainer, "CPreviewDialog::FWorld"> FWorld;
    std::optional<QRect> FOwnPlace;
    QRect FAside;
    std::unique_ptr<CPreviewRenderer> FRenderer;
    std::function<void()> FGone;

    // Stop flag and the frame event (manual reset) the pacing thread sets.
    std::atomic<bool> FStop{false};
    std::mutex FEventLock;
    std::condition_variable FEvent;
    bool FEventSet = false;
    std::thread FPacing;
    std::thread FRenderThread;
    std::atomic<bool> FRenderEnded{false};
    std::atomic<uint64_t> FFrameCount{0};
    std::atomic<uint64_t> FSkippedFrames{0};

    // The preview's own lock: presenting against resizing (1 ms and 500 ms
    // tries), and the presented frame with it.
    CTimedLock FPresentLock;
    QImage FFrame;
    std::atomic<int> FClientWidth{0};
    std::atomic<int> FClientHeight{0};

    // Mouse and view state, written by the window's thread and the pacing
    // thread, read by the render thread, all under FStateLock.
    std::mutex FStateLock;
    int FLastX = 0;
    int FLastY = 0;
    uint32_t FButtons = 0;
    CVector3 FRotationAxis{0, 1, 0};
    float FRotationStep = 0;
    float FPendingAngle = 0;
    CMatrix4 FPan;
    float FZoom = 1.0f;
    float FFitSize = 1.0f;

    // The render thread's own.
    CMatrix4 FOrientation;

    int FCloseTimer = 0;
    bool FClosing = false;
    bool FGoneTold = false;
};

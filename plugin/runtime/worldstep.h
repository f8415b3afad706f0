#pragma once
// The world's frame step and the views it draws: the world's clock and
// frame rate, the sounds queued for the next step and the players' notices,
// the views with their drawing, picking and clicks, the hover check and the
// host's frame, render and navigation callbacks.
//
// Concurrency: a sound player's notice may come from any thread; the rest
// belongs to the thread that steps the world.
//
// Ownership: the frame step owns the views; the sounds it queues are the
// world's sound manager's, the windows the host's.

#include "checkedpointer.h"
#include "eventqueue.h"
#include "soundplayer.h"
#include "soundresource.h"
#include "worldview.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCamera;
class CChunkNode;
class CMovable;
class CNamedNode;
class CSoundResource;
class CWorld;
class SMRenderWindow;

// The palette display with the software device.
constexpr uint8_t ZRUNTIME_VIEW_DISPLAYS = 1;

class CWorldFrames
{
  public:
    ~CWorldFrames();
    CWorldFrames(const CWorldFrames &) = delete;
    CWorldFrames &operator=(const CWorldFrames &) = delete;

    // One frame: time, sounds, motions, tooltip fades and (when full)
    // views, clicks, loading, events and the hover check. True when a view
    // presented.
    bool Step(bool full, bool forceDraw);
    void StepPreview();
    void AdvanceTime();
    void AdvancePaused();
    void SetFrameRate(bool fixed, double rate);
    bool IsFixedFrameRate() const { return FFixedRate != 0; }
    double GetFrameRate() const { return FFrameRate; }
    double GetFramePeriod() const { return FFramePeriod; }
    double GetWorldTime() const { return FWorldTime; }
    int32_t GetMeasuredFrameRate() const { return FMeasuredRate; }
    uint32_t GetStepTime() const { return FStepTime; }
    // The clock starts again and the frame rate is measured anew.
    void RestartClock();
    // Whether a loaded world starts by itself.
    void SetAutoStart(bool flag) { FAutoStart = flag ? 1 : 0; }
    bool GetAutoStart() const { return FAutoStart != 0; }
    // Nothing moved in this frame until a node says so.
    bool IsStillThisFrame() const { return FStillThisFrame != 0; }
    void MarkMoving() { FStillThisFrame = 0; }
    void SetFrameCallback(void (*callback)(void *), void *argument)
    {
        FFrameCallback = callback;
        FFrameArgument = argument;
    }
    void SetRenderCallback(void (*callback)(void *, CCamera *), void *argument)
    {
        FRenderCallback = callback;
        FRenderArgument = argument;
    }
    void SetNavigationCallback(void (*callback)(void *), void *argument)
    {
        FNavigationCallback = callback;
        FNavigationArgument = argument;
    }

    // Sounds served by the next step.
    void QueueSoundPlay(CSoundResource *sound) { FPlayQueue.push_back(sound); }
    void QueueSoundStop(CSoundResource *sound) { FStopQueue.push_back(sound); }
    void QueueSoundOpen(CSoundResource *sound) { FOpenQueue.push_back(sound); }
    void QueueSoundRemove(CSoundResource *sound) { FRemoveQueue.push_back(sound); }
    // A queued sound deleted before the step stands there as null.
    const std::vector<TNodeLink<CSoundResource>> &GetPlayQueue() const { return FPlayQueue; }
    const std::vector<TNodeLink<CSoundResource>> &GetStopQueue() const { return FStopQueue; }
    const std::vector<TNodeLink<CSoundResource>> &GetOpenQueue() const { return FOpenQueue; }
    // A sound player's completion notice (1 successful, 2 superseded, 4
    // aborted, 8 failed; the rest is ignored), queued for the world's next
    // step: any thread may call it.
    void OnMciNotify(uint32_t device, uint32_t code);

    // A view over the window (displayFlags as CRenderSystem::CreateDisplays
    // takes them) showing the world's container, appended to the views.
    CWorldView *AddView(SMRenderWindow *window, uint8_t forceGdi = 0,
                        uint8_t displayFlags = ZRUNTIME_VIEW_DISPLAYS);
    // The renderer takes the window's client size; a change (or force)
    // makes the next frames draw anew.
    void ResizeView(CWorldView *view, bool force);
    // The input forgets a view that goes (a drag made in it ends).
    void RemoveView(CWorldView *view);
    // The world lets its views go before its container.
    void ClearViews();
    void CountViewChange();
    size_t GetViewCount() const { return FViews.size(); }
    CWorldView *GetView(size_t index) const { return index < FViews.size() ? FViews[index].get() : nullptr; }
    CWorldView *GetFirstView() const { return FViews.empty() ? nullptr : FViews.front().get(); }
    // The view over the window; null when none.
    CWorldView *FindView(const SMRenderWindow *window) const;
    bool GetViewsNeedSetup() const { return FViewsNeedSetup != 0; }
    void SetViewsNeedSetup() { FViewsNeedSetup = 1; }
    // The cameras' eye offset and focus are fitted again at the next draw.
    void SetViewSetupPending() { FViewSetupPending = 1; }
    void FitCameraView(CMovable *camera, CWorldView *view);
    CNamedNode *PickNode(CWorldView *view, int16_t x, int16_t y);
    bool IsClickable(const CNamedNode *node, uint32_t mask) const;
    uint32_t GetLastClickWord() const { return FLastClickWord; }
    void RegisterMeshes(CChunkNode *start);

  private:
    // Only its world makes one: it acts on that world for as long as it
    // lives, and goes with it.
    explicit CWorldFrames(CWorld &world);
    friend class CWorld;
    bool DrawView(CWorldView &view, bool forceDraw, bool preview);
    void DrawScene(CWorldView &view, int32_t eye);
    void ServeClicks(CWorldView &view);
    void ServeSounds();
    void CheckHover();
    // Steps every tooltip's fade.
    void StepTooltips();
    void ReportNavigation(bool still);

    TCheckedPtr<CWorld, "CWorldFrames::FWorld"> FWorld;
    std::vector<std::unique_ptr<CWorldView>> FViews;
    std::vector<TNodeLink<CSoundResource>> FPlayQueue;
    std::vector<TNodeLink<CSoundResource>> FStopQueue;
    std::vector<TNodeLink<CSoundResource>> FOpenQueue;
    std::vector<TNodeLink<CSoundResource>> FRemoveQueue;
    CStopwatch FClock;
    CStopwatch FHoverWatch;
    double FFrameRate = 30.0;
    double FFramePeriod = 1000.0 / 30.0;
    double FWorldTime = 0.0;
    uint32_t FSecondStart = 0;
    int32_t FFrameCount = 0;
    int32_t FMeasuredRate = 0;
    uint32_t FStepTime = 0;
    uint32_t FLastClickWord = 0;
    uint8_t FFixedRate = 0;
    uint8_t FRateRestart = 1;
    uint8_t FStillThisFrame = 0;
    uint8_t FViewsNeedSetup = 0;
    uint8_t FViewSetupPending = 0;
    uint8_t FBounded = 0;
    uint8_t FAutoStart = 1;
    void (*FFrameCallback)(void *) = nullptr;
    void *FFrameArgument = nullptr;
    void (*FRenderCallback)(void *, CCamera *) = nullptr;
    void *FRenderArgument = nullptr;
    void (*FNavigationCallback)(void *) = nullptr;
    void *FNavigationArgument = nullptr;
    // Completion notices of the sound players, served by the step.
    CSoundNoticeSink FSoundNotices;
};

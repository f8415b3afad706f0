#pragma once
// The world's display services: the background kept while the world runs
// and the one a host or an action asks for, the refinement of still
// pictures (views drawn at twice the scale once nothing has moved for the
// idle delay), pausing, the file version the world reads and the set of
// mesh objects read into it.
//
// Ownership: the display owns the saved background and a requested
// replacement until the next frame installs it; mesh objects are the named
// nodes' and the views the frame step's.

#include "chunknode.h"
#include "eventqueue.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBackgroundNode;
class CMovableMesh;
class CTextureNode;
class CWorld;
class CWorldContainer;

class CWorldDisplay
{
  public:
    ~CWorldDisplay();
    CWorldDisplay(const CWorldDisplay &) = delete;
    CWorldDisplay &operator=(const CWorldDisplay &) = delete;

    // Background: a plain colour or an image the next frame installs.
    void RequestBackgroundColour(uint32_t colour);
    void SetReplacementBackground(CTextureNode *image, uint32_t setting);
    CBackgroundNode *GetReplacementBackground() const { return FReplacement.get(); }
    // Hands a pending request to the container.
    void InstallRequestedBackground(CWorldContainer &container);
    // Installs the background in the container and shows it in every view.
    void ShowBackground(CBackgroundNode *background);
    // The background the world started with, copied at start and put back
    // at stop (when the settings ask for it).
    void SaveBackground();
    void SetSavedBackground(CBackgroundNode *background);
    CBackgroundNode *CopyBackground(CBackgroundNode *background);
    CBackgroundNode *GetSavedBackground() const { return FSavedBackground.get(); }
    void RestoreBackground();

    // Refinement of still pictures (mode 0: when idle, 1: never, 2: always).
    void SetRefineMode(int16_t mode);
    int16_t GetRefineMode() const { return FRefineMode; }
    void SetIdleDelay(double ms) { FIdleDelay = ms; }
    void SetStill(bool still);
    // frameStill: nothing moved in this frame; elapsedMs: the idle time the
    // stopwatch shows (the frame step passes its own).
    void StepRefinement(bool frameStill, double elapsedMs);
    double GetIdleElapsed() const { return FIdleWatch.Elapsed(); }
    bool IsRefined() const { return FRefined != 0; }
    bool IsWaiting() const { return FWaiting != 0; }
    int16_t GetRefineFrames() const { return FRefineFrames; }
    // A refined picture is drawn for a few frames, then kept.
    void CountRefinedFrame() { --FRefineFrames; }
    // Refinement starts once a world is loaded.
    void AllowRefinement() { FRefinementAllowed = 1; }
    bool IsRefinementAllowed() const { return FRefinementAllowed != 0; }

    // Pausing nests; frames to seek and the time a paused world shows.
    void Pause();
    void Resume();
    int32_t GetPauseCount() const { return FPauseCount; }
    void SetPausedTime(double time) { FPausedTime = time; }
    double GetPausedTime() const { return FPausedTime; }
    void SetSeekFrames(int32_t frames) { FSeekFrames = frames; }
    // The frames to seek, handed out once.
    int32_t TakeSeekFrames()
    {
        const int32_t frames = FSeekFrames;
        FSeekFrames = 0;
        return frames;
    }

    // The container's version tag as a number (940 for "0940"), cached.
    uint32_t GetFileVersionNumber();
    void SetFileVersionNumber(uint32_t number) { FFileVersion = number; }
    bool FindMeshObject(CMovableMesh *object) const;
    void AddMeshObject(CMovableMesh *object);
    void RemoveMeshObject(CMovableMesh *object);
    size_t GetMeshObjectCount() const;
    void SetBilinearFilter(uint8_t flag);
    // Set when a camera's stereo features are switched on.
    uint8_t StereoMark = 0;

  private:
    // Only its world makes one: it acts on that world for as long as it
    // lives, and goes with it.
    explicit CWorldDisplay(CWorld &world);
    friend class CWorld;
    void ScaleViews(int32_t scale);

    TCheckedPtr<CWorld, "CWorldDisplay::FWorld"> FWorld;
    std::unique_ptr<CBackgroundNode> FSavedBackground;
    std::unique_ptr<CBackgroundNode> FReplacement;
    // By link: a mesh object deleted by whoever leaves the set.
    std::vector<TNodeLink<CMovableMesh>> FMeshObjects;
    CStopwatch FIdleWatch;
    uint32_t FNewBackgroundColour = 0;
    uint8_t FBackgroundRequest = 0;
    double FIdleDelay = 1000.0;
    double FPausedTime = 0.0;
    int32_t FPauseCount = 0;
    int32_t FSeekFrames = 0;
    uint32_t FFileVersion = 0;
    int16_t FRefineFrames = 3;
    int16_t FRefineMode = 0;
    uint8_t FRefineWhenIdle = 1;
    uint8_t FRefined = 0;
    uint8_t FWaiting = 0;
    uint8_t FRefinementAllowed = 0;
};

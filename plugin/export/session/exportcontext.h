#pragma once
// One export's own state: made by the export function before the dialog
// opens and handed down to the dialog's logic, from there to the scene
// conversion and to the writer. It holds the speech (the speech node the
// world-events node refers to, and the model's clip whose samples the sound
// node codes), the skeleton whose bones carry the head mesh, the camera's
// field of view and the object numbers. Nothing in it outlives the export,
// and no other export sees it.
//
// Ownership: the context owns the speech node and deletes it, detached
// from any world, when a later one replaces it or the context ends. The
// clip and the skeleton stay the model's, which outlives the export.
//
// Threads: the skeleton is set by the bone converter on the extractor
// thread and read on the dialog's thread at Save; object numbers may be
// taken on any thread. The rest is set before the dialog starts.

#include "exportsound.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CSpeechNode;
class SMAudioClip;
class SMSkeleton;

// The camera's field of view once an export has started: 13.5 degrees.
inline constexpr float ZSESSION_CAMERA_FOV = 0.23561926f;

class CExportContext
{
  public:
    CExportContext();
    ~CExportContext();
    CExportContext(const CExportContext &) = delete;
    CExportContext &operator=(const CExportContext &) = delete;

    // The speech of the model's last speech script: its node (taken over;
    // an earlier one is deleted) and the clip it plays, which may be null.
    void SetSpeech(std::unique_ptr<CSpeechNode> node, const SMAudioClip *clip);
    // Null without a speech script.
    CSpeechNode *GetSpeechNode() const { return FSpeechNode.get(); }
    const SMAudioClip *GetSpeechClip() const { return FSpeechClip; }
    // The clip's samples as the sound node takes them: the model's bytes,
    // not copied. False without a clip or without a sound in it.
    bool GetSpeechSound(CExportSpeechSound &sound) const;

    // The skeleton of the last bone converted; null until one is.
    void SetSkeleton(const SMSkeleton *skeleton) { FSkeleton = skeleton; }
    const SMSkeleton *GetSkeleton() const { return FSkeleton; }

    // -1 (the camera keeps its own) until the scene object list is built.
    void SetCameraFieldOfView(float radians) { FCameraFieldOfView = radians; }
    float GetCameraFieldOfView() const { return FCameraFieldOfView; }

    // Object numbers of the camera, "HeadRoot" and the converted nodes:
    // each takes the current value and moves it on, from 1.
    uint32_t TakeObjectNumber() { return FNextObjectNumber++; }

  private:
    std::unique_ptr<CSpeechNode> FSpeechNode;
    const SMAudioClip *FSpeechClip = nullptr;
    std::atomic<const SMSkeleton *> FSkeleton{nullptr};
    float FCameraFieldOfView = -1.0f;
    std::atomic<uint32_t> FNextObjectNumber{1};
};

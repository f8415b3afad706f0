#pragma once
// The Speech menu without its window: playing the current sound on the
// active document's speech player, recording a new one from the sound card,
// stepping through the WAVE files of the current sound's folder and the
// volume. The shell supplies the document, dialogs and messages through
// SMSpeechHost; everything here runs on the main thread except the capture
// callback, which only queues a copy of each block.

#include "smstring.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class SMSound;
class SMSoundCaptureDevice;
class SMSpeechPlayer;

// The WAVE files of one folder, as full paths.
class SMStringList
{
  public:
    // Appends every file of the path's folder whose name ends in ".wav" in
    // any letter case, names as found, sorted by name ignoring case.
    void AddFolderFiles(const SMString &path);
    // The first entry whose file name equals the path's, ignoring case and
    // folders; -1 for none.
    int IndexOfFileName(const SMString &path) const;
    void Clear() { FItems.clear(); }
    int GetCount() const { return static_cast<int>(FItems.size()); }
    const SMString &Get(int index) const { return FItems[static_cast<size_t>(index)]; }

  private:
    std::vector<SMString> FItems;
};

// What the speech commands need of the main window.
class SMSpeechHost
{
  public:
    virtual ~SMSpeechHost() = default;
    // The active document's speech player; null without a document.
    virtual SMSpeechPlayer *GetSpeechPlayer() = 0;
    // The model file shown alone, if any.
    virtual bool HasViewer() { return false; }
    virtual void PlayViewer() {}
    virtual void StopViewer() {}
    // The current sound (loaded or asked for); owned by the caller, null for none.
    virtual SMSound *GetCurrentSound() = 0;
    // Asks the user for a sound; owned by the caller, null when cancelled.
    virtual SMSound *SelectSound() = 0;
    // Loads a sound, reporting a failure itself; null on failure.
    virtual SMSound *LoadSound(const SMString &path) = 0;
    virtual void AddAudioHistory(const SMString &path) = 0;
    virtual void RemoveAudioHistory(const SMString &path) = 0;
    // Marks the model out of date and repaints the preview panel.
    virtual void InvalidateModel() = 0;
    virtual void UpdateUI() = 0;
    virtual void SetCaption(const std::string &text) = 0;
    // An exclamation box with the program's title.
    virtual void Warn(const std::string &text) = 0;
    // A Yes/No question with the exclamation icon; true for Yes.
    virtual bool AskYesNo(const std::string &text) = 0;
    // A new, idle capture device.
    virtual std::unique_ptr<SMSoundCaptureDevice> CreateCaptureDevice();
    // False when no volume control program could be started.
    virtual bool ShowVolumeControl();
    // Called from the capture thread after a block was queued: arrange for
    // SMSpeechCommands::DrainRecordedBlocks to run on the main thread soon.
    // Must not wait for the main thread.
    virtual void WakeForRecordedBlocks() = 0;
};

class SMSpeechCommands
{
  public:
    explicit SMSpeechCommands(SMSpeechHost *host);
    SMSpeechCommands(const SMSpeechCommands &) = delete;
    SMSpeechCommands &operator=(const SMSpeechCommands &) = delete;
    // Stops a recording first.
    ~SMSpeechCommands();

    void StartSpeech(SMSound *sound);
    bool OpenSpeechFile(const SMString &path);
    void StepAudioFile(int step);

    void dxSpeechPlayClick();
    void dxSpeechStopClick();
    void dxSpeechLoadClick();
    void dxSpeechRecordClick();
    void dxSpeechBackClick() { StepAudioFile(-1); }
    void dxSpeechForwardClick() { StepAudioFile(1); }
    void dxVolumeUpClick();
    void dxVolumeDownClick();
    void dxVolumeMuteClick();
    void dxVolumeControlsClick();

    bool IsRecording() const { return FCapture != nullptr; }
    // Ends a recording without playing it back; the shell calls it before a
    // document closes (close, open, new, exit). Harmless when idle.
    void StopRecording();
    // Appends the queued recorded blocks to the sound being recorded into;
    // blocks with no such sound left are dropped.
    void DrainRecordedBlocks();

  private:
    static void CaptureCallback(SMSoundCaptureDevice *device, const uint8_t *data, int count);
    void SetVolume(float volume);

    SMSpeechHost *FHost;
    // Whether this session was told that audio could not start.
    bool FSilenceReported = false;
    std::unique_ptr<SMSoundCaptureDevice> FCapture;
    // The sound the recording goes into; the speech player owns it.
    SMSound *FRecordSound = nullptr;
    std::mutex FPendingLock;
    std::vector<std::vector<uint8_t>> FPending;
};

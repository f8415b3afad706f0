/*
 * Carries out the speech commands on whichever player the host returns at that moment, which may
 * be null. Loaded and chosen sounds go through StartSpeech, which passes them to the player and
 * refreshes the display. A recording goes into a sound the player already holds: the capture
 * thread queues blocks under FPendingLock and wakes the host, and DrainRecordedBlocks later
 * appends them. The current file name, the volume and the mute state are also written to the
 * application options.
 */
#include "smspeechcommands.h"

#include "smaudiooptions.h"
#include "smshell.h"
#include "smsound.h"
#include "smsoundcapture.h"
#include "smspeechplayer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

std::string LowerText(std::string text)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined
    // where char is signed.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

constexpr float SMSPEECH_VOLUME_STEP = 0.1f;

} // namespace

void SMStringList::AddFolderFiles(const SMString &path)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::path(path.c_str()).parent_path();
    // A bare file name has no parent path, so the current folder is searched for it.
    if (folder.empty())
        folder = ".";
    std::vector<fs::path> found;
    // With error codes instead of exceptions, a folder that cannot be opened adds nothing, and a
    // failed step ends the loop with the files found so far.
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code statError;
        if (!it->is_regular_file(statError))
            continue;
        if (LowerText(it->path().extension().string()) == ".wav")
            found.push_back(it->path());
    }
    // Directory iteration has no defined order. Names equal but for case fall back to a plain
    // comparison, "A.wav" before "a.wav", so stepping meets them in the same order each time.
    std::sort(found.begin(), found.end(), [](const fs::path &a, const fs::path &b) {
        std::string la = LowerText(a.filename().string()), lb = LowerText(b.filename().string());
        return la != lb ? la < lb : a.filename().string() < b.filename().string();
    });
    for (const fs::path &file : found)
        FItems.emplace_back(file.string().c_str());
}

int SMStringList::IndexOfFileName(const SMString &path) const
{
    namespace fs = std::filesystem;
    std::string name = LowerText(fs::path(path.c_str()).filename().string());
    for (size_t i = 0; i < FItems.size(); i++)
        if (LowerText(fs::path(FItems[i].c_str()).filename().string()) == name)
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<SMSoundCaptureDevice> SMSpeechHost::CreateCaptureDevice()
{
    return std::make_unique<SMSoundCaptureDevice>();
}

bool SMSpeechHost::ShowVolumeControl()
{
    return SMAudioOptions::ShowVolumeControl();
}

SMSpeechCommands::SMSpeechCommands(SMSpeechHost *host) : FHost(host) {}

SMSpeechCommands::~SMSpeechCommands()
{
    // The capture thread uses FPending and FPendingLock, which are declared after FCapture and so
    // would be destroyed before it. Ending the device here first keeps a late callback from
    // touching them.
    FCapture.reset();
}

// Takes over the sound: it goes to the player, or is deleted when there is no player. Play stands
// first in the condition below so that it runs even after the warning has been shown.
void SMSpeechCommands::StartSpeech(SMSound *sound)
{
    SMSpeechPlayer *player = FHost->GetSpeechPlayer();
    if (!player) {
        delete sound;
        return;
    }
    // Said once: after that, every play runs silently without asking.
    if (!player->Play(sound) && !FSilenceReported) {
        FSilenceReported = true;
        FHost->Warn("Failed to start audio.\nAnimation will play silently.");
        // The box held the user while the silent run went on unseen, and
        // often past its end: the speech is shown from the box's closing.
        player->RestartSilently();
    }
    FHost->InvalidateModel();
    FHost->UpdateUI();
}

bool SMSpeechCommands::OpenSpeechFile(const SMString &path)
{
    SMSound *sound = FHost->LoadSound(path);
    if (!sound) {
        FHost->RemoveAudioHistory(path);
        return false;
    }
    FHost->AddAudioHistory(path);
    // StepAudioFile starts from this name, so it changes only once the load has succeeded.
    SMGetAppOptions().SoundFileName = path;
    StartSpeech(sound);
    return true;
}

void SMSpeechCommands::StepAudioFile(int step)
{
    if (!FHost->GetSpeechPlayer())
        return;
    SMStringList list;
    const SMString current = SMGetAppOptions().SoundFileName;
    list.AddFolderFiles(current);
    if (list.GetCount() > 1) {
        // Stepping wraps at both ends. With three files, index 2 forward gives 3 and becomes 0;
        // index 0 back gives -1 and becomes 2. A current file not in the list has index -1, so
        // forward gives 0, the first, and back gives -2, which becomes the last.
        int index = list.IndexOfFileName(current) + step;
        if (index >= list.GetCount())
            index = 0;
        else if (index < 0)
            index = list.GetCount() - 1;
        OpenSpeechFile(list.Get(index));
        FHost->UpdateUI();
    } else if (FHost->AskYesNo(
                   "Unable to play next/previous audio file.\nDo you want to select an audio file "
                   "from a folder that contains more audio files?")) {
        dxSpeechLoadClick();
    }
}

void SMSpeechCommands::dxSpeechPlayClick()
{
    if (FHost->HasViewer()) {
        FHost->PlayViewer();
        FHost->UpdateUI();
    }
    // The player is checked before a sound is asked for, because the caller owns that sound and
    // has to pass it on.
    if (FHost->GetSpeechPlayer()) {
        if (SMSound *sound = FHost->GetCurrentSound())
            StartSpeech(sound);
    }
}

void SMSpeechCommands::dxSpeechStopClick()
{
    if (FHost->HasViewer()) {
        FHost->StopViewer();
        FHost->UpdateUI();
    }
    if (SMSpeechPlayer *player = FHost->GetSpeechPlayer()) {
        player->Stop();
        FHost->InvalidateModel();
        FHost->UpdateUI();
    }
}

void SMSpeechCommands::dxSpeechLoadClick()
{
    if (!FHost->GetSpeechPlayer())
        return;
    if (SMSound *sound = FHost->SelectSound())
        StartSpeech(sound);
}

void SMSpeechCommands::dxSpeechRecordClick()
{
    SMSpeechPlayer *player = FHost->GetSpeechPlayer();
    if (!player) {
        // Without a player the drain finds no sound to append to, so the blocks still queued are
        // dropped.
        StopRecording();
        FHost->UpdateUI();
        return;
    }
    if (!FCapture) {
        auto *sound = new SMSound(1, 16, 44100, 0);
        // The player must hold the new sound from the start, since blocks are appended only while
        // its sound is FRecordSound.
        player->Start(sound, false);
        std::unique_ptr<SMSoundCaptureDevice> device = FHost->CreateCaptureDevice();
        if (device) {
            // Both are set before the device starts, because the callback finds this object
            // through FUserData.
            device->FUserData = this;
            device->SetCallback(&SMSpeechCommands::CaptureCallback);
        }
        FRecordSound = sound;
        if (!device || !device->Start(sound)) {
            device.reset();
            FRecordSound = nullptr;
            player->Stop();
            FHost->Warn("Unable to start recording.");
        } else {
            FCapture = std::move(device);
        }
    } else {
        StopRecording();
        player->Stop();
        // The recorded sound still belongs to the player, so Play is given a copy of its own.
        if (SMSound *recorded = player->GetSound())
            player->Play(new SMSound(*recorded));
        FHost->InvalidateModel();
    }
    FHost->UpdateUI();
}

void SMSpeechCommands::StopRecording()
{
    if (!FCapture)
        return;
    // Destroying the device joins its worker after it has handed on every
    // block, so draining afterwards collects the last of them.
    FCapture.reset();
    // FRecordSound must still be set here, or these last blocks would be dropped.
    DrainRecordedBlocks();
    FRecordSound = nullptr;
}

void SMSpeechCommands::CaptureCallback(SMSoundCaptureDevice *device, const uint8_t *data, int count)
{
    if (!device || !data || count <= 0)
        return;
    auto *self = static_cast<SMSpeechCommands *>(device->FUserData);
    if (!self)
        return;
    {
        // The lock covers only the queueing. It is released before the host is woken, so a drain
        // that starts at once does not have to wait for it.
        std::lock_guard<std::mutex> lock(self->FPendingLock);
        self->FPending.emplace_back(data, data + count);
    }
    self->FHost->WakeForRecordedBlocks();
}

void SMSpeechCommands::DrainRecordedBlocks()
{
    std::vector<std::vector<uint8_t>> blocks;
    {
        std::lock_guard<std::mutex> lock(FPendingLock);
        // Swapping the queue out keeps the lock short: the capture thread can queue new blocks
        // while these are appended.
        blocks.swap(FPending);
    }
    SMSpeechPlayer *player = FHost->GetSpeechPlayer();
    SMSound *sound = player ? player->GetSound() : nullptr;
    // If the player has moved on to another sound, the blocks must not end up in that one.
    if (!sound || sound != FRecordSound)
        return;
    bool appended = false;
    for (const std::vector<uint8_t> &block : blocks)
        if (sound->AppendData(block.data(), static_cast<int>(block.size())))
            appended = true;
    if (appended)
        FHost->SetCaption("Size = " + std::to_string(sound->GetDataSize()));
}

// Needs a player: both callers check for one before they call.
void SMSpeechCommands::SetVolume(float volume)
{
    SMSpeechPlayer *player = FHost->GetSpeechPlayer();
    player->SetVolume(volume);
    SMGetAppOptions().Volume = volume;
    FHost->UpdateUI();
}

void SMSpeechCommands::dxVolumeUpClick()
{
    // Clamped to 1.0, so a volume of 0.95 goes to 1.0 and not to 1.05.
    if (SMSpeechPlayer *player = FHost->GetSpeechPlayer())
        SetVolume(std::min(1.0f, player->GetVolume() + SMSPEECH_VOLUME_STEP));
}

void SMSpeechCommands::dxVolumeDownClick()
{
    if (SMSpeechPlayer *player = FHost->GetSpeechPlayer())
        SetVolume(std::max(0.0f, player->GetVolume() - SMSPEECH_VOLUME_STEP));
}

void SMSpeechCommands::dxVolumeMuteClick()
{
    SMSpeechPlayer *player = FHost->GetSpeechPlayer();
    if (!player)
        return;
    // The state is toggled from the player, and the option then follows it.
    bool on = !player->GetSoundOn();
    player->SetSoundOn(on);
    SMGetAppOptions().SoundOn = on;
    FHost->UpdateUI();
}

void SMSpeechCommands::dxVolumeControlsClick()
{
    if (!FHost->ShowVolumeControl())
        FHost->Warn(
            "Unable to open volume controls.\nPlease ensure a volume control program (pavucontrol) is "
            "installed.");
}

// The speech and sound commands on real devices: the silent device of a
// machine without a sound card and ALSA's file device, whose played bytes
// sox judges; stepping through sox-made WAVE files; recording from ALSA's
// file capture device. Each device set-up runs in a child process of its
// own, and a child that hangs is ended by an alarm and counts as failed.

#include "smenginestate.h"
#include "smspeechcommands.h"

#include "smaudiochild.h"
#include "smmain.h"
#include "smshell.h"
#include "smsound.h"
#include "smsoundcapture.h"
#include "smspeechplayer.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Long enough for a loaded machine running the sanitizer build, where the
// file device's format query alone takes over a second.
constexpr int SMSOUNDTEST_ALARM_SECONDS = 180;

// The step a child is at, told by its alarm so that a hang says where.
const char *volatile GChildStep = "starting";

void SMStep(const char *step)
{
    GChildStep = step;
}

void TellStepAndEnd(int)
{
    const char *step = GChildStep;
    const char head[] = "child ended by its alarm at: ";
    ssize_t ignored = write(2, head, sizeof(head) - 1);
    ignored = write(2, step, std::strlen(step));
    ignored = write(2, "\n", 1);
    (void)ignored;
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

// The child's body under an alarm, so that a hang fails instead of
// stopping the suite.
int RunChild(const SMAudioEnvironment &environment, const std::function<void(SMChildChecks &)> &body)
{
    return SMRunAudioChild(environment, [&](SMChildChecks &check) {
        signal(SIGALRM, TellStepAndEnd);
        alarm(SMSOUNDTEST_ALARM_SECONDS);
        body(check);
        alarm(0);
    });
}

// A 16-bit mono WAVE made by sox.
void MakeWave(const std::string &path, int rate, double seconds, const char *extra = "")
{
    ASSERT_EQ(SMRunCommand("sox -n -r " + std::to_string(rate) + " -b 16 -c 1 -e signed -t wav " +
                           SMShellQuote(path) + " synth " + std::to_string(seconds) + " sine 300-900 " +
                           extra),
              0);
}

int Peak(const std::vector<int> &samples)
{
    int peak = 0;
    for (int s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

// The main window as the commands see it, with a real speech player and
// real sound files; blocks recorded are drained by the test's own loop.
class SoundHost : public SMSpeechHost
{
  public:
    SMSpeechPlayer *GetSpeechPlayer() override { return HasDocument ? &Player : nullptr; }
    SMSound *GetCurrentSound() override { return LoadSound(SMGetAppOptions().SoundFileName); }
    SMSound *SelectSound() override { return nullptr; }
    SMSound *LoadSound(const SMString &path) override
    {
        auto *sound = new SMSound;
        if (sound->LoadFromFile(path.c_str()) != 1) {
            delete sound;
            return nullptr;
        }
        return sound;
    }
    void AddAudioHistory(const SMString &) override {}
    void RemoveAudioHistory(const SMString &) override {}
    void InvalidateModel() override {}
    void UpdateUI() override {}
    void SetCaption(const std::string &) override {}
    void Warn(const std::string &text) override { Warnings.push_back(text); }
    bool AskYesNo(const std::string &) override { return false; }
    void WakeForRecordedBlocks() override {}

    SMSpeechPlayer Player;
    bool HasDocument = true;
    std::vector<std::string> Warnings;
};

class SpeechSound : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        SMGetAppOptions() = SMAppOptions();
        Wave = Folder.File("speech.wav");
        MakeWave(Wave, 22050, 0.5, "norm");
    }

    SMTempFolder Folder;
    std::string Wave;
};

} // namespace

TEST_F(SpeechSound, PlayStopVolumeAndMuteOnTheSilentDevice)
{
    SMGetAppOptions().SoundFileName = Wave.c_str();
    int failures = RunChild(SMNoSoundCard(), [&](SMChildChecks &check) {
        SoundHost host;
        SMSpeechCommands commands(&host);
        commands.dxSpeechPlayClick();
        check.Check(host.Player.IsPlaying() && !host.Player.IsAudible(), "plays silently");
        check.Check(host.Warnings == std::vector<std::string>{"Failed to start audio.\nAnimation will play "
                                                              "silently."},
                    "says so once");
        commands.dxVolumeDownClick();
        commands.dxVolumeDownClick();
        check.Check(std::fabs(host.Player.GetVolume() - 0.8f) < 1e-5f, "volume down twice");
        check.Check(std::fabs(SMGetAppOptions().Volume - 0.8f) < 1e-5f, "volume kept in the options");
        commands.dxVolumeMuteClick();
        check.Check(!host.Player.GetSoundOn() && !SMGetAppOptions().SoundOn, "muted");
        commands.dxVolumeMuteClick();
        check.Check(host.Player.GetSoundOn(), "sound on again");
        commands.dxSpeechStopClick();
        check.Check(!host.Player.IsPlaying(), "stopped");
    });
    EXPECT_EQ(failures, 0);
}

TEST_F(SpeechSound, FileDevicePlaysTheWaveAndTakesVolumeAndMute)
{
    SMGetAppOptions().SoundFileName = Wave.c_str();
    std::string out = Folder.File("played.raw");
    int failures = RunChild(SMFileDevice(Folder, out, "/dev/null"), [&](SMChildChecks &check) {
        SoundHost host;
        SMSpeechCommands commands(&host);
        commands.dxSpeechPlayClick();
        check.Check(host.Player.IsAudible() && host.Warnings.empty(), "plays audibly");
        // The file device is not paced: the sound is through at once.
        std::error_code error;
        check.Check(SMWaitFor([&] { return std::filesystem::file_size(out, error) >= 22050 * 2; }, 10),
                    "the sound went out");
        for (int i = 0; i < 5; i++)
            commands.dxVolumeDownClick();
        check.Check(std::fabs(host.Player.GetVolume() - 0.5f) < 1e-5f, "half volume while playing");
        commands.dxVolumeMuteClick();
        check.Check(!host.Player.GetSoundOn() && host.Player.IsAudible(), "muted while playing");
        commands.dxSpeechStopClick();
        check.Check(!host.Player.IsPlaying(), "stopped");
    });
    ASSERT_EQ(failures, 0);
    // sox reads back the WAVE's samples: played normalised, which for a
    // full-scale WAVE leaves them within one step.
    std::vector<int> played = SMSoxSamples(out, 22050);
    ASSERT_EQ(
        SMRunCommand("sox " + SMShellQuote(Wave) + " -t raw " + SMShellQuote(Folder.File("speech.raw"))), 0);
    std::vector<int> wave = SMSoxSamples(Folder.File("speech.raw"), 22050);
    ASSERT_GE(wave.size(), 11025u);
    size_t first = 0;
    while (first < played.size() && played[first] == 0 && wave[0] != 0)
        ++first;
    ASSERT_LE(first + wave.size(), played.size());
    int worst = 0;
    for (size_t i = 0; i < wave.size(); i++)
        worst = std::max(worst, std::abs(played[first + i] - wave[i]));
    EXPECT_LE(worst, 1);
    EXPECT_GE(Peak(played), 32000);
}

TEST_F(SpeechSound, FileDevicePlaysAtTheVolumeSetBeforePlaying)
{
    // The file device takes the whole sound at once, so a level applied
    // only after the start would not be heard at all.
    const struct
    {
        const char *Name;
        float Volume;
        bool SoundOn;
        int PeakLow, PeakHigh;
    } cases[] = {{"half", 0.5f, true, 15800, 16500}, {"muted", 1.0f, false, 0, 0}};
    SMGetAppOptions().SoundFileName = Wave.c_str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string out = Folder.File(std::string(c.Name) + ".raw");
        int failures = RunChild(SMFileDevice(Folder, out, "/dev/null"), [&](SMChildChecks &check) {
            SoundHost host;
            host.Player.SetVolume(c.Volume);
            host.Player.SetSoundOn(c.SoundOn);
            SMSpeechCommands commands(&host);
            commands.dxSpeechPlayClick();
            std::error_code error;
            check.Check(SMWaitFor([&] { return std::filesystem::file_size(out, error) >= 22050 * 2; }, 10),
                        "the sound went out");
            commands.dxSpeechStopClick();
        });
        ASSERT_EQ(failures, 0);
        int peak = Peak(SMSoxSamples(out, 22050));
        EXPECT_GE(peak, c.PeakLow);
        EXPECT_LE(peak, c.PeakHigh);
    }
}

TEST_F(SpeechSound, PreviousAndNextStepThroughMixedCaseWaveFiles)
{
    // Lengths tell the files apart; the text file and the folder are not
    // sounds.
    const struct
    {
        const char *Name;
        double Seconds;
    } files[] = {{"b.WAV", 0.2}, {"A.wav", 0.1}, {"c.Wav", 0.3}};
    const std::string folder = Folder.File("voices") + "/";
    std::filesystem::create_directory(folder);
    for (const auto &f : files)
        MakeWave(folder + f.Name, 8000, f.Seconds);
    std::ofstream(folder + "notes.txt") << "not a sound";
    std::filesystem::create_directory(folder + "D.WAV");
    SMGetAppOptions().SoundFileName = (folder + "A.wav").c_str();
    int failures = RunChild(SMNoSoundCard(), [&](SMChildChecks &check) {
        SoundHost host;
        SMSpeechCommands commands(&host);
        auto current = [&] {
            return std::filesystem::path(SMGetAppOptions().SoundFileName.c_str()).filename();
        };
        auto samples = [&] { return host.Player.GetSound() ? host.Player.GetSound()->GetSampleCount() : -1; };
        const char *forward[] = {"b.WAV", "c.Wav", "A.wav", "b.WAV"};
        const int lengths[] = {1600, 2400, 800, 1600};
        for (int i = 0; i < 4; i++) {
            commands.dxSpeechForwardClick();
            check.Check(current() == forward[i], std::string("next gives ") + forward[i]);
            check.Check(samples() == lengths[i], std::string("and plays ") + forward[i]);
        }
        commands.dxSpeechBackClick();
        commands.dxSpeechBackClick();
        check.Check(current() == "c.Wav" && samples() == 2400, "previous wraps round");
    });
    EXPECT_EQ(failures, 0);
}

TEST_F(SpeechSound, RecordingTwiceFromTheFileCaptureDeviceGivesTheWaveAndPlaysIt)
{
    std::string input = Folder.File("input.wav"), raw = Folder.File("input.raw");
    MakeWave(input, 44100, 0.4, "norm");
    ASSERT_EQ(SMRunCommand("sox " + SMShellQuote(input) + " -t raw " + SMShellQuote(raw)), 0);
    std::vector<unsigned char> expected = SMReadWholeFile(raw);
    ASSERT_GT(expected.size(), size_t(SMCAPTURE_BUFFER_SIZE));
    // What is played back is judged from the player's sound, so it may go
    // nowhere.
    int failures = RunChild(SMFileDevice(Folder, "/dev/null", raw), [&](SMChildChecks &check) {
        SoundHost host;
        SMSpeechCommands commands(&host);
        for (int take = 0; take < 2; take++) {
            const std::string name = "take " + std::to_string(take + 1) + ": ";
            SMStep(take == 0 ? "take 1: starting" : "take 2: starting");
            commands.dxSpeechRecordClick();
            check.Check(commands.IsRecording() && host.Warnings.empty(), name + "recording");
            SMSound *recording = host.Player.GetSound();
            // The main window's part: drain the queued blocks as they come.
            SMStep(take == 0 ? "take 1: recording" : "take 2: recording");
            SMWaitFor(
                [&] {
                    commands.DrainRecordedBlocks();
                    return recording && recording->GetDataSize() >= int(expected.size());
                },
                10);
            SMStep(take == 0 ? "take 1: stopping and playing back" : "take 2: stopping and playing back");
            commands.dxSpeechRecordClick();
            check.Check(!commands.IsRecording(), name + "stopped");
            SMSound *played = host.Player.GetSound();
            check.Check(played && played != recording, name + "a copy plays");
            check.Check(host.Player.IsPlaying() && host.Player.IsAudible(), name + "played back audibly");
            // Normalised from a full-scale WAVE: the same samples, give or
            // take one.
            bool same = played && played->GetDataSize() >= int(expected.size());
            for (size_t i = 0; same && i < expected.size() / 2; i++) {
                int want = int16_t(expected[2 * i] | (expected[2 * i + 1] << 8));
                same = std::abs(played->GetSample(int(i)) - want) <= 1;
            }
            check.Check(same, name + "the WAVE's samples");
            SMStep(take == 0 ? "take 1: stopping the playback" : "take 2: stopping the playback");
            commands.dxSpeechStopClick();
        }
        SMStep("closing");
    });
    EXPECT_EQ(failures, 0);
}

TEST_F(SpeechSound, ClosingWhileRecordingNeverHangs)
{
    std::string input = Folder.File("input.wav"), raw = Folder.File("input.raw");
    MakeWave(input, 44100, 2.0);
    ASSERT_EQ(SMRunCommand("sox " + SMShellQuote(input) + " -t raw " + SMShellQuote(raw)), 0);
    int failures = RunChild(SMFileDevice(Folder, "/dev/null", raw), [&](SMChildChecks &check) {
        SoundHost host;
        {
            // Closing the document: the shell stops the recording first,
            // then the document and its player go.
            SMSpeechCommands commands(&host);
            commands.dxSpeechRecordClick();
            check.Check(commands.IsRecording(), "recording");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            commands.StopRecording();
            check.Check(!commands.IsRecording(), "stopped before the close");
            host.HasDocument = false;
            // Blocks that still arrive without a document are dropped.
            commands.DrainRecordedBlocks();
            host.HasDocument = true;
            // Ending the program while a recording runs.
            commands.dxSpeechRecordClick();
            check.Check(commands.IsRecording(), "recording again");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        check.Check(true, "ended");
    });
    EXPECT_EQ(failures, 0);
}

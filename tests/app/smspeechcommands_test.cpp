/*
 * Drives SMSpeechCommands as the window's buttons would, with TestHost standing in for the window
 * and recording what is asked of it. A test sets host flags such as HasDocument or Answer, calls a
 * click method and compares the counters and lists. Steps that play or record run through
 * WithoutSoundCard in a child, whose failures come back as a count. Recorded data passes through
 * TestCapture: Deliver calls the callback on another thread, and the sound grows once
 * DrainRecordedBlocks or the stopping click runs on the test's own thread.
 */
#include "smspeechcommands.h"

#include "smaudiochild.h"
#include "smenginestate.h"
#include "smshell.h"
#include "smsound.h"
#include "smsoundcapture.h"
#include "smspeechplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Records what the commands ask of the window; sounds load from any path
// not containing "bad".
class TestHost : public SMSpeechHost
{
  public:
    // Null stands for a window with no document open. The player itself lives on, so a test can
    // switch HasDocument back and forth.
    SMSpeechPlayer *GetSpeechPlayer() override { return HasDocument ? &Player : nullptr; }
    bool HasViewer() override { return Viewer; }
    void PlayViewer() override { ViewerPlays++; }
    void StopViewer() override { ViewerStops++; }
    SMSound *GetCurrentSound() override { return CurrentSound ? new SMSound(1, 16, 8000, 800) : nullptr; }
    SMSound *SelectSound() override
    {
        Selects++;
        return nullptr;
    }
    SMSound *LoadSound(const SMString &path) override
    {
        // Noted before the outcome is known, so Loaded also lists failed attempts, by file name
        // without the folder.
        Loaded.push_back(fs::path(path.c_str()).filename().string());
        if (std::string(path.c_str()).find("bad") != std::string::npos)
            return nullptr;
        return new SMSound(1, 16, 8000, 800);
    }
    void AddAudioHistory(const SMString &path) override { History.push_back(path.c_str()); }
    void RemoveAudioHistory(const SMString &path) override { Removed.push_back(path.c_str()); }
    void InvalidateModel() override { Invalidations++; }
    void UpdateUI() override { Updates++; }
    void SetCaption(const std::string &text) override { Caption = text; }
    void Warn(const std::string &text) override
    {
        // The text is stored first, then the callback runs inside this call. The command that
        // warned is still on the stack, just as it is while a modal box is open.
        Warnings.push_back(text);
        if (WhileWarning)
            WhileWarning();
    }
    bool AskYesNo(const std::string &text) override
    {
        Questions.push_back(text);
        return Answer;
    }
    std::unique_ptr<SMSoundCaptureDevice> CreateCaptureDevice() override;
    bool ShowVolumeControl() override { return VolumeControl; }
    void WakeForRecordedBlocks() override { Wakes++; }

    SMSpeechPlayer Player;
    bool HasDocument = true, Viewer = false, CurrentSound = true, Answer = false, VolumeControl = true;
    bool CaptureStarts = true;
    int ViewerPlays = 0, ViewerStops = 0, Selects = 0, Invalidations = 0, Updates = 0;
    // Atomic because the wake comes from the thread that delivers a block, while the test reads
    // the count from its own.
    std::atomic<int> Wakes{0};
    std::vector<std::string> Loaded, History, Removed, Warnings, Questions;
    // What passes while the warning box is open.
    std::function<void()> WhileWarning;
    std::string Caption;
    // Points at the device without owning it. The device's destructor clears it, so null tells a
    // test that the device has been destroyed.
    class TestCapture *Capture = nullptr;
};

// Delivers blocks from a thread of its own, as the real device's worker does.
class TestCapture : public SMSoundCaptureDevice
{
  public:
    explicit TestCapture(TestHost *host, bool starts) : FHost(host), FStarts(starts) {}
    ~TestCapture() override
    {
        // Clears the pointer only if it still names this device, so a late destruction cannot hide
        // a newer one.
        if (FHost->Capture == this)
            FHost->Capture = nullptr;
    }
    bool Start(SMSound *) override { return FStarts; }
    // Joins the worker before returning, so a test can check the effects right away without a
    // race. The buffer dies with this call, so a callback that needs the bytes later has to copy
    // them.
    void Deliver(int count, uint8_t value)
    {
        std::vector<uint8_t> data(static_cast<size_t>(count), value);
        std::thread worker([&] { GetCallback()(this, data.data(), count); });
        worker.join();
    }

  private:
    TestHost *FHost;
    bool FStarts;
};

std::unique_ptr<SMSoundCaptureDevice> TestHost::CreateCaptureDevice()
{
    auto device = std::make_unique<TestCapture>(this, CaptureStarts);
    Capture = device.get();
    return device;
}

class SpeechCommandsTest : public ::testing::Test
{
  protected:
    // As a member it is built before SetUp changes the global options and destroyed after
    // TearDown.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // The process number keeps test programs running side by side out of each other's folder.
        // Leftovers of an earlier run under the same number are removed first.
        Folder = fs::temp_directory_path() / ("smspeech_" + std::to_string(::getpid()));
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        SMGetAppOptions().SoundFileName = "";
        SMGetAppOptions().Volume = 1.0f;
        SMGetAppOptions().SoundOn = true;
    }
    void TearDown() override { fs::remove_all(Folder); }
    void Touch(const std::string &name) { std::ofstream(Folder / name) << "x"; }
    // Steps that reach the speech player run in a child on a machine without
    // a sound card: they play silently whatever the machine has, and the
    // audio set-up they fix stays out of the sound tests run after them.
    void WithoutSoundCard(const std::function<void()> &steps)
    {
        // A failed ASSERT in the steps leaves just their lambda, so the check after them still
        // runs and turns the failure into the child's count. The parent then fails on a count
        // other than 0.
        int failures = SMRunAudioChild(SMNoSoundCard(), [&](SMChildChecks &check) {
            steps();
            check.Check(!HasFailure(), "the steps' expectations, reported above");
        });
        EXPECT_EQ(failures, 0);
    }

    fs::path Folder;
    TestHost Host;
};

// The list is given a file's path and scans the folder around it; whatever.wav need not exist.
// d.wave has the wrong ending and sub.wav is a folder, so three of six entries remain. Lookup
// ignores both folder and case, which is why /elsewhere/B.wav finds b.WAV at index 1.
TEST_F(SpeechCommandsTest, FolderListTakesWaveFilesInAnyCaseSortedByName)
{
    for (const char *name : {"b.WAV", "A.wav", "c.Wav", "notes.txt", "d.wave"})
        Touch(name);
    fs::create_directories(Folder / "sub.wav");
    SMStringList list;
    list.AddFolderFiles((Folder / "whatever.wav").string().c_str());
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(fs::path(list.Get(0).c_str()).filename(), "A.wav");
    EXPECT_EQ(fs::path(list.Get(1).c_str()).filename(), "b.WAV");
    EXPECT_EQ(fs::path(list.Get(2).c_str()).filename(), "c.Wav");
    EXPECT_EQ(list.IndexOfFileName("/elsewhere/B.wav"), 1);
    EXPECT_EQ(list.IndexOfFileName("/elsewhere/e.wav"), -1);
    SMStringList missing;
    missing.AddFolderFiles("/no/such/folder/a.wav");
    EXPECT_EQ(missing.GetCount(), 0);
}

// The folder sorts as A.WAV, b.wav. Forward from b.wav at index 1 wraps to A.WAV, and a second
// step returns to b.wav, because a successful load makes the new file the current one.
TEST_F(SpeechCommandsTest, NextAndPreviousWrapAroundTheFolder)
{
    WithoutSoundCard([&] {
        Touch("b.wav");
        Touch("A.WAV");
        SMSpeechCommands commands(&Host);
        SMGetAppOptions().SoundFileName = (Folder / "b.wav").string().c_str();
        commands.dxSpeechForwardClick();
        commands.dxSpeechForwardClick();
        ASSERT_EQ(Host.Loaded, (std::vector<std::string>{"A.WAV", "b.wav"}));
        EXPECT_EQ(fs::path(SMGetAppOptions().SoundFileName.c_str()).filename(), "b.wav");
        EXPECT_EQ(Host.History.size(), 2u);

        struct Case
        {
            int Step;
            const char *Expected;
        } cases[] = {{1, "A.WAV"}, {-1, "b.wav"}};
        // gone.wav is not in the folder, so there is no position to step from: forward begins at
        // the first file and backward at the last. The name is set again each time because a load
        // replaces it.
        for (const Case &c : cases) {
            Host.Loaded.clear();
            SMGetAppOptions().SoundFileName = (Folder / "gone.wav").string().c_str();
            commands.StepAudioFile(c.Step);
            ASSERT_EQ(Host.Loaded.size(), 1u);
            EXPECT_EQ(Host.Loaded[0], c.Expected) << c.Step;
        }
    });
}

// With a single file there is no neighbour to step to, so the command asks a question, and a yes
// leads to SelectSound.
TEST_F(SpeechCommandsTest, StepWithOneFileAsksAndFailedLoadLeavesHistory)
{
    WithoutSoundCard([&] {
        Touch("only.wav");
        SMSpeechCommands commands(&Host);
        SMGetAppOptions().SoundFileName = (Folder / "only.wav").string().c_str();
        Host.Answer = true;
        commands.dxSpeechForwardClick();
        EXPECT_EQ(Host.Questions.size(), 1u);
        EXPECT_EQ(Host.Selects, 1);

        // A failed load takes the path out of the audio history, so the entry does not stay on
        // offer.
        std::string bad = (Folder / "bad.wav").string();
        EXPECT_FALSE(commands.OpenSpeechFile(bad.c_str()));
        EXPECT_EQ(Host.Removed, std::vector<std::string>{bad});

        Host.HasDocument = false;
        Host.Loaded.clear();
        commands.dxSpeechForwardClick();
        EXPECT_TRUE(Host.Loaded.empty());
    });
}

// Viewer and document are driven independently. With the viewer alone, play reaches it and the
// model is not invalidated; with both, one click starts both.
TEST_F(SpeechCommandsTest, PlayAndStopReachViewerAndDocument)
{
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        Host.Viewer = true;
        Host.HasDocument = false;
        commands.dxSpeechPlayClick();
        EXPECT_EQ(Host.ViewerPlays, 1);
        EXPECT_EQ(Host.Invalidations, 0);

        Host.HasDocument = true;
        commands.dxSpeechPlayClick();
        EXPECT_EQ(Host.ViewerPlays, 2);
        EXPECT_TRUE(Host.Player.IsPlaying());
        // A silent machine warns and animates all the same.
        EXPECT_FALSE(Host.Player.IsAudible());
        ASSERT_FALSE(Host.Warnings.empty());
        EXPECT_EQ(Host.Warnings.back(), "Failed to start audio.\nAnimation will play silently.");
        commands.dxSpeechStopClick();
        EXPECT_FALSE(Host.Player.IsPlaying());
        EXPECT_EQ(Host.ViewerStops, 1);

        Host.CurrentSound = false;
        commands.dxSpeechPlayClick();
        EXPECT_FALSE(Host.Player.IsPlaying());
    });
}

// The warning is remembered per SMSpeechCommands object, which stands for a session here: three
// clicks give one warning, and a second object brings the count to 2.
TEST_F(SpeechCommandsTest, SilentPlaybackIsReportedOncePerSession)
{
    // In a child too: playing here would fix this process's audio set-up
    // for every sound test after it. A machine with a card of its own
    // plays audibly there; the child leaves a mark and the test is skipped.
    const fs::path audible = Folder / "audible";
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        for (int i = 0; i < 3; i++)
            commands.dxSpeechPlayClick();
        if (Host.Player.IsAudible()) {
            std::ofstream(audible) << "y";
            // Leaves the lambda in the child, not the test. The parent learns of it through the
            // file, since a variable set in a child process does not change in the parent.
            return;
        }
        EXPECT_EQ(Host.Warnings,
                  std::vector<std::string>{"Failed to start audio.\nAnimation will play silently."});
        EXPECT_TRUE(Host.Player.IsPlaying());
        // A new session says it again.
        SMSpeechCommands next(&Host);
        next.dxSpeechPlayClick();
        EXPECT_EQ(Host.Warnings.size(), 2u);
    });
    if (fs::exists(audible))
        GTEST_SKIP() << "this machine plays sound";
}

// The user reads the box longer than the sound lasts; the document window's
// tick meanwhile ends the silent run. Closing the box starts it afresh, so
// the head speaks from then on, and that run ends at the sound's length.
TEST_F(SpeechCommandsTest, SilentPlaybackRunsFromTheClosingOfTheBox)
{
    const fs::path audible = Folder / "audible";
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        bool endedBehindTheBox = false;
        Host.WhileWarning = [&] {
            // The 30 seconds are an upper bound, so a run that never ends fails the test instead
            // of hanging it.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Host.Player.IsPlaying() && !Host.Player.HasEnded() &&
                   std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Read before Stop changes the player's state. The flag later proves that the first
            // run really ended while the box was open.
            endedBehindTheBox = Host.Player.HasEnded();
            Host.Player.Stop();
        };
        // Warn runs the callback inside this click, so the first run is over and stopped before
        // the click returns. The playing state seen below must come from a second start.
        commands.dxSpeechPlayClick();
        if (Host.Player.IsAudible()) {
            std::ofstream(audible) << "y";
            return;
        }
        ASSERT_EQ(Host.Warnings.size(), 1u);
        ASSERT_TRUE(endedBehindTheBox);
        EXPECT_TRUE(Host.Player.IsPlaying());
        EXPECT_FALSE(Host.Player.IsAudible());
        ASSERT_NE(Host.Player.GetSound(), nullptr);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Host.Player.IsPlaying() && !Host.Player.HasEnded() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(Host.Player.HasEnded());
    });
    if (fs::exists(audible))
        GTEST_SKIP() << "this machine plays sound";
}

TEST_F(SpeechCommandsTest, VolumeStepsClampAndMuteToggles)
{
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        struct Case
        {
            float Start;
            bool Up;
            float Expected;
        } cases[] = {{0.95f, true, 1.0f}, {0.05f, false, 0.0f}, {0.5f, true, 0.6f}, {0.5f, false, 0.4f}};
        // One step is 0.1. From 0.95 a step up would reach 1.05 and is held at 1; from 0.05 a step
        // down would reach -0.05 and is held at 0. The player and the stored options must agree
        // after each click.
        for (const Case &c : cases) {
            Host.Player.SetVolume(c.Start);
            c.Up ? commands.dxVolumeUpClick() : commands.dxVolumeDownClick();
            EXPECT_FLOAT_EQ(Host.Player.GetVolume(), c.Expected) << c.Start;
            EXPECT_FLOAT_EQ(SMGetAppOptions().Volume, c.Expected);
        }
        commands.dxVolumeMuteClick();
        EXPECT_FALSE(Host.Player.GetSoundOn());
        EXPECT_FALSE(SMGetAppOptions().SoundOn);
        commands.dxVolumeMuteClick();
        EXPECT_TRUE(SMGetAppOptions().SoundOn);

        // Makes the host report that no volume control could be opened. The count of 1 also shows
        // that the volume and mute clicks before it gave no warning.
        Host.VolumeControl = false;
        commands.dxVolumeControlsClick();
        ASSERT_EQ(Host.Warnings.size(), 1u);
        EXPECT_NE(Host.Warnings[0].find("pavucontrol"), std::string::npos);

        Host.HasDocument = false;
        int updates = Host.Updates;
        commands.dxVolumeUpClick();
        commands.dxVolumeMuteClick();
        EXPECT_EQ(Host.Updates, updates);
    });
}

// The same button starts and stops. While recording, the player's sound is the target for the
// blocks; the stopping click takes in what is still queued and plays the result as a different
// sound object.
TEST_F(SpeechCommandsTest, RecordTwicePlaysBackWhatArrivedInBetween)
{
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        commands.dxSpeechRecordClick();
        ASSERT_TRUE(commands.IsRecording());
        ASSERT_NE(Host.Capture, nullptr);
        SMSound *target = Host.Player.GetSound();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetSampleRate(), 44100);
        EXPECT_EQ(target->GetChannels(), 1);

        Host.Capture->Deliver(1000, 7);
        // A block of 0 bytes brings no wake, so the count stays at 1 after two deliveries.
        Host.Capture->Deliver(0, 7);
        EXPECT_EQ(Host.Wakes, 1);
        // Nothing touches the sound until the main thread drains.
        EXPECT_EQ(target->GetDataSize(), 0);
        commands.DrainRecordedBlocks();
        EXPECT_EQ(target->GetDataSize(), 1000);
        EXPECT_EQ(Host.Caption, "Size = 1000");
        // A block still queued when recording stops is kept.
        Host.Capture->Deliver(500, 9);
        commands.dxSpeechRecordClick();
        EXPECT_FALSE(commands.IsRecording());
        SMSound *played = Host.Player.GetSound();
        ASSERT_NE(played, nullptr);
        EXPECT_NE(played, target);
        // The 1000 bytes drained earlier plus the 500 that were still queued.
        EXPECT_EQ(played->GetDataSize(), 1500);
        EXPECT_TRUE(Host.Player.IsPlaying());
    });
}

TEST_F(SpeechCommandsTest, RecordingThatCannotStartStaysIdle)
{
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        Host.CaptureStarts = false;
        commands.dxSpeechRecordClick();
        EXPECT_FALSE(commands.IsRecording());
        EXPECT_EQ(Host.Warnings, std::vector<std::string>{"Unable to start recording."});
    });
}

// A drain that adds data sets the caption, as the recording test shows, so the empty caption
// proves that the 100 bytes were dropped.
TEST_F(SpeechCommandsTest, BlocksWithoutTheirSoundAreDropped)
{
    WithoutSoundCard([&] {
        SMSpeechCommands commands(&Host);
        commands.dxSpeechRecordClick();
        ASSERT_TRUE(commands.IsRecording());
        Host.Capture->Deliver(100, 1);
        // The document went away before the block reached the main thread.
        Host.HasDocument = false;
        commands.DrainRecordedBlocks();
        EXPECT_EQ(Host.Caption, "");
        // Stopping before a document closes never waits and leaves nothing behind.
        commands.StopRecording();
        EXPECT_FALSE(commands.IsRecording());
        EXPECT_EQ(Host.Capture, nullptr);
        // With a document back and a sound playing, another drain must not bring the old block to
        // light.
        Host.HasDocument = true;
        commands.dxSpeechPlayClick();
        commands.DrainRecordedBlocks();
        EXPECT_EQ(Host.Caption, "");
    });
}

} // namespace

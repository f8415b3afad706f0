/*
 * Checks sound playback, capture and the volume-control lookup against fake audio setups, so that
 * results can be compared sample by sample. Apart from the base-class and options tests, each test
 * hands a lambda to SMRunAudioChild, which gives it a checker and returns the number of failed
 * checks, expected to be 0. SMFileDevice swaps the card for files: its second argument receives
 * playback, its third feeds capture. Channels are created by a device and belong to its list,
 * while a capture device writes into a target sound, or to a callback if one is set.
 */
#include "smaudiochild.h"
#include "smaudiooptions.h"
#include "smsound.h"
#include "smsoundcapture.h"
#include "smsounddevice.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// A 16-bit mono sine with a rising amplitude, so that shifted or repeated
// data cannot pass for it.
void FillSine(SMSound &sound)
{
    // The amplitude climbs from 2000 to at most 21999, so a sample stays inside the 16-bit range.
    // Sample 0 is zero because sin(0) is, and sample 1 is 140; the playback test depends on this
    // when it looks for the start of the sound.
    for (int i = 0; i < sound.GetSampleCount(); ++i)
        sound.SetSample(i, int32_t(std::lround(std::sin(i * 0.07) * (2000 + i % 20000))));
}

} // namespace

TEST(SoundDevice, BaseClassesAnswerAsANullDevice)
{
    SMSoundChannel channel;
    EXPECT_EQ(channel.GetState(), SMCHANNEL_UNAVAILABLE);
    EXPECT_FALSE(channel.IsActive());
    // The volume reads as full although setting it is refused, so callers see a usable value even
    // without a device.
    EXPECT_EQ(channel.GetVolume(), 1.0f);
    EXPECT_FALSE(channel.SetVolume(0.5f));
    EXPECT_EQ(channel.GetPosition(), 0);
    EXPECT_FALSE(channel.Play());
    EXPECT_FALSE(channel.PlayLooped());
    EXPECT_FALSE(channel.Pause());
    EXPECT_FALSE(channel.Stop());
    // The interface's unnamed slots answer nothing.
    EXPECT_EQ(channel.GetQueryA(), 0);
    EXPECT_EQ(channel.GetQueryB(), 0);
    EXPECT_EQ(channel.GetQueryC(), 0.0f);
    EXPECT_FALSE(channel.SetQueryC(1.0f));
    EXPECT_EQ(channel.GetQueryD(), 0);
    SMSoundDevice device;
    EXPECT_FALSE(device.GetQueryA());
    EXPECT_FALSE(device.GetQueryB());
    EXPECT_FALSE(device.IsFormatSupported(1, 16, 22050));
    EXPECT_EQ(device.GetChannelCount(), 0);
    // With no channels even index 0 is out of range, and the answer is a null pointer.
    EXPECT_EQ(device.GetChannel(0), nullptr);
    EXPECT_EQ(device.CreateChannel(nullptr), nullptr);
    EXPECT_EQ(device.GetActiveChannelCount(), 0);
}

TEST(SoundDevice, NoSoundCardLeavesChannelsUnavailableAndCaptureRefused)
{
    SMTempFolder folder;
    int failures = SMRunAudioChild(SMNoSoundCard(), [](SMChildChecks &check) {
        SMSound sound(1, 16, 22050, 4410);
        FillSine(sound);
        SMWaveSoundDevice device;
        check.Check(device.GetQueryA() && device.GetQueryB(), "the wave device's queries answer true");
        // A channel is created and listed even without a card; it is the channel's state, not a
        // null result, that tells the caller nothing can be played.
        SMSoundChannel *channel = device.CreateChannel(&sound);
        check.Check(device.GetChannelCount() == 1 && device.GetChannel(0) == channel, "channel listed");
        check.Check(channel->GetQueryA() == 0 && channel->GetQueryD() == 0, "a wave channel's queries as the base");
        check.Check(channel->GetState() == SMCHANNEL_UNAVAILABLE, "state 4");
        check.Check(!channel->Play() && !channel->PlayLooped(), "play refused");
        check.Check(channel->GetState() == SMCHANNEL_UNAVAILABLE, "still state 4");
        check.Check(!channel->Stop() && !channel->Pause(), "stop and pause refused");
        check.Check(channel->GetVolume() == 1.0f && !channel->SetVolume(0.5f), "volume idle");
        check.Check(channel->GetPosition() == 0, "position 0");
        device.Update();

        SMSoundCaptureDevice capture;
        SMSound target(1, 16, 22050, 0);
        check.Check(capture.GetState() == SMCAPTURE_NODEVICE, "capture state 0");
        check.Check(!capture.Start(&target), "capture start refused");
        check.Check(!capture.IsRecording() && !capture.Stop(), "capture not recording");
        // Deleting a channel directly must also take it out of the device's list, since the device
        // deletes the channels it still lists when it is destroyed.
        delete channel;
        check.Check(device.GetChannelCount() == 0, "channel left the list");
    });
    EXPECT_EQ(failures, 0);
}

TEST(SoundDevice, FileDevicePlaysTheSamplesSoxReadsBack)
{
    SMTempFolder folder;
    std::string out = folder.File("played.raw");
    // The last argument counts bytes, not samples: 22050 bytes are 11025 samples of two bytes
    // each.
    SMSound sound(1, 16, 22050, 22050); // half a second
    FillSine(sound);
    int failures = SMRunAudioChild(SMFileDevice(folder, out, "/dev/null"), [&](SMChildChecks &check) {
        SMWaveSoundDevice device;
        SMSoundChannel *channel = device.CreateChannel(&sound);
        check.Check(channel->GetState() == SMCHANNEL_READY, "state 0 with a device");
        check.Check(channel->Play(), "play");
        check.Check(channel->GetState() == SMCHANNEL_PLAYING && channel->IsActive(), "state 1");
        check.Check(device.GetActiveChannelCount() == 1, "one active channel");
        check.Check(channel->SetVolume(1.0f), "volume while playing");
        // The file device is not paced: stop as soon as the sound is through,
        // before the file grows huge with silence.
        std::error_code error;
        SMWaitFor([&] { return std::filesystem::file_size(out, error) >= uintmax_t(sound.GetDataSize()); },
                  10);
        check.Check(channel->GetState() == SMCHANNEL_PLAYING, "a finished channel keeps state 1");
        check.Check(channel->Stop(), "stop");
        // Stop succeeds once and brings the channel back to the ready state, from which a second
        // Stop returns false.
        check.Check(channel->GetState() == SMCHANNEL_READY && !channel->Stop(), "stopped once");
    });
    ASSERT_EQ(failures, 0);
    std::vector<int> played = SMSoxSamples(out, 22050);
    // The file may hold more samples than the sound because of silence around it, hence a lower
    // bound and not an exact count.
    ASSERT_GE(played.size(), size_t(sound.GetSampleCount()));
    // The device may start with silence; the sound begins with its first
    // non-zero sample, and whatever follows it is silence.
    int firstSound = 0;
    // The sound's own leading zeros look like device silence, so they are counted here and
    // subtracted below. For this sine firstSound becomes 1.
    while (sound.GetSample(firstSound) == 0)
        ++firstSound;
    size_t firstPlayed = 0;
    while (firstPlayed < played.size() && played[firstPlayed] == 0)
        ++firstPlayed;
    // Guards the unsigned subtraction that follows, which would wrap to a huge index if fewer
    // zeros were played than the sound starts with.
    ASSERT_GE(firstPlayed, size_t(firstSound));
    size_t first = firstPlayed - size_t(firstSound);
    // Keeps the comparison loop inside the vector. It also catches a file of pure silence, where
    // firstPlayed equals played.size() and the sound can no longer fit.
    ASSERT_LE(first + size_t(sound.GetSampleCount()), played.size());
    for (int i = 0; i < sound.GetSampleCount(); ++i)
        ASSERT_EQ(played[first + size_t(i)], sound.GetSample(i)) << "sample " << i;
    for (size_t i = first + size_t(sound.GetSampleCount()); i < played.size(); ++i)
        ASSERT_EQ(played[i], 0) << "after the end, sample " << i;
}

TEST(SoundDevice, PauseVolumeAndLoopingFollowTheChannelStates)
{
    SMTempFolder folder;
    SMSound sound(1, 16, 22050, 8000);
    FillSine(sound);
    SMSound empty(1, 16, 22050, 0);
    int failures = SMRunAudioChild(SMFileDevice(folder, "/dev/null", "/dev/null"), [&](SMChildChecks &check) {
        SMWaveSoundDevice device;
        SMSoundChannel *channel = device.CreateChannel(&sound);
        check.Check(channel->PlayLooped() && channel->GetState() == SMCHANNEL_LOOPING, "looping");
        check.Check(channel->SetVolume(0.5f), "set volume");
        // The volume is held as a 16-bit step and cut down, not rounded: 0.5 * 65535 is 32767.5,
        // stored as 32767, so it reads back slightly below 0.5.
        check.Check(channel->GetVolume() == 32767.0f / 65535.0f, "volume reads 32767 / 65535");
        check.Check(channel->Pause() && channel->GetState() == SMCHANNEL_PAUSED, "paused");
        check.Check(!channel->Pause(), "pause twice");
        // A paused channel treats its volume as an unavailable one does: it reads 1.0 and refuses
        // changes, so the 0.5 set earlier is not reported here.
        check.Check(channel->GetVolume() == 1.0f && !channel->SetVolume(0.2f), "volume idle while paused");
        // Play resumes a paused channel in the plain playing state even though it was looping
        // before the pause; looping has to be asked for again.
        check.Check(channel->Play() && channel->GetState() == SMCHANNEL_PLAYING, "resumes in state 1");
        for (int i = 0; i < 20; ++i) {
            device.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // PlayLooped is accepted on a channel that is already in the playing state and switches it
        // to looping without a Stop in between.
        check.Check(channel->PlayLooped() && channel->GetState() == SMCHANNEL_LOOPING, "restart looped");
        for (int i = 0; i < 20; ++i) {
            device.Update(); // finished buffers are freed and a new one queued
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        check.Check(channel->GetState() == SMCHANNEL_LOOPING, "still looping");
        SMSoundChannel *silent = device.CreateChannel(&empty);
        check.Check(silent->Play() && silent->GetState() == SMCHANNEL_PLAYING, "a sound without data opens");
        check.Check(silent->GetPosition() == 0, "no data, position 0");
        // The looping channel and the one without data both count as active.
        check.Check(device.GetActiveChannelCount() == 2, "two active");
        // Destroying the device stops and deletes its channels.
    });
    EXPECT_EQ(failures, 0);
}

TEST(SoundCapture, RecordsTheSamplesOfASoxMadeWave)
{
    SMTempFolder folder;
    std::string wave = folder.File("input.wav");
    std::string raw = folder.File("input.raw");
    ASSERT_EQ(SMRunCommand("sox -n -r 22050 -b 16 -c 1 -e signed " + SMShellQuote(wave) +
                           " synth 0.4 sine 300-900 vol 0.5"),
              0);
    ASSERT_EQ(SMRunCommand("sox " + SMShellQuote(wave) + " -t raw " + SMShellQuote(raw)), 0);
    std::vector<unsigned char> expected = SMReadWholeFile(raw);
    // The recording must be longer than one capture buffer, so that joining several blocks is
    // tested. 0.4 s at 22050 Hz gives 8820 samples, or 17640 bytes.
    ASSERT_GT(expected.size(), size_t(SMCAPTURE_BUFFER_SIZE));
    int failures = SMRunAudioChild(SMFileDevice(folder, "/dev/null", raw), [&](SMChildChecks &check) {
        SMSound target(1, 16, 22050, 0);
        SMSoundCaptureDevice capture;
        check.Check(capture.GetState() == SMCAPTURE_READY, "ready");
        check.Check(!capture.Start(nullptr), "null sound refused");
        check.Check(!capture.Stop(), "stop while idle");
        check.Check(capture.Start(&target), "start");
        check.Check(capture.IsRecording() && !capture.Start(&target), "second start refused");
        // 60 ms is far less than the 0.4 s of audio, so the test counts on the file device
        // delivering its data faster than real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        check.Check(capture.Stop(), "stop");
        check.Check(capture.GetState() == SMCAPTURE_READY, "ready again");
        const uint8_t *data = target.GetData();
        // The recording may run on past the end of the input, so only its first expected.size()
        // bytes are compared.
        check.Check(target.GetDataSize() >= int(expected.size()), "whole file recorded");
        check.Check(data && std::memcmp(data, expected.data(), expected.size()) == 0, "same samples");
    });
    EXPECT_EQ(failures, 0);
}

TEST(SoundCapture, CallbackGetsBlocksInOrderAndStartStopDestroyNeverHangs)
{
    SMTempFolder folder;
    std::string raw = folder.File("ramp.raw");
    // Three buffers of 16-bit little-endian samples, each holding its own index, make a swapped or
    // lost block visible. Byte offset 600 is sample 300, 0x012C, stored as 2C 01; the 0x7F mask
    // keeps values non-negative.
    std::vector<unsigned char> ramp(SMCAPTURE_BUFFER_SIZE * 3);
    for (size_t i = 0; i < ramp.size(); i += 2) {
        ramp[i] = uint8_t((i / 2) & 0xFF);
        ramp[i + 1] = uint8_t(((i / 2) >> 8) & 0x7F);
    }
    ASSERT_TRUE(SMWriteWholeFile(raw, ramp));
    int failures = SMRunAudioChild(SMFileDevice(folder, "/dev/null", raw), [&](SMChildChecks &check) {
        // The main loop: blocks are posted to it and it stays busy.
        static std::mutex lock;
        // The queue and its mutex are static so that the lambda below can use them without
        // capturing; only a lambda without captures converts to the plain function pointer that
        // +post yields.
        static std::deque<std::vector<uint8_t>> posted;
        auto post = [](SMSoundCaptureDevice *, const uint8_t *data, int count) {
            std::lock_guard<std::mutex> guard(lock);
            // The block is copied, so the queue does not depend on the data pointer after the
            // callback returns.
            posted.emplace_back(data, data + count);
        };
        auto start = std::chrono::steady_clock::now();
        for (int cycle = 0; cycle < 200; ++cycle) {
            auto capture = std::make_unique<SMSoundCaptureDevice>();
            capture->SetCallback(post);
            check.Check(capture->GetCallback() == +post, "callback kept");
            SMSound target(1, 16, 22050, 0);
            check.Check(capture->Start(&target), "start " + std::to_string(cycle));
            // Cycle 0 runs for 60 ms to collect the whole ramp. The others last 0 to 6 ms, so that
            // stopping hits different moments; cycle 7, for instance, stops right after the start.
            auto busyUntil =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(cycle == 0 ? 60 : cycle % 7);
            while (std::chrono::steady_clock::now() < busyUntil) {
                std::lock_guard<std::mutex> guard(lock);
                // Cycle 0 leaves the queue untouched because its blocks are compared afterwards;
                // later cycles drain it while competing with the callback for the lock.
                if (!posted.empty() && cycle > 0)
                    posted.pop_front();
            }
            // Even cycles stop explicitly, odd ones leave the running recording to the destructor,
            // so both ways of ending are exercised.
            if (cycle % 2 == 0)
                capture->Stop();
            // The reset has to come before the end of the scope: target is declared after capture
            // and would otherwise be destroyed first, while a recording may still be running. It
            // also precedes the reading of the queue below, which takes no lock.
            capture.reset(); // destruction stops an unfinished recording
            if (cycle == 0) {
                std::vector<uint8_t> all;
                for (auto &block : posted)
                    all.insert(all.end(), block.begin(), block.end());
                check.Check(target.GetDataSize() == 0, "the callback, not the sound, got the blocks");
                check.Check(all.size() >= ramp.size() &&
                                std::memcmp(all.data(), ramp.data(), ramp.size()) == 0,
                            "blocks handed on in recorded order");
                posted.clear();
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The deliberate waits add up to only 654 ms, so the limit leaves ample room for starting
        // and stopping devices on a slow machine.
        check.Check(seconds < 60.0, "200 cycles took " + std::to_string(seconds) + " s");
    });
    EXPECT_EQ(failures, 0);
}

TEST(AudioOptions, VolumeControlIsOnlyTakenFromTheSystemFolders)
{
    SMString path = SMAudioOptions::GetVolumeControlPath();
    std::string text = path.c_str();
    // An empty path is a valid answer, for a machine that has the program in neither folder.
    EXPECT_TRUE(text.empty() || text == "/usr/bin/pavucontrol" || text == "/usr/local/bin/pavucontrol");
    // ShowVolumeControl is called only when no program was found, so the test does not open a
    // window on the machine running it.
    if (text.empty()) {
        EXPECT_FALSE(SMAudioOptions::ShowVolumeControl());
    }
}

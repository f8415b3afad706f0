#include "smaudiochild.h"
#include "smdummyjack.h"
#include "smjacklistener.h"
#include "smsound.h"
#include "smsounddevice.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The played sound is a slow ramp, sample i holding 1 + i / 3, so that every
// block the server is handed names the part of the sound it carries, and
// silence (0) is told apart from sound.
constexpr int SMRAMP_RATE = 22050;
constexpr int SMRAMP_STEP = 3;

int SMRampSample(int index)
{
    return 1 + index / SMRAMP_STEP;
}

// The channel's position read between two readings of the server's clock,
// each beside JACK's microsecond time.
struct SMPositionReading
{
    uint64_t TimeBefore;
    uint32_t ClockBefore;
    int Sample;
    uint32_t ClockAfter;
    uint64_t TimeAfter;
};

} // namespace

// The channel's position is the sample being heard: it follows the sound the
// JACK server was handed, by the server's latency and on the server's clock,
// neither running ahead to what was handed over nor stalling. Judged by a
// listening client of the test's own; the server's clock is the judge, so a
// busy machine whose server misses cycles (and so really delays the sound)
// does not fail it.
TEST(SoundDevice, PositionFollowsTheSoundJackPlays)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/jackd")) << "jackd2 is in the dependency script";
    // Periods of 1024 frames: a non-real-time server on a busy machine misses
    // few of its 47 cycles a second.
    SMDummyJackServer server("smtest" + std::to_string(getpid()), 1024);
    // Clients may connect only once the server runs its driver.
    ASSERT_EQ(
        SMRunCommand("JACK_DEFAULT_SERVER=" + server.Name() + " /usr/bin/jack_wait -w -t 20 >/dev/null 2>&1"),
        0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Running());
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf"},
        {"JACK_DEFAULT_SERVER", server.Name()},
        {"JACK_NO_START_SERVER", "1"}};
    int failures = SMRunAudioChild(environment, [](SMChildChecks &check) {
        // 22050 Hz is not the server's rate: the channel converts it.
        SMSound sound(1, 16, SMRAMP_RATE, SMRAMP_RATE * 2 * 4);
        for (int i = 0; i < sound.GetSampleCount(); ++i)
            sound.SetSample(i, SMRampSample(i));
        SMWaveSoundDevice device;
        SMSoundChannel *channel = device.CreateChannel(&sound);
        check.Check(channel->GetState() == SMCHANNEL_READY, "a JACK device exists");

        SMJackListener listener(sound);
        check.Check(listener.IsReady(), "the listening client runs");
        if (!listener.IsReady())
            return;
        jack_port_t *playback = jack_port_by_name(listener.Client(), "system:playback_1");
        check.Check(playback != nullptr, "the server has a playback port");
        if (!playback)
            return;
        jack_latency_range_t latency;
        jack_port_get_latency_range(playback, JackPlaybackLatency, &latency);
        const double period = jack_get_buffer_size(listener.Client());
        const double samplesPerFrame = double(SMRAMP_RATE) / jack_get_sample_rate(listener.Client());

        check.Check(channel->Play(), "play");
        const std::string listening = listener.ListenToPlayback();
        check.Check(listening.empty(), "listening to the stream: " + listening);
        std::vector<SMPositionReading> readings;
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SMPositionReading reading;
            reading.TimeBefore = SMJackListener::Now();
            reading.ClockBefore = listener.Clock();
            reading.Sample = channel->GetPosition() / 2;
            reading.ClockAfter = listener.Clock();
            reading.TimeAfter = SMJackListener::Now();
            readings.push_back(reading);
        }
        check.Check(channel->Stop(), "stop");
        listener.Stop();

        // Half a period either way for the clock readings around the stream's.
        const double allowed = period / 2 / jack_get_sample_rate(listener.Client()) * 1000.0;
        std::vector<SMClockObservation> observations;
        for (const SMPositionReading &reading : readings) {
            observations.push_back({reading.TimeBefore, reading.ClockBefore});
            observations.push_back({reading.TimeAfter, reading.ClockAfter});
        }
        // A step of the clock disturbs the blocks the range draws on, up to
        // the latency and two periods back.
        const double rate = jack_get_sample_rate(listener.Client());
        const SMClockSteps steps(listener, observations, rate, period / 2);
        const double margin = (latency.max + 2 * period) / rate * 1e6;
        double behind = -1e9, ahead = -1e9;
        int judged = 0, stepped = 0;
        for (const SMPositionReading &reading : readings) {
            SMHeardRange range = SMRangeAt(listener, reading.ClockBefore, reading.ClockAfter, latency.max,
                                           period, samplesPerFrame);
            // Nothing surely heard yet, or handed over before the listener was
            // connected.
            if (range.Lowest < 0 || reading.Sample <= range.Unwitnessed)
                continue;
            if (range.ClockStepped || steps.Near(reading.TimeBefore, reading.TimeAfter, margin)) {
                ++stepped;
                continue;
            }
            ++judged;
            behind = std::max(behind, (range.Lowest - reading.Sample) * 1000.0 / SMRAMP_RATE);
            ahead = std::max(ahead, (reading.Sample - range.Highest) * 1000.0 / SMRAMP_RATE);
        }
        std::fprintf(
            stderr,
            "%d of %zu positions judged (%d beside one of %d steps back of the server's clock); at worst "
            "%.1f ms "
            "behind the sound surely heard and %.1f ms ahead of the sound possibly heard (allowed %.1f ms); "
            "the server reported %d overruns\n",
            judged, readings.size(), stepped, steps.Count(), behind, ahead, allowed, listener.XRuns());
        check.Check(judged >= 20, "positions judged: " + std::to_string(judged));
        check.Check(behind <= allowed,
                    "the position lags the sound heard by " + std::to_string(behind) + " ms");
        check.Check(ahead <= allowed,
                    "the position runs ahead of the sound heard by " + std::to_string(ahead) + " ms");
    });
    EXPECT_EQ(failures, 0);
}

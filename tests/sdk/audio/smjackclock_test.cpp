#include "smaudiochild.h"
#include "smdummyjack.h"
#include "smsound.h"
#include "smsounddevice.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// The sound sample a received value came from (the middle one of the three
// sharing its level), or -1 for silence.
int SMRampIndex(float value)
{
    const int level = int(std::lround(value * 32768.0f));
    return level <= 0 ? -1 : SMRAMP_STEP * (level - 1) + 1;
}

// One server cycle as a listening client saw it: the server's clock when the
// client ran, the frame the cycle started at, and the first and last sound
// sample of the block (-1 when the block held silence).
struct SMHeardBlock
{
    std::atomic<uint32_t> Clock{0};
    std::atomic<uint32_t> Frame{0};
    std::atomic<int> First{-1};
    std::atomic<int> Last{-1};
};

// A JACK client of the test's own, fed by the port that feeds the server's
// playback. In each cycle the server runs a client after the clients that
// feed it, and a cycle's clients after those of the cycle before, unless one
// overruns its cycle (which the server reports). So the stream's callback
// for a cycle runs after this client's callback for the cycle before and
// before its callback for the same cycle: the clock this client reads in
// those two brackets the clock the stream read.
class SMJackListener
{
  public:
    static constexpr int SMLISTENER_BLOCKS = 4096;

    SMJackListener()
    {
        FClient = jack_client_open("smlistener", JackNoStartServer, nullptr);
        if (!FClient)
            return;
        FPort = jack_port_register(FClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(FClient, Process, this);
        jack_set_xrun_callback(FClient, XRun, this);
        FReady = FPort && jack_activate(FClient) == 0;
    }
    ~SMJackListener()
    {
        if (FClient)
            jack_client_close(FClient);
    }
    SMJackListener(const SMJackListener &) = delete;
    SMJackListener &operator=(const SMJackListener &) = delete;

    bool IsReady() const { return FReady; }
    jack_client_t *Client() const { return FClient; }
    uint32_t Clock() const { return jack_frame_time(FClient); }

    // Connects the port that feeds the server's first playback port to this
    // client; what went wrong, or an empty string.
    std::string ListenToPlayback()
    {
        jack_port_t *playback = jack_port_by_name(FClient, "system:playback_1");
        if (!playback)
            return "the server has no playback port";
        if (!SMWaitFor([playback] { return jack_port_connected(playback) > 0; }, 20.0))
            return "no port feeds the server's playback";
        const char **feeding = jack_port_get_all_connections(FClient, playback);
        std::string problem = feeding && feeding[0] ? "" : "the port feeding the playback went";
        if (feeding && feeding[0]) {
            const int error = jack_connect(FClient, feeding[0], jack_port_name(FPort));
            if (error != 0)
                problem = "connecting to " + std::string(feeding[0]) + " failed: " + std::to_string(error);
        }
        jack_free(feeding);
        return problem;
    }

    // Stops listening; the blocks are then read from this thread alone.
    void Stop() { jack_deactivate(FClient); }
    int BlockCount() const { return std::min(FCount.load(std::memory_order_acquire), SMLISTENER_BLOCKS); }
    const SMHeardBlock &Block(int index) const { return FBlocks[index]; }
    int XRuns() const { return FXRuns.load(); }

  private:
    static int Process(jack_nframes_t frames, void *self)
    {
        SMJackListener *listener = static_cast<SMJackListener *>(self);
        const uint32_t clock = jack_frame_time(listener->FClient);
        const int count = listener->FCount.load(std::memory_order_relaxed);
        if (count >= SMLISTENER_BLOCKS || frames == 0)
            return 0;
        const float *in = static_cast<const float *>(jack_port_get_buffer(listener->FPort, frames));
        bool sound = true;
        for (jack_nframes_t i = 0; i < frames && sound; ++i)
            sound = SMRampIndex(in[i]) >= 0;
        SMHeardBlock &block = listener->FBlocks[count];
        block.Clock.store(clock, std::memory_order_relaxed);
        block.Frame.store(jack_last_frame_time(listener->FClient), std::memory_order_relaxed);
        block.First.store(sound ? SMRampIndex(in[0]) : -1, std::memory_order_relaxed);
        block.Last.store(sound ? SMRampIndex(in[frames - 1]) : -1, std::memory_order_relaxed);
        listener->FCount.store(count + 1, std::memory_order_release);
        return 0;
    }
    static int XRun(void *self)
    {
        ++static_cast<SMJackListener *>(self)->FXRuns;
        return 0;
    }

    jack_client_t *FClient = nullptr;
    jack_port_t *FPort = nullptr;
    bool FReady = false;
    std::atomic<int> FCount{0};
    std::atomic<int> FXRuns{0};
    std::unique_ptr<SMHeardBlock[]> FBlocks{new SMHeardBlock[SMLISTENER_BLOCKS]};
};

// The channel's position read between two readings of the server's clock.
struct SMPositionReading
{
    uint32_t ClockBefore;
    int Sample;
    uint32_t ClockAfter;
};

// Where the server's clock says the heard sample must lie at a reading, in
// sound samples. A block handed over in a cycle is heard the server's
// playback latency after the clock the stream read in that cycle, which lies
// between the listener's readings of the cycle before and of the cycle itself
// as long as the clock runs on. A server whose driver overran its cycle may
// set its clock back; the listener sees a reading that advanced less than
// the frames since its reading before, and around such a step the range says
// nothing. (A reading that advanced more only tells that the listener ran
// late, which widens the range.)
struct SMHeardRange
{
    double Lowest = -1; // -1: no block is surely heard yet
    double Highest = 0;
    int Unwitnessed = 0; // the sound up to here came before the listener
    bool ClockStepped = false;
};

SMHeardRange SMRangeAt(const SMJackListener &listener, const SMPositionReading &reading, double latency,
                       double period, double samplesPerFrame)
{
    const uint32_t base = listener.Block(0).Clock.load();
    auto since = [base](uint32_t clock) { return double(int32_t(clock - base)); };
    const double before = since(reading.ClockBefore);
    const double after = since(reading.ClockAfter);
    SMHeardRange range;
    bool seenSound = false;
    int previousLast = -1;
    double previousClock = 0, previousSoundClock = 0;
    for (int i = 0; i < listener.BlockCount(); ++i) {
        const SMHeardBlock &block = listener.Block(i);
        const double clock = since(block.Clock.load());
        const int first = block.First.load(), last = block.Last.load();
        if (i > 0 && clock >= before - latency - 2 * period && clock <= after + period) {
            const double frames = double(int32_t(block.Frame.load() - listener.Block(i - 1).Frame.load()));
            if (clock - previousClock < frames - period / 2)
                range.ClockStepped = true;
        }
        if (first >= 0) {
            // Heard at the latest from the listener's clock of the cycle on.
            if (clock + latency <= before)
                range.Lowest =
                    std::max(range.Lowest,
                             std::min<double>(last, first + (before - clock - latency) * samplesPerFrame));
            if (!seenSound) {
                // Handed over before the listener was connected: when is not known.
                range.Highest = std::max<double>(range.Highest, last);
                range.Unwitnessed = last;
            } else {
                // Sound the listener missed between its blocks was handed over
                // after its last block with sound.
                if (first > previousLast + SMRAMP_STEP && previousSoundClock + latency <= after)
                    range.Highest = std::max<double>(range.Highest, first);
                if (previousClock + latency <= after)
                    range.Highest = std::max(
                        range.Highest,
                        std::min<double>(last, first + (after - previousClock - latency) * samplesPerFrame));
            }
            seenSound = true;
            previousLast = last;
            previousSoundClock = clock;
        }
        previousClock = clock;
    }
    return range;
}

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

        SMJackListener listener;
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
            reading.ClockBefore = listener.Clock();
            reading.Sample = channel->GetPosition() / 2;
            reading.ClockAfter = listener.Clock();
            readings.push_back(reading);
        }
        check.Check(channel->Stop(), "stop");
        listener.Stop();

        // Half a period either way for the clock readings around the stream's.
        const double allowed = period / 2 / jack_get_sample_rate(listener.Client()) * 1000.0;
        double behind = -1e9, ahead = -1e9;
        int judged = 0, stepped = 0;
        for (const SMPositionReading &reading : readings) {
            SMHeardRange range = SMRangeAt(listener, reading, latency.max, period, samplesPerFrame);
            // Nothing surely heard yet, or handed over before the listener was
            // connected.
            if (range.Lowest < 0 || reading.Sample <= range.Unwitnessed)
                continue;
            if (range.ClockStepped) {
                ++stepped;
                continue;
            }
            ++judged;
            behind = std::max(behind, (range.Lowest - reading.Sample) * 1000.0 / SMRAMP_RATE);
            ahead = std::max(ahead, (reading.Sample - range.Highest) * 1000.0 / SMRAMP_RATE);
        }
        std::fprintf(
            stderr,
            "%d of %zu positions judged (%d beside a step of the server's clock); at worst %.1f ms "
            "behind the sound surely heard and %.1f ms ahead of the sound possibly heard (allowed %.1f ms); "
            "the server reported %d overruns\n",
            judged, readings.size(), stepped, behind, ahead, allowed, listener.XRuns());
        check.Check(judged >= 20, "positions judged: " + std::to_string(judged));
        check.Check(behind <= allowed,
                    "the position lags the sound heard by " + std::to_string(behind) + " ms");
        check.Check(ahead <= allowed,
                    "the position runs ahead of the sound heard by " + std::to_string(ahead) + " ms");
    });
    EXPECT_EQ(failures, 0);
}

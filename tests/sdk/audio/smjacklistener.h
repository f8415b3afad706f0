#pragma once
// A JACK client of the tests' own that listens to what a stream hands the
// server's playback, and the range of a sound that was surely or possibly
// heard by a moment on the server's clock. The played sound must give each
// sample (or each short run of samples) a level of its own, so that every
// block the server is handed names the part of the sound it carries.

#include "smaudiochild.h"
#include "smsound.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One server cycle as a listening client saw it: JACK's microsecond time and
// the server's clock when the client ran, the frame the cycle started at, and
// the first and last sound sample of the block (-1 when the block held
// anything but the sound).
struct SMHeardBlock
{
    std::atomic<uint64_t> Time{0};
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

    // Learns the sound's levels: a received level names the middle one of
    // the samples holding it; 0 (silence) and levels the sound lacks name
    // none. Level 0 must not be one of the sound's.
    explicit SMJackListener(const SMSound &sound) : FSamples(32768, -1)
    {
        std::vector<int> first(32768, -1);
        for (int i = 0; i < sound.GetSampleCount(); ++i) {
            const int level = sound.GetSample(i);
            if (level <= 0)
                continue;
            if (first[level] < 0)
                first[level] = i;
            FSamples[level] = (first[level] + i) / 2;
            FRun = std::max(FRun, i - first[level] + 1);
        }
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
    // JACK's own microsecond time, which runs steadily whatever the server's
    // cycles do.
    static uint64_t Now() { return jack_get_time(); }
    // The most samples of the sound sharing one level.
    int Run() const { return FRun; }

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
    // The sound sample a received value came from, or -1.
    int SampleOf(float value) const
    {
        const long level = std::lround(value * 32768.0f);
        return level <= 0 || level > 32767 ? -1 : FSamples[size_t(level)];
    }

    static int Process(jack_nframes_t frames, void *self)
    {
        SMJackListener *listener = static_cast<SMJackListener *>(self);
        const uint32_t clock = jack_frame_time(listener->FClient);
        const uint64_t time = jack_get_time();
        const int count = listener->FCount.load(std::memory_order_relaxed);
        if (count >= SMLISTENER_BLOCKS || frames == 0)
            return 0;
        const float *in = static_cast<const float *>(jack_port_get_buffer(listener->FPort, frames));
        int first = -1, last = -1;
        listener->ReadPort(in, frames, first, last);
        SMHeardBlock &block = listener->FBlocks[count];
        block.Time.store(time, std::memory_order_relaxed);
        block.Clock.store(clock, std::memory_order_relaxed);
        block.Frame.store(jack_last_frame_time(listener->FClient), std::memory_order_relaxed);
        block.First.store(first, std::memory_order_relaxed);
        block.Last.store(last, std::memory_order_relaxed);
        listener->FCount.store(count + 1, std::memory_order_release);
        return 0;
    }
    // The sound samples of the cycle's first and last value, when every
    // value of it came from the sound. The port's buffer is filled by the
    // client that feeds it (PortAudio's, on a thread of its own) in the
    // same cycle before the server runs this one; the server orders the two
    // through its own semaphores, which the thread sanitizer does not see,
    // so this read of the buffer is not checked by it.
#if defined(__clang__) || defined(__GNUC__)
    __attribute__((no_sanitize("thread")))
#endif
    void ReadPort(const float *in, jack_nframes_t frames, int &first, int &last) const
    {
        for (jack_nframes_t i = 0; i < frames; ++i)
            if (SampleOf(in[i]) < 0)
                return;
        first = SampleOf(in[0]);
        last = SampleOf(in[frames - 1]);
    }
    static int XRun(void *self)
    {
        ++static_cast<SMJackListener *>(self)->FXRuns;
        return 0;
    }

    std::vector<int> FSamples; // by level
    int FRun = 1;
    jack_client_t *FClient = nullptr;
    jack_port_t *FPort = nullptr;
    bool FReady = false;
    std::atomic<int> FCount{0};
    std::atomic<int> FXRuns{0};
    std::unique_ptr<SMHeardBlock[]> FBlocks{new SMHeardBlock[SMLISTENER_BLOCKS]};
};

// Where the server's clock says the heard sample must lie at a moment
// bracketed by two readings of the clock, in sound samples. A block handed
// over in a cycle is heard the server's playback latency after the clock the
// stream read in that cycle, which lies between the listener's readings of
// the cycle before and of the cycle itself as long as the clock runs on. A
// server whose driver overran its cycle may set its clock back; the listener
// sees a reading that advanced less than the frames since its reading
// before, and around such a step the range says nothing. (A reading that
// advanced more only tells that the listener ran late, which widens the
// range.)
struct SMHeardRange
{
    double Lowest = -1; // -1: no block is surely heard yet
    double Highest = 0;
    int Unwitnessed = 0; // the sound up to here came before the listener
    bool ClockStepped = false;
};

inline SMHeardRange SMRangeAt(const SMJackListener &listener, uint32_t clockBefore, uint32_t clockAfter,
                              double latency, double period, double samplesPerFrame)
{
    const uint32_t base = listener.Block(0).Clock.load();
    auto since = [base](uint32_t clock) { return double(int32_t(clock - base)); };
    const double before = since(clockBefore);
    const double after = since(clockAfter);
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
                if (first > previousLast + listener.Run() && previousSoundClock + latency <= after)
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

// What the server's clock read at a moment of JACK's microsecond time.
struct SMClockObservation
{
    uint64_t Time;
    uint32_t Clock;
};

// The server's clock reads frames extrapolated from the start of its last
// cycle. When a cycle comes late the clock runs on past the frames that
// cycle should have started at and steps back once it starts, so that
// anything timed by the clock meanwhile (a block the listener saw, a
// stream's own timing, a position read) may be off by as much. The clock's
// readings by the listener and by the test, put in the order of JACK's
// microsecond time, show each step back larger than the tolerance; the clock
// may have run ahead for as long as the step before it.
class SMClockSteps
{
  public:
    SMClockSteps(const SMJackListener &listener, std::vector<SMClockObservation> observations, double rate,
                 double tolerance)
    {
        for (int i = 0; i < listener.BlockCount(); ++i)
            observations.push_back({listener.Block(i).Time.load(), listener.Block(i).Clock.load()});
        std::stable_sort(
            observations.begin(), observations.end(),
            [](const SMClockObservation &a, const SMClockObservation &b) { return a.Time < b.Time; });
        for (size_t i = 1; i < observations.size(); ++i) {
            const double back = double(int32_t(observations[i - 1].Clock - observations[i].Clock));
            if (back > tolerance)
                FSteps.push_back(
                    {double(observations[i].Time) - back / rate * 1e6, double(observations[i].Time)});
        }
    }

    int Count() const { return int(FSteps.size()); }
    // True when a step, or the time the clock may have run ahead before it,
    // lies within margin microseconds of from .. to.
    bool Near(uint64_t from, uint64_t to, double margin) const
    {
        for (const auto &[start, end] : FSteps) {
            if (start <= double(to) + margin && end >= double(from) - margin)
                return true;
        }
        return false;
    }

  private:
    std::vector<std::pair<double, double>> FSteps;
};

/*
 * Synthesises a short sine tone and plays it in the background, or hands the request to a
 * replacement function when one is set. On the device route a single static beeper starts a
 * thread, which builds the samples, opens a stream that pulls from them and polls the played
 * position until the tone is over.
 */
#include "smbeep.h"

#include "smaudiooutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

std::atomic<SMBeepOutput> GBeepOutput{nullptr};

struct SMTonePlayback
{
    std::vector<int16_t> Samples;
    size_t Next = 0; // the stream's callback thread only
};

// Once the tone is used up this supplies silence and returns 0, so the played position stops at
// the tone's length, which is what PlayOnDevice waits for.
int PullTone(void *user, uint8_t *out, int bytes)
{
    auto *tone = static_cast<SMTonePlayback *>(user);
    const size_t wanted = static_cast<size_t>(bytes) / sizeof(int16_t);
    const size_t count = std::min(wanted, tone->Samples.size() - tone->Next);
    std::memcpy(out, tone->Samples.data() + tone->Next, count * sizeof(int16_t));
    std::memset(out + count * sizeof(int16_t), 0, static_cast<size_t>(bytes) - count * sizeof(int16_t));
    tone->Next += count;
    return static_cast<int>(count * sizeof(int16_t));
}

void PlayOnDevice(int frequency, int milliseconds)
{
    // Declared before the stream so that it is destroyed after it: the callback holds a pointer to
    // the tone until the stream is closed, on the early returns too.
    SMTonePlayback tone;
    tone.Samples = SMBeepTone(frequency, milliseconds);
    if (tone.Samples.empty() || !SMAudioHasOutputDevice())
        return;
    SMAudioStream stream;
    if (!stream.OpenOutput(1, 16, SMBEEP_RATE, PullTone, &tone) || !stream.Start())
        return;
    // Wait until the tone has been heard; a stalled device gives up after a
    // generous guard instead of holding the beeper forever.
    const int64_t total = static_cast<int64_t>(tone.Samples.size() * sizeof(int16_t));
    // A tone of 200 ms is given up after 2.2 seconds.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds + 2000);
    while (stream.GetPlayedBytes() < total && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stream.Abort();
    stream.Close();
}

// One beep sounds at a time; the thread is joined before the next one and
// at exit.
class SMBeeper
{
  public:
    ~SMBeeper()
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (FThread.joinable())
            FThread.join();
    }
    void Start(int frequency, int milliseconds)
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (FBusy.load())
            return;
        // The last thread has finished its beep but is still joinable, and assigning to a joinable
        // std::thread would terminate the program.
        if (FThread.joinable())
            FThread.join();
        // Set before the thread exists, so the next Start sees it even if the thread has not run
        // yet.
        FBusy = true;
        FThread = std::thread([this, frequency, milliseconds] {
            PlayOnDevice(frequency, milliseconds);
            FBusy = false;
        });
    }

  private:
    std::mutex FLock;
    std::thread FThread;
    std::atomic<bool> FBusy{false};
};

} // namespace

std::vector<int16_t> SMBeepTone(int frequency, int milliseconds)
{
    if (milliseconds <= 0 || frequency <= 0)
        return {};
    // 100 ms give 100 * 22050 / 1000 = 2205 samples; the fade takes 22 of them at each end.
    const size_t count = static_cast<size_t>(milliseconds) * SMBEEP_RATE / 1000;
    const size_t fade = std::max<size_t>(1, SMBEEP_RATE / 1000);
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // The smallest of the three wins: 0 at the first and last sample, 0.5 at sample 11, 1 in
        // the middle. A very short tone may never reach 1.
        const double edge =
            std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - 1 - i) / fade});
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / SMBEEP_RATE;
        samples[i] = static_cast<int16_t>(std::lround(12000.0 * edge * std::sin(phase)));
    }
    return samples;
}

SMBeepOutput SMSetBeepOutput(SMBeepOutput output)
{
    return GBeepOutput.exchange(output);
}

void SMBeep(int frequency, int milliseconds)
{
    if (SMBeepOutput output = GBeepOutput.load()) {
        output(frequency, milliseconds);
        return;
    }
    // Built at the first beep that goes to the device; its destructor waits at exit for a tone
    // still sounding.
    static SMBeeper beeper;
    beeper.Start(frequency, milliseconds);
}

#pragma once
// PCM sound output and input through the system's audio server. The server
// is initialised once per process with its ALSA and JACK chatter silenced.
// Streams run in callback mode: the callback runs on the server's thread and
// must neither allocate nor wait.

#include <atomic>
#include <cstdint>

// A device exists when the audio server names a default output (input).
bool SMAudioHasOutputDevice();
bool SMAudioHasInputDevice();

// Whether the default device takes interleaved PCM of that shape (8-bit
// unsigned or 16-bit signed samples).
bool SMAudioIsOutputFormatSupported(int channels, int bitsPerSample, int sampleRate);
bool SMAudioIsInputFormatSupported(int channels, int bitsPerSample, int sampleRate);

// Fills bytes bytes at out and returns how many of them are sound; the rest
// is silence (a pause, or the end of what was queued).
using SMAudioPullFunction = int (*)(void *user, uint8_t *out, int bytes);
// Receives bytes recorded bytes.
using SMAudioPushFunction = void (*)(void *user, const uint8_t *in, int bytes);

class SMAudioStream
{
  public:
    SMAudioStream() = default;
    ~SMAudioStream();
    SMAudioStream(const SMAudioStream &) = delete;
    SMAudioStream &operator=(const SMAudioStream &) = delete;

    bool OpenOutput(int channels, int bitsPerSample, int sampleRate, SMAudioPullFunction pull, void *user);
    bool OpenInput(int channels, int bitsPerSample, int sampleRate, SMAudioPushFunction push, void *user);
    bool IsOpen() const { return FStream != nullptr; }
    bool Start();
    // Ends the stream at once, dropping what the device still holds; the
    // callback is not running when it returns.
    bool Abort();
    void Close();

    // The sound bytes whose output time has passed, so that whatever follows
    // the position follows what is heard.
    int64_t GetPlayedBytes() const;

  private:
    static int OutputCallback(const void *input, void *output, unsigned long frames, const void *timeInfo,
                              unsigned long flags, void *self);
    static int InputCallback(const void *input, void *output, unsigned long frames, const void *timeInfo,
                             unsigned long flags, void *self);
    bool Open(bool output, int channels, int bitsPerSample, int sampleRate);

    // Where each of the last callbacks' sound bytes start and end and when
    // the first of them reaches the listener.
    struct PlayRecord
    {
        std::atomic<int64_t> Start{0};
        std::atomic<int64_t> End{0};
        std::atomic<double> Time{0.0};
    };
    static constexpr int SMAUDIO_RECORDS = 16;

    void *FStream = nullptr;
    SMAudioPullFunction FPull = nullptr;
    SMAudioPushFunction FPush = nullptr;
    void *FUser = nullptr;
    int FFrameSize = 0;
    double FBytesPerSecond = 0;
    int64_t FSoundBytes = 0; // callback thread only
    std::atomic<int> FRecordCount{0};
    PlayRecord FRecords[SMAUDIO_RECORDS];
};

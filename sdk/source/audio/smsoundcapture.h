#pragma once
// Sound recording from the system's default input in a target sound's
// format. The input callback fills a fixed ring of blocks and never
// allocates or waits; a worker thread hands filled blocks on, in order,
// every 50 ms, to the capture callback or to the target sound. No lock is
// held while a block is handed on, so a callback that waits for the main
// thread cannot block Stop. The callback must not wait for the thread that
// destroys the device, since destruction joins the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class SMSound;
class SMAudioStream;
class SMSoundCaptureDevice;

// Receives recorded bytes; the data belong to the device and are only valid
// during the call.
using SMSoundCaptureCallback = void (*)(SMSoundCaptureDevice *device, const uint8_t *data, int count);

constexpr int SMCAPTURE_NODEVICE = 0;
constexpr int SMCAPTURE_READY = 1;
constexpr int SMCAPTURE_RECORDING = 2;
constexpr int SMCAPTURE_BUFFER_SIZE = 16384;

class SMSoundCaptureDevice
{
  public:
    SMSoundCaptureDevice();
    SMSoundCaptureDevice(const SMSoundCaptureDevice &) = delete;
    SMSoundCaptureDevice &operator=(const SMSoundCaptureDevice &) = delete;
    // Stops a recording (its blocks are handed on first) and joins the worker.
    virtual ~SMSoundCaptureDevice();

    virtual int GetState();
    virtual SMSoundCaptureCallback GetCallback();
    virtual void SetCallback(SMSoundCaptureCallback callback);
    virtual bool IsFormatSupported(int channels, int bitsPerSample, int sampleRate);
    // The sound must outlive the recording.
    virtual bool Start(SMSound *sound);
    // Hands on every block recorded so far, the partial one included.
    virtual bool Stop();
    virtual bool IsRecording();

    // User data for the callback's owner.
    void *FUserData = nullptr;

  private:
    // Enough blocks for 1.5 s of CD audio: the worker empties them every
    // 50 ms, so they fill only when it is starved.
    static constexpr int SMCAPTURE_BLOCKS = 16;

    struct Block
    {
        uint8_t Data[SMCAPTURE_BUFFER_SIZE];
        std::atomic<int> Count{0};
        std::atomic<bool> Full{false};
    };

    static void Push(void *self, const uint8_t *in, int bytes);
    void ProcessBuffers();
    void ThreadProc();

    std::mutex FLock; // state, sound and callback
    int FDeviceId = -1;
    int FBufferSize = SMCAPTURE_BUFFER_SIZE;
    int FState;
    SMSound *FSound = nullptr;
    std::unique_ptr<SMAudioStream> FHandle;
    SMSoundCaptureCallback FCallback = nullptr;

    std::unique_ptr<Block[]> FBlocks;
    int FWriteBlock = 0;              // input callback only (or after the stream stopped)
    std::atomic<int> FReadBlock{0};   // claimed by whoever hands the block on
    std::atomic<int64_t> FDropped{0}; // bytes lost to a full ring
    std::mutex FHandLock;             // one thread hands blocks on at a time, in order

    std::mutex FQuitLock;
    std::condition_variable FQuitSignal;
    bool FQuit = false;
    std::thread FThread;
};

/*
 * Records through a ring of blocks with one writer and two possible readers. Push writes on the
 * audio side and marks a block Full; ProcessBuffers, run by the worker or by Stop, passes the
 * bytes on and clears the flag, which gives the block back. Full thus decides who may touch a
 * block, and FHandLock makes the readers take turns. FLock is released before any bytes are
 * delivered.
 */
#include "smsoundcapture.h"

#include "smaudiooutput.h"
#include "smsound.h"

#include <algorithm>
#include <chrono>
#include <cstring>

SMSoundCaptureDevice::SMSoundCaptureDevice()
    : FState(SMAudioHasInputDevice() ? SMCAPTURE_READY : SMCAPTURE_NODEVICE),
      FBlocks(std::make_unique<Block[]>(SMCAPTURE_BLOCKS))
{
    FThread = std::thread([this] { ThreadProc(); });
}

SMSoundCaptureDevice::~SMSoundCaptureDevice()
{
    // Stopping comes before the quit flag, so the closed partial block is already in the ring when
    // the worker makes its last pass.
    Stop();
    {
        std::lock_guard<std::mutex> lock(FQuitLock);
        FQuit = true;
    }
    FQuitSignal.notify_all();
    FThread.join();
}

int SMSoundCaptureDevice::GetState()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FState;
}

bool SMSoundCaptureDevice::IsRecording()
{
    return GetState() == SMCAPTURE_RECORDING;
}

SMSoundCaptureCallback SMSoundCaptureDevice::GetCallback()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FCallback;
}

void SMSoundCaptureDevice::SetCallback(SMSoundCaptureCallback callback)
{
    std::lock_guard<std::mutex> lock(FLock);
    FCallback = callback;
}

bool SMSoundCaptureDevice::IsFormatSupported(int channels, int bitsPerSample, int sampleRate)
{
    return SMAudioIsInputFormatSupported(channels, bitsPerSample, sampleRate);
}

bool SMSoundCaptureDevice::Start(SMSound *sound)
{
    if (!sound || IsRecording())
        return false;
    {
        // The target is set before the stream opens, because blocks may be filled and delivered
        // before Start returns. A refused open or start leaves the state at ready.
        std::lock_guard<std::mutex> lock(FLock);
        FSound = sound;
        FState = SMCAPTURE_READY;
    }
    auto stream = std::make_unique<SMAudioStream>();
    if (!stream->OpenInput(sound->GetChannels(), sound->GetBitsPerSample(), sound->GetSampleRate(), Push,
                           this))
        return false;
    if (!stream->Start())
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    FHandle = std::move(stream);
    FState = SMCAPTURE_RECORDING;
    return true;
}

bool SMSoundCaptureDevice::Stop()
{
    std::unique_ptr<SMAudioStream> stream;
    {
        // Changing the state and taking the handle in one locked step lets only one of two
        // competing calls go on; the other returns false.
        std::lock_guard<std::mutex> lock(FLock);
        if (FState != SMCAPTURE_RECORDING)
            return false;
        FState = SMCAPTURE_READY;
        stream = std::move(FHandle);
    }
    // Once the stream is stopped the input callback no longer runs, so the
    // partial block may be closed here.
    stream->Abort();
    Block &block = FBlocks[size_t(FWriteBlock)];
    if (!block.Full.load(std::memory_order_acquire) && block.Count.load(std::memory_order_relaxed) > 0) {
        block.Full.store(true, std::memory_order_release);
        FWriteBlock = (FWriteBlock + 1) % SMCAPTURE_BLOCKS;
    }
    // Appending to the sound never waits for anyone, so Stop may wait for
    // the worker's hand-over; a callback may wait for this very thread, so
    // then a busy worker is left to hand on the rest itself.
    bool hasCallback = GetCallback() != nullptr;
    std::unique_lock<std::mutex> handing(FHandLock, std::defer_lock);
    if (hasCallback ? handing.try_lock() : (handing.lock(), true))
        ProcessBuffers();
    stream.reset();
    return true;
}

void SMSoundCaptureDevice::Push(void *self, const uint8_t *in, int bytes)
{
    SMSoundCaptureDevice *device = static_cast<SMSoundCaptureDevice *>(self);
    while (bytes > 0) {
        Block &block = device->FBlocks[size_t(device->FWriteBlock)];
        if (block.Full.load(std::memory_order_acquire)) {
            // The ring is full: drop rather than wait.
            device->FDropped.fetch_add(bytes, std::memory_order_relaxed);
            return;
        }
        int count = block.Count.load(std::memory_order_relaxed);
        // With 16000 bytes in the block and 1000 arriving, n is 384; the block is closed and the
        // loop puts the other 616 into the next one.
        int n = std::min(bytes, SMCAPTURE_BUFFER_SIZE - count);
        std::memcpy(block.Data + count, in, size_t(n));
        block.Count.store(count + n, std::memory_order_relaxed);
        in += n;
        bytes -= n;
        if (count + n == SMCAPTURE_BUFFER_SIZE) {
            block.Full.store(true, std::memory_order_release);
            device->FWriteBlock = (device->FWriteBlock + 1) % SMCAPTURE_BLOCKS;
        }
    }
}

void SMSoundCaptureDevice::ProcessBuffers()
{
    for (;;) {
        int index = FReadBlock.load(std::memory_order_acquire);
        Block &block = FBlocks[size_t(index)];
        // Blocks are read in ring order, so the first one not Full ends the pass; a part-filled
        // block waits until Push or Stop closes it.
        if (!block.Full.load(std::memory_order_acquire))
            return;
        if (!FReadBlock.compare_exchange_strong(index, (index + 1) % SMCAPTURE_BLOCKS))
            continue; // the other thread took it
        SMSoundCaptureCallback callback;
        SMSound *sound;
        {
            // Copied under the lock and used after it, so a callback can itself call GetState or
            // SetCallback without deadlock.
            std::lock_guard<std::mutex> lock(FLock);
            callback = FCallback;
            sound = FSound;
        }
        int count = block.Count.load(std::memory_order_relaxed);
        if (count > 0) {
            if (callback)
                callback(this, block.Data, count);
            else if (sound)
                sound->AppendData(block.Data, count);
        }
        // Count goes to zero before Full is cleared, since Push may write here as soon as it sees
        // the flag down.
        block.Count.store(0, std::memory_order_relaxed);
        block.Full.store(false, std::memory_order_release);
    }
}

void SMSoundCaptureDevice::ThreadProc()
{
    std::unique_lock<std::mutex> lock(FQuitLock);
    for (;;) {
        // Read before the pass, so a quit set while blocks are being handed on still gets one more
        // pass.
        bool quit = FQuit;
        lock.unlock();
        {
            std::lock_guard<std::mutex> handing(FHandLock);
            ProcessBuffers();
        }
        if (quit)
            return; // the last pass handed on whatever Stop left behind
        lock.lock();
        FQuitSignal.wait_for(lock, std::chrono::milliseconds(50), [this] { return FQuit; });
    }
}

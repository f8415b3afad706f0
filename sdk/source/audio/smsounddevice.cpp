/*
 * Plays sounds by copying their bytes into buffers that the audio callback drains. Open picks a
 * format the output takes, converting a copy of the sound if need be, queues the first buffer and
 * starts the stream. Pull then moves each spent buffer from the queue to the done list, and
 * Update, which the owner has to call regularly, frees those and queues the next round of a loop.
 * FLock guards both lists, while pause and volume reach the callback as atomics. Stop ends the
 * callback before it frees anything the callback reads.
 */
#include "smsounddevice.h"

#include "smaudiooutput.h"
#include "smsound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A device that refuses the sound's rate still takes CD or DAT rates as
// 16-bit samples.
constexpr int SMCHANNEL_FALLBACK_RATES[] = {44100, 48000};
constexpr int SMCHANNEL_EMPTY_BUFFER = 65536;

} // namespace

void SMSoundDevice::DeleteAllChannels()
{
    // Runs backwards because a wave channel's destructor takes it out of the device's list; the
    // lower indices stay valid.
    for (int i = GetChannelCount() - 1; i >= 0; --i)
        delete GetChannel(i);
}

int SMSoundDevice::GetActiveChannelCount()
{
    int count = 0;
    for (int i = 0; i < GetChannelCount(); ++i)
        count += GetChannel(i)->IsActive() ? 1 : 0;
    return count;
}

SMSoundOutputBuffer::~SMSoundOutputBuffer()
{
    std::free(FData);
}

SMWaveSoundChannel::SMWaveSoundChannel(SMWaveSoundDevice *device, SMSound *sound)
    : FDevice(device), FState(SMAudioHasOutputDevice() ? SMCHANNEL_READY : SMCHANNEL_UNAVAILABLE),
      FSound(sound)
{
    // The channel enters itself in the device's list and its destructor removes it, so a channel
    // may also be deleted directly. A null device is allowed and leaves it unlisted.
    if (FDevice)
        FDevice->FChannels.push_back(this);
}

SMWaveSoundChannel::~SMWaveSoundChannel()
{
    Stop();
    if (FDevice) {
        auto &channels = FDevice->FChannels;
        channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    }
}

SMSound *SMWaveSoundChannel::PlayedSound() const
{
    return FConverted ? FConverted.get() : FSound;
}

// Returns false with no stream and no converted copy left behind when there is no sound, no usable
// format, or the stream fails to open or start.
bool SMWaveSoundChannel::Open(bool looping)
{
    if (!FSound)
        return false;
    int channels = FSound->GetChannels();
    int bits = FSound->GetBitsPerSample();
    int rate = FSound->GetSampleRate();
    FConverted.reset();
    if (!SMAudioIsOutputFormatSupported(channels, bits, rate)) {
        for (int fallback : SMCHANNEL_FALLBACK_RATES) {
            // The channel count is kept and only depth and rate change: an 8-bit mono sound at
            // 22050 that is refused is tried as 16-bit mono at 44100, then at 48000.
            if (SMAudioIsOutputFormatSupported(channels, 16, fallback)) {
                FConverted = std::make_unique<SMSound>(*FSound);
                if (!FConverted->ConvertFormat(channels, 16, fallback))
                    FConverted.reset();
                break;
            }
        }
        if (!FConverted)
            return false;
        bits = 16;
        rate = FConverted->GetSampleRate();
    }
    auto stream = std::make_unique<SMAudioStream>();
    if (!stream->OpenOutput(channels, bits, rate, Pull, this)) {
        FConverted.reset();
        return false;
    }
    FHandle = std::move(stream);
    FReadPosition = 0;
    FPaused = false;
    SMSound *played = PlayedSound();
    // Queued before the stream starts, so the first callback already finds bytes to play. A
    // negative FBufferSize means the whole sound in one buffer.
    QueueBuffer(FBufferSize < 0 ? (played->GetData() ? played->GetDataSize() : SMCHANNEL_EMPTY_BUFFER)
                                : FBufferSize,
                looping);
    if (!FHandle->Start()) {
        FHandle.reset();
        DeleteDoneBuffers();
        FConverted.reset();
        return false;
    }
    FState = looping ? SMCHANNEL_LOOPING : SMCHANNEL_PLAYING;
    return true;
}

bool SMWaveSoundChannel::QueueBuffer(int size, bool looping)
{
    SMSound *sound = PlayedSound();
    if (!FHandle || !sound || !sound->GetData() || size <= 0)
        return false;
    int dataSize = sound->GetDataSize();
    // For a looped 1000-byte sound queued whole, the first call copies 1000 bytes and leaves
    // FReadPosition at 1000. The next finds n at 0, wraps, copies 1000 from the start and leaves
    // the position at 1000 again.
    int n = std::min(size, dataSize - FReadPosition);
    if (n <= 0 && !looping)
        return false;
    n = std::max(n, 0);
    uint8_t *data = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (!data)
        return false;
    std::memcpy(data, sound->GetData() + FReadPosition, size_t(n));
    FReadPosition += n;
    int count = n;
    if (n < size && looping) {
        int wrapped = std::min(size - n, dataSize);
        std::memcpy(data + n, sound->GetData(), size_t(wrapped));
        FReadPosition = wrapped;
        count += wrapped;
    }
    auto buffer = new SMSoundOutputBuffer(data, count);
    // Allocation and copying are done before the lock is taken, so the callback is kept waiting
    // only for the list update.
    std::lock_guard<std::mutex> lock(FLock);
    if (FQueueCount == SMCHANNEL_QUEUE) {
        delete buffer;
        return false;
    }
    FQueue[FQueueCount++] = buffer;
    return true;
}

int SMWaveSoundChannel::Pull(void *self, uint8_t *out, int bytes)
{
    SMWaveSoundChannel *channel = static_cast<SMWaveSoundChannel *>(self);
    SMSound *sound = channel->PlayedSound();
    // Silence is the midpoint 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones. The
    // volume step below also uses it to tell the two depths apart.
    uint8_t silence = sound->GetBitsPerSample() == 8 ? 0x80 : 0x00;
    int written = 0;
    if (!channel->FPaused.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(channel->FLock);
        while (written < bytes && channel->FQueueCount > 0) {
            SMSoundOutputBuffer *buffer = channel->FQueue[0];
            int n = std::min(bytes - written, buffer->FCount - buffer->FPlayed);
            std::memcpy(out + written, buffer->FData + buffer->FPlayed, size_t(n));
            buffer->FPlayed += n;
            written += n;
            // A spent buffer leaves the queue only if the done list has room. Otherwise it stays
            // at the head with nothing left to copy, and a later call moves it.
            if (buffer->FPlayed >= buffer->FCount && channel->FDoneCount < SMCHANNEL_QUEUE) {
                channel->FDone[channel->FDoneCount++] = buffer;
                std::copy(channel->FQueue.begin() + 1, channel->FQueue.begin() + channel->FQueueCount,
                          channel->FQueue.begin());
                --channel->FQueueCount;
            } else if (buffer->FPlayed >= buffer->FCount) {
                break;
            }
        }
    }
    // Volume scales by the stored 16-bit level, as the mixer of old did.
    int volume = channel->FVolume.load(std::memory_order_relaxed);
    // Full level skips the scaling. At level 32767 an 8-bit 228 lies 100 above the midpoint,
    // scales to 49 and becomes 177; a 16-bit 10000 becomes 4999. The 16-bit product stays within
    // 32 bits, as 32768 * 65535 is 2147450880.
    if (volume != 65535) {
        if (silence) {
            for (int i = 0; i < written; ++i)
                out[i] = uint8_t(128 + (int(out[i]) - 128) * volume / 65535);
        } else {
            for (int i = 0; i + 1 < written; i += 2) {
                int16_t sample = int16_t(out[i] | (out[i + 1] << 8));
                int16_t scaled = int16_t(int32_t(sample) * volume / 65535);
                out[i] = uint8_t(scaled & 0xFF);
                out[i + 1] = uint8_t((uint16_t(scaled) >> 8) & 0xFF);
            }
        }
    }
    // Whatever the queue could not supply is filled with silence, which is the whole request while
    // paused.
    std::memset(out + written, silence, size_t(bytes - written));
    return written;
}

void SMWaveSoundChannel::DeleteDoneBuffers()
{
    std::array<SMSoundOutputBuffer *, SMCHANNEL_QUEUE> done;
    int count;
    {
        // The list is copied out and emptied under the lock, and the buffers are freed after it,
        // so the callback does not wait for the heap.
        std::lock_guard<std::mutex> lock(FLock);
        done = FDone;
        count = FDoneCount;
        FDoneCount = 0;
    }
    for (int i = 0; i < count; ++i)
        delete done[i];
}

void SMWaveSoundChannel::Update()
{
    int count;
    {
        std::lock_guard<std::mutex> lock(FLock);
        count = FDoneCount;
    }
    if (count == 0)
        return;
    DeleteDoneBuffers();
    // A channel playing once is not refilled, and its state stays at playing until Stop is called.
    if (FState == SMCHANNEL_LOOPING)
        QueueBuffer(FBufferSize < 0 ? PlayedSound()->GetDataSize() : FBufferSize, true);
}

bool SMWaveSoundChannel::Play()
{
    // Resuming continues where the pause left off, but in the mode of the resuming call: Play on a
    // paused loop ends the requeueing. In other states the sound restarts from its beginning.
    if (FState == SMCHANNEL_PAUSED) {
        FPaused = false;
        FState = SMCHANNEL_PLAYING;
        return true;
    }
    Stop();
    return Open(false);
}

bool SMWaveSoundChannel::PlayLooped()
{
    if (FState == SMCHANNEL_PAUSED) {
        FPaused = false;
        FState = SMCHANNEL_LOOPING;
        return true;
    }
    Stop();
    return Open(true);
}

bool SMWaveSoundChannel::Pause()
{
    if (FState != SMCHANNEL_PLAYING && FState != SMCHANNEL_LOOPING)
        return false;
    // The stream keeps running; Pull sees the flag and leaves the queue untouched.
    FPaused = true;
    FState = SMCHANNEL_PAUSED;
    return true;
}

bool SMWaveSoundChannel::Stop()
{
    if (FState != SMCHANNEL_PLAYING && FState != SMCHANNEL_LOOPING && FState != SMCHANNEL_PAUSED)
        return false;
    FState = SMCHANNEL_READY;
    // Abort must come before the deletes, and FConverted must outlive the stream, because Pull
    // reads both the queue and the played sound.
    if (FHandle)
        FHandle->Abort();
    {
        // The callback has stopped: every queued buffer counts as returned.
        std::lock_guard<std::mutex> lock(FLock);
        for (int i = 0; i < FQueueCount; ++i)
            delete FQueue[i];
        FQueueCount = 0;
    }
    DeleteDoneBuffers();
    FHandle.reset();
    FConverted.reset();
    FReadPosition = 0;
    FPaused = false;
    return true;
}

int SMWaveSoundChannel::GetPosition()
{
    if ((FState != SMCHANNEL_PLAYING && FState != SMCHANNEL_LOOPING) || !FHandle || !FSound ||
        !FSound->GetData() || FSound->GetDataSize() <= 0)
        return 0;
    int64_t played = FHandle->GetPlayedBytes();
    if (FConverted && FConverted->GetDataSize() > 0) {
        // Back to the original sound's frames.
        int64_t frames = played / std::max(1, FConverted->GetFrameSize());
        played = frames * FSound->GetSampleRate() / FConverted->GetSampleRate() * FSound->GetFrameSize();
    }
    return int(std::min<int64_t>(played, FSound->GetDataSize() - 1));
}

float SMWaveSoundChannel::GetVolume()
{
    if (FState != SMCHANNEL_PLAYING && FState != SMCHANNEL_LOOPING)
        return 1.0f;
    return float(FVolume.load()) / 65535.0f;
}

bool SMWaveSoundChannel::SetVolume(float volume)
{
    if (FState != SMCHANNEL_PLAYING && FState != SMCHANNEL_LOOPING)
        return false;
    // Truncated, so 0.5 gives 32767. The level outlasts Stop and applies to the next Play unless
    // SetStartVolume changes it.
    double level = std::trunc(double(std::clamp(volume, 0.0f, 1.0f)) * 65535.0);
    FVolume = int(level);
    return true;
}

void SMWaveSoundChannel::SetStartVolume(float volume)
{
    if (FState == SMCHANNEL_PLAYING || FState == SMCHANNEL_LOOPING)
        return;
    FVolume = int(std::trunc(double(std::clamp(volume, 0.0f, 1.0f)) * 65535.0));
}

SMWaveSoundDevice::~SMWaveSoundDevice()
{
    // Must run here, while FChannels and this class's overrides still exist; in the base
    // destructor GetChannelCount would return 0.
    DeleteAllChannels();
}

void SMWaveSoundDevice::Update()
{
    for (SMWaveSoundChannel *channel : std::vector<SMWaveSoundChannel *>(FChannels))
        channel->Update();
}

SMSoundChannel *SMWaveSoundDevice::GetChannel(int index)
{
    if (index < 0 || index >= int(FChannels.size()))
        return nullptr;
    return FChannels[size_t(index)];
}

SMSoundChannel *SMWaveSoundDevice::CreateChannel(SMSound *sound)
{
    return new SMWaveSoundChannel(this, sound);
}

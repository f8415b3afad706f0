#pragma once
// Sound playback: a sound device makes channels, each playing one SMSound.
// The base classes are the null device and channel (no sound card); the
// wave classes play through the system's audio output. A channel queues its
// whole sound in one buffer, so nothing needs refilling while speech plays.
// The device owns its channels; a channel's sound must outlive the channel.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class SMSound;
class SMAudioStream;

// Channel states.
constexpr int SMCHANNEL_READY = 0;
constexpr int SMCHANNEL_PLAYING = 1;
constexpr int SMCHANNEL_LOOPING = 2;
constexpr int SMCHANNEL_PAUSED = 3;
constexpr int SMCHANNEL_UNAVAILABLE = 4;

class SMSoundChannel
{
  public:
    SMSoundChannel() = default;
    SMSoundChannel(const SMSoundChannel &) = delete;
    SMSoundChannel &operator=(const SMSoundChannel &) = delete;
    virtual ~SMSoundChannel() = default;

    virtual int GetState() { return SMCHANNEL_UNAVAILABLE; }
    // Unused queries and setter kept for the device interface's shape.
    virtual int GetQueryA() { return 0; }
    virtual int GetQueryB() { return 0; }
    virtual float GetQueryC() { return 0.0f; }
    virtual bool SetQueryC(float) { return false; }
    virtual float GetVolume() { return 1.0f; }
    virtual bool SetVolume(float) { return false; }
    // Byte position in the sound of what is being heard.
    virtual int GetPosition() { return 0; }
    virtual int GetQueryD() { return 0; }
    virtual bool Play() { return false; }
    virtual bool PlayLooped() { return false; }
    virtual bool Pause() { return false; }
    virtual bool Stop() { return false; }

    bool IsActive()
    {
        int state = GetState();
        return state == SMCHANNEL_PLAYING || state == SMCHANNEL_LOOPING;
    }
};

class SMSoundDevice
{
  public:
    SMSoundDevice() = default;
    SMSoundDevice(const SMSoundDevice &) = delete;
    SMSoundDevice &operator=(const SMSoundDevice &) = delete;
    virtual ~SMSoundDevice() = default;

    virtual bool IsFormatSupported(int, int, int) { return false; }
    virtual bool GetQueryA() { return false; }
    virtual bool GetQueryB() { return false; }
    // Frees finished buffers and requeues looping channels.
    virtual void Update() {}
    virtual int GetChannelCount() { return 0; }
    virtual SMSoundChannel *GetChannel(int) { return nullptr; }
    // Deletes the channels from the last to the first.
    virtual void DeleteAllChannels();
    virtual SMSoundChannel *CreateChannel(SMSound *) { return nullptr; }
    virtual int GetActiveChannelCount();
};

// One queued block of output: the callback reads it, the main thread frees
// it once the callback has moved it to the channel's done list.
class SMSoundOutputBuffer
{
  public:
    // Takes ownership of data (from malloc).
    SMSoundOutputBuffer(uint8_t *data, int count) : FData(data), FCount(count) {}
    SMSoundOutputBuffer(const SMSoundOutputBuffer &) = delete;
    SMSoundOutputBuffer &operator=(const SMSoundOutputBuffer &) = delete;
    virtual ~SMSoundOutputBuffer();

    uint8_t *FData;
    int FCount;
    int FPlayed = 0; // callback thread only
};

class SMWaveSoundDevice;

class SMWaveSoundChannel : public SMSoundChannel
{
  public:
    SMWaveSoundChannel(SMWaveSoundDevice *device, SMSound *sound);
    ~SMWaveSoundChannel() override;

    int GetState() override { return FState; }
    float GetVolume() override;
    bool SetVolume(float volume) override;
    // The level the next Play starts at, so that a quieter or muted sound
    // is never heard louder for its first blocks.
    void SetStartVolume(float volume);
    int GetPosition() override;
    bool Play() override;
    bool PlayLooped() override;
    bool Pause() override;
    bool Stop() override;

    void Update();
    bool QueueBuffer(int size, bool looping);

  private:
    static constexpr int SMCHANNEL_QUEUE = 8;

    bool Open(bool looping);
    static int Pull(void *self, uint8_t *out, int bytes);
    void DeleteDoneBuffers();
    SMSound *PlayedSound() const;

    SMWaveSoundDevice *FDevice;
    int FBufferSize = -1;
    int FState;
    SMSound *FSound;
    std::unique_ptr<SMSound> FConverted; // the sound in a format the device takes
    std::unique_ptr<SMAudioStream> FHandle;
    int FReadPosition = 0;

    // Guarded by FLock: the audio callback moves finished buffers from the
    // queue to the done list; the main thread frees done ones.
    std::mutex FLock;
    std::array<SMSoundOutputBuffer *, SMCHANNEL_QUEUE> FQueue{};
    int FQueueCount = 0;
    std::array<SMSoundOutputBuffer *, SMCHANNEL_QUEUE> FDone{};
    int FDoneCount = 0;
    std::atomic<bool> FPaused{false};
    std::atomic<int> FVolume{65535};
};

class SMWaveSoundDevice : public SMSoundDevice
{
  public:
    SMWaveSoundDevice() = default;
    ~SMWaveSoundDevice() override;

    bool IsFormatSupported(int, int, int) override { return true; }
    bool GetQueryA() override { return true; }
    bool GetQueryB() override { return true; }
    void Update() override;
    int GetChannelCount() override { return int(FChannels.size()); }
    SMSoundChannel *GetChannel(int index) override;
    SMSoundChannel *CreateChannel(SMSound *sound) override;

  private:
    friend class SMWaveSoundChannel;
    std::vector<SMWaveSoundChannel *> FChannels;
};

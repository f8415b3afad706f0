#pragma once
// The least of a world's sounds that animated objects need: a sound's play
// state, loop settings, playback position and length, and the manager that
// starts and stops it through a player.
//
// Ownership: a sound refers to its manager and the manager to its player;
// neither owns the other.

#include <cstdint>
#include <string>

// Plays sounds for a manager (an audio device, or a test's stand-in).
class CSoundDevice
{
  public:
    virtual ~CSoundDevice() = default;
    // From and to in milliseconds; false when the sound cannot play.
    virtual bool Play(uint32_t from, uint32_t to) = 0;
    virtual void Stop() = 0;
    // The playback position in milliseconds.
    virtual uint32_t GetPosition() = 0;
};

class CSoundManager;

class CSoundResource
{
  public:
    CSoundResource(const char *name, uint32_t lengthMs) : FName(name ? name : ""), FLength(lengthMs) {}
    const std::string &GetName() const { return FName; }
    bool IsPlaying() const { return FPlaying != 0; }
    void SetPlaying(bool flag) { FPlaying = flag ? 1 : 0; }
    void SetLoopForever(uint8_t flag) { FLoopForever = flag; }
    uint8_t GetLoopForever() const { return FLoopForever; }
    void SetLoopCount(uint32_t count) { FLoopCount = count; }
    uint32_t GetLoopCount() const { return FLoopCount; }
    void SetTracked(bool flag) { FTracked = flag ? 1 : 0; }
    bool IsTracked() const { return FTracked != 0; }
    uint32_t GetLength() const { return FLength; }
    // The playback position in milliseconds; 0 without a manager.
    uint32_t GetPosition() const;
    void SetManager(CSoundManager *manager) { FManager = manager; }
    CSoundManager *GetManager() const { return FManager; }

  private:
    std::string FName;
    uint32_t FLength;
    uint32_t FLoopCount = 1;
    uint8_t FLoopForever = 0;
    uint8_t FPlaying = 0;
    uint8_t FTracked = 0;
    CSoundManager *FManager = nullptr;
};

class CSoundManager
{
  public:
    void SetDevice(CSoundDevice *device) { FDevice = device; }
    // Starts the whole sound; the playing flag follows the device's answer.
    bool Play(CSoundResource *sound);
    void Stop(CSoundResource *sound);
    uint32_t GetPosition() const { return FDevice ? FDevice->GetPosition() : 0; }

  private:
    CSoundDevice *FDevice = nullptr;
};

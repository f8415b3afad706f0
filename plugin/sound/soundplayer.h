#pragma once
// Sound players: each plays one WAVE or MIDI file of a sound resource while
// the world runs. The device player keeps the interface of a multimedia
// device with an alias ("sws" and a number): it plays WAVE files through
// the platform's audio output and reports every playback's outcome as a
// notice. MIDI files (no synthesiser here) and WAVE files on a machine
// without an output device play silently, timed by the tick count, so that
// lengths, positions, ranges, loops and completions behave alike.
//
// Ownership: a player refers to its owner, which outlives it; the notice
// sink is the owner's.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SMAudioStream;

// Outcomes of a playback.
constexpr uint32_t ZSOUND_NOTICE_DONE = 1;
constexpr uint32_t ZSOUND_NOTICE_SUPERSEDED = 2;
constexpr uint32_t ZSOUND_NOTICE_ABORTED = 4;
constexpr uint32_t ZSOUND_NOTICE_FAILED = 8;

// Sound kinds by file.
constexpr uint8_t ZSOUND_KIND_UNKNOWN = 0;
constexpr uint8_t ZSOUND_KIND_WAVE = 1;
constexpr uint8_t ZSOUND_KIND_MIDI = 2;

struct CSoundNotice
{
    uint32_t DeviceId = 0;
    uint32_t Outcome = 0;
};

// Where players leave their notices; the world takes them on its thread.
class CSoundNoticeSink
{
  public:
    void Post(uint32_t deviceId, uint32_t outcome);
    // The oldest notice; false when there is none.
    bool Take(CSoundNotice &notice);

  private:
    std::mutex FLock;
    std::deque<CSoundNotice> FNotices;
};

// What a player needs of the sound it plays.
class CSoundPlayerOwner
{
  public:
    virtual ~CSoundPlayerOwner() = default;
    // The manager's next alias number (the first is 1).
    virtual uint32_t NextAlias() = 0;
    // Null: the notices are dropped.
    virtual CSoundNoticeSink *GetNoticeSink() = 0;
    virtual void SetDeviceId(uint32_t id) = 0;
    // A pass ended: queue the sound again while loops remain, else mark it
    // finished.
    virtual void CompletePass() {}
};

class CSoundPlayer
{
  public:
    explicit CSoundPlayer(CSoundPlayerOwner *owner) : FOwner(owner) {}
    virtual ~CSoundPlayer() = default;
    CSoundPlayer(const CSoundPlayer &) = delete;
    CSoundPlayer &operator=(const CSoundPlayer &) = delete;

    virtual bool IsOpen() const { return FOpen != 0; }
    virtual uint32_t GetLength() const = 0;
    virtual int16_t GetChannels() const = 0;
    virtual int16_t GetBitsPerSample() const = 0;
    virtual uint32_t GetSampleRate() const = 0;
    // The position stored by the last UpdatePosition, in ms.
    virtual uint32_t GetPosition() const = 0;
    // Plays from..to (ms) and reports the outcome as a notice.
    virtual bool Play(uint32_t from, uint32_t to) = 0;
    virtual void UpdatePosition() {}
    virtual void Stop() = 0;
    // Posts the notice of a playback that has reached its end; the world
    // calls it once per step.
    virtual void Poll() {}

    CSoundPlayerOwner *GetOwner() const { return FOwner; }

  protected:
    CSoundPlayerOwner *FOwner;
    uint8_t FOpen = 1;
};

// Answers fixed values and plays nothing.
class CNullSoundPlayer : public CSoundPlayer
{
  public:
    using CSoundPlayer::CSoundPlayer;
    uint32_t GetLength() const override { return 0; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 1; }
    uint32_t GetSampleRate() const override { return 1; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return false; }
    void Stop() override {}
};

class CMciSoundPlayer : public CSoundPlayer
{
  public:
    // Kind 1 WAVE, 2 MIDI, other values: chosen from the file's content.
    // A file that cannot be read as that kind leaves the player not open.
    CMciSoundPlayer(CSoundPlayerOwner *owner, const char *path, uint8_t kind);
    ~CMciSoundPlayer() override;

    uint32_t GetLength() const override { return FLength; }
    int16_t GetChannels() const override { return FChannels; }
    int16_t GetBitsPerSample() const override { return FBitsPerSample; }
    uint32_t GetSampleRate() const override { return FSampleRate; }
    uint32_t GetPosition() const override { return FPosition; }
    bool Play(uint32_t from, uint32_t to) override;
    void UpdatePosition() override;
    void Stop() override;
    void Poll() override;

    // Repeats a sound's completion handling from the player's side.
    void OnPlaybackComplete()
    {
        if (FOwner)
            FOwner->CompletePass();
    }
    const std::string &GetAlias() const { return FAlias; }
    uint32_t GetDeviceId() const { return FDeviceId; }
    // Whether the sound goes to an output device (else it plays silently).
    bool IsAudible() const { return FStream != nullptr; }
    bool IsPlaying() const { return FPlaying; }

  private:
    bool OpenWave(const char *path);
    bool OpenMidi(const char *path);
    void Notify(uint32_t outcome);
    // The position now, in ms, within the playing range.
    uint32_t CurrentPosition() const;
    void EndStream();
    static int Pull(void *self, uint8_t *out, int bytes);

    std::string FAlias;
    int16_t FChannels = 0;
    int16_t FBitsPerSample = 0;
    uint32_t FSampleRate = 0;
    uint32_t FLength = 0;
    uint32_t FPosition = 0;
    // Where the last playback ended or was stopped.
    uint32_t FRestPosition = 0;
    uint32_t FDeviceId = 0;
    uint8_t FKind = 0;

    // The WAVE's sample bytes, and what the current playback sends.
    std::vector<uint8_t> FSamples;
    size_t FBlockAlign = 1;
    size_t FSendFrom = 0;
    size_t FSendTo = 0;
    std::atomic<size_t> FSent{0};
    std::unique_ptr<SMAudioStream> FStream;

    bool FPlaying = false;
    uint32_t FFrom = 0;
    uint32_t FTo = 0;
    uint32_t FStartTick = 0;
};

// The length in ms of a standard MIDI file through its tempo map (120
// beats a minute until a tempo event says otherwise); false for data that
// is no such file.
bool ReadMidiLength(const uint8_t *data, size_t size, uint32_t &milliseconds);

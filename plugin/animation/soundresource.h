#pragma once
// The world's sounds. A sound resource records one WAVE or MIDI file: its
// name, how it plays (range, loops) and how it is stored in the world file
// (node "7403"); while the world runs it holds the player that plays it.
// The sound manager keeps the world's sounds, plays and stops them (one
// WAVE and one MIDI sound at a time), and turns the players' notices of
// ended playbacks into loops and finished flags.
//
// Ownership: the manager owns its sounds from AddSound on; a sound owns its
// holder, the holder its player. The playing list refers to sounds. A sound
// holds its manager, its world and its compression method by link; one that
// leaves its world's tree lets go of the world, and of the manager unless
// the manager lists it.

#include "checkedpointer.h"
#include "chunknode.h"
#include "compressionmethod.h"
#include "itemlist.h"
#include "itemlists.h"
#include "soundplayer.h"
#include "typedvalue.h"

#include <cstdint>
#include <memory>
#include <vector>

class CChunkStream;
class CEventRegistry;
class CSoundManager;
class CSoundResource;

class CWaveFile;

// The "7491" sub-chunk of a sound: name, file name, u16 bits per sample,
// u16 channels, u32 sample rate, then the PV24 frames.
void WritePv24Chunk(CChunkStream &stream, const char *name, const char *path, uint16_t bits,
                    uint16_t channels, uint32_t rate, const std::vector<uint8_t> &frames);
// The PV24 frames of the reader's samples; false when the coder refused them.
bool CodePv24Frames(CWaveFile *reader, std::vector<uint8_t> &frames);

class CSoundPlayerHolder
{
  public:
    virtual ~CSoundPlayerHolder() = default;

    // Replaces the player by a device player on the file; whether one is
    // held (a player that cannot open the file is dropped).
    bool Open(const char *path, uint8_t kind);
    // Takes the player (a test's, or another kind); kept when it is open.
    bool OpenWith(std::unique_ptr<CSoundPlayer> player);
    void Close() { FPlayer.reset(); }
    bool IsOpen() const { return FPlayer != nullptr; }
    uint32_t GetLength() const { return FPlayer ? FPlayer->GetLength() : 0; }
    int16_t GetChannels() const { return FPlayer ? FPlayer->GetChannels() : 0; }
    int16_t GetBitsPerSample() const { return FPlayer ? FPlayer->GetBitsPerSample() : 0; }
    uint32_t GetSampleRate() const { return FPlayer ? FPlayer->GetSampleRate() : 0; }
    bool Play(uint32_t from, uint32_t to) { return FPlayer && FPlayer->Play(from, to); }
    void Stop()
    {
        if (FPlayer)
            FPlayer->Stop();
    }
    uint32_t GetPosition() const { return FPlayer ? FPlayer->GetPosition() : 0; }
    void UpdatePosition()
    {
        if (FPlayer)
            FPlayer->UpdatePosition();
    }
    void Poll()
    {
        if (FPlayer)
            FPlayer->Poll();
    }
    CSoundPlayer *GetPlayer() const { return FPlayer.get(); }

  private:
    // Only its sound makes one, and deletes it with itself.
    explicit CSoundPlayerHolder(CSoundResource *owner) : FOwner(owner) {}
    friend class CSoundResource;
    TCheckedPtr<CSoundResource, "CSoundPlayerHolder::FOwner"> FOwner;
    std::unique_ptr<CSoundPlayer> FPlayer;
};

class CSoundResource : public CChunkNode,
                       public CNamedItemList,
                       public CListItem,
                       public CSoundPlayerOwner,
                       public CCompressedObject
{
  public:
    CSoundResource();
    // A named sound of the file.
    CSoundResource(const char *name, const char *path);
    ~CSoundResource() override;

    // The payload is not read back.
    bool Read(CChunkStream &) override { return true; }
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    // "72PS", "7404" and the sound's data (written by the world's
    // compression method; without a world only a MIDI file's copy); false
    // when the stream failed.
    bool Write(CChunkStream &stream) override;

    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    // Renames the references of the world's events first.
    void SetName(const char *name);
    const char *GetFileName() const { return FFileName ? FFileName->c_str() : nullptr; }
    // Closes the sound, measures the file and sets the kind by extension.
    void SetFileName(const char *path);
    uint8_t GetKind() const { return FKind; }
    void SetKind(uint8_t kind) { FKind = kind; }
    uint64_t GetFileSize() const { return FFileSize; }

    uint32_t GetLength() const { return FHolder->GetLength(); }
    int16_t GetChannels() const { return FHolder->GetChannels(); }
    int16_t GetBitsPerSample() const { return FHolder->GetBitsPerSample(); }
    uint32_t GetSampleRate() const { return FHolder->GetSampleRate(); }

    bool Open();
    // Opens the sound with the given player instead of a device player.
    bool OpenWith(std::unique_ptr<CSoundPlayer> player);
    // Opens the sound when needed.
    uint32_t GetPosition();
    bool IsOpen() const { return FOpen != 0; }
    CSoundPlayerHolder *GetHolder() const { return FHolder.get(); }

    void SetRange(uint32_t from, uint32_t to)
    {
        FFrom = from;
        FTo = to;
    }
    uint32_t GetFrom() const { return FFrom; }
    uint32_t GetTo() const { return FTo; }
    uint8_t GetLoopForever() const { return FLoopForever; }
    void SetLoopForever(uint8_t flag) { FLoopForever = flag; }
    uint32_t GetLoopCount() const { return FLoopCount; }
    void SetLoopCount(uint32_t count) { FLoopCount = count; }
    uint32_t GetPassesPlayed() const { return FPassesPlayed; }
    // Counts a completed pass; true while passes remain.
    bool CountLoop();
    void SetFinished() { FFinished = 1; }
    // Reads and clears the finished flag.
    bool TakeFinished();
    bool IsFinished() const { return FFinished != 0; }
    bool IsPlaying() const { return FPlaying != 0; }
    void SetPlaying(bool flag) { FPlaying = flag ? 1 : 0; }
    void SetTracked(bool flag) { FTracked = flag ? 1 : 0; }
    bool IsTracked() const { return FTracked != 0; }
    uint32_t GetQuality() const { return FQuality; }
    void SetQuality(uint32_t quality) { FQuality = quality; }
    uint32_t GetDeviceId() const { return FDeviceId; }
    CSoundManager *GetManager() const { return FManager; }
    // The manager the sound leaves lets go of it.
    void SetManager(CSoundManager *manager);
    // The next sound of the manager's list.
    CSoundResource *GetNext() const;

    // What the player asks of its sound.
    uint32_t NextAlias() override;
    CSoundNoticeSink *GetNoticeSink() override;
    void SetDeviceId(uint32_t id) override { FDeviceId = id; }
    // Leaves the playing flag as it is.
    void CompletePass() override;

    // The world the sound belongs to (set by the world's hook), whose
    // compression methods write its data.
    void SetWorld(CWorldHost *world) { FWorld = world; }
    CWorldHost *GetWorld() const { return FWorld; }
    CMethodSlot *GetMethodSlot(uint8_t kind) override
    {
        return kind == ZWORLD_METHOD_SOUND ? &FMethod : nullptr;
    }
    CCompressionMethod *GetCompressionMethod() const { return FMethod; }
    void SetCompressionMethod(CCompressionMethod *method) { FMethod = method; }
    uint8_t GetCodingMode() const { return FCodingMode; }
    void SetCodingMode(uint8_t mode) { FCodingMode = mode; }

    // The "7499" copy of the file itself: name, file name, u32 size and the
    // bytes, copied in pieces of 32768 bytes. A file that cannot be read
    // whole (or is 4 GiB or more) is written with size 0 and a warning.
    void WriteFileCopy(CChunkStream &stream);

  private:
    friend class CSoundManager;
    void CloseSound();

    uint8_t FKind = 0;
    std::unique_ptr<CSoundPlayerHolder> FHolder;
    CText FName;
    uint8_t FPlaying = 0;
    CText FFileName;
    uint64_t FFileSize = 0;
    uint32_t FFrom = 0;
    uint32_t FTo = 0;
    uint8_t FLoopForever = 0;
    uint32_t FLoopCount = 1;
    uint32_t FPassesPlayed = 0;
    uint8_t FFinished = 0;
    uint32_t FQuality = 100;
    uint32_t FDeviceId = 0;
    uint8_t FTracked = 0;
    uint8_t FOpen = 0;
    uint8_t FCodingMode = 0;
    TNodeLink<CSoundManager> FManager;
    TNodeLink<CWorldHost> FWorld;
    CMethodSlot FMethod;
};

// An entry of the playing list; does not own the sound. A sound deleted
// while it plays takes its entry out of the list.
class CSoundPlayEntry : public CListItem, private CNodeLinkListener
{
  public:
    explicit CSoundPlayEntry(CItemList *list) : Sound(this), FList(list) {}
    TNodeLink<CSoundResource> Sound;

  private:
    void LinkedNodeGone(CNodeLink &) override { FList->Remove(this); }
    CItemList *FList;
};

// Its sounds hold it by link: it clears them first thing in its destructor.
class CSoundManager : public CNamedItemList, public CLinkTarget
{
  public:
    // The owner is the world; null for a manager of its own.
    explicit CSoundManager(CEventRegistry *owner = nullptr);
    ~CSoundManager() override;
    CSoundManager(const CSoundManager &) = delete;
    CSoundManager &operator=(const CSoundManager &) = delete;

    // None once the registry went.
    CEventRegistry *GetOwner() const;
    void RemoveAll();
    CSoundNoticeSink &GetNoticeSink() { return FNotices; }

    CSoundResource *GetFirstSound() const { return static_cast<CSoundResource *>(FSounds.GetFirst()); }
    // Ignoring case.
    CSoundResource *FindSound(const char *name) const;
    CSoundResource *FindByDeviceId(uint32_t id) const;

    void AddSound(CSoundResource *sound);
    void DeleteSound(CSoundResource *sound);
    void RemoveSound(CSoundResource *sound);
    // Hands the sound back to the caller.
    void DetachSound(CSoundResource *sound);

    bool Play(CSoundResource *sound);
    void Stop(CSoundResource *sound);
    void StopAll();
    void UpdatePositions();

    CSoundPlayEntry *FindPlaying(const CSoundResource *sound) const;
    CSoundPlayEntry *FindPlayingOfKind(uint8_t kind) const;
    void AddPlaying(CSoundResource *sound);

    // "7401" (WAVE) or "7402" (MIDI) per sound; sounds of no kind are left
    // out. False when the stream failed.
    bool WriteSounds(CChunkStream &stream);
    uint32_t NextAlias() { return ++FAliasCounter; }

    // One world step: the sounds queued to play again start, the players
    // report ended playbacks and the notices are handled.
    void Step();
    // A sound to be played again at the next step.
    void QueueSoundCompletion(CSoundResource *sound);
    // The world's handling of a playback notice.
    void HandleNotice(uint32_t deviceId, uint32_t outcome);
    void HandleNotices();

  private:
    friend class CSoundResource;
    void Unlist(CSoundResource *sound, bool destroy);
    // The sound is being deleted (by whoever owns it now): the manager
    // lets go of it.
    void Forget(CSoundResource *sound);

    // By link: a manager the host made for a world may outlive it.
    TNodeLink<CEventRegistry> FOwner;
    CSoundNoticeSink FNotices;
    CItemList FSounds;
    CItemList FPlaying;
    uint32_t FAliasCounter = 0;
    std::vector<TNodeLink<CSoundResource>> FReplay;
};

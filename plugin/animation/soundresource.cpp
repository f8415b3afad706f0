/*
 * Plays, loops and saves the sounds of a world. A CSoundResource keeps the file, kind, range and
 * loop state and reaches its player through a holder; CSoundManager lists the sounds, the entries
 * now playing and a queue of sounds to play again. Play starts a sound, Step replays the queue,
 * polls the players and handles their notices, and a finished pass either joins the queue or marks
 * the sound finished. Sound and manager refer to each other, so closing, unlisting and destroying
 * must undo both sides in order. At the end, PV24 frames are coded and written as a chunk.
 */
#include "soundresource.h"

#include "chunkregistry.h"
#include "event.h"
#include "pv24driver.h"
#include "smopenfile.h"
#include "smreport.h"
#include "wavefile.h"
#include "worldstream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Pieces in which a sound file is copied.
constexpr size_t ZANIMATION_SOUND_COPY_PIECE = 32768;

// Compares the last three characters without regard to case, so "song.MID" is MIDI; the dot is not
// checked. Shorter paths are turned away first because path + n - 3 would point before the text.
// The path must not be null.
uint8_t KindFromExtension(const char *path)
{
    const size_t n = std::strlen(path);
    if (n < 3)
        return ZSOUND_KIND_UNKNOWN;
    if (strcasecmp(path + n - 3, "wav") == 0)
        return ZSOUND_KIND_WAVE;
    if (strcasecmp(path + n - 3, "mid") == 0)
        return ZSOUND_KIND_MIDI;
    return ZSOUND_KIND_UNKNOWN;
}

bool SameText(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Holder

bool CSoundPlayerHolder::Open(const char *path, uint8_t kind)
{
    // The old player must go before the new one is constructed. The reset in OpenWith would come
    // too late, since its argument is built first.
    FPlayer.reset();
    return OpenWith(std::make_unique<CMciSoundPlayer>(FOwner, path, kind));
}

bool CSoundPlayerHolder::OpenWith(std::unique_ptr<CSoundPlayer> player)
{
    FPlayer.reset();
    // A player that failed to open is destroyed on return, so a non-null FPlayer was open when it
    // was taken.
    if (player && player->IsOpen())
        FPlayer = std::move(player);
    return FPlayer != nullptr;
}

// ---------------------------------------------------------------------------
// Sound

CSoundResource::CSoundResource() : FHolder(new CSoundPlayerHolder(this))
{
    AddTag(ChunkTag("7403"));
    SetPersistent(true);
    SetWritePriority(171);
}

CSoundResource::CSoundResource(const char *name, const char *path) : CSoundResource()
{
    SetName(name);
    SetFileName(path);
}

CSoundResource::~CSoundResource()
{
    // Closing comes first because CloseSound may need the manager to drop the playing entry.
    // Forget then unlinks the sound without deleting it, as it is already being destroyed.
    CloseSound();
    if (FManager)
        FManager->Forget(this);
}

uint32_t CSoundResource::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT) {
        FWorld = nullptr;
        // A manager that lists the sound owns it wherever it is.
        if (FManager && !FManager->FSounds.Holds(this))
            FManager = nullptr;
    }
    return CChunkNode::OnMessage(msg, a, b, sender);
}

// Unlist calls this with null after unlinking the sound, so Forget then runs for a sound that is
// no longer in the list.
void CSoundResource::SetManager(CSoundManager *manager)
{
    if (FManager && FManager != manager)
        FManager->Forget(this);
    FManager = manager;
}

void CSoundResource::CloseSound()
{
    if (!FOpen)
        return;
    // The manager's Stop also removes the playing entry, which must happen before the player is
    // closed.
    if (FPlaying && FManager)
        FManager->Stop(this);
    FPlaying = 0;
    FHolder->Close();
    FOpen = 0;
}

void CSoundResource::SetFileName(const char *path)
{
    // The open player belongs to the old file, and the playing entry is looked up by kind, so both
    // go before the name and kind change. The path must not point into the stored name, which is
    // dropped before the path is used.
    CloseSound();
    FFileName.reset();
    if (!path) {
        FKind = ZSOUND_KIND_UNKNOWN;
        return;
    }
    if (std::FILE *file = SMOpenFile(path, "rb")) {
        if (std::fseek(file, 0, SEEK_END) == 0) {
            const long end = std::ftell(file);
            if (end >= 0)
                FFileSize = static_cast<uint64_t>(end);
        }
        std::fclose(file);
    }
    // The path is stored even when the file could not be opened; a failure then shows up in Open.
    FFileName = path;
    FKind = KindFromExtension(path);
}

void CSoundResource::SetName(const char *name)
{
    // Events refer to sounds by name, so a rename also rewrites the sound-done lists and the play
    // and stop actions of the manager's world. Without a manager, an old name or a new one, those
    // references stay as they are.
    CEventRegistry *world = FManager ? FManager->GetOwner() : nullptr;
    if (FName && world && name) {
        const char *old = FName->c_str();
        for (CEvent *event = world->GetFirstEvent(); event; event = event->GetNext()) {
            if (event->GetType() == ZANIMATION_EVENT_SOUND_DONE) {
                const auto *names = event->GetSoundNames();
                if (names && std::find(names->begin(), names->end(), old) != names->end()) {
                    event->RemoveSoundName(old);
                    event->AddSoundName(name);
                }
            }
            for (CAction *action = event->GetFirstAction(); action; action = action->GetNext()) {
                const int32_t code = action->GetCode();
                if (code != ZANIMATION_ACTION_PLAY_SOUND && code != ZANIMATION_ACTION_STOP_SOUND)
                    continue;
                for (CActionParameter *p = action->GetFirstParameter(); p; p = p->GetNextParameter()) {
                    if (SameText(p->GetText(), old)) {
                        // Remove ends the life of p, so the loop must stop here; one matching
                        // parameter per action is replaced.
                        action->GetParameters().Remove(p);
                        action->AddParameter(name, ZANIMATION_PARAM_TEXT, true);
                        break;
                    }
                }
            }
        }
    }
    // Replaced last because old points into the former name during the walk above.
    FName = name ? CText(name) : std::nullopt;
}

bool CSoundResource::Open()
{
    if (FKind != ZSOUND_KIND_UNKNOWN && FFileName && FHolder->Open(FFileName->c_str(), FKind)) {
        // Each successful open sets the end of the range to the full length and overwrites an end
        // set earlier.
        FTo = FHolder->GetLength();
        FOpen = 1;
        return true;
    }
    FOpen = 0;
    return false;
}

bool CSoundResource::OpenWith(std::unique_ptr<CSoundPlayer> player)
{
    if (FHolder->OpenWith(std::move(player))) {
        FTo = FHolder->GetLength();
        FOpen = 1;
        return true;
    }
    FOpen = 0;
    return false;
}

// Asking for the position can open the sound, and with it replace the end of the range.
uint32_t CSoundResource::GetPosition()
{
    if (!FOpen)
        Open();
    return FHolder->GetPosition();
}

// True means another pass is due. With a loop count of 3 the first two passes return true, the
// third returns false and clears the count for the next playing.
bool CSoundResource::CountLoop()
{
    if (++FPassesPlayed != FLoopCount)
        return true;
    FPassesPlayed = 0;
    return false;
}

// Reading clears the flag, so one finish is reported to one caller only.
bool CSoundResource::TakeFinished()
{
    const bool finished = FFinished != 0;
    FFinished = 0;
    return finished;
}

CSoundResource *CSoundResource::GetNext() const
{
    return static_cast<CSoundResource *>(CListItem::GetNext());
}

uint32_t CSoundResource::NextAlias()
{
    return FManager ? FManager->NextAlias() : 0;
}

CSoundNoticeSink *CSoundResource::GetNoticeSink()
{
    return FManager ? &FManager->GetNoticeSink() : nullptr;
}

void CSoundResource::CompletePass()
{
    // CountLoop runs only for a managed sound that does not loop forever, so other sounds leave
    // the count alone. The next pass is queued instead of started here because Play edits the
    // playing list, which Step may be walking.
    if (FManager && (FLoopForever || CountLoop()))
        FManager->QueueSoundCompletion(this);
    else
        SetFinished();
}

void CSoundResource::WriteFileCopy(CChunkStream &stream)
{
    std::vector<uint8_t> bytes;
    bool whole = false;
    if (std::FILE *file = FFileName ? SMOpenFile(FFileName->c_str(), "rb") : nullptr) {
        uint8_t piece[ZANIMATION_SOUND_COPY_PIECE];
        size_t n;
        // The file is collected in memory because its size is written before its bytes. Reading
        // stops once the total no longer fits 32 bits, and the copy then counts as failed.
        while ((n = std::fread(piece, 1, sizeof piece, file)) > 0 && bytes.size() <= 0xFFFFFFFFull)
            bytes.insert(bytes.end(), piece, piece + n);
        whole = !std::ferror(file) && bytes.size() <= 0xFFFFFFFFull;
        std::fclose(file);
    }
    // The recorded size follows what is really written, so it becomes 0 when the copy fails.
    FFileSize = whole ? bytes.size() : 0;
    if (!whole) {
        bytes.clear();
        SMReportMessage message;
        message.Kind = SMReportKind::Warning;
        message.Caption = "Sound";
        message.Text = "The file of the sound \"" + std::string(GetName() ? GetName() : "") +
                       "\" cannot be read; the sound is saved without its data.";
        SMReport(message);
    }
    WriteSubChunk(stream, ChunkTag("7499"), [&](CChunkStream &out) {
        out.WriteString(GetName());
        out.WriteString(GetFileName());
        out.WriteULong(static_cast<uint32_t>(bytes.size()));
        // Pieces keep the count within WriteBytes' int32_t: 100000 bytes go out as three pieces of
        // 32768 and one of 1696.
        for (size_t at = 0; at < bytes.size(); at += ZANIMATION_SOUND_COPY_PIECE)
            out.WriteBytes(bytes.data() + at,
                           static_cast<int32_t>(std::min(ZANIMATION_SOUND_COPY_PIECE, bytes.size() - at)));
    });
}

bool CSoundResource::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("72PS"), [&](CChunkStream &out) { WritePropertyList(*this, out); });
    WriteSubChunk(stream, ChunkTag("7404"), [&](CChunkStream &out) { out.WriteUChar(FKind); });
    CCompressionMethodList *methods = FWorld ? FWorld->GetCompressionMethods() : nullptr;
    // The world's sound compression method gets the first chance to write the data. The plain copy
    // is the fallback for MIDI only, so a wave that no method wrote gets no data chunk here.
    const bool wrote = methods && methods->WriteWith(ZWORLD_METHOD_SOUND, stream, this, 0);
    if (!wrote && FKind == ZSOUND_KIND_MIDI)
        WriteFileCopy(stream);
    return StreamOk(stream);
}

// ---------------------------------------------------------------------------
// Manager

CSoundManager::CSoundManager(CEventRegistry *owner) : FOwner(owner) {}

CEventRegistry *CSoundManager::GetOwner() const
{
    return FOwner;
}

CSoundManager::~CSoundManager()
{
    // No sound names the manager from here on: those it lists are deleted
    // next, those it was only handed outlive it.
    ClearLinks();
    // With the links cleared, CloseSound can no longer reach the manager, so playing sounds are
    // stopped here first. Stop removes the entry, which is why the loop takes the head each time.
    while (CListItem *item = FPlaying.GetFirst())
        Stop(static_cast<CSoundPlayEntry *>(item)->Sound);
    for (CSoundResource *sound = GetFirstSound(); sound; sound = sound->GetNext()) {
        sound->CloseSound();
        sound->Detach();
    }
}

// Ignores case and returns the first match in list order, while the renaming in SetName compares
// exactly.
CSoundResource *CSoundManager::FindSound(const char *name) const
{
    for (CSoundResource *sound = GetFirstSound(); sound; sound = sound->GetNext())
        if (name && sound->GetName() && strcasecmp(sound->GetName(), name) == 0)
            return sound;
    return nullptr;
}

CSoundResource *CSoundManager::FindByDeviceId(uint32_t id) const
{
    for (CSoundResource *sound = GetFirstSound(); sound; sound = sound->GetNext())
        if (sound->GetDeviceId() == id)
            return sound;
    return nullptr;
}

void CSoundManager::AddSound(CSoundResource *sound)
{
    // A sound is in one list at a time: listed here already, it stays where
    // it is; listed by another manager, it leaves that one first, and it
    // leaves a tree no manager lists it in (a reader's) before it joins.
    if (!sound || FSounds.Holds(sound))
        return;
    if (CSoundManager *listing = sound->GetManager(); listing && listing != this)
        listing->Unlist(sound, false);
    if (FOwner)
        FOwner->BeginSoundUpdate();
    // Detach comes before SetManager because a sound that leaves its root without being listed
    // loses its manager in OnMessage.
    sound->Detach();
    FSounds.Append(sound);
    sound->SetManager(this);
    if (CChunkNode *container = FOwner ? FOwner->GetNodeContainer() : nullptr)
        container->AddChild(sound);
    if (FOwner)
        FOwner->EndSoundUpdate();
}

void CSoundManager::Unlist(CSoundResource *sound, bool destroy)
{
    if (!sound || !FSounds.Holds(sound))
        return;
    if (FOwner)
        FOwner->BeginSoundUpdate();
    sound->Detach();
    // The playing entry is dropped without stopping the player; DeleteSound and RemoveAll stop and
    // close the sound beforehand.
    if (CSoundPlayEntry *entry = FindPlaying(sound))
        FPlaying.Remove(entry);
    // A queued sound must leave the replay queue too, or the next Step would play it although it
    // is no longer listed.
    std::erase_if(FReplay,
                  [sound](const TNodeLink<CSoundResource> &queued) { return queued.Get() == sound; });
    // This comes last because the steps above still use the sound. Without destroy, the sound
    // passes to the caller with no manager.
    if (destroy) {
        FSounds.Remove(sound);
    } else {
        FSounds.Unlink(sound);
        sound->SetManager(nullptr);
    }
    if (FOwner)
        FOwner->EndSoundUpdate();
}

void CSoundManager::Forget(CSoundResource *sound)
{
    // Its playing entry and its place in the replay queue go by their links.
    FSounds.Unlink(sound);
}

void CSoundManager::RemoveSound(CSoundResource *sound)
{
    Unlist(sound, true);
}

void CSoundManager::DetachSound(CSoundResource *sound)
{
    Unlist(sound, false);
}

void CSoundManager::DeleteSound(CSoundResource *sound)
{
    if (!sound)
        return;
    if (FindPlaying(sound))
        Stop(sound);
    sound->CloseSound();
    RemoveSound(sound);
}

void CSoundManager::RemoveAll()
{
    while (CListItem *item = FPlaying.GetFirst())
        Stop(static_cast<CSoundPlayEntry *>(item)->Sound);
    // The head is fetched afresh each time, since a removed sound cannot lead to its successor.
    while (CSoundResource *sound = GetFirstSound()) {
        sound->CloseSound();
        RemoveSound(sound);
    }
}

// Opens the sound if needed and allows one playing sound per kind, so a wave and a MIDI file can
// sound together but two waves cannot. A sound already playing is found by its own kind and
// restarted, which leaves it a single entry. The pass count is not reset, so replays from the
// queue go on counting.
bool CSoundManager::Play(CSoundResource *sound)
{
    if (!sound)
        return false;
    if (!sound->IsOpen() && !sound->Open())
        return false;
    if (CSoundPlayEntry *other = FindPlayingOfKind(sound->GetKind())) {
        other->Sound->GetHolder()->Stop();
        FPlaying.Remove(other);
    }
    // Cleared before the player starts, so that a finish set while it starts is kept.
    sound->FFinished = 0;
    if (!sound->GetHolder()->Play(sound->GetFrom(), sound->GetTo()))
        return false;
    sound->SetPlaying(true);
    AddPlaying(sound);
    return true;
}

void CSoundManager::Stop(CSoundResource *sound)
{
    CSoundPlayEntry *entry = FindPlaying(sound);
    if (!entry)
        return;
    // An explicit stop ends the loop run, so the next Play counts its passes from the start.
    sound->FPassesPlayed = 0;
    sound->FFinished = 0;
    sound->GetHolder()->Stop();
    sound->SetPlaying(false);
    FPlaying.Remove(entry);
}

// Unlike Stop, this leaves the pass counts and finished flags as they are.
void CSoundManager::StopAll()
{
    while (CListItem *item = FPlaying.GetFirst()) {
        CSoundResource *sound = static_cast<CSoundPlayEntry *>(item)->Sound;
        sound->GetHolder()->Stop();
        sound->SetPlaying(false);
        FPlaying.Remove(item);
    }
}

void CSoundManager::UpdatePositions()
{
    for (CListItem *item = FPlaying.GetFirst(); item; item = item->GetNext()) {
        CSoundResource *sound = static_cast<CSoundPlayEntry *>(item)->Sound;
        if (sound->IsTracked())
            sound->GetHolder()->UpdatePosition();
    }
}

CSoundPlayEntry *CSoundManager::FindPlaying(const CSoundResource *sound) const
{
    for (CListItem *item = FPlaying.GetFirst(); item; item = item->GetNext())
        if (static_cast<CSoundPlayEntry *>(item)->Sound.Get() == sound)
            return static_cast<CSoundPlayEntry *>(item);
    return nullptr;
}

// The first match is enough because Play removes the entry of a kind before adding another.
CSoundPlayEntry *CSoundManager::FindPlayingOfKind(uint8_t kind) const
{
    for (CListItem *item = FPlaying.GetFirst(); item; item = item->GetNext())
        if (static_cast<CSoundPlayEntry *>(item)->Sound->GetKind() == kind)
            return static_cast<CSoundPlayEntry *>(item);
    return nullptr;
}

void CSoundManager::AddPlaying(CSoundResource *sound)
{
    auto *entry = new CSoundPlayEntry(&FPlaying);
    entry->Sound = sound;
    FPlaying.Append(entry);
}

bool CSoundManager::WriteSounds(CChunkStream &stream)
{
    for (CSoundResource *sound = GetFirstSound(); sound; sound = sound->GetNext()) {
        // A sound of no kind has no tag a reader could skip.
        uint32_t tag = 0;
        if (sound->GetKind() == ZSOUND_KIND_WAVE)
            tag = ChunkTag("7401");
        else if (sound->GetKind() == ZSOUND_KIND_MIDI)
            tag = ChunkTag("7402");
        if (tag)
            WriteSubChunk(stream, tag, [&](CChunkStream &out) { sound->Write(out); });
    }
    return StreamOk(stream);
}

// The queue holds links rather than plain pointers; Step skips a link whose sound is gone.
void CSoundManager::QueueSoundCompletion(CSoundResource *sound)
{
    if (sound)
        FReplay.push_back(sound);
}

// A notice for an id that no listed sound has is ignored. Passes are counted only for a normal
// end; with any other outcome the sound is marked finished even if it loops.
void CSoundManager::HandleNotice(uint32_t deviceId, uint32_t outcome)
{
    CSoundResource *sound = FindByDeviceId(deviceId);
    if (!sound)
        return;
    if (outcome == ZSOUND_NOTICE_DONE && (sound->GetLoopForever() || sound->CountLoop())) {
        QueueSoundCompletion(sound);
        return;
    }
    sound->SetPlaying(false);
    sound->SetFinished();
}

void CSoundManager::HandleNotices()
{
    CSoundNotice notice;
    while (FNotices.Take(notice))
        HandleNotice(notice.DeviceId, notice.Outcome);
}

void CSoundManager::Step()
{
    std::vector<TNodeLink<CSoundResource>> replay;
    // The queue is swapped out so that sounds queued from here on wait for the next Step, and the
    // vector being walked cannot grow under the loop.
    replay.swap(FReplay);
    for (CSoundResource *sound : replay)
        if (sound)
            Play(sound);
    // The next entry is read after Poll returns, so polling must not remove the current entry from
    // the list.
    for (CListItem *item = FPlaying.GetFirst(); item; item = item->GetNext())
        static_cast<CSoundPlayEntry *>(item)->Sound->GetHolder()->Poll();
    // Handled after polling, so notices raised by this poll count at once, while the replays they
    // queue begin in the next Step.
    HandleNotices();
}

// ---------------------------------------------------------------------------
// PV24 sound data

void WritePv24Chunk(CChunkStream &stream, const char *name, const char *path, uint16_t bits,
                    uint16_t channels, uint32_t rate, const std::vector<uint8_t> &frames)
{
    WriteSubChunk(stream, PV24_SOUND_TAG, [&](CChunkStream &out) {
        out.WriteString(name);
        out.WriteString(path);
        out.WriteUShort(bits);
        out.WriteUShort(channels);
        out.WriteULong(rate);
        // No byte count goes before the frames. Their size must fit int32_t, the type of the count
        // passed here.
        out.WriteBytes(frames.data(), static_cast<int32_t>(frames.size()));
    });
}

bool CodePv24Frames(CWaveFile *reader, std::vector<uint8_t> &frames)
{
    CSoundMemoryStream sink;
    bool coded = false;
    {
        // The flag starts as an error, so a writer that does not clear it counts as failed. The
        // inner scope destroys the writer before the sink is read, so whatever it still writes on
        // destruction is included.
        uint8_t sinkError = 1;
        CWaveFile writer(&sink, true, &sinkError);
        coded = !sinkError && reader && EncodeSoundPV24(PV24_SOUND_TAG, reader, &writer);
    }
    // On failure the caller's frames keep their former content.
    if (coded)
        frames = sink.Bytes();
    return coded;
}

/*
 * Plays WAVE and MIDI files over a chosen range of milliseconds and reports how each playback
 * ended. The constructor loads a WAVE's samples whole, or works out a MIDI file's length from its
 * tempo events and keeps only that. Play starts an output stream that draws bytes through Pull;
 * for MIDI, or when no stream starts, the tick count alone times the playback. Poll must be called
 * regularly, since it alone notices the end. Each started playback ends in one notice, from Poll,
 * Stop or the next Play.
 */
#include "soundplayer.h"

#include "eventqueue.h"
#include "smaudiooutput.h"
#include "smopenfile.h"
#include "wavefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A WAVE larger than this is refused rather than held in memory.
constexpr uint64_t ZSOUND_MAX_PLAYED_BYTES = 1ull << 30;
// A device that has not played its last byte this long after the sound's
// length is taken as done.
constexpr uint32_t ZSOUND_DEVICE_GRACE_MS = 2000;

// The limit is tested between blocks of 65536 bytes, so a limit of 1 yields the whole first block.
// A longer file comes back cut, and one that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFileBytes(const char *path, size_t limit)
{
    std::vector<uint8_t> bytes;
    std::FILE *file = path ? SMOpenFile(path, "rb") : nullptr;
    if (!file)
        return bytes;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0 && bytes.size() < limit)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

uint8_t KindFromContent(const char *path)
{
    const std::vector<uint8_t> head = ReadFileBytes(path, 1);
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0)
        return ZSOUND_KIND_WAVE;
    if (head.size() >= 4 && std::memcmp(head.data(), "MThd", 4) == 0)
        return ZSOUND_KIND_MIDI;
    return ZSOUND_KIND_UNKNOWN;
}

uint32_t ReadU32BE(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A variable-length quantity of at most four bytes; false when it runs past
// the end or is longer.
bool ReadVarLen(const uint8_t *data, size_t end, size_t &at, uint32_t &value)
{
    // Each byte gives seven bits, high ones first, and its top bit says that another follows: 81
    // 48 is 1 * 128 + 72 = 200.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end)
            return false;
        const uint8_t byte = data[at++];
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

struct STempoChange
{
    uint64_t Tick;
    uint32_t MicrosPerQuarter;
};

// Walks one track's events; false for events that no MIDI file holds.
bool WalkTrack(const uint8_t *data, size_t begin, size_t end, uint64_t &lastTick,
               std::vector<STempoChange> &tempi)
{
    // Deltas add up to an absolute tick. Each read is preceded by a test against end, so an event
    // cut short fails the track.
    size_t at = begin;
    uint64_t tick = 0;
    uint8_t running = 0;
    while (at < end) {
        uint32_t delta;
        if (!ReadVarLen(data, end, at, delta))
            return false;
        tick += delta;
        if (at >= end)
            return false;
        uint8_t status = data[at];
        // A byte below 0x80 is already data: the event repeats the last channel status, and at
        // stays put so the byte is counted below.
        if (status & 0x80) {
            ++at;
        } else {
            if (!running)
                return false;
            status = running;
        }
        if (status == 0xFF) {
            if (at >= end)
                return false;
            const uint8_t type = data[at++];
            uint32_t length;
            if (!ReadVarLen(data, end, at, length) || length > end - at)
                return false;
            // Microseconds per quarter note, high byte first: 07 A1 20 is 500000.
            if (type == 0x51 && length == 3)
                tempi.push_back({tick, static_cast<uint32_t>(data[at]) << 16 |
                                           static_cast<uint32_t>(data[at + 1]) << 8 | data[at + 2]});
            at += length;
            if (type == 0x2F)
                break;
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!ReadVarLen(data, end, at, length) || length > end - at)
                return false;
            at += length;
            running = 0;
        } else if (status >= 0xF0) {
            return false;
        } else {
            running = status;
            const size_t count = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
            if (count > end - at)
                return false;
            at += count;
        }
    }
    lastTick = std::max(lastTick, tick);
    return true;
}

} // namespace

bool ReadMidiLength(const uint8_t *data, size_t size, uint32_t &milliseconds)
{
    milliseconds = 0;
    if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return false;
    const uint32_t headerLength = ReadU32BE(data + 4);
    // Keeps at within the data, so size - at below cannot wrap. A header longer than its six known
    // bytes is accepted and stepped over.
    if (headerLength < 6 || headerLength > size - 8)
        return false;
    const uint16_t tracks = static_cast<uint16_t>(data[10] << 8 | data[11]);
    const uint16_t division = static_cast<uint16_t>(data[12] << 8 | data[13]);
    if (division == 0)
        return false;
    size_t at = 8 + static_cast<size_t>(headerLength);
    uint64_t lastTick = 0;
    std::vector<STempoChange> tempi;
    for (uint32_t found = 0; found < tracks && size - at >= 8;) {
        const uint32_t length = ReadU32BE(data + at + 4);
        const bool isTrack = std::memcmp(data + at, "MTrk", 4) == 0;
        at += 8;
        // A cut file keeps what it holds.
        const size_t end = at + std::min<size_t>(length, size - at);
        if (isTrack) {
            if (!WalkTrack(data, at, end, lastTick, tempi))
                return false;
            ++found;
        }
        at = end;
    }
    double ms;
    if (division & 0x8000) {
        // The high byte is the negated frame rate: E7 28 means 25 frames of 40 ticks, so tick 3000
        // lies at 3000 ms whatever the tempo events say.
        const int framesPerSecond = -static_cast<int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if (framesPerSecond <= 0 || ticksPerFrame == 0)
            return false;
        ms = static_cast<double>(lastTick) * 1000.0 / (framesPerSecond * ticksPerFrame);
    } else {
        // Tempo events of all tracks form one map. The sort is stable, so of two at the same tick
        // the one found later takes effect.
        std::stable_sort(tempi.begin(), tempi.end(),
                         [](const STempoChange &a, const STempoChange &b) { return a.Tick < b.Tick; });
        double micros = 0.0;
        uint64_t tick = 0;
        uint32_t tempo = 500000;
        // Each stretch is timed at the tempo in force before the change. With division 480 and a
        // change to 250000 at tick 960 of 1920, the halves take 1000 and 500 ms.
        for (const STempoChange &change : tempi) {
            if (change.Tick >= lastTick)
                break;
            micros += static_cast<double>(change.Tick - tick) * tempo / division;
            tick = change.Tick;
            tempo = change.MicrosPerQuarter;
        }
        micros += static_cast<double>(lastTick - tick) * tempo / division;
        ms = micros / 1000.0;
    }
    milliseconds = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    return true;
}

void CSoundNoticeSink::Post(uint32_t deviceId, uint32_t outcome)
{
    std::lock_guard<std::mutex> hold(FLock);
    FNotices.push_back({deviceId, outcome});
}

bool CSoundNoticeSink::Take(CSoundNotice &notice)
{
    std::lock_guard<std::mutex> hold(FLock);
    if (FNotices.empty())
        return false;
    notice = FNotices.front();
    FNotices.pop_front();
    return true;
}

CMciSoundPlayer::CMciSoundPlayer(CSoundPlayerOwner *owner, const char *path, uint8_t kind)
    : CSoundPlayer(owner)
{
    const uint32_t number = owner ? owner->NextAlias() : 0;
    char alias[16];
    std::snprintf(alias, sizeof alias, "sws%u", number);
    FAlias = alias;
    if (kind != ZSOUND_KIND_WAVE && kind != ZSOUND_KIND_MIDI)
        kind = KindFromContent(path);
    FKind = kind;
    const bool opened =
        kind == ZSOUND_KIND_WAVE ? OpenWave(path) : kind == ZSOUND_KIND_MIDI && OpenMidi(path);
    if (!opened) {
        FOpen = 0;
        FChannels = FBitsPerSample = 0;
        FSampleRate = FLength = 0;
        return;
    }
    FDeviceId = number;
    if (owner)
        owner->SetDeviceId(number);
}

CMciSoundPlayer::~CMciSoundPlayer()
{
    // A running stream still calls Pull on this object, so it has to end before the members go.
    // The notice of a cut playback also needs the owner alive.
    Stop();
}

bool CMciSoundPlayer::OpenWave(const char *path)
{
    if (!path)
        return false;
    uint8_t error = 1;
    SoundFormat format{};
    CWaveFile wave(path, false, &error, &format, WAVE_BACKING_FILE);
    if (error || format.Channels == 0 || format.SampleRate == 0 ||
        (format.BitsPerSample != 8 && format.BitsPerSample != 16))
        return false;
    FBlockAlign = static_cast<size_t>(format.Channels) * format.BitsPerSample / 8;
    const uint64_t bytes = static_cast<uint64_t>(format.FrameCount) * FBlockAlign;
    if (bytes > ZSOUND_MAX_PLAYED_BYTES)
        return false;
    FSamples.resize(static_cast<size_t>(bytes));
    uint32_t count = 0;
    if (!FSamples.empty() &&
        !wave.Read(FSamples.data(), static_cast<uint32_t>(FSamples.size()), &count, false))
        return false;
    // Only bytes really read count, cut to whole frames, and the length follows from them: 441000
    // bytes of 16-bit stereo at 44100 Hz are 110250 frames or 2500 ms.
    FSamples.resize(count - count % FBlockAlign);
    FChannels = static_cast<int16_t>(format.Channels);
    FBitsPerSample = static_cast<int16_t>(format.BitsPerSample);
    FSampleRate = format.SampleRate;
    FLength =
        static_cast<uint32_t>(static_cast<uint64_t>(FSamples.size() / FBlockAlign) * 1000 / FSampleRate);
    return true;
}

bool CMciSoundPlayer::OpenMidi(const char *path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path, 64u << 20);
    uint32_t length = 0;
    if (!ReadMidiLength(bytes.data(), bytes.size(), length))
        return false;
    FLength = length;
    return true;
}

void CMciSoundPlayer::Notify(uint32_t outcome)
{
    if (CSoundNoticeSink *sink = FOwner ? FOwner->GetNoticeSink() : nullptr)
        sink->Post(FDeviceId, outcome);
}

int CMciSoundPlayer::Pull(void *self, uint8_t *out, int bytes)
{
    auto *player = static_cast<CMciSoundPlayer *>(self);
    // Returns 0 once the range is sent. FSent is atomic because Poll reads it while the stream may
    // be calling here.
    const size_t left = player->FSendTo - player->FSendFrom - player->FSent;
    const size_t n = std::min(left, static_cast<size_t>(std::max(bytes, 0)));
    std::memcpy(out, player->FSamples.data() + player->FSendFrom + player->FSent, n);
    player->FSent += n;
    return static_cast<int>(n);
}

void CMciSoundPlayer::EndStream()
{
    // Without the stream CurrentPosition falls back on the tick count, so callers that want the
    // played position ask for it first.
    if (FStream) {
        FStream->Abort();
        FStream->Close();
        FStream.reset();
    }
}

bool CMciSoundPlayer::Play(uint32_t from, uint32_t to)
{
    if (!FOpen || from > to || to > FLength)
        return false;
    if (FPlaying) {
        FRestPosition = CurrentPosition();
        EndStream();
        FPlaying = false;
        Notify(ZSOUND_NOTICE_SUPERSEDED);
    }
    FFrom = from;
    FTo = to;
    FStartTick = GetTickCount32();
    FPlaying = true;
    if (FKind == ZSOUND_KIND_WAVE && SMAudioHasOutputDevice()) {
        auto offset = [&](uint32_t ms) {
            // Going through whole frames keeps the offset off the middle of one: 10 ms at 44100 Hz
            // is 441 frames, 1764 bytes in 16-bit stereo. The product needs 64 bits, since 100000
            // ms at that rate already passes 32.
            const size_t frames = static_cast<size_t>(static_cast<uint64_t>(ms) * FSampleRate / 1000);
            return std::min(frames * FBlockAlign, FSamples.size());
        };
        // Set before Start, because Pull may read them from then on.
        FSendFrom = offset(from);
        FSendTo = offset(to);
        FSent = 0;
        auto stream = std::make_unique<SMAudioStream>();
        // If the device does not open or start, FStream stays null and the playback runs silently;
        // Play still succeeds.
        if (stream->OpenOutput(FChannels, FBitsPerSample, static_cast<int>(FSampleRate), &Pull, this) &&
            stream->Start())
            FStream = std::move(stream);
    }
    return true;
}

uint32_t CMciSoundPlayer::CurrentPosition() const
{
    uint64_t played;
    if (FStream) {
        const int64_t bytes = std::max<int64_t>(FStream->GetPlayedBytes(), 0);
        played = static_cast<uint64_t>(bytes) / FBlockAlign * 1000 / FSampleRate;
    } else {
        // The unsigned difference stays right when the tick count wraps: from FFFFFFF0 to 10 is 32
        // ms.
        played = static_cast<uint32_t>(GetTickCount32() - FStartTick);
    }
    return FFrom + static_cast<uint32_t>(std::min<uint64_t>(played, FTo - FFrom));
}

void CMciSoundPlayer::UpdatePosition()
{
    FPosition = FPlaying ? CurrentPosition() : FRestPosition;
}

void CMciSoundPlayer::Poll()
{
    if (!FPlaying)
        return;
    const uint32_t elapsed = GetTickCount32() - FStartTick;
    bool done;
    // Bytes sent are not yet heard, so both counts must reach the range. A device that stalls is
    // given up on by time: a range of 3000 ms ends once 5000 ms have passed.
    if (FStream)
        done = (FSent >= FSendTo - FSendFrom &&
                FStream->GetPlayedBytes() >= static_cast<int64_t>(FSendTo - FSendFrom)) ||
               elapsed >= FTo - FFrom + ZSOUND_DEVICE_GRACE_MS;
    else
        done = elapsed >= FTo - FFrom;
    if (!done)
        return;
    EndStream();
    FPlaying = false;
    // The end asked for, since a position computed from bytes can round to just below it.
    FRestPosition = FTo;
    Notify(ZSOUND_NOTICE_DONE);
}

void CMciSoundPlayer::Stop()
{
    if (!FPlaying)
        return;
    FRestPosition = CurrentPosition();
    EndStream();
    FPlaying = false;
    Notify(ZSOUND_NOTICE_ABORTED);
}

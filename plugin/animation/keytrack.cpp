/*
 * Keeps matrix keys in frame order, finds them by index or by frame, and keeps the track's length
 * in step with its last key. Times in milliseconds are turned into frames and then take the same
 * paths as frame calls. Adding a key ends in UpdateLength, which also stretches segment 0 over the
 * whole track. Frame searches share one cursor, so an answer can depend on the search before it.
 */
#include "keytrack.h"

#include <cstring>

namespace {
const char ZANIMATION_DEFAULT_MOTION[] = "Default motion";

void SetIdentity(float *m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
} // namespace

// 50 ms is 1.5 frames and gives frame 1; 100 ms gives 3, as the frame length is a hair under 100 /
// 3 and the quotient lands just above 3. The negated test also sends NaN to frame 0, and the upper
// bound keeps the cast in range.
uint32_t TrackFrameOf(double ms)
{
    const double frame = ms / ZANIMATION_TRACK_FRAME_MS;
    // A negative or unrepresentable time has no frame of its own.
    if (!(frame > 0.0))
        return 0;
    if (frame >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(frame);
}

CTrackKey::CTrackKey(uint32_t frame, const float *matrix) : Frame(frame)
{
    if (matrix)
        std::memcpy(Matrix, matrix, sizeof Matrix);
    else
        SetIdentity(Matrix);
}

void CTrackSegment::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
    else
        FName.reset();
}

CKeyTrack::CKeyTrack() : FName(std::string(ZANIMATION_DEFAULT_MOTION))
{
    SetIdentity(FDefaultValue);
    AddSegment(0);
}

CKeyTrack::CKeyTrack(const CKeyTrack &other)
    : CListItem(), CItemList(), CLinkTarget(), FName(other.FName), FDuration(other.FDuration),
      FFrameCount(other.FFrameCount), FTargetName(other.FTargetName)
{
    // The source is already in frame order, so its keys are appended without a search, and the
    // length comes from the initialiser list. Keys and segments are new objects, the segments
    // owned by this track.
    SetIdentity(FDefaultValue);
    for (CTrackKey *key = other.GetFirstKey(); key; key = key->Next())
        Append(new CTrackKey(key->Frame, key->Matrix));
    for (CTrackSegment *segment = other.GetFirstSegment(); segment; segment = segment->Next()) {
        auto *copy = new CTrackSegment;
        copy->SetName(segment->GetName() ? segment->GetName()->c_str() : nullptr);
        copy->StartFrame = segment->StartFrame;
        copy->EndFrame = segment->EndFrame;
        copy->Id = segment->Id;
        copy->Owner = this;
        FSegments.Append(copy);
    }
}

CKeyTrack::~CKeyTrack()
{
    // No motion may follow a link to the track once its teardown begins.
    ClearLinks();
}

void CKeyTrack::ClearKeys()
{
    while (CListItem *key = GetFirst())
        Remove(key);
    FDuration = 0.0;
    FFrameCount = 0;
    // The cursor may point at a key just deleted; cleared, it makes the next search start from the
    // first key.
    FCursor = nullptr;
}

void CKeyTrack::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
}

void CKeyTrack::SetTargetName(const char *text)
{
    if (text)
        FTargetName = std::string(text);
}

CTrackKey *CKeyTrack::AddKey(uint32_t frame, const float *matrix, bool appendOnly)
{
    CTrackKey *added = nullptr;
    CTrackKey *first = GetFirstKey();
    if (!first) {
        added = new CTrackKey(frame, matrix);
        Append(added);
    } else if (appendOnly) {
        if (frame >= GetLastKey()->Frame) {
            added = new CTrackKey(frame, matrix);
            Append(added);
        }
    } else if (frame < first->Frame) {
        added = new CTrackKey(frame, matrix);
        InsertBefore(added, first);
    } else {
        // The first key is known to be at or before the frame here, so passed is valid from the
        // start. With keys at 0, 10, 10, 20 a new key at 10 lands after the second 10: equal
        // frames keep their order of insertion.
        CTrackKey *passed = first;
        for (CTrackKey *key = first; key && frame >= key->Frame; key = key->Next())
            passed = key;
        added = new CTrackKey(frame, matrix);
        InsertAfter(added, passed);
    }
    UpdateLength();
    return added;
}

CTrackKey *CKeyTrack::AddKeyAtTime(double ms, const float *matrix, bool appendOnly)
{
    return AddKey(TrackFrameOf(ms), matrix, appendOnly);
}

CTrackKey *CKeyTrack::FindKey(uint32_t frame, bool useCursor)
{
    if (!useCursor)
        return GetKeyByIndex(frame);
    if (!FCursor)
        FCursor = GetFirstKey();
    if (!FCursor)
        return nullptr;
    // With keys at 0, 10 and 20, frame 15 gives 10 when the cursor stood at 0, but 20 when it
    // stood at 20. A frame before the first key gives the first, one past the end the last.
    CTrackKey *found = FCursor;
    if (frame < FCursor->Frame) {
        for (CTrackKey *key = FCursor; key && frame <= key->Frame; key = key->Previous())
            found = key;
    } else {
        for (CTrackKey *key = FCursor; key && frame >= key->Frame; key = key->Next())
            found = key;
    }
    FCursor = found;
    return found;
}

CTrackKey *CKeyTrack::FindKeyAtTime(double ms)
{
    return FindKey(TrackFrameOf(ms), true);
}

CTrackKey *CKeyTrack::GetKeyByIndex(uint32_t n) const
{
    CTrackKey *key = GetFirstKey();
    for (uint32_t i = 0; key && i < n && key->Next(); ++i)
        key = key->Next();
    return key;
}

const float *CKeyTrack::GetKeyValue(uint32_t frame, uint8_t mode)
{
    // Outside mode 1 the frame argument is a key index. The pointer returned leads into the
    // track's own storage, so it must not outlive the key.
    const CTrackKey *key = mode == 1 ? FindKey(frame, true) : GetKeyByIndex(frame);
    return key ? key->Matrix : FDefaultValue;
}

const float *CKeyTrack::GetKeyValueAtTime(double ms)
{
    return GetKeyValue(TrackFrameOf(ms), 1);
}

void CKeyTrack::UpdateLength()
{
    if (const CTrackKey *last = GetLastKey()) {
        // Frames count from 0, so a last key at frame 29 makes 30 frames, about 1000 ms.
        FFrameCount = last->Frame + 1;
        FDuration = FFrameCount * ZANIMATION_TRACK_FRAME_MS;
    } else {
        FFrameCount = 0;
        FDuration = 0.0;
    }
    if (CTrackSegment *segment = FindSegmentById(0))
        segment->EndFrame = FFrameCount;
}

CTrackSegment *CKeyTrack::AddSegment(uint32_t id)
{
    auto *segment = new CTrackSegment;
    segment->SetName(ZANIMATION_DEFAULT_MOTION);
    segment->Id = id;
    segment->Owner = this;
    FSegments.Append(segment);
    return segment;
}

void CKeyTrack::RemoveSegment(CTrackSegment *segment)
{
    // Segment 0 is kept because UpdateLength stretches it along with the keys.
    if (segment && segment->Id != 0)
        FSegments.Remove(segment);
}

CTrackSegment *CKeyTrack::FindSegmentByName(const char *text) const
{
    if (!text)
        return nullptr;
    for (CTrackSegment *segment = GetFirstSegment(); segment; segment = segment->Next())
        if (segment->GetName() && *segment->GetName() == text)
            return segment;
    return nullptr;
}

CTrackSegment *CKeyTrack::FindSegmentById(uint32_t id) const
{
    for (CTrackSegment *segment = GetFirstSegment(); segment; segment = segment->Next())
        if (segment->Id == id)
            return segment;
    return nullptr;
}

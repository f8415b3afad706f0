#pragma once
// Key tracks: a named, frame-ordered list of 4x4 transform keys that drives
// one node, with named frame segments. A frame lasts 33.33333333333 ms;
// times in ms become frames by dividing by that and truncating.
//
// Ownership: a track owns its keys, its segments and its texts; the
// compression method is a link. The keyframe nodes that write a track and
// the motions that play it hold it by link: its node may drop it while they
// live.

#include "checkedpointer.h"
#include "chunknode.h"
#include "itemlist.h"

#include <cstdint>
#include <optional>
#include <string>

class CCompressionMethod;
class CKeyTrack;

// The length of a frame in ms as the track counts it.
constexpr double ZANIMATION_TRACK_FRAME_MS = 33.33333333333;

class CTrackKey : public CListItem
{
  public:
    CTrackKey(uint32_t frame, const float *matrix);
    CTrackKey *Next() const { return static_cast<CTrackKey *>(GetNext()); }
    CTrackKey *Previous() const { return static_cast<CTrackKey *>(GetPrevious()); }

    float Matrix[16];
    uint32_t Frame;
};

class CTrackSegment : public CListItem
{
  public:
    // A null text clears the name.
    void SetName(const char *text);
    const std::optional<std::string> &GetName() const { return FName; }
    CTrackSegment *Next() const { return static_cast<CTrackSegment *>(GetNext()); }

    uint32_t StartFrame = 0;
    uint32_t EndFrame = 0;
    TCheckedPtr<CKeyTrack, "CTrackSegment::Owner"> Owner;
    uint32_t Id = 0;

  private:
    std::optional<std::string> FName;
};

class CKeyTrack : public CListItem, public CItemList, public CLinkTarget
{
  public:
    // Named "Default motion", no keys, and the default segment (id 0).
    CKeyTrack();
    // Keys, segments, name, target name and length of the other; the
    // cursor and target id start fresh.
    explicit CKeyTrack(const CKeyTrack &other);
    ~CKeyTrack() override;

    // Deletes every key; the segments stay.
    void ClearKeys();
    // A null text leaves the name as it is.
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    void SetTargetName(const char *text);
    const char *GetTargetName() const { return FTargetName ? FTargetName->c_str() : nullptr; }
    void SetTargetId(uint32_t id) { FTargetId = id; }
    uint32_t GetTargetId() const { return FTargetId; }

    // Inserts behind every key of a lower or equal frame; appendOnly adds
    // only at or after the last key (null when nothing was added).
    CTrackKey *AddKey(uint32_t frame, const float *matrix, bool appendOnly);
    CTrackKey *AddKeyAtTime(double ms, const float *matrix, bool appendOnly);
    // By cursor: the latest key at or before the frame walking forward, the
    // earliest key at or after it walking back. Without: by index.
    CTrackKey *FindKey(uint32_t frame, bool useCursor);
    CTrackKey *FindKeyAtTime(double ms);
    // The n-th key, the last one past the end, null without keys.
    CTrackKey *GetKeyByIndex(uint32_t n) const;
    CTrackKey *GetFirstKey() const { return static_cast<CTrackKey *>(GetFirst()); }
    CTrackKey *GetLastKey() const { return static_cast<CTrackKey *>(GetTail()); }
    // Mode 1 searches by cursor, any other mode by index; the identity when
    // the track has no key.
    const float *GetKeyValue(uint32_t frame, uint8_t mode);
    const float *GetKeyValueAtTime(double ms);
    void UpdateLength();
    uint32_t GetFrameCount() const { return FFrameCount; }
    double GetDuration() const { return FDuration; }
    int32_t GetKeyCount() const { return GetCount(); }

    // Appends a segment "Default motion" 0-0 with the id.
    CTrackSegment *AddSegment(uint32_t id);
    // The default segment (id 0) stays.
    void RemoveSegment(CTrackSegment *segment);
    CTrackSegment *FindSegmentByName(const char *text) const;
    CTrackSegment *FindSegmentById(uint32_t id) const;
    CTrackSegment *GetFirstSegment() const { return static_cast<CTrackSegment *>(FSegments.GetFirst()); }

    // The keyframe compression assigned to the track.
    TNodeLink<CCompressionMethod> Method;

  private:
    // A list and an item at once.
    const CItemList *AsList() const override { return this; }
    const CListItem *AsItem() const override { return this; }
    std::optional<std::string> FName;
    double FDuration = 0.0;
    uint32_t FFrameCount = 0;
    std::optional<std::string> FTargetName;
    uint32_t FTargetId = 0;
    CTrackKey *FCursor = nullptr;
    float FDefaultValue[16];
    CItemList FSegments;
};

// The frame of a time in ms, truncated; negative times give frame 0.
uint32_t TrackFrameOf(double ms);

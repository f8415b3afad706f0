#pragma once
// The speech animation of an exported head: the speech script's tracks
// sampled at a fixed frame rate, with the names of the script, the head mesh
// and the head bone. Written as chunk "SMSH", never read back.
//
// Ownership: the node owns its tracks.

#include "chunknode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr int32_t ZANIMATION_SPEECH_FRAME_RATE = 30;

class CSpeechTrack
{
  public:
    CSpeechTrack(uint32_t id, int32_t count)
        : FValues(count > 0 ? static_cast<size_t>(count) : 0, 0.0f), FId(id)
    {
    }
    virtual ~CSpeechTrack() = default;
    // 0.0 for an index outside the values.
    float GetValue(int32_t index) const;
    // Nothing for an index outside the values.
    void SetValue(int32_t index, float value);
    int32_t GetValueCount() const { return static_cast<int32_t>(FValues.size()); }
    uint32_t GetId() const { return FId; }

  private:
    std::vector<float> FValues;
    uint32_t FId;
};

class CSpeechNode : public CChunkNode
{
  public:
    CSpeechNode() : CSpeechNode(0) {}
    // Allocates count empty slots.
    explicit CSpeechNode(int32_t count);

    // A new track of count zeroed values in the slot, replacing the one there;
    // null for a slot outside the node's slots.
    CSpeechTrack *CreateTrack(uint32_t id, int32_t slot, int32_t count);
    // Null for an index outside the slots or an empty slot.
    CSpeechTrack *GetTrack(int32_t index) const;
    int32_t GetTrackCount() const { return static_cast<int32_t>(FTracks.size()); }
    void SetScriptName(const char *text) { FScriptName = Copy(text); }
    const char *GetScriptName() const { return FScriptName ? FScriptName->c_str() : nullptr; }
    void SetMeshName(const char *text) { FMeshName = Copy(text); }
    const char *GetMeshName() const { return FMeshName ? FMeshName->c_str() : nullptr; }
    void SetBoneName(const char *text) { FBoneName = Copy(text); }
    const char *GetBoneName() const { return FBoneName ? FBoneName->c_str() : nullptr; }
    int32_t GetFrameRate() const { return FFrameRate; }

    // Written, never read back: reading takes nothing.
    bool Read(CChunkStream &) override { return true; }
    // The "SMSH" sub-chunk; an empty slot writes an empty record.
    bool Write(CChunkStream &stream) override;

  private:
    static std::optional<std::string> Copy(const char *text)
    {
        return text ? std::optional<std::string>(text) : std::nullopt;
    }

    std::vector<std::unique_ptr<CSpeechTrack>> FTracks;
    std::optional<std::string> FScriptName;
    std::optional<std::string> FMeshName;
    std::optional<std::string> FBoneName;
    int32_t FFrameRate = ZANIMATION_SPEECH_FRAME_RATE;
};

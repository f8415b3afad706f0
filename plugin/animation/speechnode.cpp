/*
 * Keeps a head's sampled speech values in numbered slots and streams them out. The slot count is
 * fixed at construction; CreateTrack then puts a zeroed track into a slot, the caller fills it by
 * index through SetValue, and Write walks the slots in order, so slot order is record order.
 */
#include "speechnode.h"

#include "chunkregistry.h"
#include "worldstream.h"

float CSpeechTrack::GetValue(int32_t index) const
{
    return index >= 0 && index < GetValueCount() ? FValues[static_cast<size_t>(index)] : 0.0f;
}

void CSpeechTrack::SetValue(int32_t index, float value)
{
    if (index >= 0 && index < GetValueCount())
        FValues[static_cast<size_t>(index)] = value;
}

CSpeechNode::CSpeechNode(int32_t count)
{
    AddTag(ChunkTag("SMSH"));
    SetPersistent(true);
    SetWritePriority(250);
    if (count > 0)
        FTracks.resize(static_cast<size_t>(count));
}

CSpeechTrack *CSpeechNode::CreateTrack(uint32_t id, int32_t slot, int32_t count)
{
    if (slot < 0 || slot >= GetTrackCount())
        return nullptr;
    auto &place = FTracks[static_cast<size_t>(slot)];
    // The old track is destroyed here, so a pointer taken earlier for this slot from GetTrack or
    // CreateTrack no longer holds.
    place = std::make_unique<CSpeechTrack>(id, count);
    return place.get();
}

CSpeechTrack *CSpeechNode::GetTrack(int32_t index) const
{
    return index >= 0 && index < GetTrackCount() ? FTracks[static_cast<size_t>(index)].get() : nullptr;
}

bool CSpeechNode::Write(CChunkStream &stream)
{
    return WriteSubChunk(stream, ChunkTag("SMSH"), [&](CChunkStream &out) {
        out.WriteString(FScriptName ? *FScriptName : std::string());
        out.WriteString(FMeshName ? *FMeshName : std::string());
        out.WriteString(FBoneName ? *FBoneName : std::string());
        out.WriteLong(FFrameRate);
        out.WriteLong(GetTrackCount());
        for (const auto &track : FTracks) {
            // An empty slot still puts out a value count and an id, both 0, so the records match
            // the track count written before them.
            if (!track) {
                out.WriteLong(0);
                out.WriteULong(0);
                continue;
            }
            out.WriteLong(track->GetValueCount());
            out.WriteULong(track->GetId());
            for (int32_t i = 0; i < track->GetValueCount(); ++i)
                out.WriteFloat(track->GetValue(i));
        }
    });
}

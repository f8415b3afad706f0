#pragma once
// The base of the chunks that animate another chunk, their target.

#include "smchunk.h"
#include "smvector.h"

class SMPolygonMesh;

class SMChannel : public SMChunk
{
  public:
    explicit SMChannel(SMScene *scene);
    SMChannel(SMScene *scene, const SMChannel &source);

    int32_t GetClassID() const override { return SMCLASSID_CHANNEL; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_CHANNEL || SMChunk::IsKindOf(id); }

    virtual int GetFrameCount() const { return 0; }
    virtual void Clear() {}
    // Writes the channel's shape at a time (in frames) into the positions.
    virtual void Evaluate(int count, SMVector3 *positions, float time, bool loop, bool interpolate);
    virtual void ApplyToMesh(SMPolygonMesh *mesh, bool loop, float time, bool interpolate);
    // A copy in the channel's own scene.
    virtual SMChannel *Clone();

    SMChunk *GetTarget() const { return FTarget; }
    void SetTarget(SMChunk *target) { FTarget = target; }
    float GetFrameRate() const { return FFrameRate; }
    void SetFrameRate(float rate) { FFrameRate = rate; }

    // A frame index for a channel of count frames: 0 without frames, the
    // remainder in loop mode, else clamped; a negative index (a negative
    // time) is clamped to the first frame in both modes.
    static int MapFrameIndex(int index, int count, bool loop);
    // A time's whole frame toward zero or downward, safe for any float.
    static int TruncateTime(float time);
    static int FloorTime(float time);

  private:
    SMChunk *FTarget = nullptr;
    float FFrameRate = 25;
};

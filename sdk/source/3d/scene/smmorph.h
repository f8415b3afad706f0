#pragma once
// Morph targets of a polygon mesh. A frame holds the target positions (not
// offsets) of some vertices and a weight; applying the channel sets the
// mesh's current shape to the rest shape plus the weighted differences.

#include "smchannel.h"
#include "smlist.h"
#include "smmatrix.h"
#include "smstring.h"
#include "smvector.h"

#include <cstdint>

class SMPolygonMesh;

// One vertex of a target shape.
struct SMMorphVertex
{
    int32_t Index = 0;
    SMVector3 Position;
};

class SMMorphFrame
{
  public:
    SMMorphFrame();
    SMMorphFrame(const SMMorphFrame &source);
    SMMorphFrame &operator=(const SMMorphFrame &) = delete;
    virtual ~SMMorphFrame();

    // False when memory is short.
    bool AddVertex(int32_t index, const SMVector3 &position);
    void ClearVertices();
    int GetVertexCount() const { return FVertices.FCount; }
    SMMorphVertex *GetVertex(int i) const { return static_cast<SMMorphVertex *>(FVertices.FItems[i]); }
    SMString GetName() const { return FName; }
    void SetName(const SMString &name) { FName = name; }

    bool AddAllVertices(SMPolygonMesh *mesh);
    bool AddChangedVertices(SMPolygonMesh *base, SMPolygonMesh *target);
    void ApplyToMesh(SMPolygonMesh *mesh) const;
    void ApplyToArray(int count, SMVector3 *positions) const;
    // Drops the records that name no vertex or lie within the threshold of
    // the mesh's current position; the last record moves into each gap.
    int RemoveUnchangedVertices(SMPolygonMesh *mesh, float threshold);
    void Transform(const SMMatrix3 &matrix);
    // Re-expresses the frame for the mesh subdivided by the given levels.
    bool Subdivide(SMPolygonMesh *mesh, int levels, bool changedOnly, bool withUVs);

    // Read and written directly by the animation code.
    float FWeight = 0;
    // Marks frames while user-interface code builds lists; not stored.
    int32_t FMarker = 0;

  private:
    bool Reserve(int extra);

    SMList FVertices;
    SMString FName;
};

class SMMorphChannel : public SMChannel
{
  public:
    explicit SMMorphChannel(SMScene *scene);
    SMMorphChannel(SMScene *scene, const SMMorphChannel &source);
    ~SMMorphChannel() override;

    int32_t GetClassID() const override { return SMCLASSID_MORPHCHANNEL; }
    bool IsKindOf(int32_t id) const override
    {
        return id == SMCLASSID_MORPHCHANNEL || SMChannel::IsKindOf(id);
    }

    int GetFrameCount() const override { return FFrames.GetCount(); }
    void Clear() override;
    void Evaluate(int count, SMVector3 *positions, float time, bool loop, bool interpolate) override;
    SMChannel *Clone() override;
    // Writes the frame at the position's whole part into the mesh, rest shape
    // included.
    virtual void ApplyFrame(SMPolygonMesh *mesh, float position);

    SMMorphFrame *GetFrame(int i) const { return FFrames.Get(i); }
    // Takes ownership; null is ignored.
    void AddFrame(SMMorphFrame *frame);
    int FindFrameIndex(const SMString &name) const;
    SMMorphFrame *FindFrame(const SMString &name) const;
    // The last frame moves into the gap.
    bool DeleteFrame(int i);
    SMString &GetLabel() { return FLabel; }
    void SetLabel(const SMString &label) { FLabel = label; }

    // The rest shape plus the weighted differences of every frame.
    void Apply(SMPolygonMesh *mesh);
    void TransformFrames(const SMMatrix3 &matrix);
    int RemoveUnchangedVertices(SMPolygonMesh *mesh, float threshold);
    bool SubdivideFrames(SMPolygonMesh *mesh, int levels, bool changedOnly, bool withUVs);

  private:
    SMString FLabel;
    SMOwnedList<SMMorphFrame> FFrames;
};

#pragma once
// Motions that deform the mesh of the node they belong to. A vertex key
// motion plays a range of a node's vertex animation keys into its mesh at
// 30 keys per second (kind 7), with an optional lead-in that blends the
// mesh from its shape at the start into the first key, or performs only
// that blend (kind 8).
//
// Ownership: the motion owns its blend arrays; the owner node and the key
// set are references. Both are links: once the owner is deleted the motion
// lets go of it and of its key set (the owner's own) and deforms nothing;
// a key set replaced under the motion leaves it without keys.

#include "motion.h"
#include "movable.h"
#include "vector3.h"
#include "vertexkeys.h"

#include <cstdint>
#include <vector>

class CMeshObject;

constexpr uint8_t ZANIMATION_KIND_VERTEX_KEYS = 7;
constexpr uint8_t ZANIMATION_KIND_VERTEX_BLEND = 8;

class CMeshMotion : public CMotion, private CNodeLinkListener
{
  public:
    // Stores the node the motion deforms (not owned).
    void SetOwner(CMovable *node)
    {
        if (node != FOwner)
            FOwner = node;
    }
    CMovable *GetOwner() const { return FOwner; }

  protected:
    // The owner's mesh, null when it has none.
    CMeshObject *GetOwnerMesh() const;
    // The owner has been deleted; what came from it must be let go.
    virtual void OwnerGone() {}

  private:
    void LinkedNodeGone(CNodeLink &) override { OwnerGone(); }

    TNodeLink<CMovable> FOwner{static_cast<CNodeLinkListener *>(this)};
};

class CVertexKeyMotion : public CMeshMotion
{
  public:
    explicit CVertexKeyMotion(uint8_t kind = ZANIMATION_KIND_VERTEX_KEYS);

    // Accepts 7 and 8.
    void SetKind(uint8_t kind);
    void SetFirstKey(int32_t key);
    void SetLastKey(int32_t key);
    void SetDuration(float ms) override;
    void SetUseDuration(uint8_t flag);
    void SetStart(float ms);
    int32_t GetFirstKey() const { return FFirstKey; }
    int32_t GetLastKey() const { return FLastKey; }
    float GetStart() const { return FStart; }
    float GetKeyDuration() const { return FDuration; }
    uint8_t GetUseDuration() const { return FUseDuration; }
    void SetKeys(CVertexKeys *keys) { FKeys = keys; }
    CVertexKeys *GetKeys() const { return FKeys; }
    // The key shown at a local time in ms (reverse play starts at first-1);
    // never past the key set's last key.
    int32_t KeyAt(float time) const;

    void Apply() override;
    void Reset(bool keep) override;
    CMotion *Clone() const override;
    // "7443", then the common chunks.
    bool Write(CChunkStream &stream) override;

    // Set, the play action starts the motion on the named node and every
    // node below it.
    uint8_t Option = 1;
    uint32_t Reserved = 0;

  private:
    void UpdateDuration();
    void OwnerGone() override { FKeys = nullptr; }
    // Writes positions into the mesh, widening its box, then renews its
    // normals.
    static void WriteVertices(CMeshObject &mesh, const float *positions, int32_t count);

    float FStart = 0.0f;
    std::vector<CVector3> FDeltas;
    std::vector<CVector3> FBase;
    int32_t FFirstKey = 0;
    int32_t FLastKey = -1;
    float FDuration = 0.0f;
    uint8_t FUseDuration = 0;
    TNodeLink<CVertexKeys> FKeys;
};

// The frames of a key range at 30 a second: first key + dt × 0.03, or the
// range stretched over the duration; reverse play counts down from
// first - 1. Shared by the vertex key and keyframe motions.
int32_t MotionKeyAt(float time, float start, int32_t first, int32_t last, uint8_t useDuration,
                    float duration);
// |last - first| × 1000/30 + start, or start + duration.
float MotionRangeLength(float start, int32_t first, int32_t last, uint8_t useDuration, float duration);

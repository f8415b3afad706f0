#pragma once
// The keyframe transform motion (kind 1): plays a key track on a node. Each
// step hands the node the transform from the previous key to the current
// one, so the node's local matrix moves through the track relative to where
// it stood at the start; an optional lead-in first blends the node towards
// the pose the track expects at its first key.
//
// Ownership: the motion owns its name; the track and node are references,
// both links: once the node is deleted the motion lets go of it and of its
// track (the node's own), once the track is removed of the track, and moves
// nothing.

#include "keytrack.h"
#include "motion.h"
#include "movable.h"
#include "quaternion.h"

#include <cstdint>
#include <optional>
#include <string>

constexpr uint8_t ZANIMATION_KIND_KEYFRAME = 1;

class CKeyframeMotion : public CMotion, private CNodeLinkListener
{
  public:
    CKeyframeMotion();

    // A null text leaves no name.
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    void SetStart(float ms);
    void SetFirstKey(int32_t key);
    void SetLastKey(int32_t key);
    void SetDuration(float ms) override;
    void SetUseDuration(uint8_t flag);
    float GetStart() const { return FStart; }
    int32_t GetFirstKey() const { return FFirstKey; }
    int32_t GetLastKey() const { return FLastKey; }
    // The lead-in ends at this matrix's rotation and translation (start
    // above 0); otherwise only the lead-in rotation is cleared.
    void SetLeadInTarget(const float *m);
    int32_t KeyAt(float time) const;
    void SetTrack(CKeyTrack *track) { FTrack = track; }
    CKeyTrack *GetTrack() const { return FTrack.Get(); }
    void SetNode(CMovable *node) { FNode = node; }
    CMovable *GetNode() const { return FNode; }
    const CQuaternion &GetLeadInRotation() const { return FLeadInRotation; }
    const CVector3 &GetLeadInOffset() const { return FLeadInOffset; }

    void Apply() override;
    void Reset(bool keep) override;
    CMotion *Clone() const override;
    // "7443" and "7469", then the common chunks.
    bool Write(CChunkStream &stream) override;

    uint8_t OptionA = 0;
    // Set, the play action starts the motion on the named node and every
    // node below it.
    uint8_t OptionB = 1;
    uint8_t OptionC = 0;
    uint8_t BlendPosition = 1;
    uint8_t BlendOrientation = 1;
    uint32_t Reserved = 0;

  private:
    void UpdateDuration();
    void LinkedNodeGone(CNodeLink &) override { FTrack = nullptr; }
    void TakeLeadIn(const CMatrix4 &m);

    CMatrix4 FPreviousInverse;
    float FStart = 0.0f;
    CQuaternion FLeadInRotation;
    CVector3 FLeadInOffset{0.0f, 0.0f, 0.0f};
    std::optional<std::string> FName;
    int32_t FFirstKey = 0;
    int32_t FLastKey = -1;
    float FDuration = 0.0f;
    uint8_t FUseDuration = 0;
    CMatrix4 FLeadInMatrix;
    // The node's track; let go of when the track or the node is deleted.
    TNodeLink<CKeyTrack> FTrack;
    TNodeLink<CMovable> FNode{static_cast<CNodeLinkListener *>(this)};
};

#pragma once
// The jump-to motion (kind 6, action code 47): carries a node over a given
// duration from where it stands to the transform its key track holds for one
// key time. Each step hands the node the change since the previous step.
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

constexpr uint8_t ZANIMATION_KIND_JUMP_TO = 6;

class CJumpToMotion : public CMotion, private CNodeLinkListener
{
  public:
    CJumpToMotion();

    // Also the end time; with a track, takes the key's transform as target.
    void SetDuration(float ms) override;
    // An action's value is the duration.
    void SetDurationValue(float ms) override { SetDuration(ms); }
    void SetKeyTime(int32_t time) { FKeyTime = time; }
    int32_t GetKeyTime() const { return FKeyTime; }
    // The rotation and translation of m, or none without a duration.
    void SetTarget(const float *m);
    void SetTrack(CKeyTrack *track) { FTrack = track; }
    CKeyTrack *GetTrack() const { return FTrack.Get(); }
    void SetNode(CMovable *node) { FNode = node; }
    CMovable *GetNode() const { return FNode; }
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    const CQuaternion &GetTargetRotation() const { return FTargetRotation; }
    const CVector3 &GetTargetTranslation() const { return FTargetTranslation; }

    void Apply() override;
    void Reset(bool keep) override;
    CMotion *Clone() const override;
    // "7443" and "7469", then the common chunks.
    bool Write(CChunkStream &stream) override;

    uint8_t FlagA = 0;
    uint8_t FlagB = 1;
    uint32_t Value = 0;

  private:
    CMatrix4 KeyMatrix();
    void LinkedNodeGone(CNodeLink &) override { FTrack = nullptr; }

    CMatrix4 FPreviousInverse;
    float FDuration = 1000.0f;
    CQuaternion FTargetRotation;
    CVector3 FTargetTranslation{0.0f, 0.0f, 0.0f};
    std::optional<std::string> FName;
    int32_t FKeyTime = -1;
    // The node's track; let go of when the track or the node is deleted.
    TNodeLink<CKeyTrack> FTrack;
    TNodeLink<CMovable> FNode{static_cast<CNodeLinkListener *>(this)};
};

#pragma once
// The aim motion (kind 4) turns the node it plays on so that one of its
// axes points at another node, every step, for as long as it plays; the
// material motion (kind 13) carries a material for its node and changes no
// transform. With them the rotations that map a coordinate axis onto a
// direction and back.
//
// Ownership: nodes and the material are references, held as links: a
// deleted node is let go and the motion turns nothing. The aim target is the
// motion's target node (resolved from its target name when an action
// starts it).

#include "materialnode.h"
#include "motion.h"
#include "movable.h"

#include <cstdint>

class CMaterialNode;

constexpr uint8_t ZANIMATION_KIND_AIM = 4;
constexpr uint8_t ZANIMATION_KIND_MATERIAL = 13;

// The rotation that maps the unit vector of axis 0, 1 or 2 onto the unit
// direction; the identity for a zero direction or another axis. Where the
// direction lies along a second coordinate axis the turn is taken about
// axis × direction.
void MakeAxisToDirection(CMatrix4 &out, int axis, const CVector3 &dir);
// The inverse rotation: the direction onto the axis.
void MakeDirectionToAxis(CMatrix4 &out, int axis, const CVector3 &dir);
// MakeDirectionToAxis inverted; equal to MakeAxisToDirection up to rounding.
void MakeAxisToDirectionInverted(CMatrix4 &out, int axis, const CVector3 &dir);

class CAimMotion : public CMotion
{
  public:
    // Loops forever, 1000 ms a pass.
    CAimMotion();

    void SetAxis(uint16_t axis) { FAxis = axis; }
    uint16_t GetAxis() const { return FAxis; }
    void SetTurnedNode(CMovable *node) { FTurnedNode = node; }
    CMovable *GetTurnedNode() const { return FTurnedNode; }

    void Apply() override;
    // An offered length becomes the pass length.
    void SetDurationValue(float duration) override { CAnimated::SetDuration(duration); }
    CMotion *Clone() const override;
    // "7443", then the common chunks.
    bool Write(CChunkStream &stream) override;

    uint8_t Invert = 0;
    uint8_t Option2 = 0;
    uint8_t Option3 = 0;
    float Limits1[2] = {0.0f, 0.0f};
    float Limits2[2] = {0.0f, 0.0f};

  private:
    uint16_t FAxis = 2;
    TNodeLink<CMovable> FTurnedNode;
};

class CMaterialMotion : public CMotion
{
  public:
    CMaterialMotion();

    void SetMaterial(CMaterialNode *material) { FMaterial = material; }
    CMaterialNode *GetMaterial() const { return FMaterial; }
    void Apply() override { SetChanged(true); }
    CMotion *Clone() const override;
    // "MATN" with the material's own payload, then the common chunks.
    bool Write(CChunkStream &stream) override;

  private:
    TNodeLink<CMaterialNode> FMaterial;
};

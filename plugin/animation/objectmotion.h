#pragma once
// A movable node's own motion (kind 12): it runs the superseded "OLD"
// actions on its node, up to four at once: a timed translation, a timed
// rotation, the playback of the node's key-track (or vertex-key) animation
// and a jump to one frame of it, the last two with a smooth lead-in. It
// exists only while a world runs and writes nothing to the world file.
//
// Ownership: the actions and the node are links (a host may remove an
// action, or its event, while it runs: the activity then ends where it is);
// the lead-in vertex arrays are owned.

#include "action.h"
#include "matrix4.h"
#include "motion.h"
#include "movable.h"
#include "quaternion.h"

#include <cstdint>
#include <vector>

class CMovable;

class CObjectMotion : public CMotion
{
  public:
    // It has no length of its own: it runs while the world runs, its
    // activities ending themselves, and its time is the world time it has
    // run.
    CObjectMotion()
    {
        SetKind(ZANIMATION_KIND_OBJECT);
        SetLoopForever(1);
        SetFreeRunning(1);
    }
    CMotion *Clone() const override;
    bool Write(CChunkStream &) override { return true; }
    // Runs the activities at the motion's elapsed time.
    void Apply() override { Update(GetElapsed()); }

    void SetNode(CMovable *node) { FNode = node; }
    CMovable *GetNode() const { return FNode; }

    void StartTranslation(CTranslationAction *action);
    void StopTranslation();
    void StartRotation(CRotationAction *action);
    void StopRotation();
    void JumpTo(CAnimationJumpAction *action);
    void StopJump();
    // Starts the node's animation; dropped when the node has neither a key
    // track nor vertex keys with a key.
    void Play(CAnimationPlayAction *action);
    void StopPlay();
    using CAnimated::JumpTo;
    using CAnimated::Play;

    // One step at time (ms): rotation, translation, animation, jump; the
    // node's local matrix takes what they produced.
    void Update(float time);
    // The node's middle, world and plain world matrices from its local
    // matrix and the animation pose.
    void ComposeNodeMatrices() const;

    // The frame of the playing animation at ms after its start.
    uint32_t FrameAt(float ms) const;

    CTranslationAction *GetTranslation() const { return FTranslation; }
    CRotationAction *GetRotation() const { return FRotation; }
    CAnimationJumpAction *GetJump() const { return FJump; }
    CAnimationPlayAction *GetPlaying() const { return FPlay; }
    uint32_t GetFrame() const { return FFrame; }
    float GetPeriod() const { return FPeriod; }
    const CMatrix4 &GetAnimationMatrix() const { return FAnimationMatrix; }
    float GetTime() const { return FTime; }

  private:
    // The play settings that the frame rules read.
    struct CPlayRange
    {
        int32_t First = 0;
        int32_t Last = 0;
        uint32_t Offset = 0;
    };
    void PrepareLeadIn(uint32_t target, uint8_t lockBits);
    void BlendLeadIn(float f);
    // The key at the frame into the animation matrix and the mesh.
    void ShowFrame(uint32_t frame);
    void CopyKeyVertices(uint32_t frame);
    uint32_t EndFrame() const;
    float LeadInMs() const;
    bool UpdatePlay(float time);
    bool UpdateJump(float time);

    TNodeLink<CTranslationAction> FTranslation;
    TNodeLink<CRotationAction> FRotation;
    TNodeLink<CAnimationJumpAction> FJump;
    TNodeLink<CAnimationPlayAction> FPlay;
    float FTranslationStart = 0.0f;
    float FRotationStart = 0.0f;
    float FJumpStart = 0.0f;
    float FPlayStart = 0.0f;
    CMatrix4 FRotationUndo;
    float FTranslationDone[3] = {0.0f, 0.0f, 0.0f};
    uint32_t FFrame = 0;
    uint32_t FPreviousFrame = 0;
    CQuaternion FFromRotation;
    CQuaternion FToRotation;
    float FFromPosition[3] = {0.0f, 0.0f, 0.0f};
    float FDeltaPosition[3] = {0.0f, 0.0f, 0.0f};
    CMatrix4 FAnimationMatrix;
    float FPeriod = 0.0f;
    uint8_t FForward = 1;
    uint32_t FLoopsLeft = 0;
    CPlayRange FRange;
    uint32_t FJumpOffset = 0;
    std::vector<float> FDeltaVertices;
    std::vector<float> FFromVertices;
    TNodeLink<CMovable> FNode;
    float FTime = 0.0f;
};

#pragma once
// The base of every motion: an animated object that, while it plays, makes
// for each world step a transform (the step matrix) that the node it plays
// on folds into its local matrix, re-expressed from a chosen reference frame
// (local, parent, world, camera, target node, fixed matrix). Motions write
// their common settings as the sub-chunk "7444".
//
// Ownership: a motion owns its target name; the target node, completion
// counter and completion event are references. The target node and the
// completion event are links: a motion whose target is deleted keeps its
// name and no longer refers to it, and one whose completion event its host
// removed triggers none. The nodes a motion plays on hold it by link, as the
// world's motion list may delete it while a node is out of the world's tree.

#include "animated.h"
#include "checkedpointer.h"
#include "chunkstream.h"
#include "itemlists.h"
#include "matrix4.h"
#include "namednode.h"

#include <cstdint>
#include <optional>
#include <string>

class CEvent;
class CMotionList;
class CMovable;
class CNamedNode;
class CSequenceEntry;

// Reference-frame bits of a motion.
constexpr uint8_t ZANIMATION_REFERENCE_LOCAL = 1;
constexpr uint8_t ZANIMATION_REFERENCE_PARENT = 2;
constexpr uint8_t ZANIMATION_REFERENCE_WORLD = 4;
constexpr uint8_t ZANIMATION_REFERENCE_CAMERA = 8;
constexpr uint8_t ZANIMATION_REFERENCE_TARGET = 16;
constexpr uint8_t ZANIMATION_REFERENCE_FIXED = 32;
constexpr uint8_t ZANIMATION_REFERENCE_CAPTURE = 64;
constexpr uint8_t ZANIMATION_REFERENCE_OWN_ORIGIN = 128;

// Motion kinds this library builds.
constexpr uint8_t ZANIMATION_KIND_ROTATE = 2;
constexpr uint8_t ZANIMATION_KIND_MOVE = 3;
constexpr uint8_t ZANIMATION_KIND_ARCBALL = 5;
constexpr uint8_t ZANIMATION_KIND_OBJECT = 12;
constexpr uint8_t ZANIMATION_KIND_SPEECH_SCRIPT = 14;

class CMotion : public CListItem, public CAnimated, public CLinkTarget
{
  public:
    CMotion() = default;
    // Leaves the motion list that holds it.
    ~CMotion() override;

    virtual uint8_t GetKind() const { return FKind; }
    // A new motion of the same class and settings; none in the base.
    virtual CMotion *Clone() const { return nullptr; }
    virtual bool Write(CChunkStream &stream) = 0;
    virtual bool Read(CChunkStream &) { return true; }

    // The motion evaluates itself in Apply; the base changes nothing.
    void Apply() override {}
    void Reset(bool) override {}
    void Rewind() override;
    // A length offered from outside is ignored.
    void SetDurationValue(float) override {}

    // Folds the step matrix into the node's local matrix (see the reference
    // bits).
    void Apply(CMovable &node);
    // Fills the node's record for this motion when the flags ask for a
    // captured or fixed reference.
    void CaptureReference(CMovable &node, CMatrix4 &record) const;
    // The step matrix (step set) or the current matrix.
    void GetMatrix(float *out, bool step) const;
    void SetReferenceFlags(uint8_t flags);
    uint8_t GetReferenceFlags() const { return FReferenceFlags; }
    bool GetUseCapturedReference() const { return FUseCapturedReference != 0; }
    void SetFixedReference(const float *m);
    void SetTargetNode(CNamedNode *node);
    CNamedNode *GetTargetNode() const { return FTargetNode; }
    void SetTargetName(const char *text);
    const std::optional<std::string> &GetTargetName() const { return FTargetName; }
    void CopyTo(CMotion &destination) const;
    // The common sub-chunks: "7444", and "7486" with the sound name.
    void WriteBase(CChunkStream &stream) const;

    bool IsCopy() const { return FIsCopy != 0; }
    bool GetChanged() const { return FChanged != 0; }
    void SetChanged(bool flag) { FChanged = flag ? 1 : 0; }

    CMatrix4 CurrentMatrix;
    CMatrix4 StepMatrix;
    int32_t OwnerActionId = -1;
    // Set while the motion's start is counted in its owner action's running
    // count, which it gives back once: when it ends or is stopped (not
    // copied).
    uint8_t Counted = 0;
    uint8_t RemoveWhenFinished = 1;
    uint8_t DrivenByPosition = 0;
    // Where an action starts the motion, in ms; becomes the action's delay.
    float StartOffset = 0.0f;
    // Triggered when the world's motion list finds the motion finished
    // (not owned).
    TNodeLink<CEvent> CompletionEvent;
    // The running sequence the motion works for, told apart but never
    // followed.
    TIdentity<CSequenceEntry> SequenceEntry;
    // Set for the motions a node keeps for itself (its object motion and
    // its move and rotate ramps): the world's motion list never deletes
    // them, it only lets go of them.
    uint8_t OwnedByNode = 0;
    // The motion list that holds the motion, null when none (kept by the
    // list).
    CMotionList *GetHolder() const { return FHolder; }

  protected:
    void SetKind(uint8_t kind) { FKind = kind; }
    void MarkCopy() { FIsCopy = 1; }

  private:
    friend class CMotionList;
    CMatrix4 ReferenceFor(CMovable &node) const;

    CMotionList *FHolder = nullptr;

    uint8_t FIsCopy = 0;
    uint8_t FKind = 0;
    uint8_t FReferenceFlags = ZANIMATION_REFERENCE_LOCAL;
    CMatrix4 FFixedReference;
    uint8_t FUseCapturedReference = 0;
    TNodeLink<CNamedNode> FTargetNode;
    std::optional<std::string> FTargetName;
    uint8_t FChanged = 0;
};

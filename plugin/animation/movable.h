#pragma once
// Movable nodes: the named nodes of a world that can be placed and moved.
// A movable keeps its transform as matrices, shows it as the properties
// "Transform", "Translation" and "Rotation", refers to the chunk node that
// gives it a shape, and keeps an entry (with a reference matrix) for each
// motion playing on it.
//
// Ownership: the shape and the motions are not owned; the motion entries
// are.

#include "chunknode.h"
#include "itemlists.h"
#include "matrix4.h"
#include "namednode.h"
#include "quaternion.h"

#include <cstdint>

class CMotion;
class CMovable;

// The world as motions and movables see it, until the run-time world takes
// its place: the size factor of its translations, the camera of its first
// view, and the transform update after an edit.
class CMotionWorld
{
  public:
    virtual ~CMotionWorld() = default;
    virtual float GetSizeFactor() const { return 1.0f; }
    // The camera node of the first view; none here.
    virtual CMovable *GetViewCamera() const { return nullptr; }
};

// A motion playing on a node, and the reference matrix captured for it.
class CMotionEntry : public CListItem
{
  public:
    CMotion *Motion = nullptr;
    CMatrix4 Reference;
};

class CMovable : public CNamedNode
{
  public:
    CMovable();
    ~CMovable() override;

    virtual void SetShape(CChunkNode *shape) { FShape = shape; }
    CChunkNode *GetShape() const { return FShape; }
    const void *GetShapeObject() const override { return FShape; }
    // The world this node's root belongs to; null when not in a world.
    CMotionWorld *GetWorld();

    void SetLocalMatrix(const float *m);
    void GetLocalMatrix(float *m) const;
    void SetWorldMatrix(const float *m);
    void GetWorldMatrix(float *m) const;
    void SetBaseMatrix(const float *m);
    void GetBaseMatrix(float *m) const;
    // The base matrices composed up the movable ancestors.
    CMatrix4 GetBaseWorldMatrix() const;

    // Folds a transform into the pending motion matrix, then updates.
    void TransformBy(const CMatrix4 &m);
    void RotateByQuaternion(const CQuaternion &q);
    void RotateAboutAxis(float radians, int axis);
    void TranslateBy(float x, float y, float z);
    // LocalMatrix = T(t) × M × T(-t) × LocalMatrix.
    void RotateInPlace(const CMatrix4 &m);
    void SetOrientation(const CQuaternion &q);
    void SetOrientationMatrix(const CMatrix4 &m);
    void MoveBy(const CVector3 &v);
    void SetPosition(float x, float y, float z);
    CVector3 GetPosition() const;

    // Moves the node under the new parent (a root or none: under the
    // world's "RootNode"), keeping its world placement when asked. A new
    // parent inside the node's own subtree is refused.
    bool Reparent(CNamedNode *newParent, bool keepPlacement, bool updateProperty);

    CMotionEntry *AddMotion(CMotion *motion);
    void RemoveMotion(CMotionEntry *entry);
    void RemoveMotionOf(CMotion *motion);
    CMotionEntry *GetFirstMotion() const;
    CMotionEntry *FindMotionEntry(const CMotion *motion) const;

    // Runs the per-frame transform update on this node's subtree.
    void UpdateTransforms();

    CMatrix4 LocalMatrix;
    CMatrix4 MiddleMatrix;
    CMatrix4 WorldMatrix;
    CMatrix4 MotionMatrix;
    CMatrix4 BaseMatrix;
    uint8_t Changed = 0;
    uint8_t Enabled = 1;

  protected:
    void AddKind(uint8_t bits) { SetFlags(static_cast<uint8_t>(GetFlags() | bits)); }

  private:
    CChunkNode *FShape = nullptr;
    CItemList FMotions;
};

// M = identity; from the node up to the top, M = LocalMatrix × M for every
// movable node on the way.
CMatrix4 ComputeWorldFromLocals(const CNamedNode *node);
// The angle less the whole turns toward zero, for angles outside ±2π.
float ReduceTurns(float radians);

// The root of a world as motions see it: a root node with its world.
class CMotionRootNode : public CRootNode
{
  public:
    explicit CMotionRootNode(CMotionWorld *world) : CRootNode(world), FMotionWorld(world)
    {
        SetName("RootNode");
    }
    CMotionWorld *GetMotionWorld() const { return FMotionWorld; }

  private:
    CMotionWorld *FMotionWorld;
};

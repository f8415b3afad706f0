#pragma once
// Movable nodes: the named nodes of a world that can be placed and moved.
// A movable keeps its transform as matrices, shows it as the properties
// "Transform", "Translation" and "Rotation", refers to the chunk node that
// gives it a shape, and keeps an entry (with a reference matrix) for each
// motion playing on it.
//
// Ownership: the motions are not owned; the motion entries are. The shape
// belongs to the chunk tree it lies in; a shape that a re-parent took out of
// its tree and could not place again belongs to the node until it joins a
// tree again.

#include "chunknode.h"
#include "itemlists.h"
#include "matrix4.h"
#include "motionlist.h"
#include "namednode.h"
#include "quaternion.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class CKeyTrack;
class CMotion;
class CVertexKeys;
class CMovable;
class CAxisRampMotion;
class CWorldContainer;

// What the transform walk tells its world and asks of it.
class CTransformUpdate
{
  public:
    virtual ~CTransformUpdate() = default;
    // Something moved this frame (a playing motion, live particles).
    virtual void MarkMoving() {}
    // A queued navigation change is folded into the node's local matrix.
    virtual void NavigationFolded(CNamedNode *, const CMatrix4 &) {}
    // The accumulated matrix of the camera the pointer navigates with;
    // null when none.
    virtual const CMatrix4 *GetNavigationFrame() const { return nullptr; }
};

// The per-frame transform walk over the node and all its named-node
// children. Unless matricesOnly, the nodes' motions run (those that
// finished and are removed when finished leave the node) and the queued
// navigation is folded in; pending changes are folded into the local
// matrices (a node's object motion composes its own matrices and then keeps
// them pending), and the middle, world and accumulated matrices follow.
// The context may be null.
void UpdateTransformTree(CNamedNode *node, bool matricesOnly, CTransformUpdate *context);

// The world as motions and movables see it (the run-time world of zruntime
// implements it): the size factor of its translations, the camera of its
// first view, the node container of its shapes, and the transform update
// after an edit. Roots name it by link: a root kept past its world names
// none.
class CMotionWorld : public CLinkTarget
{
  public:
    CMotionWorld() = default;
    virtual ~CMotionWorld() { ClearLinks(); }
    virtual float GetSizeFactor() const { return 1.0f; }
    // The transform walk from the node; without a world of its own no
    // navigation or still-frame state takes part.
    virtual void UpdateTransforms(CNamedNode *node, bool matricesOnly)
    {
        UpdateTransformTree(node, matricesOnly, nullptr);
    }
    // The camera node of the first view; none here.
    virtual CMovable *GetViewCamera() const { return nullptr; }
    // Where the shapes of nodes without a movable parent live (not owned);
    // none once that container went.
    virtual CWorldContainer *GetContainer() const;
    void SetContainer(CWorldContainer *container);
    // The world's motion list: the motions it steps and purges. It owns the
    // copies that actions start; the nodes' own motions stay theirs.
    CMotionList &GetMotionList() { return FMotionList; }
    const CMotionList &GetMotionList() const { return FMotionList; }
    // Lists the motion unless it is listed already.
    void AddRunningMotion(CMotion *motion) { FMotionList.Add(motion); }

  private:
    // Objects that joined a world root's tree with the node (the world
    // takes in those another world listed); a bare world keeps none.
    virtual void ObjectsJoined(CNamedNode *) {}
    friend class CMotionRootNode;

    // By link: the host may delete the container before the world.
    TNodeLink<CWorldContainer> FContainer;
    CMotionList FMotionList;
};

// The least of a node's vertex animation: its clips and its key list with
// the range words that clearing zeroes.
class CVertexAnimation : public CListItem
{
  public:
    CVertexAnimation() = default;
    CVertexAnimation(const CVertexAnimation &other) : Clips(other.Clips), Keys(other.Keys)
    {
        std::copy(other.Range, other.Range + 3, Range);
        Extra = other.Extra;
    }
    int32_t GetClipCount() const { return static_cast<int32_t>(Clips.size()); }
    // Empties the key list and zeroes the range words.
    void Clear()
    {
        Keys.clear();
        Range[0] = Range[1] = Range[2] = 0;
        Extra = 0;
    }

    std::vector<uint32_t> Clips;
    std::vector<float> Keys;
    uint32_t Range[3] = {0, 0, 0};
    uint32_t Extra = 0;
};

class CVertexAnimationList : public CItemList
{
};

// A motion playing on a node, and the reference matrix captured for it.
// The link clears when the motion is deleted; the node's next step drops
// the entry.
class CMotionEntry : public CListItem
{
  public:
    TNodeLink<CMotion> Motion;
    CMatrix4 Reference;
};

class CMovable : public CNamedNode
{
  public:
    CMovable();
    // A new node with copies of the other's vertex animations.
    explicit CMovable(const CMovable &other);
    ~CMovable() override;

    CVertexAnimationList &GetVertexAnimations() { return FVertexAnimations; }
    void AddVertexAnimation(CVertexAnimation *animation) { FVertexAnimations.Append(animation); }
    static void ClearAnimation(CVertexAnimation *animation)
    {
        if (animation)
            animation->Clear();
    }

    virtual void SetShape(CChunkNode *shape) { FShape = shape; }
    CChunkNode *GetShape() const { return FShape; }
    const void *GetShapeObject() const override { return FShape; }
    // Tells a scene-node shape and keeps the flag.
    void SetVisible(uint8_t flag);
    bool IsShapeVisible() const;
    void RestoreVisibility();
    // A shape of the mesh, mesh-object or bones class.
    bool HasMeshShape() const;
    // 1 for roots, meshes and cameras; 4 for a particle system; else 2.
    int32_t GetShapeKind() const;
    void Enable() { Enabled = 1; }
    void Disable() { Enabled = 0; }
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
    // t = t + R·(x, y, z), R being m without its translation.
    void MoveInFrame(float x, float y, float z, const CMatrix4 &m);
    CVector3 GetCentre() const { return GetPosition(); }
    void SetPosition(float x, float y, float z);
    CVector3 GetPosition() const;

    // Moves the node under the new parent (a root or none: under the
    // world's "RootNode"), keeping its world placement when asked. The shape
    // becomes the last child of the new parent's shape, or joins the world's
    // container without a parent; a parent without a shape leaves it out of
    // the tree. A new parent inside the node's own subtree is refused and
    // nothing changes.
    bool Reparent(CNamedNode *newParent, bool keepPlacement, bool updateProperty);
    // Moves the node behind the sibling (or last under a movable new parent,
    // or under the world's "RootNode"), keeping its world placement. The
    // shape follows the sibling's shape, else becomes the last child of a
    // movable parent's shape, else joins the world's container; when the
    // shape it is to join is missing it stays out of the tree. A new parent
    // that is neither movable nor a root, or a move that would close a
    // cycle, changes nothing.
    bool ReparentAfter(CNamedNode *newParent, CNamedNode *sibling);

    // The node's object motion (kind 12); made, listed and started when
    // there is none and create is set.
    CMotion *FindOrCreateMotion(CMotionWorld *world, bool create);
    // Ramps toward the position or the angles (radians, whole turns beyond
    // ±2π dropped) over the duration.
    void MoveTo(CMotionWorld *world, float x, float y, float z, float duration, uint8_t loop, uint8_t mode);
    void RotateTo(CMotionWorld *world, float a, float b, float c, float duration, uint8_t loop, uint8_t mode);
    void StopMove();
    void StopRotate();
    CAxisRampMotion *GetMoveMotion() const { return FMoveMotion.get(); }
    CAxisRampMotion *GetRotateMotion() const { return FRotateMotion.get(); }

    // The vertex animation keys of the node's mesh; none here.
    virtual CVertexKeys *GetVertexKeys() const { return nullptr; }
    // The node's key tracks, owned by the node.
    void AddKeyTrack(CKeyTrack *track);
    // Deletes the track when it is one of the node's.
    void RemoveKeyTrack(CKeyTrack *track);
    CKeyTrack *GetFirstKeyTrack() const;
    // The first track of that name (case-sensitive); null for a null name.
    CKeyTrack *FindKeyTrack(const char *name) const;

    CMotionEntry *AddMotion(CMotion *motion);
    void RemoveMotion(CMotionEntry *entry);
    void RemoveMotionOf(CMotion *motion);
    CMotionEntry *GetFirstMotion() const;
    CMotionEntry *FindMotionEntry(const CMotion *motion) const;

    // Brings this node's subtree up to date after an edit: pending changes
    // are folded in (the world's transform walk, matrices only).
    void UpdateTransforms();

    CMatrix4 LocalMatrix;
    CMatrix4 MiddleMatrix;
    CMatrix4 WorldMatrix;
    CMatrix4 MotionMatrix;
    CMatrix4 BaseMatrix;
    uint8_t Changed = 0;
    uint8_t Visible = 0;
    uint8_t InitialVisible = 0;
    uint8_t Enabled = 1;
    // Translation axes the node's object motion leaves alone: 1 x, 2 y, 4 z.
    uint8_t AxisLocks = 0;
    // A change made to the node from outside its motions, folded in by its
    // object motion at its next step.
    CMatrix4 PendingChange;
    // The world matrix without the object motion's animation pose.
    CMatrix4 PlainWorldMatrix;
    // Set when the node's transform was changed from outside.
    uint8_t OutsideChange = 0;
    // Set to 1 when an object-motion play ends; the "Object's motion
    // completion" event takes it.
    uint32_t MotionCompletion = 0;
    // A camera node's stereo view: the flag (the views following the camera
    // draw both eyes, interlaced on the displays), its value before the last
    // change, and the second flag.
    uint8_t Stereo = 0;
    uint8_t PreviousStereo = 0;
    uint8_t SecondStereo = 0;
    // A change the pointer navigation queued, folded in by the next full
    // transform update.
    CMatrix4 NavigationMatrix;
    uint8_t NavigationDirty = 0;
    // The local matrices from the top movable ancestor down, without the
    // object motion's animation pose.
    CMatrix4 AccumulatedMatrix;

  protected:
    void AddKind(uint8_t bits) { SetFlags(static_cast<uint8_t>(GetFlags() | bits)); }
    // Makes the shape the node's own (until it joins a tree) and attaches it.
    void AdoptShape(std::unique_ptr<CChunkNode> shape);

  private:
    // Takes the shape out of its tree and puts it after the sibling's shape,
    // or last under the parent's shape, or (neither given) into the world's
    // container; a sibling or parent without a shape leaves it out.
    void MoveShape(const CNamedNode *sibling, const CNamedNode *parent);
    void OwnShape(CChunkNode *shape);
    void ReleaseShape(CChunkNode *shape);
    bool OwnsShape(const CChunkNode *shape) const;

    void StartRamp(CMotionWorld *world, std::unique_ptr<CAxisRampMotion> &slot, const float *targets,
                   float duration, uint8_t loop, uint8_t mode);

    // Cleared when the shape is deleted, whoever deletes it.
    TNodeLink<CChunkNode> FShape;
    // Shapes outside every tree that are this node's to delete.
    std::vector<std::unique_ptr<CChunkNode>> FOwnedShapes;
    CVertexAnimationList FVertexAnimations;
    CItemList FMotions;
    CItemList FKeyTracks;
    std::unique_ptr<CAxisRampMotion> FRotateMotion;
    std::unique_ptr<CAxisRampMotion> FMoveMotion;
    std::unique_ptr<CMotion> FObjectMotion;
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
    explicit CMotionRootNode(CMotionWorld *world) : FMotionWorld(world) { SetName("RootNode"); }
    // None once the world went.
    CMotionWorld *GetMotionWorld() const { return FMotionWorld; }

  private:
    void SubtreeJoined(CNamedNode *node) override;

    // By link: a root kept past its world names none, and the nodes below
    // it find no world container to move their shapes into.
    TNodeLink<CMotionWorld> FMotionWorld;
};

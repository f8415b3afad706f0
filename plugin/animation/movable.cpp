/*
 * Places movable nodes and carries their matrices down the node tree. Edits either write
 * LocalMatrix directly or gather in MotionMatrix, and UpdateTransformTree then visits parents
 * before children, runs the motions in a full walk, folds in the pending changes and derives the
 * world matrices. Re-parenting moves the node and its shape together and recomputes LocalMatrix
 * from the world matrices, so it relies on an earlier walk having brought those up to date. Ramps
 * and the object motion are made on first use, kept by the node, and listed both in the node's
 * entries and in the world's motion list.
 */
#include "movable.h"

#include "chunkregistry.h"
#include "keytrack.h"
#include "meshnode.h"
#include "meshobject.h"
#include "motion.h"
#include "objectmotion.h"
#include "particlesystem.h"
#include "property.h"
#include "rampmotion.h"
#include "scenenode.h"
#include "worldcontainer.h"

#include <algorithm>

#include <cmath>
#include <cstring>

namespace {

constexpr float ZANIMATION_TWO_PI = 6.2831855f;

CMatrix4 FromFloats(const float *m)
{
    CMatrix4 out;
    std::memcpy(out.m, m, sizeof out.m);
    return out;
}

CMatrix4 Translation(const CVector3 &v)
{
    CMatrix4 out;
    out.SetTranslation(v);
    return out;
}

void AddNamedProperty(CNamedItemList &list, CProperty *property, const char *name)
{
    property->SetName(name);
    // Addressable by name, not stored with the node's items.
    property->SetFlags(0x01, true);
    property->SetFlags(0x06, false);
    CNamedItem *item = property;
    list.Add(item);
}

// Whether node is top or lies below it (attachments included).
bool IsWithin(const CChunkNode *node, const CChunkNode *top)
{
    for (; node; node = node->GetParent())
        if (node == top)
            return true;
    return false;
}

// Gives null for a node that is not movable as well as for a movable without a shape.
CChunkNode *ShapeOf(const CNamedNode *node)
{
    auto *movable = dynamic_cast<const CMovable *>(node);
    return movable ? movable->GetShape() : nullptr;
}

} // namespace

CMovable::CMovable()
{
    SetFlags(ZWORLD_NODE_MOVABLE);
    // The other two properties are built on this one, so it is made first.
    auto *transform = new CProperty(&LocalMatrix);
    AddNamedProperty(*this, transform, "Transform");
    AddNamedProperty(*this, new CProperty(ZWORLD_VALUE_VECTOR, transform, 0), "Translation");
    AddNamedProperty(*this, new CProperty(ZWORLD_VALUE_ROTATION, transform, 0), "Rotation");
}

// Runs the default constructor, so the copy has its own three properties and starting matrices;
// shape, motions and key tracks are not taken over.
CMovable::CMovable(const CMovable &other) : CMovable()
{
    for (CListItem *item = other.FVertexAnimations.GetFirst(); item; item = item->GetNext())
        FVertexAnimations.Append(new CVertexAnimation(*static_cast<CVertexAnimation *>(item)));
}

CMovable::~CMovable() = default;

void CMovable::SetVisible(uint8_t flag)
{
    // A shape that is no scene node, or no shape, is left alone, yet the flag is still stored
    // below.
    if (auto *scene = dynamic_cast<CSceneNode *>(FShape.Get()))
        scene->SetHidden(flag == 0, true);
    Visible = flag;
}

bool CMovable::IsShapeVisible() const
{
    auto *scene = dynamic_cast<const CSceneNode *>(FShape.Get());
    return scene && scene->IsVisible();
}

void CMovable::RestoreVisibility()
{
    // Comparing truth values makes any non-zero InitialVisible count as visible. Without a
    // scene-node shape the node counts as hidden.
    if (IsShapeVisible() != (InitialVisible != 0))
        SetVisible(InitialVisible);
}

bool CMovable::HasMeshShape() const
{
    return FShape && (FShape->HasTag(ChunkTag("MMES")) || FShape->HasTag(ChunkTag("MESH")) ||
                      FShape->HasTag(ChunkTag("BNEY")));
}

int32_t CMovable::GetShapeKind() const
{
    // The node's own flags come before its shape: a camera node gives 1 even when its shape is a
    // particle system.
    if (GetFlags() & (ZWORLD_NODE_ROOT | ZWORLD_NODE_MESH | ZWORLD_NODE_CAMERA))
        return 1;
    return FShape && FShape->HasTag(ChunkTag("PSYS")) ? 4 : 2;
}

void CMovable::MoveInFrame(float x, float y, float z, const CMatrix4 &m)
{
    CMatrix4 rotation = m;
    // Only the turn and scale of m act on the offset; its translation would be added to every
    // move.
    rotation.ClearTranslation();
    CVector3 offset;
    rotation.TransformPoint(CVector3(x, y, z), offset);
    MoveBy(offset);
}

CWorldContainer *CMotionWorld::GetContainer() const
{
    return FContainer;
}

void CMotionWorld::SetContainer(CWorldContainer *container)
{
    FContainer = container;
}

void CMotionRootNode::SubtreeJoined(CNamedNode *node)
{
    if (CMotionWorld *world = FMotionWorld)
        world->ObjectsJoined(node);
}

CMotionWorld *CMovable::GetWorld()
{
    // Null when the topmost node is not a motion root, and also when the root has outlived its
    // world.
    auto *root = dynamic_cast<CMotionRootNode *>(GetWorldRoot());
    return root ? root->GetMotionWorld() : nullptr;
}

void CMovable::SetLocalMatrix(const float *m)
{
    LocalMatrix = FromFloats(m);
}
void CMovable::GetLocalMatrix(float *m) const
{
    std::memcpy(m, LocalMatrix.m, sizeof LocalMatrix.m);
}
void CMovable::SetWorldMatrix(const float *m)
{
    WorldMatrix = FromFloats(m);
}
void CMovable::GetWorldMatrix(float *m) const
{
    std::memcpy(m, WorldMatrix.m, sizeof WorldMatrix.m);
}
void CMovable::SetBaseMatrix(const float *m)
{
    BaseMatrix = FromFloats(m);
}
void CMovable::GetBaseMatrix(float *m) const
{
    std::memcpy(m, BaseMatrix.m, sizeof BaseMatrix.m);
}

CMatrix4 CMovable::GetBaseWorldMatrix() const
{
    CMatrix4 m = BaseMatrix;
    // Each ancestor is multiplied on the left, so a node N below P below G gives G × P × N. Nodes
    // that are not movable are passed over without breaking the chain.
    for (const CNamedNode *node = GetParent(); node; node = node->GetParent())
        if (auto *movable = dynamic_cast<const CMovable *>(node);
            movable && (node->GetFlags() & ZWORLD_NODE_MOVABLE))
            movable->BaseMatrix.Multiply(m, m);
    return m;
}

CMatrix4 ComputeWorldFromLocals(const CNamedNode *node)
{
    // Reads the local matrices directly, so edits made since the last walk count, while changes
    // still waiting in MotionMatrix do not.
    CMatrix4 m;
    for (; node; node = node->GetParent())
        if (auto *movable = dynamic_cast<const CMovable *>(node);
            movable && (node->GetFlags() & ZWORLD_NODE_MOVABLE))
            movable->LocalMatrix.Multiply(m, m);
    return m;
}

float ReduceTurns(float radians)
{
    if (radians >= -ZANIMATION_TWO_PI && radians <= ZANIMATION_TWO_PI)
        return radians;
    // Truncation keeps the sign: 7.0 holds one whole turn and becomes about 0.717, and -7.0
    // becomes about -0.717. Exactly one turn returned above unchanged, so a full rotation remains
    // possible as a ramp target.
    const float turns = std::trunc(radians / ZANIMATION_TWO_PI);
    return radians - turns * ZANIMATION_TWO_PI;
}

void CMovable::UpdateTransforms()
{
    // Both branches ask for matrices only, so an edit neither steps the motions nor folds in
    // queued navigation.
    if (CMotionWorld *world = GetWorld())
        world->UpdateTransforms(this, true);
    else
        UpdateTransformTree(this, true, nullptr);
}

namespace {

CMovable *MovableParentOf(const CNamedNode &node)
{
    // Looks at the direct parent alone; under a parent that is not movable, the node is composed
    // as if it were at the top.
    CNamedNode *parent = node.GetParent();
    if (!parent || !(parent->GetFlags() & ZWORLD_NODE_MOVABLE))
        return nullptr;
    return dynamic_cast<CMovable *>(parent);
}

// Runs the node's motions: a playing one moves the node, a finished one
// that is removed when finished leaves the node's list, and so does the
// entry of a motion deleted meanwhile.
void RunNodeMotions(CMovable &node, CTransformUpdate *context)
{
    // Live particles count as movement even when no motion plays on the node.
    if (context && node.GetShapeKind() == 4)
        if (auto *particles = dynamic_cast<CParticleSystem *>(node.GetShape());
            particles && particles->GetParticleCount() > 0)
            context->MarkMoving();
    for (CMotionEntry *entry = node.GetFirstMotion(); entry;) {
        // The entry may be removed below, so its successor is read first.
        auto *next = static_cast<CMotionEntry *>(entry->GetNext());
        CMotion *motion = entry->Motion;
        if (motion && motion->IsPlaying()) {
            if (context && motion->GetChanged())
                context->MarkMoving();
            // The object motion composes the node's matrices below.
            if (motion->GetKind() != ZANIMATION_KIND_OBJECT)
                motion->Apply(node);
        }
        // A finished motion without RemoveWhenFinished keeps its entry, and with it the captured
        // reference matrix.
        if (!motion || (motion->IsInvalid() && motion->RemoveWhenFinished))
            node.RemoveMotion(entry);
        entry = next;
    }
}

void FoldPending(CMovable &node)
{
    node.LocalMatrix.MultiplyBy(node.MotionMatrix);
    // Without this reset the next walk would apply the same change again.
    node.MotionMatrix.SetIdentity();
}

void FoldNavigation(CMovable &node, CTransformUpdate *context)
{
    if (!node.NavigationDirty)
        return;
    // Cleared at once so that a queued change is folded in a single time; the matrix itself is
    // reset at the end.
    node.NavigationDirty = 0;
    CMatrix4 change = node.NavigationMatrix;
    if (!(node.GetFlags() & ZWORLD_NODE_CAMERA)) {
        // The drag was made in the navigating camera's frame: re-express it
        // in the node's own. Only the frame's turn counts: the places of
        // node and camera would otherwise add their offset to every move.
        const CMatrix4 *camera = context ? context->GetNavigationFrame() : nullptr;
        CMatrix4 inverse, frame;
        // AccumulatedMatrix still holds the previous walk's result here, because UpdateOne
        // composes it after this step. The frame is inverse(node) × camera, with the identity
        // standing for a missing camera.
        node.AccumulatedMatrix.Inverse(inverse);
        inverse.Multiply(frame, camera ? *camera : CMatrix4());
        frame.ClearTranslation();
        node.NavigationMatrix.Compose(frame, change);
    }
    // The context receives the change as it is applied to the node, after any re-expression, and
    // before LocalMatrix takes it.
    if (context)
        context->NavigationFolded(&node, change);
    node.LocalMatrix.MultiplyBy(change);
    node.NavigationMatrix.SetIdentity();
}

void ComposeAccumulated(CMovable &node, CMovable *parent)
{
    // The copy is the final result for a node without a movable parent. Otherwise the parent's
    // matrix must already be current, which the parent-first walk ensures.
    node.AccumulatedMatrix = node.LocalMatrix;
    if (parent)
        parent->AccumulatedMatrix.Multiply(node.AccumulatedMatrix, node.LocalMatrix);
}

void UpdateOne(CMovable &node, bool matricesOnly, CTransformUpdate *context)
{
    // Motions run before the lookup below: a finished object motion may drop its entry here, and
    // the node then takes the plain path in the same step.
    if (!matricesOnly)
        RunNodeMotions(node, context);
    CMovable *parent = MovableParentOf(node);
    // With create unset this only searches, so a walk does not give a node an object motion.
    auto *keyed = dynamic_cast<CObjectMotion *>(node.FindOrCreateMotion(nullptr, false));
    // An object motion that belongs to another node does not compose this one.
    if (keyed && keyed->GetNode() == &node) {
        // In a full walk MotionMatrix is left as it is for the object motion to find; only an
        // edit's matrices-only walk folds it in beforehand.
        if (matricesOnly)
            FoldPending(node);
        keyed->ComposeNodeMatrices();
        ComposeAccumulated(node, parent);
        return;
    }
    FoldPending(node);
    if (!matricesOnly)
        FoldNavigation(node, context);
    // With no object motion there is no animation pose to separate, so the middle matrix equals
    // the local one and the plain world matrix equals the world matrix.
    node.MiddleMatrix = node.LocalMatrix;
    node.WorldMatrix = node.LocalMatrix;
    if (parent)
        parent->WorldMatrix.Multiply(node.WorldMatrix, node.LocalMatrix);
    node.PlainWorldMatrix = node.WorldMatrix;
    ComposeAccumulated(node, parent);
    node.Changed = 0;
}

} // namespace

void UpdateTransformTree(CNamedNode *node, bool matricesOnly, CTransformUpdate *context)
{
    if (!node)
        return;
    if (node->GetFlags() & ZWORLD_NODE_MOVABLE)
        if (auto *movable = dynamic_cast<CMovable *>(node))
            UpdateOne(*movable, matricesOnly, context);
    // A mesh read from a file is prepared once its node is updated.
    if (node->GetFlags() & ZWORLD_NODE_MESH)
        if (auto *movable = dynamic_cast<CMovable *>(node))
            if (auto *mesh = dynamic_cast<CMeshNode *>(movable->GetShape());
                mesh && mesh->IsLoaded() && !mesh->IsPrepared()) {
                // Clearing the loaded mark afterwards keeps later walks from preparing the mesh
                // again.
                mesh->Update();
                mesh->SetLoaded(false);
            }
    // Children come after their parent because they multiply by the matrices it has just received.
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        UpdateTransformTree(child, matricesOnly, context);
}

void CMovable::TransformBy(const CMatrix4 &m)
{
    // The change goes through MotionMatrix rather than straight into LocalMatrix, so the update
    // can fold it in for nodes with and without an object motion.
    MotionMatrix.MultiplyBy(m);
    Changed = 1;
    UpdateTransforms();
}

void CMovable::RotateByQuaternion(const CQuaternion &q)
{
    CMatrix4 m;
    q.ToMatrix(m);
    TransformBy(m);
}

void CMovable::RotateAboutAxis(float radians, int axis)
{
    CMatrix4 m;
    m.SetRotationX(radians, axis);
    TransformBy(m);
}

void CMovable::TranslateBy(float x, float y, float z)
{
    TransformBy(Translation(CVector3(x, y, z)));
}

void CMovable::RotateInPlace(const CMatrix4 &m)
{
    // Moving the position to the origin, turning there and moving back keeps it fixed: with t =
    // (5, 0, 0) and a pure rotation M, the node turns but stays at (5, 0, 0). LocalMatrix is
    // written directly and no update runs, so the world matrix follows at the next walk.
    const CVector3 t = GetPosition();
    CMatrix4 a, b, c;
    Translation(t).Multiply(a, m);
    a.Multiply(b, Translation(CVector3(-t.x, -t.y, -t.z)));
    b.Multiply(c, LocalMatrix);
    LocalMatrix = c;
}

void CMovable::SetOrientation(const CQuaternion &q)
{
    CMatrix4 m;
    q.ToMatrix(m);
    SetOrientationMatrix(m);
}

void CMovable::SetOrientationMatrix(const CMatrix4 &m)
{
    // The position is read before the assignment overwrites it; any translation in m is thereby
    // dropped.
    const CVector3 t = GetPosition();
    LocalMatrix = m;
    LocalMatrix.SetTranslation(t);
}

void CMovable::MoveBy(const CVector3 &v)
{
    const CVector3 t = GetPosition();
    LocalMatrix.SetTranslation(CVector3(t.x + v.x, t.y + v.y, t.z + v.z));
}

void CMovable::SetPosition(float x, float y, float z)
{
    // Writes only LocalMatrix, as do MoveBy and the orientation setters; the world matrices change
    // at the next walk.
    LocalMatrix.SetTranslation(CVector3(x, y, z));
}

CVector3 CMovable::GetPosition() const
{
    CVector3 t;
    LocalMatrix.GetTranslation(t);
    return t;
}

void CMovable::AdoptShape(std::unique_ptr<CChunkNode> shape)
{
    // The plain pointer is taken first because the move empties the owning one. A null shape is
    // attached as none and not stored.
    CChunkNode *node = shape.get();
    if (node)
        FOwnedShapes.push_back(std::move(shape));
    SetShape(node);
}

bool CMovable::OwnsShape(const CChunkNode *shape) const
{
    return std::any_of(FOwnedShapes.begin(), FOwnedShapes.end(),
                       [shape](const std::unique_ptr<CChunkNode> &owned) { return owned.get() == shape; });
}

void CMovable::OwnShape(CChunkNode *shape)
{
    // A second owning pointer to the same shape would delete it twice.
    if (!OwnsShape(shape))
        FOwnedShapes.emplace_back(shape);
}

void CMovable::ReleaseShape(CChunkNode *shape)
{
    // The pointer gives up the shape before its slot is erased, since erasing it first would
    // delete a shape that a tree now owns.
    for (auto it = FOwnedShapes.begin(); it != FOwnedShapes.end(); ++it)
        if (it->get() == shape) {
            (void)it->release();
            FOwnedShapes.erase(it);
            return;
        }
}

void CMovable::MoveShape(const CNamedNode *sibling, const CNamedNode *parent)
{
    CChunkNode *shape = FShape;
    if (!shape)
        return;
    // A shape outside every tree that is not ours belongs to someone else:
    // placing it in a tree would give it a second owner.
    if (!shape->GetParent() && !OwnsShape(shape))
        return;
    CChunkNode *follow = nullptr;
    CChunkNode *under = nullptr;
    CWorldContainer *container = nullptr;
    // A given sibling decides alone: when it offers no usable shape to follow, the parent is not
    // consulted.
    if (sibling) {
        follow = ShapeOf(sibling);
        // A top-level node has no list that could take a follower.
        if (follow && !follow->GetParent())
            follow = nullptr;
    } else if (parent) {
        under = ShapeOf(parent);
    } else if (CMotionWorld *world = GetWorld()) {
        container = world->GetContainer();
    }
    // Joining a place inside the shape's own subtree would loop the tree.
    const CChunkNode *place = follow ? follow : under ? under : container;
    // A null place passes this test, and the shape is then taken out of its tree below.
    if (IsWithin(place, shape))
        return;

    shape->Detach();
    if (follow) {
        follow->InsertSiblingsAfter(shape);
    } else if (under) {
        under->AddChild(shape);
    } else if (container) {
        container->AddNode(shape);
    } else {
        // Nowhere to go: out of the tree, and ours until it joins one.
        OwnShape(shape);
        return;
    }
    // The tree owns the shape from here on, so the node must drop any claim of its own.
    ReleaseShape(shape);
}

bool CMovable::Reparent(CNamedNode *newParent, bool keepPlacement, bool updateProperty)
{
    // A root counts as no parent: the node goes under its own world's root, and its world matrix
    // can serve directly as its local one.
    if (newParent && (newParent->GetFlags() & ZWORLD_NODE_ROOT))
        newParent = nullptr;
    CNamedNode *target = newParent ? newParent : GetWorldRoot();
    // Checked before the shape or the node moves, so a refusal leaves both where they were.
    if (!target || Contains(target))
        return false;
    CMatrix4 placement = WorldMatrix;
    if (keepPlacement && newParent) {
        CMatrix4 parentWorld;
        // Finds the nearest movable at or above the new parent, as only movables have a world
        // matrix of use here. With none, the parent matrix stays the identity.
        for (CNamedNode *node = newParent; node; node = node->GetParent())
            if (auto *movable = dynamic_cast<CMovable *>(node);
                movable && (node->GetFlags() & ZWORLD_NODE_MOVABLE)) {
                parentWorld = movable->WorldMatrix;
                break;
            }
        CMatrix4 inverse;
        parentWorld.Inverse(inverse);
        // Local = inverse(parent world) × world. With the parent at x = 10 and the node at x = 12,
        // both unrotated, the new local x is 2.
        inverse.Multiply(placement, WorldMatrix);
    }
    MoveShape(nullptr, newParent);
    if (!AttachTo(target))
        return false;
    // Without keepPlacement the matrices are untouched, so the node keeps its local placement and
    // may appear elsewhere under the new parent.
    if (keepPlacement) {
        LocalMatrix = placement;
        BaseMatrix = placement;
        if (updateProperty)
            if (auto *transform = dynamic_cast<CProperty *>(CNamedItemList::FindByName("Transform")))
                transform->SetAll(placement);
    }
    return true;
}

bool CMovable::ReparentAfter(CNamedNode *newParent, CNamedNode *sibling)
{
    if (newParent && !(newParent->GetFlags() & (ZWORLD_NODE_ROOT | ZWORLD_NODE_MOVABLE)))
        return false;
    auto *movableParent = newParent && (newParent->GetFlags() & ZWORLD_NODE_MOVABLE)
                              ? dynamic_cast<CMovable *>(newParent)
                              : nullptr;
    // A sibling from under another parent gives the node no place in the order; it then goes last
    // under the target.
    const bool behindSibling = movableParent && sibling && sibling->GetParent() == movableParent;
    CNamedNode *target = movableParent ? movableParent : newParent ? newParent : GetWorldRoot();
    // Refused before anything moves, the shape included.
    if (!target || Contains(behindSibling ? sibling : target))
        return false;
    MoveShape(sibling, movableParent);
    const bool moved = behindSibling ? sibling->InsertSiblingAfter(this) : AttachTo(target);
    if (!moved)
        return false;
    if (movableParent) {
        CMatrix4 inverse;
        // World placement is kept as in Reparent, but always, and BaseMatrix is left unchanged.
        // WorldMatrix dates from the last walk, so later direct edits of LocalMatrix are replaced
        // here.
        movableParent->WorldMatrix.Inverse(inverse);
        inverse.Multiply(LocalMatrix, WorldMatrix);
    } else {
        LocalMatrix = WorldMatrix;
    }
    return true;
}

CMotionEntry *CMovable::AddMotion(CMotion *motion)
{
    // Does not look for an existing entry; callers that may add a motion twice check with
    // FindMotionEntry, as StartRamp does.
    auto *entry = new CMotionEntry;
    entry->Motion = motion;
    FMotions.Append(entry);
    return entry;
}

void CMovable::RemoveMotion(CMotionEntry *entry)
{
    FMotions.Remove(entry);
}

void CMovable::RemoveMotionOf(CMotion *motion)
{
    if (CMotionEntry *entry = FindMotionEntry(motion))
        FMotions.Remove(entry);
}

void CMovable::AddKeyTrack(CKeyTrack *track)
{
    FKeyTracks.Append(track);
}

void CMovable::RemoveKeyTrack(CKeyTrack *track)
{
    // The membership test keeps a track of another node from being removed through this list.
    if (track && FKeyTracks.Holds(track))
        FKeyTracks.Remove(track);
}

CKeyTrack *CMovable::GetFirstKeyTrack() const
{
    return static_cast<CKeyTrack *>(static_cast<CListItem *>(FKeyTracks.GetFirst()));
}

CKeyTrack *CMovable::FindKeyTrack(const char *name) const
{
    if (!name)
        return nullptr;
    for (CListItem *item = FKeyTracks.GetFirst(); item; item = item->GetNext()) {
        auto *track = static_cast<CKeyTrack *>(item);
        // Unnamed tracks are skipped, since strcmp must not receive null.
        if (track->GetName() && std::strcmp(track->GetName(), name) == 0)
            return track;
    }
    return nullptr;
}

CMotionEntry *CMovable::GetFirstMotion() const
{
    return static_cast<CMotionEntry *>(FMotions.GetFirst());
}

CMotionEntry *CMovable::FindMotionEntry(const CMotion *motion) const
{
    // A null argument matches an entry whose motion has been deleted, because the link in it is
    // then null.
    for (CListItem *item = FMotions.GetFirst(); item; item = item->GetNext())
        if (auto *entry = static_cast<CMotionEntry *>(item); entry->Motion == motion)
            return entry;
    return nullptr;
}

CMotion *CMovable::FindOrCreateMotion(CMotionWorld *world, bool create)
{
    // A motion found here is returned as it is, neither listed in the world nor started again.
    for (CMotionEntry *entry = GetFirstMotion(); entry; entry = static_cast<CMotionEntry *>(entry->GetNext()))
        if (entry->Motion && entry->Motion->GetKind() == ZANIMATION_KIND_OBJECT)
            return entry->Motion;
    if (!create)
        return nullptr;
    // The object outlives its entry: once the entry has left the list, a later call adds and plays
    // the same motion again.
    if (!FObjectMotion) {
        auto motion = std::make_unique<CObjectMotion>();
        motion->SetNode(this);
        // Tells the world's list to let go of the motion instead of deleting it, which would leave
        // the node's owning pointer dangling.
        motion->OwnedByNode = 1;
        FObjectMotion = std::move(motion);
    }
    AddMotion(FObjectMotion.get());
    if (world)
        world->AddRunningMotion(FObjectMotion.get());
    FObjectMotion->Play();
    return FObjectMotion.get();
}

void CMovable::StartRamp(CMotionWorld *world, std::unique_ptr<CAxisRampMotion> &slot, const float *targets,
                         float duration, uint8_t loop, uint8_t mode)
{
    // The slot may hold a ramp from an earlier call, so it is rewound before it gets its new
    // settings.
    slot->Rewind();
    slot->Mode = mode;
    slot->SetLoopForever(loop);
    // The duration is set before the axis amounts, and the longest ramp is asked for only after
    // both.
    slot->SetDuration(duration);
    for (int16_t axis = 0; axis < 3; ++axis)
        if (CValueRamp *ramp = slot->GetRamp(axis))
            ramp->SetAmount(targets[axis]);
    // The motion runs as long as its longest ramp.
    slot->CAnimated::SetDuration(slot->GetLongestDuration());
    // A restarted ramp may still have its entry; a second one would make each step apply the
    // motion twice.
    if (!FindMotionEntry(slot.get()))
        AddMotion(slot.get());
    // Listing is harmless when repeated, as the list ignores a motion it already holds.
    if (world)
        world->AddRunningMotion(slot.get());
    slot->Play();
}

void CMovable::MoveTo(CMotionWorld *world, float x, float y, float z, float duration, uint8_t loop,
                      uint8_t mode)
{
    if (!FMoveMotion) {
        FMoveMotion = std::make_unique<CAxisRampMotion>(ZANIMATION_KIND_MOVE);
        // The world's list must not delete this motion, since FMoveMotion owns it and reuses it
        // for later moves.
        FMoveMotion->OwnedByNode = 1;
    }
    const float targets[3] = {x, y, z};
    StartRamp(world, FMoveMotion, targets, duration, loop, mode);
}

void CMovable::RotateTo(CMotionWorld *world, float a, float b, float c, float duration, uint8_t loop,
                        uint8_t mode)
{
    if (!FRotateMotion) {
        FRotateMotion = std::make_unique<CAxisRampMotion>(ZANIMATION_KIND_ROTATE);
        FRotateMotion->OwnedByNode = 1;
    }
    // Each angle loses its whole turns separately, so a target of 13.0 radians ramps to about
    // 0.434 instead of turning twice more.
    const float targets[3] = {ReduceTurns(a), ReduceTurns(b), ReduceTurns(c)};
    StartRamp(world, FRotateMotion, targets, duration, loop, mode);
}

void CMovable::StopMove()
{
    // A node that was never moved has nothing to stop. Otherwise the motion is halted and marked
    // finished but not deleted, so the next MoveTo can set it up and play it again.
    if (FMoveMotion) {
        FMoveMotion->Stop();
        FMoveMotion->Invalidate();
    }
}

void CMovable::StopRotate()
{
    // Works as StopMove does, on the rotation ramp alone; a move in progress goes on.
    if (FRotateMotion) {
        FRotateMotion->Stop();
        FRotateMotion->Invalidate();
    }
}

/*
 * Poses a tree of bones and moves mesh vertices by it, either directly or as played back from
 * stored frames. Bones enter and leave their skeleton's list in their own constructor and
 * destructor, and LinkBones then builds the tree from stored parent indices. A frame holds local
 * matrices by bone position; applying it writes them into the bones and drops the cached world
 * matrices, after which the vertices can be transformed. Evaluate does this for the two frames
 * around a time and blends the resulting vertices, not the matrices. The containers own their
 * items, and the add methods delete an item that the list could not take.
 */
#include "smskeleton.h"

#include "smrenderer.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Index blocks grow by this fixed step: from an empty bone, the first AddIndex makes room for 128
// and the 129th for 256.
constexpr int SMBONE_INDEX_GROWTH = 128;

} // namespace

// Bone ---------------------------------------------------------------------

SMBone::SMBone(SMSkeleton *skeleton) : FSkeleton(skeleton)
{
    if (FSkeleton)
        FSkeleton->AddBone(this);
}

SMBone::~SMBone()
{
    if (FSkeleton)
        FSkeleton->RemoveBone(this);
    SetParent(nullptr);
    // Children are not deleted with their parent but become parentless. Each SetParent call takes
    // the child out of FChildren, which is what ends the loop.
    while (FChildren.FCount > 0)
        GetChild(FChildren.FCount - 1)->SetParent(nullptr);
    ClearIndexes();
}

// Walks up from the bone's parent, so a bone is not its own ancestor and a null bone gives false.
// The walk ends because SetParent never lets a loop form.
bool SMBone::IsAncestorOf(const SMBone *bone) const
{
    for (const SMBone *b = bone ? bone->FParent : nullptr; b; b = b->FParent)
        if (b == this)
            return true;
    return false;
}

void SMBone::SetParent(SMBone *parent)
{
    // A request that would close a loop is dropped without notice: if A is the parent of B, asking
    // for B as the parent of A leaves both as they were.
    if (parent == FParent || parent == this || IsAncestorOf(parent))
        return;
    if (FParent)
        FParent->FChildren.RemoveOrdered(this);
    FParent = parent;
    if (FParent)
        FParent->FChildren.Add(this);
}

// Without recursion the bones below keep their cached world matrices, so the caller must
// invalidate them itself, as ApplyToSkeleton does once for the whole skeleton.
void SMBone::SetLocalMatrix(const SMMatrix3 &matrix, bool recursive)
{
    FLocalMatrix = matrix;
    InvalidateWorld(recursive);
}

void SMBone::InvalidateWorld(bool recursive)
{
    FWorld.Invalidate();
    if (!recursive)
        return;
    for (int i = 0; i < FChildren.FCount; i++)
        GetChild(i)->InvalidateWorld(true);
}

const SMMatrix3 &SMBone::GetWorldMatrix()
{
    return FWorld.Get(FLocalMatrix, FParent);
}

bool SMBone::SetIndexCapacity(int capacity)
{
    // A capacity too small for the stored indices is ignored and still reported as success, so
    // indices are never cut off. Zero thus gets past this line only when no indices are stored,
    // and then frees the block rather than asking realloc for zero bytes.
    if (capacity == FIndexCapacity || capacity < FIndexCount)
        return true;
    if (capacity == 0) {
        ClearIndexes();
        return true;
    }
    // The result goes into a local first: when realloc fails, the old block is still valid and the
    // bone keeps its indices.
    void *block = std::realloc(FIndexes, sizeof(int32_t) * static_cast<size_t>(capacity));
    if (!block)
        return false;
    FIndexes = static_cast<int32_t *>(block);
    FIndexCapacity = capacity;
    return true;
}

bool SMBone::AddIndex(int32_t vertex)
{
    if (FIndexCount == FIndexCapacity) {
        // The limit is tested before the sum is made, since going past INT_MAX would be undefined.
        if (FIndexCapacity > INT_MAX - SMBONE_INDEX_GROWTH ||
            !SetIndexCapacity(FIndexCapacity + SMBONE_INDEX_GROWTH))
            return false;
    }
    FIndexes[FIndexCount++] = vertex;
    return true;
}

// Out of range gives 0, which is also a valid vertex index, so the caller must check against the
// count to tell them apart.
int32_t SMBone::GetIndex(int i) const
{
    return i >= 0 && i < FIndexCount ? FIndexes[i] : 0;
}

void SMBone::ClearIndexes()
{
    std::free(FIndexes);
    FIndexes = nullptr;
    FIndexCount = 0;
    FIndexCapacity = 0;
}

void SMBone::TransformVertices(int count, SMVector3 *positions, const SMMatrix3 &matrix) const
{
    if (!positions)
        return;
    for (int i = 0; i < FIndexCount; i++) {
        int32_t index = FIndexes[i];
        // Indices that do not fit the caller's array are skipped, so a bone can be used with fewer
        // vertices than it lists.
        if (index < 0 || index >= count)
            continue;
        // The point is copied because the result goes into the same slot; otherwise the output
        // could overwrite coordinates still to be read.
        SMVector3 p = positions[index];
        matrix.TransformPoint(p, positions[index]);
    }
}

void SMBone::TransformVerticesByWorld(int count, SMVector3 *positions)
{
    TransformVertices(count, positions, GetWorldMatrix());
}

// Skin ---------------------------------------------------------------------

SMSkinVertex::~SMSkinVertex()
{
    ClearLinks();
}

bool SMSkinVertex::AddLink(SMBone *bone, const SMVector3 &offset, float weight)
{
    auto *link = new (std::nothrow) SMSkinVertexLink{bone, offset, weight};
    if (!link)
        return false;
    // The list shows a failed Add only by a count that has not grown, so the count is compared
    // before and after. The same test is used wherever this code adds an owned item.
    int before = FLinks.FCount;
    FLinks.Add(link);
    if (FLinks.FCount == before) {
        delete link;
        return false;
    }
    return true;
}

void SMSkinVertex::ClearLinks()
{
    for (int i = FLinks.FCount - 1; i >= 0; i--)
        delete GetLink(i);
    FLinks.Clear();
}

SMSkin::~SMSkin()
{
    Clear();
}

// Takes ownership in any case: a vertex that cannot be listed is deleted here without a report, so
// the caller must not rely on the pointer afterwards.
void SMSkin::AddVertex(SMSkinVertex *vertex)
{
    if (!vertex)
        return;
    int before = FVertices.FCount;
    FVertices.Add(vertex);
    if (FVertices.FCount == before)
        delete vertex;
}

void SMSkin::Clear()
{
    for (int i = FVertices.FCount - 1; i >= 0; i--)
        delete GetVertex(i);
    FVertices.Clear();
}

// Skeleton -----------------------------------------------------------------

SMSkeleton::SMSkeleton(SMScene *scene) : SMEntity(scene), FSkin(new SMSkin) {}

SMSkeleton::~SMSkeleton()
{
    // Each bone's destructor calls RemoveBone, which shrinks the list and ends the loop. Taking
    // the last bone each time leaves nothing to shift.
    while (FBones.FCount > 0)
        delete GetBone(FBones.FCount - 1);
    FBones.Clear();
    delete FSkin;
}

SMBox3 SMSkeleton::GetBounds()
{
    if (FMesh)
        return FMesh->GetBounds();
    SMBox3 box;
    box.SetEmpty();
    return box;
}

SMBox3 SMSkeleton::GetBoundingBox()
{
    if (FMesh)
        return FMesh->GetBoundingBox();
    SMBox3 box;
    box.SetEmpty();
    return box;
}

void SMSkeleton::RenderOutline(SMRenderer *renderer)
{
    if (!renderer)
        return;
    const SMVector3 origin(0, 0, 0);
    renderer->SetColour(SMVector3(1, 1, 0));
    // A bone's joint lies where its world matrix takes the origin. Joints are drawn as points,
    // then joined to their parents by lines, so a parentless bone shows as a point only.
    for (int i = 0; i < FBones.FCount; i++)
        renderer->DrawPoint(GetBone(i)->GetWorldMatrix().TransformPoint(origin));
    renderer->SetColour(SMVector3(0, 1, 0));
    for (int i = 0; i < FBones.FCount; i++) {
        SMBone *bone = GetBone(i);
        if (bone->GetParent())
            renderer->DrawLine(bone->GetWorldMatrix().TransformPoint(origin),
                               bone->GetParent()->GetWorldMatrix().TransformPoint(origin));
    }
}

void SMSkeleton::AddBone(SMBone *bone)
{
    if (bone)
        FBones.Add(bone);
}

void SMSkeleton::RemoveBone(SMBone *bone)
{
    if (!bone)
        return;
    // Bones are addressed by their position in this list, by LinkBones and by frames, so the rest
    // keep their order. Those behind the gap still move down: removing bone 2 of 0 to 4 turns 3
    // and 4 into 2 and 3.
    FBones.RemoveOrdered(bone);
    if (FRoot == bone)
        FRoot = nullptr;
}

// Call this once all bones are listed, as a parent index may name a later bone.
void SMSkeleton::LinkBones(bool findRoot)
{
    // Unlinking first makes the result depend only on the stored indices.
    for (int i = 0; i < FBones.FCount; i++)
        GetBone(i)->SetParent(nullptr);
    for (int i = 0; i < FBones.FCount; i++) {
        SMBone *bone = GetBone(i);
        int32_t parent = bone->GetParentIndex();
        // An index that names no bone leaves the bone without parent, and
        // SetParent refuses a parent that would close a loop.
        if (parent >= 0 && parent < FBones.FCount)
            bone->SetParent(GetBone(parent));
    }
    if (!findRoot)
        return;
    // The root is the first bone without a parent in list order. If bone 0 names 1 and bone 1
    // names 0, the first link is made, the second refused, and bone 1 becomes the root.
    for (int i = 0; i < FBones.FCount; i++) {
        if (!GetBone(i)->GetParent()) {
            FRoot = GetBone(i);
            break;
        }
    }
}

void SMSkeleton::InvalidateWorld()
{
    // The list already covers every bone, so recursing would only visit the deeper ones again for
    // each ancestor.
    for (int i = 0; i < FBones.FCount; i++)
        GetBone(i)->InvalidateWorld(false);
}

// Works in place, bone after bone, so a vertex listed by two bones is moved by the first and then,
// from there, by the second.
void SMSkeleton::TransformVertices(int count, SMVector3 *positions)
{
    for (int i = 0; i < FBones.FCount; i++)
        GetBone(i)->TransformVerticesByWorld(count, positions);
}

// Bone frames and channels --------------------------------------------------

SMBoneFrame::SMBoneFrame(const SMBoneFrame &source)
{
    for (int i = 0; i < source.GetPositionCount(); i++) {
        const SMBonePosition *position = source.GetPosition(i);
        AddPosition(position->Bone, position->Matrix);
    }
}

SMBoneFrame::~SMBoneFrame()
{
    ClearPositions();
}

bool SMBoneFrame::AddPosition(int32_t bone, const SMMatrix3 &matrix)
{
    auto *position = new (std::nothrow) SMBonePosition(bone, matrix);
    if (!position)
        return false;
    int before = FPositions.FCount;
    AddPosition(position);
    // The position may already have been deleted by the call above, so only the count is looked
    // at, not the pointer.
    return FPositions.FCount != before;
}

void SMBoneFrame::AddPosition(SMBonePosition *position)
{
    if (!position)
        return;
    int before = FPositions.FCount;
    FPositions.Add(position);
    if (FPositions.FCount == before)
        delete position;
}

void SMBoneFrame::ClearPositions()
{
    for (int i = FPositions.FCount - 1; i >= 0; i--)
        delete GetPosition(i);
    FPositions.Clear();
}

void SMBoneFrame::ApplyToSkeleton(SMSkeleton *skeleton) const
{
    if (!skeleton)
        return;
    for (int i = 0; i < FPositions.FCount; i++) {
        const SMBonePosition *position = GetPosition(i);
        // Positions for bones the skeleton lacks are skipped, and bones the frame does not mention
        // keep their local matrix.
        if (position->Bone >= 0 && position->Bone < skeleton->GetBoneCount())
            skeleton->GetBone(position->Bone)->SetLocalMatrix(position->Matrix, false);
    }
    // This must follow the loop, because a changed bone also alters the world matrices of the
    // bones below it.
    skeleton->InvalidateWorld();
}

SMBoneChannel::SMBoneChannel(SMScene *scene) : SMChannel(scene) {}

// The copy gets its own frames but drives the same skeleton as the source.
SMBoneChannel::SMBoneChannel(SMScene *scene, const SMBoneChannel &source)
    : SMChannel(scene, source), FSkeleton(source.FSkeleton)
{
    FFrames.AddCopies(source.FFrames);
}

SMBoneChannel::~SMBoneChannel()
{
    Clear();
}

void SMBoneChannel::Clear()
{
    FFrames.Clear();
}

SMChannel *SMBoneChannel::Clone()
{
    return new (std::nothrow) SMBoneChannel(GetScene(), *this);
}

void SMBoneChannel::AddFrame(SMBoneFrame *frame)
{
    FFrames.Add(frame);
}

void SMBoneChannel::Evaluate(int count, SMVector3 *positions, float time, bool loop, bool interpolate)
{
    if (!FSkeleton || !positions)
        return;
    const int frames = FFrames.GetCount();
    int floor = FloorTime(time);
    int i0 = MapFrameIndex(floor, frames, loop);
    // A count of zero or less also comes here, so the skeleton is still posed but no arrays of
    // that size are made. Without frames, the skeleton's present pose is used.
    if (!interpolate || count <= 0) {
        if (frames > 0)
            GetFrame(i0)->ApplyToSkeleton(FSkeleton);
        FSkeleton->TransformVertices(count, positions);
        return;
    }
    // The last int has no successor, so it is used twice rather than overflowing.
    int i1 = MapFrameIndex(floor < INT_MAX ? floor + 1 : floor, frames, loop);
    // The blend factor is the part of the time above its floor: 2.25 gives 0.25, and -0.25 gives
    // 0.75, since its floor is -1.
    float f = time - static_cast<float>(std::floor(static_cast<double>(time)));
    std::unique_ptr<SMVector3[]> a(new (std::nothrow) SMVector3[count]);
    std::unique_ptr<SMVector3[]> b(new (std::nothrow) SMVector3[count]);
    // Without memory for both arrays the caller's positions stay untouched.
    if (!a || !b)
        return;
    // Transforming works in place, so each pose needs its own copy of the same starting positions.
    for (int k = 0; k < count; k++)
        a[k] = b[k] = positions[k];
    if (frames > 0)
        GetFrame(i0)->ApplyToSkeleton(FSkeleton);
    FSkeleton->TransformVertices(count, a.get());
    if (frames > 0)
        GetFrame(i1)->ApplyToSkeleton(FSkeleton);
    FSkeleton->TransformVertices(count, b.get());
    // With a coordinate at 10 in the first pose and 14 in the second, a factor of 0.25 gives 11.
    // The skeleton itself is left in the second frame's pose, not in a blended one.
    for (int k = 0; k < count; k++)
        positions[k] = a[k] + (b[k] - a[k]) * f;
}

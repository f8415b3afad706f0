/*
 * Turns the step a motion makes into a change of a node's local matrix, as seen from the motion's
 * reference frame. The frame is either looked up live from the node's surroundings or taken from a
 * record that the node holds for the motion, which CaptureReference must have filled before Apply
 * reads it. The rest keeps the target node and its name together, copies settings and writes them
 * to a stream.
 */
#include "motion.h"

#include "chunkregistry.h"
#include "motionlist.h"
#include "movable.h"
#include "worldstream.h"

#include <cstring>

namespace {

// The world matrix of the nearest movable ancestor; identity without one.
CMatrix4 MovableAncestorWorld(const CNamedNode &node)
{
    // The search starts at the parent, so the node's own matrix is never the answer, and an
    // ancestor without the movable flag is passed over.
    for (const CNamedNode *parent = node.GetParent(); parent; parent = parent->GetParent())
        if (auto *movable = dynamic_cast<const CMovable *>(parent);
            movable && (parent->GetFlags() & ZWORLD_NODE_MOVABLE))
            return movable->WorldMatrix;
    return CMatrix4();
}

CMatrix4 ViewCameraWorld(CMovable &node)
{
    CMotionWorld *world = node.GetWorld();
    CMovable *camera = world ? world->GetViewCamera() : nullptr;
    return camera ? camera->WorldMatrix : CMatrix4();
}

CMatrix4 WorldOf(const CNamedNode *node)
{
    auto *movable = dynamic_cast<const CMovable *>(node);
    return movable ? movable->WorldMatrix : CMatrix4();
}

} // namespace

CMotion::~CMotion()
{
    // No node may follow a link to the motion once its teardown begins.
    ClearLinks();
    if (FHolder)
        FHolder->Release(this);
}

void CMotion::Rewind()
{
    // Both matrices go back to identity so that no step from the previous run is left to be folded
    // into a node.
    CurrentMatrix.SetIdentity();
    StepMatrix.SetIdentity();
    CAnimated::Rewind();
}

void CMotion::GetMatrix(float *out, bool step) const
{
    std::memcpy(out, (step ? StepMatrix : CurrentMatrix).m, sizeof StepMatrix.m);
}

void CMotion::SetReferenceFlags(uint8_t flags)
{
    // The fixed bit also switches to the captured path, because ReferenceFor has no branch for
    // that bit and finds the fixed matrix only in the node's record.
    FReferenceFlags = flags;
    if (flags & ZANIMATION_REFERENCE_FIXED)
        FUseCapturedReference = 1;
}

void CMotion::SetFixedReference(const float *m)
{
    std::memcpy(FFixedReference.m, m, sizeof FFixedReference.m);
}

void CMotion::SetTargetNode(CNamedNode *node)
{
    FTargetNode = node;
    if (node && node->GetName())
        FTargetName = std::string(node->GetName());
    else
        FTargetName.reset();
}

void CMotion::SetTargetName(const char *text)
{
    if (text)
        FTargetName = std::string(text);
    else
        FTargetName.reset();
}

void CMotion::CopyTo(CMotion &destination) const
{
    CAnimated::CopyTo(destination);
    destination.FKind = FKind;
    destination.FReferenceFlags = FReferenceFlags;
    destination.FUseCapturedReference = FUseCapturedReference;
    destination.FFixedReference = FFixedReference;
    if (FTargetName)
        destination.FTargetName = FTargetName;
    destination.FTargetNode = FTargetNode;
    destination.OwnerActionId = OwnerActionId;
    destination.DrivenByPosition = DrivenByPosition;
}

void CMotion::CaptureReference(CMovable &node, CMatrix4 &record) const
{
    // Fixed wins over capture, and among the frame bits the first match wins, so local together
    // with parent records the local matrix. When no branch applies the record is left untouched.
    if (FReferenceFlags & ZANIMATION_REFERENCE_FIXED) {
        record = FFixedReference;
        return;
    }
    if (!(FReferenceFlags & ZANIMATION_REFERENCE_CAPTURE))
        return;
    if (FReferenceFlags & ZANIMATION_REFERENCE_LOCAL)
        record = node.LocalMatrix;
    else if (FReferenceFlags & ZANIMATION_REFERENCE_PARENT)
        record = MovableAncestorWorld(node);
    else if (FReferenceFlags & ZANIMATION_REFERENCE_CAMERA)
        record = ViewCameraWorld(node);
    else if (FReferenceFlags & ZANIMATION_REFERENCE_TARGET)
        record = WorldOf(FTargetNode.Get());
}

CMatrix4 CMotion::ReferenceFor(CMovable &node) const
{
    if (FUseCapturedReference) {
        // A node that holds no record for this motion gives the identity.
        const CMotionEntry *entry = node.FindMotionEntry(this);
        return entry ? entry->Reference : CMatrix4();
    }
    if (FReferenceFlags & ZANIMATION_REFERENCE_WORLD)
        return CMatrix4();
    // A live target node takes precedence over the parent and camera bits. Once its link is empty
    // those bits decide, and the target bit without a node gives the identity.
    if (FTargetNode)
        return WorldOf(FTargetNode.Get());
    if (FReferenceFlags & ZANIMATION_REFERENCE_PARENT)
        return MovableAncestorWorld(node);
    if (FReferenceFlags & ZANIMATION_REFERENCE_TARGET)
        return CMatrix4();
    if (FReferenceFlags & ZANIMATION_REFERENCE_CAMERA)
        return ViewCameraWorld(node);
    return CMatrix4();
}

void CMotion::Apply(CMovable &node)
{
    // This tests for the local bit alone; combined with another bit, the step takes the longer
    // path below.
    if (FReferenceFlags == ZANIMATION_REFERENCE_LOCAL) {
        node.LocalMatrix.MultiplyBy(StepMatrix);
        return;
    }
    const CMatrix4 &a = node.WorldMatrix;
    CMatrix4 r = ReferenceFor(node);
    // The reference keeps its axes but moves to the node's position. With an identity reference
    // and a node at (10, 0, 0), a quarter turn about z then spins the node in place instead of
    // swinging it to (0, 10, 0).
    if (FReferenceFlags & ZANIMATION_REFERENCE_OWN_ORIGIN) {
        r.m[3] = a.m[3];
        r.m[7] = a.m[7];
        r.m[11] = a.m[11];
    }
    // With c = r⁻¹·a, the step becomes c⁻¹·step·c. Multiplied onto the local matrix, this makes
    // the new world matrix r·step·r⁻¹·a, which is the step carried out in the reference frame. The
    // result replaces StepMatrix.
    CMatrix4 rInverse, c, cInverse, left;
    r.Inverse(rInverse);
    rInverse.Multiply(c, a);
    c.Inverse(cInverse);
    cInverse.Multiply(left, StepMatrix);
    left.Multiply(StepMatrix, c);
    node.LocalMatrix.MultiplyBy(StepMatrix);
}

void CMotion::WriteBase(CChunkStream &stream) const
{
    WriteSubChunk(stream, ChunkTag("7444"), [&](CChunkStream &out) {
        out.WriteUChar(GetLoopForever());
        out.WriteUChar(GetPingPong());
        out.WriteLong(GetLoopCount());
        out.WriteUChar(FReferenceFlags);
        for (float value : FFixedReference.m)
            out.WriteFloat(value);
        // The live node's current name is preferred over the stored one. With neither, an empty
        // string is still written so that the chunk keeps its layout.
        if (FTargetNode && FTargetNode->GetName())
            out.WriteString(std::string(FTargetNode->GetName()));
        else
            out.WriteString(FTargetName ? *FTargetName : std::string());
    });
    if (GetSoundName())
        WriteSubChunk(stream, ChunkTag("7486"), [&](CChunkStream &out) { out.WriteString(*GetSoundName()); });
}

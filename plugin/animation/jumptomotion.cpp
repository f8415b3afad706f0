/*
 * Blends over the duration from no change to a target change. When the node has a Transform
 * property, Reset(false) works the target out from the node's present place; Apply then turns the
 * position in time into the whole change so far and the step since the last call. Set the track,
 * key time and node before Reset, since their setters don't refresh the target.
 */
#include "jumptomotion.h"

#include "chunkregistry.h"
#include "keytrack.h"
#include "movable.h"
#include "property.h"
#include "worldstream.h"

#include <bit>
#include <cstring>

namespace {

CMatrix4 MatrixOf(const float *m)
{
    CMatrix4 out;
    std::memcpy(out.m, m, sizeof out.m);
    return out;
}

CMatrix4 Product(const CMatrix4 &a, const CMatrix4 &b)
{
    CMatrix4 out;
    a.Multiply(out, b);
    return out;
}

CMatrix4 InverseOf(const CMatrix4 &a)
{
    CMatrix4 out;
    a.Inverse(out);
    return out;
}

} // namespace

CJumpToMotion::CJumpToMotion()
{
    SetKind(ZANIMATION_KIND_JUMP_TO);
    CAnimated::SetDuration(FDuration);
}

CMatrix4 CJumpToMotion::KeyMatrix()
{
    // A negative key time is no frame; it reads as the first.
    const uint32_t frame = FKeyTime < 0 ? 0u : static_cast<uint32_t>(FKeyTime);
    return FTrack ? MatrixOf(FTrack->GetKeyValue(frame, 1)) : CMatrix4();
}

void CJumpToMotion::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
    else
        FName.reset();
}

// Takes the key's transform as it is, wherever the node stands; Reset(false) can later replace it
// with a relative one.
void CJumpToMotion::SetDuration(float ms)
{
    FDuration = ms;
    CAnimated::SetDuration(ms);
    if (ms > 0.0f && FTrack) {
        const CMatrix4 key = KeyMatrix();
        key.GetTranslation(FTargetTranslation);
        FTargetRotation.FromMatrix(key);
    }
}

void CJumpToMotion::SetTarget(const float *m)
{
    if (!(GetDuration() > 0.0f)) {
        FTargetRotation = CQuaternion();
        FTargetTranslation = CVector3{0.0f, 0.0f, 0.0f};
        return;
    }
    const CMatrix4 target = MatrixOf(m);
    target.GetTranslation(FTargetTranslation);
    FTargetRotation.FromMatrix(target);
}

void CJumpToMotion::Reset(bool keep)
{
    CMotion::Reset(keep);
    if (keep)
        return;
    FPreviousInverse.SetIdentity();
    if (!FNode)
        return;
    auto *transform = dynamic_cast<CProperty *>(FNode->CNamedItemList::FindByName("Transform"));
    if (!transform)
        return;
    CMatrix4 stored;
    const CValue *value = transform->GetInitialValue();
    if (value)
        value->GetAsMatrix(stored, 0);
    CMatrix4 local;
    FNode->GetLocalMatrix(local.m);
    // The change that takes the node from its present matrix to its stored transform combined with
    // the key. With plain shifts, local 2, stored 5 and key 1 give -2 + 5 + 1 = 4, which brings
    // the node to 6.
    const CMatrix4 target = Product(InverseOf(local), Product(stored, KeyMatrix()));
    SetTarget(target.m);
}

void CJumpToMotion::Apply()
{
    if (!FTrack) {
        CurrentMatrix.SetIdentity();
        StepMatrix.SetIdentity();
        return;
    }
    SetChanged(true);
    CMatrix4 m;
    const float end = GetDuration();
    // No duration (or a nonsensical negative one) jumps at once.
    if (!(end > 0.0f)) {
        m = KeyMatrix();
    } else {
        // At position 250 of 1000 t is 0.25, so a target shift of 8 gives 2.
        const float t = GetPosition() / end;
        CQuaternion().Slerp(t, FTargetRotation).ToMatrix(m);
        m.m[3] = FTargetTranslation.x * t;
        m.m[7] = FTargetTranslation.y * t;
        m.m[11] = FTargetTranslation.z * t;
    }
    // Needs the inverse of the last matrix, so it must run before that inverse is replaced: going
    // from a shift of 2 to 3 gives a step of 1.
    StepMatrix = Product(FPreviousInverse, m);
    m.Inverse(FPreviousInverse);
    CurrentMatrix = m;
}

CMotion *CJumpToMotion::Clone() const
{
    auto *clone = new CJumpToMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->FTrack = FTrack;
    clone->FlagB = FlagB;
    clone->FKeyTime = FKeyTime;
    clone->FDuration = FDuration;
    // Bypasses the override, which would also take a target from the track. Node, name and target
    // aren't copied, so the clone needs SetNode and Reset.
    clone->CAnimated::SetDuration(FDuration);
    clone->FlagA = FlagA;
    clone->Value = Value;
    return clone;
}

bool CJumpToMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FDuration)));
        out.WriteUChar(FlagA);
        out.WriteUChar(FlagB);
        out.WriteLong(FKeyTime);
        out.WriteULong(Value);
    });
    WriteSubChunk(stream, ChunkTag("7469"),
                  [&](CChunkStream &out) { out.WriteString(FName ? FName->c_str() : nullptr); });
    WriteBase(stream);
    return true;
}

/*
 * Plays a range of a track's keys on a node, after an optional lead-in that lasts until the start
 * time. The setters keep the total duration current, and Reset prepares the lead-in from the
 * node's matrix, its stored transform and the first key. Apply then picks either the lead-in blend
 * or a key for the present position and derives the step from the matrix of the call before. Reset
 * has to come before play, and after changes to the blend flags, first key or start time.
 */
#include "keyframemotion.h"

#include "chunkregistry.h"
#include "keytrack.h"
#include "meshmotion.h"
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

// The node's stored transform; false without one.
bool StoredTransform(CMovable &node, CMatrix4 &out)
{
    auto *transform = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform"));
    const CValue *value = transform ? transform->GetInitialValue() : nullptr;
    return value && value->GetAsMatrix(out, 0);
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

CKeyframeMotion::CKeyframeMotion() : FName(std::string("Default motion"))
{
    SetKind(ZANIMATION_KIND_KEYFRAME);
    UpdateDuration();
}

void CKeyframeMotion::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
    else
        FName.reset();
}

// The setters for the start, key range and duration end here, so that the end time held by the
// base class stays in step with them.
void CKeyframeMotion::UpdateDuration()
{
    CAnimated::SetDuration(MotionRangeLength(FStart, FFirstKey, FLastKey, FUseDuration, FDuration));
}

void CKeyframeMotion::SetStart(float ms)
{
    FStart = ms;
    UpdateDuration();
}

void CKeyframeMotion::SetFirstKey(int32_t key)
{
    FFirstKey = key;
    UpdateDuration();
}

void CKeyframeMotion::SetLastKey(int32_t key)
{
    FLastKey = key;
    UpdateDuration();
}

void CKeyframeMotion::SetDuration(float ms)
{
    FDuration = ms;
    UpdateDuration();
}

void CKeyframeMotion::SetUseDuration(uint8_t flag)
{
    FUseDuration = flag;
    UpdateDuration();
}

void CKeyframeMotion::TakeLeadIn(const CMatrix4 &m)
{
    m.GetTranslation(FLeadInOffset);
    FLeadInRotation.FromMatrix(m);
}

void CKeyframeMotion::SetLeadInTarget(const float *m)
{
    if (FStart > 0.0f)
        TakeLeadIn(MatrixOf(m));
    else
        FLeadInRotation = CQuaternion();
}

int32_t CKeyframeMotion::KeyAt(float time) const
{
    return MotionKeyAt(time, FStart, FFirstKey, FLastKey, FUseDuration, FDuration);
}

void CKeyframeMotion::Apply()
{
    if (!FTrack)
        return;
    SetChanged(true);
    CMatrix4 m;
    const float p = GetPosition();
    if (p < FStart) {
        // A position of 0 or more gets here only if FStart is above 0, so there is no division by
        // zero. With a start of 200, position 50 gives 0.25 and thus a quarter of the lead-in
        // offset.
        const float t = p / FStart;
        CQuaternion().Slerp(t, FLeadInRotation).ToMatrix(m);
        m.m[3] = FLeadInOffset.x * t;
        m.m[7] = FLeadInOffset.y * t;
        m.m[11] = FLeadInOffset.z * t;
    } else {
        // Reverse play past the first frame holds frame 0.
        const int32_t key = KeyAt(p);
        m = MatrixOf(FTrack->GetKeyValue(key < 0 ? 0u : static_cast<uint32_t>(key), 1));
    }
    // The step is measured from the last matrix, so it must be taken before FPreviousInverse is
    // replaced.
    StepMatrix = Product(FPreviousInverse, m);
    m.Inverse(FPreviousInverse);
    CurrentMatrix = m;
}

void CKeyframeMotion::Reset(bool keep)
{
    const bool both = BlendPosition && BlendOrientation;
    // With both blends on, keep leaves the previous inverse and the lead-in alone, so the next
    // step carries on from the last one. With any other setting the reset runs even if keep is
    // set.
    if (both && keep)
        return;
    FPreviousInverse.SetIdentity();
    CMatrix4 t;
    if (!FNode || !StoredTransform(*FNode, t))
        return;
    CMatrix4 k = FTrack
                     ? MatrixOf(FTrack->GetKeyValue(FFirstKey < 0 ? 0u : static_cast<uint32_t>(FFirstKey), 1))
                     : CMatrix4();
    CMatrix4 l = FNode->LocalMatrix;
    if (both) {
        // The change from the node's present matrix to its stored transform combined with the
        // first key: shifts of 2, 5 and 1 in l, t and k give 4. The matrix only feeds TakeLeadIn
        // and is set back to identity afterwards.
        FLeadInMatrix = Product(InverseOf(l), Product(t, k));
        if (FStart > 0.0f)
            TakeLeadIn(FLeadInMatrix);
        FLeadInMatrix.SetIdentity();
        return;
    }
    // Dropping the translations before multiplying leaves a lead-in that turns the node without
    // shifting it.
    if (BlendOrientation) {
        t.ClearTranslation();
        k.ClearTranslation();
        l.ClearTranslation();
        FLeadInMatrix = Product(InverseOf(l), Product(t, k));
    } else if (BlendPosition) {
        // Keeps just the shift of the inverse: with plain shifts of 2 in l and 1 in k it is -3,
        // with no turn.
        const CMatrix4 away = InverseOf(Product(l, k));
        FLeadInMatrix.SetIdentity();
        FLeadInMatrix.CopyTranslation(away);
    } else {
        FLeadInMatrix.SetIdentity();
    }
    if (FStart > 0.0f)
        TakeLeadIn(FLeadInMatrix);
}

// The previous inverse, the lead-in and the node aren't among the fields assigned here, so the
// clone needs a node and a Reset before it plays.
CMotion *CKeyframeMotion::Clone() const
{
    auto *clone = new CKeyframeMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->FTrack = FTrack;
    clone->OptionA = OptionA;
    clone->OptionB = OptionB;
    clone->OptionC = OptionC;
    clone->BlendPosition = BlendPosition;
    clone->BlendOrientation = BlendOrientation;
    clone->FFirstKey = FFirstKey;
    clone->FLastKey = FLastKey;
    clone->FUseDuration = FUseDuration;
    clone->FDuration = FDuration;
    clone->FStart = FStart;
    clone->Reserved = Reserved;
    return clone;
}

bool CKeyframeMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FStart)));
        out.WriteUChar(OptionA);
        out.WriteUChar(OptionB);
        out.WriteUChar(OptionC);
        out.WriteLong(FFirstKey);
        out.WriteLong(FLastKey);
        out.WriteUChar(FUseDuration);
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FDuration)));
        out.WriteULong(Reserved);
        out.WriteUChar(BlendPosition);
        out.WriteUChar(BlendOrientation);
    });
    WriteSubChunk(stream, ChunkTag("7469"),
                  [&](CChunkStream &out) { out.WriteString(FName ? FName->c_str() : nullptr); });
    WriteBase(stream);
    return true;
}

/*
 * Builds the rotation that takes a coordinate axis onto a direction and uses it to point one
 * node's axis at another node. In each Apply the aim motion carries the target's world position
 * into the turned node's own frame, normalises it and hands it to MakeAxisToDirection; the result
 * becomes both CurrentMatrix and StepMatrix. The inverse helpers are derived from that one
 * function, so a change there reaches them too. The material motion beside it only links a
 * material and writes it out.
 */
#include "aimmotion.h"

#include "chunkregistry.h"
#include "materialnode.h"
#include "movable.h"
#include "worldstream.h"

#include <bit>
#include <cmath>

namespace {

// Below this, the direction has no usable component off the second axis.
constexpr float ZANIMATION_AIM_EPSILON = 1.0e-6f;

// Elements are stored row by row, so one column, the image of one axis, sits four elements apart.
// The fourth row and column stay untouched.
void SetColumn(CMatrix4 &m, int column, float a, float b, float c)
{
    m.m[column] = a;
    m.m[4 + column] = b;
    m.m[8 + column] = c;
}

// The turn about the unit axis × dir that takes the axis onto dir.
void TurnAbout(CMatrix4 &out, int axis, const CVector3 &dir)
{
    CVector3 unit(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
    CVector3 k;
    unit.Cross(k, dir);
    const float sine = std::sqrt(k.Dot(k));
    const float cosine = unit.Dot(dir);
    out.SetIdentity();
    // A sine near zero leaves no turning axis to divide by, so the result stays the identity.
    if (sine < ZANIMATION_AIM_EPSILON)
        return;
    k.Divide(k, sine);
    const float t = 1.0f - cosine;
    // Axis-angle form of the rotation, with k as the unit turning axis. Axis 0 and direction (0,
    // 1, 0) give k = (0, 0, 1), sine 1 and cosine 0, so the first column becomes (0, 1, 0).
    out.m[0] = cosine + k.x * k.x * t;
    out.m[1] = k.x * k.y * t - k.z * sine;
    out.m[2] = k.x * k.z * t + k.y * sine;
    out.m[4] = k.y * k.x * t + k.z * sine;
    out.m[5] = cosine + k.y * k.y * t;
    out.m[6] = k.y * k.z * t - k.x * sine;
    out.m[8] = k.z * k.x * t - k.y * sine;
    out.m[9] = k.z * k.y * t + k.x * sine;
    out.m[10] = cosine + k.z * k.z * t;
}

} // namespace

void MakeAxisToDirection(CMatrix4 &out, int axis, const CVector3 &dir)
{
    out.SetIdentity();
    if (axis < 0 || axis > 2)
        return;
    const float x = dir.x, y = dir.y, z = dir.z;
    // Written as a negated comparison so that a NaN component also ends here with the identity.
    if (!(x * x + y * y + z * z > 0.0f))
        return;
    const float a = axis == 0 ? x : (axis == 1 ? y : z);
    if (a == 1.0f)
        return;
    // The opposite direction has no unique turning axis, so a half turn about a fixed one is
    // chosen: x for axis 1, y for axes 0 and 2.
    if (a == -1.0f) {
        if (axis == 1) {
            out.m[5] = -1.0f;
            out.m[10] = -1.0f;
        } else {
            out.m[0] = -1.0f;
            out.m[10] = -1.0f;
        }
        return;
    }
    // The length of the direction without one other coordinate: y for axis 0, x for axes 1 and 2.
    // The divisions below need it well away from zero.
    const float s = axis == 0 ? std::sqrt(x * x + z * z) : std::sqrt(y * y + z * z);
    if (s < ZANIMATION_AIM_EPSILON) {
        TurnAbout(out, axis, dir);
        return;
    }
    // The turn is split in two: r2 tilts the axis toward the dropped coordinate, then r1 swings it
    // about that coordinate's axis. For axis 0 and (0.6, 0.8, 0), s is 0.6, r2 takes x to (0.6,
    // 0.8, 0) and r1 stays the identity. Only two columns of each are set, so the third must come
    // from the constructor as an identity column.
    CMatrix4 r1, r2;
    if (axis == 0) {
        SetColumn(r1, 0, x / s, 0.0f, z / s);
        SetColumn(r1, 2, -z / s, 0.0f, x / s);
        SetColumn(r2, 0, s, y, 0.0f);
        SetColumn(r2, 1, -y, s, 0.0f);
    } else if (axis == 1) {
        SetColumn(r1, 1, 0.0f, y / s, z / s);
        SetColumn(r1, 2, 0.0f, -z / s, y / s);
        SetColumn(r2, 0, s, -x, 0.0f);
        SetColumn(r2, 1, x, s, 0.0f);
    } else {
        SetColumn(r1, 1, 0.0f, z / s, -y / s);
        SetColumn(r1, 2, 0.0f, y / s, z / s);
        SetColumn(r2, 0, s, 0.0f, -x);
        SetColumn(r2, 2, x, 0.0f, s);
    }
    r1.Multiply(out, r2);
}

void MakeDirectionToAxis(CMatrix4 &out, int axis, const CVector3 &dir)
{
    // A rotation's inverse is its transpose.
    MakeAxisToDirection(out, axis, dir);
    out.Transpose();
}

void MakeAxisToDirectionInverted(CMatrix4 &out, int axis, const CVector3 &dir)
{
    CMatrix4 back;
    MakeDirectionToAxis(back, axis, dir);
    back.Inverse(out);
}

CAimMotion::CAimMotion()
{
    SetKind(ZANIMATION_KIND_AIM);
    CAnimated::SetDuration(1000.0f);
    SetLoopForever(1);
}

void CAimMotion::Apply()
{
    auto *target = dynamic_cast<CMovable *>(GetTargetNode());
    CMatrix4 m;
    if (target && FTurnedNode) {
        SetChanged(true);
        CMatrix4 world, inverse;
        FTurnedNode->GetWorldMatrix(world.m);
        world.Inverse(inverse);
        CVector3 p(target->WorldMatrix.m[3], target->WorldMatrix.m[7], target->WorldMatrix.m[11]);
        CVector3 d;
        // In the node's own frame the direction, and so the matrix made from it, is relative to
        // the node's present orientation.
        inverse.TransformPoint(p, d);
        const float length = std::sqrt(d.Dot(d));
        // A target at the node's own origin gives no direction: no turn.
        if (length > 0.0f && std::isfinite(length)) {
            d.Divide(d, length);
            const bool camera = (FTurnedNode->GetFlags() & ZWORLD_NODE_CAMERA) != 0;
            // A camera looks along its negative z axis.
            if ((camera && FAxis == 2) || Invert)
                d = CVector3(-d.x, -d.y, -d.z);
            MakeAxisToDirection(m, FAxis, d);
        }
    }
    // Without a target, a turned node or a usable direction m is still the identity, so an earlier
    // turn is not left standing.
    CurrentMatrix = m;
    StepMatrix = m;
}

CMotion *CAimMotion::Clone() const
{
    auto *clone = new CAimMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->FAxis = FAxis;
    // The clone links to the same node; the node itself is not duplicated.
    clone->FTurnedNode = FTurnedNode;
    clone->Invert = Invert;
    clone->Option2 = Option2;
    clone->Option3 = Option3;
    for (int i = 0; i < 2; ++i) {
        clone->Limits1[i] = Limits1[i];
        clone->Limits2[i] = Limits2[i];
    }
    return clone;
}

bool CAimMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        // The duration is widened to a double and its bit pattern stored as a 64-bit integer. The
        // order of these writes is the layout of the chunk, so a reader has to follow it exactly.
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(GetDuration())));
        out.WriteUShort(FAxis);
        out.WriteString(GetTargetName() ? GetTargetName()->c_str() : nullptr);
        out.WriteUChar(Invert);
        out.WriteUChar(Option2);
        out.WriteUChar(Option3);
        for (float value : Limits1)
            out.WriteFloat(value);
        for (float value : Limits2)
            out.WriteFloat(value);
    });
    WriteBase(stream);
    return true;
}

CMaterialMotion::CMaterialMotion()
{
    SetKind(ZANIMATION_KIND_MATERIAL);
}

CMotion *CMaterialMotion::Clone() const
{
    auto *clone = new CMaterialMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->FMaterial = FMaterial;
    return clone;
}

bool CMaterialMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("MATN"), [&](CChunkStream &out) {
        // Without a material the body writes nothing, but WriteSubChunk is called either way.
        if (FMaterial)
            FMaterial->Write(out);
    });
    WriteBase(stream);
    return true;
}

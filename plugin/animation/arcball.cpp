/*
 * Collects mouse drags into a pending matrix under a lock and hands it over once per step.
 * BeginDrag clears the matrix, each Drag multiplies an increment onto it, and EndDrag may start a
 * spin from the last drag. Apply takes a copy for the current step, then prepares the pending
 * matrix for the next one: the identity after a plain drag, or a weaker rotation while a timed
 * spin runs down. These calls share the pending matrix, the dirty mark and the spin fields, so
 * changes to them belong inside a CLockScope.
 */
#include "arcball.h"

#include "chunkregistry.h"
#include "movable.h"
#include "worldstream.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Added under the root so that a zero vector is divided by a small non-zero length and comes out
// as zero, not NaN.
constexpr float ZANIMATION_TINY_SQUARE = 1.1754944e-38f;

CVector3 Normalised(const CVector3 &v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + ZANIMATION_TINY_SQUARE);
    return CVector3(v.x / length, v.y / length, v.z / length);
}

CMatrix4 Rotation(const CVector3 &axis, float turns)
{
    CMatrix4 m;
    m.SetRotationAxis(axis, turns);
    return m;
}

CMatrix4 Translation(float x, float y, float z)
{
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

// Holds the lock for one scope.
class CLockScope
{
  public:
    explicit CLockScope(CLock &lock) : FLock(lock) { FLock.Enter(); }
    ~CLockScope() { FLock.Leave(); }
    // A copy would call Leave a second time for a single Enter.
    CLockScope(const CLockScope &) = delete;
    CLockScope &operator=(const CLockScope &) = delete;

  private:
    CLock &FLock;
};

} // namespace

CArcballMotion::CArcballMotion()
{
    SetKind(ZANIMATION_KIND_ARCBALL);
    SetReferenceFlags(ZANIMATION_REFERENCE_CAMERA | ZANIMATION_REFERENCE_OWN_ORIGIN);
    SetLoopForever(1);
    // Free running makes Step ignore length and loops, so the motion stays active between drags
    // and the spin can be timed by the growing GetElapsed.
    SetFreeRunning(1);
    SetDuration(1000.0f);
}

void CArcballMotion::BeginDrag(int32_t x, int32_t y)
{
    CLockScope scope(FLock);
    // Dropping the pending matrix and the spin stops a turning object as soon as it is grabbed.
    FPending.SetIdentity();
    FDirty = 1;
    FDragStartX = x;
    FDragStartY = y;
    FSpinning = 0;
}

// The caller must hold the lock, because the rotating modes store their axis and angle in FAxis
// and FAngle, which the spin in Apply reads.
CMatrix4 CArcballMotion::Increment(uint8_t mode, float dx, float dy, float k)
{
    // Modes 11 to 20 are modes 0 to 9 with both directions reversed. At speed 100 and k = 1, dy =
    // 50 moves by -0.1 along z in mode 6 and by 0.1 in mode 17.
    if (mode >= 11 && mode <= 20) {
        mode = static_cast<uint8_t>(mode - 11);
        dx = -dx;
        dy = -dy;
    }
    const float sx = Speed.x / 100.0f, sy = Speed.y / 100.0f, sz = Speed.z / 100.0f;
    switch (mode) {
    case 0:
    case 1:
    case 2: {
        const CVector3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        FAxis = axes[mode];
        FAngle = (mode == 0 ? -dy : -dx) / 1000.0f;
        return Rotation(FAxis, FAngle);
    }
    case 3: {
        // A zero step has no axis of its own, so it keeps the previous axis and angle.
        if (dx != 0.0f || dy != 0.0f) {
            // The drag tilts a vector off z, and the cross product with z yields the turning axis
            // and the sine of the tilt. With dx = 1024 and dy = 0 the tilt is 45 degrees, the axis
            // is (0, 1, 0) and FAngle is 2 * (pi / 4) / pi = 0.5.
            const CVector3 u = Normalised(CVector3(-dx, dy, 1024.0f));
            CVector3 c;
            u.Cross(c, CVector3(0, 0, 1));
            FAxis = Normalised(c);
            const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
            // Rounding may lift the length just above 1, where asin would return NaN.
            FAngle = 2.0f * std::asin(std::fmin(length, 1.0f)) / std::numbers::pi_v<float>;
        }
        return Rotation(FAxis, FAngle);
    }
    case 4:
        return Translation(sx * k * -dx / 500.0f, 0, 0);
    case 5:
        return Translation(0, sy * k * dy / 500.0f, 0);
    case 6:
        return Translation(0, 0, sz * k * -dy / 500.0f);
    case 7:
        return Translation(sx * k * -dx / 500.0f, sy * k * dy / 500.0f, 0);
    case 8:
        return Translation(sx * k * -dx / 500.0f * sz, 0, k * -dy / 500.0f * sz);
    case 9:
        return Translation(0, sy * k * dy / 500.0f * sz, k * -dx / 500.0f * sz);
    default:
        return CMatrix4();
    }
}

void CArcballMotion::Drag(const CMotionWorld *world, int32_t dx, int32_t dy, uint32_t button)
{
    uint8_t mode;
    if (button == ZANIMATION_BUTTON_LEFT)
        mode = ModeLeft;
    else if (button == ZANIMATION_BUTTON_RIGHT)
        mode = ModeRight;
    else if (button == ZANIMATION_BUTTON_MIDDLE)
        mode = ModeMiddle;
    else
        return;
    const float k = world ? world->GetSizeFactor() : 1.0f;
    CLockScope scope(FLock);
    const CMatrix4 increment = Increment(mode, static_cast<float>(dx), static_cast<float>(dy), k);
    FDirty = 1;
    // Increments accumulate until Apply takes them, so several mouse calls between two steps are
    // all kept.
    FPending.MultiplyBy(increment);
    // This copy outlives the clearing in Apply and is what EndDrag starts the spin from.
    FLastDrag = FPending;
}

void CArcballMotion::EndDrag(int32_t x, int32_t y)
{
    // Distances are taken in 64 bits so that far-apart points cannot overflow.
    const int64_t mx = std::llabs(static_cast<int64_t>(x) - FDragStartX);
    const int64_t my = std::llabs(static_cast<int64_t>(y) - FDragStartY);
    // Less than 3 on both axes counts as a click and starts no spin: after a press at (100, 100),
    // a release at (102, 98) is ignored and one at (103, 100) is not.
    if (mx < 3 && my < 3)
        return;
    if (!SpinEnabled)
        return;
    CLockScope scope(FLock);
    FDirty = 1;
    FSpinning = 1;
    // A spin time of 0 records no start. While FSpinStart is still -1, Apply leaves the pending
    // matrix alone and the last drag repeats every step without slowing.
    if (FSpinTime > 0.0f) {
        FSpinStart = GetElapsed();
        FSpinAngle = FAngle;
    }
    FPending = FLastDrag;
    if (!KeepTranslation)
        FPending.ClearTranslation();
}

void CArcballMotion::Apply()
{
    CMatrix4 copy;
    {
        CLockScope scope(FLock);
        // This step gets the matrix prepared earlier; what follows the copy shapes the next one.
        copy = FPending;
        SetChanged(FDirty != 0);
        // With a spin time of 0 the spin goes on moving the object at every step, so the dirty
        // mark has to stay set for it.
        if (!(FSpinTime == 0.0f && SpinEnabled))
            FDirty = 0;
        if (FSpinning) {
            if (FSpinStart >= 0.0f) {
                FPending.ClearTranslation();
                SetChanged(true);
                const float t = GetElapsed() - FSpinStart;
                if (t < FSpinTime) {
                    // The angle falls linearly: with a spin time of 2000 and a start angle of 0.1,
                    // t = 500 gives 1500 * 0.1 / 2000 = 0.075.
                    FAngle = (FSpinTime - t) * FSpinAngle / FSpinTime;
                    FPending = Rotation(FAxis, FAngle);
                } else {
                    FPending.SetIdentity();
                    FSpinning = 0;
                }
            }
        } else {
            // The drag has now been taken once; without the identity it would be applied again at
            // every step.
            FPending.SetIdentity();
            FDirty = 0;
        }
    }
    CurrentMatrix = copy;
    StepMatrix = copy;
}

void CArcballMotion::Reset(bool keep)
{
    CMotion::Reset(keep);
    // A new pass leaves the drag and spin state alone; only a full reset ends a spin.
    if (keep)
        return;
    CLockScope scope(FLock);
    FAngle = 0.0f;
    FAxis = CVector3(0, 0, 1);
    FLastDrag.SetIdentity();
    FSpinning = 0;
}

CMotion *CArcballMotion::Clone() const
{
    // A running drag or spin is not carried over, so the clone starts at rest.
    auto *clone = new CArcballMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->SetDuration(GetDuration());
    clone->ModeLeft = ModeLeft;
    clone->ModeRight = ModeRight;
    clone->ModeMiddle = ModeMiddle;
    clone->Speed = Speed;
    clone->SecondSpeed = SecondSpeed;
    clone->SpinEnabled = SpinEnabled;
    clone->KeepTranslation = KeepTranslation;
    clone->FSpinTime = FSpinTime;
    return clone;
}

bool CArcballMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(GetDuration())));
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FSpinTime)));
        out.WriteUChar(ModeLeft);
        out.WriteUChar(ModeRight);
        out.WriteUChar(ModeMiddle);
        for (float v : {Speed.x, Speed.y, Speed.z, SecondSpeed.x, SecondSpeed.y, SecondSpeed.z})
            out.WriteFloat(v);
        out.WriteUChar(SpinEnabled);
        out.WriteUChar(KeepTranslation);
    });
    WriteSubChunk(stream, ChunkTag("7472"), [&](CChunkStream &out) { out.WriteUChar(ExtraFlag); });
    WriteBase(stream);
    return true;
}

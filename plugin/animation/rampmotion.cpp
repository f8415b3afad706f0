/*
 * Moves numbers from 0 towards an amount and turns three of them into a motion's matrix.
 * CAxisRampMotion::Step advances the ramps and then its own clock; CValueRamp::Apply computes a
 * value and its delta, and CAxisRampMotion::Apply reads the deltas for rotation and translation
 * but the values for scaling. Both sides keep their own loop settings, so the motion's setters
 * pass them down to the ramps. Reset without keep, Rewind and JumpTo clear the ramps' running
 * values together with the last scale.
 */
#include "rampmotion.h"

#include "chunkregistry.h"
#include "worldstream.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Indexed by order code, then by ramp. Codes 0 to 5 are the six permutations of the axes; 6 to 8
// use their first axis again for the third ramp.
constexpr uint16_t ZANIMATION_AXIS_ORDERS[9][3] = {
    {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {0, 1, 0}, {1, 2, 1}, {2, 0, 2},
};

} // namespace

CValueRampBase::CValueRampBase()
{
    Play();
}

void CValueRampBase::Reset(bool keep)
{
    if (!keep) {
        FPrevious = 0.0f;
        FValue = 0.0f;
        FDelta = 0.0f;
    }
    CAnimated::Reset(keep);
}

void CValueRampBase::Rewind()
{
    CAnimated::Rewind();
    FPrevious = 0.0f;
    FValue = 0.0f;
    FDelta = 0.0f;
}

bool CValueRampBase::Step(float clock)
{
    // Without this, the last delta would stay readable after the end and the owning motion would
    // apply it again on each step.
    if (IsInvalid()) {
        FDelta = 0.0f;
        return false;
    }
    return CAnimated::Step(clock);
}

void CValueRampBase::SetDuration(float duration)
{
    if (FHasDuration)
        CAnimated::SetDuration(duration);
}

void CValueRampBase::SetDurationValue(float duration)
{
    if (FHasDuration)
        CAnimated::SetDuration(duration);
}

// Lengthens the duration by the delay: 1000 with a delay of 200 becomes 1200, and Apply still
// reaches the amount at 1000. Set the duration first, because one set later is taken as the total
// with the delay included.
void CValueRampBase::SetDelay(float ms)
{
    if (!FHasDuration)
        return;
    CAnimated::SetDuration(GetDuration() + ms);
    FDelay = ms;
}

CValueRamp::CValueRamp()
{
    FValueType = ZANIMATION_RAMP_FLOAT;
    CAnimated::SetDuration(0.0f);
}

void CValueRamp::Apply()
{
    const float a = FAmount;
    if (a == 0.0f)
        return;
    // Without a duration each update yields the whole amount; with a duration of 0 it yields the
    // amount times the speed. Neither case touches FPrevious.
    if (!FHasDuration) {
        FValue = a;
        FDelta = a;
        return;
    }
    const float d = GetDuration();
    if (d == 0.0f) {
        FValue = a * GetSpeed();
        FDelta = FValue;
        return;
    }
    const float p = GetPosition();
    // e is the part of the duration in which the value moves, and q holds the position at its end
    // during the delay. The divisor falls back to 1 so that a delay as long as the duration does
    // not divide by zero.
    const float e = d - FDelay;
    const float q = p <= e ? p : e;
    const float divisor = e > 0.0f ? e : 1.0f;
    // Finished passes are added to the value so that it keeps growing across a loop seam;
    // otherwise the delta there would jump back by the whole amount. Amount 90, duration 1000, no
    // delay and 2500 elapsed give 2 * 90 + 500 * 90 / 1000 = 225.
    const bool looping = GetLoopForever() || GetLoopCount() >= 2;
    float value;
    if (looping && !GetPingPong() && GetLoopForever()) {
        // Whole passes count the full amount; the pass in progress its share.
        float t = GetElapsed();
        float passes = 0.0f;
        if (t >= d) {
            passes = std::floor(t / d);
            t -= passes * d;
            // Float rounding in the division can leave a full pass in t, which is moved to the
            // count here.
            if (t >= d) {
                passes += 1.0f;
                t -= d;
            }
        }
        value = passes * a + (t >= e ? a : t * a / divisor);
    } else if (looping && !GetPingPong()) {
        value = static_cast<float>(GetLoopCount() - GetRemainingLoops()) * a + q * a / divisor;
    } else {
        value = e > 0.0f ? q * a / e : a;
    }
    // The delta must be taken before FPrevious is overwritten. Added up from a cleared ramp, the
    // deltas give the current value.
    FDelta = value - FPrevious;
    FPrevious = value;
    FValue = value;
}

CValueRampBase *CValueRamp::Clone() const
{
    auto *clone = new CValueRamp;
    CopyTo(*clone);
    // The delay is assigned directly because SetDelay would lengthen the clone's duration.
    clone->FDelay = FDelay;
    clone->FAmount = FAmount;
    clone->FHasDuration = FHasDuration;
    return clone;
}

bool CValueRamp::Write(CChunkStream &stream)
{
    return WriteSubChunk(stream, ChunkTag("7452"), [&](CChunkStream &outer) {
        WriteSubChunk(outer, ChunkTag("7450"), [&](CChunkStream &out) {
            out.WriteULong(FAxisIndex);
            out.WriteFloat(FAmount);
            out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(GetDuration())));
        });
    });
}

CAxisRampMotion::CAxisRampMotion()
{
    CMotion::SetKind(ZANIMATION_KIND_ROTATE);
    for (auto &ramp : FRamps)
        ramp = std::make_unique<CValueRamp>();
    CAnimated::SetDuration(GetLongestDuration());
}

CAxisRampMotion::CAxisRampMotion(uint8_t kind) : CAxisRampMotion()
{
    SetKind(kind);
}

void CAxisRampMotion::SetKind(uint8_t kind)
{
    // Other kinds are ignored and the former one stays, so the constructor given an unknown kind
    // makes a rotation.
    if (kind == ZANIMATION_KIND_ROTATE || kind == ZANIMATION_KIND_MOVE || kind == ZANIMATION_KIND_SCALE)
        CMotion::SetKind(kind);
}

void CAxisRampMotion::SetOrder(uint8_t code)
{
    FOrder = code;
    // The axes keep the last valid order, while Write puts out the stored code.
    if (code > 8)
        return;
    for (int i = 0; i < 3; ++i)
        FAxes[i] = ZANIMATION_AXIS_ORDERS[code][i];
}

CValueRamp *CAxisRampMotion::GetRamp(int16_t index) const
{
    return index >= 0 && index < 3 ? FRamps[index].get() : nullptr;
}

// A ramp put in through the slot misses the loop settings that SetRamp hands over;
// CopyClockToRamps passes them on.
std::unique_ptr<CValueRamp> *CAxisRampMotion::GetRampSlot(int16_t index)
{
    return index >= 0 && index < 3 ? &FRamps[index] : nullptr;
}

void CAxisRampMotion::SetRamp(CValueRamp *ramp, int16_t index)
{
    if (index < 0 || index > 2)
        return;
    // The ramp must not already be owned by a slot, since it would then be deleted while still in
    // use.
    FRamps[index].reset(ramp);
    if (ramp) {
        ramp->SetLoopForever(GetLoopForever());
        ramp->SetLoopCount(GetLoopCount());
        ramp->SetPingPong(GetPingPong());
    }
}

void CAxisRampMotion::CopyClockToRamps()
{
    for (auto &ramp : FRamps)
        if (ramp) {
            ramp->SetLoopForever(GetLoopForever());
            ramp->SetLoopCount(GetLoopCount());
            ramp->SetPingPong(GetPingPong());
        }
}

float CAxisRampMotion::GetLongestDuration() const
{
    float longest = 0.0f;
    for (const auto &ramp : FRamps)
        if (ramp)
            longest = std::max(longest, ramp->GetDuration());
    return longest;
}

void CAxisRampMotion::Apply()
{
    CMatrix4 m;
    // With a ramp missing, both matrices get the default CMatrix4 and the motion is not marked as
    // changed.
    if (FRamps[0] && FRamps[1] && FRamps[2]) {
        SetChanged(true);
        const float d[3] = {FRamps[0]->GetValue(true), FRamps[1]->GetValue(true), FRamps[2]->GetValue(true)};
        if (GetKind() == ZANIMATION_KIND_ROTATE) {
            CMatrix4 r[3];
            for (int i = 0; i < 3; ++i)
                r[i].SetRotationX(d[i], FAxes[i]);
            CMatrix4 first;
            r[0].Multiply(first, r[1]);
            first.Multiply(m, r[2]);
        } else if (GetKind() == ZANIMATION_KIND_MOVE) {
            m.m[3] = d[0];
            m.m[7] = d[1];
            m.m[11] = d[2];
        } else if (GetKind() == ZANIMATION_KIND_SCALE) {
            float *previous[3] = {&FPreviousScale.x, &FPreviousScale.y, &FPreviousScale.z};
            for (int i = 0; i < 3; ++i) {
                // Scaling works with ratios so that the product of the steps equals the current
                // value: going from 1 to 2 to 3 gives the factors 2 and 1.5. Index i * 5 walks the
                // matrix diagonal.
                const float s = FRamps[i]->GetValue(false);
                // A zero scale has no inverse: the axis keeps its scale for
                // the step and the next ratio starts from the last non-zero.
                if (s == 0.0f || *previous[i] == 0.0f)
                    continue;
                m.m[i * 5] = s / *previous[i];
                *previous[i] = s;
            }
        }
    }
    CurrentMatrix = m;
    StepMatrix = m;
}

void CAxisRampMotion::Reset(bool keep)
{
    if (!keep)
        FPreviousScale = CVector3(1.0f, 1.0f, 1.0f);
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->Reset(keep);
    CMotion::Reset(keep);
}

void CAxisRampMotion::Rewind()
{
    for (auto &ramp : FRamps)
        if (ramp) {
            ramp->Rewind();
            ramp->Play();
        }
    FPreviousScale = CVector3(1.0f, 1.0f, 1.0f);
    CMotion::Rewind();
}

bool CAxisRampMotion::Step(float clock)
{
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->Step(clock);
    return CMotion::Step(clock);
}

void CAxisRampMotion::JumpTo(float time)
{
    // Clearing first puts each FPrevious at 0, so the next delta a ramp computes covers the whole
    // way from the start.
    Reset(false);
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->JumpTo(time);
    CAnimated::JumpTo(time);
}

void CAxisRampMotion::SetLoopForever(uint8_t flag)
{
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->SetLoopForever(flag);
    CMotion::SetLoopForever(flag);
}

void CAxisRampMotion::SetLoopCount(int32_t count)
{
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->SetLoopCount(count);
    CMotion::SetLoopCount(count);
}

void CAxisRampMotion::SetPingPong(uint8_t flag)
{
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->SetPingPong(flag);
    CMotion::SetPingPong(flag);
}

void CAxisRampMotion::SetDuration(float duration)
{
    for (auto &ramp : FRamps)
        if (ramp)
            ramp->SetDuration(duration);
}

void CAxisRampMotion::SetDurationValue(float duration)
{
    if (duration < 0.0f)
        return;
    // The old length is read before it is replaced, as it sets the ratio: a ramp of 1000 in a
    // motion of 2000 becomes 1500 when the motion is set to 3000. Ramps of length 0 stay so, and
    // with an old length of 0 no ramp is changed.
    const float own = GetDuration();
    for (auto &ramp : FRamps)
        if (ramp && ramp->GetDuration() > 0.0f && own > 0.0f)
            ramp->SetDurationValue(ramp->GetDuration() * duration / own);
    CAnimated::SetDuration(duration);
}

CMotion *CAxisRampMotion::Clone() const
{
    auto *clone = new CAxisRampMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    for (int i = 0; i < 3; ++i)
        clone->FAxes[i] = FAxes[i];
    clone->FOrder = FOrder;
    clone->Mode = Mode;
    // This runs after CopyTo because SetRamp hands the clone's loop settings to each ramp. A
    // missing ramp is passed as null, which removes the one the constructor made.
    for (int16_t i = 0; i < 3; ++i)
        clone->SetRamp(FRamps[i] ? static_cast<CValueRamp *>(FRamps[i]->Clone()) : nullptr, i);
    return clone;
}

bool CAxisRampMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) { out.WriteUChar(FOrder); });
    for (uint32_t i = 0; i < 3; ++i)
        if (FRamps[i]) {
            // The slot number is stored just before writing, so a missing ramp leaves a gap in the
            // indices instead of shifting the later ones.
            FRamps[i]->SetAxisIndex(i);
            FRamps[i]->Write(stream);
        }
    WriteBase(stream);
    return true;
}

/*
 * Runs up to four timed activities on one movable node: a translation, a rotation, key playback
 * and a jump to a key frame. The Start, Play and JumpTo methods store a link to the action and
 * take the last Update's time as the start; each Update then turns elapsed time into a pose.
 * Translation and rotation yield incremental steps that are multiplied into the node's local
 * matrix, while playback and jump overwrite the separate animation matrix and the mesh's live
 * vertices. Playback and jump share the current frame and the lead-in data, so starting one ends
 * the other. ComposeNodeMatrices later joins local matrix, animation matrix and parent matrices,
 * and relies on the parent being composed first.
 */
#include "objectmotion.h"

#include "action.h"
#include "keytrack.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "vertexkeys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// What the play action's fields mean to the object motion.
int32_t PlayFirst(const CAnimationPlayAction &a)
{
    return a.I;
}
// A negative value stands for the key count; Play makes that substitution.
int32_t PlayLast(const CAnimationPlayAction &a)
{
    return a.J;
}
// Values of 0 and 1 both give a single pass, because UpdatePlay ends the action once fewer than
// two loops are left.
int32_t PlayLoops(const CAnimationPlayAction &a)
{
    return a.D;
}
bool PlayForever(const CAnimationPlayAction &a)
{
    return a.C != 0;
}
bool PlayPingPong(const CAnimationPlayAction &a)
{
    return a.E != 0;
}
// When set, PlayDuration fixes the length of a pass; otherwise frames advance at 30 per second.
bool PlayUsesDuration(const CAnimationPlayAction &a)
{
    return a.F != 0;
}
bool PlayFromCurrent(const CAnimationPlayAction &a)
{
    return a.G != 0;
}
uint8_t PlayLocks(const CAnimationPlayAction &a)
{
    return a.K;
}
// Seconds.
double PlayDuration(const CAnimationPlayAction &a)
{
    return a.L;
}
double PlayLeadIn(const CAnimationPlayAction &a)
{
    return a.M;
}
uint32_t PlaySegment(const CAnimationPlayAction &a)
{
    return a.N;
}
// The jump action: its frame, lead-in (seconds) and segment id.
int32_t JumpFrame(const CAnimationJumpAction &a)
{
    return a.C;
}
double JumpLeadIn(const CAnimationJumpAction &a)
{
    return a.D;
}
uint32_t JumpSegment(const CAnimationJumpAction &a)
{
    return a.E;
}

// Only sets the flag; the end count belongs to the Stop methods. Null is accepted, so callers can
// pass an empty link.
void Finish(CAction *action)
{
    if (action)
        action->Finished = 1;
}

CMatrix4 MatrixOf(const CQuaternion &q)
{
    CMatrix4 m;
    q.ToMatrix(m);
    return m;
}

// m^n by squaring, so that a long pause of a short period stays cheap.
CMatrix4 Power(CMatrix4 m, uint64_t n)
{
    // The default matrix serves as the identity, which is also the answer for n = 0. For n = 5,
    // binary 101, the result takes m and then m^4.
    CMatrix4 result;
    while (n > 0) {
        if (n & 1)
            result.Multiply(result, m);
        m.Multiply(m, m);
        n >>= 1;
    }
    return result;
}

// Null covers a missing node, a missing track and a track without keys, so callers may read a key
// after one test.
CKeyTrack *KeyedTrack(const CMovable *node)
{
    CKeyTrack *track = node ? node->GetFirstKeyTrack() : nullptr;
    return track && track->GetKeyCount() > 0 ? track : nullptr;
}

CVertexKeys *KeyedVertices(const CMovable *node)
{
    CVertexKeys *keys = node ? node->GetVertexKeys() : nullptr;
    return keys && keys->IsEnabled() && keys->GetKeyCount() > 0 ? keys : nullptr;
}

// Clears the translation on locked axes: bit 0 is m[3], bit 1 is m[7], bit 2 is m[11]. Locks of 5
// clear m[3] and m[11]; the rotation part is untouched.
void ZeroLocked(CMatrix4 &m, uint8_t locks)
{
    for (int axis = 0; axis < 3; ++axis)
        if (locks & (1u << axis))
            m.m[axis * 4 + 3] = 0.0f;
}

// A parent counts only if it has both the type and the movable flag; the cast is tested first, so
// a null parent's flags are not read.
CMovable *MovableParent(const CMovable &node)
{
    CNamedNode *parent = node.GetParent();
    auto *movable = dynamic_cast<CMovable *>(parent);
    return movable && (parent->GetFlags() & ZWORLD_NODE_MOVABLE) ? movable : nullptr;
}

} // namespace

CMotion *CObjectMotion::Clone() const
{
    auto *copy = new CObjectMotion;
    CopyTo(*copy);
    copy->MarkCopy();
    return copy;
}

// A replaced action is marked finished before the link moves on. The done offset must restart at
// zero, or the first step would take back movement that belongs to the previous action.
void CObjectMotion::StartTranslation(CTranslationAction *action)
{
    Finish(FTranslation);
    FTranslation = action;
    FTranslationStart = FTime;
    std::fill(FTranslationDone, FTranslationDone + 3, 0.0f);
    if (action)
        action->CountStart();
}

// Ends the activity where it stands: steps already multiplied into the node's local matrix stay,
// and the Finished flag is left to the caller.
void CObjectMotion::StopTranslation()
{
    if (FTranslation)
        FTranslation->CountEnd();
    FTranslation = nullptr;
}

void CObjectMotion::StartRotation(CRotationAction *action)
{
    Finish(FRotation);
    FRotation = action;
    FRotationStart = FTime;
    // Identity means nothing of this turn has been applied yet; Update multiplies by this matrix
    // to get its next step.
    FRotationUndo.SetIdentity();
    if (action)
        action->CountStart();
}

void CObjectMotion::StopRotation()
{
    if (FRotation)
        FRotation->CountEnd();
    FRotation = nullptr;
}

// Playback and jump both write the current frame, so both are ended first, even when the new
// action is null.
void CObjectMotion::JumpTo(CAnimationJumpAction *action)
{
    Finish(FJump);
    Finish(FPlay);
    FJump = nullptr;
    FPlay = nullptr;
    if (!action)
        return;
    FJump = action;
    FJumpStart = FTime;
    // Without a matching segment the offset stays 0 and the action's frame counts from the start
    // of the track.
    FJumpOffset = 0;
    if (CKeyTrack *track = KeyedTrack(FNode))
        if (CTrackSegment *segment = track->FindSegmentById(JumpSegment(*action)))
            FJumpOffset = segment->StartFrame;
    // A negative lead-in needs no blend data, because UpdateJump then shows the frame at its first
    // step.
    if (JumpLeadIn(*action) >= 0.0)
        PrepareLeadIn(static_cast<uint32_t>(std::max(JumpFrame(*action), 0)) + FJumpOffset, 0);
    action->CountStart();
}

void CObjectMotion::StopJump()
{
    if (FJump)
        FJump->CountEnd();
    FJump = nullptr;
}

// Ends the running playback or jump, then resolves the action's frames into FRange and computes
// the period. A node with no usable keys returns before the link is set, so such an action is
// never counted as started.
void CObjectMotion::Play(CAnimationPlayAction *action)
{
    Finish(FPlay);
    Finish(FJump);
    FPlay = nullptr;
    FJump = nullptr;
    if (!action)
        return;
    FPlayStart = FTime;
    int32_t keyCount = 0;
    FRange = CPlayRange();
    if (CKeyTrack *track = KeyedTrack(FNode)) {
        if (CTrackSegment *segment = track->FindSegmentById(PlaySegment(*action)))
            FRange.Offset = segment->StartFrame;
        keyCount = track->GetKeyCount();
    } else if (CVertexKeys *keys = KeyedVertices(FNode); keys && dynamic_cast<CMovableMesh *>(FNode.Get())) {
        keyCount = keys->GetKeyCount();
    } else {
        return;
    }
    FPlay = action;
    FRange.First = PlayFirst(*action);
    // FRange is relative to the segment, while FFrame is absolute: at frame 25 in a segment
    // starting at 20, First becomes 5.
    if (PlayFromCurrent(*action))
        FRange.First = static_cast<int32_t>(FFrame) - static_cast<int32_t>(FRange.Offset);
    FRange.Last = PlayLast(*action) < 0 ? keyCount : PlayLast(*action);
    FForward = 1;
    if (PlayLeadIn(*action) >= 0.0)
        PrepareLeadIn(static_cast<uint32_t>(std::max(FRange.First, 0)) + FRange.Offset, PlayLocks(*action));
    FLoopsLeft = static_cast<uint32_t>(std::max(PlayLoops(*action), 0));
    // The period is in milliseconds and includes the lead-in. Frames 0 to 30 with a lead-in of 0.5
    // s and no fixed duration give 500 + 30 * 33.33, about 1500 ms.
    const double span = std::abs(static_cast<double>(FRange.Last) - FRange.First);
    FPeriod = static_cast<float>(PlayLeadIn(*action) * 1000.0 + (PlayUsesDuration(*action)
                                                                     ? PlayDuration(*action) * 1000.0
                                                                     : span * 33.333333333333336));
    action->CountStart();
}

void CObjectMotion::StopPlay()
{
    if (FPlay)
        FPlay->CountEnd();
    FPlay = nullptr;
}

float CObjectMotion::LeadInMs() const
{
    if (FPlay)
        return static_cast<float>(PlayLeadIn(*FPlay) * 1000.0);
    if (FJump)
        return static_cast<float>(JumpLeadIn(*FJump) * 1000.0);
    return 0.0f;
}

// Maps time since the start to an absolute frame, first removing the lead-in. With frames 0 to 30,
// no duration and 500 ms past the lead-in, d is 500.5, progress 15.015 and the frame 15. The extra
// half millisecond keeps a time that lies on a frame boundary from being truncated to the frame
// before.
uint32_t CObjectMotion::FrameAt(float ms) const
{
    if (!FPlay)
        return FFrame;
    const int32_t first = FRange.First;
    const int32_t last = FRange.Last;
    const float span = static_cast<float>(std::abs(last - first));
    const float d = ms - LeadInMs() + 0.5f;
    float progress;
    if (PlayUsesDuration(*FPlay)) {
        const float length = static_cast<float>(PlayDuration(*FPlay) * 1000.0);
        // A play of no length is at its end at once.
        progress = length > 0.0f ? span * d / length : span;
    } else {
        progress = d * 0.03f;
    }
    // Progress is limited before the cast because converting a float outside the integer's range
    // is undefined.
    const int64_t step = static_cast<int64_t>(std::clamp(progress, -1.0e9f, 1.0e9f));
    int64_t frame;
    if (FForward)
        frame = first <= last ? first + step : first - 1 - step;
    else
        frame = first <= last ? last - step : last + step;
    frame = std::clamp<int64_t>(frame, 0, std::max(first, last));
    return static_cast<uint32_t>(frame) + FRange.Offset;
}

uint32_t CObjectMotion::EndFrame() const
{
    const int32_t end = FForward ? FRange.Last : FRange.First;
    return static_cast<uint32_t>(std::max(end, 0)) + FRange.Offset;
}

// Records the present pose and the difference to the target key, so that BlendLeadIn needs only a
// fraction. It must run before FFrame changes, since the starting pose is read from the key at
// FFrame. The start uses the node's axis locks, the target those passed in.
void CObjectMotion::PrepareLeadIn(uint32_t target, uint8_t lockBits)
{
    CMatrix4 current;
    CMatrix4 wanted;
    if (CKeyTrack *track = KeyedTrack(FNode)) {
        std::copy_n(track->GetKeyValue(FFrame, 0), 16, current.m);
        std::copy_n(track->GetKeyValue(target, 0), 16, wanted.m);
    }
    ZeroLocked(current, FNode ? FNode->AxisLocks : 0);
    ZeroLocked(wanted, lockBits);
    FFromRotation.FromMatrix(current);
    FToRotation.FromMatrix(wanted);
    for (int axis = 0; axis < 3; ++axis) {
        FFromPosition[axis] = current.m[axis * 4 + 3];
        FDeltaPosition[axis] = wanted.m[axis * 4 + 3] - current.m[axis * 4 + 3];
    }
    // Cleared before the early return: an empty FFromVertices is what tells BlendLeadIn to leave
    // the mesh alone.
    FFromVertices.clear();
    FDeltaVertices.clear();
    auto *mesh = dynamic_cast<CMovableMesh *>(FNode.Get());
    CVertexKeys *keys = KeyedVertices(FNode);
    if (!mesh || !keys || !mesh->GetLiveVertices())
        return;
    int32_t keyCount = 0;
    const float *key = keys->GetKeyVertices(static_cast<int32_t>(target), &keyCount);
    // Three floats per vertex, limited to what mesh and key share: 100 mesh vertices and 80 key
    // vertices give 240. A null key gives 0, so the loop below never reads it.
    const size_t n =
        3 * static_cast<size_t>(std::max(0, std::min(mesh->GetVertexCount(), key ? keyCount : 0)));
    FFromVertices.assign(mesh->GetLiveVertices(), mesh->GetLiveVertices() + n);
    FDeltaVertices.resize(n);
    for (size_t i = 0; i < n; ++i)
        FDeltaVertices[i] = key[i] - FFromVertices[i];
}

// Writes start + delta * f, with rotation by slerp; a coordinate starting at 2 with a delta of 6
// is 5 at f = 0.5. FFrame stays as it was until ShowFrame runs.
void CObjectMotion::BlendLeadIn(float f)
{
    FFromRotation.Slerp(f, FToRotation).ToMatrix(FAnimationMatrix);
    for (int axis = 0; axis < 3; ++axis)
        FAnimationMatrix.m[axis * 4 + 3] = FFromPosition[axis] + FDeltaPosition[axis] * f;
    auto *mesh = dynamic_cast<CMovableMesh *>(FNode.Get());
    if (!mesh || FFromVertices.empty() || !mesh->GetLiveVertices())
        return;
    // The vertex count is read again, as the mesh may have changed since the lead-in was prepared.
    const size_t n =
        std::min(FFromVertices.size(), 3 * static_cast<size_t>(std::max(mesh->GetVertexCount(), 0)));
    float *live = mesh->GetLiveVertices();
    for (size_t i = 0; i < n; ++i)
        live[i] = FFromVertices[i] + FDeltaVertices[i] * f;
    if (CMeshNode *shape = mesh->GetMeshShape())
        shape->ComputeNormals();
}

void CObjectMotion::CopyKeyVertices(uint32_t frame)
{
    auto *mesh = dynamic_cast<CMovableMesh *>(FNode.Get());
    CVertexKeys *keys = KeyedVertices(FNode);
    if (!mesh || !keys || !mesh->GetLiveVertices())
        return;
    int32_t keyCount = 0;
    const float *key = keys->GetKeyVertices(static_cast<int32_t>(frame), &keyCount);
    if (!key)
        return;
    // A key set made for another mesh shares only the smaller count.
    const int32_t n = std::max(0, std::min(keyCount, mesh->GetVertexCount()));
    std::copy_n(key, 3 * static_cast<size_t>(n), mesh->GetLiveVertices());
    if (CMeshNode *shape = mesh->GetMeshShape())
        shape->ComputeNormals();
}

// Makes the frame current for later calls, such as a Play that starts from the current frame.
// Without a key track the animation matrix keeps its value and only vertices change.
void CObjectMotion::ShowFrame(uint32_t frame)
{
    FFrame = frame;
    if (CKeyTrack *track = KeyedTrack(FNode))
        std::copy_n(track->GetKeyValue(frame, 0), 16, FAnimationMatrix.m);
    CopyKeyVertices(frame);
}

// Each pass of the loop either shows a frame and returns, or wraps the elapsed time into a new
// period and tests again. The loop is left only when the time falls inside the lead-in, which is
// then blended.
bool CObjectMotion::UpdatePlay(float time)
{
    float elapsed = time - FPlayStart;
    const float leadIn = LeadInMs();
    while (elapsed >= leadIn) {
        if (elapsed <= FPeriod) {
            ShowFrame(FrameAt(elapsed));
            return true;
        }
        // Both cases of an empty period must return here: further down, subtracting zero would
        // never end the loop and fmod by zero would give NaN.
        const bool forever = PlayForever(*FPlay);
        // A period of no length cannot be repeated: its end frame is held.
        if (FPeriod <= 0.0f && forever) {
            ShowFrame(EndFrame());
            return true;
        }
        if (FPeriod <= 0.0f || (!forever && FLoopsLeft < 2)) {
            ShowFrame(EndFrame());
            if (FNode)
                FNode->MotionCompletion = 1;
            Finish(FPlay);
            StopPlay();
            return true;
        }
        if (PlayPingPong(*FPlay)) {
            // Each elapsed period turns the direction once. With a period of 1000 and 2500
            // elapsed, it turns twice, leaving 500 ms in the original direction.
            while (FPeriod <= elapsed) {
                FForward = FForward ? 0 : 1;
                elapsed -= FPeriod;
                if (!forever && FLoopsLeft > 0)
                    --FLoopsLeft;
            }
        } else {
            elapsed = std::fmod(elapsed, FPeriod);
        }
        PrepareLeadIn(FForward ? static_cast<uint32_t>(std::max(FRange.First, 0)) + FRange.Offset
                               : EndFrame(),
                      PlayLocks(*FPlay));
        FPlayStart = time;
    }
    BlendLeadIn(leadIn > 0.0f ? elapsed / leadIn : 1.0f);
    return true;
}

// Blends until the lead-in is over, then shows the target and ends the action. Finish comes before
// StopJump, which clears the link.
bool CObjectMotion::UpdateJump(float time)
{
    const float elapsed = time - FJumpStart;
    const float leadIn = LeadInMs();
    if (elapsed >= leadIn) {
        ShowFrame(static_cast<uint32_t>(std::max(JumpFrame(*FJump), 0)) + FJumpOffset);
        Finish(FJump);
        StopJump();
        return true;
    }
    BlendLeadIn(leadIn > 0.0f ? elapsed / leadIn : 1.0f);
    return true;
}

void CObjectMotion::Update(float time)
{
    // Recorded even without a node, because the Start methods use it as their start time.
    FTime = time;
    if (!FNode)
        return;
    bool produced = false;

    CMatrix4 stepRotation;
    if (CRotationAction *rotation = FRotation) {
        const float elapsed = time - FRotationStart;
        const auto length = static_cast<float>(rotation->Time);
        CMatrix4 r;
        bool completed = false;
        if (length > 0.0f && elapsed <= length) {
            CQuaternion().Slerp(elapsed / length, rotation->Rotation).ToMatrix(r);
        } else if (length <= 0.0f || !rotation->Flag) {
            // The whole turn; a turn of no length is made at once.
            r = MatrixOf(rotation->Rotation);
            Finish(rotation);
            StopRotation();
        } else {
            // A repeating turn that overran is made up of whole turns and a rest: 2500 ms of a
            // 1000 ms turn is the rotation squared, times half a turn. The start then moves to
            // now.
            const double whole = std::floor(static_cast<double>(elapsed) / length);
            const auto rest = static_cast<float>(elapsed - whole * length);
            r = Power(MatrixOf(rotation->Rotation), static_cast<uint64_t>(whole));
            CMatrix4 part;
            CQuaternion().Slerp(rest / length, rotation->Rotation).ToMatrix(part);
            r.Multiply(r, part);
            FRotationStart = time;
            completed = true;
        }
        // The step is the turn since the last update: the inverse of what was applied, combined
        // with the new total. After a repeat the total restarts, so nothing remains to be undone.
        FRotationUndo.Multiply(stepRotation, r);
        if (completed)
            FRotationUndo.SetIdentity();
        else
            r.Inverse(FRotationUndo);
        produced = true;
    }

    float stepTranslation[3] = {0.0f, 0.0f, 0.0f};
    if (CTranslationAction *translation = FTranslation) {
        const float elapsed = time - FTranslationStart;
        const auto length = static_cast<float>(translation->Time);
        const float v[3] = {translation->Vector.x, translation->Vector.y, translation->Vector.z};
        float share;
        bool completed = false;
        if (length > 0.0f && elapsed <= length) {
            share = elapsed / length;
        } else if (length <= 0.0f || !translation->Flag) {
            // The whole offset; one of no length is made at once.
            share = 1.0f;
            Finish(translation);
            StopTranslation();
        } else {
            share = elapsed / length;
            FTranslationStart = time;
            completed = true;
        }
        // FTranslationDone holds the applied offset negated. For a distance of 10 over 1000 ms,
        // the offset is 2.5 at 250 ms and 5 at 500 ms, so the second step is 5 - 2.5 = 2.5.
        for (int axis = 0; axis < 3; ++axis) {
            const float offset = v[axis] * share;
            stepTranslation[axis] = offset + FTranslationDone[axis];
            FTranslationDone[axis] = completed ? 0.0f : -offset;
        }
        produced = true;
    }

    if (FPlay) {
        produced = UpdatePlay(time) || produced;
    } else if (CKeyTrack *track = KeyedTrack(FNode)) {
        std::copy_n(track->GetKeyValue(FFrame, 0), 16, FAnimationMatrix.m);
        if (FFrame != FPreviousFrame)
            produced = true;
    }
    if (FJump)
        produced = UpdateJump(time) || produced;

    FPreviousFrame = FFrame;
    if (FNode->OutsideChange)
        produced = true;
    if (!produced)
        return;
    SetChanged(true);
    ZeroLocked(FAnimationMatrix, FNode->AxisLocks);
    CMatrix4 s = stepRotation;
    for (int axis = 0; axis < 3; ++axis)
        s.m[axis * 4 + 3] = stepTranslation[axis];
    // Changes queued on the node are merged into this step and reset, so they are applied once.
    s.Multiply(s, FNode->PendingChange);
    FNode->PendingChange.SetIdentity();
    // The step rotation turns about the animated position.
    CMatrix4 m = s;
    for (int row = 0; row < 3; ++row) {
        float turned = 0.0f;
        for (int column = 0; column < 3; ++column)
            turned += s.m[row * 4 + column] * FAnimationMatrix.m[column * 4 + 3];
        // Adding p and subtracting the turned p keeps the animated position p fixed under a pure
        // turn. For p = (1,0,0) turned to (0,1,0), the correction is (1,-1,0), which leads back to
        // (1,0,0).
        m.m[row * 4 + 3] = s.m[row * 4 + 3] + FAnimationMatrix.m[row * 4 + 3] - turned;
    }
    CMatrix4 local;
    FNode->LocalMatrix.Multiply(local, m);
    FNode->SetLocalMatrix(local.m);
    // An outside change also makes the new local matrix the node's base; the flag is cleared so
    // that this happens once per change.
    if (FNode->OutsideChange) {
        FNode->OutsideChange = 0;
        FNode->BaseMatrix = FNode->LocalMatrix;
    }
}

// The middle and world matrices include the animation pose, the plain world matrix leaves it out.
// A node without a movable parent takes its own matrices as world matrices.
void CObjectMotion::ComposeNodeMatrices() const
{
    if (!FNode)
        return;
    FNode->LocalMatrix.Multiply(FNode->MiddleMatrix, FAnimationMatrix);
    if (CMovable *parent = MovableParent(*FNode)) {
        parent->WorldMatrix.Multiply(FNode->WorldMatrix, FNode->MiddleMatrix);
        parent->PlainWorldMatrix.Multiply(FNode->PlainWorldMatrix, FNode->LocalMatrix);
    } else {
        FNode->WorldMatrix = FNode->MiddleMatrix;
        FNode->PlainWorldMatrix = FNode->LocalMatrix;
    }
}

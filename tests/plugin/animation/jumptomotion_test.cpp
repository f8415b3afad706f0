/*
 * Drives a motion that carries a node to one key of a key track within a set time. A test sets the
 * track, then key time and duration, and steps the motion with a rising clock. The motion hands
 * over increments, so each StepMatrix is multiplied into a local matrix that plays the node, and
 * the product is compared with the pose wanted. Further tests check the written chunks, the target
 * that Reset computes and what a clone keeps.
 */
#include "action.h"
#include "actionmotions.h"
#include "chunkwalker.h"
#include "jumptomotion.h"
#include "keytrack.h"
#include "movable.h"
#include "property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The translation goes into the last column, elements 3, 7 and 11. Despite its name, SetRotationX
// takes the axis as a number; 2 is z.
CMatrix4 Turn(float radians, int axis, float x, float y, float z)
{
    CMatrix4 m;
    m.SetRotationX(radians, axis);
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

void ExpectMatrix(const CMatrix4 &got, const CMatrix4 &want, const char *what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got.m[i], want.m[i], 1e-4f) << what << " element " << i;
}

// Steps the motion, folding each produced step into the node's matrix.
void StepInto(CJumpToMotion &motion, CMatrix4 &local, float clock)
{
    // Clearing the flag first means that a set flag comes from this very step; a stale one would
    // fold an old StepMatrix in twice.
    motion.SetChanged(false);
    motion.Step(clock);
    if (motion.GetChanged())
        local.MultiplyBy(motion.StepMatrix);
}

} // namespace

TEST(JumpToMotion, NewMotionAndItsLayout)
{
    CJumpToMotion motion;
    EXPECT_EQ(motion.GetKind(), 6);
    EXPECT_EQ(motion.GetDuration(), 1000.0f);
    EXPECT_EQ(motion.GetKeyTime(), -1);
    EXPECT_EQ(motion.GetName(), nullptr);

    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    // Eight bytes for the duration as a double, two single bytes, four for the key time and four
    // for the last value.
    ASSERT_EQ(chunks[0].Payload.size(), 18u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.F64(), 1000.0);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.I32(), -1);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(chunks[1].Tag, "7469");
    CFieldReader name(chunks[1].Payload);
    EXPECT_EQ(name.U32(), 0u);
    EXPECT_EQ(chunks[2].Tag, "7444");
}

TEST(JumpToMotion, ActionCodeMakesTheRealMotionOfItsOwnKind)
{
    std::unique_ptr<CMotion> motion(CreateActionMotion(47));
    ASSERT_NE(dynamic_cast<CJumpToMotion *>(motion.get()), nullptr);
    // Kind 7 belongs to the vertex key motion.
    EXPECT_NE(motion->GetKind(), ZANIMATION_KIND_VERTEX_KEYS);
    EXPECT_EQ(motion->GetKind(), ZANIMATION_KIND_JUMP_TO);
}

TEST(JumpToMotion, WithoutTrackLeavesTheNodeWhereItIs)
{
    CJumpToMotion motion;
    // Both matrices start away from the identity, so finding the identity later proves that the
    // motion wrote them.
    motion.CurrentMatrix = Turn(0.3f, 1, 1, 2, 3);
    motion.StepMatrix = Turn(0.3f, 1, 1, 2, 3);
    const CMatrix4 start = Turn(0.5f, 0, 1, 2, 3);
    CMatrix4 local = start;
    motion.Play();
    StepInto(motion, local, 0);
    StepInto(motion, local, 500);
    ExpectMatrix(motion.CurrentMatrix, CMatrix4(), "motion matrix");
    ExpectMatrix(motion.StepMatrix, CMatrix4(), "step matrix");
    ExpectMatrix(local, start, "node");
}

TEST(JumpToMotion, ZeroDurationJumpsToTheKeyAtOnce)
{
    CKeyTrack track;
    const CMatrix4 key = Turn(0.4f, 2, 5, -1, 2);
    track.AddKey(0, CMatrix4().m, true);
    track.AddKey(3, key.m, true);
    CJumpToMotion motion;
    motion.SetTrack(&track);
    // 3 is the key's frame, not its index: the track has just two keys.
    motion.SetKeyTime(3);
    motion.SetDuration(0);
    CMatrix4 local;
    motion.Apply();
    local.MultiplyBy(motion.StepMatrix);
    ExpectMatrix(local, key, "node at the key");
    // A second evaluation hands over no further change.
    motion.Apply();
    ExpectMatrix(motion.StepMatrix, CMatrix4(), "second step");
}

TEST(JumpToMotion, CarriesTheNodeToTheKeyOverTheDuration)
{
    CKeyTrack track;
    const CMatrix4 key = Turn(0.8f, 2, 4, 0, 0);
    track.AddKey(2, key.m, true);
    CJumpToMotion motion;
    motion.SetTrack(&track);
    motion.SetKeyTime(2);
    motion.SetDuration(1000);
    EXPECT_NEAR(motion.GetTargetTranslation().x, 4.0f, 1e-5f);
    CMatrix4 local;
    motion.Play();
    StepInto(motion, local, 0);
    ExpectMatrix(local, CMatrix4(), "start");
    // 500 of 1000 is one half: 0.4 of 0.8 rad and 2 of 4 units, turn and shift each taken in
    // proportion.
    StepInto(motion, local, 500);
    ExpectMatrix(local, Turn(0.4f, 2, 2, 0, 0), "half way");
    StepInto(motion, local, 1000);
    ExpectMatrix(local, key, "end");
}

TEST(JumpToMotion, ResetAimsFromTheNodeToTheStoredTransformTimesTheKey)
{
    CKeyTrack track;
    track.AddKey(0, Turn(0.2f, 2, 1, 0, 0).m, true);
    CMovable node;
    auto *transform = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform"));
    ASSERT_NE(transform, nullptr);
    // The stored transform M lifts by 3 and the node's own matrix L by 1, which leaves 2 to climb.
    transform->SetAll(Turn(0.0f, 2, 0, 3, 0));
    node.SetLocalMatrix(Turn(0.0f, 2, 0, 1, 0).m);
    CJumpToMotion motion;
    motion.SetTrack(&track);
    motion.SetKeyTime(0);
    motion.SetNode(&node);
    motion.Reset(false);
    // inverse(L) x (M x K): up 2, then the key's turn and step along x.
    EXPECT_NEAR(motion.GetTargetTranslation().x, 1.0f, 1e-5f);
    EXPECT_NEAR(motion.GetTargetTranslation().y, 2.0f, 1e-5f);
    // W is the cosine of half the angle, so 0.2 rad gives cos 0.1. The sign is dropped because q
    // and -q are the same turn.
    EXPECT_NEAR(std::fabs(motion.GetTargetRotation().GetW()), std::cos(0.1f), 1e-5f);

    // Without a duration the target is cleared.
    motion.SetDuration(0);
    motion.Reset(false);
    EXPECT_EQ(motion.GetTargetTranslation().y, 0.0f);
    EXPECT_EQ(motion.GetTargetRotation().GetW(), 1.0f);
}

TEST(JumpToMotion, CloneCopiesSettingsButNotNameNodeOrTarget)
{
    CKeyTrack track;
    track.AddKey(0, Turn(0.2f, 2, 1, 0, 0).m, true);
    CMovable node;
    CJumpToMotion motion;
    motion.SetTrack(&track);
    motion.SetKeyTime(0);
    motion.SetDuration(250);
    motion.SetName("Jump");
    motion.SetNode(&node);
    motion.FlagA = 3;
    motion.FlagB = 0;
    motion.Value = 9;
    std::unique_ptr<CMotion> copy(motion.Clone());
    auto *clone = static_cast<CJumpToMotion *>(copy.get());
    EXPECT_TRUE(clone->IsCopy());
    // The track is shared by pointer, so it has to outlive both motions.
    EXPECT_EQ(clone->GetTrack(), &track);
    EXPECT_EQ(clone->GetKeyTime(), 0);
    EXPECT_EQ(clone->GetDuration(), 250.0f);
    EXPECT_EQ(clone->FlagA, 3);
    EXPECT_EQ(clone->FlagB, 0);
    EXPECT_EQ(clone->Value, 9u);
    EXPECT_EQ(clone->GetName(), nullptr);
    EXPECT_EQ(clone->GetNode(), nullptr);
    // A target aimed at the key would have x 1; the clone starts with none.
    EXPECT_EQ(clone->GetTargetTranslation().x, 0.0f);
}

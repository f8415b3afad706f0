/*
 * Checks a motion that turns a clock value into a key of a track and plays that key relative to
 * the node's starting pose. The clock first runs through a lead-in as long as the start time,
 * blending towards a target, and then through the key range, which may also run backwards.
 * CurrentMatrix holds the pose reached and StepMatrix the change since the last step, so the tests
 * fold the steps into a local matrix. Reset derives the lead-in target from the stored transform
 * and the first key.
 */
#include "chunkwalker.h"
#include "keyframemotion.h"
#include "keytrack.h"
#include "movable.h"
#include "property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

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

// Frames 0 .. count-1, frame f turned f/10 rad about z and moved f along x.
void FillTrack(CKeyTrack &track, uint32_t count)
{
    for (uint32_t f = 0; f < count; ++f)
        track.AddKey(f, Turn(0.1f * static_cast<float>(f), 2, static_cast<float>(f), 0, 0).m, true);
}

// Steps the motion, folding each produced step into the node's matrix.
void StepInto(CKeyframeMotion &motion, CMatrix4 &local, float clock)
{
    // Without this, a step that changes nothing would leave the old flag set, and the last
    // StepMatrix would be applied again.
    motion.SetChanged(false);
    motion.Step(clock);
    if (motion.GetChanged())
        local.MultiplyBy(motion.StepMatrix);
}

} // namespace

TEST(KeyframeMotion, DurationAndKeys)
{
    CKeyframeMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_KEYFRAME);
    EXPECT_STREQ(motion.GetName(), "Default motion");
    motion.SetFirstKey(0);
    motion.SetLastKey(59);
    // 59 key steps of 33.33 each make 1966.67; the start time is added on top, so 100 gives
    // 2066.67 below.
    EXPECT_NEAR(motion.GetDuration(), 1966.67f, 0.01f);
    motion.SetStart(100);
    EXPECT_NEAR(motion.GetDuration(), 2066.67f, 0.01f);
    EXPECT_EQ(motion.KeyAt(100), 0);
    // Run backwards from 30, the range already yields 29 at the moment the start time ends.
    motion.SetFirstKey(30);
    motion.SetLastKey(0);
    EXPECT_EQ(motion.KeyAt(100), 29);
    motion.SetUseDuration(1);
    motion.SetDuration(0);
    EXPECT_EQ(motion.KeyAt(500), 29);
}

TEST(KeyframeMotion, FollowsTheTrackRelativeToTheStart)
{
    CKeyTrack track;
    FillTrack(track, 31);
    CKeyframeMotion motion;
    motion.SetTrack(&track);
    motion.SetLastKey(30);
    // The start turns about another axis than the keys, so multiplying in the wrong order would
    // show.
    const CMatrix4 start = Turn(0.5f, 0, 1, 2, 3);
    CMatrix4 local = start;
    motion.Play();
    StepInto(motion, local, 0);
    // The first update hands over the first key itself.
    ExpectMatrix(motion.StepMatrix, CMatrix4(), "first step");
    StepInto(motion, local, 10);
    ExpectMatrix(motion.StepMatrix, CMatrix4(), "same key again");
    // Between 533 and 534 the clock passes key 16, due at 16 x 33.33 = 533.33. At 1500 it is
    // beyond the end at 1000, and key 30 must hold.
    for (float t : {200.0f, 533.0f, 534.0f, 900.0f, 1500.0f})
        StepInto(motion, local, t);
    CMatrix4 expected;
    start.Multiply(expected, motion.CurrentMatrix);
    ExpectMatrix(local, expected, "local = start x last key");
    ExpectMatrix(motion.CurrentMatrix, Turn(3.0f, 2, 30, 0, 0), "last key");
}

TEST(KeyframeMotion, LeadInIsHalfwayAtHalfTheStart)
{
    CKeyTrack track;
    FillTrack(track, 2);
    CKeyframeMotion motion;
    motion.SetTrack(&track);
    motion.SetStart(500);
    motion.SetLastKey(1);
    motion.SetLeadInTarget(Turn(1.5707964f, 2, 2, 4, 6).m);
    motion.Play();
    motion.Step(0);
    // Half of 500 gives half the target: the quarter turn becomes an eighth, and (2, 4, 6) becomes
    // (1, 2, 3).
    motion.Step(250);
    ExpectMatrix(motion.CurrentMatrix, Turn(0.7853982f, 2, 1, 2, 3), "halfway");
    // With no start time there is no lead-in: the 1 rad target is not kept, and w reads 1 instead
    // of cos 0.5.
    motion.SetStart(0);
    motion.SetLeadInTarget(Turn(1.0f, 0, 0, 0, 0).m);
    EXPECT_EQ(motion.GetLeadInRotation().GetW(), 1.0f);
}

TEST(KeyframeMotion, ResetLeadsTowardsTheStoredTransformTimesTheFirstKey)
{
    CKeyTrack track;
    FillTrack(track, 4);
    CMovable node;
    auto *transform = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform"));
    ASSERT_NE(transform, nullptr);
    transform->SetAll(CMatrix4());
    struct Case
    {
        uint8_t position, orientation;
        float x;
    };
    // The first key (frame 2) is turned 0.2 rad and moved 2 along x.
    const Case cases[] = {{1, 1, 2.0f}, {0, 1, 0.0f}, {1, 0, -2.0f * std::cos(0.2f)}, {0, 0, 0.0f}};
    for (const Case &c : cases) {
        CKeyframeMotion motion;
        motion.SetTrack(&track);
        motion.SetNode(&node);
        motion.SetStart(300);
        motion.SetFirstKey(2);
        motion.BlendPosition = c.position;
        motion.BlendOrientation = c.orientation;
        motion.Reset(false);
        EXPECT_NEAR(motion.GetLeadInOffset().x, c.x, 1e-4f) << int(c.position) << int(c.orientation);
        const float w = motion.GetLeadInRotation().GetW();
        EXPECT_NEAR(std::fabs(w), c.orientation ? std::cos(0.1f) : 1.0f, 1e-4f);
    }
}

TEST(KeyframeMotion, CloneAndLayout)
{
    CKeyTrack track;
    CKeyframeMotion motion;
    motion.SetTrack(&track);
    motion.SetName("Wave");
    motion.SetStart(120);
    motion.SetFirstKey(4);
    motion.SetLastKey(2);
    motion.OptionA = 7;
    motion.OptionC = 9;
    motion.BlendOrientation = 0;
    // Four different bytes, so a swapped or shortened write cannot go unnoticed.
    motion.Reserved = 0x01020304u;
    std::unique_ptr<CMotion> copy(motion.Clone());
    auto *clone = static_cast<CKeyframeMotion *>(copy.get());
    EXPECT_TRUE(clone->IsCopy());
    EXPECT_STREQ(clone->GetName(), "Default motion");
    EXPECT_EQ(clone->GetTrack(), &track);
    EXPECT_EQ(clone->GetDuration(), motion.GetDuration());

    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.F64(), 120.0);
    EXPECT_EQ(r.U8(), 7);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.U8(), 9);
    EXPECT_EQ(r.I32(), 4);
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.F64(), 0.0);
    EXPECT_EQ(r.U32(), 0x01020304u);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(chunks[1].Tag, "7469");
    CFieldReader name(chunks[1].Payload);
    EXPECT_EQ(name.String(), "Wave");
    EXPECT_TRUE(name.AtEnd());
    EXPECT_EQ(chunks[2].Tag, "7444");
    // Without a name just the zero length is written, not the default name.
    motion.SetName(nullptr);
    const auto unnamed = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    EXPECT_EQ(unnamed[1].Payload, std::vector<uint8_t>(4, 0));
}

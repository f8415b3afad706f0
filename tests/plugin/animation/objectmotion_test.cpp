/*
 * Drives a node through an object motion and checks the matrices, frames and action marks that
 * result. An action is handed over by pointer, Update then moves the node to a given time, and the
 * motion writes Running and Finished back into the action. Times are absolute milliseconds, not
 * steps, so successive Update calls pass growing values. Turns and moves change the node's local
 * matrix, while keyed plays and jumps set a separate animation matrix that is joined with it only
 * when the node's matrices are composed.
 */
#include "action.h"
#include "keytrack.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "objectmotion.h"
#include "vertexkeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A quaternion holds the sine and cosine of half the angle, hence the division by 360 instead of
// 180: 90 degrees gives a half angle of about 0.7854 radians.
CMatrix4 TurnZ(float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    CMatrix4 m;
    CQuaternion(0.0f, 0.0f, std::sin(half), std::cos(half)).ToMatrix(m);
    return m;
}

void ExpectNear(const CMatrix4 &a, const CMatrix4 &b)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << "element " << i;
}

// A node with a key track of the frames 0 to last, key n moving x to n.
struct KeyedNode
{
    explicit KeyedNode(uint32_t last)
    {
        auto *track = new CKeyTrack;
        for (uint32_t frame = 0; frame <= last; ++frame) {
            CMatrix4 m;
            m.m[0 * 4 + 3] = static_cast<float>(frame);
            track->AddKey(frame, m.m, true);
        }
        node.AddKeyTrack(track);
        motion.SetNode(&node);
    }
    // The node comes before the motion so that it is destroyed after it, as the motion points to
    // the node.
    CMovable node;
    CObjectMotion motion;
};

TEST(ObjectMotion, RotationTurnsHalfThenRestThenStops)
{
    CMovable node;
    CObjectMotion motion;
    motion.SetNode(&node);
    CRotationAction action;
    action.Rotation = CQuaternion(0.0f, 0.0f, std::sin(0.785398163f), std::cos(0.785398163f));
    action.Time = 1000;
    motion.StartRotation(&action);
    EXPECT_EQ(action.Running, 1u);

    // The action is a 90 degree turn over 1000 ms, so 500 ms gives 45 degrees. Reaching 1000 ms
    // completes the turn but leaves the action running; only the update past the end drops it,
    // without turning further. The steps share one motion and must run in this order.
    const struct
    {
        float time;
        float degrees;
        bool running;
    } steps[] = {{500.0f, 45.0f, true}, {1000.0f, 90.0f, true}, {1500.0f, 90.0f, false}};
    for (const auto &step : steps) {
        motion.Update(step.time);
        ExpectNear(node.LocalMatrix, TurnZ(step.degrees));
        EXPECT_EQ(motion.GetRotation() != nullptr, step.running) << step.time;
    }
    EXPECT_EQ(action.Running, 0u);
    EXPECT_EQ(action.Finished, 1);
}

TEST(ObjectMotion, RepeatingTranslationCatchesUpAndRestartsItsPeriod)
{
    CMovable node;
    CObjectMotion motion;
    motion.SetNode(&node);
    CTranslationAction action;
    action.Vector = CVector3(1.0f, 0.0f, 0.0f);
    action.Time = 1000;
    action.Flag = 1;
    motion.StartTranslation(&action);
    // One late update covers two whole periods and half of a third, 2.5 units at one unit per 1000
    // ms. The repeating action stays in place afterwards.
    motion.Update(2500.0f);
    EXPECT_NEAR(node.LocalMatrix.m[0 * 4 + 3], 2.5f, 1e-5f);
    EXPECT_EQ(motion.GetTranslation(), &action);
    // The new period starts at 2500 ms.
    motion.Update(3000.0f);
    EXPECT_NEAR(node.LocalMatrix.m[0 * 4 + 3], 3.0f, 1e-5f);
}

TEST(ObjectMotion, NoLengthAppliesTheWholeChangeAtOnceAndEnds)
{
    CMovable node;
    CObjectMotion motion;
    motion.SetNode(&node);
    CRotationAction rotation;
    rotation.Rotation = CQuaternion(0.0f, 0.0f, std::sin(0.785398163f), std::cos(0.785398163f));
    rotation.Time = 0;
    rotation.Flag = 1;
    CTranslationAction translation;
    translation.Vector = CVector3(0.0f, 2.0f, 0.0f);
    translation.Time = 0;
    translation.Flag = 1;
    motion.StartRotation(&rotation);
    motion.StartTranslation(&translation);
    motion.Update(10.0f);
    // Both changes arrive in full and end despite the repeat flag. The move is not turned by the
    // rotation: it stays 2 along y, where a turned one would end at -2 along x.
    CMatrix4 expected = TurnZ(90.0f);
    expected.m[1 * 4 + 3] = 2.0f;
    ExpectNear(node.LocalMatrix, expected);
    EXPECT_EQ(motion.GetRotation(), nullptr);
    EXPECT_EQ(motion.GetTranslation(), nullptr);
    EXPECT_FALSE(std::isnan(node.LocalMatrix.m[0 * 4 + 0]));
}

TEST(ObjectMotion, PlayReachesFrameFifteenAtHalfASecond)
{
    KeyedNode keyed(30);
    CAnimationPlayAction action;
    action.I = 0;
    action.J = 30;
    keyed.motion.Play(&action);
    EXPECT_FLOAT_EQ(keyed.motion.GetPeriod(), 1000.0f);
    // The 30 frames take 1000 ms, so 500 ms is frame 15, whose key puts x at 15.
    EXPECT_EQ(keyed.motion.FrameAt(500.0f), 15u);
    keyed.motion.Update(500.0f);
    EXPECT_EQ(keyed.motion.GetFrame(), 15u);
    EXPECT_FLOAT_EQ(keyed.motion.GetAnimationMatrix().m[0 * 4 + 3], 15.0f);
}

TEST(ObjectMotion, PlayEndsOnItsLastFrameAndMarksCompletionOnce)
{
    KeyedNode keyed(30);
    CAnimationPlayAction action;
    action.J = 30;
    keyed.motion.Play(&action);
    keyed.motion.Update(1200.0f);
    EXPECT_EQ(keyed.motion.GetFrame(), 30u);
    EXPECT_EQ(keyed.node.MotionCompletion, 1u);
    EXPECT_EQ(keyed.motion.GetPlaying(), nullptr);
    EXPECT_EQ(action.Finished, 1);
    // Clearing the mark shows that a later update does not set it again, while the last frame
    // stays in place.
    keyed.node.MotionCompletion = 0;
    keyed.motion.Update(1400.0f);
    EXPECT_EQ(keyed.node.MotionCompletion, 0u);
    EXPECT_EQ(keyed.motion.GetFrame(), 30u);
}

// A play of no length shows its end frame: it finishes, or holds the frame
// when it repeats forever; it never loops or divides by its length.
TEST(ObjectMotion, PlayOfNoLengthShowsItsEndFrame)
{
    // The first three rows have no length because their end frame is 0, the last two because a
    // duration of zero is used. Whether the play goes on depends on forever alone; pingPong makes
    // no difference.
    const struct
    {
        int32_t last;
        uint8_t usesDuration;
        uint8_t forever;
        uint8_t pingPong;
        bool stillPlaying;
    } cases[] = {{0, 0, 0, 0, false},
                 {0, 0, 1, 1, true},
                 {0, 0, 1, 0, true},
                 {20, 1, 0, 0, false},
                 {20, 1, 1, 1, true}};
    for (const auto &c : cases) {
        KeyedNode keyed(20);
        CAnimationPlayAction action;
        action.J = c.last;
        action.F = c.usesDuration;
        action.L = 0.0;
        action.C = c.forever;
        action.E = c.pingPong;
        keyed.motion.Play(&action);
        keyed.motion.Update(100.0f);
        // The cast prints forever as a number, since a uint8_t would be streamed as a character.
        EXPECT_EQ(keyed.motion.GetFrame(), static_cast<uint32_t>(c.last)) << c.last << " " << int(c.forever);
        EXPECT_EQ(keyed.motion.GetPlaying() != nullptr, c.stillPlaying);
    }
}

TEST(ObjectMotion, PlayWithoutKeysIsDropped)
{
    CMovable node;
    CObjectMotion motion;
    motion.SetNode(&node);
    CAnimationPlayAction action;
    // The node has no key track, so the action is never taken up and its Running mark stays 0.
    motion.Play(&action);
    EXPECT_EQ(motion.GetPlaying(), nullptr);
    EXPECT_EQ(action.Running, 0u);
}

TEST(ObjectMotion, JumpLandsOnItsFrameAfterTheLeadIn)
{
    KeyedNode keyed(10);
    CAnimationJumpAction jump;
    jump.C = 8;
    jump.D = 0.2;
    keyed.motion.JumpTo(&jump);
    keyed.motion.Update(100.0f);
    // Half of the 200 ms lead-in has passed, so x is halfway from 0 to the 8 of key 8.
    EXPECT_NEAR(keyed.motion.GetAnimationMatrix().m[0 * 4 + 3], 4.0f, 1e-4f);
    keyed.motion.Update(200.0f);
    EXPECT_EQ(keyed.motion.GetFrame(), 8u);
    EXPECT_EQ(keyed.motion.GetJump(), nullptr);
}

TEST(ObjectMotion, ReplacingAnActivityMarksTheOldActionFinished)
{
    CMovable node;
    CObjectMotion motion;
    motion.SetNode(&node);
    CTranslationAction first;
    CTranslationAction second;
    motion.StartTranslation(&first);
    motion.StartTranslation(&second);
    EXPECT_EQ(first.Finished, 1);
    EXPECT_EQ(second.Running, 1u);
    motion.StopTranslation();
    // The second stop finds no translation and must leave the mark at 0.
    motion.StopTranslation();
    EXPECT_EQ(second.Running, 0u);
}

TEST(ObjectMotion, ComposesTheAnimationUnderTheLocalMatrix)
{
    KeyedNode keyed(4);
    keyed.node.LocalMatrix.m[1 * 4 + 3] = 5.0f;
    CAnimationJumpAction jump;
    jump.C = 3;
    keyed.motion.JumpTo(&jump);
    keyed.motion.Update(0.0f);
    keyed.motion.ComposeNodeMatrices();
    EXPECT_FLOAT_EQ(keyed.node.WorldMatrix.m[0 * 4 + 3], 3.0f);
    EXPECT_FLOAT_EQ(keyed.node.WorldMatrix.m[1 * 4 + 3], 5.0f);
    // The plain matrix leaves the animation out: x stays 0 here, while the world matrix has the 3
    // of key 3 beside the local 5 along y.
    EXPECT_FLOAT_EQ(keyed.node.PlainWorldMatrix.m[0 * 4 + 3], 0.0f);
}

TEST(ObjectMotion, CloneIsAnObjectMotionCopy)
{
    CObjectMotion motion;
    std::unique_ptr<CMotion> copy(motion.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetKind(), ZANIMATION_KIND_OBJECT);
    EXPECT_TRUE(copy->IsCopy());
}

// Keys made for a mesh of another size share only the smaller vertex count.
TEST(ObjectMotion, KeyVerticesAreCopiedUpToTheSmallerCount)
{
    for (int32_t keyVertices : {2, 3, 50}) {
        CMovableMesh node;
        auto shape = std::make_unique<CMeshNode>();
        const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        shape->CopyVertices(points, 3);
        node.SetShape(shape.get());
        auto *keys = new CVertexKeys;
        ASSERT_TRUE(keys->Allocate(2, keyVertices));
        for (int32_t v = 0; v < keyVertices; ++v)
            keys->SetVertex(1, v, 9.0f, 9.0f, 9.0f);
        node.SetVertexKeys(keys);
        CObjectMotion motion;
        motion.SetNode(&node);
        CAnimationJumpAction jump;
        jump.C = 1;
        motion.JumpTo(&jump);
        motion.Update(0.0f);
        const float *live = shape->GetLiveVertices();
        ASSERT_NE(live, nullptr);
        // The mesh has three vertices. With two key vertices the third keeps its own x of 0; with
        // 50 only the first three are used, as copying more would run past the mesh.
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_EQ(live[3 * v], v < keyVertices ? 9.0f : points[3 * v]) << keyVertices << " " << v;
    }
}

} // namespace

/*
 * Checks the matrices that turn a coordinate axis onto a direction, the motion that uses such a
 * turn to aim one node at another, and the chunks written for aim and material motions. Apply
 * takes the positions of the turned and target nodes from their world matrices and leaves the turn
 * in StepMatrix, so both nodes must be set before it. The clone tests write the copy rather than
 * the original, which checks the copied fields and the layout together.
 */
#include "aimmotion.h"
#include "chunkwalker.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "movable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

CVector3 Apply(const CMatrix4 &m, const CVector3 &v)
{
    CVector3 out;
    m.TransformPoint(v, out);
    return out;
}

CVector3 Unit(int axis)
{
    return CVector3(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
}

void ExpectNear(const CVector3 &got, const CVector3 &want, const std::string &what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

} // namespace

TEST(AxisToDirection, MapsEveryAxisOntoEveryDirection)
{
    // Makes the diagonal directions unit length: three squares of 1/3 add up to 1.
    const float r = 1.0f / std::sqrt(3.0f);
    // The six axis directions (along the axis, behind it and the two
    // directions that leave the divisor at 0) and some in between.
    const CVector3 directions[] = {
        {1, 0, 0},  {-1, 0, 0}, {0, 1, 0},   {0, -1, 0},      {0, 0, 1},
        {0, 0, -1}, {r, r, r},  {-r, r, -r}, {0.6f, 0, 0.8f},
    };
    for (int axis = 0; axis < 3; ++axis)
        for (const CVector3 &dir : directions) {
            const std::string what = "axis " + std::to_string(axis) + " dir " + std::to_string(dir.x) + "," +
                                     std::to_string(dir.y) + "," + std::to_string(dir.z);
            CMatrix4 m, back, inverted;
            MakeAxisToDirection(m, axis, dir);
            // A division by 0 would leave an infinity or NaN here; stopping at once names the case
            // before the sums below use it.
            for (float e : m.m)
                ASSERT_TRUE(std::isfinite(e)) << what;
            ExpectNear(Apply(m, Unit(axis)), dir, what);
            // A mirroring matrix could also carry the axis onto the direction, but its determinant
            // would be -1. A value of 1 keeps it a plain turn.
            EXPECT_NEAR(m.Determinant(), 1.0f, 1e-5f) << what;
            MakeDirectionToAxis(back, axis, dir);
            ExpectNear(Apply(back, dir), Unit(axis), what + " back");
            // Despite its name this gives the same matrix as MakeAxisToDirection, up to rounding,
            // not its inverse.
            MakeAxisToDirectionInverted(inverted, axis, dir);
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(inverted.m[i], m.m[i], 1e-5f) << what;
        }
}

TEST(AxisToDirection, SpecialCases)
{
    CMatrix4 m;
    MakeAxisToDirection(m, 2, CVector3(0, 0, -1));
    // The direction is exactly opposite to the axis, where many half turns would do. For z the
    // turn is about y, so x and z change sign; for y, below, it is about x.
    const float halfTurn[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], halfTurn[i]);
    MakeAxisToDirection(m, 1, CVector3(0, -1, 0));
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[5], -1.0f);
    EXPECT_EQ(m.m[10], -1.0f);
    // A zero direction (with axis 0) and axes outside 0 to 2 give the identity. Indexes 0, 5, 10
    // and 15, the multiples of 5, are its diagonal.
    for (int axis : {0, 3, -1}) {
        MakeAxisToDirection(m, axis, axis == 0 ? CVector3(0, 0, 0) : CVector3(0, 1, 0));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << axis;
    }
}

TEST(AimMotion, TurnsTheAxisTowardsTheTarget)
{
    struct Case
    {
        const char *name;
        // Relative to the turned node, which the loop places at x = 1.
        CVector3 target;
        uint16_t axis;
        uint8_t invert;
        bool camera;
        CVector3 expected;
    };
    const Case cases[] = {
        {"ahead", {0, 0, 5}, 2, 0, false, {0, 0, 1}},
        {"behind", {0, 0, -5}, 2, 0, false, {0, 0, -1}},
        {"along x", {3, 0, 0}, 2, 0, false, {1, 0, 0}},
        {"along y from x", {0, 4, 0}, 0, 0, false, {0, 1, 0}},
        {"inverted", {0, 4, 0}, 0, 1, false, {0, -1, 0}},
        {"camera looks down -z", {3, 0, 0}, 2, 0, true, {-1, 0, 0}},
        {"camera x axis", {3, 0, 0}, 0, 0, true, {1, 0, 0}},
        {"camera x inverted", {3, 0, 0}, 0, 1, true, {-1, 0, 0}},
        {"on the origin", {0, 0, 0}, 2, 0, false, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<CMovable> turned =
            c.camera ? std::make_unique<CMovableCamera>() : std::make_unique<CMovable>();
        // Elements 3, 7 and 11 hold the position. For "along x" the nodes stand at x = 1 and x =
        // 4, so the direction is (3, 0, 0), or (1, 0, 0) at unit length; using the target's
        // position alone would fail "on the origin", whose z axis must stay put.
        turned->WorldMatrix.m[3] = 1.0f;
        CMovable target;
        target.WorldMatrix.m[3] = 1.0f + c.target.x;
        target.WorldMatrix.m[7] = c.target.y;
        target.WorldMatrix.m[11] = c.target.z;
        CAimMotion motion;
        motion.SetAxis(c.axis);
        motion.Invert = c.invert;
        motion.SetTurnedNode(turned.get());
        motion.SetTargetNode(&target);
        motion.Apply();
        for (float e : motion.StepMatrix.m)
            ASSERT_TRUE(std::isfinite(e)) << c.name;
        // A camera with axis 2 ends with its z axis pointing away from the target, as it looks
        // along -z; its x axis is aimed like that of other nodes.
        ExpectNear(Apply(motion.StepMatrix, Unit(c.axis)), c.expected, c.name);
    }
}

TEST(AimMotion, MissingNodesGiveIdentity)
{
    CAimMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_AIM);
    EXPECT_EQ(motion.GetLoopForever(), 1);
    EXPECT_EQ(motion.GetDuration(), 1000.0f);
    EXPECT_EQ(motion.GetAxis(), 2);
    // Spoils the matrix first, so that a 1 afterwards proves Apply reset it instead of leaving it
    // alone.
    motion.StepMatrix.m[0] = 5;
    motion.Apply();
    EXPECT_EQ(motion.StepMatrix.m[0], 1.0f);
    // Without nodes the motion does not report a change.
    EXPECT_FALSE(motion.GetChanged());
    motion.SetDurationValue(300);
    EXPECT_EQ(motion.GetDuration(), 300.0f);
}

TEST(AimMotion, CloneAndLayout)
{
    CMovable turned;
    CAimMotion motion;
    motion.SetTargetName("Ball");
    motion.SetTurnedNode(&turned);
    motion.SetAxis(1);
    motion.Invert = 1;
    motion.Option3 = 4;
    motion.Limits1[1] = 2.5f;
    motion.Limits2[0] = -1.0f;
    std::unique_ptr<CMotion> copy(motion.Clone());
    auto *clone = static_cast<CAimMotion *>(copy.get());
    EXPECT_TRUE(clone->IsCopy());
    EXPECT_EQ(clone->GetTurnedNode(), &turned);
    EXPECT_EQ(*clone->GetTargetName(), "Ball");
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { clone->Write(s); }));
    // The motion's own fields come first, in 7443, followed by a separate 7444 chunk.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    EXPECT_EQ(chunks[1].Tag, "7444");
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.F64(), 1000.0);
    EXPECT_EQ(r.U8() | r.U8() << 8, 1);
    EXPECT_EQ(r.String(), "Ball");
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U8(), 4);
    // Both elements of Limits1 come before those of Limits2, and the elements not set above are
    // written as 0.
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.F32(), 2.5f);
    EXPECT_EQ(r.F32(), -1.0f);
    EXPECT_EQ(r.F32(), 0.0f);
    // Nothing may follow the limits: an extra field in this chunk fails here.
    EXPECT_TRUE(r.AtEnd());
}

TEST(MaterialMotion, CarriesTheMaterialIntoItsChunk)
{
    CMaterialNode material;
    CMaterialMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_MATERIAL);
    motion.SetMaterial(&material);
    motion.Apply();
    EXPECT_TRUE(motion.GetChanged());
    EXPECT_EQ(motion.StepMatrix.m[0], 1.0f);
    std::unique_ptr<CMotion> copy(motion.Clone());
    // The clone points to the same material instead of copying it, so the material must outlive
    // both motions.
    EXPECT_EQ(static_cast<CMaterialMotion *>(copy.get())->GetMaterial(), &material);
    const auto own = BytesWritten([&](CChunkStream &s) { material.Write(s); });
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { copy->Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "MATN");
    // The MATN payload is byte for byte what the material writes by itself. The next check makes
    // sure that this did not compare two empty results.
    EXPECT_EQ(chunks[0].Payload, own);
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(chunks[1].Tag, "7444");
}

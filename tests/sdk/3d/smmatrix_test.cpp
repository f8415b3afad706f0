/*
 * Checks the 4x4 matrix by sending known points through it and comparing where they land, with a
 * tolerance wherever rotation brings in rounding. Points act as row vectors, so translation sits
 * in row 3 and the left operand of a product applies first. FFlags runs through many of the tests:
 * bit 1 stands for identity and bit 2 for a last column of 0, 0, 0, 1, so 3 is identity, 2 an
 * affine matrix and 0 a projection or unknown. Each test builds its own matrices, so they can run
 * in any order.
 */
#include "smmatrix.h"
#include "smmemorystream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float SMTEST_PI = 3.14159265358979f;

void ExpectNear(const SMVector3 &actual, const SMVector3 &expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

SMMatrix3 SomeTransform()
{
    // Mixes unequal scale, three rotation angles and a translation, so swapped rows or a lost
    // element would show, while the last column stays affine.
    SMMatrix3 m;
    m.Scale(SMVector3(2, 3, 0.5f));
    m.Rotate(0.3f, -0.7f, 1.1f);
    m.Translate(SMVector3(5, -6, 7));
    return m;
}

} // namespace

TEST(Matrix, FlagsFollowTheOperations)
{
    SMMatrix3 m;
    EXPECT_EQ(m.FFlags, 3);
    // A zero move and a scale by one change no element, so the identity bit must survive them.
    m.Translate(SMVector3(0, 0, 0));
    m.Scale(1.0f);
    EXPECT_EQ(m.FFlags, 3);
    m.Translate(SMVector3(1, 2, 3));
    EXPECT_EQ(m.FFlags, 2);
    EXPECT_EQ(m.TransformPoint(SMVector3()), SMVector3(1, 2, 3));

    SMMatrix3 e;
    // Row 3, column 0 is the x translation: identity is lost but the matrix stays affine. The
    // write to row 0, column 3 below touches the last column and so clears bit 2 as well.
    e.SetElement(3, 0, 5);
    EXPECT_EQ(e.FFlags, 2);
    e.SetElement(0, 3, 1);
    EXPECT_EQ(e.FFlags, 0);
    e.SetIdentity();
    EXPECT_EQ(e.FFlags, 3);
    // The element already holds 1, so writing it again must not drop the identity bit.
    e.SetElement(0, 0, 1);
    EXPECT_EQ(e.FFlags, 3);
    e.RotateZ(0.5f);
    EXPECT_EQ(e.FFlags, 2);
    SMMatrix3 zero(false);
    EXPECT_EQ(zero.FFlags, 0);
}

TEST(Matrix, RotationsMapTheAxes)
{
    struct Case
    {
        int Axis;
        SMVector3 In;
        SMVector3 Out;
    };
    // These rows fix the axis and sign of each rotation. RotateX takes x to -z and z to x, so it
    // turns about the y axis; RotateY takes y to z and so turns about the x axis. Only RotateZ
    // turns about the axis in its name.
    const Case cases[] = {
        {0, {1, 0, 0}, {0, 0, -1}}, {0, {0, 0, 1}, {1, 0, 0}}, {1, {0, 1, 0}, {0, 0, 1}},
        {1, {0, 0, 1}, {0, -1, 0}}, {2, {1, 0, 0}, {0, 1, 0}}, {2, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case &c : cases) {
        SMMatrix3 m;
        if (c.Axis == 0)
            m.RotateX(SMTEST_PI / 2);
        else if (c.Axis == 1)
            m.RotateY(SMTEST_PI / 2);
        else
            m.RotateZ(SMTEST_PI / 2);
        ExpectNear(m.TransformPoint(c.In), c.Out);
    }
    // Rotation about a centre keeps the centre in place.
    SMMatrix3 about;
    about.RotateAbout(SMVector3(1, 2, 3), 0.4f, 0.5f, 0.6f);
    ExpectNear(about.TransformPoint(SMVector3(1, 2, 3)), SMVector3(1, 2, 3));
    SMMatrix3 scaled;
    scaled.ScaleAbout(SMVector3(1, 1, 1), 2.0f);
    // The point lies 1 from the centre along x, so doubling puts it 2 away, at x = 3.
    ExpectNear(scaled.TransformPoint(SMVector3(2, 1, 1)), SMVector3(3, 1, 1));
}

TEST(Matrix, ProductAppliesTheFirstMatrixFirst)
{
    SMMatrix3 move;
    move.Translate(SMVector3(1, 0, 0));
    SMMatrix3 turn;
    turn.RotateZ(SMTEST_PI / 2);
    SMMatrix3 product = move * turn;
    EXPECT_EQ(product.FFlags, 2);
    // The origin moves to (1, 0, 0) and then turns to (0, 1, 0). In the opposite order it would
    // end at (1, 0, 0).
    ExpectNear(product.TransformPoint(SMVector3()), SMVector3(0, 1, 0));
    SMMatrix3 identity;
    EXPECT_TRUE(identity * turn == turn);
    EXPECT_TRUE(turn * identity == turn);

    SMMatrix3 general = SMMatrix3::Perspective(100, 100, 1.0f, 1, 10);
    SMMatrix3 full = move * general;
    // One projective operand is enough to clear both flags of the product.
    EXPECT_EQ(full.FFlags, 0);
    SMVector3 p(0.2f, 0.3f, 4);
    ExpectNear(full.TransformPoint(p), general.TransformPoint(move.TransformPoint(p)));
    // The result may be one of the operands.
    SMMatrix3 a = SomeTransform();
    // Must be computed before the next line overwrites a. Multiply has to finish reading its
    // operands before it stores, or later elements would be built from new values.
    SMMatrix3 expected = a * turn;
    SMMatrix3::Multiply(a, turn, a);
    EXPECT_TRUE(a == expected);
}

TEST(Matrix, InverseUndoesTheTransform)
{
    SMMatrix3 m = SomeTransform();
    SMMatrix3 inverse;
    ASSERT_TRUE(m.Invert(inverse));
    EXPECT_EQ(inverse.FFlags, 2);
    SMVector3 p(1.5f, -2, 3);
    // Looser than the default tolerance, because rounding from two transforms and the inversion
    // adds up.
    ExpectNear(inverse.TransformPoint(m.TransformPoint(p)), p, 1e-4f);
    EXPECT_TRUE(m.GetInverse() == inverse);
    EXPECT_TRUE(m.GetInverseFast() == inverse);
    SMMatrix3 identity;
    EXPECT_TRUE(identity.GetInverseFast() == identity);
    EXPECT_EQ(identity.GetInverseFast().FFlags, 3);
}

TEST(Matrix, SingularInverseIsFalseAndLeavesTheResult)
{
    SMMatrix3 flat;
    // Flattening y to 0 makes the determinant zero; the translation does not change that.
    flat.Scale(SMVector3(1, 0, 1));
    flat.Translate(SMVector3(4, 5, 6));
    SMMatrix3 result;
    result.Translate(SMVector3(9, 9, 9));
    SMMatrix3 before = result;
    EXPECT_FALSE(flat.Invert(result));
    EXPECT_TRUE(result == before);
    // Unlike Invert, these two cannot report failure: for a singular matrix they hand back the
    // matrix itself, so a caller who must know has to use Invert.
    EXPECT_TRUE(flat.GetInverse() == flat);
    EXPECT_TRUE(flat.GetInverseFast() == flat);
}

TEST(Matrix, TransformVectorSkipsTheTranslation)
{
    SMMatrix3 m;
    m.Scale(2.0f);
    m.Translate(SMVector3(5, 5, 5));
    // Only the scale applies; as a point, the same input would also gain 5 on each axis.
    EXPECT_EQ(m.TransformVector(SMVector3(1, 2, 3)), SMVector3(2, 4, 6));
    SMBox3 box;
    box.FMin = SMVector3(-1, -1, -1);
    box.FMax = SMVector3(1, 1, 1);
    SMMatrix3 turn;
    turn.RotateZ(SMTEST_PI / 4);
    SMBox3 out;
    // Turning by 45 degrees takes corner (1, 1) to (0, 1.414) and (1, -1) to (1.414, 0).
    // Transforming just FMin and FMax would give a box of no width in x, so the other corners must
    // count too.
    turn.TransformBox(box, out);
    float r = std::sqrt(2.0f);
    ExpectNear(out.FMin, SMVector3(-r, -r, -1));
    ExpectNear(out.FMax, SMVector3(r, r, 1));
}

TEST(Matrix, PerspectiveClampsTheHalfAngle)
{
    // Half of 3.0 radians is about 86 degrees, above the limit of 75, so the result matches a full
    // angle of 150. Below, half of 0.1 is under the 5 degree minimum and matches a full angle of
    // 10.
    SMMatrix3 wide = SMMatrix3::Perspective(200, 100, 3.0f, 1, 100);
    SMMatrix3 widest = SMMatrix3::Perspective(200, 100, 150.0f * SMTEST_PI / 180.0f, 1, 100);
    EXPECT_FLOAT_EQ(wide.m[0][0], widest.m[0][0]);
    SMMatrix3 narrow = SMMatrix3::Perspective(200, 100, 0.1f, 1, 100);
    SMMatrix3 narrowest = SMMatrix3::Perspective(200, 100, 10.0f * SMTEST_PI / 180.0f, 1, 100);
    EXPECT_FLOAT_EQ(narrow.m[1][1], narrowest.m[1][1]);

    // Half the angle is 45 degrees, whose cotangent is 1. The shorter side, height, gets that
    // scale and the wider x gets 100 / 200 of it. Clips 1 and 3 give (3 + 1) / (3 - 1) = 2 and -2
    // * 3 * 1 / (3 - 1) = -3.
    SMMatrix3 p = SMMatrix3::Perspective(200, 100, SMTEST_PI / 2, 1, 3);
    EXPECT_EQ(p.FFlags, 0);
    EXPECT_FLOAT_EQ(p.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(p.m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(p.m[2][2], 2.0f);
    EXPECT_FLOAT_EQ(p.m[3][2], -3.0f);
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_EQ(p.m[3][3], 1.0f);
    SMMatrix3 tall = SMMatrix3::Perspective(100, 200, SMTEST_PI / 2, 1, 3);
    EXPECT_FLOAT_EQ(tall.m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(tall.m[1][1], 0.5f);
    // Takes the half angle, not the full one: the limits in radians are 75 and 5 degrees.
    EXPECT_FLOAT_EQ(SMMatrix3::ClampFieldOfView(2.0f), 1.3089969f);
    EXPECT_FLOAT_EQ(SMMatrix3::ClampFieldOfView(0.0f), 0.08726646f);
    EXPECT_FLOAT_EQ(SMMatrix3::ClampFieldOfView(0.5f), 0.5f);
}

TEST(Matrix, OrthographicMapsTheClipsToMinusOneAndOne)
{
    // The size 2 is the half extent of the shorter side. At 200 by 100 the view reaches 4 in x and
    // 2 in y; the tall case below swaps them.
    SMMatrix3 o = SMMatrix3::Orthographic(2, 200, 100, 1, 5);
    EXPECT_EQ(o.FFlags, 2);
    ExpectNear(o.TransformPoint(SMVector3(4, 2, 1)), SMVector3(1, 1, -1));
    ExpectNear(o.TransformPoint(SMVector3(-4, -2, 5)), SMVector3(-1, -1, 1));
    SMMatrix3 tall = SMMatrix3::Orthographic(2, 100, 200, 1, 5);
    ExpectNear(tall.TransformPoint(SMVector3(2, 4, 3)), SMVector3(1, 1, 0));
    SMMatrix3 offCentre;
    // Limits come in pairs, low then high, for x, y and z.
    offCentre.SetOrthographic(0, 10, 0, 20, 0, 1);
    ExpectNear(offCentre.TransformPoint(SMVector3(0, 0, 0)), SMVector3(-1, -1, -1));
    ExpectNear(offCentre.TransformPoint(SMVector3(10, 20, 1)), SMVector3(1, 1, 1));
}

TEST(Matrix, IntersectPlane)
{
    // The first three numbers are the normal and the fourth is the normal's dot product with a
    // point on the plane, so this is z = 5, not z = -5.
    const float plane[4] = {0, 0, 1, 5};
    SMVector3 result(7, 7, 7);
    EXPECT_TRUE(SMMatrix3::IntersectPlane(plane, SMVector3(0, 0, 0), SMVector3(0, 0, 1), result));
    EXPECT_EQ(result, SMVector3(0, 0, 5));
    result = SMVector3(7, 7, 7);
    // The line runs parallel to the plane, so there is no hit and result must stay as it was.
    EXPECT_FALSE(SMMatrix3::IntersectPlane(plane, SMVector3(0, 0, 0), SMVector3(1, 0, 0), result));
    EXPECT_EQ(result, SMVector3(7, 7, 7));
    // The arguments are two points on an endless line, not a segment or a direction. From z = 1,
    // falling 1 per step, z = 5 is reached at step -4, giving 1 - 4 = -3 in x and y.
    EXPECT_TRUE(SMMatrix3::IntersectPlane(plane, SMVector3(1, 1, 1), SMVector3(2, 2, 0), result));
    EXPECT_EQ(result, SMVector3(-3, -3, 5));
}

TEST(Matrix, StreamRoundTripKeepsElementsAndFlags)
{
    SMMatrix3 m = SomeTransform();
    SMMatrix3 p = SMMatrix3::Perspective(640, 480, 0.8f, 0.1f, 100);
    SMMemoryStream stream;
    EXPECT_TRUE(m.SaveToStream(&stream));
    EXPECT_EQ(stream.GetSize(), 70);
    EXPECT_TRUE(p.SaveToStream(&stream));
    SMMatrix3 a;
    SMMatrix3 b;
    EXPECT_TRUE(a.LoadFromStream(&stream));
    EXPECT_TRUE(b.LoadFromStream(&stream));
    EXPECT_TRUE(a == m);
    EXPECT_EQ(a.FFlags, m.FFlags);
    EXPECT_TRUE(b == p);
    EXPECT_EQ(b.FFlags, 0);
}

TEST(Matrix, LoadingDoesNotTrustFalseFlags)
{
    SMMatrix3 m = SomeTransform();
    // Saves a false claim of identity; loading must derive the flags from the elements and arrive
    // at 2.
    m.FFlags = 3;
    SMMemoryStream stream;
    m.SaveToStream(&stream);
    SMMatrix3 loaded;
    EXPECT_TRUE(loaded.LoadFromStream(&stream));
    EXPECT_TRUE(loaded == m);
    EXPECT_EQ(loaded.FFlags, 2);

    SMMemoryStream old;
    WriteI16(&old, 0);
    SMMatrix3 kept = SomeTransform();
    // Version 0 counts as success yet carries no elements, so the matrix keeps its value.
    EXPECT_TRUE(kept.LoadFromStream(&old));
    EXPECT_TRUE(kept == SomeTransform());

    SMMemoryStream truncated;
    SomeTransform().SaveToStream(&truncated);
    // Cuts the 70 byte record partway, so a load that stored elements as it read them would leave
    // a mixed matrix.
    truncated.SetSize(40);
    SMMatrix3 untouched;
    EXPECT_FALSE(untouched.LoadFromStream(&truncated));
    EXPECT_EQ(untouched.FFlags, 3);
    EXPECT_TRUE(untouched == SMMatrix3());
}

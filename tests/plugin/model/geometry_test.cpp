/*
 * Checks matrices, vectors, quaternions and bounding boxes against hand-worked results, and passes
 * matrices and boxes through a chunk stream over a block buffer. Matrices are sixteen floats row
 * by row, with the translation in elements 3, 7 and 11, and most operations write to an output
 * argument. A default matrix is the identity, which the helpers and several expectations build on.
 * Comparisons allow rounding where trigonometry or division takes part, and are exact where values
 * are merely copied or added.
 */
#include "blockbuffer.h"
#include "boundingbox.h"
#include "chunkstream.h"
#include "matrix4.h"
#include "quaternion.h"
#include "vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// A tolerance of 0 demands equal elements; callers pass it where no rounding is acceptable, as
// after a stream round trip.
void ExpectMatrixNear(const CMatrix4 &a, const CMatrix4 &b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

CMatrix4 Translation(float x, float y, float z)
{
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

TEST(Matrix4, InverseCases)
{
    CMatrix4 zero;
    for (float &e : zero.m)
        e = 0.0f;
    CMatrix4 out;
    // A zero matrix has determinant 0 and so no inverse; the output must then hold the identity
    // rather than infinities or NaNs.
    zero.Inverse(out);
    ExpectMatrixNear(out, CMatrix4());

    Translation(1, 2, 3).Inverse(out);
    ExpectMatrixNear(out, Translation(-1, -2, -3));

    CMatrix4 rotation, scale, product, inverse, identity;
    rotation.SetRotationAxis(CVector3(1, 2, 3), 0.1f);
    scale.SetScale(CVector3(2, 3, 4));
    rotation.Multiply(product, scale);
    product.MultiplyBy(Translation(4, 5, 6));
    product.Inverse(inverse);
    // Rotation, uneven scale and translation are combined so that no shortcut, such as transposing
    // the rotation part, could pass: only a general inverse brings the product back to the
    // identity.
    product.Multiply(identity, inverse);
    ExpectMatrixNear(identity, CMatrix4());
    EXPECT_NEAR(scale.Determinant(), 24.0f, 1e-5f);
}

TEST(Matrix4, RotationsAndElementAccess)
{
    CMatrix4 m;
    // The angle is in turns, so 0.25 is a quarter turn, and the axis of length 2 must act like a
    // unit axis. This direction takes (1, 0, 0) to (0, -1, 0).
    m.SetRotationAxis(CVector3(0, 0, 2), 0.25f);
    const float row0[4] = {0, 1, 0, 0}, row1[4] = {-1, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(m.m[c], row0[c], 1e-6f);
        EXPECT_NEAR(m.m[4 + c], row1[c], 1e-6f);
    }
    CMatrix4 z;
    // Here the angle is in radians and the second argument picks the axis, 2 being z. The signs of
    // elements 1 and 4 are opposite to those of SetRotationAxis above: a positive angle turns the
    // other way.
    z.SetRotationX(std::numbers::pi_v<float> / 2, 2);
    EXPECT_NEAR(z.m[1], -1.0f, 1e-6f);
    EXPECT_NEAR(z.m[4], 1.0f, 1e-6f);
    CMatrix4 unchanged = z;
    // Axis 3 does not exist, so the call must leave the matrix as it was.
    z.SetRotationX(1.0f, 3);
    ExpectMatrixNear(z, unchanged, 0);

    // Get counts rows and columns from 1 and answers 0 outside them, while ElementPtr counts from
    // 0: (2, 3) is element 2 * 4 + 3 = 11. An index out of range makes ElementPtr fall back to the
    // first element.
    EXPECT_EQ(m.Get(0, 0), 0.0f);
    EXPECT_EQ(m.Get(1, 2), m.m[1]);
    EXPECT_EQ(m.ElementPtr(5, 0), &m.m[0]);
    EXPECT_EQ(m.ElementPtr(2, 3), &m.m[11]);
    // Columns count from 1 too, so column 4 is the translation.
    m.SetColumn(4, 7, 8, 9, 1);
    CVector3 t;
    m.GetTranslation(t);
    EXPECT_EQ(t.x, 7.0f);
    EXPECT_EQ(t.z, 9.0f);
    m.ClearTranslation();
    EXPECT_EQ(m.m[7], 0.0f);

    CMatrix4 shear;
    shear.SetShear(2, 3);
    EXPECT_EQ(shear.m[2], 2.0f);
    EXPECT_EQ(shear.m[6], 3.0f);
    EXPECT_EQ(shear.m[0], 1.0f);
}

TEST(Matrix4, TranslateTransformAndCompose)
{
    CMatrix4 scale, moved;
    scale.SetScale(CVector3(2, 2, 2));
    scale.Translate(moved, CVector3(1, 0, 0));
    EXPECT_EQ(moved.m[3], 2.0f); // scale × T: the translation is scaled
    CVector3 p;
    // x comes to 2 * 1 + 2 = 4, while y is only scaled, to 2.
    moved.TransformPoint(CVector3(1, 1, 1), p);
    EXPECT_EQ(p.x, 4.0f);
    EXPECT_EQ(p.y, 2.0f);

    // A translation re-expressed in a frame turned a quarter about z.
    CMatrix4 frame, step, out;
    frame.SetRotationAxis(CVector3(0, 0, 1), 0.25f);
    step.SetTranslation(CVector3(1, 0, 0));
    // The result behaves as frame × step × inverse frame: the offset (1, 0, 0) turns into (0, -1,
    // 0), and the frame's rotation cancels out, which is why element 0 is 1 and not 0.
    step.Compose(frame, out);
    CVector3 t;
    out.GetTranslation(t);
    EXPECT_NEAR(t.x, 0.0f, 1e-6f);
    EXPECT_NEAR(t.y, -1.0f, 1e-6f);
    EXPECT_NEAR(out.m[0], 1.0f, 1e-6f);

    CMatrix4 sum;
    Translation(1, 2, 3).CombineTranslations(sum, Translation(10, 20, 30));
    ExpectMatrixNear(sum, Translation(11, 22, 33), 0);
}

TEST(Matrix4, StreamsSixteenFloats)
{
    CBlockBuffer buffer;
    CMatrix4 m;
    m.SetRotationAxis(CVector3(1, 1, 0), 0.3f);
    {
        CChunkStream out(&buffer, true);
        EXPECT_TRUE(m.Write(out));
    }
    EXPECT_EQ(buffer.GetSize(), 64);
    CChunkStream in(&buffer, false);
    CMatrix4 back;
    EXPECT_TRUE(back.Read(in));
    ExpectMatrixNear(back, m, 0);
    // The first read used up all 64 bytes, so a second must report failure.
    EXPECT_FALSE(back.Read(in));
}

TEST(Vector3, Arithmetic)
{
    CVector3 a(1, 2, 3), b(4, 5, 6), out;
    a.Cross(out, b);
    EXPECT_EQ(out.x, -3.0f);
    EXPECT_EQ(out.y, 6.0f);
    EXPECT_EQ(out.z, -3.0f);
    EXPECT_EQ(a.Dot(b), 32.0f);
    a.Add(out, b);
    EXPECT_EQ(out.z, 9.0f);
    b.Divide(out, 2);
    EXPECT_EQ(out.x, 2.0f);
    // An index past 2 falls back to x, as ElementPtr does for matrices.
    EXPECT_EQ(a.ComponentPtr(7), &a.x);
    EXPECT_EQ(a.ComponentPtr(2), &a.z);
}

TEST(Quaternion, MatrixRoundTripSlerpAndEuler)
{
    CQuaternion identity;
    EXPECT_EQ(identity.GetW(), 1.0f);
    const float half = std::sqrt(0.5f);
    // Components go x, y, z, w; a turn by 90 degrees about z has the sine and cosine of 45 degrees
    // in z and w.
    CQuaternion quarterZ(0, 0, half, half);
    CMatrix4 m;
    quarterZ.ToMatrix(m);
    CMatrix4 expected;
    expected.SetRotationX(std::numbers::pi_v<float> / 2, 2);
    ExpectMatrixNear(m, expected);

    // The second value has a negative w, and the third is a half turn with w = 0, where a
    // conversion that divides by w would fail.
    for (const CQuaternion &q : {CQuaternion(0.1f, 0.7f, -0.3f, 0.64f), CQuaternion(0.9f, 0.1f, 0.3f, -0.3f),
                                 CQuaternion(0.0f, 0.0f, 1.0f, 0.0f)}) {
        CQuaternion unit = q;
        unit.ScaleBy(1.0f / std::sqrt(q.Dot(q)));
        CMatrix4 matrix;
        unit.ToMatrix(matrix);
        CQuaternion back;
        back.FromMatrix(matrix);
        // A quaternion and its negative give the same matrix, so FromMatrix can't tell which one
        // went in; it answers with the one whose w is not negative.
        const float sign = unit.w < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x, sign * unit.x, 1e-5f);
        EXPECT_NEAR(back.w, sign * unit.w, 1e-5f);
        EXPECT_GE(back.w, 0.0f);
    }

    const CQuaternion exact(0.5f, 0.5f, 0.5f, 0.5f);
    // With equal ends the angle between them is 0, and weights divided by its sine would be 0 / 0;
    // the value must come back exactly.
    const CQuaternion same = exact.Slerp(0.3f, exact);
    EXPECT_EQ(same.x, 0.5f);
    EXPECT_EQ(same.w, 0.5f);
    CQuaternion middle = identity.Slerp(0.5f, quarterZ);
    // Halfway to a quarter turn is 45 degrees, and z holds the sine of half of that, pi / 8.
    EXPECT_NEAR(middle.z, std::sin(std::numbers::pi_v<float> / 8), 1e-5f);
    // The negated target is the same rotation: the shorter arc is taken.
    CQuaternion negated(0, 0, -half, -half);
    CQuaternion viaNegated = identity.Slerp(0.5f, negated);
    EXPECT_NEAR(viaNegated.z, middle.z, 1e-5f);

    CQuaternion product;
    quarterZ.Multiply(product, quarterZ);
    EXPECT_NEAR(product.z, 1.0f, 1e-6f);
    EXPECT_NEAR(product.w, 0.0f, 1e-6f);

    float angles[3];
    quarterZ.ToEulerAngles(angles);
    // Only the size of the z angle is checked, not its sign.
    EXPECT_NEAR(std::fabs(angles[2]), std::numbers::pi_v<float> / 2, 1e-5f);
    EXPECT_NEAR(angles[0], 0.0f, 1e-5f);
}

TEST(BoundingBox, EmptyUnionAndTransform)
{
    CBoundingBox empty;
    EXPECT_TRUE(empty.IsEmpty());
    // Corner 0 is made of the maxima and corner 7 of the minima. An empty box has them inside out,
    // at the float limits, so a union with any real box takes over that box's extents.
    EXPECT_EQ(empty.GetLocalCorner(0)[0], -3.4028235e38f);
    EXPECT_EQ(empty.GetLocalCorner(7)[2], 3.4028235e38f);
    CBoundingBox unit(0, 1, 0, 1, 0, 1), joined;
    empty.Union(joined, unit);
    EXPECT_EQ(joined.xMin, 0.0f);
    EXPECT_EQ(joined.zMax, 1.0f);
    EXPECT_EQ(joined.GetLocalCorner(0)[0], 1.0f);
    EXPECT_EQ(joined.GetLocalCorner(0)[1], 1.0f);
    EXPECT_EQ(joined.GetLocalCorner(0)[2], 1.0f);
    EXPECT_EQ(joined.GetLocalCorner(3)[1], 0.0f); // corner 3 = (x max, y min, z min)
    EXPECT_EQ(joined.GetLocalCorner(3)[0], 1.0f);

    const float points[] = {1, 5, -2, 3, 0, 4, -1, 2, 2};
    // The count is in points, not floats: (1, 5, -2), (3, 0, 4) and (-1, 2, 2).
    CBoundingBox around(points, 3);
    EXPECT_EQ(around.xMin, -1.0f);
    EXPECT_EQ(around.yMax, 5.0f);
    EXPECT_EQ(around.zMin, -2.0f);
    EXPECT_TRUE(CBoundingBox(points, 0).IsEmpty());

    CMatrix4 turn;
    turn.SetRotationX(std::numbers::pi_v<float> / 2, 2);
    // Setting the translation keeps the rotation already there. The turn maps x to 10 - y and y to
    // x, so a box 2 long in x and 1 in y spans 9 to 10 in x and 0 to 2 in y.
    turn.SetTranslation(CVector3(10, 0, 0));
    CBoundingBox turned;
    CBoundingBox(0, 2, 0, 1, 0, 1).Transform(turned, turn);
    EXPECT_NEAR(turned.xMin, 9.0f, 1e-5f);
    EXPECT_NEAR(turned.xMax, 10.0f, 1e-5f);
    EXPECT_NEAR(turned.yMax, 2.0f, 1e-5f);
    CBoundingBox stillEmpty;
    // An empty box must stay empty; transforming its inverted limits like ordinary corners could
    // yield a huge box.
    empty.Transform(stillEmpty, turn);
    EXPECT_TRUE(stillEmpty.IsEmpty());

    unit.TransformCorners(Translation(1, 0, 0));
    EXPECT_EQ(unit.GetCorners()[0][0], 2.0f);
    EXPECT_EQ(unit.GetCorners()[7][0], 1.0f);
    EXPECT_EQ(CBoundingBox::ZMODEL_BOX_FACES[1][0], 5);
}

TEST(BoundingBox, StreamsSixExtents)
{
    CBlockBuffer buffer;
    {
        CChunkStream out(&buffer, true);
        EXPECT_TRUE(CBoundingBox(1, 2, 3, 4, 5, 6).Write(out));
        const float colour[3] = {0.5f, 0.25f, 1.0f};
        EXPECT_TRUE(WriteTriple(out, colour));
    }
    // Six extents and three colour values at 4 bytes each make 36.
    EXPECT_EQ(buffer.GetSize(), 36);
    CChunkStream in(&buffer, false);
    CBoundingBox box;
    EXPECT_TRUE(box.Read(in));
    EXPECT_EQ(box.yMin, 3.0f);
    // Reading must rebuild the corners as well as the extents: corner 0 takes its z from zMax, 6.
    EXPECT_EQ(box.GetLocalCorner(0)[2], 6.0f);
    float colour[3];
    EXPECT_TRUE(ReadTriple(in, colour));
    EXPECT_EQ(colour[1], 0.25f);
    EXPECT_FALSE(ReadTriple(in, colour));
}

} // namespace

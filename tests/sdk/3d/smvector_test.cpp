/*
 * Checks vectors, 2D and 3D boxes and the 2D matrix against small values worked out by hand. Exact
 * comparison is used where the arithmetic is exact in floats, and a tolerance where square roots
 * or angles come in. The boxes tell a zero box, which is a real point at the origin, from an empty
 * one, whose limits are inverted so that the first point or box added replaces them. Vectors are
 * stored with a version and 2D boxes without, and a failed load of either leaves the old value.
 */
#include "smbox.h"
#include "smmatrix2.h"
#include "smmemorystream.h"
#include "smvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float SMTEST_PI = 3.14159265358979f;

std::vector<unsigned char> Bytes(SMMemoryStream &stream)
{
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetSize());
}

} // namespace

TEST(Vector, LengthAndNormalise)
{
    SMVector3 v(3, 0, 4);
    EXPECT_FLOAT_EQ(v.Length(), 5.0f);
    // Returns a new vector and leaves v alone, as checked below; NormaliseInPlace is the one that
    // changes it.
    SMVector3 unit = v.Normalise();
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.y, 0.0f);
    EXPECT_FLOAT_EQ(unit.z, 0.8f);
    EXPECT_EQ(v, SMVector3(3, 0, 4));
    // A zero vector has no direction, so both Normalise and SetLength leave it zero instead of
    // dividing by its length.
    EXPECT_EQ(SMVector3().Normalise(), SMVector3());
    SMVector3 zero;
    zero.SetLength(2);
    EXPECT_EQ(zero, SMVector3());
    v.SetLength(10);
    EXPECT_FLOAT_EQ(v.Length(), 10.0f);
    v.NormaliseInPlace();
    EXPECT_FLOAT_EQ(v.Length(), 1.0f);
    EXPECT_FLOAT_EQ(v.GetX(), 0.6f);
    EXPECT_FLOAT_EQ(v.GetZ(), 0.8f);
    EXPECT_EQ(v.GetY(), 0.0f);
}

TEST(Vector, ArithmeticAndProducts)
{
    SMVector3 a(1, 2, 3);
    SMVector3 b(4, 5, 6);
    EXPECT_EQ(a + b, SMVector3(5, 7, 9));
    EXPECT_EQ(b - a, SMVector3(3, 3, 3));
    EXPECT_EQ(-a, SMVector3(-1, -2, -3));
    EXPECT_EQ(a * 2, SMVector3(2, 4, 6));
    EXPECT_FLOAT_EQ(SMDotProduct(a, b), 32.0f);
    EXPECT_EQ(SMCrossProduct(SMVector3(1, 0, 0), SMVector3(0, 1, 0)), SMVector3(0, 0, 1));
    a += b;
    a -= SMVector3(1, 1, 1);
    a *= 0.5f;
    // (1, 2, 3) grows to (5, 7, 9), drops to (4, 6, 8) and is halved.
    EXPECT_EQ(a, SMVector3(2, 3, 4));
}

TEST(Vector, DirectionAngles)
{
    struct Case
    {
        SMVector3 To;
        float Heading;
        float Pitch;
    };
    // Heading starts at +z and grows towards -x, so +x is minus a quarter turn; pitch is positive
    // towards +y. Straight up, straight down and two equal points have no heading of their own and
    // must give 0.
    const Case cases[] = {
        {{0, 0, 1}, 0.0f, 0.0f},
        {{1, 0, 0}, -SMTEST_PI / 2, 0.0f},
        {{-1, 0, 0}, SMTEST_PI / 2, 0.0f},
        {{0, 1, 0}, 0.0f, SMTEST_PI / 2},
        {{0, -1, 0}, 0.0f, -SMTEST_PI / 2},
        {{0, 0, 0}, 0.0f, 0.0f},
        {{0, 1, 1}, 0.0f, SMTEST_PI / 4},
    };
    for (const Case &c : cases) {
        // Starting away from the origin shows that the angles come from the difference of the two
        // points.
        SMVector3 from(1, 1, 1);
        SMVector3 angles(from, from + c.To);
        EXPECT_NEAR(angles.x, c.Heading, 1e-6);
        EXPECT_NEAR(angles.y, c.Pitch, 1e-6);
        EXPECT_EQ(angles.z, 0.0f);
    }
}

TEST(Vector, StreamFormIsVersionedFourteenBytes)
{
    SMMemoryStream stream;
    EXPECT_TRUE(SMVector3(1, -2, 0.5f).SaveToStream(&stream));
    // Two version bytes, low byte first, then x, y and z as four-byte floats, also low byte first.
    EXPECT_EQ(Bytes(stream),
              (std::vector<unsigned char>{1, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}));
    SMVector3 loaded;
    EXPECT_TRUE(loaded.LoadFromStream(&stream));
    EXPECT_EQ(loaded, SMVector3(1, -2, 0.5f));

    // Version 0 reads only the version.
    SMMemoryStream old;
    WriteI16(&old, 0);
    WriteF32(&old, 9.0f);
    SMVector3 kept(7, 8, 9);
    EXPECT_TRUE(kept.LoadFromStream(&old));
    EXPECT_EQ(kept, SMVector3(7, 8, 9));
    // The float after the version stays unread, so whatever is loaded next would start there.
    EXPECT_EQ(old.GetPosition(), 2);

    // A short stream leaves the vector unchanged.
    SMMemoryStream shortStream;
    WriteI16(&shortStream, 1);
    WriteF32(&shortStream, 9.0f);
    // An x value is present but y and z are not, so all three must be read before any is stored.
    EXPECT_FALSE(kept.LoadFromStream(&shortStream));
    EXPECT_EQ(kept, SMVector3(7, 8, 9));
}

TEST(Box3, ZeroEmptyAndPointBoxes)
{
    // No points gives the zero box, not an empty one, and the null pointer is not read.
    SMBox3 zero(nullptr, 0);
    EXPECT_FALSE(zero.IsEmpty());
    EXPECT_EQ(zero.FMin, SMVector3());
    EXPECT_EQ(zero.FMax, SMVector3());

    SMVector3 p(1, -2, 3);
    SMBox3 point(&p, 1);
    EXPECT_EQ(point.FMin, p);
    EXPECT_EQ(point.FMax, p);
    EXPECT_FALSE(point.IsEmpty());

    SMBox3 empty;
    empty.SetEmpty();
    EXPECT_TRUE(empty.IsEmpty());
    // The limits are plus and minus 2 to the power 31, which a float holds exactly. With the
    // minimum above the maximum, a union with a real box takes that box's limits on both sides.
    EXPECT_EQ(empty.FMin.x, 2147483648.0f);
    EXPECT_EQ(empty.FMax.x, -2147483648.0f);
    SMBox3 before = point;
    point.Union(empty);
    EXPECT_EQ(point.FMin, before.FMin);
    EXPECT_EQ(point.FMax, before.FMax);
    empty.Union(point);
    EXPECT_EQ(empty.FMin, p);
    // Clear gives the zero box, unlike SetEmpty.
    empty.Clear();
    EXPECT_EQ(empty.FMax, SMVector3());
}

TEST(Box3, MeasuresAroundPoints)
{
    const SMVector3 points[] = {{1, 2, 3}, {-1, 5, 0}, {4, -2, 1}};
    SMBox3 box(points, 3);
    // Each axis is taken on its own, so the corner need not be one of the points: x and z come
    // from the second point, y from the third.
    EXPECT_EQ(box.FMin, SMVector3(-1, -2, 0));
    EXPECT_EQ(box.FMax, SMVector3(4, 5, 3));
    EXPECT_EQ(box.GetSize(), SMVector3(5, 7, 3));
    EXPECT_EQ(box.GetWidth(), 5.0f);
    EXPECT_EQ(box.GetHeight(), 7.0f);
    EXPECT_EQ(box.GetDepth(), 3.0f);
    EXPECT_EQ(box.GetCentre(), SMVector3(1.5f, 1.5f, 1.5f));
    SMBox3 other(points, 1);
    other.Include(SMVector3(10, 10, 10));
    box.Union(other);
    EXPECT_EQ(box.FMax, SMVector3(10, 10, 10));
}

TEST(Box2, HandlesFollowTheTable)
{
    SMBox2 box(SMVector2(0, 0), SMVector2(4, 2));
    // Entry 0 is the centre, handle -1. Handles 0 to 7 run along x and then up in y, passing over
    // the centre: 0 to 2 on the low y side, 3 and 4 at the middle, 5 to 7 on the high y side.
    const SMVector2 expected[] = {{2, 1}, {0, 0}, {2, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {2, 2}, {4, 2}};
    for (int handle = -1; handle <= 7; ++handle)
        EXPECT_EQ(box.GetHandle(handle), expected[handle + 1]) << handle;
    EXPECT_EQ(box.GetHandle(8), SMVector2(0, 0));
    EXPECT_EQ(box.GetHandle(-2), SMVector2(0, 0));

    struct Case
    {
        int Handle;
        SMBox2 Expected;
    };
    const SMVector2 p(10, 20);
    // Handle -1 moves the whole box and keeps its 4 by 2 size, so (10, 20) gives (8, 19) to (12,
    // 21). The others move just the sides they touch: handle 1 changes only the low y. Sides may
    // cross, as handle 0 shows with a minimum of (10, 20) above a maximum of (4, 2); nothing is
    // reordered. An unknown handle changes nothing.
    const Case cases[] = {
        {-1, SMBox2({8, 19}, {12, 21})}, {0, SMBox2({10, 20}, {4, 2})}, {1, SMBox2({0, 20}, {4, 2})},
        {2, SMBox2({0, 20}, {10, 2})},   {3, SMBox2({10, 0}, {4, 2})},  {4, SMBox2({0, 0}, {10, 2})},
        {5, SMBox2({10, 0}, {4, 20})},   {6, SMBox2({0, 0}, {4, 20})},  {7, SMBox2({0, 0}, {10, 20})},
        {9, SMBox2({0, 0}, {4, 2})},
    };
    for (const Case &c : cases) {
        SMBox2 moved = box;
        moved.SetHandle(c.Handle, p);
        EXPECT_FALSE(moved != c.Expected) << c.Handle;
    }
}

TEST(Box2, ContainsIncludeAndOffset)
{
    SMBox2 box(SMVector2(0, 0), SMVector2(4, 2));
    // The edges count as inside.
    EXPECT_TRUE(box.Contains({4, 2}));
    EXPECT_TRUE(box.Contains({0, 1}));
    EXPECT_FALSE(box.Contains({4.01f, 1}));
    EXPECT_FALSE(box.Contains({1, -0.01f}));
    box.Offset({1, 1});
    EXPECT_FALSE(box != SMBox2({1, 1}, {5, 3}));
    // Moves the box without resizing it: 4 by 2 around the origin.
    box.SetCentre({0, 0});
    EXPECT_FALSE(box != SMBox2({-2, -1}, {2, 1}));
    EXPECT_EQ(box.GetWidth(), 4.0f);
    EXPECT_EQ(box.GetHeight(), 2.0f);
    SMBox2 grown;
    grown.SetEmpty();
    // The first point added to an empty box becomes both corners.
    grown.Include({3, -1});
    EXPECT_FALSE(grown != SMBox2({3, -1}, {3, -1}));
    grown.Include({-3, 1});
    EXPECT_FALSE(grown != SMBox2({-3, -1}, {3, 1}));
    EXPECT_TRUE(SMBox2() != grown);
}

TEST(Box2, StreamFormIsSixteenBytesWithoutVersion)
{
    SMMemoryStream stream;
    EXPECT_TRUE(SMBox2({1, 2}, {3, 4}).SaveToStream(&stream));
    EXPECT_EQ(stream.GetSize(), 16);
    // Bytes 0 and 3 belong to the float 1.0, so the data starts with the first coordinate and no
    // version comes before it.
    EXPECT_EQ(stream.GetData()[0], 0);
    EXPECT_EQ(stream.GetData()[3], 0x3F);
    SMBox2 loaded;
    EXPECT_TRUE(loaded.LoadFromStream(&stream));
    EXPECT_FALSE(loaded != SMBox2({1, 2}, {3, 4}));
    // The stream is used up, so this load fails and the box keeps its earlier value.
    EXPECT_FALSE(loaded.LoadFromStream(&stream));
    EXPECT_FALSE(loaded != SMBox2({1, 2}, {3, 4}));
}

TEST(Matrix2, TransformsApplyAfterTheCurrentOne)
{
    SMMatrix2 m;
    EXPECT_EQ(m.TransformPoint({3, 4}), SMVector2(3, 4));
    m.Scale(2);
    m.Translate(10, 0);
    // Scale first, then move: 1 * 2 + 10 = 12. The other order would give 22.
    EXPECT_EQ(m.TransformPoint({1, 0}), SMVector2(12, 0));
    SMMatrix2 t;
    t.Translate(SMVector2(1, 1));
    t.Scale(3);
    EXPECT_EQ(t.TransformPoint({0, 0}), SMVector2(3, 3));
    SMMatrix2 product;
    SMMatrix2::Multiply(m, t, product);
    // The second operand applies first here, the reverse of the SMMatrix3 product. The origin goes
    // through t to (3, 3) and then through m to (16, 6); m first would give (33, 3).
    EXPECT_EQ(product.TransformPoint({0, 0}), m.TransformPoint(t.TransformPoint({0, 0})));
    SMMatrix2 copy(product);
    copy.SetIdentity();
    EXPECT_EQ(copy.TransformPoint({5, 6}), SMVector2(5, 6));
}

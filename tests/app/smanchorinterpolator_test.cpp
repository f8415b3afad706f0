/*
 * Checks an interpolator that moves a point by the weighted mean of its anchors' displacements,
 * nearer anchors weighing more. Anchors are added as a position and a target and kept as a
 * position and a difference. Without anchors a point stays where it is.
 */
#include "smanchorinterpolator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AnchorCase
{
    const char *Name;
    std::vector<SMAnchor2> Anchors;
    SMVector2 Point;
    SMVector2 Expected;
    // Zero demands an exact result, used where no weighting between anchors takes place.
    float Tolerance;
};

TEST(AnchorInterpolator, DisplacesPointsByWeightedAnchors)
{
    // Midway between displacements 1 and 0 the weights are equal, so x = 5 moves by 0.5 to 5.5. On
    // top of an anchor its own displacement wins.
    const AnchorCase cases[] = {
        {"no anchors", {}, {4, 7}, {4, 7}, 0},
        {"one anchor moves every point alike", {{2, 2, 3, -2}}, {50, -9}, {53, -11}, 0},
        {"one anchor on itself", {{2, 2, 3, -2}}, {2, 2}, {5, 0}, 0},
        {"midway between two anchors", {{0, 0, 1, 0}, {10, 0, 0, 0}}, {5, 0}, {5.5f, 0}, 1e-6f},
        {"on top of an anchor", {{0, 0, 1, 0}, {10, 0, 0, 0}}, {0, 0}, {1, 0}, 1e-6f},
        {"a still anchor pulls towards no displacement", {{0, 0, 4, 0}, {1, 0, 0, 0}}, {1, 0}, {1, 0}, 1e-5f},
    };
    for (const AnchorCase &c : cases) {
        SMAnchorInterpolator2 interpolator;
        // The table holds displacements but AddAnchor wants a target: {2, 2, 3, -2} is passed as
        // (2, 2) and (5, 0).
        for (const SMAnchor2 &a : c.Anchors)
            ASSERT_TRUE(interpolator.AddAnchor({a.x, a.y}, {a.x + a.dx, a.y + a.dy}));
        SMVector2 out;
        SMVector2 &result = interpolator.Interpolate(c.Point, out);
        EXPECT_EQ(&result, &out) << c.Name;
        EXPECT_NEAR(out.x, c.Expected.x, c.Tolerance) << c.Name;
        EXPECT_NEAR(out.y, c.Expected.y, c.Tolerance) << c.Name;
    }
}

TEST(AnchorInterpolator, KeepsAnchorsInOrderAndClears)
{
    SMAnchorInterpolator2 interpolator;
    interpolator.AddAnchor({1, 2}, {4, 6});
    interpolator.AddAnchor({3, 3}, {3, 3});
    ASSERT_EQ(interpolator.GetAnchorCount(), 2);
    EXPECT_EQ(interpolator.GetAnchor(0)->x, 1);
    EXPECT_EQ(interpolator.GetAnchor(0)->dx, 3);
    EXPECT_EQ(interpolator.GetAnchor(0)->dy, 4);
    EXPECT_EQ(interpolator.GetAnchor(1)->dx, 0);
    // Displacements rewritten in place take effect at once.
    interpolator.GetAnchor(1)->dx = 3;
    // Both anchors now move by (3, 4), so the mean is the same at any distance and (100, 100)
    // lands on (103, 104).
    interpolator.GetAnchor(1)->dy = 4;
    SMVector2 out;
    interpolator.Interpolate({100, 100}, out);
    EXPECT_FLOAT_EQ(out.x, 103);
    EXPECT_FLOAT_EQ(out.y, 104);
    interpolator.Clear();
    EXPECT_EQ(interpolator.GetAnchorCount(), 0);
    interpolator.Interpolate({5, 5}, out);
    EXPECT_EQ(out, SMVector2(5, 5));
}

TEST(AnchorInterpolator, FarAwayAndCoincidentAnchorsStayFinite)
{
    SMAnchorInterpolator2 interpolator;
    interpolator.AddAnchor({0, 0}, {1, 1});
    // Same position, different displacements: neither may win, so the result is the mean of 1 and
    // 3.
    interpolator.AddAnchor({0, 0}, {3, 3});
    SMVector2 out;
    interpolator.Interpolate({0, 0}, out);
    EXPECT_FLOAT_EQ(out.x, 2);
    // The square of 1e30 does not fit a float. The displacement is far too small to show at this
    // size, so x must come back unchanged.
    interpolator.Interpolate({1e30f, -1e30f}, out);
    EXPECT_FLOAT_EQ(out.x, 1e30f);
}

} // namespace

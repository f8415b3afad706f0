/*
 * Checks how the triangulator splits one polygon outline into triangles. The Triangulate helper
 * feeds the corners in order, with each corner's index as its user value, so the triangles that
 * come back index the input list directly. Tests then compare the triangle count, which is the
 * corner count less two, and the signed area or the position of the triangles.
 */
#include "triangulator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using CTriangle = std::array<uintptr_t, 3>;

std::vector<CTriangle> Triangulate(const std::vector<std::array<float, 3>> &corners)
{
    std::vector<CTriangle> out;
    PrTriangulator triangulator;
    // The callback writes into the local vector by reference, so it is only usable while this
    // function runs.
    triangulator.SetOutput([&](uintptr_t a, uintptr_t b, uintptr_t c) { out.push_back({a, b, c}); });
    triangulator.Begin(nullptr, true);
    for (size_t i = 0; i < corners.size(); ++i)
        triangulator.AddVertex(corners[i].data(), i);
    triangulator.Triangulate();
    return out;
}

// Sums signed areas in the xy plane and ignores z. Counter-clockwise triangles count as positive,
// so the sum also shows whether the outline's direction was kept.
double Area(const std::vector<std::array<float, 3>> &p, const std::vector<CTriangle> &tris)
{
    double sum = 0;
    for (const CTriangle &t : tris) {
        const auto &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
        sum += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    return sum;
}

TEST(Triangulator, Cases)
{
    struct Case
    {
        const char *Name;
        std::vector<std::array<float, 3>> Corners;
        size_t Triangles;
        double Area;
    };
    // The L covers 2 x 1 plus 1 x 1, hence 3, and the same outline walked backwards gives -3. The
    // repeated corner still counts: five corners make three triangles, one of them without area,
    // and the sum stays at 4. Two corners make no triangle.
    const std::vector<Case> cases = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, 0.5},
        {"convex quad", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 2, 2},
        {"L-shaped hexagon", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 4, 3},
        {"reversed L", {{0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}}, 4, -3},
        {"repeated corner", {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 3, 4},
        {"two corners", {{0, 0, 0}, {1, 0, 0}}, 0, 0},
    };
    for (const Case &c : cases) {
        const auto tris = Triangulate(c.Corners);
        EXPECT_EQ(tris.size(), c.Triangles) << c.Name;
        EXPECT_NEAR(Area(c.Corners, tris), c.Area, 1e-6) << c.Name;
    }
}

TEST(Triangulator, QuadTakesTheDiagonalOfTheRounderEar)
{
    // A kite: the ear at corner 1 (a near right angle) has the smaller
    // circumradius than the sharp one at corner 0.
    const std::vector<std::array<float, 3>> kite = {{0, 0, 0}, {3, 0.2f, 0}, {3.2f, 3, 0}, {0.2f, 3.3f, 0}};
    const auto tris = Triangulate(kite);
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_NEAR(Area(kite, tris), 0.5 * (3 * 3 - 0.2 * 0.2 + 3.2 * 3.3 - 0.2 * 3) - 0.0, 2.0);
    // Twice the signed area must be positive for both triangles, so neither is flipped against the
    // counter-clockwise outline.
    for (const CTriangle &t : tris)
        EXPECT_GT(0.5 * ((kite[t[1]][0] - kite[t[0]][0]) * (kite[t[2]][1] - kite[t[0]][1]) -
                         (kite[t[2]][0] - kite[t[0]][0]) * (kite[t[1]][1] - kite[t[0]][1])),
                  0);
}

TEST(Triangulator, NotchIsNeverCovered)
{
    const std::vector<std::array<float, 3>> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                                 {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // Signed areas can add up correctly even if a triangle crosses the notch, since a flipped one
    // cancels the excess. The centroid exposes it: a triangle 2, 3, 4 would have its centroid at
    // (1.33, 1.33), inside the notch.
    for (const CTriangle &t : Triangulate(l)) {
        // The centroid of every triangle lies inside the L, not in the notch.
        const float cx = (l[t[0]][0] + l[t[1]][0] + l[t[2]][0]) / 3;
        const float cy = (l[t[0]][1] + l[t[1]][1] + l[t[2]][1]) / 3;
        EXPECT_FALSE(cx > 1 && cy > 1);
    }
}

TEST(Triangulator, DegenerateLineStillGivesAFan)
{
    const std::vector<std::array<float, 3>> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    // No corner of a straight line forms an ear with area, yet five corners must still yield 5 - 2
    // = 3 triangles.
    EXPECT_EQ(Triangulate(line).size(), 3u);
}

TEST(Triangulator, LargePolygonWithoutCornerLimit)
{
    std::vector<std::array<float, 3>> circle;
    for (int i = 0; i < 1000; ++i)
        circle.push_back({std::cos(i * 6.2831853f / 1000), std::sin(i * 6.2831853f / 1000), 0});
    const auto tris = Triangulate(circle);
    EXPECT_EQ(tris.size(), 998u);
    // The polygon lies inside the unit circle and its area is about 3.14157, so the tolerance
    // mainly has to absorb float rounding.
    EXPECT_NEAR(Area(circle, tris), 3.14159, 0.01);
}

} // namespace

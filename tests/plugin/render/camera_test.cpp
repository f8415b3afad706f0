#include "camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Camera, DefaultViewMatrixIsTheDiagonalWithFarOffset)
{
    CCamera camera;
    float m[16];
    camera.GetViewMatrix(m);
    const float expected[16] = {0.04f, 0, 0, 0, 0, 0.053333335f, 0, 0, 0, 0, 0.02f, -0.02f, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-7f) << "element " << i;
    // Window edge points land on the clip planes' edge.
    EXPECT_NEAR(m[0] * 0.5f, 0.02f, 1e-7f);
}

TEST(Camera, EyeMovesWithBothPlanes)
{
    CCamera camera;
    camera.SetEyeZ(3);
    EXPECT_NEAR(camera.GetNearDistance(), 0.15f, 1e-6f);
    EXPECT_NEAR(camera.GetFarDistance(), 50.0f, 1e-5f);
    camera.SetNearDistance(2);
    camera.SetFarDistance(10);
    EXPECT_FLOAT_EQ(camera.GetNearDistance(), 2);
    EXPECT_FLOAT_EQ(camera.GetFarDistance(), 10);
}

TEST(Camera, ExtentsAndWidth)
{
    CCamera camera;
    camera.SetViewWidth(2);
    float left, right, bottom, top;
    camera.GetHorizontalExtent(left, right);
    EXPECT_FLOAT_EQ(left, -1);
    EXPECT_FLOAT_EQ(right, 1);
    EXPECT_FLOAT_EQ(camera.GetViewWidth(), 2);
    EXPECT_FLOAT_EQ(camera.GetLeft(), -1);
    camera.SetHorizontalExtent(0.5f, 3.0f);
    EXPECT_FLOAT_EQ(camera.GetLeft(), 0.5f);
    EXPECT_FLOAT_EQ(camera.GetViewWidth(), 2.5f);
    camera.SetVerticalExtent(-0.25f, 0.75f);
    camera.GetVerticalExtent(bottom, top);
    EXPECT_FLOAT_EQ(bottom, -0.25f);
    EXPECT_FLOAT_EQ(top, 0.75f);
}

TEST(Camera, DegenerateDirectionsGiveFiniteMatrices)
{
    const float cases[][6] = {{0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 0}};
    for (const auto &c : cases) {
        CCamera camera;
        camera.SetDirection(c[0], c[1], c[2]);
        camera.SetUp(c[3], c[4], c[5]);
        float m[16];
        camera.GetViewMatrix(m);
        for (float v : m)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Camera, PointsOnTheFrustumLandOnTheClipPlanes)
{
    // A placed, off-axis camera: the window's corners at the near plane map
    // to x' = ±z', y' = ±z' and z' = zNear', the far plane to z' = -1.
    CCamera camera;
    camera.SetPosition(1, 2, 3);
    camera.SetHorizontalExtent(-0.2f, 0.6f);
    camera.SetVerticalExtent(-0.3f, 0.3f);
    float m[16];
    camera.GetViewMatrix(m);
    // With the default orientation, eye space is world minus position.
    const float eyeZ = 1, nearZ = 0.85f;
    const float t = (eyeZ - nearZ) / eyeZ; // the near plane's share of the way to the window
    const float px = 0.6f * t, py = 0.3f * t;
    const float p[3] = {1 + px, 2 + py, 3 + nearZ};
    float clip[3];
    for (int r = 0; r < 3; ++r)
        clip[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
    EXPECT_NEAR(clip[0], -clip[2], 1e-6f);
    EXPECT_NEAR(clip[1], -clip[2], 1e-6f);
    EXPECT_NEAR(clip[2], -(eyeZ - nearZ) / (eyeZ + 49.0f), 1e-6f);
}

} // namespace

/*
 * Checks the camera's cached matrices, and the moves built on them, against turns worked out
 * separately in plain trigonometry. Setters and moves change position, rotation, zoom or viewport
 * and mark the affected matrices stale; a getter rebuilds its matrix when asked, and the validity
 * queries show which state it is in. Expected points come from Turn, Tilt and Roll applied in that
 * order, and going back takes the reverse order with negated angles. A test that watches for a
 * matrix being dropped has to fetch it first.
 */
#include "smcamera.h"

#include "smscenetestchecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float SMTEST_PI = 3.14159265358979f;

// The three elementary turns, written out independently of the matrices.
SMVector3 Turn(const SMVector3 &p, float a)
{
    // A quarter turn takes (0, 0, -10) to (-10, 0, 0), the direction the first orbit check relies
    // on.
    return SMVector3(p.x * std::cos(a) + p.z * std::sin(a), p.y, p.z * std::cos(a) - p.x * std::sin(a));
}

SMVector3 Tilt(const SMVector3 &p, float a)
{
    // A quarter tilt takes (0, 1, 0) to (0, 0, 1); the opposite sign would swap up and down in the
    // expected points.
    return SMVector3(p.x, p.y * std::cos(a) - p.z * std::sin(a), p.z * std::cos(a) + p.y * std::sin(a));
}

SMVector3 Roll(const SMVector3 &p, float a)
{
    // A quarter roll takes (1, 0, 0) to (0, 1, 0) and leaves depth alone.
    return SMVector3(p.x * std::cos(a) - p.y * std::sin(a), p.y * std::cos(a) + p.x * std::sin(a), p.z);
}

SMVector3 Position(const SMCamera &camera)
{
    const float *p = camera.GetPosition();
    return SMVector3(p[0], p[1], p[2]);
}

} // namespace

TEST(Camera, NewCameraLooksFromTheOriginWithIdentityView)
{
    SMCamera camera(nullptr);
    EXPECT_EQ(camera.GetProjectionType(), 0);
    EXPECT_EQ(camera.GetFieldOfView(), 0.7853982f);
    EXPECT_EQ(camera.GetNearClip(), 1.0f);
    EXPECT_EQ(camera.GetFarClip(), 3000.0f);
    EXPECT_EQ(camera.GetZoom(), 1.0f);
    EXPECT_EQ(camera.GetViewportWidth(), 1.0f);
    EXPECT_EQ(camera.GetViewportHeight(), 1.0f);
    // Has to be asked before GetViewMatrix, because that call builds the matrix and turns the
    // answer to true.
    EXPECT_FALSE(camera.IsViewValid());
    const SMMatrix3 &view = camera.GetViewMatrix();
    EXPECT_TRUE(view == SMMatrix3());
    EXPECT_TRUE(camera.IsViewValid());
}

TEST(Camera, ViewAndCameraMatricesFollowTheTurnTiltRollOrder)
{
    SMCamera camera(nullptr);
    const SMVector3 position(3, -2, 7);
    const float rx = 0.7f, ry = -0.4f, rz = 0.25f;
    camera.SetPosition(position);
    camera.SetRotation(rx, ry, rz);
    const SMVector3 points[3] = {SMVector3(0, 0, 0), SMVector3(1, 2, 3), SMVector3(-5, 4, 0.5f)};
    for (const auto &p : points) {
        // The position is subtracted before the turns, so the camera's own position lands on the
        // origin whatever the angles are.
        SMVector3 expected = Roll(Tilt(Turn(p - position, rx), ry), rz);
        SMExpectNear(camera.GetViewMatrix().TransformPoint(p), expected);
        // The inverse undoes the roll first and adds the position last; in another order the three
        // angles would not cancel.
        SMVector3 back = Turn(Tilt(Roll(p, -rz), -ry), -rx) + position;
        SMExpectNear(camera.GetCameraMatrix().TransformPoint(p), back);
        SMExpectNear(camera.GetCameraMatrix().TransformPoint(camera.GetViewMatrix().TransformPoint(p)), p);
    }
}

TEST(Camera, ProjectionsUseTheViewportAndSettings)
{
    SMCamera camera(nullptr);
    const SMMatrix3 &perspective = camera.GetViewProjectionMatrix(200, 100);
    // The default field of view is a quarter of pi, so its half angle is pi / 8 and q is about
    // 4.828. That gives 1.207 across and 2.414 down for a viewport twice as wide as high.
    const float q = 2 / std::tan(SMTEST_PI / 8);
    EXPECT_NEAR(perspective.m[0][0], q * 0.5f / 2, 1e-5f);
    EXPECT_NEAR(perspective.m[1][1], q / 2, 1e-5f);
    // With clip distances 1 and 3000, depth 1 gives (3001 - 6000) / 2999 = -1 and depth 3000 gives
    // 1 after division by the depth.
    EXPECT_NEAR(perspective.m[2][2], 3001.0f / 2999.0f, 1e-6f);
    EXPECT_NEAR(perspective.m[3][2], -2 * 3000.0f / 2999.0f, 1e-4f);
    EXPECT_EQ(perspective.m[2][3], 1.0f);

    camera.SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
    camera.SetZoom(2);
    const SMMatrix3 &ortho = camera.GetViewProjectionMatrix(200, 100);
    // Wider than high: half-extents zoom x w / h = 4 and zoom = 2.
    EXPECT_FLOAT_EQ(ortho.m[0][0], 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(ortho.m[1][1], 2.0f / 4.0f);
    EXPECT_EQ(camera.GetViewportWidth(), 200.0f);
    EXPECT_EQ(camera.GetViewportHeight(), 100.0f);
}

TEST(Camera, SettersInvalidateOnlyOnChange)
{
    SMCamera camera(nullptr);
    // All three matrices are built up front; otherwise the validity checks below would fail for
    // want of a first build.
    camera.GetViewMatrix();
    camera.GetCameraMatrix();
    camera.GetViewProjectionMatrix();
    // These calls repeat the values a new camera already has, so the matrices must survive them.
    camera.SetPosition(SMVector3(0, 0, 0));
    camera.SetRotation(0, 0, 0);
    camera.SetFieldOfView(0.7853982f);
    camera.SetZoom(1);
    camera.SetViewportSize(1, 1);
    camera.SetProjectionType(0);
    EXPECT_TRUE(camera.IsViewValid());
    EXPECT_TRUE(camera.IsCameraValid());
    EXPECT_TRUE(camera.IsProjectionValid());

    // The projection type touches the projection alone, while a rotation drops both the view
    // matrix and its inverse.
    camera.SetProjectionType(1);
    EXPECT_TRUE(camera.IsViewValid());
    EXPECT_FALSE(camera.IsProjectionValid());
    camera.SetRotation(0, 0, 0.1f);
    EXPECT_FALSE(camera.IsViewValid());
    EXPECT_FALSE(camera.IsCameraValid());

    // Zoom is held between 1e-8 and 2147483648: zero and negative requests rise to the lower
    // limit, 1e12 falls to the upper one, and 5 passes unchanged.
    struct ZoomCase
    {
        float requested, expected;
    } zooms[] = {{0, 1e-8f}, {-3, 1e-8f}, {5, 5}, {1e12f, 2147483648.0f}};
    for (const auto &z : zooms) {
        camera.SetZoom(z.requested);
        EXPECT_EQ(camera.GetZoom(), z.expected);
    }
}

TEST(Camera, FitToBoxLooksAtTheCentreFromEachSide)
{
    SMBox3 box;
    box.FMin = SMVector3(-1, -2, -3);
    box.FMax = SMVector3(3, 4, 5);
    const SMVector3 centre(1, 1, 1);
    // The box enlarged three times about its centre spans (-5, -8, -11) .. (7, 10, 13).
    const SMVector3 positions[7] = {SMVector3(-5, 1, 1),  SMVector3(7, 1, 1),  SMVector3(1, 1, 13),
                                    SMVector3(1, 1, -11), SMVector3(1, 10, 1), SMVector3(1, -8, 1),
                                    SMVector3(1, 1, 1)};
    for (int view = 0; view < 7; view++) {
        SCOPED_TRACE(view);
        SMCamera camera(nullptr);
        camera.FitToBox(box, view);
        SMExpectNear(Position(camera), positions[view], 1e-5f);
        EXPECT_FLOAT_EQ(camera.GetZoom(), 3.0f);
        EXPECT_EQ(camera.GetRotation().z, 0.0f);
        if (view == 6) {
            // From the centre both angle pairs are zero.
            EXPECT_EQ(camera.GetRotation().x, 0.0f);
            EXPECT_EQ(camera.GetRotation().y, 0.0f);
            continue;
        }
        // View 0 stands at (-5, 1, 1), so the centre must appear 6 units straight ahead; from
        // above, view 4, it is 9 units.
        float distance = (centre - positions[view]).Length();
        SMExpectNear(camera.GetViewMatrix().TransformPoint(centre), SMVector3(0, 0, distance));
    }
    SMCamera side(nullptr);
    side.FitToBox(box, 0);
    // From the low x side the camera looks along +x, and atan2(-6, 0) is minus a quarter turn.
    EXPECT_NEAR(side.GetRotation().x, -SMTEST_PI / 2, 1e-6f);
    // The view point lies on the box as given, at y = 4, while FitToBox puts the camera at y = 10
    // on the enlarged box.
    EXPECT_EQ(SMCamera::GetBoxViewPoint(box, 4).y, 4.0f);
}

TEST(Camera, OrbitKeepsThePivotInViewAndMovesAroundIt)
{
    SMCamera camera(nullptr);
    camera.SetPosition(SMVector3(0, 0, -10));
    camera.GetViewMatrix();
    // Zero angles must leave the view matrix valid, which is why it was fetched just before.
    camera.Orbit(SMVector3(0, 0, 0), 0, 0);
    EXPECT_TRUE(camera.IsViewValid());

    // Position and rotation move in opposite senses: the camera swings to (-10, 0, 0) while
    // rotation.x falls by the same quarter turn, so it still faces the pivot.
    camera.Orbit(SMVector3(0, 0, 0), SMTEST_PI / 2, 0);
    SMExpectNear(Position(camera), SMVector3(-10, 0, 0));
    EXPECT_NEAR(camera.GetRotation().x, -SMTEST_PI / 2, 1e-6f);
    EXPECT_FALSE(camera.IsViewValid());

    const SMVector3 pivot(2, 1, 3);
    SMCamera orbiting(nullptr);
    orbiting.SetPosition(pivot + SMVector3(0, 0, -10));
    const float steps[4][2] = {{0.7f, 0.2f}, {-0.3f, 0.5f}, {1.1f, -0.4f}, {0, 0.3f}};
    // The steps add up on one camera, so an error in any of them would carry into the later
    // checks.
    for (const auto &step : steps) {
        orbiting.Orbit(pivot, step[0], step[1]);
        SMExpectNear(orbiting.GetViewMatrix().TransformPoint(pivot), SMVector3(0, 0, 10));
    }
}

TEST(Camera, DollyMovesTowardTheTargetOrZooms)
{
    SMCamera camera(nullptr);
    camera.SetPosition(SMVector3(0, 0, -10));
    camera.Dolly(SMVector3(0, 0, 0), 4);
    SMExpectNear(Position(camera), SMVector3(0, 0, -6));
    camera.GetViewMatrix();
    // The target is now the camera's own position, which gives no direction to move in. The
    // position stays, yet the view matrix is still dropped.
    camera.Dolly(SMVector3(0, 0, -6), 2);
    SMExpectNear(Position(camera), SMVector3(0, 0, -6));
    EXPECT_FALSE(camera.IsViewValid());

    SMCamera ortho(nullptr);
    ortho.SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
    // Without perspective the amount is subtracted from the zoom: 1 - (-2) = 3. Below, 1 - 5 = -4
    // ends at the lower zoom limit, and the position does not move.
    ortho.Dolly(SMVector3(), -2);
    EXPECT_EQ(ortho.GetZoom(), 3.0f);
    ortho.SetZoom(1);
    ortho.Dolly(SMVector3(), 5);
    EXPECT_EQ(ortho.GetZoom(), 1e-8f);
    SMExpectNear(Position(ortho), SMVector3(0, 0, 0));
}

TEST(Camera, PanMovesInTheCameraPlane)
{
    SMCamera camera(nullptr);
    camera.SetPosition(SMVector3(0, 0, -10));
    camera.Pan(2, 3);
    SMExpectNear(Position(camera), SMVector3(-2, 3, -10));

    SMCamera turned(nullptr);
    turned.SetPosition(SMVector3(-10, 0, 0));
    turned.SetRotation(-SMTEST_PI / 2, 0, 0);
    // The camera-space step (-2, 3, 0) turned back by a quarter turn is (0, 3, 2), hence the end
    // point (-10, 3, 2).
    turned.Pan(2, 3);
    SMExpectNear(Position(turned), SMVector3(-10, 3, 2));
    EXPECT_NEAR(turned.GetRotation().x, -SMTEST_PI / 2, 1e-7f);

    turned.GetViewMatrix();
    turned.Pan(0, 0);
    EXPECT_TRUE(turned.IsViewValid());
}

TEST(Camera, FitToBoxTurnsByTheAnglesTowardTheCentre)
{
    SMBox3 box;
    box.FMin = SMVector3(-1, -2, -3);
    box.FMax = SMVector3(3, 4, 5);
    const SMVector3 centre(1, 1, 1);
    const SMVector3 positions[6] = {SMVector3(-5, 1, 1),  SMVector3(7, 1, 1),  SMVector3(1, 1, 13),
                                    SMVector3(1, 1, -11), SMVector3(1, 10, 1), SMVector3(1, -8, 1)};
    for (int view = 0; view < 6; view++) {
        SCOPED_TRACE(view);
        SMCamera camera(nullptr);
        camera.FitToBox(box, view);
        const SMVector3 d = centre - positions[view];
        const float r = std::sqrt(d.x * d.x + d.z * d.z);
        // Straight above or below the centre there is no horizontal direction, so the turn is
        // taken as zero. View 4 then has d = (0, -9, 0) and a tilt of minus a quarter turn.
        const float x = (d.x == 0 && d.z == 0) ? 0.0f : std::atan2(-d.x, d.z);
        const float y = (d.y == 0 && r == 0) ? 0.0f : std::atan2(d.y, r);
        EXPECT_NEAR(camera.GetRotation().x, x, 1e-6f);
        EXPECT_NEAR(camera.GetRotation().y, y, 1e-6f);
        EXPECT_EQ(camera.GetRotation().z, 0.0f);
    }
}

TEST(Camera, OrbitAndPanFollowTheirTransformSteps)
{
    const SMVector3 pivot(2, -1, 4);
    const SMVector3 start(-3, 5, -6);
    const float rx = 0.6f, ry = -0.3f, rz = 0.2f;
    // Yaw alone, pitch alone and then both together, so a wrong step order shows up apart from a
    // wrong sign.
    struct Case
    {
        float yaw, pitch;
    } cases[] = {{0.5f, 0}, {0, -0.4f}, {-0.8f, 0.35f}, {1.3f, 0.9f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.yaw);
        SCOPED_TRACE(c.pitch);
        SMCamera camera(nullptr);
        camera.SetPosition(start);
        camera.SetRotation(rx, ry, rz);
        camera.Orbit(pivot, c.yaw, c.pitch);
        // Translate by minus the pivot, turn by rotation.x, tilt by the pitch,
        // turn back, turn by the yaw, translate by the pivot.
        const SMVector3 expected = Turn(Turn(Tilt(Turn(start - pivot, rx), c.pitch), -rx), c.yaw) + pivot;
        SMExpectNear(Position(camera), expected);
        // The angles drop by what was asked, for example 0.6 - 0.5 = 0.1, and the roll must come
        // through bit for bit.
        EXPECT_NEAR(camera.GetRotation().x, rx - c.yaw, 1e-6f);
        EXPECT_NEAR(camera.GetRotation().y, ry - c.pitch, 1e-6f);
        EXPECT_EQ(camera.GetRotation().z, rz);
    }

    // Panning moves the position by (-dx, dy, 0) in camera space, where the
    // position itself lies at the origin.
    SMCamera camera(nullptr);
    camera.SetPosition(start);
    camera.SetRotation(rx, ry, rz);
    const float dx = 1.5f, dy = -2.5f;
    camera.Pan(dx, dy);
    const SMVector3 inCamera(-dx, dy, 0);
    const SMVector3 expected = Turn(Tilt(Roll(inCamera, -rz), -ry), -rx) + start;
    SMExpectNear(Position(camera), expected);
    // Turning keeps lengths, so the camera moves sqrt(2.25 + 6.25), about 2.915, whatever its
    // rotation.
    EXPECT_NEAR((Position(camera) - start).Length(), std::sqrt(dx * dx + dy * dy), 1e-5f);
    EXPECT_EQ(camera.GetRotation().x, rx);
    EXPECT_EQ(camera.GetRotation().y, ry);
}

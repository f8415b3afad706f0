/*
 * Turns a scene camera node and a world matrix into a CCamera and compares the window and plane
 * distances that come out with values worked out by hand. Each test sets up a node, passes it to
 * one of the setup functions or to the depth fit, then reads the camera back as a CView. The setup
 * functions leave their result in the camera, while the depth fit also stores a focus distance and
 * depth range in the node. Box nodes stand in for scene meshes where the fit needs something to
 * measure.
 */
#include "cameraview.h"

#include "boundingbox.h"
#include "camera.h"
#include "matrix4.h"
#include "meshobject.h"
#include "worldcontainer.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct CView
{
    float left, right, bottom, top, nearDistance, farDistance;
};

// Copies the state out through the getters, so a view taken before a call can still be compared
// with the camera after it.
CView ViewOf(const CCamera &camera)
{
    CView v{};
    camera.GetHorizontalExtent(v.left, v.right);
    camera.GetVerticalExtent(v.bottom, v.top);
    v.nearDistance = camera.GetNearDistance();
    v.farDistance = camera.GetFarDistance();
    return v;
}

// A scene node tagged as a mesh with a fixed box, placed by a move along z
// as the transform update would place it.
class CBoxNode : public CSceneNode
{
  public:
    explicit CBoxNode(const CBoundingBox &box, float moveZ = 0.0f) : FBox(box)
    {
        // The plain CSceneNode in the no-mesh test lacks this tag, which gives the depth fit one
        // node to pass over for its kind and one for its empty box.
        AddTag(ZWORLD_TAG_MESH);
        CMatrix4 world;
        // Element 11 is the z translation, as element 3 is the x translation in the stereo test.
        // An empty box is left untransformed so that it still reports itself empty.
        world.m[11] = moveZ;
        if (!FBox.IsEmpty())
            FBox.TransformCorners(world);
    }
    CBoundingBox *GetBoundingBox() override { return &FBox; }

  private:
    CBoundingBox FBox;
};

} // namespace

TEST(CameraView, DefaultsSpanTheLargerWindowDimension)
{
    struct Case
    {
        float aspect, width, height;
    };
    // Twice the tangent of half the angle 0.7853975, which is the window size at the default focus
    // distance of 1. The larger dimension keeps this size and the other shrinks: aspect 2 halves
    // the height, aspect 0.5 halves the width.
    const float h = 0.8284264f;
    const Case cases[] = {{1.0f, h, h}, {2.0f, h, h / 2.0f}, {0.5f, h / 2.0f, h}};
    for (const Case &c : cases) {
        CCameraNode node;
        CCamera camera;
        SetupCameraView(node, CMatrix4(), camera, c.aspect, 0);
        const CView v = ViewOf(camera);
        EXPECT_NEAR(v.right - v.left, c.width, 1e-6f) << c.aspect;
        EXPECT_NEAR(v.right + v.left, 0.0f, 1e-6f) << c.aspect;
        EXPECT_NEAR(v.top - v.bottom, c.height, 1e-6f) << c.aspect;
        // Half the default depth range of 50 lies beyond the focus distance of 1, giving 26. The
        // same half before it would give -24, behind the eye, so the near distance is held at a
        // tiny positive value.
        EXPECT_FLOAT_EQ(v.farDistance, 26.0f) << c.aspect;
        // The camera keeps planes as z beside an eye at 1: a float step there is 6e-8.
        EXPECT_NEAR(v.nearDistance, 0.000001f, 6e-8f) << c.aspect;
        // The camera stands one focus distance behind the node, looking along +z.
        EXPECT_FLOAT_EQ(camera.GetPosition()[2], -1.0f);
        EXPECT_FLOAT_EQ(camera.GetDirection()[2], 1.0f);
        EXPECT_FLOAT_EQ(camera.GetUp()[1], 1.0f);
        EXPECT_FLOAT_EQ(camera.GetEyePoint()[2], 1.0f);
    }
}

TEST(CameraView, StereoEyesAreMirrorImages)
{
    CCameraNode node;
    node.SetFrustumShift(0.05f);
    node.SetEyeOffset(0.03f);
    node.SetFocusDistance(2.0f);
    CMatrix4 world;
    world.m[3] = 10.0f;
    CCamera mono, left, right;
    SetupCameraView(node, world, mono, 1.0f, 0);
    SetupCameraView(node, world, left, 1.0f, -1);
    SetupCameraView(node, world, right, 1.0f, 1);
    const CView m = ViewOf(mono), l = ViewOf(left), r = ViewOf(right);
    EXPECT_FLOAT_EQ(l.left, -r.right);
    EXPECT_FLOAT_EQ(l.right, -r.left);
    EXPECT_FLOAT_EQ(l.right - l.left, m.right - m.left);
    // The window shift is the frustum shift times the focus distance, 0.05 * 2 = 0.1, and moves
    // the left eye's window right. The eye offset of 0.03 is applied to the camera position
    // unscaled.
    EXPECT_FLOAT_EQ(l.left, m.left + 0.1f);
    EXPECT_FLOAT_EQ(left.GetPosition()[0], 10.0f - 0.03f);
    EXPECT_FLOAT_EQ(right.GetPosition()[0], 10.0f + 0.03f);
    EXPECT_FLOAT_EQ(mono.GetPosition()[0], 10.0f);
}

TEST(CameraView, ZeroVectorsStayZero)
{
    const float zero[3] = {0, 0, 0};
    // Filled with ones so that the zeros below prove the function wrote its output.
    float out[3] = {1, 1, 1};
    NormalisedCopy(zero, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    // A degenerate world matrix gives a finite camera.
    CMatrix4 flat;
    // With every element zero, the node's axes have no length, and dividing by that length would
    // put NaN into the camera.
    for (float &value : flat.m)
        value = 0.0f;
    CCameraNode node;
    CCamera camera;
    SetupCameraView(node, flat, camera, 1.0f, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(camera.GetDirection()[i]));
        EXPECT_TRUE(std::isfinite(camera.GetPosition()[i]));
    }
}

TEST(CameraView, FitDepthWithoutMeshesChangesNothing)
{
    CWorldContainer container;
    container.AddNode(new CSceneNode);
    container.AddNode(new CBoxNode(CBoundingBox())); // empty box
    CCameraNode node;
    CCamera camera;
    camera.SetPosition(1, 2, 3);
    const CView before = ViewOf(camera);
    FitCameraDepth(node, CMatrix4(), container, camera, 1.0f);
    const CView after = ViewOf(camera);
    // Exact comparisons are right here, because values that were never recomputed carry no
    // rounding. The position differs from the one a setup would give, so a setup run by mistake
    // would show.
    EXPECT_EQ(node.GetFocusDistance(), 1.0f);
    EXPECT_EQ(node.GetDepthRange(), 50.0f);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.nearDistance, before.nearDistance);
    EXPECT_EQ(after.farDistance, before.farDistance);
    EXPECT_EQ(camera.GetPosition()[0], 1.0f);
}

TEST(CameraView, FitDepthSpansTheMeshesInFront)
{
    // The node looks along -z from the origin; the boxes reach from depth 2
    // to depth 8, the second only once placed.
    CWorldContainer container;
    container.AddNode(new CBoxNode(CBoundingBox(-1, 1, -1, 1, -4, -2)));
    // The move takes z from -1..1 to -8..-6, so depths 6 to 8. Together with depths 2 to 4 of the
    // first box, the focus becomes (2 + 8) / 2 = 5 and the range 8 - 2 = 6.
    container.AddNode(new CBoxNode(CBoundingBox(0, 1, 0, 1, -1, 1), -7.0f));
    CCameraNode node;
    CCamera camera;
    FitCameraDepth(node, CMatrix4(), container, camera, 1.0f);
    EXPECT_FLOAT_EQ(node.GetFocusDistance(), 5.0f);
    EXPECT_FLOAT_EQ(node.GetDepthRange(), 6.0f);
    const CView v = ViewOf(camera);
    EXPECT_FLOAT_EQ(v.farDistance, 8.0f);
    // Nine tenths of the nearest depth 2, so the near plane stands a little before the first mesh.
    EXPECT_FLOAT_EQ(v.nearDistance, 1.8f);

    // A box around the camera: the nearest depth rises to a ten-thousandth
    // of the farthest.
    CWorldContainer around;
    around.AddNode(new CBoxNode(CBoundingBox(-1, 1, -1, 1, -10, 10)));
    CCameraNode wide;
    FitCameraDepth(wide, CMatrix4(), around, camera, 1.0f);
    EXPECT_FLOAT_EQ(wide.GetFocusDistance(), (10.0f + 0.001f) / 2.0f);
    EXPECT_FLOAT_EQ(wide.GetDepthRange(), 10.0f - 0.001f);
}

TEST(CameraView, StereoVariantsPlaceCameraEyeAndPlanes)
{
    CCameraNode node;
    node.SetFocusDistance(2.0f);
    node.SetSecondDistance(3.0f);
    node.SetFrustumShift(0.1f);
    node.SetEyeOffset(0.03f);
    node.SetEyeSeparation(0.08f);
    node.SetDepthRange(2.0f);
    // Half the window's size per unit of distance: at distance 2 the left edge lies at -2 * half.
    const float half = static_cast<float>(std::tan(0.7853975 * 0.5));
    // The eye distance that variants 5 to 8 expect, about 1.0000013, with the window's left edge
    // at -0.5.
    const float z = std::fabs(1.0f / static_cast<float>(std::tan(0.7853975)));
    struct Case
    {
        int32_t variant;
        // The rows follow from the node's values above: eyeX 0.04 is half the separation of 0.08,
        // 0.03 is the eye offset, and 0.2 is the shift 0.1 times the focus distance 2. Variant 4
        // stands at the second distance, 3.
        float positionX, positionZ, eyeX, eyeZ, left, nearDistance;
    };
    // Right eye; the left eye mirrors every x.
    const Case cases[] = {
        {1, 0.0f, -2.0f, 0.04f, 2.0f, -2.0f * half, 1.0f},
        {2, 0.0f, -2.0f, 0.03f, 2.0f, -2.0f * half, 1.0f},
        {3, 0.1f, -2.0f, 0.2f, 2.0f, -2.0f * half, 1.0f},
        {4, 0.03f, -3.0f, 0.0f, 3.0f, -3.0f * half - 0.03f, 1.0f},
        {5, 0.0f, 0.0f, 0.04f, z, -0.5f, 0.9f},
        {6, 0.0f, 0.0f, 0.03f, z, -0.5f, 0.9f},
        {7, (3.0f - z) * 0.1f, 0.0f, 0.1f * z, z, -0.5f, 1.0f},
        {8, 0.0f, 0.0f, 0.03f, z, -0.5f, 1.0f},
    };
    for (const Case &c : cases)
        for (int32_t eye : {1, -1}) {
            CCamera camera;
            SetupStereoVariant(c.variant, node, CMatrix4(), camera, 1.0f, eye);
            const float side = static_cast<float>(eye);
            const CView v = ViewOf(camera);
            EXPECT_NEAR(camera.GetPosition()[0], side * c.positionX, 1e-5f) << c.variant << " eye " << eye;
            EXPECT_NEAR(camera.GetPosition()[2], c.positionZ, 1e-5f) << c.variant;
            EXPECT_NEAR(camera.GetEyePoint()[0], side * c.eyeX, 1e-5f) << c.variant << " eye " << eye;
            EXPECT_NEAR(camera.GetEyePoint()[2], c.eyeZ, 1e-5f) << c.variant;
            // Variant 4 moves the window against the eye, so its left edge is -3 * half - 0.03 for
            // the right eye and -3 * half + 0.03 for the left. The table holds the right eye's
            // value.
            if (c.variant == 4)
                EXPECT_NEAR(v.left, -3.0f * half - side * 0.03f, 1e-5f) << eye;
            else
                EXPECT_NEAR(v.left, c.left, 1e-5f) << c.variant;
            EXPECT_NEAR(v.farDistance, 3.0f, 1e-5f) << c.variant;
            EXPECT_NEAR(v.nearDistance, c.nearDistance, 1e-5f) << c.variant;
            EXPECT_FLOAT_EQ(camera.GetDirection()[2], 1.0f) << c.variant;
        }
    // Unknown variants leave the camera alone.
    CCamera camera;
    // The default eye z is exactly 1, and the exact comparison tells it even from the 1.0000013 of
    // variants 5 to 8.
    SetupStereoVariant(9, node, CMatrix4(), camera, 1.0f, 1);
    EXPECT_EQ(camera.GetEyePoint()[2], 1.0f);
}

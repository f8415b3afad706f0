/*
 * Places a camera from a camera node and its world matrix, for a single view (eye 0) or for one
 * eye of a stereo pair. SetupCameraView is the plain form, SetupStereoVariant offers eight other
 * arrangements, and FitCameraDepth first derives the node's focus distance and depth range from
 * the boxes of the meshes. The helpers set the eye point before the near and far distances,
 * because the camera converts those into z positions relative to the eye it has at that moment.
 */
#include "cameraview.h"

#include "boundingbox.h"
#include "camera.h"
#include "matrix4.h"
#include "meshobject.h"
#include "worldcontainer.h"
#include "worldnodes.h"

#include <cmath>

namespace {

// The rotation part of m applied to v.
void Rotate(const CMatrix4 &m, const float *v, float *out)
{
    // out is written while v is still being read, so the two must be different arrays.
    for (int i = 0; i < 3; ++i)
        out[i] = m.m[i * 4] * v[0] + m.m[i * 4 + 1] * v[1] + m.m[i * 4 + 2] * v[2];
}

void TransformPoint(const CMatrix4 &m, const float *v, float *out)
{
    Rotate(m, v, out);
    for (int i = 0; i < 3; ++i)
        out[i] += m.m[i * 4 + 3];
}

float NearPlane(float focus, float range, float scale)
{
    // Near has to stay above zero even when the range reaches behind the eye: focus 10 with range
    // 4 gives 8, but range 30 gives -5, which is raised to 0.00001.
    const float floor = focus * 0.000001f;
    const float near = (focus - range / 2.0f) * scale;
    return near < floor ? floor : near;
}

// Places the camera `distance` behind the node's origin moved by `offset`,
// looking along the node's z axis with its y axis up.
void PlaceBehind(const CMatrix4 &world, CCamera &camera, const float *offset, float distance)
{
    const float back[3] = {0, 0, -1};
    float d[3];
    Rotate(world, back, d);
    NormalisedCopy(d, d);
    camera.SetPosition(world.m[3] + offset[0] + d[0] * distance, world.m[7] + offset[1] + d[1] * distance,
                       world.m[11] + offset[2] + d[2] * distance);

    const float ahead[3] = {0, 0, 1};
    const float upward[3] = {0, 1, 0};
    float v[3];
    Rotate(world, ahead, v);
    NormalisedCopy(v, v);
    camera.SetDirection(v[0], v[1], v[2]);
    Rotate(world, upward, v);
    NormalisedCopy(v, v);
    camera.SetUp(v[0], v[1], v[2]);
    // In camera space the eye is now at z = distance, which is the node's origin plus offset, and
    // the window plane at z = 0 holds the camera's position. Visible depth therefore runs along
    // the node's negative z axis.
    camera.SetEyePoint(0, 0, 0);
    camera.SetEyeZ(distance);
}

// The view window at `distance` for the node's field of view; the longer
// side of the viewport keeps the full field.
void ViewWindow(const CCameraNode &node, float aspect, float distance, float &width, float &height)
{
    float sx = 1.0f;
    float sy = 1.0f;
    // The field of view is in radians. A right angle at distance 10 gives h = 20, so aspect 2
    // makes a window of 20 by 10 and aspect 0.5 one of 10 by 20.
    if (!(aspect > 1.0f))
        sx = aspect;
    else
        sy = 1.0f / aspect;
    const float h =
        static_cast<float>(2.0 * std::tan(static_cast<double>(node.GetFieldOfView() * 0.5f)) * distance);
    width = sx * h;
    height = sy * h;
}

void Setup(const CCameraNode &node, const CMatrix4 &world, CCamera &camera, float aspect, int32_t eye,
           float nearScale)
{
    const float focus = node.GetFocusDistance();
    float offset[3] = {0, 0, 0};
    if (eye != 0) {
        const float side[3] = {static_cast<float>(eye) * node.GetEyeOffset(), 0, 0};
        Rotate(world, side, offset);
    }
    PlaceBehind(world, camera, offset, focus);

    float w;
    float h;
    ViewWindow(node, aspect, focus, w, h);
    if (eye == 0) {
        camera.SetViewWidth(w);
    } else {
        // The window moves against the eye and keeps its width: w = 20, frustum shift 0.03 and
        // focus 10 give -10.3 to 9.7 for eye 1. If the eye offset equals this shift and the node
        // is not scaled, both eyes look through the same window.
        const float shift = static_cast<float>(eye) * node.GetFrustumShift() * focus;
        camera.SetHorizontalExtent(-w / 2.0f - shift, w / 2.0f - shift);
    }
    camera.SetViewHeight(h);
    camera.SetFarDistance(node.GetDepthRange() / 2.0f + focus);
    camera.SetNearDistance(NearPlane(focus, node.GetDepthRange(), nearScale));
}

void SetEyeX(CCamera &camera, float x)
{
    const float *eye = camera.GetEyePoint();
    // z is passed on unchanged, so near and far distances set earlier still hold.
    camera.SetEyePoint(x, eye[1], eye[2]);
}

// Variants 1 to 4: placed like the mono setup with an extra offset, eye
// distance and window shift.
void SetupShifted(const CCameraNode &node, const CMatrix4 &world, CCamera &camera, float aspect,
                  const float *offset, float distance, float windowShift)
{
    PlaceBehind(world, camera, offset, distance);
    float w;
    float h;
    ViewWindow(node, aspect, distance, w, h);
    camera.SetHorizontalExtent(-w / 2.0f + windowShift, w / 2.0f + windowShift);
    camera.SetViewHeight(h);
    // Depth is centred on the focus distance even where variant 4 places the camera at the second
    // distance.
    camera.SetFarDistance(node.GetDepthRange() / 2.0f + node.GetFocusDistance());
    camera.SetNearDistance(NearPlane(node.GetFocusDistance(), node.GetDepthRange(), 1.0f));
}

// Variants 5 to 8: the camera at the node's origin, window unchanged.
void SetupAtOrigin(const CCameraNode &node, const CMatrix4 &world, CCamera &camera, const float *offset,
                   float distance, bool clearEye, float nearScale)
{
    const float origin[3] = {0, 0, 0};
    const float ahead[3] = {0, 0, 1};
    const float upward[3] = {0, 1, 0};
    float p[3];
    float q[3];
    TransformPoint(world, origin, p);
    camera.SetPosition(p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]);
    TransformPoint(world, ahead, q);
    // Subtracting the transformed origin cancels the translation and leaves the direction.
    float v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    NormalisedCopy(v, v);
    camera.SetDirection(v[0], v[1], v[2]);
    TransformPoint(world, upward, q);
    float u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    NormalisedCopy(u, u);
    camera.SetUp(u[0], u[1], u[2]);
    // Variants 5 and 6 keep the eye's old y and set x themselves afterwards.
    if (clearEye)
        camera.SetEyePoint(0, 0, 0);
    camera.SetEyeZ(distance);
    camera.SetFarDistance(node.GetDepthRange() / 2.0f + node.GetFocusDistance());
    camera.SetNearDistance(NearPlane(node.GetFocusDistance(), node.GetDepthRange(), nearScale));
}

} // namespace

void SetupStereoVariant(int32_t variant, const CCameraNode &node, const CMatrix4 &world, CCamera &camera,
                        float aspect, int32_t eye)
{
    const float e = static_cast<float>(eye);
    const float f = node.GetFocusDistance();
    const float g = node.GetSecondDistance();
    const float shift = node.GetFrustumShift();
    // A field of 45 degrees gives 1. The tangent is negative between 90 and 180 degrees, hence
    // fabs.
    const float z =
        std::fabs(1.0f / static_cast<float>(std::tan(static_cast<double>(node.GetFieldOfView()))));
    float offset[3] = {0, 0, 0};
    switch (variant) {
    case 1:
    case 2:
        SetupShifted(node, world, camera, aspect, offset, f, 0.0f);
        SetEyeX(camera, variant == 1 ? e * node.GetEyeSeparation() * 0.5f : e * node.GetEyeOffset());
        break;
    case 3:
        if (eye != 0) {
            // Camera and eye move in opposite directions, which leaves the eye e * shift * g to
            // the side of an unscaled node's origin: f = 10, g = 4 and shift 0.03 give -0.18 + 0.3
            // = 0.12. Variant 7 does the same with z in place of f.
            const float side[3] = {(f - g) * -e * shift, 0, 0};
            Rotate(world, side, offset);
        }
        SetupShifted(node, world, camera, aspect, offset, f, 0.0f);
        if (eye != 0)
            SetEyeX(camera, e * shift * f);
        break;
    case 4: {
        const float side[3] = {e * node.GetEyeOffset(), 0, 0};
        Rotate(world, side, offset);
        // The window shift undoes the camera's sideways move, so with an unscaled node both eyes
        // share one window.
        SetupShifted(node, world, camera, aspect, offset, g, eye != 0 ? -e * node.GetEyeOffset() : 0.0f);
        break;
    }
    case 5:
    case 6:
        SetupAtOrigin(node, world, camera, offset, z, false, 0.9f);
        SetEyeX(camera, variant == 5 ? e * node.GetEyeSeparation() * 0.5f : e * node.GetEyeOffset());
        break;
    case 7:
        if (eye != 0) {
            const float side[3] = {(z - g) * -e * shift, 0, 0};
            Rotate(world, side, offset);
        }
        SetupAtOrigin(node, world, camera, offset, z, true, 1.0f);
        if (eye != 0)
            SetEyeX(camera, e * shift * z);
        break;
    case 8:
        SetupAtOrigin(node, world, camera, offset, z, true, 1.0f);
        SetEyeX(camera, e * node.GetEyeOffset());
        break;
    // An unknown variant leaves the camera as it was.
    default:
        break;
    }
}

void NormalisedCopy(const float *v, float *out)
{
    // out may be v itself, which is how the callers here mostly use it.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + ZWORLD_TINY);
    const float x = v[0] / length;
    const float y = v[1] / length;
    const float z = v[2] / length;
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void SetupCameraView(const CCameraNode &node, const CMatrix4 &world, CCamera &camera, float aspect,
                     int32_t eye)
{
    Setup(node, world, camera, aspect, eye, 1.0f);
}

void FitCameraDepth(CCameraNode &node, const CMatrix4 &world, const CWorldContainer &container,
                    CCamera &camera, float aspect)
{
    const float origin[3] = {0, 0, 0};
    const float back[3] = {0, 0, -1};
    float p[3];
    float q[3];
    TransformPoint(world, origin, p);
    TransformPoint(world, back, q);
    float v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    NormalisedCopy(v, v);

    // Starting at 0 lets only corners in front of the node raise the largest depth.
    float largest = 0.0f;
    float smallest = 3.4028235e38f;
    CSceneNode *first = container.GetFirstNode();
    for (CChunkNode *node = first; node; node = node->GetNextInTree(first)) {
        if (!node->HasTag(ZWORLD_TAG_MESH))
            continue;
        auto *scene = dynamic_cast<CSceneNode *>(node);
        const CBoundingBox *box = scene ? scene->GetBoundingBox() : nullptr;
        // An empty box has its limits crossed and must not take part in the extremes.
        if (!box || box->xMin > box->xMax)
            continue;
        // The corners where the last transform update placed the mesh.
        const float(*corners)[3] = box->GetCorners();
        for (int k = 0; k < 8; ++k) {
            const float *corner = corners[k];
            const float depth =
                (corner[0] - p[0]) * v[0] + (corner[1] - p[1]) * v[1] + (corner[2] - p[2]) * v[2];
            if (depth > largest)
                largest = depth;
            if (depth < smallest)
                smallest = depth;
        }
    }
    // Nothing lies in front of the node, so node and camera stay unchanged.
    if (!(largest > 0.0f))
        return;
    // Corners beside or behind the node have depths of zero or less, so the smallest is held at a
    // ten-thousandth of the largest.
    if (smallest < largest * 0.0001f)
        smallest = largest * 0.0001f;
    // Depths from 2 to 12 give focus 7 and range 10. Setup turns these into far 12 and, with the
    // scale of 0.9, near 1.8, just short of the closest corner.
    node.SetFocusDistance((largest + smallest) / 2.0f);
    node.SetDepthRange(largest - smallest);
    Setup(node, world, camera, aspect, 0, 0.9f);
}

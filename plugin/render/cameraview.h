#pragma once
// Turns a world camera node, its world matrix, the window's aspect ratio
// and a stereo eye into the preview camera's settings, and fits the
// camera's depth range to the meshes of a world.
//
// The field of view spans the larger window dimension: the height when the
// aspect ratio (width / height) is at most 1, the width otherwise.

#include <cstdint>

class CCamera;
class CCameraNode;
class CMatrix4;
class CWorldContainer;

// Eye 0 is mono, -1 the left eye, +1 the right one.
void SetupCameraView(const CCameraNode &node, const CMatrix4 &world, CCamera &camera, float aspect,
                     int32_t eye);

// The other stereo projections, variant 1 to 8 (nothing for other numbers):
// 1 and 2 move only the eye point (by half the eye separation, by the eye
// offset), 3 shifts the camera against the eye and moves the eye by the
// frustum shift, 4 moves the camera by the eye offset and shifts the window
// back at the second distance. 5 to 8 stand the camera at the node's origin
// with the eye at |1 / tan(field of view)| and leave the window as it is;
// 5 and 6 move the eye like 1 and 2 with a slightly nearer near plane, 7
// like 3 and 8 like 2.
void SetupStereoVariant(int32_t variant, const CCameraNode &node, const CMatrix4 &world, CCamera &camera,
                        float aspect, int32_t eye);

// Sets the node's focus distance and depth range to span the meshes seen
// along its view, then a mono setup with a slightly nearer near plane.
// Without a mesh in front of the camera nothing changes.
void FitCameraDepth(CCameraNode &node, const CMatrix4 &world, const CWorldContainer &container,
                    CCamera &camera, float aspect);

// v / |v|, with the smallest normal float under the root so that a zero
// vector stays zero.
void NormalisedCopy(const float *v, float *out);

/*
 * Holds a camera's placement and lens values and derives three matrices from them on demand. Each
 * matrix has a valid flag: setters clear the flags their value affects, and the getters rebuild a
 * matrix only when its flag is clear. Position and rotation feed the view and camera matrices,
 * everything else the projection. The navigation methods build on these, and those that write
 * FPosition or FRotation directly must call InvalidateView themselves, or the getters would go on
 * returning old matrices.
 */
#include "smcamera.h"

#include <cmath>

namespace {

// Stores value in field; true when that changed it, so cached matrices
// are only dropped for a real change.
template <typename T> bool Change(T &field, const T &value)
{
    if (value == field)
        return false;
    field = value;
    return true;
}

} // namespace

SMCamera::SMCamera(SMScene *scene) : SMChunk(scene, SMKIND_CAMERA) {}

void SMCamera::InvalidateView()
{
    FViewValid = 0;
    FCameraValid = 0;
}

void SMCamera::SetProjectionType(int32_t type)
{
    if (Change(FProjectionType, type))
        FProjectionValid = 0;
}

void SMCamera::SetPosition(const SMVector3 &position)
{
    if (Change(FPosition, position))
        InvalidateView();
}

void SMCamera::SetRotation(float x, float y, float z)
{
    SMVector3 rotation(x, y, z);
    if (Change(FRotation, rotation))
        InvalidateView();
}

void SMCamera::SetFieldOfView(float angle)
{
    if (Change(FFieldOfView, angle))
        FProjectionValid = 0;
}

void SMCamera::SetNearClip(float distance)
{
    if (Change(FNearClip, distance))
        FProjectionValid = 0;
}

void SMCamera::SetFarClip(float distance)
{
    if (Change(FFarClip, distance))
        FProjectionValid = 0;
}

// The limits are applied before the comparison, so a repeated request beyond them costs no
// rebuild: 0 is stored as 1e-8, and a following -5 ends at the same value.
void SMCamera::SetZoom(float zoom)
{
    if (zoom < SMCAMERA_ZOOM_MINIMUM)
        zoom = SMCAMERA_ZOOM_MINIMUM;
    if (zoom > SMCAMERA_ZOOM_MAXIMUM)
        zoom = SMCAMERA_ZOOM_MAXIMUM;
    if (Change(FZoom, zoom))
        FProjectionValid = 0;
}

void SMCamera::SetViewportSize(float width, float height)
{
    if (width == FViewportWidth && height == FViewportHeight)
        return;
    FViewportWidth = width;
    FViewportHeight = height;
    FProjectionValid = 0;
}

const SMMatrix3 &SMCamera::GetViewMatrix()
{
    if (!FViewValid) {
        FViewMatrix.SetIdentity();
        FViewMatrix.Translate(-FPosition);
        FViewMatrix.RotateX(FRotation.x);
        FViewMatrix.RotateY(FRotation.y);
        FViewMatrix.RotateZ(FRotation.z);
        FViewValid = 1;
    }
    return FViewMatrix;
}

// Built from the view's steps in reverse order with opposite signs, which gives its inverse
// without inverting a matrix. A change to one must be mirrored in the other, because Pan goes
// through both.
const SMMatrix3 &SMCamera::GetCameraMatrix()
{
    if (!FCameraValid) {
        FCameraMatrix.SetIdentity();
        FCameraMatrix.RotateZ(-FRotation.z);
        FCameraMatrix.RotateY(-FRotation.y);
        FCameraMatrix.RotateX(-FRotation.x);
        FCameraMatrix.Translate(FPosition);
        FCameraValid = 1;
    }
    return FCameraMatrix;
}

const SMMatrix3 &SMCamera::GetViewProjectionMatrix()
{
    if (!FProjectionValid) {
        if (FProjectionType == SMPROJECTION_PERSPECTIVE)
            FProjectionMatrix =
                SMMatrix3::Perspective(FViewportWidth, FViewportHeight, FFieldOfView, FNearClip, FFarClip);
        else
            FProjectionMatrix =
                SMMatrix3::Orthographic(FZoom, FViewportWidth, FViewportHeight, FNearClip, FFarClip);
        FProjectionValid = 1;
    }
    return FProjectionMatrix;
}

// The size is stored, so later calls without arguments use it too.
const SMMatrix3 &SMCamera::GetViewProjectionMatrix(float width, float height)
{
    SetViewportSize(width, height);
    return GetViewProjectionMatrix();
}

// Gives the centre of one face of the box: for a box from 0 to 2 on each axis, view 2 gives (1, 1,
// 2). An unlisted view gives the box centre.
SMVector3 SMCamera::GetBoxViewPoint(const SMBox3 &box, int view)
{
    SMVector3 c = box.GetCentre();
    switch (view) {
    case 0:
        return SMVector3(box.FMin.x, c.y, c.z);
    case 1:
        return SMVector3(box.FMax.x, c.y, c.z);
    case 2:
        return SMVector3(c.x, c.y, box.FMax.z);
    case 3:
        return SMVector3(c.x, c.y, box.FMin.z);
    case 4:
        return SMVector3(c.x, box.FMax.y, c.z);
    case 5:
        return SMVector3(c.x, box.FMin.y, c.z);
    default:
        return c;
    }
}

// Puts the camera on a face of the box enlarged three times and turns it to the centre. For a box
// from -1 to 1 on each axis, view 2 gives position (0, 0, 3), a half turn in x, no tilt and zoom
// 1.
void SMCamera::FitToBox(const SMBox3 &box, int view)
{
    SMVector3 centre = box.GetCentre();
    SMMatrix3 enlarge;
    enlarge.ScaleAbout(centre, 3.0f);
    SMBox3 enlarged;
    enlarge.TransformBox(box, enlarged);

    SMVector3 position = GetBoxViewPoint(enlarged, view);
    SetPosition(position);

    // The same angles as SMVector3(from, to): both atan2 pairs at zero give 0.
    SMVector3 d = centre - position;
    float r = std::sqrt(d.x * d.x + d.z * d.z);
    float x = (d.x == 0 && d.z == 0) ? 0.0f : std::atan2(-d.x, d.z);
    float y = (d.y == 0 && r == 0) ? 0.0f : std::atan2(d.y, r);
    SetRotation(x, y, 0);

    // Taken from the original box, not the enlarged one, which only sets the distance.
    float width = box.GetWidth();
    float height = box.GetHeight();
    SetZoom((width > height ? width : height) * 0.5f);
}

// Moves the position around the pivot. The heading is undone before the pitch and restored after
// it, so the tilt follows the camera's own horizontal axis; subtracting both angles from the
// rotation then keeps the pivot at the same place in the view.
void SMCamera::Orbit(const SMVector3 &pivot, float yaw, float pitch)
{
    if (yaw == 0 && pitch == 0)
        return;
    SMMatrix3 m;
    m.Translate(-pivot);
    m.RotateX(FRotation.x);
    m.RotateY(pitch);
    m.RotateX(-FRotation.x);
    m.RotateX(yaw);
    m.Translate(pivot);
    SMVector3 position = FPosition;
    m.TransformPoint(position, FPosition);
    FRotation.x -= yaw;
    FRotation.y -= pitch;
    InvalidateView();
}

// Distance does not change the size of an orthographic image, so there the zoom changes instead.
// In perspective nothing stops at the target: an amount of 10 from 4 units away ends 6 units
// beyond it.
void SMCamera::Dolly(const SMVector3 &target, float amount)
{
    if (amount == 0)
        return;
    if (FProjectionType == SMPROJECTION_ORTHOGRAPHIC) {
        SetZoom(FZoom - amount);
    } else {
        SMVector3 direction = (target - FPosition).Normalise();
        FPosition += direction * amount;
    }
    InvalidateView();
}

void SMCamera::Pan(float dx, float dy)
{
    if (dx == 0 && dy == 0)
        return;
    // In view space the camera sits at the origin, so the shift follows the screen axes. Unrotated
    // at (5, 0, 0), dx 2 and dy 1 give (-2, 1, 0) there and (3, 1, 0) in the world.
    SMVector3 p = GetViewMatrix().TransformPoint(FPosition);
    p.x -= dx;
    p.y += dy;
    FPosition = GetCameraMatrix().TransformPoint(p);
    InvalidateView();
}

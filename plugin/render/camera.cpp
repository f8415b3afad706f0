/*
 * Holds a view window, an eye point, two depth planes and a placement, and combines them into one
 * matrix. The setters only store values and GetViewMatrix works everything out on each call. Near
 * and far are stored as z positions, not as distances, so the eye's z has to be set before them.
 */
#include "camera.h"

#include "matrix4.h"

#include <cmath>

namespace {
// The smallest normal float keeps a zero vector from dividing by zero.
constexpr float ZRENDER_TINY = 1.1754944e-38f;

void NormaliseGuarded(float *v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + ZRENDER_TINY);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

CMatrix4 Translation(float x, float y, float z)
{
    CMatrix4 t;
    t.m[3] = x;
    t.m[7] = y;
    t.m[11] = z;
    return t;
}
} // namespace

CCamera::CCamera()
{
    SetViewWidth(1.0f);
    SetViewHeight(0.75f);
}

void CCamera::SetViewWidth(float w)
{
    FLeft = -0.5f * w;
    FRight = 0.5f * w;
}

void CCamera::SetViewHeight(float h)
{
    FBottom = -0.5f * h;
    FTop = 0.5f * h;
}

void CCamera::SetViewSize(float w, float h)
{
    SetViewWidth(w);
    SetViewHeight(h);
}

void CCamera::SetHorizontalExtent(float left, float right)
{
    FLeft = left;
    FRight = right;
}

void CCamera::SetVerticalExtent(float bottom, float top)
{
    FBottom = bottom;
    FTop = top;
}

void CCamera::GetHorizontalExtent(float &left, float &right) const
{
    left = FLeft;
    right = FRight;
}

void CCamera::GetVerticalExtent(float &bottom, float &top) const
{
    bottom = FBottom;
    top = FTop;
}

void CCamera::SetEyeZ(float z)
{
    // Both planes keep their distance: moving the eye from 1 to 3 takes near from 0.85 to 2.85,
    // still 0.15 away. SetEyePoint leaves the planes where they are.
    const float delta = z - FEye[2];
    FFarZ += delta;
    FNearZ += delta;
    FEye[2] = z;
}

void CCamera::SetPosition(float x, float y, float z)
{
    FPosition[0] = x;
    FPosition[1] = y;
    FPosition[2] = z;
}

void CCamera::SetDirection(float x, float y, float z)
{
    FDirection[0] = x;
    FDirection[1] = y;
    FDirection[2] = z;
}

void CCamera::SetUp(float x, float y, float z)
{
    FUp[0] = x;
    FUp[1] = y;
    FUp[2] = z;
}

void CCamera::SetEyePoint(float x, float y, float z)
{
    FEye[0] = x;
    FEye[1] = y;
    FEye[2] = z;
}

float *CCamera::GetViewMatrix(float *out) const
{
    float d[3] = {FDirection[0], FDirection[1], FDirection[2]};
    NormaliseGuarded(d);
    float r[3] = {FUp[1] * d[2] - FUp[2] * d[1], FUp[2] * d[0] - FUp[0] * d[2],
                  FUp[0] * d[1] - FUp[1] * d[0]};
    NormaliseGuarded(r);
    // The product of two perpendicular unit vectors has length 1 already, so u needs no
    // normalising.
    const float u[3] = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};

    CMatrix4 rotation;
    rotation.SetRow(1, r[0], r[1], r[2], 0);
    rotation.SetRow(2, u[0], u[1], u[2], 0);
    rotation.SetRow(3, d[0], d[1], d[2], 0);
    rotation.SetRow(4, 0, 0, 0, 1);

    CMatrix4 m;
    rotation.Multiply(m, Translation(-FPosition[0], -FPosition[1], -FPosition[2]));
    Translation(-FEye[0], -FEye[1], -FEye[2]).Multiply(m, m);

    // The shear brings the window's centre in line with the eye and is zero if it already is. The
    // eye's z must not be 0.
    const float a = ((FLeft + FRight) / 2 - FEye[0]) / FEye[2];
    const float b = ((FBottom + FTop) / 2 - FEye[1]) / FEye[2];
    CMatrix4 shear;
    shear.SetShear(a, b);
    shear.Multiply(m, m);

    // With eye 1 and far -49, k is -50, and the far plane, 50 below the eye, lands on -1.
    const float k = FFarZ - FEye[2];
    CMatrix4 scale;
    scale.SetScale(
        CVector3(-2 * FEye[2] / ((FRight - FLeft) * k), -2 * FEye[2] / ((FTop - FBottom) * k), -1 / k));
    scale.Multiply(m, m);

    for (int i = 0; i < 16; ++i)
        out[i] = m.m[i];
    return out;
}

/*
 * Does rotation arithmetic on four floats and converts between quaternion, matrix and Euler
 * angles. ToMatrix and FromMatrix share one sign convention, so changing a sign in one breaks the
 * round trip; ToEulerAngles goes through ToMatrix, and Slerp through Dot. Nothing here normalises,
 * so unit length is up to the caller.
 */
#include "quaternion.h"

#include "chunkstream.h"
#include "matrix4.h"

#include <algorithm>
#include <cmath>

// Index 0 and anything outside 1 to 3 give x, so the pointer is valid for a wrong index too.
float *CQuaternion::ComponentPtr(int index)
{
    if (index == 1)
        return &y;
    if (index == 2)
        return &z;
    if (index == 3)
        return &w;
    return &x;
}

void CQuaternion::Assign(float nx, float ny, float nz, float nw)
{
    x = nx;
    y = ny;
    z = nz;
    w = nw;
}

void CQuaternion::Add(CQuaternion &out, const CQuaternion &other) const
{
    out.Assign(x + other.x, y + other.y, z + other.z, w + other.w);
}

void CQuaternion::Subtract(CQuaternion &out, const CQuaternion &other) const
{
    out.Assign(x - other.x, y - other.y, z - other.z, w - other.w);
}

// The four sums are worked out before Assign stores them, so out may be this object or the other
// factor.
void CQuaternion::Multiply(CQuaternion &out, const CQuaternion &o) const
{
    out.Assign(w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
               w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z);
}

void CQuaternion::ScaleBy(float factor)
{
    x *= factor;
    y *= factor;
    z *= factor;
    w *= factor;
}

float CQuaternion::Dot(const CQuaternion &other) const
{
    return x * other.x + y * other.y + z * other.z + w * other.w;
}

void CQuaternion::ToMatrix(CMatrix4 &out) const
{
    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
    out.SetRow(1, xx - yy - zz + ww, 2.0f * (x * y - z * w), 2.0f * (x * z + y * w), 0.0f);
    out.SetRow(2, 2.0f * (x * y + z * w), yy - xx - zz + ww, 2.0f * (y * z - x * w), 0.0f);
    out.SetRow(3, 2.0f * (x * z - y * w), 2.0f * (y * z + x * w), zz - xx - yy + ww, 0.0f);
    // For a quaternion of length L the rotation part and this corner both carry L squared: (0, 0,
    // 0, 2) gives 4 all along the diagonal.
    out.SetRow(4, 0.0f, 0.0f, 0.0f, xx + yy + zz + ww);
}

void CQuaternion::FromMatrix(const CMatrix4 &matrix)
{
    const float *m = matrix.m;
    // For a matrix from ToMatrix these are four times x, y, z and w squared. Dividing by the
    // largest root keeps the divisor away from zero: for unit length it is at least one half.
    const float values[4] = {m[0] - m[5] - m[10] + m[15], m[5] - m[0] - m[10] + m[15],
                             m[10] - m[0] - m[5] + m[15], m[0] + m[5] + m[10] + m[15]};
    int largest = 0;
    for (int i = 1; i < 4; ++i)
        if (values[i] > values[largest])
            largest = i;
    const float component = std::sqrt(values[largest] / 4.0f);
    const float scale = 4.0f * component;
    // Mirrored entries add or subtract to four times a product of two components; dividing by four
    // times the known one leaves the other.
    const float xy = m[1] + m[4], xz = m[2] + m[8], yz = m[6] + m[9];
    const float xw = m[9] - m[6], yw = m[2] - m[8], zw = m[4] - m[1];
    switch (largest) {
    case 0:
        Assign(component, xy / scale, xz / scale, xw / scale);
        break;
    case 1:
        Assign(xy / scale, component, yz / scale, yw / scale);
        break;
    case 2:
        Assign(xz / scale, yz / scale, component, zw / scale);
        break;
    default:
        Assign(xw / scale, yw / scale, zw / scale, component);
        break;
    }
    // A quaternion and its negative are the same rotation; the one with w not below zero is taken.
    if (w < 0.0f)
        ScaleBy(-1.0f);
}

CQuaternion CQuaternion::Slerp(float t, const CQuaternion &other) const
{
    const float c = Dot(other);
    const float s = std::sqrt(std::fabs(1.0f - c * c));
    // Equal or opposite ends leave no arc to divide by, so the start is returned.
    if (std::fabs(s) < 0.000001f)
        return *this;
    const float theta = std::atan2(s, std::fabs(c));
    const float a = std::sin((1.0f - t) * theta) / s;
    float b = std::sin(t * theta) / s;
    // A negative cosine means the far end lies on the long way round; negating its share takes the
    // short one.
    if (c < 0.0f)
        b = -b;
    return CQuaternion(x * a + other.x * b, y * a + other.y * b, z * a + other.z * b, w * a + other.w * b);
}

void CQuaternion::ToEulerAngles(float *angles) const
{
    CMatrix4 matrix;
    ToMatrix(matrix);
    const float *m = matrix.m;
    const float a = std::clamp(-m[2], -1.0f, 1.0f);
    const float c = std::sqrt(1.0f - a * a);
    float p, q, r, u;
    // c is the cosine of the middle angle. Near zero the first and third turns share an axis, so
    // the third is set to 0 and the first takes the whole turn.
    if (std::fabs(c) > 0.00001f) {
        p = m[6] / c;
        q = m[10] / c;
        r = m[1] / c;
        u = m[0] / c;
    } else {
        p = -m[9];
        q = m[5];
        r = 0.0f;
        u = 1.0f;
    }
    angles[0] = -std::atan2(p, q);
    angles[1] = -std::atan2(a, c);
    angles[2] = -std::atan2(r, u);
}

bool CQuaternion::Write(CChunkStream &stream) const
{
    stream.WriteFloat(x);
    stream.WriteFloat(y);
    stream.WriteFloat(z);
    stream.WriteFloat(w);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

/*
 * Implements the matrix arithmetic on the flat array m, where row r and column c, counted from 0,
 * lie at m[r * 4 + c]. Multiply is the base of Translate, MultiplyBy and Compose, while Inverse is
 * built from Determinant, Adjoint and ScaleBy. Results that depend on several input elements are
 * gathered in a local before they are stored, so the output may be one of the inputs.
 */
#include "matrix4.h"

#include "chunkstream.h"

#include <cmath>
#include <numbers>

void CMatrix4::SetIdentity()
{
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void CMatrix4::SetScale(const CVector3 &v)
{
    for (float &e : m)
        e = 0.0f;
    m[0] = v.x;
    m[5] = v.y;
    m[10] = v.z;
    m[15] = 1.0f;
}

// Adds multiples of z to x and y: with a = 2, the point (1, 0, 3) moves to x = 1 + 2 * 3 = 7.
void CMatrix4::SetShear(float a, float b)
{
    SetIdentity();
    m[2] = a;
    m[6] = b;
}

void CMatrix4::SetRotationAxis(const CVector3 &axis, float turns)
{
    // The tiny addend keeps the length above 0. A zero axis then gives x = y = z = 0 and leaves
    // the cosine on the diagonal instead of dividing by zero.
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z + 1.1754944e-38f);
    const float x = axis.x / length, y = axis.y / length, z = axis.z / length;
    const float angle = turns * 2.0f * std::numbers::pi_v<float>;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    SetRow(1, x * x * t + c, x * y * t + z * s, x * z * t - y * s, 0.0f);
    SetRow(2, x * y * t - z * s, y * y * t + c, y * z * t + x * s, 0.0f);
    SetRow(3, x * z * t + y * s, y * z * t - x * s, z * z * t + c, 0.0f);
    SetRow(4, 0.0f, 0.0f, 0.0f, 1.0f);
}

void CMatrix4::SetRotationX(float radians, int axis)
{
    // Checked before the elements are cleared, so that a bad axis leaves the old matrix whole.
    if (axis < 0 || axis > 2)
        return;
    const float c = std::cos(radians), s = std::sin(radians);
    for (float &e : m)
        e = 0.0f;
    m[15] = 1.0f;
    // For a quarter turn c is about 0 and s is 1, so (0, 1, 0) goes to (0, 0, 1) through m[9].
    if (axis == 0) {
        m[0] = 1.0f;
        m[5] = m[10] = c;
        m[6] = -s;
        m[9] = s;
    } else if (axis == 1) {
        m[0] = m[10] = c;
        m[2] = s;
        m[8] = -s;
        m[5] = 1.0f;
    } else {
        m[0] = m[5] = c;
        m[1] = -s;
        m[4] = s;
        m[10] = 1.0f;
    }
}

float *CMatrix4::ElementPtr(int row, int column)
{
    // A write through the pointer returned for a bad index lands in element 0.
    if (row < 0 || row > 3 || column < 0 || column > 3)
        return &m[0];
    return &m[row * 4 + column];
}

float CMatrix4::Get(int row, int column) const
{
    if (row < 1 || row > 4 || column < 1 || column > 4)
        return 0.0f;
    return m[(row - 1) * 4 + column - 1];
}

void CMatrix4::Set(int row, int column, float value)
{
    if (row < 1 || row > 4 || column < 1 || column > 4)
        return;
    m[(row - 1) * 4 + column - 1] = value;
}

void CMatrix4::SetRow(int row, float a, float b, float c, float d)
{
    Set(row, 1, a);
    Set(row, 2, b);
    Set(row, 3, c);
    Set(row, 4, d);
}

void CMatrix4::SetColumn(int column, float a, float b, float c, float d)
{
    Set(1, column, a);
    Set(2, column, b);
    Set(3, column, c);
    Set(4, column, d);
}

void CMatrix4::Multiply(CMatrix4 &out, const CMatrix4 &other) const
{
    // MultiplyBy passes this matrix as out; writing there directly would change elements that
    // later sums still read.
    CMatrix4 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[r * 4 + k] * other.m[k * 4 + c];
            result.m[r * 4 + c] = sum;
        }
    out = result;
}

void CMatrix4::MultiplyBy(const CMatrix4 &other)
{
    Multiply(*this, other);
}

// Multiplies the translation in on the right, so v passes through this matrix first: with a scale
// of 2, v = (1, 0, 0) adds 2 to m[3].
void CMatrix4::Translate(CMatrix4 &out, const CVector3 &v) const
{
    CMatrix4 translation;
    translation.SetTranslation(v);
    Multiply(out, translation);
}

void CMatrix4::ScaleBy(CMatrix4 &out, float factor) const
{
    // Scales m[15] and the translation too, which Inverse relies on when it divides the adjoint by
    // the determinant.
    for (int i = 0; i < 16; ++i)
        out.m[i] = m[i] * factor;
}

void CMatrix4::CopyTranslation(const CMatrix4 &other)
{
    m[3] = other.m[3];
    m[7] = other.m[7];
    m[11] = other.m[11];
}

void CMatrix4::ClearTranslation()
{
    m[3] = m[7] = m[11] = 0.0f;
}

void CMatrix4::SetTranslation(const CVector3 &v)
{
    m[3] = v.x;
    m[7] = v.y;
    m[11] = v.z;
}

void CMatrix4::GetTranslation(CVector3 &out) const
{
    out = CVector3(m[3], m[7], m[11]);
}

namespace {
// Determinant of the 3 × 3 minor that leaves out row r and column c.
float Minor(const float *m, int r, int c)
{
    // The indices that are kept, in ascending order: leaving out row 1 gives rows 0, 2 and 3.
    int rows[3], cols[3];
    for (int i = 0, j = 0; i < 4; ++i)
        if (i != r)
            rows[j++] = i;
    for (int i = 0, j = 0; i < 4; ++i)
        if (i != c)
            cols[j++] = i;
    auto e = [&](int i, int j) { return m[rows[i] * 4 + cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}
} // namespace

void CMatrix4::Adjoint(CMatrix4 &out) const
{
    CMatrix4 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float sign = ((r + c) % 2 == 0) ? 1.0f : -1.0f;
            // The adjoint is the transposed cofactor matrix.
            result.m[c * 4 + r] = sign * Minor(m, r, c);
        }
    out = result;
}

// Expands along row 0 with alternating signs. For a diagonal of 2, 3, 4, 1 only c = 0 contributes:
// 2 * 12 = 24.
float CMatrix4::Determinant() const
{
    float sum = 0.0f;
    for (int c = 0; c < 4; ++c) {
        const float sign = (c % 2 == 0) ? 1.0f : -1.0f;
        sum += sign * m[c] * Minor(m, 0, c);
    }
    return sum;
}

void CMatrix4::Inverse(CMatrix4 &out) const
{
    const float determinant = Determinant();
    // Callers get no sign of failure besides the identity. The test is exact, so a tiny
    // determinant still goes on to the division.
    if (determinant == 0.0f) {
        out.SetIdentity();
        return;
    }
    CMatrix4 adjoint;
    Adjoint(adjoint);
    adjoint.ScaleBy(out, 1.0f / determinant);
}

void CMatrix4::Transpose()
{
    // Starting at r + 1 swaps each pair once; a full inner loop would swap it back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) {
            float t = m[r * 4 + c];
            m[r * 4 + c] = m[c * 4 + r];
            m[c * 4 + r] = t;
        }
}

void CMatrix4::TransformVector(float *out, const float *v) const
{
    // Holds the result until all four rows are done, so out and v may be the same array.
    float result[4];
    for (int r = 0; r < 4; ++r)
        result[r] = m[r * 4] * v[0] + m[r * 4 + 1] * v[1] + m[r * 4 + 2] * v[2] + m[r * 4 + 3] * v[3];
    for (int r = 0; r < 4; ++r)
        out[r] = result[r];
}

// The fourth component is dropped without dividing by it, so a projective last row has no effect
// here.
void CMatrix4::TransformPoint(const CVector3 &point, CVector3 &out) const
{
    const float v[4] = {point.x, point.y, point.z, 1.0f};
    float result[4];
    TransformVector(result, v);
    out = CVector3(result[0], result[1], result[2]);
}

void CMatrix4::Compose(const CMatrix4 &frame, CMatrix4 &out) const
{
    // Clearing the translation leaves the frame's upper 3 × 3 part, including any scale in it. If
    // that part is singular, Inverse yields the identity and the result is just that part times
    // this matrix.
    CMatrix4 rotation = frame;
    rotation.ClearTranslation();
    CMatrix4 inverse;
    rotation.Inverse(inverse);
    CMatrix4 product;
    rotation.Multiply(product, *this);
    product.MultiplyBy(inverse);
    CVector3 translation, moved;
    GetTranslation(translation);
    frame.TransformPoint(translation, moved);
    // Replaces the translation the products left behind. With a frame that only moves by (5, 0,
    // 0), a translation of (1, 0, 0) becomes (6, 0, 0).
    product.SetTranslation(moved);
    out = product;
}

void CMatrix4::CombineTranslations(CMatrix4 &out, const CMatrix4 &other) const
{
    CMatrix4 result = *this;
    result.m[3] = m[3] + other.m[3];
    result.m[7] = m[7] + other.m[7];
    result.m[11] = m[11] + other.m[11];
    out = result;
}

bool CMatrix4::Write(CChunkStream &stream) const
{
    for (float e : m)
        stream.WriteFloat(e);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

// Reads the elements in the order Write puts them out. The error is looked at once at the end, so
// after false the matrix may be partly overwritten.
bool CMatrix4::Read(CChunkStream &stream)
{
    for (float &e : m)
        stream.ReadFloat(e);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

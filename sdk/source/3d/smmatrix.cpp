/*
 * Builds, combines, inverts and applies 4x4 transforms whose flags must agree with their elements.
 * Translate, Scale and the three rotations edit columns in place, while Multiply and Invert
 * compute into a local matrix and copy it out at the end. The flags choose the path: with the
 * identity bit set, points, vectors and products are handed on as they are, and without the affine
 * bit a transformed point is divided by w. Code that writes elements directly has to set the
 * flags, through UpdateFlags or by hand, before the matrix is used.
 */
#include "smmatrix.h"

#include "smstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int16_t SMMATRIX_VERSION = 1;
// Compared with the determinant of the upper 3x3 part, which for a uniform scale is its cube:
// 0.001 gives 1e-9 and still inverts, 0.00005 gives about 1.25e-13 and counts as singular.
constexpr double SMMATRIX_SINGULAR_DETERMINANT = 1e-12;
constexpr float SMMATRIX_MIN_HALF_FIELD_OF_VIEW = 0.08726646f;
constexpr float SMMATRIX_MAX_HALF_FIELD_OF_VIEW = 1.3089969f;

const float SMMATRIX_IDENTITY_ELEMENTS[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

} // namespace

SMMatrix3::SMMatrix3()
{
    SetIdentity();
}

SMMatrix3::SMMatrix3(bool identity)
{
    if (identity) {
        SetIdentity();
    } else {
        std::memset(m, 0, sizeof m);
        FFlags = 0;
    }
}

void SMMatrix3::SetIdentity()
{
    std::memcpy(m, SMMATRIX_IDENTITY_ELEMENTS, sizeof m);
    FFlags = SMMATRIX_IDENTITY | SMMATRIX_AFFINE;
}

void SMMatrix3::SetElement(int row, int column, float value)
{
    if (row < 0 || row > 3 || column < 0 || column > 3)
        return;
    m[row][column] = value;
    // One write can make or break either property, so both flags are worked out afresh.
    UpdateFlags();
}

void SMMatrix3::UpdateFlags()
{
    // A byte comparison, so a -0.0 in place of 0.0 loses the identity bit, which costs only the
    // shortcut; the float comparisons below still accept it as affine.
    if (std::memcmp(m, SMMATRIX_IDENTITY_ELEMENTS, sizeof m) == 0)
        FFlags = SMMATRIX_IDENTITY | SMMATRIX_AFFINE;
    else if (m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f)
        FFlags = SMMATRIX_AFFINE;
    else
        FFlags = 0;
}

bool SMMatrix3::operator==(const SMMatrix3 &other) const
{
    return std::memcmp(m, other.m, sizeof m) == 0;
}

void SMMatrix3::Translate(const SMVector3 &offset)
{
    if (offset.x == 0.0f && offset.y == 0.0f && offset.z == 0.0f)
        return;
    // With a last column of 0, 0, 0, 1, multiplying by a translation on the right changes only row
    // 3, so three additions replace the full product.
    m[3][0] += offset.x;
    m[3][1] += offset.y;
    m[3][2] += offset.z;
    // Column 3 is untouched, so the affine bit stays as it was. The identity bit does not return
    // when a later call undoes this one: moving by 1 and then by -1 leaves it clear.
    FFlags &= ~SMMATRIX_IDENTITY;
}

void SMMatrix3::Scale(const SMVector3 &factors)
{
    if (factors.x == 1.0f && factors.y == 1.0f && factors.z == 1.0f)
        return;
    // Row 3 is scaled too, since the scale comes after the translation already held: an offset of
    // 5 with factor 2 becomes 10.
    for (auto &row : m) {
        row[0] *= factors.x;
        row[1] *= factors.y;
        row[2] *= factors.z;
    }
    FFlags &= ~SMMATRIX_IDENTITY;
}

void SMMatrix3::ScaleAbout(const SMVector3 &centre, const SMVector3 &factors)
{
    // With centre 10 and factor 2, x = 12 goes to 2, then 4, then 14, while the centre itself
    // stays in place.
    Translate(-centre);
    Scale(factors);
    Translate(centre);
}

void SMMatrix3::RotateX(float angle)
{
    double c = std::cos(static_cast<double>(angle));
    double s = std::sin(static_cast<double>(angle));
    for (auto &row : m) {
        // Both old values are read first, since each new one needs the pair. At 90 degrees (0, 0,
        // 1) becomes (1, 0, 0).
        double x = row[0], z = row[2];
        row[0] = static_cast<float>(x * c + z * s);
        row[2] = static_cast<float>(z * c - x * s);
    }
    FFlags &= ~SMMATRIX_IDENTITY;
}

void SMMatrix3::RotateY(float angle)
{
    double c = std::cos(static_cast<double>(angle));
    double s = std::sin(static_cast<double>(angle));
    for (auto &row : m) {
        double y = row[1], z = row[2];
        row[1] = static_cast<float>(y * c - z * s);
        row[2] = static_cast<float>(z * c + y * s);
    }
    FFlags &= ~SMMATRIX_IDENTITY;
}

void SMMatrix3::RotateZ(float angle)
{
    double c = std::cos(static_cast<double>(angle));
    double s = std::sin(static_cast<double>(angle));
    for (auto &row : m) {
        double x = row[0], y = row[1];
        row[0] = static_cast<float>(x * c - y * s);
        row[1] = static_cast<float>(y * c + x * s);
    }
    FFlags &= ~SMMATRIX_IDENTITY;
}

void SMMatrix3::Rotate(float x, float y, float z)
{
    // The order matters: heading, then pitch, then bank. Angles from the two-point SMVector3
    // constructor turn the direction between the points onto +z this way.
    RotateX(x);
    RotateY(y);
    RotateZ(z);
}

void SMMatrix3::RotateAbout(const SMVector3 &centre, float x, float y, float z)
{
    Translate(-centre);
    Rotate(x, y, z);
    Translate(centre);
}

void SMMatrix3::Multiply(const SMMatrix3 &A, const SMMatrix3 &B, SMMatrix3 &result)
{
    if (A.FFlags & SMMATRIX_IDENTITY) {
        result = B;
        return;
    }
    if (B.FFlags & SMMATRIX_IDENTITY) {
        result = A;
        return;
    }
    // Computed apart, because result may be A or B, whose elements are still being read.
    SMMatrix3 product(false);
    bool affine = (A.FFlags & SMMATRIX_AFFINE) && (B.FFlags & SMMATRIX_AFFINE);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (affine && c == 3) {
                product.m[r][c] = r == 3 ? 1.0f : 0.0f;
                continue;
            }
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(A.m[r][k]) * B.m[k][c];
            product.m[r][c] = static_cast<float>(sum);
        }
    // The identity bit is left off even where the product happens to be the identity, as for a
    // matrix times its inverse.
    product.FFlags = affine ? SMMATRIX_AFFINE : 0;
    result = product;
}

SMMatrix3 SMMatrix3::operator*(const SMMatrix3 &other) const
{
    SMMatrix3 result(false);
    Multiply(*this, other, result);
    return result;
}

bool SMMatrix3::Invert(SMMatrix3 &result) const
{
    double a = m[0][0], b = m[0][1], c = m[0][2];
    double d = m[1][0], e = m[1][1], f = m[1][2];
    double g = m[2][0], h = m[2][1], i = m[2][2];
    // Cofactors of the first row: they give the determinant and then serve as the first column of
    // the inverse.
    double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    double determinant = a * c00 + b * c01 + c * c02;
    if (std::fabs(determinant) < SMMATRIX_SINGULAR_DETERMINANT)
        return false;
    double inverse[3][3] = {
        {c00 / determinant, (c * h - b * i) / determinant, (b * f - c * e) / determinant},
        {c01 / determinant, (a * i - c * g) / determinant, (c * d - a * f) / determinant},
        {c02 / determinant, (b * g - a * h) / determinant, (a * e - b * d) / determinant},
    };
    SMMatrix3 out(false);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            out.m[r][col] = static_cast<float>(inverse[r][col]);
    // The new translation is the old one carried through the inverted 3x3 part and negated. Scale
    // 2 with offset 6 gives scale 0.5 and offset -3, so x = 1 goes to 8 and back to 1.
    for (int col = 0; col < 3; ++col) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += static_cast<double>(m[3][k]) * inverse[k][col];
        out.m[3][col] = static_cast<float>(-sum);
    }
    out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
    out.m[3][3] = 1.0f;
    out.FFlags = SMMATRIX_AFFINE;
    result = out;
    return true;
}

SMMatrix3 SMMatrix3::GetInverse() const
{
    // Starts as a copy because Invert leaves its result untouched on failure; callers that must
    // recognise a singular matrix need Invert itself.
    SMMatrix3 result(*this);
    Invert(result);
    return result;
}

SMMatrix3 SMMatrix3::GetInverseFast() const
{
    if (FFlags & SMMATRIX_IDENTITY)
        return *this;
    return GetInverse();
}

void SMMatrix3::TransformPoint(const SMVector3 &point, SMVector3 &result) const
{
    if (FFlags & SMMATRIX_IDENTITY) {
        result = point;
        return;
    }
    double x = point.x, y = point.y, z = point.z;
    double out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c];
    // For an affine matrix w is 1 whatever the point, so the division can be left out.
    if (!(FFlags & SMMATRIX_AFFINE)) {
        double w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
        for (double &value : out)
            value /= w;
    }
    result = SMVector3(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
}

SMVector3 SMMatrix3::TransformPoint(const SMVector3 &point) const
{
    SMVector3 result;
    TransformPoint(point, result);
    return result;
}

void SMMatrix3::TransformVector(const SMVector3 &vector, SMVector3 &result) const
{
    if (FFlags & SMMATRIX_IDENTITY) {
        result = vector;
        return;
    }
    double x = vector.x, y = vector.y, z = vector.z;
    double out[3];
    // Row 3 is left out, so a translation does not change a direction.
    for (int c = 0; c < 3; ++c)
        out[c] = x * m[0][c] + y * m[1][c] + z * m[2][c];
    if (!(FFlags & SMMATRIX_AFFINE)) {
        double w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
        for (double &value : out)
            value /= w;
    }
    result = SMVector3(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
}

SMVector3 SMMatrix3::TransformVector(const SMVector3 &vector) const
{
    SMVector3 result;
    TransformVector(vector, result);
    return result;
}

void SMMatrix3::TransformBox(const SMBox3 &box, SMBox3 &result) const
{
    SMBox3 out;
    // A new SMBox3 is the zero box, which would draw the origin into the result.
    out.SetEmpty();
    // Bits 0, 1 and 2 of the corner number pick the maximum of x, y and z, so corner 5 is max x,
    // min y, max z. All eight are needed, since a rotation can make any corner the extreme one.
    for (int corner = 0; corner < 8; ++corner) {
        SMVector3 p((corner & 1) ? box.FMax.x : box.FMin.x, (corner & 2) ? box.FMax.y : box.FMin.y,
                    (corner & 4) ? box.FMax.z : box.FMin.z);
        out.Include(TransformPoint(p));
    }
    result = out;
}

float SMMatrix3::ClampFieldOfView(float angle)
{
    // Expects half the field of view, in radians; the bounds keep the tangent in Perspective
    // positive and finite.
    return std::clamp(angle, SMMATRIX_MIN_HALF_FIELD_OF_VIEW, SMMATRIX_MAX_HALF_FIELD_OF_VIEW);
}

SMMatrix3 SMMatrix3::Perspective(float width, float height, float fieldOfView, float nearClip, float farClip)
{
    SMMatrix3 result;
    double sx = 1.0, sy = 1.0;
    // A viewport without area (a window not yet shown) keeps square factors.
    if (width > 0.0f && height > 0.0f) {
        // The longer side's factor is reduced by the aspect ratio so that equal lengths in x and y
        // cover equal numbers of pixels: 800 by 600 gives sx = 0.75 and sy = 1.
        if (width >= height)
            sx = static_cast<double>(height) / width;
        else
            sy = static_cast<double>(width) / height;
    }
    double q = 2.0 / std::tan(static_cast<double>(ClampFieldOfView(fieldOfView * 0.5f)));
    result.m[0][0] = static_cast<float>(q * sx / 2.0);
    result.m[1][1] = static_cast<float>(q * sy / 2.0);
    result.m[2][0] = 0.0f;
    result.m[2][1] = 0.0f;
    double n = nearClip, r = farClip;
    result.m[2][2] = static_cast<float>((r + n) / (r - n));
    result.m[3][2] = static_cast<float>(-2.0 * r * n / (r - n));
    result.m[2][3] = 1.0f;
    // The constructor set both flags. Left on, they would make TransformPoint return its input
    // unchanged.
    result.FFlags = 0;
    return result;
}

SMMatrix3 SMMatrix3::Orthographic(float zoom, float width, float height, float nearClip, float farClip)
{
    double horizontal = zoom, vertical = zoom;
    if (width > 0.0f && height > 0.0f) {
        // The zoom is half the extent shown along the shorter side: 10 at 800 by 600 shows y from
        // -10 to 10 and x from about -13.3 to 13.3.
        if (width > height)
            horizontal = static_cast<double>(zoom) * width / height;
        else
            vertical = static_cast<double>(zoom) * height / width;
    }
    SMMatrix3 result;
    result.SetOrthographic(static_cast<float>(-horizontal), static_cast<float>(horizontal),
                           static_cast<float>(-vertical), static_cast<float>(vertical), nearClip, farClip);
    return result;
}

void SMMatrix3::SetOrthographic(float left, float right, float bottom, float top, float nearClip,
                                float farClip)
{
    SetIdentity();
    double l = left, r = right, b = bottom, t = top, n = nearClip, f = farClip;
    // Each axis is mapped onto -1 to 1, so the two bounds of a pair must differ. Left 0 and right
    // 800 give the factor 0.0025 and the offset -1, and x = 600 lands at 0.5.
    m[0][0] = static_cast<float>(2.0 / (r - l));
    m[1][1] = static_cast<float>(2.0 / (t - b));
    m[2][2] = static_cast<float>(2.0 / (f - n));
    m[3][0] = static_cast<float>(-(r + l) / (r - l));
    m[3][1] = static_cast<float>(-(t + b) / (t - b));
    m[3][2] = static_cast<float>(-(f + n) / (f - n));
    FFlags = SMMATRIX_AFFINE;
}

bool SMMatrix3::IntersectPlane(const float plane[4], const SMVector3 &p0, const SMVector3 &p1,
                               SMVector3 &result)
{
    double ux = static_cast<double>(p1.x) - p0.x;
    double uy = static_cast<double>(p1.y) - p0.y;
    double uz = static_cast<double>(p1.z) - p0.z;
    double k = plane[0] * ux + plane[1] * uy + plane[2] * uz;
    // Also zero when p0 and p1 coincide, so that case needs no test of its own.
    if (k == 0.0)
        return false;
    // The fraction of the way from p0 to p1, not limited to 0 to 1: plane (0, 1, 0, 5) with y
    // going from 1 to 3 gives k = 2, t = 2 and y = 5, beyond p1.
    double t = (plane[3] - (static_cast<double>(plane[0]) * p0.x + static_cast<double>(plane[1]) * p0.y +
                            static_cast<double>(plane[2]) * p0.z)) /
               k;
    result = SMVector3(static_cast<float>(p0.x + t * ux), static_cast<float>(p0.y + t * uy),
                       static_cast<float>(p0.z + t * uz));
    return true;
}

bool SMMatrix3::SaveToStream(SMStream *stream) const
{
    bool written = WriteI16(stream, SMMATRIX_VERSION);
    // Each write stands before the && so that an earlier failure does not skip it, yet is still
    // reported.
    for (const auto &row : m)
        for (float value : row)
            written = WriteF32(stream, value) && written;
    return WriteI32(stream, FFlags) && written;
}

bool SMMatrix3::LoadFromStream(SMStream *stream)
{
    int16_t version = 0;
    if (!ReadI16(stream, version))
        return false;
    if (version < 1)
        return true;
    // Filled apart from this matrix, so a stream that ends early leaves the old elements and flags
    // in place.
    SMMatrix3 loaded(false);
    for (auto &row : loaded.m)
        for (float &value : row)
            if (!ReadF32(stream, value))
                return false;
    int32_t flags = 0;
    if (!ReadI32(stream, flags))
        return false;
    // Stored flags are kept, but a damaged file cannot promise a property
    // the elements lack: the fast paths would give wrong results.
    loaded.UpdateFlags();
    // Stored flags 3 on elements that are merely affine give 2. Stored 0 stays 0, which only turns
    // the shortcuts off.
    loaded.FFlags &= flags;
    *this = loaded;
    return true;
}

#pragma once
// The SDK's 4x4 transform with row vectors: a point p becomes p·M, the
// translation lies in row 3, and A·B applies A first, then B. The sixteen
// floats lie row by row, as the renderers load them. The flags promise
// properties that fast paths rely on: bit 1 identity, bit 2 affine (last
// column 0, 0, 0, 1). Stream form: i16 version 1, the sixteen floats row by
// row, the flags as i32.

#include "smbox.h"
#include "smvector.h"

#include <cstdint>

class SMStream;

inline constexpr int32_t SMMATRIX_IDENTITY = 1;
inline constexpr int32_t SMMATRIX_AFFINE = 2;

class SMMatrix3
{
  public:
    SMMatrix3();
    // The identity when true; all zero (flags 0) when false, for callers
    // that fill every element themselves.
    explicit SMMatrix3(bool identity);
    SMMatrix3(const SMMatrix3 &other) = default;
    SMMatrix3 &operator=(const SMMatrix3 &other) = default;

    // The cameras' projections. The field of view spans the larger viewport
    // side; its half angle is clamped to 5 .. 75 degrees.
    static SMMatrix3 Perspective(float width, float height, float fieldOfView, float nearClip, float farClip);
    static SMMatrix3 Orthographic(float zoom, float width, float height, float nearClip, float farClip);
    void SetOrthographic(float left, float right, float bottom, float top, float nearClip, float farClip);
    static float ClampFieldOfView(float angle);

    void SetIdentity();
    void SetElement(int row, int column, float value);
    float GetElement(int row, int column) const { return m[row][column]; }
    const float *GetElements() const { return &m[0][0]; }
    const float *GetD3DMatrix() const { return &m[0][0]; }
    void UpdateFlags();

    // Byte-wise on the elements; the flags are not compared.
    bool operator==(const SMMatrix3 &other) const;
    bool operator!=(const SMMatrix3 &other) const { return !(*this == other); }

    // Transforms applied after the current ones.
    void Translate(const SMVector3 &offset);
    void Scale(const SMVector3 &factors);
    void Scale(float factor) { Scale(SMVector3(factor, factor, factor)); }
    void ScaleAbout(const SMVector3 &centre, const SMVector3 &factors);
    void ScaleAbout(const SMVector3 &centre, float factor)
    {
        ScaleAbout(centre, SMVector3(factor, factor, factor));
    }
    // Heading: about the Y axis.
    void RotateX(float angle);
    // Pitch: about the X axis.
    void RotateY(float angle);
    // Bank: about the Z axis.
    void RotateZ(float angle);
    void Rotate(float x, float y, float z);
    void Rotate(const SMVector3 &angles) { Rotate(angles.x, angles.y, angles.z); }
    void RotateAbout(const SMVector3 &centre, float x, float y, float z);

    // result = A·B; the result may be A or B.
    static void Multiply(const SMMatrix3 &A, const SMMatrix3 &B, SMMatrix3 &result);
    SMMatrix3 operator*(const SMMatrix3 &other) const;

    // The affine inverse (the last column is ignored); false, with the
    // result untouched, for a singular matrix.
    bool Invert(SMMatrix3 &result) const;
    // The inverse, or a copy of the matrix when it is singular.
    SMMatrix3 GetInverse() const;
    // The same, returning an identity unchanged without computing.
    SMMatrix3 GetInverseFast() const;

    void TransformPoint(const SMVector3 &point, SMVector3 &result) const;
    SMVector3 TransformPoint(const SMVector3 &point) const;
    void TransformVector(const SMVector3 &vector, SMVector3 &result) const;
    SMVector3 TransformVector(const SMVector3 &vector) const;
    void TransformBox(const SMBox3 &box, SMBox3 &result) const;

    // The plane (a, b, c, d) holds the points with a·x + b·y + c·z = d. The
    // result is on the infinite line through p0 and p1; false, with the
    // result untouched, when the line is parallel to the plane.
    static bool IntersectPlane(const float plane[4], const SMVector3 &p0, const SMVector3 &p1,
                               SMVector3 &result);

    // Loading a version below 1 leaves the matrix unchanged. Both answer
    // whether every byte moved.
    bool SaveToStream(SMStream *stream) const;
    bool LoadFromStream(SMStream *stream);

    float m[4][4];
    int32_t FFlags;
};

// A node's world matrix, kept until the node or one of its ancestors moves:
// the node's local matrix after its parent's world matrix, or the local
// matrix alone for a node without parent. Placements and bones keep one.
class SMCachedWorldMatrix
{
  public:
    bool IsValid() const { return FValid != 0; }
    void Invalidate() { FValid = 0; }
    // The parent is anything with GetWorldMatrix(); null for a root.
    template <class Node> const SMMatrix3 &Get(const SMMatrix3 &local, Node *parent)
    {
        if (!FValid) {
            if (parent)
                SMMatrix3::Multiply(local, parent->GetWorldMatrix(), FMatrix);
            else
                FMatrix = local;
            FValid = 1;
        }
        return FMatrix;
    }

  private:
    uint8_t FValid = 0;
    SMMatrix3 FMatrix;
};

#pragma once
// A 4 × 4 transform of 32-bit floats, row-major; points are column vectors,
// so the translation lies in elements 3, 7 and 11.

#include "vector3.h"

class CChunkStream;

class CMatrix4
{
  public:
    CMatrix4() { SetIdentity(); }

    void SetIdentity();
    void SetScale(const CVector3 &v);
    void SetShear(float a, float b);
    // Rotation about the axis (normalised here) by turns × 2π.
    void SetRotationAxis(const CVector3 &axis, float turns);
    // Rotation about coordinate axis 0 (x), 1 (y) or 2 (z); another index
    // leaves the matrix unchanged.
    void SetRotationX(float radians, int axis);

    // 0-based; element 0 for indices outside 0 to 3.
    float *ElementPtr(int row, int column);
    // 1-based; Get answers 0 outside 1 to 4, Set ignores such indices.
    float Get(int row, int column) const;
    void Set(int row, int column, float value);
    void SetRow(int row, float a, float b, float c, float d);
    void SetColumn(int column, float a, float b, float c, float d);

    void Multiply(CMatrix4 &out, const CMatrix4 &other) const;
    void MultiplyBy(const CMatrix4 &other);
    void Translate(CMatrix4 &out, const CVector3 &v) const;
    void ScaleBy(CMatrix4 &out, float factor) const;
    void CopyTranslation(const CMatrix4 &other);
    void ClearTranslation();
    void SetTranslation(const CVector3 &v);
    void GetTranslation(CVector3 &out) const;
    void Adjoint(CMatrix4 &out) const;
    float Determinant() const;
    // Identity when the determinant is exactly 0.
    void Inverse(CMatrix4 &out) const;
    void Transpose();
    // out = this × v for a 4-vector.
    void TransformVector(float *out, const float *v) const;
    // Rows 0 to 2 applied to (x, y, z, 1).
    void TransformPoint(const CVector3 &point, CVector3 &out) const;
    // Re-expresses this matrix in the frame F: F's rotation × this × the
    // inverse of F's rotation, with F applied to this matrix's translation.
    void Compose(const CMatrix4 &frame, CMatrix4 &out) const;
    // out = this with the sum of both translations.
    void CombineTranslations(CMatrix4 &out, const CMatrix4 &other) const;

    bool Write(CChunkStream &stream) const;
    bool Read(CChunkStream &stream);

    float m[16];
};

#pragma once
// A 2-D affine transform with the rows (a b tx) and (c d ty): a point
// (x, y) maps to (a x + b y + tx, c x + d y + ty).

#include "smvector.h"

class SMMatrix2
{
  public:
    SMMatrix2() = default;
    SMMatrix2(const SMMatrix2 &other) = default;
    SMMatrix2 &operator=(const SMMatrix2 &other) = default;

    void SetIdentity() { *this = SMMatrix2(); }
    // result = A·B, which maps p to A(B(p)); the result may be A or B.
    static void Multiply(const SMMatrix2 &A, const SMMatrix2 &B, SMMatrix2 &result);

    // Each applies after the current transform.
    void Translate(const SMVector2 &offset) { Translate(offset.x, offset.y); }
    void Translate(float x, float y);
    void Scale(float factor);

    SMVector2 TransformPoint(const SMVector2 &point) const;

    float a = 1.0f, b = 0.0f, tx = 0.0f;
    float c = 0.0f, d = 1.0f, ty = 0.0f;
};

/*
 * Composes and applies 2-D affine transforms; the later transform stands on the left in Multiply,
 * the reverse of SMMatrix3.
 */
#include "smmatrix2.h"

void SMMatrix2::Multiply(const SMMatrix2 &A, const SMMatrix2 &B, SMMatrix2 &result)
{
    SMMatrix2 product;
    product.a = A.a * B.a + A.b * B.c;
    product.b = A.a * B.b + A.b * B.d;
    product.tx = A.a * B.tx + A.b * B.ty + A.tx;
    product.c = A.c * B.a + A.d * B.c;
    product.d = A.c * B.b + A.d * B.d;
    product.ty = A.c * B.tx + A.d * B.ty + A.ty;
    result = product;
}

void SMMatrix2::Translate(float x, float y)
{
    SMMatrix2 translation;
    translation.tx = x;
    translation.ty = y;
    // Input and result are the same matrix here, which works because Multiply fills a local
    // product first.
    Multiply(translation, *this, *this);
}

void SMMatrix2::Scale(float factor)
{
    SMMatrix2 scale;
    scale.a = factor;
    scale.d = factor;
    // The offset is scaled too: tx = 5 with factor 2 becomes 10.
    Multiply(scale, *this, *this);
}

SMVector2 SMMatrix2::TransformPoint(const SMVector2 &point) const
{
    return {a * point.x + b * point.y + tx, c * point.x + d * point.y + ty};
}

#pragma once
// Checks and small builders that several scene tests share.

#include "smmatrix.h"
#include "smvector.h"

#include <gtest/gtest.h>

// Two points agree coordinate by coordinate within the tolerance.
inline void SMExpectNear(const SMVector3 &a, const SMVector3 &b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

inline SMMatrix3 SMTranslation(float x, float y, float z)
{
    SMMatrix3 m;
    m.Translate(SMVector3(x, y, z));
    return m;
}

/*
 * Turns a pair of points into angles, measures and rescales vectors, and streams them. Lengths and
 * products are computed in double, where the square of a finite float cannot overflow, and rounded
 * to float at the end.
 */
#include "smvector.h"

#include "smstream.h"

#include <cmath>

namespace {

constexpr int16_t SMVECTOR_VERSION = 1;

} // namespace

SMVector3::SMVector3(const SMVector3 &from, const SMVector3 &to)
{
    double dx = static_cast<double>(to.x) - from.x;
    double dy = static_cast<double>(to.y) - from.y;
    double dz = static_cast<double>(to.z) - from.z;
    // Straight up or down has no heading, so x keeps its 0 and y becomes plus or minus a quarter
    // turn; coinciding points leave both at 0.
    if (dx != 0.0 || dz != 0.0)
        x = static_cast<float>(std::atan2(-dx, dz));
    double horizontal = std::sqrt(dx * dx + dz * dz);
    if (dy != 0.0 || horizontal != 0.0)
        y = static_cast<float>(std::atan2(dy, horizontal));
}

float SMVector3::Length() const
{
    double dx = x, dy = y, dz = z;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

void SMVector3::SetLength(float length)
{
    double dx = x, dy = y, dz = z;
    double current = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A zero vector has no direction to scale, so Normalise returns it as zero and not with length
    // 1. Otherwise (3, 4, 0) set to 10 gets the factor 2 and becomes (6, 8, 0).
    if (current == 0.0 || current == length)
        return;
    double factor = length / current;
    x = static_cast<float>(dx * factor);
    y = static_cast<float>(dy * factor);
    z = static_cast<float>(dz * factor);
}

SMVector3 SMVector3::Normalise() const
{
    SMVector3 unit(*this);
    unit.SetLength(1.0f);
    return unit;
}

bool SMVector3::SaveToStream(SMStream *stream) const
{
    bool written = WriteI16(stream, SMVECTOR_VERSION);
    written = WriteF32(stream, x) && written;
    written = WriteF32(stream, y) && written;
    return WriteF32(stream, z) && written;
}

bool SMVector3::LoadFromStream(SMStream *stream)
{
    int16_t version = 0;
    if (!ReadI16(stream, version))
        return false;
    if (version < 1)
        return true;
    // Read aside first, so a stream that ends early leaves the vector unchanged.
    float vx, vy, vz;
    if (!ReadF32(stream, vx) || !ReadF32(stream, vy) || !ReadF32(stream, vz))
        return false;
    x = vx;
    y = vy;
    z = vz;
    return true;
}

SMVector3 &SMVector3::operator+=(const SMVector3 &other)
{
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

SMVector3 &SMVector3::operator-=(const SMVector3 &other)
{
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

SMVector3 &SMVector3::operator*=(float factor)
{
    x *= factor;
    y *= factor;
    z *= factor;
    return *this;
}

float SMDotProduct(const SMVector3 &a, const SMVector3 &b)
{
    return static_cast<float>(static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
                              static_cast<double>(a.z) * b.z);
}

SMVector3 SMCrossProduct(const SMVector3 &a, const SMVector3 &b)
{
    // For nearly parallel vectors the results are small differences of large products; in double
    // each product of two floats is exact.
    double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
    return {static_cast<float>(ay * bz - az * by), static_cast<float>(az * bx - ax * bz),
            static_cast<float>(ax * by - ay * bx)};
}

/*
 * Does component-wise arithmetic on three floats and moves float triples to and from a chunk
 * stream. The operations build their whole result before storing it, so out may be one of the
 * operands.
 */
#include "vector3.h"

#include "chunkstream.h"

float *CVector3::ComponentPtr(int index)
{
    if (index == 1)
        return &y;
    if (index == 2)
        return &z;
    return &x;
}

void CVector3::Add(CVector3 &out, const CVector3 &other) const
{
    out = CVector3(x + other.x, y + other.y, z + other.z);
}

void CVector3::Subtract(CVector3 &out, const CVector3 &other) const
{
    out = CVector3(x - other.x, y - other.y, z - other.z);
}

void CVector3::Scale(CVector3 &out, float factor) const
{
    out = CVector3(x * factor, y * factor, z * factor);
}

void CVector3::Divide(CVector3 &out, float divisor) const
{
    out = CVector3(x / divisor, y / divisor, z / divisor);
}

float CVector3::Dot(const CVector3 &other) const
{
    return x * other.x + y * other.y + z * other.z;
}

// Right-handed: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1).
void CVector3::Cross(CVector3 &out, const CVector3 &other) const
{
    out = CVector3(y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x);
}

bool WriteTriple(CChunkStream &stream, const float *values)
{
    for (int i = 0; i < 3; ++i)
        stream.WriteFloat(values[i]);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

// The stream's error state is asked once, after the third value, so on false the values are not to
// be used.
bool ReadTriple(CChunkStream &stream, float *values)
{
    for (int i = 0; i < 3; ++i)
        stream.ReadFloat(values[i]);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

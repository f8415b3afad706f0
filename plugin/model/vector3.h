#pragma once
// Three 32-bit floats: points, directions and colour triples.

class CChunkStream;

class CVector3
{
  public:
    // Leaves the components unset, as the hot paths that fill them expect.
    CVector3() {}
    CVector3(float x, float y, float z) : x(x), y(y), z(z) {}

    // Component 0, 1 or 2; component 0 for any other index.
    float *ComponentPtr(int index);
    void Add(CVector3 &out, const CVector3 &other) const;
    void Subtract(CVector3 &out, const CVector3 &other) const;
    void Scale(CVector3 &out, float factor) const;
    void Divide(CVector3 &out, float divisor) const;
    float Dot(const CVector3 &other) const;
    void Cross(CVector3 &out, const CVector3 &other) const;

    float x, y, z;
};

// Three floats in order; true when the stream is free of errors afterwards.
bool WriteTriple(CChunkStream &stream, const float *values);
bool ReadTriple(CChunkStream &stream, float *values);

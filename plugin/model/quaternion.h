#pragma once
// A rotation as a quaternion of 32-bit floats; (0, 0, 0, 1) is none.

class CChunkStream;
class CMatrix4;

class CQuaternion
{
  public:
    CQuaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    CQuaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    CQuaternion(const CQuaternion &other) = default;
    CQuaternion &operator=(const CQuaternion &other) = default;
    virtual ~CQuaternion() = default;

    float *ComponentPtr(int index);
    float GetX() const { return x; }
    float GetY() const { return y; }
    float GetZ() const { return z; }
    float GetW() const { return w; }
    void Assign(float nx, float ny, float nz, float nw);
    void Add(CQuaternion &out, const CQuaternion &other) const;
    void Subtract(CQuaternion &out, const CQuaternion &other) const;
    // Hamilton product this × other.
    void Multiply(CQuaternion &out, const CQuaternion &other) const;
    void ScaleBy(float factor);
    float Dot(const CQuaternion &other) const;
    void ToMatrix(CMatrix4 &out) const;
    void FromMatrix(const CMatrix4 &matrix);
    // The rotation t of the way to other, along the shorter arc.
    CQuaternion Slerp(float t, const CQuaternion &other) const;
    void ToEulerAngles(float *angles) const;
    bool Write(CChunkStream &stream) const;

    float x, y, z, w;
};

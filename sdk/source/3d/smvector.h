#pragma once
// Three floats: a point, a direction or a triple of angles. As angles, x is
// the heading (about the Y axis), y the pitch (about the X axis) and z the
// bank (about the Z axis), in radians. Stream form: i16 version 1, then x,
// y, z as f32. SMVector2 is its 2-D counterpart for points in a plane.

class SMStream;

class SMVector3
{
  public:
    SMVector3() = default;
    SMVector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}
    SMVector3(const SMVector3 &other) = default;
    // The angle triple that points from one point towards another.
    SMVector3(const SMVector3 &from, const SMVector3 &to);
    SMVector3 &operator=(const SMVector3 &other) = default;

    float GetX() const { return x; }
    float GetY() const { return y; }
    float GetZ() const { return z; }

    float Length() const;
    // Scales to the given length; nothing when the length is 0 or already that.
    void SetLength(float length);
    void NormaliseInPlace() { SetLength(1.0f); }
    SMVector3 Normalise() const;

    // Loading a version below 1 reads only the version and leaves the
    // vector unchanged. Both answer whether every byte moved.
    bool SaveToStream(SMStream *stream) const;
    bool LoadFromStream(SMStream *stream);

    SMVector3 operator+(const SMVector3 &other) const { return {x + other.x, y + other.y, z + other.z}; }
    SMVector3 operator-(const SMVector3 &other) const { return {x - other.x, y - other.y, z - other.z}; }
    SMVector3 operator-() const { return {-x, -y, -z}; }
    SMVector3 operator*(float factor) const { return {x * factor, y * factor, z * factor}; }
    SMVector3 &operator+=(const SMVector3 &other);
    SMVector3 &operator-=(const SMVector3 &other);
    SMVector3 &operator*=(float factor);
    bool operator==(const SMVector3 &other) const { return x == other.x && y == other.y && z == other.z; }
    bool operator!=(const SMVector3 &other) const { return !(*this == other); }

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

float SMDotProduct(const SMVector3 &a, const SMVector3 &b);
SMVector3 SMCrossProduct(const SMVector3 &a, const SMVector3 &b);

class SMVector2
{
  public:
    SMVector2() = default;
    SMVector2(float vx, float vy) : x(vx), y(vy) {}

    SMVector2 operator+(const SMVector2 &other) const { return {x + other.x, y + other.y}; }
    SMVector2 operator-(const SMVector2 &other) const { return {x - other.x, y - other.y}; }
    SMVector2 operator*(float factor) const { return {x * factor, y * factor}; }
    bool operator==(const SMVector2 &other) const { return x == other.x && y == other.y; }
    bool operator!=(const SMVector2 &other) const { return !(*this == other); }

    float x = 0.0f;
    float y = 0.0f;
};

#pragma once
// Axis-aligned boxes. The empty box has every minimum at 2^31 and every
// maximum at -2^31, so that including any point sets both; a box is empty
// when any maximum lies below its minimum.

#include "smvector.h"

class SMStream;

class SMBox3
{
  public:
    // The zero box (all six values 0), which is not empty.
    SMBox3() = default;
    SMBox3(const SMBox3 &other) = default;
    // The zero box for no points, otherwise the box around the points.
    SMBox3(const SMVector3 *points, int count);
    SMBox3 &operator=(const SMBox3 &other) = default;

    bool IsEmpty() const;
    void SetEmpty();
    void Clear();

    float GetWidth() const { return FMax.x - FMin.x; }
    float GetHeight() const { return FMax.y - FMin.y; }
    float GetDepth() const { return FMax.z - FMin.z; }
    SMVector3 GetSize() const { return {GetWidth(), GetHeight(), GetDepth()}; }
    SMVector3 GetCentre() const;

    void Include(const SMVector3 &point);
    // Nothing when the other box is empty.
    void Union(const SMBox3 &other);

    SMVector3 FMin;
    SMVector3 FMax;
};

// A rectangle with eight drag handles and a centre handle:
//   5 6 7
//   3 -1 4    (y grows upwards)
//   0 1 2
// Stream form: min x, min y, max x, max y as f32, no version.
class SMBox2
{
  public:
    SMBox2() = default;
    // The first point becomes the min corner, the second the max corner,
    // without sorting.
    SMBox2(const SMVector2 &min, const SMVector2 &max) : FMin(min), FMax(max) {}
    SMBox2(const SMBox2 &other) = default;
    SMBox2 &operator=(const SMBox2 &other) = default;

    void SetEmpty();
    float GetWidth() const { return FMax.x - FMin.x; }
    float GetHeight() const { return FMax.y - FMin.y; }
    SMVector2 GetCentre() const;
    // Moves the rectangle, size unchanged.
    void SetCentre(const SMVector2 &centre);

    // (0, 0) for an unknown handle.
    SMVector2 GetHandle(int handle) const;
    // Does not reorder the corners; an unknown handle changes nothing.
    void SetHandle(int handle, const SMVector2 &point);

    void Include(const SMVector2 &point);
    void Offset(const SMVector2 &offset);
    // Edges count as inside.
    bool Contains(const SMVector2 &point) const;
    bool operator==(const SMBox2 &other) const { return FMin == other.FMin && FMax == other.FMax; }
    bool operator!=(const SMBox2 &other) const { return !(*this == other); }

    // Both answer whether every byte moved; a failed load keeps the box.
    bool SaveToStream(SMStream *stream) const;
    bool LoadFromStream(SMStream *stream);

    SMVector2 FMin;
    SMVector2 FMax;
};

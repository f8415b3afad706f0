#pragma once
// Helpers of mesh subdivision (SMPolygonMesh::SubdivideOnce and friends):
// texture-coordinate wrapping and the index that welds new edge points.

#include "smvector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A texture coordinate wrapped into 0 .. 1 the way subdivision does it: the
// fraction of the coordinate plus 10000, in double precision, so 1.0 becomes
// 0.0 and -0.25 becomes 0.75.
float SMWrapTextureCoordinate(float value);

// Finds the first vertex, among those recorded, whose position equals a
// point exactly, as a linear search from the first recorded vertex would,
// in constant time. Positive and negative zero are equal; a position with
// a NaN equals nothing and is never recorded. An open-addressing table in
// one block, since subdivision records several points per polygon.
class SMVertexWeldIndex
{
  public:
    // The first recorded vertex at the point, or -1.
    int Find(const SMVector3 &point) const;
    // Records a vertex unless an earlier one has the same position.
    void Record(const SMVector3 &point, int vertex);
    // Room for count records without growing.
    void Reserve(int count);

  private:
    struct Entry
    {
        uint32_t x, y, z;
        int32_t vertex; // -1 for an empty slot
    };
    static bool MakeKey(const SMVector3 &point, Entry &key);
    static size_t Hash(const Entry &key);
    size_t Slot(const Entry &key) const;
    void Grow(size_t capacity);

    std::vector<Entry> FSlots;
    size_t FCount = 0;
};

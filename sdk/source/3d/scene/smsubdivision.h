#pragma once
// Helpers of mesh subdivision (SMPolygonMesh::SubdivideOnce and friends):
// texture-coordinate wrapping and the index that welds new edge points.

#include "smvector.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

// A texture coordinate wrapped into 0 .. 1 the way subdivision does it: the
// fraction of the coordinate plus 10000, in double precision, so 1.0 becomes
// 0.0 and -0.25 becomes 0.75.
float SMWrapTextureCoordinate(float value);

// Finds the first vertex, among those recorded, whose position equals a
// point exactly, as a linear search from the first recorded vertex would,
// in constant time. Positive and negative zero are equal; a position with
// a NaN equals nothing and is never recorded.
class SMVertexWeldIndex
{
  public:
    // The first recorded vertex at the point, or -1.
    int Find(const SMVector3 &point) const;
    // Records a vertex unless an earlier one has the same position.
    void Record(const SMVector3 &point, int vertex);
    void Reserve(int count) { FFirst.reserve(static_cast<size_t>(count)); }

  private:
    struct Key
    {
        uint32_t x, y, z;
        bool operator==(const Key &other) const { return x == other.x && y == other.y && z == other.z; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const;
    };
    static bool MakeKey(const SMVector3 &point, Key &key);

    std::unordered_map<Key, int, KeyHash> FFirst;
};

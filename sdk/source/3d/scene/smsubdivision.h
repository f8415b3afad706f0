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
// a NaN equals nothing and is never recorded.
//
// Each slot of the table is 32 bits: a record number in the low bits and,
// above them, more bits of the hash, so that most collisions are told apart
// without reading the record. The table thus stays small enough for the
// cache on big meshes; the records lie in one array in the order they were
// made, which subdivision reads close to where it last wrote.
class SMVertexWeldIndex
{
  public:
    // The first recorded vertex at the point, or -1.
    int Find(const SMVector3 &point) const;
    // Records a vertex unless an earlier one has the same position.
    void Record(const SMVector3 &point, int vertex);
    // Room for count records without growing.
    void Reserve(int count);
    // Starts loading the point's slot into the cache ahead of its Find or
    // Record; changes nothing.
    void Prefetch(const SMVector3 &point) const;

  private:
    struct Entry
    {
        uint32_t x, y, z;
        int32_t vertex;
    };
    static constexpr uint32_t SMSUBDIV_EMPTY_SLOT = UINT32_MAX;
    static bool MakeKey(const SMVector3 &point, Entry &key);
    static uint64_t Hash(const Entry &key);
    // The slot where the search for a hash starts.
    size_t Home(uint64_t hash) const;
    // The hash bits kept in a slot above its record number.
    uint32_t Tag(uint64_t hash) const;
    // The slot holding the key's record, or the empty slot where it belongs.
    size_t Slot(const Entry &key, uint64_t hash) const;
    void Grow(size_t capacity);

    std::vector<uint32_t> FSlots;
    // Bits of a slot that hold the record number: enough for the table size.
    int FRecordBits = 0;
    std::vector<Entry> FRecords;
};

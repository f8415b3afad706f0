// Normal coder: a normal travels as the index of the nearest point of a fixed
// point set on the unit sphere, in a frame around a reference direction
// predicted from the grid positions both sides know (normal block, type 7).
#pragma once

#include "tcgraph.h"
#include "tcpropindex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The coder's pi and two pi, kept as written: the point set depends on them.
constexpr double TC_PI = 3.141592653;
constexpr double TC_TWO_PI = 6.283185306;
// Largest normal precision; the point set grows with 4^bits.
constexpr uint32_t TC_MAX_NORMAL_BITS = 12;

struct TCVector
{
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

// Sphere point set for b bits: 2^b / 2 + 1 rings of points.
class TCNormalTable
{
  public:
    void Build(uint32_t bits);
    uint32_t GetBits() const { return FBits; }
    uint32_t RingCount() const { return static_cast<uint32_t>(FRingCount.size()); }
    uint32_t PointCount() const { return static_cast<uint32_t>(FPoints.size()); }
    uint32_t RingSize(uint32_t ring) const { return FRingCount[ring]; }
    uint32_t RingFirst(uint32_t ring) const { return FRingFirst[ring]; }
    const TCVector &Point(uint32_t index) const { return FPoints[index]; }

  private:
    uint32_t FBits = 0;
    std::vector<uint32_t> FRingCount, FRingFirst;
    std::vector<TCVector> FPoints;
};

TCVector TCFaceNormal(const TCVector &p0, const TCVector &p1, const TCVector &p2);
// Index of the table point nearest to `normal` in the frame of `reference`.
uint32_t TCNormalIndex(const TCNormalTable &table, const TCVector &reference, const TCVector &normal);
TCVector TCNormalFromIndex(const TCNormalTable &table, const TCVector &reference, uint32_t index);
// Reference of a vertex (all its real triangles) or of a run (its slots).
TCVector TCVertexReferenceNormal(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid);
TCVector TCRunReferenceNormal(const TCGraph &graph, const TCCornerRun &run, const std::vector<int32_t> &grid);

struct TCNormalCode
{
    std::vector<int32_t> Indices;
    uint32_t Bits = 0;
};

// `grid` holds the grid positions (by vertex id) both sides know.
void TCEncodeVertexNormals(const TCTopologyRef &ref, const TCNormalTable &table,
                           const std::vector<int32_t> &grid, const std::vector<float> &normals,
                           TCNormalCode &code);
void TCEncodeRunNormals(const TCTopologyRef &ref, const TCIndexData &data, const TCNormalTable &table,
                        const std::vector<int32_t> &grid, const std::vector<float> &normals,
                        TCNormalCode &code);
bool TCDecodeVertexNormals(const TCTopologyRef &ref, const TCNormalTable &table,
                           const std::vector<int32_t> &grid, const TCNormalCode &code, uint32_t outputCount,
                           std::vector<float> &normals);
bool TCDecodeRunNormals(const TCTopologyRef &ref, const TCIndexData &data, const TCNormalTable &table,
                        const std::vector<int32_t> &grid, const TCNormalCode &code,
                        std::vector<float> &normals);

uint32_t TCWriteNormalBlock(const std::vector<TCNormalCode> &codes, std::vector<uint8_t> &block);
uint32_t TCReadNormalBlock(const uint8_t *bytes, size_t length, std::vector<TCNormalCode> &codes,
                           const std::vector<uint64_t> &maxCounts);

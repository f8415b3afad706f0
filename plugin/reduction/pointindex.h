#pragma once
// A set of 3D points with consecutive indices, kept in a k-d tree of leaf
// buckets: insert-or-find, exact look-up, radius queries and the nearest
// point within a radius. The reduction welds vertices with it and numbers
// the distinct positions and texture coordinates of a reduced mesh.

#include <cstdint>
#include <memory>
#include <vector>

struct PrPoint
{
    float X = 0, Y = 0, Z = 0;
    float operator[](uint32_t axis) const { return axis == 0 ? X : axis == 1 ? Y : Z; }
    bool operator==(const PrPoint &o) const { return X == o.X && Y == o.Y && Z == o.Z; }
};

// A sphere to query: points strictly closer than the radius are inside.
struct PrPointQuery
{
    PrPointQuery(const PrPoint &centre, float radius)
        : Centre(centre), Radius(radius), Radius2(radius * radius)
    {
    }
    PrPoint Centre;
    float Radius;
    float Radius2;
};

class PrPointIndex
{
  public:
    PrPointIndex(int32_t leafSize, int32_t capacity);
    ~PrPointIndex();
    PrPointIndex(const PrPointIndex &) = delete;
    PrPointIndex &operator=(const PrPointIndex &) = delete;

    // Forgets every point.
    void Reset(int32_t capacity);
    // The index of an equal point, or of the point added with that payload.
    int32_t InsertOrFind(const PrPoint &point, uintptr_t payload);
    int32_t FindExact(const PrPoint &point) const;
    // Appends the index of every point inside the query sphere.
    void RangeQuery(const PrPointQuery &query, std::vector<int32_t> &result) const;
    // The nearest point inside the sphere (the first met on ties), or -1.
    int32_t NearestWithin(const PrPointQuery &query, std::vector<int32_t> &result) const;

    const PrPoint &GetPoint(int32_t i) const { return FPoints[static_cast<size_t>(i)]; }
    uintptr_t GetPayload(int32_t i) const { return FPayloads[static_cast<size_t>(i)]; }
    int32_t GetCount() const { return static_cast<int32_t>(FPoints.size()); }
    // Minimum x, y, z then maximum x, y, z of every point inserted.
    const float *GetBox() const { return FBox; }
    // Leaves below the root (for checking splits).
    uint32_t GetRootAxis() const;
    float GetRootSplit() const;

  private:
    struct Node
    {
        std::unique_ptr<Node> Left, Right;
        uint32_t Axis = 3;
        float Split = 0;
        std::vector<int32_t> Points;
        // Points too close together (or not numbers) to be told apart:
        // the leaf grows past the bucket size instead.
        bool NoSplit = false;
    };

    void ResetBox();
    void SplitLeaf(Node &node);
    const Node *Descend(const PrPoint &point) const;

    std::vector<PrPoint> FPoints;
    std::vector<uintptr_t> FPayloads;
    std::unique_ptr<Node> FRoot;
    int32_t FLeafSize;
    float FBox[6];
};

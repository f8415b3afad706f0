/*
 * Keeps points in flat arrays and lets the tree's leaves hold their indices, so an index stays
 * valid while leaves split. InsertOrFind walks down, splitting full leaves on the way, before it
 * looks for an equal point. The walks and the split share one rule, a coordinate at or above the
 * split goes right, and must change together.
 */
#include "pointindex.h"

#include <algorithm>

namespace {
constexpr float PR_FLOAT_MAX = 3.4028235e38f;
}

PrPointIndex::PrPointIndex(int32_t leafSize, int32_t capacity) : FLeafSize(std::max(leafSize, 1))
{
    Reset(capacity);
}

PrPointIndex::~PrPointIndex() = default;

void PrPointIndex::ResetBox()
{
    // The box starts inside out, so the first point sets both of its sides.
    for (int k = 0; k < 3; ++k) {
        FBox[k] = PR_FLOAT_MAX;
        FBox[k + 3] = -PR_FLOAT_MAX;
    }
}

void PrPointIndex::Reset(int32_t capacity)
{
    FPoints.clear();
    FPayloads.clear();
    // A capacity below 1 would turn into a huge unsigned size.
    FPoints.reserve(static_cast<size_t>(std::max(capacity, 1)));
    FPayloads.reserve(static_cast<size_t>(std::max(capacity, 1)));
    FRoot = std::make_unique<Node>();
    ResetBox();
}

const PrPointIndex::Node *PrPointIndex::Descend(const PrPoint &point) const
{
    const Node *node = FRoot.get();
    // Children are made in pairs, so Left alone tells an inner node from a leaf.
    while (node->Left)
        node = point[node->Axis] >= node->Split ? node->Right.get() : node->Left.get();
    return node;
}

void PrPointIndex::SplitLeaf(Node &node)
{
    std::vector<int32_t> &list = node.Points;
    const size_t n = list.size();
    float lo[3] = {PR_FLOAT_MAX, PR_FLOAT_MAX, PR_FLOAT_MAX};
    float hi[3] = {-PR_FLOAT_MAX, -PR_FLOAT_MAX, -PR_FLOAT_MAX};
    for (int32_t i : list)
        for (uint32_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], FPoints[static_cast<size_t>(i)][k]);
            hi[k] = std::max(hi[k], FPoints[static_cast<size_t>(i)][k]);
        }
    const float ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    // The widest side; ties go to the later axis.
    uint32_t axis;
    if (ex <= ey)
        axis = ey <= ez ? 2 : 1;
    else
        axis = ex <= ez ? 2 : 0;
    const float mid = (lo[axis] + hi[axis]) / 2;
    // Shell sort on the axis (gaps 1, 4, 13, 40, ...).
    size_t gap = 1;
    // For 64 points n / 9 is 7, so the gap grows to 4 and stops: the passes use gaps 4 and 1.
    while (gap * 3 + 1 <= n / 9)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (size_t i = gap; i < n; ++i) {
            const int32_t v = list[i];
            const float key = FPoints[static_cast<size_t>(v)][axis];
            size_t j = i;
            while (j >= gap && FPoints[static_cast<size_t>(list[j - gap])][axis] > key) {
                list[j] = list[j - gap];
                j -= gap;
            }
            list[j] = v;
        }
    const size_t m = n / 2;
    float split =
        (FPoints[static_cast<size_t>(list[m - 1])][axis] + FPoints[static_cast<size_t>(list[m])][axis]) / 2;
    // More than half of the points on one face of the box: move the split
    // towards the centre so both children get points.
    if (split == lo[axis] || split == hi[axis])
        split = (split + mid) / 2;
    size_t right = 0;
    for (int32_t i : list)
        right += FPoints[static_cast<size_t>(i)][axis] >= split ? 1 : 0;
    // With one side empty the other child would be just as full, and the loop in InsertOrFind
    // would split without end.
    if (right == 0 || right == n) {
        node.NoSplit = true;
        return;
    }
    node.Axis = axis;
    node.Split = split;
    node.Left = std::make_unique<Node>();
    node.Right = std::make_unique<Node>();
    node.Left->Points.reserve(4);
    node.Right->Points.reserve(4);
    for (int32_t i : list)
        (FPoints[static_cast<size_t>(i)][axis] >= split ? node.Right : node.Left)->Points.push_back(i);
    // Swapping with an empty vector gives the memory back, which clear would not.
    std::vector<int32_t>().swap(node.Points);
}

int32_t PrPointIndex::InsertOrFind(const PrPoint &point, uintptr_t payload)
{
    for (uint32_t k = 0; k < 3; ++k) {
        FBox[k] = std::min(FBox[k], point[k]);
        FBox[k + 3] = std::max(FBox[k + 3], point[k]);
    }
    Node *node = FRoot.get();
    // After a split the walk goes on from the same node, as the child it reaches may be full in
    // turn.
    for (;;) {
        while (node->Left)
            node = point[node->Axis] >= node->Split ? node->Right.get() : node->Left.get();
        if (node->NoSplit || static_cast<int32_t>(node->Points.size()) < FLeafSize)
            break;
        SplitLeaf(*node);
    }
    // An equal point keeps its first payload; the new one is dropped.
    for (int32_t i : node->Points)
        if (FPoints[static_cast<size_t>(i)] == point)
            return i;
    const auto index = static_cast<int32_t>(FPoints.size());
    FPoints.push_back(point);
    FPayloads.push_back(payload);
    node->Points.push_back(index);
    return index;
}

int32_t PrPointIndex::FindExact(const PrPoint &point) const
{
    for (int32_t i : Descend(point)->Points)
        if (FPoints[static_cast<size_t>(i)] == point)
            return i;
    return -1;
}

void PrPointIndex::RangeQuery(const PrPointQuery &query, std::vector<int32_t> &result) const
{
    std::vector<const Node *> stack{FRoot.get()};
    while (!stack.empty()) {
        const Node *node = stack.back();
        stack.pop_back();
        if (node->Left) {
            // A sphere across the plane visits both sides: centre 4, radius 2 and split 5 give 6
            // >= 5 and 2 < 5.
            const float c = query.Centre[node->Axis];
            // Right pushed first so the left side is visited first.
            if (c + query.Radius >= node->Split)
                stack.push_back(node->Right.get());
            if (c - query.Radius < node->Split)
                stack.push_back(node->Left.get());
            continue;
        }
        for (int32_t i : node->Points) {
            const PrPoint &p = FPoints[static_cast<size_t>(i)];
            const float dx = p.X - query.Centre.X, dy = p.Y - query.Centre.Y, dz = p.Z - query.Centre.Z;
            if (dx * dx + dy * dy + dz * dz < query.Radius2)
                result.push_back(i);
        }
    }
}

int32_t PrPointIndex::NearestWithin(const PrPointQuery &query, std::vector<int32_t> &result) const
{
    // The caller's vector is the working space and is left holding every index inside the sphere.
    result.clear();
    RangeQuery(query, result);
    int32_t best = -1;
    float bestD = 0;
    for (int32_t i : result) {
        const PrPoint &p = FPoints[static_cast<size_t>(i)];
        const float dx = p.X - query.Centre.X, dy = p.Y - query.Centre.Y, dz = p.Z - query.Centre.Z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

// Gives 3 while the root is still a leaf.
uint32_t PrPointIndex::GetRootAxis() const
{
    return FRoot->Axis;
}

float PrPointIndex::GetRootSplit() const
{
    return FRoot->Split;
}

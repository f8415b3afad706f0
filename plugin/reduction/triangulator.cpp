/*
 * Cuts a closed loop of 3D vertices into triangles by clipping ears, preferring the ear with the
 * smallest circumscribed circle. A caller begins a polygon, adds its vertices in loop order and
 * then triangulates, which reports each triangle through the output callback and empties the
 * vertex list. The loop is a linked list of node indices, projected onto a coordinate plane for
 * the tests. A binary heap orders the nodes by a cached key, and each clip marks as dirty the keys
 * it changes, to be recomputed when next compared.
 */
#include "triangulator.h"

#include <cmath>

namespace {
// The largest finite float, so nodes without an ear sink to the bottom of the heap; one at the
// front means that no ear is left.
constexpr float PR_NO_EAR = 3.4028235e38f;
}

void PrTriangulator::Begin(const float normal[3], bool forced)
{
    for (int k = 0; k < 3; ++k)
        FNormal[k] = normal ? normal[k] : 0.0f;
    FForced = forced;
    FNodes.clear();
    FHeap.clear();
}

// The order of calls is the loop order, and the last vertex joins the first. The user value is
// handed back as given.
void PrTriangulator::AddVertex(const float position[3], uintptr_t userData)
{
    Node node;
    for (int k = 0; k < 3; ++k)
        node.Pos[k] = position[k];
    node.User = userData;
    FNodes.push_back(node);
}

// Reports the triangle of a and its next two nodes, so it must run before the middle one is
// unlinked.
void PrTriangulator::Emit(int32_t a)
{
    const Node &na = FNodes[static_cast<size_t>(a)];
    const Node &nb = FNodes[static_cast<size_t>(na.Next)];
    const Node &nc = FNodes[static_cast<size_t>(nb.Next)];
    if (FOutput)
        FOutput(na.User, nb.User, nc.User);
}

// Even-odd crossing test in the projection plane with a ray towards +U.
bool PrTriangulator::Inside(const Node &w, const Node &a, const Node &b, const Node &c) const
{
    const Node *corners[3] = {&a, &b, &c};
    bool inside = false;
    const float wu = U(w), ww = W(w);
    for (int i = 0; i < 3; ++i) {
        const Node &p = *corners[i];
        const Node &q = *corners[(i + 1) % 3];
        // An end exactly at the height of w counts as below, so a corner shared by two edges is
        // not counted twice. Edges parallel to the ray are skipped, which also keeps the divisor
        // below from being 0.
        if ((W(p) > ww) != (W(q) > ww)) {
            const float u = U(p) + (ww - W(p)) * (U(q) - U(p)) / (W(q) - W(p));
            if (u > wu)
                inside = !inside;
        }
    }
    return inside;
}

// The key of a node rates the triangle it forms with its next two nodes, whose middle node would
// be clipped. It is the squared radius of the circumscribed circle, or PR_NO_EAR if the triangle
// may not be cut.
float PrTriangulator::KeyOf(int32_t ia)
{
    Node &a = FNodes[static_cast<size_t>(ia)];
    if (!a.Dirty)
        return a.Key;
    a.Dirty = false;
    // Set before the tests, so that each early return leaves the refusal cached.
    a.Key = PR_NO_EAR;
    const Node &b = FNodes[static_cast<size_t>(a.Next)];
    const Node &c = FNodes[static_cast<size_t>(b.Next)];
    const float cross = (U(b) - U(a)) * (W(c) - W(a)) - (U(c) - U(a)) * (W(b) - W(a));
    // Refuses slivers and corners that turn against the polygon's winding. The negated comparisons
    // also refuse a cross product that is not a number.
    if (!(std::fabs(cross) > 1e-6f) || !(cross * static_cast<float>(FOrientation) > 0))
        return a.Key;
    auto same = [](const Node &p, const Node &q) {
        return p.Pos[0] == q.Pos[0] && p.Pos[1] == q.Pos[1] && p.Pos[2] == q.Pos[2];
    };
    // Walks the rest of the loop, from the node after c round to a; with three nodes left there is
    // nothing to test.
    for (int32_t iw = b.Next == ia ? ia : c.Next; iw != ia; iw = FNodes[static_cast<size_t>(iw)].Next) {
        const Node &w = FNodes[static_cast<size_t>(iw)];
        // A loop may pass through one position twice, and such a copy of a corner must not block
        // the ear.
        if (same(w, a) || same(w, b) || same(w, c))
            continue;
        if (Inside(w, a, b, c))
            return a.Key;
    }
    const float au = U(a), aw = W(a), bu = U(b), bw = W(b), cu = U(c), cw = W(c);
    const float da = (bu - au) * (cu - au) + (bw - aw) * (cw - aw);
    const float db = (au - bu) * (cu - bu) + (aw - bw) * (cw - bw);
    const float dc = (au - cu) * (bu - cu) + (aw - cw) * (bw - cw);
    const float d = 2 * (da * db + da * dc + db * dc);
    if (d == 0)
        return a.Key;
    // Weights of the circle's centre. For a = (0,0), b = (2,0), c = (0,2) they are 0, 16 and 16
    // with d = 32, which gives the centre (1,1) and the key 2.
    const float ka = da * (db + dc), kb = db * (da + dc), kc = dc * (da + db);
    const float ou = (ka * au + kb * bu + kc * cu) / d;
    const float ow = (ka * aw + kb * bw + kc * cw) / d;
    const float key = (ou - au) * (ou - au) + (ow - aw) * (ow - aw);
    // A key that is not a number would upset the heap: no ear.
    a.Key = std::isnan(key) ? PR_NO_EAR : key;
    return a.Key;
}

// The heap compares current keys: a dirty key is recomputed when met.
void PrTriangulator::HeapUp(int32_t slot)
{
    while (slot > 0) {
        const int32_t parent = (slot - 1) / 2;
        if (!(KeyOf(FHeap[static_cast<size_t>(slot)]) < KeyOf(FHeap[static_cast<size_t>(parent)])))
            break;
        std::swap(FHeap[static_cast<size_t>(slot)], FHeap[static_cast<size_t>(parent)]);
        // Slot must follow each swap, since HeapRemove and HeapRestore find a node's entry through
        // it.
        FNodes[static_cast<size_t>(FHeap[static_cast<size_t>(slot)])].Slot = slot;
        FNodes[static_cast<size_t>(FHeap[static_cast<size_t>(parent)])].Slot = parent;
        slot = parent;
    }
}

void PrTriangulator::HeapDown(int32_t slot)
{
    const auto count = static_cast<int32_t>(FHeap.size());
    for (;;) {
        int32_t best = slot;
        const int32_t l = 2 * slot + 1, r = l + 1;
        auto key = [&](int32_t s) { return KeyOf(FHeap[static_cast<size_t>(s)]); };
        if (l < count && key(l) < key(best))
            best = l;
        if (r < count && key(r) < key(best))
            best = r;
        if (best == slot)
            return;
        std::swap(FHeap[static_cast<size_t>(slot)], FHeap[static_cast<size_t>(best)]);
        FNodes[static_cast<size_t>(FHeap[static_cast<size_t>(slot)])].Slot = slot;
        FNodes[static_cast<size_t>(FHeap[static_cast<size_t>(best)])].Slot = best;
        slot = best;
    }
}

void PrTriangulator::HeapRemove(int32_t node)
{
    const int32_t slot = FNodes[static_cast<size_t>(node)].Slot;
    // A negative slot marks a node that is no longer in the heap.
    if (slot < 0)
        return;
    FNodes[static_cast<size_t>(node)].Slot = -1;
    const auto last = static_cast<int32_t>(FHeap.size()) - 1;
    const int32_t moved = FHeap[static_cast<size_t>(last)];
    FHeap.pop_back();
    if (slot != last) {
        // The last entry fills the gap. It may come from another branch, so it can be smaller than
        // its new parent as well as larger than its children.
        FHeap[static_cast<size_t>(slot)] = moved;
        FNodes[static_cast<size_t>(moved)].Slot = slot;
        HeapRestore(moved);
    }
}

void PrTriangulator::HeapRestore(int32_t node)
{
    if (FNodes[static_cast<size_t>(node)].Slot < 0)
        return;
    HeapUp(FNodes[static_cast<size_t>(node)].Slot);
    // The slot is read again because HeapUp may have moved the node.
    HeapDown(FNodes[static_cast<size_t>(node)].Slot);
}

void PrTriangulator::Triangulate()
{
    const auto n = static_cast<int32_t>(FNodes.size());
    if (n < 3) {
        FNodes.clear();
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        FNodes[static_cast<size_t>(i)].Next = (i + 1) % n;
        FNodes[static_cast<size_t>(i)].Prev = (i + n - 1) % n;
    }
    // A lone triangle is passed on without any test, even if it is degenerate.
    if (n == 3) {
        Emit(0);
        FNodes.clear();
        return;
    }
    // Newell's normal over the closed loop.
    double nx = 0, ny = 0, nz = 0;
    // A counter-clockwise unit square in the xy plane sums to nz = 2, twice its area.
    for (int32_t i = 0; i < n; ++i) {
        const float *a = FNodes[static_cast<size_t>(i)].Pos;
        const float *b = FNodes[static_cast<size_t>((i + 1) % n)].Pos;
        nx += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
        ny += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
        nz += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
    }
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0 && std::isfinite(len)) {
        FNormal[0] = static_cast<float>(nx / len);
        FNormal[1] = static_cast<float>(ny / len);
        FNormal[2] = static_cast<float>(nz / len);
    } else {
        // A zero normal ends up dropping z with orientation 1 below.
        FNormal[0] = FNormal[1] = FNormal[2] = 0;
    }
    // Drops the axis with the largest normal component, which keeps the projection from collapsing
    // to a line.
    const float ax = std::fabs(FNormal[0]), ay = std::fabs(FNormal[1]), az = std::fabs(FNormal[2]);
    uint32_t dropped;
    if (ax <= ay)
        dropped = ay > az ? 1 : 2;
    else
        dropped = ax <= az ? 2 : 0;
    // The kept axes stay in cyclic order, so the sign of the dropped component gives the projected
    // winding: normal (0.1, -0.9, 0.3) drops y, keeps z and x, and has orientation -1.
    FU = dropped == 2 ? 0 : dropped == 1 ? 2 : 1;
    FW = dropped == 2 ? 1 : dropped == 1 ? 0 : 2;
    FOrientation = FNormal[dropped] < 0 ? -1 : 1;

    FHeap.clear();
    FHeap.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        FNodes[static_cast<size_t>(i)].Slot = i;
        FHeap.push_back(i);
    }
    // Builds the heap from the last slot that has a child; with 5 nodes that is slot 1. Keys are
    // computed here, so links, axes and orientation must already be set.
    for (int32_t i = n / 2 - 1; i >= 0; --i)
        HeapDown(i);
    FCount = n;
    while (FCount >= 3) {
        const int32_t a = FHeap.front();
        if (KeyOf(a) == PR_NO_EAR)
            break;
        const int32_t b = FNodes[static_cast<size_t>(a)].Next;
        // b leaves the heap but keeps its Next, which is still needed to close the loop.
        HeapRemove(b);
        Emit(a);
        const int32_t c = FNodes[static_cast<size_t>(b)].Next;
        FNodes[static_cast<size_t>(a)].Next = c;
        FNodes[static_cast<size_t>(c)].Prev = a;
        --FCount;
        const int32_t p = FNodes[static_cast<size_t>(a)].Prev;
        // Of the nodes that remain, only a and its predecessor had b as a corner of their
        // triangle.
        FNodes[static_cast<size_t>(a)].Dirty = true;
        FNodes[static_cast<size_t>(p)].Dirty = true;
        HeapRestore(a);
        HeapRestore(p);
    }
    // With forcing on, what is left is cut as a fan around one node without ear tests: 5 remaining
    // vertices give 3 triangles. Otherwise that part stays uncovered.
    if (FCount >= 3 && FForced && !FHeap.empty()) {
        const int32_t a = FHeap.front();
        while (FCount >= 3) {
            const int32_t b = FNodes[static_cast<size_t>(a)].Next;
            Emit(a);
            const int32_t c = FNodes[static_cast<size_t>(b)].Next;
            FNodes[static_cast<size_t>(a)].Next = c;
            FNodes[static_cast<size_t>(c)].Prev = a;
            --FCount;
        }
    }
    FNodes.clear();
    FHeap.clear();
}

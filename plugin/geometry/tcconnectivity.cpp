#include "tcconnectivity.h"

#include "tcbitstream.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

bool OrderLink(TCVertexStar &star)
{
    const int32_t size = static_cast<int32_t>(star.Size());
    for (int32_t i = 0; i + 1 < size; ++i) {
        int32_t j = i + 1;
        while (j < size && star.From[j] != star.To[i])
            ++j;
        if (j >= size)
            return false;
        std::swap(star.From[i + 1], star.From[j]);
        std::swap(star.To[i + 1], star.To[j]);
        std::swap(star.Corners[i + 1], star.Corners[j]);
    }
    return true;
}

void SwapEntries(TCVertexStar &star, int32_t a, int32_t b)
{
    std::swap(star.From[a], star.From[b]);
    std::swap(star.To[a], star.To[b]);
    std::swap(star.Corners[a], star.Corners[b]);
}

void ClassifyVertex(std::vector<TCVertexStar> &stars, int32_t r)
{
    TCVertexStar &star = stars[r];
    const int32_t size = static_cast<int32_t>(star.Size());
    if (size == 0) {
        star.Kind = TC_KIND_INTERIOR;
        return;
    }
    for (int32_t i = 0; i < size; ++i) {
        stars[star.From[i]].Mark = 0;
        stars[star.To[i]].Mark = 0;
    }
    star.Kind = TC_STAR_NONMANIFOLD;
    for (int32_t i = 0; i < size; ++i) {
        int16_t &x = stars[star.From[i]].Mark;
        if (x == 0 || x == 2)
            ++x;
        else
            return;
        int16_t &y = stars[star.To[i]].Mark;
        if (y == 0)
            y = 2;
        else if (y == 1)
            y = 3;
        else
            return;
    }
    int32_t startCount = 0, endCount = 0, start = -1;
    for (int32_t i = 0; i < size; ++i) {
        if (stars[star.From[i]].Mark == 1) {
            ++startCount;
            start = i;
        }
        if (stars[star.To[i]].Mark == 2)
            ++endCount;
    }
    if (startCount == 0 && endCount == 0) {
        bool allThree = true;
        for (int32_t i = 0; i < size; ++i)
            allThree = allThree && stars[star.From[i]].Mark == 3 && stars[star.To[i]].Mark == 3;
        if (allThree && OrderLink(star) && size != 2)
            star.Kind = TC_KIND_INTERIOR;
        return;
    }
    if (startCount != 1 || endCount != 1)
        return;
    SwapEntries(star, 0, start);
    if (OrderLink(star))
        star.Kind = TC_KIND_BOUNDARY;
}

// The split copy n takes over triangle t from the vertex it was cut from:
// the other two corners' links point at n from now on.
void UpdateAdjacentTriangle(std::vector<TCVertexStar> &stars, int32_t x, int32_t y, int32_t corner, int32_t n)
{
    const int32_t t = corner / 3;
    TCVertexStar &sx = stars[x];
    for (uint32_t i = 0; i < sx.Size(); ++i)
        if (sx.Corners[i] / 3 == t)
            sx.To[i] = n;
    TCVertexStar &sy = stars[y];
    for (uint32_t i = 0; i < sy.Size(); ++i)
        if (sy.Corners[i] / 3 == t)
            sy.From[i] = n;
}

void SplitVertex(std::vector<TCVertexStar> &stars, int32_t v, const std::vector<int32_t> &triangleFaces)
{
    for (uint32_t i = 0; i < stars[v].Size(); ++i) {
        stars[stars[v].From[i]].Dirty = 1;
        stars[stars[v].To[i]].Dirty = 1;
    }
    while (stars[v].Kind == TC_STAR_NONMANIFOLD && stars[v].Size() > 0) {
        std::vector<int32_t> piece = TCChooseFanPiece(stars[v], triangleFaces);
        // Always cut off something, and never everything, so that each round
        // leaves v with fewer triangles.
        if (piece.empty() || piece.size() >= stars[v].Size())
            piece.assign(1, 0);
        std::vector<uint8_t> chosen(stars[v].Size(), 0);
        for (int32_t e : piece)
            chosen[e] = 1;
        TCVertexStar copy;
        copy.VertexId = stars[v].VertexId;
        for (int32_t e : piece) {
            copy.From.push_back(stars[v].From[e]);
            copy.To.push_back(stars[v].To[e]);
            copy.Corners.push_back(stars[v].Corners[e]);
        }
        TCVertexStar rest;
        for (uint32_t i = 0; i < stars[v].Size(); ++i) {
            if (chosen[i])
                continue;
            rest.From.push_back(stars[v].From[i]);
            rest.To.push_back(stars[v].To[i]);
            rest.Corners.push_back(stars[v].Corners[i]);
        }
        stars[v].From.swap(rest.From);
        stars[v].To.swap(rest.To);
        stars[v].Corners.swap(rest.Corners);
        const int32_t n = static_cast<int32_t>(stars.size());
        stars.push_back(std::move(copy));
        for (uint32_t i = 0; i < stars[n].Size(); ++i)
            UpdateAdjacentTriangle(stars, stars[n].From[i], stars[n].To[i], stars[n].Corners[i], n);
        ClassifyVertex(stars, v);
    }
    stars[v].Dirty = 0;
}

} // namespace

std::vector<int32_t> TCChooseFanPiece(const TCVertexStar &star, const std::vector<int32_t> &triangleFaces)
{
    const int32_t n = static_cast<int32_t>(star.Size());
    std::vector<int32_t> face(n);
    for (int32_t e = 0; e < n; ++e) {
        const int32_t t = star.Corners[e] / 3;
        face[e] = t >= 0 && size_t(t) < triangleFaces.size() ? triangleFaces[t] : -1;
    }
    const auto reverse = [&](int32_t a, int32_t b) {
        return star.From[a] == star.To[b] && star.To[a] == star.From[b];
    };
    // g follows e: e's second is g's first.
    const auto follows = [&](int32_t e, int32_t g) {
        return g != e && star.To[e] == star.From[g] && !reverse(e, g);
    };
    std::vector<uint8_t> chainStart(n, 1), chainEnd(n, 1);
    for (int32_t e = 0; e < n; ++e)
        for (int32_t g = 0; g < n; ++g)
            if (follows(e, g) && face[e] == face[g]) {
                chainEnd[e] = 0;
                chainStart[g] = 0;
            }
    std::vector<std::vector<int32_t>> links(n), successors(n);
    for (int32_t e = 0; e < n; ++e) {
        for (int32_t g = 0; g < n; ++g) {
            if (star.From[g] == star.To[e])
                successors[e].push_back(g);
            if (!follows(e, g))
                continue;
            if (chainEnd[e]) {
                if (chainStart[g])
                    links[e].push_back(g);
            } else if (face[g] == face[e] && links[e].empty()) {
                links[e].push_back(g);
            }
        }
    }

    std::vector<int32_t> best;
    for (int32_t s = 0; s < n; ++s) {
        if (!chainStart[s])
            continue;
        std::vector<uint8_t> visited(n, 0);
        std::vector<int32_t> path;
        std::vector<std::pair<int32_t, size_t>> frames;
        best.clear();
        const auto enter = [&](int32_t e) {
            visited[e] = 1;
            for (int32_t g : successors[e])
                if (visited[g] && g != s)
                    return false;
            path.push_back(e);
            frames.push_back({e, 0});
            return true;
        };
        bool closed = false;
        if (enter(s)) {
            while (!frames.empty() && !closed) {
                auto &[e, next] = frames.back();
                if (next < links[e].size()) {
                    const int32_t g = links[e][next++];
                    if (!visited[g])
                        enter(g);
                    else if (g == s)
                        closed = true;
                    continue;
                }
                size_t keep = path.size();
                while (keep > 0 && !chainEnd[path[keep - 1]])
                    --keep;
                if (keep > best.size())
                    best.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(keep));
                path.pop_back();
                frames.pop_back();
            }
        }
        if (closed)
            return path;
    }
    return best;
}

uint32_t TCCutManifolds(const TCMesh &mesh, std::vector<TCVertexStar> &stars)
{
    stars.clear();
    int32_t largest = 0;
    for (int32_t v : mesh.Triangles)
        largest = std::max(largest, v);
    const size_t count = mesh.Triangles.empty() ? 0 : size_t(largest) + 1;
    stars.resize(count);
    std::vector<uint32_t> sizes(count, 0);
    for (int32_t v : mesh.Triangles)
        if (++sizes[v] > TC_MAX_STAR_SIZE)
            return TCERR_INVALIDGEOMETRY;
    for (size_t v = 0; v < count; ++v) {
        stars[v].VertexId = static_cast<int32_t>(v);
        stars[v].From.reserve(sizes[v]);
        stars[v].To.reserve(sizes[v]);
        stars[v].Corners.reserve(sizes[v]);
    }
    const uint32_t triangles = mesh.TriangleCount();
    for (uint32_t t = 0; t < triangles; ++t) {
        const int32_t *c = &mesh.Triangles[3 * t];
        for (int k = 0; k < 3; ++k) {
            TCVertexStar &s = stars[c[k]];
            s.From.push_back(c[(k + 1) % 3]);
            s.To.push_back(c[(k + 2) % 3]);
            s.Corners.push_back(static_cast<int32_t>(3 * t + k));
        }
    }
    for (;;) {
        bool found = false;
        const size_t records = stars.size();
        for (size_t r = 0; r < records; ++r) {
            if (stars[r].Dirty) {
                ClassifyVertex(stars, static_cast<int32_t>(r));
                stars[r].Dirty = 0;
            }
            if (stars[r].Kind == TC_STAR_NONMANIFOLD) {
                found = true;
                OrderLink(stars[r]);
                SplitVertex(stars, static_cast<int32_t>(r), mesh.TriangleFaces);
            }
        }
        if (!found)
            break;
    }
    return TC_OK;
}

uint32_t TCBuildGraph(std::vector<TCVertexStar> &stars, const std::vector<uint8_t> &edgeFlags, TCGraph &graph,
                      int64_t &toCode)
{
    graph = TCGraph();
    const int32_t count = static_cast<int32_t>(stars.size());
    int64_t withTriangles = 0;
    for (const TCVertexStar &s : stars)
        withTriangles += s.Size() > 0;

    // Boundary loops: each boundary star leads to the next by its last link edge.
    for (TCVertexStar &s : stars)
        s.Mark = 1;
    int32_t loops = 0;
    for (int32_t r = 0; r < count; ++r) {
        if (stars[r].Kind != TC_KIND_BOUNDARY || stars[r].Mark != 1)
            continue;
        int32_t v = r;
        do {
            if (stars[v].Kind != TC_KIND_BOUNDARY || stars[v].Mark != 1)
                return TCERR_INVALIDGEOMETRY;
            stars[v].Mark = 2;
            v = stars[v].To.back();
        } while (v != r);
        ++loops;
    }

    size_t slots = 0;
    for (const TCVertexStar &s : stars)
        slots += s.Size() + (s.Kind == TC_KIND_BOUNDARY ? 3 : 0);
    graph.Vertices.reserve(stars.size() + size_t(loops));
    graph.ReserveSlots(slots);
    for (int32_t r = 0; r < count; ++r) {
        const TCVertexStar &s = stars[r];
        const int32_t size = static_cast<int32_t>(s.Size());
        const bool boundary = s.Kind == TC_KIND_BOUNDARY;
        const int32_t v = graph.AddVertex(boundary ? size + 2 : size,
                                          boundary ? TC_KIND_BOUNDARY : TC_KIND_INTERIOR, s.VertexId, 0);
        for (int32_t k = 0; k < size; ++k) {
            graph.Neighbour(v, k) = s.From[k];
            graph.Corner(v, k) = s.Corners[k];
            graph.Flag(v, k) = edgeFlags[s.Corners[k]];
        }
        if (boundary) {
            graph.Neighbour(v, size) = s.To.back();
            graph.Flag(v, size) = 1;
        }
    }
    // Loops in scan order; the first found takes the highest-numbered dummy.
    std::vector<int32_t> loopStart, loopLength;
    for (int32_t r = 0; r < count; ++r) {
        if (graph.Vertices[r].Kind != TC_KIND_BOUNDARY || graph.Vertices[r].Mark != 1)
            continue;
        int32_t length = 0, v = r;
        do {
            graph.Vertices[v].Mark = 2;
            v = graph.Neighbour(v, graph.Valence(v) - 2);
            ++length;
        } while (v != r);
        loopStart.push_back(r);
        loopLength.push_back(length);
    }
    if (static_cast<int32_t>(loopStart.size()) != loops)
        return TCERR_INVALIDGEOMETRY;
    for (int32_t i = 0; i < loops; ++i)
        graph.AddVertex(loopLength[loops - 1 - i], TC_KIND_DUMMY, -1, 0);
    for (int32_t i = 0; i < loops; ++i) {
        const int32_t dummy = count + loops - 1 - i;
        int32_t v = loopStart[i], slot = 0;
        do {
            graph.Neighbour(v, graph.Valence(v) - 1) = dummy;
            graph.Neighbour(dummy, slot++) = v;
            v = graph.Neighbour(v, graph.Valence(v) - 2);
        } while (v != loopStart[i]);
    }
    for (TCGraphVertex &vertex : graph.Vertices)
        vertex.Mark = 1;
    toCode = withTriangles + loops;
    return TC_OK;
}

namespace {

// Whether w is among x's neighbours.
inline bool HasNeighbour(const TCGraphVertex &x, const int32_t *neighbours, size_t slotCount, int32_t w)
{
    return TCFindInRing(neighbours + x.First, x.Valence, size_t(x.First) + 8 <= slotCount, w) >= 0;
}

// The faces of an all-triangle model as vertex ids, straight from the graph:
// the same list, and the same verdict, as making the triangles and then
// listing v's own triangles from its last slot, without the corner ids no
// later stage of such a model reads. 1 done, 0 damage, -1 when some vertex
// is its own neighbour (the general way handles that). `key` is the order
// number of a real vertex, -1 for a dummy, and key[-1] is -1.
// Kept out of line, so that the general way's loop is compiled on its own.
[[gnu::noinline]] int FacesAsVertices(const TCGraph &graph, const std::vector<int32_t> &order,
                                      const int32_t *key, uint64_t expected, std::vector<int32_t> &list)
{
    list.resize(4 * size_t(expected));
    int32_t *out = list.data();
    uint64_t made = 0;
    const TCGraphVertex *vertices = graph.Vertices.data();
    const int32_t *neighbours = graph.Neighbours.data();
    const size_t slotCount = graph.Neighbours.size();
    // Slot p makes the triangle (v, slot p, slot p + 1) when both come later.
    const auto make = [&](const TCGraphVertex &vertex, int32_t v, int32_t a, int32_t b) {
        if (made >= expected || !HasNeighbour(vertices[a], neighbours, slotCount, b) ||
            !HasNeighbour(vertices[b], neighbours, slotCount, v))
            return false;
        out[0] = vertex.VertexId;
        out[1] = vertices[a].VertexId;
        out[2] = vertices[b].VertexId;
        out[3] = -1;
        out += 4;
        ++made;
        return true;
    };
    for (int32_t v : order) {
        const TCGraphVertex &vertex = vertices[v];
        const int32_t own = key[v];
        const int32_t valence = vertex.Valence;
        if (valence <= 0)
            continue;
        const int32_t *slots = neighbours + vertex.First;
        // Every slot is looked at before any triangle is made, so a vertex
        // that is its own neighbour is always seen; anything this way rejects
        // before, the general way rejects too.
        if (valence <= 32) {
            // Which slots come later, as bits, so that the triangles are
            // found without a branch per slot.
            uint32_t later = 0;
            bool self = false;
            if (valence <= 8 && size_t(vertex.First) + 8 <= slotCount) {
                // Eight slots whatever the valence (those past it belong to
                // other vertices and are cut off), so no loop exit to guess.
                for (int32_t k = 0; k < 8; ++k)
                    later |= uint32_t(key[std::max(slots[k], -1)] > own) << k;
                later &= (1u << valence) - 1u;
                self = TCFindInRing(slots, valence, true, v) >= 0;
            } else {
                for (int32_t k = 0; k < valence; ++k) {
                    const int32_t b = std::max(slots[k], -1);
                    self |= b == v;
                    later |= uint32_t(key[b] > own) << k;
                }
            }
            if (self)
                return -1;
            uint32_t triangles = later & ((later >> 1) | ((later & 1u) << (valence - 1)));
            // The list starts from the last slot.
            const int32_t last = valence - 1;
            if ((triangles >> last) & 1u) {
                if (!make(vertex, v, slots[last], slots[0]))
                    return 0;
                triangles &= ~(1u << last);
            }
            for (; triangles != 0; triangles &= triangles - 1) {
                const int32_t p = __builtin_ctz(triangles);
                if (!make(vertex, v, slots[p], slots[p + 1]))
                    return 0;
            }
            continue;
        }
        int32_t a = slots[valence - 1];
        for (int32_t k = 0; k < valence; ++k)
            if (slots[k] == v)
                return -1;
        bool aLater = key[std::max(a, -1)] > own;
        for (int32_t k = 0; k < valence; ++k) {
            const int32_t b = slots[k];
            const bool bLater = key[std::max(b, -1)] > own;
            if (aLater && bLater && !make(vertex, v, a, b))
                return 0;
            a = b;
            aLater = bLater;
        }
    }
    return made == expected ? 1 : 0;
}

} // namespace

bool TCBuildTriangles(TCGraph &graph, const std::vector<int32_t> &order, TCMesh &mesh, bool withFaces,
                      bool asVertices, const std::vector<int32_t> *backs)
{
    uint64_t sum = 0;
    for (int32_t v : order) {
        const TCGraphVertex &vertex = graph.Vertices[v];
        sum += vertex.Kind == TC_KIND_BOUNDARY ? uint64_t(vertex.Valence - 2) : uint64_t(vertex.Valence);
    }
    if (sum % 3 != 0)
        return false;
    const uint64_t expected = sum / 3;
    // Every entry is set, so the table is made without zeroing.
    const size_t vertexCount = graph.Vertices.size();
    // One more entry in front, for "no neighbour".
    std::unique_ptr<int32_t[]> keys(new int32_t[vertexCount + 1]);
    int32_t *key = keys.get() + 1;
    key[-1] = -1;
    for (size_t v = 0; v < vertexCount; ++v)
        key[v] = graph.IsDummy(int32_t(v)) ? -1 : graph.Vertices[v].Order;
    if (withFaces && asVertices) {
        mesh.Triangles.clear();
        const int done = FacesAsVertices(graph, order, key, expected, mesh.CornerList);
        if (done >= 0)
            return done == 1;
    }
    // A graph rebuilt with its neighbours only gets its corner ids here.
    if (graph.Corners.size() != graph.Neighbours.size())
        graph.Corners.assign(graph.Neighbours.size(), -1);
    const int32_t *backSlots = backs != nullptr && !backs->empty() ? backs->data() : nullptr;
    // Written by index; cut to what was made on every way out.
    mesh.Triangles.assign(3 * expected, 0);
    int32_t *made = mesh.Triangles.data();
    // Faces of an all-triangle model, as TCFacetBinding lists them: v's own
    // triangles starting from its last slot. No later vertex writes a corner
    // of v, so they can be listed as soon as v is done.
    const size_t room = withFaces ? 4 * size_t(expected) : 0;
    mesh.CornerList.clear();
    if (withFaces)
        mesh.CornerList.resize(room);
    size_t used = 0;
    int32_t t = 0;
    const auto fail = [&] {
        mesh.Triangles.resize(3 * size_t(t));
        return false;
    };
    for (int32_t v : order) {
        const int32_t own = key[v];
        const int32_t valence = graph.Valence(v);
        const int32_t *slots = graph.Neighbours.data() + graph.Vertices[v].First;
        // Each slot is the b of one pair and the a of the next: test it
        // once, without a branch (key[-1] stands for every missing neighbour).
        int32_t next = valence > 0 ? slots[0] : -1;
        bool nextLater = key[std::max(next, -1)] > own;
        for (int32_t k = 0; k < valence; ++k) {
            const int32_t a = next, b = slots[k + 1 < valence ? k + 1 : 0];
            const bool later = key[std::max(b, -1)] > own;
            const bool both = nextLater && later;
            next = b;
            nextLater = later;
            if (!both)
                continue;
            if (uint64_t(t) >= expected)
                return fail();
            int32_t ab, bv;
            if (backSlots != nullptr) {
                // b's only slot pointing to v is the one linked to v's slot;
                // in a sound ring a holds b just before v.
                const uint32_t first = graph.Vertices[v].First;
                bv = backSlots[first + uint32_t(k + 1 < valence ? k + 1 : 0)];
                const TCGraphVertex &around = graph.Vertices[a];
                const int32_t av = backSlots[first + uint32_t(k)];
                const int32_t before = av == 0 ? around.Valence - 1 : av - 1;
                ab = graph.Neighbours[around.First + uint32_t(before)] == b ? before : graph.SlotOf(a, b);
            } else {
                ab = graph.SlotOf(a, b);
                bv = graph.SlotOf(b, v);
            }
            if (ab < 0 || bv < 0)
                return fail();
            made[3 * t] = graph.Vertices[v].VertexId;
            made[3 * t + 1] = graph.Vertices[a].VertexId;
            made[3 * t + 2] = graph.Vertices[b].VertexId;
            graph.Corner(v, k) = 3 * t;
            graph.Corner(a, ab) = 3 * t + 1;
            graph.Corner(b, bv) = 3 * t + 2;
            ++t;
        }
        if (!withFaces)
            continue;
        const int32_t *slotCorners = graph.Corners.data() + graph.Vertices[v].First;
        int32_t previous = valence - 1;
        for (int32_t k = 0; k < valence; previous = k++) {
            const int32_t a = slots[k], b = slots[previous];
            if (a < 0 || b < 0 || key[a] < own || key[b] < own)
                continue;
            const int32_t c = slotCorners[previous];
            if (c < 0 || used + 4 > room)
                return fail();
            // The triangle's other two corners in turn, from one remainder.
            const int32_t r = c % 3, base = c - r;
            const int32_t second = base + (r == 2 ? 0 : r + 1), third = base + (r == 0 ? 2 : r - 1);
            // Every corner numbered so far belongs to a triangle already made.
            mesh.CornerList[used++] = asVertices ? made[c] : c;
            mesh.CornerList[used++] = asVertices ? made[second] : second;
            mesh.CornerList[used++] = asVertices ? made[third] : third;
            mesh.CornerList[used++] = -1;
        }
    }
    mesh.CornerList.resize(used);
    mesh.Triangles.resize(3 * size_t(t));
    return uint64_t(t) == expected;
}

bool TCFacetBinding(const TCGraph &graph, const std::vector<int32_t> &order, uint32_t triangleCount,
                    std::vector<int32_t> &corners, const std::vector<int32_t> *reverse,
                    const std::vector<int32_t> *vertexOf)
{
    corners.clear();
    const size_t room = 4 * size_t(triangleCount);
    // When every real edge is a face edge each face is one triangle: the walk
    // from v along slot k closes the triangle of slot k - 1 at once, so it can
    // be read off without walking. A polygon model shows otherwise at once.
    bool triangles = true;
    for (size_t v = 0; v < graph.Vertices.size() && triangles; ++v) {
        const TCGraphVertex &vertex = graph.Vertices[v];
        const int32_t *slots = graph.Neighbours.data() + vertex.First;
        const int16_t *flags = graph.Flags.data() + vertex.First;
        const bool real = !graph.IsDummy(int32_t(v));
        for (int32_t k = 0; k < vertex.Valence; ++k)
            if (flags[k] != ((real && slots[k] >= 0 && !graph.IsDummy(slots[k])) ? 1 : 0)) {
                triangles = false;
                break;
            }
    }
    if (triangles) {
        // key: order number of a real vertex, -1 for a dummy.
        std::vector<int32_t> key(graph.Vertices.size());
        for (size_t v = 0; v < key.size(); ++v)
            key[v] = graph.IsDummy(int32_t(v)) ? -1 : graph.Vertices[v].Order;
        corners.resize(room);
        size_t used = 0;
        for (int32_t v : order) {
            const TCGraphVertex &vertex = graph.Vertices[v];
            const int32_t *slots = graph.Neighbours.data() + vertex.First;
            const int32_t *slotCorners = graph.Corners.data() + vertex.First;
            const int32_t own = key[v];
            int32_t previous = vertex.Valence - 1;
            for (int32_t k = 0; k < vertex.Valence; previous = k++) {
                const int32_t a = slots[k], b = slots[previous];
                if (a < 0 || b < 0 || key[a] < own || key[b] < own)
                    continue;
                const int32_t c = slotCorners[previous];
                if (c < 0 || used + 4 > room || (vertexOf != nullptr && size_t(c) >= vertexOf->size()))
                    return false;
                const int32_t base = c - c % 3;
                const int32_t listed[3] = {c, base + (c + 1) % 3, base + (c + 2) % 3};
                for (const int32_t corner : listed)
                    corners[used++] = vertexOf != nullptr ? (*vertexOf)[size_t(corner)] : corner;
                corners[used++] = -1;
            }
        }
        corners.resize(used);
        return true;
    }
    // A walk longer than triangleCount + 2 steps is damage, so its corners
    // and slots fit in buffers of that size made once.
    corners.resize(room);
    int32_t *out = corners.data();
    size_t used = 0;
    const size_t longest = size_t(triangleCount) + 3;
    std::unique_ptr<int32_t[]> path(new int32_t[longest]);
    std::unique_ptr<uint32_t[]> pathSlots(new uint32_t[longest]);
    const TCGraphVertex *vertices = graph.Vertices.data();
    const int32_t *neighbours = graph.Neighbours.data();
    const int32_t *slotCorners = graph.Corners.data();
    const int16_t *flags = graph.Flags.data();
    // Face edges no listed face has walked yet. The walk is fixed by its
    // first slot, so a walk from a walked slot runs round the same face into
    // its first vertex, which comes earlier in the order: it could not complete.
    // Every entry is set below, so the tables are made without zeroing.
    const size_t slotCount = graph.Flags.size();
    std::unique_ptr<bool[]> unwalked(new bool[slotCount]);
    for (size_t i = 0; i < slotCount; ++i)
        unwalked[i] = flags[i] == 1;
    const int32_t *reverseSlots = reverse != nullptr ? reverse->data() : nullptr;
    // Corner ids come from the triangle builder, so in the triangles' range;
    // with `vertexOf` they are checked against it all the same.
    const uint32_t cornerCount =
        vertexOf != nullptr ? static_cast<uint32_t>(vertexOf->size()) : std::numeric_limits<uint32_t>::max();
    // Whether each vertex is a dummy, in a table small enough to stay in the
    // nearest cache while the walks turn round their vertices.
    const size_t vertexCount = graph.Vertices.size();
    std::unique_ptr<bool[]> dummies(new bool[vertexCount]);
    for (size_t v = 0; v < vertexCount; ++v)
        dummies[v] = vertices[v].Kind == TC_KIND_DUMMY;
    const bool *isDummy = dummies.get();
    const auto fail = [&] {
        corners.resize(used);
        return false;
    };
    for (int32_t start : order) {
        const int32_t startOrder = vertices[start].Order;
        const uint32_t startFirst = vertices[start].First;
        const int32_t startValence = vertices[start].Valence;
        for (int32_t k = 0; k < startValence; ++k) {
            if (!unwalked[startFirst + uint32_t(k)])
                continue;
            // Walk the face to the left of the edge start -> neighbour k.
            size_t length = 0;
            int32_t previous = start, current = neighbours[startFirst + uint32_t(k)], via = k;
            bool complete = false;
            for (;;) {
                if (current < 0 || vertices[current].Order < startOrder)
                    break;
                const uint32_t taken = vertices[previous].First + uint32_t(via);
                pathSlots[length] = taken;
                // previous is an ordered vertex here, so the table has its slots.
                const int32_t s =
                    reverseSlots != nullptr ? reverseSlots[taken] : graph.SlotOf(current, previous);
                if (s < 0)
                    return fail();
                const uint32_t first = vertices[current].First;
                path[length++] = slotCorners[first + uint32_t(s)];
                if (current == start) {
                    complete = true;
                    break;
                }
                if (length > size_t(triangleCount) + 2)
                    return fail();
                // s is one of current's slots, so each turn wraps by one step at most.
                const int32_t valence = vertices[current].Valence;
                int32_t slot = s, next = -1;
                for (int32_t turn = 0; turn + 1 < valence; ++turn) {
                    slot = slot + 1 >= valence ? slot + 1 - valence : slot + 1;
                    if (isDummy[neighbours[first + uint32_t(slot)]])
                        break;
                    if (flags[first + uint32_t(slot)] == 1) {
                        next = slot;
                        break;
                    }
                }
                if (next < 0)
                    break;
                previous = current;
                via = next;
                current = neighbours[first + uint32_t(next)];
            }
            if (!complete)
                continue;
            if (used + length + 1 > room)
                return fail();
            // A failure drops the whole list, so the slots may be marked as we go.
            for (size_t i = length; i-- > 0;) {
                const int32_t corner = path[i];
                if (corner < 0 || uint32_t(corner) >= cornerCount)
                    return fail();
                out[used++] = vertexOf != nullptr ? vertexOf->data()[corner] : corner;
                unwalked[pathSlots[i]] = false;
            }
            out[used++] = -1;
        }
    }
    corners.resize(used);
    return true;
}

void TCVertexOrderMap(const TCGraph &graph, const std::vector<int32_t> &order, std::vector<int32_t> &map)
{
    map.clear();
    for (int32_t v : order)
        map.push_back(graph.Vertices[v].VertexId);
}

void TCCornerSourceMap(const std::vector<int32_t> &faces, const TCTriangulation &triangulation,
                       std::vector<int32_t> &map)
{
    map.clear();
    for (int32_t c : faces)
        map.push_back(c < 0 ? -1 : triangulation.CornerPositions[c]);
}

void TCFaceOrderMap(const std::vector<int32_t> &faces, const TCTriangulation &triangulation,
                    std::vector<int32_t> &map)
{
    map.clear();
    bool open = false;
    for (int32_t c : faces) {
        if (c < 0) {
            open = false;
            continue;
        }
        if (!open) {
            map.push_back(triangulation.Faces[c / 3]);
            open = true;
        }
    }
}

/*
 * Stores a mesh as triangles over shared vertex and texture arrays, and derives its normals,
 * bounds, visibility and ray hits. Polygon chains are cut into triangles whose indices lie in one
 * common array, six words each or nine with texture coordinates; each triangle points into that
 * array, so it must not be reallocated without setting the pointers again. Update turns vertices
 * and triangles into face and vertex normals, which Pick needs. Materials are links: when one is
 * deleted, the mesh is told and its triangles drop it. After direct edits to triangles, Touch
 * brings the material links up to date.
 */
#include "meshobject.h"

#include "materialnode.h"
#include "renderinterface.h"
#include "worldcontainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {
// Added under the square root of every normalisation so a zero vector stays finite.
constexpr float ZWORLD_NORMAL_EPSILON = 1.1754944e-38f;

// Edge k is smooth when bit k is set. A word has 32 bits and a shift by 32 or more is undefined,
// so later edges of large polygons count as hard.
uint32_t EdgeBit(uint32_t word, uint32_t k)
{
    return k < 32 ? (word >> k) & 1u : 0u;
}

// For a zero vector the scale is large but finite, and zero times it is still zero, so no NaN
// arises.
void Normalise(float *v)
{
    const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + ZWORLD_NORMAL_EPSILON);
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
}

// The result is written component by component while the inputs are still read, so out must not be
// a or b.
void Cross(const float *a, const float *b, float *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Sub(const float *a, const float *b, float *out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// Shading type of a triangle's material; one without material shades as
// the default material does.
uint32_t ShadingOf(const CMeshTriangle &triangle)
{
    return triangle.Material ? triangle.Material->GetShadingType() : ZWORLD_SHADING_GOURAUD;
}
// A triangle with two corners at one vertex.
bool IsDegenerate(const CMeshTriangle &t)
{
    return t.Index[0] == t.Index[1] || t.Index[1] == t.Index[2] || t.Index[0] == t.Index[2];
}

} // namespace

CChunkNode *CreateMeshObject()
{
    return new CMeshObject;
}

// ---------------------------------------------------------------------------
// Polygons

CMeshPolygon::CMeshPolygon(uint32_t corners, bool hasUVs, const uint32_t *vertices, const uint32_t *uvs,
                           uint32_t smooth, CMaterialNode *material, bool copy)
    : Corners(corners), HasUVs(hasUVs && uvs ? 1 : 0), Smooth(smooth), Material(material),
      OwnsArrays(copy ? 1 : 0)
{
    if (copy) {
        // At least one word is allocated even for zero corners, and all start as 0, so a null
        // vertex array gives a polygon whose corners are all vertex 0.
        Vertices = new uint32_t[corners ? corners : 1]();
        if (vertices)
            std::copy(vertices, vertices + corners, Vertices);
        if (HasUVs) {
            UVs = new uint32_t[corners ? corners : 1]();
            std::copy(uvs, uvs + corners, UVs);
        }
    } else {
        // Borrowed arrays: the destructor leaves them alone, so they must outlive the polygon.
        Vertices = const_cast<uint32_t *>(vertices);
        UVs = HasUVs ? const_cast<uint32_t *>(uvs) : nullptr;
    }
}

// With withUVs set, the triangle must have nine index words, because words 6 to 8 are read.
CMeshPolygon::CMeshPolygon(const CMeshTriangle &triangle, bool withUVs)
    : Corners(3), HasUVs(withUVs ? 1 : 0), Smooth(triangle.Smooth), Material(triangle.Material), OwnsArrays(1)
{
    Vertices = new uint32_t[3];
    std::copy(triangle.Index, triangle.Index + 3, Vertices);
    if (withUVs) {
        UVs = new uint32_t[3];
        std::copy(triangle.Index + 6, triangle.Index + 9, UVs);
    }
}

// Deletes this polygon and those after it, but not those before. In a chain A, B, C, deleting B
// also deletes C and leaves A as the new end.
CMeshPolygon::~CMeshPolygon()
{
    if (FPrevious)
        FPrevious->FNext = nullptr;
    // Iteratively, so that long chains do not recurse.
    while (CMeshPolygon *next = FNext) {
        FNext = next->FNext;
        // Cut loose on both sides before the delete, so the nested destructor finds no neighbours
        // to unlink or delete.
        next->FNext = nullptr;
        next->FPrevious = nullptr;
        delete next;
    }
    if (OwnsArrays) {
        delete[] Vertices;
        delete[] UVs;
    }
}

// Takes out this one polygon and joins its neighbours to each other; the caller then has to delete
// it separately from the chain.
void CMeshPolygon::Detach()
{
    if (FPrevious)
        FPrevious->FNext = FNext;
    if (FNext)
        FNext->FPrevious = FPrevious;
    FPrevious = nullptr;
    FNext = nullptr;
}

// Works from any member of the chain and returns the last polygon of what was added. Passing that
// result to the next call keeps building a long chain linear, since the walk to the end is then
// empty. Null means nothing was linked, and the polygon still belongs to the caller.
CMeshPolygon *CMeshPolygon::Append(CMeshPolygon *polygon)
{
    if (!polygon || polygon == this)
        return nullptr;
    CMeshPolygon *joinedLast = polygon;
    if (polygon->FPrevious) {
        // A polygon from inside another chain comes alone; its followers stay behind, joined to
        // its predecessor.
        polygon->Detach();
    } else {
        // A free chain is linked whole, unless it holds this polygon.
        while (joinedLast->FNext) {
            joinedLast = joinedLast->FNext;
            // Linking a chain that already holds this polygon would close a ring, and each later
            // walk to the end would run forever.
            if (joinedLast == this)
                return nullptr;
        }
    }
    CMeshPolygon *last = this;
    while (last->FNext)
        last = last->FNext;
    last->FNext = polygon;
    polygon->FPrevious = last;
    return joinedLast;
}

// ---------------------------------------------------------------------------
// Construction and setters

CMeshObject::CMeshObject()
{
    AddTag(ZWORLD_TAG_MESH);
    SetPersistent(true);
    FRenderer.reset(CreateMeshDrawer());
    if (FRenderer)
        FRenderer->SetOwner(this);
}

CMeshObject::~CMeshObject() = default;

// Null or a count below 1 leaves the old vertices in place. The result says whether the mesh has
// vertices now, not whether this call stored them. Normals and bounds are not refreshed here.
bool CMeshObject::SetVertices(const float *vertices, int32_t count)
{
    if (vertices && count > 0) {
        FVertices.assign(vertices, vertices + static_cast<size_t>(count) * 3);
        FVertexCount = count;
    }
    return !FVertices.empty();
}

// Takes two floats per coordinate and treats bad input as SetVertices does: old values stay, and
// the result only tells whether there are some.
bool CMeshObject::SetUVs(const float *uvs, int32_t count)
{
    if (uvs && count > 0) {
        FUVs.assign(uvs, uvs + static_cast<size_t>(count) * 2);
        FUVCount = count;
    }
    return !FUVs.empty();
}

void CMeshObject::SetGeometryCompression(bool on, int32_t first, int32_t second)
{
    // Both values are clamped, then shifted, giving 10 to 18 for the first and 6 to 12 for the
    // second. A first of 12 becomes 8 and is stored as 18; a second of -1 becomes 0 and is stored
    // as 6.
    FCoderParam0 = static_cast<uint32_t>(std::clamp(first, 0, 8) + 10);
    FCoderParam4 = static_cast<uint32_t>(std::clamp(second, 0, 6) + 6);
    FCompression = on ? 1 : 0;
}

bool CMeshObject::GetGeometryCompression(uint32_t &param0, uint32_t &param4) const
{
    // The parameters are filled in even when compression is off; the result alone tells whether it
    // is on.
    param0 = FCoderParam0;
    param4 = FCoderParam4;
    return FCompression != 0;
}

// ---------------------------------------------------------------------------
// Triangulation

bool CMeshObject::SetPolygons(const CMeshPolygon *chain)
{
    // The old triangles go before the chain is looked at, so a null chain or one without usable
    // polygons leaves the mesh without triangles and returns false.
    FTriangles.clear();
    FIndexStorage.clear();
    FTriangleCount = 0;
    if (!chain)
        return false;
    // Polygons of fewer than three corners have no area: they are skipped.
    size_t count = 0;
    bool anyUVs = false;
    for (const CMeshPolygon *p = chain; p; p = p->GetNext())
        if (p->Corners >= 3 && p->Vertices) {
            // A polygon of n corners gives n - 2 triangles. The emitting pass below must arrive at
            // the same total, as the arrays are sized from this count.
            count += p->Corners - 2;
            anyUVs = anyUVs || (p->HasUVs && p->UVs);
        }
    // Nine words per triangle is the larger layout, so this limit keeps the index word count
    // within an int32_t.
    if (count == 0 || count > static_cast<size_t>(INT32_MAX / 9))
        return false;
    // One polygon with texture indices is enough to give each triangle nine words; polygons
    // without them get texture index 0.
    FIndexWords = anyUVs ? 9 : 6;
    // Sized in full before emit takes addresses into it. Growing it during the loop would leave
    // earlier triangles pointing at freed memory.
    FIndexStorage.assign(count * static_cast<size_t>(FIndexWords), 0);
    FTriangles.resize(count);
    size_t next = 0;
    auto emit = [&](const CMeshPolygon &p, uint32_t a, uint32_t b, uint32_t c, uint32_t smooth) {
        CMeshTriangle &t = FTriangles[next];
        t.Index = &FIndexStorage[next * static_cast<size_t>(FIndexWords)];
        t.Material = p.Material;
        t.Smooth = smooth;
        const uint32_t corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            t.Index[k] = p.Vertices[corners[k]];
            if (FIndexWords == 9)
                t.Index[6 + k] = p.HasUVs && p.UVs ? p.UVs[corners[k]] : 0;
        }
        ++next;
    };
    std::vector<std::pair<uint32_t, uint32_t>> arcs;
    for (const CMeshPolygon *p = chain; p; p = p->GetNext()) {
        const uint32_t n = p->Corners;
        if (n < 3 || !p->Vertices)
            continue;
        const uint32_t e = p->Smooth;
        if (n == 3) {
            emit(*p, 0, 1, 2, e & 7u);
            continue;
        }
        // A larger polygon first gives a central triangle on corners 0, s and 2s, then each of the
        // three arcs between them is halved until it spans one edge. For four corners s is 1: the
        // centre is 0, 1, 2, and the arc from 2 to 4 adds 2, 3, 0. For six corners s is 2: the
        // centre is 0, 2, 4, and the arcs add three more.
        const uint32_t s = n / 3;
        // A side that spans one edge is a real polygon edge and takes its smooth bit. A longer
        // side is a cut inside the polygon and is marked smooth, so that the cuts do not split the
        // shading.
        const uint32_t bit0 = s == 1 ? EdgeBit(e, 0) : 1u;
        const uint32_t bit1 = s == 1 ? EdgeBit(e, s) : 1u;
        const uint32_t bit2 = n - 2 * s == 1 ? EdgeBit(e, 2 * s) : 1u;
        emit(*p, 0, s, 2 * s, bit0 | bit1 << 1 | bit2 << 2);
        arcs.assign({{0, s}, {s, 2 * s}, {2 * s, n}});
        while (!arcs.empty()) {
            const auto [lo, hi] = arcs.back();
            arcs.pop_back();
            if (hi - lo <= 1)
                continue;
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint32_t b0 = mid - lo == 1 ? EdgeBit(e, lo) : 1u;
            const uint32_t b1 = hi - mid == 1 ? EdgeBit(e, mid) : 1u;
            // The end of the last arc is n, which wraps to corner 0. The side from hi back to lo
            // is an inner cut, hence the fixed 4 for its smooth bit.
            emit(*p, lo, mid, hi % n, b0 | b1 << 1 | 4u);
            arcs.push_back({lo, mid});
            arcs.push_back({mid, hi});
        }
    }
    FTriangleCount = static_cast<int32_t>(count);
    // Has to come after the triangles are filled, since the links are rebuilt from the materials
    // they name.
    FMaterialLinks.Follow(FTriangles);
    return true;
}

// ---------------------------------------------------------------------------
// Material links

void CMeshMaterialLinks::Follow(const std::vector<CMeshTriangle> &triangles)
{
    // Triangles come mostly sorted by material: runs collapse at once.
    std::vector<CMaterialNode *> named;
    for (const CMeshTriangle &t : triangles)
        if (t.Material && (named.empty() || named.back() != t.Material))
            named.push_back(t.Material);
    // The order by address serves to bring duplicates together for unique and has no other
    // meaning.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // Rebuilt from nothing, so materials that no triangle names any more are no longer followed.
    FEntries.clear();
    for (CMaterialNode *material : named)
        Add(material);
}

void CMeshMaterialLinks::Add(CMaterialNode *material)
{
    if (!material)
        return;
    for (const auto &entry : FEntries)
        if (entry->Link.Get() == material)
            return;
    // Each entry has its own allocation, so its link keeps its address when the vector grows.
    // LinkedNodeGone finds the entry by that address.
    auto entry = std::make_unique<CEntry>(static_cast<CNodeLinkListener *>(this), material);
    entry->Link = material;
    FEntries.push_back(std::move(entry));
}

void CMeshMaterialLinks::LinkedNodeGone(CNodeLink &link)
{
    for (const auto &entry : FEntries)
        if (&entry->Link == &link) {
            // The entry's own record of the material is used to find the triangles to clear. The
            // emptied entry stays in the list until the next Follow.
            FMesh->ForgetMaterial(entry->Named);
            entry->Named = {};
            return;
        }
}

void CMeshObject::ForgetMaterial(TIdentity<CMaterialNode> material)
{
    // Inside the material's deletion: a pass over the triangles, nothing more.
    for (CMeshTriangle &t : FTriangles)
        if (material.Is(t.Material))
            t.Material = nullptr;
    ++FChangeCounter;
}

// Call after changing triangles or their materials directly. Without it a newly assigned material
// would not be followed, and its deletion would leave triangles pointing at it.
void CMeshObject::Touch()
{
    ++FChangeCounter;
    FMaterialLinks.Follow(FTriangles);
}

// The snapshot holds no pointers into this mesh: index pointers become word offsets, and materials
// become slots in a list. Triangles with materials A, none, B, A get slots 0, -1, 1, 0.
CMeshGeometry CMeshObject::SaveGeometry() const
{
    CMeshGeometry geometry;
    geometry.Vertices = FVertices;
    geometry.UVs = FUVs;
    geometry.IndexStorage = FIndexStorage;
    geometry.IndexWords = FIndexWords;
    geometry.VertexCount = FVertexCount;
    geometry.UVCount = FUVCount;
    geometry.Triangles.reserve(FTriangles.size());
    std::unordered_map<const CMaterialNode *, int32_t> slots;
    for (const CMeshTriangle &t : FTriangles) {
        int32_t slot = -1;
        if (t.Material) {
            // The size is taken before the insertion, so a new material gets the next free slot,
            // the same place it takes in geometry.Materials.
            const auto [at, added] = slots.try_emplace(t.Material, static_cast<int32_t>(slots.size()));
            if (added)
                geometry.Materials.emplace_back(t.Material, nullptr);
            slot = at->second;
        }
        geometry.Triangles.push_back({slot, t.Smooth, static_cast<size_t>(t.Index - FIndexStorage.data())});
    }
    return geometry;
}

void CMeshObject::RestoreGeometry(const CMeshGeometry &geometry)
{
    // Everything is copied out of the snapshot, so it can be restored again later.
    FVertices = geometry.Vertices;
    FUVs = geometry.UVs;
    FIndexStorage = geometry.IndexStorage;
    FIndexWords = geometry.IndexWords;
    FVertexCount = geometry.VertexCount;
    FUVCount = geometry.UVCount;
    FTriangles.resize(geometry.Triangles.size());
    for (size_t i = 0; i < FTriangles.size(); ++i) {
        const int32_t slot = geometry.Triangles[i].Material;
        // Slot -1 or one beyond the list gives a triangle without material.
        FTriangles[i].Material = slot >= 0 && static_cast<size_t>(slot) < geometry.Materials.size()
                                     ? geometry.Materials[static_cast<size_t>(slot)].Get()
                                     : nullptr;
        FTriangles[i].Smooth = geometry.Triangles[i].Smooth;
        // Depends on FIndexStorage being assigned above; the saved offset is then turned back into
        // a pointer into the new storage.
        FTriangles[i].Index = FIndexStorage.data() + geometry.Triangles[i].Offset;
    }
    FTriangleCount = static_cast<int32_t>(FTriangles.size());
    FMaterialLinks.Follow(FTriangles);
    Update();
    RecomputeBoundingBox();
}

// The caller owns the chain and frees it by deleting the first polygon; an empty mesh gives null.
// The polygons are the stored triangles, not the larger polygons they may have been cut from.
CMeshPolygon *CMeshObject::BuildPolygonList() const
{
    CMeshPolygon *first = nullptr;
    CMeshPolygon *last = nullptr;
    const bool withUVs = FUVCount > 0 && FIndexWords == 9;
    for (const CMeshTriangle &t : FTriangles) {
        auto *polygon = new CMeshPolygon(t, withUVs);
        last = last ? last->Append(polygon) : (first = polygon);
    }
    return first;
}

// Points indices that are out of range at entry 0 and removes triangles that use a vertex twice.
// With 4 vertices, an index of 7 becomes 0 and the result is false. Removing triangles alone does
// not make the result false.
bool CMeshObject::ValidatePolygons()
{
    if (FTriangles.empty()) {
        FTriangleCount = 0;
        return true;
    }
    bool ok = true;
    bool degenerate = false;
    for (CMeshTriangle &t : FTriangles) {
        if (IsDegenerate(t))
            degenerate = true;
        for (int k = 0; k < 3; ++k) {
            if (FIndexWords == 9 && FUVCount != 0 && t.Index[6 + k] >= static_cast<uint32_t>(FUVCount)) {
                t.Index[6 + k] = 0;
                ok = false;
            }
            if (t.Index[k] >= static_cast<uint32_t>(FVertexCount)) {
                t.Index[k] = 0;
                ok = false;
            }
        }
    }
    if (degenerate) {
        // The chain of the triangles with three distinct corners.
        CMeshPolygon *chain = nullptr;
        CMeshPolygon *last = nullptr;
        const bool withUVs = FUVCount > 0 && FIndexWords == 9;
        for (const CMeshTriangle &t : FTriangles) {
            if (IsDegenerate(t))
                continue;
            auto *polygon = new CMeshPolygon(t, withUVs);
            last = last ? last->Append(polygon) : (chain = polygon);
        }
        // A null chain, when no triangle is left, clears the mesh. The chain can be deleted right
        // after, as SetPolygons copies it.
        SetPolygons(chain);
        delete chain;
        // Checks the rebuilt triangles once more. They have three distinct corners within range,
        // so the nesting goes no deeper.
        ValidatePolygons();
    }
    return ok;
}

bool CMeshObject::IndicesInRange() const
{
    for (const CMeshTriangle &t : FTriangles)
        for (int k = 0; k < 3; ++k)
            if (t.Index[k] >= static_cast<uint32_t>(FVertexCount))
                return false;
    return true;
}

// Packs the vertices in the order of their first use and renumbers the triangles. If the one
// triangle of a five-vertex mesh uses 3, 1, 4, it becomes 0, 1, 2 and kept receives 3, 1, 4.
// Callers with data per vertex need kept to move it along: entry i is the old number of new vertex
// i.
bool CMeshObject::RemoveUnusedVertices(std::vector<int32_t> *kept)
{
    if (kept)
        kept->clear();
    if (FVertices.empty())
        return true;
    if (FTriangles.empty()) {
        FVertices.clear();
        FVertexCount = 0;
        return true;
    }
    std::vector<int64_t> renumber(static_cast<size_t>(FVertexCount), -1);
    std::vector<float> remaining;
    for (CMeshTriangle &t : FTriangles)
        for (int k = 0; k < 3; ++k) {
            const uint32_t old = t.Index[k];
            // An index beyond the vertices is left as it stands, since there is no vertex to move.
            if (old >= static_cast<uint32_t>(FVertexCount))
                continue;
            if (renumber[old] < 0) {
                // The new number is taken before the vertex is appended, so it equals the count of
                // vertices kept so far.
                renumber[old] = static_cast<int64_t>(remaining.size() / 3);
                remaining.insert(remaining.end(), &FVertices[old * 3], &FVertices[old * 3] + 3);
                if (kept)
                    kept->push_back(static_cast<int32_t>(old));
            }
            t.Index[k] = static_cast<uint32_t>(renumber[old]);
        }
    FVertices.swap(remaining);
    FVertexCount = static_cast<int32_t>(FVertices.size() / 3);
    return true;
}

bool CMeshObject::RemoveUnusedUVs()
{
    if (FUVs.empty())
        return true;
    // With six index words no triangle refers to a texture coordinate, so none of them is in use.
    if (FTriangles.empty() || FIndexWords != 9) {
        FUVs.clear();
        FUVCount = 0;
        return true;
    }
    std::vector<int64_t> renumber(static_cast<size_t>(FUVCount), -1);
    std::vector<float> kept;
    for (CMeshTriangle &t : FTriangles)
        for (int k = 6; k < 9; ++k) {
            const uint32_t old = t.Index[k];
            if (old >= static_cast<uint32_t>(FUVCount))
                continue;
            // A coordinate shared by several corners is copied once; later uses take the number it
            // got the first time.
            if (renumber[old] < 0) {
                renumber[old] = static_cast<int64_t>(kept.size() / 2);
                kept.insert(kept.end(), &FUVs[old * 2], &FUVs[old * 2] + 2);
            }
            t.Index[k] = static_cast<uint32_t>(renumber[old]);
        }
    FUVs.swap(kept);
    FUVCount = static_cast<int32_t>(FUVs.size() / 2);
    return true;
}

void CMeshObject::SortPolygonsByMaterial()
{
    // By material index and stably, so that a file does not depend on where
    // the materials happen to lie in memory; triangles without material first.
    auto key = [](const CMeshTriangle &t) {
        return t.Material ? static_cast<int64_t>(t.Material->GetIndex()) : int64_t{-1};
    };
    // Only the triangle records move. Their index pointers go with them and FIndexStorage keeps
    // its order, so a triangle's position no longer tells where its words lie. Face normals are
    // stored by position and have to be computed again afterwards.
    std::stable_sort(FTriangles.begin(), FTriangles.end(),
                     [&](const CMeshTriangle &a, const CMeshTriangle &b) { return key(a) < key(b); });
}

// ---------------------------------------------------------------------------
// Normals

void CMeshObject::BuildNormalIndices()
{
    // Fills index words 3 to 5, the normal number of each corner. Corners that meet at a vertex
    // share a normal when their triangles can be reached from one another around it across linked
    // smooth edges. The steps are: list the uses of each vertex, link triangles across their
    // edges, group the corners around each vertex, then number the groups across the whole mesh.
    const size_t triangles = FTriangles.size();
    const auto vertices = static_cast<size_t>(FVertexCount);
    struct Use
    {
        uint32_t Triangle;
        uint32_t Corner;
    };
    // Uses of each vertex: the first one heads the list, each later one
    // follows the head directly.
    std::vector<std::vector<Use>> uses(vertices);
    for (uint32_t t = 0; t < triangles; ++t)
        for (int corner = 2; corner >= 0; --corner) {
            const uint32_t v = FTriangles[t].Index[corner];
            if (v < vertices)
                uses[v].push_back({t, static_cast<uint32_t>(corner)});
        }
    // Inserting each later use right after the head reverses all but the first.
    for (std::vector<Use> &list : uses)
        if (list.size() > 2)
            std::reverse(list.begin() + 1, list.end());
    auto uses3 = [&](uint32_t o, uint32_t v) {
        const uint32_t *i = FTriangles[o].Index;
        return i[0] == v || i[1] == v || i[2] == v;
    };
    constexpr int64_t NONE = -1;
    auto sorted = [&](uint32_t o) {
        std::array<uint32_t, 3> v = {FTriangles[o].Index[0], FTriangles[o].Index[1], FTriangles[o].Index[2]};
        std::sort(v.begin(), v.end());
        return v;
    };
    // True when each corner of o is also a corner of t. This keeps a duplicate of t, or its back
    // side made from the same vertices, from becoming its neighbour.
    auto subsetOf = [&](uint32_t o, uint32_t t) {
        const uint32_t *oi = FTriangles[o].Index;
        return uses3(t, oi[0]) && uses3(t, oi[1]) && uses3(t, oi[2]);
    };
    // Triangles with the directed edge x → y, in the order of their uses of
    // y, each with the place of the last one before it that has another
    // vertex set: a search from the end skips runs of equal triangles at once.
    struct CEdgeList
    {
        std::vector<uint32_t> Triangles;
        std::vector<int64_t> PreviousOther;
    };
    std::unordered_map<uint64_t, CEdgeList> directed;
    // The first vertex fills the upper 32 bits, so x → y and y → x have different keys: 2 → 5 is
    // 0x200000005.
    auto key = [](uint32_t x, uint32_t y) { return static_cast<uint64_t>(x) << 32 | y; };
    for (uint32_t v = 0; v < vertices; ++v)
        for (const Use &use : uses[v]) {
            const uint32_t from = FTriangles[use.Triangle].Index[(use.Corner + 2) % 3];
            CEdgeList &list = directed[key(from, v)];
            int64_t previous = NONE;
            // For triangles with vertex sets P, P, Q, Q the stored places are -1, -1, 1, 1: both Q
            // entries lead straight to the last P.
            if (!list.Triangles.empty())
                previous = sorted(list.Triangles.back()) != sorted(use.Triangle)
                               ? static_cast<int64_t>(list.Triangles.size()) - 1
                               : list.PreviousOther.back();
            list.Triangles.push_back(use.Triangle);
            list.PreviousOther.push_back(previous);
        }
    // Entry t * 3 + k belongs to the edge from corner k to corner k + 1 of triangle t.
    std::vector<int64_t> neighbour(triangles * 3, NONE);
    // The neighbour entries that point to each triangle (some may be stale).
    std::vector<std::vector<uint32_t>> pointing(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t *ti = FTriangles[t].Index;
        for (uint32_t k = 0; k < 3; ++k) {
            neighbour[t * 3 + k] = NONE;
            const uint32_t va = ti[k], vb = ti[(k + 1) % 3];
            if (va >= vertices)
                continue;
            // A flat material makes all three edges hard, whatever the smooth bits say.
            const bool smooth =
                EdgeBit(FTriangles[t].Smooth, k) && ShadingOf(FTriangles[t]) != ZWORLD_SHADING_FLAT;
            if (smooth) {
                // The last triangle met among the uses of va that runs the
                // edge the other way and is not made of t's vertices.
                auto found = directed.find(key(vb, va));
                if (found == directed.end())
                    continue;
                const CEdgeList &list = found->second;
                for (int64_t i = static_cast<int64_t>(list.Triangles.size()) - 1; i >= 0;) {
                    const uint32_t o = list.Triangles[static_cast<size_t>(i)];
                    if (o == t) {
                        --i;
                    } else if (subsetOf(o, t)) {
                        // Jumps over the whole run of triangles with this vertex set. Each step
                        // moves to a smaller place, so the search ends even with many duplicates.
                        i = list.PreviousOther[static_cast<size_t>(i)];
                    } else {
                        neighbour[t * 3 + k] = o;
                        pointing[o].push_back(t * 3 + k);
                        break;
                    }
                }
            } else {
                // A hard edge: no triangle across it keeps t as its neighbour.
                std::vector<uint32_t> &entries = pointing[t];
                size_t kept = 0;
                for (uint32_t entry : entries) {
                    // Entries that have since been redirected or cleared are dropped from the list
                    // here; the rest stay for the other edges of t.
                    if (neighbour[entry] != t)
                        continue;
                    const uint32_t o = entry / 3;
                    if (o != t && uses3(o, va) && uses3(o, vb))
                        neighbour[entry] = NONE;
                    else
                        entries[kept++] = entry;
                }
                entries.resize(kept);
            }
        }
    }
    // Group numbers start again from 0 at each vertex; groupsBefore later makes them unique in the
    // mesh.
    std::vector<int64_t> group(triangles * 3, NONE);
    std::vector<uint32_t> groupsBefore(vertices + 1, 0);
    auto cornerOf = [&](uint32_t t, uint32_t v) -> int {
        for (int c = 0; c < 3; ++c)
            if (FTriangles[t].Index[c] == v)
                return c;
        return -1;
    };
    for (uint32_t v = 0; v < vertices; ++v) {
        uint32_t groups = 0;
        for (const Use &use : uses[v]) {
            const uint32_t T = use.Triangle;
            if (group[T * 3 + use.Corner] != NONE)
                continue;
            const int64_t g = groups++;
            group[T * 3 + use.Corner] = g;
            // The two edges of the triangle that touch v. Walking out across both reaches the
            // whole fan even when it is open and the start lies in its middle.
            const uint32_t starts[2] = {(use.Corner + 2) % 3, use.Corner};
            for (uint32_t edge : starts) {
                int64_t previous = T;
                int64_t x = neighbour[T * 3 + edge];
                while (x != NONE && x != T) {
                    const int c = cornerOf(static_cast<uint32_t>(x), v);
                    // Stops at a triangle that does not use v or whose corner already has a group,
                    // so a walk cannot circle without end.
                    if (c < 0 || group[x * 3 + c] != NONE)
                        break;
                    group[x * 3 + c] = g;
                    const int64_t across = neighbour[x * 3 + c];
                    // Two edges of x touch v: c and the one before it. If the first leads back to
                    // where the walk came from, the other one continues it.
                    const int64_t next = across == previous ? neighbour[x * 3 + (c + 2) % 3] : across;
                    previous = x;
                    x = next;
                }
            }
        }
        // A running total. With 1, 3 and 2 groups at three vertices it reads 0, 1, 4, 6, so group
        // 2 of vertex 1 becomes normal 3, and the mesh has 6 normals.
        groupsBefore[v + 1] = groupsBefore[v] + groups;
    }
    for (uint32_t t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = FTriangles[t].Index[c];
            const int64_t g = v < vertices ? group[t * 3 + c] : NONE;
            // A corner without a group, because its vertex is out of range, refers to normal 0.
            FTriangles[t].Index[3 + c] = g == NONE ? 0 : groupsBefore[v] + static_cast<uint32_t>(g);
        }
    FNormalCount = static_cast<int32_t>(groupsBefore[vertices]);
}

// Seven words per triangle: corners, normal numbers, and the smooth bits with the top bit set for
// flat shading. The normal numbers are included so that triangles set anew, whose numbers are 0
// again, do not pass as already grouped. Smooth bits 7 under a flat material give 0x80000007.
void CMeshObject::NormalGroupingKey(std::vector<uint32_t> &key) const
{
    key.resize(FTriangles.size() * 7);
    uint32_t *out = key.data();
    for (const CMeshTriangle &t : FTriangles) {
        std::copy(t.Index, t.Index + 6, out);
        out[6] = t.Smooth | (ShadingOf(t) == ZWORLD_SHADING_FLAT ? 0x80000000u : 0u);
        out += 7;
    }
}

void CMeshObject::ComputeNormals()
{
    FFaceNormals.clear();
    FVertexNormals.clear();
    if (FTriangles.empty() || FVertices.empty())
        return;
    // The loops below read vertices through the indices without a check, so bad ones are replaced
    // first.
    if (!IndicesInRange())
        ValidatePolygons();
    // The grouping costs far more than the normals themselves; animation
    // moves the vertices of one topology frame after frame. The key is
    // compared whole because the triangles can be edited through
    // GetPolygons() at any time.
    NormalGroupingKey(FGroupingScratch);
    if (FGroupingVertices != FVertexCount || FGroupingScratch != FGroupingKey) {
        BuildNormalIndices();
        // Taken again, as BuildNormalIndices has just written the normal numbers that are part of
        // the key. Keeping the earlier one would cause a rebuild on the next call.
        NormalGroupingKey(FGroupingKey);
        FGroupingVertices = FVertexCount;
        FGroupingNormals = FNormalCount;
    } else {
        FNormalCount = FGroupingNormals;
    }
    FFaceNormals.assign(FTriangles.size() * 3, 0.0f);
    FVertexNormals.assign(static_cast<size_t>(FNormalCount) * 3, 0.0f);
    for (size_t t = 0; t < FTriangles.size(); ++t) {
        const uint32_t *i = FTriangles[t].Index;
        const float *p0 = &FVertices[i[0] * 3];
        const float *p1 = &FVertices[i[1] * 3];
        const float *p2 = &FVertices[i[2] * 3];
        float a[3], b[3];
        Sub(p0, p1, a);
        Sub(p2, p1, b);
        float *n = &FFaceNormals[t * 3];
        // The normal comes from the edges p1 to p0 and p1 to p2. For (0,0,0), (1,0,0), (0,1,0) it
        // is (0,0,-1). Pick relies on this direction to tell front from back.
        Cross(a, b, n);
        // Brought to unit length before it is added to the corners, so large and small faces weigh
        // the same in a vertex normal.
        Normalise(n);
        for (int c = 0; c < 3; ++c) {
            float *vn = &FVertexNormals[static_cast<size_t>(i[3 + c]) * 3];
            vn[0] += n[0];
            vn[1] += n[1];
            vn[2] += n[2];
        }
    }
    // The sums become unit vectors. Where opposite faces cancel out exactly, the normal stays
    // zero.
    for (size_t k = 0; k < FVertexNormals.size(); k += 3)
        Normalise(&FVertexNormals[k]);
    ++FChangeCounter;
}

// ---------------------------------------------------------------------------
// Node operations

uint32_t CMeshObject::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *)
{
    if (msg == ZMODEL_MSG_FRAME_UPDATE)
        Update();
    return 0;
}

void CMeshObject::Update()
{
    // The message sent below can lead back here through OnMessage; the guard ends that second call
    // at once.
    if (FGuard)
        return;
    FGuard = 1;
    if (!FVertices.empty() && FVertexCount && !FTriangles.empty() && FTriangleCount && !FLoading) {
        ComputeNormals();
        // Set before the message goes out, so receivers already see a prepared mesh.
        FPrepared = 1;
        SendMessage(ZMODEL_MSG_CONTENT_CHANGED, 0, 0);
    }
    FGuard = 0;
}

CBoundingBox *CMeshObject::GetBoundingBox()
{
    return FLoading ? nullptr : &FBox;
}

bool CMeshObject::CopyBoundingBox(CBoundingBox &box)
{
    if (FLoading)
        return false;
    box = FBox;
    return true;
}

void CMeshObject::RecomputeBoundingBox()
{
    // A mesh without vertices keeps its former box.
    if (FVertexCount > 0 && !FVertices.empty())
        FBox = CBoundingBox(FVertices.data(), FVertexCount);
}

void CMeshObject::TransformBoundingBox()
{
    if (!FBox.IsEmpty())
        FBox.TransformCorners(FWorld);
}

bool CMeshObject::Draw(CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c)
{
    // Nothing to draw counts as success, as does a missing renderer.
    if (FVertices.empty() || FTriangles.empty())
        return true;
    if (!FRenderer)
        return true;
    // A change between flat and smooth shading alters which corners share a normal, so the normals
    // are computed again before rendering.
    if (FRenderer->UpdateFlatFlags())
        ComputeNormals();
    return FRenderer->Render(target, a, b, c);
}

void CMeshObject::OnGeometryReordered(uint32_t, const uint32_t *, uint32_t, const int32_t *, uint32_t,
                                      const uint32_t *)
{
}

// Returns false only when all eight corners lie beyond the same plane. A box outside the view but
// not wholly beyond one plane still counts as visible, so the test errs towards drawing.
bool CMeshObject::IsBoxVisible(const CMatrix4 &matrix, float nearPlane) const
{
    uint32_t all = 0x3F;
    for (int k = 0; k < 8; ++k) {
        const float *c = FBox.GetLocalCorner(k);
        const float *m = matrix.m;
        const float x = m[0] * c[0] + m[1] * c[1] + m[2] * c[2] + m[3];
        const float y = m[4] * c[0] + m[5] * c[1] + m[6] * c[2] + m[7];
        const float w = m[8] * c[0] + m[9] * c[1] + m[10] * c[2] + m[11];
        // Depth is negative in front of the eye, so a set bit means outside. At w = -0.5, an x of
        // -0.7 is below w and outside on one side, while 0.2 lies between -0.5 and 0.5 and sets
        // neither x bit.
        const uint32_t code = (x < w ? 1u : 0u) | (x > -w ? 2u : 0u) | (y < w ? 4u : 0u) |
                              (y > -w ? 8u : 0u) | (w > nearPlane ? 16u : 0u) | (w < -1.0f ? 32u : 0u);
        all &= code;
    }
    return all == 0;
}

bool CMeshObject::IsBoxInside(const CMatrix4 &matrix, float nearPlane) const
{
    // Collects the planes that some corner lies beyond. Zero means the whole box is within the
    // view, a stricter test than IsBoxVisible.
    uint32_t any = 0;
    for (int k = 0; k < 8; ++k) {
        const float *c = FBox.GetLocalCorner(k);
        const float *m = matrix.m;
        const float x = m[0] * c[0] + m[1] * c[1] + m[2] * c[2] + m[3];
        const float y = m[4] * c[0] + m[5] * c[1] + m[6] * c[2] + m[7];
        const float w = m[8] * c[0] + m[9] * c[1] + m[10] * c[2] + m[11];
        any |= (x < w ? 1u : 0u) | (x > -w ? 2u : 0u) | (y < w ? 4u : 0u) | (y > -w ? 8u : 0u) |
               (w > nearPlane ? 16u : 0u) | (w < -1.0f ? 32u : 0u);
    }
    return any == 0;
}

void CMeshObject::Pick(CPickResult &result, const CMatrix4 &view, float x, float y, float depthLimit)
{
    result = CPickResult();
    // The face normals must match the triangle count, as they are read by triangle position. A
    // mesh whose normals have not been computed gives no hit.
    if (!IsVisible() || FTriangles.empty() || FVertices.empty() || FFaceNormals.empty() ||
        FVertexNormals.empty() || FFaceNormals.size() != FTriangles.size() * 3 || !IndicesInRange())
        return;
    CMatrix4 toView;
    view.Multiply(toView, FWorld);
    CMatrix4 inverse;
    toView.Inverse(inverse);
    // The ray is brought into the mesh's own space, so vertices and normals can be used
    // untransformed. The eye is the view origin, hence the translation part of the inverse.
    const float origin[3] = {inverse.m[3], inverse.m[7], inverse.m[11]};
    const float far[4] = {x, y, -1.0f, 1.0f};
    float point[4];
    inverse.TransformVector(point, far);
    float direction[3];
    Sub(point, origin, direction);
    Normalise(direction);
    auto depthOf = [&](const float *p) {
        return toView.m[8] * p[0] + toView.m[9] * p[1] + toView.m[10] * p[2] + toView.m[11];
    };
    auto insideEdge = [](const float *p, const float *a, const float *b, const float *n) {
        float ab[3], ap[3], side[3];
        Sub(b, a, ab);
        Sub(p, a, ap);
        Cross(ab, n, side);
        // Points on the edge itself count as inside. The result holds for the winding that
        // ComputeNormals uses, so n must come from the same corner order.
        return Dot(ap, side) >= 0;
    };

    bool boxHit = false;
    // A quick test against the six faces of the box spares the triangle loop for rays that miss
    // it. Faces are tested from both sides, so an eye inside the box also finds one.
    for (int face = 0; face < 6 && !boxHit; ++face) {
        const float *c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = FBox.GetLocalCorner(CBoundingBox::ZMODEL_BOX_FACES[face][k]);
        float a[3], b[3], n[3];
        Sub(c[0], c[1], a);
        Sub(c[2], c[1], b);
        Cross(a, b, n);
        Normalise(n);
        const float denominator = Dot(n, direction);
        if (denominator == 0)
            continue;
        float toPlane[3];
        Sub(c[0], origin, toPlane);
        const float s = Dot(n, toPlane) / denominator;
        const float hit[3] = {origin[0] + s * direction[0], origin[1] + s * direction[1],
                              origin[2] + s * direction[2]};
        bool inside = true;
        for (int k = 0; k < 4 && inside; ++k)
            inside = insideEdge(hit, c[(k + 3) % 4], c[k], n);
        const float depth = depthOf(hit);
        if (inside && depth >= -1.0f && depth <= depthLimit)
            boxHit = true;
    }
    if (!boxHit)
        return;

    for (size_t t = 0; t < FTriangles.size(); ++t) {
        const uint32_t *i = FTriangles[t].Index;
        const float *p[3] = {&FVertices[i[0] * 3], &FVertices[i[1] * 3], &FVertices[i[2] * 3]};
        const float *n = &FFaceNormals[t * 3];
        float toOrigin[3];
        Sub(origin, p[0], toOrigin);
        // The eye must be on the side the normal points to; triangles seen from behind or edge-on
        // are passed over.
        if (!(Dot(toOrigin, n) > 0))
            continue;
        const float denominator = Dot(n, direction);
        if (denominator == 0)
            continue;
        const float s = -Dot(toOrigin, n) / denominator;
        if (!(s > 0))
            continue;
        const float hit[3] = {origin[0] + s * direction[0], origin[1] + s * direction[1],
                              origin[2] + s * direction[2]};
        if (!insideEdge(hit, p[2], p[0], n) || !insideEdge(hit, p[0], p[1], n) ||
            !insideEdge(hit, p[1], p[2], n))
            continue;
        const float depth = depthOf(hit);
        // Depths are negative, so the greater one is nearer: -0.3 replaces -0.5. At equal depth
        // the earlier triangle stays.
        if (depth < -1.0f || depth > depthLimit || (result.Hit && !(depth > result.Depth)))
            continue;
        float u = 0, v = 0;
        float e1[3], e2[3], hp[3], side[3];
        Sub(p[1], p[0], e1);
        Sub(p[2], p[0], e2);
        Sub(hit, p[0], hp);
        Cross(e2, n, side);
        const auto uvCount = static_cast<uint32_t>(FUVCount);
        // IndicesInRange covers the vertex words alone, so the texture words are checked here
        // before they are used.
        if (FUVCount > 0 && FIndexWords == 9 && i[6] < uvCount && i[7] < uvCount && i[8] < uvCount &&
            Dot(hp, side) < 0) {
            // Solve hit = p0 + α e1 + β e2 in the two coordinates the normal
            // least depends on.
            int a0 = 1, a1 = 2;
            // The axis with the largest normal component is dropped, which keeps the projected
            // triangle as large as possible. For a normal of (0.1, 0.9, 0.2) that is y, leaving x
            // and z.
            const float nx = std::fabs(n[0]), ny = std::fabs(n[1]), nz = std::fabs(n[2]);
            if (nx > ny && nz < nx) {
                a0 = 1;
                a1 = 2;
            } else if (nx <= ny && nz < ny) {
                a0 = 0;
                a1 = 2;
            } else {
                a0 = 0;
                a1 = 1;
            }
            // Cramer's rule for the two weights. With projected edges (1,0) and (0,1) and hp at
            // (0.25, 0.5), det is 1, alpha 0.25 and beta 0.5, so the three corners weigh 0.25,
            // 0.25 and 0.5. A zero det leaves u and v at 0.
            const float det = e1[a0] * e2[a1] - e1[a1] * e2[a0];
            if (det != 0) {
                const float alpha = (hp[a0] * e2[a1] - hp[a1] * e2[a0]) / det;
                const float beta = (e1[a0] * hp[a1] - e1[a1] * hp[a0]) / det;
                const float *uv0 = &FUVs[i[6] * 2];
                const float *uv1 = &FUVs[i[7] * 2];
                const float *uv2 = &FUVs[i[8] * 2];
                u = uv0[0] + alpha * (uv1[0] - uv0[0]) + beta * (uv2[0] - uv0[0]);
                v = uv0[1] + alpha * (uv1[1] - uv0[1]) + beta * (uv2[1] - uv0[1]);
            }
        }
        result.Hit = 1;
        result.Depth = depth;
        result.U = u;
        result.V = v;
        result.Triangle = static_cast<uint32_t>(t);
        // Points into this mesh's triangle array, so it holds only until the triangles are set,
        // sorted or restored.
        result.TriangleRecord = &FTriangles[t];
        result.Node = this;
        result.Material = FTriangles[t].Material;
    }
}

// Gives null when the root of the tree is not a world container, or when the index is too large
// for the signed lookup.
CMaterialNode *CMeshObject::MaterialByIndex(uint32_t index) const
{
    auto *world = dynamic_cast<CWorldContainer *>(GetRoot());
    return world && index <= static_cast<uint32_t>(INT32_MAX)
               ? world->GetMaterialByIndex(static_cast<int32_t>(index))
               : nullptr;
}

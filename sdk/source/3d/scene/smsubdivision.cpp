#include "smsubdivision.h"

#include "smmatrix.h"
#include "smpolygonmesh.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

float SMWrapTextureCoordinate(float value)
{
    return static_cast<float>(std::fmod(static_cast<double>(value) + 10000.0, 1.0));
}

bool SMVertexWeldIndex::MakeKey(const SMVector3 &point, Entry &key)
{
    if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z))
        return false;
    // Adding 0 turns -0 into +0, so both zeros share a key as they compare equal.
    float x = point.x + 0.0f, y = point.y + 0.0f, z = point.z + 0.0f;
    std::memcpy(&key.x, &x, 4);
    std::memcpy(&key.y, &y, 4);
    std::memcpy(&key.z, &z, 4);
    return true;
}

uint64_t SMVertexWeldIndex::Hash(const Entry &key)
{
    uint64_t h = key.x;
    h = h * 0x9E3779B97F4A7C15ull ^ key.y;
    h = h * 0x9E3779B97F4A7C15ull ^ key.z;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

size_t SMVertexWeldIndex::Home(uint64_t hash) const
{
    // The low half of the hash scaled to the table, which need not be a
    // power of two; the high half makes the tag.
    return static_cast<size_t>(((hash & 0xFFFFFFFFu) * FSlots.size()) >> 32);
}

uint32_t SMVertexWeldIndex::Tag(uint64_t hash) const
{
    return static_cast<uint32_t>((hash >> 32) << FRecordBits);
}

size_t SMVertexWeldIndex::Slot(const Entry &key, uint64_t hash) const
{
    const size_t size = FSlots.size();
    const uint32_t recordMask = static_cast<uint32_t>((uint64_t(1) << FRecordBits) - 1);
    const uint32_t tag = Tag(hash);
    size_t i = Home(hash);
    for (;;) {
        const uint32_t slot = FSlots[i];
        if (slot == SMSUBDIV_EMPTY_SLOT)
            return i;
        if ((slot & ~recordMask) == tag) {
            const Entry &entry = FRecords[slot & recordMask];
            if (entry.x == key.x && entry.y == key.y && entry.z == key.z)
                return i;
        }
        if (++i == size)
            i = 0;
    }
}

void SMVertexWeldIndex::Grow(size_t capacity)
{
    FSlots.assign(capacity, SMSUBDIV_EMPTY_SLOT);
    FRecordBits = 0;
    while ((size_t(1) << FRecordBits) < capacity)
        FRecordBits++;
    for (size_t record = 0; record < FRecords.size(); record++) {
        const uint64_t hash = Hash(FRecords[record]);
        FSlots[Slot(FRecords[record], hash)] = Tag(hash) | static_cast<uint32_t>(record);
    }
}

void SMVertexWeldIndex::Reserve(int count)
{
    const size_t wanted = static_cast<size_t>(count > 0 ? count : 0);
    // At most half full.
    const size_t capacity = wanted * 2 > 16 ? wanted * 2 : 16;
    if (capacity > FSlots.size())
        Grow(capacity);
    FRecords.reserve(wanted);
}

void SMVertexWeldIndex::Prefetch(const SMVector3 &point) const
{
    Entry key;
    if (!FSlots.empty() && MakeKey(point, key))
        __builtin_prefetch(&FSlots[Home(Hash(key))]);
}

int SMVertexWeldIndex::Find(const SMVector3 &point) const
{
    Entry key;
    if (FSlots.empty() || !MakeKey(point, key))
        return -1;
    const uint32_t slot = FSlots[Slot(key, Hash(key))];
    if (slot == SMSUBDIV_EMPTY_SLOT)
        return -1;
    return FRecords[slot & static_cast<uint32_t>((uint64_t(1) << FRecordBits) - 1)].vertex;
}

void SMVertexWeldIndex::Record(const SMVector3 &point, int vertex)
{
    Entry key;
    if (vertex < 0 || !MakeKey(point, key))
        return;
    // The table's size must fit 32 bits and is at most four times the
    // records (a billion records would take 16 GB, far past any mesh).
    if (FRecords.size() >= (size_t(1) << 30))
        return;
    if ((FRecords.size() + 1) * 2 > FSlots.size())
        Grow(FSlots.empty() ? 16 : FSlots.size() * 2);
    const uint64_t hash = Hash(key);
    uint32_t &slot = FSlots[Slot(key, hash)];
    if (slot != SMSUBDIV_EMPTY_SLOT)
        return;
    key.vertex = vertex;
    slot = Tag(hash) | static_cast<uint32_t>(FRecords.size());
    FRecords.push_back(key);
}

namespace {

// The point where the line through p0 and p1 meets the plane; the fallback
// when the line runs parallel to it.
SMVector3 Intersect(const float plane[4], const SMVector3 &p0, const SMVector3 &p1, const SMVector3 &fallback)
{
    SMVector3 result;
    if (!SMMatrix3::IntersectPlane(plane, p0, p1, result))
        return fallback;
    return result;
}

float SquaredLength(const SMVector3 &v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

// The corner patterns of the new quadrilaterals. Entries 0..3 name the
// source corners, 4..7 the edge points (edge i runs from corner i to i + 1)
// and 8 the centre.
constexpr int SMSUBDIV_CENTRE = 8;
constexpr int SMSUBDIV_EDGE = 4;
const int SMSUBDIV_QUAD_PATTERN[4][4] = {{0, SMSUBDIV_EDGE + 0, SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 3},
                                         {SMSUBDIV_EDGE + 0, 1, SMSUBDIV_EDGE + 1, SMSUBDIV_CENTRE},
                                         {SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 1, 2, SMSUBDIV_EDGE + 2},
                                         {SMSUBDIV_EDGE + 3, SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 2, 3}};
const int SMSUBDIV_TRIANGLE_PATTERN[3][4] = {{0, SMSUBDIV_EDGE + 0, SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 2},
                                             {SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 0, 1, SMSUBDIV_EDGE + 1},
                                             {SMSUBDIV_CENTRE, SMSUBDIV_EDGE + 1, 2, SMSUBDIV_EDGE + 2}};

// Splits one polygon of the source into the result. False when memory is short.
// The new points of one polygon: its centre and its edge points.
struct SplitPoints
{
    SMVector3 G;
    SMVector3 F[4];
};

// Places the new points of one polygon of the source.
void ComputeSplitPoints(SMPolygonMesh *source, const SMPolygon *polygon, SplitPoints &points)
{
    const int c = polygon->FCornerCount;
    const SMVector3 *normals = source->GetNormals();
    SMVector3 P[4], N[4];
    for (int i = 0; i < c; i++) {
        int32_t vertex = polygon->FCorners[i].Vertex;
        P[i] = source->GetVertex(vertex);
        N[i] = normals[vertex];
    }

    // Flat centre: the corners' average for quadrilaterals, P0/2 + P1/4 + P2/4
    // for triangles.
    SMVector3 C =
        c == 4 ? ((P[0] + P[1]) * 0.5f + (P[2] + P[3]) * 0.5f) * 0.5f : ((P[1] + P[2]) * 0.5f + P[0]) * 0.5f;

    SMBox3 box;
    box.SetEmpty();
    for (int i = 0; i < c; i++)
        box.Include(P[i]);
    const float r = box.GetSize().Length() * 0.5f;
    const float r2 = r * r;

    float planes[4][4];
    for (int i = 0; i < c; i++) {
        planes[i][0] = N[i].x;
        planes[i][1] = N[i].y;
        planes[i][2] = N[i].z;
        planes[i][3] = N[i].x * P[i].x + N[i].y * P[i].y + N[i].z * P[i].z;
    }

    // Where the polygon's normal through the flat centre meets the corner
    // planes, on average, counting only meetings within the radius.
    const SMVector3 Q(polygon->FPlane[0], polygon->FPlane[1], polygon->FPlane[2]);
    SMVector3 sum(0, 0, 0);
    int k = 0;
    for (int i = 0; i < c; i++) {
        SMVector3 X;
        if (SMMatrix3::IntersectPlane(planes[i], C, C + Q, X) && SquaredLength(X - C) < r2) {
            sum += X;
            k++;
        }
    }
    // With no meeting counted the centre stays flat.
    SMVector3 A = C;
    if (k > 0)
        A = SMVector3(sum.x / static_cast<float>(k), sum.y / static_cast<float>(k),
                      sum.z / static_cast<float>(k));
    SMVector3 D = A - C;
    if (SquaredLength(D) > r2)
        D.SetLength(r);
    points.G = C + D * 0.5f;

    // The edge points, each halfway between its edge's midpoint and where the
    // midpoint's normal line meets the two corner planes.
    for (int i = 0; i < c; i++) {
        const int j = (i + 1) % c;
        const SMVector3 H = (P[i] + P[j]) * 0.5f;
        const SMVector3 K = (N[i] + N[j]) * 0.5f;
        // Where the corner normals nearly oppose each other the normal line
        // runs almost inside the corner planes and meets them far off, which
        // made spikes. A meeting counts only within half the edge's length
        // of the midpoint, as the centre's meetings do within its reach; one
        // that is parallel or beyond reach keeps the midpoint there. The
        // reach depends on the edge alone, so both polygons of an edge still
        // find the same point.
        const float reach2 = SquaredLength(P[j] - P[i]) * 0.25f;
        SMVector3 X1 = Intersect(planes[i], H, H + K, H);
        SMVector3 X2 = Intersect(planes[j], H, H + K, H);
        if (!(SquaredLength(X1 - H) < reach2))
            X1 = H;
        if (!(SquaredLength(X2 - H) < reach2))
            X2 = H;
        const SMVector3 B = (X1 + X2) * 0.5f;
        points.F[i] = H + (B - H) * 0.5f;
    }
}

// Adds the new points and polygons of one polygon of the source to the
// result. False when memory is short.
bool SubdividePolygon(const SMPolygon *polygon, const SplitPoints &points, SMPolygonMesh *result, bool weld,
                      SMVertexWeldIndex *index, bool withUVs)
{
    const int c = polygon->FCornerCount;
    const SMVector3 &G = points.G;
    const SMVector3 *F = points.F;
    int vertices[9];
    for (int i = 0; i < c; i++)
        vertices[i] = polygon->FCorners[i].Vertex;
    vertices[SMSUBDIV_CENTRE] = result->AddVertex(G);
    if (vertices[SMSUBDIV_CENTRE] < 0)
        return false;
    if (index)
        index->Record(G, vertices[SMSUBDIV_CENTRE]);

    for (int i = 0; i < c; i++) {
        int vertex = weld && index ? index->Find(F[i]) : -1;
        if (vertex < 0) {
            vertex = result->AddVertex(F[i]);
            if (vertex < 0)
                return false;
            if (index)
                index->Record(F[i], vertex);
        }
        vertices[SMSUBDIV_EDGE + i] = vertex;
    }

    // Texture coordinates of the nine points, per layer that has a material.
    SMUV uvs[SMPOLYGON_LAYERS][9];
    bool layerSet[SMPOLYGON_LAYERS] = {false, false};
    if (withUVs) {
        for (int layer = 0; layer < SMPOLYGON_LAYERS; layer++) {
            if (!polygon->FMaterials[layer])
                continue;
            layerSet[layer] = true;
            SMUV *uv = uvs[layer];
            SMUV centre;
            for (int i = 0; i < c; i++) {
                uv[i].u = SMWrapTextureCoordinate(polygon->FCorners[i].UV[layer].u);
                uv[i].v = SMWrapTextureCoordinate(polygon->FCorners[i].UV[layer].v);
                centre.u += uv[i].u;
                centre.v += uv[i].v;
            }
            for (int i = 0; i < c; i++) {
                const int j = (i + 1) % c;
                uv[SMSUBDIV_EDGE + i].u = (uv[i].u + uv[j].u) * 0.5f;
                uv[SMSUBDIV_EDGE + i].v = (uv[i].v + uv[j].v) * 0.5f;
            }
            const float share = c == 4 ? 0.25f : 1.0f / 3.0f;
            uv[SMSUBDIV_CENTRE].u = centre.u * share;
            uv[SMSUBDIV_CENTRE].v = centre.v * share;
        }
    }

    const int(*pattern)[4] = c == 4 ? SMSUBDIV_QUAD_PATTERN : SMSUBDIV_TRIANGLE_PATTERN;
    for (int p = 0; p < c; p++) {
        SMPolygon *quad = result->AddQuad(vertices[pattern[p][0]], vertices[pattern[p][1]],
                                          vertices[pattern[p][2]], vertices[pattern[p][3]]);
        if (!quad)
            return false;
        quad->CopyAttributes(*polygon);
        for (int layer = 0; layer < SMPOLYGON_LAYERS; layer++)
            if (layerSet[layer])
                for (int corner = 0; corner < 4; corner++)
                    quad->SetUV(corner, layer, uvs[layer][pattern[p][corner]]);
    }
    return true;
}

} // namespace

SMPolygonMesh *SMPolygonMesh::SubdivideOnce(SMPolygonMesh *source, bool weld, bool withUVs)
{
    if (!source || !source->ComputeNormals())
        return nullptr;
    source->ComputePolygonPlanes();
    std::unique_ptr<SMPolygonMesh> result(new (std::nothrow) SMPolygonMesh(nullptr));
    if (!result)
        return nullptr;

    // Room for the worst case: a centre and four unwelded edge points per
    // polygon, four new polygons each.
    const int64_t polygons = source->FPolygonCount;
    const int64_t vertices = source->FVertexCount + polygons * 5;
    if (vertices <= INT32_MAX && polygons * 4 <= INT32_MAX) {
        result->SetVertexCapacity(static_cast<int>(vertices));
        result->SetPolygonCapacity(static_cast<int>(polygons * 4));
        result->ReservePolygonStore(polygons * 4);
    }
    for (int i = 0; i < source->FVertexCount; i++)
        if (result->AddVertex(source->FVerts[i]) < 0)
            return nullptr;

    try {
        SMVertexWeldIndex index;
        if (weld && polygons * 3 <= INT32_MAX)
            index.Reserve(static_cast<int>(polygons * 3));
        SplitPoints split[2];
        int next = 0;
        const SMPolygon *pending = nullptr;
        for (int i = 0; i < source->FPolygonCount; i++) {
            SMPolygon *polygon = source->FPolygons[i];
            // Bad corners and polygons of fewer than three corners add nothing.
            if (polygon->FCornerCount < 3 || !source->IsPolygonValid(polygon))
                continue;
            // Each polygon's points are placed one polygon ahead of adding
            // them, so that their weld slots, which lie anywhere in a big
            // table, are on their way to the cache meanwhile.
            SplitPoints &points = split[next];
            ComputeSplitPoints(source, polygon, points);
            if (weld) {
                index.Prefetch(points.G);
                for (int k = 0; k < polygon->FCornerCount; k++)
                    index.Prefetch(points.F[k]);
            }
            if (pending && !SubdividePolygon(pending, split[1 - next], result.get(), weld,
                                             weld ? &index : nullptr, withUVs))
                return nullptr;
            pending = polygon;
            next = 1 - next;
        }
        if (pending &&
            !SubdividePolygon(pending, split[1 - next], result.get(), weld, weld ? &index : nullptr, withUVs))
            return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return result.release();
}

SMPolygonMesh *SMPolygonMesh::Subdivide(SMPolygonMesh *source, int levels, bool weldLastLevel, bool withUVs)
{
    if (!source)
        return nullptr;
    // Negative levels are taken as none, so the caller always owns a
    // separate mesh.
    if (levels <= 0)
        return new (std::nothrow) SMPolygonMesh(nullptr, *source);
    SMPolygonMesh *current = source;
    for (int level = 0; level < levels; level++) {
        current->SetSmoothingAngle(0);
        current->ComputeNormals();
        bool last = level == levels - 1;
        SMPolygonMesh *next = SubdivideOnce(current, !last || weldLastLevel, withUVs);
        if (current != source)
            delete current;
        if (!next)
            return nullptr;
        current = next;
    }
    return current;
}

bool SMPolygonMesh::SubdivideInPlace(int levels, bool withUVs)
{
    if (levels <= 0)
        return true;
    std::unique_ptr<SMPolygonMesh> subdivided(Subdivide(this, levels, true, withUVs));
    if (!subdivided)
        return false;
    Free();
    return Append(subdivided.get());
}

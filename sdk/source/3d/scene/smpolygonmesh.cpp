/*
 * Builds, edits, copies and draws meshes of polygons with up to four corners. A polygon refers to
 * vertices by index and reaches positions and normals through its owning mesh, which holds the
 * rest and current vertex arrays, an array of polygon pointers and a pool of blocks for polygons
 * it creates itself. Changes to shape or polygons clear validity flags; planes are derived from
 * current positions on request, and vertex normals are then derived from the planes. Rendering
 * asks for the normals first, then walks the polygon array and passes one polygon at a time to the
 * renderer.
 */
#include "smpolygonmesh.h"

#include "smmaterial.h"
#include "smrenderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// Arrays grow by a fixed step, not by doubling: adding 1000 vertices one by one to an empty mesh
// reallocates eight times, ending at capacity 1024. Set the capacity beforehand when the count is
// known.
constexpr int SMMESH_VERTEX_GROWTH = 128;
constexpr int SMMESH_POLYGON_GROWTH = 64;
// The smallest block of polygons the mesh allocates for itself.
constexpr int64_t SMMESH_POLYGON_BLOCK_GROWTH = 64;

// Resizes a heap array of trivially copyable items, keeping its contents;
// false (the array unchanged) when memory is short.
template <typename T> bool Reallocate(T *&array, int count)
{
    // Zero is handled apart because realloc with size 0 may return null, which the test below
    // would take for a lack of memory.
    if (count == 0) {
        std::free(array);
        array = nullptr;
        return true;
    }
    void *block = std::realloc(array, sizeof(T) * static_cast<size_t>(count));
    if (!block)
        return false;
    // The pointer is replaced only after success, so a failed call leaves the caller with its old
    // block and contents. On success the block may have moved, and earlier pointers into it are
    // dead.
    array = static_cast<T *>(block);
    return true;
}

SMBox3 EmptyBox()
{
    SMBox3 box;
    box.SetEmpty();
    return box;
}

} // namespace

// Polygon ------------------------------------------------------------------

void SMPolygon::Init(SMPolygonMesh *mesh)
{
    // The starting plane faces +y at distance 0, the same value ComputePlane falls back to for a
    // polygon that has no plane of its own.
    FOwner = mesh;
    FPlane[0] = 0;
    FPlane[1] = 1;
    FPlane[2] = 0;
    FPlane[3] = 0;
    FCornerCount = 0;
    for (auto &corner : FCorners)
        corner = SMPolygonCorner();
    FMaterials[0] = nullptr;
    FMaterials[1] = nullptr;
    FFlags = SMPOLYGON_VISIBLE;
}

SMPolygon::SMPolygon(SMPolygonMesh *mesh, int32_t a, int32_t b, int32_t c)
{
    Init(mesh);
    FCornerCount = 3;
    FCorners[0].Vertex = a;
    FCorners[1].Vertex = b;
    FCorners[2].Vertex = c;
}

SMPolygon::SMPolygon(SMPolygonMesh *mesh, int32_t a, int32_t b, int32_t c, int32_t d)
{
    Init(mesh);
    FCornerCount = 4;
    FCorners[0].Vertex = a;
    FCorners[1].Vertex = b;
    FCorners[2].Vertex = c;
    FCorners[3].Vertex = d;
}

SMPolygon::SMPolygon(SMPolygonMesh *mesh, int count, const int32_t *indices, bool reverse)
{
    Init(mesh);
    if (count < 0)
        count = 0;
    // Extra indices are dropped, not refused. Reversal counts from the end of the full list, so
    // five indices reversed give corners from indices[4], [3], [2] and [1], and indices[0] is the
    // one lost.
    FCornerCount = count < SMPOLYGON_MAXCORNERS ? count : SMPOLYGON_MAXCORNERS;
    if (!indices)
        return;
    for (int i = 0; i < FCornerCount; i++)
        FCorners[i].Vertex = reverse ? indices[count - 1 - i] : indices[i];
}

// Init is not called because every field is overwritten here. The corner indices are copied as
// they stand and still count in the source's mesh; when the two meshes number their vertices
// differently the caller must remap them, as ImportPolygon and Append do.
SMPolygon::SMPolygon(SMPolygonMesh *mesh, const SMPolygon &source)
{
    FOwner = mesh;
    std::memcpy(FPlane, source.FPlane, sizeof(FPlane));
    FCornerCount = source.FCornerCount;
    for (int i = 0; i < SMPOLYGON_MAXCORNERS; i++)
        FCorners[i] = source.FCorners[i];
    FMaterials[0] = source.FMaterials[0];
    FMaterials[1] = source.FMaterials[1];
    FFlags = source.FFlags;
}

const float *SMPolygon::GetPlane()
{
    if (FOwner)
        FOwner->ComputePolygonPlanes();
    return FPlane;
}

SMVector3 SMPolygon::GetPlaneNormal()
{
    const float *plane = GetPlane();
    return SMVector3(plane[0], plane[1], plane[2]);
}

// The pointer leads into the owner's current vertex array, so it dies when that array grows.
// Writing through it does not clear the cached planes and normals; call Invalidate on the mesh
// afterwards.
SMVector3 *SMPolygon::GetVertex(int corner)
{
    int32_t vertex = FCorners[corner].Vertex;
    if (!FOwner || vertex < 0 || vertex >= FOwner->GetVertexCount())
        return nullptr;
    return &FOwner->GetVertices()[vertex];
}

SMVector3 *SMPolygon::GetNormal(int corner)
{
    // ComputeNormals has to run before the index is read: it sets the corner's Normal index and
    // may move the normal array.
    if (!FOwner || !FOwner->ComputeNormals())
        return nullptr;
    int32_t normal = FCorners[corner].Normal;
    if (normal < 0 || normal >= FOwner->GetNormalCount())
        return nullptr;
    return &FOwner->GetNormals()[normal];
}

SMTexture *SMPolygon::GetTexture() const
{
    return FMaterials[0] ? FMaterials[0]->GetTexture() : nullptr;
}

// Takes over materials and flags, visibility included, but neither texture coordinates nor
// corners.
void SMPolygon::CopyAttributes(const SMPolygon &source)
{
    FMaterials[0] = source.FMaterials[0];
    FMaterials[1] = source.FMaterials[1];
    FFlags = source.FFlags;
}

void SMPolygon::SetVisible(bool visible)
{
    if (visible)
        FFlags |= SMPOLYGON_VISIBLE;
    else
        FFlags &= ~SMPOLYGON_VISIBLE;
}

SMBox3 SMPolygon::GetBoundingBox() const
{
    SMBox3 box = EmptyBox();
    if (!FOwner || !FOwner->IsPolygonValid(this))
        return box;
    for (int i = 0; i < FCornerCount; i++)
        box.Include(FOwner->GetVertex(FCorners[i].Vertex));
    return box;
}

int SMPolygon::FindCorner(int32_t vertex) const
{
    for (int i = 0; i < FCornerCount; i++)
        if (FCorners[i].Vertex == vertex)
            return i;
    return -1;
}

// Finds which corners carry the three vertices, whatever their order or winding, so a
// quadrilateral can match too. With corners 4, 5, 6, 7 the query 6, 4, 7 gives corners 2, 0 and 3.
// The outputs are written even on failure, with -1 for a vertex that is not there.
bool SMPolygon::MatchTriangle(int32_t a, int32_t b, int32_t c, int &cornerA, int &cornerB, int &cornerC) const
{
    cornerA = FindCorner(a);
    cornerB = FindCorner(b);
    cornerC = FindCorner(c);
    return cornerA >= 0 && cornerB >= 0 && cornerC >= 0 && cornerA != cornerB && cornerC != cornerB;
}

// Takes the cross product of the first two edges, so a fourth corner has no influence. Corners
// (0,0,5), (1,0,5), (1,1,5) give edges (1,0,0) and (0,1,0), normal (0,0,1) and distance 5: the
// normal points to the side from which the corners run counterclockwise. Reversing the corner
// order flips it.
void SMPolygon::ComputePlane()
{
    FPlane[0] = 0;
    FPlane[1] = 1;
    FPlane[2] = 0;
    FPlane[3] = 0;
    // The corner count needs its own test, since IsPolygonValid also accepts polygons with fewer
    // than three corners.
    if (FCornerCount < 3 || !FOwner || !FOwner->IsPolygonValid(this))
        return;
    const SMVector3 &p0 = FOwner->GetVertex(FCorners[0].Vertex);
    const SMVector3 &p1 = FOwner->GetVertex(FCorners[1].Vertex);
    const SMVector3 &p2 = FOwner->GetVertex(FCorners[2].Vertex);
    SMVector3 e1(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
    SMVector3 e2(p2.x - p1.x, p2.y - p1.y, p2.z - p1.z);
    SMVector3 normal(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
    normal.NormaliseInPlace();
    FPlane[0] = normal.x;
    FPlane[1] = normal.y;
    FPlane[2] = normal.z;
    FPlane[3] = p0.x * normal.x + p0.y * normal.y + p0.z * normal.z;
}

// Polygon store ------------------------------------------------------------

// Polygons follow the header; places are handed out from the start.
struct SMPolygonMesh::PolygonBlock
{
    // The next older block. The head of the list is the newest one, and it alone still hands out
    // unused places.
    PolygonBlock *Next;
    // Places the block has room for, fixed when it is allocated.
    int64_t Count;
    // Places handed out so far, counted from the start. It does not go down when a polygon is
    // destroyed; that place goes to the free list instead.
    int64_t Used;

    SMPolygon *Items() { return reinterpret_cast<SMPolygon *>(this + 1); }
};

// A place in a block is reused without running a destructor, and a block
// is released without visiting its polygons.
static_assert(std::is_trivially_destructible_v<SMPolygon>);
// A free place stores the link to the next free one in its own bytes, so a polygon must be at
// least as large as a pointer.
static_assert(sizeof(SMPolygon) >= sizeof(void *));

// Counts free places and the newest block's unused end first, and allocates only the shortfall,
// with a minimum size. With 10 free, 20 unused and 40 wanted, the shortfall of 10 is raised to 64;
// the 20 then join the free list, leaving 30 free places and 64 in the new block.
bool SMPolygonMesh::ReservePolygonStore(int64_t count)
{
    const int64_t spare = FPolygonBlocks ? FPolygonBlocks->Count - FPolygonBlocks->Used : 0;
    if (count <= FFreePolygonCount + spare)
        return true;
    count -= FFreePolygonCount + spare;
    if (count < SMMESH_POLYGON_BLOCK_GROWTH)
        count = SMMESH_POLYGON_BLOCK_GROWTH;
    // The size is computed in 64 bits and compared with SIZE_MAX, so that on a 32-bit platform the
    // cast for malloc cannot cut it short.
    const uint64_t bytes = sizeof(PolygonBlock) + sizeof(SMPolygon) * static_cast<uint64_t>(count);
    if (bytes > SIZE_MAX)
        return false;
    auto *block = static_cast<PolygonBlock *>(std::malloc(static_cast<size_t>(bytes)));
    if (!block)
        return false;
    // The old block's unused places join the free ones, so that only the
    // newest block hands out places from its end.
    if (FPolygonBlocks)
        while (FPolygonBlocks->Used < FPolygonBlocks->Count) {
            void *place = &FPolygonBlocks->Items()[FPolygonBlocks->Used++];
            FFreePolygons = new (place) void *(FFreePolygons);
            FFreePolygonCount++;
        }
    block->Next = FPolygonBlocks;
    block->Count = count;
    block->Used = 0;
    FPolygonBlocks = block;
    return true;
}

// Reuses the most recently freed place first, then takes the next unused one in the newest block.
// The result is raw memory: the caller must construct a polygon there with placement new.
void *SMPolygonMesh::AllocatePolygon()
{
    if (FFreePolygons) {
        void *place = FFreePolygons;
        FFreePolygons = *static_cast<void **>(place);
        FFreePolygonCount--;
        return place;
    }
    // Blocks grow with the mesh, so that their number stays small.
    if ((!FPolygonBlocks || FPolygonBlocks->Used == FPolygonBlocks->Count) &&
        !ReservePolygonStore(FPolygonCount / 2 + 1))
        return nullptr;
    return &FPolygonBlocks->Items()[FPolygonBlocks->Used++];
}

// Tells the mesh's own polygons from separate heap objects by address alone. Addresses are
// compared as integers because ordering pointers into unrelated allocations is not defined in C++.
// The walk visits the blocks one by one, so its cost follows their number.
bool SMPolygonMesh::InPolygonStore(const SMPolygon *polygon) const
{
    const auto address = reinterpret_cast<uintptr_t>(polygon);
    for (PolygonBlock *block = FPolygonBlocks; block; block = block->Next) {
        const auto first = reinterpret_cast<uintptr_t>(block->Items());
        // The first test must precede the subtraction, which is unsigned and would wrap for an
        // address below the block.
        if (address >= first && address - first < sizeof(SMPolygon) * static_cast<uint64_t>(block->Count))
            return true;
    }
    return false;
}

// A polygon inside a block must not go to delete, since it was never a heap allocation of its own;
// its place joins the free list. The pointer in FPolygons is not touched, so the caller has to
// remove it.
void SMPolygonMesh::DestroyPolygon(SMPolygon *polygon)
{
    if (!InPolygonStore(polygon)) {
        delete polygon;
        return;
    }
    polygon->~SMPolygon();
    FFreePolygons = new (polygon) void *(FFreePolygons);
    FFreePolygonCount++;
}

// Releases the memory of every block at once, so no pointer to a polygon in them may be used
// afterwards. Separately allocated polygons are not affected.
void SMPolygonMesh::FreePolygonStore()
{
    while (FPolygonBlocks) {
        PolygonBlock *next = FPolygonBlocks->Next;
        std::free(FPolygonBlocks);
        FPolygonBlocks = next;
    }
    FFreePolygons = nullptr;
    FFreePolygonCount = 0;
}

// Mesh ---------------------------------------------------------------------

SMPolygonMesh::SMPolygonMesh(SMScene *scene)
    : SMEntity(scene), FVertexCount(0), FVertexCapacity(0), FOriginalVerts(nullptr), FVerts(nullptr),
      FNormalCount(0), FNormalCapacity(0), FNormals(nullptr), FPolygonCount(0), FPolygonCapacity(0),
      FPolygons(nullptr), FSmoothing(1), FPlanesValid(0), FNormalsValid(0), FBoxValid(0), FFakeLighting(0),
      FPolygonBlocks(nullptr), FFreePolygons(nullptr), FFreePolygonCount(0)
{
}

// Deep copy of vertices, normals and polygons, while the material pointers are shared with the
// source. The validity flags can be copied because planes, normals and corner indices come along
// unchanged.
SMPolygonMesh::SMPolygonMesh(SMScene *scene, const SMPolygonMesh &source) : SMPolygonMesh(scene)
{
    SetName(source.GetName());
    FSmoothing = source.FSmoothing;
    FBoundingBox = source.FBoundingBox;
    FPlanesValid = source.FPlanesValid;
    FNormalsValid = source.FNormalsValid;
    FBoxValid = source.FBoxValid;
    FFakeLighting = source.FFakeLighting;

    // A copy that cannot get its memory stays an empty mesh.
    if (source.FVertexCapacity > 0) {
        if (!Reallocate(FOriginalVerts, source.FVertexCapacity) ||
            !Reallocate(FVerts, source.FVertexCapacity)) {
            // Free also clears the validity flags taken over above, so the emptied mesh does not
            // claim cached data it lacks.
            Free();
            return;
        }
        FVertexCapacity = source.FVertexCapacity;
        FVertexCount = source.FVertexCount;
        std::memcpy(FOriginalVerts, source.FOriginalVerts, sizeof(SMVector3) * FVertexCount);
        std::memcpy(FVerts, source.FVerts, sizeof(SMVector3) * FVertexCount);
    }
    if (source.FNormalCapacity > 0) {
        if (!Reallocate(FNormals, source.FNormalCapacity)) {
            Free();
            return;
        }
        FNormalCapacity = source.FNormalCapacity;
        FNormalCount = source.FNormalCount;
        std::memcpy(FNormals, source.FNormals, sizeof(SMVector3) * FNormalCount);
    }
    if (source.FPolygonCapacity > 0) {
        if (!Reallocate(FPolygons, source.FPolygonCapacity) || !ReservePolygonStore(source.FPolygonCount)) {
            Free();
            return;
        }
        FPolygonCapacity = source.FPolygonCapacity;
        // The reservation above covers the whole count, so AllocatePolygon cannot return null
        // inside this loop.
        for (int i = 0; i < source.FPolygonCount; i++)
            FPolygons[FPolygonCount++] = new (AllocatePolygon()) SMPolygon(this, *source.FPolygons[i]);
    }
}

SMPolygonMesh::~SMPolygonMesh()
{
    Free();
}

// Resizes the rest and current arrays together, since one capacity serves both. A capacity below
// the vertex count is refused rather than cutting vertices off. Success may move both arrays.
bool SMPolygonMesh::SetVertexCapacity(int capacity)
{
    if (capacity < FVertexCount)
        return false;
    if (capacity == FVertexCapacity)
        return true;
    SMVector3 *original = FOriginalVerts;
    if (!Reallocate(original, capacity))
        return false;
    FOriginalVerts = original;
    SMVector3 *current = FVerts;
    if (!Reallocate(current, capacity)) {
        // The rest array already has the new size; both hold at least the
        // smaller of the two capacities.
        if (capacity < FVertexCapacity)
            FVertexCapacity = capacity;
        return false;
    }
    FVerts = current;
    FVertexCapacity = capacity;
    return true;
}

int SMPolygonMesh::AddVertex(const SMVector3 &restPosition, const SMVector3 &currentPosition)
{
    // The positions may lie in this mesh's own arrays, which growing moves.
    SMVector3 rest = restPosition;
    SMVector3 current = currentPosition;
    if (FVertexCount == FVertexCapacity && !SetVertexCapacity(FVertexCapacity + SMMESH_VERTEX_GROWTH))
        return -1;
    FOriginalVerts[FVertexCount] = rest;
    FVerts[FVertexCount] = current;
    // Planes and normals keep their flags, so until the next recomputation the normal array can be
    // shorter than the vertex array. This is why readers check a normal index against
    // FNormalCount.
    FBoxValid = 0;
    return FVertexCount++;
}

// Searches current positions from start onward and returns the first equal one; a negative start
// skips the search and always adds. Passing the vertex count from before an import merges new
// vertices with each other but not with older ones.
int SMPolygonMesh::FindOrAddVertex(const SMVector3 &p, int start)
{
    if (start >= 0) {
        for (int i = start; i < FVertexCount; i++)
            if (FVerts[i] == p)
                return i;
    }
    return AddVertex(p);
}

// Closes the gap, so later vertices move down by one. Corner indices stay as they are: after
// deleting vertex 3, a corner holding 5 names the former vertex 6 until the caller renumbers it.
bool SMPolygonMesh::DeleteVertex(int i)
{
    if (i < 0 || i >= FVertexCount)
        return false;
    int later = FVertexCount - i - 1;
    std::memmove(&FOriginalVerts[i], &FOriginalVerts[i + 1], sizeof(SMVector3) * later);
    std::memmove(&FVerts[i], &FVerts[i + 1], sizeof(SMVector3) * later);
    FVertexCount--;
    InvalidateGeometry();
    return true;
}

// Writes the position to both the rest and the current shape, whereas MoveVertex changes the
// current one alone and can be undone with ResetVertices.
void SMPolygonMesh::SetVertex(int i, const SMVector3 &p)
{
    if (FVerts[i] == p)
        return;
    FVerts[i] = p;
    FOriginalVerts[i] = p;
    InvalidateGeometry();
}

void SMPolygonMesh::MoveVertex(int i, const SMVector3 &p)
{
    if (FVerts[i] == p)
        return;
    FVerts[i] = p;
    InvalidateGeometry();
}

void SMPolygonMesh::ResetVertices()
{
    if (FVertexCount > 0)
        std::memcpy(FVerts, FOriginalVerts, sizeof(SMVector3) * FVertexCount);
    InvalidateGeometry();
}

// Makes the current shape the new rest shape. Nothing is invalidated, because planes, normals and
// boxes are derived from the current positions, which do not change.
void SMPolygonMesh::CommitVertices()
{
    if (FVertexCount > 0)
        std::memcpy(FOriginalVerts, FVerts, sizeof(SMVector3) * FVertexCount);
}

// The other mesh's current positions become both rest and current positions here; its rest shape
// is not carried over.
bool SMPolygonMesh::AppendVertices(SMPolygonMesh *other)
{
    if (!other)
        return true;
    int count = other->FVertexCount;
    // Room for all is made up front, so the AddVertex calls below cannot fail. Existing spare
    // capacity is kept: 100 vertices with capacity 128 stay at 128 for 20 more, but go to exactly
    // 150 for 50 more.
    if (!SetVertexCapacity(FVertexCount + count > FVertexCapacity ? FVertexCount + count : FVertexCapacity))
        return false;
    for (int i = 0; i < count; i++)
        AddVertex(other->FVerts[i]);
    return true;
}

void SMPolygonMesh::ComputePolygonPlanes()
{
    if (FPlanesValid)
        return;
    for (int i = 0; i < FPolygonCount; i++)
        FPolygons[i]->ComputePlane();
    FPlanesValid = 1;
}

// Sums the plane normals of the polygons around each vertex and normalises the sum. Plane normals
// have unit length, so a large polygon weighs no more than a small one.
bool SMPolygonMesh::ComputeNormals()
{
    if (FNormalsValid || FVertexCount == 0) {
        FNormalsValid = 1;
        return true;
    }
    // The loop below reads FPlane directly, so the planes must be brought up to date first.
    ComputePolygonPlanes();
    if (!Reallocate(FNormals, FVertexCount)) {
        // Without memory the mesh has no normals until a later try succeeds.
        std::free(FNormals);
        FNormals = nullptr;
        FNormalCount = 0;
        FNormalCapacity = 0;
        return false;
    }
    FNormalCount = FVertexCount;
    FNormalCapacity = FVertexCount;
    for (int i = 0; i < FNormalCount; i++)
        FNormals[i] = SMVector3(0, 0, 0);
    for (int i = 0; i < FPolygonCount; i++) {
        SMPolygon *polygon = FPolygons[i];
        if (!IsPolygonValid(polygon))
            continue;
        for (int c = 0; c < polygon->FCornerCount; c++) {
            int32_t vertex = polygon->FCorners[c].Vertex;
            // Normals are stored one per vertex, so the corner's normal index equals its vertex
            // index. Corners of skipped polygons keep their old index.
            polygon->FCorners[c].Normal = vertex;
            SMVector3 &normal = FNormals[vertex];
            normal.x += polygon->FPlane[0];
            normal.y += polygon->FPlane[1];
            normal.z += polygon->FPlane[2];
        }
    }
    for (int i = 0; i < FNormalCount; i++)
        FNormals[i].NormaliseInPlace();
    FNormalsValid = 1;
    return true;
}

bool SMPolygonMesh::SetPolygonCapacity(int capacity)
{
    if (capacity < FPolygonCount)
        return false;
    if (capacity == FPolygonCapacity)
        return true;
    if (!Reallocate(FPolygons, capacity))
        return false;
    FPolygonCapacity = capacity;
    return true;
}

// FOwner is taken as it stands, so the polygon must have been constructed for this mesh; otherwise
// its planes and vertices would be looked up in another one. Cached planes and normals are dropped
// because the new polygon contributes to both.
int SMPolygonMesh::AddPolygon(SMPolygon *polygon)
{
    if (!polygon)
        return -1;
    if (FPolygonCount == FPolygonCapacity && !SetPolygonCapacity(FPolygonCapacity + SMMESH_POLYGON_GROWTH)) {
        DestroyPolygon(polygon);
        return -1;
    }
    FPolygons[FPolygonCount] = polygon;
    FPlanesValid = 0;
    FNormalsValid = 0;
    return FPolygonCount++;
}

SMPolygon *SMPolygonMesh::AddTriangle(int32_t a, int32_t b, int32_t c)
{
    void *place = AllocatePolygon();
    if (!place)
        return nullptr;
    SMPolygon *polygon = new (place) SMPolygon(this, a, b, c);
    // If the pointer array cannot grow, AddPolygon has already given the place back, so nothing
    // remains to be released here.
    return AddPolygon(polygon) >= 0 ? polygon : nullptr;
}

SMPolygon *SMPolygonMesh::AddQuad(int32_t a, int32_t b, int32_t c, int32_t d)
{
    void *place = AllocatePolygon();
    if (!place)
        return nullptr;
    SMPolygon *polygon = new (place) SMPolygon(this, a, b, c, d);
    return AddPolygon(polygon) >= 0 ? polygon : nullptr;
}

SMPolygon *SMPolygonMesh::AddPolygon(int count, const int32_t *indices, bool reverse)
{
    void *place = AllocatePolygon();
    if (!place)
        return nullptr;
    SMPolygon *polygon = new (place) SMPolygon(this, count, indices, reverse);
    return AddPolygon(polygon) >= 0 ? polygon : nullptr;
}

// Keeps the order of the rest, so later polygons move down by one index. A pointer to the deleted
// polygon must not be used again, as its place may be handed to the next one created.
bool SMPolygonMesh::DeletePolygon(int i)
{
    if (i < 0 || i >= FPolygonCount)
        return false;
    DestroyPolygon(FPolygons[i]);
    std::memmove(&FPolygons[i], &FPolygons[i + 1], sizeof(SMPolygon *) * (FPolygonCount - i - 1));
    FPolygonCount--;
    FPlanesValid = 0;
    FNormalsValid = 0;
    return true;
}

// Copies a polygon of any mesh into this one and gives its corners vertices at the same current
// positions. A start of 0 or more lets the corners share equal vertices from that index on; a
// negative one adds a new vertex per corner.
SMPolygon *SMPolygonMesh::ImportPolygon(SMPolygon *polygon, int start)
{
    if (!polygon || !polygon->FOwner || !polygon->FOwner->IsPolygonValid(polygon))
        return nullptr;
    void *place = AllocatePolygon();
    if (!place)
        return nullptr;
    SMPolygon *copy = new (place) SMPolygon(this, *polygon);
    if (AddPolygon(copy) < 0)
        return nullptr;
    for (int i = 0; i < copy->FCornerCount; i++) {
        SMVector3 position = polygon->FOwner->GetVertex(polygon->FCorners[i].Vertex);
        int vertex = FindOrAddVertex(position, start);
        if (vertex < 0) {
            // The copy was added last, so the last index removes it. Vertices added for its
            // earlier corners stay in the mesh.
            DeletePolygon(FPolygonCount - 1);
            return nullptr;
        }
        copy->FCorners[i].Vertex = vertex;
    }
    return copy;
}

bool SMPolygonMesh::ImportPolygons(SMPolygonMesh *other, int start)
{
    if (!other)
        return true;
    bool complete = true;
    // A polygon that is invalid in its own mesh is passed over without counting as a failure; one
    // that could not be stored makes the result false, and the loop still tries the others.
    for (int i = 0; i < other->FPolygonCount; i++)
        if (!ImportPolygon(other->FPolygons[i], start) && other->IsPolygonValid(other->FPolygons[i]))
            complete = false;
    return complete;
}

// Adds the other mesh's vertices without merging and shifts the copied corners by the old vertex
// count: with 100 vertices here, corner index 3 becomes 103. A false result after the vertices
// were added leaves them, and the polygons copied so far, in place.
bool SMPolygonMesh::Append(SMPolygonMesh *other)
{
    if (!other)
        return true;
    int base = FVertexCount;
    if (!AppendVertices(other))
        return false;
    // Best effort: a polygon that finds no room below still tries again.
    ReservePolygonStore(other->FPolygonCount);
    for (int i = 0; i < other->FPolygonCount; i++) {
        SMPolygon *source = other->FPolygons[i];
        // A bad index moved by the offset could name a real vertex here.
        if (!other->IsPolygonValid(source))
            continue;
        void *place = AllocatePolygon();
        if (!place)
            return false;
        SMPolygon *copy = new (place) SMPolygon(this, *source);
        if (AddPolygon(copy) < 0)
            return false;
        for (int c = 0; c < copy->FCornerCount; c++)
            copy->FCorners[c].Vertex += base;
    }
    return true;
}

void SMPolygonMesh::Free()
{
    std::free(FOriginalVerts);
    std::free(FVerts);
    std::free(FNormals);
    FOriginalVerts = nullptr;
    FVerts = nullptr;
    FNormals = nullptr;
    // Must come before FreePolygonStore, because InPolygonStore walks the blocks to decide which
    // polygons are separate heap objects.
    for (int i = 0; i < FPolygonCount; i++)
        if (!InPolygonStore(FPolygons[i]))
            delete FPolygons[i];
    FreePolygonStore();
    std::free(FPolygons);
    FPolygons = nullptr;
    FVertexCount = FVertexCapacity = 0;
    FNormalCount = FNormalCapacity = 0;
    FPolygonCount = FPolygonCapacity = 0;
    InvalidateGeometry();
}

// Changes layer 0 alone; SetMaterials replaces both layers.
void SMPolygonMesh::SetMaterial(SMMaterial *material)
{
    for (int i = 0; i < FPolygonCount; i++)
        FPolygons[i]->FMaterials[0] = material;
}

void SMPolygonMesh::SetMaterials(SMMaterial *layer0, SMMaterial *layer1)
{
    for (int i = 0; i < FPolygonCount; i++) {
        FPolygons[i]->FMaterials[0] = layer0;
        FPolygons[i]->FMaterials[1] = layer1;
    }
}

void SMPolygonMesh::ShowAllPolygons()
{
    for (int i = 0; i < FPolygonCount; i++)
        FPolygons[i]->SetVisible(true);
}

// Returns the first polygon that matches. On null the corner outputs hold nothing usable.
SMPolygon *SMPolygonMesh::FindTriangle(int32_t a, int32_t b, int32_t c, int &cornerA, int &cornerB,
                                       int &cornerC) const
{
    for (int i = 0; i < FPolygonCount; i++)
        if (FPolygons[i]->MatchTriangle(a, b, c, cornerA, cornerB, cornerC))
            return FPolygons[i];
    return nullptr;
}

// Copies layer 0 coordinates by vertex index, so both meshes must number their vertices alike.
// Polygons are taken as fans around corner 0: a quadrilateral is looked up as corners 0, 1, 2 and
// then 0, 2, 3. The result counts triangles not found, so one quadrilateral can add two, and a
// null mesh makes every triangle a miss.
int SMPolygonMesh::CopyUVs(SMPolygonMesh *other)
{
    int misses = 0;
    for (int i = 0; i < FPolygonCount; i++) {
        SMPolygon *polygon = FPolygons[i];
        for (int j = 1; j + 1 < polygon->FCornerCount; j++) {
            int ca, cb, cc;
            SMPolygon *match =
                other ? other->FindTriangle(polygon->FCorners[0].Vertex, polygon->FCorners[j].Vertex,
                                            polygon->FCorners[j + 1].Vertex, ca, cb, cc)
                      : nullptr;
            if (!match) {
                misses++;
                continue;
            }
            polygon->FCorners[0].UV[0] = match->FCorners[ca].UV[0];
            polygon->FCorners[j].UV[0] = match->FCorners[cb].UV[0];
            polygon->FCorners[j + 1].UV[0] = match->FCorners[cc].UV[0];
        }
    }
    return misses;
}

int SMPolygonMesh::GetCornerCount() const
{
    int count = 0;
    for (int i = 0; i < FPolygonCount; i++)
        count += FPolygons[i]->FCornerCount;
    return count;
}

// A polygon of n corners counts as n - 2 triangles, so a quadrilateral gives 2; those with fewer
// than three corners give none.
int SMPolygonMesh::GetTriangleCount() const
{
    int count = 0;
    for (int i = 0; i < FPolygonCount; i++)
        if (FPolygons[i]->FCornerCount >= 3)
            count += FPolygons[i]->FCornerCount - 2;
    return count;
}

// Checks the corner count before reading corners, so the loop stays inside the array. A polygon
// without corners passes, and callers that need edges or a plane test the count themselves.
bool SMPolygonMesh::IsPolygonValid(const SMPolygon *polygon) const
{
    if (!polygon || polygon->FCornerCount < 0 || polygon->FCornerCount > SMPOLYGON_MAXCORNERS)
        return false;
    for (int i = 0; i < polygon->FCornerCount; i++)
        if (!VertexIndexValid(polygon->FCorners[i].Vertex))
            return false;
    return true;
}

// The angle is in radians and is kept as its cosine. An angle of 0 gives exactly 1, the value a
// new mesh starts with, so setting it there leaves valid normals alone.
void SMPolygonMesh::SetSmoothingAngle(float angle)
{
    float cosine = angle == 0 ? 1.0f : std::cos(angle);
    if (cosine == FSmoothing)
        return;
    FSmoothing = cosine;
    FNormalsValid = 0;
}

void SMPolygonMesh::Invalidate()
{
    InvalidateGeometry();
}

void SMPolygonMesh::InvalidateGeometry()
{
    FPlanesValid = 0;
    FNormalsValid = 0;
    FBoxValid = 0;
}

// Covers the corners of valid polygons, so vertices that no polygon uses do not widen it.
// GetBoundingBox below takes in every vertex, used or not.
SMBox3 SMPolygonMesh::GetBounds()
{
    SMBox3 box = EmptyBox();
    for (int i = 0; i < FPolygonCount; i++)
        box.Union(FPolygons[i]->GetBoundingBox());
    return box;
}

SMBox3 SMPolygonMesh::GetBoundingBox()
{
    FBoundingBox.SetEmpty();
    for (int i = 0; i < FVertexCount; i++)
        FBoundingBox.Include(FVerts[i]);
    return FBoundingBox;
}

// Applies the matrix to rest and current shape alike, so a later ResetVertices does not undo it.
void SMPolygonMesh::Transform(const SMMatrix3 &matrix)
{
    for (int i = 0; i < FVertexCount; i++) {
        // Copies are taken because the result is written over the same element that supplies the
        // input.
        SMVector3 rest = FOriginalVerts[i];
        SMVector3 current = FVerts[i];
        matrix.TransformPoint(rest, FOriginalVerts[i]);
        matrix.TransformPoint(current, FVerts[i]);
    }
    InvalidateGeometry();
}

void SMPolygonMesh::Render(SMRenderer *renderer, int layer)
{
    if (!renderer || layer < 0 || layer >= SMPOLYGON_LAYERS)
        return;
    // Drawing goes on without normals when memory is short: the corners then get a zero normal,
    // which under fake lighting gives a shade of 0.55.
    bool haveNormals = ComputeNormals();
    SMRenderVertex vertices[SMPOLYGON_MAXCORNERS];
    for (int i = 0; i < FPolygonCount; i++) {
        SMPolygon *polygon = FPolygons[i];
        if (!polygon->IsVisible() || !IsPolygonValid(polygon))
            continue;
        // The layer selects both the material and the texture coordinates. Without a material the
        // polygon is drawn white.
        SMMaterial *material = polygon->FMaterials[layer];
        SMVector3 colour(1, 1, 1);
        if (material) {
            const float *diffuse = material->GetDiffuse();
            colour = SMVector3(diffuse[0], diffuse[1], diffuse[2]);
        }
        for (int c = 0; c < polygon->FCornerCount; c++) {
            const SMPolygonCorner &corner = polygon->FCorners[c];
            const SMVector3 &p = FVerts[corner.Vertex];
            SMVector3 normal(0, 0, 0);
            if (haveNormals && corner.Normal >= 0 && corner.Normal < FNormalCount)
                normal = FNormals[corner.Normal];
            SMRenderVertex &v = vertices[c];
            v.x = p.x;
            v.y = p.y;
            v.z = p.z;
            v.u = corner.UV[layer].u;
            v.v = corner.UV[layer].v;
            if (FFakeLighting) {
                // A light from the viewer: full colour facing +z, a tenth facing -z.
                float shade = (normal.z + 1) * 0.45f + 0.1f;
                // The shade is already multiplied into the colour, so the renderer gets a zero
                // normal instead of the real one. A normal with z = 0 gives (0 + 1) * 0.45 + 0.1 =
                // 0.55 of the material colour.
                v.nx = v.ny = v.nz = 0;
                v.r = colour.x * shade;
                v.g = colour.y * shade;
                v.b = colour.z * shade;
            } else {
                v.nx = normal.x;
                v.ny = normal.y;
                v.nz = normal.z;
                v.r = colour.x;
                v.g = colour.y;
                v.b = colour.z;
            }
        }
        renderer->SetMaterial(material);
        renderer->DrawVertexPolygon(polygon->FCornerCount, vertices);
    }
}

void SMPolygonMesh::RenderOutline(SMRenderer *renderer)
{
    if (!renderer)
        return;
    for (int i = 0; i < FPolygonCount; i++) {
        SMPolygon *polygon = FPolygons[i];
        int count = polygon->FCornerCount;
        if (!polygon->IsVisible() || count < 2 || !IsPolygonValid(polygon))
            continue;
        for (int c = 0; c + 1 < count; c++)
            renderer->DrawLine(FVerts[polygon->FCorners[c].Vertex], FVerts[polygon->FCorners[c + 1].Vertex]);
        // Closes the outline from the last corner back to the first; with two corners this draws
        // the same segment a second time.
        renderer->DrawLine(FVerts[polygon->FCorners[count - 1].Vertex], FVerts[polygon->FCorners[0].Vertex]);
    }
}

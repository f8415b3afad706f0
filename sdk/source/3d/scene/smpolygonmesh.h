#pragma once
// Polygons of three or four corners and the polygon mesh that carries all
// geometry of the system. A mesh keeps the rest shape (FOriginalVerts) and
// the current shape (FVerts) that is drawn; animation starts from the rest
// shape and changes only the current one. Vertex normals and polygon planes
// are computed on demand.
//
// Corner vertex indices are not kept in step with the vertex arrays
// (DeleteVertex leaves them to the caller), so every operation that follows
// them checks that they name a vertex and skips or refuses a polygon that
// does not.

#include "smentity.h"
#include "smvector.h"

#include <cstdint>

class SMMaterial;
class SMPolygonMesh;
class SMRenderer;
class SMTexture;

// One pair of texture coordinates.
struct SMUV
{
    float u = 0;
    float v = 0;
};

struct SMPolygonCorner
{
    int32_t Vertex = 0;
    // Set equal to the vertex index whenever the normals are computed.
    int32_t Normal = 0;
    // One pair per layer.
    SMUV UV[2];
};

constexpr uint32_t SMPOLYGON_VISIBLE = 1;
constexpr int SMPOLYGON_MAXCORNERS = 4;
constexpr int SMPOLYGON_LAYERS = 2;

// A plain record owned by its mesh.
class SMPolygon
{
  public:
    SMPolygon(SMPolygonMesh *mesh, int32_t a, int32_t b, int32_t c);
    SMPolygon(SMPolygonMesh *mesh, int32_t a, int32_t b, int32_t c, int32_t d);
    // At most four corners; corner i takes indices[i], or indices[count-1-i]
    // when reversed. Without indices the corners keep vertex 0.
    SMPolygon(SMPolygonMesh *mesh, int count, const int32_t *indices, bool reverse);
    // A copy bound to another mesh.
    SMPolygon(SMPolygonMesh *mesh, const SMPolygon &source);
    SMPolygon(const SMPolygon &) = delete;
    SMPolygon &operator=(const SMPolygon &) = delete;

    int GetCornerCount() const { return FCornerCount; }
    int32_t GetVertexIndex(int corner) const { return FCorners[corner].Vertex; }
    // The plane (normal x, y, z and distance) after making the owner's planes valid.
    const float *GetPlane();
    SMVector3 GetPlaneNormal();
    // The current position of a corner's vertex; null when the corner names
    // no vertex of the owner.
    SMVector3 *GetVertex(int corner);
    // The corner's vertex normal after making the owner's normals valid; null
    // when there is none.
    SMVector3 *GetNormal(int corner);
    SMUV *GetUV(int corner, int layer) { return &FCorners[corner].UV[layer]; }
    void SetUV(int corner, int layer, const SMUV &uv) { FCorners[corner].UV[layer] = uv; }
    SMMaterial *GetMaterial(int layer) const { return FMaterials[layer]; }
    void SetMaterial(int layer, SMMaterial *material) { FMaterials[layer] = material; }
    SMTexture *GetTexture() const;
    void CopyAttributes(const SMPolygon &source);
    void SetVisible(bool visible);
    bool IsVisible() const { return (FFlags & SMPOLYGON_VISIBLE) != 0; }
    // The box of the corners; empty without corners or with a bad corner.
    SMBox3 GetBoundingBox() const;
    int FindCorner(int32_t vertex) const;
    bool MatchTriangle(int32_t a, int32_t b, int32_t c, int &cornerA, int &cornerB, int &cornerC) const;
    void ComputePlane();

    SMPolygonMesh *FOwner;
    // Normal x, y, z and distance: normal . p = distance for the first corner.
    float FPlane[4];
    int32_t FCornerCount;
    SMPolygonCorner FCorners[SMPOLYGON_MAXCORNERS];
    SMMaterial *FMaterials[SMPOLYGON_LAYERS];
    uint32_t FFlags;

  private:
    void Init(SMPolygonMesh *mesh);
};

class SMPolygonMesh : public SMEntity
{
  public:
    explicit SMPolygonMesh(SMScene *scene);
    SMPolygonMesh(SMScene *scene, const SMPolygonMesh &source);
    ~SMPolygonMesh() override;

    int32_t GetClassID() const override { return SMCLASSID_POLYGONMESH; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_POLYGONMESH || SMEntity::IsKindOf(id); }

    // Vertices.
    int GetVertexCount() const { return FVertexCount; }
    int GetVertexCapacity() const { return FVertexCapacity; }
    SMVector3 *GetVertices() { return FVerts; }
    SMVector3 *GetOriginalVertices() { return FOriginalVerts; }
    const SMVector3 &GetVertex(int i) const { return FVerts[i]; }
    const SMVector3 &GetOriginalVertex(int i) const { return FOriginalVerts[i]; }
    bool SetVertexCapacity(int capacity);
    // The new vertex's index; -1 when memory is short.
    int AddVertex(const SMVector3 &rest, const SMVector3 &current);
    int AddVertex(const SMVector3 &p) { return AddVertex(p, p); }
    int FindOrAddVertex(const SMVector3 &p, int start);
    bool DeleteVertex(int i);
    void SetVertex(int i, const SMVector3 &p);
    void MoveVertex(int i, const SMVector3 &p);
    void SetOriginalVertex(int i, const SMVector3 &p) { FOriginalVerts[i] = p; }
    void ResetVertices();
    void CommitVertices();
    bool AppendVertices(SMPolygonMesh *other);

    // Normals.
    int GetNormalCount() const { return FNormalCount; }
    SMVector3 *GetNormals() { return FNormals; }
    // False when the normals cannot be had (memory short).
    bool ComputeNormals();
    void ComputePolygonPlanes();

    // Polygons.
    int GetPolygonCount() const { return FPolygonCount; }
    SMPolygon *GetPolygon(int i) const { return FPolygons[i]; }
    bool SetPolygonCapacity(int capacity);
    // Takes ownership; -1 for null or when memory is short (the polygon is
    // then deleted, so the caller never owns it after the call).
    int AddPolygon(SMPolygon *polygon);
    SMPolygon *AddTriangle(int32_t a, int32_t b, int32_t c);
    SMPolygon *AddQuad(int32_t a, int32_t b, int32_t c, int32_t d);
    SMPolygon *AddPolygon(int count, const int32_t *indices, bool reverse);
    SMPolygon *AddPolygon(int count, const int32_t *indices) { return AddPolygon(count, indices, false); }
    bool DeletePolygon(int i);
    SMPolygon *ImportPolygon(SMPolygon *polygon, int start);
    bool ImportPolygons(SMPolygonMesh *other, int start);
    bool Append(SMPolygonMesh *other);
    void Free();
    void SetMaterial(SMMaterial *material);
    void SetMaterials(SMMaterial *layer0, SMMaterial *layer1);
    void ShowAllPolygons();
    SMPolygon *FindTriangle(int32_t a, int32_t b, int32_t c, int &cornerA, int &cornerB, int &cornerC) const;
    int CopyUVs(SMPolygonMesh *other);
    int GetCornerCount() const;
    int GetTriangleCount() const override;
    // True when every corner of the polygon names a vertex of this mesh.
    bool IsPolygonValid(const SMPolygon *polygon) const;

    void SetSmoothingAngle(float angle);
    float GetSmoothingCosine() const { return FSmoothing; }
    void Invalidate();
    uint8_t GetFakeLighting() const { return FFakeLighting; }
    void SetFakeLighting(uint8_t fake) { FFakeLighting = fake; }
    bool ArePlanesValid() const { return FPlanesValid != 0; }
    bool AreNormalsValid() const { return FNormalsValid != 0; }

    // Entity operations.
    SMBox3 GetBounds() override;
    SMBox3 GetBoundingBox() override;
    void Transform(const SMMatrix3 &matrix) override;
    void Render(SMRenderer *renderer) override { Render(renderer, 0); }
    void Render(SMRenderer *renderer, int layer);
    void RenderOutline(SMRenderer *renderer) override;

    // Subdivision: one step splits every triangle into three quadrilaterals
    // and every quadrilateral into four, bending the new points toward the
    // surface the vertex normals describe. The results belong to no scene
    // and are owned by the caller; null only when memory is short.
    static SMPolygonMesh *SubdivideOnce(SMPolygonMesh *source, bool weld, bool withUVs);
    static SMPolygonMesh *Subdivide(SMPolygonMesh *source, int levels, bool weldLastLevel, bool withUVs);
    bool SubdivideInPlace(int levels, bool withUVs);

  protected:
    int32_t FVertexCount;
    int32_t FVertexCapacity;
    SMVector3 *FOriginalVerts;
    SMVector3 *FVerts;
    int32_t FNormalCount;
    int32_t FNormalCapacity;
    SMVector3 *FNormals;
    int32_t FPolygonCount;
    int32_t FPolygonCapacity;
    SMPolygon **FPolygons;
    float FSmoothing;
    SMBox3 FBoundingBox;
    uint8_t FPlanesValid;
    uint8_t FNormalsValid;
    uint8_t FBoxValid;
    uint8_t FFakeLighting;

  private:
    // Polygons the mesh makes itself lie in blocks it owns, many to a block,
    // rather than one heap allocation each; polygons handed in by callers
    // stay separate heap objects.
    struct PolygonBlock;
    bool VertexIndexValid(int32_t i) const { return i >= 0 && i < FVertexCount; }
    void InvalidateGeometry();
    // Room for one polygon from the blocks; null when memory is short.
    void *AllocatePolygon();
    // Room for count more polygons in the blocks without allocating.
    bool ReservePolygonStore(int64_t count);
    bool InPolygonStore(const SMPolygon *polygon) const;
    // Ends a polygon of either kind.
    void DestroyPolygon(SMPolygon *polygon);
    void FreePolygonStore();

    PolygonBlock *FPolygonBlocks;
    // Free places in the blocks, linked through their first bytes.
    void *FFreePolygons;
    int64_t FFreePolygonCount;
};

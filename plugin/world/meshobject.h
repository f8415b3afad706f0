#pragma once
// The polygon mesh of a world: vertices, texture coordinates and triangles
// with per-triangle material and smooth-edge bits, face and vertex normals,
// a local bounding box and the renderer that draws it. Polygons of any
// corner count enter and leave it as chains of CMeshPolygon.

#include "boundingbox.h"
#include "checkedpointer.h"
#include "scenenode.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMaterialNode;
class CMeshDrawer;

constexpr uint32_t ZWORLD_TAG_MESH = ChunkTag("MESH");

// Bit k of a smooth-edge word stands for the edge from corner k to corner
// k + 1 (the last wraps to corner 0): 1 smooth, 0 hard.
struct CMeshTriangle
{
    TCheckedPtr<CMaterialNode, "CMeshTriangle::Material"> Material;
    uint32_t Smooth = 0;
    // Three vertex indices, three normal indices and, when the mesh has
    // texture words, three texture indices.
    uint32_t *Index = nullptr;
};

class CMeshPolygon
{
  public:
    CMeshPolygon() = default;
    // With copy set both arrays are copied and owned, else borrowed.
    CMeshPolygon(uint32_t corners, bool hasUVs, const uint32_t *vertices, const uint32_t *uvs,
                 uint32_t smooth, CMaterialNode *material, bool copy);
    // A three-corner polygon from a triangle; texture indices when withUVs.
    CMeshPolygon(const CMeshTriangle &triangle, bool withUVs);
    // Deletes every polygon chained after this one, then its own arrays;
    // the chain before it ends where it was.
    ~CMeshPolygon();
    CMeshPolygon(const CMeshPolygon &) = delete;
    CMeshPolygon &operator=(const CMeshPolygon &) = delete;

    // Links polygon after the last one of this chain, walking there from
    // this one, and returns the last polygon of the joined chain. A polygon
    // that follows another one (in this chain or another) leaves that chain
    // alone, its followers closing up behind it; a free chain (the polygon
    // follows none) is linked whole. Called on the tail it returned, an
    // append costs no walk: chains of a whole mesh are built so. Null, and
    // nothing changed, for a null polygon, this one, or a free chain that
    // holds this one (it would close on itself).
    CMeshPolygon *Append(CMeshPolygon *polygon);
    CMeshPolygon *GetNext() const { return FNext; }
    CMeshPolygon *GetPrevious() const { return FPrevious; }

    uint32_t *Vertices = nullptr;
    uint32_t *UVs = nullptr;
    uint32_t Corners = 0;
    uint8_t HasUVs = 0;
    uint32_t Smooth = 0;
    TCheckedPtr<CMaterialNode, "CMeshPolygon::Material"> Material;
    uint8_t OwnsArrays = 0;

  private:
    // Takes this polygon out of the chain that holds it, alone.
    void Detach();

    CMeshPolygon *FNext = nullptr;
    CMeshPolygon *FPrevious = nullptr;
};

// A copy of a mesh's geometry (vertices, texture coordinates, triangles),
// for putting the mesh back as it was. A material deleted meanwhile comes
// back as none.
struct CMeshGeometry
{
    std::vector<float> Vertices;
    std::vector<float> UVs;
    struct Triangle
    {
        // Of Materials, or -1 for none.
        int32_t Material;
        uint32_t Smooth;
        size_t Offset; // of its index words in IndexStorage
    };
    // The distinct materials of the triangles.
    std::vector<TNodeLink<CMaterialNode>> Materials;
    std::vector<Triangle> Triangles;
    std::vector<uint32_t> IndexStorage;
    int32_t IndexWords = 6;
    int32_t VertexCount = 0;
    int32_t UVCount = 0;
};

class CMeshObject;

// The materials a mesh's triangles name, each linked once: when one is
// deleted, the triangles that named it name none.
class CMeshMaterialLinks : private CNodeLinkListener
{
  public:
    CMeshMaterialLinks(const CMeshMaterialLinks &) = delete;
    CMeshMaterialLinks &operator=(const CMeshMaterialLinks &) = delete;

    // Links the materials the triangles name now, and only those.
    void Follow(const std::vector<CMeshTriangle> &triangles);
    // Links one more material (a triangle was given it).
    void Add(CMaterialNode *material);

  private:
    struct CEntry
    {
        CEntry(CNodeLinkListener *listener, const CMaterialNode *named)
            : Link(nullptr, listener), Named(named)
        {
        }
        TNodeLink<CMaterialNode> Link;
        // Compared with the triangles' pointers once the link is clear.
        TIdentity<CMaterialNode> Named;
    };
    void LinkedNodeGone(CNodeLink &link) override;

    // Only its mesh makes one, as a member.
    explicit CMeshMaterialLinks(CMeshObject &mesh) : FMesh(&mesh) {}
    friend class CMeshObject;
    TCheckedPtr<CMeshObject, "CMeshMaterialLinks::FMesh"> FMesh;
    std::vector<std::unique_ptr<CEntry>> FEntries;
};

class CMeshObject : public CSceneNode
{
  public:
    CMeshObject();
    ~CMeshObject() override;

    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override { return WriteMeshChunks(stream); }
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void Update() override;
    CBoundingBox *GetBoundingBox() override;
    bool CopyBoundingBox(CBoundingBox &box) override;
    void RecomputeBoundingBox() override;
    void TransformBoundingBox() override;
    bool Draw(CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c) override;
    void Pick(CPickResult &result, const CMatrix4 &view, float x, float y, float depth) override;
    // After a compressed write: the coder's face order, output index list
    // and per-vertex list. Nothing here; the world writer keeps a copy.
    virtual void OnGeometryReordered(uint32_t faceCount, const uint32_t *faceOrder, uint32_t indexCount,
                                     const int32_t *outIndex, uint32_t vertexCount,
                                     const uint32_t *perVertex);
    virtual bool IsBoxVisible(const CMatrix4 &matrix, float nearPlane) const;
    virtual bool IsBoxInside(const CMatrix4 &matrix, float nearPlane) const;

    // Geometry in.
    bool SetVertices(const float *vertices, int32_t count);
    bool SetUVs(const float *uvs, int32_t count);
    bool SetPolygons(const CMeshPolygon *chain);
    void SetGeometryCompression(bool on, int32_t first, int32_t second);
    bool GetGeometryCompression(uint32_t &param0, uint32_t &param4) const;

    const float *GetVertices() const { return FVertices.empty() ? nullptr : FVertices.data(); }
    // The positions for animation to move in place; the vertex count and the
    // triangles stay as they are.
    float *GetLiveVertices() { return FVertices.empty() ? nullptr : FVertices.data(); }
    const float *GetUVs() const { return FUVs.empty() ? nullptr : FUVs.data(); }
    const CMeshTriangle *GetPolygons() const { return FTriangles.empty() ? nullptr : FTriangles.data(); }
    CMeshTriangle *GetPolygons() { return FTriangles.empty() ? nullptr : FTriangles.data(); }
    int32_t GetVertexCount() const { return FVertexCount; }
    int32_t GetUVCount() const { return FUVCount; }
    int32_t GetPolygonCount() const { return FTriangleCount; }
    int32_t GetNormalCount() const { return FNormalCount; }
    bool HasTextureWords() const { return FIndexWords == 9; }
    bool GetRenderFlag() const { return FPrepared != 0; }
    bool IsLoading() const { return FLoading != 0; }
    uint32_t GetChangeCounter() const { return FChangeCounter; }
    // After the material slots changed (through GetPolygons).
    void Touch();
    // After one triangle was given material through GetPolygons.
    void NoteMaterial(CMaterialNode *material) { FMaterialLinks.Add(material); }
    uint32_t GetFlags() const { return FFlags; }
    void SetFlags(uint32_t flags) { FFlags = flags; }
    const float *GetFaceNormals() const { return FFaceNormals.empty() ? nullptr : FFaceNormals.data(); }
    const float *GetVertexNormals() const { return FVertexNormals.empty() ? nullptr : FVertexNormals.data(); }
    // How many normals the two arrays hold (they lag the triangles until the
    // next ComputeNormals).
    int32_t GetFaceNormalCount() const { return static_cast<int32_t>(FFaceNormals.size() / 3); }
    int32_t GetVertexNormalCount() const { return static_cast<int32_t>(FVertexNormals.size() / 3); }
    // The last geometry-coder failure of a write (0 for none); the mesh was
    // then stored in the raw form.
    int32_t GetLastCoderError() const { return FLastCoderError; }

    // The geometry as it is now, and back to such a copy (the normals and
    // the bounding box are worked out again).
    CMeshGeometry SaveGeometry() const;
    void RestoreGeometry(const CMeshGeometry &geometry);

    // Geometry maintenance. With kept, entry i of it names the old index of
    // what is now vertex i.
    bool RemoveUnusedVertices(std::vector<int32_t> *kept = nullptr);
    bool RemoveUnusedUVs();
    bool ValidatePolygons();
    void SortPolygonsByMaterial();
    CMeshPolygon *BuildPolygonList() const;
    void BuildNormalIndices();
    // Face and vertex normals; the grouping of corners into vertex normals is
    // rebuilt only when the triangles, their edge bits or shading, or the
    // vertex count changed since the last call.
    void ComputeNormals();

    // The payload forms.
    bool WriteMeshChunks(CChunkStream &stream);
    bool WriteCompressed(CChunkStream &stream);
    bool WriteRaw(CChunkStream &stream);
    bool ReadFormat2(CChunkStream &stream);
    bool ReadFormat1(CChunkStream &stream);

  private:
    friend class CMeshMaterialLinks;
    // The material is being deleted: no triangle names it any longer.
    void ForgetMaterial(TIdentity<CMaterialNode> material);
    bool ReadCurrent(CChunkStream &stream);
    bool IndicesInRange() const;
    // Per triangle: its vertex and normal indices and its effective edge
    // bits, as the grouping saw them.
    void NormalGroupingKey(std::vector<uint32_t> &key) const;
    CMaterialNode *MaterialByIndex(uint32_t index) const;

    std::unique_ptr<CMeshDrawer> FRenderer;
    uint8_t FPrepared = 0;
    uint8_t FGuard = 0;
    CBoundingBox FBox;
    uint32_t FFlags = 0;
    int32_t FNormalCount = 0;
    int32_t FVertexCount = 0;
    int32_t FUVCount = 0;
    int32_t FTriangleCount = 0;
    uint32_t FCoderParam0 = 6;
    uint32_t FCoderParam4 = 4;
    uint8_t FCompression = 1;
    std::vector<float> FVertices;
    std::vector<float> FUVs;
    std::vector<CMeshTriangle> FTriangles;
    std::vector<uint32_t> FIndexStorage;
    int32_t FIndexWords = 6;
    std::vector<float> FFaceNormals;
    std::vector<float> FVertexNormals;
    std::vector<uint32_t> FGroupingKey;
    std::vector<uint32_t> FGroupingScratch;
    int32_t FGroupingVertices = -1;
    int32_t FGroupingNormals = 0;
    uint8_t FLoading = 0;
    uint32_t FChangeCounter = 0;
    int32_t FLastCoderError = 0;
    CMeshMaterialLinks FMaterialLinks{*this};
};

CChunkNode *CreateMeshObject();

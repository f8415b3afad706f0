#pragma once
// The exporter's level-of-detail front end: meshes with equal reduction
// settings form one level, and one engine run per level reduces that
// level's meshes while every other mesh is fed in as triangles that may not
// be removed. The meshes are rebuilt from the engine's triangles.

#include "checkedpointer.h"
#include "matrix4.h"
#include "reducer.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CMaterialNode;
class CMeshObject;
class CMeshPolygon;
class CWorldContainer;

struct CReductionJob
{
    TCheckedPtr<CMeshObject, "CReductionJob::Mesh"> Mesh;
    CMeshPolygon *Output = nullptr;
    float Ratio = 0;
    float Limit = 0;
    uint32_t Option = 0;
    int32_t Level = 0;
    CMeshPolygon *Input = nullptr;
    // Entry i names the vertex, as the mesh was handed to AddJob, that
    // vertex i of the mesh now stands for; -1 where none of the mesh's own
    // does (a vertex welded to another mesh's). Per-vertex data of the
    // mesh (morph targets, bone weights) follows its vertices through it.
    std::vector<int32_t> Sources;
};

struct CReductionLevel
{
    float Ratio = 0;
    float Limit = 0;
    uint32_t Option = 0;
    int32_t PolygonCount = 0;
};

// How a reduction reports its progress to the export dialog.
struct CReductionCallbacks
{
    PrProgressFunction Progress = nullptr;
    PrCheckFunction Check = nullptr;
    PrDoneFunction Done = nullptr;
    uintptr_t User = 0;
};

class CReductionJobList
{
  public:
    explicit CReductionJobList(CWorldContainer *world) : FWorld(world) {}
    virtual ~CReductionJobList();
    CReductionJobList(const CReductionJobList &) = delete;
    CReductionJobList &operator=(const CReductionJobList &) = delete;

    // Cleans the mesh and puts its job in front of the others.
    void AddJob(CMeshObject *mesh, float ratio, float limit, uint32_t option);
    // Sorts the jobs, numbers their levels and answers the level count.
    int32_t BuildLevels();
    // One engine run per level; a failing level does not stop the others,
    // a cancelled one ends the list (false). The levels hand their memory
    // blocks on from one run to the next.
    bool RunLevels();
    void SetCallbacks(const CReductionCallbacks &callbacks) { FCallbacks = callbacks; }

    const std::vector<CReductionJob *> &GetJobs() const { return FJobs; }
    const std::vector<CReductionLevel> &GetLevels() const { return FLevels; }
    int32_t GetPolygonTotal() const { return FPolygonTotal; }
    // The result of each level's run, in level order.
    const std::vector<bool> &GetRunResults() const { return FRunResults; }

  private:
    std::vector<CReductionJob *> FJobs;
    std::vector<CReductionLevel> FLevels;
    TCheckedPtr<CWorldContainer, "CReductionJobList::FWorld"> FWorld;
    int32_t FPolygonTotal = 0;
    int32_t FCurrentLevel = 1;
    int32_t FLevelCount = 0;
    CReductionCallbacks FCallbacks;
    std::vector<bool> FRunResults;
};

class CZentraTriangle : public PrTriangle
{
  public:
    // What AddPolygon hands to every triangle of a source polygon.
    struct Info
    {
        TCheckedPtr<CMeshObject, "CZentraTriangle::Info::Mesh"> Mesh;
        const CMeshPolygon *Polygon;
        CReductionJob *Job;
    };

    void Init(int32_t corner0, int32_t corner1, int32_t corner2, uintptr_t userData) override;
    bool HasTexCoords() const override { return FHasTexCoords != 0; }
    float GetMaterialChange(const PrTriangle &other) const override { return GetMaterialDifference(other); }
    float GetMaterialDifference(const PrTriangle &other) const override;
    float GetTextureDifference(const PrTriangle &) const override { return 0.0f; }
    void AddTexCoord(int32_t corner, float du, float dv) override;
    float GetTexCoord(int32_t corner, int32_t k) const override;
    void SetTexCoord(int32_t corner, float u, float v) override;

    const CMeshPolygon *GetPolygon() const { return FPolygon; }
    // Whether this triangle at its corner c and the other at its corner
    // oc show the same spot of the same material's texture.
    bool SharesCorner(int32_t c, const CZentraTriangle &other, int32_t oc) const;
    CReductionJob *GetJob() const { return FJob; }

  private:
    const CMeshPolygon *FPolygon = nullptr;
    TCheckedPtr<CMeshObject, "CZentraTriangle::FMesh"> FMesh;
    CReductionJob *FJob = nullptr;
    float FTexCoords[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    uint8_t FHasTexCoords = 0;
};

// The material difference of two source polygons' materials (either null).
float ZentraMaterialDifference(const CMaterialNode *a, const CMaterialNode *b);

class CZentraReducer : public PrReducer
{
  public:
    CZentraReducer(PrParameters *parameters, CWorldContainer *world);
    ~CZentraReducer() override;

    const char *GetModelName() const override { return "Zentra"; }
    int32_t GetTriangleTotal() const override { return FTrianglesFed; }
    PrTriangle *CreateTriangle() override;
    bool BuildModel() override;
    bool WriteBack() override;
    // Seams, material borders and mesh borders keep their vertices.
    void PinVertices() override;

    void SetJob(const std::vector<CReductionJob *> *jobs, const std::vector<CReductionLevel> *levels,
                int32_t polygonTotal, int32_t level);

  private:
    void KeepRoot();
    void RestoreRoot();

    TCheckedPtr<CWorldContainer, "CZentraReducer::FWorld"> FWorld;
    int32_t FTrianglesFed = 0;
    std::vector<PrVertex *> FVertexMap;
    int32_t FSourceVertexTotal = 0;
    int32_t FLevel = 0;
    const std::vector<CReductionJob *> *FJobs = nullptr;
    const std::vector<CReductionLevel> *FLevels = nullptr;
    // The job and the vertex (as the job's Sources count them) that each
    // engine vertex was made from.
    struct CVertexOrigin
    {
        CReductionJob *Job;
        int32_t Vertex;
    };
    std::unordered_map<const PrVertex *, CVertexOrigin> FOrigins;
    // The scene root's local matrix and the transform above it while the
    // model is in the engine.
    bool FRootKept = false;
    CMatrix4 FRootLocal;
    CMatrix4 FRootParent;
};

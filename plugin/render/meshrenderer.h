#pragma once
// The drawing-friendly copy of a mesh that its renderer keeps: triangles
// grouped by material into batches, each with compact vertex and texture
// coordinate arrays addressed by 16-bit indices and the plane of every
// triangle for back-face culling, rebuilt when the mesh's geometry version
// changes; for bump-mapped materials also a tangent frame per corner.

#include "materialnode.h"
#include "matrix4.h"
#include "renderinterface.h"

#include <cstdint>

class CMaterialNode;
class CRenderDevice;

// Local vertices and texture coordinates a batch may number before a new
// batch is started (the pass may overrun by one triangle, up to 65533).
constexpr int32_t ZRENDER_BATCH_LIMIT = 65530;

struct MeshTriangle
{
    float d; // the plane constant: normal . first point
    float nx, ny, nz;
    uint16_t corners[3][2]; // (texture-coordinate index, vertex index)
};

class CMeshBatch
{
  public:
    CMeshBatch() = default;
    virtual ~CMeshBatch();
    CMeshBatch(const CMeshBatch &) = delete;
    CMeshBatch &operator=(const CMeshBatch &) = delete;

    // Kept from build to build: a batch whose material was deleted draws
    // nothing until the batches are built again.
    TNodeLink<CMaterialNode> material;
    float *vertices = nullptr;          // position and normal, 6 floats each
    float *uvs = nullptr;               // (u, v) pairs, null when the mesh has none
    uint16_t *visibleCorners = nullptr; // per Render: 3 corners of two u16 per triangle
    int32_t *visibleTriangles = nullptr;
    CMeshBatch *next = nullptr;
    MeshTriangle *triangles = nullptr; // triangleCount + 4 records
    float *cornerFrames = nullptr;     // 3 frames of 9 floats per triangle
    uint32_t flags = 0;
    int32_t triangleCount = 0;
    int32_t vertexCount = 0;
    int32_t uvCount = 0;
    int32_t frameVersion = -1;
    uint8_t flat = 0;
};

class CMeshRenderer : public CMeshDrawer
{
  public:
    CMeshRenderer() = default;
    ~CMeshRenderer() override;
    CMeshRenderer(const CMeshRenderer &) = delete;
    CMeshRenderer &operator=(const CMeshRenderer &) = delete;

    void SetOwner(CMeshObject *owner) override;
    bool UpdateFlatFlags() override;

    // Rebuilds the batches from the mesh and records its geometry version;
    // returns UpdateFlatFlags.
    bool BuildBatches();
    void BuildTangentFrames(CMeshBatch *batch);
    void DeleteBatches();
    CMeshBatch *GetBatches() const { return batches; }
    int32_t GetBatchVersion() const { return batchVersion; }

  protected:
    // The mesh drawn; a renderer kept past it draws nothing.
    TNodeLink<CMeshObject> mesh;
    CRenderDevice *device = nullptr;
    CMatrix4 objectFromView;
    CMatrix4 objectFromWorld;
    float lightPosition[3] = {0, 0, 0};
    CMeshBatch *batches = nullptr;
    int32_t batchVersion = -1;
};

// The mesh's geometry version, which every normal computation raises.
int32_t MeshGeometryVersion(const CMeshObject *mesh);
// v / sqrt(|v|² + the smallest normal float).
void NormaliseGuarded(float *v);

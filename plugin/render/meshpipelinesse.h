#pragma once
// The vector mesh pipelines: they draw exactly what the scalar pipeline
// draws (same state blocks, vertex records, batches and queued triangles)
// but keep each batch a second time in groups of four, so that one
// instruction culls four triangles or transforms and lights four vertices.
//
// Where they compute differently: 1 / z of projected vertices and 1 / r of
// the light-space ring use an approximate reciprocal refined by one Newton
// step, the environment direction an approximate reciprocal square root
// refined once; culling tests 32760 (n . e - d) + 3 >= 0 with 16-bit
// normals, so triangles within about 9.2e-5 of edge-on are drawn where the
// scalar pipeline may cull them. The spare lanes of a batch's last triangle
// block repeat the last triangle's plane with all corners on its first
// corner: they may be reported visible and are then drawn as zero-area
// triangles.

#include "meshpipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct VectorBatch
{
    // One 96-byte block per 4 local vertices: x[4], y[4], z[4], nx[4],
    // ny[4], nz[4]; the last block repeats the last vertex.
    float *vertexBlocks = nullptr;
    // One 96-byte block per 4 triangles: d'[4] = 32760 d - 3 (f32), nx[4],
    // ny[4], nz[4] as trunc(32760 n) (i16), the corners of the four lanes
    // (3 x (u16 texture index, u16 vertex index) each), 8 spare bytes.
    uint8_t *triangleBlocks = nullptr;
    int32_t vertexBlockCount = 0;
    int32_t triangleBlockCount = 0;
    CMeshBatch *batch = nullptr;
};

constexpr int32_t ZRENDER_TRIANGLE_BLOCK_BYTES = 96;

class CMeshRendererSSE : public CMeshRendererX87
{
  public:
    CMeshRendererSSE() = default;
    ~CMeshRendererSSE() override;

    void CullBatch(CMeshBatch *batch, const float *eyePoint) override;
    void RebuildBatches() override;
    // The vector copy of a mesh batch; null when there is none.
    const VectorBatch *FindVectorBatch(const CMeshBatch *batch) const;

  protected:
    void TransformBatch(const CMeshBatch *batch, float *out, uint8_t *codes) override;
    template <bool SSE2> void CullBlocks(CMeshBatch *batch, const float *eyePoint);
    // Transform and lighting of the used blocks, one form per record layout.
    template <bool Codes, bool Intensity, bool LightSpace, bool Environment>
    void TransformBlocks(const CMeshBatch *batch, const VectorBatch &vb, float *out, uint8_t *codes);
    template <size_t... I> struct TransformTable;
    // One vector batch per mesh batch, in list order.
    void BuildVectorBatches();
    void FreeVectorBatches();

    std::vector<VectorBatch> vectorBatches;
};

// Differs only in how the culling unpacks the 16-bit normals.
class CMeshRendererSSE2 : public CMeshRendererSSE
{
  public:
    void CullBatch(CMeshBatch *batch, const float *eyePoint) override;
};

#pragma once
// The scalar mesh pipeline: decides whether a mesh can be seen, refreshes its
// material batches, places the light, and per batch culls back faces in
// object space, transforms and lights the vertices of the visible triangles
// and hands them to the device as an indexed batch (opaque meshes wholly
// inside the view) or as queued triangles that the clipper may cut.

#include "meshrenderer.h"
#include "meshstate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CRenderPool;

class CMeshRendererX87 : public CMeshRenderer
{
  public:
    CMeshRendererX87() = default;

    // device: a CRenderDevice; opaque and transparent: the scene's two
    // CRenderPool layers; view: the 16 floats PrepareView returned.
    bool Render(CRenderTarget *target, uintptr_t opaque, uintptr_t transparent, uintptr_t view) override;

    // Culls with the eye in object space: fills the batch's visible corners
    // (and visible-triangle list when it has one) and the vertex bits.
    virtual void CullBatch(CMeshBatch *batch, const float *eyePoint);
    int32_t GetVisibleCount() const { return visibleCount; }
    bool IsVertexUsed(int32_t v) const { return (vertexBits[static_cast<size_t>(v) >> 5] >> (v & 31)) & 1u; }

    // The batch flags of a batch's material on this device.
    uint32_t BatchFlags(const CMaterialNode &material, bool bump) const;

  protected:
    // Transforms and lights the used vertices of the batch into out (stride
    // floats each); with outcodes the un-projected form for the clipper.
    virtual void TransformBatch(const CMeshBatch *batch, float *out, uint8_t *codes);
    // Rebuilds the batches when the mesh's geometry changed.
    virtual void RebuildBatches() { BuildBatches(); }
    bool EmitBatch(CMeshBatch *batch);
    bool EmitTriangles(CMeshBatch *batch);
    // Light coordinates (u, v) of each corner of each visible triangle.
    void BumpLightCoordinates(const CMeshBatch *batch, std::vector<float> &out) const;

    uint8_t fullyInside = 0;
    CRenderPool *opaqueLayer = nullptr;
    CRenderPool *transparentLayer = nullptr;
    std::vector<uint8_t> outcodes;
    float *transformed = nullptr;
    int32_t stride = 3;
    int32_t visibleCount = 0;
    float eye[3] = {0, 0, 0};
    float viewX[3] = {0, 0, 0};
    float viewY[3] = {0, 0, 0};
    float lightAxis0[3] = {0, 0, 0};
    float lightAxis1[3] = {0, 0, 0};
    float light[3] = {0, 0, 0}; // unit direction to the light
    int32_t envOffset = 0;
    std::vector<uint32_t> vertexBits;
    CMatrix4 clipFromObject;
};

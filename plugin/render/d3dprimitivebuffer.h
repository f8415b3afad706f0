#pragma once
// Turns the Direct3D device's merged chain of queued triangles into draw
// calls. The chain is walked in runs of nodes that share one state block;
// for each run a fixed recipe of one to three passes is picked from the
// block (kind, number of texture layers, header flags), the block's images
// become textures of the layer, each pass goes to a slot of the state batch
// with its list of values, every triangle of the run is written as
// pre-transformed vertices into each active slot, and the batch is flushed
// when the run ends. Opaque runs (header bit 31 clear) and translucent runs
// have recipe sets of their own. Runs of a kind or layer count without a
// recipe are skipped.

#include "d3dstatebatch.h"

#include <cstdint>

class CD3DDeviceBase;
class CD3DTextureCache;
struct RenderNode;

constexpr int32_t ZRENDER_D3D_BATCH_WORDS = 262144;

class CD3DPrimitiveBuffer
{
  public:
    CD3DPrimitiveBuffer() = default;
    virtual ~CD3DPrimitiveBuffer() = default;
    CD3DPrimitiveBuffer(const CD3DPrimitiveBuffer &) = delete;
    CD3DPrimitiveBuffer &operator=(const CD3DPrimitiveBuffer &) = delete;

    // The owner's projection and object table map the triangles; its
    // texture cache makes the textures of images met for the first time.
    bool Init(CD3DDeviceBase *owner, CD3DTextureCache *cache, SMD3DDevice3 *device3,
              int32_t batchWords = ZRENDER_D3D_BATCH_WORDS);
    // Draws the chain up to its last node (which is not drawn).
    void DrawLists(RenderNode *first);
    bool Flush() { return FBatch.Reset(); }

    // Both draw runs of their own sort until the chain's last node or the
    // first node of the other sort, and answer that node.
    RenderNode *DrawOpaqueRuns(RenderNode *node);
    RenderNode *DrawTranslucentRuns(RenderNode *node);

    CD3DStateBatch &GetBatch() { return FBatch; }

  private:
    struct Projection
    {
        float centreX, centreY, halfWidth, halfHeight, zNearScaled;
    };
    RenderNode *DrawRuns(RenderNode *node, bool translucent);
    // Sets the slots for the block; the vertex form, or -1 for no recipe.
    int32_t SelectPasses(const uint32_t *block, bool translucent);
    void WriteTriangle(int32_t form, const uint32_t *block, bool translucent, const uint32_t *words,
                       const Projection &p);
    uint32_t Texture(uint32_t handle);
    const uint32_t *Ramp(uint32_t handle) const;

    CD3DStateBatch FBatch;
    SMD3DDevice3 *FDevice3 = nullptr;
    CD3DDeviceBase *FOwner = nullptr;
    CD3DTextureCache *FCache = nullptr;
    uint32_t FSlotValues[ZRENDER_D3D_SLOTS][16] = {};
};

// The words of a queued triangle of the block header as the translator reads
// them: leading words and floats per vertex, derived from the kind and the
// number of layers; false for blocks without a recipe.
bool D3DQueuedLayout(uint32_t header, int32_t *leading, int32_t *stride);

// The ramp index of an intensity: trunc(16383 x intensity) taken from the
// float's bits, clamped to the table (0..16383).
int32_t D3DRampIndex(float intensity);

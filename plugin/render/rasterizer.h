#pragma once
// The pixel end of the software device: a table of span pipelines, one per
// render-mode number, built once from shared span stages, and the drawing
// of a frame's batches and sorted triangles through them.
//
// Render-mode number: bits 0-1 texture layers (0-2), bits 2-4 the kind (2
// constant colour, 3 intensity per vertex, 4 light-space coordinates, 5
// bump mapping), 0x20 constant-opacity blend, 0x40 bilinear filtering, 0x80
// the variant mode (kind 2 only).
#include "checkedpointer.h"
#include "chunknode.h"
#include "spanpipeline.h"
#include "spanstages.h"

#include <memory>
#include <unordered_map>
#include <vector>

class CRenderDevice;
class CTextureNode;
struct RenderBatch;
struct RenderNode;

constexpr int32_t ZRENDER_PIPELINE_COUNT = 248;

class CRasterizer
{
  public:
    CRasterizer();
    virtual ~CRasterizer();
    CRasterizer(const CRasterizer &) = delete;
    CRasterizer &operator=(const CRasterizer &) = delete;

    // Builds the stages and the pipeline table. The packed-arithmetic forms
    // of the layer mix, the opacity blend and the bilinear samplers are
    // taken when the render system allows MMX. The target is what the
    // pipelines draw into; it must outlive the rasteriser.
    void Init(CRenderDevice *device, const SpanTarget *target);
    // Scratch channels for a render target of that width; false when memory
    // runs out.
    bool SetLineWidth(int32_t width, int32_t height);

    void DrawLists(RenderBatch *batches, RenderNode *sorted);
    void DrawEntry(const RenderBatch *batch);
    void DrawSortedList(RenderNode *first);

    CSpanPipeline *GetPipeline(int32_t mode) const
    {
        return mode >= 0 && mode < ZRENDER_PIPELINE_COUNT ? FPipelines[mode].get() : nullptr;
    }
    // The mode the last set-up chose (for tests).
    int32_t GetLastMode() const { return FLastMode; }
    bool IsWide() const { return FWide; }

  private:
    struct Block;
    // Reads the state block, gives the stages their tables, constants and
    // textures; returns false for a block the rasteriser does not draw.
    bool SetupStages(const uint32_t *block, bool sorted, Block &out);
    void BindTexture(CTextureStage &stage, uint32_t handle);
    const uint32_t *Ramp(uint32_t handle) const;
    void Build(int32_t mode);
    void RunMode(int32_t mode, bool depthWriteOff, bool depthTestOff);

    CRenderDevice *FDevice = nullptr;
    const SpanTarget *FTarget = nullptr;
    bool FWide = false;
    std::unique_ptr<CSpanPipeline> FPipelines[ZRENDER_PIPELINE_COUNT];
    std::unique_ptr<CIndexLookupStage> FKind5Output[3];
    std::unique_ptr<CConstantStage> FKind2Source[3];
    std::unique_ptr<CAngleLookupStage> FKind3Source[3];
    std::unique_ptr<CDiscLookupStage> FKind4Source[3];
    std::unique_ptr<CPointTextureStage> FPointSampler[4];
    std::unique_ptr<CBilinearTextureStage> FBilinearSampler[4];
    std::unique_ptr<CDotProductStage> FKind5Mix;
    std::unique_ptr<CInverseAlphaBlendStage> FVariantMix[4];
    std::unique_ptr<CModulateAddStage> FLayerMix[4];
    std::unique_ptr<CScaleAddStage> FAlphaBlend[4];
    std::unique_ptr<CPassStage> FKind5Reserve;
    uint32_t *FChannel[8] = {};
    std::vector<uint32_t> FScratchBlock;
    uint32_t *FScratch = nullptr;
    int32_t FLastMode = -1;

    // Copies of images whose size the samplers cannot wrap, scaled to
    // powers of two, kept until the image changes. The link tells a copy of
    // a deleted image from one of a new image at the same address.
    struct ScaledTexture
    {
        TNodeLink<CTextureNode> node;
        const uint8_t *pixels = nullptr;
        uint32_t width = 0, height = 0, counter = 0;
        uint32_t scaledWidth = 0, scaledHeight = 0;
        std::vector<uint32_t> texels;
    };
    std::unordered_map<TIdentity<CTextureNode>, ScaledTexture> FScaled;
};

#pragma once
// The software render device used by the export preview: a 32-bit frame
// (0x00RRGGBB), a 32-bit depth buffer and, with 2 x 2 supersampling, a
// double-size render target reduced into the frame after drawing. Each row
// keeps a mask of the pixel blocks drawing touched (at most 32 blocks of at
// least 8 pixels), so that the depth reset and the reduction touch only
// those blocks.
#include "rasterizer.h"
#include "renderdevice.h"

#include <memory>
#include <vector>

class CSoftwareDevice : public CRenderDevice
{
  public:
    CSoftwareDevice();
    ~CSoftwareDevice() override;

    bool Init() override;
    uint32_t GetType() override;
    // Frees the buffers and makes them for the new size with the current
    // scale; false (and no buffers) when memory runs out or the render
    // target would be too large to address.
    bool SetSize(int32_t width, int32_t height) override;
    // (1, 1) and (2, 2) only; takes effect at the next SetSize.
    bool SetScale(int32_t xFactor, int32_t yFactor) override;
    bool Clear(uint32_t colour) override;
    bool RenderQueued() override;
    bool DrawLists(RenderBatch *batches, RenderNode *nodes) override;
    bool AcceptsBumpBatches() override { return true; }
    bool AcceptsBatches() override { return true; }
    float *PrepareView(float *out) override;
    float GetLightCoordScale() override { return 1.0f; }
    float GetLightCoordOffset() override { return 0.0f; }

    uint32_t *GetFrame() { return FFrame.empty() ? nullptr : FFrame.data(); }
    int32_t GetFramePitch() const { return FFramePitch; }
    uint32_t *GetTarget() { return FSpan.target; }
    int32_t GetTargetPitch() const { return FSpan.targetPitch; }
    uint32_t *GetDepth() { return FSpan.depth; }
    int32_t GetTargetWidth() const { return FTargetWidth; }
    int32_t GetTargetHeight() const { return FTargetHeight; }
    int32_t GetFrameBlockShift() const { return FFrameBlockShift; }
    int32_t GetTargetBlockShift() const { return FTargetBlockShift; }
    // Block masks per row; the frame blitter presents the frame's dirty
    // blocks and moves this frame's masks to the previous ones.
    uint32_t *GetFrameMask() { return FFrameMask.empty() ? nullptr : FFrameMask.data(); }
    uint32_t *GetFramePrevMask() { return FFramePrevMask.empty() ? nullptr : FFramePrevMask.data(); }
    uint32_t *GetTargetMask() { return FSpan.targetMask; }
    uint32_t *GetTargetPrevMask() { return FTargetPrevMask; }
    int32_t IsInterlaced() const { return FInterlaced; }
    int32_t GetField() const { return FField; }
    CRasterizer *GetRasterizer() const { return FRasterizer.get(); }
    const SpanTarget &GetSpanTarget() const { return FSpan; }

  private:
    void FreeBuffers();
    void ResetDepthRow(int32_t row, uint32_t mask);
    void ReduceRow(int32_t frameRow, int32_t targetRow, uint32_t mask);
    // A render-target row mask as frame blocks.
    uint32_t FrameBlocksOf(uint32_t targetMask) const;

    std::vector<uint32_t> FFrame;
    int32_t FFramePitch = 0;
    std::vector<uint32_t> FSuperTarget;
    std::vector<uint32_t> FDepthBuffer;
    std::vector<uint32_t> FFrameMask;
    std::vector<uint32_t> FFramePrevMask;
    std::vector<uint32_t> FSuperMask;
    std::vector<uint32_t> FSuperPrevMask;
    uint32_t *FTargetPrevMask = nullptr;
    std::unique_ptr<CRasterizer> FRasterizer;
    int32_t FFrameBlockShift = 3;
    int32_t FTargetBlockShift = 3;
    int32_t FTargetWidth = 0;
    int32_t FTargetHeight = 0;
    // What the span pipelines draw into: buffers, pitches, masks and the
    // projection of PrepareView.
    SpanTarget FSpan;
};

/*
 * Turns queued layers and batches into a finished 32-bit frame. SetSize makes the buffers and
 * publishes them through FSpan, the record the rasterizer has pointed at since Init, and
 * PrepareView adds the projection to it. RenderQueued then draws, reduces a supersampled target
 * into the frame and zeroes the depth blocks that this or the previous frame touched. Init must
 * come before SetSize, which fails without a rasterizer, and PrepareView before drawing.
 */
#include "softwaredevice.h"

#include "camera.h"
#include "clipper.h"

#include <algorithm>
#include <cstring>
#include <new>

CSoftwareDevice::CSoftwareDevice() = default;

CSoftwareDevice::~CSoftwareDevice() = default;

bool CSoftwareDevice::Init()
{
    try {
        FRasterizer = std::make_unique<CRasterizer>();
        FRasterizer->Init(this, &FSpan);
        FClipper = std::make_unique<CPrimitiveClipper>();
        FClipper->Attach(this);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

uint32_t CSoftwareDevice::GetType()
{
    return 'S' | 'O' << 8 | 'F' << 16 | static_cast<uint32_t>('T') << 24;
}

bool CSoftwareDevice::SetScale(int32_t xFactor, int32_t yFactor)
{
    // Mixed factors are refused because the rest of the device tests FXScale == 2 alone to learn
    // whether a separate render target exists.
    if (!((xFactor == 1 && yFactor == 1) || (xFactor == 2 && yFactor == 2)))
        return false;
    FXScale = xFactor;
    FYScale = yFactor;
    return true;
}

bool CSoftwareDevice::Clear(uint32_t)
{
    return true;
}

void CSoftwareDevice::FreeBuffers()
{
    FFrame = {};
    FSuperTarget = {};
    FDepthBuffer = {};
    FFrameMask = {};
    FFramePrevMask = {};
    FSuperMask = {};
    FSuperPrevMask = {};
    FTargetPrevMask = nullptr;
    FSpan.target = nullptr;
    FSpan.depth = nullptr;
    FSpan.targetMask = nullptr;
    FSpan.width = FSpan.height = 0;
    FFramePitch = 0;
}

namespace {
// Picks the block size so that 32 blocks span a row: the smallest power of two not below the
// width, at least 256, divided by 32. A width of 640 gives k = 10 and shift 5; a width of 100 is
// raised from k = 7 to 8 and gets shift 3.
int32_t BlockShiftFor(int32_t width)
{
    int32_t k = 0;
    while (k < 31 && (int64_t{1} << k) < width)
        ++k;
    return std::max(8, k) - 5;
}
} // namespace

bool CSoftwareDevice::SetSize(int32_t width, int32_t height)
{
    FreeBuffers();
    FWidth = width;
    FHeight = height;
    FTargetWidth = FXScale * width;
    FTargetHeight = FYScale * height;
    // Span records hold 32-bit byte offsets into the render target.
    const int64_t targetBytes = int64_t{4} * FTargetWidth * FTargetHeight;
    if (width < 0 || height < 0 || targetBytes >= (int64_t{1} << 31)) {
        FWidth = FHeight = FTargetWidth = FTargetHeight = 0;
        return false;
    }
    if (!FRasterizer)
        return false;
    // The rasterizer can reach FSpan, so the new size is in place before SetLineWidth and is
    // withdrawn if that call fails.
    FSpan.width = FTargetWidth;
    FSpan.height = FTargetHeight;
    if (!FRasterizer->SetLineWidth(FTargetWidth, FTargetHeight)) {
        FSpan.width = FSpan.height = 0;
        return false;
    }
    FFrameBlockShift = BlockShiftFor(width);
    FTargetBlockShift = BlockShiftFor(FTargetWidth);
    FFramePitch = 4 * width;
    FSpan.targetPitch = FSpan.depthPitch = 4 * FTargetWidth;
    FSpan.blockShift = FTargetBlockShift;
    const size_t framePixels = static_cast<size_t>(width) * height;
    const size_t targetPixels = static_cast<size_t>(FTargetWidth) * FTargetHeight;
    try {
        // Masks start with all bits set, so the first frame after a resize reduces whole rows.
        // Depth starts at 0, the farthest value, since the depth test passes greater values.
        FFrame.assign(framePixels, 0);
        FFrameMask.assign(height, 0xFFFFFFFFu);
        FFramePrevMask.assign(height, 0xFFFFFFFFu);
        FDepthBuffer.assign(targetPixels, 0);
        if (FXScale == 2) {
            FSuperMask.assign(FTargetHeight, 0xFFFFFFFFu);
            FSuperPrevMask.assign(FTargetHeight, 0xFFFFFFFFu);
            FSuperTarget.assign(targetPixels, 0);
        }
    } catch (const std::bad_alloc &) {
        FreeBuffers();
        return false;
    }
    // Pointers are taken only now that no vector will be resized again. Without supersampling the
    // target is the frame itself, which is why RenderQueued then has nothing to reduce.
    FSpan.depth = FDepthBuffer.data();
    if (FXScale == 2) {
        FSpan.target = FSuperTarget.data();
        FSpan.targetMask = FSuperMask.data();
        FTargetPrevMask = FSuperPrevMask.data();
    } else {
        FSpan.target = FFrame.data();
        FSpan.targetMask = FFrameMask.data();
        FTargetPrevMask = FFramePrevMask.data();
    }
    FSpan.width = FTargetWidth;
    FSpan.height = FTargetHeight;
    return true;
}

bool CSoftwareDevice::DrawLists(RenderBatch *batches, RenderNode *nodes)
{
    if (!FRasterizer)
        return false;
    if (FSpan.target)
        FRasterizer->DrawLists(batches, nodes);
    return true;
}

void CSoftwareDevice::ResetDepthRow(int32_t row, uint32_t mask)
{
    // Bit 0 is the leftmost block. Neighbouring set bits become one memset, cut at the row's end:
    // with 8-pixel blocks, mask 1011 binary clears pixels 0 to 15 and 24 to 31.
    uint32_t *depth = FSpan.depth + static_cast<size_t>(row) * FTargetWidth;
    const int32_t w = 1 << FTargetBlockShift;
    int32_t x = 0;
    int32_t left = FTargetWidth;
    while (left > 0 && mask) {
        if (mask & 1) {
            int32_t run = 0;
            while (mask & 1) {
                run += w;
                mask >>= 1;
            }
            const int32_t n = std::min(run, left);
            std::memset(depth + x, 0, static_cast<size_t>(n) * 4);
            x += n;
            left -= n;
        } else {
            x += w;
            left -= w;
            mask >>= 1;
        }
    }
}

uint32_t CSoftwareDevice::FrameBlocksOf(uint32_t targetMask) const
{
    // Target blocks cover 2^(ts - 1) frame pixels; for narrow windows both
    // shifts are 3 and a target block is half a frame block.
    const int32_t half = FTargetBlockShift - 1;
    if (half == FFrameBlockShift)
        return targetMask;
    uint32_t out = 0;
    for (int32_t k = 0; k < 32; ++k)
        if (targetMask & (1u << k)) {
            // With both shifts 3, half is 2 and target block 5 covers frame pixels 20 to 23, which
            // lie in frame block 2.
            const int32_t lo = (k << half) >> FFrameBlockShift;
            const int32_t hi = (((k + 1) << half) - 1) >> FFrameBlockShift;
            for (int32_t b = lo; b <= hi && b < 32; ++b)
                out |= 1u << b;
        }
    return out;
}

void CSoftwareDevice::ReduceRow(int32_t frameRow, int32_t targetRow, uint32_t mask)
{
    uint32_t *out = FFrame.data() + static_cast<size_t>(frameRow) * FWidth;
    const uint32_t *r0 = FSpan.target + static_cast<size_t>(targetRow) * FTargetWidth;
    const uint32_t *r1 = r0 + FTargetWidth;
    const int32_t w = 1 << FFrameBlockShift;
    int32_t x = 0;
    int32_t left = FWidth;
    while (left > 0 && mask) {
        if (mask & 1) {
            int32_t run = 0;
            while (mask & 1) {
                run += w;
                mask >>= 1;
            }
            const int32_t n = std::min(run, left);
            for (int32_t i = x; i < x + n; ++i) {
                const uint32_t p0 = r0[2 * i], p1 = r0[2 * i + 1], p2 = r1[2 * i], p3 = r1[2 * i + 1];
                // Averages four pixels, with green summed apart so that the 10-bit channel sums
                // cannot run into each other. The masks drop each sum's two low bits, which the
                // final shift would otherwise push into the channel below: blue values 1, 2, 3 and
                // 5 add up to 11, are masked to 8 and give 2.
                const uint32_t g = ((p0 & 0xFF00) + (p1 & 0xFF00) + (p2 & 0xFF00) + (p3 & 0xFF00)) & 0x3FC00;
                const uint32_t rb =
                    ((p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF)) & 0x3FC03FC;
                out[i] = (g | rb) >> 2;
            }
            x += n;
            left -= n;
        } else {
            x += w;
            left -= w;
            mask >>= 1;
        }
    }
}

bool CSoftwareDevice::RenderQueued()
{
    // The base draws the batches with the queue's layers; a frame of
    // batches alone is drawn here.
    if (!FQueue.HasLayers() && FBatches)
        DrawLists(FBatches, nullptr);
    CRenderDevice::RenderQueued();
    if (!FSpan.target)
        return true;
    int32_t h = FHeight;
    int32_t th = FTargetHeight;
    int32_t first = 0;
    if (FInterlaced) {
        h >>= 1;
        th >>= 1;
        if (FField == 1)
            first = th;
    }
    uint32_t *mask = FSpan.targetMask;
    uint32_t *prev = FTargetPrevMask;
    if (FXScale == 2) {
        // A frame row is made from target rows 2n and 2n + 1, so the start must be even: 101
        // becomes 100, the first row of frame row 50.
        first &= ~1;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t y0 = first / 2 + y;
            const int32_t t0 = first + 2 * y;
            if (t0 + 1 >= FTargetHeight || y0 >= FHeight)
                break;
            const uint32_t m = mask[t0] | prev[t0] | mask[t0 + 1] | prev[t0 + 1];
            FFrameMask[y0] = FrameBlocksOf(m);
            ReduceRow(y0, t0, FFrameMask[y0]);
        }
    }
    // Depth goes back to 0 for the next frame once drawing is over. The masks stay set, because
    // the frame blitter still needs them.
    for (int32_t r = first; r < first + th && r < FTargetHeight; ++r)
        ResetDepthRow(r, mask[r] | prev[r]);
    return true;
}

float *CSoftwareDevice::PrepareView(float *out)
{
    FViewCentreX = static_cast<float>(FTargetWidth) / 2;
    FViewCentreY = static_cast<float>(FTargetHeight) / 2;
    FViewHalfWidth = -static_cast<float>(FTargetWidth) / 2;
    FViewHalfHeight = static_cast<float>(FTargetHeight) / 2;
    if (FInterlaced) {
        // Each field is squeezed into its own half of the target. With 480 rows, field 0 is
        // centred on row 120 and field 1 on row 360, both with a half height of 120.
        const int32_t half = (FTargetHeight + 1) / 2;
        if (FField == 0) {
            FViewHalfHeight = FViewCentreY = static_cast<float>(half) / 2;
        } else {
            FViewHalfHeight = static_cast<float>(FTargetHeight - half) / 2;
            FViewCentreY = FViewHalfHeight + static_cast<float>(half);
        }
    }
    float zNear = -1e-10f;
    if (FCamera) {
        zNear = -(FCamera->GetNearDistance() / FCamera->GetFarDistance());
        // Also catches a camera whose distances give no number.
        if (!(zNear <= -1e-10f))
            zNear = -1e-10f;
    }
    FZNear = zNear;
    // The factor is 2^30, so a vertex whose third coordinate is 1 / zNear gets depth 2^30, still
    // inside the signed range the depth test compares in.
    FZNearScaled = zNear * 1073741824.0f;
    if (FClipper)
        FClipper->SetNearZ(zNear);
    FSpan.viewCentreX = FViewCentreX;
    FSpan.viewCentreY = FViewCentreY;
    FSpan.viewHalfWidth = FViewHalfWidth;
    FSpan.viewHalfHeight = FViewHalfHeight;
    FSpan.zNearScaled = FZNearScaled;
    if (!FCamera || !out)
        return out;
    float left, right, bottom, top;
    FCamera->GetHorizontalExtent(left, right);
    FCamera->GetVerticalExtent(bottom, top);
    // The subpixel offset shifts the camera's window only while the matrix is built; the saved
    // extents are put back below so that repeated calls do not add up. An extent of -1 to 1 over
    // 800 pixels moves by 0.00125 for half a pixel.
    if (FTargetWidth > 0 && FTargetHeight > 0) {
        const float dx = FSubpixelX * (right - left) / static_cast<float>(FTargetWidth);
        const float dy = FSubpixelY * (top - bottom) / static_cast<float>(FTargetHeight);
        FCamera->SetHorizontalExtent(left + dx, right + dx);
        FCamera->SetVerticalExtent(bottom + dy, top + dy);
    }
    FCamera->GetViewMatrix(out);
    FCamera->SetHorizontalExtent(left, right);
    FCamera->SetVerticalExtent(bottom, top);
    return out;
}

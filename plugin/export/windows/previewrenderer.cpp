#include "previewrenderer.h"

#include "matrix4.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include "chunknode.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "eventqueue.h"
#include "renderdevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CSoftwarePreviewRenderer::CSoftwarePreviewRenderer()
{
    // The plug-in starts the render system when it loads; a window made
    // without it (a test, a tool) starts it here.
    if (!GetDisplaySystem().IsInitialised())
        GetDisplaySystem().Init();
}

// The display list goes with the render thread's last frame; nothing else
// holds on to this object by then.
CSoftwarePreviewRenderer::~CSoftwarePreviewRenderer() = default;

void CSoftwarePreviewRenderer::GetClientSize(int &width, int &height)
{
    width = FTarget ? FTarget->width() : 0;
    height = FTarget ? FTarget->height() : 0;
}

void CSoftwarePreviewRenderer::ShowImage(const uint8_t *pixels, int width, int height)
{
    if (!FTarget || !pixels || width < 1 || height < 1)
        return;
    // The frame may be smaller than the image (a size the display could not
    // take yet): the rest keeps the background.
    const int rows = std::min(height, FTarget->height());
    const int bytes = 4 * std::min(width, FTarget->width());
    for (int y = 0; y < rows; ++y)
        std::memcpy(FTarget->scanLine(y), pixels + size_t(y) * width * 4, size_t(bytes));
}

void CSoftwarePreviewRenderer::Draw(CWorldContainer &world, float viewWidth, float viewHeight, QImage &image)
{
    uint32_t background = ZWINDOWS_NO_BACKGROUND;
    CBackgroundNode *node = world.GetBackground();
    if (node)
        background = node->GetColour() & 0xFFFFFFu;
    image.fill(QColor::fromRgb(0xFF000000u | background));
    if (viewWidth <= 0 || viewHeight <= 0 || image.isNull() || FFailed)
        return;
    if (!FList) {
        FList.reset(GetDisplaySystem().CreateDisplays(ZRENDER_DISPLAY_PALETTE));
        if (!FList || !FList->SetWindow(this) || !FList->SetCamera(&FCamera)) {
            // Without a display the preview shows the background only.
            FList.reset();
            FFailed = true;
            return;
        }
        FRepaint = true;
    }
    if (node != FBackground) {
        FList->SetBackground(node);
        FBackground = node;
    }
    FCamera.SetViewSize(viewWidth, viewHeight);
    FTarget = &image;
    if (!FList->SelectBySize(image.width(), image.height())) {
        FTarget = nullptr;
        return;
    }
    CRenderDevice *device = FList->GetDevice();
    if (!device) {
        FTarget = nullptr;
        return;
    }
    world.Broadcast(ZMODEL_MSG_BEFORE_FRAME,
                    reinterpret_cast<uintptr_t>(static_cast<CRenderTarget *>(device)), 0);
    FList->ClearFrame();
    if (FRepaint) {
        FList->Invalidate();
        FRepaint = false;
    }
    if (FList->BeginFrame()) {
        // Particle systems age by the device's clock: the time since the
        // renderer's first frame.
        if (!FStarted) {
            FStart = GetTickCount32();
            FStarted = true;
        }
        device->SetFrameTime(static_cast<int32_t>(GetTickCount32() - FStart));
        // The world's layers in order: its scene nodes (meshes, particle
        // systems, bounds) in a 3D pass, then its overlays.
        world.UpdateProgressBar(device);
        FList->RenderQueued();
        FList->Present();
    }
    world.Broadcast(ZMODEL_MSG_AFTER_FRAME, reinterpret_cast<uintptr_t>(static_cast<CRenderTarget *>(device)),
                    0);
    FTarget = nullptr;
}

void DrawPreviewFrame(CWorldContainer &world, CPreviewRenderer &renderer, const CMatrix4 &pan,
                      const CMatrix4 &orientation, float zoom, float fitSize, QImage &image)
{
    const float m = static_cast<float>(std::max(image.width(), image.height()));
    if (m < 1)
        return;
    const float viewWidth = image.width() / m, viewHeight = image.height() / m;
    const float s = viewWidth * zoom / fitSize;
    CMatrix4 scale;
    scale.SetScale(CVector3(s, s, s));
    CMatrix4 scaled, matrix;
    scale.Multiply(scaled, orientation);
    pan.Multiply(matrix, scaled);
    world.SetNodeMatrix(matrix.m);
    renderer.Draw(world, viewWidth, viewHeight, image);
}

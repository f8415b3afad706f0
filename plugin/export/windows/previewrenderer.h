#pragma once
// What the preview draws with: the plug-in's own renderer. A display list
// of the render system (the palette display over the software device)
// looks at the world through the preview camera and presents each frame
// into the image the render thread hands to the window.

#include "camera.h"
#include "chunknode.h"
#include "smrenderwindow.h"
#include "texturenodes.h"

#include <QImage>

#include <cstdint>
#include <memory>

class CDisplayList;
class CMatrix4;
class CWorldContainer;

class CPreviewRenderer
{
  public:
    virtual ~CPreviewRenderer() = default;
    // Draws the world into the image. The nodes' world matrices are set;
    // the view spans viewWidth × viewHeight world units around the origin
    // across the whole image (y up). Runs on the render thread under the
    // world lock.
    virtual void Draw(CWorldContainer &world, float viewWidth, float viewHeight, QImage &image) = 0;
};

class CSoftwarePreviewRenderer : public CPreviewRenderer, private SMRenderWindow
{
  public:
    CSoftwarePreviewRenderer();
    ~CSoftwarePreviewRenderer() override;

    void Draw(CWorldContainer &world, float viewWidth, float viewHeight, QImage &image) override;

    // The colour of a world without a background node.
    static constexpr uint32_t ZWINDOWS_NO_BACKGROUND = 0x000000;

  private:
    void GetClientSize(int &width, int &height) override;
    void PaintNow() override {}
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int width, int height) override;

    CCamera FCamera;
    std::unique_ptr<CDisplayList> FList;
    bool FFailed = false;
    bool FRepaint = true;
    // The background handed to the displays; cleared when it is deleted, so
    // that a new one at the same address is handed over again.
    TNodeLink<CBackgroundNode> FBackground;
    // The image being drawn, for GetClientSize and ShowImage.
    QImage *FTarget = nullptr;
    // When the first frame was drawn (ticks in milliseconds).
    uint32_t FStart = 0;
    bool FStarted = false;
};

// One preview frame: the world's nodes take pan × (scale × orientation),
// the scale bringing the fit size to the view's width times the zoom; the
// view is as wide as the image's larger side is long; then the renderer
// draws into the image (of at least 1 × 1 pixels). Call under the world lock.
void DrawPreviewFrame(CWorldContainer &world, CPreviewRenderer &renderer, const CMatrix4 &pan,
                      const CMatrix4 &orientation, float zoom, float fitSize, QImage &image);

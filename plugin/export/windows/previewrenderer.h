#pragma once
// What the preview draws with. The plug-in's own renderer (render system,
// software device and its display) will take this place; until then the
// flat renderer below fills the background and paints each mesh's
// triangles in one shaded colour, far ones first, so that the head, its
// turning and its zoom can be seen.

#include <QImage>

#include <cstdint>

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

class CFlatPreviewRenderer : public CPreviewRenderer
{
  public:
    void Draw(CWorldContainer &world, float viewWidth, float viewHeight, QImage &image) override;

    // The colour of a world without a background node, and of the meshes.
    static constexpr uint32_t ZWINDOWS_NO_BACKGROUND = 0x000000;
    static constexpr uint32_t ZWINDOWS_MESH_COLOUR = 0xD8B49C;
};

// One preview frame: the world's nodes take pan × (scale × orientation),
// the scale bringing the fit size to the view's width times the zoom; the
// view is as wide as the image's larger side is long; then the renderer
// draws into the image (of at least 1 × 1 pixels). Call under the world lock.
void DrawPreviewFrame(CWorldContainer &world, CPreviewRenderer &renderer, const CMatrix4 &pan,
                      const CMatrix4 &orientation, float zoom, float fitSize, QImage &image);

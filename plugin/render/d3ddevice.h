#pragma once
// The Direct3D render device: draws the frame's queue with the layer's
// Direct3D device. Its Init accepts only a device with a fixed list of
// capabilities, a known adapter and a recent enough driver. With 2 x 2
// supersampling (its normal state) it renders the target tile by tile into
// a texture and draws each tile, filtered down, onto a back buffer of window
// size, which the Direct3D display then blits into the window. Triangles go
// through the list translator; images become textures through the device's
// texture cache. It takes no indexed batches: everything arrives queued.

#include "d3ddevicebase.h"
#include "d3dprimitivebuffer.h"
#include "d3dtexture.h"
#include "d3dtilegrid.h"

#include <memory>
#include <vector>

// States for drawing a picture texture over the target as it is: linear
// filtering, clamped, copied without blending or depth test, depth written
// or not. The device composes its tiles with them, the display its
// background image.
void SetPictureCopyStates(SMD3DDevice3 *device, uint32_t depthWrite);

class CD3DDevice : public CD3DDeviceBase, public CD3DTextureCache
{
  public:
    CD3DDevice();
    ~CD3DDevice() override;

    bool Init() override;
    uint32_t GetType() override;
    bool SetSize(int32_t width, int32_t height) override;
    // Each factor 1 or 2; the device then works at 2 x 2 whatever was asked.
    bool SetScale(int32_t xFactor, int32_t yFactor) override;
    bool Clear(uint32_t colour) override;
    bool BeginFrame() override;
    bool RenderQueued() override;
    bool DrawLists(RenderBatch *batches, RenderNode *nodes) override;
    bool AcceptsBumpBatches() override { return false; }
    bool AcceptsBatches() override { return false; }
    bool FlushBatches() override { return false; }
    float *PrepareView(float *out) override;
    float GetLightCoordScale() override { return FLightCoordScale; }
    float GetLightCoordOffset() override { return FLightCoordOffset; }
    bool SetDepthOnlyClear() override;
    SMDirectDraw *GetDirectDraw() override;
    SMDDSurface *GetRenderSurface() override;

    // The device with a new reference; null before SetSize made it.
    SMD3DDevice3 *GetDevice3();

    // For the display and tests.
    int32_t GetTileWidth() const { return FTileWidth; }
    int32_t GetTileHeight() const { return FTileHeight; }
    int32_t GetDepthMode() const { return FDepthMode; }
    const CD3DTileGrid *GetTileGrid() const { return FTileGrid.get(); }
    bool HasSurfaces() const { return FBackBuffer || FRenderTarget || FDepthBuffer || FDevice3; }

  private:
    void ReleaseSurfaces();
    bool CheckCaps() const;
    bool MakeSurfaces(int32_t width, int32_t height);
    bool ClearTile();
    bool DrawTile(const D3DTile &tile, RenderNode *first);
    bool ComposeTile(const D3DTile &tile);
    bool MoveDepth(SMDDSurface *from, SMDDSurface *to);

    D3DChosenDevice FChosen;
    SMDirectDraw *FDirectDraw = nullptr;
    SMDirect3D *FDirect3D = nullptr;
    SMD3DDevice3 *FDevice3 = nullptr;
    SMD3DViewport *FTileViewport = nullptr;
    SMD3DViewport *FScreenViewport = nullptr;
    SMDDSurface *FBackBuffer = nullptr;
    SMDDSurface *FRenderTarget = nullptr;
    SMD3DTexture2 *FRenderTexture = nullptr;
    SMDDSurface *FDepthBuffer = nullptr;
    std::unique_ptr<CD3DPrimitiveBuffer> FTranslator;
    int32_t FTileWidth = 0;
    int32_t FTileHeight = 0;
    int32_t FDepthMode = 1;
    std::vector<SMDDPixelFormat> FDepthFormats;
    std::vector<SMDDPixelFormat> FTextureFormats;
    uint8_t FDepthOnlyClear = 0;
    uint32_t FClearColour = 0;
    std::unique_ptr<CD3DTileGrid> FTileGrid;
    RenderNode FTileEnd;
};

// The Direct3D display and device that CreateDisplays pairs.
CRenderDevice *NewDirect3DDevice();

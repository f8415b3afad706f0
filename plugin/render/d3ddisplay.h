#pragma once
// The display of the Direct3D device: a primary surface of the layer with a
// clipper bound to the window, onto which the device's back buffer is
// blitted once per frame. It paints the world's background itself: an image
// covers the window (stretched, or repeated at its own size) as textured
// rectangles that go into the frame's queue and are drawn at once; without
// an image the device clears to the background colour.

#include "chunknode.h"
#include "display.h"
#include "smplugindirectdraw.h"
#include "texturenodes.h"

#include <memory>

class CBackgroundNode;
class CD3DDevice;

class CD3DDisplay : public CDisplay
{
  public:
    CD3DDisplay() = default;
    ~CD3DDisplay() override;

    CRenderDevice *GetDevice() override;
    // Takes a CD3DDevice; false for anything else or when the layer's
    // clipper or primary surface cannot be had.
    bool AttachDevice(CRenderDevice *device) override;
    bool SetBackground(CBackgroundNode *background) override;
    bool BeginFrame() override;
    bool RenderQueued() override;
    bool ClearFrame() override;
    bool Present() override;
    bool SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra) override;
    bool Resize(int32_t width, int32_t height) override;
    bool SetInterlaced(int32_t mode) override;
    bool SetField(int32_t field) override;
    bool SetWindow(SMRenderWindow *window) override;
    bool UpdatePalette() override { return true; }
    bool RealizePalette(SMGdiHandle) override { return true; }

    // Covers the window with the background's image; false without one.
    bool PaintBackground();

  private:
    bool MakePrimary();

    std::unique_ptr<CD3DDevice> FDevice;
    SMRenderWindow *FWindow = nullptr;
    SMDirectDraw *FDirectDraw = nullptr;
    SMDDSurface *FPrimary = nullptr;
    SMDDClipper *FClipper = nullptr;
    TNodeLink<CBackgroundNode> FBackground;
    uint32_t FBackgroundColour = 0;
    int32_t FInterlaceMode = 0;
};

CDisplay *NewDirect3DDisplay();

#pragma once
// A display: a render target on the screen (the preview window) together
// with the render device that draws for it. CDisplayBase is what the display
// list and the preview's render thread drive; CDisplay adds the window and
// palette operations. The concrete displays derive from CDisplay.

#include "smdevicecontext.h"

#include <cstdint>

class CBackgroundNode;
class CCamera;
class CRenderDevice;
class SMRenderWindow;

// The region record SetRegion writes.
struct DisplayRegion
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t extra = 0;
};

class CDisplayBase
{
  public:
    CDisplayBase() = default;
    virtual ~CDisplayBase() = default;
    CDisplayBase(const CDisplayBase &) = delete;
    CDisplayBase &operator=(const CDisplayBase &) = delete;

    virtual CRenderDevice *GetDevice() = 0;
    // Takes ownership of the device and makes the display's own platform objects.
    virtual bool AttachDevice(CRenderDevice *device) = 0;
    virtual bool SetBackground(CBackgroundNode *background) = 0;
    // Prepares the device for a new frame; false when the target is lost.
    virtual bool BeginFrame() = 0;
    virtual bool RenderQueued() = 0;
    virtual bool ClearFrame() = 0;
    virtual bool Present() = 0;
    virtual bool SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra) = 0;
    // True when this display can serve the size.
    virtual bool Resize(int32_t width, int32_t height) = 0;
    // The device's supersampling factors; false without device.
    virtual bool SetScale(int32_t xFactor, int32_t yFactor);
    virtual int32_t GetWidth() { return FWidth; }
    virtual int32_t GetHeight() { return FHeight; }
    // Stores the camera in the device; false without device.
    virtual bool SetCamera(CCamera *camera);
    virtual bool Invalidate() { return true; }
    virtual bool SetInterlaced(int32_t mode) = 0;
    virtual bool SetField(int32_t field) = 0;
    virtual bool SetAccumulate(uint8_t on);
    virtual bool IsAccumulationComplete() { return true; }

    const DisplayRegion &GetRegion() const { return FRegion; }
    bool GetAccumulate() const { return FAccumulate != 0; }

  protected:
    DisplayRegion FRegion;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint8_t FAccumulate = 0;
};

class CDisplay : public CDisplayBase
{
  public:
    // Use GDI rather than a direct surface for output; ignored by displays
    // without GDI output.
    virtual void SetForceGdi(uint8_t) {}
    virtual bool SetWindow(SMRenderWindow *window) = 0;
    // Re-reads the system palette after a palette change.
    virtual bool UpdatePalette() = 0;
    // Selects and realises a palette in the window's context.
    virtual bool RealizePalette(SMGdiHandle palette) = 0;
};

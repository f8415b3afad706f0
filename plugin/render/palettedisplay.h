#pragma once
// The display the export preview uses: it shows the software device's frame
// in a window, converting it to the screen's pixel format with its frame
// blitter (which also clears the render target behind the picture) and
// refining still pictures with its jitter accumulator. It writes straight
// into the DirectDraw primary surface of the platform's layer, rectangle by
// rectangle of the clipper's list; without the layer, or when told to, it
// goes through the GDI-style layer instead, sending only the bands of rows
// that changed.

#include "display.h"
#include "frameblitter.h"
#include "jitteraccumulator.h"
#include "smplugindirectdraw.h"
#include "smgdisurface.h"

#include <memory>
#include <vector>

class CSoftwareDevice;

// The changed pixels of a band of screen rows; empty when x1 < x0.
struct DisplayBandBox
{
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = -1;
    int32_t y1 = -1;
};

class CPaletteDisplay : public CDisplay
{
  public:
    CPaletteDisplay();
    ~CPaletteDisplay() override;
    CPaletteDisplay(const CPaletteDisplay &) = delete;
    CPaletteDisplay &operator=(const CPaletteDisplay &) = delete;

    CRenderDevice *GetDevice() override { return FDevice.get(); }
    bool AttachDevice(CRenderDevice *device) override;
    bool SetBackground(CBackgroundNode *background) override { return FBlitter.SetBackground(background); }
    bool BeginFrame() override;
    bool RenderQueued() override;
    bool ClearFrame() override;
    bool Present() override;
    bool SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra) override;
    bool Resize(int32_t width, int32_t height) override;
    bool SetScale(int32_t xFactor, int32_t yFactor) override;
    bool Invalidate() override { return FBlitter.Invalidate(); }
    bool SetInterlaced(int32_t mode) override;
    bool SetField(int32_t field) override;
    bool SetAccumulate(uint8_t on) override;
    bool IsAccumulationComplete() override { return FAccumulator->IsComplete(); }
    void SetForceGdi(uint8_t on) override;
    bool SetWindow(SMRenderWindow *window) override;
    bool UpdatePalette() override;
    bool RealizePalette(SMGdiHandle palette) override;

    // For the owner and tests.
    bool IsGdiMode() const { return FGdiMode != 0; }
    SMDDSurface *GetPrimary() const { return FPrimary; }
    SMDirectDraw *GetDirectDraw() const { return FDirectDraw; }
    // The clipper's rectangles of the last direct Present.
    const std::vector<SMDDRect> &GetClipList() const { return FClipList; }
    SMGdiSurface *GetSurface() const { return FSurface.get(); }
    CFrameBlitter &GetBlitter() { return FBlitter; }
    CJitterAccumulator &GetAccumulator() { return *FAccumulator; }
    const SMBitmapInfo &GetBitmapInfo() const { return FBitmapInfo; }
    int32_t GetDibPitch() const { return FDibPitch; }
    // The bands sent in the last GDI Present.
    const std::vector<DisplayBandBox> &GetBands() const { return FBands; }
    int32_t GetUpdatePaletteCount() const { return FPaletteUpdates; }
    // The changed pixels of screen rows y0..y1.
    DisplayBandBox BandBox(int32_t y0, int32_t y1) const;

  private:
    CSoftwareDevice *Software() const;
    void CopyDescription(bool sizes, bool frameHalf);
    bool PresentGdi();
    bool PresentDirect();
    void ReleaseDirectDraw(bool all);

    std::unique_ptr<CJitterAccumulator> FAccumulator;
    CFrameBlitter FBlitter;
    std::unique_ptr<CRenderDevice> FDevice;
    SMRenderWindow *FWindow = nullptr;
    std::unique_ptr<SMGdiSurface> FSurface;
    uint8_t FGdiMode = 0;
    uint8_t FClearWhilePresenting = 1;
    SMBitmapInfo FBitmapInfo;
    std::vector<uint8_t> FDib;
    int32_t FDibSize = 0;
    int32_t FDibPitch = 0;
    SMPaletteHandle FOwnPalette = 0;
    SMPaletteHandle FGivenPalette = 0;
    uint8_t FCube[216][4];
    int32_t FXScale = 1;
    int32_t FYScale = 1;
    int32_t FInterlaceMode = 0;
    std::vector<DisplayBandBox> FBands;
    SMDirectDraw *FDirectDraw = nullptr;
    SMDDSurface *FPrimary = nullptr;
    SMDDClipper *FClipper = nullptr;
    std::vector<SMDDRect> FClipList;
    int32_t FPaletteUpdates = 0;
};

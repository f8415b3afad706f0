#pragma once
// The displays a window asked for, through which a caller talks to all of
// them at once or to the current one. The group owns its displays; each
// display owns its device. One thread at a time uses a group.

#include "display.h"

#include <cstdint>

class CDisplayGroup
{
  public:
    CDisplayGroup() = default;
    virtual ~CDisplayGroup();
    CDisplayGroup(const CDisplayGroup &) = delete;
    CDisplayGroup &operator=(const CDisplayGroup &) = delete;

    // Takes ownership; the first display added becomes current. False when
    // memory runs out (the display is then deleted).
    bool Add(CDisplay *display);

    // "Each" operations: false without displays, else true.
    virtual bool SetBackground(CBackgroundNode *background);
    virtual bool SetScale(int32_t xFactor, int32_t yFactor);
    virtual bool SetCamera(CCamera *camera);
    virtual bool SetInterlaced(int32_t mode);
    // Each display; true when there is a current display.
    virtual bool SetAccumulate(uint8_t on);
    // The first display (in order) that accepts the size becomes current;
    // those before it that refused are resized to 0 x 0. False, with no
    // current display, when none accepts.
    virtual bool SelectBySize(int32_t width, int32_t height);
    // Operations on the current display: false (null) without one.
    virtual bool SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra);
    virtual bool Present();
    virtual bool ClearFrame();
    virtual bool Invalidate();
    virtual CRenderDevice *GetDevice();
    virtual bool BeginFrame();
    virtual bool RenderQueued();
    virtual bool SetField(int32_t field);
    virtual bool IsAccumulationComplete();

    int32_t GetCount() const { return FCount; }
    CDisplay *GetDisplay(int32_t index) const { return FDisplays[index]; }
    CDisplay *GetCurrent() const { return FCurrent; }

  protected:
    template <typename Op> bool ForEach(Op op);

    CDisplay **FDisplays = nullptr;
    CDisplay *FCurrent = nullptr;
    int32_t FCount = 0;
};

class CDisplayList : public CDisplayGroup
{
  public:
    // False when the list is empty.
    bool SetWindow(SMRenderWindow *window);
    // True when any display's palette changed.
    bool UpdatePalettes();
    bool RealizePalettes(SMGdiHandle palette);
    void SetForceGdi(uint8_t on);
};

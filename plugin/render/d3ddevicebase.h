#pragma once
// The base of the Direct3D render device: a render device that also hands
// the Direct3D display the DirectDraw objects behind it, and the callback
// with which the device picks a Direct3D device while enumerating them.

#include "renderdevice.h"
#include "smplugindirectdraw.h"

class CD3DDeviceBase : public CRenderDevice
{
  public:
    CD3DDeviceBase() = default;

    // The frame clear fills only the depth buffer and leaves the colour
    // buffer as it is, until the clear colour is set again.
    virtual bool SetDepthOnlyClear() = 0;
    // The device's DirectDraw object (new reference); null here.
    virtual SMDirectDraw *GetDirectDraw() { return nullptr; }
    // The surface the frame ends up in (new reference), null when it is
    // lost; null here.
    virtual SMDDSurface *GetRenderSurface() { return nullptr; }

    // The projection the list translator maps vertices with.
    float GetViewCentreX() const { return FViewCentreX; }
    float GetViewCentreY() const { return FViewCentreY; }
    float GetViewHalfWidth() const { return FViewHalfWidth; }
    float GetViewHalfHeight() const { return FViewHalfHeight; }
    float GetZNearScaled() const { return FZNearScaled; }
};

// The device the enumeration chose and its hardware description.
struct D3DChosenDevice
{
    SMGuid guid;
    SMD3DDeviceDesc desc;
};

// Takes the first device whose hardware description reports the RGB colour
// model (stops the enumeration with 0); passes over the others (1). context
// is the D3DChosenDevice to fill.
int32_t EnumDevicesCallback(SMGuid *guid, char *description, char *name, SMD3DDeviceDesc *hardware,
                            SMD3DDeviceDesc *software, void *context);

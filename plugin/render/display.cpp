/*
 * Passes scale factors and the camera on to the display's device, answering false without one; the
 * accumulate flag is kept in the display itself.
 */
#include "display.h"

#include "renderdevice.h"

bool CDisplayBase::SetScale(int32_t xFactor, int32_t yFactor)
{
    CRenderDevice *device = GetDevice();
    return device ? device->SetScale(xFactor, yFactor) : false;
}

bool CDisplayBase::SetCamera(CCamera *camera)
{
    CRenderDevice *device = GetDevice();
    if (!device)
        return false;
    device->SetCamera(camera);
    return true;
}

bool CDisplayBase::SetAccumulate(uint8_t on)
{
    FAccumulate = on;
    return true;
}

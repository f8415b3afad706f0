/*
 * Keeps a table of pens and brushes whose index is the handle, and the two selected handles the
 * drawing calls of a subclass use. Creating appends, deleting only clears a live flag, so handles
 * are not reused and a stale one stays unknown.
 */
#include "smdevicecontext.h"

SMDeviceContext::SMDeviceContext()
{
    FObjects.resize(3);
    FLive.assign(3, 1);
    // Slot 0 exists only so that handle 0 is never live; the stock objects take 1 and 2.
    FLive[0] = 0;
    FObjects[SMDC_STOCK_BLACK_PEN] = SMGdiObject{true, SMDC_PS_SOLID, 0, 0x000000, 0};
    FObjects[SMDC_STOCK_WHITE_BRUSH] = SMGdiObject{false, SMDC_BS_SOLID, 0, 0xFFFFFF, 0};
}

SMGdiHandle SMDeviceContext::Add(const SMGdiObject &object)
{
    FObjects.push_back(object);
    FLive.push_back(1);
    return SMGdiHandle(FObjects.size() - 1);
}

SMGdiHandle SMDeviceContext::CreatePen(int style, int width, uint32_t colour)
{
    if (style < SMDC_PS_SOLID || style > SMDC_PS_NULL)
        return 0;
    return Add(SMGdiObject{true, style, width < 0 ? 0 : width, colour & 0xFFFFFF, 0});
}

SMGdiHandle SMDeviceContext::CreateBrushIndirect(int style, uint32_t colour, int hatch)
{
    if (style < SMDC_BS_SOLID || style > SMDC_BS_HATCHED)
        return 0;
    if (style == SMDC_BS_HATCHED && (hatch < SMDC_HS_HORIZONTAL || hatch > SMDC_HS_DIAGCROSS))
        return 0;
    return Add(SMGdiObject{false, style, 0, colour & 0xFFFFFF, hatch});
}

const SMGdiObject *SMDeviceContext::GetObject(SMGdiHandle object) const
{
    if (object >= FObjects.size() || !FLive[object])
        return nullptr;
    return &FObjects[object];
}

SMGdiHandle SMDeviceContext::SelectObject(SMGdiHandle object)
{
    const SMGdiObject *found = GetObject(object);
    if (!found)
        return 0;
    // The object's own kind picks the slot, so selecting a pen leaves the brush alone.
    SMGdiHandle &slot = found->IsPen ? FPen : FBrush;
    SMGdiHandle previous = slot;
    slot = object;
    return previous;
}

bool SMDeviceContext::DeleteObject(SMGdiHandle object)
{
    // Refusing selected objects keeps Pen() and Brush() on live entries.
    if (object <= SMDC_STOCK_WHITE_BRUSH || !GetObject(object) || object == FPen || object == FBrush)
        return false;
    FLive[object] = 0;
    return true;
}

int SMDeviceContext::GetLiveObjectCount() const
{
    int count = 0;
    for (std::size_t i = SMDC_STOCK_WHITE_BRUSH + 1; i < FLive.size(); ++i)
        count += FLive[i];
    return count;
}

void SMDeviceContext::MoveToEx(int x, int y)
{
    FX = x;
    FY = y;
}

void SMDeviceContext::LineTo(int x, int y)
{
    // The line is drawn before the position moves, so successive calls join end to start.
    DrawLine(FX, FY, x, y);
    FX = x;
    FY = y;
}

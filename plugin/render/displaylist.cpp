/*
 * Keeps the displays in one owned array and sends a call either to all of them or to the current
 * one. Settings such as the background, scale and window go through ForEach, so a display that is
 * not current has received them before SelectBySize picks it. Frame work such as BeginFrame,
 * RenderQueued and Present goes to FCurrent alone. FCurrent only borrows a pointer that the array
 * owns, and is null after a size that no display accepts.
 */
#include "displaylist.h"

#include <new>

CDisplayGroup::~CDisplayGroup()
{
    for (int32_t i = 0; i < FCount; ++i)
        delete FDisplays[i];
    delete[] FDisplays;
}

bool CDisplayGroup::Add(CDisplay *display)
{
    CDisplay **grown = new (std::nothrow) CDisplay *[FCount + 1];
    if (!grown) {
        delete display;
        return false;
    }
    // The old array is freed only after the copy, so running out of memory above leaves the list
    // as it was.
    for (int32_t i = 0; i < FCount; ++i)
        grown[i] = FDisplays[i];
    grown[FCount] = display;
    delete[] FDisplays;
    FDisplays = grown;
    if (++FCount == 1)
        FCurrent = display;
    return true;
}

// The displays' own results are dropped; the answer only tells whether there was one to call.
template <typename Op> bool CDisplayGroup::ForEach(Op op)
{
    for (int32_t i = 0; i < FCount; ++i)
        op(FDisplays[i]);
    return FCount > 0;
}

bool CDisplayGroup::SetBackground(CBackgroundNode *background)
{
    return ForEach([&](CDisplay *d) { d->SetBackground(background); });
}

bool CDisplayGroup::SetScale(int32_t xFactor, int32_t yFactor)
{
    return ForEach([&](CDisplay *d) { d->SetScale(xFactor, yFactor); });
}

bool CDisplayGroup::SetCamera(CCamera *camera)
{
    return ForEach([&](CDisplay *d) { d->SetCamera(camera); });
}

bool CDisplayGroup::SetInterlaced(int32_t mode)
{
    return ForEach([&](CDisplay *d) { d->SetInterlaced(mode); });
}

bool CDisplayGroup::SetAccumulate(uint8_t on)
{
    ForEach([&](CDisplay *d) { d->SetAccumulate(on); });
    return FCurrent != nullptr;
}

bool CDisplayGroup::SelectBySize(int32_t width, int32_t height)
{
    // With three displays of which the second accepts, the first gets Resize(0, 0) and the third
    // is not asked.
    for (int32_t i = 0; i < FCount; ++i) {
        if (FDisplays[i]->Resize(width, height)) {
            FCurrent = FDisplays[i];
            for (int32_t k = 0; k < i; ++k)
                FDisplays[k]->Resize(0, 0);
            return true;
        }
    }
    FCurrent = nullptr;
    return false;
}

bool CDisplayGroup::SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra)
{
    return FCurrent ? FCurrent->SetRegion(x, y, width, height, extra) : false;
}

bool CDisplayGroup::Present()
{
    return FCurrent ? FCurrent->Present() : false;
}

bool CDisplayGroup::ClearFrame()
{
    return FCurrent ? FCurrent->ClearFrame() : false;
}

bool CDisplayGroup::Invalidate()
{
    return FCurrent ? FCurrent->Invalidate() : false;
}

CRenderDevice *CDisplayGroup::GetDevice()
{
    return FCurrent ? FCurrent->GetDevice() : nullptr;
}

bool CDisplayGroup::BeginFrame()
{
    return FCurrent ? FCurrent->BeginFrame() : false;
}

bool CDisplayGroup::RenderQueued()
{
    return FCurrent ? FCurrent->RenderQueued() : false;
}

bool CDisplayGroup::SetField(int32_t field)
{
    return FCurrent ? FCurrent->SetField(field) : false;
}

bool CDisplayGroup::IsAccumulationComplete()
{
    return FCurrent ? FCurrent->IsAccumulationComplete() : false;
}

bool CDisplayList::SetWindow(SMRenderWindow *window)
{
    return ForEach([&](CDisplay *d) { d->SetWindow(window); });
}

bool CDisplayList::UpdatePalettes()
{
    bool any = false;
    // The call stands left of ||, so a display is still updated after an earlier one answered
    // true.
    ForEach([&](CDisplay *d) { any = d->UpdatePalette() || any; });
    return any;
}

bool CDisplayList::RealizePalettes(SMGdiHandle palette)
{
    bool any = false;
    ForEach([&](CDisplay *d) { any = d->RealizePalette(palette) || any; });
    return any;
}

void CDisplayList::SetForceGdi(uint8_t on)
{
    ForEach([&](CDisplay *d) { d->SetForceGdi(on); });
}

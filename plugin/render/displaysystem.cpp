/*
 * Starts the renderer with the vector instruction sets the processor reports, then builds display
 * lists on request. CreateDisplays refuses until the base class counts as initialised. A display
 * joins the list only after its device's Init succeeds; until then unique_ptrs hold both and free
 * them on failure.
 */
#include "displaysystem.h"

#include "cpuprobe.h"
#include "d3ddevice.h"
#include "d3ddisplay.h"
#include "displaylist.h"
#include "renderdevice.h"

#include <memory>
#include <new>

bool CRenderSystem::Init()
{
    CCpuInfo info = ProbeCpu();
    if (info.hasMMX)
        SetMMXAllowed(1);
    if (info.hasSSE)
        SetSSEAllowed(1);
    if (info.hasSSE2)
        SetSSE2Allowed(1);
    CRenderSystemBase::Init();
    // No COM to start and no system version word here.
    FWindowsVersion = 0;
    return true;
}

bool CRenderSystem::Shutdown()
{
    CRenderSystemBase::Shutdown();
    return true;
}

CDisplayList *CRenderSystem::CreateDisplays(uint8_t flags)
{
    if (!IsInitialised())
        return nullptr;
    std::unique_ptr<CDisplayList> list(new (std::nothrow) CDisplayList);
    if (!list)
        return nullptr;
    // Direct3D goes first because Add makes the first display current and SelectBySize asks in
    // list order.
    if (flags & ZRENDER_DISPLAY_DIRECT3D) {
        std::unique_ptr<CDisplay> display(NewDirect3DDisplay());
        std::unique_ptr<CRenderDevice> device(NewDirect3DDevice());
        if (display && device && device->Init()) {
            display->AttachDevice(device.release());
            // Add deletes the display itself when it fails, so it must be released here, not kept.
            list->Add(display.release());
        }
    }
    if (flags & ZRENDER_DISPLAY_PALETTE) {
        std::unique_ptr<CDisplay> display(NewPaletteDisplay());
        std::unique_ptr<CRenderDevice> device(NewSoftwareDevice());
        // A device that cannot get its buffers is no use to the window.
        if (display && device && device->Init()) {
            display->AttachDevice(device.release());
            list->Add(display.release());
        }
    }
    if (list->GetCount() == 0)
        return nullptr;
    return list.release();
}

#include "rendersystem.h"

#include "cpuprobe.h"
#include "displaysystem.h"
#include "meshpipeline.h"
#include "meshpipelinesse.h"
#include "renderinterface.h"
#include "rendertables.h"

#include <new>

bool CRenderSystemBase::Init()
{
    BuildRampTables();
    FInitialised = 1;
    return true;
}

bool CRenderSystemBase::Shutdown()
{
    FInitialised = 0;
    return true;
}

CMeshRenderer *CRenderSystemBase::CreateMeshRenderer()
{
    // The processor decides what exists, the permission bytes what may be used.
    const CCpuInfo info = ProbeCpu();
    if (info.hasSSE2 && FSSE2Allowed)
        return new (std::nothrow) CMeshRendererSSE2;
    if (info.hasSSE && FSSEAllowed)
        return new (std::nothrow) CMeshRendererSSE;
    return new (std::nothrow) CMeshRendererX87;
}

CRenderSystemBase &GetRenderSystem()
{
    // Never destroyed: the plug-in's unload code still reaches it after the
    // module's static objects are gone.
    static CRenderSystem &system = *new CRenderSystem;
    return system;
}

CRenderSystem &GetDisplaySystem()
{
    return static_cast<CRenderSystem &>(GetRenderSystem());
}

namespace {
CMeshDrawer *CreateDrawer()
{
    return GetRenderSystem().CreateMeshRenderer();
}
} // namespace

void InstallRenderSystem()
{
    SetMeshDrawerFactory(CreateDrawer);
}

#include "renderinterface.h"

namespace {
CMeshRendererFactory gMeshRendererFactory = nullptr;
} // namespace

bool CMeshRenderer::Draw(CRenderTarget *, uintptr_t, uintptr_t, uintptr_t)
{
    return true;
}

void SetMeshRendererFactory(CMeshRendererFactory factory)
{
    gMeshRendererFactory = factory;
}

CMeshRenderer *CreateMeshRenderer()
{
    return gMeshRendererFactory ? gMeshRendererFactory() : new CMeshRenderer;
}

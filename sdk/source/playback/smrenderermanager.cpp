/*
 * Keeps at most one renderer for a window and replaces it when another kind is asked for. The
 * software and OpenGL kinds share one class and differ in its second constructor argument. A
 * switch checks availability, destroys the current renderer, records the new kind and builds it;
 * texture settings are passed on only when the new renderer reports itself valid.
 */
#include "smrenderermanager.h"

#include "smd3d8renderer.h"
#include "smopenglrenderer.h"
#include "smrenderwindow.h"

SMRendererManager::SMRendererManager(SMRenderWindow *window) : FWindow(window)
{
    // The type is still SMRENDERER_NONE here, so the call gets past the same-type shortcut and
    // builds a renderer if one is available.
    SetRendererType(SMRENDERER_SOFTWARE);
}

SMRendererManager::~SMRendererManager()
{
    DestroyRenderer();
}

bool SMRendererManager::IsRendererAvailable(int type)
{
    switch (type) {
    case SMRENDERER_SOFTWARE:
    case SMRENDERER_OPENGL:
        return SMOpenGLRenderer::IsAvailable();
    case SMRENDERER_DIRECT3D:
        return SMD3D8Renderer::IsAvailable();
    default:
        return false;
    }
}

int SMRendererManager::GetScreenDepth()
{
    return FWindow ? FWindow->GetScreenDepth() : 24;
}

bool SMRendererManager::DestroyRenderer()
{
    FRenderer.reset();
    return true;
}

void SMRendererManager::ApplyTextureSettings()
{
    if (!FRenderer)
        return;
    FRenderer->SetTextureFiltering(FTextureFiltering);
    FRenderer->SetMaxTextureSize(FMaxTextureSize);
}

bool SMRendererManager::CreateRenderer()
{
    DestroyRenderer();
    switch (FRendererType) {
    case SMRENDERER_SOFTWARE:
        FRenderer = std::make_unique<SMOpenGLRenderer>(FWindow, true);
        break;
    case SMRENDERER_OPENGL:
        FRenderer = std::make_unique<SMOpenGLRenderer>(FWindow, false);
        break;
    case SMRENDERER_DIRECT3D:
        FRenderer = std::make_unique<SMD3D8Renderer>(FWindow);
        break;
    default:
        return false;
    }
    bool valid = FRenderer->IsValid();
    if (valid)
        ApplyTextureSettings();
    return valid;
}

bool SMRendererManager::SetRendererType(int type)
{
    if (!IsRendererAvailable(type))
        return false;
    if (type == FRendererType)
        return true;
    // The old renderer is gone before the new one is built, so two never exist on the window
    // together.
    DestroyRenderer();
    FRendererType = type;
    return CreateRenderer();
}

bool SMRendererManager::SelectBestRenderer(bool allowDirect3D, bool allowOpenGL)
{
    bool result = false;
    // Depths of 8 or less go straight to software; above that, Direct3D comes first and OpenGL
    // follows if it fails.
    if (GetScreenDepth() > 8) {
        if (allowDirect3D && IsRendererAvailable(SMRENDERER_DIRECT3D))
            result = SetRendererType(SMRENDERER_DIRECT3D);
        if (!result && allowOpenGL && IsRendererAvailable(SMRENDERER_OPENGL))
            result = SetRendererType(SMRENDERER_OPENGL);
    }
    if (!result)
        result = SetRendererType(SMRENDERER_SOFTWARE);
    return result;
}

bool SMRendererManager::RecreateRenderer()
{
    DestroyRenderer();
    return CreateRenderer();
}

bool SMRendererManager::Resize()
{
    return FRenderer ? FRenderer->Resize() : true;
}

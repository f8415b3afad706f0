// The document's 3-D preview: the renderer the generator owns, one frame of
// the head with its photographs or composite texture, the eyes, teeth and
// tongue, the glasses and the neck base, and the camera's standard views.

#include "smbodygenerator.h"

#include "smcamera.h"
#include "smd3d8renderer.h"
#include "smmaterial.h"
#include "smopenglrenderer.h"
#include "smperformancecounter.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smrenderer.h"
#include "smscene.h"

namespace {

constexpr int SMBODY_RENDERER_SOFTWARE = 0;
constexpr int SMBODY_RENDERER_OPENGL = 1;
constexpr int SMBODY_RENDERER_DIRECT3D = 2;

// A renderer that got no context is of no use: it is dropped.
SMRenderer *Valid(SMRenderer *renderer)
{
    if (renderer && !renderer->IsValid()) {
        delete renderer;
        return nullptr;
    }
    return renderer;
}

} // namespace

void SMBodyGenerator::CreateRenderer()
{
    DestroyRenderer();
    if (!FWindow)
        return;
    SMGlobalProgress.SetMessage("Initialising 3D");
    SMAppOptions &options = SMGetAppOptions();
    switch (options.RendererType) {
    case SMBODY_RENDERER_SOFTWARE:
        FRenderer = Valid(new SMOpenGLRenderer(FWindow, true));
        break;
    case SMBODY_RENDERER_OPENGL:
        FRenderer = Valid(new SMOpenGLRenderer(FWindow, false));
        break;
    case SMBODY_RENDERER_DIRECT3D:
        if (SMD3D8Renderer::IsAvailable()) {
            FRenderer = Valid(new SMD3D8Renderer(FWindow));
        } else {
            options.RendererType = SMBODY_RENDERER_SOFTWARE;
            FRenderer = Valid(new SMOpenGLRenderer(FWindow, true));
        }
        break;
    default:
        break;
    }
    // A window renderer that failed falls back to drawing off screen.
    if (!FRenderer && options.RendererType != SMBODY_RENDERER_SOFTWARE &&
        options.RendererType <= SMBODY_RENDERER_DIRECT3D)
        FRenderer = Valid(new SMOpenGLRenderer(FWindow, true));
    if (!FRenderer) {
        SMGlobalProgress.Reset();
        return;
    }
    FRenderer->SetMaxTextureSize(options.MaxTextureSize);
    FRenderer->SetTextureFiltering(options.TextureFiltering != 0);
    UpdateFrontAlpha();
    UpdateSideAlpha();
    int count = FScene->GetTextureCount();
    for (int i = 0; i < count; ++i) {
        SMGlobalProgress.SetPercent(i * 100 / count);
        FRenderer->AcquireTexture(FScene->GetTexture(i));
    }
    SMGlobalProgress.Reset();
}

void SMBodyGenerator::DestroyRenderer()
{
    delete FRenderer;
    FRenderer = nullptr;
}

float SMBodyGenerator::Render()
{
    if (!FWindow || !FRenderer)
        return 0;
    SMPerformanceCounter stopwatch;
    stopwatch.Start();
    RenderScene(FRenderer, FCamera);
    return float(stopwatch.GetElapsed());
}

void SMBodyGenerator::RenderScene(SMRenderer *renderer, SMCamera *camera)
{
    if (!renderer->BeginScene())
        return;
    int width = 0, height = 0;
    renderer->GetSize(width, height);
    if (width != 0 && height != 0) {
        renderer->SetProjectionMatrix(camera->GetViewProjectionMatrix(float(width), float(height)));
        renderer->SetViewMatrix(camera->GetViewMatrix());
        uint32_t colour = SMGetAppOptions().PreviewBackground;
        renderer->ClearAll(SMVector3(float((colour >> 16) & 0xFF) / 255.0f,
                                     float((colour >> 8) & 0xFF) / 255.0f, float(colour & 0xFF) / 255.0f));
        if (SMBackground *background = FScene->GetVisibleBackground())
            background->Render(renderer);
        RenderHead(renderer);
        RenderMesh(renderer, GetEttMesh(), 0);
        if (FGlassesVisible)
            RenderMesh(renderer, GetGlassesMesh(), 0);
        if (FMeshLevel == 0)
            RenderMesh(renderer, GetBaseMesh(), 0);
    }
    renderer->EndScene();
}

void SMBodyGenerator::RenderHead(SMRenderer *renderer)
{
    UpdateHead();
    if (FCompositeMode) {
        UpdateComposite();
        SMPolygonMesh *display = GetCompositeMesh();
        if (FMeshLevel == 0) {
            RenderMesh(renderer, display, 0);
            return;
        }
        if (!FSubdividedComposite && display) {
            FSubdividedComposite = SMPolygonMesh::Subdivide(display, FMeshLevel, false, true);
            if (FSubdividedComposite)
                FSubdividedComposite->SetScene(FScene);
        }
        RenderMesh(renderer, FSubdividedComposite, 0);
        return;
    }
    UpdateFrontAlpha();
    UpdateSideAlpha();
    SMPolygonMesh *mesh = FMeshLevel == 0 ? FHeadMesh : GetSubdividedHead();
    RenderMesh(renderer, mesh, 0);
    RenderMesh(renderer, mesh, 1);
}

void SMBodyGenerator::RenderMesh(SMRenderer *renderer, SMPolygonMesh *mesh, int layer)
{
    if (mesh)
        mesh->Render(renderer, layer);
}

void SMBodyGenerator::SetViewDirection(int32_t direction)
{
    FViewDirection = direction;
    if (FCamera)
        FCamera->FitToBox(GetHeadMesh()->GetBounds(), direction);
}

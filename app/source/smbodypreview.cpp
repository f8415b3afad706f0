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

#include <vector>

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
    if (FUseSideImage)
        RenderSideLayer(renderer, mesh);
    else
        RenderMesh(renderer, mesh, 1);
}

void SMBodyGenerator::RenderSideLayer(SMRenderer *renderer, SMPolygonMesh *mesh)
{
    if (mesh == nullptr)
        return;
    std::vector<float> weights;
    const std::vector<SMUV> shifts = SideOutlineShifts(mesh, &weights);
    if (shifts.empty()) {
        RenderMesh(renderer, mesh, 1);
        return;
    }
    // The stored coordinates are the head's own (saved with a freehand
    // head, and shifted afresh by the composite bake), so they and the
    // polygons' visibility are put back exactly once the layer is drawn.
    // Polygons the side photograph has no share of (those that face the
    // front camera, such as under the chin, which the side camera sees edge
    // on) keep the front photograph alone, as in the composite texture.
    std::vector<SMUV> stored;
    std::vector<SMPolygon *> hidden;
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        bool share = false;
        for (int k = 0; k < polygon->GetCornerCount(); k++) {
            SMUV *uv = polygon->GetUV(k, 1);
            stored.push_back(*uv);
            int vertex = polygon->GetVertexIndex(k);
            if (vertex < 0 || vertex >= int(shifts.size()))
                continue;
            polygon->SetUV(k, 1, SMUV{uv->u + shifts[vertex].u, uv->v + shifts[vertex].v});
            share = share || weights[vertex] > 0.5f;
        }
        if (!share && polygon->IsVisible()) {
            polygon->SetVisible(false);
            hidden.push_back(polygon);
        }
    }
    RenderMesh(renderer, mesh, 1);
    for (SMPolygon *polygon : hidden)
        polygon->SetVisible(true);
    size_t next = 0;
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        for (int k = 0; k < polygon->GetCornerCount(); k++)
            polygon->SetUV(k, 1, stored[next++]);
    }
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

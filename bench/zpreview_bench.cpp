// Preview frames of the export's viewer: one frame of a head-sized mesh
// (about 4000 triangles) at the viewer's default size and at 1024 × 1024,
// drawn by the preview's software renderer on one core. Frames per second are
// the items per second.

#include "materialnode.h"
#include "matrix4.h"
#include "meshobject.h"
#include "previewrenderer.h"
#include "rendersystem.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BuildHead(CWorldContainer &world)
{
    world.SetBackground(new CBackgroundNode(0xFFFFFFu));
    // Polygons without a material are not drawn: a lit skin as the export gives.
    auto *skin = new CMaterialNode;
    skin->SetShadingType(ZWORLD_SHADING_GOURAUD);
    skin->SetColorA(1.0f, 0.6f, 0.5f, 0.4f);
    skin->SetColorB(1.0f, 0.9f, 0.8f, 0.7f);
    skin->SetColorC(1.0f, 0.3f, 0.3f, 0.3f);
    skin->SetFactorA(8);
    skin->SetFactorF(1.0f);
    world.AddMaterial(skin);
    auto *mesh = new CMeshObject;
    mesh->SetName("Head");
    const int rings = 40, segments = 50;
    std::vector<float> points;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float theta = 3.14159265f * float(r) / rings, phi = 6.2831853f * float(s) / segments;
            points.push_back(0.8f * std::sin(theta) * std::cos(phi));
            points.push_back(1.1f * std::cos(theta));
            points.push_back(0.9f * std::sin(theta) * std::sin(phi));
        }
    mesh->SetVertices(points.data(), static_cast<int32_t>(points.size() / 3));
    CMeshPolygon *chain = nullptr;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            const uint32_t quad[4] = {a, b, b + segments, a + segments};
            auto *polygon = new CMeshPolygon(4, false, quad, nullptr, 0, skin, true);
            if (chain)
                chain->Append(polygon);
            else
                chain = polygon;
        }
    mesh->SetPolygons(chain);
    delete chain;
    mesh->RecomputeBoundingBox();
    world.AddNode(mesh);
}

void PreviewFrame(benchmark::State &state)
{
    // Meshes take their renderers from the render system, as in the plug-in.
    InstallRenderSystem();
    CWorldContainer world;
    BuildHead(world);
    CSoftwarePreviewRenderer renderer;
    CMatrix4 pan, orientation, step;
    step.SetRotationAxis(CVector3(0, 1, 0), 0.01f);
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A fresh picture each frame, as the render thread makes them.
        QImage image(size, size, QImage::Format_RGB32);
        step.Multiply(orientation, orientation);
        DrawPreviewFrame(world, renderer, pan, orientation, 1.0f, 2.9f, image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The viewer's default client area (308 × 278 dialog units of the usual
// font come to about 460 pixels high, drawn square) and a large window.
BENCHMARK(PreviewFrame)->Arg(460)->Arg(1024)->Unit(benchmark::kMillisecond);

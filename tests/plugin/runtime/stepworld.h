#pragma once
// A world built in memory for the frame-step tests: a camera four units in
// front of a textured 2 x 2 quad at the origin, and an event "left click on
// the quad" whose action counts its runs. The render system is started so
// that views get the palette display and the software device.

#include "action.h"
#include "displaysystem.h"
#include "eventqueue.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "property.h"
#include "rendersystem.h"
#include "smplugindirectdraw.h"
#include "texturenodes.h"
#include "world.h"
#include "worldnodes.h"

#include <cstdlib>
#include <memory>
#include <vector>

// The colour the scene's background is cleared to.
constexpr uint32_t STEPWORLD_BACKGROUND = 0x204060u;

inline int &StepWorldActionRuns()
{
    static int runs = 0;
    return runs;
}

inline void CountActionRun(CEvent *, CEventRegistry *, CTriggerValue, void *)
{
    ++StepWorldActionRuns();
}

// Records the world's hooks.
class CStepWorld : public CWorld
{
  public:
    void OnNodeClicked(CNamedNode *node, uint32_t word) override
    {
        Clicked.push_back(node);
        Words.push_back(word);
    }
    void OnHover(int32_t clickable) override { Hovers.push_back(clickable); }
    std::vector<CNamedNode *> Clicked;
    std::vector<uint32_t> Words;
    std::vector<int32_t> Hovers;
};

struct CStepScene
{
    CMovableCamera *Camera = nullptr;
    CMovableMesh *Quad = nullptr;
    CMeshNode *QuadShape = nullptr;
    CEvent *Click = nullptr;
};

// Whether the display can draw here: the Direct3D one needs an off-screen GL
// context. llvmpipe draws in the calling thread: its worker threads live to
// process end, where LeakSanitizer's thread tracer can crash on them on a
// two-core machine.
inline bool DisplayAvailable(uint8_t display)
{
    if (display != ZRENDER_DISPLAY_DIRECT3D)
        return true;
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    SMDirectDraw *probe = SMDirectDrawCreate();
    if (!probe)
        return false;
    probe->Release();
    return true;
}

inline void StartRenderSystem()
{
    InstallRenderSystem();
    if (!GetDisplaySystem().IsInitialised())
        GetDisplaySystem().Init();
}

// A checker texture of two strong colours, so that any part of the quad
// differs from the background.
inline CTextureNode *MakeCheckerTexture()
{
    constexpr uint32_t side = 8;
    std::vector<uint8_t> pixels(side * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t *p = &pixels[(y * side + x) * 4];
            const bool light = ((x / 2) + (y / 2)) % 2 == 0;
            p[0] = light ? 0x20 : 0xE0;
            p[1] = light ? 0xE0 : 0x30;
            p[2] = light ? 0xF0 : 0x20;
            p[3] = 0xFF;
        }
    auto *texture = new CTextureNode(side, side, std::move(pixels));
    texture->SetName("checker");
    return texture;
}

// The world's clock while it lives: a test moves it by hand.
class CHandClock : public CTickSource
{
  public:
    CHandClock() : FOld(SetTickSource(this)) {}
    ~CHandClock() override { SetTickSource(FOld); }
    uint32_t Now() override { return Ms; }
    uint32_t Ms = 5000;

  private:
    CTickSource *FOld;
};

// Gives a mesh a 2 x 2 quad in its z = 0 plane with the material, facing +z.
inline void SetQuadGeometry(CMeshObject *mesh, CMaterialNode *material)
{
    const float points[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh->SetVertices(points, 4);
    mesh->SetUVs(uvs, 4);
    // Clockwise seen from the camera: the side the renderer draws.
    const uint32_t a[] = {0, 2, 1}, b[] = {0, 3, 2};
    auto *first = new CMeshPolygon(3, true, a, a, 7, material, true);
    first->Append(new CMeshPolygon(3, true, b, b, 7, material, true));
    mesh->SetPolygons(first);
    delete first;
}

// The quad as a mesh node, prepared.
inline CMeshNode *MakeQuadMesh(CMaterialNode *material)
{
    auto *mesh = new CMeshNode;
    SetQuadGeometry(mesh, material);
    mesh->Prepare();
    return mesh;
}

// Places the node and makes the place its initial one, which a reset of its
// transform returns to.
inline void PlaceNode(CMovable &node, const CMatrix4 &matrix)
{
    node.LocalMatrix = matrix;
    if (auto *transform = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform")))
        transform->SetAll(matrix);
}

inline CStepScene BuildStepScene(CWorld &world)
{
    CStepScene scene;
    CWorldContainer *container = world.GetContainer();
    container->SetBackground(new CBackgroundNode(STEPWORLD_BACKGROUND));

    CTextureNode *texture = MakeCheckerTexture();
    container->AddTexture(texture);
    auto *material = new CMaterialNode;
    material->SetName("skin");
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    // Intensity, then red, green, blue: ambient, diffuse, no highlight.
    material->SetColorA(0.3f, 1, 1, 1);
    material->SetColorB(0.7f, 1, 1, 1);
    material->SetColorC(0, 0, 0, 0);
    material->SetFactorA(8);
    material->SetFactorC(0.25f);
    material->SetFactorG(0.5f);
    material->SetFactorF(1.0f);
    material->SetTextureName("checker");
    material->ResolveTexture(texture);
    container->AddMaterial(material);

    auto *mesh = MakeQuadMesh(material);
    mesh->SetName("Quad");
    container->AddNode(mesh);
    scene.QuadShape = mesh;
    scene.Quad = mesh->GetRuntime();
    scene.Quad->SetName("Quad");

    auto *camera = new CCameraNode;
    camera->SetName("Camera");
    container->AddNode(camera);
    scene.Camera = camera->GetRuntime();
    CMatrix4 place;
    place.SetTranslation(CVector3(0, 0, 4));
    PlaceNode(*scene.Camera, place);

    static CActionType countType("Count", 33, CountActionRun);
    scene.Click = world.CreateEvent(ZANIMATION_EVENT_LEFT_CLICK);
    scene.Click->AddObjectName("Quad");
    scene.Click->AddAction(&countType);
    return scene;
}

// A world built in memory is loaded by Initialize; then it starts.
inline void RunStepWorld(CWorld &world, CStepScene &)
{
    world.Initialize();
    world.SetRunning(true, false);
}

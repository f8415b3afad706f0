#pragma once
// What a host does with a world it has read or filled: it shows the world in
// a small window on the software device, the pointer presses at a point of
// it, and the world is saved. Drawing reads what the nodes link to (a
// material's texture, a mesh's materials, a sprite's image), the click picks
// a node and the save writes every node again, so a link that the read left
// pointing at a deleted node is followed where the sanitizers see it.

#include "displaysystem.h"
#include "eventqueue.h"
#include "hostload.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "meshobject.h"
#include "rendersystem.h"
#include "smrenderwindow.h"
#include "smreport.h"
#include "stepworld.h"
#include "texturenodes.h"
#include "world.h"
#include "worldinput.h"
#include "worldnodes.h"

#include <cstdint>
#include <string>
#include <vector>

// Small, so that a frame costs little.
constexpr int FUZZ_WORLD_VIEW_WIDTH = 32;
constexpr int FUZZ_WORLD_VIEW_HEIGHT = 24;

// A window that takes the software device's frames and drops them.
class CFuzzWorldWindow : public SMRenderWindow
{
  public:
    void GetClientSize(int &width, int &height) override
    {
        width = FUZZ_WORLD_VIEW_WIDTH;
        height = FUZZ_WORLD_VIEW_HEIGHT;
    }
    void PaintNow() override {}
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *, int, int) override {}
};

// The world's clock while a run lives, moved only by the run, so that every
// run of an input takes the same road.
class CFuzzWorldClock : public CTickSource
{
  public:
    CFuzzWorldClock() : FOld(SetTickSource(this)) {}
    ~CFuzzWorldClock() override { SetTickSource(FOld); }
    CFuzzWorldClock(const CFuzzWorldClock &) = delete;
    CFuzzWorldClock &operator=(const CFuzzWorldClock &) = delete;
    uint32_t Now() override { return Ms; }
    uint32_t Ms = 1000;

  private:
    CTickSource *FOld;
};

// Answers every message as nobody is there to read it: a damaged world
// reports much, and a run prints nothing but what the sanitizers find.
class CFuzzWorldSilence : public SMReportSink
{
  public:
    CFuzzWorldSilence() : FOld(SMSetReportSink(this)) {}
    ~CFuzzWorldSilence() override { SMSetReportSink(FOld); }
    CFuzzWorldSilence(const CFuzzWorldSilence &) = delete;
    CFuzzWorldSilence &operator=(const CFuzzWorldSilence &) = delete;
    SMReportAnswer Report(const SMReportMessage &message) override { return message.DefaultAnswer; }

  private:
    SMReportSink *FOld;
};

// Views get the palette display and its software device once the render
// system runs.
inline void StartFuzzRenderSystem()
{
    InstallRenderSystem();
    if (!GetDisplaySystem().IsInitialised())
        GetDisplaySystem().Init();
}

// The host's camera, seven units in front of the origin (where a world's
// meshes mostly lie), which the view follows.
inline void AddHostCamera(CWorld &world, CWorldView &view)
{
    auto *camera = new CCameraNode;
    CMatrix4 eye;
    eye.SetTranslation(CVector3(0, 0, 7));
    camera->SetMatrix(eye.m);
    world.GetContainer()->AddNode(camera);
    view.SetCameraNode(camera->GetRuntime());
}

// Whether the host adds its camera before the read, where the read may take
// nodes from under it, or after it: the input's last byte says (odd before),
// so that either road is one mutation away and no input changes its meaning.
inline bool HostCameraFirst(const uint8_t *data, size_t size)
{
    return size > 0 && (data[size - 1] & 1) != 0;
}

// The parts of a textured quad as a world file keeps them, which the world
// binds by name and index: an 8 x 8 picture of two colours in 2 x 2 cells
// (checks) or in rows, a material that names its texture, and a plain mesh of
// the 2 x 2 quad at the origin in the material, stored raw so that it reads
// back as made. The host's camera sees the quad whole.
inline CTextureNode *FuzzTexture(const char *name, bool rows)
{
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            uint8_t *p = &pixels[(y * 8 + x) * 4];
            const bool light = rows ? (y / 2) % 2 == 0 : ((x / 2) + (y / 2)) % 2 == 0;
            p[0] = light ? 0x20 : 0xE0;
            p[1] = light ? 0xE0 : 0x30;
            p[2] = light ? 0xF0 : 0x20;
            p[3] = 0xFF;
        }
    return new CRgbImageNode(name, 8, 8, pixels.data());
}

inline CMaterialNode *FuzzMaterial(const char *name, const char *texture, uint32_t index)
{
    auto *material = new CMaterialNode;
    material->SetName(name);
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    material->SetColorA(0.3f, 1, 1, 1);
    material->SetColorB(0.7f, 1, 1, 1);
    material->SetTextureName(texture);
    material->SetIndex(index);
    return material;
}

inline CMeshObject *FuzzPlainQuad(CMaterialNode *material)
{
    auto *mesh = new CMeshObject;
    mesh->SetName("Plain");
    SetQuadGeometry(mesh, material);
    mesh->RecomputeBoundingBox();
    mesh->SetGeometryCompression(false, 0, 0);
    return mesh;
}

inline CWorldInputEvent FuzzPointer(CWorldInputEvent::Kind kind, uint32_t button, uint32_t held)
{
    CWorldInputEvent event;
    event.Type = kind;
    event.X = FUZZ_WORLD_VIEW_WIDTH / 2;
    event.Y = FUZZ_WORLD_VIEW_HEIGHT / 2;
    event.Button = button;
    event.Held = held;
    return event;
}

// One frame of the world's view with the pointer moved to the middle of the
// window and clicked there: the step draws, serves the click (a pick) and,
// the hover interval having passed, picks again under the pointer. Then the
// world is written to copy.
inline void ShowClickAndSave(CWorld &world, CFuzzWorldWindow &window, CFuzzWorldClock &clock,
                             const std::string &copy)
{
    world.Input().OnWindowMessage(&window, FuzzPointer(CWorldInputEvent::Move, 0, 0));
    world.Input().OnWindowMessage(
        &window, FuzzPointer(CWorldInputEvent::ButtonDown, ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT));
    world.Input().OnWindowMessage(&window, FuzzPointer(CWorldInputEvent::ButtonUp, ZRUNTIME_BUTTON_LEFT, 0));
    clock.Ms += 100;
    world.Frames().Step(true, true);
    world.SaveToFile(copy.c_str());
}

// Reads the world file at path into a new world as a host does, with a view
// open and the host's camera added before or after the read, then shows,
// clicks and saves it to copy whatever the read made of the file.
inline void LoadShowAndSaveWorld(const std::string &path, const std::string &copy, bool cameraFirst)
{
    StartFuzzRenderSystem();
    CFuzzWorldSilence silence;
    CFuzzWorldClock clock;
    CFuzzWorldWindow window;
    CWorld world;
    CWorldView *view = world.Frames().AddView(&window);
    if (cameraFirst)
        AddHostCamera(world, *view);
    LoadWorldFile(world, path);
    if (!cameraFirst)
        AddHostCamera(world, *view);
    ShowClickAndSave(world, window, clock, copy);
}

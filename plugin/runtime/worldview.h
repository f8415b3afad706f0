#pragma once
// A window that shows a world. The view owns a renderer, which owns the
// preview camera and the display list made for the window; the view may
// follow a camera node of the world and turns window positions into world
// positions.
//
// Concurrency: the renderer's lock guards the view's window, scene and
// camera against the thread that draws the view; every change of them here
// takes it.
//
// Ownership: the world owns its views; the window and the scene are the
// host's and the world's.

#include "checkedpointer.h"
#include "chunknode.h"
#include "lock.h"
#include "matrix4.h"
#include "movable.h"
#include "texturenodes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CBackgroundNode;
class CCamera;
class CChunkNode;
class CDisplayList;
class CMovable;
class CWorld;
class SMRenderWindow;

class CWorldRenderer
{
  public:
    // displayFlags as CRenderSystem::CreateDisplays takes them; without a
    // started render system the renderer has no displays and draws nothing.
    CWorldRenderer(SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags);
    virtual ~CWorldRenderer();
    CWorldRenderer(const CWorldRenderer &) = delete;
    CWorldRenderer &operator=(const CWorldRenderer &) = delete;

    // False for a width or height below 1, or for the current size unless
    // forced; else the larger side of the view becomes 1.0 for the camera.
    bool Resize(int32_t width, int32_t height, uint8_t force);

    int32_t Width = 0;
    int32_t Height = 0;
    CCamera *Camera = nullptr;
    CDisplayList *Displays = nullptr;
    CLock Lock;
};

class CWorldView
{
  public:
    virtual ~CWorldView();
    CWorldView(const CWorldView &) = delete;
    CWorldView &operator=(const CWorldView &) = delete;

    void SetScene(CChunkNode *scene);
    CChunkNode *GetScene() const { return FScene; }
    // A new camera replaces the old one everywhere; the size is forgotten.
    // The displays draw into the new window: the host may delete the old one.
    void Rebind(SMRenderWindow *window);
    SMRenderWindow *GetWindow() const { return FWindow; }
    // Follows the camera node (null does nothing): its view distance becomes
    // the camera's far distance and its interlace flag the displays'.
    void SetCameraNode(CMovable *node);
    CMovable *GetCameraNode() const { return FCameraNode; }
    void MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height);
    void GetWindowRect(int32_t &x, int32_t &y, int32_t &width, int32_t &height) const;
    void SetTitle(const char *text);
    const std::optional<std::string> &GetTitle() const { return FTitle; }
    // Right and bottom of the window's client area (0, 0 without window).
    void GetClientRect(int32_t &right, int32_t &bottom) const;
    CCamera *GetCamera() const;
    CDisplayList *GetDisplays() const;
    CWorldRenderer *GetRenderer() const { return FRenderer.get(); }
    CWorld *GetWorld() const { return FWorld; }
    // The world point under the window pixel at the distance along the
    // view; a camera without depth (far distance 0 or less) gives the
    // camera's position.
    CVector3 ScreenToWorld(int32_t x, int32_t y, float distance) const;

    // The render scale of the displays: 1 normal, 2 refined.
    void SetScale(int32_t scale);
    int32_t GetScale() const { return FScale; }
    // Hands the background to the displays; remembered as shown.
    void SetBackground(CBackgroundNode *background);
    CBackgroundNode *GetShownBackground() const { return FShownBackground; }

    uint32_t ChangeCount = 0;
    uint8_t Enabled = 1;
    // The stereo state last handed to the displays (mirrors the camera's).
    uint8_t StereoShown = 0;

  private:
    // Only its world makes one (the frames, as a view is added): it acts
    // on that world for as long as it lives, and goes with it.
    CWorldView(CWorld *world, SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags);
    friend class CWorldFrames;
    TNodeLink<CChunkNode> FScene;
    std::optional<std::string> FTitle;
    TNodeLink<CMovable> FCameraNode;
    SMRenderWindow *FWindow = nullptr;
    TCheckedPtr<CWorld, "CWorldView::FWorld"> FWorld;
    std::unique_ptr<CWorldRenderer> FRenderer;
    TNodeLink<CBackgroundNode> FShownBackground;
    int32_t FScale = 1;
};

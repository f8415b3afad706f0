/*
 * Ties a host window to a camera and a display list, and lets the view follow a camera node of the
 * world. The renderer owns the camera and the displays, while the view holds the window, scene and
 * camera node and passes changes on to the renderer. A render system that gives no displays leaves
 * a working view: its settings are still stored, and calls to the displays are skipped. Rebind
 * swaps window and camera together and forgets the size, so a Resize has to follow before the new
 * camera is fitted.
 */
#include "worldview.h"

#include "camera.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "meshmovable.h"
#include "renderdevice.h"
#include "smrenderwindow.h"
#include "world.h"

#include <algorithm>
#include <cmath>

namespace {

// Holds a renderer's lock for a scope (nothing without a renderer).
class CRendererHold
{
  public:
    explicit CRendererHold(CWorldRenderer *renderer) : FRenderer(renderer)
    {
        if (FRenderer)
            FRenderer->Lock.Enter();
    }
    ~CRendererHold()
    {
        if (FRenderer)
            FRenderer->Lock.Leave();
    }
    CRendererHold(const CRendererHold &) = delete;
    CRendererHold &operator=(const CRendererHold &) = delete;

  private:
    // Borrowed: the destructor unlocks through it, so the renderer must outlive the hold.
    CWorldRenderer *FRenderer;
};

} // namespace

CWorldRenderer::CWorldRenderer(SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags)
{
    Camera = new CCamera;
    Displays = GetDisplaySystem().CreateDisplays(displayFlags);
    // The camera is made before this point, so it exists even when the displays do not.
    if (!Displays)
        return;
    if (forceGdi)
        Displays->SetForceGdi(1);
    if (CRenderDevice *device = Displays->GetDevice())
        device->SetFrameTime(0);
    Displays->SetScale(1, 1);
    Displays->SetWindow(window);
    Displays->SetCamera(Camera);
    Displays->UpdatePalettes();
}

CWorldRenderer::~CWorldRenderer()
{
    delete Camera;
    delete Displays;
}

bool CWorldRenderer::Resize(int32_t width, int32_t height, uint8_t force)
{
    if (width < 1 || height < 1 || (width == Width && height == Height && !force))
        return false;
    Width = width;
    Height = height;
    // Dividing both sides by the larger keeps the proportions: 800 by 600 gives the camera 1.0 by
    // 0.75.
    const auto s = static_cast<float>(std::max(width, height));
    Camera->SetViewSize(static_cast<float>(width) / s, static_cast<float>(height) / s);
    if (Displays)
        Displays->SelectBySize(width, height);
    return true;
}

CWorldView::CWorldView(CWorld *world, SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags)
    : FWorld(world), FRenderer(std::make_unique<CWorldRenderer>(window, forceGdi, displayFlags))
{
    CRendererHold hold(FRenderer.get());
    FWindow = window;
}

CWorldView::~CWorldView()
{
    if (FWindow) {
        // The inner scope ends the hold before the members are destroyed; the lock lives in the
        // renderer, which goes with them.
        CRendererHold hold(FRenderer.get());
        FWindow = nullptr;
    }
}

void CWorldView::SetScene(CChunkNode *scene)
{
    CRendererHold hold(FRenderer.get());
    FScene = scene;
}

void CWorldView::Rebind(SMRenderWindow *window)
{
    CRendererHold hold(FRenderer.get());
    // No valid size equals 0 by 0, so the next Resize passes its check without force and fits the
    // new camera.
    FRenderer->Width = FRenderer->Height = 0;
    auto *camera = new CCamera;
    // The displays draw into the new window from now on: the host may delete
    // the old one once this returns.
    if (FRenderer->Displays) {
        FRenderer->Displays->SetWindow(window);
        FRenderer->Displays->SetCamera(camera);
    }
    // The old camera goes only after the displays have been given the new one, so they are not
    // left pointing at a deleted camera.
    delete FRenderer->Camera;
    FRenderer->Camera = camera;
    FWindow = window;
}

void CWorldView::SetCameraNode(CMovable *node)
{
    if (!node)
        return;
    // Read before FCameraNode is overwritten, since the stereo state of the old node decides below
    // whether the displays need a call.
    auto *old = dynamic_cast<CMovableCamera *>(FCameraNode.Get());
    const bool wasStereo = old && old->Stereo;
    FCameraNode = node;
    auto *camera = dynamic_cast<CMovableCamera *>(node);
    {
        CRendererHold hold(FRenderer.get());
        // A movable that is not a CMovableCamera is still followed, but the far distance stays as
        // it was and stereo counts as off.
        if (FRenderer->Camera && camera)
            FRenderer->Camera->SetFarDistance(camera->GetDistance());
    }
    const bool stereo = camera && camera->Stereo;
    if (FRenderer->Displays && stereo != wasStereo)
        FRenderer->Displays->SetInterlaced(stereo ? 1 : 0);
    ++ChangeCount;
}

void CWorldView::MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (FWindow)
        FWindow->MoveWindow(x, y, width, height);
}

void CWorldView::GetWindowRect(int32_t &x, int32_t &y, int32_t &width, int32_t &height) const
{
    x = y = width = height = 0;
    if (FWindow) {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        FWindow->GetWindowRect(wx, wy, ww, wh);
        x = wx;
        y = wy;
        width = ww;
        height = wh;
    }
}

void CWorldView::SetTitle(const char *text)
{
    // Kept even without a window. Null clears the stored title, which stays distinct from an empty
    // one, though the window shows an empty text for both.
    if (text)
        FTitle = text;
    else
        FTitle.reset();
    if (FWindow)
        FWindow->SetTitle(FTitle ? FTitle->c_str() : "");
}

void CWorldView::GetClientRect(int32_t &right, int32_t &bottom) const
{
    int w = 0, h = 0;
    if (FWindow)
        FWindow->GetClientSize(w, h);
    right = w;
    bottom = h;
}

CCamera *CWorldView::GetCamera() const
{
    return FRenderer ? FRenderer->Camera : nullptr;
}

CDisplayList *CWorldView::GetDisplays() const
{
    return FRenderer ? FRenderer->Displays : nullptr;
}

CVector3 CWorldView::ScreenToWorld(int32_t x, int32_t y, float distance) const
{
    CRendererHold hold(FRenderer.get());
    const CCamera &camera = *FRenderer->Camera;
    const float far = camera.GetFarDistance();
    // Written as a negated comparison so that a NaN distance also ends here instead of reaching
    // the division.
    if (!(far > 0.0f)) {
        // No depth to scale by: the camera itself is the answer.
        const float *p = camera.GetPosition();
        return CVector3(p[0], p[1], p[2]);
    }
    // Depth is a fraction of the far distance, negative in front of the camera: distance 50 with
    // far 200 gives -0.25.
    const float z = -distance / far;
    int32_t w = 0, h = 0;
    GetClientRect(w, h);
    const float depth = std::fabs(z);
    // An empty client area puts the point on the view's axis.
    const float px = w > 0 ? depth * static_cast<float>(x - w / 2) / static_cast<float>(w) : 0.0f;
    // The offset from the centre is a share of the client size, scaled by depth. Across a width of
    // 200, pixel 150 at depth 0.25 gives 0.25 * 50 / 200 = 0.0625.
    const float py = h > 0 ? depth * static_cast<float>(y - h / 2) / static_cast<float>(h) : 0.0f;
    CMatrix4 view, inverse;
    camera.GetViewMatrix(view.m);
    // The view matrix leads from world to camera space, so its inverse brings the point back into
    // the world.
    view.Inverse(inverse);
    CVector3 out;
    inverse.TransformPoint(CVector3(px, py, z), out);
    return out;
}

void CWorldView::SetScale(int32_t scale)
{
    FScale = scale;
    if (FRenderer->Displays)
        FRenderer->Displays->SetScale(scale, scale);
}

void CWorldView::SetBackground(CBackgroundNode *background)
{
    FShownBackground = background;
    if (FRenderer->Displays)
        FRenderer->Displays->SetBackground(background);
}

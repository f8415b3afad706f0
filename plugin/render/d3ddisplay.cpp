/*
 * Brings finished frames into the window: the device renders into a surface of its own, and
 * Present blits that onto the primary surface, clipped to the window. AttachDevice has to come
 * first, since it takes over the device and obtains the DirectDraw object, clipper and primary
 * surface that other calls test for. Resize then sizes the device, and FWidth and FHeight hold the
 * size it accepted, or 0, for the background and the blit. ClearFrame paints the background image
 * or falls back to a plain clear. A lost primary surface makes ClearFrame and Present fail until
 * Resize builds a new one.
 */
#include "d3ddisplay.h"

#include "d3ddevice.h"
#include "texturenodes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// Queued background rectangles: constant colour, one texture layer, no
// depth test; 5 floats per vertex after 2 colour words.
constexpr uint32_t ZRENDER_BACKGROUND_HEADER = 0x40001245u;

// Accepts null, and nulling the pointer afterwards allows repeated calls on the same member.
template <typename T> void ReleaseInto(T *&object)
{
    if (object)
        object->Release();
    object = nullptr;
}

struct BackgroundRect
{
    float x0, y0, x1, y1; // window pixels
    float u1, v1;         // texture coordinates of the right and bottom edges
};

} // namespace

CD3DDisplay::~CD3DDisplay()
{
    // The device goes first and the DirectDraw object last, because the clipper and primary
    // surface were created from it.
    FDevice.reset();
    ReleaseInto(FClipper);
    ReleaseInto(FPrimary);
    ReleaseInto(FDirectDraw);
}

CRenderDevice *CD3DDisplay::GetDevice()
{
    return FDevice.get();
}

bool CD3DDisplay::MakePrimary()
{
    SMDDSurfaceDesc desc;
    desc.Size = 108;
    desc.Flags = SMDDSD_CAPS;
    desc.Caps = SMDDSCAPS_PRIMARYSURFACE;
    if (FDirectDraw->CreateSurface(&desc, &FPrimary) != SMDD_OK) {
        FPrimary = nullptr;
        return false;
    }
    // The clipper must exist by now; it limits blits to the window it is bound to.
    return FPrimary->SetClipper(FClipper) == SMDD_OK;
}

// Takes ownership in every case: a device of another type is deleted at once, and a failure
// further on leaves the new device attached. The objects of the previous device are released
// before new ones are made.
bool CD3DDisplay::AttachDevice(CRenderDevice *device)
{
    auto *d3d = dynamic_cast<CD3DDevice *>(device);
    if (!d3d) {
        delete device;
        return false;
    }
    FDevice.reset(d3d);
    ReleaseInto(FClipper);
    ReleaseInto(FPrimary);
    ReleaseInto(FDirectDraw);
    FDirectDraw = FDevice->GetDirectDraw();
    if (!FDirectDraw)
        return false;
    if (FDirectDraw->CreateClipper(0, &FClipper) != SMDD_OK) {
        FClipper = nullptr;
        return false;
    }
    if (!MakePrimary())
        return false;
    // A window set before the device is bound here; one set later is bound by SetWindow.
    if (FWindow)
        FClipper->SetHWnd(0, FWindow);
    return true;
}

bool CD3DDisplay::SetBackground(CBackgroundNode *background)
{
    FBackground = background;
    FBackgroundColour = background ? background->GetColour() : 0;
    return true;
}

bool CD3DDisplay::BeginFrame()
{
    return FDevice ? FDevice->BeginFrame() : false;
}

bool CD3DDisplay::RenderQueued()
{
    return FDevice ? FDevice->RenderQueued() : false;
}

bool CD3DDisplay::ClearFrame()
{
    if (!FDevice || !FDirectDraw || !FPrimary || FPrimary->IsLost() != SMDD_OK)
        return false;
    if (FBackground && PaintBackground())
        return true;
    FDevice->Clear(FBackgroundColour);
    return true;
}

bool CD3DDisplay::PaintBackground()
{
    CTextureNode *image = FBackground ? FBackground->GetImage() : nullptr;
    if (!image || !FDevice || image->GetWidth() == 0 || image->GetHeight() == 0)
        return false;
    auto *texture = dynamic_cast<CD3DTexture *>(image->GetSurface());
    // A surface made for another device cannot be used here, so the image gets a new one from this
    // device's cache.
    if (!texture || !texture->BelongsTo(*FDevice)) {
        texture = FDevice->CreateTexture(image);
        if (!texture)
            return false;
    }
    texture->UpdateFromSource();
    // The rectangles that cover the window. The texture's sides are powers
    // of two: an image of other sides fills only part of it, and its
    // coordinates end where the image does, or the black padding would show.
    const float width = static_cast<float>(FWidth), height = static_cast<float>(FHeight);
    const float iw = static_cast<float>(image->GetWidth()), ih = static_cast<float>(image->GetHeight());
    // An image 100 pixels wide in a surface 128 texels wide gives su = 100 / 128 = 0.78125.
    const float su = iw / static_cast<float>(texture->GetSurfaceWidth());
    const float sv = ih / static_cast<float>(texture->GetSurfaceHeight());
    std::vector<BackgroundRect> rects;
    if (FBackground->GetImageMode() & 1) {
        rects.push_back({0, 0, width, height, su, sv});
    } else {
        // Rectangles at the right and bottom edges are cut to the window, and their coordinates
        // shrink in proportion. With that image and a window 250 wide, the third column runs from
        // 200 to 250 and its u ends at 0.78125 * 50 / 100 = 0.390625.
        for (float y = 0; y < height; y += ih)
            for (float x = 0; x < width; x += iw) {
                const float x1 = std::min(x + iw, width), y1 = std::min(y + ih, height);
                rects.push_back({x, y, x1, y1, su * (x1 - x) / iw, sv * (y1 - y) / ih});
            }
    }
    // Into the frame's queue, for the tiles.
    CRenderPool *layer = FDevice->GetQueue().NewEntry();
    // These three words are shared by all the triangles below, which lets the list translator
    // handle them as one run.
    uint32_t *commands = layer ? layer->TakeWords(3) : nullptr;
    if (commands) {
        commands[0] = ZRENDER_BACKGROUND_HEADER;
        commands[1] = 1; // linear filtering
        commands[2] = FDevice->MakeHandle(ERenderObject::Texture, image);
        // x from 0 to w becomes 1 to -1, and y from 0 to h becomes -1 to 1.
        auto put = [](uint32_t *at, float x, float y, float u, float v, float w, float h) {
            // Projected coordinates: the left and right edges enter negated.
            const float words[5] = {-(2 * x / w - 1), 2 * y / h - 1, -0.5f, u, v};
            std::memcpy(at, words, sizeof(words));
        };
        for (const BackgroundRect &r : rects) {
            const float corners[4][4] = {
                {r.x0, r.y0, 0, 0}, {r.x1, r.y0, r.u1, 0}, {r.x0, r.y1, 0, r.v1}, {r.x1, r.y1, r.u1, r.v1}};
            // Both triangles have the same winding and share the diagonal between corners 1 and 2.
            const int triangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
            RenderNode *chain = layer->Alloc(2);
            if (!chain)
                break;
            layer->Append(chain);
            RenderNode *node = chain;
            for (const auto &t : triangles) {
                // Two colour words and three corners of five floats make 17, the size
                // D3DQueuedLayout gives for this header.
                uint32_t *words = layer->TakeWords(17);
                if (!words)
                    return false;
                node->commands = commands;
                node->vertices = words;
                words[0] = 0x000000; // specular: none
                words[1] = 0xFFFFFF; // diffuse: the texture as it is
                for (int k = 0; k < 3; ++k) {
                    const float *c = corners[t[k]];
                    put(words + 2 + 5 * k, c[0], c[1], c[2], c[3], width, height);
                }
                node = node->next;
            }
        }
    }
    // And at once, with pre-transformed vertices.
    SMD3DDevice3 *device3 = FDevice->GetDevice3();
    // Before the device has been sized, the queued triangles are all there is, and that counts as
    // painted.
    if (!device3)
        return true;
    device3->BeginScene();
    SetPictureCopyStates(device3, 1);
    device3->SetTexture(0, texture->GetTexture());
    for (const BackgroundRect &r : rects) {
        // Position, depth 0, reciprocal w 1 and texture coordinates: window pixels need no
        // projection.
        const float v[6][6] = {{r.x0, r.y0, 0, 1, 0, 0},       {r.x1, r.y0, 0, 1, r.u1, 0},
                               {r.x0, r.y1, 0, 1, 0, r.v1},    {r.x1, r.y0, 0, 1, r.u1, 0},
                               {r.x1, r.y1, 0, 1, r.u1, r.v1}, {r.x0, r.y1, 0, 1, 0, r.v1}};
        device3->DrawPrimitive(SMD3DPT_TRIANGLELIST, SMD3DFVF_XYZRHW | SMD3DFVF_TEX1, v, 6,
                               SMD3DDP_DONOTUPDATEEXTENTS | SMD3DDP_DONOTCLIP | SMD3DDP_DONOTLIGHT);
    }
    device3->SetTexture(0, nullptr);
    device3->EndScene();
    // GetDevice3 handed out a new reference.
    device3->Release();
    return true;
}

bool CD3DDisplay::Present()
{
    if (!FPrimary || FPrimary->IsLost() != SMDD_OK || !FDevice)
        return false;
    // The client area where it is now (the window's own coordinates here).
    int32_t w = 0, h = 0;
    if (FWindow)
        FWindow->GetClientSize(w, h);
    SMDDSurface *source = FDevice->GetRenderSurface();
    if (!source)
        return false;
    const SMDDRect from{0, 0, FWidth, FHeight};
    const SMDDRect to{0, 0, FWidth, FHeight};
    const int32_t result = FPrimary->Blt(&to, source, &from, SMDDBLT_WAIT, 0);
    // The blit may still be running when Blt returns; polling in 5 ms steps keeps the source
    // surface referenced until it is done.
    while (result == SMDD_OK && FPrimary->GetBltStatus(SMDDGBS_ISBLTDONE) == SMDDERR_WASSTILLDRAWING)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source->Release();
    return true;
}

bool CD3DDisplay::SetRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t extra)
{
    FRegion = {x, y, width, height, extra};
    return true;
}

// Replaces a lost primary surface before comparing sizes. Zeroing the stored size makes the
// comparison fail, so the device is sized again even when the window has kept its size.
bool CD3DDisplay::Resize(int32_t width, int32_t height)
{
    if (!FDevice || !FDirectDraw)
        return false;
    if (!FPrimary || FPrimary->IsLost() != SMDD_OK) {
        FWidth = FHeight = 0;
        FDevice->SetSize(0, 0);
        ReleaseInto(FPrimary);
        if (!FClipper || !MakePrimary())
            return false;
    }
    if (width == FWidth && height == FHeight)
        return true;
    const bool sized = FDevice->SetSize(width, height);
    // A failed SetSize leaves 0 x 0 here, so asking for the same size again makes another attempt.
    FWidth = sized ? width : 0;
    FHeight = sized ? height : 0;
    return sized;
}

bool CD3DDisplay::SetInterlaced(int32_t mode)
{
    if (!FDevice)
        return false;
    if (mode == FInterlaceMode)
        return true;
    FInterlaceMode = mode;
    if (!FDevice->SetInterlaced(mode))
        return false;
    // The new mode is followed by a SetSize even though width and height stay the same.
    return FDevice->SetSize(FWidth, FHeight);
}

bool CD3DDisplay::SetField(int32_t field)
{
    return FDevice ? FDevice->SetField(field) : false;
}

bool CD3DDisplay::SetWindow(SMRenderWindow *window)
{
    FWindow = window;
    // A null window is passed on to the clipper too, before it is reported as false.
    if (FClipper)
        FClipper->SetHWnd(0, window);
    return window != nullptr;
}

CDisplay *NewDirect3DDisplay()
{
    return new (std::nothrow) CD3DDisplay;
}

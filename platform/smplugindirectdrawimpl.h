#pragma once
// The inside of the plug-in devices' DirectDraw-style layer, shared by its
// DirectDraw part (smplugindirectdraw.cpp), its surfaces
// (smplugindirectdrawsurface.cpp) and its Direct3D part
// (smplugindirect3d6.cpp): the state one DirectDraw object's children share,
// and the surfaces, clippers, textures and device contexts. Only the layer
// includes it.

#include "smglcontext.h"
#include "smplugindirectdraw.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace SMDDDetail {

struct SMGLEntries
{
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLACTIVETEXTUREARBPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLSECONDARYCOLORPOINTERPROC SecondaryColorPointer = nullptr;

    bool Load()
    {
        auto load = [](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(eglGetProcAddress(name));
            return function != nullptr;
        };
        bool ok = load(GenFramebuffers, "glGenFramebuffers");
        ok = load(DeleteFramebuffers, "glDeleteFramebuffers") && ok;
        ok = load(BindFramebuffer, "glBindFramebuffer") && ok;
        ok = load(FramebufferTexture2D, "glFramebufferTexture2D") && ok;
        ok = load(GenRenderbuffers, "glGenRenderbuffers") && ok;
        ok = load(DeleteRenderbuffers, "glDeleteRenderbuffers") && ok;
        ok = load(BindRenderbuffer, "glBindRenderbuffer") && ok;
        ok = load(RenderbufferStorage, "glRenderbufferStorage") && ok;
        ok = load(FramebufferRenderbuffer, "glFramebufferRenderbuffer") && ok;
        ok = load(ActiveTexture, "glActiveTexture") && ok;
        ok = load(ClientActiveTexture, "glClientActiveTexture") && ok;
        ok = load(SecondaryColorPointer, "glSecondaryColorPointer") && ok;
        return ok;
    }
};

constexpr int SMDD_STAGES = 8;
constexpr int SMDD_GL_UNITS = 2;
constexpr size_t SMDD_RENAMES = 4;

class SMDDSurfaceImpl;

// What every object of one DirectDraw object shares: the answers, the log
// and the OpenGL context (none when only recording).
struct SMDDShared
{
    SMDDRecorder OwnAnswers;
    SMDDRecorder *Answers = &OwnAnswers;
    bool Logging = false;
    bool RecordOnly = false;
    // Made on first use: a DirectDraw object that only shows pictures in a
    // window (the palette display's) never needs one.
    std::unique_ptr<SMOffscreenGL> GL;
    bool GLFailed = false;
    SMGLEntries Entries;
    GLuint ScratchFramebuffer = 0;
    std::vector<SMDDSurfaceImpl *> Surfaces;
    std::map<uint32_t, SMD3DTexture2 *> Textures;
    uint32_t LastHandle = 0;

    bool Current()
    {
        if (RecordOnly || GLFailed)
            return false;
        if (!GL) {
            GL = std::make_unique<SMOffscreenGL>();
            if (!GL->Create(1, 1) || !Entries.Load()) {
                GL.reset();
                GLFailed = true;
                return false;
            }
        }
        return GL->MakeCurrent();
    }
    // Logs the call; false when the recorder was told to fail it.
    bool Call(const std::string &line)
    {
        if (Logging)
            Answers->Calls.push_back(line);
        return Answers->FailCall.empty() || line.rfind(Answers->FailCall, 0) != 0;
    }
};

using SMDDSharedPtr = std::shared_ptr<SMDDShared>;

inline std::string SMHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

inline SMDDRect SMIntersect(const SMDDRect &a, const SMDDRect &b)
{
    SMDDRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

class SMDDClipperImpl : public SMDDClipper
{
  public:
    explicit SMDDClipperImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    int32_t SetHWnd(uint32_t, SMRenderWindow *window) override
    {
        if (!S->Call("Clipper.SetHWnd"))
            return SMDDERR_GENERIC;
        FWindow = window;
        return SMDD_OK;
    }
    int32_t GetClipList(const SMDDRect *rect, SMDDRect *rects, int32_t capacity, int32_t *count) override
    {
        if (!S->Call("Clipper.GetClipList"))
            return SMDDERR_GENERIC;
        if (!count || !FWindow)
            return SMDDERR_INVALIDPARAMS;
        int w = 0, h = 0;
        FWindow->GetClientSize(w, h);
        SMDDRect visible{0, 0, w, h};
        if (rect)
            visible = SMIntersect(visible, *rect);
        *count = 0;
        if (visible.right > visible.left && visible.bottom > visible.top) {
            if (capacity < 1 || !rects)
                return SMDDERR_INVALIDPARAMS;
            rects[0] = visible;
            *count = 1;
        }
        return SMDD_OK;
    }
    SMRenderWindow *GetWindow() const { return FWindow; }

  private:
    SMDDSharedPtr S;
    SMRenderWindow *FWindow = nullptr;
};

class SMDDTextureImpl : public SMD3DTexture2
{
  public:
    SMDDTextureImpl(SMDDSharedPtr shared, SMDDSurface *surface) : S(std::move(shared)), FSurface(surface)
    {
        FSurface->AddRef();
        do
            FHandle = ++S->LastHandle;
        while (FHandle == 0 || S->Textures.count(FHandle));
        S->Textures[FHandle] = this;
    }
    ~SMDDTextureImpl() override
    {
        S->Textures.erase(FHandle);
        FSurface->Release();
    }
    SMDDSurface *GetSurface() override { return FSurface; }
    uint32_t GetHandle() override { return FHandle; }

  private:
    SMDDSharedPtr S;
    SMDDSurface *FSurface;
    uint32_t FHandle = 0;
};

// A surface's device context over its memory.
class SMDDContextImpl : public SMDDContext
{
  public:
    SMDDContextImpl(uint32_t *pixels, int width, int height) : FPixels(pixels), FWidth(width), FHeight(height)
    {
    }
    int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc, int startScan,
                          int scanLines, const void *bits, const SMBitmapInfo *info, uint32_t) override
    {
        if (!bits || !info || info->BitCount != 32 || info->Height >= 0 || width <= 0 || height <= 0 ||
            startScan != 0)
            return 0;
        // Top-down rows: ySrc counts from the bitmap's bottom row.
        const int bitmapHeight = -info->Height;
        const auto *source = static_cast<const uint32_t *>(bits);
        int copied = 0;
        for (int row = 0; row < height; ++row) {
            const int sy = bitmapHeight - ySrc - height + row, dy = yDest + row;
            if (sy < 0 || sy >= std::min(bitmapHeight, scanLines) || dy < 0 || dy >= FHeight)
                continue;
            for (int col = 0; col < width; ++col) {
                const int sx = xSrc + col, dx = xDest + col;
                if (sx >= 0 && sx < info->Width && dx >= 0 && dx < FWidth)
                    FPixels[size_t(dy) * FWidth + dx] = source[size_t(sy) * info->Width + sx];
            }
            ++copied;
        }
        return copied;
    }
    bool FillRect(const SMDDRect &rect, uint32_t colour) override
    {
        const SMDDRect r = SMIntersect(rect, {0, 0, FWidth, FHeight});
        for (int y = r.top; y < r.bottom; ++y)
            std::fill_n(FPixels + size_t(y) * FWidth + r.left, r.right - r.left, colour & 0xFFFFFFu);
        return true;
    }

  private:
    uint32_t *FPixels;
    int FWidth, FHeight;
};

class SMDDSurfaceImpl : public SMDDSurface
{
  public:
    SMDDSurfaceImpl(SMDDSharedPtr shared, const SMDDSurfaceDesc &desc);
    ~SMDDSurfaceImpl() override;

    bool Create();

    // A render texture that was read since it was last drawn into and is now
    // wholly overwritten moves to another GL texture, so that drawing the
    // next picture need not wait for the draws that read the last one.
    void Rename();
    void MarkSampled() { FSampled = true; }

    // The framebuffer drawing into this surface, with the depth surface
    // attached to it; 0 when it cannot be drawn into.
    GLuint Bind();
    bool HasDepth() const { return FAttached != nullptr; }
    GLuint GetTextureName() const { return FTexture; }
    int Width() const { return int(FDesc.Width); }
    int Height() const { return int(FDesc.Height); }
    bool IsPrimary() const { return (FDesc.Caps & SMDDSCAPS_PRIMARYSURFACE) != 0; }
    void SetLost() { FLost = true; }
    bool Lost() const { return FLost; }

    int32_t GetSurfaceDesc(SMDDSurfaceDesc *desc) override;

    int32_t Lock(const SMDDRect *rect, SMDDSurfaceDesc *desc, uint32_t flags) override;

    int32_t Unlock(const SMDDRect *) override;

    int32_t IsLost() override;
    int32_t Restore() override;

    int32_t Blt(const SMDDRect *dest, SMDDSurface *source, const SMDDRect *sourceRect, uint32_t flags,
                uint32_t depthFill) override;

    int32_t GetBltStatus(uint32_t) override;

    int32_t GetDC(SMDDContext **context) override;
    int32_t ReleaseDC(SMDDContext *context) override;

    int32_t SetClipper(SMDDClipper *clipper) override;
    int32_t AddAttachedSurface(SMDDSurface *surface) override;
    int32_t DeleteAttachedSurface(uint32_t, SMDDSurface *surface) override;
    int32_t QueryTexture(SMD3DTexture2 **texture) override;

  private:
    void SyncPrimarySize();
    void ShowPrimary();
    // The pixels into memory, top row first.
    void ReadBack();
    void Upload();
    int32_t FillDepth(uint32_t value);

    SMDDSharedPtr S;
    SMDDSurfaceDesc FDesc;
    std::vector<uint32_t> FMemory;
    std::unique_ptr<SMDDContextImpl> FContext;
    SMDDClipperImpl *FClipper = nullptr;
    SMDDSurfaceImpl *FAttached = nullptr;
    GLuint NewTexture();
    void SaveImage();

    struct Image
    {
        GLuint texture, framebuffer, boundDepth;
    };
    std::vector<Image> FImages;
    size_t FCurrent = 0;
    bool FSampled = false;
    GLuint FTexture = 0, FFramebuffer = 0, FDepth = 0, FBoundDepth = 0;
    int FPrimaryWidth = 0, FPrimaryHeight = 0;
    bool FLocked = false;
    bool FLost = false;
};

// The Direct3D object of a DirectDraw object.
SMDirect3D *NewDirect3D(SMDDSharedPtr shared, SMDirectDraw *owner);
// A description that offers everything the layer draws.
SMD3DDeviceDesc FullDesc();

} // namespace SMDDDetail

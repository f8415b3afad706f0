/*
 * Emulates a DirectDraw and Direct3D style interface on top of OpenGL, drawing into offscreen
 * framebuffers and handing finished pictures to a window as plain memory. SMDirectDrawCreate makes
 * the root object, and the surfaces, clippers, textures, viewports and devices made from it hold
 * the same SMDDShared, which carries the context, the log and the surface and texture lists. A
 * surface keeps its pixels in memory and, unless it is the primary one or a depth buffer, in a GL
 * texture too, and moves them between the two around locks, blits and device contexts. The device
 * only stores states and turns them into GL calls when a triangle list is drawn. Most calls pass
 * through SMDDShared::Call first, so a recorder can log them or make them fail, and in record-only
 * mode the GL work is skipped.
 */
#include "smdirectdraw.h"

#include "smglcontext.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

// GL functions looked up at run time. The pointers stay null until Load has run, so code reaches
// them only after SMDDShared::Current has returned true.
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
            // The parameter is a reference, so decltype yields a reference type; it has to be
            // stripped to get the pointer type that the cast needs.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(eglGetProcAddress(name));
            return function != nullptr;
        };
        bool ok = load(GenFramebuffers, "glGenFramebuffers");
        // The lookup stands left of && so that it runs even when an earlier one failed. The other
        // way round, the first failure would leave the later pointers unset.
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

// States and textures are stored for eight stages, but only the first two are turned into GL
// texture units when drawing.
constexpr int SMDD_STAGES = 8;
constexpr int SMDD_GL_UNITS = 2;
// The largest number of GL textures one surface rotates through in Rename.
constexpr size_t SMDD_RENAMES = 4;

class SMDDSurfaceImpl;

// What every object of one DirectDraw object shares: the answers, the log
// and the OpenGL context (none when only recording).
struct SMDDShared
{
    SMDDRecorder OwnAnswers;
    // Points to the built-in recorder unless the caller passed one to SMDirectDrawCreate. A
    // caller's recorder is not owned here and must outlive every object that shares this struct.
    SMDDRecorder *Answers = &OwnAnswers;
    bool Logging = false;
    bool RecordOnly = false;
    // Made on first use: a DirectDraw object that only shows pictures in a
    // window (the palette display's) never needs one.
    std::unique_ptr<SMOffscreenGL> GL;
    // Set after one failed attempt, so that later calls give up at once instead of trying to make
    // a context again.
    bool GLFailed = false;
    SMGLEntries Entries;
    // Used by FillDepth alone to clear a depth surface that need not be attached to any colour
    // surface; made on first need.
    GLuint ScratchFramebuffer = 0;
    // Plain pointers without a reference. A surface adds itself in its constructor and takes
    // itself out in its destructor, so the list holds live surfaces only.
    std::vector<SMDDSurfaceImpl *> Surfaces;
    // Texture objects by handle, also without a reference; each entry is added and erased by the
    // texture itself.
    std::map<uint32_t, SMD3DTexture2 *> Textures;
    uint32_t LastHandle = 0;

    // Makes the shared context current, creating it on the first call. False means that no GL call
    // may follow, which is also the answer in record-only mode.
    bool Current()
    {
        if (RecordOnly || GLFailed)
            return false;
        if (!GL) {
            GL = std::make_unique<SMOffscreenGL>();
            // One pixel is enough for the context's own drawable, because pictures are drawn into
            // framebuffer objects of the surfaces.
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
        // FailCall is compared as a prefix, and an empty one fails nothing. "Surface.Lock" fails a
        // lock with any flags, and "Device.SetTexture" also fails "Device.SetTextureStageState 0 1
        // 4". The call is logged before it is failed.
        return Answers->FailCall.empty() || line.rfind(Answers->FailCall, 0) != 0;
    }
};

using SMDDSharedPtr = std::shared_ptr<SMDDShared>;

// Upper-case digits without prefix or padding, so 255 gives "FF". Eight digits and the terminator
// fit well within the buffer.
std::string SMHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

// Right and bottom are exclusive. Rectangles that don't meet give an empty result rather than a
// negative size: 0..10 and 20..30 give left 20 and right 10, and right is then raised to 20, so
// the width is 0.
SMDDRect SMIntersect(const SMDDRect &a, const SMDDRect &b)
{
    SMDDRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Ties a primary surface to a window: the surface asks it for the window's size and shows its
// picture there. The window is not owned and must outlive its use here.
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
    // Reports the client area, cut to rect when one is given, as a single rectangle. An empty area
    // is a success with a count of 0, and only a visible one needs room in rects.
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

// A texture view of a surface, found again by its number through SMDirect3DImpl::GetTexture. It
// holds a reference on the surface, so the pixels stay alive while the texture does.
class SMDDTextureImpl : public SMD3DTexture2
{
  public:
    SMDDTextureImpl(SMDDSharedPtr shared, SMDDSurface *surface) : S(std::move(shared)), FSurface(surface)
    {
        FSurface->AddRef();
        // Handle 0 is skipped, so it can stand for no texture. When the counter wraps past
        // 0xFFFFFFFF, the loop also steps over numbers that living textures still hold.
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
    // The pixels are borrowed from the surface's memory, so the context is usable only until that
    // memory is resized or the surface goes away.
    SMDDContextImpl(uint32_t *pixels, int width, int height) : FPixels(pixels), FWidth(width), FHeight(height)
    {
    }
    // Copies rows of a 32-bit top-down bitmap, clipped to both bitmap and surface, and returns how
    // many rows were copied. Other bit depths, bottom-up bitmaps (Height of 0 or more) and a start
    // scan other than 0 copy nothing and return 0.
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
            // With a bitmap of 10 rows, ySrc 0 and height 4, the source rows are 10 - 0 - 4 = 6 up
            // to 9, the bottom four, which land on yDest to yDest + 3.
            const int sy = bitmapHeight - ySrc - height + row, dy = yDest + row;
            if (sy < 0 || sy >= std::min(bitmapHeight, scanLines) || dy < 0 || dy >= FHeight)
                continue;
            for (int col = 0; col < width; ++col) {
                const int sx = xSrc + col, dx = xDest + col;
                // Columns are clipped one by one, so a row counts as copied even when part or all
                // of it falls outside.
                if (sx >= 0 && sx < info->Width && dx >= 0 && dx < FWidth)
                    FPixels[size_t(dy) * FWidth + dx] = source[size_t(sy) * info->Width + sx];
            }
            ++copied;
        }
        return copied;
    }
    // The rectangle is clipped first, so one lying outside fills nothing and still succeeds. The
    // top byte is cleared: 0xFF112233 is stored as 0x00112233.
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

// One class serves three kinds of surface. The primary one has only memory, shown in the clipper's
// window; a depth surface has only a GL renderbuffer; a colour surface has memory and a GL
// texture. For a surface with the 3D device flag the texture holds the newest pixels, for other
// colour surfaces the memory does.
class SMDDSurfaceImpl : public SMDDSurface
{
  public:
    SMDDSurfaceImpl(SMDDSharedPtr shared, const SMDDSurfaceDesc &desc) : S(std::move(shared)), FDesc(desc)
    {
        S->Surfaces.push_back(this);
    }
    ~SMDDSurfaceImpl() override
    {
        if (FAttached)
            FAttached->Release();
        if (FClipper)
            FClipper->Release();
        // The current image's framebuffer may so far be known only in FFramebuffer; writing it
        // back to the list first lets the loop below delete it too.
        SaveImage();
        // Surfaces without GL objects skip this, so destroying a primary surface doesn't create a
        // context. The others need the context current, since GL deletes names in the current one.
        if ((!FImages.empty() || FDepth) && S->Current()) {
            for (const Image &image : FImages) {
                if (image.framebuffer)
                    S->Entries.DeleteFramebuffers(1, &image.framebuffer);
                if (image.texture)
                    glDeleteTextures(1, &image.texture);
            }
            if (FDepth)
                S->Entries.DeleteRenderbuffers(1, &FDepth);
        }
        std::erase(S->Surfaces, this);
    }

    // Checks and completes the description, then allocates the GL storage. On false the caller
    // must release the surface; the destructor then frees whatever had been made.
    bool Create()
    {
        // The primary surface takes its size from the window each time it is needed, so there is
        // nothing to allocate yet.
        if (FDesc.Caps & SMDDSCAPS_PRIMARYSURFACE)
            return true;
        // The upper limit also keeps the arithmetic in range: 16384 * 16384 pixels of four bytes
        // are 2^30 bytes, which still fits a signed 32-bit number.
        if (FDesc.Width < 1 || FDesc.Height < 1 || FDesc.Width > 16384 || FDesc.Height > 16384)
            return false;
        if (!(FDesc.Flags & SMDDSD_PIXELFORMAT)) {
            FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
            FDesc.Flags |= SMDDSD_PIXELFORMAT;
        }
        if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
            // A depth surface asked for with a colour format, or with none, is described as 32-bit
            // depth.
            if (!(FDesc.PixelFormat.Flags & SMDDPF_ZBUFFER))
                FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_ZBUFFER, 0, 32, 0, 0, 0, 0};
        } else if (FDesc.PixelFormat.BitCount != 32) {
            return false; // the layer keeps 32-bit colour only
        }
        // The pitch is in bytes and rows have no padding, so a width of 100 gives 400.
        FDesc.Pitch = int32_t(FDesc.Width * 4);
        FDesc.Flags |= SMDDSD_PITCH;
        // Recorded surfaces keep FTexture and FDepth at 0. Bind, Upload and FillDepth test for
        // that and do nothing further.
        if (S->RecordOnly)
            return true;
        if (!S->Current())
            return false;
        const int w = int(FDesc.Width), h = int(FDesc.Height);
        if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
            S->Entries.GenRenderbuffers(1, &FDepth);
            S->Entries.BindRenderbuffer(GL_RENDERBUFFER, FDepth);
            // The storage is 24-bit depth whatever depth format the description names.
            S->Entries.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
            return glGetError() == GL_NO_ERROR;
        }
        FTexture = NewTexture();
        FImages.push_back({FTexture, 0, 0});
        return glGetError() == GL_NO_ERROR;
    }

    // A render texture that was read since it was last drawn into and is now
    // wholly overwritten moves to another GL texture, so that drawing the
    // next picture need not wait for the draws that read the last one.
    void Rename()
    {
        // Without a read since the last rename there is nothing to wait for, and the present
        // texture is kept. Depth, primary and recorded surfaces have no images and leave here too.
        if (!FSampled || !(FDesc.Caps & SMDDSCAPS_TEXTURE) || FImages.empty() || !S->Current())
            return;
        FSampled = false;
        // Must come before FCurrent moves, or the framebuffer and depth binding of the image being
        // left would be lost.
        SaveImage();
        // Walks 0, 1, 2, 3 and back to 0. The list grows by one texture per step until it holds
        // four, after which the oldest is used again with its old picture still in it, hence the
        // need to overwrite it all.
        FCurrent = (FCurrent + 1) % SMDD_RENAMES;
        if (FCurrent >= FImages.size())
            FImages.push_back({NewTexture(), 0, 0});
        FTexture = FImages[FCurrent].texture;
        FFramebuffer = FImages[FCurrent].framebuffer;
        // The depth binding belongs to each framebuffer, so it changes along with the image; Bind
        // compares against it to see whether the attachment must be updated.
        FBoundDepth = FImages[FCurrent].boundDepth;
    }
    // Called by the device when it draws with this surface as a texture; the next full clear then
    // makes Rename switch images.
    void MarkSampled() { FSampled = true; }

    // The framebuffer drawing into this surface, with the depth surface
    // attached to it; 0 when it cannot be drawn into.
    GLuint Bind()
    {
        if (!FTexture || !S->Current())
            return 0;
        // Made on first use, so a surface that is only uploaded and sampled never gets a
        // framebuffer.
        if (!FFramebuffer) {
            S->Entries.GenFramebuffers(1, &FFramebuffer);
            S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
            S->Entries.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
        } else {
            S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        }
        // Attaching or detaching a depth surface changes only FAttached; GL learns of it here, at
        // the next Bind. After a detach, depth is 0, which removes the old attachment.
        const GLuint depth = FAttached ? FAttached->FDepth : 0;
        if (depth != FBoundDepth) {
            S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
            FBoundDepth = depth;
        }
        return FFramebuffer;
    }
    bool HasDepth() const { return FAttached != nullptr; }
    GLuint GetTextureName() const { return FTexture; }
    int Width() const { return int(FDesc.Width); }
    int Height() const { return int(FDesc.Height); }
    bool IsPrimary() const { return (FDesc.Caps & SMDDSCAPS_PRIMARYSURFACE) != 0; }
    // Loss is a flag only: the pixels and GL objects stay as they are. While it is set, Lock, Blt,
    // GetDC, draws and clears report a lost surface, until Restore clears it.
    void SetLost() { FLost = true; }
    bool Lost() const { return FLost; }

    // Doesn't log, so Lock and CreateDevice can call it without leaving an extra entry. For the
    // primary surface the size is the window's client size at this moment, or 0 by 0 without a
    // window.
    int32_t GetSurfaceDesc(SMDDSurfaceDesc *desc) override
    {
        if (!desc)
            return SMDDERR_INVALIDPARAMS;
        *desc = FDesc;
        if (IsPrimary()) {
            SyncPrimarySize();
            desc->Width = uint32_t(FPrimaryWidth);
            desc->Height = uint32_t(FPrimaryHeight);
            desc->Pitch = FPrimaryWidth * 4;
            desc->PixelFormat = SMDDPixelFormat{32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
        }
        // Only Lock hands out an address; it fills this field in after calling here.
        desc->Surface = nullptr;
        return SMDD_OK;
    }

    // Gives direct access to the memory copy. Changes reach the texture or the window only at
    // Unlock, and a second Lock before that is refused, as is one of a depth surface.
    int32_t Lock(const SMDDRect *rect, SMDDSurfaceDesc *desc, uint32_t flags) override
    {
        if (!S->Call("Surface.Lock " + SMHex(flags)))
            return SMDDERR_GENERIC;
        if (!desc || FLocked || (FDesc.Caps & SMDDSCAPS_ZBUFFER))
            return SMDDERR_INVALIDPARAMS;
        if (FLost)
            return SMDDERR_SURFACELOST;
        GetSurfaceDesc(desc);
        const int w = int(desc->Width), h = int(desc->Height);
        const SMDDRect whole{0, 0, w, h};
        const SMDDRect r = rect ? SMIntersect(*rect, whole) : whole;
        if (IsPrimary())
            FMemory.resize(size_t(w) * h);
        else
            ReadBack();
        // Reached with no memory when the primary surface has no window or its client area is
        // empty.
        if (FMemory.empty())
            return SMDDERR_GENERIC;
        FLocked = true;
        // FMemory counts pixels, not bytes. With a width of 640 and a rectangle starting at left
        // 10, top 2, the address is that of element 2 * 640 + 10 = 1290; the pitch still spans the
        // whole surface.
        desc->Surface = FMemory.data() + size_t(r.top) * w + r.left;
        return SMDD_OK;
    }

    // The rectangle is ignored: the whole surface is uploaded or shown, whichever part was locked.
    int32_t Unlock(const SMDDRect *) override
    {
        if (!S->Call("Surface.Unlock"))
            return SMDDERR_GENERIC;
        if (!FLocked)
            return SMDDERR_INVALIDPARAMS;
        FLocked = false;
        if (IsPrimary())
            ShowPrimary();
        else
            Upload();
        return SMDD_OK;
    }

    int32_t IsLost() override
    {
        if (!S->Call("Surface.IsLost"))
            return SMDDERR_GENERIC;
        return FLost ? SMDDERR_SURFACELOST : SMDD_OK;
    }
    int32_t Restore() override
    {
        if (!S->Call("Surface.Restore"))
            return SMDDERR_GENERIC;
        FLost = false;
        return SMDD_OK;
    }

    // Copies in memory, so both surfaces are first read back and the result is uploaded or shown
    // whole. Source and target sizes may differ, in which case the picture is stretched by picking
    // the nearest earlier pixel.
    int32_t Blt(const SMDDRect *dest, SMDDSurface *source, const SMDDRect *sourceRect, uint32_t flags,
                uint32_t depthFill) override
    {
        if (!S->Call("Surface.Blt " + SMHex(flags)))
            return SMDDERR_GENERIC;
        if (FLost)
            return SMDDERR_SURFACELOST;
        // A depth fill needs no source and covers the whole depth surface; dest is not looked at.
        if (flags & SMDDBLT_DEPTHFILL)
            return FillDepth(depthFill);
        auto *from = static_cast<SMDDSurfaceImpl *>(source);
        // A surface can't be its own source, which also keeps memcpy below from being given
        // overlapping rows.
        if (!from || from == this)
            return SMDDERR_INVALIDPARAMS;
        if (from->FLost)
            return SMDDERR_SURFACELOST;
        from->ReadBack();
        const SMDDRect sr = sourceRect ? *sourceRect : SMDDRect{0, 0, from->Width(), from->Height()};
        SyncPrimarySize();
        const int w = IsPrimary() ? FPrimaryWidth : Width(), h = IsPrimary() ? FPrimaryHeight : Height();
        const SMDDRect dr = dest ? *dest : SMDDRect{0, 0, w, h};
        const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left,
                  dh = dr.bottom - dr.top;
        // The source rectangle must lie wholly inside its surface, as its pixels are read
        // unclipped. The target rectangle may stick out; only its visible part is written.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sr.left < 0 || sr.top < 0 ||
            sr.right > from->Width() || sr.bottom > from->Height() || from->FMemory.empty())
            return SMDDERR_INVALIDPARAMS;
        if (IsPrimary())
            FMemory.resize(size_t(w) * h);
        else
            ReadBack();
        // The visible part, as the clipper cuts it.
        const SMDDRect visible = SMIntersect(dr, {0, 0, w, h});
        if (sw == dw && sh == dh) {
            // Source positions are offset by what was cut off. If dr.left is -5, visible.left is 0
            // and each row is read from sr.left + 5.
            for (int y = visible.top; y < visible.bottom; ++y)
                std::memcpy(&FMemory[size_t(y) * w + visible.left],
                            &from->FMemory[size_t(sr.top + y - dr.top) * from->Width() + sr.left +
                                           visible.left - dr.left],
                            size_t(visible.right - visible.left) * 4);
        } else {
            for (int y = visible.top; y < visible.bottom; ++y) {
                // Multiplying before dividing keeps the fraction: stretching 2 rows to 4 takes
                // source rows 0, 0, 1, 1, where dividing first would give 0 each time.
                const int sy = sr.top + (y - dr.top) * sh / dh;
                for (int x = visible.left; x < visible.right; ++x) {
                    const int sx = sr.left + (x - dr.left) * sw / dw;
                    FMemory[size_t(y) * w + x] = from->FMemory[size_t(sy) * from->Width() + sx];
                }
            }
        }
        if (IsPrimary())
            ShowPrimary();
        else
            Upload();
        return SMDD_OK;
    }

    // Blt has finished its copy by the time it returns, so there is no pending state to report.
    int32_t GetBltStatus(uint32_t) override
    {
        return S->Call("Surface.GetBltStatus") ? SMDD_OK : SMDDERR_GENERIC;
    }

    // Hands out a drawing context over the memory copy, one at a time. The surface owns it, so the
    // caller gives it back through ReleaseDC instead of deleting it.
    int32_t GetDC(SMDDContext **context) override
    {
        if (!S->Call("Surface.GetDC"))
            return SMDDERR_GENERIC;
        if (!context || IsPrimary() || (FDesc.Caps & SMDDSCAPS_ZBUFFER) || FContext)
            return SMDDERR_INVALIDPARAMS;
        if (FLost)
            return SMDDERR_SURFACELOST;
        ReadBack();
        // The context keeps this raw address. ReadBack has just given the memory its full size and
        // later calls leave that size alone, so the address holds until ReleaseDC.
        FContext = std::make_unique<SMDDContextImpl>(FMemory.data(), Width(), Height());
        *context = FContext.get();
        return SMDD_OK;
    }
    // Takes only the context that GetDC gave out, and is the point where what was drawn through it
    // reaches the texture.
    int32_t ReleaseDC(SMDDContext *context) override
    {
        if (!S->Call("Surface.ReleaseDC"))
            return SMDDERR_GENERIC;
        if (!context || context != FContext.get())
            return SMDDERR_INVALIDPARAMS;
        FContext.reset();
        Upload();
        return SMDD_OK;
    }

    int32_t SetClipper(SMDDClipper *clipper) override
    {
        if (!S->Call("Surface.SetClipper"))
            return SMDDERR_GENERIC;
        // The new clipper is counted before the old one is released; setting the same clipper
        // again could otherwise destroy it in between.
        if (clipper)
            clipper->AddRef();
        if (FClipper)
            FClipper->Release();
        FClipper = static_cast<SMDDClipperImpl *>(clipper);
        return SMDD_OK;
    }
    // Takes a reference on one depth surface; a second is refused until the first is detached.
    int32_t AddAttachedSurface(SMDDSurface *surface) override
    {
        if (!S->Call("Surface.AddAttachedSurface"))
            return SMDDERR_GENERIC;
        auto *depth = static_cast<SMDDSurfaceImpl *>(surface);
        if (!depth || !(depth->FDesc.Caps & SMDDSCAPS_ZBUFFER) || FAttached)
            return SMDDERR_INVALIDPARAMS;
        if (depth->Width() < Width() || depth->Height() < Height()) {
            // A depth buffer must cover the surface it serves, except for a
            // render tile texture drawn over a smaller part.
            if (!(FDesc.Caps & SMDDSCAPS_TEXTURE))
                return SMDDERR_INVALIDPARAMS;
        }
        depth->AddRef();
        FAttached = depth;
        return SMDD_OK;
    }
    // A null surface detaches whatever is attached; any other must be the attached one.
    int32_t DeleteAttachedSurface(uint32_t, SMDDSurface *surface) override
    {
        if (!S->Call("Surface.DeleteAttachedSurface"))
            return SMDDERR_GENERIC;
        if (!FAttached || (surface && surface != FAttached))
            return SMDDERR_NOTFOUND;
        FAttached->Release();
        FAttached = nullptr;
        return SMDD_OK;
    }
    // Each call makes a new texture object with its own handle, holding a reference on this
    // surface.
    int32_t QueryTexture(SMD3DTexture2 **texture) override
    {
        if (!S->Call("Surface.QueryTexture"))
            return SMDDERR_GENERIC;
        if (!texture || !(FDesc.Caps & SMDDSCAPS_TEXTURE))
            return SMDDERR_INVALIDPARAMS;
        *texture = new SMDDTextureImpl(S, this);
        return SMDD_OK;
    }

  private:
    void SyncPrimarySize()
    {
        if (!IsPrimary())
            return;
        int w = 0, h = 0;
        if (FClipper && FClipper->GetWindow())
            FClipper->GetWindow()->GetClientSize(w, h);
        // A negative size is raised to 0, because both values are later multiplied as unsigned
        // sizes.
        FPrimaryWidth = std::max(w, 0);
        FPrimaryHeight = std::max(h, 0);
    }
    void ShowPrimary()
    {
        SyncPrimarySize();
        SMRenderWindow *window = FClipper ? FClipper->GetWindow() : nullptr;
        // The window can change size between Lock and Unlock. Memory that no longer has the client
        // area's number of pixels is not shown, since ShowImage is told the new size and would
        // read past the data.
        if (window && FMemory.size() == size_t(FPrimaryWidth) * FPrimaryHeight && !FMemory.empty())
            window->ShowImage(reinterpret_cast<const uint8_t *>(FMemory.data()), FPrimaryWidth,
                              FPrimaryHeight);
    }
    // The pixels into memory, top row first.
    void ReadBack()
    {
        const size_t n = size_t(Width()) * Height();
        // Memory is allocated on first use and starts as zeros. Once it has the right size it is
        // left alone, which keeps addresses into it valid.
        if (FMemory.size() != n)
            FMemory.assign(n, 0);
        // Surfaces without the 3D device flag are changed through memory, so their copy is already
        // the newest. Otherwise Bind also selects the framebuffer that glReadPixels reads from.
        if (!(FDesc.Caps & SMDDSCAPS_3DDEVICE) || !Bind())
            return;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL returns its row 0 first, and Draw puts the target's top row there, so no flip is
        // needed. This waits for draws still under way, which makes it costly.
        glReadPixels(0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
    }
    void Upload()
    {
        if (!FTexture || !S->Current() || FMemory.empty())
            return;
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Replaces the whole picture in the existing storage, so memory must be complete,
        // including the parts the caller didn't touch.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
    }
    // Clears the depth surface through the shared scratch framebuffer, since the surface has none
    // of its own. Without a renderbuffer or a context it succeeds without doing anything.
    int32_t FillDepth(uint32_t value)
    {
        if (!(FDesc.Caps & SMDDSCAPS_ZBUFFER))
            return SMDDERR_INVALIDPARAMS;
        if (!FDepth || !S->Current())
            return SMDD_OK;
        if (!S->ScratchFramebuffer)
            S->Entries.GenFramebuffers(1, &S->ScratchFramebuffer);
        S->Entries.BindFramebuffer(GL_FRAMEBUFFER, S->ScratchFramebuffer);
        S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
        // The framebuffer has no colour image, so drawing and reading of colour are switched off;
        // GL could otherwise treat it as incomplete and refuse the clear.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        // Scissor and depth mask also limit glClear; values left over from a draw could make it
        // partial or have no effect.
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        // Maps the full 32-bit range to 0..1: 0 is the nearest depth, 0x80000000 about 0.5 and
        // 0xFFFFFFFF exactly 1. A double is used because a float can't hold all 32 bits.
        glClearDepth(double(value) / 4294967295.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Detached again so that the scratch framebuffer doesn't keep hold of a depth surface that
        // may be destroyed later.
        S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        return SMDD_OK;
    }

    SMDDSharedPtr S;
    SMDDSurfaceDesc FDesc;
    // One 0xAARRGGBB word per pixel without padding between rows.
    std::vector<uint32_t> FMemory;
    std::unique_ptr<SMDDContextImpl> FContext;
    // Counted, as is the attached depth surface below; both are released in the destructor.
    SMDDClipperImpl *FClipper = nullptr;
    SMDDSurfaceImpl *FAttached = nullptr;
    // Makes a texture of the surface's size with undefined contents. It is left bound to the
    // active unit.
    GLuint NewTexture()
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // With only level 0 declared, the texture is complete without mipmaps; otherwise GL's
        // default of a long mipmap chain could make it unusable.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width(), Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        return name;
    }
    // The current image is worked on in FTexture, FFramebuffer and FBoundDepth, so its list entry
    // can be out of date until this writes it back. Surfaces without images are left alone.
    void SaveImage()
    {
        if (FCurrent < FImages.size())
            FImages[FCurrent] = {FTexture, FFramebuffer, FBoundDepth};
    }

    struct Image
    {
        GLuint texture, framebuffer, boundDepth;
    };
    std::vector<Image> FImages;
    size_t FCurrent = 0;
    bool FSampled = false;
    // FDepth is set in a depth surface itself, while FBoundDepth remembers which depth surface's
    // renderbuffer is attached to the current framebuffer.
    GLuint FTexture = 0, FFramebuffer = 0, FDepth = 0, FBoundDepth = 0;
    int FPrimaryWidth = 0, FPrimaryHeight = 0;
    bool FLocked = false;
    bool FLost = false;
};

class SMD3DDevice3Impl;

class SMD3DViewportImpl : public SMD3DViewport
{
  public:
    explicit SMD3DViewportImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    int32_t SetViewport2(const SMD3DViewportDesc &desc) override
    {
        if (!S->Call("Viewport.SetViewport2 " + std::to_string(desc.Width) + " " +
                     std::to_string(desc.Height)))
            return SMDDERR_GENERIC;
        FDesc = desc;
        return SMDD_OK;
    }
    // Defined after the device class, because it needs the device's current target.
    int32_t Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour, float z,
                   uint32_t) override;
    // Not counted: the device holds a reference on the viewport, and one in return would keep both
    // alive for good. The device sets this to null when it is destroyed.
    SMD3DDevice3Impl *FDevice = nullptr; // the device it was added to
    SMD3DViewportDesc FDesc;

  private:
    SMDDSharedPtr S;
};

// The state value is the index, so 4 gives GL_LEQUAL. An unset state of 0 reads as GL_NEVER and
// values above 8 as GL_ALWAYS.
GLenum SMCompare(uint32_t value)
{
    static constexpr GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return table[std::min<uint32_t>(value, 8)];
}

// Indexed by the blend state value: 5 gives GL_SRC_ALPHA and 6 its complement. An unset 0 counts
// as GL_ONE, and values above 10 use the last entry.
GLenum SMBlend(uint32_t value)
{
    static constexpr GLenum table[] = {GL_ONE,
                                       GL_ZERO,
                                       GL_ONE,
                                       GL_SRC_COLOR,
                                       GL_ONE_MINUS_SRC_COLOR,
                                       GL_SRC_ALPHA,
                                       GL_ONE_MINUS_SRC_ALPHA,
                                       GL_DST_ALPHA,
                                       GL_ONE_MINUS_DST_ALPHA,
                                       GL_DST_COLOR,
                                       GL_ONE_MINUS_DST_COLOR};
    return table[std::min<uint32_t>(value, 10)];
}

// Only the low four bits choose the source, so modifier bits above them have no effect. Values not
// listed, the current colour among them, read the result of the unit before.
GLenum SMArgument(uint32_t argument)
{
    switch (argument & 0xF) {
    case SMD3DTA_DIFFUSE:
        return GL_PRIMARY_COLOR;
    case SMD3DTA_TEXTURE:
        return GL_TEXTURE;
    case SMD3DTA_TFACTOR:
        return GL_CONSTANT;
    default:
        return GL_PREVIOUS;
    }
}

// Everything other than modulate and add becomes GL_REPLACE, which passes on the first argument
// alone.
GLenum SMOperation(uint32_t op)
{
    return op == SMD3DTOP_MODULATE ? GL_MODULATE : op == SMD3DTOP_ADD ? GL_ADD : GL_REPLACE;
}

// 0xAARRGGBB as bytes red, green, blue, alpha.
uint32_t SMSwizzle(uint32_t c)
{
    // 0xFF112233 becomes 0xFF332211, which a little-endian machine stores as bytes 11 22 33 FF,
    // the order that glColorPointer reads.
    return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16) | (c & 0xFF000000u);
}

// The interleaved layout given to GL, 40 bytes each. Field order may change, as the pointers are
// taken from the members, but colours must stay four bytes and coordinates pairs of floats.
struct SMGLVertex
{
    float position[4];
    uint32_t diffuse;
    uint32_t specular;
    float coords[2][2];
};

// Setting a state only stores it; Draw sends the full set to GL each time. Draws therefore don't
// depend on what uploads, clears or depth fills left behind in the context.
class SMD3DDevice3Impl : public SMD3DDevice3
{
  public:
    SMD3DDevice3Impl(SMDDSharedPtr shared, SMDirect3D *direct3D, SMDDSurfaceImpl *target)
        : S(std::move(shared)), FDirect3D(direct3D), FTarget(target)
    {
        FDirect3D->AddRef();
        FTarget->AddRef();
        FRender[SMD3DRS_ZENABLE] = 1;
        FRender[SMD3DRS_ZWRITEENABLE] = 1;
        FRender[SMD3DRS_ZFUNC] = SMD3DCMP_LESSEQUAL;
        FRender[SMD3DRS_SRCBLEND] = SMD3DBLEND_ONE;
        FRender[SMD3DRS_DESTBLEND] = SMD3DBLEND_ZERO;
        FRender[SMD3DRS_CULLMODE] = SMD3DCULL_NONE;
        FRender[SMD3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
        // Stage 0 starts as texture times current colour and the rest start disabled, so without
        // further settings a draw uses one texture. States not listed here read as 0.
        for (uint32_t s = 0; s < SMDD_STAGES; ++s) {
            FStage[s][SMD3DTSS_COLOROP] = s == 0 ? SMD3DTOP_MODULATE : SMD3DTOP_DISABLE;
            FStage[s][SMD3DTSS_COLORARG1] = SMD3DTA_TEXTURE;
            FStage[s][SMD3DTSS_COLORARG2] = SMD3DTA_CURRENT;
            FStage[s][SMD3DTSS_ALPHAOP] = s == 0 ? SMD3DTOP_SELECTARG1 : SMD3DTOP_DISABLE;
            FStage[s][SMD3DTSS_ALPHAARG1] = SMD3DTA_TEXTURE;
            FStage[s][SMD3DTSS_ALPHAARG2] = SMD3DTA_CURRENT;
            FStage[s][SMD3DTSS_TEXCOORDINDEX] = s;
            FStage[s][SMD3DTSS_ADDRESS] = SMD3DTADDRESS_WRAP;
            FStage[s][SMD3DTSS_MAGFILTER] = SMD3DTFILTER_POINT;
            FStage[s][SMD3DTSS_MINFILTER] = SMD3DTFILTER_POINT;
        }
    }
    ~SMD3DDevice3Impl() override
    {
        for (SMD3DTexture2 *&t : FTextures)
            if (t)
                t->Release();
        for (SMD3DViewportImpl *v : FViewports) {
            // A viewport may outlive the device if others hold it. Clearing its back pointer makes
            // a later Clear2 report an error instead of using a destroyed device.
            v->FDevice = nullptr;
            v->Release();
        }
        FTarget->Release();
        FDirect3D->Release();
    }

    int32_t GetDirect3D(SMDirect3D **direct3D) override
    {
        if (!S->Call("Device.GetDirect3D"))
            return SMDDERR_GENERIC;
        if (!direct3D)
            return SMDDERR_INVALIDPARAMS;
        // The caller receives a reference of its own and has to release it.
        FDirect3D->AddRef();
        *direct3D = FDirect3D;
        return SMDD_OK;
    }
    int32_t AddViewport(SMD3DViewport *viewport) override
    {
        if (!S->Call("Device.AddViewport"))
            return SMDDERR_GENERIC;
        auto *v = static_cast<SMD3DViewportImpl *>(viewport);
        // A viewport belongs to one device at most, and adding it twice is refused.
        if (!v || v->FDevice)
            return SMDDERR_INVALIDPARAMS;
        v->AddRef();
        v->FDevice = this;
        FViewports.push_back(v);
        return SMDD_OK;
    }
    int32_t SetCurrentViewport(SMD3DViewport *viewport) override
    {
        if (!S->Call("Device.SetCurrentViewport"))
            return SMDDERR_GENERIC;
        auto *v = static_cast<SMD3DViewportImpl *>(viewport);
        // Only an added viewport can become current. FViewports already holds a reference on it,
        // so none is taken here.
        if (!v || v->FDevice != this)
            return SMDDERR_INVALIDPARAMS;
        FViewport = v;
        return SMDD_OK;
    }
    int32_t BeginScene() override
    {
        if (!S->Call("Device.BeginScene"))
            return SMDDERR_GENERIC;
        if (FInScene)
            return SMDDERR_INVALIDPARAMS;
        FInScene = true;
        return SMDD_OK;
    }
    int32_t EndScene() override
    {
        if (!S->Call("Device.EndScene"))
            return SMDDERR_GENERIC;
        if (!FInScene)
            return SMDDERR_INVALIDPARAMS;
        FInScene = false;
        return SMDD_OK;
    }
    int32_t SetRenderState(uint32_t state, uint32_t value) override
    {
        // These setters run many times per picture, so the text is built only when a recorder
        // listens. Without one, FailCall is not consulted here, unlike in the other calls.
        if (S->Logging && !S->Call("Device.SetRenderState " + std::to_string(state) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        FRender[state] = value;
        return SMDD_OK;
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        if (S->Logging && !S->Call("Device.SetTextureStageState " + std::to_string(stage) + " " +
                                   std::to_string(type) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        if (stage >= SMDD_STAGES)
            return SMDDERR_INVALIDPARAMS;
        FStage[stage][type] = value;
        return SMDD_OK;
    }
    int32_t SetTexture(uint32_t stage, SMD3DTexture2 *texture) override
    {
        if (S->Logging && !S->Call("Device.SetTexture " + std::to_string(stage) + (texture ? " 1" : " 0")))
            return SMDDERR_GENERIC;
        if (stage >= SMDD_STAGES)
            return SMDDERR_INVALIDPARAMS;
        // Counted before the old one is released, so that setting the same texture again can't
        // destroy it.
        if (texture)
            texture->AddRef();
        if (FTextures[stage])
            FTextures[stage]->Release();
        FTextures[stage] = texture;
        return SMDD_OK;
    }
    int32_t SetTransform(uint32_t state, const float *matrix) override
    {
        if (!S->Call("Device.SetTransform " + std::to_string(state)))
            return SMDDERR_GENERIC;
        // Pre-transformed vertices ignore the transforms; they are kept only.
        return matrix ? SMDD_OK : SMDDERR_INVALIDPARAMS;
    }
    int32_t SetRenderTarget(SMDDSurface *surface, uint32_t) override
    {
        if (!S->Call("Device.SetRenderTarget"))
            return SMDDERR_GENERIC;
        auto *target = static_cast<SMDDSurfaceImpl *>(surface);
        if (!target)
            return SMDDERR_INVALIDPARAMS;
        // The new target is counted first for the case that it is the present one. The framebuffer
        // itself is bound at the next draw or clear.
        target->AddRef();
        FTarget->Release();
        FTarget = target;
        return SMDD_OK;
    }
    int32_t EnumTextureFormats(int32_t (*callback)(SMDDPixelFormat *, void *), void *context) override
    {
        if (!S->Call("Device.EnumTextureFormats"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        // Works on a copy of each format, so a callback that writes to its argument doesn't change
        // the recorder's list.
        for (SMDDPixelFormat format : S->Answers->TextureFormats)
            if (callback(&format, context) == SMDDENUMRET_CANCEL)
                break;
        return SMDD_OK;
    }
    // Records a snapshot of states, textures, target and vertices when logging, then checks and
    // draws. The snapshot comes before the checks, so a refused draw is recorded as well.
    int32_t DrawPrimitive(uint32_t type, uint32_t fvf, const void *vertices, uint32_t count,
                          uint32_t flags) override
    {
        const int words = SMD3DVertexWords(fvf);
        if (S->Logging) {
            if (!S->Call("Device.DrawPrimitive " + std::to_string(type) + " " + SMHex(fvf) + " " +
                         std::to_string(count)))
                return SMDDERR_GENERIC;
            SMD3DRecordedDraw draw;
            draw.Type = type;
            draw.Fvf = fvf;
            draw.Count = count;
            draw.Flags = flags;
            draw.RenderStates = FRender;
            for (int s = 0; s < SMDD_STAGES; ++s) {
                draw.StageStates[s] = FStage[s];
                draw.Textures[s] = FTextures[s];
            }
            draw.Target = FTarget;
            // Copies the raw vertex words, because the caller's buffer may be reused after the
            // call. An unsupported format has 0 words and is recorded without vertices.
            if (vertices && words > 0)
                draw.Words.assign(static_cast<const uint32_t *>(vertices),
                                  static_cast<const uint32_t *>(vertices) + size_t(words) * count);
            S->Answers->Draws.push_back(std::move(draw));
        }
        // Only whole triangles of pre-transformed vertices between BeginScene and EndScene are
        // drawn.
        if (!vertices || words == 0 || type != SMD3DPT_TRIANGLELIST || count % 3 != 0 || !FInScene)
            return SMDDERR_INVALIDPARAMS;
        if (FTarget->Lost())
            return SMDDERR_SURFACELOST;
        // Draw takes the address of the first vertex, so an empty list must stop here.
        if (S->RecordOnly || count == 0)
            return SMDD_OK;
        return Draw(fvf, static_cast<const uint32_t *>(vertices), count, words) ? SMDD_OK : SMDDERR_GENERIC;
    }

    SMDDSurfaceImpl *GetTarget() const { return FTarget; }

  private:
    bool Draw(uint32_t fvf, const uint32_t *in, uint32_t count, int words)
    {
        // Makes the context current and selects the target; the GL calls below rely on both.
        if (!FTarget->Bind())
            return false;
        const float w = float(FTarget->Width()), h = float(FTarget->Height());
        // Unpack the vertices into clip coordinates: screen pixels map to GL's
        // window pixels directly, row 0 of the target in GL's row 0.
        FVertices.resize(count);
        const int sets = (fvf & SMD3DFVF_TEX2) ? 2 : (fvf & SMD3DFVF_TEX1) ? 1 : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t *v = in + size_t(i) * words;
            float p[4];
            // Copied bytewise, since reading the integer words through a float pointer would break
            // the language's aliasing rules.
            std::memcpy(p, v, sizeof(p));
            int at = 4;
            SMGLVertex &out = FVertices[i];
            // The fourth value is 1/w. Zero, negative or tiny values are raised to a small
            // positive number to avoid dividing by zero.
            const float rhw = p[3] > 1e-30f ? p[3] : 1e-30f;
            const float cw = 1.0f / rhw;
            // Multiplying by w undoes in advance the division GL performs, so the pixel stays put
            // while textures get correct perspective. With width 640, x 160 and 1/w of 0.5: 2 *
            // 160 / 640 - 1 = -0.5, times 2 is -1; GL divides by 2 to -0.5, which is pixel 160
            // again.
            out.position[0] = (2.0f * p[0] / w - 1.0f) * cw;
            out.position[1] = (2.0f * p[1] / h - 1.0f) * cw;
            // Depth runs from 0 to 1 in the input and from -1 to 1 in GL.
            out.position[2] = (2.0f * p[2] - 1.0f) * cw;
            out.position[3] = cw;
            // The optional fields follow in fixed order: diffuse, specular, then coordinates, with
            // at stepping over those present. A missing diffuse colour is white and a missing
            // specular one black, so neither changes the result.
            out.diffuse = (fvf & SMD3DFVF_DIFFUSE) ? SMSwizzle(v[at++]) : 0xFFFFFFFFu;
            out.specular = (fvf & SMD3DFVF_SPECULAR) ? SMSwizzle(v[at++]) : 0u;
            for (int s = 0; s < 2; ++s) {
                if (s < sets) {
                    std::memcpy(out.coords[s], v + at, sizeof(out.coords[s]));
                    at += 2;
                } else {
                    out.coords[s][0] = out.coords[s][1] = 0;
                }
            }
        }
        ApplyStates();
        const GLsizei stride = sizeof(SMGLVertex);
        glEnableClientState(GL_VERTEX_ARRAY);
        // GL reads these arrays from our memory when glDrawArrays runs, so FVertices must not be
        // resized in between.
        glVertexPointer(4, GL_FLOAT, stride, FVertices[0].position);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, &FVertices[0].diffuse);
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        S->Entries.SecondaryColorPointer(3, GL_UNSIGNED_BYTE, stride, &FVertices[0].specular);
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            // A stage may use either coordinate set, but there are just two, so higher indexes use
            // the second.
            const uint32_t set = std::min<uint32_t>(FStage[unit][SMD3DTSS_TEXCOORDINDEX], 1);
            S->Entries.ClientActiveTexture(GL_TEXTURE0 + unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, FVertices[0].coords[set]);
        }
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
        return glGetError() == GL_NO_ERROR;
    }

    // Turns the stored states into GL state for the next draw. The target must already be bound
    // and its context current.
    void ApplyStates()
    {
        glViewport(0, 0, FTarget->Width(), FTarget->Height());
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DITHER);
        glDisable(GL_LIGHTING);
        glShadeModel(GL_SMOOTH);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        // The vertices are already in clip coordinates, so both matrices must be identity or the
        // positions would be transformed again.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Without an attached depth surface the test is switched off whatever the state says. GL
        // doesn't write depth either while the test is off.
        const bool depth = FTarget->HasDepth() && FRender[SMD3DRS_ZENABLE] != 0;
        if (depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(SMCompare(FRender[SMD3DRS_ZFUNC]));
        glDepthMask(FRender[SMD3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        const uint32_t src = FRender[SMD3DRS_SRCBLEND], dst = FRender[SMD3DRS_DESTBLEND];
        // One and zero as factors just overwrite the target, the same as no blending, so the blend
        // step is left out.
        if (FRender[SMD3DRS_ALPHABLENDENABLE] && !(src == SMD3DBLEND_ONE && dst == SMD3DBLEND_ZERO)) {
            glEnable(GL_BLEND);
            glBlendFunc(SMBlend(src), SMBlend(dst));
        } else {
            glDisable(GL_BLEND);
        }
        if (FRender[SMD3DRS_CULLMODE] == SMD3DCULL_NONE || FRender[SMD3DRS_CULLMODE] == 0)
            glDisable(GL_CULL_FACE);
        else {
            // No cull side is chosen here, so GL's default of dropping back faces applies; which
            // triangles go is decided by the winding that counts as front.
            glEnable(GL_CULL_FACE);
            // Rows run down in our window coordinates, which turns the winding.
            glFrontFace(FRender[SMD3DRS_CULLMODE] == 2 ? GL_CW : GL_CCW);
        }
        // Adds the specular colour after texturing.
        if (FRender[SMD3DRS_SPECULARENABLE])
            glEnable(GL_COLOR_SUM);
        else
            glDisable(GL_COLOR_SUM);
        GLfloat factor[4];
        const uint32_t f = FRender[SMD3DRS_TEXTUREFACTOR];
        // The factor is packed as 0xAARRGGBB and GL wants four floats in the order red, green,
        // blue, alpha: a byte of 0x80 becomes 128 / 255, about 0.502.
        factor[0] = float((f >> 16) & 0xFF) / 255.0f;
        factor[1] = float((f >> 8) & 0xFF) / 255.0f;
        factor[2] = float(f & 0xFF) / 255.0f;
        factor[3] = float(f >> 24) / 255.0f;
        bool on = true;
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            std::map<uint32_t, uint32_t> &st = FStage[unit];
            S->Entries.ActiveTexture(GL_TEXTURE0 + unit);
            auto *texture = static_cast<SMDDTextureImpl *>(FTextures[unit]);
            GLuint name =
                texture ? static_cast<SMDDSurfaceImpl *>(texture->GetSurface())->GetTextureName() : 0;
            // The first disabled stage ends the chain. Once on is false it stays so, and a later
            // stage set to modulate is switched off too.
            on = on && st[SMD3DTSS_COLOROP] != SMD3DTOP_DISABLE;
            if (!on) {
                glDisable(GL_TEXTURE_2D);
                continue;
            }
            if (name) {
                // Tells the surface that its present picture is in use, so that the next full
                // clear moves to another texture.
                static_cast<SMDDSurfaceImpl *>(texture->GetSurface())->MarkSampled();
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, name);
                // Filter and wrap mode belong to the texture in GL but to the stage here, so they
                // are set again whenever a texture is bound. A texture used in both stages ends up
                // with the second stage's settings.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                                st[SMD3DTSS_MINFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                                st[SMD3DTSS_MAGFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
                const GLint wrap = st[SMD3DTSS_ADDRESS] == SMD3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            } else {
                // A stage without texture reads white, as the hardware did;
                // a unit without texture passes its input on instead.
                glDisable(GL_TEXTURE_2D);
                continue;
            }
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, SMOperation(st[SMD3DTSS_COLOROP]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, SMArgument(st[SMD3DTSS_COLORARG1]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, SMArgument(st[SMD3DTSS_COLORARG2]));
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            const uint32_t alphaOp = st[SMD3DTSS_ALPHAOP];
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, SMOperation(alphaOp));
            // A disabled alpha operation turns into GL_REPLACE, which takes source 0, so naming
            // the previous result there passes alpha through unchanged.
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA,
                      alphaOp == SMD3DTOP_DISABLE ? GL_PREVIOUS : SMArgument(st[SMD3DTSS_ALPHAARG1]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, SMArgument(st[SMD3DTSS_ALPHAARG2]));
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        }
        // Upload and NewTexture bind to whichever unit is active, so unit 0 is made active again
        // for them.
        S->Entries.ActiveTexture(GL_TEXTURE0);
    }

    SMDDSharedPtr S;
    SMDirect3D *FDirect3D;
    SMDDSurfaceImpl *FTarget;
    std::vector<SMD3DViewportImpl *> FViewports;
    SMD3DViewportImpl *FViewport = nullptr;
    // Keyed by state number. Reading a missing one through [] adds it with value 0.
    std::map<uint32_t, uint32_t> FRender;
    std::map<uint32_t, uint32_t> FStage[SMDD_STAGES];
    SMD3DTexture2 *FTextures[SMDD_STAGES] = {};
    // Kept between draws so that its memory is reused.
    std::vector<SMGLVertex> FVertices;
    bool FInScene = false;

    friend class SMD3DViewportImpl;
};

// Clears the given rectangles of the device's current target, and its depth surface if asked and
// attached. A count of 0 is valid and clears nothing.
int32_t SMD3DViewportImpl::Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour,
                                  float z, uint32_t)
{
    if (!S->Call("Viewport.Clear2 " + SMHex(flags) + " " + SMHex(colour)))
        return SMDDERR_GENERIC;
    if (!FDevice || count < 0 || (count > 0 && !rects))
        return SMDDERR_INVALIDPARAMS;
    SMDDSurfaceImpl *target = FDevice->GetTarget();
    if (target->Lost())
        return SMDDERR_SURFACELOST;
    if (S->RecordOnly)
        return SMDD_OK;
    // Renaming drops the old pixels, so it is done only when a single rectangle replaces all of
    // the colour. Had the clear covered less, the rest would show an older picture.
    if (count == 1 && (flags & SMD3DCLEAR_TARGET) && rects[0].left <= 0 && rects[0].top <= 0 &&
        rects[0].right >= target->Width() && rects[0].bottom >= target->Height())
        target->Rename();
    // Must follow Rename, which may have switched to another texture and framebuffer.
    if (!target->Bind())
        return SMDDERR_GENERIC;
    // Write masks apply to clears as well, and the last draw may have left depth writes off.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                 float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
    glClearDepth(z);
    const GLbitfield mask = ((flags & SMD3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                            ((flags & SMD3DCLEAR_ZBUFFER) && target->HasDepth() ? GL_DEPTH_BUFFER_BIT : 0);
    for (int32_t i = 0; i < count; ++i) {
        const SMDDRect r = SMIntersect(rects[i], {0, 0, target->Width(), target->Height()});
        // A clear of the whole surface goes without scissor: drivers clear
        // whole buffers much faster than rectangles of them. (A larger
        // depth buffer is cleared only where it overlaps the surface.)
        if (r == SMDDRect{0, 0, target->Width(), target->Height()})
            glDisable(GL_SCISSOR_TEST);
        else
            glEnable(GL_SCISSOR_TEST);
        // Row 0 of the target is row 0 in GL, so top is used as it is, without turning the
        // rectangle over.
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    return SMDD_OK;
}

// A full-capability description, as the recording layer answers.
SMD3DDeviceDesc SMFullDesc()
{
    // The starting point for SMD3DDescribeContext too, which replaces the limits and takes away
    // what the real context lacks.
    SMD3DDeviceDesc d;
    d.Size = sizeof(d);
    d.Flags = SMD3DDD_COLORMODEL | SMD3DDD_DEVCAPS | SMD3DDD_TRICAPS | SMD3DDD_DEVICERENDERBITDEPTH;
    d.ColorModel = SMD3DCOLOR_RGB;
    d.DevCaps = SMD3DDEVCAPS_FLOATTLVERTEX | SMD3DDEVCAPS_DRAWPRIMTLVERTEX;
    d.RasterCaps = SMD3DPRASTERCAPS_SUBPIXEL;
    d.ZCmpCaps = SMD3DPCMPCAPS_EQUAL | SMD3DPCMPCAPS_LESSEQUAL | 0xFF;
    d.SrcBlendCaps = SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_SRCALPHA | SMD3DPBLENDCAPS_ZERO;
    d.DestBlendCaps = SMD3DPBLENDCAPS_ZERO | SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_INVSRCALPHA;
    d.ShadeCaps = SMD3DPSHADECAPS_COLORGOURAUDRGB | SMD3DPSHADECAPS_SPECULARGOURAUDRGB;
    d.TextureCaps = SMD3DPTEXTURECAPS_PERSPECTIVE;
    d.TextureFilterCaps = SMD3DPTFILTERCAPS_MINFPOINT | SMD3DPTFILTERCAPS_MINFLINEAR |
                          SMD3DPTFILTERCAPS_MAGFPOINT | SMD3DPTFILTERCAPS_MAGFLINEAR;
    d.TextureAddressCaps = SMD3DPTADDRESSCAPS_WRAP | SMD3DPTADDRESSCAPS_CLAMP;
    d.DeviceRenderBitDepth = 32;
    d.MinTextureWidth = d.MinTextureHeight = 1;
    d.MaxTextureWidth = d.MaxTextureHeight = 2048;
    d.TextureOpCaps =
        SMD3DTEXOPCAPS_DISABLE | SMD3DTEXOPCAPS_SELECTARG1 | SMD3DTEXOPCAPS_MODULATE | SMD3DTEXOPCAPS_ADD;
    // Matches the number of units that ApplyStates sets up; promising more would let a caller set
    // stages that are not drawn.
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = SMDD_GL_UNITS;
    return d;
}

// The Direct3D side of one DirectDraw object. It holds a reference on its owner, so the owner
// can't be destroyed while this or a device made from it is in use.
class SMDirect3DImpl : public SMDirect3D
{
  public:
    SMDirect3DImpl(SMDDSharedPtr shared, SMDirectDraw *owner) : S(std::move(shared)), FOwner(owner)
    {
        FOwner->AddRef();
    }
    ~SMDirect3DImpl() override { FOwner->Release(); }

    int32_t EnumDevices(SMD3DEnumDevicesCallback callback, void *context) override
    {
        if (!S->Call("Direct3D.EnumDevices"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        // Each device is a copy, and the description a second copy of the name, so the callback
        // gets writable data without touching the recorder's answers.
        for (SMDDRecorder::Device device : Devices()) {
            SMD3DDeviceDesc software;
            std::string description = device.Name;
            if (callback(&device.Guid, description.data(), device.Name.data(), &device.Hardware, &software,
                         context) == SMDDENUMRET_CANCEL)
                break;
        }
        return SMDD_OK;
    }
    int32_t CreateViewport(SMD3DViewport **viewport) override
    {
        if (!S->Call("Direct3D.CreateViewport"))
            return SMDDERR_GENERIC;
        if (!viewport)
            return SMDDERR_INVALIDPARAMS;
        *viewport = new SMD3DViewportImpl(S);
        return SMDD_OK;
    }
    int32_t CreateDevice(const SMGuid &guid, SMDDSurface *target, SMD3DDevice3 **device) override
    {
        if (!S->Call("Direct3D.CreateDevice"))
            return SMDDERR_GENERIC;
        if (!device || !target)
            return SMDDERR_INVALIDPARAMS;
        bool known = false;
        for (const SMDDRecorder::Device &d : Devices())
            known = known || d.Guid == guid;
        SMDDSurfaceDesc desc;
        target->GetSurfaceDesc(&desc);
        // The guid must be one that EnumDevices reports at present, and the target must have been
        // created for 3D drawing.
        if (!known || !(desc.Caps & SMDDSCAPS_3DDEVICE))
            return SMDDERR_INVALIDPARAMS;
        *device = new SMD3DDevice3Impl(S, this, static_cast<SMDDSurfaceImpl *>(target));
        return SMDD_OK;
    }
    int32_t EnumZBufferFormats(const SMGuid &, int32_t (*callback)(SMDDPixelFormat *, void *),
                               void *context) override
    {
        if (!S->Call("Direct3D.EnumZBufferFormats"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        for (SMDDPixelFormat format : S->Answers->DepthFormats)
            if (callback(&format, context) == SMDDENUMRET_CANCEL)
                break;
        return SMDD_OK;
    }

    // Returns the texture without adding a reference, or null for a handle that is not in use.
    SMD3DTexture2 *GetTexture(uint32_t handle) override
    {
        auto found = S->Textures.find(handle);
        return found == S->Textures.end() ? nullptr : found->second;
    }

  private:
    // Devices listed in the recorder replace the built-in one. Otherwise there is a single device
    // with a fixed guid, so that CreateDevice recognises what EnumDevices reported.
    std::vector<SMDDRecorder::Device> Devices()
    {
        if (!S->Answers->Devices.empty())
            return S->Answers->Devices;
        SMDDRecorder::Device own;
        own.Guid.Bytes[0] = 0x36;
        own.Name = "OpenGL";
        // Asks the real context for its limits when there is one; recording, or a context that
        // can't be made, falls back to the full description.
        own.Hardware = !S->RecordOnly && S->Current() ? SMD3DDescribeContext() : SMFullDesc();
        return {own};
    }

    SMDDSharedPtr S;
    SMDirectDraw *FOwner;
};

class SMDirectDrawImpl : public SMDirectDraw
{
  public:
    explicit SMDirectDrawImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    ~SMDirectDrawImpl() override
    {
        // Surfaces can outlive this object, as they share the state. Setting the name to 0
        // afterwards lets a later FillDepth make a new framebuffer instead of using the deleted
        // one.
        if (S->ScratchFramebuffer && S->Current())
            S->Entries.DeleteFramebuffers(1, &S->ScratchFramebuffer);
        S->ScratchFramebuffer = 0;
    }

    int32_t Initialize(const SMGuid *) override
    {
        return S->Call("DirectDraw.Initialize") ? SMDD_OK : SMDDERR_GENERIC;
    }
    int32_t SetCooperativeLevel(SMRenderWindow *, uint32_t flags) override
    {
        return S->Call("DirectDraw.SetCooperativeLevel " + SMHex(flags)) ? SMDD_OK : SMDDERR_GENERIC;
    }
    int32_t CreateSurface(SMDDSurfaceDesc *desc, SMDDSurface **surface) override
    {
        // These come before the log call, unlike in the other methods, because the logged line
        // reads the description.
        if (!desc || !surface)
            return SMDDERR_INVALIDPARAMS;
        if (!S->Call("DirectDraw.CreateSurface " + SMHex(desc->Caps) + " " + std::to_string(desc->Width) +
                     " " + std::to_string(desc->Height)))
            return SMDDERR_GENERIC;
        if (!(desc->Flags & SMDDSD_CAPS))
            return SMDDERR_INVALIDPARAMS;
        // Any surface but the primary one must give both width and height; the primary one follows
        // its window.
        if (!(desc->Caps & SMDDSCAPS_PRIMARYSURFACE) &&
            (desc->Flags & (SMDDSD_WIDTH | SMDDSD_HEIGHT)) != (SMDDSD_WIDTH | SMDDSD_HEIGHT))
            return SMDDERR_INVALIDPARAMS;
        auto *created = new SMDDSurfaceImpl(S, *desc);
        if (!created->Create()) {
            created->Release();
            return SMDDERR_OUTOFMEMORY;
        }
        *surface = created;
        return SMDD_OK;
    }
    int32_t CreateClipper(uint32_t, SMDDClipper **clipper) override
    {
        if (!S->Call("DirectDraw.CreateClipper"))
            return SMDDERR_GENERIC;
        if (!clipper)
            return SMDDERR_INVALIDPARAMS;
        *clipper = new SMDDClipperImpl(S);
        return SMDD_OK;
    }
    int32_t GetDeviceIdentifier(SMDDDeviceIdentifier *identifier) override
    {
        if (!S->Call("DirectDraw.GetDeviceIdentifier"))
            return SMDDERR_GENERIC;
        if (!identifier)
            return SMDDERR_INVALIDPARAMS;
        *identifier = S->Answers->Identifier;
        return SMDD_OK;
    }
    int32_t QueryDirect3D(SMDirect3D **direct3D) override
    {
        if (!S->Call("DirectDraw.QueryDirect3D"))
            return SMDDERR_GENERIC;
        if (!direct3D)
            return SMDDERR_INVALIDPARAMS;
        *direct3D = new SMDirect3DImpl(S, this);
        return SMDD_OK;
    }
    // Lets SMDirectDrawLoseSurfaces reach the surface list.
    SMDDShared &Shared() { return *S; }

  private:
    SMDDSharedPtr S;
};

// Atomic, so the factory can be exchanged on one thread while another creates an object.
std::atomic<SMDirectDrawFactory> GFactory{nullptr};

} // namespace

// The size of one vertex in 32-bit words, or 0 when the position is not of the pre-transformed
// kind. Position, diffuse, specular and one coordinate set make 4 + 1 + 1 + 2 = 8 words, or 32
// bytes.
int SMD3DVertexWords(uint32_t fvf)
{
    if ((fvf & 0xE) != SMD3DFVF_XYZRHW)
        return 0;
    int words = 4;
    words += (fvf & SMD3DFVF_DIFFUSE) ? 1 : 0;
    words += (fvf & SMD3DFVF_SPECULAR) ? 1 : 0;
    words += (fvf & SMD3DFVF_TEX2) ? 4 : (fvf & SMD3DFVF_TEX1) ? 2 : 0;
    return words;
}

uint32_t SMDDUnknown::Release()
{
    // The count is kept in a local, because the object and its members are gone after delete.
    const uint32_t left = --FReferences;
    if (left == 0)
        delete this;
    return left;
}

// Default answers about formats and the adapter. A caller may change them in its own recorder;
// they are read at each query rather than copied at creation.
SMDDRecorder::SMDDRecorder()
{
    TextureFormats.push_back({32, SMDDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0});
    TextureFormats.push_back({32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0});
    TextureFormats.push_back(
        {32, SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u});
    DepthFormats.push_back({32, SMDDPF_ZBUFFER, 0, 16, 0, 0, 0, 0});
    DepthFormats.push_back({32, SMDDPF_ZBUFFER, 0, 32, 0, 0, 0, 0});
    // The only adapter here answers as the renderer expects a capable one to.
    Identifier.Driver = "opengl";
    Identifier.Description = "OpenGL";
    Identifier.VendorId = 0x10DE;
    Identifier.DeviceId = 0x20;
    Identifier.ProductVersionMS = 0x00060000;
    Identifier.ProductVersionLS = 340;
}

// Counts by prefix, just as FailCall matches, so "Surface.Lock" counts locks with any flags and an
// empty prefix counts every call.
int SMDDRecorder::Count(const std::string &prefix) const
{
    return int(std::count_if(Calls.begin(), Calls.end(),
                             [&](const std::string &call) { return call.rfind(prefix, 0) == 0; }));
}

// Forgets what was recorded but keeps the answers and FailCall as they were set.
void SMDDRecorder::Clear()
{
    Calls.clear();
    Draws.clear();
}

// Describes the current context, so one must be current when this is called.
SMD3DDeviceDesc SMD3DDescribeContext()
{
    SMD3DDeviceDesc d = SMFullDesc();
    GLint units = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // A driver with 8 units still reports 2, the most the layer uses, and one with a single unit
    // reports 1.
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = uint32_t(std::clamp(units, 0, SMDD_GL_UNITS));
    d.MaxTextureWidth = d.MaxTextureHeight = uint32_t(std::max(size, 0));
    // Texture combining and framebuffer objects are what the layer draws with.
    if (!SMGLHasExtension("GL_ARB_texture_env_combine") && !SMGLHasExtension("GL_EXT_texture_env_combine"))
        d.TextureOpCaps = 0;
    // Without framebuffer objects surfaces can't be drawn into, so the drawing capability is
    // withdrawn for the caller to see.
    if (!SMGLHasExtension("GL_ARB_framebuffer_object") && !SMGLHasExtension("GL_EXT_framebuffer_object"))
        d.DevCaps &= ~SMD3DDEVCAPS_DRAWPRIMTLVERTEX;
    return d;
}

// Creates the root object, or returns null when real drawing is wanted and no context can be had.
// The recorder stays the caller's.
SMDirectDraw *SMDirectDrawCreate(SMDDRecorder *recorder, bool recordOnly)
{
    auto shared = std::make_shared<SMDDShared>();
    if (recorder) {
        shared->Answers = recorder;
        shared->Logging = true;
    }
    shared->RecordOnly = recordOnly;
    // Whether this process can have a context at all is found out once.
    static const bool available = [] {
        // The probe context is dropped again at the end of this block. A static is initialised
        // once, even with several threads, so the answer stays the same for the life of the
        // process.
        SMOffscreenGL probe;
        SMGLEntries entries;
        return probe.Create(1, 1) && entries.Load();
    }();
    if (!recordOnly && !available)
        return nullptr;
    return new SMDirectDrawImpl(shared);
}

SMDirectDraw *SMCreateDirectDraw()
{
    // Read once into a local, so that the test and the call use the same pointer even if another
    // thread changes it in between.
    SMDirectDrawFactory factory = GFactory.load();
    return factory ? factory() : SMDirectDrawCreate();
}

// Null brings back the built-in implementation.
void SMSetDirectDrawFactory(SMDirectDrawFactory factory)
{
    GFactory.store(factory);
}

// Marks the surfaces that exist now as lost, as a display change would; those made later are not
// affected. The object must come from SMDirectDrawCreate, because it is cast to that class
// unchecked.
void SMDirectDrawLoseSurfaces(SMDirectDraw *directDraw)
{
    if (!directDraw)
        return;
    for (SMDDSurfaceImpl *surface : static_cast<SMDirectDrawImpl *>(directDraw)->Shared().Surfaces)
        surface->SetLost();
}

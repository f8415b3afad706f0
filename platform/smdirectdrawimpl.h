/*
 * Carries out DirectDraw-style surface calls on 32-bit pixels that live partly in memory and
 * partly in OpenGL objects. Locks, device contexts and ordinary blits work on a surface's memory
 * copy, which is first refreshed from GL when the surface is a 3D device target. The result is
 * then uploaded to the surface's current texture or, for the primary surface, shown in its
 * clipper's window. Surfaces, clippers and textures share one record holding the call log, the GL
 * context with its entry points, and the lists of live surfaces and texture handles. That context
 * is made on first need, so GL work here follows a successful check that it is current; without
 * it, calls still work on memory.
 */
#pragma once
// The inside of the DirectDraw-style layer, shared by its DirectDraw part
// (smdirectdraw.cpp) and its Direct3D part (smdirect3d6.cpp): the state one
// DirectDraw object's children share, and the surfaces, clippers, textures
// and device contexts. Only the layer includes it.

#include "smdirectdraw.h"
#include "smglcontext.h"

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

// GL functions looked up at run time through EGL. They stay null until Load has run, which
// SMDDShared::Current does before it first reports a usable context.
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

    // Returns false if even one function is missing, so a true result means every pointer can be
    // called.
    bool Load()
    {
        auto load = [](auto &function, const char *name) {
            // The parameter is a reference, so decltype yields a reference type; it has to be
            // stripped to leave the function pointer type the cast needs.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(eglGetProcAddress(name));
            return function != nullptr;
        };
        bool ok = load(GenFramebuffers, "glGenFramebuffers");
        // The lookup stands before "&& ok" so that it still runs after an earlier failure; the
        // other way round, short-circuiting would skip it.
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
// The most GL textures one surface cycles through in Rename. A higher number allows more pictures
// in flight, but a surface may then hold that many full-size textures.
constexpr size_t SMDD_RENAMES = 4;

class SMDDSurfaceImpl;

// What every object of one DirectDraw object shares: the answers, the log
// and the OpenGL context (none when only recording).
struct SMDDShared
{
    SMDDRecorder OwnAnswers;
    // Call reads the failure setting and writes the log through this pointer, so a recorder put
    // here in place of the built-in one must outlive the calls made on the shared objects.
    SMDDRecorder *Answers = &OwnAnswers;
    bool Logging = false;
    bool RecordOnly = false;
    // Made on first use: a DirectDraw object that only shows pictures in a
    // window (the palette display's) never needs one.
    std::unique_ptr<SMOffscreenGL> GL;
    // Set once creating the context or loading its functions has failed. Current then gives up at
    // once instead of trying again on each call.
    bool GLFailed = false;
    SMGLEntries Entries;
    // Made by the first depth fill and reused by the later ones, whichever depth surface they
    // clear.
    GLuint ScratchFramebuffer = 0;
    // Plain pointers that own nothing: a surface adds itself in its constructor and removes itself
    // in its destructor.
    std::vector<SMDDSurfaceImpl *> Surfaces;
    // Finds a live texture object by its handle. It holds no reference; the texture's destructor
    // erases its own entry.
    std::map<uint32_t, SMD3DTexture2 *> Textures;
    uint32_t LastHandle = 0;

    // Makes the shared context current, creating it on the first call. False means that no GL call
    // may follow, which is the normal answer when only recording.
    bool Current()
    {
        if (RecordOnly || GLFailed)
            return false;
        if (!GL) {
            GL = std::make_unique<SMOffscreenGL>();
            // The functions are loaded only after the context was created. If either step fails
            // the context is dropped, so GL is never left set without usable entries.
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
        // Logged before the failure test, so a call that was told to fail still appears in the
        // log.
        if (Logging)
            Answers->Calls.push_back(line);
        // A prefix match: "Surface.Blt" fails "Surface.Blt 1000" whatever the flags, and
        // "Surface." would fail every surface call. The empty string is a prefix of everything, so
        // it is tested first and means that nothing fails.
        return Answers->FailCall.empty() || line.rfind(Answers->FailCall, 0) != 0;
    }
};

using SMDDSharedPtr = std::shared_ptr<SMDDShared>;

// Upper-case digits without prefix or padding, so 255 gives "FF" and 0 gives "0". The log lines
// are built with it, so changing the form changes what a failure prefix has to match.
inline std::string SMHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

// The result never has a negative width or height. Spans 0..10 and 20..30 first give left 20 and
// right 10, and right is then raised to 20. Callers rely on this when they use the difference as a
// loop bound or a fill count.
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

// Ties a primary surface to the window it shows in. The window is a plain pointer with no
// ownership, so it must stay alive while the clipper can still reach it.
class SMDDClipperImpl : public SMDDClipper
{
  public:
    explicit SMDDClipperImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    // The numeric handle is ignored; the window object alone decides the size and where pictures
    // go. Null detaches the window, after which GetClipList refuses.
    int32_t SetHWnd(uint32_t, SMRenderWindow *window) override
    {
        if (!S->Call("Clipper.SetHWnd"))
            return SMDDERR_GENERIC;
        FWindow = window;
        return SMDD_OK;
    }
    // The clip list is at most one rectangle, the window's client area cut to the one asked for.
    // If nothing is visible the call succeeds with a count of 0.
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
            // Room is demanded only when there is a rectangle to store; the count is still 0 when
            // this fails.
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

// Gives a surface a number by which it can be found in the shared table. It holds a reference to
// the surface, so the surface outlives the texture object.
class SMDDTextureImpl : public SMD3DTexture2
{
  public:
    SMDDTextureImpl(SMDDSharedPtr shared, SMDDSurface *surface) : S(std::move(shared)), FSurface(surface)
    {
        FSurface->AddRef();
        // Skips 0 and any handle still in use, which matters once the counter wraps: after
        // 0xFFFFFFFF comes 0, which is passed over, then 1 if it is free.
        do
            FHandle = ++S->LastHandle;
        while (FHandle == 0 || S->Textures.count(FHandle));
        S->Textures[FHandle] = this;
    }
    ~SMDDTextureImpl() override
    {
        // The handle goes first, so that the table no longer leads to this object when releasing
        // the surface destroys it.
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
    // The pixels are borrowed from the surface's memory. The context must not be used after that
    // memory is resized or the surface is gone.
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
            // With a bitmap 100 rows high and 20 rows asked for, ySrc 0 starts at stored row 80
            // and takes the bottom 20, while ySrc 80 starts at stored row 0 and takes the top 20.
            const int sy = bitmapHeight - ySrc - height + row, dy = yDest + row;
            // Rows outside the bitmap, beyond the lines supplied or outside the surface are
            // skipped and not counted in the result.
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
        // Clipping first keeps the row pointer and the fill count inside the surface; a rectangle
        // wholly outside fills nothing and still succeeds. The colour's top byte is cleared before
        // it is stored.
        const SMDDRect r = SMIntersect(rect, {0, 0, FWidth, FHeight});
        for (int y = r.top; y < r.bottom; ++y)
            std::fill_n(FPixels + size_t(y) * FWidth + r.left, r.right - r.left, colour & 0xFFFFFFu);
        return true;
    }

  private:
    uint32_t *FPixels;
    int FWidth, FHeight;
};

// A surface takes one of three forms. The primary has memory and a window but no GL objects, a
// depth surface has just a renderbuffer, and the others have a texture whose framebuffer is made
// when first drawn into. Create must succeed before the surface is used.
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
        // Bind may have made a framebuffer since the image was last stored, so the working names
        // are written back first; otherwise the loop below would miss it.
        SaveImage();
        // The test for GL objects comes first, so destroying a surface that has none does not
        // create a context just for that.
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

    bool Create()
    {
        // The primary takes its size from the window each time it is needed, so there is nothing
        // to check or allocate.
        if (FDesc.Caps & SMDDSCAPS_PRIMARYSURFACE)
            return true;
        // The upper limit also keeps the pitch small: 16384 pixels of 4 bytes make 65536, well
        // within a signed 32-bit value.
        if (FDesc.Width < 1 || FDesc.Height < 1 || FDesc.Width > 16384 || FDesc.Height > 16384)
            return false;
        if (!(FDesc.Flags & SMDDSD_PIXELFORMAT)) {
            FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
            FDesc.Flags |= SMDDSD_PIXELFORMAT;
        }
        // A depth surface keeps the depth format it was given, or gets a 32-bit one if it gave
        // none. The description does not steer the GL storage, which is 24-bit depth either way.
        if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
            if (!(FDesc.PixelFormat.Flags & SMDDPF_ZBUFFER))
                FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_ZBUFFER, 0, 32, 0, 0, 0, 0};
        } else if (FDesc.PixelFormat.BitCount != 32) {
            return false; // the layer keeps 32-bit colour only
        }
        FDesc.Pitch = int32_t(FDesc.Width * 4);
        FDesc.Flags |= SMDDSD_PITCH;
        if (S->RecordOnly)
            return true;
        if (!S->Current())
            return false;
        const int w = int(FDesc.Width), h = int(FDesc.Height);
        if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
            S->Entries.GenRenderbuffers(1, &FDepth);
            S->Entries.BindRenderbuffer(GL_RENDERBUFFER, FDepth);
            S->Entries.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
            return glGetError() == GL_NO_ERROR;
        }
        FTexture = NewTexture();
        // A framebuffer of 0 means not made yet; Bind creates it the first time the surface is
        // drawn into.
        FImages.push_back({FTexture, 0, 0});
        return glGetError() == GL_NO_ERROR;
    }

    // A render texture that was read since it was last drawn into and is now
    // wholly overwritten moves to another GL texture, so that drawing the
    // next picture need not wait for the draws that read the last one.
    void Rename()
    {
        // Without a read since the last move there is no draw to wait for, so the current texture
        // is kept.
        if (!FSampled || !(FDesc.Caps & SMDDSCAPS_TEXTURE) || FImages.empty() || !S->Current())
            return;
        FSampled = false;
        SaveImage();
        // The index runs 0, 1, 2, 3 and back to 0. On the first round it reaches the end of the
        // list and a new texture is added; later rounds reuse the oldest. The pixels are not
        // carried over, and a texture name or framebuffer fetched earlier no longer belongs to the
        // current image.
        FCurrent = (FCurrent + 1) % SMDD_RENAMES;
        if (FCurrent >= FImages.size())
            FImages.push_back({NewTexture(), 0, 0});
        FTexture = FImages[FCurrent].texture;
        FFramebuffer = FImages[FCurrent].framebuffer;
        FBoundDepth = FImages[FCurrent].boundDepth;
    }
    // To be called when a draw reads this texture; without it, Rename does nothing.
    void MarkSampled() { FSampled = true; }

    // The framebuffer drawing into this surface, with the depth surface
    // attached to it; 0 when it cannot be drawn into.
    GLuint Bind()
    {
        // Primary and depth surfaces have no texture of their own, so they give 0 here.
        if (!FTexture || !S->Current())
            return 0;
        if (!FFramebuffer) {
            S->Entries.GenFramebuffers(1, &FFramebuffer);
            S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
            S->Entries.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
        } else {
            S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        }
        const GLuint depth = FAttached ? FAttached->FDepth : 0;
        // The attachment belongs to the framebuffer, so the last one set is remembered for each
        // image and GL is called only on a change. An image new from Rename starts at 0 and gets
        // the depth surface attached; after a detach, the value 0 removes it.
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
    // From here on Lock, Blt and GetDC answer that the surface is lost, until Restore clears the
    // flag. The pixels themselves are not touched.
    void SetLost() { FLost = true; }
    bool Lost() const { return FLost; }

    int32_t GetSurfaceDesc(SMDDSurfaceDesc *desc) override
    {
        if (!desc)
            return SMDDERR_INVALIDPARAMS;
        *desc = FDesc;
        // The stored description has no useful size for the primary, so the window's present
        // client size is filled in.
        if (IsPrimary()) {
            SyncPrimarySize();
            desc->Width = uint32_t(FPrimaryWidth);
            desc->Height = uint32_t(FPrimaryHeight);
            desc->Pitch = FPrimaryWidth * 4;
            desc->PixelFormat = SMDDPixelFormat{32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
        }
        // A pixel pointer is handed out by Lock alone, which sets this field after calling here.
        desc->Surface = nullptr;
        return SMDD_OK;
    }

    // Gives out a pointer into the memory copy, one lock at a time. The description still covers
    // the whole surface, so rows are a full pitch apart even when a rectangle was given.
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
        // The window is never read back: the primary's memory holds what was last written through
        // this surface. Other surfaces fetch their current pixels first.
        if (IsPrimary())
            FMemory.resize(size_t(w) * h);
        else
            ReadBack();
        // Happens for a primary without a clipper window, or with a client area of zero size.
        if (FMemory.empty())
            return SMDDERR_GENERIC;
        FLocked = true;
        // For a surface 640 wide and a rectangle starting at left 10, top 2, the pointer lies 2 *
        // 640 + 10 = 1290 pixels in.
        desc->Surface = FMemory.data() + size_t(r.top) * w + r.left;
        return SMDD_OK;
    }

    // The rectangle is ignored: the whole memory copy is shown or uploaded, so everything written
    // since Lock takes effect here.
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

    int32_t Blt(const SMDDRect *dest, SMDDSurface *source, const SMDDRect *sourceRect, uint32_t flags,
                uint32_t depthFill) override
    {
        if (!S->Call("Surface.Blt " + SMHex(flags)))
            return SMDDERR_GENERIC;
        if (FLost)
            return SMDDERR_SURFACELOST;
        if (flags & SMDDBLT_DEPTHFILL)
            return FillDepth(depthFill);
        // The cast is unchecked, so the source must be a surface made by this layer. Copying a
        // surface onto itself is refused.
        auto *from = static_cast<SMDDSurfaceImpl *>(source);
        if (!from || from == this)
            return SMDDERR_INVALIDPARAMS;
        if (from->FLost)
            return SMDDERR_SURFACELOST;
        const SMDDRect sr = sourceRect ? *sourceRect : SMDDRect{0, 0, from->Width(), from->Height()};
        SyncPrimarySize();
        const int w = IsPrimary() ? FPrimaryWidth : Width(), h = IsPrimary() ? FPrimaryHeight : Height();
        const SMDDRect dr = dest ? *dest : SMDDRect{0, 0, w, h};
        // A whole drawn surface shown as it is: read straight into the picture.
        const SMDDRect all{0, 0, from->Width(), from->Height()};
        // Saves filling the source's own memory and copying it again. Bind stands last because it
        // changes GL state and should run only once the other conditions hold. The first row GL
        // returns is taken as the top one, the same order Upload writes.
        if (IsPrimary() && sr == all && dr == all && w == from->Width() && h == from->Height() &&
            (from->FDesc.Caps & SMDDSCAPS_3DDEVICE) && from->Bind()) {
            FMemory.resize(size_t(w) * h);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
            ShowPrimary();
            return SMDD_OK;
        }
        from->ReadBack();
        const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left,
                  dh = dr.bottom - dr.top;
        // The source rectangle must lie wholly inside its surface, as it is not clipped. The
        // destination may hang over the edges; it is cut further down.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sr.left < 0 || sr.top < 0 ||
            sr.right > from->Width() || sr.bottom > from->Height() || from->FMemory.empty())
            return SMDDERR_INVALIDPARAMS;
        // The destination's old pixels are needed too, since the whole picture is shown or
        // uploaded afterwards and the part outside the rectangle must survive.
        if (IsPrimary())
            FMemory.resize(size_t(w) * h);
        else
            ReadBack();
        // The visible part, as the clipper cuts it.
        const SMDDRect visible = SMIntersect(dr, {0, 0, w, h});
        // Equal sizes are copied row by row. The source offset follows the cut: with dr.left at -5
        // the visible part begins at 0, so reading begins at sr.left + 5.
        if (sw == dw && sh == dh) {
            for (int y = visible.top; y < visible.bottom; ++y)
                std::memcpy(&FMemory[size_t(y) * w + visible.left],
                            &from->FMemory[size_t(sr.top + y - dr.top) * from->Width() + sr.left +
                                           visible.left - dr.left],
                            size_t(visible.right - visible.left) * 4);
        } else {
            for (int y = visible.top; y < visible.bottom; ++y) {
                // Nearest-pixel scaling measured from the uncut rectangle, so clipping does not
                // shift the picture. Stretching 2 rows to 4 gives source rows 0, 0, 1, 1; as y -
                // dr.top stays below dh, the result stays below sr.bottom.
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

    // Blt has done its memory work before it returns, so there is no pending state to report.
    int32_t GetBltStatus(uint32_t) override
    {
        return S->Call("Surface.GetBltStatus") ? SMDD_OK : SMDDERR_GENERIC;
    }

    // The context draws straight into the memory copy and stays owned by the surface. A second one
    // is refused until ReleaseDC.
    int32_t GetDC(SMDDContext **context) override
    {
        if (!S->Call("Surface.GetDC"))
            return SMDDERR_GENERIC;
        if (!context || IsPrimary() || (FDesc.Caps & SMDDSCAPS_ZBUFFER) || FContext)
            return SMDDERR_INVALIDPARAMS;
        if (FLost)
            return SMDDERR_SURFACELOST;
        ReadBack();
        FContext = std::make_unique<SMDDContextImpl>(FMemory.data(), Width(), Height());
        *context = FContext.get();
        return SMDD_OK;
    }
    int32_t ReleaseDC(SMDDContext *context) override
    {
        if (!S->Call("Surface.ReleaseDC"))
            return SMDDERR_GENERIC;
        // The null test is needed on its own: with no context out, FContext is also null and a
        // null argument would match it.
        if (!context || context != FContext.get())
            return SMDDERR_INVALIDPARAMS;
        FContext.reset();
        // What was drawn through the context reaches the texture only here.
        Upload();
        return SMDD_OK;
    }

    int32_t SetClipper(SMDDClipper *clipper) override
    {
        if (!S->Call("Surface.SetClipper"))
            return SMDDERR_GENERIC;
        // The new clipper is referenced before the old one is released, so setting the same
        // clipper again cannot drop its last reference in between.
        if (clipper)
            clipper->AddRef();
        if (FClipper)
            FClipper->Release();
        FClipper = static_cast<SMDDClipperImpl *>(clipper);
        return SMDD_OK;
    }
    int32_t AddAttachedSurface(SMDDSurface *surface) override
    {
        if (!S->Call("Surface.AddAttachedSurface"))
            return SMDDERR_GENERIC;
        auto *depth = static_cast<SMDDSurfaceImpl *>(surface);
        // One depth surface at a time; the old one has to be detached before another is accepted.
        if (!depth || !(depth->FDesc.Caps & SMDDSCAPS_ZBUFFER) || FAttached)
            return SMDDERR_INVALIDPARAMS;
        if (depth->Width() < Width() || depth->Height() < Height()) {
            // A depth buffer must cover the surface it serves, except for a
            // render tile texture drawn over a smaller part.
            if (!(FDesc.Caps & SMDDSCAPS_TEXTURE))
                return SMDDERR_INVALIDPARAMS;
        }
        // The reference is held until the surface is detached or destroyed. GL learns of the
        // attachment at the next Bind.
        depth->AddRef();
        FAttached = depth;
        return SMDD_OK;
    }
    int32_t DeleteAttachedSurface(uint32_t, SMDDSurface *surface) override
    {
        if (!S->Call("Surface.DeleteAttachedSurface"))
            return SMDDERR_GENERIC;
        // A null surface detaches whatever is attached; a different one than the attached is
        // reported as not found.
        if (!FAttached || (surface && surface != FAttached))
            return SMDDERR_NOTFOUND;
        FAttached->Release();
        FAttached = nullptr;
        return SMDD_OK;
    }
    // Every successful call makes a new texture object with its own handle, even for the same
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
    // Asks the window anew each time, because it may have been resized. Without a clipper or
    // window the size becomes 0 by 0.
    void SyncPrimarySize()
    {
        if (!IsPrimary())
            return;
        int w = 0, h = 0;
        if (FClipper && FClipper->GetWindow())
            FClipper->GetWindow()->GetClientSize(w, h);
        FPrimaryWidth = std::max(w, 0);
        FPrimaryHeight = std::max(h, 0);
    }
    void ShowPrimary()
    {
        SyncPrimarySize();
        SMRenderWindow *window = FClipper ? FClipper->GetWindow() : nullptr;
        // The window may have changed size since the memory was filled. The pixel count is
        // compared so that ShowImage is not told of more pixels than there are; on a mismatch the
        // picture is skipped.
        if (window && FMemory.size() == size_t(FPrimaryWidth) * FPrimaryHeight && !FMemory.empty())
            window->ShowImage(reinterpret_cast<const uint8_t *>(FMemory.data()), FPrimaryWidth,
                              FPrimaryHeight);
    }
    // The pixels into memory, top row first.
    void ReadBack()
    {
        const size_t n = size_t(Width()) * Height();
        if (FMemory.size() != n)
            FMemory.assign(n, 0);
        // Only surfaces that 3D drawing can change are read from GL. For the others memory is the
        // master copy, as their writes go through it and are then uploaded.
        if (!(FDesc.Caps & SMDDSCAPS_3DDEVICE) || !Bind())
            return;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
    }
    void Upload()
    {
        // Primary surfaces have no texture, and when only recording there is no context; in both
        // cases memory remains the sole copy.
        if (!FTexture || !S->Current() || FMemory.empty())
            return;
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
    }
    // Clears the whole depth buffer to a value given as a fraction of the 32-bit range: 0xFFFFFFFF
    // becomes 1.0 and 0x80000000 about 0.5.
    int32_t FillDepth(uint32_t value)
    {
        if (!(FDesc.Caps & SMDDSCAPS_ZBUFFER))
            return SMDDERR_INVALIDPARAMS;
        // Without GL there is nothing to clear, and the call still succeeds so that recording goes
        // on as usual.
        if (!FDepth || !S->Current())
            return SMDD_OK;
        if (!S->ScratchFramebuffer)
            S->Entries.GenFramebuffers(1, &S->ScratchFramebuffer);
        S->Entries.BindFramebuffer(GL_FRAMEBUFFER, S->ScratchFramebuffer);
        S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
        // The scratch framebuffer has no colour image, so drawing and reading colour are turned
        // off for it.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        // The scissor box and the depth mask both limit a clear, so they are set to let it reach
        // every pixel. They are not put back, and the scratch framebuffer stays bound, so drawing
        // code must set its own state afterwards.
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearDepth(double(value) / 4294967295.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Detached again so that the shared framebuffer does not hold on to a renderbuffer whose
        // surface may be destroyed.
        S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        return SMDD_OK;
    }

    SMDDSharedPtr S;
    SMDDSurfaceDesc FDesc;
    // One 32-bit value per pixel, top row first and without padding between rows. The primary's is
    // sized to the window, the others' to the description.
    std::vector<uint32_t> FMemory;
    std::unique_ptr<SMDDContextImpl> FContext;
    // This pointer and FAttached each hold a counted reference, given back on replacement,
    // detaching or destruction.
    SMDDClipperImpl *FClipper = nullptr;
    SMDDSurfaceImpl *FAttached = nullptr;
    GLuint NewTexture()
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The texture has a single level. GL's default minifying filter expects mipmaps and would
        // leave it incomplete, hence the level limit and the nearest filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // No pixels are passed, so the contents are undefined until an upload or a draw fills
        // them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width(), Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        return name;
    }
    void SaveImage()
    {
        // Does nothing for surfaces without images, where index 0 is already past the end of the
        // empty list.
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
    // The texture, framebuffer and bound depth are working copies of the current image's entry.
    // That entry may be out of date until SaveImage runs, so call it before switching images or
    // walking the list.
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

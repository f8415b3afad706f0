// The layer's surfaces: off-screen pictures and depth buffers as GL
// textures and renderbuffers, and the primary surface that shows on the
// window.

#include "smplugindirectdrawimpl.h"

namespace SMDDDetail {

// Registers the raw pointer in the list shared by the whole DirectDraw object. The destructor
// erases it again, so the list holds no surface that is gone.
SMDDSurfaceImpl::SMDDSurfaceImpl(SMDDSharedPtr shared, const SMDDSurfaceDesc &desc)
    : S(std::move(shared)), FDesc(desc)
{
    S->Surfaces.push_back(this);
}

SMDDSurfaceImpl::~SMDDSurfaceImpl()
{
    if (FAttached)
        FAttached->Release();
    if (FClipper)
        FClipper->Release();
    // Bind may have made a framebuffer that so far stands only in FFramebuffer. Saving it into the
    // table first lets the loop below delete it too.
    SaveImage();
    // GL names can only be deleted with the shared context current. A surface that made none skips
    // this, so destroying it never creates a context.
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

bool SMDDSurfaceImpl::Create()
{
    // The primary surface gets no GL storage or fixed size: its size is read from the clipper's
    // window whenever it is needed.
    if (FDesc.Caps & SMDDSCAPS_PRIMARYSURFACE)
        return true;
    if (FDesc.Width < 1 || FDesc.Height < 1 || FDesc.Width > 16384 || FDesc.Height > 16384)
        return false;
    if (!(FDesc.Flags & SMDDSD_PIXELFORMAT)) {
        FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
        FDesc.Flags |= SMDDSD_PIXELFORMAT;
    }
    if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
        if (!(FDesc.PixelFormat.Flags & SMDDPF_ZBUFFER))
            FDesc.PixelFormat = SMDDPixelFormat{32, SMDDPF_ZBUFFER, 0, 32, 0, 0, 0, 0};
    } else if (FDesc.PixelFormat.BitCount != 32) {
        return false; // the layer keeps 32-bit colour only
    }
    // Rows are packed without padding: a surface 640 pixels wide has a pitch of 2560 bytes.
    FDesc.Pitch = int32_t(FDesc.Width * 4);
    FDesc.Flags |= SMDDSD_PITCH;
    if (S->RecordOnly)
        return true;
    if (!S->Current())
        return false;
    const int w = int(FDesc.Width), h = int(FDesc.Height);
    // A depth surface gets a renderbuffer and no texture. Its FTexture stays 0, which makes Bind
    // and Upload return early for it.
    if (FDesc.Caps & SMDDSCAPS_ZBUFFER) {
        S->Entries.GenRenderbuffers(1, &FDepth);
        S->Entries.BindRenderbuffer(GL_RENDERBUFFER, FDepth);
        S->Entries.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        return glGetError() == GL_NO_ERROR;
    }
    FTexture = NewTexture();
    FImages.push_back({FTexture, 0, 0});
    return glGetError() == GL_NO_ERROR;
}

// Steps through a ring of at most SMDD_RENAMES textures, made as they are first needed: image 0,
// 1, 2, 3, then 0 again. The image moved to holds undefined or older pixels, so the caller must
// overwrite all of it. Texture handles stay valid, as they refer to the surface and not to the GL
// name.
void SMDDSurfaceImpl::Rename()
{
    if (!FSampled || !(FDesc.Caps & SMDDSCAPS_TEXTURE) || FImages.empty() || !S->Current())
        return;
    FSampled = false;
    // Must come before FCurrent moves, or the old image's framebuffer would be stored under the
    // wrong index.
    SaveImage();
    FCurrent = (FCurrent + 1) % SMDD_RENAMES;
    if (FCurrent >= FImages.size())
        FImages.push_back({NewTexture(), 0, 0});
    FTexture = FImages[FCurrent].texture;
    FFramebuffer = FImages[FCurrent].framebuffer;
    FBoundDepth = FImages[FCurrent].boundDepth;
}

// Makes the framebuffer of the current image on first use and leaves it bound for both drawing and
// reading, which ReadBack and Blt rely on.
GLuint SMDDSurfaceImpl::Bind()
{
    if (!FTexture || !S->Current())
        return 0;
    if (!FFramebuffer) {
        S->Entries.GenFramebuffers(1, &FFramebuffer);
        S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        S->Entries.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
    } else {
        S->Entries.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    }
    // The depth attachment belongs to each framebuffer, so it is compared with what this image
    // last had. After a Rename to a new image FBoundDepth is 0 and the depth surface is attached
    // again; with no attached surface, depth 0 detaches the old one.
    const GLuint depth = FAttached ? FAttached->FDepth : 0;
    if (depth != FBoundDepth) {
        S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        FBoundDepth = depth;
    }
    return FFramebuffer;
}

int32_t SMDDSurfaceImpl::GetSurfaceDesc(SMDDSurfaceDesc *desc)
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
    desc->Surface = nullptr;
    return SMDD_OK;
}

// Hands out the memory copy, one lock at a time; the flags are only logged. The caller's changes
// reach the texture or the window in Unlock.
int32_t SMDDSurfaceImpl::Lock(const SMDDRect *rect, SMDDSurfaceDesc *desc, uint32_t flags)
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
    // Happens for a primary surface without a clipper window, or with a window of no area.
    if (FMemory.empty())
        return SMDDERR_GENERIC;
    FLocked = true;
    // Points at the rectangle's first pixel, while rows stay a full pitch apart. With a width of
    // 100, left 10 and top 2 give pixel 210.
    desc->Surface = FMemory.data() + size_t(r.top) * w + r.left;
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::Unlock(const SMDDRect *)
{
    if (!S->Call("Surface.Unlock"))
        return SMDDERR_GENERIC;
    if (!FLocked)
        return SMDDERR_INVALIDPARAMS;
    // The whole surface is shown or uploaded below, whatever rectangle was passed.
    FLocked = false;
    if (IsPrimary())
        ShowPrimary();
    else
        Upload();
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::IsLost()
{
    if (!S->Call("Surface.IsLost"))
        return SMDDERR_GENERIC;
    return FLost ? SMDDERR_SURFACELOST : SMDD_OK;
}

int32_t SMDDSurfaceImpl::Restore()
{
    if (!S->Call("Surface.Restore"))
        return SMDDERR_GENERIC;
    FLost = false;
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::GetBltStatus(uint32_t)
{
    return S->Call("Surface.GetBltStatus") ? SMDD_OK : SMDDERR_GENERIC;
}

int32_t SMDDSurfaceImpl::GetDC(SMDDContext **context)
{
    if (!S->Call("Surface.GetDC"))
        return SMDDERR_GENERIC;
    if (!context || IsPrimary() || (FDesc.Caps & SMDDSCAPS_ZBUFFER) || FContext)
        return SMDDERR_INVALIDPARAMS;
    if (FLost)
        return SMDDERR_SURFACELOST;
    ReadBack();
    // The context keeps a bare pointer into FMemory, so the vector must not be reallocated until
    // ReleaseDC. ReadBack keeps to this, as it reassigns only when the size differs.
    FContext = std::make_unique<SMDDContextImpl>(FMemory.data(), Width(), Height());
    *context = FContext.get();
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::ReleaseDC(SMDDContext *context)
{
    if (!S->Call("Surface.ReleaseDC"))
        return SMDDERR_GENERIC;
    if (!context || context != FContext.get())
        return SMDDERR_INVALIDPARAMS;
    // Drawing through the context changed only FMemory; the upload then brings the texture up to
    // date.
    FContext.reset();
    Upload();
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::SetClipper(SMDDClipper *clipper)
{
    if (!S->Call("Surface.SetClipper"))
        return SMDDERR_GENERIC;
    // The new clipper is referenced before the old one is released, so setting the same clipper
    // again cannot drop its last reference.
    if (clipper)
        clipper->AddRef();
    if (FClipper)
        FClipper->Release();
    FClipper = static_cast<SMDDClipperImpl *>(clipper);
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::AddAttachedSurface(SMDDSurface *surface)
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
    // This reference is held until DeleteAttachedSurface or the destructor. The GL attachment
    // itself is made by the next Bind.
    depth->AddRef();
    FAttached = depth;
    return SMDD_OK;
}

int32_t SMDDSurfaceImpl::DeleteAttachedSurface(uint32_t, SMDDSurface *surface)
{
    if (!S->Call("Surface.DeleteAttachedSurface"))
        return SMDDERR_GENERIC;
    // A null surface stands for whichever one is attached.
    if (!FAttached || (surface && surface != FAttached))
        return SMDDERR_NOTFOUND;
    FAttached->Release();
    FAttached = nullptr;
    return SMDD_OK;
}

// Each call makes a new texture object with its own handle. That object references this surface
// and so keeps it alive.
int32_t SMDDSurfaceImpl::QueryTexture(SMD3DTexture2 **texture)
{
    if (!S->Call("Surface.QueryTexture"))
        return SMDDERR_GENERIC;
    if (!texture || !(FDesc.Caps & SMDDSCAPS_TEXTURE))
        return SMDDERR_INVALIDPARAMS;
    *texture = new SMDDTextureImpl(S, this);
    return SMDD_OK;
}

void SMDDSurfaceImpl::SyncPrimarySize()
{
    if (!IsPrimary())
        return;
    int w = 0, h = 0;
    if (FClipper && FClipper->GetWindow())
        FClipper->GetWindow()->GetClientSize(w, h);
    FPrimaryWidth = std::max(w, 0);
    FPrimaryHeight = std::max(h, 0);
}

void SMDDSurfaceImpl::ShowPrimary()
{
    SyncPrimarySize();
    SMRenderWindow *window = FClipper ? FClipper->GetWindow() : nullptr;
    // The window may have changed size since FMemory was filled. A 100 x 50 picture has 5000
    // pixels; if the window now needs 120 x 50, or 6000, the frame is dropped instead of being
    // read past its end.
    if (window && FMemory.size() == size_t(FPrimaryWidth) * FPrimaryHeight && !FMemory.empty())
        window->ShowImage(reinterpret_cast<const uint8_t *>(FMemory.data()), FPrimaryWidth, FPrimaryHeight);
}

void SMDDSurfaceImpl::ReadBack()
{
    const size_t n = size_t(Width()) * Height();
    if (FMemory.size() != n)
        FMemory.assign(n, 0);
    // Only surfaces with the 3DDEVICE capability are read from GL; for others, and when nothing
    // can be bound, the memory copy stands as it is.
    if (!(FDesc.Caps & SMDDSCAPS_3DDEVICE) || !Bind())
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
}

void SMDDSurfaceImpl::Upload()
{
    if (!FTexture || !S->Current() || FMemory.empty())
        return;
    // Writes to the current image only, and leaves it bound on the active texture unit.
    glBindTexture(GL_TEXTURE_2D, FTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Width(), Height(), GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
}

// Clears the whole depth buffer through one scratch framebuffer that all surfaces share. Without a
// renderbuffer, as when only recording, it succeeds and does nothing.
int32_t SMDDSurfaceImpl::FillDepth(uint32_t value)
{
    if (!(FDesc.Caps & SMDDSCAPS_ZBUFFER))
        return SMDDERR_INVALIDPARAMS;
    if (!FDepth || !S->Current())
        return SMDD_OK;
    if (!S->ScratchFramebuffer)
        S->Entries.GenFramebuffers(1, &S->ScratchFramebuffer);
    S->Entries.BindFramebuffer(GL_FRAMEBUFFER, S->ScratchFramebuffer);
    S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    // The scratch framebuffer has no colour attachment, so colour drawing and reading are switched
    // off for it.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    // glClear obeys the scissor box and the depth mask; either could leave old depths behind. Both
    // settings stay changed afterwards.
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    // Maps the full 32-bit range onto 0 to 1: 0xFFFFFFFF gives 1.0 and 0x80000000 about 0.5.
    glClearDepth(double(value) / 4294967295.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Detached so that the scratch framebuffer does not keep a deleted renderbuffer's storage
    // alive.
    S->Entries.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    return SMDD_OK;
}

GLuint SMDDSurfaceImpl::NewTexture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // There is only one level. With GL's default mipmapping filter the texture would count as
    // incomplete, hence this limit and the plain filters.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width(), Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return name;
}

// FTexture, FFramebuffer and FBoundDepth are working copies of the current table entry, which is
// out of date until this runs.
void SMDDSurfaceImpl::SaveImage()
{
    if (FCurrent < FImages.size())
        FImages[FCurrent] = {FTexture, FFramebuffer, FBoundDepth};
}

int32_t SMDDSurfaceImpl::Blt(const SMDDRect *dest, SMDDSurface *source, const SMDDRect *sourceRect,
                             uint32_t flags, uint32_t depthFill)
{
    if (!S->Call("Surface.Blt " + SMHex(flags)))
        return SMDDERR_GENERIC;
    if (FLost)
        return SMDDERR_SURFACELOST;
    if (flags & SMDDBLT_DEPTHFILL)
        return FillDepth(depthFill);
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
    if (IsPrimary() && sr == all && dr == all && w == from->Width() && h == from->Height() &&
        (from->FDesc.Caps & SMDDSCAPS_3DDEVICE) && from->Bind()) {
        FMemory.resize(size_t(w) * h);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, FMemory.data());
        ShowPrimary();
        return SMDD_OK;
    }
    // Fills the source's memory before the check below looks at whether it is empty.
    from->ReadBack();
    const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left,
              dh = dr.bottom - dr.top;
    // The source rectangle must lie inside its surface, while the destination may hang over the
    // edges and is cut.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sr.left < 0 || sr.top < 0 || sr.right > from->Width() ||
        sr.bottom > from->Height() || from->FMemory.empty())
        return SMDDERR_INVALIDPARAMS;
    // Pixels outside the destination must survive, since the whole picture is shown or uploaded at
    // the end.
    if (IsPrimary())
        FMemory.resize(size_t(w) * h);
    else
        ReadBack();
    // The visible part, as the clipper cuts it.
    const SMDDRect visible = SMIntersect(dr, {0, 0, w, h});
    // Same size: rows are copied, shifted by what was cut off. With dr.left -10 and sr.left 0, the
    // visible part starts at 0 and reads from source column 10.
    if (sw == dw && sh == dh) {
        for (int y = visible.top; y < visible.bottom; ++y)
            std::memcpy(&FMemory[size_t(y) * w + visible.left],
                        &from->FMemory[size_t(sr.top + y - dr.top) * from->Width() + sr.left + visible.left -
                                       dr.left],
                        size_t(visible.right - visible.left) * 4);
    } else {
        for (int y = visible.top; y < visible.bottom; ++y) {
            // Nearest pixel, rounded down: shrinking 100 rows to 50, destination row 10 takes
            // source row 20. As y - dr.top stays below dh, sy stays inside the source rectangle.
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

} // namespace SMDDDetail

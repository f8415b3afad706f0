/*
 * Keeps a power-of-two texture surface for an image and uploads the image's pixels into it. The
 * constructor only works out the sizes and the surface description; Rebuild creates the surface on
 * first use or after FreeResources, then fills it by one of two copy routines, and FValid is set
 * only once the copy has succeeded. The cache hands new textures its DirectDraw object, format and
 * copy choice, and holds a reference to each until ClearTextures.
 */
#include "d3dtexture.h"

#include <cstring>
#include <new>

namespace {

// Doubles from 1, so 300 gives 512, 256 stays 256 and 0 gives 1; the limit of 2^30 keeps the shift
// from overflowing.
int32_t PowerOfTwoAtLeast(uint32_t side)
{
    int32_t p = 1;
    while (static_cast<uint32_t>(p) < side && p < (1 << 30))
        p <<= 1;
    return p;
}

} // namespace

CD3DTexture::CD3DTexture(CTextureNode *image, SMDirectDraw *directDraw, const SMDDPixelFormat *format,
                         uint8_t directCopy)
    : CRenderSurface(image), FSurfaceDesc(std::make_unique<SMDDSurfaceDesc>()), FDirectDraw(directDraw)
{
    if (FDirectDraw)
        FDirectDraw->AddRef();
    if (image)
        image->SetSurface(this);
    const uint32_t w = image ? image->GetWidth() : 0, h = image ? image->GetHeight() : 0;
    FWidth = PowerOfTwoAtLeast(w);
    FHeight = PowerOfTwoAtLeast(h);
    FExactSize = static_cast<uint32_t>(FWidth) == w && static_cast<uint32_t>(FHeight) == h;
    SMDDSurfaceDesc &d = *FSurfaceDesc;
    d.Size = 124;
    d.Flags = SMDDSD_CAPS | SMDDSD_HEIGHT | SMDDSD_WIDTH | SMDDSD_PIXELFORMAT | SMDDSD_MIPMAPCOUNT;
    d.Height = static_cast<uint32_t>(FHeight);
    d.Width = static_cast<uint32_t>(FWidth);
    d.MipMapCount = 1;
    if (format)
        d.PixelFormat = *format;
    d.Caps = SMDDSCAPS_TEXTURE | SMDDSCAPS_MIPMAP | SMDDSCAPS_COMPLEX;
    d.Caps2 = SMDDSCAPS2_HINTSTATIC;
    FSecondFlag = directCopy;
}

CD3DTexture::~CD3DTexture()
{
    if (FDirectDraw)
        FDirectDraw->Release();
    if (FSurface)
        FSurface->Release();
    if (FTexture)
        FTexture->Release();
}

bool CD3DTexture::BelongsTo(const CD3DTextureCache &cache) const
{
    return FDirectDraw && FDirectDraw == cache.GetCacheDirectDraw();
}

void CD3DTexture::FreeResources()
{
    FValid = 0;
    if (FSurface)
        FSurface->Release();
    FSurface = nullptr;
    if (FTexture)
        FTexture->Release();
    FTexture = nullptr;
}

bool CD3DTexture::Rebuild()
{
    FValid = 0;
    if (!FDirectDraw || !FSource)
        return false;
    if (!FTexture) {
        SMDDSurfaceDesc desc = *FSurfaceDesc;
        if (FDirectDraw->CreateSurface(&desc, &FSurface) != SMDD_OK) {
            FSurface = nullptr;
            return false;
        }
        if (FSurface->QueryTexture(&FTexture) != SMDD_OK) {
            FTexture = nullptr;
            FreeResources();
            return false;
        }
    }
    const int32_t w = static_cast<int32_t>(FSource->GetWidth()),
                  h = static_cast<int32_t>(FSource->GetHeight());
    const uint8_t *pixels = FSource->GetPixels();
    // The surface size was fixed in the constructor: an image 300 wide got 512, so if it has grown
    // to 600 it is refused here instead of being written past the surface.
    if (!pixels || w > FWidth || h > FHeight)
        return false;
    const bool copied = FSecondFlag ? CopyDirect(w, h, pixels) : CopyThroughContext(w, h, pixels);
    // The surface is dropped after a failed copy, so the next Rebuild starts with a new one.
    if (!copied) {
        FreeResources();
        return false;
    }
    FValid = 1;
    return true;
}

bool CD3DTexture::CopyThroughContext(int32_t w, int32_t h, const uint8_t *pixels)
{
    SMDDContext *dc = nullptr;
    if (FSurface->GetDC(&dc) != SMDD_OK)
        return false;
    SMBitmapInfo info;
    info.Width = w;
    info.Height = -h; // top-down
    info.BitCount = 32;
    dc->SetDIBitsToDevice(0, 0, w, h, 0, 0, 0, h, pixels, &info, SMGDI_DIB_RGB_COLORS);
    // For a 300 x 200 image on a 512 x 256 surface this clears columns 300 to 511 beside the
    // image, then rows 200 to 255 across the full width.
    if (!FExactSize) {
        dc->FillRect({w, 0, FWidth, h}, 0);
        dc->FillRect({0, h, FWidth, FHeight}, 0);
    }
    FSurface->ReleaseDC(dc);
    return true;
}

bool CD3DTexture::CopyDirect(int32_t w, int32_t h, const uint8_t *pixels)
{
    SMDDSurfaceDesc locked;
    if (FSurface->Lock(nullptr, &locked, SMDDLOCK_WAIT | SMDDLOCK_WRITEONLY | SMDDLOCK_NOSYSLOCK) != SMDD_OK)
        return false;
    auto *base = static_cast<uint8_t *>(locked.Surface);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    for (int32_t y = 0; y < FHeight; ++y) {
        // Rows are stepped by the pitch the lock reports, which can exceed the width in bytes. The
        // pixels go in unconverted at four bytes each, so the texture format must match the
        // image's.
        uint8_t *row = base + static_cast<size_t>(y) * locked.Pitch;
        // The padding of a side that is not a power of two is made black, as
        // the context path does; stale memory would show at the edges.
        if (y < h) {
            std::memcpy(row, pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
            std::memset(row + rowBytes, 0, static_cast<size_t>(FWidth - w) * 4);
        } else {
            std::memset(row, 0, static_cast<size_t>(FWidth) * 4);
        }
    }
    FSurface->Unlock(nullptr);
    return true;
}

CD3DTextureCache::~CD3DTextureCache()
{
    ClearTextures();
}

CD3DTexture *CD3DTextureCache::CreateTexture(CTextureNode *image)
{
    if (!FCacheDirectDraw || !image)
        return nullptr;
    auto *texture = new (std::nothrow) CD3DTexture(image, FCacheDirectDraw, &FTextureFormat, FDirectCopy);
    if (!texture)
        return nullptr;
    // This is the cache's own reference, given back in ClearTextures; the image holds the texture
    // separately.
    texture->AddRef();
    FTextures.push_back(texture);
    return texture;
}

void CD3DTextureCache::ReleaseTextures()
{
    // The entries stay in the list, so each texture can be filled again by its own Rebuild.
    for (CD3DTexture *texture : FTextures)
        texture->FreeResources();
}

void CD3DTextureCache::ClearTextures()
{
    // Each entry is cleared before its reference goes, which may delete the
    // texture.
    for (auto &entry : FTextures) {
        CD3DTexture *texture = entry;
        entry = nullptr;
        // The image may still hold the texture after the release below, so its surfaces are
        // dropped explicitly first.
        texture->FreeResources();
        texture->Release();
    }
    FTextures.clear();
}

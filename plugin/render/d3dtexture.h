#pragma once
// The Direct3D form of one image of the world: a texture surface of the
// layer sized up to powers of two and filled from the image's 32-bit pixels.
// The image keeps it as its render surface and has it upload again when its
// pixels change; the device's texture cache makes one per image and drops
// the surfaces of all of them when the device loses its own.

#include "checkedpointer.h"
#include "containers.h"
#include "smplugindirectdraw.h"
#include "texturenodes.h"

#include <cstdint>
#include <memory>
#include <vector>

class CD3DTextureCache;

class CD3DTexture : public CRenderSurface
{
  public:
    // Attaches itself to the image (which takes a reference) and keeps a
    // reference to the DirectDraw object.
    CD3DTexture(CTextureNode *image, SMDirectDraw *directDraw, const SMDDPixelFormat *format,
                uint8_t directCopy);
    ~CD3DTexture() override;

    // Fills the surface from the image (creating it first when needed);
    // false, with no surface kept, when the layer refuses.
    bool Rebuild() override;
    // Drops the surface and its texture; the next upload makes them again.
    void FreeResources() override;

    SMD3DTexture2 *GetTexture() const { return FTexture; }
    SMDDSurface *GetTextureSurface() const { return FSurface; }
    const SMDDSurfaceDesc &GetSurfaceDesc() const { return *FSurfaceDesc; }
    int32_t GetSurfaceWidth() const { return FWidth; }
    int32_t GetSurfaceHeight() const { return FHeight; }
    bool IsPowerOfTwo() const { return FExactSize != 0; }
    // Whether the cache's DirectDraw object made it (handles are its own).
    bool BelongsTo(const CD3DTextureCache &cache) const;

  private:
    bool CopyThroughContext(int32_t w, int32_t h, const uint8_t *pixels);
    bool CopyDirect(int32_t w, int32_t h, const uint8_t *pixels);

    std::unique_ptr<SMDDSurfaceDesc> FSurfaceDesc;
    SMDirectDraw *FDirectDraw = nullptr;
    SMD3DTexture2 *FTexture = nullptr;
    SMDDSurface *FSurface = nullptr;
};

// The textures a Direct3D device made, and what it hands new ones.
class CD3DTextureCache
{
  public:
    CD3DTextureCache() = default;
    virtual ~CD3DTextureCache();
    CD3DTextureCache(const CD3DTextureCache &) = delete;
    CD3DTextureCache &operator=(const CD3DTextureCache &) = delete;

    // The DirectDraw object new textures are made from (the device's).
    void SetDirectDraw(SMDirectDraw *directDraw) { FCacheDirectDraw = directDraw; }
    // A new texture of the image (attached to it); null without DirectDraw.
    CD3DTexture *CreateTexture(CTextureNode *image);
    // Every texture drops its surfaces.
    void ReleaseTextures();
    // Forgets every texture (releasing the cache's references).
    void ClearTextures();
    size_t GetTextureCount() const { return FTextures.size(); }

    uint8_t FDirectCopy = 0;
    SMDDPixelFormat FTextureFormat;

    SMDirectDraw *GetCacheDirectDraw() const { return FCacheDirectDraw; }

  protected:
    SMDirectDraw *FCacheDirectDraw = nullptr;
    std::vector<TCheckedPtr<CD3DTexture, "CD3DTextureCache::FTextures">> FTextures;
};

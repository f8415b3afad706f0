/*
 * Draws the queued render lists through Direct3D, either straight into the back buffer or, at
 * scale 2 x 2, tile by tile into a texture that is then shrunk into the back buffer. Init has to
 * succeed before SetSize can build the surfaces through MakeSurfaces. PrepareView sets the view
 * centre and near plane for the drawing; RenderQueued sorts and merges the queue, then runs
 * DrawTile and ComposeTile for each tile in turn. One depth buffer serves both targets, and
 * MoveDepth carries it between them. When BeginFrame finds a surface lost, the whole set is
 * dropped until the next SetSize.
 */
#include "d3ddevice.h"

#include "camera.h"
#include "clipper.h"
#include "displaysystem.h"

#include <algorithm>
#include <new>

namespace {

// The adapter and driver the device was made for.
constexpr uint32_t ZRENDER_D3D_VENDOR = 0x10DE;
constexpr uint32_t ZRENDER_D3D_MIN_DEVICE = 0x20;
constexpr uint32_t ZRENDER_D3D_MIN_BUILD = 340;

// Clearing the pointer makes a second release harmless, so ReleaseSurfaces can run on a half-built
// or already empty set.
template <typename T> void ReleaseInto(T *&object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// True only when all of the bits are set, not just some of them.
bool Has(uint32_t value, uint32_t bits)
{
    return (value & bits) == bits;
}

// Enumeration callback: context is the vector that collects the formats. Returning OK keeps the
// enumeration going to the last format.
int32_t AppendFormat(SMDDPixelFormat *format, void *context)
{
    static_cast<std::vector<SMDDPixelFormat> *>(context)->push_back(*format);
    return SMDDENUMRET_OK;
}

int32_t PowerOfTwoTile(int32_t span)
{
    // The smallest t >= 2 with 4 t > span: a target row takes 2 to 4 tiles.
    int32_t t = 2;
    // A span of 2000 stops at 512, which makes 4 tiles; a span of 2048 goes on to 1024, which
    // makes 2.
    while (4 * t <= span)
        t <<= 1;
    return t;
}

} // namespace

// Makes the device copy a texture unchanged: the depth test always passes, blending takes source
// times one plus target times zero, and stage 0 hands on the texture's colour and alpha alone, so
// the vertices need no colour. Linear filtering blends neighbouring texels when the picture is
// shrunk. The states stay set after the call.
void SetPictureCopyStates(SMD3DDevice3 *device, uint32_t depthWrite)
{
    const uint32_t states[][2] = {{SMD3DRS_SPECULARENABLE, 0},          {SMD3DRS_ZFUNC, SMD3DCMP_ALWAYS},
                                  {SMD3DRS_ZWRITEENABLE, depthWrite},   {SMD3DRS_SRCBLEND, SMD3DBLEND_ONE},
                                  {SMD3DRS_DESTBLEND, SMD3DBLEND_ZERO}, {SMD3DRS_WRAP0, 0}};
    for (const auto &s : states)
        device->SetRenderState(s[0], s[1]);
    const uint32_t stage[][3] = {{0, SMD3DTSS_MINFILTER, SMD3DTFILTER_LINEAR},
                                 {0, SMD3DTSS_MAGFILTER, SMD3DTFILTER_LINEAR},
                                 {0, SMD3DTSS_TEXCOORDINDEX, 0},
                                 {0, SMD3DTSS_ADDRESS, SMD3DTADDRESS_CLAMP},
                                 {0, SMD3DTSS_COLORARG1, SMD3DTA_TEXTURE},
                                 {0, SMD3DTSS_COLOROP, SMD3DTOP_SELECTARG1},
                                 {0, SMD3DTSS_ALPHAARG1, SMD3DTA_TEXTURE},
                                 {0, SMD3DTSS_ALPHAOP, SMD3DTOP_SELECTARG1},
                                 {1, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE},
                                 {1, SMD3DTSS_ALPHAOP, SMD3DTOP_DISABLE}};
    for (const auto &s : stage)
        device->SetTextureStageState(s[0], s[1], s[2]);
}

CD3DDevice::CD3DDevice()
{
    // Marks the end of a tile's chain. DrawTile compares a chain's first node with its address to
    // recognise an empty tile.
    FTileEnd.next = nullptr;
}

CD3DDevice::~CD3DDevice()
{
    // The helpers and textures that work with the device go first, then the device, then its
    // surfaces, and the DirectDraw object that everything was created from goes last. At scale 1
    // the render target and back buffer are the same surface, but each pointer holds its own
    // reference, so both releases are due.
    FTileGrid.reset();
    FDepthFormats.clear();
    FTextureFormats.clear();
    FTranslator.reset();
    FClipper.reset();
    ClearTextures();
    ReleaseInto(FDevice3);
    ReleaseInto(FDepthBuffer);
    ReleaseInto(FRenderTarget);
    ReleaseInto(FRenderTexture);
    ReleaseInto(FBackBuffer);
    ReleaseInto(FTileViewport);
    ReleaseInto(FScreenViewport);
    ReleaseInto(FDirect3D);
    ReleaseInto(FDirectDraw);
}

uint32_t CD3DDevice::GetType()
{
    // The first character sits in the lowest byte, so in little-endian memory the value reads
    // D3D6.
    return 'D' | '3' << 8 | 'D' << 16 | static_cast<uint32_t>('6') << 24;
}

// Tests the description that the device enumeration left in FChosen. The Flags come first because
// they tell which parts of the description are filled in. Two texture stages, non-square textures
// up to 2048 and vertices that are already transformed and lit are among the requirements; a
// single missing one rejects the device.
bool CD3DDevice::CheckCaps() const
{
    const SMD3DDeviceDesc &d = FChosen.desc;
    return Has(d.Flags, SMD3DDD_DEVCAPS | SMD3DDD_TRICAPS | SMD3DDD_DEVICERENDERBITDEPTH) &&
           Has(d.DevCaps, SMD3DDEVCAPS_FLOATTLVERTEX | SMD3DDEVCAPS_DRAWPRIMTLVERTEX) &&
           !(d.DevCaps & SMD3DDEVCAPS_SEPARATETEXTUREMEMORIES) && d.MaxTextureBlendStages >= 2 &&
           d.MaxSimultaneousTextures >= 2 && d.MinTextureWidth <= 1 && d.MinTextureHeight <= 1 &&
           d.MaxTextureWidth >= 2048 && d.MaxTextureHeight >= 2048 &&
           Has(d.TextureOpCaps, SMD3DTEXOPCAPS_DISABLE | SMD3DTEXOPCAPS_SELECTARG1 | SMD3DTEXOPCAPS_MODULATE |
                                    SMD3DTEXOPCAPS_ADD) &&
           Has(d.RasterCaps, SMD3DPRASTERCAPS_SUBPIXEL) &&
           Has(d.ZCmpCaps, SMD3DPCMPCAPS_EQUAL | SMD3DPCMPCAPS_LESSEQUAL) &&
           Has(d.SrcBlendCaps, SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_SRCALPHA) &&
           Has(d.DestBlendCaps, SMD3DPBLENDCAPS_ZERO | SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_INVSRCALPHA) &&
           Has(d.ShadeCaps, SMD3DPSHADECAPS_COLORGOURAUDRGB | SMD3DPSHADECAPS_SPECULARGOURAUDRGB) &&
           Has(d.TextureCaps, SMD3DPTEXTURECAPS_PERSPECTIVE) &&
           !(d.TextureCaps & SMD3DPTEXTURECAPS_SQUAREONLY) &&
           Has(d.TextureFilterCaps, SMD3DPTFILTERCAPS_MINFPOINT | SMD3DPTFILTERCAPS_MINFLINEAR |
                                        SMD3DPTFILTERCAPS_MAGFPOINT | SMD3DPTFILTERCAPS_MAGFLINEAR) &&
           Has(d.TextureAddressCaps, SMD3DPTADDRESSCAPS_WRAP | SMD3DPTADDRESSCAPS_CLAMP);
}

// Sets up what outlives a change of size: the DirectDraw and Direct3D objects, the chosen device,
// both viewports, the clipper and the format lists. After a failure the objects made so far stay
// in their members until the destructor releases them.
bool CD3DDevice::Init()
{
    FDirectDraw = SMCreateDirectDraw();
    if (!FDirectDraw)
        return false;
    if (FDirectDraw->Initialize(nullptr) != SMDD_OK ||
        FDirectDraw->SetCooperativeLevel(nullptr, SMDDSCL_NORMAL) != SMDD_OK)
        return false;
    if (FDirectDraw->QueryDirect3D(&FDirect3D) != SMDD_OK) {
        // A pointer from a failed call is cleared here and below, so that the destructor never
        // releases it.
        FDirect3D = nullptr;
        return false;
    }
    if (FDirect3D->EnumDevices(EnumDevicesCallback, &FChosen) != SMDD_OK || !CheckCaps())
        return false;
    // These are the values the depth-enable render state takes: 2 for a w-buffer where the device
    // has one, 1 for a z-buffer. MakeSurfaces passes the number on as it is.
    FDepthMode = (FChosen.desc.RasterCaps & SMD3DPRASTERCAPS_WBUFFER) ? 2 : 1;
    if (FDirect3D->CreateViewport(&FTileViewport) != SMDD_OK) {
        FTileViewport = nullptr;
        return false;
    }
    if (FDirect3D->CreateViewport(&FScreenViewport) != SMDD_OK) {
        FScreenViewport = nullptr;
        return false;
    }
    FClipper.reset(new (std::nothrow) CPrimitiveClipper);
    if (!FClipper)
        return false;
    FClipper->Attach(this);
    // The formats come from a device on a passing primary surface.
    SMDDSurfaceDesc desc;
    desc.Size = 124;
    desc.Flags = SMDDSD_CAPS;
    desc.Caps = SMDDSCAPS_PRIMARYSURFACE | SMDDSCAPS_3DDEVICE;
    SMDDSurface *primary = nullptr;
    if (FDirectDraw->CreateSurface(&desc, &primary) != SMDD_OK)
        return false;
    SMD3DDevice3 *device = nullptr;
    if (FDirect3D->CreateDevice(FChosen.guid, primary, &device) != SMDD_OK) {
        primary->Release();
        return false;
    }
    FTextureFormats.clear();
    FDepthFormats.clear();
    const bool listed = device->EnumTextureFormats(AppendFormat, &FTextureFormats) == SMDD_OK &&
                        FDirect3D->EnumZBufferFormats(FChosen.guid, AppendFormat, &FDepthFormats) == SMDD_OK;
    // Both are released before the result is looked at, so a failed enumeration leaves neither
    // behind.
    device->Release();
    primary->Release();
    if (!listed)
        return false;
    // The first format with 32 bits, RGB and alpha wins, in the order the device lists them.
    auto format = std::find_if(FTextureFormats.begin(), FTextureFormats.end(), [](const SMDDPixelFormat &f) {
        return f.BitCount == 32 && Has(f.Flags, SMDDPF_RGB | SMDDPF_ALPHAPIXELS);
    });
    if (format == FTextureFormats.end())
        return false;
    FTextureFormat = *format;
    // Textures are copied into locked memory on the NT platform only.
    FDirectCopy = ((GetDisplaySystem().GetWindowsVersion() >> 16) & 3) == 2;
    SMDDDeviceIdentifier id;
    if (FDirectDraw->GetDeviceIdentifier(&id) != SMDD_OK)
        return false;
    if (id.VendorId != ZRENDER_D3D_VENDOR || id.DeviceId < ZRENDER_D3D_MIN_DEVICE)
        return false;
    // The build is the low 16 bits: 0x0154 is 340 and just passes, whatever the upper half holds.
    return (id.ProductVersionLS & 0xFFFF) >= ZRENDER_D3D_MIN_BUILD;
}

// Drops everything that depends on the window size and keeps what Init made, so SetSize can build
// a new set. What uses the device goes before it, as in the destructor.
void CD3DDevice::ReleaseSurfaces()
{
    ReleaseTextures();
    FTranslator.reset();
    FTileGrid.reset();
    ReleaseInto(FDevice3);
    ReleaseInto(FDepthBuffer);
    ReleaseInto(FRenderTarget);
    ReleaseInto(FRenderTexture);
    ReleaseInto(FBackBuffer);
}

// The new size is stored and the old surfaces are released before any check, so a call that
// returns false also leaves the device without surfaces.
bool CD3DDevice::SetSize(int32_t width, int32_t height)
{
    FWidth = width;
    FHeight = height;
    ReleaseSurfaces();
    if (FFrameFlag)
        return false;
    // An empty size is a valid request to hold no surfaces; BeginFrame uses it that way.
    if (width <= 0 || height <= 0)
        return true;
    if (!FDirectDraw || !FDirect3D || !FTileViewport || !FScreenViewport) {
        return false;
    }
    // A partly built set is taken down again, so after SetSize there is either a complete set or
    // none.
    if (!MakeSurfaces(width, height)) {
        ReleaseSurfaces();
        return false;
    }
    return true;
}

// Builds the back buffer, render target, depth buffer, device and translator for one size. It
// returns at the first failure without cleaning up, which is left to SetSize. Success leaves the
// depth buffer attached to the render target and that target selected.
bool CD3DDevice::MakeSurfaces(int32_t width, int32_t height)
{
    SMDDSurfaceDesc desc;
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
    desc.Caps = SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY;
    desc.Width = static_cast<uint32_t>(width);
    desc.Height = static_cast<uint32_t>(height);
    if (FXScale == 1 && FYScale == 1) {
        FTileWidth = width;
        FTileHeight = height;
        if (FDirectDraw->CreateSurface(&desc, &FBackBuffer) != SMDD_OK) {
            FBackBuffer = nullptr;
            return false;
        }
        FRenderTarget = FBackBuffer;
        // One surface under two pointers needs a second reference, since each pointer is released
        // separately.
        FRenderTarget->AddRef();
    } else {
        FTileWidth = PowerOfTwoTile(FXScale * width);
        FTileHeight = PowerOfTwoTile(FYScale * height);
        // With fields only every other row is drawn, so the grid covers half the scaled height.
        // The tile height still comes from the full one.
        const int32_t targetHeight = FInterlaced ? FYScale * height / 2 : FYScale * height;
        FTileGrid.reset(new (std::nothrow)
                            CD3DTileGrid(FXScale * width, targetHeight, FTileWidth, FTileHeight));
        if (!FTileGrid)
            return false;
        SMDDSurfaceDesc tile;
        tile.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT | SMDDSD_MIPMAPCOUNT;
        tile.MipMapCount = 1;
        tile.Caps = SMDDSCAPS_TEXTURE | SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY | SMDDSCAPS_MIPMAP |
                    SMDDSCAPS_COMPLEX;
        tile.Caps2 = 4;
        tile.Width = static_cast<uint32_t>(FTileWidth);
        tile.Height = static_cast<uint32_t>(FTileHeight);
        if (FDirectDraw->CreateSurface(&tile, &FRenderTarget) != SMDD_OK) {
            FRenderTarget = nullptr;
            return false;
        }
        // The texture is a second interface to the tile surface: DrawTile draws into the surface
        // and ComposeTile reads it through the texture.
        if (FRenderTarget->QueryTexture(&FRenderTexture) != SMDD_OK) {
            FRenderTexture = nullptr;
            return false;
        }
        if (FDirectDraw->CreateSurface(&desc, &FBackBuffer) != SMDD_OK) {
            FBackBuffer = nullptr;
            return false;
        }
    }
    SMDDSurfaceDesc target;
    FRenderTarget->GetSurfaceDesc(&target);
    // The depth format has to match the render target's bits per pixel; without such a format no
    // size can be set up.
    auto depth = std::find_if(FDepthFormats.begin(), FDepthFormats.end(), [&](const SMDDPixelFormat &f) {
        return f.BitCount == target.PixelFormat.BitCount;
    });
    if (depth == FDepthFormats.end())
        return false;
    SMDDSurfaceDesc z;
    z.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT | SMDDSD_PIXELFORMAT;
    z.Caps = SMDDSCAPS_ZBUFFER | SMDDSCAPS_VIDEOMEMORY;
    // Window size is enough for the tiles too: from a scaled span of 4 on, PowerOfTwoTile returns
    // at most half the span, and half of twice the window is the window itself.
    z.Width = desc.Width;
    z.Height = desc.Height;
    z.PixelFormat = *depth;
    if (FDirectDraw->CreateSurface(&z, &FDepthBuffer) != SMDD_OK) {
        FDepthBuffer = nullptr;
        return false;
    }
    // The depth buffer has to hang on the surface before a device is made for it, or the device
    // would have no depth buffering.
    if (FBackBuffer->AddAttachedSurface(FDepthBuffer) != SMDD_OK)
        return false;
    if (FDirect3D->CreateDevice(FChosen.guid, FBackBuffer, &FDevice3) != SMDD_OK) {
        FDevice3 = nullptr;
        return false;
    }
    SMD3DViewportDesc tileView, screenView;
    tileView.Width = static_cast<uint32_t>(FTileWidth);
    tileView.Height = static_cast<uint32_t>(FTileHeight);
    screenView.Width = desc.Width;
    screenView.Height = desc.Height;
    // The viewports come from Init and outlive each device, so they have to join the new one
    // before they can be given a size or be selected.
    if (FDevice3->AddViewport(FTileViewport) != SMDD_OK ||
        FDevice3->AddViewport(FScreenViewport) != SMDD_OK ||
        FTileViewport->SetViewport2(tileView) != SMDD_OK ||
        FScreenViewport->SetViewport2(screenView) != SMDD_OK ||
        FDevice3->SetCurrentViewport(FTileViewport) != SMDD_OK)
        return false;
    // World and view stay the identity because the lists are already in view space; PrepareView
    // sets the projection.
    static const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t states[][2] = {{SMD3DRS_DITHERENABLE, 1},
                                  {SMD3DRS_SUBPIXEL, 1},
                                  {SMD3DRS_CULLMODE, SMD3DCULL_NONE},
                                  {SMD3DRS_ZENABLE, static_cast<uint32_t>(FDepthMode)},
                                  {SMD3DRS_ZVISIBLE, 1},
                                  {SMD3DRS_ZWRITEENABLE, 1},
                                  {SMD3DRS_ZFUNC, SMD3DCMP_LESSEQUAL},
                                  {SMD3DRS_SRCBLEND, SMD3DBLEND_ONE},
                                  {SMD3DRS_DESTBLEND, SMD3DBLEND_ZERO},
                                  {SMD3DRS_ROP2, SMR2_COPYPEN},
                                  {SMD3DRS_SPECULARENABLE, 1},
                                  {SMD3DRS_FILLMODE, SMD3DFILL_SOLID},
                                  {SMD3DRS_SHADEMODE, SMD3DSHADE_GOURAUD},
                                  {SMD3DRS_TEXTUREADDRESS, SMD3DTADDRESS_WRAP},
                                  {SMD3DRS_TEXTUREPERSPECTIVE, 1},
                                  {SMD3DRS_ALPHABLENDENABLE, 1}};
    if (FDevice3->BeginScene() != SMDD_OK)
        return false;
    // After the first failure the remaining calls are skipped, but EndScene still runs, so the
    // scene never stays open.
    bool ok = true;
    for (const auto &s : states)
        ok = ok && FDevice3->SetRenderState(s[0], s[1]) == SMDD_OK;
    for (uint32_t wrap = 0; wrap < 8; ++wrap)
        ok = ok && FDevice3->SetRenderState(SMD3DRS_WRAP0 + wrap, 0) == SMDD_OK;
    for (uint32_t stage = 0; stage < 8; ++stage)
        ok = ok && FDevice3->SetTextureStageState(stage, SMD3DTSS_MIPFILTER, SMD3DTFP_NONE) == SMDD_OK;
    ok = ok && FDevice3->SetTransform(SMD3DTRANSFORMSTATE_WORLD, IDENTITY) == SMDD_OK;
    ok = ok && FDevice3->SetTransform(SMD3DTRANSFORMSTATE_VIEW, IDENTITY) == SMDD_OK;
    if (FDevice3->EndScene() != SMDD_OK || !ok)
        return false;
    FTranslator.reset(new (std::nothrow) CD3DPrimitiveBuffer);
    if (!FTranslator || !FTranslator->Init(this, this, FDevice3))
        return false;
    SetDirectDraw(FDirectDraw);
    // The device was made with the depth buffer on the back buffer, while drawing starts on the
    // render target. At scale 1 both are the same surface and nothing moves.
    if (!MoveDepth(FBackBuffer, FRenderTarget))
        return false;
    return FDevice3->SetRenderTarget(FRenderTarget, 0) == SMDD_OK &&
           FDevice3->SetCurrentViewport(FTileViewport) == SMDD_OK;
}

// The depth buffer is attached to one surface at a time, so it is taken off the old one before the
// new one gets it. It has to follow each change of render target.
bool CD3DDevice::MoveDepth(SMDDSurface *from, SMDDSurface *to)
{
    if (from == to)
        return true;
    return from->DeleteAttachedSurface(0, FDepthBuffer) == SMDD_OK &&
           to->AddAttachedSurface(FDepthBuffer) == SMDD_OK;
}

// Other factors are refused without a change. The existing surfaces are not remade here, so
// SetSize has to follow for new factors to take effect.
bool CD3DDevice::SetScale(int32_t xFactor, int32_t yFactor)
{
    if ((xFactor != 1 && xFactor != 2) || (yFactor != 1 && yFactor != 2))
        return false;
    // The tiles are made for 2 x 2 only.
    FXScale = FYScale = 2;
    return true;
}

// Only notes the colour; ClearTile does the clearing when the queue is drawn, once per tile. It
// also ends an earlier depth-only request, which otherwise stays in force from frame to frame.
bool CD3DDevice::Clear(uint32_t colour)
{
    FClearColour = colour;
    FDepthOnlyClear = 0;
    return true;
}

bool CD3DDevice::SetDepthOnlyClear()
{
    FDepthOnlyClear = 1;
    return true;
}

// Returns true only when all surfaces exist and none is lost.
bool CD3DDevice::BeginFrame()
{
    if (!FBackBuffer || !FRenderTarget || !FDepthBuffer || !FDevice3)
        return false;
    if (FBackBuffer->IsLost() == SMDD_OK && FRenderTarget->IsLost() == SMDD_OK &&
        FDepthBuffer->IsLost() == SMDD_OK)
        return true;
    // This also sets the stored size to zero, so the caller has to pass the real size to SetSize
    // before drawing can go on.
    SetSize(0, 0);
    return false;
}

// Derives the screen mapping, near plane and projection for the current camera. The view matrix is
// written to out only if there is a camera; otherwise out comes back untouched.
float *CD3DDevice::PrepareView(float *out)
{
    const float targetWidth = static_cast<float>(FXScale * FWidth);
    const float targetHeight = static_cast<float>(FYScale * FHeight);
    FViewCentreX = targetWidth / 2;
    // Projected x is x / z with z negative, so the left edge x = z has the value 1. Centre plus a
    // negative half width then gives 0: at a target width of 1600, 800 - 800.
    FViewHalfWidth = -targetWidth / 2;
    // A field has half the rows, so its centre lies at a quarter of the scaled height.
    FViewCentreY = FViewHalfHeight = FInterlaced ? targetHeight / 4 : targetHeight / 2;
    float zNear = -1e-10f;
    if (FCamera) {
        // Depths are scaled so that the far plane is at -1: near 0.1 and far 1000 give -0.0001.
        zNear = -(FCamera->GetNearDistance() / FCamera->GetFarDistance());
        // Written as a negation so that a NaN, as from 0 / 0, also falls back to the limit.
        if (!(zNear <= -1e-10f))
            zNear = -1e-10f;
    }
    FZNear = zNear;
    FZNearScaled = zNear;
    // The clipper cuts at the same near plane that the projection below is built from; the two
    // have to stay equal.
    if (FClipper)
        FClipper->SetNearZ(zNear);
    if (FDevice3) {
        float projection[16] = {};
        projection[0] = 1;
        projection[5] = 1;
        // Maps depth -zNear to 0 and depth 1 to 1. With zNear -0.001, depth 0.001 gives (0.001 -
        // 0.001) / 0.999 = 0.
        projection[10] = 1 / (1 + zNear);
        projection[11] = 1;
        projection[14] = zNear / (1 + zNear);
        FDevice3->SetTransform(SMD3DTRANSFORMSTATE_PROJECTION, projection);
    }
    if (FCamera && out)
        FCamera->GetViewMatrix(out);
    return out;
}

bool CD3DDevice::DrawLists(RenderBatch *, RenderNode *nodes)
{
    if (!FTranslator || !FDevice3)
        return false;
    FTranslator->DrawLists(nodes);
    return true;
}

bool CD3DDevice::ClearTile()
{
    // The fill touches the depth buffer alone and keeps the colours already in the target. All
    // bits set is the farthest depth.
    if (FDepthOnlyClear)
        return FDepthBuffer->Blt(nullptr, nullptr, nullptr, SMDDBLT_DEPTHFILL | SMDDBLT_WAIT, 0xFFFFFFFFu) ==
               SMDD_OK;
    const SMDDRect rect{0, 0, FTileWidth, FTileHeight};
    return FTileViewport->Clear2(1, &rect, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, FClearColour, 1.0f, 0) ==
           SMDD_OK;
}

// Draws one tile's chain into the render target. An empty tile is cleared all the same, because
// ComposeTile copies the target to the window in any case.
bool CD3DDevice::DrawTile(const D3DTile &tile, RenderNode *first)
{
    if (FDevice3->SetRenderTarget(FRenderTarget, 0) != SMDD_OK ||
        FDevice3->SetCurrentViewport(FTileViewport) != SMDD_OK || FDevice3->BeginScene() != SMDD_OK)
        return false;
    bool ok = ClearTile();
    if (ok && first != &FTileEnd) {
        // The tile's corner becomes the target's corner.
        const float cx = FViewCentreX, cy = FViewCentreY;
        // With tiles 512 wide, column 1 turns a centre of 1000 into 488, so a point at 600 in the
        // whole picture lands at 88 in the tile.
        FViewCentreX -= static_cast<float>(tile.column * FTileWidth);
        FViewCentreY -= static_cast<float>(tile.row * FTileHeight);
        FTranslator->DrawLists(first);
        FViewCentreX = cx;
        FViewCentreY = cy;
        // Flushed before the scene ends, so that no triangle of this tile is left over for the
        // next target.
        FTranslator->Flush();
    }
    // EndScene stands first so that it also runs after a failed clear.
    return FDevice3->EndScene() == SMDD_OK && ok;
}

// Copies the finished tile to its place in the back buffer, then hands the depth buffer back for
// the next tile.
bool CD3DDevice::ComposeTile(const D3DTile &tile)
{
    // The tile covers half its size of the window, cut at the window's
    // right and bottom edges; with fields, its rows are doubled.
    const int32_t rowScale = FInterlaced ? 2 : 1;
    const float x0 = static_cast<float>(tile.column * FTileWidth / 2);
    const float y0 = static_cast<float>(tile.row * FTileHeight / 2 * rowScale + (FInterlaced ? FField : 0));
    float w = static_cast<float>(FTileWidth / 2), h = static_cast<float>(FTileHeight / 2 * rowScale);
    float u = 1, v = 1;
    // For a window 1000 wide and tiles of 512, column 3 starts at 768 and would reach 1024. Its
    // width becomes 232 and u 232 / 256, so the picture is cut off and not squeezed.
    if (x0 + w > static_cast<float>(FWidth)) {
        u = (static_cast<float>(FWidth) - x0) / w;
        w = static_cast<float>(FWidth) - x0;
    }
    if (y0 + h > static_cast<float>(FHeight)) {
        v = (static_cast<float>(FHeight) - y0) / h;
        h = static_cast<float>(FHeight) - y0;
    }
    // A tile wholly outside the window has nothing to copy, which counts as success.
    if (w <= 0 || h <= 0)
        return true;
    // Each corner is x, y, z, 1 / w, u and v, already in window pixels.
    const float corners[4][6] = {{x0, y0, 0, 1, 0, 0},
                                 {x0 + w, y0, 0, 1, u, 0},
                                 {x0, y0 + h, 0, 1, 0, v},
                                 {x0 + w, y0 + h, 0, 1, u, v}};
    float vertices[6][6];
    // Two triangles that share the diagonal between corners 1 and 2.
    const int order[6] = {0, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; ++i)
        std::copy(corners[order[i]], corners[order[i]] + 6, vertices[i]);
    if (!MoveDepth(FRenderTarget, FBackBuffer) || FDevice3->SetRenderTarget(FBackBuffer, 0) != SMDD_OK ||
        FDevice3->SetCurrentViewport(FScreenViewport) != SMDD_OK || FDevice3->BeginScene() != SMDD_OK)
        return false;
    SetPictureCopyStates(FDevice3, 0);
    FDevice3->SetTexture(0, FRenderTexture);
    const bool drawn = FDevice3->DrawPrimitive(
                           SMD3DPT_TRIANGLELIST, SMD3DFVF_XYZRHW | SMD3DFVF_TEX1, vertices, 6,
                           SMD3DDP_DONOTUPDATEEXTENTS | SMD3DDP_DONOTCLIP | SMD3DDP_DONOTLIGHT) == SMDD_OK;
    // The tile texture is drawn into next: no stage may hold it.
    FDevice3->SetTexture(0, nullptr);
    const bool ended = FDevice3->EndScene() == SMDD_OK;
    // MoveDepth comes first in the expression so that the depth buffer returns to the tile even if
    // the drawing failed.
    return MoveDepth(FBackBuffer, FRenderTarget) && drawn && ended;
}

// Draws everything queued and then empties the queue. Without a complete set of surfaces it draws
// nothing, still empties the queue and returns true.
bool CD3DDevice::RenderQueued()
{
    bool ok = true;
    if (FQueue.HasLayers()) {
        // Each layer is sorted by itself before the merge, so sorting never mixes the nodes of
        // different layers. A mode that names neither sort keeps the order it has.
        for (CRenderPool *layer = FQueue.FirstLayer(); layer != FQueue.End(); layer = layer->nextLayer) {
            if ((layer->mode & 3) == ZRENDER_SORT_DEPTH)
                layer->SortByDepth();
            else if ((layer->mode & 3) == ZRENDER_SORT_PRIORITY)
                layer->SortByPriority();
        }
        FQueue.MergeLayers();
    }
    CRenderPool *merged = FQueue.FirstLayer();
    RenderNode *first = merged ? merged->First() : nullptr;
    if (FBackBuffer && FRenderTarget && FDepthBuffer && FDevice3 && FTranslator) {
        // Without a tile grid the whole picture goes straight into the back buffer as a single
        // tile.
        if (FXScale != 2 || FYScale != 2 || !FTileGrid) {
            ok = FDevice3->SetRenderTarget(FBackBuffer, 0) == SMDD_OK &&
                 FDevice3->SetCurrentViewport(FTileViewport) == SMDD_OK && FDevice3->BeginScene() == SMDD_OK;
            if (ok) {
                ok = ClearTile();
                if (ok && first)
                    FTranslator->DrawLists(first);
                FTranslator->Flush();
                ok = FDevice3->EndScene() == SMDD_OK && ok;
            }
        } else {
            FTileGrid->Clear();
            if (first)
                FTileGrid->Distribute(first, merged);
            // All tiles share one texture, so each is copied to the window before the next one is
            // drawn. The first failure ends the loop.
            for (int32_t t = 0; ok && t < FTileGrid->GetTileCount(); ++t) {
                const D3DTile &tile = FTileGrid->GetTile(t);
                ok = DrawTile(tile, FTileGrid->Chain(t, &FTileEnd)) && ComposeTile(tile);
            }
            // The grid was filled from the queue, so it is emptied before the queue is.
            FTileGrid->Clear();
        }
    }
    FreeBatches();
    ClearQueue();
    return ok;
}

// The caller gets a reference of its own and has to release it; the same holds for the next two
// getters.
SMDirectDraw *CD3DDevice::GetDirectDraw()
{
    if (!FDirectDraw)
        return nullptr;
    FDirectDraw->AddRef();
    return FDirectDraw;
}

// A lost surface is reported as null, like a missing one.
SMDDSurface *CD3DDevice::GetRenderSurface()
{
    if (!FBackBuffer || FBackBuffer->IsLost() != SMDD_OK)
        return nullptr;
    FBackBuffer->AddRef();
    return FBackBuffer;
}

SMD3DDevice3 *CD3DDevice::GetDevice3()
{
    if (!FDevice3)
        return nullptr;
    FDevice3->AddRef();
    return FDevice3;
}

// Returns null when memory runs out. The new device can't draw yet: it needs Init and then
// SetSize.
CRenderDevice *NewDirect3DDevice()
{
    return new (std::nothrow) CD3DDevice;
}

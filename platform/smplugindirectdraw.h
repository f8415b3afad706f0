#pragma once
// A DirectDraw- and Direct3D-6-style layer of our own, under the plug-in's
// Direct3D device and displays (the SDK's renderer uses smsdkd3d8.h): the
// calls they make, with the same constants, results and rules
// (reference-counted objects, surfaces that lock, blit and get lost,
// clippers, device enumeration, viewports, render and stage states, textures,
// pre-transformed triangle lists). The system's layer draws with OpenGL in a
// context of its own (no display needed), surfaces being framebuffer objects
// and textures; the primary surface is the window: a blit or a locked write
// to it shows the picture there. Every object can log its calls and the state
// of each draw into a recorder, and without OpenGL the layer only records,
// for tests.

#include "smgdisurface.h"
#include "smrenderwindow.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Results.
constexpr int32_t SMDD_OK = 0;
constexpr int32_t SMDDERR_GENERIC = int32_t(0x80004005u);
constexpr int32_t SMDDERR_INVALIDPARAMS = int32_t(0x80070057u);
constexpr int32_t SMDDERR_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr int32_t SMDDERR_UNSUPPORTED = int32_t(0x80004001u);
constexpr int32_t SMDDERR_SURFACELOST = int32_t(0x887601C2u);
constexpr int32_t SMDDERR_WASSTILLDRAWING = int32_t(0x8876021Cu);
constexpr int32_t SMDDERR_NOTFOUND = int32_t(0x887600FFu);
constexpr int32_t SMDDENUMRET_CANCEL = 0;
constexpr int32_t SMDDENUMRET_OK = 1;

// Surface description flags and capabilities.
constexpr uint32_t SMDDSD_CAPS = 0x1;
constexpr uint32_t SMDDSD_HEIGHT = 0x2;
constexpr uint32_t SMDDSD_WIDTH = 0x4;
constexpr uint32_t SMDDSD_PITCH = 0x8;
constexpr uint32_t SMDDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t SMDDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t SMDDSCAPS_COMPLEX = 0x8;
constexpr uint32_t SMDDSCAPS_PRIMARYSURFACE = 0x200;
constexpr uint32_t SMDDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t SMDDSCAPS_3DDEVICE = 0x2000;
constexpr uint32_t SMDDSCAPS_VIDEOMEMORY = 0x4000;
constexpr uint32_t SMDDSCAPS_ZBUFFER = 0x20000;
constexpr uint32_t SMDDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t SMDDSCAPS2_HINTSTATIC = 0x8;
constexpr uint32_t SMDDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t SMDDPF_RGB = 0x40;
constexpr uint32_t SMDDPF_ZBUFFER = 0x400;
constexpr uint32_t SMDDSCL_NORMAL = 0x8;
constexpr uint32_t SMDDLOCK_WAIT = 0x1;
constexpr uint32_t SMDDLOCK_WRITEONLY = 0x20;
constexpr uint32_t SMDDLOCK_NOSYSLOCK = 0x800;
constexpr uint32_t SMDDBLT_WAIT = 0x1000000;
constexpr uint32_t SMDDBLT_DEPTHFILL = 0x2000000;
constexpr uint32_t SMDDGBS_ISBLTDONE = 0x2;

// Device description: valid fields, capabilities.
constexpr uint32_t SMD3DDD_COLORMODEL = 0x1;
constexpr uint32_t SMD3DDD_DEVCAPS = 0x2;
constexpr uint32_t SMD3DDD_TRICAPS = 0x40;
constexpr uint32_t SMD3DDD_DEVICERENDERBITDEPTH = 0x80;
constexpr uint32_t SMD3DCOLOR_MONO = 1;
constexpr uint32_t SMD3DCOLOR_RGB = 2;
constexpr uint32_t SMD3DDEVCAPS_FLOATTLVERTEX = 0x1;
constexpr uint32_t SMD3DDEVCAPS_DRAWPRIMTLVERTEX = 0x400;
constexpr uint32_t SMD3DDEVCAPS_SEPARATETEXTUREMEMORIES = 0x4000;
constexpr uint32_t SMD3DPRASTERCAPS_SUBPIXEL = 0x20;
constexpr uint32_t SMD3DPRASTERCAPS_WBUFFER = 0x40000;
constexpr uint32_t SMD3DPCMPCAPS_EQUAL = 0x4;
constexpr uint32_t SMD3DPCMPCAPS_LESSEQUAL = 0x8;
constexpr uint32_t SMD3DPBLENDCAPS_ZERO = 0x1;
constexpr uint32_t SMD3DPBLENDCAPS_ONE = 0x2;
constexpr uint32_t SMD3DPBLENDCAPS_SRCALPHA = 0x10;
constexpr uint32_t SMD3DPBLENDCAPS_INVSRCALPHA = 0x20;
constexpr uint32_t SMD3DPSHADECAPS_COLORGOURAUDRGB = 0x8;
constexpr uint32_t SMD3DPSHADECAPS_SPECULARGOURAUDRGB = 0x200;
constexpr uint32_t SMD3DPTEXTURECAPS_PERSPECTIVE = 0x1;
constexpr uint32_t SMD3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr uint32_t SMD3DPTFILTERCAPS_MINFPOINT = 0x100;
constexpr uint32_t SMD3DPTFILTERCAPS_MINFLINEAR = 0x200;
constexpr uint32_t SMD3DPTFILTERCAPS_MAGFPOINT = 0x1000000;
constexpr uint32_t SMD3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;
constexpr uint32_t SMD3DPTADDRESSCAPS_WRAP = 0x1;
constexpr uint32_t SMD3DPTADDRESSCAPS_CLAMP = 0x4;
constexpr uint32_t SMD3DTEXOPCAPS_DISABLE = 0x1;
constexpr uint32_t SMD3DTEXOPCAPS_SELECTARG1 = 0x2;
constexpr uint32_t SMD3DTEXOPCAPS_MODULATE = 0x8;
constexpr uint32_t SMD3DTEXOPCAPS_ADD = 0x40;

// Render states and their values.
constexpr uint32_t SMD3DRS_TEXTUREADDRESS = 3;
constexpr uint32_t SMD3DRS_TEXTUREPERSPECTIVE = 4;
constexpr uint32_t SMD3DRS_ROP2 = 5;
constexpr uint32_t SMD3DRS_ZENABLE = 7;
constexpr uint32_t SMD3DRS_FILLMODE = 8;
constexpr uint32_t SMD3DRS_SHADEMODE = 9;
constexpr uint32_t SMD3DRS_ZWRITEENABLE = 14;
constexpr uint32_t SMD3DRS_SRCBLEND = 19;
constexpr uint32_t SMD3DRS_DESTBLEND = 20;
constexpr uint32_t SMD3DRS_CULLMODE = 22;
constexpr uint32_t SMD3DRS_ZFUNC = 23;
constexpr uint32_t SMD3DRS_DITHERENABLE = 26;
constexpr uint32_t SMD3DRS_ALPHABLENDENABLE = 27;
constexpr uint32_t SMD3DRS_SPECULARENABLE = 29;
constexpr uint32_t SMD3DRS_ZVISIBLE = 30;
constexpr uint32_t SMD3DRS_SUBPIXEL = 31;
constexpr uint32_t SMD3DRS_TEXTUREFACTOR = 60;
constexpr uint32_t SMD3DRS_WRAP0 = 128;
constexpr uint32_t SMD3DBLEND_ZERO = 1;
constexpr uint32_t SMD3DBLEND_ONE = 2;
constexpr uint32_t SMD3DBLEND_SRCALPHA = 5;
constexpr uint32_t SMD3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t SMD3DCMP_EQUAL = 3;
constexpr uint32_t SMD3DCMP_LESSEQUAL = 4;
constexpr uint32_t SMD3DCMP_ALWAYS = 8;
constexpr uint32_t SMD3DCULL_NONE = 1;
constexpr uint32_t SMD3DFILL_SOLID = 3;
constexpr uint32_t SMD3DSHADE_GOURAUD = 2;
constexpr uint32_t SMD3DTADDRESS_WRAP = 1;
constexpr uint32_t SMD3DTADDRESS_CLAMP = 3;
constexpr uint32_t SMR2_COPYPEN = 13;

// Texture stage states and their values.
constexpr uint32_t SMD3DTSS_COLOROP = 1;
constexpr uint32_t SMD3DTSS_COLORARG1 = 2;
constexpr uint32_t SMD3DTSS_COLORARG2 = 3;
constexpr uint32_t SMD3DTSS_ALPHAOP = 4;
constexpr uint32_t SMD3DTSS_ALPHAARG1 = 5;
constexpr uint32_t SMD3DTSS_ALPHAARG2 = 6;
constexpr uint32_t SMD3DTSS_TEXCOORDINDEX = 11;
constexpr uint32_t SMD3DTSS_ADDRESS = 12;
constexpr uint32_t SMD3DTSS_MAGFILTER = 16;
constexpr uint32_t SMD3DTSS_MINFILTER = 17;
constexpr uint32_t SMD3DTSS_MIPFILTER = 18;
constexpr uint32_t SMD3DTOP_DISABLE = 1;
constexpr uint32_t SMD3DTOP_SELECTARG1 = 2;
constexpr uint32_t SMD3DTOP_MODULATE = 4;
constexpr uint32_t SMD3DTOP_ADD = 7;
constexpr uint32_t SMD3DTA_DIFFUSE = 0;
constexpr uint32_t SMD3DTA_CURRENT = 1;
constexpr uint32_t SMD3DTA_TEXTURE = 2;
constexpr uint32_t SMD3DTA_TFACTOR = 3;
constexpr uint32_t SMD3DTFILTER_POINT = 1;
constexpr uint32_t SMD3DTFILTER_LINEAR = 2;
constexpr uint32_t SMD3DTFP_NONE = 1;

constexpr uint32_t SMD3DTRANSFORMSTATE_WORLD = 1;
constexpr uint32_t SMD3DTRANSFORMSTATE_VIEW = 2;
constexpr uint32_t SMD3DTRANSFORMSTATE_PROJECTION = 3;

// Vertex formats, primitives, draw flags, clear flags.
constexpr uint32_t SMD3DFVF_XYZRHW = 0x004;
constexpr uint32_t SMD3DFVF_DIFFUSE = 0x040;
constexpr uint32_t SMD3DFVF_SPECULAR = 0x080;
constexpr uint32_t SMD3DFVF_TEX1 = 0x100;
constexpr uint32_t SMD3DFVF_TEX2 = 0x200;
constexpr uint32_t SMD3DPT_TRIANGLELIST = 4;
constexpr uint32_t SMD3DDP_DONOTCLIP = 0x4;
constexpr uint32_t SMD3DDP_DONOTUPDATEEXTENTS = 0x8;
constexpr uint32_t SMD3DDP_DONOTLIGHT = 0x10;
constexpr uint32_t SMD3DCLEAR_TARGET = 0x1;
constexpr uint32_t SMD3DCLEAR_ZBUFFER = 0x2;

// Words of one pre-transformed vertex of the format (position and rhw,
// colours, two per texture coordinate set); 0 for a format the layer does
// not draw.
int SMD3DVertexWords(uint32_t fvf);

struct SMGuid
{
    uint8_t Bytes[16] = {};
    bool operator==(const SMGuid &) const = default;
};

struct SMDDPixelFormat
{
    uint32_t Size = 32;
    uint32_t Flags = 0;
    uint32_t FourCC = 0;
    uint32_t BitCount = 0; // colour bits, or depth bits of a depth format
    uint32_t RedMask = 0;
    uint32_t GreenMask = 0;
    uint32_t BlueMask = 0;
    uint32_t AlphaMask = 0;
};

struct SMDDSurfaceDesc
{
    uint32_t Size = 124;
    uint32_t Flags = 0;
    uint32_t Height = 0;
    uint32_t Width = 0;
    int32_t Pitch = 0;
    uint32_t MipMapCount = 0;
    SMDDPixelFormat PixelFormat;
    uint32_t Caps = 0;
    uint32_t Caps2 = 0;
    void *Surface = nullptr; // the locked memory
};

struct SMDDRect
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SMDDRect &) const = default;
};

struct SMD3DDeviceDesc
{
    uint32_t Size = 0;
    uint32_t Flags = 0;
    uint32_t ColorModel = 0;
    uint32_t DevCaps = 0;
    // Triangle capabilities.
    uint32_t RasterCaps = 0;
    uint32_t ZCmpCaps = 0;
    uint32_t SrcBlendCaps = 0;
    uint32_t DestBlendCaps = 0;
    uint32_t ShadeCaps = 0;
    uint32_t TextureCaps = 0;
    uint32_t TextureFilterCaps = 0;
    uint32_t TextureAddressCaps = 0;
    uint32_t DeviceRenderBitDepth = 0;
    uint32_t MinTextureWidth = 0, MinTextureHeight = 0;
    uint32_t MaxTextureWidth = 0, MaxTextureHeight = 0;
    uint32_t TextureOpCaps = 0;
    uint32_t MaxTextureBlendStages = 0;
    uint32_t MaxSimultaneousTextures = 0;
};

struct SMDDDeviceIdentifier
{
    std::string Driver;
    std::string Description;
    uint32_t VendorId = 0;
    uint32_t DeviceId = 0;
    // The driver file's product version, most and least significant words
    // (the build number in the low 16 bits of the latter).
    uint32_t ProductVersionMS = 0;
    uint32_t ProductVersionLS = 0;
};

struct SMD3DViewportDesc
{
    uint32_t X = 0, Y = 0, Width = 0, Height = 0;
    float ClipX = -1, ClipY = -1, ClipWidth = 2, ClipHeight = 2;
    float MinZ = 0, MaxZ = 1;
};

class SMDDUnknown
{
  public:
    uint32_t AddRef() { return ++FReferences; }
    // Deletes the object when the last reference goes.
    uint32_t Release();

  protected:
    SMDDUnknown() = default;
    virtual ~SMDDUnknown() = default;
    SMDDUnknown(const SMDDUnknown &) = delete;
    SMDDUnknown &operator=(const SMDDUnknown &) = delete;

  private:
    uint32_t FReferences = 1;
};

class SMDDSurface;

// A surface's device context: 32-bit top-down bitmaps and filled rectangles.
class SMDDContext
{
  public:
    virtual ~SMDDContext() = default;
    virtual int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                  int startScan, int scanLines, const void *bits, const SMBitmapInfo *info,
                                  uint32_t usage) = 0;
    // Fills the rectangle with the colour 0x00RRGGBB (the black stock brush is 0).
    virtual bool FillRect(const SMDDRect &rect, uint32_t colour) = 0;
};

class SMDDClipper : public SMDDUnknown
{
  public:
    virtual int32_t SetHWnd(uint32_t flags, SMRenderWindow *window) = 0;
    // The visible rectangles of the window within rect (the window's client
    // area when rect is null), at most capacity of them.
    virtual int32_t GetClipList(const SMDDRect *rect, SMDDRect *rects, int32_t capacity, int32_t *count) = 0;
};

class SMD3DTexture2 : public SMDDUnknown
{
  public:
    virtual SMDDSurface *GetSurface() = 0; // not referenced
    // A 32-bit name of the texture, unique within its DirectDraw object and
    // never 0, for lists of 32-bit words (SMDirect3D::GetTexture finds it).
    virtual uint32_t GetHandle() = 0;
};

class SMDDSurface : public SMDDUnknown
{
  public:
    virtual int32_t GetSurfaceDesc(SMDDSurfaceDesc *desc) = 0;
    // The whole surface when rect is null.
    virtual int32_t Lock(const SMDDRect *rect, SMDDSurfaceDesc *desc, uint32_t flags) = 0;
    virtual int32_t Unlock(const SMDDRect *rect) = 0;
    virtual int32_t IsLost() = 0;
    virtual int32_t Restore() = 0;
    // Copies (stretching) the source rectangle to the destination one, or
    // with SMDDBLT_DEPTHFILL fills a depth surface with depthFill.
    virtual int32_t Blt(const SMDDRect *dest, SMDDSurface *source, const SMDDRect *sourceRect, uint32_t flags,
                        uint32_t depthFill) = 0;
    virtual int32_t GetBltStatus(uint32_t flags) = 0;
    virtual int32_t GetDC(SMDDContext **context) = 0;
    virtual int32_t ReleaseDC(SMDDContext *context) = 0;
    virtual int32_t SetClipper(SMDDClipper *clipper) = 0;
    virtual int32_t AddAttachedSurface(SMDDSurface *surface) = 0;
    virtual int32_t DeleteAttachedSurface(uint32_t flags, SMDDSurface *surface) = 0;
    // The surface's texture interface (new reference); fails for surfaces
    // that are not textures.
    virtual int32_t QueryTexture(SMD3DTexture2 **texture) = 0;
};

class SMD3DViewport : public SMDDUnknown
{
  public:
    virtual int32_t SetViewport2(const SMD3DViewportDesc &desc) = 0;
    virtual int32_t Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour, float z,
                           uint32_t stencil) = 0;
};

class SMDirect3D;

class SMD3DDevice3 : public SMDDUnknown
{
  public:
    virtual int32_t GetDirect3D(SMDirect3D **direct3D) = 0;
    virtual int32_t AddViewport(SMD3DViewport *viewport) = 0;
    virtual int32_t SetCurrentViewport(SMD3DViewport *viewport) = 0;
    virtual int32_t BeginScene() = 0;
    virtual int32_t EndScene() = 0;
    virtual int32_t SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
    virtual int32_t SetTexture(uint32_t stage, SMD3DTexture2 *texture) = 0;
    // A 4 x 4 matrix of row vectors, rows one after the other.
    virtual int32_t SetTransform(uint32_t state, const float *matrix) = 0;
    virtual int32_t SetRenderTarget(SMDDSurface *surface, uint32_t flags) = 0;
    virtual int32_t DrawPrimitive(uint32_t type, uint32_t fvf, const void *vertices, uint32_t count,
                                  uint32_t flags) = 0;
    virtual int32_t EnumTextureFormats(int32_t (*callback)(SMDDPixelFormat *format, void *context),
                                       void *context) = 0;
};

using SMD3DEnumDevicesCallback = int32_t (*)(SMGuid *guid, char *description, char *name,
                                             SMD3DDeviceDesc *hardware, SMD3DDeviceDesc *software,
                                             void *context);

class SMDirect3D : public SMDDUnknown
{
  public:
    virtual int32_t EnumDevices(SMD3DEnumDevicesCallback callback, void *context) = 0;
    virtual int32_t CreateViewport(SMD3DViewport **viewport) = 0;
    virtual int32_t CreateDevice(const SMGuid &guid, SMDDSurface *target, SMD3DDevice3 **device) = 0;
    virtual int32_t EnumZBufferFormats(const SMGuid &guid, int32_t (*callback)(SMDDPixelFormat *, void *),
                                       void *context) = 0;
    // The live texture of a handle (not referenced); null for 0 or a handle
    // whose texture is gone.
    virtual SMD3DTexture2 *GetTexture(uint32_t handle) = 0;
};

class SMDirectDraw : public SMDDUnknown
{
  public:
    virtual int32_t Initialize(const SMGuid *guid) = 0;
    virtual int32_t SetCooperativeLevel(SMRenderWindow *window, uint32_t flags) = 0;
    virtual int32_t CreateSurface(SMDDSurfaceDesc *desc, SMDDSurface **surface) = 0;
    virtual int32_t CreateClipper(uint32_t flags, SMDDClipper **clipper) = 0;
    virtual int32_t GetDeviceIdentifier(SMDDDeviceIdentifier *identifier) = 0;
    // The object's Direct3D interface (new reference).
    virtual int32_t QueryDirect3D(SMDirect3D **direct3D) = 0;
};

// One draw as the recorder saw it: the call, the states in force and the
// vertex words.
struct SMD3DRecordedDraw
{
    uint32_t Type = 0;
    uint32_t Fvf = 0;
    uint32_t Count = 0;
    uint32_t Flags = 0;
    std::map<uint32_t, uint32_t> RenderStates;
    std::map<uint32_t, uint32_t> StageStates[8]; // by stage
    const void *Textures[8] = {};                // the SMD3DTexture2 of each stage
    SMDDSurface *Target = nullptr;
    std::vector<uint32_t> Words;
};

// What the layer answers and logs. Tests change the answers before creating
// objects; the defaults are those of the system's layer.
class SMDDRecorder
{
  public:
    SMDDRecorder();
    std::vector<std::string> Calls;
    std::vector<SMD3DRecordedDraw> Draws;
    // The devices EnumDevices offers, in order (the layer's own: one RGB
    // hardware device).
    struct Device
    {
        SMGuid Guid;
        std::string Name;
        SMD3DDeviceDesc Hardware;
    };
    std::vector<Device> Devices;
    std::vector<SMDDPixelFormat> TextureFormats;
    std::vector<SMDDPixelFormat> DepthFormats;
    SMDDDeviceIdentifier Identifier;
    // A call whose log line starts with this fails (SMDDERR_GENERIC); empty: none.
    std::string FailCall;

    int Count(const std::string &prefix) const;
    void Clear();
};

// The layer's DirectDraw object: over OpenGL when a context can be made,
// null otherwise. The recorder (which must outlive the objects) logs every
// call and supplies the answers; with record set the layer draws nothing
// and needs no OpenGL.
SMDirectDraw *SMDirectDrawCreate(SMDDRecorder *recorder = nullptr, bool recordOnly = false);

// What CreateDirectDraw gives: the system's layer unless a test set another.
using SMDirectDrawFactory = SMDirectDraw *(*)();
SMDirectDraw *SMCreateDirectDraw();
void SMSetDirectDrawFactory(SMDirectDrawFactory factory);

// Marks every surface made by the object lost, as a display mode change does.
void SMDirectDrawLoseSurfaces(SMDirectDraw *directDraw);
// The device and hardware description the layer offers on the current
// OpenGL context (its capabilities come from the context).
SMD3DDeviceDesc SMD3DDescribeContext();

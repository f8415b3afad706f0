/*
 * Drives the device along two paths. A draw call picks the buffer of its primitive kind with
 * Select, packs vertices into locked memory with WriteVertex and leaves the drawing to
 * FlushBuffer. A state setter compares with its cached value, stores the new one and flushes
 * before the device hears of it, so vertices already written are drawn under the state they were
 * submitted with. CreateDevice and ReleaseDevice bracket the life of what is held on the device.
 */
#include "smd3d8renderer.h"

#include "smbitmap.h"
#include "smmaterial.h"
#include "smopenglrenderer.h"
#include "smrenderwindow.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes must equal the sum of the parts named in Format: position 12, normal 12, colour 4 and
// texture coordinates 8, so the lit kind is 12 + 12 + 4 + 8 = 36. WriteVertex steps by this size
// and fills by these flags, so the two must change together.
struct SMKind
{
    uint32_t Format;
    int Bytes;
    int Primitive;
    int PerPrimitive;
};

// The row number is the kind passed to Select and CreateBuffer, so the order must match the
// constants below and the row count SMD3D_KINDS.
constexpr SMKind SMD3D_KIND[] = {
    {SMD3DFVF_XYZ | SMD3DFVF_DIFFUSE, 16, SMD3DPT_POINTLIST, 1},
    {SMD3DFVF_XYZ | SMD3DFVF_DIFFUSE, 16, SMD3DPT_LINELIST, 2},
    {SMD3DFVF_XYZ | SMD3DFVF_DIFFUSE, 16, SMD3DPT_TRIANGLELIST, 3},
    {SMD3DFVF_XYZ | SMD3DFVF_DIFFUSE | SMD3DFVF_TEX1, 24, SMD3DPT_TRIANGLELIST, 3},
    {SMD3DFVF_XYZ | SMD3DFVF_NORMAL | SMD3DFVF_DIFFUSE | SMD3DFVF_TEX1, 36, SMD3DPT_TRIANGLELIST, 3},
};
// The normal handed with points and lines, whose kinds have no room for one.
constexpr float SMD3D_NO_NORMAL[3] = {0, 0, 0};
constexpr int SMD3D_POINTS = 0;
constexpr int SMD3D_LINES = 1;
constexpr int SMD3D_UNLIT = 3;
constexpr int SMD3D_LIT = 4;

// Devices may report huge primitive counts; a buffer never holds more.
constexpr uint32_t SMD3D_MAX_BUFFER_PRIMITIVES = 65536;

// Packs to 0x00RRGGBB, cutting off fractions: (1, 0.5, 0) gives 255, 127 and 0, so 0x00FF7F00. The
// channels must lie within 0 to 1, because the mask does not clamp. The top byte stays zero for a
// caller to add alpha.
uint32_t SMPack(const SMVector3 &colour)
{
    return (uint32_t(colour.x * 255.0f) & 0xFF) << 16 | (uint32_t(colour.y * 255.0f) & 0xFF) << 8 |
           (uint32_t(colour.z * 255.0f) & 0xFF);
}

// Render states travel as 32-bit integers, even those that hold a float, so the bits are copied
// rather than the value converted: 1.0f becomes 0x3F800000, not 1.
uint32_t SMFloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

SMD3DColourValue SMColour(const float *rgb)
{
    return SMD3DColourValue{rgb[0], rgb[1], rgb[2], 0.0f};
}

SMMaterial *SMDefaultMaterial()
{
    static SMMaterial material(nullptr);
    return &material;
}

bool SMSameColour(const SMVector3 &a, const SMVector3 &b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

} // namespace

SMD3D8Renderer::SMD3D8Renderer(SMRenderWindow *window) : FWindow(window)
{
    FWorld.SetIdentity();
    FView.SetIdentity();
    FProjection.SetIdentity();
    FModule = SMLoadDirect3D();
    ResetState();
    CreateDevice();
}

SMD3D8Renderer::~SMD3D8Renderer()
{
    // Each failing path of CreateDevice resets FDirect3D, so once it returns the object is there
    // only together with a device.
    if (FDirect3D)
        ReleaseDevice();
}

bool SMD3D8Renderer::IsAvailable()
{
    return SMLoadDirect3D() != nullptr;
}

void SMD3D8Renderer::ResetState()
{
    FColour = SMVector3(1, 1, 1);
    FPackedColour = SMPack(FColour);
    FMaterial = nullptr;
    FAlpha = 1.0f;
    FPackedAlpha = 0xFF000000;
    FOpen = -1;
}

// Used for both creating and resetting the device, so the two agree. A windowed back buffer takes
// the desktop's current format, hence the display mode query; the size is 0 by 0 without a window.
bool SMD3D8Renderer::FillPresentParameters(SMD3DPresentParameters &parameters)
{
    SMD3DDisplayMode mode;
    if (FDirect3D->GetAdapterDisplayMode(SMD3DADAPTER_DEFAULT, mode) != SMD3D_OK)
        return false;
    parameters = SMD3DPresentParameters();
    GetSize(parameters.BackBufferWidth, parameters.BackBufferHeight);
    parameters.BackBufferFormat = mode.Format;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = SMD3DSWAPEFFECT_DISCARD;
    parameters.DeviceWindow = FWindow;
    parameters.Windowed = true;
    parameters.EnableAutoDepthStencil = true;
    parameters.AutoDepthStencilFormat = SMD3DFMT_D16;
    return true;
}

bool SMD3D8Renderer::CreateDevice()
{
    if (!FModule)
        return false;
    FDirect3D.reset(FModule(SMD3D_SDK_VERSION));
    if (!FDirect3D)
        return false;
    SMD3DPresentParameters parameters;
    if (!FillPresentParameters(parameters)) {
        FDirect3D.reset();
        return false;
    }
    // Tried in order of preference: hardware throughout, then hardware drawing with vertex work on
    // the processor, then the slow reference device. The first that yields a device ends the
    // search.
    const struct
    {
        int Type;
        uint32_t Flags;
    } attempts[] = {{SMD3DDEVTYPE_HAL, SMD3DCREATE_HARDWARE_VERTEXPROCESSING},
                    {SMD3DDEVTYPE_HAL, SMD3DCREATE_SOFTWARE_VERTEXPROCESSING},
                    {SMD3DDEVTYPE_REF, SMD3DCREATE_SOFTWARE_VERTEXPROCESSING}};
    SMD3DDevice *device = nullptr;
    for (const auto &attempt : attempts) {
        if (FDirect3D->CreateDevice(SMD3DADAPTER_DEFAULT, attempt.Type, FWindow, attempt.Flags, parameters,
                                    &device) == SMD3D_OK &&
            device)
            break;
        device = nullptr;
    }
    if (!device) {
        FDirect3D.reset();
        return false;
    }
    FDevice.reset(device);
    FDevice->GetDeviceCaps(FCaps);
    // Direct3D starts with lighting on, while FLighting starts false, so the state is sent at
    // once.
    FDevice->SetRenderState(SMD3DRS_LIGHTING, FLighting);
    FDevice->SetRenderState(SMD3DRS_SPECULARENABLE, 1);
    for (int kind = 0; kind < SMD3D_KINDS; ++kind) {
        if (!CreateBuffer(kind)) {
            // A device that cannot hold our buffers is no device.
            ReleaseDevice();
            return false;
        }
    }
    return true;
}

// On success the buffer is left locked, since WriteVertex writes straight into Data. On failure
// the caller's ReleaseDevice clears what was set up so far.
bool SMD3D8Renderer::CreateBuffer(int kind)
{
    PrimitiveBuffer &buffer = FBuffers[kind];
    const SMKind &k = SMD3D_KIND[kind];
    uint32_t primitives = std::min(FCaps.MaxPrimitiveCount, SMD3D_MAX_BUFFER_PRIMITIVES);
    if (primitives == 0)
        return false;
    buffer.Kind = kind;
    buffer.Count = 0;
    // Counted in vertices, a whole multiple of PerPrimitive: at the cap the lit kind holds 65536 x
    // 3 = 196608 vertices, or 7077888 bytes at 36 each.
    buffer.Capacity = int(primitives) * k.PerPrimitive;
    SMD3DVertexBuffer *created = nullptr;
    if (FDevice->CreateVertexBuffer(buffer.Capacity * k.Bytes, SMD3DUSAGE_WRITEONLY, k.Format,
                                    SMD3DPOOL_DEFAULT, &created) != SMD3D_OK ||
        !created)
        return false;
    buffer.Buffer.reset(created);
    if (buffer.Buffer->Lock(&buffer.Data) != SMD3D_OK) {
        buffer.Data = nullptr;
        return false;
    }
    return true;
}

// The memory must be unlocked before the device draws from it, and is locked again at once so that
// the next draw call can write. Count is in vertices, so 300 of a triangle kind become 100
// primitives.
void SMD3D8Renderer::FlushBuffer(PrimitiveBuffer &buffer)
{
    if (buffer.Count == 0 || !buffer.Buffer || !FDevice)
        return;
    const SMKind &k = SMD3D_KIND[buffer.Kind];
    buffer.Buffer->Unlock();
    buffer.Data = nullptr;
    FDevice->SetStreamSource(0, buffer.Buffer.get(), k.Bytes);
    FDevice->SetVertexShader(k.Format);
    FDevice->DrawPrimitive(k.Primitive, 0, buffer.Count / k.PerPrimitive);
    buffer.Count = 0;
    if (buffer.Buffer->Lock(&buffer.Data) != SMD3D_OK)
        buffer.Data = nullptr; // nothing more is written into it
}

// Just one buffer can hold undrawn vertices at a time, the one named by FOpen, because Select
// flushes before it opens another.
void SMD3D8Renderer::Flush()
{
    if (FOpen >= 0)
        FlushBuffer(FBuffers[FOpen]);
    FOpen = -1;
}

void SMD3D8Renderer::ReleaseBuffer(PrimitiveBuffer &buffer)
{
    FlushBuffer(buffer);
    // Whether or not there was anything to flush, the buffer is still locked here unless a lock
    // failed, which a null Data shows.
    if (buffer.Buffer && buffer.Data)
        buffer.Buffer->Unlock();
    buffer.Buffer.reset();
    buffer.Data = nullptr;
    buffer.Count = 0;
    buffer.Kind = -1;
}

// The order matters: pending vertices need the device to be drawn, and the textures are flushed
// while FDevice is still set, as DeleteTexture returns early without it. The device in turn goes
// before the Direct3D object that made it.
void SMD3D8Renderer::ReleaseDevice()
{
    Flush();
    for (PrimitiveBuffer &buffer : FBuffers)
        ReleaseBuffer(buffer);
    FlushTextures();
    FDevice.reset();
    FDirect3D.reset();
}

// Changing kind draws the previous one first, which keeps primitives in the order they were
// submitted. Null means no device or a buffer that could not be locked again; the draw calls then
// drop the primitive.
SMD3D8Renderer::PrimitiveBuffer *SMD3D8Renderer::Select(int kind)
{
    if (FOpen != kind) {
        Flush();
        FOpen = kind;
    }
    PrimitiveBuffer &buffer = FBuffers[kind];
    return FDevice && buffer.Data ? &buffer : nullptr;
}

void SMD3D8Renderer::RenderState(int state, uint32_t value)
{
    Flush();
    if (FDevice)
        FDevice->SetRenderState(state, value);
}

int SMD3D8Renderer::GetHardwareLevel()
{
    if (!FDevice)
        return SMHARDWARE_SOFTWARE;
    if (FCaps.DevCaps & SMD3DDEVCAPS_HWTRANSFORMANDLIGHT)
        return SMHARDWARE_TNL;
    if (FCaps.DevCaps & SMD3DDEVCAPS_HWRASTERIZATION)
        return SMHARDWARE_RASTER;
    return SMHARDWARE_SOFTWARE;
}

void SMD3D8Renderer::GetSize(int &width, int &height)
{
    width = height = 0;
    if (FWindow)
        FWindow->GetClientSize(width, height);
}

bool SMD3D8Renderer::Resize()
{
    ReleaseDevice();
    return CreateDevice();
}

bool SMD3D8Renderer::BeginScene()
{
    // Without a device the frame goes ahead as if it worked, and the draw calls do nothing.
    if (!FDevice)
        return true;
    int32_t result = FDevice->TestCooperativeLevel();
    if (result == SMD3DERR_DEVICENOTRESET) {
        SMD3DPresentParameters parameters;
        result = FillPresentParameters(parameters) ? FDevice->Reset(parameters) : SMD3DERR_INVALIDCALL;
    }
    if (result != SMD3D_OK)
        return false;
    FDevice->BeginScene();
    return true;
}

void SMD3D8Renderer::EndScene()
{
    Flush();
    if (!FDevice)
        return;
    FDevice->EndScene();
    FDevice->Present();
}

void SMD3D8Renderer::Clear(const SMVector3 &colour, bool clearColour, bool clearDepth)
{
    // Vertices still waiting were submitted before the clear and must not appear on top of it.
    Flush();
    if (!FDevice)
        return;
    FDevice->Clear((clearColour ? SMD3DCLEAR_TARGET : 0) | (clearDepth ? SMD3DCLEAR_ZBUFFER : 0),
                   SMPack(colour), 1.0f, 0);
}

void SMD3D8Renderer::SetWorldMatrix(const SMMatrix3 &matrix)
{
    // Waiting vertices are untransformed, so they must be drawn while the matrix they were meant
    // for is still set. The same holds for the view and projection below.
    Flush();
    FWorld = matrix;
    if (FDevice)
        FDevice->SetTransform(SMD3DTS_WORLD, FWorld.GetD3DMatrix());
}

void SMD3D8Renderer::SetViewMatrix(const SMMatrix3 &matrix)
{
    Flush();
    FView = matrix;
    if (FDevice)
        FDevice->SetTransform(SMD3DTS_VIEW, FView.GetD3DMatrix());
}

void SMD3D8Renderer::SetProjectionMatrix(const SMMatrix3 &matrix)
{
    Flush();
    FProjection = matrix;
    if (FDevice)
        FDevice->SetTransform(SMD3DTS_PROJECTION, FProjection.GetD3DMatrix());
}

void SMD3D8Renderer::SetAlphaRef(int reference)
{
    // Returning early on an unchanged value spares a flush and lets the batch grow; the cached
    // setters below follow the same pattern.
    if (reference == FAlphaRef)
        return;
    FAlphaRef = reference;
    RenderState(SMD3DRS_ALPHAREF, uint32_t(reference));
}

void SMD3D8Renderer::SetAlphaFunc(SMCompareFunction function)
{
    if (function == FAlphaFunc)
        return;
    FAlphaFunc = function;
    // Direct3D numbers its compare functions from 1, so the value is sent one higher. Blend
    // factors and the depth function are shifted likewise, which ties the order of these enums to
    // Direct3D's.
    RenderState(SMD3DRS_ALPHAFUNC, uint32_t(function) + 1);
}

void SMD3D8Renderer::SetAlphaTest(bool enable)
{
    if (enable == FAlphaTest)
        return;
    FAlphaTest = enable;
    RenderState(SMD3DRS_ALPHATESTENABLE, enable);
}

void SMD3D8Renderer::SetBlendFunc(SMBlendFactor source, SMBlendFactor destination)
{
    if (source == FSrcBlend && destination == FDestBlend)
        return;
    FSrcBlend = source;
    FDestBlend = destination;
    RenderState(SMD3DRS_SRCBLEND, uint32_t(source) + 1);
    RenderState(SMD3DRS_DESTBLEND, uint32_t(destination) + 1);
}

void SMD3D8Renderer::SetBlending(bool enable)
{
    if (enable == FBlending)
        return;
    FBlending = enable;
    RenderState(SMD3DRS_ALPHABLENDENABLE, enable);
}

void SMD3D8Renderer::SetCulling(bool enable)
{
    if (enable == FCulling)
        return;
    FCulling = enable;
    RenderState(SMD3DRS_CULLMODE, enable ? SMD3DCULL_CCW : SMD3DCULL_NONE);
}

void SMD3D8Renderer::SetDepthFunc(SMCompareFunction function)
{
    if (function == FDepthFunc)
        return;
    FDepthFunc = function;
    RenderState(SMD3DRS_ZFUNC, uint32_t(function) + 1);
}

void SMD3D8Renderer::SetDepthTest(bool enable)
{
    if (enable == FDepthTest)
        return;
    FDepthTest = enable;
    RenderState(SMD3DRS_ZENABLE, enable);
}

void SMD3D8Renderer::SetDepthWrite(bool enable)
{
    if (enable == FDepthWrite)
        return;
    FDepthWrite = enable;
    RenderState(SMD3DRS_ZWRITEENABLE, enable);
}

void SMD3D8Renderer::SetTextureFiltering(bool enable)
{
    if (enable == FTextureFiltering)
        return;
    FTextureFiltering = enable;
    // Filters are texture stage states, which RenderState does not cover, so the flush is done
    // here.
    Flush();
    if (!FDevice)
        return;
    uint32_t filter = enable ? SMD3DTEXF_LINEAR : SMD3DTEXF_POINT;
    FDevice->SetTextureStageState(0, SMD3DTSS_MAGFILTER, filter);
    FDevice->SetTextureStageState(0, SMD3DTSS_MINFILTER, filter);
}

int SMD3D8Renderer::GetDeviceMaxTextureSize()
{
    // CreateTexture makes square textures, so the smaller of the two limits counts.
    return int(std::min(FCaps.MaxTextureWidth, FCaps.MaxTextureHeight));
}

void SMD3D8Renderer::SetMaxTextureSize(int size)
{
    int limit = GetDeviceMaxTextureSize();
    if (FDevice && limit > 0 && size > limit)
        size = limit;
    if (size == FMaxTextureSize)
        return;
    // CreateTexture fits each texture to FMaxTextureSize, and those made so far used the old
    // limit.
    FlushTextures();
    FMaxTextureSize = size;
}

void SMD3D8Renderer::SetLighting(bool enable)
{
    if (enable == FLighting)
        return;
    FLighting = enable;
    RenderState(SMD3DRS_LIGHTING, enable);
}

void SMD3D8Renderer::SetAmbientLight(const SMVector3 &colour)
{
    if (SMSameColour(colour, FAmbient))
        return;
    FAmbient = colour;
    RenderState(SMD3DRS_AMBIENT, SMPack(colour));
}

void SMD3D8Renderer::SetLight(int index, const SMLight *light)
{
    Flush();
    if (!FDevice || !light || index < 0 || index >= GetMaxLights())
        return;
    // Indexed by the light's type, clamped to 0 to 3, so the table follows the enum's order; the
    // last two types both become directional lights.
    static constexpr int SMD3D_LIGHT_TYPES[] = {SMD3DLIGHT_POINT, SMD3DLIGHT_SPOT, SMD3DLIGHT_DIRECTIONAL,
                                                SMD3DLIGHT_DIRECTIONAL};
    SMD3DLight d3d;
    d3d.Type = SMD3D_LIGHT_TYPES[std::clamp(int(light->GetType()), 0, 3)];
    d3d.Diffuse = SMColour(light->GetDiffuse());
    d3d.Specular = SMColour(light->GetSpecular());
    d3d.Ambient = SMColour(light->GetAmbient());
    std::memcpy(d3d.Position, light->GetPosition(), sizeof(d3d.Position));
    std::memcpy(d3d.Direction, light->GetDirection(), sizeof(d3d.Direction));
    d3d.Range = light->GetRange();
    d3d.Falloff = light->GetFalloff();
    d3d.Attenuation0 = light->GetAttenuation0();
    d3d.Attenuation1 = light->GetAttenuation1();
    d3d.Attenuation2 = light->GetAttenuation2();
    d3d.Theta = light->GetTheta();
    d3d.Phi = light->GetPhi();
    FDevice->SetLight(index, d3d);
    FDevice->LightEnable(index, light->IsEnabled());
}

void SMD3D8Renderer::SetFogMode(SMFogMode mode)
{
    if (mode == FFogMode)
        return;
    FFogMode = mode;
    static constexpr uint32_t SMD3D_FOG_MODES[] = {SMD3DFOG_LINEAR, SMD3DFOG_EXP, SMD3DFOG_EXP2};
    RenderState(SMD3DRS_FOGTABLEMODE, SMD3D_FOG_MODES[std::clamp(int(mode), 0, 2)]);
}

void SMD3D8Renderer::SetFogColour(const SMVector3 &colour)
{
    if (SMSameColour(colour, FFogColour))
        return;
    FFogColour = colour;
    RenderState(SMD3DRS_FOGCOLOR, SMPack(colour));
}

void SMD3D8Renderer::SetFogStart(float distance)
{
    if (distance == FFogStart)
        return;
    FFogStart = distance;
    RenderState(SMD3DRS_FOGSTART, SMFloatBits(distance));
}

void SMD3D8Renderer::SetFogEnd(float distance)
{
    if (distance == FFogEnd)
        return;
    FFogEnd = distance;
    RenderState(SMD3DRS_FOGEND, SMFloatBits(distance));
}

void SMD3D8Renderer::SetFogDensity(float density)
{
    if (density == FFogDensity)
        return;
    FFogDensity = density;
    RenderState(SMD3DRS_FOGDENSITY, SMFloatBits(density));
}

void SMD3D8Renderer::SetFog(bool enable)
{
    if (enable == FFog)
        return;
    FFog = enable;
    RenderState(SMD3DRS_FOGENABLE, enable);
}

SMTextureHandle SMD3D8Renderer::CreateTexture(SMTexture *texture)
{
    SMBitmap *bitmap = texture ? texture->GetBitmap() : nullptr;
    if (!FDevice || !bitmap || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
        return 0;
    int size = 0;
    // The picture becomes a square whose side FitTextureSize works out from its measures and
    // FMaxTextureSize. The work is done on a copy, so the caller's bitmap keeps its size and
    // depth.
    SMOpenGLRenderer::FitTextureSize(bitmap->GetWidth(), bitmap->GetHeight(), FMaxTextureSize, size);
    SMBitmap copy(*bitmap);
    if (!copy.Resize(size, size) || !copy.SetBitsPerPixel(32))
        return 0;
    SMD3DTexture *created = nullptr;
    if (FDevice->CreateTexture(size, size, 1, 0, SMD3DFMT_A8R8G8B8, SMD3DPOOL_MANAGED, &created) !=
            SMD3D_OK ||
        !created)
        return 0;
    uint8_t *bits = nullptr;
    int pitch = 0;
    if (created->LockRect(&bits, &pitch) == SMD3D_OK && bits) {
        // Rows are copied singly because the texture's pitch may exceed size x 4. The bitmap's
        // byte order, blue first and alpha last, is that of A8R8G8B8 in memory.
        for (int y = 0; y < size; ++y)
            std::memcpy(bits + size_t(y) * size_t(pitch), copy.GetScanLine(y), size_t(size) * 4);
        created->UnlockRect();
    }
    // The handle is the texture's address, to be given back through DeleteTexture, so 0 is free to
    // mean failure.
    return reinterpret_cast<SMTextureHandle>(created);
}

void SMD3D8Renderer::DeleteTexture(SMTextureHandle handle)
{
    if (!FDevice || handle == 0)
        return;
    // The texture may still be in use, so the material is dropped, waiting vertices are drawn and
    // the stage is unbound before the delete. SetMaterial alone would not do, as it returns early
    // when the material is already null.
    SetMaterial(nullptr);
    Flush();
    FDevice->SetTexture(0, nullptr);
    delete reinterpret_cast<SMD3DTexture *>(handle);
}

void SMD3D8Renderer::BindTexture(SMTextureHandle handle)
{
    Flush();
    if (!FDevice)
        return;
    if (handle == 0) {
        FDevice->SetTexture(0, nullptr);
        return;
    }
    FDevice->SetTexture(0, reinterpret_cast<SMD3DTexture *>(handle));
    // The texel colour is multiplied by the vertex colour, so a white vertex shows the texture as
    // it is.
    FDevice->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_MODULATE);
    FDevice->SetTextureStageState(0, SMD3DTSS_COLORARG1, SMD3DTA_TEXTURE);
    FDevice->SetTextureStageState(0, SMD3DTSS_COLORARG2, SMD3DTA_DIFFUSE);
    FDevice->SetTextureStageState(0, SMD3DTSS_ALPHAOP, SMD3DTOP_DISABLE);
}

void SMD3D8Renderer::SetColour(const SMVector3 &colour)
{
    // No flush is needed: the colour is written into each vertex, so vertices already buffered
    // keep theirs.
    FColour = colour;
    FPackedColour = SMPack(colour);
}

void SMD3D8Renderer::SetMaterial(SMMaterial *material)
{
    if (material == FMaterial)
        return;
    Flush();
    if (FLighting && FDevice) {
        SMMaterial *used = material ? material : SMDefaultMaterial();
        SMD3DMaterial d3d;
        d3d.Diffuse = SMColour(used->GetDiffuse());
        d3d.Ambient = SMColour(used->GetAmbient());
        d3d.Specular = SMColour(used->GetSpecular());
        d3d.Emissive = SMColour(used->GetEmissive());
        d3d.Power = used->GetShininessExponent();
        FDevice->SetMaterial(d3d);
    }
    FMaterial = material;
    FAlpha = material ? material->GetOpacity() : 1.0f;
    // Opacity goes into the top byte of each triangle vertex's colour: 0.5 gives 127, so
    // 0x7F000000. The clamp keeps values outside 0 to 1 from wrapping.
    FPackedAlpha = (uint32_t(std::clamp(FAlpha, 0.0f, 1.0f) * 255.0f) & 0xFF) << 24;
    // Opacity alone decides the blending: 1 switches it off, another value mixes source alpha
    // against its inverse. This overrides what SetBlending and SetBlendFunc were given before.
    if (FAlpha == 1.0f) {
        SetBlending(false);
    } else {
        SetBlendFunc(SMBLEND_SRCALPHA, SMBLEND_INVSRCALPHA);
        SetBlending(true);
    }
    if (material && material->GetTexture())
        FAlpha = 1.0f;
    SetTexture(material ? material->GetTexture() : nullptr);
}

// Lays out one vertex in the order Direct3D expects: position, normal, colour, texture
// coordinates. In the lit kind they start at 0, 12, 24 and 28; the unlit kind has no normal, so
// colour is at 12 and the coordinates at 16. Nothing here checks for room; the draw calls provide
// it by flushing a full buffer after each primitive.
void SMD3D8Renderer::WriteVertex(PrimitiveBuffer &buffer, const float *position, const float *normal,
                                 uint32_t colour, float u, float v)
{
    const SMKind &k = SMD3D_KIND[buffer.Kind];
    uint8_t *out = buffer.Data + size_t(buffer.Count) * size_t(k.Bytes);
    std::memcpy(out, position, 12);
    out += 12;
    if (k.Format & SMD3DFVF_NORMAL) {
        std::memcpy(out, normal, 12);
        out += 12;
    }
    std::memcpy(out, &colour, 4);
    out += 4;
    if (k.Format & SMD3DFVF_TEX1) {
        std::memcpy(out, &u, 4);
        std::memcpy(out + 4, &v, 4);
    }
    ++buffer.Count;
}

void SMD3D8Renderer::DrawPoint(const SMVector3 &p)
{
    // The current material is gone after a point or a line, so it must be set again before the
    // next triangle that needs it.
    SetMaterial(nullptr);
    PrimitiveBuffer *buffer = Select(SMD3D_POINTS);
    if (!buffer)
        return;
    const float position[3] = {p.x, p.y, p.z};
    WriteVertex(*buffer, position, SMD3D_NO_NORMAL, FPackedColour, 0, 0);
    if (buffer->Count >= buffer->Capacity)
        FlushBuffer(*buffer);
}

void SMD3D8Renderer::DrawLine(const SMVector3 &a, const SMVector3 &b)
{
    SetMaterial(nullptr);
    PrimitiveBuffer *buffer = Select(SMD3D_LINES);
    if (!buffer)
        return;
    const float first[3] = {a.x, a.y, a.z};
    const float second[3] = {b.x, b.y, b.z};
    WriteVertex(*buffer, first, SMD3D_NO_NORMAL, FPackedColour, 0, 0);
    WriteVertex(*buffer, second, SMD3D_NO_NORMAL, FPackedColour, 0, 0);
    // Room for a whole line is kept free between calls, so a line is not split between two
    // batches.
    if (buffer->Capacity - buffer->Count < 2)
        FlushBuffer(*buffer);
}

void SMD3D8Renderer::DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                                        const SMRenderVertex &c)
{
    if (!FDevice)
        return;
    // Lighting needs a normal, so it picks the kind that carries one.
    PrimitiveBuffer *buffer = Select(FLighting ? SMD3D_LIT : SMD3D_UNLIT);
    if (!buffer)
        return;
    for (const SMRenderVertex *vertex : {&a, &b, &c}) {
        uint32_t colour = FPackedAlpha | SMPack(SMVector3(vertex->r, vertex->g, vertex->b));
        // Position and normal are read as three floats each, starting at x and nx, so the members
        // of SMRenderVertex must lie side by side in that order. The colour is the vertex's own;
        // SetColour plays no part here.
        WriteVertex(*buffer, &vertex->x, &vertex->nx, colour, vertex->u, vertex->v);
    }
    if (buffer->Capacity - buffer->Count < 3)
        FlushBuffer(*buffer);
}

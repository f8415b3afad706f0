#pragma once
// A Direct3D-8-style device of our own, under the SDK's Direct3D renderer
// (the plug-in's devices use smplugindirectdraw.h): the calls the renderer
// makes, with the same constants, results and rules (write-only vertex
// buffers locked whole, textures locked by rows, render states by number).
// The system's device draws with OpenGL off screen and hands every presented
// frame to its window as an image. A recording device logs the calls made
// to another device, for tests.

#include <cstdint>
#include <string>
#include <vector>

class SMRenderWindow;

// Results.
constexpr int32_t SMD3D_OK = 0;
constexpr int32_t SMD3DERR_DEVICELOST = int32_t(0x88760868u);
constexpr int32_t SMD3DERR_DEVICENOTRESET = int32_t(0x88760869u);
constexpr int32_t SMD3DERR_NOTAVAILABLE = int32_t(0x8876086Au);
constexpr int32_t SMD3DERR_INVALIDCALL = int32_t(0x8876086Cu);

constexpr unsigned SMD3D_SDK_VERSION = 120;
constexpr int SMD3DADAPTER_DEFAULT = 0;
constexpr int SMD3DDEVTYPE_HAL = 1;
constexpr int SMD3DDEVTYPE_REF = 2;
constexpr uint32_t SMD3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t SMD3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t SMD3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr uint32_t SMD3DDEVCAPS_HWRASTERIZATION = 0x80000;

constexpr int SMD3DFMT_A8R8G8B8 = 21;
constexpr int SMD3DFMT_X8R8G8B8 = 22;
constexpr int SMD3DFMT_D16 = 80;
constexpr int SMD3DPOOL_DEFAULT = 0;
constexpr int SMD3DPOOL_MANAGED = 1;
constexpr uint32_t SMD3DUSAGE_WRITEONLY = 8;
constexpr int SMD3DSWAPEFFECT_DISCARD = 1;

constexpr uint32_t SMD3DFVF_XYZ = 0x002;
constexpr uint32_t SMD3DFVF_NORMAL = 0x010;
constexpr uint32_t SMD3DFVF_DIFFUSE = 0x040;
constexpr uint32_t SMD3DFVF_TEX1 = 0x100;

constexpr int SMD3DPT_POINTLIST = 1;
constexpr int SMD3DPT_LINELIST = 2;
constexpr int SMD3DPT_TRIANGLELIST = 4;

constexpr int SMD3DTS_VIEW = 2;
constexpr int SMD3DTS_PROJECTION = 3;
constexpr int SMD3DTS_WORLD = 256;

constexpr uint32_t SMD3DCLEAR_TARGET = 1;
constexpr uint32_t SMD3DCLEAR_ZBUFFER = 2;

constexpr int SMD3DRS_ZENABLE = 7;
constexpr int SMD3DRS_ZWRITEENABLE = 14;
constexpr int SMD3DRS_ALPHATESTENABLE = 15;
constexpr int SMD3DRS_SRCBLEND = 19;
constexpr int SMD3DRS_DESTBLEND = 20;
constexpr int SMD3DRS_CULLMODE = 22;
constexpr int SMD3DRS_ZFUNC = 23;
constexpr int SMD3DRS_ALPHAREF = 24;
constexpr int SMD3DRS_ALPHAFUNC = 25;
constexpr int SMD3DRS_ALPHABLENDENABLE = 27;
constexpr int SMD3DRS_FOGENABLE = 28;
constexpr int SMD3DRS_SPECULARENABLE = 29;
constexpr int SMD3DRS_FOGCOLOR = 34;
constexpr int SMD3DRS_FOGTABLEMODE = 35;
constexpr int SMD3DRS_FOGSTART = 36;
constexpr int SMD3DRS_FOGEND = 37;
constexpr int SMD3DRS_FOGDENSITY = 38;
constexpr int SMD3DRS_LIGHTING = 137;
constexpr int SMD3DRS_AMBIENT = 139;

constexpr uint32_t SMD3DCULL_NONE = 1;
constexpr uint32_t SMD3DCULL_CW = 2;
constexpr uint32_t SMD3DCULL_CCW = 3;
constexpr uint32_t SMD3DFOG_NONE = 0;
constexpr uint32_t SMD3DFOG_EXP = 1;
constexpr uint32_t SMD3DFOG_EXP2 = 2;
constexpr uint32_t SMD3DFOG_LINEAR = 3;

constexpr int SMD3DTSS_COLOROP = 1;
constexpr int SMD3DTSS_COLORARG1 = 2;
constexpr int SMD3DTSS_COLORARG2 = 3;
constexpr int SMD3DTSS_ALPHAOP = 4;
constexpr int SMD3DTSS_MAGFILTER = 16;
constexpr int SMD3DTSS_MINFILTER = 17;
constexpr uint32_t SMD3DTOP_DISABLE = 1;
constexpr uint32_t SMD3DTOP_MODULATE = 4;
constexpr uint32_t SMD3DTA_DIFFUSE = 0;
constexpr uint32_t SMD3DTA_TEXTURE = 2;
constexpr uint32_t SMD3DTEXF_POINT = 1;
constexpr uint32_t SMD3DTEXF_LINEAR = 2;

constexpr int SMD3DLIGHT_POINT = 1;
constexpr int SMD3DLIGHT_SPOT = 2;
constexpr int SMD3DLIGHT_DIRECTIONAL = 3;

struct SMD3DCaps
{
    uint32_t DevCaps = 0;
    uint32_t MaxTextureWidth = 0;
    uint32_t MaxTextureHeight = 0;
    uint32_t MaxPrimitiveCount = 0;
};

struct SMD3DDisplayMode
{
    int Width = 0;
    int Height = 0;
    int Format = 0;
};

struct SMD3DPresentParameters
{
    int BackBufferWidth = 0;
    int BackBufferHeight = 0;
    int BackBufferFormat = 0;
    int BackBufferCount = 0;
    int SwapEffect = 0;
    SMRenderWindow *DeviceWindow = nullptr;
    bool Windowed = false;
    bool EnableAutoDepthStencil = false;
    int AutoDepthStencilFormat = 0;
};

struct SMD3DColourValue
{
    float r = 0, g = 0, b = 0, a = 0;
};

struct SMD3DLight
{
    int Type = SMD3DLIGHT_POINT;
    SMD3DColourValue Diffuse, Specular, Ambient;
    float Position[3] = {0, 0, 0};
    float Direction[3] = {0, 0, 1};
    float Range = 0, Falloff = 0, Attenuation0 = 0, Attenuation1 = 0, Attenuation2 = 0, Theta = 0, Phi = 0;
};

struct SMD3DMaterial
{
    SMD3DColourValue Diffuse, Ambient, Specular, Emissive;
    float Power = 0;
};

class SMD3DVertexBuffer
{
  public:
    virtual ~SMD3DVertexBuffer() = default;
    // The whole buffer.
    virtual int32_t Lock(uint8_t **data) = 0;
    virtual int32_t Unlock() = 0;
};

class SMD3DTexture
{
  public:
    virtual ~SMD3DTexture() = default;
    // Level 0 as rows of pitch bytes.
    virtual int32_t LockRect(uint8_t **bits, int *pitch) = 0;
    virtual int32_t UnlockRect() = 0;
};

class SMD3DDevice
{
  public:
    virtual ~SMD3DDevice() = default;

    virtual void GetDeviceCaps(SMD3DCaps &caps) = 0;
    virtual int32_t TestCooperativeLevel() = 0;
    virtual int32_t Reset(SMD3DPresentParameters &parameters) = 0;
    virtual int32_t BeginScene() = 0;
    virtual int32_t EndScene() = 0;
    virtual int32_t Present() = 0;
    virtual int32_t Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) = 0;
    // A 4 x 4 matrix of row vectors, rows one after the other.
    virtual int32_t SetTransform(int state, const float *matrix) = 0;
    virtual int32_t SetRenderState(int state, uint32_t value) = 0;
    virtual int32_t SetTextureStageState(int stage, int type, uint32_t value) = 0;
    virtual int32_t SetLight(int index, const SMD3DLight &light) = 0;
    virtual int32_t LightEnable(int index, bool enable) = 0;
    virtual int32_t SetMaterial(const SMD3DMaterial &material) = 0;
    virtual int32_t CreateTexture(int width, int height, int levels, uint32_t usage, int format, int pool,
                                  SMD3DTexture **texture) = 0;
    virtual int32_t SetTexture(int stage, SMD3DTexture *texture) = 0;
    virtual int32_t CreateVertexBuffer(int length, uint32_t usage, uint32_t fvf, int pool,
                                       SMD3DVertexBuffer **buffer) = 0;
    virtual int32_t SetStreamSource(int stream, SMD3DVertexBuffer *buffer, int stride) = 0;
    virtual int32_t SetVertexShader(uint32_t fvf) = 0;
    virtual int32_t DrawPrimitive(int type, int start, int count) = 0;
};

class SMDirect3D8
{
  public:
    virtual ~SMDirect3D8() = default;
    virtual int32_t GetAdapterDisplayMode(int adapter, SMD3DDisplayMode &mode) = 0;
    virtual int32_t CreateDevice(int adapter, int type, SMRenderWindow *window, uint32_t flags,
                                 SMD3DPresentParameters &parameters, SMD3DDevice **device) = 0;
};

// The entry point of the Direct3D module.
using SMDirect3DCreate8Function = SMDirect3D8 *(*)(unsigned sdkVersion);

// The module's entry point, null when the module cannot be had (no OpenGL
// context can be made here).
SMDirect3DCreate8Function SMLoadDirect3D();
// Replaces the module for tests: null gives the system's back; present
// false makes the module missing, as on a machine without it.
void SMSetDirect3DModule(SMDirect3DCreate8Function create, bool present = true);

// The system's Direct3D object over OpenGL, null when there is no OpenGL.
SMDirect3D8 *SMDirect3DCreate8(unsigned sdkVersion);

// Logs every call made to the devices it makes, and can pretend a lost
// device. The devices draw through the system's devices when there are
// any, else they only record.
class SMD3DRecorder
{
  public:
    std::vector<std::string> Calls;
    int32_t CooperativeLevel = SMD3D_OK;
    int32_t ResetResult = SMD3D_OK;
    uint32_t MaxPrimitiveCount = 0; // 0: as the device reports
    uint32_t MaxTextureSize = 0;    // 0: as the device reports
    bool FailCreate = false;
    int Count(const std::string &prefix) const;
    void Clear() { Calls.clear(); }

    // The recorder that SMD3DRecordingCreate8 hands out.
    static SMD3DRecorder &Current();
};
// A module entry point for SMSetDirect3DModule whose devices record into
// SMD3DRecorder::Current().
SMDirect3D8 *SMD3DRecordingCreate8(unsigned sdkVersion);

/*
 * Mirrors in its own fields the state handed to the device, so getters answer from memory and
 * setters can tell when nothing changes. The private calls come in pairs: CreateDevice with
 * ReleaseDevice, CreateBuffer with ReleaseBuffer, and Select before each run of WriteVertex calls.
 * The fields for the Direct3D object, the device and the buffers depend on their order of
 * declaration.
 */
#pragma once
// The renderer over a Direct3D-8-style device. Vertices go straight into
// five locked write-only vertex buffers, one per primitive kind, and reach
// the device in one DrawPrimitive whenever the kind changes, a buffer
// fills, state changes or the frame ends. Without a device the renderer is
// invalid and draws nothing.

#include "smsdkd3d8.h"
#include "smrenderer.h"

#include <memory>

class SMRenderWindow;

class SMD3D8Renderer : public SMRenderer
{
  public:
    // Creates the device at once; when that fails the object can still be used, and IsValid
    // returns false.
    explicit SMD3D8Renderer(SMRenderWindow *window);
    ~SMD3D8Renderer() override;

    // Whether the Direct3D module can be had on this machine.
    static bool IsAvailable();
    int GetDeviceMaxTextureSize();

    bool IsValid() override { return FDevice != nullptr; }
    int GetHardwareLevel() override;
    void GetSize(int &width, int &height) override;
    bool Resize() override;
    bool BeginScene() override;
    void EndScene() override;
    void Clear(const SMVector3 &colour, bool clearColour, bool clearDepth) override;
    void ClearAll(const SMVector3 &colour) override { Clear(colour, true, true); }

    SMMatrix3 GetWorldMatrix() override { return FWorld; }
    void SetWorldMatrix(const SMMatrix3 &matrix) override;
    SMMatrix3 GetViewMatrix() override { return FView; }
    void SetViewMatrix(const SMMatrix3 &matrix) override;
    SMMatrix3 GetProjectionMatrix() override { return FProjection; }
    void SetProjectionMatrix(const SMMatrix3 &matrix) override;

    int GetAlphaRef() override { return FAlphaRef; }
    void SetAlphaRef(int reference) override;
    SMCompareFunction GetAlphaFunc() override { return FAlphaFunc; }
    void SetAlphaFunc(SMCompareFunction function) override;
    bool GetAlphaTest() override { return FAlphaTest; }
    void SetAlphaTest(bool enable) override;
    SMBlendFactor GetSrcBlend() override { return FSrcBlend; }
    SMBlendFactor GetDestBlend() override { return FDestBlend; }
    void SetBlendFunc(SMBlendFactor source, SMBlendFactor destination) override;
    bool GetBlending() override { return FBlending; }
    void SetBlending(bool enable) override;
    bool GetCulling() override { return FCulling; }
    void SetCulling(bool enable) override;
    SMCompareFunction GetDepthFunc() override { return FDepthFunc; }
    void SetDepthFunc(SMCompareFunction function) override;
    bool GetDepthTest() override { return FDepthTest; }
    void SetDepthTest(bool enable) override;
    bool GetDepthWrite() override { return FDepthWrite; }
    void SetDepthWrite(bool enable) override;
    bool GetTextureFiltering() override { return FTextureFiltering; }
    void SetTextureFiltering(bool enable) override;
    bool GetMipMapping() override { return false; }
    // Textures are created with a single level, so there are no mip maps to switch on.
    void SetMipMapping(bool) override {}
    int GetMaxTextureSize() override { return FMaxTextureSize; }
    void SetMaxTextureSize(int size) override;
    bool GetDithering() override { return false; }
    void SetDithering(bool) override {}

    bool GetLighting() override { return FLighting; }
    void SetLighting(bool enable) override;
    SMVector3 GetAmbientLight() override { return FAmbient; }
    void SetAmbientLight(const SMVector3 &colour) override;
    // SetLight ignores an index outside 0 to 7 on the strength of this value.
    int GetMaxLights() override { return 8; }
    void SetLight(int index, const SMLight *light) override;

    SMFogMode GetFogMode() override { return FFogMode; }
    void SetFogMode(SMFogMode mode) override;
    SMVector3 GetFogColour() override { return FFogColour; }
    void SetFogColour(const SMVector3 &colour) override;
    float GetFogStart() override { return FFogStart; }
    void SetFogStart(float distance) override;
    float GetFogEnd() override { return FFogEnd; }
    void SetFogEnd(float distance) override;
    float GetFogDensity() override { return FFogDensity; }
    void SetFogDensity(float density) override;
    bool GetFog() override { return FFog; }
    void SetFog(bool enable) override;

    SMTextureHandle CreateTexture(SMTexture *texture) override;
    void DeleteTexture(SMTextureHandle handle) override;
    void BindTexture(SMTextureHandle handle) override;

    SMVector3 GetColour() override { return FColour; }
    void SetColour(const SMVector3 &colour) override;
    SMMaterial *GetMaterial() override { return FMaterial; }
    void SetMaterial(SMMaterial *material) override;

    void DrawPoint(const SMVector3 &p) override;
    void DrawLine(const SMVector3 &a, const SMVector3 &b) override;
    void DrawTriangle(const SMVector3 &, const SMVector3 &, const SMVector3 &) override {}
    void DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                            const SMRenderVertex &c) override;
    void SetFont(SMFontHandle) override {}
    void DrawText(const SMVector3 &, const char *) override {}

  private:
    // Data is null while the buffer is not locked, and Select hands out no buffer without it.
    // Between draw calls Count is a whole number of primitives, and vertices still wait to be
    // drawn while it is above zero.
    struct PrimitiveBuffer
    {
        int Kind = -1;
        // In vertices, as is Capacity; DrawPrimitive gets it divided by the vertices per
        // primitive.
        int Count = 0;
        int Capacity = 0;
        std::unique_ptr<SMD3DVertexBuffer> Buffer;
        uint8_t *Data = nullptr;
    };
    // Must match the rows of the kind table; CreateDevice makes one buffer for each.
    static constexpr int SMD3D_KINDS = 5;

    void ResetState();
    bool CreateDevice();
    void ReleaseDevice();
    bool FillPresentParameters(SMD3DPresentParameters &parameters);
    bool CreateBuffer(int kind);
    void ReleaseBuffer(PrimitiveBuffer &buffer);
    void FlushBuffer(PrimitiveBuffer &buffer);
    void Flush();
    PrimitiveBuffer *Select(int kind);
    void RenderState(int state, uint32_t value);
    void WriteVertex(PrimitiveBuffer &buffer, const float *position, const float *normal, uint32_t colour,
                     float u, float v);

    // Not owned and may be null. It is asked for its client size whenever the device is created or
    // reset, so it must still exist then.
    SMRenderWindow *FWindow;
    SMDirect3DCreate8Function FModule = nullptr;
    // Members are destroyed in reverse order, so buffers go before the device and the device
    // before this object, the same order as in ReleaseDevice.
    std::unique_ptr<SMDirect3D8> FDirect3D;
    std::unique_ptr<SMD3DDevice> FDevice;
    // Filled when a device is created; it bounds buffer capacity and texture size and decides the
    // hardware level.
    SMD3DCaps FCaps;
    PrimitiveBuffer FBuffers[SMD3D_KINDS];
    // The one kind that may hold undrawn vertices, or -1 after Flush. FlushBuffer alone leaves it
    // set, so a full buffer can be drawn and then filled further.
    int FOpen = -1;

    SMMatrix3 FWorld, FView, FProjection;
    SMVector3 FColour{1, 1, 1};
    uint32_t FPackedColour = 0x00FFFFFF;
    // Compared by address and not owned; null stands for the default material at full opacity.
    SMMaterial *FMaterial = nullptr;
    float FAlpha = 1.0f;
    // Opacity in the top byte, ready to be combined with a vertex's packed colour.
    uint32_t FPackedAlpha = 0xFF000000;

    // From here on, the values last given to the setters, or the starting ones; they are stored
    // even without a device.
    int FAlphaRef = 0;
    SMCompareFunction FAlphaFunc = SMCMP_NEVER;
    bool FAlphaTest = false;
    SMBlendFactor FSrcBlend = SMBLEND_ONE;
    SMBlendFactor FDestBlend = SMBLEND_ZERO;
    bool FBlending = false;
    bool FCulling = true;
    SMCompareFunction FDepthFunc = SMCMP_LESSEQUAL;
    bool FDepthTest = true;
    bool FDepthWrite = true;
    bool FTextureFiltering = false;
    int FMaxTextureSize = 256;
    bool FLighting = false;
    SMVector3 FAmbient{0, 0, 0};
    SMFogMode FFogMode = SMFOG_LINEAR;
    SMVector3 FFogColour{0, 0, 0};
    float FFogStart = 0.0f;
    float FFogEnd = 1.0f;
    float FFogDensity = 1.0f;
    bool FFog = false;
};

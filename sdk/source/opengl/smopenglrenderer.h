/*
 * Keeps a copy of the render state in fields, so the simple getters answer from memory and need no
 * GL query. A frame runs from BeginScene through the clear and draw calls to EndScene, and off
 * screen it ends as pixels in FImage. The open primitive batch ties drawing to state changes,
 * because GL accepts hardly any calls between glBegin and glEnd. One constructor takes a window
 * and a choice of mode, the other only a size.
 */
#pragma once
// The renderer over OpenGL 1.1 (compatibility profile). In window mode it
// draws into the window's own GL surface; in off-screen mode (the
// "software" renderer) it draws with a context of its own into a
// framebuffer and hands each finished frame to the window as an image, so
// it needs no window at all. Immediate-mode primitives of one kind share one
// glBegin block and state setters skip unchanged values.

#include "smrenderer.h"

#include <memory>
#include <vector>

class SMRenderWindow;
class SMOffscreenGL;

class SMOpenGLRenderer : public SMRenderer
{
  public:
    explicit SMOpenGLRenderer(SMRenderWindow *window, bool offscreen = false);
    // Off screen without a window: draws into a framebuffer of this size.
    SMOpenGLRenderer(int width, int height);
    // Must stay out of line: FOffscreen is a unique_ptr to a class that is only declared here, and
    // deleting it needs the complete type. An inline body would fail to compile in files that see
    // just the forward declaration.
    ~SMOpenGLRenderer() override;

    // A constant, so it speaks for the renderer kind and not for an instance. Whether a given
    // object can draw is known only after construction, from IsValid.
    static bool IsAvailable() { return true; }
    // The square power-of-two edge a texture is uploaded at; true when the
    // bitmap already has it.
    static bool FitTextureSize(int width, int height, int maxSize, int &size);
    // The last off-screen frame (blue, green, red, alpha; top row first).
    const std::vector<uint8_t> &GetImage() const { return FImage; }

    // False when no GL context could be made: such a renderer draws nothing.
    bool IsValid() override { return FValid; }
    int GetHardwareLevel() override { return FHardwareLevel; }
    void GetSize(int &width, int &height) override;
    // Rebuilds nothing and reports success. Anything added to this class that depends on the
    // window size has to be refreshed here or at the start of a frame.
    bool Resize() override { return true; }
    // The caller must test the result: SMPlayer::Paint clears, renders and calls EndScene only
    // after true, and otherwise fills the window by other means.
    bool BeginScene() override;
    void EndScene() override;
    // GL ignores a depth clear while depth writes are masked, so the depth write state matters
    // here as well as in drawing.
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
    bool GetMipMapping() override { return FMipMapping; }
    void SetMipMapping(bool enable) override;
    int GetMaxTextureSize() override { return FMaxTextureSize; }
    void SetMaxTextureSize(int size) override;
    bool GetDithering() override { return FDithering; }
    void SetDithering(bool enable) override;

    bool GetLighting() override { return FLighting; }
    void SetLighting(bool enable) override;
    SMVector3 GetAmbientLight() override { return FAmbient; }
    void SetAmbientLight(const SMVector3 &colour) override;
    // Fixed-function GL guarantees at least eight lights, so this needs no query; valid light
    // indices run from 0 to 7.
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
    // Only the field changes. No GL call is made and an open batch stays open, so the colour takes
    // effect when drawing code next reads FColour.
    void SetColour(const SMVector3 &colour) override { FColour = colour; }
    SMMaterial *GetMaterial() override { return FMaterial; }
    void SetMaterial(SMMaterial *material) override;

    void SetPointSize(float size) override;
    void DrawPoint(const SMVector3 &p) override;
    void DrawPoints(int count, const SMVector3 *points) override;
    void DrawLine(const SMVector3 &a, const SMVector3 &b) override;
    void DrawPolyline(int count, const SMVector3 *points, bool closed) override;
    void DrawLines(int count, const SMVector3 *points) override;
    void DrawTriangle(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c) override;
    void DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                            const SMRenderVertex &c) override;
    // The indices are 16 bits wide, so one call can address vertices 0 to 65535 at most; larger
    // meshes have to be split.
    void DrawVertexTriangles(int count, const SMRenderVertex *vertices, int indexCount,
                             const unsigned short *indices) override;
    void DrawVertexQuad(const SMRenderVertex &a, const SMRenderVertex &b, const SMRenderVertex &c,
                        const SMRenderVertex &d) override;
    void DrawVertexPolygon(int count, const SMRenderVertex *vertices) override;
    void SetFont(SMFontHandle font) override;
    void DrawText(const SMVector3 &position, const char *text) override;

  private:
    void ResetState();
    bool Initialise(SMRenderWindow *window, bool offscreen, int width, int height);
    void Shutdown();
    bool MakeCurrent();
    void ApplyState();
    void ApplyMaterial(SMMaterial *material);
    // Takes a GL primitive mode, or -1 for no open block. State changes have to close the batch
    // first, since GL rejects them inside glBegin and glEnd.
    void SetBatch(int mode);
    void CloseBatch() { SetBatch(-1); }
    // Fixed-function GL has one model-view matrix and no separate world matrix, so a change to
    // either FWorld or FView affects what must be loaded.
    void LoadModelView();
    void Switch(unsigned capability, bool enable);
    // The cached field comes by reference, so one routine serves the states that map to a single
    // GL capability. Depth writing is not one of these: GL sets it with glDepthMask, not glEnable.
    void SetSwitch(bool &field, bool enable, unsigned capability);
    void SetFogValue(float &field, float value, unsigned parameter);
    void FlatColour();
    void Vertex(const SMRenderVertex &vertex);

    // Stays null for a renderer made from a width and height, so code that uses it must allow for
    // that.
    SMRenderWindow *FWindow = nullptr;
    bool FOffscreenMode = false;
    std::unique_ptr<SMOffscreenGL> FOffscreen;
    int FOffscreenWidth = 1;
    int FOffscreenHeight = 1;
    // GetImage hands out a reference to this buffer, so a caller that wants to keep a frame past
    // the next one must copy it.
    std::vector<uint8_t> FImage;
    bool FValid = false;
    int FHardwareLevel = 0;
    bool FSeparateSpecular = false;
    // -1 means that no batch is open. Zero could not serve, because GL_POINTS is itself 0.
    int FBatch = -1;

    SMMatrix3 FWorld, FView, FProjection, FModelView;
    SMVector3 FColour{1, 1, 1};
    SMMaterial *FMaterial = nullptr;
    float FAlpha = 1.0f;

    // These defaults are not all GL's own: a new context starts with culling and the depth test
    // off, dithering on and a depth function of GL_LESS. As setters skip unchanged values, the
    // defaults must be sent to a new context explicitly, or SetCulling(true) would be skipped
    // while GL still had culling off.
    int FAlphaRef = 0;
    SMCompareFunction FAlphaFunc = SMCMP_NEVER;
    bool FAlphaTest = false;
    // One and zero make blending a plain overwrite: source * 1 + destination * 0.
    SMBlendFactor FSrcBlend = SMBLEND_ONE;
    SMBlendFactor FDestBlend = SMBLEND_ZERO;
    bool FBlending = false;
    bool FCulling = true;
    SMCompareFunction FDepthFunc = SMCMP_LESSEQUAL;
    bool FDepthTest = true;
    bool FDepthWrite = true;
    bool FTextureFiltering = false;
    bool FMipMapping = false;
    int FMaxTextureSize = 256;
    bool FDithering = false;
    bool FLighting = false;
    SMVector3 FAmbient{0, 0, 0};
    SMFogMode FFogMode = SMFOG_LINEAR;
    SMVector3 FFogColour{0, 0, 0};
    // GL's linear fog factor is (end - distance) / (end - start), so start and end must differ.
    // With 0 and 1, a distance of 0.25 keeps 0.75 of the fragment's colour.
    float FFogStart = 0.0f;
    float FFogEnd = 1.0f;
    float FFogDensity = 1.0f;
    bool FFog = false;
};

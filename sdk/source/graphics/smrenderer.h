#pragma once
// The abstract drawing interface. Scene objects, the player window and the
// head model draw through it and never through a graphics library directly.
// The base class is a null renderer: getters give fixed defaults, setters and
// primitives do nothing, and the composite drawing operations fall back on
// the primitive ones. It also keeps the cache from scene textures to the
// renderer's own texture handles, so a texture is uploaded once.

#include "smlist.h"
#include "smmatrix.h"
#include "smvector.h"

#include <cstdint>
#include <new>

class SMTexture;
class SMMaterial;
class SMLight;

// A renderer's texture handle: an OpenGL texture name or a pointer to a
// device texture object, so it must be wide enough to hold a pointer. 0 always
// means no texture.
using SMTextureHandle = std::uintptr_t;

// The font handed to SMRenderer::SetFont; its meaning belongs to the renderer.
using SMFontHandle = void *;

// The vertex record of the vertex operations: 11 floats tightly packed,
// because arrays of it go to the graphics library with a stride of 11 floats.
struct SMRenderVertex
{
    float x = 0, y = 0, z = 0;    // position
    float nx = 0, ny = 0, nz = 0; // normal, used when lighting is on
    float r = 0, g = 0, b = 0;    // colour 0..1, used when lighting is off
    float u = 0, v = 0;           // texture coordinates
};
static_assert(sizeof(SMRenderVertex) == 11 * sizeof(float), "SMRenderVertex must be 11 packed floats");

// Alpha and depth test functions.
enum SMCompareFunction : int
{
    SMCMP_NEVER = 0,
    SMCMP_LESS = 1,
    SMCMP_EQUAL = 2,
    SMCMP_LESSEQUAL = 3,
    SMCMP_GREATER = 4,
    SMCMP_NOTEQUAL = 5,
    SMCMP_GREATEREQUAL = 6,
    SMCMP_ALWAYS = 7
};

enum SMBlendFactor : int
{
    SMBLEND_ZERO = 0,
    SMBLEND_ONE = 1,
    SMBLEND_SRCCOLOR = 2,
    SMBLEND_INVSRCCOLOR = 3,
    SMBLEND_SRCALPHA = 4,
    SMBLEND_INVSRCALPHA = 5,
    SMBLEND_DESTALPHA = 6,
    SMBLEND_INVDESTALPHA = 7,
    SMBLEND_DESTCOLOR = 8,
    SMBLEND_INVDESTCOLOR = 9
};

enum SMFogMode : int
{
    SMFOG_LINEAR = 0,
    SMFOG_EXP = 1,
    SMFOG_EXP2 = 2
};

// Hardware levels reported by SMRenderer::GetHardwareLevel.
constexpr int SMHARDWARE_SOFTWARE = 0;
constexpr int SMHARDWARE_RASTER = 1;
constexpr int SMHARDWARE_TNL = 2;

// One entry of the texture cache: the scene texture (the key, not owned) and
// the handle the renderer made for it (never 0 in a stored entry).
struct SMTextureEntry
{
    SMTexture *Texture = nullptr;
    SMTextureHandle Handle = 0;
};

class SMRenderer
{
  public:
    SMRenderer();
    SMRenderer(const SMRenderer &) = delete;
    SMRenderer &operator=(const SMRenderer &) = delete;

    // Frees the cache entries but no renderer-side textures: a renderer
    // flushes its cache itself while its graphics context still exists.
    virtual ~SMRenderer();

    virtual bool IsValid();
    virtual int GetHardwareLevel();
    virtual bool IsHardwareAccelerated();
    virtual void GetSize(int &width, int &height);
    virtual int GetWidth();
    virtual int GetHeight();
    virtual bool Resize();
    virtual bool BeginScene();
    virtual void EndScene();
    virtual void Clear(const SMVector3 &colour, bool clearColour, bool clearDepth);
    virtual void ClearAll(const SMVector3 &colour);

    virtual SMMatrix3 GetWorldMatrix();
    virtual void SetWorldMatrix(const SMMatrix3 &matrix);
    virtual SMMatrix3 GetViewMatrix();
    virtual void SetViewMatrix(const SMMatrix3 &matrix);
    virtual SMMatrix3 GetProjectionMatrix();
    virtual void SetProjectionMatrix(const SMMatrix3 &matrix);

    virtual int GetAlphaRef();
    virtual void SetAlphaRef(int reference);
    virtual SMCompareFunction GetAlphaFunc();
    virtual void SetAlphaFunc(SMCompareFunction function);
    virtual bool GetAlphaTest();
    virtual void SetAlphaTest(bool enable);
    virtual SMBlendFactor GetSrcBlend();
    virtual SMBlendFactor GetDestBlend();
    virtual void SetBlendFunc(SMBlendFactor source, SMBlendFactor destination);
    virtual bool GetBlending();
    virtual void SetBlending(bool enable);
    virtual bool GetCulling();
    virtual void SetCulling(bool enable);
    virtual SMCompareFunction GetDepthFunc();
    virtual void SetDepthFunc(SMCompareFunction function);
    virtual bool GetDepthTest();
    virtual void SetDepthTest(bool enable);
    virtual bool GetDepthWrite();
    virtual void SetDepthWrite(bool enable);
    virtual bool GetTextureFiltering();
    virtual void SetTextureFiltering(bool enable);
    virtual bool GetMipMapping();
    virtual void SetMipMapping(bool enable);
    virtual int GetMaxTextureSize();
    virtual void SetMaxTextureSize(int size);
    virtual bool GetDithering();
    virtual void SetDithering(bool enable);

    virtual bool GetLighting();
    virtual void SetLighting(bool enable);
    virtual SMVector3 GetAmbientLight();
    virtual void SetAmbientLight(const SMVector3 &colour);
    virtual int GetMaxLights();
    virtual void SetLight(int index, const SMLight *light);

    virtual SMFogMode GetFogMode();
    virtual void SetFogMode(SMFogMode mode);
    virtual SMVector3 GetFogColour();
    virtual void SetFogColour(const SMVector3 &colour);
    virtual float GetFogStart();
    virtual void SetFogStart(float distance);
    virtual float GetFogEnd();
    virtual void SetFogEnd(float distance);
    virtual float GetFogDensity();
    virtual void SetFogDensity(float density);
    virtual bool GetFog();
    virtual void SetFog(bool enable);

    virtual SMTextureHandle CreateTexture(SMTexture *texture);
    virtual void DeleteTexture(SMTextureHandle handle);
    virtual void BindTexture(SMTextureHandle handle);

    virtual SMVector3 GetColour();
    virtual void SetColour(const SMVector3 &colour);
    virtual SMMaterial *GetMaterial();
    virtual void SetMaterial(SMMaterial *material);

    virtual void SetPointSize(float size);
    virtual void DrawPoint(const SMVector3 &p);
    virtual void DrawPoints(int count, const SMVector3 *points);
    virtual void DrawLine(const SMVector3 &a, const SMVector3 &b);
    virtual void DrawPolyline(int count, const SMVector3 *points, bool closed);
    virtual void DrawLines(int count, const SMVector3 *points);
    virtual void DrawTriangle(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c);
    virtual void DrawTriangles(int count, const SMVector3 *points, int indexCount,
                               const unsigned short *indices);
    virtual void DrawQuad(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c, const SMVector3 &d);
    virtual void DrawPolygon(int count, const SMVector3 *points);
    virtual void DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                                    const SMRenderVertex &c);
    virtual void DrawVertexTriangles(int count, const SMRenderVertex *vertices, int indexCount,
                                     const unsigned short *indices);
    virtual void DrawVertexQuad(const SMRenderVertex &a, const SMRenderVertex &b, const SMRenderVertex &c,
                                const SMRenderVertex &d);
    virtual void DrawVertexPolygon(int count, const SMRenderVertex *vertices);
    virtual void DrawBox(const SMVector3 &min, const SMVector3 &max);
    virtual void SetFont(SMFontHandle font);
    virtual void DrawText(const SMVector3 &position, const char *text);

    // Texture cache.
    SMTextureEntry *FindTextureEntry(SMTexture *texture);
    SMTextureHandle GetTextureHandle(SMTexture *texture);
    SMTextureHandle AcquireTexture(SMTexture *texture);
    void ReleaseTexture(SMTexture *texture);
    void FlushTextures();
    void SetTexture(SMTexture *texture);
    int GetTextureCacheCount() const { return FTextures.FCount; }

  private:
    SMList FTextures;
};

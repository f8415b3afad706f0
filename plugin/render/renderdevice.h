#pragma once
// The abstract render device: what the world's drawable objects draw into
// and what a display presents. It owns the frame's render queue, the
// primitive clipper, the per-frame list of indexed triangle batches, reusable
// scratch buffers and two generated textures (a radial falloff and a
// hemisphere of normals). The software and Direct3D devices derive from it.
//
// State-block words that refer to objects (textures, colour ramps) hold
// 32-bit handles into the device's per-frame object table, so that the
// blocks keep their word layout on 64-bit builds; the table is emptied with
// the queue. Handle 0 stands for no object.

#include "renderinterface.h"
#include "renderqueue.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCamera;
class CDeviceParticles;
class CDeviceSprites;
class CPrimitiveClipper;
class CTextureNode;
struct CParticleQuad;
struct CSpriteTriangle;

// One indexed triangle batch of the frame.
struct RenderBatch
{
    RenderBatch *next = nullptr;
    uint32_t *stateBlock = nullptr; // owned
    int32_t cornerCount = 0;
    // Where the device inserts each corner's base-texture (u, v) into the
    // vertex words; -1 when the vertex words already hold everything.
    int32_t uvPosition = -1;
    uint16_t *corners = nullptr; // owned: (texture index, vertex index) per corner
    float *vertices = nullptr;   // owned
    const float *uvs = nullptr;  // not owned
};

// What a handle of the object table stands for.
enum class ERenderObject : uint32_t
{
    None = 0,
    Texture = 1, // a CTextureNode
    Ramp = 2,    // 256 colour words
};

constexpr int32_t ZRENDER_SCRATCH_BUFFERS = 10;
constexpr int32_t ZRENDER_FALLOFF_SIZE = 128;
constexpr int32_t ZRENDER_HEMISPHERE_SIZE = 1024;

class CRenderDevice : public CRenderTarget
{
  public:
    CRenderDevice();
    ~CRenderDevice() override;
    CRenderDevice(const CRenderDevice &) = delete;
    CRenderDevice &operator=(const CRenderDevice &) = delete;

    virtual bool Init() = 0;
    virtual uint32_t GetType() = 0;
    virtual bool SetSize(int32_t width, int32_t height) = 0;
    // Each factor 1 or 2; anything else is refused with nothing changed.
    virtual bool SetScale(int32_t xFactor, int32_t yFactor);
    virtual bool Clear(uint32_t colour);
    virtual bool BeginFrame();
    // Sorts, merges and draws the queue, then frees the batches and clears
    // the queue and the object table.
    virtual bool RenderQueued();
    virtual bool DrawLists(RenderBatch *batches, RenderNode *nodes) = 0;
    virtual bool AcceptsBumpBatches() = 0;
    virtual bool AcceptsBatches() { return true; }
    // Draws and frees the batch list.
    virtual bool FlushBatches();
    // Interlaced drawing on (1) or off (0), and the field drawn (0 or 1);
    // anything else is refused with nothing changed.
    virtual bool SetInterlaced(int32_t mode);
    virtual bool SetField(int32_t field);
    // Sets up the projection from the camera and writes the view matrix.
    virtual float *PrepareView(float *out) = 0;
    virtual float GetLightCoordScale() = 0;
    virtual float GetLightCoordOffset() = 0;

    bool SetCamera(CCamera *camera);
    CCamera *GetCamera() const { return FCamera; }
    CPrimitiveClipper *GetClipper() const { return FClipper.get(); }
    int32_t GetWidth() const override { return FWidth; }
    int32_t GetHeight() const override { return FHeight; }
    CTextureNode *GetFalloffTexture() const { return FFalloffTexture.get(); }
    CTextureNode *GetHemisphereTexture() const { return FHemisphereTexture.get(); }
    int32_t GetFrameTime() const { return FFrameTime; }
    void SetFrameTime(int32_t time) { FFrameTime = time; }
    void SetSubpixelOffset(float x, float y);
    int32_t GetXScale() const { return FXScale; }
    int32_t GetYScale() const { return FYScale; }
    float GetZNear() const { return FZNear; }
    uint8_t GetFrameFlag() const { return FFrameFlag; }
    void SetFrameFlag(uint8_t flag) { FFrameFlag = flag; }
    CRenderQueue &GetQueue() { return FQueue; }
    RenderBatch *GetBatches() const { return FBatches; }

    // A zeroed batch linked at the end of the list; null when memory runs out.
    RenderBatch *NewBatch();
    // A buffer of more than size bytes for slot index (0-9), reused while it
    // is large enough; contents are not kept. Null for a bad index or size.
    void *GetScratchBuffer(int32_t size, int32_t index);
    int32_t GetScratchCapacity(int32_t index) const;

    // Passes (renderpass.cpp). BeginPass3D takes two new layers of the
    // queue, an opaque one drawn as it comes and a blended one sorted by
    // depth, and sets the view up from the camera (the pass's view matrix);
    // BeginPass2D takes one layer drawn in order without depth test. Lines,
    // triangles, quadrilaterals, particles and sprites queue into the open
    // pass, clipped to the view; without an open pass they are dropped.
    // RenderQueued draws the layers in the order they were taken, which is
    // the frame's order; Flush ends the pass.
    void BeginPass2D() override;
    void BeginPass3D() override;
    CPassArguments GetPassArguments() const override;
    void Emit(const CRenderPrimitive &primitive) override;
    void Flush() override;
    CParticleDevice *GetParticleDevice() override;
    CSpriteDevice *GetSpriteDevice() override;
    // A particle as the particle system hands it (corners in clip space)
    // and a sprite triangle as the sprite layer hands it (corners projected).
    void QueueParticle(const CParticleQuad &quad);
    void QueueSprite(const CSpriteTriangle &triangle);

    // The handle for an object of this frame (0 for null).
    uint32_t MakeHandle(ERenderObject kind, const void *object);
    const void *ResolveHandle(uint32_t handle, ERenderObject *kind = nullptr) const;
    size_t GetHandleCount() const { return FObjects.size(); }

  protected:
    void FreeBatches();
    void ClearObjects() { FObjects.clear(); }
    // Empties the queue and the object table after drawing; the pass ends.
    void ClearQueue();

    CRenderQueue FQueue;
    int32_t FInterlaced = 0;
    int32_t FField = 0;
    float FSubpixelX = 0;
    float FSubpixelY = 0;
    int32_t FFrameTime = 0;
    CCamera *FCamera = nullptr;
    std::unique_ptr<CPrimitiveClipper> FClipper;
    int32_t FXScale = 1;
    int32_t FYScale = 1;
    float FLightCoordScale = 0.49221802f;
    float FLightCoordOffset = 0.49609375f;
    std::unique_ptr<CTextureNode> FFalloffTexture;
    std::unique_ptr<CTextureNode> FHemisphereTexture;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    struct Scratch
    {
        void *buffer = nullptr;
        int32_t capacity = 0;
    };
    Scratch FScratch[ZRENDER_SCRATCH_BUFFERS];
    RenderBatch *FBatches = nullptr;
    RenderBatch **FBatchTail = &FBatches;
    float FViewCentreX = 0;
    float FViewCentreY = 0;
    float FZNear = -0.001f;
    float FViewHalfWidth = 0;
    float FViewHalfHeight = 0;
    float FZNearScaled = 0;
    uint8_t FFrameFlag = 0;

  private:
    struct Object
    {
        ERenderObject kind;
        const void *object;
    };
    // Queues one triangle of a pass: the state block (owned by the layer),
    // the per-triangle words and three corners of clip x, y, z then u, v
    // (stride 3 or 5 floats each).
    void QueueTriangle(CRenderPool *layer, uint32_t *block, const uint32_t *lead, int32_t leadCount,
                       const float (*corners)[5], int32_t stride);
    void QueueQuad(CRenderPool *layer, uint32_t *block, const uint32_t *lead, int32_t leadCount,
                   const float (*corners)[5], int32_t cornerCount, int32_t stride);
    uint32_t *CopyBlock(CRenderPool *layer, const uint32_t *words, int32_t count);

    std::vector<Object> FObjects;
    struct Pass
    {
        CRenderPool *opaque = nullptr;
        CRenderPool *blended = nullptr;
        bool flat = false;
    };
    Pass FPass;
    std::unique_ptr<CDeviceParticles> FParticles;
    std::unique_ptr<CDeviceSprites> FSprites;
};

// The two generated textures, as 32-bit words per texel (blue in the low byte).
std::vector<uint32_t> MakeFalloffTexels();
std::vector<uint32_t> MakeHemisphereTexels();

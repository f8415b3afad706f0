/*
 * Keeps what a render device collects for a frame, the batches and the queue of sorted triangles,
 * and passes them to DrawLists. RenderQueued sorts the layers, merges them, has them drawn and
 * then empties both stores, while FlushBatches draws the batches early. State blocks refer to
 * textures and ramps by number, which MakeHandle gives out and ResolveHandle turns back into
 * pointers. The two built-in textures are computed here as well.
 */
#include "renderdevice.h"

#include "byteorder.h"
#include "clipper.h"
#include "renderpass.h"
#include "texturenodes.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {
// Stores each texel low byte first, so 0x80008080 becomes the bytes 80 80 00 80.
std::vector<uint8_t> TexelBytes(const std::vector<uint32_t> &texels)
{
    std::vector<uint8_t> bytes(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        PutU32LE(bytes.data() + 4 * i, texels[i]);
    return bytes;
}

// The texels never change; they are worked out once per process.
const std::vector<uint8_t> &FalloffBytes()
{
    static const std::vector<uint8_t> bytes = TexelBytes(MakeFalloffTexels());
    return bytes;
}

const std::vector<uint8_t> &HemisphereBytes()
{
    static const std::vector<uint8_t> bytes = TexelBytes(MakeHemisphereTexels());
    return bytes;
}
} // namespace

// Makes a round spot, brightest in the middle: 255 times the height of a unit hemisphere, repeated
// in all four bytes. At x = y = 63, d is 1 and the texel 0xFFFFFFFF; on and outside the unit
// circle it is 0.
std::vector<uint32_t> MakeFalloffTexels()
{
    std::vector<uint32_t> texels(ZRENDER_FALLOFF_SIZE * ZRENDER_FALLOFF_SIZE);
    for (int32_t y = 0; y < ZRENDER_FALLOFF_SIZE; ++y)
        for (int32_t x = 0; x < ZRENDER_FALLOFF_SIZE; ++x) {
            const float u = static_cast<float>(x) / 63.0f - 1.0f;
            const float v = static_cast<float>(y) / 63.0f - 1.0f;
            const float d = 1.0f - (u * u + v * v);
            uint32_t texel = 0;
            if (d > 0) {
                const uint32_t b = static_cast<uint32_t>(255.0f * std::sqrt(d)) & 0xFF;
                texel = b * 0x01010101u;
            }
            texels[static_cast<size_t>(y) * ZRENDER_FALLOFF_SIZE + x] = texel;
        }
    return texels;
}

// Packs a hemisphere's normals into texels: the x part in the low byte, y in the next and z in the
// upper 16 bits, each offset so that zero lies at half range. The middle, x = y = 511, gives
// 0xFFFF8080.
std::vector<uint32_t> MakeHemisphereTexels()
{
    std::vector<uint32_t> texels(static_cast<size_t>(ZRENDER_HEMISPHERE_SIZE) * ZRENDER_HEMISPHERE_SIZE);
    for (int32_t y = 0; y < ZRENDER_HEMISPHERE_SIZE; ++y)
        for (int32_t x = 0; x < ZRENDER_HEMISPHERE_SIZE; ++x) {
            const float u = static_cast<float>(x) / 511.0f - 1.0f;
            const float v = static_cast<float>(y) / 511.0f - 1.0f;
            // Doubling makes the hemisphere fill half the texture's width. Texels beyond it keep
            // 0x80008080, which encodes the zero vector.
            const float U = 2 * u, V = 2 * v;
            const float d = 1.0f - (U * U + V * V);
            uint32_t texel = 0x80008080u;
            if (d > 0) {
                // Near the rim the normal shrinks to zero, so it meets the surrounding texels
                // without a step: d = 0.05 gives half length, and from 0.1 inward it is full.
                const float s = d < 0.1f ? 10.0f * d : 1.0f;
                const uint32_t R = static_cast<uint32_t>(static_cast<int32_t>(127.0f * s * U + 128.0f));
                const uint32_t G = static_cast<uint32_t>(static_cast<int32_t>(127.0f * s * V + 128.0f));
                const uint32_t N =
                    static_cast<uint32_t>(static_cast<int32_t>(32767.0f * s * std::sqrt(d) + 32768.0f));
                texel = N << 16 | G << 8 | R;
            }
            texels[static_cast<size_t>(y) * ZRENDER_HEMISPHERE_SIZE + x] = texel;
        }
    return texels;
}

CRenderDevice::CRenderDevice()
{
    FFalloffTexture =
        std::make_unique<CTextureNode>(ZRENDER_FALLOFF_SIZE, ZRENDER_FALLOFF_SIZE, FalloffBytes());
    FHemisphereTexture =
        std::make_unique<CTextureNode>(ZRENDER_HEMISPHERE_SIZE, ZRENDER_HEMISPHERE_SIZE, HemisphereBytes());
}

// The scratch buffers come from malloc and so go back through free.
CRenderDevice::~CRenderDevice()
{
    for (Scratch &scratch : FScratch)
        std::free(scratch.buffer);
    FreeBatches();
    FQueue.Clear();
}

// A value other than 0 or 1 is refused and the old setting stays; SetField works the same way.
bool CRenderDevice::SetInterlaced(int32_t mode)
{
    if (mode != 0 && mode != 1)
        return false;
    FInterlaced = mode;
    return true;
}

bool CRenderDevice::SetField(int32_t field)
{
    if (field != 0 && field != 1)
        return false;
    FField = field;
    return true;
}

// Both factors are checked before either is stored, so a refused call changes neither.
bool CRenderDevice::SetScale(int32_t xFactor, int32_t yFactor)
{
    auto valid = [](int32_t f) { return f == 1 || f == 2; };
    if (!valid(xFactor) || !valid(yFactor))
        return false;
    FXScale = xFactor;
    FYScale = yFactor;
    return true;
}

bool CRenderDevice::Clear(uint32_t)
{
    return true;
}

bool CRenderDevice::BeginFrame()
{
    FFrameFlag = 0;
    return true;
}

// Layers have to be sorted before MergeLayers joins them, because DrawLists gets just the first
// node and follows the links from there. A layer whose low mode bits name neither sort keeps its
// order.
bool CRenderDevice::RenderQueued()
{
    if (FQueue.HasLayers()) {
        for (CRenderPool *layer = FQueue.FirstLayer(); layer != FQueue.End(); layer = layer->nextLayer) {
            if ((layer->mode & 3) == ZRENDER_SORT_DEPTH)
                layer->SortByDepth();
            else if ((layer->mode & 3) == ZRENDER_SORT_PRIORITY)
                layer->SortByPriority();
        }
        FQueue.MergeLayers();
        DrawLists(FBatches, FQueue.FirstLayer()->First());
    }
    FreeBatches();
    ClearQueue();
    return true;
}

// Draws the batches collected so far without waiting for the sorted triangles, which stay queued.
bool CRenderDevice::FlushBatches()
{
    if (FBatches)
        DrawLists(FBatches, nullptr);
    FreeBatches();
    return true;
}

// Deletes the batches with their state blocks, corners and vertices, which must therefore come
// from new[]. It does not release uvs, so a batch must not be its only owner.
void CRenderDevice::FreeBatches()
{
    for (RenderBatch *batch = FBatches; batch;) {
        RenderBatch *next = batch->next;
        delete[] batch->stateBlock;
        delete[] batch->corners;
        delete[] batch->vertices;
        delete batch;
        batch = next;
    }
    FBatches = nullptr;
    // The tail pointed into a deleted batch; NewBatch would write through it.
    FBatchTail = &FBatches;
}

// Appends at the tail, so batches are drawn in the order they were made. Without memory it returns
// null and leaves the list as it was.
RenderBatch *CRenderDevice::NewBatch()
{
    auto *batch = new (std::nothrow) RenderBatch;
    if (!batch)
        return nullptr;
    *FBatchTail = batch;
    FBatchTail = &batch->next;
    return batch;
}

// Lends out a buffer that stays with the device and is reused under the same index. Growing frees
// the old one first, so its contents are lost and earlier pointers to it are no longer valid.
void *CRenderDevice::GetScratchBuffer(int32_t size, int32_t index)
{
    // The upper limit keeps size + 64 from overflowing.
    if (index < 0 || index >= ZRENDER_SCRATCH_BUFFERS || size < 0 || size > INT32_MAX - 128)
        return nullptr;
    Scratch &scratch = FScratch[index];
    if (scratch.buffer && scratch.capacity > size)
        return scratch.buffer;
    std::free(scratch.buffer);
    scratch.capacity = (size + 64) | 16;
    scratch.buffer = std::malloc(static_cast<size_t>(scratch.capacity) & ~size_t{3});
    if (!scratch.buffer)
        scratch.capacity = 0;
    return scratch.buffer;
}

int32_t CRenderDevice::GetScratchCapacity(int32_t index) const
{
    return index >= 0 && index < ZRENDER_SCRATCH_BUFFERS ? FScratch[index].capacity : 0;
}

bool CRenderDevice::SetCamera(CCamera *camera)
{
    FCamera = camera;
    return true;
}

void CRenderDevice::SetSubpixelOffset(float x, float y)
{
    FSubpixelX = x;
    FSubpixelY = y;
}

// The handle is the object's position plus one, which leaves 0 for none. The object is stored as a
// bare pointer without its type, so it must outlive the handle and be passed as exactly the type
// its kind stands for; CRasterizer casts it back by kind. Registering an object twice gives two
// handles.
uint32_t CRenderDevice::MakeHandle(ERenderObject kind, const void *object)
{
    if (!object)
        return 0;
    FObjects.push_back({kind, object});
    return static_cast<uint32_t>(FObjects.size());
}

// Handle 0 or one past the end gives null and the kind None. The caller may pass null for kind.
const void *CRenderDevice::ResolveHandle(uint32_t handle, ERenderObject *kind) const
{
    if (handle == 0 || handle > FObjects.size()) {
        if (kind)
            *kind = ERenderObject::None;
        return nullptr;
    }
    if (kind)
        *kind = FObjects[handle - 1].kind;
    return FObjects[handle - 1].object;
}

// The render device's passes: lines, triangles and quadrilaterals in pixels
// (bounds, overlay items, the progress bar), particles and sprites become
// queued kind-2 triangles of the open pass, which both the rasteriser and
// the Direct3D list translator draw.
#include "renderpass.h"

#include "clipper.h"
#include "renderdevice.h"
#include "renderqueue.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Texture coordinates of a particle's corners, clockwise from right-up.
constexpr float ZRENDER_PARTICLE_UV[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};

uint32_t FloatWord(float value)
{
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// The depth of everything a 2D pass draws: the far plane, inside every
// view volume, so that the Direct3D device's depth range takes it too.
constexpr float ZRENDER_FLAT_DEPTH = -1.0f;

// Outcode of a corner in clip space; 0 when it is inside the view. A flat
// corner is only cut at the sides.
uint8_t ClipCode(const float *p, float zNear, bool flat)
{
    uint8_t code = 0;
    if (p[0] < p[2])
        code |= ZRENDER_OUT_X_LOW;
    if (p[0] > -p[2])
        code |= ZRENDER_OUT_X_HIGH;
    if (p[1] < p[2])
        code |= ZRENDER_OUT_Y_LOW;
    if (p[1] > -p[2])
        code |= ZRENDER_OUT_Y_HIGH;
    if (flat)
        return code;
    if (p[2] > zNear)
        code |= ZRENDER_OUT_NEAR;
    if (p[2] < -1.0f)
        code |= ZRENDER_OUT_FAR;
    return code;
}

// Twice the signed area of the triangle on screen (x to the right, y down);
// the rasteriser takes triangles whose area is positive. 0 when a corner
// lies at or behind the eye.
float ScreenArea(const float (*c)[5])
{
    float sx[3], sy[3];
    for (int32_t k = 0; k < 3; ++k) {
        if (!(c[k][2] < 0.0f))
            return 0.0f;
        // The projected x runs against the screen's.
        sx[k] = -c[k][0] / c[k][2];
        sy[k] = c[k][1] / c[k][2];
    }
    return (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
}

bool Finite(const float *p, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

} // namespace

uint32_t PremultipliedColour(uint32_t rgb, uint32_t alpha)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((rgb >> shift) & 0xFFu) * alpha + 127u) / 255u) << shift;
    return out;
}

// ---------------------------------------------------------------------------
// Adapters

uint32_t CDeviceParticles::GetFrameClock() const
{
    return static_cast<uint32_t>(FDevice.GetFrameTime());
}

float CDeviceParticles::GetDepthLimit() const
{
    return FDevice.GetZNear();
}

const CMatrix4 &CDeviceParticles::GetViewMatrix() const
{
    return FDevice.GetViewMatrix();
}

void CDeviceParticles::Queue(const CParticleQuad &quad)
{
    FDevice.QueueParticle(quad);
}

int32_t CDeviceSprites::GetWidth() const
{
    return FDevice.GetWidth();
}

int32_t CDeviceSprites::GetHeight() const
{
    return FDevice.GetHeight();
}

void CDeviceSprites::ClipAndQueue(const CSpriteTriangle &triangle)
{
    FDevice.QueueSprite(triangle);
}

// ---------------------------------------------------------------------------
// Passes

void CRenderDevice::BeginPass3D()
{
    FPass = {};
    CRenderPool *opaque = FQueue.NewEntry();
    CRenderPool *blended = opaque ? FQueue.NewEntry() : nullptr;
    if (!blended)
        return;
    blended->mode = ZRENDER_SORT_DEPTH;
    blended->flag = 1;
    PrepareView(FView.m);
    FPass = {opaque, blended, false};
}

void CRenderDevice::BeginPass2D()
{
    FPass = {};
    CRenderPool *layer = FQueue.NewEntry();
    if (!layer)
        return;
    // The projection set-up, also when no 3D pass came first.
    PrepareView(nullptr);
    FPass = {layer, layer, true};
}

CPassArguments CRenderDevice::GetPassArguments() const
{
    CPassArguments pass;
    if (!FPass.opaque || FPass.flat)
        return pass;
    pass.Opaque = reinterpret_cast<uintptr_t>(FPass.opaque);
    pass.Transparent = reinterpret_cast<uintptr_t>(FPass.blended);
    pass.View = reinterpret_cast<uintptr_t>(FView.m);
    return pass;
}

void CRenderDevice::Flush()
{
    FPass = {};
}

void CRenderDevice::ClearQueue()
{
    FQueue.Clear();
    ClearObjects();
    FPass = {};
}

CParticleDevice *CRenderDevice::GetParticleDevice()
{
    if (!FParticles)
        FParticles = std::make_unique<CDeviceParticles>(*this);
    return FParticles.get();
}

CSpriteDevice *CRenderDevice::GetSpriteDevice()
{
    if (!FSprites)
        FSprites = std::make_unique<CDeviceSprites>(*this);
    return FSprites.get();
}

uint32_t *CRenderDevice::CopyBlock(CRenderPool *layer, const uint32_t *words, int32_t count)
{
    uint32_t *block = layer->TakeWords(count);
    if (block)
        std::memcpy(block, words, sizeof(uint32_t) * static_cast<size_t>(count));
    return block;
}

void CRenderDevice::QueueTriangle(CRenderPool *layer, uint32_t *block, const uint32_t *lead,
                                  int32_t leadCount, const float (*given)[5], int32_t stride)
{
    // The software rasteriser draws one winding only (the mesh pipeline
    // culls the other): turn the triangle round where it needs it. In a
    // flat pass every corner lies at the same depth.
    float corners[3][5];
    std::memcpy(corners, given, sizeof corners);
    if (FPass.flat)
        for (auto &c : corners) {
            c[0] *= ZRENDER_FLAT_DEPTH / c[2];
            c[1] *= ZRENDER_FLAT_DEPTH / c[2];
            c[2] = ZRENDER_FLAT_DEPTH;
        }
    if (ScreenArea(corners) < 0.0f)
        std::swap(corners[1], corners[2]);
    uint8_t codes[3];
    uint8_t any = 0;
    for (int32_t k = 0; k < 3; ++k) {
        codes[k] = ClipCode(corners[k], FZNear, FPass.flat);
        any |= codes[k];
    }
    // A corner outside the view has no place on the target unclipped.
    if ((any & ZRENDER_OUT_ANY) && !FClipper)
        return;
    RenderNode *node = layer->Alloc(1);
    uint32_t *words = layer->TakeWords(leadCount + 3 * stride);
    if (!node || !words)
        return;
    layer->Append(node);
    node->commands = block;
    node->vertices = words;
    std::memcpy(words, lead, sizeof(uint32_t) * static_cast<size_t>(leadCount));
    for (int32_t k = 0; k < 3; ++k) {
        const float *c = corners[k];
        uint32_t *v = words + leadCount + k * stride;
        // A corner inside the view is stored projected, one outside as it is
        // for the clipper to cut.
        if (codes[k] == 0) {
            const float w = 1.0f / c[2];
            v[0] = FloatWord(c[0] * w);
            v[1] = FloatWord(c[1] * w);
            v[2] = FloatWord(w);
            codes[k] = ZRENDER_INSIDE;
        } else {
            for (int32_t i = 0; i < 3; ++i)
                v[i] = FloatWord(c[i]);
        }
        for (int32_t i = 3; i < stride; ++i)
            v[i] = FloatWord(c[i]);
    }
    if (any & ZRENDER_OUT_ANY)
        FClipper->ClipPrimitive(node, codes, layer);
}

void CRenderDevice::QueueQuad(CRenderPool *layer, uint32_t *block, const uint32_t *lead, int32_t leadCount,
                              const float (*corners)[5], int32_t cornerCount, int32_t stride)
{
    QueueTriangle(layer, block, lead, leadCount, corners, stride);
    if (cornerCount < 4)
        return;
    float second[3][5];
    std::memcpy(second[0], corners[0], sizeof second[0]);
    std::memcpy(second[1], corners[2], sizeof second[1]);
    std::memcpy(second[2], corners[3], sizeof second[2]);
    QueueTriangle(layer, block, lead, leadCount, second, stride);
}

void CRenderDevice::Emit(const CRenderPrimitive &p)
{
    if (!FPass.opaque || FWidth < 1 || FHeight < 1)
        return;
    const int32_t n = p.Corners;
    if (n < 2 || n > 4 || !Finite(p.X, n) || !Finite(p.Y, n) || !Finite(p.Z, n))
        return;
    for (int32_t k = 0; k < n; ++k)
        if (!(p.Z[k] < 0.0f))
            return; // at or behind the eye: no place in clip space

    // Corners in pixels, depth and texture coordinates; a line becomes a
    // quadrilateral Width pixels wide with square ends.
    float px[4][3];
    int32_t count = n;
    if (n == 2) {
        const float dx = p.X[1] - p.X[0], dy = p.Y[1] - p.Y[0];
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f) || !(p.Width > 0.0f))
            return;
        const float h = 0.5f * p.Width;
        const float ax = dx / length * h, ay = dy / length * h; // along
        const float nx = -ay, ny = ax;                          // across
        const float ends[4][3] = {{p.X[0] - ax + nx, p.Y[0] - ay + ny, p.Z[0]},
                                  {p.X[1] + ax + nx, p.Y[1] + ay + ny, p.Z[1]},
                                  {p.X[1] + ax - nx, p.Y[1] + ay - ny, p.Z[1]},
                                  {p.X[0] - ax - nx, p.Y[0] - ay - ny, p.Z[0]}};
        std::memcpy(px, ends, sizeof px);
        count = 4;
    } else {
        for (int32_t k = 0; k < n; ++k) {
            px[k][0] = p.X[k];
            px[k][1] = p.Y[k];
            px[k][2] = p.Z[k];
        }
    }

    const bool textured = p.Texture && n > 2;
    const int32_t stride = textured ? 5 : 3;
    const uint32_t alpha = p.Colour >> 24;
    const uint32_t rgb = p.Colour & 0xFFFFFFu;
    const bool texelAlpha = textured && p.TextureAlpha;
    const bool opacity = !texelAlpha && p.Blend && alpha < 255;
    uint32_t header = textured ? ZRENDER_PASS_TEXTURED : ZRENDER_PASS_COLOUR;
    if (texelAlpha)
        header |= ZRENDER_PASS_TEXEL_ALPHA;
    if (opacity)
        header |= ZRENDER_PASS_OPACITY;
    if (FPass.flat)
        header |= ZRENDER_PASS_NO_DEPTH;
    uint32_t words[4];
    int32_t blockWords = 0;
    words[blockWords++] = header;
    if (opacity)
        words[blockWords++] = alpha << 24;
    if (textured) {
        words[blockWords++] = 0; // nearest texel
        words[blockWords++] = MakeHandle(ERenderObject::Texture, p.Texture);
    }
    // A textured triangle shows texel x colour; blended colours are
    // premultiplied.
    const uint32_t colour = opacity ? PremultipliedColour(rgb, alpha) : rgb;
    const uint32_t lead[2] = {textured ? 0u : colour, colour};
    CRenderPool *layer = (texelAlpha || opacity) ? FPass.blended : FPass.opaque;
    uint32_t *block = CopyBlock(layer, words, blockWords);
    if (!block)
        return;

    // Pixels to clip space: the projected x runs from 1 at the left edge to
    // -1 at the right (the device's view mirrors it), y from -1 at the top.
    const float width = static_cast<float>(FWidth), height = static_cast<float>(FHeight);
    float corners[4][5];
    for (int32_t k = 0; k < count; ++k) {
        const float z = px[k][2];
        corners[k][0] = (1.0f - 2.0f * px[k][0] / width) * z;
        corners[k][1] = (2.0f * px[k][1] / height - 1.0f) * z;
        corners[k][2] = z;
        corners[k][3] = n > 2 ? p.U[k] : 0.0f;
        corners[k][4] = n > 2 ? p.V[k] : 0.0f;
    }
    QueueQuad(layer, block, lead, textured ? 2 : 1, corners, count, stride);
}

void CRenderDevice::QueueParticle(const CParticleQuad &quad)
{
    if (!FPass.blended || FPass.flat)
        return;
    float corners[4][5];
    for (int32_t k = 0; k < 4; ++k) {
        std::memcpy(corners[k], quad.Corners[k], 3 * sizeof(float));
        corners[k][3] = ZRENDER_PARTICLE_UV[k][0];
        corners[k][4] = ZRENDER_PARTICLE_UV[k][1];
        if (!Finite(corners[k], 3))
            return;
    }
    // The record as the system makes it: its flags, the colour's alpha as
    // the opacity word, nearest texels and the texture.
    const uint32_t words[4] = {quad.Flags, quad.Colour & 0xFF000000u, 0,
                               MakeHandle(ERenderObject::Texture, quad.Texture)};
    uint32_t *block = CopyBlock(FPass.blended, words, 4);
    if (!block)
        return;
    const uint32_t lead[2] = {0, quad.Colour & 0xFFFFFFu};
    QueueQuad(FPass.blended, block, lead, 2, corners, 4, 5);
}

void CRenderDevice::QueueSprite(const CSpriteTriangle &triangle)
{
    if (!FPass.blended || triangle.WordCount < 2 || triangle.WordCount > 4)
        return;
    float corners[3][5];
    for (int32_t k = 0; k < 3; ++k) {
        const CSpriteCorner &c = triangle.Corners[k];
        // The layer hands its corners projected (x / z, y / z at depth z).
        corners[k][0] = c.X * c.Z;
        corners[k][1] = c.Y * c.Z;
        corners[k][2] = c.Z;
        corners[k][3] = c.U;
        corners[k][4] = c.V;
        if (!Finite(corners[k], 5) || !(c.Z < 0.0f))
            return;
    }
    // The record's words as the layer makes them, then the image.
    uint32_t words[4];
    const int32_t count = triangle.WordCount;
    std::memcpy(words, triangle.Words, sizeof(uint32_t) * static_cast<size_t>(count - 1));
    words[count - 1] = MakeHandle(ERenderObject::Texture, triangle.Image);
    uint32_t *block = CopyBlock(FPass.blended, words, count);
    if (!block)
        return;
    const uint32_t colour = triangle.Corners[0].Colour;
    const bool opacity = (words[0] & ZRENDER_PASS_OPACITY) != 0;
    const uint32_t lead[2] = {0, opacity ? PremultipliedColour(colour & 0xFFFFFFu, colour >> 24)
                                         : colour & 0xFFFFFFu};
    QueueTriangle(FPass.blended, block, lead, 2, corners, 5);
}

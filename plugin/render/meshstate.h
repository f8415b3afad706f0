#pragma once
// The state block of a mesh batch: the 32-bit words that tell the device
// what shading its triangles need, which colours or colour ramps apply, which
// textures are bound and how many floats each vertex carries. The rasteriser
// and the Direct3D list translator read exactly these words, so their order
// and sizes are fixed here. Words that name an object hold a handle of the
// device's per-frame object table.
//
// Header word: bits 0-4 floats per vertex, bits 5-7 per-triangle words
// before the vertices of a queued triangle, bits 8-11 the kind code, bits
// 12-15 the number of texture layers n, bit 15 + n the environment layer of
// the light-space and bump kinds, bit 31 a queued transparent triangle
// (whose block then carries the opacity word).

#include <cstdint>

class CMaterialNode;
class CRenderDevice;

// Batch flags, rebuilt on every draw.
constexpr uint32_t ZRENDER_BATCH_ENVIRONMENT = 1u << 1;
constexpr uint32_t ZRENDER_BATCH_INTENSITY = 1u << 2;
constexpr uint32_t ZRENDER_BATCH_LIGHTSPACE = 1u << 3;
constexpr uint32_t ZRENDER_BATCH_TRANSPARENT = 1u << 5;
constexpr uint32_t ZRENDER_BATCH_BUMP_TEXTURE = 1u << 10;

// Layer mask bits (the low byte of the material's render flags).
constexpr uint32_t ZRENDER_LAYER_BASE = 1;
constexpr uint32_t ZRENDER_LAYER_ENVIRONMENT = 2;
constexpr uint32_t ZRENDER_LAYER_BUMP = 4;
constexpr uint32_t ZRENDER_LAYER_TRANSPARENT = 0x80;

// Kinds: the shading type with 3 taken as 4, and 6 for bump mapping.
constexpr int32_t ZRENDER_KIND_CONSTANT = 2;
constexpr int32_t ZRENDER_KIND_INTENSITY = 4;
constexpr int32_t ZRENDER_KIND_LIGHTSPACE = 5;
constexpr int32_t ZRENDER_KIND_BUMP = 6;

constexpr uint32_t ZRENDER_HEADER_TRANSPARENT = 0x80000000u;

struct CMeshState
{
    uint32_t layers = 0; // the mask m
    int32_t layerCount = 0;
    int32_t kind = 0;
    uint32_t kindCode = 0;
    int32_t extra = 0; // floats between the position and the layers
    int32_t stride = 3;

    bool HasBase() const { return (layers & ZRENDER_LAYER_BASE) != 0; }
    bool HasEnvironment() const { return (layers & ZRENDER_LAYER_ENVIRONMENT) != 0; }
    bool IsTransparent() const { return (layers & ZRENDER_LAYER_TRANSPARENT) != 0; }
    // Per-triangle leading words of the queued form.
    int32_t LeadingWords(bool queued) const
    {
        return queued && kind == ZRENDER_KIND_CONSTANT ? layerCount + 1 : 0;
    }
    uint32_t Header(bool queued) const;
};

// Derives m, n, the kind and the stride from the batch flags (bits 8-15 the
// material's render flags) and the material's effective shading. A bump
// texture sets the device's frame flag and becomes the bump kind only on a
// device that draws bump-mapped triangles.
CMeshState DeriveMeshState(CRenderDevice &device, const CMaterialNode &material, uint32_t batchFlags,
                           bool meshHasUVs);

// Words the block takes in either form.
int32_t StateBlockWords(const CMeshState &state, bool queued);
// The same from a header alone (as a device sees it).
int32_t StateBlockWordsOf(uint32_t header, bool queued);

// Writes the block (StateBlockWords words) and returns the count. For the
// bump kind it first remakes the material's bump data when the bump texture
// or strength changed since it was made.
int32_t WriteStateBlock(CRenderDevice &device, CMaterialNode &material, const CMeshState &state, bool queued,
                        uint32_t *out);

// The constant-colour words: colour 0, the base-layer grey, the environment
// colour (Writes only those the state has; returns how many).
int32_t ConstantColourWords(const CMaterialNode &material, const CMeshState &state, uint32_t *out);

// 0x00RRGGBB with each channel clamped to 0..1 and rounded.
uint32_t ColourWord(float r, float g, float b);
// (255 - trunc(255 t)) << 24, t clamped to 0..1 first so that a stray
// transparency cannot wrap into a wrong alpha.
uint32_t OpacityWord(float transparency);

/*
 * Works out how a mesh batch is to be drawn and packs the answer into 32-bit words.
 * DeriveMeshState comes first: it settles the layers, the shading kind and the vertex stride, and
 * the CMeshState it returns is what counting, header packing and writing all branch on.
 * StateBlockWords gives the number of words that WriteStateBlock emits, so the two must change
 * together, while StateBlockWordsOf gets the same count back from a packed header. Writing also
 * takes object handles from the device and may remake a bump material.
 */
#include "meshstate.h"

#include "materialnode.h"
#include "renderdevice.h"
#include "texturenodes.h"

#include <algorithm>
#include <cmath>

namespace {
float Clamp01(float c)
{
    // NaN fails every comparison, so std::clamp would hand it through, and converting it to an
    // integer later is undefined.
    if (!(c == c))
        return 0.0f;
    return std::clamp(c, 0.0f, 1.0f);
}

uint32_t OptionWord(const CMaterialNode &material)
{
    return (material.GetFlags() >> 3) & 1u;
}

uint32_t Ramp(CRenderDevice &device, const uint32_t *ramp)
{
    return device.MakeHandle(ERenderObject::Ramp, ramp);
}

uint32_t Texture(CRenderDevice &device, const CTextureNode *texture)
{
    return device.MakeHandle(ERenderObject::Texture, texture);
}
} // namespace

// For c = 0.5, v is 128.0 and red becomes 0x00800000; for c = 1, v is 255.5 and the mask drops the
// half, leaving 0xFF.
uint32_t ColourWord(float r, float g, float b)
{
    // Built as in the rasteriser's packing: v = 255 c + 0.5, then each byte
    // taken from v scaled into its place.
    const float vr = 255.0f * Clamp01(r) + 0.5f;
    const float vg = 255.0f * Clamp01(g) + 0.5f;
    const float vb = 255.0f * Clamp01(b) + 0.5f;
    const uint32_t red = static_cast<uint32_t>(vr * 65536.0f) & 0x00FF0000u;
    const uint32_t green = static_cast<uint32_t>(vg * 256.0f) & 0x0000FF00u;
    const uint32_t blue = static_cast<uint32_t>(vb) & 0x000000FFu;
    return red | green | blue;
}

uint32_t OpacityWord(float transparency)
{
    const float t = Clamp01(transparency);
    // Transparency 0.25 gives 63.75, cut to 63, so the alpha byte is 192 (0xC0).
    return (255u - static_cast<uint32_t>(255.0f * t)) << 24;
}

uint32_t CMeshState::Header(bool queued) const
{
    uint32_t header = static_cast<uint32_t>(stride) & 31u;
    header |= (static_cast<uint32_t>(LeadingWords(queued)) & 7u) << 5;
    header |= (kindCode & 15u) << 8;
    header |= (static_cast<uint32_t>(layerCount) & 15u) << 12;
    // An environment layer makes layerCount at least 1, so this bit is 16 or 17 and stays clear of
    // the count in bits 12 to 15.
    if ((kind == ZRENDER_KIND_LIGHTSPACE || kind == ZRENDER_KIND_BUMP) && HasEnvironment())
        header |= 1u << (15 + layerCount);
    // Only the queued form carries an opacity word, so the bit that announces it is tied to the
    // same condition.
    if (queued && IsTransparent())
        header |= ZRENDER_HEADER_TRANSPARENT;
    return header;
}

CMeshState DeriveMeshState(CRenderDevice &device, const CMaterialNode &material, uint32_t batchFlags,
                           bool meshHasUVs)
{
    CMeshState state;
    state.layers = (batchFlags >> 8) & 0xFFu;
    // Base and bump textures are addressed by the mesh's own coordinates; the environment layer
    // stays.
    if (!meshHasUVs)
        state.layers &= ~(ZRENDER_LAYER_BASE | ZRENDER_LAYER_BUMP);
    // Bump is left out of the count: it adds to extra through its kind, not a coordinate pair of
    // its own.
    state.layerCount = (state.HasBase() ? 1 : 0) + (state.HasEnvironment() ? 1 : 0);
    const uint32_t shading = material.GetEffectiveShading();
    state.kind = shading == ZWORLD_SHADING_FLAT ? ZRENDER_KIND_INTENSITY : static_cast<int32_t>(shading);
    if (state.layers & ZRENDER_LAYER_BUMP) {
        device.SetFrameFlag(1);
        if (device.AcceptsBumpBatches())
            state.kind = ZRENDER_KIND_BUMP;
        else
            state.layers &= ~ZRENDER_LAYER_BUMP;
    }
    // Each kind sets its wire code and the floats it puts after the position; StateBlockWordsOf
    // must map the same codes back.
    switch (state.kind) {
    case ZRENDER_KIND_CONSTANT:
        state.kindCode = 2;
        break;
    case ZRENDER_KIND_INTENSITY:
        state.kindCode = 3;
        state.extra = 1;
        break;
    case ZRENDER_KIND_LIGHTSPACE:
        state.kindCode = 4;
        state.extra = 4;
        break;
    case ZRENDER_KIND_BUMP:
        state.kindCode = 5;
        state.extra = 6;
        break;
    default:
        // Shading types the material file does not use draw with no kind.
        state.kind = 0;
        break;
    }
    // A light-space batch with base and environment has 3 + 4 + 2 * 2 = 11 floats per vertex.
    state.stride = 3 + state.extra + 2 * state.layerCount;
    return state;
}

int32_t StateBlockWords(const CMeshState &state, bool queued)
{
    const int32_t n = state.layerCount;
    const int32_t opacity = queued && state.IsTransparent() ? 1 : 0;
    switch (state.kind) {
    case ZRENDER_KIND_INTENSITY:
        return 2 + 3 * n + opacity;
    case ZRENDER_KIND_LIGHTSPACE:
        return 6 + 4 * n + opacity;
    case ZRENDER_KIND_BUMP:
        return 8 + 4 * n + opacity;
    default:
        // The queued constant form has no colours in its block, so a layer costs two words instead
        // of three; LeadingWords counts those colours per triangle.
        return queued ? 1 + 2 * n + opacity : 2 + 3 * n;
    }
}

int32_t StateBlockWordsOf(uint32_t header, bool queued)
{
    CMeshState state;
    // Two bits are enough, as DeriveMeshState counts at most two layers. Code 4 with one layer,
    // not transparent, gives 6 + 4 = 10 words.
    state.layerCount = static_cast<int32_t>((header >> 12) & 3u);
    const uint32_t code = (header >> 8) & 15u;
    state.kind = code == 3   ? ZRENDER_KIND_INTENSITY
                 : code == 4 ? ZRENDER_KIND_LIGHTSPACE
                 : code == 5 ? ZRENDER_KIND_BUMP
                             : ZRENDER_KIND_CONSTANT;
    if (header & ZRENDER_HEADER_TRANSPARENT)
        state.layers |= ZRENDER_LAYER_TRANSPARENT;
    return StateBlockWords(state, queued);
}

int32_t ConstantColourWords(const CMaterialNode &material, const CMeshState &state, uint32_t *out)
{
    const float *a = material.GetColorA();
    const float *b = material.GetColorB();
    const float *c = material.GetColorC();
    const float t = material.GetFactorB();
    const float baseWeight = material.GetFactorC();
    // The base layer takes its share out of the second colour term, and that share comes back as
    // the grey below.
    const float bScale = state.HasBase() ? b[0] * (1.0f - baseWeight) : b[0];
    float colour[3];
    for (int k = 0; k < 3; ++k)
        colour[k] = (a[0] * a[1 + k] + bScale * b[1 + k]) * (1.0f - t);
    int32_t count = 0;
    out[count++] = ColourWord(colour[0], colour[1], colour[2]);
    if (state.HasBase()) {
        // With t = 0.5 and baseWeight = 0.5 the grey is 0.25, which packs to 0x00404040. The
        // environment colour below is not scaled by 1 - t.
        const float grey = (1.0f - t) * baseWeight;
        out[count++] = ColourWord(grey, grey, grey);
    }
    if (state.HasEnvironment()) {
        const float r = material.GetFactorG();
        out[count++] = ColourWord(c[1] * r, c[2] * r, c[3] * r);
    }
    return count;
}

int32_t WriteStateBlock(CRenderDevice &device, CMaterialNode &material, const CMeshState &state, bool queued,
                        uint32_t *out)
{
    const uint32_t option = OptionWord(material);
    const uint32_t opacity = OpacityWord(material.GetFactorB());
    const bool withOpacity = queued && state.IsTransparent();
    const bool base = state.HasBase();
    const bool environment = state.HasEnvironment();
    int32_t w = 0;
    out[w++] = state.Header(queued);

    if (state.kind != ZRENDER_KIND_INTENSITY && state.kind != ZRENDER_KIND_LIGHTSPACE &&
        state.kind != ZRENDER_KIND_BUMP) {
        // Room for the most ConstantColourWords can write: colour 0, the base grey and the
        // environment colour.
        uint32_t colours[3];
        ConstantColourWords(material, state, colours);
        int32_t next = 0;
        if (queued) {
            if (withOpacity)
                out[w++] = opacity;
        } else {
            out[w++] = colours[next];
        }
        // The index moves on even when no colour is written, so it keeps step with the order in
        // which ConstantColourWords filled the array.
        ++next;
        if (base) {
            if (!queued)
                out[w++] = colours[next];
            ++next;
            out[w++] = option;
            out[w++] = Texture(device, material.GetTexture());
        }
        if (environment) {
            if (!queued)
                out[w++] = colours[next];
            out[w++] = option;
            out[w++] = Texture(device, material.GetReflectionTexture());
        }
        return w;
    }

    // With a base layer the diffuse ramp goes out separately in that layer's words, so the shared
    // ramp is the specular one; without it the lit ramp serves alone.
    const uint32_t *shadeRamp = base ? material.GetSpecularRamp() : material.GetLitRamp();
    if (state.kind == ZRENDER_KIND_INTENSITY) {
        out[w++] = Ramp(device, shadeRamp);
        if (withOpacity)
            out[w++] = opacity;
        if (base) {
            out[w++] = Ramp(device, material.GetDiffuseRamp());
            out[w++] = option;
            out[w++] = Texture(device, material.GetTexture());
        }
        if (environment) {
            out[w++] = Ramp(device, material.GetReflectionRamp());
            out[w++] = option;
            out[w++] = Texture(device, material.GetReflectionTexture());
        }
        return w;
    }

    const bool bump = state.kind == ZRENDER_KIND_BUMP;
    if (bump) {
        const CTextureNode *texture = material.GetBumpTexture();
        // The mask keeps a real counter non-negative, so -1 can stand for no texture.
        const int32_t counter =
            texture ? static_cast<int32_t>(texture->GetChangeCounter() & 0x7FFFFFFFu) : -1;
        // This has to come before the words below, which read the packed colours and the bump map
        // from the material. Storing the counter stops the next block from repeating the work.
        if (counter != material.GetBumpCounter() || material.GetFactorF() != material.GetBumpFactorInUse()) {
            material.SetBumpCounter(counter);
            material.SetupBlending();
        }
    }
    out[w++] = material.GetPackedAmbient();
    out[w++] = Ramp(device, shadeRamp);
    out[w++] = material.GetPackedDiffuse();
    out[w++] = Texture(device, bump ? device.GetHemisphereTexture() : device.GetFalloffTexture());
    out[w++] = Texture(device, material.GetHighlight());
    if (withOpacity)
        out[w++] = opacity;
    if (bump) {
        out[w++] = Texture(device, static_cast<const CTextureNode *>(material.GetBumpMap()));
        out[w++] = option;
    }
    if (base) {
        out[w++] = material.GetPackedTextureWeight();
        out[w++] = Ramp(device, material.GetDiffuseRamp());
        out[w++] = option;
        out[w++] = Texture(device, material.GetTexture());
    }
    if (environment) {
        out[w++] = material.GetPackedReflection();
        out[w++] = Ramp(device, material.GetReflectionRamp());
        out[w++] = option;
        out[w++] = Texture(device, material.GetReflectionTexture());
    }
    return w;
}

/*
 * Hands the visible triangles of a transformed batch to the device in one of two forms. EmitBatch
 * passes on the vertex and corner arrays as an indexed batch, while EmitTriangles copies the
 * corners into a render layer, one node per triangle, and clips where needed. Both rely on Render
 * having set visibleCount, stride and transformed first, and both derive the state block from the
 * material. BumpLightCoordinates supplies per-corner light coordinates for the triangle form.
 */
#include "clipper.h"
#include "materialnode.h"
#include "meshobject.h"
#include "meshpipeline.h"
#include "renderdevice.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {
constexpr float ZRENDER_RING_GUARD = 1e-9f;

void PutFloat(uint32_t *word, float value)
{
    std::memcpy(word, &value, 4);
}
} // namespace

bool CMeshRendererX87::EmitBatch(CMeshBatch *batch)
{
    RenderBatch *out = device->NewBatch();
    if (!out) {
        // The indexed path allocated this array for the batch to own, so it has to be freed here
        // when there is no batch to take it.
        delete[] transformed;
        return false;
    }
    const bool meshHasUVs = batch->uvs != nullptr;
    const CMeshState state = DeriveMeshState(*device, *batch->material, batch->flags, meshHasUVs);
    auto *block = new uint32_t[static_cast<size_t>(StateBlockWords(state, false))];
    WriteStateBlock(*device, *batch->material, state, false, block);
    out->stateBlock = block;
    out->cornerCount = 3 * visibleCount;
    // Word position of the texture coordinates: after three position words, plus one for intensity
    // or four for light coordinates. It is -1 without a base texture.
    out->uvPosition = !state.HasBase()                        ? -1
                      : state.kind == ZRENDER_KIND_INTENSITY  ? 4
                      : state.kind == ZRENDER_KIND_LIGHTSPACE ? 7
                                                              : 3;
    out->corners = batch->visibleCorners;
    // The corner list now belongs to the output batch. Clearing the pointer turns the delete[] at
    // the end of Render's loop into a no-op.
    batch->visibleCorners = nullptr;
    out->vertices = transformed;
    out->uvs = batch->uvs;
    device->FlushBatches();
    return true;
}

void CMeshRendererX87::BumpLightCoordinates(const CMeshBatch *batch, std::vector<float> &out) const
{
    out.assign(static_cast<size_t>(visibleCount) * 6, 0.0f);
    for (int32_t i = 0; i < visibleCount; ++i) {
        const int32_t triangle = batch->visibleTriangles[i];
        for (int c = 0; c < 3; ++c) {
            // Corner frames are indexed by the triangle's number in the batch, whereas the output
            // is indexed by its place in the visible list.
            const float *F = batch->cornerFrames + (static_cast<size_t>(triangle) * 3 + c) * 9;
            float l[3];
            for (int k = 0; k < 3; ++k)
                l[k] = light[0] * F[k] + light[1] * F[3 + k] + light[2] * F[6 + k];
            NormaliseGuarded(l);
            if (l[2] > 0) {
                // Moves the pair from radius r to 2 - r, for example 0.6 to 1.4. The guard keeps
                // the division finite when both components are zero.
                const float r = std::sqrt(l[0] * l[0] + l[1] * l[1] + ZRENDER_RING_GUARD);
                const float k = (2.0f - r) / r;
                l[0] *= k;
                l[1] *= k;
            }
            // The radius is at most 2, so a quarter of it around 0.5 stays within 0 to 1.
            out[static_cast<size_t>(i) * 6 + 2 * c] = 0.5f - 0.25f * l[0];
            out[static_cast<size_t>(i) * 6 + 2 * c + 1] = 0.5f - 0.25f * l[1];
        }
    }
}

bool CMeshRendererX87::EmitTriangles(CMeshBatch *batch)
{
    CMaterialNode &material = *batch->material;
    if (!material.IsPrepared())
        material.Update();
    const bool meshHasUVs = batch->uvs != nullptr;
    const CMeshState state = DeriveMeshState(*device, material, batch->flags, meshHasUVs);
    CRenderPool *layer = state.IsTransparent() ? transparentLayer : opaqueLayer;
    // Counted in 64 bits so that the size test itself cannot overflow before the 32-bit request
    // further down.
    const int64_t perTriangleWords = 3 * static_cast<int64_t>(state.stride) + state.LeadingWords(true);
    // One word request holds the whole batch; a batch too large for it is not drawn.
    if (!layer || visibleCount * perTriangleWords > INT32_MAX - 4096)
        return false;
    RenderNode *chain = layer->Alloc(visibleCount);
    layer->Append(chain);

    // One state block is shared by the nodes of the whole batch.
    uint32_t *block = layer->TakeWords(StateBlockWords(state, true));
    WriteStateBlock(*device, material, state, true, block);
    const int32_t s = state.stride;
    const int32_t h = state.LeadingWords(true);
    uint32_t colours[3] = {0, 0, 0};
    if (h > 0)
        ConstantColourWords(material, state, colours);

    std::vector<float> bumpLight;
    const bool bump = state.kind == ZRENDER_KIND_BUMP && batch->visibleTriangles && batch->cornerFrames;
    if (bump)
        BumpLightCoordinates(batch, bumpLight);

    // A triangle takes h leading colour words and three corners of s words. The member stride is a
    // different measure: it counts the floats per vertex in transformed.
    const int32_t perTriangle = 3 * s + h;
    uint32_t *words = layer->TakeWords(visibleCount * perTriangle);
    CPrimitiveClipper *clipper = device->GetClipper();
    RenderNode *node = chain;
    for (int32_t i = 0; i < visibleCount && node; ++i) {
        // Read before the clipper receives the node, so the walk does not depend on what clipping
        // does to its links.
        RenderNode *following = node->next;
        uint32_t *w = words + static_cast<size_t>(i) * perTriangle;
        node->commands = block;
        node->vertices = w;
        const uint16_t *corners = batch->visibleCorners + 6 * static_cast<size_t>(i);
        for (int32_t k = 0; k < h; ++k)
            *w++ = colours[k];
        uint8_t codes[3];
        for (int c = 0; c < 3; ++c) {
            // Corners are pairs of texture index and vertex index, since one vertex may carry
            // different texture coordinates in different triangles.
            const uint16_t t = corners[2 * c];
            const uint16_t v = corners[2 * c + 1];
            const float *r = transformed + static_cast<size_t>(v) * stride;
            // When the mesh is fully inside, outcodes was not filled and must not be read.
            codes[c] = fullyInside ? ZRENDER_INSIDE : outcodes[v];
            std::memcpy(w, r, 12);
            w += 3;
            if (state.kind == ZRENDER_KIND_INTENSITY) {
                std::memcpy(w, r + 3, 4);
                w += 1;
            } else if (state.kind == ZRENDER_KIND_LIGHTSPACE) {
                std::memcpy(w, r + 3, 16);
                w += 4;
            } else if (state.kind == ZRENDER_KIND_BUMP) {
                // Without corner frames the light coordinates fall back to 0.5, the centre of the
                // map.
                PutFloat(w++, bump ? bumpLight[static_cast<size_t>(i) * 6 + 2 * c] : 0.5f);
                PutFloat(w++, bump ? bumpLight[static_cast<size_t>(i) * 6 + 2 * c + 1] : 0.5f);
                PutFloat(w++, 0.0f);
                PutFloat(w++, 0.0f);
                std::memcpy(w, batch->uvs + 2 * static_cast<size_t>(t), 8);
                w += 2;
            }
            if (state.HasBase()) {
                std::memcpy(w, batch->uvs + 2 * static_cast<size_t>(t), 8);
                w += 2;
            }
            if (state.HasEnvironment()) {
                // The environment pair is read at envOffset, the place TransformBatch wrote it,
                // because the words before it vary with the shading.
                std::memcpy(w, r + envOffset, 8);
                w += 2;
            }
        }
        if (!fullyInside && clipper)
            clipper->ClipPrimitive(node, codes, layer);
        node = following;
    }
    return true;
}

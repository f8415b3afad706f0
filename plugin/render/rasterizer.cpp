/*
 * Draws a frame's triangles in software by picking, for a state block, one of a table of span
 * pipelines and feeding it corners. Init builds the shared stages and chains them per mode from
 * the lists in ChainOf; SetLineWidth must then supply scratch memory, and without it nothing is
 * drawn. To draw, SetupStages decodes a state block and loads its ramps, constants and textures
 * into the stages, RunMode readies the pipeline, and the corners follow. Because pipelines share
 * stages, a set-up holds only until the next one, so the drawing loops finish one block's
 * triangles before decoding another.
 */
#include "rasterizer.h"

#include "renderdevice.h"
#include "renderqueue.h"
#include "rendersystem.h"
#include "texturenodes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The roles a stage can play in a chain. Build turns a role and a unit number into one of the
// shared stage objects.
enum EStage : int32_t
{
    SOURCE,  // the kind's source stage with L outputs (index L)
    POINT,   // point sampler, unit in the argument
    SAMPLER, // point or bilinear sampler by the mode's filter bit
    LAYER_MIX,
    KIND5_RESERVE,
    KIND5_MIX,
    KIND5_OUTPUT,
    VARIANT_MIX,
    ALPHA_BLEND,
};

// One link of a chain: the role, which of that role's stage objects to use, and the scratch
// channels it works on, results first and inputs after. {LAYER_MIX, 0, {0, 1, 2, 3}} writes
// channel 0 from channels 1, 2 and 3.
struct StageUse
{
    EStage stage;
    int32_t unit;
    std::vector<int32_t> channels;
};

// The chain of a mode, or nothing for the modes that draw no colour.
std::vector<StageUse> ChainOf(int32_t mode)
{
    // Mode 77, for example, is 0x4D: one layer, kind 3, filter bit set.
    const int32_t layers = mode & 3;
    const int32_t kind = (mode >> 2) & 7;
    const bool opacity = (mode & 0x20) != 0;
    const bool variant = (mode & 0x80) != 0;
    std::vector<StageUse> chain;
    if (layers > 2 || kind < 2 || kind > 5)
        return chain;
    if (variant) {
        if (kind != 2 || layers > 1)
            return chain;
        if (layers == 0)
            return {{SOURCE, 0, {0}}};
        return {{SOURCE, 1, {2, 3}},
                {SAMPLER, 0, {1}},
                {LAYER_MIX, 0, {2, 1, 2, 3}},
                {VARIANT_MIX, (mode & 0x40) ? 3 : 0, {0, 1, 0, 2}}};
    }
    // The source writes one channel more than there are layers. With two layers, the first mix
    // puts its result in channel 1, over the texel it has just read, and the second mix takes it
    // as its last input. The second sampler can reuse channel 2 because the first mix is done with
    // it.
    if (kind < 5) {
        if (layers == 0)
            chain = {{SOURCE, 0, {0}}};
        else if (layers == 1)
            chain = {{SOURCE, 1, {2, 3}}, {SAMPLER, 0, {1}}, {LAYER_MIX, 0, {0, 1, 2, 3}}};
        else
            chain = {{SOURCE, 2, {2, 3, 4}},
                     {SAMPLER, 0, {1}},
                     {LAYER_MIX, 0, {1, 1, 2, 3}},
                     {SAMPLER, 1, {2}},
                     {LAYER_MIX, 1, {0, 2, 4, 1}}};
    } else if (layers == 0) {
        // Without the filter bit, SAMPLER takes its stage from the same point samplers as POINT,
        // so the units within one chain must differ or one texture would replace the other.
        // SetupStages binds the textures by these unit numbers; change both together.
        chain = {{POINT, 0, {1}},
                 {KIND5_RESERVE, 0, {}},
                 {SAMPLER, 1, {2}},
                 {KIND5_MIX, 0, {1, 1, 2}},
                 {KIND5_OUTPUT, 0, {0, 1}}};
    } else if (layers == 1) {
        // The output stage of unit 1 has two results, so {1, 2, 2} writes channels 1 and 2 and
        // reads channel 2: its second result replaces the mixed value it looked up with.
        chain = {{POINT, 1, {1}},
                 {KIND5_RESERVE, 0, {}},
                 {SAMPLER, 2, {2}},
                 {KIND5_MIX, 0, {2, 1, 2}},
                 {KIND5_OUTPUT, 1, {1, 2, 2}},
                 {SAMPLER, 0, {3}},
                 {LAYER_MIX, 0, {0, 3, 1, 2}}};
    } else {
        // Channel 4 holds the two layer textures in turn. The first layer mix has to come before
        // the second sampler, which overwrites it.
        chain = {{POINT, 0, {1}},
                 {KIND5_RESERVE, 0, {}},
                 {SAMPLER, 1, {2}},
                 {KIND5_MIX, 0, {2, 1, 2}},
                 {KIND5_OUTPUT, 2, {1, 2, 3, 2}},
                 {SAMPLER, 2, {4}},
                 {LAYER_MIX, 0, {1, 1, 4, 2}},
                 {SAMPLER, 3, {4}},
                 {LAYER_MIX, 1, {0, 3, 4, 1}}};
    }
    if (opacity) {
        // The stage that would have written the final channel 0 writes channel 1 instead, and the
        // blend makes channel 0 from channels 0 and 1. Mode 9 has {LAYER_MIX, 0, {0, 1, 2, 3}};
        // mode 41, the same with opacity, has {1, 1, 2, 3} there and the blend after it.
        // KIND5_RESERVE has no channels, hence the test for empty.
        for (auto &use : chain)
            if (!use.channels.empty() && use.channels[0] == 0)
                use.channels[0] = 1;
        chain.push_back({ALPHA_BLEND, 3, {0, 0, 1}});
    }
    return chain;
}

// Tells whether ChainOf has a chain for the mode. The two repeat the same conditions and must stay
// in step, or a mode would be built empty or left out.
bool Built(int32_t mode)
{
    const int32_t layers = mode & 3;
    const int32_t kind = (mode >> 2) & 7;
    if (layers > 2 || kind < 2 || kind > 5)
        return false;
    if (mode & 0x80)
        return kind == 2 && layers <= 1;
    return true;
}

// Texture sizes the samplers wrap with masks.
bool Wrappable(uint32_t v)
{
    // Zero needs its own test, because 0 & (0 - 1) is 0 and would pass as a power of two.
    return v >= 1 && v <= 65536 && (v & (v - 1)) == 0;
}

// The largest power of two that does not exceed v, held to 65536: 100 gives 64 and 300 gives 256.
// Zero gives 1.
uint32_t PowerOfTwoBelow(uint32_t v)
{
    uint32_t p = 1;
    while (p * 2 <= v && p < 65536)
        p *= 2;
    return p;
}
} // namespace

// What SetupStages learns from a state block that its callers need to work out the mode number.
struct CRasterizer::Block
{
    int32_t kind = 0;
    int32_t layers = 0;
    bool bilinear = false;
};

CRasterizer::CRasterizer() = default;

CRasterizer::~CRasterizer() = default;

// The stages have to exist before the loop over the modes, since Build puts plain pointers to them
// into the chains. No scratch memory is allocated here; SetLineWidth does that and gives the
// pipelines their target again.
void CRasterizer::Init(CRenderDevice *device, const SpanTarget *target)
{
    FDevice = device;
    FTarget = target;
    FWide = GetRenderSystem().IsMMXAllowed() != 0;
    for (int32_t unit = 0; unit < 4; ++unit) {
        FLayerMix[unit] = std::make_unique<CModulateAddStage>(FWide);
        FAlphaBlend[unit] = std::make_unique<CScaleAddStage>(FWide);
        FVariantMix[unit] = std::make_unique<CInverseAlphaBlendStage>();
    }
    for (int32_t i = 0; i < 3; ++i) {
        // Index L serves L texture layers and has L + 1 results, which is why SetupStages can pick
        // these stages by layer count.
        FKind5Output[i] = std::make_unique<CIndexLookupStage>(i + 1);
        FKind2Source[i] = std::make_unique<CConstantStage>(i + 1);
        FKind3Source[i] = std::make_unique<CAngleLookupStage>(i + 1);
        FKind4Source[i] = std::make_unique<CDiscLookupStage>(i + 1);
    }
    FKind5Mix = std::make_unique<CDotProductStage>();
    FKind5Reserve = std::make_unique<CPassStage>();
    for (int32_t unit = 0; unit < 4; ++unit)
        FBilinearSampler[unit] = std::make_unique<CBilinearTextureStage>(FWide);
    for (int32_t unit = 0; unit < 4; ++unit)
        FPointSampler[unit] = std::make_unique<CPointTextureStage>();
    for (int32_t mode = 0; mode < ZRENDER_PIPELINE_COUNT; ++mode) {
        // Modes without a chain get a pipeline object too, so an entry being non-null does not
        // mean that the mode can draw.
        FPipelines[mode] = std::make_unique<CSpanPipeline>();
        FPipelines[mode]->SetTarget(target);
        if (Built(mode))
            Build(mode);
    }
}

// Turns the mode's chain into stage pointers. The choice between point and bilinear samplers is
// made here once, so SetupStages must bind textures to the same set that the mode's filter bit
// selects.
void CRasterizer::Build(int32_t mode)
{
    CSpanStageChain &chain = FPipelines[mode]->GetChain();
    // The chain gets the addresses of the channel table and the scratch pointer, whose contents
    // SetLineWidth fills in later without building the chains again.
    chain.SetChannelBuffers(FChannel, &FScratch);
    const int32_t kind = (mode >> 2) & 7;
    const bool filtered = (mode & 0x40) != 0;
    for (const StageUse &use : ChainOf(mode)) {
        CSpanStage *stage = nullptr;
        switch (use.stage) {
        case SOURCE:
            // Kind 5 chains have no SOURCE link, so the last branch stands for kind 4.
            stage = kind == 2   ? static_cast<CSpanStage *>(FKind2Source[use.unit].get())
                    : kind == 3 ? static_cast<CSpanStage *>(FKind3Source[use.unit].get())
                                : static_cast<CSpanStage *>(FKind4Source[use.unit].get());
            break;
        case POINT:
            stage = FPointSampler[use.unit].get();
            break;
        case SAMPLER:
            stage = filtered ? static_cast<CSpanStage *>(FBilinearSampler[use.unit].get())
                             : static_cast<CSpanStage *>(FPointSampler[use.unit].get());
            break;
        case LAYER_MIX:
            stage = FLayerMix[use.unit].get();
            break;
        case KIND5_RESERVE:
            stage = FKind5Reserve.get();
            break;
        case KIND5_MIX:
            stage = FKind5Mix.get();
            break;
        case KIND5_OUTPUT:
            stage = FKind5Output[use.unit].get();
            break;
        case VARIANT_MIX:
            stage = FVariantMix[use.unit].get();
            break;
        case ALPHA_BLEND:
            stage = FAlphaBlend[use.unit].get();
            break;
        }
        std::vector<int32_t> list = use.channels;
        // The channel list ends with -1; a link without channels passes just that.
        list.push_back(-1);
        chain.AddStage(stage, list.data());
    }
}

// Lays eight channels one after another in a single block, each as long as the line plus
// ZRENDER_BATCH_PIXELS spare pixels. A negative width is refused and changes nothing.
bool CRasterizer::SetLineWidth(int32_t width, int32_t)
{
    if (width < 0)
        return false;
    const size_t line = static_cast<size_t>(width) + ZRENDER_BATCH_PIXELS;
    try {
        std::vector<uint32_t> block(8 * line);
        FScratchBlock.swap(block);
    } catch (const std::bad_alloc &) {
        // A null FScratch makes DrawEntry and DrawSortedList return without drawing.
        FScratchBlock.clear();
        FScratch = nullptr;
        return false;
    }
    FScratch = FScratchBlock.data();
    for (int32_t i = 0; i < 8; ++i)
        FChannel[i] = FScratch + i * line;
    // The pipelines size their span buffers and run lists from the width.
    for (auto &p : FPipelines)
        if (p && !p->SetTarget(FTarget))
            return false;
    return true;
}

// Gives null for handle 0, an unknown handle or an object of another kind, so a wrong handle is
// not read as a colour table.
const uint32_t *CRasterizer::Ramp(uint32_t handle) const
{
    ERenderObject kind = ERenderObject::None;
    const void *object = FDevice ? FDevice->ResolveHandle(handle, &kind) : nullptr;
    return kind == ERenderObject::Ramp ? static_cast<const uint32_t *>(object) : nullptr;
}

// Gives the stage the picture behind a texture handle. A picture whose sides are powers of two is
// used in place, four bytes a texel, so its pixels must stay put while the stage draws.
void CRasterizer::BindTexture(CTextureStage &stage, uint32_t handle)
{
    ERenderObject kind = ERenderObject::None;
    const void *object = FDevice ? FDevice->ResolveHandle(handle, &kind) : nullptr;
    const CTextureNode *node =
        kind == ERenderObject::Texture ? static_cast<const CTextureNode *>(object) : nullptr;
    const uint8_t *pixels = node ? node->GetPixels() : nullptr;
    if (!pixels || node->GetWidth() == 0 || node->GetHeight() == 0) {
        // No picture: the layer draws untextured.
        stage.SetTexels(nullptr, 0, 0);
        return;
    }
    const uint32_t w = node->GetWidth();
    const uint32_t h = node->GetHeight();
    if (Wrappable(w) && Wrappable(h)) {
        stage.SetTexels(reinterpret_cast<const uint32_t *>(pixels), w, h);
        return;
    }
    // Masks wrap only powers of two: bind a copy scaled down to the nearest
    // ones, made again when the image changes.
    ScaledTexture &s = FScaled[node];
    // A new entry has no texels and so is filled here. An entry whose allocation failed was left
    // empty too, so the next bind tries again.
    if (s.node.Get() != node || s.pixels != pixels || s.width != w || s.height != h ||
        s.counter != node->GetChangeCounter() || s.texels.empty()) {
        if (FScaled.size() > 64) {
            FScaled.clear();
            BindTexture(stage, handle);
            return;
        }
        s.node = const_cast<CTextureNode *>(node);
        s.pixels = pixels;
        s.width = w;
        s.height = h;
        s.counter = node->GetChangeCounter();
        s.scaledWidth = PowerOfTwoBelow(w);
        s.scaledHeight = PowerOfTwoBelow(h);
        try {
            s.texels.assign(static_cast<size_t>(s.scaledWidth) * s.scaledHeight, 0);
        } catch (const std::bad_alloc &) {
            s.texels.clear();
            stage.SetTexels(nullptr, 0, 0);
            return;
        }
        for (uint32_t y = 0; y < s.scaledHeight; ++y) {
            // Takes the source row nearest the middle of the scaled one. For h = 300 and 256
            // scaled rows, row 255 reads (255 * 300 + 150) / 256 = 299, the last row, so the index
            // stays inside the picture. The product is formed in 64 bits so that large sizes
            // cannot overflow it.
            const uint64_t sy = (static_cast<uint64_t>(y) * h + h / 2) / s.scaledHeight;
            for (uint32_t x = 0; x < s.scaledWidth; ++x) {
                const uint64_t sx = (static_cast<uint64_t>(x) * w + w / 2) / s.scaledWidth;
                std::memcpy(&s.texels[static_cast<size_t>(y) * s.scaledWidth + x], pixels + 4 * (sy * w + sx),
                            4);
            }
        }
    }
    stage.SetTexels(s.texels.data(), s.scaledWidth, s.scaledHeight);
}

// Reads kind and layer count from the header word, works out where the block keeps its other
// words, and loads the stages. The layout depends on the kind and on whether the block belongs to
// a batch or a sorted triangle.
bool CRasterizer::SetupStages(const uint32_t *b, bool sorted, Block &out)
{
    const uint32_t header = b[0];
    out.kind = static_cast<int32_t>((header >> 8) & 15);
    out.layers = static_cast<int32_t>((header >> 12) & 15);
    if (out.kind < 2 || out.kind > 5 || out.layers > 2)
        return false;
    const int32_t kind = out.kind;
    const int32_t layers = out.layers;
    // Word i of the block, past the opacity word of a sorted block.
    const bool opacity = sorted && (header & 0x80000000u);
    // The opacity word sits in the middle of the block and pushes the later words up by one. In a
    // sorted kind 3 block with opacity, word(1) is b[1], b[2] is the opacity, and word(2) is b[3].
    const int32_t opacityAt = kind == 2 ? 1 : kind == 3 ? 2 : 6;
    auto word = [&](int32_t i) { return b[i + (opacity && i >= opacityAt ? 1 : 0)]; };

    int32_t optionAt[2] = {}, textureAt[2] = {}, rampAt[2] = {-1, -1};
    for (int32_t i = 0; i < layers; ++i) {
        // Sorted kind 2 blocks have two words per layer instead of three, because their constants
        // come with each triangle; rampAt stays at -1.
        if (kind == 2 && sorted) {
            optionAt[i] = 1 + 2 * i;
            textureAt[i] = 2 + 2 * i;
        } else if (kind <= 3) {
            rampAt[i] = 2 + 3 * i;
            optionAt[i] = 3 + 3 * i;
            textureAt[i] = 4 + 3 * i;
        } else if (kind == 4) {
            rampAt[i] = 7 + 4 * i;
            optionAt[i] = 8 + 4 * i;
            textureAt[i] = 9 + 4 * i;
        } else {
            rampAt[i] = 9 + 4 * i;
            optionAt[i] = 10 + 4 * i;
            textureAt[i] = 11 + 4 * i;
        }
    }
    // The mode has one filter bit for all its samplers, so a single layer or bump map asking for
    // bilinear filtering turns it on for the others as well.
    out.bilinear = false;
    for (int32_t i = 0; i < layers; ++i)
        out.bilinear = out.bilinear || word(optionAt[i]) != 0;
    if (kind == 5)
        out.bilinear = out.bilinear || word(7) != 0;
    auto sampler = [&](int32_t unit) -> CTextureStage & {
        if (out.bilinear)
            return *FBilinearSampler[unit];
        return *FPointSampler[unit];
    };
    const uint32_t *ramp[2] = {};
    for (int32_t i = 0; i < layers; ++i)
        if (rampAt[i] >= 0)
            ramp[i] = Ramp(word(rampAt[i]));

    switch (kind) {
    case 2: {
        for (int32_t i = 0; i < layers; ++i)
            BindTexture(sampler(i), word(textureAt[i]));
        if (!sorted) {
            // In a kind 2 batch these words are the colours themselves, not ramp handles.
            const uint32_t c0 = word(1);
            const uint32_t c1 = layers > 0 ? word(rampAt[0]) : 0;
            const uint32_t c2 = layers > 1 ? word(rampAt[1]) : 0;
            FKind2Source[layers]->SetConstants(c0, c1, c2);
        }
        break;
    }
    case 3:
    case 4: {
        const uint32_t *shade = Ramp(word(kind == 3 ? 1 : 2));
        for (int32_t i = 0; i < layers; ++i)
            BindTexture(sampler(i), word(textureAt[i]));
        if (kind == 3)
            FKind3Source[layers]->SetTables(shade, ramp[0], ramp[1]);
        else
            FKind4Source[layers]->SetTables(shade, ramp[0], ramp[1]);
        break;
    }
    default: {
        const uint32_t *shade = Ramp(word(2));
        // The hemisphere texture is always sampled nearest-texel.
        const int32_t hemisphereUnit = layers == 1 ? 1 : 0;
        BindTexture(*FPointSampler[hemisphereUnit], word(4));
        const int32_t bumpUnit = layers == 0 ? 1 : layers == 1 ? 2 : 1;
        BindTexture(sampler(bumpUnit), word(6));
        FKind5Output[layers]->SetTables(shade, ramp[0], ramp[1]);
        if (layers == 1)
            BindTexture(sampler(0), word(textureAt[0]));
        else if (layers == 2) {
            BindTexture(sampler(2), word(textureAt[0]));
            BindTexture(sampler(3), word(textureAt[1]));
        }
    }
    }
    return true;
}

// Sets the depth switches before Prepare, which readies the pipeline for the triangles. Call it
// after SetupStages has accepted the block.
void CRasterizer::RunMode(int32_t mode, bool depthWriteOff, bool depthTestOff)
{
    FLastMode = mode;
    CSpanPipeline &p = *FPipelines[mode];
    p.SetDepthWriteDisabled(depthWriteOff);
    p.SetDepthTestDisabled(depthTestOff);
    p.Prepare();
}

// Batches go first, so the sorted triangles, where the opacity blend is used, are drawn after
// them.
void CRasterizer::DrawLists(RenderBatch *batches, RenderNode *sorted)
{
    for (RenderBatch *b = batches; b; b = b->next)
        DrawEntry(b);
    if (sorted)
        DrawSortedList(sorted);
}

void CRasterizer::DrawEntry(const RenderBatch *batch)
{
    if (!batch || !batch->stateBlock || batch->cornerCount < 3 || !FScratch)
        return;
    Block block;
    // Batches carry kinds 2 to 4.
    const int32_t kind = static_cast<int32_t>((batch->stateBlock[0] >> 8) & 15);
    if (kind < 2 || kind > 4 || !SetupStages(batch->stateBlock, false, block))
        return;
    // Kind 3 with one bilinear layer gives 12 + 1 + 0x40 = 77. Batches are read without an opacity
    // word and so never add 0x20.
    const int32_t mode = block.kind * 4 + block.layers + (block.bilinear ? 0x40 : 0);
    RunMode(mode, false, (batch->stateBlock[0] >> 30) & 1);
    CSpanPipeline &pipeline = *FPipelines[mode];
    // Floats per corner: three, plus one for kind 3 or four for kind 4, plus a pair per layer. The
    // most is 3 + 4 + 4 = 11, which sizes the corner buffer below.
    const int32_t n = 3 + (block.kind == 3 ? 1 : block.kind == 4 ? 4 : 0) + 2 * block.layers;
    const int32_t p = batch->uvPosition;
    if (p > n - 2 || !batch->corners || !batch->vertices || (p >= 0 && !batch->uvs))
        return;
    // When uvPosition is not negative, one texture pair is kept in uvs and the stored vertex is
    // two floats shorter.
    const int32_t m = p >= 0 ? n - 2 : n;
    float corners[3 * 11];
    const int32_t triangles = batch->cornerCount / 3;
    for (int32_t t = 0; t < triangles; ++t) {
        float *out = corners;
        for (int32_t c = 0; c < 3; ++c) {
            // Each corner is two indices: the first into uvs, the second into vertices.
            const uint16_t *pair = batch->corners + 2 * (3 * t + c);
            const float *v = batch->vertices + static_cast<size_t>(pair[1]) * m;
            if (p < 0) {
                std::memcpy(out, v, sizeof(float) * n);
            } else {
                // Puts the pair back in its place. With n = 8 and p = 4, floats 0 to 3 come from
                // the vertex, 4 and 5 from uvs, and 6 and 7 are the vertex's floats 4 and 5.
                std::memcpy(out, v, sizeof(float) * p);
                out[p] = batch->uvs[2 * pair[0]];
                out[p + 1] = batch->uvs[2 * pair[0] + 1];
                std::memcpy(out + p + 2, v + p, sizeof(float) * (m - p));
            }
            out += n;
        }
        pipeline.DrawTriangle(corners);
    }
}

void CRasterizer::DrawSortedList(RenderNode *node)
{
    if (!FScratch)
        return;
    // The last node only ends the list and is not drawn; its null next stops both loops.
    while (node && node->next) {
        const uint32_t *b = node->commands;
        Block block;
        if (!b || !SetupStages(b, true, block)) {
            node = node->next;
            continue;
        }
        const uint32_t header = b[0];
        int32_t mode = block.kind * 4 + block.layers;
        if ((header & (1u << 29)) && FPipelines[mode + 0x80])
            mode += 0x80;
        uint32_t a = header & 0x80000000u;
        if (header & 0x80000000u) {
            const int32_t at = block.kind == 2 ? 1 : block.kind == 3 ? 2 : 6;
            // The blend gets the complement of the opacity word, repeated in all four bytes:
            // 0x40000000 gives 0xBF000000 and then 0xBFBFBFBF. Unit 3 is the one ChainOf names for
            // ALPHA_BLEND.
            a = 0xFF000000u - b[at];
            FAlphaBlend[3]->SetColour(a | a >> 8 | a >> 16 | a >> 24);
            mode += 0x20;
        }
        if (block.bilinear)
            mode += 0x40;
        // Translucent triangles write depth too, as batches do.
        RunMode(mode, (a & 0xFF) != 0, (header >> 30) & 1);
        CSpanPipeline &pipeline = *FPipelines[mode];
        // A kind 2 triangle carries its constants, one plus one per layer, ahead of the corner
        // floats.
        const int32_t lead = block.kind == 2 ? 1 + block.layers : 0;
        // Neighbouring triangles that point to the same state block share one set-up. The
        // comparison is by address, so equal blocks stored twice are set up twice.
        for (; node->next && node->commands == b; node = node->next) {
            const uint32_t *words = node->vertices;
            if (!words)
                continue;
            if (block.kind == 2)
                FKind2Source[block.layers]->SetConstants(words[0], block.layers > 0 ? words[1] : 0,
                                                         block.layers > 1 ? words[2] : 0);
            pipeline.DrawTriangle(reinterpret_cast<const float *>(words + lead));
        }
    }
}

/*
 * Translates the frame's queued triangles into pre-transformed Direct3D vertices, keeping the
 * list's order. DrawLists walks the list in runs of nodes that share one command block. For each
 * run SelectPasses picks up to three passes, each a recipe of render and stage states plus the
 * values this block supplies, and returns the vertex form. WriteTriangle uses that form to write
 * each corner once per active pass. The recipes, the form table and the value order in
 * SelectPasses depend on one another and have to change together. Init must come before drawing,
 * because handles, textures and the projection come through its arguments.
 */
#include "d3dprimitivebuffer.h"

#include "d3ddevicebase.h"
#include "d3dtexture.h"
#include "renderqueue.h"
#include "rendertables.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

// Stage forms of the recipes.
enum class EStage
{
    Disabled,
    Modulate,
    ModulateAlpha,
    TintValues, // filters from the values, wrapped
    TintLinear, // linear, clamped
    Copy,
    Add,
    Multiply,
};

// One pass: vertex format, blending, depth handling and up to two texture stages. With factor set,
// the pass takes a texture factor from its values; stage1 is ignored while stage0 is Disabled.
struct RecipeSpec
{
    uint32_t fvf;
    uint32_t specular, source, destination, compare, depthWrite;
    bool factor;
    EStage stage0, stage1;
};

// WriteTriangle writes position, diffuse, specular and texture sets in that order, so these
// formats must agree with the slots in FORMS. A DST1 vertex, for example, takes 4 + 1 + 1 + 2 = 8
// words.
constexpr uint32_t DIFFUSE = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE;
constexpr uint32_t DST1 = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
constexpr uint32_t T1 = SMD3DFVF_XYZRHW | SMD3DFVF_TEX1;
constexpr uint32_t ST2 = SMD3DFVF_XYZRHW | SMD3DFVF_SPECULAR | SMD3DFVF_TEX2;
constexpr uint32_t T2 = SMD3DFVF_XYZRHW | SMD3DFVF_TEX2;
constexpr uint32_t ST1 = SMD3DFVF_XYZRHW | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
constexpr uint32_t ONE = SMD3DBLEND_ONE, ZERO = SMD3DBLEND_ZERO, INV = SMD3DBLEND_INVSRCALPHA,
                   SRCA = SMD3DBLEND_SRCALPHA, LE = SMD3DCMP_LESSEQUAL, EQ = SMD3DCMP_EQUAL;

// Opaque recipes 1-11.
constexpr RecipeSpec OPAQUE_RECIPES[11] = {
    {DIFFUSE, 0, ONE, ZERO, LE, 1, false, EStage::Disabled, EStage::Disabled},
    {DST1, 1, ONE, ZERO, LE, 1, false, EStage::Modulate, EStage::Disabled},
    {DST1, 1, ONE, INV, LE, 0, false, EStage::ModulateAlpha, EStage::Disabled},
    {T1, 0, ONE, ONE, EQ, 0, true, EStage::TintValues, EStage::Disabled},
    {ST2, 1, ONE, ZERO, LE, 1, true, EStage::TintLinear, EStage::Add},
    {ST2, 1, ONE, ZERO, LE, 1, true, EStage::TintValues, EStage::Multiply},
    {T1, 0, ONE, ONE, EQ, 0, false, EStage::Copy, EStage::Disabled},
    {T2, 0, ONE, ONE, EQ, 0, true, EStage::TintLinear, EStage::Add},
    {ST1, 1, ONE, ZERO, LE, 1, true, EStage::TintLinear, EStage::Disabled},
    {T2, 0, ONE, ONE, EQ, 0, true, EStage::TintValues, EStage::Add},
    {T1, 0, ONE, ONE, EQ, 0, true, EStage::TintLinear, EStage::Disabled},
};

// Recipes 12 to 21 are found through BASE: recipe 14 gives BASE[2] = 4, the additive pass, with
// its depth test changed from EQUAL to LESSEQUAL. Recipe 3 has no counterpart; it already blends
// and writes no depth.
RecipeSpec Spec(int32_t recipe)
{
    if (recipe <= 11)
        return OPAQUE_RECIPES[recipe - 1];
    // Translucent recipes: an opaque one changed.
    static constexpr int32_t BASE[10] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    RecipeSpec s = OPAQUE_RECIPES[BASE[recipe - 12] - 1];
    switch (recipe) {
    case 12:
    case 13:
    case 15:
        // With source ONE the colour is added unscaled, so it has to arrive already multiplied by
        // its alpha.
        s.destination = INV;
        s.depthWrite = 0;
        break;
    case 16:
    case 19:
        // Here blending multiplies by the alpha itself, so the colours stay unscaled. Depth is
        // still written, as in the base recipe.
        s.source = SRCA;
        s.destination = INV;
        break;
    case 21:
        s.source = SRCA;
        s.destination = ONE;
        s.compare = LE;
        break;
    default: // 14, 17, 18, 20
        // EQUAL needs depth written by the run's first pass. Recipe 13 writes none, so a pass that
        // follows it, such as 14, has to test with LESSEQUAL.
        s.compare = LE;
        break;
    }
    return s;
}

struct RecipeLists
{
    std::vector<uint32_t> render, stage, textures;
    D3DSlotDesc desc;
};

// Appends (stage, state, value) triples for one texture stage. An entry marked
// ZRENDER_D3D_FROM_VALUES gets its value from the run's list: filters and texture for the three
// forms in fromValues, the texture alone for the others.
void AddStage(std::vector<uint32_t> &out, std::vector<uint32_t> &textures, uint32_t stage, EStage form)
{
    const bool fromValues =
        form == EStage::Modulate || form == EStage::ModulateAlpha || form == EStage::TintValues;
    const uint32_t filterStage = fromValues ? stage | ZRENDER_D3D_FROM_VALUES : stage;
    const uint32_t address = fromValues ? SMD3DTADDRESS_WRAP : SMD3DTADDRESS_CLAMP;
    out.insert(out.end(),
               {filterStage, SMD3DTSS_MINFILTER, SMD3DTFILTER_LINEAR, filterStage, SMD3DTSS_MAGFILTER,
                SMD3DTFILTER_LINEAR, stage, SMD3DTSS_TEXCOORDINDEX, stage, stage, SMD3DTSS_ADDRESS, address});
    // The defaults are those of Modulate, and the cases change only what differs. At stage 0,
    // CURRENT means the diffuse colour.
    uint32_t colourOp = SMD3DTOP_MODULATE, arg2 = SMD3DTA_CURRENT, alphaArg = SMD3DTA_DIFFUSE;
    bool useArg2 = true;
    switch (form) {
    case EStage::Modulate:
        break;
    case EStage::ModulateAlpha:
        alphaArg = SMD3DTA_TEXTURE;
        break;
    case EStage::TintValues:
    case EStage::TintLinear:
        arg2 = SMD3DTA_TFACTOR;
        alphaArg = SMD3DTA_TFACTOR;
        break;
    case EStage::Copy:
        colourOp = SMD3DTOP_SELECTARG1;
        useArg2 = false;
        alphaArg = SMD3DTA_TEXTURE;
        break;
    case EStage::Add:
        colourOp = SMD3DTOP_ADD;
        // The second stage passes on the alpha of the first, so the added texture does not affect
        // blending.
        alphaArg = SMD3DTA_CURRENT;
        break;
    case EStage::Multiply:
        alphaArg = SMD3DTA_CURRENT;
        break;
    case EStage::Disabled:
        break;
    }
    out.insert(out.end(), {stage, SMD3DTSS_COLORARG1, SMD3DTA_TEXTURE});
    if (useArg2)
        out.insert(out.end(), {stage, SMD3DTSS_COLORARG2, arg2});
    out.insert(out.end(), {stage, SMD3DTSS_COLOROP, colourOp, stage, SMD3DTSS_ALPHAARG1, alphaArg, stage,
                           SMD3DTSS_ALPHAOP, SMD3DTOP_SELECTARG1});
    textures.insert(textures.end(), {stage | ZRENDER_D3D_FROM_VALUES, 0});
}

RecipeLists MakeRecipe(int32_t recipe, bool noDepth)
{
    const RecipeSpec s = Spec(recipe);
    RecipeLists r;
    // A no-depth twin passes the depth test everywhere and writes no depth, even where the recipe
    // asks for EQUAL.
    r.render = {SMD3DRS_SPECULARENABLE, s.specular,
                SMD3DRS_SRCBLEND,       s.source,
                SMD3DRS_DESTBLEND,      s.destination,
                SMD3DRS_ZFUNC,          noDepth ? SMD3DCMP_ALWAYS : s.compare,
                SMD3DRS_ZWRITEENABLE,   noDepth ? 0u : s.depthWrite};
    if (s.factor)
        r.render.insert(r.render.end(), {SMD3DRS_TEXTUREFACTOR | ZRENDER_D3D_FROM_VALUES, 0});
    r.render.push_back(ZRENDER_D3D_LIST_END);
    uint32_t next = 0;
    if (s.stage0 != EStage::Disabled) {
        AddStage(r.stage, r.textures, 0, s.stage0);
        next = 1;
        if (s.stage1 != EStage::Disabled) {
            AddStage(r.stage, r.textures, 1, s.stage1);
            next = 2;
        }
    }
    // The first unused stage is switched off to end the chain, or states left by a pass with more
    // stages would still apply. Recipe 5 disables stage 2; recipe 1 disables stage 0, which leaves
    // the diffuse colour.
    r.stage.insert(r.stage.end(), {next, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE, next, SMD3DTSS_ALPHAOP,
                                   SMD3DTOP_DISABLE, ZRENDER_D3D_LIST_END});
    r.textures.push_back(ZRENDER_D3D_LIST_END);
    r.desc.primitive = SMD3DPT_TRIANGLELIST;
    r.desc.fvf = s.fvf;
    r.desc.triangleWords = 3 * SMD3DVertexWords(s.fvf);
    return r;
}

// Recipes 1-21 and their no-depth twins (index + 21), built once.
const std::array<RecipeLists, 42> &Recipes()
{
    static const std::array<RecipeLists, 42> recipes = [] {
        std::array<RecipeLists, 42> all;
        for (int32_t twin = 0; twin < 2; ++twin)
            for (int32_t r = 1; r <= 21; ++r) {
                // The no-depth twin of recipe 4 sits at 21 + 4 - 1 = 24.
                RecipeLists &lists = all[static_cast<size_t>(twin * 21 + r - 1)];
                lists = MakeRecipe(r, twin != 0);
                // desc points into the vectors of its own entry, so it is filled once the lists
                // are in place. Moving the array on return keeps the vectors' buffers; a copied
                // entry would have a desc that still points at the original's.
                lists.desc.renderStates = lists.render.data();
                lists.desc.stageStates = lists.stage.data();
                lists.desc.textures = lists.textures.data();
            }
        return all;
    }();
    return recipes;
}

// Colour sources of the vertex forms.
enum EColour : int8_t
{
    C_NONE = -1,
    C_LEAD0, // kind 2: leading word 0
    C_LEAD1, // kind 2: leading word 1
    C_SHADE, // kind 3: the shade ramp
    C_LAYER, // kind 3: the layer-0 ramp
    C_WORD1, // kind 4: block word 1
};

// What one pass takes from a queued corner. Float indices count from the start of the corner,
// where 0 to 2 hold the position.
struct SlotForm
{
    int8_t diffuse, specular;
    int8_t set0, set1; // float index of each (u, v) pair, -1 none
};

struct VertexForm
{
    SlotForm slots[3];
};

// These values index FORMS, so both must keep the same order.
enum EForm
{
    K2_0,
    K2_1,
    K2_2,
    K3_0,
    K3_1,
    K3_2,
    K4_0,
    K4_1A,
    K4_1B,
    K4_1C,
    K4_2,
};

constexpr SlotForm NO_SLOT = {C_NONE, C_NONE, -1, -1};
// K4_1A, for example, writes the pairs at 7 and 3 in slot 0 and the pair at 5 in slot 1, matching
// the two-set and one-set recipes that SelectPasses puts there.
constexpr VertexForm FORMS[] = {
    {{{C_LEAD0, C_NONE, -1, -1}, NO_SLOT, NO_SLOT}},
    {{{C_LEAD1, C_LEAD0, 3, -1}, NO_SLOT, NO_SLOT}},
    {{{C_LEAD1, C_LEAD0, 3, -1}, {C_NONE, C_NONE, 5, -1}, NO_SLOT}},
    {{{C_SHADE, C_NONE, -1, -1}, NO_SLOT, NO_SLOT}},
    {{{C_LAYER, C_SHADE, 4, -1}, NO_SLOT, NO_SLOT}},
    {{{C_LAYER, C_SHADE, 4, -1}, {C_NONE, C_NONE, 6, -1}, NO_SLOT}},
    {{{C_NONE, C_WORD1, 3, 5}, NO_SLOT, NO_SLOT}},
    {{{C_NONE, C_WORD1, 7, 3}, {C_NONE, C_NONE, 5, -1}, NO_SLOT}},
    {{{C_NONE, C_WORD1, 7, 3}, {C_NONE, C_NONE, 3, 5}, NO_SLOT}},
    {{{C_NONE, C_WORD1, 3, -1}, {C_NONE, C_NONE, 7, 5}, NO_SLOT}},
    {{{C_NONE, C_WORD1, 7, 3}, {C_NONE, C_NONE, 9, 5}, {C_NONE, C_NONE, 3, -1}}},
};

// Turns bit 0 into Direct3D's filter number, 0 into 1 (point) and 1 into 2 (linear); the other
// bits are ignored.
uint32_t Filter(uint32_t option)
{
    return (option & 1) + 1;
}

// Scales the colour channels by a / 256 and replaces the top byte with a. 0xFF8040 with a = 0x80
// becomes 0x807F4020; with a = 0xFF a full channel comes out as 254.
uint32_t Premultiply(uint32_t c, uint32_t a)
{
    return (a << 24) | ((((c >> 16) & 0xFF) * a) >> 8) << 16 | ((((c >> 8) & 0xFF) * a) >> 8) << 8 |
           (((c & 0xFF) * a) >> 8);
}

// Copying the bytes avoids reading a float through an integer pointer, which the language leaves
// undefined.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

} // namespace

// Scales the intensity and cuts off the fraction by shifting the float's mantissa. For 0.5 the
// product is 8191.5 with exponent 139, and the mantissa shifted right by 150 - 139 = 11 gives
// 8191.
int32_t D3DRampIndex(float intensity)
{
    const uint32_t bits = FloatBits(intensity * 16383.0f);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF);
    int64_t i = 0;
    // Exponents below 119 belong to values far below 1, which give 0 anyway. Those above 181,
    // infinity and NaN included, would shift too far and also end as 0, not as the last index.
    if (exponent >= 119 && exponent <= 181) {
        const int64_t mantissa = static_cast<int64_t>((bits & 0x7FFFFF) | 0x800000);
        i = exponent >= 150 ? mantissa << (exponent - 150) : mantissa >> (150 - exponent);
        if (bits & 0x80000000u)
            i = -i;
    }
    // An intensity above 1 (or below 0) would index past the table.
    if (i < 0)
        return 0;
    return i > ZRENDER_ANGLE_RAMP_SIZE - 1 ? ZRENDER_ANGLE_RAMP_SIZE - 1 : static_cast<int32_t>(i);
}

// A queued triangle is its leading colour words, then three corners of stride floats. Kind 2 with
// one layer has 2 and 5, in all 2 + 3 * 5 = 17 words. Kind 4 with two layers has the largest
// stride, 11, which sizes the corner array in WriteTriangle. On false the outputs are left as they
// were.
bool D3DQueuedLayout(uint32_t header, int32_t *leading, int32_t *stride)
{
    const uint32_t kind = (header >> 8) & 0xF, layers = (header >> 12) & 0xF;
    if (kind < 2 || kind > 4 || layers > 2)
        return false;
    const int32_t l = static_cast<int32_t>(layers);
    *leading = kind == 2 ? 1 + l : 0;
    *stride = kind == 2 ? 3 + 2 * l : kind == 3 ? 4 + 2 * l : 7 + 2 * l;
    return true;
}

bool CD3DPrimitiveBuffer::Init(CD3DDeviceBase *owner, CD3DTextureCache *cache, SMD3DDevice3 *device3,
                               int32_t batchWords)
{
    FOwner = owner;
    FCache = cache;
    FDevice3 = device3;
    FBatch.Init(device3, batchWords);
    return true;
}

// Alternates between opaque and translucent runs, so that later nodes are drawn over earlier ones
// as queued. The last node, whose next is null, only ends the list and is not drawn.
void CD3DPrimitiveBuffer::DrawLists(RenderNode *first)
{
    RenderNode *n = first;
    while (n) {
        n = DrawOpaqueRuns(n);
        if (!n)
            break;
        n = DrawTranslucentRuns(n);
        if (!n || !n->next)
            break;
    }
}

RenderNode *CD3DPrimitiveBuffer::DrawOpaqueRuns(RenderNode *node)
{
    return DrawRuns(node, false);
}

RenderNode *CD3DPrimitiveBuffer::DrawTranslucentRuns(RenderNode *node)
{
    return DrawRuns(node, true);
}

// Handles runs until one of the other sort comes up, and returns that node or the end node. Nodes
// without a command block are passed over in either mode.
RenderNode *CD3DPrimitiveBuffer::DrawRuns(RenderNode *node, bool translucent)
{
    if (!node || !FOwner)
        return node;
    // Read once per call, so the view has to stay fixed while the runs are written.
    const Projection p{FOwner->GetViewCentreX(), FOwner->GetViewCentreY(), FOwner->GetViewHalfWidth(),
                       FOwner->GetViewHalfHeight(), FOwner->GetZNearScaled()};
    while (node->next) {
        const uint32_t *block = node->commands;
        if (block && ((block[0] >> 31) != 0) != translucent)
            return node;
        // The passes are set up before the first triangle, since WriteTriangle asks the batch
        // which slots are active. With form -1 the run is still walked, but nothing is written.
        const int32_t form = block ? SelectPasses(block, translucent) : -1;
        RenderNode *n = node;
        // A run ends where the block pointer changes, even if the next block has equal contents.
        for (; n->next && n->commands == block; n = n->next)
            if (form >= 0 && n->vertices)
                WriteTriangle(form, block, translucent, n->vertices, p);
        // The run has to be closed before the next SelectPasses refills FSlotValues and sets the
        // slots anew.
        FBatch.Reset();
        node = n;
    }
    return node;
}

// Gives the Direct3D handle for a queued texture, creating its surface when needed and updating it
// from its source on each call. The result is 0 when the handle names no texture or no surface can
// be made.
uint32_t CD3DPrimitiveBuffer::Texture(uint32_t handle)
{
    ERenderObject kind = ERenderObject::None;
    const void *object = FOwner->ResolveHandle(handle, &kind);
    if (!object || kind != ERenderObject::Texture)
        return 0;
    auto *image = const_cast<CTextureNode *>(static_cast<const CTextureNode *>(object));
    auto *texture = dynamic_cast<CD3DTexture *>(image->GetSurface());
    // A surface of another device (or another DirectDraw object) is replaced.
    if (!texture || !FCache || !texture->BelongsTo(*FCache)) {
        texture = FCache ? FCache->CreateTexture(image) : nullptr;
        if (!texture)
            return 0;
    }
    texture->UpdateFromSource();
    return texture->GetTexture() ? texture->GetTexture()->GetHandle() : 0;
}

// Null for a handle of another kind; the callers then use colour 0.
const uint32_t *CD3DPrimitiveBuffer::Ramp(uint32_t handle) const
{
    ERenderObject kind = ERenderObject::None;
    const void *object = FOwner->ResolveHandle(handle, &kind);
    return kind == ERenderObject::Ramp ? static_cast<const uint32_t *>(object) : nullptr;
}

// Sets up the run's passes and returns the FORMS index, or -1 for a run to skip. Each value list
// must follow the order of its recipe's entries: texture factor, filters, textures. Recipe 6, for
// example, takes factor, min filter, mag filter, texture 0, texture 1.
int32_t CD3DPrimitiveBuffer::SelectPasses(const uint32_t *block, bool translucent)
{
    const uint32_t header = block[0];
    const uint32_t kind = (header >> 8) & 0xF, layers = (header >> 12) & 0xF;
    const bool noDepth = (header >> 30) & 1;
    const uint32_t o = translucent ? 1 : 0; // the opacity word moves the later words up
    const uint32_t opacity = translucent ? block[kind == 2 ? 1 : kind == 3 ? 2 : 6] : 0;
    const uint32_t alpha = opacity >> 24;
    // n is the position in an opaque block and from the place where the opacity word goes in. For
    // kind 2, word(2, 1) reads block[2] in an opaque run and block[3] in a translucent one.
    auto word = [&](uint32_t n, uint32_t from) { return block[n + (n >= from ? o : 0)]; };
    auto set = [&](int32_t slot, int32_t recipe, std::initializer_list<uint32_t> values) {
        uint32_t *list = FSlotValues[slot];
        size_t i = 0;
        for (uint32_t v : values)
            list[i++] = v;
        FBatch.SetSlot(slot, Recipes()[static_cast<size_t>(recipe - 1 + (noDepth ? 21 : 0))].desc, list);
    };
    // Translucent runs take the second recipe of each pair.
    auto pick = [&](int32_t opaque, int32_t clear) { return translucent ? clear : opaque; };
    switch (kind) {
    case 2: {
        if (layers > 2)
            return -1;
        if (layers == 0) {
            set(0, pick(1, 12), {});
            return K2_0;
        }
        const uint32_t f1 = Filter(word(1, 1));
        const uint32_t t2 = Texture(word(2, 1));
        // Bit 29 selects recipe 3, which takes its alpha from the texture, in opaque and
        // translucent runs alike.
        if (layers == 1) {
            set(0, (header >> 29) & 1 ? 3 : pick(2, 13), {f1, f1, t2});
            return K2_1;
        }
        set(0, pick(2, 13), {f1, f1, t2});
        // The factor 0xFF808080 scales the second layer by 128 / 255, about half, before it is
        // added to the first.
        const uint32_t f3 = Filter(word(3, 1));
        set(1, pick(4, 14), {0xFF808080u, f3, f3, Texture(word(4, 1))});
        return K2_2;
    }
    case 3: {
        if (layers > 2)
            return -1;
        if (layers == 0) {
            set(0, pick(1, 12), {});
            return K3_0;
        }
        const uint32_t f3 = Filter(word(3, 2));
        set(0, pick(2, 13), {f3, f3, Texture(word(4, 2))});
        if (layers == 1)
            return K3_1;
        // The ramp's first entry tints the second layer; without a ramp the factor is black and
        // the layer adds nothing.
        const uint32_t *ramp = Ramp(word(5, 2));
        const uint32_t f6 = Filter(word(6, 2));
        set(1, pick(4, 14), {(ramp ? ramp[0] : 0u) | 0xFF000000u, f6, f6, Texture(word(7, 2))});
        return K3_2;
    }
    case 4: {
        if (layers > 2)
            return -1;
        const uint32_t glow = block[3] & 0xFFFFFF;
        const uint32_t t4 = Texture(block[4]), t5 = Texture(block[5]);
        // The first layer's tint: the word itself, or its colour with the
        // opacity in translucent runs.
        const uint32_t tint0 = translucent ? (word(6, 6) & 0xFFFFFF) | opacity : word(6, 6);
        const uint32_t f8 = Filter(word(8, 6));
        // Word 3 tints t4, and t5 is added. Recipe 15 blends with source ONE, so its factor is
        // premultiplied.
        if (layers == 0) {
            set(0, pick(5, 15), {translucent ? Premultiply(block[3], alpha) : block[3], t4, t5});
            return K4_0;
        }
        const uint32_t t9 = Texture(word(9, 6));
        // Meant for recipes 19 and 21, which multiply by source alpha while blending: the opacity
        // goes into the alpha byte and the colour stays unscaled.
        const uint32_t glowFactor = translucent ? glow | opacity : block[3];
        if (layers == 1) {
            // Bit 16 changes the order: the tinted t4 is laid down first, then tinted t9 plus t5
            // is added to it.
            if ((header >> 16) & 1) {
                set(0, pick(9, 19), {glowFactor, t4});
                set(1, pick(10, 20), {word(6, 6), f8, f8, t9, t5});
                return K4_1C;
            }
            set(0, pick(6, 16), {tint0, f8, f8, t9, t4});
            // With colour 0 the tinted t4 would add nothing, so the second pass just copies t5.
            if (glow == 0) {
                set(1, pick(7, 17), {t5});
                return K4_1A;
            }
            set(1, pick(8, 18), {translucent ? Premultiply(block[3], alpha) : block[3], t4, t5});
            return K4_1B;
        }
        set(0, pick(6, 16), {tint0, f8, f8, t9, t4});
        const uint32_t f12 = Filter(word(12, 6));
        set(1, pick(10, 20), {word(10, 6), f12, f12, Texture(word(13, 6)), t5});
        // Without a colour the third pass is left out. K4_2 still describes it, but WriteTriangle
        // skips a slot that is not active.
        if (glow != 0)
            set(2, pick(11, 21), {glowFactor, t4});
        return K4_2;
    }
    default:
        return -1; // no recipe: the run is skipped
    }
}

// Writes one triangle into each active slot. form must be the one SelectPasses returned for this
// block, which also ensures that D3DQueuedLayout accepts the header.
void CD3DPrimitiveBuffer::WriteTriangle(int32_t form, const uint32_t *block, bool translucent,
                                        const uint32_t *words, const Projection &p)
{
    const uint32_t header = block[0];
    const uint32_t kind = (header >> 8) & 0xF, layers = (header >> 12) & 0xF;
    const uint32_t opacity = translucent ? block[kind == 2 ? 1 : kind == 3 ? 2 : 6] : 0;
    int32_t leading = 0, stride = 0;
    D3DQueuedLayout(header, &leading, &stride);
    const uint32_t *shade = kind == 3 ? Ramp(block[1]) : nullptr;
    // In a translucent block the opacity word at 2 moves the layer's ramp handle to 3.
    const uint32_t *layerRamp = kind == 3 && layers > 0 ? Ramp(block[translucent ? 3 : 2]) : nullptr;
    const VertexForm &f = FORMS[form];

    FBatch.AppendTriangle();
    uint32_t *out[3] = {};
    for (int32_t s = 0; s < 3; ++s)
        if (FBatch.IsActive(s))
            out[s] = FBatch.TakeTriangle(s);
    for (int32_t corner = 0; corner < 3; ++corner) {
        // For kind 2 with one layer the corners start at words 2, 7 and 12.
        const uint32_t *cw = words + leading + corner * stride;
        float c[11];
        std::memcpy(c, cw, static_cast<size_t>(stride) * sizeof(float));
        uint32_t rampColour[2] = {0, 0};
        if (kind == 3) {
            // One lookup of the corner's intensity serves both ramps.
            const int32_t i = AngleRampTable[D3DRampIndex(c[3])] >> 8;
            rampColour[0] = shade ? shade[i] : 0;
            rampColour[1] = layerRamp ? layerRamp[i] : 0;
        }
        auto colour = [&](int8_t source, bool diffuse) -> uint32_t {
            uint32_t v = 0;
            switch (source) {
            case C_LEAD0:
                v = words[0];
                break;
            case C_LEAD1:
                v = words[1];
                break;
            case C_SHADE:
                v = rampColour[0];
                break;
            case C_LAYER:
                v = rampColour[1];
                break;
            default:
                return block[1]; // kind 4: as it stands
            }
            // Opaque vertices get full alpha. In translucent runs only the diffuse colour carries
            // the opacity, which is where recipes 12 and 13 take their alpha from.
            if (!translucent)
                return v | 0xFF000000u;
            return diffuse ? v | opacity : v;
        };
        // Corners arrive projected, so x and y need only scale and offset: with half width and
        // centre both 320, 0.5 lands at 480. The reciprocal w is -c[2], 0.5 for the background's
        // -0.5, and depth nears 1 as c[2] nears 0.
        const float position[4] = {p.halfWidth * c[0] + p.centreX, p.halfHeight * c[1] + p.centreY,
                                   1.0f - p.zNearScaled * c[2], -c[2]};
        for (int32_t s = 0; s < 3; ++s) {
            if (!out[s])
                continue;
            const SlotForm &slot = f.slots[s];
            uint32_t *v = out[s];
            std::memcpy(v, position, sizeof(position));
            v += 4;
            if (slot.diffuse != C_NONE)
                *v++ = colour(slot.diffuse, true);
            if (slot.specular != C_NONE)
                *v++ = colour(slot.specular, false);
            for (int8_t pair : {slot.set0, slot.set1})
                if (pair >= 0) {
                    std::memcpy(v, &c[pair], 2 * sizeof(float));
                    v += 2;
                }
            // The slot's next corner continues where this vertex ended.
            out[s] = v;
        }
    }
}

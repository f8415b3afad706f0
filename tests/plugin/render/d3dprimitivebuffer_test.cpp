/*
 * Checks how chains of render nodes become Direct3D draws, comparing what a recording device saw
 * with values worked out in the tests. A Fixture ties the parts together: a queue layer supplies
 * nodes that point to a state block and to vertex words, DrawLists walks the chain, and the
 * recorder keeps the states, textures and vertex words of the draws. The large table test covers
 * the choice of recipes and the vertex layout, the smaller ones run boundaries, skipped blocks,
 * depth, ramp lookup and random input. Nodes hold only the address of a block, so a block has to
 * live until Draw has returned.
 */
#include "d3dprimitivebuffer.h"

#include "d3dtestsupport.h"
#include "d3dtexture.h"
#include "renderqueue.h"
#include "rendertables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// A Direct3D device base that only holds a projection and an object table.
class CProjectionDevice : public CD3DDeviceBase
{
  public:
    // With these values x becomes 100 - 100x and y becomes 50 + 50y, so the point (0.1, 0.2) lands
    // on (90, 60). The two axes differ in sign and size, so a swapped axis or a lost sign shows in
    // the expected positions.
    CProjectionDevice()
    {
        FViewCentreX = 100;
        FViewCentreY = 50;
        FViewHalfWidth = -100;
        FViewHalfHeight = 50;
        // Makes the expected depth 1 + 0.01w: w = -100 gives 0 and w = -1 gives 0.99.
        FZNearScaled = -0.01f;
    }
    bool Init() override { return true; }
    uint32_t GetType() override { return 0; }
    bool SetSize(int32_t, int32_t) override { return true; }
    bool DrawLists(RenderBatch *, RenderNode *) override { return false; }
    bool AcceptsBumpBatches() override { return false; }
    bool SetInterlaced(int32_t) override { return true; }
    bool SetField(int32_t) override { return true; }
    float *PrepareView(float *out) override { return out; }
    float GetLightCoordScale() override { return 0; }
    float GetLightCoordOffset() override { return 0; }
    bool SetDepthOnlyClear() override { return true; }
};

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Members are destroyed in reverse order, so the images, which hold references to their textures,
// go while the cache and the DirectDraw object still exist.
struct Fixture
{
    CRecordedD3D d3d;
    CProjectionDevice device;
    CD3DTextureCache cache;
    CD3DPrimitiveBuffer translator;
    std::vector<std::unique_ptr<CTextureNode>> images;
    // The outer vector may grow after a handle was made. Growth moves the inner vectors, whose
    // heap buffers stay where they are, so the pointers behind the handles remain valid.
    std::vector<std::vector<uint32_t>> ramps;
    CRenderQueue queue;
    CRenderPool *layer = nullptr;

    Fixture()
    {
        // The tests read AngleRampTable themselves when they work out expected colours, so it has
        // to be filled before the first comparison.
        BuildRampTables();
        // The cache makes no texture before it has a DirectDraw object, so this comes before any
        // image is drawn.
        cache.SetDirectDraw(d3d.directDraw);
        cache.FTextureFormat = {32,         SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF,
                                0xFF000000u};
        translator.Init(&device, &cache, d3d.device);
        layer = queue.NewEntry();
    }
    uint32_t Image()
    {
        // The handle table is given the raw node pointer. Holding each node through a unique_ptr
        // keeps that address fixed while the vector grows.
        images.push_back(std::make_unique<CTextureNode>(4, 4, std::vector<uint8_t>(64, 0x80)));
        return device.MakeHandle(ERenderObject::Texture, images.back().get());
    }
    // The layer texture an image handle became.
    const void *TextureOf(uint32_t handle)
    {
        // Gives null while the image has no Direct3D texture, so call it after Draw, when the
        // upload has taken place.
        auto *image = static_cast<const CTextureNode *>(device.ResolveHandle(handle));
        auto *texture = dynamic_cast<CD3DTexture *>(const_cast<CTextureNode *>(image)->GetSurface());
        return texture ? texture->GetTexture() : nullptr;
    }
    // Entry i holds base + i, so a colour found in a vertex tells both which ramp was read and at
    // which index: 0x3FF is entry 255 of the ramp with base 0x300.
    uint32_t Ramp(uint32_t base)
    {
        std::vector<uint32_t> ramp(256);
        for (uint32_t i = 0; i < 256; ++i)
            ramp[i] = base + i;
        ramps.push_back(ramp);
        return device.MakeHandle(ERenderObject::Ramp, ramps.back().data());
    }
    // Appends n triangles of the block, each with its words; answers the chain.
    void Add(uint32_t *block, const std::vector<uint32_t> &words, int32_t n = 1)
    {
        // The n nodes share one block address but each gets its own copy of the words, so they
        // form one run of n equal triangles.
        RenderNode *chain = layer->Alloc(n);
        RenderNode *node = chain;
        layer->Append(chain);
        for (int32_t i = 0; i < n; ++i, node = node->next) {
            node->commands = block;
            node->vertices = layer->TakeWords(static_cast<int32_t>(words.size()));
            std::copy(words.begin(), words.end(), node->vertices);
        }
    }
    void Draw()
    {
        // Drops the calls of the setup and of earlier draws, so Draws[0] is the first draw of this
        // call.
        d3d.recorder.Clear();
        translator.DrawLists(layer->First());
    }
};

// Recipes as the tests expect them: vertex format, specular, blend, depth.
struct Recipe
{
    // The numbers are those of Direct3D: blend 1 is zero, 2 one, 5 source alpha and 6 inverse
    // source alpha; compare 3 is equal and 4 less or equal.
    uint32_t fvf, specular, source, destination, compare, write;
};
// Later passes over opaque triangles, such as 4 and 7, add their colour with blend one and one and
// compare depth for equality, so they touch just the pixels the first pass wrote. The translucent
// counterparts 14 and 17 compare with less or equal.
const std::map<int, Recipe> RECIPES = {
    {1, {0x44, 0, 2, 1, 4, 1}},   {2, {0x1C4, 1, 2, 1, 4, 1}},  {3, {0x1C4, 1, 2, 6, 4, 0}},
    {4, {0x104, 0, 2, 2, 3, 0}},  {5, {0x284, 1, 2, 1, 4, 1}},  {6, {0x284, 1, 2, 1, 4, 1}},
    {7, {0x104, 0, 2, 2, 3, 0}},  {8, {0x204, 0, 2, 2, 3, 0}},  {9, {0x184, 1, 2, 1, 4, 1}},
    {10, {0x204, 0, 2, 2, 3, 0}}, {11, {0x104, 0, 2, 2, 3, 0}}, {12, {0x44, 0, 2, 6, 4, 0}},
    {13, {0x1C4, 1, 2, 6, 4, 0}}, {14, {0x104, 0, 2, 2, 4, 0}}, {15, {0x284, 1, 2, 6, 4, 0}},
    {16, {0x284, 1, 5, 6, 4, 1}}, {17, {0x104, 0, 2, 2, 4, 0}}, {18, {0x204, 0, 2, 2, 4, 0}},
    {19, {0x184, 1, 5, 6, 4, 1}}, {20, {0x204, 0, 2, 2, 4, 0}}, {21, {0x104, 0, 5, 2, 4, 0}},
};

// Colour sources of a vertex: leading words, ramps, block word 1.
enum Src
{
    NONE,
    LEAD0,
    LEAD1,
    SHADE,
    LAYER,
    WORD1
};
// One expected draw. Sources and sets say where the vertex words come from, the rest what the
// device state has to be.
struct SlotWant
{
    int recipe;
    Src diffuse, specular;
    // Index of the first of two coordinate words within a corner, -1 for no set. Set 3 means
    // corner words 3 and 4.
    int set0, set1;
    // Expected values: the factor (0: none), the stage-0 filter, the images
    // of stages 0 and 1 (block words; -1 none).
    uint32_t factor;
    // 1 is point and 2 linear, one more than the option word in the block. 0 means an untextured
    // draw, whose stage 0 has to be disabled.
    uint32_t filter;
    int texture0, texture1;
};

// One combination of header bits and glow, with the draws it has to give in order. An empty glow
// word can change the number of draws, as K4-1a and K4-1b differ in their second recipe.
struct Row
{
    const char *name;
    bool translucent;
    uint32_t kind, layers;
    bool bit29, bit16;
    uint32_t glow;
    std::vector<SlotWant> slots;
};

constexpr uint32_t O = 0x80000000u; // opacity byte 128

// The colour with its channels scaled by the opacity byte 128.
uint32_t Premul(uint32_t c)
{
    // Channels are multiplied by 128 and shifted down by 8, which truncates: 0x00FF8040 becomes
    // 0x807F4020, with 0xFF turning into 0x7F.
    const uint32_t a = 128;
    return (a << 24) | ((((c >> 16) & 255) * a) >> 8) << 16 | ((((c >> 8) & 255) * a) >> 8) << 8 |
           (((c & 255) * a) >> 8);
}

// Builds a block and one triangle for each row, draws them with and without depth, and compares
// each recorded draw with its slot. The expected vertices are computed here from the same inputs,
// so a change to a block layout or a vertex form needs the matching change in this test.
TEST(D3DPrimitiveBuffer, EveryPassSelectionRowDrawsItsRecipesAndVertexForm)
{
    // Factors the rows expect, from the words the test puts in the blocks.
    constexpr uint32_t GLOW = 0x00FF8040u, TINT0 = 0x40102030u, TINT1 = 0x50607080u;
    // Translucent rows expect the glow in two forms. Recipes 15 and 18 take these scaled channels,
    // while 19 and 21 keep the channels and only receive the opacity byte, because they blend by
    // source alpha.
    const uint32_t premul = Premul(GLOW);
    const std::vector<Row> rows = {
        {"K2-0", false, 2, 0, false, false, 0, {{1, LEAD0, NONE, -1, -1, 0, 0, -1, -1}}},
        {"K2-1", false, 2, 1, false, false, 0, {{2, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}}},
        {"K2-1 alpha", false, 2, 1, true, false, 0, {{3, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}}},
        {"K2-2",
         false,
         2,
         2,
         false,
         false,
         0,
         {{2, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}, {4, NONE, NONE, 5, -1, 0xFF808080u, 2, 4, -1}}},
        {"K3-0", false, 3, 0, false, false, 0, {{1, SHADE, NONE, -1, -1, 0, 0, -1, -1}}},
        {"K3-1", false, 3, 1, false, false, 0, {{2, LAYER, SHADE, 4, -1, 0, 1, 4, -1}}},
        {"K3-2",
         false,
         3,
         2,
         false,
         false,
         0,
         {{2, LAYER, SHADE, 4, -1, 0, 1, 4, -1}, {4, NONE, NONE, 6, -1, 0xFF000000u | 0x500, 2, 7, -1}}},
        {"K4-0", false, 4, 0, false, false, GLOW, {{5, NONE, WORD1, 3, 5, GLOW, 2, 4, 5}}},
        {"K4-1a",
         false,
         4,
         1,
         false,
         false,
         0,
         {{6, NONE, WORD1, 7, 3, TINT0, 2, 9, 4}, {7, NONE, NONE, 5, -1, 0, 2, 5, -1}}},
        {"K4-1b",
         false,
         4,
         1,
         false,
         false,
         GLOW,
         {{6, NONE, WORD1, 7, 3, TINT0, 2, 9, 4}, {8, NONE, NONE, 3, 5, GLOW, 2, 4, 5}}},
        {"K4-1c",
         false,
         4,
         1,
         false,
         true,
         GLOW,
         {{9, NONE, WORD1, 3, -1, GLOW, 2, 4, -1}, {10, NONE, NONE, 7, 5, TINT0, 2, 9, 5}}},
        {"K4-2 no glow",
         false,
         4,
         2,
         false,
         false,
         0,
         {{6, NONE, WORD1, 7, 3, TINT0, 2, 9, 4}, {10, NONE, NONE, 9, 5, TINT1, 1, 13, 5}}},
        {"K4-2",
         false,
         4,
         2,
         false,
         false,
         GLOW,
         {{6, NONE, WORD1, 7, 3, TINT0, 2, 9, 4},
          {10, NONE, NONE, 9, 5, TINT1, 1, 13, 5},
          {11, NONE, NONE, 3, -1, GLOW, 2, 4, -1}}},
        {"T K2-0", true, 2, 0, false, false, 0, {{12, LEAD0, NONE, -1, -1, 0, 0, -1, -1}}},
        {"T K2-1", true, 2, 1, false, false, 0, {{13, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}}},
        {"T K2-1 alpha", true, 2, 1, true, false, 0, {{3, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}}},
        {"T K2-2",
         true,
         2,
         2,
         false,
         false,
         0,
         {{13, LEAD1, LEAD0, 3, -1, 0, 1, 2, -1}, {14, NONE, NONE, 5, -1, 0xFF808080u, 2, 4, -1}}},
        {"T K3-0", true, 3, 0, false, false, 0, {{12, SHADE, NONE, -1, -1, 0, 0, -1, -1}}},
        {"T K3-1", true, 3, 1, false, false, 0, {{13, LAYER, SHADE, 4, -1, 0, 1, 4, -1}}},
        {"T K3-2",
         true,
         3,
         2,
         false,
         false,
         0,
         {{13, LAYER, SHADE, 4, -1, 0, 1, 4, -1}, {14, NONE, NONE, 6, -1, 0xFF000000u | 0x500, 2, 7, -1}}},
        {"T K4-0", true, 4, 0, false, false, GLOW, {{15, NONE, WORD1, 3, 5, premul, 2, 4, 5}}},
        {"T K4-1a",
         true,
         4,
         1,
         false,
         false,
         0,
         {{16, NONE, WORD1, 7, 3, (TINT0 & 0xFFFFFF) | O, 2, 9, 4}, {17, NONE, NONE, 5, -1, 0, 2, 5, -1}}},
        {"T K4-1b",
         true,
         4,
         1,
         false,
         false,
         GLOW,
         {{16, NONE, WORD1, 7, 3, (TINT0 & 0xFFFFFF) | O, 2, 9, 4}, {18, NONE, NONE, 3, 5, premul, 2, 4, 5}}},
        {"T K4-1c",
         true,
         4,
         1,
         false,
         true,
         GLOW,
         {{19, NONE, WORD1, 3, -1, GLOW | O, 2, 4, -1}, {20, NONE, NONE, 7, 5, TINT0, 2, 9, 5}}},
        {"T K4-2",
         true,
         4,
         2,
         false,
         false,
         GLOW,
         {{16, NONE, WORD1, 7, 3, (TINT0 & 0xFFFFFF) | O, 2, 9, 4},
          {20, NONE, NONE, 9, 5, TINT1, 1, 13, 5},
          {21, NONE, NONE, 3, -1, GLOW | O, 2, 4, -1}}},
    };
    for (const Row &row : rows) {
        for (bool noDepth : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (noDepth ? " no depth" : ""));
            // A new fixture for each case keeps states and textures of the previous draw from
            // satisfying a check.
            Fixture f;
            // The block in its opaque word numbering, then the opacity
            // word inserted where the kind keeps it.
            std::vector<uint32_t> block(16, 0);
            const uint32_t L = row.layers;
            // For example, kind 3 with two layers, translucent and without depth gives 0xC0002300.
            block[0] = (row.kind << 8) | (L << 12) | (row.bit16 ? 1u << 16 : 0) | (row.bit29 ? 1u << 29 : 0) |
                       (noDepth ? 1u << 30 : 0) | (row.translucent ? 1u << 31 : 0);
            if (row.kind == 2) {
                // The options of the two layers differ, so a filter taken from the wrong layer is
                // noticed.
                block[1] = 0;         // layer 0 option: point
                block[2] = f.Image(); // layer 0 texture
                block[3] = 1;         // layer 1 option: linear
                block[4] = f.Image();
            } else if (row.kind == 3) {
                // Bases 0x100, 0x300 and 0x500 lie further apart than the 256 entries of a ramp,
                // so no two ramps share a value.
                block[1] = f.Ramp(0x100);
                block[2] = f.Ramp(0x300);
                block[3] = 0;
                block[4] = f.Image();
                block[5] = f.Ramp(0x500);
                block[6] = 1;
                block[7] = f.Image();
            } else {
                block[1] = 0x11223344u; // specular colour, written as it is
                block[2] = f.Ramp(0x100);
                block[3] = row.glow;
                block[4] = f.Image();
                block[5] = f.Image();
                block[6] = TINT0;
                block[8] = 1;
                block[9] = f.Image();
                block[10] = TINT1;
                block[12] = 0;
                block[13] = f.Image();
            }
            // Words from this position on move up by one in a translucent block. In kind 3 the
            // ramp in word 1 stays, the opacity becomes word 2 and the layer ramp moves from word
            // 2 to word 3.
            const uint32_t oPos = row.kind == 2 ? 1 : row.kind == 3 ? 2 : 6;
            std::vector<uint32_t> stored = block;
            if (row.translucent)
                stored.insert(stored.begin() + oPos, O);
            // Looks in the block before the insertion, so the table can use one numbering for
            // opaque and translucent rows.
            auto opaqueWord = [&](int n) { return block[static_cast<size_t>(n)]; };
            // One triangle: leading colours (kind 2), three corners.
            const int stride = static_cast<int>(row.kind == 2   ? 3 + 2 * L
                                                : row.kind == 3 ? 4 + 2 * L
                                                                : 7 + 2 * L);
            std::vector<uint32_t> words;
            // One colour for the base and one per layer: 0x00102030, 0x00204060, 0x00306090.
            if (row.kind == 2)
                for (uint32_t i = 0; i <= L; ++i)
                    words.push_back(0x00102030u * (i + 1));
            std::vector<std::vector<float>> corners(3);
            const float intensity[3] = {0.0f, 1.0f, 0.5f};
            for (int k = 0; k < 3; ++k) {
                for (int j = 0; j < stride; ++j) {
                    // Each word gets a value of its own, so reading a wrong corner or offset
                    // shows: word 3 of the second corner is about 0.23.
                    float v = 0.1f * static_cast<float>(k + 1) + 0.01f * static_cast<float>(j);
                    // The corners get w = -0.5, -1.5 and -2.5. It has to be negative here, because
                    // the expected reciprocal is -w.
                    if (j == 2)
                        v = -0.5f - static_cast<float>(k); // w = 1 / z
                    // The intensities cover both ends and the middle of the ramp.
                    if (row.kind == 3 && j == 3)
                        v = intensity[k];
                    corners[static_cast<size_t>(k)].push_back(v);
                    words.push_back(Bits(v));
                }
            }
            f.Add(stored.data(), words);
            f.Draw();

            // The slots are indexed below, so a wrong number of draws has to end the test here.
            ASSERT_EQ(f.d3d.recorder.Draws.size(), row.slots.size());
            for (size_t s = 0; s < row.slots.size(); ++s) {
                SCOPED_TRACE("slot " + std::to_string(s));
                const SlotWant &want = row.slots[s];
                const Recipe &r = RECIPES.at(want.recipe);
                const SMD3DRecordedDraw &d = f.d3d.recorder.Draws[s];
                EXPECT_EQ(d.Fvf, r.fvf);
                EXPECT_EQ(d.Count, 3u);
                EXPECT_EQ(d.RenderStates.at(SMD3DRS_SPECULARENABLE), r.specular);
                EXPECT_EQ(d.RenderStates.at(SMD3DRS_SRCBLEND), r.source);
                EXPECT_EQ(d.RenderStates.at(SMD3DRS_DESTBLEND), r.destination);
                // Without depth the comparison passes everywhere and nothing is written, whatever
                // the recipe says.
                EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZFUNC), noDepth ? SMD3DCMP_ALWAYS : r.compare);
                EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZWRITEENABLE), noDepth ? 0u : r.write);
                // A zero factor in the table means that the value is not compared, as with recipe
                // 7, not that the factor has to be zero.
                if (want.factor) {
                    EXPECT_EQ(d.RenderStates.at(SMD3DRS_TEXTUREFACTOR), want.factor);
                }
                if (want.filter) {
                    EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_MINFILTER), want.filter);
                    EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_MAGFILTER), want.filter);
                } else {
                    EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_COLOROP), SMD3DTOP_DISABLE);
                }
                if (want.texture0 >= 0) {
                    EXPECT_EQ(d.Textures[0], f.TextureOf(opaqueWord(want.texture0)));
                }
                // The stage after the last used one has to be disabled, or a stage state left by
                // an earlier two-texture draw would still apply.
                if (want.texture1 >= 0) {
                    EXPECT_EQ(d.Textures[1], f.TextureOf(opaqueWord(want.texture1)));
                    EXPECT_NE(d.StageStates[1].at(SMD3DTSS_COLOROP), SMD3DTOP_DISABLE);
                    EXPECT_EQ(d.StageStates[2].at(SMD3DTSS_COLOROP), SMD3DTOP_DISABLE);
                } else if (want.texture0 >= 0) {
                    EXPECT_EQ(d.StageStates[1].at(SMD3DTSS_COLOROP), SMD3DTOP_DISABLE);
                }
                // The vertices.
                std::vector<uint32_t> expected;
                for (int k = 0; k < 3; ++k) {
                    const std::vector<float> &c = corners[static_cast<size_t>(k)];
                    // The corner (0.1, 0.11, -0.5) becomes about x = 90, y = 55.5, depth = 0.995
                    // and reciprocal = 0.5. Results are compared bit for bit, so the order of the
                    // float operations matters.
                    const float p[4] = {-100 * c[0] + 100, 50 * c[1] + 50, 1.0f + 0.01f * c[2], -c[2]};
                    for (float v : p)
                        expected.push_back(Bits(v));
                    // Reduces the table value to a ramp index from 0 to 255. Intensity 1 reads
                    // 65532, and 65532 >> 8 is 255.
                    const int ramp = AngleRampTable[D3DRampIndex(row.kind == 3 ? c[3] : 0)] >> 8;
                    auto colour = [&](Src src, bool diffuse) -> uint32_t {
                        uint32_t v = 0;
                        switch (src) {
                        case LEAD0:
                            v = words[0];
                            break;
                        case LEAD1:
                            v = words[1];
                            break;
                        case SHADE:
                            v = 0x100u + static_cast<uint32_t>(ramp);
                            break;
                        case LAYER:
                            v = 0x300u + static_cast<uint32_t>(ramp);
                            break;
                        default:
                            return 0x11223344u;
                        }
                        // Opaque colours get full alpha in both places. In translucent rows only
                        // the diffuse colour carries the opacity byte: 0x00102030 becomes
                        // 0x80102030 as diffuse and stays as it is as specular.
                        return row.translucent ? (diffuse ? v | O : v) : v | 0xFF000000u;
                    };
                    // The words follow the fixed order of a Direct3D vertex format: position,
                    // diffuse, specular, coordinate sets. A source of NONE adds no word, so the
                    // length is checked along with the values.
                    if (want.diffuse != NONE)
                        expected.push_back(colour(want.diffuse, true));
                    if (want.specular != NONE)
                        expected.push_back(row.kind == 4 ? 0x11223344u : colour(want.specular, false));
                    for (int set : {want.set0, want.set1})
                        if (set >= 0) {
                            expected.push_back(Bits(c[static_cast<size_t>(set)]));
                            expected.push_back(Bits(c[static_cast<size_t>(set) + 1]));
                        }
                }
                EXPECT_EQ(d.Words, expected);
            }
        }
    }
}

// A kind-2 block without layers (header only) and one triangle's words.
std::vector<uint32_t> ConstantWords(uint32_t colour, float w = -1.0f)
{
    // One colour and three corners of three words, ten in all. Drawn, each vertex has five words,
    // which puts the first diffuse colour at Words[4].
    std::vector<uint32_t> words = {colour};
    for (int k = 0; k < 3; ++k)
        for (float v : {0.1f * static_cast<float>(k), 0.2f, w})
            words.push_back(Bits(v));
    return words;
}

// A fresh layer already has a first node, which marks the end and carries no triangle. Neither it
// nor a null chain may reach the device.
TEST(D3DPrimitiveBuffer, AChainOfOnlyItsLastNodeDrawsNothing)
{
    Fixture f;
    f.d3d.recorder.Clear();
    f.translator.DrawLists(f.layer->First());
    EXPECT_TRUE(f.d3d.recorder.Calls.empty());
    f.translator.DrawLists(nullptr);
    EXPECT_TRUE(f.d3d.recorder.Calls.empty());
}

// A run is a stretch of neighbouring nodes with the same block address. Each has to be drawn
// before the next starts, or the order of opaque and translucent triangles would be lost.
TEST(D3DPrimitiveBuffer, RunsAlternateAndEachEndsWithAFlush)
{
    Fixture f;
    uint32_t opaqueA[] = {0x0200}, opaqueB[] = {0x0200}, clear[] = {0x80000200u, O}, opaqueC[] = {0x0200};
    f.Add(opaqueA, ConstantWords(1), 2);
    // Same contents, another block: a run of its own.
    f.Add(opaqueB, ConstantWords(2), 1);
    f.Add(clear, ConstantWords(3), 3);
    f.Add(opaqueC, ConstantWords(4), 1);
    f.Draw();
    // Vertex count and first diffuse colour of each run. The two nodes of opaqueA give 6 vertices
    // in one draw, and the three translucent ones give 9 with the opacity byte in the colour.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {6, 0xFF000001u}, {3, 0xFF000002u}, {9, O | 3}, {3, 0xFF000004u}};
    ASSERT_EQ(f.d3d.recorder.Draws.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(f.d3d.recorder.Draws[i].Count, want[i].first) << i;
        EXPECT_EQ(f.d3d.recorder.Draws[i].Words[4], want[i].second) << i;
    }
    EXPECT_EQ(f.d3d.recorder.Draws[2].RenderStates.at(SMD3DRS_DESTBLEND), SMD3DBLEND_INVSRCALPHA);
    EXPECT_FALSE(f.translator.GetBatch().IsActive(0)) << "no slot stays active after a run";
}

// A block without a recipe must cost only its own run: the valid run behind it still has to be
// drawn, with the colour 7.
TEST(D3DPrimitiveBuffer, RunsWithoutRecipeAreSkipped)
{
    // Kinds 0, 5 and 6, then kind 2 with 3 layers and kind 4 with 15.
    for (uint32_t header : {0x0000u, 0x0500u, 0x0600u, 0x3200u, 0xF400u}) {
        Fixture f;
        std::vector<uint32_t> block(16, 0), after = {0x0200};
        block[0] = header;
        f.Add(block.data(), std::vector<uint32_t>(64, Bits(0.5f)), 2);
        f.Add(after.data(), ConstantWords(7));
        f.Draw();
        ASSERT_EQ(f.d3d.recorder.Draws.size(), 1u) << std::hex << header;
        EXPECT_EQ(f.d3d.recorder.Draws[0].Words[4], 0xFF000007u);
    }
}

TEST(D3DPrimitiveBuffer, DepthAndReciprocalFollowW)
{
    Fixture f;
    uint32_t block[] = {0x0200};
    // w = 1 / zNearScaled gives depth 0; w = -1 gives 1 + zNearScaled and rhw 1.
    f.Add(block, ConstantWords(0, 1.0f / -0.01f));
    // The same block again, so both triangles share a draw and the second starts at word 15.
    f.Add(block, ConstantWords(0, -1.0f));
    f.Draw();
    ASSERT_EQ(f.d3d.recorder.Draws.size(), 1u);
    const std::vector<uint32_t> &w = f.d3d.recorder.Draws[0].Words;
    float z0, z1, rhw1;
    std::memcpy(&z0, &w[2], 4);
    std::memcpy(&z1, &w[15 + 2], 4);
    std::memcpy(&rhw1, &w[15 + 3], 4);
    // The float comparison allows four steps between neighbouring floats, which near zero is
    // practically exact.
    EXPECT_FLOAT_EQ(z0, 0.0f);
    EXPECT_FLOAT_EQ(z1, 1.0f - 0.01f);
    EXPECT_FLOAT_EQ(rhw1, 1.0f);
}

TEST(D3DPrimitiveBuffer, RampIndexIsClampedToTheTable)
{
    // This test has no fixture, so it fills the tables itself before reading AngleRampTable.
    BuildRampTables();
    EXPECT_EQ(D3DRampIndex(0.0f), 0);
    EXPECT_EQ(D3DRampIndex(1.0f), 16383);
    EXPECT_EQ(AngleRampTable[16383], 65532);
    // The lower of the two middle indices of 0 to 16383.
    EXPECT_EQ(D3DRampIndex(0.5f), 8191);
    // Beyond the table on either side.
    EXPECT_EQ(D3DRampIndex(1.0001f), 16383);
    // This exceeds the range of int32_t, where a plain conversion from float is undefined in C++,
    // so the limit has to hold for such values too.
    EXPECT_EQ(D3DRampIndex(3.0e9f), 16383);
    EXPECT_EQ(D3DRampIndex(-0.5f), 0);
    EXPECT_EQ(D3DRampIndex(1e-30f), 0);
}

// The last entry of this ramp is 0x1000 + 255 = 0x10FF, and all three corners have to end there. A
// larger index would read past the 256 entries.
TEST(D3DPrimitiveBuffer, IntensitiesAboveOneTakeTheLastRampEntry)
{
    Fixture f;
    std::vector<uint32_t> block = {0x0300, f.Ramp(0x1000)};
    std::vector<uint32_t> words;
    for (float intensity : {1.0f, 4.0f, 1.0e6f})
        for (float v : {0.0f, 0.0f, -1.0f, intensity})
            words.push_back(Bits(v));
    f.Add(block.data(), words);
    f.Draw();
    ASSERT_EQ(f.d3d.recorder.Draws.size(), 1u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(f.d3d.recorder.Draws[0].Words[5 * k + 4], 0xFF000000u | 0x10FFu) << k;
}

TEST(D3DPrimitiveBuffer, BackgroundRectanglesUseTheTwinOfRecipeTwoWithLinearFiltering)
{
    Fixture f;
    // The header has kind 2, one layer and bit 30 set, and word 1 asks for linear filtering.
    std::vector<uint32_t> block = {0x40001245u, 1, f.Image()};
    std::vector<uint32_t> words = {0x000000, 0x00FFFFFF};
    for (int k = 0; k < 3; ++k)
        for (float v : {0.0f, 0.0f, -0.5f, 0.0f, 1.0f})
            words.push_back(Bits(v));
    f.Add(block.data(), words);
    f.Draw();
    ASSERT_EQ(f.d3d.recorder.Draws.size(), 1u);
    const SMD3DRecordedDraw &d = f.d3d.recorder.Draws[0];
    EXPECT_EQ(d.Fvf, 0x1C4u);
    EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZFUNC), SMD3DCMP_ALWAYS);
    EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZWRITEENABLE), 0u);
    EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_MINFILTER), SMD3DTFILTER_LINEAR);
    // The second leading colour is the diffuse one and the first the specular one, both with full
    // alpha.
    EXPECT_EQ(d.Words[4], 0xFFFFFFFFu);
    EXPECT_EQ(d.Words[5], 0xFF000000u);
    EXPECT_NE(d.Textures[0], nullptr);
}

// Random state blocks and chains: whatever the words, the translator reads
// only the block and vertex words a kind and layer count give, and ends.
TEST(D3DPrimitiveBuffer, RandomBlocksAndChainsDrawWithoutFault)
{
    // A fixed seed makes the block words and headers the same in each run, so a failing round can
    // be repeated.
    std::mt19937 random(45);
    for (int round = 0; round < 60; ++round) {
        Fixture f;
        f.translator.Init(&f.device, &f.cache, f.d3d.device, 600);
        const uint32_t images[2] = {f.Image(), f.Ramp(0x77)};
        std::vector<std::vector<uint32_t>> blocks(6, std::vector<uint32_t>(16));
        for (auto &block : blocks) {
            for (uint32_t &w : block) {
                const uint32_t pick = random() % 4;
                // A quarter each of arbitrary words, real handles, small numbers and zeros.
                // Handles land anywhere, so a ramp can stand where an image is expected and the
                // other way round.
                w = pick == 0 ? random() : pick == 1 ? images[random() % 2] : pick == 2 ? random() % 8 : 0;
            }
            // Mostly kinds with recipes, at most two layers, any flags.
            block[0] = (random() & 0xF0FF0000u) | ((2 + random() % 4) << 8) | ((random() % 4) << 12);
        }
        const int32_t nodes = 1 + static_cast<int32_t>(random() % 40);
        for (int32_t i = 0; i < nodes; ++i) {
            // Enough for the largest triangle these headers describe: kind 4 with three layers
            // would take 3 x 13 = 39 words.
            std::vector<uint32_t> words(40);
            for (uint32_t &w : words)
                w = random() % 3 == 0 ? random() : Bits(std::uniform_real_distribution<float>(-3, 3)(random));
            f.Add(blocks[random() % blocks.size()].data(), words, 1 + static_cast<int32_t>(random() % 3));
        }
        f.Draw();
        // A draw has to consist of whole vertices of its format, however the runs were split.
        for (const SMD3DRecordedDraw &d : f.d3d.recorder.Draws)
            EXPECT_EQ(d.Words.size(), static_cast<size_t>(SMD3DVertexWords(d.Fvf)) * d.Count);
        EXPECT_FALSE(f.translator.GetBatch().IsActive(0));
    }
}
} // namespace

/*
 * Checks the state block, the run of 32-bit words that describes a material to the rasterizer,
 * against a second description of its layout kept here. For each table row a scene with one
 * material is built, its mesh state is derived and the block is written; the header is then
 * compared with a literal and the remaining words with ExpectedWords. Two smaller tests cover the
 * packing of colours and opacities and the remaking of bump data. A material is updated before its
 * state is derived, because the flags passed in come from its render state.
 */
#include "meshstate.h"
#include "renderscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(MeshState, ColourAndOpacityWords)
{
    // Channels are not simply cut off: 0.5 gives 0x80 and 0.7 gives 0xB3, where truncating 255 * c
    // would give 0x7F and 0xB2.
    EXPECT_EQ(ColourWord(1, 0.5f, 0), 0x00FF8000u);
    EXPECT_EQ(ColourWord(0.9f, 0.8f, 0.7f), 0x00E6CCB3u);
    // A channel above 1 becomes 255, a negative one or NaN becomes 0, so none can spill into its
    // neighbour.
    EXPECT_EQ(ColourWord(2, -1, std::numeric_limits<float>::quiet_NaN()), 0x00FF0000u);
    const struct
    {
        float t;
        // The top byte is the reverse of t: for 0.5 it is 255 - 127 = 128, or 0x80. NaN ends up
        // opaque, like 0.
        uint32_t word;
    } opacity[] = {{1.0f, 0x00000000u},
                   {0.5f, 0x80000000u},
                   {0.0f, 0xFF000000u},
                   // Out of range: clamped, never wrapped into another alpha.
                   {2.0f, 0x00000000u},
                   {-1.0f, 0xFF000000u},
                   {std::numeric_limits<float>::quiet_NaN(), 0xFF000000u}};
    for (const auto &c : opacity)
        EXPECT_EQ(OpacityWord(c.t), c.word) << c.t;
}

// What one block word must be: a value or the object behind a handle.
struct Word
{
    uint32_t Value = 0;
    const void *Object = nullptr;
};

struct BlockCase
{
    const char *Name;
    uint32_t Shading;
    CTextureSet Textures;
    float Transparency;
    bool Queued;
    bool MeshUVs;
    bool DeviceBump;
    // Written out as a literal in each row, so the packing is checked apart from the words that
    // follow. In the kind 4 and 5 rows the env bit is 16 plus the index of the environment layer:
    // bit 16 when it is the only layer, bit 17 when it follows a base texture.
    uint32_t Header;
};

class MeshStateBlocks : public ::testing::TestWithParam<BlockCase>
{
};

// Lists the words after the header in block order. The order is the contract with the reader of
// the block, so a new word has to be added here at the same position as in WriteStateBlock.
std::vector<Word> ExpectedWords(const BlockCase &c, CMaterialNode &m, CRecordingDevice &device)
{
    const bool base = c.Textures.Base && c.MeshUVs;
    // Unlike the base and bump layers, the environment layer does not depend on the mesh having
    // texture coordinates.
    const bool env = c.Textures.Environment;
    const bool bump = c.Textures.Bump && c.MeshUVs && c.DeviceBump;
    // Below 1/255 the product 255 * t truncates to 0, which would be full opacity, so such a
    // material counts as opaque. Batches carry no opacity word at all.
    const bool transparent = c.Queued && c.Transparency >= 1.0f / 255;
    const uint32_t option = (m.GetFlags() >> 3) & 1;
    const uint32_t opacity = (255u - static_cast<uint32_t>(255 * c.Transparency)) << 24;
    std::vector<Word> w;
    if (c.Shading == 2) {
        const float t = c.Transparency, b = m.GetFactorC();
        const float *A = m.GetColorA(), *B = m.GetColorB(), *C = m.GetColorC();
        float col[3];
        // Element 0 of a colour is its weight and 1 to 3 are its channels. With a base texture the
        // second colour gives up the share b, which goes to the texture's own colour word below.
        for (int k = 0; k < 3; ++k)
            col[k] = (A[0] * A[1 + k] + B[0] * B[1 + k] * (base ? 1 - b : 1)) * (1 - t);
        if (transparent)
            w.push_back({opacity});
        // Queued blocks leave their colours out and only count them in the header:
        // ConstantBothQueued has 3 << 5 for the surface, base and environment colours.
        if (!c.Queued)
            w.push_back({ColourWord(col[0], col[1], col[2])});
        if (base) {
            if (!c.Queued)
                w.push_back({ColourWord((1 - t) * b, (1 - t) * b, (1 - t) * b)});
            w.push_back({option});
            w.push_back({0, m.GetTexture()});
        }
        if (env) {
            if (!c.Queued)
                w.push_back(
                    {ColourWord(C[1] * m.GetFactorG(), C[2] * m.GetFactorG(), C[3] * m.GetFactorG())});
            w.push_back({option});
            w.push_back({0, m.GetReflectionTexture()});
        }
        return w;
    }
    const uint32_t *shade = base ? m.GetSpecularRamp() : m.GetLitRamp();
    // Shading 3 and 4 share this short ramp layout, but a usable bump map moves even shading 4 to
    // the longer layout below.
    if (c.Shading != 5 && !bump) {
        w.push_back({0, shade});
        if (transparent)
            w.push_back({opacity});
        if (base) {
            w.push_back({0, m.GetDiffuseRamp()});
            w.push_back({option});
            w.push_back({0, m.GetTexture()});
        }
        if (env) {
            w.push_back({0, m.GetReflectionRamp()});
            w.push_back({option});
            w.push_back({0, m.GetReflectionTexture()});
        }
        return w;
    }
    w.push_back({m.GetPackedAmbient()});
    w.push_back({0, shade});
    w.push_back({m.GetPackedDiffuse()});
    // The bump and plain forms of the long layout have the same five leading words; only the
    // texture in this slot differs.
    w.push_back({0, bump ? device.GetHemisphereTexture() : device.GetFalloffTexture()});
    w.push_back({0, m.GetHighlight()});
    if (transparent)
        w.push_back({opacity});
    if (bump) {
        w.push_back({0, m.GetBumpMap()});
        w.push_back({option});
    }
    if (base) {
        w.push_back({m.GetPackedTextureWeight()});
        w.push_back({0, m.GetDiffuseRamp()});
        w.push_back({option});
        w.push_back({0, m.GetTexture()});
    }
    if (env) {
        w.push_back({m.GetPackedReflection()});
        w.push_back({0, m.GetReflectionRamp()});
        w.push_back({option});
        w.push_back({0, m.GetReflectionTexture()});
    }
    return w;
}

TEST_P(MeshStateBlocks, WordsAndHeader)
{
    const BlockCase &c = GetParam();
    CRenderScene scene;
    scene.device.Bump = c.DeviceBump;
    CMaterialNode *m = scene.AddMaterial(c.Shading, c.Textures, c.Transparency);
    m->SetFlags(8); // the per-layer option word is 1
    m->Update();
    const uint32_t flags = (m->GetRenderState() & 0xFF) << 8;
    const CMeshState state = DeriveMeshState(scene.device, *m, flags, c.MeshUVs);
    // The frame flag follows the material and the mesh, not the device: it is 1 even in the row
    // whose device cannot do bump and falls back to kind 3.
    EXPECT_EQ(scene.device.GetFrameFlag(), c.Textures.Bump && c.MeshUVs ? 1 : 0);
    // The filler shows writes past the end: the word right after the last one written must still
    // hold it.
    std::vector<uint32_t> block(32, 0xDEADBEEF);
    const int32_t written = WriteStateBlock(scene.device, *m, state, c.Queued, block.data());
    EXPECT_EQ(written, StateBlockWords(state, c.Queued));
    // The size must also follow from the header alone, without the mesh state.
    EXPECT_EQ(written, StateBlockWordsOf(block[0], c.Queued));
    EXPECT_EQ(block[written], 0xDEADBEEFu);
    EXPECT_EQ(block[0], c.Header) << std::hex << block[0];
    const std::vector<Word> expected = ExpectedWords(c, *m, scene.device);
    ASSERT_EQ(static_cast<size_t>(written), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Handle numbers are not predicted, only what they resolve to. An expected object that is
        // null is compared as the plain value 0.
        if (expected[i].Object) {
            EXPECT_EQ(scene.device.ResolveHandle(block[i + 1]), expected[i].Object) << "word " << i + 1;
        } else {
            EXPECT_EQ(block[i + 1], expected[i].Value) << "word " << i + 1;
        }
    }
}

constexpr CTextureSet NONE{};
constexpr CTextureSet BASE{true, false, false};
constexpr CTextureSet ENV{false, true, false};
constexpr CTextureSet BOTH{true, true, false};
// The bump sets include the base texture, so when the device has no bump the base layer is still
// there and the header keeps a layer count of 1.
constexpr CTextureSet BUMP{true, false, true};
constexpr CTextureSet BUMP_BOTH{true, true, true};

// Header: stride | leading words << 5 | kind code << 8 | n << 12 | env bit | transparent bit.
const BlockCase BLOCK_CASES[] = {
    {"ConstantPlain", 2, NONE, 0, false, true, true, 3 | 2 << 8},
    {"ConstantBothBatch", 2, BOTH, 0, false, true, true, 7 | 2 << 8 | 2 << 12},
    {"ConstantBothQueued", 2, BOTH, 0, true, true, true, 7 | 3 << 5 | 2 << 8 | 2 << 12},
    {"ConstantBaseQueuedTransparent", 2, BASE, 0.5f, true, true, true,
     5 | 2 << 5 | 2 << 8 | 1 << 12 | 1u << 31},
    {"FlatBaseBatch", 3, BASE, 0, false, true, true, 6 | 3 << 8 | 1 << 12},
    {"SmoothEnvQueuedTransparent", 4, ENV, 0.25f, true, true, true, 6 | 3 << 8 | 1 << 12 | 1u << 31},
    {"SmoothNoUVsKeepsEnvironment", 4, BOTH, 0, false, false, true, 6 | 3 << 8 | 1 << 12},
    {"LightSpaceEnvOnly", 5, ENV, 0, false, true, true, 9 | 4 << 8 | 1 << 12 | 1 << 16},
    {"LightSpaceBoth", 5, BOTH, 0, false, true, true, 11 | 4 << 8 | 2 << 12 | 1 << 17},
    {"LightSpaceQueuedTransparent", 5, BASE, 1.0f, true, true, true, 9 | 4 << 8 | 1 << 12 | 1u << 31},
    {"BumpQueued", 4, BUMP, 0, true, true, true, 11 | 5 << 8 | 1 << 12},
    {"BumpBothTransparent", 5, BUMP_BOTH, 0.5f, true, true, true, 13 | 5 << 8 | 2 << 12 | 1 << 17 | 1u << 31},
    {"BumpOnDeviceWithoutBump", 4, BUMP, 0, true, true, false, 6 | 3 << 8 | 1 << 12},
    {"BumpWithoutUVs", 5, BUMP, 0, true, false, true, 7 | 4 << 8},
};

INSTANTIATE_TEST_SUITE_P(Kinds, MeshStateBlocks, ::testing::ValuesIn(BLOCK_CASES),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(MeshState, BumpDataIsRemadeWhenTheTextureChanges)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4, BUMP);
    m->Update();
    const uint32_t flags = (m->GetRenderState() & 0xFF) << 8;
    const CMeshState state = DeriveMeshState(scene.device, *m, flags, true);
    ASSERT_EQ(state.kind, ZRENDER_KIND_BUMP);
    uint32_t block[32];
    WriteStateBlock(scene.device, *m, state, true, block);
    ASSERT_NE(m->GetBumpMap(), nullptr);
    const uint32_t made = m->GetBumpMap()->GetChangeCounter();
    WriteStateBlock(scene.device, *m, state, true, block);
    EXPECT_EQ(m->GetBumpMap()->GetChangeCounter(), made); // unchanged: not remade
    // No pixel is edited: Touch alone has to be enough to make the next write rebuild the bump
    // map.
    m->GetBumpTexture()->Touch();
    WriteStateBlock(scene.device, *m, state, true, block);
    EXPECT_GT(m->GetBumpMap()->GetChangeCounter(), made);
}

} // namespace

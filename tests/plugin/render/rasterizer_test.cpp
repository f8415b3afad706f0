/*
 * Draws small triangles through a software device and compares single pixels, depth words and the
 * pipeline mode used with values worked out by hand. CDevice turns pixel positions into device
 * coordinates, CBatch holds the arrays of an indexed batch, and CChain and Corners build the
 * linked nodes of the sorted path. A test fills one of these, passes it to DrawLists and reads
 * back the target. The MMX switch belongs to the shared render system, so tests set it before they
 * create a device.
 */
#include "rasterizer.h"
#include "rendersystem.h"
#include "rendertables.h"
#include "softwaredevice.h"
#include "texturenodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A mode is a base plus kind * 4 plus the number of layers. In the base, 0x20 stands for opacity
// and 0x40 for filtering: 0x20 + 2 * 4 + 0 is mode 40.
std::vector<int32_t> BuiltModes()
{
    std::vector<int32_t> modes;
    for (int32_t base : {0, 0x20, 0x40, 0x60})
        for (int32_t kind = 2; kind <= 5; ++kind)
            for (int32_t l = 0; l < 3; ++l)
                modes.push_back(base + kind * 4 + l);
    // These add 0x80 and exist only for kind 2 with no layer or one: 169 is 0x80 + 0x20 + 9, and
    // 233 has 0x40 on top.
    for (int32_t m : {136, 137, 168, 169, 200, 201, 232, 233})
        modes.push_back(m);
    return modes;
}

struct CDevice
{
    CSoftwareDevice dev;
    explicit CDevice(int32_t w = 32, int32_t h = 32, int32_t scale = 1)
    {
        EXPECT_TRUE(dev.Init());
        // The scale is given before SetSize; with the default of 1 the target has one pixel per
        // frame pixel.
        dev.SetScale(scale, scale);
        EXPECT_TRUE(dev.SetSize(w, h));
        dev.PrepareView(nullptr);
    }
    // Device coordinates of a render-target point at integer depth z.
    void Put(float *v, float X, float Y, float Z = 1000.0f)
    {
        // Undoes the viewport mapping, so tests can place corners in pixels. Dividing by
        // zNearScaled makes Z the value that lands in the depth buffer, where a larger number is
        // nearer.
        const SpanTarget &t = dev.GetSpanTarget();
        v[0] = (X - t.viewCentreX) / t.viewHalfWidth;
        v[1] = (Y - t.viewCentreY) / t.viewHalfHeight;
        v[2] = Z / t.zNearScaled;
    }
    uint32_t Pixel(int32_t x, int32_t y) { return dev.GetTarget()[y * dev.GetTargetWidth() + x]; }
};

TEST(Rasterizer, BuiltAndEmptyChains)
{
    for (uint8_t mmx : {0, 1}) {
        GetRenderSystem().SetMMXAllowed(mmx);
        CDevice d;
        CRasterizer &r = *d.dev.GetRasterizer();
        EXPECT_EQ(r.IsWide(), mmx != 0);
        const std::vector<int32_t> built = BuiltModes();
        int32_t nonEmpty = 0;
        for (int32_t mode = 0; mode < ZRENDER_PIPELINE_COUNT; ++mode) {
            // Modes that are not built still have a pipeline object, only with an empty chain, so
            // a lookup below the count does not give null.
            ASSERT_NE(r.GetPipeline(mode), nullptr);
            const bool want = std::find(built.begin(), built.end(), mode) != built.end();
            nonEmpty += r.GetPipeline(mode)->GetChain().GetStageCount() > 0;
            EXPECT_EQ(r.GetPipeline(mode)->GetChain().GetStageCount() > 0, want) << mode;
        }
        // Four bases, four kinds and three layer counts make 48, and the eight extra modes bring
        // it to 56.
        EXPECT_EQ(nonEmpty, 56);
        EXPECT_EQ(r.GetPipeline(248), nullptr);
        // Stage counts and vertex strides of a few modes.
        const struct
        {
            // A layer adds two stages and two vertex words: modes 8, 9 and 10 have 1, 3 and 5
            // stages with strides 3, 5 and 7. Mode 42 is mode 10 plus 0x20 and has one stage more
            // for the opacity blend, at the same stride.
            int32_t mode, stages, stride;
        } cases[] = {{8, 1, 3},   {9, 3, 5},   {10, 5, 7},  {12, 1, 4},  {13, 3, 6},  {16, 1, 7},
                     {17, 3, 9},  {18, 5, 11}, {20, 5, 9},  {21, 7, 11}, {22, 9, 13}, {42, 6, 7},
                     {136, 1, 3}, {137, 4, 5}, {233, 4, 5}, {140, 0, 3}, {0, 0, 3}};
        for (const auto &c : cases) {
            EXPECT_EQ(r.GetPipeline(c.mode)->GetChain().GetStageCount(), c.stages) << c.mode;
            EXPECT_EQ(r.GetPipeline(c.mode)->GetStride(), c.stride) << c.mode;
        }
        // Filtered kind-5 modes keep the base texture's sampler nearest.
        auto &chain84 = r.GetPipeline(84)->GetChain();
        // Mode 84 is 0x40 + 5 * 4, so kind 5 filtered and without layers.
        EXPECT_NE(dynamic_cast<CPointTextureStage *>(chain84.GetStage(0)), nullptr);
        EXPECT_NE(dynamic_cast<CBilinearTextureStage *>(chain84.GetStage(2)), nullptr);
        auto *mix = dynamic_cast<CModulateAddStage *>(r.GetPipeline(9)->GetChain().GetStage(2));
        ASSERT_NE(mix, nullptr);
        EXPECT_EQ(mix->IsWide(), mmx != 0);
        // Mode 40 is mode 8 with opacity, so the blend comes right after its single colour stage.
        auto *blend = dynamic_cast<CScaleAddStage *>(r.GetPipeline(40)->GetChain().GetStage(1));
        ASSERT_NE(blend, nullptr);
        EXPECT_EQ(blend->IsWide(), mmx != 0);
    }
    // The switch outlives this test, so it is put back to 0 for those that follow.
    GetRenderSystem().SetMMXAllowed(0);
}

// A batch whose arrays live in the test.
struct CBatch
{
    std::vector<uint32_t> block;
    std::vector<uint16_t> corners;
    std::vector<float> vertices;
    std::vector<float> uvs;
    RenderBatch batch;
    // Takes the pointers at the last moment, since filling the vectors may move their storage.
    // Call it after the final change and again after any later one.
    RenderBatch *Get()
    {
        batch.stateBlock = block.data();
        batch.corners = corners.data();
        batch.vertices = vertices.data();
        // A null array means that the coordinates are stored inside the vertices.
        batch.uvs = uvs.empty() ? nullptr : uvs.data();
        // A corner is a pair of indices, first into uvs and then into vertices, so {1, 0, 1, 1, 1,
        // 2} is three corners that all use coordinate 1.
        batch.cornerCount = static_cast<int32_t>(corners.size() / 2);
        return &batch;
    }
};

// Fills in the kind and the layer count only and leaves the stride and leading-word bits 0:
// Header(2, 1) is 0x1200.
uint32_t Header(int32_t kind, int32_t layers)
{
    return uint32_t(kind) << 8 | uint32_t(layers) << 12;
}

CTextureNode MakeTexture(uint32_t w, uint32_t h, const std::vector<uint32_t> &texels)
{
    std::vector<uint8_t> bytes(texels.size() * 4);
    // An empty vector may return a null data pointer, which memcpy does not accept even for a
    // length of 0.
    if (!bytes.empty())
        std::memcpy(bytes.data(), texels.data(), bytes.size());
    return CTextureNode(w, h, std::move(bytes));
}

TEST(Rasterizer, BatchesOfEachKindDrawTheirStageResults)
{
    // The kind 4 check reads DiscRampTable, so the tables have to be filled first.
    BuildRampTables();
    GetRenderSystem().SetMMXAllowed(0);
    std::vector<uint32_t> ramp(256), ramp2(256);
    for (uint32_t i = 0; i < 256; ++i) {
        ramp[i] = i * 0x010101u;
        ramp2[i] = 0x000100u * i;
    }
    CTextureNode tex = MakeTexture(2, 2, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu});

    // Kind 2, no layer: the colour word. Kind 2, one layer: texel x layer
    // colour + colour 0. Kind 3: the ramp at the vertex intensity. Kind 4
    // at the disc centre: ramp entry 255.
    {
        CDevice d;
        CBatch b;
        b.block = {Header(2, 0), 0x00123456u};
        b.vertices.resize(9);
        d.Put(&b.vertices[0], 1, 1);
        d.Put(&b.vertices[3], 31, 1);
        d.Put(&b.vertices[6], 1, 31);
        // The fourth corner points at a vertex that does not exist. Three corners make the only
        // triangle, and the leftover one must not be read.
        b.corners = {0, 0, 0, 1, 0, 2, 9, 9};
        d.dev.DrawLists(b.Get(), nullptr);
        EXPECT_EQ(d.Pixel(5, 5), 0x00123456u);
        // The long edge runs along x + y = 32, so (5, 5) is inside the triangle and (28, 28) is
        // outside.
        EXPECT_EQ(d.Pixel(28, 28), 0u);
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), 8);
    }
    {
        CDevice d;
        CBatch b;
        const uint32_t th = d.dev.MakeHandle(ERenderObject::Texture, &tex);
        // After the header come colour 0, the layer colour, the option word and the texture
        // handle, the order that WriteStateBlock uses for constant shading.
        b.block = {Header(2, 1), 0x00010203u, 0x00808080u, 0, th};
        b.vertices.resize(15);
        // u, v constant inside texel (1, 0) after the vertex words.
        for (int32_t i = 0; i < 3; ++i) {
            d.Put(&b.vertices[5 * i], i == 1 ? 31.0f : 1.0f, i == 2 ? 31.0f : 1.0f);
            b.vertices[5 * i + 3] = 0.75f;
            b.vertices[5 * i + 4] = 0.25f;
        }
        b.corners = {0, 0, 0, 1, 0, 2};
        d.dev.DrawLists(b.Get(), nullptr);
        // The green texel 0xFF times 0x80, shifted down by 8, is 0x7F; adding colour 0 gives
        // 0x00018103.
        EXPECT_EQ(d.Pixel(5, 5), ((0xFFu * 0x80u >> 8) << 8) + 0x00010203u);
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), 9);

        // The same with the coordinates in their own array (position 3)
        // and a non-zero option word: bilinear mode.
        CDevice e;
        CBatch c;
        const uint32_t th2 = e.dev.MakeHandle(ERenderObject::Texture, &tex);
        c.block = {Header(2, 1), 0x00010203u, 0x00808080u, 1, th2};
        c.vertices.resize(9);
        e.Put(&c.vertices[0], 1, 1);
        e.Put(&c.vertices[3], 31, 1);
        e.Put(&c.vertices[6], 1, 31);
        c.uvs = {0.0f, 0.0f, 0.75f, 0.25f};
        c.corners = {1, 0, 1, 1, 1, 2};
        c.batch.uvPosition = 3;
        e.dev.DrawLists(c.Get(), nullptr);
        EXPECT_EQ(e.dev.GetRasterizer()->GetLastMode(), 0x49);
        // In a texture two texels wide, u = 0.75 and v = 0.25 hit the exact centre of texel (1,
        // 0). Bilinear filtering therefore mixes in no neighbour and the result equals the nearest
        // one.
        EXPECT_EQ(e.Pixel(5, 5), ((0xFFu * 0x80u >> 8) << 8) + 0x00010203u);
    }
    for (int32_t kind : {3, 4}) {
        CDevice d;
        CBatch b;
        const uint32_t rh = d.dev.MakeHandle(ERenderObject::Ramp, ramp.data());
        const int32_t n = kind == 3 ? 4 : 7;
        // Both blocks carry the ramp handle, but kind 4 has the ambient word in front of it and
        // three more words behind. Its vertices are 7 words long against 4 for kind 3.
        b.block = kind == 3 ? std::vector<uint32_t>{Header(3, 0), rh}
                            : std::vector<uint32_t>{Header(4, 0), 0, rh, 0, 0, 0};
        b.vertices.assign(3 * n, 0.0f);
        for (int32_t i = 0; i < 3; ++i) {
            d.Put(&b.vertices[n * i], i == 1 ? 31.0f : 1.0f, i == 2 ? 31.0f : 1.0f);
            // Full intensity selects the last ramp entry. For kind 4 the extra vertex words stay
            // 0, which is the centre of the disc.
            if (kind == 3)
                b.vertices[n * i + 3] = 1.0f;
        }
        b.corners = {0, 0, 0, 1, 0, 2};
        d.dev.DrawLists(b.Get(), nullptr);
        // At the disc centre long runs start one step out (entry 4).
        const uint32_t entry = kind == 3 ? 255u : DiscRampTable[4];
        // The ramp is grey with entry i equal to i in each channel, so the pixel shows directly
        // which entry was read.
        EXPECT_EQ(d.Pixel(5, 5), entry * 0x010101u) << "kind " << kind;
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), kind * 4);
    }
}

TEST(Rasterizer, BatchesTheRasterizerSkips)
{
    CDevice d;
    CBatch b;
    // The triangle is the one that draws in the test above, so the header kind is the only reason
    // for the target to stay black.
    b.block = {Header(1, 0), 0x00FFFFFFu};
    b.vertices.resize(9);
    d.Put(&b.vertices[0], 1, 1);
    d.Put(&b.vertices[3], 31, 1);
    d.Put(&b.vertices[6], 1, 31);
    b.corners = {0, 0, 0, 1, 0, 2};
    d.dev.DrawLists(b.Get(), nullptr);
    b.block = {Header(2, 0), 0x00FFFFFFu};
    // Two corners with a valid kind: the count alone has to stop this batch.
    b.corners = {0, 0, 0, 1};
    d.dev.DrawLists(b.Get(), nullptr);
    EXPECT_EQ(d.Pixel(5, 5), 0u) << "kind 1 and fewer than three corners draw nothing";
}

// Sorted nodes: a chain ended by a node that is not drawn.
struct CChain
{
    std::vector<std::unique_ptr<RenderNode>> nodes;
    std::vector<std::vector<uint32_t>> words;
    RenderNode *Add(const uint32_t *block, std::vector<uint32_t> data)
    {
        words.push_back(std::move(data));
        nodes.push_back(std::make_unique<RenderNode>());
        nodes.back()->commands = const_cast<uint32_t *>(block);
        // Stays valid as the chain grows: when the outer vector reallocates, the inner ones are
        // moved and keep their buffers. The nodes are held by pointer for the same reason.
        nodes.back()->vertices = words.back().data();
        if (nodes.size() > 1)
            nodes[nodes.size() - 2]->next = nodes.back().get();
        return nodes.back().get();
    }
    // Adds the closing node, whose commands pointer is null. With nothing added before, that node
    // is also the head, which gives an empty chain.
    RenderNode *Finish()
    {
        Add(nullptr, {});
        return nodes.front().get();
    }
};

// Builds one node's data: the lead words, then for each corner three position floats and the first
// extra values of attrs, the same for all corners. Two lead words and extra = 2 make 2 + 3 * 5 =
// 17 words.
std::vector<uint32_t> Corners(CDevice &d, std::vector<uint32_t> lead, int32_t extra, std::vector<float> attrs,
                              float z = 1000.0f)
{
    const float pos[3][2] = {{1, 1}, {31, 1}, {1, 31}};
    for (int32_t i = 0; i < 3; ++i) {
        float v[3];
        d.Put(v, pos[i][0], pos[i][1], z);
        for (float f : v) {
            uint32_t w;
            // Copies the bits of the float, since the node data is a plain array of words.
            std::memcpy(&w, &f, 4);
            lead.push_back(w);
        }
        for (int32_t k = 0; k < extra; ++k) {
            uint32_t w;
            std::memcpy(&w, &attrs[k], 4);
            lead.push_back(w);
        }
    }
    return lead;
}

TEST(Rasterizer, SortedRunsOpacityAndVariantModes)
{
    GetRenderSystem().SetMMXAllowed(0);
    {
        CDevice d;
        CChain c;
        d.dev.DrawLists(nullptr, c.Finish());
        EXPECT_EQ(d.Pixel(5, 5), 0u) << "an empty chain";
    }
    {
        // Two runs; colours come with each node.
        CDevice d;
        CChain c;
        // The two blocks have equal contents at different addresses; the first two nodes share one
        // and the third has its own.
        const uint32_t block1[] = {Header(2, 0)};
        const uint32_t block2[] = {Header(2, 0)};
        c.Add(block1, Corners(d, {0x00000010u}, 0, {}, 1000));
        c.Add(block1, Corners(d, {0x00000020u}, 0, {}, 2000));
        c.Add(block2, Corners(d, {0x00000030u}, 0, {}, 1500));
        d.dev.DrawLists(nullptr, c.Finish());
        // The nodes are drawn in chain order and the depth test decides: 0x30 at depth 1500 comes
        // last but loses to 0x20 at 2000.
        EXPECT_EQ(d.Pixel(5, 5), 0x20u);
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), 8);
    }
    {
        // Opacity word: out = frame x transparency + colour, mode 40.
        CDevice d;
        CChain c;
        const uint32_t solid[] = {Header(2, 0)};
        // The opacity byte is 255 - 64 = 191, so 64/256 of the frame shows through. The colour is
        // not in the block, because it comes with the node.
        const uint32_t glass[] = {Header(2, 0) | 0x80000000u, (255u - 64u) << 24};
        c.Add(solid, Corners(d, {0x00C08040u}, 0, {}, 1000));
        c.Add(glass, Corners(d, {0x00010101u}, 0, {}, 2000));
        d.dev.DrawLists(nullptr, c.Finish());
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), 40);
        // For red, 0xC0 * 64 >> 8 is 0x30 and the colour adds 1; with the other channels the pixel
        // is 0x00312111.
        const uint32_t want =
            ((0xC0u * 64 >> 8) + 1) << 16 | ((0x80u * 64 >> 8) + 1) << 8 | ((0x40u * 64 >> 8) + 1);
        EXPECT_EQ(d.Pixel(5, 5), want);
        EXPECT_EQ(d.dev.GetDepth()[5 * 32 + 5], 2000u) << "translucent triangles write depth";
    }
    for (uint32_t option : {0u, 1u}) {
        // Textured particle form: one layer, bits 29 and 31 -> 169 or 233;
        // the texel's alpha mixes with the frame, the opacity has no effect.
        CDevice d;
        CTextureNode tex = MakeTexture(1, 1, {0x80FFFFFFu});
        const uint32_t th = d.dev.MakeHandle(ERenderObject::Texture, &tex);
        CChain c;
        const uint32_t solid[] = {Header(2, 0)};
        // The block holds the opacity word, the option word and the handle, while both colours
        // lead the node's own data.
        const uint32_t particle[] = {Header(2, 1) | 0xA0000000u, 0x10000000u, option, th};
        c.Add(solid, Corners(d, {0x00404040u}, 0, {}, 1000));
        c.Add(particle, Corners(d, {0x00000000u, 0x00FFFFFFu}, 2, {0.5f, 0.5f}, 2000));
        d.dev.DrawLists(nullptr, c.Finish());
        EXPECT_EQ(d.dev.GetRasterizer()->GetLastMode(), option ? 233 : 169);
        // ch2 = texel x white >> 8 = 0xFE; out = frame (255 - 0x80) / 256 + 0xFE, saturated.
        EXPECT_EQ(d.Pixel(5, 5), 0x00FFFFFFu);
    }
}

TEST(Rasterizer, TexturesOfUnusableSizesAreScaledOrLeftOut)
{
    GetRenderSystem().SetMMXAllowed(0);
    // 3 x 1 texels red, green, blue: bound as a 2 x 1 copy; a 0 x 0 image
    // draws untextured (white texel: the layer colour alone).
    CTextureNode odd = MakeTexture(3, 1, {0x00FF0000u, 0x0000FF00u, 0x000000FFu});
    CTextureNode empty = MakeTexture(0, 0, {});
    for (int32_t which = 0; which < 2; ++which) {
        CDevice d;
        const uint32_t th = d.dev.MakeHandle(ERenderObject::Texture, which == 0 ? &odd : &empty);
        CBatch b;
        b.block = {Header(2, 1), 0, 0x00FFFFFFu, 0, th};
        b.vertices.resize(15);
        for (int32_t i = 0; i < 3; ++i) {
            d.Put(&b.vertices[5 * i], i == 1 ? 31.0f : 1.0f, i == 2 ? 31.0f : 1.0f);
            // In the copy two texels wide, u = 0.9 falls into the second column, which must hold
            // the blue of the source.
            b.vertices[5 * i + 3] = 0.9f;
            b.vertices[5 * i + 4] = 0.5f;
        }
        b.corners = {0, 0, 0, 1, 0, 2};
        d.dev.DrawLists(b.Get(), nullptr);
        // A full channel times a full layer colour is 0xFF * 0xFF >> 8 = 0xFE, not 0xFF.
        const uint32_t want = which == 0 ? 0x000000FEu : 0x00FEFEFEu;
        EXPECT_EQ(d.Pixel(5, 5), want) << which;
    }
    // The copy follows the image's change counter.
    CTextureNode tex = MakeTexture(3, 1, {0x00FF0000u, 0x0000FF00u, 0x000000FFu});
    CDevice d;
    for (int32_t pass = 0; pass < 2; ++pass) {
        const uint32_t th = d.dev.MakeHandle(ERenderObject::Texture, &tex);
        CBatch b;
        b.block = {Header(2, 1), 0, 0x00FFFFFFu, 0, th};
        b.vertices.resize(15);
        for (int32_t i = 0; i < 3; ++i) {
            // The second pass lies at depth 2000, in front of the first at 1000; otherwise the
            // depth test would hide the new colour.
            d.Put(&b.vertices[5 * i], i == 1 ? 31.0f : 1.0f, i == 2 ? 31.0f : 1.0f, 1000.0f + pass * 1000);
            b.vertices[5 * i + 3] = 0.9f;
            b.vertices[5 * i + 4] = 0.5f;
        }
        b.corners = {0, 0, 0, 1, 0, 2};
        d.dev.DrawLists(b.Get(), nullptr);
        EXPECT_EQ(d.Pixel(5, 5), pass == 0 ? 0x000000FEu : 0x00FE0000u) << pass;
        uint8_t *px = tex.EditPixels();
        ASSERT_NE(px, nullptr);
        const uint32_t red = 0x00FF0000u;
        // Texels are 4 bytes, so offset 8 is the third one, the blue that the first pass showed.
        std::memcpy(px + 8, &red, 4);
        // Moves the change counter. Without it the device would have no sign that its scaled copy
        // is out of date.
        tex.Touch();
    }
}

} // namespace

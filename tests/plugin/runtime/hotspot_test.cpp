/*
 * Drives a hotspot, a small rectangle in texture coordinates, through hit testing, lookup, image
 * pasting, chunk writing and picking. Hotspots reach their texture either by a name looked up in
 * the world's container or by a pointer set directly. The paste test compares the texture's bytes
 * before, during and after its alter ego is shown, while the write test walks the chunks produced
 * and reads their fields in order. The last test sends a pick message carrying a material and a
 * coordinate, and expects the hotspot back only when both match.
 */
#include "hotspot.h"

#include "chunkwalker.h"
#include "materialnode.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "world.h"
#include "worldhooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Pixels whose first byte is the given value, the rest its position.
std::vector<uint8_t> Pixels(uint32_t width, uint32_t height, uint8_t value)
{
    // Widening to size_t before multiplying keeps the byte count from being computed in 32 bits.
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = value;
        // Pixel index modulo 256, with the next byte holding the index divided by 256. In a 4-wide
        // image, pixel (1, 2) gets 2 * 4 + 1 = 9, so a copy shifted by a row or column shows up.
        p[i + 1] = static_cast<uint8_t>(i / 4);
        p[i + 2] = static_cast<uint8_t>(i / 1024);
        p[i + 3] = 255;
    }
    return p;
}

} // namespace

TEST(Hotspot, HitTestIsStrictAndWrapsNegatives)
{
    CHotspotNode hotspot;
    EXPECT_EQ(hotspot.GetFlags() & ZWORLD_NODE_HOTSPOT, ZWORLD_NODE_HOTSPOT);
    // With the default position 0 and size 0.1, points on an edge miss: both 0.0 and 0.1 fail. A
    // negative coordinate is moved up by whole units first, so -0.95 becomes 0.05 and hits, while
    // -0.5 becomes 0.5 and misses.
    const struct
    {
        float U, V;
        bool Hit;
    } cases[] = {{0.05f, 0.05f, true},  {0.0f, 0.05f, false},  {0.1f, 0.05f, false}, {0.05f, 0.1f, false},
                 {-0.95f, 0.05f, true}, {0.05f, -0.95f, true}, {-0.5f, 0.05f, false}};
    for (const auto &c : cases)
        EXPECT_EQ(hotspot.HitTest(c.U, c.V), c.Hit) << c.U << "," << c.V;
}

TEST(Hotspot, TextureByNameAndNextHotspot)
{
    CWorld world;
    const std::vector<uint8_t> pixels = Pixels(8, 8, 1);
    auto *texture = new CRgbImageNode("skin", 8, 8, pixels.data());
    world.GetContainer()->AddTexture(texture);
    auto *a = new CHotspotNode;
    auto *plain = new CNamedNode;
    auto *b = new CHotspotNode;
    auto *c = new CHotspotNode;
    world.AddObject(a, nullptr);
    world.AddObject(plain, nullptr);
    world.AddObject(b, nullptr);
    world.AddObject(c, nullptr);
    a->SetTextureName("skin");
    c->SetTextureName("skin");
    b->SetTextureName("other");
    EXPECT_EQ(a->GetTexture(), texture);
    EXPECT_EQ(b->GetTexture(), nullptr);
    // The search starts after the node it is called on and passes over the plain node. A null
    // texture accepts any hotspot; a given one also skips b, whose name finds no texture in the
    // container.
    EXPECT_EQ(a->FindNextHotspot(nullptr), b);
    EXPECT_EQ(a->FindNextHotspot(texture), c);
    EXPECT_EQ(c->FindNextHotspot(nullptr), nullptr);
}

TEST(Hotspot, AlterEgoPastesAndRestoresClippedAtEveryEdge)
{
    // A 16 x 16 texture; a 4 x 3 alter ego placed so that it sticks out
    // of each edge in turn, inside, and wholly outside. Before, the paste
    // ran past the texture's rows and the alter ego's.
    const struct
    {
        float U, V;
        int Left, Top, Right, Bottom; // the pasted texture pixels
    } cases[] = {
        {0.125f, 0.25f, 2, 4, 6, 7},        {0.875f, 0.25f, 14, 4, 16, 7}, {0.125f, 0.875f, 2, 14, 6, 16},
        {0.9375f, 0.9375f, 15, 15, 16, 16}, {-0.0625f, 0.0f, 0, 0, 3, 3},  {1.5f, 0.25f, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Declared before the hotspot so that it is destroyed after it; the hotspot is given only
        // the raw pointer.
        auto texture = std::make_unique<CTextureNode>(16, 16, Pixels(16, 16, 1));
        const std::vector<uint8_t> before(texture->GetPixels(), texture->GetPixels() + 1024);
        CHotspotNode hotspot;
        hotspot.SetTexture(texture.get());
        EXPECT_STREQ(hotspot.GetTextureName(), "");
        hotspot.SetPosition(c.U, c.V);
        // A region larger than the alter ego is cut to it.
        hotspot.SetRegion(6, 6);
        const std::vector<uint8_t> ego = Pixels(4, 3, 200);
        hotspot.SetAlterEgo(new CRgbImageNode("ego", 4, 3, ego.data()));
        EXPECT_EQ(hotspot.RegionWidth, 4u);
        EXPECT_EQ(hotspot.RegionHeight, 3u);
        // The result tells whether the state changed, so hiding what is not shown gives false.
        EXPECT_FALSE(hotspot.ShowAlterEgo(false));
        const uint32_t changes = texture->GetChangeCounter();
        ASSERT_TRUE(hotspot.ShowAlterEgo(true));
        EXPECT_TRUE(hotspot.IsAlterEgoShown());
        // The counter has to rise even in the case where clipping leaves no pixel to paste.
        EXPECT_GT(texture->GetChangeCounter(), changes);
        // A repeated show must be refused: saving the background again would store the pasted
        // pixels, and hiding could no longer restore the texture.
        EXPECT_FALSE(hotspot.ShowAlterEgo(true));
        const int x0 = static_cast<int>(std::trunc(16.0 * c.U)),
                  y0 = static_cast<int>(std::trunc(16.0 * c.V));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool pasted = x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom;
                const uint8_t *p = texture->GetPixels() + (y * 16 + x) * 4;
                if (pasted) {
                    EXPECT_EQ(p[0], 200) << x << "," << y;
                    // The second byte names the source pixel, which proves that clipping on the
                    // left skips source columns instead of shifting the image. With x0 = -1,
                    // texture pixel (0, 0) must hold source pixel (1, 0), value 1.
                    EXPECT_EQ(p[1], static_cast<uint8_t>((y - y0) * 4 + (x - x0))) << x << "," << y;
                } else {
                    EXPECT_EQ(p[0], 1) << x << "," << y;
                }
            }
        ASSERT_TRUE(hotspot.ShowAlterEgo(false));
        EXPECT_FALSE(hotspot.IsAlterEgoShown());
        EXPECT_EQ(std::vector<uint8_t>(texture->GetPixels(), texture->GetPixels() + 1024), before);
    }
}

TEST(Hotspot, WritesTxhsWithAndWithoutItsImage)
{
    CHotspotNode hotspot;
    hotspot.SetName("door");
    hotspot.SetId(31);
    hotspot.SetTextureName("wall");
    hotspot.SetPosition(0.25f, 0.5f);
    hotspot.SetRegion(2, 2);
    // The pass without an image has to come first, since the alter ego set in the second pass
    // stays on the hotspot.
    for (bool withImage : {false, true}) {
        if (withImage) {
            const std::vector<uint8_t> ego = Pixels(2, 2, 9);
            hotspot.SetAlterEgo(new CRgbImageNode("ego", 2, 2, ego.data()));
        }
        const std::vector<CWalkedChunk> chunks =
            WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(hotspot.Write(s)); }));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "TXHS");
        const std::vector<CWalkedChunk> inner = WalkChunks(chunks[0].Payload);
        ASSERT_EQ(inner.size(), withImage ? 2u : 1u);
        EXPECT_EQ(inner[0].Tag, "TXHB");
        // Fields must be read in the order they are written: texture name, own name, id, position,
        // size, region. The two 0.1 values are the default size, which this test never sets.
        CFieldReader r(inner[0].Payload);
        EXPECT_EQ(r.String(), "wall");
        EXPECT_EQ(r.String(), "door");
        EXPECT_EQ(r.U32(), 31u);
        EXPECT_EQ(r.F32(), 0.25f);
        EXPECT_EQ(r.F32(), 0.5f);
        EXPECT_EQ(r.F32(), 0.1f);
        EXPECT_EQ(r.F32(), 0.1f);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_TRUE(r.AtEnd());
        if (withImage) {
            EXPECT_EQ(inner[1].Tag, "CI24");
            const std::vector<uint8_t> own =
                BytesWritten([&](CChunkStream &s) { hotspot.GetAlterEgo()->Write(s); });
            // The image's own Write gives the bytes inside the chunk, without the CI24 header, so
            // the hotspot has to supply that header around them.
            EXPECT_EQ(inner[1].Payload, own);
        }
    }
}

TEST(Hotspot, PickOnItsTextureNamesTheHotspot)
{
    CWorld world;
    const std::vector<uint8_t> pixels = Pixels(8, 8, 1);
    auto *skin = new CRgbImageNode("skin", 8, 8, pixels.data());
    auto *other = new CRgbImageNode("other", 8, 8, pixels.data());
    world.GetContainer()->AddTexture(skin);
    world.GetContainer()->AddTexture(other);
    auto *plain = new CNamedNode;
    auto *hotspot = new CHotspotNode;
    world.AddObject(plain, nullptr);
    world.AddObject(hotspot, nullptr);
    hotspot->SetTextureName("skin");

    CMaterialNode onSkin, onOther, bare;
    onSkin.SetTextureName("skin");
    onSkin.ResolveTexture(skin);
    onOther.SetTextureName("other");
    onOther.ResolveTexture(other);
    // The hit node has no named node, so only a hotspot can be picked.
    CMaterialNode shape;
    // The first case alone meets both conditions. The second has the right texture but lies
    // outside the default 0.1 square, the third has another texture, and the last two have no
    // texture or no material at all.
    const struct
    {
        const CMaterialNode *Material;
        float U, V;
        bool Hotspot;
    } cases[] = {{&onSkin, 0.05f, 0.05f, true},
                 {&onSkin, 0.5f, 0.5f, false},
                 {&onOther, 0.05f, 0.05f, false},
                 {&bare, 0.05f, 0.05f, false},
                 {nullptr, 0.05f, 0.05f, false}};
    for (const auto &c : cases) {
        // A new picker for each case keeps an earlier pick from being mistaken for the current
        // result.
        CPickNode picker(&world);
        CPickResult pick;
        pick.Hit = 1;
        pick.Node = &shape;
        pick.Material = c.Material;
        pick.U = c.U;
        pick.V = c.V;
        // The message carries the address of the pick result as an integer, so the struct must
        // live through the call. The answer is 1 even when nothing gets picked; GetPicked tells
        // the cases apart.
        EXPECT_EQ(picker.OnMessage(ZRUNTIME_MSG_PICK, 0, reinterpret_cast<uintptr_t>(&pick), nullptr), 1u);
        EXPECT_EQ(picker.GetPicked(), c.Hotspot ? static_cast<CNamedNode *>(hotspot) : nullptr)
            << c.U << "," << c.V;
    }
}

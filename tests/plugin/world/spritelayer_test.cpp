/*
 * Checks how a sprite layer turns its sprites into textured triangles and how it finds the sprite
 * and image pixel under a point. The tests build a fixture, add sprites, make them active, then
 * draw into a device that records triangles or pick at a point in projected coordinates. Drawing
 * mirrors x and picking does not, so a sprite at pixel 20 spans x 0.8 to 0.16 when drawn and -0.8
 * to -0.16 when picked. On the 200 by 100 device one pixel is 0.01 wide and 0.02 high in these
 * units.
 */
#include "byteorder.h"
#include "renderinterface.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps queued triangles in order and neither clips nor draws them, so the tests see the corners
// exactly as the layer passed them. Triangles add up over several Draw calls until a test clears
// them.
class CTestSpriteDevice : public CSpriteDevice
{
  public:
    CTestSpriteDevice(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}
    int32_t GetWidth() const override { return FWidth; }
    int32_t GetHeight() const override { return FHeight; }
    void ClipAndQueue(const CSpriteTriangle &triangle) override { Triangles.push_back(triangle); }

    std::vector<CSpriteTriangle> Triangles;

  private:
    int32_t FWidth, FHeight;
};

struct CSpriteFixture
{
    // Must stay declared before Image: members are initialised in declaration order, and Image is
    // built from Pixels.data().
    std::vector<uint8_t> Pixels = TestPixels(64, 32, false);
    CRgbaImageNode Image{"sprite", 64, 32, Pixels.data()};
    CSpriteLayer Layer;
    CTestSpriteDevice Device{200, 100};

    // The row length 64 is fixed here and has to match the width given to TestPixels and Image.
    // Pixel (16, 6) starts at byte (6 * 64 + 16) * 4 = 1600.
    uint32_t PixelAt(uint32_t x, uint32_t y) const { return GetU32LE(&Pixels[(y * 64 + x) * 4]); }
};

void ExpectCoords(const CSprite &sprite, const float (&expected)[4][2])
{
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(sprite.GetTexCoords()[k][0], expected[k][0]) << k;
        EXPECT_FLOAT_EQ(sprite.GetTexCoords()[k][1], expected[k][1]) << k;
    }
}

} // namespace

TEST(SpriteLayer, NewSpriteShowsTheWholeImage)
{
    CSpriteFixture f;
    CSprite *sprite = f.Layer.AddSprite(20, 10, &f.Image);
    EXPECT_EQ(f.Layer.GetFirstSprite(), sprite);
    EXPECT_EQ(sprite->GetXAxis()[0], 64.0f);
    EXPECT_EQ(sprite->GetXAxis()[1], 0.0f);
    EXPECT_EQ(sprite->GetYAxis()[0], 0.0f);
    EXPECT_EQ(sprite->GetYAxis()[1], 32.0f);
    ExpectCoords(*sprite, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // Selects 16 by 16 pixels starting at x 16, y 0. On the 64 by 32 image that is u from 16/64 to
    // 32/64 and v from 0 to 16/32.
    sprite->SetSourceRect(16, 16, 16, 0);
    ExpectCoords(*sprite, {{0.25f, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0.25f, 0.5f}});

    // Without an image there is no size to divide by, so the source rectangle leaves the full 0 to
    // 1 coordinates in place and the x edge keeps its default length of 0.1.
    CSprite *bare = f.Layer.AddSprite(0, 0, nullptr);
    bare->SetSourceRect(16, 16, 16, 0);
    EXPECT_FLOAT_EQ(bare->GetXAxis()[0], 0.1f);
    ExpectCoords(*bare, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_EQ(bare->GetLink(), sprite);
    bare->Remove();
    EXPECT_EQ(f.Layer.GetFirstSprite(), sprite);
}

TEST(SpriteLayer, OnlyActiveSpritesWithAnImageAreDrawnAndPicked)
{
    CSpriteFixture f;
    CSprite *inactive = f.Layer.AddSprite(20, 10, &f.Image);
    CSprite *imageless = f.Layer.AddSprite(20, 10, nullptr);
    imageless->SetActive(true);
    // These are the edge values a sprite with the 64 by 32 image starts with, so only the missing
    // image can keep this active sprite from being drawn or picked.
    imageless->SetXAxis(64, 0);
    imageless->SetY(0, 32);
    EXPECT_FALSE(inactive->GetActive());
    // Draw reports success even when no sprite qualifies; an empty result is not a failure.
    EXPECT_TRUE(f.Layer.Draw(f.Device));
    EXPECT_TRUE(f.Device.Triangles.empty());
    CSpriteHit hit;
    EXPECT_FALSE(f.Layer.Pick(f.Device, -0.5f, -0.5f, hit));
    EXPECT_FALSE(hit.Hit);
    inactive->SetActive(true);
    EXPECT_TRUE(f.Layer.Pick(f.Device, -0.5f, -0.5f, hit));
    f.Layer.Draw(f.Device);
    // The earlier Draw queued nothing, so both triangles come from this one: a sprite is a quad
    // split in two.
    EXPECT_EQ(f.Device.Triangles.size(), 2u);
}

TEST(SpriteLayer, RecordWordsFollowColourAndVisibleFlag)
{
    struct
    {
        const char *Name;
        uint32_t Colour;
        bool Visible;
        std::vector<uint32_t> Words;
    } const cases[] = {
        {"opaque", 0xFFFFFFFFu, false, {0x40001245u, 0}},
        {"half transparent", 0x80FFFFFFu, false, {0xC0001245u, 0x80000000u, 0}},
        {"blended", 0x80FFFFFFu, true, {0x60001245u, 0}},
    };
    for (const auto &c : cases) {
        // A new fixture for each case gives an empty device, so Triangles[0] belongs to the colour
        // under test.
        CSpriteFixture f;
        CSprite *sprite = f.Layer.AddSprite(20, 10, &f.Image);
        sprite->SetActive(true);
        // Go by the values here, not the names: this getter returns the image, and GetHeightSource
        // below returns the colour.
        EXPECT_EQ(sprite->GetWidthSource(), &f.Image) << c.Name;
        sprite->SetColour(c.Colour);
        EXPECT_EQ(sprite->GetHeightSource(), c.Colour) << c.Name;
        sprite->SetVisible(c.Visible);
        f.Layer.Draw(f.Device);
        ASSERT_EQ(f.Device.Triangles.size(), 2u) << c.Name;
        const CSpriteTriangle &t = f.Device.Triangles[0];
        EXPECT_EQ(t.WordCount, static_cast<int32_t>(c.Words.size()) + 1) << c.Name; // and the image
        EXPECT_EQ(std::vector<uint32_t>(t.Words, t.Words + c.Words.size()), c.Words) << c.Name;
        EXPECT_EQ(t.Image, &f.Image);
        // Drawing mirrors x: the origin lies at 20 × -2/200 + 1.
        EXPECT_FLOAT_EQ(t.Corners[0].X, 0.8f);
        EXPECT_FLOAT_EQ(t.Corners[0].Y, -0.8f);
        EXPECT_FLOAT_EQ(t.Corners[1].X, 0.16f);
        EXPECT_FLOAT_EQ(t.Corners[2].Y, -0.16f);
        EXPECT_EQ(t.Corners[0].Z, -0.5f);
        EXPECT_EQ(t.Corners[0].Outcode, ZWORLD_OUTCODE_SPRITE);
        EXPECT_EQ(t.Corners[0].Colour, c.Colour);
        EXPECT_EQ(f.Device.Triangles[1].Corners[1].U, 0.0f); // corner 3
        EXPECT_EQ(f.Device.Triangles[1].Corners[1].V, 1.0f);
    }
}

// Sprite places and edges are in pixels of the viewport, or, switched off,
// in the projected units themselves.
TEST(SpriteLayer, PixelUnitsOrProjectedUnits)
{
    for (bool pixels : {true, false}) {
        CSpriteFixture f;
        EXPECT_TRUE(f.Layer.GetPixelUnits());
        f.Layer.SetPixelUnits(pixels);
        EXPECT_EQ(f.Layer.GetPixelUnits(), pixels);
        CSprite *sprite = f.Layer.AddSprite(0, 0, &f.Image);
        sprite->SetActive(true);
        f.Layer.Draw(f.Device);
        ASSERT_EQ(f.Device.Triangles.size(), 2u) << pixels;
        const CSpriteTriangle &t = f.Device.Triangles[0];
        // Position 0 lands on x = 1 in both modes, so only the length of the edge, checked next,
        // tells them apart: 0.36 against 129.
        EXPECT_FLOAT_EQ(t.Corners[0].X, 1.0f) << pixels;
        // The 64 pixels of the first edge: 64 x -2/200 on the 200-pixel
        // viewport, else 64 x 2.
        EXPECT_FLOAT_EQ(t.Corners[1].X, pixels ? 1.0f - 0.64f : 1.0f + 128.0f) << pixels;
    }
}

TEST(SpriteLayer, PickReportsTheSpriteAddedFirst)
{
    CSpriteFixture f;
    CSprite *older = f.Layer.AddSprite(20, 10, &f.Image);
    CSprite *newer = f.Layer.AddSprite(30, 15, &f.Image);
    older->SetActive(true);
    newer->SetActive(true);
    f.Layer.SetExtent(-1, 1, -1, 1);
    // The newer sprite spans -0.7 to -0.06 on both axes, so the picked point lies on both sprites
    // and the result shows which one wins.
    CSpriteHit hit;
    // Picking corners of the older sprite: x in -0.8..-0.16, y in -0.8..-0.16.
    ASSERT_TRUE(f.Layer.Pick(f.Device, -0.5f, -0.6f, hit));
    EXPECT_EQ(hit.Sprite, older);
    EXPECT_EQ(hit.Layer, &f.Layer);
    EXPECT_NEAR(hit.U, 0.3f / 0.64f, 1e-5f);
    EXPECT_NEAR(hit.V, 0.2f / 0.64f, 1e-5f);
    // Relative to the layer's extent the point is (0.25, 0.2) of the way.
    EXPECT_EQ(hit.Pixel, f.PixelAt(16, 6));
}

TEST(SpriteLayer, PickedPixelStaysOnTheImage)
{
    CSpriteFixture f;
    // The sprite reaches past the layer's extent on the right and the top.
    CSprite *sprite = f.Layer.AddSprite(150, 60, &f.Image);
    sprite->SetActive(true);
    f.Layer.SetExtent(-1, 0.5f, -1, 0.5f);
    struct
    {
        float X, Y;
        uint32_t PixelX, PixelY;
    } const cases[] = {
        {1.0f, 0.6f, 63, 31}, {0.55f, 0.6f, 63, 31}, {1.0f, 0.25f, 63, 26}, {0.5f, 0.2f, 63, 25}};
    for (const auto &c : cases) {
        CSpriteHit hit;
        ASSERT_TRUE(f.Layer.Pick(f.Device, c.X, c.Y, hit)) << c.X << "," << c.Y;
        EXPECT_EQ(hit.Pixel, f.PixelAt(c.PixelX, c.PixelY)) << c.X << "," << c.Y;
    }
    CSpriteHit hit;
    ASSERT_TRUE(f.Layer.Pick(f.Device, 1.0f, 0.6f, hit));
    EXPECT_NEAR(hit.U, 0.5f / 0.64f, 1e-5f);
    EXPECT_NEAR(hit.V, 0.4f / 0.64f, 1e-5f);
}

TEST(SpriteLayer, EmptyViewportDrawsAndPicksNothing)
{
    CSpriteFixture f;
    f.Layer.AddSprite(0, 0, &f.Image)->SetActive(true);
    CTestSpriteDevice empty(0, 0);
    EXPECT_TRUE(f.Layer.Draw(empty));
    EXPECT_TRUE(empty.Triangles.empty());
    CSpriteHit hit;
    EXPECT_FALSE(f.Layer.Pick(empty, 0, 0, hit));
}

TEST(SpriteLayer, OverlayPassDrawsAndHitsItsSprites)
{
    // A target whose sprite device is the test's; the layer draws as a
    // child of a render layer and answers the layer's hit test (y up).
    class CSpriteTarget : public CRenderTarget
    {
      public:
        int32_t GetWidth() const override { return 200; }
        int32_t GetHeight() const override { return 100; }
        CSpriteDevice *GetSpriteDevice() override { return &Device; }
        CTestSpriteDevice Device{200, 100};
    } target;
    // Declared after target, so the fixture and its image are destroyed while the target's device
    // still exists; triangles left in that device would then refer to an image that is gone.
    CSpriteFixture f;
    CRenderLayer layer;
    auto *sprites = new CSpriteLayer;
    layer.AddChild(sprites);
    sprites->AddSprite(20, 10, &f.Image)->SetActive(true);
    layer.DrawItems(&target);
    EXPECT_EQ(target.Device.Triangles.size(), 2u);
    // A device is done with a frame's triangles once it has drawn them (the
    // image goes before the target here).
    target.Device.Triangles.clear();

    layer.SetInteractive(true);
    COverlayHit hit;
    // Window pixel (30, 20) lies on the sprite at (20, 10) of 64 x 32 pixels.
    const float x = 2.0f * 30 / 200 - 1.0f, y = 1.0f - 2.0f * 20 / 100;
    ASSERT_TRUE(layer.HitTest(&target, x, y, hit));
    EXPECT_EQ(hit.Item, sprites);
    EXPECT_EQ(hit.Sprite, sprites->GetFirstSprite());
    // The layer's hit test has y up. The hit at y = 0.6 is -0.6 in the sprite's own range of -0.8
    // to -0.16, while -y falls outside it.
    EXPECT_FALSE(layer.HitTest(&target, x, -y, hit)); // the same row from the bottom
}

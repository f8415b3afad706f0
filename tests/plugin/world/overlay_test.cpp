/*
 * Checks overlay layout, drawing, hit testing, binding of textures by name and saved records,
 * without a real renderer. CSizedTarget reports a fixed pixel size and keeps the primitives that
 * Draw and DrawItems emit, so a case can look at them afterwards. The row is laid out before its
 * items' rectangles are read and before it is drawn. Records go from PayloadOf through ReadPayload
 * into a second object, whose getters are then compared.
 */
#include "overlay.h"
#include "renderinterface.h"
#include "texturenodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

namespace {
// Emit appends and nothing here clears Primitives, so its size counts what was emitted since the
// target was built.
class CSizedTarget : public CRenderTarget
{
  public:
    CSizedTarget(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}
    int32_t GetWidth() const override { return FWidth; }
    int32_t GetHeight() const override { return FHeight; }
    void Emit(const CRenderPrimitive &primitive) override { Primitives.push_back(primitive); }
    std::vector<CRenderPrimitive> Primitives;

  private:
    int32_t FWidth, FHeight;
};
} // namespace

TEST(Overlay, RowSharesItsWidthByWeight)
{
    CSizedTarget target(200, 100);
    COverlayGroup row;
    row.SetVertical(false);
    auto *left =
        new COverlayItem(true, 1.0f, 0.0f, ZWORLD_UNIT_NORMALISED, 0xFF0000FFu, 0xFFFFFFFFu, nullptr);
    auto *right =
        new COverlayItem(true, 1.0f, 0.0f, ZWORLD_UNIT_NORMALISED, 0xFF00FF00u, 0xFFFFFFFFu, nullptr);
    row.AddChild(left);
    row.AddChild(right);
    // The rectangle spans -1 to 1, so two units cover 200 pixels. Equal weights of 1 give each
    // item one unit, or 100 pixels: left from -1 to 0, right from 0 to 1.
    row.Layout(&target, -1, 1, -1, 1, 1, 1);
    float l, r, b, t;
    left->GetRect(l, r, b, t);
    EXPECT_FLOAT_EQ(l, -1.0f);
    EXPECT_NEAR((r - l) * 100.0f, 100.0f, 0.1f); // 100 of the 200 pixels
    right->GetRect(l, r, b, t);
    EXPECT_FLOAT_EQ(l, 0.0f);
    EXPECT_NEAR((r - l) * 100.0f, 100.0f, 0.1f);
    row.Draw(&target);
    ASSERT_EQ(target.Primitives.size(), 2u);
    EXPECT_EQ(target.Primitives[0].Colour, 0xFF0000FFu);
    EXPECT_FALSE(target.Primitives[0].Blend);
}

TEST(Overlay, ItemTakesALaterTextureOfItsName)
{
    CWorldContainer world;
    const std::vector<uint8_t> pixels = TestPixels(4, 4, false);
    world.AddTexture(new CRgbImageNode("other", 4, 4, pixels.data()));
    auto *layer = new CRenderLayer;
    auto *item = new COverlayItem(true, 1.0f, 0.0f, ZWORLD_UNIT_NORMALISED, 0xFF112233u, 0xFFFFFFFFu, "logo");
    item->SetHitTest(true);
    layer->AddChild(item);
    world.AddChild(layer);
    // The world already holds a texture, but under another name, so the item stays unbound until
    // "logo" arrives.
    EXPECT_EQ(item->GetTexture(), nullptr);
    auto *logo = new CRgbImageNode("logo", 4, 4, pixels.data());
    world.AddTexture(logo);
    EXPECT_EQ(item->GetTexture(), logo);

    CSizedTarget target(64, 64);
    layer->DrawItems(&target);
    ASSERT_EQ(target.Primitives.size(), 1u);
    EXPECT_EQ(target.Primitives[0].Texture, logo);
    COverlayHit hit;
    EXPECT_FALSE(layer->HitTest(&target, 0, 0, hit)); // not interactive
    layer->SetInteractive(true);
    ASSERT_TRUE(layer->HitTest(&target, 0, 0, hit));
    EXPECT_EQ(hit.Item, item);
    EXPECT_TRUE(hit.Texel);
    // The same y with x = 2 misses, so the hit above depends on the position and not just on the
    // interactive flag.
    EXPECT_FALSE(layer->HitTest(&target, 2, 0, hit));
}

TEST(Overlay, RecordsRoundTrip)
{
    CRenderLayer layer;
    layer.SetOrder(42);
    layer.SetName("hud");
    layer.SetOverlay(0);
    layer.SetVisible(false);
    layer.SetInteractive(true);
    CRenderLayer layerCopy;
    ASSERT_TRUE(ReadPayload(layerCopy, PayloadOf(layer)));
    EXPECT_EQ(layerCopy.GetOrder(), 42);
    EXPECT_EQ(layerCopy.GetName(), "hud");
    EXPECT_EQ(layerCopy.GetOverlay(), 0u);
    EXPECT_FALSE(layerCopy.GetVisible());
    EXPECT_TRUE(layerCopy.GetInteractive());

    COverlayGroup group;
    group.SetVertical(false);
    group.SetWeight(0.5f);
    group.SetTextureName("t");
    const std::vector<uint8_t> bytes = PayloadOf(group);
    EXPECT_EQ(bytes.size(), 4u + 64u + 8u + 57u);
    COverlayGroup groupCopy;
    ASSERT_TRUE(ReadPayload(groupCopy, bytes));
    EXPECT_FALSE(groupCopy.GetVertical());
    EXPECT_FLOAT_EQ(groupCopy.GetWeight(), 0.5f);
    EXPECT_EQ(groupCopy.GetTextureName(), "t");

    COverlayItem item;
    EXPECT_EQ(item.GetFlags(), 21u);
    EXPECT_FLOAT_EQ(item.GetSize(), 0.2f);
    std::vector<uint8_t> itemBytes = PayloadOf(item);
    // Three bytes short, the record ends inside its data, and the read has to report failure.
    itemBytes.resize(itemBytes.size() - 3);
    COverlayItem broken;
    EXPECT_FALSE(ReadPayload(broken, itemBytes));

    // The texture colour starts white and travels with the record.
    EXPECT_EQ(item.GetTextureColour(), 0xFFFFFFFFu);
    // The four bytes all differ (80, 40, 20, 10), so a lost channel or a swapped order would show
    // in the copy.
    item.SetTextureColour(0x80402010u);
    COverlayItem itemCopy;
    ASSERT_TRUE(ReadPayload(itemCopy, PayloadOf(item)));
    EXPECT_EQ(itemCopy.GetTextureColour(), 0x80402010u);
}

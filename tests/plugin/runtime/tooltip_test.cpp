#include "tooltip.h"

#include "chunkwalker.h"
#include "movable.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "world.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <vector>

namespace {

// A clock the test moves by hand.
class CHandClock : public CTickSource
{
  public:
    CHandClock() : FOld(SetTickSource(this)) {}
    ~CHandClock() override { SetTickSource(FOld); }
    uint32_t Now() override { return Ms; }
    uint32_t Ms = 1000;

  private:
    CTickSource *FOld;
};

CRgbaImageNode *Picture(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;
        pixels[i + 1] = 100;
        pixels[i + 2] = 50;
        pixels[i + 3] = 255;
    }
    pixels[3] = 0; // one transparent pixel
    return new CRgbaImageNode("tip", width, height, pixels.data());
}

} // namespace

TEST(Tooltip, ListNamesRenamesAndFinds)
{
    CWorld world;
    CTooltipList list(&world);
    CTooltip *tips[4];
    for (int i = 0; i < 3; ++i) {
        tips[i] = new CTooltip;
        list.Add(tips[i]);
    }
    EXPECT_STREQ(tips[0]->GetName(), "Tooltip1");
    EXPECT_STREQ(tips[2]->GetName(), "Tooltip3");
    EXPECT_FALSE(list.Rename(tips[0], "Tooltip3"));
    EXPECT_TRUE(list.Rename(tips[0], "Hello"));
    EXPECT_TRUE(list.Rename(tips[1], "Tooltip2"));
    tips[3] = new CTooltip;
    list.Add(tips[3]);
    EXPECT_STREQ(tips[3]->GetName(), "Tooltip1");
    EXPECT_EQ(list.FindByName("Hello"), tips[0]);
    EXPECT_EQ(list.FindByName("hello"), nullptr);
    list.Remove(tips[0]);
    EXPECT_EQ(list.FindByName("Hello"), nullptr);
    // A fourth unnamed one after three named in order takes Tooltip4.
    CTooltipList fresh(&world);
    for (int i = 0; i < 4; ++i)
        fresh.Add(new CTooltip);
    EXPECT_NE(fresh.FindByName("Tooltip4"), nullptr);
}

TEST(Tooltip, SetLevelScalesAlphaAndColour)
{
    CWorld world;
    CTooltipList list(&world);
    auto *tip = new CTooltip;
    tip->SetImage(Picture(2, 1));
    tip->SetWidth(2);
    tip->SetHeight(1);
    tip->FadeInTime = 100.0;
    list.Add(tip);
    list.Prepare(tip);
    ASSERT_NE(tip->GetFaderImage(), nullptr);
    ASSERT_NE(tip->GetFaderSprite(), nullptr);
    tip->SetLevel(0.5f);
    const uint8_t *fader = tip->GetFaderImage()->GetPixels();
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 99, 49, 24, 127};
    EXPECT_EQ(std::vector<uint8_t>(fader, fader + 8), expected);
}

TEST(Tooltip, FadeOutContinuesFromTheFadeInLevel)
{
    CHandClock clock;
    CWorld world;
    CTooltipList list(&world);
    auto *tip = new CTooltip;
    tip->SetImage(Picture(4, 4));
    tip->SetWidth(4);
    tip->SetHeight(4);
    tip->FadeInTime = 200.0;
    tip->FadeOutTime = 400.0;
    list.Add(tip);
    list.PrepareAll();
    tip->Show(false);
    EXPECT_TRUE(tip->IsFadingIn());
    EXPECT_EQ(tip->GetCurrentSprite(), tip->GetFaderSprite());
    EXPECT_TRUE(tip->GetFaderSprite()->GetActive());
    clock.Ms += 50;
    EXPECT_TRUE(list.Update(7.0f, 8.0f));
    EXPECT_FLOAT_EQ(tip->GetLevel(), 0.25f);
    // A fade-in does not follow the mouse.
    EXPECT_EQ(tip->GetPosition()[0], 0.0f);
    // Hiding at 0.25 starts the fade-out 300 ms in: 0 after 100 ms more.
    tip->Hide(false);
    EXPECT_TRUE(tip->IsFading());
    clock.Ms += 50;
    list.Update(7.0f, 8.0f);
    EXPECT_FLOAT_EQ(tip->GetLevel(), 0.125f);
    EXPECT_EQ(tip->GetPosition()[0], 7.0f);
    EXPECT_EQ(tip->GetFaderSprite()->GetSource()[1], 8.0f);
    clock.Ms += 50;
    list.Update(7.0f, 8.0f);
    EXPECT_FLOAT_EQ(tip->GetLevel(), 0.0f);
    EXPECT_FALSE(tip->IsFading());
    EXPECT_FALSE(list.Update(0, 0));
    // Showing again fades in from 0; an immediate hide ends everything.
    tip->Show(false);
    clock.Ms += 100;
    list.Update(0, 0);
    EXPECT_FLOAT_EQ(tip->GetLevel(), 0.5f);
    tip->Hide(true);
    EXPECT_FALSE(tip->IsFading());
    EXPECT_FALSE(tip->GetFaderSprite()->GetActive());
}

TEST(Tooltip, WithoutFaderShowsAndHidesAtOnce)
{
    CWorld world;
    CTooltipList list(&world);
    auto *tip = new CTooltip;
    tip->SetImage(Picture(2, 2));
    tip->FadeOutTime = 300.0; // no fade-in when prepared: no fader
    list.Add(tip);
    list.Prepare(tip);
    EXPECT_EQ(tip->GetFaderSprite(), nullptr);
    ASSERT_NE(tip->GetImageSprite(), nullptr);
    tip->Show(false);
    EXPECT_TRUE(tip->IsShown());
    EXPECT_FALSE(tip->IsFading());
    EXPECT_TRUE(tip->GetImageSprite()->GetActive());
    tip->Hide(false);
    EXPECT_FALSE(tip->GetImageSprite()->GetActive());
    EXPECT_FALSE(tip->IsFading());
    list.HideAll(true);
}

TEST(Tooltip, WorldKeepsItsTooltipsAndTheirSprites)
{
    // The world's own list goes before its sprite layer. The host only adds
    // the tooltip: the running world makes its sprites at its hover check.
    CHandClock clock;
    auto world = std::make_unique<CWorld>();
    auto *tip = new CTooltip;
    tip->SetImage(Picture(2, 2));
    tip->FadeInTime = 10.0;
    world->GetTooltips().Add(tip);
    world->Initialize();
    world->SetRunning(true, false);
    for (int steps = 0; !tip->GetFaderSprite() && steps < 10; ++steps) {
        clock.Ms += 33;
        world->Frames().Step(true, false);
    }
    EXPECT_EQ(world->GetTooltips().FindByName("Tooltip1"), tip);
    int sprites = 0;
    for (CSprite *s = world->GetSpriteLayer()->GetFirstSprite(); s; s = s->GetLink())
        ++sprites;
    EXPECT_EQ(sprites, 2);
    world.reset();
}

TEST(Tooltip, WritesTtipWithNodesAndImage)
{
    CWorld world;
    auto *head = new CMovable;
    head->SetName("Head");
    world.AddObject(head, nullptr);
    CTooltipList list(&world);
    for (bool withImage : {false, true}) {
        auto *tip = new CTooltip;
        list.Add(tip);
        tip->SetPoint(1.5f, 2.5f);
        tip->SetWidth(3);
        tip->SetHeight(4);
        tip->FadeInTime = 250.0;
        tip->FollowMouse = 0;
        tip->AddNode(head);
        EXPECT_EQ(tip->AddNode(head), tip->GetFirstNodeRef());
        tip->AddNodeName("Head");
        tip->AddNodeName("Nobody");
        if (withImage)
            tip->SetImage(Picture(2, 2));
        list.Prepare(tip);
        const std::vector<CWalkedChunk> chunks =
            WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(tip->Write(s)); }));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "TTIP");
        const std::vector<CWalkedChunk> inner = WalkChunks(chunks[0].Payload);
        ASSERT_EQ(inner.size(), withImage ? 2u : 1u);
        EXPECT_EQ(inner[0].Tag, "TTI1");
        CFieldReader r(inner[0].Payload);
        EXPECT_EQ(r.String(), tip->GetName());
        EXPECT_EQ(r.U8(), 0);
        EXPECT_EQ(r.F32(), 1.5f);
        EXPECT_EQ(r.F32(), 2.5f);
        EXPECT_EQ(r.U32(), 3u);
        EXPECT_EQ(r.U32(), 4u);
        r.U32();
        r.U32();
        EXPECT_EQ(r.F64(), 250.0);
        EXPECT_EQ(r.F64(), 0.0);
        ASSERT_EQ(r.U32(), 3u);
        EXPECT_EQ(r.String(), "Head");
        EXPECT_EQ(r.String(), "Head");
        EXPECT_EQ(r.String(), "Nobody");
        EXPECT_TRUE(r.AtEnd());
        if (withImage) {
            EXPECT_EQ(inner[1].Tag, "CI32");
            EXPECT_EQ(inner[1].Payload, BytesWritten([&](CChunkStream &s) { tip->GetImage()->Write(s); }));
        }
    }
}

// A node taken off a tooltip is gone from its references and from what it
// writes; the other references, named or not, stay in their order.
TEST(Tooltip, RemovedNodeLeavesTheReferencesAndTheWrittenList)
{
    CWorld world;
    auto *head = new CMovable;
    head->SetName("Head");
    auto *hat = new CMovable;
    hat->SetName("Hat");
    world.AddObject(head, nullptr);
    world.AddObject(hat, nullptr);
    CTooltip tip;
    tip.AddNode(head);
    tip.AddNodeName("Nobody");
    tip.AddNode(hat);
    tip.RemoveNode(head);
    EXPECT_EQ(tip.FindNodeRef(head), nullptr);
    ASSERT_NE(tip.FindNodeRef(hat), nullptr);
    tip.RemoveNode(head); // not there any more: nothing changes
    std::vector<std::string> names;
    for (CTooltipNodeRef *ref = tip.GetFirstNodeRef(); ref; ref = ref->Next())
        names.push_back(ref->Name.value_or("?"));
    EXPECT_EQ(names, (std::vector<std::string>{"Nobody", "Hat"}));

    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(tip.Write(s)); }));
    ASSERT_EQ(chunks.size(), 1u);
    const std::vector<CWalkedChunk> inner = WalkChunks(chunks[0].Payload);
    ASSERT_FALSE(inner.empty());
    CFieldReader r(inner[0].Payload);
    r.String();
    r.U8();
    r.F32();
    r.F32();
    r.U32();
    r.U32();
    r.U32();
    r.U32();
    r.F64();
    r.F64();
    ASSERT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.String(), "Nobody");
    EXPECT_EQ(r.String(), "Hat");
    EXPECT_TRUE(r.AtEnd());
}

// A clone is the source as the file holds it (name, place, size, reserved
// bytes, fade times, the references that have a node and the picture), with
// a picture of its own shown by a hidden sprite of the world's sprite layer
// at the source's position. It belongs to no list and outlives its source.
TEST(Tooltip, CloneCopiesTheTooltipWithItsOwnPictureAndHiddenSprite)
{
    CWorld world;
    auto *head = new CMovable;
    head->SetName("Head");
    auto *hat = new CMovable;
    hat->SetName("Hat");
    world.AddObject(head, nullptr);
    world.AddObject(hat, nullptr);
    auto spriteCount = [&] {
        int count = 0;
        for (CSprite *s = world.GetSpriteLayer()->GetFirstSprite(); s; s = s->GetLink())
            ++count;
        return count;
    };

    auto *source = new CTooltip;
    source->SetName("Hint");
    // Shown narrower than its picture, as a prepared tooltip would be.
    source->SetImage(Picture(3, 2));
    source->SetWidth(2);
    source->SetHeight(2);
    source->SetPoint(1.5f, 2.5f);
    source->SetPosition(40.0f, 30.0f);
    source->FadeInTime = 150.0;
    source->FadeOutTime = 250.0;
    source->FollowMouse = 0;
    for (int i = 0; i < 8; ++i)
        source->Reserved[i] = static_cast<uint8_t>(0xA0 + i);
    source->AddNode(head);
    source->AddNode(hat);
    world.GetTooltips().Add(source);
    const std::vector<uint8_t> written = BytesWritten([&](CChunkStream &s) { source->Write(s); });
    // A reference whose node never resolved is not copied.
    source->AddNodeName("Nobody");
    const int spritesBefore = spriteCount();

    CTooltip *clone = world.GetTooltips().Clone(source);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, source);
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { clone->Write(s); }), written);
    EXPECT_EQ(clone->GetPosition()[0], 40.0f);
    EXPECT_EQ(clone->GetPosition()[1], 30.0f);
    EXPECT_FALSE(clone->IsShown());
    EXPECT_EQ(world.GetTooltips().GetCount(), 1);
    EXPECT_EQ(world.GetTooltips().FindByName("Hint"), source);

    ASSERT_NE(clone->GetImage(), nullptr);
    EXPECT_NE(clone->GetImage(), source->GetImage());
    EXPECT_EQ(clone->GetImage()->GetName(), "tip");
    EXPECT_GT(clone->GetImage()->GetChangeCounter(), 0u);
    CSprite *sprite = clone->GetImageSprite();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(clone->GetCurrentSprite(), sprite);
    EXPECT_EQ(spriteCount(), spritesBefore + 1);
    EXPECT_EQ(sprite->GetWidthSource(), clone->GetImage());
    EXPECT_FALSE(sprite->GetActive());
    EXPECT_TRUE(sprite->GetVisible());
    EXPECT_EQ(sprite->GetSource()[0], 40.0f);
    EXPECT_EQ(sprite->GetSource()[1], 30.0f);
    EXPECT_EQ(sprite->GetXAxis()[0], 2.0f);
    EXPECT_EQ(sprite->GetYAxis()[1], 2.0f);
    EXPECT_EQ(clone->GetFaderSprite(), nullptr);

    // The source goes; the clone keeps its picture and shows it.
    world.GetTooltips().Remove(source);
    const uint8_t *pixels = clone->GetImage()->GetPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pixels + 4, pixels + 8), (std::vector<uint8_t>{200, 100, 50, 255}));
    clone->Show(true);
    EXPECT_TRUE(sprite->GetActive());
    delete clone;
    EXPECT_EQ(spriteCount(), spritesBefore);
}

// A tooltip outside the world's list (a clone the host keeps) names nodes
// the world deletes: its references let them go and keep their names, so
// it writes what it wrote before, and the world's list takes it after.
TEST(Tooltip, AnUnlistedTooltipLetsGoOfNodesTheWorldDeletes)
{
    CWorld world;
    auto *head = new CMovable;
    head->SetName("Head");
    world.AddObject(head, nullptr);
    auto *source = new CTooltip;
    source->SetName("Hint");
    source->AddNode(head);
    world.GetTooltips().Add(source);
    CTooltip *clone = world.GetTooltips().Clone(source);
    ASSERT_NE(clone, nullptr);
    const std::vector<uint8_t> written = BytesWritten([&](CChunkStream &s) { clone->Write(s); });

    world.DeleteObject(head);
    ASSERT_NE(clone->GetFirstNodeRef(), nullptr);
    EXPECT_EQ(clone->GetFirstNodeRef()->Node, nullptr);
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { clone->Write(s); }), written);
    world.GetTooltips().Remove(source);
    world.GetTooltips().Add(clone);
    world.GetTooltips().PrepareAll();
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { clone->Write(s); }), written);
}

// The world's lookups by name, as the actions and a host use them.
#include "world.h"

#include "property.h"
#include "soundresource.h"
#include "texturenodes.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CTextureNode *Texture(const char *name, uint32_t width, uint32_t height, uint8_t seed)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(seed + i * 7);
    auto *texture = new CTextureNode(width, height, std::move(pixels));
    texture->SetName(name);
    return texture;
}

} // namespace

// An event is found by a name held anywhere, not only by its own text; the
// event owning the very text wins over an earlier one of the same name.
TEST(WorldResources, FindEventWithNameTakesTheTextOrTheEventsOwnName)
{
    CWorld world;
    CEvent *unnamed = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    CEvent *intro = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    intro->SetName("Intro");
    CEvent *loop = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    loop->SetName("Loop");
    CEvent *again = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    again->SetName("Intro");
    ASSERT_EQ(unnamed->GetName(), nullptr);

    const std::string typed[] = {"Intro", "Loop"};
    EXPECT_EQ(world.Resources().FindEventWithName(typed[0].c_str()), intro);
    EXPECT_EQ(world.Resources().FindEventWithName(typed[1].c_str()), loop);
    EXPECT_EQ(world.Resources().FindEventWithName(again->GetName()), again);
    EXPECT_EQ(world.Resources().FindEventWithName(loop->GetName()), loop);
    EXPECT_EQ(world.Resources().FindEventWithName("intro"), nullptr);
    EXPECT_EQ(world.Resources().FindEventWithName("Outro"), nullptr);
    EXPECT_EQ(world.Resources().FindEventWithName(nullptr), nullptr);
}

// A texture of the world's container by its exact name: its size and its
// pixels; anything else gives null and leaves the size alone.
TEST(WorldResources, GetTexturePixelsOfTheContainersTextures)
{
    CWorld world;
    CTextureNode *small = Texture("small", 4, 2, 1);
    CTextureNode *wide = Texture("wide", 16, 3, 50);
    world.GetContainer()->AddTexture(small);
    world.GetContainer()->AddTexture(wide);
    world.GetContainer()->AddTexture(Texture("small", 8, 8, 99));

    const struct
    {
        const char *Name;
        CTextureNode *Texture;
        uint8_t Seed;
    } cases[] = {{"small", small, 1},
                 {"wide", wide, 50},
                 {"Wide", nullptr, 0},
                 {"", nullptr, 0},
                 {nullptr, nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name ? c.Name : "(null)");
        int32_t width = -1, height = -1;
        const uint8_t *pixels = world.Resources().GetTexturePixels(c.Name, width, height);
        if (!c.Texture) {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_EQ(width, -1);
            EXPECT_EQ(height, -1);
            continue;
        }
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, static_cast<int32_t>(c.Texture->GetWidth()));
        EXPECT_EQ(height, static_cast<int32_t>(c.Texture->GetHeight()));
        for (size_t i = 0; i < static_cast<size_t>(width) * height * 4; ++i)
            ASSERT_EQ(pixels[i], static_cast<uint8_t>(c.Seed + i * 7)) << i;
    }
}

// A "Property changes" event may be given its property by resource name:
// the world resolves it when the event first asks, and keeps asking until
// the property is there.
TEST(WorldResources, WatchedPropertyNameResolvesThroughTheWorld)
{
    CWorld world;
    CEvent *event = world.CreateEvent(ZANIMATION_EVENT_PROPERTY);
    event->SetWatchedPropertyName("SOUND:gong.Volume");
    EXPECT_EQ(event->GetWatchedProperty(), nullptr);

    auto *gong = new CSoundResource("gong", nullptr);
    world.GetSoundList()->AddSound(gong);
    auto *volume = new CProperty(ZWORLD_VALUE_FLOAT);
    volume->SetName("Volume");
    CNamedItem *item = volume;
    gong->Add(item);
    EXPECT_EQ(event->GetWatchedProperty(), volume);
    EXPECT_EQ(event->GetWatchedProperty(), volume);

    // Other event types hold no watched property.
    CEvent *manual = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    manual->SetWatchedPropertyName("SOUND:gong.Volume");
    EXPECT_EQ(manual->GetWatchedProperty(), nullptr);
}

/*
 * Checks how morph frames are sorted into groups by the prefix of their names, how those names are
 * shown, and how a slider turns pixels into weights and back. The Channel helper builds the frames
 * the group and weight tests work on, while the name and slider tests use plain values.
 */
#include "smmorphtree.h"

#include "smmorph.h"
#include "smscene.h"

#include <gtest/gtest.h>

namespace {

// Frames are added in the order of the names, so GetFrame(i) is the i-th name given; the tests
// pick frames by that index.
SMMorphChannel *Channel(SMScene *scene, std::initializer_list<const char *> names)
{
    auto *channel = new SMMorphChannel(scene);
    for (const char *name : names) {
        auto *frame = new SMMorphFrame;
        frame->SetName(name);
        channel->AddFrame(frame);
    }
    return channel;
}

} // namespace

TEST(MorphTree, DisplayNames)
{
    // Digits and outer underscores go and inner underscores become blanks, so "_2Big_Ears9_" gives
    // "Big Ears" and "__12__" leaves nothing.
    const struct
    {
        const char *Text, *Shown;
    } cases[] = {{"Blink_Left", "Blink Left"}, {"Phoneme_", "Phoneme"}, {"_2Big_Ears9_", "Big Ears"},
                 {"EB_Up", "EB Up"},           {"__12__", ""},          {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(SMMorphDisplayName(c.Text), c.Shown) << c.Text;
}

TEST(MorphTree, GroupsFollowThePrefixesAndSkipTheRest)
{
    SMScene scene;
    SMMorphChannel *channel = Channel(&scene, {"Viseme_Blink_Left", "Putty_BigEars", "Other", "putty_Low",
                                               "Phoneme_Ox", "Viseme_EB_Up", "Hair_Mohican2"});
    // A leftover mark on "Other", a frame that lands in no group, shows that building the tree
    // clears marks on skipped frames too.
    channel->GetFrame(2)->FMarker = 5;
    std::vector<SMMorphTreeGroup> groups = SMBuildMorphTree(channel);
    ASSERT_EQ(groups.size(), 5u);
    const char *names[5] = {"Phoneme", "Viseme", "Morph", "Hair", "Putty"};
    // Groups keep a fixed order and stay even when empty, like "Morph". The prefix is matched by
    // case, so "putty_Low" has no row.
    const std::vector<std::vector<std::string>> rows = {
        {"Ox"}, {"Blink Left", "EB Up"}, {}, {"Mohican"}, {"BigEars"}};
    for (int g = 0; g < 5; g++) {
        EXPECT_EQ(groups[g].Text, names[g]);
        std::vector<std::string> texts;
        for (const SMMorphTreeRow &row : groups[g].Rows)
            texts.push_back(row.Text);
        EXPECT_EQ(texts, rows[g]) << names[g];
    }
    EXPECT_EQ(groups[1].Rows[0].Frame, channel->GetFrame(0));
    // Marks are clear again afterwards.
    for (int i = 0; i < channel->GetFrameCount(); i++)
        EXPECT_EQ(channel->GetFrame(i)->FMarker, 0);
    EXPECT_EQ(SMBuildMorphTree(nullptr)[4].Rows.size(), 0u);
}

TEST(MorphTree, SliderGeometryAndSteps)
{
    SMMorphSlider wide = SMMorphSliderRect(300, 40, 58);
    EXPECT_EQ(wide.Left, 200);
    EXPECT_EQ(wide.Right, 296);
    EXPECT_EQ(wide.Top, 41);
    EXPECT_EQ(wide.Bottom, 57);
    // With a width of 100 the right edge stays at 204, beyond the width, so a narrow row still has
    // a slider.
    EXPECT_EQ(SMMorphSliderRect(100, 0, 10).Right, 204);
    EXPECT_TRUE(wide.Contains(200, 41));
    EXPECT_FALSE(wide.Contains(296, 41));
    EXPECT_FALSE(wide.Contains(250, 57));
    // The track is 96 pixels wide, so half of it is 200 + 48 = 248.
    EXPECT_DOUBLE_EQ(SMMorphSliderPosition(wide, 0.5), 248.0);
    EXPECT_DOUBLE_EQ(SMMorphSliderWeight(wide, 248), 0.5);

    // Values are limited to 0 to 1 and rounded to hundredths. 0.29 is there because 0.29 * 100
    // falls just below 29 in floating point, and cutting off would give 0.28.
    const struct
    {
        double Value;
        float Weight;
    } steps[] = {{0.123, 0.12f}, {0.127, 0.13f}, {0.29, 0.29f}, {0.999, 1.0f},
                 {-0.3, 0.0f},   {1.7, 1.0f},    {0.0, 0.0f},   {0.5049, 0.5f}};
    for (const auto &s : steps)
        EXPECT_FLOAT_EQ(SMMorphSliderStep(s.Value), s.Weight) << s.Value;
}

TEST(MorphTree, SettingAWeightStopsWhenUnchanged)
{
    SMScene scene;
    SMMorphChannel *channel = Channel(&scene, {"Putty_Jawdrop"});
    SMMorphFrame *frame = channel->GetFrame(0);
    EXPECT_TRUE(SMSetMorphWeight(nullptr, frame, 0.333));
    EXPECT_FLOAT_EQ(frame->FWeight, 0.33f);
    // 0.3301 rounds to the stored 0.33, so nothing changes and the result is false.
    EXPECT_FALSE(SMSetMorphWeight(nullptr, frame, 0.3301));
    EXPECT_FALSE(SMSetMorphWeight(nullptr, nullptr, 0.5));
}

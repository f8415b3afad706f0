/*
 * Checks the timed fade that brings a fun morph in and takes it out again, using channels built in
 * memory whose frames have names but no vertex records. A start call arms the fade against the
 * head channel, then repeated ticks move the weights of the head and ett channels together until
 * the fade goes idle by itself.
 */
#include "smfunmorphs.h"

#include "smmorph.h"
#include "smscene.h"

#include <gtest/gtest.h>

namespace {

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

TEST(FunMorphs, FadeInTakesEightTicksAndMovesThePair)
{
    SMScene scene;
    SMMorphChannel *head = Channel(&scene, {"Putty_BigEars", "Putty_Bignose"});
    SMMorphChannel *ett = Channel(&scene, {"Putty_BigEars"});
    SMFunMorphFade fade;
    ASSERT_TRUE(SMStartFunMorph(fade, head, "Putty_BigEars"));
    // Only from idle.
    EXPECT_FALSE(SMStartFunMorph(fade, head, "Putty_Bignose"));
    int ticks = 0;
    // The bound of 20 keeps a fade that never goes idle from hanging the test; the count expected
    // below is 8.
    while (fade.IsRunning() && ticks < 20) {
        SMFunMorphTick(fade, head, ett);
        ticks++;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_FLOAT_EQ(head->FindFrame("Putty_BigEars")->FWeight, 1.0f);
    EXPECT_FLOAT_EQ(ett->FindFrame("Putty_BigEars")->FWeight, 1.0f);
    EXPECT_FLOAT_EQ(head->FindFrame("Putty_Bignose")->FWeight, 0.0f);
    // A frame at full weight, or one the head lacks, starts nothing.
    EXPECT_FALSE(SMStartFunMorph(fade, head, "Putty_BigEars"));
    EXPECT_FALSE(SMStartFunMorph(fade, head, "Putty_Alien"));
    EXPECT_FALSE(fade.IsRunning());

    // A null name asks for a reset: the frame fades from 1 back to 0 in both channels, again
    // within eight ticks.
    ASSERT_TRUE(SMStartFunMorph(fade, head, nullptr));
    for (int i = 0; i < 8; i++)
        SMFunMorphTick(fade, head, ett);
    EXPECT_FALSE(fade.IsRunning());
    EXPECT_FLOAT_EQ(head->FindFrame("Putty_BigEars")->FWeight, 0.0f);
    EXPECT_FLOAT_EQ(ett->FindFrame("Putty_BigEars")->FWeight, 0.0f);
    // Nothing left to reset.
    EXPECT_FALSE(SMStartFunMorph(fade, head, nullptr));
    EXPECT_FALSE(SMFunMorphTick(fade, head, ett));
}

TEST(FunMorphs, SideBarItemsNameTheirFrames)
{
    EXPECT_STREQ(SMFUNMORPH_ITEMS[0].Caption, "Big Ears");
    EXPECT_STREQ(SMFUNMORPH_ITEMS[6].Frame, "Putty_Troglodyte");
    // A null frame name is the same value that starts a reset in the test above.
    EXPECT_EQ(SMFUNMORPH_ITEMS[9].Frame, nullptr);
}

} // namespace

/*
 * Checks that PV24_SOUND_TAG equals the tag MakeSoundTag makes from "7491".
 */
#include "plugin/sound/pv24driver.h"
#include <gtest/gtest.h>
TEST(Smoke, Builds)
{
    EXPECT_EQ(PV24_SOUND_TAG, MakeSoundTag("7491"));
}

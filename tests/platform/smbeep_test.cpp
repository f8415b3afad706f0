/*
 * Checks the samples that SMBeepTone makes and that SMBeep calls an installed output, whose
 * arguments Record keeps in globals.
 */
#include "smbeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

int GCalls = 0;
int GFrequency = 0;
int GLength = 0;

void Record(int frequency, int milliseconds)
{
    ++GCalls;
    GFrequency = frequency;
    GLength = milliseconds;
}

} // namespace

TEST(SMBeep, ToneHasTheLengthAndPitchAskedForAndStartsAndEndsSilent)
{
    const std::vector<int16_t> tone = SMBeepTone(3000, 20);
    // 441 samples in 20 ms mean 22050 a second: 22050 * 20 / 1000 = 441.
    ASSERT_EQ(tone.size(), 441u);
    EXPECT_EQ(tone.front(), 0);
    EXPECT_EQ(tone.back(), 0);
    // 3000 Hz over 20 ms: 60 periods, two sign changes each.
    int changes = 0;
    for (size_t i = 1; i < tone.size(); ++i)
        if ((tone[i - 1] < 0) != (tone[i] < 0))
            ++changes;
    EXPECT_NEAR(changes, 120, 3);
    int peak = 0;
    for (int16_t s : tone)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 10000);
    for (auto [frequency, length] : {std::pair{3000, 0}, {3000, -5}, {0, 20}})
        EXPECT_TRUE(SMBeepTone(frequency, length).empty());
}

TEST(SMBeep, GoesToTheOutputSetInsteadOfTheDevice)
{
    SMBeepOutput before = SMSetBeepOutput(Record);
    SMBeep(3000, 20);
    // Setting an output returns the one it replaces, so this both restores the first and shows
    // that Record was installed.
    EXPECT_EQ(SMSetBeepOutput(before), Record);
    EXPECT_EQ(GCalls, 1);
    EXPECT_EQ(GFrequency, 3000);
    EXPECT_EQ(GLength, 20);
}

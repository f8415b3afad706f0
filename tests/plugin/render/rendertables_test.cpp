/*
 * Checks the two global ramp tables by sampled values, by rebuilding them over damaged entries,
 * and by the direction in which they run. Both tests call the builder themselves, so neither
 * depends on the other having run.
 */
#include "rendertables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RenderTables, SamplesOfBothTables)
{
    BuildRampTables();
    const struct
    {
        int index;
        uint32_t value;
    } angle[] = {{0, 1},        {1, 3},         {100, 255},     {4096, 10543},
                 {8192, 21847}, {12288, 35385}, {16382, 65075}, {16383, 65532}};
    for (const auto &c : angle)
        EXPECT_EQ(AngleRampTable[c.index], c.value) << "angle entry " << c.index;
    const struct
    {
        int index;
        uint32_t value;
    } disc[] = {{0, 255},    {1, 254},    {100, 243}, {1000, 215}, {4096, 170}, {8192, 128},
                {12288, 85}, {16000, 25}, {16382, 2}, {16383, 1},  {16384, 0},  {65535, 0}};
    for (const auto &c : disc)
        EXPECT_EQ(DiscRampTable[c.index], c.value) << "disc entry " << c.index;
}

TEST(RenderTables, RebuildingGivesTheSameTables)
{
    BuildRampTables();
    const std::vector<uint16_t> angle(AngleRampTable, AngleRampTable + ZRENDER_ANGLE_RAMP_SIZE);
    const std::vector<uint32_t> disc(DiscRampTable, DiscRampTable + ZRENDER_DISC_RAMP_SIZE);
    // Neither 7 here nor 0 in the angle table is a value the builder gives, so a second build that
    // skipped its work would fail the comparison.
    DiscRampTable[20000] = 7;
    AngleRampTable[5] = 0;
    BuildRampTables();
    EXPECT_EQ(angle, std::vector<uint16_t>(AngleRampTable, AngleRampTable + ZRENDER_ANGLE_RAMP_SIZE));
    EXPECT_EQ(disc, std::vector<uint32_t>(DiscRampTable, DiscRampTable + ZRENDER_DISC_RAMP_SIZE));
    // The angle ramp rises and the disc ramp falls monotonically.
    for (int i = 1; i < ZRENDER_ANGLE_RAMP_SIZE; ++i) {
        // Equal neighbours are allowed because the disc ramp must repeat values: it falls by just
        // 85, from 255 to 170, over its first 4096 steps. The loop ends with the angle table, so
        // the rest of the longer disc table is not compared here.
        EXPECT_GE(AngleRampTable[i], AngleRampTable[i - 1]);
        EXPECT_LE(DiscRampTable[i], DiscRampTable[i - 1]);
    }
}

} // namespace

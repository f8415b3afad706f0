#include "pitchwobble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PitchWobble, StepsAndFactorsByWavePosition)
{
    struct Case
    {
        float phase;
        float step;
    };
    // Phases chosen so that 2 sin(phase) lands in each band: the steps are
    // not symmetric about zero.
    const Case cases[] = {
        {0.0f, 0.001f},  // t = 0
        {0.2f, 0.001f},  // t about 0.40
        {0.4f, 0.005f},  // t about 0.78
        {1.0f, 0.007f},  // t about 1.68
        {-0.4f, 0.002f}, // t about -0.78
        {-1.0f, 0.007f}, // t about -1.68
    };
    for (const Case &c : cases) {
        float next = 0.0f;
        const float factor = PitchWobbleStep(c.phase, next);
        const float t = static_cast<float>(2.0 * std::sin(static_cast<double>(c.phase)));
        EXPECT_EQ(next, c.phase + c.step) << c.phase;
        EXPECT_FLOAT_EQ(factor, t >= 0.0f ? 1.0f + t : 1.0f / (1.0f - t)) << c.phase;
    }
}

TEST(PitchWobble, FactorRunsFromAThirdToThree)
{
    const float half_pi = 1.5707964f;
    float next = 0.0f;
    EXPECT_FLOAT_EQ(PitchWobbleStep(half_pi, next), 3.0f);
    EXPECT_FLOAT_EQ(PitchWobbleStep(-half_pi, next), 1.0f / 3.0f);
    EXPECT_EQ(PitchWobbleStep(0.0f, next), 1.0f);
}

// The walk is the process's and cannot be rewound: its first call is
// judged in a process of its own, whatever ran before in this one.
TEST(PitchWobbleDeathTest, FirstCallOfTheProcessIsOneAndAdvancesByAThousandth)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const float factor = PitchWobbleFactor();
            std::exit(factor == 1.0f && PitchWobblePhase() == 0.001f ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(PitchWobble, ConcurrentCallersShareOneWalkWithoutLosingSteps)
{
    constexpr int threads = 4;
    constexpr int calls = 20000;
    float expected = PitchWobblePhase();
    for (int i = 0; i < threads * calls; ++i) {
        float next = 0.0f;
        PitchWobbleStep(expected, next);
        expected = next;
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([] {
            for (int j = 0; j < calls; ++j)
                PitchWobbleFactor();
        });
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(PitchWobblePhase(), expected);
}

} // namespace

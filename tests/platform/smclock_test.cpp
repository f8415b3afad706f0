#include "smclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Clock, NeverGoesBackwards)
{
    uint64_t previous = SMClockTicks();
    for (int i = 0; i < 100000; ++i) {
        uint64_t now = SMClockTicks();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Clock, UnitsAgreeWithASleep)
{
    EXPECT_EQ(SMClockFrequency(), 1000000000u);
    double startSeconds = SMMonotonicSeconds();
    uint64_t startMilliseconds = SMMonotonicMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double elapsedSeconds = SMMonotonicSeconds() - startSeconds;
    uint64_t elapsedMilliseconds = SMMonotonicMilliseconds() - startMilliseconds;
    EXPECT_GE(elapsedSeconds, 0.029);
    EXPECT_LT(elapsedSeconds, 5.0);
    EXPECT_GE(elapsedMilliseconds, 29u);
    // The two readings are taken a moment apart; a busy machine may preempt
    // between them, so only a unit mistake (a factor of 1000) must fail.
    EXPECT_NEAR(static_cast<double>(elapsedMilliseconds), elapsedSeconds * 1000.0, 25.0);
}

/*
 * Reads CLOCK_MONOTONIC afresh on each call and scales it to the unit asked for; a tick is one
 * nanosecond.
 */
#include "smclock.h"

#include <ctime>

namespace {

constexpr uint64_t SMCLOCK_NANOSECONDS_PER_SECOND = 1000000000ull;

} // namespace

uint64_t SMClockTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * SMCLOCK_NANOSECONDS_PER_SECOND +
           static_cast<uint64_t>(now.tv_nsec);
}

uint64_t SMClockFrequency()
{
    return SMCLOCK_NANOSECONDS_PER_SECOND;
}

double SMMonotonicSeconds()
{
    return static_cast<double>(SMClockTicks()) / SMCLOCK_NANOSECONDS_PER_SECOND;
}

uint64_t SMMonotonicMilliseconds()
{
    // The division drops the remainder: 1999999 ticks give 1.
    return SMClockTicks() / 1000000ull;
}

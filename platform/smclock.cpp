#include "smclock.h"

#include <ctime>

namespace {

constexpr uint64_t NanosecondsPerSecond = 1000000000ull;

} // namespace

uint64_t SMClockTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * NanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t SMClockFrequency()
{
    return NanosecondsPerSecond;
}

double SMMonotonicSeconds()
{
    return static_cast<double>(SMClockTicks()) / NanosecondsPerSecond;
}

uint64_t SMMonotonicMilliseconds()
{
    return SMClockTicks() / 1000000ull;
}

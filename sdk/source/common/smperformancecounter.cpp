/*
 * Measures elapsed seconds as the difference of two GetTime values. The constructor fixes the
 * frequency first, because Start already depends on it to choose the clock.
 */
#include "smperformancecounter.h"

#include "smclock.h"

#include <cstdint>

SMPerformanceCounter::SMPerformanceCounter() : FFrequency(GetFrequency())
{
    Start();
}

SMPerformanceCounter::~SMPerformanceCounter() = default;

double SMPerformanceCounter::GetFrequency()
{
    uint64_t frequency = SMClockFrequency();
    return frequency > 0 ? static_cast<double>(frequency) : SMPERFORMANCECOUNTER_LOW_FREQUENCY;
}

double SMPerformanceCounter::GetTime()
{
    // The exact comparison works because GetFrequency returns this very constant as its fallback.
    // It only selects the millisecond clock, where 2500 gives 2.5.
    if (FFrequency == SMPERFORMANCECOUNTER_LOW_FREQUENCY)
        return static_cast<double>(static_cast<uint32_t>(SMMonotonicMilliseconds())) * 0.001;
    return static_cast<double>(SMClockTicks()) / FFrequency;
}

void SMPerformanceCounter::Start()
{
    FStart = GetTime();
}

double SMPerformanceCounter::GetResolution()
{
    return FFrequency;
}

double SMPerformanceCounter::GetElapsed()
{
    return GetTime() - FStart;
}

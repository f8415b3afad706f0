#pragma once
// Monotonic time for stopwatches, progress throttling and timers. Never goes
// backwards and does not follow changes of the wall clock.

#include <cstdint>

// Ticks of the monotonic clock and their count per second.
uint64_t SMClockTicks();
uint64_t SMClockFrequency();

// The monotonic clock in seconds and in whole milliseconds.
double SMMonotonicSeconds();
uint64_t SMMonotonicMilliseconds();

#pragma once
// The SDK's stopwatch in seconds, on the monotonic clock.

class SMPerformanceCounter
{
  public:
    SMPerformanceCounter();
    virtual ~SMPerformanceCounter();

    virtual void Start();
    // Ticks per second of the clock in use.
    virtual double GetResolution();
    // Seconds since the last Start.
    virtual double GetElapsed();

    // Ticks per second of the high-resolution clock; SMPERFORMANCECOUNTER_LOW_FREQUENCY
    // when there is none, and the millisecond count is used instead.
    static double GetFrequency();
    double GetTime();

    static constexpr double SMPERFORMANCECOUNTER_LOW_FREQUENCY = 18.2;

    double FFrequency;
    double FStart = 0.0;
};

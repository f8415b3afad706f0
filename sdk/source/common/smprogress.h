#pragma once
// The progress reporter of long operations. Work reports a message and a
// percentage; the reporter passes them to a callback that the application
// installs (status bar, busy cursor). Messages always reach it; changed
// percentages at most once per 0.05 seconds. The callback gets 0 when a
// message starts, 1 to 100 while the work proceeds and -1 when it is over.

#include "smperformancecounter.h"

typedef void (*SMProgressCallback)(const char *message, int percent);

class SMProgress
{
  public:
    SMProgress();
    SMProgress(const SMProgress &) = delete;
    SMProgress &operator=(const SMProgress &) = delete;
    virtual ~SMProgress();

    void SetCallback(SMProgressCallback callback) { FCallback = callback; }
    // Null gives the empty message; longer messages are cut to fit.
    void SetMessage(const char *message);
    // Clamped to 1 .. 100; dropped when unchanged or within 0.05 seconds of
    // the last notification.
    void SetPercent(int percent);
    void Reset();

    static constexpr int SMPROGRESS_MESSAGE_CAPACITY = 512;
    static constexpr double SMPROGRESS_INTERVAL = 0.05;

    SMPerformanceCounter FTimer;
    char FMessage[SMPROGRESS_MESSAGE_CAPACITY];
    float FPercent = -1.0f;
    SMProgressCallback FCallback = nullptr;

  private:
    void Notify();
};

// The one reporter of the program.
extern SMProgress SMGlobalProgress;

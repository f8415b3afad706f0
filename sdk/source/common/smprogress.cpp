/*
 * Holds the current message and percentage and passes both to the callback through Notify, which
 * also restarts the timer that SetPercent consults.
 */
#include "smprogress.h"

#include <algorithm>
#include <cstring>

SMProgress SMGlobalProgress;

SMProgress::SMProgress()
{
    FMessage[0] = 0;
    FTimer.Start();
}

SMProgress::~SMProgress() = default;

void SMProgress::SetMessage(const char *message)
{
    if (message == nullptr)
        message = "";
    size_t length = strnlen(message, SMPROGRESS_MESSAGE_CAPACITY - 1);
    std::memcpy(FMessage, message, length);
    FMessage[length] = 0;
    FPercent = 0.0f;
    Notify();
}

void SMProgress::SetPercent(int percent)
{
    percent = std::clamp(percent, 1, 100);
    if (static_cast<float>(percent) == FPercent)
        return;
    // A dropped value is not stored, so reporting it again later can still succeed. A percentage
    // sent right after SetMessage is dropped too.
    if (FTimer.GetElapsed() > SMPROGRESS_INTERVAL) {
        FPercent = static_cast<float>(percent);
        Notify();
    }
}

void SMProgress::Reset()
{
    FMessage[0] = 0;
    FPercent = -1.0f;
    Notify();
}

void SMProgress::Notify()
{
    if (FCallback != nullptr)
        FCallback(FMessage, static_cast<int>(FPercent));
    FTimer.Start();
}

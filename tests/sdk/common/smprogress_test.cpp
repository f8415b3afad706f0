/*
 * Checks a progress reporter that passes a message and a percentage to a callback, and the counter
 * that measures its time. Record stores each notification in the shared Calls vector, which a test
 * must clear before it relies on the contents. PassTime and StopTime move the timer's start
 * instead of sleeping, so the throttle can be opened or closed at will. Messages get through
 * regardless of the throttle, while percentages have to wait for it.
 */
#include "smprogress.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, int>> Calls;

void Record(const char *message, int percent)
{
    Calls.emplace_back(message, percent);
}

// Lets the next percentage through the throttle.
void PassTime(SMProgress &progress)
{
    // A start one second in the past makes the elapsed time at least 1.0.
    progress.FTimer.FStart = progress.FTimer.GetTime() - 1.0;
}

// Holds the next percentages back.
void StopTime(SMProgress &progress)
{
    // A start in the future makes the elapsed time negative, so the throttle stays closed for the
    // whole test.
    progress.FTimer.FStart = progress.FTimer.GetTime() + 1000.0;
}

} // namespace

TEST(Progress, MessagesAlwaysReachTheCallback)
{
    Calls.clear();
    SMProgress progress;
    EXPECT_EQ(progress.FPercent, -1.0f);
    EXPECT_STREQ(progress.FMessage, "");
    progress.SetCallback(Record);
    progress.SetMessage("Reading Chunks");
    progress.SetMessage(nullptr);
    progress.Reset();
    // A new message sets the percentage to 0, a null message becomes empty text, and Reset reports
    // -1.
    EXPECT_EQ(Calls, (std::vector<std::pair<std::string, int>>{{"Reading Chunks", 0}, {"", 0}, {"", -1}}));
}

TEST(Progress, PercentagesAreClampedAndThrottled)
{
    Calls.clear();
    SMProgress progress;
    progress.SetCallback(Record);
    progress.SetMessage("Work");
    StopTime(progress);
    progress.SetPercent(10);
    progress.SetPercent(20);
    EXPECT_EQ(Calls.size(), 1u);
    EXPECT_EQ(progress.FPercent, 0.0f) << "dropped values are not stored";
    PassTime(progress);
    // 20 was dropped before. Had it been stored then, it would now count as unchanged and not be
    // reported.
    progress.SetPercent(20);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls.back(), (std::pair<std::string, int>{"Work", 20}));

    struct Case
    {
        int In;
        int Out;
    };
    // Values are held between 1 and 100, so 0 and -5 both become 1. The second of them is no
    // change, and the last record reads 1 whether or not it notifies.
    const Case cases[] = {{0, 1}, {-5, 1}, {250, 100}, {55, 55}};
    for (const Case &c : cases) {
        PassTime(progress);
        progress.SetPercent(c.In);
        EXPECT_EQ(Calls.back().second, c.Out) << c.In;
    }
    // An unchanged value does not notify, whatever the time.
    size_t count = Calls.size();
    PassTime(progress);
    progress.SetPercent(55);
    EXPECT_EQ(Calls.size(), count);
}

TEST(Progress, WithoutCallbackFieldsStillChange)
{
    SMProgress progress;
    progress.SetMessage("abc");
    EXPECT_STREQ(progress.FMessage, "abc");
    EXPECT_EQ(progress.FPercent, 0.0f);
    PassTime(progress);
    progress.SetPercent(40);
    EXPECT_EQ(progress.FPercent, 40.0f);
    // PassTime had put the elapsed time at a second or more, so a small value here can only come
    // from a restart.
    EXPECT_LT(progress.FTimer.GetElapsed(), 0.5) << "the timer restarted";
    progress.Reset();
    EXPECT_EQ(progress.FPercent, -1.0f);
}

TEST(Progress, LongMessagesAreCut)
{
    std::string text(2000, 'm');
    SMProgress progress;
    progress.SetMessage(text.c_str());
    // One byte of the capacity is kept for the terminator.
    EXPECT_EQ(std::string(progress.FMessage), text.substr(0, SMProgress::SMPROGRESS_MESSAGE_CAPACITY - 1));
}

TEST(Progress, GlobalReporterExists)
{
    // This holds only while no other test in the same program has changed the shared reporter.
    EXPECT_EQ(SMGlobalProgress.FCallback, nullptr);
    EXPECT_EQ(SMGlobalProgress.FPercent, -1.0f);
}

TEST(PerformanceCounter, MeasuresSeconds)
{
    SMPerformanceCounter counter;
    EXPECT_GT(counter.GetResolution(), 1000.0);
    double first = counter.GetElapsed();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    EXPECT_GE(counter.GetElapsed(), first);
    // FStart is in seconds, so this acts like two seconds of waiting.
    counter.FStart -= 2.0;
    EXPECT_GE(counter.GetElapsed(), 2.0);
    counter.Start();
    EXPECT_LT(counter.GetElapsed(), 1.0);

    // The low-resolution clock counts milliseconds.
    counter.FFrequency = SMPerformanceCounter::SMPERFORMANCECOUNTER_LOW_FREQUENCY;
    EXPECT_EQ(counter.GetResolution(), 18.2);
    double milliseconds = counter.GetTime() * 1000.0;
    // Scaled to milliseconds the time must be a whole number; the tolerance covers floating-point
    // rounding.
    EXPECT_NEAR(milliseconds, std::round(milliseconds), 1e-6);
}

/*
 * Drives a pair of up and down arrows through clicks, held repeats and drags, and checks the order
 * of the events raised. A probe turns each event into text, so a whole gesture compares as one
 * string. A press starts the repeat timer, whose delay phase is followed by an interval phase;
 * moving by the drag distance ends the repeating and turns further moves into deltas. Some tests
 * call the timer handlers directly, and one waits on the real timer.
 */
#include "qxupdown.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

namespace {

// The handlers capture this, so a probe must stay at its address, uncopied, for as long as its
// control can raise events.
struct UpDownProbe
{
    explicit UpDownProbe(TQXUpDown &control)
    {
        control.OnUpClick = [this](QWidget *) { Events += "U"; };
        control.OnDownClick = [this](QWidget *) { Events += "D"; };
        control.OnDelta = [this](QWidget *, int delta) { Events += '(' + std::to_string(delta) + ')'; };
        control.OnEndDelta = [this](QWidget *) { Events += "E"; };
    }
    std::string Events;
};

} // namespace

TEST(UpDown, RepeatSettingsAreClamped)
{
    QXTestApplication();
    struct Case
    {
        int Delay, StoredDelay, Interval, StoredInterval;
    };
    // Delays are held to 50..2000 and intervals to 50..500: 5000 is stored as 2000 and 1000 as
    // 500, while 700 and 200 pass unchanged.
    const Case cases[] = {{10, 50, 10, 50}, {5000, 2000, 1000, 500}, {700, 700, 200, 200}};
    for (const Case &c : cases) {
        TQXUpDown control;
        control.SetRepeatDelay(c.Delay);
        control.SetRepeatInterval(c.Interval);
        EXPECT_EQ(control.GetRepeatDelay(), c.StoredDelay);
        EXPECT_EQ(control.GetRepeatInterval(), c.StoredInterval);
    }
    TQXUpDown control;
    EXPECT_EQ(control.height(), 24);
    EXPECT_EQ(control.width(), control.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

TEST(UpDown, PressesClickRepeatAndDrag)
{
    QXTestApplication();
    int threshold = QApplication::startDragDistance();
    // Each step: press/move/release/tick at y; ticks call the timer's handler.
    struct Step
    {
        char Action; // p press, m move, r release, d delay tick, i interval tick, R right press
        int Y;
    };
    struct Case
    {
        const char *Name;
        std::vector<Step> Steps;
        const char *Events;
    };
    // The control is 24 high, so y 11 is the last row of the upper arrow and 12 the first of the
    // lower. In the drag case the move that reaches the threshold only starts the drag; deltas
    // then count from there, positive upwards, so 3 up and 2 down gives (3)(-2).
    const Case cases[] = {
        {"upper half", {{'p', 11}, {'r', 11}}, "U"},
        {"half height is the lower arrow", {{'p', 12}, {'r', 12}}, "D"},
        {"repeats after the delay", {{'p', 2}, {'d', 0}, {'i', 0}, {'i', 0}, {'r', 2}}, "UUU"},
        {"drag gives deltas and an end",
         {{'p', 20},
          {'m', 20 - threshold},
          {'m', 17 - threshold},
          {'m', 19 - threshold},
          {'r', 19 - threshold}},
         "D(3)(-2)E"},
        {"a small move is no drag", {{'p', 20}, {'m', 21}, {'r', 21}}, "D"},
        {"right button does nothing", {{'R', 2}, {'r', 2}}, ""},
    };
    for (const Case &c : cases) {
        TQXUpDown control;
        UpDownProbe probe(control);
        for (const Step &step : c.Steps) {
            switch (step.Action) {
            case 'p':
                QXPress(&control, 3, step.Y);
                break;
            case 'R':
                QXPress(&control, 3, step.Y, Qt::RightButton);
                break;
            case 'm':
                QXMove(&control, 3, step.Y);
                break;
            case 'r':
                QXRelease(&control, 3, step.Y);
                break;
            case 'd':
                control.OnRepeatDelayTimer();
                break;
            case 'i':
                control.OnRepeatIntervalTimer();
                break;
            }
        }
        EXPECT_EQ(probe.Events, c.Events) << c.Name;
        // Each case ends with a release, after which no timer may remain.
        EXPECT_EQ(control.GetRepeatTimer(), nullptr) << c.Name;
    }
}

TEST(UpDown, FlatFacesReadBackAndAHeldLowerArrowShowsPressed)
{
    QXTestApplication();
    TQXUpDown control;
    EXPECT_FALSE(control.GetFlatDown());
    EXPECT_FALSE(control.GetFlatUp());
    control.SetFlatDown(true);
    control.SetFlatUp(true);
    EXPECT_TRUE(control.GetFlatDown());
    EXPECT_TRUE(control.GetFlatUp());
    EXPECT_FALSE(control.GetDownPressed());
    QXPress(&control, 3, 20);
    EXPECT_TRUE(control.GetDownPressed());
    EXPECT_FALSE(control.GetUpPressed());
    QXRelease(&control, 3, 20);
    EXPECT_FALSE(control.GetDownPressed());
}

TEST(UpDown, RepeatTimerLivesFromPressUntilDragOrRelease)
{
    QXTestApplication();
    TQXUpDown control;
    control.SetRepeatDelay(600);
    control.SetRepeatInterval(80);
    QXPress(&control, 3, 2);
    // ASSERT leaves the test on a null timer, since the lines below dereference it.
    ASSERT_NE(control.GetRepeatTimer(), nullptr);
    EXPECT_EQ(control.GetRepeatTimer()->interval(), 600);
    EXPECT_TRUE(control.GetRepeatTimer()->isActive());
    control.OnRepeatDelayTimer();
    EXPECT_EQ(control.GetRepeatTimer()->interval(), 80);
    QXMove(&control, 3, 2 + QApplication::startDragDistance());
    EXPECT_TRUE(control.GetDragging());
    EXPECT_EQ(control.GetRepeatTimer(), nullptr);
    // y 40 lies below the 24-high control, yet the release must still end the drag and free the
    // arrow.
    QXRelease(&control, 3, 40);
    EXPECT_FALSE(control.GetDragging());
    EXPECT_FALSE(control.GetUpPressed());
}

TEST(UpDown, HeldArrowRepeatsOnTheRealTimer)
{
    QXTestApplication();
    TQXUpDown control;
    UpDownProbe probe(control);
    control.SetRepeatDelay(50);
    control.SetRepeatInterval(50);
    QXPress(&control, 3, 20);
    QTest::qWait(400);
    QXRelease(&control, 3, 20);
    // The pointer stays still, so each event is a one-letter click and the string length is the
    // click count. The bound of 3 is well under what 400 ms allows at 50 ms a repeat, which
    // tolerates late timer events.
    size_t clicks = probe.Events.size();
    EXPECT_GE(clicks, 3u);
    // This wait covers three intervals, so a timer that outlived the release would add clicks.
    QTest::qWait(150);
    EXPECT_EQ(probe.Events.size(), clicks); // nothing after the release
}

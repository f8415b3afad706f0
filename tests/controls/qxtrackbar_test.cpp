/*
 * Checks a slider's rounding, range, key and mouse handling, and its mapping between values and
 * pixels. A fresh bar starts at position 50 in 0..100 with a step of 1, and many expected numbers
 * build on those defaults. Positions set in code must be silent, while a key or drag that changes
 * the position must call OnScroll, so the tests count those calls.
 */
#include "qxtrackbar.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

TEST(TrackBar, RoundSnapsHalvesAwayFromZero)
{
    struct Case
    {
        double Value, Step, Result;
    };
    // A value goes to the nearest multiple of the step: 62 / 25 is 2.48, giving 50, while 65 / 25
    // is 2.6, giving 75. Halves move away from zero, so -7.5 by 5 is -10. A zero or negative step
    // leaves the value unchanged.
    const Case cases[] = {
        {49.5, 1, 50}, {-0.5, 1, -1}, {49.4, 1, 49},  {65, 25, 75},   {62, 25, 50},
        {52, 5, 50},   {0.3, 0, 0.3}, {0.3, -2, 0.3}, {-7.5, 5, -10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TQXTrackBar::Round(c.Value, c.Step), c.Result) << c.Value << " by " << c.Step;
}

TEST(TrackBar, RangeAndStepStartAsDocumentedAndReadBack)
{
    QXTestApplication();
    TQXTrackBar bar;
    EXPECT_EQ(bar.GetMin(), 0.0);
    EXPECT_EQ(bar.GetMax(), 100.0);
    EXPECT_EQ(bar.GetLineSize(), 1.0);
    bar.SetMin(-20);
    bar.SetMax(40);
    bar.SetLineSize(0.5);
    EXPECT_EQ(bar.GetMin(), -20.0);
    EXPECT_EQ(bar.GetMax(), 40.0);
    EXPECT_EQ(bar.GetLineSize(), 0.5);
    // The ends of the track follow the range.
    EXPECT_EQ(bar.ClientToPosition(bar.PositionToClient(-20)), -20.0);
    EXPECT_EQ(bar.ClientToPosition(bar.PositionToClient(40)), 40.0);
}

TEST(TrackBar, SettersClampRoundAndNeverFireOnScroll)
{
    QXTestApplication();
    TQXTrackBar bar;
    int scrolls = 0;
    bar.OnScroll = [&](QWidget *) { ++scrolls; };
    bar.SetPosition(49.5);
    EXPECT_EQ(bar.GetPosition(), 50);
    bar.SetMin(-10);
    bar.SetPosition(-0.5);
    EXPECT_EQ(bar.GetPosition(), -1);
    bar.SetPosition(150);
    EXPECT_EQ(bar.GetPosition(), 100);
    bar.SetMin(120);
    EXPECT_EQ(bar.GetPosition(), 100); // Min above Position leaves it
    bar.SetMin(0);
    bar.SetPosition(52);
    // A new step also rounds the position already held, so 52 becomes 50 without another
    // SetPosition.
    bar.SetLineSize(5);
    EXPECT_EQ(bar.GetPosition(), 50);
    bar.SetLineSize(0);
    bar.SetPosition(12.34);
    EXPECT_EQ(bar.GetPosition(), 12.34);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(bar.size(), QSize(150, 34));
}

TEST(TrackBar, KeysMoveAndFireOnScroll)
{
    QXTestApplication();
    struct Case
    {
        double Start, Frequency, LineSize;
        int Key;
        double Result;
    };
    // The page results fit a move by Frequency, rounded to Frequency and then to LineSize.
    // PageDown from 40 reaches 65, which goes to 75; with a LineSize of 10 that becomes 80,
    // whereas rounding 65 straight to tens would give 70.
    const Case cases[] = {
        {40, 25, 1, Qt::Key_PageDown, 75},  {40, 25, 1, Qt::Key_PageUp, 25},
        {40, 25, 1, Qt::Key_End, 100},      {40, 25, 1, Qt::Key_Home, 0},
        {40, 25, 1, Qt::Key_Left, 39},      {40, 25, 1, Qt::Key_Up, 39},
        {40, 25, 1, Qt::Key_Right, 41},     {40, 25, 1, Qt::Key_Down, 41},
        {40, 25, 10, Qt::Key_PageDown, 80}, {100, 25, 1, Qt::Key_End, 100},
    };
    for (const Case &c : cases) {
        TQXTrackBar bar;
        bar.SetLineSize(c.LineSize);
        bar.SetFrequency(c.Frequency);
        bar.SetPosition(c.Start);
        int scrolls = 0;
        bar.OnScroll = [&](QWidget *sender) {
            EXPECT_EQ(sender, &bar);
            ++scrolls;
        };
        QXKey(&bar, c.Key);
        EXPECT_EQ(bar.GetPosition(), c.Result) << c.Key;
        EXPECT_EQ(scrolls, c.Result != c.Start ? 1 : 0) << c.Key;
    }
}

TEST(TrackBar, MouseInTheBandDragsTheThumb)
{
    QXTestApplication();
    TQXTrackBar bar; // track from 12 to 138 over 0..100
    int scrolls = 0;
    bar.OnScroll = [&](QWidget *) { ++scrolls; };
    QXPress(&bar, 75, 2);  // above the band
    QXPress(&bar, 75, 25); // below it
    EXPECT_FALSE(bar.GetDragging());
    EXPECT_EQ(bar.GetPosition(), 50);
    QXPress(&bar, 12, 5);
    EXPECT_TRUE(bar.GetDragging());
    EXPECT_EQ(bar.GetPosition(), 0);
    QXMove(&bar, 138, 30); // the drag follows x anywhere
    EXPECT_EQ(bar.GetPosition(), 100);
    QXRelease(&bar, 138, 30);
    QXMove(&bar, 75, 10, Qt::NoButton);
    EXPECT_EQ(bar.GetPosition(), 100);
    // One scroll for the press that jumps from 50 to 0, one for the drag to 100; the buttonless
    // move after the release adds none.
    EXPECT_EQ(scrolls, 2);
}

TEST(TrackBar, MappingAndTicks)
{
    QXTestApplication();
    TQXTrackBar bar;
    // The default width of 150 keeps 12 pixels free at each end, leaving 126 for the range: 50
    // lands on 12 + 126 / 2 = 75.
    EXPECT_EQ(bar.PositionToClient(0), 12);
    EXPECT_EQ(bar.PositionToClient(100), 138);
    EXPECT_EQ(bar.PositionToClient(50), 75);
    EXPECT_EQ(bar.ClientToPosition(75), 50);
    struct Case
    {
        double Frequency;
        size_t Ticks;
    };
    const Case cases[] = {{0.5, 0}, {1, 101}, {50, 3}, {30, 5}};
    for (const Case &c : cases) {
        bar.SetFrequency(c.Frequency);
        EXPECT_EQ(bar.TickValues().size(), c.Ticks) << c.Frequency;
    }
    // Min and Max are now both 0, and a width of 24 leaves no track between the margins, so both
    // mappings meet an empty span they must not divide by.
    bar.SetMax(0);
    EXPECT_EQ(bar.PositionToClient(0), 0);
    bar.resize(24, 34);
    EXPECT_EQ(bar.ClientToPosition(30), 0.0);
    bar.grab(); // paints with Min equal to Max
}

/*
 * Checks a scroll box that looks onto a virtual area, 4000 by 4000 at first, through a control of
 * 200 by 200. The area's size decides which bars show, the bars take room from the display, and
 * display and area together limit the position. The offset is what drawing must subtract: it
 * equals the position while scrolling and turns negative when a smaller area is centred. Moves of
 * the bars reach the box through OnHorizScroll and OnVertScroll or through a change of the bar's
 * value.
 */
#include "qxscrollbox.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

TEST(ScrollBox, BarsShowOnlyWhereTheAreaIsLarger)
{
    QXTestApplication();
    struct Case
    {
        int VirtualWidth, VirtualHeight;
        bool Horizontal, Vertical;
    };
    // A bar needs an area larger than 200, so 200 shows none and 201 does. The room lost to one
    // bar does not call up the other: 201x195 keeps only the horizontal one, although that lowers
    // the display height.
    const Case cases[] = {{4000, 4000, true, true}, {100, 100, false, false}, {4000, 100, true, false},
                          {100, 4000, false, true}, {200, 199, false, false}, {201, 195, true, false}};
    for (const Case &c : cases) {
        TQXScrollBox box;
        box.SetVirtualWidth(c.VirtualWidth);
        box.SetVirtualHeight(c.VirtualHeight);
        // The box is not shown, so isVisible would be false throughout; isVisibleTo tells whether
        // the bar would show with it.
        EXPECT_EQ(box.GetHorizontalBar()->isVisibleTo(&box), c.Horizontal)
            << c.VirtualWidth << "x" << c.VirtualHeight;
        EXPECT_EQ(box.GetVerticalBar()->isVisibleTo(&box), c.Vertical)
            << c.VirtualWidth << "x" << c.VirtualHeight;
        int extent = box.GetVerticalBar()->width();
        EXPECT_EQ(box.GetDisplayWidth(), 200 - (c.Vertical ? extent : 0));
        EXPECT_EQ(box.GetDisplayHeight(), 200 - (c.Horizontal ? box.GetHorizontalBar()->height() : 0));
    }
}

TEST(ScrollBox, PositionStaysInsideTheArea)
{
    QXTestApplication();
    TQXScrollBox box;
    int w = box.GetDisplayWidth();
    int h = box.GetDisplayHeight();
    box.SetPosition(10000, 10000);
    EXPECT_EQ(box.GetHorizontalPosition(), 4000 - w);
    EXPECT_EQ(box.GetVerticalPosition(), 4000 - h);
    EXPECT_EQ(box.GetHorizontalBar()->value(), 4000 - w);
    EXPECT_EQ(box.GetHorizontalOffset(), 4000 - w);
    box.SetPosition(-5, 30);
    EXPECT_EQ(box.GetHorizontalPosition(), 0);
    EXPECT_EQ(box.GetVerticalPosition(), 30);
    box.SetPosition(1000, 30);
    box.SetVirtualWidth(1000); // pulls the position back
    EXPECT_EQ(box.GetHorizontalPosition(), 1000 - w);
    box.SetVirtualWidth(150); // the bar goes away and the position with it
    EXPECT_EQ(box.GetHorizontalPosition(), 0);
    EXPECT_FALSE(box.GetHorizontalBar()->isVisibleTo(&box));
}

TEST(ScrollBox, PropertiesStartAsDocumentedAndReadBack)
{
    QXTestApplication();
    TQXScrollBox box;
    EXPECT_EQ(box.GetVirtualWidth(), 4000);
    EXPECT_EQ(box.GetVirtualHeight(), 4000);
    EXPECT_TRUE(box.GetCentreHorizontally());
    EXPECT_TRUE(box.GetCentreVertically());
    EXPECT_TRUE(box.GetEraseBorders());
    EXPECT_TRUE(box.GetTracking());
    // Each position on its own, clamped into the area.
    box.SetHorizontalPosition(120);
    box.SetVerticalPosition(-8);
    EXPECT_EQ(box.GetHorizontalPosition(), 120);
    EXPECT_EQ(box.GetVerticalPosition(), 0);
    box.SetVerticalPosition(70);
    EXPECT_EQ(box.GetHorizontalPosition(), 120);
    EXPECT_EQ(box.GetVerticalPosition(), 70);
    box.SetHorizontalPosition(100000);
    EXPECT_EQ(box.GetHorizontalPosition(), 4000 - box.GetDisplayWidth());

    // A lower area sits at the top once it is not centred.
    box.SetVirtualWidth(100);
    box.SetVirtualHeight(100);
    // (100 - 200) / 2 = -50: the area starts 50 pixels inside the box.
    EXPECT_EQ(box.GetVerticalOffset(), -50);
    box.SetCentreVertically(false);
    EXPECT_FALSE(box.GetCentreVertically());
    EXPECT_EQ(box.GetVerticalOffset(), 0);
    EXPECT_EQ(box.GetHorizontalOffset(), -50);
    box.SetEraseBorders(false);
    EXPECT_FALSE(box.GetEraseBorders());
    box.SetTracking(false);
    EXPECT_FALSE(box.GetTracking());
}

TEST(ScrollBox, SmallAreaIsCentredWithMarginsFilled)
{
    QXTestApplication();
    TQXScrollBox box;
    box.SetVirtualWidth(100);
    box.SetVirtualHeight(100);
    EXPECT_EQ(box.GetHorizontalOffset(), -50);
    EXPECT_EQ(box.GetVerticalOffset(), -50);
    // Built from two corners, a QRect includes both, so 50 to 149 is 100 pixels.
    EXPECT_EQ(box.GetDisplayBounds(), QRect(QPoint(50, 50), QPoint(149, 149)));
    std::vector<QPoint> drawnAt;
    box.OnPaint = [&](QWidget *sender) {
        TQXScrollBox *self = static_cast<TQXScrollBox *>(sender);
        // The canvas counts from the box's corner, not the area's, so the handler subtracts the
        // offset itself: 0 - (-50) = 50.
        self->GetVirtualCanvas()->fillRect(-self->GetHorizontalOffset(), -self->GetVerticalOffset(), 100, 100,
                                           Qt::red);
    };
    QImage picture = box.grab().toImage();
    QColor face = box.palette().color(QPalette::Button);
    EXPECT_EQ(picture.pixelColor(10, 10), face);
    EXPECT_EQ(picture.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(190, 100), face);
    box.SetCentreHorizontally(false);
    EXPECT_EQ(box.GetHorizontalOffset(), 0);
}

TEST(ScrollBox, ScrollBarMovesFollowOrWaitForTheRelease)
{
    QXTestApplication();
    for (bool tracking : {true, false}) {
        TQXScrollBox box;
        box.show();
        // Paints are counted below, and an unexposed window may get none.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.SetTracking(tracking);
        int paints = box.GetPaintCount();
        int position = 300;
        // Plays the bar's part by calling the handler. No events are processed before the count is
        // read, so with tracking the box must repaint within the call.
        box.OnHorizScroll(box.GetHorizontalBar(), scTrack, position);
        EXPECT_EQ(box.GetHorizontalPosition(), tracking ? 300 : 0);
        EXPECT_EQ(box.GetPaintCount() > paints, tracking);
        position = 10000;
        // The final position is applied in both modes. It is passed as a variable because the
        // limited value comes back through it.
        box.OnVertScroll(box.GetVerticalBar(), scPosition, position);
        EXPECT_EQ(position, 4000 - box.GetDisplayHeight()); // written back for the bar
        EXPECT_EQ(box.GetVerticalPosition(), position);
    }
    TQXScrollBox box;
    box.GetVerticalBar()->setValue(120); // the user's move arrives through the bar
    EXPECT_EQ(box.GetVerticalPosition(), 120);
    EXPECT_EQ(box.GetVerticalOffset(), 120);
}

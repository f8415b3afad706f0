/*
 * Checks how a panel places its child widgets in a row or a column, by comparing their positions
 * with worked-out ones. The children form one block, summed from their sizes and the gaps, which
 * is aligned along the row or column; across it each child is aligned on its own. A border counts
 * where the children are aligned to its side, and a setter, a resize or a child's removal lays
 * everything out again. The last test turns to two related panels and how they fill their
 * background.
 */
#include "qxpanel.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

namespace {

// Creation order is the order of places in the layout. The panel is the parent and deletes the
// children, so the returned pointers are only borrowed and end with it.
std::vector<QWidget *> AddChildren(QWidget *panel, const std::vector<QSize> &sizes)
{
    std::vector<QWidget *> children;
    for (QSize size : sizes) {
        QWidget *child = new QWidget(panel);
        child->resize(size);
        children.push_back(child);
    }
    return children;
}

} // namespace

TEST(DistributingPanel, PlacesChildrenInRowsAndColumns)
{
    QXTestApplication();
    struct Case
    {
        const char *Name;
        TQXDistributionType Type;
        TQXHorizDistribution Horiz;
        TQXVertDistribution Vert;
        QSize Panel;
        std::vector<QSize> Children;
        std::vector<QPoint> Places;
    };
    // The centred row is 50 + 60 + 70 plus two gaps of 4 = 188 wide, so it starts at (300 - 188) /
    // 2 = 56 and goes on at 56 + 50 + 4 = 110. To the right it starts at 300 - 4 - 188 = 108. The
    // centred column is 34 high and starts at 33, with each child centred by its own width: (100 -
    // 20) / 2 = 40, then 35.
    const Case cases[] = {
        {"centred row",
         dtHorizontal,
         hdCentre,
         vdCentre,
         {300, 40},
         {{50, 20}, {60, 20}, {70, 20}},
         {{56, 10}, {110, 10}, {174, 10}}},
        {"right row",
         dtHorizontal,
         hdRight,
         vdTop,
         {300, 40},
         {{50, 20}, {60, 20}, {70, 20}},
         {{108, 4}, {162, 4}, {226, 4}}},
        {"left row at the bottom",
         dtHorizontal,
         hdLeft,
         vdBottom,
         {300, 40},
         {{50, 20}, {60, 10}},
         {{4, 16}, {58, 26}}},
        {"odd remainder dropped", dtHorizontal, hdLeft, vdCentre, {300, 40}, {{10, 21}}, {{4, 9}}},
        {"centred column",
         dtVertical,
         hdCentre,
         vdCentre,
         {100, 100},
         {{20, 10}, {30, 20}},
         {{40, 33}, {35, 47}}},
        {"column from the top, right",
         dtVertical,
         hdRight,
         vdTop,
         {100, 100},
         {{20, 10}, {30, 20}},
         {{76, 4}, {66, 18}}},
        {"column at the bottom, left",
         dtVertical,
         hdLeft,
         vdBottom,
         {100, 100},
         {{20, 10}, {30, 20}},
         {{4, 62}, {4, 76}}},
    };
    for (const Case &c : cases) {
        TQXPanel panel;
        panel.resize(c.Panel);
        std::vector<QWidget *> children = AddChildren(&panel, c.Children);
        panel.SetHorizDistribution(c.Horiz);
        panel.SetVertDistribution(c.Vert);
        panel.SetDistributionType(c.Type);
        panel.DistributeControls();
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->pos(), c.Places[i]) << c.Name << " child " << i;
    }
}

// Each border and gap starts at 4, reads back what was set and lays the
// children out again at once.
TEST(DistributingPanel, BordersAndGapsReadBackAndLayOutAtOnce)
{
    QXTestApplication();
    struct Case
    {
        const char *Name;
        TQXDistributionType Type;
        TQXHorizDistribution Horiz;
        TQXVertDistribution Vert;
        void (TQXPanel::*Set)(int);
        int (TQXPanel::*Get)() const;
        std::vector<QPoint> Places; // with the value 10
    };
    // A 300 x 100 panel with children of 50 x 20 and 60 x 20.
    const Case cases[] = {
        {"left border",
         dtHorizontal,
         hdLeft,
         vdCentre,
         &TQXPanel::SetLeftBorder,
         &TQXPanel::GetLeftBorder,
         {{10, 40}, {64, 40}}},
        {"right border",
         dtHorizontal,
         hdRight,
         vdCentre,
         &TQXPanel::SetRightBorder,
         &TQXPanel::GetRightBorder,
         {{176, 40}, {230, 40}}},
        {"top border",
         dtHorizontal,
         hdLeft,
         vdTop,
         &TQXPanel::SetTopBorder,
         &TQXPanel::GetTopBorder,
         {{4, 10}, {58, 10}}},
        {"bottom border",
         dtHorizontal,
         hdLeft,
         vdBottom,
         &TQXPanel::SetBottomBorder,
         &TQXPanel::GetBottomBorder,
         {{4, 70}, {58, 70}}},
        {"gap in a row",
         dtHorizontal,
         hdLeft,
         vdTop,
         &TQXPanel::SetHorizGap,
         &TQXPanel::GetHorizGap,
         {{4, 4}, {64, 4}}},
        {"gap in a column",
         dtVertical,
         hdLeft,
         vdTop,
         &TQXPanel::SetVertGap,
         &TQXPanel::GetVertGap,
         {{4, 4}, {4, 34}}},
    };
    // Only the named property moves from 4 to 10. The right border, for one, puts the block of 50
    // + 4 + 60 = 114 at 300 - 10 - 114 = 176, and the bottom border puts the children at 100 - 10
    // - 20 = 70.
    for (const Case &c : cases) {
        TQXPanel panel;
        EXPECT_EQ((panel.*c.Get)(), 4) << c.Name;
        panel.resize(300, 100);
        std::vector<QWidget *> children = AddChildren(&panel, {{50, 20}, {60, 20}});
        panel.SetHorizDistribution(c.Horiz);
        panel.SetVertDistribution(c.Vert);
        panel.SetDistributionType(c.Type);
        EXPECT_EQ(panel.GetHorizDistribution(), c.Horiz) << c.Name;
        EXPECT_EQ(panel.GetVertDistribution(), c.Vert) << c.Name;
        EXPECT_EQ(panel.GetDistributionType(), c.Type) << c.Name;
        (panel.*c.Set)(10);
        EXPECT_EQ((panel.*c.Get)(), 10) << c.Name;
        // No call of DistributeControls comes before this, so the setter itself must have moved
        // the children.
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->pos(), c.Places[i]) << c.Name << " child " << i;
    }
    TQXPanel fresh;
    EXPECT_EQ(fresh.GetHorizDistribution(), hdCentre);
    EXPECT_EQ(fresh.GetVertDistribution(), vdCentre);
    EXPECT_EQ(fresh.GetDistributionType(), dtHorizontal);
}

TEST(DistributingPanel, LaysOutOnResizeAndRemovalButNotWithNone)
{
    QXTestApplication();
    TQXPanel panel;
    panel.resize(300, 40);
    std::vector<QWidget *> children = AddChildren(&panel, {{50, 20}, {60, 20}, {70, 20}});
    panel.show(); // a hidden widget gets its resize events only when shown
    panel.resize(400, 40);
    EXPECT_EQ(children[0]->x(), 106); // (400 - 188) / 2
    // The panel must lay out within the delete, as no events are processed before the check. 50 +
    // 70 and one gap leave a row of 124. children[1] dangles from here on, so only 0 and 2 are
    // read.
    delete children[1];
    EXPECT_EQ(children[0]->x(), 138); // (400 - 124) / 2
    EXPECT_EQ(children[2]->x(), 192);
    panel.SetDistributionType(dtNone);
    children[0]->move(1, 1);
    panel.resize(500, 60);
    EXPECT_EQ(children[0]->pos(), QPoint(1, 1));
    panel.SetHorizGap(10); // a property change lays out, but dtNone places nothing
    EXPECT_EQ(children[0]->pos(), QPoint(1, 1));
}

TEST(DistributingPanel, SizeGripStaysInTheCornerOutsideTheLayout)
{
    QXTestApplication();
    TQXPanel panel;
    panel.resize(300, 40);
    std::vector<QWidget *> children = AddChildren(&panel, {{50, 20}});
    panel.show();
    panel.SetResizer(true);
    ASSERT_TRUE(panel.GetResizer());
    // The grip is 16 by 16, so its corner is 300 - 16 = 284 and 40 - 16 = 24.
    EXPECT_EQ(panel.GetSizeGrip()->pos(), QPoint(284, 24));
    // Counted as a child, the grip would widen the row to 50 + 4 + 16 = 70 and move its start to
    // 115.
    panel.DistributeControls();
    EXPECT_EQ(children[0]->x(), 125); // the grip is not laid out
    panel.resize(200, 50);
    EXPECT_EQ(panel.GetSizeGrip()->pos(), QPoint(184, 34));
    EXPECT_EQ(children[0]->x(), 75);
    panel.SetResizer(false);
    EXPECT_FALSE(panel.GetResizer());
    EXPECT_EQ(children[0]->x(), 75);
}

TEST(DistributingPanel, ControlAndPaintPanels)
{
    QXTestApplication();
    TQXControlPanel control;
    EXPECT_TRUE(control.GetEraseBackground());
    control.SetEraseBackground(false);
    EXPECT_FALSE(control.autoFillBackground());
    TQXPaintPanel paint;
    paint.resize(20, 10);
    EXPECT_FALSE(paint.GetEraseBackground());
    QXSetColor(&paint, Qt::red);
    // Without a handler the panel shows its own colour; grab paints the panel although it is not
    // shown.
    EXPECT_EQ(paint.grab().toImage().pixelColor(5, 5), QColor(Qt::red));
    int painted = 0;
    paint.OnPaint = [&](QWidget *sender) {
        ++painted;
        // Qt lets a painter work on a widget only during its paint event, so the handler must draw
        // before it returns. The temporary painter ends with the statement.
        QPainter(static_cast<QWidget *>(sender)).fillRect(0, 0, 20, 10, Qt::blue);
    };
    EXPECT_EQ(paint.grab().toImage().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(painted, 1);
}

#include "qxpanel.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

namespace {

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

TEST(DistributingPanel, LaysOutOnResizeAndRemovalButNotWithNone)
{
    QXTestApplication();
    TQXPanel panel;
    panel.resize(300, 40);
    std::vector<QWidget *> children = AddChildren(&panel, {{50, 20}, {60, 20}, {70, 20}});
    panel.show(); // a hidden widget gets its resize events only when shown
    panel.resize(400, 40);
    EXPECT_EQ(children[0]->x(), 106); // (400 - 188) / 2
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
    EXPECT_EQ(panel.GetSizeGrip()->pos(), QPoint(284, 24));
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
    EXPECT_EQ(paint.grab().toImage().pixelColor(5, 5), QColor(Qt::red));
    int painted = 0;
    paint.OnPaint = [&](QWidget *sender) {
        ++painted;
        QPainter(static_cast<QWidget *>(sender)).fillRect(0, 0, 20, 10, Qt::blue);
    };
    EXPECT_EQ(paint.grab().toImage().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(painted, 1);
}

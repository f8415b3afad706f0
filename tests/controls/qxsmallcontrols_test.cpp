/*
 * Checks three small controls: a group box whose check box enables its children, a button with
 * dots or an arrow, and a size grip. In the group, checking from code passes each child to
 * OnEnableControl, while a click on the box sets them all alike. The button gets mouse events sent
 * straight to it, and painting is run by grabbing pictures.
 */
#include "qxgroupcheckbox.h"
#include "qxmorebutton.h"
#include "qxsizegrip.h"

#include "qxtestsupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

TEST(GroupCheckBox, CheckingFromCodeAsksOnEnableControlClickingDoesNot)
{
    QXTestApplication();
    TQXGroupCheckBox group;
    QLineEdit *first = new QLineEdit(&group);
    QLineEdit *second = new QLineEdit(&group);
    EXPECT_TRUE(group.GetChecked());
    EXPECT_EQ(group.size(), QSize(185, 145));

    group.SetChecked(false);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(second->isEnabled());
    group.SetChecked(true); // no handler: all enabled
    EXPECT_TRUE(first->isEnabled());
    EXPECT_TRUE(second->isEnabled());

    std::vector<QWidget *> asked;
    group.OnEnableControl = [&](QWidget *sender, QWidget *control, bool &enable) {
        EXPECT_EQ(sender, &group);
        asked.push_back(control);
        enable = control != second;
    };
    // Unchecking disables without asking, so only the checking that follows adds to asked. The
    // group's own check box is not offered to the handler.
    group.SetChecked(false);
    group.SetChecked(true);
    EXPECT_EQ(asked, (std::vector<QWidget *>{first, second}));
    EXPECT_TRUE(first->isEnabled());
    EXPECT_FALSE(second->isEnabled());

    // The user's click unchecks and checks again: all follow the box.
    QCheckBox *box = group.GetCheckBox();
    box->click();
    EXPECT_FALSE(group.GetChecked());
    EXPECT_FALSE(first->isEnabled());
    box->click();
    EXPECT_TRUE(second->isEnabled());
    // Still 2: the clicks did not go through the handler, which is why second is enabled again
    // although the handler refuses it.
    EXPECT_EQ(asked.size(), 2u);

    // Now differs from the checked state, so a pass over the children would enable it again.
    second->setEnabled(false);
    group.SetChecked(true); // unchanged: no child touched
    EXPECT_FALSE(second->isEnabled());
}

TEST(GroupCheckBox, CaptionSizesTheBoxOnlyWhenItChanges)
{
    QXTestApplication();
    TQXGroupCheckBox group;
    group.SetCaption("&Embedded image");
    EXPECT_EQ(group.GetCaption(), "&Embedded image");
    EXPECT_EQ(group.GetCheckBox()->text(), "&Embedded image");
    int width = group.GetCheckBox()->width();
    // The ampersand marks the access key and is not drawn, so the width is measured without it.
    EXPECT_GE(width, group.GetCheckBox()->fontMetrics().horizontalAdvance("Embedded image") + 20);
    // The extra 7 pixels serve as a mark: they would be lost if setting the same caption measured
    // the box again.
    group.GetCheckBox()->resize(width + 7, group.GetCheckBox()->height());
    group.SetCaption("&Embedded image");
    EXPECT_EQ(group.GetCheckBox()->width(), width + 7);
    group.SetCaption("A much longer caption for the group");
    EXPECT_GT(group.GetCheckBox()->width(), width + 7);
}

TEST(MoreButton, LeftReleaseClicksWhereverThePointerIs)
{
    QXTestApplication();
    struct Case
    {
        const char *Name;
        Qt::MouseButton Button;
        QPoint Release;
        int Clicks;
    };
    const Case cases[] = {
        {"inside", Qt::LeftButton, {8, 8}, 1},
        {"released outside", Qt::LeftButton, {50, 50}, 1},
        {"right button", Qt::RightButton, {8, 8}, 0},
    };
    for (const Case &c : cases) {
        TQXMoreButton button;
        int clicks = 0, downs = 0;
        button.OnClick = [&](QWidget *) { ++clicks; };
        button.OnMouseDown = [&](QWidget *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
        QXPress(&button, 8, 8, c.Button);
        EXPECT_EQ(button.GetPressed(), c.Button == Qt::LeftButton) << c.Name;
        // The button is 16 by 16, so (50, 50) is outside, and a left release still clicks there.
        // The right button fires OnMouseDown but neither presses the button nor clicks it.
        QXRelease(&button, c.Release.x(), c.Release.y(), c.Button);
        EXPECT_EQ(clicks, c.Clicks) << c.Name;
        EXPECT_EQ(downs, 1) << c.Name;
        EXPECT_FALSE(button.GetPressed()) << c.Name;
    }
}

TEST(MoreButton, FaceAndFlatnessStartAsDocumentedAndReadBack)
{
    QXTestApplication();
    TQXMoreButton button;
    EXPECT_EQ(button.GetStyle(), mbsDots);
    EXPECT_FALSE(button.GetFlatDown());
    EXPECT_FALSE(button.GetFlatUp());
    button.SetStyle(mbsDownArrow);
    button.SetFlatDown(true);
    button.SetFlatUp(true);
    EXPECT_EQ(button.GetStyle(), mbsDownArrow);
    EXPECT_TRUE(button.GetFlatDown());
    EXPECT_TRUE(button.GetFlatUp());
}

TEST(MoreButton, DotsAndArrowPaint)
{
    QXTestApplication();
    for (TQXMoreButtonStyle style : {mbsDots, mbsDownArrow})
        for (bool enabled : {true, false}) {
            TQXMoreButton button;
            button.SetStyle(style);
            button.setEnabled(enabled);
            QImage picture = button.grab().toImage();
            EXPECT_EQ(picture.size(), QSize(16, 16));
            if (style == mbsDots) {
                // This pixel belongs to a dot. Enabled dots take the active button text colour,
                // disabled ones the disabled window text colour.
                EXPECT_EQ(picture.pixelColor(4, 7),
                          button.palette().color(enabled ? QPalette::Active : QPalette::Disabled,
                                                 enabled ? QPalette::ButtonText : QPalette::WindowText));
            }
        }
    TQXSizeGrip grip;
    EXPECT_EQ(grip.size(), QSize(16, 16));
    // Runs the grip's painting once; the picture is not looked at.
    grip.grab();
}

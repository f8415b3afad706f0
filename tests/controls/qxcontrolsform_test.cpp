/*
 * Puts the controls on one fixed-size dialog and checks how they behave together under the
 * keyboard. The form struct builds and names the controls with two small helpers; the tests show
 * it as the active window, because focus and key events depend on that, and then ask for layout
 * faults, tab order and access keys, or type into the number edit. Controls are found and reported
 * by object name, so the names in the form and in the expectations must agree. The application
 * must exist before a form is made.
 */
#include "qxedit.h"
#include "qxgroupcheckbox.h"
#include "qxmorebutton.h"
#include "qxpanel.h"
#include "qxscrollbox.h"
#include "qxsizegrip.h"
#include "qxtrackbar.h"
#include "qxupdown.h"
#include "qxweblabel.h"

#include "qxtestsupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

template <typename T> T *Place(QWidget *parent, const char *name, int x, int y)
{
    T *control = new T(parent);
    control->setObjectName(name);
    control->move(x, y);
    return control;
}

// The buddy is what gives the "&" letter in the text its effect: pressing it moves the focus
// there. No layout manages the label, so adjustSize has to fit it to its text.
QLabel *Caption(QWidget *parent, const char *name, const char *text, int x, int y, QWidget *buddy)
{
    QLabel *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    label->setBuddy(buddy);
    return label;
}

// A form holding one of every control, laid out as a form of the program
// would place them.
struct ControlsForm
{
    ControlsForm()
    {
        Form.setObjectName("ControlsForm");
        Form.setWindowTitle("Controls");
        Form.setFixedSize(560, 400);
        auto *edit = Place<TQXEdit>(&Form, "NumberEdit", 90, 12);
        // The buddy is the inner edit part, while the access key test expects the name of the
        // outer control.
        Caption(&Form, "NumberLabel", "&Number:", 12, 15, edit->GetEditPart());
        auto *track = Place<TQXTrackBar>(&Form, "TrackBar", 90, 44);
        Caption(&Form, "TrackLabel", "&Slider:", 12, 52, track);
        Place<TQXUpDown>(&Form, "UpDown", 250, 12);
        auto *group = Place<TQXGroupCheckBox>(&Form, "Group", 12, 90);
        group->SetCaption("&Group");
        auto *inner = Place<QLineEdit>(group, "GroupEdit", 10, 30);
        inner->resize(120, 24);
        Place<TQXMoreButton>(group, "MoreButton", 140, 34);
        auto *panel = Place<TQXPanel>(&Form, "Panel", 210, 90);
        panel->resize(330, 40);
        panel->SetResizer(true);
        auto *first = new QPushButton("&First", panel);
        first->setObjectName("FirstButton");
        auto *second = new QPushButton("Se&cond", panel);
        second->setObjectName("SecondButton");
        // The buttons are given no position of their own, so this has to come after both are made.
        panel->DistributeControls();
        auto *control = Place<TQXControlPanel>(&Form, "ControlPanel", 210, 140);
        control->resize(150, 40);
        auto *paint = Place<TQXPaintPanel>(&Form, "PaintPanel", 370, 140);
        paint->resize(170, 40);
        QXSetColor(paint, QColor(200, 220, 255));
        auto *box = Place<TQXScrollBox>(&Form, "ScrollBox", 210, 190);
        box->resize(200, 120);
        box->SetVirtualWidth(600);
        box->SetVirtualHeight(400);
        // Content coordinates become canvas ones by subtracting the scroll offset: scrolled right
        // by 100, the grid line at 150 is drawn at 50.
        box->OnPaint = [](QWidget *sender) {
            auto *self = static_cast<TQXScrollBox *>(sender);
            QPainter *canvas = self->GetVirtualCanvas();
            canvas->fillRect(self->rect(), Qt::white);
            canvas->setPen(QColor(160, 180, 220));
            for (int x = 0; x <= 600; x += 50)
                canvas->drawLine(x - self->GetHorizontalOffset(), 0, x - self->GetHorizontalOffset(), 400);
            for (int y = 0; y <= 400; y += 50)
                canvas->drawLine(0, y - self->GetVerticalOffset(), 600, y - self->GetVerticalOffset());
        };
        auto *label = Place<TQXWebLabel>(&Form, "WebLabel", 12, 250);
        label->setText("Help pages");
        label->adjustSize();
        auto *image = Place<TQXWebImage>(&Form, "WebImage", 12, 280);
        QPixmap picture(60, 40);
        picture.fill(QColor(90, 140, 200));
        image->SetPicture(picture);
        auto *animation = Place<TQXImageAnimation>(&Form, "ImageAnimation", 100, 280);
        Frames = new TQXImageList(40, 40, &Form);
        for (QColor colour : {QColor(220, 90, 90), QColor(90, 200, 120)}) {
            QPixmap frame(40, 40);
            frame.fill(colour);
            Frames->Add(frame);
        }
        animation->SetImages(Frames);
        auto *grip = Place<TQXSizeGrip>(&Form, "SizeGrip", 544, 384);
        (void)grip;
    }
    QDialog Form;
    TQXImageList *Frames;
};

} // namespace

TEST(ControlsForm, EveryControlFitsWalksInReadingOrderAndAnswersItsAccessKey)
{
    QXTestApplication();
    ControlsForm form;
    ASSERT_TRUE(QXShowActive(&form.Form));
    EXPECT_EQ(QXLayoutFaults(&form.Form), std::vector<std::string>());
    QXSaveScreenshot(&form.Form, "controls");
    // The edit inside the group comes straight after the group itself. The up-down, the more
    // button and the web label are expected not to be tab stops.
    EXPECT_EQ(QXTabOrder(&form.Form), (std::vector<std::string>{"NumberEdit", "TrackBar", "Group",
                                                                "GroupEdit", "FirstButton", "SecondButton"}));
    struct Case
    {
        char Letter;
        const char *Control;
    };
    // 'n' is tried again at the end, after the other keys have been used.
    const Case cases[] = {{'n', "NumberEdit"},   {'f', "FirstButton"}, {'s', "TrackBar"},
                          {'c', "SecondButton"}, {'g', "Group"},       {'n', "NumberEdit"}};
    for (const Case &c : cases)
        EXPECT_EQ(QXAccessKeyTarget(&form.Form, c.Letter), c.Control) << c.Letter;
}

TEST(ControlsForm, ValueTypedOutOfRangeIsCorrectedVisiblyOnReturn)
{
    QXTestApplication();
    ControlsForm form;
    TQXEdit *edit = form.Form.findChild<TQXEdit *>("NumberEdit");
    edit->SetDecimalPlaces(0);
    edit->SetMin(1);
    edit->SetMax(25);
    edit->SetUseMin(true);
    edit->SetUseMax(true);
    ASSERT_TRUE(QXShowActive(&form.Form));
    edit->SetFocus();
    edit->SelectAll();
    // Keys go to whichever widget has the focus, which may be a part inside the control. SelectAll
    // makes them replace the old text.
    QTest::keyClicks(QApplication::focusWidget(), "40");
    // Typing alone corrects nothing: 40 stays until Return turns it into the maximum, 25.
    EXPECT_EQ(edit->GetText(), "40");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(edit->GetText(), "25");
    QImage shown = form.Form.grab().toImage();
    EXPECT_FALSE(shown.isNull());
    // Leaving the edit accepts as Return does.
    edit->SelectAll();
    // With 25 selected, 0 replaces it and falls below the minimum, so Tab turns it into 1.
    QTest::keyClicks(QApplication::focusWidget(), "0");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(edit->GetText(), "1");
}

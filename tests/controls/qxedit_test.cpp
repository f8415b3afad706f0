/*
 * Checks a numeric edit, made of a text part and a spinner, by sending it key and mouse events and
 * reading back its text, value and geometry. The text holds the state: typing changes it freely,
 * Return limits and formats it, and GetValue parses whatever stands there. OnChange is counted to
 * tell the user's actions, which can fire it, from setters called in code, which do not. Each test
 * calls QXTestApplication first, since Qt needs the application object before any widget.
 */
#include "qxedit.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Counts the calls of OnChange and keeps the last sender. The handler captures this, so a probe
// must stay where it was built and outlive every later change of the edit.
struct EditProbe
{
    explicit EditProbe(TQXEdit &edit)
    {
        edit.OnChange = [this](QWidget *sender) {
            ++Changes;
            Sender = sender;
        };
    }
    int Changes = 0;
    QWidget *Sender = nullptr;
};

} // namespace

TEST(NumericEdit, TypedTextIsAcceptedOnReturn)
{
    QXTestApplication();
    struct Case
    {
        const char *Typed;
        bool UseMin;
        double Min;
        bool UseMax;
        double Max;
        const char *Shown;
    };
    // An empty or non-numeric text counts as 0 before the limits apply: with a minimum of 5 it
    // becomes 5.00, while with a minimum of -5 "abc" stays at 0.00. Otherwise the leading number
    // is taken, so "12abc" gives 12 and "1e2" gives 100, and the result is rounded to two
    // decimals.
    const Case cases[] = {
        {"12abc", false, 0, false, 100, "12.00"}, {"", false, 0, false, 100, "0.00"},
        {"", true, 5, false, 100, "5.00"},        {"  -3.456", false, 0, false, 100, "-3.46"},
        {"500", false, 0, true, 100, "100.00"},   {"abc", true, -5, false, 100, "0.00"},
        {"1e2", false, 0, false, 1000, "100.00"},
    };
    for (const Case &c : cases) {
        TQXEdit edit;
        edit.SetUseMin(c.UseMin);
        edit.SetMin(c.Min);
        edit.SetUseMax(c.UseMax);
        edit.SetMax(c.Max);
        // Clears the starting text, so that the typed characters stand alone.
        edit.SetText("");
        EditProbe probe(edit);
        QXType(edit.GetEditPart(), c.Typed);
        EXPECT_EQ(edit.GetText(), c.Typed);
        QXKey(edit.GetEditPart(), Qt::Key_Return);
        EXPECT_EQ(edit.GetText(), c.Shown) << c.Typed;
        EXPECT_EQ(probe.Changes, 1) << c.Typed;
        EXPECT_EQ(probe.Sender, &edit);
    }
}

TEST(NumericEdit, UnacceptedTextReadsUnclamped)
{
    QXTestApplication();
    TQXEdit edit;
    edit.SetUseMax(true);
    edit.SetMax(100);
    edit.SetText("");
    QXType(edit.GetEditPart(), "500");
    // The limit belongs to acceptance, not to reading: 500 is parsed as typed although the maximum
    // of 100 is on, and only Return brings text and value down to it.
    EXPECT_EQ(edit.GetValue(), 500.0);
    QXKey(edit.GetEditPart(), Qt::Key_Return);
    EXPECT_EQ(edit.GetText(), "100.00");
    EXPECT_EQ(edit.GetValue(), 100.0);
}

TEST(NumericEdit, CodeSettersClampAndNeverFireOnChange)
{
    QXTestApplication();
    TQXEdit edit;
    EditProbe probe(edit);
    edit.SetValue(12.345);
    EXPECT_EQ(edit.GetText(), "12.35");
    edit.SetDecimalPlaces(12);
    EXPECT_EQ(edit.GetDecimalPlaces(), 9);
    // The value is taken from the shown text, so digits rounded away are gone: 12.345 became
    // 12.35, and nine decimals show 12.350000000, not 12.345000000. The requested 12 places were
    // cut to 9, the top of the range.
    EXPECT_EQ(edit.GetText(), "12.350000000");
    edit.SetDecimalPlaces(-1);
    EXPECT_EQ(edit.GetDecimalPlaces(), 0);
    EXPECT_EQ(edit.GetText(), "12");
    edit.SetMax(10);
    EXPECT_EQ(edit.GetText(), "12"); // UseMax still off
    edit.SetUseMax(true);
    EXPECT_EQ(edit.GetText(), "10");
    // Crossed limits are allowed: 10 is raised to the minimum of 20 and then lowered to the
    // maximum of 10.
    edit.SetMin(20);
    edit.SetUseMin(true);
    EXPECT_EQ(edit.GetText(), "10"); // the upper limit is applied last
    edit.SetIncrement(-1);
    EXPECT_EQ(edit.GetIncrement(), 0.0);
    EXPECT_EQ(probe.Changes, 0);
}

TEST(NumericEdit, SpinnerClicksStepAsShown)
{
    QXTestApplication();
    struct Case
    {
        double Start;
        double Increment;
        bool AtMax;
        int UpClicks;
        const char *Shown;
        int Changes;
    };
    // A click counts as a change only when the shown text differs. Four clicks of 0.001 come to
    // 5.004 at most, which still reads 5.00, so no change is reported.
    const Case cases[] = {
        {5, 1, false, 2, "7.00", 2},     {5, -1, false, 3, "5.00", 0}, // stored as 0: nothing moves
        {100, 1, true, 1, "100.00", 0},                                // at the limit
        {5, 0.001, false, 4, "5.00", 0},                               // below the shown precision
        {5, 0.25, false, 1, "5.25", 1},
    };
    for (const Case &c : cases) {
        TQXEdit edit;
        if (c.AtMax)
            edit.SetUseMax(true);
        edit.SetValue(c.Start);
        edit.SetIncrement(c.Increment);
        EditProbe probe(edit);
        TQXUpDown *spinner = edit.GetUpDown();
        for (int i = 0; i < c.UpClicks; ++i) {
            QXPress(spinner, 2, 1);
            QXRelease(spinner, 2, 1);
        }
        EXPECT_EQ(edit.GetText(), c.Shown) << c.Start << " " << c.Increment;
        EXPECT_EQ(probe.Changes, c.Changes) << c.Start << " " << c.Increment;
    }
    TQXEdit edit;
    edit.SetValue(5);
    // Two pixels above the lower edge is the down arrow, which takes the starting increment of 1
    // from 5.
    QXPress(edit.GetUpDown(), 2, edit.GetUpDown()->height() - 2);
    QXRelease(edit.GetUpDown(), 2, edit.GetUpDown()->height() - 2);
    EXPECT_EQ(edit.GetText(), "4.00");
}

TEST(NumericEdit, DraggingTheSpinnerScalesPixels)
{
    QXTestApplication();
    for (bool tracking : {false, true}) {
        TQXEdit edit;
        edit.SetValue(10);
        edit.SetMouseScale(0.5);
        edit.SetTracking(tracking);
        EditProbe probe(edit);
        TQXUpDown *spinner = edit.GetUpDown();
        int threshold = QApplication::startDragDistance();
        QXPress(spinner, 2, 15);
        EXPECT_EQ(edit.GetText(), "9.00");  // the press clicks the lower arrow
        QXMove(spinner, 2, 15 - threshold); // the drag starts here
        // Each pixel upwards adds the mouse scale to the value held when the drag began: 3 * 0.5 =
        // 1.5 on top of 9.00 gives 10.50. Pixels count from where the threshold was crossed, not
        // from the press, so returning to that point gives 9.00 again.
        QXMove(spinner, 2, 12 - threshold); // three pixels up
        EXPECT_EQ(edit.GetText(), "10.50");
        QXMove(spinner, 2, 15 - threshold); // back down
        EXPECT_EQ(edit.GetText(), "9.00");
        // Taken before the release to separate changes reported during the drag from the one at
        // its end. The text follows the pointer in both modes; tracking decides only when OnChange
        // fires.
        int beforeRelease = probe.Changes;
        QXRelease(spinner, 2, 15 - threshold);
        if (tracking) {
            EXPECT_EQ(beforeRelease, 3); // the click and both moves
            EXPECT_EQ(probe.Changes, 3);
        } else {
            EXPECT_EQ(beforeRelease, 1);
            EXPECT_EQ(probe.Changes, 2); // once on release, although back where it was
        }
    }
}

TEST(NumericEdit, ReturnGoesToAcceptOtherKeysToOnKeyDown)
{
    QXTestApplication();
    TQXEdit edit;
    std::vector<int> keys;
    int accepted = 0;
    // The key comes by reference, so the handler can stop it by setting it to 0. Return and Enter
    // are used for accepting and do not show up in keys.
    edit.SetOnKeyDown([&](QWidget *, int &key, Qt::KeyboardModifiers) {
        keys.push_back(key);
        if (key == Qt::Key_X)
            key = 0; // swallowed
    });
    edit.OnChange = [&](QWidget *) { ++accepted; };
    edit.SetText("");
    QXKey(edit.GetEditPart(), Qt::Key_1, Qt::NoModifier, "1");
    QXKey(edit.GetEditPart(), Qt::Key_X, Qt::NoModifier, "x");
    QXKey(edit.GetEditPart(), Qt::Key_Return);
    // The text already reads 1.00 after Return, yet Enter accepts it again and fires OnChange a
    // second time.
    QXKey(edit.GetEditPart(), Qt::Key_Enter);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_1, Qt::Key_X}));
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(edit.GetText(), "1.00");
}

TEST(NumericEdit, PropertiesStartAsDocumentedAndReadBack)
{
    QXTestApplication();
    TQXEdit edit;
    EXPECT_TRUE(edit.GetSpinner());
    EXPECT_EQ(edit.GetMin(), 0.0);
    EXPECT_EQ(edit.GetMax(), 100.0);
    EXPECT_FALSE(edit.GetUseMin());
    EXPECT_FALSE(edit.GetUseMax());
    EXPECT_EQ(edit.GetMouseScale(), 1.0);
    EXPECT_FALSE(edit.GetTracking());
    EXPECT_TRUE(edit.GetBorder());
    EXPECT_FALSE(edit.GetFlat());
    EXPECT_EQ(edit.GetEditPart()->GetMaxLength(), 255);
    EXPECT_FALSE(edit.GetMouseInside());

    // The limits read back and hold only while switched on.
    edit.SetMin(-3);
    edit.SetMax(7);
    EXPECT_EQ(edit.GetMin(), -3.0);
    EXPECT_EQ(edit.GetMax(), 7.0);
    edit.SetValue(9);
    EXPECT_EQ(edit.GetValue(), 9.0);
    edit.SetUseMin(true);
    edit.SetUseMax(true);
    EXPECT_TRUE(edit.GetUseMin());
    EXPECT_TRUE(edit.GetUseMax());
    edit.SetValue(9);
    EXPECT_EQ(edit.GetValue(), 7.0);
    edit.SetValue(-9);
    EXPECT_EQ(edit.GetValue(), -3.0);

    edit.SetSpinner(false);
    edit.SetBorder(false);
    edit.SetFlat(true);
    edit.SetMouseScale(0.25);
    edit.SetTracking(true);
    EXPECT_FALSE(edit.GetSpinner());
    EXPECT_FALSE(edit.GetBorder());
    EXPECT_TRUE(edit.GetFlat());
    EXPECT_EQ(edit.GetMouseScale(), 0.25);
    EXPECT_TRUE(edit.GetTracking());
    edit.GetEditPart()->SetMaxLength(12);
    EXPECT_EQ(edit.GetEditPart()->GetMaxLength(), 12);

    // OnKeyDown is the edit part's own handler.
    EXPECT_FALSE(edit.GetOnKeyDown());
    int keys = 0;
    edit.SetOnKeyDown([&](QWidget *, int &, Qt::KeyboardModifiers) { ++keys; });
    ASSERT_TRUE(edit.GetOnKeyDown());
    int key = Qt::Key_A;
    // Calls the edit part's handler without a key event, to show that the one set on the edit was
    // passed on to it.
    edit.GetEditPart()->OnKeyDown(edit.GetEditPart(), key, Qt::NoModifier);
    EXPECT_EQ(keys, 1);

    // The pointer over the control is tracked for the flat border.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(&edit, &enter);
    EXPECT_TRUE(edit.GetMouseInside());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&edit, &leave);
    EXPECT_FALSE(edit.GetMouseInside());
}

TEST(NumericEdit, LayoutFollowsBorderFlatAndSpinner)
{
    QXTestApplication();
    struct Case
    {
        bool Border;
        bool Flat;
        bool Spinner;
        QRect Edit;
        QRect SpinnerRect; // width filled in from the spinner
    };
    TQXEdit probe;
    int s = probe.GetUpDown()->width();
    // The frame takes one pixel a side when flat, two when not and none without a border; the
    // spinner fills the height between, 20 - 2 or 22 - 4 = 18. With the spinner off its rectangle
    // is still laid out: the edit part takes 100 pixels from 2 and pushes it to 102, past the
    // control's width of 100.
    const Case cases[] = {
        {true, true, true, QRect(1, 2, 100 - s - 2, 16), QRect(100 - s - 1, 1, s, 18)},
        {true, false, true, QRect(2, 3, 100 - s - 4, 16), QRect(100 - s - 2, 2, s, 18)},
        {false, false, true, QRect(1, 0, 100 - s, 22), QRect(100 - s, 0, s, 22)},
        {true, false, false, QRect(2, 3, 100, 16), QRect(102, 2, s, 18)},
    };
    for (const Case &c : cases) {
        TQXEdit edit;
        edit.SetBorder(c.Border);
        edit.SetFlat(c.Flat);
        edit.SetSpinner(c.Spinner);
        if (c.Flat)
            edit.SetHeight(20);
        EXPECT_EQ(edit.GetEditPart()->geometry(), c.Edit) << c.Border << c.Flat << c.Spinner;
        EXPECT_EQ(edit.GetUpDown()->geometry(), c.SpinnerRect) << c.Border << c.Flat << c.Spinner;
    }
    TQXEdit edit;
    EXPECT_EQ(edit.size(), QSize(100, 22));
    edit.SetFlat(true);
    EXPECT_EQ(edit.height(), 20);
    edit.SetFlat(false);
    EXPECT_EQ(edit.height(), 22);
}

TEST(NumericEdit, LongNumbersAreShownWholeButTypingStopsAtMaxLength)
{
    QXTestApplication();
    TQXEdit edit;
    edit.SetDecimalPlaces(9);
    edit.SetValue(-1e300);
    // Sign, 301 digits, point and nine decimals make 312 characters, more than the 255 that typing
    // may reach.
    EXPECT_EQ(edit.GetText().size(), 1u + 301u + 1u + 9u);
    EXPECT_EQ(edit.GetValue(), -1e300);
    edit.SetText("");
    QXType(edit.GetEditPart(), std::string(300, '7'));
    EXPECT_EQ(edit.GetText().size(), 255u);
}

TEST(NumericEdit, DecimalCommaLocaleStillUsesThePoint)
{
    QXTestApplication();
    // Copied into a string because the buffer setlocale returns can be overwritten by its next
    // call.
    std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the dependency script generates de_DE.UTF-8";
    QLocale savedQt;
    // The C library and Qt keep separate locales, so both are switched to the decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TQXEdit edit;
    edit.SetValue(1.5);
    EXPECT_EQ(edit.GetText(), "1.50");
    edit.SetText("");
    QXType(edit.GetEditPart(), "2.25");
    QXKey(edit.GetEditPart(), Qt::Key_Return);
    EXPECT_EQ(edit.GetText(), "2.25");
    EXPECT_EQ(edit.GetValue(), 2.25);
    edit.SetText("3,75");
    EXPECT_EQ(edit.GetValue(), 3.0); // the comma ends the number
    // Both locales are global to the process, so they are put back for the tests that run later.
    QLocale::setDefault(savedQt);
    setlocale(LC_ALL, saved.c_str());
}

TEST(NumericEdit, EnabledReachesBothParts)
{
    QXTestApplication();
    TQXEdit edit;
    edit.SetEnabled(false);
    EXPECT_FALSE(edit.GetEnabled());
    EXPECT_FALSE(edit.GetEditPart()->isEnabled());
    // The spinner keeps its own enabled state, which has to follow the edit's.
    EXPECT_FALSE(edit.GetUpDown()->GetEnabled());
    edit.SetEnabled(true);
    EXPECT_TRUE(edit.GetUpDown()->GetEnabled());
}

TEST(NumericEdit, SelTextReplacesSelectionThenSelectsAll)
{
    QXTestApplication();
    TQXEdit edit;
    edit.SetText("12.50");
    edit.GetEditPart()->setSelection(0, 2);
    EXPECT_EQ(edit.GetSelText(), "12");
    // Replaces only the selected "12", giving 7.50, and then selects the whole text, not just the
    // inserted 7.
    edit.SetSelText("7");
    EXPECT_EQ(edit.GetText(), "7.50");
    EXPECT_EQ(edit.GetSelText(), "7.50");
}

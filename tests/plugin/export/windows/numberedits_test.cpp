/*
 * Checks number edits and a colour button by feeding them input and comparing both what they show
 * and what they give back. A value goes in through Exchange(false, &v), which formats and clamps
 * it for the edits, and comes out through Exchange(true, &v), so a test can tell a wrong text from
 * a wrong reading of it. The key helpers run the edit's posted events before they return, so
 * text() can be checked right after them.
 */
#include "numberedits.h"

#include "zwindowstest.h"

#include <QClipboard>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Types one character as a key press with the given repeat count and runs
// the characters the edit posts to itself.
void Type(QLineEdit *edit, char32_t c, int repeat = 1)
{
    const QString text = QString::fromUcs4(&c, 1);
    // The key code is 0, so the edit has only the event's text to go by; repeat travels as the
    // event's count, with the auto-repeat flag off.
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, text, false, quint16(repeat));
    QCoreApplication::sendEvent(edit, &event);
    // sendEvent does not wait for posted events, so without this call the next text() could still
    // be the old one.
    QCoreApplication::sendPostedEvents(edit);
}

void TypeText(QLineEdit *edit, const std::string &keys)
{
    // The cast goes through uint8_t because a plain char may be signed, and a byte above 0x7F
    // would then turn into a huge code point.
    for (char c : keys)
        Type(edit, char32_t(uint8_t(c)));
}

void Paste(QLineEdit *edit, const QString &clip)
{
    QApplication::clipboard()->setText(clip);
    // V is the 22nd letter, so Ctrl+V carries control character 22 as its text.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)), false, 1);
    QCoreApplication::sendEvent(edit, &event);
    QCoreApplication::sendPostedEvents(edit);
}

} // namespace

TEST(FloatEdit, KeyRulesKeepTheTextANumberWithinLimitsAndLayout)
{
    ZTestApplication();
    struct Case
    {
        // Only null or not null matters to the loop: null sends Load through Exchange before the
        // typing, anything else leaves the edit as SetFormat set it up.
        const char *Start; // loaded value's text, or typed into an empty edit
        float Load;        // loaded first when Start is null
        const char *Typed;
        const char *Shown;
        float Saved;
    } cases[] = {
        {nullptr, 12.5f, "", "12.50", 12.5f},
        {nullptr, 5.0f, "", "5.00", 5.0f},
        {nullptr, 250.0f, "", "100.00", 100.0f},
        {nullptr, -3.0f, "", "0.00", 0.0f},
        {"", 0, "12.345", "12.34", 12.34f}, // no third decimal
        {"", 0, "99", "99", 99.0f},
        {"", 0, "100.1", "100.", 100.0f}, // 100.1 is over the upper limit
        {"", 0, "12,5", "12.5", 12.5f},   // a comma types a point
        {"", 0, "1.2.3", "1.23", 1.23f},  // one point only
        {"", 0, "1,2,3", "1.23", 1.23f},
        {"", 0, "4a-b 7", "47", 47.0f}, // letters, signs and blanks are dropped
        {"", 0, "0", "0", 0.0f},
    };
    // The width, not the limit, stops a fourth digit before the point.
    {
        CFloatEdit wide;
        // With 10000 as the upper limit 1234 would be allowed, so only the width of 3 can refuse
        // the 4; the point and the 5 still follow, which gives "123.5".
        wide.SetFormat(0.0f, 10000.0f, 3, 2);
        TypeText(&wide, "1234.5");
        EXPECT_EQ(wide.text().toStdString(), "123.5");
        // At the front a 9 would make 9123.5, again below the limit but four digits before the
        // point.
        wide.setCursorPosition(0);
        Type(&wide, '9');
        EXPECT_EQ(wide.text().toStdString(), "123.5") << "no digit before the point past the width";
    }
    // A refused key is dropped by itself and typing goes on: in "1.2.3" the second point is lost
    // but the 3 still lands, giving "1.23". Loaded values are clamped instead, so 250 shows as
    // "100.00" and -3 as "0.00".
    for (const Case &c : cases) {
        CFloatEdit edit;
        edit.SetFormat(0.0f, 100.0f, 3, 2);
        if (!c.Start) {
            float value = c.Load;
            edit.Exchange(false, &value);
        }
        edit.setCursorPosition(int(edit.text().size()));
        TypeText(&edit, c.Typed);
        EXPECT_EQ(edit.text().toStdString(), c.Shown) << "typed '" << c.Typed << "'";
        // -1 lies outside 0 to 100, so an Exchange that stored nothing would fail the check.
        float saved = -1;
        edit.Exchange(true, &saved);
        EXPECT_FLOAT_EQ(saved, c.Saved) << "typed '" << c.Typed << "'";
    }
}

TEST(FloatEdit, DefaultLayoutAndPaddedFieldsUseAPointWhateverTheLocale)
{
    ZTestApplication();
    // German writes a decimal comma, so an edit that followed the default locale would show "1,5".
    QLocale::setDefault(QLocale(QLocale::German));
    CFloatEdit plain;
    float value = 1.5f;
    plain.Exchange(false, &value);
    EXPECT_EQ(plain.text().toStdString(), "1.500000");
    CFloatEdit padded;
    padded.SetFormat(0.0f, 100.0f, 6, 1);
    padded.Exchange(false, &value);
    // The third format number is also the least length of a loaded text: "1.5" has three
    // characters, so three blanks fill it up to 6.
    EXPECT_EQ(padded.text().toStdString(), "   1.5");
    // setText does not pass through the key rules, so the comma stays a comma here and reading
    // stops at it.
    padded.setText("  2,5");
    padded.Exchange(true, &value);
    EXPECT_FLOAT_EQ(value, 2.0f) << "a comma in the text ends the number";
    // The default locale belongs to the whole process, so tests that run later would inherit
    // German.
    QLocale::setDefault(QLocale::c());
}

TEST(FloatEdit, TypingOverASelectionReplacesItAndAHeldKeyInsertsOnce)
{
    ZTestApplication();
    CFloatEdit edit;
    edit.SetFormat(0.0f, 100.0f, 3, 2);
    float value = 99.0f;
    edit.Exchange(false, &value);
    // "99.00" already has its two decimals, so the 7 can only get in by replacing the selection.
    edit.selectAll();
    Type(&edit, '7');
    EXPECT_EQ(edit.text().toStdString(), "7");
    Type(&edit, '3', 3);
    EXPECT_EQ(edit.text().toStdString(), "73") << "repeat count 3 inserts once";
    edit.setSelection(0, 2);
    Type(&edit, '.');
    EXPECT_EQ(edit.text().toStdString(), ".") << "a point clears the selection";
}

TEST(IntEdit, KeyRulesAndPastesKeepDigitsWithinLimits)
{
    ZTestApplication();
    struct Case
    {
        int32_t Lower, Upper;
        const char *Typed;
        const char *Pasted;
        const char *Shown;
        int32_t Saved;
    } cases[] = {
        {1, 100, "0", nullptr, "0", 1},       // an empty text takes a leading 0; saved as 1
        {1, 100, "101", nullptr, "10", 10},   // 101 is over the limit
        {1, 100, "5.,-", nullptr, "5", 5},    // no point, comma or minus
        {0, 1000000, "", "12a3", "123", 123}, // a paste goes through the filter
        {0, 1000000, "9", "12a3", "9123", 9123},
        {0, 50, "", "4711", "47", 47},
        {-2147483647 - 1, 2147483647, "99999999999", nullptr, "999999999", 999999999},
    };
    // The limit is tested character by character, for pastes too: of "4711" with an upper limit of
    // 50, 47 fits and both 1s are refused, since 471 is too much. Eleven nines stop at nine,
    // because ten exceed 2147483647. The lower limit waits until the value is read, so "0" may
    // stand in the text and is saved as 1.
    for (const Case &c : cases) {
        CIntEdit edit;
        edit.SetRange(c.Lower, c.Upper);
        TypeText(&edit, c.Typed);
        if (c.Pasted)
            Paste(&edit, QString::fromLatin1(c.Pasted));
        EXPECT_EQ(edit.text().toStdString(), c.Shown) << "typed '" << c.Typed << "'";
        // No case expects -7, so a value left unwritten shows up as a failure.
        int32_t saved = -7;
        edit.Exchange(true, &saved);
        EXPECT_EQ(saved, c.Saved) << "typed '" << c.Typed << "'";
    }
    CIntEdit edit;
    edit.SetRange(1, 100);
    // Loading clamps at both ends of 1 to 100.
    int32_t value = 500;
    edit.Exchange(false, &value);
    EXPECT_EQ(edit.text().toStdString(), "100");
    value = -4;
    edit.Exchange(false, &value);
    EXPECT_EQ(edit.text().toStdString(), "1");
}

TEST(IntEdit, BackspaceAndCaretKeysStillWork)
{
    ZTestApplication();
    CIntEdit edit;
    edit.SetRange(0, 1000);
    TypeText(&edit, "123");
    // Backspace carries character 8 as its text, which is no digit; a filter that judged by text
    // alone would swallow the key.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
    QCoreApplication::sendEvent(&edit, &back);
    EXPECT_EQ(edit.text().toStdString(), "12");
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &home);
    // The caret is at the front after Home; if Home had been lost, the text would be "129".
    Type(&edit, '9');
    EXPECT_EQ(edit.text().toStdString(), "912");
}

TEST(ColorButton, FaceShowsTheLoadedColourInsideThePaletteBevel)
{
    ZTestApplication();
    CColorButton button;
    button.resize(40, 20);
    QPalette palette = button.palette();
    // Light and Shadow get colours that differ from each other and from the face, so that a single
    // pixel tells which one was painted.
    palette.setColor(QPalette::Light, QColor(250, 250, 250));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    button.setPalette(palette);
    button.show();
    ASSERT_TRUE(ZWaitUntil([&] { return button.isVisible(); }));
    uint32_t colour = 0x00336699; // red 0x99, green 0x66, blue 0x33
    button.Exchange(false, &colour);
    uint32_t saved = 0;
    button.Exchange(true, &saved);
    EXPECT_EQ(saved, colour);
    QImage face = button.grab().toImage();
    // The middle is taken from the image, since a grab on a scaled screen has more pixels than the
    // button's 40 by 20.
    const QPoint middle(face.width() / 2, face.height() / 2);
    EXPECT_EQ(face.pixelColor(middle), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(face.pixelColor(0, 0), QColor(250, 250, 250)) << "raised: light top-left";
    EXPECT_EQ(face.pixelColor(face.width() - 1, face.height() - 1), QColor(0, 0, 0));
    // setDown changes the look without a click; the bevel swaps its colours while the middle must
    // stay as it was.
    button.setDown(true);
    face = button.grab().toImage();
    EXPECT_EQ(face.pixelColor(0, 0), QColor(0, 0, 0)) << "pressed: shadow top-left";
    EXPECT_EQ(face.pixelColor(middle), QColor(0x99, 0x66, 0x33));
    ZSaveScreenshot(&button, "zentra-colour-button");
}

/*
 * Checks that the properties dialog edits a summary record in place: the form gets a pointer to
 * it, shows its texts, and writes them back only when Execute ends with OK. The user is played by
 * an SMModalAnswer, which changes the controls during that call. The last test also calls
 * SMCutText directly to pin down where a text beyond the byte limit is cut.
 */
#include "propertiesfrm.h"

#include "smformstest.h"
#include "smformtext.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

TEST(PropertiesForm, OKCopiesTheTextsBackCancelLeavesThem)
{
    QXTestApplication();
    // The comments mix two kinds of line break, which the edit box does not keep apart, so its
    // text alone could not restore them.
    const SMSummaryProperties start{"Head", "Portraits", "A. Author", "Makers",
                                    "first line\r\nsecond line\n\nlast"};
    for (bool ok : {true, false}) {
        SMSummaryProperties properties = start;
        TPropertiesForm form(nullptr, &properties);
        SMModalAnswer answer(ok ? QDialog::Accepted : QDialog::Rejected, [&](QDialog *) {
            EXPECT_EQ(form.Title->text(), "Head");
            EXPECT_EQ(form.Company->text(), "Makers");
            form.Author->setText("B. Author");
        });
        EXPECT_EQ(form.Execute(), ok);
        EXPECT_EQ(properties.SummaryAuthor, ok ? "B. Author" : "A. Author");
        EXPECT_EQ(properties.SummaryTitle, "Head");
        EXPECT_EQ(properties.SummaryCategory, "Portraits");
        // Untouched comments come back exactly, line breaks included.
        EXPECT_EQ(properties.SummaryComments, start.SummaryComments);
    }
}

TEST(PropertiesForm, EditedCommentsKeepTheirLines)
{
    QXTestApplication();
    SMSummaryProperties properties{"", "", "", "", "one"};
    TPropertiesForm form(nullptr, &properties);
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        // Text is inserted at the cursor, so without this move the new lines could land before the
        // existing word.
        form.Comments->moveCursor(QTextCursor::End);
        form.Comments->insertPlainText("\ntwo\nthree");
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(properties.SummaryComments, "one\ntwo\nthree");
    EXPECT_EQ(properties.SummaryTitle, "");
}

TEST(PropertiesForm, TextsBeyondTheFileLimitAreCutAtACharacter)
{
    QXTestApplication();
    // 'a' then two-byte characters: byte 32767 falls inside one of them.
    std::string longText = "a";
    // The loop ends at 40001 bytes. The limit falls after 1 + 16383 * 2 = 32767 bytes, so exactly
    // that many are kept.
    while (longText.size() < 40000)
        longText += "\xC3\xA9";
    SMSummaryProperties properties;
    TPropertiesForm form(nullptr, &properties);
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        // Raised so that the edit box itself does not shorten the 20001 characters before the
        // dialog cuts them.
        form.Title->setMaxLength(100000);
        form.Title->setText(QString::fromStdString(longText));
        form.Comments->setPlainText(QString::fromStdString(longText));
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(properties.SummaryTitle.size(), 32767u);
    EXPECT_EQ(properties.SummaryComments.size(), 32767u);
    EXPECT_EQ(properties.SummaryTitle, longText.substr(0, 32767));
    // Half a character would turn into a replacement character in QString, and the text would no
    // longer match after the round trip.
    EXPECT_TRUE(QString::fromStdString(properties.SummaryTitle).toStdString() == properties.SummaryTitle);

    struct Case
    {
        std::string Text;
        size_t Kept;
    };
    // The three multi-byte cases are all 32768 bytes long, one too many. The last character is
    // dropped whole, so two, three and four bytes go and 32766, 32765 and 32764 remain.
    const Case cases[] = {
        {std::string(32767, 'x'), 32767},
        {std::string(32768, 'x'), 32767},
        {std::string(32766, 'x') + "\xC3\xA9", 32766},
        {std::string(32765, 'x') + "\xE2\x82\xAC", 32765},
        {std::string(32764, 'x') + "\xF0\x9F\x98\x80", 32764},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SMCutText(c.Text).size(), c.Kept) << c.Text.size();
}

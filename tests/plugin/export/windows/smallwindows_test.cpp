/*
 * Drives three small pieces of the window layer through real widgets: the author prompt, the about
 * box and the sink that turns report messages into message boxes. The dialogs are filled, clicked
 * and read back directly, while the message box is answered by a callback that runs while the
 * sink's call is still waiting. The about test changes the version held by the shared application
 * object, so it takes the old text first and writes it back at the end.
 */
#include "aboutdialog.h"
#include "defaultauthordialog.h"
#include "exportwindows.h"
#include "zentraapp.h"
#include "zwindowsui.h"

#include "smtestsupport.h"
#include "zwindowstest.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// GCC 12 finds a std::function "maybe uninitialized" inside the library's own
// regex automaton, which builds and moves it correctly: not a fault of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(DefaultAuthorDialog, OKFollowsTheAuthorAndEscapeKeepsNothing)
{
    ZTestApplication();
    // The closing empty case differs from the first: it follows a filled one, so it proves that OK
    // is switched off again and not merely off from the start.
    struct Case
    {
        const char *Typed;
        bool Enabled;
    } cases[] = {{"", false}, {"A", true}, {"Ann Author", true}, {"", false}};
    CDefaultAuthorDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Default Author/Organization");
    EXPECT_FALSE(dialog.OKButton()->isEnabled()) << "disabled when the dialog opens";
    for (const Case &c : cases) {
        dialog.AuthorEdit()->setText(QString::fromUtf8(c.Typed));
        EXPECT_EQ(dialog.OKButton()->isEnabled(), c.Enabled) << "author '" << c.Typed << "'";
    }
    // The organization may stay empty; OK keeps both texts.
    dialog.show();
    // The last case left the author empty and OK disabled, and Qt ignores click() on a disabled
    // button, so a name is needed before the dialog can be accepted.
    dialog.AuthorEdit()->setText("Ann Author");
    EXPECT_TRUE(dialog.OKButton()->isEnabled());
    ZSaveScreenshot(&dialog, "zentra-author-prompt");
    EXPECT_EQ(ZLayoutFaults(&dialog), std::vector<std::string>());
    dialog.OKButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetAuthor(), "Ann Author");
    EXPECT_EQ(dialog.GetOrganization(), "");

    // A fresh dialog is used because the first already holds accepted values, which would hide
    // whether Escape stored the typed ones.
    CDefaultAuthorDialog escaped;
    escaped.show();
    escaped.AuthorEdit()->setText("Typed");
    escaped.OrganizationEdit()->setText("Org");
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.result(), QDialog::Rejected);
    EXPECT_EQ(escaped.GetAuthor(), "") << "Escape leaves the values as they were";
    EXPECT_EQ(escaped.GetOrganization(), "");

    // Enter with an empty author does not close it.
    CDefaultAuthorDialog empty;
    empty.show();
    QTest::keyClick(empty.AuthorEdit(), Qt::Key_Return);
    EXPECT_TRUE(empty.isVisible());
}

TEST(AboutDialog, ShowsTheVersionItHolds)
{
    ZTestApplication();
    CZentraApp &app = ZentraApp();
    const std::string built = app.GetVersionText();
    // The build's version comes from the project's declaration.
    std::ifstream lists(std::string(SM_TEST_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << lists.rdbuf();
    std::smatch match;
    // The match keeps iterators into this string, so it must be a named variable that outlives the
    // use of match[1].
    const std::string all = text.str();
    ASSERT_TRUE(std::regex_search(all, match, std::regex(R"(project\(smorvanta VERSION ([0-9.]+))")));
    std::string expected = match[1];
    for (size_t dots = std::count(expected.begin(), expected.end(), '.'); dots < 3; ++dots)
        expected += ".0";
    EXPECT_EQ(built, expected);

    // Four distinct-enough parts, set before the dialog is built, show that the label follows the
    // application's value and not the build's.
    app.SetVersion(1, 0, 0, 2);
    {
        CAboutDialog about;
        EXPECT_EQ(about.windowTitle(), "About");
        EXPECT_EQ(about.VersionLabel()->text(), "1.0.0.2");
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        ZSaveScreenshot(&about, "zentra-about");
        EXPECT_EQ(ZLayoutFaults(&about), std::vector<std::string>());
    }
    // Splits the text saved at the start back into its four numbers to restore the version.
    int32_t parts[4] = {0, 0, 0, 0};
    std::sscanf(built.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    app.SetVersion(parts[0], parts[1], parts[2], parts[3]);
}

TEST(MessageBoxSink, ShowsEachKindAndReturnsTheButtonPressed)
{
    ZTestApplication();
    struct Case
    {
        SMReportKind Kind;
        SMReportButtons Buttons;
        QMessageBox::StandardButton Press;
        QMessageBox::Icon Icon;
        SMReportAnswer Answer;
    } cases[] = {
        {SMReportKind::Warning, SMReportButtons::OK, QMessageBox::Ok, QMessageBox::Warning,
         SMReportAnswer::OK},
        {SMReportKind::Error, SMReportButtons::OKCancel, QMessageBox::Cancel, QMessageBox::Critical,
         SMReportAnswer::Cancel},
        {SMReportKind::Question, SMReportButtons::YesNo, QMessageBox::No, QMessageBox::Question,
         SMReportAnswer::No},
        {SMReportKind::Information, SMReportButtons::YesNoCancel, QMessageBox::Yes, QMessageBox::Information,
         SMReportAnswer::Yes},
    };
    CMessageBoxSink sink;
    for (const Case &c : cases) {
        SMReportMessage message;
        message.Kind = c.Kind;
        message.Buttons = c.Buttons;
        message.Caption = "Caption";
        message.Text = "Caf\xC3\xA9 and \xE9";
        QString shownText;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        // Set up before Report, which does not return until a button is pressed. Returning false
        // means no box is visible yet and the step must be tried again.
        ZStepper answer([&] {
            auto *box = ZFindVisible<QMessageBox>();
            if (!box)
                return false;
            // Text and icon are copied before the click, since the click ends the box and it may
            // not be read afterwards.
            shownText = box->text();
            shownIcon = box->icon();
            box->button(c.Press)->click();
            return true;
        });
        EXPECT_EQ(sink.Report(message), c.Answer);
        EXPECT_EQ(shownIcon, c.Icon);
        // Not valid UTF-8 as a whole: shown as Latin-1 rather than dropped.
        EXPECT_EQ(shownText, QString::fromLatin1("Caf\xC3\xA9 and \xE9"));
    }
    // Valid UTF-8 takes the other path: the two bytes C3 A9 become one letter, giving four
    // characters where Latin-1 would give five.
    EXPECT_EQ(ZentraText("Caf\xC3\xA9"), QString::fromUtf8("Caf\xC3\xA9"));
}

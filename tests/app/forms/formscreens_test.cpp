/*
 * Shows the splash, about, options, properties, welcome and sound settings windows and checks how
 * they are laid out and how they answer the keyboard. CheckWindow does this for one window or page
 * and saves a screenshot under the name it is given. The splash and about windows are handed to it
 * directly. The others block in Execute, so their tests first create an SMModalAnswer, whose
 * callback runs the checks while the dialog is open and which then rejects it.
 */
#include "aboutfrm.h"
#include "optionsfrm.h"
#include "propertiesfrm.h"
#include "soundsettingsfrm.h"
#include "splashfrm.h"
#include "welcomefrm.h"

#include "smenginestate.h"
#include "smformstest.h"
#include "smshell.h"

#include "qxtestsupport.h"

#include <QTabWidget>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

struct AccessKey
{
    char Letter;
    const char *Control;
};

// Shows the window as the user sees it and checks it: every control inside,
// nothing clipped or overlapping, Tab in reading order, every access key
// reaching its control; the screenshot goes into the build folder.
void CheckWindow(QWidget *window, const std::string &name, const std::vector<std::string> &tabOrder,
                 const std::vector<AccessKey> &keys)
{
    ASSERT_TRUE(QXShowActive(window)) << name;
    EXPECT_EQ(QXLayoutFaults(window), std::vector<std::string>()) << name;
    QXSaveScreenshot(window, name);
    // An empty list skips the check, as for the splash window, which has no expected order.
    if (!tabOrder.empty()) {
        // Tab runs in a circle: compare from the first control in reading order.
        std::vector<std::string> order = QXTabOrder(window);
        // With OK, Cancel, A, B found and A expected first, the rotation gives A, B, OK, Cancel.
        // If the first control is missing, find returns the end, the order stays as it is and the
        // comparison fails.
        auto first = std::find(order.begin(), order.end(), tabOrder.front());
        std::rotate(order.begin(), first, order.end());
        EXPECT_EQ(order, tabOrder) << name;
    }
    for (const AccessKey &key : keys)
        EXPECT_EQ(QXAccessKeyTarget(window, key.Letter), key.Control) << name << " Alt+" << key.Letter;
}

} // namespace

TEST(FormScreens, Splash)
{
    QXTestApplication();
    TSplashForm splash;
    CheckWindow(&splash, "splash", {}, {});
}

TEST(FormScreens, AboutBoxPages)
{
    QXTestApplication();
    TAboutForm about;
    const char *pages[] = {"about-about", "about-credits", "about-plugins"};
    for (int page = 0; page < 3; ++page) {
        // Each page is checked in the same window; the page control and the button are its only
        // Tab stops, whichever page is in front.
        about.PageControl1->setCurrentIndex(page);
        CheckWindow(&about, pages[page], {"PageControl1", "OKButton"}, {});
    }
}

TEST(FormScreens, OptionsVisiblePages)
{
    QXTestApplication();
    SMSavedEngineState saved;
    TOptionsForm options;
    // Must exist before Execute is called, since Execute returns only after the dialog has been
    // answered.
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        CheckWindow(&options, "options-general",
                    {"PageControl1", "ReloadLastProjectCB", "HistoryCB", "HistoryCountEdit",
                     "UpdateDuringEditCB", "PromptForPropertiesCB", "AlwaysBackupCB", "OKBut", "CancelBut"},
                    {{'r', "ReloadLastProjectCB"},
                     {'u', "HistoryCB"},
                     {'e', "HistoryCountEdit"},
                     {'w', "UpdateDuringEditCB"},
                     {'p', "PromptForPropertiesCB"},
                     {'b', "AlwaysBackupCB"}});
        // Switches the page within the same run. The expected order then names this page's
        // controls between the same page control and buttons, as hidden pages take no part in Tab.
        options.PageControl1->setCurrentWidget(options.OpenGLPage);
        CheckWindow(
            &options, "options-opengl",
            {"PageControl1", "HardwareCB", "TextureFilteringCB", "MaxTextureSizeCombo", "OKBut", "CancelBut"},
            {{'h', "HardwareCB"}, {'t', "TextureFilteringCB"}, {'m', "MaxTextureSizeCombo"}});
    });
    options.Execute();
}

TEST(FormScreens, Properties)
{
    QXTestApplication();
    // The form receives a pointer to this structure, so it is declared first and outlives the
    // form.
    SMSummaryProperties properties{"Head", "Portraits", "A. Author", "Makers", "one\ntwo"};
    TPropertiesForm form(nullptr, &properties);
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        CheckWindow(
            &form, "properties",
            {"PageControl1", "Title", "Category", "Author", "Company", "Comments", "OKButton",
             "CancelButton"},
            {{'t', "Title"}, {'e', "Category"}, {'a', "Author"}, {'m', "Company"}, {'c', "Comments"}});
    });
    form.Execute();
}

TEST(FormScreens, Welcome)
{
    QXTestApplication();
    TWelcomeForm form;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        // The ticked choice has the focus when the dialog shows.
        ASSERT_TRUE(QXShowActive(&form));
        // Checked before CheckWindow, whose key checks may move the focus.
        EXPECT_EQ(QXControlName(form.focusWidget()), "New1");
        // Tab stops once among the choices, at the ticked New1, while the access keys still reach
        // the other two.
        CheckWindow(
            &form, "welcome", {"New1", "Display1", "OKBut", "CancelBut", "HelpBut"},
            {{'o', "OpenLast1"}, {'e', "OpenExisting1"}, {'n', "New1"}, {'s', "Display1"}, {'h', "HelpBut"}});
    });
    int32_t option = 0;
    bool display = true;
    form.Execute(option, display, true);
}

TEST(FormScreens, SoundSettings)
{
    QXTestApplication();
    TSoundSettingsForm form;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        // The list of settings and the two buttons are checked for Tab order only; no access key
        // is expected for them.
        CheckWindow(&form, "soundsettings", {"SettingsCB", "FormatCB", "AttribCB", "Button1", "Button2"},
                    {{'f', "FormatCB"}, {'a', "AttribCB"}});
    });
    int32_t channels = 2, bits = 16, rate = 44100;
    form.Execute(channels, bits, rate);
}

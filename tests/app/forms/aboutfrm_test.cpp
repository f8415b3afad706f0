/*
 * Checks the splash and about windows against the global application options, which are filled in
 * before the forms are built. The splash is also followed through its closing, both by a direct
 * call and by the main window appearing. Links are pressed with a recording function in place of
 * the URL opener.
 */
#include "aboutfrm.h"
#include "splashfrm.h"

#include "smenginestate.h"
#include "smshell.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

TEST(AboutAndSplash, TitleVersionAndTrademarkFollowTheOptions)
{
    QXTestApplication();
    SMSavedEngineState saved;
    for (const char *title : {"Orvanta", "O", "Orvanta Professional Edition"}) {
        SMGetAppOptions().Title = title;
        // The low byte 0x25 is 37 and the top byte is 1, shown as 1.0.37.
        SMGetAppOptions().Version = 0x01000025;
        TSplashForm splash;
        EXPECT_EQ(splash.windowTitle(), title);
        EXPECT_EQ(splash.Name->text(), title);
        EXPECT_EQ(splash.Version->text(), "1.0.37");
        // QRect's right() is the last column inside the label, so 1 more is the first free column
        // and 2 is the gap.
        EXPECT_EQ(splash.TM->x(), splash.Name->geometry().right() + 1 + 2) << title;
        EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);

        TAboutForm about;
        EXPECT_EQ(about.windowTitle(), QString("About ") + title);
        EXPECT_EQ(about.Label3->text(), title);
        EXPECT_EQ(about.Label4->text(), "1.0.37");
        EXPECT_EQ(about.Label5->x(), about.Label3->geometry().right() + 1 + 2) << title;
        EXPECT_EQ(about.Label23->text(), "smzentra.so");
        EXPECT_EQ(about.PageControl1->currentWidget(), about.TabSheet1);
        EXPECT_FALSE(about.Retail1->isHidden());
        EXPECT_TRUE(about.SDK1->isHidden());
        EXPECT_TRUE(about.SDK2->isHidden());
    }
}

TEST(AboutAndSplash, ClosingTheSplashHidesItForGood)
{
    QXTestApplication();
    TSplashForm splash;
    splash.show();
    EXPECT_FALSE(splash.GetClosing());
    splash.CloseSplash();
    EXPECT_TRUE(splash.GetClosing());
    EXPECT_FALSE(splash.isVisible());
}

TEST(AboutAndSplash, SplashGoesOnceTheMainWindowShows)
{
    QXTestApplication();
    TSplashForm splash;
    splash.show();
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    SMCloseSplashWhenShown(&splash, &mainWindow);
    QApplication::processEvents();
    EXPECT_TRUE(splash.isVisible()); // while the main window is being made
    mainWindow.show();
    // Hiding may need several turns of the event loop, so the test waits up to two seconds for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 2000));
    EXPECT_TRUE(splash.GetClosing());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST(AboutAndSplash, AboutLinksOpenThroughTheBrowser)
{
    QXTestApplication();
    std::vector<std::string> opened;
    QXSetURLOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    TAboutForm about;
    for (QWidget *link : std::vector<QWidget *>{about.QXWebImage1, about.Retail2, about.QXWebLabel3}) {
        QXPress(link, 1, 1);
        QXRelease(link, 1, 1);
    }
    // The recording function refers to the local list, so it is removed before that list goes
    // away.
    QXSetURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>(3, QXDefaultURL()));
}

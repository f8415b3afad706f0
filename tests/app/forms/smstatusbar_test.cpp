/*
 * Checks how the status bar shares out its width and presents progress, and how the paint panel's
 * logo gets its colour and point size. The bar tests build the same three-section bar, then read
 * section fields or the pixels of an image drawn off screen. EnsureApp must run before the first
 * widget is made, while the logo test calls plain functions and needs no application.
 */
#include "smpaintpanel.h"
#include "smstatusbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <cstdlib>

namespace {

// QApplication keeps references to argc and argv, so they are static. Without a display the
// offscreen platform is used, unless the environment already names one.
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "smforms_tests";
    static char *argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// Section 0 is the stretching progress section; the other two take 230 + 150 = 380 pixels. The
// caller owns the bar.
SMStatusBar *MainWindowBar()
{
    auto *bar = new SMStatusBar;
    bar->AddSection(new SMProgressStatusBarSection(bar));
    for (int width : {230, 150}) {
        auto *section = new SMStatusBarSection(bar);
        section->FWidth = width;
        bar->AddSection(section);
    }
    return bar;
}

} // namespace

TEST(StatusBar, TheFirstSectionTakesWhatTheOthersLeave)
{
    EnsureApp();
    std::unique_ptr<SMStatusBar> bar(MainWindowBar());
    // A null section is ignored: the count stays at 3.
    bar->AddSection(nullptr);
    ASSERT_EQ(bar->GetSectionCount(), 3);
    bar->LayoutSections(600);
    EXPECT_EQ(bar->GetSection(0)->FLeft, 0);
    // 600 - 380 = 220.
    EXPECT_EQ(bar->GetSection(0)->FWidth, 220);
    EXPECT_EQ(bar->GetSection(1)->FLeft, 220);
    EXPECT_EQ(bar->GetSection(2)->FLeft, 450);
    bar->LayoutSections(300);
    // 300 is less than 380, so the first section shrinks to 0 and never goes negative.
    EXPECT_EQ(bar->GetSection(0)->FWidth, 0);
    EXPECT_EQ(bar->GetSection(1)->FLeft, 0);
    // A resize lays the sections out again.
    bar->resize(800, 21);
    bar->show();
    QApplication::processEvents();
    EXPECT_EQ(bar->GetSection(0)->FWidth, 420);
    SMStatusBar empty;
    empty.LayoutSections(100);
}

TEST(StatusBar, ProgressTextAndBlocks)
{
    EnsureApp();
    std::unique_ptr<SMStatusBar> bar(MainWindowBar());
    auto *progress = static_cast<SMProgressStatusBarSection *>(bar->GetSection(0));
    progress->FText = "Loading";
    progress->FPercent = 50;
    EXPECT_EQ(progress->GetText(), "Loading (50%)");
    progress->FPercent = -1;
    EXPECT_EQ(progress->GetText(), "Loading");
    // Without text no percentage is written either, even at 30.
    progress->FText.clear();
    progress->FPercent = 30;
    EXPECT_EQ(progress->GetText(), "");

    QColor highlight = bar->palette().color(QPalette::Highlight);
    QColor face = bar->palette().color(QPalette::Button);
    QImage image(200, 21, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    progress->FPercent = 50;
    progress->DrawProgress(painter, 0, 5, 100, 17);
    painter.end();
    // Half of 100 pixels: blocks of 14 after gaps of 2.
    EXPECT_EQ(image.pixelColor(0, 10), face);
    EXPECT_EQ(image.pixelColor(1, 10), face);
    EXPECT_EQ(image.pixelColor(2, 10), highlight);
    EXPECT_EQ(image.pixelColor(15, 10), highlight);
    EXPECT_EQ(image.pixelColor(16, 10), face);
    // Last pixel of the third block: the blocks cover 2-15, 18-31 and 34-47.
    EXPECT_EQ(image.pixelColor(47, 10), highlight);
    EXPECT_EQ(image.pixelColor(48, 10), face);
    EXPECT_EQ(image.pixelColor(50, 10), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(20, 4), QColor(Qt::black));

    // An empty message still shows the bar, 5 pixels from the left.
    QImage section(300, 21, QImage::Format_RGB32);
    QPainter sectionPainter(&section);
    progress->FPercent = 100;
    progress->Draw(sectionPainter, 0, 0, 300, 21);
    sectionPainter.end();
    EXPECT_EQ(section.pixelColor(5, 10), face);
    EXPECT_EQ(section.pixelColor(7, 10), highlight);
}

TEST(PaintPanel, LogoColourAndSize)
{
    EXPECT_EQ(SMLogoTextColour(QColor(171, 171, 171)), QColor(151, 151, 151));
    // Each channel drops by 20 and stops at 0.
    EXPECT_EQ(SMLogoTextColour(QColor(10, 30, 0)), QColor(0, 10, 0));
    // Text 10 pixels per point: 1000 wide at 100 points.
    auto measure = [](int points) { return points * 10; };
    EXPECT_EQ(SMLogoPointSize(measure, 2000), 100);
    // 51 and 52 points would also fit into 530, so the result is not simply the largest whole
    // size.
    EXPECT_EQ(SMLogoPointSize(measure, 530), 50);
    // Only 4 points would fit; 8 is the lower limit.
    EXPECT_EQ(SMLogoPointSize(measure, 40), 8);
}

/*
 * Checks three clickable link controls and the frame cycling of the animated one. The click tests
 * swap the URL opener for a recorder, declared before the controls so that it outlives them, and
 * judge clicks by the addresses collected. The animation test first steps frames by calling the
 * timer handler, then lets the real timer run, and finally deletes the image list while the
 * control still exists.
 */
#include "qxweblabel.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

namespace {

// Records the addresses the controls open instead of starting a browser.
class OpenedAddresses
{
  public:
    OpenedAddresses()
    {
        // The lambda captures this, so the object must not be copied or moved, and the destructor
        // has to unhook it before Addresses goes away.
        QXSetURLOpener([this](const std::string &address) {
            Addresses.push_back(address);
            return true;
        });
    }
    ~OpenedAddresses() { QXSetURLOpener(nullptr); }
    std::vector<std::string> Addresses;
};

void Click(QWidget *control)
{
    QXPress(control, 1, 1);
    QXRelease(control, 1, 1);
}

} // namespace

TEST(WebLinks, ClicksOpenTheirAddressAndEmptyOnesNothing)
{
    QXTestApplication();
    OpenedAddresses opened;
    TQXWebLabel label;
    label.setText("Home");
    label.resize(40, 15);
    TQXWebImage image;
    image.SetPicture(QPixmap(10, 10));
    TQXImageAnimation animation;
    // QWidget has no SetURL, so each control is paired with a function that calls its own.
    std::vector<std::pair<QWidget *, std::function<void(const std::string &)>>> links = {
        {&label, [&](const std::string &url) { label.SetURL(url); }},
        {&image, [&](const std::string &url) { image.SetURL(url); }},
        {&animation, [&](const std::string &url) { animation.SetURL(url); }},
    };
    for (auto &[control, setUrl] : links) {
        EXPECT_EQ(control->toolTip().toStdString(), QXDefaultURL());
        EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
        setUrl("https://example.invalid/a b");
        EXPECT_EQ(control->toolTip(), "https://example.invalid/a b");
        Click(control);
        // With an empty address the second click opens nothing, so six clicks leave three entries.
        setUrl("");
        Click(control);
    }
    EXPECT_EQ(opened.Addresses, std::vector<std::string>(3, "https://example.invalid/a b"));
    EXPECT_EQ(image.size(), QSize(10, 10));
}

TEST(WebLinks, AddressStartsAsTheOwnersAndReadsBack)
{
    QXTestApplication();
    TQXWebLabel label;
    TQXWebImage image;
    TQXImageAnimation animation;
    EXPECT_EQ(label.GetURL(), QXDefaultURL());
    EXPECT_EQ(image.GetURL(), QXDefaultURL());
    EXPECT_EQ(animation.GetURL(), QXDefaultURL());
    label.SetURL("https://example.invalid/label");
    image.SetURL("https://example.invalid/image");
    animation.SetURL("");
    EXPECT_EQ(label.GetURL(), "https://example.invalid/label");
    EXPECT_EQ(image.GetURL(), "https://example.invalid/image");
    EXPECT_EQ(animation.GetURL(), "");
}

TEST(WebLinks, LabelTurnsPurpleOnceVisitedAndHandlersReplaceDoClick)
{
    QXTestApplication();
    OpenedAddresses opened;
    TQXWebLabel label;
    label.resize(40, 15);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.font().family(), "Verdana");
    Click(&label);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x80, 0, 0x80));
    Click(&label);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x80, 0, 0x80));
    EXPECT_EQ(opened.Addresses.size(), 2u);
    int mine = 0;
    // An assigned OnClick takes the place of opening the address, so the count of opened ones
    // stays at 2.
    label.OnClick = [&](QWidget *) { ++mine; };
    Click(&label);
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(opened.Addresses.size(), 2u);
}

TEST(ImageAnimation, CyclesFramesOnTheTimer)
{
    QXTestApplication();
    TQXImageAnimation animation;
    EXPECT_EQ(animation.size(), QSize(40, 100));
    EXPECT_EQ(animation.GetInterval(), 500);
    QXSetColor(&animation, Qt::green);
    animation.TimerHandler(); // without images nothing changes
    EXPECT_EQ(animation.GetImageIndex(), 0);
    EXPECT_EQ(animation.grab().toImage().pixelColor(3, 3), QColor(Qt::green));

    auto *images = new TQXImageList(8, 6);
    for (QColor colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::yellow)}) {
        QPixmap frame(8, 6);
        frame.fill(colour);
        images->Add(frame);
    }
    animation.SetImages(images);
    EXPECT_EQ(animation.size(), QSize(8, 6));
    std::vector<int> shown;
    // The index is noted before each tick, so four ticks show 0, 1, 2, 0 and leave index 1, the
    // blue frame.
    for (int tick = 0; tick < 4; ++tick) {
        shown.push_back(animation.GetImageIndex());
        animation.TimerHandler();
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(animation.grab().toImage().pixelColor(3, 3), QColor(Qt::blue));

    // Indexes outside the three frames are clamped: 7 gives 2 and -3 gives 0.
    animation.SetImageIndex(7);
    EXPECT_EQ(animation.GetImageIndex(), 2);
    animation.SetImageIndex(-3);
    EXPECT_EQ(animation.GetImageIndex(), 0);

    animation.SetInterval(0);
    EXPECT_FALSE(animation.GetAnimating());
    animation.SetInterval(30);
    EXPECT_TRUE(animation.GetAnimating());
    // Polls for about a second at most and stops at the first change. One long wait could miss it,
    // since three frames at 30 ms come back to index 0 after about 90 ms.
    for (int wait = 0; wait < 100 && animation.GetImageIndex() == 0; ++wait)
        QTest::qWait(10);
    EXPECT_NE(animation.GetImageIndex(), 0);

    // The control must forget the list when it dies, or the repaint below would use freed memory.
    // Without a list it shows its background colour again.
    delete images;
    EXPECT_EQ(animation.GetImages(), nullptr);
    EXPECT_EQ(animation.grab().toImage().pixelColor(3, 3), QColor(Qt::green));
}

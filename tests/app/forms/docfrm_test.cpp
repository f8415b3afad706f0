// The document window under an X server (Xvfb in CI, offscreen otherwise):
// its seven pane layouts as screenshots, the title rules, splitter drags,
// the tick resting while the main window is not active, and a camera drag
// in the preview.

#include "docfrm.h"
#include "qxtestsupport.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyviewwidget.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smpolygonmesh.h"
#include "smshell.h"
#include "smspeechplayer.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

void App()
{
    QXTestApplication();
}

std::string ScreenshotFolder()
{
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs the event loop for the full time, so that layout, repaints and timers catch up before sizes
// are read or pictures taken.
void Settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The button is the one that changed and buttons are those held down, so a move passes NoButton
// with the left one held, and a release passes an empty set. sendEvent delivers at once, so
// results can be checked straight after the call.
void Send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Gives each test a document window inside a plain parent widget, with fresh options, synthetic
// geometry and two example photographs. The callbacks write to the fixture's members, where the
// tests read them.
class DocumentWindow : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        App();
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        SMGetAppOptions() = SMAppOptions();
        // Must come before GetBody(0) below, which reads the installed geometry.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        SMBitmap *front = new SMBitmap, *side = new SMBitmap;
        const std::string folder = std::string(SM_TEST_SOURCE_DIR) + "/data/";
        ASSERT_EQ(front->LoadFromFile((folder + "example_front.jpg").c_str()), SM_OK);
        ASSERT_EQ(side->LoadFromFile((folder + "example_side.jpg").c_str()), SM_OK);
        // Both photographs are brought to 32 bits per pixel before the generator receives them.
        front->SetBitsPerPixel(32);
        side->SetBitsPerPixel(32);
        SMBodyGenerator *generator =
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side);
        ASSERT_TRUE(generator);
        generator->SetUseSideImage(true);
        Main = std::make_unique<QWidget>();
        Main->resize(1000, 640);
        Form = new TDocForm(Main.get(), generator);
        Form->OnUpdateUI = [this] { Updates++; };
        Form->OnHint = [this](const std::string &hint) { Hint = hint; };
        // Asked through the fixture, so a test can make the main window count as inactive by
        // changing Active alone.
        Form->IsMainActive = [this] { return Active; };
        SMSetActiveDocumentWindow(Form);
        Main->show();
        // Main has no layout to size its child, so the form is stretched over it by hand.
        Form->setGeometry(Main->rect());
        Settle();
    }
    void TearDown() override
    {
        // The global pointer is cleared while the form still exists. The form is a child of Main
        // and goes with it, and the shared geometry follows last.
        SMSetActiveDocumentWindow(nullptr);
        Main.reset();
        SMGetGeometry().Clear();
    }

    SMTempFolder Folder;
    std::unique_ptr<QWidget> Main;
    TDocForm *Form = nullptr;
    int Updates = 0;
    std::string Hint;
    bool Active = true;
};

TEST_F(DocumentWindow, SevenLayoutsAndTitleRules)
{
    EXPECT_EQ(Form->GetActiveView(), SMDOC_FRONT);
    EXPECT_TRUE(Form->GetTitle(0)->font().bold());
    struct Case
    {
        bool Front, Side, Preview;
        const char *Name;
    };
    for (const Case &c : {Case{1, 1, 1, "all"}, Case{1, 1, 0, "front_side"}, Case{1, 0, 1, "front_preview"},
                          Case{0, 1, 1, "side_preview"}, Case{1, 0, 0, "front"}, Case{0, 1, 0, "side"},
                          Case{0, 0, 1, "preview"}}) {
        // Names the layout in the message of any check that fails in this round.
        SCOPED_TRACE(c.Name);
        Form->SetPaneVisibility(c.Front, c.Side, c.Preview);
        Settle(150);
        EXPECT_EQ(Form->GetPane(0)->isVisible(), c.Front);
        EXPECT_EQ(Form->GetPane(1)->isVisible(), c.Side);
        EXPECT_EQ(Form->GetPane(2)->isVisible(), c.Preview);
        // The active pane follows to the first shown one.
        int first = c.Front ? 0 : c.Side ? 1 : 2;
        // Front comes before side and side before preview: with only side and preview shown, pane
        // 1 is the active one.
        EXPECT_EQ(Form->GetActiveView(), first);
        EXPECT_TRUE(Form->GetTitle(first)->font().bold());
        QImage shot = Main->grab().toImage();
        EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotFolder() + "/docform_" + c.Name + ".png")));
    }
    // Double-click on the only pane shows all three; on one of several
    // leaves it alone; closing the last shows all again.
    Form->CaptionDoubleClicked(2);
    // The loop ended with the preview alone, so the double-click fell on the only pane.
    EXPECT_EQ(Form->GetPaneFlags().Count(), 3);
    Form->CaptionDoubleClicked(1);
    EXPECT_TRUE(!Form->GetPaneFlags().Show[0] && Form->GetPaneFlags().Show[1]);
    Form->CloseClicked(1);
    // The side pane was the last one left, and closing it brings back all three instead of leaving
    // the window empty.
    EXPECT_EQ(Form->GetPaneFlags().Count(), 3);
    Form->CaptionClicked(1);
    EXPECT_EQ(Form->GetActiveView(), 1);
    EXPECT_FALSE(Form->GetTitle(0)->font().bold());
}

TEST_F(DocumentWindow, SplitterDragsStopAtTheirLimits)
{
    QWidget *panel = Form->GetWindowPanel();
    Form->DragSplitter(0, 5);
    Settle(50);
    // A position of 5 is held at the smallest width, 20 pixels. The drag far to the right below
    // stops 20 pixels short of the panel's width.
    EXPECT_EQ(Form->GetPane(0)->width(), 20);
    Form->DragSplitter(0, 100000);
    EXPECT_EQ(Form->GetPane(0)->width(), panel->width() - 20);
    Form->SetPaneVisibility(false, true, true);
    Form->DragSplitter(1, 300);
    Form->SetPaneVisibility(true, true, false);
    // The split is kept as a share of the panel's width less 4 pixels, and carries over from the
    // side and preview layout to the front and side one. The expected value repeats the float
    // division and the cut to an integer, because 300 could come back as 299.
    EXPECT_EQ(Form->GetPane(0)->width(), static_cast<int>(static_cast<float>(panel->width() - 4) *
                                                          (300.0f / static_cast<float>(panel->width() - 4))));
}

TEST_F(DocumentWindow, CameraDragTurnsTheHeadAndTheTickRests)
{
    SMCamera *camera = Form->GetBodyGenerator()->GetCamera();
    // Copies the three numbers out, so that an earlier position can be compared after the camera
    // has moved.
    auto position = [camera] {
        const float *p = camera->GetPosition();
        return std::vector<float>(p, p + 3);
    };
    // The drag turns the camera about the head's centre: it keeps its distance.
    const SMVector3 head = Form->GetBodyGenerator()->GetHeadMesh()->GetBoundingBox().GetCentre();
    auto distance = [camera, head] {
        const float *p = camera->GetPosition();
        return (SMVector3(p[0], p[1], p[2]) - head).Length();
    };
    const float distanceBefore = distance();
    std::vector<float> before = position();
    QWidget *preview = Form->GetPreview();
    QPoint centre = preview->rect().center();
    // Five moves of 12 by 3 pixels end at (60, 15), the point of the release, so the release adds
    // no further turn.
    Send(preview, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; i++)
        Send(preview, QEvent::MouseMove, centre + QPoint(12 * i, 3 * i), Qt::NoButton, Qt::LeftButton);
    Send(preview, QEvent::MouseButtonRelease, centre + QPoint(60, 15), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Form->GetActiveView(), SMDOC_PREVIEW);
    EXPECT_EQ(Hint, "Drag the mouse to rotate the camera around the model");
    EXPECT_NE(position(), before);
    // The allowed error is one part in ten thousand of the distance, room for float rounding over
    // the five turns.
    EXPECT_NEAR(distance(), distanceBefore, distanceBefore * 1e-4f);
    Settle(100);
    EXPECT_TRUE(
        Main->grab().toImage().save(QString::fromStdString(ScreenshotFolder() + "/docform_turned.png")));

    // Spin moves the camera only while the main window is active.
    SMGetAppOptions().SpinSpeed = 2;
    before = position();
    // No events are processed from here to the last check, so the camera can move only through the
    // two direct calls of Tick.
    Active = false;
    Form->Tick();
    EXPECT_EQ(position(), before);
    Active = true;
    Form->Tick();
    EXPECT_NE(position(), before);
    SMGetAppOptions().SpinSpeed = 0;
}

} // namespace

// A pane that changes size places its photograph view over the pane's
// content and fits the photograph into it again.
TEST_F(DocumentWindow, ResizedPaneRefitsItsPhotograph)
{
    Form->SetPaneVisibility(true, false, false);
    Settle(50);
    SMBodyViewWidget *view = Form->GetPhotoView(SMDOC_FRONT);
    const QWidget *pane = Form->GetPane(0);
    // Taken with the front pane filling the window; the narrower pane below must give a smaller
    // zoom.
    const float wide = view->GetView()->GetZoom();
    EXPECT_EQ(view->width(), pane->width() - 4);
    Form->SetPaneVisibility(true, true, true);
    Form->DragSplitter(0, 200);
    Settle(50);
    EXPECT_EQ(view->width(), Form->GetPane(0)->width() - 4);
    // The pane keeps 4 pixels of its width and 30 of its height for itself; the photograph view
    // gets the rest.
    EXPECT_EQ(view->height(), Form->GetPane(0)->height() - 30);
    EXPECT_LT(view->GetView()->GetZoom(), wide);
}

/*
 * Checks the line and rectangle rules of the painter on a bare pixel buffer, then drives a photo
 * view widget with made-up mouse events. The fixture loads the synthetic head, makes a generator
 * with a one-colour front photo and puts it behind a recording host, which must hold the generator
 * before a widget is built on it. Mouse events go in through the viewport; their effects are read
 * back from the host, the generator's head box and undo history, the cursor and the widget's
 * frame.
 */
#include "smbodyviewwidget.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smgeometry.h"
#include "smpainterdc.h"
#include "smphotoviewhost.h"
#include "smqtapp.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <vector>

// Mesa and the X libraries keep allocations until exit.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    // AddressSanitizer looks this function up by name at start-up, so it needs C linkage and
    // default visibility, and "used" keeps it although nothing here calls it.
    return "detect_leaks=0";
}

namespace {

// Records what the view asks of its window instead of acting on it, so a test can read the last
// hint and the call counts. ActiveView starts at -1 to tell "not set" from view 0.
class WidgetHost : public SMPhotoViewHost
{
  public:
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override { Previews++; }
    bool IsReady() const override { return true; }
    void SetActiveView(int view) override { ActiveView = view; }
    void UpdateUI() override {}
    void ShowViewPopup(int, int) override { Popups++; }
    bool IsSizing() const override { return false; }
    void SetHint(const SMString &text) override { Hint = text.c_str(); }

    std::unique_ptr<SMBodyGenerator> Generator;
    int ActiveView = -1;
    int Previews = 0;
    int Popups = 0;
    std::string Hint;
};

// button is the one whose state changed, buttons those held afterwards: a drag move passes
// NoButton with LeftButton, a release LeftButton with NoButton. sendEvent delivers before it
// returns, so results can be checked at once.
void Send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

uint32_t Rgb(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace

TEST(PainterDC, DrawsLinesWithoutTheirEndPointAndFillsShapes)
{
    SMTestApplication();
    std::vector<uint32_t> frame(20 * 20, 0xFFFFFFFF);
    {
        SMPainterDC dc(frame.data(), 20, 20);
        // The colour is 0x00BBGGRR here while the frame holds 0xAARRGGBB, so 0x0000FF reads back
        // as 0xFF0000. The line from x 2 to 10 colours 2 to 9.
        dc.SelectObject(dc.CreatePen(SMDC_PS_SOLID, 0, 0x0000FF)); // red in device order
        dc.MoveToEx(2, 2);
        dc.LineTo(10, 2);
        dc.SelectObject(dc.CreateBrushIndirect(SMDC_BS_SOLID, 0xFF0000, 0)); // blue
        // Right and bottom are exclusive: the shape covers x 4 to 11 and y 6 to 13, so (11, 13) is
        // outline and (12, 14) stays white.
        dc.Rectangle(4, 6, 12, 14);
    }
    auto at = [&](int x, int y) { return frame[size_t(y) * 20 + size_t(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(2, 2), 0xFF0000u);
    EXPECT_EQ(at(9, 2), 0xFF0000u);
    EXPECT_EQ(at(10, 2), 0xFFFFFFu);
    EXPECT_EQ(at(4, 6), 0xFF0000u); // outline
    EXPECT_EQ(at(11, 13), 0xFF0000u);
    EXPECT_EQ(at(8, 10), 0x0000FFu); // inside
    EXPECT_EQ(at(12, 14), 0xFFFFFFu);
}

class BodyViewWidget : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        SMTestApplication();
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // One solid colour makes any spot of the photo read back as 0x806040, whatever the zoom.
        SMBitmap *front = new SMBitmap(400, 300, 32);
        front->Fill(0xFF806040);
        front->SetName("front.jpg");
        Host.Generator.reset(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), nullptr, front, nullptr));
        ASSERT_TRUE(Host.Generator);
        SMSetActiveDocumentWindow(&Host);
    }
    void TearDown() override
    {
        SMSetActiveDocumentWindow(nullptr);
        Host.Generator.reset();
        SMGetGeometry().Clear();
    }

    SMTempFolder Folder;
    WidgetHost Host;
};

TEST_F(BodyViewWidget, ShowsThePhotographAndTurnsMouseEventsIntoEdits)
{
    SMBodyViewWidget widget(&Host, 0);
    widget.resize(300, 260);
    widget.show();
    // Painting waits for the window to be on the screen, which takes longer
    // on a busy machine.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.GetView()->FitImage();
    widget.GetView()->Invalidate(true);
    QWidget *viewport = widget.viewport();
    ASSERT_EQ(widget.GetFrame().width(), viewport->width());
    SMVector2 centre = Host.Generator->GetHeadBox(0)->GetCentre();
    widget.GetView()->ImageToClient(centre);
    QPoint at(int(centre.x), int(centre.y));
    EXPECT_EQ(Rgb(widget.GetFrame(), at.x(), at.y()), 0x806040u);
    // A copy, since the pointer leads to the box that the drag changes.
    SMBox2 before = *Host.Generator->GetHeadBox(0);
    Send(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Host.Hint, "Drag the mouse to move the head");
    EXPECT_EQ(viewport->cursor().shape(), Qt::SizeAllCursor);
    // Leaving the view takes its hint away; coming back brings it again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
    EXPECT_EQ(Host.Hint, "");
    Send(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Host.Hint, "Drag the mouse to move the head");
    Send(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(viewport, QEvent::MouseMove, at + QPoint(12, 0), Qt::NoButton, Qt::LeftButton);
    Send(viewport, QEvent::MouseButtonRelease, at + QPoint(12, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Host.ActiveView, 0);
    EXPECT_GT(Host.Generator->GetHeadBox(0)->FMin.x, before.FMin.x);
    EXPECT_EQ(Host.Generator->GetUndoHistory()->GetUndoCount(), 1);
    EXPECT_GT(Host.Previews, 0);
    // The right button shows the context menu on release.
    Send(viewport, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    Send(viewport, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(Host.Popups, 1);
}

TEST_F(BodyViewWidget, ScrollBarsFollowTheViewAndScrollIt)
{
    SMBodyViewWidget widget(&Host, 0);
    widget.resize(216, 216);
    widget.show();
    widget.GetView()->FitImage();
    EXPECT_FALSE(widget.horizontalScrollBar()->isEnabled());
    widget.GetView()->SetZoom(2);
    QScrollBar *horizontal = widget.horizontalScrollBar();
    ASSERT_TRUE(horizontal->isEnabled());
    const SMScrollInfo &info = widget.GetView()->GetScrollInfo(SMSCROLL_HORIZONTAL);
    // The view's range is inclusive and counts the page: with Max 99 and Page 20 the last position
    // is 80, which is what Qt calls the maximum.
    EXPECT_EQ(horizontal->maximum(), info.Max - info.Page + 1);
    EXPECT_EQ(horizontal->value(), info.Pos);
    // info is a reference that follows the view, so the old position has to be copied.
    int before = info.Pos;
    horizontal->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(info.Pos, before + 10);
    EXPECT_EQ(horizontal->value(), before + 10);
    EXPECT_FLOAT_EQ(widget.GetView()->GetOriginX(), -float(before + 10));
}

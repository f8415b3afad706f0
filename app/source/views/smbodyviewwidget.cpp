/*
 * Joins a photo editor view to Qt in both directions. Mouse, scroll and resize events go into the
 * view, and the view calls back through its window interface to ask for repaints, set the cursor,
 * move the scroll bars and deliver finished frames. Two flags keep the directions apart: FInPaint
 * tells Present whether it may draw at once, and FSyncing keeps changes the view makes to a bar
 * from coming back as scroll requests. The view exists only from the end of the constructor to the
 * start of the destructor, so several handlers test for it first.
 */
#include "smbodyviewwidget.h"

#include "smpainterdc.h"
#include "smphotoviewhost.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstring>

namespace {

Qt::CursorShape CursorShape(int cursor)
{
    switch (cursor) {
    case SMCURSOR_SIZEWE:
        return Qt::SizeHorCursor;
    case SMCURSOR_SIZEALL:
        return Qt::SizeAllCursor;
    case SMCURSOR_SIZENESW:
        return Qt::SizeBDiagCursor;
    case SMCURSOR_SIZENS:
        return Qt::SizeVerCursor;
    case SMCURSOR_SIZENWSE:
        return Qt::SizeFDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Gives -1 for slider actions without a counterpart here, such as a jump to either end;
// OnScrollAction drops those.
int ScrollRequest(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        return SMSCROLL_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub:
        return SMSCROLL_LINEUP;
    case QAbstractSlider::SliderPageStepAdd:
        return SMSCROLL_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub:
        return SMSCROLL_PAGEUP;
    case QAbstractSlider::SliderMove:
        return SMSCROLL_THUMBTRACK;
    default:
        return -1;
    }
}

} // namespace

SMBodyViewWidget::SMBodyViewWidget(SMPhotoViewHost *host, int view, QWidget *parent)
    : QAbstractScrollArea(parent), FHost(host)
{
    // With both bars always shown, a change of range can't show or hide one and so alter the
    // viewport's size.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt sends moves only while a button is held, and the view would not hear of
    // a pointer that merely hovers.
    viewport()->setMouseTracking(true);
    // The view paints every pixel itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    resize(200, 200);
    // Qt emits actionTriggered after it has worked out the new slider position but before it sets
    // the bar's value, so the handler can still correct the position.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { OnScrollAction(SMSCROLL_HORIZONTAL, action); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { OnScrollAction(SMSCROLL_VERTICAL, action); });
    // FView stays null while the view's own constructor runs, and ScrollBarChanged ignores calls
    // during that time. The update that follows is what gives the bars their first state.
    FView = std::make_unique<SMBodyView>(host, this, view);
    FView->UpdateScrollBars();
}

SMBodyViewWidget::~SMBodyViewWidget()
{
    // The view holds this widget as its window, so it is destroyed first, while the scroll bars
    // and the frame still exist.
    FView.reset();
}

void SMBodyViewWidget::GetClientSize(int &width, int &height)
{
    width = viewport()->width();
    height = viewport()->height();
}

void SMBodyViewWidget::InvalidateLater()
{
    viewport()->update();
}

void SMBodyViewWidget::PaintNow()
{
    viewport()->repaint();
}

void SMBodyViewWidget::SetCursor(int cursor)
{
    viewport()->setCursor(CursorShape(cursor));
}

void SMBodyViewWidget::ScrollBarChanged(int bar)
{
    if (!FView)
        return;
    const SMScrollInfo &info = FView->GetScrollInfo(bar);
    QScrollBar *scrollBar = bar == SMSCROLL_VERTICAL ? verticalScrollBar() : horizontalScrollBar();
    // Setting the slider position can emit actionTriggered; the flag makes OnScrollAction ignore
    // it, or the view would be scrolled by its own update.
    FSyncing = true;
    if (info.IsEnabled()) {
        // Max is the last unit of the content, while a Qt bar's maximum is the highest position.
        // With Min 0, Max 799 and Page 200 that is 799 - 200 + 1 = 600, where the last page shows
        // 600 to 799. A page larger than the content leaves the bar at Min.
        scrollBar->setRange(info.Min, std::max(info.Min, info.Max - info.Page + 1));
        scrollBar->setPageStep(std::max(1, info.Page));
        scrollBar->setSingleStep(1);
        scrollBar->setSliderPosition(info.Pos);
        scrollBar->setEnabled(true);
    } else {
        scrollBar->setRange(0, 0);
        scrollBar->setEnabled(false);
    }
    FSyncing = false;
}

void SMBodyViewWidget::OnScrollAction(int bar, int action)
{
    int request = ScrollRequest(action);
    if (FSyncing || !FView || request < 0)
        return;
    QScrollBar *scrollBar = bar == SMSCROLL_VERTICAL ? verticalScrollBar() : horizontalScrollBar();
    FView->Scroll(bar, request, scrollBar->sliderPosition());
    // The view's position wins over the one the bar worked out.
    scrollBar->setSliderPosition(FView->GetScrollInfo(bar).Pos);
}

void SMBodyViewWidget::MoveWindow(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
}

std::unique_ptr<SMDeviceContext> SMBodyViewWidget::CreateDC(uint32_t *pixels, int width, int height)
{
    return std::make_unique<SMPainterDC>(pixels, width, height);
}

void SMBodyViewWidget::Present(const uint32_t *pixels, int width, int height)
{
    if (FFrame.width() != width || FFrame.height() != height)
        FFrame = QImage(width, height, QImage::Format_RGB32);
    // The frame is a copy of its own, so the caller's pixels need to last only for this call.
    // Source rows are packed, 4 bytes a pixel.
    for (int y = 0; y < height; ++y)
        std::memcpy(FFrame.scanLine(y), pixels + size_t(y) * size_t(width), size_t(width) * 4);
    // Qt allows a painter on a widget only inside its paint event. Outside one, the update asks
    // for a paint, which runs the view's Paint again.
    if (FInPaint) {
        QPainter painter(viewport());
        painter.drawImage(0, 0, FFrame);
    } else {
        viewport()->update();
    }
}

void SMBodyViewWidget::paintEvent(QPaintEvent *)
{
    // While the host is being resized, a plain fill stands in for the view's drawing.
    if (FHost && FHost->IsSizing()) {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), QColor::fromRgb(SMGetAppOptions().BackgroundColour));
        return;
    }
    FInPaint = true;
    FView->Paint();
    FInPaint = false;
}

void SMBodyViewWidget::mousePressEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        FView->MouseDown(SMBUTTON_LEFT, p.x(), p.y());
    else if (event->button() == Qt::RightButton)
        FView->MouseDown(SMBUTTON_RIGHT, p.x(), p.y());
}

void SMBodyViewWidget::mouseMoveEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    FView->MouseMove(p.x(), p.y());
}

// A hint belongs to what lies under the pointer: once it has left the view,
// the status bar no longer offers a drag the pointer cannot start.
void SMBodyViewWidget::leaveEvent(QEvent *event)
{
    QAbstractScrollArea::leaveEvent(event);
    if (FView)
        FView->MouseLeave();
}

void SMBodyViewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        FView->MouseUp(SMBUTTON_LEFT, p.x(), p.y());
    } else if (event->button() == Qt::RightButton) {
        // The view gets the release before the menu opens, so the press it was told of is closed
        // by then. The menu takes screen coordinates, the view viewport ones.
        FView->MouseUp(SMBUTTON_RIGHT, p.x(), p.y());
        if (FHost) {
            QPoint global = event->globalPosition().toPoint();
            FHost->ShowViewPopup(global.x(), global.y());
        }
    }
}

void SMBodyViewWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (FView) {
        FView->ReleaseImageCache();
        FView->UpdateScrollBars();
    }
}

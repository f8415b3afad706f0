/*
 * Shows part of a virtual area and keeps the position, the scroll bars and the picture in
 * agreement. Changes of the virtual size and of the widget size go through UpdateScrollBars, which
 * settles visibility, ranges and positions. A moved bar reports through the lambda in WireBar to
 * OnHorizScroll or OnVertScroll, which store the position and repaint. The display size depends on
 * which bars are visible, so visibility has to be settled before anything is measured.
 */
#include "qxscrollbox.h"

#include <QPainter>

#include <algorithm>

TQXScrollBar::TQXScrollBar(Qt::Orientation orientation, QWidget *owner) : QScrollBar(orientation, owner)
{
    setFocusPolicy(Qt::NoFocus);
}

TQXScrollBox::TQXScrollBox(QWidget *owner) : QWidget(owner)
{
    // Qt no longer clears the background before a paint, so unless FEraseBackground is set,
    // OnPaint has to cover the whole virtual area in view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FHorizontalBar = new TQXScrollBar(Qt::Horizontal, this);
    FVerticalBar = new TQXScrollBar(Qt::Vertical, this);
    // One thickness serves both bars, which makes the corner between them square.
    int extent = FVerticalBar->sizeHint().width();
    FHorizontalBar->resize(FHorizontalBar->width(), extent);
    FVerticalBar->resize(extent, FVerticalBar->height());
    FHorizontalBar->setRange(0, 0);
    FVerticalBar->setRange(0, 0);
    WireBar(FHorizontalBar, true);
    WireBar(FVerticalBar, false);
    resize(200, 200);
    // A widget not yet shown gets its resize event only when it is shown, so the first layout is
    // run by hand.
    PositionScrollBars();
    UpdateScrollBars();
}

void TQXScrollBox::WireBar(TQXScrollBar *bar, bool horizontal)
{
    // The position is the lambda's own copy. The handlers take it by reference and may lower it,
    // and the lowered value is then written back to the bar.
    auto scroll = [this, bar, horizontal](TQXScrollCode code, int position) {
        if (horizontal)
            OnHorizScroll(bar, code, position);
        else
            OnVertScroll(bar, code, position);
        if (position != bar->value())
            bar->setValue(position);
    };
    connect(bar, &QScrollBar::valueChanged, this,
            [bar, scroll](int value) { scroll(bar->isSliderDown() ? scTrack : scPosition, value); });
    // The end of a drag delivers the final place once more.
    connect(bar, &QScrollBar::sliderReleased, this, [bar, scroll] { scroll(scPosition, bar->value()); });
}

void TQXScrollBox::GetDisplayDimensions(int &width, int &height) const
{
    // isVisibleTo tells whether the bar would show once the box does, so the result is right even
    // before the box is on screen.
    width = this->width() - (FVerticalBar->isVisibleTo(this) ? FVerticalBar->width() : 0);
    height = this->height() - (FHorizontalBar->isVisibleTo(this) ? FHorizontalBar->height() : 0);
}

int TQXScrollBox::GetDisplayWidth() const
{
    int w, h;
    GetDisplayDimensions(w, h);
    return w;
}

int TQXScrollBox::GetDisplayHeight() const
{
    int w, h;
    GetDisplayDimensions(w, h);
    return h;
}

int TQXScrollBox::GetHorizontalOffset() const
{
    int w = GetDisplayWidth();
    // A display 200 wide over an area 100 wide at position 0 gives an offset of -50, so virtual x
    // 0 is drawn at client x 50.
    if (FCentreHorizontally && w > FVirtualWidth)
        return FHorizontalPosition - (w - FVirtualWidth) / 2;
    return FHorizontalPosition;
}

int TQXScrollBox::GetVerticalOffset() const
{
    int h = GetDisplayHeight();
    if (FCentreVertically && h > FVirtualHeight)
        return FVerticalPosition - (h - FVirtualHeight) / 2;
    return FVerticalPosition;
}

QRect TQXScrollBox::GetDisplayBounds() const
{
    int w, h;
    GetDisplayDimensions(w, h);
    // Virtual 0 lies at the negated offset. With a display of 200 and a centred area of 100, left
    // is 50, right is 150 and the rectangle covers x 50 to 149.
    int left = -GetHorizontalOffset();
    int top = -GetVerticalOffset();
    int right = left + FVirtualWidth;
    int bottom = top + FVirtualHeight;
    auto clampX = [w](int x) { return std::clamp(x, 0, std::max(0, w - 1)); };
    auto clampY = [h](int y) { return std::clamp(y, 0, std::max(0, h - 1)); };
    // Corners given as left, top, right, bottom (right and bottom exclusive).
    return QRect(QPoint(clampX(left), clampY(top)), QPoint(clampX(right) - 1, clampY(bottom) - 1));
}

void TQXScrollBox::SetPosition(int x, int y)
{
    int w, h;
    GetDisplayDimensions(w, h);
    // The outer max wins when the area is smaller than the display. With a display of 200, x 400
    // becomes 300 in an area of 500, but 0 in an area of 100.
    x = std::max(0, std::min(x, FVirtualWidth - w));
    y = std::max(0, std::min(y, FVirtualHeight - h));
    bool changed = false;
    if (x != FHorizontalPosition) {
        // Stored before the bar is moved: setValue can emit valueChanged and re-enter
        // OnHorizScroll, and a repaint from there already uses the new x.
        FHorizontalPosition = x;
        FHorizontalBar->setValue(x);
        changed = true;
    }
    if (y != FVerticalPosition) {
        FVerticalPosition = y;
        FVerticalBar->setValue(y);
        changed = true;
    }
    if (changed)
        update();
}

void TQXScrollBox::SetVirtualWidth(int value)
{
    if (value == FVirtualWidth)
        return;
    FVirtualWidth = value;
    UpdateScrollBars();
    update();
}

void TQXScrollBox::SetVirtualHeight(int value)
{
    if (value == FVirtualHeight)
        return;
    FVirtualHeight = value;
    UpdateScrollBars();
    update();
}

void TQXScrollBox::SetCentreHorizontally(bool value)
{
    if (value == FCentreHorizontally)
        return;
    // Centring affects only the reported offsets, not the ranges or positions, so a repaint is
    // enough.
    FCentreHorizontally = value;
    update();
}

void TQXScrollBox::SetCentreVertically(bool value)
{
    if (value == FCentreVertically)
        return;
    FCentreVertically = value;
    update();
}

void TQXScrollBox::SetEraseBorders(bool value)
{
    if (value == FEraseBorders)
        return;
    FEraseBorders = value;
    update();
}

void TQXScrollBox::PositionScrollBars()
{
    int w, h;
    GetDisplayDimensions(w, h);
    FHorizontalBar->setGeometry(0, height() - FHorizontalBar->height(), w, FHorizontalBar->height());
    FVerticalBar->setGeometry(width() - FVerticalBar->width(), 0, FVerticalBar->width(), h);
}

void TQXScrollBox::UpdateScrollBars()
{
    // Visibility is decided on the full client size.
    bool tooNarrow = width() < FVirtualWidth;
    bool tooLow = height() < FVirtualHeight;
    FHorizontalBar->setVisible(tooNarrow);
    FVerticalBar->setVisible(tooLow);
    // Measured only now, because the calls to setVisible above change the result.
    int w, h;
    GetDisplayDimensions(w, h);
    // Without the blockers, setRange and setValue could call the scroll handlers, which would
    // repaint while the other axis is still out of date.
    QSignalBlocker blockHorizontal(FHorizontalBar);
    QSignalBlocker blockVertical(FVerticalBar);
    if (tooNarrow) {
        if (FHorizontalBar->width() != w)
            FHorizontalBar->resize(w, FHorizontalBar->height());
        // Pulls the view back when it has grown past the end: in an area of 4000 at position 3800,
        // widening the display from 200 to 300 moves the position to 3700.
        if (FHorizontalPosition + w > FVirtualWidth)
            FHorizontalPosition = FVirtualWidth - w;
        FHorizontalBar->setRange(0, std::max(0, FVirtualWidth - w));
        // A page step equals one display width, so paging moves by a full view.
        FHorizontalBar->setPageStep(w);
        FHorizontalBar->setValue(FHorizontalPosition);
    } else {
        // The centring in GetHorizontalOffset starts from this zero.
        FHorizontalPosition = 0;
    }
    if (tooLow) {
        if (FVerticalBar->height() != h)
            FVerticalBar->resize(FVerticalBar->width(), h);
        if (FVerticalPosition + h > FVirtualHeight)
            FVerticalPosition = FVirtualHeight - h;
        FVerticalBar->setRange(0, std::max(0, FVirtualHeight - h));
        FVerticalBar->setPageStep(h);
        FVerticalBar->setValue(FVerticalPosition);
    } else {
        FVerticalPosition = 0;
    }
}

void TQXScrollBox::OnHorizScroll(QWidget *, TQXScrollCode code, int &position)
{
    // With tracking off the view stands still during a drag; the sliderReleased connection then
    // delivers the final place as scPosition.
    if (!FTracking && code == scTrack)
        return;
    position = std::min(position, FVirtualWidth - GetDisplayWidth());
    FHorizontalPosition = position;
    // Painted at once, not queued as update would do, so the picture keeps up with the thumb.
    repaint();
}

void TQXScrollBox::OnVertScroll(QWidget *, TQXScrollCode code, int &position)
{
    if (!FTracking && code == scTrack)
        return;
    position = std::min(position, FVirtualHeight - GetDisplayHeight());
    FVerticalPosition = position;
    repaint();
}

void TQXScrollBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Moves the bars to their edges using the visibility they have so far; UpdateScrollBars then
    // decides that anew and corrects the lengths of the bars shown.
    PositionScrollBars();
    UpdateScrollBars();
    update();
}

void TQXScrollBox::paintEvent(QPaintEvent *)
{
    ++FPaintCount;
    QPainter painter(this);
    QColor face = palette().color(QPalette::Button);
    int w, h;
    GetDisplayDimensions(w, h);
    if (FEraseBackground)
        painter.fillRect(0, 0, w, h, face);
    // Fills the corner where the two bars meet. With either bar hidden the rectangle is empty and
    // nothing is drawn.
    painter.fillRect(QRect(QPoint(w, h), QPoint(width() - 1, height() - 1)), face);
    if (FEraseBorders && (FVirtualWidth < w || FVirtualHeight < h)) {
        QRect r = GetDisplayBounds();
        // QRect's right and bottom are inclusive, hence the added 1. The top and bottom strips
        // take the full width and the side strips only the height between them, so they do not
        // overlap.
        int top = r.top(), bottom = r.bottom() + 1, left = r.left(), right = r.right() + 1;
        painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, top - 1)), face);
        painter.fillRect(QRect(QPoint(0, bottom), QPoint(w - 1, h - 1)), face);
        painter.fillRect(QRect(QPoint(0, top), QPoint(left - 1, bottom - 1)), face);
        painter.fillRect(QRect(QPoint(right, top), QPoint(w - 1, bottom - 1)), face);
    }
    // The owner draws through the box's canvas, clipped to the display.
    painter.setClipRect(0, 0, w, h);
    // The painter is local to this call, so the pointer has to be reset before returning.
    FCanvas = &painter;
    if (OnPaint)
        OnPaint(this);
    FCanvas = nullptr;
    painter.setClipping(false);
}

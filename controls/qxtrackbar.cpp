/*
 * Maps a floating-point value between FMin and FMax to a thumb on a horizontal track, and mouse
 * places back to values. Mouse and keyboard input go through MoveTo, which lets SetPosition clamp
 * and round and then fires OnScroll if the stored position changed; a direct SetPosition fires
 * nothing. PositionToClient and ClientToPosition use the same margin, so the thumb lands where the
 * pointer is, up to rounding.
 */
#include "qxtrackbar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <cmath>

namespace {

// The thumb's band: presses elsewhere are ignored.
const int QXTRACKBAR_BAND_TOP = 5;
// Exclusive: the band covers y 5 to 24, matching the top of 5 and height of 20 that paintEvent
// gives the thumb.
const int QXTRACKBAR_BAND_BOTTOM = 25;
// Leaves room at both ends for the thumb, which reaches 5 pixels to either side of its centre.
const int QXTRACKBAR_MARGIN = 12;

} // namespace

TQXTrackBar::TQXTrackBar(QWidget *owner) : QWidget(owner)
{
    resize(150, 34);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Rounds to the nearest multiple of step, halves away from zero, by working on the magnitude and
// restoring the sign. With a step of 0.5, 1.3 gives 1.0 with 0.3 left over, so the result is 1.5,
// and -1.3 gives -1.5. A step of zero or less returns the value as it is.
double TQXTrackBar::Round(double value, double step)
{
    if (step <= 0)
        return value;
    double magnitude = std::fabs(value);
    double q = std::floor(magnitude / step) * step;
    if (magnitude - q >= step * 0.5)
        q += step;
    return value < 0 ? -q : q;
}

void TQXTrackBar::SetMin(double value)
{
    if (value == FMin)
        return;
    FMin = Round(value, FLineSize);
    update();
}

void TQXTrackBar::SetMax(double value)
{
    if (value == FMax)
        return;
    FMax = Round(value, FLineSize);
    update();
}

void TQXTrackBar::SetPosition(double value)
{
    if (value < FMin)
        value = FMin;
    if (value > FMax)
        value = FMax;
    if (value == FPosition)
        return;
    FPosition = Round(value, FLineSize);
    update();
}

void TQXTrackBar::SetFrequency(double value)
{
    if (value == FFrequency)
        return;
    FFrequency = value;
    update();
}

void TQXTrackBar::SetLineSize(double value)
{
    if (value == FLineSize)
        return;
    FLineSize = value;
    // The limits are rounded first because the position is then clamped against the new ones.
    FMin = Round(FMin, FLineSize);
    FMax = Round(FMax, FLineSize);
    double position = FPosition;
    if (position < FMin)
        position = FMin;
    if (position > FMax)
        position = FMax;
    FPosition = Round(position, FLineSize);
    update();
}

int TQXTrackBar::PositionToClient(double position) const
{
    // Equal limits would divide by zero below.
    if (FMax == FMin)
        return 0;
    // In a width of 150 the track is 126 long, so 50 in a range of 0 to 100 lies at 12 + 63 = 75.
    return int(QXTRACKBAR_MARGIN + (width() - 2 * QXTRACKBAR_MARGIN) * (position - FMin) / (FMax - FMin));
}

double TQXTrackBar::ClientToPosition(int x) const
{
    int track = width() - 2 * QXTRACKBAR_MARGIN;
    if (track == 0)
        return 0.0;
    // An x beyond the track gives a value beyond the limits; SetPosition brings it back, so
    // dragging past an end stops there.
    return FMin + (FMax - FMin) * (x - QXTRACKBAR_MARGIN) / track;
}

std::vector<double> TQXTrackBar::TickValues() const
{
    std::vector<double> values;
    // No ticks at all when the range exceeds 100 frequencies. A frequency of zero or less would
    // keep the loop below from ending.
    if ((FMax - FMin) * 0.01 > FFrequency || FFrequency <= 0)
        return values;
    for (int k = 1; FMin + k * FFrequency < FMax; ++k)
        values.push_back(FMin + k * FFrequency);
    // The limits go last because paintEvent draws the final two ticks longer. A range of 0 to 10
    // with frequency 4 gives 4, 8, 0, 10.
    values.push_back(FMin);
    values.push_back(FMax);
    return values;
}

void TQXTrackBar::MoveTo(double value)
{
    double old = FPosition;
    SetPosition(value);
    // Compares stored positions, so a drag too small to reach the next step fires nothing.
    if (FPosition != old && OnScroll)
        OnScroll(this);
}

void TQXTrackBar::DrawButton(QPainter &painter, int x, int halfWidth, int top, int height)
{
    const QPalette &colours = palette();
    int bottom = top + height - 5; // the tab's lower corners; its point reaches 6 lower
    painter.fillRect(QRect(x - halfWidth, top, 2 * halfWidth, bottom - top), colours.color(QPalette::Button));
    painter.setPen(colours.color(QPalette::Light));
    const QPoint light[] = {
        {x, bottom + 5}, {x - halfWidth, bottom}, {x - halfWidth, top}, {x + halfWidth, top}};
    painter.drawPolyline(light, 4);
    // Drawn after the light edge, whose last point is the first one here, so the shadow covers
    // that corner.
    painter.setPen(colours.color(QPalette::Shadow));
    const QPoint dark[] = {{x + halfWidth, top}, {x + halfWidth, bottom}, {x - 1, bottom + 6}};
    painter.drawPolyline(dark, 3);
    painter.setPen(colours.color(QPalette::Dark));
    const QPoint shadow[] = {{x + halfWidth - 1, top}, {x + halfWidth - 1, bottom}, {x - 1, bottom + 5}};
    painter.drawPolyline(shadow, 3);
}

void TQXTrackBar::DrawTick(QPainter &painter, double value, int y, int length)
{
    int x = PositionToClient(value);
    painter.drawLine(x, y, x, y + length - 1);
}

void TQXTrackBar::paintEvent(QPaintEvent *)
{
    // Drawn off screen and copied at once, so dragging never flickers.
    QPixmap buffer(size());
    {
        // The inner block ends this painter before the pixmap is copied to the widget.
        QPainter painter(&buffer);
        painter.fillRect(rect(), palette().color(QPalette::Button));
        qDrawWinPanel(&painter, 7, 12, width() - 14, 4, palette(), true);
        DrawButton(painter, PositionToClient(FPosition), 5, 5, 20);
        std::vector<double> ticks = TickValues();
        painter.setPen(Qt::black);
        for (size_t i = 0; i < ticks.size(); ++i)
            DrawTick(painter, ticks[i], 27, i + 2 >= ticks.size() ? 4 : 3);
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = rect();
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
    QPainter(this).drawPixmap(0, 0, buffer);
}

void TQXTrackBar::mousePressEvent(QMouseEvent *event)
{
    QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton || point.y() < QXTRACKBAR_BAND_TOP ||
        point.y() >= QXTRACKBAR_BAND_BOTTOM)
        return;
    FDragging = true;
    // The thumb jumps to the pointer; the press need not hit it.
    MoveTo(ClientToPosition(point.x()));
}

void TQXTrackBar::mouseMoveEvent(QMouseEvent *event)
{
    // Once a drag has begun, the pointer may leave the band, as only x is used.
    if (FDragging)
        MoveTo(ClientToPosition(event->position().toPoint().x()));
}

void TQXTrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FDragging = false;
}

void TQXTrackBar::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_PageUp:
        // Page keys land on multiples of the frequency: from 7 with frequency 5 and line size 1,
        // Page Down goes to 12 and rounds to 10, and Page Up goes to 2 and rounds to 0.
        MoveTo(Round(FPosition - FFrequency, FFrequency));
        break;
    case Qt::Key_PageDown:
        MoveTo(Round(FPosition + FFrequency, FFrequency));
        break;
    case Qt::Key_End:
        MoveTo(FMax);
        break;
    case Qt::Key_Home:
        MoveTo(FMin);
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        MoveTo(Round(FPosition - FLineSize, FLineSize));
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        MoveTo(Round(FPosition + FLineSize, FLineSize));
        break;
    default:
        // The base class ignores keys it does not use, so they can travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

void TQXTrackBar::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TQXTrackBar::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

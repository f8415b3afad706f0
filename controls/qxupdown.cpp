/*
 * Implements two stacked arrow buttons and the button face they are drawn on. A press clicks once
 * and starts a repeat timer, whose first tick only switches it from the delay to the repeat
 * interval. Moving far enough while pressed deletes the timer and turns the gesture into a drag
 * that reports pixel deltas; the release ends either one. The mouse handlers, the timer and the
 * painting share the pressed flags.
 */
#include "qxupdown.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

void QXDrawButtonFace(QPainter &painter, const QWidget *control, const QRect &rect, bool pushed, bool flat)
{
    const QPalette &palette = control->palette();
    if (flat) {
        painter.fillRect(rect, palette.color(QPalette::Button));
        painter.setPen(palette.color(QPalette::Dark));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // shrunk to stay inside the filled face.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        return;
    }
    QStyleOptionButton option;
    option.initFrom(control);
    option.rect = rect;
    option.state |= pushed ? QStyle::State_Sunken : QStyle::State_Raised;
    control->style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, control);
}

TQXUpDown::TQXUpDown(QWidget *owner) : QWidget(owner)
{
    resize(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 24);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TQXUpDown::~TQXUpDown()
{
    DestroyTimer();
}

void TQXUpDown::SetRepeatDelay(int value)
{
    FRepeatDelay = std::clamp(value, 50, 2000);
}

void TQXUpDown::SetRepeatInterval(int value)
{
    FRepeatInterval = std::clamp(value, 50, 500);
}

void TQXUpDown::SetFlatDown(bool value)
{
    if (value == FFlatDown)
        return;
    FFlatDown = value;
    update();
}

void TQXUpDown::SetFlatUp(bool value)
{
    if (value == FFlatUp)
        return;
    FFlatUp = value;
    update();
}

void TQXUpDown::SetEnabled(bool value)
{
    if (value == isEnabled())
        return;
    setEnabled(value);
    update();
}

void TQXUpDown::DestroyTimer()
{
    delete FRepeatTimer;
    // The next press creates a timer only when this is null, and that timer begins with the delay
    // again.
    FRepeatTimer = nullptr;
}

void TQXUpDown::OnRepeatDelayTimer()
{
    if (FRepeatTimer)
        FRepeatTimer->setInterval(FRepeatInterval);
    // This tick does not click, so with the defaults the first repeat comes 500 + 100 = 600 ms
    // after the timer starts.
    FRepeating = true;
}

void TQXUpDown::OnRepeatIntervalTimer()
{
    if (FUpPressed && OnUpClick)
        OnUpClick(this);
    if (FDownPressed && OnDownClick)
        OnDownClick(this);
}

void TQXUpDown::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    int y = event->position().toPoint().y();
    FAnchorY = FLastY = y;
    FDragging = false;
    // Same split as in paintEvent: at height 25, y 11 is up and y 12 is down.
    FUpPressed = y < height() / 2;
    FDownPressed = !FUpPressed;
    if (FUpPressed && OnUpClick)
        OnUpClick(this);
    if (FDownPressed && OnDownClick)
        OnDownClick(this);
    update();
    if (!FRepeatTimer) {
        FRepeatTimer = new QTimer(this);
        FRepeating = false;
        FRepeatTimer->setInterval(FRepeatDelay);
        connect(FRepeatTimer, &QTimer::timeout, this, [this] {
            if (FRepeating)
                OnRepeatIntervalTimer();
            else
                OnRepeatDelayTimer();
        });
        FRepeatTimer->start();
    }
}

void TQXUpDown::mouseMoveEvent(QMouseEvent *event)
{
    int y = event->position().toPoint().y();
    if ((FUpPressed || FDownPressed) && !FDragging &&
        std::abs(y - FAnchorY) >= QApplication::startDragDistance()) {
        FDragging = true;
        // Restarting here drops the distance used to pass the threshold: pressed at 50 with the
        // drag starting at 38, a move to 35 reports 3, not 15.
        FLastY = y;
        update();
        DestroyTimer();
    }
    if (FDragging) {
        int delta = FLastY - y;
        if (delta != 0 && OnDelta)
            OnDelta(this, delta);
        FLastY = y;
    }
}

void TQXUpDown::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The handler runs while FDragging and the pressed flag are still set.
    if (FDragging && OnEndDelta)
        OnEndDelta(this);
    FDragging = FUpPressed = FDownPressed = false;
    update();
    DestroyTimer();
}

void TQXUpDown::PaintArrow(QPainter &painter, const QRect &rect, bool up, bool pressed)
{
    // The flat flags go by the state of the face, not by arrow: FFlatDown applies to either arrow
    // while pushed, FFlatUp while raised.
    bool flat = pressed ? FFlatDown : FFlatUp;
    QXDrawButtonFace(painter, this, rect, pressed, flat);
    QStyleOption option;
    option.initFrom(this);
    // A pushed face moves its arrow one pixel right and down.
    option.rect = rect.adjusted(2, 2, -2, -2).translated(pressed ? 1 : 0, pressed ? 1 : 0);
    style()->drawPrimitive(up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &option,
                           &painter, this);
}

void TQXUpDown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    int half = height() / 2;
    PaintArrow(painter, QRect(0, 0, width(), half), true, FUpPressed || FDragging);
    PaintArrow(painter, QRect(0, half, width(), height() - half), false, FDownPressed || FDragging);
}

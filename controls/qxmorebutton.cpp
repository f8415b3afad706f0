/*
 * Records a left press in FPressed and paints the face and its arrow or dots from that state. The
 * press sets the flag, and the release calls OnClick before clearing it, so GetPressed still
 * answers true inside the handler. The setters only store a changed value and ask for a repaint.
 */
#include "qxmorebutton.h"

#include "qxupdown.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TQXMoreButton::TQXMoreButton(QWidget *owner) : QWidget(owner)
{
    resize(16, 16);
}

void TQXMoreButton::SetStyle(TQXMoreButtonStyle value)
{
    if (value == FStyle)
        return;
    FStyle = value;
    update();
}

void TQXMoreButton::SetFlatDown(bool value)
{
    if (value == FFlatDown)
        return;
    FFlatDown = value;
    update();
}

void TQXMoreButton::SetFlatUp(bool value)
{
    if (value == FFlatUp)
        return;
    FFlatUp = value;
    update();
}

void TQXMoreButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        FPressed = true;
        update();
    }
    // Reported for any button, not just the left one, and after FPressed has been set.
    if (OnMouseDown) {
        QPoint point = event->position().toPoint();
        OnMouseDown(this, event->button(), event->modifiers(), point.x(), point.y());
    }
}

void TQXMoreButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !FPressed)
        return;
    if (OnClick)
        OnClick(this);
    FPressed = false;
    update();
}

void TQXMoreButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QXDrawButtonFace(painter, this, rect(), FPressed, FPressed ? FFlatDown : FFlatUp);
    // The symbol moves one pixel right and down with the pushed face.
    int shift = FPressed ? 1 : 0;
    if (FStyle == mbsDownArrow) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = rect().adjusted(2, 2, -2, -2).translated(shift, shift);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, this);
        return;
    }
    QColor colour = isEnabled() ? palette().color(QPalette::ButtonText)
                                : palette().color(QPalette::Disabled, QPalette::WindowText);
    // Three dots of 2 pixels at a step of 3 span 8 pixels: a button 16 wide, not pressed, has them
    // at x 4, 7 and 10.
    int x0 = (width() - 8) / 2 + shift;
    int y0 = (height() - 2) / 2 + shift;
    for (int i = 0; i < 3; ++i)
        painter.fillRect(x0 + 3 * i, y0, 2, 2, colour);
}

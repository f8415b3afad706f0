/*
 * Has the current style draw a size grip shaped for the bottom right corner, wherever the widget
 * itself is placed.
 */
#include "qxsizegrip.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSizeGrip>

TQXSizeGrip::TQXSizeGrip(QWidget *owner) : QWidget(owner)
{
    resize(16, 16);
}

void TQXSizeGrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSizeGrip option;
    option.initFrom(this);
    option.corner = Qt::BottomRightCorner;
    style()->drawControl(QStyle::CE_SizeGrip, &option, &painter, this);
}

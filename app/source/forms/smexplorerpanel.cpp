/*
 * Keeps the panel at its parent's full size by setting its geometry once and again on each parent
 * resize, which an event filter reports.
 */
#include "smexplorerpanel.h"

#include <QEvent>

SMExplorerPanel::SMExplorerPanel(QWidget *owner) : QWidget(owner)
{
    if (owner) {
        setGeometry(owner->rect());
        owner->installEventFilter(this);
    }
}

bool SMExplorerPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

/*
 * Watches the owner widget's drag and drop events through an event filter and passes the local
 * file paths on. A drag is accepted only while it carries at least one local file; other events go
 * on to the owner as usual. The owner's own drop setting is saved at the start and restored at the
 * end.
 */
#include "qxfiledrophandler.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// Links that are not local files are left out, so a drag of two files and one web link gives two
// paths.
QStringList LocalFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace

TQXFileDropHandler::TQXFileDropHandler(QWidget *owner) : QObject(owner), FOwner(owner)
{
    if (!FOwner)
        return;
    FOwnerAcceptedDrops = FOwner->acceptDrops();
    FOwner->setAcceptDrops(true);
    FOwner->installEventFilter(this);
}

TQXFileDropHandler::~TQXFileDropHandler()
{
    if (!FOwner)
        return;
    FOwner->removeEventFilter(this);
    FOwner->setAcceptDrops(FOwnerAcceptedDrops);
}

void TQXFileDropHandler::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    // Disabling falls back to the owner's saved setting, so an owner that took drops by itself
    // goes on doing so.
    FEnabled = enabled;
    if (FOwner)
        FOwner->setAcceptDrops(enabled || FOwnerAcceptedDrops);
}

bool TQXFileDropHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FOwner || !FEnabled)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Drag enter and drag move events both derive from QDropEvent, so one cast serves both.
        auto *drag = static_cast<QDropEvent *>(event);
        if (LocalFiles(drag->mimeData()).isEmpty())
            return QObject::eventFilter(watched, event);
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        FFiles = LocalFiles(drop->mimeData());
        if (FFiles.isEmpty())
            return QObject::eventFilter(watched, event);
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (OnDrop)
            OnDrop(this, FFiles);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

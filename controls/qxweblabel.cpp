/*
 * Provides three clickable links and the routine that opens their address. A left release inside a
 * control calls OnClick, which the constructors point at DoClick; that passes the tooltip's text
 * to OpenURL, which hands it to the installed opener or else to the desktop. SetURL therefore has
 * to keep the tooltip and FURL alike. The animation also runs a timer that steps through a list it
 * does not own.
 */
#include "qxweblabel.h"

#include "smdesktop.h"
#include "smpaths.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// A click is a left release over the control.
bool IsClick(const QWidget *control, const QMouseEvent *event)
{
    // Qt sends the release to the pressed widget even when the pointer has left it, so dragging
    // off cancels the click.
    return event->button() == Qt::LeftButton && control->rect().contains(event->position().toPoint());
}

} // namespace

namespace {

std::function<bool(const std::string &url)> LinkOpener;

} // namespace

void OpenURL(const std::string &url)
{
    if (url.empty())
        return;
    if (LinkOpener)
        LinkOpener(url);
    else
        SMOpenUrl(url);
}

void QXSetURLOpener(std::function<bool(const std::string &url)> opener)
{
    LinkOpener = std::move(opener);
}

std::string QXDefaultURL()
{
    return SMFileUrl(SMProgramFolder() + "Help/Orvanta.html");
}

TQXImageList::TQXImageList(int width, int height, QObject *owner)
    : QObject(owner), FWidth(width), FHeight(height)
{
}

TQXWebLabel::TQXWebLabel(QWidget *owner) : QLabel(owner)
{
    setCursor(Qt::PointingHandCursor);
    setWordWrap(false);
    QFont font("Verdana");
    font.setPointSize(9);
    font.setUnderline(true);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(colours);
    SetURL(QXDefaultURL());
    // Assigning another handler replaces the opening too; one that still wants it has to call
    // DoClick.
    OnClick = [this](QWidget *sender) { DoClick(sender); };
}

void TQXWebLabel::SetURL(const std::string &url)
{
    FURL = url;
    setToolTip(QString::fromStdString(url));
}

void TQXWebLabel::DoClick(QWidget *)
{
    OpenURL(toolTip().toStdString());
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0x80, 0, 0x80));
    setPalette(colours);
}

void TQXWebLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (IsClick(this, event) && OnClick)
        OnClick(this);
}

TQXWebImage::TQXWebImage(QWidget *owner) : QLabel(owner)
{
    setCursor(Qt::PointingHandCursor);
    SetURL(QXDefaultURL());
    OnClick = [this](QWidget *sender) { DoClick(sender); };
}

void TQXWebImage::SetURL(const std::string &url)
{
    FURL = url;
    setToolTip(QString::fromStdString(url));
}

void TQXWebImage::SetPicture(const QPixmap &picture)
{
    setPixmap(picture);
    resize(picture.size());
}

void TQXWebImage::DoClick(QWidget *)
{
    OpenURL(toolTip().toStdString());
}

void TQXWebImage::mouseReleaseEvent(QMouseEvent *event)
{
    if (IsClick(this, event) && OnClick)
        OnClick(this);
}

TQXImageAnimation::TQXImageAnimation(QWidget *owner) : QWidget(owner)
{
    resize(40, 100);
    setCursor(Qt::PointingHandCursor);
    SetURL(QXDefaultURL());
    OnClick = [this](QWidget *sender) { DoClick(sender); };
    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, [this] { TimerHandler(); });
    FTimer.start();
}

void TQXImageAnimation::SetURL(const std::string &url)
{
    FURL = url;
    setToolTip(QString::fromStdString(url));
}

void TQXImageAnimation::SetImages(TQXImageList *images)
{
    // Otherwise the end of a list shown earlier would clear the one set now.
    if (FImagesGone)
        disconnect(FImagesGone);
    FImages = images;
    if (images) {
        // FImages nulls itself when the list dies; this connection adds the repaint.
        FImagesGone = connect(images, &QObject::destroyed, this, [this] { SetImages(nullptr); });
        resize(images->GetWidth(), images->GetHeight());
    }
    update();
}

void TQXImageAnimation::SetImageIndex(int index)
{
    // Without frames the bound is 0 rather than -1, as std::clamp needs an upper limit not below
    // the lower.
    int bound = FImages && FImages->GetCount() > 0 ? FImages->GetCount() - 1 : 0;
    index = std::clamp(index, 0, bound);
    if (index == FImageIndex)
        return;
    FImageIndex = index;
    update();
}

void TQXImageAnimation::SetInterval(int interval)
{
    FTimer.setInterval(interval);
    // A running QTimer with interval 0 fires on every pass of the event loop, so 0 has to stop it.
    if (interval != 0)
        FTimer.start();
    else
        FTimer.stop();
}

void TQXImageAnimation::TimerHandler()
{
    // Three frames give 0, 1, 2, 0; a single frame gives 0 again, which SetImageIndex ignores
    // without repainting.
    if (FImages && FImages->GetCount() > 0)
        SetImageIndex((FImageIndex + 1) % FImages->GetCount());
}

void TQXImageAnimation::DoClick(QWidget *)
{
    OpenURL(toolTip().toStdString());
}

void TQXImageAnimation::mouseReleaseEvent(QMouseEvent *event)
{
    if (IsClick(this, event) && OnClick)
        OnClick(this);
}

void TQXImageAnimation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // SetImages keeps the index, so a shorter list can leave it past the end: index 7 with 3
    // frames paints the plain colour until the next tick makes it 8 % 3 = 2.
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->GetCount()) {
        painter.drawPixmap(0, 0, FImages->GetImage(FImageIndex));
        return;
    }
    painter.fillRect(rect(), QXGetColor(this));
}

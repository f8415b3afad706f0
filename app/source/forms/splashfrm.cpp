/*
 * Builds the splash window from the application's title and version, and closes it once the main
 * window appears. SMCloseSplashWhenShown puts an event filter on the main window; the first show
 * or activation queues CloseSplash on the event loop and retires the filter. It has to be called
 * before the main window is shown, or the show event is missed.
 */
#include "splashfrm.h"

#include "smformpictures.h"
#include "smshell.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

const int SMSPLASH_WIDTH = 420;
const int SMSPLASH_HEIGHT = 260;

} // namespace

void SMPlaceTrademark(QLabel *title, QLabel *trademark)
{
    title->adjustSize();
    trademark->adjustSize();
    // QRect::right() is the last column inside the title, so 1 reaches its edge and 2 is the gap:
    // a title at 180 that is 150 wide puts the mark at 332. Its y is kept.
    trademark->move(title->geometry().right() + 1 + 2, trademark->y());
}

TSplashForm::TSplashForm(QWidget *owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    const SMAppOptions &options = SMGetAppOptions();
    setFixedSize(SMSPLASH_WIDTH, SMSPLASH_HEIGHT);
    setWindowTitle(options.Title.c_str());

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setGeometry(0, 0, SMSPLASH_WIDTH, SMSPLASH_HEIGHT);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setPixmap(SMProductPicture(150, 180));
    Image1->setGeometry(12, 12, 150, 180);

    Name = new QLabel(options.Title.c_str(), Panel1);
    Name->setObjectName("Name");
    QFont large = Name->font();
    large.setPointSize(20);
    large.setBold(true);
    Name->setFont(large);
    Name->move(180, 24);
    TM = new QLabel("(TM)", Panel1);
    TM->setObjectName("TM");
    TM->move(0, 30);
    // Has to follow the title's font and position, since both decide where the mark goes; the x of
    // 0 above is replaced here.
    SMPlaceTrademark(Name, TM);

    Version = new QLabel(options.GetVersionString().c_str(), Panel1);
    Version->setObjectName("Version");
    Version->setAutoFillBackground(true);
    Version->setGeometry(180, 70, 220, 20);

    Label1 = new QLabel("Copyright (C) the makers of Orvanta. All rights reserved.", Panel1);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setGeometry(180, 104, 226, 40);
    Label26 = new QLabel("Warning: this program is protected by copyright law. Copying or distributing it "
                         "without permission is not allowed.",
                         Panel1);
    Label26->setObjectName("Label26");
    Label26->setWordWrap(true);
    Label26->setGeometry(12, 200, 396, 48);
}

void TSplashForm::CloseSplash()
{
    // Set before close(), so GetClosing already answers true while the close is handled.
    FClosing = true;
    close();
}

namespace {

// Watches the main window for its first showing.
class SMSplashCloser : public QObject
{
  public:
    // The main window is the parent, so the filter is deleted with it even if no show ever comes.
    SMSplashCloser(TSplashForm *splash, QWidget *mainWindow) : QObject(mainWindow), FSplash(splash) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
            // After the show has been handled, so the main window is up first.
            QPointer<TSplashForm> splash = FSplash;
            // The main window is the timer's context, so the call is dropped if that window is
            // destroyed first. The QPointer turns null if the splash is already gone, and
            // GetClosing prevents a second close.
            QTimer::singleShot(0, watched, [splash] {
                if (splash && !splash->GetClosing())
                    splash->CloseSplash();
            });
            // Removing the filter makes this happen once. deleteLater is needed because the object
            // is still running its own eventFilter and must not be destroyed here.
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

  private:
    QPointer<TSplashForm> FSplash;
};

} // namespace

void SMCloseSplashWhenShown(TSplashForm *splash, QWidget *mainWindow)
{
    mainWindow->installEventFilter(new SMSplashCloser(splash, mainWindow));
}

/*
 * Puts a modal window over an export session: buttons and keys become session calls, and the
 * session's state comes back to the controls through SyncControls. Run sets the listeners, starts
 * the session and stays in exec until the end. Queue notices and status texts arrive as queued
 * calls, so Pump and LayOut run in the window's thread. Closing takes two steps: a handler closes
 * the session, then TryFinish, called again as often as needed, ends the dialog once the preview
 * has gone.
 */
#include "exportdialogwindow.h"

#include "aboutdialog.h"
#include "exporter.h"
#include "exportsession.h"
#include "previewdialog.h"
#include "settingspanel.h"
#include "zentraapp.h"
#include "zwindowsui.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace {

// Wayland does not let a program set or learn its windows' place on the desktop, so there the
// stored position and the moving aside of the viewer are skipped. The prefix also covers platform
// names such as wayland-egl.
bool CanPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

CExportDialogWindow::CExportDialogWindow(CExportDialog &session, QWidget *parent)
    : QDialog(parent), FSession(session)
{
    setObjectName(QStringLiteral("ExportDialog"));
    setWindowTitle(QStringLiteral("Zentra Exporter"));
    setWindowIcon(ZentraIcon());
    setModal(true);
    const CDialogUnits du(font());
    auto *logo = new QLabel(this);
    const QRect logoRect = du.Rect(7, 7, 162, 89);
    logo->setGeometry(logoRect);
    logo->setPixmap(ZentraLogo(logoRect.width(), logoRect.height()));
    auto makeButton = [&](const char *name, const QString &text, int top) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(du.Rect(179, top, 50, 14));
        // Enter is the OK command of the dialog, not a click of the focused button.
        button->setAutoDefault(false);
        return button;
    };
    FAbout = makeButton("about", QStringLiteral("About"), 7);
    FViewer = makeButton("viewer", QStringLiteral("Viewer"), 26);
    FViewer->setCheckable(true);
    // The settings unfold below the dialog's own layout, folded at start.
    FSettingsButton = makeButton("settingsButton", QStringLiteral("Settings"), 44);
    FSettingsButton->setCheckable(true);
    FSave = makeButton("save", QStringLiteral("Save"), 63);
    FSave->setEnabled(false);
    FCancel = makeButton("cancel", QStringLiteral("Cancel"), 82);
    connect(FAbout, &QPushButton::clicked, this, &CExportDialogWindow::OnAbout);
    connect(FViewer, &QPushButton::clicked, this, &CExportDialogWindow::OnViewer);
    connect(FSave, &QPushButton::clicked, this, &CExportDialogWindow::OnSave);
    connect(FCancel, &QPushButton::clicked, this, &CExportDialogWindow::reject);
    connect(FSettingsButton, &QPushButton::clicked, this, &CExportDialogWindow::OnSettings);
    FSettings = new CSettingsPanel(FSession, this);
    FSettings->move(du.X(7), du.Y(103));
    FSettings->hide();

    // The status bar below the layout: the status text, then the progress
    // bar in the last 100 pixels.
    FStatusBar = new QStatusBar(this);
    FStatusBar->setSizeGripEnabled(false);
    FStatus = new QLabel(FStatusBar);
    FStatus->setObjectName(QStringLiteral("status"));
    // A long status (a failure naming the file's whole path) takes more
    // lines rather than being cut off; the bar grows to hold them.
    FStatus->setWordWrap(true);
    FStatusBar->addWidget(FStatus, 1);
    FProgress = new QProgressBar(FStatusBar);
    FProgress->setObjectName(QStringLiteral("progress"));
    FProgress->setTextVisible(false);
    FProgress->setFixedWidth(100);
    FProgress->setRange(0, 1);
    FProgress->setValue(0);
    FStatusBar->addPermanentWidget(FProgress);
    LayOut();
}

// Reckons the dialog's size from the Settings button and the height of the wrapped status text, so
// it has to run again whenever one of them changes.
void CExportDialogWindow::LayOut()
{
    const CDialogUnits du(font());
    int clientWidth = du.X(236), clientHeight = du.Y(103);
    if (FSettingsButton->isChecked()) {
        clientWidth = std::max(clientWidth, FSettings->x() + FSettings->width() + du.X(7));
        clientHeight = FSettings->y() + FSettings->height() + du.Y(7);
    }
    // The bar lays its widgets out only once shown, and a wrapping label's
    // own size hint is a guess, so the text's room is reckoned here: the
    // width beside the progress bar, and the bar's margins and the space
    // it keeps around its items.
    const int textWidth = std::max(1, clientWidth - FProgress->width() - du.X(7));
    const QMargins margins = FStatusBar->layout()->contentsMargins();
    const int barHeight = std::max(FProgress->sizeHint().height(), FStatus->heightForWidth(textWidth)) +
                          margins.top() + margins.bottom() + du.Y(3);
    FStatusBar->setGeometry(0, clientHeight, clientWidth, barHeight);
    // The old size is read before setFixedSize replaces it; the comparison below needs both.
    const QSize before = size(), after(clientWidth, clientHeight + barHeight);
    setFixedSize(after);
    // The grown dialog must not hide the viewer; otherwise the viewer stays
    // where the user put it, and goes back there once the dialog is as small
    // as it was when it pushed the viewer aside.
    if (after.width() > before.width() || after.height() > before.height())
        KeepPreviewAside(before, after);
    else if (FPreview && after.width() <= FSizeBeforeAside.width() &&
             after.height() <= FSizeBeforeAside.height())
        FPreview->ReturnFromAside();
}

// Tries right, left, below and above in that order and takes the first side that holds the window
// at full size. When none does, the window shrinks to fit the roomiest side, though not below the
// minimum.
QRect CExportDialogWindow::PlaceAside(const QRect &dialog, const QSize &window, const QRect &desktop,
                                      int minimum)
{
    struct Side
    {
        QRect Room;
        QPoint At;
    };
    // The room on each side of the dialog, and where the window's corner
    // goes there.
    const int right = desktop.right() - dialog.right(), left = dialog.left() - desktop.left();
    const int below = desktop.bottom() - dialog.bottom(), above = dialog.top() - desktop.top();
    // One pixel stays free between the two. With the dialog's last column at 499 and the desktop's
    // at 1919, right is 1420: the window starts at 501 and has 1419 columns of room, 501 to 1919.
    const Side sides[4] = {
        {QRect(0, 0, right - 1, desktop.height()), QPoint(dialog.right() + 2, dialog.top())},
        {QRect(0, 0, left - 1, desktop.height()), QPoint(dialog.left() - 1 - window.width(), dialog.top())},
        {QRect(0, 0, desktop.width(), below - 1), QPoint(dialog.left(), dialog.bottom() + 2)},
        {QRect(0, 0, desktop.width(), above - 1), QPoint(dialog.left(), dialog.top() - 1 - window.height())}};
    auto fitted = [&](QPoint at, QSize size) {
        // Kept on the desktop along the side it lies on.
        QRect place(at, size);
        if (place.right() > desktop.right())
            place.moveRight(desktop.right());
        if (place.bottom() > desktop.bottom())
            place.moveBottom(desktop.bottom());
        // Left and top are corrected last, so a window larger than the desktop keeps its top left
        // corner in view.
        if (place.left() < desktop.left())
            place.moveLeft(desktop.left());
        if (place.top() < desktop.top())
            place.moveTop(desktop.top());
        return place;
    };
    for (const Side &side : sides)
        if (side.Room.width() >= window.width() && side.Room.height() >= window.height())
            return fitted(side.At, window);
    // The side whose shorter dimension is the longest wins, and a tie keeps the earlier one. Rooms
    // of 300 by 1000 and 1900 by 400 compare as 300 and 400, so the second is taken.
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (std::min(sides[i].Room.width(), sides[i].Room.height()) >
            std::min(sides[best].Room.width(), sides[best].Room.height()))
            best = i;
    // The same limit holds for width and height: with 400 of room and a minimum of 200, a window
    // of 640 by 480 becomes 400 by 400. A minimum above the room wins, and the window may then
    // overlap the dialog.
    const int side = std::max(minimum, std::min(sides[best].Room.width(), sides[best].Room.height()));
    const QSize shrunk(std::min(window.width(), side), std::min(window.height(), side));
    QPoint at = sides[best].At;
    // The corners on the left and above were reckoned from the full size, so a shrunk window is
    // moved back against the dialog. On the right and below the corner does not depend on the
    // size.
    if (best == 1)
        at.setX(dialog.left() - 1 - shrunk.width());
    if (best == 3)
        at.setY(dialog.top() - 1 - shrunk.height());
    return fitted(at, shrunk);
}

// Compares whole frames, since title bars and borders cover things too. The viewer's margins are
// therefore part of the size that is placed and come off again for MoveAside.
void CExportDialogWindow::KeepPreviewAside(const QSize &before, const QSize &client)
{
    if (!FPreview || !CanPlaceWindows())
        return;
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame grows to the right and down from where it stands.
    const QRect frame = frameGeometry();
    const QSize margins = frame.size() - size();
    const QRect grown(frame.topLeft(), client + margins);
    const QRect previewFrame = FPreview->frameGeometry();
    if (!previewFrame.intersects(grown))
        return;
    const QSize previewMargins = previewFrame.size() - FPreview->size();
    const QRect place = PlaceAside(grown, previewFrame.size(), screen->availableGeometry(),
                                   FPreview->minimumWidth() + previewMargins.width());
    // Only the first push records the size. If the dialog grows again while the viewer is aside,
    // LayOut still waits for the size from before that first push.
    if (!FPreview->IsAside())
        FSizeBeforeAside = before;
    FPreview->MoveAside(place.topLeft(), place.size() - previewMargins);
}

void CExportDialogWindow::OnSettings()
{
    // A checkable button has already changed its state when clicked arrives, so isChecked is the
    // new state.
    FSettings->setVisible(FSettingsButton->isChecked());
    LayOut();
}

CExportDialogWindow::~CExportDialogWindow()
{
    if (FPreview) {
        // Taken away first, so that the deletion cannot call OnPreviewGone on a window that is
        // being destroyed.
        FPreview->SetGoneHandler(nullptr);
        delete FPreview;
        FPreview = nullptr;
    }
}

int32_t CExportDialogWindow::Run()
{
    // Whichever thread notifies, the queued call runs Pump in the window's thread.
    FSession.GetQueue().SetNotify([this] {
        QMetaObject::invokeMethod(
            this, [this] { Pump(); }, Qt::QueuedConnection);
    });
    FSession.SetStatusListener([this](const std::string &text) {
        // The text is converted at once because the reference may no longer hold when the queued
        // call runs.
        const QString shown = ZentraText(text);
        QMetaObject::invokeMethod(
            this,
            [this, shown] {
                FStatus->setText(shown);
                LayOut();
                emit StatusShown(shown);
            },
            Qt::QueuedConnection);
    });
    // This listener and the next one reach widgets directly, without a queued call, so the session
    // has to raise them in the window's thread.
    FSession.SetPreviewListener([this](int32_t notice) { OnPreviewNotice(notice); });
    FSession.SetTreeListener(
        [this](int32_t kind, CChunkNode *object) { FSettings->OnTreeObject(kind, object); });
    PlaceWindow();
    FSession.Start(false);
    // The default of 1 opens the viewer when the profile has no entry. The zero timer waits for
    // exec's event loop.
    if (ZentraApp().GetProfile().GetProfileInt("Exporter", "Viewer", 1) != 0)
        QTimer::singleShot(0, this, [this] {
            // By the time the timer fires, the user may have opened the viewer or closed the
            // session.
            if (!FPreview && !FFinished && !FSession.IsClosed())
                OpenPreview();
        });
    SyncControls();
    const int result = exec();
    // Every thread of the session has ended (TryFinish waited for them).
    FSession.GetQueue().SetNotify(nullptr);
    // The listeners capture this window, so none may stay behind once Run returns.
    FSession.SetStatusListener(nullptr);
    FSession.SetPreviewListener(nullptr);
    FSession.SetTreeListener(nullptr);
    return result == ZSESSION_IDOK ? ZSESSION_IDOK : ZSESSION_IDCANCEL;
}

void CExportDialogWindow::PlaceWindow()
{
    if (!CanPlaceWindows())
        return;
    CZentraProfile &profile = ZentraApp().GetProfile();
    // -1 stands for a position not stored yet. A negative value in either coordinate centres the
    // dialog further down.
    const int left = profile.GetProfileInt("Exporter", "Left", -1);
    const int top = profile.GetProfileInt("Exporter", "Top", -1);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->availableGeometry();
    // The system's place is the one Qt gives a window it was not told where to put.
    const int unplaced = std::numeric_limits<int>::min();
    const CDialogPosition place = ChooseDialogPosition(left, top, width(), height(), desktop.right() + 1,
                                                       desktop.bottom() + 1, unplaced, unplaced);
    // On a desktop 1920 wide that starts at 0, a dialog of 500 goes to (1920 - 500) / 2 = 710.
    if (left < 0 || top < 0)
        move(desktop.x() + (desktop.width() - width()) / 2, desktop.y() + (desktop.height() - height()) / 2);
    else if (place.Left != unplaced)
        move(place.Left, place.Top);
}

void CExportDialogWindow::RememberPlace()
{
    if (!CanPlaceWindows())
        return;
    CZentraProfile &profile = ZentraApp().GetProfile();
    // pos is the corner of the frame, the same point that move sets in PlaceWindow, so the dialog
    // does not creep by its border from run to run.
    profile.WriteProfileInt("Exporter", "Left", pos().x());
    profile.WriteProfileInt("Exporter", "Top", pos().y());
}

void CExportDialogWindow::Pump()
{
    // Calls queued earlier may still arrive after the dialog has finished.
    if (FFinished)
        return;
    const bool open = FSession.GetQueue().RunPending();
    // Synced after the queue has run, because its tasks may have changed what the controls show.
    SyncControls();
    if (!open)
        TryFinish();
}

void CExportDialogWindow::SyncControls()
{
    if (FFinished)
        return;
    FSave->setEnabled(FSession.IsSaveEnabled());
    FCancel->setEnabled(FSession.IsCancelEnabled());
    FViewer->setEnabled(FSession.IsViewerEnabled());
    // A click has already toggled the button, so the check is set back to whether a viewer exists.
    // It stays on while a viewer that was asked to close is still there.
    FViewer->setChecked(FPreview != nullptr);
    // The reduction changes the meshes: the pages wait for its end and then
    // show the meshes as it left them.
    FSettings->setEnabled(!FSession.IsReducing());
    // Comparing the count also catches a reduction that began and ended between two calls, which
    // IsReducing alone would not show.
    if (FSession.GetReductionRuns() != FReductionRunsShown) {
        FReductionRunsShown = FSession.GetReductionRuns();
        FSettings->OnSelectionChanged();
    }
    FSettings->UpdateApply();
    // An empty range is an empty bar (Qt would show a busy bar).
    const int total = FSession.GetProgressTotal();
    if (total <= 0) {
        FProgress->setRange(0, 1);
        FProgress->setValue(0);
    } else {
        FProgress->setRange(0, total);
        FProgress->setValue(qBound(0, FSession.GetProgressPosition(), total));
    }
}

void CExportDialogWindow::OnSave()
{
    // The session is asked again, as the button shows only its state at the last SyncControls.
    if (!FSession.IsSaveEnabled() || FSession.IsClosed())
        return;
    FSession.OnSave();
    // startTimer gives a nonzero id, so 0 means no timer and a second save does not start another.
    if (!FWriteTimer)
        FWriteTimer = startTimer(250);
    SyncControls();
    if (FSession.IsClosed())
        TryFinish();
}

// Does not call QDialog::reject, which would end exec at once; the dialog ends through done in
// TryFinish.
void CExportDialogWindow::reject()
{
    // Escape, the Cancel button and the title bar's close all cancel, once.
    if (FFinished || FSession.IsClosed() || !FSession.IsCancelEnabled())
        return;
    FSession.OnCancel();
    // When TryFinish cannot end the dialog yet, the timer tries again every 250 milliseconds.
    if (!FCloseTimer)
        FCloseTimer = startTimer(250);
    SyncControls();
    TryFinish();
}

void CExportDialogWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter keeps the property sets and closes without writing.
        if (!FFinished && !FSession.IsClosed() && !FSession.IsWriting()) {
            FSession.OnOK();
            if (!FCloseTimer)
                FCloseTimer = startTimer(250);
            TryFinish();
        }
        // Accepted even when nothing was done, so Enter does not reach QDialog and its default
        // button handling.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CExportDialogWindow::closeEvent(QCloseEvent *event)
{
    if (!FFinished) {
        // The window has to stay until the session has closed and the preview has gone, so the
        // close event is refused and becomes a cancel.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void CExportDialogWindow::timerEvent(QTimerEvent *event)
{
    // A timer that is not running has the id 0, which no timer event carries, so it cannot match.
    if (event->timerId() == FWriteTimer)
        FSession.OnWriteTick();
    if (event->timerId() == FWriteTimer || event->timerId() == FCloseTimer) {
        SyncControls();
        if (FSession.IsClosed())
            TryFinish();
    }
}

void CExportDialogWindow::OnViewer()
{
    // This is only a request: FPreview stays set until OnPreviewGone clears it.
    if (FPreview)
        FPreview->RequestClose();
    else if (!FSession.IsClosed())
        OpenPreview();
    SyncControls();
}

void CExportDialogWindow::OpenPreview()
{
    FPreview = new CPreviewDialog(this);
    // The viewer deletes itself when it closes, so the gone handler has to clear FPreview or the
    // pointer would dangle.
    FPreview->setAttribute(Qt::WA_DeleteOnClose);
    FPreview->SetWorld(&FSession.GetWorld());
    FPreview->SetGoneHandler([this] { OnPreviewGone(); });
    FSession.SetPreviewOpen(true);
    // Where the user left it last, even beside or partly over the dialog.
    FPreview->Start();
    SyncControls();
}

void CExportDialogWindow::OnPreviewGone()
{
    FPreview = nullptr;
    FSession.SetPreviewOpen(false);
    SyncControls();
    // The viewer is still on its way out here, so TryFinish waits for the event loop instead of
    // ending the dialog from inside the viewer's own call.
    if (FSession.IsClosed())
        QTimer::singleShot(0, this, [this] { TryFinish(); });
}

void CExportDialogWindow::OnPreviewNotice(int32_t notice)
{
    if (FPreview && notice == ZSESSION_PREVIEW_FIT)
        FPreview->Fit();
}

void CExportDialogWindow::OnAbout()
{
    CAboutDialog about(this);
    about.exec();
}

// Looks at the file system after the failure and names the first obstacle found, from the plainest
// to the vaguest. The folder's existence is tested before access, which would also fail for an
// absent folder but with a less direct reason. The session's status is used only when none of
// these tests explains the failure.
QString CExportDialogWindow::WriteFailureText(const std::string &path, const std::string &status)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    fs::path folder = file.parent_path();
    // A bare file name has no parent path and means the current folder.
    if (folder.empty())
        folder = ".";
    // With an error code is_directory does not throw; a check that fails counts as no directory.
    std::error_code error;
    QString reason;
    if (path.empty())
        reason = QStringLiteral("No file name was given.");
    else if (!fs::is_directory(folder, error))
        reason = QStringLiteral("The folder %1 does not exist.").arg(ZentraText(folder.string()));
    else if (::access(folder.c_str(), W_OK) != 0)
        reason = QStringLiteral("The folder %1 cannot be written to: %2.")
                     .arg(ZentraText(folder.string()), QString::fromLocal8Bit(std::strerror(errno)));
    else if (fs::is_directory(file, error))
        reason = QStringLiteral("A folder of that name is in the way.");
    else if (!status.empty())
        reason = ZentraText(status);
    else
        reason = QStringLiteral("The disk may be full.");
    return QStringLiteral("The file %1 could not be written.\n\n%2").arg(ZentraText(path), reason);
}

// May be called at any time and as often as wanted: it returns until the session is closed and the
// preview gone, and then does its work once.
void CExportDialogWindow::TryFinish()
{
    if (FFinished || !FSession.IsClosed())
        return;
    // The dialog goes once the preview has gone.
    if (FPreview) {
        // OnPreviewGone calls here again when the viewer has gone.
        FPreview->RequestClose();
        return;
    }
    // Set before the message box, whose event loop still delivers queued Pump calls and could
    // otherwise bring them back in here.
    FFinished = true;
    if (FWriteTimer)
        killTimer(FWriteTimer);
    if (FCloseTimer)
        killTimer(FCloseTimer);
    FWriteTimer = FCloseTimer = 0;
    const int32_t result = FSession.RunToClose();
    // Only an OK result with a failed write is reported; a cancelled export ends without a
    // message.
    if (result == ZSESSION_IDOK && !FSession.GetWriteResult()) {
        FErrorShown = true;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Zentra Exporter"),
                        WriteFailureText(FSession.GetOutputPath(), FSession.GetStatus()), QMessageBox::Ok,
                        this);
        box.setObjectName(QStringLiteral("WriteError"));
        box.exec();
    }
    // The place is stored while the window is still up, since done hides it and lets exec return
    // in Run.
    RememberPlace();
    done(result);
}

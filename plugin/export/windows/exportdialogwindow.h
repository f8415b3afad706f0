#pragma once
// "Zentra Exporter": the modal window one export runs in, over the export
// dialog's logic. The logic's messages run as queued calls on this
// window's thread, which also answers the extractor's questions; the window
// shows the status texts and the progress, offers About, Viewer, Save and
// Cancel (Enter saves the property sets and closes without writing),
// remembers its place and the Viewer switch, and closes once the writer has
// ended and the preview is gone. A failed write is told in an error box
// that names the file and the reason before the window closes.

#include <QDialog>

#include <cstdint>
#include <functional>

class CExportDialog;
class CPreviewDialog;
class CSettingsPanel;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

class CExportDialogWindow : public QDialog
{
    Q_OBJECT

  public:
    explicit CExportDialogWindow(CExportDialog &session, QWidget *parent = nullptr);
    ~CExportDialogWindow() override;

    // Runs the export modally: IDOK after a write (good or not), else IDCANCEL.
    int32_t Run();

    CExportDialog &Session() const { return FSession; }
    QPushButton *SaveButton() const { return FSave; }
    QPushButton *CancelButton() const { return FCancel; }
    QPushButton *ViewerButton() const { return FViewer; }
    QPushButton *SettingsButton() const { return FSettingsButton; }
    CSettingsPanel *Settings() const { return FSettings; }
    QLabel *StatusLabel() const { return FStatus; }
    QProgressBar *ProgressBar() const { return FProgress; }
    CPreviewDialog *Preview() const { return FPreview; }

    // The text of the error box for a failed write of path.
    static QString WriteFailureText(const std::string &path, const std::string &status);
    // Where a window frame of the given size goes so that the dialog's frame
    // does not cover it, within the desktop: right of the dialog, else left,
    // else below, else above, top or left edges kept in line; when it fits
    // on no side it shrinks (square, not below minimum) into the side with
    // the most room.
    static QRect PlaceAside(const QRect &dialog, const QSize &window, const QRect &desktop, int minimum);

  signals:
    // Each status text as the status bar takes it, so that a short one
    // is seen even when the next follows at once.
    void StatusShown(const QString &text);

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

  private:
    void Pump();
    void SyncControls();
    void OnSave();
    void OnViewer();
    void OnAbout();
    void OnSettings();
    void LayOut();
    // Moves an open preview out from under the dialog's frame, which is
    // about to grow from before to the given client size.
    void KeepPreviewAside(const QSize &before, const QSize &client);
    void OpenPreview();
    void OnPreviewGone();
    void OnPreviewNotice(int32_t notice);
    void TryFinish();
    void PlaceWindow();
    void RememberPlace();

    CExportDialog &FSession;
    QPushButton *FAbout;
    QPushButton *FCancel;
    QPushButton *FSave;
    QPushButton *FViewer;
    QPushButton *FSettingsButton;
    CSettingsPanel *FSettings;
    QStatusBar *FStatusBar;
    QLabel *FStatus;
    QProgressBar *FProgress;
    CPreviewDialog *FPreview = nullptr;
    // The dialog's size when it last pushed the viewer aside.
    QSize FSizeBeforeAside;
    int FWriteTimer = 0;
    int FCloseTimer = 0;
    bool FPumpQueued = false;
    bool FFinished = false;
    bool FErrorShown = false;
    int32_t FReductionRunsShown = 0;
};

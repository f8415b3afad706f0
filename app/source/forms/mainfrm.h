#pragma once
// The program's main window: menus and toolbars built from the command
// table, the player area with the paint panel, the status bar, dropped
// files, the hand-over from a second start, and the settings read at start
// and written at close. Every command ends with UpdateUI, which sets every
// item from the program's state.

#include "smcommands.h"
#include "smmainhost.h"
#include "smsettings.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSocketNotifier;
class QTimer;
class QToolBar;
class QFrame;
class SMHandOverReceiver;
class SMInstanceChannel;
class SMPaintPanel;
class SMPlayer;
class SMSound;
class SMSoundChannel;
class SMSoundDevice;
class SMStatusBar;
class SMSoundCaptureDevice;
class SMSpeechCommands;
class SMMainSpeechHost;
class SMExportHost;
class SMSpeechPlayer;
class TDocForm;
class TQXFileDropHandler;

class SMFileCommands;

class TMainForm : public QMainWindow, public SMMainHost
{
    Q_OBJECT
  public:
    // Runs the whole start-up: status bar, paint panel, library start,
    // plug-in, settings, built-in head data, progress reporting.
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    QMainWindow *GetWindow() override { return this; }

    // Recomputes every item, the caption and the status texts.
    void UpdateUI() override;

    // Receives hand-overs from later starts on the channel (not owned).
    void SetInstanceChannel(SMInstanceChannel *channel);

    // The open-file dispatch of projects and model files; until documents
    // exist it keeps the request and names it in the status bar.
    bool OpenFile(const std::string &path) override;
    const std::vector<std::string> &GetOpenRequests() const { return FOpenRequests; }
    // The file commands that open, save and close documents (not owned);
    // with them the dispatch opens for real and closing asks to save.
    void SetFileCommands(SMFileCommands *commands) { FFileCommands = commands; }
    SMFileCommands *GetFileCommands() const override { return FFileCommands; }
    // The open document's window, shown in the client area in place of the
    // player panel; this window answers its calls (refresh, hints, sizing,
    // menus, the tips' commands). Null brings the panel back. Not owned.
    void SetDocForm(TDocForm *doc);
    TDocForm *GetDocForm() const override { return FDocForm; }

    // The model player drawing into the paint panel (not owned); null for
    // none, which shows the logo.
    void SetModelPlayer(SMPanelPlayer *player);
    SMPanelPlayer *GetModelPlayer() const override { return FPlayer; }
    // The application's hint: shown in the first status-bar section.
    void ShowHint(const std::string &hint);
    // Draws the window now, at full quality even during a move or resize:
    // a message box is about to block it, and what lies behind the box must
    // not stay blank until the box is closed.
    void DrawBeforeMessage();

    // Given to a recording device: copies each recorded block and queues it
    // for the main window's thread without waiting, so that a device being
    // stopped on the main thread can never be blocked by it.
    static void RecordingCallback(SMSoundCaptureDevice *device, const uint8_t *data, int count);
    // Appends a recorded block to the sound being recorded into, if any, and
    // shows the sound's size in the caption.
    void RecordedBlock(const std::vector<uint8_t> &block);
    // The sound a recording goes into: the open document's, while recording.
    virtual SMSound *GetRecordingSound();

    // Drop handling: the first path only.
    void QXFileDropHandler1Drop(TQXFileDropHandler *sender, const QStringList &files);

    // Plays the current speech sound.
    void dxSpeechPlayClick();
    // The Speech and Volume menus' commands.
    SMSpeechCommands *GetSpeechCommands() const override { return FSpeech.get(); }
    // The open document's speech player; null without a document.
    virtual SMSpeechPlayer *GetSpeechPlayer();
    bool IsSpeechPlaying() const;
    // Asks for an image and puts it behind the active document's head.
    void dxBackgroundSelectClick() override;

    // The settings file's path (per-user config folder).
    std::string GetIniFileName() const;
    // A file that is there but cannot be read gives the defaults, as a
    // first start does; ReportSettingsProblem then tells why, once, at start.
    void LoadSettings();
    void ReportSettingsProblem();
    // False when the file could not be written (reported with the reason).
    bool SaveSettings();

    // The code a command handler name runs; commands are added by the
    // parts of the program that own them. A command without code does
    // nothing.
    void SetHandler(const std::string &handler, std::function<void()> run) override;
    // Runs a command's code as its menu item would, refreshing after it
    // unless it refreshes itself; false when it has none.
    bool RunHandler(const std::string &handler) override;
    bool HasHandler(const std::string &handler) const;
    // A command that refreshes the command state itself, where it should.
    void SetQuietHandler(const std::string &handler, std::function<void()> run) override;

    // The action of a table item; null for a submenu or an unknown name.
    QAction *GetAction(const std::string &name) const override;
    QMenu *GetMenu(const std::string &name) const override;
    QToolBar *GetToolbar(const std::string &name) const override;
    SMStatusBar *GetStatusBar() const override { return FStatusBar; }
    SMPaintPanel *GetPaintPanel() const { return FPaintPanel; }
    SMShellSettings &GetShellSettings() override { return FShell; }
    // The main window as the export commands see it (owned by the window).
    SMExportHost *GetExportHost() const override { return FExportHost.get(); }

    // The state the command rules read; documents and the model player
    // join it with the issues that bring them.
    // The player's state it points to lives in FPlayerState.
    SMShellState GetShellState();

    // Set while the window is being moved or sized; views draw more cheaply.
    bool FMovingOrSizing = false;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void BuildCommands();
    void RegisterShellCommands();
    void BuildMenu(QMenu *menu, const char *entries);
    void AddEntry(QMenu *menu, const std::string &name);
    void BuildToolbars();
    void RebuildLists();
    void RunCommand(int index);
    bool PaintPanelMessage(SMPaintPanel *sender, QEvent *event);
    void ReceiveHandOver();
    void MovingOrSizing();
    void EndMovingOrSizing();
    // Brings the window, frame included, into its screen's available area
    // while the first show is being framed.
    void FitToScreen();
    void ApplyStatusBarVisible(bool visible);
    // Opens the named menu of the table as a pop-up at the screen point.
    void PopupMenu(const std::string &name, QPoint at);
    static void ProgressCallback(const char *message, int percent);

    SMStatusBar *FStatusBar = nullptr;
    QFrame *FPlayerPanel = nullptr;
    SMPaintPanel *FPaintPanel = nullptr;
    TQXFileDropHandler *FDropHandler = nullptr;
    std::vector<QAction *> FActions;
    std::map<std::string, std::function<void()>> FHandlers;
    std::set<std::string> FQuietHandlers;
    std::map<std::string, QMenu *> FMenus;
    std::map<std::string, QToolBar *> FToolbars;
    // The menus that show a recent-file list, with the list's name.
    std::vector<std::pair<QMenu *, std::string>> FListMenus;
    std::vector<QAction *> FListEntries;
    QMenu *FToolbarListMenu = nullptr;
    SMCommandStates FStates;
    SMShellSettings FShell;
    // Why the settings file could not be read at start; empty once told.
    std::string FSettingsProblem;
    std::string FRendererText;
    std::vector<std::string> FOpenRequests;

    SMPanelPlayer *FPlayer = nullptr;
    SMPlayerState FPlayerState;
    SMDocumentState FDocumentState;
    SMFileCommands *FFileCommands = nullptr;
    TDocForm *FDocForm = nullptr;
    // Ends the moving-or-sizing state once the window rests.
    QTimer *FMoveSizeTimer = nullptr;
    // Runs from the first show until the window manager's frame is known
    // (or for a moment without one); later moves are the user's.
    QElapsedTimer FFitting;
    bool FFitStarted = false;
    bool FInFit = false;

    SMInstanceChannel *FChannel = nullptr;
    QSocketNotifier *FChannelNotifier = nullptr;
    std::unique_ptr<SMHandOverReceiver> FReceiver;
    // Received hand-overs with their tickets, handled one after another.
    std::deque<std::pair<std::vector<uint8_t>, int>> FHandOvers;
    bool FHandingOver = false;

    std::unique_ptr<SMSoundDevice> FSoundDevice;
    std::unique_ptr<SMSound> FSpeechSound;
    SMSoundChannel *FSpeechChannel = nullptr;
    std::unique_ptr<SMSpeechCommands> FSpeech;
    friend class SMMainSpeechHost;
    std::unique_ptr<SMMainSpeechHost> FSpeechHost;
    std::unique_ptr<SMExportHost> FExportHost;
};

// The one main window; null before it is made and after it is gone. Only
// what is process-wide by nature reaches it here: the message-box sink that
// every report of the program goes through (its boxes are owned by the main
// window), and the library's progress and the recording device's callbacks,
// plain functions without a context. Everything else is handed the window
// (SMMainHost) or the document window.
extern TMainForm *MainForm;

/*
 * Runs the program's main window: it builds menus and toolbars from static command tables, keeps
 * them in step with the program's state and leads each action to a handler stored under a name. A
 * triggered action goes through RunCommand to that handler and, unless the handler is marked
 * quiet, ends in UpdateUI, which refreshes the command states and copies them to the actions. The
 * central area shows either one document form or the player panel. Project files from drops, the
 * history list and the instance channel meet in OpenFile. Two adapter classes let the speech and
 * export commands reach the window. Construction follows a fixed order: actions, toolbars, then
 * the settings that restore the toolbars' layout.
 */
#include "mainfrm.h"

#include "smfilecommands.h"

#include "docfrm.h"
#include "smmaincommands.h"
#include "smmodal.h"
#include "smplayer.h"

#include "qxfiledrophandler.h"
#include "smaudiooutput.h"
#include "smbackgroundcommands.h"
#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smd3d8renderer.h"
#include "smdesktop.h"
#include "smerror.h"
#include "smexportcommands.h"
#include "smfiledialog.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smhandover.h"
#include "smhelp.h"
#include "sminstance.h"
#include "smmain.h"
#include "smmaineditcommands.h"
#include "smpaintpanel.h"
#include "smpaths.h"
#include "smplugin.h"
#include "smpreviewdialogs.h"
#include "smprogress.h"
#include "smreport.h"
#include "smshell.h"
#include "smsound.h"
#include "smsounddevice.h"
#include "smspeechcommands.h"
#include "smspeechplayer.h"
#include "smstatusbar.h"
#include "smwizardcommands.h"
#include "solexportfrm.h"
#include <QFileDialog>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <strings.h>

// The static callbacks for progress and recording find the window through this pointer. It is set
// in the constructor and cleared in the destructor, so they test it for null.
TMainForm *MainForm = nullptr;

// The main window as the speech commands see it.
class SMMainSpeechHost : public SMSpeechHost
{
  public:
    // Borrows the form, which owns this host.
    explicit SMMainSpeechHost(TMainForm *form) : FForm(form) {}
    SMSpeechPlayer *GetSpeechPlayer() override { return FForm->GetSpeechPlayer(); }
    bool HasViewer() override { return FForm->GetModelPlayer() != nullptr; }
    void PlayViewer() override
    {
        // HasViewer has to be true before this is called, since the model player is used
        // unchecked; the player inside it may be missing, and then nothing happens.
        if (SMPlayer *player = FForm->GetModelPlayer()->GetPlayer())
            player->Play();
    }
    void StopViewer() override
    {
        if (SMPlayer *player = FForm->GetModelPlayer()->GetPlayer())
            player->Stop();
    }
    SMSound *GetCurrentSound() override
    {
        // Tries the remembered file first. One that loads is added to the history, one that fails
        // is taken out of it, and then the user is asked for another. The result is null when that
        // choice is cancelled or its file fails too.
        SMString path = SMGetAppOptions().SoundFileName;
        if (path.Length() != 0) {
            if (SMSound *sound = SMLoadSound(path.c_str())) {
                AddAudioHistory(path);
                return sound;
            }
            RemoveAudioHistory(path);
        }
        return SelectSound();
    }
    SMSound *SelectSound() override
    {
        SMAppOptions &options = SMGetAppOptions();
        SMOpenFileRequest request;
        request.Title = "Open WAVE File...";
        request.Filter = "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*";
        request.InitialFolder = options.SoundsFolder.c_str();
        std::string path;
        // A cancelled dialog leaves the folder, the current sound and the history as they were.
        if (!SMShowOpenFileDialog(request, path))
            return nullptr;
        // The next dialog starts where this one ended, whether or not the
        // file loads.
        options.SoundsFolder = SMFileName(path.c_str()).GetDirectory();
        // Only a file that loads becomes the current sound, so a bad choice does not replace a
        // working one.
        SMSound *sound = SMLoadSound(path.c_str());
        if (sound) {
            options.SoundFileName = path.c_str();
            AddAudioHistory(path.c_str());
        }
        return sound;
    }
    SMSound *LoadSound(const SMString &path) override { return SMLoadSound(path.c_str()); }
    void AddAudioHistory(const SMString &path) override
    {
        // The entry limit comes from the options at each call, so a changed limit counts from the
        // next file on.
        SMAddHistory(FForm->GetShellSettings().AudioHistory, path.c_str(),
                     SMGetAppOptions().RecentlyUsedFileListMaxEntries);
    }
    void RemoveAudioHistory(const SMString &path) override
    {
        SMRemoveHistory(FForm->GetShellSettings().AudioHistory, path.c_str());
    }
    void InvalidateModel() override
    {
        SMDocumentWindow *window = SMGetActiveDocumentWindow();
        if (!window)
            return;
        // Built anew, the head loses any mouth shape the speech left on it.
        if (SMBodyGenerator *generator = window->GetBodyGenerator())
            generator->Invalidate();
        window->InvalidatePreview();
    }
    void UpdateUI() override { FForm->UpdateUI(); }
    void SetCaption(const std::string &text) override { FForm->setWindowTitle(QString::fromStdString(text)); }
    void Warn(const std::string &text) override
    {
        SMReportMessage message;
        message.Kind = SMReportKind::Warning;
        message.Caption = SMGetAppOptions().Title.c_str();
        message.Text = text;
        SMReport(message);
    }
    bool AskYesNo(const std::string &text) override
    {
        // No is the answer when the question is left undecided; only an explicit Yes counts as
        // true.
        return SMReportQuestion(SMGetAppOptions().Title.c_str(), text, SMReportButtons::YesNo,
                                SMReportAnswer::No) == SMReportAnswer::Yes;
    }
    void WakeForRecordedBlocks() override
    {
        // The call is queued to the form's thread, so this may be called from the thread that
        // records. The form is copied to a local because the lambda runs later and should not
        // depend on this host; Qt drops the call if the form is destroyed first.
        TMainForm *form = FForm;
        QMetaObject::invokeMethod(
            form,
            [form] {
                // The destructor releases FSpeech while a queued call may still be pending.
                if (form->FSpeech)
                    form->FSpeech->DrainRecordedBlocks();
            },
            Qt::QueuedConnection);
    }

  private:
    TMainForm *FForm;
};

namespace {

// Qt stacks override cursors, so each one set needs exactly one restore. The flag keeps a second
// report of 0 percent from stacking another.
bool waitCursorShown = false;

// How long the window must rest before a move or resize counts as ended.
constexpr int SMMAINFORM_MOVE_SIZE_REST_MS = 250;
// How long after the first show a window manager may take to frame the window.
constexpr int SMMAINFORM_FIT_MS = 3000;

// The settings file's path for a message; its folder when that cannot be
// made.
std::string SettingsPathText(const std::string &path)
{
    return path.empty() ? SMUserBaseFolder(SMUserFolderKind::Config) + SMUserFolderName : path;
}

// Right and bottom are exclusive, unlike those of QRect: a screen 1920 wide at x 0 gives 1920
// here, where QRect::right() gives 1919. Without a primary screen an area of 800 by 600 is
// assumed.
SMScreenInfo CurrentScreens()
{
    SMScreenInfo info;
    auto toRect = [](const QRect &r) {
        return SMScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    if (QScreen *primary = QGuiApplication::primaryScreen())
        info.WorkArea = toRect(primary->availableGeometry());
    else
        info.WorkArea = {0, 0, 800, 600};
    for (QScreen *screen : QGuiApplication::screens())
        info.AvailableAreas.push_back(toRect(screen->availableGeometry()));
    return info;
}

// The extension with its dot, in lower case: "Head.Old.WAV" gives ".wav" and "Head" gives an empty
// string. The cast to unsigned char is needed because tolower is undefined for negative values,
// which bytes above 127 would be where char is signed.
std::string LowerExtension(const std::string &path)
{
    std::string name = SMBaseFileName(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string extension = name.substr(dot);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// A command not in the table gets a null icon, and BuildToolbars then shows its caption instead.
QIcon StandardIcon(const std::string &name, QStyle *style)
{
    static const std::map<std::string, QStyle::StandardPixmap> icons = {
        {"dxFileNew", QStyle::SP_FileIcon},
        {"dxFileOpen", QStyle::SP_DialogOpenButton},
        {"dxFileSave", QStyle::SP_DialogSaveButton},
        {"dxEditUndo", QStyle::SP_ArrowBack},
        {"dxEditRedo", QStyle::SP_ArrowForward},
        {"dxSpeechPlay", QStyle::SP_MediaPlay},
        {"dxSpeechStop", QStyle::SP_MediaStop},
        {"dxSpeechBack", QStyle::SP_MediaSkipBackward},
        {"dxSpeechForward", QStyle::SP_MediaSkipForward},
        {"dxHelpContents", QStyle::SP_DialogHelpButton},
    };
    auto found = icons.find(name);
    return found == icons.end() ? QIcon() : style->standardIcon(found->second);
}

} // namespace

// The main window as the export commands see it.
class SMMainExportHost : public SMExportHost
{
  public:
    // Borrows both pointers. Sounds are chosen through the speech host, so an export shares its
    // current file, folder and history.
    explicit SMMainExportHost(TMainForm *form, SMSpeechHost *speech) : FForm(form), FSpeech(speech) {}
    SMBodyGenerator *GetBodyGenerator() override
    {
        // Looked up at each call, so an export works on the document active at that moment; null
        // when there is none.
        SMDocumentWindow *window = SMGetActiveDocumentWindow();
        return window ? window->GetBodyGenerator() : nullptr;
    }
    SMSpeechPlayer *GetSpeechPlayer() override { return FForm->GetSpeechPlayer(); }
    bool AskYesNo(const std::string &caption, const std::string &text) override
    {
        return SMReportQuestion(caption, text, SMReportButtons::YesNo, SMReportAnswer::No) ==
               SMReportAnswer::Yes;
    }
    bool AskReplace(const std::string &caption, const std::string &text) override
    {
        // Built by hand because No is also made the default button here, so that replacing takes a
        // deliberate choice.
        SMReportMessage message;
        message.Kind = SMReportKind::Question;
        message.Caption = caption;
        message.Text = text;
        message.Buttons = SMReportButtons::YesNo;
        message.DefaultAnswer = SMReportAnswer::No;
        message.DefaultButton = SMReportAnswer::No;
        return SMReport(message) == SMReportAnswer::Yes;
    }
    SMSound *SelectSound() override { return FSpeech->SelectSound(); }
    SMSound *GetCurrentSound() override { return FSpeech->GetCurrentSound(); }
    SMScene *RunSolExportDialog(SMBodyGenerator *generator, SMSound *sound) override
    {
        TSolExportForm form(FForm);
        return form.Execute(generator, sound);
    }
    bool SaveDialog(const SMSaveFileRequest &request, std::string &fileName) override
    {
        // The open and save dialogs share one request type, so the export request is copied over
        // field by field.
        SMOpenFileRequest save;
        save.Title = request.Title;
        save.Filter = request.Filter;
        save.InitialFolder = request.InitialFolder;
        save.FileName = request.FileName;
        save.DefaultExtension = request.DefaultExtension;
        save.OverwritePrompt = request.OverwritePrompt;
        return SMShowSaveFileDialog(save, fileName);
    }
    void ShowError(const std::string &text) override { SMReportError("Error", text); }
    void ShowInformation(const std::string &text) override
    {
        SMReportMessage message;
        message.Kind = SMReportKind::Information;
        message.Caption = SMGetAppOptions().Title.c_str();
        message.Text = text;
        SMReport(message);
    }
    void OpenDocument(const std::string &path) override { SMOpenUrl(SMFileUrl(path)); }
    void SendMail(const std::string &subject, const std::string &body, const std::string &attachment) override
    {
        SMStartMailThread(SMGetAppOptions().MailLauncher.c_str(), subject, body, attachment,
                          [](bool started) {
                              if (started)
                                  return;
                              // Said on the main thread; dropped when the program has ended.
                              QMetaObject::invokeMethod(
                                  qApp,
                                  [] {
                                      SMReportMessage message;
                                      message.Kind = SMReportKind::Warning;
                                      message.Caption = SMGetAppOptions().Title.c_str();
                                      message.Text = "Unable to start the mail program.";
                                      SMReport(message);
                                  },
                                  Qt::QueuedConnection);
                          });
    }

  private:
    TMainForm *FForm;
    SMSpeechHost *FSpeech;
};

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    // The speech commands and the export host keep plain pointers to the speech host, so it is
    // made first.
    FSpeechHost = std::make_unique<SMMainSpeechHost>(this);
    FSpeech = std::make_unique<SMSpeechCommands>(FSpeechHost.get());
    FExportHost = std::make_unique<SMMainExportHost>(this, FSpeechHost.get());
    MainForm = this;
    setObjectName("MainForm");
    resize(796, 649);
    HelpInitialise(this);

    FStatusBar = new SMStatusBar(this);
    // The order of these calls fixes the section numbers used elsewhere: 0 for progress and hints,
    // 1 for the document, 2 for the renderer. ProgressCallback also casts section 0 to the
    // progress type, so that one has to stay first.
    FStatusBar->AddSection(new SMProgressStatusBarSection(FStatusBar));
    auto *documentSection = new SMStatusBarSection(FStatusBar);
    documentSection->FWidth = 230;
    FStatusBar->AddSection(documentSection);
    auto *rendererSection = new SMStatusBarSection(FStatusBar);
    rendererSection->FWidth = 150;
    FStatusBar->AddSection(rendererSection);
    // Leaves QMainWindow without a status bar of its own, since FStatusBar is placed in the
    // central layout below.
    setStatusBar(nullptr);

    FPlayerPanel = new QFrame(this);
    FPlayerPanel->setObjectName("solPlayerPanel");
    FPlayerPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without automatic filling the white palette set below would not be painted.
    FPlayerPanel->setAutoFillBackground(true);
    QPalette white = FPlayerPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    FPlayerPanel->setPalette(white);
    auto *panelLayout = new QVBoxLayout(FPlayerPanel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    FPaintPanel = new SMPaintPanel(FPlayerPanel);
    FPaintPanel->OnMessage = [this](SMPaintPanel *sender, QEvent *event) {
        return PaintPanelMessage(sender, event);
    };
    panelLayout->addWidget(FPaintPanel);
    // The status bar sits below the player area in the central widget, so
    // that it keeps its own painting.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the spare height to this area and leaves the status bar at its own
    // height. SetDocForm later inserts the document at the front of the same layout.
    layout->addWidget(FPlayerPanel, 1);
    layout->addWidget(FStatusBar);
    setCentralWidget(central);

    SMInitialiseLibrary(SMVERSION_LIBRARY);
    // Without the plug-in the program runs on; only its export will say so.
    SMLoadExportPlugIns((SMProgramFolder() + "smzentra.so").c_str());

    // The order counts: the toolbars are filled with actions made by BuildCommands, and
    // LoadSettings restores a layout that can only be applied to toolbars already there.
    RegisterShellCommands();
    BuildCommands();
    BuildToolbars();
    LoadSettings();
    SMGetGeometry().Initialise();
    // The index comes from the settings file and the count from the geometry, so this has to wait
    // for both.
    SMClampPerimeterIndex(SMGetAppOptions(), SMGetGeometry().FBodies.FCount);
    SMGlobalProgress.SetCallback(&TMainForm::ProgressCallback);

    // Qt tells of moves and resizes but not of the end of a drag: the state
    // ends when the window has rested for a moment.
    FMoveSizeTimer = new QTimer(this);
    // Each move or resize starts the timer again, so it fires once, after the last of them.
    FMoveSizeTimer->setSingleShot(true);
    FMoveSizeTimer->setInterval(SMMAINFORM_MOVE_SIZE_REST_MS);
    connect(FMoveSizeTimer, &QTimer::timeout, this, [this] { EndMovingOrSizing(); });

    FDropHandler = new TQXFileDropHandler(this);
    FDropHandler->OnDrop = [this](TQXFileDropHandler *sender, const QStringList &files) {
        QXFileDropHandler1Drop(sender, files);
    };
    SMRegisterEditCommands(this);
    SMRegisterMainCommands(this);
    // The first refresh needs the actions and status sections to exist; it also gives the window
    // its title.
    UpdateUI();
    SMRegisterMorphCommands(this);
    SMRegisterWizardCommands(this);
    SMRegisterFileDialogs(this);
}

TMainForm::~TMainForm()
{
    // A timeout during teardown would run EndMovingOrSizing on a window partly taken down.
    FMoveSizeTimer->stop();
    // The widgets outlive this part of the window while Qt takes them down.
    FPaintPanel->OnMessage = nullptr;
    FDropHandler->OnDrop = nullptr;
    // The actions are children that Qt deletes later; cutting their connections keeps a late
    // signal from calling into this window.
    for (QAction *action : FActions)
        action->disconnect(this);
    SMGlobalProgress.SetCallback(nullptr);
    // The speech commands go while the host they point to still exists.
    FSpeech.reset();
    // The channel was created from FSpeechSound, so channels are deleted before the members, and
    // the sound with them, are destroyed.
    if (FSoundDevice)
        FSoundDevice->DeleteAllChannels();
    if (MainForm == this)
        MainForm = nullptr;
}

// Works in passes because menus and items refer to each other. All menus are made first, empty, so
// that an item naming one can take over its action; then the remaining items get actions of their
// own. Only then are the menus filled, which lets a menu contain another wherever it stands in the
// table.
void TMainForm::BuildCommands()
{
    // One slot for each table item: the same index serves SMCOMMAND_ITEMS, FStates and FActions.
    FActions.assign(static_cast<size_t>(SMCOMMAND_ITEM_COUNT), nullptr);
    for (int i = 0; i < SMCOMMAND_MENU_COUNT; i++) {
        const SMCommandMenu &entry = SMCOMMAND_MENUS[i];
        // A menu without an item of its own, found as a negative index, takes its name as title
        // and fills no slot.
        int item = SMFindCommand(entry.Name);
        QString title =
            item >= 0 ? QString::fromUtf8(SMCOMMAND_ITEMS[item].Caption) : QString::fromUtf8(entry.Name);
        auto *menu = new QMenu(title, this);
        menu->setObjectName(entry.Name);
        FMenus[entry.Name] = menu;
        if (item >= 0)
            FActions[static_cast<size_t>(item)] = menu->menuAction();
    }
    FToolbarListMenu = new QMenu(this);
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        const SMCommandItem &item = SMCOMMAND_ITEMS[i];
        QAction *action = FActions[static_cast<size_t>(i)];
        // This item opens the list of toolbars, which BuildToolbars fills once the bars exist.
        if (item.Kind == SMCommandKind::ToolbarList) {
            action = FToolbarListMenu->menuAction();
            FToolbarListMenu->setTitle(QString::fromUtf8(item.Caption));
        } else if (!action) {
            // Only actions made here get the triggered connection; a menu's action just opens its
            // menu. The index is captured, and RunCommand looks up the item by it.
            action = new QAction(QString::fromUtf8(item.Caption), this);
            if (*item.Shortcut)
                action->setShortcut(QKeySequence(QString::fromUtf8(item.Shortcut)));
            action->setIcon(StandardIcon(item.Name, style()));
            connect(action, &QAction::triggered, this, [this, i] { RunCommand(i); });
        }
        action->setObjectName(item.Name);
        // The hint is read when the pointer arrives, not now, so it follows later changes of the
        // command's state.
        connect(action, &QAction::hovered, this, [this, i] { ShowHint(SMLongHint(FStates.At(i).Hint)); });
        FActions[static_cast<size_t>(i)] = action;
    }
    for (int i = 0; i < SMCOMMAND_MENU_COUNT; i++)
        BuildMenu(FMenus[SMCOMMAND_MENUS[i].Name], SMCOMMAND_MENUS[i].Entries);
    // Each entry of the first bar has to be the name of a menu, since it is used directly as a key
    // into FMenus.
    for (const std::string &name : SMSplitEntries(SMCOMMAND_TOOLBARS[0].Entries))
        menuBar()->addMenu(FMenus[name]);
}

void TMainForm::BuildMenu(QMenu *menu, const char *entries)
{
    for (const std::string &name : SMSplitEntries(entries))
        AddEntry(menu, name);
}

// A "|" makes a separator, and a name missing from the command table is passed over without a
// message.
void TMainForm::AddEntry(QMenu *menu, const std::string &name)
{
    if (name == "|") {
        menu->addSeparator();
        return;
    }
    int index = SMFindCommand(name);
    if (index < 0)
        return;
    menu->addAction(FActions[static_cast<size_t>(index)]);
    // A list item is a placeholder; the menu is remembered with it so that RebuildLists can put
    // the recent files there.
    if (SMCOMMAND_ITEMS[index].Kind == SMCommandKind::List)
        FListMenus.emplace_back(menu, name);
}

void TMainForm::BuildToolbars()
{
    // The first bar is the menu bar; the others share one row, left to right.
    std::vector<const SMCommandToolbar *> bars;
    for (int i = 1; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        bars.push_back(&SMCOMMAND_TOOLBARS[i]);
    // Bars with an equal Left keep the order of the table, which is why the sort has to be stable.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const SMCommandToolbar *a, const SMCommandToolbar *b) { return a->Left < b->Left; });
    for (const SMCommandToolbar *bar : bars) {
        auto *toolbar = new QToolBar(QString::fromUtf8(bar->Caption), this);
        // saveState and restoreState recognise a toolbar by its object name, so a renamed bar
        // would lose its saved place.
        toolbar->setObjectName(bar->Name);
        toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        for (const std::string &name : SMSplitEntries(bar->Entries)) {
            int index = SMFindCommand(name);
            if (index < 0)
                continue;
            QAction *action = FActions[static_cast<size_t>(index)];
            toolbar->addAction(action);
            // The button exists only once the action has been added to the bar.
            if (auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(action))) {
                // Without this a click on the button would not open the menu at once.
                if (SMCOMMAND_ITEMS[index].Kind == SMCommandKind::Submenu)
                    button->setPopupMode(QToolButton::InstantPopup);
                button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly
                                                                   : Qt::ToolButtonIconOnly);
            }
        }
        addToolBar(Qt::TopToolBarArea, toolbar);
        toolbar->setVisible(bar->Visible);
        FToolbars[bar->Name] = toolbar;
    }
    // The Image bar is hidden and left out of the toolbar list.
    const char *hidden = SMCOMMAND_TOOLBARS[SMCOMMAND_HIDDEN_TOOLBAR].Name;
    for (int i = 1; i < SMCOMMAND_TOOLBAR_COUNT; i++) {
        if (std::string(SMCOMMAND_TOOLBARS[i].Name) != hidden)
            FToolbarListMenu->addAction(FToolbars[SMCOMMAND_TOOLBARS[i].Name]->toggleViewAction());
    }
    FToolbars[hidden]->setVisible(false);
}

// Replaces the recent-file entries of the menus: the old ones are deleted, which also takes them
// out of their menus, and new ones are made from the two history lists.
void TMainForm::RebuildLists()
{
    for (QAction *entry : FListEntries)
        delete entry;
    FListEntries.clear();
    for (auto &[menu, name] : FListMenus) {
        int index = SMFindCommand(name);
        // The placeholder stays in the menu, hidden, to mark the place. Inserting each entry
        // before it keeps the order of the list.
        QAction *placeholder = FActions[static_cast<size_t>(index)];
        placeholder->setVisible(false);
        const SMCommandState &state = FStates.At(index);
        const auto &list = name == "dxFileHistory" ? FShell.FileHistory : FShell.AudioHistory;
        for (size_t i = 0; i < list.size(); i++) {
            // The number becomes the access key and an ampersand in the path is doubled so that it
            // shows: a second entry "/a/R&D.wav" reads "&2 /a/R&&D.wav".
            QString text =
                QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(list[i]).replace('&', "&&"));
            auto *entry = new QAction(text, menu);
            entry->setVisible(state.Visible);
            entry->setEnabled(state.Enabled);
            // Copied for the lambda, because opening a file may change the history list the text
            // came from.
            std::string path = list[i];
            if (name == "dxFileHistory")
                connect(entry, &QAction::triggered, this, [this, path] {
                    OpenFile(path);
                    UpdateUI();
                });
            else
                connect(entry, &QAction::triggered, this, [this, path] {
                    // Opening a speech file needs the document's speech player; without a document
                    // only the refresh runs.
                    if (GetSpeechPlayer())
                        FSpeech->OpenSpeechFile(path.c_str());
                    UpdateUI();
                });
            menu->insertAction(placeholder, entry);
            FListEntries.push_back(entry);
        }
    }
}

// Null for a name missing from the table, as with GetMenu and GetToolbar.
QAction *TMainForm::GetAction(const std::string &name) const
{
    int index = SMFindCommand(name);
    return index < 0 ? nullptr : FActions[static_cast<size_t>(index)];
}

QMenu *TMainForm::GetMenu(const std::string &name) const
{
    // find is used because the index operator would add an empty menu under an unknown name.
    auto found = FMenus.find(name);
    return found == FMenus.end() ? nullptr : found->second;
}

QToolBar *TMainForm::GetToolbar(const std::string &name) const
{
    auto found = FToolbars.find(name);
    return found == FToolbars.end() ? nullptr : found->second;
}

// Gathers what the command refresh needs to know. Document and Player stay unset when there is
// none; otherwise they point to members of this window that the next call overwrites, so a
// returned state should be used at once and not kept.
SMShellState TMainForm::GetShellState()
{
    const SMAppOptions &options = SMGetAppOptions();
    SMShellState state;
    state.Title = options.Title.c_str();
    state.ModelWizard = options.ModelWizard;
    state.Explorer = options.Explorer;
    state.SpinSpeed = options.SpinSpeed;
    state.RendererType = options.RendererType;
    state.StatusBarVisible = FShell.StatusBarVisible;
    if (FDocForm) {
        SMFillDocumentState(FDocForm, FDocumentState);
        state.Document = &FDocumentState;
    }
    if (FPlayer) {
        FPlayerState = FPlayer->GetPlayerState();
        state.Player = &FPlayerState;
    }
    // Probing for Direct3D makes a GL context: only when the item can be used.
    state.Direct3DAvailable = (state.Document || state.Player) && SMD3D8Renderer::IsAvailable();
    return state;
}

// Brings the actions, recent files, status bar, title and wizard tips in line with the program's
// state. It runs after each command that is not quiet, so nothing in it may trigger a command.
void TMainForm::UpdateUI()
{
    SMShellTexts texts = SMRefreshCommands(GetShellState(), FStates);
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        const SMCommandState &state = FStates.At(i);
        QAction *action = FActions[static_cast<size_t>(i)];
        // Placeholders stay hidden whatever their state says; RebuildLists applies that state to
        // the entries instead.
        if (SMCOMMAND_ITEMS[i].Kind == SMCommandKind::List) {
            action->setVisible(false);
            continue;
        }
        action->setVisible(state.Visible);
        action->setEnabled(state.Enabled);
        // A button becomes checkable the first time it is pressed and stays so, because a later
        // state of not pressed has to clear its tick. Buttons that are never pressed remain plain.
        if (SMCOMMAND_ITEMS[i].Kind == SMCommandKind::Button && (state.Pressed || action->isCheckable())) {
            action->setCheckable(true);
            action->setChecked(state.Pressed);
        }
        QString caption = QString::fromStdString(state.Caption);
        // Setting a text makes menus and toolbars lay themselves out again, so unchanged captions
        // are left alone.
        if (action->text() != caption)
            action->setText(caption);
        // A command without a hint uses its caption, from which the access key mark is stripped.
        action->setToolTip(QString::fromStdString(
            SMStripAccessKey(SMShortHint(state.Hint.empty() ? state.Caption : state.Hint))));
        action->setStatusTip(QString::fromStdString(SMLongHint(state.Hint)));
    }
    // Runs after the refresh above, since the entries copy the states of their list items.
    RebuildLists();
    // The renderer's text is only given at times; otherwise the section keeps its last one.
    if (texts.RendererText) {
        SMStatusBarSection *renderer = FStatusBar->GetSection(2);
        renderer->FText = *texts.RendererText;
        renderer->Invalidate();
    }
    SMStatusBarSection *document = FStatusBar->GetSection(1);
    document->FText = texts.DocumentText;
    document->Invalidate();
    // Also replaces a title written meanwhile by RecordedBlock.
    setWindowTitle(QString::fromStdString(texts.Caption));
    if (FDocForm)
        FDocForm->UpdateTips(true);
}

// A second registration under the same name replaces the first and clears its quiet mark, so where
// two modules use one name the later call wins.
void TMainForm::SetHandler(const std::string &handler, std::function<void()> run)
{
    FHandlers[handler] = std::move(run);
    FQuietHandlers.erase(handler);
}

bool TMainForm::HasHandler(const std::string &handler) const
{
    return FHandlers.count(handler) != 0;
}

// A quiet handler is not followed by UpdateUI, so one that changes what the commands show has to
// refresh by itself.
void TMainForm::SetQuietHandler(const std::string &handler, std::function<void()> run)
{
    FHandlers[handler] = std::move(run);
    FQuietHandlers.insert(handler);
}

// Runs a command by its handler's name, as the document window asks for it. False means that no
// such handler is registered and nothing ran.
bool TMainForm::RunHandler(const std::string &handler)
{
    auto found = FHandlers.find(handler);
    if (found == FHandlers.end())
        return false;
    found->second();
    if (!FQuietHandlers.count(handler))
        UpdateUI();
    return true;
}

void TMainForm::RegisterShellCommands()
{
    // close leads to closeEvent, so Exit asks the same save question as the window's own close
    // button and can be cancelled there.
    SetHandler("dxFileExitClick", [this] { close(); });
    SetHandler("dxViewStatusBarClick", [this] { ApplyStatusBarVisible(!FShell.StatusBarVisible); });
    SetHandler("dxHelpContentsClick", [] { HelpShowContents(); });
    SetHandler("dxHelpKeyboardClick", [] { HelpShowKeyword("Keyboard Reference"); });
    SetHandler("dxSpeechPlayClick", [this] { dxSpeechPlayClick(); });
    // Stops both ways of playing: a sound played without a document through the device, and speech
    // through the commands. The channel pointer is cleared because its channel has just been
    // deleted.
    SetHandler("dxSpeechStopClick", [this] {
        if (FSoundDevice)
            FSoundDevice->DeleteAllChannels();
        FSpeechChannel = nullptr;
        FSpeech->dxSpeechStopClick();
    });
    SetHandler("dxSpeechLoadClick", [this] { FSpeech->dxSpeechLoadClick(); });
    SetHandler("dxSpeechRecordClick", [this] { FSpeech->dxSpeechRecordClick(); });
    SetHandler("dxSpeechBackClick", [this] { FSpeech->dxSpeechBackClick(); });
    SetHandler("dxSpeechForwardClick", [this] { FSpeech->dxSpeechForwardClick(); });
    SetHandler("dxVolumeUpClick", [this] { FSpeech->dxVolumeUpClick(); });
    SetHandler("dxVolumeDownClick", [this] { FSpeech->dxVolumeDownClick(); });
    SetHandler("dxVolumeMuteClick", [this] { FSpeech->dxVolumeMuteClick(); });
    SetHandler("dxVolumeControlsClick", [this] { FSpeech->dxVolumeControlsClick(); });
}

// Runs the command at this table index. An item whose handler is not registered does nothing, not
// even a refresh.
void TMainForm::RunCommand(int index)
{
    const SMCommandItem &item = SMCOMMAND_ITEMS[index];
    std::string handler = item.Handler;
    if (handler == "dxWebLinkClick") {
        // The web links share one handler; each item's hint holds its address.
        SMOpenUrl(FStates.At(index).Hint);
    } else {
        auto found = FHandlers.find(handler);
        if (found == FHandlers.end())
            return;
        found->second();
        // After Exit the window is closing: nothing left to refresh.
        if (handler == "dxFileExitClick")
            return;
        if (FQuietHandlers.count(handler))
            return;
    }
    UpdateUI();
}

// Changes the setting and the bar together; going through here keeps the saved value equal to what
// is shown.
void TMainForm::ApplyStatusBarVisible(bool visible)
{
    FShell.StatusBarVisible = visible;
    FStatusBar->setVisible(visible);
}

void TMainForm::ShowHint(const std::string &hint)
{
    // An empty hint leaves the last text standing.
    if (hint.empty())
        return;
    // Section 0 is shared with ProgressCallback, so a hint and a progress message overwrite each
    // other.
    SMStatusBarSection *section = FStatusBar->GetSection(0);
    section->FText = hint;
    section->Invalidate();
}

// With a model player the panel's events go to the player; without one the panel shows the logo.
bool TMainForm::PaintPanelMessage(SMPaintPanel *sender, QEvent *event)
{
    if (FPlayer) {
        // A resize is not passed on as an event: the player is invalidated and told to resize
        // instead.
        if (event->type() == QEvent::Resize) {
            FPlayer->Invalidate();
            FPlayer->Resize();
            return false;
        }
        FPlayer->HandleEvent(event);
        bool paint = event->type() == QEvent::Paint;
        // The figures are renewed whenever a frame may have been drawn. At 30 frames a second and
        // 12000 triangles the text reads "30.0 Frames/Sec 360000 Triangles/Sec".
        if (paint || (event->type() == QEvent::Timer && FPlayer->IsAnimating())) {
            double fps = FPlayer->GetFramesPerSecond();
            char text[96];
            std::snprintf(text, sizeof(text), "%.1f Frames/Sec %.0f Triangles/Sec", fps,
                          fps * FPlayer->GetTriangleCount());
            ShowHint(text);
        }
        return false;
    }
    if (event->type() == QEvent::Paint) {
        QPainter painter(sender);
        SMDrawLogo(painter, sender->width(), sender->height(), SMPAINTPANEL_WORKSPACE);
    }
    return false;
}

// Null takes the player away and brings the logo back, hence the repaint. The refresh is needed
// because command states depend on the player.
void TMainForm::SetModelPlayer(SMPanelPlayer *player)
{
    FPlayer = player;
    FPaintPanel->update();
    UpdateUI();
}

// Receives a block of recorded data, perhaps on another thread. Empty blocks, and those that come
// when no window exists, are dropped.
void TMainForm::RecordingCallback(SMSoundCaptureDevice *, const uint8_t *data, int count)
{
    if (count <= 0 || !data || !MainForm)
        return;
    // The block is copied because a queued call reads it after this function has returned.
    std::vector<uint8_t> block(data, data + count);
    TMainForm *form = MainForm;
    // On the window's own thread the block is appended at once; from any other thread the call is
    // queued, since the sound and the title are handled on the window's thread.
    if (QThread::currentThread() == form->thread())
        form->RecordedBlock(block);
    else
        QMetaObject::invokeMethod(
            form, [form, block = std::move(block)] { form->RecordedBlock(block); }, Qt::QueuedConnection);
}

void TMainForm::RecordedBlock(const std::vector<uint8_t> &block)
{
    // The recording may have ended while the block was waiting, and the block is then dropped.
    SMSound *sound = GetRecordingSound();
    if (block.empty() || !sound)
        return;
    if (!sound->AppendData(block.data(), static_cast<int>(block.size())))
        return;
    setWindowTitle(QString("Size = %1").arg(sound->GetDataSize()));
}

void TMainForm::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // A window manager may move the window while framing it, so the fit is tried again on moves;
    // its own time limit keeps it from fighting the user.
    FitToScreen();
    MovingOrSizing();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    MovingOrSizing();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first show starts the fitting period; hiding and showing the window later does not.
    if (FFitStarted)
        return;
    FFitStarted = true;
    FFitting.start();
    FitToScreen();
}

// Keeps the newly shown window, with its frame, inside the work area. The frame often appears only
// some time after the first show, so this runs again on moves until the frame has been seen or
// 3000 ms are over.
void TMainForm::FitToScreen()
{
    // setGeometry below sends a move event that leads back here, which FInFit stops. The timer is
    // invalid both before the first show and after the fit is done.
    if (FInFit || !FFitting.isValid() || FFitting.elapsed() > SMMAINFORM_FIT_MS || !isVisible())
        return;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // Until the window manager adds its frame, frame and client rectangles are equal.
    const bool framed = frame != client;
    if (!area.contains(frame)) {
        // The frame's parts around the client area stay as they are.
        const int left = client.left() - frame.left(), top = client.top() - frame.top();
        const int extraWidth = frame.width() - client.width(), extraHeight = frame.height() - client.height();
        // The frame's extra size is taken off the work area first. With an area of 1366 by 728 and
        // a frame adding 2 by 30, a client of 1400 by 700 becomes 1364 by 698.
        const int width = std::max(1, std::min(client.width(), area.width() - extraWidth));
        const int height = std::max(1, std::min(client.height(), area.height() - extraHeight));
        // The new size decides how far right the frame may start. In the same example 1366 less
        // 1364 and 2 leaves 0, so the window goes to the area's left edge.
        const int x =
            std::clamp(frame.left(), area.left(), area.left() + area.width() - (width + extraWidth));
        const int y =
            std::clamp(frame.top(), area.top(), area.top() + area.height() - (height + extraHeight));
        FInFit = true;
        // setGeometry places the client area while x and y are the frame's corner, so the frame's
        // left and top parts are added.
        setGeometry(x + left, y + top, width, height);
        FInFit = false;
    }
    // Once the frame is known the fit is done; later moves are the user's.
    if (framed)
        FFitting.invalidate();
}

// Marks the window as being dragged and starts the rest period again. Events at 0, 100 and 200 ms
// end the state at 450 ms. The timer is still null when the constructor first sizes the window.
void TMainForm::MovingOrSizing()
{
    if (!isVisible() || !FMoveSizeTimer)
        return;
    FMovingOrSizing = true;
    FMoveSizeTimer->start();
}

void TMainForm::EndMovingOrSizing()
{
    // Needed when DrawBeforeMessage ends the state early; the pending timeout would otherwise end
    // it a second time.
    FMoveSizeTimer->stop();
    FMovingOrSizing = false;
    FPaintPanel->update();
    // The document's panes drew only their background meanwhile: each is
    // drawn once more at full quality.
    if (FDocForm)
        FDocForm->InvalidateViews(false);
}

// Brings the window's picture up to date before a message covers it. The dragging state is ended
// first so that the panes draw fully, and repaint is used because update would wait for the event
// loop.
void TMainForm::DrawBeforeMessage()
{
    if (!isVisible())
        return;
    if (FMovingOrSizing)
        EndMovingOrSizing();
    repaint();
}

// Shows the progress of long work. A percent of 0 brings up the wait cursor and -1 takes it away;
// each call, these two included, passes message and value to section 0. A null message empties the
// text.
void TMainForm::ProgressCallback(const char *message, int percent)
{
    if (percent == 0 && MainForm && !waitCursorShown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursorShown = true;
    }
    if (MainForm && MainForm->FStatusBar) {
        auto *section = static_cast<SMProgressStatusBarSection *>(MainForm->FStatusBar->GetSection(0));
        section->FText = message ? message : "";
        section->FPercent = percent;
        // Draws at once rather than through Invalidate, since the work being reported may not
        // return to the event loop until it ends.
        section->Repaint();
    }
    if (percent == -1 && MainForm && waitCursorShown) {
        QApplication::restoreOverrideCursor();
        waitCursorShown = false;
    }
}

// Attaches the channel through which text is handed over, or detaches it with null. The channel is
// only borrowed.
void TMainForm::SetInstanceChannel(SMInstanceChannel *channel)
{
    // The old notifier goes first, so it no longer watches the descriptor of a channel being given
    // up.
    delete FChannelNotifier;
    FChannelNotifier = nullptr;
    FChannel = channel;
    if (!FChannel || FChannel->GetDescriptor() < 0)
        return;
    // A new receiver is made for each channel, so bytes gathered from the last one do not mix with
    // the new.
    FReceiver = std::make_unique<SMHandOverReceiver>([this](const std::string &text) {
        OpenFile(text);
        UpdateUI();
    });
    FChannelNotifier = new QSocketNotifier(FChannel->GetDescriptor(), QSocketNotifier::Read, this);
    connect(FChannelNotifier, &QSocketNotifier::activated, this, [this] { ReceiveHandOver(); });
}

void TMainForm::ReceiveHandOver()
{
    std::vector<uint8_t> bytes;
    int ticket = -1;
    // Takes everything waiting in one go and queues it in order of arrival, each with the ticket
    // needed to acknowledge it.
    while (FChannel && FChannel->Receive(bytes, ticket))
        FHandOvers.emplace_back(std::move(bytes), ticket);
    // Opening may ask a question whose event loop brings the next
    // hand-over here: that one waits for the one before it.
    if (FHandingOver)
        return;
    // While this is set, nested calls only add to the queue; the loop below also takes what they
    // added.
    FHandingOver = true;
    while (!FHandOvers.empty()) {
        // The entry is moved out and removed before it is handled, because opening a file may let
        // a nested call change the queue.
        auto [text, handled] = std::move(FHandOvers.front());
        FHandOvers.pop_front();
        FReceiver->AddBytes(text);
        // The sender waits until its text is handled.
        if (FChannel)
            FChannel->Acknowledge(handled);
    }
    FHandingOver = false;
}

// Notes the request and passes it to the file commands, whose result it returns. As long as there
// are none, the path is only shown as a hint and the answer is false.
bool TMainForm::OpenFile(const std::string &path)
{
    FOpenRequests.push_back(path);
    if (FFileCommands)
        return FFileCommands->OpenFile(path);
    ShowHint(path);
    return false;
}

void TMainForm::QXFileDropHandler1Drop(TQXFileDropHandler *, const QStringList &files)
{
    if (files.isEmpty())
        return;
    // The drag may come from another program's window, so this one is brought forward before it
    // asks or reports anything.
    activateWindow();
    raise();
    // Only the first of several dropped files is used.
    std::string path = files.first().toStdString();
    std::string extension = LowerExtension(path);
    const SMAppOptions &options = SMGetAppOptions();
    // The options hold the extension without its dot and in any case; it is brought to the form
    // that LowerExtension returns so that the two compare equal.
    std::string project = std::string(".") + options.ProjectExtension.ToLower().c_str();
    std::string backup = std::string(".") + options.BackupExtension.ToLower().c_str();
    if (extension == project || extension == backup || extension == ".sol") {
        OpenFile(path);
    } else if (extension == ".wav") {
        // Loaded here only to find out whether it can be. Just then does the path become the
        // current sound, and this copy is freed before the play command runs.
        std::unique_ptr<SMSound> sound(SMLoadSound(path.c_str()));
        if (sound) {
            SMGetAppOptions().SoundFileName = path.c_str();
            sound.reset();
            dxSpeechPlayClick();
        }
    } else {
        SMReportMessage message;
        message.Kind = SMReportKind::Error;
        message.Caption = options.Title.c_str();
        message.Text = "Unable to open file " + path + ".\n(File not recognised";
        SMReport(message);
    }
    UpdateUI();
}

// With a document or a model player the speech commands do the playing; otherwise the current
// sound file is played directly through a sound device of this window.
void TMainForm::dxSpeechPlayClick()
{
    if (GetSpeechPlayer() || FPlayer) {
        FSpeech->dxSpeechPlayClick();
        return;
    }
    // Until documents and the model player exist, the current speech sound
    // plays on its own.
    const SMAppOptions &options = SMGetAppOptions();
    std::string path = options.SoundFileName.c_str();
    // The old channel was created from the old sound, so the channels are deleted and the pointer
    // cleared before that sound is freed.
    if (FSoundDevice)
        FSoundDevice->DeleteAllChannels();
    FSpeechChannel = nullptr;
    FSpeechSound.reset();
    if (!SMAudioHasOutputDevice()) {
        SMReportError(options.Title.c_str(), "Unable to play " + path + "\n(No sound output device)");
        return;
    }
    FSpeechSound.reset(SMLoadSound(path.c_str()));
    if (!FSpeechSound)
        return;
    // Made at the first use and kept for later plays.
    if (!FSoundDevice)
        FSoundDevice = std::make_unique<SMWaveSoundDevice>();
    FSpeechChannel = FSoundDevice->CreateChannel(FSpeechSound.get());
    if (!FSpeechChannel || !FSpeechChannel->Play())
        SMReportError(options.Title.c_str(), "Unable to play " + path + "\n(No sound output device)");
}

void TMainForm::dxBackgroundSelectClick()
{
    SMDocumentWindow *window = SMGetActiveDocumentWindow();
    SMBodyGenerator *generator = window ? window->GetBodyGenerator() : nullptr;
    if (!generator)
        return;
    auto bitmap = std::unique_ptr<SMBitmap>(
        SMOpenBitmapFile("Open Background Image...", SMGetAppOptions().ImagesFolder));
    // Without a bitmap, as after a cancelled choice, the present background stays.
    if (!bitmap)
        return;
    // release gives the bitmap away; it must not be used or freed here afterwards.
    SMSetBackgroundImage(generator, bitmap.release());
    window->InvalidatePreview();
}

SMSpeechPlayer *TMainForm::GetSpeechPlayer()
{
    return FDocForm ? FDocForm->GetSpeechPlayer() : nullptr;
}

// The sound that new blocks are appended to: that of the document's speech player, and only while
// a recording runs. Null otherwise, which RecordedBlock takes as a reason to drop the block.
SMSound *TMainForm::GetRecordingSound()
{
    SMSpeechPlayer *player = FSpeech && FSpeech->IsRecording() ? GetSpeechPlayer() : nullptr;
    return player ? player->GetSound() : nullptr;
}

bool TMainForm::IsSpeechPlaying() const
{
    // The open document's speech, heard or played silently, or a sound
    // played without a document.
    if (FDocForm && FDocForm->GetSpeechPlayer() && FDocForm->GetSpeechPlayer()->IsPlaying())
        return true;
    return FSpeechChannel && FSpeechChannel->IsActive();
}

std::string TMainForm::GetIniFileName() const
{
    return SMGetIniFileName();
}

// Reads the settings and applies them to the window. A problem is only stored here, because this
// runs inside the constructor; ReportSettingsProblem tells the user later.
void TMainForm::LoadSettings()
{
    // The callback decides which stored renderer type is accepted: 1 at any time, 2 only with
    // Direct3D. The probe for Direct3D therefore runs only when type 2 is asked about.
    FSettingsProblem = SMLoadSettingsFile(
        GetIniFileName(), CurrentScreens(),
        [](int32_t type) { return type == 1 || (type == 2 && SMD3D8Renderer::IsAvailable()); },
        SMGetAppOptions(), FShell);
    move(FShell.Left, FShell.Top);
    resize(FShell.Width, FShell.Height);
    ApplyStatusBarVisible(FShell.StatusBarVisible);
    if (!FShell.ToolbarLayout.empty())
        restoreState(QByteArray::fromBase64(QByteArray::fromStdString(FShell.ToolbarLayout)));
    // The restored layout also restores visibility, so the hidden bar is hidden once more.
    FToolbars[SMCOMMAND_TOOLBARS[SMCOMMAND_HIDDEN_TOOLBAR].Name]->setVisible(false);
}

// Position is taken with the frame and size without it, just as move and resize take them in
// LoadSettings. Mixing them up would shift or grow the window at each start.
bool TMainForm::SaveSettings()
{
    FShell.Left = pos().x();
    FShell.Top = pos().y();
    FShell.Width = width();
    FShell.Height = height();
    // The state is binary, so it is stored as base64 text; LoadSettings decodes it again.
    FShell.ToolbarLayout = saveState().toBase64().toStdString();
    std::string path = GetIniFileName();
    std::string reason;
    if (SMSaveSettingsFile(path, SMGetAppOptions(), FShell, &reason))
        return true;
    SMReportError(SMGetAppOptions().Title.c_str(),
                  "Unable to write to " + SettingsPathText(path) + "\n(" + reason + ")");
    return false;
}

// Reports a stored problem once. The text is built before the problem is cleared, and that happens
// before the message shows, so a call made while it is open says nothing.
void TMainForm::ReportSettingsProblem()
{
    if (FSettingsProblem.empty())
        return;
    const std::string text = "Unable to read the settings from " + SettingsPathText(GetIniFileName()) +
                             "\n(" + FSettingsProblem +
                             ")\nThe program starts with its default settings and without its lists of "
                             "recent files.";
    FSettingsProblem.clear();
    SMReportError(SMGetAppOptions().Title.c_str(), text);
}

// Ends the recording, asks about unsaved work, then closes help and saves the settings. A
// cancelled question stops before help and settings are touched, but the recording has ended by
// then.
void TMainForm::closeEvent(QCloseEvent *event)
{
    // A recording ends before anything it writes into goes away.
    FSpeech->StopRecording();
    // A cancelled save question keeps the program running.
    if (FFileCommands && !FFileCommands->CloseDocument()) {
        event->ignore();
        return;
    }
    HelpQuit();
    // A failed write is reported; the window closes all the same.
    SaveSettings();
    event->accept();
}

// Puts a document window in place of the player panel, or brings the panel back with null. The
// former document is only taken out of the layout; it is neither deleted nor hidden here.
void TMainForm::SetDocForm(TDocForm *doc)
{
    QWidget *central = FPlayerPanel->parentWidget();
    // The cast relies on the constructor having given the central widget a vertical box layout.
    auto *layout = static_cast<QVBoxLayout *>(central->layout());
    if (FDocForm)
        layout->removeWidget(FDocForm);
    FDocForm = doc;
    if (doc) {
        // The callbacks are set before the document is shown, so that its first events already
        // find them.
        doc->OnUpdateUI = [this] { UpdateUI(); };
        doc->OnHint = [this](const std::string &hint) { ShowHint(hint); };
        doc->IsMainSizing = [this] { return FMovingOrSizing; };
        doc->IsMainActive = [this] { return isActiveWindow(); };
        doc->OnRunCommand = [this](const std::string &handler) { RunHandler(handler); };
        // Right-clicks on the preview, the photo views and the morph panel
        // open their menus.
        doc->OnPreviewPopup = [this](QPoint at) { PopupMenu("dxPreviewPopup", at); };
        doc->OnViewPopup = [this](QPoint at) { PopupMenu("dxViewPopup", at); };
        doc->OnMorphPopup = [this](QPoint at) { PopupMenu("dxMorphPopup", at); };
        // setParent hides a widget, which is why show is called below even for a document that was
        // visible before.
        doc->setParent(central);
        layout->insertWidget(0, doc, 1);
        doc->show();
    }
    // Panel and document both stretch, so just one of them may be visible at a time.
    FPlayerPanel->setVisible(doc == nullptr);
}

// The point is in screen coordinates. popup returns at once, and the chosen action arrives later
// through its own signal; an unknown menu name does nothing.
void TMainForm::PopupMenu(const std::string &name, QPoint at)
{
    if (QMenu *menu = GetMenu(name))
        menu->popup(at);
}

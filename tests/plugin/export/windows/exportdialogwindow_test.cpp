/*
 * Runs real exports of a built head scene and checks what the export dialog shows, where its
 * windows stand and what it leaves on disk and in the profile. A test sets its profile values and
 * props first, then adds script steps and hooks, and calls Export last, because the steps run
 * while that call is in progress. A step returns false to be tried again and true to hand over to
 * the next, so local variables captured by reference carry the dialog, locks and readings from
 * step to step. Some step has to end the dialog, by Save, Cancel or Enter, for Export to return.
 * The texts of failed writes and the placing rule are checked directly through static functions,
 * without a dialog.
 */
#include "exportdialogwindow.h"
#include "exportnodes.h"
#include "exportrun.h"
#include "exportsession.h"
#include "exportwindows.h"
#include "lock.h"
#include "previewdialog.h"
#include "settingspanel.h"
#include "worldcontainer.h"
#include "zentraapp.h"
#include "zheadscene.h"
#include "zwindowstest.h"

#include "smfilehandler.h"
#include "smtestsupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Gives each test its own temporary folder, profile and scene, so a value such as "Viewer" or
// "Left" that one test stores can't change how the dialog opens in another.
class ExportWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallExportWindows();
        // The profile has to be redirected before the next line writes to it, and before a test
        // stores its own values, or they would land in whichever profile was set until then.
        ZentraApp().SetProfilePath(Folder.File("profile.ini"));
        ZentraApp().GetProfile().WriteProfileString("Exporter", "Author", "Tester");
        ZBuildHeadScene(Scene, 8000);
        // The block is made from the scene, so it has to follow the building of the scene.
        Block = ZModelBlock(Scene);
    }
    void TearDown() override
    {
        // Undoes both global settings of SetUp: the window factory and the profile path outlive
        // the fixture, whereas the folder that the profile lies in does not.
        SetExportWindowsFactory(nullptr);
        ZentraApp().SetProfilePath(std::string());
    }
    // Returns once the dialog has ended, so scripts, recorders and hooks must exist before the
    // call. The tests expect 1 for a cancelled export as well as for a saved one, which is why
    // they also look for the file; a write that can't create its file gives SM_ERROR_CREATE.
    int32_t Export(const std::string &path)
    {
        return ZentraExportScene(path.c_str(), Block.data(), static_cast<uint32_t>(Block.size()));
    }

    // Declared first because members are initialised in order: the application exists before the
    // rest of the fixture, and before any recorder or hook in a test body asks for
    // QCoreApplication::instance().
    QApplication *Application = ZTestApplication();
    SMTempFolder Folder;
    SMScene Scene;
    // Export passes a bare pointer into this vector, so it must not be changed or resized while an
    // export runs.
    std::vector<uint8_t> Block;
};

// Null while no such window is found, and also when the window found is of another class, since
// qobject_cast then yields null. Steps use that to wait for the dialog.
CExportDialogWindow *FindDialog()
{
    return qobject_cast<CExportDialogWindow *>(ZFindWindow("ExportDialog"));
}

// The export dialog once it is idle with its viewer shown, or null before.
// Where a window stands and how large it is; putting it there; the same in
// words for a failure.
QRect PlaceOf(const QWidget *window)
{
    // On a top-level window pos() includes the frame while size() leaves it out. move() and
    // resize() take the same mix, so a place set by PutAt reads back equal here; geometry() would
    // differ by the frame. Tests for overlap use frameGeometry() instead.
    return QRect(window->pos(), window->size());
}

void PutAt(QWidget *window, const QRect &place)
{
    window->move(place.topLeft());
    window->resize(place.size());
}

// QRect(501, 50, 300, 300) becomes "501,50 300x300".
std::string Describe(const QRect &place)
{
    return std::to_string(place.x()) + "," + std::to_string(place.y()) + " " + std::to_string(place.width()) +
           "x" + std::to_string(place.height());
}

// Each pointer is tested before the next check goes through it, so the order of the conditions
// matters. windowHandle() is null until the widget has a native window, and isVisible() alone can
// be true before the window system has exposed that window.
CExportDialogWindow *IdleDialogWithViewer()
{
    CExportDialogWindow *dialog = FindDialog();
    // Shown by the window system, as a window is before a user can move it.
    if (!dialog || dialog->StatusLabel()->text() != "Idle" || !dialog->Preview() ||
        !dialog->Preview()->isVisible() || !dialog->Preview()->windowHandle() ||
        !dialog->Preview()->windowHandle()->isExposed())
        return nullptr;
    return dialog;
}

// Until the guard's time has passed since it was last started: a step that
// waits for a window to get somewhere ends there, or with the guard so the
// test can show where it is instead.
class CGuard
{
  public:
    // Gives the next wait a full 20 seconds. One guard serves several steps in turn, so it is
    // started again right after each click whose effect is awaited.
    void Start() { FStart = std::chrono::steady_clock::now(); }
    // The steady clock keeps the limit independent of changes to the system time.
    bool Passed() const { return std::chrono::steady_clock::now() - FStart > std::chrono::seconds(20); }

  private:
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// Every status text the export dialogs show, in order. A dialog is caught
// as it is shown, before its event loop delivers the first text; sampling
// the label would miss a text the next one replaces at once.
class CStatusRecorder : public QObject
{
  public:
    // A filter on the application object sees an event before the object it is meant for does. The
    // application must therefore exist before a recorder is made, and the recorder before the
    // export starts.
    CStatusRecorder() { QCoreApplication::instance()->installEventFilter(this); }
    ~CStatusRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<QString> Texts;

  protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The event type is tested first, so the cast is made for Show events alone and other
        // events pass with a null dialog.
        auto *dialog = event->type() == QEvent::Show ? qobject_cast<CExportDialogWindow *>(object) : nullptr;
        if (dialog && !dialog->property("statusRecorded").toBool()) {
            // A window can be shown more than once, and a second connection would record each
            // later text twice. The mark sits on the dialog, so the dialog of a later export is
            // connected afresh.
            dialog->setProperty("statusRecorded", true);
            // Naming this as the context object ends the connection when the recorder goes, so the
            // lambda can't write to Texts after that.
            connect(dialog, &CExportDialogWindow::StatusShown, this,
                    [this](const QString &text) { Texts.push_back(text); });
        }
        // False lets the Show event travel on to the dialog; true would swallow it.
        return false;
    }
};

// Calls back once with each export dialog as it is shown, before its event
// loop runs any of the session's jobs.
class CDialogShownHook : public QObject
{
  public:
    explicit CDialogShownHook(std::function<void(CExportDialogWindow *)> shown) : FShown(std::move(shown))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CDialogShownHook() override { QCoreApplication::instance()->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *dialog = event->type() == QEvent::Show ? qobject_cast<CExportDialogWindow *>(object) : nullptr;
        if (dialog && !dialog->property("shownHookCalled").toBool()) {
            // Marked before the callback runs, so a Show event raised from within it doesn't call
            // it again. The property's name differs from the recorder's, which lets both filters
            // watch the same dialog.
            dialog->setProperty("shownHookCalled", true);
            FShown(dialog);
        }
        return false;
    }

  private:
    // The callback may capture a test's local variables by reference, so those have to be declared
    // before the hook and thus outlive it.
    std::function<void(CExportDialogWindow *)> FShown;
};

} // namespace

TEST_F(ExportWindowTest, CancelWhileTheWriterWaitsLeavesNoFileAndThePreviewSkipsFrames)
{
    const std::string path = Folder.File("cancelled.zo");
    ZScript script;
    CExportDialogWindow *dialog = nullptr;
    CMutex *worldLock = nullptr;
    uint64_t frames = 0, skipped = 0;
    // Waits for at least one drawn frame, so that the later check for no new frames concerns a
    // preview that has been seen to draw.
    script.Add("idle with the preview drawing", [&] {
        dialog = FindDialog();
        if (!dialog || dialog->StatusLabel()->text() != "Idle" || !dialog->Preview() ||
            dialog->Preview()->GetFrameCount() == 0)
            return false;
        // The dialog's thread holds the world, so the writer waits at its start.
        worldLock = &GetWorldLock(dialog->Session().GetWorld());
        worldLock->Lock();
        dialog->SaveButton()->click();
        EXPECT_TRUE(dialog->Session().IsWriting());
        EXPECT_TRUE(dialog->CancelButton()->isEnabled());
        EXPECT_FALSE(dialog->SaveButton()->isEnabled());
        EXPECT_FALSE(dialog->ViewerButton()->isEnabled());
        // Read while the lock is held, as the base for the next step. If it is 3 here, that step
        // waits for 4, takes the frame count then, and the last step waits for 6 and expects the
        // same frame count.
        skipped = dialog->Preview()->GetSkippedFrameCount();
        return true;
    });
    script.Add("the preview leaves frames out", [&] {
        if (dialog->Preview()->GetSkippedFrameCount() < skipped + 1)
            return false;
        // The frame count becomes the reference only after a skip has been counted since Save, so
        // a frame finished earlier can't be mistaken for one drawn under the lock.
        frames = dialog->Preview()->GetFrameCount();
        skipped = dialog->Preview()->GetSkippedFrameCount();
        return true;
    });
    script.Add("and draws none", [&] {
        if (dialog->Preview()->GetSkippedFrameCount() < skipped + 2)
            return false;
        EXPECT_EQ(dialog->Preview()->GetFrameCount(), frames);
        // Cancel returns at once, although the writer still waits.
        dialog->CancelButton()->click();
        EXPECT_FALSE(dialog->CancelButton()->isEnabled());
        EXPECT_TRUE(dialog->isVisible()) << "the dialog waits for the writer";
        // Unlocked only after the checks that need a waiting writer. The dialog waits for that
        // writer, so without this line Export would not return.
        worldLock->Unlock();
        return true;
    });
    EXPECT_EQ(Export(path), 1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Cancel remembers the preview as open.
    EXPECT_EQ(ZentraApp().GetProfile().GetProfileInt("Exporter", "Viewer", 0), 1);
}

// A reduction that the settings ask for at opening: while it runs, Cancel
// is enabled, and pressing it ends the export without a file once the
// reduction thread has stopped.
TEST_F(ExportWindowTest, CancelStopsARunningReduction)
{
    const std::filesystem::path props = Folder.Path() / "config" / "smorvanta" / "props.set";
    // An output stream creates the file but not its folders, so they have to be there first.
    std::filesystem::create_directories(props.parent_path());
    // The unnamed stream is closed at the end of this statement, so the settings are complete on
    // disk before Export is called.
    std::ofstream(props) << "PropertySection=3:Head\n PropertySet=Mesh\n  Polygon reduction=1 0.5 1 1 0.1\n";
    const std::string path = Folder.File("reducing.zo");
    CExportDialogWindow *dialog = nullptr;
    CMutex *worldLock = nullptr;
    // Held by the dialog's thread from before the jobs that end in the
    // reduction, the world keeps the reduction thread waiting at its start,
    // whatever the speed of the build.
    CDialogShownHook hook([&](CExportDialogWindow *shown) {
        // The script's step reads this pointer and tests it for null, as it may be tried before
        // the dialog is shown.
        dialog = shown;
        worldLock = &GetWorldLock(dialog->Session().GetWorld());
        worldLock->Lock();
    });
    ZScript script;
    script.Add("reducing", [&] {
        if (!dialog || !dialog->Session().IsReducing())
            return false;
        EXPECT_TRUE(dialog->CancelButton()->isEnabled()) << "a running reduction can be cancelled";
        EXPECT_FALSE(dialog->SaveButton()->isEnabled());
        ZSaveScreenshot(dialog, "zentra-cancel-while-reducing");
        dialog->CancelButton()->click();
        EXPECT_TRUE(dialog->isVisible()) << "the dialog waits for the reduction thread";
        // The lock taken in the hook is given back here, after the checks on the waiting dialog.
        // Until then the reduction thread can't get past its start, and so can't stop either.
        worldLock->Unlock();
        return true;
    });
    EXPECT_EQ(Export(path), 1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ExportWindowTest, SaveShowsProgressAndTheStatusTextsArrive)
{
    // With the viewer stored as closed the dialog opens without a preview, which the step confirms
    // by expecting a null Preview().
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 0);
    const std::string path = Folder.File("saved.zo");
    ZScript script;
    // Made before Export so that it catches the dialog's Show event and with it the texts that
    // come before the first "Idle".
    CStatusRecorder status;
    script.Add("idle", [&] {
        CExportDialogWindow *dialog = FindDialog();
        if (!dialog || dialog->StatusLabel()->text() != "Idle" || !dialog->SaveButton()->isEnabled())
            return false;
        EXPECT_EQ(dialog->Preview(), nullptr);
        EXPECT_EQ(dialog->ProgressBar()->value(), 0) << "an empty bar once everything is done";
        dialog->SaveButton()->click();
        // Read as soon as click() returns, so the click itself must have given the bar its range,
        // not a later event.
        EXPECT_GT(dialog->ProgressBar()->maximum(), 1);
        return true;
    });
    EXPECT_EQ(Export(path), 1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    EXPECT_TRUE(std::filesystem::exists(path));
    // Both searches give an index, or the number of texts when nothing matches. For "Loading",
    // "Extracting x", "Idle" they are 1 and 2. The first check below, index less than size, proves
    // that an extracting text was found; the second compares the order.
    const auto extracting = std::find_if(status.Texts.begin(), status.Texts.end(),
                                         [](const QString &text) { return text.startsWith("Extracting"); }) -
                            status.Texts.begin();
    const auto idle =
        std::find(status.Texts.begin(), status.Texts.end(), QString("Idle")) - status.Texts.begin();
    QString shown;
    for (const QString &text : status.Texts)
        shown += "[" + text + "] ";
    EXPECT_LT(extracting, std::ssize(status.Texts))
        << "the extractor's texts reach the status bar: " << shown.toStdString();
    EXPECT_LT(extracting, idle) << "extraction is told before Idle: " << shown.toStdString();
}

// A failed write's status names the whole path: the status line takes the
// lines it needs rather than cutting the text off.
TEST_F(ExportWindowTest, AFailedWritesStatusIsShownWhole)
{
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 0);
    // The folder in this path is never made, so creating the file fails. Its length makes the
    // status too long for a narrow line.
    const std::string path = Folder.File("a folder with a rather long name that is not there/head.zo");
    ZScript script;
    CExportDialogWindow *dialog = nullptr;
    QString status;
    bool whole = false;
    script.Add("idle", [&] {
        dialog = FindDialog();
        if (!dialog || dialog->StatusLabel()->text() != "Idle" || !dialog->SaveButton()->isEnabled())
            return false;
        // Queued instead of clicked here, so this step has returned before the click is handled.
        // The next step can then find the error box even if the box runs its own event loop inside
        // the click.
        QTimer::singleShot(0, dialog->SaveButton(), &QPushButton::click);
        return true;
    });
    script.Add("the error box, over the status", [&] {
        auto *box = qobject_cast<QMessageBox *>(ZFindWindow("WriteError"));
        if (!box)
            return false;
        // Lets pending layout and paint events run, so that the label's size belongs to the new
        // text before it is measured.
        QApplication::processEvents();
        QLabel *label = dialog->StatusLabel();
        status = label->text();
        // Every word within the label's width and every line within its height.
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
        // geometry() is relative to the parent widget, so the fit is tested in two stages: the
        // label within its parent, then the parent within the dialog. QRect::bottom() is the last
        // row inside, top + height - 1: a label at 0 with height 40 has its bottom at 39.
        whole = fits && label->geometry().bottom() <= label->parentWidget()->height() &&
                label->parentWidget()->geometry().bottom() < dialog->height();
        ZSaveScreenshot(dialog, "zentra-write-failed-status");
        // The box has to be answered for the export to end. The screenshot and the measurements
        // come first, while box and status are both on screen.
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    EXPECT_EQ(Export(path), SM_ERROR_CREATE);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    EXPECT_TRUE(status.contains(QString::fromStdString(path))) << status.toStdString();
    EXPECT_TRUE(whole) << status.toStdString();
}

TEST(ExportDialogWindow, WriteFailureNamesTheFileAndTheReason)
{
    SMTempFolder folder;
    // An ordinary file, used below as if it were a folder: "plain/head.zo" has a parent that
    // exists but can't hold files, and is to be reported like a missing folder.
    const std::string file = folder.File("plain");
    std::ofstream(file) << "x";
    // A folder under the very name of the export file, for the case where the name is taken.
    std::filesystem::create_directories(folder.File("taken.zo"));
    // The two rows for "head.zo" share a usable path and differ in the status alone: a given
    // status is named as the reason, and without one the text falls back to the full disk.
    struct Case
    {
        std::string Path;
        std::string Status;
        const char *Reason;
    } cases[] = {
        {folder.File("gone/head.zo"), "", "does not exist"},
        {file + "/head.zo", "", "does not exist"},
        {folder.File("taken.zo"), "", "A folder of that name is in the way"},
        {folder.File("head.zo"), "The speech sound could not be coded",
         "The speech sound could not be coded"},
        {folder.File("head.zo"), "", "The disk may be full"},
        {"", "", "No file name was given"},
    };
    for (const Case &c : cases) {
        const QString text = CExportDialogWindow::WriteFailureText(c.Path, c.Status);
        EXPECT_TRUE(text.contains(QString::fromStdString(c.Path))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.Reason)) << text.toStdString();
    }
    // A path that is not UTF-8 is shown as Latin-1 rather than dropped.
    const QString latin = CExportDialogWindow::WriteFailureText("/nowhere/k\xF6pf.zo", "");
    // The byte F6 followed by "p" is not a valid UTF-8 sequence. Read as Latin-1 it is the single
    // character U+00F6, which is what the text must contain.
    EXPECT_TRUE(latin.contains(QString::fromLatin1("k\xF6pf.zo"))) << latin.toStdString();
}

TEST_F(ExportWindowTest, OpensWhereItWasLeftWhenThatLiesOnTheDesktop)
{
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 0);
    // 100000 stands for a place far off the desktop, once across and once down, so each coordinate
    // is shown to be checked on its own.
    struct Case
    {
        int Left, Top;
        bool Kept;
    } cases[] = {{50, 60, true}, {100000, 60, false}, {50, 100000, false}};
    for (const Case &c : cases) {
        // Both values are written again on each pass, so nothing that the previous export may have
        // stored decides where this one opens.
        ZentraApp().GetProfile().WriteProfileInt("Exporter", "Left", c.Left);
        ZentraApp().GetProfile().WriteProfileInt("Exporter", "Top", c.Top);
        QPoint shown;
        QRect desktop;
        ZScript script;
        script.Add("shown", [&] {
            CExportDialogWindow *dialog = FindDialog();
            if (!dialog || !dialog->isVisible())
                return false;
            shown = dialog->pos();
            desktop = dialog->screen()->availableGeometry();
            // Enter ends the dialog, and the place and desktop have been copied out before that.
            QTest::keyClick(dialog, Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(Export(Folder.File("placed.zo")), 1);
        ASSERT_TRUE(script.IsDone()) << script.Waiting();
        // A place on the desktop must be restored exactly. For the others no particular
        // replacement is demanded, only that the window's top left corner lies in the available
        // area.
        if (c.Kept)
            EXPECT_EQ(shown, QPoint(c.Left, c.Top));
        else
            EXPECT_TRUE(desktop.contains(shown)) << shown.x() << "," << shown.y();
    }
}

TEST(ExportDialogWindow, PlaceAsideFindsRoomBesideTheDialog)
{
    const QRect desktop(0, 0, 1024, 768);
    // The rows fix the order of choice. The right side wins if the window fits, though "right" has
    // room below too; "left" has 1024 - 1001 = 23 columns on the right, so it turns left. "below"
    // also lacks room on the left, and "above" has only 67 rows underneath. One pixel stays free:
    // 100 + 400 + 1 = 501 on the right, 600 - 300 - 1 = 299 on the left. "Kept on the desktop"
    // moves up to 768 - 300 = 468. "Shrunk" has 1024 - 821 = 203 columns, and both sides become
    // 203.
    struct Case
    {
        const char *Where;
        QRect Dialog;
        QSize Window;
        QRect Expected;
    } cases[] = {
        {"right", QRect(100, 50, 400, 300), QSize(300, 300), QRect(501, 50, 300, 300)},
        {"left", QRect(600, 50, 400, 300), QSize(300, 300), QRect(299, 50, 300, 300)},
        {"below", QRect(100, 50, 900, 300), QSize(300, 300), QRect(100, 351, 300, 300)},
        {"above", QRect(100, 400, 900, 300), QSize(300, 300), QRect(100, 99, 300, 300)},
        {"right, kept on the desktop", QRect(100, 500, 400, 200), QSize(300, 300), QRect(501, 468, 300, 300)},
        {"shrunk into the widest room", QRect(20, 10, 800, 700), QSize(300, 300), QRect(821, 10, 203, 203)},
    };
    for (const Case &c : cases) {
        const QRect place = CExportDialogWindow::PlaceAside(c.Dialog, c.Window, desktop, 100);
        EXPECT_EQ(place, c.Expected) << c.Where;
        // These two hold for each row whatever its expected place: no overlap with the dialog, and
        // no part off the desktop.
        EXPECT_FALSE(place.intersects(c.Dialog)) << c.Where;
        EXPECT_TRUE(desktop.contains(place)) << c.Where;
    }
}

TEST_F(ExportWindowTest, SettingsGrowTheDialogBesideTheViewerNotOverIt)
{
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 1);
    ZScript script;
    CExportDialogWindow *dialog = nullptr;
    script.Add("idle beside the viewer", [&] {
        dialog = IdleDialogWithViewer();
        if (!dialog)
            return false;
        // The windows start apart, so an overlap later can only come from the dialog growing or a
        // window moving.
        EXPECT_FALSE(dialog->Preview()->frameGeometry().intersects(dialog->frameGeometry()));
        dialog->SettingsButton()->click();
        return true;
    });
    script.Add("the grown dialog leaves the viewer uncovered", [&] {
        const QRect grown = dialog->frameGeometry(), viewer = dialog->Preview()->frameGeometry();
        // Both conditions are needed: the windows are already apart before the settings unfold, so
        // the overlap test alone could pass on the old layout.
        if (!dialog->Settings()->isVisible() || viewer.intersects(grown))
            return false;
        EXPECT_TRUE(dialog->screen()->availableGeometry().contains(viewer));
        ZSaveScreenshot(dialog, "zentra-settings-beside-viewer");
        // Queued so that the step can finish and count as done before Cancel ends the dialog.
        QTimer::singleShot(0, dialog->CancelButton(), &QPushButton::click);
        return true;
    });
    EXPECT_EQ(Export(Folder.File("aside.zo")), 1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
}

// Where the user put the viewer and how large they made it holds for the
// next export in the same session, as it does after a restart.
TEST_F(ExportWindowTest, TheViewersPlaceHoldsForTheNextExport)
{
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 1);
    // Partly over where the dialog opens, which the user may choose.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // On a desktop of 1024 by 768 the centre is (511, 383), which puts the viewer at (211, 183)
    // with 260 by 240 pixels.
    const QRect chosen(desktop.center() - QPoint(300, 200), QSize(260, 240));
    std::vector<QRect> seen;
    // Both runs use the same process and the same profile; only the first moves the viewer, and
    // the second shows where it opens by itself.
    for (int run = 0; run < 2; ++run) {
        ZScript script;
        script.Add("idle beside the viewer", [&] {
            CExportDialogWindow *dialog = IdleDialogWithViewer();
            if (!dialog)
                return false;
            CPreviewDialog *viewer = dialog->Preview();
            // Reached only when the dialog is ready, after which the step is done, so each run
            // adds exactly one place however often the step was retried.
            seen.push_back(PlaceOf(viewer));
            if (run == 0) {
                PutAt(viewer, chosen);
            }
            return true;
        });
        script.Add("moved", [&] {
            CExportDialogWindow *dialog = FindDialog();
            CPreviewDialog *viewer = dialog->Preview();
            // A move may take effect only after further events, so the first run waits for the
            // chosen place before it cancels. The second run compares with the place it has just
            // recorded.
            if (PlaceOf(viewer) != (run == 0 ? chosen : seen.back()))
                return false;
            QTimer::singleShot(0, dialog->CancelButton(), &QPushButton::click);
            return true;
        });
        EXPECT_EQ(Export(Folder.File("again.zo")), 1);
        // Stops the test if a step never finished, since a missing entry in the list would make
        // the checks below meaningless.
        ASSERT_TRUE(script.IsDone()) << script.Waiting();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], chosen) << Describe(seen[1]);
}

// Settings unfolded over the viewer push it aside only while they are open:
// folded again, the viewer goes back where the user put it, and that place
// (not the one it was pushed to) is the one the next export opens it at.
TEST_F(ExportWindowTest, TheViewerReturnsToItsPlaceWhenTheSettingsFold)
{
    ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 1);
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<QRect> opened;
    QRect chosen, unfolded, folded;
    // Outlives both runs' scripts, whose steps capture it by reference.
    CGuard guard;
    for (int run = 0; run < 2; ++run) {
        ZScript script;
        script.Add("idle beside the viewer", [&] {
            CExportDialogWindow *dialog = IdleDialogWithViewer();
            if (!dialog)
                return false;
            CPreviewDialog *viewer = dialog->Preview();
            opened.push_back(PlaceOf(viewer));
            if (run == 0) {
                // Below the dialog's left half, where the unfolded settings reach.
                const QRect frame = dialog->frameGeometry();
                // With the frame's left at 100 and its bottom at 399 the viewer goes to (110,
                // 419).
                chosen = QRect(frame.left() + 10, frame.bottom() + 20, 240, 200);
                // Keeps the viewer on a low desktop. If its bottom is 767 the top is at most 507,
                // so 200 rows end at 706; a top of 619 would be moved up to 507. moveTop keeps the
                // size.
                chosen.moveTop(std::min(chosen.top(), desktop.bottom() - 260));
                PutAt(viewer, chosen);
            }
            return true;
        });
        // Only the first run unfolds and folds the settings; the second merely records where the
        // viewer opens and cancels.
        if (run == 0) {
            script.Add("settings unfolded", [&] {
                CExportDialogWindow *dialog = FindDialog();
                CPreviewDialog *viewer = dialog->Preview();
                // The viewer must have arrived before the settings unfold, or the place to return
                // to would not yet be the chosen one.
                if (PlaceOf(viewer) != chosen)
                    return false;
                dialog->SettingsButton()->click();
                guard.Start();
                return true;
            });
            script.Add("viewer pushed aside", [&] {
                CExportDialogWindow *dialog = FindDialog();
                CPreviewDialog *viewer = dialog->Preview();
                // After 20 seconds the step goes on even if nothing moved, so the real place is
                // recorded and printed by the checks at the end instead of the script hanging
                // here.
                if (!guard.Passed() && (!dialog->Settings()->isVisible() ||
                                        viewer->frameGeometry().intersects(dialog->frameGeometry())))
                    return false;
                // Has to be read before the next click, which folds the settings and lets the
                // viewer go back.
                unfolded = PlaceOf(viewer);
                dialog->SettingsButton()->click();
                guard.Start();
                return true;
            });
            script.Add("settings folded", [&] {
                CExportDialogWindow *dialog = FindDialog();
                CPreviewDialog *viewer = dialog->Preview();
                // Waits for the fold and for the return of the viewer, since the settings can be
                // hidden before the viewer has moved.
                if (!guard.Passed() && (dialog->Settings()->isVisible() || PlaceOf(viewer) != chosen))
                    return false;
                folded = PlaceOf(viewer);
                return true;
            });
        }
        script.Add("cancelled", [&] {
            QTimer::singleShot(0, FindDialog()->CancelButton(), &QPushButton::click);
            return true;
        });
        EXPECT_EQ(Export(Folder.File("folded.zo")), 1);
        ASSERT_TRUE(script.IsDone()) << script.Waiting();
    }
    // Guards the indexing of opened[0] and opened[1] below.
    ASSERT_EQ(opened.size(), 2u);
    // The settings did reach the viewer, or the test shows nothing.
    EXPECT_NE(unfolded, chosen);
    EXPECT_EQ(folded, chosen) << Describe(folded) << " (chosen " << Describe(chosen) << ", unfolded "
                              << Describe(unfolded) << ", opened " << Describe(opened[0]) << ")";
    // Equal to the chosen place and not to the pushed one: the place to remember must not be
    // overwritten while the settings hold the viewer aside.
    EXPECT_EQ(opened[1], chosen) << Describe(opened[1]);
}

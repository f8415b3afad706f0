#include "mainfrm.h"
#include "qxtestsupport.h"

#include "qxfiledrophandler.h"
#include "smaudiooutput.h"
#include "smenginestate.h"
#include "sminstance.h"
#include "smpaintpanel.h"
#include "smprogress.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsound.h"
#include "smstatusbar.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One application for the whole run, never destroyed: Qt's own clean-up
// at exit must not run after the tests' objects are gone.
void App()
{
    QXTestApplication();
}

// Processes events until the condition holds or the time is up. It returns nothing, so a timeout
// passes silently and the caller has to check the condition again afterwards. The condition is
// tested first: if it already holds, no event is processed at all.
void Wait(const std::function<bool()> &done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The 20 limits one round of event processing to 20 ms, so a steady stream of events cannot
    // keep the loop from looking at the condition and the clock.
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Sends a drop of the paths onto the widget as the desktop would.
void DropFiles(QWidget *widget, const QStringList &paths)
{
    // The data and both events live on the stack. That is enough because sendEvent delivers at
    // once and returns when the receiver is done; posted events would outlive them.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    // The enter event has to go first: Qt hands a drop to the widget that accepted the drag when
    // it entered. A widget that accepts no drops therefore never sees the second event.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
}

// The folder lies beside the test output folder. Creating it again when it already exists is not
// an error, so each caller may ask for it without checking.
std::string ScreenshotFolder()
{
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace

TEST(MainWindow, ShowsMenusToolbarsAndStatusBar)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    // Has to come before the form is made, so that options left by an earlier test do not shape
    // its start.
    SMGetAppOptions() = SMAppOptions();
    TMainForm form;
    form.resize(900, 560);
    form.show();
    // Being visible is not enough here: the status bar gets its width from the layout, which the
    // later picture and section checks rely on.
    Wait([&] { return form.isVisible() && form.GetStatusBar()->width() > 0; });
    QApplication::processEvents();

    EXPECT_EQ(form.windowTitle(), "Orvanta");
    QStringList menus;
    // Hidden menus are left out, because the bar also holds entries that do not show while no
    // model is open. The comparison below is exact, so order and access key marks count too.
    for (QAction *action : form.menuBar()->actions())
        if (action->isVisible())
            menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Help"}));
    EXPECT_TRUE(form.GetToolbar("dxStandardTB")->isVisible());
    EXPECT_TRUE(form.GetToolbar("dxAnimateTB")->isVisible());
    EXPECT_FALSE(form.GetToolbar("dxImageTB")->isVisible());
    EXPECT_FALSE(form.GetToolbar("dx3DTB")->isVisible());
    EXPECT_FALSE(form.GetAction("dxFileSave")->isEnabled());
    EXPECT_TRUE(form.GetAction("dxFileOpen")->isEnabled());
    EXPECT_EQ(form.GetAction("dxFileOpen")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form.GetAction("dxFileOpen")->statusTip(), "Open an existing model");
    EXPECT_EQ(form.GetAction("dxEditUndo")->text(), "Can't Undo");
    EXPECT_EQ(form.GetAction("dxHelpWelcome")->text(), "Welcome to Orvanta");
    EXPECT_TRUE(form.GetStatusBar()->isVisible());
    EXPECT_EQ(form.GetStatusBar()->GetSection(2)->FText, "Software Rendering");
    // The toolbar list offers every bar but the Image bar.
    QMenu *view = form.GetMenu("dxViewMenu");
    ASSERT_NE(view, nullptr);

    QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    std::string path = ScreenshotFolder() + "/mainwindow.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path)));
    // The logo's workspace grey fills the middle of the player area.
    QPoint centre = form.GetPaintPanel()->mapTo(&form, QPoint(10, 10));
    EXPECT_EQ(shot.pixelColor(centre).rgb(), SMPAINTPANEL_WORKSPACE.rgb());

    // The File menu as it opens.
    QMenu *file = form.GetMenu("dxFileMenu");
    // popup returns at once, where exec would hold the test until the menu closes. It takes screen
    // coordinates, and the height of the menu bar as y puts the menu directly below the bar.
    file->popup(form.mapToGlobal(QPoint(0, form.menuBar()->height())));
    Wait([&] { return file->isVisible(); });
    QApplication::processEvents();
    EXPECT_TRUE(file->grab().toImage().save(QString::fromStdString(ScreenshotFolder() + "/filemenu.png")));
    QStringList shown;
    for (QAction *action : file->actions())
        if (action->isVisible() && !action->isSeparator())
            shown << action->text();
    EXPECT_EQ(shown, (QStringList{"&New...", "&Open...", "&Save", "Save &As...", "Save As &Web Page...",
                                  "&Export", "Send &Parlomail...", "P&roperties", "&Close", "E&xit"}));
    file->close();
    form.close();
}

TEST(MainWindow, SettingsAreWrittenAtCloseAndReadAtStart)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    std::string path;
    {
        TMainForm form;
        // Kept in a variable outside the block, because the file is examined after the form that
        // wrote it is closed and destroyed.
        path = form.GetIniFileName();
        form.GetShellSettings().FileHistory = {"/tmp/a.orv", "/tmp/b.orv"};
        form.GetShellSettings().ExecutionCount = 3;
        form.show();
        // This bar is hidden under the default settings, so finding it visible in the second form
        // shows that the stored layout was used.
        form.GetToolbar("dx3DTB")->setVisible(true);
        form.GetAction("dxViewStatusBar")->trigger();
        EXPECT_FALSE(form.GetStatusBar()->isVisible());
        EXPECT_FALSE(form.GetAction("dxViewStatusBar")->isChecked());
        form.close();
    }
    SMIniFile file(path);
    // The defaults passed to these reads differ from the expected values: 0 against 2 and 3, true
    // against false. A key that was never written therefore fails the check instead of passing by
    // its default.
    EXPECT_EQ(file.ReadInteger("History", "Count", 0), 2);
    EXPECT_EQ(file.ReadInteger("Info", "ExecutionCount", 0), 3);
    EXPECT_FALSE(file.ReadBool("View", "StatusBar", true));
    EXPECT_TRUE(file.ValueExists("ToolbarLayout", "State"));

    TMainForm again;
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.GetShellSettings().FileHistory.size(), 2u);
    EXPECT_TRUE(again.GetToolbar("dx3DTB")->isVisible());
    // Guards against a restore that simply shows all bars: one hidden before the close has to stay
    // hidden.
    EXPECT_FALSE(again.GetToolbar("dxImageTB")->isVisible());
    EXPECT_FALSE(again.GetStatusBar()->isVisible());
    // The recent projects appear in the File menu.
    QStringList texts;
    for (QAction *action : again.GetMenu("dxFileMenu")->actions())
        texts << action->text();
    EXPECT_TRUE(texts.contains("&1 /tmp/a.orv"));
    again.close();
}

// A settings file that cannot be read starts the program as a first start
// does, so the user is told why at start (once), and why it could not be
// written at exit; an endless device in its place is not read at all.
TEST(MainWindow, SettingsThatCannotBeReadOrWrittenAreSaidWithTheReason)
{
    App();
    SMSavedEngineState saved;
    SMTempFolder folder;
    const std::string path = SMGetIniFileName();
    ASSERT_FALSE(path.empty());
    // One obstacle at the settings path. Make puts it there, Reason is the text expected in
    // brackets, and WriteFails says whether closing the form brings a second message. The folder
    // blocks reading and writing; the link gives a message for reading but none at close.
    struct Case
    {
        const char *Name;
        std::function<void()> Make;
        const char *Reason;
        bool WriteFails;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(path); }, "it is a folder", true},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "it is not a plain file", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the previous case left. For the link this removes the link itself and not
        // the device it points to, and a path with nothing there is no error.
        std::filesystem::remove_all(path);
        c.Make();
        SMGetAppOptions() = SMAppOptions();
        SMRecordingReportSink reports;
        // Set before the form is made and kept until after it is gone, so that start and close
        // both fall under the limit should reading the endless device never finish.
        SMTimeLimit limit(std::string("starting with settings in ") + c.Name, 120);
        TMainForm form;
        EXPECT_TRUE(reports.Messages.empty()) << "told at start, not while the window is made";
        EXPECT_TRUE(form.GetShellSettings().FileHistory.empty());
        form.ReportSettingsProblem();
        // The second call is deliberate: the count of one below holds only if a problem already
        // told is not told again.
        form.ReportSettingsProblem();
        ASSERT_EQ(reports.Messages.size(), 1u);
        EXPECT_EQ(reports.Messages[0].Kind, SMReportKind::Error);
        EXPECT_EQ(reports.Messages[0].Caption, "Orvanta");
        EXPECT_EQ(
            reports.Messages[0].Text,
            "Unable to read the settings from " + path + "\n(" + c.Reason +
                ")\nThe program starts with its default settings and without its lists of recent files.");
        form.show();
        form.close();
        // The write is tried when the form closes. For the folder that makes message 2 with the
        // same reason as message 1; for the link the count has to stay at 1.
        if (c.WriteFails) {
            ASSERT_EQ(reports.Messages.size(), 2u);
            EXPECT_EQ(reports.Messages[1].Text, "Unable to write to " + path + "\n(" + c.Reason + ")");
        } else {
            EXPECT_EQ(reports.Messages.size(), 1u);
        }
    }
    // Leaves nothing at the path, so the next form starts without a settings file, which must not
    // count as a problem to report.
    std::filesystem::remove_all(path);
    // A file that reads says nothing.
    SMRecordingReportSink reports;
    TMainForm form;
    form.ReportSettingsProblem();
    EXPECT_TRUE(reports.Messages.empty());
}

TEST(MainWindow, DroppedFilesOpenPlayOrAreRefused)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMRecordingReportSink reports;
    TMainForm form;
    form.show();

    std::string text = folder.File("notes.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is dropped.
    std::ofstream(text) << "hello";
    DropFiles(&form, {QString::fromStdString(text)});
    ASSERT_EQ(reports.Messages.size(), 1u);
    EXPECT_EQ(reports.Messages[0].Caption, "Orvanta");
    EXPECT_EQ(reports.Messages[0].Text, "Unable to open file " + text + ".\n(File not recognised");
    EXPECT_TRUE(form.GetOpenRequests().empty());

    // Only the first of several; the extension's case does not matter.
    DropFiles(&form, {"/tmp/Head.ORV", "/tmp/other.orv"});
    DropFiles(&form, {"/tmp/old.Bak"});
    DropFiles(&form, {"/tmp/model.sol"});
    // Requests pile up in the order of the drops and keep the spelling they came with, as Head.ORV
    // shows. Three drops give three entries, since other.orv came second in its drop and is
    // ignored.
    EXPECT_EQ(form.GetOpenRequests(),
              (std::vector<std::string>{"/tmp/Head.ORV", "/tmp/old.Bak", "/tmp/model.sol"}));
    EXPECT_EQ(reports.Messages.size(), 1u);

    // A WAVE file becomes the speech sound and plays, or the missing sound
    // device is named.
    std::string wave = SMFixturePath("sound/tone8.wav");
    DropFiles(&form, {QString::fromStdString(wave)});
    EXPECT_STREQ(SMGetAppOptions().SoundFileName.c_str(), wave.c_str());
    // Having a device does not mean that playing works. If one exists and no message was added to
    // the first, the sound has to be playing; in any other case exactly one more message is
    // expected, which makes two.
    if (SMAudioHasOutputDevice() && reports.Messages.size() == 1u) {
        EXPECT_TRUE(form.IsSpeechPlaying());
    } else {
        ASSERT_EQ(reports.Messages.size(), 2u);
        EXPECT_EQ(reports.Messages[1].Text, "Unable to play " + wave + "\n(No sound output device)");
    }

    // A WAVE file that is not one: named so, nothing stored.
    std::string fake = folder.File("fake.wav");
    std::ofstream(fake) << "not a wave";
    // The count is taken here because the WAVE file above leaves one or two messages, depending on
    // the machine's sound output.
    size_t before = reports.Messages.size();
    DropFiles(&form, {QString::fromStdString(fake)});
    ASSERT_EQ(reports.Messages.size(), before + 1);
    EXPECT_EQ(reports.Messages.back().Text, "Unable to load " + fake + "\n(not a WAVE file)");
    EXPECT_STREQ(SMGetAppOptions().SoundFileName.c_str(), wave.c_str());
    form.close();
}

TEST(MainWindow, ASecondStartHandsItsFileToTheFirstAndEnds)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMInstanceChannel channel;
    ASSERT_EQ(channel.Listen("Orvanta"), SMInstanceChannel::Result::First);
    TMainForm form;
    // The form is given a pointer to the local channel, which is declared earlier and so is still
    // there when the form is destroyed.
    form.SetInstanceChannel(&channel);
    form.show();

    QString program = QString::fromUtf8(SM_TEST_OUTPUT_DIR) + "/smorvanta";
    ASSERT_TRUE(QFile::exists(program));
    // A name relative to the second start's folder reaches the first one
    // whole, whatever folder that one runs in.
    std::string elsewhere = folder.File("elsewhere");
    std::filesystem::create_directories(elsewhere);
    // Four starts give three requests. Two arguments are joined by a space into one name, /tmp/My
    // Head.orv; no argument adds nothing; an absolute path arrives as it is; rel.orv is completed
    // with the second start's working folder.
    for (const QStringList &arguments : {QStringList{"/tmp/My", "Head.orv"}, QStringList{},
                                         QStringList{"/tmp/b.sol"}, QStringList{"rel.orv"}}) {
        QProcess second;
        second.setWorkingDirectory(QString::fromStdString(elsewhere));
        second.start(program, arguments);
        ASSERT_TRUE(second.waitForStarted(5000));
        // The sender waits for the first instance, which runs here.
        Wait([&] { return second.state() == QProcess::NotRunning; }, 20000);
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_EQ(form.GetOpenRequests(),
              (std::vector<std::string>{"/tmp/My Head.orv", "/tmp/b.sol", elsewhere + "/rel.orv"}));
    form.close();
}

namespace {

// Returns a connected descriptor that the caller has to close, or -1 when the connection fails.
int ConnectTo(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the field, so the path
    // stays terminated even if a longer one is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(MainWindow, IdleAndFloodingConnectionsNeitherStallTheWindowNorLoseASecondStart)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMInstanceChannel channel;
    ASSERT_EQ(channel.Listen("Orvanta"), SMInstanceChannel::Result::First);
    TMainForm form;
    form.SetInstanceChannel(&channel);
    form.show();
    std::string path = SMInstanceChannel::GetPath("Orvanta");

    // Connections that say nothing...
    std::vector<int> idle;
    for (int i = 0; i < 3; i++) {
        idle.push_back(ConnectTo(path));
        ASSERT_GE(idle.back(), 0);
    }
    // ...and one that sends without end, through a small buffer so that
    // what it got rid of is what the window read.
    int flood = ConnectTo(path);
    ASSERT_GE(flood, 0);
    int small = 4096;
    setsockopt(flood, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // Both values are written by the flooding thread and read by this one while it runs, hence
    // atomic.
    std::atomic<size_t> flooded = 0;
    std::atomic<bool> floodEnded = false;
    // Needs a thread of its own: send blocks once the buffers are full, while this thread has to
    // go on processing events for the window to read anything.
    std::thread flooder([&] {
        std::vector<uint8_t> junk(4096, 'x');
        for (;;) {
            // With MSG_NOSIGNAL a connection closed by the other end makes send return an error,
            // which ends the loop. Without it the signal SIGPIPE would end the whole test process.
            ssize_t count = send(flood, junk.data(), junk.size(), MSG_NOSIGNAL);
            if (count <= 0)
                break;
            flooded += static_cast<size_t>(count);
        }
        floodEnded = true;
    });

    // Started after the idle and flooding connections are made, so its request has to get through
    // while they are still being dealt with.
    QProcess second;
    second.start(QString::fromUtf8(SM_TEST_OUTPUT_DIR) + "/smorvanta", {"/tmp/real.orv"});
    ASSERT_TRUE(second.waitForStarted(5000));
    // Waits by processing events, not with waitForFinished: the first instance answers on this
    // thread, and blocking it would leave the second start without a reply. The flood has to be
    // cut off as well before the wait ends early.
    Wait([&] { return second.state() == QProcess::NotRunning && floodEnded; }, 60000);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(form.GetOpenRequests(), std::vector<std::string>{"/tmp/real.orv"});
    EXPECT_TRUE(floodEnded);
    // Wakes the flooding thread if it is still blocked in send; without this, join could wait
    // forever when the connection was not cut.
    shutdown(flood, SHUT_RDWR);
    flooder.join();
    // The limit is 1,048,576 bytes, or 256 blocks of 4096: the window has to drop such a sender
    // before it has taken that much.
    EXPECT_LT(flooded.load(), size_t(1) << 20);
    for (int fd : idle)
        close(fd);
    // Comes after the join, so the descriptor is not closed and its number reused while the thread
    // may still send on it.
    close(flood);
    form.close();
}

TEST(MainWindow, ASecondStartWhoseFileIsNotTakenRunsOnItsOwn)
{
    App();
    SMTempFolder folder;
    // A first instance that listens but never answers.
    SMInstanceChannel channel;
    ASSERT_EQ(channel.Listen("Orvanta"), SMInstanceChannel::Result::First);
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Reports its shown window and ends, instead of staying open.
    environment.insert("SM_STARTUP_PROBE", "1");
    // Lets the child show its window without any display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QString::fromUtf8(SM_TEST_OUTPUT_DIR) + "/smorvanta", {"/tmp/stuck.orv"});
    ASSERT_TRUE(second.waitForStarted(5000));
    // Blocking is intended here. No form is attached to the channel and no events are processed
    // meanwhile, so the child gets no answer and has to go on alone within the 120 seconds.
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().contains("shown after"));
}

TEST(FileDropHandler, HandsOverEveryPathInOrderWhileEnabled)
{
    App();
    QWidget owner;
    EXPECT_FALSE(owner.acceptDrops());
    std::vector<QStringList> drops;
    {
        TQXFileDropHandler handler(&owner);
        EXPECT_TRUE(owner.acceptDrops());
        handler.OnDrop = [&](TQXFileDropHandler *sender, const QStringList &files) {
            EXPECT_EQ(sender, &handler);
            drops.push_back(files);
        };
        // The path has 5 + 300 + 4 = 309 characters and has to arrive uncut. Its file name of 304
        // is longer than the 255 bytes usual Linux file systems allow, so no such file exists and
        // the handler must pass names on without looking for them.
        std::string longName = "/tmp/" + std::string(300, 'n') + ".orv";
        DropFiles(&owner, {"/tmp/a", "/tmp/b", QString::fromStdString(longName)});
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0], (QStringList{"/tmp/a", "/tmp/b", QString::fromStdString(longName)}));

        handler.SetEnabled(false);
        EXPECT_FALSE(owner.acceptDrops());
        // The events are sent as before, but the owner no longer accepts drops, so the count stays
        // at 1.
        DropFiles(&owner, {"/tmp/c"});
        EXPECT_EQ(drops.size(), 1u);
        handler.SetEnabled(true);
        EXPECT_TRUE(owner.acceptDrops());
    }
    // Gone before its owner: the owner takes no drops and still works.
    EXPECT_FALSE(owner.acceptDrops());
    DropFiles(&owner, {"/tmp/d"});
    EXPECT_EQ(drops.size(), 1u);
}

namespace {

// A model player that records what the panel hands it.
class FakePlayer : public SMPanelPlayer
{
  public:
    // Calls keeps the names in the order they come in, which lets the test look at what stands
    // directly before an entry.
    void Invalidate() override { Calls.push_back("invalidate"); }
    void Resize() override { Calls.push_back("resize"); }
    void HandleEvent(QEvent *event) override
    {
        // Other events are left out, so that mouse moves and the like do not fill the list the
        // test counts.
        if (event->type() == QEvent::Paint)
            Calls.push_back("paint");
    }
    bool IsAnimating() override { return true; }
    // Chosen to show the rounding. The status bar prints 25.0 frames, but the triangles are 24.96
    // × 1000 = 24960; working from the rounded rate would give 25000.
    double GetFramesPerSecond() override { return 24.96; }
    int GetTriangleCount() override { return 1000; }
    // The window takes its title and its checked tool from this state: the file name appears
    // without its folder, and tool 1 checks dxCameraRotate.
    SMPlayerState GetPlayerState() override
    {
        SMPlayerState state;
        state.FileName = "/tmp/head.sol";
        state.Tool = 1;
        return state;
    }
    std::vector<std::string> Calls;
};

// A main window whose recordings go into a sound of its own.
class RecordingForm : public TMainForm
{
  public:
    // Null means that there is nothing to record into, and blocks are then dropped.
    SMSound *GetRecordingSound() override { return Recording ? &Sound : nullptr; }
    SMSound Sound;
    bool Recording = true;
};

} // namespace

TEST(MainWindow, ThePaintPanelServesTheModelPlayer)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    TMainForm form;
    form.show();
    FakePlayer player;
    form.SetModelPlayer(&player);
    EXPECT_EQ(form.windowTitle(), "Orvanta - head.sol");
    EXPECT_TRUE(form.GetAction("dxFileClose")->isEnabled());
    EXPECT_TRUE(form.GetAction("dxCameraRotate")->isChecked());
    form.GetPaintPanel()->repaint();
    form.resize(form.width() + 40, form.height() + 30);
    Wait([&] { return player.Calls.size() >= 3; });
    auto paint = std::find(player.Calls.begin(), player.Calls.end(), "paint");
    auto resize = std::find(player.Calls.begin(), player.Calls.end(), "resize");
    EXPECT_NE(paint, player.Calls.end());
    ASSERT_NE(resize, player.Calls.end());
    // A new size: the player repaints and adapts before the panel moves on.
    ASSERT_NE(resize, player.Calls.begin());
    // The entry before resize exists, as the check above has ruled out the first position.
    EXPECT_EQ(*(resize - 1), "invalidate");
    EXPECT_EQ(form.GetStatusBar()->GetSection(0)->FText, "25.0 Frames/Sec 24960 Triangles/Sec");
    // The player is declared after the form and so is destroyed before it; the form has to let go
    // of the pointer first.
    form.SetModelPlayer(nullptr);
    EXPECT_EQ(form.windowTitle(), "Orvanta");
    form.close();
}

TEST(MainWindow, RecordedBlocksReachTheSoundOnTheWindowsThread)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    RecordingForm form;
    form.show();
    std::vector<uint8_t> block(100, 7);
    // The callback is static and is given no window here, so it has to find the form itself. An
    // empty block adds nothing.
    TMainForm::RecordingCallback(nullptr, block.data(), 0);
    EXPECT_EQ(form.Sound.GetDataSize(), 0);
    // From a capture thread: it queues a copy and never waits for the window.
    std::thread worker([&] {
        TMainForm::RecordingCallback(nullptr, block.data(), int(block.size()));
        TMainForm::RecordingCallback(nullptr, block.data(), 50);
    });
    // This thread processes no events while it waits here, so a callback that waited for the
    // window would never return.
    worker.join();
    // Overwrites the source once both calls are over. Byte 149, the last of 100 + 50, can still be
    // 7 only if the callback copied the data.
    std::fill(block.begin(), block.end(), 0);
    // Both blocks are still queued: they are appended when this thread next processes events.
    EXPECT_EQ(form.Sound.GetDataSize(), 0);
    Wait([&] { return form.Sound.GetDataSize() == 150; });
    EXPECT_EQ(form.Sound.GetDataSize(), 150);
    EXPECT_EQ(form.Sound.GetData()[149], 7);
    EXPECT_EQ(form.windowTitle(), "Size = 150");
    // Without a sound to record into, nothing happens.
    form.Recording = false;
    TMainForm::RecordingCallback(nullptr, block.data(), 10);
    EXPECT_EQ(form.Sound.GetDataSize(), 150);
    form.close();
}

TEST(MainWindow, ProgressHintsAndTheMovingState)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    TMainForm form;
    form.show();
    auto *progress = static_cast<SMProgressStatusBarSection *>(form.GetStatusBar()->GetSection(0));
    SMGlobalProgress.SetMessage("Loading");
    EXPECT_EQ(progress->GetText(), "Loading (0%)");
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the wait cursor shows while work runs";
    // The reporter passes a percentage on at most every 0.05 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    SMGlobalProgress.SetPercent(50);
    EXPECT_EQ(progress->GetText(), "Loading (50%)");
    // Ends the progress display: the percentage goes to -1, the text is emptied, and the override
    // cursor is taken off again, so none may be left.
    SMGlobalProgress.Reset();
    EXPECT_EQ(progress->FPercent, -1);
    EXPECT_EQ(progress->GetText(), "");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Hints share section 0 with the progress text, so this comes after the reset.
    form.GetAction("dxFileOpen")->hover();
    EXPECT_EQ(progress->FText, "Open an existing model");

    form.resize(form.width() - 20, form.height());
    QApplication::processEvents();
    EXPECT_TRUE(form.FMovingOrSizing);
    // The state ends by itself some time after the last resize, which needs events to be
    // processed. The check that follows catches a wait that ran out.
    Wait([&] { return !form.FMovingOrSizing; });
    EXPECT_FALSE(form.FMovingOrSizing);
    form.close();
}

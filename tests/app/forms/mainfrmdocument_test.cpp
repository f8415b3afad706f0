// The main window with an open document as a user meets it: every pane is
// drawn again once the window has been resized or maximised, right-clicks
// open the preview's and the photo views' menus, the sound dialog keeps its
// folder and the recent sound list, and speech ends at the sound's length
// and on Stop with the head back at rest. Screenshots go into the build
// folder.

#include "qxtestsupport.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "newprojectfrm.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyviewwidget.h"
#include "smenginestate.h"
#include "smfilecommands.h"
#include "smfilehandler.h"
#include "smformstest.h"
#include "smfunmorphbar.h"
#include "smgeometry.h"
#include "sminifile.h"
#include "smmainfileshell.h"
#include "smmessagebox.h"
#include "smmorphpanel.h"
#include "smpolygonmesh.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smshell.h"
#include "smspeechplayer.h"
#include "smstatusbar.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()> &done, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A photograph that fills its pane with colours no pane background has.
SMBitmap *Photo(int width, int height)
{
    auto *bitmap = new SMBitmap(width, height, 32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            bitmap->SetPixel(x, y,
                             0xFF000000u | ((x * 200 / width) << 16) | ((y * 200 / height) << 8) | 0x60);
    return bitmap;
}

// Syllables of a tone, three a second, 16-bit mono: enough to move the mouth.
void WriteWave(const std::string &path, double seconds)
{
    const int rate = 22050, count = static_cast<int>(rate * seconds);
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(
            20000 * std::sin(i * 2 * M_PI * 300 / rate) * (0.5 + 0.5 * std::sin(i * 2 * M_PI * 3 / rate)));
    SMWriteTestWave(path, samples, rate);
}

// What the screen shows of a widget: the pixels the user sees, not a fresh
// rendering of the widget.
QImage OnScreen(QWidget *widget)
{
    QPoint at = widget->mapToGlobal(QPoint(0, 0));
    QScreen *screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(0, at.x(), at.y(), widget->width(), widget->height()).toImage();
}

// The share of a picture's pixels in the given colour.
double ShareOf(const QImage &image, QRgb colour)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return 1.0;
    long long same = 0;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                same++;
    return double(same) / (double(image.width()) * image.height());
}

std::vector<float> Vertices(SMPolygonMesh *mesh)
{
    std::vector<float> out;
    for (int i = 0; mesh && i < mesh->GetVertexCount(); i++) {
        SMVector3 v = mesh->GetVertex(i);
        out.insert(out.end(), {v.x, v.y, v.z});
    }
    return out;
}

float LargestDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return 1e9f;
    float largest = 0;
    for (size_t i = 0; i < a.size(); i++)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

class MainDocument : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        QXTestApplication();
        SMGetAppOptions() = SMAppOptions();
        SMGetAppOptions().SpinSpeed = 0;
        Form = std::make_unique<TMainForm>();
        if (!SMGetGeometry().IsLoaded())
            GTEST_SKIP() << "no built-in head data";
        Shell = std::make_unique<SMMainFileShell>(Form.get());
        Files = std::make_unique<SMFileCommands>(*Shell, SMGetAppOptions(), Form->GetShellSettings());
        Form->SetFileCommands(Files.get());
        Form->setGeometry(40, 40, 1000, 700);
        ASSERT_TRUE(QXShowActive(Form.get()));
        std::string path = Folder.File("head.orv");
        {
            std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(
                new SMBody(*SMGetGeometry().GetBody(0)), nullptr, Photo(320, 400), Photo(300, 400)));
            ASSERT_TRUE(g);
            g->SetUseSideImage(true);
            ASSERT_EQ(SMSaveProject(path.c_str(), g.get()), SM_OK);
        }
        ASSERT_TRUE(Form->OpenFile(path));
        ASSERT_NE(Doc(), nullptr);
        ASSERT_TRUE(WaitFor([this] { return !Form->FMovingOrSizing; }));
    }
    void TearDown() override
    {
        if (Form)
            Form->SetFileCommands(nullptr);
        Shell.reset();
        Files.reset();
        Form.reset();
    }
    // The open document's window, as the main window has it.
    TDocForm *Doc() const { return Form->GetDocForm(); }
    // The pane's drawing area and the colour it is filled with while the
    // window moves or sizes.
    QWidget *Content(int pane)
    {
        return pane == 2 ? Doc()->GetPreview() : Doc()->GetPhotoView(pane)->viewport();
    }
    QRgb SizingFill(int pane)
    {
        return pane == 2 ? qRgb(255, 255, 255) : QRgb(SMGetAppOptions().BackgroundColour);
    }
    bool PaneDrawn(int pane) { return ShareOf(OnScreen(Content(pane)), SizingFill(pane)) < 0.9; }
    std::string SaveScreen(const std::string &name)
    {
        std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
        std::filesystem::create_directories(folder);
        std::string path = folder + "/" + name + ".png";
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path));
        return path;
    }

    SMTempFolder Folder;
    SMRecordingReportSink Reports;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<SMMainFileShell> Shell;
    std::unique_ptr<SMFileCommands> Files;
};

TEST_F(MainDocument, EveryPaneIsDrawnAgainAfterResizingAndMaximising)
{
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Step
    {
        const char *Name;
        std::function<void()> Act;
    } steps[] = {
        {"resized", [this] { Form->resize(1100, 760); }},
        {"maximised",
         [this, screen] {
             QSize before = Form->size();
             Form->showMaximized();
             // Without a window manager nothing maximises: the window is
             // given the whole available area instead.
             if (!WaitFor([&] { return Form->size() != before; }, 1000))
                 Form->setGeometry(screen);
         }},
    };
    for (const Step &step : steps) {
        step.Act();
        ASSERT_TRUE(WaitFor([this] { return !Form->FMovingOrSizing; })) << step.Name;
        const char *names[] = {"front", "side", "preview"};
        for (int pane = 0; pane < 3; pane++)
            EXPECT_TRUE(WaitFor([&] { return PaneDrawn(pane); }))
                << names[pane] << " pane blank once " << step.Name;
    }
    SaveScreen("mainwindow_maximised_panes");
}

TEST_F(MainDocument, RightClicksOpenThePreviewAndPhotoMenus)
{
    struct Case
    {
        const char *Menu;
        QWidget *Target;
        const char *Shot;
    } cases[] = {
        {"dxPreviewPopup", Doc()->GetPreview(), "mainwindow_preview_popup"},
        {"dxViewPopup", Doc()->GetPhotoView(0)->viewport(), "mainwindow_view_popup"},
        {"dxViewPopup", Doc()->GetPhotoView(1)->viewport(), "mainwindow_side_view_popup"},
    };
    for (const Case &c : cases) {
        QMenu *menu = Form->GetMenu(c.Menu);
        ASSERT_NE(menu, nullptr) << c.Menu;
        const int x = c.Target->width() / 2, y = c.Target->height() / 2;
        QXPress(c.Target, x, y, Qt::RightButton);
        QXRelease(c.Target, x, y, Qt::RightButton);
        EXPECT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == menu; }, 3000)) << c.Shot;
        if (QApplication::activePopupWidget() == menu) {
            EXPECT_FALSE(menu->actions().isEmpty());
            QTest::qWait(100);
            SaveScreen(c.Shot);
            menu->hide();
        }
        WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000);
    }
}

TEST_F(MainDocument, RightClickOnTheMorphPanelOpensItsMenu)
{
    SMDocSidePanes *panes = Doc()->GetSidePanes();
    ASSERT_NE(panes, nullptr);
    panes->SetExplorerVisible(true);
    Doc()->LayoutPanes();
    QWidget *viewport = panes->GetMorphPanel()->GetTree()->viewport();
    ASSERT_TRUE(WaitFor([viewport] { return viewport->isVisible(); }, 3000));
    QMenu *menu = Form->GetMenu("dxMorphPopup");
    ASSERT_NE(menu, nullptr);
    const QPoint at(viewport->width() / 2, viewport->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    EXPECT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == menu; }, 3000));
    menu->hide();
    WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000);
}

TEST_F(MainDocument, OpenAudioFileKeepsItsFolderAndTheRecentSounds)
{
    std::filesystem::create_directories(Folder.Path() / "voices");
    std::string first = (Folder.Path() / "voices" / "first.wav").string();
    std::string second = (Folder.Path() / "voices" / "second.wav").string();
    WriteWave(first, 0.3);
    WriteWave(second, 0.3);
    std::vector<std::string> startedIn;
    auto choose = [&](const std::string &path) {
        return std::make_unique<SMModalAnswer>(QDialog::Accepted, [&startedIn, path](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            ASSERT_TRUE(files);
            startedIn.push_back(files->directory().absolutePath().toStdString());
            files->selectFile(QString::fromStdString(path));
        });
    };
    for (const std::string &path : {first, second}) {
        auto answer = choose(path);
        Form->RunHandler("dxSpeechLoadClick");
        EXPECT_EQ(answer->Runs, 1);
        Form->RunHandler("dxSpeechStopClick");
    }
    ASSERT_EQ(startedIn.size(), 2u);
    // The second dialog starts where the first one ended.
    EXPECT_EQ(startedIn[1], (Folder.Path() / "voices").string());
    EXPECT_EQ(Form->GetShellSettings().AudioHistory, (std::vector<std::string>{second, first}));
    EXPECT_STREQ(SMGetAppOptions().SoundFileName.c_str(), second.c_str());

    // Play takes the current sound and moves it to the top of the list; one
    // that no longer loads leaves the list.
    SMGetAppOptions().SoundFileName = first.c_str();
    Form->RunHandler("dxSpeechPlayClick");
    Form->RunHandler("dxSpeechStopClick");
    EXPECT_EQ(Form->GetShellSettings().AudioHistory, (std::vector<std::string>{first, second}));
    std::filesystem::remove(first);
    {
        SMModalAnswer cancel(QDialog::Rejected);
        Form->RunHandler("dxSpeechPlayClick");
        EXPECT_EQ(cancel.Runs, 1);
    }
    EXPECT_EQ(Form->GetShellSettings().AudioHistory, (std::vector<std::string>{second}));

    // The settings file keeps the list and the folder.
    ASSERT_TRUE(Form->SaveSettings());
    SMIniFile ini(Form->GetIniFileName());
    EXPECT_EQ(ini.ReadInteger("AudioHistory", "Count", 0), 1);
    EXPECT_EQ(ini.ReadString("AudioHistory", "File1", ""), second);
    std::string folder = ini.ReadString("Folders", "Sounds", "");
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    EXPECT_EQ(folder, (Folder.Path() / "voices").string());
}

TEST_F(MainDocument, SpeechEndsAtTheSoundsLengthAndStopReturnsTheHeadToRest)
{
    // A long sound to stop while it plays, a short one to let end.
    std::string sound = Folder.File("speech.wav"), shortSound = Folder.File("short.wav");
    WriteWave(sound, 30);
    WriteWave(shortSound, 0.4);
    SMGetAppOptions().SoundFileName = sound.c_str();
    SMBodyGenerator *generator = Doc()->GetBodyGenerator();
    SMSpeechPlayer *player = Doc()->GetSpeechPlayer();
    const std::vector<float> rest = Vertices(generator->GetDisplayMesh());
    ASSERT_FALSE(rest.empty());
    auto moved = [&] { return LargestDifference(Vertices(generator->GetDisplayMesh()), rest) > 1e-4f; };
    auto warnings = [&] {
        int count = 0;
        for (const SMReportMessage &message : Reports.Messages)
            count += message.Text == "Failed to start audio.\nAnimation will play silently.";
        return count;
    };

    // Play, then Stop while the mouth is open: the head is at rest again.
    Form->RunHandler("dxSpeechPlayClick");
    ASSERT_TRUE(player->IsPlaying());
    const bool audible = player->IsAudible();
    ASSERT_TRUE(WaitFor(moved)) << "the speech never moved the head " << Form->isActiveWindow() << " "
                                << player->IsPlaying() << " " << player->GetPosition() << " "
                                << LargestDifference(Vertices(generator->GetDisplayMesh()), rest);
    Form->RunHandler("dxSpeechStopClick");
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_LE(LargestDifference(Vertices(generator->GetDisplayMesh()), rest), 1e-5f);

    // Left alone, the speech ends at the sound's end, head at rest and the
    // Play button up; without a device the failure was said only once.
    SMGetAppOptions().SoundFileName = shortSound.c_str();
    for (int i = 0; i < 3; i++)
        Form->RunHandler("dxSpeechPlayClick");
    EXPECT_TRUE(WaitFor([&] { return !player->IsPlaying(); })) << "speech still playing after its end";
    EXPECT_LE(LargestDifference(Vertices(generator->GetDisplayMesh()), rest), 1e-5f);
    Form->UpdateUI();
    EXPECT_FALSE(Form->GetAction("dxSpeechPlay")->isChecked());
    if (!audible) {
        EXPECT_EQ(warnings(), 1);
    }
    Doc()->GetPreview()->repaint();
    QXSaveScreenshot(Form.get(), "mainwindow_speech_ended");
}

// Without a sound device a box says that the animation plays silently. The
// user reads it for longer than the sound lasts, while the silent run goes
// on unseen behind it and ends; from the box's closing the head speaks.
TEST_F(MainDocument, SilentSpeechMovesTheHeadFromTheClosingOfTheBox)
{
    std::string sound = Folder.File("speech.wav");
    WriteWave(sound, 3);
    SMGetAppOptions().SoundFileName = sound.c_str();
    SMBodyGenerator *generator = Doc()->GetBodyGenerator();
    SMSpeechPlayer *player = Doc()->GetSpeechPlayer();
    const std::vector<float> rest = Vertices(generator->GetDisplayMesh());
    ASSERT_FALSE(rest.empty());
    auto moved = [&] { return LargestDifference(Vertices(generator->GetDisplayMesh()), rest) > 1e-4f; };

    SMMessageBoxSink boxes;
    SMReportSink *previous = SMSetReportSink(&boxes);
    std::string text;
    bool endedBehindTheBox = false;
    int boxesShown = 0;
    {
        SMModalAnswer ok(QMessageBox::Ok, [&](QDialog *dialog) {
            text = static_cast<QMessageBox *>(dialog)->text().toStdString();
            dialog->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            SaveScreen("speech_silent_box");
            endedBehindTheBox = WaitFor([&] { return !player->IsPlaying(); }, 60000);
            dialog->hide();
        });
        Form->RunHandler("dxSpeechPlayClick");
        boxesShown = ok.Runs;
    }
    SMSetReportSink(previous);
    if (boxesShown == 0 && player->IsAudible())
        GTEST_SKIP() << "this machine plays sound";
    ASSERT_EQ(boxesShown, 1);
    EXPECT_EQ(text, "Failed to start audio.\nAnimation will play silently.");
    ASSERT_TRUE(endedBehindTheBox);

    // The box closed: the window manager gives the main window back its focus.
    ASSERT_TRUE(QXShowActive(Form.get()));
    ASSERT_TRUE(player->IsPlaying());
    EXPECT_FALSE(player->IsAudible());
    bool moving = false;
    EXPECT_TRUE(WaitFor([&] { return (moving = moved()) || !player->IsPlaying(); }) && moving)
        << "the head stayed still after the box";
    Doc()->GetPreview()->repaint();
    SaveScreen("speech_silent_after_box");
    Form->RunHandler("dxSpeechStopClick");
}

// Ctrl+N, "No" to saving, then Esc in the new-project dialog: the project
// that was open stays open with its changes, and its window stays drawn.
TEST_F(MainDocument, CancelledNewProjectKeepsTheOpenProject)
{
    TDocForm *window = Doc();
    SMBodyGenerator *open = Doc()->GetBodyGenerator();
    Form->RunHandler("dxEditStep2Click");
    ASSERT_TRUE(open->IsModified());
    Reports.Answers = {SMReportAnswer::No};
    bool openBehindDialog = false;
    {
        SMModalAnswer escape(QDialog::Rejected, [&](QDialog *dialog) {
            EXPECT_TRUE(dynamic_cast<TNewProjectForm *>(dialog));
            openBehindDialog = Doc() == window && Doc()->isVisible();
        });
        Form->GetAction("dxFileNew")->trigger();
        EXPECT_EQ(escape.Runs, 1);
    }
    EXPECT_TRUE(openBehindDialog);
    ASSERT_EQ(Reports.Messages.size(), 1u);
    EXPECT_EQ(Reports.Messages[0].Text, "Do you want to save changes to " + Folder.File("head.orv") + "?");
    ASSERT_EQ(Doc(), window);
    EXPECT_EQ(Doc()->GetBodyGenerator(), open);
    EXPECT_TRUE(open->IsModified());
    EXPECT_TRUE(Doc()->isVisible());
    EXPECT_EQ(Form->windowTitle(), "Orvanta - head.orv*");
    EXPECT_TRUE(Form->GetAction("dxFileSave")->isEnabled());
    EXPECT_TRUE(WaitFor([this] { return PaneDrawn(2); }));
    SaveScreen("mainwindow_new_cancelled");
}

// A message box blocks the window behind it: the preview is drawn before
// the box shows, also while the window is still in its moving or sizing
// rest, when the panes show only their background.
TEST_F(MainDocument, PreviewIsDrawnBehindAMessageBox)
{
    SMMessageBoxSink boxes;
    SMReportSink *previous = SMSetReportSink(&boxes);
    Form->FMovingOrSizing = true;
    Doc()->GetPreview()->repaint();
    ASSERT_FALSE(PaneDrawn(2));
    bool drawnBehind = false;
    {
        SMModalAnswer ok(QMessageBox::Ok, [&](QDialog *dialog) {
            EXPECT_TRUE(qobject_cast<QMessageBox *>(dialog));
            drawnBehind = PaneDrawn(2);
            dialog->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            SaveScreen("mainwindow_preview_behind_error");
            dialog->hide();
        });
        SMReportError("Error", "Unable to play example.wav\n(No sound output device)");
        EXPECT_EQ(ok.Runs, 1);
    }
    SMSetReportSink(previous);
    EXPECT_TRUE(drawnBehind);
    EXPECT_FALSE(Form->FMovingOrSizing);
}

// Every key reaches one command, every open menu offers each access key
// once, and the Parlomail hint is spelt right.
TEST_F(MainDocument, NoKeyOrAccessKeyIsOfferedTwice)
{
    Form->UpdateUI();
    std::map<QString, QString> owners;
    for (QAction *action : Form->findChildren<QAction *>()) {
        for (const QKeySequence &key : action->shortcuts()) {
            auto [found, added] =
                owners.emplace(key.toString(QKeySequence::PortableText), action->objectName());
            EXPECT_TRUE(added) << key.toString().toStdString() << ": " << found->second.toStdString()
                               << " and " << action->objectName().toStdString();
        }
    }
    const std::pair<const char *, const char *> moved[] = {
        {"Ctrl+F1", "dxRenderSoftware"}, {"Ctrl+F3", "dxSpeechBack"}, {"Shift+F1", "dxHelpSearch"},
        {"Ctrl+F5", "dxRenderDirect3D"}, {"S", "dxSpinSlow"},         {"E", "dx3DSelect"},
    };
    for (const auto &[key, name] : moved)
        EXPECT_EQ(owners[key].toStdString(), name) << key;

    std::vector<QWidget *> menus{Form->menuBar()};
    for (QMenu *menu : Form->findChildren<QMenu *>())
        menus.push_back(menu);
    int checked = 0;
    for (QWidget *menu : menus) {
        std::map<QString, QString> keys;
        for (QAction *action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            const QString key = QKeySequence::mnemonic(action->text()).toString();
            if (key.isEmpty())
                continue;
            checked++;
            auto [found, added] = keys.emplace(key, action->text());
            EXPECT_TRUE(added) << menu->objectName().toStdString() << ": " << key.toStdString() << " of "
                               << found->second.toStdString() << " and " << action->text().toStdString();
        }
    }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(Form->GetAction("dxMailRecipient")->statusTip(),
              "Send Parlomail (Recipient will require solPlayer)");
}

// A window manager frames the window after it is shown: on a first start
// the main window, frame and status bar included, still lies within the
// screen's available area.
TEST(MainWindowFirstStart, FitsTheScreenWithItsFrame)
{
    QXTestApplication();
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display to run a window manager on";
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    QProcess manager;
    manager.setProgram("openbox");
    manager.setArguments({"--sm-disable"});
    manager.start();
    ASSERT_TRUE(manager.waitForStarted(10000)) << "openbox is missing (tools/install-deps.sh installs it)";
    struct Ending
    {
        QProcess &Process;
        ~Ending()
        {
            Process.terminate();
            if (!Process.waitForFinished(5000))
                Process.kill();
            Process.waitForFinished(5000);
        }
    } ending{manager};
    // The manager is ready once it frames a window shown after its start.
    bool framed = false;
    for (int attempt = 0; attempt < 20 && !framed; attempt++) {
        QWidget probe;
        probe.resize(200, 100);
        probe.show();
        framed = WaitFor([&] { return probe.frameGeometry() != probe.geometry(); }, 500);
    }
    ASSERT_TRUE(framed) << "the window manager framed no window";

    TMainForm form;
    form.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(WaitFor([&] { return form.frameGeometry() != form.geometry(); }));
    EXPECT_TRUE(WaitFor([&] { return area.contains(form.frameGeometry()); }, 5000))
        << "frame " << form.frameGeometry().width() << "x" << form.frameGeometry().height() << " at "
        << form.frameGeometry().x() << "," << form.frameGeometry().y() << " on " << area.width() << "x"
        << area.height();
    QWidget *status = form.GetStatusBar();
    QRect shownStatus(status->mapToGlobal(QPoint(0, 0)), status->size());
    EXPECT_TRUE(area.contains(shownStatus));
    QTest::qWait(200);
    std::string shots = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(shots);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(shots + "/mainwindow_first_start.png"));
    form.close();
}

} // namespace

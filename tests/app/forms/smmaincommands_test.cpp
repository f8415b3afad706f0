// The main window's commands as a user reaches them: menu items run the
// file, speech, export and camera commands on the open document or the
// model file shown alone; the command state follows the document; the
// welcome dialog acts on its choice. Dialogs are answered by seams.

#include "qxtestsupport.h"
#include "smenginestate.h"
#include "smmaincommands.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "propertiesfrm.h"
#include "smbackgroundcommands.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcamera.h"
#include "smexportcommands.h"
#include "smfilecommands.h"
#include "smfiledialog.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smgeometryundo.h"
#include "smmainfileshell.h"
#include "smmessagebox.h"
#include "smmodal.h"
#include "smpaintpanel.h"
#include "smpanelplayer.h"
#include "smplayer.h"
#include "smplayerwidget.h"
#include "smplugin.h"
#include "smprogress.h"
#include "smprojectfile.h"
#include "smscene.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsound.h"
#include "smspeechcommands.h"
#include "smspeechplayer.h"
#include "smstatusbar.h"
#include "smtestsupport.h"
#include "smtoolmanager.h"
#include "welcomefrm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// GCC 12 finds a std::function "maybe uninitialized" inside the library's own
// regex automaton, which builds and moves it correctly: not a fault of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void App()
{
    QXTestApplication();
}

void Settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string Shots()
{
    std::string shots = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(shots);
    return shots;
}

// Half a second of a 440 Hz tone, 16-bit mono.
void WriteWave(const std::string &path)
{
    const int rate = 22050, count = rate / 2;
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate));
    SMWriteTestWave(path, samples, rate);
}

// Answers a save dialog with the given path.
void ChooseFile(QDialog *dialog, const std::string &path)
{
    auto *files = qobject_cast<QFileDialog *>(dialog);
    ASSERT_NE(files, nullptr);
    files->setDirectory(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
    files->selectFile(QString::fromStdString(path));
}

// The program's main window with its file commands, as app/main.cpp makes it.
class MainCommands : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        App();
        SMGetAppOptions() = SMAppOptions();
        SMGetAppOptions().ExportTextureSize = 64;
        Form = std::make_unique<TMainForm>();
        if (!SMGetGeometry().IsLoaded())
            GTEST_SKIP() << "no built-in head data";
        Shell = std::make_unique<SMMainFileShell>(Form.get());
        Files = std::make_unique<SMFileCommands>(*Shell, SMGetAppOptions(), Form->GetShellSettings());
        Form->SetFileCommands(Files.get());
        Form->resize(1000, 700);
        Form->show();
        Sound = Folder.File("speech.wav");
        WriteWave(Sound);
    }
    void TearDown() override
    {
        if (Form)
            Form->SetFileCommands(nullptr);
        Shell.reset();
        Files.reset();
        Form.reset();
    }

    std::string MakeProject(const std::string &name, int width = 320, int height = 400,
                            SMBitmap *front = nullptr, SMBitmap *side = nullptr)
    {
        std::string path = Folder.File(name);
        std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(
            new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front ? front : new SMBitmap(width, height, 32),
            side ? side : new SMBitmap(width - 20, height, 32)));
        EXPECT_TRUE(g);
        g->SetUseSideImage(true);
        EXPECT_EQ(SMSaveProject(path.c_str(), g.get()), SM_OK);
        return path;
    }
    void Run(const char *name)
    {
        QAction *action = Form->GetAction(name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    bool Enabled(const char *name) { return Form->GetAction(name)->isEnabled(); }
    bool Pressed(const char *name) { return Form->GetAction(name)->isChecked(); }
    std::string Caption() { return Form->windowTitle().toStdString(); }
    // The open document's window, as the main window has it.
    TDocForm *Doc() const { return Form->GetDocForm(); }
    SMBodyGenerator *Document() { return Doc() ? Doc()->GetBodyGenerator() : nullptr; }
    void MakeModified(const char *description)
    {
        SMGeometryUndo *record = new SMGeometryUndo(Doc());
        record->SetDescription(description);
        SMGeometryUndo::Capture(Doc(), record->FAfter);
        Document()->GetUndoHistory()->Add(record);
        Form->UpdateUI();
    }

    SMTempFolder Folder;
    SMRecordingReportSink Reports;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<SMMainFileShell> Shell;
    std::unique_ptr<SMFileCommands> Files;
    std::string Sound;
};

TEST_F(MainCommands, CommandStateFollowsTheOpenDocument)
{
    const char *documentCommands[] = {"dxFileSave",   "dxFileSaveAs",       "dxFileClose",     "dxProperties",
                                      "dxZentExport", "dxHTMLSaveAs",       "dxMailRecipient", "dxSolExport",
                                      "dxSpeechPlay", "dxBackgroundSelect", "dxCameraPan"};
    for (const char *name : documentCommands)
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_EQ(Caption(), "Orvanta");

    std::string path = MakeProject("head.orv");
    ASSERT_TRUE(Form->OpenFile(path));
    Form->UpdateUI();
    for (const char *name : documentCommands)
        EXPECT_TRUE(Enabled(name)) << name;
    EXPECT_EQ(Caption(), "Orvanta - head.orv");
    // The photograph as the front pane shows it, at the zoom that fits it in.
    EXPECT_EQ(Form->GetStatusBar()->GetSection(1)->FText.rfind("320x400, 32-bit color [", 0), 0u);
    EXPECT_TRUE(Pressed("dxWindowAll"));
    EXPECT_TRUE(Pressed("dxCameraRotate"));
    EXPECT_FALSE(Enabled("dxEditUndo"));
    EXPECT_FALSE(Enabled("dxBackgroundShow"));

    MakeModified("Move Head Box");
    EXPECT_EQ(Caption(), "Orvanta - head.orv*");
    EXPECT_EQ(Form->GetAction("dxEditUndo")->text().toStdString(), "Undo Move Head Box");

    // The texture display (its items are hidden) and the camera tool.
    EXPECT_TRUE(Form->RunHandler("dxMapCompositeClick"));
    Form->UpdateUI();
    EXPECT_TRUE(Document()->GetCompositeTexture());
    EXPECT_EQ(Form->GetAction("dxEditUndo")->text().toStdString(), "Undo Display Composite Texture");
    EXPECT_TRUE(Form->RunHandler("dxMapMultiClick"));
    EXPECT_FALSE(Document()->GetCompositeTexture());
    Run("dxCameraPan");
    EXPECT_EQ(Doc()->GetMouseMode(), 2);
    EXPECT_TRUE(Pressed("dxCameraPan"));

    // A background makes Show Background usable; the item toggles it.
    SMSetBackgroundImage(Document(), new SMBitmap(16, 16, 32));
    Form->UpdateUI();
    EXPECT_TRUE(Enabled("dxBackgroundShow"));
    EXPECT_TRUE(Pressed("dxBackgroundShow"));
    Run("dxBackgroundShow");
    EXPECT_FALSE(Pressed("dxBackgroundShow"));

    // A fun morph of the side bar starts its fade on the open document.
    EXPECT_TRUE(SMMainStartFunMorph(Form.get(), SMFUNMORPH_ITEMS[0].Frame));
    EXPECT_TRUE(Doc()->FFunMorph.IsRunning());

    Reports.Answers.push_back(SMReportAnswer::No);
    Run("dxFileClose");
    EXPECT_EQ(Doc(), nullptr);
    EXPECT_FALSE(SMMainStartFunMorph(Form.get(), SMFUNMORPH_ITEMS[0].Frame));
    for (const char *name : documentCommands)
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_EQ(Caption(), "Orvanta");
}

TEST_F(MainCommands, FileMenuRunsTheFileCommands)
{
    // New with two photographs from the dialog's seam.
    Shell->NewProjectDialog = [](SMBitmap *&front, SMBitmap *&side, int32_t &) {
        front = new SMBitmap(300, 400, 24);
        side = new SMBitmap(280, 400, 24);
        return true;
    };
    Run("dxFileNew");
    ASSERT_NE(Doc(), nullptr);
    EXPECT_EQ(Caption(), "Orvanta - Untitled");

    // Properties edit the document's summary texts; only a confirmed change
    // makes the document modified, as one step that Undo takes back.
    EXPECT_FALSE(Document()->IsModified());
    const std::pair<int, const char *> edits[] = {
        {QDialog::Rejected, "Portrait"}, {QDialog::Accepted, nullptr}, {QDialog::Accepted, "Portrait"}};
    for (const auto &[result, title] : edits) {
        SMModalAnswer answer(result, [title = title](QDialog *dialog) {
            if (title)
                static_cast<TPropertiesForm *>(dialog)->Title->setText(title);
        });
        Run("dxProperties");
        EXPECT_EQ(answer.Runs, 1);
        EXPECT_EQ(Document()->IsModified(), result == QDialog::Accepted && title != nullptr);
    }
    EXPECT_STREQ(Document()->FProjectInfo[0].c_str(), "Portrait");
    EXPECT_STREQ(Document()->GetUndoHistory()->GetUndoDescription().c_str(), "Properties");
    Document()->GetUndoHistory()->Undo();
    EXPECT_STRNE(Document()->FProjectInfo[0].c_str(), "Portrait");
    EXPECT_FALSE(Document()->IsModified());
    Document()->GetUndoHistory()->Redo();
    EXPECT_STREQ(Document()->FProjectInfo[0].c_str(), "Portrait");
    EXPECT_TRUE(Document()->IsModified());

    // Save of an untitled project asks for a name.
    std::string saved = Folder.File("new.orv");
    Shell->SaveDialog = [&](std::string &path) {
        path = saved;
        return true;
    };
    Run("dxFileSave");
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(Caption(), "Orvanta - new.orv");
    ASSERT_FALSE(Form->GetShellSettings().FileHistory.empty());
    EXPECT_EQ(Form->GetShellSettings().FileHistory.front(), saved);

    // Save As writes a second file and makes it the document's.
    std::string copy = Folder.File("copy.orv");
    saved = copy;
    Run("dxFileSaveAs");
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(Caption(), "Orvanta - copy.orv");

    // Close, then reopen from the recent project list's first entry.
    Run("dxFileClose");
    EXPECT_EQ(Doc(), nullptr);
    Form->UpdateUI();
    QAction *entry = nullptr;
    for (QAction *action : Form->GetMenu("dxFileMenu")->actions())
        if (action->text().endsWith(QString::fromStdString(copy)))
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_NE(Doc(), nullptr);
    EXPECT_EQ(Caption(), "Orvanta - copy.orv");

    // Open through the project dialog's seam.
    Shell->OpenDialog = [&](std::string &path) {
        path = saved;
        return true;
    };
    saved = Folder.File("new.orv");
    Run("dxFileOpen");
    EXPECT_EQ(Caption(), "Orvanta - new.orv");

    // Exit asks about a modified document; Cancel keeps the program.
    MakeModified("Move Head Box");
    Reports.Answers.push_back(SMReportAnswer::Cancel);
    Reports.Messages.clear();
    EXPECT_FALSE(Form->close());
    ASSERT_EQ(Reports.Messages.size(), 1u);
    EXPECT_EQ(Reports.Messages[0].Text, "Do you want to save changes to " + saved + "?");
    EXPECT_NE(Doc(), nullptr);
    Reports.Answers.push_back(SMReportAnswer::No);
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Doc(), nullptr);
}

TEST_F(MainCommands, SpeechPlaysOnTheOpenDocument)
{
    EXPECT_EQ(Form->GetSpeechPlayer(), nullptr);
    ASSERT_TRUE(Form->OpenFile(MakeProject("head.orv")));
    ASSERT_NE(Form->GetSpeechPlayer(), nullptr);
    EXPECT_EQ(Form->GetSpeechPlayer(), Doc()->GetSpeechPlayer());

    SMGetAppOptions().SoundFileName = Sound.c_str();
    Run("dxSpeechPlay");
    SMSpeechPlayer *player = Form->GetSpeechPlayer();
    ASSERT_NE(player->GetSound(), nullptr);
    EXPECT_TRUE(player->IsPlaying());
    Form->UpdateUI();
    EXPECT_TRUE(Pressed("dxSpeechPlay"));
    Run("dxSpeechStop");
    EXPECT_FALSE(player->IsPlaying());

    // An entry of the recent sound list plays that sound.
    std::string other = Folder.File("other.wav");
    WriteWave(other);
    Form->GetShellSettings().AudioHistory = {other};
    Form->UpdateUI();
    QAction *entry = nullptr;
    for (QAction *action : Form->GetMenu("dxSpeechMenu")->actions())
        if (action->text().endsWith(QString::fromStdString(other)))
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_STREQ(SMGetAppOptions().SoundFileName.c_str(), other.c_str());
    EXPECT_TRUE(player->IsPlaying());

    // Recording goes into the document's sound and ends before the document
    // closes; without a capture device it says so and stays idle.
    Reports.Messages.clear();
    Form->RunHandler("dxSpeechRecordClick");
    SMSpeechCommands *speech = Form->GetSpeechCommands();
    if (speech->IsRecording()) {
        EXPECT_EQ(Form->GetRecordingSound(), Form->GetSpeechPlayer()->GetSound());
        Settle(100);
        Reports.Answers.push_back(SMReportAnswer::No);
        Run("dxFileClose");
        EXPECT_FALSE(speech->IsRecording());
        EXPECT_EQ(Form->GetRecordingSound(), nullptr);
    } else {
        ASSERT_FALSE(Reports.Messages.empty());
        EXPECT_EQ(Reports.Messages.back().Text, "Unable to start recording.");
    }
}

// Records what the progress reporter tells while a command runs, and what
// the main window then shows.
struct ProgressSeen
{
    std::string Message;
    std::string StatusText;
    bool WaitCursor = false;
};
std::vector<ProgressSeen> *progressSeen = nullptr;
SMProgressCallback windowProgress = nullptr;

void RecordProgress(const char *message, int percent)
{
    windowProgress(message, percent);
    if (percent == -1 || !progressSeen)
        return;
    ProgressSeen seen;
    seen.Message = message ? message : "";
    seen.StatusText = MainForm->GetStatusBar()->GetSection(0)->FText;
    seen.WaitCursor =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    progressSeen->push_back(seen);
}

class ProgressRecorder
{
  public:
    ProgressRecorder()
    {
        windowProgress = SMGlobalProgress.FCallback;
        progressSeen = &Seen;
        SMGlobalProgress.SetCallback(&RecordProgress);
    }
    ~ProgressRecorder()
    {
        SMGlobalProgress.SetCallback(windowProgress);
        progressSeen = nullptr;
    }
    bool Saw(const std::string &message) const
    {
        for (const ProgressSeen &seen : Seen)
            if (seen.Message == message && seen.StatusText == message && seen.WaitCursor)
                return true;
        return false;
    }
    std::vector<ProgressSeen> Seen;
};

TEST_F(MainCommands, ZentraExportWithTheRealPlugInWritesAWorldFile)
{
    // The window has just registered the plug-in beside the program, so it
    // is the last ".zo" handler.
    ASSERT_TRUE(Form->OpenFile(MakeProject("head.orv")));
    SMGetAppOptions().SoundFileName = Sound.c_str();
    std::string world = Folder.File("head.zo");
    ProgressRecorder progress;
    {
        // The plug-in shows its own windows in the program: its messages,
        // its author prompt when it knows no author, then its dialog, saved
        // once idle.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                if (auto *box = qobject_cast<QMessageBox *>(window);
                    box && window->objectName() == "ReportBox") {
                    // The speech-format warning when the test's voice is not 8000 Hz mono.
                    QTimer::singleShot(0, box->button(QMessageBox::Ok), &QPushButton::click);
                } else if (window->objectName() == "DefaultAuthorDialog") {
                    window->findChild<QLineEdit *>("author")->setText("Tester");
                    window->findChild<QPushButton *>("ok")->click();
                } else if (window->objectName() == "ExportDialog") {
                    QPushButton *save = window->findChild<QPushButton *>("save");
                    if (save && save->isEnabled())
                        QTimer::singleShot(0, save, &QPushButton::click);
                }
            }
        });
        user.start(20);
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) { ChooseFile(dialog, world); });
        Run("dxZentExport");
        EXPECT_EQ(answer.Runs, 1);
    }
    std::string bytes = ReadText(world);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), "ZNTF0940");
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_TRUE(progress.Saw("Compositing Texture"));
    for (const SMReportMessage &message : Reports.Messages)
        ADD_FAILURE() << message.Text;
}

// A world file the plug-in cannot write is told once, in the exporter's
// box with the reason; the program adds no second box of its own.
TEST_F(MainCommands, AnExportThatCannotBeWrittenIsToldOnceWithTheReason)
{
    ASSERT_TRUE(Form->OpenFile(MakeProject("head.orv")));
    SMGetAppOptions().SoundFileName = Sound.c_str();
    const std::string gone = Folder.File("gone");
    std::filesystem::create_directory(gone);
    const std::string world = gone + "/head.zo";
    std::vector<std::string> boxes;
    {
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                auto *box = qobject_cast<QMessageBox *>(window);
                if (box && window->objectName() == "ReportBox") {
                    QTimer::singleShot(0, box->button(QMessageBox::Ok), &QPushButton::click);
                } else if (box && window->objectName() == "WriteError" && box->property("seen").isNull()) {
                    box->setProperty("seen", true);
                    boxes.push_back(box->text().toStdString());
                    box->grab().save(QString::fromStdString(Shots() + "/export-write-error.png"));
                    QTimer::singleShot(0, box->button(QMessageBox::Ok), &QPushButton::click);
                } else if (window->objectName() == "DefaultAuthorDialog") {
                    window->findChild<QLineEdit *>("author")->setText("Tester");
                    window->findChild<QPushButton *>("ok")->click();
                } else if (window->objectName() == "ExportDialog" && window->property("saved").isNull()) {
                    QPushButton *save = window->findChild<QPushButton *>("save");
                    if (save && save->isEnabled()) {
                        window->setProperty("saved", true);
                        QTimer::singleShot(0, save, &QPushButton::click);
                    }
                }
            }
        });
        user.start(20);
        // The folder goes after it was chosen, as on a disk taken away.
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
            ChooseFile(dialog, world);
            std::filesystem::remove(gone);
        });
        Run("dxZentExport");
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(world), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("does not exist"), std::string::npos) << boxes[0];
    for (const SMReportMessage &message : Reports.Messages)
        ADD_FAILURE() << "a second box: " << message.Text;
    EXPECT_FALSE(std::filesystem::exists(world));
}

TEST_F(MainCommands, OutputCommandsUseTheLastZentraHandlerAndSayWhy)
{
    ASSERT_EQ(SMLoadExportPlugIns((std::string(SM_TEST_OUTPUT_DIR) + "/smtestplugin_export.so").c_str()), 1);
    ASSERT_TRUE(Form->OpenFile(MakeProject("head.orv")));

    // Without a sound the export asks for one; No ends it.
    SMGetAppOptions().SoundFileName = Folder.File("missing.wav").c_str();
    Reports.Answers.push_back(SMReportAnswer::No);
    Run("dxZentExport");
    ASSERT_EQ(Reports.Messages.size(), 1u);
    EXPECT_EQ(Reports.Messages[0].Text,
              "A sound file is required to create a Zentra Internet File.\nDo you want to select one now?");

    // Of the two ".zo" handlers the stand-in registered last receives the block.
    SMGetAppOptions().SoundFileName = Sound.c_str();
    std::string world = Folder.File("out.zo");
    {
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) { ChooseFile(dialog, world); });
        Run("dxZentExport");
    }
    std::string report = ReadText(world);
    EXPECT_NE(report.find("read 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" Script_Speech\n"), std::string::npos) << report;

    // A failing plug-in is reported with the reason.
    setenv("SM_TEST_PLUGIN_RESULT", "-107", 1);
    Reports.Messages.clear();
    {
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) { ChooseFile(dialog, world); });
        Run("dxZentExport");
    }
    ASSERT_EQ(Reports.Messages.size(), 1u);
    EXPECT_EQ(Reports.Messages[0].Text.rfind("Unable to save " + world + "\n(", 0), 0u)
        << Reports.Messages[0].Text;
    unsetenv("SM_TEST_PLUGIN_RESULT");

    // Save As Web Page: the world file beside the page, the page naming it.
    std::string page = Folder.File("page.htm");
    {
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) { ChooseFile(dialog, page); });
        Run("dxHTMLSaveAs");
    }
    EXPECT_TRUE(std::filesystem::exists(Folder.File("page.zo")));
    std::string html = ReadText(page);
    EXPECT_NE(html.find("page.zo"), std::string::npos) << html;
    EXPECT_EQ(html.find("%filename"), std::string::npos);

    // The world file beside the page is not replaced unasked: No keeps it
    // and goes back to the dialog, where another name is saved. The
    // question's box starts on No, as the dialog's own question does.
    {
        std::ofstream(Folder.File("page.zo")) << "an earlier world";
        Reports.Messages.clear();
        Reports.Answers.push_back(SMReportAnswer::No);
        const std::string other = Folder.File("other.htm");
        std::vector<std::string> proposed;
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
            proposed.push_back(static_cast<QFileDialog *>(dialog)->selectedFiles().value(0).toStdString());
            ChooseFile(dialog, proposed.size() == 1 ? page : other);
        });
        Run("dxHTMLSaveAs");
        ASSERT_EQ(Reports.Messages.size(), 1u);
        EXPECT_EQ(Reports.Messages[0].Text, "page.zo already exists.\nDo you want to replace it?");
        EXPECT_EQ(Reports.Messages[0].DefaultButton, SMReportAnswer::No);
        EXPECT_EQ(ReadText(Folder.File("page.zo")), "an earlier world");
        ASSERT_EQ(answer.Runs, 2);
        EXPECT_EQ(proposed[1], page) << "the dialog comes back with the name given";
        EXPECT_NE(ReadText(other).find("other.zo"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(Folder.File("other.zo")));
    }

    // A cancelled save dialog writes nothing.
    std::filesystem::remove(page);
    {
        SMModalAnswer answer(QDialog::Rejected);
        Run("dxHTMLSaveAs");
        EXPECT_EQ(answer.Runs, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(page));

    // The model file, through its settings dialog (accepted as it opens)
    // and the save dialog.
    std::string model = Folder.File("head.sol");
    {
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
            if (qobject_cast<QFileDialog *>(dialog))
                ChooseFile(dialog, model);
        });
        Run("dxSolExport");
        EXPECT_EQ(answer.Runs, 2);
    }
    std::string sol = ReadText(model);
    ASSERT_GE(sol.size(), 4u);
}

// Both questions before a file is replaced start on No, so that Enter
// keeps the file: the program's own box (for the world file beside a web
// page), and the save dialog's (for the page, or an exported world).
TEST_F(MainCommands, QuestionsBeforeReplacingAFileStartOnNo)
{
    SMMessageBoxSink boxes;
    SMReportSink *previous = SMSetReportSink(&boxes);
    std::vector<std::string> seen;
    SMModalRunner before = SMSetModalRunner([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return int(QDialog::Rejected);
        const bool no = box->defaultButton() && box->standardButton(box->defaultButton()) == QMessageBox::No;
        seen.push_back(box->text().toStdString() + (no ? " | No" : " | not No"));
        return int(QMessageBox::Yes);
    });
    EXPECT_TRUE(Form->GetExportHost()->AskReplace("Save As Web Page", "x.zo already exists."));
    SMSetModalRunner(before);
    EXPECT_EQ(seen, std::vector<std::string>{"x.zo already exists. | No"});

    // The save dialog's own question, as the export and the page's dialog
    // ask it.
    const std::string page = Folder.File("page.htm");
    std::ofstream(page) << "an earlier page";
    std::string asked, startsOn;
    {
        SMModalAnswer cancel(QDialog::Rejected, [&](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            ASSERT_TRUE(files);
            ChooseFile(dialog, page);
            QTimer::singleShot(0, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                ASSERT_TRUE(box);
                asked = box->text().toStdString();
                startsOn =
                    box->defaultButton() && box->standardButton(box->defaultButton()) == QMessageBox::No
                        ? "No"
                        : "not No";
                box->button(QMessageBox::No)->click();
            });
            static_cast<QDialog *>(files)->accept();
            EXPECT_TRUE(files->result() != QDialog::Accepted);
        });
        SMOpenFileRequest request;
        request.Filter = "HTML Files (*.htm)|*.htm";
        request.DefaultExtension = "htm";
        request.OverwritePrompt = true;
        std::string chosen;
        EXPECT_FALSE(SMShowSaveFileDialog(request, chosen));
    }
    SMSetReportSink(previous);
    EXPECT_EQ(asked, "page.htm already exists.\nDo you want to replace it?");
    EXPECT_EQ(startsOn, "No");
    EXPECT_EQ(ReadText(page), "an earlier page");
}

TEST_F(MainCommands, ModelFileIsShownAloneWithItsCameraTools)
{
    std::string model = Folder.File("head.sol");
    {
        std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)),
                                                                   nullptr, new SMBitmap(320, 400, 32),
                                                                   new SMBitmap(300, 400, 32)));
        ASSERT_TRUE(g);
        SMScene *scene = SMCreateModelExportScene(g.get(), nullptr, 64, 0, 0, 0, 0);
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(SMWriteModelFile(Form->GetExportHost(), scene, model));
        delete scene;
    }
    ASSERT_TRUE(Form->OpenFile(model));
    ASSERT_TRUE(Shell->HasModel());
    SMMainPanelPlayer *player = Shell->GetModel();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(Form->GetModelPlayer(), player);
    ASSERT_NE(player->GetPlayer()->GetScene(), nullptr);
    EXPECT_EQ(Caption(), "Orvanta - head.sol");
    EXPECT_TRUE(Enabled("dxFileClose"));
    EXPECT_TRUE(Enabled("dxSpeechPlay"));
    EXPECT_FALSE(Enabled("dxFileSave"));

    SMPlayerWidget *widget = player->GetWidget();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->size(), Form->GetPaintPanel()->size());
    Settle(300);
    EXPECT_GT(widget->GetFrameCount(), 0);
    // The player's paints reach the main window's panel handler, which shows
    // the frame rate as the status bar's hint.
    const std::string hint = Form->GetStatusBar()->GetSection(0)->FText;
    EXPECT_TRUE(std::regex_match(hint, std::regex(R"(\d+\.\d Frames/Sec \d+ Triangles/Sec)"))) << hint;
    EXPECT_TRUE(Form->grab().toImage().save(QString::fromStdString(Shots() + "/mainwindow_model.png")));

    // The camera tools reach the player; a drag with the rotate tool turns it.
    Run("dxCameraPan");
    EXPECT_EQ(player->GetPlayer()->GetToolManager()->GetTool(), SMTOOL_PAN);
    EXPECT_TRUE(Pressed("dxCameraPan"));
    Run("dxCameraRotate");
    EXPECT_EQ(player->GetPlayer()->GetToolManager()->GetTool(), SMTOOL_ORBIT);
    const float *position = player->GetPlayer()->GetCamera()->GetPosition();
    SMVector3 before(position[0], position[1], position[2]);
    QPoint start(widget->width() / 2, widget->height() / 2);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int i = 1; i <= 5; i++)
        send(QEvent::MouseMove, start + QPoint(i * 20, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(100, 0), Qt::NoButton);
    position = player->GetPlayer()->GetCamera()->GetPosition();
    EXPECT_GT(std::fabs(position[0] - before.x) + std::fabs(position[2] - before.z), 1e-3f);
    Settle(100);
    EXPECT_TRUE(
        Form->grab().toImage().save(QString::fromStdString(Shots() + "/mainwindow_model_turned.png")));

    // Close takes it away; opening a project also would.
    Run("dxFileClose");
    EXPECT_FALSE(Shell->HasModel());
    EXPECT_EQ(Form->GetModelPlayer(), nullptr);
    EXPECT_EQ(Caption(), "Orvanta");
}

TEST_F(MainCommands, WelcomeActsOnTheChoice)
{
    std::string path = MakeProject("head.orv");
    Form->GetShellSettings().FileHistory = {path};

    struct Case
    {
        int Result;
        int Option;
        bool Opens;
    } cases[] = {{QDialog::Rejected, 1, false}, {QDialog::Accepted, 1, true}};
    for (const Case &c : cases) {
        SMModalAnswer answer(c.Result, [&](QDialog *dialog) {
            auto *welcome = static_cast<TWelcomeForm *>(dialog);
            (c.Option == 1 ? welcome->OpenLast1 : welcome->New1)->setChecked(true);
        });
        Run("dxHelpWelcome");
        EXPECT_EQ(answer.Runs, 1);
        EXPECT_EQ(Doc() != nullptr, c.Opens) << c.Result;
        EXPECT_EQ(SMGetAppOptions().WelcomeSelectedOption, c.Option);
    }
    EXPECT_EQ(Caption(), "Orvanta - head.orv");
    Run("dxFileClose");

    // Open Existing runs the Open command.
    bool asked = false;
    Shell->OpenDialog = [&](std::string &chosen) {
        asked = true;
        chosen = path;
        return true;
    };
    {
        SMModalAnswer answer(QDialog::Accepted, [](QDialog *dialog) {
            static_cast<TWelcomeForm *>(dialog)->OpenExisting1->setChecked(true);
        });
        Run("dxHelpWelcome");
    }
    EXPECT_TRUE(asked);
    EXPECT_NE(Doc(), nullptr);
    Run("dxFileClose");

    // A later start with nothing to reopen shows the welcome dialog.
    Form->GetShellSettings().ExecutionCount = 3;
    SMGetAppOptions().WelcomeDisplayAtStartup = true;
    SMModalAnswer answer(QDialog::Rejected);
    Files->FirstActivate({}, Folder.File("missing/example.orv"));
    EXPECT_EQ(answer.Runs, 1);
    EXPECT_EQ(Doc(), nullptr);
}

TEST_F(MainCommands, LargePhotographsShowProgressAndAWaitCursor)
{
    std::string jpeg = Folder.File("large.jpg");
    ASSERT_EQ(SMRunCommand("/usr/bin/convert -size 4000x3000 gradient:white-tan " + SMShellQuote(jpeg)), 0);
    auto *front = new SMBitmap, *side = new SMBitmap;
    ASSERT_EQ(front->LoadFromFile(jpeg.c_str()), SM_OK);
    ASSERT_EQ(side->LoadFromFile(jpeg.c_str()), SM_OK);
    front->SetBitsPerPixel(32);
    side->SetBitsPerPixel(32);
    std::string path = MakeProject("large.orv", 0, 0, front, side);

    ProgressRecorder progress;
    ASSERT_TRUE(Form->OpenFile(path));
    EXPECT_TRUE(progress.Saw("Opening large.orv"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Form->UpdateUI();
    EXPECT_EQ(Form->GetStatusBar()->GetSection(1)->FText.rfind("4000x3000, 32-bit color [", 0), 0u);
}

} // namespace

// The program's first run, with the example project that ships beside it:
// the example opens as a document and its speech is played (or, without a
// sound device, the player says so); later runs reopen the last project
// when asked to and otherwise open nothing; a second activation does
// nothing. The example, changed, is saved among the user's documents.

#include "smmainfileshell.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "propertiesfrm.h"
#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smformstest.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsound.h"
#include "smtestsupport.h"
#include "smwavhandler.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

std::string ExampleProject()
{
    return SMGetExamplesFolder() + "/example.orv";
}

std::string ExampleSound()
{
    return SMGetExamplesFolder() + "/example.wav";
}

TEST(ExampleProject, ShipsBesideTheProgramSmallAndReadable)
{
    ASSERT_TRUE(std::filesystem::exists(ExampleProject())) << ExampleProject();
    ASSERT_TRUE(std::filesystem::exists(ExampleSound())) << ExampleSound();
    // The project and its sound together must stay below one million bytes.
    EXPECT_LT(std::filesystem::file_size(ExampleProject()) + std::filesystem::file_size(ExampleSound()),
              1000000u);
    SMSound sound;
    SMWAVHandler wave;
    ASSERT_EQ(wave.LoadFromFile(ExampleSound().c_str(), &sound), SM_OK);
    EXPECT_EQ(sound.GetChannels(), 1);
    // The cast keeps the fraction: 77175 samples at 22050 per second give 3.5 seconds, where
    // whole-number division would give 3.
    double seconds = double(sound.GetSampleCount()) / sound.GetSampleRate();
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 8.0);
    // A lower limit on the peak, so that a silent or very faint recording fails although its
    // length is right.
    EXPECT_GT(sound.GetPeak(), 10000);
}

// Builds the form, the shell over it and the commands over both, in that order, because each later
// object is given the earlier ones. Tests may call TearDown and SetUp in mid-run to start again
// with new objects; Reports and Folder are kept across that.
struct FirstRun : ::testing::Test
{
    SMSavedEngineState EngineState;
    SMTempFolder Folder;
    SMRecordingReportSink Reports;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<SMMainFileShell> Shell;
    std::unique_ptr<SMFileCommands> Commands;

    void SetUp() override
    {
        QXTestApplication();
        SMGetAppOptions() = SMAppOptions();
        // The options are reset first, so the sound's name has to be set after that and before the
        // commands are used.
        SMGetAppOptions().SoundFileName = ExampleSound().c_str();
        Form = std::make_unique<TMainForm>();
        Shell = std::make_unique<SMMainFileShell>(Form.get());
        Commands = std::make_unique<SMFileCommands>(*Shell, SMGetAppOptions(), Form->GetShellSettings());
        Form->SetFileCommands(Commands.get());
        Form->resize(1000, 700);
        Form->show();
    }
    void TearDown() override
    {
        // The form drops its pointer to the commands before they are destroyed. The rest goes in
        // the reverse order of SetUp, as the commands refer to the shell, the options and the
        // form's settings.
        Form->SetFileCommands(nullptr);
        Commands.reset();
        Shell.reset();
        Form.reset();
    }
};

TEST_F(FirstRun, OpensTheExampleAndPlaysItsSpeech)
{
    SMShellSettings &settings = Form->GetShellSettings();
    // A count of 0 marks the first run; the activation raises it to 1, which is checked below.
    settings.ExecutionCount = 0;
    Commands->FirstActivate({}, ExampleProject());
    // A failure prints the last reported message, which is likely to name the reason why the
    // example did not open.
    ASSERT_TRUE(Shell->GetDocForm()) << (Reports.Messages.empty() ? "" : Reports.Messages.back().Text);
    SMBodyGenerator *example = Shell->GetDocument();
    EXPECT_EQ(std::string(example->GetTitle().c_str()), ExampleProject());
    ASSERT_TRUE(example->GetImage(0) && example->GetImage(1));
    EXPECT_TRUE(example->GetUseSideImage());
    EXPECT_EQ(settings.ExecutionCount, 1);
    // The newest project stands at the front of the history, so the example counts as the last
    // project for later runs.
    EXPECT_EQ(settings.FileHistory.front(), ExampleProject());
    // The speech plays; without a sound device the player names the sound
    // and the reason instead.
    bool reportedNoDevice =
        !Reports.Messages.empty() &&
        Reports.Messages.back().Text == "Unable to play " + ExampleSound() + "\n(No sound output device)";
    // Either outcome is accepted, as a machine that runs the tests may have no sound device;
    // another message, or silence without one, fails.
    EXPECT_TRUE(Form->IsSpeechPlaying() || reportedNoDevice)
        << (Reports.Messages.empty() ? "no message" : Reports.Messages.back().Text);
    QXSaveScreenshot(Form.get(), "firstrun_example");

    // A second activation does nothing.
    size_t messages = Reports.Messages.size();
    Commands->FirstActivate({}, ExampleProject());
    EXPECT_EQ(settings.ExecutionCount, 1);
    EXPECT_EQ(Reports.Messages.size(), messages);
    EXPECT_EQ(Shell->GetDocument(), example);
}

TEST_F(FirstRun, LaterRunsReopenTheLastProjectOnlyWhenAsked)
{
    struct Case
    {
        const char *Name;
        bool Reload;
        bool Opened;
    };
    const Case cases[] = {{"reload set", true, true}, {"reload off", false, false}};
    for (const Case &c : cases) {
        // An SMFileCommands object acts on its first activation only, so each case needs new ones.
        // The fixture's own SetUp has run before the first case, hence TearDown comes first; the
        // last set is removed by the fixture as usual.
        TearDown();
        SetUp();
        SMShellSettings &settings = Form->GetShellSettings();
        // Not 0, so this is a later run, and it must be counted too: 3 becomes 4 in both cases.
        settings.ExecutionCount = 3;
        settings.FileHistory = {ExampleProject()};
        SMGetAppOptions().ReloadLastProjectOnStartup = c.Reload;
        // When nothing was reopened the welcome dialog shows; it is closed.
        SMModalAnswer welcome(QDialog::Rejected);
        Commands->FirstActivate({}, ExampleProject());
        EXPECT_EQ(Shell->GetDocForm() != nullptr, c.Opened) << c.Name;
        // The two outcomes exclude each other: with reload on, the project opens and no welcome
        // dialog runs; with reload off, nothing opens and the dialog runs once.
        EXPECT_EQ(welcome.Runs, c.Opened ? 0 : 1) << c.Name;
        EXPECT_EQ(settings.ExecutionCount, 4) << c.Name;
        // The example's speech belongs to the first run only.
        EXPECT_FALSE(Form->IsSpeechPlaying()) << c.Name;
        EXPECT_TRUE(Reports.Messages.empty()) << c.Name;
    }
}

// Points an environment variable elsewhere while it lives.
class ScopedVariable
{
  public:
    // The old value is copied into a string before setenv, since the pointer from getenv may no
    // longer hold it afterwards.
    ScopedVariable(const char *name, const std::string &value) : FName(name)
    {
        if (const char *old = std::getenv(name))
            FOld = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        // An empty optional means the variable was not set at all, and it is removed again. A
        // variable that was set but empty is put back as empty.
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char *FName;
    std::optional<std::string> FOld;
};

// Puts a file's bytes back should a test have written over it.
class KeptFile
{
  public:
    explicit KeptFile(const std::string &path) : FPath(path), FBytes(SMReadWholeFile(path)) {}
    // Writes only when the bytes differ, so an untouched example keeps its modification time too.
    ~KeptFile()
    {
        if (!Unchanged())
            SMWriteWholeFile(FPath, FBytes);
    }
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;
    // Reads the file from the disk again at every call, so it reflects what has been written up to
    // now.
    bool Unchanged() const { return SMReadWholeFile(FPath) == FBytes; }

  private:
    std::string FPath;
    std::vector<unsigned char> FBytes;
};

// The example lies in the program's folder, which an installed program
// cannot write. Save, and Yes to the save question of Close and of Exit,
// ask for a name in the user's documents folder instead, and the example
// stays as it was.
TEST_F(FirstRun, TheExampleIsSavedIntoTheDocumentsFolder)
{
    const std::filesystem::path documents = Folder.Path() / "Documents";
    std::filesystem::create_directories(documents);
    // In place before the first save and restored when the test ends, so the proposed folder is
    // the temporary one and not the user's real documents folder.
    ScopedVariable documentsFolder("XDG_DOCUMENTS_DIR", documents.string());
    const std::string saved = (documents / "example.orv").string();
    KeptFile example(ExampleProject());
    ASSERT_TRUE(std::filesystem::exists(ExampleProject()));
    // Catches a save that writes identical bytes over the example, which the comparison of
    // contents would not notice.
    const auto written = std::filesystem::last_write_time(ExampleProject());

    // Goes through the main window's action, as the menu does, so a command that is missing or
    // disabled fails under its own name.
    auto trigger = [this](const char *name) {
        QAction *action = Form->GetAction(name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    };
    struct Case
    {
        const char *Name;
        const char *Command;
        // Whether the save question comes first (and is answered Yes).
        bool Asks;
        bool Closes;
    };
    const Case cases[] = {
        {"Save", "dxFileSave", false, false},
        {"Close, Yes", "dxFileClose", true, true},
        {"Exit, Yes", "dxFileExit", true, true},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // Removes the copy of the case before, so that finding the file later proves this case
        // wrote it. In the first case there is nothing to remove, which is no error.
        std::filesystem::remove(saved);
        ASSERT_TRUE(Commands->OpenFile(ExampleProject())) << c.Name;
        SMBodyGenerator *document = Shell->GetDocument();
        ASSERT_TRUE(document) << c.Name;
        {
            // Changes the title so the document counts as modified; Close and Exit have a reason
            // to ask only then. The inner block ends this answer's life before the one for the
            // save dialog is made.
            SMModalAnswer properties(QDialog::Accepted, [](QDialog *dialog) {
                static_cast<TPropertiesForm *>(dialog)->Title->setText("My head");
            });
            trigger("dxProperties");
        }
        ASSERT_TRUE(document->IsModified()) << c.Name;

        bool saveMode = false;
        std::filesystem::path shownFolder, proposed;
        // The dialog's state is copied out while it runs, and the checks follow after the command
        // has returned.
        SMModalAnswer saveAs(QDialog::Accepted, [&](QDialog *dialog) {
            auto *files = static_cast<QFileDialog *>(dialog);
            saveMode = files->acceptMode() == QFileDialog::AcceptSave;
            shownFolder = files->directory().absolutePath().toStdString();
            if (!files->selectedFiles().isEmpty())
                proposed = files->selectedFiles().first().toStdString();
            // The loop variable refers into the array, so equal addresses mean the first case. The
            // picture is taken once, not three times.
            if (&c == &cases[0]) {
                dialog->show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
                QXSaveScreenshot(dialog, "save_as_example_into_documents");
                dialog->hide();
            }
        });
        // Queued before the command is triggered, because the question comes up while trigger is
        // still running.
        if (c.Asks)
            Reports.Answers.push_back(SMReportAnswer::Yes);
        Reports.Messages.clear();
        trigger(c.Command);

        EXPECT_EQ(saveAs.Runs, 1) << c.Name;
        EXPECT_TRUE(saveMode) << c.Name;
        std::error_code error;
        // Compares the folders themselves and not their spelling, so a symbolic link in the
        // temporary path does no harm. With the error argument, a folder that does not exist gives
        // false instead of an exception.
        EXPECT_TRUE(std::filesystem::equivalent(shownFolder, documents, error))
            << c.Name << ": " << shownFolder;
        EXPECT_EQ(proposed.filename(), "example.orv") << c.Name;
        EXPECT_TRUE(std::filesystem::exists(saved)) << c.Name;
        EXPECT_TRUE(example.Unchanged()) << c.Name;
        EXPECT_EQ(std::filesystem::last_write_time(ExampleProject()), written) << c.Name;
        if (c.Asks) {
            ASSERT_FALSE(Reports.Messages.empty()) << c.Name;
            EXPECT_EQ(Reports.Messages.front().Text,
                      "Do you want to save changes to " + ExampleProject() + "?")
                << c.Name;
        }
        // After Close and Exit the document is gone, so its pointer is used only in the other
        // branch, once the shell has confirmed that it still holds it.
        if (c.Closes) {
            EXPECT_EQ(Shell->GetDocument(), nullptr) << c.Name;
        } else {
            ASSERT_EQ(Shell->GetDocument(), document) << c.Name;
            // After Save the open document carries the new path as its title, so a further save is
            // aimed at the copy and not at the example.
            EXPECT_EQ(std::string(document->GetTitle().c_str()), saved) << c.Name;
            EXPECT_FALSE(document->IsModified()) << c.Name;
        }
        // The saved copy opens as the project it was.
        SMBodyGenerator *reopened = nullptr;
        ASSERT_EQ(SMLoadProject(saved.c_str(), reopened, nullptr), SM_OK) << c.Name;
        // The title typed into the properties dialog must have reached the file, so the copy holds
        // the changed project and not just the example's bytes.
        EXPECT_STREQ(reopened->FProjectInfo[0].c_str(), "My head") << c.Name;
        delete reopened;
    }
}

} // namespace

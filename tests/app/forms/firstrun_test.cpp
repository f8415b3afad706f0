// The program's first run, with the example project that ships beside it:
// the example opens as a document and its speech is played (or, without a
// sound device, the player says so); later runs reopen the last project
// when asked to and otherwise open nothing; a second activation does
// nothing.

#include "smmainfileshell.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smformstest.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsound.h"
#include "smwavhandler.h"
#include "smtestsupport.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_LT(std::filesystem::file_size(ExampleProject()) + std::filesystem::file_size(ExampleSound()),
              1000000u);
    SMSound sound;
    SMWAVHandler wave;
    ASSERT_EQ(wave.LoadFromFile(ExampleSound().c_str(), &sound), SM_OK);
    EXPECT_EQ(sound.GetChannels(), 1);
    double seconds = double(sound.GetSampleCount()) / sound.GetSampleRate();
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 8.0);
    EXPECT_GT(sound.GetPeak(), 10000);
}

struct FirstRun : ::testing::Test
{
    SMTempFolder Folder;
    SMRecordingReportSink Reports;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<SMMainFileShell> Shell;
    std::unique_ptr<SMFileCommands> Commands;

    void SetUp() override
    {
        QXTestApplication();
        SMGetAppOptions() = SMAppOptions();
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
        Form->SetFileCommands(nullptr);
        Commands.reset();
        Shell.reset();
        Form.reset();
    }
};

TEST_F(FirstRun, OpensTheExampleAndPlaysItsSpeech)
{
    SMShellSettings &settings = Form->GetShellSettings();
    settings.ExecutionCount = 0;
    Commands->FirstActivate({}, ExampleProject());
    ASSERT_TRUE(Shell->GetDocForm()) << (Reports.Messages.empty() ? "" : Reports.Messages.back().Text);
    SMBodyGenerator *example = Shell->GetDocument();
    EXPECT_EQ(std::string(example->GetTitle().c_str()), ExampleProject());
    ASSERT_TRUE(example->GetImage(0) && example->GetImage(1));
    EXPECT_TRUE(example->GetUseSideImage());
    EXPECT_EQ(settings.ExecutionCount, 1);
    EXPECT_EQ(settings.FileHistory.front(), ExampleProject());
    // The speech plays; without a sound device the player names the sound
    // and the reason instead.
    bool reportedNoDevice =
        !Reports.Messages.empty() &&
        Reports.Messages.back().Text == "Unable to play " + ExampleSound() + "\n(No sound output device)";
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
        TearDown();
        SetUp();
        SMShellSettings &settings = Form->GetShellSettings();
        settings.ExecutionCount = 3;
        settings.FileHistory = {ExampleProject()};
        SMGetAppOptions().ReloadLastProjectOnStartup = c.Reload;
        // When nothing was reopened the welcome dialog shows; it is closed.
        SMModalAnswer welcome(QDialog::Rejected);
        Commands->FirstActivate({}, ExampleProject());
        EXPECT_EQ(Shell->GetDocForm() != nullptr, c.Opened) << c.Name;
        EXPECT_EQ(welcome.Runs, c.Opened ? 0 : 1) << c.Name;
        EXPECT_EQ(settings.ExecutionCount, 4) << c.Name;
        // The example's speech belongs to the first run only.
        EXPECT_FALSE(Form->IsSpeechPlaying()) << c.Name;
        EXPECT_TRUE(Reports.Messages.empty()) << c.Name;
    }
}

} // namespace

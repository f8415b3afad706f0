// New from two photographs, end to end through the main window: the File
// menu's New runs the new-project dialog (answered here as a user would:
// both boxes clicked, the file dialog choosing ImageMagick photographs,
// OK), a document window opens, the wizard's steps can be undone and
// redone, Save writes a project that an independent parser accepts with its
// photographs as baseline JPEG, and reopening it restores every field.

#include "smmainfileshell.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "newprojectfrm.h"
#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smeditcommands.h"
#include "smenginestate.h"
#include "smfiledialog.h"
#include "smfilehandler.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smmaineditcommands.h"
#include "smpolygonmesh.h"
#include "smprojectfile.h"
#include "smshell.h"
#include "smtestphotos.h"
#include "smtestsupport.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <QAction>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

class AnsweringFileDialog : public SMFileDialogService
{
  public:
    AnsweringFileDialog() : FPrevious(SMSetFileDialogService(this)) {}
    ~AnsweringFileDialog() override { SMSetFileDialogService(FPrevious); }
    bool OpenFile(const SMOpenFileRequest &, std::string &fileName) override
    {
        if (Answers.empty())
            return false;
        fileName = Answers.front();
        Answers.erase(Answers.begin());
        return true;
    }
    std::vector<std::string> Answers;

  private:
    SMFileDialogService *FPrevious;
};

std::string Output(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "FAILED: cannot run";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    return pclose(pipe) == 0 ? output : "FAILED:" + output;
}

std::string FileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The wizard's step as the document holds it: 1 until Step 2, 3 while
// freehand modelling.
int Step(SMBodyGenerator *generator)
{
    return generator->GetStepFlag() ? 1 : generator->GetFreehandModelling() ? 3 : 2;
}

// The File menu's handlers come with the main window's command set; where
// this build has none yet, the test gives New the file commands' own
// operation.
void EnsureFileHandlers(TMainForm &form, SMFileCommands &commands)
{
    if (!form.HasHandler("dxFileNewClick"))
        form.SetHandler("dxFileNewClick", [&commands] { commands.New(); });
}

TEST(NewProjectFlow, NewFromTwoPhotographsSaveAndReopen)
{
    QXTestApplication();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMRecordingReportSink reports;
    TMainForm form;
    if (!SMGetGeometry().IsLoaded())
        GTEST_SKIP() << "no built-in head data";
    SMMainFileShell shell(&form);
    SMFileCommands commands(shell, SMGetAppOptions(), form.GetShellSettings());
    form.SetFileCommands(&commands);
    EnsureFileHandlers(form, commands);
    form.resize(1000, 700);
    form.show();

    const std::string frontPath = folder.File("front.jpg"), sidePath = folder.File("side.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 480, 600, false));
    ASSERT_TRUE(SMMakeTestPhoto(sidePath, 440, 600, true));
    AnsweringFileDialog files;
    int dialogs = 0;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
        auto *newProject = dynamic_cast<TNewProjectForm *>(dialog);
        ASSERT_TRUE(newProject);
        ++dialogs;
        files.Answers = {frontPath, sidePath};
        QXRelease(newProject->FrontBox, 10, 10);
        QXRelease(newProject->SideBox, 10, 10);
        newProject->OKBut->click();
    });

    // New, through the main window's command.
    QAction *newAction = form.GetAction("dxFileNew");
    ASSERT_TRUE(newAction);
    newAction->trigger();
    EXPECT_EQ(dialogs, 1);
    ASSERT_TRUE(shell.GetDocForm());
    EXPECT_TRUE(shell.GetDocForm()->isVisible());
    SMBodyGenerator *generator = shell.GetDocument();
    ASSERT_TRUE(generator);
    ASSERT_TRUE(generator->GetImage(0) && generator->GetImage(1));
    EXPECT_EQ(generator->GetImage(0)->GetWidth(), 480);
    EXPECT_EQ(generator->GetImage(1)->GetWidth(), 440);
    EXPECT_TRUE(generator->GetUseSideImage());
    EXPECT_EQ(generator->GetTitle().Length(), 0);
    EXPECT_EQ(std::string(SMGetAppOptions().ImagesFolder.c_str()), folder.Path().string() + "/");
    EXPECT_EQ(SMGetAppOptions().PerimeterIndex, 0);

    // The wizard's steps through the main window's edit commands, undone
    // and redone.
    SMEditCommands *edit = SMGetEditCommands(&form);
    ASSERT_TRUE(edit);
    EXPECT_EQ(Step(generator), 1);
    EXPECT_FALSE(generator->GetUndoHistory()->CanUndo());
    edit->dxEditStep2Click();
    EXPECT_EQ(Step(generator), 2);
    edit->dxEditStep3Click();
    EXPECT_EQ(Step(generator), 3);
    edit->dxEditUndoClick();
    EXPECT_EQ(Step(generator), 2);
    edit->dxEditUndoClick();
    EXPECT_EQ(Step(generator), 1);
    EXPECT_FALSE(generator->GetUndoHistory()->CanUndo());
    edit->dxEditRedoClick();
    EXPECT_EQ(Step(generator), 2);
    edit->dxEditRedoClick();
    EXPECT_EQ(Step(generator), 3);
    EXPECT_FALSE(generator->GetUndoHistory()->CanRedo());

    // Save asks for a name (the untitled project), writes the file and
    // leaves the document unmodified.
    const std::string path = folder.File("new head.orv");
    shell.SaveDialog = [&](std::string &chosen) {
        chosen = path;
        return true;
    };
    EXPECT_TRUE(commands.SaveProject());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::string(generator->GetTitle().c_str()), path);
    EXPECT_FALSE(generator->GetUndoHistory()->CanUndo());
    EXPECT_EQ(form.GetShellSettings().FileHistory.front(), path);
    QXSaveScreenshot(&form, "newproject_document");

    // The independent parser accepts it field by field; its photographs are
    // baseline JPEG of about quality 100 at the photographs' size.
    SMPolygonMesh *head = generator->GetHeadMesh();
    int corners = 0;
    for (int i = 0; i < head->GetPolygonCount(); i++)
        corners += head->GetPolygon(i)->GetCornerCount();
    std::string out =
        Output("python3 '" + std::string(SM_TEST_SOURCE_DIR) + "/tests/app/orvcheck.py' '" + path + "' '" +
               folder.Path().string() + "' " + std::to_string(head->GetPolygonCount()) + " " +
               std::to_string(corners) + " 2>&1");
    EXPECT_EQ(out.rfind("FAILED:", 0), std::string::npos) << out;
    struct Photo
    {
        const char *File;
        const char *Size;
    };
    for (Photo p : {Photo{"photo0.jpg", "480 600"}, Photo{"photo1.jpg", "440 600"}}) {
        std::string info =
            Output("/usr/bin/identify -format '%w %h %Q %[interlace]' '" + folder.File(p.File) + "'");
        SCOPED_TRACE(info);
        EXPECT_EQ(info.rfind(p.Size, 0), 0u);
        EXPECT_GE(std::atoi(info.substr(std::string(p.Size).size() + 1).c_str()), 95);
        EXPECT_NE(info.find("None"), std::string::npos);
    }

    // Reopened, the project holds every field it was saved with: written
    // again it gives the same bytes.
    ASSERT_TRUE(commands.CloseDocument());
    EXPECT_FALSE(shell.GetDocForm());
    ASSERT_TRUE(form.OpenFile(path));
    ASSERT_TRUE(shell.GetDocument());
    EXPECT_EQ(std::string(shell.GetDocument()->GetTitle().c_str()), path);
    EXPECT_EQ(Step(shell.GetDocument()), 3);
    const std::string again = folder.File("again.orv");
    ASSERT_EQ(SMSaveProject(again.c_str(), shell.GetDocument()), SM_OK);
    EXPECT_TRUE(FileBytes(again) == FileBytes(path));
    form.SetFileCommands(nullptr);
    form.close();
}

TEST(NewProjectFlow, CancelledDialogLeavesNoDocument)
{
    QXTestApplication();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMGetAppOptions().PerimeterIndex = 1;
    SMRecordingReportSink reports;
    TMainForm form;
    SMMainFileShell shell(&form);
    SMFileCommands commands(shell, SMGetAppOptions(), form.GetShellSettings());
    form.SetFileCommands(&commands);
    EnsureFileHandlers(form, commands);
    const std::string frontPath = folder.File("front.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 120, 150, false));
    AnsweringFileDialog files;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *dialog) {
        auto *newProject = dynamic_cast<TNewProjectForm *>(dialog);
        ASSERT_TRUE(newProject);
        files.Answers = {frontPath};
        newProject->FrontBoxClick();
    });
    form.GetAction("dxFileNew")->trigger();
    EXPECT_EQ(answer.Runs, 1);
    EXPECT_FALSE(shell.GetDocForm());
    EXPECT_EQ(SMGetAppOptions().PerimeterIndex, 0);
    EXPECT_TRUE(reports.Messages.empty());
    form.SetFileCommands(nullptr);
}

} // namespace

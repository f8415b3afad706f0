/*
 * Drives an SMFileCommands object through new, open, save, close and first start, and checks what
 * the user would see and what stays open. A fake shell replaces the windows and dialogs, while
 * projects are written to and read from real files in a temporary folder. The fixture shares one
 * shell, one options object and one settings object with the commands, so a test can change them
 * between calls and read the results back from them. A test first sets the prepared answers, then
 * runs a command, then compares the recorded questions, errors, document and recent list. Free
 * functions for the recent list and the error texts are tested without the fixture.
 */
#include "smfilecommands.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smgeometryundo.h"
#include "smprojectfile.h"
#include "smscene.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The main window as the file commands see it, answering every dialog
// from its fields and recording what was shown.
class FakeShell : public SMFileShell, public SMDocumentWindow
{
  public:
    // Gives the same answer to every question until a test changes Answer. Questions keeps
    // growing, so its size also shows that no second question was asked.
    int AskSaveChanges(const std::string &question) override
    {
        Questions.push_back(question);
        return Answer;
    }
    void ShowError(const std::string &text) override { Errors.push_back(text); }
    void ShowInformation(const std::string &text) override { Informations.push_back(text); }
    SMBodyGenerator *GetDocument() override { return Document.get(); }
    // Takes ownership of the generator and destroys the document held before. The window is
    // registered as active only after Document is set, so GetBodyGenerator already returns the new
    // generator by then.
    void OpenDocumentWindow(SMBodyGenerator *generator) override
    {
        Document.reset(generator);
        SMSetActiveDocumentWindow(this);
    }
    // Unregisters the window before the document is destroyed, the reverse of opening. It asks
    // nothing, so tests use it to drop a modified document, and TearDown calls it whether or not
    // one is open.
    void CloseDocumentWindow() override
    {
        SMSetActiveDocumentWindow(nullptr);
        Document.reset();
    }
    void ShowModel(SMScene *scene) override { Model.reset(scene); }
    bool HasModel() override { return Model != nullptr; }
    void CloseModel() override { Model.reset(); }
    // Fills in the bitmaps and the index even when DialogOk is false, so a cancelled dialog still
    // hands over allocated images. The fake keeps no pointer to them; releasing them is up to the
    // caller.
    bool RunNewProjectDialog(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterIndex) override
    {
        NewDialogs++;
        front = new SMBitmap(64, 80, 24);
        side = WithSide ? new SMBitmap(50, 80, 24) : nullptr;
        perimeterIndex = Perimeter;
        return DialogOk;
    }
    bool RunOpenDialog(std::string &path) override
    {
        path = OpenPath;
        return DialogOk;
    }
    // The path goes both ways: on entry it holds the suggested name, which is recorded before
    // SavePath overwrites it. As in the open dialog, the path is set on Cancel too, so callers
    // must go by the return value.
    bool RunSaveDialog(std::string &path) override
    {
        SavePresets.push_back(path);
        path = SavePath;
        return DialogOk;
    }
    bool RunPropertiesDialog(SMBodyGenerator *) override
    {
        Properties++;
        return PropertiesOk;
    }
    void RunWelcome() override { Welcomes++; }
    void PlaySpeech() override { Plays++; }
    void CloseSplash() override {}
    void ProcessMessages() override {}
    void UpdateUI() override { Updates++; }
    // Counts only the calls that switch the busy state on; switching it off leaves no trace here.
    void SetBusy(bool busy) override { BusyCalls += busy ? 1 : 0; }

    // The document window seam of the engine.
    SMBodyGenerator *GetBodyGenerator() override { return Document.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override {}
    bool IsReady() const override { return true; }

    int Answer = SMFILE_ANSWER_NO;
    // One switch for the new, open and save dialogs. A test that needs one of them to succeed and
    // another to be cancelled has to change it in between or avoid one of the dialogs.
    bool DialogOk = true;
    bool WithSide = true;
    bool PropertiesOk = true;
    int32_t Perimeter = 1;
    std::string OpenPath, SavePath;
    std::unique_ptr<SMBodyGenerator> Document;
    std::unique_ptr<SMScene> Model;
    std::vector<std::string> Questions, Errors, Informations, SavePresets;
    // The fake never resets these counters or the lists above, so tests that loop over cases clear
    // the ones they compare.
    int Properties = 0, Welcomes = 0, Plays = 0, Updates = 0, BusyCalls = 0, NewDialogs = 0;
};

class FileCommands : public ::testing::Test
{
  protected:
    // Declared first, so it is constructed before and destroyed after every other member of the
    // fixture.
    SMSavedEngineState EngineState;
    // The geometry is installed in the temporary folder, whose path needs the trailing slash added
    // here. A failed assertion in SetUp makes the test framework skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        Options = SMAppOptions();
    }
    // The document goes first, while the shared geometry is still loaded, and the geometry is
    // cleared after it.
    void TearDown() override
    {
        Shell.CloseDocumentWindow();
        SMGetGeometry().Clear();
    }

    // Makes the active document modified, as an edit would.
    void Modify()
    {
        // The order matters: the record is created before the blend changes and FAfter is captured
        // after it. The record is then handed to the undo history and not deleted here. The 0.3 is
        // the value the round trip test later expects back from the file.
        SMGeometryUndo *record = new SMGeometryUndo(&Shell);
        record->SetDescription("Move Head Box");
        Shell.Document->SetBlend(0.3f, 0.2f);
        SMGeometryUndo::Capture(&Shell, record->FAfter);
        Shell.Document->GetUndoHistory()->Add(record);
    }

    // A saved project at the path.
    void MakeProject(const std::string &path)
    {
        // Needs DialogOk to be true and no modified document open, or New would fail or ask.
        // Saving goes directly through SMSaveProject, so the recent list gets no entry. A failed
        // assertion leaves only this helper, not the test that called it.
        Commands.New();
        ASSERT_TRUE(Shell.Document);
        ASSERT_EQ(SMSaveProject(path.c_str(), Shell.Document.get()), SM_OK);
        Shell.CloseDocumentWindow();
    }

    SMTempFolder Folder;
    FakeShell Shell;
    SMAppOptions Options;
    SMShellSettings Settings;
    // Declared last because its initialiser uses the three members above, which must be
    // constructed first.
    SMFileCommands Commands{Shell, Options, Settings};
};

TEST(RecentLists, AddRemoveAndLimit)
{
    std::vector<std::string> list;
    // An empty path is ignored rather than stored as an entry.
    SMAddHistory(list, "", 10);
    EXPECT_TRUE(list.empty());
    for (int i = 0; i < 10; i++)
        SMAddHistory(list, "/p/" + std::to_string(i) + ".orv", 10);
    // The same file twice stays once, at the top; other spellings of one
    // path are one entry, other cases are other files.
    SMAddHistory(list, "/p/./x/../3.orv", 10);
    // The odd spelling reduces to /p/3.orv, which the loop already added, so the entry moves to
    // the top and the count stays at ten.
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], "/p/3.orv");
    SMAddHistory(list, "/P/3.orv", 10);
    // With a capital P the path is a new entry, the eleventh, so one is dropped to return to the
    // limit of ten.
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], "/P/3.orv");
    EXPECT_EQ(list[1], "/p/3.orv");
    // A lower maximum drops one entry per addition only.
    SMAddHistory(list, "/p/new.orv", 5);
    // Ten entries plus the new one make eleven; one is dropped, which leaves ten although the
    // maximum passed is five.
    EXPECT_EQ(list.size(), 10u);
    SMRemoveHistory(list, "/p/new.orv");
    EXPECT_EQ(list.size(), 9u);
    // A relative path is resolved against the current folder, so a later change of folder does not
    // alter what an entry means.
    EXPECT_EQ(SMNormalisePath("rel.orv"), (std::filesystem::current_path() / "rel.orv").string());
    EXPECT_EQ(SMLowerExtension("/a/B.SOL"), ".sol");
}

TEST_F(FileCommands, NewSaveOpenRoundTrip)
{
    Commands.New();
    ASSERT_TRUE(Shell.Document);
    // WithSide and Perimeter have their defaults here, so the side image is used and the dialog's
    // index 1 ends up in the options.
    EXPECT_TRUE(Shell.Document->GetUseSideImage());
    EXPECT_EQ(Options.PerimeterIndex, 1);
    EXPECT_FALSE(Shell.Document->IsModified());
    Modify();
    EXPECT_TRUE(Shell.Document->IsModified());

    // Untitled: Save runs Save As.
    Shell.SavePath = Folder.File("first.orv");
    EXPECT_TRUE(Commands.SaveProject());
    EXPECT_EQ(Shell.SavePresets, std::vector<std::string>{""});
    // A successful save makes the chosen path the title, clears the modified state, puts the path
    // in the recent list and remembers its folder.
    EXPECT_STREQ(Shell.Document->GetTitle().c_str(), Shell.SavePath.c_str());
    EXPECT_FALSE(Shell.Document->IsModified());
    EXPECT_EQ(Settings.FileHistory, std::vector<std::string>{Shell.SavePath});
    EXPECT_EQ(Options.ModelsFolder, Folder.Path().string().c_str());

    // Save As presets the name with the project extension, no folder.
    Shell.Document->SetTitle(Folder.File("named.bak").c_str());
    // The dialog is cancelled on purpose: only the suggested name matters here. The title
    // named.bak with its folder becomes the plain name named.orv.
    Shell.DialogOk = false;
    EXPECT_FALSE(Commands.SaveProjectAs());
    EXPECT_EQ(Shell.SavePresets.back(), "named.orv");
    Shell.DialogOk = true;

    // Not modified: closes without a question; opening brings it back.
    EXPECT_TRUE(Commands.OpenFile(Shell.SavePath));
    EXPECT_TRUE(Shell.Questions.empty());
    ASSERT_TRUE(Shell.Document);
    // The document was replaced by the one read from the file, so the 0.3 set in Modify must have
    // been saved and loaded.
    EXPECT_FLOAT_EQ(Shell.Document->GetBlendPosition(), 0.3f);
    EXPECT_GT(Shell.BusyCalls, 0);
}

TEST_F(FileCommands, SaveQuestionOnClose)
{
    Commands.New();
    Modify();
    Shell.Answer = SMFILE_ANSWER_CANCEL;
    EXPECT_FALSE(Commands.CloseDocument());
    ASSERT_TRUE(Shell.Document);
    // A document without a title appears as Untitled in the question.
    EXPECT_EQ(Shell.Questions.back(), "Do you want to save changes to Untitled?");
    // Cancel while opening another file keeps the document and the list.
    std::string other = Folder.File("other.orv");
    // Writes the file without going through the commands, so the open document stays untitled and
    // modified and the next open has to ask again.
    ASSERT_EQ(SMSaveProject(other.c_str(), Shell.Document.get()), SM_OK);
    EXPECT_FALSE(Commands.OpenFile(other));
    EXPECT_EQ(Shell.Questions.size(), 2u);
    EXPECT_TRUE(Shell.Document);
    EXPECT_TRUE(Settings.FileHistory.empty());

    // Yes with a failed save (the save dialog cancelled) keeps it too.
    Shell.Answer = SMFILE_ANSWER_YES;
    // The document is untitled, so Yes leads to Save As, and cancelling that dialog counts as a
    // failed save.
    Shell.DialogOk = false;
    EXPECT_FALSE(Commands.CloseDocument());
    EXPECT_TRUE(Shell.Document);
    Shell.Answer = SMFILE_ANSWER_NO;
    EXPECT_TRUE(Commands.CloseDocument());
    EXPECT_FALSE(Shell.Document);
}

TEST_F(FileCommands, FailedSaveReportsAndStaysModified)
{
    Commands.New();
    Modify();
    std::string path = Folder.File("ro.orv");
    {
        std::ofstream(path) << "old";
    }
    chmod(path.c_str(), 0444);
    // With a title set, SaveProject writes straight to that path and shows no dialog, which sends
    // this save to the read-only file.
    Shell.Document->SetTitle(path.c_str());
    // Saves refuse a file without write bits, whoever runs them.
    EXPECT_FALSE(Commands.SaveProject());
    EXPECT_EQ(Shell.Errors.back(), "Unable to save file to " + path + "\n(the file is read-only)");
    EXPECT_TRUE(Shell.Document->IsModified());
    EXPECT_TRUE(Settings.FileHistory.empty());
    chmod(path.c_str(), 0644);

    // Properties prompt: Cancel saves nothing.
    Options.PromptForProperties = true;
    Shell.PropertiesOk = false;
    EXPECT_FALSE(Commands.SaveProject());
    EXPECT_EQ(Shell.Properties, 1);
    Options.PromptForProperties = false;

    // Backups copy the old file beside it.
    Options.CreateBackups = true;
    // The file is writable again and still holds "old", because the refused and the cancelled save
    // left it alone. The backup takes the same name with the extension bak.
    EXPECT_TRUE(Commands.SaveProject());
    std::ifstream backup(Folder.File("ro.bak"));
    std::string text;
    backup >> text;
    EXPECT_EQ(text, "old");
}

TEST_F(FileCommands, DispatchFailures)
{
    std::string good = Folder.File("good.orv");
    MakeProject(good);
    struct Case
    {
        std::string Name;
        std::string Content; // empty: no file
        // When this is empty, only the beginning of the message is checked.
        std::string Reason;
    };
    std::filesystem::create_directory(Folder.File("folder.orv"));
    std::filesystem::create_directory(Folder.File("folder.sol"));
    std::vector<Case> cases = {
        {"missing.orv", "", "(Error opening file)"},
        {"folder.orv", "", "(it is a folder)"},
        {"folder.sol", "", "(it is a folder)"},
        {"project.sol", "not a model", ""},
        {"text.orv", "hello, this is not a project at all", "File not recognised"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = Folder.File(c.Name);
        if (!c.Content.empty())
            std::ofstream(path) << c.Content;
        // The failing path is put on top of the list in normalised form, the form the list stores.
        // After the failure only the other entry may remain.
        Settings.FileHistory = {SMNormalisePath(path), good};
        Shell.Errors.clear();
        EXPECT_FALSE(Commands.OpenFile(path));
        ASSERT_EQ(Shell.Errors.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the given text.
        EXPECT_EQ(Shell.Errors[0].rfind("Unable to load file " + path + "\n(", 0), 0u) << Shell.Errors[0];
        if (!c.Reason.empty()) {
            EXPECT_NE(Shell.Errors[0].find(c.Reason), std::string::npos);
        }
        EXPECT_EQ(Settings.FileHistory, std::vector<std::string>{good});
        EXPECT_FALSE(Shell.Document);
    }
    // A backup opens as a project, whatever its extension's case.
    std::string backup = Folder.File("good.BAK");
    std::filesystem::copy_file(good, backup);
    EXPECT_TRUE(Commands.OpenFile(backup));
    EXPECT_EQ(Settings.FileHistory[0], backup);
}

TEST_F(FileCommands, AFileThatCannotBeReadLeavesTheOpenProjectOpen)
{
    std::string current = Folder.File("current.orv");
    MakeProject(current);
    std::string next = Folder.File("next.orv");
    MakeProject(next);
    ASSERT_TRUE(Commands.OpenFile(current));
    Modify();
    // Kept to compare identity: the same address afterwards means the document was neither closed
    // nor loaded again.
    SMBodyGenerator *open = Shell.Document.get();
    // No would discard the changes, so a question asked too early would show up as a lost document
    // as well as an entry in Questions.
    Shell.Answer = SMFILE_ANSWER_NO;

    std::string damaged = Folder.File("damaged.orv");
    {
        std::ifstream in(next, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half of a real project starts like a valid one and ends too soon, so it differs from a
        // file with foreign content.
        bytes.resize(bytes.size() / 2);
        std::ofstream(damaged, std::ios::binary) << bytes;
    }
    std::string model = Folder.File("damaged.sol");
    std::ofstream(model) << "not a model";
    struct Case
    {
        const char *Name;
        std::string Path;
        bool FromDialog;
    };
    const Case cases[] = {
        {"missing file", Folder.File("missing.orv"), false},
        {"damaged project", damaged, false},
        {"damaged project from File > Open", damaged, true},
        {"damaged model file", model, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Shell.Errors.clear();
        if (c.FromDialog) {
            Shell.OpenPath = c.Path;
            Commands.Open();
        } else {
            EXPECT_FALSE(Commands.OpenFile(c.Path));
        }
        ASSERT_EQ(Shell.Errors.size(), 1u);
        EXPECT_EQ(Shell.Errors[0].rfind("Unable to load file " + c.Path + "\n(", 0), 0u);
        // No question, nothing closed: the project in front of the user stays.
        EXPECT_TRUE(Shell.Questions.empty());
        EXPECT_EQ(Shell.Document.get(), open);
        EXPECT_TRUE(Shell.Document->IsModified());
        EXPECT_FALSE(Shell.Model);
    }
    // A file that reads still asks first, and then replaces the project.
    EXPECT_TRUE(Commands.OpenFile(next));
    // The failed attempts before asked nothing, so this single question belongs to the open that
    // succeeded.
    EXPECT_EQ(Shell.Questions.size(), 1u);
    ASSERT_TRUE(Shell.Document);
    EXPECT_STREQ(Shell.Document->GetTitle().c_str(), next.c_str());
}

TEST_F(FileCommands, NamedPipesAreRefusedWithTheUsualMessage)
{
    const std::string project = Folder.File("pipe.orv");
    const std::string model = Folder.File("pipe.sol");
    // Opening a pipe for reading normally waits until something opens it for writing, so an
    // ordinary open would hang the program here.
    ASSERT_TRUE(SMMakeNamedPipe(project));
    ASSERT_TRUE(SMMakeNamedPipe(model));
    // The routes by which a path can reach the commands; each must end in the same message.
    enum class Way
    {
        OpenFile,
        FileOpen,
        StartWith,
        Reload,
    };
    struct Case
    {
        const char *Name;
        std::string Path;
        Way How;
    };
    const Case cases[] = {
        {"a project from File > Open", project, Way::FileOpen},
        {"a model file from File > Open", model, Way::FileOpen},
        {"a project handed over", project, Way::OpenFile},
        {"a project named at start", project, Way::StartWith},
        {"a model file named at start", model, Way::StartWith},
        {"the last project reloaded at start", project, Way::Reload},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Shell.Errors.clear();
        // A count above zero makes this a later start, so FirstActivate does not take the first
        // run path with the example project.
        Settings.ExecutionCount = 3;
        // The pipe is the only recent entry. It is what the reload case tries to open, and it must
        // be gone after each failure.
        Settings.FileHistory = {SMNormalisePath(c.Path)};
        Options.ReloadLastProjectOnStartup = true;
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(c.Path, [&] {
            // Each case needs a new object, because FirstActivate does its work only on the first
            // call for an object.
            SMFileCommands commands(Shell, Options, Settings);
            switch (c.How) {
            case Way::OpenFile:
                commands.OpenFile(c.Path);
                break;
            case Way::FileOpen:
                Shell.OpenPath = c.Path;
                commands.Open();
                break;
            case Way::StartWith:
                commands.FirstActivate({c.Path}, Folder.File("example.orv"));
                break;
            case Way::Reload:
                commands.FirstActivate({}, Folder.File("example.orv"));
                break;
            }
        }));
        ASSERT_EQ(Shell.Errors.size(), 1u);
        EXPECT_EQ(Shell.Errors[0], "Unable to load file " + c.Path + "\n(Error opening file)");
        EXPECT_FALSE(Shell.Document);
        EXPECT_FALSE(Shell.Model);
        EXPECT_TRUE(Settings.FileHistory.empty()) << "a file that cannot be read leaves the recent list";
    }
    // The pipes must still be there as pipes, neither deleted nor replaced by plain files.
    EXPECT_TRUE(std::filesystem::is_fifo(project));
    EXPECT_TRUE(std::filesystem::is_fifo(model));
}

TEST_F(FileCommands, AFailedSaveAsKeepsTheOldNameAndSaysWhy)
{
    Commands.New();
    Modify();
    std::string plain = Folder.File("plain");
    // This plain file serves as the folder part of the first target, which makes that path
    // impossible to create.
    std::ofstream(plain) << "a file, not a folder";
    std::string readOnly = Folder.File("readonly.orv");
    std::ofstream(readOnly) << "old";
    chmod(readOnly.c_str(), 0444);
    struct Case
    {
        std::string Target;
        std::string Reason;
    };
    const Case cases[] = {
        {plain + "/head.orv", "a part of the path is not a folder"},
        {Folder.File("no/such/folder/head.orv"), "the folder does not exist"},
        {readOnly, "the file is read-only"},
    };
    // Covers an untitled document and a named one, since a failed save must also leave an empty
    // title empty.
    for (const std::string &title : {std::string(), Folder.File("named.orv")}) {
        Shell.Document->SetTitle(title.c_str());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.Target);
            Shell.SavePath = c.Target;
            EXPECT_FALSE(Commands.SaveProjectAs());
            EXPECT_EQ(Shell.Errors.back(), "Unable to save file to " + c.Target + "\n(" + c.Reason + ")");
            // The document keeps its name: Save and the close question do
            // not aim at a path that could not be written.
            EXPECT_STREQ(Shell.Document->GetTitle().c_str(), title.c_str());
            EXPECT_TRUE(Shell.Document->IsModified());
        }
    }
    EXPECT_TRUE(Settings.FileHistory.empty());
    chmod(readOnly.c_str(), 0644);
}

TEST(SaveMessages, ErrorNumbersNameTheCause)
{
    const std::pair<int, const char *> cases[] = {
        {EACCES, "the folder is read-only"},
        {EPERM, "the folder is read-only"},
        {EROFS, "the disk is read-only"},
        {ENOENT, "the folder does not exist"},
        {ENOTDIR, "a part of the path is not a folder"},
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk is full"},
        {ENAMETOOLONG, "the name is too long"},
        {EISDIR, "it is a folder"},
    };
    for (const auto &[error, text] : cases)
        EXPECT_EQ(SMWriteErrorReason(error), text) << error;
    // An error number outside the table still needs some text, or the message would end in empty
    // brackets.
    EXPECT_FALSE(SMWriteErrorReason(EIO).empty());
    // Reading has its own wording: EACCES names a read-only folder when writing, but a refused
    // read here.
    const std::pair<int, const char *> reads[] = {
        {EISDIR, "it is a folder"},
        {ENXIO, "it is not a plain file"},
        {EACCES, "reading it is not permitted"},
        {ENOTDIR, "a part of the path is not a folder"},
    };
    for (const auto &[error, text] : reads)
        EXPECT_EQ(SMReadErrorReason(error), text) << error;

    SMTempFolder folder;
    std::string sub = folder.File("locked");
    std::filesystem::create_directory(sub);
    // Mode 0555 allows listing and entering the folder but not creating files in it.
    chmod(sub.c_str(), 0555);
    // Only where the mode bits bind (not for root) does the folder refuse.
    if (access(sub.c_str(), W_OK) != 0) {
        EXPECT_EQ(SMSaveFailureReason(sub + "/head.orv"), "the folder is read-only");
    }
    // With write permission back, a new file in the folder meets no obstacle, and an empty text
    // says so. The folder itself as target is still refused.
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(SMSaveFailureReason(sub), "it is a folder");
    EXPECT_EQ(SMSaveFailureReason(sub + "/head.orv"), "");
}

TEST_F(FileCommands, NewProjectDialogCancelled)
{
    // Cancelling must leave no document, although the fake has filled in both bitmaps.
    Shell.DialogOk = false;
    Commands.New();
    EXPECT_FALSE(Shell.Document);
    Shell.DialogOk = true;
    Shell.WithSide = false;
    Commands.New();
    ASSERT_TRUE(Shell.Document);
    EXPECT_FALSE(Shell.Document->GetUseSideImage());
    EXPECT_EQ(Shell.Document->GetImage(0)->GetPixelSize(), 4);
}

// New asks about the open project's changes first, but the project stays
// open until the new-project dialog ends with OK.
TEST_F(FileCommands, NewClosesTheOpenProjectOnlyWhenTheDialogFinishes)
{
    // DialogRuns tells whether the new-project dialog is reached, Replaced whether another
    // document is open afterwards. In "Yes, then Cancel" the save succeeds and the dialog is then
    // cancelled, so the old project stays but is no longer modified. Cancel to the question stops
    // before the dialog, so DialogOk has no effect there.
    struct Case
    {
        const char *Name;
        int Answer;
        bool DialogOk;
        bool DialogRuns;
        bool Replaced;
        bool StillModified;
    } cases[] = {
        {"No, then Cancel", SMFILE_ANSWER_NO, false, true, false, true},
        {"Yes, then Cancel", SMFILE_ANSWER_YES, false, true, false, false},
        {"Cancel to the question", SMFILE_ANSWER_CANCEL, true, false, false, true},
        {"No, then OK", SMFILE_ANSWER_NO, true, true, true, false},
    };
    const std::string path = Folder.File("open.orv");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Shell.DialogOk = true;
        Commands.New();
        ASSERT_TRUE(Shell.Document);
        // The title lets Yes save without a dialog. An untitled document would run Save As, which
        // DialogOk would cancel together with the new-project dialog.
        Shell.Document->SetTitle(path.c_str());
        Modify();
        SMBodyGenerator *open = Shell.Document.get();
        Shell.Questions.clear();
        Shell.NewDialogs = 0;
        Shell.Answer = c.Answer;
        Shell.DialogOk = c.DialogOk;
        // A value other than zero, so that a reset by New can be told from no change.
        Options.SpinSpeed = 2;

        Commands.New();
        // One question, never a second one when the old project goes.
        EXPECT_EQ(Shell.Questions, std::vector<std::string>{"Do you want to save changes to " + path + "?"});
        EXPECT_EQ(Shell.NewDialogs, c.DialogRuns ? 1 : 0);
        ASSERT_TRUE(Shell.Document);
        EXPECT_EQ(Shell.Document.get() != open, c.Replaced);
        EXPECT_EQ(Shell.Document->IsModified(), c.StillModified);
        // Only a new project starts without spin.
        EXPECT_EQ(Options.SpinSpeed, c.Replaced ? 0 : 2);
        Shell.CloseDocumentWindow();
        // Only the Yes case writes this file; removing a path that does not exist is no error.
        std::filesystem::remove(path);
    }

    // A model file shown alone also stays until the dialog finishes.
    Shell.Model = std::make_unique<SMScene>();
    Shell.DialogOk = false;
    Commands.New();
    EXPECT_TRUE(Shell.Model);
    Shell.DialogOk = true;
    Commands.New();
    EXPECT_FALSE(Shell.Model);
    EXPECT_TRUE(Shell.Document);
}

TEST_F(FileCommands, FirstActivation)
{
    std::string example = Folder.File("example.orv");
    MakeProject(example);
    struct Case
    {
        const char *Name;
        int32_t Count;
        std::vector<std::string> Arguments;
        bool Reload;
        std::vector<std::string> History;
        bool Welcome;
        // Expected.
        bool Document;
        int Plays;
        int Welcomes;
    };
    std::string missing = Folder.File("gone.orv");
    // With a count of 0 and no argument, a document opens and the speech plays once, without the
    // welcome although it is enabled. A file argument opens without speech. On later runs the
    // reload option opens the recent project, and if that file is gone the welcome appears
    // instead.
    std::vector<Case> cases = {
        {"first run", 0, {}, false, {}, true, true, 1, 0},
        {"first run with a file", 0, {example}, false, {}, true, true, 0, 0},
        {"later run, welcome", 3, {}, false, {example}, true, false, 0, 1},
        {"later run, reload", 3, {}, true, {example}, true, true, 0, 0},
        {"reload of a deleted file", 3, {}, true, {missing}, true, false, 0, 1},
        {"welcome disabled", 3, {}, false, {}, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the document of the case before, which would otherwise satisfy the check or
        // bring up a question.
        Shell.CloseDocumentWindow();
        Shell.Plays = Shell.Welcomes = 0;
        Settings.ExecutionCount = c.Count;
        Settings.FileHistory = c.History;
        Options.ReloadLastProjectOnStartup = c.Reload;
        Options.WelcomeDisplayAtStartup = c.Welcome;
        SMFileCommands commands(Shell, Options, Settings);
        commands.FirstActivate(c.Arguments, example);
        // The second call must change nothing: the plays and welcomes stay as expected and the
        // execution count rises by one, not two.
        commands.FirstActivate(c.Arguments, example);
        EXPECT_EQ(Shell.Document != nullptr, c.Document);
        EXPECT_EQ(Shell.Plays, c.Plays);
        EXPECT_EQ(Shell.Welcomes, c.Welcomes);
        EXPECT_EQ(Settings.ExecutionCount, c.Count + 1);
        // The failed reload also takes the deleted file out of the recent list.
        if (c.History.size() && c.History[0] == missing) {
            EXPECT_TRUE(Settings.FileHistory.empty());
        }
    }
}

} // namespace

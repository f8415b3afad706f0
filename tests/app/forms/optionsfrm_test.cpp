/*
 * Runs the options dialog with a scripted user and checks what reaches the global options, the two
 * recent lists and the main window's callbacks. Usually the options are set first, the form is
 * built, and an SMModalAnswer then acts on the form's controls while Execute runs; the stored
 * values are read once Execute has returned. The global options are state shared by the whole
 * program, which is why the fixture saves and restores them. Two tests need no modal run: one
 * clicks Browse against a replaced file dialog service, the other calls show directly.
 */
#include "optionsfrm.h"

#include "smenginestate.h"
#include "smfiledialog.h"
#include "smformstest.h"
#include "smshell.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

namespace {

// The main window's side of the dialog: two recent lists and recorders for
// the renderer steps and the command refresh.
struct MainWindowStandIn
{
    // The lambdas capture this and Target points at the two lists, so the object must stay where
    // it was built and outlive the form. Both lists start with eight entries, entry 0 being the
    // most recent. A renderer callback that is not asked for stays unset, and the dialog then has
    // to leave that step out.
    MainWindowStandIn(bool document, bool player)
    {
        for (int i = 0; i < 8; ++i) {
            Files.push_back("/p/project" + std::to_string(i) + ".orv");
            Sounds.push_back("/s/sound" + std::to_string(i) + ".wav");
        }
        Target.FileHistory = &Files;
        Target.AudioHistory = &Sounds;
        if (document)
            Target.RecreateDocumentRenderer = [this] { Steps += "document;"; };
        if (player)
            Target.SetPlayerRenderer = [this](int type) { Steps += "player " + std::to_string(type) + ";"; };
        Target.UpdateUI = [this] { Steps += "refresh;"; };
    }
    std::vector<std::string> Files;
    std::vector<std::string> Sounds;
    // The callbacks append to this one string, so a comparison checks their order and number as
    // well as which of them ran.
    std::string Steps;
    SMOptionsTarget Target;
};

// Puts the options back as they were after each test.
class OptionsTest : public ::testing::Test
{
  protected:
    // Google Test builds a new fixture for each test, so the state is saved before SetUp and put
    // back when the fixture is destroyed, also after a failed check.
    SMSavedEngineState EngineState;
    void SetUp() override { QXTestApplication(); }
};

} // namespace

TEST_F(OptionsTest, OKStoresTrimsTheRecentListsAndAppliesCancelChangesNothing)
{
    struct Case
    {
        const char *Name;
        bool OK;
        bool Document, Player;
        int Entries;      // typed into the history count
        bool Lists;       // the recent-lists box as left by the user
        size_t ListsLeft; // entries each list keeps
        const char *Steps;
    };
    // Eight entries meet each count: 3 keeps three, 20 keeps all eight because a higher limit adds
    // nothing, and switching the lists off empties them although the count stays at 10. The third
    // case sets no renderer callback, so it expects the refresh alone.
    const Case cases[] = {
        {"lowered to 3", true, true, true, 3, true, 3, "document;player 1;refresh;"},
        {"cancelled", false, true, true, 3, true, 8, ""},
        {"lists switched off", true, false, false, 10, false, 0, "refresh;"},
        {"raised beyond the lists", true, false, true, 20, true, 8, "player 1;refresh;"},
    };
    for (const Case &c : cases) {
        SMAppOptions &options = SMGetAppOptions();
        // An accepted round overwrites these three values, so they are set again for each case.
        options.RecentlyUsedFileLists = true;
        options.RecentlyUsedFileListMaxEntries = 10;
        options.RendererType = 2;
        MainWindowStandIn main(c.Document, c.Player);
        TOptionsForm form(nullptr, main.Target);
        // Declared after the form it refers to, so it is destroyed first and the earlier runner is
        // back before the form goes. Its function runs inside Execute, when the controls already
        // show the options.
        SMModalAnswer answer(c.OK ? QDialog::Accepted : QDialog::Rejected, [&](QDialog *) {
            EXPECT_TRUE(form.HardwareCB->isChecked()) << c.Name;
            EXPECT_EQ(form.HistoryCountEdit->GetText(), "10") << c.Name;
            form.HistoryCountEdit->SetValue(c.Entries);
            form.HistoryCB->setChecked(c.Lists);
        });
        EXPECT_EQ(form.Execute(), c.OK) << c.Name;
        EXPECT_EQ(main.Files.size(), c.ListsLeft) << c.Name;
        EXPECT_EQ(main.Sounds.size(), c.ListsLeft) << c.Name;
        // The case with the lists switched off leaves them empty, where index 0 would be out of
        // range.
        if (!main.Files.empty()) {
            EXPECT_EQ(main.Files[0], "/p/project0.orv") << c.Name; // the most recent stay
        }
        EXPECT_EQ(main.Steps, c.Steps) << c.Name;
        EXPECT_EQ(options.RecentlyUsedFileListMaxEntries, c.OK ? c.Entries : 10) << c.Name;
        EXPECT_EQ(options.RecentlyUsedFileLists, c.OK ? c.Lists : true) << c.Name;
        // A Direct3D choice becomes OpenGL once confirmed with the box ticked.
        EXPECT_EQ(options.RendererType, c.OK ? 1 : 2) << c.Name;
    }
}

// The dialog is confirmed without any edit, so filling the controls and storing them again has to
// give back the same values.
TEST_F(OptionsTest, EveryOptionPassesThroughTheDialog)
{
    SMAppOptions &options = SMGetAppOptions();
    options.ReloadLastProjectOnStartup = true;
    options.UpdatePreviewDuringEdit = false;
    options.PromptForProperties = true;
    options.CreateBackups = true;
    options.ImageEditorTitle = "gimp";
    options.ImageEditorLocation = "/usr/bin/gimp";
    options.ReloadWhenActivated = true;
    options.TextureFiltering = 1;
    options.MaxTextureSize = 1024;
    options.NewProjectTitle = "T";
    options.NewProjectCategory = "C";
    options.NewProjectAuthor = "A";
    options.NewProjectCompany = "M";
    options.NewProjectComments = "line one\r\nline two";
    // This must be a copy: options refers to the live object that Execute writes to, and a
    // reference would compare the values with themselves.
    const SMAppOptions before = options;
    MainWindowStandIn main(false, false);
    TOptionsForm form(nullptr, main.Target);
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        EXPECT_EQ(form.MaxTextureSizeCombo->count(), 8);
        EXPECT_EQ(form.MaxTextureSizeCombo->currentText(), "1024");
        // The edit box holds plain line feeds, yet the comparison after Execute expects the
        // carriage return to be there again.
        EXPECT_EQ(form.Comments->toPlainText(), "line one\nline two");
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(options.ReloadLastProjectOnStartup, before.ReloadLastProjectOnStartup);
    EXPECT_EQ(options.UpdatePreviewDuringEdit, before.UpdatePreviewDuringEdit);
    EXPECT_EQ(options.PromptForProperties, before.PromptForProperties);
    EXPECT_EQ(options.CreateBackups, before.CreateBackups);
    EXPECT_EQ(options.ImageEditorTitle, before.ImageEditorTitle);
    EXPECT_EQ(options.ImageEditorLocation, before.ImageEditorLocation);
    EXPECT_EQ(options.ReloadWhenActivated, before.ReloadWhenActivated);
    EXPECT_EQ(options.TextureFiltering, before.TextureFiltering);
    EXPECT_EQ(options.MaxTextureSize, 1024);
    EXPECT_EQ(options.RendererType, 0);
    EXPECT_EQ(options.NewProjectTitle, before.NewProjectTitle);
    EXPECT_EQ(options.NewProjectCompany, before.NewProjectCompany);
    EXPECT_EQ(options.NewProjectComments, before.NewProjectComments);
    EXPECT_EQ(main.Steps, "refresh;");
}

TEST_F(OptionsTest, ValuesFromTheSettingsOutsideTheChoicesAreShownAndStoredCorrected)
{
    struct Case
    {
        int32_t Entries, TextureSize;
        const char *ShownEntries, *ShownSize;
        int32_t StoredEntries, StoredSize;
    };
    // Counts are held within 1 to 25, so 40 becomes 25 while 0 and -7 become 1. A texture size
    // that is not among the choices becomes 512 and not the nearest one, as 4096 shows; 16 is a
    // choice and stays. The corrected values are stored although the user changes nothing.
    const Case cases[] = {
        {40, 300, "25", "512", 25, 512},
        {0, 16, "1", "16", 1, 16},
        {-7, 4096, "1", "512", 1, 512},
    };
    for (const Case &c : cases) {
        SMAppOptions &options = SMGetAppOptions();
        options.RecentlyUsedFileListMaxEntries = c.Entries;
        options.MaxTextureSize = c.TextureSize;
        TOptionsForm form;
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
            EXPECT_EQ(form.HistoryCountEdit->GetText(), c.ShownEntries);
            EXPECT_EQ(form.MaxTextureSizeCombo->currentText(), c.ShownSize);
        });
        EXPECT_TRUE(form.Execute());
        EXPECT_EQ(options.RecentlyUsedFileListMaxEntries, c.StoredEntries);
        EXPECT_EQ(options.MaxTextureSize, c.StoredSize);
    }
}

TEST_F(OptionsTest, TypedCountIsCorrectedOnReturnAndFractionsCut)
{
    TOptionsForm form;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        TQXCustomEdit *edit = form.HistoryCountEdit->GetEditPart();
        // With the old number selected, the typed digits replace it instead of being inserted into
        // it.
        edit->selectAll();
        QXType(edit, "99");
        // Return commits the typed text, so 99 is already corrected to 25 while the dialog is
        // still open.
        QXKey(edit, Qt::Key_Return);
        EXPECT_EQ(form.HistoryCountEdit->GetText(), "25");
        // No Return follows this text, so it is converted only when the dialog stores it: 7.9
        // gives 7, not 8.
        form.HistoryCountEdit->SetText("7.9");
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(SMGetAppOptions().RecentlyUsedFileListMaxEntries, 7);
}

TEST_F(OptionsTest, DefaultPropertiesAreCutToTheFileLimit)
{
    std::string longText(40000, 'q');
    TOptionsForm form;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        // The text has 32767 characters but 32768 bytes, since the last character takes two. The
        // limit of 32767 bytes would split that character, so it is dropped whole and 32766 bytes
        // remain.
        form.Company->setText(QString::fromStdString(std::string(32766, 'c') + "\xC3\xA9"));
        form.Comments->setPlainText(QString::fromStdString(longText));
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(SMGetAppOptions().NewProjectCompany, SMString(std::string(32766, 'c').c_str()));
    EXPECT_EQ(std::string(SMGetAppOptions().NewProjectComments.c_str()).size(), 32767u);
}

TEST_F(OptionsTest, BrowseFillsTheImageEditorFromTheChosenProgram)
{
    struct Chooser : SMFileDialogService
    {
        bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) override
        {
            Requests.push_back(request);
            // An empty answer plays the user who cancels; the request is recorded before that, so
            // a cancelled call can be checked too.
            if (Answer.empty())
                return false;
            fileName = Answer;
            return true;
        }
        std::vector<SMOpenFileRequest> Requests;
        std::string Answer;
    } chooser;
    SMFileDialogService *previous = SMSetFileDialogService(&chooser);
    TOptionsForm form;
    // The location is still empty here, so no starting folder is passed on, and the cancelled
    // choice must leave the field empty.
    form.ImageEditorBrowseButClick();
    ASSERT_EQ(chooser.Requests.size(), 1u);
    EXPECT_EQ(chooser.Requests[0].InitialFolder, "");
    EXPECT_EQ(chooser.Requests[0].Title, "Select Image Editor...");
    EXPECT_EQ(form.ImageEditorLocationEdit->text(), "");
    chooser.Answer = "/opt/paint/bin/painter";
    // The next request has to start in the folder of this path, /usr/local/bin, without the file
    // name.
    form.ImageEditorLocationEdit->setText("/usr/local/bin/old");
    form.ImageEditorBrowseButClick();
    EXPECT_EQ(chooser.Requests[1].InitialFolder, "/usr/local/bin");
    EXPECT_EQ(form.ImageEditorTitleEdit->text(), "painter");
    EXPECT_EQ(form.ImageEditorLocationEdit->text(), "/opt/paint/bin/painter");
    SMSetFileDialogService(previous);
}

TEST_F(OptionsTest, ShowingStartsOnGeneralWithOnlyTwoTabs)
{
    TOptionsForm form;
    EXPECT_EQ(form.windowTitle(), "Orvanta Options");
    EXPECT_EQ(form.size(), QSize(539, 310));
    // Before the form is shown isVisible would be false for every child, so isHidden is what tells
    // that these two were hidden on purpose.
    EXPECT_TRUE(form.QXWebImage2->isHidden());
    EXPECT_TRUE(form.HelpBut->isHidden());
    // Another page is selected first, so the check after show proves that showing switches back to
    // the general page.
    form.PageControl1->setCurrentWidget(form.OpenGLPage);
    form.show();
    EXPECT_EQ(form.PageControl1->currentWidget(), form.GeneralPage);
    int visibleTabs = 0;
    // The unused pages are hidden but still counted by the tab control, so the visible ones have
    // to be counted one by one.
    for (int i = 0; i < form.PageControl1->count(); ++i)
        visibleTabs += form.PageControl1->isTabVisible(i) ? 1 : 0;
    EXPECT_EQ(visibleTabs, 2);
    EXPECT_FALSE(form.PageControl1->isTabVisible(form.PageControl1->indexOf(form.ImagesPage)));
}

// The file dialogs with their information box: the preview follows the
// current file, the lines say what it is, and the dialogs answer the
// platform's open and save requests. Screenshots of a project and a picture
// being previewed go into the build folder.
#include "smpreviewdialogs.h"

#include "mainfrm.h"
#include "newprojectfrm.h"
#include "qxtestsupport.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfiledialog.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmain.h"
#include "smprojectfile.h"
#include "smreport.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

void App()
{
    QXTestApplication();
}

// Polls the condition between short turns of the event loop, so work that arrives as events, such
// as a file list filling up, can move on while the test waits. The condition is asked once more
// after the loop, so one that comes true at the deadline still counts; it must therefore bear
// being called repeatedly.
bool WaitFor(const std::function<bool()> &done, int milliseconds = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Makes an opaque gradient: red grows with x, green with y, and blue stays at 0x60. No pixel can
// be white; the centre of a 400x300 picture is 0x7F7F60, since 200 * 255 / 400 = 127. That lets
// the tests tell a drawn preview from an empty white one. The caller takes over the returned
// bitmap.
SMBitmap *Photo(int width, int height)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            bitmap->SetPixel(x, y,
                             0xFF000000u | ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | 0x60);
    return bitmap;
}

// Gives each test its own temporary folder holding one project, one JPEG and one text file.
// EngineState is the first member, so it is constructed before the others and destroyed after
// them.
class PreviewDialogs : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    static void SetUpTestSuite() { SMInitialiseLibrary(SMVERSION_LIBRARY); }
    void SetUp() override
    {
        App();
        // Options are global, and one test below changes ModelsFolder, so each test starts from
        // the defaults.
        SMGetAppOptions() = SMAppOptions();
        // The geometry must be in place before GetBody(0) is copied below. A fatal failure here
        // ends SetUp, and the test body is then not run.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        Project = Folder.File("head.orv");
        // The front photograph is 300x400 and the side one 280x400. The different widths let the
        // project test recognise the front one by its 3:4 shape.
        std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(
            new SMBody(*SMGetGeometry().GetBody(0)), nullptr, Photo(300, 400), Photo(280, 400)));
        ASSERT_TRUE(g);
        ASSERT_EQ(SMSaveProject(Project.c_str(), g.get()), SM_OK);
        Image = Folder.File("photo.jpg");
        std::unique_ptr<SMBitmap> picture(Photo(400, 300));
        // Photo makes 32-bit bitmaps; the picture is brought to 24 bits before saving, the depth
        // the picture dialog is later expected to name.
        picture->SetBitsPerPixel(24);
        SMJPGHandler jpeg;
        ASSERT_EQ(jpeg.SaveToFile(Image.c_str(), picture.get()), SM_OK);
        Text = Folder.File("notes.txt");
        SMWriteWholeFile(Text, {'h', 'i'});
    }
    // Runs before the fixture's members are destroyed, so the geometry is cleared while the folder
    // it was installed into is still there.
    void TearDown() override { SMGetGeometry().Clear(); }

    // Shows the dialog on the folder and makes the file its current one.
    void Show(SMOpenDialog &dialog, const std::string &file)
    {
        dialog.SetInitialDir(Folder.Path().string());
        dialog.resize(900, 420);
        ASSERT_TRUE(QXShowActive(&dialog));
        Select(dialog, file);
    }
    // Works in two stages: it first looks for the file in the visible list and makes it current,
    // and if that does not take within three seconds it sends the dialog's signal itself. Either
    // way the selection must end up equal to the path given, which has to be spelt as the model
    // spells it, in full.
    void Select(SMOpenDialog &dialog, const std::string &file)
    {
        // As a click would: the file becomes the list's current one once
        // the list, which fills in the background, holds it.
        WaitFor(
            [&] {
                // A Qt file dialog has several item views: a list, a tree and a sidebar. Only the
                // one that is visible and backed by the file system model counts; the cast gives
                // null for views with another model.
                for (auto *view : dialog.findChildren<QAbstractItemView *>()) {
                    auto *model = qobject_cast<QFileSystemModel *>(view->model());
                    if (!view->isVisible() || !model)
                        continue;
                    QModelIndex root = view->rootIndex();
                    for (int row = 0; row < model->rowCount(root); row++) {
                        QModelIndex index = model->index(row, 0, root);
                        // Setting the index inside the polled condition means it is tried again on
                        // each turn, so a file whose row appears late is still picked up.
                        if (model->filePath(index).toStdString() == file)
                            view->setCurrentIndex(index);
                    }
                }
                return dialog.GetSelection() == file;
            },
            3000);
        // Covers a file the list never offers or whose selection did not stick; the dialog then
        // hears of it through the same signal that the list would cause.
        if (dialog.GetSelection() != file)
            emit dialog.currentChanged(QString::fromStdString(file));
        ASSERT_EQ(dialog.GetSelection(), file);
        // repaint() draws at once instead of queueing, so the preview is current before a test
        // reads its pixels.
        dialog.GetControl(SMOPENDIALOG_PREVIEW)->repaint();
        QApplication::processEvents();
    }
    // Counts on the line labels having consecutive control numbers from SMOPENDIALOG_LINE1. A
    // hidden label gives "(hidden)", which keeps it apart from one that is visible but empty, as
    // the third line of a picture is.
    static std::string Line(SMOpenDialog &dialog, int index)
    {
        auto *label = static_cast<QLabel *>(dialog.GetControl(SMOPENDIALOG_LINE1 + index));
        return label->isVisible() ? label->text().toStdString() : std::string("(hidden)");
    }
    // Renders the preview widget and reads its middle pixel. The mask drops the alpha byte, so an
    // empty preview compares equal to 0xFFFFFF.
    static QRgb PreviewCentre(SMOpenDialog &dialog)
    {
        QWidget *preview = dialog.GetControl(SMOPENDIALOG_PREVIEW);
        QImage image = preview->grab().toImage();
        return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
    }

    SMTempFolder Folder;
    std::string Project, Image, Text;
};

TEST_F(PreviewDialogs, ProjectDialogPreviewsTheCurrentFile)
{
    SMOpenOrvDialog dialog(nullptr);
    dialog.SetFilter(SMProjectOpenFilter());
    dialog.SetTitle("Open");
    Show(dialog, Project);
    EXPECT_EQ(Line(dialog, 0), "Orvanta File");
    EXPECT_EQ(Line(dialog, 1), "Version: 1.0.37");
    EXPECT_EQ(Line(dialog, 2), "(No Preview Found)");
    ASSERT_TRUE(dialog.GetPreview());
    // The 300x400 front photograph, shrunk into the preview window.
    QSize window = dialog.GetControlSize(SMOPENDIALOG_PREVIEW);
    // The preview must leave at least 8 pixels of the window's height free.
    EXPECT_LE(dialog.GetPreview()->GetHeight(), window.height() - 8);
    // Checks that the 3:4 shape survives the shrinking. The tolerance allows for rounding to whole
    // pixels: 74x99 gives 74 * 4 / 99 = 2.99.
    EXPECT_NEAR(dialog.GetPreview()->GetWidth() * 4.0 / dialog.GetPreview()->GetHeight(), 3.0, 0.05);
    EXPECT_NE(PreviewCentre(dialog), 0xFFFFFFu);
    auto *details = static_cast<QPushButton *>(dialog.GetControl(SMOPENDIALOG_BUTTON));
    EXPECT_TRUE(details->isVisible());
    EXPECT_FALSE(details->isEnabled());
    EXPECT_EQ(details->text(), "&Details...");
    QXSaveScreenshot(&dialog, "opendialog_project");

    // A picture is no project: white preview, no lines.
    dialog.selectNameFilter(dialog.nameFilters().last());
    // The last filter was chosen first because the project filters would keep a .jpg out of the
    // list.
    Select(dialog, Image);
    EXPECT_FALSE(dialog.GetPreview());
    EXPECT_EQ(Line(dialog, 0), "(hidden)");
    EXPECT_EQ(PreviewCentre(dialog), 0xFFFFFFu);
}

TEST_F(PreviewDialogs, PictureDialogShowsSizeAndDepth)
{
    SMOpenBitmapDialog dialog(nullptr);
    dialog.SetTitle("Open Background Image...");
    // rfind with position 0 tests for a prefix: it returns 0 on a match and npos otherwise. The
    // rest of the text, the list of patterns, is left open.
    EXPECT_EQ(dialog.nameFilters().first().toStdString().rfind("Supported Formats (", 0), 0u);
    EXPECT_EQ(dialog.nameFilters().last(), "All Files (*)");
    Show(dialog, Image);
    EXPECT_EQ(Line(dialog, 0), "Size: 400x300");
    EXPECT_EQ(Line(dialog, 1), "Depth: 24 bpp");
    // Visible but empty, not hidden: a picture fills just two of the lines.
    EXPECT_EQ(Line(dialog, 2), "");
    EXPECT_NE(PreviewCentre(dialog), 0xFFFFFFu);
    QXSaveScreenshot(&dialog, "opendialog_image");

    // Unticking empties the preview at once; ticking again loads it anew.
    auto *show = static_cast<QCheckBox *>(dialog.GetControl(SMOPENDIALOG_SHOWPREVIEW));
    EXPECT_TRUE(show->isChecked());
    // click() acts as a user would, toggling the box and sending its signals, so this relies on
    // the box being ticked beforehand.
    show->click();
    dialog.GetControl(SMOPENDIALOG_PREVIEW)->repaint();
    EXPECT_FALSE(dialog.GetShowPreview());
    EXPECT_EQ(PreviewCentre(dialog), 0xFFFFFFu);
    EXPECT_EQ(Line(dialog, 0), "(hidden)");
    show->click();
    dialog.GetControl(SMOPENDIALOG_PREVIEW)->repaint();
    EXPECT_TRUE(dialog.GetShowPreview());
    EXPECT_EQ(Line(dialog, 0), "Size: 400x300");

    dialog.selectNameFilter(dialog.nameFilters().last());
    // None of these paths is a picture. The dialog still holds the photograph when the loop
    // begins, so the first pass also shows that the old preview is dropped and its lines are
    // hidden.
    for (const std::string &other : {Text, Project, Folder.File("data")}) {
        SCOPED_TRACE(other);
        Select(dialog, other);
        EXPECT_FALSE(dialog.GetPreview());
        EXPECT_EQ(Line(dialog, 1), "(hidden)");
    }
    // Asking for a control that does not exist must be harmless: the size comes back as zero and
    // the pointer as null.
    EXPECT_EQ(dialog.GetControlSize(8), QSize(0, 0));
    EXPECT_EQ(dialog.GetControl(-1), nullptr);
}

TEST_F(PreviewDialogs, OpenAndSaveKinds)
{
    SMOpenOrvDialog dialog(nullptr);
    EXPECT_EQ(dialog.GetDialogType(), dlgOpen);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    // The kind is changed on a dialog that already exists, so the modes set for opening must be
    // replaced. AnyFile lets the user type a name that does not exist yet, and the overwrite
    // question stays on.
    dialog.SetDialogType(dlgSave);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    // A save dialog keeps the information box.
    EXPECT_TRUE(dialog.GetControl(SMOPENDIALOG_GROUP)->isVisibleTo(&dialog));
}

TEST_F(PreviewDialogs, PictureFileAsksAndLoads)
{
    // Collects reports for the whole test, so the single message expected at the end also shows
    // that cancelling and a good load reported nothing.
    SMRecordingReportSink reports;
    SMString folder = "/nowhere/";
    {
        // The answer stands in for the user while the call below runs its modal dialog. Each
        // answer has its own block, so it is gone before the next one is set up. After a cancel
        // the folder must be untouched.
        SMModalAnswer cancel(QDialog::Rejected);
        EXPECT_EQ(SMOpenBitmapFile("Select Front Image...", folder), nullptr);
        EXPECT_EQ(cancel.Runs, 1);
        EXPECT_STREQ(folder.c_str(), "/nowhere/");
    }
    std::string title;
    // Builds the action run on the dialog. The title is captured by reference so the test can read
    // it afterwards; the file is captured by value because the parameter is gone by the time the
    // dialog opens.
    auto choose = [&title](const std::string &file) {
        return [&title, file](QDialog *dialog) {
            title = dialog->windowTitle().toStdString();
            static_cast<QFileDialog *>(dialog)->selectFile(QString::fromStdString(file));
        };
    };
    {
        SMModalAnswer ok(QDialog::Accepted, choose(Image));
        std::unique_ptr<SMBitmap> picture(SMOpenBitmapFile("Select Front Image...", folder));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetWidth(), 400);
        EXPECT_EQ(title, "Select Front Image...");
        // Only the start is compared, so a trailing separator in the returned folder does not
        // matter.
        EXPECT_EQ(std::string(folder.c_str()).rfind(Folder.Path().string(), 0), 0u);
    }
    {
        // A file that is not a picture is reported; the folder still moves.
        folder = "/nowhere/";
        SMModalAnswer ok(QDialog::Accepted, choose(Text));
        EXPECT_EQ(SMOpenBitmapFile("Select Side Image...", folder), nullptr);
        ASSERT_EQ(reports.Messages.size(), 1u);
        EXPECT_NE(reports.Messages[0].Text.find("Unable to load"), std::string::npos);
        EXPECT_STRNE(folder.c_str(), "/nowhere/");
    }
}

// Photographs are first looked for in the user's pictures folder (the
// examples hold none), then where the last one came from: in the background
// picture dialog and in the new-project dialog's boxes alike.
TEST_F(PreviewDialogs, PhotoDialogsStartInTheLastPhotographsFolder)
{
    const std::string pictures = Folder.File("Pictures");
    std::filesystem::create_directories(pictures);
    // The pictures folder is created and named in the environment before any dialog opens, since
    // three of the four cases expect to start there. The variable belongs to the whole process and
    // is removed at the end of the test.
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    TMainForm form;
    std::vector<std::string> startedIn;
    std::string choose;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        ASSERT_TRUE(files);
        // The folder is noted before the file is selected, because selecting a file by its full
        // path can move the dialog to that file's folder.
        startedIn.push_back(files->directory().absolutePath().toStdString());
        files->selectFile(QString::fromStdString(choose));
    });
    const std::string here = Folder.Path().string();
    struct Case
    {
        const char *Name;
        // Last is the remembered folder and Expected is where the dialog should open. Only a
        // remembered folder that exists and is not the examples folder wins over the pictures
        // folder; "gone" is never created.
        std::string Last;
        std::string Expected;
    } cases[] = {
        {"none chosen yet", "", pictures},
        {"the examples", SMGetExamplesFolder(), pictures},
        {"a folder that is gone", Folder.File("gone"), pictures},
        {"the last photograph's", here, here},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case opens exactly two dialogs, so the entries of the previous case must go first.
        startedIn.clear();
        SMString folder = c.Last.c_str();
        choose = Image;
        std::unique_ptr<SMBitmap>(SMOpenBitmapFile("Open Background Image...", folder));
        // The new-project dialog's front box asks through the main window's
        // dialogs; the choice moves its folder.
        SMString images = c.Last.c_str();
        SMBitmap *front = nullptr, *side = nullptr;
        int32_t perimeter = 0;
        {
            // The dialog hands its results back through images and front. It is destroyed at the
            // end of this block, before the bitmaps get their owners.
            TNewProjectForm wizard(&form, images, front, side, perimeter);
            wizard.FrontBoxClick();
        }
        std::unique_ptr<SMBitmap> frontOwner(front), sideOwner(side);
        EXPECT_TRUE(front);
        // The first entry comes from the direct call and the second from the new-project dialog;
        // both must follow the same rule.
        EXPECT_EQ(startedIn, (std::vector<std::string>{c.Expected, c.Expected}));
        // Compares the folders on disk rather than their spelling, so a trailing separator makes
        // no difference.
        EXPECT_TRUE(std::filesystem::equivalent(images.c_str(), here)) << images.c_str();
    }
    unsetenv("XDG_PICTURES_DIR");
}

// Both photograph dialogs (a background picture, and the new-project
// dialog's boxes through the main window's dialogs) list every filter
// once, all files last.
TEST_F(PreviewDialogs, PhotoDialogsListEachFilterOnce)
{
    TMainForm form;
    std::vector<QStringList> shown;
    SMModalAnswer cancel(QDialog::Rejected, [&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        ASSERT_TRUE(files);
        shown.push_back(files->nameFilters());
    });
    SMString folder;
    EXPECT_EQ(SMOpenBitmapFile("Open Background Image...", folder), nullptr);
    SMBitmap *front = nullptr, *side = nullptr;
    int32_t perimeter = 0;
    {
        TNewProjectForm wizard(&form, folder, front, side, perimeter);
        wizard.FrontBoxClick();
        wizard.SideBoxClick();
    }
    // One list from the direct call, one from the front box and one from the side box.
    ASSERT_EQ(shown.size(), 3u);
    for (const QStringList &filters : shown) {
        ASSERT_FALSE(filters.isEmpty());
        EXPECT_EQ(filters, shown[0]);
        EXPECT_EQ(filters.filter("All Files").size(), 1) << filters.join(";;").toStdString();
        EXPECT_TRUE(filters.last().startsWith("All Files")) << filters.join(";;").toStdString();
        // removeDuplicates() changes the list and returns how many entries it took out, so it runs
        // on a copy and must return 0.
        QStringList once = filters;
        EXPECT_EQ(once.removeDuplicates(), 0) << filters.join(";;").toStdString();
    }
}

TEST_F(PreviewDialogs, ProjectCommandsDialogs)
{
    // Gives the save dialog a known folder: the bare name "new.orv" further down is expected back
    // as a full path inside it.
    SMGetAppOptions().ModelsFolder = Folder.Path().string().c_str();
    std::vector<std::string> filters;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    SMModalAnswer ok(QDialog::Accepted, [&](QDialog *dialog) {
        auto *files = static_cast<QFileDialog *>(dialog);
        filters.clear();
        for (const QString &filter : files->nameFilters())
            filters.push_back(filter.toStdString());
        mode = files->acceptMode();
        // A file is picked only when opening. When saving, the dialog is accepted as it stands,
        // which shows that the name passed in is already filled in.
        if (mode == QFileDialog::AcceptOpen)
            files->selectFile(QString::fromStdString(Project));
    });
    std::string path;
    ASSERT_TRUE(SMRunProjectOpenDialog(nullptr, path));
    EXPECT_EQ(path, Project);
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[0], "Supported Formats (*.orv *.sol)");
    EXPECT_EQ(filters[1], "Orvanta Files (*.orv)");
    EXPECT_EQ(filters[3], "All Files (*)");

    path = "new.orv";
    ASSERT_TRUE(SMRunProjectSaveDialog(nullptr, path));
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    EXPECT_EQ(path, Folder.File("new.orv"));
    EXPECT_EQ(filters, (std::vector<std::string>{"Orvanta Files (*.orv)", "All Files (*)"}));
}

TEST_F(PreviewDialogs, MainWindowAnswersThePlatformRequests)
{
    SMFileDialogService *before = SMGetFileDialogService();
    {
        TMainForm form;
        // Constructing the main window installs its own file dialog service, and destroying it
        // must bring back the earlier one, which is checked after this block.
        ASSERT_NE(SMGetFileDialogService(), before);
        std::vector<std::string> seen;
        SMModalAnswer cancel(QDialog::Rejected, [&](QDialog *dialog) {
            // The cast checks that both requests, even for sound files and web pages, are shown in
            // the dialog with the information box.
            auto *files = dynamic_cast<SMOpenBitmapDialog *>(dialog);
            ASSERT_TRUE(files);
            seen.push_back(files->windowTitle().toStdString());
            seen.push_back(files->nameFilters().join(";;").toStdString());
            seen.push_back(files->acceptMode() == QFileDialog::AcceptSave ? "save" : "open");
        });
        SMOpenFileRequest request;
        request.Title = "Open Audio File";
        // The request uses pairs of description and pattern separated by bars. The dialog should
        // show two filters, "Wave Files (*.wav)" and "All Files (*)", with the *.* pattern turned
        // into a plain star.
        request.Filter = "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*";
        std::string chosen;
        EXPECT_FALSE(SMShowOpenFileDialog(request, chosen));
        request.Title = "Save Web Page";
        request.Filter = "Web Pages (*.htm)|*.htm";
        EXPECT_FALSE(SMShowSaveFileDialog(request, chosen));
        EXPECT_EQ(seen, (std::vector<std::string>{"Open Audio File", "Wave Files (*.wav);;All Files (*)",
                                                  "open", "Save Web Page", "Web Pages (*.htm)", "save"}));
    }
    EXPECT_EQ(SMGetFileDialogService(), before);

    // A service installed before the main window stays.
    struct Recording : SMFileDialogService
    {
        bool OpenFile(const SMOpenFileRequest &, std::string &) override { return false; }
    } recording;
    SMSetFileDialogService(&recording);
    {
        TMainForm form;
        EXPECT_EQ(SMGetFileDialogService(), &recording);
    }
    EXPECT_EQ(SMGetFileDialogService(), &recording);
    // The recording service is a local object, so the earlier service must be put back before it
    // goes out of scope.
    SMSetFileDialogService(before);
}

// The file type and the folder a dialog starts in are shown whole, and a
// request without a title gets the usual one rather than the program's name.
TEST_F(PreviewDialogs, DialogsShowTheirFolderAndFileTypesWhole)
{
    TMainForm form;
    std::filesystem::path deep =
        Folder.Path() / "a folder whose name is long enough to need room" / "and another one below it";
    // The folder has to exist for the dialog to start in it; its long names make the path wider
    // than a short box would hold.
    std::filesystem::create_directories(deep);
    struct Seen
    {
        std::string Title;
        int LookInRoom, LookInText, TypesRoom, TypesText, Cap;
    };
    std::vector<Seen> seen;
    // Asks the style for the combo box's edit field, the part left for content once the frame and
    // arrow are taken off.
    auto room = [](QComboBox *combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.rect = combo->rect();
        option.editable = combo->isEditable();
        return combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .width();
    };
    SMModalAnswer cancel(QDialog::Rejected, [&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        ASSERT_TRUE(files);
        // Shown and exposed first, because widths are only meaningful once the layout has run.
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto *lookIn = dialog->findChild<QComboBox *>("lookInCombo");
        auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
        ASSERT_TRUE(lookIn && types);
        Seen one;
        one.Title = dialog->windowTitle().toStdString();
        one.LookInRoom = room(lookIn);
        // The field holds the folder's icon as well as its path, so the width needed is the sum of
        // both.
        one.LookInText = lookIn->fontMetrics().horizontalAdvance(
                             QDir::toNativeSeparators(files->directory().absolutePath())) +
                         lookIn->iconSize().width();
        one.TypesRoom = room(types);
        one.TypesText = types->fontMetrics().horizontalAdvance("Wave Files (*.wav)");
        // A box grows to half the screen at most (less its frame and arrow):
        // on a small screen a long path may still be cut.
        one.Cap = dialog->screen()->availableGeometry().width() / 2 - 80;
        seen.push_back(one);
        // The save request is made first, so the first entry belongs to the save dialog. The
        // titles checked below follow the same order.
        QXSaveScreenshot(dialog, seen.size() == 1 ? "savedialog_untitled" : "opendialog_untitled");
        dialog->hide();
    });
    SMOpenFileRequest request;
    request.Filter = "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*";
    request.InitialFolder = deep.string();
    std::string chosen;
    EXPECT_FALSE(SMShowSaveFileDialog(request, chosen));
    EXPECT_FALSE(SMShowOpenFileDialog(request, chosen));
    ASSERT_EQ(seen.size(), 2u);
    const char *titles[] = {"Save As", "Open"};
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].Title, titles[i]);
        // The path must fit whole unless it is wider than the cap. On a screen 800 pixels wide the
        // cap is 800 / 2 - 80 = 320, so a path needing 500 passes with 320.
        EXPECT_GE(seen[i].LookInRoom, std::min(seen[i].LookInText, seen[i].Cap)) << titles[i];
        EXPECT_GE(seen[i].TypesRoom, seen[i].TypesText) << titles[i];
    }
}

} // namespace

// Switched off before the dialog opens, the box starts unticked and the
// preview empty; switched while it is open, the box follows and the
// preview is drawn or emptied at once.
TEST_F(PreviewDialogs, ShowPreviewSetByTheCallerRulesTheBoxAndThePreview)
{
    SMOpenBitmapDialog dialog(nullptr);
    // Set before the dialog is shown, so this covers the starting state; the later calls cover
    // changes while it is open.
    dialog.SetShowPreview(false);
    EXPECT_FALSE(dialog.GetShowPreview());
    Show(dialog, Image);
    auto *box = static_cast<QCheckBox *>(dialog.GetControl(SMOPENDIALOG_SHOWPREVIEW));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(PreviewCentre(dialog), 0xFFFFFFu);
    EXPECT_EQ(Line(dialog, 0), "(hidden)");

    dialog.SetShowPreview(true);
    // Checked before the repaint: the box must follow the call itself, without a click.
    EXPECT_TRUE(box->isChecked());
    dialog.GetControl(SMOPENDIALOG_PREVIEW)->repaint();
    EXPECT_NE(PreviewCentre(dialog), 0xFFFFFFu);
    EXPECT_EQ(Line(dialog, 0), "Size: 400x300");

    dialog.SetShowPreview(false);
    EXPECT_FALSE(box->isChecked());
    dialog.GetControl(SMOPENDIALOG_PREVIEW)->repaint();
    EXPECT_EQ(PreviewCentre(dialog), 0xFFFFFFu);
    EXPECT_EQ(Line(dialog, 0), "(hidden)");
    // The same value again changes nothing.
    dialog.SetShowPreview(false);
    EXPECT_FALSE(box->isChecked());
}

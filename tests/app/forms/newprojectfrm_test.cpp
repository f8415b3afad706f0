// The new-project dialog: its controls as the user meets them, choosing and
// removing pictures through the file dialog, the rules of OK and Cancel,
// and how a box paints.

#include "newprojectfrm.h"

#include "smbitmap.h"
#include "smfiledialog.h"
#include "smformstest.h"
#include "smhelp.h"
#include "smmain.h"
#include "smtestphotos.h"
#include "smtestsupport.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Answers the file dialog with the queued paths; an empty entry (or none
// left) cancels.
class QueuedFileDialog : public SMFileDialogService
{
  public:
    // Registering returns the service that was active before, kept for the destructor. Answers and
    // Requests are declared ahead of FPrevious, so both are already built when this object becomes
    // reachable as the service.
    QueuedFileDialog() : FPrevious(SMSetFileDialogService(this)) {}
    // Restoring the saved service means nested instances have to be destroyed in the reverse order
    // of their creation, which ordinary scoping gives.
    ~QueuedFileDialog() override { SMSetFileDialogService(FPrevious); }
    bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) override
    {
        // Recorded before the queue is looked at, so a cancelled request also counts; the tests
        // read its title and folder from here.
        Requests.push_back(request);
        if (Answers.empty())
            return false;
        fileName = Answers.front();
        Answers.pop_front();
        // An empty entry is used up like any other and clears fileName, whereas an exhausted queue
        // returns earlier and leaves fileName untouched.
        return !fileName.empty();
    }
    std::deque<std::string> Answers;
    std::vector<SMOpenFileRequest> Requests;

  private:
    SMFileDialogService *FPrevious;
};

// The dialog with the caller's places for its results; frees what the
// caller was handed.
struct Dialog
{
    // The form takes these four by reference and writes to them while it is used, so a test can
    // change them after construction and read results straight after a click.
    SMString Folder = "/start";
    SMBitmap *Front = nullptr;
    SMBitmap *Side = nullptr;
    int32_t PerimeterSet = 0;
    // Built in the constructor body, after the library is initialised, and held by pointer so that
    // the destructor can end it before the pictures go.
    std::unique_ptr<TNewProjectForm> Form;
    Dialog()
    {
        // The picture readers are registered as the program starts.
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        Form = std::make_unique<TNewProjectForm>(nullptr, Folder, Front, Side, PerimeterSet);
    }
    ~Dialog()
    {
        // The form refers to Front and Side, so it goes before they are deleted. Members would
        // otherwise be destroyed only after this body had run. A picture that was removed or never
        // chosen is null, and deleting null does nothing.
        Form.reset();
        delete Front;
        delete Side;
    }
};

// Calls the box's paint handler directly on an image of the box's current size, so no window has
// to be shown. The magenta fill exposes pixels the handler leaves alone: they are neither the
// black expected at the corners nor dark enough to pass for text, as qGray gives 255 * 16 / 32 =
// 127 for magenta.
QImage PaintBox(TNewProjectPaintBox *box)
{
    QImage image(box->size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    box->OnPaint(painter);
    return image;
}

TEST(NewProjectForm, ControlsAndTexts)
{
    // Qt needs an application object before any widget is constructed, so this comes ahead of
    // Dialog in every test.
    QXTestApplication();
    Dialog d;
    TNewProjectForm &form = *d.Form;
    EXPECT_EQ(form.windowTitle(), "New Model Wizard");
    EXPECT_EQ(form.size(), QSize(453, 379));
    EXPECT_EQ(form.TitleLabel->text(), "New Model");
    EXPECT_EQ(form.IntroLabel->text(),
              "Start a new model by selecting front and optional side images. Click in "
              "the boxes to select the required images.");
    EXPECT_EQ(form.FrontLabel->text(), "Front Image");
    EXPECT_EQ(form.SideLabel->text(), "Side Image");
    EXPECT_EQ(form.FrontBox->size(), QSize(165, 157));
    EXPECT_EQ(form.SideBox->size(), QSize(165, 157));
    EXPECT_EQ(form.IsLeft->text(), "Side image is facing left");
    EXPECT_EQ(form.AdvancedCB->text(), "Advanced face and ear controls");
    EXPECT_EQ(form.PerimLabel->text(), "Perimeter Set:");
    EXPECT_EQ(form.OKBut->text(), "&OK");
    EXPECT_TRUE(form.OKBut->isDefault());
    EXPECT_EQ(form.CancelBut->text(), "Cancel");
    EXPECT_EQ(form.HelpBut->text(), "&Help");
    // Collects the entries in menu order with their ampersands, so the comparisons below also fix
    // the order and the shortcut letters, which differ between the two menus' None entries.
    auto texts = [](QMenu *menu) {
        QStringList list;
        for (QAction *action : menu->actions())
            list << action->text();
        return list;
    };
    EXPECT_EQ(texts(form.FrontPopup), QStringList({"&Select Front Image...", "Select &None"}));
    EXPECT_EQ(texts(form.SidePopup), QStringList({"Select &Side Image...", "&Select None"}));
}

// Triggers the menu actions without opening the menus. Exactly two answers are queued for four
// triggers: if removing the front picture asked for a file as well, it would use up the second
// answer and the side choice would come back empty.
TEST(NewProjectForm, PopupMenusAndHelp)
{
    QXTestApplication();
    SMTempFolder folder;
    std::string frontPath = folder.File("front.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 60, 80, false));
    QueuedFileDialog files;
    Dialog d;
    TNewProjectForm &form = *d.Form;
    // The menus' first entries choose a picture, the second ones remove it.
    files.Answers = {frontPath, frontPath};
    form.FrontPopup->actions()[0]->trigger();
    EXPECT_TRUE(d.Front);
    form.FrontPopup->actions()[1]->trigger();
    EXPECT_FALSE(d.Front);
    form.SidePopup->actions()[0]->trigger();
    EXPECT_TRUE(d.Side);
    EXPECT_EQ(files.Requests.back().Title, "Select Side Image...");
    form.SidePopup->actions()[1]->trigger();
    EXPECT_FALSE(d.Side);

    std::vector<std::string> opened;
    // Stands in for opening the address, so the test only collects it. The callback refers to the
    // local vector and is therefore taken out again before the test ends.
    HelpSetOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    int window = 0;
    HelpInitialise(&window);
    form.HelpBut->click();
    HelpQuit();
    HelpSetOpener(nullptr);
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("#new-project-dialog"), std::string::npos) << opened[0];
}

TEST(NewProjectForm, StartsStandardAndCancelKeepsTheStandardSet)
{
    QXTestApplication();
    Dialog d;
    // Set to the advanced value after the form is built, so the 0 checked at the end has to be
    // written by the dialog and cannot be left over from the default.
    d.PerimeterSet = 1;
    TNewProjectForm &form = *d.Form;
    // Each flag starts at the opposite of what is expected, so the checks fail if the callback
    // never runs.
    bool advancedShown = false, advancedTicked = true, perimHidden = false, isLeftEnabled = true;
    QString entry;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        // isVisibleTo tells whether the control would show once the form does, so the answer does
        // not depend on the form being on screen at this moment.
        advancedShown = form.AdvancedCB->isVisibleTo(&form);
        advancedTicked = form.AdvancedCB->isChecked();
        perimHidden = !form.PerimLabel->isVisibleTo(&form) && !form.PerimList->isVisibleTo(&form);
        entry = form.PerimList->currentText();
        isLeftEnabled = form.IsLeft->isEnabled();
        // Ticked just before the dialog is rejected: the choice must not reach PerimeterSet.
        form.AdvancedCB->setChecked(true);
    });
    EXPECT_EQ(form.ShowModal(), 0);
    EXPECT_TRUE(advancedShown);
    EXPECT_FALSE(advancedTicked);
    EXPECT_TRUE(perimHidden);
    EXPECT_EQ(entry, "Standard");
    EXPECT_EQ(form.PerimList->count(), 1);
    EXPECT_FALSE(isLeftEnabled);
    EXPECT_EQ(d.PerimeterSet, 0);
}

TEST(NewProjectForm, ChoosingRemovingAndCancellingPictures)
{
    QXTestApplication();
    SMTempFolder folder;
    std::string frontPath = folder.File("front.jpg"), sidePath = folder.File("side.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 120, 150, false));
    ASSERT_TRUE(SMMakeTestPhoto(sidePath, 100, 150, true, true));
    SMRecordingReportSink reports;
    QueuedFileDialog files;
    Dialog d;
    // The dialog starts in the folder it is handed while that folder exists.
    const std::string start = folder.File("start");
    std::filesystem::create_directories(start);
    d.Folder = start.c_str();
    TNewProjectForm &form = *d.Form;
    // No callback is given, so the dialog is accepted without any input. The rest of the test
    // calls the click handlers on the form after ShowModal has returned.
    SMModalAnswer answer(QDialog::Accepted);
    form.ShowModal();

    // Cancelled file dialog: the box stays empty and the folder unchanged.
    form.FrontBoxClick();
    ASSERT_EQ(files.Requests.size(), 1u);
    EXPECT_EQ(files.Requests[0].Title, "Select Front Image...");
    EXPECT_EQ(files.Requests[0].InitialFolder, start);
    EXPECT_EQ(d.Front, nullptr);
    EXPECT_EQ(std::string(d.Folder.c_str()), start);

    files.Answers = {frontPath, sidePath};
    form.FrontBoxClick();
    ASSERT_TRUE(d.Front);
    EXPECT_EQ(d.Front->GetWidth(), 120);
    EXPECT_EQ(d.Front->GetPixelSize(), 4);
    EXPECT_EQ(form.FrontBox->toolTip().toStdString(), frontPath);
    // The folder becomes that of the chosen file, with a trailing slash, although the one handed
    // in had none.
    EXPECT_EQ(std::string(d.Folder.c_str()), folder.Path().string() + "/");
    // The box for the facing direction follows the side picture alone; a front picture does not
    // enable it.
    EXPECT_FALSE(form.IsLeft->isEnabled());
    form.SideBoxClick();
    EXPECT_EQ(files.Requests.back().Title, "Select Side Image...");
    ASSERT_TRUE(d.Side);
    EXPECT_TRUE(form.IsLeft->isEnabled());
    EXPECT_EQ(form.SideBox->toolTip().toStdString(), sidePath);

    // Select None empties the box and keeps the hint.
    form.None1Click();
    // None1Click serves the side box and None2Click the front box.
    EXPECT_EQ(d.Side, nullptr);
    EXPECT_FALSE(form.IsLeft->isEnabled());
    EXPECT_EQ(form.SideBox->toolTip().toStdString(), sidePath);

    // A new choice cancelled removes the previous picture.
    form.FrontBoxClick();
    EXPECT_EQ(d.Front, nullptr);
    // Unlike Select None, a cancelled choice clears the hint together with the picture.
    EXPECT_EQ(form.FrontBox->toolTip(), "");

    // An unreadable file is reported, leaves the box empty and still moves
    // the folder.
    std::string bad = folder.File("sub/broken.jpg");
    std::filesystem::create_directories(folder.File("sub"));
    std::ofstream(bad) << "not a picture";
    files.Answers = {bad};
    form.FrontBoxClick();
    EXPECT_EQ(d.Front, nullptr);
    ASSERT_FALSE(reports.Messages.empty());
    // rfind with position 0 tests for a prefix, so the reason after the opening bracket is left
    // open.
    EXPECT_EQ(reports.Messages.back().Text.rfind("Unable to load " + bad + "\n(", 0), 0u);
    EXPECT_EQ(std::string(d.Folder.c_str()), folder.File("sub/"));
    // This request was made before the folder moved, so it still carries the folder of the
    // previous successful choice.
    EXPECT_EQ(files.Requests.back().InitialFolder, folder.Path().string() + "/");

    files.Answers = {frontPath};
    form.FrontBoxClick();
    ASSERT_TRUE(d.Front);
    form.None2Click();
    EXPECT_EQ(d.Front, nullptr);
}

TEST(NewProjectForm, OKNeedsAFrontPictureAndMirrorsALeftFacingSideOnce)
{
    QXTestApplication();
    SMTempFolder folder;
    std::string frontPath = folder.File("front.jpg"), sidePath = folder.File("side.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 120, 150, false));
    ASSERT_TRUE(SMMakeTestPhoto(sidePath, 100, 150, true, true));
    // The first four fields after the name are inputs and expectation mixed: OK, TickLeft and
    // Advanced drive the dialog, while Mirrored and PerimeterSet are the outcome.
    struct Case
    {
        const char *Name;
        bool OK;
        bool TickLeft;
        bool Advanced;
        bool Mirrored;
        int32_t PerimeterSet;
    };
    // The last case ticks both boxes and even clicks OK in the callback, yet the final answer is a
    // rejection. Mirroring and the perimeter set must therefore follow the result of ShowModal and
    // not the click itself.
    const Case cases[] = {
        {"OK facing left", true, true, false, true, 0},
        {"OK facing right, advanced", true, false, true, false, 1},
        {"Cancel facing left", false, true, true, false, 0},
    };
    for (const Case &c : cases) {
        SMRecordingReportSink reports;
        QueuedFileDialog files;
        Dialog d;
        TNewProjectForm &form = *d.Form;
        bool acceptedWithoutFront = true, acceptedWithFront = false;
        uint32_t sideBefore = 0;
        SMModalAnswer answer(c.OK ? QDialog::Accepted : QDialog::Rejected, [&](QDialog *) {
            // Resets the result first, so that a refused click, which leaves it alone, reads as
            // not accepted.
            form.setResult(QDialog::Rejected);
            form.OKBut->click();
            acceptedWithoutFront = form.result() == QDialog::Accepted;
            files.Answers = {frontPath, sidePath};
            form.FrontBoxClick();
            form.SideBoxClick();
            // For the 100 by 150 photograph this samples x = 20, y = 75, before ShowModal returns
            // and any mirroring can have happened.
            sideBefore = d.Side->GetPixel(d.Side->GetWidth() / 5, d.Side->GetHeight() / 2);
            form.IsLeft->setChecked(c.TickLeft);
            form.AdvancedCB->setChecked(c.Advanced);
            form.OKBut->click();
            acceptedWithFront = form.result() == QDialog::Accepted;
        });
        EXPECT_EQ(form.ShowModal(), c.OK ? 1 : 0) << c.Name;
        EXPECT_FALSE(acceptedWithoutFront) << c.Name;
        EXPECT_TRUE(acceptedWithFront) << c.Name;
        // The single message comes from the first click, made without a front picture; the second
        // click has to stay silent.
        ASSERT_EQ(reports.Messages.size(), 1u) << c.Name;
        EXPECT_EQ(reports.Messages[0].Caption, "Error");
        EXPECT_EQ(reports.Messages[0].Text,
                  "No front image selected.\nYou cannot start a new project without a front image.");
        EXPECT_EQ(d.PerimeterSet, c.PerimeterSet) << c.Name;
        // The pictures stay the caller's in every case.
        ASSERT_TRUE(d.Front && d.Side) << c.Name;
        // The side photograph's nose is on the left: mirrored, the skin at a
        // fifth of the width becomes background.
        uint32_t at = d.Side->GetPixel(d.Side->GetWidth() / 5, d.Side->GetHeight() / 2);
        EXPECT_EQ(at == sideBefore, !c.Mirrored) << c.Name;
        // The reflected column is 100 - 1 - 20 = 79. Finding the old colour there, and a different
        // one at 20, shows one mirroring; a second would have put the picture back.
        uint32_t mirrored =
            d.Side->GetPixel(d.Side->GetWidth() - 1 - d.Side->GetWidth() / 5, d.Side->GetHeight() / 2);
        if (c.Mirrored) {
            EXPECT_EQ(mirrored, sideBefore) << c.Name;
        }
    }
}

TEST(NewProjectForm, BoxesPaintNoneCentredOrThePictureFitted)
{
    QXTestApplication();
    Dialog d;
    TNewProjectForm &form = *d.Form;
    // "(None)" stays centred in a box of any size: the ink's middle lies
    // within two pixels of the box's.
    for (QSize size : {QSize(165, 157), QSize(90, 40), QSize(301, 211)}) {
        form.FrontBox->setFixedSize(size);
        QImage image = PaintBox(form.FrontBox);
        EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(size.width() - 1, size.height() - 1), qRgb(0, 0, 0));
        // The bounds start inside out, so when no dark pixel is found right stays below left and
        // the assertion after the scan reports missing text.
        int left = size.width(), right = -1, top = size.height(), bottom = -1;
        // The outermost pixels are skipped because the black border would otherwise count as ink.
        for (int y = 1; y < size.height() - 1; ++y)
            for (int x = 1; x < size.width() - 1; ++x)
                if (qGray(image.pixel(x, y)) < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, left) << "no text in " << size.width() << "x" << size.height();
        EXPECT_NEAR((left + right) / 2.0, (size.width() - 1) / 2.0, 2.0) << size.width();
        // The vertical tolerance is three pixels, one more than the horizontal. For the 90 by 40
        // box the expected middle is 44.5 across and 19.5 down.
        EXPECT_NEAR((top + bottom) / 2.0, (size.height() - 1) / 2.0, 3.0) << size.height();
    }
    // The rectangles expected below are worked out for this size.
    form.FrontBox->setFixedSize(165, 157);

    // A picture smaller than the box keeps its size, centred; a larger one
    // shrinks to fit with its aspect ratio.
    struct Case
    {
        int Width, Height;
        QRect Expected;
    };
    // The small picture lands at (165 - 40) / 2 = 62 and (157 - 30) / 2 = 63. The wide one is
    // halved to 165 by 78, rounded down from 78.5, and sits at (157 - 78) / 2 = 39.
    const Case cases[] = {{40, 30, QRect(62, 63, 40, 30)}, {330, 157, QRect(0, 39, 165, 78)}};
    for (const Case &c : cases) {
        SMBitmap *picture = new SMBitmap(c.Width, c.Height, 32);
        picture->Fill(0xFF0000FF);
        form.None2Click();
        // The box paints whatever the caller's pointer holds, so the picture can be put there
        // without a file. None2Click has emptied the place first; the last picture is deleted by
        // Dialog.
        d.Front = picture;
        QImage image = PaintBox(form.FrontBox);
        // A null rectangle united with another gives the other, so this grows into the bounding
        // box of the picture's pixels. Pure red and pure blue both count, whichever way round the
        // colour channels arrive.
        QRect red;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == qRgb(0, 0, 255) || image.pixel(x, y) == qRgb(255, 0, 0))
                    red |= QRect(x, y, 1, 1);
        // One pixel of slack allows for rounding and for blended edges in the scaled picture.
        EXPECT_NEAR(red.left(), c.Expected.left(), 1) << c.Width;
        EXPECT_NEAR(red.top(), c.Expected.top(), 1) << c.Width;
        EXPECT_NEAR(red.width(), c.Expected.width(), 1) << c.Width;
        EXPECT_NEAR(red.height(), c.Expected.height(), 1) << c.Width;
    }
}

TEST(NewProjectForm, ScreenWithBothPhotographs)
{
    QXTestApplication();
    SMTempFolder folder;
    std::string frontPath = folder.File("front.jpg"), sidePath = folder.File("side.jpg");
    ASSERT_TRUE(SMMakeTestPhoto(frontPath, 480, 600, false));
    ASSERT_TRUE(SMMakeTestPhoto(sidePath, 480, 600, true));
    QueuedFileDialog files;
    Dialog d;
    TNewProjectForm &form = *d.Form;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        files.Answers = {frontPath, sidePath};
        form.FrontBoxClick();
        form.SideBoxClick();
        // A failed assertion here leaves only the callback; the dialog is still rejected and
        // ShowModal returns.
        ASSERT_TRUE(QXShowActive(&form));
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // the faults found.
        EXPECT_EQ(QXLayoutFaults(&form), std::vector<std::string>());
        QXSaveScreenshot(&form, "newproject_both_photographs");
    });
    form.ShowModal();
}

} // namespace

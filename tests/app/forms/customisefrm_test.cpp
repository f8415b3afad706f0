// The Customise dialog and the edit, view and camera commands in the main
// window, under an X server (Xvfb in CI, offscreen otherwise).

#include "customisefrm.h"
#include "qxtestsupport.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smbodyviewwidget.h"
#include "smcamera.h"
#include "smcommands.h"
#include "smeditcommands.h"
#include "smenginestate.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmaineditcommands.h"
#include "smplayer.h"
#include "smshell.h"
#include "smstatusbar.h"
#include "smsynthetichead.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "smtoolbaritems.h"
#include "smtoolmanager.h"
#include "smundo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void App()
{
    QXTestApplication();
}

// Creating a folder that already exists is no error; a real failure throws and so fails the test.
std::string ScreenshotFolder()
{
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

// Keeps running the event loop until the time is up, even when the queue is empty, so that timers
// and repaints falling due meanwhile are handled.
void Settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Object names are compared, not captions, because the toolbar settings store the same names.
QStringList ToolbarNames(QToolBar *toolbar)
{
    QStringList names;
    for (QAction *action : toolbar->actions())
        names << action->objectName();
    return names;
}

// Chooses a command as its item would, whatever state the item is in.
void Choose(TMainForm &form, const char *name)
{
    // A failed ASSERT leaves this helper only: the test is marked as failed, but its caller
    // carries on with the next step.
    QAction *action = form.GetAction(name);
    ASSERT_NE(action, nullptr) << name;
    // Qt ignores trigger() on a disabled action. The action stays enabled afterwards.
    action->setEnabled(true);
    action->trigger();
}

// A model player shown in the paint panel, drawing nowhere.
class StandInPlayer : public SMPanelPlayer
{
  public:
    StandInPlayer() : FWindow(64, 64), FPlayer(&FWindow) {}
    void Invalidate() override {}
    void Resize() override {}
    void HandleEvent(QEvent *) override {}
    bool IsAnimating() override { return false; }
    double GetFramesPerSecond() override { return 0; }
    int GetTriangleCount() override { return 0; }
    SMPlayerState GetPlayerState() override
    {
        // Only the tool is filled in, read back from the player's tool manager; the rest of the
        // state keeps its defaults.
        SMPlayerState state;
        state.Tool = FPlayer.GetToolManager()->GetTool();
        return state;
    }
    SMPlayer *GetPlayer() override { return &FPlayer; }

    // Must stay declared before FPlayer: members are built in this order, and the player is given
    // the window's address.
    SMTestRenderWindow FWindow;
    SMPlayer FPlayer;
};

class Customise : public ::testing::Test
{
  protected:
    // As a member it is built before SetUp overwrites the options, and destroyed after the test
    // body has finished.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        App();
        SMGetAppOptions() = SMAppOptions();
    }
    SMTempFolder Folder;
};

} // namespace

// Follows one set of toolbar changes from the dialog to the bars, into the settings, onto a second
// main window and back to the starting state through Reset.
TEST_F(Customise, ShowsHidesAddsRemovesAndResets)
{
    TMainForm form;
    form.resize(900, 560);
    form.show();
    Settle();
    QToolBar *standard = form.GetToolbar("dxStandardTB");
    QToolBar *speech = form.GetToolbar("dxAnimateTB");
    // Taken before anything is changed; the bar must match this list again after Reset.
    const QStringList table = ToolbarNames(standard);

    // Reached from the Toolbars menu.
    QAction *entry = form.GetAction("dxViewToolbarList")->menu()->findChild<QAction *>("dxCustomise");
    ASSERT_NE(entry, nullptr);
    // A failed ASSERT inside the callback leaves just the callback, so this flag, set on its last
    // line, proves that it ran to the end.
    bool checked = false;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
        auto *customise = dynamic_cast<TCustomiseForm *>(dialog);
        ASSERT_NE(customise, nullptr);
        ASSERT_EQ(customise->ToolbarList->count(), 6);
        EXPECT_EQ(customise->ToolbarList->item(0)->text(), "Menu");
        // The menu bar stays shown.
        EXPECT_FALSE(customise->ToolbarList->item(0)->flags() & Qt::ItemIsEnabled);
        EXPECT_EQ(customise->CategoryList->count(), 9);
        EXPECT_EQ(customise->CategoryList->item(8)->text(), "Morph");

        // Hide the Speech bar, show the 3D bar.
        customise->ToolbarList->item(4)->setCheckState(Qt::Unchecked);
        // Checked while the dialog is still open: a tick acts on the bar at once, not when the
        // dialog is accepted.
        EXPECT_TRUE(speech->isHidden());
        customise->ToolbarList->item(3)->setCheckState(Qt::Checked);
        EXPECT_FALSE(form.GetToolbar("dx3DTB")->isHidden());

        // About onto the Standard bar, then Open off it.
        customise->SelectToolbar(1);
        customise->SelectCategory(4);
        auto about = customise->CommandList->findItems("About", Qt::MatchExactly);
        ASSERT_EQ(about.size(), 1);
        customise->CommandList->setCurrentItem(about.first());
        customise->AddClick();
        // Row 1 is Open, between New and Save. With About added and Open removed, five items
        // remain.
        customise->ItemList->setCurrentRow(1);
        customise->RemoveClick();
        EXPECT_EQ(ToolbarNames(standard),
                  (QStringList{"dxFileNew", "dxFileSave", "dxEditUndo", "dxEditRedo", "dxHelpAbout"}));
        EXPECT_EQ(customise->ItemList->count(), 5);

        // A command of the View category onto the menu bar.
        customise->SelectToolbar(0);
        customise->SelectCategory(2);
        auto zoomIn = customise->CommandList->findItems("Zoom In", Qt::MatchExactly);
        ASSERT_EQ(zoomIn.size(), 1);
        customise->CommandList->setCurrentItem(zoomIn.first());
        customise->AddClick();
        // The new command goes to the end of the menu bar, behind the menus already there.
        EXPECT_EQ(form.menuBar()->actions().back()->objectName(), "dxViewZoomIn");

        customise->SelectToolbar(1);
        customise->PageControl->setCurrentIndex(1);
        customise->show();
        Settle(200);
        EXPECT_TRUE(
            customise->grab().toImage().save(QString::fromStdString(ScreenshotFolder() + "/customise.png")));
        customise->PageControl->setCurrentIndex(0);
        Settle(100);
        EXPECT_TRUE(customise->grab().toImage().save(
            QString::fromStdString(ScreenshotFolder() + "/customise_toolbars.png")));
        checked = true;
    });
    // The callback above has to be set up before this, because it does its work while the dialog
    // is open.
    entry->trigger();
    EXPECT_EQ(answer.Runs, 1);
    EXPECT_TRUE(checked);

    // The settings keep the changed bars only.
    const SMShellSettings &shell = form.GetShellSettings();
    // Four bars were touched, but the Speech and 3D bars only changed visibility. The two entries
    // are the Standard bar and the menu bar, whose items changed.
    EXPECT_EQ(shell.ToolbarItems.size(), 2u);
    EXPECT_EQ(shell.ToolbarItems.at("dxStandardTB"),
              "dxFileNew dxFileSave dxEditUndo dxEditRedo dxHelpAbout");

    // A later start puts them in place.
    {
        TMainForm later;
        // The settings are copied over by hand, so this checks how they are applied, not how they
        // are saved or loaded.
        later.GetShellSettings().ToolbarItems = shell.ToolbarItems;
        SMApplyToolbarItems(&later);
        EXPECT_EQ(ToolbarNames(later.GetToolbar("dxStandardTB")), ToolbarNames(standard));
        EXPECT_EQ(later.menuBar()->actions().back()->objectName(), "dxViewZoomIn");
    }

    // Reset brings a bar back as the table has it, shown.
    SMModalAnswer reset(QDialog::Accepted, [&](QDialog *dialog) {
        auto *customise = static_cast<TCustomiseForm *>(dialog);
        // The Standard bar, the Speech bar and the menu bar, by their rows in the list. The 3D bar
        // is left shown, which needs no entry in ToolbarItems.
        for (int bar : {1, 4, 0}) {
            customise->ToolbarList->setCurrentRow(bar);
            customise->ResetClick();
        }
    });
    // This time the dialog is opened through the command's handler, not through the menu entry.
    SMGetEditCommands(&form)->dxCustomiseClick();
    EXPECT_EQ(ToolbarNames(standard), table);
    EXPECT_FALSE(speech->isHidden());
    // Reset removes a bar's entry instead of storing the default items under its name.
    EXPECT_TRUE(form.GetShellSettings().ToolbarItems.empty());
    EXPECT_EQ(form.menuBar()->actions().back()->objectName(), "dxHelpMenu");
}

// Runs commands by name and reads their effect from whatever they act on: first a model player
// with no document open, then a document window, its generator and camera, and last the main
// window itself.
TEST_F(Customise, CommandsActOnTheDocumentAndTheModelPlayer)
{
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    // The geometry has to be installed first, since the generator below starts from a copy of its
    // body 0.
    ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
    TMainForm form;
    form.resize(900, 600);
    form.show();
    Settle();

    // Every handler of the commands is in the table.
    for (const char *handler :
         {"dxEditUndoClick",     "dxEditRedoClick",     "dxEditStep2Click",     "dxEditStep3Click",
          "dxWindowAllClick",    "dxPointsHighClick",   "dxCameraZoomClick",    "dxMeshLowClick",
          "dxRenderOpenGLClick", "dxCameraBottomClick", "dxGeometryBlendClick", "dxViewZoomOutClick",
          "dxSpinFastClick",     "dxHelpWelcomeClick",  "dxHelpReadMeClick",    "dxHelpBugReportClick",
          "dxHelpAboutClick",    "dxExplorerClick",     "dxViewZoom800Click",   "dxCamera120Click",
          "dxCameraOrthoClick",  "dxOptionsClick"})
        EXPECT_TRUE(form.HasHandler(handler)) << handler;

    // The model player alone: the camera tools reach it.
    auto player = std::make_unique<StandInPlayer>();
    form.SetModelPlayer(player.get());
    Choose(form, "dxCameraPan");
    EXPECT_EQ(player->FPlayer.GetToolManager()->GetTool(), 2);
    // The player is declared after the form and so destroyed before it; the form must not keep its
    // pointer. From here the commands go to the document.
    form.SetModelPlayer(nullptr);

    SMBitmap *front = new SMBitmap(320, 240, 32), *side = new SMBitmap(240, 320, 32);
    // One flat colour is enough, as no check below looks at the photographs' content.
    front->Fill(0xFFC08040);
    side->Fill(0xFFC08040);
    SMBodyGenerator *generator =
        SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side);
    ASSERT_TRUE(generator);
    auto *doc = new TDocForm(nullptr, generator);
    // The document is registered twice, as the active window and with the form, and both have to
    // be undone at the end.
    SMSetActiveDocumentWindow(doc);
    form.SetDocForm(doc);
    Settle();

    Choose(form, "dxWindowFrontPreview");
    // Panes are numbered front 0, side 1 and preview 2, so only the side pane is hidden here.
    EXPECT_TRUE(doc->GetPaneFlags().Show[0]);
    EXPECT_FALSE(doc->GetPaneFlags().Show[1]);
    EXPECT_TRUE(doc->GetPaneFlags().Show[2]);
    Choose(form, "dxEditStep3");
    EXPECT_TRUE(generator->GetFreehandModelling());
    Choose(form, "dxEditUndo");
    // Undo takes back the step command itself: the flag is set again, and Redo clears it and
    // returns to freehand modelling.
    EXPECT_TRUE(generator->GetStepFlag());
    Choose(form, "dxEditRedo");
    EXPECT_FALSE(generator->GetStepFlag());
    EXPECT_TRUE(generator->GetFreehandModelling());
    Choose(form, "dxCameraZoom");
    EXPECT_EQ(doc->GetMouseMode(), 3);
    Choose(form, "dxMeshHigh");
    EXPECT_EQ(generator->GetMeshLevel(), 2);
    // The camera views leave the command state alone; the others refresh it.
    form.setWindowTitle("untouched");
    Choose(form, "dxCameraTop");
    EXPECT_EQ(generator->GetViewDirection(), 4);
    // Refreshing the command state rewrites the window title, so a made-up title that survives
    // shows that no refresh took place.
    EXPECT_EQ(form.windowTitle(), "untouched");
    Choose(form, "dxSpinNone");
    EXPECT_NE(form.windowTitle(), "untouched");
    Choose(form, "dxCamera90");
    // The command counts in degrees and the camera in radians: 90 degrees is pi / 2.
    EXPECT_FLOAT_EQ(generator->GetCamera()->GetFieldOfView(), static_cast<float>(M_PI / 2));
    // The zoom commands are measured on the front photograph, so its view is made the active one
    // first.
    doc->SetActiveView(0);
    float zoom = doc->GetPhotoView(0)->GetView()->GetZoom();
    Choose(form, "dxViewZoomIn");
    // Zoom In multiplies the present zoom by 1.25, while the 200 command below sets 2.0 whatever
    // the zoom was before.
    EXPECT_FLOAT_EQ(doc->GetPhotoView(0)->GetView()->GetZoom(), zoom * 1.25f);
    Choose(form, "dxViewZoom200");
    EXPECT_FLOAT_EQ(doc->GetPhotoView(0)->GetView()->GetZoom(), 2.0f);
    Choose(form, "dxSpinSlow");
    EXPECT_EQ(SMGetAppOptions().SpinSpeed, 1);
    Choose(form, "dxViewStatusBar");
    EXPECT_FALSE(form.GetStatusBar()->isVisible());
    EXPECT_FALSE(form.GetShellSettings().StatusBarVisible);
    // The same command works as a switch, so choosing it again brings the status bar back.
    Choose(form, "dxViewStatusBar");
    EXPECT_TRUE(form.GetStatusBar()->isVisible());

    // The welcome dialog's "new" runs the New command of the table.
    bool newRun = false;
    // The handler is replaced, so New only sets the flag and starts no document of its own.
    form.SetHandler("dxFileNewClick", [&] { newRun = true; });
    SMModalAnswer welcome(QDialog::Accepted);
    SMGetAppOptions().WelcomeSelectedOption = 0;
    Choose(form, "dxHelpWelcome");
    EXPECT_EQ(welcome.Runs, 1);
    EXPECT_TRUE(newRun);

    // Both references to the document are dropped before it is deleted. The shared geometry is
    // cleared last, once the document is gone.
    form.SetDocForm(nullptr);
    SMSetActiveDocumentWindow(nullptr);
    delete doc;
    SMGetGeometry().Clear();
}

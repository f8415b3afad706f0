// The document window's left-hand panes as a user meets them: the fun-morph
// side bar fading a deformation in over eight ticks, and the morph panel's
// sliders moving a frame and its partner in steps of 0.01. Screenshots go
// into the build folder.

#include "docfrm.h"
#include "mainfrm.h"
#include "smenginestate.h"
#include "smfunmorphbar.h"
#include "smmorphpanel.h"
#include "solexportfrm.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmorph.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include "smformstest.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

void Settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

SMMorphFrame *AddFrame(SMMorphChannel *channel, const char *name)
{
    auto *frame = new SMMorphFrame;
    frame->SetName(name);
    channel->AddFrame(frame);
    return frame;
}

bool OnStep(float weight)
{
    return std::fabs(weight * 100.0f - std::round(weight * 100.0f)) < 1e-3f;
}

class MorphPanes : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        QXTestApplication();
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        SMGetAppOptions() = SMAppOptions();
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        SMBitmap *front = new SMBitmap, *side = new SMBitmap;
        const std::string folder = std::string(SM_TEST_SOURCE_DIR) + "/data/";
        ASSERT_EQ(front->LoadFromFile((folder + "example_front.jpg").c_str()), SM_OK);
        ASSERT_EQ(side->LoadFromFile((folder + "example_side.jpg").c_str()), SM_OK);
        front->SetBitsPerPixel(32);
        side->SetBitsPerPixel(32);
        Generator = SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side);
        ASSERT_TRUE(Generator);
        // The built-in head's fun-morph frames, with the jaw's partner.
        AddFrame(Generator->GetTemplateHeadMorphs(), "Putty_BigEars");
        AddFrame(Generator->GetTemplateHeadMorphs(), "Putty_Jawdrop");
        AddFrame(Generator->GetTemplateEttMorphs(), "Putty_Jawdrop");
        Main = std::make_unique<QWidget>();
        Main->resize(1000, 640);
        Form = new TDocForm(Main.get(), Generator);
        // The window's own timer rests; the test runs the ticks itself.
        Form->IsMainActive = [this] { return Active; };
        SMSetActiveDocumentWindow(Form);
        Main->show();
        Form->setGeometry(Main->rect());
        Settle();
    }
    void TearDown() override
    {
        SMSetActiveDocumentWindow(nullptr);
        Main.reset();
        SMGetGeometry().Clear();
    }
    void Tick()
    {
        Active = true;
        Form->Tick();
        Active = false;
    }
    float Head(const char *name) { return Generator->GetTemplateHeadMorphs()->FindFrame(name)->FWeight; }
    float Ett(const char *name) { return Generator->GetTemplateEttMorphs()->FindFrame(name)->FWeight; }

    SMTempFolder Folder;
    std::unique_ptr<QWidget> Main;
    TDocForm *Form = nullptr;
    SMBodyGenerator *Generator = nullptr;
    bool Active = false;
};

} // namespace

TEST_F(MorphPanes, FunMorphFadesInOverEightTicks)
{
    SMDocSidePanes *panes = Form->GetSidePanes();
    ASSERT_TRUE(panes);
    SMFunMorphBar *bar = panes->GetSideBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(panes->GetFunMorphsPanel()->width(), SMFUNMORPHBAR_PANE_WIDTH);
    EXPECT_FALSE(panes->GetExplorerPanel()->isVisible());
    EXPECT_GE(Form->GetWindowPanel()->x(), SMFUNMORPHBAR_PANE_WIDTH + SMFUNMORPHBAR_SPLIT_WIDTH);
    // The look: captions in order, white 12-pixel text on grey, 5 pixels apart.
    for (int tag = 0; tag < 10; tag++) {
        QToolButton *item = bar->GetItem(tag);
        EXPECT_EQ(item->font().pixelSize(), 12);
        EXPECT_EQ(item->palette().color(QPalette::ButtonText), QColor(Qt::white));
        EXPECT_EQ(item->iconSize(), QSize(32, 32));
        if (tag > 0) {
            EXPECT_EQ(item->y() - (bar->GetItem(tag - 1)->geometry().bottom() + 1), SMFUNMORPHBAR_ITEM_GAP);
        }
    }
    EXPECT_EQ(bar->GetItem(0)->text(), "Big Ears");
    EXPECT_EQ(bar->GetItem(9)->text(), "Reset");

    bar->GetItem(0)->click();
    ASSERT_TRUE(Form->FFunMorph.IsRunning());
    // A second click during the fade is ignored.
    bar->GetItem(5)->click();
    Tick();
    Tick();
    Settle(50);
    QXSaveScreenshot(Main.get(), "funmorphs_fading");
    int ticks = 2;
    while (Form->FFunMorph.IsRunning() && ticks < 20) {
        Tick();
        ticks++;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_FLOAT_EQ(Head("Putty_BigEars"), 1.0f);
    EXPECT_FLOAT_EQ(Head("Putty_Jawdrop"), 0.0f);
    Settle(50);
    QXSaveScreenshot(Main.get(), "funmorphs_bigears");

    // Full weight starts nothing; the jaw moves with its partner; Reset
    // brings every frame back.
    bar->GetItem(0)->click();
    EXPECT_FALSE(Form->FFunMorph.IsRunning());
    bar->GetItem(5)->click();
    for (int i = 0; i < 8; i++)
        Tick();
    EXPECT_FLOAT_EQ(Ett("Putty_Jawdrop"), 1.0f);
    bar->GetItem(9)->click();
    for (int i = 0; i < 8; i++)
        Tick();
    EXPECT_FLOAT_EQ(Head("Putty_BigEars"), 0.0f);
    EXPECT_FLOAT_EQ(Ett("Putty_Jawdrop"), 0.0f);
    bar->GetItem(9)->click();
    EXPECT_FALSE(Form->FFunMorph.IsRunning());

    // Panes that no document window answers start nothing.
    QWidget host;
    SMDocSidePanes bare(&host, Generator);
    bare.GetSideBar()->GetItem(0)->click();
    EXPECT_FALSE(Form->FFunMorph.IsRunning());
    Tick();
    EXPECT_FLOAT_EQ(Head("Putty_BigEars"), 0.0f);
}

TEST_F(MorphPanes, CloseButtonHidesTheSideBar)
{
    SMDocSidePanes *panes = Form->GetSidePanes();
    const int before = Form->GetWindowPanel()->width();
    panes->GetFunMorphsPanel()->findChild<QToolButton *>("SpeedButton1")->click();
    EXPECT_FALSE(SMGetAppOptions().Explorer);
    EXPECT_FALSE(panes->GetFunMorphsPanel()->isVisible());
    EXPECT_EQ(Form->GetWindowPanel()->width(), before + SMFUNMORPHBAR_PANE_WIDTH + SMFUNMORPHBAR_SPLIT_WIDTH);
}

TEST_F(MorphPanes, MorphSlidersMoveInHundredths)
{
    SMDocSidePanes *panes = Form->GetSidePanes();
    panes->SetExplorerVisible(true);
    Form->LayoutPanes();
    Settle();
    SMMorphPanel *panel = panes->GetMorphPanel();
    QTreeWidget *tree = panel->GetTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Standard Morphs");
    ASSERT_EQ(root->childCount(), 5);
    QTreeWidgetItem *visemes = root->child(1);
    EXPECT_EQ(visemes->text(0), "Viseme");
    QTreeWidgetItem *blink = nullptr;
    for (int i = 0; i < visemes->childCount(); i++)
        if (visemes->child(i)->text(0) == "Blink L")
            blink = visemes->child(i);
    ASSERT_TRUE(blink);
    EXPECT_EQ(root->child(4)->childCount(), 2); // BigEars, Jawdrop
    EXPECT_EQ(SMMorphPanel::GetFrame(visemes), nullptr);
    tree->scrollToItem(blink);
    Settle(50);

    QWidget *viewport = tree->viewport();
    SMMorphSlider slider = panel->GetSliderRect(blink);
    ASSERT_GT(slider.Right, slider.Left);
    const int y = (slider.Top + slider.Bottom) / 2;
    // Outside the slider nothing drags.
    Send(viewport, QEvent::MouseButtonPress, QPoint(slider.Left - 20, y), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(panel->GetDragNode(), nullptr);
    Send(viewport, QEvent::MouseButtonRelease, QPoint(slider.Left - 20, y), Qt::LeftButton, Qt::NoButton);

    const int third = slider.Left + (slider.Right - slider.Left) / 3;
    Send(viewport, QEvent::MouseButtonPress, QPoint(third, y), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(panel->GetDragNode(), blink);
    EXPECT_EQ(tree->currentItem(), blink);
    float weight = Head("Viseme_Blink_L");
    EXPECT_NEAR(weight, 1.0 / 3.0, 0.02);
    EXPECT_TRUE(OnStep(weight)) << weight;
    // The partner in the eyes-teeth-tongue channel moves with it.
    EXPECT_FLOAT_EQ(Ett("Viseme_Blink_L"), weight);
    for (int x = third; x < slider.Right; x += 7) {
        Send(viewport, QEvent::MouseMove, QPoint(x, y), Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(OnStep(Head("Viseme_Blink_L"))) << x;
    }
    Settle(50);
    QXSaveScreenshot(Main.get(), "morphpanel_dragging");
    // Beyond either end: 1.0 and 0.0.
    Send(viewport, QEvent::MouseMove, QPoint(slider.Right + 300, y), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(Head("Viseme_Blink_L"), 1.0f);
    Send(viewport, QEvent::MouseMove, QPoint(-50, y), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(Head("Viseme_Blink_L"), 0.0f);
    EXPECT_FLOAT_EQ(Ett("Viseme_Blink_L"), 0.0f);
    Send(viewport, QEvent::MouseMove, QPoint(third, y), Qt::NoButton, Qt::LeftButton);
    Send(viewport, QEvent::MouseButtonRelease, QPoint(third, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(panel->GetDragNode(), nullptr);
    // After the release, moves change nothing.
    weight = Head("Viseme_Blink_L");
    Send(viewport, QEvent::MouseMove, QPoint(slider.Right - 1, y), Qt::NoButton, Qt::NoButton);
    EXPECT_FLOAT_EQ(Head("Viseme_Blink_L"), weight);
    Settle(50);
    QXSaveScreenshot(Main.get(), "morphpanel");

    // A right press ends a drag and selects the row under the cursor.
    Send(viewport, QEvent::MouseButtonPress, QPoint(third, y), Qt::LeftButton, Qt::LeftButton);
    QRect rootRow = tree->visualItemRect(visemes);
    Send(viewport, QEvent::MouseButtonPress, rootRow.center(), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(panel->GetDragNode(), nullptr);
    EXPECT_EQ(tree->currentItem(), visemes);

    // Collapsing a group keeps the tree usable.
    visemes->setExpanded(false);
    visemes->setExpanded(true);
    EXPECT_TRUE(visemes->isExpanded());
}

TEST_F(MorphPanes, MainWindowCommandsReachTheDocument)
{
    TMainForm main;
    // The main window is handed this document window as the program hands
    // it the open one, and gives it back to the test's window at the end.
    struct HandOver
    {
        TMainForm &Window;
        TDocForm *Doc;
        QWidget *Back;
        ~HandOver()
        {
            Window.SetDocForm(nullptr);
            Doc->setParent(Back);
        }
    } handOver{main, Form, Main.get()};
    main.SetDocForm(Form);
    // The commands are enabled here by hand, whatever the command state says.
    // The View menu's Fun Morphs command shows and hides the side bar.
    QAction *explorer = main.GetAction("dxExplorer");
    ASSERT_TRUE(explorer);
    explorer->setEnabled(true);
    explorer->trigger();
    EXPECT_FALSE(SMGetAppOptions().Explorer);
    EXPECT_FALSE(Form->GetSidePanes()->IsFunMorphsVisible());
    explorer->setEnabled(true);
    explorer->trigger();
    EXPECT_TRUE(Form->GetSidePanes()->IsFunMorphsVisible());

    // The model-file export opens the settings dialog on the current sound;
    // cancelling it writes nothing.
    std::string wave = Folder.File("voice.wav");
    ASSERT_EQ(
        SMRunCommand("sox -n -r 8000 -b 16 -c 1 -e signed " + SMShellQuote(wave) + " synth 0.2 sine 440"), 0);
    SMGetAppOptions().SoundFileName = wave.c_str();
    std::string shown;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *dialog) {
        if (auto *form = dynamic_cast<TSolExportForm *>(dialog)) {
            shown = form->SoundFormatLabel->text().toStdString();
            QXSaveScreenshot(dialog, "solexport_command");
        }
    });
    QAction *export_ = main.GetAction("dxSolExport");
    ASSERT_TRUE(export_);
    export_->setEnabled(true);
    export_->trigger();
    EXPECT_EQ(answer.Runs, 1);
    EXPECT_EQ(shown, "8,000, 16-Bit, Mono");
}

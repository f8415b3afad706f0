// The model wizard's tips in a document window inside the main window,
// under an X server: the strip follows the wizard step through the main
// window's refresh, its links run the next step, Parlomail and the help
// topics, and closing it switches the option off until the Model Wizard
// command brings it back. The spectacles command opens its wizard.

#include "docfrm.h"

#include "glasseswizardfrm.h"
#include "mainfrm.h"
#include "qxtestsupport.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smhelp.h"
#include "smmain.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"
#include "smtipstrip.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the event loop running until the time is up, in slices of at most 20 ms. Layout, posted
// events and timers triggered by a command are handled here, so geometry and visibility read
// straight after the command could still be the old ones.
void Settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Sends press and release to the same point near the top left corner, which lies inside even a
// short link label.
void Click(QWidget *widget)
{
    QXPress(widget, 2, 2);
    QXRelease(widget, 2, 2);
}

class WizardTips : public ::testing::Test
{
  protected:
    // Declared first, so it is constructed before SetUp changes the options and destroyed after
    // the other members.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        QXTestApplication();
        SMGetAppOptions() = SMAppOptions();
        // Set before the main form is built, so whatever it looks up through these variables lands
        // in the test's temporary folder and not in the user's own settings.
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv(variable, Folder.Path().c_str(), 1);
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // Records the address instead of opening a browser, and reports success. The lambda holds
        // this fixture's pointer, so TearDown must take it out again.
        HelpSetOpener([this](const std::string &url) {
            Opened.push_back(url);
            return true;
        });
        Main->resize(1000, 700);
        Main->show();
        Settle();
    }
    void TearDown() override
    {
        // The document goes before the main form because its OnUpdateUI callback calls into that
        // form. The shared geometry is cleared last, when no window is left to draw it.
        CloseDocument();
        HelpSetOpener(nullptr);
        Main.reset();
        SMGetGeometry().Clear();
    }

    // Builds a document around a copy of the installed body 0 and two blank pictures. The refresh
    // callback is set before the main window gets the document, and the document is made active
    // before UpdateUI. The form has no parent, so CloseDocument has to delete it.
    TDocForm *OpenDocument()
    {
        SMBodyGenerator *generator =
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr,
                                    new SMBitmap(320, 240, 32), new SMBitmap(240, 200, 32));
        EXPECT_TRUE(generator);
        Doc = new TDocForm(nullptr, generator);
        Doc->OnUpdateUI = [this] { Main->UpdateUI(); };
        Main->SetDocForm(Doc);
        SMSetActiveDocumentWindow(Doc);
        Main->UpdateUI();
        Settle();
        return Doc;
    }
    // Does nothing without a document, so a test may call it and TearDown may call it again. The
    // global pointer and the main window let go of the document before it is deleted.
    void CloseDocument()
    {
        if (!Doc)
            return;
        SMSetActiveDocumentWindow(nullptr);
        Main->SetDocForm(nullptr);
        delete Doc;
        Doc = nullptr;
    }

    SMTempFolder Folder;
    std::unique_ptr<TMainForm> Main;
    TDocForm *Doc = nullptr;
    std::vector<std::string> Opened;
};

TEST_F(WizardTips, StripFollowsTheStepAndItsLinksRunTheCommands)
{
    int mails = 0;
    // The links are expected to run main window commands by these names. The handlers change the
    // generator directly: clearing the step flag leads from step 1 to 2, freehand modelling from 2
    // to 3.
    Main->SetHandler("dxEditStep2Click", [this] { Doc->GetBodyGenerator()->SetStepFlag(false); });
    Main->SetHandler("dxEditStep3Click", [this] { Doc->GetBodyGenerator()->SetFreehandModelling(true); });
    Main->SetHandler("dxMailRecipientClick", [&mails] { mails++; });
    OpenDocument();
    SMTipStrip *strip = Doc->GetTipStrip();
    ASSERT_TRUE(strip->isVisible());
    EXPECT_TRUE(Doc->GetTipSplit()->isVisible());
    // The strip lies below the panes, 98 high, with its bar above it.
    EXPECT_EQ(strip->height(), 98);
    // QRect's bottom() is the last row inside, so height - 3 leaves two free rows below: in a
    // window 600 high the strip ends at row 597, with 598 and 599 under it.
    EXPECT_EQ(strip->geometry().bottom(), Doc->height() - 3);
    EXPECT_LE(Doc->GetWindowPanel()->geometry().bottom(), Doc->GetTipSplit()->geometry().top());

    struct Step
    {
        int Step;
        const char *Title, *Link, *Link2, *Screenshot;
    };
    const Step steps[] = {
        {1, "Model Wizard - Scale To Images", "Goto Feature Mode", "Box Positions Example", "tips-step1"},
        {2, "Model Wizard - Position Features On Images", "Goto Freehand-Modelling Mode",
         "Feature Positions Example", "tips-step2"},
        {3, "Model Wizard - Freehand Modelling", "Send Parlomail", nullptr, "tips-step3"},
    };
    // The rows must stay in step order, since the click on TipLink that ends one pass moves the
    // wizard to the step the next pass checks. The last click sends the mail and leaves step 3 in
    // place.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.Step);
        Settle(50);
        EXPECT_EQ(Doc->GetWizardStep(), s.Step);
        EXPECT_EQ(strip->HintTitle->text(), s.Title);
        EXPECT_EQ(strip->TipLink->text(), s.Link);
        EXPECT_TRUE(strip->TipLink->isVisible());
        // With a panel 700 wide, right() must be 689: one more gives the outer edge at 690, and 10
        // pixels remain.
        EXPECT_EQ(strip->TipLink->geometry().right() + 1 + 10, strip->Panel2->width());
        EXPECT_EQ(strip->TipLink2->isVisible(), s.Link2 != nullptr);
        if (s.Link2) {
            EXPECT_EQ(strip->TipLink2->text(), s.Link2);
            EXPECT_EQ(strip->TipLink2->x(), 6);
        }
        EXPECT_TRUE(strip->TipLabel->heightForWidth(strip->TipLabel->width()) <= strip->TipLabel->height())
            << "the tip's text is cut off";
        QXSaveScreenshot(Main.get(), s.Screenshot);
        Opened.clear();
        // Clicked in step 3 as well, where the link is hidden and must open no help page.
        Click(strip->TipLink2);
        if (s.Link2)
            ASSERT_EQ(Opened.size(), 1u);
        else
            EXPECT_TRUE(Opened.empty());
        Click(strip->TipLink);
    }
    EXPECT_EQ(mails, 1);
    EXPECT_EQ(Doc->GetWizardStep(), 3);

    // Resizing keeps the first link 10 pixels from the right edge.
    Main->resize(760, 640);
    Settle(150);
    EXPECT_EQ(strip->TipLink->geometry().right() + 1 + 10, strip->Panel2->width());
}

TEST_F(WizardTips, HelpLinksNameTheirTopics)
{
    OpenDocument();
    Click(Doc->GetTipStrip()->TipLink2);
    // No link command runs here, so the test calls UpdateUI itself to bring the strip to step 2
    // before the second click.
    Doc->GetBodyGenerator()->SetStepFlag(false);
    Main->UpdateUI();
    Click(Doc->GetTipStrip()->TipLink2);
    ASSERT_EQ(Opened.size(), 2u);
    // The topic has to follow a '#', as the fragment of the opened address, so finding its name
    // elsewhere does not count.
    EXPECT_NE(Opened[0].find('#' + HelpGetTopic("Bounding Box Alignment")), std::string::npos) << Opened[0];
    EXPECT_NE(Opened[1].find('#' + HelpGetTopic("Perimeter Alignment")), std::string::npos) << Opened[1];
}

TEST_F(WizardTips, CloseSwitchesTheOptionOffAndTheModelWizardCommandBack)
{
    OpenDocument();
    const int withTips = Doc->GetWindowPanel()->height();
    Doc->GetTipStrip()->TipCloseBut->click();
    Settle(50);
    EXPECT_FALSE(SMGetAppOptions().ModelWizard);
    EXPECT_FALSE(Doc->GetTipStrip()->isVisible());
    EXPECT_FALSE(Doc->GetTipSplit()->isVisible());
    // The panes gain the strip's 98 pixels and the bar's 4: a panel 400 high grows to 502.
    EXPECT_EQ(Doc->GetWindowPanel()->height(), withTips + 98 + 4);
    EXPECT_FALSE(Main->GetAction("dxHelpModelWizard")->isChecked());
    QXSaveScreenshot(Main.get(), "tips-closed");

    // A document opened now starts without the strip.
    CloseDocument();
    OpenDocument();
    // The choice lives in the application options and not in the document, so it outlasts the
    // closed window.
    EXPECT_FALSE(Doc->GetTipStrip()->isVisible());

    Main->RunHandler("dxHelpModelWizardClick");
    Settle(50);
    EXPECT_TRUE(SMGetAppOptions().ModelWizard);
    EXPECT_TRUE(Doc->GetTipStrip()->isVisible());
    EXPECT_TRUE(Main->GetAction("dxHelpModelWizard")->isChecked());
    // The panel returns to its first height, so the strip comes back 98 high even in a newly
    // opened document.
    EXPECT_EQ(Doc->GetWindowPanel()->height(), withTips);
}

TEST_F(WizardTips, TipSplitterDragStopsAtItsLimits)
{
    OpenDocument();
    // The argument is the bar's position from the top of the window. About 200 pixels remain below
    // it, less the bar and the margin, hence at least 190.
    Doc->DragTipSplitter(Doc->height() - 200);
    EXPECT_GE(Doc->GetTipStrip()->height(), 190);
    Doc->DragTipSplitter(Doc->height());
    EXPECT_EQ(Doc->GetTipStrip()->height(), 20);
    // A position above the window is held back so that 20 pixels stay free of the strip, just as
    // the strip itself keeps 20 when dragged to the bottom.
    Doc->DragTipSplitter(-500);
    EXPECT_EQ(Doc->GetTipStrip()->height(), Doc->height() - 20);
}

TEST_F(WizardTips, SpectaclesCommandRunsItsWizardOnlyWithADocument)
{
    int runs = 0;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
        runs++;
        EXPECT_EQ(dialog->windowTitle(), "Spectacles Wizard");
        auto *wizard = dynamic_cast<TGlassesWizardForm *>(dialog);
        ASSERT_TRUE(wizard);
        wizard->GlassesEnableCB->click();
    });
    // Without a document the command must return before any dialog runs, so the callback has not
    // counted yet.
    Main->RunHandler("dxGlassesWizardClick");
    EXPECT_EQ(runs, 0);
    OpenDocument();
    Main->RunHandler("dxGlassesWizardClick");
    EXPECT_EQ(runs, 1);
    // The click inside the dialog reached the document's own generator, which shows that the
    // wizard was opened for this document.
    EXPECT_TRUE(Doc->GetBodyGenerator()->GetGlassesVisible());
}

} // namespace

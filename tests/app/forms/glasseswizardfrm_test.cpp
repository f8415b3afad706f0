// The spectacles wizard over a document window under an X server (Xvfb in
// CI, offscreen otherwise), used as a user would: what it shows on opening,
// and how "Show glasses", the style, the colours and the transparency change
// the glasses and the preview behind it.

#include "glasseswizardfrm.h"

#include "docfrm.h"
#include "qxedit.h"
#include "qxtestsupport.h"
#include "qxtrackbar.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smformstest.h"
#include "smgeometry.h"
#include "smglasseswizard.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QTabWidget>

#include <memory>
#include <string>

namespace {

// Handles events until the time has passed, so that pending layout and painting are finished
// before a picture is taken or a value is read.
void Settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// How many pixels of two pictures of one size differ.
int Differing(const QImage &a, const QImage &b)
{
    // Pictures of unequal size cannot be compared point by point, so every pixel of the first one
    // counts as different.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// The synthetic head's glasses are thin slivers; spread them into two
// rows 4 units apart, facing the viewer, so that lenses and frame cover
// pixels of the preview. Style 0 lowers the lower row, style 1 lifts the
// upper one.
void WidenGlasses()
{
    SMScene *scene = SMGetGeometry().FDefaultScene;
    SMPolygonMesh *glasses = scene->FindMesh("Geo_Glasses");
    auto *styles = static_cast<SMMorphChannel *>(scene->FindChannel("Morpher_Glasses"));
    // The loops below write vertices 0 to 7 and assume four in each row, so another mesh must stop
    // here.
    ASSERT_TRUE(glasses && styles && glasses->GetVertexCount() == 8);
    // The remainder picks the column and the half picks the row: vertex 5 is in column 1 of the
    // second row, at x = -6 + 4 = -2 and y = 15. The rows run from x = -6 to 6, all at z = 9.5.
    for (int i = 0; i < 8; i++)
        glasses->SetVertex(i,
                           SMVector3(-6.0f + 4.0f * static_cast<float>(i % 4), i < 4 ? 11.0f : 15.0f, 9.5f));
    glasses->CommitVertices();
    // Deleting index 0 until none is left works because the remaining frames move down. The old
    // frames were made for the positions before the spreading.
    while (styles->GetFrameCount() > 0)
        styles->DeleteFrame(0);
    for (int style = 0; style < 2; style++) {
        SMMorphFrame *frame = new SMMorphFrame;
        frame->SetName(style == 0 ? "specs_up" : "specs_down");
        // Style 0 takes vertices 0 to 3 and moves them from y = 11 to 9.5; style 1 takes 4 to 7
        // and moves them from 15 to 16.5. The targets are read from the mesh, so the spreading has
        // to come first.
        for (int i = 4 * style; i < 4 * style + 4; i++)
            frame->AddVertex(i, glasses->GetVertex(i) + SMVector3(0, style == 0 ? -1.5f : 1.5f, 0));
        styles->AddFrame(frame);
    }
}

// Selecting everything makes the typed text replace the old value instead of adding to it, and
// Return makes the edit take it over.
void TypeValue(TQXEdit *edit, const std::string &text)
{
    edit->GetEditPart()->selectAll();
    QXType(edit->GetEditPart(), text);
    QXKey(edit->GetEditPart(), Qt::Key_Return);
}

class GlassesWizardForm : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        QXTestApplication();
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        SMGetAppOptions() = SMAppOptions();
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // Runs after the synthetic geometry is installed and before the generator and window are
        // created, so they work with the widened glasses from the start.
        WidenGlasses();
        SMBitmap *front = new SMBitmap, *side = new SMBitmap;
        const std::string folder = std::string(SM_TEST_SOURCE_DIR) + "/data/";
        ASSERT_EQ(front->LoadFromFile((folder + "example_front.jpg").c_str()), SM_OK);
        ASSERT_EQ(side->LoadFromFile((folder + "example_side.jpg").c_str()), SM_OK);
        front->SetBitsPerPixel(32);
        side->SetBitsPerPixel(32);
        SMBodyGenerator *generator =
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side);
        ASSERT_TRUE(generator);
        generator->SetUseSideImage(true);
        Main = std::make_unique<QWidget>();
        Main->resize(900, 600);
        // The window is a child of Main, which deletes it, so the fixture's Doc pointer is not
        // deleted separately.
        Doc = new TDocForm(Main.get(), generator);
        Doc->IsMainActive = [] { return false; };
        // Leaves just the last of the three panes showing, the preview from which the pictures are
        // taken.
        Doc->SetPaneVisibility(false, false, true);
        SMSetActiveDocumentWindow(Doc);
        G = generator;
        Main->show();
        Doc->setGeometry(Main->rect());
        Settle();
    }
    void TearDown() override
    {
        // The global pointer is cleared before Main.reset() destroys the document window along
        // with its parent.
        SMSetActiveDocumentWindow(nullptr);
        Main.reset();
        SMGetGeometry().Clear();
    }

    // Repaints at once, lets the events that follow run, and then grabs the pane, so the picture
    // shows the change made just before the call.
    QImage Preview()
    {
        Doc->GetPreview()->repaint();
        Settle(50);
        return Doc->GetPreview()->grab().toImage();
    }

    SMTempFolder Folder;
    std::unique_ptr<QWidget> Main;
    TDocForm *Doc = nullptr;
    SMBodyGenerator *G = nullptr;
};

TEST_F(GlassesWizardForm, OpensWithTheModelsValuesAndChangesNothing)
{
    // None of these values is a default the dialog could show by chance, and they are set before
    // it is created, so the checks prove that it reads them from the model.
    G->SetGlassesStyle(1);
    G->SetGlassesPitch(static_cast<float>(SMDegreesToRadians(12.5)));
    G->GetGlassesLensMaterial()->SetOpacity(0.4f);
    G->GetGlassesFrameMaterial()->SetDiffuse(1.0f, 0.5f, 0.0f);
    TGlassesWizardForm form(nullptr, Doc);
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        ASSERT_EQ(form.StyleCombo->count(), 2);
        EXPECT_EQ(form.StyleCombo->itemText(0), "Style 1");
        EXPECT_EQ(form.StyleCombo->itemText(1), "Style 1B");
        EXPECT_EQ(form.StyleCombo->currentIndex(), 1);
        // The page control is disabled while the glasses are hidden, so isEnabled() would be false
        // for the list too. This attribute tells whether the list was disabled itself.
        EXPECT_FALSE(form.StyleCombo->testAttribute(Qt::WA_ForceDisabled));
        EXPECT_FALSE(form.GlassesEnableCB->isChecked());
        EXPECT_FALSE(form.PageControl1->isEnabled());
        // A green part of 0.5 gives 127.5 of 255, which is cut to 127 and not rounded to 128.
        EXPECT_EQ(form.FrameColourEdit->GetColour(), QColor(255, 127, 0));
        // 0.4f widened to double is about 0.400000006, which this comparison would refuse, so the
        // edit has to hold the value rounded to its own steps.
        EXPECT_DOUBLE_EQ(form.LensTransparencyEdit->GetPosition(), 0.4);
        EXPECT_EQ(form.WidthEdit->GetText(), "1.00");
        EXPECT_EQ(form.LeftEdit->GetText(), "0.00");
        // The model keeps the angle in radians, here about 0.2182; the edit shows it in degrees
        // with two decimals.
        EXPECT_EQ(form.PitchEdit->GetText(), "12.50");
    });
    EXPECT_FALSE(form.Execute());
    EXPECT_EQ(answer.Runs, 1);
    // From here on the model must hold the values set at the top, so neither filling the controls
    // nor closing the dialog wrote anything back.
    EXPECT_EQ(G->GetGlassesStyle(), 1);
    EXPECT_FALSE(G->GetGlassesVisible());
    EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetOpacity(), 0.4f);
    EXPECT_FLOAT_EQ(G->GetGlassesFrameMaterial()->GetDiffuse()[1], 0.5f);
    EXPECT_FLOAT_EQ(G->GetGlassesScale().x, 1.0f);
}

TEST_F(GlassesWizardForm, UserChangesShowInThePreviewAndClosingKeepsThem)
{
    TGlassesWizardForm form(nullptr, Doc);
    QColor offered;
    QColor answer = Qt::red;
    bool accept = true;
    // Takes the place of the colour dialog. It notes the colour it was given and hands back the
    // one in answer, or leaves the colour alone when accept is false; both variables are changed
    // between the clicks.
    form.ChooseColour = [&](QColor &colour) {
        offered = colour;
        if (accept)
            colour = answer;
        return accept;
    };
    SMModalAnswer run(QDialog::Rejected, [&](QDialog *) {
        ASSERT_TRUE(QXShowActive(&form));
        EXPECT_EQ(QXLayoutFaults(&form), std::vector<std::string>());
        QXSaveScreenshot(&form, "glasseswizard-hidden");
        // Every later picture is compared with the one just before it, so each change has to be
        // visible by itself.
        QImage without = Preview();

        form.GlassesEnableCB->click();
        EXPECT_TRUE(G->GetGlassesVisible());
        EXPECT_TRUE(form.PageControl1->isEnabled());
        QImage with = Preview();
        EXPECT_GT(Differing(without, with), 50) << "the glasses do not show";

        form.StyleCombo->setCurrentIndex(1);
        EXPECT_EQ(G->GetGlassesStyle(), 1);
        QImage styled = Preview();
        EXPECT_GT(Differing(with, styled), 0) << "the style does not show";

        // The release alone opens the colour choice, with the right button too.
        QXRelease(form.FrameColourEdit, 5, 5, Qt::RightButton);
        EXPECT_EQ(form.FrameColourEdit->GetColour(), QColor(Qt::red));
        EXPECT_FLOAT_EQ(G->GetGlassesFrameMaterial()->GetDiffuse()[0], 1.0f);
        EXPECT_FLOAT_EQ(G->GetGlassesFrameMaterial()->GetDiffuse()[1], 0.0f);
        QImage red = Preview();
        EXPECT_GT(Differing(styled, red), 0) << "the frame colour does not show";

        answer = QColor(0, 0, 255);
        QXRelease(form.LensColourEdit, 5, 5);
        EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetDiffuse()[2], 1.0f);
        QImage blue = Preview();
        EXPECT_GT(Differing(red, blue), 0) << "the lens colour does not show";

        // A cancelled colour dialog leaves the colour as it was.
        accept = false;
        QXRelease(form.LensColourEdit, 5, 5);
        // The choice started from the lens's present blue, so the edit passes on its current
        // colour and not the frame's red.
        EXPECT_EQ(offered, QColor(0, 0, 255));
        EXPECT_EQ(form.LensColourEdit->GetColour(), QColor(0, 0, 255));
        EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetDiffuse()[2], 1.0f);

        form.LensTransparencyEdit->setFocus();
        // Home goes to the lower end, 0, and the Right key below moves one step up, to 0.01.
        QXKey(form.LensTransparencyEdit, Qt::Key_Home);
        EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetOpacity(), 0.0f);
        QImage clear = Preview();
        EXPECT_GT(Differing(blue, clear), 0) << "the transparency does not show";
        QXKey(form.LensTransparencyEdit, Qt::Key_Right);
        EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetOpacity(), 0.01f);
        QXSaveScreenshot(&form, "glasseswizard-general");
        EXPECT_TRUE(Main->grab().toImage().save(QString(SM_TEST_OUTPUT_DIR) +
                                                "/../screenshots/glasseswizard-preview.png"));

        form.PageControl1->setCurrentWidget(form.AdvancedPage);
        Settle(50);
        EXPECT_EQ(QXLayoutFaults(&form), std::vector<std::string>());
        // Sizes stop at 0 and angles at 360 degrees.
        TypeValue(form.WidthEdit, "-5");
        EXPECT_EQ(form.WidthEdit->GetText(), "0.00");
        EXPECT_FLOAT_EQ(G->GetGlassesScale().x, 0.0f);
        // Held at 360 degrees, which the model stores as two pi, about 6.2832. The comparison
        // allows for the rounding in the conversion.
        TypeValue(form.YawEdit, "400");
        EXPECT_EQ(form.YawEdit->GetText(), "360.00");
        EXPECT_NEAR(G->GetGlassesYaw(), 2 * 3.14159265f, 1e-5);
        TypeValue(form.TopEdit, "1.5");
        EXPECT_FLOAT_EQ(G->GetGlassesOffset().y, 1.5f);
        // Typing sizes, angles and offsets must not reset the style chosen on the other page.
        EXPECT_EQ(G->GetGlassesStyle(), 1);
        QXSaveScreenshot(&form, "glasseswizard-advanced");

        form.PageControl1->setCurrentWidget(form.GeneralPage);
        // The second click hides the glasses and the third shows them again, so they are visible
        // when the dialog closes and the check after Execute can tell that this state was kept.
        form.GlassesEnableCB->click();
        EXPECT_FALSE(G->GetGlassesVisible());
        EXPECT_FALSE(form.PageControl1->isEnabled());
        form.GlassesEnableCB->click();
        form.hide();
    });
    // Closed without OK: every change stays.
    EXPECT_FALSE(form.Execute());
    EXPECT_TRUE(G->GetGlassesVisible());
    EXPECT_EQ(G->GetGlassesStyle(), 1);
    EXPECT_FLOAT_EQ(G->GetGlassesFrameMaterial()->GetDiffuse()[0], 1.0f);
    EXPECT_FLOAT_EQ(G->GetGlassesLensMaterial()->GetOpacity(), 0.01f);
    EXPECT_FLOAT_EQ(G->GetGlassesOffset().y, 1.5f);

    // OK refreshes the glasses once more.
    G->GetGlassesMesh();
    SMModalAnswer ok(QDialog::Accepted);
    EXPECT_TRUE(form.Execute());
    // The mesh was asked for just before this run and no control was touched in it, so it is OK
    // that made the glasses due for rebuilding.
    EXPECT_FALSE(G->IsGlassesValid());
}

TEST_F(GlassesWizardForm, WithoutStylesTheListIsEmptyAndDisabled)
{
    // The styles are looked up by the channel's name, so renaming it makes them unavailable while
    // the mesh stays. TearDown clears the geometry, so the new name does not reach another test.
    SMGetGeometry().FDefaultScene->FindChannel("Morpher_Glasses")->SetName("Morpher_Other");
    // With the glasses visible the page control is enabled, so a disabled list below is disabled
    // on its own account.
    G->SetGlassesVisible(true);
    TGlassesWizardForm form(nullptr, Doc);
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        EXPECT_EQ(form.StyleCombo->count(), 0);
        EXPECT_TRUE(form.PageControl1->isEnabled());
        EXPECT_FALSE(form.StyleCombo->isEnabled());
        form.PageControl1->setCurrentWidget(form.AdvancedPage);
        // The edits must go on working without styles: the offset reaches the model and the style
        // stays 0.
        TypeValue(form.LeftEdit, "2");
        EXPECT_FLOAT_EQ(G->GetGlassesOffset().x, 2.0f);
        EXPECT_EQ(G->GetGlassesStyle(), 0);
        // Draws the glasses once without the styles channel; the picture itself is not compared.
        Preview();
    });
    EXPECT_TRUE(form.Execute());
}

} // namespace

// The spectacles wizard's changes to a document's glasses, on the
// synthetic head (two glasses styles).

#include "smglasseswizard.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Minimal document window for the wizard functions. It hands out the generator and counts preview
// invalidations, so a test can check how many repaints a run of changes asked for.
class GlassesWindow : public SMDocumentWindow
{
  public:
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override { Repaints++; }
    bool IsReady() const override { return true; }
    std::unique_ptr<SMBodyGenerator> Generator;
    int Repaints = 0;
};

// Copies the positions by value, so a snapshot stays as it was when a later change rebuilds or
// moves the glasses mesh.
std::vector<SMVector3> Vertices(SMPolygonMesh *mesh)
{
    std::vector<SMVector3> v;
    for (int i = 0; i < mesh->GetVertexCount(); i++)
        v.push_back(mesh->GetVertex(i));
    return v;
}

// Compares exactly, with no tolerance. The size check comes first because the loop indexes both
// vectors by the length of the first.
bool Same(const std::vector<SMVector3> &a, const std::vector<SMVector3> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z)
            return false;
    return true;
}

class GlassesWizard : public ::testing::Test
{
  protected:
    // Declared first, so it is constructed before the folder and window and destroyed after them.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // The synthetic geometry must be in place before its body 0 is copied below. A failed
        // ASSERT here makes the test framework skip the test body.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // The body is a copy, so the shared geometry keeps its own. The fixture holds no pointer
        // to the new body and bitmaps and never deletes them itself.
        Window.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr,
                                                       new SMBitmap(640, 480, 32),
                                                       new SMBitmap(480, 400, 32)));
        ASSERT_TRUE(Window.Generator);
        G = Window.Generator.get();
    }
    void TearDown() override
    {
        // The generator goes first, while the shared geometry it was built on is still loaded.
        Window.Generator.reset();
        SMGetGeometry().Clear();
    }

    SMTempFolder Folder;
    GlassesWindow Window;
    SMBodyGenerator *G = nullptr;
};

// Frames pair up under one number: frame f shows f / 2 + 1, with a "B" when f is odd. Frame 3
// gives "Style 2B", and frame 21, the last of 22, gives "Style 11B".
TEST(GlassesWizardText, StyleListNamesPairsOfFrames)
{
    std::vector<SMGlassesStyleItem> items = SMGlassesStyleList(5);
    const char *texts[] = {"Style 1", "Style 1B", "Style 2", "Style 2B", "Style 3"};
    ASSERT_EQ(items.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(items[i].Text, texts[i]);
        EXPECT_EQ(items[i].Frame, i);
    }
    EXPECT_TRUE(SMGlassesStyleList(0).empty());
    EXPECT_EQ(SMGlassesStyleList(22).back().Text, "Style 11B");
}

TEST(GlassesWizardText, Conversions)
{
    struct Case
    {
        float Component;
        uint8_t Byte;
    };
    // The conversion truncates and clamps: 0.5 * 255 = 127.5 becomes 127, 0.999 * 255 = 254.7
    // becomes 254, and components outside 0 to 1 end at 0 or 255.
    for (Case c :
         {Case{0, 0}, Case{1, 255}, Case{0.5f, 127}, Case{0.999f, 254}, Case{-0.2f, 0}, Case{1.7f, 255}})
        EXPECT_EQ(SMColourToByte(c.Component), c.Byte) << c.Component;
    // Because the conversion truncates, a byte turned into a float and back must not land just
    // under its own value, or it would lose one on each round trip.
    for (int b : {0, 1, 127, 255})
        EXPECT_EQ(SMColourToByte(SMByteToColour(static_cast<uint8_t>(b))), b) << b;
    EXPECT_DOUBLE_EQ(SMRadiansToDegrees(3.14159265358979323846), 180.0);
    EXPECT_NEAR(SMDegreesToRadians(SMRadiansToDegrees(0.3)), 0.3, 1e-12);
}

TEST_F(GlassesWizard, ReadingChangesNothing)
{
    // Head and glasses are fetched before the read, so that both are valid beforehand and the
    // checks below can tell whether reading invalidated them.
    G->GetHeadMesh();
    std::vector<SMVector3> glasses = Vertices(G->GetGlassesMesh());
    SMGlassesWizardValues values = SMReadGlassesWizard(G);
    EXPECT_TRUE(G->IsHeadValid());
    EXPECT_TRUE(G->IsGlassesValid());
    EXPECT_TRUE(Same(Vertices(G->GetGlassesMesh()), glasses));
    EXPECT_EQ(values.Visible, G->GetGlassesVisible());
    EXPECT_EQ(values.Style, G->GetGlassesStyle());
    EXPECT_FLOAT_EQ(values.Opacity, G->GetGlassesLensMaterial()->GetOpacity());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(values.Adjustment.Offset[i], 0);
        EXPECT_EQ(values.Adjustment.Scale[i], 1);
        EXPECT_EQ(values.Frame[i], SMColourToByte(G->GetGlassesFrameMaterial()->GetDiffuse()[i]));
    }
    EXPECT_EQ(Window.Repaints, 0);
}

TEST_F(GlassesWizard, ShowStyleAndAdjustmentReachTheGlasses)
{
    SMGlassesShow(&Window, true);
    EXPECT_TRUE(G->GetGlassesVisible());
    EXPECT_FALSE(G->IsHeadValid());
    EXPECT_EQ(Window.Repaints, 1);

    std::vector<SMVector3> style0 = Vertices(G->GetGlassesMesh());
    SMGlassesAdjustment adjustment;
    // A default adjustment with style 1 changes nothing but the style, so any difference from the
    // first snapshot comes from the style's shape.
    SMGlassesAdjust(&Window, adjustment, 1);
    EXPECT_EQ(G->GetGlassesStyle(), 1);
    std::vector<SMVector3> style1 = Vertices(G->GetGlassesMesh());
    EXPECT_FALSE(Same(style0, style1));

    // An offset shifts the whole pair by its length (turned with the fit);
    // the angles arrive in radians.
    adjustment.Offset[0] = 2;
    adjustment.Offset[1] = -3;
    adjustment.Offset[2] = 0.5;
    adjustment.Yaw = 90;
    adjustment.Pitch = -45;
    SMGlassesAdjust(&Window, adjustment, 1);
    // The adjustment holds degrees and the generator radians: 90 arrives as about 1.5708. The cast
    // brings the expected value to the generator's float precision.
    EXPECT_FLOAT_EQ(G->GetGlassesYaw(), static_cast<float>(SMDegreesToRadians(90)));
    EXPECT_FLOAT_EQ(G->GetGlassesPitch(), static_cast<float>(SMDegreesToRadians(-45)));
    // The angles go back to zero so that the new mesh differs from the style 1 snapshot by the
    // offset alone; a turn would move each vertex differently.
    adjustment.Yaw = adjustment.Pitch = 0;
    SMGlassesAdjust(&Window, adjustment, 1);
    std::vector<SMVector3> moved = Vertices(G->GetGlassesMesh());
    ASSERT_EQ(moved.size(), style1.size());
    // Vertex 0 supplies the shift, which the loop then expects of every seventh vertex. Its length
    // is sqrt(2*2 + 3*3 + 0.5*0.5) = sqrt(13.25), whatever direction the fit turned it to.
    const SMVector3 shift(moved[0].x - style1[0].x, moved[0].y - style1[0].y, moved[0].z - style1[0].z);
    EXPECT_NEAR(std::sqrt(shift.x * shift.x + shift.y * shift.y + shift.z * shift.z), std::sqrt(13.25), 1e-3);
    for (size_t i = 0; i < moved.size(); i += 7) {
        EXPECT_NEAR(moved[i].x - style1[i].x, shift.x, 1e-3);
        EXPECT_NEAR(moved[i].y - style1[i].y, shift.y, 1e-3);
        EXPECT_NEAR(moved[i].z - style1[i].z, shift.z, 1e-3);
    }
    SMGlassesWizardValues read = SMReadGlassesWizard(G);
    EXPECT_DOUBLE_EQ(read.Adjustment.Offset[1], -3);

    // No style selected keeps the style; the rest still applies.
    adjustment.Scale[0] = 3;
    SMGlassesAdjust(&Window, adjustment, -1);
    EXPECT_EQ(G->GetGlassesStyle(), 1);
    EXPECT_FLOAT_EQ(G->GetGlassesScale().x, 3);
    EXPECT_FALSE(Same(Vertices(G->GetGlassesMesh()), moved));

    SMGlassesShow(&Window, false);
    EXPECT_FALSE(G->GetGlassesVisible());
}

TEST_F(GlassesWizard, ColoursAndTransparencyChangeTheSceneMaterials)
{
    SMMaterial *frame = G->GetScene()->FindMaterial("Material_Glasses_Frame");
    SMMaterial *lens = G->GetScene()->FindMaterial("Material_Glasses_Lens");
    ASSERT_TRUE(frame && lens);
    const uint8_t red[3] = {255, 0, 51};
    SMGlassesSetColour(&Window, frame, red);
    EXPECT_FLOAT_EQ(frame->GetDiffuse()[0], 1.0f);
    EXPECT_FLOAT_EQ(frame->GetDiffuse()[1], 0.0f);
    EXPECT_FLOAT_EQ(frame->GetDiffuse()[2], 0.2f);
    const uint8_t blue[3] = {0, 0, 128};
    SMGlassesSetColour(&Window, lens, blue);
    EXPECT_EQ(SMReadGlassesWizard(G).Lens[2], 128);
    // The frame still reads red after the lens was coloured, so the two materials do not share a
    // colour.
    EXPECT_EQ(SMReadGlassesWizard(G).Frame[0], 255);
    SMGlassesSetOpacity(&Window, 0.25f);
    EXPECT_FLOAT_EQ(lens->GetOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(SMReadGlassesWizard(G).Opacity, 0.25f);
    // Two colour changes and one opacity change ask for one repaint each; the reads in between ask
    // for none.
    EXPECT_EQ(Window.Repaints, 3);

    // The export scene carries what was set.
    G->SetGlassesVisible(true);
    std::unique_ptr<SMScene> scene(G->CreateHeadScene(64, 0, false, true, nullptr));
    ASSERT_TRUE(scene);
    SMMaterial *exported = scene->FindMaterial("Material_Glasses_Lens");
    ASSERT_TRUE(exported);
    EXPECT_FLOAT_EQ(exported->GetOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(exported->GetDiffuse()[2], 128 / 255.0f);
}

TEST_F(GlassesWizard, WithoutStylesTheListIsEmptyAndTheStyleStays)
{
    EXPECT_EQ(SMGlassesStyles().size(), 2u);
    // The styles are looked up by channel name, so renaming the channel is enough to make them
    // disappear while the glasses mesh stays.
    SMGetGeometry().FDefaultScene->FindChannel("Morpher_Glasses")->SetName("Morpher_Other");
    EXPECT_EQ(SMFindGlassesStyles(), nullptr);
    EXPECT_TRUE(SMGlassesStyles().empty());
    SMGlassesAdjust(&Window, SMGlassesAdjustment(), -1);
    EXPECT_EQ(G->GetGlassesStyle(), 0);
    EXPECT_TRUE(G->GetGlassesMesh() != nullptr);
    SMGlassesFinish(&Window);
    EXPECT_FALSE(G->IsGlassesValid());
    // Finishing without a window must be harmless.
    SMGlassesFinish(nullptr);
}

} // namespace

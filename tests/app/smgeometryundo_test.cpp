#include "smgeometryundo.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smpolygonmesh.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The document window as the shell will provide it, counting repaints.
class TestWindow : public SMDocumentWindow
{
  public:
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override { ViewRepaints++; }
    void InvalidatePreview() override { PreviewInvalidations++; }
    bool IsReady() const override { return true; }

    std::unique_ptr<SMBodyGenerator> Generator;
    int ViewRepaints = 0;
    int PreviewInvalidations = 0;
};

// Returns a copy of the vertices, so a stored result stays as it was while later edits move the
// head mesh.
std::vector<SMVector3> HeadVertices(SMBodyGenerator &generator)
{
    SMPolygonMesh *head = generator.GetHeadMesh();
    return std::vector<SMVector3>(head->GetVertices(), head->GetVertices() + head->GetVertexCount());
}

std::vector<char> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GeometryUndo : public ::testing::Test
{
  protected:
    // As the first member it is constructed before the folder and the window and destroyed after
    // them, so it spans SetUp and TearDown as well as the test.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        SMBitmap *front = new SMBitmap(640, 480, 32);
        front->SetName("front.jpg");
        SMBitmap *side = new SMBitmap(480, 400, 32);
        side->SetName("side.jpg");
        // The generator works on its own copy of built-in body 2, so the edits move the copy's
        // perimeters. The two images differ in size, which gives each view its own dimensions.
        Window.Generator.reset(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), nullptr, front, side));
        ASSERT_TRUE(Window.Generator);
        // Undo acts only while a document window is active, so without this call History().Undo()
        // would change nothing.
        SMSetActiveDocumentWindow(&Window);
    }

    void TearDown() override
    {
        // The window is deactivated first, so nothing can reach it once its generator is gone. The
        // built-in geometry is cleared last, after the generator made from it.
        SMSetActiveDocumentWindow(nullptr);
        Window.Generator.reset();
        SMGetGeometry().Clear();
    }

    // Records one change as the editor views do.
    void Record(const char *description, const std::function<void(SMBodyGenerator &)> &change)
    {
        // The record has to be created before the change runs, because its constructor captures
        // FBefore; created later, it would hold the changed state and undo would have no effect.
        // FAfter is filled only by the explicit capture below.
        SMGeometryUndo *record = new SMGeometryUndo(&Window);
        record->SetDescription(description);
        change(*Window.Generator);
        SMGeometryUndo::Capture(&Window, record->FAfter);
        // From here on the history holds the record, and nothing in the test deletes it.
        Window.Generator->GetUndoHistory()->Add(record);
    }

    SMBodyGenerator &Generator() { return *Window.Generator; }
    SMUndoHistory &History() { return *Window.Generator->GetUndoHistory(); }

    SMTempFolder Folder;
    TestWindow Window;
};

TEST_F(GeometryUndo, TwoPhotographScenarioUndoesAndRedoesEveryEdit)
{
    // Entry 0 is the untouched head, so heads[i] and states[i] describe the situation after i
    // edits. Both lists must grow together for the loops below to compare the right pairs.
    std::vector<std::vector<SMVector3>> heads{HeadVertices(Generator())};
    std::vector<SMGeometryState> states(1);
    SMGeometryUndo::Capture(&Window, states[0]);
    auto edit = [&](const char *description, const std::function<void(SMBodyGenerator &)> &change) {
        Record(description, change);
        heads.push_back(HeadVertices(Generator()));
        states.emplace_back();
        SMGeometryUndo::Capture(&Window, states.back());
    };

    edit("Move Head Box", [](SMBodyGenerator &g) { g.SetHeadBox(0, SMBox2({180, 60}, {470, 430})); });
    edit("Move Head Box", [](SMBodyGenerator &g) { g.SetHeadBox(1, SMBox2({90, 50}, {400, 380})); });
    edit("Begin Step 2 - Position Features on Images", [](SMBodyGenerator &g) {
        g.SetStepFlag(false);
        g.SetGeometrySource(SMBODY_SOURCE_AVERAGE);
        g.ResetHeadBoxes();
        g.Invalidate();
    });
    edit("Move Feature", [](SMBodyGenerator &g) {
        SMBodyPart *eye = g.GetBody()->FindPart("Eye_L");
        SMBodyPerimeter *perimeter = eye->GetPerimeter(0);
        SMVector2 offset(0.8f, 0.4f);
        for (int i = 0; i < perimeter->GetCount(); i++) {
            SMBodyPerimeterVertex *v = perimeter->GetVertex(i);
            // The offset is added to the projected point, so the feature moves within photograph
            // 0, and the result is then turned back into a model position.
            v->FPosition = g.UnprojectPoint(0, g.ProjectPoint(0, v->FPosition) + offset, 0);
        }
        g.Invalidate();
    });
    edit("Move Point", [](SMBodyGenerator &g) {
        g.SetPointVisibility(1, 5);
        SMBodyPerimeter *perimeter = g.GetBody()->FindPart("Head")->GetPerimeter(1);
        g.MovePerimeterVertex(1, perimeter, perimeter->GetVertex(3), {1.25f, -0.5f}, true);
        g.Invalidate();
    });
    edit("Change Point Visibility", [](SMBodyGenerator &g) {
        g.SetPointVisibility(0, 2);
        g.SetMeshLevel(1);
    });

    // Every edit but the last (which changes only the preview level) moves the head.
    for (int i = 1; i < 6; i++)
        EXPECT_NE(heads[i], heads[i - 1]) << i;
    ASSERT_EQ(History().GetUndoCount(), 6);
    EXPECT_EQ(History().GetUndoDescription(), "Change Point Visibility");
    // Undo every edit back to the start, then redo them all.
    for (int i = 6; i > 0; i--) {
        // The first pass undoes edit 6 and expects heads[5]; the last undoes edit 1 and expects
        // heads[0]. The perimeters, step flag and mesh level are compared too, because the final
        // edit leaves the head vertices alone and would not show in them.
        History().Undo();
        EXPECT_EQ(HeadVertices(Generator()), heads[i - 1]) << "undo to " << i - 1;
        SMGeometryState now;
        SMGeometryUndo::Capture(&Window, now);
        EXPECT_EQ(now.PerimeterPositions, states[i - 1].PerimeterPositions);
        EXPECT_EQ(now.StepFlag, states[i - 1].StepFlag);
        EXPECT_EQ(now.MeshLevel, states[i - 1].MeshLevel);
    }
    EXPECT_TRUE(Generator().GetStepFlag());
    for (int i = 1; i <= 6; i++) {
        History().Redo();
        EXPECT_EQ(HeadVertices(Generator()), heads[i]) << "redo to " << i;
    }
    EXPECT_FALSE(Generator().GetStepFlag());
    // Six undos and six redos each ask for one repaint of the views and one of the preview.
    // Recording the edits must add none.
    EXPECT_EQ(Window.ViewRepaints, 12);
    EXPECT_EQ(Window.PreviewInvalidations, 12);

    // The built-in data saves and reloads to identical data.
    std::string first = Folder.File("first.dat");
    std::string second = Folder.File("second.dat");
    ASSERT_EQ(SMGetGeometry().SaveToFile(first.c_str()), SM_OK);
    SMGeometry reloaded;
    ASSERT_EQ(reloaded.LoadFromFile(first.c_str()), SM_OK);
    ASSERT_EQ(reloaded.SaveToFile(second.c_str()), SM_OK);
    EXPECT_EQ(ReadAll(first), ReadAll(second));
}

TEST_F(GeometryUndo, UndoingABoxDragKeepsAnEarlierPointDrag)
{
    // This pointer is used again after the undo, so restoring must write positions into the
    // existing perimeter and not replace the body.
    SMBodyPerimeter *perimeter = Generator().GetBody()->FindPart("Mouth")->GetPerimeter(0);
    Record("Move Point", [&](SMBodyGenerator &g) {
        g.SetPointVisibility(0, 5);
        g.MovePerimeterVertex(0, perimeter, perimeter->GetVertex(1), {2, 2}, true);
    });
    SMVector3 dragged = perimeter->GetVertex(1)->FPosition;
    SMBox2 box = *Generator().GetHeadBox(0);
    Record("Move Head Box", [](SMBodyGenerator &g) { g.SetHeadBox(0, SMBox2({10, 10}, {100, 100})); });
    // The box record's before state already contains the dragged point, so undoing the box returns
    // to that state and not to the one before the drag.
    History().Undo();
    EXPECT_EQ(*Generator().GetHeadBox(0), box);
    EXPECT_EQ(perimeter->GetVertex(1)->FPosition, dragged);
    // Whatever the generator holds in between, redo gives the after state.
    Generator().SetHeadBox(0, SMBox2({1, 1}, {5, 5}));
    Generator().SetTitle("Changed");
    History().Redo();
    EXPECT_EQ(*Generator().GetHeadBox(0), SMBox2({10, 10}, {100, 100}));
    // The title was empty when the after state was captured, so redo replaces the title "Changed"
    // with an empty one.
    EXPECT_EQ(Generator().GetTitle().Length(), 0);
}

TEST_F(GeometryUndo, StepFlagAndSettingsComeBack)
{
    // The title is set outside any record, so it belongs to the before state and must be back
    // after the undo.
    Generator().SetTitle("Head");
    Record("Begin Step 3 - Freehand Modelling", [](SMBodyGenerator &g) {
        g.SetStepFlag(false);
        g.SetFreehandModelling(true);
        g.SetCompositeTexture(true);
        g.SetBlend(0.2f, 0.3f);
        g.SetBlendImages(true);
        g.SetUseSideImage(false);
        g.SetTitle("Renamed");
    });
    History().Undo();
    EXPECT_TRUE(Generator().GetStepFlag());
    EXPECT_FALSE(Generator().GetFreehandModelling());
    EXPECT_FALSE(Generator().GetCompositeTexture());
    // The blend position was never set before the recorded change, so 0.6 is the value the
    // generator started with.
    EXPECT_FLOAT_EQ(Generator().GetBlendPosition(), 0.6f);
    EXPECT_FALSE(Generator().GetBlendImages());
    EXPECT_TRUE(Generator().GetUseSideImage());
    EXPECT_EQ(Generator().GetTitle(), "Head");
    History().Redo();
    EXPECT_FALSE(Generator().GetStepFlag());
    EXPECT_TRUE(Generator().GetFreehandModelling());
    EXPECT_FLOAT_EQ(Generator().GetBlendWidth(), 0.3f);
    EXPECT_EQ(Generator().GetTitle(), "Renamed");
}

TEST_F(GeometryUndo, RecordsWithoutDescriptionOrWindowAreHarmless)
{
    SMGeometryUndo record(&Window);
    EXPECT_EQ(record.GetDescription().Length(), 0);
    EXPECT_TRUE(record.FBefore.Captured);
    EXPECT_FALSE(record.FAfter.Captured);
    // A state that was never captured restores nothing.
    SMBox2 box = *Generator().GetHeadBox(1);
    // FAfter was never captured, so redo has nothing to apply; writing its default values instead
    // would alter the head box.
    record.Redo();
    EXPECT_EQ(*Generator().GetHeadBox(1), box);
    // Without an active window undo does nothing.
    SMSetActiveDocumentWindow(nullptr);
    record.Undo();
    // Without a window there is no generator to read, so the constructor leaves FBefore
    // uncaptured.
    SMGeometryUndo orphan(nullptr);
    EXPECT_FALSE(orphan.FBefore.Captured);
    // A snapshot whose perimeters no longer match leaves them alone.
    SMGeometryState state = record.FBefore;
    // One extra position makes the count for the first perimeter wrong, and entry 0 is then set to
    // 7, 7, 7. If the restore copied positions despite the mismatch, that value would appear in
    // the vertex compared below.
    state.PerimeterPositions[0].push_back(SMVector3(1, 2, 3));
    SMVector3 kept = Generator().GetBody()->GetPart(0)->GetPerimeter(0)->GetVertex(0)->FPosition;
    state.PerimeterPositions[0][0] = SMVector3(7, 7, 7);
    SMGeometryUndo::Restore(&Window, state);
    EXPECT_EQ(Generator().GetBody()->GetPart(0)->GetPerimeter(0)->GetVertex(0)->FPosition, kept);
}

} // namespace

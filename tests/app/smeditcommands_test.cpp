/*
 * Runs the edit commands against a recording host, with a real generator, photo views and model
 * player behind it, and checks both the model's state and what the host was asked to do. The
 * commands find their document through the host, so a test that skips OpenDocument exercises the
 * case without one. OpenDocument builds the generator first, then makes the host the active
 * document window and puts the photo views on it. The host's counters run on through a test, so
 * the expected numbers are totals of the commands run so far unless the test sets them back.
 */
#include "smeditcommands.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smbox.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smphotoviewhost.h"
#include "smplayer.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smrecordingdc.h"
#include "smrenderermanager.h"
#include "smscene.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "smtoolmanager.h"
#include "smundo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Global because the progress callback is a plain function that receives no pointer to the
// fixture. It is zeroed in SetUp and again at the end of OpenDocument.
int RendererCreations = 0;

// A renderer's creation opens with its message at 0 percent.
void CountRendererCreations(const char *message, int percent)
{
    // The null test must come first, since building a std::string from a null pointer is
    // undefined. Matching only 0 percent keeps later reports with the same message from being
    // counted as further creations.
    if (message && percent == 0 && std::string(message) == "Initialising 3D")
        RendererCreations++;
}

// A photo view's window that paints nothing.
class QuietViewWindow : public SMBodyViewWindow
{
  public:
    void GetClientSize(int &width, int &height) override
    {
        // Smaller than the test photographs of 400x300 and 300x400, so fitting a photograph has to
        // bring the zoom below 1.
        width = 200;
        height = 200;
    }
    void InvalidateLater() override {}
    void PaintNow() override {}
    void SetCursor(int) override {}
    void ScrollBarChanged(int) override {}
    void MoveWindow(int, int, int, int) override {}
    std::unique_ptr<SMDeviceContext> CreateDC(uint32_t *, int, int) override
    {
        // The pixel buffer and its size are ignored; the drawing goes into a recording context
        // that the caller then owns.
        return std::make_unique<SMRecordingDC>();
    }
    void Present(const uint32_t *, int, int) override {}
};

// The main window and its document window as the commands see them, keeping
// a record of what was asked of them.
class TestHost : public SMEditHost, public SMPhotoViewHost
{
  public:
    // SMDocumentWindow
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override { PreviewInvalidations++; }
    bool IsReady() const override { return true; }
    // SMPhotoViewHost
    void SetActiveView(int view) override { ActiveView = view; }
    void ShowViewPopup(int, int) override {}
    bool IsSizing() const override { return false; }
    void SetHint(const SMString &) override {}

    // SMEditHost
    SMDocumentWindow *GetDocument() override { return Generator ? this : nullptr; }
    // Panes stays empty until the first call, which is how a test can tell that no layout was ever
    // set.
    void SetPaneVisibility(bool front, bool side, bool preview) override { Panes = {front, side, preview}; }
    void SetMouseMode(int mode) override { MouseMode = mode; }
    // Keeps the flag of each call in order, and counts the call as a preview invalidation too.
    // PreviewInvalidations is therefore the sum of both routes, and a test of it does not depend
    // on which one a command takes.
    void InvalidateViews(bool immediately) override
    {
        ViewInvalidations.push_back(immediately);
        PreviewInvalidations++;
    }
    int GetActiveView() override { return ActiveView; }
    // The array has two entries, so view must be 0 or 1. The tests use 2 in ActiveView for the
    // preview pane, which has no photo view.
    SMBodyView *GetPhotoView(int view) override { return Views[view].get(); }
    void ShowExplorer(bool visible) override { ExplorerShown.push_back(visible); }
    SMPlayer *GetModelPlayer() override { return Player.get(); }
    void UpdateUI() override { UIUpdates++; }
    bool IsStatusBarVisible() override { return StatusBar; }
    void SetStatusBarVisible(bool visible) override { StatusBar = visible; }
    // Fills in both answers even when WelcomeOK is false, so a test can see that the options are
    // taken over after a cancelled dialog as well.
    bool RunWelcome(int32_t &option, bool &displayAtStartup, bool lastModelExists) override
    {
        WelcomeLastExists = lastModelExists;
        option = WelcomeAnswer;
        displayAtStartup = false;
        Calls.push_back("welcome");
        return WelcomeOK;
    }
    void RunAbout() override { Calls.push_back("about"); }
    void RunOptions() override { Calls.push_back("options"); }
    void RunCustomise() override { Calls.push_back("customise"); }
    void NewProject() override { Calls.push_back("new"); }
    void OpenProject() override { Calls.push_back("open"); }
    bool OpenFile(const std::string &path) override
    {
        Calls.push_back("open " + path);
        return true;
    }
    std::vector<std::string> GetRecentProjects() override { return Recent; }
    // Recorded as "shell " to keep it apart from the "open " of OpenFile. It has nothing to do
    // with the fixture's OpenDocument.
    void OpenDocument(const std::string &path) override { Calls.push_back("shell " + path); }
    void ShowHelpContents() override { Calls.push_back("help contents"); }
    void ShowHelpKeyword(const char *keyword) override { Calls.push_back(std::string("help ") + keyword); }

    std::unique_ptr<SMBodyGenerator> Generator;
    std::unique_ptr<SMBodyView> Views[2];
    std::unique_ptr<SMPlayer> Player;
    int ActiveView = 0;
    int UIUpdates = 0;
    int PreviewInvalidations = 0;
    // One entry for each InvalidateViews call, holding its flag: false for a redraw that may wait,
    // true for one wanted at once.
    std::vector<bool> ViewInvalidations;
    // The last layout asked for, in the order front, side, preview.
    std::vector<bool> Panes;
    int MouseMode = 1;
    std::vector<bool> ExplorerShown;
    bool StatusBar = true;
    bool WelcomeOK = true;
    int WelcomeAnswer = 0;
    bool WelcomeLastExists = false;
    std::vector<std::string> Recent;
    std::vector<std::string> Calls;
};

// Returns a new bitmap that the caller has to pass on; OpenDocument gives it to
// SMBodyGenerator::Create and does not delete it itself.
SMBitmap *Photo(int width, int height, const char *name)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    bitmap->Fill(0xFFC08040);
    bitmap->SetName(name);
    return bitmap;
}

// Straight-line distance between a camera position, given as at least three floats, and a point. A
// camera at (0, 0, 30) is 30 from the origin.
float Distance(const float *a, const SMVector3 &b)
{
    return std::sqrt((a[0] - b.x) * (a[0] - b.x) + (a[1] - b.y) * (a[1] - b.y) + (a[2] - b.z) * (a[2] - b.z));
}

// Holds the host, its windows and the commands under test. Members are destroyed in reverse order
// of declaration, so the order below matters: Commands goes before the Host it points to, and Host
// goes before the windows that its views, generator and player were given.
class EditCommands : public ::testing::Test
{
  protected:
    // Declared first, so it is destroyed after all the other members.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // without geometry. TearDown still runs.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // The options are global. Without this a renderer type or explorer switch set by one test
        // would become the starting point of the next.
        SMGetAppOptions() = SMAppOptions();
        RendererCreations = 0;
        SMGlobalProgress.SetCallback(CountRendererCreations);
    }

    void TearDown() override
    {
        SMGlobalProgress.SetCallback(nullptr);
        // The active document window is a global pointer to Host, so it is taken back before the
        // parts of Host are destroyed. The views go next, then the generator that Host hands out
        // to them.
        SMSetActiveDocumentWindow(nullptr);
        Host.Views[0].reset();
        Host.Views[1].reset();
        Host.Generator.reset();
        Host.Player.reset();
        // Cleared after the generator is gone, because its body was made from this geometry.
        SMGetGeometry().Clear();
    }

    // A document in wizard step 1 with photo views and a software preview.
    void OpenDocument()
    {
        // The generator gets an SMBody copied from body 2, not the geometry's own object, along
        // with the preview window and the two photographs.
        Host.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), &Preview,
                                                     Photo(400, 300, "front.jpg"),
                                                     Photo(300, 400, "side.jpg")));
        ASSERT_TRUE(Host.Generator);
        SMSetActiveDocumentWindow(&Host);
        for (int view = 0; view < 2; view++)
            Host.Views[view] = std::make_unique<SMBodyView>(&Host, &ViewWindows[view], view);
        // The generator already has a renderer at this point, so the count starts again and covers
        // only what the commands cause.
        RendererCreations = 0;
    }

    // Usable only after OpenDocument; before that the pointer is null.
    SMBodyGenerator &Generator() { return *Host.Generator; }
    SMUndoHistory &History() { return *Host.Generator->GetUndoHistory(); }
    // 1, 2 or 3 as the step commands see it.
    int Step() { return Generator().GetStepFlag() ? 1 : Generator().GetFreehandModelling() ? 3 : 2; }

    SMTempFolder Folder;
    SMTestRenderWindow Preview{96, 96};
    // The model player's window, with a GL surface of its own.
    SMTestRenderWindow PlayerWindow{96, 96, true};
    QuietViewWindow ViewWindows[2];
    TestHost Host;
    SMEditCommands Commands{&Host};
};

} // namespace

// Walks from step 1 to step 3 by command, back by two undos and forward by two redos. One undo
// entry has to bring back the whole state of a step, not just its number.
TEST_F(EditCommands, StepsAreUndoneAndRedoneWithTheirState)
{
    OpenDocument();
    // Set on the generator directly, which adds no undo entry. The level has to be back after the
    // step changes are undone.
    Generator().SetPointVisibility(0, 1);
    ASSERT_EQ(Step(), 1);

    Commands.dxEditStep2Click();
    EXPECT_EQ(Step(), 2);
    ASSERT_EQ(History().GetUndoCount(), 1);
    EXPECT_STREQ(History().GetUndoDescription().c_str(), "Begin Step 2 - Position Features on Images");
    EXPECT_EQ(Host.ViewInvalidations, std::vector<bool>{false});
    EXPECT_EQ(Host.UIUpdates, 1);

    Commands.dxEditStep3Click();
    EXPECT_EQ(Step(), 3);
    EXPECT_STREQ(History().GetUndoDescription().c_str(), "Begin Step 3 - Freehand Modelling");

    // Asking for the step the model is in records nothing.
    Commands.dxEditStep3Click();
    // Still two entries and two refreshes after three commands, because the repeated step 3 was
    // dropped before it reached either.
    EXPECT_EQ(History().GetUndoCount(), 2);
    EXPECT_EQ(Host.UIUpdates, 2);

    Commands.dxEditUndoClick();
    EXPECT_EQ(Step(), 2);
    Commands.dxEditUndoClick();
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(Generator().GetPointVisibility(0), 1);
    EXPECT_FALSE(History().CanUndo());

    Commands.dxEditRedoClick();
    EXPECT_EQ(Step(), 2);
    Commands.dxEditRedoClick();
    EXPECT_EQ(Step(), 3);
    // Two step commands, two undos and two redos make six refreshes.
    EXPECT_EQ(Host.UIUpdates, 6);

    // Step 2 from step 3, and back by undo.
    Commands.dxEditStep2Click();
    EXPECT_EQ(Step(), 2);
    Commands.dxEditUndoClick();
    EXPECT_EQ(Step(), 3);
}

// Each command sets one level for both photographs as a single undo entry. The levels run from (0,
// 1) to (2, 2) and then (0, 0).
TEST_F(EditCommands, PointVisibilityChangesBothPhotographsUndoably)
{
    OpenDocument();
    // The two photographs start at different levels, so an undo that restored one common value
    // would be noticed.
    Generator().SetPointVisibility(0, 0);
    Generator().SetPointVisibility(1, 1);
    const struct
    {
        void (SMEditCommands::*Run)(int);
        int Level;
    } cases[] = {{&SMEditCommands::SetPointVisibility, 2}, {&SMEditCommands::SetPointVisibility, 0}};
    for (const auto &c : cases) {
        (Commands.*c.Run)(c.Level);
        EXPECT_EQ(Generator().GetPointVisibility(0), c.Level);
        EXPECT_EQ(Generator().GetPointVisibility(1), c.Level);
        EXPECT_STREQ(History().GetUndoDescription().c_str(), "Change Point Visibility");
        // Unlike a step change, a new visibility is redrawn at once.
        EXPECT_EQ(Host.ViewInvalidations.back(), true);
    }
    Commands.dxEditUndoClick();
    EXPECT_EQ(Generator().GetPointVisibility(0), 2);
    // The second undo reaches the starting pair, where each photograph needs its own old value: 0
    // for the front and 1 for the side.
    Commands.dxEditUndoClick();
    EXPECT_EQ(Generator().GetPointVisibility(0), 0);
    EXPECT_EQ(Generator().GetPointVisibility(1), 1);
    Commands.dxEditRedoClick();
    EXPECT_EQ(Generator().GetPointVisibility(1), 2);
    // The steps stay where they were.
    EXPECT_EQ(Step(), 1);
}

// Goes through the seven window layouts. The commands that say Right show the side photograph,
// which is the second flag.
TEST_F(EditCommands, PaneLayouts)
{
    OpenDocument();
    const struct
    {
        void (SMEditCommands::*Run)();
        std::vector<bool> Panes;
    } cases[] = {
        {&SMEditCommands::dxWindowFrontClick, {true, false, false}},
        {&SMEditCommands::dxWindowFrontRightClick, {true, true, false}},
        {&SMEditCommands::dxWindowRightClick, {false, true, false}},
        {&SMEditCommands::dxWindowFrontPreviewClick, {true, false, true}},
        {&SMEditCommands::dxWindowRightPreviewClick, {false, true, true}},
        {&SMEditCommands::dxWindowPreviewClick, {false, false, true}},
        {&SMEditCommands::dxWindowAllClick, {true, true, true}},
    };
    int updates = 0;
    for (const auto &c : cases) {
        (Commands.*c.Run)();
        EXPECT_EQ(Host.Panes, c.Panes);
        EXPECT_EQ(Host.UIUpdates, ++updates);
    }
    // Layouts are views: nothing to undo.
    EXPECT_FALSE(History().CanUndo());
}

// One loop serves both settings, since each row carries the getter for its own value. After the
// first row of each setter the value differs from the row before, so a command that did nothing
// would fail on the read.
TEST_F(EditCommands, MeshDetailAndGeometrySourceChangeTheModelAndThePreview)
{
    OpenDocument();
    const struct
    {
        void (SMEditCommands::*Run)(int);
        int Value;
        std::function<int(SMBodyGenerator &)> Read;
    } cases[] = {
        {&SMEditCommands::SetMeshLevel, 2, [](SMBodyGenerator &g) { return g.GetMeshLevel(); }},
        {&SMEditCommands::SetMeshLevel, 1, [](SMBodyGenerator &g) { return g.GetMeshLevel(); }},
        {&SMEditCommands::SetMeshLevel, 0, [](SMBodyGenerator &g) { return g.GetMeshLevel(); }},
        {&SMEditCommands::SetGeometrySource, 1, [](SMBodyGenerator &g) { return g.GetGeometrySource(); }},
        {&SMEditCommands::SetGeometrySource, 2, [](SMBodyGenerator &g) { return g.GetGeometrySource(); }},
        {&SMEditCommands::SetGeometrySource, 3, [](SMBodyGenerator &g) { return g.GetGeometrySource(); }},
        {&SMEditCommands::SetGeometrySource, 0, [](SMBodyGenerator &g) { return g.GetGeometrySource(); }},
    };
    int updates = 0;
    for (const auto &c : cases) {
        int invalidations = Host.PreviewInvalidations;
        (Commands.*c.Run)(c.Value);
        EXPECT_EQ(c.Read(Generator()), c.Value);
        // Exactly one invalidation per command. The count is taken just before the call, so
        // earlier rows do not matter.
        EXPECT_EQ(Host.PreviewInvalidations, invalidations + 1);
        EXPECT_EQ(Host.UIUpdates, ++updates);
    }
    // Mesh level and geometry source are settings: they change the model's look without an undo
    // entry.
    EXPECT_FALSE(History().CanUndo());
}

TEST_F(EditCommands, RendererIsMadeAnewOnlyWhenItsTypeChanges)
{
    OpenDocument();
    ASSERT_NE(Generator().GetRenderer(), nullptr);
    // Type 0 is already in force after the options were reset, so the command refreshes the
    // interface but makes no renderer and leaves the preview alone.
    Commands.SetRendererType(0);
    EXPECT_EQ(RendererCreations, 0);
    EXPECT_EQ(Host.PreviewInvalidations, 0);
    EXPECT_EQ(Host.UIUpdates, 1);

    Commands.SetRendererType(1);
    EXPECT_EQ(SMGetAppOptions().RendererType, 1);
    EXPECT_EQ(RendererCreations, 1);
    EXPECT_NE(Generator().GetRenderer(), nullptr);
    EXPECT_EQ(Host.PreviewInvalidations, 1);
    Commands.SetRendererType(1);
    EXPECT_EQ(RendererCreations, 1);
    // Three commands give three refreshes, though only the middle one created a renderer.
    EXPECT_EQ(Host.UIUpdates, 3);
}

// No document is open here, so the switch has to reach the player by itself and also be kept in
// the options.
TEST_F(EditCommands, RendererSwitchReachesTheModelPlayer)
{
    Host.Player = std::make_unique<SMPlayer>(&PlayerWindow);
    Commands.SetRendererType(1);
    EXPECT_EQ(SMGetAppOptions().RendererType, 1);
    Commands.SetRendererType(0);
    EXPECT_EQ(Host.Player->GetRendererManager()->GetRendererType(), 0);
    EXPECT_EQ(Host.UIUpdates, 2);
}

TEST_F(EditCommands, CameraToolsReachDocumentAndModelPlayer)
{
    // The model player alone: one refresh.
    Host.Player = std::make_unique<SMPlayer>(&PlayerWindow);
    Commands.SetCameraTool(2);
    EXPECT_EQ(Host.Player->GetToolManager()->GetTool(), 2);
    EXPECT_EQ(Host.UIUpdates, 1);
    Host.Player.reset();

    // The document alone, then both: one refresh for each.
    OpenDocument();
    // Starts the count again, so the numbers below cover only the two tool commands that follow.
    Host.UIUpdates = 0;
    Commands.SetCameraTool(3);
    EXPECT_EQ(Host.MouseMode, 3);
    EXPECT_EQ(Host.UIUpdates, 1);
    Host.Player = std::make_unique<SMPlayer>(&PlayerWindow);
    Commands.SetCameraTool(1);
    EXPECT_EQ(Host.MouseMode, 1);
    EXPECT_EQ(Host.Player->GetToolManager()->GetTool(), 1);
    // One refresh came from the document alone, then two from the command that reached both the
    // document and the player: three in all.
    EXPECT_EQ(Host.UIUpdates, 3);
}

// Sets the six directions in turn and compares where the camera ends up. Turning the camera
// invalidates the preview but must not refresh the interface.
TEST_F(EditCommands, ViewDirectionsTurnTheCameraWithoutARefresh)
{
    OpenDocument();
    SMCamera *camera = Generator().GetCamera();
    SMVector3 centre = Generator().GetHeadMesh()->GetBounds().GetCentre();
    // Front looks along the depth axis; left and right from either side.
    std::vector<SMVector3> positions;
    for (int direction = 0; direction < 6; direction++) {
        Commands.SetViewDirection(direction);
        EXPECT_EQ(Generator().GetViewDirection(), direction);
        const float *p = camera->GetPosition();
        // Positions are taken relative to the head's centre.
        positions.emplace_back(p[0] - centre.x, p[1] - centre.y, p[2] - centre.z);
    }
    EXPECT_EQ(Host.UIUpdates, 0);
    EXPECT_EQ(Host.PreviewInvalidations, 6);
    // Compares the 15 different pairs. More than one unit between any two shows that no direction
    // is a copy of another.
    for (int a = 0; a < 6; a++)
        for (int b = a + 1; b < 6; b++)
            EXPECT_GT((positions[a] - positions[b]).Length(), 1.0f) << a << " " << b;
}

// Zooming acts on the active pane: panes 0 and 1 scale their photograph, pane 2 moves the
// preview's camera. The camera part runs first in orthographic and then in perspective projection.
TEST_F(EditCommands, ZoomScalesPhotoViewsAndDolliesThePreview)
{
    OpenDocument();
    for (int pane = 0; pane < 2; pane++) {
        Host.ActiveView = pane;
        SMBodyView &view = *Host.Views[pane];
        view.SetZoom(1.0f);
        float other = Host.Views[1 - pane]->GetZoom();
        Commands.dxViewZoomInClick();
        EXPECT_FLOAT_EQ(view.GetZoom(), 1.25f);
        Commands.dxViewZoomOutClick();
        // Zooming in multiplies by 1.25 and zooming out by 0.75, so the two do not cancel out: 1.0
        // becomes 1.25 and then 0.9375.
        EXPECT_FLOAT_EQ(view.GetZoom(), 1.25f * 0.75f);
        // The other photo keeps its zoom.
        EXPECT_FLOAT_EQ(Host.Views[1 - pane]->GetZoom(), other);
    }

    // The preview's camera starts orthographic: the move narrows its view.
    Host.ActiveView = 2;
    SMCamera *camera = Generator().GetCamera();
    ASSERT_EQ(camera->GetProjectionType(), 1);
    float zoom = camera->GetZoom();
    // The orthographic zoom is the width of the view and loses 30 below, so it must start above 30
    // to stay positive.
    ASSERT_GT(zoom, 30.0f);
    Commands.dxViewZoomInClick();
    EXPECT_NEAR(camera->GetZoom(), zoom - 30.0f, 0.01f);
    Commands.dxViewZoomOutClick();
    EXPECT_NEAR(camera->GetZoom(), zoom, 0.01f);

    // In perspective the camera moves 30 units toward the head's centre.
    Commands.SetProjection(0);
    SMVector3 centre = Generator().GetHeadMesh()->GetBoundingBox().GetCentre();
    float before = Distance(camera->GetPosition(), centre);
    Commands.dxViewZoomInClick();
    EXPECT_NEAR(Distance(camera->GetPosition(), centre), before - 30.0f, 0.01f);
    Commands.dxViewZoomOutClick();
    EXPECT_NEAR(Distance(camera->GetPosition(), centre), before, 0.01f);
    // Four zooms on the photographs, two in orthographic projection, one change of projection and
    // two moves in perspective make nine.
    EXPECT_EQ(Host.UIUpdates, 9);
    EXPECT_FALSE(History().CanUndo());
}

TEST_F(EditCommands, QuickZoomFitAndCameraPresets)
{
    OpenDocument();
    Host.ActiveView = 1;
    Commands.QuickZoom(4.0f);
    EXPECT_FLOAT_EQ(Host.Views[1]->GetZoom(), 4.0f);
    Commands.dxViewFitImageClick();
    // The photograph is larger than the 200x200 window, so fitting it must end below full size,
    // down from the 4.0 set above.
    EXPECT_LT(Host.Views[1]->GetZoom(), 1.0f);

    // The preview pane has no zoom of its own: only the refresh.
    Host.ActiveView = 2;
    float front = Host.Views[0]->GetZoom();
    float side = Host.Views[1]->GetZoom();
    Commands.QuickZoom(8.0f);
    Commands.dxViewFitImageClick();
    EXPECT_FLOAT_EQ(Host.Views[0]->GetZoom(), front);
    EXPECT_FLOAT_EQ(Host.Views[1]->GetZoom(), side);
    // All four commands refresh, also the two that had no photo view to act on.
    EXPECT_EQ(Host.UIUpdates, 4);

    SMCamera *camera = Generator().GetCamera();
    Commands.SetProjection(1);
    EXPECT_EQ(camera->GetProjectionType(), 1);
    Commands.SetProjection(0);
    EXPECT_EQ(camera->GetProjectionType(), 0);
    // The angle is in radians; pi / 3 is 60 degrees.
    Commands.SetFieldOfView(static_cast<float>(M_PI / 3));
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), static_cast<float>(M_PI / 3));
    EXPECT_EQ(Host.UIUpdates, 7);

    // The active pane is still the preview, so this shows that FitHead1Click works on the front
    // photograph whatever is active. Starting from 8.0 makes a fit visible as a smaller zoom.
    Host.Views[0]->SetZoom(8.0f);
    Commands.FitHead1Click();
    EXPECT_LT(Host.Views[0]->GetZoom(), 8.0f);
}

// Host has no generator in this test, so GetDocument returns null for each command. None of them
// may crash, refresh the interface or touch the panes and the mouse mode.
TEST_F(EditCommands, WithoutADocumentDocumentCommandsDoNothing)
{
    const std::vector<std::function<void()>> commands = {
        [&] { Commands.dxEditUndoClick(); },     [&] { Commands.dxEditRedoClick(); },
        [&] { Commands.dxEditStep2Click(); },    [&] { Commands.dxEditStep3Click(); },
        [&] { Commands.dxWindowAllClick(); },    [&] { Commands.SetPointVisibility(2); },
        [&] { Commands.SetMeshLevel(2); },       [&] { Commands.SetViewDirection(3); },
        [&] { Commands.SetGeometrySource(1); },  [&] { Commands.dxViewZoomInClick(); },
        [&] { Commands.dxViewZoomOutClick(); },  [&] { Commands.QuickZoom(2.0f); },
        [&] { Commands.dxViewFitImageClick(); }, [&] { Commands.FitHead1Click(); },
        [&] { Commands.SetProjection(1); },      [&] { Commands.SetFieldOfView(1.0f); },
        [&] { Commands.SetCameraTool(2); },
    };
    for (const auto &run : commands)
        run();
    EXPECT_EQ(Host.UIUpdates, 0);
    EXPECT_TRUE(Host.Panes.empty());
    // Still the value the host started with, so SetCameraTool(2) was not passed on.
    EXPECT_EQ(Host.MouseMode, 1);

    // The fun-morphs switch refreshes but keeps its option.
    Commands.dxExplorerClick();
    EXPECT_TRUE(SMGetAppOptions().Explorer);
    EXPECT_TRUE(Host.ExplorerShown.empty());
    EXPECT_EQ(Host.UIUpdates, 1);
}

TEST_F(EditCommands, ShellCommandsNeedNoDocument)
{
    Commands.dxViewStatusBarClick();
    EXPECT_FALSE(Host.StatusBar);
    Commands.dxViewStatusBarClick();
    EXPECT_TRUE(Host.StatusBar);
    for (int speed : {3, 2, 1, 0}) {
        Commands.SetSpinSpeed(speed);
        EXPECT_EQ(SMGetAppOptions().SpinSpeed, speed);
    }
    Commands.ApplicationActivate();
    // Two status bar clicks, four spin speeds and one activation make seven refreshes.
    EXPECT_EQ(Host.UIUpdates, 7);

    // The explorer switch is the one command here that needs a document. With one open, each click
    // flips the option and shows or hides the explorer to match.
    OpenDocument();
    Commands.dxExplorerClick();
    EXPECT_FALSE(SMGetAppOptions().Explorer);
    Commands.dxExplorerClick();
    EXPECT_TRUE(SMGetAppOptions().Explorer);
    EXPECT_EQ(Host.ExplorerShown, (std::vector<bool>{false, true}));
}

TEST_F(EditCommands, HelpLaunchers)
{
    Commands.dxHelpReadMeClick();
    Commands.dxHelpBugReportClick();
    Commands.dxHelpAboutClick();
    Commands.dxHelpContentsClick();
    Commands.dxHelpKeyboardClick();
    Commands.dxOptionsClick();
    Commands.dxCustomiseClick();
    // The folder comes back with its trailing separator, so the file names can be appended as they
    // are.
    std::string folder = SMGetProgramFileName("x").GetDirectory().c_str();
    EXPECT_EQ(Host.Calls, (std::vector<std::string>{
                              "shell " + folder + "readme.txt", "shell " + folder + "bugreport/bugreport.htm",
                              "about", "help contents", "help Keyboard Reference", "options", "customise"}));
    // None of them refreshes.
    EXPECT_EQ(Host.UIUpdates, 0);
}

// Option 0 starts a new project, 1 opens the first entry of the recent list and 2 shows the open
// dialog. Option 1 with an empty list does nothing, and neither does a cancelled dialog.
TEST_F(EditCommands, WelcomeActsOnTheChoice)
{
    const struct
    {
        bool OK;
        int Option;
        std::vector<std::string> Recent;
        std::vector<std::string> Calls;
    } cases[] = {
        {true, 0, {}, {"welcome", "new"}},
        {true, 1, {"/p/last.orv", "/p/older.orv"}, {"welcome", "open /p/last.orv"}},
        {true, 1, {}, {"welcome"}},
        {true, 2, {}, {"welcome", "open"}},
        {false, 0, {"/p/last.orv"}, {"welcome"}},
    };
    for (const auto &c : cases) {
        Host.Calls.clear();
        Host.WelcomeOK = c.OK;
        Host.WelcomeAnswer = c.Option;
        Host.Recent = c.Recent;
        // Set to true before each row, as the host always answers false; only a value really
        // written back can pass the check below.
        SMGetAppOptions().WelcomeDisplayAtStartup = true;
        Commands.dxHelpWelcomeClick();
        EXPECT_EQ(Host.Calls, c.Calls);
        EXPECT_EQ(Host.WelcomeLastExists, !c.Recent.empty());
        // Both values come back whatever the answer.
        EXPECT_EQ(SMGetAppOptions().WelcomeSelectedOption, c.Option);
        EXPECT_FALSE(SMGetAppOptions().WelcomeDisplayAtStartup);
    }
}

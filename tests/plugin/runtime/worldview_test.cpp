/*
 * Checks a view between a world and its host window: sizing, mapping pixels to world points, the
 * camera node, title and window calls, and moving to another window. A view comes from the world's
 * Frames() and brings its own renderer and camera. The recording window stores what the view asks
 * of it, so most tests need no drawing. The last test draws real frames for several display kinds
 * and deletes the first window between two steps.
 */
#include "worldview.h"

#include "camera.h"
#include "meshmovable.h"
#include "smtestrenderwindow.h"
#include "stepworld.h"
#include "world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records what the view asks of its window.
class CRecordingWindow : public SMTestRenderWindow
{
  public:
    CRecordingWindow(int width, int height) : SMTestRenderWindow(width, height) {}
    // Only records the request and leaves the window's size as it was, so the client area read
    // later is still the one given at construction.
    void MoveWindow(int x, int y, int width, int height) override { Moves.push_back({x, y, width, height}); }
    void SetTitle(const char *text) override { Titles.emplace_back(text); }
    std::vector<std::vector<int>> Moves;
    std::vector<std::string> Titles;
};

} // namespace

TEST(WorldView, ResizeRefusesEmptySizesAndRepeatsUnlessForced)
{
    CWorld world;
    CRecordingWindow window(800, 600);
    CWorldView *view = world.Frames().AddView(&window);
    CWorldRenderer *renderer = view->GetRenderer();
    ASSERT_NE(renderer, nullptr);
    struct Case
    {
        int32_t width, height;
        uint8_t force;
        bool result;
        // The size the renderer must hold after the call; for a refused call that is the size from
        // before it.
        int32_t keptWidth, keptHeight;
    };
    // The rows share one renderer, so their order matters. 800x600 is accepted when first seen,
    // refused as a repeat, then accepted again with force. The last row changes the width alone,
    // which is enough to count as a new size.
    const Case cases[] = {
        {0, 480, 0, false, 0, 0},       {640, -1, 0, false, 0, 0},     {800, 600, 0, true, 800, 600},
        {800, 600, 0, false, 800, 600}, {800, 600, 1, true, 800, 600}, {300, 600, 0, true, 300, 600},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(renderer->Resize(c.width, c.height, c.force), c.result) << c.width << "x" << c.height;
        EXPECT_EQ(renderer->Width, c.keptWidth);
        EXPECT_EQ(renderer->Height, c.keptHeight);
    }
    // The larger side spans 1.0.
    renderer->Resize(800, 600, 1);
    float bottom = 0, top = 0;
    view->GetCamera()->GetVerticalExtent(bottom, top);
    EXPECT_FLOAT_EQ(view->GetCamera()->GetViewWidth(), 1.0f);
    EXPECT_FLOAT_EQ(top - bottom, 0.75f);

    // The world's resize takes the window's client area.
    window.FWidth = 400;
    window.FHeight = 800;
    // No force is needed, because the window's new size differs from the 800x600 the renderer
    // holds.
    world.Frames().ResizeView(view, false);
    EXPECT_EQ(renderer->Width, 400);
    EXPECT_EQ(renderer->Height, 800);
    EXPECT_FLOAT_EQ(view->GetCamera()->GetViewWidth(), 0.5f);
}

TEST(WorldView, ScreenToWorldMapsWindowPixelsThroughTheCamera)
{
    CWorld world;
    CRecordingWindow window(640, 480);
    CWorldView *view = world.Frames().AddView(&window);
    CCamera *camera = view->GetCamera();
    camera->SetPosition(1, 2, 3);
    camera->SetDirection(0, 0, -1);
    camera->SetFarDistance(40);
    // Has to be read after position, direction and far distance are set, since it depends on them.
    // It scales depth by the far distance, so the far plane lies at z = -1.
    CMatrix4 viewMatrix;
    camera->GetViewMatrix(viewMatrix.m);

    // At the centre and the far distance: the centre of the far plane.
    struct Case
    {
        int32_t x, y;
        float distance;
        CVector3 clip;
    };
    // Each axis is measured from the centre as a share of its own side, then scaled by distance /
    // 40. Pixel (0, 480) at distance 10 gives x = (0 - 0.5) × 0.25 = -0.125, y = (1 - 0.5) × 0.25
    // = 0.125 and z = -0.25. Pixel y grows downwards and keeps that sign here.
    const Case cases[] = {
        {320, 240, 40.0f, CVector3(0, 0, -1)},
        {640, 240, 40.0f, CVector3(0.5f, 0, -1)},
        {320, 0, 20.0f, CVector3(0, -0.25f, -0.5f)},
        {0, 480, 10.0f, CVector3(-0.125f, 0.125f, -0.25f)},
    };
    for (const Case &c : cases) {
        // Inside this loop the name world means the mapped point and hides the CWorld. The point
        // is sent back through the view matrix, so the expected values need not depend on where
        // the camera stands.
        const CVector3 world = view->ScreenToWorld(c.x, c.y, c.distance);
        CVector3 back;
        viewMatrix.TransformPoint(world, back);
        EXPECT_NEAR(back.x, c.clip.x, 1e-4f) << c.x << "," << c.y;
        EXPECT_NEAR(back.y, c.clip.y, 1e-4f) << c.x << "," << c.y;
        EXPECT_NEAR(back.z, c.clip.z, 1e-4f) << c.x << "," << c.y;
    }

    // A camera without depth answers with its own position.
    for (float far : {0.0f, -5.0f}) {
        camera->SetFarDistance(far);
        const CVector3 p = view->ScreenToWorld(100, 100, 10.0f);
        // Exact comparison is right here, as the position is expected back unchanged whatever the
        // pixel and distance.
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.y, 2.0f);
        EXPECT_EQ(p.z, 3.0f);
    }
}

TEST(WorldView, CameraNodeTitleWindowAndRebind)
{
    CWorld world;
    CRecordingWindow window(320, 200);
    CWorldView *view = world.Frames().AddView(&window);
    EXPECT_EQ(view->Enabled, 1);
    EXPECT_EQ(view->GetWorld(), &world);
    EXPECT_EQ(world.Frames().FindView(&window), view);
    EXPECT_EQ(world.Frames().FindView(nullptr), nullptr);

    // Setting null while no camera node is set changes nothing, so the change count must stay at
    // zero.
    view->SetCameraNode(nullptr);
    EXPECT_EQ(view->ChangeCount, 0u);
    CMovableCamera camera;
    camera.SetDistance(26.0f);
    view->SetCameraNode(&camera);
    EXPECT_EQ(view->GetCameraNode(), &camera);
    EXPECT_EQ(world.GetViewCamera(), &camera);
    EXPECT_EQ(view->ChangeCount, 1u);
    // Taking a camera node carries its distance over to the view's camera as the far distance.
    EXPECT_NEAR(view->GetCamera()->GetFarDistance(), 26.0f, 1e-5f);

    view->SetTitle("Front");
    view->SetTitle(nullptr);
    EXPECT_FALSE(view->GetTitle().has_value());
    // A null title reaches the window as an empty string, while the view itself reports no title
    // at all.
    EXPECT_EQ(window.Titles, (std::vector<std::string>{"Front", ""}));
    view->MoveWindow(1, 2, 30, 40);
    ASSERT_EQ(window.Moves.size(), 1u);
    EXPECT_EQ(window.Moves[0], (std::vector<int>{1, 2, 30, 40}));
    int32_t right = 0, bottom = 0;
    view->GetClientRect(right, bottom);
    EXPECT_EQ(right, 320);
    EXPECT_EQ(bottom, 200);

    // Gives the renderer a size other than zero, so that the width of 0 after the rebind shows the
    // old size was not carried over.
    view->GetRenderer()->Resize(320, 200, 0);
    CCamera *old = view->GetCamera();
    CRecordingWindow other(10, 10);
    view->Rebind(&other);
    EXPECT_NE(view->GetCamera(), nullptr);
    EXPECT_EQ(view->GetRenderer()->Width, 0);
    EXPECT_EQ(view->GetWindow(), &other);
    EXPECT_EQ(world.Frames().FindView(&other), view);
    (void)old;

    world.Frames().RemoveView(view);
    EXPECT_EQ(world.Frames().GetViewCount(), 0u);
}

namespace {

struct CRebindRow
{
    // Also becomes the suffix of the test's name, so it must be unique and hold only characters
    // that GoogleTest accepts there.
    const char *Name;
    uint8_t Display;
    uint8_t ForceGdi;
};

const CRebindRow REBIND_ROWS[] = {
    {"PaletteDirect", ZRENDER_DISPLAY_PALETTE, 0},
    {"PaletteGdi", ZRENDER_DISPLAY_PALETTE, 1},
    {"Direct3D", ZRENDER_DISPLAY_DIRECT3D, 0},
};

class WorldViewRebind : public ::testing::TestWithParam<CRebindRow>
{
};

// Drops the top byte so that colours compare without it: 0xFF102030 becomes 0x102030.
uint32_t Rgb(uint32_t pixel)
{
    return pixel & 0xFFFFFFu;
}

} // namespace

// The host moves a view to another window and deletes the one it left: the
// displays draw into the new window and never reach the old one.
TEST_P(WorldViewRebind, DrawsIntoTheNewWindowOnceTheOldOneIsDeleted)
{
    const CRebindRow &row = GetParam();
    if (!DisplayAvailable(row.Display))
        GTEST_SKIP() << "no off-screen GL context";
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    // Held by a pointer so that the window can be destroyed in the middle of the test, while the
    // view lives on.
    auto first = std::make_unique<SMTestRenderWindow>(96, 64);
    CWorldView *view = world.Frames().AddView(first.get(), row.ForceGdi, row.Display);
    view->SetCameraNode(scene.Camera);
    RunStepWorld(world, scene);
    ASSERT_TRUE(world.Frames().Step(true, true));
    EXPECT_NE(Rgb(first->Pixel(48, 32)), STEPWORLD_BACKGROUND);

    // Another size, so that the frame must be made anew for the new window.
    SMTestRenderWindow second(80, 48);
    view->Rebind(&second);
    // Deleted after the rebind and before the next step: a display that still held the old window
    // would now touch freed memory.
    first.reset();
    ASSERT_TRUE(world.Frames().Step(true, true));
    EXPECT_EQ(view->GetRenderer()->Width, 80);
    // The image size is asserted before any pixel is read, so the reads below stay inside the
    // image.
    ASSERT_EQ(second.FImageWidth, 80);
    ASSERT_EQ(second.FImageHeight, 48);
    EXPECT_NE(Rgb(second.Pixel(40, 24)), STEPWORLD_BACKGROUND);
    // A corner that keeps the background shows the scene was drawn, and not just one colour filled
    // over the whole frame.
    EXPECT_EQ(Rgb(second.Pixel(1, 1)), STEPWORLD_BACKGROUND);
}

INSTANTIATE_TEST_SUITE_P(Displays, WorldViewRebind, ::testing::ValuesIn(REBIND_ROWS),
                         [](const ::testing::TestParamInfo<CRebindRow> &info) { return info.param.Name; });

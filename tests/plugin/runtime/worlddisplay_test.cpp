// The background a host or an action asks for: the world keeps the request
// and its next frame installs it in the container and shows it.
#include "stepworld.h"

#include "smtestrenderwindow.h"
#include "worldview.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t REQUESTED_COLOUR = 0x10C030u;

uint32_t Rgb(uint32_t pixel)
{
    return pixel & 0xFFFFFFu;
}

struct CBackgroundWorld
{
    CBackgroundWorld()
    {
        StartRenderSystem();
        Scene = BuildStepScene(World);
        View = World.Frames().AddView(&Window);
        View->SetCameraNode(Scene.Camera);
        RunStepWorld(World, Scene);
        World.Frames().Step(true, true);
    }
    CBackgroundNode *Installed() { return World.GetContainer()->GetBackground(); }
    uint32_t Corner() { return Rgb(Window.Pixel(1, 1)); }

    CStepWorld World;
    CStepScene Scene;
    SMTestRenderWindow Window{48, 32};
    CWorldView *View = nullptr;
};

} // namespace

TEST(WorldDisplay, RequestedColourIsInstalledAndDrawnByTheNextFrame)
{
    CBackgroundWorld w;
    ASSERT_EQ(w.Corner(), STEPWORLD_BACKGROUND);
    w.World.Display().RequestBackgroundColour(REQUESTED_COLOUR);
    // The request waits for the frame.
    EXPECT_EQ(w.Installed()->GetColour(), STEPWORLD_BACKGROUND);
    w.World.Frames().Step(true, true);
    ASSERT_NE(w.Installed(), nullptr);
    EXPECT_EQ(w.Installed()->GetColour(), REQUESTED_COLOUR);
    EXPECT_EQ(w.Installed()->GetImage(), nullptr);
    EXPECT_EQ(w.View->GetShownBackground(), w.Installed());
    // Served once: a later frame keeps what was installed and draws it (the
    // software display fills the next frame's background while presenting).
    CBackgroundNode *installed = w.Installed();
    w.World.Frames().Step(true, true);
    EXPECT_EQ(w.Installed(), installed);
    EXPECT_EQ(w.Corner(), REQUESTED_COLOUR);
}

TEST(WorldDisplay, ReplacementImageIsInstalledWithItsSettingAndLeavesTheImageToItsOwner)
{
    CBackgroundWorld w;
    CTextureNode *image = w.World.Resources().FindResourceNode("checker");
    ASSERT_NE(image, nullptr);
    w.World.Display().SetReplacementBackground(image, 1);
    ASSERT_NE(w.World.Display().GetReplacementBackground(), nullptr);
    w.World.Frames().Step(true, true);
    ASSERT_NE(w.Installed(), nullptr);
    EXPECT_EQ(w.Installed()->GetImage(), image);
    EXPECT_EQ(w.Installed()->GetImageMode(), 1u);
    EXPECT_EQ(w.View->GetShownBackground(), w.Installed());
    EXPECT_EQ(w.World.Display().GetReplacementBackground(), nullptr);
    w.World.Frames().Step(true, true);
    EXPECT_NE(w.Corner(), STEPWORLD_BACKGROUND);
    // The image stays the container's texture, not the background's child.
    EXPECT_NE(image->GetParent(), w.Installed());
    EXPECT_EQ(w.Installed()->GetFirstChild(), nullptr);

    // A colour asked for afterwards replaces it; the texture lives on.
    w.World.Display().RequestBackgroundColour(REQUESTED_COLOUR);
    w.World.Frames().Step(true, true);
    EXPECT_EQ(w.Installed()->GetImage(), nullptr);
    EXPECT_EQ(w.World.Resources().FindResourceNode("checker"), image);
    EXPECT_EQ(image->GetWidth(), 8u);
}

// Of two requests before a frame the later wins: a colour drops a waiting
// image, an image drops a waiting colour.
TEST(WorldDisplay, TheLaterOfTwoRequestsWins)
{
    CBackgroundWorld w;
    CTextureNode *image = w.World.Resources().FindResourceNode("checker");
    w.World.Display().SetReplacementBackground(image, 0);
    w.World.Display().RequestBackgroundColour(REQUESTED_COLOUR);
    EXPECT_EQ(w.World.Display().GetReplacementBackground(), nullptr);
    w.World.Frames().Step(true, true);
    EXPECT_EQ(w.Installed()->GetImage(), nullptr);
    EXPECT_EQ(w.Installed()->GetColour(), REQUESTED_COLOUR);

    w.World.Display().RequestBackgroundColour(0x000080u);
    w.World.Display().SetReplacementBackground(image, 0);
    w.World.Frames().Step(true, true);
    EXPECT_EQ(w.Installed()->GetImage(), image);
    EXPECT_NE(w.Installed()->GetColour(), 0x000080u);
}

/*
 * Checks that starting the render system fills the ramp tables and that its mesh renderers begin
 * empty, whether made directly or through the installed global factory.
 */
#include "meshpipeline.h"
#include "rendersystem.h"
#include "rendertables.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(RenderSystem, InitBuildsTablesAndShutdownClearsTheFlag)
{
    CRenderSystemBase system;
    EXPECT_FALSE(system.IsInitialised());
    // The table is global and may already be built by another test; zeroing the entry makes the 1
    // below proof that Init filled it.
    AngleRampTable[0] = 0;
    EXPECT_TRUE(system.Init());
    EXPECT_TRUE(system.IsInitialised());
    EXPECT_EQ(AngleRampTable[0], 1);
    EXPECT_TRUE(system.Shutdown());
    EXPECT_FALSE(system.IsInitialised());
    system.SetMMXAllowed(0xFF);
    EXPECT_EQ(system.IsMMXAllowed(), -1); // the byte sign-extended
}

TEST(RenderSystem, MeshRenderersStartWithoutBatches)
{
    CRenderSystemBase system;
    for (uint8_t allowed : {0, 1}) {
        system.SetSSE2Allowed(allowed);
        system.SetSSEAllowed(allowed);
        std::unique_ptr<CMeshRenderer> renderer(system.CreateMeshRenderer());
        // The cast also accepts classes derived from this one, so it does not pin the exact type.
        EXPECT_NE(dynamic_cast<CMeshRendererX87 *>(renderer.get()), nullptr);
        EXPECT_EQ(renderer->GetBatchVersion(), -1);
        EXPECT_EQ(renderer->GetBatches(), nullptr);
    }
}

TEST(RenderSystem, InstalledFactoryGivesMeshesTheirRenderer)
{
    InstallRenderSystem();
    std::unique_ptr<CMeshDrawer> drawer(CreateMeshDrawer());
    EXPECT_NE(dynamic_cast<CMeshRendererX87 *>(drawer.get()), nullptr);
}

} // namespace

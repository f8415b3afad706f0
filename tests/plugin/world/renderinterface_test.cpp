/*
 * Checks how a mesh passes its drawing on to a drawer made by the installed factory. The test has
 * no handle on that drawer, so the logging drawer writes its call counts, its arguments and the
 * mesh's change counter to the global gLog, which is cleared before each case. The factory is
 * global as well: it is installed before the meshes are built and removed at the end.
 */
#include "meshobject.h"
#include "renderinterface.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CDrawLog
{
    int FlatCalls = 0;
    int RenderCalls = 0;
    uint32_t VersionAtRender = 0;
    uintptr_t Arguments[3] = {0, 0, 0};
    bool FlatAnswer = false;
};

CDrawLog gLog;

class CLoggingDrawer : public CMeshDrawer
{
  public:
    void SetOwner(CMeshObject *mesh) override { FMesh = mesh; }
    bool UpdateFlatFlags() override
    {
        ++gLog.FlatCalls;
        return gLog.FlatAnswer;
    }
    bool Render(CRenderTarget *, uintptr_t a, uintptr_t b, uintptr_t c) override
    {
        ++gLog.RenderCalls;
        // Read during the call, so the log shows whether the normals were recomputed before the
        // rendering and not after it.
        gLog.VersionAtRender = FMesh->GetChangeCounter();
        gLog.Arguments[0] = a;
        gLog.Arguments[1] = b;
        gLog.Arguments[2] = c;
        // False differs from the true that a mesh without a drawer returns, so the test can see
        // that Draw passes this answer on.
        return false;
    }

  private:
    CMeshObject *FMesh = nullptr;
};

CMeshDrawer *MakeLoggingDrawer()
{
    return new CLoggingDrawer;
}

void FillTriangle(CMeshObject &mesh)
{
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.SetVertices(points.data(), 3);
    const uint32_t corners[3] = {0, 1, 2};
    CMeshPolygon polygon(3, false, corners, nullptr, 7, nullptr, true);
    mesh.SetPolygons(&polygon);
    mesh.Update();
}

TEST(RenderInterface, MeshesDrawThroughTheInstalledDrawer)
{
    SetMeshDrawerFactory(nullptr);
    EXPECT_EQ(CreateMeshDrawer(), nullptr);
    {
        CMeshObject mesh; // no renderer: drawing does nothing and succeeds
        FillTriangle(mesh);
        EXPECT_TRUE(mesh.Draw(nullptr, 1, 2, 3));
    }

    SetMeshDrawerFactory(MakeLoggingDrawer);
    for (const bool flatChanged : {false, true}) {
        gLog = CDrawLog();
        gLog.FlatAnswer = flatChanged;
        CMeshObject mesh;
        FillTriangle(mesh);
        // Taken after the fill, so that only a change made by Draw itself counts.
        const uint32_t before = mesh.GetChangeCounter();
        EXPECT_FALSE(mesh.Draw(nullptr, 11, 22, 33));
        EXPECT_EQ(gLog.FlatCalls, 1);
        EXPECT_EQ(gLog.RenderCalls, 1);
        // A changed flat state recomputes the normals before the drawing.
        EXPECT_EQ(gLog.VersionAtRender, before + (flatChanged ? 1u : 0u));
        EXPECT_EQ(gLog.Arguments[0], 11u);
        EXPECT_EQ(gLog.Arguments[2], 33u);
    }
    {
        gLog = CDrawLog();
        CMeshObject empty; // nothing to draw: the drawer is not asked
        EXPECT_TRUE(empty.Draw(nullptr, 0, 0, 0));
        EXPECT_EQ(gLog.RenderCalls, 0);
    }
    SetMeshDrawerFactory(nullptr);
}

} // namespace

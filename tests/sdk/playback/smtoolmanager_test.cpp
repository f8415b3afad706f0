/*
 * Drives a tool manager with simulated mouse input and checks how far the camera moves. Each test
 * starts from a fresh scene and camera, builds its own manager over them, presses a button, moves,
 * and compares the camera before and after. Movement is scaled by the bounds of the target or
 * scene, so the 10 unit width fixes the expected distances.
 */
#include "smtoolmanager.h"

#include "smcamera.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A scene whose bounding box runs 10 units along x, seen by an
// orthographic camera looking down the z axis.
class ToolManager : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Passing the scene to the constructor attaches the mesh to it, which is how the manager
        // finds bounds of width 10 without a target.
        Mesh = new SMPolygonMesh(&Scene);
        Mesh->AddVertex(SMVector3(-5, 0, 0));
        Mesh->AddVertex(SMVector3(5, 0, 0));
        Mesh->AddVertex(SMVector3(0, 0, 0));
        const int32_t triangle[3] = {0, 1, 2};
        Mesh->AddPolygon(3, triangle);
        Camera.SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
        Camera.SetPosition(SMVector3(0, 0, 20));
    }

    SMVector3 Position() const
    {
        const float *p = Camera.GetPosition();
        return SMVector3(p[0], p[1], p[2]);
    }

    SMScene Scene;
    SMPolygonMesh *Mesh = nullptr;
    SMCamera Camera{nullptr};
};

} // namespace

TEST_F(ToolManager, MovesWithoutAPressOnlyRememberThePosition)
{
    SMToolManager tools(&Scene, &Camera);
    SMVector3 before = Position();
    EXPECT_FALSE(tools.HandleMessage(SMMOUSE_MOVE, 100, 100));
    EXPECT_FALSE(tools.HandleMessage(SMMOUSE_MOVE, 130, 100));
    EXPECT_EQ(Position(), before);
    // The first move after the press moves by the distance from the press point.
    tools.SetTool(SMTOOL_PAN);
    EXPECT_FALSE(tools.HandleMessage(SMMOUSE_LEFT_DOWN, 10, 10));
    EXPECT_TRUE(tools.HandleMessage(SMMOUSE_MOVE, 60, 10));
    // 50 pixels from the press point give 1 unit. Had the drag started at the last unpressed move,
    // x = 130, the 70 pixels back to 60 would give 1.4.
    EXPECT_NEAR((Position() - before).Length(), 1.0f, 1e-4f);
    EXPECT_FALSE(tools.HandleMessage(SMMOUSE_LEFT_UP, 60, 10));
    EXPECT_FALSE(tools.HandleMessage(SMMOUSE_MOVE, 90, 10));
}

TEST_F(ToolManager, PanOfFiftyPixelsOverTenUnitsMovesOneUnitAcross)
{
    SMToolManager tools(&Scene, &Camera);
    tools.SetTool(SMTOOL_PAN);
    SMVector3 before = Position();
    tools.OnButtonDown(0, 0);
    EXPECT_TRUE(tools.OnMouseMove(50, 0));
    SMVector3 moved = Position() - before;
    // Only the distance across is fixed, not whether the camera goes left or right.
    EXPECT_NEAR(std::fabs(moved.x), 1.0f, 1e-4f);
    EXPECT_NEAR(moved.y, 0.0f, 1e-4f);
    EXPECT_NEAR(moved.z, 0.0f, 1e-4f);
}

TEST_F(ToolManager, EachToolMovesTheCameraItsOwnWay)
{
    struct Case
    {
        int Tool;
        bool Moves;
    };
    const Case cases[] = {{SMTOOL_NONE, false}, {SMTOOL_ORBIT, true},  {SMTOOL_PAN, true},
                          {SMTOOL_DOLLY, true}, {SMTOOL_ORBIT2, true}, {7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Tool);
        // The cases share one camera, so position, rotation and zoom are put back before each;
        // otherwise one tool's movement would leak into the next case.
        Camera.SetPosition(SMVector3(0, 0, 20));
        Camera.SetRotation(0, 0, 0);
        Camera.SetZoom(1);
        SMToolManager tools(&Scene, &Camera);
        tools.SetTool(c.Tool);
        tools.OnButtonDown(0, 0);
        float zoom = Camera.GetZoom();
        SMVector3 before = Position();
        EXPECT_EQ(tools.OnMouseMove(20, 20), c.Moves);
        // Either a shift in position or a different zoom counts as movement, so a tool that only
        // zooms is covered too.
        bool changed = (Position() - before).Length() > 1e-4f || Camera.GetZoom() != zoom;
        EXPECT_EQ(changed, c.Moves);
    }
}

TEST_F(ToolManager, ChangingToolOrSceneCancelsTheDrag)
{
    SMToolManager tools(&Scene, &Camera);
    tools.OnButtonDown(0, 0);
    // The drag must survive this call but not the change to pan below; the test counts on a new
    // manager already using orbit.
    tools.SetTool(SMTOOL_ORBIT);
    EXPECT_TRUE(tools.IsDragging());
    tools.SetTool(SMTOOL_PAN);
    EXPECT_FALSE(tools.IsDragging());
    EXPECT_FALSE(tools.OnMouseMove(10, 0));
    tools.OnButtonDown(0, 0);
    SMScene other;
    tools.SetScene(&other);
    EXPECT_FALSE(tools.IsDragging());
    // Without a scene nothing moves.
    tools.SetScene(nullptr);
    tools.OnButtonDown(0, 0);
    EXPECT_FALSE(tools.OnMouseMove(10, 0));
    EXPECT_TRUE(tools.GetTargetBounds().IsEmpty());
}

TEST_F(ToolManager, TargetBoundsPreferTheTargetAndThePivotLiesFarAhead)
{
    SMToolManager tools(&Scene, &Camera);
    EXPECT_NEAR(tools.GetTargetBounds().GetWidth(), 10.0f, 1e-5f);
    SMPolygonMesh *small = new SMPolygonMesh(&Scene);
    small->AddVertex(SMVector3(0, 0, 0));
    small->AddVertex(SMVector3(2, 0, 0));
    tools.SetTarget(small);
    // The target spans x from 0 to 2, so its width replaces the scene's 10.
    EXPECT_NEAR(tools.GetTargetBounds().GetWidth(), 2.0f, 1e-5f);
    tools.OnButtonDown(0, 0);
    EXPECT_GT(tools.GetPivot().Length(), 1e11f);
    tools.OnButtonUp();
    EXPECT_FALSE(tools.IsDragging());
}

/*
 * Checks how the world's transform walk turns local, pending and navigation matrices into the
 * world and accumulated ones, with small scenes built in memory. Each test that walks the tree
 * sets matrices or motions on nodes, calls UpdateTransforms, then compares results with products
 * worked out here. The second argument selects the mode: false runs a full update with motions and
 * navigation, true refreshes matrices only. Motions are locals declared after the world, so they
 * die before it and are taken off their nodes first. The last test covers lookups by name, parent
 * and shape instead.
 */
#include "world.h"

#include "meshmovable.h"
#include "motion.h"
#include "objectmotion.h"
#include "scenenode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CMatrix4 Translation(float x, float y, float z)
{
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

// The angle is given in full turns, so 0.25 is 90 degrees; the navigation test confirms this by
// requiring a point on the x axis to land on the y axis.
CMatrix4 QuarterTurnZ()
{
    CMatrix4 m;
    m.SetRotationAxis(CVector3(0, 0, 1), 0.25f);
    return m;
}

// Returns a × b. Multiply writes into its first argument, so the operands stay unchanged. The
// order matters: a parent goes on the left of its child.
CMatrix4 Product(const CMatrix4 &a, const CMatrix4 &b)
{
    CMatrix4 out;
    a.Multiply(out, b);
    return out;
}

// Compares element by element with a tolerance, since products that involve a turn carry rounding
// error. The label and index in the message tell which matrix and element failed.
void ExpectMatrix(const CMatrix4 &actual, const CMatrix4 &expected, const char *what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

// A motion that moves its node by a fixed step while it plays.
class CStepMotion : public CMotion
{
  public:
    explicit CStepMotion(const CMatrix4 &step) { StepMatrix = step; }
    bool Write(CChunkStream &) override { return true; }
};

// Records the navigation the transform walk folds in.
class CNavigatingWorld : public CWorld
{
  public:
    // Keeps the latest call only and does not forward to the base class. The local matrix is still
    // expected to change afterwards, so the walk must fold the navigation in by itself.
    void OnNavigate(CNamedNode *node, CMatrix4 change) override
    {
        Node = node;
        Change = change;
    }
    // Stays null until the first call, which lets a test prove that no navigation took place.
    CNamedNode *Node = nullptr;
    CMatrix4 Change;
};

} // namespace

TEST(WorldTransform, WorldAndAccumulatedFollowMovableParentsAndPendingFoldsAfterLocal)
{
    CWorld world;
    auto *parent = new CMovable;
    auto *child = new CMovable;
    world.AddObject(parent, nullptr);
    world.AddObject(child, parent);
    parent->LocalMatrix = Translation(1, 0, 0);
    child->LocalMatrix = Translation(0, 2, 0);
    // The pending change applies in the node's own frame: local × pending.
    child->MotionMatrix = QuarterTurnZ();

    world.UpdateTransforms(world.GetRootNode(), false);
    const CMatrix4 childLocal = Product(Translation(0, 2, 0), QuarterTurnZ());
    ExpectMatrix(child->LocalMatrix, childLocal, "child local");
    // The pending matrix must return to identity once folded, or the next update would apply the
    // same turn again.
    ExpectMatrix(child->MotionMatrix, CMatrix4(), "child pending");
    // Under the root (not movable) world and accumulated are the local.
    ExpectMatrix(parent->WorldMatrix, parent->LocalMatrix, "parent world");
    ExpectMatrix(parent->AccumulatedMatrix, parent->LocalMatrix, "parent accumulated");
    ExpectMatrix(child->MiddleMatrix, childLocal, "child middle");
    // The parent's world goes on the left: the child's origin (0, 2, 0) moves to (1, 2, 0), and
    // its quarter turn is kept.
    ExpectMatrix(child->WorldMatrix, Product(Translation(1, 0, 0), childLocal), "child world");
    ExpectMatrix(child->AccumulatedMatrix, Product(Translation(1, 0, 0), childLocal), "child accumulated");

    // The animation code's update of one subtree goes through the world.
    child->TranslateBy(0, 0, 5);
    // The step multiplies on the right, in the node's own frame. It runs along the axis of the
    // turn, so the origin goes from (0, 2, 0) to (0, 2, 5).
    ExpectMatrix(child->LocalMatrix, Product(childLocal, Translation(0, 0, 5)), "edited local");
}

TEST(WorldTransform, MotionsAndNavigationRunOnlyInFullUpdates)
{
    CNavigatingWorld world;
    auto *node = new CMovable;
    auto *camera = new CMovableCamera;
    world.AddObject(node, nullptr);
    world.AddObject(camera, nullptr);
    CStepMotion moving(Translation(1, 0, 0));
    moving.Play();
    moving.SetChanged(true);
    node->AddMotion(&moving);
    camera->NavigationMatrix = Translation(0, 0, -3);
    camera->NavigationDirty = 1;

    world.UpdateTransforms(world.GetRootNode(), true);
    ExpectMatrix(node->LocalMatrix, CMatrix4(), "matrices only: no motion");
    // The flag stays set, so the navigation waits for the next full update instead of being lost.
    EXPECT_EQ(camera->NavigationDirty, 1);
    EXPECT_EQ(world.Node, nullptr);

    world.UpdateTransforms(world.GetRootNode(), false);
    ExpectMatrix(node->LocalMatrix, Translation(1, 0, 0), "full: motion applied");
    EXPECT_EQ(camera->NavigationDirty, 0);
    EXPECT_EQ(world.Node, camera);
    ExpectMatrix(world.Change, Translation(0, 0, -3), "camera takes the navigation as it is");
    ExpectMatrix(camera->LocalMatrix, Translation(0, 0, -3), "camera local");
    ExpectMatrix(camera->NavigationMatrix, CMatrix4(), "navigation spent");

    // A node other than a camera takes the drag in the frame of the
    // pointer's camera: here a camera turned a quarter about z.
    SMRenderWindow *none = nullptr;
    CWorldView *view = world.Frames().AddView(none);
    view->SetCameraNode(camera);
    // The camera stands away from the node: only its turn matters.
    camera->LocalMatrix = Product(Translation(0, 0, 4), QuarterTurnZ());
    // Brings the camera's matrices up to date without a full update, which would also play the
    // motion still attached to the node.
    world.UpdateTransforms(world.GetRootNode(), true);
    // The navigation scale is half the meshes' extent: 500 here.
    auto *mesh = new CMovableMesh;
    mesh->Size = 1000.0f;
    world.AddObject(mesh, nullptr);
    world.Input().MarkNavigationScaleDirty();
    // Gives the pointer a starting position with no button held, so that the next move measures a
    // drag of exactly 10 pixels.
    world.Input().PointerMove(view, 0, 0, 0);
    world.Input().SetNavigationEnabled(true);
    world.Input().SetNavigatedNode(node);
    world.Input().PointerMove(view, 10, 0, ZRUNTIME_BUTTON_MIDDLE);
    ASSERT_EQ(world.Input().GetPointerView(), view);
    // Takes the motion off so the next full update shows the drag alone. It also keeps the node
    // from pointing at a local that is destroyed before the world.
    node->RemoveMotionOf(&moving);
    // The earlier full update left the node at x = 1. Both matrices are reset so that the
    // translation read below comes from the drag only.
    node->LocalMatrix.SetIdentity();
    node->AccumulatedMatrix.SetIdentity();
    world.UpdateTransforms(node, false);
    EXPECT_EQ(world.Node, node);
    CVector3 moved;
    node->LocalMatrix.GetTranslation(moved);
    // Mode 7 moves by (-dx, dy) × scale / 500 in the camera's frame.
    EXPECT_FLOAT_EQ(world.Input().GetNavigationScale(), 500.0f);
    // With a scale of 500, the 10 pixels become 10 × 500 / 500 = 10 units, which the camera's turn
    // then swings from the x axis to the y axis.
    CVector3 expected;
    QuarterTurnZ().TransformPoint(CVector3(10, 0, 0), expected);
    EXPECT_NEAR(moved.x, expected.x, 1e-5f);
    EXPECT_NEAR(moved.y, expected.y, 1e-5f);
    EXPECT_NEAR(moved.z, 0.0f, 1e-5f);
    // Guards the test itself: if the helper returned an unturned matrix, the comparisons above
    // could pass without the camera's frame having any effect.
    EXPECT_GT(std::fabs(expected.y), 9.9f);
}

TEST(WorldTransform, ObjectMotionKeepsPendingUntilAMatricesOnlyUpdate)
{
    CWorld world;
    auto *node = new CMovable;
    world.AddObject(node, nullptr);
    // Once the node has this motion, a full update leaves the pending matrix alone; without it, as
    // in the first test, the full update folds it.
    ASSERT_NE(node->FindOrCreateMotion(&world, true), nullptr);
    node->MotionMatrix = Translation(1, 2, 3);
    world.UpdateTransforms(node, false);
    ExpectMatrix(node->MotionMatrix, Translation(1, 2, 3), "pending kept");
    ExpectMatrix(node->LocalMatrix, CMatrix4(), "local untouched");
    world.UpdateTransforms(node, true);
    ExpectMatrix(node->MotionMatrix, CMatrix4(), "pending folded");
    ExpectMatrix(node->LocalMatrix, Translation(1, 2, 3), "local");
    ExpectMatrix(node->AccumulatedMatrix, Translation(1, 2, 3), "accumulated");
}

TEST(WorldTransform, FinishedMotionsLeaveTheNodeOnlyWhenRemovedWhenFinished)
{
    CWorld world;
    auto *node = new CMovable;
    world.AddObject(node, nullptr);
    CStepMotion kept{CMatrix4()}, dropped{CMatrix4()};
    // Only this motion opts out of removal; the other keeps the default, so the two differ in
    // nothing else.
    kept.RemoveWhenFinished = 0;
    for (CStepMotion *motion : {&kept, &dropped}) {
        motion->Play();
        motion->Invalidate();
        node->AddMotion(motion);
    }
    for (int pass = 0; pass < 2; ++pass)
        world.UpdateTransforms(world.GetRootNode(), false);
    EXPECT_NE(node->FindMotionEntry(&kept), nullptr);
    EXPECT_EQ(node->FindMotionEntry(&dropped), nullptr);
    // Both motions are destroyed before the world, so the one still attached has to be detached by
    // hand.
    node->RemoveMotionOf(&kept);
}

TEST(WorldTransform, TreeQueries)
{
    CWorld world;
    auto *movable = new CMovable;
    world.AddObject(movable, nullptr);
    auto *top = new CSceneNode;
    top->SetName("Head");
    auto *inner = new CSceneNode;
    inner->SetName("Jaw");
    top->AddChild(inner);
    world.GetContainer()->AddNode(top);
    movable->SetShape(inner);

    CChunkNode *first = world.GetContainer()->GetFirstChild();
    // The match ignores case and descends into children: the search starts at the container's
    // first child and finds the node one level below.
    EXPECT_EQ(CWorld::FindChunkByName(first, "jAW"), inner);
    EXPECT_EQ(CWorld::FindChunkByName(first, "Neck"), nullptr);
    EXPECT_EQ(CWorld::FindChunkByName(first, nullptr), nullptr);
    EXPECT_EQ(CWorld::FindChunkParent(first, inner), top);
    // A top-level node has no parent among the container's children.
    EXPECT_EQ(CWorld::FindChunkParent(world.GetContainer()->GetObjectContainer()->GetFirstChild(), top),
              nullptr);
    EXPECT_EQ(CWorld::FindNodeByShape(world.GetRootNode(), inner), movable);
    // Only the node's own shape counts; the parent of that shape in the chunk tree does not match.
    EXPECT_EQ(CWorld::FindNodeByShape(world.GetRootNode(), top), nullptr);
    movable->SetShape(nullptr);
}

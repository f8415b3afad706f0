// Re-parenting a movable node moves its shape in the chunk tree too: behind
// the sibling's shape, last under the parent's shape, or into the world's
// container; a missing shape to join leaves it out of the tree, kept by the
// node. The world file written afterwards shows the shapes where they went.
#include "meshmovable.h"
#include "movable.h"
#include "quaternion.h"
#include "rampmotion.h"
#include "scenenode.h"
#include "smtestsupport.h"
#include "worldcontainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

// A named node of no movable kind.
class CKindlessNode : public CNamedNode
{
};

CSceneNode *NamedShape(const char *name)
{
    auto *shape = new CSceneNode;
    shape->SetName(name);
    return shape;
}

// The shapes as a text: names in tree order, children in brackets.
std::string Layout(const CChunkNode *first)
{
    std::string text;
    for (const CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (!text.empty())
            text += ' ';
        auto *scene = dynamic_cast<const CSceneNode *>(node);
        text += scene ? scene->GetName() : std::string("?");
        if (node->GetFirstChild()) {
            text += '(';
            text += Layout(node->GetFirstChild());
            text += ')';
        }
    }
    return text;
}

std::string Layout(const CWorldContainer &container)
{
    return container.GetObjectContainer() ? Layout(container.GetObjectContainer()->GetFirstChild()) : "";
}

// Named tree: RootNode > a (a1, a2, bare), b, c, plain. Each lower-case
// movable but "bare" has the shape of its upper-case name; the shapes lie
// in the container as A(A1 A2) B C.
struct CShapeWorld
{
    CShapeWorld()
    {
        world.SetContainer(&container);
        for (const char *name : {"a", "b", "c"})
            Add(name, &root);
        for (const char *name : {"a1", "a2"})
            Add(name, nodes["a"]);
        nodes["bare"] = new CMovable;
        nodes["bare"]->AttachTo(nodes["a"]);
        nodes["plain"] = new CKindlessNode;
        nodes["plain"]->AttachTo(&root);
    }

    void Add(const char *name, CNamedNode *parent)
    {
        auto *node = new CMovable;
        node->SetName(name);
        node->AttachTo(parent);
        std::string upper(name);
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        CSceneNode *shape = NamedShape(upper.c_str());
        if (auto *parentShape = parent == &root ? nullptr : Movable(parent->GetName())->GetShape())
            parentShape->AddChild(shape);
        else
            container.AddNode(shape);
        node->SetShape(shape);
        nodes[name] = node;
    }

    CMovable *Movable(const std::string &name) { return dynamic_cast<CMovable *>(nodes.at(name)); }
    CNamedNode *Node(const char *name) { return name ? nodes.at(name) : nullptr; }

    // What a reader of the world file finds.
    std::string WrittenLayout()
    {
        SMTempFolder folder;
        const std::string path = folder.File("world.zo");
        if (!container.SaveWorld(path))
            return "not written";
        CWorldContainer copy;
        if (!copy.LoadWorld(path))
            return "not read";
        return Layout(copy);
    }

    // The container first, so that the nodes (and the shapes they keep) go
    // before it.
    CWorldContainer container;
    CMotionWorld world;
    CMotionRootNode root{&world};
    std::map<std::string, CNamedNode *> nodes;
};

enum class ZReparent
{
    Under,
    After
};

} // namespace

TEST(MovableShape, FollowsTheNodeWhenReparented)
{
    struct
    {
        const char *name;
        ZReparent call;
        const char *node;
        const char *parent;
        const char *sibling;
        bool moved;
        const char *layout;
        bool shapeOut;
    } const cases[] = {
        {"behind the sibling's shape", ZReparent::After, "c", "a", "a1", true, "A(A1 C A2) B", false},
        {"last under a movable parent's shape", ZReparent::After, "c", "a", nullptr, true, "A(A1 A2 C) B",
         false},
        {"sibling's shape under a root parent", ZReparent::After, "a1", "RootNode", "b", true, "A(A2) B A1 C",
         false},
        {"no parent: into the container", ZReparent::After, "a1", nullptr, nullptr, true, "A(A2) B C A1",
         false},
        {"root parent: into the container", ZReparent::After, "a2", "RootNode", nullptr, true, "A(A1) B C A2",
         false},
        {"sibling without a shape", ZReparent::After, "c", "a", "bare", true, "A(A1 A2) B", true},
        {"parent without a shape", ZReparent::After, "c", "bare", nullptr, true, "A(A1 A2) B", true},
        {"kindless parent refused", ZReparent::After, "c", "plain", nullptr, false, "A(A1 A2) B C", false},
        {"cycle refused", ZReparent::After, "a", "a1", nullptr, false, "A(A1 A2) B C", false},
        {"cycle through the sibling refused", ZReparent::After, "a", "a", "a1", false, "A(A1 A2) B C", false},
        {"under a movable parent's shape", ZReparent::Under, "c", "a", nullptr, true, "A(A1 A2 C) B", false},
        {"no parent: into the container", ZReparent::Under, "a1", nullptr, nullptr, true, "A(A2) B C A1",
         false},
        {"root parent: into the container", ZReparent::Under, "a1", "RootNode", nullptr, true, "A(A2) B C A1",
         false},
        {"movable parent without a shape", ZReparent::Under, "c", "bare", nullptr, true, "A(A1 A2) B", true},
        {"kindless parent has no shape", ZReparent::Under, "c", "plain", nullptr, true, "A(A1 A2) B", true},
        {"cycle refused", ZReparent::Under, "a", "a2", nullptr, false, "A(A1 A2) B C", false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        CShapeWorld scene;
        scene.nodes["RootNode"] = &scene.root;
        ASSERT_EQ(Layout(scene.container), "A(A1 A2) B C");
        CMovable *node = scene.Movable(test.node);
        CNamedNode *oldParent = node->GetParent();
        const bool moved = test.call == ZReparent::After
                               ? node->ReparentAfter(scene.Node(test.parent), scene.Node(test.sibling))
                               : node->Reparent(scene.Node(test.parent), true, false);
        EXPECT_EQ(moved, test.moved);
        if (!test.moved) {
            EXPECT_EQ(node->GetParent(), oldParent);
        }
        EXPECT_EQ(Layout(scene.container), test.layout);
        EXPECT_EQ(node->GetShape()->GetParent() == nullptr, test.shapeOut);
        EXPECT_EQ(scene.WrittenLayout(), test.layout);
    }
}

TEST(MovableShape, ShapeOutOfTheTreeJoinsAgainLater)
{
    CShapeWorld scene;
    CMovable *c = scene.Movable("c");
    CChunkNode *shape = c->GetShape();
    ASSERT_TRUE(c->Reparent(scene.Node("bare"), true, false));
    EXPECT_EQ(shape->GetParent(), nullptr);
    EXPECT_EQ(shape->GetRoot(), nullptr);
    // Out of the tree, it follows no further shape-less parent.
    ASSERT_TRUE(c->ReparentAfter(scene.Node("bare"), nullptr));
    EXPECT_EQ(shape->GetParent(), nullptr);
    // Back under a parent with a shape, and the tree's again.
    ASSERT_TRUE(c->Reparent(scene.Node("b"), true, false));
    EXPECT_EQ(Layout(scene.container), "A(A1 A2) B(C)");
    EXPECT_EQ(shape->GetRoot(), &scene.container);
    EXPECT_EQ(scene.WrittenLayout(), "A(A1 A2) B(C)");
}

TEST(MovableShape, OwnershipOfShapesOutsideTheTree)
{
    CShapeWorld scene;
    // A shape that no tree holds and the node does not own stays where it
    // is: its owner is someone else.
    CSceneNode loose;
    loose.SetName("L");
    auto *holder = new CMovable;
    holder->AttachTo(&scene.root);
    holder->SetShape(&loose);
    ASSERT_TRUE(holder->Reparent(scene.Node("a"), true, false));
    EXPECT_EQ(loose.GetParent(), nullptr);
    EXPECT_EQ(Layout(scene.container), "A(A1 A2) B C");

    // The shape a mesh movable copies is the copy's own until it joins the
    // tree; from then on the tree deletes it, once.
    CMeshNode mesh;
    mesh.SetName("M");
    CMovableMesh original;
    original.SetShape(&mesh);
    auto *copy = new CMovableMesh(original);
    copy->AttachTo(&scene.root);
    ASSERT_NE(copy->GetShape(), nullptr);
    ASSERT_NE(copy->GetShape(), &mesh);
    ASSERT_TRUE(copy->ReparentAfter(scene.Node("a"), scene.Node("a1")));
    EXPECT_EQ(Layout(scene.container), "A(A1 M A2) B C");
    // Leaving it for a shape-less parent makes it the node's again.
    ASSERT_TRUE(copy->Reparent(scene.Node("bare"), true, false));
    EXPECT_EQ(Layout(scene.container), "A(A1 A2) B C");
    EXPECT_EQ(copy->GetShape()->GetParent(), nullptr);
}

TEST(MovableShape, ShapeNeverJoinsItsOwnSubtree)
{
    // Node c's shape holds the shape of a node that is not c's child: moving
    // c behind that node's shape would loop the tree, so the shape stays.
    CShapeWorld scene;
    CMovable *c = scene.Movable("c");
    auto *d = new CMovable;
    d->AttachTo(&scene.root);
    CSceneNode *inner = NamedShape("D");
    c->GetShape()->AddChild(inner);
    d->SetShape(inner);
    ASSERT_TRUE(c->ReparentAfter(&scene.root, d));
    EXPECT_EQ(Layout(scene.container), "A(A1 A2) B C(D)");
    ASSERT_TRUE(c->Reparent(d, true, false));
    EXPECT_EQ(c->GetParent(), d);
    EXPECT_EQ(Layout(scene.container), "A(A1 A2) B C(D)");
    EXPECT_EQ(scene.WrittenLayout(), "A(A1 A2) B C(D)");
}

TEST(MovableShape, KeptShapeOutlivesTheContainer)
{
    CMotionWorld world;
    CMotionRootNode root(&world);
    auto container = std::make_unique<CWorldContainer>();
    world.SetContainer(container.get());
    auto *node = new CMovable;
    auto *bare = new CMovable;
    node->AttachTo(&root);
    bare->AttachTo(&root);
    CSceneNode *shape = NamedShape("S");
    shape->AddChild(NamedShape("T"));
    container->AddNode(shape);
    node->SetShape(shape);
    ASSERT_TRUE(node->Reparent(bare, true, false));
    EXPECT_EQ(shape->GetRoot(), nullptr);
    EXPECT_EQ(shape->GetFirstChild()->GetRoot(), nullptr);
    // The node deletes its shape after the container is gone.
    container.reset();
}

namespace {

// Row-major product, written out here so that the checks do not lean on
// the matrix class they check.
CMatrix4 Product(const CMatrix4 &a, const CMatrix4 &b)
{
    CMatrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.m[r * 4 + k]) * b.m[k * 4 + c];
            out.m[r * 4 + c] = static_cast<float>(sum);
        }
    return out;
}

CMatrix4 Translated(float x, float y, float z)
{
    CMatrix4 m;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// A turn of radians about z, as a column-vector matrix.
CMatrix4 TurnZ(float radians)
{
    CMatrix4 m;
    m.m[0] = m.m[5] = std::cos(radians);
    m.m[1] = -std::sin(radians);
    m.m[4] = std::sin(radians);
    return m;
}

void ExpectNear(const CMatrix4 &actual, const CMatrix4 &expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << "element " << i;
}

} // namespace

// The node's own turns: about an axis and by a quaternion they apply in the
// node's own frame (the update folds the motion matrix in behind the local
// matrix); in place and by orientation they turn the node about its own
// position.
TEST(Movable, TurnsFollowTheirFormulas)
{
    CMotionWorld world;
    CMotionRootNode root{&world};
    auto *node = new CMovable;
    node->AttachTo(&root);
    const CMatrix4 start = Product(Translated(1, 2, 3), TurnZ(0.4f));
    node->LocalMatrix = start;

    node->RotateAboutAxis(0.5f, 2);
    node->RotateAboutAxis(0.25f, 2);
    ExpectNear(node->LocalMatrix, Product(start, TurnZ(0.75f)));
    ExpectNear(node->MotionMatrix, CMatrix4());
    node->RotateAboutAxis(1.0f, 3); // no such axis
    ExpectNear(node->LocalMatrix, Product(start, TurnZ(0.75f)));
    const float angle = 0.3f;
    node->RotateByQuaternion(CQuaternion(0, 0, std::sin(angle / 2), std::cos(angle / 2)));
    const CMatrix4 turned = Product(start, TurnZ(0.75f + angle));
    ExpectNear(node->LocalMatrix, turned);

    const float x = turned.m[3], y = turned.m[7], z = turned.m[11];
    const CMatrix4 turn = TurnZ(1.1f);
    node->RotateInPlace(turn);
    ExpectNear(node->LocalMatrix,
               Product(Product(Product(Translated(x, y, z), turn), Translated(-x, -y, -z)), turned));
    EXPECT_NEAR(node->GetPosition().x, x, 1e-5f);
    EXPECT_NEAR(node->GetPosition().y, y, 1e-5f);
    EXPECT_NEAR(node->GetPosition().z, z, 1e-5f);

    node->SetOrientation(CQuaternion(0, 0, std::sin(0.2f), std::cos(0.2f)));
    ExpectNear(node->LocalMatrix, Product(Translated(x, y, z), TurnZ(0.4f)));
}

// The rest pose up the tree: movable ancestors' base matrices in front,
// other ancestors skipped.
TEST(Movable, BaseWorldMatrixComposesTheMovableAncestors)
{
    CMotionWorld world;
    CMotionRootNode root{&world};
    auto *top = new CMovable;
    top->AttachTo(&root);
    auto *group = new CKindlessNode;
    group->AttachTo(top);
    auto *leaf = new CMovable;
    leaf->AttachTo(group);
    top->BaseMatrix = TurnZ(0.5f);
    // The base matrix also goes in and out as 16 floats.
    leaf->SetBaseMatrix(Translated(0, 2, 0).m);
    ExpectNear(top->GetBaseWorldMatrix(), TurnZ(0.5f));
    ExpectNear(leaf->GetBaseWorldMatrix(), Product(TurnZ(0.5f), Translated(0, 2, 0)));
    float out[16];
    top->GetBaseMatrix(out);
    EXPECT_TRUE(std::equal(out, out + 16, TurnZ(0.5f).m));
}

// Stopping the turn leaves the move alone, and the other way round.
TEST(Movable, StopRotateAndStopMoveEachEndTheirOwnRamp)
{
    CMotionWorld world;
    CMotionRootNode root{&world};
    auto *node = new CMovable;
    node->AttachTo(&root);
    node->StopRotate();
    node->StopMove();
    node->RotateTo(&world, 0.0f, 0.0f, 1.0f, 1000.0f, 0, 0);
    node->MoveTo(&world, 1.0f, 0.0f, 0.0f, 1000.0f, 0, 0);
    ASSERT_NE(node->GetRotateMotion(), nullptr);
    ASSERT_NE(node->GetMoveMotion(), nullptr);
    ASSERT_TRUE(node->GetRotateMotion()->IsPlaying());
    node->StopRotate();
    EXPECT_FALSE(node->GetRotateMotion()->IsPlaying());
    EXPECT_TRUE(node->GetRotateMotion()->IsInvalid());
    EXPECT_TRUE(node->GetMoveMotion()->IsPlaying());
    EXPECT_FALSE(node->GetMoveMotion()->IsInvalid());
    node->StopMove();
    EXPECT_FALSE(node->GetMoveMotion()->IsPlaying());
    EXPECT_TRUE(node->GetMoveMotion()->IsInvalid());
}

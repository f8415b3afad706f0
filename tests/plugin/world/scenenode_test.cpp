/*
 * Checks scene nodes and the world that holds them: the bytes of a node's payload, matrices passed
 * from parent to child, the containers a world makes and replaces, lookup of materials by index,
 * and what is drawn. Drawing goes to a recording target, which keeps the order of the passes and
 * the emitted primitives. Payloads are written to memory and read into a second node, so both
 * directions are checked against the same bytes.
 */
#include "boundednode.h"
#include "containers.h"
#include "materialnode.h"
#include "overlay.h"
#include "renderinterface.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Records the passes and primitives of a frame.
class CRecordingTarget : public CRenderTarget
{
  public:
    int32_t GetWidth() const override { return 200; }
    int32_t GetHeight() const override { return 100; }
    void BeginPass2D() override { Passes += "2"; }
    void BeginPass3D() override { Passes += "3"; }
    void Emit(const CRenderPrimitive &primitive) override { Primitives.push_back(primitive); }
    // One character for each pass begun, in order: "32" is a 3D pass followed by a 2D pass. It
    // grows over several frames until a test clears it.
    std::string Passes;
    std::vector<CRenderPrimitive> Primitives;
};

} // namespace

TEST(SceneNode, HiddenBoxPayloadBytesAndReadBack)
{
    CSceneNode node;
    node.SetName("Box");
    node.SetHidden(true, true);
    const std::vector<uint8_t> bytes = PayloadOf(node);
    // The length of the name, its three characters without a terminator, the matrix as 16 floats,
    // and the hidden flag: 75 bytes.
    ASSERT_EQ(bytes.size(), 4u + 3u + 64u + 4u);
    // The length is written with its lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7),
              (std::vector<uint8_t>{3, 0, 0, 0, 'B', 'o', 'x'}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{1, 0, 0, 0}));

    CSceneNode copy;
    ASSERT_TRUE(ReadPayload(copy, bytes));
    EXPECT_TRUE(copy.IsHidden());
    EXPECT_FALSE(copy.IsVisible());
    EXPECT_EQ(copy.GetName(), "Box");
    // IsNamed returns the node itself on a match, and the match is case-sensitive.
    EXPECT_EQ(copy.IsNamed("Box"), &copy);
    EXPECT_EQ(copy.IsNamed("box"), nullptr);
}

TEST(SceneNode, TruncatedPayloadIsRefused)
{
    CSceneNode node;
    node.SetName("Box");
    std::vector<uint8_t> bytes = PayloadOf(node);
    // Leaves 73 of 75 bytes, so the cut falls inside the last field, the hidden flag, and
    // everything before it is still complete.
    bytes.resize(bytes.size() - 2);
    CSceneNode copy;
    EXPECT_FALSE(ReadPayload(copy, bytes));
}

TEST(SceneNode, WorldMatricesChainThroughChildren)
{
    CWorldContainer world;
    auto *parent = new CSceneNode;
    auto *child = new CSceneNode;
    // Matrices are stored by rows, with the translation in elements 3, 7 and 11: this one moves by
    // 2 in x, the next by 3 in y.
    float moveX[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float moveY[16] = {1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1, 0, 0, 0, 0, 1};
    parent->SetMatrix(moveX);
    child->SetMatrix(moveY);
    child->SetName("child");
    parent->AddChild(child);
    world.AddNode(parent);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    world.SetNodeMatrix(identity);
    float out[16];
    // The child's world matrix combines both moves: 2 in x comes from the parent and 3 in y from
    // the child. The world's identity adds nothing.
    child->GetWorldMatrix(out);
    EXPECT_FLOAT_EQ(out[3], 2.0f);
    EXPECT_FLOAT_EQ(out[7], 3.0f);
    // The local matrix reads back as it was set.
    child->GetMatrix(out);
    EXPECT_TRUE(std::equal(out, out + 16, moveY));
    EXPECT_EQ(world.FindNode("child"), child);
    EXPECT_EQ(world.FindNode("nobody"), nullptr);
}

TEST(WorldContainer, ContainersAreMadeOnFirstUse)
{
    CWorldContainer world;
    // Asking for the container does not create it; adding the first material does. The second
    // material then goes into the same container.
    EXPECT_EQ(world.GetMaterialContainer(), nullptr);
    auto *first = new CMaterialNode;
    auto *second = new CMaterialNode;
    world.AddMaterial(first);
    CChunkNode *container = world.GetMaterialContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetTag(), ZWORLD_TAG_MATERIALS);
    EXPECT_EQ(container->GetWritePriority(), 300);
    EXPECT_EQ(container->GetParent(), &world);
    world.AddMaterial(second);
    EXPECT_EQ(world.GetMaterialContainer(), container);
    EXPECT_EQ(first->GetParent(), container);
    EXPECT_EQ(second->GetParent(), container);
    EXPECT_EQ(world.GetFirstMaterial(), first);
}

TEST(WorldContainer, SecondObjectContainerTakesOverTheNodes)
{
    CWorldContainer world;
    auto *node = new CSceneNode;
    world.AddNode(node);
    CChunkNode *old = world.GetObjectContainer();
    auto *replacement = CreateObjectContainer();
    // Adding a second object container directly as a child makes it the current one. The node
    // already in the world moves over to it, and just one child with the objects tag remains.
    world.AddChild(replacement);
    EXPECT_EQ(world.GetObjectContainer(), replacement);
    EXPECT_EQ(node->GetParent(), replacement);
    int containers = 0;
    for (CChunkNode *n = world.GetFirstChild(); n; n = n->GetNextSibling())
        containers += n->GetTag() == ZWORLD_TAG_OBJECTS ? 1 : 0;
    EXPECT_EQ(containers, 1);
    (void)old;
}

TEST(WorldContainer, BackgroundAndHeaderReplaceTheirPredecessors)
{
    CWorldContainer world;
    world.SetBackground(new CBackgroundNode(0x102030u));
    ASSERT_NE(world.GetBackground(), nullptr);
    EXPECT_EQ(world.GetBackground()->GetColour(), 0x102030u);
    world.SetBackground(new CBackgroundNode(0x405060u));
    EXPECT_EQ(world.GetBackground()->GetColour(), 0x405060u);
    // Null removes the background together with its container, so no empty container stays behind
    // among the children.
    world.SetBackground(nullptr);
    EXPECT_EQ(world.GetBackground(), nullptr);
    EXPECT_EQ(world.GetBackgroundContainer(), nullptr);
    EXPECT_EQ(world.FindChild(ZWORLD_TAG_BACKGROUNDS), nullptr);

    world.SetHeader(new CHeaderNode);
    auto *header = new CHeaderNode;
    world.SetHeader(header);
    EXPECT_EQ(world.GetHeader(), header);
    // The replacing header also takes the first place among the world's children.
    EXPECT_EQ(world.GetFirstChild(), header);
    EXPECT_EQ(world.FindNextSibling(ZWORLD_TAG_HEADER), nullptr);
}

TEST(WorldContainer, MaterialTableByIndex)
{
    struct Case
    {
        std::vector<uint32_t> Indices;
        int32_t Asked;
        int Expected; // position in Indices, -1 for none
    };
    // A gap in the table, an index past its end and a negative index all give null. Index 99999 is
    // accepted but 200000 is not, even though a material carries it. With 3 registered before 2,
    // the later and lower index is not found.
    const Case cases[] = {
        {{0, 1, 5}, 5, 2}, {{0, 1, 5}, 3, -1},     {{0, 1, 5}, 6, -1}, {{200000}, 200000, -1},
        {{3, 2}, 2, -1},   {{0, 99999}, 99999, 1}, {{0}, -1, -1},
    };
    for (const Case &c : cases) {
        CWorldContainer world;
        std::vector<CMaterialNode *> materials;
        for (uint32_t index : c.Indices) {
            auto *material = new CMaterialNode;
            // The index is set before RegisterMaterial, since the table is looked up by it.
            material->SetIndex(index);
            world.AddMaterial(material);
            world.RegisterMaterial(material);
            materials.push_back(material);
        }
        CMaterialNode *expected = c.Expected < 0 ? nullptr : materials[static_cast<size_t>(c.Expected)];
        EXPECT_EQ(world.GetMaterialByIndex(c.Asked), expected) << "asked " << c.Asked;
    }
}

TEST(WorldContainer, ProgressLayerIsDrawnAfterTheScene)
{
    CWorldContainer world;
    world.AddNode(new CSceneNode);
    CRecordingTarget target;
    // The first update already creates both layers, but with a progress of 0 only the scene's 3D
    // pass is drawn.
    world.UpdateProgressBar(&target);
    EXPECT_EQ(target.Passes, "3"); // the progress layer stays hidden
    // The progress layer comes after the scene's.
    ASSERT_NE(world.GetSceneLayer(), nullptr);
    ASSERT_NE(world.GetProgressLayer(), nullptr);
    EXPECT_EQ(world.GetProgressLayer()->GetOrder(), 9900);
    EXPECT_LT(world.GetSceneLayer()->GetOrder(), world.GetProgressLayer()->GetOrder());
    EXPECT_FALSE(world.GetProgressLayer()->GetVisible());
    EXPECT_EQ(world.GetOwnProgress(), 0.0f);
    world.SetOwnProgress(0.25f, true);
    EXPECT_EQ(world.GetOwnProgress(), 0.25f);
    // The passes of the first frame would otherwise come before those of the second.
    target.Passes.clear();
    world.UpdateProgressBar(&target);
    EXPECT_EQ(target.Passes, "32");
    // The two items share the width of the bar, and their weights add up to 1: 0.25 done and 0.75
    // left.
    EXPECT_FLOAT_EQ(world.GetProgressBarItem()->GetWeight(), 0.25f);
    EXPECT_FLOAT_EQ(world.GetProgressRestItem()->GetWeight(), 0.75f);
    // The bar is filled with its texture, found by name among the attachments'
    // images only once the world holds a texture container; its colour is white.
    EXPECT_EQ(world.GetProgressBarItem()->GetColour(), 0xFFFFFFFFu);
    EXPECT_EQ(world.GetProgressRestItem()->GetColour(), 0x605F5F5Fu);

    // While the root is loading, its own progress is shown instead.
    world.SetProgress(8, 6);
    world.SetLoading(true);
    world.UpdateProgressBar(&target);
    // 6 of 8 gives 0.75. The world's own 0.25 is kept meanwhile and shows again once loading ends.
    EXPECT_FLOAT_EQ(world.GetProgressBarItem()->GetWeight(), 0.75f);
    world.SetLoading(false);
    world.UpdateProgressBar(&target);
    EXPECT_FLOAT_EQ(world.GetProgressBarItem()->GetWeight(), 0.25f);
}

TEST(WorldContainer, ShownBoundsAreDrawnAsTwelveLines)
{
    CBoundedSceneNode bounds;
    // A box has twelve edges, each held as one segment, and the node's own box grows to enclose
    // them, down to -6 in z. Drawing then emits one primitive for each segment.
    AddBoxEdges(CBoundingBox(-1, 1, -1, 1, -6, -4), bounds);
    int segments = 0;
    for (const CBoundingVolume *s = bounds.GetFirstSegment(); s; s = s->GetNext())
        ++segments;
    EXPECT_EQ(segments, 12);
    EXPECT_FLOAT_EQ(bounds.GetBox().zMin, -6.0f);
    CRecordingTarget target;
    EXPECT_TRUE(bounds.Draw(&target, 0, 0, 0));
    EXPECT_EQ(target.Primitives.size(), 12u);
    bounds.SetHidden(true, true);
    // A hidden node answers false instead of drawing.
    EXPECT_FALSE(bounds.Draw(&target, 0, 0, 0));
}

TEST(WorldContainer, ASegmentIsHeldByOneNodeOnce)
{
    // A second link would chain the segment after itself or into two
    // nodes that both delete it.
    CBoundedSceneNode first;
    CBoundedSceneNode second;
    auto *segment = new CBoundingVolume;
    segment->End[0] = 2.0f;
    EXPECT_TRUE(first.AddBoundingVolume(segment));
    auto *other = new CBoundingVolume;
    EXPECT_TRUE(first.AddBoundingVolume(other));
    // Both segments are offered again because they differ in the chain: the last one has no
    // successor, so a check of the next pointer alone would take it for a free segment.
    EXPECT_FALSE(first.AddBoundingVolume(segment));
    EXPECT_FALSE(first.AddBoundingVolume(other));
    // The refusal holds across nodes too. The segment stays with the first node, and the second
    // keeps an empty chain and an empty box.
    EXPECT_FALSE(second.AddBoundingVolume(other));
    EXPECT_FALSE(second.AddBoundingVolume(nullptr));
    int held = 0;
    for (const CBoundingVolume *s = first.GetFirstSegment(); s; s = s->GetNext())
        ++held;
    EXPECT_EQ(held, 2);
    EXPECT_EQ(second.GetFirstSegment(), nullptr);
    EXPECT_TRUE(second.GetBox().IsEmpty());
}

#include "materialnode.h"
#include "scenenode.h"
#include "smtestsupport.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

CSceneNode *Named(const char *name)
{
    auto *node = new CSceneNode;
    if (name)
        node->SetName(name);
    return node;
}

// The walk FindNode answers for, done here as the reference.
CSceneNode *WalkFor(const CWorldContainer &world, const char *name)
{
    CChunkNode *objects = world.GetObjectContainer();
    return objects ? CSceneNode::FindByName(objects->GetFirstChild(), name) : nullptr;
}

std::vector<CSceneNode *> TreeNodes(const CWorldContainer &world)
{
    std::vector<CSceneNode *> nodes;
    CChunkNode *objects = world.GetObjectContainer();
    CChunkNode *first = objects ? objects->GetFirstChild() : nullptr;
    for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
        nodes.push_back(static_cast<CSceneNode *>(n));
    return nodes;
}

// What a world holds for the tests of nodes that leave it: a scene node with
// a child and an attached material, and a listed material registered by its
// index.
struct CWorldParts
{
    CSceneNode *Body;
    CSceneNode *Arm;
    CMaterialNode *Skin;
    CMaterialNode *Paint;
};

CWorldParts BuildParts(CWorldContainer &world)
{
    CWorldParts parts{Named("Body"), Named("Arm"), new CMaterialNode, new CMaterialNode};
    parts.Skin->SetName("Skin");
    world.AddNode(parts.Body);
    parts.Body->AddChild(parts.Arm);
    // Attached in the world, so that it listens there for its textures.
    parts.Body->AddAttachment(parts.Skin);
    parts.Paint->SetName("Paint");
    parts.Paint->SetIndex(0);
    world.AddMaterial(parts.Paint);
    world.RegisterMaterial(parts.Paint);
    return parts;
}

// Every node of the subtree, attachments included.
void ForSubtree(CChunkNode *node, const std::function<void(CChunkNode *)> &visit)
{
    visit(node);
    for (CChunkNode *below = node->GetFirstAttachment(); below; below = below->GetNextSibling())
        ForSubtree(below, visit);
    for (CChunkNode *below = node->GetFirstChild(); below; below = below->GetNextSibling())
        ForSubtree(below, visit);
}

void RenameSubtree(CChunkNode *node, const char *name)
{
    ForSubtree(node, [name](CChunkNode *n) {
        if (auto *scene = dynamic_cast<CSceneNode *>(n))
            scene->SetName(name);
        if (auto *material = dynamic_cast<CMaterialNode *>(n))
            material->SetName(name);
    });
}

} // namespace

// A node detached from a world, its subtree with it, is renamed and deleted
// after the world is gone: nothing of it may reach the deleted world.
TEST(WorldContainer, DetachedNodesOutliveTheirWorld)
{
    struct Case
    {
        const char *Name;
        CChunkNode *(*Pick)(const CWorldParts &parts);
    };
    const Case cases[] = {
        {"scene node with its child and material",
         [](const CWorldParts &p) -> CChunkNode * { return p.Body; }},
        {"child", [](const CWorldParts &p) -> CChunkNode * { return p.Arm; }},
        {"attached material", [](const CWorldParts &p) -> CChunkNode * { return p.Skin; }},
        {"listed material", [](const CWorldParts &p) -> CChunkNode * { return p.Paint; }},
    };
    for (const Case &c : cases) {
        auto world = std::make_unique<CWorldContainer>();
        CChunkNode *detached = c.Pick(BuildParts(*world));
        ASSERT_TRUE(detached->Detach()) << c.Name;
        ForSubtree(detached, [&](CChunkNode *n) { EXPECT_EQ(n->GetRoot(), nullptr) << c.Name; });
        world.reset();
        RenameSubtree(detached, "Renamed");
        delete detached;
    }
}

// A material listed by the index it was read with leaves the table when it
// goes, also after a save has numbered it anew, and the others stay listed.
TEST(WorldContainer, RemovedMaterialsLeaveTheIndexTableAfterARenumberingSave)
{
    SMTempFolder folder;
    const std::string written = folder.File("three materials.zo");
    {
        CWorldContainer world;
        for (const char *name : {"A", "B", "C"}) {
            auto *material = new CMaterialNode;
            material->SetName(name);
            world.AddMaterial(material);
        }
        ASSERT_TRUE(world.SaveWorld(written));
    }
    CWorldContainer world;
    ASSERT_TRUE(world.LoadWorld(written));
    CMaterialNode *first = world.GetMaterialByIndex(0);
    CMaterialNode *second = world.GetMaterialByIndex(1);
    CMaterialNode *last = world.GetMaterialByIndex(2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetName(), "C");
    auto remove = [](CMaterialNode *material) {
        material->Detach();
        delete material;
    };
    remove(first);
    EXPECT_EQ(world.GetMaterialByIndex(0), nullptr);
    // The save numbers the two that are left 0 and 1.
    ASSERT_TRUE(world.SaveWorld(folder.File("renumbered.zo")));
    ASSERT_EQ(last->GetIndex(), 1u);
    remove(last);
    EXPECT_EQ(world.GetMaterialByIndex(2), nullptr);
    EXPECT_EQ(world.GetMaterialByIndex(1), second);
}

// A subtree and a material moved to another world are that world's: its
// tables by name find them, and the first world, alive or gone, hears of
// them no more.
TEST(WorldContainer, DetachedNodesJoinAnotherWorld)
{
    auto first = std::make_unique<CWorldContainer>();
    CWorldContainer second;
    const CWorldParts parts = BuildParts(*first);
    parts.Skin->SetTextureName("Face");
    parts.Paint->SetTextureName("Face");
    ASSERT_EQ(first->GetMaterialByIndex(0), parts.Paint);

    ASSERT_TRUE(parts.Body->Detach());
    ASSERT_TRUE(parts.Paint->Detach());
    EXPECT_EQ(first->FindNode("Body"), nullptr);
    EXPECT_EQ(first->FindNode("Arm"), nullptr);
    EXPECT_EQ(first->FindMaterial("Paint"), nullptr);
    EXPECT_EQ(first->GetMaterialByIndex(0), nullptr);
    // Kept out of every world, the materials hear nothing of the one they
    // left: its texture of their texture's name binds neither.
    const std::vector<uint8_t> pixels = TestPixels(2, 2, false);
    first->AddTexture(new CRgbImageNode("Face", 2, 2, pixels.data()));
    EXPECT_EQ(parts.Skin->GetTexture(), nullptr);
    EXPECT_EQ(parts.Paint->GetTexture(), nullptr);
    const uint64_t changes = first->GetTreeChanges();
    parts.Arm->SetName("Hand");
    parts.Paint->SetName("Lacquer");

    second.AddNode(parts.Body);
    second.AddMaterial(parts.Paint);
    EXPECT_EQ(second.FindNode("Body"), parts.Body);
    EXPECT_EQ(second.FindNode("Hand"), parts.Arm);
    EXPECT_EQ(second.FindMaterial("Lacquer"), parts.Paint);
    parts.Body->SetName("Torso");
    parts.Skin->SetName("Hide");
    EXPECT_EQ(second.FindNode("Torso"), parts.Body);
    EXPECT_EQ(first->GetTreeChanges(), changes);

    // A texture of the first world binds none of them; one of the second
    // world binds both: they took their subscriptions there.
    first->AddTexture(new CRgbImageNode("Face", 2, 2, pixels.data()));
    EXPECT_EQ(parts.Skin->GetTexture(), nullptr);
    EXPECT_EQ(parts.Paint->GetTexture(), nullptr);
    auto *face = new CRgbImageNode("Face", 2, 2, pixels.data());
    second.AddTexture(face);
    EXPECT_EQ(parts.Paint->GetTexture(), face);
    EXPECT_EQ(parts.Skin->GetTexture(), face);

    first.reset();
    parts.Arm->SetName("Paw");
    EXPECT_EQ(second.FindNode("Paw"), parts.Arm);
    ASSERT_TRUE(parts.Arm->Detach());
    delete parts.Arm;
    EXPECT_EQ(second.FindNode("Paw"), nullptr);
}

// The look-up by name is a table: a node that leaves the tree, is renamed,
// is deleted with its parent or is replaced must not be answered any more.
TEST(WorldContainer, FindNodeForgetsNodesThatLeaveOrChange)
{
    CWorldContainer world;
    CSceneNode *head = Named("HeadRoot");
    world.AddNode(Named("Standard Camera"));
    world.AddNode(head);
    CSceneNode *part = Named("Part");
    CSceneNode *inner = Named("Inner");
    head->AddChild(part);
    part->AddChild(inner);
    EXPECT_EQ(world.FindNode("Part"), part);
    EXPECT_EQ(world.FindNode("Inner"), inner);
    EXPECT_EQ(world.FindNode("part"), nullptr) << "names compare exactly";
    EXPECT_EQ(world.FindNode(nullptr), nullptr);

    part->SetName("Renamed");
    EXPECT_EQ(world.FindNode("Part"), nullptr);
    EXPECT_EQ(world.FindNode("Renamed"), part);

    // A node named like one further on is found first.
    CSceneNode *early = Named("Inner");
    world.GetObjectContainer()->InsertChildAt(early, 0);
    EXPECT_EQ(world.FindNode("Inner"), early);
    early->Detach();
    delete early;
    EXPECT_EQ(world.FindNode("Inner"), inner);

    part->Detach();
    EXPECT_EQ(world.FindNode("Renamed"), nullptr);
    EXPECT_EQ(world.FindNode("Inner"), nullptr);
    delete part;

    // The dialog's swap: the converted node takes its placeholder's place.
    CSceneNode *placeholder = Named("Mesh");
    head->AddChild(placeholder);
    EXPECT_EQ(world.FindNode("Mesh"), placeholder);
    CSceneNode *converted = Named("Mesh");
    world.ReplaceNode(placeholder, converted);
    delete placeholder;
    EXPECT_EQ(world.FindNode("Mesh"), converted);
    CSceneNode *other = Named("Other");
    world.ReplaceNode(converted, other);
    delete converted;
    EXPECT_EQ(world.FindNode("Mesh"), nullptr);
    EXPECT_EQ(world.FindNode("Other"), other);

    // Deleting a parent takes its children with it.
    CSceneNode *group = Named("Group");
    group->AddChild(Named("Member"));
    head->AddChild(group);
    EXPECT_EQ(world.FindNode("Member"), group->GetFirstChild());
    group->Detach();
    delete group;
    EXPECT_EQ(world.FindNode("Member"), nullptr);
    EXPECT_EQ(world.FindNode("Group"), nullptr);
}

// Random edits of a world's object tree, with names drawn from a few so that
// they repeat: after each, every name is found where the tree walk finds it.
TEST(WorldContainer, FindNodeAgreesWithTheTreeWalkAfterRandomEdits)
{
    const char *names[] = {"A", "B", "C", "D", "", nullptr};
    std::mt19937 random(11);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto name = [&] { return names[pick(std::size(names))]; };
    for (int round = 0; round < 10; ++round) {
        CWorldContainer world;
        world.AddNode(Named("Top"));
        std::vector<std::unique_ptr<CChunkNode>> loose;
        for (int step = 0; step < 300; ++step) {
            std::vector<CSceneNode *> nodes = TreeNodes(world);
            CSceneNode *node = nodes[pick(nodes.size())];
            const int operation = static_cast<int>(pick(10));
            // The top node stays, so that the tree never empties.
            const bool top = node == nodes.front();
            if (operation == 0) {
                world.AddNode(Named(name()));
            } else if (operation == 1) {
                node->AddChild(Named(name()));
            } else if (operation == 2) {
                node->InsertChildAt(Named(name()), static_cast<int32_t>(pick(3)));
            } else if (operation == 3 && !top) {
                node->Detach();
                if (pick(2) != 0)
                    delete node;
                else
                    loose.emplace_back(node);
            } else if (operation == 4) {
                if (const char *text = name())
                    node->SetName(text);
            } else if (operation == 5 && !top) {
                world.ReplaceNode(node, Named(name()));
                delete node;
            } else if (operation == 6) {
                CSceneNode *other = nodes[pick(nodes.size())];
                if (other != nodes.front() && !top)
                    node->SwapWith(other);
            } else if (operation == 7 && !loose.empty()) {
                // A node that left comes back, renamed meanwhile.
                CChunkNode *back = loose.back().release();
                loose.pop_back();
                static_cast<CSceneNode *>(back)->SetName(name() ? "B" : "C");
                node->AddChild(back);
            } else if (operation == 8) {
                // A chain of two behind the node's last sibling.
                CSceneNode *chain = Named(name());
                chain->AppendSiblings(Named(name()));
                node->AppendSiblings(chain);
            } else if (operation == 9) {
                CSceneNode *chain = Named(name());
                chain->AddChild(Named(name()));
                node->InsertSiblingsAfter(chain);
            }
            // Asking between edits keeps the table built, so that edits meet
            // a current table as they do while a world fills.
            for (const char *text : names)
                ASSERT_EQ(world.FindNode(text), WalkFor(world, text))
                    << "round " << round << " step " << step << " operation " << operation << " name "
                    << (text ? text : "(none)");
        }
    }
}

// The same for the material list: materials added, inserted, renamed, moved
// and removed, with other nodes between them that are no materials.
TEST(WorldContainer, FindMaterialAgreesWithTheListAfterRandomEdits)
{
    const char *names[] = {"A", "B", "C", ""};
    std::mt19937 random(23);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto material = [&] {
        auto *made = new CMaterialNode;
        made->SetName(names[pick(std::size(names))]);
        return made;
    };
    // The list walked as the dialog walked it, as the reference.
    auto walkFor = [](const CWorldContainer &world, const char *name) -> CMaterialNode * {
        for (CChunkNode *n = world.GetMaterialContainer()->GetFirstChild(); n; n = n->GetNextSibling())
            if (n->HasTag(ZWORLD_TAG_MATERIAL) && static_cast<CMaterialNode *>(n)->GetName() == name)
                return static_cast<CMaterialNode *>(n);
        return nullptr;
    };
    for (int round = 0; round < 10; ++round) {
        CWorldContainer world;
        world.AddMaterial(material());
        for (int step = 0; step < 300; ++step) {
            CChunkNode *list = world.GetMaterialContainer();
            std::vector<CChunkNode *> children;
            for (CChunkNode *n = list->GetFirstChild(); n; n = n->GetNextSibling())
                children.push_back(n);
            CChunkNode *child = children[pick(children.size())];
            auto *chosen = dynamic_cast<CMaterialNode *>(child);
            const int operation = static_cast<int>(pick(6));
            if (operation == 0) {
                world.AddMaterial(material());
            } else if (operation == 1) {
                list->InsertChildAt(material(), static_cast<int32_t>(pick(3)));
            } else if (operation == 2 && chosen) {
                chosen->SetName(names[pick(std::size(names))]);
            } else if (operation == 3 && children.size() > 1) {
                child->Detach();
                delete child;
            } else if (operation == 4) {
                // To the front of the list.
                child->Detach();
                list->InsertChildAt(child, 0);
            } else if (operation == 5) {
                auto *other = new CSceneNode;
                other->SetName(names[pick(std::size(names))]);
                list->InsertChildAt(other, static_cast<int32_t>(pick(3)));
            }
            for (const char *text : names)
                ASSERT_EQ(world.FindMaterial(text), walkFor(world, text))
                    << "round " << round << " step " << step << " operation " << operation << " name "
                    << text;
        }
    }
}

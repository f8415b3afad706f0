#include "materialnode.h"
#include "scenenode.h"
#include "worldcontainer.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace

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

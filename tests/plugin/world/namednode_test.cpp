#include "blockbuffer.h"
#include "namednode.h"
#include "property.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A node whose kind flags a test chooses.
class CKindNode : public CNamedNode
{
  public:
    CKindNode(const char *name, uint8_t flags, const void *shape = nullptr) : FShape(shape)
    {
        SetName(name);
        SetFlags(flags);
    }
    const void *GetShapeObject() const override { return FShape; }

  private:
    const void *FShape;
};

std::string ChildNames(const CNamedNode &node)
{
    std::string names;
    for (int32_t i = 0; i < node.GetChildCount(); ++i)
        names += node.GetChild(i)->GetName();
    return names;
}

int CollectName(CNamedNode *node, void *names, void *)
{
    static_cast<std::string *>(names)->append(node->GetName());
    return 0;
}

} // namespace

TEST(NamedNode, NameItemAndRoot)
{
    CRootNode root;
    EXPECT_STREQ(root.GetName(), "Root");
    EXPECT_EQ(root.GetFlags(), ZWORLD_NODE_ROOT);
    auto *item = dynamic_cast<CProperty *>(root.CNamedItemList::FindByName("Name"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetFlags(), 0x09);
    root.SetName("RootNode");
    CText name;
    item->GetCurrentAsString(name);
    EXPECT_EQ(name, "RootNode");
    EXPECT_EQ(root.GetLevel(), -1);
}

TEST(NamedNode, TreeEditsFindsAndWalks)
{
    CRootNode root;
    auto *a = new CKindNode("a", ZWORLD_NODE_MOVABLE);
    auto *b = new CKindNode("b", ZWORLD_NODE_MOVABLE);
    auto *c = new CKindNode("c", ZWORLD_NODE_MOVABLE, &root);
    EXPECT_TRUE(a->AttachTo(&root));
    EXPECT_TRUE(b->AttachTo(&root));
    EXPECT_TRUE(c->AttachTo(a));
    EXPECT_EQ(ChildNames(root), "ab");
    EXPECT_EQ(root.GetChild(2), nullptr);
    EXPECT_EQ(c->GetLevel(), 1);
    EXPECT_EQ(c->GetWorldRoot(), &root);
    EXPECT_EQ(root.FindByName("c"), c);
    EXPECT_EQ(root.FindByName("C"), nullptr);
    EXPECT_EQ(root.FindByName(nullptr), nullptr);
    c->SetId(7);
    EXPECT_EQ(root.FindById(7), c);
    EXPECT_EQ(root.FindByShape(&root), c);
    std::string order;
    root.ForEach(CollectName, &order, nullptr);
    EXPECT_EQ(order, "Rootacb");

    // Attaching a node that has a parent moves it; its siblings stay.
    auto *d = new CKindNode("d", 0);
    d->AttachTo(&root);
    EXPECT_TRUE(b->AttachTo(c));
    EXPECT_EQ(ChildNames(root), "ad");
    EXPECT_EQ(ChildNames(*c), "b");
    // A cycle is refused and changes nothing.
    EXPECT_FALSE(a->AttachTo(b));
    EXPECT_FALSE(a->AttachTo(a));
    EXPECT_FALSE(c->InsertSiblingAfter(a));
    EXPECT_EQ(ChildNames(root), "ad");
    EXPECT_EQ(a->GetParent(), &root);
    // Inserting behind a node moves the inserted one out of its old chain.
    EXPECT_TRUE(a->InsertSiblingAfter(b));
    EXPECT_EQ(ChildNames(root), "abd");
    EXPECT_EQ(c->GetChildCount(), 0);

    // Children go to the former parent, in order, at the end of its chain.
    auto *x = new CKindNode("x", 0);
    x->AttachTo(&root);
    for (const char *name : {"1", "2", "3"})
        (new CKindNode(name, 0))->AttachTo(x);
    x->DetachKeepChildren();
    EXPECT_EQ(ChildNames(root), "abd123");
    EXPECT_EQ(x->GetChildCount(), 0);
    EXPECT_EQ(x->GetWorldRoot(), nullptr);
    delete x;
}

TEST(NamedNode, Dump)
{
    CRootNode root;
    auto *camera = new CKindNode("Cam", ZWORLD_NODE_MOVABLE | ZWORLD_NODE_CAMERA);
    camera->AttachTo(&root);
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    root.Dump(stream, 0);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, size), "\nRoot     Root\n Cam     Movable Camera");
    std::free(text);
}

TEST(NamedNode, MovableLinkWritesTwoValues)
{
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        CMovableLink link;
        EXPECT_TRUE(link.Write(stream));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    buffer.ReadOut(bytes.data());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

#include "blockbuffer.h"
#include "namednode.h"
#include "property.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// What a holder of the nodes above a node finds while that node is deleted:
// the node itself asks in its destructor, and a listener asks when it hears
// the node is gone. Each asks a link to the node's parent and one to the
// parent's parent.
struct CAnswers
{
    std::vector<const CNamedNode *> FromChild;
    std::vector<const CNamedNode *> FromListener;
};

class CAskingNode : public CNamedNode
{
  public:
    CAskingNode(CNamedNode *parent, CNamedNode *top, std::vector<const CNamedNode *> &answers)
        : FParentLink(parent), FTopLink(top), FAnswers(answers)
    {
    }
    ~CAskingNode() override { FAnswers.insert(FAnswers.end(), {FParentLink.Get(), FTopLink.Get()}); }

  private:
    TNodeLink<CNamedNode> FParentLink;
    TNodeLink<CNamedNode> FTopLink;
    std::vector<const CNamedNode *> &FAnswers;
};

class CAskingListener : public CNodeLinkListener
{
  public:
    CAskingListener(CNamedNode *heard, CNamedNode *parent, CNamedNode *top,
                    std::vector<const CNamedNode *> &answers)
        : FHeard(heard, this), FParentLink(parent), FTopLink(top), FAnswers(answers)
    {
    }
    void LinkedNodeGone(CNodeLink &) override
    {
        FAnswers.insert(FAnswers.end(), {FParentLink.Get(), FTopLink.Get()});
    }

  private:
    TNodeLink<CNamedNode> FHeard;
    TNodeLink<CNamedNode> FParentLink;
    TNodeLink<CNamedNode> FTopLink;
    std::vector<const CNamedNode *> &FAnswers;
};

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
    // A word the host keeps on the node.
    EXPECT_EQ(root.GetUserValue(), 0u);
    root.SetUserValue(0xBEEFu);
    EXPECT_EQ(root.GetUserValue(), 0xBEEFu);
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

// Attaching appends at the remembered end of the child chain; every way of
// taking the last child out or putting one behind it must leave attaching
// at the true end.
TEST(NamedNode, AttachingFindsTheEndAfterEveryChainChange)
{
    struct Step
    {
        const char *Name;
        void (*Change)(CNamedNode &parent);
        const char *Expected;
    };
    const Step steps[] = {
        {"detach last",
         [](CNamedNode &p) {
             CNamedNode *c = p.GetChild(2);
             c->Detach();
             delete c;
         },
         "abz"},
        {"detach middle",
         [](CNamedNode &p) {
             CNamedNode *b = p.GetChild(1);
             b->Detach();
             delete b;
         },
         "acz"},
        {"detach all",
         [](CNamedNode &p) {
             while (CNamedNode *child = p.GetFirstChild()) {
                 child->Detach();
                 delete child;
             }
         },
         "z"},
        {"insert behind last",
         [](CNamedNode &p) { p.GetChild(2)->InsertSiblingAfter(new CKindNode("d", 0)); }, "abcdz"},
        {"move last behind first", [](CNamedNode &p) { p.GetChild(0)->InsertSiblingAfter(p.GetChild(2)); },
         "acbz"},
        {"last moves away", [](CNamedNode &p) { p.GetChild(2)->AttachTo(p.GetChild(0)); }, "abz"},
        {"last hands over its children",
         [](CNamedNode &p) {
             CNamedNode *c = p.GetChild(2);
             (new CKindNode("e", 0))->AttachTo(c);
             c->DetachKeepChildren();
             delete c;
         },
         "abez"},
    };
    for (const Step &step : steps) {
        CRootNode root;
        auto *parent = new CKindNode("p", 0);
        parent->AttachTo(&root);
        for (const char *name : {"a", "b", "c"})
            (new CKindNode(name, 0))->AttachTo(parent);
        step.Change(*parent);
        auto *z = new CKindNode("z", 0);
        z->AttachTo(parent);
        EXPECT_EQ(ChildNames(*parent), step.Expected) << step.Name;
        EXPECT_EQ(parent->GetChild(parent->GetChildCount() - 1), z) << step.Name;
        // The new last child leaves cleanly too.
        z->Detach();
        (new CKindNode("y", 0))->AttachTo(parent);
        EXPECT_EQ(ChildNames(*parent),
                  std::string(step.Expected).substr(0, std::strlen(step.Expected) - 1) + "y")
            << step.Name;
        delete z;
    }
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

// A node's links answer nothing from the moment its deletion begins: while
// its children are deleted, neither their own code nor a listener told of
// them finds the node, or a node above it that is being deleted too, through
// a link. A node above it that stays is still found.
TEST(NamedNode, LinksToANodeAnswerNothingWhileItsChildrenAreDeleted)
{
    enum class Road
    {
        NodeDeleted,
        ParentDeleted
    };
    const struct
    {
        const char *Name;
        Road Deleted;
        bool TopStays;
    } cases[] = {
        {"the node deleted by its host", Road::NodeDeleted, true},
        {"the node deleted with its parent", Road::ParentDeleted, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        CAnswers answers;
        auto *top = new CRootNode;
        auto *middle = new CKindNode("middle", ZWORLD_NODE_MOVABLE);
        ASSERT_TRUE(middle->AttachTo(top));
        auto *child = new CAskingNode(middle, top, answers.FromChild);
        ASSERT_TRUE(child->AttachTo(middle));
        CAskingListener listener(child, middle, top, answers.FromListener);
        if (c.Deleted == Road::NodeDeleted) {
            middle->Detach();
            delete middle;
        } else {
            delete top;
        }
        const std::vector<const CNamedNode *> expected = {nullptr, c.TopStays ? top : nullptr};
        EXPECT_EQ(answers.FromChild, expected);
        EXPECT_EQ(answers.FromListener, expected);
        if (c.TopStays)
            delete top;
    }
}

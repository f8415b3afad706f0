/*
 * Checks the tree of chunk nodes: its child and attachment lists, the messages sent through a root
 * to subscribers, the links that clear themselves, and the writing and reading of whole trees. A
 * message goes from its sender to the root, which calls the subscribers whose message number and
 * tag match. Nodes in a tree are deleted with it; a node taken out by Detach or SwapWith belongs
 * to the test until it is linked again. CTestNode logs the messages it receives, and many tests
 * judge the tree by counting them.
 */
#include "blockbuffer.h"
#include "chunknode.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Returns a copy of the list, so a caller can detach or move nodes while it goes through the
// result.
std::vector<CChunkNode *> Children(const CChunkNode &node)
{
    std::vector<CChunkNode *> list;
    for (CChunkNode *c = node.GetFirstChild(); c; c = c->GetNextSibling())
        list.push_back(c);
    return list;
}

TEST(ChunkNode, ConstructionAndTags)
{
    CChunkNode plain;
    EXPECT_EQ(plain.GetTag(), ZMODEL_TAG_CONT);
    EXPECT_FALSE(plain.GetPersistent());
    EXPECT_EQ(plain.GetWritePriority(), 0);
    EXPECT_EQ(plain.GetId(), 0u);
    EXPECT_EQ(plain.GetRoot(), nullptr);
    // Subscriptions and messages are handled by the root, so a node without one gets false from
    // all three calls.
    EXPECT_FALSE(plain.Subscribe(0, ZMODEL_TAG_CONT));
    EXPECT_FALSE(plain.SendMessage(1, 0, 0));
    EXPECT_FALSE(plain.Broadcast(1, 0, 0));
    EXPECT_EQ(plain.GetInstanceNumber(), 0);
    plain.SetStreamCount(16);
    EXPECT_EQ(plain.GetStreamCount(), 16);
    // A count past 16 bits is clamped, not cut.
    plain.SetStreamCount(100000);
    // 32767 is the largest signed 16-bit value; cutting 100000 to 16 bits would give -31072.
    EXPECT_EQ(plain.GetStreamCount(), 32767);
}

TEST(ChunkNode, LinkingSetsRootParentAndDelivers1006)
{
    CChunkRoot root;
    auto *watcher = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root.AddAttachment(watcher);
    ASSERT_TRUE(watcher->Subscribe(ZMODEL_MSG_ATTACHED, ZMODEL_TEST_TAG_BASE));
    // Drops what the watcher logged while it was being attached itself, so the counts below cover
    // the two test nodes only.
    watcher->Messages.clear();

    auto *parent = new CTestNode;
    auto *child = new CTestNode;
    parent->AddChild(child); // free tree: no root yet
    EXPECT_EQ(child->GetRoot(), nullptr);
    // A node hears of its own linking even in a free tree, without a root to pass the message on.
    EXPECT_EQ(child->CountMessages(ZMODEL_MSG_ATTACHED), 1);

    root.AddChild(parent);
    EXPECT_EQ(parent->GetRoot(), &root);
    EXPECT_EQ(child->GetRoot(), &root);
    EXPECT_EQ(parent->GetParent(), &root);
    // One message from joining the free parent, and a second when the parent took it into the
    // root's tree.
    EXPECT_EQ(child->CountMessages(ZMODEL_MSG_ATTACHED), 2);
    // The subscriber heard both nodes, parent first.
    ASSERT_EQ(watcher->CountMessages(ZMODEL_MSG_ATTACHED), 2);
    EXPECT_EQ(watcher->Messages[watcher->Messages.size() - 2].Sender, parent);
    EXPECT_EQ(watcher->Messages.back().Sender, child);
}

TEST(ChunkNode, ChainOperationsKeepOrder)
{
    CChunkRoot root;
    auto *a = new CTestNode(ZMODEL_TEST_TAG_BASE, 1);
    auto *b = new CTestNode(ZMODEL_TEST_TAG_BASE, 2);
    auto *c = new CTestNode(ZMODEL_TEST_TAG_BASE, 3);
    auto *d = new CTestNode(ZMODEL_TEST_TAG_BASE, 4);
    auto *e = new CTestNode(ZMODEL_TEST_TAG_BASE, 5);
    root.AddChild(a);
    a->AppendSiblings(c);
    // The list is a, c at this point, so b goes between them.
    a->InsertSiblingsAfter(b);
    root.InsertChildAt(e, 10);
    // An index past the end appends, which put e last; index 3 then places d in front of e in a,
    // b, c, e.
    root.InsertChildAt(d, 3);
    std::vector<CChunkNode *> expected = {a, b, c, d, e};
    EXPECT_EQ(Children(root), expected);
    auto *first = new CTestNode(ZMODEL_TEST_TAG_BASE, 0);
    root.InsertChildAt(first, 0);
    EXPECT_EQ(root.GetFirstChild(), first);
    for (CChunkNode *n : Children(root))
        EXPECT_EQ(n->GetParent(), &root);
}

TEST(ChunkNode, DetachCases)
{
    CChunkRoot root;
    CTestNode free;
    // A node that stands in no list counts as detached, so the call succeeds.
    EXPECT_TRUE(free.Detach());

    auto *watcher = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root.AddAttachment(watcher);
    watcher->Subscribe(ZMODEL_MSG_DETACHING, ZMODEL_TEST_TAG_BASE);
    auto *first = new CTestNode;
    auto *second = new CTestNode;
    root.AddChild(first);
    root.AddChild(second);
    // Gives the node a subscription to the watcher's messages, so that message 42 below can show
    // whether it still reaches the node.
    first->Subscribe(0, ZMODEL_TEST_TAG_OTHER);

    EXPECT_TRUE(first->Detach());
    EXPECT_EQ(root.GetFirstChild(), second);
    EXPECT_EQ(first->GetParent(), nullptr);
    EXPECT_EQ(first->GetNextSibling(), nullptr);
    EXPECT_EQ(first->GetRoot(), nullptr);
    ASSERT_EQ(watcher->CountMessages(ZMODEL_MSG_DETACHING), 1);
    // The message carries the address of the leaving node in its second value.
    EXPECT_EQ(watcher->Messages.back().B, reinterpret_cast<uintptr_t>(first));
    // Its subscriptions went with it.
    watcher->SendMessage(42, 0, 0);
    EXPECT_EQ(first->CountMessages(42), 0);
    delete first;

    // Detaching works for an attachment as it does for a child.
    EXPECT_TRUE(watcher->Detach());
    EXPECT_EQ(root.GetFirstAttachment(), nullptr);
    delete watcher;
}

// Subscribes to every message of "other" nodes whenever it joins a tree, as
// world nodes do.
class CJoiningNode : public CTestNode
{
  public:
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override
    {
        // The sender is compared because this node also hears when other nodes attach. Without the
        // check it would subscribe again for each of them and then hear later messages more than
        // once.
        if (msg == ZMODEL_MSG_ATTACHED && sender == this)
            Subscribe(0, ZMODEL_TEST_TAG_OTHER);
        return CTestNode::OnMessage(msg, a, b, sender);
    }
};

// A detached subtree may outlive its root: nothing in it, attachments
// included, may still reach the root, nor the root any of it.
TEST(ChunkNode, DetachedSubtreeLeavesItsRoot)
{
    // Held by pointer so that the root can be deleted while the detached subtree lives on.
    auto root = std::make_unique<CChunkRoot>();
    auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root->AddAttachment(talker);
    auto *top = new CTestNode;
    root->AddChild(top);
    auto *child = new CJoiningNode;
    auto *attachment = new CJoiningNode;
    auto *below = new CJoiningNode;
    top->AddChild(child);
    top->AddAttachment(attachment);
    attachment->AddChild(below);
    const std::vector<CTestNode *> subtree = {top, child, attachment, below};
    // The ids are entered by hand, 1 to 4, so that the test can see the detach clear each entry,
    // those of attachments and deeper nodes included.
    for (size_t i = 0; i < subtree.size(); ++i) {
        subtree[i]->SetId(static_cast<uint32_t>(i + 1));
        root->SetIdEntry(static_cast<int32_t>(i + 1), subtree[i]);
    }
    talker->SendMessage(42, 0, 0);
    // The top node is left out because it is a plain test node that never subscribes.
    for (CTestNode *node : {child, attachment, below})
        ASSERT_EQ(node->CountMessages(42), 1);

    ASSERT_TRUE(top->Detach());
    talker->SendMessage(43, 0, 0);
    for (size_t i = 0; i < subtree.size(); ++i) {
        EXPECT_EQ(subtree[i]->GetRoot(), nullptr) << i;
        EXPECT_EQ(subtree[i]->CountMessages(43), 0) << i;
        EXPECT_EQ(root->GetById(static_cast<int32_t>(i + 1)), nullptr) << i;
    }
    root.reset();
    // The root is gone here, so a pointer to it left in any of these nodes would be followed now.
    // Both calls must answer false.
    EXPECT_FALSE(child->Subscribe(0, ZMODEL_TEST_TAG_OTHER));
    EXPECT_FALSE(below->SendMessage(44, 0, 0));
    // The detached top still owns the nodes below it, so one delete ends the whole subtree.
    delete top;
}

// A subtree moved within its tree hears each message once: the subscriptions
// its nodes make as they join again are the only ones.
TEST(ChunkNode, SubtreeMovedWithinItsRootHearsEachMessageOnce)
{
    CChunkRoot root;
    auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root.AddAttachment(talker);
    auto *from = new CTestNode;
    auto *to = new CTestNode;
    root.AddChild(from);
    root.AddChild(to);
    auto *top = new CJoiningNode;
    auto *child = new CJoiningNode;
    // No root is reached yet, so the subscription the child asks for here fails. The first one
    // that counts is made when the top joins the tree on the next line.
    top->AddChild(child);
    from->AddChild(top);

    ASSERT_TRUE(top->Detach());
    to->AddChild(top);
    EXPECT_EQ(child->GetRoot(), &root);
    talker->SendMessage(42, 0, 0);
    // Had the subscription from the first joining been kept beside the new one, this count would
    // be 2.
    EXPECT_EQ(top->CountMessages(42), 1);
    EXPECT_EQ(child->CountMessages(42), 1);
}

// Appending starts at the remembered end of a list; every way of taking the
// last node out or moving it must leave appending at the true end.
TEST(ChunkNode, AppendingFindsTheEndAfterEveryListChange)
{
    struct Step
    {
        const char *Name;
        // A change puts each node it takes out of the tree into the orphans, which the test
        // deletes. Nodes it adds belong to the parent.
        void (*Change)(CChunkNode &parent, std::vector<CChunkNode *> &orphans);
    };
    const Step steps[] = {
        {"detach last",
         [](CChunkNode &p, std::vector<CChunkNode *> &o) {
             CChunkNode *last = Children(p).back();
             last->Detach();
             o.push_back(last);
         }},
        {"detach all",
         [](CChunkNode &p, std::vector<CChunkNode *> &o) {
             // Walks a copy of the list, because detaching a node cuts its link to the next
             // sibling.
             for (CChunkNode *node : Children(p)) {
                 node->Detach();
                 o.push_back(node);
             }
         }},
        {"insert after last",
         [](CChunkNode &p, std::vector<CChunkNode *> &) {
             Children(p).back()->InsertSiblingsAfter(new CTestNode(ZMODEL_TEST_TAG_OTHER));
         }},
        {"append siblings",
         [](CChunkNode &p, std::vector<CChunkNode *> &) {
             p.GetFirstChild()->AppendSiblings(new CTestNode(ZMODEL_TEST_TAG_OTHER));
         }},
        {"insert at front",
         [](CChunkNode &p, std::vector<CChunkNode *> &) { p.InsertChildAt(new CTestNode, 0); }},
        {"sort",
         [](CChunkNode &p, std::vector<CChunkNode *> &) {
             // Higher priorities sort first, so this takes the node at the end away from there.
             Children(p).back()->SetWritePriority(100);
             p.SortChildren();
         }},
        {"swap last with a stranger",
         [](CChunkNode &p, std::vector<CChunkNode *> &o) {
             CChunkNode *last = Children(p).back();
             // The new node has no tree, so it takes the last place and the old last node is left
             // without an owner.
             last->SwapWith(new CTestNode);
             o.push_back(last);
         }},
        {"swap last with an attachment",
         [](CChunkNode &p, std::vector<CChunkNode *> &) {
             // Both nodes stay below the same parent but change lists, so no orphan arises. The
             // remembered end of the child list must now be the former attachment.
             Children(p).back()->SwapWith(p.GetFirstAttachment());
         }},
    };
    for (const Step &step : steps) {
        CChunkRoot root;
        auto *parent = new CTestNode;
        root.AddChild(parent);
        for (int i = 0; i < 3; ++i) {
            parent->AddChild(new CTestNode);
            // Three attachments stand beside the three children, because each list has an end of
            // its own to remember.
            parent->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER));
        }
        std::vector<CChunkNode *> orphans;
        step.Change(*parent, orphans);
        auto *child = new CTestNode;
        auto *attachment = new CTestNode;
        // The appends come after the change: an end that was not updated would put the new node
        // behind one that has left or in the middle of the list.
        parent->AddChild(child);
        parent->AddAttachment(attachment);
        EXPECT_EQ(Children(*parent).back(), child) << step.Name;
        CChunkNode *last = parent->GetFirstAttachment();
        // Finds the true end by walking the siblings, independently of the end the parent
        // remembers.
        while (last->GetNextSibling())
            last = last->GetNextSibling();
        EXPECT_EQ(last, attachment) << step.Name;
        for (CChunkNode *orphan : orphans) {
            orphan->Detach();
            delete orphan;
        }
    }
}

TEST(ChunkNode, SortChildrenByDescendingPriority)
{
    CChunkRoot root;
    std::vector<CTestNode *> nodes;
    for (int32_t priority : {100, 400, 300, 400}) {
        nodes.push_back(new CTestNode(ZMODEL_TEST_TAG_BASE, priority));
        root.AddChild(nodes.back());
    }
    EXPECT_TRUE(root.SortChildren());
    // Descending order with ties kept as they were: the two nodes of 400 stay in the order they
    // were added, nodes[1] before nodes[3].
    std::vector<CChunkNode *> expected = {nodes[1], nodes[3], nodes[2], nodes[0]};
    EXPECT_EQ(Children(root), expected);
    // The result tells whether the order changed, so sorting a sorted list gives false.
    EXPECT_FALSE(root.SortChildren());
}

TEST(ChunkNode, SearchesFollowTagChains)
{
    CChunkRoot root;
    auto *other = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    auto *mesh = new CTestMeshNode;
    auto *base = new CTestNode;
    root.AddChild(other);
    root.AddChild(mesh);
    root.AddChild(base);
    root.AddAttachment(new CTestMeshNode);
    // The mesh is found by the base tag too, because a node carries the tags of the kinds it
    // builds on. The node before it has no base tag and is passed over.
    EXPECT_EQ(root.FindChild(ZMODEL_TEST_TAG_BASE), mesh);
    EXPECT_EQ(root.FindChild(ZMODEL_TEST_TAG_MESH), mesh);
    EXPECT_EQ(mesh->FindNextSibling(ZMODEL_TEST_TAG_BASE), base);
    EXPECT_EQ(base->FindNextSibling(ZMODEL_TEST_TAG_BASE), nullptr);
    EXPECT_EQ(root.FindAttachment(ZMODEL_TEST_TAG_MESH), root.GetFirstAttachment());
    // A node of this tag exists, but as a child; searching the attachments does not look there.
    EXPECT_EQ(root.FindAttachment(ZMODEL_TEST_TAG_OTHER), nullptr);
}

TEST(ChunkNode, GetNextInTreeWalksChildListsOnly)
{
    CChunkRoot root;
    auto *first = new CTestNode;
    auto *child = new CTestNode;
    auto *grandchild = new CTestNode;
    auto *second = new CTestNode;
    root.AddChild(first);
    root.AddChild(second);
    first->AddChild(child);
    first->AddAttachment(new CTestNode);
    child->AddChild(grandchild);
    std::vector<CChunkNode *> visited;
    // The argument limits how far the walk climbs. From the grandchild it climbs back to the first
    // node and goes on to that node's sibling, so second is visited too. The attachment is not.
    for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
        visited.push_back(n);
    std::vector<CChunkNode *> expected = {first, child, grandchild, second};
    EXPECT_EQ(visited, expected);
    // Counts the two children, the child and the grandchild; neither the root nor the attachment
    // is included.
    EXPECT_EQ(root.CountNodes(), 4);
    // A walk of a subtree stays inside it.
    EXPECT_EQ(grandchild->GetNextInTree(child), nullptr);
}

TEST(ChunkNode, BroadcastIsPreOrderWithAttachmentsFirst)
{
    CChunkRoot root;
    auto *a = new CTestNode;
    auto *aAttachment = new CTestNode;
    auto *aChild = new CTestNode;
    auto *b = new CTestNode;
    root.AddChild(a);
    root.AddChild(b);
    a->AddChild(aChild);
    a->AddAttachment(aAttachment);
    std::vector<CTestNode *> order = {a, aAttachment, aChild, b};
    // A broadcast needs no subscriptions: it reaches the whole tree, attachments and the sender
    // itself included.
    ASSERT_TRUE(b->Broadcast(1001, 5, 6));
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i]->CountMessages(1001), 1);
        EXPECT_EQ(order[i]->Messages.back().Sender, b);
        EXPECT_EQ(order[i]->Messages.back().A, 5u);
    }
}

TEST(ChunkNode, SubscriptionsFilterByMessageAndTagNewestFirst)
{
    CChunkRoot root;
    auto *older = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    auto *newer = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    auto *sender = new CTestMeshNode;
    root.AddAttachment(older);
    root.AddAttachment(newer);
    root.AddChild(sender);
    // Message 0 stands for all messages. The tag is compared with each tag of the sender, so a
    // mesh also matches the base tag.
    older->Subscribe(0, ZMODEL_TEST_TAG_BASE);    // every message of base-kind nodes
    newer->Subscribe(1002, ZMODEL_TEST_TAG_MESH); // only 1002 of meshes
    older->Messages.clear();
    newer->Messages.clear();
    sender->SendMessage(1002, 1, 2);
    sender->SendMessage(1003, 0, 0);
    EXPECT_EQ(older->CountMessages(1002), 1);
    EXPECT_EQ(older->CountMessages(1003), 1);
    EXPECT_EQ(newer->CountMessages(1002), 1);
    EXPECT_EQ(newer->CountMessages(1003), 0);
    // From here on the older node hears nothing, so its count for 1003 stays at 1 after the next
    // message.
    EXPECT_TRUE(older->Unsubscribe());
    sender->SendMessage(1003, 0, 0);
    EXPECT_EQ(older->CountMessages(1003), 1);
}

// A subscriber that writes its number into a shared log, and may act on the
// subscriptions when it is called.
class CLoggingNode : public CTestNode
{
  public:
    CLoggingNode(int number, std::vector<int> &log)
        : CTestNode(ZMODEL_TEST_TAG_OTHER), FNumber(number), FLog(log)
    {
    }
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override
    {
        FLog.push_back(FNumber);
        // The action runs inside the dispatch that called this node, so it can change the
        // subscriptions while the root is still going through them. It is cleared afterwards and
        // so acts once.
        if (Act) {
            Act();
            Act = nullptr;
        }
        return CTestNode::OnMessage(msg, a, b, sender);
    }
    std::function<void()> Act;

  private:
    int FNumber;
    std::vector<int> &FLog;
};

// Records of every message and tag are called in one order, the latest
// subscription first; a record removed during a dispatch is not called, one
// added is called from the next.
TEST(ChunkNode, SubscribersAreCalledLatestFirstAcrossMessagesAndTags)
{
    CChunkRoot root;
    std::vector<int> log;
    CLoggingNode *nodes[6] = {};
    // Counting starts at 1 so that the numbers in the log are the indexes of the nodes; slot 0
    // stays empty.
    for (int i = 1; i <= 5; ++i) {
        nodes[i] = new CLoggingNode(i, log);
        root.AddAttachment(nodes[i]);
    }
    auto *mesh = new CTestMeshNode;
    auto *other = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root.AddChild(mesh);
    root.AddChild(other);
    // The order of these five calls sets the order of dispatch. Node 1 subscribes both first and
    // last, so it is called twice for a 1002 of the mesh.
    nodes[1]->Subscribe(0, ZMODEL_TEST_TAG_BASE);
    nodes[2]->Subscribe(1002, ZMODEL_TEST_TAG_MESH);
    nodes[3]->Subscribe(1002, ZMODEL_TEST_TAG_BASE);
    nodes[4]->Subscribe(0, ZMODEL_TEST_TAG_MESH);
    nodes[1]->Subscribe(1002, ZMODEL_TEST_TAG_MESH);
    // Node 4 is called second for the first message, before the record of node 3 is reached, so
    // the removal and the addition both happen in mid-dispatch.
    nodes[4]->Act = [&] {
        nodes[3]->Unsubscribe();
        nodes[5]->Subscribe(1002, ZMODEL_TEST_TAG_BASE);
    };
    // Each heard of its own attachment.
    log.clear();
    mesh->SendMessage(1002, 0, 0);
    // From the latest record back: node 1, then node 4, which removes node 3 and adds node 5, then
    // node 2 and the first record of node 1. Node 3 is skipped and node 5 has to wait.
    EXPECT_EQ(log, (std::vector<int>{1, 4, 2, 1}));
    log.clear();
    mesh->SendMessage(1002, 0, 0);
    // Node 5 now holds the latest record and comes first.
    EXPECT_EQ(log, (std::vector<int>{5, 1, 4, 2, 1}));
    log.clear();
    mesh->SendMessage(1003, 0, 0);
    EXPECT_EQ(log, (std::vector<int>{4, 1})) << "records of message 0 only";
    log.clear();
    other->SendMessage(1002, 0, 0);
    EXPECT_TRUE(log.empty()) << "no record for the sender's tags";
    // One call drops all records of a node, including both of node 1.
    for (int i = 1; i <= 5; ++i)
        nodes[i]->Unsubscribe();
    mesh->SendMessage(1002, 0, 0);
    EXPECT_TRUE(log.empty());
}

// A node out of its tree is called by none of the tree's messages; put back
// into the tree, it is called where it stood in the order, after a node that
// subscribed while it was out.
TEST(ChunkNode, ANodeBackInItsRootKeepsItsPlaceInTheOrder)
{
    CChunkRoot root;
    std::vector<int> log;
    auto *holder = new CTestNode;
    root.AddChild(holder);
    auto *mesh = new CTestMeshNode;
    root.AddChild(mesh);
    CLoggingNode *nodes[4] = {};
    for (int i = 0; i < 4; ++i) {
        nodes[i] = new CLoggingNode(i + 1, log);
        root.AddAttachment(nodes[i]);
    }
    // The fourth node is left out here; it subscribes later, while the second is out of the tree.
    for (int i = 0; i < 3; ++i)
        nodes[i]->Subscribe(0, ZMODEL_TEST_TAG_MESH);

    ASSERT_TRUE(nodes[1]->Detach());
    nodes[3]->Subscribe(0, ZMODEL_TEST_TAG_MESH);
    log.clear();
    mesh->SendMessage(42, 0, 0);
    EXPECT_EQ(log, (std::vector<int>{4, 3, 1}));
    // The node comes back below another parent, so its place in the order cannot come from where
    // it stands in the tree.
    holder->AddAttachment(nodes[1]);
    log.clear();
    mesh->SendMessage(42, 0, 0);
    // The second node is called between the third and the first, as before. A record made anew on
    // its return would have put it in front: 2, 4, 3, 1.
    EXPECT_EQ(log, (std::vector<int>{4, 3, 2, 1}));
}

TEST(ChunkNode, SwapWithExchangesPlaces)
{
    CChunkRoot root;
    auto *a = new CTestNode(ZMODEL_TEST_TAG_BASE, 1);
    auto *b = new CTestNode(ZMODEL_TEST_TAG_BASE, 2);
    auto *c = new CTestNode(ZMODEL_TEST_TAG_BASE, 3);
    auto *aChild = new CTestNode;
    root.AddChild(a);
    root.AddChild(b);
    root.AddChild(c);
    a->AddChild(aChild);
    // Swapping trades the places in the tree and leaves the subtrees where they are, so the child
    // of a gets b as its parent. Neighbours are a case of their own: a's next sibling is b itself,
    // and a plain trade of the sibling pointers would make a node point to itself.
    a->SwapWith(b); // neighbours
    EXPECT_EQ(Children(root), (std::vector<CChunkNode *>{b, a, c}));
    EXPECT_EQ(b->GetFirstChild(), aChild);
    EXPECT_EQ(aChild->GetParent(), b);
    EXPECT_EQ(a->GetFirstChild(), nullptr);
    // The list is b, a, c here, so one node stands between the two. The child, which came to b
    // with the first swap, now goes to c.
    b->SwapWith(c); // not neighbours
    EXPECT_EQ(Children(root), (std::vector<CChunkNode *>{c, a, b}));
    EXPECT_EQ(c->GetFirstChild(), aChild);
    EXPECT_EQ(aChild->GetParent(), c);
}

// Attachments are chained by the same sibling pointer as children, so only the start of the walk
// differs.
std::vector<CChunkNode *> Attachments(const CChunkNode &node)
{
    std::vector<CChunkNode *> list;
    for (CChunkNode *c = node.GetFirstAttachment(); c; c = c->GetNextSibling())
        list.push_back(c);
    return list;
}

// Unlinking and swapping find a node's place from the node before it, which
// every list change must keep. Random edits of two parents' child and
// attachment lists, each judged against the lists taken before it.
TEST(ChunkNode, UnlinkAndSwapKeepEveryListAfterRandomEdits)
{
    // A fixed seed gives the same edits on each run. The numbers are cut down with a remainder
    // instead of a library distribution, whose results differ between implementations.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        CChunkRoot root;
        CTestNode *parents[2] = {new CTestNode, new CTestNode};
        root.AddChild(parents[0]);
        root.AddChild(parents[1]);
        // Owns the nodes that have left the tree. It is declared after the root, so what it still
        // holds at the end of a round is deleted before the root.
        std::vector<std::unique_ptr<CChunkNode>> loose;
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        // Every linked node, in list order per list.
        auto lists = [&] {
            // The order is the children and attachments of the first parent, then those of the
            // second. The indexes 0 and 2 for children and 1 and 3 for attachments below rely on
            // it.
            std::vector<std::vector<CChunkNode *>> all;
            for (CTestNode *p : parents) {
                all.push_back(Children(*p));
                all.push_back(Attachments(*p));
            }
            return all;
        };
        auto anyLinked = [&]() -> CChunkNode * {
            std::vector<CChunkNode *> nodes;
            for (const auto &list : lists())
                nodes.insert(nodes.end(), list.begin(), list.end());
            return nodes.empty() ? nullptr : nodes[pick(nodes.size())];
        };
        for (int step = 0; step < 200; ++step) {
            CTestNode *parent = parents[pick(2)];
            // Taken before the edit and then changed by plain list operations, so the expected
            // result does not come from the node code under test.
            std::vector<std::vector<CChunkNode *>> expected = lists();
            // Trades the two nodes wherever they stand, in one list or in two. Each entry is
            // looked at once, so an entry just replaced is not changed back. A node that stands in
            // no list simply takes the other's place.
            auto replace = [&](CChunkNode *from, CChunkNode *to) {
                for (auto &list : expected)
                    for (CChunkNode *&node : list)
                        if (node == from)
                            node = to;
                        else if (node == to)
                            node = from;
            };
            auto remove = [&](CChunkNode *gone) {
                for (auto &list : expected)
                    list.erase(std::remove(list.begin(), list.end(), gone), list.end());
            };
            const int operation = static_cast<int>(pick(7));
            CChunkNode *node = anyLinked();
            // Adding a child is also the way out when all four lists are empty, as the edits that
            // need a node have none to work on.
            if (operation == 0 || !node) {
                auto *added = new CTestNode;
                parent->AddChild(added);
                expected[parent == parents[0] ? 0 : 2].push_back(added);
            } else if (operation == 1) {
                auto *added = new CTestNode;
                parent->AddAttachment(added);
                expected[parent == parents[0] ? 1 : 3].push_back(added);
            } else if (operation == 2) {
                auto *added = new CTestNode;
                node->InsertSiblingsAfter(added);
                // The node stands in just one of the four lists, which may be a list of
                // attachments.
                for (auto &list : expected)
                    if (auto at = std::find(list.begin(), list.end(), node); at != list.end())
                        list.insert(at + 1, added);
            } else if (operation == 3) {
                auto *added = new CTestNode;
                // Indexes run from 0 to 3, so short lists are also asked for a place past their
                // end. With two children and index 3 the node is expected last.
                const int32_t index = static_cast<int32_t>(pick(4));
                auto &list = expected[parent == parents[0] ? 0 : 2];
                list.insert(list.begin() + std::min<size_t>(static_cast<size_t>(index), list.size()), added);
                parent->InsertChildAt(added, index);
            } else if (operation == 4) {
                remove(node);
                EXPECT_TRUE(node->Detach());
                loose.emplace_back(node);
            } else if (operation == 5) {
                // The partner may be a neighbour, stand in the other list or below the other
                // parent. Picking the same node twice is skipped.
                CChunkNode *other = anyLinked();
                if (other != node) {
                    replace(node, other);
                    node->SwapWith(other);
                }
            } else {
                // The new node comes from no tree, so the old one leaves the tree and goes to the
                // loose nodes.
                auto *stranger = new CTestNode;
                replace(node, stranger);
                node->SwapWith(stranger);
                loose.emplace_back(node);
            }
            // All lists are compared after each edit, so a failure names the edit that broke them.
            // Stopping here also keeps later edits from working on broken lists.
            ASSERT_EQ(lists(), expected)
                << "round " << round << " step " << step << " operation " << operation;
            // Nodes are deleted some steps after they left, so a pointer that the tree kept to one
            // of them has time to be used.
            if (loose.size() > 8)
                loose.erase(loose.begin());
        }
    }
}

TEST(ChunkNode, WriteTreeRecordsInOrder)
{
    CChunkRoot root;
    auto *top = new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {7});
    auto *attachment1 = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    auto *attachment2 = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    auto *child1 = new CTestMeshNode;
    auto *child2 = new CTestNode;
    auto *hidden = new CTestNode;
    // A node that is not persistent is left out of the stream together with everything below it,
    // and it uses up no id.
    hidden->SetPersistent(false);
    hidden->AddChild(new CTestNode);
    root.AddChild(top);
    top->AddAttachment(attachment1);
    top->AddAttachment(attachment2);
    top->AddChild(child1);
    top->AddChild(hidden);
    top->AddChild(child2);
    attachment1->AddChild(new CTestNode);

    CBlockBuffer buffer;
    {
        // The stream lives in a scope of its own, so that it has ended before the buffer is
        // drained.
        CChunkStream stream(&buffer, true);
        // The root takes the first id, 0. The record of the top names it as its parent, and the
        // top itself becomes 1.
        root.SetId(static_cast<uint32_t>(root.NextId()));
        EXPECT_TRUE(top->WriteTree(stream, false, false));
    }
    const std::vector<uint8_t> bytes = Drain(buffer);
    // tag, parent id, attachment flag per record; payloads are 4 bytes (empty)
    // or 5 bytes (one byte).
    std::vector<std::tuple<uint32_t, uint32_t, bool>> records;
    size_t offset = 0;
    // A record without payload has 13 bytes: tag, length and parent id of four bytes each, then
    // one byte of flags. The length counts from the parent id on, so the next record starts 8 +
    // length further.
    while (offset + 13 <= bytes.size()) {
        const uint32_t length = GetU32At(bytes, offset + 4);
        records.emplace_back(GetU32At(bytes, offset), GetU32At(bytes, offset + 8),
                             (bytes[offset + 12] & 0x80) != 0);
        EXPECT_EQ(bytes[offset + 12] & 0x7F, 0);
        offset += 8 + length;
    }
    EXPECT_EQ(offset, bytes.size());
    // Ids follow the order of writing: top 1, first attachment 2, its child 3, second attachment
    // 4, mesh 5, last child 6. The child of the attachment therefore names 2 as its parent, and a
    // whole attachment comes before the next one.
    std::vector<std::tuple<uint32_t, uint32_t, bool>> expected = {
        {ZMODEL_TEST_TAG_BASE, 0, false}, {ZMODEL_TEST_TAG_OTHER, 1, true}, {ZMODEL_TEST_TAG_BASE, 2, false},
        {ZMODEL_TEST_TAG_OTHER, 1, true}, {ZMODEL_TEST_TAG_MESH, 1, false}, {ZMODEL_TEST_TAG_BASE, 1, false}};
    EXPECT_EQ(records, expected);
    EXPECT_EQ(top->GetId(), 1u);
    EXPECT_EQ(child2->GetId(), 6u);
    EXPECT_EQ(hidden->GetId(), 0u); // took no id
}

// Stands in for the master node: writes the number of children it carries.
class CCarrierNode : public CChunkNode
{
  public:
    explicit CCarrierNode(CChunkNode *first) : FFirst(first)
    {
        AddTag(ChunkTag("MSTR"));
        SetPersistent(true);
    }
    bool Write(CChunkStream &stream) override
    {
        uint32_t count = 0;
        // Follows the sibling links of the borrowed children. They still belong to their real
        // parent, and this node neither links nor deletes them.
        for (CChunkNode *n = FFirst; n; n = n->GetNextSibling())
            ++count;
        stream.WriteULong(count);
        return true;
    }
    static CChunkNode *Make(CChunkNode *owner) { return new CCarrierNode(owner->GetFirstChild()); }

  private:
    CChunkNode *FFirst;
};

TEST(ChunkNode, StreamCountWritesChildrenThroughMaster)
{
    CChunkRoot root;
    auto *owner = new CTestNode;
    // The count of 2 asks for the children to be written through a master node, which takes effect
    // only once a factory for it is set.
    owner->SetStreamCount(2);
    owner->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER));
    owner->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER));
    root.AddChild(owner);
    auto tags = [&]() {
        CBlockBuffer buffer;
        {
            CChunkStream stream(&buffer, true);
            root.SetId(0);
            owner->WriteTree(stream, false, false);
        }
        const std::vector<uint8_t> bytes = Drain(buffer);
        std::vector<std::pair<std::string, uint32_t>> records;
        // Takes the tag and the parent id of each record and steps over the rest by its length.
        for (size_t offset = 0; offset + 13 <= bytes.size(); offset += 8 + GetU32At(bytes, offset + 4))
            records.emplace_back(TagText(GetU32At(bytes, offset)), GetU32At(bytes, offset + 8));
        return records;
    };
    // Without a master class the children are written directly.
    EXPECT_EQ(tags().size(), 3u);
    CChunkNode::SetMasterFactory(CCarrierNode::Make);
    const auto records = tags();
    // The factory is shared by all nodes, so it is taken back before the first assertion that can
    // leave the test; otherwise later tests would write through this class.
    CChunkNode::SetMasterFactory(nullptr);
    // The owner and the master remain, and the children no longer have records of their own.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].first, "MSTR");
    EXPECT_EQ(records[1].second, owner->GetId());
    // The temporary master left the children alone.
    EXPECT_EQ(owner->GetFirstChild()->GetParent(), owner);
    EXPECT_EQ(owner->GetFirstChild()->GetNextSibling()->GetNextSibling(), nullptr);
}

TEST(ChunkNode, EmptyPayloadRecordHasLengthFive)
{
    CChunkNode node;
    node.AddTag(ChunkTag("EMPT"));
    node.SetPersistent(true);
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        node.WriteTree(stream, false, true);
    }
    // The tag is followed by the length 5, which covers the four bytes of parent id and the byte
    // of flags, all zero here.
    EXPECT_EQ(Drain(buffer), (std::vector<uint8_t>{'E', 'M', 'P', 'T', 5, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ChunkNode, WriteTreeStopsOnStreamError)
{
    CTestNode node;
    CBlockBuffer buffer;
    CChunkStream stream(&buffer, true);
    // The stream has failed before the first record, so the write must report false and leave
    // nothing in the buffer.
    stream.Abort();
    EXPECT_FALSE(node.WriteTree(stream, false, true));
    EXPECT_EQ(buffer.GetSize(), 0);
}

// Records the calls of the base Read's progressive delivery.
class CProgressiveNode : public CChunkNode
{
  public:
    bool ReadProgressive(CChunkStream &stream, int32_t available, int32_t total, bool last) override
    {
        Calls.emplace_back(available, total, last);
        // The spare byte gives the buffer real storage even in the final call, where nothing is
        // available. The bytes offered must be read here, so that the next piece starts where this
        // one ended.
        std::vector<uint8_t> sink(static_cast<size_t>(available) + 1);
        stream.ReadBytes(sink.data(), available);
        return true;
    }
    std::vector<std::tuple<int32_t, int32_t, bool>> Calls;
};

TEST(ChunkNode, BaseReadDeliversPayloadInPieces)
{
    using Call = std::tuple<int32_t, int32_t, bool>;
    // Each call gives the size of the piece, the running total and whether it is the last. Pieces
    // hold up to 500 bytes, and a closing call with nothing available always follows, even when
    // the payload ends on a full piece or is empty.
    const std::pair<int32_t, std::vector<Call>> cases[] = {
        {1200, {{500, 500, false}, {500, 1000, false}, {200, 1200, false}, {0, 1200, true}}},
        {1000, {{500, 500, false}, {500, 1000, false}, {0, 1000, true}}},
        {0, {{0, 0, true}}},
    };
    for (const auto &[size, expected] : cases) {
        // The chunk starts with its length, lowest byte first: 1200 gives B0 04 00 00 in hex. Two
        // computed bytes are enough for these sizes.
        std::vector<uint8_t> chunk = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0};
        chunk.resize(4 + static_cast<size_t>(size), 0x5A);
        CBlockBuffer buffer;
        buffer.Write(chunk.data(), static_cast<int32_t>(chunk.size()));
        CChunkStream stream(&buffer, false);
        // The inner stream takes the four length bytes itself, so the node is offered the payload
        // only.
        CChunkStream payload(&stream);
        CProgressiveNode node;
        EXPECT_TRUE(node.Read(payload));
        EXPECT_EQ(node.Calls, expected) << size;
    }
}

// Builds a nested-form node: tag and three chunks (payload, attachments, children).
void PutU32(std::vector<uint8_t> &out, uint32_t value)
{
    // Writes the lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Each part is preceded by its length, so an empty one still takes four zero bytes and the
// smallest node has 16 bytes. Attachments and children are themselves nested nodes, laid end to
// end. The lengths are what lets a reader pass over a node whose tag it does not know.
std::vector<uint8_t> Nested(uint32_t tag, const std::vector<uint8_t> &payload,
                            const std::vector<uint8_t> &attachments, const std::vector<uint8_t> &children)
{
    std::vector<uint8_t> out;
    PutU32(out, tag);
    for (const auto *part : {&payload, &attachments, &children}) {
        PutU32(out, static_cast<uint32_t>(part->size()));
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

std::vector<uint8_t> TestPayload(uint8_t value)
{
    // A count of one in four bytes, lowest first, then the single byte it announces.
    return {1, 0, 0, 0, value};
}

TEST(ChunkNode, ReadsNestedFormAndSkipsUnknownNodes)
{
    std::vector<uint8_t> grandchild = Nested(ZMODEL_TEST_TAG_BASE, TestPayload(3), {}, {});
    // Its attachment part is too short to be a node, and its children hold a node of a known kind.
    // The reader must pass over both by their lengths without looking inside.
    std::vector<uint8_t> unknown = Nested(ZMODEL_TEST_TAG_UNKNOWN, {9, 9, 9}, {1, 2}, grandchild);
    std::vector<uint8_t> attachment = Nested(ZMODEL_TEST_TAG_OTHER, TestPayload(2), {}, {});
    std::vector<uint8_t> children = unknown;
    std::vector<uint8_t> child = Nested(ZMODEL_TEST_TAG_MESH, TestPayload(4), {}, grandchild);
    children.insert(children.end(), child.begin(), child.end());
    const std::vector<uint8_t> list = Nested(ZMODEL_TEST_TAG_BASE, TestPayload(1), attachment, children);

    // The whole list is the child list of a root, read from a "0200" stream.
    std::vector<uint8_t> stream = list;
    // The outermost list has no length in front of it, so an end tag closes it. Inner lists end
    // with their chunk.
    PutU32(stream, ZMODEL_TAG_END);
    CBlockBuffer buffer;
    buffer.Write(stream.data(), static_cast<int32_t>(stream.size()));
    CChunkStream input(&buffer, false);
    // The nested form is read only from a stream of this version, so it has to be set before the
    // list is read.
    input.SetVersion(ZMODEL_VERSION_0200);
    CChunkRoot root;
    EXPECT_TRUE(root.ReadChildList(input));

    auto *top = dynamic_cast<CTestNode *>(root.GetFirstChild());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Payload, std::vector<uint8_t>{1});
    EXPECT_EQ(top->CountMessages(ZMODEL_MSG_NODE_READ), 1);
    EXPECT_EQ(top->CountMessages(ZMODEL_MSG_CHILD_LIST_READ), 1);
    EXPECT_EQ(top->CountMessages(ZMODEL_MSG_ATTACHMENT_LIST_READ), 1);
    auto *att = dynamic_cast<CTestNode *>(top->GetFirstAttachment());
    ASSERT_NE(att, nullptr);
    EXPECT_EQ(att->GetTag(), ZMODEL_TEST_TAG_OTHER);
    EXPECT_EQ(att->GetParent(), top);
    auto *mesh = dynamic_cast<CTestNode *>(top->GetFirstChild());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTag(), ZMODEL_TEST_TAG_MESH); // the unknown node was skipped
    EXPECT_EQ(mesh->Payload, std::vector<uint8_t>{4});
    EXPECT_EQ(mesh->GetNextSibling(), nullptr);
    auto *deep = dynamic_cast<CTestNode *>(mesh->GetFirstChild());
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->Payload, std::vector<uint8_t>{3});
}

// The read tree as text: tag and payload, {attachments}, (children).
std::string Describe(const CChunkNode *node)
{
    std::string text;
    // Goes on through the siblings after the given node, so passing the first node of a list
    // describes the whole list.
    for (; node; node = node->GetNextSibling()) {
        if (!text.empty())
            text += ' ';
        text += TagText(node->GetTag()) + ':';
        // Other kinds of nodes appear with their tag alone.
        if (auto *test = dynamic_cast<const CTestNode *>(node))
            for (uint8_t b : test->Payload)
                text += std::to_string(b);
        if (node->GetFirstAttachment())
            text += '{' + Describe(node->GetFirstAttachment()) + '}';
        if (node->GetFirstChild())
            text += '(' + Describe(node->GetFirstChild()) + ')';
    }
    return text;
}

TEST(ChunkNode, ListReadersReadEachKindOfEntryAndStopAtADamagedOne)
{
    // A payload that claims five bytes and holds one: the node refuses it.
    enum class Damage
    {
        None,
        SecondAttachment,
        AttachmentChild,
        FirstChild,
        Grandchild
    };
    auto build = [](Damage damage) {
        auto payload = [&](uint8_t value, Damage where) {
            // The damaged payload still leaves its one byte, 9, in the node, which is how the
            // expected trees and the check further down recognise it.
            return damage == where ? std::vector<uint8_t>{5, 0, 0, 0, 9} : TestPayload(value);
        };
        // This node is also placed inside the unknown ones. Those are skipped unread, so damage to
        // it counts only below the mesh.
        const std::vector<uint8_t> grandchild =
            Nested(ZMODEL_TEST_TAG_BASE, payload(7, Damage::Grandchild), {}, {});
        std::vector<uint8_t> attachments = Nested(ZMODEL_TEST_TAG_OTHER, TestPayload(2), {}, {});
        // The last attachment follows a damaged one: a list that went on past
        // the failure would read it.
        for (const auto &entry :
             {Nested(ZMODEL_TEST_TAG_UNKNOWN, {1, 2, 3}, grandchild, grandchild),
              Nested(ZMODEL_TEST_TAG_BASE, payload(3, Damage::SecondAttachment), {},
                     Nested(ZMODEL_TEST_TAG_BASE, payload(6, Damage::AttachmentChild), {}, {})),
              Nested(ZMODEL_TEST_TAG_OTHER, TestPayload(0), {}, {})})
            attachments.insert(attachments.end(), entry.begin(), entry.end());
        std::vector<uint8_t> children =
            Nested(ZMODEL_TEST_TAG_MESH, payload(4, Damage::FirstChild), {}, grandchild);
        for (const auto &entry : {Nested(ZMODEL_TEST_TAG_UNKNOWN, {}, {}, grandchild),
                                  Nested(ZMODEL_TEST_TAG_BASE, TestPayload(5), {}, {})})
            children.insert(children.end(), entry.begin(), entry.end());
        std::vector<uint8_t> bytes = Nested(ZMODEL_TEST_TAG_BASE, TestPayload(1), attachments, children);
        // Stands beside the top node, so it shows whether the outermost list stops as well when
        // something below the top is damaged.
        const std::vector<uint8_t> after = Nested(ZMODEL_TEST_TAG_OTHER, TestPayload(8), {}, {});
        bytes.insert(bytes.end(), after.begin(), after.end());
        PutU32(bytes, ZMODEL_TAG_END);
        return bytes;
    };
    const struct
    {
        const char *Name;
        Damage Where;
        bool Result;
        const char *Tree;
        // Attachments are read before children. A damaged attachment therefore keeps the top from
        // starting its child list, giving 0, while damage among the children still gives 1, as
        // that list was begun.
        int ChildListsRead;
    } cases[] = {
        {"whole", Damage::None, true, "TNOD:1{TOTH:2 TNOD:3(TNOD:6) TOTH:0}(TMSH:4(TNOD:7) TNOD:5) TOTH:8",
         1},
        // A damaged node stays where it was attached and ends its own list and
        // every list above it.
        {"damaged attachment", Damage::SecondAttachment, false, "TNOD:1{TOTH:2 TNOD:9}", 0},
        // A failed attachment whose own chunks were read whole: the stream
        // stands at the next attachment, which the list must not read.
        {"damaged attachment's child", Damage::AttachmentChild, false, "TNOD:1{TOTH:2 TNOD:3(TNOD:9)}", 0},
        {"damaged child", Damage::FirstChild, false, "TNOD:1{TOTH:2 TNOD:3(TNOD:6) TOTH:0}(TMSH:9)", 1},
        {"damaged grandchild", Damage::Grandchild, false,
         "TNOD:1{TOTH:2 TNOD:3(TNOD:6) TOTH:0}(TMSH:4(TNOD:9))", 1},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> bytes = build(c.Where);
        CBlockBuffer buffer;
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        CChunkStream input(&buffer, false);
        input.SetVersion(ZMODEL_VERSION_0200);
        CChunkRoot root;
        EXPECT_EQ(root.ReadChildList(input), c.Result) << c.Name;
        EXPECT_EQ(Describe(root.GetFirstChild()), c.Tree) << c.Name;

        auto *top = dynamic_cast<CTestNode *>(root.GetFirstChild());
        ASSERT_NE(top, nullptr) << c.Name;
        EXPECT_EQ(top->CountMessages(ZMODEL_MSG_ATTACHMENT_LIST_READ), 1) << c.Name;
        EXPECT_EQ(top->CountMessages(ZMODEL_MSG_CHILD_LIST_READ), c.ChildListsRead) << c.Name;
        // Every node the lists created was attached once and, unless damaged, read once.
        std::vector<CTestNode *> created;
        // A lambda cannot name itself, so it is handed itself as its first argument in order to go
        // down the tree.
        auto collect = [&](auto &&self, CChunkNode *node) -> void {
            for (; node; node = node->GetNextSibling()) {
                created.push_back(dynamic_cast<CTestNode *>(node));
                self(self, node->GetFirstAttachment());
                self(self, node->GetFirstChild());
            }
        };
        collect(collect, root.GetFirstChild());
        for (CTestNode *node : created) {
            // Each node in these trees is a test node, so a failed cast would mean that the reader
            // built something else.
            ASSERT_NE(node, nullptr) << c.Name;
            // No undamaged payload in the built bytes is 9, so the value alone marks the damaged
            // node.
            const bool damaged = node->Payload == std::vector<uint8_t>{9};
            EXPECT_EQ(node->CountMessages(ZMODEL_MSG_ATTACHED), 1) << c.Name << " " << Describe(node);
            EXPECT_EQ(node->CountMessages(ZMODEL_MSG_NODE_READ), damaged ? 0 : 1)
                << c.Name << " " << Describe(node);
        }
    }
}

TEST(ChunkNode, NestedReadersRefuseExcessiveDepth)
{
    auto build = [](int depth) {
        std::vector<uint8_t> node = Nested(ZMODEL_TEST_TAG_BASE, TestPayload(0), {}, {});
        // Each turn wraps the node built so far in a new parent, so the result is a single line of
        // nodes of the given depth.
        for (int i = 1; i < depth; ++i)
            node = Nested(ZMODEL_TEST_TAG_BASE, TestPayload(0), {}, node);
        return node;
    };
    // 50 levels must still be read, while five more than the limit must make the read fail instead
    // of going ever deeper.
    for (const auto &[depth, accepted] :
         {std::pair{50, true}, std::pair{ZMODEL_MAX_NESTING_DEPTH + 5, false}}) {
        // No end tag is added here, and the read of 50 levels still succeeds: the list may also
        // end where its data ends.
        std::vector<uint8_t> bytes = build(depth);
        CBlockBuffer buffer;
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        CChunkStream input(&buffer, false);
        input.SetVersion(ZMODEL_VERSION_0200);
        CChunkRoot root;
        EXPECT_EQ(root.ReadChildList(input), accepted) << depth;
    }
}

TEST(ChunkNode, OlderStreamsReadPayloadOnly)
{
    // In a "0300" stream a node is its tag and one chunk.
    std::vector<uint8_t> bytes;
    PutU32(bytes, ZMODEL_TEST_TAG_UNKNOWN);
    // The unknown node is passed over by the length of its one chunk; no chunks for attachments or
    // children follow.
    PutU32(bytes, 2);
    bytes.push_back(1);
    bytes.push_back(2);
    PutU32(bytes, ZMODEL_TEST_TAG_BASE);
    PutU32(bytes, 5);
    for (uint8_t b : TestPayload(8))
        bytes.push_back(b);
    CBlockBuffer buffer;
    buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream input(&buffer, false);
    // No version is set on the stream, unlike in the tests of the nested form.
    CChunkRoot root;
    EXPECT_TRUE(root.ReadChildList(input));
    auto *node = dynamic_cast<CTestNode *>(root.GetFirstChild());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Payload, std::vector<uint8_t>{8});
    EXPECT_EQ(node->GetNextSibling(), nullptr);
}

// Subscribes once, when it is read, as most world nodes do: it never asks
// again when it joins a tree.
class CReadOnceNode : public CTestNode
{
  public:
    // Must be called while the node is in a tree, since subscribing fails without a root.
    void SubscribeAsRead() { Subscribe(0, ZMODEL_TEST_TAG_OTHER); }
};

// A moved node keeps what it heard, whatever made it subscribe and wherever
// it stands (child or attachment), within its tree or into another; it hears
// nothing more of the tree it left.
TEST(ChunkNode, MovedNodesKeepTheirSubscriptions)
{
    struct Case
    {
        const char *Name;
        bool AnotherRoot;
        bool AsAttachment;
    };
    const Case cases[] = {
        {"within the tree, as a child", false, false},
        {"within the tree, as an attachment", false, true},
        {"into another tree, as a child", true, false},
        {"into another tree, as an attachment", true, true},
    };
    for (const Case &c : cases) {
        // Both roots are held by pointer, as one of them is deleted before the other in the cases
        // with two trees.
        auto first = std::make_unique<CChunkRoot>();
        auto second = std::make_unique<CChunkRoot>();
        auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
        first->AddAttachment(talker);
        auto *otherTalker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
        second->AddAttachment(otherTalker);
        auto *from = new CTestNode;
        first->AddChild(from);
        auto *top = new CReadOnceNode;
        auto *attachment = new CReadOnceNode;
        // This node asks again whenever it joins, while the other two ask once. All three must end
        // up with a single subscription, so a carried one and a repeated one may not add up.
        auto *below = new CJoiningNode;
        from->AddChild(top);
        top->AddAttachment(attachment);
        top->AddChild(below);
        top->SubscribeAsRead();
        attachment->SubscribeAsRead();

        ASSERT_TRUE(top->Detach()) << c.Name;
        CChunkRoot &target = c.AnotherRoot ? *second : *first;
        auto *to = new CTestNode;
        target.AddChild(to);
        if (c.AsAttachment)
            to->AddAttachment(top);
        else
            to->AddChild(top);
        // The talker of the tree that the nodes moved into, which they should now hear although
        // two of them subscribed in the old one.
        CTestNode *speaker = c.AnotherRoot ? otherTalker : talker;
        speaker->SendMessage(42, 0, 0);
        for (CTestNode *node : std::initializer_list<CTestNode *>{top, attachment, below})
            EXPECT_EQ(node->CountMessages(42), 1) << c.Name;
        if (c.AnotherRoot) {
            talker->SendMessage(43, 0, 0);
            for (CTestNode *node : std::initializer_list<CTestNode *>{top, attachment, below})
                EXPECT_EQ(node->CountMessages(43), 0) << c.Name;
            // The first tree may go first: nothing of it is left in the moved nodes.
            first.reset();
            // The old root no longer exists, so this message shows that the moved subscriptions
            // belong to the new root alone.
            otherTalker->SendMessage(44, 0, 0);
            EXPECT_EQ(attachment->CountMessages(44), 1) << c.Name;
        }
    }
}

// A node swapped out of its tree leaves it as a detached node does: the
// caller may delete it, and no message nor id of the tree reaches it.
TEST(ChunkNode, SwapWithTakesTheNodeThatLeavesOutOfItsRoot)
{
    // The newcomer is once a free node and once a node of another tree. In the second case both
    // nodes change trees and both bring subscriptions.
    for (const bool otherInATree : {false, true}) {
        CChunkRoot root;
        CChunkRoot elsewhere;
        auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
        root.AddAttachment(talker);
        auto *old = new CReadOnceNode;
        auto *oldChild = new CJoiningNode;
        root.AddChild(old);
        old->AddChild(oldChild);
        old->SubscribeAsRead();
        // The id is entered by hand so that the test can see the swap clear it from the root's
        // table.
        old->SetId(7);
        root.SetIdEntry(7, old);
        auto *newcomer = new CReadOnceNode;
        if (otherInATree) {
            elsewhere.AddChild(newcomer);
            newcomer->SubscribeAsRead();
        }

        old->SwapWith(newcomer);
        EXPECT_EQ(newcomer->GetRoot(), &root);
        // The child stays in its place in the tree and gets the newcomer as its parent.
        EXPECT_EQ(oldChild->GetParent(), newcomer);
        EXPECT_EQ(root.GetById(7), nullptr);
        if (otherInATree) {
            // The old node went to the place that the newcomer left.
            EXPECT_EQ(old->GetRoot(), &elsewhere);
            // Each took its subscriptions to the tree it joined.
            talker->SendMessage(42, 0, 0);
            EXPECT_EQ(newcomer->CountMessages(42), 1);
            EXPECT_EQ(old->CountMessages(42), 0);
        } else {
            EXPECT_EQ(old->GetRoot(), nullptr);
        }
        // Needed when the old node now stands in the other tree; a free node is simply left as it
        // is.
        old->Detach();
        delete old;
        talker->SendMessage(43, 0, 0);
        EXPECT_EQ(oldChild->CountMessages(43), 1) << "the subtree stayed";
    }
}

// Every node that leaves its root is told so, once, however it leaves:
// detached with its subtree (attachments included), or swapped out for a
// free node or for a node of another tree. A node that joins a tree by a
// swap is heard by the tree's subscribers as an attached node is.
TEST(ChunkNode, ALeavingNodeIsToldAndAJoiningOneIsHeard)
{
    enum Road
    {
        Detached,
        SwappedForAFreeNode,
        SwappedWithAnotherTree
    };
    for (const Road road : {Detached, SwappedForAFreeNode, SwappedWithAnotherTree}) {
        CChunkRoot root;
        CChunkRoot elsewhere;
        // One watcher in each tree, subscribed to nodes of the base kind that attach. The
        // newcomer, a mesh, matches as well.
        CTestNode *watchers[2] = {new CTestNode(ZMODEL_TEST_TAG_OTHER), new CTestNode(ZMODEL_TEST_TAG_OTHER)};
        root.AddAttachment(watchers[0]);
        elsewhere.AddAttachment(watchers[1]);
        for (CTestNode *watcher : watchers)
            watcher->Subscribe(ZMODEL_MSG_ATTACHED, ZMODEL_TEST_TAG_BASE);
        auto *top = new CTestNode;
        auto *child = new CTestNode;
        auto *attachment = new CTestNode;
        // Never leaves the tree, and so must not be told that it did.
        auto *stays = new CTestNode;
        root.AddChild(top);
        top->AddChild(child);
        top->AddAttachment(attachment);
        root.AddChild(stays);
        auto *newcomer = new CTestMeshNode;
        if (road == SwappedWithAnotherTree)
            elsewhere.AddChild(newcomer);
        // Building the trees has already sent messages about attaching. They are cleared so that
        // only the joins made by the swap are counted.
        for (CTestNode *watcher : watchers)
            watcher->Messages.clear();

        std::vector<CTestNode *> leaving;
        if (road == Detached) {
            top->Detach();
            leaving = {top, child, attachment};
        } else {
            top->SwapWith(newcomer);
            // A swap takes out the top alone. Its child and attachment stay behind below the
            // newcomer, so they are not told of leaving.
            leaving = {top};
            if (road == SwappedWithAnotherTree)
                leaving.push_back(newcomer);
        }
        for (CTestNode *node : {top, child, attachment, stays, static_cast<CTestNode *>(newcomer)}) {
            const bool left = std::find(leaving.begin(), leaving.end(), node) != leaving.end();
            EXPECT_EQ(node->CountMessages(ZMODEL_MSG_LEFT_ROOT), left ? 1 : 0) << road;
        }
        // Compares the sender too, so that other nodes heard by the same watcher do not count.
        auto heardJoin = [](const CTestNode *watcher, const CChunkNode *node) {
            return std::count_if(
                watcher->Messages.begin(), watcher->Messages.end(),
                [&](const CReceivedMessage &m) { return m.Msg == ZMODEL_MSG_ATTACHED && m.Sender == node; });
        };
        // After either swap the newcomer stands in the first tree, and the top joins the other
        // tree only when the two trees traded nodes.
        EXPECT_EQ(heardJoin(watchers[0], newcomer), road == Detached ? 0 : 1) << road;
        EXPECT_EQ(heardJoin(watchers[1], top), road == SwappedWithAnotherTree ? 1 : 0) << road;
        // What is out of every tree now is the test's.
        if (road == Detached)
            delete newcomer;
        // After a trade between the trees the top belongs to the other root, which deletes it.
        if (road != SwappedWithAnotherTree)
            delete top;
    }
}

// While a detached subtree is out of a tree, its subscriptions wait unheard
// in the root it left. Whichever goes first, the subtree or that root, the
// other keeps nothing of it (the sanitizers see a call to a deleted node),
// and the root the subtree joins next hears it once.
TEST(ChunkNode, DetachedSubscribersLeaveNothingBehindOnEveryRoad)
{
    enum Road
    {
        DeletedWhileOut,
        BackIntoItsRoot,
        IntoAnotherRoot,
        ItsRootDeletedThenIntoAnother,
        ItsRootDeletedThenDeleted,
        SwappedOutThenDeleted,
        SwappedOutThenIntoAnother
    };
    const std::pair<Road, const char *> roads[] = {
        {DeletedWhileOut, "deleted while out"},
        {BackIntoItsRoot, "back into its root"},
        {IntoAnotherRoot, "into another root"},
        {ItsRootDeletedThenIntoAnother, "its root deleted, then into another"},
        {ItsRootDeletedThenDeleted, "its root deleted, then deleted"},
        {SwappedOutThenDeleted, "swapped out, then deleted"},
        {SwappedOutThenIntoAnother, "swapped out, then into another root"},
    };
    for (const auto &[road, name] : roads) {
        // Held by pointer because some roads delete this root while the subtree is still out of
        // it.
        auto left = std::make_unique<CChunkRoot>();
        CChunkRoot joined;
        auto *leftTalker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
        left->AddAttachment(leftTalker);
        auto *joinedTalker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
        joined.AddAttachment(joinedTalker);
        auto *top = new CReadOnceNode;
        auto *child = new CReadOnceNode;
        auto *attachment = new CReadOnceNode;
        left->AddChild(top);
        top->AddChild(child);
        top->AddAttachment(attachment);
        for (CReadOnceNode *node : {top, child, attachment})
            node->SubscribeAsRead();

        // A node swapped out leaves its children and attachments in its place.
        const bool swapped = road == SwappedOutThenDeleted || road == SwappedOutThenIntoAnother;
        const std::vector<CReadOnceNode *> subtree =
            swapped ? std::vector<CReadOnceNode *>{top}
                    : std::vector<CReadOnceNode *>{top, child, attachment};
        if (swapped)
            top->SwapWith(new CTestNode);
        else
            ASSERT_TRUE(top->Detach()) << name;
        // The records are still in the root at this moment, but nodes that are out must not be
        // called.
        leftTalker->SendMessage(41, 0, 0);
        for (CReadOnceNode *node : subtree)
            EXPECT_EQ(node->CountMessages(41), 0) << name;

        // The talker of this tree goes with its root, so later uses of it ask first whether the
        // root is still there.
        if (road == ItsRootDeletedThenIntoAnother || road == ItsRootDeletedThenDeleted)
            left.reset();
        // These roads end with the subtree deleted while it is out. If the old root still exists,
        // one more message makes it go through its records, where one left behind would call a
        // deleted node.
        if (road == DeletedWhileOut || road == ItsRootDeletedThenDeleted || road == SwappedOutThenDeleted) {
            delete top;
            if (left)
                leftTalker->SendMessage(42, 0, 0);
            continue;
        }
        CChunkRoot &target = road == BackIntoItsRoot ? *left : joined;
        CTestNode *const speaker = road == BackIntoItsRoot ? leftTalker : joinedTalker;
        target.AddChild(top);
        speaker->SendMessage(43, 0, 0);
        for (CReadOnceNode *node : subtree)
            EXPECT_EQ(node->CountMessages(43), 1) << name;
        // After the move to another root, the old one must no longer call the nodes, and its own
        // end must not disturb them.
        if (left && &target != left.get()) {
            leftTalker->SendMessage(44, 0, 0);
            for (CReadOnceNode *node : subtree)
                EXPECT_EQ(node->CountMessages(44), 0) << name;
            left.reset();
        }
        // Out again and deleted with the root it left still there.
        ASSERT_TRUE(top->Detach()) << name;
        delete top;
        // The root the nodes left last is still there and is made to go through its records once
        // more, now that the nodes are deleted.
        speaker->SendMessage(45, 0, 0);
    }
}

// Records the links it hears of, and may try to name the going node again.
class CLinkHolder : public CNodeLinkListener
{
  public:
    void LinkedNodeGone(CNodeLink &link) override
    {
        ++Told;
        // Tries to point the link back at the node that is going; the test expects the link to
        // stay empty all the same.
        if (Rebind)
            link.Set(Rebind);
    }
    int Told = 0;
    CChunkNode *Rebind = nullptr;
};

// A link never names a deleted node, whoever deletes it: its parent, its
// tree, or a host that detached it first. A listener hears it once, after
// the link is clear, and cannot name the going node again.
TEST(NodeLink, IsClearedWhenItsNodeIsDeletedOnEveryRoad)
{
    enum Road
    {
        ParentDeleted,
        TreeDeleted,
        DetachedThenDeleted,
        AttachmentOfADeletedNode
    };
    for (const Road road : {ParentDeleted, TreeDeleted, DetachedThenDeleted, AttachmentOfADeletedNode}) {
        auto root = std::make_unique<CChunkRoot>();
        auto *holder = new CTestNode;
        root->AddChild(holder);
        auto *parent = new CTestNode;
        root->AddChild(parent);
        auto *target = new CTestNode;
        if (road == AttachmentOfADeletedNode)
            parent->AddAttachment(target);
        else
            parent->AddChild(target);
        CLinkHolder listener;
        // The listener will attempt to bind the link to the very node being deleted.
        listener.Rebind = target;
        // The three links come about in three ways: built with a listener, assigned later, and
        // copied. Each has to be known to the node, or it would keep the old address after the
        // delete.
        TNodeLink<CTestNode> heard(target, &listener);
        TNodeLink<CTestNode> silent;
        silent = target;
        CNodeLink copy(silent);
        ASSERT_EQ(heard.Get(), target);
        switch (road) {
        case ParentDeleted:
        case AttachmentOfADeletedNode:
            // The parent is taken out of the tree before it is deleted, and its target goes with
            // it, as a child on one road and as an attachment on the other.
            parent->Detach();
            delete parent;
            break;
        case TreeDeleted:
            // The root owns the parent and the parent owns the target, so the link is cleared from
            // two levels up.
            root.reset();
            break;
        case DetachedThenDeleted:
            target->Detach();
            EXPECT_EQ(heard.Get(), target) << "a detached node is still there";
            delete target;
            break;
        }
        EXPECT_EQ(heard.Get(), nullptr) << road;
        EXPECT_EQ(silent.Get(), nullptr) << road;
        EXPECT_EQ(copy.Get(), nullptr) << road;
        // The attempt to bind again must not lead to a second call.
        EXPECT_EQ(listener.Told, 1) << road;
    }
}

// Links come and go in any order while their node stays.
TEST(NodeLink, LinksLeaveTheirNodeWhenTheyEnd)
{
    CTestNode first;
    auto second = std::make_unique<CTestNode>();
    std::vector<std::unique_ptr<TNodeLink<CTestNode>>> links;
    // All six links name the same node, so the node has to keep track of several at once.
    for (int i = 0; i < 6; ++i)
        links.push_back(std::make_unique<TNodeLink<CTestNode>>(&first));
    // One link ends from the middle, then the oldest and the newest, so that leaving is tried at
    // both ends of the row as well as inside it.
    links[2].reset();
    links[0].reset();
    links[5].reset();
    *links[3] = second.get();
    CLinkHolder listener;
    TNodeLink<CTestNode> heard(second.get(), &listener);
    // Clears the link that was pointed here after first naming the other node, and the one with a
    // listener. Links 1 and 4 name the first node and keep it.
    second.reset();
    EXPECT_EQ(links[3]->Get(), nullptr);
    EXPECT_EQ(listener.Told, 1);
    for (int i : {1, 4})
        EXPECT_EQ(links[i]->Get(), &first);
    // The remaining links end while the first node still exists, so they can still take themselves
    // off it.
    links.clear();
}

} // namespace

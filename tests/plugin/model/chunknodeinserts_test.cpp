// The tree inserts never link a node twice: a node that stands in a list
// moves alone, a free chain is linked whole, and a node is never linked
// below itself, beside itself, or as a root. Each case starts from the same
// two trees and one free chain, takes one insert, and checks its answer,
// every tree and chain afterwards, and what each root keeps of its nodes.

#include "chunknode.h"
#include "chunkroot.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Root A holds a with children a1 (child a11) and a2 and attachment aT; root
// B holds b with child b1; f1 (child f11) and f2 form a free chain. A's id
// index names a1 under 5, B's names b1 under 7.
struct CInsertScene
{
    // Nodes are made free first and linked afterwards, so the order of the calls below fixes the
    // order of the children that Shape prints.
    CInsertScene()
    {
        for (const char *name : {"a", "a1", "a11", "a2", "aT", "b", "b1", "f1", "f11", "f2"}) {
            auto *node = new CTestNode;
            Nodes[name] = node;
            Names[node] = name;
        }
        // The roots are printable through Names but have no entry in Nodes, so N cannot hand them
        // out and a case reaches them as s.A and s.B.
        Names[&A] = "A";
        Names[&B] = "B";
        A.AddChild(N("a"));
        N("a")->AddChild(N("a1"));
        N("a1")->AddChild(N("a11"));
        N("a")->AddChild(N("a2"));
        N("a")->AddAttachment(N("aT"));
        B.AddChild(N("b"));
        N("b")->AddChild(N("b1"));
        N("f1")->AddChild(N("f11"));
        N("f1")->AppendSiblings(N("f2"));
        // The id entries come last because a root refuses an entry for a node that is not yet in
        // its tree.
        A.SetIdEntry(5, N("a1"));
        B.SetIdEntry(7, N("b1"));
    }
    // Deletes only the nodes without a parent. Whatever hangs in A or B goes with those members,
    // which are destroyed after this body, and f11 goes with f1, so deleting by the whole map
    // would free nodes twice.
    ~CInsertScene()
    {
        // Free chains are taken apart before their nodes go, so that none
        // names a node deleted before it.
        std::vector<CChunkNode *> free;
        // The parentless nodes are gathered before the first Detach, so the choice rests on the
        // shape that the case left behind.
        for (const auto &[name, node] : Nodes)
            if (!node->GetParent())
                free.push_back(node);
        for (CChunkNode *node : free)
            node->Detach();
        for (CChunkNode *node : free)
            delete node;
    }
    // A copy would hold the same node pointers and delete them a second time.
    CInsertScene(const CInsertScene &) = delete;
    CInsertScene &operator=(const CInsertScene &) = delete;

    // A misspelt name throws from at(), where operator[] would quietly add a null node.
    CChunkNode *N(const std::string &name) { return Nodes.at(name); }

    // Writes a node and all below it as text: attachments first, each marked with @, then
    // children, the whole in brackets. Node a of the starting scene gives "a(@aT a1(a11) a2)", and
    // a node with nothing below it gives just its name.
    std::string Tree(const CChunkNode *node) const
    {
        std::string text = Names.at(node);
        std::string inner;
        for (const CChunkNode *n = node->GetFirstAttachment(); n; n = n->GetNextSibling())
            inner += (inner.empty() ? "@" : " @") + Tree(n);
        // Children get a leading space only when something stands before them, an attachment or an
        // earlier child.
        for (const CChunkNode *n = node->GetFirstChild(); n; n = n->GetNextSibling())
            inner += (inner.empty() ? "" : " ") + Tree(n);
        return inner.empty() ? text : text + "(" + inner + ")";
    }

    // Both trees, then each free chain from its first node.
    std::string Shape() const
    {
        std::string text = Tree(&A) + " " + Tree(&B);
        // Holds each node that some other node names as its next sibling. The last node of a list
        // adds a null, which matches no entry of Nodes.
        std::set<const CChunkNode *> followers;
        for (const auto &[name, node] : Nodes)
            followers.insert(node->GetNextSibling());
        for (const auto &[name, node] : Nodes) {
            // Only the head of a free chain passes: f11 has a parent and f2 follows f1, so the
            // starting scene prints one chain, "| f1(f11) f2".
            if (node->GetParent() || followers.count(node))
                continue;
            text += " |";
            // Chains appear in the name order of their heads, since the map is sorted, which keeps
            // the text the same from run to run.
            for (const CChunkNode *n = node; n; n = n->GetNextSibling())
                text += " " + Tree(n);
        }
        return text;
    }

    CChunkRoot A, B;
    // Plain pointers that own nothing by themselves; the destructor decides which of them to
    // delete.
    std::map<std::string, CChunkNode *> Nodes;
    std::map<const CChunkNode *, std::string> Names;
};

// One row of the table: a single insert and everything expected after it.
struct CInsertCase
{
    const char *Name;
    // Makes exactly one insert on a fresh scene and passes on its answer, which is compared with
    // Taken.
    std::function<bool(CInsertScene &)> Insert;
    bool Taken;
    // The expected text of Shape after the insert, equal to UNCHANGED where the insert is refused.
    const char *Shape;
    // The node A's id 5 names afterwards, and B's id 7.
    const char *IdFiveOfA;
    // Null means that the entry must be gone, because the node it named was unlinked from where it
    // stood.
    const char *IdSevenOfB;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
// raw bytes.
void PrintTo(const CInsertCase &row, std::ostream *out)
{
    *out << row.Name;
}

constexpr const char *UNCHANGED = "A(a(@aT a1(a11) a2)) B(b(b1)) | f1(f11) f2";

// Moving a1 costs it id 5 even when it stays inside A, as under a2 or back under a, while moves of
// other nodes leave the entry alone. A moved node takes what is below it along: a1 arrives under b
// as a1(a11).
const CInsertCase INSERT_CASES[] = {
    {"NodeOfAnotherTreeAsChild", [](CInsertScene &s) { return s.N("b")->AddChild(s.N("a1")); }, true,
     "A(a(@aT a2)) B(b(b1 a1(a11))) | f1(f11) f2", nullptr, "b1"},
    {"NodeOfAnotherTreeAsAttachment", [](CInsertScene &s) { return s.N("b")->AddAttachment(s.N("a1")); },
     true, "A(a(@aT a2)) B(b(@a1(a11) b1)) | f1(f11) f2", nullptr, "b1"},
    {"NodeOfAnotherParentOfItsOwnTree", [](CInsertScene &s) { return s.N("a2")->AddChild(s.N("a1")); }, true,
     "A(a(@aT a2(a1(a11)))) B(b(b1)) | f1(f11) f2", nullptr, "b1"},
    {"AttachmentMadeAChild", [](CInsertScene &s) { return s.N("a")->AddChild(s.N("aT")); }, true,
     "A(a(a1(a11) a2 aT)) B(b(b1)) | f1(f11) f2", "a1", "b1"},
    {"ChildOfItsOwnParentGoesLast", [](CInsertScene &s) { return s.N("a")->AddChild(s.N("a1")); }, true,
     "A(a(@aT a2 a1(a11))) B(b(b1)) | f1(f11) f2", nullptr, "b1"},
    {"NodeBelowItsOwnDescendant", [](CInsertScene &s) { return s.N("a11")->AddChild(s.N("a")); }, false,
     UNCHANGED, "a1", "b1"},
    {"NodeBelowItsOwnChildAsAttachment", [](CInsertScene &s) { return s.N("a1")->AddAttachment(s.N("a")); },
     false, UNCHANGED, "a1", "b1"},
    {"NodeBelowItself", [](CInsertScene &s) { return s.N("a1")->AddChild(s.N("a1")); }, false, UNCHANGED,
     "a1", "b1"},
    {"RootBelowANode", [](CInsertScene &s) { return s.N("a2")->AddChild(&s.B); }, false, UNCHANGED, "a1",
     "b1"},
    {"NoNode", [](CInsertScene &s) { return s.N("a2")->AddChild(nullptr); }, false, UNCHANGED, "a1", "b1"},
    {"FreeChainLinkedWhole", [](CInsertScene &s) { return s.N("b")->AddChild(s.N("f1")); }, true,
     "A(a(@aT a1(a11) a2)) B(b(b1 f1(f11) f2))", "a1", "b1"},
    {"NodeAfterTheFirstOfAFreeChainMovesAlone", [](CInsertScene &s) { return s.N("b")->AddChild(s.N("f2")); },
     true, "A(a(@aT a1(a11) a2)) B(b(b1 f2)) | f1(f11)", "a1", "b1"},
    {"FreeChainBelowItsOwnMember", [](CInsertScene &s) { return s.N("f11")->AddChild(s.N("f1")); }, false,
     UNCHANGED, "a1", "b1"},
    {"FreeChainBesideItsOwnMember", [](CInsertScene &s) { return s.N("f2")->AppendSiblings(s.N("f1")); },
     false, UNCHANGED, "a1", "b1"},
    {"SiblingsAppendedFromAnotherTree", [](CInsertScene &s) { return s.N("a1")->AppendSiblings(s.N("b1")); },
     true, "A(a(@aT a1(a11) a2 b1)) B(b) | f1(f11) f2", "a1", nullptr},
    {"SiblingAppendedToItself", [](CInsertScene &s) { return s.N("a2")->AppendSiblings(s.N("a2")); }, false,
     UNCHANGED, "a1", "b1"},
    {"SiblingAppendedBelowItself", [](CInsertScene &s) { return s.N("a11")->AppendSiblings(s.N("a")); },
     false, UNCHANGED, "a1", "b1"},
    {"SiblingInsertedAfterItself", [](CInsertScene &s) { return s.N("a1")->InsertSiblingsAfter(s.N("a1")); },
     false, UNCHANGED, "a1", "b1"},
    {"SiblingInsertedFromAnotherTree",
     [](CInsertScene &s) { return s.N("a1")->InsertSiblingsAfter(s.N("b1")); }, true,
     "A(a(@aT a1(a11) b1 a2)) B(b) | f1(f11) f2", "a1", nullptr},
    {"SiblingInsertedWhereItIs", [](CInsertScene &s) { return s.N("a1")->InsertSiblingsAfter(s.N("a2")); },
     true, UNCHANGED, "a1", "b1"},
    {"ChildInsertedFromAnotherTree", [](CInsertScene &s) { return s.N("a")->InsertChildAt(s.N("b1"), 0); },
     true, "A(a(@aT b1 a1(a11) a2)) B(b) | f1(f11) f2", "a1", nullptr},
    {"ChildInsertedBelowItself", [](CInsertScene &s) { return s.N("a1")->InsertChildAt(s.N("a"), 1); }, false,
     UNCHANGED, "a1", "b1"},
    {"LinkedByIdFromAnotherTree", [](CInsertScene &s) { return s.A.LinkById(s.N("b1"), 5, false); }, true,
     "A(a(@aT a1(a11 b1) a2)) B(b) | f1(f11) f2", "a1", nullptr},
    {"LinkedByIdBelowItself", [](CInsertScene &s) { return s.A.LinkById(s.N("a"), 5, true); }, false,
     UNCHANGED, "a1", "b1"},
    {"SwappedWithItsDescendant", [](CInsertScene &s) { return s.N("a")->SwapWith(s.N("a11")); }, false,
     UNCHANGED, "a1", "b1"},
    {"SwappedWithARoot", [](CInsertScene &s) { return s.N("a")->SwapWith(&s.B); }, false, UNCHANGED, "a1",
     "b1"},
    {"SwappedWithANodeAfterTheFirstOfAFreeChain",
     [](CInsertScene &s) { return s.N("a2")->SwapWith(s.N("f2")); }, true,
     "A(a(@aT a1(a11) f2)) B(b(b1)) | f1(f11) a2", "a1", "b1"},
};

class ChunkNodeInserts : public ::testing::TestWithParam<CInsertCase>
{
};

// Runs once per row, each time on its own scene, so no case sees the links of another.
TEST_P(ChunkNodeInserts, LinkEachNodeOnceAndNeverBelowItself)
{
    const CInsertCase &row = GetParam();
    CInsertScene scene;
    // Stops at once if the scene is not the one the table assumes, as the expected shapes would
    // then mean nothing.
    ASSERT_EQ(scene.Shape(), UNCHANGED);
    const int32_t countA = scene.A.CountNodes();
    const int32_t countB = scene.B.CountNodes();
    EXPECT_EQ(row.Insert(scene), row.Taken);
    EXPECT_EQ(scene.Shape(), row.Shape);
    // Each node names the root of the tree it is in, and its parent lists it.
    for (const auto &[name, node] : scene.Nodes) {
        // Climbs to the topmost node. For a node in a free chain that is a parentless node and
        // neither root, so GetRoot must give null.
        const CChunkNode *top = node;
        while (top->GetParent())
            top = top->GetParent();
        EXPECT_EQ(node->GetRoot(), top == &scene.A || top == &scene.B ? top : nullptr) << name;
    }
    // Turns a null name into a null node, as N would otherwise build a std::string from a null
    // pointer.
    const auto named = [&](const char *name) { return name ? scene.N(name) : nullptr; };
    EXPECT_EQ(scene.A.GetById(5), named(row.IdFiveOfA));
    EXPECT_EQ(scene.B.GetById(7), named(row.IdSevenOfB));
    // A refused insert must leave the counts of both roots alone too, which the printed shape does
    // not show.
    if (!row.Taken) {
        EXPECT_EQ(scene.A.CountNodes(), countA);
        EXPECT_EQ(scene.B.CountNodes(), countB);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkNodeInserts, ::testing::ValuesIn(INSERT_CASES),
                         [](const ::testing::TestParamInfo<CInsertCase> &info) {
                             // GoogleTest builds the test name from this, so a row's name must be
                             // unique and hold only letters and digits.
                             return std::string(info.param.Name);
                         });

} // namespace

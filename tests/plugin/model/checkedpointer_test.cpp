#include "checkedpointer.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

// A holder whose reason says its target outlives it.
struct CWatcher
{
    TCheckedPtr<CTestNode, "CWatcher::FTarget"> FTarget;
    std::vector<TCheckedPtr<CTestNode, "CWatcher::FTargets">> FTargets;
};

} // namespace

#ifdef SM_CHECKED_POINTERS

namespace {

// One of a container's entries points to a node that goes, the others
// elsewhere.
void DeleteOneTargetOfAList()
{
    CWatcher watcher;
    CTestNode kept;
    auto *target = new CTestNode;
    watcher.FTargets = {&kept, target, &kept};
    watcher.FTargets.reserve(64);
    delete target;
}

} // namespace

class CheckedPointerDeath : public testing::Test
{
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CheckedPointerDeath, ATargetThatGoesWhileAMemberStillPointsThereStopsTheRunNamingBoth)
{
    // Never read again: the run stops at the deletion all the same.
    EXPECT_DEATH(
        {
            CWatcher watcher;
            auto *target = new CTestNode;
            watcher.FTarget = target;
            delete target;
        },
        "dangling pointer:.*\n  CWatcher::FTarget \\(a pointer to CTestNode");
    EXPECT_DEATH(DeleteOneTargetOfAList(), "CWatcher::FTargets \\(a pointer to CTestNode");
}

TEST_F(CheckedPointerDeath, ANodeDeletedWhileItsParentStillListsItStopsTheRunAtTheDeletion)
{
    // The host's fault the library's own slot would have read later.
    EXPECT_DEATH(
        {
            CTestNode parent;
            auto *child = new CTestNode;
            parent.AddChild(child);
            delete child;
        },
        "CChunkNode::FFirstChild, FFirstAttachment or FNextSibling");
}

#endif

TEST(CheckedPointer, PointersClearedOrMovedOnBeforeTheirTargetGoesPassQuietly)
{
    CWatcher watcher;
    auto first = std::make_unique<CTestNode>();
    auto second = std::make_unique<CTestNode>();
    watcher.FTarget = first.get();
    watcher.FTargets = {first.get(), second.get(), first.get()};
    // Copies, moves and a container that grows keep the watch on the right
    // target; setting anew and clearing let the old one go.
    CWatcher copy = watcher;
    watcher.FTargets.reserve(100);
    std::vector<TCheckedPtr<CTestNode, "CWatcher::FTargets">> moved = std::move(copy.FTargets);
    EXPECT_EQ(moved[1].Get(), second.get());
    watcher.FTarget = second.get();
    copy.FTarget = nullptr;
    std::erase(watcher.FTargets, first.get());
    std::erase(moved, first.get());
    first.reset();
    EXPECT_EQ(watcher.FTarget.Get(), second.get());
    ASSERT_EQ(watcher.FTargets.size(), 1u);
    EXPECT_EQ(watcher.FTargets[0]->GetTag(), ZMODEL_TEST_TAG_BASE);
    watcher.FTarget = nullptr;
    watcher.FTargets.clear();
    moved.clear();
    second.reset();
}

TEST(CheckedPointer, OutsideTheSanitizerBuildItIsAPlainPointer)
{
#ifndef SM_CHECKED_POINTERS
    static_assert(sizeof(TCheckedPtr<CTestNode, "size">) == sizeof(CTestNode *));
    static_assert(std::is_trivially_copyable_v<TCheckedPtr<CTestNode, "size">>);
#endif
    static_assert(sizeof(TIdentity<CTestNode>) == sizeof(CTestNode *));
    // An identity tells objects apart and cannot be followed.
    static_assert(!std::is_convertible_v<TIdentity<CTestNode>, CTestNode *>);
    CTestNode a;
    CTestNode b;
    std::unordered_map<TIdentity<CTestNode>, int> table{{&a, 1}, {&b, 2}};
    EXPECT_EQ(table.at(&b), 2);
    EXPECT_TRUE(TIdentity<CTestNode>(&a).Is(&a));
    EXPECT_FALSE(TIdentity<CTestNode>(&a).Is(&b));
    EXPECT_FALSE(TIdentity<CTestNode>());
}

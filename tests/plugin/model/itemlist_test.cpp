/*
 * Exercises an owning, doubly linked list through appends, inserts, removals and deletions, and
 * counts destructor calls to see who frees what. An item belongs to at most one list: linking it
 * elsewhere moves it, Unlink hands it back to the caller, and Remove or the list's own end deletes
 * it. Lists that are items themselves may nest but not form a loop. The table-driven part builds a
 * fresh scene for each row, runs one action, compares both lists with the expected order, then
 * destroys them and checks the death count.
 */
#include "itemlist.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace {

// The counter is shared by pointer and must outlive the items, so each user declares it before the
// lists that will delete them.
struct CountedItem : CListItem
{
    explicit CountedItem(int *deaths) : FDeaths(deaths) {}
    ~CountedItem() override { ++*FDeaths; }
    int *FDeaths;
};

} // namespace

TEST(ItemList, AppendRemoveUnlinkAndOwnership)
{
    int deaths = 0;
    auto *a = new CountedItem(&deaths);
    auto *b = new CountedItem(&deaths);
    auto *c = new CountedItem(&deaths);
    // This one lives on the stack, so a list that deleted it would corrupt memory; its own death
    // is counted only after the last check.
    CountedItem outside(&deaths);
    {
        CItemList list;
        EXPECT_EQ(list.Append(a), 1);
        EXPECT_EQ(list.Append(b), 2);
        EXPECT_EQ(list.Append(c), 3);
        EXPECT_EQ(list.GetFirst(), a);
        EXPECT_EQ(list.GetTail(), c);
        EXPECT_EQ(a->GetNext(), b);
        list.Remove(b);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(a->GetNext(), c);
        list.Remove(&outside); // not held: nothing happens
        EXPECT_EQ(list.GetCount(), 2);
        // Unlink takes the item out without deleting it, so the test owns c again and has to free
        // it at the end.
        list.Unlink(c);
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetTail(), a);
        EXPECT_EQ(c->GetNext(), nullptr);
    }
    EXPECT_EQ(deaths, 2); // a deleted with the list; c was unlinked
    delete c;
}

namespace {

// A list that is an item as well, as a key track or a cursor is.
struct CNestedList : CItemList, CListItem
{
    // The list half and the item half lie at different addresses in one object. These overrides
    // convert between them, so that an item can be recognised as a list that holds others.
    const CItemList *AsList() const override { return this; }
    const CListItem *AsItem() const override { return this; }
};

} // namespace

TEST(ItemList, NoListIsLinkedIntoItselfOrIntoAListItHolds)
{
    // Either would make the list delete itself, and every walk through it
    // would come round again.
    int deaths = 0;
    CItemList top;
    auto *outer = new CNestedList;
    auto *inner = new CNestedList;
    auto *leaf = new CountedItem(&deaths);
    // Builds the chain top, outer, inner, leaf; top then owns everything through it.
    top.Append(outer);
    outer->Append(inner);
    inner->Append(leaf);
    EXPECT_EQ(outer->Append(outer), -1);
    EXPECT_EQ(inner->Append(outer), -1);
    EXPECT_FALSE(inner->InsertAfter(outer, nullptr));
    EXPECT_FALSE(inner->InsertBefore(outer, leaf));
    EXPECT_FALSE(inner->InsertAfter(inner, leaf));
    // A refused link must change nothing: each item keeps its list and each list its count.
    EXPECT_EQ(outer->GetList(), &top);
    EXPECT_EQ(inner->GetList(), outer);
    EXPECT_EQ(leaf->GetList(), inner);
    EXPECT_EQ(top.GetCount(), 1);
    EXPECT_EQ(outer->GetCount(), 1);
    EXPECT_EQ(inner->GetCount(), 1);
    // Up beside the list that held it is no loop.
    EXPECT_EQ(top.Append(inner), 2);
    // Appending inner to top took it out of outer first, so outer is empty and no item has two
    // owners.
    EXPECT_EQ(outer->GetCount(), 0);
    EXPECT_EQ(outer->GetNext(), inner);
}

namespace {

// Two lists, a b c and x y, and a free item f; each item counts its deaths.
struct CListScene
{
    CListScene()
    {
        for (const char *name : {"a", "b", "c", "x", "y", "f"}) {
            auto *item = new CountedItem(&Deaths);
            Items[name] = item;
            Names[item] = name;
        }
        // The item f joins neither list, so rows can use it as one that nobody owns yet.
        for (const char *name : {"a", "b", "c"})
            First->Append(I(name));
        for (const char *name : {"x", "y"})
            Second->Append(I(name));
    }

    // An unknown name throws. Deleting an item doesn't clear its entry, so the pointer must not be
    // used once a row or a list has deleted that item; the test asks only for f after the action.
    CListItem *I(const std::string &name) { return Items.at(name); }

    // The list's items by name, checked both ways along it and against its
    // count and each item's own list.
    std::string Order(const CItemList &list) const
    {
        std::string forward;
        int32_t count = 0;
        const CListItem *last = nullptr;
        // The scene has only six items, so a seventh step means the links run in a circle; the
        // bound ends the walk and lets the count check fail instead of hanging.
        for (const CListItem *item = list.GetFirst(); item && count <= 6; item = item->GetNext(), ++count) {
            EXPECT_EQ(item->GetList(), &list);
            EXPECT_EQ(item->GetPrevious(), last);
            forward += Names.at(item);
            last = item;
        }
        // For an empty list this expects a null tail, since the walk never set the last item.
        EXPECT_EQ(list.GetTail(), last);
        EXPECT_EQ(list.GetCount(), count);
        return forward;
    }

    int Deaths = 0;
    // Held by pointer so that the test can destroy each list while the scene, with its death
    // counter, is still there to be read.
    std::unique_ptr<CItemList> First = std::make_unique<CItemList>();
    std::unique_ptr<CItemList> Second = std::make_unique<CItemList>();
    std::map<std::string, CListItem *> Items;
    std::map<const CListItem *, std::string> Names;
};

struct CListCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *Name;
    // What the insert answers: the count for Append, 1 or 0 for the others.
    std::function<int(CListScene &)> Insert;
    int Answer;
    // Expected orders have one letter per item, so their lengths also tell how many items each
    // list must delete.
    const char *First;
    const char *Second;
};

// GoogleTest finds this by argument type and prints the row's name on failure instead of the raw
// bytes of the struct.
void PrintTo(const CListCase &row, std::ostream *out)
{
    *out << row.Name;
}

// Inserts take the item first and its neighbour second. Moving within a list keeps the count:
// appending a to a b c gives b c a and answers 3. A neighbour from another list is refused with 0,
// while a null neighbour for InsertAfter means the end.
const CListCase LIST_CASES[] = {
    {"AppendOfAnItemOfAnotherList", [](CListScene &s) { return s.First->Append(s.I("x")); }, 4, "abcx", "y"},
    {"AppendOfTheLastItem", [](CListScene &s) { return s.First->Append(s.I("c")); }, 3, "abc", "xy"},
    {"AppendOfAnItemOfThisList", [](CListScene &s) { return s.First->Append(s.I("a")); }, 3, "bca", "xy"},
    {"AppendTwice",
     [](CListScene &s) {
         s.First->Append(s.I("f"));
         return s.First->Append(s.I("f"));
     },
     4, "abcf", "xy"},
    {"AppendOfNoItem", [](CListScene &s) { return s.First->Append(nullptr); }, -1, "abc", "xy"},
    {"InsertAfterItself", [](CListScene &s) { return int(s.First->InsertAfter(s.I("b"), s.I("b"))); }, 1,
     "abc", "xy"},
    {"InsertBeforeItself", [](CListScene &s) { return int(s.First->InsertBefore(s.I("b"), s.I("b"))); }, 1,
     "abc", "xy"},
    {"InsertAfterItsSuccessor", [](CListScene &s) { return int(s.First->InsertAfter(s.I("a"), s.I("b"))); },
     1, "bac", "xy"},
    {"InsertBeforeItsPredecessor",
     [](CListScene &s) { return int(s.First->InsertBefore(s.I("c"), s.I("a"))); }, 1, "cab", "xy"},
    {"InsertAfterWhereItIs", [](CListScene &s) { return int(s.First->InsertAfter(s.I("b"), s.I("a"))); }, 1,
     "abc", "xy"},
    {"InsertOfAnItemOfAnotherList",
     [](CListScene &s) { return int(s.First->InsertAfter(s.I("x"), s.I("b"))); }, 1, "abxc", "y"},
    {"InsertBeforeFromAnotherList",
     [](CListScene &s) { return int(s.First->InsertBefore(s.I("y"), s.I("a"))); }, 1, "yabc", "x"},
    {"InsertAfterAnItemOfAnotherList",
     [](CListScene &s) { return int(s.First->InsertAfter(s.I("f"), s.I("y"))); }, 0, "abc", "xy"},
    {"InsertBeforeAnItemOfAnotherList",
     [](CListScene &s) { return int(s.First->InsertBefore(s.I("a"), s.I("x"))); }, 0, "abc", "xy"},
    {"InsertAfterNoneAppends", [](CListScene &s) { return int(s.First->InsertAfter(s.I("a"), nullptr)); }, 1,
     "bca", "xy"},
    {"InsertOfNoItem", [](CListScene &s) { return int(s.First->InsertBefore(nullptr, s.I("a"))); }, 0, "abc",
     "xy"},
    {"UnlinkOfAnItemOfAnotherList",
     [](CListScene &s) {
         // Neither call may touch an item that the list doesn't hold: x and y stay in the second
         // list, undeleted.
         s.First->Unlink(s.I("x"));
         s.First->Remove(s.I("y"));
         return 0;
     },
     0, "abc", "xy"},
    {"ItemDeletedWhileListed",
     [](CListScene &s) {
         // An item deleted directly must take itself out of its list, or the list would later
         // delete it again.
         delete s.I("b");
         delete s.I("x");
         return s.Deaths;
     },
     2, "ac", "y"},
};

class ItemListInserts : public ::testing::TestWithParam<CListCase>
{
};

TEST_P(ItemListInserts, LinkEachItemOnceAndDeleteItOnce)
{
    const CListCase &row = GetParam();
    CListScene scene;
    EXPECT_EQ(row.Insert(scene), row.Answer);
    EXPECT_EQ(scene.Order(*scene.First), row.First);
    EXPECT_EQ(scene.Order(*scene.Second), row.Second);
    // Each list deletes what it holds, and only that; a free item is the
    // caller's.
    const int before = scene.Deaths;
    // Has to be settled before the lists go: if one of them holds f, it is deleted with that list
    // and could no longer be asked.
    CListItem *const free = scene.I("f")->GetList() ? nullptr : scene.I("f");
    scene.First.reset();
    scene.Second.reset();
    // For AppendTwice this is 0 + 4 + 2 = 6, f included; for ItemDeletedWhileListed it is 2 + 2 +
    // 1 = 5, with f still to be freed.
    EXPECT_EQ(scene.Deaths,
              before + static_cast<int>(std::string(row.First).size() + std::string(row.Second).size()));
    // When a list owned f the pointer is null, and deleting null does nothing.
    delete free;
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemListInserts, ::testing::ValuesIn(LIST_CASES),
                         [](const ::testing::TestParamInfo<CListCase> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace

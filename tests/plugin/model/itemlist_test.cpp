#include "itemlist.h"

#include <gtest/gtest.h>

namespace {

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
        list.Unlink(c);
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetTail(), a);
        EXPECT_EQ(c->GetNext(), nullptr);
    }
    EXPECT_EQ(deaths, 2); // a deleted with the list; c was unlinked
    delete c;
}

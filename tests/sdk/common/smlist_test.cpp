/*
 * Runs a list of untyped pointers through its operations and reads its FItems, FCount and
 * FCapacity fields to check storage as well as order. Tests fill a small list with the addresses
 * Item gives, change it, and compare the used slots, copied out by Contents, with the expected
 * order. Remove, RemoveFromEnd and Delete share one rule: the last item moves into the gap, so
 * callers that need the order kept use RemoveOrdered.
 */
#include "smlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int Items[16];

void *Item(int i)
{
    return &Items[i];
}

std::vector<void *> Contents(const SMList &list)
{
    return std::vector<void *>(list.FItems, list.FItems + list.FCount);
}

} // namespace

TEST(List, GrowsGeometricallyThenBy256)
{
    SMList list;
    EXPECT_EQ(list.FCapacity, 0);
    EXPECT_EQ(list.FItems, nullptr);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 1100; ++i) {
        int32_t before = list.FCapacity;
        list.Add(nullptr);
        if (list.FCapacity != before)
            capacities.push_back(list.FCapacity);
    }
    // The step doubles from 8 up to 256 and then stays there: 8 + 16 = 24, 24 + 32 = 56, 248 + 256
    // = 504, 504 + 256 = 760.
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 24, 56, 120, 248, 504, 760, 1016, 1272}));
    EXPECT_EQ(list.FCount, 1100);
    list.Clear();
    EXPECT_EQ(list.FCount, 0);
    EXPECT_EQ(list.FCapacity, 0);
    EXPECT_EQ(list.FItems, nullptr);
}

TEST(List, RemoveMovesTheLastItemRemoveOrderedKeepsOrder)
{
    SMList list;
    for (int i = 0; i < 3; ++i)
        list.Add(Item(i));
    // The copy is taken before the first removal, so both kinds of removal start from items 0, 1,
    // 2.
    SMList copy(list);
    EXPECT_EQ(list.Remove(Item(0)), 0);
    EXPECT_EQ(Contents(list), (std::vector<void *>{Item(2), Item(1)}));
    EXPECT_EQ(list.Remove(Item(5)), -1);
    copy.RemoveOrdered(Item(0));
    EXPECT_EQ(Contents(copy), (std::vector<void *>{Item(1), Item(2)}));
    copy.RemoveOrdered(Item(5));
    EXPECT_EQ(copy.FCount, 2);
    // Removing the last item leaves the others alone.
    EXPECT_EQ(copy.Remove(Item(2)), 1);
    EXPECT_EQ(Contents(copy), (std::vector<void *>{Item(1)}));
}

TEST(List, RemoveFromEndEmptiesTheLastSlotHoldingTheItem)
{
    // A, B, A, C: the two searches find different slots of A; either way the
    // last item fills the gap.
    struct Case
    {
        const char *What;
        bool FromEnd;
        int Item;
        int32_t Index;
        std::vector<int> After;
    };
    // Removing 0 from 0, 1, 0, 3 at slot 0 moves 3 there and gives 3, 1, 0; from the end, slot 2
    // is hit and the result is 0, 1, 3.
    const Case cases[] = {
        {"front, repeated item", false, 0, 0, {3, 1, 0}}, {"end, repeated item", true, 0, 2, {0, 1, 3}},
        {"end, last item", true, 3, 3, {0, 1, 0}},        {"end, first item", true, 1, 1, {0, 3, 0}},
        {"end, missing item", true, 5, -1, {0, 1, 0, 3}},
    };
    for (const Case &c : cases) {
        SMList list;
        for (int i : {0, 1, 0, 3})
            list.Add(Item(i));
        EXPECT_EQ(c.FromEnd ? list.LastIndexOf(Item(c.Item)) : list.IndexOf(Item(c.Item)), c.Index) << c.What;
        EXPECT_EQ(c.FromEnd ? list.RemoveFromEnd(Item(c.Item)) : list.Remove(Item(c.Item)), c.Index)
            << c.What;
        std::vector<void *> after;
        for (int i : c.After)
            after.push_back(Item(i));
        EXPECT_EQ(Contents(list), after) << c.What;
    }
}

TEST(List, IndexedOperationsIgnoreIndexesOutOfRange)
{
    SMList list;
    list.Add(Item(0));
    list.Add(Item(1));
    // With two items, Insert accepts 0 to 2, where 2 appends, and Delete accepts 0 to 1.
    list.Insert(-1, Item(9));
    list.Insert(3, Item(9));
    list.Delete(-1);
    list.Delete(2);
    EXPECT_EQ(Contents(list), (std::vector<void *>{Item(0), Item(1)}));
    list.Insert(2, Item(2));
    list.Insert(0, Item(3));
    list.Insert(1, nullptr);
    EXPECT_EQ(Contents(list), (std::vector<void *>{Item(3), nullptr, Item(0), Item(1), Item(2)}));
    EXPECT_EQ(list.IndexOf(nullptr), 1);
    EXPECT_TRUE(list.Contains(Item(2)));
    EXPECT_FALSE(list.Contains(Item(7)));
    list.Delete(0);
    EXPECT_EQ(Contents(list), (std::vector<void *>{Item(2), nullptr, Item(0), Item(1)}));
}

TEST(List, AddListReservesAndAppends)
{
    SMList a;
    SMList b;
    for (int i = 0; i < 3; ++i)
        a.Add(Item(i));
    for (int i = 3; i < 12; ++i)
        b.Add(Item(i));
    a.AddList(b);
    // The room reserved is the sum of both capacities, not the 12 items needed: a has 8 slots, and
    // the ninth Add took b from 8 to 24.
    EXPECT_EQ(a.FCapacity, 8 + 24);
    EXPECT_EQ(a.FCount, 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(a.FItems[i], Item(i));
    // A list appended to itself doubles.
    a.AddList(a);
    EXPECT_EQ(a.FCount, 24);
    EXPECT_EQ(a.FItems[23], Item(11));
}

TEST(List, SetCapacityNeverDropsItems)
{
    SMList list;
    for (int i = 0; i < 5; ++i)
        list.Add(Item(i));
    // True does not mean that the capacity changed: 3 is below the 5 items held, so the 8 slots
    // stay.
    EXPECT_TRUE(list.SetCapacity(3));
    EXPECT_EQ(list.FCapacity, 8);
    EXPECT_TRUE(list.SetCapacity(5));
    EXPECT_EQ(list.FCapacity, 5);
    EXPECT_TRUE(list.Reserve(2));
    EXPECT_EQ(list.FCapacity, 5);
    // Reserve only grows, and to the exact number asked for, without the steps that Add uses.
    EXPECT_TRUE(list.Reserve(40));
    EXPECT_EQ(list.FCapacity, 40);
    EXPECT_EQ(list.FItems[4], Item(4));
}

/*
 * Checks the node pool, its two sorts and the layer queue through their links and counters. A
 * chain leaves Alloc loose, joins a pool through Append between two sentinel nodes, and is then
 * reordered or moved to another layer by relinking the same nodes. Nodes point at vertex and
 * command words that the tests own, so those buffers must outlive the sort. The growth checks
 * depend on call order, because a request eats into what the previous one left.
 */
#include "renderqueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stops at the node whose next is null, which is the tail sentinel, so the sentinel is left out
// and an empty pool gives an empty vector.
std::vector<RenderNode *> ListOf(CRenderPool &layer)
{
    std::vector<RenderNode *> nodes;
    for (RenderNode *n = layer.First(); n->next; n = n->next)
        nodes.push_back(n);
    return nodes;
}

TEST(RenderQueue, AllocZeroMakesNoChunk)
{
    CRenderPool layer;
    EXPECT_EQ(layer.Alloc(0), nullptr);
    EXPECT_EQ(layer.firstChunk, nullptr);
}

TEST(RenderQueue, ChainLinksAndChunkGrowth)
{
    CRenderPool layer;
    RenderNode *chain = layer.Alloc(10);
    ASSERT_NE(chain, nullptr);
    // A new chunk holds the request plus 512 spare nodes, so ten taken from it still leave 512.
    EXPECT_EQ(layer.firstChunk->freeCount, 512);
    RenderNode *last = chain;
    int count = 1;
    while (last->next) {
        EXPECT_EQ(last->next->prev, last);
        last = last->next;
        ++count;
    }
    EXPECT_EQ(count, 10);
    // Until it is appended, a chain's head keeps its last node in prev, while the last node's next
    // is null. Append replaces that prev with the real predecessor.
    EXPECT_EQ(chain->prev, last);

    // Exactly the free nodes: those plus a fresh chunk of 512 that becomes current.
    RenderNode *rest = layer.Alloc(512);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(layer.firstChunk->freeCount, 0);
    ASSERT_NE(layer.currentChunk, layer.firstChunk);
    EXPECT_EQ(layer.currentChunk->freeCount, 512);
    EXPECT_EQ(layer.firstChunk->next, layer.currentChunk);

    // A request larger than what is left spans two chunks.
    layer.Alloc(500);
    // The 500 before this left 12 nodes in the current chunk, so this chain takes those 12 and 88
    // more from a new chunk, which again keeps 512 spare.
    RenderNode *spanning = layer.Alloc(100);
    int spanCount = 0;
    for (RenderNode *n = spanning; n; n = n->next)
        ++spanCount;
    EXPECT_EQ(spanCount, 100);
    EXPECT_EQ(layer.currentChunk->freeCount, 512);
}

TEST(RenderQueue, AppendKeepsSentinelsAndOrder)
{
    CRenderPool layer;
    EXPECT_TRUE(layer.IsEmpty());
    // Empty, the first node is the tail sentinel.
    EXPECT_EQ(layer.First(), layer.Tail());
    layer.Append(nullptr);
    RenderNode *a = layer.Alloc(2);
    RenderNode *b = layer.Alloc(3);
    layer.Append(a);
    layer.Append(b);
    const std::vector<RenderNode *> nodes = ListOf(layer);
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0], a);
    EXPECT_EQ(nodes[2], b);
    EXPECT_EQ(layer.tailNode.prev, nodes[4]);
    EXPECT_EQ(nodes[4]->next, layer.Tail());
    EXPECT_EQ(a->prev, &layer.headNode);
    EXPECT_EQ(b->prev, nodes[1]);
}

TEST(RenderQueue, WordArenaGrowsByLists)
{
    CRenderPool layer;
    uint32_t *first = layer.TakeWords(10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(layer.firstList->wordsLeft, 2048);
    uint32_t *second = layer.TakeWords(2048);
    EXPECT_EQ(second, first + 10);
    // Unlike the node chunks, an arena list that is used up exactly stays current with 0 words;
    // the next request brings the new list.
    EXPECT_EQ(layer.currentList->wordsLeft, 0);
    uint32_t *third = layer.TakeWords(1);
    EXPECT_NE(layer.currentList, layer.firstList);
    EXPECT_EQ(layer.currentList->wordsLeft, 2048);
    third[0] = 7; // writable
}

// Nodes whose vertex word 3 carries a priority in its upper half.
struct PriorityFixture
{
    CRenderPool layer;
    std::vector<std::vector<uint32_t>> words;
    std::vector<RenderNode *> Add(const std::vector<uint32_t> &keys)
    {
        std::vector<RenderNode *> nodes;
        for (uint32_t key : keys) {
            RenderNode *n = layer.Alloc(1);
            // The shift binds before the or: key 0x0102 becomes 0x0102ABCD. The low half is the
            // same in all nodes, so it cannot decide the order.
            words.push_back({0, 0, 0, key << 16 | 0xABCD});
            n->vertices = words.back().data();
            layer.Append(n);
            nodes.push_back(n);
        }
        return nodes;
    }
};

TEST(RenderQueue, PrioritySortIsStableAndDescending)
{
    PriorityFixture f;
    f.words.reserve(8);
    const std::vector<RenderNode *> n = f.Add({0x0101, 0x0102, 0x0101, 0x0001, 0xFF00});
    f.layer.SortByPriority();
    // The keys need both bytes: 0x0102 and 0x0101 differ in the low one, 0x0101 and 0x0001 in the
    // high one. n[0] and n[2] tie at 0x0101 and keep the order they were appended in.
    const std::vector<RenderNode *> expected = {n[4], n[1], n[0], n[2], n[3]};
    EXPECT_EQ(ListOf(f.layer), expected);
    EXPECT_EQ(f.layer.tailNode.prev, n[3]);
}

TEST(RenderQueue, DepthSortUsesTheUpperHalfOfTheSum)
{
    CRenderPool layer;
    // Header: stride 4, one leading word; depths at words 1 + 2 + k * 4.
    uint32_t header = 4 | 1 << 5;
    std::vector<std::vector<uint32_t>> words;
    words.reserve(8);
    auto add = [&](float sum) {
        std::vector<uint32_t> w(13, 0);
        float third = sum / 3;
        std::memcpy(&w[3], &third, 4);
        std::memcpy(&w[7], &third, 4);
        std::memcpy(&w[11], &third, 4);
        words.push_back(w);
        RenderNode *n = layer.Alloc(1);
        n->commands = &header;
        n->vertices = words.back().data();
        layer.Append(n);
        return n;
    };
    RenderNode *far = add(-0.3f);
    RenderNode *near = add(-30.0f);
    RenderNode *mid = add(-3.0f);
    // Both sums have 0xC040 as the upper half of their float bits, so by that half they tie and
    // the append order stands.
    RenderNode *midAgain = add(-3.0000002f); // differs only in the low bits
    RenderNode *positive = add(3.0f);
    layer.SortByDepth();
    // Greatest sum first. The bits of a negative float grow as its value falls, so comparing them
    // as plain unsigned numbers would put near ahead of far.
    const std::vector<RenderNode *> expected = {positive, far, mid, midAgain, near};
    EXPECT_EQ(ListOf(layer), expected);
}

TEST(RenderQueue, EmptySortAllocatesNothing)
{
    CRenderPool layer;
    layer.SortByDepth();
    layer.SortByPriority();
    EXPECT_EQ(layer.buckets, nullptr);
    EXPECT_TRUE(layer.IsEmpty());
}

TEST(RenderQueue, MergeClearAndNewEntry)
{
    CRenderQueue queue;
    EXPECT_FALSE(queue.HasLayers());
    CRenderPool *one = queue.NewEntry();
    one->Append(one->Alloc(2));
    queue.MergeLayers(); // a single layer: nothing happens
    EXPECT_EQ(one->CountNodes(), 2);

    CRenderPool *two = queue.NewEntry();
    CRenderPool *three = queue.NewEntry();
    RenderNode *b = two->Alloc(3);
    two->Append(b);
    RenderNode *c = three->Alloc(1);
    three->Append(c);
    EXPECT_EQ(one->nextLayer, two);
    EXPECT_EQ(three->prevLayer, two);
    queue.MergeLayers();
    EXPECT_EQ(one->CountNodes(), 6);
    EXPECT_TRUE(two->IsEmpty());
    EXPECT_TRUE(three->IsEmpty());
    // The merge keeps layer order: two nodes of one, then b at index 2 with its three, then c at
    // index 5. They are the same nodes, not copies, so memory allocated through two and three must
    // last while one is read.
    const std::vector<RenderNode *> merged = ListOf(*one);
    EXPECT_EQ(merged[2], b);
    EXPECT_EQ(merged[5], c);
    EXPECT_EQ(one->tailNode.prev, c);

    queue.Clear();
    EXPECT_FALSE(queue.HasLayers());
    CRenderPool *fresh = queue.NewEntry();
    EXPECT_EQ(queue.FirstLayer(), fresh);
    EXPECT_EQ(fresh->nextLayer, queue.End());
}

} // namespace

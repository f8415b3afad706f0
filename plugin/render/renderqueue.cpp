/*
 * Stores a frame's triangles as linked nodes in layers and puts them in drawing order. A layer
 * takes nodes from chunks and their words from separate lists; neither moves until the layer is
 * deleted, so sorting and merging only relink nodes. A caller gets nodes from Alloc, fills in
 * their commands and vertices, and hands the chain to Append before a sort reads them. MergeLayers
 * moves nodes but not their memory, so emptied layers must live until Clear.
 */
#include "renderqueue.h"

#include <cstring>
#include <new>

namespace {
constexpr int32_t ZRENDER_CHUNK_SPARE = 512;
constexpr int32_t ZRENDER_LIST_SPARE = 2048;
constexpr int32_t ZRENDER_BUCKETS = 256;
} // namespace

CRenderList::CRenderList(int32_t n)
{
    // The spare words serve later requests: a first request for 17 words makes a list of 2065 and
    // leaves 2048.
    const int32_t size = n + ZRENDER_LIST_SPARE;
    base = new uint32_t[static_cast<size_t>(size)];
    position = base;
    wordsLeft = size;
}

CRenderList::~CRenderList()
{
    delete[] base;
}

CRenderPool::CRenderPool()
{
    ResetList();
}

CRenderPool::~CRenderPool()
{
    for (CRenderList *list = firstList; list;) {
        CRenderList *next = list->next;
        delete list;
        list = next;
    }
    for (RenderNodeChunk *chunk = firstChunk; chunk;) {
        RenderNodeChunk *next = chunk->next;
        delete[] chunk->base;
        delete chunk;
        chunk = next;
    }
    delete[] buckets;
}

// An empty pool is the two sentinels linked to each other, so Append needs no special case for the
// first node.
void CRenderPool::ResetList()
{
    headNode.next = &tailNode;
    headNode.prev = nullptr;
    tailNode.next = nullptr;
    tailNode.prev = &headNode;
}

int32_t CRenderPool::CountNodes() const
{
    int32_t count = 0;
    // The tail sentinel has a null next, so the loop stops before counting it.
    for (const RenderNode *node = headNode.next; node && node->next; node = node->next)
        ++count;
    return count;
}

RenderNodeChunk *CRenderPool::NewChunk(int32_t n)
{
    auto *chunk = new RenderNodeChunk;
    const int32_t size = n + ZRENDER_CHUNK_SPARE;
    chunk->base = new RenderNode[static_cast<size_t>(size)];
    chunk->nextFree = chunk->base;
    chunk->freeCount = size;
    return chunk;
}

// Returns n linked nodes, which may span two chunks, or null when n is not positive. They are not
// in the pool's list until Append.
RenderNode *CRenderPool::Alloc(int32_t n)
{
    if (n <= 0)
        return nullptr;
    if (!firstChunk) {
        firstChunk = NewChunk(n);
        currentChunk = firstChunk;
    }
    RenderNode *first = nullptr;
    RenderNode *previous = nullptr;
    auto take = [&](RenderNodeChunk *chunk, int32_t count) {
        RenderNode *nodes = chunk->nextFree;
        chunk->nextFree += count;
        chunk->freeCount -= count;
        for (int32_t i = 0; i < count; ++i) {
            RenderNode *node = nodes + i;
            node->next = nullptr;
            node->commands = nullptr;
            node->vertices = nullptr;
            node->prev = previous;
            if (previous)
                previous->next = node;
            else
                first = node;
            previous = node;
        }
    };
    if (currentChunk->freeCount > n) {
        take(currentChunk, n);
    } else {
        const int32_t head = currentChunk->freeCount;
        take(currentChunk, head);
        RenderNodeChunk *chunk = NewChunk(n - head);
        chunk->next = currentChunk->next;
        currentChunk->next = chunk;
        currentChunk = chunk;
        take(chunk, n - head);
    }
    // The first node's prev holds the chain's last node, so Append finds the end without walking;
    // a single node points to itself.
    first->prev = previous;
    return first;
}

void CRenderPool::Append(RenderNode *chain)
{
    if (!chain)
        return;
    RenderNode *last = chain->prev;
    RenderNode *oldLast = tailNode.prev;
    oldLast->next = chain;
    chain->prev = oldLast;
    tailNode.prev = last;
    last->next = &tailNode;
}

// The n words are contiguous and uninitialised. When the current list is too short its remainder
// is abandoned, and earlier pointers stay valid.
uint32_t *CRenderPool::TakeWords(int32_t n)
{
    if (n < 0)
        n = 0;
    if (!currentList) {
        firstList = new CRenderList(n);
        currentList = firstList;
    } else if (currentList->wordsLeft < n) {
        auto *list = new CRenderList(n);
        list->next = currentList->next;
        currentList->next = list;
        currentList = list;
    }
    uint32_t *words = currentList->position;
    currentList->position += n;
    currentList->wordsLeft -= n;
    return words;
}

// Stable two-pass sort on a 16-bit key, low byte first. Only the next links and the tail's prev
// are rebuilt; prev links inside the list go stale.
template <typename KeyOf> void CRenderPool::RadixSort(KeyOf keyOf)
{
    if (IsEmpty())
        return;
    if (!buckets)
        buckets = new Bucket[ZRENDER_BUCKETS];
    for (int pass = 0; pass < 2; ++pass) {
        for (int b = 0; b < ZRENDER_BUCKETS; ++b)
            buckets[b] = {nullptr, nullptr};
        for (RenderNode *node = headNode.next; node != &tailNode;) {
            RenderNode *next = node->next;
            Bucket &bucket = buckets[keyOf(node, pass)];
            if (bucket.tail)
                bucket.tail->next = node;
            else
                bucket.head = node;
            bucket.tail = node;
            node = next;
        }
        RenderNode *last = &headNode;
        for (int b = 0; b < ZRENDER_BUCKETS; ++b) {
            if (!buckets[b].head)
                continue;
            last->next = buckets[b].head;
            last = buckets[b].tail;
            buckets[b] = {nullptr, nullptr};
        }
        // Cuts the link the last node still carries from its old place.
        last->next = &tailNode;
        tailNode.prev = last;
    }
}

// Highest key first, from the top 16 bits of the fourth vertex word; equal keys keep their order.
void CRenderPool::SortByPriority()
{
    RadixSort([](const RenderNode *node, int pass) {
        const uint32_t key = node->vertices[3] >> 16;
        return 255 - ((pass == 0 ? key : key >> 8) & 0xFF);
    });
}

// Sums the third float of the three corners, which is 1/z for projected ones. For negative sums
// the larger magnitude sorts later, so farther triangles come first: corners at z -1 give -3 (key
// 0xC040), at -0.5 give -6 (key 0xC0C0).
void CRenderPool::SortByDepth()
{
    RadixSort([](const RenderNode *node, int pass) {
        const uint32_t header = node->commands[0];
        // Header 0x1245 gives s = 5 and a = 2, so the floats lie at words 4, 9 and 14.
        const uint32_t s = header & 31;
        const uint32_t a = (header >> 5) & 7;
        float v[3];
        std::memcpy(&v[0], node->vertices + a + 2, 4);
        std::memcpy(&v[1], node->vertices + a + 2 + s, 4);
        std::memcpy(&v[2], node->vertices + a + 2 + 2 * s, 4);
        const float sum = v[0] + v[1] + v[2];
        uint32_t bits;
        std::memcpy(&bits, &sum, 4);
        return (pass == 0 ? bits >> 16 : bits >> 24) & 0xFF;
    });
}

CRenderQueue::CRenderQueue()
{
    headLayer.nextLayer = &tailLayer;
    tailLayer.prevLayer = &headLayer;
}

CRenderQueue::~CRenderQueue()
{
    Clear();
}

CRenderPool *CRenderQueue::NewEntry()
{
    auto *layer = new (std::nothrow) CRenderPool;
    if (!layer)
        return nullptr;
    CRenderPool *last = tailLayer.prevLayer;
    last->nextLayer = layer;
    layer->prevLayer = last;
    layer->nextLayer = &tailLayer;
    tailLayer.prevLayer = layer;
    return layer;
}

void CRenderQueue::MergeLayers()
{
    CRenderPool *first = headLayer.nextLayer;
    if (first == &tailLayer)
        return;
    for (CRenderPool *layer = first->nextLayer; layer != &tailLayer; layer = layer->nextLayer) {
        if (layer->IsEmpty())
            continue;
        RenderNode *chain = layer->headNode.next;
        // Restores the first-to-last link that Append expects, since this prev points to the
        // sentinel or is stale after a sort.
        chain->prev = layer->tailNode.prev;
        chain->prev->next = nullptr;
        layer->ResetList();
        first->Append(chain);
    }
}

// Frees the layers with their nodes and words, so pointers into them end here; the argument is
// ignored.
void CRenderQueue::Clear(int32_t)
{
    for (CRenderPool *layer = headLayer.nextLayer; layer != &tailLayer;) {
        CRenderPool *next = layer->nextLayer;
        delete layer;
        layer = next;
    }
    headLayer.nextLayer = &tailLayer;
    tailLayer.prevLayer = &headLayer;
}

#pragma once
// The frame's render layers. Producers append primitives (a node pointing at
// command and vertex words) to layers of the device's queue; a layer owns the
// memory of its nodes and words in arenas that are freed together when the
// queue is cleared, so no primitive is ever freed on its own. The device
// sorts each layer by its mode, merges all layers into the first and draws
// that list.

#include <cstdint>

struct RenderNode
{
    RenderNode *next = nullptr;
    // For the first node of a chain that Alloc returned: the chain's last.
    RenderNode *prev = nullptr;
    uint32_t *commands = nullptr;
    uint32_t *vertices = nullptr;
};

struct RenderNodeChunk
{
    RenderNode *base = nullptr;
    RenderNode *nextFree = nullptr;
    RenderNodeChunk *next = nullptr;
    int32_t freeCount = 0;
};

// One block of a layer's word arena; made for n words it holds n + 2048.
struct CRenderList
{
    explicit CRenderList(int32_t n);
    ~CRenderList();
    CRenderList(const CRenderList &) = delete;
    CRenderList &operator=(const CRenderList &) = delete;

    CRenderList *next = nullptr;
    int32_t wordsLeft = 0;
    uint32_t *position = nullptr;
    uint32_t *base = nullptr;
};

constexpr uint32_t ZRENDER_SORT_NONE = 0;
constexpr uint32_t ZRENDER_SORT_DEPTH = 1;
constexpr uint32_t ZRENDER_SORT_PRIORITY = 2;

class CRenderPool
{
  public:
    CRenderPool();
    ~CRenderPool();
    CRenderPool(const CRenderPool &) = delete;
    CRenderPool &operator=(const CRenderPool &) = delete;

    // A chain of n nodes linked by next (the last one's next null); the
    // first node's prev is the last node. Null for n <= 0.
    RenderNode *Alloc(int32_t n);
    // Links a chain as Alloc returns it at the end of the list (null ignored).
    void Append(RenderNode *chain);
    // n words from the layer's word arena, valid until the queue is cleared.
    uint32_t *TakeWords(int32_t n);
    // Stable radix sorts of the list: descending 16-bit priority from the
    // upper half of vertex word 3, or ascending by the upper 16 bits of the
    // summed reciprocal depths of the first three vertices.
    void SortByPriority();
    void SortByDepth();

    RenderNode *First() { return headNode.next; }
    RenderNode *Tail() { return &tailNode; }
    bool IsEmpty() const { return headNode.next == &tailNode; }
    // Number of nodes between the sentinels.
    int32_t CountNodes() const;
    void ResetList();

    struct Bucket
    {
        RenderNode *head;
        RenderNode *tail;
    };

    Bucket *buckets = nullptr;
    RenderNodeChunk *firstChunk = nullptr;
    RenderNodeChunk *currentChunk = nullptr;
    RenderNode headNode;
    RenderNode tailNode;
    CRenderList *firstList = nullptr;
    CRenderList *currentList = nullptr;
    CRenderPool *nextLayer = nullptr;
    CRenderPool *prevLayer = nullptr;
    uint32_t mode = ZRENDER_SORT_NONE;
    uint8_t flag = 0;

  private:
    template <typename KeyOf> void RadixSort(KeyOf keyOf);
    RenderNodeChunk *NewChunk(int32_t n);
};

class CRenderQueue
{
  public:
    CRenderQueue();
    ~CRenderQueue();
    CRenderQueue(const CRenderQueue &) = delete;
    CRenderQueue &operator=(const CRenderQueue &) = delete;

    // A new empty unsorted layer at the end of the queue; null when memory
    // runs out, the queue then unchanged.
    CRenderPool *NewEntry();
    // Moves the lists of every later layer to the end of the first layer's.
    void MergeLayers();
    // Destroys every layer with all its memory.
    void Clear(int32_t unused = 0);

    CRenderPool *FirstLayer() { return headLayer.nextLayer == &tailLayer ? nullptr : headLayer.nextLayer; }
    CRenderPool *End() { return &tailLayer; }
    bool HasLayers() const { return headLayer.nextLayer != &tailLayer; }

  private:
    CRenderPool headLayer;
    CRenderPool tailLayer;
};

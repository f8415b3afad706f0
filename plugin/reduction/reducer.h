#pragma once
// The polygon-reduction engine: a triangle mesh with full adjacency that is
// simplified by collapsing its cheapest edge again and again. A subclass
// feeds the model (BuildModel), takes the result back (WriteBack) and
// supplies the triangle type (CreateTriangle). The engine keeps its own
// scratch; only one engine runs at a time in the process.

#include "pointindex.h"
#include "triangulator.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr float PR_FLOAT_MAX = 3.4028235e38f;

// Memory blocks that one reduction hands on to the next: a run takes its
// scratch and record blocks from the keep and gives them back when it ends,
// so that a series of reductions (the levels of one export, a benchmark's
// repetitions) does not give its memory back to the system after each one
// only to fault it in again for the next. The keep frees its blocks when it
// is destroyed. Only a running engine uses it, and one runs at a time in
// the process.
class PrBlockKeep
{
  public:
    PrBlockKeep() = default;
    ~PrBlockKeep() { FreeAll(); }
    PrBlockKeep(const PrBlockKeep &) = delete;
    PrBlockKeep &operator=(const PrBlockKeep &) = delete;

    // A block of at least n bytes aligned for any record: a kept one of at
    // most twice that size when there is one (the smallest), else a new
    // one. size is set to the block's whole size.
    void *Take(size_t n, size_t &size);
    // Keeps a block from Take or from operator new, with its whole size (or
    // less); frees it when it cannot be recorded.
    void Give(void *block, size_t size) noexcept;
    void FreeAll();
    // Blocks kept now, and blocks Take had to make since the keep was made.
    size_t GetBlockCount() const { return FBlocks.size(); }
    size_t GetMadeCount() const { return FMade; }

  private:
    // Ascending by size.
    std::vector<std::pair<size_t, void *>> FBlocks;
    size_t FMade = 0;
};

// An allocator for the engine's growing arrays: from the keep when there is
// one, else from operator new.
template <class T> struct PrKeepAllocator
{
    using value_type = T;
    PrBlockKeep *Keep = nullptr;

    PrKeepAllocator() = default;
    explicit PrKeepAllocator(PrBlockKeep *keep) : Keep(keep) {}
    template <class U> PrKeepAllocator(const PrKeepAllocator<U> &other) : Keep(other.Keep) {}
    T *allocate(size_t n)
    {
        size_t size = 0;
        return static_cast<T *>(Keep ? Keep->Take(n * sizeof(T), size) : ::operator new(n * sizeof(T)));
    }
    // A kept block may be larger than asked; it goes back as the smaller size.
    void deallocate(T *p, size_t n)
    {
        if (Keep)
            Keep->Give(p, n * sizeof(T));
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const PrKeepAllocator<U> &other) const { return Keep == other.Keep; }
};

// Blocks of scratch memory that are only ever freed together.
class PrScratch
{
  public:
    explicit PrScratch(size_t blockSize = 100000) : FBlockSize(blockSize) {}
    ~PrScratch() { FreeAll(); }
    PrScratch(const PrScratch &) = delete;
    PrScratch &operator=(const PrScratch &) = delete;

    // Frees every block and sets the size of later blocks.
    void Begin(size_t blockSize);
    // n bytes aligned for any record; a request larger than the block size
    // gets a block of its own.
    void *Allocate(size_t n);
    void FreeAll();
    size_t GetBlockSize() const { return FBlockSize; }
    size_t GetBlockCount() const;
    // While set, new blocks come from the keep and freed ones go to it.
    void SetKeep(PrBlockKeep *keep) { FKeep = keep; }

  private:
    struct Block
    {
        char *Start, *Current, *End;
        Block *Next;
    };
    Block *FHead = nullptr;
    size_t FBlockSize;
    PrBlockKeep *FKeep = nullptr;
};

// Lists longer than this keep an index of where each value lies, so that
// finding and removing a value does not walk them (a hub's lists are long);
// shorter ones are searched.
constexpr int32_t PR_LIST_INDEX_FROM = 128;

// A list of pointers whose arrays live in a PrScratch. Removing an entry
// moves the last one into its place; a value held more than once is found
// (and removed) at its first place.
template <class T> struct PrList
{
    T **Data = nullptr;
    int32_t Count = 0;
    int32_t Capacity = 0;
    int32_t Step = 0;
    PrScratch *Scratch = nullptr;
    // Places by value, once the list has grown long.
    std::unique_ptr<std::unordered_multimap<const T *, int32_t>> Index;

    void Init(PrScratch *scratch, int32_t capacity)
    {
        Scratch = scratch;
        Capacity = capacity > 0 ? capacity : 20;
        Step = Capacity;
        Count = 0;
        Data = static_cast<T **>(scratch->Allocate(sizeof(T *) * static_cast<size_t>(Capacity)));
        Index.reset();
    }
    void Append(T *value)
    {
        if (Count == Capacity) {
            // Grow at least geometrically: old arrays stay in the scratch
            // until the run ends, so steps of a few entries would cost
            // quadratic memory on a vertex with many triangles.
            const int32_t capacity = Capacity + (Step > Capacity ? Step : Capacity);
            auto **data = static_cast<T **>(Scratch->Allocate(sizeof(T *) * static_cast<size_t>(capacity)));
            for (int32_t i = 0; i < Count; ++i)
                data[i] = Data[i];
            Data = data;
            Capacity = capacity;
        }
        Data[Count++] = value;
        if (Index)
            Index->emplace(value, Count - 1);
        else if (Count > PR_LIST_INDEX_FROM)
            BuildIndex();
    }
    // The first place of the value; -1 when the list does not hold it.
    int32_t Find(const T *value) const
    {
        if (!Index) {
            for (int32_t i = 0; i < Count; ++i)
                if (Data[i] == value)
                    return i;
            return -1;
        }
        int32_t first = -1;
        const auto [from, to] = Index->equal_range(value);
        for (auto it = from; it != to; ++it)
            if (first < 0 || it->second < first)
                first = it->second;
        return first;
    }
    bool RemoveValue(const T *value)
    {
        const int32_t i = Find(value);
        if (i < 0)
            return false;
        RemoveAt(i);
        return true;
    }
    void RemoveAt(int32_t i)
    {
        if (Index) {
            Forget(Data[i], i);
            if (i != Count - 1) {
                Forget(Data[Count - 1], Count - 1);
                Index->emplace(Data[Count - 1], i);
            }
        }
        Data[i] = Data[--Count];
    }
    void Clear()
    {
        Count = 0;
        if (Index)
            Index->clear();
    }
    bool Contains(const T *value) const { return Find(value) >= 0; }
    // How many times the list holds the value.
    int32_t CountOf(const T *value) const
    {
        if (Index)
            return static_cast<int32_t>(Index->count(value));
        int32_t n = 0;
        for (int32_t i = 0; i < Count; ++i)
            n += Data[i] == value ? 1 : 0;
        return n;
    }
    T *operator[](int32_t i) const { return Data[i]; }

  private:
    void BuildIndex()
    {
        Index = std::make_unique<std::unordered_multimap<const T *, int32_t>>();
        Index->reserve(static_cast<size_t>(Count) * 2);
        for (int32_t i = 0; i < Count; ++i)
            Index->emplace(Data[i], i);
    }
    void Forget(const T *value, int32_t i)
    {
        const auto [from, to] = Index->equal_range(value);
        for (auto it = from; it != to; ++it)
            if (it->second == i) {
                Index->erase(it);
                return;
            }
    }
};

// Fixed-size records in blocks of 1024, recycled through a free list.
class PrRecordPool
{
  public:
    explicit PrRecordPool(size_t recordSize);
    ~PrRecordPool() { FreeAll(); }
    PrRecordPool(const PrRecordPool &) = delete;
    PrRecordPool &operator=(const PrRecordPool &) = delete;

    void *Allocate();
    void Free(void *record);
    void FreeAll();
    size_t GetRecordSize() const { return FRecordSize; }
    // While set, new blocks come from the keep and freed ones go to it.
    void SetKeep(PrBlockKeep *keep) { FKeep = keep; }

  private:
    // Each slot starts with the free-list link, so a freed record keeps its
    // fields until it is handed out again.
    size_t FRecordSize;
    size_t FSlotSize;
    void *FFree = nullptr;
    // Each block with its whole size.
    std::vector<std::pair<char *, size_t>> FBlocks;
    size_t FUsedInLast = 0;
    size_t FLastBlockRecords = 0;
    PrBlockKeep *FKeep = nullptr;
};

class PrTriangle;
struct PrEdge;
class PrReducer;

// A vertex with more triangles than this is a hub: the apex of a wide fan,
// or a vertex on an edge where many sheets meet. So is a vertex with more
// edges than triangles plus PR_HUB_LOOSE_EDGES, where that many separate
// fans meet: the vertices of a tangle (a damaged model whose triangles join
// unrelated vertices) soon are. A hub stays where it is and takes the other
// end of an edge in; the weighted mode prices such an edge as that collapse
// and never visits the hub's own neighbourhood, so that pricing and
// collapsing at a hub cost in proportion to the other end, not to the hub.
// The meshes of heads and the poles of spheres of up to 64 segments stay
// below both limits, and reduce as they always did.
constexpr int32_t PR_HUB_TRIANGLES = 64;
constexpr int32_t PR_HUB_LOOSE_EDGES = 8;

// Vertex flags: its edges were last priced as a hub's; an opposite corner of
// the triangles that the collapse under way removes.
constexpr uint32_t PR_VERTEX_HUB = 32;
constexpr uint32_t PR_VERTEX_OPPOSITE = 64;
// A vertex that stays where it is, set by the model (PrReducer::PinVertices):
// an edge to it collapses onto it, its triangles keep their texture
// coordinates there, and an edge between two such vertices is never
// collapsed.
constexpr uint32_t PR_VERTEX_PINNED = 128;

struct PrVertex
{
    int32_t Index = -1;
    // Bit 4: put into an amalgamation cluster; PR_VERTEX_HUB,
    // PR_VERTEX_OPPOSITE, PR_VERTEX_PINNED.
    uint32_t Flags = 0;
    float Pos[3] = {0, 0, 0};
    PrList<PrTriangle> Triangles;
    PrList<PrEdge> Edges;
    PrList<PrVertex> Neighbours;

    // How much the materials of the vertex's triangles differ.
    float MaterialSpread() const;
};

constexpr uint16_t PR_EDGE_HARD = 1;
constexpr uint16_t PR_EDGE_REDUCIBLE = 2;
// Its angle and material change were not worked out after a change: they
// are read only where one end is no hub.
constexpr uint16_t PR_EDGE_STALE = 4;
// A side that the collapse under way deletes.
constexpr uint16_t PR_EDGE_DOOMED = 8;

struct PrEdge
{
    int32_t HeapSlot = 0;
    PrVertex *A = nullptr;
    PrVertex *B = nullptr;
    float Cost = 0;
    int32_t Stamp = -1;
    // Angle between the normals of its two triangles, else pi.
    float Sharpness = 0;
    uint8_t MaterialChange = 0;
    uint8_t Lazy = 255;
    uint16_t Flags = 0;
    PrList<PrTriangle> Triangles;

    double GetLength() const;
    void ComputeSharpness();
    void ComputeMaterialChange();
    PrVertex *Other(const PrVertex *v) const { return v == A ? B : A; }
};

constexpr uint16_t PR_TRIANGLE_VISITED = 1;
constexpr uint16_t PR_TRIANGLE_REMOVING = 2;
constexpr uint16_t PR_TRIANGLE_REDUCIBLE = 64;
constexpr uint16_t PR_TRIANGLE_NORMAL_VALID = 0x8000;

class PrTriangle
{
  public:
    PrTriangle() = default;
    virtual ~PrTriangle() = default;
    PrTriangle(const PrTriangle &) = delete;
    PrTriangle &operator=(const PrTriangle &) = delete;

    // Corner numbers are the corners' positions in the source polygon.
    virtual void Init(int32_t corner0, int32_t corner1, int32_t corner2, uintptr_t userData) = 0;
    virtual bool HasTexCoords() const { return false; }
    virtual float GetMaterialChange(const PrTriangle &) const { return 0.0f; }
    virtual float GetMaterialDifference(const PrTriangle &) const { return 0.0f; }
    // 0 when both triangles share one texture-coordinate space.
    virtual float GetTextureDifference(const PrTriangle &) const { return 0.0f; }
    virtual void AddTexCoord(int32_t, float, float) {}
    virtual float GetTexCoord(int32_t, int32_t) const { return 0.0f; }
    virtual void SetTexCoord(int32_t, float, float) {}

    void ComputeNormal();
    const float *GetNormal()
    {
        if (!(Flags & PR_TRIANGLE_NORMAL_VALID))
            ComputeNormal();
        return Normal;
    }
    double GetArea2()
    {
        GetNormal();
        return Area2;
    }
    int32_t CornerOf(const PrVertex *v) const { return V[0] == v ? 0 : V[1] == v ? 1 : V[2] == v ? 2 : -1; }

    int32_t Index = -1;
    // What the weighted costs read of a triangle lies together, apart from
    // the edges.
    PrVertex *V[3] = {nullptr, nullptr, nullptr};
    double Area2 = 0;
    float Normal[3] = {0, 0, 0};
    uint16_t Flags = 0;
    PrEdge *E[3] = {nullptr, nullptr, nullptr};
};

constexpr uint32_t PR_PARAM_KEEP_WEIGHTS = 1u << 9;
constexpr uint32_t PR_PARAM_AUTO_WEIGHTS = 1u << 13;
constexpr uint32_t PR_PARAM_WEIGHTED = 1u << 15;
constexpr int32_t PR_TARGET_NONE = -1;
constexpr int32_t PR_TARGET_PERCENT = 0x20000;
constexpr int32_t PR_TARGET_REMOVE = 0x40000;
constexpr int32_t PR_TARGET_ABSOLUTE = 0x80000;

struct PrParameters
{
    float Weights[4] = {1, 1, 1, 1};
    uint32_t Flags = PR_PARAM_WEIGHTED;
    std::string InputName;
    // Thousandths of the longest edge; 0 switches amalgamation off.
    float AmalgamationDistance = 0.1f;
    uint8_t Analyse = 0;
    int32_t TargetMode = PR_TARGET_NONE;
    int32_t TargetValue = 0;
    uint32_t LazyPeriod = 0;

    void SetMode(bool weighted) { Flags = weighted ? Flags | PR_PARAM_WEIGHTED : Flags & ~PR_PARAM_WEIGHTED; }
    bool IsWeightedMode() const { return (Flags & PR_PARAM_WEIGHTED) != 0; }
    void SetTarget(int32_t n)
    {
        TargetMode = PR_TARGET_ABSOLUTE;
        TargetValue = n;
    }
    int32_t GetTargetCount(int32_t count);
    // A copy whose target mode is none.
    std::unique_ptr<PrParameters> Copy() const;
};

// Min-heap of edges on their cost, slots numbered from 1; each edge keeps
// its own slot.
class PrEdgeHeap
{
  public:
    // The slots' array comes from keep when it is given.
    explicit PrEdgeHeap(int32_t capacity, PrBlockKeep *keep = nullptr);
    int32_t Insert(PrEdge *edge);
    void Remove(PrEdge *edge);
    void Update(PrEdge *edge);
    // Returns the last callback result (true without a callback).
    bool Heapify(const std::function<bool(float)> &callback);
    PrEdge *Top() const { return FCount > 0 ? FEntries[1].Edge : nullptr; }
    int32_t GetCount() const { return FCount; }
    PrEdge *At(int32_t slot) const { return FEntries[static_cast<size_t>(slot)].Edge; }
    void Clear();

  private:
    // Each slot keeps a copy of its edge's cost (refreshed by Update and
    // Heapify), so that sifting compares without visiting the edges.
    struct Entry
    {
        float Cost;
        PrEdge *Edge;
    };
    void Place(int32_t slot, const Entry &entry)
    {
        FEntries[static_cast<size_t>(slot)] = entry;
        entry.Edge->HeapSlot = slot;
    }
    void SiftUp(int32_t slot);
    void SiftDown(int32_t slot);

    std::vector<Entry, PrKeepAllocator<Entry>> FEntries;
    int32_t FCount = 0;
};

// The engine's message channel: levels 0-2 information, 3 warning, higher
// error. A handler replaces the default printing.
namespace PrMessenger {
using Handler = void (*)(int32_t level, const char *text);
void SetHandler(Handler handler);
Handler GetHandler();
void DefaultHandler(int32_t level, const char *text);
// Formats into a bounded buffer (8192 bytes); longer texts are truncated.
void Send(int32_t level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
constexpr size_t BufferSize = 8192;
} // namespace PrMessenger

using PrProgressFunction = void (*)(uintptr_t user, const char *text, float share);
using PrCheckFunction = bool (*)(uintptr_t user, float done, float total);
using PrDoneFunction = void (*)(uintptr_t user);

// How an automatic weight output becomes a weight: below -1 its negative
// reciprocal, up to 1 one, else itself.
float PrMapAutoWeight(float output);

// acos of c in [-1, 1], within a few units in the last place of libm's and
// several times faster. Weighted costs take it where a difference in the
// last bits provably cannot change the stored cost.
double PrFastAcos(double c);

// How weighted costs work out their angles: with libm's acos alone, or with
// PrFastAcos two or four at a time (four where the processor has AVX2, the
// default; else two). Every way stores the same costs; the tests compare them.
enum class PrCostLanes
{
    Libm,
    Two,
    Four
};
void PrSetCostLanes(PrCostLanes lanes);

class PrReducer
{
  public:
    // triangleSize: size of the subclass's triangle records; vertex and
    // edge records take the engine's sizes when not positive.
    PrReducer(PrParameters *parameters, int32_t triangleSize, int32_t vertexSize = 0, int32_t edgeSize = 0);
    virtual ~PrReducer();
    PrReducer(const PrReducer &) = delete;
    PrReducer &operator=(const PrReducer &) = delete;

    virtual const float *GetPhaseShares(bool weighted) const;
    virtual const float *GetStepShares(bool weighted) const;
    virtual const char *GetModelName() const { return nullptr; }
    // Number of triangles fed (before the model is built: an estimate).
    virtual int32_t GetTriangleTotal() const = 0;
    virtual PrEdge *CreateEdge();
    virtual PrTriangle *CreateTriangle() = 0;
    virtual PrVertex *CreateVertex(const float position[3]);
    virtual bool BuildModel() = 0;
    virtual bool WriteBack() = 0;
    virtual void OnReduceFailed() {}
    // Called once the model is built and amalgamated, before any cost:
    // sets PR_VERTEX_PINNED on the vertices that must stay where they are.
    // Pins none by default.
    virtual void PinVertices() {}

    void SetCallbacks(PrProgressFunction progress, PrCheckFunction check, PrDoneFunction done,
                      uintptr_t user);
    // The keep whose blocks Run takes and gives back (not owned; it outlives
    // the runs); null, the default, for blocks of the run's own.
    void SetBlockKeep(PrBlockKeep *keep) { FKeep = keep; }
    bool Run();
    // Stops a run at its next progress check (from any thread); so does a
    // check callback that answers false. A cancelled run fails and hands
    // nothing back.
    void Cancel() { FCancel = true; }
    bool IsCancelled() const { return FCancel; }
    void ClearCancel() { FCancel = false; }

    // Model building (from BuildModel). AddVertex answers null for a
    // position that is not finite.
    PrVertex *AddVertex(float x, float y, float z);
    PrVertex *FindVertex(const float position[3], float tolerance);
    void AddPolygon(int32_t n, const uint32_t *cornerIndices, PrVertex *const *vertexMap, uintptr_t userData,
                    bool reducible);
    void AddTriangle(int32_t c0, int32_t c1, int32_t c2, uintptr_t userData, bool reducible);
    void RemoveTriangleAt(PrTriangle *triangle);
    void RemoveVertex(PrVertex *vertex);
    void DestroyTriangle(PrTriangle *triangle);
    void FreeEdge(PrEdge *edge);

    // The phases of a run (public for the tests).
    bool Prepare(float share);
    bool Reduce(float share);
    bool Update(float share);
    bool CollapseLoop();
    void Collapse(PrEdge *edge, PrVertex *keep);
    bool ComputeCost(PrEdge *edge);
    bool OptimalPosition(PrEdge *edge, const float p[3], float q[3]);
    void Amalgamate(float distance);
    void MergeVertex(PrVertex *k, PrVertex *r, const float position[3]);
    void ComputeStatistics();
    void PrintStatistics();
    void AutoWeights();
    void Clear();

    void BeginStep(const char *text, float share);
    void ReportProgress(float done, float total);
    bool ShouldReport(float fraction, double now);
    void Finish();

    // The shares of the phases as Run works them out for a budget of n
    // triangles and a target of t (all 0 for the reduction when n <= 0).
    static void ComputeShares(const float phase[3], int32_t n, int32_t t, float &prepare, float &reduce,
                              float &update);

    PrParameters *GetParameters() const { return FParameters.get(); }
    const std::vector<PrTriangle *> &GetTriangles() const { return FTriangles; }
    const std::vector<PrVertex *> &GetVertices() const { return FVertices; }
    PrEdgeHeap *GetHeap() const { return FHeap.get(); }
    int32_t GetTriangleCount() const { return static_cast<int32_t>(FTriangles.size()); }
    int32_t GetVertexCount() const { return static_cast<int32_t>(FVertices.size()); }
    int32_t GetResultTriangles() const { return FResultTriangles; }
    float GetLargestArea() const { return FLargestArea; }
    const float *GetStatistics() const { return FStatistics; }
    void *AllocateTriangleRecord() { return FTrianglePool.Allocate(); }
    int32_t GetTriangleBudget() const;
    static bool IsBusy() { return FBusy.load(); }

  protected:
    std::unique_ptr<PrParameters> FParameters;

  private:
    struct Corner
    {
        PrVertex *Vertex;
        float Pos[3];
        int32_t Number;
    };
    struct Cluster
    {
        PrVertex *Representative;
        std::vector<std::pair<PrVertex *, std::array<float, 3>>> Members;
    };

    void MeasureModel();
    // Scratch and record blocks come from keep (none: operator new).
    void UseKeep(PrBlockKeep *keep);
    // Removes the edge's triangles; of each one's two other sides, the one
    // at gone (an end of the edge) is deleted and the other one kept.
    void RemoveTriangles(PrEdge *edge, PrVertex *gone);
    // Clears the dropped opposites (FDropped) out of FTouched, and out of
    // FOpposite when one of them stood there more than once, in one pass.
    void ForgetDropped(bool opposites);
    // Works out again the angle and material change of a side whose update
    // was left while it joined two hubs (PR_EDGE_STALE), for each such edge
    // of a vertex that is no hub any more.
    static void SettleStaleEdges(PrVertex *v);
    static void MoveTriangles(PrEdge *from, PrEdge *onto);
    void ForgetMergedEdges(PrVertex *k, const std::vector<std::pair<PrEdge *, PrVertex *>> &merged);
    void MergeDuplicateEdges(PrVertex *k);
    // After a collapse onto a hub: merges the edges that came from the other
    // end (FMovedEdges) with the hub's own edges to the same vertices.
    void MergeMovedEdges(PrVertex *k);
    // Prices the vertex's edges not yet priced after this collapse.
    void RefreshEdges(PrVertex *v);
    void RefreshCosts(PrVertex *k);
    // After a collapse onto a hub: the costs around the other end's old
    // neighbours (FTouched), the only place where anything changed.
    void RefreshAroundHub(PrVertex *k);
    static bool IsHub(const PrVertex *v)
    {
        return v->Triangles.Count > PR_HUB_TRIANGLES ||
               v->Edges.Count > v->Triangles.Count + PR_HUB_LOOSE_EDGES;
    }
    // The hub end of an edge (the larger one when both are); null when
    // neither is.
    static PrVertex *GetHubEnd(const PrEdge *edge);
    // After a collapse onto a hub in the plain mode: the edges that came
    // from the other end are the only ones whose length changed.
    void RefreshMovedEdges();
    // The one pinned end of the edge; null when neither or both are.
    static PrVertex *GetPinnedEnd(const PrEdge *edge);
    // Records whether the vertex is a hub now; true when that changed since
    // its edges were last priced. A vertex that is no hub any more has its
    // stale sides worked out.
    static bool TakeHubChange(PrVertex *v);
    // One over the longest edge (1 when there is none): the unit in which
    // the cost terms measure angles.
    double GetUnitScale() const;
    // Fast: angles from PrFastAcos. terms counts the terms summed.
    template <bool Fast> double NormalDeviation(PrEdge *edge, const float p[3], int32_t &terms);
    template <bool Fast>
    void NeighbourhoodTerms(PrEdge *edge, const float p[3], double &m, double &s, int32_t &terms);
    // The weighted cost, and the sum of its terms' magnitudes.
    template <bool Fast> double WeightedCost(PrEdge *edge, double &magnitude, int32_t &terms);
    static float StoredCost(const PrEdge *edge, double cost);
    std::vector<Cluster> FindClusters(float radius);
    void DropVertex(PrVertex *v);

    int32_t FResultTriangles = -1;
    int32_t FResultVertices = -1;
    int32_t FResultEdges = -1;
    std::vector<PrTriangle *> FTriangles;
    std::vector<PrVertex *> FVertices;
    std::unique_ptr<PrEdgeHeap> FHeap;
    int32_t FProgressCounter = 0;
    float FStatistics[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float FLargestArea = -1.0f;
    float FLongestEdge = -1.0f;
    std::vector<Corner> FCorners;
    int32_t FFixedTriangles = 0;
    uintptr_t FPolygonUser = 0;
    bool FPolygonReducible = false;
    float FStepBase = -1.0f;
    float FStepShare = 0.0f;
    std::atomic<bool> FCancel{false};
    PrProgressFunction FProgress = nullptr;
    PrCheckFunction FCheck = nullptr;
    PrDoneFunction FDone = nullptr;
    uintptr_t FUser = 0;
    PrRecordPool FVertexPool;
    PrRecordPool FTrianglePool;
    PrRecordPool FEdgePool;
    PrScratch FScratch;
    // The keep set for runs, and the one in use while a run goes on.
    PrBlockKeep *FKeep = nullptr;
    PrBlockKeep *FKeepInUse = nullptr;
    PrPointIndex FPointIndex;
    float FIndexBox[6] = {0, 0, 0, 0, 0, 0};
    uint32_t FLazyPeriod = 0;
    int32_t FStamp = 0;
    PrTriangulator FTriangulator;
    std::vector<int32_t> FQueryResult;
    // Collapse scratch: per removed triangle the side edge to delete, the
    // opposite vertex and the triangle.
    std::vector<PrEdge *> FDeleteEdges;
    std::vector<PrVertex *> FOpposite;
    std::vector<PrTriangle *> FRemoved;
    // Opposites dropped while the triangles went that FOpposite or FTouched
    // may still name.
    std::vector<PrVertex *> FDropped;
    // Position scratch: ring vertices and the triangles around the edge.
    std::vector<PrVertex *> FRing;
    std::vector<PrTriangle *> FFan;
    // Collapse onto a hub: the other end's neighbours before the collapse
    // (null once dropped) and the edges it handed to the hub.
    std::vector<PrVertex *> FTouched;
    std::vector<PrEdge *> FMovedEdges;
    // Duplicate-edge scratch: the place of the first edge to each vertex,
    // and the (first, later) places of the edges that double one.
    std::unordered_map<const PrVertex *, int32_t> FFirstEdgeTo;
    std::vector<std::pair<int32_t, int32_t>> FDuplicates;
    // Refresh scratch: which of the vertices visited became or stopped being
    // a hub.
    std::vector<uint8_t> FChanged;
    double FLastFraction = 2.0;
    double FLastTime = -1.0;

    static std::atomic<bool> FBusy;
};

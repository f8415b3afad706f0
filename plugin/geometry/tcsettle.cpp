// Settling of the polygon edges: which edges of the triangulated graph are
// face edges, inferred from the triangle classes where the neighbouring
// flags allow and read from the edge bits where they do not; and the split
// vertices' pairs.
#include "tctopology.h"

#include <algorithm>
#include <memory>
#include <type_traits>

std::vector<uint8_t> TCTriangleClasses(const TCGraph &graph, const std::vector<int32_t> &order,
                                       uint32_t triangleCount)
{
    std::vector<uint8_t> byTriangle(triangleCount, 0);
    for (int32_t v : order) {
        const int32_t valence = graph.Valence(v);
        for (int32_t i = 0; i < valence; ++i) {
            const int32_t a = graph.Neighbour(v, i), b = graph.Neighbour(v, graph.Wrap(v, i + 1));
            const int32_t corner = graph.Corner(v, i);
            if (graph.IsReal(a) && graph.IsReal(b) && corner >= 0 && uint32_t(corner / 3) < triangleCount)
                byTriangle[corner / 3] =
                    static_cast<uint8_t>(byTriangle[corner / 3] + (graph.Flag(v, i) == 1));
        }
    }
    return byTriangle;
}

namespace {

// Edge flag of an open slot whose check is not due, while settling incrementally.
constexpr int16_t TC_FLAG_WAITING = 254;

// Settles the edge flags that follow from the classes; shared by both sides.
class TCEdgeSettler
{
  public:
    TCEdgeSettler(TCGraph &graph, const std::vector<int32_t> &order, bool encoding,
                  const std::vector<uint8_t> &classByTriangle)
        : FGraph(graph), FOrder(order), FEncoding(encoding), FClasses(classByTriangle)
    {
    }

    // Finds, for the full way, the slot of each slot's neighbour that points
    // back and the class of each slot's triangle; the flags are set already.
    void Prepare()
    {
        FIncremental = false;
        FFar.reset();
        FReverse.assign(FGraph.Neighbours.size(), -1);
        FSlotClass.reset(new uint8_t[FGraph.Neighbours.size()]());
        const TCGraphVertex *vertices = FGraph.Vertices.data();
        const int32_t *neighbours = FGraph.Neighbours.data();
        const int32_t *corners = FGraph.Corners.data();
        const size_t classCount = FClasses.size();
        for (int32_t v : FOrder) {
            const uint32_t first = vertices[v].First;
            const int32_t valence = vertices[v].Valence;
            int32_t *reverse = FReverse.data() + first;
            uint8_t *slotClass = FSlotClass.get() + first;
            for (int32_t i = 0; i < valence; ++i) {
                const int32_t w = neighbours[first + uint32_t(i)];
                if (w >= 0) {
                    // The slot of w that points back to v (the first, as SlotOf finds it).
                    const int32_t *around = neighbours + vertices[w].First;
                    const int32_t count = vertices[w].Valence;
                    int32_t j = 0;
                    while (j < count && around[j] != v)
                        ++j;
                    reverse[i] = j < count ? j : -1;
                }
                const int32_t corner = corners[first + uint32_t(i)];
                if (corner >= 0 && uint32_t(corner) / 3 < classCount)
                    slotClass[i] = FClasses[uint32_t(corner) / 3];
            }
        }
    }

    // The decoder's setup for the incremental way (see SettleIncremental), in
    // one pass over the ordered vertices: sets every edge flag from the
    // dummies (open slots TC_FLAG_WAITING, or TC_FLAG_UNDECIDED when due from
    // the start), and finds each slot's far slot, its back slot and its
    // triangle's class, and each vertex's open and due counts. False when
    // the graph does not allow that way: every real vertex must be in the
    // order once, every slot must have a neighbour other than its own vertex
    // with a slot that points back, and no ring may hold a vertex twice. The
    // flags are then left for Prepare.
    bool PrepareIncremental(std::vector<int32_t> *backs)
    {
        const size_t slotCount = FGraph.Neighbours.size();
        const size_t vertexCount = FGraph.Vertices.size();
        TCGraphVertex *vertices = FGraph.Vertices.data();
        const int32_t *neighbours = FGraph.Neighbours.data();
        const int32_t *corners = FGraph.Corners.data();
        int16_t *allFlags = FGraph.Flags.data();
        size_t dummies = 0;
        for (size_t v = 0; v < vertexCount; ++v) {
            if (vertices[v].Kind == TC_KIND_DUMMY) {
                std::fill_n(allFlags + vertices[v].First, vertices[v].Valence, int16_t(0));
                ++dummies;
            }
        }
        if (dummies + FOrder.size() != vertexCount)
            return false;
        // The rebuild's back slots, when it kept them, are the ones the
        // search below finds; every one is written there, found or taken.
        const bool known = backs != nullptr && backs->size() == slotCount;
        if (known)
            FReverse = std::move(*backs);
        else
            FReverse.assign(slotCount, -1);
        // Only the slots of the vertices in the order are read; each is
        // written below, as is each of those vertices' due count.
        FSlotClass.reset(new uint8_t[slotCount]);
        FFar.reset(new TCFarSlot[slotCount]);
        FOpen.assign(vertexCount, -1); // -1 until the vertex is reached
        FDue.reset(new int32_t[vertexCount]);
        std::vector<int32_t> touchLater; // vertices with flags set from the start
        int32_t *allReverse = FReverse.data();
        TCFarSlot *far = FFar.get();
        const uint8_t *classes = FClasses.data();
        const size_t classCount = FClasses.size();
        // One ring's slots: their far slots, flags and classes; -1 when the
        // graph does not allow the incremental way, else whether the ring
        // has a dummy neighbour or a class-3 triangle. Made twice, so that
        // the known back slots' loop carries none of the searches' checks.
        const auto prepareRing = [&](auto knownTag, int32_t v, uint32_t first, int32_t valence) -> int {
            constexpr bool Known = decltype(knownTag)::value;
            int32_t *reverse = allReverse + first;
            uint8_t *slotClass = FSlotClass.get() + first;
            int16_t *flags = allFlags + first;
            int special = 0;
            for (int32_t i = 0; i < valence; ++i) {
                const int32_t w = neighbours[first + uint32_t(i)];
                // Known back slots come from a rebuild that checked every
                // neighbour and made no ring of fewer than two slots.
                if (!Known && (w < 0 || w == v))
                    return -1;
                const TCGraphVertex &other = vertices[w];
                const int32_t count = other.Valence;
                // A ring of one slot has no room for the two triangles of an
                // edge; below two the far slot's neighbours would not differ.
                if (!Known && count < 2)
                    return -1;
                int32_t j = reverse[i];
                if (!Known && j < 0) {
                    const int32_t *around = neighbours + other.First;
                    j = 0;
                    while (j < count && around[j] != v)
                        ++j;
                    if (j == count || allReverse[other.First + uint32_t(j)] >= 0)
                        return -1;
                    reverse[i] = j;
                    allReverse[other.First + uint32_t(j)] = i;
                }
                far[first + uint32_t(i)] = {other.First + uint32_t(j), j == 0           ? count - 1
                                                                       : j + 1 == count ? 1 - count
                                                                                        : 0};
                const bool dummy = other.Kind == TC_KIND_DUMMY;
                flags[i] = dummy ? int16_t(0) : TC_FLAG_WAITING;
                const int32_t corner = corners[first + uint32_t(i)];
                uint8_t cls = 0;
                if (uint32_t(corner) / 3 < classCount) // -1 (no triangle) too
                    cls = classes[uint32_t(corner) / 3];
                slotClass[i] = cls;
                special |= int(dummy) | int(cls == 3);
            }
            return special;
        };
        for (int32_t v : FOrder) {
            const TCGraphVertex &vertex = vertices[v];
            if (vertex.Kind == TC_KIND_DUMMY || FOpen[size_t(v)] >= 0)
                return false;
            const uint32_t first = vertex.First;
            const int32_t valence = vertex.Valence;
            const uint8_t *slotClass = FSlotClass.get() + first;
            int16_t *flags = allFlags + first;
            // Neighbours first: a flag of 0 marks a dummy neighbour until the
            // flags beside it are set. The back slots of an edge are found
            // from the end that comes first and written at both ends, so a
            // back slot found that is written already means a ring that
            // holds a vertex twice.
            const int special = known ? prepareRing(std::true_type(), v, first, valence)
                                      : prepareRing(std::false_type(), v, first, valence);
            if (special < 0)
                return false;
            if (!special) {
                FOpen[size_t(v)] = valence;
                FDue[size_t(v)] = 0;
                continue;
            }
            int32_t open = 0, due = 0;
            bool decided = false;
            for (int32_t i = 0; i < valence; ++i) {
                if (flags[i] == 0) {
                    decided = true;
                    continue;
                }
                const int32_t before = i == 0 ? valence - 1 : i - 1;
                const int32_t after = i + 1 == valence ? 0 : i + 1;
                if (flags[before] == 0 || flags[after] == 0) {
                    flags[i] = 1;
                    decided = true;
                } else if (slotClass[i] == 3 || slotClass[before] == 3) {
                    // Beside a class-3 triangle a slot is due from the start.
                    flags[i] = TC_FLAG_UNDECIDED;
                    ++open;
                    ++due;
                } else {
                    ++open;
                }
            }
            FOpen[size_t(v)] = open;
            FDue[size_t(v)] = due;
            if (decided)
                touchLater.push_back(v);
        }
        // Slots of dummies have no back slots; those written above only
        // marked the edges as found.
        if (dummies > 0)
            for (size_t v = 0; v < vertexCount; ++v)
                if (vertices[v].Kind == TC_KIND_DUMMY)
                    std::fill_n(allReverse + vertices[v].First, vertices[v].Valence, -1);
        // So are the slots that read a flag already set, once every flag is.
        for (int32_t v : touchLater) {
            const uint32_t first = vertices[v].First;
            const int32_t valence = vertices[v].Valence;
            for (int32_t i = 0; i < valence; ++i)
                if (!Undecided(allFlags[first + uint32_t(i)]))
                    Touch(v, first, valence, i);
        }
        FIncremental = true;
        return true;
    }

    bool Incremental() const { return FIncremental; }

    // When set, receives every flag set, in turn: twice the slot, plus the flag.
    std::vector<uint32_t> *Steps = nullptr;

    // Runs the loop; `decide` settles one slot pair when nothing can be inferred.
    template <typename Decide> bool Run(Decide decide)
    {
        for (int32_t v : FOrder)
            FGraph.Vertices[v].Mark = 1;
        // A vertex is pushed only while it is off the stack, and a decision
        // pushes two onto an empty stack, so the room is made once.
        FStack.reserve(FOrder.size() + 2);
        for (size_t i = FOrder.size(); i-- > 0;)
            FStack.push_back(FOrder[i]);
        size_t scan = 0;
        while (FFinished < FOrder.size()) {
            while (!FStack.empty()) {
                const int32_t v = FStack.back();
                FStack.pop_back();
                if (FIncremental && FDue[size_t(v)] == 0) {
                    // Nothing it reads has changed since its last check.
                    if (FOpen[size_t(v)] == 0) {
                        FGraph.Vertices[v].Mark = 3;
                        ++FFinished;
                    } else {
                        FGraph.Vertices[v].Mark = 2;
                    }
                    continue;
                }
                if (!(FIncremental ? SettleIncremental(v) : Settle(v)))
                    return false;
            }
            if (FFinished >= FOrder.size())
                break;
            while (scan < FOrder.size() && FGraph.Vertices[FOrder[scan]].Mark != 2)
                ++scan;
            if (scan >= FOrder.size())
                return false;
            const int32_t v = FOrder[scan];
            int32_t i = 0;
            while (i < FGraph.Valence(v) && !Undecided(FGraph.Flag(v, i)))
                ++i;
            if (i >= FGraph.Valence(v))
                return false;
            const int32_t w = FGraph.Neighbour(v, i);
            const int32_t j = FReverse[FGraph.Vertices[v].First + i];
            if (j < 0)
                return false;
            const int16_t before = FGraph.Flag(v, i), beforeFar = FGraph.Flag(w, j);
            if (!decide(v, i, w, j))
                return false;
            if (Steps != nullptr)
                Steps->push_back(uint32_t(FGraph.Vertices[v].First + i) * 2 + uint32_t(FGraph.Flag(v, i)));
            if (FIncremental) {
                Decided(v, before);
                Decided(w, beforeFar);
                Touch(v, i);
                Touch(w, j);
            }
            FGraph.Vertices[w].Mark = 1;
            FStack.push_back(w);
            FGraph.Vertices[v].Mark = 1;
            FStack.push_back(v);
        }
        return true;
    }

    static bool Undecided(int16_t flag) { return flag != 0 && flag != 1; }

    void TakeReverse(std::vector<int32_t> &reverse) { reverse = std::move(FReverse); }

  private:
    // A slot's inference reads the flags of the slots beside it and of the
    // two slots beside its far slot. When every far slot's far slot is the
    // slot itself, those readers of a flag are found from the flag's own
    // slot, so a slot need be checked again only after one of them was set.
    // A ring that holds a vertex twice breaks this; such graphs are settled
    // by checking every open slot on every pass. An open slot is marked
    // TC_FLAG_UNDECIDED while it is due a check and TC_FLAG_WAITING while
    // nothing it reads has changed since its check gave nothing; each vertex
    // counts its open and its due slots.
    void Due(int32_t owner, uint32_t slot)
    {
        int16_t &flag = FGraph.Flags[slot];
        if (flag == TC_FLAG_WAITING) {
            flag = TC_FLAG_UNDECIDED;
            ++FDue[size_t(owner)];
        }
    }

    // Makes due every open slot whose inference reads the flag of x's slot k
    // (x's slots starting at `first`).
    void Touch(int32_t x, uint32_t first, int32_t valence, int32_t k)
    {
        const uint32_t before = first + uint32_t(k == 0 ? valence - 1 : k - 1);
        const uint32_t after = first + uint32_t(k + 1 == valence ? 0 : k + 1);
        const int32_t *neighbours = FGraph.Neighbours.data();
        Due(x, before);
        Due(x, after);
        Due(neighbours[before], FFar[before].Slot);
        Due(neighbours[after], FFar[after].Slot);
    }

    void Touch(int32_t x, int32_t k)
    {
        const TCGraphVertex &vertex = FGraph.Vertices[x];
        Touch(x, vertex.First, vertex.Valence, k);
    }

    // Counts off a slot of x whose flag was `before` and is now set.
    void Decided(int32_t x, int16_t before)
    {
        if (before == TC_FLAG_UNDECIDED)
            --FDue[size_t(x)];
        if (Undecided(before))
            --FOpen[size_t(x)];
    }

    // 0 or 1 when the flag of v's slot i follows from its two triangles, else -1.
    // i is a slot of v and j the slot of w that points back, both in range,
    // so the neighbouring slots wrap by one step at most.
    int Infer(int32_t v, int32_t i, int32_t w, int32_t j) const
    {
        const TCGraphVertex &vertex = FGraph.Vertices[v], &other = FGraph.Vertices[w];
        const int32_t before = i == 0 ? vertex.Valence - 1 : i - 1;
        const int32_t after = i + 1 == vertex.Valence ? 0 : i + 1;
        const uint8_t *classes = FSlotClass.get() + vertex.First;
        const int a = classes[before], b = classes[i];
        if (a == 3 || b == 3)
            return 1;
        const int16_t *flags = FGraph.Flags.data() + vertex.First,
                      *otherFlags = FGraph.Flags.data() + other.First;
        const int16_t a1 = flags[before], a2 = otherFlags[j + 1 == other.Valence ? 0 : j + 1];
        const int16_t b1 = flags[after], b2 = otherFlags[j == 0 ? other.Valence - 1 : j - 1];
        return Rules(a, b, a1, a2, b1, b2);
    }

    // Infer for the incremental way, on pooled slot indices: s, the slots
    // before and after it around its vertex.
    int InferSlot(uint32_t s, uint32_t before, uint32_t after) const
    {
        const uint8_t *classes = FSlotClass.get();
        const int a = classes[before], b = classes[s];
        if (a == 3 || b == 3)
            return 1;
        const int16_t *flags = FGraph.Flags.data();
        const TCFarSlot &far = FFar[s];
        return Rules(a, b, flags[before], flags[far.After()], flags[after], flags[far.Before()]);
    }

    // The inference of a slot from the classes a and b of its triangles
    // before and after it, and the flags of their other edges (a1, a2: the
    // edges at the slot's own vertex and at its neighbour in the triangle
    // before; b1, b2 in the triangle after).
    static int Rules(int a, int b, int16_t a1, int16_t a2, int16_t b1, int16_t b2)
    {
        // Two halves of a quad, the common case: the chain below shortened.
        if (a == 2 && b == 2) {
            if (a1 == 0 || a2 == 0 || b1 == 0 || b2 == 0)
                return 1;
            return (a1 == 1 && a2 == 1) || (b1 == 1 && b2 == 1) ? 0 : -1;
        }
        if (a == 2 && (a1 == 0 || a2 == 0))
            return 1;
        if (b == 2 && (b1 == 0 || b2 == 0))
            return 1;
        if (a == 1 && (a1 == 1 || a2 == 1))
            return 0;
        if (b == 1 && (b1 == 1 || b2 == 1))
            return 0;
        if (a == 2 && a1 == 1 && a2 == 1)
            return 0;
        if (b == 2 && b1 == 1 && b2 == 1)
            return 0;
        if (a == 1 && a1 == 0 && a2 == 0)
            return 1;
        if (b == 1 && b1 == 0 && b2 == 0)
            return 1;
        return -1;
    }

    bool Settle(int32_t v)
    {
        // The slot arrays never grow while settling, so their addresses hold.
        TCGraphVertex &vertex = FGraph.Vertices[v];
        const int32_t valence = vertex.Valence;
        int16_t *flags = FGraph.Flags.data() + vertex.First;
        const int32_t *neighbours = FGraph.Neighbours.data() + vertex.First;
        const int32_t *reverse = FReverse.data() + vertex.First;
        for (;;) {
            bool undecided = false, inferred = false;
            for (int32_t i = 0; i < valence; ++i) {
                if (!Undecided(flags[i]))
                    continue;
                undecided = true;
                const int32_t w = neighbours[i];
                const int32_t j = reverse[i];
                if (j < 0)
                    return false;
                const int r = Infer(v, i, w, j);
                if (r < 0)
                    continue;
                if (FEncoding && flags[i] + 2 != r)
                    return false; // the classes contradict the flags
                flags[i] = static_cast<int16_t>(r);
                FGraph.Flag(w, j) = static_cast<int16_t>(r);
                if (Steps != nullptr)
                    Steps->push_back((vertex.First + uint32_t(i)) * 2 + uint32_t(r));
                inferred = true;
                if (FGraph.Vertices[w].Mark == 2) {
                    FGraph.Vertices[w].Mark = 1;
                    FStack.push_back(w);
                }
            }
            if (!undecided) {
                vertex.Mark = 3;
                ++FFinished;
                return true;
            }
            if (!inferred) {
                vertex.Mark = 2;
                return true;
            }
        }
    }

    // Settle for the incremental way: the passes check only the due slots,
    // and end as Settle's do, when a pass would find nothing due.
    bool SettleIncremental(int32_t v)
    {
        TCGraphVertex &vertex = FGraph.Vertices[v];
        const int32_t valence = vertex.Valence;
        const uint32_t first = vertex.First, end = first + uint32_t(valence);
        int16_t *allFlags = FGraph.Flags.data();
        const int32_t *allNeighbours = FGraph.Neighbours.data();
        const TCFarSlot *far = FFar.get();
        int32_t &due = FDue[size_t(v)];
        int32_t &open = FOpen[size_t(v)];
        while (due > 0) {
            uint32_t before = end - 1;
            for (uint32_t s = first; s < end; before = s++) {
                if (allFlags[s] != TC_FLAG_UNDECIDED)
                    continue;
                allFlags[s] = TC_FLAG_WAITING;
                --due;
                const uint32_t after = s + 1 == end ? first : s + 1;
                const int r = InferSlot(s, before, after);
                if (r < 0) {
                    // With nothing due the rest of the pass would find nothing.
                    if (due == 0)
                        break;
                    continue;
                }
                allFlags[s] = static_cast<int16_t>(r);
                --open;
                const int32_t w = allNeighbours[s];
                const TCFarSlot &back = far[s];
                int16_t &farFlag = allFlags[back.Slot];
                Decided(w, farFlag);
                farFlag = static_cast<int16_t>(r);
                if (Steps != nullptr)
                    Steps->push_back(s * 2 + uint32_t(r));
                // What reads either flag is due (Touch on both sides).
                Due(v, before);
                Due(v, after);
                Due(allNeighbours[before], far[before].Slot);
                Due(allNeighbours[after], far[after].Slot);
                const uint32_t backBefore = back.Before(), backAfter = back.After();
                Due(w, backBefore);
                Due(w, backAfter);
                Due(allNeighbours[backBefore], far[backBefore].Slot);
                Due(allNeighbours[backAfter], far[backAfter].Slot);
                if (FGraph.Vertices[w].Mark == 2) {
                    FGraph.Vertices[w].Mark = 1;
                    FStack.push_back(w);
                }
                if (due == 0)
                    break;
            }
        }
        if (open == 0) {
            vertex.Mark = 3;
            ++FFinished;
        } else {
            vertex.Mark = 2;
        }
        return true;
    }

    TCGraph &FGraph;
    const std::vector<int32_t> &FOrder;
    bool FEncoding;
    const std::vector<uint8_t> &FClasses;
    std::vector<int32_t> FStack;
    std::vector<int32_t> FReverse;
    std::unique_ptr<uint8_t[]> FSlotClass;
    bool FIncremental = false;
    // Pooled index of each slot's far slot and the slots after and before it
    // around its vertex, when incremental. Those are the next and the
    // previous slot but at the ends of the ring, where `Wrap` holds the step
    // to the other end (positive at the first slot, negative at the last).
    struct TCFarSlot
    {
        uint32_t Slot;
        int32_t Wrap;
        uint32_t After() const { return Wrap < 0 ? Slot + uint32_t(Wrap) : Slot + 1; }
        uint32_t Before() const { return Wrap > 0 ? Slot + uint32_t(Wrap) : Slot - 1; }
    };
    std::unique_ptr<TCFarSlot[]> FFar;
    std::vector<int32_t> FOpen;      // per vertex, slots not yet settled, when incremental
    std::unique_ptr<int32_t[]> FDue; // per vertex, slots due a check, when incremental
    size_t FFinished = 0;
};

// Sets the flags that follow from the dummies for the full way: 0 for a
// slot of a dummy or towards one, 1 beside a dummy, the rest open.
void SetFlagsFromDummies(TCGraph &graph)
{
    std::vector<uint8_t> dummy;
    for (int32_t v = 0; v < static_cast<int32_t>(graph.Vertices.size()); ++v) {
        const TCGraphVertex &vertex = graph.Vertices[v];
        const int32_t valence = vertex.Valence;
        int16_t *flags = graph.Flags.data() + vertex.First;
        if (vertex.Kind == TC_KIND_DUMMY) {
            std::fill(flags, flags + valence, int16_t(0));
            continue;
        }
        const int32_t *neighbours = graph.Neighbours.data() + vertex.First;
        dummy.resize(size_t(valence));
        for (int32_t i = 0; i < valence; ++i)
            dummy[size_t(i)] = graph.IsDummy(neighbours[i]) ? 1 : 0;
        for (int32_t i = 0; i < valence; ++i) {
            int16_t flag = 0;
            if (!dummy[size_t(i)]) {
                const bool besideDummy = dummy[size_t(i == 0 ? valence - 1 : i - 1)] ||
                                         dummy[size_t(i + 1 == valence ? 0 : i + 1)];
                flag = besideDummy ? 1 : TC_FLAG_UNDECIDED;
            }
            flags[i] = flag;
        }
    }
}

} // namespace

std::vector<uint8_t> TCClassesInOrder(const TCGraph &graph, const std::vector<int32_t> &order,
                                      const std::vector<uint8_t> &classByTriangle)
{
    std::vector<uint8_t> classes;
    for (int32_t v : order) {
        const int32_t own = graph.Vertices[v].Order;
        for (int32_t i = 0; i < graph.Valence(v); ++i) {
            const int32_t a = graph.Neighbour(v, i), b = graph.Neighbour(v, graph.Wrap(v, i + 1));
            if (!graph.IsReal(a) || !graph.IsReal(b) || graph.Vertices[a].Order <= own ||
                graph.Vertices[b].Order <= own)
                continue;
            const int32_t corner = graph.Corner(v, i);
            classes.push_back(
                corner >= 0 && size_t(corner / 3) < classByTriangle.size() ? classByTriangle[corner / 3] : 0);
        }
    }
    return classes;
}

bool TCEncodePolygonEdges(TCGraph &graph, const std::vector<int32_t> &order,
                          const std::vector<uint8_t> &classByTriangle, std::vector<uint8_t> &bits)
{
    for (int32_t v : order) {
        const int32_t valence = graph.Valence(v);
        for (int32_t i = 0; i < valence; ++i) {
            if (graph.IsReal(graph.Neighbour(v, graph.Wrap(v, i - 1))) &&
                graph.IsReal(graph.Neighbour(v, i)) &&
                graph.IsReal(graph.Neighbour(v, graph.Wrap(v, i + 1))) &&
                !TCEdgeSettler::Undecided(graph.Flag(v, i)))
                graph.Flag(v, i) = static_cast<int16_t>(graph.Flag(v, i) - 2);
        }
    }
    bits.clear();
    TCEdgeSettler settler(graph, order, true, classByTriangle);
    settler.Prepare();
    return settler.Run([&](int32_t v, int32_t i, int32_t w, int32_t j) {
        const int16_t flag = static_cast<int16_t>(graph.Flag(v, i) + 2);
        graph.Flag(v, i) = flag;
        graph.Flag(w, j) = flag;
        bits.push_back(static_cast<uint8_t>(flag));
        return true;
    });
}

bool TCDecodePolygonEdges(TCGraph &graph, const std::vector<int32_t> &order,
                          const std::vector<uint8_t> &classes, const std::vector<uint8_t> &bits,
                          std::vector<int32_t> *reverse, TCSettleTrace *trace, std::vector<int32_t> *backs)
{
    const bool allThree = std::all_of(classes.begin(), classes.end(), [](uint8_t c) { return c == 3; });
    if (allThree) {
        // Every real edge is a face edge.
        for (size_t v = 0; v < graph.Vertices.size(); ++v) {
            const TCGraphVertex &vertex = graph.Vertices[v];
            const bool real = vertex.Kind != TC_KIND_DUMMY;
            for (int32_t i = 0; i < vertex.Valence; ++i) {
                const int32_t w = graph.Neighbours[vertex.First + i];
                graph.Flags[vertex.First + i] = static_cast<int16_t>(real && graph.IsReal(w) ? 1 : 0);
            }
        }
        return bits.empty();
    }
    const bool incremental = trace == nullptr || trace->AllowIncremental;
    size_t next = 0;
    TCEdgeSettler settler(graph, order, false, classes);
    if (!incremental || !settler.PrepareIncremental(backs)) {
        SetFlagsFromDummies(graph);
        settler.Prepare();
    }
    if (trace != nullptr) {
        trace->UsedIncremental = settler.Incremental();
        settler.Steps = &trace->Steps;
    }
    const bool ok = settler.Run([&](int32_t v, int32_t i, int32_t w, int32_t j) {
        if (next >= bits.size())
            return false;
        graph.Flag(v, i) = bits[next];
        graph.Flag(w, j) = bits[next];
        ++next;
        return true;
    });
    if (!ok && settler.Incremental())
        std::replace(graph.Flags.begin(), graph.Flags.end(), TC_FLAG_WAITING, TC_FLAG_UNDECIDED);
    if (reverse != nullptr)
        settler.TakeReverse(*reverse);
    return ok && next == bits.size();
}

std::vector<int32_t> TCEncodeSplitPairs(TCGraph &graph, const std::vector<int32_t> &order)
{
    std::vector<int32_t> pairs;
    int32_t largestId = -1;
    for (int32_t v : order)
        largestId = std::max(largestId, graph.Vertices[v].VertexId);
    std::vector<int32_t> firstWithId(size_t(largestId + 1), -1);
    for (size_t i = 0; i < order.size(); ++i) {
        TCGraphVertex &vertex = graph.Vertices[order[i]];
        int32_t &first = firstWithId[vertex.VertexId];
        if (first < 0) {
            first = static_cast<int32_t>(i);
            vertex.Primary = -1;
        } else {
            vertex.Primary = order[first];
            pairs.push_back(static_cast<int32_t>(i));
            pairs.push_back(first);
        }
    }
    return pairs;
}

int64_t TCDecodeSplitPairs(TCGraph &graph, const std::vector<int32_t> &order,
                           const std::vector<int32_t> &pairs)
{
    if (pairs.size() % 2 != 0)
        return -1;
    for (size_t p = 0; p < pairs.size(); p += 2) {
        const int32_t copy = pairs[p], primary = pairs[p + 1];
        if (copy < 0 || primary < 0 || size_t(copy) >= order.size() || primary >= copy)
            return -1;
        graph.Vertices[order[copy]].Primary = order[primary];
    }
    int64_t next = 0;
    for (int32_t v : order) {
        TCGraphVertex &vertex = graph.Vertices[v];
        if (vertex.Primary < 0)
            vertex.VertexId = static_cast<int32_t>(next++);
        else
            vertex.VertexId = graph.Vertices[vertex.Primary].VertexId;
    }
    return next;
}

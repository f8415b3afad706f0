#include "tctopology.h"

#include "tcentropy.h"

#include <algorithm>
#include <memory>

namespace {

// 32 bytes, so that an entry is found from its index by a shift.
struct alignas(32) TCActiveEntry
{
    int32_t Vertex;
    int32_t Free, Front, Back;
    int32_t Prev, Next;
    bool Removed = false;
};

struct TCActiveList
{
    int32_t Focus = -1;
    int32_t Count = 0;
    int32_t Prev = -1, Next = -1;
};

// The chain of active lists of one component; its head is the current list.
// With `Linking` set (decoder) every change that closes a triangle also
// writes the neighbour slots it decides.
class TCActiveLists
{
  public:
    TCActiveLists(TCGraph &graph, bool linking) : FGraph(graph), FLinking(linking) {}

    std::vector<TCActiveEntry> Entries;
    std::vector<TCActiveList> Lists;
    int32_t Head = -1;
    bool Failed = false;

    void OpenChain()
    {
        Entries.clear();
        FFree.clear();
        Lists.clear();
        Lists.push_back(TCActiveList());
        Head = 0;
    }

    // A new entry in the room of one that left its list, so that the entries
    // in use stay as few as the vertices on the lists.
    int32_t NewEntry(const TCActiveEntry &entry)
    {
        if (FFree.empty()) {
            Entries.push_back(entry);
            return static_cast<int32_t>(Entries.size() - 1);
        }
        const int32_t e = FFree.back();
        FFree.pop_back();
        Entries[e] = entry;
        return e;
    }

    void FreeEntry(int32_t e)
    {
        if (Entries[e].Removed)
            return;
        Entries[e].Removed = true;
        FFree.push_back(e);
    }

    // Inserts a new entry just before the list's focus (or as its only entry).
    int32_t Append(int32_t list, int32_t vertex, int32_t front, int32_t back, int32_t free)
    {
        const int32_t e = NewEntry({vertex, free, front, back, -1, -1, false});
        Entries[e].Prev = Entries[e].Next = e;
        TCActiveList &l = Lists[list];
        if (l.Focus < 0) {
            l.Focus = e;
        } else {
            const int32_t focus = l.Focus;
            const int32_t prev = Entries[focus].Prev;
            Entries[e].Prev = prev;
            Entries[e].Next = focus;
            Entries[prev].Next = e;
            Entries[focus].Prev = e;
        }
        ++l.Count;
        return e;
    }

    void Unlink(int32_t list)
    {
        TCActiveList &l = Lists[list];
        if (l.Prev >= 0)
            Lists[l.Prev].Next = l.Next;
        if (l.Next >= 0)
            Lists[l.Next].Prev = l.Prev;
        if (Head == list)
            Head = l.Next;
        l.Prev = l.Next = -1;
        l.Count = 0;
        l.Focus = -1;
    }

    void InsertAfterHead(int32_t list)
    {
        TCActiveList &l = Lists[list];
        l.Prev = Head;
        l.Next = Lists[Head].Next;
        if (l.Next >= 0)
            Lists[l.Next].Prev = list;
        Lists[Head].Next = list;
    }

    bool SetSlot(int32_t v, int32_t k, int32_t w)
    {
        if (k < 0 || k >= FGraph.Valence(v)) {
            Failed = true;
            return false;
        }
        FGraph.Neighbour(v, k) = w;
        return true;
    }

    // Removes entries without free slots; a list of three entries with one
    // of them full is a closed triangle and goes away whole. Only the entries
    // an operation just changed can have run out of free slots, so only they
    // are looked at; the focus ends on the first remaining entry at or after
    // where it was, as a full walk around the list would leave it.
    void CloseLoop(int32_t list, std::initializer_list<int32_t> changed)
    {
        // An entry with free slots left is not looked at; were it to run
        // out later, that is through the removal of a neighbour, which
        // looks at it again.
        FPending.clear();
        for (int32_t e : changed)
            if (Entries[e].Free <= 0)
                FPending.push_back(e);
        while (!FPending.empty()) {
            const int32_t x = FPending.back();
            FPending.pop_back();
            TCActiveEntry &X = Entries[x];
            if (X.Removed || X.Free > 0)
                continue;
            TCActiveList &l = Lists[list];
            if (X.Free < 0 || l.Count < 3) {
                Failed = true;
                return;
            }
            if (l.Count == 3) {
                const int32_t p = X.Prev, n = X.Next;
                Unlink(list);
                FreeEntry(p);
                FreeEntry(n);
                FreeEntry(x);
                return;
            }
            const int32_t p = X.Prev, n = X.Next;
            TCActiveEntry &prev = Entries[p];
            TCActiveEntry &next = Entries[n];
            if (prev.Free <= 0 || next.Free <= 0) {
                Failed = true;
                return;
            }
            if (FLinking) {
                if (!SetSlot(prev.Vertex, prev.Back, next.Vertex) ||
                    !SetSlot(next.Vertex, next.Front, prev.Vertex))
                    return;
            }
            --prev.Free;
            --prev.Back;
            ++next.Front;
            --next.Free;
            prev.Next = n;
            next.Prev = p;
            FreeEntry(x);
            if (l.Focus == x)
                l.Focus = n;
            --l.Count;
            if (prev.Free <= 0)
                FPending.push_back(p);
            if (next.Free <= 0)
                FPending.push_back(n);
        }
    }

    // Joins the focus F of the current list to slot k of entry E. E lies p
    // entries after F on the current list (split) or on list `other` (merge).
    // Returns the first of the two entries it makes (F2) and sets `e2` to the
    // second (E2, which follows it).
    int32_t Join(int32_t e, int32_t k, int32_t p, int32_t other, int32_t &e2)
    {
        const int32_t f = Lists[Head].Focus;
        const TCActiveEntry F = Entries[f];
        const TCActiveEntry E = Entries[e];
        const int32_t f2 = NewEntry({F.Vertex, 0, F.Front + 1, F.Front, F.Prev, -1, false});
        e2 = NewEntry({E.Vertex, E.Free - k - 1, E.Front + k + 1, E.Back, f2, E.Next, false});
        Entries[f2].Next = e2;
        Entries[F.Prev].Next = f2;
        Entries[E.Next].Prev = e2;
        TCActiveEntry &fe = Entries[f];
        fe.Free -= 1;
        fe.Front += 1;
        fe.Prev = e;
        TCActiveEntry &ee = Entries[e];
        ee.Free = k;
        ee.Back = E.Front + k - 1;
        ee.Next = f;
        if (other < 0) {
            const int32_t oldCount = Lists[Head].Count;
            Lists[Head].Count = p + 1;
            const int32_t list = static_cast<int32_t>(Lists.size());
            Lists.push_back(TCActiveList());
            Lists[list].Focus = f2;
            Lists[list].Count = oldCount - p + 1;
            InsertAfterHead(list);
        } else {
            Lists[Head].Count += Lists[other].Count + 2;
            Unlink(other);
        }
        return f2;
    }

    int32_t ListAt(uint32_t number) const
    {
        int32_t list = Head;
        for (uint32_t i = 0; i < number && list >= 0; ++i)
            list = Lists[list].Next;
        return list;
    }

  private:
    TCGraph &FGraph;
    bool FLinking;
    std::vector<int32_t> FPending;
    std::vector<int32_t> FFree;
};

void EmitVertex(TCGraph &graph, int32_t v, std::vector<TCCommand> &commands, std::vector<int32_t> &order)
{
    TCCommand command;
    command.Value = static_cast<uint32_t>(graph.Valence(v));
    if (graph.IsDummy(v)) {
        command.Kind = TC_COMMAND_ADD_DUMMY;
    } else {
        command.Kind = TC_COMMAND_ADD;
        order.push_back(v);
    }
    commands.push_back(command);
    graph.Vertices[v].Mark = 2;
}

} // namespace

bool TCEncodeConnectivity(TCGraph &graph, int64_t toCode, std::vector<TCCommand> &commands,
                          std::vector<int32_t> &order)
{
    commands.clear();
    order.clear();
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = 1;
    TCActiveLists lists(graph, false);
    lists.Entries.reserve(graph.Vertices.size() + 8);
    const int32_t vertexCount = static_cast<int32_t>(graph.Vertices.size());
    int32_t scan = 0;
    int64_t conquered = 0;
    while (conquered < toCode) {
        lists.OpenChain();
        int32_t v = scan;
        while (v < vertexCount && (graph.Vertices[v].Mark != 1 || graph.Valence(v) < 2))
            ++v;
        if (v >= vertexCount)
            return false;
        scan = v + 1;
        const int32_t a = graph.Neighbour(v, graph.Valence(v) - 1);
        const int32_t b = graph.Neighbour(v, 0);
        const int32_t va = graph.SlotOf(a, v);
        if (va < 0)
            return false;
        graph.Rotate(a, va);
        const int32_t ab = graph.SlotOf(b, a);
        if (ab < 0)
            return false;
        graph.Rotate(b, ab);
        for (const int32_t x : {v, a, b}) {
            const int32_t valence = graph.Valence(x);
            lists.Append(0, x, 1, valence - 2, valence - 2);
            EmitVertex(graph, x, commands, order);
        }
        conquered += 3;

        while (lists.Head >= 0) {
            const int32_t head = lists.Head;
            const int32_t f = lists.Lists[head].Focus;
            const TCActiveEntry F = lists.Entries[f];
            const int32_t w = graph.Neighbour(F.Vertex, F.Front);
            if (graph.Vertices[w].Mark == 1) {
                const int32_t p = F.Prev;
                const int32_t pw = graph.SlotOf(w, lists.Entries[p].Vertex);
                if (pw < 0)
                    return false;
                graph.Rotate(w, pw);
                const int32_t valence = graph.Valence(w);
                const int32_t we = lists.Append(head, w, 1, valence - 2, valence - 2);
                TCActiveEntry &fe = lists.Entries[f];
                ++fe.Front;
                --fe.Free;
                TCActiveEntry &pe = lists.Entries[p];
                --pe.Back;
                --pe.Free;
                EmitVertex(graph, w, commands, order);
                ++conquered;
                lists.CloseLoop(head, {f, p, we});
                if (lists.Failed)
                    return false;
                continue;
            }

            // w is on some active list: find the entry and the slot that meets F.
            int32_t foundList = -1, foundEntry = -1, foundSlot = -1;
            uint32_t listNumber = 0, offset = 0;
            for (int32_t list = head; list >= 0 && foundEntry < 0;
                 list = lists.Lists[list].Next, ++listNumber) {
                offset = 0;
                int32_t e = lists.Lists[list].Focus;
                for (int32_t i = 0; i < lists.Lists[list].Count; ++i, e = lists.Entries[e].Next) {
                    const TCActiveEntry &E = lists.Entries[e];
                    if (E.Vertex == w) {
                        for (int32_t k = 0; k < E.Free; ++k) {
                            if (graph.Neighbour(w, E.Front + k) == F.Vertex) {
                                foundList = list;
                                foundEntry = e;
                                foundSlot = k;
                                break;
                            }
                        }
                        if (foundEntry >= 0) {
                            offset += static_cast<uint32_t>(foundSlot);
                            break;
                        }
                    }
                    offset += static_cast<uint32_t>(E.Free);
                }
                if (foundEntry >= 0)
                    break;
            }
            if (foundEntry < 0)
                return false;

            TCCommand command;
            if (foundList == head) {
                // The split offset counts free slots from two entries after F.
                uint32_t splitOffset = 0;
                int32_t position = 2;
                int32_t e = lists.Entries[F.Next].Next;
                while (e != foundEntry) {
                    splitOffset += static_cast<uint32_t>(lists.Entries[e].Free);
                    e = lists.Entries[e].Next;
                    ++position;
                    if (e == f)
                        return false;
                }
                splitOffset += static_cast<uint32_t>(foundSlot);
                int32_t e2 = -1;
                const int32_t f2 = lists.Join(foundEntry, foundSlot, position, -1, e2);
                command.Kind = TC_COMMAND_SPLIT;
                command.SplitOffset = splitOffset;
                commands.push_back(command);
                lists.CloseLoop(lists.Lists[head].Next, {f2, e2});
                if (lists.Failed)
                    return false;
                lists.CloseLoop(head, {f, foundEntry});
            } else {
                int32_t e2 = -1;
                const int32_t f2 = lists.Join(foundEntry, foundSlot, 0, foundList, e2);
                command.Kind = TC_COMMAND_MERGE;
                command.MergeList = listNumber;
                command.MergeOffset = offset;
                commands.push_back(command);
                lists.CloseLoop(head, {f, foundEntry, f2, e2});
            }
            if (lists.Failed)
                return false;
        }
    }
    for (size_t i = 0; i < order.size(); ++i)
        graph.Vertices[order[i]].Order = static_cast<int32_t>(i);
    return true;
}

bool TCDecodeConnectivity(const std::vector<TCCommandRun> &runs, uint64_t vertexCount, TCGraph &graph,
                          std::vector<int32_t> &order)
{
    // The runs are read in place: a run of adds stands for that many
    // commands, every other run for one.
    size_t run = 0;
    uint32_t used = 0;
    const auto exhausted = [&]() {
        while (run < runs.size() && used >= (runs[run].Kind == TC_COMMAND_ADD ? runs[run].Repeat : 1u)) {
            ++run;
            used = 0;
        }
        return run >= runs.size();
    };
    const auto take = [&]() -> const TCCommandRun & {
        ++used;
        return runs[run];
    };
    graph = TCGraph();
    order.clear();
    if (vertexCount > TC_MAX_DECODE_VERTICES)
        return false;
    graph.Vertices.resize(vertexCount);
    uint64_t totalSlots = 0;
    for (const TCCommandRun &r : runs) {
        const uint64_t count = r.Kind == TC_COMMAND_ADD ? r.Repeat : 1;
        totalSlots += (r.Kind == TC_COMMAND_ADD || r.Kind == TC_COMMAND_ADD_DUMMY) ? count * r.Value : 0;
        if (totalSlots > TC_MAX_DECODE_SLOTS)
            return false;
    }
    // Room for every slot is made up front; each vertex takes the next
    // `valence` slots as it is created, and the arrays are filled out ahead of
    // it in growing steps, so that commands which fail early cost little.
    graph.ReserveSlots(totalSlots);
    order.reserve(vertexCount);
    int64_t realCursor = 0, dummyCursor = static_cast<int64_t>(vertexCount) - 1;
    uint64_t slots = 0;
    TCActiveLists lists(graph, true);

    const auto create = [&](const TCCommandRun &command) -> int32_t {
        if (command.Kind != TC_COMMAND_ADD && command.Kind != TC_COMMAND_ADD_DUMMY)
            return -1;
        // A ring holds distinct vertices, so no valence exceeds the vertex count.
        if (command.Value < 2 || command.Value > vertexCount || realCursor > dummyCursor)
            return -1;
        slots += command.Value;
        if (slots > TC_MAX_DECODE_SLOTS)
            return -1;
        const bool dummy = command.Kind == TC_COMMAND_ADD_DUMMY;
        const int32_t v = static_cast<int32_t>(dummy ? dummyCursor-- : realCursor++);
        TCGraphVertex &vertex = graph.Vertices[v];
        vertex.Index = static_cast<uint32_t>(v);
        vertex.Kind = dummy ? TC_KIND_DUMMY : TC_KIND_INTERIOR;
        vertex.Mark = 1;
        vertex.VertexId = dummy ? -1 : static_cast<int32_t>(order.size());
        if (slots > graph.Neighbours.size()) {
            const size_t size =
                std::min<uint64_t>(totalSlots, std::max<uint64_t>(slots, 2 * graph.Neighbours.size()));
            graph.Neighbours.resize(size, -1);
            graph.Corners.resize(size, -1);
            graph.Flags.resize(size, TC_FLAG_UNDECIDED);
        }
        vertex.First = static_cast<uint32_t>(slots - command.Value);
        vertex.Valence = static_cast<int32_t>(command.Value);
        if (!dummy) {
            vertex.Order = static_cast<int32_t>(order.size());
            order.push_back(v);
        }
        return v;
    };
    // Walks from two entries after `from` over free slots to (entry, slot).
    const auto locate = [&](int32_t list, int32_t from, uint32_t offset, int32_t &entry, int32_t &slot,
                            int32_t &position) -> bool {
        int32_t e = lists.Entries[lists.Entries[from].Next].Next;
        position = 2;
        for (int32_t i = 0; i < lists.Lists[list].Count; ++i) {
            const TCActiveEntry &E = lists.Entries[e];
            if (E.Free < 0)
                return false;
            if (offset < static_cast<uint32_t>(E.Free)) {
                entry = e;
                slot = static_cast<int32_t>(offset);
                return true;
            }
            offset -= static_cast<uint32_t>(E.Free);
            e = E.Next;
            ++position;
        }
        return false;
    };

    while (realCursor <= dummyCursor) {
        lists.OpenChain();
        for (int i = 0; i < 3; ++i) {
            if (exhausted())
                return false;
            const int32_t v = create(take());
            if (v < 0)
                return false;
            const int32_t valence = graph.Valence(v);
            const int32_t e = lists.Append(0, v, 0, valence - 1, valence);
            TCActiveEntry &E = lists.Entries[e];
            const int32_t prev = lists.Entries[E.Prev].Vertex;
            const int32_t nextVertex = lists.Entries[E.Next].Vertex;
            graph.Neighbour(v, E.Front++) = prev;
            graph.Neighbour(v, E.Back--) = nextVertex;
            E.Free -= 2;
            TCActiveEntry &P = lists.Entries[E.Prev];
            TCActiveEntry &N = lists.Entries[E.Next];
            if (!lists.SetSlot(P.Vertex, P.Back + 1, v) || !lists.SetSlot(N.Vertex, N.Front - 1, v))
                return false;
        }
        while (lists.Head >= 0) {
            if (exhausted())
                return false;
            const TCCommandRun &command = take();
            const int32_t head = lists.Head;
            const int32_t f = lists.Lists[head].Focus;
            if (command.Kind == TC_COMMAND_ADD || command.Kind == TC_COMMAND_ADD_DUMMY) {
                const int32_t w = create(command);
                if (w < 0)
                    return false;
                const int32_t p = lists.Entries[f].Prev;
                const int32_t valence = graph.Valence(w);
                const int32_t e = lists.Append(head, w, 0, valence - 1, valence);
                TCActiveEntry &W = lists.Entries[e];
                graph.Neighbour(w, W.Front++) = lists.Entries[p].Vertex;
                graph.Neighbour(w, W.Back--) = lists.Entries[f].Vertex;
                W.Free -= 2;
                TCActiveEntry &F = lists.Entries[f];
                if (F.Free <= 0 || !lists.SetSlot(F.Vertex, F.Front, w))
                    return false;
                ++F.Front;
                --F.Free;
                TCActiveEntry &P = lists.Entries[p];
                if (P.Free <= 0 || !lists.SetSlot(P.Vertex, P.Back, w))
                    return false;
                --P.Back;
                --P.Free;
                lists.CloseLoop(head, {f, p, e});
            } else if (command.Kind == TC_COMMAND_SPLIT || command.Kind == TC_COMMAND_MERGE) {
                const bool split = command.Kind == TC_COMMAND_SPLIT;
                const int32_t list = split ? head : lists.ListAt(command.MergeList);
                if (list < 0 || (!split && list == head))
                    return false;
                int32_t e = -1, k = -1, position = 0;
                const int32_t from =
                    split ? f : lists.Entries[lists.Entries[lists.Lists[list].Focus].Prev].Prev;
                const uint32_t offset = split ? command.SplitOffset : command.MergeOffset;
                if (!locate(list, from, offset, e, k, position))
                    return false;
                if (split && position > lists.Lists[head].Count - 2)
                    return false;
                TCActiveEntry &F = lists.Entries[f];
                if (F.Free <= 0 || e == f)
                    return false;
                const TCActiveEntry &E = lists.Entries[e];
                if (!lists.SetSlot(F.Vertex, F.Front, E.Vertex) ||
                    !lists.SetSlot(E.Vertex, E.Front + k, F.Vertex))
                    return false;
                int32_t e2 = -1;
                const int32_t f2 = lists.Join(e, k, position, split ? -1 : list, e2);
                if (split) {
                    lists.CloseLoop(lists.Lists[head].Next, {f2, e2});
                    if (lists.Failed)
                        return false;
                    lists.CloseLoop(head, {f, e});
                } else {
                    lists.CloseLoop(head, {f, e, f2, e2});
                }
            } else {
                return false;
            }
            if (lists.Failed)
                return false;
        }
    }
    if (!exhausted())
        return false;
    // Every slot must have been linked. The vertices own the first `slots`
    // slots between them, so they are checked in one sweep.
    const int32_t *allNeighbours = graph.Neighbours.data();
    bool unlinked = false;
    for (uint64_t s = 0; s < slots; ++s)
        unlinked |= allNeighbours[s] < 0;
    if (unlinked)
        return false;
    // A real vertex beside a dummy is on a boundary.
    if (dummyCursor + 1 == static_cast<int64_t>(vertexCount))
        return true;
    TCGraphVertex *vertices = graph.Vertices.data();
    for (TCGraphVertex &vertex : graph.Vertices) {
        if (vertex.Kind == TC_KIND_DUMMY)
            continue;
        const int32_t *ring = allNeighbours + vertex.First;
        for (int32_t k = 0; k < vertex.Valence; ++k) {
            if (vertices[ring[k]].Kind == TC_KIND_DUMMY) {
                vertex.Kind = TC_KIND_BOUNDARY;
                break;
            }
        }
    }
    return true;
}

std::vector<TCCommandRun> TCCompactCommands(const std::vector<TCCommand> &commands)
{
    std::vector<TCCommandRun> runs;
    for (const TCCommand &c : commands) {
        if (c.Kind == TC_COMMAND_ADD && !runs.empty() && runs.back().Kind == TC_COMMAND_ADD &&
            runs.back().Value == c.Value) {
            ++runs.back().Repeat;
            continue;
        }
        TCCommandRun run;
        run.Kind = c.Kind;
        run.Value = c.Value;
        run.SplitOffset = c.SplitOffset;
        run.MergeList = c.MergeList;
        run.MergeOffset = c.MergeOffset;
        runs.push_back(run);
    }
    return runs;
}

std::vector<TCCommand> TCExpandCommandRuns(const std::vector<TCCommandRun> &runs)
{
    std::vector<TCCommand> commands;
    for (const TCCommandRun &r : runs) {
        TCCommand c;
        c.Kind = r.Kind;
        c.Value = r.Value;
        c.SplitOffset = r.SplitOffset;
        c.MergeList = r.MergeList;
        c.MergeOffset = r.MergeOffset;
        commands.insert(commands.end(), r.Kind == TC_COMMAND_ADD ? r.Repeat : 1, c);
    }
    return commands;
}

std::vector<int32_t> TCRunEntries(const std::vector<TCCommandRun> &runs)
{
    std::vector<int32_t> entries;
    for (const TCCommandRun &r : runs) {
        const int32_t valence = static_cast<int32_t>(r.Value);
        switch (r.Kind) {
        case TC_COMMAND_ADD:
            if (r.Repeat < TC_LONG_RUN)
                entries.insert(entries.end(), r.Repeat, 2 * valence);
            else
                entries.push_back(2 * valence + 1);
            break;
        case TC_COMMAND_ADD_DUMMY:
            entries.push_back(-valence);
            break;
        case TC_COMMAND_SPLIT:
            entries.push_back(0);
            break;
        default:
            entries.push_back(1);
            break;
        }
    }
    return entries;
}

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
    bool PrepareIncremental()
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
        for (int32_t v : FOrder) {
            const TCGraphVertex &vertex = vertices[v];
            if (vertex.Kind == TC_KIND_DUMMY || FOpen[size_t(v)] >= 0)
                return false;
            const uint32_t first = vertex.First;
            const int32_t valence = vertex.Valence;
            int32_t *reverse = allReverse + first;
            uint8_t *slotClass = FSlotClass.get() + first;
            int16_t *flags = allFlags + first;
            // Neighbours first: a flag of 0 marks a dummy neighbour until the
            // flags beside it are set. The back slots of an edge are found
            // from the end that comes first and written at both ends, so a
            // back slot found that is written already means a ring that
            // holds a vertex twice.
            int special = 0; // a dummy neighbour or a class-3 triangle
            for (int32_t i = 0; i < valence; ++i) {
                const int32_t w = neighbours[first + uint32_t(i)];
                if (w < 0 || w == v)
                    return false;
                const TCGraphVertex &other = vertices[w];
                const int32_t count = other.Valence;
                int32_t j = reverse[i];
                if (j < 0) {
                    const int32_t *around = neighbours + other.First;
                    j = 0;
                    while (j < count && around[j] != v)
                        ++j;
                    if (j == count || allReverse[other.First + uint32_t(j)] >= 0)
                        return false;
                    reverse[i] = j;
                    allReverse[other.First + uint32_t(j)] = i;
                }
                far[first + uint32_t(i)] = {other.First + uint32_t(j),
                                            other.First + uint32_t(j + 1 == count ? 0 : j + 1),
                                            other.First + uint32_t(j == 0 ? count - 1 : j - 1)};
                const bool dummy = other.Kind == TC_KIND_DUMMY;
                flags[i] = dummy ? int16_t(0) : TC_FLAG_WAITING;
                const int32_t corner = corners[first + uint32_t(i)];
                uint8_t cls = 0;
                if (corner >= 0 && uint32_t(corner) / 3 < classCount)
                    cls = classes[uint32_t(corner) / 3];
                slotClass[i] = cls;
                special |= int(dummy) | int(cls == 3);
            }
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
        return Rules(a, b, flags[before], flags[far.After], flags[after], flags[far.Before]);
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
                Due(w, back.Before);
                Due(w, back.After);
                Due(allNeighbours[back.Before], far[back.Before].Slot);
                Due(allNeighbours[back.After], far[back.After].Slot);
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
    // Pooled index of each slot's far slot and of the slots after and before
    // it around its vertex, when incremental.
    struct TCFarSlot
    {
        uint32_t Slot, After, Before;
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
                          std::vector<int32_t> *reverse, TCSettleTrace *trace)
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
    if (!incremental || !settler.PrepareIncremental()) {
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

uint32_t TCPackTopology(const std::vector<TCTopologyCode> &codes, std::vector<uint8_t> &block)
{
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(2, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    std::vector<std::vector<int32_t>> entries(codes.size());
    uint32_t largest[4] = {0, 0, 0, 0};
    for (size_t m = 0; m < codes.size(); ++m) {
        entries[m] = TCRunEntries(codes[m].Runs);
        writer.PutU32(static_cast<uint32_t>(entries[m].size()));
        for (const TCCommandRun &r : codes[m].Runs) {
            if (r.Kind == TC_COMMAND_ADD)
                largest[0] = std::max(largest[0], r.Repeat);
            else if (r.Kind == TC_COMMAND_SPLIT)
                largest[1] = std::max(largest[1], r.SplitOffset);
            else if (r.Kind == TC_COMMAND_MERGE) {
                largest[2] = std::max(largest[2], r.MergeList);
                largest[3] = std::max(largest[3], r.MergeOffset);
            }
        }
    }
    uint32_t widths[4];
    for (int i = 0; i < 4; ++i) {
        widths[i] = TCBitWidth(uint64_t(largest[i]) + 1);
        writer.PutBits(widths[i], 5);
    }
    std::vector<TCCodedValue> values;
    for (const std::vector<int32_t> &e : entries)
        for (int32_t value : e)
            values.push_back({value, TC_DELTA, 0});
    const uint32_t code = TCEncodeValues(writer, values, 100);
    if (code != TC_OK)
        return code;
    for (const TCTopologyCode &c : codes) {
        for (const TCCommandRun &r : c.Runs) {
            if (r.Kind == TC_COMMAND_ADD && r.Repeat >= TC_LONG_RUN)
                writer.PutBits(r.Repeat, widths[0]);
            else if (r.Kind == TC_COMMAND_SPLIT)
                writer.PutBits(r.SplitOffset, widths[1]);
            else if (r.Kind == TC_COMMAND_MERGE) {
                writer.PutBits(r.MergeList, widths[2]);
                writer.PutBits(r.MergeOffset, widths[3]);
            }
        }
    }
    for (const TCTopologyCode &c : codes) {
        std::vector<uint8_t> notThree, isOne;
        for (uint8_t cls : c.Classes) {
            notThree.push_back(cls != 3);
            if (cls != 3)
                isOne.push_back(cls == 1);
        }
        TCEncodeBitArray(writer, notThree);
        TCEncodeBitArray(writer, isOne);
    }
    for (const TCTopologyCode &c : codes)
        TCEncodeBitArray(writer, c.PolygonBits);
    for (const TCTopologyCode &c : codes) {
        writer.PutU32(static_cast<uint32_t>(c.SplitPairs.size()));
        if (c.SplitPairs.empty())
            continue;
        int32_t largestValue = 1;
        for (int32_t v : c.SplitPairs)
            largestValue = std::max(largestValue, v);
        const uint32_t width = TCBitWidth(uint64_t(largestValue) + 1);
        writer.PutBits(width, 5);
        for (int32_t v : c.SplitPairs)
            writer.PutBits(static_cast<uint32_t>(v), width);
    }
    writer.Finish();
    block = writer.TakeBytes();
    return TC_OK;
}

uint32_t TCUnpackTopology(const uint8_t *bytes, size_t length, std::vector<TCTopologyCode> &codes,
                          uint64_t vertexBudget)
{
    codes.clear();
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 2)
        return TC_ERR;
    const uint32_t modelCount = reader.GetBits(16);
    std::vector<uint32_t> entryCounts(modelCount);
    uint64_t totalEntries = 0;
    for (uint32_t &count : entryCounts) {
        count = reader.GetU32();
        totalEntries += count;
    }
    // Every entry costs at least one bit.
    if (reader.Overrun() || totalEntries > reader.RemainingBits())
        return TC_ERR;
    uint32_t widths[4];
    for (uint32_t &w : widths)
        w = reader.GetBits(5);
    std::vector<TCCodedValue> values(totalEntries);
    if (!TCDecodeValues(reader, values))
        return TC_ERR;

    codes.resize(modelCount);
    size_t next = 0;
    std::vector<uint64_t> slotBound(modelCount, 0);
    for (uint32_t m = 0; m < modelCount; ++m) {
        codes[m].Runs.reserve(entryCounts[m]);
        for (uint32_t i = 0; i < entryCounts[m]; ++i) {
            const int32_t e = values[next++].Value;
            TCCommandRun run;
            if (e > 1) {
                run.Kind = TC_COMMAND_ADD;
                run.Value = static_cast<uint32_t>(e / 2);
                run.Repeat = (e % 2 == 0) ? 1 : 0; // odd entries read their count below
            } else if (e < 0) {
                if (e == INT32_MIN)
                    return TC_ERR;
                run.Kind = TC_COMMAND_ADD_DUMMY;
                run.Value = static_cast<uint32_t>(-e);
            } else {
                run.Kind = e == 0 ? TC_COMMAND_SPLIT : TC_COMMAND_MERGE;
            }
            codes[m].Runs.push_back(run);
        }
    }
    for (TCTopologyCode &c : codes) {
        uint64_t vertices = 0, slots = 0;
        for (TCCommandRun &r : c.Runs) {
            if (r.Kind == TC_COMMAND_ADD && r.Repeat == 0)
                r.Repeat = reader.GetBits(widths[0]);
            else if (r.Kind == TC_COMMAND_SPLIT)
                r.SplitOffset = reader.GetBits(widths[1]);
            else if (r.Kind == TC_COMMAND_MERGE) {
                r.MergeList = reader.GetBits(widths[2]);
                r.MergeOffset = reader.GetBits(widths[3]);
            }
            if (r.Kind == TC_COMMAND_ADD || r.Kind == TC_COMMAND_ADD_DUMMY) {
                const uint64_t repeat = r.Kind == TC_COMMAND_ADD ? r.Repeat : 1;
                vertices += repeat;
                slots += repeat * r.Value;
            }
            if (vertices > TC_MAX_DECODE_VERTICES || slots > TC_MAX_DECODE_SLOTS)
                return TC_ERR;
        }
        c.VertexCount = vertices;
        slotBound[&c - codes.data()] = slots;
        if (vertices > vertexBudget)
            return TC_ERR;
        vertexBudget -= vertices;
    }
    if (reader.Overrun())
        return TC_ERR;
    for (uint32_t m = 0; m < modelCount; ++m) {
        TCTopologyCode &c = codes[m];
        std::vector<uint8_t> notThree, isOne;
        if (!TCDecodeBitArray(reader, notThree, slotBound[m] / 3 + 1))
            return TC_ERR;
        const size_t ones = static_cast<size_t>(std::count(notThree.begin(), notThree.end(), 1));
        if (!TCDecodeBitArray(reader, isOne, ones) || isOne.size() != ones)
            return TC_ERR;
        c.Classes.resize(notThree.size());
        size_t k = 0;
        for (size_t t = 0; t < notThree.size(); ++t)
            c.Classes[t] = notThree[t] ? (isOne[k++] ? 1 : 2) : 3;
    }
    for (uint32_t m = 0; m < modelCount; ++m)
        if (!TCDecodeBitArray(reader, codes[m].PolygonBits, slotBound[m] / 2 + 1))
            return TC_ERR;
    for (uint32_t m = 0; m < modelCount; ++m) {
        const uint32_t count = reader.GetU32();
        if (count == 0)
            continue;
        if (count > 2 * codes[m].VertexCount)
            return TC_ERR;
        const uint32_t width = reader.GetBits(5);
        if (width == 0 || count > reader.RemainingBits() / width)
            return TC_ERR;
        codes[m].SplitPairs.resize(count);
        for (int32_t &v : codes[m].SplitPairs)
            v = static_cast<int32_t>(reader.GetBits(width));
    }
    return reader.Overrun() ? TC_ERR : TC_OK;
}

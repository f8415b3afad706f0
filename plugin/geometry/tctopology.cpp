// Graph building: the conquest of a graph by active lists written as
// traversal commands and the graph rebuilt from them, and the topology block
// that carries the commands, the classes, the edge bits and the split pairs.
#include "tctopology.h"

#include "tcentropy.h"

#include <algorithm>
#include <memory>

namespace {

// 32 bytes, so that an entry is found from its index by a shift.
struct alignas(32) TCActiveEntry
{
    // The vertex may stand on more than one entry at once, since a join makes a second entry for
    // each of its two vertices.
    int32_t Vertex;
    // The free slots of the vertex's ring form one range from `Front` to `Back`, so `Free` is
    // `Back - Front + 1`. `Front` lies on the side of the previous entry and `Back` on the side of
    // the next. A new vertex of valence 6 on the list has slots 0 and 5 taken, which leaves 1 to 4
    // and `Free` 4.
    int32_t Free, Front, Back;
    // Indexes into `Entries`; the entries of a list form a circle.
    int32_t Prev, Next;
    // Set while the entry waits for reuse, so that it isn't put up for reuse twice.
    bool Removed = false;
};

struct TCActiveList
{
    // Index of the entry being worked on, or -1 for an empty list.
    int32_t Focus = -1;
    int32_t Count = 0;
    // Neighbours in the chain of lists, -1 at either end.
    int32_t Prev = -1, Next = -1;
};

// The chain of active lists of one component; its head is the current list.
// With `Linking` set (decoder) every change that closes a triangle also
// writes the neighbour slots it decides.
class TCActiveLists
{
  public:
    // The encoder passes false, as its graph already has the neighbours; the decoder passes true.
    TCActiveLists(TCGraph &graph, bool linking) : FGraph(graph), FLinking(linking) {}

    std::vector<TCActiveEntry> Entries;
    std::vector<TCActiveList> Lists;
    // Becomes -1 when the last list has closed, which ends the component.
    int32_t Head = -1;
    // Once set, the caller has to give up; the lists may be left half changed.
    bool Failed = false;

    // Starts a component with list 0, still empty. All entry and list indexes of the component
    // before are void from here on.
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

    // The contents stay readable until the room is reused. Putting one index up twice would later
    // give the same room to two entries.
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
        // A new entry can move the whole array, so references into `Entries` taken before this
        // call must not be used after it.
        const int32_t e = NewEntry({vertex, free, front, back, -1, -1, false});
        // Linked to itself, the entry is already a valid circle of one.
        Entries[e].Prev = Entries[e].Next = e;
        TCActiveList &l = Lists[list];
        if (l.Focus < 0) {
            l.Focus = e;
        } else {
            // The circle starts at the focus, so the place before it is the end of the list:
            // appending v, a and b gives v, a, b and back to v, with the focus still on v.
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

    // Takes the list out of the chain but keeps its place in `Lists`, so the other list indexes
    // stay valid. Its entries are not freed: a closed triangle's are freed by the caller, and
    // after a merge they live on in the head's circle.
    void Unlink(int32_t list)
    {
        TCActiveList &l = Lists[list];
        if (l.Prev >= 0)
            Lists[l.Prev].Next = l.Next;
        if (l.Next >= 0)
            Lists[l.Next].Prev = l.Prev;
        // Removing the current list makes the next in the chain current, or gives -1 when there is
        // none.
        if (Head == list)
            Head = l.Next;
        l.Prev = l.Next = -1;
        l.Count = 0;
        l.Focus = -1;
    }

    // Needs a current list, as the new one goes directly behind it.
    void InsertAfterHead(int32_t list)
    {
        TCActiveList &l = Lists[list];
        l.Prev = Head;
        l.Next = Lists[Head].Next;
        if (l.Next >= 0)
            Lists[l.Next].Prev = list;
        Lists[Head].Next = list;
    }

    // Links v's slot k and w's slot l to each other, and notes each one's
    // back slot when the decoder keeps them. A slot out of range fails the
    // rebuild, which then drops the graph, so nothing is written.
    template <bool KeepBacks> bool Link(int32_t v, int32_t k, int32_t w, int32_t l)
    {
        const TCGraphVertex &one = FGraph.Vertices[v], &other = FGraph.Vertices[w];
        // A negative slot turns into a huge number through the cast, so one comparison covers both
        // ends of the range.
        if (uint32_t(k) >= uint32_t(one.Valence) || uint32_t(l) >= uint32_t(other.Valence)) {
            Failed = true;
            return false;
        }
        const uint32_t s = one.First + uint32_t(k), t = other.First + uint32_t(l);
        int32_t *neighbours = FGraph.Neighbours.data();
        neighbours[s] = w;
        neighbours[t] = v;
        if constexpr (KeepBacks) {
            Backs[s] = l;
            Backs[t] = k;
        }
        return true;
    }

    // Per slot, the slot that was linked to it last (decoder, when wanted).
    int32_t *Backs = nullptr;

    // Removes entries without free slots; a list of three entries with one
    // of them full is a closed triangle and goes away whole. Only the entries
    // an operation just changed can have run out of free slots, so only they
    // are looked at; the focus ends on the first remaining entry at or after
    // where it was, as a full walk around the list would leave it.
    template <bool KeepBacks = false> void CloseLoop(int32_t list, std::initializer_list<int32_t> changed)
    {
        // An entry with free slots left is not looked at; were it to run
        // out later, that is through the removal of a neighbour, which
        // looks at it again.
        FPending.clear();
        // Only full entries are queued. Encoder and decoder pass the changed entries of an
        // operation in the same order, so their lists stay alike.
        for (int32_t e : changed)
            if (Entries[e].Free <= 0)
                FPending.push_back(e);
        while (!FPending.empty()) {
            const int32_t x = FPending.back();
            FPending.pop_back();
            TCActiveEntry &X = Entries[x];
            // An entry can be queued twice and be gone by the second time. No entry is made in
            // this loop, so a removed one can't have been reused in between.
            if (X.Removed || X.Free > 0)
                continue;
            TCActiveList &l = Lists[list];
            // A negative count means more slots were used than the ring has, and a list under
            // three entries can't enclose a triangle.
            if (X.Free < 0 || l.Count < 3) {
                Failed = true;
                return;
            }
            // The three vertices are already linked to each other, so nothing is written. Slots
            // the other two may still have free are not looked at here; in the decoder they show
            // up as unlinked in the final sweep.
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
            // Taking out the full entry makes its two neighbours adjacent, and that edge costs a
            // free slot on each side.
            if (prev.Free <= 0 || next.Free <= 0) {
                Failed = true;
                return;
            }
            // The full vertex and its two neighbours form a triangle, whose third edge runs from
            // the last free slot of the previous entry to the first free slot of the next.
            if (FLinking && !Link<KeepBacks>(prev.Vertex, prev.Back, next.Vertex, next.Front))
                return;
            // The edge uses up one slot on each side: a previous entry with 2 free slots ending at
            // 5 goes to 1 ending at 4, and a next entry starting at 1 goes on to start at 2.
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
            // Losing a slot may have filled a neighbour, which then has to be closed in turn.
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
        // Copies, because the two new entries below may move the array and the old values are
        // still needed after the originals change.
        const TCActiveEntry F = Entries[f];
        const TCActiveEntry E = Entries[e];
        // F2 gets no free slots: F joins through its first free slot, so nothing is left between
        // the previous entry and the new edge. The caller must therefore run `CloseLoop` on F2,
        // which links the previous entry to E2.
        const int32_t f2 = NewEntry({F.Vertex, 0, F.Front + 1, F.Front, F.Prev, -1, false});
        // E's free slots are divided at k. With 5 free from slot 2 and k = 1, E keeps slot 2, slot
        // 3 takes the edge and E2 gets slots 4 to 6.
        e2 = NewEntry({E.Vertex, E.Free - k - 1, E.Front + k + 1, E.Back, f2, E.Next, false});
        Entries[f2].Next = e2;
        Entries[F.Prev].Next = f2;
        Entries[E.Next].Prev = e2;
        TCActiveEntry &fe = Entries[f];
        fe.Free -= 1;
        fe.Front += 1;
        // F and E close one circle here, while F2 and E2 carry the rest of the old circle, or the
        // way through both circles in a merge.
        fe.Prev = e;
        TCActiveEntry &ee = Entries[e];
        ee.Free = k;
        ee.Back = E.Front + k - 1;
        ee.Next = f;
        if (other < 0) {
            const int32_t oldCount = Lists[Head].Count;
            // The head keeps F to E, p + 1 entries, and the new list gets the others plus F2 and
            // E2. With 8 entries and p = 3 that makes 4 and 6.
            Lists[Head].Count = p + 1;
            const int32_t list = static_cast<int32_t>(Lists.size());
            Lists.push_back(TCActiveList());
            Lists[list].Focus = f2;
            Lists[list].Count = oldCount - p + 1;
            InsertAfterHead(list);
        } else {
            // Both circles have become one, with F and E each on it twice: 5 and 4 entries give
            // 11.
            Lists[Head].Count += Lists[other].Count + 2;
            Unlink(other);
        }
        return f2;
    }

    // Counts along the chain from the head, which is number 0, and gives -1 past its end.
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

// Whether the back slots noted while linking are what TCGraph::SlotOf would
// find: every slot's back slot points to the slot's own vertex, and no ring
// holds its own vertex or one vertex twice (then a vertex's only slot
// pointing to a neighbour is the one linked to it).
bool BacksHold(const TCGraph &graph, const std::vector<int32_t> &backs)
{
    const size_t vertexCount = graph.Vertices.size();
    const TCGraphVertex *vertices = graph.Vertices.data();
    const int32_t *neighbours = graph.Neighbours.data();
    // Last vertex whose ring held each vertex, or the vertex itself while its
    // own ring is read; every neighbour is below the count.
    std::unique_ptr<int32_t[]> seen(new int32_t[vertexCount]);
    std::fill_n(seen.get(), vertexCount, -1);
    for (size_t v = 0; v < vertexCount; ++v) {
        const uint32_t first = vertices[v].First;
        const int32_t valence = vertices[v].Valence;
        seen[v] = int32_t(v);
        for (int32_t k = 0; k < valence; ++k) {
            // A back slot is in its neighbour's range, as linking checked.
            const int32_t w = neighbours[first + uint32_t(k)];
            const uint32_t back = vertices[w].First + uint32_t(backs[first + uint32_t(k)]);
            // `seen[w]` equals v if w is v itself or was met earlier in this ring. The second test
            // fails when a slot was linked again later, since its first partner then notes a back
            // slot that points to another vertex.
            if (seen[w] == int32_t(v) || neighbours[back] != int32_t(v))
                return false;
            seen[w] = int32_t(v);
        }
    }
    return true;
}

// Every vertex gives a command with its valence, but only real ones enter the vertex order. Mark 2
// means conquered; the main loop tells by it whether a neighbour is new or already on a list.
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

// `toCode` is the number of vertices to conquer, dummies included. The seed search passes over
// vertices of valence below 2, so they must not be counted unless an edge reaches them. The graph
// is changed on the way: marks and order numbers are set, and rings are turned to begin where the
// decoder will begin them.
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
        // Looks for a vertex to start the next component. Marks never go back to 1 here, so the
        // search can go on from where it stopped.
        while (v < vertexCount && (graph.Vertices[v].Mark != 1 || graph.Valence(v) < 2))
            ++v;
        if (v >= vertexCount)
            return false;
        scan = v + 1;
        // The first and last neighbours of v form the starting triangle with it. On the list v, a,
        // b each vertex must have its previous entry in slot 0 and its next in the last slot; v
        // has that already, while a's ring is turned to begin at v and b's to begin at a.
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
            // Slots 0 and valence - 1 hold the two list neighbours, so the free ones run from 1 to
            // valence - 2.
            lists.Append(0, x, 1, valence - 2, valence - 2);
            EmitVertex(graph, x, commands, order);
        }
        conquered += 3;

        while (lists.Head >= 0) {
            const int32_t head = lists.Head;
            const int32_t f = lists.Lists[head].Focus;
            const TCActiveEntry F = lists.Entries[f];
            // The next step is decided by the neighbour in the first free slot of the focus. The
            // decoder has the same lists, so the command needn't name the focus or the slot.
            const int32_t w = graph.Neighbour(F.Vertex, F.Front);
            if (graph.Vertices[w].Mark == 1) {
                const int32_t p = F.Prev;
                // The new vertex goes between p and F, so its ring is turned to have p in slot 0,
                // which puts F in the last slot.
                const int32_t pw = graph.SlotOf(w, lists.Entries[p].Vertex);
                if (pw < 0)
                    return false;
                graph.Rotate(w, pw);
                const int32_t valence = graph.Valence(w);
                const int32_t we = lists.Append(head, w, 1, valence - 2, valence - 2);
                // Fetched only after `Append`, which may have moved the entries.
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
            // For a merge the offset counts free slots from the focus of the found list, and the
            // list number counts from the head. With 2 and 3 free slots passed and a hit at slot 1
            // of the third entry, the offset is 6.
            uint32_t listNumber = 0, offset = 0;
            for (int32_t list = head; list >= 0 && foundEntry < 0;
                 list = lists.Lists[list].Next, ++listNumber) {
                offset = 0;
                int32_t e = lists.Lists[list].Focus;
                for (int32_t i = 0; i < lists.Lists[list].Count; ++i, e = lists.Entries[e].Next) {
                    const TCActiveEntry &E = lists.Entries[e];
                    // The vertex alone doesn't identify the entry, as it may stand on several. The
                    // right one has the slot that points back to F among its free slots.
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
                // Leaves before the loop header can step `listNumber`, which therefore still names
                // the list of the hit.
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
                // F and the entry after it already share an edge, so counting starts beyond them.
                // If the entries from there have 2, 0 and 3 free slots and the hit is slot 1 of
                // the third, the offset is 3 and the position 4. Coming round to F means the entry
                // wasn't among the possible ones.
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
                // `Join` put the new list right behind the head. It is closed first because
                // closing the head may unlink it and reset its `Next`, and the way to the new list
                // would be lost.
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
                // After a merge all four entries lie on the head list, so one call handles them.
                lists.CloseLoop(head, {f, foundEntry, f2, e2});
            }
            if (lists.Failed)
                return false;
        }
    }
    // Only real vertices are in `order`, so dummies keep the order number they had.
    for (size_t i = 0; i < order.size(); ++i)
        graph.Vertices[order[i]].Order = static_cast<int32_t>(i);
    return true;
}

namespace {

// TCDecodeConnectivity, made with and without noting the back slots, so that
// a rebuild that needs none pays nothing for them.
template <bool KeepBacks>
bool DecodeConnectivity(const std::vector<TCCommandRun> &runs, uint64_t vertexCount, TCGraph &graph,
                        std::vector<int32_t> &order, bool slotsOnly, std::vector<int32_t> *backs)
{
    // The runs are read in place: a run of adds stands for that many
    // commands, every other run for one.
    size_t run = 0;
    uint32_t used = 0;
    // Moves on to the next run when the current one is used up, so it has to be called before each
    // `take`. An add run with `Repeat` 3 serves three commands, and one with 0 is passed over.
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
    if (backs != nullptr)
        backs->clear();
    if (vertexCount > TC_MAX_DECODE_VERTICES)
        return false;
    graph.Vertices.resize(vertexCount);
    uint64_t totalSlots = 0;
    // The slots are added up in 64 bits and checked after each run, before any room is reserved
    // for them.
    for (const TCCommandRun &r : runs) {
        const uint64_t count = r.Kind == TC_COMMAND_ADD ? r.Repeat : 1;
        totalSlots += (r.Kind == TC_COMMAND_ADD || r.Kind == TC_COMMAND_ADD_DUMMY) ? count * r.Value : 0;
        if (totalSlots > TC_MAX_DECODE_SLOTS)
            return false;
    }
    // Room for every slot is made up front; each vertex takes the next
    // `valence` slots as it is created, and the arrays are filled out ahead of
    // it in growing steps, so that commands which fail early cost little.
    if (slotsOnly)
        graph.Neighbours.reserve(totalSlots);
    else
        graph.ReserveSlots(totalSlots);
    if constexpr (KeepBacks)
        backs->reserve(totalSlots);
    order.reserve(vertexCount);
    // Real vertices are numbered from 0 upwards and dummies from the top downwards. Of 10 vertices
    // with 2 dummies, the real ones become 0 to 7 and the dummies 9 and 8; all are made once the
    // cursors have passed each other.
    int64_t realCursor = 0, dummyCursor = static_cast<int64_t>(vertexCount) - 1;
    uint64_t slots = 0;
    TCActiveLists lists(graph, true);

    // Gives -1 for a command that makes no vertex, a valence outside the limits or more vertices
    // than announced. A valence below 2 is refused because the two list neighbours take a slot
    // each.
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
        // Grows to at least twice the size, but not beyond the total. With valence 6 throughout,
        // the size goes 6, 12, 24, so most vertices need no resize. The -1 in new slots is what
        // the final sweep recognises as unlinked.
        if (slots > graph.Neighbours.size()) {
            const size_t size =
                std::min<uint64_t>(totalSlots, std::max<uint64_t>(slots, 2 * graph.Neighbours.size()));
            graph.Neighbours.resize(size, -1);
            if (!slotsOnly) {
                graph.Corners.resize(size, -1);
                graph.Flags.resize(size, TC_FLAG_UNDECIDED);
            }
            if constexpr (KeepBacks) {
                // Each slot's back slot is written with its neighbour.
                backs->resize(size);
                // `Link` writes through this raw pointer, so it is set again after each resize.
                lists.Backs = backs->data();
            }
        }
        // Rings lie one behind the other in the order of creation, without gaps.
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
        // Offset 4 over entries with 2, 0 and 3 free slots goes 4, 2, 2 and ends at slot 2 of the
        // third entry, position 4. An offset that one round of the list can't use up fails.
        int32_t e = lists.Entries[lists.Entries[from].Next].Next;
        position = 2;
        for (int32_t i = 0; i < lists.Lists[list].Count; ++i) {
            const TCActiveEntry &E = lists.Entries[e];
            // A negative count would become a huge one in the unsigned comparison below.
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

    // Each pass rebuilds one component. If the commands end before all vertices are made,
    // `exhausted` fails the rebuild.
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
            // Slots 0 and valence - 1 go to the list neighbours at once, so the free range shrinks
            // at both ends.
            const int32_t front = E.Front++, back = E.Back--;
            E.Free -= 2;
            TCActiveEntry &P = lists.Entries[E.Prev];
            TCActiveEntry &N = lists.Entries[E.Next];
            // The first vertex is its own neighbour and is linked to itself for the moment; the
            // second and third overwrite those slots. In the end v has b in slot 0 and a in its
            // last slot, as in the encoder.
            if (!lists.template Link<KeepBacks>(v, front, P.Vertex, P.Back + 1) ||
                !lists.template Link<KeepBacks>(v, back, N.Vertex, N.Front - 1))
                return false;
        }
        while (lists.Head >= 0) {
            if (exhausted())
                return false;
            // The run is returned by reference and stays valid, since `runs` isn't changed here.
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
                const int32_t front = W.Front++, back = W.Back--;
                W.Free -= 2;
                TCActiveEntry &F = lists.Entries[f];
                // The new vertex takes F's first free slot and the last free slot of p, the two
                // the encoder gave up at the same step. Both must still have one free.
                if (F.Free <= 0 || !lists.template Link<KeepBacks>(w, back, F.Vertex, F.Front))
                    return false;
                ++F.Front;
                --F.Free;
                TCActiveEntry &P = lists.Entries[p];
                if (P.Free <= 0 || !lists.template Link<KeepBacks>(w, front, P.Vertex, P.Back))
                    return false;
                --P.Back;
                --P.Free;
                lists.template CloseLoop<KeepBacks>(head, {f, p, e});
            } else if (command.Kind == TC_COMMAND_SPLIT || command.Kind == TC_COMMAND_MERGE) {
                const bool split = command.Kind == TC_COMMAND_SPLIT;
                const int32_t list = split ? head : lists.ListAt(command.MergeList);
                // A merge needs a second list, so number 0, the head itself, is refused along with
                // numbers past the end of the chain.
                if (list < 0 || (!split && list == head))
                    return false;
                int32_t e = -1, k = -1, position = 0;
                // `locate` starts two entries after `from`. A merge offset counts from the focus
                // itself, so the walk has to begin two entries before it.
                const int32_t from =
                    split ? f : lists.Entries[lists.Entries[lists.Lists[list].Focus].Prev].Prev;
                const uint32_t offset = split ? command.SplitOffset : command.MergeOffset;
                if (!locate(list, from, offset, e, k, position))
                    return false;
                // Leaves the new list at least three entries: with 8 entries, position 6 gives it
                // 8 - 6 + 1 = 3. Since `locate` starts at position 2, the head also keeps at least
                // three.
                if (split && position > lists.Lists[head].Count - 2)
                    return false;
                TCActiveEntry &F = lists.Entries[f];
                if (F.Free <= 0 || e == f)
                    return false;
                const TCActiveEntry &E = lists.Entries[e];
                // Must come before `Join`, which moves F's front on and divides E's free range,
                // and may also move the entries these references point to.
                if (!lists.template Link<KeepBacks>(F.Vertex, F.Front, E.Vertex, E.Front + k))
                    return false;
                int32_t e2 = -1;
                const int32_t f2 = lists.Join(e, k, position, split ? -1 : list, e2);
                if (split) {
                    // Closed in the encoder's order, new list first, while the head still leads to
                    // it.
                    lists.template CloseLoop<KeepBacks>(lists.Lists[head].Next, {f2, e2});
                    if (lists.Failed)
                        return false;
                    lists.template CloseLoop<KeepBacks>(head, {f, e});
                } else {
                    lists.template CloseLoop<KeepBacks>(head, {f, e, f2, e2});
                }
            } else {
                return false;
            }
            if (lists.Failed)
                return false;
        }
    }
    // Commands left over after the last vertex also fail the rebuild.
    if (!exhausted())
        return false;
    // Every slot must have been linked. The vertices own the first `slots`
    // slots between them, so they are checked in one sweep.
    const int32_t *allNeighbours = graph.Neighbours.data();
    int32_t lowest = 0;
    for (uint64_t s = 0; s < slots; ++s)
        lowest = std::min(lowest, allNeighbours[s]);
    if (lowest < 0)
        return false;
    if constexpr (KeepBacks) {
        // The graph itself is still good, so the call succeeds; an empty `backs` shows that slots
        // have to be searched for instead.
        if (!BacksHold(graph, *backs))
            backs->clear();
    }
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

} // namespace

bool TCDecodeConnectivity(const std::vector<TCCommandRun> &runs, uint64_t vertexCount, TCGraph &graph,
                          std::vector<int32_t> &order, bool slotsOnly, std::vector<int32_t> *backs)
{
    return backs != nullptr ? DecodeConnectivity<true>(runs, vertexCount, graph, order, slotsOnly, backs)
                            : DecodeConnectivity<false>(runs, vertexCount, graph, order, slotsOnly, backs);
}

// Joins neighbouring adds of equal valence: adds of 6, 6, 6 and 5 become a run of three and a run
// of one. Dummies, splits and merges are never joined, as the decoder takes each of those as one
// command.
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

// The reverse of `TCCompactCommands`; `Repeat` is ignored for kinds other than add.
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

// Writes commands as single integers: 0 is a split, 1 a merge, -v a dummy of valence v and 2v or
// more an add. Valence 6 gives 12 for each add of a short run, or a single 13 for a long one,
// whose count follows separately. As valences are at least 2, adds can't collide with 0 and 1.
// Short runs come back from the block as separate runs of one, which mean the same commands.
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

// The order of the parts is fixed by the reader: entry counts, field widths, entries, the numbers
// belonging to them, classes, polygon bits and split pairs. Each part runs over all models before
// the next begins.
uint32_t TCPackTopology(const std::vector<TCTopologyCode> &codes, std::vector<uint8_t> &block)
{
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(2, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    std::vector<std::vector<int32_t>> entries(codes.size());
    // One width per field serves all models, so the maxima are taken over the whole block.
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
        // The argument is the number of values from 0 to the largest; the sum is made in 64 bits
        // so that it can't wrap to 0.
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
        // Classes are split into two bit arrays: 3, 1, 2, 3 gives `notThree` 0, 1, 1, 0 and
        // `isOne` 1, 0. Any class other than 1 and 3 comes back as 2.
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
        // Starting at 1 makes a list of zeros use the width for 0 and 1, as the reader refuses a
        // width of 0.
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

// `vertexBudget` is shared by all models of the block. On failure `codes` may be left partly
// filled.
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
            // Undoes `TCRunEntries`: 12 is an add of valence 6, 13 the same with its count still
            // to be read, and -4 a dummy of valence 4.
            if (e > 1) {
                run.Kind = TC_COMMAND_ADD;
                run.Value = static_cast<uint32_t>(e / 2);
                run.Repeat = (e % 2 == 0) ? 1 : 0; // odd entries read their count below
            } else if (e < 0) {
                // This value has no positive counterpart, so negating it would overflow.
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
            // The limits are tested after each run, so the sums stop growing as soon as one is
            // passed.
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
        // With a budget of 100, a first model of 60 vertices leaves 40, and a second of 50 fails.
        if (vertices > vertexBudget)
            return TC_ERR;
        vertexBudget -= vertices;
    }
    if (reader.Overrun())
        return TC_ERR;
    for (uint32_t m = 0; m < modelCount; ++m) {
        TCTopologyCode &c = codes[m];
        std::vector<uint8_t> notThree, isOne;
        // Each triangle takes one slot at each of its three corners, which bounds the number of
        // classes. Four vertices of valence 3 have 12 slots and 4 triangles, within the limit of
        // 5.
        if (!TCDecodeBitArray(reader, notThree, slotBound[m] / 3 + 1))
            return TC_ERR;
        const size_t ones = static_cast<size_t>(std::count(notThree.begin(), notThree.end(), 1));
        // The second array must have one bit for every 1 in the first; the index `k` below relies
        // on that.
        if (!TCDecodeBitArray(reader, isOne, ones) || isOne.size() != ones)
            return TC_ERR;
        c.Classes.resize(notThree.size());
        size_t k = 0;
        for (size_t t = 0; t < notThree.size(); ++t)
            c.Classes[t] = notThree[t] ? (isOne[k++] ? 1 : 2) : 3;
    }
    // An edge takes two slots, so half the slots bound the edge bits: 12 slots make 6 edges,
    // within the limit of 7.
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
        // A zero width is refused before it is used as the divisor. The quotient limits the count
        // to what the remaining bits can hold before the array is made.
        if (width == 0 || count > reader.RemainingBits() / width)
            return TC_ERR;
        codes[m].SplitPairs.resize(count);
        for (int32_t &v : codes[m].SplitPairs)
            v = static_cast<int32_t>(reader.GetBits(width));
    }
    // Reads past the end within the loops above are caught here, so the codes count only when this
    // returns `TC_OK`.
    return reader.Overrun() ? TC_ERR : TC_OK;
}

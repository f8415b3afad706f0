/*
 * Codes which property number each triangle corner uses by cutting the corners around a vertex
 * into runs. The encoder compares the values on both sides of the interior edges, stores the
 * changes as bits, and builds its runs from those bits with TCBuildCornerRuns, as the decoder
 * does, so both get the same runs in the same order. Share flags and ids then tell which runs have
 * a common number. Both sides must pass the same graph and vertex order, because the block names
 * no edge or vertex.
 */
#include "tcpropindex.h"

#include "tcbitstream.h"
#include "tcentropy.h"

#include <algorithm>

namespace {

// Calls visit(v, i, w, j) for every interior edge once, in the coders' order.
template <typename Visit>
bool ForEachInteriorEdge(const TCGraph &graph, const std::vector<int32_t> &order, Visit visit)
{
    for (int32_t v : order) {
        const int32_t own = graph.Vertices[v].Order;
        const int32_t valence = graph.Valence(v);
        for (int32_t i = 0; i < valence; ++i) {
            const int32_t w = graph.Neighbour(v, i);
            // An edge counts as interior when the neighbours before, at and after the slot are
            // real, so that both its triangles are. The order test comes last because it needs a
            // real w; it leaves the edge to whichever end comes first.
            if (!graph.IsReal(graph.Neighbour(v, graph.Wrap(v, i - 1))) || !graph.IsReal(w) ||
                !graph.IsReal(graph.Neighbour(v, graph.Wrap(v, i + 1))) || graph.Vertices[w].Order < own)
                continue;
            const int32_t j = graph.SlotOf(w, v);
            // Without a slot pointing back from w the far end cannot be coded, so the walk fails
            // as a whole.
            if (j < 0 || !visit(v, i, w, j))
                return false;
        }
    }
    return true;
}

bool SameValue(const std::vector<float> &values, int components, int32_t a, int32_t b)
{
    // This also makes two missing properties (-1 and -1) equal, while a missing one differs from
    // any present one below.
    if (a == b)
        return true;
    if (a < 0 || b < 0)
        return false;
    // The compare is exact, so two numbers holding identical floats do not make a crease;
    // TCEncodePropIndices later merges them within a run.
    for (int k = 0; k < components; ++k)
        if (values[size_t(a) * components + k] != values[size_t(b) * components + k])
            return false;
    return true;
}

int32_t PropertyAt(const std::vector<int32_t> &cornerProperties, int32_t corner)
{
    return corner >= 0 && size_t(corner) < cornerProperties.size() ? cornerProperties[corner] : -1;
}

} // namespace

void TCEncodeCreaseBits(const TCGraph &graph, const std::vector<int32_t> &order,
                        const std::vector<int32_t> &cornerProperties, const std::vector<float> &values,
                        int components, TCPropIndexCode &code)
{
    code.FirstBits.clear();
    code.SecondBits.clear();
    if (cornerProperties.empty())
        return;
    // If the walk stops at a broken edge the bits end there; TCBuildCornerRuns walks the same
    // edges and returns false at that point.
    ForEachInteriorEdge(graph, order, [&](int32_t v, int32_t i, int32_t w, int32_t j) {
        // Corner i lies between slots i and i + 1, so the corners on either side of edge i are i -
        // 1 and i.
        const int32_t v0 = PropertyAt(cornerProperties, graph.Corner(v, graph.Wrap(v, i - 1)));
        const int32_t v1 = PropertyAt(cornerProperties, graph.Corner(v, i));
        const int32_t w0 = PropertyAt(cornerProperties, graph.Corner(w, graph.Wrap(w, j - 1)));
        const int32_t w1 = PropertyAt(cornerProperties, graph.Corner(w, j));
        const uint8_t a = SameValue(values, components, v0, v1) ? 0 : 1;
        const uint8_t b = SameValue(values, components, w0, w1) ? 0 : 1;
        code.FirstBits.push_back(a);
        // The second bit tells whether the far end differs from the near one: a crease at both
        // ends gives 1 and 0, one at w only gives 0 and 1.
        code.SecondBits.push_back(static_cast<uint8_t>(b ^ a));
        return true;
    });
}

bool TCBuildCornerRuns(const TCGraph &graph, const std::vector<int32_t> &order, const TCPropIndexCode &code,
                       std::vector<TCCornerRun> &runs)
{
    runs.clear();
    // 255 marks slots that are not interior edges. Being nonzero, it ends a run just as a crease
    // does.
    std::vector<uint8_t> creases(graph.Neighbours.size(), 255);
    size_t k = 0;
    const bool fits = ForEachInteriorEdge(graph, order, [&](int32_t v, int32_t i, int32_t w, int32_t j) {
        if (k >= code.FirstBits.size())
            return false;
        creases[graph.Vertices[v].First + i] = code.FirstBits[k];
        // The same exclusive or undoes the encoder's: bits 1 and 0 give 0 ^ 1 = 1. SecondBits has
        // no bounds check here and must be as long as FirstBits.
        creases[graph.Vertices[w].First + j] = static_cast<uint8_t>(code.SecondBits[k] ^ code.FirstBits[k]);
        ++k;
        return true;
    });
    // Bits left over mean that the code belongs to another graph.
    if (!fits || k != code.FirstBits.size())
        return false;
    for (int32_t v : order) {
        const TCGraphVertex &vertex = graph.Vertices[v];
        const int32_t valence = vertex.Valence;
        const uint8_t *bytes = creases.data() + vertex.First;
        int32_t start = -1, further = 0;
        // A boundary vertex has a fixed first corner, just after the dummy, so its runs start
        // there whether or not a crease is present.
        if (vertex.Kind == TC_KIND_BOUNDARY) {
            for (int32_t s = 0; s < valence && start < 0; ++s)
                if (graph.IsDummy(graph.Neighbour(v, graph.Wrap(v, s - 1))) &&
                    graph.IsReal(graph.Neighbour(v, s)) &&
                    graph.IsReal(graph.Neighbour(v, graph.Wrap(v, s + 1))))
                    start = s;
            if (start < 0)
                return false;
            // With one dummy, valence 5 leaves four real neighbours and three corners, so two
            // steps follow the first.
            further = valence - 3;
        } else {
            // An interior ring has no natural start. Starting at a crease keeps a run from being
            // cut in two at slot 0; without creases slot 0 starts one run for the whole ring.
            start = 0;
            for (int32_t s = 0; s < valence; ++s)
                if (bytes[s] != 0) {
                    start = s;
                    break;
                }
            further = valence - 1;
        }
        TCCornerRun run;
        run.Vertex = v;
        run.FirstSlot = run.LastSlot = start;
        // With valence 6 and creases at slots 2 and 5 the runs are 2 to 4 and 5 to 1. The second
        // wraps around, which TCRunLength allows for: 1 - 5 + 6 + 1 = 3 slots.
        for (int32_t step = 1; step <= further; ++step) {
            const int32_t s = graph.Wrap(v, start + step);
            if (bytes[s] != 0) {
                runs.push_back(run);
                run.FirstSlot = run.LastSlot = s;
            } else {
                run.LastSlot = s;
            }
        }
        runs.push_back(run);
    }
    return true;
}

bool TCEncodePropIndices(const TCGraph &graph, const std::vector<int32_t> &order,
                         std::vector<int32_t> &cornerProperties, const std::vector<float> &values,
                         int components, TCPropIndexCode &code, TCIndexData &data)
{
    code = TCPropIndexCode();
    data = TCIndexData();
    if (cornerProperties.empty())
        return true;
    // The crease bits must be taken before the binding is rewritten below, and the runs are then
    // built from the bits alone.
    TCEncodeCreaseBits(graph, order, cornerProperties, values, components, code);
    std::vector<TCCornerRun> runs;
    if (!TCBuildCornerRuns(graph, order, code, runs))
        return false;
    size_t valueCount = values.size() / size_t(components);
    for (TCCornerRun &run : runs) {
        run.Property = PropertyAt(cornerProperties, graph.Corner(run.Vertex, run.FirstSlot));
        // A failure here can leave `cornerProperties` partly rewritten, since earlier runs have
        // been processed already.
        if (run.Property < 0 || size_t(run.Property) >= valueCount)
            return false;
        // The whole run takes the number of its first corner. If its corners held 4 and 9 with
        // equal values, all now hold 4.
        for (int32_t s = 0, n = TCRunLength(graph, run); s < n; ++s) {
            const int32_t corner = graph.Corner(run.Vertex, graph.Wrap(run.Vertex, run.FirstSlot + s));
            if (corner >= 0 && size_t(corner) < cornerProperties.size())
                cornerProperties[corner] = run.Property;
        }
    }
    std::vector<int32_t> uses(valueCount, 0), sharedId(valueCount, -1);
    int32_t nextId = 0;
    // A number gets a shared id when its second run is met, so ids are dense and numbers used once
    // get none. Properties 7, 3, 3, 7 give id 0 to 3 and id 1 to 7.
    for (const TCCornerRun &run : runs)
        if (++uses[run.Property] == 2)
            sharedId[run.Property] = nextId++;
    std::vector<uint8_t> seen(valueCount, 0);
    for (const TCCornerRun &run : runs) {
        const int32_t id = sharedId[run.Property];
        code.ShareFlags.push_back(id >= 0);
        if (id >= 0)
            code.SharedIds.push_back(id);
        // Unique runs are listed by first use, the order in which the decoder hands out its new
        // numbers. Here they keep the encoder's own numbers.
        if (!seen[run.Property]) {
            seen[run.Property] = 1;
            data.UniqueRuns.push_back(run);
        }
    }
    data.CornerProperties = cornerProperties;
    return true;
}

bool TCDecodePropIndices(const TCGraph &graph, const std::vector<int32_t> &order, uint32_t triangleCount,
                         const TCPropIndexCode &code, TCIndexData &data)
{
    data = TCIndexData();
    if (code.ShareFlags.empty())
        return true;
    std::vector<TCCornerRun> runs;
    if (!TCBuildCornerRuns(graph, order, code, runs) || runs.size() != code.ShareFlags.size())
        return false;
    // Each shared id occurs at least twice in the encoder's list, so the list's length is room
    // enough for all ids.
    std::vector<int32_t> numberOfId(code.SharedIds.size(), -1);
    int32_t next = 0;
    size_t nextShared = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        if (code.ShareFlags[r]) {
            if (nextShared >= code.SharedIds.size())
                return false;
            const int32_t id = code.SharedIds[nextShared++];
            if (id < 0 || size_t(id) >= numberOfId.size())
                return false;
            // The first run with an id takes the next number and later ones repeat it: ids 1, 0,
            // 0, 1 give the properties 0, 1, 1, 0.
            if (numberOfId[id] < 0) {
                numberOfId[id] = next++;
                data.UniqueRuns.push_back(runs[r]);
                data.UniqueRuns.back().Property = numberOfId[id];
            }
            runs[r].Property = numberOfId[id];
        } else {
            // An unshared run always gets a fresh number and is its own unique run.
            runs[r].Property = next++;
            data.UniqueRuns.push_back(runs[r]);
        }
    }
    if (nextShared != code.SharedIds.size())
        return false;
    // The -1 marks corners that no run has reached; the search at the end refuses a binding that
    // still has one.
    data.CornerProperties.assign(3 * size_t(triangleCount), -1);
    for (const TCCornerRun &run : runs) {
        for (int32_t s = 0, n = TCRunLength(graph, run); s < n; ++s) {
            const int32_t corner = graph.Corner(run.Vertex, graph.Wrap(run.Vertex, run.FirstSlot + s));
            if (corner < 0 || size_t(corner) >= data.CornerProperties.size())
                return false;
            data.CornerProperties[corner] = run.Property;
        }
    }
    return std::find(data.CornerProperties.begin(), data.CornerProperties.end(), -1) ==
           data.CornerProperties.end();
}

uint32_t TCWritePropIndexBlock(const std::vector<TCPropIndexCode> &codes, uint32_t kind,
                               std::vector<uint8_t> &block)
{
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(static_cast<uint8_t>(kind), 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    // The reader takes the four arrays in this order. The share flags must precede the ids because
    // their count limits how many ids are accepted.
    for (const TCPropIndexCode &c : codes) {
        TCEncodeBitArray(writer, c.FirstBits);
        TCEncodeBitArray(writer, c.SecondBits);
        TCEncodeBitArray(writer, c.ShareFlags);
        TCEncodeSmallInts(writer, c.SharedIds);
    }
    writer.Finish();
    block = writer.TakeBytes();
    return TC_OK;
}

uint32_t TCReadPropIndexBlock(const uint8_t *bytes, size_t length, uint32_t kind,
                              std::vector<TCPropIndexCode> &codes, const std::vector<uint64_t> &maxCounts)
{
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != kind)
        return TC_ERR;
    // The caller sizes `codes` to the expected number of models, with one entry of `maxCounts` for
    // each.
    if (reader.GetBits(16) != codes.size())
        return TCERR_INVALIDMODEL;
    for (size_t m = 0; m < codes.size(); ++m) {
        TCPropIndexCode &c = codes[m];
        // The equal lengths required here are what lets TCBuildCornerRuns index both bit arrays
        // with one counter.
        if (!TCDecodeBitArray(reader, c.FirstBits, maxCounts[m]) ||
            !TCDecodeBitArray(reader, c.SecondBits, maxCounts[m]) ||
            c.SecondBits.size() != c.FirstBits.size() ||
            !TCDecodeBitArray(reader, c.ShareFlags, maxCounts[m]) ||
            !TCDecodeSmallInts(reader, c.SharedIds, c.ShareFlags.size()))
            return TC_ERR;
    }
    return TC_OK;
}

/*
 * Turns quantised texture coordinates into prediction residuals or absolute values and back, and
 * packs them into one block. Encoder and decoder visit the coordinates in the same order and
 * predict each from those already coded, so both reach the same choice between residual and
 * absolute and no flag has to be stored. What is already coded is kept as marks, on the graph's
 * vertices for per-vertex binding and in a local array for runs. Encoding goes box, quantise,
 * code, write; decoding takes these steps in reverse with the stored box and bit count.
 */
#include "tctexcoord.h"

#include "tcbitstream.h"
#include "tcentropy.h"
#include "tcgridcoding.h"
#include "tcprediction.h"

#include <algorithm>

namespace {

// Returns false and leaves `out` untouched when nothing was summed; the run decoder relies on
// that, since its zeroed prediction then stands.
bool Average(const double sum[2], int32_t count, int32_t out[2])
{
    if (count == 0)
        return false;
    for (int k = 0; k < 2; ++k)
        out[k] = static_cast<int32_t>(TCRoundHalfAway(sum[k] / count));
    return true;
}

// A neighbour counts only when it is real and already marked coded, because the decoder has no
// value yet for the others and would predict something else.
bool PredictVertex(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid, int32_t out[2])
{
    const TCGraphVertex *vertices = graph.Vertices.data();
    const int32_t *points = grid.data();
    return TCParallelogramPrediction<2, double>(
        graph, v, [&](int32_t x) { return graph.IsReal(x) && vertices[x].Mark == TC_MARK_CODED; },
        [&](int32_t x) { return points + 2 * size_t(vertices[x].VertexId); }, out);
}

bool PredictRun(const TCGraph &graph, const TCCornerRun &run, const std::vector<int32_t> &grid,
                const std::vector<int32_t> &properties, const std::vector<uint8_t> &marks, int32_t out[2])
{
    // A corner outside the array gives property -1, which `coded` below then rejects.
    const auto property = [&](int32_t corner) {
        return corner >= 0 && size_t(corner) < properties.size() ? properties[corner] : -1;
    };
    const auto coded = [&](int32_t p) {
        return p >= 0 && size_t(p) < marks.size() && marks[p] == TC_MARK_CODED;
    };
    // The corner `step` places further round the same triangle. For corner 7, step 1 gives 6 + 8 %
    // 3 = 8 and step 2 gives 6 + 9 % 3 = 6.
    const auto other = [](int32_t corner, int step) { return corner - corner % 3 + (corner + step) % 3; };
    const int32_t x = run.Vertex, length = TCRunLength(graph, run);
    double sum[2] = {0, 0};
    int32_t count = 0;
    for (int32_t s = 0; s < length; ++s) {
        const int32_t i = graph.Wrap(x, run.FirstSlot + s);
        // Triangle (x, w, y) lies in this slot. The vertex z is the one after w in y's ring,
        // across the edge w-y from x, so y + w - z completes a parallelogram at x.
        const int32_t w = graph.Neighbour(x, i), y = graph.Neighbour(x, graph.Wrap(x, i + 1));
        const int32_t j = graph.SlotOf(y, w);
        if (j < 0)
            return false;
        const int32_t z = graph.Neighbour(y, graph.Wrap(y, j + 1));
        const int32_t cx = graph.Corner(x, i), cy = graph.Corner(y, j);
        if (!graph.IsReal(z) || cx < 0 || cy < 0)
            continue;
        const int32_t pw = property(other(cx, 1)), py = property(other(cx, 2));
        const int32_t qy = property(cy), qw = property(other(cy, 1)), qz = property(other(cy, 2));
        // Both triangles must use the same properties at w and y. Where they differ a seam runs
        // along the edge, and z belongs to another part of the texture.
        if (coded(pw) && coded(py) && coded(qy) && coded(qw) && coded(qz) && pw == qw && py == qy) {
            for (int k = 0; k < 2; ++k)
                sum[k] +=
                    double(grid[2 * size_t(py) + k]) + grid[2 * size_t(pw) + k] - grid[2 * size_t(qz) + k];
            ++count;
        }
    }
    // Without a usable parallelogram the coded neighbours are averaged. A property shared by two
    // adjacent corners counts twice: 10 once and a shared 20 twice give 50 / 3, rounded to 17.
    if (count == 0)
        for (int32_t s = 0; s < length; ++s) {
            const int32_t cx = graph.Corner(x, graph.Wrap(x, run.FirstSlot + s));
            if (cx < 0)
                continue;
            for (const int32_t p : {property(other(cx, 1)), property(other(cx, 2))}) {
                if (!coded(p))
                    continue;
                for (int k = 0; k < 2; ++k)
                    sum[k] += grid[2 * size_t(p) + k];
                ++count;
            }
        }
    return Average(sum, count, out);
}

// Collects records in walk order and stores them residuals first, absolutes
// last in reverse order.
struct RecordSorter
{
    std::vector<int32_t> Residuals, Absolutes;
    void Add(bool residual, int32_t u, int32_t v)
    {
        std::vector<int32_t> &list = residual ? Residuals : Absolutes;
        list.push_back(u);
        list.push_back(v);
    }
    // Fills in only the records and the residual count; `Bits` and `Square` have to be set
    // elsewhere before the block is written. A walk giving A1, R1, A2, R2 is stored as R1, R2, A2,
    // A1 with a residual count of 2.
    void Store(TCTexCoordCode &code)
    {
        code.ResidualCount = static_cast<uint32_t>(Residuals.size() / 2);
        code.Records = Residuals;
        for (size_t r = Absolutes.size() / 2; r-- > 0;) {
            code.Records.push_back(Absolutes[2 * r]);
            code.Records.push_back(Absolutes[2 * r + 1]);
        }
    }
};

// Hands out residuals from the front and absolutes from the back.
struct RecordSource
{
    // Held by reference, so the code must outlive the source; the record pointers handed out point
    // into it too.
    const TCTexCoordCode &Code;
    size_t Front = 0, Back;
    explicit RecordSource(const TCTexCoordCode &code) : Code(code), Back(code.Count()) {}
    // The two ends may not cross, so a walk that asks for more records of one sort than were
    // stored fails here. The second test of each branch keeps the index in range even if the
    // residual count exceeds the number of records.
    bool Take(bool residual, const int32_t *&record)
    {
        if (residual) {
            if (Front >= Code.ResidualCount || Front >= Back)
                return false;
            record = &Code.Records[2 * Front++];
        } else {
            if (Back <= Code.ResidualCount || Back <= Front)
                return false;
            record = &Code.Records[2 * --Back];
        }
        return true;
    }
    // Both ends have met at the border between residuals and absolutes, so no record was left
    // over.
    bool Done() const { return Front == Code.ResidualCount && Back == Code.ResidualCount; }
};

} // namespace

// 7 bits give 127, 8 bits give 256 - 1 = 255 and 10 bits give 1024 - 4 = 1020. Quantising and
// dequantising both call this, so they must be given the same bit count.
uint32_t TCTexCoordScale(uint32_t bits)
{
    if (bits < 8)
        return (uint32_t(1) << bits) - 1;
    return (uint32_t(1) << bits) - (uint32_t(1) << (bits - 8));
}

// Even indexes are u and odd ones v. The longer extent becomes the side for both axes: u from 0 to
// 2 and v from 0.5 to 1 give the corner (0, 0.5) and side 2. An empty list leaves a negative
// extent and so also gets side 1.
TCTexCoordSquare TCTexCoordBox(const std::vector<float> &coordinates)
{
    TCTexCoordSquare square;
    float maximum[2] = {-32768.0f, -32768.0f};
    for (size_t i = 0; i < coordinates.size(); ++i) {
        const float c = coordinates[i];
        if (c <= square.Min[i % 2])
            square.Min[i % 2] = c;
        if (c >= maximum[i % 2])
            maximum[i % 2] = c;
    }
    const float side = std::max(maximum[0] - square.Min[0], maximum[1] - square.Min[1]);
    // All coordinates equal would divide by zero; the side is stored.
    square.Side = side > 0.0f ? side : 1.0f;
    return square;
}

bool TCQuantiseTexCoords(const std::vector<float> &coordinates, uint32_t bits, const TCTexCoordSquare &square,
                         std::vector<int32_t> &grid)
{
    return TCQuantiseToGrid(coordinates, square.Min, square.Side, TCTexCoordScale(bits), grid);
}

void TCDequantiseTexCoords(const std::vector<int32_t> &grid, uint32_t bits, const TCTexCoordSquare &square,
                           std::vector<float> &coordinates)
{
    TCDequantiseFromGrid(grid, square.Min, square.Side, TCTexCoordScale(bits), coordinates);
}

void TCEncodeVertexTexCoords(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCTexCoordCode &code)
{
    TCGraph &graph = ref.Graph;
    // The marks live in the graph and outlast a walk, so those of an earlier stage must be cleared
    // first.
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = TC_MARK_OPEN;
    RecordSorter sorter;
    TCWalkValues(
        graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            const int32_t *g = &grid[2 * size_t(vertex.VertexId)];
            int32_t p[2];
            if (PredictVertex(graph, v, grid, p))
                sorter.Add(true, g[0] - p[0], g[1] - p[1]);
            else
                sorter.Add(false, g[0], g[1]);
            return true;
        },
        [](int32_t, TCGraphVertex &vertex) { vertex.Mark = TC_MARK_CODED; });
    sorter.Store(code);
}

void TCEncodeRunTexCoords(const TCTopologyRef &ref, const TCIndexData &data, const std::vector<int32_t> &grid,
                          TCTexCoordCode &code)
{
    // One mark per coordinate, as the grid holds two numbers for each.
    std::vector<uint8_t> marks(grid.size() / 2, TC_MARK_OPEN);
    RecordSorter sorter;
    for (const TCCornerRun &run : data.UniqueRuns) {
        const int32_t *g = &grid[2 * size_t(run.Property)];
        int32_t p[2];
        if (PredictRun(ref.Graph, run, grid, data.CornerProperties, marks, p))
            sorter.Add(true, g[0] - p[0], g[1] - p[1]);
        else
            sorter.Add(false, g[0], g[1]);
        // Marked only after the run's own prediction, so that a run never predicts from itself.
        marks[run.Property] = TC_MARK_CODED;
    }
    sorter.Store(code);
}

bool TCDecodeVertexTexCoords(TCTopologyRef &ref, const TCTexCoordCode &code, uint32_t outputCount,
                             std::vector<int32_t> &grid)
{
    TCGraph &graph = ref.Graph;
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = TC_MARK_OPEN;
    grid.assign(2 * size_t(outputCount), 0);
    RecordSource source(code);
    const bool walked = TCWalkValues(
        graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            // The id indexes the grid, so it is checked before the prediction and the write.
            if (vertex.VertexId < 0 || uint32_t(vertex.VertexId) >= outputCount)
                return false;
            int32_t p[2] = {0, 0};
            const bool predicted = PredictVertex(graph, v, grid, p);
            const int32_t *record = nullptr;
            if (!source.Take(predicted, record))
                return false;
            int32_t *g = &grid[2 * size_t(vertex.VertexId)];
            for (int k = 0; k < 2; ++k)
                g[k] = TCAddWrapped(p[k], record[k]);
            return true;
        },
        [](int32_t, TCGraphVertex &vertex) { vertex.Mark = TC_MARK_CODED; });
    return walked && source.Done();
}

bool TCDecodeRunTexCoords(const TCTopologyRef &ref, const TCIndexData &data, const TCTexCoordCode &code,
                          std::vector<int32_t> &grid)
{
    // The r-th unique run writes coordinate r, so there must be one record per run, and the corner
    // properties must number the coordinates in the order of the unique runs.
    if (code.Count() != data.UniqueRuns.size())
        return false;
    grid.assign(code.Records.size(), 0);
    std::vector<uint8_t> marks(data.UniqueRuns.size(), TC_MARK_OPEN);
    RecordSource source(code);
    for (size_t r = 0; r < data.UniqueRuns.size(); ++r) {
        // Stays zero when no prediction is found, so adding an absolute record gives the
        // coordinate itself.
        int32_t p[2] = {0, 0};
        const bool predicted =
            PredictRun(ref.Graph, data.UniqueRuns[r], grid, data.CornerProperties, marks, p);
        const int32_t *record = nullptr;
        if (!source.Take(predicted, record))
            return false;
        for (int k = 0; k < 2; ++k)
            grid[2 * r + k] = TCAddWrapped(p[k], record[k]);
        marks[r] = TC_MARK_CODED;
    }
    return source.Done();
}

uint32_t TCWriteTexCoordBlock(const std::vector<TCTexCoordCode> &codes, std::vector<uint8_t> &block)
{
    // The model count has to fit its 16-bit field.
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(5, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    std::vector<TCCodedValue> values;
    for (const TCTexCoordCode &c : codes) {
        writer.PutU32(static_cast<uint32_t>(c.Count()));
        // A model without coordinates stores its zero count and nothing else; the reader skips the
        // same fields.
        if (c.Count() == 0)
            continue;
        writer.PutU32(c.ResidualCount);
        writer.PutBits(c.Bits, 4);
        writer.PutFloat(c.Square.Min[0]);
        writer.PutFloat(c.Square.Min[1]);
        writer.PutFloat(c.Square.Side);
        // The values of all models are gathered and entropy coded together after the last header.
        // Two values make a record, so with a residual count of 3 the values 0 to 5 are deltas and
        // the rest absolutes.
        for (size_t i = 0; i < c.Records.size(); ++i) {
            if (i / 2 < c.ResidualCount)
                values.push_back({c.Records[i], TC_DELTA, 0});
            else
                values.push_back({c.Records[i], TC_ABSOLUTE, static_cast<uint8_t>(c.Bits)});
        }
    }
    const uint32_t result = TCEncodeValues(writer, values, 98);
    if (result != TC_OK)
        return result;
    writer.Finish();
    block = writer.TakeBytes();
    return TC_OK;
}

// `codes` must already have one element per model, and `maxCounts` a limit for each.
uint32_t TCReadTexCoordBlock(const uint8_t *bytes, size_t length, std::vector<TCTexCoordCode> &codes,
                             const std::vector<uint64_t> &maxCounts)
{
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 5)
        return TC_ERR;
    if (reader.GetBits(16) != codes.size())
        return TCERR_INVALIDMODEL;
    std::vector<TCCodedValue> values;
    for (size_t m = 0; m < codes.size(); ++m) {
        TCTexCoordCode &c = codes[m];
        const uint32_t count = reader.GetU32();
        // Tested before the count sizes any array.
        if (count > maxCounts[m] || reader.Overrun())
            return TC_ERR;
        c.Records.assign(2 * size_t(count), 0);
        if (count == 0)
            continue;
        c.ResidualCount = reader.GetU32();
        c.Bits = reader.GetBits(4);
        c.Square.Min[0] = reader.GetFloat();
        c.Square.Min[1] = reader.GetFloat();
        c.Square.Side = reader.GetFloat();
        // The value kinds have to be known before decoding, and they follow from this count, so it
        // is checked first.
        if (c.ResidualCount > count)
            return TC_ERR;
        for (size_t i = 0; i < c.Records.size(); ++i)
            values.push_back(i / 2 < c.ResidualCount
                                 ? TCCodedValue{0, TC_DELTA, 0}
                                 : TCCodedValue{0, TC_ABSOLUTE, static_cast<uint8_t>(c.Bits)});
    }
    if (!TCDecodeValues(reader, values))
        return TC_ERR;
    // Hands the values back in the order in which they were requested, model by model.
    size_t next = 0;
    for (TCTexCoordCode &c : codes)
        for (int32_t &r : c.Records)
            r = values[next++].Value;
    return TC_OK;
}

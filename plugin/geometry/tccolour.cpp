/*
 * Turns (Y, I, Q) colours into small residuals and back, and packs the residuals of all models
 * into one block. Encoding quantises the floats, predicts each grid colour from neighbours already
 * coded, and stores the difference; decoding reads the block, repeats the same predictions and
 * adds the differences. Encoder and decoder must therefore visit vertices or runs in the same
 * order and mark them coded at the same moment, or their predictions drift apart. Only
 * quantisation loses precision; the steps after it are integer and exact. Vertex coding keeps its
 * progress in the graph's Mark fields, run coding in a local table.
 */
#include "tccolour.h"

#include "tcbitstream.h"
#include "tcentropy.h"
#include "tcprediction.h"

namespace {

// Offsets and ranges of Y, I and Q: the quantiser uses the decimals in double
// precision, the dequantiser their single-precision values.
constexpr double TC_COLOUR_OFFSET[3] = {0.0, 0.5959, 0.5227};
constexpr double TC_COLOUR_RANGE[3] = {0.9999, 1.1918, 1.0453};
constexpr float TC_COLOUR_OFFSET_F[3] = {0.0f, 0.5959f, 0.5227f};
constexpr float TC_COLOUR_RANGE_F[3] = {0.9999f, 1.1918f, 1.0453f};

// Returns false and leaves out unset when nothing was summed, so callers must test the result
// before reading it.
bool RoundedAverage(const int64_t sum[3], int32_t count, int32_t out[3])
{
    if (count == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int32_t>(TCRoundHalfAway(double(sum[k]) / count));
    return true;
}

// Averages the neighbours of v that are real and already coded. Colours are looked up by VertexId,
// so several graph vertices with one id share one colour; the decoder needs that colour filled in
// before any of them is marked coded.
bool PredictVertexColour(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid, int32_t out[3])
{
    int64_t sum[3] = {0, 0, 0};
    int32_t count = 0;
    for (int32_t i = 0; i < graph.Valence(v); ++i) {
        const int32_t a = graph.Neighbour(v, i);
        if (!graph.IsReal(a) || graph.Vertices[a].Mark != TC_MARK_CODED)
            continue;
        const int32_t *g = &grid[3 * size_t(graph.Vertices[a].VertexId)];
        for (int k = 0; k < 3; ++k)
            sum[k] += g[k];
        ++count;
    }
    return RoundedAverage(sum, count, out);
}

// Walks the triangles of the run and averages the colours at their other two corners. A
// neighbouring colour met in two triangles is added twice and so weighs double; encoder and
// decoder both depend on that.
bool PredictRunColour(const TCGraph &graph, const TCCornerRun &run, const std::vector<int32_t> &grid,
                      const std::vector<int32_t> &cornerProperties, const std::vector<uint8_t> &marks,
                      int32_t out[3])
{
    int64_t sum[3] = {0, 0, 0};
    int32_t count = 0;
    for (int32_t s = 0, n = TCRunLength(graph, run); s < n; ++s) {
        const int32_t corner = graph.Corner(run.Vertex, graph.Wrap(run.Vertex, run.FirstSlot + s));
        if (corner < 0)
            continue;
        const int32_t base = corner - corner % 3;
        // The three corners of a triangle have consecutive numbers from a multiple of 3: for
        // corner 7 the base is 6 and the others are 8 and 6.
        for (const int32_t other : {base + (corner + 1) % 3, base + (corner + 2) % 3}) {
            const int32_t p = size_t(other) < cornerProperties.size() ? cornerProperties[other] : -1;
            if (p < 0 || size_t(p) >= marks.size() || marks[p] != TC_MARK_CODED)
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += grid[3 * size_t(p) + k];
            ++count;
        }
    }
    return RoundedAverage(sum, count, out);
}

} // namespace

bool TCQuantiseColours(const std::vector<float> &colours, const uint32_t bits[3], std::vector<int32_t> &grid)
{
    grid.resize(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        const int k = static_cast<int>(i % 3);
        const double levels = double((uint32_t(1) << bits[k]) - 1);
        const double g = (double(colours[i]) + TC_COLOUR_OFFSET[k]) / TC_COLOUR_RANGE[k] * levels;
        if (!TCFitsGrid(g))
            return false;
        grid[i] = static_cast<int32_t>(TCRoundHalfAway(g));
    }
    return true;
}

void TCDequantiseColours(const std::vector<int32_t> &grid, const uint32_t bits[3],
                         std::vector<float> &colours)
{
    colours.resize(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const int k = static_cast<int>(i % 3);
        const double levels = double((uint32_t(1) << bits[k]) - 1);
        // Zero bits leave a single level, 0; the test avoids 0 / 0 and yields the channel's lowest
        // value, minus its offset.
        const double t = levels > 0.0 ? double(grid[i]) / levels : 0.0;
        colours[i] = static_cast<float>(t * double(TC_COLOUR_RANGE_F[k]) - double(TC_COLOUR_OFFSET_F[k]));
    }
}

// Writes three residuals for each ordered vertex whose Primary is negative. Vertices are marked as
// the loop goes, so a prediction sees only what the decoder will already have at that point.
void TCEncodeVertexColours(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCColourCode &code)
{
    TCGraph &graph = ref.Graph;
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = TC_MARK_OPEN;
    code.Records.clear();
    int32_t previous[3] = {0, 0, 0};
    for (int32_t v : ref.Order) {
        TCGraphVertex &vertex = graph.Vertices[v];
        if (vertex.Primary < 0) {
            const int32_t *g = &grid[3 * size_t(vertex.VertexId)];
            int32_t p[3];
            const bool predicted = PredictVertexColour(graph, v, grid, p);
            for (int k = 0; k < 3; ++k) {
                // The fallback is the last colour coded without a prediction, not simply the last
                // colour. It starts at zero, so the first record holds the grid values themselves.
                code.Records.push_back(g[k] - (predicted ? p[k] : previous[k]));
                if (!predicted)
                    previous[k] = g[k];
            }
        }
        // Vertices without a record are marked too, since their shared colour can now serve their
        // neighbours.
        vertex.Mark = TC_MARK_CODED;
    }
}

void TCEncodeRunColours(const TCTopologyRef &ref, const TCIndexData &data, const std::vector<int32_t> &grid,
                        TCColourCode &code)
{
    code.Records.clear();
    std::vector<uint8_t> marks(grid.size() / 3, TC_MARK_OPEN);
    int32_t previous[3] = {0, 0, 0};
    for (const TCCornerRun &run : data.UniqueRuns) {
        const int32_t *g = &grid[3 * size_t(run.Property)];
        int32_t p[3];
        const bool predicted = PredictRunColour(ref.Graph, run, grid, data.CornerProperties, marks, p);
        for (int k = 0; k < 3; ++k) {
            code.Records.push_back(g[k] - (predicted ? p[k] : previous[k]));
            if (!predicted)
                previous[k] = g[k];
        }
        marks[run.Property] = TC_MARK_CODED;
    }
}

bool TCDecodeVertexColours(TCTopologyRef &ref, const TCColourCode &code, uint32_t outputCount,
                           std::vector<int32_t> &grid)
{
    TCGraph &graph = ref.Graph;
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = TC_MARK_OPEN;
    // Vertices that no record reaches keep grid value 0.
    grid.assign(3 * size_t(outputCount), 0);
    int32_t previous[3] = {0, 0, 0};
    size_t next = 0;
    for (int32_t v : ref.Order) {
        TCGraphVertex &vertex = graph.Vertices[v];
        if (vertex.Primary < 0) {
            // Damaged data could run out of records or carry an id outside the output, so both are
            // checked before the grid is touched.
            if (next + 3 > code.Records.size() || vertex.VertexId < 0 ||
                uint32_t(vertex.VertexId) >= outputCount)
                return false;
            int32_t *g = &grid[3 * size_t(vertex.VertexId)];
            int32_t p[3];
            const bool predicted = PredictVertexColour(graph, v, grid, p);
            for (int k = 0; k < 3; ++k) {
                g[k] = TCAddWrapped(predicted ? p[k] : previous[k], code.Records[next++]);
                if (!predicted)
                    previous[k] = g[k];
            }
        }
        vertex.Mark = TC_MARK_CODED;
    }
    // Leftover records mean that the block and the connectivity disagree.
    return next == code.Records.size();
}

bool TCDecodeRunColours(const TCTopologyRef &ref, const TCIndexData &data, const TCColourCode &code,
                        std::vector<int32_t> &grid)
{
    if (code.Count() != data.UniqueRuns.size())
        return false;
    grid.assign(code.Records.size(), 0);
    // Here a run's position is its property number, whereas the encoder indexes by run.Property;
    // data.CornerProperties must hold run positions for the predictions to match.
    std::vector<uint8_t> marks(data.UniqueRuns.size(), TC_MARK_OPEN);
    int32_t previous[3] = {0, 0, 0};
    for (size_t r = 0; r < data.UniqueRuns.size(); ++r) {
        int32_t p[3];
        const bool predicted =
            PredictRunColour(ref.Graph, data.UniqueRuns[r], grid, data.CornerProperties, marks, p);
        for (int k = 0; k < 3; ++k) {
            grid[3 * r + k] = TCAddWrapped(predicted ? p[k] : previous[k], code.Records[3 * r + k]);
            if (!predicted)
                previous[k] = grid[3 * r + k];
        }
        marks[r] = TC_MARK_CODED;
    }
    return true;
}

uint32_t TCWriteColourBlock(const std::vector<TCColourCode> &codes, std::vector<uint8_t> &block)
{
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(3, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    for (const TCColourCode &c : codes) {
        writer.PutU32(static_cast<uint32_t>(c.Count()));
        if (c.Count() > 0)
            for (uint32_t b : c.Bits)
                writer.PutBits(b, 4);
    }
    // One stream per channel runs across all models: with 2 and 1 records, each of the three
    // streams holds 3 values.
    for (int k = 0; k < 3; ++k) {
        std::vector<int32_t> channel;
        for (const TCColourCode &c : codes)
            for (size_t r = 0; r < c.Count(); ++r)
                channel.push_back(c.Records[3 * r + k]);
        const uint32_t result = TCEncodeValuesZeroRuns(writer, channel, 16, 98);
        if (result != TC_OK)
            return result;
    }
    writer.Finish();
    block = writer.TakeBytes();
    return TC_OK;
}

// The caller sizes codes to the expected number of models and gives maxCounts as many entries.
// After a failure codes may be partly filled.
uint32_t TCReadColourBlock(const uint8_t *bytes, size_t length, std::vector<TCColourCode> &codes,
                           const std::vector<uint64_t> &maxCounts)
{
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 3)
        return TC_ERR;
    if (reader.GetBits(16) != codes.size())
        return TCERR_INVALIDMODEL;
    size_t total = 0;
    for (size_t m = 0; m < codes.size(); ++m) {
        const uint32_t count = reader.GetU32();
        // Tested before the records are allocated, so a damaged count cannot ask for more memory
        // than the model's limit allows.
        if (count > maxCounts[m] || reader.Overrun())
            return TC_ERR;
        codes[m].Records.assign(3 * size_t(count), 0);
        if (count > 0)
            for (uint32_t &b : codes[m].Bits)
                b = reader.GetBits(4);
        total += count;
    }
    for (int k = 0; k < 3; ++k) {
        std::vector<int32_t> channel(total);
        if (!TCDecodeValuesZeroRuns(reader, channel))
            return TC_ERR;
        // Deals the channel back out in the order the writer joined it, model after model.
        size_t next = 0;
        for (TCColourCode &c : codes)
            for (size_t r = 0; r < c.Count(); ++r)
                c.Records[3 * r + k] = channel[next++];
    }
    return TC_OK;
}

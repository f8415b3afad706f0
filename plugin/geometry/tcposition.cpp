/*
 * Puts vertex coordinates on an integer grid and codes a vertex either as a whole grid point or as
 * its difference from a prediction. Writing goes from the box through quantising and
 * TCEncodePositions to TCWritePositionBlock. Reading has to run TCPositionTemplate first, because
 * TCReadPositionBlock needs the kind of each value before it can decode; TCDecodePositions then
 * rebuilds the grid. Both sides walk the same order and predict from grid integers already coded,
 * so the predictions agree without being stored.
 */
#include "tcposition.h"

#include "tcbitstream.h"
#include "tcentropy.h"
#include "tcgridcoding.h"
#include "tcprediction.h"

#include <algorithm>
#include <cmath>

uint32_t TCPositionScale(uint32_t bits)
{
    if (bits < 10)
        return (uint32_t(1) << bits) - 1;
    // The subtracted term is 1 at 10 bits, giving 1023, and 4 at 12 bits, giving 4096 - 4 = 4092.
    // The shifts are done in 64 bits so that large bit counts do not overflow before the
    // subtraction.
    return static_cast<uint32_t>((uint64_t(1) << bits) - (uint64_t(1) << (bits - 10)));
}

TCPositionCube TCPositionBox(const std::vector<std::vector<float>> &positions,
                             const std::vector<TCTopologyRef> &refs)
{
    TCPositionCube cube;
    float maximum[3] = {-32768.0f, -32768.0f, -32768.0f};
    for (size_t m = 0; m < refs.size() && m < positions.size(); ++m) {
        for (int32_t v : refs[m].Order) {
            const int32_t id = refs[m].Graph.Vertices[v].VertexId;
            // A vertex without a full coordinate triple must not be read and does not widen the
            // box.
            if (id < 0 || 3 * size_t(id) + 2 >= positions[m].size())
                continue;
            for (int a = 0; a < 3; ++a) {
                const float c = positions[m][3 * size_t(id) + a];
                // A NaN fails both compares and so leaves the bounds as they were.
                if (c <= cube.Min[a])
                    cube.Min[a] = c;
                if (c >= maximum[a])
                    maximum[a] = c;
            }
        }
    }
    // One side serves all three axes: extents of 4, 2 and 1 give a cube of side 4. With no
    // vertices the extents are negative and lose to this 0.
    float side = 0.0f;
    for (int a = 0; a < 3; ++a)
        side = std::max(side, maximum[a] - cube.Min[a]);
    // Every vertex at one point would divide by zero; the side is stored, so
    // the decoder uses the same 1.
    cube.Side = side > 0.0f ? side : 1.0f;
    return cube;
}

bool TCQuantisePositions(const std::vector<float> &positions, uint32_t bits, const TCPositionCube &cube,
                         std::vector<int32_t> &grid)
{
    return TCQuantiseToGrid(positions, cube.Min, cube.Side, TCPositionScale(bits), grid);
}

void TCDequantisePositions(const std::vector<int32_t> &grid, uint32_t bits, const TCPositionCube &cube,
                           std::vector<float> &positions)
{
    TCDequantiseFromGrid(grid, cube.Min, cube.Side, TCPositionScale(bits), positions);
}

// `coded` is indexed by graph vertex but `grid` by VertexId, which split copies of a vertex share,
// so the two indices must not be mixed.
bool TCPredictPosition(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid,
                       const std::vector<uint8_t> &coded, int32_t prediction[3])
{
    const TCGraphVertex *vertices = graph.Vertices.data();
    const uint8_t *done = coded.data();
    const uint32_t vertexCount = static_cast<uint32_t>(coded.size());
    const int32_t *points = grid.data();
    // One unsigned compare turns away -1 (no neighbour) too.
    return TCParallelogramPrediction<3, int64_t>(
        graph, v, [&](int32_t x) { return uint32_t(x) < vertexCount && done[x] != 0; },
        [&](int32_t x) { return points + 3 * size_t(vertices[x].VertexId); }, prediction);
}

// Adds one record for each vertex the walk hands over. Predictions read the quantised grid, not
// the floats, because the decoder has only the grid to predict from.
void TCEncodePositions(TCTopologyRef &ref, const std::vector<int32_t> &grid, TCPositionCode &code)
{
    TCGraph &graph = ref.Graph;
    for (TCGraphVertex &v : graph.Vertices)
        v.Mark = TC_MARK_OPEN;
    std::vector<uint8_t> coded(graph.Vertices.size(), 0);
    code.Records.clear();
    code.Records.reserve(ref.Order.size());
    TCWalkValues(
        graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            const int32_t *g = &grid[3 * size_t(vertex.VertexId)];
            TCPositionRecord record;
            int32_t p[3];
            if (TCPredictPosition(graph, v, grid, coded, p)) {
                // A grid value of 120 with a prediction of 117 is stored as 3.
                record.Kind = TC_RECORD_RESIDUAL;
                for (int k = 0; k < 3; ++k)
                    record.Value[k] = g[k] - p[k];
            } else {
                // The record's kind is already absolute by default, so only the values need
                // setting.
                for (int k = 0; k < 3; ++k)
                    record.Value[k] = g[k];
            }
            code.Records.push_back(record);
            return true;
        },
        [&](int32_t v, TCGraphVertex &vertex) {
            vertex.Mark = TC_MARK_CODED;
            // A dummy stays at 0, so the availability test in TCPredictPosition turns it away as a
            // neighbour.
            coded[size_t(v)] = vertex.Kind != TC_KIND_DUMMY;
        });
}

void TCPositionTemplate(TCTopologyRef &ref, std::vector<TCCodedValue> &values)
{
    // Availability depends on the topology alone: a vertex is predicted when
    // some real neighbour is already coded. The decoder checks each record's
    // kind against the full predictor again. The walk keeps its own record
    // of coded vertices; the graph's marks are left to the later coders.
    TCGraph &graph = ref.Graph;
    std::vector<uint8_t> coded(graph.Vertices.size(), 0);
    const uint32_t vertexCount = static_cast<uint32_t>(coded.size());
    values.reserve(values.size() + 3 * ref.Order.size());
    TCWalkValues(
        graph, ref.Order,
        [&](int32_t, const TCGraphVertex &vertex) {
            // The first vertex of a walk has no coded neighbour and therefore stays absolute.
            uint8_t kind = TC_ABSOLUTE;
            const int32_t *slots = graph.Neighbours.data() + vertex.First;
            for (int32_t i = 0; i < vertex.Valence; ++i)
                if (uint32_t(slots[i]) < vertexCount && coded[size_t(slots[i])] != 0) {
                    kind = TC_DELTA;
                    break;
                }
            // The width of an absolute comes with the block.
            values.insert(values.end(), 3, TCCodedValue{0, kind, 0});
            return true;
        },
        [&](int32_t v, const TCGraphVertex &vertex) { coded[size_t(v)] = vertex.Kind != TC_KIND_DUMMY; });
}

// Takes the values three at a time in walk order. Each result goes straight into `grid`, since
// later vertices are predicted from it.
bool TCDecodePositions(TCTopologyRef &ref, const TCCodedValue *values, size_t count, uint32_t outputCount,
                       std::vector<int32_t> &grid)
{
    TCGraph &graph = ref.Graph;
    std::vector<uint8_t> coded(graph.Vertices.size(), 0);
    // An output number that the walk does not reach keeps the position 0, 0, 0.
    grid.assign(3 * size_t(outputCount), 0);
    size_t next = 0;
    const bool walked = TCWalkValues(
        graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            // Both checks come before any access: the values may run out early, and VertexId is
            // about to index `grid`.
            if (next + 3 > count || vertex.VertexId < 0 || uint32_t(vertex.VertexId) >= outputCount)
                return false;
            const TCCodedValue *record = values + next;
            next += 3;
            int32_t *g = &grid[3 * size_t(vertex.VertexId)];
            // Starting from zero lets one addition serve both kinds: an absolute 120 gives 0 +
            // 120, a residual of 3 on 117 gives 120. This relies on the predictor leaving p alone
            // when it returns false.
            int32_t p[3] = {0, 0, 0};
            const bool predicted = TCPredictPosition(graph, v, grid, coded, p);
            // The value was read under the template's kind, so a predictor that disagrees would
            // turn a residual into a position or the reverse.
            if (predicted != (record[0].Kind == TC_DELTA))
                return false;
            for (int k = 0; k < 3; ++k)
                g[k] = TCAddWrapped(p[k], record[k].Value);
            return true;
        },
        [&](int32_t v, const TCGraphVertex &vertex) { coded[size_t(v)] = vertex.Kind != TC_KIND_DUMMY; });
    // Values left over mean that they do not belong to this graph, just as too few do.
    return walked && next == count;
}

uint32_t TCWritePositionBlock(const std::vector<TCPositionCode> &codes, const TCPositionCube &cube,
                              std::vector<uint8_t> &block)
{
    // The model count is stored in 16 bits, so 65536 models would be written as 0.
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(1, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    for (int a = 0; a < 3; ++a)
        writer.PutFloat(cube.Min[a]);
    writer.PutFloat(cube.Side);
    // Five bits hold precisions from 0 to 31.
    for (const TCPositionCode &c : codes)
        writer.PutBits(c.Bits, 5);
    // The values of all models go into one sequence, in the order of `codes`; the reader splits it
    // again by its ranges.
    std::vector<TCCodedValue> values;
    for (const TCPositionCode &c : codes)
        for (const TCPositionRecord &r : c.Records)
            for (int k = 0; k < 3; ++k) {
                // An absolute carries its model's precision as its width, which the reader
                // restores from the bits stored above.
                if (r.Kind == TC_RECORD_ABSOLUTE)
                    values.push_back({r.Value[k], TC_ABSOLUTE, static_cast<uint8_t>(c.Bits)});
                else
                    values.push_back({r.Value[k], TC_DELTA, 0});
            }
    const uint32_t result = TCEncodeValues(writer, values, 98);
    if (result != TC_OK)
        return result;
    writer.Finish();
    // `block` is replaced only on success; on the error returns it keeps its old content.
    block = writer.TakeBytes();
    return TC_OK;
}

uint32_t TCReadPositionBlock(const uint8_t *bytes, size_t length, const std::vector<size_t> &ranges,
                             std::vector<uint32_t> &bits, std::vector<TCCodedValue> &values,
                             TCPositionCube &cube)
{
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 1)
        return TC_ERR;
    const size_t models = ranges.empty() ? 0 : ranges.size() - 1;
    // `ranges` has one entry more than there are models, and its last entry must be the end of
    // `values`.
    if (reader.GetBits(16) != models || ranges.back() != values.size())
        return TCERR_INVALIDMODEL;
    for (int a = 0; a < 3; ++a)
        cube.Min[a] = reader.GetFloat();
    cube.Side = reader.GetFloat();
    bits.assign(models, 0);
    for (size_t m = 0; m < models; ++m) {
        // The widths must be in place before TCDecodeValues runs: a model of 12 bits gets width 12
        // on all three values of each absolute record.
        bits[m] = reader.GetBits(5);
        // The template gives the three values of a record one kind.
        for (size_t i = ranges[m]; i + 2 < ranges[m + 1]; i += 3)
            if (values[i].Kind == TC_ABSOLUTE)
                for (size_t k = 0; k < 3; ++k)
                    values[i + k].Width = static_cast<uint8_t>(bits[m]);
    }
    return TCDecodeValues(reader, values) ? TC_OK : TC_ERR;
}

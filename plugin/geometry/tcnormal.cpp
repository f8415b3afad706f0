/*
 * Stores a normal as an index into a table of directions, measured in a frame turned towards a
 * reference normal summed from the surrounding triangles. The reference comes from integer grid
 * positions, so a decoder with the same graph, order, grid and table bits rebuilds it and needs
 * only the index. Normals belong either to vertices, in graph walk order, or to corner runs, in
 * list order; both forms fill a TCNormalCode, and the block functions pack several into one bit
 * stream. Encoder and decoder share the floating-point steps, since different rounding in the
 * reference would turn the decoded normal.
 */
#include "tcnormal.h"

#include "tcbitstream.h"
#include "tcentropy.h"
#include "tcgridcoding.h"
#include "tcprediction.h"

#include <algorithm>
#include <cmath>

namespace {

// Products of two floats are exact in double and cannot overflow there.
double Length(const TCVector &v)
{
    return std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z);
}

// Divides by the length (rounded to single precision) when it is at least 1e-30.
TCVector Normalised(const TCVector &v)
{
    const float length = static_cast<float>(Length(v));
    // The negated test also catches a NaN length. A zero vector comes back as zero instead of
    // being divided by zero.
    if (!(length >= 1e-30f))
        return v;
    return {static_cast<float>(double(v.X) / length), static_cast<float>(double(v.Y) / length),
            static_cast<float>(double(v.Z) / length)};
}

TCVector Cross(const TCVector &a, const TCVector &b)
{
    return {static_cast<float>(double(a.Y) * b.Z - double(a.Z) * b.Y),
            static_cast<float>(double(a.Z) * b.X - double(a.X) * b.Z),
            static_cast<float>(double(a.X) * b.Y - double(a.Y) * b.X)};
}

double Dot(const TCVector &a, const TCVector &b)
{
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

// Right-handed axes around a reference: R is the unit reference, U lies in the XY plane and W is R
// x U.
struct Frame
{
    TCVector U, W, R;
};

Frame FrameOf(const TCVector &reference)
{
    Frame f;
    f.R = Normalised(reference);
    f.U = {f.R.Y, -f.R.X, 0.0f};
    const double length = Length(f.U);
    // A reference along Z has no XY part, so U would be zero and the frame would collapse. The X
    // axis stands in: R = (0, 0, 1) gives U = (1, 0, 0) and W = (0, 1, 0).
    if (!(length > 0.0))
        f.U = {1.0f, 0.0f, 0.0f};
    f.U = Normalised(f.U);
    f.W = Cross(f.R, f.U);
    return f;
}

// The grid holds three integers per VertexId, which can differ from the graph index v.
TCVector GridPoint(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid)
{
    const size_t id = size_t(graph.Vertices[v].VertexId);
    return {float(grid[3 * id]), float(grid[3 * id + 1]), float(grid[3 * id + 2])};
}

// Sums the face normals of the triangles of v's slots [first, first + count).
TCVector ReferenceOverSlots(const TCGraph &graph, int32_t v, int32_t first, int32_t count,
                            const std::vector<int32_t> &grid)
{
    TCVector sum;
    const TCVector p0 = GridPoint(graph, v, grid);
    for (int32_t s = 0; s < count; ++s) {
        const int32_t i = graph.Wrap(v, first + s);
        // Each slot stands for the triangle between v, this neighbour and the next one, wrapping
        // round after the last slot.
        const int32_t a = graph.Neighbour(v, i), b = graph.Neighbour(v, graph.Wrap(v, i + 1));
        // A triangle with a neighbour that is not real has no usable position for that corner and
        // adds nothing.
        if (!graph.IsReal(a) || !graph.IsReal(b))
            continue;
        // Face normals have unit length, so large triangles weigh no more than small ones.
        const TCVector n = TCFaceNormal(p0, GridPoint(graph, a, grid), GridPoint(graph, b, grid));
        sum.X += n.X;
        sum.Y += n.Y;
        sum.Z += n.Z;
    }
    // With no real triangles, or normals that cancel out, the sum has no dependable direction. The
    // fixed fallback is scaled to (0, 0, 1) by FrameOf, giving both sides the same frame.
    if (Length(sum) <= 1e-6)
        return {0.0f, 0.0f, 0.1f};
    return Normalised(sum);
}

TCVector NormalAt(const std::vector<float> &normals, size_t index)
{
    return {normals[3 * index], normals[3 * index + 1], normals[3 * index + 2]};
}

void Store(std::vector<float> &normals, size_t index, const TCVector &n)
{
    normals[3 * index] = n.X;
    normals[3 * index + 1] = n.Y;
    normals[3 * index + 2] = n.Z;
}

} // namespace

// Lays points ring by ring from +Z to -Z, with fewer per ring near the poles to keep the spacing
// roughly even. For bits = 3, n is 8 and the five rings hold 1, 5, 8, 5 and 1 points, 20 in all.
// The layout defines what an index means, so changing it breaks stored indices.
void TCNormalTable::Build(uint32_t bits)
{
    FBits = bits;
    const uint32_t n = uint32_t(1) << bits;
    const uint32_t rings = n / 2 + 1;
    FRingCount.assign(rings, 0);
    FRingFirst.assign(rings, 0);
    FPoints.clear();
    for (uint32_t i = 0; i < rings; ++i) {
        const double theta = rings > 1 ? double(i) / double(rings - 1) * TC_PI : 0.0;
        // At the poles the sine is about 0, and the minimum of 1 keeps a point there and a nonzero
        // divisor for TCNormalIndex.
        const uint32_t count = std::max<uint32_t>(1, static_cast<uint32_t>(std::sin(theta) * n));
        FRingCount[i] = count;
        FRingFirst[i] = static_cast<uint32_t>(FPoints.size());
        for (uint32_t j = 0; j < count; ++j) {
            const double phi = count >= 2 ? double(j) / double(count) * TC_TWO_PI - TC_PI : 0.0;
            FPoints.push_back({static_cast<float>(std::sin(theta) * std::cos(phi)),
                               static_cast<float>(std::sin(theta) * std::sin(phi)),
                               static_cast<float>(std::cos(theta))});
        }
    }
}

// The sign follows the order of the corners. A degenerate triangle yields a zero vector, which
// leaves a sum unchanged.
TCVector TCFaceNormal(const TCVector &p0, const TCVector &p1, const TCVector &p2)
{
    const TCVector e1 = {p1.X - p0.X, p1.Y - p0.Y, p1.Z - p0.Z};
    const TCVector e2 = {p2.X - p0.X, p2.Y - p0.Y, p2.Z - p0.Z};
    return Normalised(Cross(e1, e2));
}

// Picks the nearest ring by polar angle, then the nearest point on it by azimuth. With bits = 3, a
// normal along U has theta = 90 degrees and phi = 0: ring 2, j = 4, and index 6 + 4 = 10.
uint32_t TCNormalIndex(const TCNormalTable &table, const TCVector &reference, const TCVector &normal)
{
    const Frame f = FrameOf(reference);
    const TCVector n = Normalised(normal);
    const TCVector p = {static_cast<float>(Dot(f.U, n)), static_cast<float>(Dot(f.W, n)),
                        static_cast<float>(Dot(f.R, n))};
    // Rounding can push the cosine just past 1; acos would give no angle.
    double theta = std::acos(std::clamp(double(p.Z), -1.0, 1.0));
    const double phi = std::atan2(double(p.Y), double(p.X));
    theta = std::clamp(theta, 0.0, TC_PI);
    const uint32_t rings = table.RingCount();
    const uint32_t ring = static_cast<uint32_t>(
        std::min<int64_t>(TCRoundHalfAway(theta / TC_PI * double(rings - 1)), int64_t(rings) - 1));
    const uint32_t count = table.RingSize(ring);
    // Azimuth pi rounds to j = count, which is the same direction as -pi, so the remainder takes
    // it back to point 0.
    int64_t j = TCRoundHalfAway((phi + TC_PI) / TC_TWO_PI * double(count)) % int64_t(count);
    if (j < 0)
        j += count;
    return table.RingFirst(ring) + static_cast<uint32_t>(j);
}

// Reverses the rotation of TCNormalIndex by summing the frame axes weighted by the table point.
// The index must be below PointCount, which the decoding callers check first.
TCVector TCNormalFromIndex(const TCNormalTable &table, const TCVector &reference, uint32_t index)
{
    const Frame f = FrameOf(reference);
    const TCVector p = Normalised(table.Point(index));
    return {static_cast<float>(double(p.X) * f.U.X + double(p.Y) * f.W.X + double(p.Z) * f.R.X),
            static_cast<float>(double(p.X) * f.U.Y + double(p.Y) * f.W.Y + double(p.Z) * f.R.Y),
            static_cast<float>(double(p.X) * f.U.Z + double(p.Y) * f.W.Z + double(p.Z) * f.R.Z)};
}

TCVector TCVertexReferenceNormal(const TCGraph &graph, int32_t v, const std::vector<int32_t> &grid)
{
    return ReferenceOverSlots(graph, v, 0, graph.Valence(v), grid);
}

TCVector TCRunReferenceNormal(const TCGraph &graph, const TCCornerRun &run, const std::vector<int32_t> &grid)
{
    return ReferenceOverSlots(graph, run.Vertex, run.FirstSlot, TCRunLength(graph, run), grid);
}

void TCEncodeVertexNormals(const TCTopologyRef &ref, const TCNormalTable &table,
                           const std::vector<int32_t> &grid, const std::vector<float> &normals,
                           TCNormalCode &code)
{
    code.Indices.clear();
    code.Bits = table.GetBits();
    TCWalkValues(
        ref.Graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            const TCVector reference = TCVertexReferenceNormal(ref.Graph, v, grid);
            // Indices follow the walk, not VertexId; the decoder repeats the walk to match them
            // up.
            code.Indices.push_back(static_cast<int32_t>(
                TCNormalIndex(table, reference, NormalAt(normals, size_t(vertex.VertexId)))));
            return true;
        },
        [](int32_t, const TCGraphVertex &) {});
}

void TCEncodeRunNormals(const TCTopologyRef &ref, const TCIndexData &data, const TCNormalTable &table,
                        const std::vector<int32_t> &grid, const std::vector<float> &normals,
                        TCNormalCode &code)
{
    code.Indices.clear();
    code.Bits = table.GetBits();
    for (const TCCornerRun &run : data.UniqueRuns) {
        const TCVector reference = TCRunReferenceNormal(ref.Graph, run, grid);
        // Property selects the source normal, but the index is stored at the run's own position. A
        // run 0 with Property 5 reads normal 5 and is decoded as normal 0.
        code.Indices.push_back(
            static_cast<int32_t>(TCNormalIndex(table, reference, NormalAt(normals, size_t(run.Property)))));
    }
}

bool TCDecodeVertexNormals(const TCTopologyRef &ref, const TCNormalTable &table,
                           const std::vector<int32_t> &grid, const TCNormalCode &code, uint32_t outputCount,
                           std::vector<float> &normals)
{
    // Vertices the walk does not report keep a zero normal.
    normals.assign(3 * size_t(outputCount), 0.0f);
    size_t next = 0;
    const bool walked = TCWalkValues(
        ref.Graph, ref.Order,
        [&](int32_t v, const TCGraphVertex &vertex) {
            if (next >= code.Indices.size() || vertex.VertexId < 0 ||
                uint32_t(vertex.VertexId) >= outputCount)
                return false;
            const int32_t index = code.Indices[next++];
            if (index < 0 || uint32_t(index) >= table.PointCount())
                return false;
            const TCVector reference = TCVertexReferenceNormal(ref.Graph, v, grid);
            Store(normals, size_t(vertex.VertexId), TCNormalFromIndex(table, reference, uint32_t(index)));
            return true;
        },
        [](int32_t, const TCGraphVertex &) {});
    // Leftover indices mean that the code and the graph disagree, so they count as failure. On
    // failure the output may be partly filled.
    return walked && next == code.Indices.size();
}

bool TCDecodeRunNormals(const TCTopologyRef &ref, const TCIndexData &data, const TCNormalTable &table,
                        const std::vector<int32_t> &grid, const TCNormalCode &code,
                        std::vector<float> &normals)
{
    if (code.Indices.size() != data.UniqueRuns.size())
        return false;
    normals.assign(3 * data.UniqueRuns.size(), 0.0f);
    for (size_t r = 0; r < data.UniqueRuns.size(); ++r) {
        const int32_t index = code.Indices[r];
        if (index < 0 || uint32_t(index) >= table.PointCount())
            return false;
        const TCVector reference = TCRunReferenceNormal(ref.Graph, data.UniqueRuns[r], grid);
        Store(normals, r, TCNormalFromIndex(table, reference, uint32_t(index)));
    }
    return true;
}

uint32_t TCWriteNormalBlock(const std::vector<TCNormalCode> &codes, std::vector<uint8_t> &block)
{
    // The number of codes is written in 16 bits.
    if (codes.size() > 0xffff)
        return TCERR_INVALIDGEOMETRY;
    TCBitWriter writer;
    writer.Open(7, 0);
    writer.PutBits(static_cast<uint32_t>(codes.size()), 16);
    std::vector<TCCodedValue> values;
    for (const TCNormalCode &c : codes) {
        writer.PutU32(static_cast<uint32_t>(c.Indices.size()));
        // An empty code has no bits field, and the reader skips it on the same condition.
        if (!c.Indices.empty())
            writer.PutBits(c.Bits, 5);
        for (int32_t index : c.Indices)
            values.push_back({index, TC_DELTA, 0});
    }
    // The indices of all codes form one sequence after the headers; the counts tell the reader
    // where to split it.
    const uint32_t result = TCEncodeValues(writer, values, 98);
    if (result != TC_OK)
        return result;
    writer.Finish();
    block = writer.TakeBytes();
    return TC_OK;
}

// The caller sizes codes to the expected number beforehand and gives one maximum count for each.
// Index values are not compared with a table here; the decode functions do that.
uint32_t TCReadNormalBlock(const uint8_t *bytes, size_t length, std::vector<TCNormalCode> &codes,
                           const std::vector<uint64_t> &maxCounts)
{
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 7)
        return TC_ERR;
    if (reader.GetBits(16) != codes.size())
        return TCERR_INVALIDMODEL;
    size_t total = 0;
    for (size_t m = 0; m < codes.size(); ++m) {
        const uint32_t count = reader.GetU32();
        // Checked before the allocation below, so a damaged count cannot request more than the
        // caller's maximum.
        if (count > maxCounts[m] || reader.Overrun())
            return TC_ERR;
        codes[m].Indices.assign(count, 0);
        codes[m].Bits = count > 0 ? reader.GetBits(5) : 0;
        total += count;
    }
    std::vector<TCCodedValue> values(total);
    if (!TCDecodeValues(reader, values))
        return TC_ERR;
    size_t next = 0;
    for (TCNormalCode &c : codes)
        for (int32_t &index : c.Indices)
            index = values[next++].Value;
    return TC_OK;
}

// The decoder settles edge flags incrementally where the graph allows it and
// by full re-checks otherwise; both must give the same flags, the same far
// slots and the same verdict, for sound and damaged streams alike.
#include "tccodec.h"
#include "tcconnectivity.h"
#include "tcstages.h"
#include "tctopology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Faces = std::vector<std::vector<int32_t>>;

// One model's graph rebuilt as the decoder rebuilds it, ready for settling.
struct Prepared
{
    TCGraph Graph;
    std::vector<int32_t> Order;
};

struct Settled
{
    bool Ok = false;
    bool Incremental = false;
    std::vector<int16_t> Flags;
    std::vector<int32_t> Reverse;
    std::vector<uint32_t> Steps;
};

bool Prepare(const TCTopologyCode &code, Prepared &out)
{
    if (!TCDecodeConnectivity(code.Runs, code.VertexCount, out.Graph, out.Order))
        return false;
    if (TCDecodeSplitPairs(out.Graph, out.Order, code.SplitPairs) < 0)
        return false;
    TCMesh mesh;
    return TCBuildTriangles(out.Graph, out.Order, mesh, false) && code.Classes.size() == mesh.TriangleCount();
}

Settled Settle(const Prepared &prepared, const std::vector<uint8_t> &classes,
               const std::vector<uint8_t> &bits, bool allowIncremental)
{
    TCGraph graph = prepared.Graph;
    TCSettleTrace trace;
    trace.AllowIncremental = allowIncremental;
    Settled s;
    s.Ok = TCDecodePolygonEdges(graph, prepared.Order, classes, bits, &s.Reverse, &trace);
    s.Incremental = trace.UsedIncremental;
    s.Steps = trace.Steps;
    s.Flags = graph.Flags;
    return s;
}

// Settles both ways and returns whether the incremental way was taken.
bool ExpectSameBothWays(const Prepared &prepared, const std::vector<uint8_t> &classes,
                        const std::vector<uint8_t> &bits, const std::string &name)
{
    const Settled full = Settle(prepared, classes, bits, false);
    const Settled fast = Settle(prepared, classes, bits, true);
    EXPECT_FALSE(full.Incremental) << name;
    EXPECT_EQ(fast.Ok, full.Ok) << name;
    EXPECT_EQ(fast.Flags, full.Flags) << name;
    EXPECT_EQ(fast.Reverse, full.Reverse) << name;
    EXPECT_EQ(fast.Steps, full.Steps) << name;
    return fast.Incremental;
}

// Classes and bits drawn at random over a sound graph: the inferences then
// contradict each other, and the order in which they are made shows.
void ExpectSameWhenDamaged(const Prepared &prepared, size_t classCount, std::mt19937 &random,
                           const std::string &name)
{
    for (int trial = 0; trial < 8; ++trial) {
        std::vector<uint8_t> classes(classCount), bits(random() % (classCount + 2));
        for (uint8_t &c : classes)
            c = static_cast<uint8_t>(trial < 4 ? 1 + random() % 3 : random() % 5);
        for (uint8_t &b : bits)
            b = static_cast<uint8_t>(random() % 2);
        ExpectSameBothWays(prepared, classes, bits, name + " damaged " + std::to_string(trial));
    }
}

std::vector<TCTopologyCode> Encode(const Faces &faces)
{
    TCMesh mesh;
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t k = 1; k + 1 < faces[f].size(); ++k) {
            for (int32_t v : {faces[f][0], faces[f][k], faces[f][k + 1]})
                mesh.Triangles.push_back(v);
            if (k > 1)
                mesh.EdgeFlags.back() = 0;
            mesh.EdgeFlags.insert(mesh.EdgeFlags.end(), {uint8_t(k == 1 ? 1 : 0), 1, 1});
            mesh.TriangleFaces.push_back(int32_t(f));
        }
    std::vector<TCMesh> meshes = {mesh};
    std::vector<TCTopologyRef> refs;
    std::vector<uint8_t> block;
    std::vector<TCTopologyCode> codes;
    EXPECT_EQ(TCEncodeTopology(meshes, refs, block), TC_OK);
    EXPECT_EQ(TCUnpackTopology(block.data(), block.size(), codes), TC_OK);
    return codes;
}

// Quads on an n by m grid, wrapped into a tube or a torus; every `triangles`-th
// quad is split into two triangle faces.
Faces QuadGrid(int n, int m, bool wrapX, bool wrapY, int triangles = 0)
{
    const int columns = wrapX ? n : n + 1, rows = wrapY ? m : m + 1;
    const auto at = [&](int x, int y) { return (y % rows) * columns + (x % columns); };
    Faces faces;
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            if (triangles > 0 && (y * n + x) % triangles == 0) {
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            } else {
                faces.push_back({a, b, c, d});
            }
        }
    return faces;
}

TEST(TCSettle, BothWaysAgreeOnMeshes)
{
    struct Case
    {
        const char *Name;
        Faces Mesh;
    };
    const Case cases[] = {
        {"quad grid", QuadGrid(12, 9, false, false)},
        {"quads and triangles", QuadGrid(20, 14, false, false, 7)},
        {"tube", QuadGrid(10, 6, true, false, 5)},
        {"torus", QuadGrid(9, 7, true, true, 4)},
        {"pentagons and a hole", {{0, 1, 2, 3, 4}, {1, 5, 6, 7, 2}, {2, 7, 8, 3}, {3, 8, 9, 10, 4}}},
        // The coder splits what would join two vertices by two edges.
        {"thin torus", QuadGrid(2, 5, true, true)},
    };
    std::mt19937 random(15);
    for (const Case &c : cases) {
        const std::vector<TCTopologyCode> codes = Encode(c.Mesh);
        ASSERT_EQ(codes.size(), 1u) << c.Name;
        Prepared prepared;
        ASSERT_TRUE(Prepare(codes[0], prepared)) << c.Name;
        EXPECT_TRUE(ExpectSameBothWays(prepared, codes[0].Classes, codes[0].PolygonBits, c.Name)) << c.Name;
        EXPECT_TRUE(Settle(prepared, codes[0].Classes, codes[0].PolygonBits, true).Ok) << c.Name;
        ExpectSameWhenDamaged(prepared, codes[0].Classes.size(), random, c.Name);
    }
}

// A torus of quads `width` vertices around, built as a graph directly: two
// vertices across a torus two wide are joined by two edges, so each ring
// holds that neighbour twice, which no coded mesh gives but a damaged
// stream may.
Prepared TorusGraph(int width, int height)
{
    Prepared out;
    const auto at = [&](int x, int y) { return ((y + height) % height) * width + (x + width) % width; };
    std::map<std::vector<int32_t>, int32_t> triangles;
    for (int v = 0; v < width * height; ++v)
        out.Order.push_back(out.Graph.AddVertex(6, TC_KIND_INTERIOR, v, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = at(x, y);
            const int ring[6] = {at(x + 1, y), at(x + 1, y + 1), at(x, y + 1),
                                 at(x - 1, y), at(x - 1, y - 1), at(x, y - 1)};
            for (int i = 0; i < 6; ++i) {
                std::vector<int32_t> key = {v, ring[i], ring[(i + 1) % 6]};
                std::sort(key.begin(), key.end());
                const auto found = triangles.emplace(key, int32_t(triangles.size())).first;
                out.Graph.Neighbour(v, i) = ring[i];
                out.Graph.Corner(v, i) = 3 * found->second;
            }
        }
    return out;
}

TEST(TCSettle, RingsHoldingAVertexTwiceAreSettledInFull)
{
    std::mt19937 random(3);
    for (int width : {2, 3}) {
        const Prepared prepared = TorusGraph(width, 4);
        const size_t triangles = size_t(width) * 4 * 2;
        // Every triangle half a quad, the diagonals to be read from the bits.
        const std::vector<uint8_t> classes(triangles, 2);
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<uint8_t> bits(triangles);
            for (uint8_t &b : bits)
                b = static_cast<uint8_t>(random() % 2);
            const std::string name = "torus " + std::to_string(width) + " wide";
            EXPECT_EQ(ExpectSameBothWays(prepared, classes, bits, name), width > 2) << name;
        }
        ExpectSameWhenDamaged(prepared, triangles, random, "torus " + std::to_string(width));
    }
}

// The incremental way sets the flags of the ordered vertices only, so an
// order that leaves a real vertex out or lists one twice is settled in full.
TEST(TCSettle, OrdersMissingOrRepeatingAVertexAreSettledInFull)
{
    const std::vector<TCTopologyCode> codes = Encode(QuadGrid(6, 5, false, false, 3));
    ASSERT_EQ(codes.size(), 1u);
    Prepared sound;
    ASSERT_TRUE(Prepare(codes[0], sound));
    ASSERT_GT(sound.Order.size(), 4u);
    struct Case
    {
        const char *Name;
        std::vector<int32_t> Order;
    };
    std::vector<int32_t> missing = sound.Order, repeated = sound.Order;
    missing.erase(missing.begin() + 3);
    repeated.push_back(sound.Order[3]);
    const Case cases[] = {{"missing", missing}, {"repeated", repeated}};
    for (const Case &c : cases) {
        Prepared prepared = sound;
        prepared.Order = c.Order;
        EXPECT_FALSE(ExpectSameBothWays(prepared, codes[0].Classes, codes[0].PolygonBits, c.Name)) << c.Name;
    }
}

// The models of the fuzz corpus's topology blocks, sound and damaged.
std::vector<TCTopologyCode> CorpusModels()
{
    const std::filesystem::path folder =
        std::filesystem::path(SM_TEST_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "geometry_fuzz";
    // In name order, so that the rounds drawn for each are the same on every machine.
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<TCTopologyCode> models;
    for (const std::filesystem::path &path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t position = 0;
        bool failed = false;
        while (position < stream.size() && !failed) {
            TCBlock block;
            if (block.ReadFromStream(stream, position, failed) != TC_OK)
                continue;
            uint32_t length = 0;
            uint8_t *bytes = nullptr;
            block.GetData(length, bytes);
            std::vector<TCTopologyCode> codes;
            if (block.GetType() == 2 &&
                TCUnpackTopology(bytes, length, codes, uint64_t(length) * 24 + 16) == TC_OK)
                models.insert(models.end(), codes.begin(), codes.end());
            block.FreeData();
        }
    }
    return models;
}

TEST(TCSettle, BothWaysAgreeOnFuzzCorpus)
{
    std::mt19937 random(27);
    size_t models = 0;
    const std::vector<TCTopologyCode> codes = CorpusModels();
    for (size_t i = 0; i < codes.size(); ++i) {
        const TCTopologyCode &code = codes[i];
        Prepared prepared;
        if (!Prepare(code, prepared))
            continue;
        const std::string name = "corpus model " + std::to_string(i);
        ExpectSameBothWays(prepared, code.Classes, code.PolygonBits, name);
        ExpectSameWhenDamaged(prepared, code.Classes.size(), random, name);
        ++models;
    }
    EXPECT_GT(models, 0u);
}

// What the decoder makes of one model's commands, classes and bits, stage by
// stage, with or without the back slots the rebuild notes while linking.
struct Staged
{
    bool Rebuilt = false, Built = false, Settled = false, Bound = false, Backs = false;
    std::vector<int32_t> Neighbours, Corners, Triangles, Reverse, Faces;
    std::vector<int16_t> Flags;
};

Staged RunStages(const TCTopologyCode &code, bool withBacks)
{
    Staged out;
    TCGraph graph;
    std::vector<int32_t> order, backs;
    std::vector<int32_t> *given = withBacks ? &backs : nullptr;
    out.Rebuilt = TCDecodeConnectivity(code.Runs, code.VertexCount, graph, order, false, given);
    if (!out.Rebuilt || TCDecodeSplitPairs(graph, order, code.SplitPairs) < 0)
        return out;
    out.Backs = !backs.empty();
    out.Neighbours = graph.Neighbours;
    TCMesh mesh;
    out.Built = TCBuildTriangles(graph, order, mesh, false, false, given);
    out.Triangles = mesh.Triangles;
    out.Corners = graph.Corners;
    if (!out.Built || code.Classes.size() != mesh.TriangleCount())
        return out;
    out.Settled =
        TCDecodePolygonEdges(graph, order, code.Classes, code.PolygonBits, &out.Reverse, nullptr, given);
    out.Flags = graph.Flags;
    if (out.Settled)
        out.Bound = TCFacetBinding(graph, order, mesh.TriangleCount(), out.Faces,
                                   out.Reverse.empty() ? nullptr : &out.Reverse, &mesh.Triangles);
    return out;
}

// The back slots noted while linking stand in for the slot look-ups of the
// later stages; on sound and damaged commands alike every stage must give
// what the look-ups give, and the table must be refused where a ring holds
// its own vertex or a vertex twice.
TEST(TCSettle, BackSlotsFromTheRebuildChangeNoStage)
{
    std::mt19937 random(41);
    std::vector<TCTopologyCode> sources = CorpusModels();
    for (const Faces &faces : {QuadGrid(8, 6, false, false, 3), QuadGrid(8, 6, true, true),
                               QuadGrid(7, 5, true, false, 2), QuadGrid(3, 3, true, true)}) {
        const std::vector<TCTopologyCode> codes = Encode(faces);
        ASSERT_EQ(codes.size(), 1u);
        sources.push_back(codes[0]);
    }
    // Short made-up command lists of small valences: some rebuild into
    // graphs whose rings hold a vertex twice or their own vertex.
    for (int made = 0; made < 60; ++made) {
        TCTopologyCode code;
        const int length = 4 + int(random() % 8);
        for (int i = 0; i < length; ++i) {
            TCCommandRun run;
            run.Kind = i < 3 || random() % 4 != 0 ? TC_COMMAND_ADD : uint8_t(2 + random() % 3);
            run.Value = 2 + uint32_t(random() % 3);
            run.SplitOffset = uint32_t(random() % 3);
            run.MergeOffset = uint32_t(random() % 3);
            code.Runs.push_back(run);
        }
        sources.push_back(code);
    }
    int kept = 0, refused = 0, settled = 0;
    for (const TCTopologyCode &source : sources) {
        if (source.Runs.empty())
            continue;
        for (int round = 0; round < 100; ++round) {
            TCTopologyCode code = source;
            // Damaged commands: valences, kinds, offsets and repeats changed.
            for (int k = round == 0 ? 0 : 1 + int(random() % 2); k > 0; --k) {
                TCCommandRun &run = code.Runs[random() % code.Runs.size()];
                switch (random() % 5) {
                case 0:
                    run.Value = 2 + uint32_t(random() % 7);
                    break;
                case 1:
                    run.Kind = uint8_t(1 + random() % 4);
                    run.Value = std::max<uint32_t>(run.Value, 2);
                    run.Repeat = std::max<uint32_t>(run.Repeat, 1);
                    break;
                case 2:
                    run.SplitOffset = uint32_t(random() % 12);
                    break;
                case 3:
                    run.MergeList = uint32_t(random() % 3);
                    run.MergeOffset = uint32_t(random() % 12);
                    break;
                default:
                    run.Repeat = 1 + uint32_t(random() % 6);
                    break;
                }
            }
            code.VertexCount = 0;
            for (const TCCommandRun &run : code.Runs)
                code.VertexCount +=
                    run.Kind == TC_COMMAND_ADD ? run.Repeat : run.Kind == TC_COMMAND_ADD_DUMMY;
            // Classes, one per triangle the graph gives, drawn at random in
            // every fourth round and where the commands were made up.
            const size_t triangles = RunStages(code, false).Triangles.size() / 3;
            if (round % 4 == 3 || code.Classes.size() != triangles) {
                code.Classes.resize(triangles);
                for (uint8_t &c : code.Classes)
                    c = static_cast<uint8_t>(1 + random() % 3);
                code.PolygonBits.resize(random() % (triangles + 2));
                for (uint8_t &b : code.PolygonBits)
                    b = static_cast<uint8_t>(random() % 2);
            }
            const Staged plain = RunStages(code, false), linked = RunStages(code, true);
            const std::string name = "round " + std::to_string(round);
            ASSERT_EQ(linked.Rebuilt, plain.Rebuilt) << name;
            EXPECT_EQ(linked.Neighbours, plain.Neighbours) << name;
            EXPECT_EQ(linked.Built, plain.Built) << name;
            EXPECT_EQ(linked.Triangles, plain.Triangles) << name;
            EXPECT_EQ(linked.Corners, plain.Corners) << name;
            EXPECT_EQ(linked.Settled, plain.Settled) << name;
            EXPECT_EQ(linked.Flags, plain.Flags) << name;
            EXPECT_EQ(linked.Reverse, plain.Reverse) << name;
            EXPECT_EQ(linked.Bound, plain.Bound) << name;
            EXPECT_EQ(linked.Faces, plain.Faces) << name;
            if (linked.Rebuilt)
                (linked.Backs ? kept : refused) += 1;
            settled += linked.Settled;
        }
    }
    // Sound and damaged graphs with the table, and graphs it was refused for, were met.
    EXPECT_GT(kept, 100);
    EXPECT_GT(refused, 3);
    EXPECT_GT(settled, 100);
}

} // namespace

/*
 * Runs small meshes through the topology coder and back, and feeds it damaged input. Faces are
 * given as vertex lists, cut into triangle fans by Triangulate and passed to CheckRoundTrip, which
 * encodes them, derives three order maps from the encoder's graph, decodes the block and uses the
 * maps to trace decoded corners to source vertices. The tests then look into the RoundTrip it
 * filled, or unpack its block to inspect the code arrays. The last two tests reuse such a block as
 * a sound starting point and break its graph or its bytes.
 */
#include "tcbitstream.h"
#include "tcconnectivity.h"
#include "tcentropy.h"
#include "tcstages.h"
#include "tctopology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

using Faces = std::vector<std::vector<int32_t>>;

// Fan triangulation of the faces, as the face-set conversion makes it.
void Triangulate(const Faces &faces, TCMesh &mesh, TCTriangulation &triangulation,
                 std::vector<int32_t> &coordIndex)
{
    // A triangle needs k + 1 to be a valid index, so a face of n vertices gives n - 2 triangles,
    // and one with fewer than three gives none but still takes its place in coordIndex.
    for (size_t f = 0; f < faces.size(); ++f) {
        // Taken before the insert, so it is the position of the face's first corner. After one
        // triangle, which fills positions 0 to 3 with its end marker, the next face has base 4.
        const size_t base = coordIndex.size();
        coordIndex.insert(coordIndex.end(), faces[f].begin(), faces[f].end());
        coordIndex.push_back(-1);
        for (size_t k = 1; k + 1 < faces[f].size(); ++k) {
            const int32_t positions[3] = {int32_t(base), int32_t(base + k), int32_t(base + k + 1)};
            // Triangles get the vertex id, CornerPositions the place in coordIndex. The place
            // tells apart corners of different faces that share a vertex.
            for (int32_t p : positions) {
                mesh.Triangles.push_back(coordIndex[p]);
                triangulation.CornerPositions.push_back(p);
            }
            // The edge closing the previous triangle has turned out to be a diagonal, so its flag
            // is taken back. A quad ends up with 1 1 0 for triangle 0 1 2 and 0 1 1 for triangle 0
            // 2 3: the zeros mark the two sides of diagonal 0-2.
            if (k > 1)
                mesh.EdgeFlags[mesh.EdgeFlags.size() - 1] = 0;
            mesh.EdgeFlags.push_back(k == 1 ? 1 : 0);
            mesh.EdgeFlags.push_back(1);
            mesh.EdgeFlags.push_back(1);
            mesh.TriangleFaces.push_back(int32_t(f));
            triangulation.Faces.push_back(int32_t(f));
        }
    }
}

struct RoundTrip
{
    // Map0 holds source vertex ids in coding order, with a split vertex listed again for each
    // copy. Map1 holds the source face of each coded face. Map2 runs parallel to the decoded
    // CornerList and holds positions in the source coordIndex, negative where a face ends.
    std::vector<int32_t> Map0, Map1, Map2;
    TCMesh Decoded;
    // One count per mesh; copies of a split vertex count once.
    std::vector<uint32_t> VertexCounts;
    std::vector<uint8_t> Block;
    TCTopologyRef EncodedRef;
};

// Encodes and decodes one model's connectivity and checks that every decoded
// face names the same source vertices, corner by corner, as the maps say.
void CheckRoundTrip(const Faces &faces, RoundTrip &out, const char *name)
{
    TCMesh mesh;
    TCTriangulation triangulation;
    std::vector<int32_t> coordIndex;
    Triangulate(faces, mesh, triangulation, coordIndex);
    std::vector<TCMesh> meshes = {mesh};
    std::vector<TCTopologyRef> refs;
    // A failing ASSERT returns from this helper but not from the test that called it, which goes
    // on with whatever out holds by then.
    ASSERT_EQ(TCEncodeTopology(meshes, refs, out.Block), TC_OK) << name;
    std::vector<int32_t> encodedFaces;
    // Both face-based maps below read encodedFaces, so the binding has to come first.
    ASSERT_TRUE(TCFacetBinding(refs[0].Graph, refs[0].Order, mesh.TriangleCount(), encodedFaces)) << name;
    TCVertexOrderMap(refs[0].Graph, refs[0].Order, out.Map0);
    TCFaceOrderMap(encodedFaces, triangulation, out.Map1);
    TCCornerSourceMap(encodedFaces, triangulation, out.Map2);
    out.EncodedRef = refs[0];

    std::vector<TCMesh> decoded;
    std::vector<TCTopologyRef> decodedRefs;
    ASSERT_EQ(TCDecodeTopology(out.Block.data(), out.Block.size(), decoded, decodedRefs, out.VertexCounts,
                               TC_MAX_DECODE_VERTICES),
              TC_OK)
        << name;
    ASSERT_EQ(decoded.size(), 1u);
    out.Decoded = decoded[0];
    const TCMesh &d = decoded[0];
    ASSERT_EQ(d.CornerList.size(), out.Map2.size()) << name;
    ASSERT_EQ(out.Map1.size(), faces.size()) << name;
    // Sorted, the face map must read 0, 1, 2 and so on, which proves that each source face is
    // coded exactly once.
    std::vector<int32_t> sortedFaces = out.Map1;
    std::sort(sortedFaces.begin(), sortedFaces.end());
    for (size_t f = 0; f < faces.size(); ++f)
        ASSERT_EQ(sortedFaces[f], int32_t(f)) << name;

    // Output vertex k is the k-th vertex of the order that is not a split copy.
    std::vector<int32_t> outputToSource;
    // For the bow-tie Map0 has six entries, two of them vertex 0. The second 0 is skipped, leaving
    // five output vertices to match VertexCounts.
    std::map<int32_t, int> seen;
    for (int32_t id : out.Map0)
        if (seen[id]++ == 0)
            outputToSource.push_back(id);
    ASSERT_EQ(outputToSource.size(), out.VertexCounts[0]) << name;
    for (size_t i = 0; i < d.CornerList.size(); ++i) {
        const int32_t c = d.CornerList[i];
        // End markers must fall at the same places in both lists, so face sizes agree as well as
        // corners.
        ASSERT_EQ(c < 0, out.Map2[i] < 0) << name << " corner " << i;
        if (c < 0)
            continue;
        // The list names a triangle corner, and Triangles turns it into an output vertex. The two
        // sides number vertices differently, so they are compared as source ids.
        const int32_t vertex = d.Triangles[c];
        ASSERT_EQ(outputToSource[vertex], coordIndex[out.Map2[i]]) << name << " corner " << i;
    }

    // Asked for vertex ids, the decoder lists the same faces by each corner's vertex.
    std::vector<TCMesh> byVertex;
    std::vector<TCTopologyRef> byVertexRefs;
    std::vector<uint32_t> byVertexCounts;
    ASSERT_EQ(TCDecodeTopology(out.Block.data(), out.Block.size(), byVertex, byVertexRefs, byVertexCounts,
                               TC_MAX_DECODE_VERTICES, true),
              TC_OK)
        << name;
    std::vector<int32_t> vertexList;
    for (const int32_t c : d.CornerList)
        vertexList.push_back(c < 0 ? -1 : d.Triangles[c]);
    EXPECT_EQ(byVertex[0].CornerList, vertexList) << name;
}

Faces Grid(int n, int m, bool quads)
{
    Faces faces;
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) {
            // Rows hold n + 1 vertices. With n = 6 the first cell is 0, 1, 8, 7, and its triangles
            // 0 1 8 and 0 8 7 share the diagonal a-c.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            if (quads) {
                faces.push_back({a, b, c, d});
            } else {
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            }
        }
    return faces;
}

TEST(TCTopology, TetrahedronIsFourAddsOfValenceThree)
{
    const Faces tetra = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    RoundTrip rt;
    CheckRoundTrip(tetra, rt, "tetrahedron");
    const TCGraph &g = rt.EncodedRef.Graph;
    ASSERT_EQ(g.Vertices.size(), 4u);
    for (const TCGraphVertex &v : g.Vertices) {
        EXPECT_EQ(v.Kind, TC_KIND_INTERIOR);
        EXPECT_EQ(v.Valence, 3);
    }
    std::vector<TCTopologyCode> codes;
    ASSERT_EQ(TCUnpackTopology(rt.Block.data(), rt.Block.size(), codes), TC_OK);
    ASSERT_EQ(codes.size(), 1u);
    // Valence 3 appears as the entry 6, twice the value. Four equal commands stay separate
    // entries; the long-run test below shows five being folded.
    EXPECT_EQ(TCRunEntries(codes[0].Runs), std::vector<int32_t>({6, 6, 6, 6}));
    EXPECT_TRUE(codes[0].PolygonBits.empty());
    EXPECT_TRUE(codes[0].SplitPairs.empty());
}

// Each corner has two neighbours in the triangle, and the dummy joined to the three of them brings
// their valence to 3. The dummy is a graph vertex but no source vertex, so Map0 has three entries
// against four in the graph.
TEST(TCTopology, SingleTriangleHasOneDummy)
{
    RoundTrip rt;
    CheckRoundTrip({{0, 1, 2}}, rt, "triangle");
    const TCGraph &g = rt.EncodedRef.Graph;
    ASSERT_EQ(g.Vertices.size(), 4u);
    EXPECT_EQ(g.Vertices[3].Kind, TC_KIND_DUMMY);
    EXPECT_EQ(g.Vertices[3].Valence, 3);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(g.Vertices[v].Kind, TC_KIND_BOUNDARY);
        EXPECT_EQ(g.Vertices[v].Valence, 3);
    }
    std::vector<TCTopologyCode> codes;
    ASSERT_EQ(TCUnpackTopology(rt.Block.data(), rt.Block.size(), codes), TC_OK);
    EXPECT_EQ(TCRunEntries(codes[0].Runs), std::vector<int32_t>({6, -3, 6, 6}));
    EXPECT_EQ(rt.Map0, std::vector<int32_t>({0, 1, 2}));
    // Three corners and one end marker.
    EXPECT_EQ(rt.Decoded.CornerList.size(), 4u);
}

TEST(TCTopology, LongRunsBecomeOneOddEntry)
{
    std::vector<TCCommand> commands(5);
    for (TCCommand &c : commands)
        c.Value = 6;
    // Five equal commands fold into a single entry, 2 * 6 + 1 = 13, while four stay apart as 2 * 6
    // = 12 each. The odd entry does not show the run's length.
    EXPECT_EQ(TCRunEntries(TCCompactCommands(commands)), std::vector<int32_t>({13}));
    commands.resize(4);
    EXPECT_EQ(TCRunEntries(TCCompactCommands(commands)), std::vector<int32_t>({12, 12, 12, 12}));
    EXPECT_EQ(TCExpandCommandRuns(TCCompactCommands(commands)).size(), 4u);
}

TEST(TCTopology, QuadKeepsItsDiagonalWithoutPolygonBits)
{
    RoundTrip rt;
    CheckRoundTrip({{0, 1, 2, 3}}, rt, "quad");
    std::vector<TCTopologyCode> codes;
    ASSERT_EQ(TCUnpackTopology(rt.Block.data(), rt.Block.size(), codes), TC_OK);
    EXPECT_EQ(codes[0].Classes, std::vector<uint8_t>({2, 2}));
    EXPECT_TRUE(codes[0].PolygonBits.empty());
    // Had the diagonal come back as a real edge, there would be two triangles and eight entries.
    EXPECT_EQ(rt.Decoded.CornerList.size(), 5u); // one face of four corners
}

// The triangles meet at vertex 0 without sharing an edge, so the graph holds that vertex twice
// while the decoded mesh has it once.
TEST(TCTopology, BowTieSplitsTheSharedVertex)
{
    RoundTrip rt;
    CheckRoundTrip({{0, 1, 2}, {0, 3, 4}}, rt, "bow-tie");
    EXPECT_EQ(std::count(rt.Map0.begin(), rt.Map0.end(), 0), 2);
    EXPECT_EQ(rt.VertexCounts[0], 5u);
    std::vector<TCTopologyCode> codes;
    ASSERT_EQ(TCUnpackTopology(rt.Block.data(), rt.Block.size(), codes), TC_OK);
    EXPECT_EQ(codes[0].SplitPairs.size(), 2u);
}

TEST(TCTopology, ClosedPairOfTrianglesIsSplit)
{
    // Two triangles over the same three vertices close around each vertex.
    RoundTrip rt;
    // The second triangle runs the opposite way, so each edge is used once in either direction and
    // no boundary is left.
    CheckRoundTrip({{0, 1, 2}, {0, 2, 1}}, rt, "pillow");
}

// Ids 1 and 3 belong to no face. Decoded vertices are numbered without gaps, and Map0 leads back
// to 0, 2 and 4.
TEST(TCTopology, IsolatedVerticesAreNotCoded)
{
    RoundTrip rt;
    CheckRoundTrip({{0, 2, 4}}, rt, "isolated");
    EXPECT_EQ(rt.VertexCounts[0], 3u);
    EXPECT_EQ(rt.Map0, std::vector<int32_t>({0, 2, 4}));
}

TEST(TCTopology, MeshesRoundTrip)
{
    Faces cube = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    Faces holed = Grid(6, 5, false);
    // Takes out both triangles of two neighbouring cells in the second row, which leaves a hole
    // inside the grid.
    holed.erase(holed.begin() + 14, holed.begin() + 18);
    Faces twoHoles = Grid(9, 9, true);
    // The higher index goes first, so that index 20 still names the intended quad.
    twoHoles.erase(twoHoles.begin() + 60);
    twoHoles.erase(twoHoles.begin() + 20);
    Faces mixed = Grid(4, 4, false);
    // The grid uses ids 0 to 24, so the hexagon touches it at vertex 5 alone. The triangle after
    // it shares edge 5-30 with the hexagon, in the opposite direction.
    mixed.push_back({5, 30, 31, 32, 33, 34});
    mixed.push_back({30, 5, 40});
    Faces fan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {0, 5, 6}, {0, 6, 7}}; // closed fan plus wing
    Faces edge4 = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}};                     // four faces on one edge
    const struct
    {
        const char *Name;
        Faces F;
    } cases[] = {{"cube", cube},
                 {"grid", Grid(10, 7, false)},
                 {"quads", Grid(8, 8, true)},
                 {"hole", holed},
                 {"holes", twoHoles},
                 {"polygons", mixed},
                 {"fan", fan},
                 {"edge4", edge4}};
    for (const auto &c : cases) {
        RoundTrip rt;
        CheckRoundTrip(c.F, rt, c.Name);
    }
}

// Closed triangulated surfaces and random soups, with vertices renumbered at
// random and random faces removed.
TEST(TCTopology, LargeRandomMeshesRoundTrip)
{
    // The generator's sequence is fixed by its seed, but std::shuffle may use it differently from
    // one standard library to another, so a failing mesh need not be the same everywhere.
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        const int n = 20 + 10 * round;
        Faces faces = Grid(n, n, round % 2 == 0);
        std::vector<int32_t> perm((n + 1) * (n + 1));
        for (size_t i = 0; i < perm.size(); ++i)
            perm[i] = int32_t(i);
        std::shuffle(perm.begin(), perm.end(), random);
        Faces kept;
        for (auto &f : faces) {
            // Drops about one face in nine, which opens holes and can leave vertices without a
            // face.
            if (random() % 9 == 0)
                continue;
            for (auto &v : f)
                v = perm[v];
            kept.push_back(f);
        }
        RoundTrip rt;
        CheckRoundTrip(kept, rt, "grid");
    }
    for (int round = 0; round < 20; ++round) {
        Faces soup;
        const int vertices = 6 + round;
        // Nothing prevents repeated triangles, mixed directions or edges with more than two faces.
        // Triples that repeat a vertex are skipped, so the soup may have fewer than 3 * vertices
        // faces.
        for (int t = 0; t < 3 * vertices; ++t) {
            int a = int(random() % vertices), b = int(random() % vertices), c = int(random() % vertices);
            if (a == b || b == c || a == c)
                continue;
            soup.push_back({a, b, c});
        }
        RoundTrip rt;
        CheckRoundTrip(soup, rt, "soup");
    }
}

// Faces asked for as vertex ids come straight from the graph, without the
// triangles; they must give what the corner ids give through the triangles,
// and the same verdict, on sound graphs and on graphs with slots broken
// (a wrong neighbour, an unknown one, the vertex itself).
TEST(TCTopology, FacesAsVerticesAgreeWithTheTrianglesOnDamagedGraphs)
{
    std::mt19937 random(5);
    Faces holed = Grid(12, 9, false);
    holed.erase(holed.begin() + 40, holed.begin() + 46);
    int disagreements = 0, rejected = 0, accepted = 0;
    for (const Faces &faces : {Grid(14, 11, false), holed}) {
        RoundTrip rt;
        CheckRoundTrip(faces, rt, "triangles");
        std::vector<TCMesh> meshes;
        std::vector<TCTopologyRef> refs;
        std::vector<uint32_t> counts;
        ASSERT_EQ(
            TCDecodeTopology(rt.Block.data(), rt.Block.size(), meshes, refs, counts, TC_MAX_DECODE_VERTICES),
            TC_OK);
        const TCTopologyRef &sound = refs[0];
        const int32_t vertexCount = int32_t(sound.Graph.Vertices.size());
        const size_t slotCount = sound.Graph.Neighbours.size();
        for (int round = 0; round < 600; ++round) {
            TCGraph graph = sound.Graph;
            // Blanks the corner ids left from decoding, so that neither build below can lean on
            // them.
            std::fill(graph.Corners.begin(), graph.Corners.end(), -1);
            // Round 0 changes nothing and compares the sound graph. Later rounds overwrite one to
            // three slots, though a draw may hit the same slot twice or put back the neighbour
            // already there.
            for (int k = round == 0 ? 0 : 1 + int(random() % 3); k > 0; --k) {
                const size_t slot = random() % slotCount;
                // Neighbour slots of the vertices share one array, each vertex owning Valence
                // slots from First on. The scan has no other end, so it relies on each slot having
                // an owner.
                int32_t owner = 0;
                while (slot < graph.Vertices[owner].First ||
                       slot >= graph.Vertices[owner].First + uint32_t(graph.Vertices[owner].Valence))
                    ++owner;
                const int32_t choices[3] = {int32_t(random() % vertexCount), -1, owner};
                graph.Neighbours[slot] = choices[random() % 3];
            }
            // Copied before the arrays are emptied, since the build by corners gets them and the
            // build by vertices does not.
            TCGraph byCorner = graph;
            // Rebuilt for vertex ids, a graph has its neighbours only.
            graph.Corners = std::vector<int32_t>();
            graph.Flags = std::vector<int16_t>();
            TCMesh viaCorners, viaVertices;
            const bool cornerOk = TCBuildTriangles(byCorner, sound.Order, viaCorners, true, false);
            const bool vertexOk = TCBuildTriangles(graph, sound.Order, viaVertices, true, true);
            std::vector<int32_t> expected;
            for (const int32_t c : viaCorners.CornerList)
                expected.push_back(c < 0 ? -1 : viaCorners.Triangles[size_t(c)]);
            // When both builds refuse the graph they agree, whatever their lists then hold; the
            // faces are compared after success.
            if (cornerOk != vertexOk || (cornerOk && expected != viaVertices.CornerList))
                ++disagreements;
            (cornerOk ? accepted : rejected) += 1;
        }
    }
    EXPECT_EQ(disagreements, 0);
    // Both kinds of outcome were met.
    EXPECT_GT(rejected, 100);
    EXPECT_GT(accepted, 10);
}

TEST(TCTopology, DamagedBlocksFailCleanly)
{
    RoundTrip rt;
    CheckRoundTrip(Grid(6, 6, true), rt, "grid");
    // Stops short of the full size, because the whole block decodes; each shorter prefix, the
    // empty one included, must be refused.
    for (size_t cut = 0; cut < rt.Block.size(); ++cut) {
        std::vector<TCMesh> meshes;
        std::vector<TCTopologyRef> refs;
        std::vector<uint32_t> counts;
        EXPECT_NE(TCDecodeTopology(rt.Block.data(), cut, meshes, refs, counts, TC_MAX_DECODE_VERTICES), TC_OK)
            << cut;
    }
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = rt.Block;
        // The flipped bit lies past the header, which requires a block longer than the header.
        const size_t at = TC_BLOCK_HEADER_SIZE + random() % (bytes.size() - TC_BLOCK_HEADER_SIZE);
        bytes[at] ^= uint8_t(1u << (random() % 8));
        std::vector<TCMesh> meshes;
        std::vector<TCTopologyRef> refs;
        std::vector<uint32_t> counts;
        // The result is left unchecked because a flipped bit may still give a decodable block; the
        // test asks that the call returns.
        TCDecodeTopology(bytes.data(), bytes.size(), meshes, refs, counts, TC_MAX_DECODE_VERTICES);
    }
}

} // namespace

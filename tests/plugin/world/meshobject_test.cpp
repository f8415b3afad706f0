/*
 * Tests the geometry of a mesh object: how polygon chains are linked and cut into triangles, how
 * bad or unused data is removed, how normals are grouped and computed, and how the mesh answers
 * picking and visibility questions. Most tests build a chain of polygons, pass it to SetPolygons()
 * and read the triangles back. A triangle's Index array holds three vertex numbers, then three
 * normal numbers, then three mapping numbers. The normal grouping is also compared with a slow,
 * plain version kept here as a reference.
 */
#include "materialnode.h"
#include "meshobject.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using CTriple = std::array<uint32_t, 3>;

// Takes only the first three numbers of each triangle, the vertices. Triangles are listed in the
// mesh's order, so a comparison also checks that order.
std::vector<CTriple> Triangles(const CMeshObject &mesh)
{
    std::vector<CTriple> out;
    for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t) {
        const uint32_t *i = mesh.GetPolygons()[t].Index;
        out.push_back({i[0], i[1], i[2]});
    }
    return out;
}

// Points in rows of four at z = 0: point 5, for instance, is (1, 1, 0).
std::vector<float> Grid(int n)
{
    std::vector<float> points;
    for (int i = 0; i < n; ++i)
        points.insert(points.end(), {static_cast<float>(i % 4), static_cast<float>(i / 4), 0.0f});
    return points;
}

} // namespace

TEST(MeshObject, PolygonsAreTriangulatedWithTheirEdgeBits)
{
    struct Case
    {
        const char *Name;
        std::vector<uint32_t> Corners;
        uint32_t Smooth;
        std::vector<CTriple> Expected;
        std::vector<uint32_t> Bits;
    };
    // Bit k of a triangle belongs to the edge from corner k to the next one. A cut inside a
    // polygon is smooth by itself. For the quadrilateral with bits 5, edges 0-1 and 2-3 are
    // smooth: the triangle 0, 1, 2 gets bit 0 from edge 0-1 and bit 2 from the cut, which is 5,
    // and 2, 3, 0 gets the same. In the hard hexagon the inner triangle has three cuts, hence 7,
    // and the outer ones have one, hence 4.
    const Case cases[] = {
        {"triangle", {0, 1, 2}, 0xFF, {{0, 1, 2}}, {7}},
        {"quadrilateral", {0, 1, 2, 3}, 5, {{0, 1, 2}, {2, 3, 0}}, {5, 5}},
        {"hard quadrilateral", {0, 1, 2, 3}, 0, {{0, 1, 2}, {2, 3, 0}}, {4, 4}},
        {"hexagon", {0, 1, 2, 3, 4, 5}, 0, {{0, 2, 4}, {4, 5, 0}, {2, 3, 4}, {0, 1, 2}}, {7, 4, 4, 4}},
        {"pentagon", {10, 11, 12, 13, 14}, 0x1F, {{10, 11, 12}, {12, 13, 10}, {13, 14, 10}}, {7, 7, 7}},
    };
    for (const Case &c : cases) {
        CMeshObject mesh;
        const std::vector<float> points = Grid(16);
        mesh.SetVertices(points.data(), 16);
        CMeshPolygon polygon(static_cast<uint32_t>(c.Corners.size()), false, c.Corners.data(), nullptr,
                             c.Smooth, nullptr, true);
        ASSERT_TRUE(mesh.SetPolygons(&polygon)) << c.Name;
        EXPECT_EQ(Triangles(mesh), c.Expected) << c.Name;
        std::vector<uint32_t> bits;
        for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t)
            bits.push_back(mesh.GetPolygons()[t].Smooth);
        EXPECT_EQ(bits, c.Bits) << c.Name;
    }
}

// A line and an empty polygon stand before the triangle, so skipping them must not stop the walk
// along the chain.
TEST(MeshObject, PolygonsOfFewerThanThreeCornersAreSkipped)
{
    CMeshObject mesh;
    const uint32_t line[2] = {0, 1};
    const uint32_t triangle[3] = {1, 2, 3};
    auto *chain = new CMeshPolygon(2, false, line, nullptr, 0, nullptr, true);
    chain->Append(new CMeshPolygon(0, false, nullptr, nullptr, 0, nullptr, true));
    chain->Append(new CMeshPolygon(3, false, triangle, nullptr, 7, nullptr, true));
    EXPECT_TRUE(mesh.SetPolygons(chain));
    EXPECT_EQ(Triangles(mesh), (std::vector<CTriple>{{1, 2, 3}}));
    delete chain;
    // A null chain reports false but still clears the triangles the mesh had.
    EXPECT_FALSE(mesh.SetPolygons(nullptr));
    EXPECT_EQ(mesh.GetPolygonCount(), 0);
}

TEST(MeshPolygon, AppendReturnsTheTailOfTheJoinedChain)
{
    // Builders keep the returned tail, so that a mesh of many triangles
    // never walks its chain; appending at the head, or a whole chain, still
    // joins at the end.
    const uint32_t corners[3] = {0, 1, 2};
    auto polygon = [&](uint32_t smooth) {
        return new CMeshPolygon(3, false, corners, nullptr, smooth, nullptr, true);
    };
    auto *head = polygon(0);
    CMeshPolygon *tail = head;
    for (uint32_t i = 1; i < 5; ++i) {
        CMeshPolygon *added = polygon(i);
        tail = tail->Append(added);
        EXPECT_EQ(tail, added);
    }
    // A second chain of two polygons, joined through the head of the first: the answer must be its
    // last polygon, not the one passed in.
    CMeshPolygon *more = polygon(5);
    CMeshPolygon *last = polygon(6);
    more->Append(last);
    EXPECT_EQ(head->Append(more), last) << "appending a chain gives its last polygon";
    std::vector<uint32_t> order;
    for (const CMeshPolygon *p = head; p; p = p->GetNext())
        order.push_back(p->Smooth);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    delete head;
}

// Two chains, "abc" and "xy"; each polygon's smooth word is its letter.
struct CPolygonScene
{
    // All is filled in the order a, b, c, x, y, and P() depends on exactly that order.
    CPolygonScene()
    {
        for (const char *chain : {"abc", "xy"}) {
            CMeshPolygon *tail = nullptr;
            for (const char *c = chain; *c; ++c) {
                auto *polygon = new CMeshPolygon(3, false, CORNERS, nullptr, uint32_t(*c), nullptr, true);
                All.push_back(polygon);
                tail = tail ? tail->Append(polygon) : polygon;
            }
        }
    }
    ~CPolygonScene()
    {
        // Each chain's first polygon deletes the rest.
        std::vector<CMeshPolygon *> heads;
        for (CMeshPolygon *p : All)
            if (!p->GetPrevious())
                heads.push_back(p);
        for (CMeshPolygon *p : heads)
            delete p;
    }
    // The letter's position in "abcxy" is the index into All, so only these five letters may be
    // passed.
    CMeshPolygon *P(char letter) const { return All[size_t(std::string("abcxy").find(letter))]; }
    // The chain that starts at the letter's polygon, checked both ways.
    std::string Chain(char letter) const
    {
        // A "!" marks a back link that does not match the walk. As the walk begins with no
        // predecessor, a polygon that is not the first of its chain gives "!" at once, so the text
        // also proves where a chain starts.
        std::string text;
        const CMeshPolygon *before = nullptr;
        for (const CMeshPolygon *p = P(letter); p; before = p, p = p->GetNext()) {
            if (p->GetPrevious() != before)
                return text + "!";
            text += char(p->Smooth);
        }
        return text;
    }
    static constexpr uint32_t CORNERS[3] = {0, 1, 2};
    std::vector<CMeshPolygon *> All;
};

struct CPolygonCase
{
    const char *Name;
    char Target;
    char Polygon; // 0 for none
    char Answer;  // the tail returned, 0 for none
    // The chains expected from a and from x after the call. Second is empty when x has been joined
    // to the other chain and starts none.
    const char *First;
    const char *Second;
};

TEST(MeshPolygon, AppendLinksEachPolygonOnceAndNeverClosesAChain)
{
    // Appending y to a takes y alone out of its chain and leaves x behind, whereas x, as the first
    // of its chain, brings y along. Appending a to c would link a chain's end to its own beginning
    // and make a ring, so it is refused and nothing changes.
    const CPolygonCase cases[] = {
        {"a polygon of another chain moves alone", 'a', 'y', 'y', "abcy", "x"},
        {"a free chain is linked whole", 'a', 'x', 'y', "abcxy", ""},
        {"a polygon of the same chain moves to its end", 'a', 'b', 'b', "acb", "xy"},
        {"the last one stays", 'b', 'c', 'c', "abc", "xy"},
        {"itself is refused", 'b', 'b', 0, "abc", "xy"},
        {"the first of its own chain is refused", 'c', 'a', 0, "abc", "xy"},
        {"none is refused", 'a', 0, 0, "abc", "xy"},
    };
    for (const CPolygonCase &row : cases) {
        SCOPED_TRACE(row.Name);
        CPolygonScene s;
        CMeshPolygon *answer = s.P(row.Target)->Append(row.Polygon ? s.P(row.Polygon) : nullptr);
        EXPECT_EQ(answer, row.Answer ? s.P(row.Answer) : nullptr);
        EXPECT_EQ(s.Chain('a'), row.First);
        EXPECT_EQ(row.Second[0] ? s.Chain('x') : std::string(), row.Second);
    }
}

TEST(MeshPolygon, DeletingAPolygonEndsTheChainBeforeIt)
{
    CPolygonScene s;
    CMeshPolygon *b = s.P('b');
    // Deleting b takes c with it, so both leave the list first; otherwise the scene's destructor
    // would look at deleted polygons. Afterwards only a may be asked for by letter, as the later
    // ones have moved up.
    s.All.erase(s.All.begin() + 1, s.All.begin() + 3);
    delete b;
    EXPECT_EQ(s.Chain('a'), "a");
}

// The defaults are 6 and 4. For the first setting 0 reads back as 10 and 12 only as 18, so the 12
// was cut; for the second 6 reads back as 12 and -3 as 6, which fits -3 being raised to 0. The
// settings are kept even when compression is off.
TEST(MeshObject, CompressionSettingsAreClamped)
{
    CMeshObject mesh;
    uint32_t p0 = 0, p4 = 0;
    EXPECT_TRUE(mesh.GetGeometryCompression(p0, p4));
    EXPECT_EQ(p0, 6u);
    EXPECT_EQ(p4, 4u);
    mesh.SetGeometryCompression(true, 12, -3);
    EXPECT_TRUE(mesh.GetGeometryCompression(p0, p4));
    EXPECT_EQ(p0, 18u);
    EXPECT_EQ(p4, 6u);
    mesh.SetGeometryCompression(false, 0, 6);
    EXPECT_FALSE(mesh.GetGeometryCompression(p0, p4));
    EXPECT_EQ(p0, 10u);
    EXPECT_EQ(p4, 12u);
}

TEST(MeshObject, ValidationFixesIndicesAndDropsDegenerateTriangles)
{
    CMeshObject mesh;
    const std::vector<float> points = Grid(8);
    mesh.SetVertices(points.data(), 8);
    // Two equal corners make a triangle without area. Dropping it does not count as a failure, so
    // the result below is still true.
    const uint32_t a[3] = {5, 5, 7};
    const uint32_t b[3] = {1, 2, 3};
    auto *chain = new CMeshPolygon(3, false, a, nullptr, 0, nullptr, true);
    chain->Append(new CMeshPolygon(3, false, b, nullptr, 0, nullptr, true));
    mesh.SetPolygons(chain);
    delete chain;
    EXPECT_TRUE(mesh.ValidatePolygons());
    EXPECT_EQ(Triangles(mesh), (std::vector<CTriple>{{1, 2, 3}}));

    // The vertices are numbered 0 to 7, so 8 is the first number outside. It is replaced by 0, the
    // triangle stays, and the result false tells that an index had to be changed.
    const uint32_t c[3] = {8, 1, 2};
    CMeshPolygon outside(3, false, c, nullptr, 0, nullptr, true);
    mesh.SetPolygons(&outside);
    EXPECT_FALSE(mesh.ValidatePolygons());
    EXPECT_EQ(Triangles(mesh), (std::vector<CTriple>{{0, 1, 2}}));
}

TEST(MeshObject, UnusedVerticesAndUVsAreRemoved)
{
    CMeshObject mesh;
    const std::vector<float> points = Grid(8);
    mesh.SetVertices(points.data(), 8);
    const std::vector<float> uvs = {0, 0, 0.5f, 0, 1, 0, 0, 1, 1, 1};
    mesh.SetUVs(uvs.data(), 5);
    // The corners are not in ascending order on purpose: vertices are renumbered by first use, so
    // 4, 2, 7 become 0, 1, 2.
    const uint32_t corners[3] = {4, 2, 7};
    const uint32_t uvCorners[3] = {3, 3, 1};
    CMeshPolygon polygon(3, true, corners, uvCorners, 7, nullptr, true);
    mesh.SetPolygons(&polygon);
    // Starts with a stray value to show that the list is replaced, not added to.
    std::vector<int32_t> kept = {99};
    EXPECT_TRUE(mesh.RemoveUnusedVertices(&kept));
    EXPECT_EQ(kept, (std::vector<int32_t>{4, 2, 7})) << "the old index of each vertex that remains";
    EXPECT_TRUE(mesh.RemoveUnusedUVs());
    EXPECT_EQ(mesh.GetVertexCount(), 3);
    EXPECT_EQ(Triangles(mesh), (std::vector<CTriple>{{0, 1, 2}}));
    // The x of old vertex 4 is at 4 * 3 = 12 and that of vertex 7 at 21.
    EXPECT_FLOAT_EQ(mesh.GetVertices()[0], points[12]);
    EXPECT_FLOAT_EQ(mesh.GetVertices()[6], points[21]);
    EXPECT_EQ(mesh.GetUVCount(), 2);
    const uint32_t *index = mesh.GetPolygons()[0].Index;
    // Mapping numbers start at position 6. Old point 3, used twice, becomes 0 and old point 1
    // becomes 1; the new point 0 has the v of old point 3, which is 1.
    EXPECT_EQ(index[6], 0u);
    EXPECT_EQ(index[8], 1u);
    EXPECT_FLOAT_EQ(mesh.GetUVs()[1], 1.0f);
}

TEST(MeshObject, FlatShadingSplitsTheNormalsOfSmoothEdges)
{
    // Two triangles over the shared edge 0-2, smooth on both sides.
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, 0};
    // The same strip is built with a smooth type (4) and the flat type (3). Smooth, the two
    // triangles share the normals at vertices 0 and 2, which makes 4; flat, each corner has its
    // own, which makes 6, whatever the edge bits say.
    for (const uint32_t shading : {4u, 3u}) {
        CWorldContainer world;
        auto *material = new CMaterialNode;
        material->SetShadingType(shading);
        world.AddMaterial(material);
        auto *mesh = new CMeshObject;
        world.AddNode(mesh);
        mesh->SetVertices(points.data(), 4);
        const uint32_t first[3] = {0, 1, 2};
        const uint32_t second[3] = {0, 2, 3};
        auto *chain = new CMeshPolygon(3, false, first, nullptr, 7, material, true);
        chain->Append(new CMeshPolygon(3, false, second, nullptr, 7, material, true));
        mesh->SetPolygons(chain);
        delete chain;
        mesh->ComputeNormals();
        EXPECT_EQ(mesh->GetNormalCount(), shading == 4 ? 4 : 6) << shading;
        const uint32_t *a = mesh->GetPolygons()[0].Index;
        const uint32_t *b = mesh->GetPolygons()[1].Index;
        // Positions 3 to 5 hold the normals of corners 0 to 2. Vertex 0 is the first corner of
        // both triangles, so a[3] is compared with b[3]; vertex 2 is the third corner of one and
        // the second of the other, so a[5] is compared with b[4].
        EXPECT_EQ(a[3] == b[3] && a[5] == b[4], shading == 4) << shading;
        // A normal of unit length.
        const float *n = mesh->GetVertexNormals() + a[3] * 3;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
}

TEST(MeshObject, TrianglesWithoutMaterialShadeAsTheDefault)
{
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    CMeshObject mesh;
    mesh.SetVertices(points.data(), 4);
    const uint32_t quad[4] = {0, 1, 2, 3};
    CMeshPolygon polygon(4, false, quad, nullptr, 0xF, nullptr, true);
    mesh.SetPolygons(&polygon);
    mesh.Update();
    EXPECT_TRUE(mesh.GetRenderFlag());
    // Four normals for four vertices means the triangles are shaded smoothly, just as with type 4
    // above.
    EXPECT_EQ(mesh.GetNormalCount(), 4);
    // These corners run counterclockwise when seen from +z, yet the face normal points to -z: the
    // mesh takes the opposite of the right-hand rule.
    EXPECT_NEAR(mesh.GetFaceNormals()[2], -1.0f, 1e-6f);
}

TEST(MeshObject, WithoutTrianglesNothingIsComputedOrDrawn)
{
    CMeshObject mesh;
    const std::vector<float> points = Grid(3);
    mesh.SetVertices(points.data(), 3);
    // The null argument does no harm because there are no triangles, and drawing nothing counts as
    // success.
    EXPECT_TRUE(mesh.Draw(nullptr, 0, 0, 0));
    mesh.Update();
    EXPECT_FALSE(mesh.GetRenderFlag());
    // An update that finds no triangles must not count as a change.
    EXPECT_EQ(mesh.GetChangeCounter(), 0u);
}

TEST(MeshObject, SortByMaterialIndexIsStable)
{
    CWorldContainer world;
    // The material with number 1 is made and added before the one with number 0, so sorting by
    // position in the world instead of by number would give another result.
    auto *second = new CMaterialNode;
    auto *first = new CMaterialNode;
    second->SetIndex(1);
    first->SetIndex(0);
    world.AddMaterial(second);
    world.AddMaterial(first);
    CMeshObject mesh;
    const std::vector<float> points = Grid(8);
    mesh.SetVertices(points.data(), 8);
    const uint32_t t[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}};
    // The owners alternate, so triangles 1 and 3 must come first and 0 and 2 after them, each pair
    // in its old order.
    CMaterialNode *owners[4] = {second, first, second, first};
    auto *chain = new CMeshPolygon(3, false, t[0], nullptr, 0, owners[0], true);
    for (int i = 1; i < 4; ++i)
        chain->Append(new CMeshPolygon(3, false, t[i], nullptr, 0, owners[i], true));
    mesh.SetPolygons(chain);
    delete chain;
    mesh.SortPolygonsByMaterial();
    EXPECT_EQ(Triangles(mesh), (std::vector<CTriple>{{1, 2, 3}, {3, 4, 5}, {0, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(mesh.GetPolygons()[0].Material, first);
    EXPECT_EQ(mesh.GetPolygons()[3].Material, second);
}

TEST(MeshObject, PickFindsTheNearestTriangle)
{
    // A square at z = -0.5 whose face normal points to the eye at the origin.
    const std::vector<float> points = {-1, -1, -0.5f, -1, 1, -0.5f, 1, 1, -0.5f, 1, -1, -0.5f};
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    CMeshObject mesh;
    mesh.SetVertices(points.data(), 4);
    mesh.SetUVs(uvs.data(), 4);
    const uint32_t quad[4] = {0, 1, 2, 3};
    CMeshPolygon polygon(4, true, quad, quad, 0xF, nullptr, true);
    mesh.SetPolygons(&polygon);
    // The box and the face normals are brought up to date before picking.
    mesh.RecomputeBoundingBox();
    mesh.Update();
    CPickResult result;
    CMatrix4 view;
    mesh.Pick(result, view, 0.1f, 0.1f, 100.0f);
    ASSERT_TRUE(result.Hit);
    EXPECT_EQ(result.Node, &mesh);
    EXPECT_NEAR(result.Depth, -0.5f, 1e-4f);
    EXPECT_NE(result.Material, reinterpret_cast<const void *>(1));
    // The result object is used again, so a miss has to clear the hit left by the call before. The
    // same goes for the hidden mesh below, picked at the point that was hit at first.
    mesh.Pick(result, view, 3.0f, 0.0f, 100.0f);
    EXPECT_FALSE(result.Hit);
    mesh.SetHidden(true, true);
    mesh.Pick(result, view, 0.1f, 0.1f, 100.0f);
    EXPECT_FALSE(result.Hit);
}

TEST(MeshObject, BoxVisibilityCodes)
{
    // Two opposite corners are enough to span a box from -1 to 1 on each axis.
    const std::vector<float> points = {-1, -1, -1, 1, 1, 1};
    CMeshObject mesh;
    mesh.SetVertices(points.data(), 2);
    mesh.RecomputeBoundingBox();
    // Every corner with the same code: the AND is not zero.
    CMatrix4 shared;
    // Element 11 is the translation along z, so the whole box is moved by 5 to the same side.
    shared.m[11] = 5.0f;
    EXPECT_FALSE(mesh.IsBoxVisible(shared, 0.1f));
    EXPECT_FALSE(mesh.IsBoxInside(shared, 0.1f));
    // Every corner with code 0.
    CMatrix4 zero;
    for (float &value : zero.m)
        value = 0;
    // With all else zero, each corner lands on the same point (0, 0, -1).
    zero.m[11] = -1.0f;
    EXPECT_TRUE(mesh.IsBoxVisible(zero, 0.1f));
    EXPECT_TRUE(mesh.IsBoxInside(zero, 0.1f));
    // Corners that differ: visible, not inside.
    CMatrix4 mixed = zero;
    // The corners now lie at x = -2 or x = 2. Some are out on one side and some on the other, so
    // no single side excludes the box and it counts as visible.
    mixed.m[0] = 2.0f;
    EXPECT_TRUE(mesh.IsBoxVisible(mixed, 0.1f));
    EXPECT_FALSE(mesh.IsBoxInside(mixed, 0.1f));
}

namespace {

// The normal grouping written out plainly, walking every use of a vertex
// for every edge: the reference for the mesh's indexed search.
std::vector<uint32_t> ReferenceNormalIndices(const std::vector<CTriple> &tris,
                                             const std::vector<uint32_t> &smooth,
                                             const std::vector<bool> &flat, uint32_t vertices)
{
    const auto n = static_cast<uint32_t>(tris.size());
    struct Use
    {
        uint32_t T, C;
    };
    // The uses of each vertex. The first use stays in front and later ones go in right behind it,
    // so three triangles 0, 1, 2 at one vertex are listed as 0, 2, 1. Groups are numbered in this
    // order, so it must match the mesh's.
    std::vector<std::vector<Use>> uses(vertices);
    for (uint32_t t = 0; t < n; ++t)
        for (int c = 2; c >= 0; --c) {
            auto &list = uses[tris[t][static_cast<size_t>(c)]];
            if (list.empty())
                list.push_back({t, static_cast<uint32_t>(c)});
            else
                list.insert(list.begin() + 1, {t, static_cast<uint32_t>(c)});
        }
    auto has = [&](uint32_t o, uint32_t v) { return tris[o][0] == v || tris[o][1] == v || tris[o][2] == v; };
    // The triangle across each edge, at t * 3 + k for the edge from corner k to the next, or -1
    // for none.
    std::vector<int64_t> nb(n * 3, -1);
    for (uint32_t t = 0; t < n; ++t)
        for (uint32_t k = 0; k < 3; ++k) {
            nb[t * 3 + k] = -1;
            const uint32_t va = tris[t][k], vb = tris[t][(k + 1) % 3];
            const bool isSmooth = ((smooth[t] >> k) & 1) && !flat[t];
            // Looks at all other triangles that contain both ends of the edge. If several qualify,
            // the last one found stays.
            for (const Use &u : uses[va]) {
                const uint32_t o = u.T;
                if (o == t || !has(o, vb))
                    continue;
                if (isSmooth) {
                    // A neighbour must run through the shared edge in the opposite direction,
                    // which means both triangles face the same way.
                    bool follows = false;
                    for (int c = 0; c < 3; ++c)
                        follows = follows || (tris[o][static_cast<size_t>(c)] == vb &&
                                              tris[o][static_cast<size_t>((c + 1) % 3)] == va);
                    // A triangle on the same three vertices is no neighbour, so copies and
                    // reversed copies are left out.
                    if (follows && !(has(t, tris[o][0]) && has(t, tris[o][1]) && has(t, tris[o][2])))
                        nb[t * 3 + k] = o;
                } else {
                    // A hard edge takes back the links that triangle o has already made to t. A
                    // later triangle can still link to t by its own smooth edge, so links may go
                    // one way only.
                    for (int c = 0; c < 3; ++c)
                        if (nb[o * 3 + static_cast<uint32_t>(c)] == t)
                            nb[o * 3 + static_cast<uint32_t>(c)] = -1;
                }
            }
        }
    // The group of each corner among the groups at its vertex, -1 while it has none. The array
    // after it counts the groups of all earlier vertices.
    std::vector<int64_t> group(n * 3, -1);
    std::vector<uint32_t> before(vertices + 1, 0);
    auto cornerOf = [&](int64_t t, uint32_t v) {
        for (int c = 0; c < 3; ++c)
            if (tris[static_cast<size_t>(t)][static_cast<size_t>(c)] == v)
                return c;
        return -1;
    };
    for (uint32_t v = 0; v < vertices; ++v) {
        uint32_t groups = 0;
        for (const Use &u : uses[v]) {
            if (group[u.T * 3 + u.C] != -1)
                continue;
            const int64_t g = groups++;
            group[u.T * 3 + u.C] = g;
            // Edges C and C + 2 (modulo 3) are the two that meet at corner C, so the group spreads
            // from the first triangle in both directions around the vertex.
            for (uint32_t edge : {(u.C + 2) % 3, u.C}) {
                int64_t previous = u.T, x = nb[u.T * 3 + edge];
                // The walk stops at an edge without neighbour or back at its start. It also stops
                // at a corner that has a group, and since each step marks one, it must come to an
                // end.
                while (x != -1 && x != u.T) {
                    const int c = cornerOf(x, v);
                    if (c < 0 || group[static_cast<size_t>(x * 3 + c)] != -1)
                        break;
                    group[static_cast<size_t>(x * 3 + c)] = g;
                    const int64_t across = nb[static_cast<size_t>(x * 3 + c)];
                    // Goes on across the edge it did not come through: if the edge starting at
                    // this corner leads back, the one ending there is taken.
                    const int64_t next =
                        across == previous ? nb[static_cast<size_t>(x * 3 + (c + 2) % 3)] : across;
                    previous = x;
                    x = next;
                }
            }
        }
        // Running totals turn group numbers into normal numbers: if vertex 0 has two groups, the
        // first normal of vertex 1 is number 2.
        before[v + 1] = before[v] + groups;
    }
    std::vector<uint32_t> out;
    for (uint32_t t = 0; t < n; ++t)
        for (uint32_t c = 0; c < 3; ++c)
            out.push_back(before[tris[t][c]] + static_cast<uint32_t>(group[t * 3 + c]));
    return out;
}

} // namespace

TEST(MeshObject, NormalGroupsMatchTheReference)
{
    // The fixed start makes every run use the same meshes, so a round that fails can be repeated.
    // The upper bits are taken because the low bits of such a generator repeat quickly.
    uint32_t state = 12345;
    auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    for (int round = 0; round < 200; ++round) {
        // Four to nine vertices and one to fourteen triangles: so few points make shared edges,
        // repeated triangles and edges with more than two triangles likely.
        const uint32_t vertices = 4 + next(6);
        const uint32_t count = 1 + next(14);
        CWorldContainer world;
        auto *flat = new CMaterialNode;
        flat->SetShadingType(3);
        // The shading type stays at its default, which the reference treats as not flat.
        auto *round4 = new CMaterialNode;
        world.AddMaterial(flat);
        world.AddMaterial(round4);
        CMeshObject mesh;
        const std::vector<float> points = Grid(static_cast<int>(vertices));
        mesh.SetVertices(points.data(), static_cast<int32_t>(vertices));
        std::vector<CTriple> tris;
        std::vector<uint32_t> smooth;
        std::vector<bool> isFlat;
        CMeshPolygon *chain = nullptr;
        while (tris.size() < count) {
            // Values in braces are evaluated from left to right, so the sequence of random numbers
            // is well defined. A triangle with a repeated corner is thrown away and drawn again.
            CTriple t = {next(vertices), next(vertices), next(vertices)};
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
                continue;
            const uint32_t bits = next(8);
            const bool useFlat = next(5) == 0;
            tris.push_back(t);
            smooth.push_back(bits);
            isFlat.push_back(useFlat);
            auto *polygon =
                new CMeshPolygon(3, false, t.data(), nullptr, bits, useFlat ? flat : round4, true);
            if (chain)
                chain->Append(polygon);
            else
                chain = polygon;
        }
        mesh.SetPolygons(chain);
        delete chain;
        // Builds only the numbers of the normals, which is all the reference yields.
        mesh.BuildNormalIndices();
        std::vector<uint32_t> got;
        for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t)
            for (int c = 0; c < 3; ++c)
                got.push_back(mesh.GetPolygons()[t].Index[3 + c]);
        ASSERT_EQ(got, ReferenceNormalIndices(tris, smooth, isFlat, vertices)) << "round " << round;
    }
}

TEST(MeshObject, ManyCopiesOfOneTriangleStayCheap)
{
    // Copies of one triangle all share its edges: the neighbour search must
    // not walk every copy for every edge.
    const std::vector<float> points = Grid(3);
    CMeshObject mesh;
    mesh.SetVertices(points.data(), 3);
    const uint32_t corners[3] = {0, 1, 2};
    const uint32_t reversed[3] = {0, 2, 1};
    auto *chain = new CMeshPolygon(3, false, corners, nullptr, 7, nullptr, true);
    // Keeping the returned tail lets each Append() join at the end directly, without walking
    // 100,000 links from the head.
    CMeshPolygon *last = chain;
    // Every second copy runs the other way round, so each edge also has a great many triangles
    // that pass it in the opposite direction. Comparing each of these 100,001 triangles with all
    // the others would take about ten thousand million steps for one edge.
    for (int i = 0; i < 100000; ++i) {
        last =
            last->Append(new CMeshPolygon(3, false, i % 2 ? corners : reversed, nullptr, 7, nullptr, true));
    }
    mesh.SetPolygons(chain);
    delete chain;
    mesh.ComputeNormals();
    EXPECT_GT(mesh.GetNormalCount(), 0);
}

TEST(MeshObject, NormalGroupingFollowsEveryTopologyChange)
{
    // A folded strip of four triangles over six vertices, all edges smooth.
    const float points[] = {0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 1, 0, 1, 1, 0, 2, 1, 1};
    const uint32_t corners[4][3] = {{0, 1, 3}, {1, 4, 3}, {1, 2, 4}, {2, 5, 4}};
    // Builds the same strip for each change, so that one change does not affect the next.
    auto build = [&](CMeshObject &mesh) {
        mesh.SetVertices(points, 6);
        CMeshPolygon *first = nullptr;
        for (const auto &c : corners) {
            auto *p = new CMeshPolygon(3, false, c, nullptr, 7, nullptr, true);
            if (first)
                first->Append(p);
            else
                first = p;
        }
        mesh.SetPolygons(first);
        delete first;
    };
    // The normals a fresh mesh with the same triangles computes.
    auto expectFresh = [](CMeshObject &mesh, const char *change) {
        // The comparison mesh has had no grouping before, so it shows what the current triangles
        // really give. The list is made for the caller, who deletes it, here through the
        // unique_ptr.
        CMeshObject fresh;
        fresh.SetVertices(mesh.GetVertices(), mesh.GetVertexCount());
        std::unique_ptr<CMeshPolygon> list(mesh.BuildPolygonList());
        fresh.SetPolygons(list.get());
        fresh.ComputeNormals();
        mesh.ComputeNormals();
        ASSERT_EQ(mesh.GetNormalCount(), fresh.GetNormalCount()) << change;
        // Both meshes run the same computation on the same numbers, so the normals are compared
        // exactly and not within a tolerance.
        for (int32_t k = 0; k < 3 * mesh.GetNormalCount(); ++k)
            EXPECT_EQ(mesh.GetVertexNormals()[k], fresh.GetVertexNormals()[k]) << change;
    };
    // Declared outside the loop because the meshes made there point to it.
    CMaterialNode flat;
    flat.SetShadingType(ZWORLD_SHADING_FLAT);
    // The first three changes write straight into the triangles, with no setter that could tell
    // the mesh. ComputeNormals() has to notice by itself that an edge bit, a corner or a material
    // no longer fits the grouping it made before. The last one replaces the polygons by a regular
    // call.
    const std::pair<const char *, std::function<void(CMeshObject &)>> changes[] = {
        {"edge bits through the pointer", [](CMeshObject &m) { m.GetPolygons()[1].Smooth = 0; }},
        {"a corner through the pointer", [](CMeshObject &m) { m.GetPolygons()[3].Index[1] = 0; }},
        {"a material turned flat", [&](CMeshObject &m) { m.GetPolygons()[0].Material = &flat; }},
        {"new polygons",
         [](CMeshObject &m) {
             const uint32_t c[] = {0, 4, 5};
             CMeshPolygon p(3, false, c, nullptr, 7, nullptr, false);
             m.SetPolygons(&p);
         }},
    };
    for (const auto &[name, change] : changes) {
        CMeshObject mesh;
        build(mesh);
        // This first computation matters: without it there would be no older grouping that could
        // wrongly be used again after the change.
        mesh.ComputeNormals();
        const int32_t before = mesh.GetNormalCount();
        // Moving vertices keeps the grouping and still moves the normals.
        mesh.GetLiveVertices()[2] = 0.5f;
        expectFresh(mesh, "moved vertex");
        EXPECT_EQ(mesh.GetNormalCount(), before);
        change(mesh);
        expectFresh(mesh, name);
    }
}

/*
 * Checks that subdivision splits each valid polygon into one quadrilateral per corner, places the
 * new centres and edge points, and carries texture coordinates and morph frames along. A result
 * holds the source's vertices first, then for each polygon in turn its centre M followed by its
 * edge points E0, E1 and so on, where Ek lies between corners k and k + 1; the index arithmetic in
 * the tests rests on this order. Welding merges equal edge points, so it changes vertex numbers
 * but not the polygon count. The expected values come from hand calculation, from a plain
 * reference search or from a second route to the same shape.
 */
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smscene.h"
#include "smsubdivision.h"

#include "smscenetestchecks.h"
#include "smscenetestdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Edges of length 2 put the new points of one level at whole coordinates, so the tests can compare
// them exactly, without a tolerance.
void MakeFlatQuad(SMPolygonMesh *mesh)
{
    mesh->AddVertex(SMVector3(0, 0, 0));
    mesh->AddVertex(SMVector3(2, 0, 0));
    mesh->AddVertex(SMVector3(2, 2, 0));
    mesh->AddVertex(SMVector3(0, 2, 0));
    mesh->AddQuad(0, 1, 2, 3);
}

// The corners are chosen so that the weighted centre (1, 1, 0) and the centroid (4/3, 4/3, 0)
// differ.
void MakeFlatTriangle(SMPolygonMesh *mesh)
{
    mesh->AddVertex(SMVector3(0, 0, 0));
    mesh->AddVertex(SMVector3(4, 0, 0));
    mesh->AddVertex(SMVector3(0, 4, 0));
    mesh->AddTriangle(0, 1, 2);
}

void MakeTwoQuads(SMPolygonMesh *mesh)
{
    SMMakeQuadStrip(mesh, 2);
}

// The number of distinct positions among the vertices from first on.
int DistinctPositions(const SMPolygonMesh &mesh, int first)
{
    // The set compares with <, under which 0 and -0 count as the same coordinate, in line with the
    // equality used for welding. NaN coordinates would break the ordering, so the meshes passed in
    // must be finite.
    std::set<std::tuple<float, float, float>> seen;
    for (int i = first; i < mesh.GetVertexCount(); i++)
        seen.insert({mesh.GetVertex(i).x, mesh.GetVertex(i).y, mesh.GetVertex(i).z});
    return static_cast<int>(seen.size());
}

} // namespace

TEST(Subdivision, PolygonAndVertexCounts)
{
    // Unwelded, a polygon of n corners adds n + 1 vertices; welded, each shared edge point counts
    // once. The cube goes from 8 to 8 + 6 + 12 = 26, then to 26 + 24 + 48 = 98. Clearing weldLast
    // affects the last level alone: two levels give 26 + 24 * 5 = 146, which starts from the
    // welded 26 and not from 38.
    struct Case
    {
        const char *what;
        std::function<void(SMPolygonMesh *)> make;
        int levels;
        bool weldLast;
        int vertices;
        int polygons;
    } cases[] = {
        {"flat quad, welded", MakeFlatQuad, 1, true, 9, 4},
        {"flat triangle", MakeFlatTriangle, 1, true, 7, 3},
        {"two quads sharing an edge, last level unwelded", MakeTwoQuads, 1, false, 16, 8},
        {"two quads sharing an edge, welded", MakeTwoQuads, 1, true, 15, 8},
        {"cube, 1 level", SMMakeCube, 1, true, 26, 24},
        {"cube, 1 level unwelded", SMMakeCube, 1, false, 38, 24},
        {"cube, 2 levels", SMMakeCube, 2, true, 98, 96},
        {"cube, 2 levels, last unwelded", SMMakeCube, 2, false, 146, 96},
        {"triangle, 2 levels", MakeFlatTriangle, 2, true, 19, 12},
        {"triangle, 2 levels, last unwelded", MakeFlatTriangle, 2, false, 22, 12},
        {"open strip of 3, 1 level", [](SMPolygonMesh *m) { SMMakeQuadStrip(m, 3); }, 1, true, 21, 12},
        {"open strip of 3, 2 levels", [](SMPolygonMesh *m) { SMMakeQuadStrip(m, 3); }, 2, true, 65, 48},
        {"open strip of 3, 2 levels, last unwelded", [](SMPolygonMesh *m) { SMMakeQuadStrip(m, 3); }, 2,
         false, 81, 48},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SMPolygonMesh source(nullptr);
        c.make(&source);
        std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::Subdivide(&source, c.levels, c.weldLast, true));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetVertexCount(), c.vertices);
        EXPECT_EQ(result->GetPolygonCount(), c.polygons);
        EXPECT_EQ(result->GetScene(), nullptr);
        for (int i = 0; i < result->GetPolygonCount(); i++) {
            // Triangles too are split into quadrilaterals, three of them, so from the second level
            // on the polygon count grows by four for any source.
            EXPECT_EQ(result->GetPolygon(i)->GetCornerCount(), 4);
            EXPECT_TRUE(result->IsPolygonValid(result->GetPolygon(i)));
        }
        // The source's vertices come first, unchanged.
        for (int i = 0; i < source.GetVertexCount(); i++)
            EXPECT_TRUE(result->GetVertex(i) == source.GetVertex(i));
        // Welded: every new position appears once.
        if (c.weldLast) {
            EXPECT_EQ(DistinctPositions(*result, source.GetVertexCount()),
                      result->GetVertexCount() - source.GetVertexCount());
        }
    }
}

TEST(Subdivision, FlatPolygonsKeepTheirNewPointsInThePlane)
{
    SMPolygonMesh quad(nullptr);
    MakeFlatQuad(&quad);
    std::unique_ptr<SMPolygonMesh> q(SMPolygonMesh::SubdivideOnce(&quad, true, false));
    ASSERT_NE(q, nullptr);
    const SMVector3 expected[5] = {SMVector3(1, 1, 0), SMVector3(1, 0, 0), SMVector3(2, 1, 0),
                                   SMVector3(1, 2, 0), SMVector3(0, 1, 0)};
    // Index 4 is the centre, and 5 to 8 are the edge points E0 to E3.
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(q->GetVertex(4 + i) == expected[i]) << i;
    // (P0, E0, M, E3) first.
    const SMPolygon *first = q->GetPolygon(0);
    EXPECT_EQ(first->GetVertexIndex(0), 0);
    EXPECT_EQ(first->GetVertexIndex(1), 5);
    EXPECT_EQ(first->GetVertexIndex(2), 4);
    EXPECT_EQ(first->GetVertexIndex(3), 8);
    // The normal still points along +z, so the split keeps the winding of the source polygon.
    EXPECT_FLOAT_EQ(q->GetPolygon(2)->GetPlaneNormal().z, 1.0f);

    SMPolygonMesh triangle(nullptr);
    MakeFlatTriangle(&triangle);
    std::unique_ptr<SMPolygonMesh> t(SMPolygonMesh::SubdivideOnce(&triangle, true, false));
    ASSERT_NE(t, nullptr);
    // P0 / 2 + P1 / 4 + P2 / 4, not the centroid.
    EXPECT_TRUE(t->GetVertex(3) == SMVector3(1, 1, 0));
    // The three edge points follow the centre at index 3. In a flat mesh they are plain midpoints,
    // such as (2, 2, 0) between (4, 0, 0) and (0, 4, 0).
    EXPECT_TRUE(t->GetVertex(4) == SMVector3(2, 0, 0));
    EXPECT_TRUE(t->GetVertex(5) == SMVector3(2, 2, 0));
    EXPECT_TRUE(t->GetVertex(6) == SMVector3(0, 2, 0));
    // (M, E0, P1, E1) second.
    EXPECT_EQ(t->GetPolygon(1)->GetVertexIndex(0), 3);
    EXPECT_EQ(t->GetPolygon(1)->GetVertexIndex(2), 1);
}

// For the edge between (-1, 1, 1) and (1, 1, 1), the averaged normal runs along (0, 1, 1) from the
// midpoint. It meets the corner plane x + y + z = 3 at (0, 1.5, 1.5), and the expected point (0,
// 1.25, 1.25) is halfway there.
TEST(Subdivision, CurvedMeshesBendEdgePointsTowardTheSmoothSurface)
{
    SMPolygonMesh cube(nullptr);
    SMMakeCube(&cube);
    std::unique_ptr<SMPolygonMesh> once(SMPolygonMesh::Subdivide(&cube, 1, true, false));
    ASSERT_NE(once, nullptr);
    // The corner normals point along the diagonals. The edge points move
    // out to (0, 1.25, 1.25) and its like. The corner planes meet the face
    // normals through the face centres beyond reach, so the centres stay
    // where the faces have them.
    int centres = 0, edges = 0;
    for (int i = 8; i < once->GetVertexCount(); i++) {
        SCOPED_TRACE(i);
        const SMVector3 &p = once->GetVertex(i);
        const float a[3] = {std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)};
        // The zeros tell the two kinds of point apart: a face centre lies on an axis and has two
        // zero coordinates, an edge point has one. The comparison is exact, so the symmetric terms
        // have to cancel completely.
        int zeros = (a[0] == 0) + (a[1] == 0) + (a[2] == 0);
        if (zeros == 2) {
            centres++;
            EXPECT_EQ(a[0] + a[1] + a[2], 1.0f);
        } else {
            edges++;
            ASSERT_EQ(zeros, 1);
            for (float v : a) {
                if (v != 0) {
                    EXPECT_NEAR(v, 1.25f, 1e-5f);
                }
            }
        }
    }
    EXPECT_EQ(centres, 6);
    // One point per cube edge shows that the two faces sharing an edge compute the same position;
    // without welding there would be 24.
    EXPECT_EQ(edges, 12);
}

TEST(Subdivision, WrapsTextureCoordinatesOfLayersWithAMaterial)
{
    SMScene scene;
    auto *material = new SMMaterial(&scene);
    SMPolygonMesh quad(nullptr);
    MakeFlatQuad(&quad);
    SMPolygon *p = quad.GetPolygon(0);
    p->SetMaterial(0, material);
    // The values include negatives, whole numbers and one above 2, so that wrapping has to handle
    // each of them. Wrapping comes before averaging: E0 gets u = (0 + 0.5) / 2 = 0.25, where the
    // raw values would give 0.75.
    const SMUV corners[4] = {{1.0f, -0.25f}, {0.5f, 2.5f}, {-1.0f, 0.75f}, {0.25f, 0.0f}};
    for (int c = 0; c < 4; c++) {
        p->SetUV(c, 0, corners[c]);
        p->SetUV(c, 1, SMUV{0.3f, 0.3f}); // layer 1 has no material
    }
    std::unique_ptr<SMPolygonMesh> q(SMPolygonMesh::SubdivideOnce(&quad, true, true));
    ASSERT_NE(q, nullptr);
    const SMUV wrapped[4] = {{0.0f, 0.75f}, {0.5f, 0.5f}, {0.0f, 0.75f}, {0.25f, 0.0f}};
    // Corner P0 of the first quad, P1 of the second, P2 of the third, P3 of the fourth.
    const int cornerOf[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; i++) {
        const SMUV *uv = q->GetPolygon(i)->GetUV(cornerOf[i], 0);
        EXPECT_FLOAT_EQ(uv->u, wrapped[i].u) << i;
        EXPECT_FLOAT_EQ(uv->v, wrapped[i].v) << i;
        // The 0.3 stored in layer 1 is not carried over, because a layer without a material is
        // left at its default of zero.
        EXPECT_EQ(q->GetPolygon(i)->GetUV(cornerOf[i], 1)->u, 0.0f);
        EXPECT_EQ(q->GetPolygon(i)->GetMaterial(0), material);
    }
    // E0 (corner 1 of the first quad) averages P0 and P1; the centre averages all four.
    EXPECT_FLOAT_EQ(q->GetPolygon(0)->GetUV(1, 0)->u, 0.25f);
    EXPECT_FLOAT_EQ(q->GetPolygon(0)->GetUV(1, 0)->v, 0.625f);
    // The centre's u is (0 + 0.5 + 0 + 0.25) / 4 and its v is (0.75 + 0.5 + 0.75 + 0) / 4.
    EXPECT_FLOAT_EQ(q->GetPolygon(0)->GetUV(2, 0)->u, 0.1875f);
    EXPECT_FLOAT_EQ(q->GetPolygon(0)->GetUV(2, 0)->v, 0.5f);

    // With the last argument false no coordinates are carried. The v at E0 shows it: 0 here
    // against 0.625 above.
    std::unique_ptr<SMPolygonMesh> plain(SMPolygonMesh::SubdivideOnce(&quad, true, false));
    EXPECT_EQ(plain->GetPolygon(0)->GetUV(0, 0)->u, 0.0f);
    EXPECT_EQ(plain->GetPolygon(0)->GetUV(1, 0)->v, 0.0f);

    // Wrapping keeps the part above the next lower whole number, so -2.5 gives 0.5 and the result
    // stays below 1. A coordinate of exactly 1 therefore becomes 0.
    struct Wrap
    {
        float in, out;
    } wraps[] = {{1.0f, 0.0f}, {-0.25f, 0.75f}, {0.5f, 0.5f}, {3.0f, 0.0f}, {-2.5f, 0.5f}};
    for (const auto &w : wraps)
        EXPECT_FLOAT_EQ(SMWrapTextureCoordinate(w.in), w.out) << w.in;
}

TEST(Subdivision, LevelsAndTheSourceMesh)
{
    SMPolygonMesh cube(nullptr);
    SMMakeCube(&cube);
    cube.SetSmoothingAngle(0.5f);
    // Zero or negative levels still give a separate mesh that the caller must delete, never the
    // source pointer itself.
    for (int levels : {0, -3}) {
        SCOPED_TRACE(levels);
        SMPolygonMesh *copy = SMPolygonMesh::Subdivide(&cube, levels, true, true);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, &cube);
        EXPECT_EQ(copy->GetVertexCount(), 8);
        delete copy;
        EXPECT_EQ(cube.GetVertexCount(), 8);
        EXPECT_EQ(cube.GetPolygonCount(), 6);
    }
    std::unique_ptr<SMPolygonMesh> once(SMPolygonMesh::Subdivide(&cube, 1, true, true));
    // The calls above have replaced the smoothing angle set on the source: a cosine of 1 is an
    // angle of zero. A caller that still needs its own angle has to set it again.
    EXPECT_EQ(cube.GetSmoothingCosine(), 1.0f);
    EXPECT_EQ(SMPolygonMesh::Subdivide(nullptr, 1, true, true), nullptr);

    SMPolygonMesh inPlace(nullptr);
    SMMakeCube(&inPlace);
    // No levels counts as success and leaves the mesh as it is.
    EXPECT_TRUE(inPlace.SubdivideInPlace(0, true));
    EXPECT_TRUE(inPlace.SubdivideInPlace(-1, true));
    EXPECT_EQ(inPlace.GetVertexCount(), 8);
    ASSERT_TRUE(inPlace.SubdivideInPlace(2, true));
    EXPECT_EQ(inPlace.GetVertexCount(), 98);
    EXPECT_EQ(inPlace.GetPolygonCount(), 96);
    // The polygons must name the mesh that now holds them as their owner, not a mesh used while
    // building the result.
    EXPECT_EQ(inPlace.GetPolygon(0)->FOwner, &inPlace);
}

TEST(Subdivision, CentreWithoutCountedMeetingStaysAtTheFlatCentre)
{
    // A flat quad away from the origin whose corners also carry many steep
    // walls, so that every corner normal lies almost flat and no corner plane
    // meets the centre line within reach.
    SMPolygonMesh mesh(nullptr);
    // The quad lies away from the origin so that a centre wrongly left at zero could not pass for
    // the right answer.
    const SMVector3 corners[4] = {SMVector3(10, 10, 0), SMVector3(11, 10, 0), SMVector3(11, 11, 0),
                                  SMVector3(10, 11, 0)};
    for (const auto &c : corners)
        mesh.AddVertex(c);
    mesh.AddQuad(0, 1, 2, 3);
    const float out[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; c++) {
        // u is the outward direction turned by a quarter, so the triangle (c, a, b) stands upright
        // and its normal u x (0, 0, 1) points outward. For corner 0, out (-1, -1) gives u = (1,
        // -1, 0) and the normal direction (-1, -1, 0). Ten such walls outweigh the single upward
        // normal of the quad.
        const SMVector3 u(-out[c][1], out[c][0], 0);
        for (int wall = 0; wall < 10; wall++) {
            int a = mesh.AddVertex(corners[c] + u);
            int b = mesh.AddVertex(corners[c] + u + SMVector3(0, 0, 1));
            mesh.AddTriangle(c, a, b);
        }
    }
    std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::SubdivideOnce(&mesh, true, false));
    ASSERT_NE(result, nullptr);
    // The quad is the first polygon, so its centre is the first vertex after the source's.
    EXPECT_TRUE(result->GetVertex(mesh.GetVertexCount()) == SMVector3(10.5f, 10.5f, 0));
}

TEST(Subdivision, EdgeParallelToACornerPlaneUsesItsMidpoint)
{
    // Corner 1 of the quad carries three triangles facing down, so its normal
    // is opposite to its neighbours' and the averaged edge normals vanish.
    SMPolygonMesh mesh(nullptr);
    MakeFlatQuad(&mesh);
    for (int i = 0; i < 3; i++) {
        int a = mesh.AddVertex(SMVector3(3, static_cast<float>(i), 0));
        int b = mesh.AddVertex(SMVector3(3, static_cast<float>(i) + 0.5f, 0));
        // The order 1, b, a makes the triangle face down: with a and b at heights i and i + 0.5
        // the z of the cross product is i - (i + 0.5) = -0.5. Three of these outvote the quad's
        // single upward normal.
        mesh.AddTriangle(1, b, a);
    }
    mesh.ComputeNormals();
    // Makes sure the mesh really has the opposed normals; otherwise the checks below would pass
    // without reaching the case they are meant for.
    ASSERT_LT(mesh.GetNormals()[1].z, -0.99f);
    std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::SubdivideOnce(&mesh, true, false));
    ASSERT_NE(result, nullptr);
    const int first = mesh.GetVertexCount();
    // Skipping the centre at first, these are E0 and E1, the two edges that meet at corner 1.
    // Their neighbouring normals cancel to zero length, which must lead to the midpoint and not to
    // a division that yields NaN.
    EXPECT_TRUE(result->GetVertex(first + 1) == SMVector3(1, 0, 0));
    EXPECT_TRUE(result->GetVertex(first + 2) == SMVector3(2, 1, 0));
    for (int i = first; i < result->GetVertexCount(); i++)
        EXPECT_FALSE(std::isnan(result->GetVertex(i).x) || std::isnan(result->GetVertex(i).z)) << i;
}

TEST(Subdivision, BadPolygonsAddNothing)
{
    SMPolygonMesh mesh(nullptr);
    MakeFlatQuad(&mesh);
    // The mesh has four vertices, so index 7 points at nothing, and the polygon added next has too
    // few corners. Both are stored in the source but left out of the result, which equals that of
    // the quad alone: 16 polygons on a 5 x 5 grid of 25 vertices.
    mesh.AddTriangle(0, 1, 7);
    const int32_t edge[2] = {0, 1};
    mesh.AddPolygon(2, edge);
    std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::Subdivide(&mesh, 2, true, true));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetPolygonCount(), 16);
    EXPECT_EQ(result->GetVertexCount(), 25);
}

TEST(Subdivision, WeldIndexFindsTheFirstExactlyEqualPosition)
{
    SMVertexWeldIndex index;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero and minus zero compare equal although their bits differ, so the lookup has to treat
    // them as one key. The earlier record, 5, wins over 9.
    index.Record(SMVector3(0, -0.0f, 1), 5);
    index.Record(SMVector3(0, 0, 1), 9);
    index.Record(SMVector3(nan, 0, 0), 11);
    index.Record(SMVector3(2, 3, 4), 12);
    EXPECT_EQ(index.Find(SMVector3(-0.0f, 0, 1)), 5);
    EXPECT_EQ(index.Find(SMVector3(2, 3, 4)), 12);
    // The next representable float after 4 is already a different point: there is no tolerance.
    // NaN never equals itself, so a point recorded with it cannot be found again.
    EXPECT_EQ(index.Find(SMVector3(2, 3, std::nextafter(4.0f, 5.0f))), -1);
    EXPECT_EQ(index.Find(SMVector3(nan, 0, 0)), -1);

    // Without room reserved the table grows many times over and must still
    // find every first record, each point recorded twice here.
    SMVertexWeldIndex grown;
    const int points = 3000;
    // The remainder and quotient by 7 make each i a different point: 10 gives (3, 1, 0.5). The
    // second pass records the same points under i + 3000, which must not replace the first
    // numbers.
    auto point = [](int i) { return SMVector3(static_cast<float>(i % 7), static_cast<float>(i / 7), 0.5f); };
    for (int i = 0; i < 2 * points; i++)
        grown.Record(point(i % points), i);
    for (int i = 0; i < points; i++)
        ASSERT_EQ(grown.Find(point(i)), i);
    EXPECT_EQ(grown.Find(SMVector3(0, 0, 0.25f)), -1);
}

TEST(Subdivision, SubdividedMorphFramesMoveNewVerticesWithTheMesh)
{
    SMPolygonMesh mesh(nullptr);
    SMMakeHeadMesh(&mesh, 6, 5);
    SMMorphChannel channel(nullptr);
    auto *frame = new SMMorphFrame;
    frame->SetName("JawOpen");
    // The records hold target positions, formed here from the vertex's own position plus an
    // offset. Three neighbouring vertices out of 42 move, so the subdivided frame should stay
    // sparse.
    for (int v : {8, 9, 15})
        frame->AddVertex(v, mesh.GetVertex(v) + SMVector3(0, -1, 0.5f));
    channel.AddFrame(frame);
    auto *full = new SMMorphFrame(*frame);
    channel.AddFrame(full);
    // A weight elsewhere must not leak into the re-expressed records.
    mesh.MoveVertex(30, SMVector3(0, 0, 50));

    // The target shape subdivided directly, for comparison.
    SMPolygonMesh target(nullptr, mesh);
    // The copy is taken after vertex 30 was displaced, so it has to be reset before the frame is
    // applied. Without this the comparison shape would contain the stray move.
    target.ResetVertices();
    frame->ApplyToMesh(&target);
    ASSERT_TRUE(target.SubdivideInPlace(2, true));

    ASSERT_TRUE(channel.SubdivideFrames(&mesh, 2, true, true));
    EXPECT_TRUE(frame->GetName() == "JawOpen");
    // New points near the moved vertices depend on them and need records as well, hence more than
    // three; points out of their reach get none.
    EXPECT_GT(frame->GetVertexCount(), 3);
    EXPECT_LT(frame->GetVertexCount(), target.GetVertexCount());
    // Source vertices keep their indices through subdivision, so 30 still names the displaced
    // vertex.
    for (int i = 0; i < frame->GetVertexCount(); i++)
        EXPECT_NE(frame->GetVertex(i)->Index, 30);
    // The full frame was re-expressed with the same flag, not all vertices.
    EXPECT_EQ(full->GetVertexCount(), frame->GetVertexCount());

    SMPolygonMesh subdivided(nullptr, mesh);
    subdivided.ResetVertices();
    ASSERT_TRUE(subdivided.SubdivideInPlace(2, true));
    ASSERT_EQ(subdivided.GetVertexCount(), target.GetVertexCount());
    // With the copy at weight 0 the first frame alone shapes the mesh. Subdividing and then
    // morphing must agree with target, which was morphed and then subdivided.
    frame->FWeight = 1;
    full->FWeight = 0;
    channel.Apply(&subdivided);
    for (int i = 0; i < target.GetVertexCount(); i++) {
        SCOPED_TRACE(i);
        SMExpectNear(subdivided.GetVertex(i), target.GetVertex(i));
    }

    // Without the changed-only flag every vertex gets a record.
    SMMorphChannel everything(nullptr);
    auto *all = new SMMorphFrame;
    all->AddVertex(8, SMVector3(1, 1, 1));
    everything.AddFrame(all);
    ASSERT_TRUE(everything.SubdivideFrames(&mesh, 1, false, false));
    std::unique_ptr<SMPolygonMesh> once(SMPolygonMesh::Subdivide(&mesh, 1, true, false));
    EXPECT_EQ(all->GetVertexCount(), once->GetVertexCount());
    // No levels: nothing happens.
    ASSERT_TRUE(everything.SubdivideFrames(&mesh, 0, true, false));
    ASSERT_TRUE(everything.SubdivideFrames(&mesh, -2, true, false));
    EXPECT_EQ(all->GetVertexCount(), once->GetVertexCount());
}

namespace {

// The callback receives just a message and a percentage, so the reports are gathered in a shared
// vector, which a test has to clear before it starts recording.
std::vector<std::pair<std::string, int>> ProgressReports;

void RecordProgress(const char *message, int percent)
{
    ProgressReports.emplace_back(message, percent);
}

} // namespace

TEST(Subdivision, SubdividingFramesReportsProgress)
{
    SMPolygonMesh mesh(nullptr);
    SMMakeQuadStrip(&mesh, 2);
    SMMorphChannel channel(nullptr);
    channel.AddFrame(new SMMorphFrame);
    ProgressReports.clear();
    SMGlobalProgress.SetCallback(RecordProgress);
    const bool subdivided = channel.SubdivideFrames(&mesh, 1, true, true);
    // The progress object is global, so the callback is removed before the assertions: a failing
    // ASSERT leaves the test at once and would keep it installed for later tests.
    SMGlobalProgress.SetCallback(nullptr);
    ASSERT_TRUE(subdivided);
    ASSERT_GE(ProgressReports.size(), 2u);
    EXPECT_EQ(ProgressReports.front(), (std::pair<std::string, int>("Optimising Morph Targets", 0)));
    // A percentage of -1 comes last, after the run that started at 0, even for a channel whose
    // single frame has no records.
    EXPECT_EQ(ProgressReports.back(), (std::pair<std::string, int>("", -1)));
}

TEST(Subdivision, WeldingMatchesALinearSearchForTheFirstEqualPoint)
{
    // Duplicated and mirrored polygons make centres and edge points that
    // coincide, so that which equal vertex is found matters.
    SMPolygonMesh cube(nullptr);
    SMMakeCube(&cube);
    cube.AddQuad(0, 2, 3, 1); // the same face again
    cube.AddQuad(1, 3, 2, 0); // and turned over
    // The edge from 4 to 7 is a diagonal of the face z = +1, so the triangle adds points over a
    // face that already has its own.
    cube.AddTriangle(4, 5, 7);
    SMPolygonMesh head(nullptr);
    SMMakeHeadMesh(&head, 5, 4);
    // With five columns a row has six vertices, so 0, 1, 7, 6 is the grid's first quad once more.
    head.AddQuad(0, 1, 7, 6);
    SMPolygonMesh *meshes[] = {&cube, &head};
    for (SMPolygonMesh *mesh : meshes) {
        std::unique_ptr<SMPolygonMesh> loose(SMPolygonMesh::SubdivideOnce(mesh, false, false));
        std::unique_ptr<SMPolygonMesh> welded(SMPolygonMesh::SubdivideOnce(mesh, true, false));
        ASSERT_NE(loose, nullptr);
        ASSERT_NE(welded, nullptr);

        // The reference: walk the unwelded points in order; a centre is always
        // new, an edge point takes the first equal new vertex before it.
        const int first = mesh->GetVertexCount();
        // Maps each unwelded vertex number to its expected welded one. Source vertices keep their
        // numbers, since welding looks among the new points and never joins one to a source
        // vertex.
        std::vector<int> map(loose->GetVertexCount());
        std::vector<SMVector3> kept;
        for (int i = 0; i < first; i++)
            map[i] = i;
        int next = first;
        for (int p = 0; p < mesh->GetPolygonCount(); p++) {
            const int c = mesh->GetPolygon(p)->GetCornerCount();
            // Step k = 0 is the centre and k = 1 .. c are the edge points, so next advances by c +
            // 1 per polygon: five for a quad, four for a triangle.
            for (int k = 0; k <= c; k++, next++) {
                const SMVector3 &point = loose->GetVertex(next);
                int found = -1;
                if (k > 0) {
                    // The search runs in order of creation and stops at the first match. Centres
                    // are in kept as well, so an edge point may join an earlier centre although a
                    // centre itself never joins anything.
                    for (size_t j = 0; j < kept.size() && found < 0; j++)
                        if (kept[j] == point)
                            found = first + static_cast<int>(j);
                }
                if (found < 0) {
                    found = first + static_cast<int>(kept.size());
                    kept.push_back(point);
                }
                map[next] = found;
            }
        }
        ASSERT_EQ(next, loose->GetVertexCount());
        ASSERT_EQ(welded->GetVertexCount(), first + static_cast<int>(kept.size()));
        // Guards against an empty test: at least one point must really have been merged.
        EXPECT_LT(welded->GetVertexCount(), loose->GetVertexCount());
        for (size_t j = 0; j < kept.size(); j++)
            EXPECT_TRUE(welded->GetVertex(first + static_cast<int>(j)) == kept[j]);
        ASSERT_EQ(welded->GetPolygonCount(), loose->GetPolygonCount());
        for (int p = 0; p < loose->GetPolygonCount(); p++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(welded->GetPolygon(p)->GetVertexIndex(k),
                          map[loose->GetPolygon(p)->GetVertexIndex(k)]);
    }
}

// The texture centre weighs the corners equally, unlike the position of a triangle's centre, which
// takes 1/2, 1/4 and 1/4. Those weights would give u = 0.25 where 1/3 is expected.
TEST(Subdivision, TriangleTextureCoordinatesTakeAThirdAtTheCentre)
{
    // Only layer 1 has a material here: layer 0 keeps the defaults.
    SMScene scene;
    auto *material = new SMMaterial(&scene);
    SMPolygonMesh triangle(nullptr);
    MakeFlatTriangle(&triangle);
    SMPolygon *p = triangle.GetPolygon(0);
    p->SetMaterial(1, material);
    const SMUV corners[3] = {{1.0f, 0.0f}, {0.5f, 1.25f}, {-0.5f, 0.5f}};
    for (int c = 0; c < 3; c++) {
        p->SetUV(c, 1, corners[c]);
        p->SetUV(c, 0, SMUV{0.4f, 0.4f});
    }
    std::unique_ptr<SMPolygonMesh> t(SMPolygonMesh::SubdivideOnce(&triangle, true, true));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetPolygonCount(), 3);

    // Wrapped corners (0, 0), (0.5, 0.25), (0.5, 0.5); edges average them,
    // the centre is their sum times one third.
    const SMUV P0{0, 0}, P1{0.5f, 0.25f}, P2{0.5f, 0.5f};
    const SMUV E0{0.25f, 0.125f}, E1{0.5f, 0.375f}, E2{0.25f, 0.25f};
    const SMUV M{1.0f / 3.0f, 0.25f};
    // (P0, E0, M, E2), (M, E0, P1, E1), (M, E1, P2, E2).
    const SMUV expected[3][4] = {{P0, E0, M, E2}, {M, E0, P1, E1}, {M, E1, P2, E2}};
    for (int i = 0; i < 3; i++) {
        for (int c = 0; c < 4; c++) {
            SCOPED_TRACE(i * 4 + c);
            EXPECT_FLOAT_EQ(t->GetPolygon(i)->GetUV(c, 1)->u, expected[i][c].u);
            EXPECT_FLOAT_EQ(t->GetPolygon(i)->GetUV(c, 1)->v, expected[i][c].v);
            EXPECT_EQ(t->GetPolygon(i)->GetUV(c, 0)->u, 0.0f);
            EXPECT_EQ(t->GetPolygon(i)->GetUV(c, 0)->v, 0.0f);
        }
        EXPECT_EQ(t->GetPolygon(i)->GetMaterial(1), material);
        EXPECT_EQ(t->GetPolygon(i)->GetMaterial(0), nullptr);
    }
}

// Triangles would not fit here, since their centres weigh positions and texture coordinates
// differently. The meshes reach x = 3 at most, so x / 4 stays below 1; at x = 4 the coordinate
// would wrap to 0 and no longer match its position.
TEST(Subdivision, WrappedTextureCoordinatesFollowThePositionsOverTwoLevels)
{
    // Flat quads whose coordinates are (x / 4, y / 4) once wrapped: the
    // source stores them shifted by whole numbers, and every corner of the
    // result, two levels on, must carry the coordinates of its position.
    SMScene scene;
    auto *material = new SMMaterial(&scene);
    struct Case
    {
        const char *what;
        std::function<void(SMPolygonMesh *)> make;
        bool weldLast;
        int polygons;
    } cases[] = {
        {"a flat quad", MakeFlatQuad, true, 16},
        {"an open strip of 3, welded", [](SMPolygonMesh *m) { SMMakeQuadStrip(m, 3); }, true, 48},
        {"an open strip of 3, last level unwelded", [](SMPolygonMesh *m) { SMMakeQuadStrip(m, 3); }, false,
         48},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SMPolygonMesh source(nullptr);
        c.make(&source);
        source.SetMaterial(material);
        for (int i = 0; i < source.GetPolygonCount(); i++) {
            SMPolygon *p = source.GetPolygon(i);
            for (int k = 0; k < p->GetCornerCount(); k++) {
                const SMVector3 &v = source.GetVertex(p->GetVertexIndex(k));
                // Neighbouring corners get different whole shifts, so averaging before wrapping
                // would go wrong. The corner at (2, 0) stores (3.5, -3), which wraps to (0.5, 0).
                const float shift = k % 2 == 0 ? -1.0f : 3.0f;
                p->SetUV(k, 0, SMUV{v.x / 4 + shift, v.y / 4 - shift});
            }
        }
        std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::Subdivide(&source, 2, c.weldLast, true));
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->GetPolygonCount(), c.polygons);
        for (int i = 0; i < result->GetPolygonCount(); i++) {
            SMPolygon *p = result->GetPolygon(i);
            for (int k = 0; k < 4; k++) {
                SCOPED_TRACE(i * 4 + k);
                const SMVector3 &v = result->GetVertex(p->GetVertexIndex(k));
                EXPECT_FLOAT_EQ(p->GetUV(k, 0)->u, v.x / 4);
                EXPECT_FLOAT_EQ(p->GetUV(k, 0)->v, v.y / 4);
            }
        }
    }
}

TEST(Subdivision, EdgePointsStayNearTheirEdgeWhereTheNormalsFold)
{
    // A flat quad whose corners 0 and 1 carry walls facing nearly opposite
    // ways, leaning along the edge between them: the averaged edge normal
    // then runs almost inside both corner planes and meets them far off.
    SMPolygonMesh mesh(nullptr);
    MakeFlatQuad(&mesh);
    const float s = std::sqrt(0.5f);
    const SMVector3 lean(-s, 0, s);
    const SMVector3 side(0, 1, 0);
    for (int i = 0; i < 10; i++) {
        // Faces with normal lean at corner 0 and -lean at corner 1.
        const SMVector3 u = SMCrossProduct(side, lean);
        int a = mesh.AddVertex(mesh.GetVertex(0) + u);
        int b = mesh.AddVertex(mesh.GetVertex(0) + side);
        mesh.AddTriangle(0, a, b);
        int c = mesh.AddVertex(mesh.GetVertex(1) + side);
        int d = mesh.AddVertex(mesh.GetVertex(1) + u);
        mesh.AddTriangle(1, c, d);
    }
    mesh.ComputeNormals();
    const SMVector3 *normals = mesh.GetNormals();
    const float fold =
        normals[0].x * normals[1].x + normals[0].y * normals[1].y + normals[0].z * normals[1].z;
    // The fold must be strong but not complete. Exactly opposite normals would cancel and lead to
    // the plain midpoint, whereas here a short average survives and gives a direction.
    ASSERT_LT(fold, -0.95f);
    ASSERT_GT(fold, -0.9999f);

    std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::SubdivideOnce(&mesh, true, false));
    ASSERT_NE(result, nullptr);
    // The edge point of the folded edge stays within half the edge's length
    // of its midpoint; the other edges of the quad bend as before.
    const int first = mesh.GetVertexCount();
    // Vertex first + 1 is E0, between corners 0 and 1, whose midpoint is (1, 0, 0). The edge has
    // length 2, so half of it is the limit of 1.
    const SMVector3 edge = result->GetVertex(first + 1) - SMVector3(1, 0, 0);
    EXPECT_LE(edge.Length(), 1.0f);
    for (int i = first; i < result->GetVertexCount(); i++) {
        const SMVector3 &p = result->GetVertex(i);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    }
}

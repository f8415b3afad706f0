/*
 * Checks the polygon mesh: its two vertex shapes, the planes and normals derived from them, its
 * polygon list, and the operations that copy, join, draw or subdivide meshes. Polygons refer to
 * vertices by index, and deleting a vertex does not mend those indices, so the operations that
 * follow them have to skip polygons with an index out of range. Changing positions drops the
 * derived data, and ComputeNormals builds it again. The last two tests put long mixed sequences
 * through the same calls to expose memory errors.
 */
#include "smmaterial.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include "smrecordingrenderer.h"
#include "smscenetestdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void ExpectVector(const SMVector3 &v, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// A unit quad in z = 0 facing +z, with one more vertex no polygon uses.
void MakeQuadWithLooseVertex(SMPolygonMesh &mesh)
{
    // The corners run anticlockwise seen from +z, which is what makes the normal point that way.
    mesh.AddVertex(SMVector3(0, 0, 0));
    mesh.AddVertex(SMVector3(1, 0, 0));
    mesh.AddVertex(SMVector3(1, 1, 0));
    mesh.AddVertex(SMVector3(0, 1, 0));
    // Lies well outside the quad, so bounds that wrongly included it would be plainly larger.
    mesh.AddVertex(SMVector3(5, 5, 5));
    mesh.AddQuad(0, 1, 2, 3);
}

} // namespace

TEST(PolygonMesh, FindOrAddVertexMatchesOnlyExactPositionsFromStart)
{
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(1, 2, 3));
    mesh.AddVertex(SMVector3(4, 5, 6));
    mesh.AddVertex(SMVector3(1, 2, 3));
    // The cases run in order on one mesh, and each count builds on the one before. Starting at 1
    // passes over the first match and finds the duplicate at 2; starting at -1 skips the search
    // and adds a vertex. One float step away is already a different position.
    struct Case
    {
        SMVector3 p;
        int start;
        int expected;
        int countAfter;
    } cases[] = {
        {SMVector3(1, 2, 3), 0, 0, 3},  {SMVector3(1, 2, 3), 1, 2, 3},
        {SMVector3(1, 2, 3), -1, 3, 4}, {SMVector3(1, 2, std::nextafter(3.0f, 4.0f)), 0, 4, 5},
        {SMVector3(4, 5, 6), 0, 1, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mesh.FindOrAddVertex(c.p, c.start), c.expected);
        EXPECT_EQ(mesh.GetVertexCount(), c.countAfter);
    }
}

TEST(PolygonMesh, VertexArraysGrowBy128AndKeepBothShapes)
{
    SMPolygonMesh mesh(nullptr);
    // The 129th vertex no longer fits into 128 places, so the capacity goes to 256. The first
    // argument becomes the original position and the second the current one, kept on different
    // axes to tell them apart.
    for (int i = 0; i < 129; i++)
        EXPECT_EQ(
            mesh.AddVertex(SMVector3(static_cast<float>(i), 0, 0), SMVector3(0, static_cast<float>(i), 0)),
            i);
    EXPECT_EQ(mesh.GetVertexCapacity(), 256);
    EXPECT_EQ(mesh.GetOriginalVertex(128).x, 128.0f);
    EXPECT_EQ(mesh.GetVertex(128).y, 128.0f);
    // A capacity below the number of vertices is refused, while exactly 129 is accepted and trims
    // the spare room.
    EXPECT_FALSE(mesh.SetVertexCapacity(100));
    EXPECT_TRUE(mesh.SetVertexCapacity(129));
    EXPECT_EQ(mesh.GetVertexCapacity(), 129);

    // Reset copies original to current, and Commit below copies current to original. MoveVertex in
    // between changes the current shape only.
    mesh.ResetVertices();
    EXPECT_EQ(mesh.GetVertex(7).x, 7.0f);
    mesh.MoveVertex(7, SMVector3(9, 9, 9));
    EXPECT_EQ(mesh.GetOriginalVertex(7).x, 7.0f);
    mesh.CommitVertices();
    EXPECT_EQ(mesh.GetOriginalVertex(7).x, 9.0f);
}

TEST(PolygonMesh, SetVertexWithTheSameValueKeepsTheDerivedData)
{
    SMPolygonMesh mesh(nullptr);
    MakeQuadWithLooseVertex(mesh);
    ASSERT_TRUE(mesh.ComputeNormals());
    // Computing the normals brings the planes up to date as well, so both can be watched from here
    // on.
    EXPECT_TRUE(mesh.ArePlanesValid());
    mesh.SetVertex(1, SMVector3(1, 0, 0));
    EXPECT_TRUE(mesh.AreNormalsValid());
    EXPECT_TRUE(mesh.ArePlanesValid());
    // SetVertex writes both shapes, unlike MoveVertex, and a real change drops normals and planes
    // alike.
    mesh.SetVertex(1, SMVector3(1, 0, 1));
    EXPECT_FALSE(mesh.AreNormalsValid());
    EXPECT_FALSE(mesh.ArePlanesValid());
    EXPECT_EQ(mesh.GetOriginalVertex(1).z, 1.0f);

    ASSERT_TRUE(mesh.ComputeNormals());
    mesh.SetSmoothingAngle(0);
    EXPECT_TRUE(mesh.AreNormalsValid()); // the stored cosine was 1 already
    // The angle decides how normals are shared between polygons but not where the polygons lie, so
    // the planes stay valid.
    mesh.SetSmoothingAngle(0.5f);
    EXPECT_FALSE(mesh.AreNormalsValid());
    EXPECT_TRUE(mesh.ArePlanesValid());
    EXPECT_FLOAT_EQ(mesh.GetSmoothingCosine(), std::cos(0.5f));
}

TEST(PolygonMesh, PlanesAndNormals)
{
    SMPolygonMesh cube(nullptr);
    SMMakeCube(&cube);
    const float *plane = cube.GetPolygon(1)->GetPlane();
    ExpectVector(SMVector3(plane[0], plane[1], plane[2]), 0, 0, 1);
    EXPECT_FLOAT_EQ(plane[3], 1.0f);
    // Each corner's normal is the average of its three faces.
    const float d = 1.0f / std::sqrt(3.0f);
    SMVector3 *normal = cube.GetPolygon(0)->GetNormal(0);
    ASSERT_NE(normal, nullptr);
    ExpectVector(*normal, -d, -d, -d);
    // Corners store an index into the mesh's normal list. The cube's 24 corners share 8 normals.
    EXPECT_EQ(cube.GetPolygon(0)->FCorners[0].Normal, 0);
    EXPECT_EQ(cube.GetNormalCount(), 8);
}

TEST(PolygonMesh, TwoCornerPolygonHasNoTrianglesAndADefaultPlane)
{
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(0, 0, 0));
    mesh.AddVertex(SMVector3(1, 0, 0));
    const int32_t indices[2] = {0, 1};
    // Two corners are accepted, but corners minus two gives no triangles, and with no area the
    // plane falls back to (0, 1, 0, 0).
    SMPolygon *edge = mesh.AddPolygon(2, indices);
    EXPECT_EQ(mesh.GetTriangleCount(), 0);
    EXPECT_EQ(mesh.GetCornerCount(), 2);
    const float *plane = edge->GetPlane();
    EXPECT_EQ(plane[0], 0.0f);
    EXPECT_EQ(plane[1], 1.0f);
    EXPECT_EQ(plane[2], 0.0f);
    EXPECT_EQ(plane[3], 0.0f);

    SMRecordingRenderer r;
    mesh.RenderOutline(&r);
    // The outline closes back to its first corner, so a single edge is drawn once in each
    // direction.
    ASSERT_EQ(r.Lines.size(), 2u);
    EXPECT_EQ(r.Lines[0].A.x, 0.0f);
    EXPECT_EQ(r.Lines[0].B.x, 1.0f);
    EXPECT_EQ(r.Lines[1].A.x, 1.0f);
    EXPECT_EQ(r.Lines[1].B.x, 0.0f);
}

TEST(PolygonMesh, PolygonConstructorsTakeAtMostFourCorners)
{
    SMPolygonMesh mesh(nullptr);
    const int32_t six[6] = {10, 11, 12, 13, 14, 15};
    // The mesh has no vertices at all: building a polygon stores the indices without looking them
    // up.
    SMPolygon forward(&mesh, 6, six, false);
    // The corners are taken from the end of the three requested ones, giving 12, 11, 10.
    SMPolygon reversed(&mesh, 3, six, true);
    SMPolygon negative(&mesh, -2, six, false);
    EXPECT_EQ(forward.FCornerCount, 4);
    EXPECT_EQ(forward.FCorners[3].Vertex, 13);
    EXPECT_EQ(reversed.FCornerCount, 3);
    EXPECT_EQ(reversed.FCorners[0].Vertex, 12);
    EXPECT_EQ(reversed.FCorners[2].Vertex, 10);
    EXPECT_EQ(negative.FCornerCount, 0);
    EXPECT_TRUE(forward.IsVisible());
    EXPECT_EQ(forward.GetMaterial(0), nullptr);

    int a, b, c;
    // On success a, b and c receive the corner positions within the polygon, here 0 and 2 for the
    // outer two, not vertex indices.
    EXPECT_TRUE(forward.MatchTriangle(10, 11, 12, a, b, c));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 2);
    EXPECT_FALSE(forward.MatchTriangle(10, 11, 99, a, b, c));
    // One corner cannot serve for two of the triangle's points, so a repeated vertex does not
    // match.
    EXPECT_FALSE(forward.MatchTriangle(10, 11, 11, a, b, c));
    EXPECT_EQ(forward.FindCorner(13), 3);
    // Vertex 15 was the sixth index given and was cut off by the limit of four.
    EXPECT_EQ(forward.FindCorner(15), -1);
}

TEST(PolygonMesh, BoundsCountOnlyUsedVerticesBoundingBoxAll)
{
    SMPolygonMesh mesh(nullptr);
    MakeQuadWithLooseVertex(mesh);
    SMBox3 bounds = mesh.GetBounds();
    SMBox3 box = mesh.GetBoundingBox();
    EXPECT_EQ(bounds.FMax.x, 1.0f);
    EXPECT_EQ(bounds.FMax.z, 0.0f);
    EXPECT_EQ(box.FMax.x, 5.0f);
    EXPECT_EQ(box.FMax.z, 5.0f);

    SMPolygonMesh empty(nullptr);
    // With no vertices both boxes must report themselves as empty instead of a point at the
    // origin.
    EXPECT_TRUE(empty.GetBounds().IsEmpty());
    EXPECT_TRUE(empty.GetBoundingBox().IsEmpty());
}

TEST(PolygonMesh, DeleteVertexLeavesPolygonsAndBadCornersAreSkippedEverywhere)
{
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(0, 0, 0));
    mesh.AddVertex(SMVector3(1, 0, 0));
    mesh.AddVertex(SMVector3(0, 1, 0));
    mesh.AddVertex(SMVector3(1, 1, 0));
    mesh.AddTriangle(0, 1, 2);
    SMPolygon *stale = mesh.AddTriangle(1, 3, 2);
    // This polygon carries a negative index from the start, while the one above becomes bad only
    // once vertex 3 is deleted. Both kinds must be skipped.
    mesh.AddTriangle(0, 1, -4);
    EXPECT_FALSE(mesh.DeleteVertex(4));
    EXPECT_FALSE(mesh.DeleteVertex(-1));
    ASSERT_TRUE(mesh.DeleteVertex(3));
    EXPECT_EQ(mesh.GetVertexCount(), 3);
    // The corner still says 3, though the valid indices now end at 2.
    EXPECT_EQ(stale->FCorners[1].Vertex, 3);
    EXPECT_FALSE(mesh.IsPolygonValid(stale));
    EXPECT_TRUE(mesh.IsPolygonValid(mesh.GetPolygon(0)));

    EXPECT_EQ(stale->GetVertex(1), nullptr);
    EXPECT_NE(stale->GetVertex(0), nullptr);
    // Bad polygons do not make the call fail. The normal of vertex 1 comes from the one good
    // triangle and is exactly +z.
    ASSERT_TRUE(mesh.ComputeNormals());
    ExpectVector(mesh.GetNormals()[1], 0, 0, 1);
    const float *plane = stale->GetPlane();
    // A polygon that cannot be evaluated gets the default plane facing +y.
    EXPECT_EQ(plane[1], 1.0f);
    EXPECT_TRUE(stale->GetBoundingBox().IsEmpty());
    EXPECT_EQ(mesh.GetBounds().FMax.y, 1.0f);

    SMRecordingRenderer r;
    mesh.Render(&r);
    mesh.RenderOutline(&r);
    // Of three polygons only the good triangle is drawn, with its three edges.
    EXPECT_EQ(r.VertexPolygons.size(), 1u);
    EXPECT_EQ(r.Lines.size(), 3u);

    // Appending and importing refuse the bad polygons instead of moving
    // their indices onto real vertices.
    SMPolygonMesh other(nullptr);
    other.AddVertex(SMVector3(7, 7, 7));
    ASSERT_TRUE(other.Append(&mesh));
    EXPECT_EQ(other.GetPolygonCount(), 1);
    // Appended indices are shifted by the vertices already there: 0 + 1 = 1.
    EXPECT_EQ(other.GetPolygon(0)->FCorners[0].Vertex, 1);
    SMPolygonMesh imported(nullptr);
    EXPECT_TRUE(imported.ImportPolygons(&mesh, 0));
    EXPECT_EQ(imported.GetPolygonCount(), 1);
}

TEST(PolygonMesh, RenderFillsOneVertexPerCornerWithMaterialColour)
{
    SMScene scene;
    auto *red = new SMMaterial(&scene);
    red->SetDiffuse(1, 0, 0);
    auto *mesh = new SMPolygonMesh(&scene);
    MakeQuadWithLooseVertex(*mesh);
    mesh->AddTriangle(0, 1, 2);
    // Hidden polygons stay in the mesh but must not reach the renderer.
    mesh->AddTriangle(0, 2, 3)->SetVisible(false);
    mesh->GetPolygon(0)->SetMaterial(0, red);
    mesh->GetPolygon(0)->SetUV(2, 0, SMUV{0.25f, 0.75f});
    // A corner holds texture coordinates per channel. Channel 1 gets other values so that the
    // second render can prove which one was read.
    mesh->GetPolygon(0)->SetUV(2, 1, SMUV{0.5f, 0.5f});

    SMRecordingRenderer r;
    mesh->Render(&r);
    ASSERT_EQ(r.VertexPolygons.size(), 2u);
    ASSERT_EQ(r.Materials.size(), 2u);
    EXPECT_EQ(r.Materials[0], red);
    EXPECT_EQ(r.Materials[1], nullptr);
    const auto &quad = r.VertexPolygons[0];
    ASSERT_EQ(quad.size(), 4u);
    EXPECT_EQ(quad[2].x, 1.0f);
    EXPECT_EQ(quad[2].y, 1.0f);
    EXPECT_EQ(quad[2].u, 0.25f);
    EXPECT_EQ(quad[2].v, 0.75f);
    EXPECT_EQ(quad[2].r, 1.0f);
    EXPECT_EQ(quad[2].g, 0.0f);
    EXPECT_FLOAT_EQ(quad[2].nz, 1.0f);
    // Without material: white.
    EXPECT_EQ(r.VertexPolygons[1][0].g, 1.0f);
    EXPECT_EQ(r.VertexPolygons[1][0].b, 1.0f);
    // The fan of the quad and the visible triangle.
    EXPECT_EQ(r.VertexTriangles.size(), 3u);

    SMRecordingRenderer second;
    // The channel picks the material as well as the coordinates, and no material was set in slot
    // 1.
    mesh->Render(&second, 1);
    EXPECT_EQ(second.VertexPolygons[0][2].u, 0.5f);
    EXPECT_EQ(second.Materials[0], nullptr);
}

TEST(PolygonMesh, FakeLightingShadesByTheNormalFacingTheViewer)
{
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(0, 0, 0));
    mesh.AddVertex(SMVector3(1, 0, 0));
    mesh.AddVertex(SMVector3(0, 1, 0));
    // The two triangles share no vertices, so their opposite normals are not averaged with each
    // other.
    mesh.AddTriangle(0, 1, 2); // faces +z
    mesh.AddVertex(SMVector3(0, 0, 5));
    mesh.AddVertex(SMVector3(1, 0, 5));
    mesh.AddVertex(SMVector3(0, 1, 5));
    mesh.AddTriangle(3, 5, 4); // faces -z
    mesh.SetFakeLighting(1);
    SMRecordingRenderer r;
    mesh.Render(&r);
    ASSERT_EQ(r.VertexPolygons.size(), 2u);
    // A normal straight along +z gives full brightness and one pointing away gives the floor of
    // 0.1. The shade is already in the colour, so the corner's normal is sent as zero.
    EXPECT_FLOAT_EQ(r.VertexPolygons[0][0].r, 1.0f);
    EXPECT_FLOAT_EQ(r.VertexPolygons[1][0].r, 0.1f);
    EXPECT_EQ(r.VertexPolygons[0][0].nz, 0.0f);
}

TEST(PolygonMesh, CopyIsIndependentAndKeepsEverything)
{
    SMScene scene;
    auto *material = new SMMaterial(&scene);
    auto *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Head");
    SMMakeHeadMesh(mesh, 4, 3);
    mesh->SetMaterial(material);
    mesh->SetFakeLighting(1);
    // Makes the current shape differ from the original one, to check that the copy carries both.
    mesh->MoveVertex(2, SMVector3(0, 0, 0));
    mesh->ComputeNormals();

    // Computed normals come along with the copy and need no rebuilding, although the copy belongs
    // to no scene.
    SMPolygonMesh copy(nullptr, *mesh);
    EXPECT_TRUE(copy.GetName() == "Head");
    EXPECT_EQ(copy.GetVertexCount(), mesh->GetVertexCount());
    EXPECT_EQ(copy.GetPolygonCount(), 12);
    EXPECT_EQ(copy.GetFakeLighting(), 1);
    EXPECT_TRUE(copy.AreNormalsValid());
    EXPECT_EQ(copy.GetNormalCount(), mesh->GetNormalCount());
    EXPECT_EQ(copy.GetVertex(2).z, 0.0f);
    EXPECT_NE(copy.GetOriginalVertex(2).z, 0.0f);
    // Each copied polygon must name the new mesh as its owner; the old pointer would dangle once
    // the source is deleted below.
    EXPECT_EQ(copy.GetPolygon(0)->FOwner, &copy);
    EXPECT_EQ(copy.GetPolygon(0)->GetMaterial(0), material);
    EXPECT_EQ(copy.GetPolygon(3)->GetUV(2, 0)->u, mesh->GetPolygon(3)->GetUV(2, 0)->u);
    delete mesh;
    EXPECT_EQ(copy.GetPolygon(5)->FCorners[1].Vertex, 7);
}

TEST(PolygonMesh, AppendImportAndCopyUVs)
{
    SMPolygonMesh a(nullptr), b(nullptr);
    SMMakeQuadStrip(&a, 2);
    SMMakeQuadStrip(&b, 1);
    ASSERT_TRUE(a.Append(&b));
    EXPECT_EQ(a.GetVertexCount(), 10);
    EXPECT_EQ(a.GetPolygonCount(), 3);
    // The first mesh had 6 vertices, so corner 0 moves from 0 to 6 and the last corner from 1 to
    // 7.
    EXPECT_EQ(a.GetPolygon(2)->FCorners[0].Vertex, 6);
    EXPECT_EQ(a.GetPolygon(2)->FCorners[3].Vertex, 7);

    // Importing with start 0 shares coincident corners, with -1 it does not.
    SMPolygonMesh shared(nullptr), separate(nullptr);
    SMPolygonMesh strip(nullptr);
    SMMakeQuadStrip(&strip, 3);
    EXPECT_TRUE(shared.ImportPolygons(&strip, 0));
    EXPECT_TRUE(separate.ImportPolygons(&strip, -1));
    // Three quads have 12 corners at 8 distinct positions, so sharing saves the four at the two
    // inner edges.
    EXPECT_EQ(shared.GetVertexCount(), 8);
    EXPECT_EQ(separate.GetVertexCount(), 12);

    // Same numbering: texture coordinates move over triangle by triangle.
    SMPolygonMesh head(nullptr), plain(nullptr);
    SMMakeHeadMesh(&head, 3, 2);
    SMMakeHeadMesh(&plain, 3, 2);
    for (int i = 0; i < plain.GetPolygonCount(); i++)
        for (int c = 0; c < 4; c++)
            plain.GetPolygon(i)->SetUV(c, 0, SMUV{});
    // No polygon in the head mesh has these three vertices together. The 1 returned by CopyUVs
    // matches this single triangle left without a source.
    plain.AddTriangle(0, 5, 9);
    EXPECT_EQ(plain.CopyUVs(&head), 1);
    EXPECT_EQ(plain.GetPolygon(4)->GetUV(2, 0)->u, head.GetPolygon(4)->GetUV(2, 0)->u);
    EXPECT_EQ(plain.GetPolygon(4)->GetUV(2, 0)->v, head.GetPolygon(4)->GetUV(2, 0)->v);
}

TEST(PolygonMesh, TransformMovesBothShapes)
{
    SMPolygonMesh mesh(nullptr);
    // The two shapes start one unit apart in x, which shows that both are moved by 3 in y and
    // neither replaces the other.
    mesh.AddVertex(SMVector3(1, 0, 0), SMVector3(2, 0, 0));
    mesh.AddTriangle(0, 0, 0);
    mesh.ComputeNormals();
    SMMatrix3 m;
    m.Translate(SMVector3(0, 3, 0));
    mesh.Transform(m);
    ExpectVector(mesh.GetOriginalVertex(0), 1, 3, 0);
    ExpectVector(mesh.GetVertex(0), 2, 3, 0);
    EXPECT_FALSE(mesh.AreNormalsValid());
}

TEST(PolygonMesh, PolygonListsAndAttributes)
{
    SMScene scene;
    auto *m0 = new SMMaterial(&scene);
    auto *m1 = new SMMaterial(&scene);
    auto *texture = new SMTexture(&scene);
    m0->SetTexture(texture);
    SMPolygonMesh mesh(nullptr);
    SMMakeQuadStrip(&mesh, 3);
    // A null polygon is refused with -1 where a successful call gives an index.
    EXPECT_EQ(mesh.AddPolygon(static_cast<SMPolygon *>(nullptr)), -1);
    mesh.SetMaterials(m0, m1);
    // The polygon has no texture of its own to return here; it comes from the material in slot 0.
    EXPECT_EQ(mesh.GetPolygon(2)->GetTexture(), texture);
    EXPECT_EQ(mesh.GetPolygon(2)->GetMaterial(1), m1);
    mesh.GetPolygon(1)->SetVisible(false);
    mesh.ShowAllPolygons();
    EXPECT_TRUE(mesh.GetPolygon(1)->IsVisible());

    // There are three polygons, so index 3 is just past the end.
    EXPECT_FALSE(mesh.DeletePolygon(3));
    ASSERT_TRUE(mesh.DeletePolygon(0));
    EXPECT_EQ(mesh.GetPolygonCount(), 2);
    // The later polygons move up and keep their order, so the former second quad, which starts at
    // vertex 2, is now first.
    EXPECT_EQ(mesh.GetPolygon(0)->FCorners[0].Vertex, 2);
    int a, b, c;
    EXPECT_EQ(mesh.FindTriangle(4, 6, 7, a, b, c), mesh.GetPolygon(1));
    // These vertices belonged to the deleted quad and no remaining polygon holds all three.
    EXPECT_EQ(mesh.FindTriangle(0, 2, 3, a, b, c), nullptr);

    for (int i = 0; i < 65; i++)
        mesh.AddTriangle(0, 1, 2);
    EXPECT_EQ(mesh.GetPolygonCount(), 67);
    // Two quads left from the strip make four triangles, and the 65 added ones bring the total to
    // 69.
    EXPECT_EQ(mesh.GetTriangleCount(), 2 * 2 + 65);
    mesh.Free();
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_EQ(mesh.GetPolygonCount(), 0);
}

TEST(PolygonMesh, PolygonsMadeByTheMeshAndHandedInLiveSideBySide)
{
    // The mesh keeps its own polygons in shared blocks and a caller's as
    // separate objects; deleting either kind and adding more must keep
    // every polygon intact (the address sanitizer watches the memory).
    SMPolygonMesh mesh(nullptr);
    for (int i = 0; i < 4; i++)
        mesh.AddVertex(SMVector3(static_cast<float>(i), 0, 0));
    // Gives each polygon a recognisable vertex number, so one overwritten by a neighbour would
    // show a wrong index.
    auto expected = [](int n) { return n % 4; };
    for (int n = 0; n < 300; n++) {
        const int32_t v = expected(n);
        // One in three is allocated here and handed over; the mesh is then responsible for it, and
        // nothing in the test deletes it.
        if (n % 3 == 0)
            mesh.AddPolygon(new SMPolygon(&mesh, v, v, v, v));
        else
            mesh.AddQuad(v, v, v, v);
        // Now and then drop an older polygon of either kind.
        if (n % 5 == 4) {
            ASSERT_TRUE(mesh.DeletePolygon(n % 7));
        }
    }
    // Taken after the deletions and before more are added, to show that filling the list further
    // leaves the older entries alone.
    std::vector<int32_t> before;
    for (int i = 0; i < mesh.GetPolygonCount(); i++)
        before.push_back(mesh.GetPolygon(i)->GetVertexIndex(3));
    for (int i = 0; i < 100; i++)
        mesh.AddTriangle(1, 2, 3);

    SMPolygonMesh copy(nullptr, mesh);
    SMPolygonMesh appended(nullptr);
    ASSERT_TRUE(appended.Append(&mesh));
    // The same contents must come out of the mesh itself, a copy and an append onto an empty mesh:
    // 240 recorded polygons and then 100 triangles.
    for (SMPolygonMesh *m : {&mesh, &copy, &appended}) {
        ASSERT_EQ(m->GetPolygonCount(), static_cast<int>(before.size()) + 100);
        for (size_t i = 0; i < before.size(); i++)
            ASSERT_EQ(m->GetPolygon(static_cast<int>(i))->GetVertexIndex(3), before[i]) << i;
        for (int i = static_cast<int>(before.size()); i < m->GetPolygonCount(); i++) {
            ASSERT_EQ(m->GetPolygon(i)->GetCornerCount(), 3);
            ASSERT_EQ(m->GetPolygon(i)->GetVertexIndex(2), 3);
        }
    }
    // Removing from the middle empties the list through both kinds of polygon, and adding
    // afterwards shows that the mesh can still be used.
    while (mesh.GetPolygonCount() > 0)
        ASSERT_TRUE(mesh.DeletePolygon(mesh.GetPolygonCount() / 2));
    mesh.AddQuad(0, 1, 2, 3);
    EXPECT_EQ(mesh.GetPolygon(0)->GetVertexIndex(3), 3);
}

TEST(PolygonMesh, StrayCornerIndicesNeverReachOutsideTheArrays)
{
    // Meshes whose polygons name vertices that do not exist, as a damaged
    // file or a DeleteVertex without clean-up leaves them: every operation
    // that follows corner indices must skip those polygons (the sanitizer
    // build catches any read outside the arrays).
    uint32_t seed = 12345;
    // A fixed seed makes each run repeat the same meshes. The upper bits are used because the low
    // bits of such a generator repeat after few steps.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        SMPolygonMesh mesh(nullptr);
        for (int i = 0; i < 20; i++)
            mesh.AddVertex(SMVector3(static_cast<float>(next(100)), static_cast<float>(next(100)),
                                     static_cast<float>(next(100))));
        for (int p = 0; p < 40; p++) {
            int32_t indices[4];
            const int count = 2 + next(3);
            // About one index in ten is drawn from -15 to 24, which goes past both ends; the
            // others lie between 0 and 19.
            for (int &index : indices)
                index = next(10) == 0 ? next(40) - 15 : next(20);
            mesh.AddPolygon(count, indices);
        }
        // Shrinking to 15 vertices turns indices 15 to 19, good until now, into stray ones as
        // well.
        while (mesh.GetVertexCount() > 15)
            mesh.DeleteVertex(next(mesh.GetVertexCount()));

        ASSERT_TRUE(mesh.ComputeNormals());
        mesh.GetBounds();
        SMRecordingRenderer r;
        mesh.Render(&r);
        mesh.RenderOutline(&r);
        for (int p = 0; p < mesh.GetPolygonCount(); p++) {
            SMPolygon *polygon = mesh.GetPolygon(p);
            for (int c = 0; c < polygon->GetCornerCount(); c++) {
                const int32_t vertex = polygon->FCorners[c].Vertex;
                // GetVertex has to return null exactly when the index falls outside the 15
                // remaining vertices.
                EXPECT_EQ(polygon->GetVertex(c) != nullptr, vertex >= 0 && vertex < 15);
                polygon->GetNormal(c);
            }
        }
        SMPolygonMesh copy(nullptr);
        ASSERT_TRUE(copy.Append(&mesh));
        // Importing into the mesh just appended to runs both ways of joining on one result.
        ASSERT_TRUE(copy.ImportPolygons(&mesh, 0));
        // The result is a new mesh that the caller has to delete, hence the unique_ptr.
        std::unique_ptr<SMPolygonMesh> subdivided(SMPolygonMesh::Subdivide(&mesh, 2, false, true));
        ASSERT_NE(subdivided, nullptr);
        // The source keeps its bad polygons, but the meshes made from it must contain none.
        for (SMPolygonMesh *result : {&copy, subdivided.get()})
            for (int p = 0; p < result->GetPolygonCount(); p++)
                EXPECT_TRUE(result->IsPolygonValid(result->GetPolygon(p)));
    }
}

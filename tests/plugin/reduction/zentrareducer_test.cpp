/*
 * Runs the reduction front end on scene meshes, from job list to rewritten geometry. Meshes go
 * into a world container, jobs name a mesh with its ratio, limit and option, BuildLevels groups
 * the jobs, and RunLevels reduces each level and changes the meshes in place. The tests therefore
 * record counts and matrices before the run and compare afterwards. They cover grouping, triangle
 * budgets, node matrices, texture seams, material borders, progress callbacks and a run that
 * leaves nothing. The last test checks the material difference measure by itself.
 */
#include "zentrareducer.h"

#include "materialnode.h"
#include "meshobject.h"
#include "scenenode.h"
#include "worldcontainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A bumpy sphere mesh whose texture seam gives the seam's vertices two
// coordinate pairs each.
CMeshObject *MakeSphereMesh(int rings, int segments, CMaterialNode *material = nullptr,
                            CMaterialNode *secondHalf = nullptr)
{
    const float pi = 3.14159265f;
    std::vector<float> vertices, uvs;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
            const float phi = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
            const float radius = 1.0f + 0.1f * std::sin(3 * phi) * std::sin(2 * theta);
            vertices.insert(vertices.end(),
                            {radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                             radius * std::sin(theta) * std::sin(phi)});
        }
    // Coordinates get one column more than the vertices, so that u can reach 1 at the seam while
    // the vertices there are shared with column 0.
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s)
            uvs.insert(uvs.end(), {static_cast<float>(s) / static_cast<float>(segments),
                                   static_cast<float>(r) / static_cast<float>(rings)});
    // Vertices wrap around and coordinates do not. With 6 segments, column 6 of row 1 is vertex 6,
    // the same as column 0, but coordinate 13 instead of 7. This is what gives a seam vertex its
    // two pairs.
    auto vertex = [&](int r, int s) { return static_cast<uint32_t>(r * segments + s % segments); };
    auto uv = [&](int r, int s) { return static_cast<uint32_t>(r * (segments + 1) + s); };
    CMeshPolygon *chain = nullptr;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int corners[2][3][2] = {{{r, s}, {r + 1, s}, {r + 1, s + 1}},
                                          {{r, s}, {r + 1, s + 1}, {r, s + 1}}};
            for (const auto &tri : corners) {
                uint32_t v[3], t[3];
                for (int k = 0; k < 3; ++k) {
                    v[k] = vertex(tri[k][0], tri[k][1]);
                    t[k] = uv(tri[k][0], tri[k][1]);
                }
                // The poles' rows collapse to one point: skip what has no area.
                if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                    continue;
                // Columns from the middle on take the second material if there is one. With 16
                // segments these are columns 8 to 15, which cover u from 0.5 to 1.
                auto *p = new CMeshPolygon(3, true, v, t, 0,
                                           secondHalf && 2 * s >= segments ? secondHalf : material, true);
                // The first polygon stays the head of the chain, and later ones are appended to
                // it.
                if (chain)
                    chain->Append(p);
                else
                    chain = p;
            }
        }
    auto *mesh = new CMeshObject;
    // The setters take the number of points, not floats, hence the division by 3 for positions and
    // by 2 for coordinates.
    mesh->SetVertices(vertices.data(), static_cast<int32_t>(vertices.size() / 3));
    mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
    mesh->SetPolygons(chain);
    // The chain is deleted right after SetPolygons, so the mesh must not depend on these polygon
    // objects any longer.
    delete chain;
    return mesh;
}

// Builds a uniform scale with a translation. Elements are stored row by row, so the translation
// sits in the last column at 3, 7 and 11. The default matrix supplies the rest.
CMatrix4 Matrix(float scale, float x, float y, float z)
{
    CMatrix4 m;
    m.m[0] = m.m[5] = m.m[10] = scale;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

struct CProgressLog
{
    std::vector<std::string> Steps;
    int Checks = 0;
    int Done = 0;
};

// The callbacks are lambdas without captures, so the log travels as an integer in User and is cast
// back in each call. The log must outlive every run that uses the callbacks. Step texts are copied
// into strings, so their pointers need not stay valid after the call.
CReductionCallbacks LogCallbacks(CProgressLog &log)
{
    CReductionCallbacks callbacks;
    callbacks.Progress = [](uintptr_t user, const char *text, float) {
        reinterpret_cast<CProgressLog *>(user)->Steps.push_back(text);
    };
    callbacks.Check = [](uintptr_t user, float, float) {
        ++reinterpret_cast<CProgressLog *>(user)->Checks;
        // Check gives the same answer every time, and the test using this log expects its runs to
        // complete with it.
        return true;
    };
    callbacks.Done = [](uintptr_t user) { ++reinterpret_cast<CProgressLog *>(user)->Done; };
    callbacks.User = reinterpret_cast<uintptr_t>(&log);
    return callbacks;
}

TEST(ReductionFrontEnd, TheExportersEngineNamesItsModel)
{
    CWorldContainer world;
    CZentraReducer reducer(new PrParameters, &world);
    EXPECT_STREQ(reducer.GetModelName(), "Zentra");
}

TEST(ReductionFrontEnd, LevelsFollowTheSettings)
{
    CWorldContainer world;
    auto *a = MakeSphereMesh(4, 6), *b = MakeSphereMesh(5, 6), *c = MakeSphereMesh(6, 6);
    world.AddNode(a);
    world.AddNode(b);
    world.AddNode(c);
    CReductionJobList jobs(&world);
    jobs.AddJob(a, 0.5f, 0.1f, 1);
    jobs.AddJob(b, 0.25f, 0.1f, 1);
    jobs.AddJob(c, 0.5f, 0.1f, 1);
    // Three jobs make two levels because a and c share the same ratio, limit and option. The job
    // with ratio 0.25 moves to the front although it was added second.
    ASSERT_EQ(jobs.BuildLevels(), 2);
    EXPECT_EQ(jobs.GetJobs()[0]->Mesh, b);
    EXPECT_EQ(jobs.GetJobs()[0]->Level, 1);
    EXPECT_EQ(jobs.GetJobs()[1]->Level, 2);
    EXPECT_EQ(jobs.GetJobs()[2]->Level, 2);
    ASSERT_EQ(jobs.GetLevels().size(), 2u);
    EXPECT_EQ(jobs.GetLevels()[0].PolygonCount, b->GetPolygonCount());
    // A level's polygon count is the sum over its meshes, here a and c.
    EXPECT_EQ(jobs.GetLevels()[1].PolygonCount, a->GetPolygonCount() + c->GetPolygonCount());
    EXPECT_EQ(jobs.GetPolygonTotal(), a->GetPolygonCount() + b->GetPolygonCount() + c->GetPolygonCount());

    // A ratio of 0 asks for no reduction, even with a limit set as for b. Without levels, running
    // the list succeeds and has nothing to do.
    CReductionJobList none(&world);
    none.AddJob(a, 0, 0, 0);
    none.AddJob(b, 0, 0.1f, 1);
    EXPECT_EQ(none.BuildLevels(), 0);
    EXPECT_TRUE(none.RunLevels());
}

TEST(ReductionFrontEnd, ThreeMeshesAtTwoLevels)
{
    // Both option values must meet the same bounds; they differ only in the progress steps
    // expected at the end.
    for (uint32_t option : {0u, 1u}) {
        CWorldContainer world;
        auto *root = new CSceneNode;
        // The root's scale of 2 and each mesh's 1.5 multiply to 3, the factor used in the distance
        // checks below.
        const CMatrix4 rootLocal = Matrix(2.0f, 10, -3, 4);
        root->SetMatrix(rootLocal.m);
        CSceneNode *meshes[3];
        // After the root's scaling the centres are at least 14 units apart while the spheres reach
        // about 3.3, so they never touch.
        const float places[3][3] = {{-5, 0, 0}, {0, 5, 0}, {5, 0, 1}};
        for (int i = 0; i < 3; ++i) {
            meshes[i] = MakeSphereMesh(16 + 2 * i, 20);
            meshes[i]->SetMatrix(Matrix(1.5f, places[i][0], places[i][1], places[i][2]).m);
            root->AddChild(meshes[i]);
        }
        world.AddNode(root);
        const CMatrix4 above = Matrix(1.0f, 0, 100, 0);
        // The world node gets a matrix of its own, so the run has to cope with a transform above
        // the root.
        world.SetNodeMatrix(above.m);
        CMatrix4 worldBefore[3];
        int32_t before[3];
        for (int i = 0; i < 3; ++i) {
            // Taken before the run, as RunLevels rewrites the meshes in place.
            worldBefore[i] = meshes[i]->WorldMatrix();
            before[i] = static_cast<CMeshObject *>(meshes[i])->GetPolygonCount();
        }
        CReductionJobList jobs(&world);
        CProgressLog log;
        jobs.SetCallbacks(LogCallbacks(log));
        jobs.AddJob(static_cast<CMeshObject *>(meshes[0]), 0.25f, 0.1f, option);
        jobs.AddJob(static_cast<CMeshObject *>(meshes[1]), 0.5f, 0.1f, option);
        jobs.AddJob(static_cast<CMeshObject *>(meshes[2]), 0.5f, 0.1f, option);
        ASSERT_EQ(jobs.BuildLevels(), 2);
        ASSERT_TRUE(jobs.RunLevels());
        // There is one result per level, not per job.
        EXPECT_EQ(jobs.GetRunResults(), std::vector<bool>({true, true}));

        // The root and every world matrix are as they were.
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(root->LocalMatrix().m[k], rootLocal.m[k]) << k;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(meshes[i]->WorldMatrix().m[k], worldBefore[i].m[k], 1e-5) << i << " " << k;
        }
        int32_t after[3];
        for (int i = 0; i < 3; ++i)
            after[i] = static_cast<CMeshObject *>(meshes[i])->GetPolygonCount();
        // The ratio is the share to remove, so 0.25 leaves three quarters. For 640 triangles the
        // count must end between 477 and 480.
        EXPECT_LE(after[0], static_cast<int32_t>(0.75 * before[0]));
        EXPECT_GE(after[0], static_cast<int32_t>(0.75 * before[0]) - 3);
        // Meshes 1 and 2 share a level and so a common budget. Only their sum is fixed; how the
        // removal is split between them is left to the engine.
        EXPECT_LE(after[1] + after[2], static_cast<int32_t>(0.5 * (before[1] + before[2])));
        EXPECT_GE(after[1] + after[2], static_cast<int32_t>(0.5 * (before[1] + before[2])) - 3);

        // The reduced meshes stay where they were in the world: every
        // vertex near its sphere (radius 1 +- 0.1 before scaling by 3).
        for (int i = 0; i < 3; ++i) {
            auto *mesh = static_cast<CMeshObject *>(meshes[i]);
            const float *m = mesh->WorldMatrix().m;
            const float *centre = worldBefore[i].m;
            const float *v = mesh->GetVertices();
            ASSERT_NE(v, nullptr);
            for (int32_t j = 0; j < mesh->GetVertexCount(); ++j) {
                const float *p = v + j * 3;
                double d2 = 0;
                for (int r = 0; r < 3; ++r) {
                    // Takes the vertex from mesh space to world space, one matrix row per
                    // coordinate, and measures from the centre recorded before the run.
                    const double w =
                        m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
                    d2 += (w - centre[r * 4 + 3]) * (w - centre[r * 4 + 3]);
                }
                ASSERT_TRUE(std::isfinite(d2));
                // The bumpy surface lies between 2.7 and 3.3 from its centre. The bounds of 3.45
                // and 1.8 leave room for vertices that the reduction has moved.
                EXPECT_LT(std::sqrt(d2), 3.0 * 1.15) << i;
                EXPECT_GT(std::sqrt(d2), 3.0 * 0.6) << i;
            }
            // A seam vertex keeps both of its coordinate pairs.
            const float *uvs = mesh->GetUVs();
            ASSERT_NE(uvs, nullptr);
            std::set<uint32_t> seam;
            bool twoPairs = false;
            for (int32_t t = 0; t < mesh->GetPolygonCount() && !twoPairs; ++t)
                for (int32_t s = 0; s < mesh->GetPolygonCount() && !twoPairs; ++s) {
                    // Looks for two corners that share a vertex but whose u values lie more than
                    // 0.5 apart, as 0 and 1 do at the seam. Entries 0 to 2 of Index are vertices
                    // and 6 to 8 coordinates. The search compares all pairs of triangles but stops
                    // at the first hit.
                    const uint32_t *a = mesh->GetPolygons()[t].Index, *b = mesh->GetPolygons()[s].Index;
                    for (int ka = 0; ka < 3; ++ka)
                        for (int kb = 0; kb < 3; ++kb)
                            if (a[ka] == b[kb] && std::fabs(uvs[a[6 + ka] * 2] - uvs[b[6 + kb] * 2]) > 0.5f)
                                twoPairs = true;
                }
            EXPECT_TRUE(twoPairs) << i;
        }

        // Progress: every step of both runs, checks on the way, one done each.
        EXPECT_EQ(log.Done, 2);
        EXPECT_GT(log.Checks, 0);
        EXPECT_EQ(std::count(log.Steps.begin(), log.Steps.end(), std::string("Reducing model complexity...")),
                  2);
        // The analysis step belongs to option 1: it appears once for each of the two levels there
        // and not at all with option 0.
        EXPECT_EQ(
            std::count(log.Steps.begin(), log.Steps.end(), std::string("Analyzing model properties...")),
            option ? 2 : 0);
    }
}

TEST(ReductionFrontEnd, FixedMeshKeepsItsTriangleAndHardEdges)
{
    CWorldContainer world;
    auto *root = new CSceneNode;
    auto *sphere = MakeSphereMesh(10, 12);
    auto *single = new CMeshObject;
    const float points[9] = {10, 0, 0, 11, 0, 0, 10, 1, 0};
    const uint32_t corners[3] = {0, 1, 2};
    single->SetVertices(points, 3);
    // The fifth argument is the value read back as Smooth after the run. No coordinates and no
    // material are given.
    CMeshPolygon polygon(3, false, corners, nullptr, 5, nullptr, true);
    single->SetPolygons(&polygon);
    root->AddChild(sphere);
    root->AddChild(single);
    world.AddNode(root);
    const CMatrix4 identity;
    world.SetNodeMatrix(identity.m);
    CReductionJobList jobs(&world);
    jobs.AddJob(sphere, 0.5f, 0, 0);
    // With ratio 0 this mesh opens no level of its own, so only the sphere's level is built. Its
    // triangle, smoothing value and three vertices must come through unchanged.
    jobs.AddJob(single, 0, 0, 0);
    ASSERT_EQ(jobs.BuildLevels(), 1);
    ASSERT_TRUE(jobs.RunLevels());
    ASSERT_EQ(single->GetPolygonCount(), 1);
    EXPECT_EQ(single->GetPolygons()[0].Smooth, 5u);
    EXPECT_EQ(single->GetVertexCount(), 3);
}

TEST(ReductionFrontEnd, RunWithoutTrianglesLeftChangesNoMesh)
{
    CWorldContainer world;
    auto *mesh = new CMeshObject;
    const float points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t corners[3] = {0, 1, 2};
    mesh->SetVertices(points, 3);
    CMeshPolygon polygon(3, false, corners, nullptr, 0, nullptr, true);
    mesh->SetPolygons(&polygon);
    world.AddNode(mesh);
    CReductionJobList jobs(&world);
    // A ratio of 1 asks for the mesh's only triangle to be removed, which leaves the run nothing
    // to write back.
    jobs.AddJob(mesh, 1.0f, 0, 0);
    ASSERT_EQ(jobs.BuildLevels(), 1);
    // RunLevels itself still returns true. The empty outcome shows only in the level's own result,
    // and the mesh keeps its original triangle.
    EXPECT_TRUE(jobs.RunLevels());
    EXPECT_EQ(jobs.GetRunResults(), std::vector<bool>({false}));
    EXPECT_EQ(mesh->GetPolygonCount(), 1);
}

// A sphere whose texture wraps round it, its two halves in two materials:
// reduced by half in either mode, no triangle spans the seam where the
// coordinates wrap, and each material's triangles keep to its half of the
// texture.
TEST(ReductionFrontEnd, SeamsAndMaterialBordersKeepTheirCoordinates)
{
    for (uint32_t option : {0u, 1u}) {
        SCOPED_TRACE(option ? "weighted" : "plain");
        // Declared before the world, the materials are destroyed after it, so the mesh's pointers
        // to them stay valid. Both get the same colour and so differ only as objects; a colour
        // difference cannot be what keeps the border in place.
        CMaterialNode left, right;
        left.SetColorA(1, 1.0f, 0.8f, 0.7f);
        right.SetColorA(1, 1.0f, 0.8f, 0.7f);
        CWorldContainer world;
        auto *sphere = MakeSphereMesh(12, 16, &left, &right);
        world.AddNode(sphere);
        const CMatrix4 identity;
        world.SetNodeMatrix(identity.m);
        const int32_t before = sphere->GetPolygonCount();
        CReductionJobList jobs(&world);
        jobs.AddJob(sphere, 0.5f, 0, option);
        ASSERT_EQ(jobs.BuildLevels(), 1);
        ASSERT_TRUE(jobs.RunLevels());
        ASSERT_EQ(jobs.GetRunResults(), std::vector<bool>({true}));
        // Looser than the ratio requires: of 384 triangles about 192 should remain, and up to 230
        // are accepted.
        EXPECT_LE(sphere->GetPolygonCount(), before * 6 / 10);
        const float *uvs = sphere->GetUVs();
        ASSERT_NE(uvs, nullptr);
        int faults = 0;
        for (int32_t i = 0; i < sphere->GetPolygonCount(); ++i) {
            const CMeshTriangle &triangle = sphere->GetPolygons()[i];
            // Both start outside the range 0 to 1 of u, so the first corner replaces them.
            float low = 2, high = -1;
            for (int k = 0; k < 3; ++k) {
                // Vertex, normal and texture indices, three each.
                const float u = uvs[triangle.Index[6 + k] * 2];
                low = std::min(low, u);
                high = std::max(high, u);
            }
            const bool isLeft = triangle.Material == &left;
            // A triangle with u values 0.94, 1 and 0 spans 1 and would stretch across the whole
            // texture. Otherwise the left material must stay at or below 0.5 and the right one at
            // or above it; exactly 0.5 suits both, being the border column.
            const bool fault = high - low > 0.5f || (isLeft ? high > 0.5f : low < 0.5f);
            // Every faulty triangle is counted, but only the first five are described, which keeps
            // a failing run readable.
            if (fault && ++faults <= 5)
                ADD_FAILURE() << "triangle " << i << " of the " << (isLeft ? "left" : "right")
                              << " material spans u " << low << " to " << high;
        }
        EXPECT_EQ(faults, 0);
    }
}

TEST(ReductionFrontEnd, MaterialDifferences)
{
    CMaterialNode a, b, c;
    a.SetColorA(1, 0.2f, 0.3f, 0.4f);
    b.SetColorA(1, 0.2f, 0.3f, 0.4f);
    c.SetColorB(1, 1.0f, 0.0f, 0.0f);
    c.SetColorA(0, 0.2f, 0.3f, 0.4f);
    // Two missing materials count as equal, while one missing material gives the full difference
    // of 1 in either argument order.
    EXPECT_EQ(ZentraMaterialDifference(nullptr, nullptr), 0.0f);
    EXPECT_EQ(ZentraMaterialDifference(&a, nullptr), 1.0f);
    EXPECT_EQ(ZentraMaterialDifference(nullptr, &a), 1.0f);
    // The nodes are different objects with equal colours, so values decide here and not identity.
    EXPECT_EQ(ZentraMaterialDifference(&a, &b), 0.0f);
    const float *ca = a.GetColorB(), *cc = c.GetColorB();
    // Squared differences of elements 1 to 3 are weighted with the usual luma factors for red,
    // green and blue, which add up to 1. Element 0 is left out. Colour B of a was never set, so
    // its default is read back instead of being assumed.
    const float d = 0.299f * (ca[1] - cc[1]) * (ca[1] - cc[1]) + 0.587f * (ca[2] - cc[2]) * (ca[2] - cc[2]) +
                    0.114f * (ca[3] - cc[3]) * (ca[3] - cc[3]);
    // Only colour B enters the expected value, although c also passes a different first argument
    // to SetColorA.
    EXPECT_NEAR(ZentraMaterialDifference(&a, &c), 0.6f * d, 1e-6f);
}

} // namespace

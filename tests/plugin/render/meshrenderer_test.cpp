/*
 * Checks how a mesh renderer turns a mesh into batches: the split by material and vertex count,
 * the layout of each batch, the flat flags and the per-corner tangent frames. The tests build a
 * small scene, make its mesh the owner of a CMeshRendererX87, call BuildBatches and read the
 * resulting linked list directly. Flags and tangent frames are worked out on batches that already
 * exist, so BuildBatches has to come first. Geometry versions tie batches and frames to the state
 * of the mesh they came from.
 */
#include "renderscene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Copies the linked list into a vector in list order, so index 0 is the batch built last. The
// entries point at the renderer's own batches, and a null head gives an empty vector.
std::vector<CMeshBatch *> BatchList(const CMeshRenderer &renderer)
{
    std::vector<CMeshBatch *> list;
    for (CMeshBatch *b = renderer.GetBatches(); b; b = b->next)
        list.push_back(b);
    return list;
}

TEST(MeshRenderer, AlternatingMaterialsMakeTwoBatchesLastFirst)
{
    CRenderScene scene;
    CMaterialNode *a = scene.AddMaterial(4);
    CMaterialNode *b = scene.AddMaterial(2);
    std::vector<std::vector<float>> triangles;
    for (int i = 0; i < 6; ++i)
        triangles.push_back(FacingTriangle(0.1f * static_cast<float>(i), 0, -5));
    // Materials alternate, so triangles 0, 2, 4 go to a and 1, 3, 5 to b. Grouping is by material
    // and not by runs, which would have given six batches.
    scene.SetMesh(triangles, nullptr, true, {a, b, a, b, a, b});
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    renderer.BuildBatches();
    const std::vector<CMeshBatch *> batches = BatchList(renderer);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]->material, b);
    EXPECT_EQ(batches[1]->material, a);
    EXPECT_EQ(renderer.GetBatchVersion(), MeshGeometryVersion(scene.mesh));
    for (CMeshBatch *batch : batches) {
        EXPECT_EQ(batch->triangleCount, 3);
        EXPECT_EQ(batch->vertexCount, 9);
        EXPECT_EQ(batch->uvCount, 9);
        ASSERT_NE(batch->uvs, nullptr);
        // Planes: the face normal (+z here) and d = normal . first point.
        for (int t = 0; t < 3; ++t) {
            // The triangles lie in the plane z = -5 and face +z, so d = 1 * -5 = -5.
            const MeshTriangle &tri = batch->triangles[t];
            EXPECT_NEAR(tri.nz, 1.0f, 1e-6f);
            EXPECT_NEAR(tri.d, -5.0f, 1e-5f);
            // Local positions follow the corner's vertex and the uvs its coordinate.
            const float *p = batch->vertices + 6 * tri.corners[1][1];
            // Each corner holds a pair: [0] indexes uvs, two floats per entry, and [1] indexes
            // vertices, six floats per entry with position first and normal after.
            const float *uv = batch->uvs + 2 * tri.corners[1][0];
            EXPECT_FLOAT_EQ(uv[0], p[0]);
            EXPECT_FLOAT_EQ(uv[1], p[1]);
            EXPECT_NEAR(p[5], 1.0f, 1e-6f); // the shading normal
        }
    }
    EXPECT_FLOAT_EQ(batches[1]->vertices[0], 0.0f); // material a's first triangle first
}

TEST(MeshRenderer, WithoutUVsEveryCornerUsesCoordinateZero)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    scene.SetMesh({FacingTriangle(0, 0, -5), FacingTriangle(1, 0, -5)}, m, false);
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    renderer.BuildBatches();
    ASSERT_NE(renderer.GetBatches(), nullptr);
    const CMeshBatch *batch = renderer.GetBatches();
    EXPECT_EQ(batch->uvs, nullptr);
    for (int t = 0; t < batch->triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(batch->triangles[t].corners[c][0], 0);
}

TEST(MeshRenderer, ManyVerticesSplitIntoBatchesUnderTheIndexLimit)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    std::vector<std::vector<float>> triangles;
    for (int i = 0; i < 23334; ++i) // 70002 distinct vertices
        triangles.push_back(FacingTriangle(static_cast<float>(i % 200), static_cast<float>(i / 200), -5));
    // 23334 triangles of three unshared vertices make 70002, too many for one batch.
    scene.SetMesh(triangles, m, false);
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    renderer.BuildBatches();
    const std::vector<CMeshBatch *> batches = BatchList(renderer);
    ASSERT_EQ(batches.size(), 2u);
    const CMeshBatch *first = batches[1];
    // Triangles stay whole, so the count is a multiple of three. The only one in this range is
    // 65532, or 21844 triangles, which leaves 4470 vertices and 1490 triangles for the other
    // batch.
    EXPECT_GE(first->vertexCount, 65531);
    EXPECT_LE(first->vertexCount, 65533);
    EXPECT_EQ(first->vertexCount + batches[0]->vertexCount, 70002);
    EXPECT_EQ(first->triangleCount + batches[0]->triangleCount, 23334);
}

TEST(MeshRenderer, FlatFlagsFollowTheMaterialAndIgnoreStaleBatches)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    m->Update();
    scene.SetMesh({FacingTriangle(0, 0, -5)}, m, false);
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    EXPECT_FALSE(renderer.UpdateFlatFlags()); // no batches yet
    EXPECT_FALSE(renderer.BuildBatches());
    m->SetShadingType(3);
    m->Update();
    // True reports that a flag changed; the repeat call below finds nothing left to change and
    // returns false.
    EXPECT_TRUE(renderer.UpdateFlatFlags());
    EXPECT_EQ(renderer.GetBatches()->flat, 1);
    EXPECT_FALSE(renderer.UpdateFlatFlags());
    // After a geometry change the batches are stale: nothing is touched.
    scene.mesh->ComputeNormals();
    m->SetShadingType(4);
    m->Update();
    EXPECT_FALSE(renderer.UpdateFlatFlags());
    // The flag keeps the value set before the geometry changed, although the material has been
    // altered since.
    EXPECT_EQ(renderer.GetBatches()->flat, 1);
}

// Two triangles sharing vertex 0's point and normal; their coordinates at
// it differ by du in u.
float SharedFrameDifference(float du)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    scene.mesh = new CMeshObject;
    scene.world.AddNode(scene.mesh);
    // The last point sits at z = -5.5, which tilts the second triangle out of the first one's
    // plane, so frames that are not shared come out different.
    const std::vector<float> points = {0, 0, -5, 0, 1, -5, 1, 0, -5, -1, 0, -5.5f};
    const std::vector<float> uvs = {0, 0, 0, 1, 1, 0, du, 0, du - 1, 0.2f};
    scene.mesh->SetVertices(points.data(), 4);
    scene.mesh->SetUVs(uvs.data(), 5);
    const uint32_t a[3] = {0, 1, 2}, auv[3] = {0, 1, 2};
    // Corner 0 uses vertex 0 in both triangles but coordinate 0 in the first and 3 in the second,
    // so u there is 0 against du.
    const uint32_t b[3] = {0, 3, 1}, buv[3] = {3, 4, 1};
    auto *chain = new CMeshPolygon(3, true, a, auv, 7, m, true);
    chain->Append(new CMeshPolygon(3, true, b, buv, 7, m, true));
    scene.mesh->SetPolygons(chain);
    // The chain is freed before the mesh is updated and batched, so no later step may rely on it.
    delete chain;
    scene.mesh->Update();
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    renderer.BuildBatches();
    CMeshBatch *batch = renderer.GetBatches();
    renderer.BuildTangentFrames(batch);
    EXPECT_EQ(batch->frameVersion, MeshGeometryVersion(scene.mesh));
    EXPECT_NE(batch->visibleTriangles, nullptr);
    // Every frame row is a unit vector.
    for (int i = 0; i < batch->triangleCount * 9; ++i) {
        const float *row = batch->cornerFrames + 3 * i;
        EXPECT_NEAR(row[0] * row[0] + row[1] * row[1] + row[2] * row[2], 1.0f, 1e-4f);
    }
    // Corner 0 of both triangles is vertex 0 when the shading vertex is shared.
    EXPECT_EQ(batch->triangles[0].corners[0][1], batch->triangles[1].corners[0][1]);
    float difference = 0;
    for (int k = 0; k < 9; ++k)
        difference += std::fabs(batch->cornerFrames[k] - batch->cornerFrames[27 + k]);
    return difference;
}

TEST(MeshRenderer, TangentFramesShareAcrossWholeUnitShiftsOnly)
{
    // Coordinates that differ by exactly 1.0 are the same place of a
    // repeating texture: the vertex's corners share the accumulated frame.
    EXPECT_NEAR(SharedFrameDifference(1.0f), 0.0f, 1e-6f);
    // A real seam keeps each triangle's own frame.
    EXPECT_GT(SharedFrameDifference(0.5f), 1e-3f);
}

} // namespace

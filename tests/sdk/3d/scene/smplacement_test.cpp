/*
 * Checks how placements combine their matrices, how instances draw an object and how a background
 * fits its picture. A placement's world matrix is built on request through its chain of parents
 * and kept until a changed local matrix or an explicit call marks it stale, for its descendants
 * too. Drawing goes to a recording renderer, whose lists of calls, polygons and lines are then
 * compared. Objects are created with a scene, which counts the placements that belong to it.
 */
#include "smbitmap.h"
#include "smmaterial.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include "smrecordingrenderer.h"
#include "smscenetestchecks.h"
#include "smscenetestdata.h"

#include <gtest/gtest.h>

TEST(Placement, WorldMatricesChainThroughParents)
{
    SMScene scene;
    auto *root = new SMPlacement(&scene);
    auto *child = new SMPlacement(&scene);
    auto *grandchild = new SMInstance(&scene);
    child->SetParent(root);
    grandchild->SetParent(child);
    // The request is refused and the root keeps no parent; a loop would leave the walk up the
    // parents without an end.
    root->SetParent(grandchild); // would close a loop
    EXPECT_EQ(root->GetParent(), nullptr);
    root->SetLocalMatrix(SMTranslation(1, 0, 0));
    child->SetLocalMatrix(SMTranslation(0, 2, 0));
    grandchild->SetLocalMatrix(SMTranslation(0, 0, 3));
    // Three translations along different axes show that each level adds its share exactly once:
    // (1, 2, 3).
    SMVector3 origin = grandchild->GetWorldMatrix().TransformPoint(SMVector3());
    EXPECT_EQ(origin.x, 1.0f);
    EXPECT_EQ(origin.y, 2.0f);
    EXPECT_EQ(origin.z, 3.0f);
    EXPECT_TRUE(grandchild->IsWorldValid());

    // The same matrix again invalidates nothing; a new one the whole subtree.
    root->SetLocalMatrix(SMTranslation(1, 0, 0));
    EXPECT_TRUE(grandchild->IsWorldValid());
    root->SetLocalMatrix(SMTranslation(5, 0, 0));
    EXPECT_FALSE(child->IsWorldValid());
    EXPECT_FALSE(grandchild->IsWorldValid());
    EXPECT_EQ(grandchild->GetWorldMatrix().TransformPoint(SMVector3()).x, 5.0f);

    // Re-parenting alone keeps the cached matrix.
    grandchild->SetParent(root);
    EXPECT_TRUE(grandchild->IsWorldValid());
    EXPECT_EQ(root->GetChildCount(), 2);

    // Deleting a parent detaches its children instead of deleting them, so two placements remain
    // in the scene.
    delete root;
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(grandchild->GetParent(), nullptr);
    EXPECT_EQ(scene.GetPlacementCount(), 2);
    // With no parent left, each rebuilt world matrix comes from the local one alone: y = 2 for the
    // child and z = 3 for the other.
    child->InvalidateWorld(false);
    EXPECT_EQ(child->GetWorldMatrix().TransformPoint(SMVector3()).y, 2.0f);
    grandchild->InvalidateWorld(true);
    EXPECT_EQ(grandchild->GetWorldMatrix().TransformPoint(SMVector3()).z, 3.0f);
}

TEST(Placement, InstancesDrawTheirObject)
{
    SMScene scene;
    auto *mesh = new SMPolygonMesh(&scene);
    SMMakeCube(mesh);
    auto *instance = new SMInstance(&scene);
    SMRecordingRenderer r;
    // Without an object both draw calls must reach the renderer with nothing at all.
    instance->Render(&r);
    instance->RenderOutline(&r);
    EXPECT_TRUE(r.Calls.empty());
    instance->SetObject(mesh);
    EXPECT_EQ(instance->GetObject(), mesh);
    instance->Render(&r);
    EXPECT_EQ(r.VertexPolygons.size(), 6u);
    instance->RenderOutline(&r);
    // Six faces of four edges give 24 lines; an edge shared by two faces is drawn once for each.
    EXPECT_EQ(r.Lines.size(), 24u);
    SMPlacement plain(nullptr);
    // A placement that is not an instance draws nothing, so the count stays at six.
    plain.Render(&r);
    EXPECT_EQ(r.VertexPolygons.size(), 6u);
}

TEST(Background, FitsThePictureKeepingItsProportions)
{
    // The longer side fills the window and the other shrinks by the ratio of the two proportions:
    // (4 / 3) / (16 / 9) = 0.75 in width, or 1 / 2 in height for a 2:1 picture in a square window.
    struct Case
    {
        const char *what;
        int windowWidth, windowHeight, pictureWidth, pictureHeight;
        float halfWidth, halfHeight;
    } cases[] = {
        {"4:3 picture in a 4:3 window fills it", 800, 600, 40, 30, 1.0f, 1.0f},
        {"4:3 picture in a 16:9 window is narrowed", 1600, 900, 400, 300, 0.75f, 1.0f},
        {"wide picture in a square window is flattened", 500, 500, 200, 100, 1.0f, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SMScene scene;
        auto *texture = new SMTexture(&scene);
        texture->SetBitmap(new SMBitmap(c.pictureWidth, c.pictureHeight, 24));
        auto *material = new SMMaterial(&scene, texture);
        auto *background = new SMBackground(&scene);
        background->SetMaterial(material);

        SMRecordingRenderer r;
        r.Width = c.windowWidth;
        r.Height = c.windowHeight;
        // A world matrix other than the identity, so that a failure to put it back would show at
        // the end.
        r.World = SMTranslation(1, 2, 3);
        background->Render(&r);
        ASSERT_EQ(r.VertexPolygons.size(), 1u);
        const auto &quad = r.VertexPolygons[0];
        ASSERT_EQ(quad.size(), 4u);
        // Corners run from the top left round by the top right, and v grows downward while y grows
        // upward.
        const float x[4] = {-1, 1, 1, -1}, y[4] = {1, 1, -1, -1}, u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(quad[i].x, x[i] * c.halfWidth, 1e-6f);
            EXPECT_NEAR(quad[i].y, y[i] * c.halfHeight, 1e-6f);
            EXPECT_NEAR(quad[i].z, 0.1f, 1e-7f);
            EXPECT_EQ(quad[i].u, u[i]);
            EXPECT_EQ(quad[i].v, v[i]);
            EXPECT_EQ(quad[i].r, 1.0f);
        }
        EXPECT_EQ(r.Materials[0], material);
        // Drawn flat with no depth test, then the renderer's state comes back.
        const std::vector<std::string> order = {
            "GetSize",           "SetDepthTest 0",      "SetWorldMatrix",
            "SetViewMatrix",     "SetProjectionMatrix", "SetMaterial",
            "DrawVertexPolygon", "DrawVertexTriangle",  "DrawVertexTriangle",
            "SetWorldMatrix",    "SetViewMatrix",       "SetProjectionMatrix",
            "SetDepthTest 1"};
        EXPECT_EQ(r.Calls, order);
        EXPECT_TRUE(r.World == SMTranslation(1, 2, 3));
        EXPECT_TRUE(r.DepthTest);
    }
}

TEST(Background, DrawsNothingWithoutAPicture)
{
    SMScene scene;
    auto *background = new SMBackground(&scene);
    EXPECT_EQ(background->GetVisible(), 1);
    SMRecordingRenderer r;
    r.Width = 100;
    r.Height = 100;
    // Each call adds one more piece, from no material up to an empty bitmap, and the single check
    // at the end covers all four. A picture of zero size has no proportions to fit.
    background->Render(&r);
    auto *material = new SMMaterial(&scene);
    background->SetMaterial(material);
    background->Render(&r);
    auto *texture = new SMTexture(&scene);
    material->SetTexture(texture);
    background->Render(&r); // the file cannot load
    texture->SetBitmap(new SMBitmap());
    background->Render(&r); // a picture without pixels
    EXPECT_TRUE(r.VertexPolygons.empty());
}

/*
 * Checks the scalar mesh pipeline at two depths. The stage tests fill a batch by hand, cull it and
 * then transform it, in that order because culling marks the vertices that the transform stage
 * handles. The other tests build a mesh in a CRenderScene, begin a frame, draw, and compare what
 * the recording device received. A drawing can reach that device as an indexed batch during Draw
 * or as queued triangles during RenderQueued, so queue counts are read between the two calls.
 */
#include "renderscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The pipeline's stages opened up for tests.
class CExposedPipeline : public CMeshRendererX87
{
  public:
    using CMeshRendererX87::TransformBatch;
    // Sets by hand the state that TransformBatch reads, so that a stage can run without Render.
    // The flags must be the batch's own, because they decide the length of a vertex record.
    void Prepare(CRenderDevice *d, const CMatrix4 &clip, uint32_t flags)
    {
        device = d;
        clipFromObject = clip;
        // A record holds 3 position floats, then 1 for intensity and 4 for light space when their
        // flags are set.
        stride =
            3 + ((flags & ZRENDER_BATCH_INTENSITY) ? 1 : 0) + ((flags & ZRENDER_BATCH_LIGHTSPACE) ? 4 : 0);
        if (flags & ZRENDER_BATCH_ENVIRONMENT) {
            // The offset is taken before the stride grows: with all three flags it is 3 + 1 + 4 =
            // 8, and the stride becomes 10.
            envOffset = stride;
            stride += 2;
        }
    }
    void SetLight(const float *l) { std::copy(l, l + 3, light); }
    void SetAxes(const float *a0, const float *a1)
    {
        std::copy(a0, a0 + 3, lightAxis0);
        std::copy(a1, a1 + 3, lightAxis1);
    }
    int32_t Stride() const { return stride; }
    // Returns lightPosition, which Render computes, and not the light member that SetLight writes.
    const float *Light() const { return lightPosition; }
};

// A batch of one triangle per vertex triple, for the cull and transform stages.
struct CHandBatch
{
    // Declared before the batch that points to it, so the batch is destroyed first. A copied
    // CHandBatch would still point to the material of the one it was copied from.
    CMaterialNode material;
    CMeshBatch batch;
    // Takes six floats per vertex, the position and then the normal; 54 floats make 9 vertices.
    explicit CHandBatch(const std::vector<float> &verticesWithNormals, int32_t triangles)
    {
        batch.material = &material;
        batch.vertexCount = static_cast<int32_t>(verticesWithNormals.size() / 6);
        batch.vertices = new float[verticesWithNormals.size()];
        std::copy(verticesWithNormals.begin(), verticesWithNormals.end(), batch.vertices);
        batch.triangleCount = triangles;
        // Four zeroed entries beyond the count give code that works in blocks of four defined
        // memory to read.
        batch.triangles = new MeshTriangle[static_cast<size_t>(triangles) + 4]();
        // Each triangle takes six words: three corners of two indices, the second of which names
        // the vertex.
        batch.visibleCorners = new uint16_t[static_cast<size_t>(triangles) * 6];
    }
};

// A triangle is kept when the sign bit of n . e - d is clear. The first case gives 1 - 1 = +0 and
// stays, the second gives -0 - 0 = -0 and goes, and the last two give 6 and -6. A plain comparison
// with zero could not tell the first two apart.
TEST(MeshPipeline, CullingKeepsPlusZeroAndDropsMinusZero)
{
    CHandBatch hand({0, 0, 0, 0, 0, 1}, 4);
    const struct
    {
        float nx, ny, nz, d;
        float eye[3];
        bool visible;
    } cases[] = {
        {0, 0, 1, 1, {0, 0, 1}, true},     // plane through the eye: +0
        {-1, -1, -1, 0, {0, 0, 0}, false}, // -0 counts as back-facing
        {0, 0, 1, -5, {0, 0, 1}, true},    // eye in front
        {0, 0, -1, 5, {0, 0, 1}, false},   // eye behind
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The plane distance d comes first in the initializer, before the normal.
        hand.batch.triangles[0] = {
            cases[i].d, cases[i].nx, cases[i].ny, cases[i].nz, {{0, 0}, {0, 0}, {0, 0}}};
        hand.batch.triangleCount = 1;
        // A new pipeline for each case keeps the count and the vertex marks of the case before out
        // of the result.
        CMeshRendererX87 pipeline;
        pipeline.CullBatch(&hand.batch, cases[i].eye);
        EXPECT_EQ(pipeline.GetVisibleCount(), cases[i].visible ? 1 : 0) << "case " << i;
        // All three corners name vertex 0, so it is marked exactly when the triangle is kept.
        EXPECT_EQ(pipeline.IsVertexUsed(0), cases[i].visible) << "case " << i;
    }
}

TEST(MeshPipeline, OutcodesAndProjection)
{
    // The codes are bits: 1 and 2 for x below z or above -z, 4 and 8 for the same in y, 16 for
    // nearer than the near plane, 32 for z below -1, and 64 alone for inside. (3, -3, 1) is right
    // of, below and in front of the view, which adds up to 22.
    const struct
    {
        float p[3];
        uint8_t code;
    } cases[] = {
        {{2, 0, -1}, 2},
        {{-2, 0, -1}, 1},
        {{0, 2, -1}, 8},
        {{0, -2, -1}, 4},
        {{0.2f, -0.3f, -0.5f}, 64},
        {{0, 0, -0.0005f}, 16},
        {{0, 0, -2}, 32},
        {{3, -3, 1}, 16 | 4 | 2},
        {{0.5f, 0.25f, -0.5f}, 64}, // on the plane x = -z: inside
    };
    std::vector<float> vertices;
    for (const auto &c : cases)
        vertices.insert(vertices.end(), {c.p[0], c.p[1], c.p[2], 0, 0, 1});
    CHandBatch hand(vertices, 3);
    CRecordingDevice device;
    // With this near plane the point at z = -0.0005 is too near and gets 16.
    device.SetZNear(-0.001f);
    CExposedPipeline pipeline;
    CMatrix4 identity;
    pipeline.Prepare(&device, identity, 0);
    // Mark every vertex used with triangles over all of them.
    hand.batch.triangleCount = 3;
    // Corner c of triangle t names vertex 3t + c, so three triangles cover vertices 0 to 8. A
    // tenth case would need a fourth triangle, or its vertex would stay unmarked.
    for (int t = 0; t < 3; ++t) {
        // With d = -1 and the eye at the origin, n . e - d = 1, so every triangle survives the
        // culling.
        hand.batch.triangles[t] = {-1, 0, 0, 1, {{0, 0}, {0, 0}, {0, 0}}};
        for (int c = 0; c < 3; ++c)
            hand.batch.triangles[t].corners[c][1] = static_cast<uint16_t>(t * 3 + c);
    }
    const float eye[3] = {0, 0, 0};
    pipeline.CullBatch(&hand.batch, eye);
    ASSERT_EQ(pipeline.GetVisibleCount(), 3);
    std::vector<float> out(std::size(cases) * 3);
    std::vector<uint8_t> codes(std::size(cases));
    pipeline.TransformBatch(&hand.batch, out.data(), codes.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(codes[i], cases[i].code) << "vertex " << i;
        const float *p = cases[i].p;
        if (cases[i].code == 64) {
            EXPECT_FLOAT_EQ(out[3 * i], p[0] / p[2]);
            EXPECT_FLOAT_EQ(out[3 * i + 1], p[1] / p[2]);
            EXPECT_FLOAT_EQ(out[3 * i + 2], 1 / p[2]);
        } else {
            // A vertex outside keeps its clip-space position undivided, because clipping has to
            // interpolate along the edges before the division by z.
            EXPECT_EQ(out[3 * i], p[0]);
            EXPECT_EQ(out[3 * i + 1], p[1]);
            EXPECT_EQ(out[3 * i + 2], p[2]);
        }
    }
}

TEST(MeshPipeline, IntensityLightSpaceAndEnvironmentValues)
{
    // Normals toward, across and away from a light along +z.
    const std::vector<float> vertices = {0,    0, -0.5f, 0, 0, 1,     0,    0, -0.5f,
                                         0.6f, 0, 0.8f,  0, 0, -0.5f, 0.6f, 0, -0.8f};
    CHandBatch hand(vertices, 1);
    // The plane passes through the eye, which gives +0, so the triangle is kept and its three
    // vertices are marked.
    hand.batch.triangles[0] = {0, 0, 0, 1, {{0, 0}, {0, 1}, {0, 2}}};
    hand.batch.flags = ZRENDER_BATCH_INTENSITY | ZRENDER_BATCH_LIGHTSPACE | ZRENDER_BATCH_ENVIRONMENT;
    CRecordingDevice device;
    device.LightScale = 0.5f;
    device.LightOffset = 0.25f;
    CExposedPipeline pipeline;
    CMatrix4 identity;
    pipeline.Prepare(&device, identity, hand.batch.flags);
    // Words 0 to 2 are the position, 3 the intensity, 4 and 5 the light-space pair scaled by the
    // device, 6 and 7 the same pair scaled by the material, and 8 and 9 the environment pair.
    // Vertex v starts at word 10v.
    ASSERT_EQ(pipeline.Stride(), 10);
    const float light[3] = {0, 0, 1}, a0[3] = {1, 0, 0}, a1[3] = {0, 1, 0};
    pipeline.SetLight(light);
    pipeline.SetAxes(a0, a1);
    const float eye[3] = {0, 0, 0};
    pipeline.CullBatch(&hand.batch, eye);
    std::vector<float> out(30);
    pipeline.TransformBatch(&hand.batch, out.data(), nullptr);
    // Whatever the getters' names suggest, the first value is used as the factor and the second as
    // the added offset.
    const float S = hand.material.GetHighlightSize(), O = hand.material.GetHighlightScale();
    EXPECT_FLOAT_EQ(out[3], 1.0f);
    EXPECT_FLOAT_EQ(out[13], 0.8f);
    EXPECT_FLOAT_EQ(out[23], 0.0f); // facing away: intensity 0
    // Light space: a = N . axis1, b = N . axis0, scaled by the device and material.
    EXPECT_FLOAT_EQ(out[14], 0 * 0.5f + 0.25f);
    EXPECT_FLOAT_EQ(out[15], 0.6f * 0.5f + 0.25f);
    EXPECT_FLOAT_EQ(out[17], 0.6f * S + O);
    // Away from the light (a, b) = (0, 0.6) is pushed onto the ring between
    // radius 1 and 2: k = (2 - r) / r with r = 0.6 gives b = 1.4.
    const float b = (out[25] - 0.25f) / 0.5f;
    // The push multiplies a and b alike, so a stays 0 and leaves the bare offset 0.25. Word 25 is
    // 1.4 * 0.5 + 0.25 = 0.95, from which b is recovered above.
    EXPECT_NEAR(out[24], 0.25f, 1e-6f);
    EXPECT_NEAR(b, 1.4f, 1e-4f);
    EXPECT_NEAR(out[27], 1.4f * S + O, 1e-4f);
    // Environment: R = normalise(p - eye) + N = (0, 0, -1) + (0, 0, 1) = 0 -> 0.5, 0.5.
    EXPECT_FLOAT_EQ(out[8], 0.5f);
    EXPECT_FLOAT_EQ(out[9], 0.5f);
}

TEST(MeshPipeline, LightSitsAboveAndAheadOfTheCamera)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    scene.SetMesh({FacingTriangle(0, 0, -5)}, m, false);
    scene.camera.SetPosition(1, 2, 3);
    scene.camera.GetViewMatrix(scene.view);
    CExposedPipeline pipeline;
    // Render takes no mesh argument, so the owner has to be set before a pipeline is driven
    // directly.
    pipeline.SetOwner(scene.mesh);
    scene.BeginFrame();
    pipeline.Render(&scene.device, reinterpret_cast<uintptr_t>(scene.opaque),
                    reinterpret_cast<uintptr_t>(scene.transparent), reinterpret_cast<uintptr_t>(scene.view));
    // Eye z 1: 600 along up (0, 1, 0) and 3000 along the direction (0, 0, 1).
    EXPECT_NEAR(pipeline.Light()[0], 1.0f, 1e-3f);
    EXPECT_NEAR(pipeline.Light()[1], 602.0f, 1e-2f);
    // The expected point is the camera position plus both offsets: (1, 2 + 600, 3 + 3000). Floats
    // near 3003 lie about 0.00024 apart, so this tolerance leaves room for several roundings.
    EXPECT_NEAR(pipeline.Light()[2], 3003.0f, 1e-2f);
    scene.device.RenderQueued();
}

TEST(MeshPipeline, HiddenBackFacingAndOutsideMeshesDrawNothing)
{
    // Each case is turned away for a different reason. The eye is at z = 1 and z = -5 gives a
    // depth of -0.12, or 0.02 per unit; z = -80 therefore gives -1.62, past the far limit of -1.
    const struct
    {
        const char *name;
        std::vector<float> triangle;
        bool hide;
    } cases[] = {
        {"back", AwayTriangle(0, 0, -5), false},
        {"hidden", FacingTriangle(0, 0, -5), true},
        {"outside", FacingTriangle(100, 0, -5), false},
        {"beyond far", FacingTriangle(0, 0, -80), false},
    };
    for (const auto &c : cases) {
        CRenderScene scene;
        CMaterialNode *m = scene.AddMaterial(4);
        scene.SetMesh({c.triangle}, m, false);
        if (c.hide)
            scene.mesh->SetHidden(true, false);
        scene.BeginFrame();
        EXPECT_FALSE(scene.Draw()) << c.name;
        // Queued triangles reach the device only here, so without this call the check on Nodes
        // would pass whatever had been queued.
        scene.device.RenderQueued();
        EXPECT_TRUE(scene.device.Batches.empty()) << c.name;
        EXPECT_TRUE(scene.device.Nodes.empty()) << c.name;
    }
}

// A mesh nothing prepared (one read from a file or built by a host) is
// prepared by the first draw that meets it and drawn in that same frame.
TEST(MeshPipeline, UnpreparedMeshIsPreparedAndDrawnByItsFirstDraw)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    // The mesh is built by hand and Update is not called, which leaves the preparation to Draw.
    scene.mesh = new CMeshObject;
    scene.world.AddNode(scene.mesh);
    const std::vector<float> points = FacingTriangle(0, 0, -5);
    scene.mesh->SetVertices(points.data(), 3);
    const uint32_t corners[3] = {0, 1, 2};
    CMeshPolygon polygon(3, false, corners, nullptr, 7, m, true);
    scene.mesh->SetPolygons(&polygon);
    scene.mesh->RecomputeBoundingBox();
    scene.BeginFrame();
    // The flag has to be clear at this point, or the test would not show that Draw does the
    // preparing.
    EXPECT_FALSE(scene.mesh->GetRenderFlag());
    EXPECT_TRUE(scene.Draw());
    EXPECT_TRUE(scene.mesh->GetRenderFlag());
    EXPECT_EQ(scene.device.Batches.size(), 1u);
    scene.device.RenderQueued();
}

// A drawer a host made for a mesh and kept past it draws nothing: the mesh
// it drew is not named after it went.
TEST(MeshPipeline, ADrawerKeptPastItsMeshDrawsNothing)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    scene.SetMesh({FacingTriangle(0, 0, -5)}, m, false);
    std::unique_ptr<CMeshDrawer> drawer(CreateMeshDrawer());
    ASSERT_NE(drawer, nullptr);
    drawer->SetOwner(scene.mesh);
    // Runs one whole frame with the separate drawer, so that the same steps can be repeated after
    // the mesh is gone.
    const auto draw = [&] {
        scene.BeginFrame();
        const bool drawn =
            drawer->Render(&scene.device, reinterpret_cast<uintptr_t>(scene.opaque),
                           reinterpret_cast<uintptr_t>(scene.transparent), reinterpret_cast<uintptr_t>(scene.view));
        scene.device.RenderQueued();
        return drawn;
    };
    EXPECT_TRUE(draw());
    EXPECT_EQ(scene.device.Batches.size(), 1u);

    // The mesh leaves the world before it is deleted, so that the world is not left holding a dead
    // node. The pointer in the scene is cleared for the same reason.
    scene.mesh->Detach();
    delete scene.mesh;
    scene.mesh = nullptr;
    // Drops the batch of the first frame, so that the last check sees what the second one drew.
    scene.device.Batches.clear();
    EXPECT_FALSE(drawer->UpdateFlatFlags());
    EXPECT_FALSE(draw());
    EXPECT_TRUE(scene.device.Batches.empty());
}

TEST(MeshPipeline, OpaqueMeshInsideGoesAsOneIndexedBatch)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4, CTextureSet{true, false, false});
    scene.SetMesh({FacingTriangle(0, 0, -5), AwayTriangle(0.2f, 0, -5), FacingTriangle(-0.2f, 0, -5)}, m,
                  true);
    scene.BeginFrame();
    EXPECT_TRUE(scene.Draw());
    ASSERT_EQ(scene.device.Batches.size(), 1u); // flushed at once
    const CRecordedBatch &b = scene.device.Batches[0];
    // Two of the three triangles face the eye, which makes 2 * 3 corners; the one facing away
    // leaves no gap.
    EXPECT_EQ(b.cornerCount, 6);
    EXPECT_EQ(b.uvPosition, 4);
    // Six words per vertex (3 position, 1 intensity, 2 texture), kind 3 and one texture pair.
    EXPECT_EQ(b.block[0], 6u | 3u << 8 | 1u << 12);
    EXPECT_NE(b.uvs, nullptr);
    // Projected positions and the intensity of a normal facing the light.
    const uint16_t v = b.corners[1];
    // The header counts 6 words, but the texture pair lives in its own array, so vertices here are
    // 4 floats apart.
    const float *p = &b.vertices[static_cast<size_t>(v) * 4];
    EXPECT_LT(p[2], 0.0f); // reciprocal depth is negative
    EXPECT_GT(p[3], 0.0f);
    scene.device.RenderQueued();
    EXPECT_TRUE(scene.device.Nodes.empty());
}

TEST(MeshPipeline, NearPlaneCrossingMeshIsQueuedAndClipped)
{
    CRenderScene scene;
    CMaterialNode *m = scene.AddMaterial(4);
    // Reaches from in front of the camera to behind the near plane.
    scene.SetMesh({{-0.1f, -0.1f, -2, -0.1f, 0.1f, 1.5f, 0.1f, -0.1f, -2}}, m, false);
    scene.BeginFrame();
    EXPECT_TRUE(scene.Draw());
    EXPECT_TRUE(scene.device.Batches.empty());
    // Cutting one corner off a triangle leaves four corners, hence two triangles, and the side
    // planes may add more. The count is taken before RenderQueued so that it can be compared with
    // what arrives.
    const int32_t queued = scene.opaque->CountNodes();
    EXPECT_GE(queued, 2); // the visible part needs more than one triangle
    scene.device.RenderQueued();
    ASSERT_EQ(scene.device.Nodes.size(), static_cast<size_t>(queued));
    for (const CRecordedNode &n : scene.device.Nodes)
        for (int k = 0; k < 3; ++k) {
            // Projected and inside: 1 / z < 0 and window coordinates within -1..1.
            EXPECT_LT(WordFloat(n.words[k * 4 + 2]), 0.0f);
            EXPECT_LE(std::fabs(WordFloat(n.words[k * 4])), 1.0001f);
            EXPECT_LE(std::fabs(WordFloat(n.words[k * 4 + 1])), 1.0001f);
        }
}

// Every kind through the whole pipeline: the form, the header and the vertex words.
struct PipelineCase
{
    const char *Name;
    uint32_t Shading;
    CTextureSet Textures;
    float Transparency;
    bool DeviceBump;
    bool Indexed;    // expected form
    // Bits 0-4 hold the words per vertex, bits 5-7 the leading colour words, bits 8-11 the kind
    // and bits 12-13 the number of texture pairs.
    uint32_t Header; // of the block the device sees
};

class MeshPipelineKinds : public ::testing::TestWithParam<PipelineCase>
{
};

TEST_P(MeshPipelineKinds, FormHeaderAndWords)
{
    const PipelineCase &c = GetParam();
    CRenderScene scene;
    scene.device.Bump = c.DeviceBump;
    CMaterialNode *m = scene.AddMaterial(c.Shading, c.Textures, c.Transparency);
    scene.SetMesh({FacingTriangle(0, 0, -5), FacingTriangle(0.3f, 0.1f, -5)}, m, true);
    scene.BeginFrame();
    EXPECT_TRUE(scene.Draw());
    // The flag follows the material's bump texture alone: it is also expected when the device does
    // not accept bump mapping.
    EXPECT_EQ(scene.device.GetFrameFlag(), c.Textures.Bump ? 1 : 0);
    // Transparency below one step of an 8-bit channel counts as opaque.
    const bool transparent = c.Transparency >= 1.0f / 255;
    // Both triangles wait in one of the two lists, chosen by transparency, unless they already
    // went out as a batch.
    EXPECT_EQ(scene.transparent->CountNodes(), c.Indexed || !transparent ? 0 : 2);
    EXPECT_EQ(scene.opaque->CountNodes(), c.Indexed || transparent ? 0 : 2);
    scene.device.RenderQueued();
    const uint32_t s = c.Header & 31, h = (c.Header >> 5) & 7;
    if (c.Indexed) {
        ASSERT_EQ(scene.device.Batches.size(), 1u);
        EXPECT_TRUE(scene.device.Nodes.empty());
        EXPECT_EQ(scene.device.Batches[0].block[0], c.Header);
        EXPECT_EQ(scene.device.Batches[0].cornerCount, 6);
        return;
    }
    ASSERT_EQ(scene.device.Nodes.size(), 2u);
    EXPECT_TRUE(scene.device.Batches.empty());
    const CRecordedNode &n = scene.device.Nodes[0];
    EXPECT_EQ(n.block[0], c.Header) << std::hex << n.block[0];
    EXPECT_EQ(scene.device.Nodes[1].commands, n.commands); // one block per batch
    // The colour words come once, before the three corners: 3 * 5 + 2 = 17 words for
    // ConstantBaseTransparent.
    ASSERT_EQ(n.words.size(), 3 * s + h);
    if (h > 0) {
        uint32_t colours[3];
        const uint32_t flags = (m->GetRenderState() & 0xFF) << 8;
        ConstantColourWords(*m, DeriveMeshState(scene.device, *m, flags, true), colours);
        for (uint32_t k = 0; k < h; ++k)
            EXPECT_EQ(n.words[k], colours[k]);
    }
    // Corner 1 of the first triangle is (0, 0.1, -5): projected position, and
    // its base texture coordinate (u = x, v = y) after the kind's floats.
    const uint32_t *corner = n.words.data() + h + s;
    EXPECT_NEAR(WordFloat(corner[0]), 0.0f, 1e-6f);
    EXPECT_NEAR(WordFloat(corner[2]), -1 / 0.12f, 1e-2f); // z' = -0.12 for z = -5
    if (c.Textures.Base) {
        // Counts the words between the position and the base coordinates: 9 - 3 - 2 = 4 for
        // LightSpaceTransparent, so u is word 7. For Bump it is 11 - 3 - 2 = 6, so u is word 9.
        const uint32_t extra = s - 3 - 2 * ((c.Header >> 12) & 3);
        EXPECT_NEAR(WordFloat(corner[3 + extra]), 0.0f, 1e-6f);
        EXPECT_NEAR(WordFloat(corner[3 + extra + 1]), 0.1f, 1e-6f);
        if (((c.Header >> 8) & 15) == 5) { // the bump coordinates come first
            EXPECT_NEAR(WordFloat(corner[7]), 0.0f, 1e-6f);
            EXPECT_NEAR(WordFloat(corner[8]), 0.1f, 1e-6f);
            // The comparison is on bits, so these words must be +0; a -0 would fail.
            EXPECT_EQ(corner[5], 0u);
            EXPECT_EQ(corner[6], 0u);
        }
    }
}

// The members are base, environment and bump, in this order.
constexpr CTextureSet NONE{};
constexpr CTextureSet BASE{true, false, false};
constexpr CTextureSet ENV{false, true, false};
constexpr CTextureSet BOTH{true, true, false};
constexpr CTextureSet BUMP{true, false, true};

// The word counts follow from the parts: LightSpace has 3 + 4 + 2 * 2 = 11 and SmoothBase 3 + 1 +
// 2 = 6. BumpNotAccepted falls back to the light-space form with 3 + 4 + 2 = 9.
const PipelineCase PIPELINE_CASES[] = {
    {"Constant", 2, NONE, 0, true, true, 3 | 2 << 8},
    {"ConstantBoth", 2, BOTH, 0, true, true, 7 | 2 << 8 | 2 << 12},
    {"ConstantBaseTransparent", 2, BASE, 0.5f, true, false, 5 | 2 << 5 | 2 << 8 | 1 << 12 | 1u << 31},
    {"ConstantBothTransparent", 2, BOTH, 0.5f, true, false, 7 | 3 << 5 | 2 << 8 | 2 << 12 | 1u << 31},
    {"Flat", 3, NONE, 0, true, true, 4 | 3 << 8},
    {"SmoothBase", 4, BASE, 0, true, true, 6 | 3 << 8 | 1 << 12},
    {"SmoothEnvTransparent", 4, ENV, 0.25f, true, false, 6 | 3 << 8 | 1 << 12 | 1u << 31},
    {"LightSpace", 5, BOTH, 0, true, true, 11 | 4 << 8 | 2 << 12 | 1 << 17},
    {"LightSpaceTransparent", 5, BASE, 0.75f, true, false, 9 | 4 << 8 | 1 << 12 | 1u << 31},
    {"Bump", 4, BUMP, 0, true, false, 11 | 5 << 8 | 1 << 12},
    {"BumpNotAccepted", 5, BUMP, 0, false, true, 9 | 4 << 8 | 1 << 12},
};

// GoogleTest builds the test names from these, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, MeshPipelineKinds, ::testing::ValuesIn(PIPELINE_CASES),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(MeshPipeline, DevicesWithoutBatchesGetQueuedTriangles)
{
    CRenderScene scene;
    // The same kind of triangle goes out as a batch when the device takes indexed batches.
    scene.device.Indexed = false;
    CMaterialNode *m = scene.AddMaterial(4);
    scene.SetMesh({FacingTriangle(0, 0, -5)}, m, false);
    scene.BeginFrame();
    EXPECT_TRUE(scene.Draw());
    scene.device.RenderQueued();
    EXPECT_TRUE(scene.device.Batches.empty());
    EXPECT_EQ(scene.device.Nodes.size(), 1u);
}

} // namespace

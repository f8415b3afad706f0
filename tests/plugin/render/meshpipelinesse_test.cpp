/*
 * Holds the SSE and SSE2 mesh pipelines against the scalar one, which serves as the reference. The
 * same triangles are drawn through each pipeline, and the tests compare the recorded drawing, the
 * culling decisions, the transformed vertex records and finally the pixels of the software device.
 * The pipeline is chosen through a global drawer factory, which has to be set before the mesh is
 * created. Two differences are allowed for: the vector culling keeps some nearly edge-on triangles
 * that the scalar one drops, and it works in blocks of four, whose spare lanes come out as
 * triangles shrunk to a point.
 */
#include "clipper.h"
#include "cpuprobe.h"
#include "meshpipelinesse.h"
#include "renderscene.h"
#include "rendertables.h"
#include "softwaredevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>

namespace {

enum class EPipeline
{
    Scalar,
    SSE,
    SSE2
};

// Global because the drawer factory is a plain function without arguments and has no other way to
// learn the choice.
EPipeline g_pipeline = EPipeline::Scalar;

// Makes a new drawer of the kind named by g_pipeline at the moment of the call, so a change of
// g_pipeline does not touch drawers that exist already.
CMeshDrawer *CreateChosenPipeline()
{
    switch (g_pipeline) {
    case EPipeline::SSE:
        return new CMeshRendererSSE;
    case EPipeline::SSE2:
        return new CMeshRendererSSE2;
    default:
        return new CMeshRendererX87;
    }
}

struct SceneSpec
{
    const char *Name;
    uint32_t Shading;
    CTextureSet Textures;
    float Transparency;
    bool DeviceBump;
    bool Indexed; // device takes indexed batches
    // RandomTriangles uses this as the upper limit of the centres' z. Corners may lie 0.3 further,
    // so 0.95 lets them reach 1.25, behind the eye at z = 1.
    float NearZ;  // the mesh crosses the near plane when above -0.001
};

// What one frame sent to the device. Two recordings come from separate scenes, so they are
// compared by content and not by address.
struct Recording
{
    std::vector<CRecordedBatch> batches;
    std::vector<CRecordedNode> nodes;
};

// Random triangles in front of the camera (eye at z = 1), none within 1e-3
// of edge-on, so that both cullings agree.
std::vector<std::vector<float>> RandomTriangles(uint32_t seed, int32_t count, float nearZ)
{
    // The sequence depends on the seed alone, so a failing seed can be run again with the same
    // triangles.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> xy(-0.8f, 0.8f), z(-6.0f, nearZ), size(-0.3f, 0.3f);
    std::vector<std::vector<float>> triangles;
    // Rejected triangles are drawn anew, so the result has exactly count entries.
    while (static_cast<int32_t>(triangles.size()) < count) {
        float p[9];
        const float cx = xy(random), cy = xy(random), cz = z(random);
        for (int c = 0; c < 3; ++c) {
            p[3 * c] = cx + size(random);
            p[3 * c + 1] = cy + size(random);
            p[3 * c + 2] = cz + size(random);
        }
        // The normal is e1 x e2, worked out in double so that the two rejections below do not hang
        // on float rounding.
        double e1[3], e2[3], n[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = p[3 + k] - p[k];
            e2[k] = p[6 + k] - p[k];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The length is twice the triangle's area. A smaller one would give an unreliable normal
        // and a poor divisor below.
        if (length < 1e-3)
            continue;
        // The signed distance of the eye (0, 0, 1) from the triangle's plane: n . (eye - p0) /
        // |n|.
        const double side = (n[2] * 1.0 - (n[0] * p[0] + n[1] * p[1] + n[2] * p[2])) / length;
        // The vector culling's tolerance is 3 / 32760, about 0.00009, so this limit stays ten
        // times clear of it.
        if (std::fabs(side) < 1e-3)
            continue;
        triangles.emplace_back(p, p + 9);
    }
    return triangles;
}

// Draws one frame with the given pipeline in a scene of its own and returns what the device
// recorded.
Recording Draw(EPipeline pipeline, const SceneSpec &spec, const std::vector<std::vector<float>> &triangles)
{
    CRenderScene scene;
    scene.device.Bump = spec.DeviceBump;
    scene.device.Indexed = spec.Indexed;
    g_pipeline = pipeline;
    // The factory has to be in place before SetMesh, which creates the mesh that the chosen
    // pipeline is to draw.
    SetMeshDrawerFactory(CreateChosenPipeline);
    CMaterialNode *m = scene.AddMaterial(spec.Shading, spec.Textures, spec.Transparency);
    scene.SetMesh(triangles, m, true);
    InstallRenderSystem();
    scene.BeginFrame();
    scene.Draw();
    scene.device.RenderQueued();
    // The recordings are copied out because the scene and its device end with this function.
    return {scene.device.Batches, scene.device.Nodes};
}

bool Near(uint32_t a, uint32_t b)
{
    // Equal bits pass at once. This also covers words that are not floats, and patterns that read
    // as NaN, which would fail the comparison below.
    if (a == b)
        return true;
    const float fa = WordFloat(a), fb = WordFloat(b);
    // The allowance grows with the value: about 0.000083 at 8.33. Around zero the fixed part takes
    // over, so 0 and 5e-8 still match.
    return std::fabs(fa - fb) <= 1e-5f * std::max(std::fabs(fa), std::fabs(fb)) + 1e-7f;
}

// Takes the six indices of one triangle, two per corner. It is a point when both the first and the
// second indices agree across the three corners.
bool Degenerate(const uint16_t *corners)
{
    return corners[0] == corners[2] && corners[0] == corners[4] && corners[1] == corners[3] &&
           corners[1] == corners[5];
}

// The same question for a queued triangle, whose corners are stored as values: corners 1 and 2
// must repeat corner 0 word for word.
bool DegenerateNode(const CRecordedNode &n)
{
    const uint32_t header = n.block[0];
    const size_t s = header & 31, h = (header >> 5) & 7;
    // The h leading colour words are skipped, since they belong to the whole triangle and not to a
    // corner.
    for (size_t k = 0; k < s; ++k)
        if (n.words[h + k] != n.words[h + s + k] || n.words[h + k] != n.words[h + 2 * s + k])
            return false;
    return true;
}

void ExpectSameDrawing(const Recording &scalar, const Recording &vector)
{
    ASSERT_EQ(scalar.batches.size(), vector.batches.size());
    for (size_t b = 0; b < scalar.batches.size(); ++b) {
        const CRecordedBatch &s = scalar.batches[b], &v = vector.batches[b];
        EXPECT_EQ(s.block, v.block);
        EXPECT_EQ(s.uvPosition, v.uvPosition);
        // The same corners, then at most three zero-area spare lanes.
        ASSERT_GE(v.cornerCount, s.cornerCount);
        // A last block with a single triangle leaves three spare lanes of three corners each,
        // hence 9.
        ASSERT_LE(v.cornerCount - s.cornerCount, 9);
        EXPECT_TRUE(std::equal(s.corners.begin(), s.corners.end(), v.corners.begin()));
        for (int32_t t = s.cornerCount / 3; t < v.cornerCount / 3; ++t)
            EXPECT_TRUE(Degenerate(v.corners.data() + 6 * t));
        const int32_t stride = static_cast<int32_t>(s.block[0] & 31) - (s.uvPosition >= 0 ? 2 : 0);
        for (int32_t c = 0; c < s.cornerCount; ++c) {
            const int32_t vertex = s.corners[2 * c + 1];
            for (int32_t k = 0; k < stride; ++k) {
                const size_t i = static_cast<size_t>(vertex) * stride + k;
                ASSERT_TRUE(Near(s.vertices[i], v.vertices[i]))
                    << "vertex " << vertex << " word " << k << ": " << WordFloat(s.vertices[i]) << " vs "
                    << WordFloat(v.vertices[i]);
            }
        }
    }
    // Point triangles are left out on the vector side alone, since only blocks of four have spare
    // lanes. The rest must match the scalar nodes in number and order.
    std::vector<const CRecordedNode *> sn, vn;
    for (const CRecordedNode &n : scalar.nodes)
        sn.push_back(&n);
    for (const CRecordedNode &n : vector.nodes)
        if (!DegenerateNode(n))
            vn.push_back(&n);
    // This has to stop the test on failure, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(sn.size(), vn.size());
    for (size_t i = 0; i < sn.size(); ++i) {
        EXPECT_EQ(sn[i]->block, vn[i]->block);
        ASSERT_EQ(sn[i]->words.size(), vn[i]->words.size());
        for (size_t k = 0; k < sn[i]->words.size(); ++k)
            ASSERT_TRUE(Near(sn[i]->words[k], vn[i]->words[k]))
                << "node " << i << " word " << k << ": " << WordFloat(sn[i]->words[k]) << " vs "
                << WordFloat(vn[i]->words[k]);
    }
}

constexpr CTextureSet NONE{};
constexpr CTextureSet BASE{true, false, false};
constexpr CTextureSet ENV{false, true, false};
constexpr CTextureSet BOTH{true, true, false};
constexpr CTextureSet BUMP{true, false, true};

// LightSpaceQueued is the one scene whose device refuses indexed batches. The last two put the
// near limit at 0.95, so that triangles are cut by the near plane.
const SceneSpec SCENES[] = {
    {"Constant", 2, NONE, 0, true, true, -2},
    {"Flat", 3, NONE, 0, true, true, -2},
    {"SmoothBase", 4, BASE, 0, true, true, -2},
    {"SmoothEnvTransparent", 4, ENV, 0.25f, true, true, -2},
    {"LightSpaceBoth", 5, BOTH, 0, true, true, -2},
    {"LightSpaceQueued", 5, BOTH, 0, true, false, -2},
    {"Bump", 4, BUMP, 0, true, true, -2},
    {"BumpNotAccepted", 5, BUMP, 0, false, true, -2},
    {"NearPlaneClipped", 4, BOTH, 0, true, true, 0.95f},
    {"NearPlaneLightSpace", 5, BASE, 0.5f, true, true, 0.95f},
};

class VectorPipeline : public ::testing::TestWithParam<SceneSpec>
{
};

TEST_P(VectorPipeline, DrawsWhatTheScalarPipelineDraws)
{
    const SceneSpec &spec = GetParam();
    // The counts come to 57, 77 and 97, each one more than a multiple of four.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Counts that are not multiples of four leave spare lanes in both kinds of block.
        const auto triangles = RandomTriangles(seed, 37 + 20 * static_cast<int32_t>(seed), spec.NearZ);
        const Recording scalar = Draw(EPipeline::Scalar, spec, triangles);
        // Two empty recordings would compare as equal, so the reference must have drawn something.
        ASSERT_FALSE(scalar.batches.empty() && scalar.nodes.empty());
        ExpectSameDrawing(scalar, Draw(EPipeline::SSE, spec, triangles));
        ExpectSameDrawing(scalar, Draw(EPipeline::SSE2, spec, triangles));
    }
}

// A head-like closed surface: an ellipsoid with a bump for a nose, so that
// half of it faces away and the silhouette runs through the batches.
std::vector<std::vector<float>> HeadTriangles(int n, float centreZ = -5)
{
    // Row r runs from pole to pole with theta, and step s runs around with phi. At phi = 0 the
    // surface points towards the camera, and there the bump adds up to 0.15 to the radius.
    auto point = [n, centreZ](int r, int s) {
        const float theta = 3.14159265f * r / n, phi = 6.2831853f * s / n;
        const float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
        return std::vector<float>{0.8f * radius * std::sin(theta) * std::sin(phi),
                                  1.1f * radius * std::cos(theta),
                                  centreZ + 0.9f * radius * std::sin(theta) * std::cos(phi)};
    };
    std::vector<std::vector<float>> triangles;
    for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
            // Each quad is split along b-c into the triangles a, c, b and b, c, d, which keeps
            // both wound the same way.
            const auto a = point(r, s), b = point(r, s + 1), c = point(r + 1, s), d = point(r + 1, s + 1);
            std::vector<float> t1 = a, t2 = b;
            t1.insert(t1.end(), c.begin(), c.end());
            t1.insert(t1.end(), b.begin(), b.end());
            t2.insert(t2.end(), c.begin(), c.end());
            t2.insert(t2.end(), d.begin(), d.end());
            // In the first row a and b are both the pole, and in the last row c and d are, so one
            // triangle of these quads would have no area. For n = 18 this leaves 18 * (2 * 18 - 2)
            // = 612 triangles.
            if (r > 0)
                triangles.push_back(t1);
            if (r < n - 1)
                triangles.push_back(t2);
        }
    return triangles;
}

// The head stays at its default distance, so the NearZ of the near-plane scenes has no effect
// here.
TEST_P(VectorPipeline, DrawsTheHeadAsTheScalarPipelineDoes)
{
    const SceneSpec &spec = GetParam();
    const auto triangles = HeadTriangles(18);
    const Recording scalar = Draw(EPipeline::Scalar, spec, triangles);
    ASSERT_FALSE(scalar.batches.empty() && scalar.nodes.empty());
    ExpectSameDrawing(scalar, Draw(EPipeline::SSE, spec, triangles));
    ExpectSameDrawing(scalar, Draw(EPipeline::SSE2, spec, triangles));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VectorPipeline, ::testing::ValuesIn(SCENES),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(VectorPipeline, SpareLanesOfTheLastBlockAreDrawnAsPoints)
{
    // Five visible triangles: two blocks, the three spare lanes repeat the
    // last triangle's plane and are reported visible with it.
    std::vector<std::vector<float>> triangles;
    for (int i = 0; i < 5; ++i)
        triangles.push_back(FacingTriangle(-0.5f + 0.2f * i, 0, -5));
    const SceneSpec spec{"", 4, BASE, 0, true, true, -2};
    for (EPipeline pipeline : {EPipeline::SSE, EPipeline::SSE2}) {
        const Recording r = Draw(pipeline, spec, triangles);
        ASSERT_EQ(r.batches.size(), 1u);
        const CRecordedBatch &b = r.batches[0];
        // Two blocks of four lanes with three corners each: 8 * 3 = 24 instead of the 15 that five
        // triangles need.
        ASSERT_EQ(b.cornerCount, 24);
        for (int t = 5; t < 8; ++t) {
            EXPECT_TRUE(Degenerate(b.corners.data() + 6 * t));
            // A triangle takes six indices, so the last real one starts at 6 * 4 = 24 and the
            // spare ones at 30, 36 and 42.
            EXPECT_EQ(b.corners[6 * t], b.corners[6 * 4]); // the last triangle's first corner
            EXPECT_EQ(b.corners[6 * t + 1], b.corners[6 * 4 + 1]);
        }
    }
    InstallRenderSystem();
}

// Random triangles around the eye's line of sight through them (eye at z = 1):
// the third corner sits off the plane through the eye and the other two by
// 1e-7 to 1e-3, so that many lie within the vector culling's tolerance.
std::vector<std::vector<float>> NearEdgeOnTriangles(uint32_t seed, int32_t count)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> xy(-0.8, 0.8), z(-6.0, -2.0), size(-0.3, 0.3), unit(0, 1);
    std::uniform_real_distribution<double> exponent(-7, -3);
    std::vector<std::vector<float>> triangles;
    while (static_cast<int32_t>(triangles.size()) < count) {
        const double p0[3] = {xy(random), xy(random), z(random)};
        const double a[3] = {size(random), size(random), size(random)};
        // w runs from the first corner to the eye. m = a x w is then the normal of the plane that
        // holds the eye and the first two corners.
        const double w[3] = {-p0[0], -p0[1], 1 - p0[2]};
        const double m[3] = {a[1] * w[2] - a[2] * w[1], a[2] * w[0] - a[0] * w[2], a[0] * w[1] - a[1] * w[0]};
        const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // A short m means that a points almost at the eye or is very short itself, and m / ml
        // would be unreliable.
        if (ml < 1e-2)
            continue;
        // Dividing by the length of w limits the shift towards the eye to 0.3 * 0.3 = 0.09,
        // however far away the triangle is.
        const double s = unit(random), t = 0.3 * size(random) / wl;
        // The exponent is drawn evenly, so offsets around 1e-6 are as frequent as those around
        // 1e-4, and the sign puts the corner on either side.
        const double h = (unit(random) < 0.5 ? -1 : 1) * std::pow(10.0, exponent(random));
        std::vector<float> p(9);
        // The terms in a and w stay in the plane through the eye, so h alone takes the triangle
        // off edge-on. Rounding to float near z = -6 can move a value by about 2.4e-7, which may
        // outweigh the smallest offsets.
        for (int k = 0; k < 3; ++k) {
            p[k] = static_cast<float>(p0[k]);
            p[3 + k] = static_cast<float>(p0[k] + a[k]);
            p[6 + k] = static_cast<float>(p0[k] + s * a[k] + t * w[k] + h * m[k] / ml);
        }
        triangles.push_back(p);
    }
    return triangles;
}

// Per batch, the eye and which triangles the culling kept.
struct CullRecord
{
    float eye[3];
    std::vector<bool> visible;
    std::vector<MeshTriangle> planes;
    std::vector<float> vectorDistance; // n16 . e / 32760 - d, with the triangle blocks' normals
};

// Set by Culls while its frame is drawn and null otherwise. The recorder writes through it
// unchecked, so a CCullRecorder must not cull at any other time.
std::vector<CullRecord> *g_culls = nullptr;

// Runs the culling of the pipeline it derives from and notes the outcome for each batch. The
// culling result itself is not altered, so the frame goes on as usual.
template <class Base> class CCullRecorder : public Base
{
  public:
    void CullBatch(CMeshBatch *batch, const float *eyePoint) override
    {
        // Four entries more than there are triangles leave room for the spare lanes of the last
        // block.
        std::vector<int32_t> list(static_cast<size_t>(batch->triangleCount) + 4);
        int32_t *kept = batch->visibleTriangles;
        // The batch is lent this list so that the culling writes down which triangles it kept. The
        // old pointer is put back straight after, before the list goes out of scope.
        batch->visibleTriangles = list.data();
        Base::CullBatch(batch, eyePoint);
        batch->visibleTriangles = kept;
        CullRecord r{{eyePoint[0], eyePoint[1], eyePoint[2]}, {}, {}, {}};
        r.visible.assign(static_cast<size_t>(batch->triangleCount), false);
        // Spare lanes count as visible too. An index that is listed twice just sets the same flag
        // again.
        for (int32_t i = 0; i < this->GetVisibleCount(); ++i)
            r.visible[static_cast<size_t>(list[static_cast<size_t>(i)])] = true;
        r.planes.assign(batch->triangles, batch->triangles + batch->triangleCount);
        // The scalar pipeline has no vector batches, so this part must not even be compiled for
        // it, and its vectorDistance stays empty.
        if constexpr (std::is_base_of_v<CMeshRendererSSE, Base>) {
            const VectorBatch *vb = this->FindVectorBatch(batch);
            for (int32_t i = 0; vb && i < batch->triangleCount; ++i) {
                const uint8_t *block =
                    vb->triangleBlocks + static_cast<size_t>(i / 4) * ZRENDER_TRIANGLE_BLOCK_BYTES;
                // Triangle 5 is lane 1 of block 1. Its normal words lie at bytes 18, 26 and 34,
                // since the three rows of four 16-bit values start at 16, 24 and 32.
                const int lane = i % 4;
                int16_t n[3];
                for (int c = 0; c < 3; ++c)
                    std::memcpy(&n[c], block + 16 + 8 * c + 2 * lane, 2);
                // Uses the shortened 16-bit normal that the vector culling works with, but
                // computes in double, so the distance shows that culling's own view without
                // further rounding.
                const double v = n[0] * double(eyePoint[0]) + n[1] * double(eyePoint[1]) +
                                 n[2] * double(eyePoint[2]) - 32760.0 * batch->triangles[i].d;
                r.vectorDistance.push_back(static_cast<float>(v / 32760));
            }
        }
        g_culls->push_back(std::move(r));
    }
};

// Draws one frame with a recording pipeline and returns one record per culled batch, in drawing
// order.
std::vector<CullRecord> Culls(EPipeline pipeline, const std::vector<std::vector<float>> &triangles)
{
    std::vector<CullRecord> culls;
    g_culls = &culls;
    CRenderScene scene;
    // Static because only a lambda that captures nothing converts to the plain function pointer
    // the factory takes.
    static EPipeline chosen;
    chosen = pipeline;
    SetMeshDrawerFactory([]() -> CMeshDrawer * {
        if (chosen == EPipeline::SSE)
            return new CCullRecorder<CMeshRendererSSE>;
        if (chosen == EPipeline::SSE2)
            return new CCullRecorder<CMeshRendererSSE2>;
        return new CCullRecorder<CMeshRendererX87>;
    });
    CMaterialNode *m = scene.AddMaterial(4, BASE, 0);
    scene.SetMesh(triangles, m, true);
    scene.BeginFrame();
    scene.Draw();
    scene.device.RenderQueued();
    // The list is about to be handed to the caller, so the global must not keep pointing to it.
    g_culls = nullptr;
    InstallRenderSystem();
    return culls;
}

TEST(VectorPipeline, CullingDiffersOnlyOnNearlyEdgeOnTriangles)
{
    // The triangle blocks store 32760 * d lowered by 3, so the vector culling still keeps a
    // triangle whose eye distance is down to 3 / 32760, about 0.00009, behind the plane.
    constexpr double BAND = 3.0 / 32760;
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        auto triangles = NearEdgeOnTriangles(seed, 1500);
        const auto plain = RandomTriangles(seed, 300, -2);
        triangles.insert(triangles.end(), plain.begin(), plain.end());
        const std::vector<CullRecord> scalar = Culls(EPipeline::Scalar, triangles);
        ASSERT_FALSE(scalar.empty());
        for (EPipeline pipeline : {EPipeline::SSE, EPipeline::SSE2}) {
            const std::vector<CullRecord> vector = Culls(pipeline, triangles);
            // Both runs must cut the mesh into the same batches, or record b would not describe
            // the same triangles on both sides.
            ASSERT_EQ(scalar.size(), vector.size());
            int32_t differing = 0, inBand = 0;
            for (size_t b = 0; b < scalar.size(); ++b) {
                const CullRecord &s = scalar[b], &v = vector[b];
                ASSERT_EQ(s.visible.size(), v.visible.size());
                ASSERT_EQ(v.vectorDistance.size(), v.visible.size());
                for (size_t t = 0; t < s.visible.size(); ++t) {
                    const double distance = v.vectorDistance[t];
                    // Counted before the decisions are compared, so it includes triangles on which
                    // both cullings agree.
                    inBand += std::fabs(distance) <= BAND;
                    if (s.visible[t] == v.visible[t])
                        continue;
                    ++differing;
                    // The factor 1.001 leaves room for the distance having been stored as a float.
                    EXPECT_LE(std::fabs(distance), BAND * 1.001)
                        << "triangle " << t << " culled differently " << distance * 32760
                        << " / 32760 from edge-on";
                    // The vector culling leans towards drawing.
                    EXPECT_TRUE(v.visible[t]) << "triangle " << t;
                }
            }
            // The meshes put the tolerance to work.
            EXPECT_GT(inBand, 50);
            // If no decision differed, the checks in the loop would never run and the test would
            // prove nothing.
            EXPECT_GT(differing, 5);
        }
    }
}

// The software device, keeping the screen corners of every triangle it is
// handed (batches and queued triangles alike).
class CCapturingDevice : public CSoftwareDevice
{
  public:
    // Holds three x, y pairs in pixels per triangle. The list grows with each DrawLists call and
    // is not cleared here.
    std::vector<std::array<float, 6>> Triangles;

    // Notes the triangles first and then lets the software device draw the same lists, so the
    // picture is not affected.
    bool DrawLists(RenderBatch *batches, RenderNode *nodes) override
    {
        const SpanTarget &t = GetSpanTarget();
        // Turns a projected coordinate into pixels: with a centre of 80 and a half width of 80, an
        // x of -0.5 lands at 40.
        auto screen = [&](const float *v, float *out) {
            out[0] = t.viewCentreX + v[0] * t.viewHalfWidth;
            out[1] = t.viewCentreY + v[1] * t.viewHalfHeight;
        };
        for (RenderBatch *b = batches; b; b = b->next) {
            // The header counts the texture pair, but a batch with uvPosition set keeps it in an
            // array of its own, so the vertices lie two words closer.
            const int32_t stride = static_cast<int32_t>(b->stateBlock[0] & 31) - (b->uvPosition >= 0 ? 2 : 0);
            for (int32_t c = 0; c + 2 < b->cornerCount; c += 3) {
                std::array<float, 6> tri;
                for (int32_t k = 0; k < 3; ++k)
                    screen(b->vertices + static_cast<size_t>(b->corners[2 * (c + k) + 1]) * stride,
                           &tri[2 * k]);
                Triangles.push_back(tri);
            }
        }
        // The loop stops at the node without a successor, so that last node is not captured, while
        // the batch loop above takes its last batch too.
        for (RenderNode *n = nodes; n && n->next; n = n->next) {
            const uint32_t header = n->commands[0];
            // The leading colour words come before the first corner and must be skipped to reach
            // the coordinates.
            const size_t stride = header & 31, lead = (header >> 5) & 7;
            std::array<float, 6> tri;
            for (size_t k = 0; k < 3; ++k)
                screen(reinterpret_cast<const float *>(n->vertices + lead + k * stride), &tri[2 * k]);
            Triangles.push_back(tri);
        }
        return CSoftwareDevice::DrawLists(batches, nodes);
    }
};

constexpr int32_t IMAGE_W = 160, IMAGE_H = 120;

struct Picture
{
    std::vector<uint32_t> pixels;
    std::vector<std::array<float, 6>> triangles;
};

// Textures of many colours: smooth waves in each channel, so that a small
// shift of the coordinates or of the shading shows in the image.
std::unique_ptr<CTextureNode> WavyTexture(const char *name, uint32_t side, float phase)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t *p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
            // Each wave runs a whole number of periods across the side, so the texture continues
            // without a step where it repeats.
            const float a = 6.2831853f * static_cast<float>(x) / side,
                        b = 6.2831853f * static_cast<float>(y) / side;
            // The values stay between 8 and 248, so the conversion to a byte cannot overflow.
            p[0] = static_cast<uint8_t>(128 + 120 * std::sin(a + phase));
            p[1] = static_cast<uint8_t>(128 + 120 * std::cos(b - phase));
            p[2] = static_cast<uint8_t>(128 + 120 * std::sin(a + b + 2 * phase));
            p[3] = 255;
        }
    auto texture = std::make_unique<CTextureNode>(side, side, std::move(pixels));
    texture->SetName(name);
    return texture;
}

// The head as one surface whose triangles share their corners, so that the
// vertex normals, and with them the lighting, vary across every triangle:
// n x n quads around a centre at z, texture coordinates wrapping twice.
void SetSmoothHead(CRenderScene &scene, CMaterialNode *material, int n, float centreZ)
{
    // The mesh is created here, so the drawer factory must be set before this function is called.
    scene.mesh = new CMeshObject;
    scene.world.AddNode(scene.mesh);
    std::vector<float> points, uvs;
    for (int r = 0; r <= n; ++r)
        for (int s = 0; s <= n; ++s) {
            const float theta = 3.14159265f * r / n, phi = 6.2831853f * s / n;
            float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
            radius += 0.05f * std::sin(3 * theta) * std::cos(2 * phi);
            points.push_back(0.8f * radius * std::sin(theta) * std::sin(phi));
            points.push_back(1.1f * radius * std::cos(theta));
            points.push_back(centreZ + 0.9f * radius * std::sin(theta) * std::cos(phi));
            // Column n has points of its own with u = 2. If the last quads used column 0 instead,
            // u would run back to 0 across them.
            uvs.push_back(2.0f * s / n);
            uvs.push_back(2.0f * r / n);
        }
    CMeshPolygon *chain = nullptr, *tail = nullptr;
    // The same indices serve for points and texture coordinates, because both arrays are filled in
    // the same order.
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t corners[3] = {a, b, c};
        auto *polygon = new CMeshPolygon(3, true, corners, corners, 7, material, true);
        // The first polygon becomes both head and tail; later ones are appended at the tail, which
        // saves walking the chain each time.
        chain ? tail = tail->Append(polygon) : chain = tail = polygon;
    };
    for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
            // A row has n + 1 points. For n = 14, the quad at r = 1, s = 2 has the corners 17, 18,
            // 32 and 33.
            const uint32_t a = static_cast<uint32_t>(r * (n + 1) + s), b = a + 1, c = a + n + 1, d = c + 1;
            if (r > 0)
                add(a, c, b);
            if (r < n - 1)
                add(b, c, d);
        }
    scene.mesh->SetVertices(points.data(), static_cast<int32_t>(points.size() / 3));
    scene.mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
    scene.mesh->SetPolygons(chain);
    // The caller still owns the chain after SetPolygons and frees it through its head.
    delete chain;
    scene.mesh->RecomputeBoundingBox();
    // Comes last, once points, texture coordinates and polygons are all in place.
    scene.mesh->Update();
}

struct PictureOptions
{
    int32_t Width = IMAGE_W;
    int32_t Height = IMAGE_H;
    bool WavyTextures = false;
    // Zero draws the triangle list; a positive value is the number of rows and columns and makes
    // DrawPicture ignore the list.
    int SmoothHeadGrid = 0; // draws the smooth head instead of the triangles
    float SmoothHeadZ = -3;
};

Picture DrawPicture(EPipeline pipeline, const SceneSpec &spec,
                    const std::vector<std::vector<float>> &triangles, const PictureOptions &options = {})
{
    const int32_t width = options.Width, height = options.Height;
    const bool wavyTextures = options.WavyTextures;
    CRenderScene scene;
    // As in Draw, the choice and the factory come before the mesh is created.
    g_pipeline = pipeline;
    SetMeshDrawerFactory(CreateChosenPipeline);
    CMaterialNode *m = scene.AddMaterial(spec.Shading, spec.Textures, spec.Transparency);
    if (wavyTextures) {
        // The phase becomes 1, 2 and 3, so that the three textures differ and a mix-up between
        // them shows in the picture.
        float phase = 0;
        for (const char *name : {"base", "environment", "bump"}) {
            // The scene owns the textures. The material is given a raw pointer, so they have to
            // live until the frame is drawn.
            scene.textures.push_back(WavyTexture(name, 64, phase += 1.0f));
            m->ResolveTexture(scene.textures.back().get());
        }
    }
    if (options.SmoothHeadGrid > 0)
        SetSmoothHead(scene, m, options.SmoothHeadGrid, options.SmoothHeadZ);
    else
        scene.SetMesh(triangles, m, true);
    InstallRenderSystem();
    // The picture is drawn on this device and not on scene.device, so the frame, the queue entries
    // and the view matrix are set up by hand around the mesh's Draw.
    CCapturingDevice device;
    EXPECT_TRUE(device.Init());
    EXPECT_TRUE(device.SetSize(width, height));
    device.SetCamera(&scene.camera);
    device.BeginFrame();
    CRenderQueue &queue = device.GetQueue();
    CRenderPool *opaque = queue.NewEntry();
    CRenderPool *transparent = queue.NewEntry();
    transparent->mode = ZRENDER_SORT_DEPTH;
    transparent->flag = 1;
    float view[16];
    device.PrepareView(view);
    scene.mesh->Draw(&device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                     reinterpret_cast<uintptr_t>(view));
    EXPECT_TRUE(device.RenderQueued());
    Picture p;
    // The frame memory belongs to the local device, so its pixels are copied before the device
    // goes.
    p.pixels.assign(device.GetFrame(), device.GetFrame() + static_cast<size_t>(width) * height);
    p.triangles = std::move(device.Triangles);
    return p;
}

// Marks the pixels whose square lies within one pixel of an edge of any of
// the triangles.
void MarkEdges(const std::vector<std::array<float, 6>> &triangles, std::vector<bool> &mask,
               int32_t width = IMAGE_W, int32_t height = IMAGE_H)
{
    for (const auto &t : triangles)
        for (int e = 0; e < 3; ++e) {
            // Edge e joins corner e to the next one. For e = 2 the indices 6 and 7 wrap to 0 and
            // 1, which closes the triangle.
            const double ax = t[2 * e], ay = t[2 * e + 1], bx = t[(2 * e + 2) % 6], by = t[(2 * e + 3) % 6];
            // Only pixels near the edge are visited. Two pixels of margin exceed the 1.7072 tested
            // below, and an edge wholly off the picture gives an empty range.
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx))) - 2);
            const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(ax, bx))) + 2);
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by))) - 2);
            const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(ay, by))) + 2);
            const double dx = bx - ax, dy = by - ay, ll = dx * dx + dy * dy;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    // The place of the nearest point on the edge, held between its ends. An edge
                    // of length zero would divide by zero, so its first end is used.
                    const double u =
                        ll > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / ll, 0.0, 1.0) : 0;
                    const double qx = ax + u * dx - px, qy = ay + u * dy - py;
                    // One pixel from the pixel's square: its centre within 1 + half a diagonal.
                    if (qx * qx + qy * qy <= 1.7072 * 1.7072)
                        mask[static_cast<size_t>(y) * width + x] = true;
                }
        }
}

// Pixels within one pixel of an edge of the scalar pipeline's triangles or
// of the slivers less than a pixel thick that only the vector culling keeps.
std::vector<bool> EdgeMask(const Picture &scalar, const Picture &vector, int32_t width = IMAGE_W,
                           int32_t height = IMAGE_H)
{
    std::vector<bool> edges(scalar.pixels.size(), false);
    MarkEdges(scalar.triangles, edges, width, height);
    std::vector<std::array<float, 6>> slivers;
    for (const auto &t : vector.triangles) {
        // Twice the triangle's area in pixels, from the cross product of two sides.
        const double area2 = std::fabs((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1]));
        double longest = 0;
        for (int e = 0; e < 3; ++e)
            longest = std::max<double>(
                longest, std::hypot(t[(2 * e + 2) % 6] - t[2 * e], t[(2 * e + 3) % 6] - t[2 * e + 1]));
        // Doubled area divided by the longest side is the thickness. For (0, 0), (10, 0), (5, 0.8)
        // it is 8 / 10, less than a pixel. A spare lane shrunk to a point gives 0 < 0 and is not
        // added.
        if (area2 < longest)
            slivers.push_back(t);
    }
    MarkEdges(slivers, edges, width, height);
    return edges;
}

class VectorPipelineImages : public ::testing::TestWithParam<SceneSpec>
{
};

// Compares whole pictures. Any difference must lie in the edge mask, which leaves out the places
// where rounding or an extra sliver may change a pixel's coverage.
TEST_P(VectorPipelineImages, DifferFromTheScalarOnesOnlyAlongTriangleEdges)
{
    const SceneSpec &spec = GetParam();
    auto random = NearEdgeOnTriangles(21, 200);
    const auto plain = RandomTriangles(22, 60, spec.NearZ);
    random.insert(random.end(), plain.begin(), plain.end());
    const std::pair<const char *, std::vector<std::vector<float>>> meshes[] = {{"head", HeadTriangles(24)},
                                                                               {"random", random}};
    for (const auto &[name, triangles] : meshes) {
        SCOPED_TRACE(name);
        const Picture scalar = DrawPicture(EPipeline::Scalar, spec, triangles);
        ASSERT_FALSE(scalar.triangles.empty());
        int32_t covered = 0;
        for (uint32_t p : scalar.pixels)
            covered += p != 0;
        // At 160 x 120 the limit is 384 pixels. A mesh that barely showed would make the
        // comparison below empty.
        EXPECT_GT(covered, IMAGE_W * IMAGE_H / 50) << "the mesh hardly shows";
        for (EPipeline pipeline : {EPipeline::SSE, EPipeline::SSE2}) {
            SCOPED_TRACE(pipeline == EPipeline::SSE ? "SSE" : "SSE2");
            const Picture vector = DrawPicture(pipeline, spec, triangles);
            const std::vector<bool> edges = EdgeMask(scalar, vector);
            int32_t inside = 0;
            // The counter is the last condition, so it rises only for differing pixels off the
            // edges. All of them are counted, but only the first five are reported.
            for (size_t i = 0; i < scalar.pixels.size(); ++i)
                if (scalar.pixels[i] != vector.pixels[i] && !edges[i] && ++inside <= 5)
                    ADD_FAILURE() << "pixel (" << i % IMAGE_W << ", " << i / IMAGE_W << ") " << std::hex
                                  << scalar.pixels[i] << " vs " << vector.pixels[i]
                                  << " away from every edge";
            EXPECT_EQ(inside, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VectorPipelineImages, ::testing::ValuesIn(SCENES),
                         [](const auto &info) { return std::string(info.param.Name); });

// Scenes whose lighting and textures reach the frame with many colours:
// lit, textured, environment-mapped and light-space materials over the head,
// and a lit textured mesh cut by the near plane.
struct ShadedScene
{
    SceneSpec Spec;
    // True draws the smooth head with shared corners; false draws random triangles within the
    // limits of Spec.
    bool Head;
};

const ShadedScene SHADED[] = {
    {{"Lit", 4, NONE, 0, true, true, -2}, true},
    {{"FlatLit", 3, NONE, 0, true, true, -2}, true},
    {{"LitTextured", 4, BASE, 0, true, true, -2}, true},
    {{"Environment", 4, ENV, 0, true, true, -2}, true},
    {{"LitTexturedEnvironment", 4, BOTH, 0, true, true, -2}, true},
    {{"LightSpace", 5, NONE, 0, true, true, -2}, true},
    {{"LightSpaceTextured", 5, BOTH, 0, true, true, -2}, true},
    {{"LightSpaceTranslucent", 5, BASE, 0.5f, true, true, -2}, true},
    {{"NearPlaneLitTextured", 4, BOTH, 0, true, true, 0.95f}, false},
};

// GoogleTest finds this function through the type's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const ShadedScene &scene, std::ostream *out)
{
    *out << scene.Spec.Name;
}

class VectorPipelineShading : public ::testing::TestWithParam<ShadedScene>
{
};

// Looks at the colours inside the triangles. Wavy textures and the smoothly lit head make small
// errors in the vertex values visible, which one flat colour would hide.
TEST_P(VectorPipelineShading, MatchesTheScalarColoursAwayFromEdges)
{
    constexpr int32_t W = 320, H = 240;
    const ShadedScene &scene = GetParam();
    BuildRampTables();
    const auto triangles =
        scene.Head ? std::vector<std::vector<float>>{} : RandomTriangles(31, 120, scene.Spec.NearZ);
    PictureOptions options;
    options.Width = W;
    options.Height = H;
    options.WavyTextures = true;
    // A grid of 14 gives 14 * (2 * 14 - 2) = 364 triangles, large enough to leave many pixels away
    // from the edges.
    options.SmoothHeadGrid = scene.Head ? 14 : 0;
    const Picture scalar = DrawPicture(EPipeline::Scalar, scene.Spec, triangles, options);
    std::vector<uint32_t> colours;
    // Only covered pixels count, and the top byte is cut off so that it cannot make two equal
    // colours look different.
    for (uint32_t p : scalar.pixels)
        if (p != 0)
            colours.push_back(p & 0xFFFFFFu);
    // Sorted first because unique removes only neighbouring duplicates.
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    // The shading and the textures reach the frame.
    ASSERT_GT(colours.size(), 100u);
    for (EPipeline pipeline : {EPipeline::SSE, EPipeline::SSE2}) {
        SCOPED_TRACE(pipeline == EPipeline::SSE ? "SSE" : "SSE2");
        const Picture vector = DrawPicture(pipeline, scene.Spec, triangles, options);
        const std::vector<bool> edges = EdgeMask(scalar, vector, W, H);
        int32_t inside = 0, differing = 0, worst = 0;
        for (size_t i = 0; i < scalar.pixels.size(); ++i) {
            // Pixels that the scalar picture leaves empty are passed over, so inside counts
            // covered pixels alone.
            if (edges[i] || scalar.pixels[i] == 0)
                continue;
            ++inside;
            int32_t d = 0;
            // Takes the largest difference over the three low bytes: 0x804020 against 0x7F4022
            // gives 1, 0 and 2, so d is 2.
            for (int shift : {0, 8, 16})
                d = std::max(d, std::abs(static_cast<int32_t>((scalar.pixels[i] >> shift) & 255) -
                                         static_cast<int32_t>((vector.pixels[i] >> shift) & 255)));
            differing += d != 0;
            worst = std::max(worst, d);
        }
        // The vertex values agree within 1e-5: a ramp or texel index may
        // flip by one on a few pixels, nothing more. A tenth more intensity,
        // light-space or environment value changes nearly every pixel.
        EXPECT_GT(inside, 4000);
        // At most one pixel in 200 may differ: 25 when 5000 are compared.
        EXPECT_LE(differing, inside / 200) << "of " << inside << " pixels away from edges, worst " << worst;
        EXPECT_LE(worst, 8) << differing << " of " << inside << " pixels differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VectorPipelineShading, ::testing::ValuesIn(SHADED),
                         [](const auto &info) { return std::string(info.param.Spec.Name); });

// A vector pipeline driven on a hand-made batch.
class CHandVector : public CMeshRendererSSE2
{
  public:
    // The blocks are built from the batch right here, so the batch has to be filled in before this
    // object is made.
    CHandVector(CMeshBatch *batch)
    {
        batches = batch;
        BuildVectorBatches();
    }
    // Lets go of the batch before the base destructor runs, because the batch belongs to the test.
    ~CHandVector() override { batches = nullptr; }
};

// A pipeline whose transform stage is driven directly: identity clip matrix,
// so that the points are given in clip space, and every vertex used.
template <class Base> class COpenTransform : public Base
{
  public:
    std::vector<float> Records;
    std::vector<uint8_t> Codes;

    // Stands in for the steps before the transform stage: it sets the light, the axes, the eye and
    // the record layout, and then calls TransformBatch once. The batch and its flags must be
    // complete.
    void Run(CMeshBatch *batch, CRenderDevice *d, bool withCodes)
    {
        this->batches = batch;
        // Only the vector pipelines read their vertices from blocks, which have to exist before
        // TransformBatch.
        if constexpr (std::is_base_of_v<CMeshRendererSSE, Base>)
            this->BuildVectorBatches();
        this->device = d;
        // The three vectors have length 1 and are perpendicular to each other, for example 0.36 *
        // 0.8 - 0.48 * 0.6 = 0. None of them is a coordinate axis, so a swapped component changes
        // the result.
        const float light[3] = {0.36f, 0.48f, 0.8f}, axis0[3] = {0.8f, -0.6f, 0},
                    axis1[3] = {0.48f, 0.64f, -0.6f};
        std::copy(light, light + 3, this->light);
        std::copy(axis0, axis0 + 3, this->lightAxis0);
        std::copy(axis1, axis1 + 3, this->lightAxis1);
        const float eye[3] = {0.1f, -0.2f, 1.5f}, viewX[3] = {-1, 0, 0}, viewY[3] = {0, -1, 0};
        std::copy(eye, eye + 3, this->eye);
        std::copy(viewX, viewX + 3, this->viewX);
        std::copy(viewY, viewY + 3, this->viewY);
        const uint32_t flags = batch->flags;
        this->stride =
            3 + ((flags & ZRENDER_BATCH_INTENSITY) ? 1 : 0) + ((flags & ZRENDER_BATCH_LIGHTSPACE) ? 4 : 0);
        // Set whether or not the environment flag is given, and before the two environment words
        // are added to the stride.
        this->envOffset = this->stride;
        if (flags & ZRENDER_BATCH_ENVIRONMENT)
            this->stride += 2;
        // One bit per vertex, all set, takes the place of the culling. For 195 vertices this makes
        // 6 + 1 = 7 words.
        this->vertexBits.assign(static_cast<size_t>(batch->vertexCount >> 5) + 1, 0xFFFFFFFFu);
        // The filler shows up any word that one pipeline writes and another leaves alone.
        Records.assign(static_cast<size_t>(batch->vertexCount) * this->stride, -7.0f);
        // Without outcodes every entry must keep this value, which the comparison of the code
        // arrays then checks as well.
        Codes.assign(static_cast<size_t>(batch->vertexCount), 0xEE);
        this->TransformBatch(batch, Records.data(), withCodes ? Codes.data() : nullptr);
        // The batch belongs to the caller, so the pipeline must not hold on to it after the run.
        this->batches = nullptr;
    }
    ~COpenTransform() override { this->batches = nullptr; }
};

TEST(VectorPipeline, TransformsEveryRecordLayoutAndOutcodeAsTheScalarPipeline)
{
    // Points on every side of the view and on its borders (|x| = |z|, the
    // near plane, z = -1), between them and inside; 4k + 3 of them so that
    // the last block is partly filled.
    std::vector<float> points;
    // Seven x values, seven z values and four y values make 196 points.
    const float xs[] = {-3, -1, -0.5f, 0, 0.25f, 1, 3},
                zs[] = {-60, -1.0f, -1.5f, -0.5f, -0.001f, -0.0005f, 0.5f};
    for (float z : zs)
        for (float x : xs)
            for (float y : {-0.75f * std::fabs(z), std::fabs(z), 0.1f, -2.0f}) {
                // Scaling x by |z| puts the values -1 and 1 exactly on the side planes at every
                // depth.
                points.insert(points.end(), {x * std::fabs(z), y, z});
                // The normals differ from point to point and are brought to length 1 below, so
                // that the lighting words take many values.
                const float n[3] = {x - 0.3f * y, y + 0.2f, -z * 0.7f + 0.1f};
                const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                points.insert(points.end(), {n[0] / l, n[1] / l, n[2] / l});
            }
    // Takes points off the end until three are left over: 196 becomes 195, or 48 full blocks and
    // one with three vertices.
    while (points.size() / 6 % 4 != 3)
        points.resize(points.size() - 6);
    CRecordingDevice device;
    device.Init();
    device.SetZNear(-0.001f);
    device.LightScale = 0.5f;
    device.LightOffset = 0.5f;
    CMaterialNode material;
    material.Update();
    int32_t outside = 0;
    // The three low bits switch intensity, light space and environment, so all eight record
    // layouts are run, each with and without outcodes.
    for (uint32_t flags = 0; flags < 8; ++flags)
        for (bool withCodes : {false, true}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << (withCodes ? " with outcodes" : ""));
            CMeshBatch batch;
            batch.material = &material;
            batch.vertexCount = static_cast<int32_t>(points.size() / 6);
            batch.vertices = new float[points.size()];
            std::copy(points.begin(), points.end(), batch.vertices);
            // The transform stage needs no triangles, since the vertices are marked directly.
            batch.triangleCount = 0;
            batch.flags = ((flags & 1) ? ZRENDER_BATCH_INTENSITY : 0) |
                          ((flags & 2) ? ZRENDER_BATCH_LIGHTSPACE : 0) |
                          ((flags & 4) ? ZRENDER_BATCH_ENVIRONMENT : 0);
            COpenTransform<CMeshRendererX87> scalar;
            scalar.Run(&batch, &device, withCodes);
            COpenTransform<CMeshRendererSSE> sse;
            sse.Run(&batch, &device, withCodes);
            COpenTransform<CMeshRendererSSE2> sse2;
            sse2.Run(&batch, &device, withCodes);
            // The floats per vertex, from 3 with no flags to 10 with all three; used to name the
            // failing vertex and word.
            const size_t words = scalar.Records.size() / static_cast<size_t>(batch.vertexCount);
            for (const auto *vector : {&sse.Records, &sse2.Records}) {
                ASSERT_EQ(vector->size(), scalar.Records.size());
                for (size_t i = 0; i < vector->size(); ++i) {
                    const float a = scalar.Records[i], b = (*vector)[i];
                    ASSERT_LE(std::fabs(a - b), 1e-5f * std::max(std::fabs(a), std::fabs(b)) + 1e-7f)
                        << "vertex " << i / words << " word " << i % words << ": " << a << " vs " << b;
                }
            }
            // Outcodes must agree exactly, also for points on a border, because they decide which
            // triangles are clipped.
            EXPECT_EQ(sse.Codes, scalar.Codes);
            EXPECT_EQ(sse2.Codes, scalar.Codes);
            // Runs without outcodes leave the filler 0xEE, which must not be taken for a point
            // outside.
            for (uint8_t c : scalar.Codes)
                outside += c != ZRENDER_INSIDE && c != 0xEE;
        }
    // Every side is met.
    EXPECT_GT(outside, 100);
}

TEST(VectorPipeline, CullingLeansTowardsDrawingNearlyEdgeOnTriangles)
{
    // Plane z = d with normal +z, seen from (0, 0, 1): n . e - d = 1 - d.
    struct Case
    {
        float d;
        bool scalarVisible;
        bool vectorVisible;
    };
    const Case cases[] = {
        {1.0f, true, true},      // exactly edge-on
        {1.00005f, false, true}, // 5e-5 behind: within the vector tolerance
        {1.001f, false, false},  // clearly behind
        {0.999f, true, true},
    };
    // In units of 1 / 32760 the distances are 0, about -1.6, about -32.8 and about 32.8. The
    // vector culling keeps everything down to -3, so the second case alone is judged differently.
    for (const Case &c : cases) {
        CMaterialNode material;
        CMeshBatch batch;
        batch.material = &material;
        batch.vertexCount = 3;
        batch.vertices = new float[18]();
        batch.triangleCount = 1;
        // One triangle and four zeroed spare entries.
        batch.triangles = new MeshTriangle[5]();
        batch.triangles[0] = {c.d, 0, 0, 1, {{0, 0}, {1, 1}, {2, 2}}};
        // Room for four triangles although there is one, because the vector culling reports whole
        // blocks.
        batch.visibleCorners = new uint16_t[4 * 6];
        const float eye[3] = {0, 0, 1};
        CMeshRendererX87 scalar;
        scalar.CullBatch(&batch, eye);
        EXPECT_EQ(scalar.GetVisibleCount(), c.scalarVisible ? 1 : 0) << c.d;
        // Made after the batch is filled, since its constructor copies the vertices and planes
        // into blocks.
        CHandVector vector(&batch);
        ASSERT_NE(vector.FindVectorBatch(&batch), nullptr);
        vector.CullBatch(&batch, eye);
        // The three spare lanes follow the one triangle.
        EXPECT_EQ(vector.GetVisibleCount(), c.vectorVisible ? 4 : 0) << c.d;
        if (c.vectorVisible) {
            // Vertex 2 is named only by the last corner, so the marking must have reached every
            // corner.
            EXPECT_TRUE(vector.IsVertexUsed(2));
        }
    }
}

TEST(VectorPipeline, BlocksAreAlignedAndPaddedWithTheLastElement)
{
    CMaterialNode material;
    CMeshBatch batch;
    batch.material = &material;
    batch.vertexCount = 5;
    batch.vertices = new float[30];
    // Each float equals its own index, so a value found in a block tells where it came from:
    // vertex v holds 6v to 6v + 5.
    for (int i = 0; i < 30; ++i)
        batch.vertices[i] = static_cast<float>(i);
    batch.triangleCount = 5;
    batch.triangles = new MeshTriangle[9]();
    for (int t = 0; t < 5; ++t)
        batch.triangles[t] = {0.5f * t,
                              0.6f,
                              -0.8f,
                              0.0f,
                              {{uint16_t(t), uint16_t(t)}, {uint16_t(t + 1), 1}, {2, uint16_t(t % 5)}}};
    // Five triangles fill two blocks, so there must be room for eight.
    batch.visibleCorners = new uint16_t[8 * 6];
    CHandVector vector(&batch);
    const VectorBatch *vb = vector.FindVectorBatch(&batch);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->vertexBlockCount, 2);
    EXPECT_EQ(vb->triangleBlockCount, 2);
    // Aligned SSE loads need addresses that are multiples of 16, which an alignment of 32
    // includes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vb->vertexBlocks) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vb->triangleBlocks) % 32, 0u);
    // Vertex 4 fills lanes 0-3 of the second block: x of lane 3 is vertex 4's x.
    EXPECT_EQ(vb->vertexBlocks[24 + 3], 24.0f);
    // A vertex block has six rows (x, y, z and the normal) of four lanes, 24 floats in all. Row 5
    // starts at 20, so this is nz of lane 3, the value 29 of vertex 4.
    EXPECT_EQ(vb->vertexBlocks[24 + 20 + 3], 29.0f); // nz
    EXPECT_EQ(vb->vertexBlocks[4 + 1], 7.0f);        // y of vertex 1
    const uint8_t *second = vb->triangleBlocks + ZRENDER_TRIANGLE_BLOCK_BYTES;
    float d;
    std::memcpy(&d, second + 4 * 3, 4);
    // Triangle 4 has d = 0.5 * 4 = 2, stored as 65520 - 3 = 65517. The 3 taken off is the
    // tolerance that makes the vector culling lean towards drawing.
    EXPECT_EQ(d, 32760.0f * 2.0f - 3.0f); // lane 3 repeats triangle 4's plane
    int16_t nx, ny;
    std::memcpy(&nx, second + 16 + 2 * 3, 2);
    std::memcpy(&ny, second + 24 + 2 * 3, 2);
    // Normals are stored as 16-bit values scaled by 32760, here 19656 and -26208.
    EXPECT_EQ(nx, static_cast<int16_t>(32760.0f * 0.6f));
    EXPECT_EQ(ny, static_cast<int16_t>(32760.0f * -0.8f));
    uint16_t corners[6];
    std::memcpy(corners, second + 40 + 12 * 3, 12);
    // The indices follow the planes from byte 40, 12 bytes per lane. Triangle 4 starts with the
    // corner (4, 4), and the spare lane repeats it three times, so it covers no area.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(corners[2 * c], 4);
        EXPECT_EQ(corners[2 * c + 1], 4);
    }
}

// Tries the four combinations of permissions. A pipeline is used only when the processor has the
// instructions and the setting allows them, and SSE2 goes before SSE.
TEST(VectorPipeline, RenderSystemChoosesByProbeAndPermission)
{
    // The expected classes are derived from the same probe, so the test holds on processors with
    // and without these instructions.
    const CCpuInfo probe = ProbeCpu();
    struct Case
    {
        uint8_t sse2, sse;
    };
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        CRenderSystemBase system;
        system.SetSSE2Allowed(c.sse2);
        system.SetSSEAllowed(c.sse);
        std::unique_ptr<CMeshRenderer> r(system.CreateMeshRenderer());
        const bool sse2 = probe.hasSSE2 && c.sse2;
        // SSE is the second choice, so it is expected only when SSE2 is missing or not allowed.
        const bool sse = !sse2 && probe.hasSSE && c.sse;
        EXPECT_EQ(dynamic_cast<CMeshRendererSSE2 *>(r.get()) != nullptr, sse2);
        // The SSE2 renderer derives from the SSE one, and both derive from the scalar one. This
        // cast therefore succeeds for either vector renderer, and the last one succeeds in every
        // case.
        EXPECT_EQ(dynamic_cast<CMeshRendererSSE *>(r.get()) != nullptr, sse2 || sse);
        EXPECT_NE(dynamic_cast<CMeshRendererX87 *>(r.get()), nullptr);
    }
}

} // namespace

/*
 * Feeds queued triangles to the primitive clipper and examines what remains in the layer. The
 * fixture plays the producer: Add computes an outcode for each vertex, stores the words in the
 * form that code calls for and links the node, after which Clip passes node, codes and layer on.
 * Triangles then undoes the projection, so results can be checked in the space of the input. Fixed
 * cases cover a kept, a dropped and a split triangle, and a random run compares areas with an
 * independent clip in double precision.
 */
#include "clipper.h"
#include "recordingdevice.h"
#include "renderqueue.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The view volume runs from this z down to -1, with |x| and |y| at most -z. The fixture hands the
// same value to its clipper, so outcodes, clipper and reference agree on the near plane.
constexpr float NEAR_Z = -0.001f;

// Sets one bit for each plane the point lies beyond; a point on a plane counts as inside. Behind
// the eye the side tests overlap: (0, 0, 0.2) is both less than z and greater than -z in x and y,
// so it gets 1 + 2 + 4 + 8 + 16 = 31.
uint8_t OutcodeOf(const float *p)
{
    uint8_t c = 0;
    if (p[0] < p[2])
        c |= 1;
    if (p[0] > -p[2])
        c |= 2;
    if (p[1] < p[2])
        c |= 4;
    if (p[1] > -p[2])
        c |= 8;
    if (p[2] > NEAR_Z)
        c |= 16;
    else if (p[2] < -1)
        c |= 32;
    // Inside gets a bit of its own rather than zero, so users of the codes mask with 63 to ask
    // whether a vertex is outside.
    return c ? c : 64;
}

// A layer holding one queued triangle of stride 5 (position and two
// attributes) after one per-primitive word.
struct ClipFixture
{
    CRenderQueue queue;
    // Must be declared after queue, since members are initialised in order of declaration and this
    // one comes from the queue.
    CRenderPool *layer = queue.NewEntry();
    CPrimitiveClipper clipper;
    // Five floats per vertex in the low bits and one leading word from bit 5 up. Nodes keep the
    // address of this member, so it must live as long as they do.
    uint32_t header = 5 | 1 << 5;
    RenderNode *node = nullptr;
    uint8_t codes[3] = {0, 0, 0};

    ClipFixture() { clipper.SetNearZ(NEAR_Z); }

    void Add(const std::array<std::array<float, 5>, 3> &vertices)
    {
        node = layer->Alloc(1);
        layer->Append(node);
        uint32_t *words = layer->TakeWords(16);
        words[0] = 0xC0FFEE;
        for (int k = 0; k < 3; ++k) {
            float v[5];
            std::copy(vertices[k].begin(), vertices[k].end(), v);
            codes[k] = OutcodeOf(v);
            // Inside vertices are stored projected, as x/z, y/z and 1/z: (0.1, 0, -0.5) becomes
            // (-0.2, 0, -2). The others stay as they are, since their z may be zero or positive.
            // Attributes are not divided in either case.
            if (codes[k] == 64) {
                const float w = 1 / v[2];
                v[0] *= w;
                v[1] *= w;
                v[2] = w;
            }
            for (int i = 0; i < 5; ++i)
                words[1 + k * 5 + i] = FloatWord(v[i]);
        }
        node->commands = &header;
        node->vertices = words;
    }
    RenderNode *Clip() { return clipper.ClipPrimitive(node, codes, layer); }

    // Every triangle of the layer: three un-projected vertices of 5 floats.
    std::vector<std::array<std::array<double, 5>, 3>> Triangles()
    {
        std::vector<std::array<std::array<double, 5>, 3>> out;
        // The list ends in a node without a successor, which carries no triangle and is not read.
        for (RenderNode *n = layer->First(); n->next; n = n->next) {
            EXPECT_EQ(n->commands, &header);
            EXPECT_EQ(n->vertices[0], 0xC0FFEEu);
            std::array<std::array<double, 5>, 3> t;
            for (int k = 0; k < 3; ++k) {
                for (int i = 0; i < 5; ++i)
                    t[k][i] = WordFloat(n->vertices[1 + k * 5 + i]);
                // Every vertex must be projected by now, including those that were queued raw, so
                // the inversion applies to all three alike.
                const double z = 1 / t[k][2];
                t[k][0] *= z;
                t[k][1] *= z;
                t[k][2] = z;
            }
            out.push_back(t);
        }
        return out;
    }
};

TEST(Clipper, InsideTriangleIsUntouched)
{
    ClipFixture f;
    f.Add({{{0, 0, -0.5f, 1, 2}, {0.1f, 0, -0.5f, 3, 4}, {0, 0.1f, -0.5f, 5, 6}}});
    std::vector<uint32_t> before(f.node->vertices, f.node->vertices + 16);
    EXPECT_EQ(f.Clip(), f.node);
    // Compares the words bit for bit: even an exact-looking round trip through the projection
    // could change the last digits.
    EXPECT_EQ(std::vector<uint32_t>(f.node->vertices, f.node->vertices + 16), before);
    EXPECT_EQ(f.layer->CountNodes(), 1);
}

TEST(Clipper, TriangleBeyondTheFarPlaneIsUnlinked)
{
    ClipFixture f;
    f.Add({{{0, 0, -0.5f, 0, 0}, {0, 0, -0.5f, 0, 0}, {0, 0, -0.5f, 0, 0}}});
    RenderNode *kept = f.node;
    f.Add({{{0, 0, -2, 0, 0}, {0.1f, 0, -3, 0, 0}, {0, 0.1f, -4, 0, 0}}});
    f.Add({{{0, 0, -0.5f, 0, 0}, {0, 0, -0.5f, 0, 0}, {0, 0, -0.5f, 0, 0}}});
    RenderNode *far = f.layer->First()->next;
    // Add leaves node and codes describing the last triangle, so both are pointed back at the
    // middle one before clipping.
    f.node = far;
    f.codes[0] = f.codes[1] = f.codes[2] = 32;
    EXPECT_EQ(f.Clip(), far);
    EXPECT_EQ(f.layer->CountNodes(), 2);
    // The removal has to mend the backward link as well as the forward one.
    EXPECT_EQ(kept->next->prev, kept);
}

TEST(Clipper, OneVertexBeforeTheNearPlaneMakesAQuadrilateral)
{
    EXPECT_FLOAT_EQ(CPrimitiveClipper().GetNearZ(), -0.001f);
    ClipFixture f;
    EXPECT_FLOAT_EQ(f.clipper.GetNearZ(), NEAR_Z);
    f.Add({{{0, 0, 0.2f, 0, 0}, {-0.1f, -0.1f, -0.5f, 1, 0}, {0.1f, -0.1f, -0.5f, 0, 1}}});
    f.Clip();
    ASSERT_EQ(f.layer->CountNodes(), 2);
    // The bound leaves a thousandth of slack towards the eye for float rounding.
    for (const auto &t : f.Triangles())
        for (const auto &v : t)
            EXPECT_LE(v[2], NEAR_Z * 0.999);
}

// The region of a triangle inside the view volume, clipped in double.
std::vector<std::array<double, 5>> ReferenceClip(std::vector<std::array<double, 5>> poly)
{
    // Distance to plane k, not negative on the inner side. Each pass of the loop below clips what
    // the previous plane left, and an empty polygon simply stays empty.
    auto planes = [](const std::array<double, 5> &p, int k) {
        switch (k) {
        case 0:
            return NEAR_Z - p[2];
        case 1:
            return p[2] + 1;
        case 2:
            return p[1] - p[2];
        case 3:
            return -p[2] - p[1];
        case 4:
            return p[0] - p[2];
        default:
            return -p[2] - p[0];
        }
    };
    for (int k = 0; k < 6; ++k) {
        std::vector<std::array<double, 5>> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto &a = poly[i];
            const auto &b = poly[(i + 1) % poly.size()];
            const double da = planes(a, k), db = planes(b, k);
            if (da >= 0)
                out.push_back(a);
            if ((da >= 0) != (db >= 0)) {
                // The ends lie on different sides, so the divisor is not zero. For z from 0.2 to
                // -0.5 at the near plane, da = -0.201 and db = 0.499, giving t = 0.287.
                const double t = da / (da - db);
                std::array<double, 5> c;
                for (int j = 0; j < 5; ++j)
                    c[j] = a[j] + t * (b[j] - a[j]);
                out.push_back(c);
            }
        }
        poly = out;
    }
    return poly;
}

// Shoelace formula on x/z and y/z. Projection keeps straight edges straight, so the areas of the
// pieces add up to that of the whole.
double ProjectedArea(const std::vector<std::array<double, 5>> &poly)
{
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto &a = poly[i];
        const auto &b = poly[(i + 1) % poly.size()];
        area += (a[0] / a[2]) * (b[1] / b[2]) - (b[0] / b[2]) * (a[1] / a[2]);
    }
    return std::fabs(area) / 2;
}

TEST(Clipper, MatchesADoublePrecisionClipOnRandomTriangles)
{
    std::mt19937 random(1234);
    // The ranges reach past the side planes, beyond the far plane and behind the eye, so the
    // planes get crossed in many combinations.
    std::uniform_real_distribution<float> xy(-3, 3), depth(-2.5f, 0.6f);
    int clipped = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        ClipFixture f;
        std::array<std::array<float, 5>, 3> v;
        for (auto &p : v) {
            p = {xy(random), xy(random), depth(random), 0, 0};
            // Attributes are linear functions of the position.
            p[3] = 2 * p[0] - p[1] + 3 * p[2] + 1;
            p[4] = -p[0] + 0.5f * p[1] + p[2];
        }
        f.Add(v);
        const bool outside = ((f.codes[0] | f.codes[1] | f.codes[2]) & 63) != 0;
        f.Clip();
        std::vector<std::array<double, 5>> in;
        for (const auto &p : v)
            in.push_back({p[0], p[1], p[2], p[3], p[4]});
        const std::vector<std::array<double, 5>> ref = ReferenceClip(in);
        const double refArea = ref.size() >= 3 ? ProjectedArea(ref) : 0;
        double area = 0;
        for (const auto &t : f.Triangles()) {
            area += ProjectedArea({t[0], t[1], t[2]});
            for (const auto &p : t) {
                const double tol = 1e-4 * (1 + std::fabs(p[2]));
                EXPECT_LE(std::fabs(p[0]), -p[2] + tol) << "trial " << trial;
                EXPECT_LE(std::fabs(p[1]), -p[2] + tol) << "trial " << trial;
                EXPECT_LE(p[2], NEAR_Z + 1e-6) << "trial " << trial;
                EXPECT_GE(p[2], -1 - 1e-5) << "trial " << trial;
                EXPECT_NEAR(p[3], 2 * p[0] - p[1] + 3 * p[2] + 1, 2e-3 * (1 + std::fabs(p[3])));
                EXPECT_NEAR(p[4], -p[0] + 0.5 * p[1] + p[2], 2e-3 * (1 + std::fabs(p[4])));
            }
        }
        // A gap between pieces would lower the sum and an overlap would raise it.
        EXPECT_NEAR(area, refArea, 1e-4 * refArea + 1e-6) << "trial " << trial;
        clipped += outside && area > 0;
    }
    // Keeps the comparison from passing on trials that were merely kept whole or dropped.
    EXPECT_GT(clipped, 500);
}

} // namespace

#include "reducer.h"
#include "reductiontesting.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::pair<int32_t, std::string>> GMessages;

void Capture(int32_t level, const char *text)
{
    GMessages.emplace_back(level, text);
}

// Installs the capturing handler for one test.
struct CMessages
{
    CMessages()
    {
        GMessages.clear();
        PrMessenger::SetHandler(&Capture);
    }
    ~CMessages() { PrMessenger::SetHandler(&PrMessenger::DefaultHandler); }
    bool Has(const std::string &part) const
    {
        for (const auto &m : GMessages)
            if (m.second.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// An engine whose model was built without a run, for looking at records.
struct CBuilt
{
    explicit CBuilt(const CSoup &soup, PrParameters *parameters = new PrParameters)
        : Reducer(soup, parameters)
    {
        Reducer.BuildModel();
    }
    PrEdge *EdgeBetween(int a, int b)
    {
        PrVertex *va = Reducer.Map[static_cast<size_t>(a)], *vb = Reducer.Map[static_cast<size_t>(b)];
        for (int32_t i = 0; i < va->Edges.Count; ++i)
            if (va->Edges[i]->Other(va) == vb)
                return va->Edges[i];
        return nullptr;
    }
    CSoupReducer Reducer;
};

TEST(ReductionEngine, TargetCounts)
{
    struct Case
    {
        int32_t Mode, Value, Expected, ModeAfter, ValueAfter;
    };
    const Case cases[] = {{PR_TARGET_NONE, 0, 1000, PR_TARGET_NONE, 0},
                          {PR_TARGET_PERCENT, 25, 750, PR_TARGET_PERCENT, 25},
                          {PR_TARGET_ABSOLUTE, 300, 300, PR_TARGET_ABSOLUTE, 300},
                          {PR_TARGET_REMOVE, 100, 900, PR_TARGET_ABSOLUTE, 900}};
    for (const Case &c : cases) {
        PrParameters p;
        p.TargetMode = c.Mode;
        p.TargetValue = c.Value;
        EXPECT_EQ(p.GetTargetCount(1000), c.Expected) << c.Mode;
        EXPECT_EQ(p.TargetMode, c.ModeAfter);
        EXPECT_EQ(p.TargetValue, c.ValueAfter);
    }
    PrParameters p;
    p.SetTarget(10);
    EXPECT_EQ(p.Copy()->TargetMode, PR_TARGET_NONE);
}

TEST(ReductionEngine, WeldingAndPolygons)
{
    CMessages messages;
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5e-8f, 0, 0}, {0, 0, 1}};
    soup.Polygons.push_back({{0, 1, 2, 3}});
    // Corners 0 and 4 weld: this triangle is dropped without a message.
    soup.Polygons.push_back({{0, 4, 5}});
    soup.Polygons.push_back({{1, 5}});
    CBuilt built(soup);
    EXPECT_EQ(built.Reducer.GetVertexCount(), 5);
    EXPECT_EQ(built.Reducer.Map[0], built.Reducer.Map[4]);
    EXPECT_EQ(built.Reducer.GetTriangleCount(), 2);
    EXPECT_TRUE(messages.Has("Encountered a polygon with < 3 edges. Discarding.\n"));
    EXPECT_EQ(GMessages.size(), 1u);
    EXPECT_EQ(GMessages[0].first, 3);
}

TEST(ReductionEngine, SharedSidesShareOneEdge)
{
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    soup.Polygons = {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}};
    CBuilt built(soup);
    PrEdge *shared = built.EdgeBetween(0, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->Triangles.Count, 3);
    EXPECT_EQ(built.Reducer.GetHeap()->GetCount(), 7);
    EXPECT_EQ(built.EdgeBetween(1, 2)->Triangles.Count, 1);
}

TEST(ReductionEngine, HeapKeepsOrderAmongEqualCosts)
{
    std::vector<PrEdge> edges(7);
    PrEdgeHeap heap(2);
    for (auto &e : edges) {
        e.Cost = 1.0f;
        heap.Insert(&e);
    }
    // Equal costs never move: insertion order is slot order.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(edges[static_cast<size_t>(i)].HeapSlot, i + 1);
    edges[0].Cost = 2.0f;
    heap.Update(&edges[0]);
    // Sift-down prefers the left child on a tie, all the way down.
    EXPECT_EQ(heap.Top(), &edges[1]);
    EXPECT_EQ(edges[1].HeapSlot, 1);
    EXPECT_EQ(edges[3].HeapSlot, 2);
    EXPECT_EQ(edges[0].HeapSlot, 4);
    edges[6].Cost = 0.5f;
    heap.Update(&edges[6]);
    EXPECT_EQ(heap.Top(), &edges[6]);
    heap.Remove(&edges[6]);
    EXPECT_EQ(heap.GetCount(), 6);
    EXPECT_EQ(heap.Top()->Cost, 1.0f);
    for (int32_t slot = 2; slot <= heap.GetCount(); ++slot)
        EXPECT_LE(heap.At(slot / 2)->Cost, heap.At(slot)->Cost);
}

TEST(ReductionEngine, ShortestEdgeCollapsesToItsMidpoint)
{
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 0}, {2.2f, 2, 0}};
    soup.Polygons = {{{0, 1, 4}}, {{1, 5, 4}}, {{1, 2, 5}}, {{2, 3, 5}}, {{3, 4, 5}}, {{3, 0, 4}}};
    auto *p = new PrParameters;
    p->SetMode(false);
    p->AmalgamationDistance = 0;
    p->SetTarget(4);
    CSoupReducer reducer(soup, p);
    ASSERT_TRUE(reducer.Run());
    EXPECT_EQ(reducer.Result.Triangles.size(), 4u);
    bool found = false;
    for (const auto &t : reducer.Result.Triangles)
        for (const auto &v : t)
            found = found || (v[0] == 2.1f && v[1] == 2.0f);
    EXPECT_TRUE(found);
}

TEST(ReductionEngine, CollapseRemovesTheEdgesTriangles)
{
    struct Case
    {
        const char *Name;
        CSoup Soup;
        int A, B;
        int Removed;
    };
    CSoup boundary;
    boundary.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    boundary.Polygons = {{{0, 1, 2}}, {{1, 3, 2}}};
    CSoup tetra;
    tetra.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    tetra.Polygons = {{{0, 2, 1}}, {{0, 1, 3}}, {{1, 2, 3}}, {{0, 3, 2}}};
    CSoup fin;
    fin.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 1}};
    fin.Polygons = {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}, {{1, 2, 5}}};
    std::vector<Case> cases = {
        {"boundary", boundary, 0, 1, 1}, {"closed", tetra, 0, 1, 2}, {"non-manifold", fin, 0, 1, 3}};
    for (Case &c : cases) {
        auto *p = new PrParameters;
        p->SetMode(false);
        CBuilt built(c.Soup, p);
        const int32_t before = built.Reducer.GetTriangleCount();
        PrEdge *e = built.EdgeBetween(c.A, c.B);
        ASSERT_NE(e, nullptr) << c.Name;
        built.Reducer.Collapse(e, nullptr);
        built.Reducer.FreeEdge(e);
        EXPECT_EQ(before - built.Reducer.GetTriangleCount(), c.Removed) << c.Name;
        // Every remaining edge has triangles and distinct end points.
        PrEdgeHeap *heap = built.Reducer.GetHeap();
        for (int32_t slot = 1; slot <= heap->GetCount(); ++slot) {
            EXPECT_GT(heap->At(slot)->Triangles.Count, 0) << c.Name;
            EXPECT_NE(heap->At(slot)->A, heap->At(slot)->B) << c.Name;
        }
        for (PrTriangle *t : built.Reducer.GetTriangles())
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(t->E[k]->Triangles.Contains(t)) << c.Name;
    }
}

TEST(ReductionEngine, TexturedStripMeetsAtTheMeanCoordinate)
{
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    const std::array<float, 2> uv[6] = {{0, 0}, {0.3f, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 1}};
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        CSoupPolygon p;
        p.Corners = {a, b, c};
        p.UVs = {uv[a], uv[b], uv[c]};
        soup.Polygons.push_back(p);
    };
    add(0, 1, 4);
    add(0, 4, 3);
    add(1, 2, 5);
    add(1, 5, 4);
    auto *p = new PrParameters;
    p->SetMode(false);
    CBuilt built(soup, p);
    PrEdge *e = built.EdgeBetween(1, 4);
    built.Reducer.Collapse(e, nullptr);
    built.Reducer.FreeEdge(e);
    ASSERT_EQ(built.Reducer.GetTriangleCount(), 2);
    for (PrTriangle *t : built.Reducer.GetTriangles())
        for (int k = 0; k < 3; ++k)
            if (t->V[k]->Pos[0] == 1.0f) {
                EXPECT_FLOAT_EQ(t->GetTexCoord(k, 0), 0.4f);
                EXPECT_FLOAT_EQ(t->GetTexCoord(k, 1), 0.5f);
            }
}

// A soup whose model pins the vertices it is given.
class CPinningReducer : public CSoupReducer
{
  public:
    CPinningReducer(const CSoup &soup, PrParameters *parameters, std::vector<int> pins)
        : CSoupReducer(soup, parameters), FPins(std::move(pins))
    {
    }
    void PinVertices() override
    {
        for (int i : FPins)
            Map[static_cast<size_t>(i)]->Flags |= PR_VERTEX_PINNED;
    }

  private:
    std::vector<int> FPins;
};

TEST(ReductionEngine, PinnedVerticesStayAndLendTheirCoordinates)
{
    // The shortest edge joins 4 and 5; the texture maps x and y / 4. One
    // collapse, onto the pinned end where there is one; between two pinned
    // ends the edge stays and another collapses.
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 0}, {2.2f, 2, 0}};
    for (const std::vector<uint32_t> &corners : std::vector<std::vector<uint32_t>>{
             {0, 1, 4}, {1, 5, 4}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {3, 0, 4}}) {
        CSoupPolygon p;
        p.Corners = corners;
        for (uint32_t c : corners)
            p.UVs.push_back({soup.Vertices[c][0] / 4, soup.Vertices[c][1] / 4});
        soup.Polygons.push_back(p);
    }
    struct Case
    {
        const char *Name;
        bool Weighted;
        std::vector<int> Pins;
        // Positions (x) that remain at y = 2.
        std::vector<float> Remaining;
    } cases[] = {{"none", false, {}, {2.1f}},
                 {"inner pinned", false, {4}, {2.0f}},
                 {"outer pinned", false, {5}, {2.2f}},
                 {"outer pinned, weighted", true, {5}, {2.2f}},
                 {"both pinned", false, {4, 5}, {2.0f, 2.2f}}};
    for (const Case &c : cases) {
        auto *p = new PrParameters;
        p->SetMode(c.Weighted);
        p->AmalgamationDistance = 0;
        p->SetTarget(4);
        CPinningReducer reducer(soup, p, c.Pins);
        ASSERT_TRUE(reducer.Run()) << c.Name;
        EXPECT_EQ(reducer.Result.Triangles.size(), 4u) << c.Name;
        std::set<float> inner;
        for (size_t t = 0; t < reducer.Result.Triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const auto &v = reducer.Result.Triangles[t][static_cast<size_t>(k)];
                if (v[1] != 2.0f || v[0] == 0.0f || v[0] == 4.0f)
                    continue;
                inner.insert(v[0]);
                // A pinned vertex keeps its own coordinates in every triangle.
                if (!c.Pins.empty()) {
                    EXPECT_FLOAT_EQ(reducer.Result.UVs[t][static_cast<size_t>(k)][0], v[0] / 4) << c.Name;
                    EXPECT_FLOAT_EQ(reducer.Result.UVs[t][static_cast<size_t>(k)][1], 0.5f) << c.Name;
                }
            }
        EXPECT_EQ(inner, std::set<float>(c.Remaining.begin(), c.Remaining.end())) << c.Name;
    }
}

TEST(ReductionEngine, MaterialBorderPullsTheUniformVertex)
{
    // Vertex 4 lies inside material 0; vertex 5 sits on a border of
    // materials 0 and 1: the collapse keeps 5's position.
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 0}, {2.2f, 2, 0}};
    soup.Polygons = {{{0, 1, 4}}, {{1, 5, 4}, 0}, {{1, 2, 5}, 1}, {{2, 3, 5}, 1}, {{3, 4, 5}}, {{3, 0, 4}}};
    auto *p = new PrParameters;
    p->SetMode(false);
    p->AmalgamationDistance = 0;
    p->SetTarget(4);
    CSoupReducer reducer(soup, p);
    ASSERT_TRUE(reducer.Run());
    bool kept = false;
    for (const auto &t : reducer.Result.Triangles)
        for (const auto &v : t)
            kept = kept || (v[0] == 2.2f && v[1] == 2.0f);
    EXPECT_TRUE(kept);
}

// A fan of n triangles around vertex 0 on a cone (apex height h).
CSoup MakeFan(int n, float h, bool closed)
{
    CSoup soup;
    soup.Vertices.push_back({0, 0, h});
    for (int i = 0; i < n; ++i)
        soup.Vertices.push_back({std::cos(6.2831853f * i / n), std::sin(6.2831853f * i / n), 0});
    for (int i = 0; i < n; ++i) {
        if (!closed && i == n - 1)
            break;
        soup.Polygons.push_back({{0, static_cast<uint32_t>(1 + i), static_cast<uint32_t>(1 + (i + 1) % n)}});
    }
    return soup;
}

TEST(ReductionEngine, OptimalPositionDeclines)
{
    struct Case
    {
        const char *Name;
        CSoup Soup;
        int A, B;
        bool Computes;
    };
    CSoup flat = MakeFan(8, 0, true);
    CSoup cone = MakeFan(8, 0.5f, true);
    CSoup small = MakeFan(4, 0.5f, false);
    CSoup nonManifold = MakeFan(8, 0.5f, true);
    nonManifold.Vertices.push_back({0, 0, -1});
    nonManifold.Polygons.push_back({{0, 1, 9}});
    CSoup sharedOpposite;
    sharedOpposite.Vertices = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0.2f}};
    sharedOpposite.Polygons = {{{0, 1, 2}}, {{1, 0, 2}}};
    std::vector<Case> cases = {{"cone", cone, 0, 1, true},
                               {"flat", flat, 0, 1, true},
                               {"too few neighbours", small, 0, 1, false},
                               {"next to three triangles", nonManifold, 0, 2, false},
                               {"shared opposite vertex", sharedOpposite, 0, 1, false}};
    for (Case &c : cases) {
        CBuilt built(c.Soup);
        PrEdge *e = built.EdgeBetween(c.A, c.B);
        ASSERT_NE(e, nullptr) << c.Name;
        float mid[3];
        for (int k = 0; k < 3; ++k)
            mid[k] = 0.5f * e->A->Pos[k] + 0.5f * e->B->Pos[k];
        float q[3] = {mid[0], mid[1], mid[2]};
        const float before[3] = {e->A->Pos[0], e->A->Pos[1], e->A->Pos[2]};
        EXPECT_EQ(built.Reducer.OptimalPosition(e, mid, q), c.Computes) << c.Name;
        EXPECT_EQ(std::memcmp(before, e->A->Pos, sizeof before), 0) << c.Name;
        if (!c.Computes) {
            EXPECT_EQ(std::memcmp(q, mid, sizeof q), 0) << c.Name;
        }
        if (std::string(c.Name) == "flat") {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(q[k], mid[k], 1e-5) << c.Name;
        }
    }
}

TEST(ReductionEngine, OptimalPositionKeepsTheVolume)
{
    // The apex edge of a cone: the fan of the new point over the ring
    // encloses what the old triangles enclosed (about the ring's centre).
    CSoup cone = MakeFan(8, 0.5f, true);
    CBuilt built(cone);
    PrEdge *e = built.EdgeBetween(0, 1);
    float mid[3], q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = mid[k] = 0.5f * e->A->Pos[k] + 0.5f * e->B->Pos[k];
    ASSERT_TRUE(built.Reducer.OptimalPosition(e, mid, q));
    ASSERT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]));
    const auto &v = cone.Vertices;
    double c[3] = {0, 0, 0};
    for (int i = 2; i <= 8; ++i)
        for (int k = 0; k < 3; ++k)
            c[k] += v[static_cast<size_t>(i)][k] / 7.0;
    auto rel = [&](const float *p, double out[3]) {
        for (int k = 0; k < 3; ++k)
            out[k] = p[k] - c[k];
    };
    auto det = [](const double *a, const double *b, const double *d) {
        return a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
               a[2] * (b[0] * d[1] - b[1] * d[0]);
    };
    double before = 0, after = 0, apex[3], nq[3];
    rel(v[0].data(), apex);
    rel(q, nq);
    for (const CSoupPolygon &t : cone.Polygons) {
        double p1[3], p2[3];
        rel(v[t.Corners[1]].data(), p1);
        rel(v[t.Corners[2]].data(), p2);
        before += det(apex, p1, p2);
        if (t.Corners[1] != 1 && t.Corners[2] != 1)
            after += det(nq, p1, p2);
    }
    EXPECT_NEAR(after, before, 1e-4);
    EXPECT_GT(q[2], 0.5f);
}

TEST(ReductionEngine, PhaseShares)
{
    const float weighted[3] = {0.1f, 0.88f, 0.02f};
    float p1, x, p3;
    PrReducer::ComputeShares(weighted, 1000, 500, p1, x, p3);
    EXPECT_NEAR(x, 0.44f, 1e-6);
    EXPECT_NEAR(p1, 0.4667f, 1e-4);
    EXPECT_NEAR(p3, 0.0933f, 1e-4);
    // An empty budget: no share is not a number.
    for (int32_t n : {0, -5}) {
        PrReducer::ComputeShares(weighted, n, 0, p1, x, p3);
        EXPECT_FALSE(std::isnan(p1) || std::isnan(x) || std::isnan(p3)) << n;
        EXPECT_NEAR(p1 + x + p3, 1.0f, 1e-6);
    }
}

TEST(ReductionEngine, ShouldReport)
{
    CSoup none;
    CSoupReducer reducer(none);
    EXPECT_TRUE(reducer.ShouldReport(0.0f, 100.0));    // first call
    EXPECT_FALSE(reducer.ShouldReport(0.005f, 100.2)); // too little
    EXPECT_TRUE(reducer.ShouldReport(0.02f, 100.2));
    EXPECT_TRUE(reducer.ShouldReport(0.01f, 100.21)); // backwards
    EXPECT_TRUE(reducer.ShouldReport(1.0f, 100.22));  // done
    EXPECT_TRUE(reducer.ShouldReport(1.0f, 100.0));   // clock went back
    EXPECT_TRUE(reducer.ShouldReport(1.0f, 100.6));   // half a second
}

TEST(ReductionEngine, AutoWeightMapping)
{
    EXPECT_EQ(PrMapAutoWeight(0.3f), 1.0f);
    EXPECT_EQ(PrMapAutoWeight(-4.0f), 0.25f);
    EXPECT_EQ(PrMapAutoWeight(3.0f), 3.0f);
    EXPECT_EQ(PrMapAutoWeight(-1.0f), 1.0f);
}

// Weighted costs rely on the fast acos lying within a relative 1e-14 of
// libm's (they check their stored value against that margin); it is far
// closer: a few units in the last place, over every range it reduces by.
TEST(ReductionEngine, FastAcosFollowsLibm)
{
    std::vector<double> cosines = {-1.0, -0.5, -0.0, 0.0, 0.5, 1.0, 1e-300, -1e-300, 1e-9, -1e-7};
    // A few thousand neighbours on either side of each point where the
    // reduction changes.
    for (double edge : {-1.0, -0.5, 0.5, 1.0}) {
        double c = edge, d = edge;
        for (int i = 0; i < 2000; ++i) {
            c = std::nextafter(c, 0.0);
            d = std::nextafter(d, 2.0 * edge);
            cosines.push_back(c);
            if (std::fabs(d) <= 1.0)
                cosines.push_back(d);
        }
    }
    for (int k = 1; k < 60; ++k)
        for (double sign : {-1.0, 1.0})
            cosines.push_back(sign * (1.0 - std::ldexp(1.0, -k)));
    std::mt19937_64 random(37);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int i = 0; i < 400000; ++i)
        cosines.push_back(uniform(random));
    double worst = 0;
    for (double c : cosines) {
        const double libm = std::acos(c), fast = PrFastAcos(c);
        if (libm == 0) {
            EXPECT_EQ(fast, 0.0) << c;
            continue;
        }
        worst = std::max(worst, std::fabs(fast - libm) / libm);
    }
    EXPECT_LT(worst, 1e-15);
}

struct CStepLog
{
    std::vector<std::string> Steps;
    std::vector<float> Shares;
    int Checks = 0;
    int Done = 0;
};

void LogStep(uintptr_t user, const char *text, float share)
{
    reinterpret_cast<CStepLog *>(user)->Steps.push_back(text);
    reinterpret_cast<CStepLog *>(user)->Shares.push_back(share);
}

bool LogCheck(uintptr_t user, float, float)
{
    ++reinterpret_cast<CStepLog *>(user)->Checks;
    return true;
}

void LogDone(uintptr_t user)
{
    ++reinterpret_cast<CStepLog *>(user)->Done;
}

// A run stops, fails and hands nothing back when its caller says so: by a
// check callback that answers false, or by Cancel (here when the collapses
// begin). Either way the run is over at once: no more checks and no result.
TEST(ReductionEngine, ACallerStopsTheRun)
{
    struct CStop
    {
        CStepLog Log;
        PrReducer *Reducer = nullptr;
        bool AtCollapse = false;
    };
    const CSoup soup = MakeBumpySphere(24, 32);
    for (bool weighted : {false, true})
        for (bool atCollapse : {false, true}) {
            auto *p = new PrParameters;
            p->SetMode(weighted);
            p->TargetMode = PR_TARGET_PERCENT;
            p->TargetValue = 50;
            CSoupReducer reducer(soup, p);
            CStop stop;
            stop.Reducer = &reducer;
            stop.AtCollapse = atCollapse;
            reducer.SetCallbacks(
                [](uintptr_t user, const char *text, float share) {
                    auto *s = reinterpret_cast<CStop *>(user);
                    LogStep(reinterpret_cast<uintptr_t>(&s->Log), text, share);
                    if (s->AtCollapse && std::string(text) == "Reducing model complexity...")
                        s->Reducer->Cancel();
                },
                [](uintptr_t user, float, float) {
                    auto *s = reinterpret_cast<CStop *>(user);
                    ++s->Log.Checks;
                    // The first check of a run is always made.
                    return s->AtCollapse;
                },
                [](uintptr_t user) { ++reinterpret_cast<CStop *>(user)->Log.Done; },
                reinterpret_cast<uintptr_t>(&stop));
            EXPECT_FALSE(reducer.Run()) << weighted << atCollapse;
            EXPECT_TRUE(reducer.IsCancelled());
            EXPECT_TRUE(reducer.Result.Triangles.empty()) << "nothing was handed back";
            EXPECT_EQ(stop.Log.Steps.back(),
                      atCollapse ? "Reducing model complexity..." : "Calculate sharpness values...");
            if (!atCollapse) {
                EXPECT_EQ(stop.Log.Checks, 1);
            }
            EXPECT_EQ(stop.Log.Done, 1);
            EXPECT_FALSE(PrReducer::IsBusy());
            // A caller that means to run again clears the flag.
            reducer.ClearCancel();
            EXPECT_FALSE(reducer.IsCancelled());
        }
}

// The engine's table of step shares by mode; a plain engine has no model
// name.
TEST(ReductionEngine, StepSharesByModeAndModelName)
{
    const CSoup soup = MakeBumpySphere(4, 6, false);
    CSoupReducer reducer(soup);
    const float *weighted = reducer.GetStepShares(true);
    const float *plain = reducer.GetStepShares(false);
    EXPECT_EQ(std::vector<float>(weighted, weighted + 4), (std::vector<float>{0.08f, 0.3f, 0.6f, 0.01f}));
    EXPECT_EQ(std::vector<float>(plain, plain + 4), (std::vector<float>{0.19f, 0.4f, 0.4f, 0.01f}));
    EXPECT_EQ(reducer.GetModelName(), nullptr);
}

TEST(ReductionEngine, StepsAndSharesOfARun)
{
    const CSoup soup = MakeBumpySphere(12, 16, false);
    for (bool weighted : {false, true})
        for (float amalgamation : {0.0f, 0.1f}) {
            auto *p = new PrParameters;
            p->SetMode(weighted);
            p->AmalgamationDistance = amalgamation;
            p->TargetMode = PR_TARGET_PERCENT;
            p->TargetValue = 50;
            CSoupReducer reducer(soup, p);
            CStepLog log;
            reducer.SetCallbacks(&LogStep, &LogCheck, &LogDone, reinterpret_cast<uintptr_t>(&log));
            ASSERT_TRUE(reducer.Run());
            std::vector<std::string> expected = {"Extract model primitives...",
                                                 "Calculate sharpness values..."};
            if (amalgamation != 0)
                expected.push_back("Amalgamating...");
            if (weighted)
                expected.push_back("Analyzing model properties...");
            for (const char *s : {"Initialize weights...", "Sort edges...", "Reducing model complexity...",
                                  "Update original model structures..."})
                expected.push_back(s);
            EXPECT_EQ(log.Steps, expected);
            // The preparation's share goes to its steps; the steps not taken
            // leave their part of it unused.
            float sum = 0;
            for (float s : log.Shares)
                sum += s;
            const float prepare = log.Shares[0] * 5;
            const float unused = prepare * ((amalgamation == 0 ? 0.05f : 0) + (weighted ? 0 : 0.15f));
            EXPECT_NEAR(sum, 1.0f - unused, 1e-5f);
            EXPECT_EQ(log.Done, 1);
            EXPECT_GT(log.Checks, 0);
            EXPECT_EQ(reducer.GetResultTriangles(), static_cast<int32_t>(reducer.Result.Triangles.size()));
        }
}

TEST(ReductionEngine, AnalysisPrintsStatisticsAndEndsTheRun)
{
    CMessages messages;
    const CSoup soup = MakeBumpySphere(6, 8, false);
    auto *p = new PrParameters;
    p->Analyse = 1;
    p->InputName = "sphere";
    CSoupReducer reducer(soup, p);
    // A run that ended the process here would exit with status 0, which
    // would read as a pass: the guard turns it into a failure.
    static std::atomic<bool> inside{false};
    static const int registered = std::atexit([] {
        if (inside)
            std::_Exit(1);
    });
    (void)registered;
    inside = true;
    EXPECT_FALSE(reducer.Run());
    inside = false;
    EXPECT_TRUE(messages.Has("\nANALYZE Filename: sphere\n"));
    EXPECT_TRUE(messages.Has("ANALYZE Variance_vertex_pos: "));
    EXPECT_EQ(GMessages.size(), 9u);
    EXPECT_FALSE(PrReducer::IsBusy());
}

TEST(ReductionEngine, DegenerateModelCostsAreNumbers)
{
    // Every triangle lies on one line: no area anywhere.
    CSoup soup;
    for (int i = 0; i < 8; ++i)
        soup.Vertices.push_back({static_cast<float>(i), 0, 0});
    for (uint32_t i = 0; i + 2 < 8; ++i)
        soup.Polygons.push_back({{i, i + 1, i + 2}});
    auto *p = new PrParameters;
    p->AmalgamationDistance = 0;
    p->Flags |= PR_PARAM_KEEP_WEIGHTS;
    CSoupReducer reducer(soup, p);
    ASSERT_TRUE(reducer.Prepare(1.0f));
    EXPECT_EQ(reducer.GetLargestArea(), 0.0f);
    PrEdgeHeap *heap = reducer.GetHeap();
    for (int32_t slot = 1; slot <= heap->GetCount(); ++slot)
        EXPECT_FALSE(std::isnan(heap->At(slot)->Cost)) << slot;
    reducer.Clear();
}

TEST(ReductionEngine, SecondRunIsRefused)
{
    CMessages messages;
    const CSoup soup = MakeBumpySphere(6, 8, false);
    CSoupReducer outer(soup);
    static CSoupReducer *inner;
    static bool innerResult;
    CSoupReducer second(soup);
    inner = &second;
    innerResult = true;
    outer.SetCallbacks(
        [](uintptr_t, const char *text, float) {
            if (std::string(text) == "Sort edges...")
                innerResult = inner->Run();
        },
        nullptr, nullptr, 0);
    EXPECT_TRUE(outer.Run());
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(messages.Has("Only one reduction process can run at the same time"));
    EXPECT_FALSE(PrReducer::IsBusy());
    EXPECT_TRUE(second.Run());
}

// Counts engines inside BuildModel at once.
std::atomic<int> GInside{0};
std::atomic<int> GMostInside{0};

class CCountingReducer : public CSoupReducer
{
  public:
    using CSoupReducer::CSoupReducer;
    bool BuildModel() override
    {
        const int now = ++GInside;
        int most = GMostInside.load();
        while (now > most && !GMostInside.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        const bool ok = CSoupReducer::BuildModel();
        --GInside;
        return ok;
    }
};

TEST(ReductionEngine, ConcurrentRunsNeverOverlap)
{
    CMessages messages;
    PrMessenger::SetHandler(nullptr);
    const CSoup soup = MakeBumpySphere(8, 8, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&soup] {
            for (int i = 0; i < 20; ++i) {
                CCountingReducer reducer(soup);
                reducer.Run();
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(GMostInside.load(), 1);
}

TEST(ReductionEngine, ScratchGivesLargeRequestsABlockOfTheirOwn)
{
    PrScratch scratch(1000);
    auto *small = static_cast<char *>(scratch.Allocate(100));
    auto *large = static_cast<char *>(scratch.Allocate(5000));
    std::memset(large, 1, 5000);
    auto *after = static_cast<char *>(scratch.Allocate(100));
    // The small block's room is still used after the large request.
    EXPECT_EQ(after - small, 112);
    EXPECT_EQ(scratch.GetBlockCount(), 2u);
    // A vertex shared by many triangles grows its lists far past a block.
    CSoup fan = MakeFan(40000, 0.2f, true);
    CBuilt built(fan);
    EXPECT_EQ(built.Reducer.Map[0]->Triangles.Count, 40000);
    EXPECT_EQ(built.Reducer.Map[0]->Neighbours.Count, 40000);
}

TEST(ReductionEngine, LongMessagesAreTruncated)
{
    CMessages messages;
    const std::string text(20000, 'x');
    PrMessenger::Send(1, "%s", text.c_str());
    ASSERT_EQ(GMessages.size(), 1u);
    EXPECT_EQ(GMessages[0].second.size(), PrMessenger::BufferSize - 1);
}

TEST(ReductionEngine, ReachesTheTargetInBothModes)
{
    const CSoup soup = MakeBumpySphere(24, 32);
    for (bool weighted : {false, true})
        for (int percent : {50, 25, 10}) {
            auto *p = new PrParameters;
            p->SetMode(weighted);
            p->TargetMode = PR_TARGET_PERCENT;
            p->TargetValue = 100 - percent;
            CSoupReducer reducer(soup, p);
            ASSERT_TRUE(reducer.Run()) << weighted << " " << percent;
            const int32_t target = reducer.Fed - (100 - percent) * reducer.Fed / 100;
            const auto count = static_cast<int32_t>(reducer.Result.Triangles.size());
            EXPECT_LE(count, target) << weighted << " " << percent;
            EXPECT_GE(count, target - 3) << weighted << " " << percent;
            for (const auto &t : reducer.Result.Triangles)
                for (const auto &v : t)
                    for (float x : v)
                        ASSERT_TRUE(std::isfinite(x));
            for (const auto &uv : reducer.Result.UVs)
                for (const auto &c : uv)
                    ASSERT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]));
        }
}

TEST(ReductionEngine, FixedTrianglesStay)
{
    CSoup soup = MakeGrid(8);
    for (size_t i = 0; i < soup.Polygons.size(); ++i)
        soup.Polygons[i].Reducible = i % 2 == 0;
    auto *p = new PrParameters;
    p->SetMode(false);
    p->SetTarget(0);
    CSoupReducer reducer(soup, p);
    ASSERT_TRUE(reducer.Run());
    // Half of the quads (64 triangles) may not be removed; the edges between
    // them are never collapsed.
    EXPECT_GE(reducer.Result.Triangles.size(), 64u);
}

} // namespace

namespace {

TEST(ReductionEngine, PolygonsHaveNoCornerLimit)
{
    CSoup soup;
    CSoupPolygon p;
    for (uint32_t i = 0; i < 300; ++i) {
        soup.Vertices.push_back({std::cos(i * 6.2831853f / 300), std::sin(i * 6.2831853f / 300), 0});
        p.Corners.push_back(i);
    }
    soup.Polygons.push_back(p);
    CBuilt built(soup);
    EXPECT_EQ(built.Reducer.GetTriangleCount(), 298);
}

} // namespace

namespace {

TEST(ReductionEngine, PositionsThatAreNotNumbersAreRefused)
{
    CMessages messages;
    CSoup soup;
    soup.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {std::nanf(""), 0, 0}, {INFINITY, 1, 1}};
    soup.Polygons = {{{0, 1, 2}}, {{0, 1, 3}}, {{1, 2, 4}}};
    CBuilt built(soup);
    EXPECT_EQ(built.Reducer.GetVertexCount(), 3);
    EXPECT_EQ(built.Reducer.GetTriangleCount(), 1);
    EXPECT_EQ(GMessages.size(), 2u);
    EXPECT_TRUE(messages.Has("invalid vertex"));
}

TEST(ReductionEngine, EmptyModelRunsWithoutNaNShares)
{
    const CSoup empty;
    auto *p = new PrParameters;
    p->TargetMode = PR_TARGET_PERCENT;
    p->TargetValue = 50;
    CSoupReducer reducer(empty, p);
    CStepLog log;
    reducer.SetCallbacks(&LogStep, nullptr, &LogDone, reinterpret_cast<uintptr_t>(&log));
    EXPECT_FALSE(reducer.Run());
    ASSERT_FALSE(log.Shares.empty());
    for (float share : log.Shares)
        EXPECT_FALSE(std::isnan(share));
    EXPECT_EQ(log.Done, 1);
    EXPECT_FALSE(PrReducer::IsBusy());
}

} // namespace

namespace {

// FNV-1a over the bits of every remaining corner position, in result order.
uint64_t ResultHash(const CSoupResult &result)
{
    uint64_t hash = 14695981039346656037ull;
    for (const auto &t : result.Triangles)
        for (const auto &v : t)
            for (float x : v) {
                uint32_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                for (int k = 0; k < 4; ++k) {
                    hash ^= (bits >> (8 * k)) & 0xffu;
                    hash *= 1099511628211ull;
                }
            }
    return hash;
}

CSoupResult ReduceSoup(const CSoup &soup, bool weighted, int percent, float scale = 1.0f)
{
    CSoup scaled = soup;
    for (auto &v : scaled.Vertices)
        for (float &x : v)
            x *= scale;
    auto *p = new PrParameters;
    p->SetMode(weighted);
    p->TargetMode = PR_TARGET_PERCENT;
    p->TargetValue = 100 - percent;
    CSoupReducer reducer(scaled, p);
    EXPECT_TRUE(reducer.Run());
    return reducer.Result;
}

// The plain mode's results are relied on by stored levels of detail: pin
// them exactly.
TEST(ReductionEngine, PlainModeResultsArePinned)
{
    const CSoup soup = MakeBumpySphere(24, 32);
    const struct
    {
        int Percent;
        size_t Triangles;
        uint64_t Hash;
    } cases[] = {{50, 768, 14169441852692162129ull},
                 {25, 384, 10374793679979786919ull},
                 {10, 154, 1454396268620292172ull}};
    for (const auto &c : cases) {
        const CSoupResult result = ReduceSoup(soup, false, c.Percent);
        EXPECT_EQ(result.Triangles.size(), c.Triangles) << c.Percent;
        EXPECT_EQ(ResultHash(result), c.Hash) << c.Percent;
    }
}

// The same model in other units: prepared with the given weights (or the
// automatic ones) and its costs in ascending order.
struct CScaled
{
    CScaled(const CSoup &soup, float scale, bool automatic)
        : Soup(soup), Reducer((Scale(Soup, scale), Soup), Parameters(automatic))
    {
        EXPECT_TRUE(Reducer.Prepare(1.0f));
    }
    ~CScaled() { Reducer.Clear(); }
    static void Scale(CSoup &soup, float scale)
    {
        // The poles' rounding residue would weld differently at each scale.
        for (auto &v : soup.Vertices)
            for (float &x : v)
                x = std::fabs(x) < 1e-6f ? 0.0f : x * scale;
    }
    static PrParameters *Parameters(bool automatic)
    {
        auto *p = new PrParameters;
        p->AmalgamationDistance = 0;
        if (!automatic)
            p->Flags |= PR_PARAM_KEEP_WEIGHTS;
        return p;
    }
    std::vector<float> Costs() const
    {
        std::vector<float> costs;
        for (int32_t slot = 1; slot <= Reducer.GetHeap()->GetCount(); ++slot)
            costs.push_back(Reducer.GetHeap()->At(slot)->Cost);
        // Near ties may sort either way after rounding.
        std::sort(costs.begin(), costs.end());
        return costs;
    }
    CSoup Soup;
    CSoupReducer Reducer;
};

// A model in millimetres, metres or kilometres is the same model: the
// weighted costs compare alike.
TEST(ReductionEngine, WeightedCostsDoNotDependOnUnits)
{
    const CSoup soup = MakeBumpySphere(8, 12, false);
    std::vector<float> reference;
    {
        const CScaled unit(soup, 1.0f, false);
        reference = unit.Costs();
    }
    ASSERT_FALSE(reference.empty());
    for (float scale : {1e-4f, 1e-2f, 1e3f}) {
        const CScaled scaled(soup, scale, false);
        const std::vector<float> costs = scaled.Costs();
        ASSERT_EQ(costs.size(), reference.size()) << scale;
        for (size_t i = 0; i < costs.size(); ++i)
            ASSERT_NEAR(costs[i], reference[i], 1e-4 * reference[i] + 1e-6) << scale << " edge " << i;
    }
}

// The statistics, and the weights chosen from them, describe the shape,
// not its units.
TEST(ReductionEngine, AutomaticWeightsDoNotDependOnUnits)
{
    const CSoup soup = MakeBumpySphere(8, 12, false);
    std::vector<float> reference;
    {
        const CScaled unit(soup, 1.0f, true);
        const float *w = unit.Reducer.GetParameters()->Weights;
        reference.assign(unit.Reducer.GetStatistics(), unit.Reducer.GetStatistics() + 8);
        reference.insert(reference.end(), w, w + 4);
    }
    // A length variance of a few percent, not of the order of the squared
    // mean percentage.
    EXPECT_GT(reference[4], 0.0f);
    EXPECT_LT(reference[4], 100.0f);
    for (float scale : {1e-4f, 1e-2f, 1e3f}) {
        const CScaled scaled(soup, scale, true);
        const float *w = scaled.Reducer.GetParameters()->Weights;
        std::vector<float> values(scaled.Reducer.GetStatistics(), scaled.Reducer.GetStatistics() + 8);
        values.insert(values.end(), w, w + 4);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], reference[i], 1e-3 * std::fabs(reference[i]) + 1e-6)
                << scale << " value " << i;
    }
}

// An apex over a ring of whole-number corners, the ring wound either way,
// so that the ring normal points exactly along +z or -z.
TEST(ReductionEngine, OptimalPositionKeepsTheVolumeFacingEitherWay)
{
    const float ring[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (bool down : {false, true}) {
        CSoup cone;
        cone.Vertices.push_back({0, 0, 0.5f});
        for (const auto &c : ring)
            cone.Vertices.push_back({c[0], c[1], 0});
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t a = 1 + i, b = 1 + (i + 1) % 8;
            cone.Polygons.push_back({down ? std::vector<uint32_t>{0, b, a} : std::vector<uint32_t>{0, a, b}});
        }
        CBuilt built(cone);
        PrEdge *e = built.EdgeBetween(0, 1);
        ASSERT_NE(e, nullptr);
        float mid[3], q[3];
        for (int k = 0; k < 3; ++k)
            q[k] = mid[k] = 0.5f * e->A->Pos[k] + 0.5f * e->B->Pos[k];
        ASSERT_TRUE(built.Reducer.OptimalPosition(e, mid, q)) << down;
        // The ring's centre: the seven ring corners other than corner 1.
        double c[3] = {0, 0, 0};
        for (int i = 2; i <= 8; ++i)
            for (int k = 0; k < 3; ++k)
                c[k] += cone.Vertices[static_cast<size_t>(i)][k] / 7.0;
        auto det = [&](const float *p0, const float *p1, const float *p2) {
            double a[3], b[3], d[3];
            for (int k = 0; k < 3; ++k) {
                a[k] = p0[k] - c[k];
                b[k] = p1[k] - c[k];
                d[k] = p2[k] - c[k];
            }
            return a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                   a[2] * (b[0] * d[1] - b[1] * d[0]);
        };
        double before = 0, after = 0;
        for (const CSoupPolygon &t : cone.Polygons) {
            const float *p[3];
            bool removed = false;
            for (int k = 0; k < 3; ++k) {
                p[k] = cone.Vertices[t.Corners[static_cast<size_t>(k)]].data();
                removed = removed || t.Corners[static_cast<size_t>(k)] == 1;
            }
            before += det(p[0], p[1], p[2]);
            if (!removed)
                after += det(q, p[1], p[2]);
        }
        EXPECT_NEAR(after, before, 1e-5) << down;
        EXPECT_GT(q[2], 0.25f) << down;
        EXPECT_LT(q[2], 0.75f) << down;
    }
}

} // namespace

// A triangle that the collapse turns over costs 4 pi times its doubled area
// however small it is beside the model's longest edge.
TEST(ReductionEngine, SmallTriangleTurnedOverCostsItsWholeArea)
{
    for (float size : {0.3f, 1e-2f, 1e-3f, 1e-4f}) {
        CSoup soup;
        // A = 0, B = 1; moving A to the middle of AB crosses the line D-C
        // and turns triangle A D C over.
        const float corners[5][2] = {{0, 0}, {1, 0}, {0.2f, 1}, {0.2f, -1}, {0.5f, 3}};
        for (const auto &c : corners)
            soup.Vertices.push_back({c[0] * size, c[1] * size, 0});
        // A large triangle far away sets the longest edge and largest area.
        soup.Vertices.push_back({10, 0, 0});
        soup.Vertices.push_back({11, 0, 0});
        soup.Vertices.push_back({10, 1, 0});
        soup.Polygons.push_back({{0, 3, 2}});
        soup.Polygons.push_back({{0, 1, 4}});
        soup.Polygons.push_back({{5, 6, 7}});
        auto *p = new PrParameters;
        p->AmalgamationDistance = 0;
        p->Flags |= PR_PARAM_KEEP_WEIGHTS;
        const float weights[4] = {0, 1, 0, 0};
        std::copy(weights, weights + 4, p->Weights);
        CBuilt built(soup, p);
        built.Reducer.Clear();
        ASSERT_TRUE(built.Reducer.Prepare(1.0f));
        PrEdge *edge = built.EdgeBetween(0, 1);
        ASSERT_NE(edge, nullptr);
        const double area2 = 0.4 * static_cast<double>(size) * size;
        const double expected = 4 * 3.1415927410125732 * area2 * 0.6366197723675814 / 1.0;
        EXPECT_NEAR(edge->Cost, expected, 1e-3 * expected) << size;
        built.Reducer.Clear();
    }
}

// The weighted mode's results, closed and with an open rim, pinned exactly
// so that a change meant only to make it faster cannot change them.
TEST(ReductionEngine, WeightedModeResultsArePinned)
{
    const CSoup closed = MakeBumpySphere(24, 32);
    CSoup open = closed;
    // Without the top rings the surface has a rim.
    open.Polygons.erase(open.Polygons.begin(), open.Polygons.begin() + 4 * 32 * 2);
    const struct
    {
        const CSoup *Soup;
        int Percent;
        size_t Triangles;
        uint64_t Hash;
    } cases[] = {{&closed, 50, 768, 18287573119250540162ull}, {&closed, 25, 384, 5751105605803139467ull},
                 {&closed, 10, 154, 10129330807133488413ull}, {&open, 50, 640, 11458504463639548203ull},
                 {&open, 25, 320, 3436280493061640945ull},    {&open, 10, 127, 7734508182829472911ull}};
    for (const auto &c : cases) {
        const CSoupResult result = ReduceSoup(*c.Soup, true, c.Percent);
        EXPECT_EQ(result.Triangles.size(), c.Triangles) << c.Percent;
        EXPECT_EQ(ResultHash(result), c.Hash) << c.Percent;
    }
}

// Fast costs store what libm's acos would: whole weighted runs give the same
// result with angles from libm alone and from the fast acos two or four at a
// time, on shapes with and without rims and seams, bumpy and jittered, at
// several sizes.
TEST(ReductionEngine, FastCostsStoreWhatLibmWould)
{
    const CSoup closed = MakeBumpySphere(24, 32);
    CSoup open = closed;
    open.Polygons.erase(open.Polygons.begin(), open.Polygons.begin() + 4 * 32 * 2);
    CSoup jittered = MakeBumpySphere(20, 28, false);
    uint32_t state = 37;
    for (auto &v : jittered.Vertices)
        for (float &x : v) {
            state = state * 1664525u + 1013904223u;
            x += static_cast<float>(state >> 8) * 1e-9f;
        }
    for (const CSoup *soup :
         {&closed, static_cast<const CSoup *>(&open), static_cast<const CSoup *>(&jittered)})
        for (float scale : {1.0f, 1e-3f})
            for (int percent : {50, 25, 10}) {
                PrSetCostLanes(PrCostLanes::Libm);
                const CSoupResult reference = ReduceSoup(*soup, true, percent, scale);
                for (PrCostLanes lanes : {PrCostLanes::Two, PrCostLanes::Four}) {
                    PrSetCostLanes(lanes);
                    const CSoupResult result = ReduceSoup(*soup, true, percent, scale);
                    EXPECT_EQ(result.Triangles.size(), reference.Triangles.size());
                    EXPECT_EQ(ResultHash(result), ResultHash(reference))
                        << percent << " % at scale " << scale << ", " << static_cast<int>(lanes);
                }
            }
    PrSetCostLanes(PrCostLanes::Four);
}

// Many triangles at one vertex: sheets on one edge and a wide cone. Both
// modes reduce them in time that follows their size; the weighted mode
// keeps such a hub where it is, so every triangle left still has its hub
// corners in their places.
TEST(ReductionEngine, WideFansReduceWithinTheirTimeLimit)
{
    const SMTimeLimit limit("reducing fans of 2,000 triangles", 120);
    const struct
    {
        const char *Name;
        CSoup Soup;
        std::vector<std::array<float, 3>> Hub;
    } shapes[] = {
        {"sheets on one edge", MakeFan(2000), {{0, 0, 0}, {0, 0, 1}}},
        {"cone", MakeCone(2000), {{0, 0, 1}}},
    };
    for (const auto &shape : shapes)
        for (bool weighted : {false, true}) {
            auto *p = new PrParameters;
            p->SetMode(weighted);
            p->TargetMode = PR_TARGET_PERCENT;
            p->TargetValue = 50;
            CSoupReducer reducer(shape.Soup, p);
            const bool ok = reducer.Run();
            // The plain mode's results stay as they were: only its time is
            // at stake here.
            if (!weighted)
                continue;
            ASSERT_TRUE(ok) << shape.Name;
            EXPECT_EQ(reducer.Result.Triangles.size(), 1000u) << shape.Name;
            for (const auto &t : reducer.Result.Triangles)
                for (const auto &corner : shape.Hub)
                    ASSERT_NE(std::find(t.begin(), t.end(), corner), t.end()) << shape.Name;
        }
}

namespace {

struct CHalved
{
    // The plain mode may take every triangle of the sheets on one edge away,
    // and a run that leaves none fails.
    bool Ok = false;
    CSoupResult Result;
};

// Halves the soup in the given mode, through the keep when one is given.
CHalved HalveSoup(const CSoup &soup, bool weighted, PrBlockKeep *keep)
{
    auto *p = new PrParameters;
    p->SetMode(weighted);
    p->TargetMode = PR_TARGET_PERCENT;
    p->TargetValue = 50;
    CSoupReducer reducer(soup, p);
    reducer.SetBlockKeep(keep);
    const bool ok = reducer.Run();
    return {ok, reducer.Result};
}

void ExpectSameResult(const CHalved &a, const CHalved &b, const std::string &what)
{
    EXPECT_EQ(a.Ok, b.Ok) << what;
    EXPECT_EQ(a.Result.Triangles, b.Result.Triangles) << what;
    EXPECT_EQ(a.Result.UVs, b.Result.UVs) << what;
    EXPECT_EQ(a.Result.Materials, b.Result.Materials) << what;
}

} // namespace

TEST(ReductionEngine, RunsHandTheirBlocksOnThroughAKeep)
{
    // Larger and smaller models in turn, so that runs take blocks that
    // others of another shape filled.
    const struct
    {
        const char *Name;
        CSoup Soup;
        bool Weighted;
    } runs[] = {{"sphere", MakeBumpySphere(24, 32), true},
                {"fan", MakeFan(300), false},
                {"cone", MakeCone(200), true},
                {"grid", MakeGrid(12), false},
                {"sphere", MakeBumpySphere(24, 32), false},
                {"fan", MakeFan(300), true}};
    PrBlockKeep keep;
    for (const auto &run : runs) {
        const std::string what = std::string(run.Name) + (run.Weighted ? " weighted" : " plain");
        ExpectSameResult(HalveSoup(run.Soup, run.Weighted, &keep), HalveSoup(run.Soup, run.Weighted, nullptr),
                         what);
    }
    // Once a run gave its blocks back, the next run of the same model takes
    // no new one, and gives all it took back again.
    for (const auto &run : runs) {
        PrBlockKeep own;
        HalveSoup(run.Soup, run.Weighted, &own);
        const size_t held = own.GetBlockCount(), made = own.GetMadeCount();
        EXPECT_GT(held, 0u) << run.Name;
        HalveSoup(run.Soup, run.Weighted, &own);
        EXPECT_EQ(own.GetMadeCount(), made) << run.Name;
        EXPECT_EQ(own.GetBlockCount(), held) << run.Name;
    }
}

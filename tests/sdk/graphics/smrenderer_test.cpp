/*
 * Checks the renderer base class from three sides: what it answers when nothing is overridden, how
 * its texture cache pairs textures with handles, and how its shape calls break down into points,
 * lines and triangles. The cache and shape tests run the base code through SMRecordingRenderer,
 * whose lists show what reached the virtual calls. The table tests number their input points in
 * the x coordinate, so a recorded corner can be read back as an index. They build a new renderer
 * for each case, so no log carries over.
 */
#include "smrenderer.h"

#include "smrecordingrenderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The cache never looks inside a texture, so any distinct addresses do.
SMTexture *FakeTexture(int &slot)
{
    return reinterpret_cast<SMTexture *>(&slot);
}

} // namespace

TEST(Renderer, BaseIsANullRendererWithFixedDefaults)
{
    SMRenderer r;
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetHardwareLevel(), 0);
    EXPECT_FALSE(r.IsHardwareAccelerated());
    // Starting at -1 shows that GetSize really writes both values; starting at 0 would hide a call
    // that leaves them alone.
    int w = -1, h = -1;
    r.GetSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(r.GetWidth(), 0);
    EXPECT_EQ(r.GetHeight(), 0);
    EXPECT_TRUE(r.Resize());
    EXPECT_TRUE(r.BeginScene());
    EXPECT_EQ(r.GetWorldMatrix().FFlags, 3);
    EXPECT_EQ(r.GetViewMatrix().FFlags, 3);
    EXPECT_EQ(r.GetProjectionMatrix().FFlags, 3);
    EXPECT_EQ(r.GetAlphaRef(), 0);
    EXPECT_EQ(r.GetAlphaFunc(), SMCMP_NEVER);
    EXPECT_FALSE(r.GetAlphaTest());
    EXPECT_EQ(r.GetSrcBlend(), SMBLEND_ONE);
    EXPECT_EQ(r.GetDestBlend(), SMBLEND_ZERO);
    EXPECT_FALSE(r.GetBlending());
    EXPECT_TRUE(r.GetCulling());
    EXPECT_EQ(r.GetDepthFunc(), SMCMP_LESSEQUAL);
    EXPECT_TRUE(r.GetDepthTest());
    EXPECT_TRUE(r.GetDepthWrite());
    EXPECT_FALSE(r.GetTextureFiltering());
    EXPECT_FALSE(r.GetMipMapping());
    EXPECT_EQ(r.GetMaxTextureSize(), 256);
    EXPECT_FALSE(r.GetDithering());
    EXPECT_FALSE(r.GetLighting());
    EXPECT_TRUE(r.GetAmbientLight() == SMVector3(0, 0, 0));
    EXPECT_EQ(r.GetMaxLights(), 0);
    EXPECT_EQ(r.GetFogMode(), SMFOG_LINEAR);
    EXPECT_TRUE(r.GetFogColour() == SMVector3(0, 0, 0));
    EXPECT_EQ(r.GetFogStart(), 0.0f);
    EXPECT_EQ(r.GetFogEnd(), 1.0f);
    EXPECT_EQ(r.GetFogDensity(), 1.0f);
    EXPECT_FALSE(r.GetFog());
    EXPECT_TRUE(r.GetColour() == SMVector3(1, 1, 1));
    EXPECT_EQ(r.GetMaterial(), nullptr);

    // Every setter and primitive is accepted and changes nothing.
    SMMatrix3 m;
    m.Translate(SMVector3(1, 2, 3));
    r.SetWorldMatrix(m);
    r.SetDepthTest(false);
    r.SetMaxTextureSize(1024);
    r.SetLighting(true);
    r.SetLight(0, nullptr);
    r.SetFog(true);
    r.SetColour(SMVector3(0, 0, 0));
    r.SetFont(nullptr);
    r.DrawText(SMVector3(), "text");
    r.EndScene();
    SMVector3 pts[3] = {SMVector3(0, 0, 0), SMVector3(1, 0, 0), SMVector3(0, 1, 0)};
    r.DrawPolygon(3, pts);
    r.DrawBox(pts[0], pts[1]);
    // World matrix, depth test and texture size were all set above. Getting the defaults back
    // shows that the base setters store nothing.
    EXPECT_EQ(r.GetWorldMatrix().FFlags, 3);
    EXPECT_TRUE(r.GetDepthTest());
    EXPECT_EQ(r.GetMaxTextureSize(), 256);
    // The base class cannot create textures and answers 0, the value the cache tests below treat
    // as a failed creation.
    EXPECT_EQ(r.CreateTexture(nullptr), 0u);
}

TEST(Renderer, SizeAndLevelHelpersGoThroughTheVirtuals)
{
    // Only the two virtuals are overridden. The width, the height and the acceleration flag
    // checked below must be worked out from them.
    struct Sized : SMRenderer
    {
        void GetSize(int &w, int &h) override
        {
            w = 640;
            h = 480;
        }
        int GetHardwareLevel() override { return 2; }
    } r;
    EXPECT_EQ(r.GetWidth(), 640);
    EXPECT_EQ(r.GetHeight(), 480);
    EXPECT_TRUE(r.IsHardwareAccelerated());
}

TEST(Renderer, ClearAllClearsColourAndDepth)
{
    SMRecordingRenderer r;
    r.ClearAll(SMVector3(1, 0, 0));
    // The size is asserted first because the next line indexes the list. In "Clear 11" the digits
    // are the colour and depth flags, both on.
    ASSERT_EQ(r.Calls.size(), 1u);
    EXPECT_EQ(r.Calls[0], "Clear 11");
}

TEST(RendererTextureCache, AcquiresOnceAndReleasesForReupload)
{
    SMRecordingRenderer r;
    int a = 0, b = 0;
    SMTextureHandle first = r.AcquireTexture(FakeTexture(a));
    EXPECT_NE(first, 0u);
    // The second request for the same address must come from the cache: the same handle, and still
    // only one CreateTexture.
    EXPECT_EQ(r.AcquireTexture(FakeTexture(a)), first);
    EXPECT_EQ(r.Count("CreateTexture"), 1);
    EXPECT_EQ(r.GetTextureHandle(FakeTexture(a)), first);
    EXPECT_EQ(r.GetTextureHandle(FakeTexture(b)), 0u);

    r.ReleaseTexture(FakeTexture(a));
    ASSERT_EQ(r.Deleted.size(), 1u);
    EXPECT_EQ(r.Deleted[0], first);
    // Releasing has to drop the entry as well as delete the handle. If the entry stayed, the next
    // acquire would hand out a handle that no longer exists.
    EXPECT_EQ(r.FindTextureEntry(FakeTexture(a)), nullptr);
    SMTextureHandle second = r.AcquireTexture(FakeTexture(a));
    // The recorder numbers its handles upwards, so the second upload gets 2 where the first got 1.
    EXPECT_NE(second, first);
    EXPECT_EQ(r.Count("CreateTexture"), 2);

    // Unknown and null textures are ignored.
    r.ReleaseTexture(FakeTexture(b));
    r.ReleaseTexture(nullptr);
    // Still just the deletion of the first handle: neither the texture that was never acquired nor
    // the null one reached DeleteTexture.
    EXPECT_EQ(r.Deleted.size(), 1u);
    EXPECT_EQ(r.AcquireTexture(nullptr), 0u);
    EXPECT_EQ(r.FindTextureEntry(nullptr), nullptr);
}

TEST(RendererTextureCache, FailedCreationCachesNothingAndBindsNoTexture)
{
    SMRecordingRenderer r;
    r.FailCreate = true;
    int a = 0;
    EXPECT_EQ(r.AcquireTexture(FakeTexture(a)), 0u);
    // The 0 from a failed creation must not become an entry, or later lookups would find it and
    // never try the upload again.
    EXPECT_EQ(r.GetTextureCacheCount(), 0);
    r.SetTexture(FakeTexture(a));
    EXPECT_EQ(r.Count("CreateTexture"), 2); // the next use tries again
    ASSERT_EQ(r.Bound.size(), 1u);
    // SetTexture still binds 0 when it has no handle, so a texture bound earlier does not stay in
    // use for the next drawing.
    EXPECT_EQ(r.Bound[0], 0u);
    r.SetTexture(nullptr);
    EXPECT_EQ(r.Bound.back(), 0u);
    // Null unbinds without an attempt to create anything, so the count stays at 2.
    EXPECT_EQ(r.Count("CreateTexture"), 2);
}

TEST(RendererTextureCache, FlushDeletesEveryHandleLastFirst)
{
    SMRecordingRenderer r;
    // Flushing an empty cache must not delete anything.
    r.FlushTextures();
    EXPECT_TRUE(r.Deleted.empty());

    int t[3] = {};
    for (int &slot : t)
        r.SetTexture(FakeTexture(slot));
    // The recorder's counter gives the three textures the handles 1, 2 and 3 in the order of use,
    // which makes the reverse order of deletion below easy to read.
    EXPECT_EQ(r.Bound, (std::vector<SMTextureHandle>{1, 2, 3}));
    r.FlushTextures();
    EXPECT_EQ(r.Deleted, (std::vector<SMTextureHandle>{3, 2, 1}));
    EXPECT_EQ(r.GetTextureCacheCount(), 0);
    r.SetTexture(FakeTexture(t[0]));
    // Three first uploads and one after the flush make 4. A count of 3 would mean that a flushed
    // entry was still found.
    EXPECT_EQ(r.Count("CreateTexture"), 4);
}

TEST(RendererTextureCache, HandlesHoldPointerWideValues)
{
    SMRecordingRenderer r;
    // This value needs more than 32 bits: a cache that kept only 32 of them would give back
    // 0x56789ABC. Both sides of the comparisons are cast to the handle type, so they follow that
    // type's own width.
    r.NextHandle = static_cast<SMTextureHandle>(UINT64_C(0x123456789ABC));
    int a = 0;
    EXPECT_EQ(r.AcquireTexture(FakeTexture(a)), static_cast<SMTextureHandle>(UINT64_C(0x123456789ABC)));
    EXPECT_EQ(r.GetTextureHandle(FakeTexture(a)), static_cast<SMTextureHandle>(UINT64_C(0x123456789ABC)));
}

TEST(RendererFallbacks, LinesAndPolylines)
{
    const SMVector3 p[5] = {SMVector3(0, 0, 0), SMVector3(1, 0, 0), SMVector3(2, 0, 0), SMVector3(3, 0, 0),
                            SMVector3(4, 0, 0)};
    struct Case
    {
        const char *what;
        int count;
        bool closed;
        bool polyline;
        // The expected segments are pairs of indices into p, in drawing order. For the closed
        // polyline of 3, {2, 0} is the segment from the last point back to the first.
        std::vector<std::pair<int, int>> lines;
    } cases[] = {
        {"polyline of 2, closed: no closing segment", 2, true, true, {{0, 1}}},
        {"polyline of 3, closed", 3, true, true, {{0, 1}, {1, 2}, {2, 0}}},
        {"polyline of 3, open", 3, false, true, {{0, 1}, {1, 2}}},
        {"polyline of 1", 1, true, true, {}},
        {"polyline of 0", 0, true, true, {}},
        {"lines of 5: odd last point ignored", 5, false, false, {{0, 1}, {2, 3}}},
        {"lines of 4", 4, false, false, {{0, 1}, {2, 3}}},
        {"lines of 1", 1, false, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SMRecordingRenderer r;
        if (c.polyline)
            r.DrawPolyline(c.count, p, c.closed);
        else
            r.DrawLines(c.count, p);
        // A wrong count ends the test here, before the loop could index past the end of a shorter
        // list.
        ASSERT_EQ(r.Lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); i++) {
            EXPECT_TRUE(r.Lines[i].A == p[c.lines[i].first]);
            EXPECT_TRUE(r.Lines[i].B == p[c.lines[i].second]);
        }
    }
}

TEST(RendererFallbacks, TrianglesQuadsAndPolygonFans)
{
    SMVector3 p[8];
    for (int i = 0; i < 8; i++)
        p[i] = SMVector3(static_cast<float>(i), 0, 0);
    const unsigned short seven[7] = {0, 1, 2, 3, 4, 5, 6};
    // Index 9 lies outside the 8 points, so the triangle 0, 1, 9 is dropped whole while 2, 3, 4 is
    // still drawn.
    const unsigned short badIndex[6] = {0, 1, 9, 2, 3, 4};
    struct Case
    {
        const char *what;
        int kind; // 0 triangles with indices, 1 triangles without, 2 polygon, 3 quad
        int count;
        const unsigned short *indices;
        int indexCount;
        std::vector<std::vector<int>> triangles;
    } cases[] = {
        {"7 indices draw 2 triangles", 0, 8, seven, 7, {{0, 1, 2}, {3, 4, 5}}},
        {"an index beyond the points skips its triangle", 0, 8, badIndex, 6, {{2, 3, 4}}},
        {"7 points without indices draw 2", 1, 7, nullptr, 0, {{0, 1, 2}, {3, 4, 5}}},
        {"polygon of 5 is a fan", 2, 5, nullptr, 0, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"polygon of 3", 2, 3, nullptr, 0, {{0, 1, 2}}},
        {"polygon of 2 draws nothing", 2, 2, nullptr, 0, {}},
        {"quad", 3, 4, nullptr, 0, {{0, 1, 2}, {0, 2, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SMRecordingRenderer r;
        // Kinds 0 and 1 make the same call; the null index pointer of kind 1 is what makes the
        // points be taken in threes as they stand.
        if (c.kind <= 1)
            r.DrawTriangles(c.count, p, c.indexCount, c.indices);
        else if (c.kind == 2)
            r.DrawPolygon(c.count, p);
        else
            r.DrawQuad(p[0], p[1], p[2], p[3]);
        ASSERT_EQ(r.Triangles.size(), c.triangles.size());
        for (size_t i = 0; i < c.triangles.size(); i++) {
            // Since x is the point's number, corners compare as plain numbers. The order within a
            // triangle counts too: 0, 2, 1 in place of 0, 1, 2 would fail.
            EXPECT_EQ(r.Triangles[i].A.x, c.triangles[i][0]);
            EXPECT_EQ(r.Triangles[i].B.x, c.triangles[i][1]);
            EXPECT_EQ(r.Triangles[i].C.x, c.triangles[i][2]);
        }
    }
}

TEST(RendererFallbacks, VertexFormsFollowTheSameRules)
{
    SMRenderVertex v[7];
    for (int i = 0; i < 7; i++)
        v[i].u = static_cast<float>(i);
    // Compares u, which holds the vertex number. The ASSERT leaves only the lambda, so after a
    // wrong count the test still goes on to its next block.
    auto check = [](const SMRecordingRenderer &r, const std::vector<std::vector<int>> &expected) {
        ASSERT_EQ(r.VertexTriangles.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(r.VertexTriangles[i].A.u, expected[i][0]);
            EXPECT_EQ(r.VertexTriangles[i].B.u, expected[i][1]);
            EXPECT_EQ(r.VertexTriangles[i].C.u, expected[i][2]);
        }
    };
    {
        SMRecordingRenderer r;
        r.DrawVertexPolygon(4, v);
        check(r, {{0, 1, 2}, {0, 2, 3}});
    }
    {
        SMRecordingRenderer r;
        r.DrawVertexPolygon(3, v);
        check(r, {{0, 1, 2}});
    }
    {
        SMRecordingRenderer r;
        r.DrawVertexQuad(v[0], v[1], v[2], v[3]);
        check(r, {{0, 1, 2}, {0, 2, 3}});
    }
    {
        SMRecordingRenderer r;
        // Descending indices tell indexed drawing apart from taking the vertices in order. The
        // seventh index completes no triangle and is dropped.
        const unsigned short indices[7] = {6, 5, 4, 3, 2, 1, 0};
        r.DrawVertexTriangles(7, v, 7, indices);
        check(r, {{6, 5, 4}, {3, 2, 1}});
    }
}

TEST(RendererFallbacks, PointsInOrder)
{
    SMRecordingRenderer r;
    const SMVector3 p[3] = {SMVector3(1, 0, 0), SMVector3(2, 0, 0), SMVector3(3, 0, 0)};
    r.DrawPoints(3, p);
    ASSERT_EQ(r.Points.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(r.Points[i] == p[i]);
}

TEST(RendererFallbacks, BoxEdgesInFixedOrder)
{
    SMRecordingRenderer r;
    // The six coordinates all differ, so a swapped axis or a mix-up of the low and high ends shows
    // in some corner.
    const SMVector3 lo(-1, -2, -3), hi(4, 5, 6);
    r.DrawBox(lo, hi);
    const SMVector3 corner[8] = {SMVector3(-1, 5, 6),  SMVector3(4, 5, 6),   SMVector3(4, 5, -3),
                                 SMVector3(-1, 5, -3), SMVector3(-1, -2, 6), SMVector3(4, -2, 6),
                                 SMVector3(4, -2, -3), SMVector3(-1, -2, -3)};
    // Corners 0 to 3 have the high y, and 4 to 7 lie below them in the same order. The first four
    // edges go round the high side, the next four round the low side starting at corner 5, and the
    // last four join the two. Direction counts as well: {0, 1} must run from corner 0 to corner 1.
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {5, 6}, {6, 7},
                              {7, 4}, {4, 5}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    ASSERT_EQ(r.Lines.size(), 12u);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.Lines[i].A == corner[edges[i][0]]);
        EXPECT_TRUE(r.Lines[i].B == corner[edges[i][1]]);
    }
}

/*
 * Checks how a standard UV layout is repaired, mapped to pixels and baked into a bitmap. A
 * generator is built over a layout mesh, whose UVs say where each polygon lands in the target,
 * while a second mesh with the same polygon numbering supplies the source coordinates, weights or
 * shifts. The meshes are flat quads with hand-set UVs and the sources are tiny bitmaps whose
 * pixels encode their own column and row, so that each expected colour can be worked out by hand.
 * The generator's constructor already changes the layout, so the layout's UVs must be set before
 * the generator is made.
 */
#include "smstandarduvgenerator.h"

#include "smbitmap.h"
#include "smpolygonmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A mesh of count quads over four vertices, every corner at (u, v) in both
// layers.
void MakeQuads(SMPolygonMesh &mesh, int count, float u, float v)
{
    // The vertices are (0,0), (1,0), (0,1) and (1,1). The quads name them as 0, 1, 3, 2 to go
    // round the edge, so corner 2 is vertex 3 and corner 3 is vertex 2; per-vertex data in the
    // tests below depends on this.
    for (int i = 0; i < 4; i++)
        mesh.AddVertex(SMVector3(float(i & 1), float(i >> 1), 0));
    // A second call on the same mesh appends its quads to those already there, and they still use
    // vertices 0 to 3.
    for (int p = 0; p < count; p++) {
        SMPolygon *polygon = mesh.AddQuad(0, 1, 3, 2);
        for (int c = 0; c < 4; c++)
            for (int layer = 0; layer < 2; layer++)
                polygon->SetUV(c, layer, SMUV{u, v});
    }
}

// The UVs are given in corner order, not vertex order, and the other layer keeps its values.
void SetCorners(SMPolygon *polygon, int layer, const SMUV (&uvs)[4])
{
    for (int c = 0; c < 4; c++)
        polygon->SetUV(c, layer, uvs[c]);
}

TEST(StandardUVGenerator, FixesTheSeamPolygonsOfTheLayoutOnce)
{
    // Each row gives the UV put on all corners and the one expected after the constructor has run.
    // For example, u = -0.25 wraps to 0.75, lies past 0.5 and becomes 0, while exactly 0.5 stays.
    // A v of 0.25 on polygon 1584 becomes 511/512, just short of 1. The polygon counts matter
    // because the seams depend on the size of the layout.
    const struct
    {
        const char *Name;
        int Polygons, Polygon;
        float U, V, ExpectedU, ExpectedV;
    } cases[] = {
        {"u past the middle", 1600, 72, 0.75f, 0.3f, 0.0f, 0.3f},
        {"u at the middle stays", 1600, 152, 0.5f, 0.3f, 0.5f, 0.3f},
        {"u wraps before the test", 1600, 72, -0.25f, 0.3f, 0.0f, 0.3f},
        {"v below the middle", 1600, 1584, 0.25f, 0.25f, 0.25f, 0.998046875f},
        {"v above stays", 1600, 1592, 0.25f, 0.75f, 0.25f, 0.75f},
        {"other polygons stay", 1600, 73, 0.75f, 0.25f, 0.75f, 0.25f},
        {"a smaller layout has no v seams", 1000, 999, 0.25f, 0.25f, 0.25f, 0.25f},
        {"a tiny layout has none at all", 50, 49, 0.75f, 0.25f, 0.75f, 0.25f},
    };
    for (const auto &c : cases) {
        // The constructor edits the layout in place, so each row needs a fresh one.
        SMPolygonMesh layout(nullptr);
        MakeQuads(layout, c.Polygons, c.U, c.V);
        SMStandardUVGenerator generator(&layout);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(layout.GetPolygon(c.Polygon)->GetUV(k, 0)->u, c.ExpectedU) << c.Name;
            EXPECT_EQ(layout.GetPolygon(c.Polygon)->GetUV(k, 0)->v, c.ExpectedV) << c.Name;
            // The second layer is never touched.
            EXPECT_EQ(layout.GetPolygon(c.Polygon)->GetUV(k, 1)->u, c.U) << c.Name;
        }
    }
}

TEST(StandardUVGenerator, MapsLayoutCoordinatesToPixels)
{
    SMPolygonMesh layout(nullptr);
    SMStandardUVGenerator generator(&layout);
    SMBitmap target(64, 32, 32);
    // With wrapping, only the fraction counts: v = 1.25 becomes 0.25, and 0.25 * 32 rows is 8.
    // Without it the product is taken as it is, so u = -0.5 gives -32, outside the bitmap.
    const struct
    {
        bool Wrap;
        float U, V, X, Y;
    } cases[] = {
        {true, 1.0f, 0.5f, 0.0f, 16.0f},     {true, 0.25f, 1.25f, 16.0f, 8.0f},
        {true, -0.25f, 0.0f, 48.0f, 0.0f},   {false, 1.0f, 1.5f, 64.0f, 48.0f},
        {false, -0.5f, 0.5f, -32.0f, 16.0f},
    };
    for (const auto &c : cases) {
        generator.SetWrap(c.Wrap);
        EXPECT_EQ(generator.GetWrap(), c.Wrap);
        const float uv[2] = {c.U, c.V};
        float x, y;
        generator.UVToPixel(&target, uv, x, y);
        EXPECT_FLOAT_EQ(x, c.X) << c.U;
        EXPECT_FLOAT_EQ(y, c.Y) << c.V;
    }
    // Here 0.999999 * 64 is about 63.99994, yet the result must not pass the last column, 63, nor
    // the last row, 31.
    generator.SetWrap(true);
    const float nearOne[2] = {0.999999f, 0.999999f};
    float x, y;
    generator.UVToPixel(&target, nearOne, x, y);
    EXPECT_LE(x, 63.0f);
    EXPECT_LE(y, 31.0f);
}

TEST(StandardUVGenerator, BakingNothingLeavesTheBackground)
{
    SMPolygonMesh layout(nullptr), empty(nullptr);
    SMStandardUVGenerator generator(&layout);
    SMBitmap target(16, 16, 32), source(4, 4, 32);
    // The fill differs from the expected background, so the check passes only if the bake clears
    // the target even with no polygon to draw.
    target.Fill(0xFFFFFFFFu);
    generator.BakeAll(&target, &empty, &source, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(target.GetPixel(x, y), SMSTANDARDUV_BACKGROUND);
}

TEST(StandardUVGenerator, DrawsEachPolygonAtItsLayoutPlaceFromItsOwnPhotoCoordinates)
{
    // Two layout quads: polygon 0 on the left half, polygon 1 on the right,
    // with a scale of 2 on a layout of 0 .. 0.5 as the head uses.
    SMPolygonMesh layout(nullptr), head(nullptr);
    MakeQuads(layout, 2, 0, 0);
    MakeQuads(head, 2, 0, 0);
    // Scaled by 2, the quads meet at u = 0.5, which is column 8 of the 16. Pixel (3, 5) therefore
    // samples polygon 0 and pixel (12, 10) polygon 1.
    SetCorners(layout.GetPolygon(0), 0, {{0, 0}, {0.25f, 0}, {0.25f, 0.5f}, {0, 0.5f}});
    SetCorners(layout.GetPolygon(1), 0, {{0.25f, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0.25f, 0.5f}});
    // The head's polygon 0 shows the source's texel (1, 0) in layer 1, its
    // polygon 1 texel (2, 3); layer 0 points elsewhere.
    SetCorners(head.GetPolygon(0), 1, {{0.3f, 0.1f}, {0.3f, 0.1f}, {0.3f, 0.1f}, {0.3f, 0.1f}});
    SetCorners(head.GetPolygon(1), 1, {{0.6f, 0.8f}, {0.6f, 0.8f}, {0.6f, 0.8f}, {0.6f, 0.8f}});
    SMBitmap source(4, 4, 32);
    // Each texel holds row * 16 + column. The coordinates (0.6, 0.8) times 4 give column 2, row 3,
    // hence 0x32 in the low byte.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            source.SetPixel(c, r, 0x80000000u | uint32_t(r * 16 + c));
    SMStandardUVGenerator generator(&layout);
    const float scale[2] = {2.0f, 2.0f};
    generator.SetScale(scale);
    SMBitmap target(16, 16, 32);
    generator.BakeAll(&target, &head, &source, 1);
    EXPECT_EQ(target.GetPixel(3, 5), 0x80000001u);
    EXPECT_EQ(target.GetPixel(12, 10), 0x80000032u);
    // Only the chosen range is drawn.
    generator.Bake(&target, &head, &source, 1, 1, 1);
    // Polygon 0 was drawn by the bake before, so finding background here also shows that each bake
    // starts by clearing the target.
    EXPECT_EQ(target.GetPixel(3, 5), SMSTANDARDUV_BACKGROUND);
    EXPECT_EQ(target.GetPixel(12, 10), 0x80000032u);
    // Only the selected polygons are drawn; a short selection leaves out
    // the polygons past its end.
    const struct
    {
        // One byte per polygon, nonzero to draw it; {1} has no entry for polygon 1, which stays
        // undrawn.
        std::vector<uint8_t> Selected;
        uint32_t Left, Right;
    } selections[] = {
        {{0, 1}, SMSTANDARDUV_BACKGROUND, 0x80000032u},
        {{1, 0}, 0x80000001u, SMSTANDARDUV_BACKGROUND},
        {{1}, 0x80000001u, SMSTANDARDUV_BACKGROUND},
        {{}, SMSTANDARDUV_BACKGROUND, SMSTANDARDUV_BACKGROUND},
    };
    for (const auto &c : selections) {
        generator.BakeSelected(&target, &head, &source, 1, c.Selected);
        EXPECT_EQ(target.GetPixel(3, 5), c.Left) << c.Selected.size();
        EXPECT_EQ(target.GetPixel(12, 10), c.Right) << c.Selected.size();
    }
    // A mesh with more polygons than the layout draws only what the layout places.
    MakeQuads(head, 3, 0.5f, 0.5f);
    generator.BakeAll(&target, &head, &source, 1);
    EXPECT_EQ(target.GetPixel(12, 10), 0x80000032u);
}

} // namespace

TEST(StandardUVGenerator, BakesVertexWeightsInterpolatedAcrossEachPolygon)
{
    // One quad over the whole 64 x 64 target; vertices 0 and 2 on its left
    // edge, 1 and 3 on its right.
    SMPolygonMesh layout(nullptr), head(nullptr);
    MakeQuads(layout, 1, 0, 0);
    MakeQuads(head, 1, 0, 0);
    SetCorners(layout.GetPolygon(0), 0, {{0, 0}, {0.999f, 0}, {0.999f, 0.999f}, {0, 0.999f}});
    SMStandardUVGenerator generator(&layout);
    SMBitmap target(64, 64, 32);
    const float nan = std::nanf("");
    // Weights are indexed by vertex, so {0, 1, 0, 1} is 0 along the left edge and 1 along the
    // right. In the clamped row the limit has to act on each vertex before interpolation: blending
    // -3 and 7 first would give nearly 2 in the middle, and so 255 instead of about 127.
    const struct
    {
        const char *Name;
        std::vector<float> Weights;
        int Left, Right;
    } cases[] = {
        {"left to right", {0, 1, 0, 1}, 0, 255},
        {"right to left", {1, 0, 1, 0}, 255, 0},
        {"clamped", {-3, 7, -3, 7}, 0, 255},
        {"not a number counts as 0", {nan, 1, nan, 1}, 0, 255},
        {"missing vertices count as 0", {1, 0, 1}, 255, 0},
    };
    for (const auto &c : cases) {
        generator.BakeWeights(&target, &head, c.Weights);
        const int y = 30;
        EXPECT_EQ(target.GetPixel(0, y), uint32_t(c.Left) * 0x01010101u) << c.Name;
        // Column 61 is short of the right edge at about 63.9, so the value there is near 243 for a
        // rising ramp, or near 12 for a falling one; the tolerance allows for that.
        EXPECT_NEAR(int(target.GetPixel(61, y) & 0xFF), c.Right, 12) << c.Name;
        EXPECT_NEAR(int(target.GetPixel(31, y) & 0xFF), 127, 6) << c.Name;
        // The value fills all four bytes; it rises evenly from one side to the other.
        uint32_t middle = target.GetPixel(31, y);
        EXPECT_EQ(middle, (middle & 0xFF) * 0x01010101u) << c.Name;
        // A full ramp rises by about 4 per pixel, so a step of up to 8 leaves room for rounding. A
        // falling ramp may not rise at all.
        for (int x = 1; x < 62; x++)
            EXPECT_LE(int(target.GetPixel(x, y) & 0xFF) - int(target.GetPixel(x - 1, y) & 0xFF),
                      c.Left < c.Right ? 8 : 0)
                << c.Name << " " << x;
    }
}

TEST(StandardUVGenerator, BakesSourceCoordinatesShiftedPerVertex)
{
    // One quad over the whole 8 x 8 target, every corner at the source's
    // texel (1, 0) in layer 1.
    SMPolygonMesh layout(nullptr), head(nullptr);
    MakeQuads(layout, 1, 0, 0);
    MakeQuads(head, 1, 0.3f, 0.1f);
    SetCorners(layout.GetPolygon(0), 0, {{0, 0}, {0.999f, 0}, {0.999f, 0.999f}, {0, 0.999f}});
    SMBitmap source(4, 4, 32);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            source.SetPixel(c, r, 0xFF000000u | uint32_t(r * 16 + c));
    SMStandardUVGenerator generator(&layout);
    SMBitmap target(8, 8, 32);
    // Shifts are added to the source coordinates per vertex and interpolated. A shift of 0.25
    // moves u from 0.3 to 0.55, and 0.55 * 4 falls in column 2; a shift of 0.5 gives 0.8 and
    // column 3.
    const struct
    {
        const char *Name;
        std::vector<SMUV> Shifts;
        // The source texel (column, row) at the quad's left and right ends.
        int Left[2], Right[2];
    } cases[] = {
        {"none", {}, {1, 0}, {1, 0}},
        {"all a texel right", {{0.25f, 0}, {0.25f, 0}, {0.25f, 0}, {0.25f, 0}}, {2, 0}, {2, 0}},
        {"all two rows down", {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {0, 0.5f}}, {1, 2}, {1, 2}},
        {"the right edge only", {{0, 0}, {0.5f, 0}, {0, 0}, {0.5f, 0}}, {1, 0}, {3, 0}},
        {"missing vertices stay", {{0.25f, 0}, {0.25f, 0}}, {1, 0}, {1, 0}},
    };
    for (const auto &c : cases) {
        generator.BakeShifted(&target, &head, &source, 1, c.Shifts);
        // Row 7 lies by the edge of vertices 2 and 3. In the last case these have no shift, and
        // that of vertices 0 and 1 has faded too far by here to reach the next texel.
        EXPECT_EQ(target.GetPixel(0, 7), 0xFF000000u | uint32_t(c.Left[1] * 16 + c.Left[0])) << c.Name;
        EXPECT_EQ(target.GetPixel(7, 7), 0xFF000000u | uint32_t(c.Right[1] * 16 + c.Right[0])) << c.Name;
    }
}

/*
 * Drives the OpenGL renderer through whole frames and checks what comes out: colours read back
 * from a test window after EndScene, state queried straight from GL, and the number of GL calls
 * made. The counts come from a recorder that swaps entries of the renderer's GL function table for
 * wrappers which count and then forward, so a counted frame still draws. Frames run between
 * BeginScene and EndScene, and pixels are read only after EndScene. Two further tests need no
 * frame: one covers the texture size calculation, the other the glyph bitmaps.
 */
#include "smbitmap.h"
#include "smfontglyphs.h"
#include "smglapi.h"
#include "smmaterial.h"
#include "smopenglrenderer.h"
#include "smscene.h"
#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Counts the GL calls that batching and state skipping save.
struct SMGLCounts
{
    int Begin = 0, End = 0, BlendFunc = 0, DepthFunc = 0, Fog = 0, TexImage = 0;
    // Keyed by capability. Reading a capability that was never switched inserts a 0, so a test can
    // expect 0 without looking it up first.
    std::map<GLenum, int> Enable, Disable;
};
// The wrappers capture nothing, so this pointer is their only way to the counters. It is set just
// while an SMRecordingGL lives.
SMGLCounts *GCounts = nullptr;

// Keep to one instance at a time: a second would take over GCounts, and its destructor would
// remove the wrappers for both. Create it after the renderer, as the tests do. Set-up calls then
// go uncounted, and the recorder is destroyed first, so the renderer is torn down with the plain
// table back in place.
class SMRecordingGL
{
  public:
    SMRecordingGL()
    {
        GCounts = &Counts;
        SMGLApi &gl = SMGL();
        gl.Begin = [](GLenum mode) {
            ++GCounts->Begin;
            SMGLLibrary().Begin(mode);
        };
        gl.End = [] {
            ++GCounts->End;
            SMGLLibrary().End();
        };
        gl.Enable = [](GLenum c) {
            ++GCounts->Enable[c];
            SMGLLibrary().Enable(c);
        };
        gl.Disable = [](GLenum c) {
            ++GCounts->Disable[c];
            SMGLLibrary().Disable(c);
        };
        gl.BlendFunc = [](GLenum s, GLenum d) {
            ++GCounts->BlendFunc;
            SMGLLibrary().BlendFunc(s, d);
        };
        gl.DepthFunc = [](GLenum f) {
            ++GCounts->DepthFunc;
            SMGLLibrary().DepthFunc(f);
        };
        gl.Fogf = [](GLenum n, GLfloat v) {
            ++GCounts->Fog;
            SMGLLibrary().Fogf(n, v);
        };
        gl.TexImage2D = [](GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                           const void *p) {
            ++GCounts->TexImage;
            SMGLLibrary().TexImage2D(t, l, i, w, h, b, f, ty, p);
        };
    }
    ~SMRecordingGL()
    {
        // The table goes back before the pointer is cleared, since a wrapper called with a null
        // GCounts would dereference it.
        SMGL() = SMGLLibrary();
        GCounts = nullptr;
    }
    // Assigns in place, so GCounts stays valid and counting goes on from zero.
    void Reset() { Counts = SMGLCounts(); }
    SMGLCounts Counts;
};

// Positions run from -1 to 1 across the window: x = -0.5 in a 64 pixel wide window is (-0.5 + 1) *
// 32 = column 16.
SMRenderVertex V(float x, float y, float r, float g, float b, float u = 0, float v = 0)
{
    SMRenderVertex vertex;
    vertex.x = x;
    vertex.y = y;
    vertex.r = r;
    vertex.g = g;
    vertex.b = b;
    vertex.nz = -1;
    vertex.u = u;
    vertex.v = v;
    return vertex;
}

} // namespace

TEST(OpenGLRenderer, FitsTexturesIntoSquarePowersOfTwo)
{
    struct Case
    {
        int Width, Height, Max, Size;
        bool Fits;
    };
    // Fits is true only for a square power of two no larger than Max. 64x32 takes its longer side,
    // 64, but is not square; 512x512 is square but over the limit, so it comes down to 256.
    const Case cases[] = {{300, 200, 256, 256, false}, {64, 32, 256, 64, false},
                          {128, 128, 512, 128, true},  {1, 1, 256, 1, true},
                          {257, 3, 256, 256, false},   {512, 512, 256, 256, false}};
    for (const Case &c : cases) {
        // No case expects 0, so a call that leaves size unwritten fails.
        int size = 0;
        EXPECT_EQ(SMOpenGLRenderer::FitTextureSize(c.Width, c.Height, c.Max, size), c.Fits) << c.Width;
        EXPECT_EQ(size, c.Size) << c.Width << "x" << c.Height;
    }
}

TEST(OpenGLRenderer, WindowWithoutGLSurfaceGivesAnInvalidRendererThatDrawsNothing)
{
    SMTestRenderWindow window(32, 32, false);
    SMOpenGLRenderer renderer(&window, false);
    EXPECT_FALSE(renderer.IsValid());
    EXPECT_EQ(renderer.GetHardwareLevel(), 0);
    // A scene can still be begun and state is still remembered, so callers need no separate path;
    // only the presenting is left out.
    EXPECT_TRUE(renderer.BeginScene());
    renderer.ClearAll(SMVector3(1, 0, 0));
    renderer.DrawLine(SMVector3(0, 0, 0), SMVector3(1, 1, 0));
    renderer.SetBlending(true);
    EXPECT_TRUE(renderer.GetBlending());
    renderer.EndScene();
    EXPECT_EQ(window.FPresents, 0);
}

TEST(OpenGLRenderer, OffscreenFrameDrawsColoursAndCullsCounterClockwiseFaces)
{
    SMTestRenderWindow window(64, 64);
    SMOpenGLRenderer renderer(&window, true);
    ASSERT_TRUE(renderer.IsValid());
    int level = renderer.GetHardwareLevel();
    EXPECT_TRUE(level == 0 || level == 2);
    ASSERT_TRUE(renderer.BeginScene());
    renderer.ClearAll(SMVector3(0, 0, 1));
    renderer.SetDepthTest(false);
    // Left: clockwise as seen (kept); right: counter-clockwise (culled).
    renderer.DrawVertexTriangle(V(-0.9f, -0.9f, 1, 0, 0), V(-0.5f, 0.9f, 1, 0, 0), V(-0.1f, -0.9f, 1, 0, 0));
    renderer.DrawVertexTriangle(V(0.1f, -0.9f, 0, 1, 0), V(0.9f, -0.9f, 0, 1, 0), V(0.5f, 0.9f, 0, 1, 0));
    renderer.EndScene();
    ASSERT_EQ(window.FImageWidth, 64);
    // Column 16 has its centre at x = 16.5 / 32 - 1 = -0.48, under the left apex; column 48 is at
    // 0.52, under the right one. Column 32 is at 0.02, in the gap between -0.1 and 0.1, and shows
    // the clear colour.
    EXPECT_LE(SMColourDistance(window.Pixel(16, 40), 0xFF0000), 2);
    EXPECT_LE(SMColourDistance(window.Pixel(48, 40), 0x0000FF), 2);
    EXPECT_LE(SMColourDistance(window.Pixel(32, 2), 0x0000FF), 2);
    // The same triangle now shows at the same pixel, so it was its winding that hid it before, not
    // its position.
    renderer.SetCulling(false);
    renderer.BeginScene();
    renderer.ClearAll(SMVector3(0, 0, 0));
    renderer.DrawVertexTriangle(V(0.1f, -0.9f, 0, 1, 0), V(0.9f, -0.9f, 0, 1, 0), V(0.5f, 0.9f, 0, 1, 0));
    renderer.EndScene();
    EXPECT_LE(SMColourDistance(window.Pixel(48, 40), 0x00FF00), 2);
}

TEST(OpenGLRenderer, BatchesPrimitivesAndSkipsUnchangedState)
{
    SMOpenGLRenderer renderer(16, 16);
    ASSERT_TRUE(renderer.IsValid());
    SMRecordingGL gl;
    renderer.BeginScene();
    // Reset after BeginScene, so that the frame's own set-up calls do not count.
    gl.Reset();
    SMVector3 a(0, 0, 0), b(1, 1, 0);
    renderer.DrawLine(a, b);
    renderer.DrawLine(b, a);
    EXPECT_EQ(gl.Counts.Begin, 1) << "two lines share one block";
    renderer.DrawPoint(a);
    renderer.DrawLine(a, b);
    EXPECT_EQ(gl.Counts.Begin, 3) << "a point in between closes it";
    // The last line's block is still open, hence one End fewer than Begin.
    EXPECT_EQ(gl.Counts.End, 2);

    // Clockwise as seen, so culling, which is on from the start, keeps it.
    SMRenderVertex quad[4] = {V(-1, -1, 1, 1, 1), V(-1, 1, 1, 1, 1), V(1, 1, 1, 1, 1), V(1, -1, 1, 1, 1)};
    renderer.EndScene();
    renderer.BeginScene();
    gl.Reset();
    for (int i = 0; i < 50; ++i)
        renderer.DrawVertexPolygon(4, quad);
    // Closes the open block, so the counts are read after it.
    renderer.EndScene();
    EXPECT_EQ(gl.Counts.Begin, 1) << "a mesh of polygons is one GL_TRIANGLES block";
    EXPECT_EQ(gl.Counts.End, 1);

    gl.Reset();
    // The first pass may reach GL, the next two repeat the same values and must not. Culling is
    // already on, so even its first call is skipped.
    for (int i = 0; i < 3; ++i) {
        renderer.SetBlending(true);
        renderer.SetBlendFunc(SMBLEND_SRCALPHA, SMBLEND_INVSRCALPHA);
        renderer.SetDepthFunc(SMCMP_LESS);
        renderer.SetFogStart(2.0f);
        renderer.SetCulling(true);
    }
    EXPECT_EQ(gl.Counts.Enable[GL_BLEND], 1);
    EXPECT_EQ(gl.Counts.BlendFunc, 1);
    EXPECT_EQ(gl.Counts.DepthFunc, 1);
    EXPECT_EQ(gl.Counts.Fog, 1);
    EXPECT_EQ(gl.Counts.Enable[GL_CULL_FACE], 0);
}

TEST(OpenGLRenderer, TexturesUploadOnceAndMaterialsSetBlending)
{
    // Declared before the renderer, so it is destroyed after it.
    SMScene scene;
    SMTexture *texture = new SMTexture(&scene);
    // Not square, so it does not fit as it is; one flat colour keeps the checked pixels
    // independent of any resizing.
    auto *bitmap = new SMBitmap(64, 32, 24);
    bitmap->Fill(0x00FF00);
    texture->SetBitmap(bitmap);
    SMMaterial *textured = new SMMaterial(&scene, texture);
    SMMaterial *glass = new SMMaterial(&scene);
    glass->SetOpacity(0.5f);

    SMTestRenderWindow window(32, 32);
    SMOpenGLRenderer renderer(&window, true);
    ASSERT_TRUE(renderer.IsValid());
    SMRecordingGL gl;
    // Far above what GL offers, so the renderer must cut it down to the limit queried below.
    renderer.SetMaxTextureSize(1 << 30);
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    EXPECT_EQ(renderer.GetMaxTextureSize(), limit);
    renderer.SetMaxTextureSize(256);

    renderer.BeginScene();
    renderer.ClearAll(SMVector3(0, 0, 0));
    renderer.SetMaterial(textured);
    EXPECT_FALSE(renderer.GetBlending());
    renderer.DrawVertexQuad(V(-1, -1, 1, 1, 1, 0, 0), V(-1, 1, 1, 1, 1, 0, 1), V(1, 1, 1, 1, 1, 1, 1),
                            V(1, -1, 1, 1, 1, 1, 0));
    // Leaving the material and coming back must find the texture in the cache, not upload it
    // again.
    renderer.SetMaterial(nullptr);
    renderer.SetMaterial(textured);
    EXPECT_EQ(gl.Counts.TexImage, 1) << "the cache uploads a texture once";
    EXPECT_EQ(renderer.GetTextureCacheCount(), 1);
    renderer.SetMaterial(glass);
    EXPECT_TRUE(renderer.GetBlending());
    EXPECT_EQ(renderer.GetSrcBlend(), SMBLEND_SRCALPHA);
    EXPECT_EQ(renderer.GetDestBlend(), SMBLEND_INVSRCALPHA);
    // Both quads lie at the same depth; without the test the second is drawn whatever the compare
    // function.
    renderer.SetDepthTest(false);
    renderer.DrawVertexQuad(V(-1, -1, 1, 0, 0), V(-1, 1, 1, 0, 0), V(1, 1, 1, 0, 0), V(1, -1, 1, 0, 0));
    renderer.EndScene();
    // Half red over the green texture.
    uint32_t pixel = window.Pixel(16, 16);
    // Opacity 0.5 gives 0.5 * 255 = 127.5 of red and leaves 127.5 of the green beneath.
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), 128, 3);
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), 128, 3);

    // The window grows: a new framebuffer, and every texture is uploaded again.
    window.FWidth = 48;
    window.FHeight = 40;
    // The new size is noticed here, and the cache is emptied before any material is set.
    renderer.BeginScene();
    EXPECT_EQ(renderer.GetTextureCacheCount(), 0);
    renderer.SetMaterial(textured);
    renderer.EndScene();
    EXPECT_EQ(window.FImageWidth, 48);
    EXPECT_EQ(window.FImageHeight, 40);
    // The counts were not reset: one upload from the first frame plus one from this.
    EXPECT_EQ(gl.Counts.TexImage, 2);
}

TEST(OpenGLRenderer, ClearWithoutFlagsClearsNothing)
{
    SMTestRenderWindow window(8, 8);
    SMOpenGLRenderer renderer(&window, true);
    ASSERT_TRUE(renderer.IsValid());
    renderer.BeginScene();
    renderer.ClearAll(SMVector3(1, 0, 0));
    // With both flags false the green must not replace the red.
    renderer.Clear(SMVector3(0, 1, 0), false, false);
    renderer.DrawText(SMVector3(0, 0, 0), "");
    renderer.EndScene();
    EXPECT_LE(SMColourDistance(window.Pixel(4, 4), 0xFF0000), 1);
}

TEST(OpenGLRenderer, TextDrawsTheFontsGlyphsAtItsPosition)
{
    const SMFont *font = SMGetDefaultFont();
    ASSERT_NE(font, nullptr);
    SMTestRenderWindow window(64, 32);
    SMOpenGLRenderer renderer(&window, true);
    ASSERT_TRUE(renderer.IsValid());
    ASSERT_TRUE(renderer.BeginScene());
    renderer.ClearAll(SMVector3(0, 0, 0));
    // A copy, so the shared default font keeps its own height.
    SMFont large = *font;
    large.PixelHeight = 20;
    renderer.SetFont(&large);
    renderer.DrawText(SMVector3(-0.9f, -0.5f, 0), "HI");
    renderer.EndScene();
    // Lit pixels lie right of and above the raster position, none left of it.
    int lit = 0, leftOfStart = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            bool on = SMColourDistance(window.Pixel(x, y), 0x000000) > 128;
            lit += on ? 1 : 0;
            // The text starts at (-0.9 + 1) * 32 = column 3.2, so columns 0 and 1 must stay dark.
            leftOfStart += on && x < 2 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(leftOfStart, 0);
    // No font keeps the glyphs; an empty text draws nothing.
    renderer.SetFont(nullptr);
    ASSERT_TRUE(renderer.BeginScene());
    renderer.ClearAll(SMVector3(0, 0, 0));
    renderer.DrawText(SMVector3(-0.9f, -0.5f, 0), "");
    renderer.EndScene();
    EXPECT_LE(SMColourDistance(window.Pixel(10, 20), 0x000000), 1);
}

TEST(FontGlyphs, MissingFaceGivesNoGlyphs)
{
    std::vector<SMGlyph> glyphs;
    EXPECT_FALSE(SMRenderGlyphs(SMFont{"/nonexistent/face.ttf", 12}, 0, 10, glyphs));
    EXPECT_TRUE(glyphs.empty());
    ASSERT_NE(SMGetDefaultFont(), nullptr);
    // Two glyphs starting at code 65, 'A' in ASCII.
    ASSERT_TRUE(SMRenderGlyphs(*SMGetDefaultFont(), 65, 2, glyphs));
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_GT(glyphs[0].Width, 0);
    EXPECT_GT(glyphs[0].Advance, float(glyphs[0].Width) / 2);
    // One bit per pixel, each row padded to whole bytes: a width of 11 takes (11 + 7) / 8 = 2
    // bytes a row.
    EXPECT_EQ(glyphs[0].Bits.size(), size_t((glyphs[0].Width + 7) / 8 * glyphs[0].Height));
}

// The alpha test, depth writes and point size reach the GL state; the alpha
// reference is taken 0 to 255 like the Direct3D renderer's and scaled to
// GL's 0 to 1.
TEST(OpenGLRenderer, AlphaTestDepthWriteAndPointSizeReachTheLibrary)
{
    SMOpenGLRenderer renderer(16, 16);
    ASSERT_TRUE(renderer.IsValid());
    ASSERT_TRUE(renderer.BeginScene());
    renderer.SetAlphaTest(true);
    renderer.SetDepthWrite(false);
    renderer.SetPointSize(4.0f);
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    // Starts at the opposite of the expected value, so a query that writes nothing fails. The
    // point size and alpha reference below start at wrong values for the same reason.
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_EQ(depthWrite, GL_FALSE);
    GLfloat pointSize = 0.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    EXPECT_EQ(pointSize, 4.0f);

    const struct
    {
        SMCompareFunction Function;
        GLenum Expected;
        int Reference;
        // A reference of 1000 is past the range: GL holds 1.0, while the renderer's getter still
        // returns 1000.
        float Level;
    } cases[] = {{SMCMP_GREATER, GL_GREATER, 128, 128.0f / 255.0f},
                 {SMCMP_LESSEQUAL, GL_LEQUAL, 0, 0.0f},
                 {SMCMP_ALWAYS, GL_ALWAYS, 255, 1.0f},
                 {SMCMP_EQUAL, GL_EQUAL, 1000, 1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Reference);
        renderer.SetAlphaFunc(c.Function);
        // GL takes function and reference in one call, so setting the reference must pass on the
        // function set just before.
        renderer.SetAlphaRef(c.Reference);
        EXPECT_EQ(renderer.GetAlphaFunc(), c.Function);
        EXPECT_EQ(renderer.GetAlphaRef(), c.Reference);
        GLint function = 0;
        GLfloat reference = -1.0f;
        glGetIntegerv(GL_ALPHA_TEST_FUNC, &function);
        glGetFloatv(GL_ALPHA_TEST_REF, &reference);
        EXPECT_EQ(static_cast<GLenum>(function), c.Expected);
        EXPECT_NEAR(reference, c.Level, 1e-3f);
    }
    renderer.SetAlphaTest(false);
    renderer.SetDepthWrite(true);
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_EQ(depthWrite, GL_TRUE);
    renderer.EndScene();
}

/*
 * Checks how SMRendererManager creates, keeps, refuses and chooses renderers, and that its three
 * renderer types draw alike. The drawing test sends one SMTestScene through each type into a 64 by
 * 64 window, then reads the window's pixels back and compares them with expected colours and with
 * the software frame. Direct3D is reached through a replaceable module, which is process-wide
 * state: a test that changes it puts the default back before it ends.
 */
#include "smbitmap.h"
#include "smmaterial.h"
#include "smopenglrenderer.h"
#include "smrenderer.h"
#include "smrenderermanager.h"
#include "smscene.h"
#include "smsdkd3d8.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Reports a screen depth chosen by the test, so that the choice of the best renderer can be tried
// for desktops other than the one the test runs on.
class SMDepthWindow : public SMTestRenderWindow
{
  public:
    SMDepthWindow(int width, int height, bool surface, int depth)
        : SMTestRenderWindow(width, height, surface), FDepth(depth)
    {
    }
    int GetScreenDepth() override { return FDepth; }
    int FDepth;
};

SMRenderVertex V(float x, float y, float r, float g, float b, float u = 0, float v = 0)
{
    SMRenderVertex vertex;
    vertex.x = x;
    vertex.y = y;
    // A depth of 0.5 lies inside both the -1 to 1 range that OpenGL clips to and the 0 to 1 range
    // of Direct3D. The normal points along -z, towards the viewer and the light.
    vertex.z = 0.5f;
    vertex.nz = -1;
    vertex.r = r;
    vertex.g = g;
    vertex.b = b;
    vertex.u = u;
    vertex.v = v;
    return vertex;
}

// A quad over one quarter of the view (x0, y0 its lower-left corner), wound
// clockwise as seen, so culling keeps it.
void Quad(SMRenderer &renderer, float x0, float y0, float r, float g, float b)
{
    // The corners run lower left, upper left, upper right, lower right. Texture v is 1 at the
    // bottom and 0 at the top, so the bitmap's first row belongs to the upper edge.
    renderer.DrawVertexQuad(V(x0, y0, r, g, b, 0, 1), V(x0, y0 + 1, r, g, b, 0, 0),
                            V(x0 + 1, y0 + 1, r, g, b, 1, 0), V(x0 + 1, y0, r, g, b, 1, 1));
}

// Flat top left, textured top right, lit bottom left, blended bottom right,
// on blue; a counter-clockwise triangle over the flat quad is culled.
struct SMTestScene
{
    SMTestScene()
    {
        Texture = new SMTexture(&Scene);
        auto *bitmap = new SMBitmap(16, 16, 24);
        bitmap->Fill(0x00FF00);
        Texture->SetBitmap(bitmap);
        Textured = new SMMaterial(&Scene, Texture);
        Lit = new SMMaterial(&Scene);
        // These become the expected lit colour: 0.2, 0.4 and 0.8 of 255 are 51, 102 and 204, which
        // is 0x3366CC.
        Lit->SetDiffuse(0.2f, 0.4f, 0.8f);
        Glass = new SMMaterial(&Scene);
        // Half of a white quad over the blue clear colour gives 0.5, 0.5, 1, the expected
        // 0x8080FF.
        Glass->SetOpacity(0.5f);
        Light = new SMLight(&Scene);
        Light->SetType(2);
        Light->SetPosition(0, 0, -1); // towards the viewer, for a directional light
        Light->SetDirection(0, 0, 1);
    }

    void Draw(SMRenderer &renderer, bool culling = true)
    {
        // A failed ASSERT returns from Draw only; the calling test carries on, so it has to check
        // the window's image itself.
        ASSERT_TRUE(renderer.BeginScene());
        renderer.SetCulling(culling);
        // The clear colour matters beyond the background, because the glass quad blends with it.
        renderer.ClearAll(SMVector3(0, 0, 1));
        SMMatrix3 identity;
        identity.SetIdentity();
        renderer.SetProjectionMatrix(identity);
        renderer.SetViewMatrix(identity);
        renderer.SetWorldMatrix(identity);
        renderer.SetLighting(false);
        renderer.SetMaterial(nullptr);
        Quad(renderer, -1, 0, 1, 0, 0);
        renderer.SetMaterial(Textured);
        Quad(renderer, 0, 0, 1, 1, 1);
        renderer.SetMaterial(nullptr);
        // The corners go left to right along the base and then up to the tip, the opposite turn to
        // Quad's. Culling must drop it, leaving the red quad beneath untouched.
        renderer.DrawVertexTriangle(V(-0.8f, 0.2f, 1, 1, 0), V(-0.2f, 0.2f, 1, 1, 0),
                                    V(-0.5f, 0.8f, 1, 1, 0));
        renderer.SetLighting(true);
        renderer.SetLight(0, Light);
        renderer.SetMaterial(Lit);
        Quad(renderer, -1, -1, 0.2f, 0.4f, 0.8f);
        renderer.SetLighting(false);
        renderer.SetMaterial(Glass);
        Quad(renderer, 0, -1, 1, 1, 1);
        renderer.EndScene();
    }

    SMScene Scene;
    SMTexture *Texture;
    SMMaterial *Textured, *Lit, *Glass;
    SMLight *Light;
};

// Writes the last frame as a PPM picture for a person to look at.
void SaveFrame(const SMTestRenderWindow &window, const std::string &name)
{
    std::ofstream out(SMTestPicturePath(name), std::ios::binary);
    out << "P6\n" << window.FImageWidth << " " << window.FImageHeight << "\n255\n";
    for (int y = 0; y < window.FImageHeight; ++y)
        for (int x = 0; x < window.FImageWidth; ++x) {
            // A pixel holds red in bits 16 to 23, then green, then blue; P6 wants the three bytes
            // in that order, with rows from the top.
            uint32_t p = window.Pixel(x, y);
            out.put(char((p >> 16) & 0xFF)).put(char((p >> 8) & 0xFF)).put(char(p & 0xFF));
        }
}

} // namespace

TEST(RendererManager, StartsWithAValidSoftwareRendererAndItsTextureSettings)
{
    SMTestRenderWindow window(32, 32);
    SMRendererManager manager(&window);
    EXPECT_EQ(manager.GetRendererType(), SMRENDERER_SOFTWARE);
    SMRenderer *renderer = manager.GetRenderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->IsValid());
    EXPECT_FALSE(renderer->GetTextureFiltering());
    EXPECT_EQ(renderer->GetMaxTextureSize(), 512);
    EXPECT_TRUE(manager.SetRendererType(SMRENDERER_SOFTWARE));
    EXPECT_EQ(manager.GetRenderer(), renderer) << "the same type keeps the renderer";
    EXPECT_TRUE(manager.Resize());
    EXPECT_TRUE(manager.RecreateRenderer());
    // The renderer is fetched again, because the pointer taken earlier may not survive
    // RecreateRenderer.
    EXPECT_EQ(manager.GetRenderer()->GetTextureCacheCount(), 0);
}

TEST(RendererManager, RefusesUnavailableTypesAndKeepsRenderersThatFailed)
{
    SMTestRenderWindow window(32, 32, false);
    SMRendererManager manager(&window);
    SMRenderer *software = manager.GetRenderer();
    EXPECT_FALSE(manager.SetRendererType(7));
    EXPECT_FALSE(SMRendererManager::IsRendererAvailable(-1));
    SMSetDirect3DModule(nullptr, false);
    // An unavailable type is refused before anything changes, so both the old renderer and the old
    // type remain. That differs from the OpenGL case below, where the type is available but its
    // renderer fails: there the new type and its invalid renderer stay in place.
    EXPECT_FALSE(manager.SetRendererType(SMRENDERER_DIRECT3D));
    EXPECT_EQ(manager.GetRenderer(), software);
    EXPECT_EQ(manager.GetRendererType(), SMRENDERER_SOFTWARE);
    SMSetDirect3DModule(nullptr);

    // The window has no GL surface: the OpenGL renderer fails but stays.
    EXPECT_FALSE(manager.SetRendererType(SMRENDERER_OPENGL));
    EXPECT_EQ(manager.GetRendererType(), SMRENDERER_OPENGL);
    ASSERT_NE(manager.GetRenderer(), nullptr);
    EXPECT_FALSE(manager.GetRenderer()->IsValid());
    EXPECT_FALSE(manager.RecreateRenderer());
}

TEST(RendererManager, SelectsTheBestRendererTheDesktopAllows)
{
    struct Case
    {
        int Depth;
        bool Direct3D, OpenGL, FailDirect3D;
        int Type;
    };
    // At depth 8 the software type wins although both others are allowed. At depth 32 Direct3D
    // comes before OpenGL, and OpenGL takes over when Direct3D is not allowed or its creation
    // fails. With neither allowed, software is left.
    const Case cases[] = {
        {8, true, true, false, SMRENDERER_SOFTWARE},    {32, true, true, false, SMRENDERER_DIRECT3D},
        {32, false, true, false, SMRENDERER_OPENGL},    {32, true, true, true, SMRENDERER_OPENGL},
        {16, false, false, false, SMRENDERER_SOFTWARE},
    };
    for (const Case &c : cases) {
        // The recorder is shared by the whole process, so it is cleared each round. FailCreate has
        // to be set after that and before the manager tries to create a device.
        SMD3DRecorder::Current() = SMD3DRecorder();
        SMD3DRecorder::Current().FailCreate = c.FailDirect3D;
        SMSetDirect3DModule(SMD3DRecordingCreate8);
        SMDepthWindow window(16, 16, true, c.Depth);
        SMRendererManager manager(&window);
        EXPECT_TRUE(manager.SelectBestRenderer(c.Direct3D, c.OpenGL)) << c.Depth;
        EXPECT_EQ(manager.GetRendererType(), c.Type) << c.Depth << " " << c.Direct3D << c.OpenGL;
        SMSetDirect3DModule(nullptr);
    }
}

TEST(RendererManager, TheThreeRendererTypesDrawTheSameScene)
{
    SMTestScene scene;
    struct Expected
    {
        int X, Y;
        uint32_t Colour;
        const char *What;
    };
    const Expected expected[] = {
        {8, 8, 0xFF0000, "flat"},      {48, 16, 0x00FF00, "textured"},        {16, 48, 0x3366CC, "lit"},
        {48, 48, 0x8080FF, "blended"}, {16, 19, 0xFF0000, "culled triangle"}, {1, 62, 0x3366CC, "lit corner"},
    };
    // Indexed by renderer type, so the three type constants must be 0, 1 and 2, with software at 0
    // as the frame the others are compared with.
    std::vector<uint32_t> frames[3];
    for (int type : {SMRENDERER_SOFTWARE, SMRENDERER_OPENGL, SMRENDERER_DIRECT3D}) {
        SMTestRenderWindow window(64, 64, true);
        SMRendererManager manager(&window);
        ASSERT_TRUE(manager.SetRendererType(type)) << type;
        scene.Draw(*manager.GetRenderer());
        // Makes sure a full-sized frame arrived before its pixels are read.
        ASSERT_EQ(window.FImageWidth, 64) << type;
        SaveFrame(window, "renderer-scene-" + std::to_string(type) + ".ppm");
        for (const Expected &e : expected)
            EXPECT_LE(SMColourDistance(window.Pixel(e.X, e.Y), e.Colour), 3)
                << e.What << " with type " << type << ": " << std::hex << window.Pixel(e.X, e.Y);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                frames[type].push_back(window.Pixel(x, y));
    }
    // Without culling the triangle shows in each.
    for (int type : {SMRENDERER_SOFTWARE, SMRENDERER_OPENGL, SMRENDERER_DIRECT3D}) {
        SMTestRenderWindow window(64, 64, true);
        SMRendererManager manager(&window);
        ASSERT_TRUE(manager.SetRendererType(type)) << type;
        scene.Draw(*manager.GetRenderer(), false);
        // Pixel (16, 19) lies inside the triangle: it is yellow when drawn and red, from the quad,
        // when culled.
        EXPECT_LE(SMColourDistance(window.Pixel(16, 19), 0xFFFF00), 3) << type;
    }
    // Away from the edges, where rasterisers may differ by a pixel, the
    // frames agree closely.
    for (int type : {SMRENDERER_OPENGL, SMRENDERER_DIRECT3D}) {
        int differing = 0;
        for (size_t i = 0; i < frames[0].size(); ++i)
            differing += SMColourDistance(frames[0][i], frames[type][i]) > 3 ? 1 : 0;
        // 64 * 64 / 50 is 81 in whole numbers, so about 2 percent of the pixels may differ by more
        // than 3.
        EXPECT_LE(differing, 64 * 64 / 50) << "type " << type;
    }
}

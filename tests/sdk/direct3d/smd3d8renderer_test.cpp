/*
 * Runs the Direct3D 8 renderer against a recording device that logs its calls as text, so the
 * tests compare calls instead of pixels. A module object resets the recorder and installs the
 * device factory; it has to exist before the renderer is made and is destroyed after it. Limits
 * and failures are set as recorder fields, and the log is usually cleared after construction so
 * that setup calls do not count. The tests cover failed creation, batching, state changes,
 * materials and lost devices.
 */
#include "smbitmap.h"
#include "smd3d8renderer.h"
#include "smsdkd3d8.h"
#include "smmaterial.h"
#include "smscene.h"
#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

namespace {

// Every renderer made while it lives draws through a recording device.
class SMRecordingModule
{
  public:
    SMRecordingModule()
    {
        // The recorder is shared by all the tests, so it is replaced here to keep calls, limits
        // and failures of an earlier test out of this one.
        Recorder() = SMD3DRecorder();
        SMSetDirect3DModule(SMD3DRecordingCreate8);
    }
    ~SMRecordingModule() { SMSetDirect3DModule(nullptr); }
    SMD3DRecorder &Recorder() { return SMD3DRecorder::Current(); }
};

// White unless a colour is given, with the normal along negative z. Members not set here keep what
// SMRenderVertex gives them.
SMRenderVertex V(float x, float y, float r = 1, float g = 1, float b = 1)
{
    SMRenderVertex vertex;
    vertex.x = x;
    vertex.y = y;
    vertex.r = r;
    vertex.g = g;
    vertex.b = b;
    vertex.nz = -1;
    return vertex;
}

} // namespace

TEST(D3D8Renderer, MissingModuleOrDeviceLeavesAnInvalidRenderer)
{
    SMTestRenderWindow window(16, 16);
    SMSetDirect3DModule(nullptr, false);
    EXPECT_FALSE(SMD3D8Renderer::IsAvailable());
    {
        SMD3D8Renderer renderer(&window);
        EXPECT_FALSE(renderer.IsValid());
        EXPECT_EQ(renderer.GetHardwareLevel(), 0);
        // Without a device the scene still begins, and drawing calls must simply do nothing.
        // Blending reads back as set, so the renderer keeps the state itself.
        EXPECT_TRUE(renderer.BeginScene());
        renderer.DrawPoint(SMVector3(0, 0, 0));
        renderer.DrawLine(SMVector3(0, 0, 0), SMVector3(1, 0, 0));
        renderer.DrawVertexTriangle(V(0, 0), V(1, 0), V(0, 1));
        renderer.SetBlending(true);
        EXPECT_TRUE(renderer.GetBlending());
        renderer.EndScene();
    }
    SMSetDirect3DModule(nullptr);
    SMRecordingModule module;
    module.Recorder().FailCreate = true;
    SMD3D8Renderer renderer(&window);
    EXPECT_FALSE(renderer.IsValid());
    EXPECT_EQ(module.Recorder().Count("CreateDevice"), 3) << "hardware, mixed, then reference";
}

TEST(D3D8Renderer, BatchesVerticesIntoOneDrawPerKindChange)
{
    SMRecordingModule module;
    SMTestRenderWindow window(32, 32);
    SMD3D8Renderer renderer(&window);
    ASSERT_TRUE(renderer.IsValid());
    EXPECT_EQ(module.Recorder().Count("CreateVertexBuffer"), 5);
    // Drops the calls made by the constructor, leaving only those of the frame.
    module.Recorder().Clear();

    ASSERT_TRUE(renderer.BeginScene());
    for (int i = 0; i < 100; ++i)
        renderer.DrawVertexTriangle(V(0, 0), V(1, 0), V(0, 1));
    renderer.DrawPoint(SMVector3(0, 0, 0));
    renderer.DrawLine(SMVector3(0, 0, 0), SMVector3(1, 0, 0));
    renderer.DrawLine(SMVector3(0, 0, 0), SMVector3(1, 1, 0));
    renderer.EndScene();
    const auto &calls = module.Recorder().Calls;
    std::vector<std::string> draws;
    // Searching backwards from position 0 matches only at the start of the line. The colour is cut
    // off, which leaves the primitive type, the start and the primitive count.
    for (const auto &call : calls)
        if (call.rfind("DrawPrimitive", 0) == 0)
            draws.push_back(call.substr(0, call.find(" colour")));
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0], "DrawPrimitive 4 0 100") << "one mesh, one draw";
    EXPECT_EQ(draws[1], "DrawPrimitive 1 0 1") << "the point is flushed before the line";
    EXPECT_EQ(draws[2], "DrawPrimitive 2 0 2");
    EXPECT_EQ(module.Recorder().Count("Present"), 1);
}

TEST(D3D8Renderer, SmallDeviceBuffersFlushWhenFull)
{
    SMRecordingModule module;
    // Set before the renderer is made, so that it meets the limit from the start.
    module.Recorder().MaxPrimitiveCount = 4;
    SMTestRenderWindow window(8, 8);
    SMD3D8Renderer renderer(&window);
    ASSERT_TRUE(renderer.IsValid());
    module.Recorder().Clear();
    for (int i = 0; i < 10; ++i)
        renderer.DrawVertexTriangle(V(0, 0), V(1, 0), V(0, 1));
    // Ten triangles with room for four give two full draws during the loop. The last two wait
    // until EndScene flushes them.
    EXPECT_EQ(module.Recorder().Count("DrawPrimitive 4 0 4"), 2);
    renderer.EndScene();
    EXPECT_EQ(module.Recorder().Count("DrawPrimitive 4 0 2"), 1);
}

TEST(D3D8Renderer, SkipsUnchangedStateAndMapsItToTheDevice)
{
    SMRecordingModule module;
    SMTestRenderWindow window(8, 8);
    SMD3D8Renderer renderer(&window);
    ASSERT_TRUE(renderer.IsValid());
    module.Recorder().Clear();
    // The second and third rounds repeat the same values and must send nothing. One round makes
    // six calls: one each for culling, depth, fog and ambient light, and two for the blend
    // factors. Mipmapping and dithering send none and read back as false.
    for (int i = 0; i < 3; ++i) {
        renderer.SetCulling(false);
        renderer.SetDepthFunc(SMCMP_LESS);
        renderer.SetFogMode(SMFOG_EXP2);
        renderer.SetBlendFunc(SMBLEND_SRCALPHA, SMBLEND_INVSRCALPHA);
        renderer.SetAmbientLight(SMVector3(1, 0, 0));
        renderer.SetMipMapping(true);
        renderer.SetDithering(true);
    }
    // A reference to the live recorder, so the count after SetCulling(true) below sees the new
    // call as well.
    const auto &r = module.Recorder();
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_CULLMODE) + " 1"), 1);
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_ZFUNC) + " 2"), 1);
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_FOGTABLEMODE) + " 2"), 1);
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_SRCBLEND) + " 5"), 1);
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_DESTBLEND) + " 6"), 1);
    // Red 1 becomes byte 255 in bits 16 to 23: 255 * 65536 = 16711680.
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_AMBIENT) + " 16711680"), 1);
    EXPECT_EQ(r.Calls.size(), 6u);
    EXPECT_FALSE(renderer.GetMipMapping());
    EXPECT_FALSE(renderer.GetDithering());
    renderer.SetCulling(true);
    EXPECT_EQ(r.Count("SetRenderState " + std::to_string(SMD3DRS_CULLMODE) + " 3"), 1);
}

TEST(D3D8Renderer, MaterialsSetAlphaAndTexturesAreCappedByTheDevice)
{
    SMRecordingModule module;
    module.Recorder().MaxTextureSize = 2048;
    SMTestRenderWindow window(8, 8);
    SMD3D8Renderer renderer(&window);
    ASSERT_TRUE(renderer.IsValid());
    // The request for 4096 is lowered to the 2048 the device reports. The later 256 lies below
    // that cap and sets the texture size expected further down.
    renderer.SetMaxTextureSize(4096);
    EXPECT_EQ(renderer.GetMaxTextureSize(), 2048);
    renderer.SetMaxTextureSize(256);

    SMScene scene;
    SMTexture *texture = new SMTexture(&scene);
    auto *bitmap = new SMBitmap(300, 200, 24);
    bitmap->Fill(0x336699);
    texture->SetBitmap(bitmap);
    SMMaterial *glass = new SMMaterial(&scene, texture);
    // 0.5 * 255 = 127.5, cut to 127, which is 0x7F in the top byte of the vertex colour.
    // SetMaterial turns blending on for it without a call to SetBlending.
    glass->SetOpacity(0.5f);
    module.Recorder().Clear();
    renderer.SetMaterial(glass);
    EXPECT_TRUE(renderer.GetBlending());
    // The 300 by 200 bitmap becomes a square texture: its width comes down to the limit of 256 and
    // its height goes up to 256.
    EXPECT_EQ(module.Recorder().Count("CreateTexture 256 256"), 1);
    renderer.DrawVertexTriangle(V(0, 0, 1, 1, 1), V(1, 0), V(0, 1));
    renderer.EndScene();
    // Alpha byte 127 over white.
    EXPECT_EQ(module.Recorder().Count("DrawPrimitive 4 0 1 colour " + std::to_string(0x7FFFFFFFu)), 1);
}

TEST(D3D8Renderer, LostDeviceSkipsFramesUntilItCanBeReset)
{
    SMRecordingModule module;
    SMTestRenderWindow window(8, 8);
    SMD3D8Renderer renderer(&window);
    ASSERT_TRUE(renderer.IsValid());
    // While the device is lost no reset is tried. Once it reports that it can be reset, each
    // BeginScene tries one: the first fails and skips the frame, the second succeeds. That makes
    // two resets over three calls.
    module.Recorder().CooperativeLevel = SMD3DERR_DEVICELOST;
    EXPECT_FALSE(renderer.BeginScene());
    module.Recorder().CooperativeLevel = SMD3DERR_DEVICENOTRESET;
    module.Recorder().ResetResult = SMD3DERR_DEVICELOST;
    EXPECT_FALSE(renderer.BeginScene());
    module.Recorder().ResetResult = SMD3D_OK;
    EXPECT_TRUE(renderer.BeginScene());
    EXPECT_EQ(module.Recorder().Count("Reset"), 2);
    // Only the field changes, so the test has to call Resize itself for the renderer to take up
    // the new width.
    window.FWidth = 20;
    EXPECT_TRUE(renderer.Resize());
    EXPECT_TRUE(renderer.IsValid());
}

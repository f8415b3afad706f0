// A frame of the 20 000-triangle textured head at 640 x 480 with 2 x 2
// supersampling, presented into memory: through the Direct3D display and
// device over our Direct3D-style layer on Mesa (EGL surfaceless), through the
// palette display and software device, and the same triangles drawn
// directly with GL on the same Mesa (a 1280 x 960 framebuffer reduced to
// 640 x 480 and read back), so that the layer's cost shows beside plain GL.

#include "benchhead.h"
#include "camera.h"
#include "d3ddevice.h"
#include "d3ddisplay.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "materialnode.h"
#include "meshobject.h"
#include "renderqueue.h"
#include "smglcontext.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Each benchmark builds its own HeadWorld, so both work on the same surface and texture.
// BM_HeadFrame draws the mesh through a display list, with two pools from the device's queue, and
// Present ends at NullWindow, which shows nothing. BM_HeadFrameDirectGL takes only the raw points,
// indices and texture from the scene, and does the transform and lighting itself before calling
// GL. The constants fix the common load: 100 segments give 101 x 101 = 10201 vertices and 2 x 100
// x 100 = 20000 triangles, and triangles are the items both report.
constexpr int32_t D3D_BENCH_W = 640, D3D_BENCH_H = 480, D3D_BENCH_SEGMENTS = 100;

// Stands in for a window on screen: it reports the fixed client size, declines to make GL current
// and takes the finished picture as plain pixels. ShowImage only marks the pointer as used, so no
// copying to a screen enters the figure.
class NullWindow : public SMRenderWindow
{
  public:
    void GetClientSize(int &width, int &height) override
    {
        width = D3D_BENCH_W;
        height = D3D_BENCH_H;
    }
    void PaintNow() override {}
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int, int) override { benchmark::DoNotOptimize(pixels); }
};

// The mesh and material are handed to the world by pointer, while the texture stays owned here and
// goes when this struct does. The shape is centred 4 units away, not at CBenchHead's default of 5,
// and the light term in BM_HeadFrameDirectGL has that 4 written into it, so the two must change
// together.
struct HeadWorld
{
    CWorldContainer world;
    CMeshObject *mesh = new CMeshObject;
    CMaterialNode *material = new CMaterialNode;
    std::unique_ptr<CTextureNode> texture;
    CBenchHead shape{D3D_BENCH_SEGMENTS, 4.0f};

    HeadWorld()
    {
        // Runs before BM_HeadFrame asks for the display system, because the benchmark constructs
        // its HeadWorld first.
        InstallRenderSystem();
        std::vector<uint8_t> pixels(256 * 256 * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 10));
        // A row is 1024 bytes, and 1024 * 37 is a multiple of 256, so i * 37 alone would make all
        // rows alike; i >> 10 adds the row number. Byte 1024 thus becomes 1 where byte 0 is 0.
        texture = std::make_unique<CTextureNode>(256, 256, std::move(pixels));
        texture->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorB(1, 0.9f, 0.7f, 0.6f);
        material->SetTextureName("skin");
        material->ResolveTexture(texture.get());
        world.AddMaterial(material);
        world.AddNode(mesh);
        shape.FillMesh(mesh, material);
        mesh->RecomputeBoundingBox();
        mesh->Update();
    }
};

// One frame through a display list of CreateDisplays.
void BM_HeadFrame(benchmark::State &state)
{
    // The final 0 keeps a driver already chosen in the environment. It is set ahead of any GL work
    // here, since Mesa reads it when it picks its driver.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    HeadWorld head;
    CRenderSystem &system = GetDisplaySystem();
    system.Init();
    const uint8_t flags = static_cast<uint8_t>(state.range(0));
    std::unique_ptr<CDisplayList> list(system.CreateDisplays(flags));
    // A list can exist with some other display current. Timing it would put that display's figure
    // under the Direct3D label, so the case is skipped instead.
    if (!list || (flags == ZRENDER_DISPLAY_DIRECT3D && !dynamic_cast<CD3DDisplay *>(list->GetCurrent()))) {
        state.SkipWithError("display not available");
        return;
    }
    NullWindow window;
    CCamera camera;
    list->SetWindow(&window);
    list->SetForceGdi(1);
    list->SetScale(2, 2);
    // Window and scale are set before the display is chosen by size, and the device is fetched
    // only after that choice.
    list->SelectBySize(D3D_BENCH_W, D3D_BENCH_H);
    list->SetCamera(&camera);
    CRenderDevice *device = list->GetDevice();
    for (auto _ : state) {
        list->ClearFrame();
        list->BeginFrame();
        CRenderQueue &queue = device->GetQueue();
        // Both pools are requested anew in each frame, after BeginFrame and before the mesh is
        // drawn. Only the second is set to sort by depth. Draw takes the pools and the view matrix
        // as integers, hence the casts.
        CRenderPool *opaque = queue.NewEntry();
        CRenderPool *transparent = queue.NewEntry();
        transparent->mode = ZRENDER_SORT_DEPTH;
        float view[16];
        device->PrepareView(view);
        head.mesh->Draw(device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                        reinterpret_cast<uintptr_t>(view));
        list->RenderQueued();
        list->Present();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(head.shape.Indices.size() / 3));
}
// The argument arrives as state.range(0) and selects the display. Wall-clock time is used because
// llvmpipe rasterises on worker threads, whose work the main thread's processor time would leave
// out.
BENCHMARK(BM_HeadFrame)
    ->Arg(ZRENDER_DISPLAY_DIRECT3D)
    ->Arg(ZRENDER_DISPLAY_PALETTE)
    ->ArgName("display")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same triangles straight into GL: the camera's transform and a light
// term per vertex on the processor, as the mesh pipeline does, then one
// textured draw into a double-size framebuffer, reduced and read back.
void BM_HeadFrameDirectGL(benchmark::State &state)
{
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    HeadWorld head;
    SMOffscreenGL gl;
    if (!gl.Create(2 * D3D_BENCH_W, 2 * D3D_BENCH_H)) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    auto genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(eglGetProcAddress("glGenFramebuffers"));
    auto bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(eglGetProcAddress("glBindFramebuffer"));
    auto framebufferTexture =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(eglGetProcAddress("glFramebufferTexture2D"));
    auto blitFramebuffer = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(eglGetProcAddress("glBlitFramebuffer"));
    GLint big = 0;
    // Remembers the framebuffer that is bound after Create, before the small one replaces it; each
    // frame returns to it by this name.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &big);
    GLuint small = 0, smallColour = 0, texture = 0;
    glGenTextures(1, &smallColour);
    glBindTexture(GL_TEXTURE_2D, smallColour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, D3D_BENCH_W, D3D_BENCH_H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    genFramebuffers(1, &small);
    bindFramebuffer(GL_FRAMEBUFFER, small);
    framebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, smallColour, 0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 head.texture->GetPixels());
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so the filter has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    CCamera camera;
    float view[16];
    camera.GetViewMatrix(view);
    const size_t vertices = head.shape.Points.size() / 3;
    std::vector<float> clip(vertices * 4);
    std::vector<uint8_t> colours(vertices * 4);
    std::vector<float> coords(head.shape.UVs);
    std::vector<uint8_t> pixels(size_t(D3D_BENCH_W) * D3D_BENCH_H * 4);
    for (auto _ : state) {
        for (size_t v = 0; v < vertices; ++v) {
            const float *p = &head.shape.Points[3 * v];
            float c[3];
            for (int r = 0; r < 3; ++r)
                c[r] = view[4 * r] * p[0] + view[4 * r + 1] * p[1] + view[4 * r + 2] * p[2] + view[4 * r + 3];
            // The eye looks along negative z, so w is positive for points in front. A point at eye
            // z = -4 gets w = 4 and clip z = 3.6, a depth of 0.9 after the division, so points in
            // front never fall outside the near and far limits.
            const float w = -c[2];
            clip[4 * v] = c[0];
            clip[4 * v + 1] = c[1];
            clip[4 * v + 2] = 0.9f * w;
            clip[4 * v + 3] = w;
            // The same shade as CBenchHead::InterleavedForGL, measured from the head's centre. At
            // p = (0, 0, -3) the light is 0.866 and the level 220. The limits at 0 and 255 keep
            // the conversion to a byte in range.
            const float light = std::max(0.0f, 0.3f * p[0] + 0.4f * p[1] + 0.866f * (p[2] + 4));
            const uint8_t level = static_cast<uint8_t>(std::min(255.0f, 255 * light));
            colours[4 * v] = colours[4 * v + 1] = colours[4 * v + 2] = level;
            colours[4 * v + 3] = 255;
        }
        // The previous frame ended with the small framebuffer bound for both drawing and reading,
        // so without this the second frame would be drawn into it.
        bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(big));
        glViewport(0, 0, 2 * D3D_BENCH_W, 2 * D3D_BENCH_H);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // Depths are practically equal across the head, and GL's default comparison would reject a
        // fragment equal to the stored one.
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // Four components, so GL divides by the w computed above; no matrix is loaded here. The
        // arrays are read from these vectors during glDrawElements, so they must stay alive and
        // unmoved until then.
        glVertexPointer(4, GL_FLOAT, 0, clip.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
        glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(head.shape.Indices.size()), GL_UNSIGNED_INT,
                       head.shape.Indices.data());
        bindFramebuffer(GL_DRAW_FRAMEBUFFER, small);
        bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(big));
        // At exactly two to one, each target pixel's centre falls where four source pixels meet,
        // so linear filtering averages that 2 x 2 block.
        blitFramebuffer(0, 0, 2 * D3D_BENCH_W, 2 * D3D_BENCH_H, 0, 0, D3D_BENCH_W, D3D_BENCH_H,
                        GL_COLOR_BUFFER_BIT, GL_LINEAR);
        bindFramebuffer(GL_READ_FRAMEBUFFER, small);
        // Reads from the framebuffer bound for reading, hence the bind just before. Waiting for
        // the pixels also brings the whole rendering into the timed frame.
        glReadPixels(0, 0, D3D_BENCH_W, D3D_BENCH_H, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(head.shape.Indices.size() / 3));
}
BENCHMARK(BM_HeadFrameDirectGL)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The software rasteriser's fill rate per stage family (megapixels per
// second: constant colour, angle ramp, disc ramp, one and two texture
// layers, nearest and bilinear, each bilinear form) on a 640 x 480 target
// covered by two triangles, and a 640 x 480 frame of a 20 000-triangle
// textured head-like mesh drawn by the software device at 1 x 1 and 2 x 2,
// beside Mesa llvmpipe drawing the same mesh (per-vertex shade, nearest
// texture, depth test) into a 640 x 480 framebuffer, one thread and the
// driver's default.

#include "benchhead.h"
#include "camera.h"
#include "materialnode.h"
#include "meshobject.h"
#include "rasterizer.h"
#include "rendersystem.h"
#include "rendertables.h"
#include "softwaredevice.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t W = 640, H = 480;

// The target holds raw pointers into the vectors and the rasteriser is given the address of the
// target, so a rig must not be copied or moved and its vectors must not be resized. The rasteriser
// is declared last and so is destroyed before the memory it draws into.
struct FillRig
{
    SpanTarget target;
    std::vector<uint32_t> frame, depth, mask, texels;
    std::unique_ptr<CRasterizer> rasterizer;
    explicit FillRig(bool wide) : frame(W * H), depth(W * H), mask(H), texels(256 * 256)
    {
        BuildRampTables();
        // This switch belongs to the whole process, not to the rig, which is why BM_FillRate sets
        // it back to 0 when it ends.
        GetRenderSystem().SetMMXAllowed(wide ? 1 : 0);
        // Multiplying by an odd constant modulo 2^32 gives all 65,536 texels different, scattered
        // values, the same ones in every run.
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<uint32_t>(i * 2654435761u);
        target.target = frame.data();
        target.depth = depth.data();
        target.targetMask = mask.data();
        // Pitches count bytes, not pixels: 4 * 640 = 2560 for both the colour and the depth rows.
        target.targetPitch = target.depthPitch = 4 * W;
        target.width = W;
        target.height = H;
        target.blockShift = 5;
        target.viewCentreX = W / 2.0f;
        target.viewCentreY = H / 2.0f;
        target.viewHalfWidth = -W / 2.0f;
        target.viewHalfHeight = H / 2.0f;
        target.zNearScaled = -1000.0f;
        rasterizer = std::make_unique<CRasterizer>();
        rasterizer->Init(nullptr, &target);
        rasterizer->SetLineWidth(W, H);
    }
};

// Mode number and the stage families it exercises.
void BM_FillRate(benchmark::State &state)
{
    const int32_t mode = static_cast<int32_t>(state.range(0));
    FillRig rig(state.range(1) != 0);
    // The pipeline stays owned by the rasteriser and is dereferenced without a test, so the mode
    // numbers registered below must be ones the rasteriser has.
    CSpanPipeline &p = *rig.rasterizer->GetPipeline(mode);
    // Every pass draws the same quad at the same depth and the depth buffer is not cleared in
    // between, so a depth test could turn away the passes after the first and leave little filling
    // to measure.
    p.SetDepthTestDisabled(true);
    p.Prepare();
    // Texture stages of the chain get a 256 x 256 image.
    CSpanStageChain &chain = p.GetChain();
    // Colour stages get a grey ramp and constants, so every pixel ends
    // non-zero.
    std::vector<uint32_t> ramp(256);
    // Entry 0 is 0x00202020. From entry 224 up the channels carry into one another, for example
    // 0x0120201F at 255, and stay non-zero, which is all the coverage count needs.
    for (uint32_t i = 0; i < 256; ++i)
        ramp[i] = 0x00010101u * i + 0x00202020u;
    for (int32_t i = 0; i < chain.GetStageCount(); ++i) {
        // Separate tests rather than an else chain, so a stage that is several of these kinds gets
        // the input of each. The size 256 x 256 must match the rig's texel vector.
        CSpanStage *s = chain.GetStage(i);
        if (auto *t = dynamic_cast<CTextureStage *>(s))
            t->SetTexels(rig.texels.data(), 256, 256);
        if (auto *t = dynamic_cast<CTableStage *>(s))
            t->SetTables(ramp.data(), ramp.data(), ramp.data());
        if (auto *c = dynamic_cast<CConstantStage *>(s))
            c->SetConstants(0x00406080u, 0x00808080u, 0x00102030u);
        if (auto *a = dynamic_cast<CScaleAddStage *>(s))
            a->SetColour(0x80808080u);
    }
    // The stride is used as a count of floats per vertex, three of them for the position and the
    // rest for attributes, so it differs with the stages of the mode.
    const int32_t stride = p.GetStride();
    // Full-screen quad as two triangles; attributes vary across the screen
    // (texture coordinates repeat a few times, cosines and disc in range).
    const float corners[4][2] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
    std::vector<float> quad(4 * static_cast<size_t>(stride));
    for (int32_t c = 0; c < 4; ++c) {
        float *v = &quad[static_cast<size_t>(c) * stride];
        v[0] = corners[c][0];
        v[1] = corners[c][1];
        v[2] = -1.0f;
        // Attributes at odd places run from 0.1 to 0.7 across x and those at even places from 0.2
        // to 0.9 along y, so neighbouring attributes never change in step.
        for (int32_t a = 3; a < stride; ++a)
            v[a] = (a & 1) ? 0.1f + 0.3f * (corners[c][0] + 1) : 0.2f + 0.35f * (corners[c][1] + 1);
    }
    std::vector<float> tri(3 * static_cast<size_t>(stride));
    // The three corners are copied into one contiguous block for each draw, so nothing that a draw
    // writes to its vertices can reach the quad or the next draw.
    auto draw = [&](int32_t a, int32_t b, int32_t c) {
        std::copy_n(&quad[static_cast<size_t>(a) * stride], stride, &tri[0]);
        std::copy_n(&quad[static_cast<size_t>(b) * stride], stride, &tri[stride]);
        std::copy_n(&quad[static_cast<size_t>(c) * stride], stride, &tri[2 * static_cast<size_t>(stride)]);
        p.DrawTriangle(tri.data());
    };
    for (auto _ : state) {
        // The two triangles share the diagonal from corner 0 to corner 2 and turn the same way, so
        // together they cover the quad and face alike.
        draw(0, 1, 2);
        draw(0, 2, 3);
        benchmark::DoNotOptimize(rig.frame.data());
    }
    // A pixel counts as drawn when it is not zero; full coverage is 640 * 480 = 307,200. A lower
    // count warns that the rate below refers to more pixels than were filled.
    int64_t drawn = 0;
    for (uint32_t m : rig.frame)
        drawn += m != 0;
    // One pass stands for 0.3072 megapixels; the counter multiplies by the number of passes and
    // divides by the time, so 100 microseconds a pass reads as 3072.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(W) * H * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["covered"] = static_cast<double>(drawn);
    GetRenderSystem().SetMMXAllowed(0);
}
BENCHMARK(BM_FillRate)
    ->ArgNames({"mode", "wide"})
    ->Args({8, 0})    // constant
    ->Args({12, 0})   // angle ramp
    ->Args({16, 0})   // disc ramp
    ->Args({9, 0})    // constant + one layer, nearest
    ->Args({10, 0})   // constant + two layers, nearest
    ->Args({0x49, 0}) // one layer, bilinear
    ->Args({0x4A, 0}) // two layers, bilinear
    ->Args({0x4A, 1}) // two layers, bilinear, packed form
    ->Args({0x2A, 0}) // two layers and the opacity blend
    ->Unit(benchmark::kMicrosecond);

// The head of the geometry benchmark, drawn whole by the software device.
struct HeadScene
{
    // The mesh and the material are created here and handed to the world as raw pointers, and
    // nothing in this struct deletes them. The texture stays owned here and is declared after the
    // world, so it is destroyed before it.
    CWorldContainer world;
    CMeshObject *mesh = new CMeshObject;
    CMaterialNode *material = new CMaterialNode;
    std::unique_ptr<CTextureNode> texture;
    CSoftwareDevice device;
    CCamera camera;
    explicit HeadScene(int32_t scale)
    {
        // The render system has to be installed before it can be fetched and initialised on the
        // next line.
        InstallRenderSystem();
        GetRenderSystem().Init();
        std::vector<uint8_t> pixels(128 * 128 * 4);
        // The same bytes as the texture in LlvmpipeHead, so both renderers sample one image. The
        // pattern repeats every 256 bytes and a row is 512 bytes, so all rows are equal and the
        // image is vertical stripes.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7);
        texture = std::make_unique<CTextureNode>(128, 128, std::move(pixels));
        texture->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorB(1, 0.9f, 0.7f, 0.6f);
        // The name matches the one given to the texture above, and ResolveTexture then hands the
        // material the texture itself.
        material->SetTextureName("skin");
        material->ResolveTexture(texture.get());
        world.AddMaterial(material);
        world.AddNode(mesh);
        CBenchHead().FillMesh(mesh, material);
        // The bounding box and the update depend on the vertices, so both follow FillMesh.
        mesh->RecomputeBoundingBox();
        mesh->Update();
        device.Init();
        device.SetScale(scale, scale);
        device.SetSize(W, H);
        device.SetCamera(&camera);
    }
    // The order matters: PrepareView fills the matrix that Draw receives, and Draw gets the two
    // queue entries before RenderQueued works the queue off. Pointers travel as integers because
    // Draw takes them so. The matrix is a local array, valid until this function returns.
    void Frame()
    {
        float view[16];
        device.BeginFrame();
        device.PrepareView(view);
        CRenderPool *opaque = device.GetQueue().NewEntry();
        CRenderPool *transparent = device.GetQueue().NewEntry();
        mesh->Draw(&device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                   reinterpret_cast<uintptr_t>(view));
        device.RenderQueued();
    }
};

void BM_HeadFrame(benchmark::State &state)
{
    HeadScene scene(static_cast<int32_t>(state.range(0)));
    for (auto _ : state)
        scene.Frame();
    // Read once from the last frame. Any non-zero pixel counts, and the frame is read as W * H
    // pixels at both scales.
    int64_t covered = 0;
    for (int32_t i = 0; i < W * H; ++i)
        covered += scene.device.GetFrame()[i] != 0;
    state.counters["covered"] = static_cast<double>(covered);
}
BENCHMARK(BM_HeadFrame)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same head drawn by llvmpipe on a surfaceless EGL display: vertex
// buffers uploaded once, a frame is clear, draw and finish.
struct LlvmpipeHead
{
    // The constructor returns at the first step that fails and leaves ok false. Handles not yet
    // obtained keep their empty values, which the destructor uses to release just what exists.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, colour = 0, depth = 0, texture = 0, buffers[2] = {};
    GLsizei count = 0;
    bool ok = false;
    explicit LlvmpipeHead(const char *threads)
    {
        // Mesa reads these variables when it loads its driver, so they are set before the first
        // EGL call. They last for the whole process, hence the explicit unset that keeps a thread
        // count from an earlier run from leaking into the default case.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        if (threads)
            setenv("LP_NUM_THREADS", threads, 1);
        else
            unsetenv("LP_NUM_THREADS");
        // The function belongs to an extension, so it is looked up at run time, and a null result
        // means that this EGL lacks it.
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay)
            return;
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API))
            return;
        // The surface type defaults to window surfaces, which a surfaceless display need not
        // offer. A value of 0 asks for none, as drawing goes to a framebuffer object.
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        if (!eglChooseConfig(display, attributes, &config, 1, &n) || n < 1)
            return;
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return;
        // The variables above are a request; the renderer's name shows what was really loaded, so
        // figures of another driver cannot pass for llvmpipe's.
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        if (!renderer || !std::strstr(renderer, "llvmpipe"))
            return;
        // The context is current without any surface, so there is no default framebuffer and the
        // colour and depth buffers must be supplied here.
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, W, H);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, W, H);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return;
        const CBenchHead head;
        const std::vector<uint32_t> &indices = head.Indices;
        // Interleaved position, shade and coordinates.
        const std::vector<float> vertices = head.InterleavedForGL();
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // The upload copies the data into GL's own buffer, so the head and its vertex vector may
        // go when the constructor ends. The factor 4 is the size of a float.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
                     GL_STATIC_DRAW);
        count = static_cast<GLsizei>(indices.size());
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // A vertex is 3 + 3 + 2 floats, 32 bytes. With a buffer bound, the last argument is a byte
        // offset: position at 0, shade at 12, coordinates at 24.
        glVertexPointer(3, GL_FLOAT, 32, nullptr);
        glColorPointer(3, GL_FLOAT, 32, reinterpret_cast<const void *>(12));
        glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void *>(24));
        std::vector<uint8_t> pixels(128 * 128 * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        // The default minifying filter needs mipmaps. With level 0 alone the texture would be
        // incomplete and the head would be drawn untextured.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The half sizes 0.61 and 0.46 at distance 1 give a ratio of about 1.33, close to 640 /
        // 480. The model matrix stays identity, so vertices are taken as already being in camera
        // space.
        glFrustum(-0.61, 0.61, -0.46, 0.46, 1.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        ok = glGetError() == GL_NO_ERROR;
    }
    ~LlvmpipeHead()
    {
        if (display != EGL_NO_DISPLAY) {
            // The context is released from the thread first, because EGL puts off destroying one
            // that is still current. The GL objects go with it.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(display, context);
            eglTerminate(display);
        }
    }
    void Frame()
    {
        // glFinish waits until the drawing is complete; without it the timing could cover little
        // more than handing over the commands.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
};

// Timed by the wall clock when registered below, because with the default thread count worker
// threads do much of the drawing and the calling thread's processor time would miss it.
void BM_LlvmpipeHeadFrame(benchmark::State &state)
{
    LlvmpipeHead gl(state.range(0) ? nullptr : "0");
    if (!gl.ok) {
        state.SkipWithError("no llvmpipe context");
        return;
    }
    for (auto _ : state)
        gl.Frame();
    // Read back after the timed loop, from the last frame. Alpha is left out of the count, so a
    // pixel needs some red, green or blue to be covered.
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int64_t covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        covered += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    state.counters["covered"] = static_cast<double>(covered);
}
// threads 0: LP_NUM_THREADS=0 (drawing on the calling thread); 1: default.
BENCHMARK(BM_LlvmpipeHeadFrame)
    ->ArgName("default_threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

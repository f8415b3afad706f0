// A presented 640 x 480 frame of the 20 000-triangle textured head-like mesh
// of raster_bench: made by the preview's display list (the palette display
// over the software device) inside a paint of the application's image host
// widget and flushed to its window, beside Mesa llvmpipe drawing the same
// mesh (per-vertex shade, nearest texture, depth test) in a Qt GL window
// (clear, draw, swap). Every frame ends with a round trip to the X server,
// so that both are on screen when the next one starts.
//
// Needs an X server: xvfb-run -a -s "-screen 0 1600x1000x24" presentframe_bench.
// llvmpipe runs with its default threads; LP_NUM_THREADS=0 in the
// environment makes it draw on the calling thread.

#include "benchhead.h"
#include "camera.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "materialnode.h"
#include "meshobject.h"
#include "meshpipelinesse.h"
#include "renderdevice.h"
#include "renderqueue.h"
#include "smimagehost.h"
#include "texturenodes.h"
#include "worldcontainer.h"

// Before Qt's GL header, so that the buffer calls are declared.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 640, H = 480;

QApplication *App()
{
    static QApplication *application = [] {
        // The GL window is to get Mesa's llvmpipe, whatever the machine has.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        static int argc = 1;
        static char name[] = "presentframe_bench";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

// A round trip to the X server: everything sent before it has been handled.
void RoundTrip()
{
    auto *x11 = App()->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool OnX11()
{
    auto *x11 = App()->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection();
}

std::vector<uint8_t> SkinPixels()
{
    std::vector<uint8_t> pixels(128 * 128 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    return pixels;
}

// The head in a world, drawn through a display list into the host widget.
struct PresentedHead
{
    CWorldContainer world;
    CMeshObject *mesh = nullptr;
    CMaterialNode *material = new CMaterialNode;
    std::unique_ptr<CTextureNode> texture;
    CCamera camera;
    std::unique_ptr<CDisplayList> list;
    SMImageHostWidget widget;
    bool ok = false;

    explicit PresentedHead(bool sse2)
    {
        InstallRenderSystem();
        if (!GetDisplaySystem().IsInitialised())
            GetDisplaySystem().Init();
        // The probe decides the pipeline; the SSE2 one can be asked for.
        if (sse2)
            SetMeshDrawerFactory([]() -> CMeshDrawer * { return new CMeshRendererSSE2; });
        mesh = new CMeshObject;
        InstallRenderSystem();
        texture = std::make_unique<CTextureNode>(128, 128, SkinPixels());
        texture->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorB(1, 0.9f, 0.7f, 0.6f);
        material->SetTextureName("skin");
        material->ResolveTexture(texture.get());
        world.AddMaterial(material);
        world.AddNode(mesh);
        CBenchHead().FillMesh(mesh, material);
        mesh->RecomputeBoundingBox();
        mesh->Update();

        list.reset(GetDisplaySystem().CreateDisplays(ZRENDER_DISPLAY_PALETTE));
        widget.resize(W, H);
        widget.show();
        // Paints reach the screen once the window is mapped.
        for (int i = 0; i < 500 && !(widget.windowHandle() && widget.windowHandle()->isExposed()); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        if (!list || !list->SetWindow(&widget) || !list->SetCamera(&camera))
            return;
        widget.SetPaintHandler([this] { Frame(); });
        ok = widget.width() == W && widget.height() == H;
    }

    // One frame, run inside the widget's paint.
    void Frame()
    {
        if (!list->SelectBySize(W, H))
            return;
        CRenderDevice *device = list->GetDevice();
        list->ClearFrame();
        if (!list->BeginFrame())
            return;
        CRenderQueue &queue = device->GetQueue();
        CRenderPool *opaque = queue.NewEntry();
        CRenderPool *transparent = queue.NewEntry();
        transparent->mode = ZRENDER_SORT_DEPTH;
        transparent->flag = 1;
        float view[16];
        device->PrepareView(view);
        mesh->Draw(device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                   reinterpret_cast<uintptr_t>(view));
        list->RenderQueued();
        list->Present();
    }
};

void BM_PresentedHeadFrame(benchmark::State &state)
{
    if (!OnX11()) {
        state.SkipWithError("needs an X server");
        return;
    }
    PresentedHead head(state.range(0) != 0);
    if (!head.ok) {
        state.SkipWithError("no display list or window");
        return;
    }
    const int before = head.widget.GetFrameCount();
    for (auto _ : state) {
        head.widget.repaint();
        RoundTrip();
    }
    const int shown = head.widget.GetFrameCount() - before;
    if (shown != static_cast<int>(state.iterations()))
        state.SkipWithError(("frames went missing: " + std::to_string(shown) + " shown of " +
                             std::to_string(state.iterations()))
                                .c_str());
    int64_t covered = 0;
    const QImage image = head.widget.GetImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            covered += (row[x] & 0xFFFFFFu) != 0;
    }
    state.counters["covered"] = static_cast<double>(covered);
}
// pipeline 0: the one the processor probe chooses; 1: the SSE2 one.
BENCHMARK(BM_PresentedHeadFrame)
    ->ArgName("sse2")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same head drawn by llvmpipe in a Qt GL window.
struct GLWindowHead
{
    QWindow window;
    QOpenGLContext context;
    GLuint texture = 0, buffers[2] = {};
    GLsizei count = 0;
    bool ok = false;
    std::string renderer;

    GLWindowHead()
    {
        window.setSurfaceType(QSurface::OpenGLSurface);
        QSurfaceFormat format;
        format.setDepthBufferSize(24);
        format.setSwapInterval(0);
        window.setFormat(format);
        window.resize(W, H);
        window.show();
        for (int i = 0; i < 500 && !window.isExposed(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        context.setFormat(format);
        if (!context.create() || !context.makeCurrent(&window))
            return;
        const char *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        renderer = name ? name : "";
        if (renderer.find("llvmpipe") == std::string::npos)
            return;
        const CBenchHead head;
        const std::vector<uint32_t> &indices = head.Indices;
        // Interleaved position, shade and coordinates.
        const std::vector<float> vertices = head.InterleavedForGL();
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
                     GL_STATIC_DRAW);
        count = static_cast<GLsizei>(indices.size());
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 32, nullptr);
        glColorPointer(3, GL_FLOAT, 32, reinterpret_cast<const void *>(12));
        glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void *>(24));
        const std::vector<uint8_t> pixels = SkinPixels();
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.61, 0.61, -0.46, 0.46, 1.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        ok = glGetError() == GL_NO_ERROR;
    }
    ~GLWindowHead()
    {
        if (context.makeCurrent(&window)) {
            glDeleteTextures(1, &texture);
            glDeleteBuffers(2, buffers);
            context.doneCurrent();
        }
    }
    void Frame()
    {
        context.makeCurrent(&window);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
        context.swapBuffers(&window);
        glFinish();
    }
};

void BM_LlvmpipeHeadFrameInQtWindow(benchmark::State &state)
{
    if (!OnX11()) {
        state.SkipWithError("needs an X server");
        return;
    }
    GLWindowHead gl;
    if (!gl.ok) {
        state.SkipWithError(("no llvmpipe GL window (renderer: " + gl.renderer + ")").c_str());
        return;
    }
    for (auto _ : state) {
        gl.Frame();
        RoundTrip();
    }
    // The pixels of one more frame, read before it is swapped.
    gl.context.makeCurrent(&gl.window);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, gl.count, GL_UNSIGNED_INT, nullptr);
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int64_t covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        covered += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    state.counters["covered"] = static_cast<double>(covered);
    const char *threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
}
BENCHMARK(BM_LlvmpipeHeadFrameInQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

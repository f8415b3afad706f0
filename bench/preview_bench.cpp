// The document window's costs while the user works: one 3-D preview frame
// (software renderer, 640 x 480) at mesh levels 0 to 2 beside the same
// triangles drawn by one vertex-array call on the same GL driver, and one
// hover repaint of a 1024 x 768 photo view beside QImage::scaled of its
// photograph.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smcamera.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smglcontext.h"
#include "smmain.h"
#include "smmatrix.h"
#include "smpainterdc.h"
#include "smphotoviewhost.h"
#include "smpolygonmesh.h"
#include "smrenderwindow.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A window that takes the finished frames as the GL host would.
class BenchRenderWindow : public SMRenderWindow
{
  public:
    // The size must stay equal to the viewport and context of BM_VertexArrayPeer, or the two cases
    // no longer fill the same number of pixels.
    void GetClientSize(int &width, int &height) override
    {
        width = 640;
        height = 480;
    }
    void PaintNow() override {}
    // There is no window context to make current here; a finished frame is taken as plain pixels
    // by ShowImage.
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int width, int height) override
    {
        // Four bytes a pixel with no padding between rows, 640 x 480 x 4 = 1 228 800 bytes. After
        // the first frame of a size the vector keeps its storage, leaving only the copy.
        Frame.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    }
    std::vector<uint8_t> Frame;
};

// Stands in for the document window: it owns the document and answers the view's questions with
// fixed values, while requests to repaint or update do nothing. The benchmark alone therefore
// decides when a paint happens.
class BenchHost : public SMPhotoViewHost
{
  public:
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override {}
    bool IsReady() const override { return true; }
    void SetActiveView(int) override {}
    void UpdateUI() override {}
    void ShowViewPopup(int, int) override {}
    bool IsSizing() const override { return false; }
    void SetHint(const SMString &) override {}
    std::unique_ptr<SMBodyGenerator> Generator;
};

// The photo view's window: paints into a QImage through QPainter and keeps
// the frame, as the widget does.
class BenchViewWindow : public SMBodyViewWindow
{
  public:
    void GetClientSize(int &width, int &height) override
    {
        // The same size as the target of BM_QImageScaledPeer; change both together.
        width = 1024;
        height = 768;
    }
    void InvalidateLater() override {}
    void PaintNow() override {}
    void SetCursor(int) override {}
    void ScrollBarChanged(int) override {}
    void MoveWindow(int, int, int, int) override {}
    std::unique_ptr<SMDeviceContext> CreateDC(uint32_t *pixels, int width, int height) override
    {
        return std::make_unique<SMPainterDC>(pixels, width, height);
    }
    void Present(const uint32_t *pixels, int width, int height) override
    {
        // The image is allocated again only when the size changes, so repeated repaints pay for
        // the copy alone.
        if (Frame.width() != width || Frame.height() != height)
            Frame = QImage(width, height, QImage::Format_RGB32);
        // Copied row by row because the source is packed at width pixels a row while the image has
        // its own line addresses. At width 1024, row 2 starts at source pixel 2048.
        for (int y = 0; y < height; ++y)
            std::memcpy(Frame.scanLine(y), pixels + size_t(y) * size_t(width), size_t(width) * 4);
    }
    QImage Frame;
};

// Creates the application on the first call. It is never deleted, so no Qt teardown runs among the
// static destructors at exit.
QGuiApplication &Application()
{
    static QGuiApplication *application = [] {
        // Has to be set before the constructor, which picks the platform plugin. It replaces any
        // value from the environment, so no display is needed.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because Qt keeps referring to argc and argv for as long as the application lives.
        static int argc = 1;
        static char name[] = "preview_bench";
        static char *argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// Returns null when the file can't be loaded; otherwise the caller gets a new bitmap.
SMBitmap *LoadPhoto(const char *name)
{
    SMBitmap *bitmap = new SMBitmap;
    std::string path = std::string(SM_TEST_SOURCE_DIR) + "/data/" + name;
    if (bitmap->LoadFromFile(path.c_str()) != SM_OK) {
        delete bitmap;
        return nullptr;
    }
    // The peers depend on 32 bits a pixel: one uploads the pixels as GL_BGRA bytes, the other
    // wraps them as Format_RGB32.
    bitmap->SetBitsPerPixel(32);
    return bitmap;
}

// A document on the built-in head and the example photographs.
std::unique_ptr<SMBodyGenerator> MakeDocument(SMRenderWindow *window)
{
    // The library and its geometry are loaded once per process. The result is kept too, so after a
    // failure every later call returns null without trying again.
    static bool loaded = [] {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        std::string data = SMGetProgramRelativeFileName("Data/", "0.dat").ToString().c_str();
        return SMGetGeometry().LoadFromFile(data.c_str()) == SM_OK;
    }();
    if (!loaded)
        return nullptr;
    SMBitmap *front = LoadPhoto("example_front.jpg");
    SMBitmap *side = LoadPhoto("example_side.jpg");
    // Each document gets a new body made from built-in body 0 rather than the shared one itself.
    return std::unique_ptr<SMBodyGenerator>(
        SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), window, front, side));
}

void BM_PreviewFrame(benchmark::State &state)
{
    // Declared before the document that is given its address, so it is destroyed after it.
    BenchRenderWindow window;
    std::unique_ptr<SMBodyGenerator> generator = MakeDocument(&window);
    if (!generator || !generator->GetRenderer()) {
        state.SkipWithError("no document or no renderer");
        return;
    }
    generator->SetMeshLevel(int32_t(state.range(0)));
    // One frame outside the loop, so that work done only for the first frame at this level isn't
    // timed.
    generator->Render();
    for (auto _ : state)
        benchmark::DoNotOptimize(generator->Render());
    // The head counts twice because it is drawn in two texture layers, as the peer's two
    // AddTriangles calls for it show.
    state.counters["triangles"] = double(generator->GetLevelHead()->GetTriangleCount() * 2 +
                                         generator->GetEttMesh()->GetTriangleCount());
}
BENCHMARK(BM_PreviewFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Appends the mesh's triangles (fans of its polygons) with their layer's UVs.
void AddTriangles(SMPolygonMesh *mesh, int layer, std::vector<float> &positions, std::vector<float> &uvs)
{
    if (!mesh)
        return;
    for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        // A polygon of n corners gives n - 2 triangles around corner 0: a quadrilateral gives 0 1
        // 2 and 0 2 3. Fewer than three corners give none.
        for (int c = 1; c + 1 < polygon->GetCornerCount(); ++c) {
            for (int corner : {0, c, c + 1}) {
                SMVector3 *v = polygon->GetVertex(corner);
                // Leaving before both inserts keeps the arrays in step, three position floats and
                // two UV floats for every corner taken.
                if (!v)
                    continue;
                positions.insert(positions.end(), {v->x, v->y, v->z});
                SMUV *uv = polygon->GetUV(corner, layer);
                uvs.insert(uvs.end(), {uv->u, uv->v});
            }
        }
    }
}

// The peer: the frame's triangles in one textured vertex-array call, with
// the same clear, depth test and read-back.
void BM_VertexArrayPeer(benchmark::State &state)
{
    BenchRenderWindow window;
    // No window is passed: this case needs only the document's meshes, photograph and camera, and
    // does its own drawing.
    std::unique_ptr<SMBodyGenerator> generator = MakeDocument(nullptr);
    if (!generator) {
        state.SkipWithError("no document");
        return;
    }
    generator->SetMeshLevel(int32_t(state.range(0)));
    std::vector<float> positions, uvs;
    SMPolygonMesh *head = generator->GetLevelHead();
    // The head goes in once per UV layer, with the same positions and different coordinates.
    AddTriangles(head, 0, positions, uvs);
    AddTriangles(head, 1, positions, uvs);
    AddTriangles(generator->GetEttMesh(), 0, positions, uvs);
    if (state.range(0) == 0)
        AddTriangles(generator->GetBaseMesh(), 0, positions, uvs);
    SMOffscreenGL gl;
    // Must succeed before the first GL call below, since those need a context.
    if (!gl.Create(640, 480)) {
        state.SkipWithError("no GL");
        return;
    }
    SMBitmap *photo = generator->GetImage(0);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so the triangles would be drawn untextured.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, photo->GetWidth(), photo->GetHeight(), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, photo->GetPixels());
    SMCamera *camera = generator->GetCamera();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(camera->GetViewProjectionMatrix(640, 480).GetElements());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(camera->GetViewMatrix().GetElements());
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps just the addresses and reads the vectors at each glDrawArrays, so neither may grow
    // or go away before the loop ends. Stride 0 means tightly packed.
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glTexCoordPointer(2, GL_FLOAT, 0, uvs.data());
    std::vector<uint8_t> image;
    for (auto _ : state) {
        glViewport(0, 0, 640, 480);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(positions.size() / 3));
        // The read-back is inside the timing and makes the driver finish drawing; without it the
        // loop could measure little more than queuing commands.
        gl.ReadImage(image);
        benchmark::DoNotOptimize(image.data());
    }
    // Nine floats a triangle: three corners of three coordinates.
    state.counters["triangles"] = double(positions.size() / 9);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_VertexArrayPeer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A pointer moving over the front view: each move finds what is under it
// and the view repaints from its photograph cache with the overlays.
void BM_HoverRepaint(benchmark::State &state)
{
    Application();
    BenchHost host;
    host.Generator = MakeDocument(nullptr);
    if (!host.Generator) {
        state.SkipWithError("no document");
        return;
    }
    host.Generator->SetStepFlag(false);
    BenchViewWindow window;
    // Takes the addresses of the host and the window, so it is declared after both and destroyed
    // first. The document is already in the host by then.
    SMBodyView view(&host, &window, 0);
    // The first paint is left out of the timing, so the loop measures repaints of a view that has
    // been drawn before.
    view.Paint();
    int x = 300;
    for (auto _ : state) {
        // Runs 303, 306 and so on up to 702, then starts again at 300, so every iteration moves
        // the pointer. The row 384 is the middle of the 768-high view.
        x = x < 700 ? x + 3 : 300;
        view.MouseMove(x, 384);
        view.Paint();
    }
}
BENCHMARK(BM_HoverRepaint)->Unit(benchmark::kMillisecond);

void BM_QImageScaledPeer(benchmark::State &state)
{
    SMBitmap *photo = LoadPhoto("example_front.jpg");
    if (!photo) {
        state.SkipWithError("no photograph");
        return;
    }
    // Wraps the bitmap's pixels without copying them, so the photograph is deleted only after the
    // last scaling. The pitch gives the true distance between rows.
    QImage image(photo->GetPixels(), photo->GetWidth(), photo->GetHeight(), photo->GetPitch(),
                 QImage::Format_RGB32);
    for (auto _ : state) {
        // Fits the picture inside 1024 x 768, so one side may come out shorter: 600 x 800 would
        // become 576 x 768. The fast mode does no smoothing.
        QImage scaled = image.scaled(1024, 768, Qt::KeepAspectRatio, Qt::FastTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
    delete photo;
}
BENCHMARK(BM_QImageScaledPeer)->Unit(benchmark::kMillisecond);

} // namespace

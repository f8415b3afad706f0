// The preview's display list driving a Qt window (under an X server in CI,
// Qt's off-screen platform otherwise): a render thread draws a small world
// through CreateDisplays every 17 ms and hands each frame to the window,
// whose GUI thread paints it as an RGB32 image. Screenshots land in the
// build folder.

#include "displaylist.h"
#include "displaysystem.h"
#include "palettedisplay.h"
#include "renderscene.h"
#include "softwaredevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

QApplication &App()
{
    // Built on the first call and then shared. The platform variable has to be set before the
    // QApplication is constructed, since Qt chooses its platform plugin at that point.
    static QApplication *application = [] {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps referring to argc and argv for as long as it lives, so they must not
        // be locals of the lambda.
        static int argc = 1;
        static char name[] = "zrender_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

// The window side of the preview: frames arrive on the render thread and
// are painted by the GUI thread.
class CPreviewWidget : public QWidget, public SMRenderWindow
{
  public:
    // Tells Qt that paintEvent covers the whole widget itself, so the background is not erased
    // first.
    CPreviewWidget() { setAttribute(Qt::WA_OpaquePaintEvent); }

    // Called on the render thread, so it reads the atomics that resizeEvent fills in on the GUI
    // thread instead of asking QWidget. Until the first resize event the size is 0 x 0.
    void GetClientSize(int &width, int &height) override
    {
        width = FWidth;
        height = FHeight;
    }
    void PaintNow() override {}
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int width, int height) override
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // This QImage constructor only wraps the caller's pixels; copy() detaches the image,
            // so the display can reuse its buffer after the call.
            FImage = QImage(pixels, width, height, width * 4, QImage::Format_RGB32).copy();
            ++FReceived;
        }
        // A widget may only be updated from the GUI thread, so the request is posted to it. It
        // also must not wait for an answer: during Frames the GUI thread is blocked in join.
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    }

    QImage Image()
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FImage;
    }
    int Received() const { return FReceived; }
    int Painted() const { return FPainted; }

  protected:
    void resizeEvent(QResizeEvent *) override
    {
        FWidth = width();
        FHeight = height();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        std::lock_guard<std::mutex> guard(FLock);
        // The frame can be smaller than the widget, and the opaque attribute leaves the rest for
        // this handler to fill.
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(0, 0, FImage);
        // Several frames may arrive before one paint, so the count is copied rather than
        // incremented. ShowImage raises it under the same lock, which keeps it in step with
        // FImage.
        FPainted = FReceived.load();
    }

  private:
    std::mutex FLock;
    QImage FImage;
    std::atomic<int> FReceived{0};
    std::atomic<int> FPainted{0};
    std::atomic<int> FWidth{0};
    std::atomic<int> FHeight{0};
};

void Settle(CPreviewWidget &widget)
{
    QElapsedTimer guard;
    guard.start();
    // Runs the event loop until the newest frame has been painted. The 20-second limit keeps a
    // window that is never painted from hanging the test.
    while (widget.Painted() < widget.Received() && guard.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

std::string ScreenshotPath(const char *name)
{
    const std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/preview_" + name + ".png";
}

struct PreviewRun
{
    CDisplayList &list;
    CRenderScene &scene;
    CPreviewWidget &widget;
    // Stays false after the first frame of the whole run, so later calls of Frames depend on the
    // display noticing changes by itself.
    bool first = true;
    std::vector<uint32_t> lastFrame = {}; // the device's frame before its last Present
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;

    // Draws count frames on a render thread, one every 17 ms.
    void Frames(int count)
    {
        // Capturing by reference works because join below ends the thread before Frames returns.
        std::thread render([&] {
            for (int i = 0; i < count; ++i) {
                int w = 0, h = 0;
                widget.GetClientSize(w, h);
                // The size is read anew for each frame, which is how a resized widget reaches the
                // display. A failed ASSERT leaves only the lambda, so the thread is still joined.
                ASSERT_TRUE(list.SelectBySize(w, h));
                list.ClearFrame();
                if (first)
                    list.Invalidate();
                first = false;
                list.BeginFrame();
                auto *device = dynamic_cast<CSoftwareDevice *>(list.GetDevice());
                CRenderQueue &queue = device->GetQueue();
                // Fresh queue entries are taken for each frame, opaque ahead of transparent; only
                // the second is sorted by depth.
                CRenderPool *opaque = queue.NewEntry();
                CRenderPool *transparent = queue.NewEntry();
                transparent->mode = ZRENDER_SORT_DEPTH;
                transparent->flag = 1;
                float view[16];
                device->PrepareView(view);
                scene.mesh->Draw(device, reinterpret_cast<uintptr_t>(opaque),
                                 reinterpret_cast<uintptr_t>(transparent), reinterpret_cast<uintptr_t>(view));
                list.RenderQueued();
                lastWidth = device->GetWidth();
                lastHeight = device->GetHeight();
                // Has to come before Present, which clears the frame behind the picture. The copy
                // takes the rows as lying end to end without padding.
                lastFrame.assign(device->GetFrame(), device->GetFrame() + size_t(lastWidth) * lastHeight);
                list.Present();
                std::this_thread::sleep_for(std::chrono::milliseconds(17));
            }
        });
        render.join();
        Settle(widget);
    }

    CPaletteDisplay &Display() { return *dynamic_cast<CPaletteDisplay *>(list.GetCurrent()); }

    // The window shows what the display sent, and that is the device's frame
    // (rows mapped through the interleaving when frames are fields).
    void ExpectShown(const char *name, bool compareFrame, bool interlaced = false, int field = 0)
    {
        const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.save(QString::fromStdString(ScreenshotPath(name)));
        const SMGdiSurface &surface = *Display().GetSurface();
        const int w = surface.GetPictureWidth(), h = surface.GetPictureHeight();
        ASSERT_EQ(w, lastWidth);
        ASSERT_EQ(h, lastHeight);
        ASSERT_GE(shown.width(), w);
        ASSERT_GE(shown.height(), h);
        // Two links are compared: window against the display's picture, then picture against the
        // saved device frame. A mismatch in either counts.
        int mismatches = 0, drawn = 0;
        for (int y = 0; y < h; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(shown.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t picture = surface.GetPicture()[size_t(y) * w + x];
                mismatches += (row[x] & 0xFFFFFF) != picture;
                if (!compareFrame)
                    continue;
                int fr = y;
                // A frame holds one field, so screen rows of the other field still show an earlier
                // frame and are passed over.
                if (interlaced) {
                    if ((y & 1) != field)
                        continue;
                    // Even rows are stored first, odd rows after them. At height 150, row 4 is
                    // frame row 2 and row 3 is frame row 1 + 75 = 76.
                    fr = (y & 1) ? y / 2 + (h + 1) / 2 : y / 2;
                }
                const uint32_t frame = lastFrame[size_t(fr) * w + x];
                drawn += frame != 0;
                mismatches += picture != frame;
            }
        }
        EXPECT_EQ(mismatches, 0) << name;
        if (compareFrame) {
            EXPECT_GT(drawn, 0) << name << ": nothing of the world was drawn";
        }
    }
};

TEST(PreviewWindow, DisplayListDrivesAQtWindow)
{
    App();
    CRenderScene scene;
    CMaterialNode *material = scene.AddMaterial(4, CTextureSet{true, false, false});
    std::vector<std::vector<float>> triangles;
    // A grid of 24 triangles, each column 0.1 farther away than the one before.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
            triangles.push_back(FacingTriangle(-0.6f + 0.2f * i, -0.4f + 0.2f * j, -3.0f - 0.1f * i, 0.18f));
    scene.SetMesh(triangles, material, true);

    CRenderSystem system;
    ASSERT_TRUE(system.Init());
    std::unique_ptr<CDisplayList> list(system.CreateDisplays(ZRENDER_DISPLAY_PALETTE));
    ASSERT_NE(list, nullptr);
    CPreviewWidget widget;
    widget.resize(160, 120);
    widget.show();
    // Lets the resize event arrive, so that GetClientSize has the real size before the render
    // thread asks for it.
    QApplication::processEvents();
    ASSERT_TRUE(list->SetWindow(&widget));
    // The bands of GDI output are what this test follows.
    list->SetForceGdi(1);
    ASSERT_TRUE(list->SetCamera(&scene.camera));
    CBackgroundNode background(0x00203040);
    list->SetBackground(&background);

    PreviewRun run{*list, scene, widget};
    run.Frames(4);
    run.ExpectShown("plain", true);

    widget.resize(200, 150);
    QApplication::processEvents();
    run.Frames(4);
    EXPECT_EQ(run.lastWidth, 200);
    run.ExpectShown("resized", true);

    ASSERT_TRUE(list->SetScale(2, 2));
    run.Frames(4);
    run.ExpectShown("supersampled", true);
    ASSERT_TRUE(list->SetScale(1, 1));

    ASSERT_TRUE(list->SetInterlaced(1));
    for (int field : {0, 1, 0}) {
        list->SetField(field);
        // One frame per field keeps lastFrame the source of exactly the rows that ExpectShown
        // compares.
        run.Frames(1);
        run.ExpectShown(field ? "field1" : "field0", true, true, field);
    }
    ASSERT_TRUE(list->SetInterlaced(0));

    ASSERT_TRUE(list->SetAccumulate(1));
    int frames = 0;
    // Completion takes 225 accumulated frames, so at least 15 rounds of 15; the cap of 300 ends
    // the loop if it is never reached.
    while (!list->IsAccumulationComplete() && frames < 300) {
        run.Frames(15);
        frames += 15;
    }
    EXPECT_TRUE(list->IsAccumulationComplete());
    // The accumulated picture is blended from many frames, so it is compared with the window but
    // not with the last device frame.
    run.ExpectShown("accumulated", false);
}

} // namespace

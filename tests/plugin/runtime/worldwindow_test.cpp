// A host window with one view stepping a world built in memory (a camera, a
// textured quad, an event "left click on the quad"), under an X server in
// CI (Qt's off-screen platform otherwise). The window turns its Qt mouse
// and key events into the world's neutral input events; the host steps the
// world and the view's display hands each frame to the window. Screenshots
// land in the build folder.

#include "smrenderwindow.h"
#include "stepworld.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

QApplication &App()
{
    static QApplication *application = [] {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "zruntime_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

uint32_t ButtonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return ZRUNTIME_BUTTON_LEFT;
    case Qt::RightButton:
        return ZRUNTIME_BUTTON_RIGHT;
    case Qt::MiddleButton:
        return ZRUNTIME_BUTTON_MIDDLE;
    default:
        return 0;
    }
}

uint32_t HeldMask(Qt::MouseButtons buttons)
{
    return (buttons & Qt::LeftButton ? ZRUNTIME_BUTTON_LEFT : 0u) |
           (buttons & Qt::RightButton ? ZRUNTIME_BUTTON_RIGHT : 0u) |
           (buttons & Qt::MiddleButton ? ZRUNTIME_BUTTON_MIDDLE : 0u);
}

// The host's window of one view: shows the frames the view presents and
// hands its input to the world. Qt's implicit grab on a press keeps the
// pointer with the window while a button is held.
class CWorldWindow : public QWidget, public SMRenderWindow
{
  public:
    explicit CWorldWindow(CWorld &world) : FWorld(world)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
    }

    void GetClientSize(int &width, int &height) override
    {
        width = this->width();
        height = this->height();
    }
    void PaintNow() override { repaint(); }
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int width, int height) override
    {
        Frame = QImage(pixels, width, height, width * 4, QImage::Format_RGB32).copy();
        ++Frames;
        update();
    }
    void SetTitle(const char *text) override { setWindowTitle(QString::fromUtf8(text)); }

    QImage Frame;
    int Frames = 0;

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(0, 0, Frame);
    }
    void mousePressEvent(QMouseEvent *event) override { Pointer(CWorldInputEvent::ButtonDown, *event); }
    void mouseReleaseEvent(QMouseEvent *event) override { Pointer(CWorldInputEvent::ButtonUp, *event); }
    void mouseMoveEvent(QMouseEvent *event) override { Pointer(CWorldInputEvent::Move, *event); }
    void keyPressEvent(QKeyEvent *event) override { Key(CWorldInputEvent::KeyDown, *event); }
    void keyReleaseEvent(QKeyEvent *event) override { Key(CWorldInputEvent::KeyUp, *event); }
    void moveEvent(QMoveEvent *) override
    {
        CWorldInputEvent input;
        input.Type = CWorldInputEvent::WindowMoved;
        FWorld.Input().OnWindowMessage(this, input);
    }

  private:
    void Pointer(CWorldInputEvent::Kind kind, const QMouseEvent &event)
    {
        CWorldInputEvent input;
        input.Type = kind;
        input.X = static_cast<int32_t>(event.position().x());
        input.Y = static_cast<int32_t>(event.position().y());
        input.Button = ButtonCode(event.button());
        input.Held = HeldMask(event.buttons());
        FWorld.Input().OnWindowMessage(this, input);
    }
    void Key(CWorldInputEvent::Kind kind, const QKeyEvent &event)
    {
        CWorldInputEvent input;
        input.Type = kind;
        input.Repeat = event.isAutoRepeat();
        input.Key.Text = event.text().toStdString();
        input.Key.VirtualKey = static_cast<uint32_t>(event.nativeVirtualKey());
        FWorld.Input().OnWindowMessage(this, input);
    }

    CWorld &FWorld;
};

std::string ScreenshotPath(const char *name)
{
    const std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/world_" + name + ".png";
}

// Steps the world as a host's timer would until a frame was presented and
// painted.
void StepAndShow(CWorld &world, CWorldWindow &window)
{
    const int before = window.Frames;
    QElapsedTimer guard;
    guard.start();
    while (window.Frames == before && guard.elapsed() < 20000) {
        world.Frames().Step(true, true);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QApplication::processEvents();
}

void Send(QWidget &widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

uint32_t Rgb(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFFu;
}

} // namespace

TEST(WorldWindow, HostWindowShowsTurnsAndClicksTheWorld)
{
    App();
    StartRenderSystem();
    CStepWorld world;
    CStepScene scene = BuildStepScene(world);
    CWorldWindow window(world);
    window.resize(320, 240);
    window.show();
    QApplication::processEvents();
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(scene.Camera);
    view->SetTitle("World");
    EXPECT_EQ(window.windowTitle(), "World");
    RunStepWorld(world, scene);
    StepWorldActionRuns() = 0;

    StepAndShow(world, window);
    ASSERT_FALSE(window.Frame.isNull());
    window.grab().save(QString::fromStdString(ScreenshotPath("1_shown")));
    const QImage first = window.Frame;
    const int cx = first.width() / 2, cy = first.height() / 2;
    EXPECT_NE(Rgb(first, cx, cy), STEPWORLD_BACKGROUND);
    EXPECT_EQ(Rgb(first, 2, 2), STEPWORLD_BACKGROUND);

    // A click on the quad runs the event's action and tells the host.
    Send(window, QEvent::MouseButtonPress, QPoint(cx, cy), Qt::LeftButton, Qt::LeftButton);
    Send(window, QEvent::MouseButtonRelease, QPoint(cx, cy), Qt::LeftButton, Qt::NoButton);
    StepAndShow(world, window);
    ASSERT_EQ(world.Clicked.size(), 1u);
    EXPECT_EQ(world.Clicked[0], scene.Quad);
    EXPECT_EQ(world.Words[0], ZRUNTIME_BUTTON_LEFT);
    EXPECT_EQ(StepWorldActionRuns(), 1);

    // A left drag with navigation on turns the quad.
    world.Input().SetNavigationEnabled(true);
    world.Input().SetNavigatedNode(scene.Quad);
    const QPoint start(cx - 60, cy);
    Send(window, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    Send(window, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step) {
        Send(window, QEvent::MouseMove, start + QPoint(step * 20, 0), Qt::NoButton, Qt::LeftButton);
        StepAndShow(world, window);
    }
    Send(window, QEvent::MouseButtonRelease, start + QPoint(200, 0), Qt::LeftButton, Qt::NoButton);
    StepAndShow(world, window);
    window.grab().save(QString::fromStdString(ScreenshotPath("2_turned")));
    const QImage turned = window.Frame;
    ASSERT_EQ(turned.size(), first.size());
    // The drag started on the quad, so its press was a click too.
    EXPECT_EQ(world.Clicked.size(), 2u);
    // Turned about the vertical axis, the quad shows narrower.
    auto coveredColumns = [&](const QImage &image) {
        int columns = 0;
        for (int x = 0; x < image.width(); ++x)
            columns += Rgb(image, x, cy) != STEPWORLD_BACKGROUND ? 1 : 0;
        return columns;
    };
    EXPECT_LT(coveredColumns(turned), coveredColumns(first) * 9 / 10);
    EXPECT_GT(coveredColumns(turned), 0);
    EXPECT_NE(scene.Quad->LocalMatrix.m[0], 1.0f);
}

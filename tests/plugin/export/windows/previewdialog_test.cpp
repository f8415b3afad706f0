#include "exportnodes.h"
#include "lock.h"
#include "materialnode.h"
#include "meshobject.h"
#include "overlay.h"
#include "particlesystem.h"
#include "previewdialog.h"
#include "previewrenderer.h"
#include "rendersystem.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "zentraapp.h"

#include "smtestsupport.h"
#include "zwindowstest.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// A box round the origin, half a unit each way, of a light Gouraud-shaded
// material, and a dark blue background.
void BuildBoxWorld(CWorldContainer &world, uint32_t background = 0x102040)
{
    world.SetBackground(new CBackgroundNode(background));
    auto *material = new CMaterialNode;
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    material->SetColorA(0.6f, 0.5f, 0.4f, 1.0f);
    material->SetColorB(0.9f, 0.8f, 0.7f, 1.0f);
    material->SetColorC(0.3f, 0.3f, 0.3f, 1.0f);
    material->SetFactorA(8);
    material->SetFactorF(1.0f);
    world.AddMaterial(material);
    auto *mesh = new CMeshObject;
    mesh->SetName("box");
    std::vector<float> points;
    for (int i = 0; i < 8; ++i)
        for (int axis = 0; axis < 3; ++axis)
            points.push_back((i >> axis & 1) ? 0.5f : -0.5f);
    mesh->SetVertices(points.data(), 8);
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    CMeshPolygon *chain = nullptr;
    for (const auto &face : faces) {
        auto *polygon = new CMeshPolygon(4, false, face, nullptr, 0, material, true);
        if (chain)
            chain->Append(polygon);
        else
            chain = polygon;
    }
    mesh->SetPolygons(chain);
    delete chain;
    mesh->RecomputeBoundingBox();
    world.AddNode(mesh);
}

QRgb Centre(const QImage &image)
{
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

// A profile of its own in a fresh folder for each test.
class PreviewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ZTestApplication();
        ZentraApp().SetProfilePath(Folder.File("profile.ini"));
        BuildBoxWorld(World);
        Owner.setWindowTitle("Owner");
        Owner.setGeometry(200, 150, 400, 300);
        Owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Owner));
    }
    void TearDown() override { ZentraApp().SetProfilePath(std::string()); }

    CPreviewDialog *Open()
    {
        auto *preview = new CPreviewDialog(&Owner);
        preview->SetWorld(&World);
        preview->SetGoneHandler([this] { ++Gone; });
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->Start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(preview));
        return preview;
    }
    // Waits for n more frames.
    bool WaitFrames(CPreviewDialog *preview, uint64_t n)
    {
        const uint64_t target = preview->GetFrameCount() + n;
        return ZWaitUntil([&] { return preview->GetFrameCount() >= target; });
    }
    void CloseAndWait(CPreviewDialog *preview)
    {
        const int before = Gone;
        preview->RequestClose();
        ASSERT_TRUE(ZWaitUntil([&] { return Gone > before; }));
    }

    QApplication *Application = ZTestApplication();
    SMTempFolder Folder;
    CWorldContainer World;
    QDialog Owner;
    int Gone = 0;
};

} // namespace

// The present lock: a timed try gives up while another thread holds it
// and takes it once the holder lets go; tries and plain locks exclude each
// other, which ThreadSanitizer can follow (the count below races otherwise).
TEST(PreviewLock, TimedTriesGiveUpWhileHeldAndExcludeEachOther)
{
    CTimedLock lock;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        lock.unlock();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(1)));
    release = true;
    EXPECT_TRUE(lock.try_lock_for(std::chrono::minutes(1)));
    lock.unlock();
    holder.join();

    constexpr int ROUNDS = 5000;
    int count = 0;
    std::thread tries([&] {
        for (int i = 0; i < ROUNDS;) {
            if (!lock.try_lock_for(std::chrono::milliseconds(1)))
                continue;
            ++count;
            ++i;
            lock.unlock();
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        std::lock_guard<CTimedLock> guard(lock);
        ++count;
    }
    tries.join();
    EXPECT_EQ(count, 2 * ROUNDS);
}

// The software renderer draws the world through the render system's
// display: the background fills the picture round the box, a hidden box or
// an empty world leaves the centre background too, and the picture follows
// the image's size from frame to frame.
TEST(PreviewRenderer, DrawsTheWorldThroughTheSoftwareDisplay)
{
    ZTestApplication();
    struct Case
    {
        const char *Name;
        bool Mesh;
        bool Hidden;
        uint32_t Background;
        bool CentreIsBackground;
    } cases[] = {
        {"box", true, false, 0x102040, false},
        {"hidden box", true, true, 0x102040, true},
        {"empty world", false, false, 0xFFFFFF, true},
    };
    for (const Case &c : cases) {
        CWorldContainer world;
        if (c.Mesh) {
            BuildBoxWorld(world, c.Background);
            if (c.Hidden)
                world.GetFirstNode()->SetHidden(true, false);
        } else {
            world.SetBackground(new CBackgroundNode(c.Background));
        }
        CSoftwarePreviewRenderer renderer;
        CMatrix4 pan, orientation;
        orientation.SetRotationAxis(CVector3(0.70710678f, 0.70710678f, 0), 0.1f);
        for (const QSize size : {QSize(80, 60), QSize(60, 90)}) {
            QImage image(size, QImage::Format_RGB32);
            DrawPreviewFrame(world, renderer, pan, orientation, 1.0f, 2.0f, image);
            const int w = size.width(), h = size.height();
            EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, c.Background) << c.Name;
            EXPECT_EQ(image.pixel(w - 1, h - 1) & 0xFFFFFF, c.Background) << c.Name;
            EXPECT_EQ(Centre(image) == c.Background, c.CentreIsBackground) << c.Name << " " << w << "x" << h;
        }
    }
    // Without a background node the picture is black.
    CWorldContainer bare;
    QImage image(8, 8, QImage::Format_RGB32);
    CSoftwarePreviewRenderer().Draw(bare, 1, 1, image);
    EXPECT_EQ(Centre(image), 0u);
}

TEST_F(PreviewTest, OpensBesideItsOwnerSquareAndAsHighAsIt)
{
    CPreviewDialog *preview = Open();
    EXPECT_EQ(preview->windowTitle(), "Viewer");
    EXPECT_EQ(preview->height(), Owner.height());
    EXPECT_EQ(preview->width(), preview->height());
    EXPECT_EQ(preview->pos().x(), Owner.frameGeometry().x() + Owner.frameGeometry().width() + 1);
    EXPECT_EQ(preview->pos().y(), Owner.frameGeometry().y());
    ASSERT_TRUE(WaitFrames(preview, 1));
    // The box covers the centre; the corners show the background.
    const QImage frame = preview->GetFrame();
    EXPECT_NE(Centre(frame), 0x102040u);
    EXPECT_EQ(frame.pixel(1, 1) & 0xFFFFFF, 0x102040u);
    EXPECT_FLOAT_EQ(preview->GetFitSize(), 2.0f * std::sqrt(0.75f));
    ZSaveScreenshot(preview, "zentra-preview-box");
    preview->move(300, 220);
    preview->resize(250, 180);
    ASSERT_TRUE(ZWaitUntil([&] { return preview->pos() == QPoint(300, 220); }, 5000));
    CloseAndWait(preview);
    EXPECT_EQ(Gone, 1);

    // Opened again: where it was left, with the size it had.
    CZentraProfile &profile = ZentraApp().GetProfile();
    EXPECT_EQ(profile.GetProfileInt("Viewer", "Left", -1), 300);
    EXPECT_EQ(profile.GetProfileInt("Viewer", "Bottom", -1), 220 + 180);
    preview = Open();
    EXPECT_EQ(preview->pos(), QPoint(300, 220));
    EXPECT_EQ(preview->size(), QSize(250, 180));
    CloseAndWait(preview);

    // A remembered place past the desktop's edge is ignored, a negative
    // value puts it beside the owner again.
    profile.WriteProfileInt("Viewer", "Left", 100000);
    profile.WriteProfileInt("Viewer", "Right", 100250);
    preview = Open();
    EXPECT_LT(preview->pos().x(), 100000);
    CloseAndWait(preview);
    profile.WriteProfileInt("Viewer", "Top", -1);
    preview = Open();
    EXPECT_EQ(preview->height(), Owner.height());
    EXPECT_EQ(preview->width(), Owner.height());
    CloseAndWait(preview);
}

// A fountain of sparks over the box and a tooltip's sprite in the world's
// sprite layer, where the run-time world's tooltips put theirs: the viewer
// draws both, and the sparks move from frame to frame.
TEST_F(PreviewTest, ViewerDrawsParticlesAndATooltipSprite)
{
    // A glowing disc for the sparks: grey texels of alpha 0 add their
    // light to what lies below.
    std::vector<uint8_t> disc(16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float v = 1.0f - ((x - 7.5f) * (x - 7.5f) + (y - 7.5f) * (y - 7.5f)) / 64.0f;
            if (v > 0)
                std::memset(&disc[(y * 16 + x) * 4], static_cast<int>(255 * std::sqrt(v)), 3);
        }
    auto *spark = new CTextureNode(16, 16, disc);
    spark->SetName("spark");
    World.AddTexture(spark);
    auto *sparks = new CParticleSystem;
    sparks->SetTextureName("spark");
    sparks->SetSpeed(1.0f);
    sparks->SetSpeedSpread(0.3f);
    sparks->SetGravity(1.5f);
    sparks->SetLifetime(1.2f);
    sparks->SetSize(0.025f);
    sparks->SetMaxAngle(0.6f);
    sparks->SetParticlesPerSecond(150.0f);
    CMatrix4 place;
    place.SetTranslation(CVector3(0, 0.5f, 0));
    sparks->SetMatrix(place.m);
    World.AddNode(sparks);
    sparks->StartEmitting();

    // The tooltip: a yellow label with a dark frame, 64 x 16 pixels, shown
    // from window pixel (12, 10).
    constexpr uint32_t LABEL = 0xFFE020u;
    std::vector<uint8_t> pixels(64 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool frame = x == 0 || y == 0 || x == 63 || y == 15;
            const uint32_t texel = 0xFF000000u | (frame ? 0x202020u : LABEL);
            std::memcpy(&pixels[(y * 64 + x) * 4], &texel, 4);
        }
    CRgbaImageNode label("tooltip", 64, 16, pixels.data());
    auto *layer = new CRenderLayer;
    layer->SetName("Zentra Sprite Layer");
    layer->SetOrder(5500);
    layer->SetPersistent(false);
    World.AddChild(layer);
    auto *sprites = new CSpriteLayer;
    layer->AddChild(sprites);
    CSprite *tip = sprites->AddSprite(12, 10, &label);
    tip->SetVisible(true);
    tip->SetActive(true);

    CPreviewDialog *preview = Open();
    ASSERT_TRUE(WaitFrames(preview, 3));
    const QImage first = preview->GetFrame();
    // The device's colour arithmetic may take a step off a channel.
    auto near = [](QRgb pixel, uint32_t colour) {
        return std::abs(qRed(pixel) - int(colour >> 16 & 0xFF)) <= 4 &&
               std::abs(qGreen(pixel) - int(colour >> 8 & 0xFF)) <= 4 &&
               std::abs(qBlue(pixel) - int(colour & 0xFF)) <= 4;
    };
    EXPECT_TRUE(near(first.pixel(30, 18), LABEL)) << std::hex << first.pixel(30, 18);
    EXPECT_TRUE(near(first.pixel(12, 10), 0x202020u)) << std::hex << first.pixel(12, 10);
    EXPECT_EQ(first.pixel(80, 18) & 0xFFFFFF, 0x102040u);
    // Sparks: young ones are orange-red, and they move on.
    auto sparkPixels = [](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 90;
            }
        return count;
    };
    ASSERT_TRUE(ZWaitUntil([&] { return sparkPixels(preview->GetFrame()) > 20; }));
    const QImage before = preview->GetFrame();
    ASSERT_TRUE(WaitFrames(preview, 2));
    EXPECT_NE(preview->GetFrame(), before);
    // A second of sparks for the picture.
    ASSERT_TRUE(WaitFrames(preview, 60));
    ZSaveScreenshot(preview, "zentra-preview-particles-tooltip");
    CloseAndWait(preview);
}

TEST_F(PreviewTest, MouseTurnsZoomsAndPans)
{
    CPreviewDialog *preview = Open();
    ASSERT_TRUE(WaitFrames(preview, 1));
    const QPoint start(100, 100);
    // Right drag 100 pixels up: zoom 1.0 - 0.2.
    ZSendMouse(preview, QEvent::MouseButtonPress, Qt::RightButton, start, Qt::RightButton);
    ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start - QPoint(0, 100), Qt::RightButton);
    EXPECT_NEAR(preview->GetZoom(), 0.8f, 1e-5f);
    // Far further up it stops at 0.01; down it grows again.
    ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start - QPoint(0, 2000), Qt::RightButton);
    EXPECT_FLOAT_EQ(preview->GetZoom(), 0.01f);
    ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start - QPoint(0, 1500), Qt::RightButton);
    EXPECT_NEAR(preview->GetZoom(), 1.01f, 1e-5f);
    // Both buttons: the pan moves by 0.004 per pixel, x against the mouse's dx.
    ZSendMouse(preview, QEvent::MouseButtonPress, Qt::LeftButton, start - QPoint(0, 1500),
               Qt::LeftButton | Qt::RightButton);
    ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start - QPoint(-50, 1510),
               Qt::LeftButton | Qt::RightButton);
    CMatrix4 pan = preview->GetPan();
    EXPECT_NEAR(pan.m[3], 50 * 0.004f, 1e-5f);
    EXPECT_NEAR(pan.m[7], 10 * 0.004f, 1e-5f);
    EXPECT_NEAR(preview->GetZoom(), 1.01f, 1e-5f) << "both buttons do not zoom";
    ZSendMouse(preview, QEvent::MouseButtonRelease, Qt::RightButton, start, Qt::LeftButton);
    ZSendMouse(preview, QEvent::MouseButtonRelease, Qt::LeftButton, start, Qt::NoButton);

    // A left drag leaves the model spinning: frames keep changing.
    ZSendMouse(preview, QEvent::MouseButtonPress, Qt::LeftButton, start, Qt::LeftButton);
    ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start + QPoint(40, 10), Qt::LeftButton);
    ZSendMouse(preview, QEvent::MouseButtonRelease, Qt::LeftButton, start + QPoint(40, 10), Qt::NoButton);
    EXPECT_GT(preview->GetRotationStep(), 0.0f);
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(WaitFrames(preview, 1));
        const QImage before = preview->GetFrame();
        ASSERT_TRUE(WaitFrames(preview, 1));
        EXPECT_NE(preview->GetFrame(), before) << "still turning, look " << look;
    }
    // A left press stops it: frames rendered after it stay the same.
    ZSendMouse(preview, QEvent::MouseButtonPress, Qt::LeftButton, start, Qt::LeftButton);
    EXPECT_EQ(preview->GetRotationStep(), 0.0f);
    ASSERT_TRUE(WaitFrames(preview, 2));
    const QImage still = preview->GetFrame();
    ASSERT_TRUE(WaitFrames(preview, 3));
    EXPECT_EQ(preview->GetFrame(), still);
    ZSendMouse(preview, QEvent::MouseButtonRelease, Qt::LeftButton, start, Qt::NoButton);
    ZSaveScreenshot(preview, "zentra-preview-turned");
    CloseAndWait(preview);
}

TEST_F(PreviewTest, NoFramesWhileTheWorldIsLockedAndCloseWaitsForTheThread)
{
    CPreviewDialog *preview = Open();
    ASSERT_TRUE(WaitFrames(preview, 1));
    // Another thread holds the world lock, as the writer does for a whole write.
    std::atomic<bool> held{false}, release{false};
    std::thread writer([&] {
        CWorldLockScope lock(World);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(ZWaitUntil([&] { return held.load(); }));
    // Once a frame has been left out, none is drawn until the lock is free.
    const uint64_t skipped = preview->GetSkippedFrameCount();
    ASSERT_TRUE(ZWaitUntil([&] { return preview->GetSkippedFrameCount() >= skipped + 1; }));
    const uint64_t frames = preview->GetFrameCount();
    ASSERT_TRUE(ZWaitUntil([&] { return preview->GetSkippedFrameCount() >= skipped + 3; }));
    EXPECT_EQ(preview->GetFrameCount(), frames);
    release = true;
    writer.join();
    ASSERT_TRUE(WaitFrames(preview, 2));

    // A close asked while the render thread runs lets the window go only
    // after the thread has ended.
    bool threadRanAtGone = true;
    preview->SetGoneHandler([&] {
        threadRanAtGone = preview->IsRenderThreadRunning();
        ++Gone;
    });
    preview->RequestClose();
    ASSERT_TRUE(ZWaitUntil([&] { return Gone == 1; }));
    EXPECT_FALSE(threadRanAtGone);
}

// The mouse hands zoom, pan and turn to the render thread while frames are
// drawn; every frame works from one whole snapshot (checked for data races
// when the tests run under ThreadSanitizer).
TEST_F(PreviewTest, MouseDuringFramesHandsItsValuesOver)
{
    CPreviewDialog *preview = Open();
    ASSERT_TRUE(WaitFrames(preview, 1));
    const QPoint start(120, 120);
    const uint64_t first = preview->GetFrameCount();
    int moves = 0;
    for (int round = 0; round < 4; ++round) {
        // Zoom, pan and turn in turn until a few frames have come meanwhile.
        const Qt::MouseButtons held[] = {Qt::RightButton, Qt::LeftButton | Qt::RightButton, Qt::LeftButton};
        const Qt::MouseButtons buttons = held[round % 3];
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
            if (buttons & button)
                ZSendMouse(preview, QEvent::MouseButtonPress, button, start, buttons);
        const uint64_t target = preview->GetFrameCount() + 3;
        for (int i = 0; preview->GetFrameCount() < target; ++i) {
            ZSendMouse(preview, QEvent::MouseMove, Qt::NoButton, start + QPoint(i % 7 - 3, i % 5 - 2),
                       buttons);
            ++moves;
            QApplication::processEvents();
        }
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
            if (buttons & button)
                ZSendMouse(preview, QEvent::MouseButtonRelease, button, start, Qt::NoButton);
    }
    EXPECT_GT(preview->GetFrameCount(), first + 10);
    EXPECT_GT(moves, 0);
    EXPECT_GE(preview->GetZoom(), 0.01f);
    CloseAndWait(preview);
}

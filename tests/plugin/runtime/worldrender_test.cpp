// The run-time world drawn through the real renderer: a world holding a
// pyramid mesh with "show bounds", an overlay layer with a colour item and a
// textured (string) item, a particle system with a named texture and a
// tooltip is stepped and drawn into an off-screen view by the palette
// display's software device and, where Mesa gives a GL context, by the
// Direct3D display's device. Each object's pixels are looked for where the
// frame's view matrix or the overlay layout puts it; a pointer event on the
// tooltip's sprite picks the node the tooltip belongs to. A world loaded as
// a host does, or built in memory and started, shows its plain mesh on the
// first frame it draws.

#include "inputevents.h"
#include "stepworld.h"

#include "displaylist.h"
#include "displaysystem.h"
#include "eventqueue.h"
#include "hostload.h"
#include "meshobject.h"
#include "overlay.h"
#include "particlesystem.h"
#include "renderdevice.h"
#include "smplugindirectdraw.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "texturenodes.h"
#include "tooltip.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int W = 320, H = 240;
constexpr uint32_t STEP_MS = 50;
constexpr uint32_t ITEM_COLOUR = 0x20C040u;
constexpr uint32_t LABEL_LEFT = 0xFF00FFu, LABEL_RIGHT = 0x00FFFFu;
constexpr uint32_t TIP_COLOUR = 0xFFE020u;
// Where the tooltip shows (it does not follow the mouse) and its size.
constexpr int TIP_X = 250, TIP_Y = 20, TIP_W = 32, TIP_H = 16;

class CManualTicks : public CTickSource
{
  public:
    CManualTicks() : FPrevious(SetTickSource(this)) {}
    ~CManualTicks() override { SetTickSource(FPrevious); }
    CManualTicks(const CManualTicks &) = delete;
    CManualTicks &operator=(const CManualTicks &) = delete;
    uint32_t Now() override { return Ticks; }
    uint32_t Ticks = 1000;

  private:
    CTickSource *FPrevious;
};

uint32_t Rgb(uint32_t pixel)
{
    return pixel & 0xFFFFFFu;
}

CTextureNode *SolidTexture(const char *name, uint32_t side, uint32_t left, uint32_t right)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t texel = 0xFF000000u | (x < side / 2 ? left : right);
            std::memcpy(&pixels[(size_t(y) * side + x) * 4], &texel, 4);
        }
    auto *texture = new CTextureNode(side, side, std::move(pixels));
    texture->SetName(name);
    return texture;
}

struct CPixelPoint
{
    float X, Y;
};

class WorldRender : public ::testing::TestWithParam<uint8_t>
{
  protected:
    void SetUp() override
    {
        if (!DisplayAvailable(GetParam()))
            GTEST_SKIP() << "no off-screen GL context";
        StartRenderSystem();
        Build();
    }

    void Build()
    {
        CWorldContainer *container = World.GetContainer();
        container->SetBackground(new CBackgroundNode(STEPWORLD_BACKGROUND));
        CTextureNode *checker = MakeCheckerTexture();
        container->AddTexture(checker);
        container->AddTexture(SolidTexture("spark", 8, 0xFFFFFF, 0xFFFFFF));
        container->AddTexture(SolidTexture("label", 4, LABEL_LEFT, LABEL_RIGHT));
        auto *material = new CMaterialNode;
        material->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorA(0.3f, 1, 1, 1);
        material->SetColorB(0.7f, 1, 1, 1);
        material->SetColorC(0, 0, 0, 0);
        material->SetFactorC(0.25f);
        material->SetTextureName("checker");
        material->ResolveTexture(checker);
        container->AddMaterial(material);

        // A pyramid on the unit square, its tip towards the camera: the
        // front face of its box stands in the air around it.
        auto *mesh = new CMeshNode;
        const float points[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 0, 0, 1};
        const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f};
        mesh->SetVertices(points, 5);
        mesh->SetUVs(uvs, 5);
        CMeshPolygon *first = nullptr;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t side[] = {i, 4, (i + 1) % 4};
            auto *polygon = new CMeshPolygon(3, true, side, side, 7, material, true);
            if (first)
                first->Append(polygon);
            else
                first = polygon;
        }
        mesh->SetPolygons(first);
        delete first;
        mesh->Prepare();
        mesh->SetName("Pyramid");
        container->AddNode(mesh);
        Pyramid = mesh->GetRuntime();
        Pyramid->SetName("Pyramid");
        container->SetShowBounds(true);

        auto *camera = new CCameraNode;
        camera->SetName("Camera");
        CMatrix4 eye;
        eye.SetTranslation(CVector3(0, 0, 7));
        camera->SetMatrix(eye.m);
        container->AddNode(camera);
        Camera = camera->GetRuntime();

        // Sparks rising slowly from the lower left, one every 200 ms, far
        // enough apart not to overlap.
        Particles = new CParticleSystem;
        Particles->SetTextureName("spark");
        Particles->SetSpeed(1.0f);
        Particles->SetSpeedSpread(0.0f);
        Particles->SetGravity(0.0f);
        Particles->SetJitter(0.0f);
        Particles->SetDrift(0.0f);
        Particles->SetLifetime(1.0f);
        Particles->SetParticlesPerSecond(6.0f);
        Particles->SetSize(0.06f);
        Particles->SetMaxAngle(0.3f);
        Particles->SetRandomSeed(7);
        CMatrix4 place;
        place.SetTranslation(CVector3(-2.0f, -1.2f, 0.0f));
        Particles->SetMatrix(place.m);
        container->AddNode(Particles);

        // A 48-pixel strip at the bottom with two 64-pixel items at its
        // right end: a colour item and a textured (string) item.
        auto *layer = new CRenderLayer;
        layer->SetPersistent(false);
        layer->SetOrder(6000);
        container->AddChild(layer);
        auto *column = new COverlayGroup;
        layer->AddChild(column);
        auto *row = new COverlayGroup;
        row->SetVertical(false);
        row->SetUnit(ZWORLD_UNIT_PIXELS_HEIGHT);
        row->SetWeight(0.0f);
        column->AddChild(row);
        column->AddChild(new COverlayItem(false, 1.0f, 0.0f, 0, 0, 0, nullptr));
        row->AddChild(new COverlayItem(false, 1.0f, 0.0f, 0, 0, 0, nullptr));
        ColourItem = new COverlayItem(true, 0.0f, 0.2f, ZWORLD_UNIT_PIXELS_WIDTH, 0xFF000000u | ITEM_COLOUR,
                                      0xFFFFFFFFu, nullptr);
        row->AddChild(ColourItem);
        TextItem =
            new COverlayItem(true, 0.0f, 0.2f, ZWORLD_UNIT_PIXELS_WIDTH, 0xFFFFFFFFu, 0xFFFFFFFFu, "label");
        row->AddChild(TextItem);

        // A tooltip for the pyramid at a fixed place in the upper right. The
        // host only adds it: the world makes its sprite before showing it.
        std::vector<uint8_t> pixels(size_t(TIP_W) * TIP_H * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const uint32_t texel = 0xFF000000u | TIP_COLOUR;
            std::memcpy(&pixels[i], &texel, 4);
        }
        Tip = new CTooltip;
        Tip->SetImage(new CRgbaImageNode("tip", TIP_W, TIP_H, pixels.data()));
        Tip->SetWidth(TIP_W);
        Tip->SetHeight(TIP_H);
        Tip->FollowMouse = 0;
        Tip->SetPoint(TIP_X, TIP_Y);
        Tip->AddNode(Pyramid);
        World.GetTooltips().Add(Tip);

        View = World.Frames().AddView(&Window, 1, GetParam());
        View->SetCameraNode(Camera);
        World.Display().SetRefineMode(1);
        World.Initialize();
        World.SetRunning(true, false);
        Particles->StartEmitting();
    }

    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            Ticks.Ticks += STEP_MS;
            World.Frames().Step(true, true);
        }
    }

    CRenderDevice *Device() const { return View->GetDisplays()->GetDevice(); }

    // Where the last frame put a world point, in window pixels.
    CPixelPoint Project(float x, float y, float z) const
    {
        const float in[4] = {x, y, z, 1.0f};
        float out[4];
        Device()->GetViewMatrix().TransformVector(out, in);
        return {0.5f * W * (1.0f - out[0] / out[2]), 0.5f * H * (1.0f + out[1] / out[2])};
    }

    uint32_t At(float x, float y) const { return Rgb(Window.Pixel(int(std::floor(x)), int(std::floor(y)))); }

    // The item's rectangle in window pixels: left, top, right, bottom.
    static void PixelRect(const COverlayItem &item, float out[4])
    {
        float left, right, bottom, top;
        item.GetRect(left, right, bottom, top);
        out[0] = 0.5f * W * (left + 1.0f);
        out[1] = 0.5f * H * (1.0f - top);
        out[2] = 0.5f * W * (right + 1.0f);
        out[3] = 0.5f * H * (1.0f - bottom);
    }

    CManualTicks Ticks;
    CStepWorld World;
    SMTestRenderWindow Window{W, H};
    CWorldView *View = nullptr;
    CMovableMesh *Pyramid = nullptr;
    CMovableCamera *Camera = nullptr;
    CParticleSystem *Particles = nullptr;
    COverlayItem *ColourItem = nullptr;
    COverlayItem *TextItem = nullptr;
    CTooltip *Tip = nullptr;
};

bool Whitish(uint32_t rgb)
{
    return ((rgb >> 16) & 0xFF) >= 0xC0 && ((rgb >> 8) & 0xFF) >= 0xC0 && (rgb & 0xFF) >= 0xC0;
}

TEST_P(WorldRender, BoundsLinesLieOnTheMeshBoxEdges)
{
    Step(2);
    // Every sample of the box's front face edges (z = 1, in the air around
    // the pyramid) has a white line pixel within a pixel of it.
    int samples = 0, found = 0;
    for (int edge = 0; edge < 4; ++edge)
        for (float t = -0.8f; t <= 0.81f; t += 0.2f) {
            const float x = edge < 2 ? t : (edge == 2 ? -1.0f : 1.0f);
            const float y = edge < 2 ? (edge == 0 ? -1.0f : 1.0f) : t;
            const CPixelPoint p = Project(x, y, 1.0f);
            bool white = false;
            for (int dy = -1; dy <= 1 && !white; ++dy)
                for (int dx = -1; dx <= 1 && !white; ++dx)
                    white = Whitish(At(p.X + dx, p.Y + dy));
            ++samples;
            found += white;
        }
    EXPECT_EQ(found, samples);

    // Without bounds the pixels change only along the projected edges of
    // the box (its back face lies on the pyramid's base).
    std::vector<uint8_t> with = Window.FImage;
    World.GetContainer()->SetShowBounds(false);
    Step();
    const CPixelPoint front[4] = {Project(-1, -1, 1), Project(1, -1, 1), Project(1, 1, 1), Project(-1, 1, 1)};
    const CPixelPoint back[4] = {Project(-1, -1, 0), Project(1, -1, 0), Project(1, 1, 0), Project(-1, 1, 0)};
    auto nearSegment = [](float x, float y, CPixelPoint a, CPixelPoint b) {
        const float dx = b.X - a.X, dy = b.Y - a.Y;
        const float length2 = dx * dx + dy * dy;
        float t = length2 > 0 ? ((x - a.X) * dx + (y - a.Y) * dy) / length2 : 0.0f;
        t = std::fmin(1.0f, std::fmax(0.0f, t));
        const float ex = a.X + t * dx - x, ey = a.Y + t * dy - y;
        return ex * ex + ey * ey <= 2.5f * 2.5f;
    };
    int changed = 0, stray = 0;
    for (int y = int(front[2].Y) - 4; y <= int(front[0].Y) + 4; ++y)
        for (int x = int(front[0].X) - 4; x <= int(front[1].X) + 4; ++x) {
            uint32_t before;
            std::memcpy(&before, &with[(size_t(y) * W + x) * 4], 4);
            if (Rgb(before) == Rgb(Window.Pixel(x, y)))
                continue;
            ++changed;
            const float cx = x + 0.5f, cy = y + 0.5f;
            bool onEdge = false;
            for (int k = 0; k < 4 && !onEdge; ++k)
                onEdge = nearSegment(cx, cy, front[k], front[(k + 1) % 4]) ||
                         nearSegment(cx, cy, back[k], back[(k + 1) % 4]) ||
                         nearSegment(cx, cy, front[k], back[k]);
            stray += !onEdge;
        }
    EXPECT_GT(changed, 400);
    EXPECT_EQ(stray, 0);
}

TEST_P(WorldRender, OverlayAndStringItemsFillTheirRectangles)
{
    Step(2);
    ASSERT_NE(TextItem->GetTexture(), nullptr);
    float colour[4], label[4];
    PixelRect(*ColourItem, colour);
    PixelRect(*TextItem, label);
    // The strip's items sit at its right end, 0.2 of the width each.
    EXPECT_NEAR(label[2], W, 1.0f);
    EXPECT_NEAR(label[0] - colour[0], 0.2f * W, 1.0f);
    EXPECT_NEAR(colour[3] - colour[1], 0.2f * H, 1.0f);
    EXPECT_NEAR(colour[3], H, 1.0f);
    for (float y = colour[1] + 2; y < colour[3] - 2; y += 5)
        for (float x = colour[0] + 2; x < colour[2] - 2; x += 5)
            ASSERT_LE(SMColourDistance(At(x, y), ITEM_COLOUR), 4) << x << " " << y;
    // The texture fills the string item: its left half one colour, its
    // right half the other.
    const float middle = 0.5f * (label[0] + label[2]);
    for (float y = label[1] + 2; y < label[3] - 2; y += 5) {
        for (float x = label[0] + 2; x < middle - 2; x += 5)
            ASSERT_LE(SMColourDistance(At(x, y), LABEL_LEFT), 4) << x << " " << y;
        for (float x = middle + 2; x < label[2] - 2; x += 5)
            ASSERT_LE(SMColourDistance(At(x, y), LABEL_RIGHT), 4) << x << " " << y;
    }
    // Outside the items the scene shows.
    EXPECT_EQ(At(colour[0] - 4, 0.5f * (colour[1] + colour[3])), STEPWORLD_BACKGROUND);
    EXPECT_EQ(At(colour[0] + 4, colour[1] - 4), STEPWORLD_BACKGROUND);
}

TEST_P(WorldRender, ProgressBarShowsOverTheScene)
{
    Step(2);
    const std::vector<uint8_t> plain = Window.FImage;
    World.GetContainer()->SetOwnProgress(0.5f, true);
    Step();
    int top = H, bottom = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t before;
            std::memcpy(&before, &plain[(size_t(y) * W + x) * 4], 4);
            if (Rgb(before) != Rgb(Window.Pixel(x, y)) && y < H / 2) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    // A band at the top: the filled part in the bar's colour (white), the
    // rest the background under a translucent grey.
    ASSERT_LE(top, bottom);
    EXPECT_LE(top, 10);
    EXPECT_LT(bottom - top, H / 3);
    const int row = (top + bottom) / 2;
    const uint32_t filled = Rgb(Window.Pixel(W / 4, row));
    const uint32_t rest = Rgb(Window.Pixel(3 * W / 4 + 10, row));
    EXPECT_GT(SMColourDistance(filled, STEPWORLD_BACKGROUND), 0x40);
    EXPECT_GT(SMColourDistance(rest, STEPWORLD_BACKGROUND), 0x08);
    EXPECT_GT(SMColourDistance(filled, rest), 0x30);
}

TEST_P(WorldRender, ParticlesShowWhereTheyAreInTheColourOfTheirAge)
{
    const float step = STEP_MS * 0.001f;
    // Where a particle was drawn: it moved on by one step after drawing.
    auto drawnAt = [&](const CParticle &p) {
        return Project(p.Position[0] - p.Velocity[0] * step, p.Position[1] - p.Velocity[1] * step,
                       p.Position[2] - p.Velocity[2] * step);
    };
    auto alone = [&](const CParticle &p) {
        const CPixelPoint c = drawnAt(p);
        for (const CParticle *q = Particles->GetFirstParticle(); q; q = q->Next) {
            const CPixelPoint d = drawnAt(*q);
            if (q != &p && std::hypot(d.X - c.X, d.Y - c.Y) < 8.0f)
                return false;
        }
        return c.X > 2 && c.Y > 2 && c.X < W - 2 && c.Y < H - 2;
    };
    int checked = 0;
    for (int frame = 0; frame < 30; ++frame) {
        Step();
        for (const CParticle *p = Particles->GetFirstParticle(); p; p = p->Next) {
            if (!alone(*p))
                continue;
            const CPixelPoint c = drawnAt(*p);
            const uint32_t expected = Particles->RampColour(p->Age, p->Lifetime);
            EXPECT_LE(SMColourDistance(At(c.X, c.Y), expected), 6)
                << "frame " << frame << " age " << p->Age << " at " << c.X << ", " << c.Y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);

    // The newest particle ages and moves: the next frame shows it elsewhere
    // in another colour.
    const CParticle *newest = Particles->GetFirstParticle();
    ASSERT_NE(newest, nullptr);
    ASSERT_TRUE(alone(*newest));
    const CPixelPoint first = drawnAt(*newest);
    const uint32_t firstColour = At(first.X, first.Y);
    Step();
    ASSERT_EQ(Particles->GetFirstParticle(), newest) << "a new particle came";
    const CPixelPoint second = drawnAt(*newest);
    EXPECT_GT(std::hypot(second.X - first.X, second.Y - first.Y), 1.5f);
    EXPECT_GT(SMColourDistance(At(second.X, second.Y), firstColour), 4);
    EXPECT_LE(SMColourDistance(At(second.X, second.Y), Particles->RampColour(newest->Age, newest->Lifetime)),
              6);
}

TEST_P(WorldRender, TooltipSpriteShowsAndAPointerOnItPicksItsNode)
{
    Step();
    EXPECT_EQ(At(TIP_X + 5, TIP_Y + 5), STEPWORLD_BACKGROUND);
    // Hovering the pyramid shows its tooltip at its place.
    const CPixelPoint tip = Project(0, 0, 1);
    World.Input().OnWindowMessage(&Window, Pointer(CWorldInputEvent::Move, int(tip.X), int(tip.Y)));
    Step(3);
    ASSERT_TRUE(Tip->IsShown());
    for (int y = TIP_Y + 1; y < TIP_Y + TIP_H - 1; y += 3)
        for (int x = TIP_X + 1; x < TIP_X + TIP_W - 1; x += 3)
            ASSERT_LE(SMColourDistance(At(x, y), TIP_COLOUR), 4) << x << " " << y;
    EXPECT_EQ(At(TIP_X + TIP_W + 3, TIP_Y + 5), STEPWORLD_BACKGROUND);

    // The pointer on the sprite keeps it shown, and a click there lands on
    // the pyramid.
    const int x = TIP_X + TIP_W / 2, y = TIP_Y + TIP_H / 2;
    World.Input().OnWindowMessage(&Window, Pointer(CWorldInputEvent::Move, x, y));
    Step(3);
    EXPECT_TRUE(Tip->IsShown());
    World.Input().OnWindowMessage(
        &Window, Pointer(CWorldInputEvent::ButtonDown, x, y, ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT));
    World.Input().OnWindowMessage(&Window,
                                  Pointer(CWorldInputEvent::ButtonUp, x, y, ZRUNTIME_BUTTON_LEFT, 0));
    Step();
    ASSERT_EQ(World.Clicked.size(), 1u);
    EXPECT_EQ(World.Clicked[0], Pyramid);
    EXPECT_EQ(World.Frames().PickNode(View, int16_t(x), int16_t(y)), Pyramid);
    // Beside the sprite lies the background.
    EXPECT_EQ(World.Frames().PickNode(View, int16_t(TIP_X + TIP_W + 3), int16_t(y)), nullptr);
}

// A tooltip that fades in over 300 ms is drawn a little stronger at every
// step, whether the host steps faster or slower than the hover check looks
// (or draws previews), and is full after 300 ms. When the pointer leaves it is gone, and the
// next hover fades it in again from nothing. A stop takes it away at once,
// and a pointer moving over the stopped world brings nothing back.
TEST_P(WorldRender, TooltipFadesInAtEveryStepAndAStopTakesItAway)
{
    constexpr uint32_t FADE_MS = 300;
    Tip->FadeInTime = FADE_MS;
    Step();
    const CPixelPoint pyramid = Project(0, 0, 1);
    const int away[2] = {20, 60};
    ASSERT_EQ(At(away[0], away[1]), STEPWORLD_BACKGROUND);
    auto pointTo = [&](int x, int y) {
        World.Input().OnWindowMessage(&Window, Pointer(CWorldInputEvent::Move, x, y));
    };
    auto tipPixels = [&] {
        std::vector<uint32_t> pixels;
        for (int y = TIP_Y + 1; y < TIP_Y + TIP_H - 1; y += 3)
            for (int x = TIP_X + 1; x < TIP_X + TIP_W - 1; x += 3)
                pixels.push_back(At(x, y));
        return pixels;
    };
    auto farthest = [&](uint32_t colour) {
        int distance = 0;
        for (uint32_t pixel : tipPixels())
            distance = std::max(distance, SMColourDistance(pixel, colour));
        return distance;
    };
    const uint32_t middle[2] = {TIP_X + TIP_W / 2, TIP_Y + TIP_H / 2};

    struct CHostPace
    {
        uint32_t Period;
        bool Previews;
    };
    for (const CHostPace pace : {CHostPace{10, false}, CHostPace{100, true}}) {
        const uint32_t period = pace.Period;
        const bool previews = pace.Previews;
        SCOPED_TRACE(testing::Message() << period << " ms a step");
        pointTo(int(pyramid.X), int(pyramid.Y));
        int steps = 0;
        while (!Tip->IsShown() && steps++ < 50) {
            Ticks.Ticks += period;
            World.Frames().Step(true, true);
        }
        ASSERT_TRUE(Tip->IsShown());
        EXPECT_EQ(farthest(STEPWORLD_BACKGROUND), 0) << "shown after the frame was drawn";
        // Each step draws the level its time gives: a new colour every
        // step, the full one after the whole fade and not before. The
        // slower host draws previews, which step the fades as well.
        uint32_t before = STEPWORLD_BACKGROUND;
        for (uint32_t n = 1; n < FADE_MS / period; ++n) {
            Ticks.Ticks += period;
            if (previews)
                World.Frames().StepPreview();
            else
                World.Frames().Step(true, true);
            const uint32_t now = At(middle[0], middle[1]);
            EXPECT_NE(now, before) << "step " << n;
            EXPECT_GT(SMColourDistance(now, TIP_COLOUR), 4) << "step " << n;
            before = now;
        }
        Ticks.Ticks += period;
        World.Frames().Step(true, true);
        EXPECT_LE(farthest(TIP_COLOUR), 4);

        pointTo(away[0], away[1]);
        for (steps = 0; Tip->IsShown() && steps < 50; ++steps) {
            Ticks.Ticks += period;
            World.Frames().Step(true, true);
        }
        ASSERT_FALSE(Tip->IsShown());
        Ticks.Ticks += period;
        World.Frames().Step(true, true);
        EXPECT_EQ(farthest(STEPWORLD_BACKGROUND), 0) << "the pointer left";
    }

    // Shown at full strength, then stopped: gone at the next frame, and a
    // pointer over the pyramid or away shows nothing while stopped.
    pointTo(int(pyramid.X), int(pyramid.Y));
    for (int steps = 0; farthest(TIP_COLOUR) > 4 && steps < 50; ++steps)
        Step();
    ASSERT_LE(farthest(TIP_COLOUR), 4);
    World.SetRunning(false, false);
    Step();
    EXPECT_EQ(farthest(STEPWORLD_BACKGROUND), 0) << "stopped";
    EXPECT_FALSE(Tip->IsShown());
    pointTo(away[0], away[1]);
    Step(3);
    pointTo(int(pyramid.X), int(pyramid.Y));
    Step(3);
    EXPECT_EQ(farthest(STEPWORLD_BACKGROUND), 0) << "stopped, the pointer moved";
}

// A tooltip that faded out leaves nothing where it was: the pointer there
// finds the background, neither the tooltip's node nor the tooltip again.
TEST_P(WorldRender, FadedOutTooltipLeavesNothingUnderThePointer)
{
    Tip->FadeInTime = 100.0;
    Tip->FadeOutTime = 100.0;
    Step();
    const CPixelPoint pyramid = Project(0, 0, 1);
    auto pointTo = [&](int x, int y) {
        World.Input().OnWindowMessage(&Window, Pointer(CWorldInputEvent::Move, x, y));
    };
    pointTo(int(pyramid.X), int(pyramid.Y));
    for (int steps = 0; SMColourDistance(At(TIP_X + 5, TIP_Y + 5), TIP_COLOUR) > 4 && steps < 50; ++steps)
        Step();
    ASSERT_LE(SMColourDistance(At(TIP_X + 5, TIP_Y + 5), TIP_COLOUR), 4);
    pointTo(20, 60);
    for (int steps = 0; (Tip->IsShown() || Tip->IsFading()) && steps < 50; ++steps)
        Step();
    ASSERT_FALSE(Tip->IsFading());
    Step();
    EXPECT_EQ(At(TIP_X + 5, TIP_Y + 5), STEPWORLD_BACKGROUND);

    const int x = TIP_X + TIP_W / 2, y = TIP_Y + TIP_H / 2;
    EXPECT_EQ(World.Frames().PickNode(View, int16_t(x), int16_t(y)), nullptr);
    pointTo(x, y);
    Step(4);
    EXPECT_FALSE(Tip->IsShown());
    EXPECT_EQ(At(TIP_X + 5, TIP_Y + 5), STEPWORLD_BACKGROUND);
}

// A plain mesh as a host or a file gives it: a 2 x 2 quad in its z = 0
// plane with its box (which places the camera's depth range), in the
// material, at the place; nothing has prepared it for drawing.
CMeshObject *MakePlainQuad(CMaterialNode *material, const CMatrix4 &placed)
{
    auto *mesh = new CMeshObject;
    mesh->SetName("Plain");
    SetQuadGeometry(mesh, material);
    mesh->RecomputeBoundingBox();
    mesh->SetMatrix(placed.m);
    return mesh;
}

// The plain quad right of and above the origin, turned about the view's
// axis, and the camera seven units in front of the origin.
struct CPlainQuadScene
{
    CPlainQuadScene()
    {
        Placed.SetRotationX(0.4f, 2);
        Placed.SetTranslation(CVector3(1.5f, 0.5f, 0.0f));
        Eye.SetTranslation(CVector3(0, 0, 7));
    }
    CMatrix4 Placed;
    CMatrix4 Eye;
};

// The view's last frame shows the background at the origin and left of it,
// and the quad at nine points spread over it.
void ExpectPlainQuadOnBackground(CWorldView &view, SMTestRenderWindow &window, const CMatrix4 &placed,
                                 uint32_t background)
{
    auto at = [&](const CVector3 &point) {
        const float in[4] = {point.x, point.y, point.z, 1.0f};
        float out[4];
        view.GetDisplays()->GetDevice()->GetViewMatrix().TransformVector(out, in);
        return Rgb(
            window.Pixel(int(0.5f * W * (1.0f - out[0] / out[2])), int(0.5f * H * (1.0f + out[1] / out[2]))));
    };
    EXPECT_EQ(at(CVector3(0, 0, 0)), background);
    EXPECT_EQ(at(CVector3(-1.5f, -0.5f, 0)), background);
    int onMesh = 0;
    for (float u : {-0.6f, 0.0f, 0.6f})
        for (float v : {-0.6f, 0.0f, 0.6f}) {
            CVector3 point;
            placed.TransformPoint(CVector3(u, v, 0), point);
            onMesh += SMColourDistance(at(point), background) > 0x30;
        }
    EXPECT_EQ(onMesh, 9);
}

// A host that draws once after loading sees the world's mesh: the first
// frame prepares the read mesh and draws it.
TEST_P(WorldRender, AWorldFileLoadedAsAHostDoesShowsItsBackgroundAndItsMesh)
{
    // A world with its own background and a plain (read-back) mesh, saved
    // by one world and loaded by another whose host placed a camera before
    // the load.
    constexpr uint32_t LOADED_BACKGROUND = 0x101010u;
    SMTempFolder folder;
    const std::string path = folder.File("loaded.zo");
    const CPlainQuadScene scene;
    {
        CWorld source;
        CWorldContainer *container = source.GetContainer();
        container->SetBackground(new CBackgroundNode(LOADED_BACKGROUND));
        std::vector<uint8_t> pixels(8 * 8 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const bool light = ((i / 4 % 8) / 2 + (i / 32) / 2) % 2 == 0;
            const uint32_t texel = 0xFF000000u | (light ? 0xF0E020u : 0x20E0F0u);
            std::memcpy(&pixels[i], &texel, 4);
        }
        container->AddTexture(new CRgbImageNode("checker", 8, 8, pixels.data()));
        auto *material = new CMaterialNode;
        material->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorA(0.3f, 1, 1, 1);
        material->SetColorB(0.7f, 1, 1, 1);
        material->SetTextureName("checker");
        material->SetIndex(0);
        container->AddMaterial(material);
        CMeshObject *mesh = MakePlainQuad(material, scene.Placed);
        // Stored raw, so that it is read back as it was made.
        mesh->SetGeometryCompression(false, 0, 0);
        container->AddNode(mesh);
        source.Initialize();
        ASSERT_TRUE(source.SaveToFile(path.c_str()));
    }
    CStepWorld loaded;
    SMTestRenderWindow window{W, H};
    auto *camera = new CCameraNode;
    camera->SetMatrix(scene.Eye.m);
    loaded.GetContainer()->AddNode(camera);
    CWorldView *view = loaded.Frames().AddView(&window, 1, GetParam());
    view->SetCameraNode(camera->GetRuntime());
    ASSERT_TRUE(LoadWorldFile(loaded, path));
    ASSERT_TRUE(loaded.Frames().Step(true, true));
    ExpectPlainQuadOnBackground(*view, window, scene.Placed, LOADED_BACKGROUND);
}

// A host that builds its world in memory, starts it and draws once sees the
// plain mesh it added, which nothing prepared before that frame.
TEST_P(WorldRender, AWorldBuiltInMemoryAndStartedShowsItsMeshOnItsFirstFrame)
{
    constexpr uint32_t BUILT_BACKGROUND = 0x102030u;
    const CPlainQuadScene scene;
    CStepWorld built;
    SMTestRenderWindow window{W, H};
    CWorldContainer *container = built.GetContainer();
    container->SetBackground(new CBackgroundNode(BUILT_BACKGROUND));
    auto *material = new CMaterialNode;
    material->SetName("chalk");
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    material->SetColorA(0.3f, 1, 1, 1);
    material->SetColorB(0.7f, 1, 1, 1);
    container->AddMaterial(material);
    container->AddNode(MakePlainQuad(material, scene.Placed));
    auto *camera = new CCameraNode;
    camera->SetMatrix(scene.Eye.m);
    container->AddNode(camera);
    CWorldView *view = built.Frames().AddView(&window, 1, GetParam());
    view->SetCameraNode(camera->GetRuntime());
    built.Initialize();
    built.SetRunning(true, false);
    ASSERT_TRUE(built.Frames().Step(true, true));
    ExpectPlainQuadOnBackground(*view, window, scene.Placed, BUILT_BACKGROUND);
}

INSTANTIATE_TEST_SUITE_P(Devices, WorldRender,
                         ::testing::Values(ZRENDER_DISPLAY_PALETTE, ZRENDER_DISPLAY_DIRECT3D),
                         [](const ::testing::TestParamInfo<uint8_t> &info) {
                             return info.param == ZRENDER_DISPLAY_DIRECT3D ? "Direct3D" : "Software";
                         });

} // namespace

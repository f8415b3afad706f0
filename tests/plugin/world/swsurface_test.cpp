/*
 * Checks a software drawing surface by drawing through its graphics contexts and reading the
 * pixels back. A collection creates the surfaces and numbers them, a surface hands out contexts,
 * and a context carries its own colour, clip and font while sharing the surface's pixels with the
 * others. Pixel access has two paths with opposite row order: the device path counts y from the
 * top, the raw path from the bottom. The raw path is taken when a pixel is drawn with an alpha
 * below 255 or read with an alpha pointer. A Qt application has to exist before the text tests
 * run, which a global test environment sees to.
 */
#include "swsurface.h"
#include "texturenodes.h"

#include <QtGui/QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Text needs a QGuiApplication; the offscreen platform needs no display.
class GuiEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        // An application made elsewhere is kept, since Qt allows only one at a time. FApplication
        // then stays null and TearDown has nothing to destroy.
        if (QCoreApplication::instance())
            return;
        // Has to come before the application is constructed, because Qt chooses its platform
        // plugin at that point.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        FApplication = std::make_unique<QGuiApplication>(FArgc, FArgv);
    }
    void TearDown() override { FApplication.reset(); }

  private:
    // QGuiApplication takes argc by reference and needs argc and argv for its whole life, so they
    // are members. FApplication is declared last and is therefore destroyed before them.
    int FArgc = 1;
    char FName[8] = "tests";
    char *FArgv[2] = {FName, nullptr};
    std::unique_ptr<QGuiApplication> FApplication;
};

// The variable exists only so that registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment *const GUI = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct CountingHooks : SWpixelHooks
{
    void BeforePixelAccess() override { ++before; }
    void AfterPixelAccess() override { ++after; }
    int before = 0;
    int after = 0;
};

struct Rgb
{
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

Rgb PixelAt(SWgraphics &g, int32_t x, int32_t y)
{
    // The start values 1, 2, 3 show whether getpixel wrote anything: for a place outside the
    // surface they come back unchanged. The null alpha pointer selects the path that counts y from
    // the top. Reading is not limited by the context's clip, so tests can inspect pixels beyond
    // it.
    Rgb c{1, 2, 3};
    g.getpixel(x, y, &c.r, &c.g, &c.b, nullptr);
    return c;
}

// A top-down BGRA buffer of the surface.
std::vector<uint32_t> Pixels(SWsurface &s)
{
    // The cast makes the product size_t, so the pixel count is not computed in 32 bits.
    std::vector<uint32_t> out(size_t(s.getwidth()) * s.getheight());
    s.getpixels(reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

struct SurfaceTest : ::testing::Test
{
    // Declared before surfaces, which is given its address, so the hooks are destroyed last.
    // GoogleTest builds a new fixture for each test, hence ids start at 0 every time.
    CountingHooks hooks;
    SWsurfaces surfaces{&hooks};
};

TEST_F(SurfaceTest, AddSurfaceRefusesNegativeSizesWithoutUsingAnId)
{
    EXPECT_EQ(surfaces.addsurface(-1, 10), nullptr);
    EXPECT_EQ(surfaces.addsurface(10, -1), nullptr);
    SWsurface *s = surfaces.addsurface(4, 3);
    ASSERT_NE(s, nullptr);
    // Id 0 shows that the two refused calls above used up no number.
    EXPECT_EQ(s->getid(), 0u);
    EXPECT_EQ(surfaces.getsurface(0), s);
    SWsurface *empty = surfaces.addsurface(0, 0); // no bitmap: drawing does nothing
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getid(), 1u);
    EXPECT_EQ(empty->getowner(), &surfaces);
    // A surface of size 0 by 0 is a real entry with an id and an owner, but it is not valid to
    // draw on; contexts can still be requested from it and called.
    EXPECT_FALSE(empty->isvalid());
    SWgraphics *g = empty->getgraphics();
    g->drawpixel(0, 0, 1, 2, 3, 255);
    g->drawtext(0, 0, "x");
    surfaces.deletesurface(empty);
    EXPECT_EQ(surfaces.getsurface(1), nullptr);
    EXPECT_EQ(surfaces.getcount(), 1u);
}

TEST_F(SurfaceTest, DeletedGraphicsLeaveTheOtherContextsDrawingWithTheirOwnState)
{
    SWsurface *s = surfaces.addsurface(8, 6);
    SWsurface *other = surfaces.addsurface(4, 4);
    SWgraphics *doomed = s->getgraphics();
    SWgraphics *kept = s->getgraphics();
    SWgraphics *foreign = other->getgraphics();
    doomed->setcolor(200, 0, 0);
    kept->setcolor(0, 0, 200);
    kept->setclip(0, 0, 4, 6);
    // Only contexts of this surface count; foreign belongs to the other one.
    ASSERT_EQ(s->GetGraphicsCount(), 2u);

    s->deletegraphics(doomed);
    EXPECT_EQ(s->GetGraphicsCount(), 1u);
    // Null and another surface's context are not this surface's to delete.
    s->deletegraphics(nullptr);
    s->deletegraphics(foreign);
    EXPECT_EQ(s->GetGraphicsCount(), 1u);
    EXPECT_EQ(other->GetGraphicsCount(), 1u);

    // The fill covers the whole surface, but the clip ends before x = 4, so pixel 1 turns blue and
    // pixel 6 stays black. Colour and clip must have survived the deletion of the first context.
    kept->drawfilledrectangle(0, 0, 8, 6);
    EXPECT_EQ(PixelAt(*kept, 1, 1), (Rgb{0, 0, 200}));
    EXPECT_EQ(PixelAt(*kept, 6, 1), (Rgb{0, 0, 0})); // outside its clip
    foreign->drawpixel(1, 1, 10, 20, 30, 255);
    EXPECT_EQ(PixelAt(*foreign, 1, 1), (Rgb{10, 20, 30}));

    s->deletegraphics(kept);
    EXPECT_EQ(s->GetGraphicsCount(), 0u);
    // A new context clips to the whole surface again.
    SWgraphics *fresh = s->getgraphics();
    EXPECT_EQ(s->GetGraphicsCount(), 1u);
    fresh->setcolor(0, 200, 0);
    fresh->drawfilledrectangle(0, 0, 8, 6);
    EXPECT_EQ(PixelAt(*fresh, 1, 1), (Rgb{0, 200, 0}));
    EXPECT_EQ(PixelAt(*fresh, 6, 1), (Rgb{0, 200, 0}));
}

TEST_F(SurfaceTest, PixelsThroughDeviceAndRawPaths)
{
    SWsurface *s = surfaces.addsurface(6, 4);
    SWgraphics *g = s->getgraphics();
    g->drawpixel(1, 2, 10, 20, 30, 255);
    EXPECT_EQ(PixelAt(*g, 1, 2), (Rgb{10, 20, 30}));
    EXPECT_FALSE(s->haskey());

    // The raw path: scan line y counts from the bottom, bytes r, g, b, a.
    g->drawpixel(4, 1, 10, 20, 30, 128);
    EXPECT_TRUE(s->haskey());
    uint8_t r = 0, gr = 0, b = 0, a = 0;
    g->getpixel(4, 1, &r, &gr, &b, &a);
    EXPECT_EQ((std::vector<int>{r, gr, b, a}), (std::vector<int>{10, 20, 30, 128}));
    const std::vector<uint32_t> top = Pixels(*s);
    EXPECT_EQ(top[size_t(4 - 1 - 1) * 6 + 4] & 0xFF, 10u); // blue byte
    EXPECT_EQ(PixelAt(*g, 4, 4 - 1 - 1), (Rgb{30, 20, 10}));
}

TEST_F(SurfaceTest, PixelsOutsideTheSurfaceAreLeftAlone)
{
    SWsurface *s = surfaces.addsurface(5, 3);
    SWgraphics *g = s->getgraphics();
    const std::vector<uint32_t> before = Pixels(*s);
    // The first four places lie one step beyond each edge of the 5 by 3 surface. The far ones
    // check that large coordinates are refused as well, rather than being turned into an address.
    const int32_t places[][2] = {{-1, 0},     {5, 0},       {0, 3},          {0, -1},
                                 {100000, 2}, {2, -100000}, {-2147483647, 1}};
    for (const auto &p : places) {
        // Alpha 100 takes the raw path and alpha 255 the device path; both must refuse the place.
        g->drawpixel(p[0], p[1], 9, 9, 9, 100);
        g->drawpixel(p[0], p[1], 9, 9, 9, 255);
        uint8_t r = 7, gr = 7, b = 7, a = 7;
        g->getpixel(p[0], p[1], &r, &gr, &b, &a);
        EXPECT_EQ((std::vector<int>{r, gr, b, a}), (std::vector<int>{7, 7, 7, 7})) << p[0] << "," << p[1];
        EXPECT_EQ(PixelAt(*g, p[0], p[1]), (Rgb{1, 2, 3}));
    }
    EXPECT_EQ(Pixels(*s), before);
}

TEST_F(SurfaceTest, RectanglesLinesAndClipping)
{
    SWsurface *s = surfaces.addsurface(12, 10);
    SWgraphics *g = s->getgraphics();
    g->setcolor(200, 0, 0);
    // Right and bottom are exclusive: (2, 2, 6, 5) fills columns 2 to 5 and rows 2 to 4.
    g->drawfilledrectangle(2, 2, 6, 5);
    EXPECT_EQ(PixelAt(*g, 2, 2), (Rgb{200, 0, 0}));
    EXPECT_EQ(PixelAt(*g, 5, 4), (Rgb{200, 0, 0}));
    EXPECT_EQ(PixelAt(*g, 6, 4), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(*g, 5, 5), (Rgb{0, 0, 0}));

    g->setcolor(0, 100, 0);
    // The outline follows the same rule, so its last column is 10 and its last row is 5.
    g->drawrectangle(7, 1, 11, 6);
    EXPECT_EQ(PixelAt(*g, 7, 1), (Rgb{0, 100, 0}));
    EXPECT_EQ(PixelAt(*g, 10, 5), (Rgb{0, 100, 0}));
    EXPECT_EQ(PixelAt(*g, 8, 3), (Rgb{0, 0, 0})); // inside stays

    g->setcolor(0, 0, 50);
    g->drawline(0, 8, 5, 8);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(PixelAt(*g, x, 8), (Rgb{0, 0, 50})) << x;
    EXPECT_EQ(PixelAt(*g, 5, 8), (Rgb{0, 0, 0})); // the end point is not drawn

    g->setclip(0, 0, 3, 10);
    g->setcolor(1, 1, 1);
    g->drawline(0, 9, 10, 9);
    EXPECT_EQ(PixelAt(*g, 2, 9), (Rgb{1, 1, 1}));
    EXPECT_EQ(PixelAt(*g, 3, 9), (Rgb{0, 0, 0}));
    // Pixel (0, 0) was allowed by the clip from 0 to 3 and is now refused, while (1, 0) still
    // passes.
    g->cliprect(1, 0, 10, 10);
    g->drawpixel(0, 0, 5, 5, 5, 255);
    g->drawpixel(1, 0, 5, 5, 5, 255);
    EXPECT_EQ(PixelAt(*g, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(*g, 1, 0), (Rgb{5, 5, 5}));
}

TEST_F(SurfaceTest, TextLandsWhereDrawn)
{
    SWsurface *s = surfaces.addsurface(120, 60);
    SWgraphics *g = s->getgraphics();
    g->setfont("DejaVu Sans", 0, 20);
    EXPECT_EQ(g->GetFontsMade(), 1);
    g->settextcolor(255, 255, 0);
    const int32_t width = g->gettextwidth("Hi");
    ASSERT_GT(width, 4);
    // The order is top, left, bottom, right. Text positions count from the area's corner, so
    // drawing at (5, 30) puts the left edge at 20 + 5 = 25 and the baseline at 10 + 30 = 40.
    SWrectangle area{10, 20, 60, 120};
    g->settextarea(area);
    SWrectangle back;
    g->gettextarea(back);
    EXPECT_EQ((std::vector<int32_t>{back.top, back.left, back.bottom, back.right}),
              (std::vector<int32_t>{10, 20, 60, 120}));
    g->drawtext(5, 30, "Hi"); // left, baseline at (25, 40)
    int inside = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            // Only pixels in the full text colour count; smoothed edge pixels are blends and are
            // passed over.
            if (!(PixelAt(*g, x, y) == Rgb{255, 255, 0}))
                continue;
            // Allows 22 rows above the baseline and 6 below it, rows 18 to 46, for a font of
            // height 20.
            const bool within = x >= 25 && x < 25 + width && y >= 40 - 22 && y <= 40 + 6;
            (within ? inside : outside)++;
        }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
}

TEST_F(SurfaceTest, SetFontTwiceWithItsTextHeightMakesOneFont)
{
    SWsurface *s = surfaces.addsurface(20, 20);
    SWgraphics *g = s->getgraphics();
    g->setfont("DejaVu Sans", SW_FONT_BOLD, 12);
    ASSERT_EQ(g->GetFontsMade(), 1);
    // The reported style has bit 1 set besides the requested flag. The italic check further down
    // also shows that the earlier bold flag does not linger.
    EXPECT_EQ(g->getfontstyle(), 1 | SW_FONT_BOLD);
    // The stored height is the font's text height: asking for it again
    // makes no font, another size does.
    const int32_t height = g->getfontheight();
    ASSERT_GT(height, 0);
    g->setfont("DejaVu Sans", SW_FONT_BOLD, height);
    EXPECT_EQ(g->GetFontsMade(), 1);
    g->setfont("DejaVu Sans", SW_FONT_BOLD, g->getfontheight());
    g->setfont("DejaVu Sans", SW_FONT_BOLD, g->getfontheight() + 5);
    // Read here so that the following checks compare against the count after the larger font was
    // requested.
    const int32_t made = g->GetFontsMade();
    g->setfont("DejaVu Sans", SW_FONT_BOLD, g->getfontheight());
    EXPECT_EQ(g->GetFontsMade(), made);
    g->setfont("DejaVu Sans", SW_FONT_ITALIC, g->getfontheight());
    EXPECT_EQ(g->GetFontsMade(), made + 1);
    EXPECT_EQ(g->getfontstyle(), 1 | SW_FONT_ITALIC);
    g->setalignment(SW_ALIGN_CENTRE | SW_ALIGN_BOTTOM);
    EXPECT_EQ(g->getalignment(), SW_ALIGN_CENTRE | SW_ALIGN_BOTTOM);
}

TEST_F(SurfaceTest, AcquireDefinesTheKeyAndDrawSurfaceSkipsIt)
{
    SWsurface *source = surfaces.addsurface(3, 2);
    // Top-down BGRA: the bottom row is searched first; its second pixel has
    // alpha 0, colour red 9, green 8, blue 7.
    std::vector<uint8_t> buffer = {1, 1, 1, 255, 2, 2, 2, 0, 3, 3, 3, 255, // top row
                                   4, 4, 4, 255, 7, 8, 9, 0, 7, 8, 9, 255};
    source->acquire(buffer.data());
    EXPECT_EQ(hooks.before, 1);
    EXPECT_EQ(hooks.after, 1);
    ASSERT_TRUE(source->haskey());
    // Packed as red, green, blue from the high byte down. Had the top row been searched first, the
    // key would be 0x020202.
    EXPECT_EQ(source->getkey(), 0x090807u);
    std::vector<uint8_t> back(buffer.size());
    source->getpixels(back.data());
    EXPECT_EQ(back, buffer);
    EXPECT_EQ(hooks.before, 2);

    SWsurface *target = surfaces.addsurface(5, 4);
    SWgraphics *g = target->getgraphics();
    g->setcolor(50, 60, 70);
    g->drawfilledrectangle(0, 0, 5, 4);
    // Placed at (1, 1), so source pixel (1, 1) falls on target (2, 2) and source (2, 1) on (3, 2).
    // The key compares colour alone, which is why the second of these is skipped although its
    // alpha is 255.
    g->drawsurface(1, 1, *source);
    EXPECT_EQ(PixelAt(*g, 1, 1), (Rgb{1, 1, 1}));
    EXPECT_EQ(PixelAt(*g, 2, 1), (Rgb{2, 2, 2}));    // alpha 0 but not the key colour
    EXPECT_EQ(PixelAt(*g, 2, 2), (Rgb{50, 60, 70})); // key: skipped
    EXPECT_EQ(PixelAt(*g, 3, 2), (Rgb{50, 60, 70})); // key colour: skipped
    EXPECT_EQ(PixelAt(*g, 1, 2), (Rgb{4, 4, 4}));

    // Without alpha 0 the copy is plain.
    for (size_t i = 3; i < buffer.size(); i += 4)
        buffer[i] = 255;
    // Acquiring again replaces the key as well as the pixels; the old key must not survive.
    source->acquire(buffer.data());
    EXPECT_FALSE(source->haskey());
    g->drawsurface(1, 1, *source);
    EXPECT_EQ(PixelAt(*g, 2, 2), (Rgb{9, 8, 7}));
    EXPECT_EQ(PixelAt(*g, 3, 2), (Rgb{9, 8, 7}));
    EXPECT_EQ(PixelAt(*g, 0, 0), (Rgb{50, 60, 70}));
}

TEST_F(SurfaceTest, PutImageShowsTheVisiblePartAtItsPlace)
{
    constexpr int32_t W = 7, H = 5;
    struct Case
    {
        uint32_t iw, ih;
        int32_t x, y;
    };
    // Covers images that lie inside, cross an edge or corner, cover the whole surface, or lie just
    // beyond each of the four sides, where nothing may be drawn.
    const Case cases[] = {{3, 2, 2, 1},  {3, 2, -1, -1}, {3, 2, 5, 4}, {9, 7, -1, -1}, {2, 3, 0, 3},
                          {3, 2, -3, 0}, {3, 2, 7, 0},   {3, 2, 0, 5}, {3, 2, 0, -2},  {1, 1, 6, 4}};
    for (const Case &c : cases) {
        std::vector<uint8_t> pixels(size_t(c.iw) * c.ih * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 1 + i / 4);
        CTextureNode image(c.iw, c.ih, pixels);
        SWsurface *s = surfaces.addsurface(W, H);
        s->putimage(image, c.x, c.y);
        const std::vector<uint32_t> got = Pixels(*s);
        for (int32_t row = 0; row < H; ++row)
            for (int32_t col = 0; col < W; ++col) {
                const int32_t ix = col - c.x, iy = row - c.y;
                uint32_t expected = 0;
                if (ix >= 0 && iy >= 0 && ix < int32_t(c.iw) && iy < int32_t(c.ih)) {
                    // Image pixels are numbered from 1 in row order, so none equals the empty
                    // surface. For the 3 by 2 image at (-1, -1), surface pixel (0, 0) shows image
                    // pixel (1, 1): 1 + 1 * 3 + 1 = 5, expected as 0xFF050505. The largest image
                    // ends at 63, so the byte does not wrap.
                    const uint8_t v = static_cast<uint8_t>(1 + iy * c.iw + ix);
                    expected = 0xFF000000u | v * 0x010101u;
                }
                ASSERT_EQ(got[size_t(row) * W + col], expected)
                    << c.iw << "x" << c.ih << " at " << c.x << "," << c.y << ": " << col << "," << row;
            }
        surfaces.deletesurface(s);
    }
}

TEST_F(SurfaceTest, ResizeKeepsThePixels)
{
    SWsurface *s = surfaces.addsurface(4, 3);
    SWgraphics *g = s->getgraphics();
    g->drawpixel(3, 2, 40, 50, 60, 255);
    g->drawpixel(0, 0, 1, 2, 3, 255);
    EXPECT_TRUE(s->resize(4, 3, true));
    EXPECT_EQ(PixelAt(*g, 3, 2), (Rgb{40, 50, 60}));
    // Pixels keep their place counted from the top left. Row 2 was the bottom line at height 3 and
    // is the third from the bottom at height 5. The context obtained before the resize stays
    // usable.
    EXPECT_TRUE(s->resize(6, 5, true));
    EXPECT_EQ(s->getwidth(), 6);
    EXPECT_EQ(PixelAt(*g, 3, 2), (Rgb{40, 50, 60}));
    EXPECT_EQ(PixelAt(*g, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(PixelAt(*g, 5, 4), (Rgb{0, 0, 0}));
    // A refused size leaves the surface as it was.
    EXPECT_FALSE(s->resize(-2, 5, true));
    EXPECT_EQ(s->getwidth(), 6);
    // With false the old contents are dropped, so pixel (0, 0), set earlier, reads black.
    EXPECT_TRUE(s->resize(2, 2, false));
    EXPECT_EQ(PixelAt(*g, 0, 0), (Rgb{0, 0, 0}));
}

} // namespace

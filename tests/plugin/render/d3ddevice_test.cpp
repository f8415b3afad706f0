/*
 * Drives CD3DDevice against a DirectDraw layer that records calls and draws, then judges the
 * device by that record. The fixture installs a factory before each test, and Init obtains the
 * layer through it, so the recorder must be prepared before Init. A frame then follows a fixed
 * path: scale, size, view, BeginFrame, triangles into the queue, RenderQueued. Tests clear the
 * recorder just before the call they measure, so earlier calls don't count. The tile grid, which
 * cuts triangles to tiles, is also tested by itself without a device.
 */
#include "d3ddevice.h"

#include "camera.h"
#include "d3dtestsupport.h"
#include "renderqueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

// The layer that CD3DDevice::Init gets: recording only, answering from a
// recorder the test sets up.
SMDDRecorder *GRecorder = nullptr;

// The factory takes no arguments, so the recorder has to reach it through the global pointer.
SMDirectDraw *RecordingFactory()
{
    return SMDirectDrawCreate(GRecorder, true);
}

class D3DDeviceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GRecorder = &recorder;
        SMSetDirectDrawFactory(RecordingFactory);
    }
    void TearDown() override
    {
        // The recorder dies with the fixture, so the factory is removed before the next test could
        // create a layer on it.
        SMSetDirectDrawFactory(nullptr);
        GRecorder = nullptr;
    }
    SMDDRecorder recorder;
};

TEST_F(D3DDeviceTest, InitRefusesUnsuitableAdaptersAndDrivers)
{
    struct Case
    {
        const char *name;
        std::function<void(SMDDRecorder &)> change;
        bool accepted;
    };
    // Builds a change that starts from the hardware description the layer itself reports, fetched
    // from a throwaway layer without a recorder, and edits one property. A refusal can then be put
    // down to that property alone.
    auto caps = [](std::function<void(SMD3DDeviceDesc &)> edit) {
        return [edit](SMDDRecorder &r) {
            SMDDRecorder::Device device;
            device.Guid.Bytes[0] = 9;
            SMDirectDraw *dd = SMDirectDrawCreate(nullptr, true);
            SMDirect3D *d3d = nullptr;
            dd->QueryDirect3D(&d3d);
            D3DChosenDevice chosen;
            d3d->EnumDevices(EnumDevicesCallback, &chosen);
            d3d->Release();
            dd->Release();
            device.Hardware = chosen.desc;
            edit(device.Hardware);
            r.Devices.push_back(device);
        };
    };
    // Each row departs from an acceptable setup in one respect. The build is taken from the low
    // word: 0x00070154 has 0x154 = 340 there and passes whatever the high word says, while 339
    // fails.
    const Case cases[] = {
        {"as the layer answers", [](SMDDRecorder &) {}, true},
        {"another vendor", [](SMDDRecorder &r) { r.Identifier.VendorId = 0x1002; }, false},
        {"an older device", [](SMDDRecorder &r) { r.Identifier.DeviceId = 0x1F; }, false},
        {"build 339", [](SMDDRecorder &r) { r.Identifier.ProductVersionLS = 339; }, false},
        {"build 340 in a later version", [](SMDDRecorder &r) { r.Identifier.ProductVersionLS = 0x00070154; },
         true},
        {"no 32-bit texture format with alpha", [](SMDDRecorder &r) { r.TextureFormats.pop_back(); }, false},
        {"no RGB device", caps([](SMD3DDeviceDesc &d) { d.ColorModel = SMD3DCOLOR_MONO; }), false},
        {"one blend stage", caps([](SMD3DDeviceDesc &d) { d.MaxTextureBlendStages = 1; }), false},
        {"square textures only",
         caps([](SMD3DDeviceDesc &d) { d.TextureCaps |= SMD3DPTEXTURECAPS_SQUAREONLY; }), false},
        {"no texture add", caps([](SMD3DDeviceDesc &d) { d.TextureOpCaps &= ~SMD3DTEXOPCAPS_ADD; }), false},
        {"1024 texels", caps([](SMD3DDeviceDesc &d) { d.MaxTextureWidth = 1024; }), false},
        {"separate texture memories",
         caps([](SMD3DDeviceDesc &d) { d.DevCaps |= SMD3DDEVCAPS_SEPARATETEXTUREMEMORIES; }), false},
        {"no linear magnification",
         caps([](SMD3DDeviceDesc &d) { d.TextureFilterCaps &= ~SMD3DPTFILTERCAPS_MAGFLINEAR; }), false},
        {"a w-buffer", caps([](SMD3DDeviceDesc &d) { d.RasterCaps |= SMD3DPRASTERCAPS_WBUFFER; }), true},
    };
    for (const Case &c : cases) {
        SMDDRecorder fresh;
        // Assigning keeps the recorder's address, which GRecorder holds, while wiping what the
        // previous case changed.
        recorder = fresh;
        c.change(recorder);
        CD3DDevice device;
        EXPECT_EQ(device.Init(), c.accepted) << c.name;
        if (c.accepted) {
            // A w-buffer is optional: it changes the depth mode from 1 to 2 without affecting
            // acceptance.
            EXPECT_EQ(device.GetDepthMode(), std::string(c.name) == "a w-buffer" ? 2 : 1) << c.name;
        }
    }
    // Without a layer at all.
    SMSetDirectDrawFactory([]() -> SMDirectDraw * { return nullptr; });
    CD3DDevice device;
    EXPECT_FALSE(device.Init());
}

TEST_F(D3DDeviceTest, TileSizesFollowTheWindowAndScaleIsAlwaysTwo)
{
    CD3DDevice device;
    ASSERT_TRUE(device.Init());
    EXPECT_FALSE(device.SetScale(3, 1));
    // A scale of 1 by 1 is accepted but becomes 2 by 2. Drawing at scale one happens when SetScale
    // was not called, as the next test does.
    EXPECT_TRUE(device.SetScale(1, 1));
    EXPECT_EQ(device.GetXScale(), 2);
    EXPECT_EQ(device.GetYScale(), 2);
    struct Case
    {
        int32_t w, h, tw, th, columns, rows;
    };
    // The target is twice the window and the tile counts round up: 640 x 480 gives 1280 / 512 =
    // 2.5, so 3 columns, and 960 / 256 = 3.75, so 4 rows. The tile sides here are the largest
    // power of two within the window side, but at least 2.
    for (const Case &c :
         {Case{640, 480, 512, 256, 3, 4}, Case{100, 60, 64, 32, 4, 4}, Case{1, 1, 2, 2, 1, 1}}) {
        ASSERT_TRUE(device.SetSize(c.w, c.h));
        EXPECT_EQ(device.GetTileWidth(), c.tw) << c.w;
        EXPECT_EQ(device.GetTileHeight(), c.th) << c.h;
        ASSERT_NE(device.GetTileGrid(), nullptr);
        EXPECT_EQ(device.GetTileGrid()->GetColumns(), c.columns);
        EXPECT_EQ(device.GetTileGrid()->GetRows(), c.rows);
    }
    // An empty window is a valid size, but leaves nothing to draw on, so the frame can't begin.
    EXPECT_TRUE(device.SetSize(0, 0));
    EXPECT_FALSE(device.HasSurfaces());
    EXPECT_FALSE(device.BeginFrame());
}

TEST_F(D3DDeviceTest, ScaleOneDrawsStraightIntoTheBackBuffer)
{
    CD3DDevice device;
    ASSERT_TRUE(device.Init());
    ASSERT_TRUE(device.SetSize(100, 60));
    // Without tiles the width is the window's own and need not be a power of two.
    EXPECT_EQ(device.GetTileWidth(), 100);
    EXPECT_EQ(device.GetTileGrid(), nullptr);
    EXPECT_TRUE(device.BeginFrame());
    recorder.Clear();
    EXPECT_TRUE(device.RenderQueued());
    EXPECT_EQ(recorder.Count("Viewport.Clear2"), 1);
    // The queue is empty and no tile needs composing, so the clear is the one drawing step left.
    EXPECT_EQ(recorder.Count("Device.DrawPrimitive"), 0);
}

// A depth-only clear fills the depth buffer at each frame clear (once per
// tile) and leaves the colour as it is, until the clear colour is set again.
TEST_F(D3DDeviceTest, DepthOnlyClearLeavesTheColourUntilTheClearColourIsSetAgain)
{
    const std::string depthFill = "Surface.Blt 3000000"; // depth fill, wait
    const struct
    {
        const char *Name;
        bool Tiled;
        int Clears;
    } cases[] = {{"one pass into the back buffer", false, 1}, {"4 x 4 tiles", true, 16}};
    for (const auto &c : cases) {
        CD3DDevice device;
        ASSERT_TRUE(device.Init()) << c.Name;
        if (c.Tiled)
            device.SetScale(2, 2);
        ASSERT_TRUE(device.SetSize(100, 60)) << c.Name;
        device.PrepareView(nullptr);
        CD3DDeviceBase &base = device;
        // Clearing the record between the two calls makes each count cover a single RenderQueued.
        const auto frame = [&] {
            EXPECT_TRUE(device.BeginFrame()) << c.Name;
            recorder.Clear();
            EXPECT_TRUE(device.RenderQueued()) << c.Name;
        };
        // The colour goes first because setting it ends a depth-only clear, as the last frame
        // below shows.
        device.Clear(0x00102030);
        EXPECT_TRUE(base.SetDepthOnlyClear());
        frame();
        EXPECT_EQ(recorder.Count(depthFill), c.Clears) << c.Name;
        EXPECT_EQ(recorder.Count("Viewport.Clear2"), 0) << c.Name;
        frame();
        EXPECT_EQ(recorder.Count(depthFill), c.Clears) << c.Name << ": it stays until the colour is set";
        device.Clear(0x00405060);
        frame();
        EXPECT_EQ(recorder.Count(depthFill), 0) << c.Name;
        // The record prints the colour in hexadecimal without leading zeros.
        EXPECT_EQ(recorder.Count("Viewport.Clear2 3 405060"), c.Clears) << c.Name;
    }
}

TEST_F(D3DDeviceTest, ALostSurfaceReleasesEverythingAtBeginFrame)
{
    CD3DDevice device;
    ASSERT_TRUE(device.Init());
    device.SetScale(2, 2);
    ASSERT_TRUE(device.SetSize(64, 48));
    EXPECT_TRUE(device.BeginFrame());
    SMDirectDraw *dd = device.GetDirectDraw();
    ASSERT_NE(dd, nullptr);
    SMDirectDrawLoseSurfaces(dd);
    // GetDirectDraw hands out a reference that the caller gives back.
    dd->Release();
    EXPECT_EQ(device.GetRenderSurface(), nullptr);
    EXPECT_FALSE(device.BeginFrame());
    EXPECT_FALSE(device.HasSurfaces());
    // The size is the same as before, so SetSize must not skip its work just because the numbers
    // are unchanged.
    EXPECT_TRUE(device.SetSize(64, 48)) << "the next resize rebuilds them";
    EXPECT_TRUE(device.BeginFrame());
}

TEST_F(D3DDeviceTest, PrepareViewSetsTheProjection)
{
    CD3DDevice device;
    ASSERT_TRUE(device.Init());
    device.SetScale(2, 2);
    ASSERT_TRUE(device.SetSize(100, 60));
    CCamera camera;
    device.SetCamera(&camera);
    float view[16];
    recorder.Clear();
    device.PrepareView(view);
    // Distances are scaled so that the far plane lies at z = -1. The default camera has planes at
    // 0.15 and 50, which puts the near plane at -0.003.
    const float zNear = -(camera.GetNearDistance() / camera.GetFarDistance());
    EXPECT_FLOAT_EQ(device.GetZNear(), zNear);
    EXPECT_FLOAT_EQ(device.GetZNearScaled(), zNear);
    EXPECT_FLOAT_EQ(device.GetViewCentreX(), 100);
    // Negative because x has been divided by a negative z, which flips its sign: a projected x of
    // 1 lands at 100 - 100 = 0, the left edge of the 200-pixel target.
    EXPECT_FLOAT_EQ(device.GetViewHalfWidth(), -100);
    EXPECT_FLOAT_EQ(device.GetViewCentreY(), 60);
    EXPECT_EQ(recorder.Count("Device.SetTransform 3"), 1);
    device.SetInterlaced(1);
    device.PrepareView(view);
    // Interlacing halves the vertical scale, from 60 to 30.
    EXPECT_FLOAT_EQ(device.GetViewHalfHeight(), 30);
}

// Projected coordinates of target pixel (px, py) for a target w x h.
void Pixel(float px, float py, float w, float h, float *out)
{
    // Projected x runs from 1 at the left edge to -1 at the right, while y runs from -1 at the top
    // to 1 at the bottom.
    out[0] = 1 - 2 * px / w;
    out[1] = 2 * py / h - 1;
}

// Half the cross product of two sides; the absolute value makes the winding irrelevant.
float Area(const float *a, const float *b, const float *c)
{
    return std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
}

TEST(D3DTileGrid, TrianglesReachExactlyTheTilesTheyCoverAndKeepTheirArea)
{
    const float W = 200, H = 120;
    CD3DTileGrid grid(200, 120, 64, 32);
    ASSERT_EQ(grid.GetTileCount(), 16);
    // With four columns, tile 5 is column 1 of row 1, so its corner lies at pixel (64, 32).
    EXPECT_FLOAT_EQ(grid.GetTile(5).left, 1 - 2 * 64 / W);
    EXPECT_FLOAT_EQ(grid.GetTile(5).top, 2 * 32 / H - 1);
    // The root splits x after two of the four columns.
    EXPECT_EQ(grid.GetNodes()[0].axis, 1);
    EXPECT_FLOAT_EQ(grid.GetNodes()[0].split, 1 - 2 * 128 / W);
    std::mt19937 random(7);
    // Vertices may fall up to 20 pixels outside the target. The outer tiles keep such parts uncut,
    // so no area is lost at the border.
    std::uniform_real_distribution<float> px(-20, 220), py(-20, 140);
    CRenderQueue queue;
    CRenderPool *layer = queue.NewEntry();
    uint32_t block[] = {0x0200 | (1 << 5) | 3}; // constant colour: one leading word, 3 floats
    const int n = 300;
    // Allocates all the nodes as one linked chain, which is appended whole and then filled by
    // following next.
    RenderNode *chain = layer->Alloc(n);
    layer->Append(chain);
    std::vector<std::array<float, 6>> triangles;
    RenderNode *node = chain;
    for (int t = 0; t < n; ++t, node = node->next) {
        std::array<float, 6> xy;
        node->commands = block;
        node->vertices = layer->TakeWords(10);
        // Numbers the triangle in its leading word. Pieces carry the word along, so their areas
        // can be summed per original triangle below.
        node->vertices[0] = static_cast<uint32_t>(t);
        for (int k = 0; k < 3; ++k) {
            // Pixel sets x and y and leaves the third float at -1, so every triangle is flat in
            // depth and the check concerns x and y alone.
            float p[3] = {0, 0, -1};
            xy[2 * k] = px(random);
            xy[2 * k + 1] = py(random);
            Pixel(xy[2 * k], xy[2 * k + 1], W, H, p);
            std::memcpy(node->vertices + 1 + 3 * k, p, 12);
        }
        triangles.push_back(xy);
    }
    grid.Distribute(layer->First(), layer);
    std::vector<double> area(n, 0.0);
    for (int32_t i = 0; i < grid.GetTileCount(); ++i) {
        const D3DTile &tile = grid.GetTile(i);
        const float x0 = static_cast<float>(tile.column * 64), y0 = static_cast<float>(tile.row * 32);
        const bool lastColumn = tile.column == grid.GetColumns() - 1,
                   lastRow = tile.row == grid.GetRows() - 1, firstColumn = tile.column == 0,
                   firstRow = tile.row == 0;
        for (RenderNode *piece : tile.triangles) {
            float corner[3][2];
            for (int k = 0; k < 3; ++k) {
                float p[2];
                std::memcpy(p, piece->vertices + 1 + 3 * k, 8);
                // Inverts Pixel, so the tile bounds can be compared in whole pixels with a small
                // allowance for rounding.
                corner[k][0] = (1 - p[0]) / 2 * W; // back to pixels
                corner[k][1] = (p[1] + 1) / 2 * H;
                // Within the tile, but for the target's outer edges.
                if (!firstColumn) {
                    EXPECT_GE(corner[k][0], x0 - 0.01f);
                }
                if (!lastColumn) {
                    EXPECT_LE(corner[k][0], x0 + 64 + 0.01f);
                }
                if (!firstRow) {
                    EXPECT_GE(corner[k][1], y0 - 0.01f);
                }
                if (!lastRow) {
                    EXPECT_LE(corner[k][1], y0 + 32 + 0.01f);
                }
            }
            area[piece->vertices[0]] += Area(corner[0], corner[1], corner[2]);
        }
    }
    for (int t = 0; t < n; ++t) {
        const auto &xy = triangles[static_cast<size_t>(t)];
        const double want = Area(&xy[0], &xy[2], &xy[4]);
        // Equal sums mean that the cuts neither lost a part nor gave it to two tiles. The fixed
        // allowance covers slivers, whose area is too small for a relative one.
        EXPECT_NEAR(area[static_cast<size_t>(t)], want, 1e-3 * want + 0.05) << t;
    }
}

TEST_F(D3DDeviceTest, RenderQueuedDrawsEveryTileAndComposesItIntoTheBackBuffer)
{
    CD3DDevice device;
    ASSERT_TRUE(device.Init());
    device.SetScale(2, 2);
    ASSERT_TRUE(device.SetSize(100, 60)); // 4 x 4 tiles of 64 x 32
    device.PrepareView(nullptr);
    device.Clear(0x00102030);
    ASSERT_TRUE(device.BeginFrame());
    CRenderPool *layer = device.GetQueue().NewEntry();
    // Static because the queued nodes keep its address and must be able to read it for as long as
    // the device holds them.
    static uint32_t block[] = {0x0200 | (1 << 5) | 3};
    // One triangle in the top-left tile only, one across the whole target.
    const float triangles[2][6] = {{2, 2, 40, 2, 2, 20}, {0, 0, 199, 0, 0, 119}};
    for (const auto &t : triangles) {
        RenderNode *node = layer->Alloc(1);
        layer->Append(node);
        node->commands = block;
        node->vertices = layer->TakeWords(10);
        node->vertices[0] = 0x00FF0000;
        for (int k = 0; k < 3; ++k) {
            float p[3] = {0, 0, -1};
            Pixel(t[2 * k], t[2 * k + 1], 200, 120, p);
            std::memcpy(node->vertices + 1 + 3 * k, p, 12);
        }
    }
    recorder.Clear();
    ASSERT_TRUE(device.RenderQueued());
    // Every tile is cleared, including those that no triangle reaches.
    EXPECT_EQ(recorder.Count("Viewport.Clear2 3 102030"), 16);
    // Per tile: the composition (6 vertices); the triangles where they reach.
    int compose = 0, pieces = 0;
    for (const SMD3DRecordedDraw &d : recorder.Draws) {
        // The vertex format tells the two kinds of draw apart: composition uses textured screen
        // vertices.
        if (d.Fvf == (SMD3DFVF_XYZRHW | SMD3DFVF_TEX1)) {
            ++compose;
            EXPECT_EQ(d.Count, 6u);
            // The tile has to replace whatever is in the back buffer, so the depth test must not
            // reject it. Clamping stops the filter at the tile's edge from mixing in texels of the
            // opposite side.
            EXPECT_EQ(d.RenderStates.at(SMD3DRS_ZFUNC), SMD3DCMP_ALWAYS);
            EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_MAGFILTER), SMD3DTFILTER_LINEAR);
            EXPECT_EQ(d.StageStates[0].at(SMD3DTSS_ADDRESS), SMD3DTADDRESS_CLAMP);
            EXPECT_NE(d.Textures[0], nullptr);
        } else {
            pieces += static_cast<int>(d.Count / 3);
            // Every vertex lies inside the tile (target pixels relative to the tile).
            for (uint32_t v = 0; v < d.Count; ++v) {
                float x, y;
                // Triangle vertices take five words each here, with the screen position in the
                // first two.
                std::memcpy(&x, &d.Words[5 * v], 4);
                std::memcpy(&y, &d.Words[5 * v + 1], 4);
                EXPECT_GE(x, -0.01f);
                EXPECT_LE(x, 64.01f);
                EXPECT_GE(y, -0.01f);
                EXPECT_LE(y, 32.01f);
            }
        }
    }
    EXPECT_EQ(compose, 16);
    // The large triangle reaches 4, 3, 2 and 1 tiles in the four rows, ten in total, so with the
    // small one there are at least 11 pieces.
    EXPECT_GE(pieces, 2 + 9); // the small one whole, the large one in every tile it crosses
    // The last tile's rectangle is cut at the window edge: column 3 starts at
    // 96 and keeps 4 of 32 pixels.
    const SMD3DRecordedDraw &last = recorder.Draws.back();
    float x1, u1;
    // A composition vertex takes six words, four for the position and two for the texture, so word
    // 4 of vertex 1 is its u.
    std::memcpy(&x1, &last.Words[6 * 1], 4);
    std::memcpy(&u1, &last.Words[6 * 1 + 4], 4);
    EXPECT_FLOAT_EQ(x1, 100);
    EXPECT_FLOAT_EQ(u1, 4.0f / 32);
}

} // namespace

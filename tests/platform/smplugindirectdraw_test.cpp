/*
 * Draws through the SMDirectDraw interfaces and compares the pixels that reach a small test
 * window, or the calls and draws noted by a recorder. Build makes the same set of objects for
 * every test that needs them, and Objects releases them. The DirectDrawGL tests render for real
 * and are skipped when no context can be made, while the DirectDrawRecording tests pass true to
 * SMDirectDrawCreate. A drawing test sets states, draws between BeginScene and EndScene, copies
 * the back buffer to the primary surface with Blt and then reads the window's words, 8 to a row.
 */
#include "smplugindirectdraw.h"

#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Holds one reference to each interface that Build obtains and gives it back at the end of the
// test. Build stops at its first failed ASSERT, so any of the pointers after that point may still
// be null.
struct Objects
{
    SMDirectDraw *dd = nullptr;
    SMDirect3D *d3d = nullptr;
    SMDDSurface *back = nullptr, *depth = nullptr, *primary = nullptr, *texture = nullptr;
    SMDDClipper *clipper = nullptr;
    SMD3DDevice3 *device = nullptr;
    SMD3DViewport *viewport = nullptr;
    SMD3DTexture2 *texture2 = nullptr;
    ~Objects()
    {
        // Objects made from others go first: the texture interface before its surface, the
        // viewport and device before the surfaces, and the SMDirectDraw object that everything
        // came from last.
        for (SMDDUnknown *o : std::initializer_list<SMDDUnknown *>{texture2, viewport, device, clipper,
                                                                   texture, primary, depth, back, d3d, dd})
            if (o)
                o->Release();
    }
};

// Returns the first device that the enumeration reports. The callback captures nothing, so that it
// can serve as a plain function pointer, and reaches the result through the context argument; it
// copies the value and then cancels, which keeps later devices from replacing the choice.
SMGuid FirstDevice(SMDirect3D *d3d)
{
    SMGuid chosen;
    d3d->EnumDevices(
        [](SMGuid *guid, char *, char *, SMD3DDeviceDesc *, SMD3DDeviceDesc *, void *context) {
            *static_cast<SMGuid *>(context) = *guid;
            return SMDDENUMRET_CANCEL;
        },
        &chosen);
    return chosen;
}

// Builds a 8 x 6 back buffer with depth, a device and a viewport, a 2 x 2
// texture and a primary surface on the window.
void Build(Objects &o, SMTestRenderWindow &window)
{
    // The order matters: surfaces come before the device that draws to them, the clipper is set
    // before it gets its window, and the viewport is added to the device before it is made
    // current.
    ASSERT_EQ(o.dd->QueryDirect3D(&o.d3d), SMDD_OK);
    SMDDSurfaceDesc desc;
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
    desc.Caps = SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY;
    desc.Width = 8;
    desc.Height = 6;
    ASSERT_EQ(o.dd->CreateSurface(&desc, &o.back), SMDD_OK);
    // Only the capabilities change, so the depth surface gets the same 8 x 6 size as the back
    // buffer it is attached to.
    desc.Caps = SMDDSCAPS_ZBUFFER | SMDDSCAPS_VIDEOMEMORY;
    ASSERT_EQ(o.dd->CreateSurface(&desc, &o.depth), SMDD_OK);
    ASSERT_EQ(o.back->AddAttachedSurface(o.depth), SMDD_OK);
    // Starts from a fresh description, so that neither the flags nor the size of the back buffer
    // carry over to the texture.
    desc = SMDDSurfaceDesc();
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT | SMDDSD_PIXELFORMAT;
    desc.Caps = SMDDSCAPS_TEXTURE;
    desc.Width = desc.Height = 2;
    // The masks put alpha in the top byte, then red, green and blue, so the word 0xFFFF0000 is
    // opaque red.
    desc.PixelFormat = {32, SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    ASSERT_EQ(o.dd->CreateSurface(&desc, &o.texture), SMDD_OK);
    ASSERT_EQ(o.texture->QueryTexture(&o.texture2), SMDD_OK);
    desc = SMDDSurfaceDesc();
    desc.Flags = SMDDSD_CAPS;
    desc.Caps = SMDDSCAPS_PRIMARYSURFACE;
    ASSERT_EQ(o.dd->CreateSurface(&desc, &o.primary), SMDD_OK);
    ASSERT_EQ(o.dd->CreateClipper(0, &o.clipper), SMDD_OK);
    ASSERT_EQ(o.primary->SetClipper(o.clipper), SMDD_OK);
    // This ties the primary surface to the window: what is copied to the primary later shows up in
    // window.Words().
    ASSERT_EQ(o.clipper->SetHWnd(0, &window), SMDD_OK);
    ASSERT_EQ(o.d3d->CreateDevice(FirstDevice(o.d3d), o.back, &o.device), SMDD_OK);
    ASSERT_EQ(o.d3d->CreateViewport(&o.viewport), SMDD_OK);
    ASSERT_EQ(o.device->AddViewport(o.viewport), SMDD_OK);
    ASSERT_EQ(o.device->SetCurrentViewport(o.viewport), SMDD_OK);
}

// One vertex as DrawPrimitive reads it for the format XYZRHW, DIFFUSE, SPECULAR and TEX1: 4 + 1 +
// 1 + 2 = 8 words of 32 bits. The array is passed without a type, so the order and size of the
// fields must match the format flags exactly.
struct TLVertex
{
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
};

class DirectDrawGL : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Has to come before the context is made. The last argument, 0, keeps a driver already
        // chosen in the environment; otherwise Mesa's software renderer is used.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        o.dd = SMDirectDrawCreate();
        // Skipping in SetUp also keeps the test body from running, so the tests can use o.dd
        // without checking it.
        if (!o.dd)
            GTEST_SKIP() << "no off-screen GL context";
    }
    Objects o;
};

TEST_F(DirectDrawGL, ClearsDrawsTexturedTrianglesAndBlitsToTheWindow)
{
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    // Texture: left column red, right column blue, through the device context.
    SMDDContext *dc = nullptr;
    ASSERT_EQ(o.texture->GetDC(&dc), SMDD_OK);
    // Two rows of red then blue.
    const uint32_t texels[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu};
    SMBitmapInfo info;
    info.Width = 2;
    // A negative height means that the rows are stored top row first, so the first two texels are
    // the top row. The call answers with the number of rows it set, here 2.
    info.Height = -2;
    info.BitCount = 32;
    EXPECT_EQ(dc->SetDIBitsToDevice(0, 0, 2, 2, 0, 0, 0, 2, texels, &info, 0), 2);
    ASSERT_EQ(o.texture->ReleaseDC(dc), SMDD_OK);

    ASSERT_EQ(o.device->BeginScene(), SMDD_OK);
    const SMDDRect all{0, 0, 8, 6};
    ASSERT_EQ(o.viewport->Clear2(1, &all, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0x00204060, 1.0f, 0),
              SMDD_OK);
    // A quad over the left half, texture selected as is (point filter).
    const TLVertex quad[6] = {{0, 0, 0.5f, 1, 0, 0, 0, 0}, {4, 0, 0.5f, 1, 0, 0, 1, 0},
                              {0, 6, 0.5f, 1, 0, 0, 0, 1}, {4, 0, 0.5f, 1, 0, 0, 1, 0},
                              {4, 6, 0.5f, 1, 0, 0, 1, 1}, {0, 6, 0.5f, 1, 0, 0, 0, 1}};
    // Selecting the first argument, the texture, passes the texel through unchanged; the quad's
    // vertex colours are all 0 and must play no part.
    o.device->SetTexture(0, o.texture2);
    o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_SELECTARG1);
    o.device->SetTextureStageState(0, SMD3DTSS_COLORARG1, SMD3DTA_TEXTURE);
    const uint32_t fvf = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
    ASSERT_EQ(o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, quad, 6, 0x1C), SMDD_OK);
    // A further quad behind it (depth 0.9) changes nothing there.
    TLVertex behind[6];
    std::memcpy(behind, quad, sizeof(quad));
    for (TLVertex &v : behind)
        v.z = 0.9f;
    // With the texture stage off the quad is drawn in its vertex colour, so if the depth test let
    // it through, green would replace the red and blue.
    o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE);
    for (TLVertex &v : behind)
        v.diffuse = 0xFF00FF00u;
    ASSERT_EQ(o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, behind, 6, 0x1C), SMDD_OK);
    ASSERT_EQ(o.device->EndScene(), SMDD_OK);

    const SMDDRect dest{0, 0, 8, 6};
    ASSERT_EQ(o.primary->Blt(&dest, o.back, &all, SMDDBLT_WAIT, 0), SMDD_OK);
    // The window's words are compared without their top byte, as only red, green and blue matter
    // here.
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 48u);
    // Rows: the target's row 0 is the top row.
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF0000u);
    // Pixel 3 is the last column of the quad and pixel 5 * 8 + 1 = 41 lies in its bottom row.
    // Pixel 7 is outside the quad and keeps the clear colour.
    EXPECT_EQ(shown[3] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown[5 * 8 + 1] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown[7] & 0xFFFFFF, 0x204060u);
}

TEST_F(DirectDrawGL, DepthFillAndLostSurfaces)
{
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    // No rectangle is given, so the fill is for the whole depth surface.
    EXPECT_EQ(o.depth->Blt(nullptr, nullptr, nullptr, SMDDBLT_DEPTHFILL, 0xFFFFFFFFu), SMDD_OK);
    EXPECT_EQ(o.back->IsLost(), SMDD_OK);
    // After the loss the surfaces report it themselves, and a scene can still be begun; it is the
    // draw call that fails with SMDDERR_SURFACELOST. Restore makes the back buffer usable again.
    SMDirectDrawLoseSurfaces(o.dd);
    EXPECT_EQ(o.back->IsLost(), SMDDERR_SURFACELOST);
    EXPECT_EQ(o.primary->IsLost(), SMDDERR_SURFACELOST);
    EXPECT_EQ(o.device->BeginScene(), SMDD_OK);
    // Three vertices of 5 words each: four for the position and one for the colour.
    const uint32_t words[15] = {};
    EXPECT_EQ(o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE, words, 3, 0),
              SMDDERR_SURFACELOST);
    EXPECT_EQ(o.back->Restore(), SMDD_OK);
    EXPECT_EQ(o.back->IsLost(), SMDD_OK);
}

// Three pictures drawn one after another into one render texture and each
// drawn at once into a quarter of the back buffer, as the device draws and
// composes its tiles: each quarter shows its own picture, and the depth
// surface keeps its values wherever it moves between them.
TEST_F(DirectDrawGL, RenderTexturePicturesAndTheirDepthKeepTheirOrder)
{
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    // The tile is half the back buffer's width and height, and its capabilities make it both a
    // target to draw into and a texture to read from.
    SMDDSurfaceDesc desc;
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
    desc.Caps = SMDDSCAPS_TEXTURE | SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY;
    desc.Width = 4;
    desc.Height = 3;
    SMDDSurface *tile = nullptr;
    ASSERT_EQ(o.dd->CreateSurface(&desc, &tile), SMDD_OK);
    SMD3DTexture2 *tileTexture = nullptr;
    ASSERT_EQ(tile->QueryTexture(&tileTexture), SMDD_OK);
    const uint32_t fvf = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
    // Draws a rectangle as two triangles at one depth. The texture coordinates run from 0 to 1
    // across it, so with a texture set the whole picture fills it, and with the stage disabled the
    // given colour does.
    auto quad = [&](float x0, float y0, float x1, float y1, float z, uint32_t colour) {
        const TLVertex v[6] = {{x0, y0, z, 1, colour, 0, 0, 0}, {x1, y0, z, 1, colour, 0, 1, 0},
                               {x0, y1, z, 1, colour, 0, 0, 1}, {x1, y0, z, 1, colour, 0, 1, 0},
                               {x1, y1, z, 1, colour, 0, 1, 1}, {x0, y1, z, 1, colour, 0, 0, 1}};
        return o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, v, 6, 0x1C);
    };
    // Detaches the depth surface from one target before attaching it to the other; if the first
    // step fails, the second is not tried.
    auto moveDepth = [&](SMDDSurface *from, SMDDSurface *to) {
        return from->DeleteAttachedSurface(0, o.depth) == SMDD_OK &&
               to->AddAttachedSurface(o.depth) == SMDD_OK;
    };
    const SMDDRect all{0, 0, 8, 6}, whole{0, 0, 4, 3};
    ASSERT_EQ(o.device->BeginScene(), SMDD_OK);
    ASSERT_EQ(o.viewport->Clear2(1, &all, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0, 1.0f, 0), SMDD_OK);
    // The picture's clear flags, the depth of its quad's left and right
    // halves, its colour, the quarter it goes to.
    const struct
    {
        uint32_t clear, background;
        float left, right;
        uint32_t colour;
        float x, y;
    } pictures[3] = {{SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0xFF000010u, 0.2f, 0.9f, 0xFF0000FFu, 0, 0},
                     // Between the first picture's depths, which the colour clear keeps.
                     {SMD3DCLEAR_TARGET, 0xFF000020u, 0.5f, 0.5f, 0xFF00FF00u, 4, 0},
                     {SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0xFF000030u, 0.8f, 0.8f, 0xFFFF0000u, 0, 3}};
    for (const auto &p : pictures) {
        // The depth surface has to move before the target changes, so that the tile is drawn with
        // depth from its first clear on.
        ASSERT_TRUE(moveDepth(o.back, tile));
        ASSERT_EQ(o.device->SetRenderTarget(tile, 0), SMDD_OK);
        ASSERT_EQ(o.viewport->Clear2(1, &whole, p.clear, p.background, 1.0f, 0), SMDD_OK);
        o.device->SetRenderState(SMD3DRS_ZFUNC, SMD3DCMP_LESSEQUAL);
        o.device->SetRenderState(SMD3DRS_ZWRITEENABLE, 1);
        o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE);
        o.device->SetTexture(0, nullptr);
        ASSERT_EQ(quad(0, 0, 2, 3, p.left, p.colour), SMDD_OK);
        ASSERT_EQ(quad(2, 0, 4, 3, p.right, p.colour), SMDD_OK);
        ASSERT_TRUE(moveDepth(tile, o.back));
        ASSERT_EQ(o.device->SetRenderTarget(o.back, 0), SMDD_OK);
        // Composing must leave the depth alone. If this quad wrote its 0.5, the first picture's
        // 0.2 and 0.9 in the top left quarter would be gone before the second picture is tested
        // against them.
        o.device->SetRenderState(SMD3DRS_ZFUNC, SMD3DCMP_ALWAYS);
        o.device->SetRenderState(SMD3DRS_ZWRITEENABLE, 0);
        o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_SELECTARG1);
        o.device->SetTexture(0, tileTexture);
        ASSERT_EQ(quad(p.x, p.y, p.x + 4, p.y + 3, 0.5f, 0xFFFFFFFFu), SMDD_OK);
        // The tile becomes the target again in the next round, so it must no longer be set as the
        // texture being read.
        o.device->SetTexture(0, nullptr);
    }
    // The last picture's depth (0.8) hides a quad at 0.9 in the back buffer.
    o.device->SetRenderState(SMD3DRS_ZFUNC, SMD3DCMP_LESSEQUAL);
    // The depth test is on again and the quad would be white, so any white in the top left quarter
    // would mean that the depth of 0.8 had not come back with the surface.
    o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE);
    ASSERT_EQ(quad(0, 0, 4, 3, 0.9f, 0xFFFFFFFFu), SMDD_OK);
    ASSERT_EQ(o.device->EndScene(), SMDD_OK);
    ASSERT_EQ(o.primary->Blt(&all, o.back, &all, SMDDBLT_WAIT, 0), SMDD_OK);
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 48u);
    // Pixel x, y of the window without its top byte; there are 8 words to a row.
    auto at = [&](int x, int y) { return shown[size_t(y) * 8 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(1, 1), 0x0000FFu) << "first picture, in front of the quad at 0.9";
    EXPECT_EQ(at(4, 1), 0x000020u) << "second picture: its quad behind the first one's left half";
    EXPECT_EQ(at(7, 1), 0x00FF00u) << "second picture: its quad before the first one's right half";
    EXPECT_EQ(at(1, 4), 0xFF0000u) << "third picture";
    EXPECT_EQ(at(6, 4), 0u) << "untouched";
    // The local interfaces are not part of Objects, so the test releases them itself, the texture
    // interface before its surface.
    tileTexture->Release();
    tile->Release();
}

// A quad on every pixel in one draw, each with its own colour: neighbours
// share corner positions, and each quad repeats two of its own corners, so
// vertices the same in all their words and vertices that differ in colour
// only come in one list; each pixel shows its own quad's colour.
TEST_F(DirectDrawGL, VerticesDifferingOnlyInColourKeepTheirOwnColour)
{
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    // Each pixel number gives a different colour: pixel 0 gets 0x405060 and pixel 1 gets 0x435567.
    auto colour = [](int p) { return 0xFF000000u | uint32_t(p * 0x030507 + 0x405060); };
    std::vector<TLVertex> list;
    for (int p = 0; p < 48; ++p) {
        // Pixel 10, for example, lies at x = 10 % 8 = 2 and y = 10 / 8 = 1.
        const float x = float(p % 8), y = float(p / 8);
        const uint32_t c = colour(p);
        const TLVertex corners[4] = {{x, y, 0.5f, 1, c, 0, 0, 0},
                                     {x + 1, y, 0.5f, 1, c, 0, 1, 0},
                                     {x, y + 1, 0.5f, 1, c, 0, 0, 1},
                                     {x + 1, y + 1, 0.5f, 1, c, 0, 1, 1}};
        // Corners 1 and 2 are used by both triangles. That makes 6 vertices for a quad and 288 for
        // the list, and joining vertices by position alone would give a pixel its neighbour's
        // colour.
        for (int corner : {0, 1, 2, 1, 3, 2})
            list.push_back(corners[corner]);
    }
    ASSERT_EQ(o.device->BeginScene(), SMDD_OK);
    const SMDDRect all{0, 0, 8, 6};
    ASSERT_EQ(o.viewport->Clear2(1, &all, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0, 1.0f, 0), SMDD_OK);
    o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_DISABLE);
    const uint32_t fvf = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
    ASSERT_EQ(o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, list.data(), uint32_t(list.size()), 0x1C),
              SMDD_OK);
    ASSERT_EQ(o.device->EndScene(), SMDD_OK);
    ASSERT_EQ(o.primary->Blt(&all, o.back, &all, SMDDBLT_WAIT, 0), SMDD_OK);
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 48u);
    for (int p = 0; p < 48; ++p)
        EXPECT_EQ(shown[size_t(p)] & 0xFFFFFF, colour(p) & 0xFFFFFF) << "pixel " << p;
}

// A render texture read with linear filtering and clamped coordinates over
// a larger area, so that samples fall past its edge texels: it reads as the
// same picture in an ordinary texture does, nothing from beside it.
TEST_F(DirectDrawGL, RenderTexturesReadPastTheirEdgesLikeOrdinaryTextures)
{
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    SMDDSurfaceDesc desc;
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
    desc.Caps = SMDDSCAPS_TEXTURE | SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY;
    // The same 2 x 2 size as the ordinary texture from Build, so that both can be given the same
    // texels.
    desc.Width = desc.Height = 2;
    SMDDSurface *tile = nullptr;
    ASSERT_EQ(o.dd->CreateSurface(&desc, &tile), SMDD_OK);
    SMD3DTexture2 *tileTexture = nullptr;
    ASSERT_EQ(tile->QueryTexture(&tileTexture), SMDD_OK);
    // Red and green in the first row, blue and white in the second: four different colours, so a
    // wrong neighbour in the filtering shows.
    const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    const SMDDRect all{0, 0, 8, 6}, whole{0, 0, 2, 2};
    ASSERT_EQ(o.device->BeginScene(), SMDD_OK);
    // An earlier picture of the render texture, read, so that the next one
    // is drawn beside it.
    ASSERT_EQ(o.device->SetRenderTarget(tile, 0), SMDD_OK);
    // Yellow is the earlier picture. It is not among the colours compared later, so yellow at an
    // edge would come from the wrong picture.
    ASSERT_EQ(o.viewport->Clear2(1, &whole, SMD3DCLEAR_TARGET, 0xFFFFFF00u, 1.0f, 0), SMDD_OK);
    ASSERT_EQ(o.device->SetRenderTarget(o.back, 0), SMDD_OK);
    ASSERT_EQ(o.viewport->Clear2(1, &all, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0, 1.0f, 0), SMDD_OK);
    o.device->SetRenderState(SMD3DRS_ZFUNC, SMD3DCMP_ALWAYS);
    o.device->SetRenderState(SMD3DRS_ZWRITEENABLE, 0);
    o.device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_SELECTARG1);
    // Both filters are linear and the address mode is clamp, so a sample outside the outer texel
    // centres must repeat the edge texel.
    o.device->SetTextureStageState(0, SMD3DTSS_MINFILTER, SMD3DTFILTER_LINEAR);
    o.device->SetTextureStageState(0, SMD3DTSS_MAGFILTER, SMD3DTFILTER_LINEAR);
    o.device->SetTextureStageState(0, SMD3DTSS_ADDRESS, SMD3DTADDRESS_CLAMP);
    o.device->SetTexture(0, tileTexture);
    const uint32_t fvf = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
    // Stretches the 2 x 2 texels over 4 x 6 pixels. The first pixel of a row then samples to the
    // left of the first texel's centre, which is at 0.25, and so needs a neighbour past the edge.
    auto quad = [&](float x0) {
        const TLVertex v[6] = {{x0, 0, 0.5f, 1, 0, 0, 0, 0},     {x0 + 4, 0, 0.5f, 1, 0, 0, 1, 0},
                               {x0, 6, 0.5f, 1, 0, 0, 0, 1},     {x0 + 4, 0, 0.5f, 1, 0, 0, 1, 0},
                               {x0 + 4, 6, 0.5f, 1, 0, 0, 1, 1}, {x0, 6, 0.5f, 1, 0, 0, 0, 1}};
        return o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, v, 6, 0x1C);
    };
    // Reads the yellow picture before the tile is drawn again. Without this read there would be no
    // earlier picture in use that the next one has to be kept apart from.
    ASSERT_EQ(quad(0), SMDD_OK);
    // The picture read: the same texels in the render texture and in an
    // ordinary one, drawn side by side.
    ASSERT_EQ(o.device->SetRenderTarget(tile, 0), SMDD_OK);
    // Clearing the whole tile begins the new picture; the texels are then written over it through
    // Lock.
    ASSERT_EQ(o.viewport->Clear2(1, &whole, SMD3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), SMDD_OK);
    for (SMDDSurface *surface : {tile, o.texture}) {
        SMDDSurfaceDesc locked;
        ASSERT_EQ(surface->Lock(nullptr, &locked, SMDDLOCK_WAIT), SMDD_OK);
        auto *pixels = static_cast<uint32_t *>(locked.Surface);
        // Copying all four texels in one block relies on rows that follow each other without a
        // gap, that is a pitch of 2 * 4 = 8 bytes.
        std::memcpy(pixels, texels, sizeof(texels));
        ASSERT_EQ(surface->Unlock(nullptr), SMDD_OK);
    }
    ASSERT_EQ(o.device->SetRenderTarget(o.back, 0), SMDD_OK);
    // The render texture goes into columns 0 to 3 and the ordinary texture into columns 4 to 7,
    // with the same states for both.
    ASSERT_EQ(quad(0), SMDD_OK);
    o.device->SetTexture(0, o.texture2);
    ASSERT_EQ(quad(4), SMDD_OK);
    o.device->SetTexture(0, nullptr);
    ASSERT_EQ(o.device->EndScene(), SMDD_OK);
    ASSERT_EQ(o.primary->Blt(&all, o.back, &all, SMDDBLT_WAIT, 0), SMDD_OK);
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 48u);
    // Compares each pixel with the one 4 columns to the right, so the test needs no exact filtered
    // values of its own.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(shown[size_t(y) * 8 + x], shown[size_t(y) * 8 + x + 4]) << x << ", " << y;
    // The corner lies past the centre of the red texel in both directions, so clamping gives pure
    // red. This also rules out two halves that are equal but both wrong.
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF0000u);
    tileTexture->Release();
    tile->Release();
}

// Many pictures drawn one after another into one render texture, each drawn
// into one pixel of the back buffer at once, as the device composes its
// tiles: every pixel shows the picture it was given, whether the back buffer
// is read half-way, the render texture read or released before the end, and
// with many more pictures than the texture keeps images for.
TEST_F(DirectDrawGL, RenderTexturePicturesReachTheBackBufferAsTheyWereWhenDrawn)
{
    // The readAt value is the number of the picture after which the surfaces are read, or -1 for
    // no such read. With 5 pictures most pixels stay clear, 48 fill each pixel once, and 100 go
    // round and draw over earlier ones.
    const struct
    {
        int pictures, readAt;
        bool releaseFirst;
    } cases[] = {{5, -1, true}, {48, 20, false}, {100, 70, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pictures);
        // Each case gets its own set of objects, so no images or states are left from the case
        // before. The fixture's o only shows that a context can be made.
        Objects objects;
        objects.dd = SMDirectDrawCreate();
        ASSERT_NE(objects.dd, nullptr);
        SMTestRenderWindow window(8, 6);
        Build(objects, window);
        SMDDSurfaceDesc desc;
        desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
        desc.Caps = SMDDSCAPS_TEXTURE | SMDDSCAPS_3DDEVICE | SMDDSCAPS_VIDEOMEMORY;
        desc.Width = desc.Height = 2;
        SMDDSurface *tile = nullptr;
        ASSERT_EQ(objects.dd->CreateSurface(&desc, &tile), SMDD_OK);
        SMD3DTexture2 *tileTexture = nullptr;
        ASSERT_EQ(tile->QueryTexture(&tileTexture), SMDD_OK);
        const uint32_t fvf = SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1;
        const SMDDRect all{0, 0, 8, 6}, whole{0, 0, 2, 2};
        // The step between two pictures is constant and not zero, so each picture in a case has
        // its own colour and a stale one is noticed.
        auto colour = [](int k) { return 0xFF000000u | uint32_t(k * 0x010305 + 0x102030); };
        SMD3DDevice3 *device = objects.device;
        ASSERT_EQ(device->BeginScene(), SMDD_OK);
        ASSERT_EQ(objects.viewport->Clear2(1, &all, SMD3DCLEAR_TARGET | SMD3DCLEAR_ZBUFFER, 0, 1.0f, 0),
                  SMDD_OK);
        // Pixels that no picture reaches keep 0, the colour of the clear above.
        std::vector<uint32_t> expected(48, 0);
        for (int k = 0; k < c.pictures; ++k) {
            ASSERT_EQ(device->SetRenderTarget(tile, 0), SMDD_OK);
            // The picture is just this clear. The next round clears the same tile again, so the
            // pixel drawn below must keep the colour the tile had at the time of its draw.
            ASSERT_EQ(objects.viewport->Clear2(1, &whole, SMD3DCLEAR_TARGET, colour(k), 1.0f, 0), SMDD_OK);
            ASSERT_EQ(device->SetRenderTarget(objects.back, 0), SMDD_OK);
            device->SetRenderState(SMD3DRS_ZFUNC, SMD3DCMP_ALWAYS);
            device->SetRenderState(SMD3DRS_ZWRITEENABLE, 0);
            device->SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_SELECTARG1);
            device->SetTexture(0, tileTexture);
            // Picture 50 goes to x = 50 % 8 = 2 and y = 50 / 8 % 6 = 0, which is pixel 2, the same
            // as 50 % 48 below.
            const float x = float(k % 8), y = float(k / 8 % 6);
            const TLVertex v[6] = {{x, y, 0.5f, 1, 0, 0, 0, 0},         {x + 1, y, 0.5f, 1, 0, 0, 1, 0},
                                   {x, y + 1, 0.5f, 1, 0, 0, 0, 1},     {x + 1, y, 0.5f, 1, 0, 0, 1, 0},
                                   {x + 1, y + 1, 0.5f, 1, 0, 0, 1, 1}, {x, y + 1, 0.5f, 1, 0, 0, 0, 1}};
            ASSERT_EQ(device->DrawPrimitive(SMD3DPT_TRIANGLELIST, fvf, v, 6, 0x1C), SMDD_OK);
            device->SetTexture(0, nullptr);
            expected[size_t(k % 48)] = colour(k) & 0xFFFFFF;
            // Reading in the middle of the scene has to show every picture drawn so far, and the
            // pictures after it must still arrive correctly.
            if (k == c.readAt) {
                SMDDSurfaceDesc locked;
                ASSERT_EQ(objects.back->Lock(nullptr, &locked, SMDDLOCK_WAIT), SMDD_OK);
                const auto *pixels = static_cast<const uint32_t *>(locked.Surface);
                for (int p = 0; p < 48; ++p)
                    EXPECT_EQ(pixels[p] & 0xFFFFFF, expected[size_t(p)]) << "half-way, pixel " << p;
                ASSERT_EQ(objects.back->Unlock(nullptr), SMDD_OK);
                ASSERT_EQ(tile->Lock(nullptr, &locked, SMDDLOCK_WAIT), SMDD_OK);
                // Index 3 is the last of the tile's 2 x 2 texels; the tile holds the newest
                // picture only.
                EXPECT_EQ(static_cast<const uint32_t *>(locked.Surface)[3] & 0xFFFFFF, colour(k) & 0xFFFFFF);
                ASSERT_EQ(tile->Unlock(nullptr), SMDD_OK);
            }
        }
        ASSERT_EQ(device->EndScene(), SMDD_OK);
        // Released before the copy to the window, so the back buffer's pixels may not depend on
        // the tile still being there.
        if (c.releaseFirst) {
            tileTexture->Release();
            tile->Release();
        }
        ASSERT_EQ(objects.primary->Blt(&all, objects.back, &all, SMDDBLT_WAIT, 0), SMDD_OK);
        const std::vector<uint32_t> shown = window.Words();
        ASSERT_EQ(shown.size(), 48u);
        for (int p = 0; p < 48; ++p)
            EXPECT_EQ(shown[size_t(p)] & 0xFFFFFF, expected[size_t(p)]) << "pixel " << p;
        // The other half of the release above: each case gives its two interfaces back exactly
        // once.
        if (!c.releaseFirst) {
            tileTexture->Release();
            tile->Release();
        }
    }
}

TEST(DirectDrawRecording, LogsCallsDrawsAndAnswersAsTold)
{
    // Declared before the objects, so it is destroyed after them and is still there while they are
    // released.
    SMDDRecorder recorder;
    recorder.Identifier.VendorId = 0x1002;
    Objects o;
    o.dd = SMDirectDrawCreate(&recorder, true);
    ASSERT_NE(o.dd, nullptr);
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    SMDDDeviceIdentifier id;
    ASSERT_EQ(o.dd->GetDeviceIdentifier(&id), SMDD_OK);
    EXPECT_EQ(id.VendorId, 0x1002u);
    EXPECT_EQ(id.ProductVersionLS & 0xFFFF, 340u);

    o.device->SetRenderState(SMD3DRS_SRCBLEND, SMD3DBLEND_SRCALPHA);
    o.device->SetTextureStageState(1, SMD3DTSS_COLOROP, SMD3DTOP_ADD);
    o.device->SetTexture(1, o.texture2);
    // Three vertices of 5 words each, all different, so a word that is lost or out of place in the
    // recording shows.
    const uint32_t words[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(
        o.device->DrawPrimitive(SMD3DPT_TRIANGLELIST, SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE, words, 3, 0x1C),
        SMDDERR_INVALIDPARAMS)
        << "outside a scene";
    // The draw is refused because no scene was begun, yet it is recorded with the states and
    // textures in force at that moment.
    ASSERT_EQ(recorder.Draws.size(), 1u);
    const SMD3DRecordedDraw &d = recorder.Draws[0];
    EXPECT_EQ(d.Words, std::vector<uint32_t>(words, words + 15));
    EXPECT_EQ(d.RenderStates.at(SMD3DRS_SRCBLEND), SMD3DBLEND_SRCALPHA);
    EXPECT_EQ(d.StageStates[1].at(SMD3DTSS_COLOROP), SMD3DTOP_ADD);
    EXPECT_EQ(d.Textures[1], o.texture2);
    EXPECT_EQ(d.Flags, 0x1Cu);
    // Build sets no render states, so the one call above is the only one counted.
    EXPECT_EQ(recorder.Count("Device.SetRenderState"), 1);

    // A call told to fail fails, and nothing else does.
    recorder.FailCall = "Surface.Lock";
    SMDDSurfaceDesc desc;
    EXPECT_EQ(o.texture->Lock(nullptr, &desc, SMDDLOCK_WAIT), SMDDERR_GENERIC);
    EXPECT_EQ(o.back->IsLost(), SMDD_OK);
    recorder.FailCall.clear();
    ASSERT_EQ(o.texture->Lock(nullptr, &desc, SMDDLOCK_WAIT), SMDD_OK);
    // Two texels of 4 bytes each make a row.
    EXPECT_EQ(desc.Pitch, 8);
    EXPECT_EQ(o.texture->Unlock(nullptr), SMDD_OK);

    // The clipper's list is the window's client area.
    SMDDRect rects[4];
    int32_t count = 0;
    // Reaches past the window on the left, right and bottom. Cut to the client area of 8 x 6, the
    // rectangle from -5, 2 to 100, 100 becomes 0, 2 to 8, 6.
    const SMDDRect wide{-5, 2, 100, 100};
    ASSERT_EQ(o.clipper->GetClipList(&wide, rects, 4, &count), SMDD_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0], (SMDDRect{0, 2, 8, 6}));
    // A locked write to the primary surface shows in the window.
    ASSERT_EQ(o.primary->Lock(&rects[0], &desc, SMDDLOCK_WAIT | SMDDLOCK_WRITEONLY), SMDD_OK);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.PixelFormat.Flags, SMDDPF_RGB);
    // The pointer starts at the locked rectangle's top left pixel, 0, 2. Word 1 is therefore pixel
    // 1, 2, which is word 2 * 8 + 1 = 17 of the window after Unlock.
    static_cast<uint32_t *>(desc.Surface)[1] = 0x123456;
    ASSERT_EQ(o.primary->Unlock(nullptr), SMDD_OK);
    const std::vector<uint32_t> shown = window.Words();
    ASSERT_EQ(shown.size(), 48u);
    EXPECT_EQ(shown[2 * 8 + 1], 0x123456u);
}

TEST(DirectDrawRecording, TexturesAreFoundByTheirHandlesWhileTheyLive)
{
    Objects o;
    // Recording also works without a recorder to write to.
    o.dd = SMDirectDrawCreate(nullptr, true);
    SMTestRenderWindow window(8, 6);
    Build(o, window);
    const uint32_t handle = o.texture2->GetHandle();
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(o.d3d->GetTexture(handle), o.texture2);
    EXPECT_EQ(o.d3d->GetTexture(0), nullptr);
    // Neither 0 nor a number that was not handed out finds a texture.
    EXPECT_EQ(o.d3d->GetTexture(handle + 1), nullptr);
    SMD3DTexture2 *second = nullptr;
    // Asking the same surface again gives a second texture interface with a handle of its own.
    ASSERT_EQ(o.texture->QueryTexture(&second), SMDD_OK);
    EXPECT_NE(second->GetHandle(), handle);
    // The handle is read before the release, as the interface may not be used afterwards. The
    // lookup must then answer null, not a pointer to the released interface.
    const uint32_t gone = second->GetHandle();
    second->Release();
    EXPECT_EQ(o.d3d->GetTexture(gone), nullptr);
    // Surfaces that are not textures have no texture interface.
    SMD3DTexture2 *none = nullptr;
    // The back buffer was made without SMDDSCAPS_TEXTURE.
    EXPECT_NE(o.back->QueryTexture(&none), SMDD_OK);
}

// Four words for the position with rhw, one for each colour and two for each pair of texture
// coordinates: 4 + 1 + 2 * 2 = 9 for the third format. The last format is not one the function can
// measure, and it answers 0.
TEST(DirectDrawRecording, VertexWordsOfTheFormats)
{
    EXPECT_EQ(SMD3DVertexWords(SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE), 5);
    EXPECT_EQ(SMD3DVertexWords(SMD3DFVF_XYZRHW | SMD3DFVF_DIFFUSE | SMD3DFVF_SPECULAR | SMD3DFVF_TEX1), 8);
    EXPECT_EQ(SMD3DVertexWords(SMD3DFVF_XYZRHW | SMD3DFVF_SPECULAR | SMD3DFVF_TEX2), 9);
    EXPECT_EQ(SMD3DVertexWords(SMD3DFVF_XYZRHW | SMD3DFVF_TEX1), 6);
    EXPECT_EQ(SMD3DVertexWords(0x002), 0);
}

} // namespace

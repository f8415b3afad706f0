// The render devices' passes through the real displays: the palette
// display's software device at 1 x 1 and 2 x 2 and, where Mesa gives a GL
// context, the Direct3D display's device. Lines, triangles and
// quadrilaterals handed over in pixels, particles and sprites fill the
// pixels they cover with their colour or texture, blend as they ask, clip
// at the view's edges without bending, and the passes draw in the order
// they were opened.

#include "camera.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "particlesystem.h"
#include "renderdevice.h"
#include "renderpass.h"
#include "smplugindirectdraw.h"
#include "smtestrenderwindow.h"
#include "spritelayer.h"
#include "texturenodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

namespace {

constexpr int32_t W = 64, H = 48;
constexpr uint32_t RED = 0xFF0000u, GREEN = 0x00FF00u, BLUE = 0x0000FFu, WHITE = 0xFFFFFFu;

struct CDeviceCase
{
    uint8_t flags;
    int32_t scale;
    const char *name;
};

void PrintTo(const CDeviceCase &c, std::ostream *out)
{
    *out << c.name;
}

std::unique_ptr<CTextureNode> Texture(uint32_t side, uint32_t left, uint32_t right)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t texel = x < side / 2 ? left : right;
            std::memcpy(&pixels[(size_t(y) * side + x) * 4], &texel, 4);
        }
    return std::make_unique<CTextureNode>(side, side, std::move(pixels));
}

CRenderPrimitive Quad(float left, float top, float right, float bottom, uint32_t colour, float z = -0.5f)
{
    CRenderPrimitive q;
    q.Corners = 4;
    const float xs[4] = {left, right, right, left}, ys[4] = {bottom, bottom, top, top};
    const float us[4] = {0, 1, 1, 0}, vs[4] = {1, 1, 0, 0};
    for (int k = 0; k < 4; ++k) {
        q.X[k] = xs[k];
        q.Y[k] = ys[k];
        q.Z[k] = z;
        q.U[k] = us[k];
        q.V[k] = vs[k];
    }
    q.Colour = 0xFF000000u | colour;
    return q;
}

CRenderPrimitive Line(float x0, float y0, float x1, float y1, uint32_t colour, float z = -0.5f)
{
    CRenderPrimitive line;
    line.Corners = 2;
    line.X[0] = x0;
    line.Y[0] = y0;
    line.X[1] = x1;
    line.Y[1] = y1;
    line.Z[0] = line.Z[1] = z;
    line.Colour = 0xFF000000u | colour;
    return line;
}

class RenderPass : public ::testing::TestWithParam<CDeviceCase>
{
  protected:
    void SetUp() override
    {
        if (GetParam().flags == ZRENDER_DISPLAY_DIRECT3D) {
            setenv("GALLIUM_DRIVER", "llvmpipe", 0);
            SMDirectDraw *probe = SMDirectDrawCreate();
            if (!probe)
                GTEST_SKIP() << "no off-screen GL context";
            probe->Release();
        }
        GetDisplaySystem().Init();
        FList.reset(GetDisplaySystem().CreateDisplays(GetParam().flags));
        ASSERT_NE(FList, nullptr);
        FList->SetWindow(&FWindow);
        FList->SetForceGdi(1);
        FList->SetScale(GetParam().scale, GetParam().scale);
        ASSERT_TRUE(FList->SelectBySize(W, H));
        FList->SetCamera(&FCamera);
    }

    // Starts a frame on the black background; the device to draw with.
    CRenderDevice &Begin()
    {
        FList->ClearFrame();
        FList->Invalidate();
        EXPECT_TRUE(FList->BeginFrame());
        return *FList->GetDevice();
    }

    void End()
    {
        FList->RenderQueued();
        FList->Present();
        ASSERT_EQ(FWindow.FImageWidth, W);
        ASSERT_EQ(FWindow.FImageHeight, H);
    }

    uint32_t At(int x, int y) const { return FWindow.Pixel(x, y) & 0xFFFFFFu; }

    CCamera FCamera;
    SMTestRenderWindow FWindow{W, H};
    std::unique_ptr<CDisplayList> FList;
};

TEST_P(RenderPass, PrimitivesFillTheirPixels)
{
    const auto label = Texture(4, 0xFF000000u | RED, 0xFF000000u | BLUE);
    struct Case
    {
        const char *name;
        bool flat;
        CRenderPrimitive primitive;
        // Pixels that must show the colour, and pixels that must stay black.
        std::vector<std::array<int, 2>> inside, outside;
        uint32_t colour;
        // Lines one pixel wide may cover part of a supersampled pixel.
        int tolerance = 8;
    };
    CRenderPrimitive textured = Quad(8, 8, 40, 24, WHITE);
    textured.Texture = label.get();
    CRenderPrimitive clockwise = Quad(8, 8, 40, 24, GREEN);
    std::swap(clockwise.X[1], clockwise.X[3]);
    std::swap(clockwise.Y[1], clockwise.Y[3]);
    CRenderPrimitive triangle = Quad(8, 8, 40, 40, GREEN);
    triangle.Corners = 3; // the lower right half
    const std::vector<Case> cases = {
        {"overlay quad",
         true,
         Quad(8, 8, 40, 24, GREEN),
         {{9, 9}, {39, 23}, {24, 16}},
         {{7, 16}, {41, 16}, {24, 25}},
         GREEN},
        {"clockwise quad", true, clockwise, {{9, 9}, {39, 23}}, {{7, 16}, {24, 25}}, GREEN},
        {"triangle", false, triangle, {{38, 12}, {20, 38}}, {{12, 20}, {20, 14}}, GREEN},
        {"scene quad",
         false,
         Quad(8, 8, 40, 24, GREEN, -0.9f),
         {{9, 9}, {39, 23}},
         {{7, 16}, {24, 25}},
         GREEN},
        {"textured left", true, textured, {{10, 16}, {22, 12}}, {{7, 16}}, RED},
        {"textured right", true, textured, {{27, 16}, {38, 20}}, {{41, 16}}, BLUE},
        {"line",
         false,
         Line(4, 30.5f, 60, 30.5f, WHITE),
         {{5, 30}, {32, 30}, {59, 30}},
         {{32, 27}, {32, 33}, {2, 30}},
         WHITE,
         0x90},
        {"steep line",
         true,
         Line(10.5f, 2, 20.5f, 46, WHITE),
         {{15, 24}, {11, 6}},
         {{20, 24}, {10, 24}},
         WHITE,
         0x90},
        // Off the left edge: clipped where it leaves the view, not bent
        // onto the border (y = 10 + 30 × 110 / 150 at x = 10).
        {"clipped line",
         false,
         Line(-100, 10, 50, 40, WHITE),
         {{10, 32}, {40, 38}},
         {{1, 10}, {10, 12}},
         WHITE,
         0x90},
    };
    for (const Case &c : cases) {
        CRenderDevice &device = Begin();
        c.flat ? device.BeginPass2D() : device.BeginPass3D();
        device.Emit(c.primitive);
        device.Flush();
        End();
        for (const auto &p : c.inside)
            EXPECT_LE(SMColourDistance(At(p[0], p[1]), c.colour), c.tolerance)
                << c.name << " at " << p[0] << ", " << p[1];
        for (const auto &p : c.outside)
            EXPECT_EQ(At(p[0], p[1]), 0u) << c.name << " at " << p[0] << ", " << p[1];
    }
}

TEST_P(RenderPass, BlendingAndDepthFollowThePrimitive)
{
    CRenderDevice &device = Begin();
    device.BeginPass3D();
    // The near red quad hides the far green one where they overlap.
    device.Emit(Quad(20, 4, 44, 20, GREEN, -0.9f));
    device.Emit(Quad(4, 4, 32, 20, RED, -0.3f));
    // Half-transparent blue over the red.
    CRenderPrimitive glass = Quad(4, 24, 32, 44, BLUE, -0.3f);
    device.Emit(Quad(4, 24, 20, 44, RED, -0.4f));
    glass.Colour = 0x800000FFu;
    glass.Blend = true;
    device.Emit(glass);
    device.BeginPass2D();
    // Texels with alpha 0 let the scene show; opaque texels cover it.
    const auto cut = Texture(4, 0xFFFFFFFFu, 0x00000000u);
    CRenderPrimitive stencil = Quad(36, 24, 60, 44, WHITE);
    stencil.Texture = cut.get();
    stencil.Blend = stencil.TextureAlpha = true;
    device.Emit(Quad(36, 24, 60, 44, GREEN, -0.9f)); // drawn first in the same pass
    device.Emit(stencil);
    device.Flush();
    End();
    EXPECT_LE(SMColourDistance(At(26, 12), RED), 8);
    EXPECT_LE(SMColourDistance(At(38, 12), GREEN), 8);
    EXPECT_LE(SMColourDistance(At(10, 34), 0x7F007F), 10); // blue over red
    EXPECT_LE(SMColourDistance(At(26, 34), 0x00007F), 10); // blue over black
    EXPECT_LE(SMColourDistance(At(40, 34), WHITE), 8);
    EXPECT_LE(SMColourDistance(At(56, 34), GREEN), 8);
}

TEST_P(RenderPass, PassesDrawInTheOrderTheyOpenedAndNothingWithoutOne)
{
    CRenderDevice &device = Begin();
    device.Emit(Quad(0, 0, W, H, WHITE)); // no pass is open: dropped
    device.BeginPass3D();
    device.Emit(Quad(4, 4, 40, 40, RED, -0.2f)); // nearest, yet the overlays cover it
    device.BeginPass2D();
    device.Emit(Quad(10, 10, 30, 30, GREEN, -0.9f));
    device.Flush();
    device.Emit(Quad(0, 0, W, H, WHITE)); // the pass has ended
    device.BeginPass2D();
    device.Emit(Quad(20, 20, 50, 44, BLUE));
    device.Flush();
    End();
    EXPECT_LE(SMColourDistance(At(6, 6), RED), 8);
    EXPECT_LE(SMColourDistance(At(14, 14), GREEN), 8);
    EXPECT_LE(SMColourDistance(At(25, 25), BLUE), 8);
    EXPECT_LE(SMColourDistance(At(45, 42), BLUE), 8);
    EXPECT_EQ(At(60, 2), 0u);
}

TEST_P(RenderPass, ParticlesAndSpritesDrawThroughTheDevice)
{
    const auto spark = Texture(4, 0xFFFFFFFFu, 0xFFFFFFFFu);
    CRenderDevice &device = Begin();
    device.SetFrameTime(1234);
    device.BeginPass3D();
    CParticleDevice *particles = device.GetParticleDevice();
    ASSERT_NE(particles, nullptr);
    EXPECT_EQ(particles->GetFrameClock(), 1234u);
    EXPECT_EQ(particles->GetDepthLimit(), device.GetZNear());
    // A particle square in clip space around the view's centre.
    CParticleQuad quad;
    quad.Flags = ZWORLD_PARTICLE_QUAD;
    quad.Colour = RED;
    quad.Texture = spark.get();
    const float z = -0.5f, h = 0.1f * -z;
    const float corners[4][3] = {{h, h, z}, {h, -h, z}, {-h, -h, z}, {-h, h, z}};
    std::memcpy(quad.Corners, corners, sizeof corners);
    particles->Queue(quad);

    device.BeginPass2D();
    CSpriteDevice *sprites = device.GetSpriteDevice();
    ASSERT_NE(sprites, nullptr);
    EXPECT_EQ(sprites->GetWidth(), W);
    CSpriteLayer layer;
    const auto picture = Texture(4, 0xFF000000u | GREEN, 0xFF000000u | GREEN);
    CSprite *sprite = layer.AddSprite(40, 4, picture.get());
    sprite->SetSourceRect(16, 12, 0, 0);
    sprite->SetActive(true);
    EXPECT_TRUE(layer.Draw(*sprites));
    device.Flush();
    End();
    // The particle at the centre, additive over black: its colour.
    EXPECT_LE(SMColourDistance(At(W / 2, H / 2), RED), 8);
    EXPECT_EQ(At(W / 2 + 6, H / 2), 0u);
    // The sprite from window pixel (40, 4), 16 × 12 pixels.
    EXPECT_LE(SMColourDistance(At(41, 5), GREEN), 8);
    EXPECT_LE(SMColourDistance(At(54, 14), GREEN), 8);
    EXPECT_EQ(At(58, 5), 0u);
    EXPECT_EQ(At(41, 18), 0u);
}

// A host's texture over a picture the host keeps and fills again, as a
// video's frames are: its pixels lie where the host has them.
class CHostPictureTexture : public CTextureNode
{
  public:
    CHostPictureTexture(uint32_t width, uint32_t height, const uint8_t *picture) : FPicture(picture)
    {
        FWidth = width;
        FHeight = height;
    }
    const uint8_t *GetPixels() const override { return FPicture; }

  private:
    const uint8_t *FPicture;
};

// A texture deleted and made again at the same size often takes the freed
// one's place, and its pixels the freed pixels' place, in a build whose
// allocator reuses memory at once; what the device kept of the first (a
// copy scaled to sizes the samplers wrap) must not be drawn for the second.
// The host's texture is made in place here, over the same picture, so that
// every build, the sanitizer's too, meets that case.
TEST_P(RenderPass, ATextureMadeWhereADeletedOneWasDrawsItsOwnColours)
{
    // 6 x 6 texels: a size the samplers do not wrap.
    constexpr uint32_t side = 6;
    std::vector<uint8_t> picture(side * side * 4);
    auto fill = [&](uint32_t texel) {
        for (size_t at = 0; at < picture.size(); at += 4)
            std::memcpy(&picture[at], &texel, 4);
    };
    alignas(CHostPictureTexture) unsigned char place[sizeof(CHostPictureTexture)];
    for (const uint32_t colour : {RED, BLUE, GREEN}) {
        fill(0xFF000000u | colour);
        auto *texture = new (place) CHostPictureTexture(side, side, picture.data());
        CRenderDevice &device = Begin();
        device.BeginPass2D();
        CRenderPrimitive quad = Quad(8, 8, 40, 40, WHITE);
        quad.Texture = texture;
        device.Emit(quad);
        device.Flush();
        End();
        EXPECT_LE(SMColourDistance(At(24, 24), colour), 8) << std::hex << colour;
        texture->~CHostPictureTexture();
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, RenderPass,
                         ::testing::Values(CDeviceCase{ZRENDER_DISPLAY_PALETTE, 1, "Software"},
                                           CDeviceCase{ZRENDER_DISPLAY_PALETTE, 2, "Software2x2"},
                                           CDeviceCase{ZRENDER_DISPLAY_DIRECT3D, 2, "Direct3D"}),
                         [](const ::testing::TestParamInfo<CDeviceCase> &info) { return info.param.name; });

} // namespace

// The Direct3D display and device over the GL layer on Mesa beside the
// palette display and software device, both made by CreateDisplays and
// drawing the same world at 2 x 2: an ID render (one constant colour per
// triangle) may differ only within a pixel of triangle edges; shaded,
// textured and translucent materials over a background colour or image
// agree at 28 dB PSNR over the pixels the objects cover. The frames are kept
// as PNG files in the build folder.

#include "camera.h"
#include "d3ddevice.h"
#include "d3ddisplay.h"
#include "displaylist.h"
#include "displaysystem.h"
#include "materialnode.h"
#include "meshobject.h"
#include "renderqueue.h"
#include "smatomicfile.h"
#include "smplugindirectdraw.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include "smtestrenderwindow.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size of the window and of every compared frame; pixel (x, y) is word y * W + x.
constexpr int32_t W = 240, H = 180;

// Writes a binary PPM, three bytes per pixel with red first: 0x336699 becomes 33 66 99. A frame of
// the wrong size or a file that can't be opened is skipped silently, so saving a picture never
// decides whether a test passes.
void SavePpm(const std::string &name, const std::vector<uint32_t> &px)
{
    SMAtomicFile out;
    if (px.size() != size_t(W) * H || !out.Begin(SMTestPicturePath(name)))
        return;
    std::fprintf(out.GetStream(), "P6\n%d %d\n255\n", W, H);
    for (uint32_t p : px) {
        const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, out.GetStream());
    }
    out.Commit();
}

// Scatters the triangle number over 24 bits by a wrapping multiply and a shift, so neighbouring
// triangles get unlike colours. Triangle 0 gives h = 0x9E3779B1, then 0x33880A after the mask and
// 0x33890B after the OR. The OR keeps every channel odd, so no triangle is ever 0, which the tests
// read as an uncovered pixel; 21 bits remain to tell triangles apart.
uint32_t IdColour(size_t triangle)
{
    const uint32_t h = static_cast<uint32_t>(triangle + 1) * 2654435761u;
    return ((h ^ (h >> 13)) & 0x00FFFFFFu) | 0x010101u;
}

// Red and green stay within 28..228 and blue within 68..188, so the casts never see a negative
// number and no channel spills into the next. The waves are slow: one step in x or y changes a
// channel by at most 9. Texel (0, 0) is 0xFF80E480.
uint32_t TexelAt(int32_t x, int32_t y)
{
    const uint32_t r = static_cast<uint32_t>(128 + 100 * std::sin(x * 0.09));
    const uint32_t g = static_cast<uint32_t>(128 + 100 * std::cos(y * 0.07));
    const uint32_t b = static_cast<uint32_t>(128 + 60 * std::sin((x + y) * 0.05));
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The phase moves the pattern so that pictures differ: with phase 7, pixel (0, 0) takes texel (7,
// 14). Rows are packed without padding, four bytes per pixel.
std::unique_ptr<CTextureNode> Picture(int32_t w, int32_t h, int32_t phase)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = TexelAt(x + phase, y + 2 * phase);
            std::memcpy(&pixels[4 * (size_t(y) * w + x)], &p, 4);
        }
    return std::make_unique<CTextureNode>(w, h, std::move(pixels));
}

using Tri = std::array<float, 15>; // three corners of x, y, z, u, v

// Appends 12 triangles, two for each face, split along the diagonal from the first to the third
// corner. The faces list their corners counter-clockwise as seen from outside; keep that when
// editing the table. s is half the edge length.
void AddBox(std::vector<Tri> &out, float cx, float cy, float cz, float s)
{
    const float c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const int faces[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6},
                             {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};
    for (const auto &f : faces)
        for (const auto &o : {std::array{f[0], f[1], f[2]}, std::array{f[0], f[2], f[3]}}) {
            Tri t{};
            for (int k = 0; k < 3; ++k) {
                const float x = c[o[k]][0], y = c[o[k]][1], z = c[o[k]][2];
                // Two fixed turns, first about the y axis and then about the x axis. Both factor
                // pairs have squares that sum to about 1, so the box keeps its size. The texture
                // coordinates below come from the unturned corner, mapping -1 to 0 and 1 to 1.
                const float xr = 0.8f * x + 0.6f * z, zr = -0.6f * x + 0.8f * z;
                const float yr = 0.9f * y + 0.436f * zr, zr2 = -0.436f * y + 0.9f * zr;
                t[5 * k] = cx + s * xr;
                t[5 * k + 1] = cy + s * yr;
                t[5 * k + 2] = cz + s * zr2;
                t[5 * k + 3] = 0.5f + 0.5f * x;
                t[5 * k + 4] = 0.5f + 0.5f * y;
            }
            out.push_back(t);
        }
}

// Builds a rounded shape from an n x n grid of angles, two triangles per cell, so Head(20) has
// 800. It is centred at (-0.5, 0, -4), with a bump on the side of larger z. At both poles a whole
// row of grid points falls together, so one triangle of each cell there has practically no area.
std::vector<Tri> Head(int n)
{
    auto at = [&](int r, int s) {
        const float theta = static_cast<float>(M_PI) * r / n, phi = 2 * static_cast<float>(M_PI) * s / n;
        float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
        radius += 0.05f * std::sin(3 * theta) * std::cos(2 * phi);
        return std::array<float, 5>{
            0.8f * radius * std::sin(theta) * std::sin(phi) - 0.5f, 1.1f * radius * std::cos(theta),
            -4 + 0.9f * radius * std::sin(theta) * std::cos(phi), float(s) / n, float(r) / n};
    };
    std::vector<Tri> out;
    for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
            const auto a = at(r, s), b = at(r, s + 1), c = at(r + 1, s), d = at(r + 1, s + 1);
            for (const auto &tri : {std::array{a, c, b}, std::array{b, c, d}}) {
                Tri t;
                for (int k = 0; k < 3; ++k)
                    std::copy(tri[k].begin(), tri[k].end(), t.begin() + 5 * k);
                out.push_back(t);
            }
        }
    return out;
}

// The first three members after the triangles are passed on to World::Material; an ID render
// ignores them and uses the triangles alone.
struct SceneObject
{
    std::vector<Tri> tris;
    uint32_t shading;
    bool textured;
    float transparency;
};

// The order matters in three places: it numbers the triangles for IdColour, picks the tint in
// World, and matches objectNames in the last test. The head takes triangles 0..799 and the four
// boxes begin at 800, 812, 824 and 836, for 848 in all.
std::vector<SceneObject> Scene()
{
    std::vector<SceneObject> objects;
    objects.push_back({Head(20), 2, true, 0});
    std::vector<Tri> flat, ramp, light, clear;
    AddBox(flat, 0.9f, 0.7f, -3.5f, 0.3f);
    AddBox(ramp, 1.0f, -0.2f, -4.0f, 0.35f);
    AddBox(light, 0.6f, -0.9f, -3.0f, 0.25f);
    AddBox(clear, -0.3f, -0.3f, -2.5f, 0.3f);
    objects.push_back({flat, 3, false, 0});
    objects.push_back({ramp, 4, false, 0});
    objects.push_back({light, 5, false, 0});
    objects.push_back({clear, 2, false, 0.5f});
    return objects;
}

struct World
{
    CWorldContainer world;
    std::vector<CMeshObject *> meshes;
    std::unique_ptr<CTextureNode> texture = Picture(128, 128, 0);

    // Makes a material and adds it to the world. Colour channels are scaled to 0..1, so 0xC06040
    // becomes about 0.753, 0.376, 0.251. The name is set before ResolveTexture is called; an
    // untextured material uses a name other than the "base" given to the texture.
    CMaterialNode *Material(uint32_t shading, uint32_t colour, bool textured, float transparency)
    {
        auto *m = new CMaterialNode;
        m->SetShadingType(shading);
        m->SetColorA(textured ? 0.0f : 1.0f, float((colour >> 16) & 255) / 255,
                     float((colour >> 8) & 255) / 255, float(colour & 255) / 255);
        m->SetColorB(0, 0, 0, 0);
        m->SetColorC(0, 0, 0, 0);
        m->SetFactorB(transparency);
        m->SetFactorC(1);
        m->SetTextureName(textured ? "base" : "nothing");
        m->ResolveTexture(texture.get());
        world.AddMaterial(m);
        return m;
    }

    // Builds one mesh per object. With id set, every triangle gets its own opaque, untextured
    // material in its IdColour, and the object's shading, texture and transparency are left out.
    // Otherwise all triangles of an object share one material.
    World(const std::vector<SceneObject> &objects, bool id)
    {
        InstallRenderSystem();
        texture->SetName("base");
        // Runs on across objects and is not reset for each mesh, because the last test finds the
        // owner of a colour by the same running number.
        size_t count = 0;
        for (const SceneObject &o : objects) {
            auto *mesh = new CMeshObject;
            world.AddNode(mesh);
            const uint32_t tint[] = {0x808080, 0xC06040, 0x40A0C0, 0x90C050, 0xE0E0E0};
            // The mesh is added to meshes only at the end of the pass, so meshes.size() is still
            // the index of the current object here.
            CMaterialNode *shared =
                id ? nullptr : Material(o.shading, tint[meshes.size() % 5], o.textured, o.transparency);
            std::vector<float> points, uvs;
            CMeshPolygon *chain = nullptr, *tail = nullptr;
            for (const Tri &t : o.tris) {
                uint32_t corners[3];
                for (int c = 0; c < 3; ++c) {
                    // Corners are not shared between triangles: each adds three new points, and
                    // the index is taken before the insert. Points and UVs grow in step, which is
                    // why one index array can serve for both in the polygon.
                    corners[c] = static_cast<uint32_t>(points.size() / 3);
                    points.insert(points.end(), t.begin() + 5 * c, t.begin() + 5 * c + 3);
                    uvs.insert(uvs.end(), t.begin() + 5 * c + 3, t.begin() + 5 * c + 5);
                }
                CMaterialNode *m = id ? Material(2, IdColour(count++), false, 0) : shared;
                auto *polygon = new CMeshPolygon(3, true, corners, corners, 7, m, true);
                if (!chain)
                    chain = tail = polygon;
                else
                    tail = tail->Append(polygon);
            }
            mesh->SetVertices(points.data(), static_cast<int32_t>(points.size() / 3));
            mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
            mesh->SetPolygons(chain);
            // The chain is still this constructor's to free after SetPolygons, so it is deleted
            // once the mesh has been given it.
            delete chain;
            mesh->RecomputeBoundingBox();
            mesh->Update();
            meshes.push_back(mesh);
        }
    }
};

// One frame of the world through the display list CreateDisplays makes for
// the flags, at 2 x 2.
std::vector<uint32_t> DrawFrame(uint8_t flags, World &world, CBackgroundNode *background)
{
    CRenderSystem &system = GetDisplaySystem();
    system.Init();
    // Each call makes its own list and window, so the two renderers share only the world and the
    // background.
    std::unique_ptr<CDisplayList> list(system.CreateDisplays(flags));
    EXPECT_NE(list, nullptr);
    if (!list)
        return {};
    SMTestRenderWindow window(W, H);
    CCamera camera;
    list->SetWindow(&window);
    list->SetForceGdi(1);
    list->SetScale(2, 2);
    EXPECT_TRUE(list->SelectBySize(W, H));
    list->SetBackground(background);
    list->SetCamera(&camera);
    CRenderDevice *device = list->GetDevice();
    // Makes sure the frame comes from the renderer asked for. If a list fell back to the other
    // device, the comparison would set a renderer against itself and pass.
    EXPECT_EQ(device->GetType() == CD3DDevice().GetType(), (flags & ZRENDER_DISPLAY_DIRECT3D) != 0);
    list->ClearFrame();
    EXPECT_TRUE(list->BeginFrame());
    CRenderQueue &queue = device->GetQueue();
    // Meshes are handed both pools, and only the transparent one is set to sort by depth. The
    // pools must be made and the view prepared before Draw, which receives them as integers.
    CRenderPool *opaque = queue.NewEntry();
    CRenderPool *transparent = queue.NewEntry();
    transparent->mode = ZRENDER_SORT_DEPTH;
    transparent->flag = 1;
    float view[16];
    device->PrepareView(view);
    for (CMeshObject *mesh : world.meshes)
        mesh->Draw(device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                   reinterpret_cast<uintptr_t>(view));
    // Draw fills the queue, RenderQueued works it off, and the window's words are read only after
    // Present.
    list->RenderQueued();
    list->Present();
    std::vector<uint32_t> image = window.Words();
    // Drops the top byte so that pixels compare by colour alone and black is exactly 0.
    for (uint32_t &p : image)
        p &= 0xFFFFFFu;
    return image;
}

class D3DMesaCompare : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The last argument 0 keeps a driver already chosen in the environment. The variable is
        // set before the probe because the probe may be the first to start GL.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // The probe only shows whether a context can be made. Without one the tests are skipped,
        // not failed.
        SMDirectDraw *probe = SMDirectDrawCreate();
        if (!probe)
            GTEST_SKIP() << "no off-screen GL context";
        probe->Release();
    }
};

// Both renderers draw flat colours, so a pixel can differ only if they disagree on which triangle
// covers it. Such a pixel is accepted when its 3 x 3 neighbourhood changes colour in either image,
// and counted as inside, which must stay 0, when both are uniform there.
TEST_F(D3DMesaCompare, IdRenderDiffersOnlyAtEdges)
{
    const std::vector<SceneObject> objects = Scene();
    World world(objects, true);
    const std::vector<uint32_t> d3d = DrawFrame(ZRENDER_DISPLAY_DIRECT3D, world, nullptr);
    const std::vector<uint32_t> soft = DrawFrame(ZRENDER_DISPLAY_PALETTE, world, nullptr);
    SavePpm("d3d_id_direct3d.ppm", d3d);
    SavePpm("d3d_id_software.ppm", soft);
    ASSERT_EQ(d3d.size(), size_t(W) * H);
    ASSERT_EQ(soft.size(), size_t(W) * H);
    // Coordinates off the image are clamped to the border, so the border itself does not count as
    // an edge.
    auto at = [&](const std::vector<uint32_t> &img, int32_t x, int32_t y) {
        return img[size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)];
    };
    int32_t covered = 0, differ = 0, inside = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t a = at(d3d, x, y), b = at(soft, x, y);
            covered += a != 0;
            if (a == b)
                continue;
            ++differ;
            bool edge = false;
            for (int32_t dy = -1; dy <= 1 && !edge; ++dy)
                for (int32_t dx = -1; dx <= 1 && !edge; ++dx)
                    edge = at(d3d, x + dx, y + dy) != a || at(soft, x + dx, y + dy) != b;
            inside += !edge;
        }
    std::printf("ID render: %d of %d covered pixels differ\n", differ, covered);
    // Guards against two blank frames, which would agree perfectly. The limit of a quarter below
    // keeps edge differences from adding up unnoticed.
    EXPECT_GT(covered, 8000);
    EXPECT_EQ(inside, 0) << differ << " pixels differ";
    EXPECT_LT(differ, covered / 4);
}

// PSNR over the pixels where both ID renders show the same object.
double Psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, const std::vector<bool> &mask)
{
    // Takes the mean squared error over all three channels of the masked pixels. A constant error
    // of 10 gives 100 and about 28.1 dB, which passes the limit of 28; an error of 11 gives about
    // 27.3 dB and fails.
    double sum = 0;
    int64_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!mask[i])
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double((a[i] >> (8 * c)) & 255) - double((b[i] >> (8 * c)) & 255);
            sum += d * d;
        }
        n += 3;
    }
    // Each pixel adds 3 to n, so more than 150 pixels are required for the figure to count.
    EXPECT_GT(n, 450);
    // An empty mask divides by 1 instead of 0, and the floor of 1e-9 caps identical images at
    // about 138 dB where the logarithm would otherwise be infinite.
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / double(std::max<int64_t>(n, 1)), 1e-9));
}

// Uses a pair of ID renders to find which object owns each pixel, then draws the same geometry
// with real materials over three backgrounds and compares each object and the bare background
// separately. A small object that goes wrong can't hide behind a large area that agrees.
TEST_F(D3DMesaCompare, ShadedTexturedAndTranslucentMaterialsOverBackgroundsAgree)
{
    const std::vector<SceneObject> objects = Scene();
    World ids(objects, true);
    const std::vector<uint32_t> idD3d = DrawFrame(ZRENDER_DISPLAY_DIRECT3D, ids, nullptr);
    const std::vector<uint32_t> idSoft = DrawFrame(ZRENDER_DISPLAY_PALETTE, ids, nullptr);
    ASSERT_EQ(idD3d.size(), size_t(W) * H);
    // Per object: pixels both ID renders give wholly to it (no edge nearby).
    std::vector<int32_t> owner(idD3d.size(), -1);
    {
        std::vector<uint32_t> first;
        size_t count = 0;
        for (const SceneObject &o : objects) {
            first.push_back(static_cast<uint32_t>(count));
            count += o.tris.size();
        }
        for (size_t i = 0; i < idD3d.size(); ++i) {
            if (idD3d[i] != idSoft[i] || !idD3d[i])
                continue;
            const int32_t x = int32_t(i % W), y = int32_t(i / W);
            bool edge = false;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                    edge = edge || idD3d[size_t(yy) * W + xx] != idD3d[i];
                }
            if (edge)
                continue;
            // Walks the triangles in the order World numbered them, so t = 805 falls in the second
            // object.
            size_t t = 0;
            for (size_t o = 0; o < objects.size(); ++o)
                for (size_t k = 0; k < objects[o].tris.size(); ++k, ++t)
                    if (IdColour(t) == idD3d[i])
                        owner[i] = int32_t(o);
        }
    }
    // The triangles and the camera are the same as for the ID renders, so the owner table fits
    // these frames pixel for pixel.
    World world(objects, false);
    auto picture = Picture(64, 48, 7);
    CBackgroundNode colour(0x00203040u);
    auto stretchedImage = Picture(64, 48, 3);
    auto tiledImage = Picture(64, 48, 5);
    CBackgroundNode stretched(stretchedImage.release(), 1);
    CBackgroundNode tiled(tiledImage.release(), 0);
    const char *names[] = {"colour", "stretched", "tiled"};
    // Must keep the order of names, which label the saved pictures and the messages.
    CBackgroundNode *backgrounds[] = {&colour, &stretched, &tiled};
    const char *objectNames[] = {"textured", "flat", "ramp", "light-space", "translucent"};
    for (int b = 0; b < 3; ++b) {
        const std::vector<uint32_t> d3d = DrawFrame(ZRENDER_DISPLAY_DIRECT3D, world, backgrounds[b]);
        const std::vector<uint32_t> soft = DrawFrame(ZRENDER_DISPLAY_PALETTE, world, backgrounds[b]);
        SavePpm(std::string("d3d_") + names[b] + "_direct3d.ppm", d3d);
        SavePpm(std::string("d3d_") + names[b] + "_software.ppm", soft);
        ASSERT_EQ(d3d.size(), soft.size());
        for (size_t o = 0; o < objects.size(); ++o) {
            std::vector<bool> mask(d3d.size());
            // The ID render draws the translucent box as opaque, so its mask holds exactly the
            // kind of pixels where whatever lies behind it shows through.
            for (size_t i = 0; i < mask.size(); ++i)
                mask[i] = owner[i] == int32_t(o);
            const double psnr = Psnr(d3d, soft, mask);
            std::printf("%s over %s background: %.2f dB\n", objectNames[o], names[b], psnr);
            EXPECT_GE(psnr, 28.0) << objectNames[o] << " over " << names[b];
        }
        // The background where no object is.
        std::vector<bool> mask(d3d.size());
        // A pixel must be empty in both ID renders; one that only one renderer covers at an
        // outline belongs to no mask.
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = !idD3d[i] && !idSoft[i];
        const double psnr = Psnr(d3d, soft, mask);
        std::printf("%s background: %.2f dB\n", names[b], psnr);
        EXPECT_GE(psnr, 28.0) << names[b];
    }
}

} // namespace

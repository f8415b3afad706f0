// The software device beside Mesa's llvmpipe on the same screen triangles of
// a head-like mesh: an ID render (one flat colour per triangle) may differ
// only within a pixel of triangle edges, and a point-sampled textured render
// reaches 35 dB PSNR over the pixels both cover; at 1 x 1 and 2 x 2. The
// frames are kept as PNG files in the build folder.

#include "camera.h"
#include "materialnode.h"
#include "meshobject.h"
#include "rendersystem.h"
#include "smatomicfile.h"
#include "smglcontext.h"
#include "softwaredevice.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both renderers end up at this size whatever the scale: at scale 2 they draw into 640 x 480 and
// every 2 x 2 block becomes one pixel. The checks below can therefore compare the two vectors
// index by index.
constexpr int32_t FRAME_W = 320, FRAME_H = 240;

// A corner that is already projected. Depth is 100 / cz with cz negative, so cz = -4 gives -25 and
// cz = -5 gives -20. It is linear across the screen, which w is not. w is the positive distance
// -cz, kept so that Draw can undo the projection for GL.
struct Vertex
{
    float x, y, depth, w, u, v; // device x, y, 1 / z, GL's w, texture
};

// The head of the geometry benchmark, 60 x 60 quads, 5 units in front.
std::vector<Vertex> HeadTriangles()
{
    // The grid has (n + 1) x (n + 1) points because the seam column is stored twice, once with u =
    // 0 and once with u = 1. With a shared column the last quad would run its texture backwards
    // from 59/60 to 0. The result is 7200 triangles, three vertices each.
    const int n = 60;
    std::vector<Vertex> grid;
    for (int r = 0; r <= n; ++r)
        for (int s = 0; s <= n; ++s) {
            const float theta = static_cast<float>(M_PI) * r / n;
            const float phi = 2 * static_cast<float>(M_PI) * s / n;
            float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
            radius += 0.05f * std::sin(3 * theta) * std::cos(2 * phi);
            const float cx = 0.8f * radius * std::sin(theta) * std::sin(phi);
            const float cy = 1.1f * radius * std::cos(theta);
            const float cz = -5 + 0.9f * radius * std::sin(theta) * std::cos(phi);
            const float f = 2.4f;
            grid.push_back({f * cx / -cz, f * cy / -cz, 100.0f / cz, -cz, static_cast<float>(s) / n,
                            static_cast<float>(r) / n});
        }
    std::vector<Vertex> tris;
    for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
            // Both triangles of a quad share the diagonal b-c and wind the same way, so one sign
            // test in Facing serves for both. In the top row a and b fall together on the pole.
            // The first triangle then has no area and Facing drops it.
            const int a = r * (n + 1) + s, b = a + 1, c = a + n + 1, d = c + 1;
            const int corners[6] = {a, c, b, b, c, d};
            for (int k = 0; k < 6; ++k)
                tris.push_back(grid[corners[k]]);
        }
    return tris;
}

uint32_t IdColour(size_t triangle)
{
    // The + 1 keeps triangle 0 from hashing to 0, which is the background colour. Multiplying and
    // folding the high bits down gives neighbouring triangles unlike colours, so shared edges show
    // up: triangle 0 becomes 0x33880A. Only 24 bits are kept because the frames are compared
    // without the fourth byte.
    const uint32_t h = static_cast<uint32_t>(triangle + 1) * 2654435761u;
    return (h ^ (h >> 13)) & 0x00FFFFFFu;
}

uint32_t TexelAt(int32_t x, int32_t y)
{
    // Red and green stay within 28 to 228 and blue within 68 to 188, so no texel is black and a
    // covered pixel cannot be taken for the background value 0 in ExpectPsnr. The slow waves keep
    // neighbouring texels close, so picking the texel next door costs little PSNR.
    const uint32_t r = static_cast<uint32_t>(128 + 100 * std::sin(x * 0.09));
    const uint32_t g = static_cast<uint32_t>(128 + 100 * std::cos(y * 0.07));
    const uint32_t b = static_cast<uint32_t>(128 + 60 * std::sin((x + y) * 0.05));
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Minimal PNG: stored deflate blocks.
void SavePng(const std::string &name, const std::vector<uint32_t> &px, int32_t w, int32_t h)
{
    // The reflected CRC-32 that PNG chunks carry. It starts at an offset because a chunk's
    // checksum covers its type and data but not the length field before them.
    auto crc = [](const std::vector<uint8_t> &d, size_t from) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = from; i < d.size(); ++i) {
            c ^= d[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    auto be32 = [](std::vector<uint8_t> &d, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            d.push_back(static_cast<uint8_t>(v >> s));
    };
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte; 0 means the row's bytes are stored unfiltered.
        raw.push_back(0);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = px[static_cast<size_t>(y) * w + x];
            raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // Adler-32 over the uncompressed bytes, which ends the zlib stream. Both sums are reduced at
    // every byte, so they cannot overflow.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. A 320 x 240 frame has 240 * (1 + 960) = 230640 raw
    // bytes, which makes three full blocks and a last one of 34035. Empty input still needs one
    // final block; the loop condition lets it in and the break below ends it.
    for (size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        // Block lengths are little-endian and followed by their complement, unlike the big-endian
        // numbers that be32 writes for the PNG and the Adler sum.
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        if (raw.empty())
            break;
    }
    be32(z, (b << 16) | a);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        be32(file, static_cast<uint32_t>(data.size()));
        const size_t from = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        be32(file, crc(file, from));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, static_cast<uint32_t>(w));
    be32(ihdr, static_cast<uint32_t>(h));
    // 8 bits per channel, colour type 2 (RGB without alpha), then the only defined compression and
    // filter methods and no interlacing. This must match the three bytes per pixel written to raw.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    // A file that cannot be begun is skipped quietly: the pictures are for looking at, and no
    // check depends on them.
    SMAtomicFile out;
    if (!out.Begin(SMTestPicturePath(name)))
        return;
    std::fwrite(file.data(), 1, file.size(), out.GetStream());
    out.Commit();
}

// Two frames of FRAME_W * FRAME_H pixels as 0x00RRGGBB, in the same row order. The value 0 stands
// for a pixel nothing was drawn on, so drawn colours have to differ from 0.
struct Renders
{
    std::vector<uint32_t> ours, mesa;
};

// Triangles facing the viewer in the device's screen convention.
bool Facing(const Vertex *t)
{
    // Twice the signed area of the triangle. Corners (0,0), (0,1), (1,0) give -1 and are kept; in
    // the order (0,0), (1,0), (0,1) they give 1 and are dropped. Zero area is dropped too. Draw
    // asks this for both renderers, so both get the same triangles.
    const float area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
    // The device mirrors x (its half width is negative).
    return -area > 0;
}

// llvmpipe's frame (BGRA, top row first) reduced to the frame's size as the
// device reduces its 2 x 2 target.
std::vector<uint32_t> Reduce(const std::vector<uint8_t> &bgra, int32_t scale)
{
    const int32_t tw = FRAME_W * scale, th = FRAME_H * scale;
    std::vector<uint32_t> mesa;
    std::vector<uint32_t> target(static_cast<size_t>(tw) * th);
    // The alpha byte is dropped so that pixels compare equal to the software frame on colour
    // alone.
    for (size_t i = 0; i < target.size(); ++i)
        target[i] = (bgra[4 * i] | bgra[4 * i + 1] << 8 | bgra[4 * i + 2] << 16) & 0x00FFFFFFu;
    mesa.resize(static_cast<size_t>(FRAME_W) * FRAME_H);
    for (int32_t y = 0; y < FRAME_H; ++y)
        for (int32_t x = 0; x < FRAME_W; ++x) {
            if (scale == 1) {
                mesa[y * FRAME_W + x] = target[y * tw + x];
                continue;
            }
            const uint32_t p0 = target[2 * y * tw + 2 * x], p1 = target[2 * y * tw + 2 * x + 1];
            const uint32_t p2 = target[(2 * y + 1) * tw + 2 * x], p3 = target[(2 * y + 1) * tw + 2 * x + 1];
            // Each channel's sum of four needs 10 bits, so green is added apart from red and blue
            // to leave room for the carries. The masks clear the two remainder bits before the
            // shift; otherwise red's would land in the top of green and green's in the top of
            // blue. The mean is rounded down: 10 + 11 + 11 + 11 = 43 gives 10.
            const uint32_t g = ((p0 & 0xFF00) + (p1 & 0xFF00) + (p2 & 0xFF00) + (p3 & 0xFF00)) & 0x3FC00;
            const uint32_t rb =
                ((p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF)) & 0x3FC03FC;
            mesa[y * FRAME_W + x] = (g | rb) >> 2;
        }
    return mesa;
}

// Draws one triangle list twice, first through a span pipeline of the software device and then
// through GL, and returns both frames at the same size. GL takes its depth scale from the device's
// zNearScaled, so the device has to be set up first. The context is created and destroyed inside,
// which lets the caller pass the same gl again.
Renders Draw(const std::vector<Vertex> &tris, int32_t scale, bool textured, SMOffscreenGL &gl)
{
    std::vector<uint32_t> texels(128 * 128);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x)
            texels[y * 128 + x] = TexelAt(x, y);
    Renders out;
    // Software device.
    CSoftwareDevice d;
    EXPECT_TRUE(d.Init());
    d.SetScale(scale, scale);
    EXPECT_TRUE(d.SetSize(FRAME_W, FRAME_H));
    CCamera camera;
    camera.SetNearDistance(1.0f);
    camera.SetFarDistance(100.0f);
    d.SetCamera(&camera);
    float view[16];
    d.PrepareView(view);
    // The casts below expect a constant stage at position 0 of either pipeline and a texture stage
    // at position 1 of pipeline 9. Changing the pipeline numbers means checking these positions as
    // well.
    CSpanPipeline &p = *d.GetRasterizer()->GetPipeline(textured ? 9 : 8);
    p.Prepare();
    auto *colour = dynamic_cast<CConstantStage *>(p.GetChain().GetStage(0));
    if (textured) {
        colour->SetConstants(0, 0x00FFFFFFu);
        dynamic_cast<CTextureStage *>(p.GetChain().GetStage(1))->SetTexels(texels.data(), 128, 128);
    }
    // The largest scaled depth of all vertices, used to fit GL's z into its range. This relies on
    // zNearScaled * depth being positive and growing toward the viewer, as depth itself is
    // negative here.
    float zMax = 0;
    for (const Vertex &v : tris)
        zMax = std::max(zMax, d.GetSpanTarget().zNearScaled * v.depth);
    for (size_t t = 0; t < tris.size() / 3; ++t) {
        const Vertex *v = &tris[3 * t];
        if (!Facing(v))
            continue;
        // Room for three corners of up to five floats. Only the pipeline's stride is copied per
        // corner, and the corners are packed at that stride: with a stride of 3 they would start
        // at f[0], f[3] and f[6] and leave out u and v.
        float f[15];
        for (int k = 0; k < 3; ++k) {
            const float w[5] = {v[k].x, v[k].y, v[k].depth, v[k].u, v[k].v};
            std::copy(w, w + p.GetStride(), f + p.GetStride() * k);
        }
        if (!textured)
            colour->SetConstants(IdColour(t));
        p.DrawTriangle(f);
    }
    // The frame is read only after the queued work has been rendered, and it is copied because the
    // device ends with this function.
    d.RenderQueued();
    out.ours.assign(d.GetFrame(), d.GetFrame() + FRAME_W * FRAME_H);

    // llvmpipe at the render target's size, reduced the same way.
    const int32_t tw = FRAME_W * scale, th = FRAME_H * scale;
    EXPECT_TRUE(gl.Create(tw, th));
    glViewport(0, 0, tw, th);
    glClearColor(0, 0, 0, 0);
    // Nearer means a larger depth here, so the buffer is cleared to 0 and GL_GREATER keeps the
    // nearest surface. DrawScene uses the opposite convention; clear value, comparison and z
    // formula have to change together.
    glClearDepth(0.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    // Dithering could alter the flat ID colours, which are compared for exact equality. Culling is
    // off because Facing has already chosen the triangles.
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLuint tex = 0;
    if (textured) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        // GL's default minifying filter needs mipmaps, and without them the texture would be
        // incomplete and not applied. Nearest sampling with repeat in both directions is set
        // explicitly for the point-sampled comparison.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnable(GL_TEXTURE_2D);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    }
    glBegin(GL_TRIANGLES);
    for (size_t t = 0; t < tris.size() / 3; ++t) {
        const Vertex *v = &tris[3 * t];
        if (!Facing(v))
            continue;
        const uint32_t id = IdColour(t);
        glColor3ub(GLubyte(id >> 16), GLubyte(id >> 8), GLubyte(id));
        for (int k = 0; k < 3; ++k) {
            // Maps the scaled depth to -1 for infinitely far and 1 for the nearest vertex. If the
            // nearest is at cz = -4, a vertex at -5 has the ratio 20 / 25 = 0.8, which gives z =
            // 0.6 and a stored depth of 0.8.
            const float z = 2 * (d.GetSpanTarget().zNearScaled * v[k].depth) / zMax - 1;
            glTexCoord2f(v[k].u, v[k].v);
            // Rows flipped and x mirrored as the device maps them.
            glVertex4f(-v[k].x * v[k].w, -v[k].y * v[k].w, z * v[k].w, v[k].w);
        }
    }
    glEnd();
    std::vector<uint8_t> bgra;
    gl.ReadImage(bgra);
    // The texture belongs to the context, so it has to go before gl.Destroy.
    if (tex)
        glDeleteTextures(1, &tex);
    out.mesa = Reduce(bgra, scale);
    gl.Destroy();
    return out;
}

// Pixels where the two ID renders differ must lie within a pixel of a
// triangle edge in either render.
void ExpectEdgesOnly(const Renders &r, int32_t scale)
{
    // Counts pixels that differ although their 3 x 3 neighbourhood is uniform in both renders;
    // there must be none. Background counts as another colour, so outlines are edges too.
    // Coordinates are clamped, so a pixel at the frame's border is compared with itself instead of
    // reading outside.
    int32_t covered = 0, differ = 0, inside = 0;
    auto at = [&](const std::vector<uint32_t> &img, int32_t x, int32_t y) {
        return img[static_cast<size_t>(std::clamp(y, 0, FRAME_H - 1)) * FRAME_W +
                   std::clamp(x, 0, FRAME_W - 1)];
    };
    for (int32_t y = 0; y < FRAME_H; ++y)
        for (int32_t x = 0; x < FRAME_W; ++x) {
            const uint32_t a = at(r.ours, x, y), b = at(r.mesa, x, y);
            covered += a != 0;
            if (a == b)
                continue;
            ++differ;
            // An edge: some neighbour within one pixel has another colour in
            // either render.
            bool edge = false;
            for (int32_t dy = -1; dy <= 1 && !edge; ++dy)
                for (int32_t dx = -1; dx <= 1 && !edge; ++dx)
                    edge = at(r.ours, x + dx, y + dy) != a || at(r.mesa, x + dx, y + dy) != b;
            inside += !edge;
        }
    std::printf("ID render at %dx%d: %d of %d covered pixels differ, all at edges\n", scale, scale, differ,
                covered);
    // The edge test alone would pass on two blank frames, or on a mesh so fine that nearly every
    // pixel touches an edge. Hence a minimum of covered pixels and a limit of a fifth on those
    // that differ: 12000 covered allow at most 2399.
    EXPECT_GT(covered, 10000);
    EXPECT_EQ(inside, 0) << differ << " pixels differ";
    EXPECT_LT(differ, covered / 5);
}

// PSNR over the masked pixels both renders cover.
void ExpectPsnr(const Renders &r, const std::vector<bool> &mask, const std::string &tag)
{
    double sum = 0;
    int64_t n = 0;
    for (size_t i = 0; i < r.ours.size(); ++i) {
        if (!mask[i] || !r.ours[i] || !r.mesa[i])
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double((r.ours[i] >> (8 * c)) & 255) - double((r.mesa[i] >> (8 * c)) & 255);
            sum += d * d;
        }
        // n counts channels, not pixels, so the minimum of 30000 below means more than 10000
        // pixels. It is an ASSERT because the division by n makes no sense on an empty mask.
        n += 3;
    }
    ASSERT_GT(n, 30000);
    // 35 dB corresponds to a mean squared error of about 20.6, or roughly 4.5 levels per channel.
    // The floor of 1e-9 keeps identical frames from dividing by zero; they come out at about 138
    // dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / double(n), 1e-9));
    EXPECT_GE(psnr, 35.0);
    ::testing::Test::RecordProperty("psnr", std::to_string(psnr));
    std::printf("PSNR at %s: %.2f dB\n", tag.c_str(), psnr);
}

// The parameter is the scale, 1 or 2, used in both directions. Skipping in SetUp keeps the test
// body from running, so a machine that cannot create an off-screen context reports a skip and not
// a failure.
class MesaCompare : public ::testing::TestWithParam<int32_t>
{
  protected:
    void SetUp() override
    {
        // Set before the first context is created, since Mesa chooses its driver then. The last
        // argument 0 leaves a value already in the environment alone.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        SMOffscreenGL probe;
        if (!probe.Create(8, 8))
            GTEST_SKIP() << "no off-screen GL context";
    }
};

TEST_P(MesaCompare, IdRenderDiffersOnlyAtEdges)
{
    const int32_t scale = GetParam();
    SMOffscreenGL gl;
    const Renders r = Draw(HeadTriangles(), scale, false, gl);
    const std::string tag = scale == 1 ? "1x1" : "2x2";
    SavePng("render_id_ours_" + tag + ".png", r.ours, FRAME_W, FRAME_H);
    SavePng("render_id_mesa_" + tag + ".png", r.mesa, FRAME_W, FRAME_H);
    ExpectEdgesOnly(r, scale);
}

TEST_P(MesaCompare, PointSampledTextureReaches35dB)
{
    const int32_t scale = GetParam();
    SMOffscreenGL gl;
    const Renders r = Draw(HeadTriangles(), scale, true, gl);
    const std::string tag = scale == 1 ? "1x1" : "2x2";
    SavePng("render_tex_ours_" + tag + ".png", r.ours, FRAME_W, FRAME_H);
    SavePng("render_tex_mesa_" + tag + ".png", r.mesa, FRAME_W, FRAME_H);
    // The mask admits every pixel; ExpectPsnr itself leaves out those that either render did not
    // cover.
    ExpectPsnr(r, std::vector<bool>(r.ours.size(), true), tag);
}

INSTANTIATE_TEST_SUITE_P(Scales, MesaCompare, ::testing::Values(1, 2));

// The same comparison through the whole mesh pipeline: world meshes with
// materials, the preview camera's projection, clipping at the near plane.
// The scene holds a textured head, a flat-, a ramp- and a light-space-shaded
// object and a strip that crosses the near plane. The ID render gives every
// triangle a constant material of its own colour; llvmpipe draws the clip
// coordinates of the camera's matrix with the same near and far planes.

using Tri = std::array<float, 15>; // three corners of x, y, z, u, v

void AddBox(std::vector<Tri> &out, float cx, float cy, float cz, float s)
{
    // Six faces, each two triangles wound to face out.
    const float c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const int faces[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6},
                             {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};
    for (const auto &f : faces) {
        // Splits the quad into a fan from its first corner, which keeps the face's winding in both
        // triangles.
        const int order[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
        for (const auto &o : order) {
            Tri t{};
            for (int k = 0; k < 3; ++k) {
                // A slight turn so that three faces show.
                const float x = c[o[k]][0], y = c[o[k]][1], z = c[o[k]][2];
                // A turn about y with cosine 0.8 and sine 0.6, then one about x with about 0.9 and
                // 0.436. Corner (1, 1, 1) goes to roughly (1.4, 0.987, -0.256) before scaling. The
                // texture coordinates use the unturned corner, so they stay 0 or 1.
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
}

// Head: a bumpy ellipsoid 5 units in front of the eye (eye at z = 1).
std::vector<Tri> HeadMesh(int n)
{
    // The surface of HeadTriangles in world coordinates, moved 0.4 to the left and not projected,
    // since here the camera's matrix does that. Each call returns position and texture in the
    // order of a Tri corner, so the copy below needs no rearranging.
    auto at = [&](int r, int s) {
        const float theta = static_cast<float>(M_PI) * r / n;
        const float phi = 2 * static_cast<float>(M_PI) * s / n;
        float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
        radius += 0.05f * std::sin(3 * theta) * std::cos(2 * phi);
        return std::array<float, 5>{
            0.8f * radius * std::sin(theta) * std::sin(phi) - 0.4f, 1.1f * radius * std::cos(theta),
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

// A strip from well in front to behind the eye's near plane, lower left.
std::vector<Tri> NearStrip()
{
    std::vector<Tri> out;
    const int n = 8;
    for (int i = 0; i < n; ++i) {
        // z runs from -3 to 1.2 in steps of 0.525. With the eye at z = 1, the last quad goes from
        // 0.675 to behind the eye, so both renderers have to clip it.
        const float z0 = -3.0f + 4.2f * i / n, z1 = -3.0f + 4.2f * (i + 1) / n;
        const float x0 = -0.9f, x1 = -0.3f, y0 = -0.8f + 0.1f * i / n, y1 = -0.8f + 0.1f * (i + 1) / n;
        const float v0 = float(i) / n, v1 = float(i + 1) / n;
        // Rising slightly toward the eye, facing up toward it.
        out.push_back({x0, y0, z0, 0, v0, x1, y0, z0, 1, v0, x0, y1, z1, 0, v1});
        out.push_back({x1, y0, z0, 1, v0, x1, y1, z1, 1, v1, x0, y1, z1, 0, v1});
    }
    return out;
}

struct SceneObject
{
    std::vector<Tri> tris;
    uint32_t shading; // shading type of its own material
    bool textured;
};

// The order of the objects fixes the ID colours, which number the triangles through the whole
// scene: the head takes 0 to 1151, the boxes 1152 to 1187 in twelves, the strip 1188 to 1203.
// MeshWorld, DrawScene and the tests all count in this order.
std::vector<SceneObject> MeshScene()
{
    std::vector<SceneObject> objects;
    objects.push_back({HeadMesh(24), 2, true});
    std::vector<Tri> flat, ramp, light;
    AddBox(flat, 0.9f, 0.7f, -3.5f, 0.3f);
    AddBox(ramp, 1.0f, -0.2f, -4.0f, 0.35f);
    AddBox(light, 0.7f, -0.9f, -3.0f, 0.25f);
    objects.push_back({flat, 2, false});
    objects.push_back({ramp, 4, false});
    objects.push_back({light, 5, false});
    objects.push_back({NearStrip(), 2, true});
    return objects;
}

struct MeshWorld
{
    CWorldContainer world;
    std::vector<CMeshObject *> meshes;
    std::unique_ptr<CTextureNode> texture;

    // Makes a material, hands it to the world and returns it for use by polygons. The colour is
    // split into fractions, so 0x80 becomes 128 / 255. The texture must exist and carry its name
    // before the call, because it is resolved here at once.
    CMaterialNode *Material(uint32_t shading, uint32_t colour, bool textured)
    {
        auto *m = new CMaterialNode;
        m->SetShadingType(shading);
        m->SetColorA(textured ? 0.0f : 1.0f, float((colour >> 16) & 255) / 255,
                     float((colour >> 8) & 255) / 255, float(colour & 255) / 255);
        m->SetColorB(0, 0, 0, 0);
        m->SetColorC(0, 0, 0, 0);
        m->SetFactorB(0);
        m->SetFactorC(1);
        m->SetTextureName(textured ? "base" : "nothing");
        m->ResolveTexture(texture.get());
        world.AddMaterial(m);
        return m;
    }

    // ID: every triangle its own constant material; otherwise one material
    // per object, of its own shading, textured where it says so.
    explicit MeshWorld(const std::vector<SceneObject> &objects, bool id)
    {
        InstallRenderSystem();
        std::vector<uint8_t> pixels(128 * 128 * 4);
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x) {
                const uint32_t p = TexelAt(x, y);
                std::memcpy(&pixels[4 * (y * 128 + x)], &p, 4);
            }
        texture = std::make_unique<CTextureNode>(128, 128, std::move(pixels));
        texture->SetName("base");
        for (const SceneObject &o : objects) {
            auto *mesh = new CMeshObject;
            world.AddNode(mesh);
            CMaterialNode *shared = id ? nullptr : Material(o.shading, 0x808080, o.textured);
            std::vector<float> points, uvs;
            CMeshPolygon *chain = nullptr, *tail = nullptr;
            for (const Tri &t : o.tris) {
                uint32_t corners[3];
                for (int c = 0; c < 3; ++c) {
                    // Each triangle gets three points of its own, even where neighbours touch, so
                    // the second triangle has indices 3, 4 and 5. Points and texture coordinates
                    // grow in step, which is why the same corners array serves for both.
                    corners[c] = static_cast<uint32_t>(points.size() / 3);
                    points.insert(points.end(), t.begin() + 5 * c, t.begin() + 5 * c + 3);
                    uvs.insert(uvs.end(), t.begin() + 5 * c + 3, t.begin() + 5 * c + 5);
                }
                CMaterialNode *m = id ? Material(2, IdColour(idCount++), false) : shared;
                auto *polygon = new CMeshPolygon(3, true, corners, corners, 7, m, true);
                // Keeping the tail adds each polygon at the end without walking the chain, and the
                // polygons stay in the order of the scene's triangles.
                if (!chain)
                    chain = tail = polygon;
                else
                    tail = tail->Append(polygon);
            }
            mesh->SetVertices(points.data(), static_cast<int32_t>(points.size() / 3));
            mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
            mesh->SetPolygons(chain);
            // The chain is freed right after it has been given to the mesh, so neither chain nor
            // tail may be used beyond this point. For an object without triangles it is null, and
            // deleting that does nothing.
            delete chain;
            mesh->RecomputeBoundingBox();
            mesh->Update();
            meshes.push_back(mesh);
        }
    }
    // Runs on across the objects instead of starting again for each, so that every triangle's
    // number matches the counter in DrawScene. The initializer takes effect before the constructor
    // body although it stands below it.
    size_t idCount = 0;
};

} // namespace

// Draws the scene with the software device and with llvmpipe; ID renders
// when id is set.
Renders DrawScene(const std::vector<SceneObject> &objects, int32_t scale, bool id, SMOffscreenGL &gl)
{
    MeshWorld world(objects, id);
    Renders out;
    CSoftwareDevice d;
    EXPECT_TRUE(d.Init());
    d.SetScale(scale, scale);
    EXPECT_TRUE(d.SetSize(FRAME_W, FRAME_H));
    CCamera camera;
    d.SetCamera(&camera);
    d.Clear(0);
    d.BeginFrame();
    CRenderQueue &queue = d.GetQueue();
    CRenderPool *opaque = queue.NewEntry();
    CRenderPool *transparent = queue.NewEntry();
    transparent->mode = ZRENDER_SORT_DEPTH;
    transparent->flag = 1;
    float view[16];
    // Fills the matrix that the meshes are drawn with and that the GL part applies to the same
    // points, so both renderers start from one camera.
    d.PrepareView(view);
    for (size_t m = 0; m < world.meshes.size(); ++m)
        EXPECT_TRUE(world.meshes[m]->Draw(&d, reinterpret_cast<uintptr_t>(opaque),
                                          reinterpret_cast<uintptr_t>(transparent),
                                          reinterpret_cast<uintptr_t>(view)))
            << "object " << m << " drew nothing";
    d.RenderQueued();
    out.ours.assign(d.GetFrame(), d.GetFrame() + FRAME_W * FRAME_H);

    const int32_t tw = FRAME_W * scale, th = FRAME_H * scale;
    EXPECT_TRUE(gl.Create(tw, th));
    glViewport(0, 0, tw, th);
    glClearColor(0, 0, 0, 0);
    // Here nearer means a smaller depth, GL's usual convention, in line with the z formula further
    // down.
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_DITHER);
    // The world's front faces wind clockwise as seen.
    glEnable(GL_CULL_FACE);
    // GL has to choose the front faces itself, after clipping. The strip has corners behind the
    // eye, where a test on projected corners such as Facing would give no usable sign.
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLuint tex = 0;
    if (!id) {
        std::vector<uint32_t> texels(128 * 128);
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x)
                texels[y * 128 + x] = TexelAt(x, y);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    }
    // The camera's clip space has z from -1 (far) to zNear (near) and -z as
    // w; GL's depth is made linear in 1 / w between the same planes.
    const float n = camera.GetNearDistance() / camera.GetFarDistance();
    // After division by w the depth is a + b / w. At the far plane w = 1 and a + b = 1; at the
    // near plane w = n and the result is -1. For n = 0.01, b is about -0.0202 and a about 1.0202,
    // so w = 0.01 gives 1.0202 - 2.0202 = -1.
    const float b = -2 * n / (1 - n), a = 1 - b;
    size_t idCount = 0;
    for (const SceneObject &o : objects) {
        if (!id && o.textured)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        glBegin(GL_TRIANGLES);
        for (const Tri &t : o.tris) {
            // In the textured render the untextured objects are drawn plain grey. They still have
            // to be drawn because they hide what lies behind them.
            const uint32_t c = id ? IdColour(idCount++) : 0x808080u;
            glColor3ub(GLubyte(c >> 16), GLubyte(c >> 8), GLubyte(c));
            for (int k = 0; k < 3; ++k) {
                const float *p = &t[5 * k];
                float clip[3];
                // The matrix is stored by rows, with the translation in the fourth column. Only
                // three rows are needed, as w is taken from the negated z.
                for (int r = 0; r < 3; ++r)
                    clip[r] = view[4 * r] * p[0] + view[4 * r + 1] * p[1] + view[4 * r + 2] * p[2] +
                              view[4 * r + 3];
                const float w = -clip[2];
                glTexCoord2f(p[3], p[4]);
                glVertex4f(clip[0], clip[1], a * w + b, w);
            }
        }
        glEnd();
    }
    std::vector<uint8_t> bgra;
    gl.ReadImage(bgra);
    if (tex)
        glDeleteTextures(1, &tex);
    out.mesa = Reduce(bgra, scale);
    gl.Destroy();
    return out;
}

// Takes over SetUp, so these tests are skipped under the same condition, and has its own name so
// that they are instantiated separately.
class MesaMeshScene : public MesaCompare
{
};

TEST_P(MesaMeshScene, IdRenderDiffersOnlyAtEdges)
{
    const int32_t scale = GetParam();
    SMOffscreenGL gl;
    const std::vector<SceneObject> objects = MeshScene();
    const Renders r = DrawScene(objects, scale, true, gl);
    const std::string tag = scale == 1 ? "1x1" : "2x2";
    SavePng("scene_id_ours_" + tag + ".png", r.ours, FRAME_W, FRAME_H);
    SavePng("scene_id_mesa_" + tag + ".png", r.mesa, FRAME_W, FRAME_H);
    ExpectEdgesOnly(r, scale);
    // Every object shows in both renders (a culled or wrongly clipped one
    // would otherwise pass as agreement).
    std::vector<uint32_t> ours = r.ours, mesa = r.mesa;
    // Sorted copies let each triangle's colour be looked up by binary search; r itself must keep
    // its pixel order.
    std::sort(ours.begin(), ours.end());
    std::sort(mesa.begin(), mesa.end());
    size_t count = 0;
    for (size_t o = 0; o < objects.size(); ++o) {
        int32_t shownOurs = 0, shownMesa = 0;
        for (size_t t = 0; t < objects[o].tris.size(); ++t, ++count) {
            // A triangle counts as shown if some pixel has exactly its colour. At 2 x 2 a pixel
            // mixed from several triangles generally matches none, so a triangle usually needs a
            // whole pixel to itself. One per object is enough, since back faces and hidden
            // triangles are not expected to show.
            shownOurs += std::binary_search(ours.begin(), ours.end(), IdColour(count));
            shownMesa += std::binary_search(mesa.begin(), mesa.end(), IdColour(count));
        }
        EXPECT_GT(shownOurs, 0) << "object " << o;
        EXPECT_GT(shownMesa, 0) << "object " << o;
    }
}

TEST_P(MesaMeshScene, PointSampledTextureReaches35dB)
{
    const int32_t scale = GetParam();
    const std::vector<SceneObject> objects = MeshScene();
    SMOffscreenGL gl;
    // The ID render goes first to tell which triangle owns each pixel, and the same scene is then
    // drawn with its materials. Both calls can share gl because DrawScene destroys the context
    // before it returns.
    const Renders ids = DrawScene(objects, scale, true, gl);
    const Renders r = DrawScene(objects, scale, false, gl);
    const std::string tag = scale == 1 ? "1x1" : "2x2";
    SavePng("scene_tex_ours_" + tag + ".png", r.ours, FRAME_W, FRAME_H);
    SavePng("scene_tex_mesa_" + tag + ".png", r.mesa, FRAME_W, FRAME_H);
    // Only pixels both ID renders give wholly to one textured triangle:
    // the other objects' shading has no reference here.
    std::vector<uint32_t> textured;
    size_t count = 0;
    for (const SceneObject &o : objects)
        for (size_t t = 0; t < o.tris.size(); ++t, ++count)
            if (o.textured)
                textured.push_back(IdColour(count));
    std::sort(textured.begin(), textured.end());
    std::vector<bool> mask(r.ours.size());
    // Equal colours in both ID renders rule out pixels along edges where the renderers disagree,
    // and the lookup rules out the boxes and the background. What remains is compared by
    // ExpectPsnr, which still demands more than 10000 such pixels.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] =
            ids.ours[i] == ids.mesa[i] && std::binary_search(textured.begin(), textured.end(), ids.ours[i]);
    ExpectPsnr(r, mask, tag);
}

INSTANTIATE_TEST_SUITE_P(Scales, MesaMeshScene, ::testing::Values(1, 2));

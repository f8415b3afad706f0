// Meshes as the export converts them, drawn with a Gouraud material by the
// software device, beside Mesa's smooth shading of the same triangles: each
// vertex lit by the normal averaged over the faces around its point, the
// colour interpolated across the triangles. A smooth sphere and the built-in
// head must come within 40 dB of it (about 50 and 48 dB); meshes whose edges
// all came out hard light every face on its own and fall to about 30 and
// 20 dB. The frames are kept as PPM files in the build folder.

#include "camera.h"
#include "exporter.h"
#include "materialnode.h"
#include "meshnode.h"
#include "rendersystem.h"
#include "sceneconversion.h"
#include "softwaredevice.h"

#include "smatomicfile.h"
#include "smfile.h"
#include "smglcontext.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t FRAME_W = 320, FRAME_H = 240;

bool LoadBuiltInScene(SMScene &scene)
{
    const std::string path = std::string(SM_TEST_SOURCE_DIR) + "/data/Data/0.dat";
    SMFile file;
    uint32_t version = 0;
    if (!file.Open(path.c_str(), "rb") || !ReadU32(&file, version))
        return false;
    SMMemoryStream block;
    if (block.LoadFromStream(&file) != SM_OK || (block.IsCompressed() && !block.Decompress()))
        return false;
    block.SetPosition(0);
    SMSOLHandler handler;
    return handler.LoadFromStream(&block, &scene) == SM_OK;
}

// A sphere of quads with a triangle fan at each pole, wound as the
// program's head is.
void BuildSphere(SMPolygonMesh &mesh, int rings, int segments)
{
    const float pi = 3.14159265f;
    mesh.AddVertex(SMVector3(0, 1, 0));
    for (int r = 1; r < rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = 2 * pi * float(s) / float(segments);
            mesh.AddVertex(
                SMVector3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)));
        }
    }
    mesh.AddVertex(SMVector3(0, -1, 0));
    const int south = 1 + (rings - 1) * segments;
    auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; ++s) {
        mesh.AddTriangle(0, at(1, s + 1), at(1, s));
        for (int r = 1; r + 1 < rings; ++r)
            mesh.AddQuad(at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s));
        mesh.AddTriangle(south, at(rings - 1, s), at(rings - 1, s + 1));
    }
    for (int p = 0; p < mesh.GetPolygonCount(); ++p)
        for (int c = 0; c < mesh.GetPolygon(p)->GetCornerCount(); ++c)
            mesh.GetPolygon(p)->SetUV(c, 0, {0.5f, 0.5f});
}

// The model mesh through the export's own converter, every triangle given
// the material, its points moved so that the mesh's box is centred at
// (0, 0, -4) and its widest side is 2.2 (z of the model is mirrored by the
// conversion; turned half round so that the model's front faces the eye).
std::unique_ptr<CMeshNode> ConvertMesh(SMPolygonMesh &model, CMaterialNode *material)
{
    CMeshConverter converter;
    CExtractContext context;
    CSceneObjectList list;
    CSceneObjectRef entry(model.GetName().c_str(), &model, nullptr);
    auto node = std::make_unique<CMeshNode>();
    EXPECT_TRUE(converter.ConvertObject(context, list, entry, node.get(), nullptr));
    const int32_t count = node->GetVertexCount();
    float *points = node->GetLiveVertices();
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], points[3 * i + k]);
            hi[k] = std::max(hi[k], points[3 * i + k]);
        }
    const float side = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int32_t i = 0; i < count; ++i) {
        float *p = points + 3 * i;
        const float x = (p[0] - 0.5f * (lo[0] + hi[0])) * 2.2f / side;
        const float y = (p[1] - 0.5f * (lo[1] + hi[1])) * 2.2f / side;
        const float z = (p[2] - 0.5f * (lo[2] + hi[2])) * 2.2f / side;
        p[0] = -x;
        p[1] = y;
        p[2] = -z - 4.0f;
    }
    for (int32_t t = 0; t < node->GetPolygonCount(); ++t)
        node->GetPolygons()[t].Material = material;
    node->RecomputeBoundingBox();
    node->Update();
    return node;
}

std::unique_ptr<CMaterialNode> Material(uint32_t shading)
{
    auto material = std::make_unique<CMaterialNode>();
    material->SetShadingType(shading);
    material->SetColorA(0, 0, 0, 0);
    material->SetColorB(1, 0.9f, 0.75f, 0.6f);
    material->SetColorC(0, 0, 0, 0);
    material->SetFactorB(0);
    material->Update();
    return material;
}

void SavePpm(const std::string &name, const std::vector<uint32_t> &px)
{
    SMAtomicFile out;
    if (!out.Begin(std::string(SM_TEST_OUTPUT_DIR) + "/" + name))
        return;
    std::fprintf(out.GetStream(), "P6\n%d %d\n255\n", FRAME_W, FRAME_H);
    for (uint32_t p : px) {
        const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, out.GetStream());
    }
    out.Commit();
}

struct Renders
{
    std::vector<uint32_t> ours, mesa;
};

// The mesh drawn by the software device through the mesh pipeline, and by
// llvmpipe from the same clip coordinates with smooth vertex colours: the
// material's diffuse colour times the light's cosine on the normal averaged
// over the faces at each point.
Renders Draw(CMeshNode &mesh, const CMaterialNode &material, SMOffscreenGL &gl)
{
    Renders out;
    CSoftwareDevice d;
    EXPECT_TRUE(d.Init());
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
    d.PrepareView(view);
    EXPECT_TRUE(mesh.Draw(&d, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                          reinterpret_cast<uintptr_t>(view)));
    d.RenderQueued();
    out.ours.assign(d.GetFrame(), d.GetFrame() + FRAME_W * FRAME_H);

    // Smooth normals by point, and the light the pipeline uses: the default
    // camera puts it at (0, 600, 3000), far away up and behind the eye.
    const float *p = mesh.GetVertices();
    const int32_t points = mesh.GetVertexCount();
    std::vector<float> normals(static_cast<size_t>(points) * 3, 0.0f);
    auto corner = [&](const CMeshTriangle &t, int c) { return p + 3 * t.Index[c]; };
    for (int32_t i = 0; i < mesh.GetPolygonCount(); ++i) {
        const CMeshTriangle &t = mesh.GetPolygons()[i];
        const float *a = corner(t, 0), *b = corner(t, 1), *c = corner(t, 2);
        const float e[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        const float f[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        float n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length <= 0)
            continue;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                normals[3 * t.Index[k] + j] += n[j] / length;
    }
    const float lightLength = std::sqrt(600.0f * 600.0f + 3000.0f * 3000.0f);
    const float light[3] = {0, 600.0f / lightLength, 3000.0f / lightLength};
    const float *diffuse = material.GetColorB();

    EXPECT_TRUE(gl.Create(FRAME_W, FRAME_H));
    glViewport(0, 0, FRAME_W, FRAME_H);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_DITHER);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glShadeModel(GL_SMOOTH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float n = camera.GetNearDistance() / camera.GetFarDistance();
    const float b = -2 * n / (1 - n), a = 1 - b;
    glBegin(GL_TRIANGLES);
    for (int32_t i = 0; i < mesh.GetPolygonCount(); ++i) {
        const CMeshTriangle &t = mesh.GetPolygons()[i];
        for (int k = 0; k < 3; ++k) {
            const float *v = corner(t, k);
            float normal[3];
            std::copy(&normals[3 * t.Index[k]], &normals[3 * t.Index[k]] + 3, normal);
            const float length =
                std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            const float cosine =
                length > 0
                    ? std::max(0.0f,
                               (normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2]) / length)
                    : 0.0f;
            glColor3f(diffuse[1] * cosine, diffuse[2] * cosine, diffuse[3] * cosine);
            float clip[3];
            for (int r = 0; r < 3; ++r)
                clip[r] =
                    view[4 * r] * v[0] + view[4 * r + 1] * v[1] + view[4 * r + 2] * v[2] + view[4 * r + 3];
            const float w = -clip[2];
            glVertex4f(clip[0], clip[1], a * w + b, w);
        }
    }
    glEnd();
    std::vector<uint8_t> bgra;
    gl.ReadImage(bgra);
    out.mesa.resize(static_cast<size_t>(FRAME_W) * FRAME_H);
    for (size_t i = 0; i < out.mesa.size(); ++i)
        out.mesa[i] = (bgra[4 * i] | bgra[4 * i + 1] << 8 | bgra[4 * i + 2] << 16) & 0x00FFFFFFu;
    gl.Destroy();
    return out;
}

// PSNR over the pixels both renders cover.
double Psnr(const Renders &r)
{
    double sum = 0;
    int64_t count = 0;
    for (size_t i = 0; i < r.ours.size(); ++i) {
        if (!r.ours[i] || !r.mesa[i])
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double((r.ours[i] >> (8 * c)) & 255) - double((r.mesa[i] >> (8 * c)) & 255);
            sum += d * d;
        }
        count += 3;
    }
    EXPECT_GT(count, 3 * 8000) << "too little of the mesh in view";
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / double(std::max<int64_t>(count, 1)), 1e-9));
}

class GouraudShading : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // As the plug-in starts it: the shading ramps' tables are made here.
        InstallRenderSystem();
        GetRenderSystem().Init();
        SMOffscreenGL probe;
        if (!probe.Create(8, 8))
            GTEST_SKIP() << "no off-screen GL context";
    }
};

TEST_F(GouraudShading, ConvertedMeshesComeCloseToSmoothShading)
{
    SMScene scene;
    ASSERT_TRUE(LoadBuiltInScene(scene));
    SMPolygonMesh *head = scene.FindMesh("Geo_Human");
    ASSERT_NE(head, nullptr);
    SMScene own;
    auto *sphere = new SMPolygonMesh(&own);
    sphere->SetName("Sphere");
    BuildSphere(*sphere, 16, 24);

    struct Case
    {
        const char *Name;
        SMPolygonMesh *Model;
        double Bound;
    } cases[] = {{"sphere", sphere, 40.0}, {"head", head, 40.0}};
    std::unique_ptr<CMaterialNode> gouraud = Material(ZWORLD_SHADING_GOURAUD);
    for (const Case &c : cases) {
        std::unique_ptr<CMeshNode> mesh = ConvertMesh(*c.Model, gouraud.get());
        SMOffscreenGL gl;
        const Renders r = Draw(*mesh, *gouraud, gl);
        SavePpm(std::string("gouraud_") + c.Name + "_ours.ppm", r.ours);
        SavePpm(std::string("gouraud_") + c.Name + "_mesa.ppm", r.mesa);
        const double psnr = Psnr(r);
        std::printf("Gouraud %s: %.2f dB\n", c.Name, psnr);
        EXPECT_GE(psnr, c.Bound) << c.Name;
    }
}

} // namespace

// The mesh pipeline and the clipper on arbitrary input: the bytes give the
// device's choices, a material, a camera or a raw view matrix, the mesh's
// world matrix, its points, texture coordinates and triangles (indices may
// be out of range), and then raw triangles with raw outcodes for the clipper.
// Floats are taken bit for bit, so zero, NaN, infinities and huge values all
// occur.
#include "fuzzbytes.h"
#include "renderscene.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Making a device's textures costs far more than one input; like a preview
// window, the target keeps one device.
CRecordingDevice &SharedDevice()
{
    static CRecordingDevice device;
    return device;
}

void FuzzMesh(CByteReader &in)
{
    CRenderScene scene(&SharedDevice());
    const uint8_t choices = in.U8();
    scene.device.Bump = choices & 1;
    scene.device.Indexed = choices & 2;
    const bool withUVs = choices & 4;
    const bool rawView = choices & 8;
    const bool rawWorld = choices & 16;
    scene.device.SetZNear(in.F32());

    CTextureSet set;
    const uint8_t textures = in.U8();
    set.Base = textures & 1;
    set.Environment = textures & 2;
    set.Bump = textures & 4;
    CMaterialNode *first = scene.AddMaterial(2 + in.U8() % 4, set, in.F32());
    first->SetFlags(in.U8());
    first->SetFactorF(in.F32());
    CMaterialNode *second = scene.AddMaterial(2 + in.U8() % 4, {}, in.F32());

    if (rawView) {
        for (float &v : scene.view)
            v = in.F32();
    } else {
        scene.camera.SetPosition(in.F32(), in.F32(), in.F32());
        scene.camera.SetDirection(in.F32(), in.F32(), in.F32());
        scene.camera.SetUp(in.F32(), in.F32(), in.F32());
        scene.camera.SetEyePoint(in.F32(), in.F32(), in.F32());
        scene.camera.SetNearDistance(in.F32());
        scene.camera.SetFarDistance(in.F32());
        scene.camera.SetViewSize(in.F32(), in.F32());
        scene.camera.GetViewMatrix(scene.view);
    }

    scene.mesh = new CMeshObject;
    scene.world.AddNode(scene.mesh);
    if (rawWorld) {
        float world[16];
        for (float &v : world)
            v = in.F32();
        scene.mesh->SetMatrix(world);
        CSceneNode::UpdateWorldMatrices(scene.mesh, CMatrix4());
    }
    const uint32_t pointCount = in.U8() % 64;
    std::vector<float> points(pointCount * 3);
    for (float &v : points)
        v = in.F32();
    const uint32_t uvCount = withUVs ? in.U8() % 64 : 0;
    std::vector<float> uvs(uvCount * 2);
    for (float &v : uvs)
        v = in.F32();
    const uint32_t triangleCount = in.U8() % 64;
    CMeshPolygon *chain = nullptr, *tail = nullptr;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        uint32_t corners[3], uvCorners[3];
        for (int c = 0; c < 3; ++c) {
            corners[c] = in.U8() % (pointCount + 2);
            uvCorners[c] = in.U8() % (uvCount + 2);
        }
        const uint8_t which = in.U8();
        auto *polygon = new CMeshPolygon(3, withUVs, corners, uvCorners, which & 7,
                                         which & 8 ? second : (which & 16 ? nullptr : first), true);
        if (!chain)
            chain = tail = polygon;
        else
            tail = tail->Append(polygon);
    }
    if (pointCount)
        scene.mesh->SetVertices(points.data(), static_cast<int32_t>(pointCount));
    if (uvCount)
        scene.mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvCount));
    scene.mesh->SetPolygons(chain);
    delete chain;
    scene.mesh->RecomputeBoundingBox();
    scene.mesh->Update();

    for (int frame = 0; frame < 2; ++frame) {
        scene.BeginFrame();
        scene.Draw();
        if (frame == 0) {
            // The material changes kind between frames.
            first->SetShadingType(2 + in.U8() % 4);
            first->Update();
        }
        scene.device.RenderQueued();
    }
    scene.device.SetCamera(nullptr);
}

void FuzzClipper(CByteReader &in)
{
    CRecordingDevice &device = SharedDevice();
    device.Init();
    device.Batches.clear();
    device.Nodes.clear();
    device.SetZNear(in.F32());
    CRenderPool *layer = device.GetQueue().NewEntry();
    while (!in.Empty()) {
        const uint8_t shape = in.U8();
        const uint32_t n = 3 + shape % 29;
        const uint32_t e = (shape >> 5) & 7;
        // Command words long enough for any block the recorder reads.
        uint32_t *commands = layer->TakeWords(32);
        std::memset(commands, 0, 32 * 4);
        commands[0] = n | e << 5;
        RenderNode *node = layer->Alloc(1);
        layer->Append(node);
        node->commands = commands;
        node->vertices = layer->TakeWords(static_cast<int32_t>(3 * n + e));
        for (uint32_t i = 0; i < 3 * n + e; ++i) {
            const float value = in.F32();
            std::memcpy(&node->vertices[i], &value, 4);
        }
        uint8_t codes[3] = {in.U8(), in.U8(), in.U8()};
        device.GetClipper()->ClipPrimitive(node, codes, layer);
    }
    device.RenderQueued();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    CByteReader in(data + 1, size - 1);
    if (data[0] & 1)
        FuzzClipper(in);
    else
        FuzzMesh(in);
    return 0;
}

#pragma once
// A small world for the mesh pipeline tests: materials, a mesh, textures
// and a recording device looking at it through the default camera (eye at
// z = 1 looking down -z; z between -49 and 0.85 is in front). Its meshes
// draw with the scalar pipeline whatever the processor offers; the vector
// pipelines' tests choose theirs and hold them against it.

#include "camera.h"
#include "materialnode.h"
#include "meshobject.h"
#include "meshpipeline.h"
#include "recordingdevice.h"
#include "rendersystem.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <memory>
#include <string>
#include <vector>

inline CMeshDrawer *CreateScalarPipeline()
{
    return new CMeshRendererX87;
}

struct CTextureSet
{
    bool Base = false;
    bool Environment = false;
    bool Bump = false;
};

inline std::unique_ptr<CTextureNode> TestTexture(const char *name, uint32_t side = 4)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    auto texture = std::make_unique<CTextureNode>(side, side, std::move(pixels));
    texture->SetName(name);
    return texture;
}

struct CRenderScene
{
    CWorldContainer world;
    CMeshObject *mesh = nullptr;
    // A scene makes its own device unless it is handed one that lives longer
    // (the fuzz target keeps one across inputs, as a window keeps its device).
    std::unique_ptr<CRecordingDevice> ownDevice;
    CRecordingDevice &device;
    CCamera camera;
    CRenderQueue &queue = device.GetQueue();
    CRenderPool *opaque = nullptr;
    CRenderPool *transparent = nullptr;
    float view[16];
    std::vector<std::unique_ptr<CTextureNode>> textures;

    explicit CRenderScene(CRecordingDevice *shared = nullptr)
        : ownDevice(shared ? nullptr : new CRecordingDevice), device(shared ? *shared : *ownDevice)
    {
        SetMeshDrawerFactory(CreateScalarPipeline);
        device.Init();
        device.Batches.clear();
        device.Nodes.clear();
        device.SetCamera(&camera);
        device.SetZNear(-0.001f);
        camera.GetViewMatrix(view);
    }

    CMaterialNode *AddMaterial(uint32_t shading, CTextureSet set = {}, float transparency = 0)
    {
        auto *material = new CMaterialNode;
        material->SetShadingType(shading);
        material->SetColorA(0.5f, 0.2f, 0.4f, 0.6f);
        material->SetColorB(1.0f, 0.8f, 0.6f, 0.4f);
        material->SetColorC(0.7f, 1.0f, 0.5f, 0.25f);
        material->SetFactorA(8);
        material->SetFactorB(transparency);
        material->SetFactorC(0.25f);
        material->SetFactorG(0.5f);
        material->SetFactorF(1.0f);
        material->SetTextureName(set.Base ? "base" : "nothing");
        if (set.Environment)
            material->SetThirdTextureName("environment");
        if (set.Bump)
            material->SetSecondTextureName("bump");
        for (const char *name : {"base", "environment", "bump"}) {
            textures.push_back(TestTexture(name));
            material->ResolveTexture(textures.back().get());
        }
        world.AddMaterial(material);
        return material;
    }

    // Triangles given as three points each; all share the material; with
    // uvs each corner gets its own texture coordinate (u = x, v = y).
    void SetMesh(const std::vector<std::vector<float>> &triangles, CMaterialNode *material, bool withUVs,
                 const std::vector<CMaterialNode *> &perTriangle = {})
    {
        mesh = new CMeshObject;
        world.AddNode(mesh);
        std::vector<float> points, uvs;
        CMeshPolygon *chain = nullptr, *tail = nullptr;
        for (size_t t = 0; t < triangles.size(); ++t) {
            uint32_t corners[3], uvCorners[3];
            for (int c = 0; c < 3; ++c) {
                corners[c] = static_cast<uint32_t>(points.size() / 3);
                uvCorners[c] = corners[c];
                for (int k = 0; k < 3; ++k)
                    points.push_back(triangles[t][3 * c + k]);
                uvs.push_back(triangles[t][3 * c]);
                uvs.push_back(triangles[t][3 * c + 1]);
            }
            CMaterialNode *m = perTriangle.empty() ? material : perTriangle[t];
            auto *polygon = new CMeshPolygon(3, withUVs, corners, uvCorners, 7, m, true);
            if (!chain)
                chain = tail = polygon;
            else
                tail = tail->Append(polygon);
        }
        mesh->SetVertices(points.data(), static_cast<int32_t>(points.size() / 3));
        if (withUVs)
            mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
        mesh->SetPolygons(chain);
        delete chain;
        mesh->RecomputeBoundingBox();
        mesh->Update();
    }

    void BeginFrame()
    {
        device.BeginFrame();
        opaque = queue.NewEntry();
        transparent = queue.NewEntry();
        transparent->mode = ZRENDER_SORT_DEPTH;
        transparent->flag = 1;
    }

    bool Draw()
    {
        return mesh->Draw(&device, reinterpret_cast<uintptr_t>(opaque),
                          reinterpret_cast<uintptr_t>(transparent), reinterpret_cast<uintptr_t>(view));
    }
};

// A triangle facing the eye (+z) at depth z, corners (x, y), (x, y + s), (x + s, y).
inline std::vector<float> FacingTriangle(float x, float y, float z, float s = 0.1f)
{
    return {x, y, z, x, y + s, z, x + s, y, z};
}

// The same triangle wound the other way (facing away).
inline std::vector<float> AwayTriangle(float x, float y, float z, float s = 0.1f)
{
    return {x, y, z, x + s, y, z, x, y + s, z};
}

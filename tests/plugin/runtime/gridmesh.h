#pragma once
// A textured grid mesh for the run-time world's tests: n x n quads of two
// triangles each, enough for the mesh writer; uvShift moves the texture
// coordinates only.

#include "meshnode.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

inline CMeshNode *MakeGrid(const char *name, int n, float uvShift = 0.0f)
{
    auto *mesh = new CMeshNode;
    std::vector<float> points;
    std::vector<float> uvs;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            points.insert(points.end(), {float(x) * 0.5f, float(y) * 0.25f, std::sin(float(x * y)) * 0.3f});
            uvs.insert(uvs.end(), {float(x) / n + uvShift, float(y) / n});
        }
    mesh->SetVertices(points.data(), (n + 1) * (n + 1));
    mesh->SetUVs(uvs.data(), (n + 1) * (n + 1));
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *last = nullptr;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * (n + 1) + x);
            const uint32_t t1[] = {a, a + 1, a + static_cast<uint32_t>(n) + 2};
            const uint32_t t2[] = {a, a + static_cast<uint32_t>(n) + 2, a + static_cast<uint32_t>(n) + 1};
            for (const uint32_t *t : {t1, t2}) {
                auto *p = new CMeshPolygon(3, true, t, t, 0, nullptr, true);
                last = last ? last->Append(p) : (chain.reset(p), p);
            }
        }
    mesh->SetPolygons(chain.get());
    mesh->Prepare();
    mesh->SetName(name);
    return mesh;
}

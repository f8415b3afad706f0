#pragma once
// The renderer benches' head: a closed head-like surface (an ellipsoid with a
// nose and brow) textured by longitude and latitude, segments x segments
// quads split into triangles, centred depth units in front of the default
// camera. The benches draw the same head so that their figures compare.

#include "materialnode.h"
#include "meshobject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct CBenchHead
{
    std::vector<float> Points, UVs;
    std::vector<uint32_t> Indices;
    float Depth;

    explicit CBenchHead(int segments = 100, float depth = 5.0f) : Depth(depth)
    {
        const int n = segments;
        for (int r = 0; r <= n; ++r)
            for (int s = 0; s <= n; ++s) {
                const float theta = static_cast<float>(M_PI) * static_cast<float>(r) / n;
                const float phi = 2 * static_cast<float>(M_PI) * static_cast<float>(s) / n;
                float radius = 1 + 0.15f * std::exp(-8 * ((theta - 1.6f) * (theta - 1.6f) + phi * phi));
                radius += 0.05f * std::sin(3 * theta) * std::cos(2 * phi);
                Points.insert(Points.end(), {0.8f * radius * std::sin(theta) * std::sin(phi),
                                             1.1f * radius * std::cos(theta),
                                             -depth + 0.9f * radius * std::sin(theta) * std::cos(phi)});
                UVs.insert(UVs.end(), {static_cast<float>(s) / n, static_cast<float>(r) / n});
            }
        for (int r = 0; r < n; ++r)
            for (int s = 0; s < n; ++s) {
                const uint32_t a = static_cast<uint32_t>(r * (n + 1) + s), b = a + 1;
                const uint32_t c = a + static_cast<uint32_t>(n + 1), d = c + 1;
                Indices.insert(Indices.end(), {a, c, b, b, c, d});
            }
    }
    int32_t VertexCount() const { return static_cast<int32_t>(Points.size() / 3); }
    int32_t TriangleCount() const { return static_cast<int32_t>(Indices.size() / 3); }

    // Vertices, coordinates and one triangle polygon each with the material.
    void FillMesh(CMeshObject *mesh, CMaterialNode *material) const
    {
        mesh->SetVertices(Points.data(), VertexCount());
        mesh->SetUVs(UVs.data(), VertexCount());
        CMeshPolygon *chain = nullptr, *tail = nullptr;
        for (int32_t t = 0; t < TriangleCount(); ++t) {
            const uint32_t *c = &Indices[static_cast<size_t>(t) * 3];
            auto *p = new CMeshPolygon(3, true, c, c, 7, material, true);
            tail = chain ? tail->Append(p) : (chain = p);
        }
        mesh->SetPolygons(chain);
        delete chain;
    }

    // Position, a fixed directional shade and coordinates per vertex, for
    // drawing the same head with GL directly.
    std::vector<float> InterleavedForGL() const
    {
        std::vector<float> vertices;
        for (size_t v = 0; v < Points.size() / 3; ++v) {
            const float *p = &Points[3 * v];
            const float shade = std::max(0.0f, 0.3f * p[0] + 0.4f * p[1] + 0.866f * (p[2] + Depth));
            vertices.insert(vertices.end(),
                            {p[0], p[1], p[2], shade, shade, shade, UVs[2 * v], UVs[2 * v + 1]});
        }
        return vertices;
    }
};

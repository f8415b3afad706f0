#pragma once
// Meshes that the scene tests and the scene benchmark build in memory.

#include "smpolygonmesh.h"

#include <cmath>

// A quad grid over the front of a sphere, like a face: (columns + 1) x
// (rows + 1) vertices, columns x rows quadrilaterals facing outward, texture
// coordinates running 0 .. 1 across the grid.
inline void SMMakeHeadMesh(SMPolygonMesh *mesh, int columns, int rows, float radius = 10.0f)
{
    const float pi = 3.14159265f;
    for (int j = 0; j <= rows; j++) {
        float lat = -pi / 3 + (2 * pi / 3) * static_cast<float>(j) / static_cast<float>(rows);
        for (int i = 0; i <= columns; i++) {
            float lon = -pi / 2 + pi * static_cast<float>(i) / static_cast<float>(columns);
            mesh->AddVertex(SMVector3(radius * std::sin(lon) * std::cos(lat), radius * std::sin(lat),
                                      radius * std::cos(lon) * std::cos(lat)));
        }
    }
    auto at = [columns](int i, int j) { return j * (columns + 1) + i; };
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < columns; i++) {
            SMPolygon *quad = mesh->AddQuad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            const int ci[4] = {i, i + 1, i + 1, i};
            const int cj[4] = {j, j, j + 1, j + 1};
            for (int c = 0; c < 4; c++)
                quad->SetUV(c, 0,
                            SMUV{static_cast<float>(ci[c]) / static_cast<float>(columns),
                                 static_cast<float>(cj[c]) / static_cast<float>(rows)});
        }
    }
}

// A cube of edge 2 about the origin with outward-facing quadrilaterals.
inline void SMMakeCube(SMPolygonMesh *mesh)
{
    for (int i = 0; i < 8; i++)
        mesh->AddVertex(SMVector3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    // Counter-clockwise seen from outside, so that the planes face outward.
    mesh->AddQuad(0, 2, 3, 1); // z = -1
    mesh->AddQuad(4, 5, 7, 6); // z = +1
    mesh->AddQuad(0, 1, 5, 4); // y = -1
    mesh->AddQuad(2, 6, 7, 3); // y = +1
    mesh->AddQuad(0, 4, 6, 2); // x = -1
    mesh->AddQuad(1, 3, 7, 5); // x = +1
}

// An open strip of quadrilaterals in the plane z = 0: 2 (count + 1) vertices.
inline void SMMakeQuadStrip(SMPolygonMesh *mesh, int count)
{
    for (int i = 0; i <= count; i++) {
        mesh->AddVertex(SMVector3(static_cast<float>(i), 0, 0));
        mesh->AddVertex(SMVector3(static_cast<float>(i), 1, 0));
    }
    for (int i = 0; i < count; i++)
        mesh->AddQuad(2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1);
}

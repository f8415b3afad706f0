/*
 * Feeds plain vertex and polygon lists through the reduction engine and collects what is left as
 * plain arrays. The Make functions build a soup, CSoupReducer hands it to the engine in
 * BuildModel, and WriteBack copies the surviving triangles into Result. Each engine triangle keeps
 * a pointer to its source polygon, so the soup must stay alive and unchanged from BuildModel until
 * WriteBack is done.
 */
#pragma once
// A reduction engine fed from a plain polygon soup, with a triangle type
// that carries a material number and texture coordinates, and procedural
// meshes for the reduction tests.

#include "reducer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// UVs is either empty or holds one pair for each entry of Corners, because CSoupTriangle::Init
// looks pairs up by corner number.
struct CSoupPolygon
{
    std::vector<uint32_t> Corners;
    int32_t Material = 0;
    bool Reducible = true;
    // Texture coordinates per corner; empty for none.
    std::vector<std::array<float, 2>> UVs = {};
};

struct CSoup
{
    std::vector<std::array<float, 3>> Vertices;
    std::vector<CSoupPolygon> Polygons;
};

class CSoupTriangle : public PrTriangle
{
  public:
    // The corner numbers count within the source polygon, not within the soup's vertices, so they
    // index UVs directly. The user data is the polygon's address as passed by BuildModel. In a
    // quad split into corners 0, 1, 2 and 0, 2, 3, the second triangle takes UVs 0, 2 and 3.
    void Init(int32_t c0, int32_t c1, int32_t c2, uintptr_t userData) override
    {
        Polygon = reinterpret_cast<const CSoupPolygon *>(userData);
        const int32_t corners[3] = {c0, c1, c2};
        Has = !Polygon->UVs.empty();
        for (int k = 0; k < 3; ++k)
            if (Has) {
                UV[k][0] = Polygon->UVs[static_cast<size_t>(corners[k])][0];
                UV[k][1] = Polygon->UVs[static_cast<size_t>(corners[k])][1];
            }
    }
    bool HasTexCoords() const override { return Has; }
    float GetMaterialChange(const PrTriangle &o) const override { return GetMaterialDifference(o); }
    float GetMaterialDifference(const PrTriangle &o) const override
    {
        // The downcast holds because CreateTriangle makes nothing but CSoupTriangle records. The
        // answer is all or nothing: materials 3 and 4 differ by 1, just as 3 and 300 do.
        return Polygon->Material == static_cast<const CSoupTriangle &>(o).Polygon->Material ? 0.0f : 1.0f;
    }
    void AddTexCoord(int32_t c, float du, float dv) override
    {
        UV[c][0] += du;
        UV[c][1] += dv;
    }
    float GetTexCoord(int32_t c, int32_t k) const override { return UV[c][k]; }
    void SetTexCoord(int32_t c, float u, float v) override
    {
        UV[c][0] = u;
        UV[c][1] = v;
    }

    const CSoupPolygon *Polygon = nullptr;
    bool Has = false;
    // Stays zero for a polygon without coordinates, so WriteBack can read it without asking
    // HasTexCoords.
    float UV[3][2] = {{0, 0}, {0, 0}, {0, 0}};
};

// What a soup reduces to: the remaining triangles' corner positions and
// texture coordinates.
struct CSoupResult
{
    // The three vectors run in parallel, with entry i of each describing the same triangle.
    std::vector<std::array<std::array<float, 3>, 3>> Triangles;
    std::vector<std::array<std::array<float, 2>, 3>> UVs;
    std::vector<int32_t> Materials;
};

class CSoupReducer : public PrReducer
{
  public:
    // The base class gets the size of the derived triangle, since CreateTriangle constructs a
    // whole CSoupTriangle inside one engine record. The soup is kept by reference, so passing a
    // temporary would leave FSoup dangling after the constructor call.
    explicit CSoupReducer(const CSoup &soup, PrParameters *parameters = new PrParameters)
        : PrReducer(parameters, sizeof(CSoupTriangle)), FSoup(soup)
    {
    }
    int32_t GetTriangleTotal() const override { return Fed; }
    PrTriangle *CreateTriangle() override { return new (AllocateTriangleRecord()) CSoupTriangle; }
    bool BuildModel() override
    {
        // Count and map are reset so that a second build does not add to the first one's numbers.
        Fed = 0;
        Map.clear();
        // Map translates soup vertex numbers into engine vertices. It has to be complete before
        // the first polygon, whose corners are looked up through it.
        for (const auto &v : FSoup.Vertices)
            Map.push_back(AddVertex(v[0], v[1], v[2]));
        // Iterating by reference matters: the address of p becomes the triangles' user data, and
        // the address of a loop copy would be invalid by WriteBack.
        for (const CSoupPolygon &p : FSoup.Polygons) {
            AddPolygon(static_cast<int32_t>(p.Corners.size()), p.Corners.data(), Map.data(),
                       reinterpret_cast<uintptr_t>(&p), p.Reducible);
            // A polygon of k corners counts as k - 2 triangles, so a quad adds 2 and MakeGrid(4)
            // with its 16 quads gives 32. Polygons need at least three corners; a single corner
            // would lower the total.
            Fed += static_cast<int32_t>(p.Corners.size()) - 2;
        }
        return BuildResult;
    }
    bool WriteBack() override
    {
        // Starting from an empty result keeps triangles of an earlier run out. When nothing
        // survives, the method returns false.
        Result = CSoupResult();
        for (PrTriangle *t : GetTriangles()) {
            std::array<std::array<float, 3>, 3> tri;
            std::array<std::array<float, 2>, 3> uv;
            for (int k = 0; k < 3; ++k) {
                tri[k] = {t->V[k]->Pos[0], t->V[k]->Pos[1], t->V[k]->Pos[2]};
                uv[k] = {t->GetTexCoord(k, 0), t->GetTexCoord(k, 1)};
            }
            Result.Triangles.push_back(tri);
            Result.UVs.push_back(uv);
            Result.Materials.push_back(static_cast<CSoupTriangle *>(t)->Polygon->Material);
        }
        return !Result.Triangles.empty();
    }

    const CSoup &FSoup;
    int32_t Fed = 0;
    // Set to false, it makes BuildModel report failure although the whole soup has been fed.
    bool BuildResult = true;
    std::vector<PrVertex *> Map;
    CSoupResult Result;
};

// A closed, bumpy sphere-like grid of (rings + 1) x segments vertices with
// a texture seam: the seam column is duplicated with u = 1 beside u = 0.
inline CSoup MakeBumpySphere(int rings, int segments, bool seam = true)
{
    CSoup soup;
    const float pi = 3.14159265f;
    // Column count: one extra column on the seam.
    const int columns = segments + 1;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < columns; ++s) {
            const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
            // The modulo gives the last column exactly the positions of the first. With 8
            // segments, column 8 uses angle 0 rather than a rounded full turn, whose sine would
            // not be exactly zero.
            const float phi = 2 * pi * static_cast<float>(s % segments) / static_cast<float>(segments);
            // The radius stays between 0.9 and 1.1. The second sine vanishes at the poles, so all
            // points of a pole row meet there and one triangle of each quad beside a pole has
            // practically no area.
            const float radius = 1.0f + 0.1f * std::sin(3 * phi) * std::sin(2 * theta);
            soup.Vertices.push_back({radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                                     radius * std::sin(theta) * std::sin(phi)});
        }
    auto at = [columns](int r, int s) { return static_cast<uint32_t>(r * columns + s); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // The column is not wrapped here: with 8 segments the last quad runs from u = 0.875 to
            // 1 instead of back to 0.
            auto uv = [&](int rr, int ss) {
                return std::array<float, 2>{static_cast<float>(ss) / static_cast<float>(segments),
                                            static_cast<float>(rr) / static_cast<float>(rings)};
            };
            CSoupPolygon a, b;
            a.Corners = {at(r, s), at(r + 1, s), at(r + 1, s + 1)};
            b.Corners = {at(r, s), at(r + 1, s + 1), at(r, s + 1)};
            if (seam) {
                a.UVs = {uv(r, s), uv(r + 1, s), uv(r + 1, s + 1)};
                b.UVs = {uv(r, s), uv(r + 1, s + 1), uv(r, s + 1)};
            }
            soup.Polygons.push_back(a);
            soup.Polygons.push_back(b);
        }
    return soup;
}

// A flat n x n grid of quads in the plane z = 0 (each quad one polygon).
inline CSoup MakeGrid(int n, float step = 1.0f)
{
    CSoup soup;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            soup.Vertices.push_back({static_cast<float>(x) * step, static_cast<float>(y) * step, 0});
    // Rows hold n + 1 vertices, so for n = 2 the vertex at x = 1, y = 2 is number 7. The quads
    // below run counter-clockwise seen from positive z.
    auto at = [n](int x, int y) { return static_cast<uint32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            CSoupPolygon p;
            p.Corners = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
            soup.Polygons.push_back(p);
        }
    return soup;
}

// n triangles on one edge, from (0, 0, 0) to (0, 0, 1), like the pages of
// an open book seen from its spine: their third corners lie on a circle.
inline CSoup MakeFan(int n)
{
    CSoup soup;
    soup.Vertices.push_back({0, 0, 0});
    soup.Vertices.push_back({0, 0, 1});
    for (int i = 0; i < n; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        soup.Vertices.push_back({std::cos(angle), std::sin(angle), 0.5f});
        CSoupPolygon p;
        // Every triangle uses vertices 0 and 1, so with n above 2 their edge has more than two
        // triangles.
        p.Corners = {0, 1, static_cast<uint32_t>(2 + i)};
        soup.Polygons.push_back(p);
    }
    return soup;
}

// An open cone of n triangles whose apex (0, 0, 1) they all share.
inline CSoup MakeCone(int n)
{
    CSoup soup;
    soup.Vertices.push_back({0, 0, 1});
    for (int i = 0; i < n; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        soup.Vertices.push_back({std::cos(angle), std::sin(angle), 0});
        CSoupPolygon p;
        // The modulo closes the ring: for n = 6 the last triangle is 0, 6, 1. No triangle covers
        // the base, so each rim edge belongs to one triangle.
        p.Corners = {0, static_cast<uint32_t>(1 + i), static_cast<uint32_t>(1 + (i + 1) % n)};
        soup.Polygons.push_back(p);
    }
    return soup;
}

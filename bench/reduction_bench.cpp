// Polygon reduction beside meshoptimizer's simplifier and CGAL's edge
// collapse (both Debian packages, linked as black boxes) at equal triangle
// counts: 50, 25 and 10 % of the built-in head subdivided to about 50k
// triangles (by midpoints and by Loop's rule) and of a 500k-triangle
// procedural torus. Our plain mode sits beside CGAL with edge-length cost
// and midpoint placement, our weighted mode beside CGAL's volume-preserving
// (Lindstrom-Turk) cost and placement. Counters: triangles left, symmetric
// Hausdorff and RMS surface distance to the input in bounding-box diagonal
// units, from our own sampling below. Texture resampling of 1024x1024 to
// 512x512 sits beside QImage::scaled.
//
// Fans: 250 to 16,000 triangles on one edge, and open cones of as many
// triangles around one apex, halved by both our modes beside meshoptimizer;
// every collapse meets a vertex with many triangles. The time should grow no
// faster than n log n (the best-fitting complexity is reported).
//
// Tangled meshes: 1,000 to 64,000 triangles joining random vertices (a
// damaged or hostile model) reduced to 10 % in both our modes beside
// meshoptimizer. Time should grow about as n log n and the peak of the
// memory taken during the reduction (counter peakMB, every operator new of
// the process counted) linearly.
#include "peakmemory.h"
#include "reducer.h"
#include "resample.h"

#include "smfile.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Edge_length_cost.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_cost.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_placement.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Midpoint_placement.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#include <QImage>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Flat arrays: vertex i occupies Pos[3i] to Pos[3i + 2] and triangle t has the corners Index[3t]
// to Index[3t + 2]. Both sizes stay multiples of three, and every index must be below Vertices().
struct CTriMesh
{
    std::vector<float> Pos;      // x, y, z per vertex
    std::vector<uint32_t> Index; // three per triangle
    size_t Triangles() const { return Index.size() / 3; }
    size_t Vertices() const { return Pos.size() / 3; }
};

// ---------------------------------------------------------------- inputs

// One 1-to-4 midpoint subdivision.
CTriMesh Subdivide(const CTriMesh &in)
{
    // Old vertices keep their numbers and midpoints are appended after them. A single triangle
    // thus becomes 6 vertices and 4 triangles.
    CTriMesh out;
    out.Pos = in.Pos;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mids;
    auto mid = [&](uint32_t a, uint32_t b) {
        // The smaller number goes first, so the edges 3-7 and 7-3 find the same midpoint.
        // Neighbouring triangles therefore share it and no crack opens between them.
        const auto key = std::minmax(a, b);
        auto it = mids.find(key);
        if (it != mids.end())
            return it->second;
        const auto index = static_cast<uint32_t>(out.Pos.size() / 3);
        for (int k = 0; k < 3; ++k)
            out.Pos.push_back(0.5f * (in.Pos[a * 3 + k] + in.Pos[b * 3 + k]));
        mids.emplace(key, index);
        return index;
    };
    for (size_t t = 0; t < in.Triangles(); ++t) {
        const uint32_t a = in.Index[t * 3], b = in.Index[t * 3 + 1], c = in.Index[t * 3 + 2];
        const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        // Three corner triangles and the middle one, each wound like the original, so the facing
        // of the surface is kept.
        out.Index.insert(out.Index.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    return out;
}

// One Loop subdivision: a smooth limit surface instead of flat facets.
// Corners at equal positions are joined first; edges with other than two
// triangles are creases (midpoints, corners on exactly two of them follow
// the crease, others stay).
CTriMesh LoopSubdivide(const CTriMesh &in)
{
    CTriMesh out;
    // Maps each input vertex to its number after joining. Without it, a seam of doubled vertices
    // would look like an open border and be treated as a crease.
    std::vector<uint32_t> weld(in.Vertices());
    {
        std::map<std::array<float, 3>, uint32_t> seen;
        for (size_t i = 0; i < in.Vertices(); ++i) {
            const std::array<float, 3> p{in.Pos[i * 3], in.Pos[i * 3 + 1], in.Pos[i * 3 + 2]};
            // The number offered is the next free one. If the position is already known, emplace
            // leaves the older entry alone, and its number is the one taken over.
            const auto it = seen.emplace(p, static_cast<uint32_t>(out.Vertices()));
            if (it.second)
                out.Pos.insert(out.Pos.end(), p.begin(), p.end());
            weld[i] = it.first->second;
        }
    }
    const size_t vertices = out.Vertices();
    // Opposite holds the third corner of each triangle on the edge, so its length is the number of
    // triangles there: 2 inside a surface, 1 on a border. Index is the number of the new vertex
    // placed on the edge.
    struct Edge
    {
        std::vector<uint32_t> Opposite;
        uint32_t Index = 0;
    };
    std::map<std::pair<uint32_t, uint32_t>, Edge> edges;
    std::vector<std::array<uint32_t, 3>> triangles;
    for (size_t t = 0; t < in.Triangles(); ++t) {
        const std::array<uint32_t, 3> v{weld[in.Index[t * 3]], weld[in.Index[t * 3 + 1]],
                                        weld[in.Index[t * 3 + 2]]};
        // Joining can collapse a thin triangle to fewer than three distinct corners. It is
        // dropped, as it would otherwise enter an edge from a vertex to itself.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
            continue;
        triangles.push_back(v);
        for (int k = 0; k < 3; ++k)
            edges[std::minmax(v[k], v[(k + 1) % 3])].Opposite.push_back(v[(k + 2) % 3]);
    }
    // Every rule below reads the unsmoothed positions from this copy, because out.Pos grows in the
    // edge loop and its old vertices are overwritten in the vertex loop.
    const std::vector<float> old = out.Pos;
    std::vector<std::vector<uint32_t>> neighbours(vertices), creases(vertices);
    // The map holds each edge once, so no neighbour is listed twice, and the number of neighbours
    // is the valence used below.
    for (auto &[key, edge] : edges) {
        neighbours[key.first].push_back(key.second);
        neighbours[key.second].push_back(key.first);
        if (edge.Opposite.size() != 2) {
            creases[key.first].push_back(key.second);
            creases[key.second].push_back(key.first);
        }
        edge.Index = static_cast<uint32_t>(out.Vertices());
        for (int k = 0; k < 3; ++k) {
            // Inside the surface the weights are 3/8 for each end and 1/8 for each opposite
            // corner, which add up to 1. Other edges take the plain midpoint, as there is no
            // single pair of opposite corners.
            const float a = old[key.first * 3 + k], b = old[key.second * 3 + k];
            out.Pos.push_back(edge.Opposite.size() == 2
                                  ? 0.375f * (a + b) + 0.125f * (old[edge.Opposite[0] * 3 + k] +
                                                                 old[edge.Opposite[1] * 3 + k])
                                  : 0.5f * (a + b));
        }
    }
    for (size_t v = 0; v < vertices; ++v) {
        const size_t n = neighbours[v].size();
        if (creases[v].empty() && n >= 3) {
            // The old vertex keeps the weight 1 - n * beta. With six neighbours beta is 1/16 and
            // the vertex keeps 5/8; with three, beta is 3/16 and it keeps 7/16.
            const double beta = n == 3 ? 3.0 / 16 : 3.0 / (8.0 * static_cast<double>(n));
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                for (uint32_t u : neighbours[v])
                    sum += old[u * 3 + k];
                out.Pos[v * 3 + k] =
                    static_cast<float>((1 - static_cast<double>(n) * beta) * old[v * 3 + k] + beta * sum);
            }
        } else if (creases[v].size() == 2) {
            // Three quarters of the vertex and one eighth of each neighbour along the crease, so a
            // border is smoothed as a curve without being pulled in by the surface. Vertices that
            // fit neither branch keep their position.
            for (int k = 0; k < 3; ++k)
                out.Pos[v * 3 + k] = 0.75f * old[v * 3 + k] +
                                     0.125f * (old[creases[v][0] * 3 + k] + old[creases[v][1] * 3 + k]);
        }
    }
    // The triangles recorded here are the ones that filled the edge map, so each lookup finds an
    // existing edge with its new vertex number.
    for (const auto &v : triangles) {
        const uint32_t ab = edges[std::minmax(v[0], v[1])].Index, bc = edges[std::minmax(v[1], v[2])].Index,
                       ca = edges[std::minmax(v[2], v[0])].Index;
        out.Index.insert(out.Index.end(), {v[0], ab, ca, ab, v[1], bc, ca, bc, v[2], ab, bc, ca});
    }
    return out;
}

// The built-in head as it is stored, triangulated.
CTriMesh LoadHead()
{
    // Each failure below returns this mesh still empty. Callers take zero triangles as the sign
    // that the head could not be loaded.
    CTriMesh head;
    SMScene scene;
    const std::string path = std::string(SM_TEST_SOURCE_DIR) + "/data/Data/0.dat";
    SMFile file;
    uint32_t version = 0;
    SMMemoryStream block;
    SMSOLHandler handler;
    // The order follows the file: a leading 32-bit word, which has to be read to get past it, then
    // the block, which is unpacked if it is compressed.
    if (!file.Open(path.c_str(), "rb") || !ReadU32(&file, version) || block.LoadFromStream(&file) != SM_OK ||
        (block.IsCompressed() && !block.Decompress()))
        return head;
    // Back to the start of the block, so the handler reads it from its first byte.
    block.SetPosition(0);
    if (handler.LoadFromStream(&block, &scene) != SM_OK)
        return head;
    // The mesh belongs to the local scene, so positions and corners are copied out before both
    // disappear.
    SMPolygonMesh *source = scene.FindMesh("Geo_Human");
    if (!source)
        return head;
    for (int32_t i = 0; i < source->GetVertexCount(); ++i) {
        const SMVector3 &v = source->GetVertex(i);
        head.Pos.insert(head.Pos.end(), {v.x, v.y, v.z});
    }
    for (int32_t p = 0; p < source->GetPolygonCount(); ++p) {
        SMPolygon *polygon = source->GetPolygon(p);
        // A fan around corner 0: a quad 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2, 3), and a polygon
        // of fewer than three corners adds nothing. The fan is faithful for convex polygons.
        for (int k = 2; k < polygon->GetCornerCount(); ++k)
            head.Index.insert(head.Index.end(), {static_cast<uint32_t>(polygon->GetVertexIndex(0)),
                                                 static_cast<uint32_t>(polygon->GetVertexIndex(k - 1)),
                                                 static_cast<uint32_t>(polygon->GetVertexIndex(k))});
    }
    return head;
}

// The head subdivided to about 50k triangles by midpoints (flat facets: most
// vertices lie exactly in the plane of a stored triangle) and by Loop's rule
// (a smooth surface).
const CTriMesh &HeadMesh()
{
    static const CTriMesh mesh = [] {
        CTriMesh head = LoadHead();
        // Each round multiplies the count by four, so a mesh that starts below 40,000 ends between
        // 40,000 and 159,996. The test against zero stops an empty mesh from looping for ever.
        while (head.Triangles() > 0 && head.Triangles() < 40000)
            head = Subdivide(head);
        return head;
    }();
    return mesh;
}

// Same stopping rule as HeadMesh, but the vertices move at every round, so the two meshes differ
// in shape and not just in where the facets lie. A failed load again gives an empty mesh.
const CTriMesh &SmoothHeadMesh()
{
    static const CTriMesh mesh = [] {
        CTriMesh head = LoadHead();
        while (head.Triangles() > 0 && head.Triangles() < 40000)
            head = LoopSubdivide(head);
        return head;
    }();
    return mesh;
}

// A bumpy torus of 2 x rings x segments triangles, closed and manifold.
const CTriMesh &TorusMesh()
{
    static const CTriMesh mesh = [] {
        CTriMesh torus;
        // 500 * 500 gives 250,000 vertices and 500,000 triangles.
        const int rings = 500, segments = 500;
        const float pi = 3.14159265f;
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                const float u = 2 * pi * static_cast<float>(r) / rings,
                            v = 2 * pi * static_cast<float>(s) / segments;
                // The radius stays between 0.26 and 0.34, well below the ring radius of 1, so the
                // tube never meets itself. The angles have whole-number factors, so the bumps
                // match where the surface closes.
                const float tube =
                    0.3f + 0.03f * std::sin(7 * u) * std::sin(5 * v) + 0.01f * std::sin(31 * u + 17 * v);
                torus.Pos.insert(torus.Pos.end(),
                                 {(1 + tube * std::cos(v)) * std::cos(u),
                                  (1 + tube * std::cos(v)) * std::sin(u), tube * std::sin(v)});
            }
        // The remainders wrap the last ring and segment back to the first, so at(500, 3) is vertex
        // 3. Sharing these vertices is what closes the surface; doubled ones would leave seams.
        auto at = [&](int r, int s) { return static_cast<uint32_t>((r % rings) * segments + s % segments); };
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s)
                torus.Index.insert(torus.Index.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s),
                                                       at(r + 1, s + 1), at(r, s + 1)});
        return torus;
    }();
    return mesh;
}

// ---------------------------------------------------------------- distance

// Nearest-triangle queries over a uniform grid of triangle boxes.
class CSurfaceDistance
{
  public:
    // Keeps a reference to the mesh, which must outlive this object and stay unchanged. Each
    // triangle is entered in every cell that its bounding box touches, so a query may measure one
    // twice, which does not alter the minimum.
    explicit CSurfaceDistance(const CTriMesh &mesh) : FMesh(mesh)
    {
        for (int k = 0; k < 3; ++k) {
            FLo[k] = 3e38f;
            FHi[k] = -3e38f;
        }
        for (size_t i = 0; i < mesh.Vertices(); ++i)
            for (int k = 0; k < 3; ++k) {
                FLo[k] = std::min(FLo[k], mesh.Pos[i * 3 + k]);
                FHi[k] = std::max(FHi[k], mesh.Pos[i * 3 + k]);
            }
        // The lower bound keeps the cell size above zero for a flat mesh, whose box has no volume.
        const double volume =
            std::max(1e-12, static_cast<double>(FHi[0] - FLo[0]) * (FHi[1] - FLo[1]) * (FHi[2] - FLo[2]));
        // The edge is twice that of a cube holding one triangle's share of the volume, so there is
        // about one cell to eight triangles. A unit cube with 8000 triangles gets cells of about
        // 0.1.
        FCell = static_cast<float>(std::cbrt(volume / std::max<size_t>(mesh.Triangles(), 1)) * 2);
        for (int k = 0; k < 3; ++k)
            FCount[k] = std::max(1, static_cast<int>((FHi[k] - FLo[k]) / FCell) + 1);
        FCells.assign(static_cast<size_t>(FCount[0]) * FCount[1] * FCount[2], {});
        for (uint32_t t = 0; t < mesh.Triangles(); ++t) {
            int lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                float a = 3e38f, b = -3e38f;
                for (int c = 0; c < 3; ++c) {
                    a = std::min(a, mesh.Pos[mesh.Index[t * 3 + c] * 3 + k]);
                    b = std::max(b, mesh.Pos[mesh.Index[t * 3 + c] * 3 + k]);
                }
                // A box is enough here: it may claim cells that the triangle misses, which costs
                // time, but it cannot leave out one that the triangle crosses.
                lo[k] = CellOf(a, k);
                hi[k] = CellOf(b, k);
            }
            for (int x = lo[0]; x <= hi[0]; ++x)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int z = lo[2]; z <= hi[2]; ++z)
                        FCells[Cell(x, y, z)].push_back(t);
        }
    }

    // Searches outward from the point's cell in cubic shells and keeps the smallest squared
    // distance. A mesh without triangles would return a huge number, so SurfaceError turns away an
    // empty output first.
    double Distance(const double p[3]) const
    {
        double best = 1e300;
        int c[3];
        // A point outside the grid starts at the nearest border cell. It is at least as far from
        // the unseen cells as a point inside that cell would be, so the stopping rule still holds.
        for (int k = 0; k < 3; ++k)
            c[k] = CellOf(static_cast<float>(p[k]), k);
        const int most = std::max({FCount[0], FCount[1], FCount[2]});
        // A first hit does not end the search, as a neighbouring cell may hold something nearer.
        // With cells of 0.1 and a best distance of 0.15 after shell 1, shell 2 is still searched;
        // then 0.15 is within 0.2 and the loop stops.
        for (int ring = 0; ring <= most; ++ring) {
            for (int x = c[0] - ring; x <= c[0] + ring; ++x)
                for (int y = c[1] - ring; y <= c[1] + ring; ++y)
                    for (int z = c[2] - ring; z <= c[2] + ring; ++z) {
                        // Keeps just the outer shell of the cube, since the inside was covered by
                        // smaller rings. For ring 1 that is 26 of the 27 cells.
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != ring)
                            continue;
                        if (x < 0 || y < 0 || z < 0 || x >= FCount[0] || y >= FCount[1] || z >= FCount[2])
                            continue;
                        for (uint32_t t : FCells[Cell(x, y, z)])
                            best = std::min(best, TriangleDistance2(p, t));
                    }
            // Everything within ring cells of the point has been seen.
            if (best < 1e299 && std::sqrt(best) <= ring * static_cast<double>(FCell))
                break;
        }
        return std::sqrt(best);
    }

  private:
    int CellOf(float v, int k) const
    {
        // The clamp puts the upper face of the box into the last cell and anything outside into a
        // border cell, so the result is a valid index along that axis.
        return std::clamp(static_cast<int>((v - FLo[k]) / FCell), 0, FCount[k] - 1);
    }
    size_t Cell(int x, int y, int z) const
    {
        // x runs fastest and z slowest. With counts of 4, 3 and 2, cell (1, 2, 1) is (1 * 3 + 2) *
        // 4 + 1 = 21 of 0 to 23.
        return (static_cast<size_t>(z) * FCount[1] + y) * FCount[0] + x;
    }
    // Squared distance to the nearest point of triangle t.
    double TriangleDistance2(const double p[3], uint32_t t) const
    {
        // Computed in double although the mesh stores floats, because the products of differences
        // below lose digits through cancellation.
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = FMesh.Pos[FMesh.Index[t * 3] * 3 + k];
            b[k] = FMesh.Pos[FMesh.Index[t * 3 + 1] * 3 + k];
            c[k] = FMesh.Pos[FMesh.Index[t * 3 + 2] * 3 + k];
        }
        auto dot = [](const double *u, const double *v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
        double ab[3], ac[3], ap[3], bp[3], cp[3], q[3];
        for (int k = 0; k < 3; ++k) {
            ab[k] = b[k] - a[k];
            ac[k] = c[k] - a[k];
            ap[k] = p[k] - a[k];
            bp[k] = p[k] - b[k];
            cp[k] = p[k] - c[k];
        }
        // Sets q, the nearest point, as a start plus multiples of two directions. Each branch
        // below calls it exactly once, and q has no value before that.
        auto at = [&](const double *o, const double *d1, double s1, const double *d2, double s2) {
            for (int k = 0; k < 3; ++k)
                q[k] = o[k] + d1[k] * s1 + d2[k] * s2;
        };
        const double d1 = dot(ab, ap), d2 = dot(ac, ap);
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        // These are the unscaled weights of corners c, b and a for the point's projection on the
        // plane. A weight of zero or less means that the projection lies on or beyond the edge
        // facing that corner.
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        // Finds which part of the triangle is nearest: the three corners first, then the edges,
        // then the inside. The order matters, as the edge and inside formulas assume that the
        // earlier cases were ruled out. Along ab, d1 - d3 is the squared length of the edge, which
        // turns d1 into a fraction of it.
        if (d1 <= 0 && d2 <= 0)
            at(a, ab, 0, ac, 0);
        else if (d3 >= 0 && d4 <= d3)
            at(b, ab, 0, ac, 0);
        else if (d6 >= 0 && d5 <= d6)
            at(c, ab, 0, ac, 0);
        else if (vc <= 0 && d1 >= 0 && d3 <= 0)
            at(a, ab, d1 / (d1 - d3), ac, 0);
        else if (vb <= 0 && d2 >= 0 && d6 <= 0)
            at(a, ab, 0, ac, d2 / (d2 - d6));
        else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            // The position along bc, from 0 at b to 1 at c: d4 - d3 is the offset from b measured
            // along bc, and the two terms together are the squared length of that edge.
            const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            double bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
            at(b, bc, w, ac, 0);
        } else {
            // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and the point (0.25, 0.25, 2), the
            // weights are 0.5, 0.25 and 0.25. The nearest point is (0.25, 0.25, 0) and the squared
            // distance is 4.
            const double denom = 1.0 / (va + vb + vc);
            at(a, ab, vb * denom, ac, vc * denom);
        }
        double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        return dot(d, d);
    }

    const CTriMesh &FMesh;
    float FLo[3], FHi[3];
    float FCell;
    int FCount[3];
    std::vector<std::vector<uint32_t>> FCells;
};

// Area-weighted random points on the surface (fixed seed), plus vertices.
std::vector<std::array<double, 3>> Samples(const CTriMesh &mesh, size_t count)
{
    // Entry t is the area of triangles 0 to t together, so the list never falls and can be
    // searched by halving.
    std::vector<double> cumulative;
    double total = 0;
    for (size_t t = 0; t < mesh.Triangles(); ++t) {
        const float *a = &mesh.Pos[mesh.Index[t * 3] * 3], *b = &mesh.Pos[mesh.Index[t * 3 + 1] * 3],
                    *c = &mesh.Pos[mesh.Index[t * 3 + 2] * 3];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                     v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        total += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        cumulative.push_back(total);
    }
    std::vector<std::array<double, 3>> out;
    // The fixed seed makes the sample points, and so the reported errors, repeat from run to run.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    // With no area at all there is nothing to choose from in proportion, and the result is the
    // vertices alone.
    for (size_t i = 0; i < count && total > 0; ++i) {
        // Picks the first triangle whose running total reaches the drawn area. With areas 1 and 3
        // the totals are 1 and 4, so a draw of 2.5 gives triangle 1, which is chosen three times
        // in four.
        const size_t t =
            static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), unit(random) * total) -
                                cumulative.begin());
        double r1 = unit(random), r2 = unit(random);
        // Two free fractions cover a parallelogram. The half outside the triangle is folded back,
        // (0.8, 0.6) becoming (0.2, 0.4), which keeps the points evenly spread.
        if (r1 + r2 > 1) {
            r1 = 1 - r1;
            r2 = 1 - r2;
        }
        // The cap guards against a draw that rounding pushes past the last total, where the search
        // returns one past the end.
        const float *a = &mesh.Pos[mesh.Index[std::min(t, mesh.Triangles() - 1) * 3] * 3];
        const float *b = &mesh.Pos[mesh.Index[std::min(t, mesh.Triangles() - 1) * 3 + 1] * 3];
        const float *c = &mesh.Pos[mesh.Index[std::min(t, mesh.Triangles() - 1) * 3 + 2] * 3];
        out.push_back({a[0] + r1 * (b[0] - a[0]) + r2 * (c[0] - a[0]),
                       a[1] + r1 * (b[1] - a[1]) + r2 * (c[1] - a[1]),
                       a[2] + r1 * (b[2] - a[2]) + r2 * (c[2] - a[2])});
    }
    // Corners are where a reduced surface often strays furthest, and random points hardly ever
    // land exactly on them.
    for (size_t i = 0; i < mesh.Vertices(); ++i)
        out.push_back({mesh.Pos[i * 3], mesh.Pos[i * 3 + 1], mesh.Pos[i * 3 + 2]});
    return out;
}

double Diagonal(const CTriMesh &mesh)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < mesh.Vertices(); ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], static_cast<double>(mesh.Pos[i * 3 + k]));
            hi[k] = std::max(hi[k], static_cast<double>(mesh.Pos[i * 3 + k]));
        }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Symmetric Hausdorff and RMS distance between two surfaces, in units of
// the first one's bounding-box diagonal.
void SurfaceError(const CTriMesh &input, const CTriMesh &output, double &hausdorff, double &rms)
{
    // For an empty output both values stay 0, which means not measured and not a perfect match;
    // the triangle counter tells the two apart.
    hausdorff = rms = 0;
    if (output.Triangles() == 0)
        return;
    // Both directions are needed. If the output lost a piece, its own points still lie near the
    // input, and just the input's points over the gap show the loss.
    const CSurfaceDistance toOutput(output), toInput(input);
    double sum = 0;
    size_t n = 0;
    for (const auto &p : Samples(input, 200000)) {
        const double d = toOutput.Distance(p.data());
        hausdorff = std::max(hausdorff, d);
        sum += d * d;
        ++n;
    }
    for (const auto &p : Samples(output, 200000)) {
        const double d = toInput.Distance(p.data());
        hausdorff = std::max(hausdorff, d);
        sum += d * d;
        ++n;
    }
    // Both figures are divided by the diagonal of the input, never of the output, so different
    // reductions of one mesh stay comparable.
    const double diagonal = Diagonal(input);
    hausdorff /= diagonal;
    rms = std::sqrt(sum / static_cast<double>(n)) / diagonal;
}

// ---------------------------------------------------------------- reducers

class CBenchTriangle : public PrTriangle
{
  public:
    // Nothing is taken over from the source polygon, since the benchmark compares positions alone.
    void Init(int32_t, int32_t, int32_t, uintptr_t) override {}
};

// Feeds a CTriMesh to the reducer and collects the outcome in Result. It keeps a reference to the
// input mesh, which has to live as long as the reducer.
class CBenchReducer : public PrReducer
{
  public:
    CBenchReducer(PrParameters *parameters, const CTriMesh &mesh)
        : PrReducer(parameters, sizeof(CBenchTriangle)), FMesh(mesh)
    {
    }
    int32_t GetTriangleTotal() const override { return static_cast<int32_t>(FMesh.Triangles()); }
    // Builds the triangle in memory that the reducer hands out. The record size given to the base
    // constructor must be that of this very class, or the object would not fit its record.
    PrTriangle *CreateTriangle() override { return new (AllocateTriangleRecord()) CBenchTriangle; }
    bool BuildModel() override
    {
        // Translates the input's vertex numbers into the reducer's vertices. It is filled in input
        // order, so that the corner numbers passed to AddPolygon can index it directly.
        std::vector<PrVertex *> map;
        map.reserve(FMesh.Vertices());
        for (size_t i = 0; i < FMesh.Vertices(); ++i)
            map.push_back(AddVertex(FMesh.Pos[i * 3], FMesh.Pos[i * 3 + 1], FMesh.Pos[i * 3 + 2]));
        for (size_t t = 0; t < FMesh.Triangles(); ++t)
            AddPolygon(3, &FMesh.Index[t * 3], map.data(), 0, true);
        return true;
    }
    bool WriteBack() override
    {
        // The reducer's triangles point at vertices and have no numbers, so corners are numbered
        // by position: equal positions get one number. The positions are then written in that same
        // order, which makes Index and Pos agree.
        Result = CTriMesh();
        PrPointIndex positions(64, 4);
        for (PrTriangle *t : GetTriangles())
            for (int k = 0; k < 3; ++k)
                Result.Index.push_back(static_cast<uint32_t>(
                    positions.InsertOrFind(PrPoint{t->V[k]->Pos[0], t->V[k]->Pos[1], t->V[k]->Pos[2]}, 0)));
        for (int32_t i = 0; i < positions.GetCount(); ++i)
            Result.Pos.insert(Result.Pos.end(),
                              {positions.GetPoint(i).X, positions.GetPoint(i).Y, positions.GetPoint(i).Z});
        return true;
    }
    CTriMesh Result;

  private:
    const CTriMesh &FMesh;
};

CTriMesh ReduceOurs(const CTriMesh &mesh, size_t target, bool weighted, PrBlockKeep *keep = nullptr)
{
    auto *parameters = new PrParameters;
    parameters->SetMode(weighted);
    parameters->AmalgamationDistance = 0;
    parameters->SetTarget(static_cast<int32_t>(target));
    CBenchReducer reducer(parameters, mesh);
    // Null by default. A keep that is passed in must outlive the reducer, which is local to this
    // function.
    reducer.SetBlockKeep(keep);
    reducer.Run();
    return reducer.Result;
}

CTriMesh ReduceMeshopt(const CTriMesh &mesh, size_t target)
{
    CTriMesh out;
    // This simplifier picks among existing vertices and makes no new ones, so the positions are
    // copied whole and only the index list shrinks. Vertices() therefore stays at the input's
    // count.
    out.Pos = mesh.Pos;
    out.Index.resize(mesh.Index.size());
    // The target is given in indices, three per triangle, and 12 is the byte step between
    // positions. The error limit is so large that the count decides when to stop; the result can
    // still stay above the target where no further collapse is possible.
    const size_t count =
        meshopt_simplify(out.Index.data(), mesh.Index.data(), mesh.Index.size(), mesh.Pos.data(),
                         mesh.Vertices(), 12, target * 3, 1e30f, 0, nullptr);
    out.Index.resize(count);
    return out;
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;

// A Surface_mesh can hold only manifold, consistently wound faces. Repair first merges equal
// points and drops degenerate faces, orienting then makes neighbours agree, and only after that
// may the soup be converted. The face count can therefore differ a little from the input's.
SurfaceMesh ToSurfaceMesh(const CTriMesh &mesh)
{
    std::vector<Kernel::Point_3> points;
    std::vector<std::vector<std::size_t>> faces;
    for (size_t i = 0; i < mesh.Vertices(); ++i)
        points.emplace_back(mesh.Pos[i * 3], mesh.Pos[i * 3 + 1], mesh.Pos[i * 3 + 2]);
    for (size_t t = 0; t < mesh.Triangles(); ++t)
        faces.push_back({mesh.Index[t * 3], mesh.Index[t * 3 + 1], mesh.Index[t * 3 + 2]});
    PMP::repair_polygon_soup(points, faces);
    PMP::orient_polygon_soup(points, faces);
    SurfaceMesh out;
    PMP::polygon_soup_to_polygon_mesh(points, faces, out);
    return out;
}

CTriMesh FromSurfaceMesh(const SurfaceMesh &mesh)
{
    CTriMesh out;
    // Vertices are numbered in the order they are visited, which gives the gapless numbering that
    // CTriMesh needs whatever the library's own indices are.
    std::map<SurfaceMesh::Vertex_index, uint32_t> index;
    for (auto v : mesh.vertices()) {
        index[v] = static_cast<uint32_t>(out.Vertices());
        const auto &p = mesh.point(v);
        out.Pos.insert(out.Pos.end(),
                       {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
    }
    for (auto f : mesh.faces())
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            out.Index.push_back(index[v]);
    return out;
}

// Stops when the face count reaches the target.
struct CFaceCountStop
{
    size_t Target;
    template <typename F, typename Profile>
    bool operator()(const F &, const Profile &profile, std::size_t, std::size_t) const
    {
        // Collapsing an inner edge removes two faces, so the count can step over the target: from
        // 102 with a target of 101 it ends at 100.
        return profile.surface_mesh().number_of_faces() <= Target;
    }
};

// The conversions to and from the library's mesh happen in here, so RunCase times them together
// with the collapse.
CTriMesh ReduceCgal(const CTriMesh &mesh, size_t target, bool lindstromTurk)
{
    SurfaceMesh surface = ToSurfaceMesh(mesh);
    const CFaceCountStop stop{target};
    if (lindstromTurk)
        SMS::edge_collapse(surface, stop,
                           CGAL::parameters::get_cost(SMS::LindstromTurk_cost<SurfaceMesh>())
                               .get_placement(SMS::LindstromTurk_placement<SurfaceMesh>()));
    else
        SMS::edge_collapse(surface, stop,
                           CGAL::parameters::get_cost(SMS::Edge_length_cost<SurfaceMesh>())
                               .get_placement(SMS::Midpoint_placement<SurfaceMesh>()));
    // Collapsed elements are just marked as removed until this call compacts the arrays.
    surface.collect_garbage();
    return FromSurfaceMesh(surface);
}

enum class EMethod
{
    OursPlain,
    OursWeighted,
    Meshopt,
    CgalEdgeLength,
    CgalLindstromTurk
};

// The input comes as a function and not as a mesh, so registering a case builds nothing. A mesh is
// made when the first case that uses it runs, and later cases share it.
void RunCase(benchmark::State &state, const CTriMesh &(*input)(), double share, EMethod method)
{
    const CTriMesh &mesh = input();
    if (mesh.Triangles() == 0) {
        state.SkipWithError("input mesh missing");
        return;
    }
    // The fraction is cut off: a quarter of the torus is 125,000 triangles. All methods get the
    // same target, but each may stop slightly off it, so the reached count is reported.
    const auto target = static_cast<size_t>(share * static_cast<double>(mesh.Triangles()));
    CTriMesh out;
    for (auto _ : state) {
        switch (method) {
        case EMethod::OursPlain:
            out = ReduceOurs(mesh, target, false);
            break;
        case EMethod::OursWeighted:
            out = ReduceOurs(mesh, target, true);
            break;
        case EMethod::Meshopt:
            out = ReduceMeshopt(mesh, target);
            break;
        case EMethod::CgalEdgeLength:
            out = ReduceCgal(mesh, target, false);
            break;
        case EMethod::CgalLindstromTurk:
            out = ReduceCgal(mesh, target, true);
            break;
        }
        benchmark::DoNotOptimize(out.Index.data());
    }
    // Results do not vary between repetitions: measure their error once.
    static std::map<std::tuple<const CTriMesh *, double, EMethod>, std::pair<double, double>> errors;
    // The address identifies the input because each mesh is a static object. The share can be
    // compared exactly, as it comes from the same division for every run of a case.
    const auto key = std::make_tuple(&mesh, share, method);
    auto known = errors.find(key);
    if (known == errors.end()) {
        double h = 0, r = 0;
        SurfaceError(mesh, out, h, r);
        known = errors.emplace(key, std::make_pair(h, r)).first;
    }
    const auto [hausdorff, rms] = known->second;
    state.counters["input"] = static_cast<double>(mesh.Triangles());
    state.counters["triangles"] = static_cast<double>(out.Triangles());
    state.counters["hausdorff"] = hausdorff;
    state.counters["rms"] = rms;
}

// ---------------------------------------------------------------- fans

// n triangles on the edge from (0, 0, 0) to (0, 0, 1), or an open cone of n
// triangles around the apex (0, 0, 1); the other corners lie on the unit
// circle.
CTriMesh FanMesh(int n, bool cone)
{
    CTriMesh mesh;
    // The number of the first circle corner: a cone has its apex at 0, the sheets have the two
    // ends of their common edge at 0 and 1.
    const uint32_t ring = cone ? 1 : 2;
    mesh.Pos = cone ? std::vector<float>{0, 0, 1} : std::vector<float>{0, 0, 0, 0, 0, 1};
    for (int i = 0; i < n; ++i) {
        const double angle = 6.283185307179586 * i / n;
        mesh.Pos.insert(mesh.Pos.end(), {static_cast<float>(std::cos(angle)),
                                         static_cast<float>(std::sin(angle)), cone ? 0.0f : 0.5f});
        const auto corner = ring + static_cast<uint32_t>(i);
        // The remainder joins the last corner to the first: for n = 4 the cone has (0, 1, 2), (0,
        // 2, 3), (0, 3, 4) and (0, 4, 1). Its base stays open. The sheets all contain the edge 0-1
        // and share nothing else.
        if (cone)
            mesh.Index.insert(mesh.Index.end(), {0, corner, ring + static_cast<uint32_t>((i + 1) % n)});
        else
            mesh.Index.insert(mesh.Index.end(), {0, 1, corner});
    }
    return mesh;
}

void RunFan(benchmark::State &state, bool cone, EMethod method)
{
    const auto n = static_cast<int>(state.range(0));
    const CTriMesh mesh = FanMesh(n, cone);
    CTriMesh out;
    // The repetitions hand their blocks on, as the levels of one export do.
    PrBlockKeep keep;
    for (auto _ : state) {
        // The kept blocks go to our reducer alone. From the second repetition on it may find
        // blocks left by the one before, so the average leans towards the cost with memory already
        // at hand.
        out = method == EMethod::Meshopt
                  ? ReduceMeshopt(mesh, mesh.Triangles() / 2)
                  : ReduceOurs(mesh, mesh.Triangles() / 2, method == EMethod::OursWeighted, &keep);
        benchmark::DoNotOptimize(out.Index.data());
    }
    // Ties the time to the number of input triangles, which the fitted complexity is expressed in.
    state.SetComplexityN(n);
    state.counters["triangles"] = static_cast<double>(out.Triangles());
}

// ---------------------------------------------------------------- tangles

// n triangles whose corners are random vertices of n / 2 scattered in the
// unit cube (fixed seed): almost no two triangles share a side, and every
// collapse joins unrelated neighbourhoods.
CTriMesh TangledMesh(int n)
{
    CTriMesh mesh;
    // The size is mixed into the seed, so each size has its own mesh and gets the same one in
    // every run.
    std::mt19937 random(20261216u + static_cast<uint32_t>(n));
    // At least three vertices, because with fewer no triangle has three distinct corners and the
    // loop below would never end. At n = 1000 there are 500 vertices, each with six triangle
    // corners on average.
    const auto vertices = static_cast<uint32_t>(std::max(n / 2, 3));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (uint32_t i = 0; i < vertices * 3; ++i)
        mesh.Pos.push_back(unit(random));
    std::uniform_int_distribution<uint32_t> pick(0, vertices - 1);
    while (mesh.Triangles() < static_cast<size_t>(n)) {
        const uint32_t a = pick(random), b = pick(random), c = pick(random);
        // A draw with a repeated corner is thrown away and drawn again, so the mesh has exactly n
        // proper triangles.
        if (a != b && b != c && a != c)
            mesh.Index.insert(mesh.Index.end(), {a, b, c});
    }
    return mesh;
}

void RunTangled(benchmark::State &state, EMethod method)
{
    const auto n = static_cast<int>(state.range(0));
    const CTriMesh mesh = TangledMesh(n);
    const size_t target = mesh.Triangles() / 10;
    CTriMesh out;
    double peak = 0;
    for (auto _ : state) {
        // A new meter for each repetition, read after the reduction has returned. The largest of
        // the readings is reported, not their mean.
        const CPeakMeter meter;
        out = method == EMethod::Meshopt ? ReduceMeshopt(mesh, target)
                                         : ReduceOurs(mesh, target, method == EMethod::OursWeighted);
        benchmark::DoNotOptimize(out.Index.data());
        peak = std::max(peak, meter.Megabytes());
    }
    state.SetComplexityN(n);
    state.counters["triangles"] = static_cast<double>(out.Triangles());
    state.counters["peakMB"] = peak;
}

// Our sampling tool against CGAL's approximate Hausdorff distance, once.
void BM_DistanceCheck(benchmark::State &state)
{
    const CTriMesh &mesh = HeadMesh();
    if (mesh.Triangles() == 0) {
        state.SkipWithError("input mesh missing");
        return;
    }
    // Reduced once, outside the timed loop. Both tools then measure the same pair of meshes, so
    // any difference comes from the measuring alone.
    const CTriMesh out = ReduceOurs(mesh, mesh.Triangles() / 10, false);
    double ours = 0, rms = 0, cgal = 0;
    for (auto _ : state) {
        SurfaceError(mesh, out, ours, rms);
        const SurfaceMesh a = ToSurfaceMesh(mesh), b = ToSurfaceMesh(out);
        // Divided by the same diagonal that SurfaceError uses, so the two counters share a unit.
        // Both methods sample points, so expect close values, not equal ones.
        cgal = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
                   a, b, CGAL::parameters::number_of_points_per_area_unit(4000)) /
               Diagonal(mesh);
    }
    state.counters["ours"] = ours;
    state.counters["cgal"] = cgal;
}
BENCHMARK(BM_DistanceCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResampleImage(benchmark::State &state)
{
    CPixelArray source(1024 * 1024);
    // The multiplication wraps modulo 2^32 and scatters the bits, giving a noise-like image that
    // is the same in every run.
    for (uint32_t i = 0; i < source.size(); ++i)
        source[i] = i * 2654435761u;
    for (auto _ : state) {
        // ResampleImage takes over the array it is given, so each pass needs its own copy, and the
        // copying counts in the time.
        CPixelArray copy = source;
        CPixelArray out = ResampleImage(std::move(copy), 1024, 1024, 512, 512);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ResampleImage)->Unit(benchmark::kMillisecond);

void BM_QImageScaledSmooth(benchmark::State &state)
{
    QImage source(1024, 1024, QImage::Format_ARGB32);
    // y * 1024 + x is the running pixel number, so this is the same image as in BM_ResampleImage.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            source.setPixel(x, y, static_cast<uint32_t>(y * 1024 + x) * 2654435761u);
    for (auto _ : state) {
        // Ignoring the aspect ratio gives exactly 512 x 512, and the smooth mode filters the
        // pixels instead of picking single ones.
        QImage out = source.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_QImageScaledSmooth)->Unit(benchmark::kMillisecond);

// Initialising this constant runs the registrations before main starts, so the cases are known
// when the benchmark library looks for them. The value itself carries nothing.
const int GRegistered = [] {
    struct Input
    {
        const char *Name;
        const CTriMesh &(*Mesh)();
    };
    const Input inputs[] = {
        {"head50k", &HeadMesh}, {"smoothhead50k", &SmoothHeadMesh}, {"torus500k", &TorusMesh}};
    const std::pair<const char *, EMethod> methods[] = {{"OursPlain", EMethod::OursPlain},
                                                        {"CgalEdgeLengthMidpoint", EMethod::CgalEdgeLength},
                                                        {"OursWeighted", EMethod::OursWeighted},
                                                        {"CgalLindstromTurk", EMethod::CgalLindstromTurk},
                                                        {"Meshopt", EMethod::Meshopt}};
    // Three inputs, three shares and five methods make 45 cases, with names such as
    // BM_Reduce/head50k/25/Meshopt that a filter can select. Each runs a single iteration, since
    // one reduction is long enough to time.
    for (const Input &input : inputs)
        for (int percent : {50, 25, 10})
            for (const auto &[name, method] : methods) {
                const std::string label =
                    std::string("BM_Reduce/") + input.Name + "/" + std::to_string(percent) + "/" + name;
                benchmark::RegisterBenchmark(label.c_str(), RunCase, input.Mesh, percent / 100.0, method)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    const std::pair<const char *, EMethod> fanMethods[] = {{"OursPlain", EMethod::OursPlain},
                                                           {"OursWeighted", EMethod::OursWeighted},
                                                           {"Meshopt", EMethod::Meshopt}};
    for (const auto &[name, method] : fanMethods) {
        const std::string label = std::string("BM_ReduceTangled/") + name;
        auto *bench = benchmark::RegisterBenchmark(label.c_str(), RunTangled, method);
        // Doubling from 1000 to 64,000 gives seven sizes, the spread that the complexity fit needs
        // to tell one growth curve from another.
        for (int n = 1000; n <= 64000; n *= 2)
            bench->Arg(n);
        bench->Complexity(benchmark::oAuto)->Unit(benchmark::kMillisecond);
    }
    // Both shapes run with all three methods over seven doubling sizes, and each combination is
    // registered under its own name, so it gets a complexity fit of its own.
    for (bool cone : {false, true})
        for (const auto &[name, method] : fanMethods) {
            const std::string label = std::string("BM_ReduceFan/") + (cone ? "cone/" : "sheets/") + name;
            benchmark::RegisterBenchmark(label.c_str(), RunFan, cone, method)
                ->Arg(250)
                ->Arg(500)
                ->Arg(1000)
                ->Arg(2000)
                ->Arg(4000)
                ->Arg(8000)
                ->Arg(16000)
                ->Complexity(benchmark::oAuto)
                ->Unit(benchmark::kMillisecond);
        }
    return 0;
}();

} // namespace

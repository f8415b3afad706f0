// Generator of the built-in head data. Run by a developer, never by the
// build or the tests: it reads the CC0 reference human (MakeHuman
// community) from Debian's assimp-testmodels, fits the template head to
// it and writes every development file the program's rebuild reads, then
// runs that rebuild to make "0.dat".
//
//   smheadgen <human.zae> <repository data folder>
//
// Frame: metres, x toward the subject's right, y up, z toward the face.
// Everything is mirror-symmetric about x = 0; the right half (+x) is
// built and mirrored.

#include "smbitmap.h"
#include "smbody.h"
#include "smcobhandler.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double HG_PI = 3.14159265358979323846;
// LoadReference compares the input's hash with this digest. The measured heights, ray positions
// and ear points further down are absolute coordinates on that one surface, so a different
// reference needs new measurements as well as a new digest.
constexpr const char *HG_REFERENCE_SHA256 =
    "567a85e7c8023e28626e60ea057da69f83a48364f496854df11901d732ca54c3";

// Besides points and directions, this type carries 2-D values: texture coordinates and fit samples
// sit in x and y with z left at 0. The default constructor gives the origin, which BuildTopology
// uses as a placeholder until a vertex is placed.
struct D3
{
    double x = 0, y = 0, z = 0;
    D3() = default;
    D3(double a, double b, double c) : x(a), y(b), z(c) {}
    D3 operator+(const D3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator-(const D3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator*(double f) const { return {x * f, y * f, z * f}; }
};
double Dot(const D3 &a, const D3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 Cross(const D3 &a, const D3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Len(const D3 &a)
{
    return std::sqrt(Dot(a, a));
}
// The length must not be zero: there is no guard, and a null vector would give infinities or NaNs
// that spread into the mesh.
D3 Unit(const D3 &a)
{
    return a * (1.0 / Len(a));
}
D3 Lerp(const D3 &a, const D3 &b, double t)
{
    return a + (b - a) * t;
}
// A cubic step: 0 up to e0, 1 from e1 on, with zero slope at both ends so that weighted areas
// blend without a crease. Halfway, t = 0.5 gives 0.25 * 2 = 0.5. e0 must differ from e1, and the
// falling ramps below are written as 1 - Smooth(...).
double Smooth(double e0, double e1, double x)
{
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Ends the process with status 1. Being noreturn, it lets callers carry on below a failed test
// without a fallback value, as FirstHit does when there are no hits.
[[noreturn]] void Die(const std::string &text)
{
    std::fprintf(stderr, "smheadgen: %s\n", text.c_str());
    std::exit(1);
}
// Serves both for the generator's own invariants, such as vertex counts and matching loops, and
// for failed writes. It is an ordinary function, so it also works in builds that drop assert.
void Check(bool ok, const std::string &text)
{
    if (!ok)
        Die("check failed: " + text);
}

// ---------------------------------------------------------------------------
// Reference surface

struct Triangle
{
    D3 a, b, c;
};

// Filled once by LoadReference and then only read. Ray casts and closest-point searches scan the
// whole list, so it must be loaded before a vertex is placed.
std::vector<Triangle> GSurface;
std::vector<Triangle> GEyes; // the reference eyeballs, for the photographs

// Hashes the file, imports it and sorts its triangles into GSurface and GEyes. A failed hash, a
// different digest or a failed import ends the program before a file has been written.
void LoadReference(const std::string &path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    // Room for 64 hexadecimal digits and the terminator. The %64s conversion stops at the first
    // blank, so the file name that sha256sum prints after the digest is left in the pipe.
    char digest[65] = {0};
    if (pipe == nullptr || std::fscanf(pipe, "%64s", digest) != 1)
        Die("cannot hash " + path);
    pclose(pipe);
    if (std::string(digest) != HG_REFERENCE_SHA256)
        Die("unexpected reference surface (SHA-256 " + std::string(digest) + ")");
    Assimp::Importer importer;
    // Pre-transforming bakes the node transforms into the vertices, so the loop below can read the
    // meshes directly without walking the node tree. Triangulation leaves points and lines as they
    // are, which is why faces without three indices are skipped.
    const aiScene *scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_PreTransformVertices);
    if (scene == nullptr)
        Die(importer.GetErrorString());
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh *mesh = scene->mMeshes[m];
        // Meshes with "eye" in their name are kept out of GSurface. Rays toward the face therefore
        // don't stop on them, and the lids are placed against the ideal eye sphere instead.
        bool eye = std::string(mesh->mName.C_Str()).find("eye") != std::string::npos;
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            if (mesh->mFaces[f].mNumIndices != 3)
                continue;
            Triangle t;
            D3 *corners[3] = {&t.a, &t.b, &t.c};
            // A triangle is kept only if all three corners lie above 1.33 m. The lowest template
            // ring is cast at 1.405 m, so the cut leaves the neck whole there while dropping the
            // rest of the body from the linear searches.
            bool high = true;
            for (int c = 0; c < 3; c++) {
                // Negating x reverses the winding of the triangles. Nothing later depends on it:
                // Hits accepts either sign of the determinant, and WritePhotographs turns normals
                // toward the camera.
                aiVector3D p = mesh->mVertices[mesh->mFaces[f].mIndices[c]];
                // Mirrored so that +x is the subject's right.
                *corners[c] = D3(-p.x, p.y, p.z);
                high = high && p.y > 1.33f;
            }
            if (high)
                (eye ? GEyes : GSurface).push_back(t);
        }
    }
    std::printf("reference: %zu triangles above the shoulders\n", GSurface.size());
}

// Distances along the ray to every surface hit, nearest first.
std::vector<double> Hits(const D3 &origin, const D3 &direction)
{
    std::vector<double> hits;
    for (const Triangle &t : GSurface) {
        // The Moeller-Trumbore test: u and v are the hit's barycentric weights on b and c, and d
        // is the distance in units of the direction's length. FirstHit and LastHit normalise the
        // direction first, so that d is in metres there.
        D3 e1 = t.b - t.a, e2 = t.c - t.a;
        D3 p = Cross(direction, e2);
        double det = Dot(e1, p);
        // A determinant near zero means that the ray runs parallel to the triangle or the triangle
        // has no area. Skipping it avoids the division below. The absolute value makes front and
        // back faces count alike.
        if (std::fabs(det) < 1e-14)
            continue;
        double inv = 1 / det;
        D3 s = origin - t.a;
        double u = Dot(s, p) * inv;
        if (u < 0 || u > 1)
            continue;
        D3 q = Cross(s, e1);
        double v = Dot(direction, q) * inv;
        if (v < 0 || u + v > 1)
            continue;
        double d = Dot(e2, q) * inv;
        // Hits behind the origin are dropped, so a ray started inside the head sees only the side
        // it points to.
        if (d > 0)
            hits.push_back(d);
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

// Suits origins outside the head, where the nearest hit is the outer skin. The direction may have
// any length but zero, and the text names the ray in the message if it misses, which ends the
// program.
D3 FirstHit(const D3 &origin, const D3 &direction, const char *what)
{
    D3 dir = Unit(direction);
    std::vector<double> hits = Hits(origin, dir);
    if (hits.empty())
        Die(std::string("ray missed the reference surface: ") + what);
    return origin + dir * hits.front();
}

// Suits origins inside the skull: the farthest hit is the outermost skin, whatever inner surfaces
// the ray crosses on its way.
D3 LastHit(const D3 &origin, const D3 &direction, const char *what)
{
    D3 dir = Unit(direction);
    std::vector<double> hits = Hits(origin, dir);
    if (hits.empty())
        Die(std::string("ray missed the reference surface: ") + what);
    return origin + dir * hits.back();
}

// The closest point of a triangle to p.
D3 ClosestOnTriangle(const D3 &p, const Triangle &t)
{
    // Sorts p into one of seven regions by the signs of the dot products: the three corners, the
    // three edges, then the interior. Corners are tested before the edges that meet there, so the
    // edge formulas are reached only with a usable fraction.
    D3 ab = t.b - t.a, ac = t.c - t.a, ap = p - t.a;
    double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return t.a;
    D3 bp = p - t.b;
    double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return t.b;
    // With vc not positive and the projection between a and b, the answer lies on that edge at d1
    // / (d1 - d3). For an edge of length 1 and p projecting a quarter along it, d1 = 0.25 and d3 =
    // -0.75, which gives 0.25.
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return t.a + ab * (d1 / (d1 - d3));
    D3 cp = p - t.c;
    double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return t.c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return t.a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return t.b + (t.c - t.b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Here p projects inside the triangle. The three area terms divided by their sum are the
    // barycentric weights, and a's weight is implied by starting from t.a.
    double denominator = 1 / (va + vb + vc);
    return t.a + ab * (vb * denominator) + ac * (vc * denominator);
}

// Compares squared distances, which gives the same winner without a square root. With an empty
// surface p itself comes back, so RelaxJaw relies on LoadReference having run.
D3 ClosestOnSurface(const D3 &p)
{
    D3 best = p;
    double distance = 1e9;
    for (const Triangle &t : GSurface) {
        D3 q = ClosestOnTriangle(p, t);
        double d = Dot(q - p, q - p);
        if (d < distance) {
            distance = d;
            best = q;
        }
    }
    return best;
}

// Ray along -z from in front of the face at (x, y).
D3 FromFront(double x, double y)
{
    // The origin at z = 0.4 is well in front of the face, whose nose tip lies near z = 0.16, so
    // the first hit is the outer skin.
    return FirstHit(D3(x, y, 0.4), D3(0, 0, -1), "front");
}

// Horizontal ray toward the vertical axis through (0, y, axisZ), azimuth
// measured from +z toward +x.
D3 FromSide(double azimuthDegrees, double y, double axisZ)
{
    // An azimuth of 0 looks at the face, 90 at the subject's right and 180 at the back of the
    // head. For 90 the ray starts at (0.4, y, axisZ) and runs along -x, so its first hit is the
    // outside of the head.
    double a = azimuthDegrees * HG_PI / 180;
    D3 dir(std::sin(a), 0, std::cos(a));
    return FirstHit(D3(0, y, axisZ) + dir * 0.4, dir * -1, "side");
}

// ---------------------------------------------------------------------------
// Template topology

struct Quad
{
    // Indices into Builder::P, counter-clockwise seen from outside the head. Later steps keep this
    // winding when they add or re-route quads.
    std::array<int, 4> v;
    int Kind = 0; // 0 grid, 1 cap, 2 inset, 3 lip seal
};

// Vertices and quads are only appended, so an index stays valid once handed out. The blocks stored
// in Head rely on this: they hold quad indices that must survive the later insets.
struct Builder
{
    std::vector<D3> P;
    std::vector<Quad> Q;

    int Add(const D3 &p)
    {
        P.push_back(p);
        return static_cast<int>(P.size()) - 1;
    }

    // The boundary of a block of quads as an ordered loop of directed
    // edges, in the quads' own winding.
    std::vector<int> Loop(const std::vector<int> &block) const
    {
        // Collects the directed edges of the block. An edge shared by two quads turns up once in
        // each direction and cancels, so what remains is the boundary. Four quads in a row have 16
        // edges, of which 3 shared pairs drop out, leaving a loop of 10.
        std::set<std::pair<int, int>> edges;
        for (int f : block)
            for (int c = 0; c < 4; c++)
                edges.insert({Q[f].v[c], Q[f].v[(c + 1) % 4]});
        std::map<int, int> next;
        for (auto e : edges)
            if (!edges.count({e.second, e.first}))
                next[e.first] = e.second;
        // Starts at the lowest vertex index, since the map is ordered, so the same block gives the
        // same loop on each run. The size limit stops the walk if it fails to come back to its
        // start.
        std::vector<int> loop;
        int start = next.begin()->first, v = start;
        do {
            loop.push_back(v);
            v = next.at(v);
        } while (v != start && loop.size() <= next.size());
        // A block with a hole or of two separate pieces would leave edges unvisited, and the loop
        // would come out shorter than the map.
        Check(loop.size() == next.size(), "block boundary is one loop");
        return loop;
    }

    // Adds one vertex per loop vertex, moves the block onto the new loop
    // and bridges old and new loop with one quad per edge. Answers the new
    // loop, parallel to the old one.
    std::vector<int> Inset(const std::vector<int> &block, std::vector<int> &oldLoop)
    {
        // The new vertices start at the positions of the old ones, so the bridging quads have no
        // area until PlaceFeatures moves them. The loop has to be taken before the block is
        // re-routed, because it describes the edge shared with the surrounding quads.
        oldLoop = Loop(block);
        std::map<int, int> copy;
        std::vector<int> fresh;
        for (int v : oldLoop) {
            copy[v] = Add(P[v]);
            fresh.push_back(copy[v]);
        }
        // Only boundary corners are replaced. A vertex inside the block, such as the middle of the
        // 2 x 2 ear block, keeps its index and is shared as before.
        for (int f : block)
            for (int &v : Q[f].v)
                if (copy.count(v))
                    v = copy[v];
        // The bridge runs u to w, the direction in which the block used that edge before it moved
        // inward. It thus meets the outer neighbour in the opposite direction and keeps the same
        // outward side.
        for (size_t i = 0; i < oldLoop.size(); i++) {
            int u = oldLoop[i], w = oldLoop[(i + 1) % oldLoop.size()];
            Q.push_back({{u, w, copy[w], copy[u]}, 2});
        }
        return fresh;
    }
};

// Index of a grid vertex, equal to its place in Builder::P because the grid is added first.
// Columns wrap both ways, so -1 means 31 and 32 means 0. Column 0 is the middle of the face, 8 the
// subject's right, 16 the back and 24 the left.
int G(int ring, int column)
{
    return ring * 32 + ((column % 32) + 32) % 32;
}
// The column on the other side of the midline: 2 becomes 30 and 10 becomes 22, while 0 and 16 map
// to themselves.
int Mirror(int column)
{
    return (32 - column) % 32;
}

// ---------------------------------------------------------------------------
// The fitted head, in construction numbering.

struct Head
{
    // Indices in this structure are construction numbers. Output uses the final numbers, so they
    // must go through Template::N before they leave the program or index Template::P.
    Builder B;
    // The first index runs from the subject's left to the right, the second from front to back.
    // Its outer rows and columns are vertices of ring 10, not copies, so cap and grid are joined.
    int CapVertex[9][9];
    // Blocks hold quad indices, the loops below vertex indices. In the two-element arrays 0 is the
    // right side (+x) and 1 the left.
    std::vector<int> MouthBlock, EyeBlock[2], EarBlock[2];
    // Entry i of the outer, middle and inner loop belongs to the same spoke, so one index finds
    // the grid vertex, the bulge and the lip edge together.
    std::vector<int> MouthOuter, MouthMiddle, MouthInner; // loops, parallel
    std::vector<int> EyeOuter[2], EyeMiddle[2], EyeInner[2];
    std::vector<int> EarOuter[2], EarInner[2];
};

// The x of the front rays for columns 0 to 6, by ring. Column 0 is 0 throughout, since it is the
// midline.
const double HG_FACE_X[11][7] = {{},
                                 {},
                                 {}, // rings 0-2 are placed otherwise
                                 {0, 0.008, 0.016, 0.024, 0.032, 0.039, 0.045},
                                 {0, 0.008, 0.016, 0.024, 0.031, 0.039, 0.046},
                                 {0, 0.008, 0.016, 0.024, 0.032, 0.042, 0.052},
                                 {0, 0.008, 0.0165, 0.025, 0.034, 0.043, 0.053},
                                 {0, 0.0065, 0.013, 0.022, 0.031, 0.040, 0.051},
                                 {0, 0.005, 0.0105, 0.021, 0.030, 0.039, 0.049},
                                 {0, 0.005, 0.0105, 0.021, 0.030, 0.039, 0.049},
                                 {0, 0.008, 0.016, 0.026, 0.036, 0.046, 0.056}};
// The heights that go with the x table. Rings 4 and 5 lie below and above the lip line at 1.487,
// and rings 8 and 9 below and above the eye, because the mouth and eye blocks are cut from the
// rows between them.
const double HG_FACE_Y[11][7] = {{},
                                 {},
                                 {},
                                 {1.452, 1.452, 1.452, 1.452, 1.452, 1.452, 1.452},
                                 {1.470, 1.471, 1.473, 1.476, 1.479, 1.476, 1.473},
                                 {1.503, 1.503, 1.503, 1.503, 1.503, 1.503, 1.503},
                                 {1.5175, 1.5175, 1.5175, 1.5175, 1.5175, 1.5175, 1.5175},
                                 {1.533, 1.533, 1.533, 1.533, 1.533, 1.533, 1.533},
                                 {1.540, 1.540, 1.540, 1.540, 1.540, 1.540, 1.540},
                                 {1.554, 1.558, 1.564, 1.570, 1.570, 1.566, 1.562},
                                 {1.586, 1.586, 1.588, 1.590, 1.592, 1.594, 1.596}};
// Ring heights at the side of the head. PlaceGrid blends from the face heights to these over
// columns 6 to 10, keeps them to column 12 and then blends toward the back heights, reached at
// column 16.
const double HG_SIDE_Y[11] = {1.405, 1.425, 1.445, 1.460, 1.473, 1.486, 1.503, 1.533, 1.570, 1.595, 1.615};
const double HG_BACK_Y[11] = {1.41, 1.43, 1.45, 1.47, 1.49, 1.51, 1.53, 1.55, 1.57, 1.592, 1.614};
// Directions for columns 7 to 16 on rings 2 to 10. The first seven entries only fill the places of
// the face columns, which are cast from the front or from below.
const double HG_AZIMUTH[17] = {0, 0, 0, 0, 0, 0, 0, 43, 55, 67, 78, 90, 102, 121, 141, 160, 180};
// The x and z of the seven upward rays that find ring 2 under the chin.
const double HG_CHIN[7][2] = {{0, 0.108},     {0.012, 0.105}, {0.023, 0.099}, {0.033, 0.091},
                              {0.042, 0.081}, {0.049, 0.068}, {0.054, 0.055}};

// Eye sphere of the right eye; the left is its mirror.
const D3 HG_EYE_CENTRE(0.0289, 1.5539, 0.1180);
constexpr double HG_EYE_RADIUS = 0.0140;
// The x and y of the inner and outer corner of the right eye. PlaceFeatures draws both lid curves
// from the line between them.
const double HG_CANTHUS_IN[2] = {0.0191, 1.5510};
const double HG_CANTHUS_OUT[2] = {0.0411, 1.5526};
// Height of the line where the lips meet. Much of the code tells upper from lower by comparing y
// with it, so lip vertices must stay off this exact value.
constexpr double HG_SLIT = 1.4870;
// Half the mouth's width: the corners lie at plus and minus this x. BuildFrames finds the corner
// vertices again by comparing with it.
constexpr double HG_LIP_W = 0.0211;

// Height of the eye sphere's front above (x, y), with the radius grown by extra. At the centre,
// with an extra of 0.0004, it gives 0.1180 + 0.0144 = 0.1324. Outside the circle the root is
// clamped to 0 and the plane through the centre results.
double EyeZ(double x, double y, double extra)
{
    double dx = x - HG_EYE_CENTRE.x, dy = y - HG_EYE_CENTRE.y, r = HG_EYE_RADIUS + extra;
    return HG_EYE_CENTRE.z + std::sqrt(std::max(0.0, r * r - dx * dx - dy * dy));
}

D3 MirrorPoint(const D3 &p)
{
    return D3(-p.x, p.y, p.z);
}

// Lays down the connectivity with vertices at the origin; the Place functions fill in positions
// afterwards. The vertex count adds up as 352 for the grid, 49 for the cap, 40 for the eyes, 36
// for the mouth and 16 for the ears, 493 in all.
void BuildTopology(Head &h)
{
    Builder &b = h.B;
    // The grid has to be added before anything else: G, and the later division and remainder by
    // 32, take a vertex index apart into ring and column on that assumption.
    for (int r = 0; r <= 10; r++)
        for (int j = 0; j < 32; j++)
            b.Add(D3());
    // These quads also come first, so quad (r, j) has index r * 32 + j, which gridQuad relies on.
    // The order of corners, along the ring and then up, makes them face outward.
    for (int r = 0; r < 10; r++)
        for (int j = 0; j < 32; j++)
            b.Q.push_back({{G(r, j), G(r, j + 1), G(r + 1, j + 1), G(r + 1, j)}, 0});
    // Crown cap: an 8 x 8 grid whose rim is ring 10.
    for (int a = 0; a <= 8; a++)
        for (int c = 0; c <= 8; c++) {
            // The four sides of the cap walk once round ring 10. The front runs over columns 28 to
            // 4, the right side 4 to 12, the back 12 to 20 and the left 20 to 28, so the corners
            // agree wherever two cases would apply.
            int v;
            if (c == 0)
                v = G(10, 28 + a);
            else if (a == 8)
                v = G(10, 4 + c);
            else if (c == 8)
                v = G(10, 12 + (8 - a));
            else if (a == 0)
                v = G(10, 20 + (8 - c));
            else
                v = -1;
            h.CapVertex[a][c] = v;
        }
    // Fills the inner places that were set to -1 above. They must exist before the cap's quads are
    // built from the table.
    for (int a = 1; a < 8; a++)
        for (int c = 1; c < 8; c++)
            h.CapVertex[a][c] = b.Add(D3());
    for (int a = 0; a < 8; a++)
        for (int c = 0; c < 8; c++)
            b.Q.push_back(
                {{h.CapVertex[a][c], h.CapVertex[a + 1][c], h.CapVertex[a + 1][c + 1], h.CapVertex[a][c + 1]},
                 1});
    auto gridQuad = [](int r, int j) { return r * 32 + ((j % 32) + 32) % 32; };
    // Eyes: row 8, columns 2-6 and 26-30, inset twice, block deleted.
    for (int s = 0; s < 2; s++) {
        for (int k = 0; k < 4; k++)
            h.EyeBlock[s].push_back(gridQuad(8, s == 0 ? 2 + k : 26 + k));
        // The first inset moves the block onto a new loop and the second repeats that with the
        // same block, which gives two nested rings of bridging quads. A row of four quads has a
        // boundary of 10 vertices, so each eye gains 20.
        h.EyeMiddle[s] = b.Inset(h.EyeBlock[s], h.EyeOuter[s]);
        std::vector<int> again;
        h.EyeInner[s] = b.Inset(h.EyeBlock[s], again);
        // The second call computes its outer loop afresh. Copies are numbered in ascending order
        // along the first loop, so the walk starts at the same spoke and runs the same way. The
        // placement code depends on that to use one index for all three loops.
        Check(again == h.EyeMiddle[s], "eye loops line up");
    }
    // Mouth: row 4, columns 28-3, inset twice; the block is the lip seal.
    for (int k = 0; k < 8; k++)
        h.MouthBlock.push_back(gridQuad(4, 28 + k));
    h.MouthMiddle = b.Inset(h.MouthBlock, h.MouthOuter);
    std::vector<int> again;
    h.MouthInner = b.Inset(h.MouthBlock, again);
    Check(again == h.MouthMiddle, "mouth loops line up");
    // The seal keeps its quads, unlike the eye blocks. They close the slit between the lips, and
    // their kind lets LayOut give them a fixed range of polygon numbers.
    for (int f : h.MouthBlock)
        b.Q[f].Kind = 3;
    // Ears: rows 6-7, columns 10-11 and 20-21, inset once.
    for (int s = 0; s < 2; s++) {
        // The 2 x 2 block has 8 boundary vertices and one in the middle, G(7, 11) or G(7, 21). The
        // middle one stays a grid vertex and becomes the floor of the ear in PlaceFeatures.
        int c0 = s == 0 ? 10 : 20;
        for (int r = 6; r <= 7; r++)
            for (int c = c0; c < c0 + 2; c++)
                h.EarBlock[s].push_back(gridQuad(r, c));
        h.EarInner[s] = b.Inset(h.EarBlock[s], h.EarOuter[s]);
    }
    Check(b.P.size() == 493, "493 vertices");
}

// Column of a ring-0..10 grid vertex in the construction numbering.
void PlaceGrid(Head &h)
{
    // Casts columns 0 to 16 and mirrors them, so the two halves match exactly instead of following
    // small asymmetries of the reference.
    std::vector<D3> &P = h.B.P;
    for (int r = 0; r <= 10; r++) {
        for (int j = 0; j <= 16; j++) {
            D3 p;
            if (r <= 1) {
                // The two lowest rings use evenly spaced directions, 360 / 32 = 11.25 degrees per
                // column, with heights blended front to side to back. Ring 0 at column 4 has 45
                // degrees and a height of 1.405 + 0.015 / 2 = 1.4125.
                double az = j * 11.25;
                double front = r == 0 ? 1.405 : 1.428, side = r == 0 ? 1.42 : 1.442,
                       back = r == 0 ? 1.425 : 1.446;
                double y =
                    az <= 90 ? front + (side - front) * az / 90 : side + (back - side) * (az - 90) / 90;
                p = FromSide(az, y, 0.025);
            } else if (j <= 6 && r == 2) {
                // The underside of the chin faces down, where a ray from the front would meet it
                // at a grazing angle or pass it by, so these vertices are cast upward from below.
                p = FirstHit(D3(HG_CHIN[j][0], 1.43, HG_CHIN[j][1]), D3(0, 1, 0), "chin");
            } else if (j <= 6) {
                p = FromFront(HG_FACE_X[r][j], HG_FACE_Y[r][j]);
            } else {
                // Ring 2 has no row in the face table, so 1.445 stands in as its height at the
                // edge of the face.
                double face = r == 2 ? 1.445 : HG_FACE_Y[r][6];
                double y;
                // Blends over four columns, so the heights join at columns 6, 10, 12 and 16. Ring
                // 5 at column 8 is halfway between 1.503 and 1.486, which gives 1.4945.
                if (j <= 10)
                    y = face + (HG_SIDE_Y[r] - face) * (j - 6) / 4.0;
                else if (j <= 12)
                    y = HG_SIDE_Y[r];
                else
                    y = HG_SIDE_Y[r] + (HG_BACK_Y[r] - HG_SIDE_Y[r]) * (j - 12) / 4.0;
                p = FromSide(HG_AZIMUTH[j], y, 0.04);
            }
            // Rays at 180 degrees leave a tiny x because the sine isn't exactly 0. The midline has
            // to be exact: both halves share these vertices, and PerimeterText picks them with x
            // == 0.
            if (j == 0 || j == 16)
                p.x = 0;
            P[G(r, j)] = p;
            P[G(r, Mirror(j))] = MirrorPoint(p);
        }
    }
    // Crown cap: a Coons patch of its rim, lifted in the middle and cast
    // outward from inside the skull.
    for (int a = 1; a <= 4; a++)
        for (int c = 1; c < 8; c++) {
            // Only half the cap is computed, up to its middle row a = 4, and the rest mirrored.
            // Ring 10 has to be placed by then, as the rim supplies the data.
            double s = a / 8.0, t = c / 8.0;
            auto at = [&](int i, int k) { return P[h.CapVertex[i][k]]; };
            // Adds the two straight blends between opposite sides and subtracts the blend of the
            // four corners, which would otherwise count twice. On the rim this gives back the rim
            // itself.
            D3 coons = at(0, c) * (1 - s) + at(8, c) * s + at(a, 0) * (1 - t) + at(a, 8) * t -
                       (at(0, 0) * ((1 - s) * (1 - t)) + at(8, 0) * (s * (1 - t)) + at(0, 8) * ((1 - s) * t) +
                        at(8, 8) * (s * t));
            // Raises the patch by up to 2 cm at its centre, where both sines are 1, and by nothing
            // at the rim. The point only sets the direction of the ray, so this shapes the spacing
            // of the crown's vertices and not its height.
            coons.y += 0.02 * std::sin(HG_PI * s) * std::sin(HG_PI * t);
            D3 centre(0, 1.55, 0.04);
            D3 p = LastHit(centre, coons - centre, "crown");
            if (a == 4)
                p.x = 0;
            P[h.CapVertex[a][c]] = p;
            P[h.CapVertex[8 - a][c]] = MirrorPoint(p);
        }
}

// The jaw and the side of the neck, where rays from the designed
// directions fold quads: relaxed toward the average of their grid
// neighbours, back onto the surface, kept symmetric.
void RelaxJaw(Head &h)
{
    // Runs after PlaceGrid. Vertices are updated in place, so each one already sees the new
    // positions of neighbours handled before it. Rings 0 and 4 and columns 3 and 15 are read but
    // not moved, and hold the area at its edges.
    std::vector<D3> &P = h.B.P;
    for (int iteration = 0; iteration < 30; iteration++)
        for (int r = 1; r <= 3; r++)
            for (int j = 4; j <= 14; j++) {
                D3 average = (P[G(r, j - 1)] + P[G(r, j + 1)] + P[G(r - 1, j)] + P[G(r + 1, j)]) * 0.25;
                // Half a step toward the average evens out the spacing, and the projection puts
                // the vertex back on the skin, which averaging alone would shrink inward.
                D3 p = ClosestOnSurface(Lerp(P[G(r, j)], average, 0.5));
                P[G(r, j)] = p;
                P[G(r, Mirror(j))] = MirrorPoint(p);
            }
}

// Overwrites the grid at the ears and gives the inset vertices their first real positions. It
// needs the placed grid, since the middle eye loop is halfway between a grid vertex and the lid.
void PlaceFeatures(Head &h)
{
    std::vector<D3> &P = h.B.P;
    // Eye lids: the outer loop runs along rings 8 (lower) and 9 (upper);
    // each inner vertex sits at the fraction of its grid column.
    const double fractions[5] = {0.02, 0.27, 0.50, 0.73, 0.98};
    for (size_t i = 0; i < h.EyeOuter[0].size(); i++) {
        int outer = h.EyeOuter[0][i];
        int ring = outer / 32, column = outer % 32;
        // Columns 2 to 6 select the five entries. In the middle f is 0.5, the line between the
        // corners is at 1.5518 and the bulge is 1, so the upper lid lies at 1.5573 and the lower
        // at 1.5479.
        double f = fractions[column - 2];
        double x = HG_CANTHUS_IN[0] + (HG_CANTHUS_OUT[0] - HG_CANTHUS_IN[0]) * f;
        double base = HG_CANTHUS_IN[1] + (HG_CANTHUS_OUT[1] - HG_CANTHUS_IN[1]) * f;
        double bulge = std::pow(std::sin(HG_PI * f), 0.8);
        double y = ring == 9 ? base + 0.0052 * bulge + 0.0003 : base - 0.0036 * bulge - 0.0003;
        // The lid edge floats 0.4 mm in front of the eye sphere, so the eyeball doesn't show
        // through it.
        D3 lid(x, y, EyeZ(x, y, 0.0004));
        P[h.EyeInner[0][i]] = lid;
        D3 mid = Lerp(P[outer], lid, 0.5);
        D3 hit = FromFront(mid.x, mid.y);
        // The fold follows the skin but stays at least 1 mm in front of the lid edge. Where the
        // reference recedes further than that, the fold would otherwise sink behind the lid.
        P[h.EyeMiddle[0][i]] = D3(mid.x, mid.y, std::max(hit.z, lid.z + 0.001));
    }
    for (size_t i = 0; i < h.EyeOuter[0].size(); i++) {
        // The left loops are the mirror images, matched through the grid.
        int outer = h.EyeOuter[0][i];
        // The left loop starts at another spoke and runs the other way round in mirror terms, so
        // the same index would pair the wrong vertices. The partner is found through its grid
        // position.
        int mirrored = G(outer / 32, Mirror(outer % 32));
        auto found = std::find(h.EyeOuter[1].begin(), h.EyeOuter[1].end(), mirrored);
        Check(found != h.EyeOuter[1].end(), "eye loops mirror");
        size_t k = found - h.EyeOuter[1].begin();
        P[h.EyeInner[1][k]] = MirrorPoint(P[h.EyeInner[0][i]]);
        P[h.EyeMiddle[1][k]] = MirrorPoint(P[h.EyeMiddle[0][i]]);
    }
    // Mouth: the outer loop runs along rings 4 (lower) and 5 (upper),
    // columns 28-4.
    for (size_t i = 0; i < h.MouthOuter.size(); i++) {
        int outer = h.MouthOuter[i];
        int ring = outer / 32, column = outer % 32;
        // Shifts the wrapped columns into one run: 28 becomes 0, column 0 becomes 4 and column 4
        // becomes 8. From that f goes from -1 at the left corner over 0 to +1 at the right.
        int k = (column + 4) % 32; // 0 .. 8 from the left corner
        double f = (k - 4) / 4.0;
        double x = HG_LIP_W * f;
        bool upper = ring == 5;
        bool corner = k == 0 || k == 8;
        double sign = upper ? 1 : -1;
        // Upper and lower lip are 0.7 mm apart along the mouth and 0.24 mm at the corners. The gap
        // keeps both edges on their own side of HG_SLIT, which the later tests on y need.
        double lipY = HG_SLIT + sign * (corner ? 0.00012 : 0.00035);
        // The absolute x casts both halves on the right side, so that they match, and the factor
        // 0.98 keeps the ray just inside the corner.
        double surfaceZ = FromFront(std::fabs(x) * 0.98, HG_SLIT + sign * 0.0006).z;
        // The reference's slit gapes at the corners, where a ray below it
        // runs into the mouth: both corner vertices take the lip's front.
        if (corner)
            surfaceZ = std::max(surfaceZ, FromFront(std::fabs(x) * 0.98, HG_SLIT - sign * 0.0006).z);
        P[h.MouthInner[i]] = D3(x, lipY, surfaceZ);
        double bx, by;
        // The offset of 0.0035 reappears in BuildFrames and PerimeterText, where the corner
        // vertices of this loop are recognised by their x to within a millionth. The three places
        // have to change together.
        if (corner) {
            bx = (f < 0 ? -1 : 1) * (HG_LIP_W + 0.0035);
            by = HG_SLIT + sign * 0.0022;
        } else {
            // In the middle of the mouth shape is 1, so the upper bulge lies 9.5 mm above the slit
            // at 1.4965 and the lower 5.9 mm below it at 1.4811. Toward the corners both shrink to
            // 1.2 mm.
            double shape = std::pow(std::max(0.0, 1 - f * f), 0.6);
            bx = x * 1.06;
            by = HG_SLIT + sign * ((upper ? 0.0083 : 0.0047) * shape + 0.0012);
        }
        D3 bulge = FromFront(std::fabs(bx), by);
        P[h.MouthMiddle[i]] = D3(bx, by, bulge.z);
        if (column == 0) {
            P[h.MouthInner[i]].x = 0;
            P[h.MouthMiddle[i]].x = 0;
        }
    }
    // Ears: attachment points by rays along -x, rim and concha as measured.
    const double attach[8][2] = {{1.558, 0.062}, {1.568, 0.043}, {1.556, 0.024}, {1.536, 0.020},
                                 {1.518, 0.026}, {1.500, 0.043}, {1.508, 0.058}, {1.533, 0.064}};
    // Positions of the ear's rim, for the right side, in the same order as the attachment points.
    // They are taken as they stand and not cast onto the reference.
    const double rim[8][3] = {{0.0760, 1.5486, 0.0555}, {0.0813, 1.5571, 0.0427}, {0.0835, 1.5472, 0.0314},
                              {0.0815, 1.5358, 0.0304}, {0.0804, 1.5261, 0.0330}, {0.0770, 1.5095, 0.0427},
                              {0.0725, 1.5180, 0.0500}, {0.0700, 1.5360, 0.0550}};
    // Grid position of each attachment point: top-front, top, top-back,
    // back, bottom-back, bottom, bottom-front, front.
    const int where[8][2] = {{8, 10}, {8, 11}, {8, 12}, {7, 12}, {6, 12}, {6, 11}, {6, 10}, {7, 10}};
    for (int k = 0; k < 8; k++) {
        int v = G(where[k][0], where[k][1]);
        D3 p = FirstHit(D3(0.3, attach[k][0], attach[k][1]), D3(-1, 0, 0), "ear");
        // This point is fixed and not cast, because it serves as the ear reference: it becomes
        // final vertex 149 and its mirror 138. The midpoint of the two, (0, 1.533, 0.064), is the
        // origin of everything written.
        if (k == 7)
            p = D3(0.068, 1.533, 0.064);
        P[v] = p;
        P[G(where[k][0], Mirror(where[k][1]))] = MirrorPoint(p);
        for (int s = 0; s < 2; s++) {
            // Finds the loop position by vertex index, as the loop's starting point and direction
            // come from Builder::Loop and differ from the order of these tables.
            int target = s == 0 ? v : G(where[k][0], Mirror(where[k][1]));
            auto found = std::find(h.EarOuter[s].begin(), h.EarOuter[s].end(), target);
            Check(found != h.EarOuter[s].end(), "ear loop");
            D3 r(rim[k][0], rim[k][1], rim[k][2]);
            P[h.EarInner[s][found - h.EarOuter[s].begin()]] = s == 0 ? r : MirrorPoint(r);
        }
    }
    // The vertex in the middle of the ear block, set deeper than the rim to form the hollow of the
    // ear.
    P[G(7, 11)] = D3(0.0679, 1.5358, 0.0427);
    P[G(7, 21)] = MirrorPoint(P[G(7, 11)]);
    // Reference vertices: the nose dorsum at the height of the ear points.
    P[G(7, 0)].y = 1.533;
    P[G(7, 0)].x = 0;
}

// ---------------------------------------------------------------------------
// Final numbering

struct Template
{
    // Filled in two steps: Number supplies positions and the index map, LayOut the polygons and
    // their texture coordinates. P and F use final numbers, while H keeps the construction
    // numbers.
    std::vector<D3> P;                 // 493 positions
    std::vector<std::array<int, 4>> F; // 468 quads
    std::vector<std::array<D3, 4>> UV; // per corner (z unused)
    std::vector<int> OldToNew;         // construction -> final vertex
    Head H;
    int N(int constructionVertex) const { return OldToNew[constructionVertex]; }
};

void Number(Template &t)
{
    Head &h = t.H;
    std::vector<int> order;
    for (int r = 1; r <= 10; r++)
        for (int j = 0; j < 32; j++)
            order.push_back(G(r, j));
    for (int a = 1; a < 8; a++)
        for (int c = 1; c < 8; c++)
            order.push_back(h.CapVertex[a][c]);
    for (int s = 0; s < 2; s++) {
        for (int v : h.EyeMiddle[s])
            order.push_back(v);
        for (int v : h.EyeInner[s])
            order.push_back(v);
    }
    for (int v : h.MouthMiddle)
        order.push_back(v);
    for (int v : h.MouthInner)
        order.push_back(v);
    for (int s = 0; s < 2; s++)
        for (int v : h.EarInner[s])
            order.push_back(v);
    Check(order.size() == 461, "461 head vertices");
    // Exchanges two entries and leaves the rest in place. G(7, 0) would come out as (7 - 1) * 32 =
    // 192; after the exchange it is 166, and the vertex that held 166 is 192. Later code uses 166,
    // 149 and 138 as literal numbers.
    auto swapTo = [&](int construction, int index) {
        auto found = std::find(order.begin(), order.end(), construction);
        std::iter_swap(found, order.begin() + index);
    };
    swapTo(G(7, 0), 166);
    swapTo(G(7, 10), 149);
    swapTo(G(7, 22), 138);
    // The lowest neck ring goes last, as 461 to 492. BuildFrames stops before it, so the open rim
    // doesn't move in a morph, and the neck base of level 0 reads it by those numbers.
    for (int j = 0; j < 32; j++)
        order.push_back(G(0, j));
    t.OldToNew.assign(493, -1);
    // The order lists the construction number for each final one, and this loop inverts it.
    for (size_t i = 0; i < order.size(); i++)
        t.OldToNew[order[i]] = static_cast<int>(i);
    t.P.resize(493);
    for (int i = 0; i < 493; i++)
        t.P[i] = h.B.P[order[i]];
}

// ---------------------------------------------------------------------------
// Texture layout

struct Layout
{
    // One entry more than there are columns: the chart is cut open along column 16, which
    // therefore appears at both ends.
    std::vector<double> ColumnU; // chart position k = 0..32 -> u
    std::vector<double> RingV;   // ring 0..10 -> v
};

D3 AffineFit(const std::vector<std::pair<D3, D3>> &samples, const D3 &p)
{
    // Least squares (a x + b y + c) for u and v, from 2-D points in .x/.y.
    double m[3][3] = {}, ru[3] = {}, rv[3] = {};
    // Builds the normal equations, with one matrix shared by u and v and a right-hand side for
    // each. The samples must not lie on one line, or the matrix has no inverse.
    for (auto &s : samples) {
        double row[3] = {s.first.x, s.first.y, 1};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                m[i][j] += row[i] * row[j];
            ru[i] += row[i] * s.second.x;
            rv[i] += row[i] * s.second.y;
        }
    }
    auto solve = [&](double rhs[3]) {
        double a[3][4];
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++)
                a[i][j] = m[i][j];
            a[i][3] = rhs[i];
        }
        // Gauss-Jordan elimination. The row with the largest pivot is swapped up to limit rounding
        // errors, and the column is cleared above as well as below, so each unknown ends up as a
        // single division.
        for (int i = 0; i < 3; i++) {
            int pivot = i;
            for (int k = i + 1; k < 3; k++)
                if (std::fabs(a[k][i]) > std::fabs(a[pivot][i]))
                    pivot = k;
            for (int j = 0; j < 4; j++)
                std::swap(a[i][j], a[pivot][j]);
            for (int k = 0; k < 3; k++) {
                if (k == i)
                    continue;
                double f = a[k][i] / a[i][i];
                for (int j = 0; j < 4; j++)
                    a[k][j] -= f * a[i][j];
            }
        }
        return std::array<double, 3>{a[0][3] / a[0][0], a[1][3] / a[1][1], a[2][3] / a[2][2]};
    };
    auto cu = solve(ru), cv = solve(rv);
    return D3(cu[0] * p.x + cu[1] * p.y + cu[2], cv[0] * p.x + cv[1] * p.y + cv[2], 0);
}

// Runs after Number. It measures in construction numbers and writes the polygons in final ones.
// Coordinates are stored per corner because a vertex on the back seam or on the cap's rim has two
// places in the texture.
void LayOut(Template &t)
{
    Head &h = t.H;
    const std::vector<D3> &P = h.B.P;
    // Column gaps: chart position k holds column (16 + k) % 32.
    std::vector<double> gap(32);
    for (int k = 0; k < 32; k++) {
        int a = (16 + k) % 32, b = (17 + k) % 32;
        double sum = 0;
        // Averages over nine rings, so that a column's width in the texture follows its typical
        // width on the head.
        for (int r = 1; r <= 9; r++)
            sum += Len(P[G(r, a)] - P[G(r, b)]);
        gap[k] = sum / 9;
        // Widens the gaps from column 26 round the front to column 6, which gives the face more of
        // the texture than the back of the head.
        if (a >= 26 || a <= 5)
            gap[k] *= 1.8;
    }
    double total = 0;
    for (double g : gap)
        total += g;
    std::vector<double> columnU(33);
    double acc = 0;
    for (int k = 0; k <= 32; k++) {
        // Mirrored: the subject's right appears on the left, as in a photograph.
        columnU[k] = 0.494 - 0.488 * acc / total;
        if (k < 32)
            acc += gap[k];
    }
    std::vector<double> row(10);
    double rows = 0;
    for (int r = 0; r < 10; r++) {
        double sum = 0;
        for (int j = 0; j < 32; j++)
            sum += Len(P[G(r, j)] - P[G(r + 1, j)]);
        // Rows from ring 3 upward count one and a half times, again in favour of the face.
        row[r] = sum / 32 * (r >= 3 && r <= 9 ? 1.5 : 1.0);
        rows += row[r];
    }
    std::vector<double> ringV(11);
    ringV[0] = 0.478;
    // The rings run from 0.478 at the neck to 0.478 - 0.298 = 0.180 at ring 10. The cap's square
    // ends at 0.166, so the two areas don't overlap.
    for (int r = 0; r < 10; r++)
        ringV[r + 1] = ringV[r] - 0.298 * row[r] / rows;
    auto gridUV = [&](int v, bool rightSide) {
        int r = v / 32, j = v % 32;
        // Column 16 has two positions, and the side of the polygon decides which. With the wrong
        // one a quad beside the seam would stretch across the whole chart.
        int k = j == 16 ? (rightSide ? 32 : 0) : (j < 16 ? j + 16 : j - 16);
        return D3(columnU[k], ringV[r], 0);
    };
    // Per-vertex UVs of the inset vertices from an affine map of their
    // block's grid vertices (front projection; ears from the side).
    std::map<int, D3> insetUV;
    auto fit = [&](const std::vector<int> &gridLoop, const std::vector<std::vector<int>> &inner,
                   bool lateral) {
        // The inset vertices have no place in the chart of rings and columns. The map is fitted on
        // the loop around them and then applied to them, which keeps them in proportion. Ears are
        // seen from the side, since from the front they would be almost a line.
        std::vector<std::pair<D3, D3>> samples;
        auto project = [&](int v) { return lateral ? D3(P[v].z, P[v].y, 0) : D3(P[v].x, P[v].y, 0); };
        for (int v : gridLoop)
            samples.push_back({project(v), gridUV(v, true)});
        for (auto &loop : inner)
            for (int v : loop)
                insetUV[v] = AffineFit(samples, project(v));
    };
    for (int s = 0; s < 2; s++) {
        fit(h.EyeOuter[s], {h.EyeMiddle[s], h.EyeInner[s]}, false);
        std::vector<int> ear = h.EarOuter[s];
        // The middle vertex of the ear is added to the samples because it is a grid vertex with a
        // chart position of its own.
        ear.push_back(G(7, s == 0 ? 11 : 21));
        fit(ear, {h.EarInner[s]}, true);
    }
    fit(h.MouthOuter, {h.MouthMiddle, h.MouthInner}, false);
    std::map<int, D3> capUV;
    for (int a = 0; a <= 8; a++)
        for (int c = 0; c <= 8; c++)
            capUV[h.CapVertex[a][c]] = D3(0.494 - 0.16 * a / 8, 0.006 + 0.16 * (8 - c) / 8, 0);

    // Polygons: everything but the lip seal sorted by height then azimuth,
    // the eight seal quads left to right at 398-405.
    std::vector<int> others, seal;
    // The eye blocks are passed over here, which leaves the openings for the eyeballs. The quads
    // stay in the builder so that indices don't shift.
    for (size_t f = 0; f < h.B.Q.size(); f++) {
        bool eyeBlock = false;
        for (int s = 0; s < 2; s++)
            eyeBlock =
                eyeBlock || std::count(h.EyeBlock[s].begin(), h.EyeBlock[s].end(), static_cast<int>(f));
        if (eyeBlock)
            continue;
        (h.B.Q[f].Kind == 3 ? seal : others).push_back(static_cast<int>(f));
    }
    auto centre = [&](int f) {
        D3 c;
        for (int v : h.B.Q[f].v)
            c = c + P[v] * 0.25;
        return c;
    };
    std::stable_sort(others.begin(), others.end(), [&](int a, int b) {
        D3 ca = centre(a), cb = centre(b);
        // Rounds heights to bands of 5 mm, so quads of roughly one ring compare as equal and are
        // then ordered by azimuth. A height of 1.501 falls in band 300 and 1.504 in band 301. The
        // stable sort keeps construction order among ties.
        double ya = std::round(ca.y * 200), yb = std::round(cb.y * 200);
        if (ya != yb)
            return ya > yb;
        return std::atan2(ca.x, ca.z) < std::atan2(cb.x, cb.z);
    });
    std::stable_sort(seal.begin(), seal.end(), [&](int a, int b) { return centre(a).x < centre(b).x; });
    Check(others.size() == 460 && seal.size() == 8, "460 + 8 polygons");
    std::vector<int> polygons(others.begin(), others.begin() + 398);
    polygons.insert(polygons.end(), seal.begin(), seal.end());
    polygons.insert(polygons.end(), others.begin() + 398, others.end());
    for (int f : polygons) {
        const Quad &q = h.B.Q[f];
        // The centre of the polygon tells its side. A vertex on the seam has x = 0 and can't tell
        // by itself.
        bool rightSide = centre(f).x > 0;
        std::array<int, 4> v;
        std::array<D3, 4> uv;
        for (int c = 0; c < 4; c++) {
            int old = q.v[c];
            v[c] = t.N(old);
            // The cap is tested first because its rim vertices also have a grid position. A
            // bridging quad mixes the other two cases: outer corners from the grid, inner ones
            // from the fitted map.
            if (q.Kind == 1)
                uv[c] = capUV.at(old);
            else if (insetUV.count(old))
                uv[c] = insetUV.at(old);
            else
                uv[c] = gridUV(old, rightSide);
        }
        t.F.push_back(v);
        t.UV.push_back(uv);
    }
}

// ---------------------------------------------------------------------------
// Eyes, teeth and tongue; the mouth cavity and eye sockets.

struct Part
{
    // A plain indexed mesh with polygons of any size. UV runs parallel to F, with one entry per
    // corner.
    std::vector<D3> P;
    std::vector<std::vector<int>> F;
    std::vector<std::vector<D3>> UV;
    void Poly(std::vector<int> v, std::vector<D3> uv)
    {
        F.push_back(std::move(v));
        UV.push_back(std::move(uv));
    }
};

// Height and depth of the jaw's hinge, an axis parallel to x. Skin, lower teeth, tongue and cavity
// turn about the same line and so stay together.
constexpr double HG_JAW_Y = 1.522;
constexpr double HG_JAW_Z = 0.058;

// Positive angles open the mouth. A point level with the hinge and 0.1 m in front of it drops by
// 0.1 * sin 25 = 0.042 m for 25 degrees, and its distance forward shrinks to 0.091 m.
D3 RotateJaw(const D3 &p, double degrees)
{
    double a = degrees * HG_PI / 180, dy = p.y - HG_JAW_Y, dz = p.z - HG_JAW_Z;
    return D3(p.x, HG_JAW_Y + dy * std::cos(a) - dz * std::sin(a),
              HG_JAW_Z + dy * std::sin(a) + dz * std::cos(a));
}

struct ETT
{
    // The vertices lie in a fixed order: eyeballs, upper teeth, lower teeth, tongue, then the
    // small extra quad. The fields mark the borders, and BuildFrames moves whole ranges by them.
    Part M;
    int EyesEnd = 0;    // the two eyeballs come first
    int LowerStart = 0; // vertices from here on move with the jaw
    int SacrificeFirst = 0;
};

// Takes the foremost z of the lip line and sets the teeth behind it, so the mouth's contents
// follow the fitted face. Positions are in the reference frame and are shifted only on writing.
ETT BuildETT(double lipZ)
{
    ETT e;
    Part &m = e.M;
    // Eyeballs: caps facing +z; narrower at the top than at the sides so
    // that the highest eye polygon stays below the deletion threshold.
    for (int s = 0; s < 2; s++) {
        D3 c = s == 0 ? HG_EYE_CENTRE : MirrorPoint(HG_EYE_CENTRE);
        // Each eye has one vertex at its pole and then 8 rings of 12, 97 in all, which the index
        // function below counts on.
        int pole = static_cast<int>(m.P.size());
        m.P.push_back(c + D3(0, 0, HG_EYE_RADIUS));
        const int rings = 8, segments = 12;
        for (int i = 1; i <= rings; i++)
            for (int k = 0; k < segments; k++) {
                double phi = 2 * HG_PI * (k + 0.5) / segments;
                // The cap reaches 55 degrees from the pole at the sides and below, and less toward
                // the top. At phi = 75 the limit is 55 - 17 * 0.966, about 38.6 degrees.
                double limit = (55 - 17 * std::max(0.0, std::sin(phi))) * HG_PI / 180;
                double theta = limit * i / rings;
                m.P.push_back(c + D3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                     std::cos(theta)) *
                                      HG_EYE_RADIUS);
            }
        auto uvOf = [&](int i, int k) {
            double phi = 2 * HG_PI * (k + 0.5) / segments;
            // The cap fills a disc of radius 0.23 round (0.25, 0.25). In the 512-pixel image that
            // centre is pixel 128, where WriteETTImage paints the pupil. The horizontal sign
            // differs between the eyes, so that they mirror each other.
            double r = 0.23 * i / rings;
            return D3(0.25 + r * std::cos(phi) * (s == 0 ? -1 : 1), 0.25 - r * std::sin(phi), 0);
        };
        auto at = [&](int i, int k) { return i == 0 ? pole : pole + 1 + (i - 1) * segments + k % segments; };
        for (int k = 0; k < segments; k++)
            m.Poly({pole, at(1, k), at(1, k + 1)}, {D3(0.25, 0.25, 0), uvOf(1, k), uvOf(1, k + 1)});
        for (int i = 1; i < rings; i++)
            for (int k = 0; k < segments; k++)
                m.Poly({at(i, k), at(i + 1, k), at(i + 1, k + 1), at(i, k + 1)},
                       {uvOf(i, k), uvOf(i + 1, k), uvOf(i + 1, k + 1), uvOf(i, k + 1)});
    }
    e.EyesEnd = static_cast<int>(m.P.size());
    // Teeth: an upper and a lower arch, each a strip of quads facing out.
    auto arch = [&](double edgeY, double frontZ, double crown, double gum, double vTop) {
        const int n = 12;
        int first = static_cast<int>(m.P.size());
        // Three rows measured from the biting edge: the edge, the end of the crown and the end of
        // the gum. Negative values build the lower arch downward from the same code.
        double heights[3] = {0, crown, crown + gum};
        for (int row = 0; row < 3; row++)
            for (int i = 0; i <= n; i++) {
                // The arch spans 160 degrees with a half width of 22.5 mm. Its ends lie 0.038 * (1
                // - cos 80), about 31 mm, behind the front teeth.
                double a = (-80 + 160.0 * i / n) * HG_PI / 180;
                double x = 0.0225 * std::sin(a), z = frontZ - 0.038 * (1 - std::cos(a));
                m.P.push_back(D3(x, edgeY + heights[row], z));
            }
        for (int row = 0; row < 2; row++)
            for (int i = 0; i < n; i++) {
                int a = first + row * (n + 1) + i;
                double u0 = 0.02 + 0.46 * i / n, u1 = 0.02 + 0.46 * (i + 1) / n;
                double v0 = vTop + (row == 0 ? 0.00 : 0.05), v1 = vTop + (row == 0 ? 0.05 : 0.08);
                std::vector<int> quad = {a, a + 1, a + n + 2, a + n + 1};
                std::vector<D3> uv = {D3(u0, v0, 0), D3(u1, v0, 0), D3(u1, v1, 0), D3(u0, v1, 0)};
                // With negative heights the rows run downward, which would turn the quads to face
                // inward. Reversing corners and coordinates together keeps the front outside and
                // the texture in place.
                if (crown < 0) {
                    std::reverse(quad.begin(), quad.end());
                    std::reverse(uv.begin(), uv.end());
                }
                m.Poly(quad, uv);
            }
    };
    // The upper edge ends 1 mm below the lip line. The lower arch starts 2 mm higher and 2 mm
    // further back, so the teeth overlap slightly with the upper ones in front.
    double upperEdge = HG_SLIT - 0.001, upperZ = lipZ - 0.007;
    arch(upperEdge, upperZ, 0.009, 0.003, 0.54);
    // Marks where the jaw's share begins. The lower arch and the tongue must be added after this
    // line and the extra quad after both, or the range turned in BuildFrames would take in the
    // wrong vertices.
    e.LowerStart = static_cast<int>(m.P.size());
    arch(upperEdge + 0.002, upperZ - 0.002, -0.007, -0.002, 0.64);
    // Tongue: the upper half of a flattened ellipsoid.
    {
        const int across = 8, along = 6;
        int first = static_cast<int>(m.P.size());
        double tipZ = upperZ - 0.002 - 0.008, baseY = upperEdge + 0.002 - 0.002 - 0.010;
        for (int i = 0; i <= along; i++)
            for (int k = 0; k <= across; k++) {
                double s = -1 + 2.0 * k / across, w = static_cast<double>(i) / along;
                // The first factor rounds the tongue from side to side, and the second from tip to
                // root. At the tip w is 0 and the second factor is the root of 0.2, about 0.45; at
                // the root it is 1.
                double bulge = std::sqrt(std::max(0.0, 1 - s * s)) *
                               std::sqrt(std::max(0.0, 1 - (1 - w) * (1 - w) * 0.8));
                m.P.push_back(
                    D3(0.0225 * s * (0.5 + 0.5 * std::sqrt(w)), baseY + 0.010 * bulge, tipZ - 0.05 * w));
            }
        for (int i = 0; i < along; i++)
            for (int k = 0; k < across; k++) {
                int a = first + i * (across + 1) + k;
                auto uv = [&](int ii, int kk) {
                    return D3(0.04 + 0.42 * kk / across, 0.74 + 0.22 * ii / along, 0);
                };
                m.Poly({a, a + 1, a + across + 2, a + across + 1},
                       {uv(i, k), uv(i, k + 1), uv(i + 1, k + 1), uv(i + 1, k)});
            }
    }
    // One small quad inside the skull, the highest point of the mesh: the
    // rebuild deletes the polygons above the middle of the mesh's bounds,
    // and this is the only one it is meant to find.
    e.SacrificeFirst = static_cast<int>(m.P.size());
    // The lowest vertex is the tongue's base at 1.476, so the middle of the bounds is (1.476 +
    // 1.652) / 2 = 1.564. The highest eye vertex is at about 1.5623, just below. Raising the eyes
    // or lowering this quad can make the rebuild remove eye polygons too.
    double top = 1.652;
    for (int k = 0; k < 4; k++)
        m.P.push_back(D3(k == 1 || k == 2 ? 0.001 : -0.001, top - (k >= 2 ? 0.002 : 0), 0.04));
    m.Poly({e.SacrificeFirst, e.SacrificeFirst + 1, e.SacrificeFirst + 2, e.SacrificeFirst + 3},
           {D3(0.9, 0.1, 0), D3(0.9, 0.1, 0), D3(0.9, 0.1, 0), D3(0.9, 0.1, 0)});
    return e;
}

struct Sockets
{
    Part M;
    int FloorFirst = 0; // cavity vertices below the slit move with the jaw
};

// Needs the placed lip line and works in construction numbers. The cavity's vertices, 8 rings as
// long as the lip loop, come first and the eye cups after them; BuildFrames finds the cavity by
// that count.
Sockets BuildSockets(const Template &t)
{
    Sockets s;
    Part &m = s.M;
    const Head &h = t.H;
    // The cavity: a tube from just inside the lip line, vertex for vertex
    // with it, widening backwards and closed by a ladder.
    const int rings = 8, n = static_cast<int>(h.MouthInner.size());
    for (int i = 0; i < rings; i++) {
        double f = static_cast<double>(i) / (rings - 1);
        for (int k = 0; k < n; k++) {
            D3 lip = h.B.P[h.MouthInner[k]];
            // The x relative to the corner runs from -1 to 1, and the side of the slit gives the
            // sign for the height. This carries the layout of the lip loop through all rings.
            double dx = lip.x / HG_LIP_W, dy = lip.y > HG_SLIT ? 1 : -1;
            double width = HG_LIP_W * (1 - f) + 0.025 * f;
            // At the lips the tube is 0.4 mm high to either side. At the back it is 17 mm in the
            // middle and 2 mm at the corners, about an axis 12 mm below the slit. The square root
            // makes it open quickly behind the lips.
            double height =
                0.0004 * (1 - f) + 0.015 * std::sqrt(std::max(0.0, 1 - dx * dx)) * std::sqrt(f) + 0.002 * f;
            double centreY = HG_SLIT - 0.012 * f;
            // Starts 1 mm behind the lips and ends 33 mm behind them.
            double z = lip.z - 0.001 - 0.032 * f;
            m.P.push_back(D3(dx * width, centreY + dy * height, z));
        }
    }
    std::vector<std::vector<int>> tube;
    // Loop order follows the head's lip line; the head's quad across each
    // lip edge runs the other way round, so the tube faces inward.
    for (int i = 0; i + 1 < rings; i++)
        for (int k = 0; k < n; k++) {
            int a = i * n + k, b = i * n + (k + 1) % n;
            tube.push_back({b, a, a + n, b + n});
        }
    // Ladder across the last ring: pair each upper vertex with the lower
    // one at the same x.
    int last = (rings - 1) * n;
    std::vector<int> upper, lower;
    // The threshold is the axis of the last ring. Its vertices lie at least 2 mm above or below,
    // so the split into two rows is clear.
    for (int k = 0; k < n; k++)
        (m.P[last + k].y > HG_SLIT - 0.012 ? upper : lower).push_back(last + k);
    auto byX = [&](int a, int b) { return m.P[a].x < m.P[b].x; };
    std::sort(upper.begin(), upper.end(), byX);
    std::sort(lower.begin(), lower.end(), byX);
    Check(upper.size() == 9 && lower.size() == 9, "cavity ring splits 9 + 9");
    for (int k = 0; k < 8; k++) {
        std::vector<int> quad = {upper[k], upper[k + 1], lower[k + 1], lower[k]};
        // Faces toward the front (+z), into the cavity.
        D3 nrm = Cross(m.P[quad[1]] - m.P[quad[0]], m.P[quad[2]] - m.P[quad[1]]);
        // Checks the normal rather than trusting the order of the sorted rows, and reverses the
        // quad if it faces backward.
        if (nrm.z < 0)
            std::reverse(quad.begin(), quad.end());
        tube.push_back(quad);
    }
    Check(tube.size() == 134, "134 cavity quads");
    s.FloorFirst = 0;
    // Eye socket cups: 6 quads behind each eyeball, facing the eye.
    std::vector<std::vector<int>> cups;
    // A flat grid of 4 by 3 points, 5 mm behind the centre of the eye, 18 mm wide and 12 mm high.
    for (int e = 0; e < 2; e++) {
        D3 c = e == 0 ? HG_EYE_CENTRE : MirrorPoint(HG_EYE_CENTRE);
        int first = static_cast<int>(m.P.size());
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 4; k++)
                m.P.push_back(c + D3(-0.009 + 0.006 * k, -0.006 + 0.006 * r, -0.005));
        for (int r = 0; r < 2; r++)
            for (int k = 0; k < 3; k++) {
                int a = first + r * 4 + k;
                cups.push_back({a, a + 1, a + 5, a + 4});
            }
    }
    // The positions in the polygon list that go to the cups. There must be exactly 12, below 146,
    // to match the 12 cup quads: with another count one of the two lists would be read past its
    // end.
    const std::set<int> hidden = {115, 116, 117, 118, 119, 120, 121, 122, 128, 129, 132, 134};
    size_t nextTube = 0, nextCup = 0;
    for (int p = 0; p < 146; p++) {
        std::vector<int> poly = hidden.count(p) ? cups[nextCup++] : tube[nextTube++];
        // One coordinate for all corners gives the whole part a single colour. In the 512-pixel
        // image it falls at about (477, 55), inside the dark red patch that WriteETTImage paints.
        m.Poly(poly, std::vector<D3>(poly.size(), D3(0.93303573, 0.10852713, 0)));
    }
    return s;
}

// ---------------------------------------------------------------------------
// Morph targets: absolute positions of the vertices that move.

using Frame = std::vector<std::pair<int, D3>>;

struct Frames
{
    // One list per mesh of the scene, with a name for each frame. The vertex indices in a frame
    // refer to that mesh alone.
    std::vector<std::pair<std::string, Frame>> Head, Ett, Sockets;
};

struct Regions
{
    std::vector<double> LipLower, LipUpper, LipCorner; // by final head vertex
};

// Keeps the vertices that moved by more than 0.15 mm, with their new position and not the offset.
// Smaller shifts are dropped, which keeps the soft edges of the weights from filling the frames
// with motionless vertices.
Frame Diff(const std::vector<D3> &rest, const std::vector<D3> &moved, int limit)
{
    Frame f;
    for (int i = 0; i < limit; i++)
        if (Len(moved[i] - rest[i]) > 0.00015)
            f.push_back({i, moved[i]});
    return f;
}

struct MouthShape
{
    const char *Name;
    // Jaw is in degrees. Width is the change of the whole mouth in millimetres, shared by both
    // sides, and Protrude is also in millimetres. Press scales the movement that closes the lips.
    double Jaw, Width, Protrude, Press;
};

const MouthShape HG_MOUTHS[] = {
    {"Phoneme_Eat", 5, 4, 0, 0},    {"Phoneme_Earth", 7, -2, 1, 0},  {"Phoneme_If", 6, 2, 0, 0},
    {"Phoneme_Ox", 14, -6, 3, 0},   {"Phoneme_Oat", 10, -8, 4, 0},   {"Phoneme_Wet", 4, -10, 5, 0},
    {"Phoneme_Size", 2, 3, 0, 0},   {"Phoneme_Church", 5, -4, 4, 0}, {"Phoneme_Fave", 4, 0, -1, 0},
    {"Phoneme_Though", 6, 0, 0, 0}, {"Phoneme_Told", 7, 1, 0, 0},    {"Phoneme_Bump", 0, 0, 1, 1},
    {"Phoneme_New", 6, 1, 0, 0},    {"Phoneme_Roar", 6, -5, 3, 0},   {"Phoneme_Cage", 8, 1, 0, 0},
    {"Putty_Jawdrop", 25, 0, 0, 0},
};

// Computes the jaw and lip weights once and then derives the frames from the rest pose, so no
// frame builds on another. Positions are still in the reference frame, and AddChannel shifts them
// like the mesh.
void BuildFrames(const Template &t, const ETT &ett, const Sockets &sockets, Frames &out)
{
    const Head &h = t.H;
    const std::vector<D3> &rest = t.P;
    // Leaves out ring 0, numbers 461 to 492, so the neck's open rim keeps its place against the
    // neck base in all shapes.
    const int heads = 461;
    // Jaw weight per head vertex.
    std::vector<double> jaw(493, 0), lipF(493, 0);
    std::vector<int> lipKind(493, 0); // 1 lower lip loop, 2 upper, 3 corner line, 4 corner bulge
    for (int i = 0; i < heads; i++) {
        const D3 &p = rest[i];
        // A product of three ramps: below the lips, toward the front and above the neck. A vertex
        // at y = 1.46 and z = 0.08 gets the full weight 1; at y = 1.491 and higher the first
        // factor makes it 0.
        jaw[i] = (1 - Smooth(1.478, 1.491, p.y)) * Smooth(0.028, 0.075, p.z) * Smooth(1.405, 1.445, p.y);
    }
    auto markLoop = [&](const std::vector<int> &loop, bool line) {
        for (int v : loop) {
            int n = t.N(v);
            const D3 &p = rest[n];
            // Tells corners from the rest by the x that PlaceFeatures gave them. The tolerance
            // only covers rounding, so both places must use the same offsets.
            bool corner = std::fabs(std::fabs(p.x) - (line ? HG_LIP_W : HG_LIP_W + 0.0035)) < 1e-6;
            lipF[n] = p.x / HG_LIP_W;
            if (corner) {
                lipKind[n] = line ? 3 : 4;
                // The corners of the lip line take half the turn, so they stay midway between the
                // still upper lip and the moving lower one.
                jaw[n] = line ? 0.5 : (p.y < HG_SLIT ? 0.6 : 0.3);
            } else if (p.y < HG_SLIT) {
                lipKind[n] = 1;
                // Replaces the smooth weight. The lips are less than a millimetre apart, and the
                // ramp would move both by nearly the same amount and leave the mouth shut.
                jaw[n] = 1;
            } else {
                lipKind[n] = 2;
                jaw[n] = 0;
            }
        }
    };
    // The loops are marked after the general weights, because the marking overrides them for lip
    // vertices.
    markLoop(h.MouthInner, true);
    markLoop(h.MouthMiddle, false);

    for (const MouthShape &shape : HG_MOUTHS) {
        std::vector<D3> moved = rest;
        for (int i = 0; i < heads; i++) {
            // Scales the angle and not the offset, so partly weighted vertices travel on an arc as
            // well. A corner with weight 0.5 turns by 7 degrees when the shape asks for 14.
            D3 p = RotateJaw(rest[i], shape.Jaw * jaw[i]);
            if (lipKind[i] != 0) {
                double f = lipF[i];
                // The corners take the full change in width, and the rest a share that falls to
                // nothing at the midline. For a width of 4 the corners move 2 mm each, and a
                // vertex at f = 0.5 moves 0.6 * 0.5 * 2 = 0.6 mm.
                double falloff = lipKind[i] >= 3 ? 1 : 0.6 * std::fabs(f);
                p.x += (f < 0 ? -1 : 1) * shape.Width * 0.001 * 0.5 * falloff;
                p.z += shape.Protrude * 0.001 * std::max(0.0, 1 - f * f);
                // Moves upper and lower lip 0.5 mm toward each other. At rest their edges are 0.35
                // mm from the slit, so they pass it by 0.15 mm and the gap closes.
                if (shape.Press > 0 && (lipKind[i] == 1 || lipKind[i] == 2))
                    p.y += (lipKind[i] == 1 ? 1 : -1) * 0.0005 * shape.Press;
            }
            moved[i] = p;
        }
        // Pulls the edge of the lower lip up by 1 mm and back by 3 mm, toward the upper teeth, on
        // top of the jaw's turn.
        if (std::string(shape.Name) == "Phoneme_Fave") {
            for (int v : h.MouthInner)
                if (rest[t.N(v)].y < HG_SLIT)
                    moved[t.N(v)] = moved[t.N(v)] + D3(0, 0.001, -0.003);
        }
        out.Head.push_back({shape.Name, Diff(rest, moved, heads)});
        // Teeth, tongue and cavity follow the jaw only, so a shape with a closed jaw gets no
        // frames for them.
        if (shape.Jaw > 0) {
            std::vector<D3> e = ett.M.P;
            // This range is turned rigidly by the full angle; eyes, upper teeth and the extra quad
            // lie outside it.
            for (size_t i = ett.LowerStart; i < static_cast<size_t>(ett.SacrificeFirst); i++)
                e[i] = RotateJaw(e[i], shape.Jaw);
            if (std::string(shape.Name) == "Phoneme_Though")
                for (size_t i = ett.LowerStart; i < static_cast<size_t>(ett.SacrificeFirst); i++)
                    e[i].z += 0.006;
            out.Ett.push_back({shape.Name, Diff(ett.M.P, e, static_cast<int>(e.size()))});
            std::vector<D3> c = sockets.M.P;
            // The integer division gives the ring number, and the threshold follows the cavity's
            // axis as it sinks toward the back. In the last ring it is 1.487 - 0.0001 - 0.012 =
            // 1.4749, with the lower vertices at 1.473 or below.
            for (size_t i = 0; i < 8 * h.MouthInner.size(); i++)
                if (c[i].y < HG_SLIT - 0.0001 - 0.012 * ((i / h.MouthInner.size()) / 7.0))
                    c[i] = RotateJaw(c[i], shape.Jaw);
            out.Sockets.push_back(
                {std::string("Sockets_") + shape.Name, Diff(sockets.M.P, c, static_cast<int>(c.size()))});
        }
    }
    // Brows.
    auto brow = [&](int side, double strength) {
        std::vector<D3> moved = rest;
        for (int i = 0; i < heads; i++) {
            const D3 &p = rest[i];
            // Side 1 is the right and -1 the left, while 0 moves both. With one side the midline
            // stays still.
            if (side != 0 && p.x * side <= 0)
                continue;
            double w = 0;
            // Three bands by height: full weight over the brow, a part below it toward the lid,
            // and a part above that fades out at 1.625. The z limits keep the sides of the head
            // out.
            if (p.y > 1.575 && p.y < 1.60 && p.z > 0.06)
                w = 1;
            else if (p.y > 1.55 && p.y <= 1.575 && p.z > 0.07)
                w = 0.55 * Smooth(1.55, 1.575, p.y) + 0.2;
            else if (p.y >= 1.60 && p.y < 1.625 && p.z > 0.04)
                w = 0.45 * (1 - Smooth(1.60, 1.625, p.y));
            w *= 1 - Smooth(0.055, 0.075, std::fabs(p.x));
            // At full weight the brow rises by 5 mm and goes back by 1 mm, roughly following the
            // slope of the forehead.
            moved[i] = p + D3(0, 1, -0.2) * (0.005 * w * strength);
        }
        return Diff(rest, moved, heads);
    };
    out.Head.push_back({"Viseme_EB_Up_L", brow(-1, 0.5)});
    out.Head.push_back({"Viseme_EB_Up_R", brow(1, 0.5)});
    // Blinks: the upper lid comes down onto the lower lid, over the eyeball.
    auto blink = [&](int s) {
        std::vector<D3> moved = rest;
        D3 c = s == 0 ? HG_EYE_CENTRE : MirrorPoint(HG_EYE_CENTRE);
        const std::vector<int> &inner = h.EyeInner[s], &middle = h.EyeMiddle[s], &outer = h.EyeOuter[s];
        for (size_t i = 0; i < inner.size(); i++) {
            int ring = outer[i] / 32, column = outer[i] % 32;
            // Walks the upper lid only. The lower lid is reached through its partner in the same
            // column on ring 8.
            if (ring != 9)
                continue;
            int lowerOuter = G(8, column);
            size_t k = std::find(outer.begin(), outer.end(), lowerOuter) - outer.begin();
            D3 up = rest[t.N(inner[i])], down = rest[t.N(inner[k])];
            // Brings the left eye's columns back to 2 to 6, so the corners are 2 and 6 for both
            // eyes. They get a smaller weight since the lids are already close together there.
            int col = s == 0 ? column : Mirror(column);
            double w = (col == 2 || col == 6) ? 0.35 : 1;
            D3 target = Lerp(up, down + D3(0, 0.0007, 0), w);
            // Pushes the target out along the line from the eye's centre until it is 0.3 mm
            // further away than the open lid. The closed lid thus lies over the curve of the
            // eyeball instead of cutting through it.
            double r = Len(up - c) + 0.0003;
            target = c + Unit(target - c) * r;
            moved[t.N(inner[i])] = target;
            // The surrounding skin follows in smaller steps, 45 percent for the fold and 8 percent
            // for the grid vertex above, so that the movement fades out without a crease.
            moved[t.N(middle[i])] = Lerp(rest[t.N(middle[i])], target + D3(0, 0.0015, 0.001), 0.45 * w);
            moved[t.N(inner[k])] = down + D3(0, 0.0004, 0);
            moved[t.N(outer[i])] = Lerp(rest[t.N(outer[i])], rest[t.N(outer[k])], 0.08 * w);
        }
        return Diff(rest, moved, heads);
    };
    out.Head.push_back({"Viseme_Blink_L", blink(1)});
    out.Head.push_back({"Viseme_Blink_R", blink(0)});
    out.Head.push_back({"Viseme_EB_Up", brow(0, 1)});
    // Applies a function of the rest position to the head's vertices. The function must return p
    // unchanged outside its area, and Diff then leaves those vertices out of the frame.
    auto region = [&](const std::function<D3(const D3 &)> &move) {
        std::vector<D3> moved = rest;
        for (int i = 0; i < heads; i++)
            moved[i] = move(rest[i]);
        return Diff(rest, moved, heads);
    };
    // Weight 1 at c, falling smoothly to 0 at the radius. Halfway out it is 0.5.
    auto near = [](const D3 &p, const D3 &c, double radius) { return 1 - Smooth(0, radius, Len(p - c)); };
    // Full weight within `inner` of c, none beyond `outer`.
    auto plateau = [](const D3 &p, const D3 &c, double inner, double outer) {
        return 1 - Smooth(inner, outer, Len(p - c));
    };
    // Outward along x; the midline stays on it.
    auto side = [](const D3 &p) { return p.x > 0 ? 1.0 : (p.x < 0 ? -1.0 : 0.0); };
    // Anchors on the fitted surface, right side; the left ones mirror them.
    const D3 wing = FromFront(0.0165, 1.510);
    const D3 cheekC = FromFront(0.035, 1.51);
    // Taken from the vertices and not from a ray, so it is the exact position of the upper right
    // corner. It relies on the marking of the lip loops above.
    D3 corner;
    for (int v : h.MouthInner)
        if (lipKind[t.N(v)] == 3 && rest[t.N(v)].x > 0 && rest[t.N(v)].y > HG_SLIT)
            corner = rest[t.N(v)];
    out.Head.push_back({"Viseme_Nostrils_Flare", region([&](const D3 &p) {
                            // The larger of the two weights is used instead of their sum, so
                            // vertices between the two centres don't move twice.
                            double w = std::max(plateau(p, wing, 0.008, 0.016),
                                                plateau(p, MirrorPoint(wing), 0.008, 0.016));
                            return p + D3(side(p) * 0.0015 * w, 0.0005 * w, 0);
                        })});
    out.Head.push_back({"Viseme_Frown", region([&](const D3 &p) {
                            double w = std::max(near(p, D3(0.015, 1.575, 0.14), 0.02),
                                                near(p, D3(-0.015, 1.575, 0.14), 0.02));
                            return p + D3((p.x > 0 ? -1 : 1) * 0.002 * w, -0.003 * w, 0);
                        })});
    // The mouth corners go out, up and a little back; the cheeks rise.
    auto smile = [&](double amount) {
        return region([&, amount](const D3 &p) {
            // With an amount of 0.005 the corner moves 3 mm outward, 5 mm up and 1.5 mm back. The
            // lift of the cheeks is 2 mm whatever the amount.
            double w = std::max(near(p, corner, 0.025), near(p, MirrorPoint(corner), 0.025));
            double cheek = std::max(near(p, cheekC, 0.02), near(p, MirrorPoint(cheekC), 0.02));
            return p + D3(side(p) * amount * 0.6 * w, amount * w + 0.002 * cheek, -0.3 * amount * w);
        });
    };
    out.Head.push_back({"Viseme_Smile", smile(0.005)});
    out.Head.push_back({"Putty_Bigsmile", smile(0.012)});
    out.Head.push_back({"Putty_BigEars", region([&](const D3 &p) {
                            D3 c(p.x > 0 ? 0.066 : -0.066, 1.535, 0.043);
                            // A box that holds the ear and its attachment. Inside it the ear is
                            // enlarged by 1.8 about a point at its root, so a rim vertex at x =
                            // 0.0835 goes to 0.066 + 0.0175 * 1.8 = 0.0975.
                            if (std::fabs(p.x) < 0.062 || p.y < 1.495 || p.y > 1.575 || p.z > 0.07 ||
                                p.z < 0.015)
                                return p;
                            return c + (p - c) * 1.8;
                        })});
    out.Head.push_back({"Putty_Bignose", region([&](const D3 &p) {
                            D3 c(0, 1.51, 0.125);
                            // Enlarges the nose about a point behind it. The ramp in z keeps the
                            // cheeks and the upper lip's base, which lie further back, from
                            // growing with it.
                            double w = near(p, D3(0, 1.52, 0.145), 0.03) * Smooth(0.12, 0.135, p.z);
                            return p + (p - c) * (0.6 * w);
                        })});
    out.Head.push_back({"Hair_Mohican", region([&](const D3 &p) {
                            // A strip along the midline, full within 10 mm of it and gone at 25
                            // mm. It rises by up to 25 mm, straight away from the middle of the
                            // skull.
                            double w = (1 - Smooth(0.01, 0.025, std::fabs(p.x))) * Smooth(1.6, 1.63, p.y);
                            D3 dir = Unit(p - D3(0, 1.55, 0.04));
                            return p + dir * (0.025 * w);
                        })});
    // As pressed against a pane: the nose squashed flat and spread, the
    // cheeks pressed a little and widened. The mouth and the eyes keep
    // their places, so that the lips stay in front of the teeth and close
    // over the mouth cavity, and the lids round the eyeballs, none of
    // which move.
    const D3 noseC = FromFront(0, 1.522), mouthC(0, HG_SLIT, corner.z);
    out.Head.push_back({"Putty_FlatFace", region([&](const D3 &p) {
                            double nose = plateau(p, noseC, 0.012, 0.03) * Smooth(0.125, 0.135, p.z) *
                                          Smooth(1.497, 1.505, p.y);
                            double face = Smooth(0.09, 0.11, p.z) * (1 - Smooth(0.05, 0.07, std::fabs(p.x))) *
                                          Smooth(1.44, 1.46, p.y) * (1 - Smooth(1.525, 1.54, p.y)) *
                                          (1 - plateau(p, mouthC, 0.03, 0.045));
                            D3 q = p;
                            // The nose is compressed toward the plane z = 0.13 by four fifths: a
                            // tip at 0.16 ends at 0.136. The weight for the face adds a push of at
                            // most 4 mm and is 0 around the mouth.
                            q.z -= (p.z - 0.13) * 0.8 * nose + 0.004 * face;
                            q.x *= (1 + 0.7 * nose) * (1 + 0.08 * face);
                            return q;
                        })});
    // Ape: a heavy brow ridge low over the eyes, a sloping forehead, a
    // broad flat nose, the muzzle thrust forward and a wide jaw.
    const D3 browC = FromFront(0, 1.575), browS = FromFront(0.03, 1.57);
    const D3 noseBase = FromFront(0, 1.512), muzzle = FromFront(0, 1.48);
    out.Head.push_back({"Putty_Troglodyte", region([&](const D3 &p) {
                            if (p.z < 0.06)
                                return p;
                            // The three areas overlap above the nose, so the sum is capped at 1 to
                            // keep the ridge at an even height.
                            double brow = std::min(1.0, near(p, browC, 0.03) + near(p, browS, 0.022) +
                                                            near(p, MirrorPoint(browS), 0.022));
                            double forehead = Smooth(1.59, 1.62, p.y);
                            double nose = plateau(p, noseBase, 0.01, 0.025);
                            double snout = plateau(p, muzzle, 0.02, 0.045);
                            double jaw = (1 - Smooth(1.47, 1.50, p.y)) * Smooth(1.43, 1.45, p.y);
                            D3 q = p + D3(0, -0.004 * brow,
                                          0.008 * brow - 0.010 * forehead - 0.004 * nose + 0.010 * snout);
                            // The scalings in x multiply about the midline, so vertices at x = 0
                            // stay there and both halves remain symmetric.
                            q.x *= (1 + 0.45 * nose) * (1 + 0.12 * snout) * (1 + 0.10 * jaw);
                            return q;
                        })});
    // Alien: a swollen cranium, eyes a third larger (the eyeballs grow
    // with them) and a narrow chin below the mouth, clear of the teeth.
    out.Head.push_back({"Putty_Alien", region([&](const D3 &p) {
                            double cranium = Smooth(1.56, 1.6, p.y);
                            double chin = (1 - Smooth(1.43, 1.465, p.y)) * Smooth(0.03, 0.08, p.z);
                            D3 c(0, 1.56, 0.04);
                            // Stretches the skull by 30 percent upward and backward from a point
                            // inside it, but by only 9 percent forward, so the forehead bulges
                            // less than the back.
                            D3 q = p + D3(0, (p.y - c.y) * 0.3, (p.z - c.z) * 0.3 * (p.z < c.z ? 1 : 0.3)) *
                                           cranium;
                            q.x *= 1 - 0.4 * chin;
                            // Adds 0.3 times the offset from the eye's centre, a growth by 1.3
                            // near the eye. The eyeballs are scaled by the same 1.3 below; the two
                            // numbers have to agree or the lids part from the eyes.
                            for (const D3 &eye : {HG_EYE_CENTRE, MirrorPoint(HG_EYE_CENTRE)})
                                q = q + (p - eye) * (0.3 * plateau(p, eye, 0.017, 0.026));
                            return q;
                        })});
    out.Head.push_back({"Putty_Eagle", region([&](const D3 &p) {
                            // The tip is drawn 10 mm down and forward, while the bridge rises
                            // slightly, which gives the hooked profile.
                            double tip = near(p, D3(0, 1.5175, 0.1596), 0.015);
                            double dorsum = near(p, D3(0, 1.533, 0.15), 0.012);
                            return p + D3(0, -0.010 * tip + 0.002 * dorsum, 0.010 * tip + 0.003 * dorsum);
                        })});
    // The alien's eyes grow with it.
    {
        std::vector<D3> e = ett.M.P;
        // Stops at EyesEnd, so teeth and tongue keep their size. The sign of x tells the two
        // eyeballs apart, as neither reaches the midline.
        for (int i = 0; i < ett.EyesEnd; i++) {
            D3 c = e[i].x > 0 ? HG_EYE_CENTRE : MirrorPoint(HG_EYE_CENTRE);
            e[i] = c + (e[i] - c) * 1.3;
        }
        out.Ett.push_back({"Putty_Alien", Diff(ett.M.P, e, static_cast<int>(e.size()))});
    }
}

// ---------------------------------------------------------------------------
// Glasses

struct Glasses
{
    Part Lens, Frame;
};

struct Style
{
    const char *File;
    // Width and Height are in metres. Exponent sets how square the rim is. TopWiden and Drop
    // reshape it, and Tube is the distance from the centre of the frame's bar to its edges.
    double Width, Height, Exponent, TopWiden, Drop, Tube;
};

// Shapes both rims first and then builds lenses, frame, bridge and temples from the same points,
// so the parts fit together for any style.
Glasses BuildGlasses(const Style &style)
{
    Glasses g;
    const int rim = 24;
    const double tilt = 8 * HG_PI / 180;
    std::array<std::vector<D3>, 2> rims;
    for (int s = 0; s < 2; s++) {
        D3 centre(s == 0 ? 0.029 : -0.029, 1.554, 0.149);
        for (int k = 0; k < rim; k++) {
            double a = 2 * HG_PI * k / rim;
            double c = std::cos(a), sn = std::sin(a);
            // A superellipse: an exponent of 2 gives power 1 and a plain ellipse, and larger ones
            // push the curve into the corners. For 5 the power is 0.4, and at 45 degrees the
            // factor is 0.87 instead of 0.71.
            double e = 2 / style.Exponent;
            double x = 0.5 * style.Width * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), e);
            double y = 0.5 * style.Height * (sn < 0 ? -1 : 1) * std::pow(std::fabs(sn), e);
            // Runs from half of TopWiden more at the top to half of it less at the bottom. A value
            // of 0.10 widens the top by 5 percent and narrows the bottom by 5.
            x *= 1 + style.TopWiden * y / style.Height;
            if (y < 0)
                x *= 1 - style.Drop * std::fabs(c) * (x > 0 ? 1 : 0.3);
            if (s == 1)
                x = -x;
            // Tilts the lens by 8 degrees, with the upper edge toward the face and the lower edge
            // away from it.
            D3 p = centre + D3(x, y * std::cos(tilt), -y * std::sin(tilt));
            rims[s].push_back(p);
        }
    }
    // Lenses: one fan per lens around its centre.
    for (int s = 0; s < 2; s++) {
        int centre = static_cast<int>(g.Lens.P.size());
        D3 mid(s == 0 ? 0.029 : -0.029, 1.554, 0.149);
        g.Lens.P.push_back(mid);
        for (const D3 &p : rims[s])
            g.Lens.P.push_back(p);
        for (int k = 0; k < rim; k++) {
            std::vector<int> tri = {centre, centre + 1 + k, centre + 1 + (k + 1) % rim};
            // Mirroring x reverses the order of the left rim, so the winding is settled by the
            // normal. The lenses face forward on both sides.
            D3 n = Cross(g.Lens.P[tri[1]] - g.Lens.P[tri[0]], g.Lens.P[tri[2]] - g.Lens.P[tri[1]]);
            if (n.z < 0)
                std::swap(tri[1], tri[2]);
            g.Lens.Poly(tri, std::vector<D3>(3, D3()));
        }
    }
    // Frame: square tubes along rims, bridge and temples.
    auto tube = [&](const std::vector<D3> &path, bool closed) {
        int first = static_cast<int>(g.Frame.P.size());
        int n = static_cast<int>(path.size());
        for (int i = 0; i < n; i++) {
            // A closed path takes neighbours across its ends. An open one repeats its end point,
            // so the direction there comes from the single adjoining segment.
            D3 prev = path[(i - 1 + n) % n], next = path[(i + 1) % n];
            if (!closed && i == 0)
                prev = path[0];
            if (!closed && i == n - 1)
                next = path[n - 1];
            D3 t = Unit(next - prev);
            // Needs an axis that isn't parallel to the path. Where the path runs nearly upright
            // the z axis is used, since the cross product with y would be close to zero.
            D3 side = Unit(Cross(t, std::fabs(t.y) < 0.9 ? D3(0, 1, 0) : D3(0, 0, 1)));
            D3 up = Cross(side, t);
            for (int k = 0; k < 4; k++) {
                // Places the four edges at 45 degrees and quarter turns from there. With Tube at
                // 0.0012 the bar is 0.0012 * 1.41, about 1.7 mm, across.
                double a = HG_PI / 2 * k + HG_PI / 4;
                g.Frame.P.push_back(path[i] + (side * std::cos(a) + up * std::sin(a)) * style.Tube);
            }
        }
        // A closed path has one segment more, joining its last point to the first. Ends of open
        // paths stay uncovered.
        int segments = closed ? n : n - 1;
        for (int i = 0; i < segments; i++)
            for (int k = 0; k < 4; k++) {
                int a = first + i * 4 + k, b = first + i * 4 + (k + 1) % 4;
                int c = first + ((i + 1) % n) * 4 + (k + 1) % 4, d = first + ((i + 1) % n) * 4 + k;
                g.Frame.Poly({a, d, c, b}, std::vector<D3>(4, D3()));
            }
    };
    tube(rims[0], true);
    tube(rims[1], true);
    // Bridge over the sellion between the innermost rim points.
    auto innermost = [&](int s) {
        // Compares absolute x, so the same search serves both rims.
        int best = 0;
        for (int k = 0; k < rim; k++)
            if (std::fabs(rims[s][k].x) < std::fabs(rims[s][best].x))
                best = k;
        return rims[s][best];
    };
    D3 a = innermost(0), b = innermost(1);
    tube({a, D3(0, 1.557, 0.146), b}, false);
    // Temples from the outermost rim points back over the ears, then down.
    for (int s = 0; s < 2; s++) {
        double sign = s == 0 ? 1 : -1;
        std::vector<D3> path;
        // The hinge sits 4 mm behind the rim's point at angle 0, its outermost one at mid height.
        // Seven points lead to the ear, and two more go on at 20 degrees downward in steps of 12
        // mm.
        D3 hinge(0.066 * sign, 1.560, rims[s][0].z - 0.004);
        D3 ear(0.074 * sign, 1.566, 0.045);
        for (int i = 0; i <= 6; i++)
            path.push_back(Lerp(hinge, ear, i / 6.0));
        double down = 20 * HG_PI / 180;
        for (int i = 1; i <= 2; i++)
            path.push_back(ear + D3(0, -std::sin(down), -std::cos(down)) * (0.012 * i));
        tube(path, false);
    }
    return g;
}

// Styles come in pairs that differ only in the thickness of the frame. Entry 4 is also written as
// specs_base.cob, so the order of the table matters.
const Style HG_STYLES[] = {
    {"specs_easyrider.cob", 0.046, 0.040, 2.2, 0.10, 0.25, 0.0012},
    {"specs_easyrider_thick.cob", 0.046, 0.040, 2.2, 0.10, 0.25, 0.0025},
    {"specs_varns.cob", 0.046, 0.034, 3.0, 0.18, 0.0, 0.0012},
    {"specs_varns_thick.cob", 0.046, 0.034, 3.0, 0.18, 0.0, 0.0025},
    {"specs_round_large.cob", 0.042, 0.042, 2.0, 0, 0, 0.0012},
    {"specs_round_large_thick.cob", 0.042, 0.042, 2.0, 0, 0, 0.0025},
    {"specs_round_small.cob", 0.034, 0.034, 2.0, 0, 0, 0.0012},
    {"specs_round_small_thick.cob", 0.034, 0.034, 2.0, 0, 0, 0.0025},
    {"specs_square_large.cob", 0.046, 0.036, 5.0, 0, 0, 0.0012},
    {"specs_square_large_thick.cob", 0.046, 0.036, 5.0, 0, 0, 0.0025},
    {"specs_square_small.cob", 0.040, 0.030, 5.0, 0, 0, 0.0012},
    {"specs_square_small_thick.cob", 0.040, 0.030, 5.0, 0, 0, 0.0025},
};

// ---------------------------------------------------------------------------
// Writing

D3 GShift; // added to every position written

// The single place where the reference frame becomes the output frame. GShift has to be set first;
// until then it is zero and positions pass through unshifted.
SMVector3 Out(const D3 &p)
{
    D3 q = p + GShift;
    return SMVector3(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
}

// Vertices are added in the part's order and so keep their indices, which the morph frames refer
// to. The mesh is made for the given scene and not deleted here, and callers use it only while
// that scene exists.
SMPolygonMesh *MeshOf(SMScene *scene, const char *name, const Part &part)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    mesh->SetName(name);
    for (const D3 &p : part.P)
        mesh->AddVertex(Out(p));
    for (size_t f = 0; f < part.F.size(); f++) {
        std::vector<int32_t> indices(part.F[f].begin(), part.F[f].end());
        SMPolygon *polygon = mesh->AddPolygon(static_cast<int>(indices.size()), indices.data());
        Check(polygon != nullptr, std::string("polygon of ") + name);
        for (size_t c = 0; c < indices.size(); c++) {
            SMUV uv;
            uv.u = static_cast<float>(part.UV[f][c].x);
            uv.v = static_cast<float>(part.UV[f][c].y);
            polygon->SetUV(static_cast<int>(c), 0, uv);
        }
    }
    return mesh;
}

void SaveCOB(SMScene &scene, const std::string &path)
{
    SMCOBHandler handler;
    Check(handler.SaveToFile(path.c_str(), &scene) == SM_OK, "write " + path);
}

// Frames hold absolute positions, so they go through the same shift as the mesh they belong to.
// Their order in the channel is that of the list.
void AddChannel(SMScene &scene, SMPolygonMesh *target, const char *name,
                const std::vector<std::pair<std::string, Frame>> &frames)
{
    SMMorphChannel *channel = new SMMorphChannel(&scene);
    channel->SetName(name);
    channel->SetTarget(target);
    for (auto &named : frames) {
        SMMorphFrame *frame = new SMMorphFrame;
        frame->SetName(named.first.c_str());
        for (auto &record : named.second)
            frame->AddVertex(record.first, Out(record.second));
        channel->AddFrame(frame);
    }
}

void WriteBMP(const std::string &path, int size, const std::function<uint32_t(int, int)> &pixel)
{
    // The header takes 54 bytes: 14 for the file and 40 for the image. Rows are written without
    // padding, so size * 3 must be a multiple of 4, as the format requires; 256 * 3 = 768 is.
    std::vector<uint8_t> file(54 + size * size * 3, 0);
    // Writes the number with its lowest byte first, as the format wants, whatever the byte order
    // of the machine.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, size);
    put32(22, size);
    file[26] = 1;
    file[28] = 24;
    put32(34, size * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint32_t rgb = pixel(x, size - 1 - y); // rows stored bottom-up
            uint8_t *p = &file[54 + (y * size + x) * 3];
            // The format stores blue, green and red in that order, while the colour value has red
            // in its highest byte.
            p[0] = rgb & 0xff;
            p[1] = (rgb >> 8) & 0xff;
            p[2] = (rgb >> 16) & 0xff;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
}

void WriteJPEG(const std::string &path, SMBitmap &bitmap, int quality)
{
    SMFile file;
    Check(file.OpenWrite(path.c_str(), "wb"), "create " + path);
    SMJPGHandler handler;
    Check(handler.SaveToStream(&file, &bitmap, quality) == SM_OK, "encode " + path);
    // Closing is checked as well, since buffered data may be written only then and a full disk
    // would otherwise go unnoticed.
    Check(file.Close(), "write " + path);
}

uint32_t RGB(int r, int g, int b)
{
    // Clamping lets callers pass computed shades that run slightly out of range without spilling
    // into the neighbouring channel.
    return (static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16) |
           (static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8) | static_cast<uint32_t>(std::clamp(b, 0, 255));
}

// The areas match the coordinates assigned in BuildETT and BuildSockets: eye at the upper left,
// teeth below it, tongue at the bottom left and the cavity's patch at the right. Moving one side
// of this agreement means moving the other.
void WriteETTImage(const std::string &path)
{
    SMBitmap bitmap(512, 512, 24);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint32_t c = RGB(150, 60, 60);
            if (x < 256 && y < 256) {
                // A distance of 1 is the edge of the 256-pixel quadrant. The eyeball's outermost
                // ring lies at 0.23 / 0.25 = 0.92, inside the painted disc.
                double r = std::hypot(x - 128.0, y - 128.0) / 128.0;
                if (r < 0.17)
                    c = RGB(15, 10, 8);
                else if (r < 0.42) {
                    double streak = 0.5 + 0.5 * std::sin(std::atan2(y - 128.0, x - 128.0) * 24);
                    c = RGB(int(95 + 30 * streak - 40 * r), int(62 + 20 * streak - 30 * r),
                            int(35 + 10 * streak));
                } else if (r < 0.46)
                    c = RGB(60, 45, 30);
                else
                    c = RGB(int(238 - 20 * r), int(232 - 25 * r), int(225 - 25 * r));
            } else if (y >= 256 && y < 376 && x < 256) {
                bool gum = (y >= 256 + 26 && y < 256 + 41) || (y >= 306 + 26 && y < 306 + 41);
                c = gum ? RGB(205, 110, 115) : RGB(238, 232, 210);
            } else if (y >= 376 && x < 256) {
                // A dark line along column 128, the middle of the tongue, whose coordinates run
                // from 0.04 to 0.46 and so centre on 0.25.
                double groove = std::exp(-std::pow((x - 128.0) / 10.0, 2));
                c = RGB(int(205 - 30 * groove), int(95 - 15 * groove), int(100 - 15 * groove));
            } else if (x >= 448 && y >= 32 && y < 80) {
                c = RGB(60, 20, 20);
            }
            bitmap.SetPixel(x, y, c);
        }
    WriteJPEG(path, bitmap, 90);
}

// Declared here because its definition stands at the end, in a second unnamed namespace. Within
// one source file both are the same namespace.
std::string PerimeterText(const Template &t, int level);

// Example photographs: the reference surface, painted, seen from the front
// and from the subject's right (facing right), orthographic.
uint32_t Paint(const D3 &p, bool eye)
{
    // Using the absolute x paints both halves alike. The tests run from special to general, and
    // the first that matches returns, so hair covers brows and brows cover skin.
    double ax = std::fabs(p.x);
    if (eye) {
        double r = std::hypot(ax - HG_EYE_CENTRE.x, p.y - HG_EYE_CENTRE.y);
        if (r < 0.0024)
            return RGB(20, 14, 10);
        if (r < 0.0058)
            return RGB(int(90 - 3000 * r), int(70 - 2000 * r), 40);
        return RGB(235, 230, 222);
    }
    // The hairline is 1.628 over the face, falls to 1.592 at z = 0.035 and reaches 1.50 at the
    // back. The pieces meet: at z = 0.035 the last one gives 1.50 + 0.092 = 1.592.
    double hairline = p.z > 0.10    ? 1.628
                      : p.z > 0.035 ? 1.592 + (p.z - 0.035) / 0.065 * 0.036
                                    : 1.50 + std::max(0.0, p.z + 0.02) / 0.055 * 0.092;
    bool ear = ax > 0.071 && p.y < 1.575 && p.z > 0.012 && p.z < 0.072;
    if (p.y > hairline && !ear && !(p.z > 0.09 && ax < 0.055 && p.y < 1.62))
        return RGB(70, 45, 28);
    double browY = 1.568 + 0.004 * std::sin(HG_PI * std::clamp((ax - 0.012) / 0.038, 0.0, 1.0));
    if (ax > 0.012 && ax < 0.052 && std::fabs(p.y - browY) < 0.0028 && p.z > 0.09)
        return RGB(80, 55, 38);
    double lipH = p.y > HG_SLIT ? 0.0075 : 0.0085;
    double lipX = ax / 0.0235, lipY = (p.y - HG_SLIT) / lipH;
    if (lipX * lipX + lipY * lipY < 1 && p.z > 0.11)
        return RGB(180, 92, 90);
    // A soft spot of colour on each cheek, strongest at x = 0.04 and y = 1.515, which lowers green
    // most and so reddens the skin.
    double cheek = std::exp(-std::pow((ax - 0.04) / 0.015, 2) - std::pow((p.y - 1.515) / 0.015, 2));
    return RGB(int(226 - 6 * cheek), int(176 - 22 * cheek), int(146 - 16 * cheek));
}

void WritePhotographs(const std::string &dataFolder)
{
    const int width = 480, height = 600;
    // The 600 rows cover 0.34 m, about 1765 pixels per metre, centred on a height of 1.51.
    const double scale = height / 0.34, centreY = 1.51;
    for (int view = 0; view < 2; view++) {
        D3 camera = view == 0 ? D3(0, 0, 1) : D3(1, 0, 0);
        // The image's right is -x in the front view, so the subject's right appears on the left as
        // in a photograph. In the side view it is +z, and the face looks to the right.
        D3 right = view == 0 ? D3(-1, 0, 0) : D3(0, 0, 1);
        double centreX = view == 0 ? 0 : 0.045;
        D3 light = Unit(camera + D3(0, 0.5, 0) + right * -0.4);
        // Depth grows toward the camera, so the start value is far behind everything and a larger
        // number wins.
        std::vector<double> depth(size_t(width) * height, -1e9);
        std::vector<uint32_t> pixels(size_t(width) * height, RGB(196, 204, 212));
        // Skin and eyes share one depth buffer. The eyeballs therefore show only where the lids
        // leave them uncovered.
        for (int layer = 0; layer < 2; layer++)
            for (const Triangle &t : layer == 0 ? GSurface : GEyes) {
                D3 c[3] = {t.a, t.b, t.c};
                double x[3], y[3], z[3];
                for (int k = 0; k < 3; k++) {
                    x[k] = width * 0.5 + (Dot(c[k], right) - centreX) * scale;
                    y[k] = height * 0.5 - (c[k].y - centreY) * scale;
                    z[k] = Dot(c[k], camera);
                }
                // The signed area divides the weights below, so they come out positive inside the
                // triangle for either winding. Triangles seen edge-on have almost no area and are
                // skipped.
                double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
                if (std::fabs(area) < 1e-12)
                    continue;
                D3 n = Unit(Cross(t.b - t.a, t.c - t.a));
                // The surface is lit from both sides, as its winding is not relied on. The floor
                // of 0.35 keeps parts turned from the light visible.
                if (Dot(n, camera) < 0)
                    n = n * -1;
                double shade = 0.35 + 0.65 * std::max(0.0, Dot(n, light));
                int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
                int x1 = std::min(width - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
                int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
                int y1 = std::min(height - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
                for (int py = y0; py <= y1; py++)
                    for (int px = x0; px <= x1; px++) {
                        double cx = px + 0.5, cy = py + 0.5;
                        double w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
                        double w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
                        double w2 = 1 - w0 - w1;
                        if (w0 < 0 || w1 < 0 || w2 < 0)
                            continue;
                        double d = w0 * z[0] + w1 * z[1] + w2 * z[2];
                        size_t at = size_t(py) * width + px;
                        if (d <= depth[at])
                            continue;
                        depth[at] = d;
                        // The weights also recover the point in space, so colour follows the
                        // position on the head and not the triangle it lies in.
                        uint32_t colour = Paint(c[0] * w0 + c[1] * w1 + c[2] * w2, layer == 1);
                        pixels[at] = RGB(int(((colour >> 16) & 0xff) * shade),
                                         int(((colour >> 8) & 0xff) * shade), int((colour & 0xff) * shade));
                    }
            }
        SMBitmap bitmap(width, height, 24);
        for (int py = 0; py < height; py++)
            for (int px = 0; px < width; px++)
                bitmap.SetPixel(px, py, pixels[size_t(py) * width + px]);
        WriteJPEG(dataFolder + (view == 0 ? "/example_front.jpg" : "/example_side.jpg"), bitmap, 88);
    }
}

} // namespace

// Shared with the review renders.
int SMHeadGenerate(const std::string &referencePath, const std::string &dataFolder);

// The steps depend on one another: topology before positions, positions before numbering,
// numbering before the texture layout and the frames. The shift comes after the builders, since
// they work in the reference frame, and before the first write. A failed check ends the program,
// so a return means success.
int SMHeadGenerate(const std::string &referencePath, const std::string &dataFolder)
{
    LoadReference(referencePath);
    Template t;
    BuildTopology(t.H);
    PlaceGrid(t.H);
    RelaxJaw(t.H);
    PlaceFeatures(t.H);
    Number(t);
    LayOut(t);
    const Head &h = t.H;

    // The foremost point of the whole lip line, so the teeth are set back from its most advanced
    // part.
    double lipZ = t.P[t.N(h.MouthInner[0])].z;
    for (int v : h.MouthInner)
        lipZ = std::max(lipZ, t.P[t.N(v)].z);
    ETT ett = BuildETT(lipZ);
    Sockets sockets = BuildSockets(t);
    Frames frames;
    BuildFrames(t, ett, sockets, frames);

    // The origin is the midpoint of the two ear reference vertices.
    GShift = (t.P[149] + t.P[138]) * -0.5;
    std::printf("ref 149 (%.4f %.4f %.4f) 138 (%.4f %.4f %.4f) 166 (%.4f %.4f %.4f)\n", t.P[149].x,
                t.P[149].y, t.P[149].z, t.P[138].x, t.P[138].y, t.P[138].z, t.P[166].x, t.P[166].y,
                t.P[166].z);

    std::string dev = dataFolder + "/Development Files/";
    std::filesystem::create_directories(dev);
    std::filesystem::create_directories(dataFolder + "/Data");

    // The template as a part, for writing.
    Part head;
    head.P = t.P;
    for (size_t f = 0; f < t.F.size(); f++)
        head.Poly(std::vector<int>(t.F[f].begin(), t.F[f].end()),
                  std::vector<D3>(t.UV[f].begin(), t.UV[f].end()));

    {
        SMScene scene;
        SMPolygonMesh *mesh = MeshOf(&scene, "Geo_Human", head);
        AddChannel(scene, mesh, "Morpher_Human", frames.Head);
        SMPolygonMesh *ettMesh = MeshOf(&scene, "Ett_Reset", ett.M);
        AddChannel(scene, ettMesh, "Morpher_Ett", frames.Ett);
        SMPolygonMesh *socketMesh = MeshOf(&scene, "Sockets_Reset", sockets.M);
        AddChannel(scene, socketMesh, "Morpher_Sockets", frames.Sockets);
        SMSOLHandler handler;
        Check(handler.SaveToFile((dev + "default.sol").c_str(), &scene) == SM_OK, "write default.sol");
    }
    // Writes one part as a scene of its own. The rest positions are the same as in default.sol,
    // and so is the numbering.
    auto single = [&](const char *file, const char *name, const Part &part) {
        SMScene scene;
        MeshOf(&scene, name, part);
        SaveCOB(scene, dev + file);
    };
    single("standarduv.cob", "StandardUV", head);
    single("ett_quad.cob", "Ett", ett.M);
    single("sockets_quad.cob", "Sockets", sockets.M);

    // Neck bases: level 0 closes the ring; levels 1 and 2 close the rim of
    // the template subdivided with the program's own subdivision.
    {
        SMScene scene;
        SMPolygonMesh *template_ = MeshOf(&scene, "Template", head);
        const char *files[3] = {"neck_basepoly_tri.cob", "neck_basepoly_tri_1.cob",
                                "neck_basepoly_tri_2.cob"};
        for (int n = 0; n < 3; n++) {
            std::vector<D3> loop; // in the output frame already
            if (n == 0) {
                for (int j = 0; j < 32; j++) {
                    // Ring 0 has the final numbers 461 to 492 and is already ordered from the
                    // front round the subject's right.
                    SMVector3 v = template_->GetVertex(461 + j);
                    loop.push_back(D3(v.x, v.y, v.z));
                }
            } else {
                std::unique_ptr<SMPolygonMesh> sub(SMPolygonMesh::Subdivide(template_, n, false, true));
                // The rim: edges that only one polygon has, compared by
                // position because the last level is not welded.
                using Key = std::array<float, 3>;
                // Compares the coordinates exactly, so it counts on neighbouring polygons giving a
                // shared vertex the very same floats.
                auto key = [&](int v) {
                    SMVector3 p = sub->GetVertex(v);
                    return Key{p.x, p.y, p.z};
                };
                std::map<std::pair<Key, Key>, int> edgeCount;
                for (int p = 0; p < sub->GetPolygonCount(); p++) {
                    SMPolygon *polygon = sub->GetPolygon(p);
                    int corners = polygon->GetCornerCount();
                    for (int c = 0; c < corners; c++) {
                        Key a = key(polygon->GetVertexIndex(c)),
                            b = key(polygon->GetVertexIndex((c + 1) % corners));
                        // The smaller key goes first, so both directions of an edge fall on one
                        // entry. An edge inside the surface is counted twice and one on a border
                        // once.
                        edgeCount[{std::min(a, b), std::max(a, b)}]++;
                    }
                }
                std::set<Key> rimKeys;
                for (auto &e : edgeCount)
                    if (e.second == 1) {
                        rimKeys.insert(e.first.first);
                        rimKeys.insert(e.first.second);
                    }
                std::vector<std::pair<double, D3>> rim;
                for (const Key &k : rimKeys)
                    if (k[1] < 1.47 + GShift.y) // the neck, not the eye openings
                        rim.push_back({std::atan2(double(k[0]), double(k[2]) - (0.025 + GShift.z)),
                                       D3(k[0], k[1], k[2])});
                // Angles from the front round the subject's right to the back.
                for (auto &r : rim)
                    if (r.first < 0)
                        r.first += 2 * HG_PI;
                std::sort(rim.begin(), rim.end(), [](auto &a, auto &b) { return a.first < b.first; });
                for (auto &r : rim)
                    loop.push_back(r.second);
                // Each level doubles the ring: 64 vertices for level 1 and 128 for level 2.
                // Another number would mean that a border was missed or a wrong one taken in.
                Check(loop.size() == static_cast<size_t>(32 << n),
                      "neck rim of the subdivided template: " + std::to_string(loop.size()));
            }
            Part base;
            // Positions are in the output frame already: undo the shift.
            for (const D3 &p : loop)
                base.P.push_back(p - GShift);
            int count = static_cast<int>(loop.size()), half = count / 2;
            // Turns each triangle so that its normal points down, out of the open neck.
            auto tri = [&](int a, int b, int c) {
                std::vector<int> v = {a, b, c};
                D3 nrm = Cross(base.P[b] - base.P[a], base.P[c] - base.P[b]);
                if (nrm.y > 0)
                    std::swap(v[1], v[2]);
                base.Poly(v, std::vector<D3>(3, D3()));
            };
            // Closes the ring as a ladder between vertices i and count - i, left and right of the
            // midline, with a single triangle at the front and the back. For 32 vertices that is 1
            // + 14 * 2 + 1 = 30 triangles.
            tri(0, 1, count - 1);
            for (int i = 1; i < half - 1; i++) {
                tri(i, i + 1, count - i - 1);
                tri(i, count - i - 1, count - i);
            }
            tri(half - 1, half, half + 1);
            Check(static_cast<int>(base.F.size()) == count - 2, "base triangles");
            single(files[n], "Base", base);
        }
    }
    // Glasses: the base is the round large shape.
    {
        auto write = [&](const char *file, const Style &style) {
            Glasses g = BuildGlasses(style);
            SMScene scene;
            MeshOf(&scene, "Lenses", g.Lens);
            MeshOf(&scene, "Frame", g.Frame);
            SaveCOB(scene, dev + file);
        };
        write("specs_base.cob", HG_STYLES[4]);
        for (const Style &style : HG_STYLES)
            write(style.File, style);
    }
    // Logo: rows follow +z, so the face is at the bottom of the image.
    WriteBMP(dev + "logo_centre.bmp", 256, [](int x, int y) {
        // The distance from the centre is 1 at the middle of the image's edges. The wave below is
        // a sine curve drawn 18 pixels thick and cut off inside the ring.
        double r = std::hypot(x - 127.5, y - 127.5) / 127.5;
        double ring = std::fabs(r - 0.7) < 0.06 ? 1 : 0;
        double s = std::sin((x - 127.5) / 20.0) * 22 - (y - 127.5);
        bool stroke = r < 0.55 && std::fabs(s) < 9;
        if (ring > 0 || stroke)
            return RGB(200, 170, 60);
        return RGB(int(40 + 30 * (1 - r)), int(45 + 30 * (1 - r)), int(70 + 50 * (1 - r)));
    });
    WriteETTImage(dev + "ett.jpg");
    // The position in this list is the level handed to PerimeterText, which uses it to choose the
    // description and the parts.
    const char *sets[4] = {"perimeters_min.txt", "perimeters_lo.txt", "perimeters_med.txt",
                           "perimeters_hi.txt"};
    for (int s = 0; s < 4; s++)
        std::ofstream(dev + sets[s], std::ios::binary) << PerimeterText(t, s);

    // The program's own rebuild makes the data file.
    SMGeometry geometry;
    std::string error;
    std::string scratch = std::filesystem::temp_directory_path().string() + "/smheadgen/";
    std::filesystem::create_directories(scratch);
    // Reads the files from the folder filled above, so it has to come after the last of those
    // writes.
    Check(geometry.Rebuild(dev, scratch, error), "rebuild: " + error);
    Check(geometry.SaveToFile((dataFolder + "/Data/0.dat").c_str()) == SM_OK, "write 0.dat");
    std::printf("head %d vertices, %d polygons; eyes, teeth and tongue %d polygons; lens polygons %d\n",
                geometry.FDefaultMesh->GetVertexCount(), geometry.FDefaultMesh->GetPolygonCount(),
                geometry.FETTMesh->GetPolygonCount(), geometry.FGlassesLensPolygonCount);
    // The eye, tooth and tongue polygons less the one extra quad, plus the 134 quads of the mouth
    // cavity. It catches a change of shape that makes the rebuild delete too much or too little.
    int expected = static_cast<int>(ett.M.F.size()) - 1 + 134;
    Check(geometry.FETTMesh->GetPolygonCount() == expected,
          "the rebuild deletes exactly the sacrificial quad and the cups");
    WritePhotographs(dataFolder);
    return 0;
}

namespace {

// Perimeter sets: "Minimum", "Low", "Medium", "High".
std::string PerimeterText(const Template &t, int level)
{
    // Builds the whole text from the fitted vertices, in final numbers. Higher levels add parts
    // and points to those of the lower ones. Positions are unshifted here, which doesn't matter
    // because only indices are written.
    const Head &h = t.H;
    const std::vector<D3> &P = t.P;
    std::ostringstream text;
    const char *names[4] = {"Minimum", "Low", "Medium", "High"};
    text << "*DESCRIPTION " << names[level] << "\n";
    auto part = [&](const char *name, const char *parent) {
        text << "*PART\n*NAME " << name << "\n";
        if (parent)
            text << "*PARENT " << parent << "\n";
        text << "*MOVEABLE 1\n";
    };
    auto perimeter = [&](bool right, const std::vector<std::pair<int, int>> &points, bool closed) {
        text << (right ? "*RIGHT_PERIMETER\n" : "*FRONT_PERIMETER\n");
        text << "*COMPLETE_CONTOUR " << (closed ? 1 : 0) << "\n*SHOW_LINES 1\n";
        for (auto &p : points)
            text << "*POINT " << p.first << ' ' << p.second << "\n";
    };
    // Star-shaped outline of the head in a view: the farthest vertex in each
    // angular sector around the centre.
    auto outline = [&](bool side, int sectors, double cx, double cy, int keyEvery, int maxLevel,
                       const std::function<bool(int)> &use) {
        std::vector<std::pair<int, int>> points;
        for (int s = 0; s < sectors; s++) {
            double best = -1;
            int found = -1;
            for (int v = 0; v < 493; v++) {
                if (!use(v))
                    continue;
                // The front view is measured with -x to the right, like the front photograph, and
                // the side view with the face to the right.
                double a = side ? P[v].z - cx : -(P[v].x - cx);
                double b = P[v].y - cy;
                // The angle starts at the top and grows clockwise. With 28 sectors an angle of 90
                // degrees falls into sector 7.
                double angle = std::atan2(a, b);
                if (angle < 0)
                    angle += 2 * HG_PI;
                if (static_cast<int>(angle / (2 * HG_PI) * sectors) != s)
                    continue;
                double r = std::hypot(a, b);
                if (r > best) {
                    best = r;
                    found = v;
                }
            }
            // A sector without a vertex adds no point. From level 2 the numbers for successive
            // sectors run 0, 2, 1, 0, 1, 2: every third is a key point, and the rest alternate
            // between the two finer grades.
            if (found >= 0 && (points.empty() || points.back().first != found))
                points.push_back({found, s % keyEvery == 0 ? 0 : (maxLevel >= 2 && s % 2 ? 2 : 1)});
        }
        return points;
    };
    int frontSectors = level >= 2 ? 40 : 28;
    part("Head", nullptr);
    perimeter(false, outline(false, frontSectors, 0, 1.52, 3, level, [](int) { return true; }), true);
    // The profile uses only vertices with x exactly 0, which the placement code ensures for the
    // midline.
    perimeter(true, outline(true, 32, 0.06, 1.53, 3, level, [&](int v) { return P[v].x == 0; }), true);

    auto loopPoints = [&](const std::vector<int> &loop, const std::set<size_t> &keys) {
        std::vector<std::pair<int, int>> points;
        for (size_t i = 0; i < loop.size(); i++)
            points.push_back({t.N(loop[i]), keys.count(i) ? 0 : 1});
        return points;
    };
    // Eye openings: keys at both canthi and the middle of each lid.
    for (int s = 0; s < 2; s++) {
        const std::vector<int> &inner = h.EyeInner[s];
        std::set<size_t> keys;
        for (size_t i = 0; i < inner.size(); i++) {
            // The outer loop runs parallel to the inner one and consists of grid vertices, so the
            // column can be read from it. Mirrored for the left eye, 2 and 6 are the corners and 4
            // the middle of the lids.
            int column = h.EyeOuter[s][i] % 32;
            int c = s == 0 ? column : Mirror(column);
            if (c == 2 || c == 6 || c == 4)
                keys.insert(i);
        }
        part(s == 0 ? "Right-Eye" : "Left-Eye", "Head");
        perimeter(false, loopPoints(inner, keys), true);
        if (s == 0) {
            std::vector<std::pair<int, int>> side;
            for (size_t i : keys)
                side.push_back({t.N(inner[i]), 0});
            perimeter(true, side, true);
        }
    }
    // Nose.
    {
        // Finds vertices by place, so these points survive a change in numbering. Ring 0 is left
        // out of the search, and on a tie the lower number stays.
        auto nearest = [&](const D3 &p) {
            int best = 0;
            for (int v = 0; v < 461; v++)
                if (Len(P[v] - p) < Len(P[best] - p))
                    best = v;
            return best;
        };
        part("Nose", "Head");
        perimeter(false,
                  {{166, 0},
                   {nearest(D3(0.012, 1.533, 0.13)), 1},
                   {nearest(D3(0.0165, 1.512, 0.135)), 0},
                   {nearest(D3(0.008, 1.503, 0.14)), 1},
                   {nearest(D3(0, 1.503, 0.15)), 0},
                   {nearest(D3(-0.008, 1.503, 0.14)), 1},
                   {nearest(D3(-0.0165, 1.512, 0.135)), 1},
                   {nearest(D3(-0.012, 1.533, 0.13)), 1}},
                  true);
        perimeter(true,
                  {{nearest(D3(0, 1.554, 0.14)), 1},
                   {166, 0},
                   {nearest(D3(0, 1.5175, 0.16)), 0},
                   {nearest(D3(0, 1.503, 0.15)), 0},
                   {nearest(D3(0.0165, 1.512, 0.135)), 0}},
                  true);
    }
    // Mouth: the lip bulge loop; keys at the corners and the middles.
    {
        std::set<size_t> keys;
        // Finds two vertices on the midline and two at each corner, by the same offset that
        // PlaceFeatures used.
        for (size_t i = 0; i < h.MouthMiddle.size(); i++) {
            const D3 &p = P[t.N(h.MouthMiddle[i])];
            if (p.x == 0 || std::fabs(std::fabs(p.x) - HG_LIP_W - 0.0035) < 1e-6)
                keys.insert(i);
        }
        part("Mouth", "Head");
        perimeter(false, loopPoints(h.MouthMiddle, keys), true);
        std::vector<std::pair<int, int>> side;
        for (size_t i = 0; i < h.MouthMiddle.size(); i++)
            if (P[t.N(h.MouthMiddle[i])].x == 0)
                side.push_back({t.N(h.MouthMiddle[i]), 0});
        for (size_t i = 0; i < h.MouthInner.size(); i++)
            if (P[t.N(h.MouthInner[i])].x == 0 && P[t.N(h.MouthInner[i])].y > HG_SLIT)
                side.push_back({t.N(h.MouthInner[i]), level >= 2 ? 2 : 1});
        // Compares x itself and not its absolute value, so only the right corner, which the side
        // view shows, is added.
        for (size_t i = 0; i < h.MouthMiddle.size(); i++)
            if (std::fabs(P[t.N(h.MouthMiddle[i])].x - HG_LIP_W - 0.0035) < 1e-6 &&
                P[t.N(h.MouthMiddle[i])].y > HG_SLIT)
                side.push_back({t.N(h.MouthMiddle[i]), 0});
        // The points come from three separate searches, and sorting by height turns them into a
        // profile from top to bottom.
        std::sort(side.begin(), side.end(), [&](auto &a, auto &b) { return P[a.first].y > P[b.first].y; });
        perimeter(true, side, true);
    }
    if (level >= 1) {
        for (int s = 0; s < 2; s++) {
            part(s == 0 ? "Right-Brow" : "Left-Brow", "Head");
            std::vector<std::pair<int, int>> points;
            for (int c = 2; c <= 6; c++)
                points.push_back({t.N(G(10, s == 0 ? c : Mirror(c))), c == 2 || c == 6 ? 0 : 1});
            perimeter(false, points, false);
        }
        for (int s = 0; s < 2; s++) {
            part(s == 0 ? "Right-Ear" : "Left-Ear", "Head");
            const std::vector<int> &rim = h.EarInner[s];
            // Rim order: top-front, top, top-back, back, bottom-back, bottom, bottom-front, front.
            perimeter(false,
                      {{t.N(rim[1]), 0},
                       {t.N(rim[3]), 0},
                       {t.N(rim[5]), 0},
                       {t.N(s == 0 ? G(7, 10) : G(7, 22)), 0}},
                      true);
            if (s == 0)
                perimeter(true, loopPoints(rim, {1, 3, 5, 7}), true);
        }
        part("Jaw", "Head");
        std::vector<std::pair<int, int>> jaw, jawSide;
        // Runs along ring 3 from the subject's right through the chin to the left. Adding 32 makes
        // the negative columns wrap, and columns divisible by 4 become key points.
        for (int c = 8; c >= -8; c--)
            jaw.push_back({t.N(G(3, (c + 32) % 32)), c % 4 == 0 ? 0 : 1});
        for (int c = 8; c >= 0; c--)
            jawSide.push_back({t.N(G(3, c)), c % 4 == 0 ? 0 : 1});
        perimeter(false, jaw, false);
        perimeter(true, jawSide, false);
    }
    if (level >= 2) {
        part("Cheeks", "Head");
        std::vector<std::pair<int, int>> cheeks;
        // Two runs on ring 6 in one open contour, from column 8 to 5 on the right and 27 to 24 on
        // the left.
        for (int c = 8; c >= 5; c--)
            cheeks.push_back({t.N(G(6, c)), c == 8 ? 0 : 1});
        for (int c = 27; c >= 24; c--)
            cheeks.push_back({t.N(G(6, c)), c == 24 ? 0 : 1});
        perimeter(false, cheeks, false);
    }
    if (level >= 3) {
        part("Forehead", "Head");
        std::vector<std::pair<int, int>> brow;
        for (int c = 4; c >= -4; c--)
            brow.push_back({t.N(G(10, (c + 32) % 32)), c == 0 ? 0 : 2});
        perimeter(false, brow, false);
        part("Neck", "Head");
        std::vector<std::pair<int, int>> neck;
        // Alternate columns of ring 1, from the right side round the back to the left.
        for (int c = 8; c <= 24; c += 2)
            neck.push_back({t.N(G(1, c)), c == 16 ? 0 : 2});
        perimeter(false, neck, false);
    }
    // Head bounds: crown top, under the chin, the outermost ear rims, the
    // nose tip and the backmost vertex.
    int crown = 0, back = 0, nose = 0;
    for (int v = 0; v < 461; v++) {
        if (P[v].y > P[crown].y)
            crown = v;
        if (P[v].z < P[back].z)
            back = v;
        if (P[v].z > P[nose].z)
            nose = v;
    }
    // Start values for the search below, which moves on to the outermost rim vertex on each side.
    int earR = t.N(h.EarInner[0][0]), earL = t.N(h.EarInner[1][0]);
    for (size_t i = 0; i < 8; i++) {
        if (P[t.N(h.EarInner[0][i])].x > P[earR].x)
            earR = t.N(h.EarInner[0][i]);
        if (P[t.N(h.EarInner[1][i])].x < P[earL].x)
            earL = t.N(h.EarInner[1][i]);
    }
    // Six lines in a fixed order: top, chin, right ear, left ear, nose and back. The text doesn't
    // label them, so only the order tells them apart.
    for (int v : {crown, t.N(G(2, 0)), earR, earL, nose, back})
        text << "*SCALE_INDEX " << v << "\n";
    return text.str();
}

} // namespace

int main(int argc, char **argv)
{
    // Wrong usage returns 2, which sets it apart from the status 1 of a failed run.
    if (argc != 3) {
        std::fprintf(stderr, "usage: smheadgen <human.zae> <data folder>\n");
        return 2;
    }
    // Comes before the generator, which uses the library's scenes, bitmaps and file handlers.
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    return SMHeadGenerate(argv[1], argv[2]);
}

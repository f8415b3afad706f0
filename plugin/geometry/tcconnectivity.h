// Connectivity preparation: cuts non-manifold vertices apart and builds the
// graph the topology coder traverses (a dummy vertex closes every boundary
// loop); on the decoding side turns the rebuilt graph back into triangles,
// corner numbers and faces. Also computes the reorder maps, since the encoder
// must know in which order the decoder will list vertices, faces and corners.
#pragma once

#include "tcgraph.h"

#include <cstdint>
#include <vector>

// A model as the coder sees it: triangles plus, per triangle, which of its
// edges are edges of a source face and which face it came from.
struct TCMesh
{
    std::vector<int32_t> Triangles;     // 3 vertex indices per triangle
    std::vector<uint8_t> EdgeFlags;     // per corner: edge to the next corner is a face edge
    std::vector<int32_t> TriangleFaces; // source face of every triangle
    std::vector<int32_t> CornerList;    // decoder: corner ids of every face, -1 after each
    uint32_t TriangleCount() const { return static_cast<uint32_t>(Triangles.size() / 3); }
};

// Positions in the source coordIndex of every triangle's corners.
struct TCTriangulation
{
    std::vector<int32_t> CornerPositions; // 3 per triangle
    std::vector<int32_t> Faces;           // source face of every triangle
};

constexpr uint8_t TC_STAR_NONMANIFOLD = 0xff;
constexpr uint32_t TC_MAX_STAR_SIZE = 65535;

struct TCVertexStar
{
    int32_t VertexId = 0;
    uint8_t Dirty = 1;
    uint8_t Kind = 0; // 0 unclassified, 1 interior, 2 boundary, 0xff non-manifold
    int16_t Mark = 0;
    std::vector<int32_t> From, To; // link edges: the other two corners of each triangle
    std::vector<int32_t> Corners;  // this vertex's corner id in each triangle
    uint32_t Size() const { return static_cast<uint32_t>(From.size()); }
};

// Builds one star per vertex and splits non-manifold vertices until every
// star is a single fan. TCERR_INVALIDGEOMETRY when a star exceeds 65535 corners.
uint32_t TCCutManifolds(const TCMesh &mesh, std::vector<TCVertexStar> &stars);
// Which link entries (indices) form the fan piece to cut off a non-manifold vertex.
std::vector<int32_t> TCChooseFanPiece(const TCVertexStar &star, const std::vector<int32_t> &triangleFaces);
// Graph of the stars with dummies; `toCode` = vertices with triangles + dummies.
uint32_t TCBuildGraph(std::vector<TCVertexStar> &stars, const std::vector<uint8_t> &edgeFlags, TCGraph &graph,
                      int64_t &toCode);

// Decoder: triangles from the graph (corners 0, 1, 2 at the vertex that comes
// first in the order and its two neighbours) and the corner id of every slot.
// With `withFaces` (a model whose faces are all its triangles) the corner
// list is made in the same pass, as TCFacetBinding would make it; with
// `asVertices` too, it holds each corner's vertex id instead, and then the
// triangles and the slots' corner ids are not kept unless a vertex is its
// own neighbour.
// `backs`, when given and not empty, is TCDecodeConnectivity's table for
// this graph, which spares most slot look-ups.
bool TCBuildTriangles(TCGraph &graph, const std::vector<int32_t> &order, TCMesh &mesh, bool withFaces = false,
                      bool asVertices = false, const std::vector<int32_t> *backs = nullptr);
// Faces as corner ids with -1 after each, from the edge flags; every face
// once, from its vertex that comes first in the order. `reverse`, when given,
// is the table TCDecodePolygonEdges hands out, which saves the slot look-ups.
// With `vertexOf` (the triangles' vertex ids by corner id) each corner is
// given as its vertex id, for a caller that needs no corner ids.
bool TCFacetBinding(const TCGraph &graph, const std::vector<int32_t> &order, uint32_t triangleCount,
                    std::vector<int32_t> &corners, const std::vector<int32_t> *reverse = nullptr,
                    const std::vector<int32_t> *vertexOf = nullptr);

// The three reorder maps of an encoded model.
void TCVertexOrderMap(const TCGraph &graph, const std::vector<int32_t> &order, std::vector<int32_t> &map);
void TCCornerSourceMap(const std::vector<int32_t> &faces, const TCTriangulation &triangulation,
                       std::vector<int32_t> &map);
void TCFaceOrderMap(const std::vector<int32_t> &faces, const TCTriangulation &triangulation,
                    std::vector<int32_t> &map);

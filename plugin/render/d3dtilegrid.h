#pragma once
// The screen tiles of the Direct3D device's supersampled target: a binary
// tree that splits the target, in normalised units (the whole target 1 x 1),
// into tiles of the render texture's size, and sorts the frame's triangles
// into the tiles they cover. A triangle that straddles a split is cut along
// it into pieces (nodes and words from the frame's layer, every vertex word
// interpolated along the cut edges), so each tile receives only triangles
// that lie within it.

#include <cstddef>
#include <cstdint>
#include <vector>

class CRenderPool;
struct RenderNode;

struct D3DTile
{
    std::vector<RenderNode *> triangles;
    int32_t column = 0;
    int32_t row = 0;
    // The tile's left and top edges in projected coordinates.
    float left = 0;
    float top = 0;
};

struct D3DTileNode
{
    int32_t children[2] = {-1, -1};
    uint8_t axis = 0;     // 1 = x, 0 = y
    float split = 0;      // in projected coordinates
    float splitUnits = 0; // in normalised units
    int32_t tile = -1;    // a leaf's tile
    std::vector<RenderNode *> triangles;
};

class CD3DTileGrid
{
  public:
    // The grid of a target of width x height pixels in tiles of tileWidth x
    // tileHeight.
    CD3DTileGrid(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight);

    // Empties every list.
    void Clear();
    // Sorts the triangles of the chain (up to its last node, which is not a
    // triangle) into the tiles; pieces come from the layer.
    void Distribute(RenderNode *first, CRenderPool *layer);
    // Links the tile's triangles into a chain that ends with the sentinel
    // (not drawn) and answers its first node.
    RenderNode *Chain(int32_t tile, RenderNode *sentinel);

    int32_t GetColumns() const { return FColumns; }
    int32_t GetRows() const { return FRows; }
    int32_t GetTileCount() const { return static_cast<int32_t>(FTiles.size()); }
    const D3DTile &GetTile(int32_t index) const { return FTiles[static_cast<size_t>(index)]; }
    const std::vector<D3DTileNode> &GetNodes() const { return FNodes; }

  private:
    int32_t Build(float x0, float y0, float w, float h);
    void Place(int32_t node, RenderNode *triangle, CRenderPool *layer);
    void Cut(int32_t node, RenderNode *triangle, CRenderPool *layer);

    int32_t FColumns = 0;
    int32_t FRows = 0;
    float FTileX = 1;
    float FTileY = 1;
    std::vector<D3DTileNode> FNodes;
    std::vector<D3DTile> FTiles;
};

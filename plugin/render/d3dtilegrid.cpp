/*
 * Sorts a chain of queued triangles into rectangular tiles with a binary tree of split lines. The
 * constructor builds the tree once; Distribute sends each triangle from the root down through
 * Place, and Cut replaces one that crosses a line by pieces that continue down both sides. Each
 * leaf feeds one tile's list, which Chain links up for drawing. Distribute appends, so Clear must
 * come before a new chain; Chain rewrites next pointers, so it must wait until Distribute has
 * finished.
 */
#include "d3dtilegrid.h"

#include "d3dprimitivebuffer.h"
#include "renderqueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float FloatAt(const uint32_t *words, int32_t index)
{
    float f;
    std::memcpy(&f, words + index, sizeof(f));
    return f;
}

// A vertex's position in normalised units along the axis.
float Units(const uint32_t *vertex, uint8_t axis)
{
    // Units run from 0 to 1 across the grid: x falls from 1 to -1 along the columns and y rises
    // from -1 to 1 along the rows, so x = 0.2 gives 0.4.
    return axis ? (1.0f - FloatAt(vertex, 0)) / 2 : (FloatAt(vertex, 1) + 1.0f) / 2;
}

} // namespace

CD3DTileGrid::CD3DTileGrid(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    tileWidth = std::max(tileWidth, 1);
    tileHeight = std::max(tileHeight, 1);
    // Rounding up keeps a partial tile at the far edge: 640 pixels in tiles of 256 give 3 columns,
    // each 0.4 units wide, with left edges at 1, 0.2 and -0.6.
    FColumns = (width + tileWidth - 1) / tileWidth;
    FRows = (height + tileHeight - 1) / tileHeight;
    FTileX = static_cast<float>(tileWidth) / static_cast<float>(width);
    FTileY = static_cast<float>(tileHeight) / static_cast<float>(height);
    FTiles.resize(static_cast<size_t>(FColumns) * FRows);
    for (int32_t r = 0; r < FRows; ++r)
        for (int32_t c = 0; c < FColumns; ++c) {
            D3DTile &t = FTiles[static_cast<size_t>(r) * FColumns + c];
            t.column = c;
            t.row = r;
            t.left = 1.0f - 2.0f * static_cast<float>(c) * FTileX;
            t.top = 2.0f * static_cast<float>(r) * FTileY - 1.0f;
        }
    Build(0, 0, 1, 1);
}

int32_t CD3DTileGrid::Build(float x0, float y0, float w, float h)
{
    const int32_t index = static_cast<int32_t>(FNodes.size());
    FNodes.emplace_back();
    // Puts the line on the tile border nearest the middle: width 1 with tiles of 0.4 gives k =
    // round(1.25) = 1 and a split at 0.4. Nodes are looked up by index each time because building
    // children grows FNodes and may move them.
    auto split = [&](uint8_t axis, float origin, float size, float tile) {
        const float k = std::round(size / 2 / tile);
        const float at = origin + k * tile;
        FNodes[static_cast<size_t>(index)].axis = axis;
        FNodes[static_cast<size_t>(index)].splitUnits = at;
        FNodes[static_cast<size_t>(index)].split = axis ? 1.0f - 2.0f * at : 2.0f * at - 1.0f;
        return k * tile;
    };
    // Columns are separated before rows. The margin of 1/2048 tile keeps float rounding from
    // splitting a sliver off a full tile.
    if (w - FTileX / 2048 >= FTileX) {
        const float first = split(1, x0, w, FTileX);
        const int32_t a = Build(x0, y0, first, h);
        const int32_t b = Build(x0 + first, y0, w - first, h);
        FNodes[static_cast<size_t>(index)].children[0] = a;
        FNodes[static_cast<size_t>(index)].children[1] = b;
    } else if (h - FTileY / 2048 >= FTileY) {
        const float first = split(0, y0, h, FTileY);
        const int32_t a = Build(x0, y0, w, first);
        const int32_t b = Build(x0, y0 + first, w, h - first);
        FNodes[static_cast<size_t>(index)].children[0] = a;
        FNodes[static_cast<size_t>(index)].children[1] = b;
    } else {
        const int32_t c = std::min(static_cast<int32_t>(std::lround(x0 / FTileX)), FColumns - 1);
        const int32_t r = std::min(static_cast<int32_t>(std::lround(y0 / FTileY)), FRows - 1);
        FNodes[static_cast<size_t>(index)].tile = r * FColumns + c;
    }
    return index;
}

void CD3DTileGrid::Clear()
{
    for (D3DTileNode &n : FNodes)
        n.triangles.clear();
    for (D3DTile &t : FTiles)
        t.triangles.clear();
}

void CD3DTileGrid::Distribute(RenderNode *first, CRenderPool *layer)
{
    for (RenderNode *n = first; n && n->next; n = n->next)
        if (n->commands && n->vertices) {
            FNodes[0].triangles.push_back(n);
            Place(0, n, layer);
        }
}

void CD3DTileGrid::Place(int32_t index, RenderNode *triangle, CRenderPool *layer)
{
    const D3DTileNode &node = FNodes[static_cast<size_t>(index)];
    if (node.tile >= 0) {
        FTiles[static_cast<size_t>(node.tile)].triangles.push_back(triangle);
        return;
    }
    // Blocks the translator has no recipe for are not drawn: dropped here.
    int32_t leading = 0, stride = 0;
    if (!D3DQueuedLayout(triangle->commands[0], &leading, &stride))
        return;
    bool before = true, after = true;
    for (int32_t k = 0; k < 3; ++k) {
        const float u = Units(triangle->vertices + leading + k * stride, node.axis);
        // A corner on the line fits either side, so only a triangle with corners strictly on both
        // sides is cut; one lying wholly on the line goes to child 0. Positions beyond the grid
        // pass the same tests and end in an edge tile.
        before = before && u <= node.splitUnits;
        after = after && u >= node.splitUnits;
    }
    if (before || after) {
        const int32_t child = node.children[before ? 0 : 1];
        FNodes[static_cast<size_t>(child)].triangles.push_back(triangle);
        Place(child, triangle, layer);
        return;
    }
    Cut(index, triangle, layer);
}

void CD3DTileGrid::Cut(int32_t index, RenderNode *triangle, CRenderPool *layer)
{
    const D3DTileNode node = FNodes[static_cast<size_t>(index)];
    int32_t leading = 0, stride = 0;
    D3DQueuedLayout(triangle->commands[0], &leading, &stride);
    const uint32_t *corner[3];
    float units[3];
    for (int32_t k = 0; k < 3; ++k) {
        corner[k] = triangle->vertices + leading + k * stride;
        units[k] = Units(corner[k], node.axis);
    }
    // Each side's polygon (at most four vertices), as float words.
    for (int32_t side = 0; side < 2; ++side) {
        std::vector<float> polygon;
        int32_t count = 0;
        auto inside = [&](float u) { return side == 0 ? u <= node.splitUnits : u >= node.splitUnits; };
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t next = (k + 1) % 3;
            if (inside(units[k])) {
                for (int32_t i = 0; i < stride; ++i)
                    polygon.push_back(FloatAt(corner[k], i));
                ++count;
            }
            // A corner on the line is already in both polygons through inside; the strict
            // comparisons keep it from being added twice.
            const bool crosses = (units[k] < node.splitUnits && units[next] > node.splitUnits) ||
                                 (units[k] > node.splitUnits && units[next] < node.splitUnits);
            if (crosses) {
                // With units 0.2 and 0.7 and a split at 0.4, t is 0.2 / 0.5 = 0.4; every float of
                // the vertex is interpolated by it, not just the position.
                const float t = (node.splitUnits - units[k]) / (units[next] - units[k]);
                for (int32_t i = 0; i < stride; ++i) {
                    const float a = FloatAt(corner[k], i), b = FloatAt(corner[next], i);
                    polygon.push_back(a + t * (b - a));
                }
                ++count;
            }
        }
        // A fan of triangles, each a new node of the layer.
        for (int32_t k = 1; k + 1 < count; ++k) {
            RenderNode *piece = layer ? layer->Alloc(1) : nullptr;
            uint32_t *words = piece ? layer->TakeWords(leading + 3 * stride) : nullptr;
            if (!words)
                return;
            piece->next = nullptr;
            piece->prev = nullptr;
            // Pieces share the original's state block, which must therefore live until they are
            // drawn.
            piece->commands = triangle->commands;
            piece->vertices = words;
            std::memcpy(words, triangle->vertices, static_cast<size_t>(leading) * 4);
            // Three polygon vertices give one triangle and four give two, so a cut makes three
            // pieces, or two when the line passes through a corner.
            const int32_t order[3] = {0, k, k + 1};
            for (int32_t v = 0; v < 3; ++v)
                std::memcpy(words + leading + v * stride, &polygon[static_cast<size_t>(order[v] * stride)],
                            static_cast<size_t>(stride) * 4);
            const int32_t child = node.children[side];
            FNodes[static_cast<size_t>(child)].triangles.push_back(piece);
            // The piece goes straight to the child of its side; testing it against this line again
            // could cut it once more when rounding leaves a new corner slightly off.
            Place(child, piece, layer);
        }
    }
}

RenderNode *CD3DTileGrid::Chain(int32_t tile, RenderNode *sentinel)
{
    sentinel->next = nullptr;
    RenderNode *first = sentinel;
    std::vector<RenderNode *> &list = FTiles[static_cast<size_t>(tile)].triangles;
    // Linking from the back keeps the order in which the triangles arrived; an empty tile answers
    // the sentinel itself. A node sits in only one tile's list, so its next pointer is free for
    // this.
    for (size_t i = list.size(); i-- > 0;) {
        list[i]->next = first;
        first = list[i];
    }
    return first;
}

// The quantise-and-predict steps the per-vertex value coders share: values
// onto an integer grid over a box and back, the walk of the vertex order
// that visits every vertex carrying a value, and the parallelogram
// prediction from already coded neighbours.
#pragma once

#include "tcgraph.h"
#include "tcprediction.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Grid value of each component: its offset from the box's low corner over
// the box's side, rounded to single precision, times `scale`. False when a
// value does not fit the grid.
template <size_t N>
bool TCQuantiseToGrid(const std::vector<float> &values, const float (&low)[N], float side, double scale,
                      std::vector<int32_t> &grid)
{
    grid.resize(values.size());
    size_t k = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const float t = static_cast<float>((double(values[i]) - double(low[k])) / double(side));
        const double g = scale * double(t);
        if (!TCFitsGrid(g))
            return false;
        grid[i] = static_cast<int32_t>(TCRoundHalfAway(g));
        k = k + 1 == N ? 0 : k + 1;
    }
    return true;
}

// The inverse of TCQuantiseToGrid; a zero scale gives the box's low corner.
template <size_t N>
void TCDequantiseFromGrid(const std::vector<int32_t> &grid, const float (&low)[N], float side, double scale,
                          std::vector<float> &values)
{
    values.resize(grid.size());
    const int32_t *in = grid.data();
    float *out = values.data();
    size_t k = 0, i = 0;
    if (scale > 0.0) {
        // Two values a step: packed division, product, sum and narrowing
        // round exactly as their one-value forms, and a division is the
        // slowest step of the loop.
        const __m128d scales = _mm_set1_pd(scale), sides = _mm_set1_pd(double(side));
        for (; i + 2 <= grid.size(); i += 2) {
            const size_t next = k + 1 == N ? 0 : k + 1;
            const __m128d lows = _mm_set_pd(double(low[next]), double(low[k]));
            const __m128d g = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i)));
            const __m128d t = _mm_div_pd(g, scales);
            _mm_storel_pi(reinterpret_cast<__m64 *>(out + i),
                          _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(t, sides), lows)));
            k = next + 1 == N ? 0 : next + 1;
        }
    }
    for (; i < grid.size(); ++i) {
        const double t = scale > 0.0 ? double(in[i]) / scale : 0.0;
        out[i] = static_cast<float>(t * double(side) + double(low[k]));
        k = k + 1 == N ? 0 : k + 1;
    }
}

// Walks the vertex order: `visit(v, vertex)` for each vertex that carries its
// own value (not a split copy), then `coded(v, vertex)` for every ordered
// vertex, copies included, so that later predictions see it. Stops with false
// at the first visit that returns false. `Graph` is TCGraph, const or not.
template <typename Graph, typename Visit, typename Coded>
bool TCWalkValues(Graph &graph, const std::vector<int32_t> &order, Visit visit, Coded coded)
{
    for (int32_t v : order) {
        auto &vertex = graph.Vertices[v];
        if (vertex.Primary < 0 && !visit(v, vertex))
            return false;
        coded(v, vertex);
    }
    return true;
}

// Parallelogram prediction of v's N-component value: for each triangle of
// two coded neighbours a, b of v whose triangle across a-b has a coded third
// vertex c, a + b - c, averaged and rounded; without one, the average of v's
// coded neighbours. `isCoded(x)` says whether vertex x (perhaps -1) has its
// value, `point(x)` gives it. Sums are taken in `Sum`. False when nothing is
// coded around v, or a neighbour does not point back.
template <size_t N, typename Sum, typename IsCoded, typename Point>
bool TCParallelogramPrediction(const TCGraph &graph, int32_t v, IsCoded isCoded, Point point, int32_t out[N])
{
    const TCGraphVertex *vertices = graph.Vertices.data();
    const int32_t *neighbours = graph.Neighbours.data();
    const int32_t valence = vertices[v].Valence;
    const int32_t *slots = neighbours + vertices[v].First;
    Sum sum[N] = {};
    int32_t count = 0;
    for (int32_t i = 0; i < valence; ++i) {
        const int32_t a = slots[i], b = slots[i + 1 < valence ? i + 1 : 0];
        if (!isCoded(a) || !isCoded(b))
            continue;
        // Pointers rather than an index: the search is the predictor's inner
        // loop. Valences are never negative, so end is not before around.
        const int32_t *around = neighbours + vertices[b].First;
        const int32_t *end = around + vertices[b].Valence, *found = around;
        while (found != end && *found != a)
            ++found;
        if (found == end)
            return false;
        const int32_t c = found + 1 != end ? found[1] : around[0];
        if (!isCoded(c))
            continue;
        const int32_t *pa = point(a), *pb = point(b), *pc = point(c);
        for (size_t k = 0; k < N; ++k)
            sum[k] += Sum(pa[k]) + Sum(pb[k]) - Sum(pc[k]);
        ++count;
    }
    if (count == 0) {
        for (int32_t i = 0; i < valence; ++i) {
            if (!isCoded(slots[i]))
                continue;
            const int32_t *pa = point(slots[i]);
            for (size_t k = 0; k < N; ++k)
                sum[k] += Sum(pa[k]);
            ++count;
        }
    }
    if (count == 0)
        return false;
    for (size_t k = 0; k < N; ++k)
        out[k] = static_cast<int32_t>(TCRoundHalfAway(double(sum[k]) / count));
    return true;
}

/*
 * Turns packed 3-byte pixels into one-byte indices plus a palette by counting them in a coarse
 * colour histogram and cutting that colour space into boxes. QuantizeToPalette drives the work: it
 * fills the histogram, BuildPalette starts with one box around the occupied cells and calls
 * SplitBox on the box with the largest error until enough boxes exist, and BuildInverseMap then
 * gives each cell its nearest palette entry. Boxes live in a vector, and a heap of indices into it
 * holds those that can still be cut. Box bounds are inclusive at both ends, and their sums are in
 * cell units, not bytes.
 */
#include "palettequantizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Six bits per channel: a byte is shifted right by 2 to get its cell, so bytes 252 to 255 share
// cell 63. The whole cube has 262144 cells.
constexpr uint32_t WAVELET_PALETTE_SIDE = 64;

// The first coordinate varies slowest, so Cell(1, 2, 3) is (64 + 2) * 64 + 3 = 4227. Each
// coordinate must be below 64, or the result lands in another cell or past the end.
inline size_t Cell(uint32_t a0, uint32_t a1, uint32_t a2)
{
    return (size_t(a0) * WAVELET_PALETTE_SIDE + a1) * WAVELET_PALETTE_SIDE + a2;
}

// A box of a single cell has equal bounds on all three axes and cannot be cut. SplitBox relies on
// this test having passed, since it needs an axis with at least two positions.
bool Splittable(const PaletteBox &box)
{
    return box.Upper[0] - box.Lower[0] + box.Upper[1] - box.Lower[1] + box.Upper[2] - box.Lower[2] != 0;
}

// Max-heap of box indices keyed by error.
void HeapSiftDown(std::vector<uint32_t> &heap, const std::vector<PaletteBox> &boxes)
{
    // Restores the order after the root was replaced or its error changed; the rest of the heap
    // must already be in order. An empty heap leaves at the first test.
    size_t at = 0;
    const size_t count = heap.size();
    for (;;) {
        const size_t left = 2 * at + 1, right = left + 1;
        if (left >= count)
            break;
        size_t child = left;
        if (right < count && boxes[heap[right]].Error > boxes[heap[left]].Error)
            child = right;
        if (boxes[heap[at]].Error >= boxes[heap[child]].Error)
            break;
        std::swap(heap[at], heap[child]);
        at = child;
    }
}

// The new index climbs while its error is strictly larger than its parent's. The box's Error must
// be set before the call, because the comparisons read it through the index.
void HeapInsert(std::vector<uint32_t> &heap, const std::vector<PaletteBox> &boxes, uint32_t box)
{
    heap.push_back(box);
    size_t at = heap.size() - 1;
    while (at > 0) {
        const size_t parent = (at - 1) / 2;
        if (boxes[heap[parent]].Error >= boxes[heap[at]].Error)
            break;
        std::swap(heap[parent], heap[at]);
        at = parent;
    }
}

// Cuts box `chosen` in two at the plane with the smallest summed error, keeps one part in its slot
// and appends the other. `chosen` must be the index at heap[0], because the heap update at the end
// rewrites the root on that assumption.
void SplitBox(const std::vector<uint32_t> &histogram, std::vector<uint32_t> &heap,
              std::vector<PaletteBox> &boxes, uint32_t chosen)
{
    // A copy, because boxes[chosen] is overwritten below while the totals are still needed to work
    // out the other part by subtraction.
    const PaletteBox total = boxes[chosen];
    uint64_t bestSum[3];
    uint32_t bestAt[3];
    for (int axis = 0; axis < 3; ++axis) {
        bestSum[axis] = std::numeric_limits<uint64_t>::max();
        bestAt[axis] = total.Lower[axis];
        PaletteBox left;
        // Each step adds one slab, a single cell thick, to the left part, so the cells are not
        // rescanned for each cut position. Stopping before Upper leaves the right part at least
        // one slab.
        for (uint32_t p = total.Lower[axis]; p < total.Upper[axis]; ++p) {
            PaletteBox slab = total;
            slab.Lower[axis] = slab.Upper[axis] = p;
            BoxStatistics(histogram, slab);
            left.Count += slab.Count;
            left.SumSquares += slab.SumSquares;
            uint64_t rightSum[3];
            for (int c = 0; c < 3; ++c) {
                left.Sum[c] += slab.Sum[c];
                rightSum[c] = total.Sum[c] - left.Sum[c];
            }
            const uint64_t sum =
                BoxError(left.Count, left.SumSquares, left.Sum) +
                BoxError(total.Count - left.Count, total.SumSquares - left.SumSquares, rightSum);
            // Strict comparison keeps the lowest position on ties. An axis with a single position
            // skips the loop and keeps the maximum, so it loses to an axis that can be cut.
            if (sum < bestSum[axis]) {
                bestSum[axis] = sum;
                bestAt[axis] = p;
            }
        }
    }
    // On equal errors the lower axis number wins, which keeps the palette reproducible.
    int axis = bestSum[1] < bestSum[0] ? 1 : 0;
    if (bestSum[2] < bestSum[axis])
        axis = 2;
    PaletteBox &kept = boxes[chosen];
    PaletteBox added = kept;
    kept.Upper[axis] = bestAt[axis];
    added.Lower[axis] = bestAt[axis] + 1;
    // Input and output are the same arrays here; that works because ShrinkBox finishes its scan
    // before it writes the bounds. Both parts are tightened so that later cuts start from occupied
    // cells at each end.
    ShrinkBox(histogram, kept.Lower, kept.Upper, kept.Lower, kept.Upper);
    ShrinkBox(histogram, added.Lower, added.Upper, added.Lower, added.Upper);
    BoxStatistics(histogram, kept);
    // Shrinking drops empty cells alone, so the two parts still add up to the total and the second
    // one needs no scan of its own.
    added.Count = total.Count - kept.Count;
    added.SumSquares = total.SumSquares - kept.SumSquares;
    for (int c = 0; c < 3; ++c)
        added.Sum[c] = total.Sum[c] - kept.Sum[c];
    kept.Error = BoxError(kept.Count, kept.SumSquares, kept.Sum);
    added.Error = BoxError(added.Count, added.SumSquares, added.Sum);
    boxes.push_back(added);
    const uint32_t addedIndex = static_cast<uint32_t>(boxes.size() - 1);
    // The kept box still sits at the heap's root, with a new error. It stays and sinks if it can
    // be cut again; otherwise the added box takes its place, or the last heap entry does when
    // neither part can be cut.
    const bool a = Splittable(boxes[chosen]), b = Splittable(boxes[addedIndex]);
    if (!a && !b) {
        heap[0] = heap.back();
        heap.pop_back();
        HeapSiftDown(heap, boxes);
    } else if (!a) {
        heap[0] = addedIndex;
        HeapSiftDown(heap, boxes);
    } else if (!b) {
        HeapSiftDown(heap, boxes);
    } else {
        HeapSiftDown(heap, boxes);
        HeapInsert(heap, boxes, addedIndex);
    }
}

} // namespace

// Sum of squared distances of the pixels from their mean, as sumSquares - |sum|^2 / count. Two
// pixels at (0,0,0) and (2,0,0) have sumSquares 4 and sum 2, so the error is 4 - 4 / 2 = 2. The
// squares are formed in floating point because large sums would overflow 64 bits.
uint64_t BoxError(uint64_t count, uint64_t sumSquares, const uint64_t sum[3])
{
    if (count == 0)
        return 0;
    const long double squares = static_cast<long double>(sum[0]) * sum[0] +
                                static_cast<long double>(sum[1]) * sum[1] +
                                static_cast<long double>(sum[2]) * sum[2];
    // The quotient is narrowed to float and cut to a whole number before the subtraction. This
    // affects which cut wins a close comparison, so a change in precision can change the palette.
    const double f = std::trunc(static_cast<double>(static_cast<float>(squares / count)));
    // Rounding F can overshoot the sum of squares by a little: no error then.
    return f >= static_cast<double>(sumSquares) ? 0 : sumSquares - static_cast<uint64_t>(f);
}

// Finds the tightest bounds around the occupied cells of a box. Output may alias input.
void ShrinkBox(const std::vector<uint32_t> &histogram, const uint32_t lowerIn[3], const uint32_t upperIn[3],
               uint32_t lowerOut[3], uint32_t upperOut[3])
{
    uint32_t lo[3] = {WAVELET_PALETTE_SIDE, WAVELET_PALETTE_SIDE, WAVELET_PALETTE_SIDE}, hi[3] = {0, 0, 0};
    bool any = false;
    for (uint32_t a0 = lowerIn[0]; a0 <= upperIn[0]; ++a0)
        for (uint32_t a1 = lowerIn[1]; a1 <= upperIn[1]; ++a1)
            for (uint32_t a2 = lowerIn[2]; a2 <= upperIn[2]; ++a2)
                if (histogram[Cell(a0, a1, a2)] != 0) {
                    any = true;
                    const uint32_t at[3] = {a0, a1, a2};
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], at[c]);
                        hi[c] = std::max(hi[c], at[c]);
                    }
                }
    for (int c = 0; c < 3; ++c) {
        // Without any occupied cell, lo and hi would still be 64 and 0, an inverted box, so the
        // given bounds are passed on instead.
        lowerOut[c] = any ? lo[c] : lowerIn[c];
        upperOut[c] = any ? hi[c] : upperIn[c];
    }
}

// Recomputes the statistics from the bounds, overwriting the old ones; Error is left alone and has
// to be set by the caller.
void BoxStatistics(const std::vector<uint32_t> &histogram, PaletteBox &box)
{
    box.Count = box.SumSquares = 0;
    box.Sum[0] = box.Sum[1] = box.Sum[2] = 0;
    for (uint32_t a0 = box.Lower[0]; a0 <= box.Upper[0]; ++a0)
        for (uint32_t a1 = box.Lower[1]; a1 <= box.Upper[1]; ++a1)
            for (uint32_t a2 = box.Lower[2]; a2 <= box.Upper[2]; ++a2) {
                const uint64_t n = histogram[Cell(a0, a1, a2)];
                if (n == 0)
                    continue;
                box.Count += n;
                box.Sum[0] += n * a0;
                box.Sum[1] += n * a1;
                box.Sum[2] += n * a2;
                // The bracket is at most 3 * 63 * 63 = 11907 and fits 32 bits; the product with n
                // is 64-bit.
                box.SumSquares += n * (a0 * a0 + a1 * a1 + a2 * a2);
            }
}

// `palette` needs room for 3 bytes per requested colour. `count` can come out lower than `colours`
// when the picture has fewer occupied cells.
void BuildPalette(const std::vector<uint32_t> &histogram, uint32_t colours, uint8_t *palette, uint32_t &count)
{
    std::vector<PaletteBox> boxes;
    boxes.reserve(colours);
    PaletteBox first;
    const uint32_t lower[3] = {0, 0, 0},
                   upper[3] = {WAVELET_PALETTE_SIDE - 1, WAVELET_PALETTE_SIDE - 1, WAVELET_PALETTE_SIDE - 1};
    ShrinkBox(histogram, lower, upper, first.Lower, first.Upper);
    BoxStatistics(histogram, first);
    // The first box is alone in the heap, so its error is compared with nothing and any value
    // serves; SplitBox replaces it.
    first.Error = 1;
    boxes.push_back(first);
    std::vector<uint32_t> heap;
    if (Splittable(first))
        heap.push_back(0);
    while (boxes.size() < colours && !heap.empty())
        SplitBox(histogram, heap, boxes, heap[0]);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const PaletteBox &box = boxes[i];
        // Guards the division below. The entry's bytes are then left as the caller set them.
        if (box.Count == 0)
            continue;
        // The mean cell coordinate times 4, rounded to nearest, which brings 6-bit cells back to
        // byte range. With Count 3 and Sum 5 this is (1 + 20) / 3 = 7, for an exact 6.67.
        for (int c = 0; c < 3; ++c)
            palette[3 * i + c] = static_cast<uint8_t>((box.Count / 2 + box.Sum[c] * 4) / box.Count);
    }
    count = static_cast<uint32_t>(boxes.size());
}

// `count` may be at most 256, since an entry index is stored in one byte. With a count of 0 the
// map stays all zero.
std::vector<uint8_t> BuildInverseMap(uint32_t count, const uint8_t *palette)
{
    // Exact nearest colour of every cell centre, lowest index on ties. Blocks
    // of 4 x 4 x 4 cells keep only the colours that can win somewhere inside.
    std::vector<uint8_t> map(size_t(WAVELET_PALETTE_SIDE) * WAVELET_PALETTE_SIDE * WAVELET_PALETTE_SIDE, 0);
    std::vector<uint32_t> candidates;
    candidates.reserve(count);
    for (uint32_t b0 = 0; b0 < WAVELET_PALETTE_SIDE; b0 += 4)
        for (uint32_t b1 = 0; b1 < WAVELET_PALETTE_SIDE; b1 += 4)
            for (uint32_t b2 = 0; b2 < WAVELET_PALETTE_SIDE; b2 += 4) {
                const uint32_t block[3] = {b0, b1, b2};
                // The smallest of the colours' farthest distances to the block: some colour is at
                // least this close to every centre inside. A colour whose nearest distance is
                // larger cannot win anywhere in the block.
                uint64_t smallestFar = std::numeric_limits<uint64_t>::max();
                std::vector<uint64_t> nearest(count);
                for (uint32_t i = 0; i < count; ++i) {
                    uint64_t near = 0, far = 0;
                    for (int c = 0; c < 3; ++c) {
                        // The outermost cell centres of the block on this axis. Block 0 runs from
                        // 2 to 14, so a colour at 20 is between 6 and 18 away.
                        const int64_t lo = int64_t(block[c]) * 4 + 2, hi = lo + 12;
                        const int64_t x = palette[3 * i + c];
                        const int64_t dn = x < lo ? lo - x : x > hi ? x - hi : 0;
                        const int64_t df = std::max(std::abs(x - lo), std::abs(x - hi));
                        near += uint64_t(dn * dn);
                        far += uint64_t(df * df);
                    }
                    nearest[i] = near;
                    smallestFar = std::min(smallestFar, far);
                }
                candidates.clear();
                // Equal distances must stay in, and candidates are gathered in rising index order;
                // together with the strict comparison below this gives ties to the lowest index.
                for (uint32_t i = 0; i < count; ++i)
                    if (nearest[i] <= smallestFar)
                        candidates.push_back(i);
                for (uint32_t a0 = b0; a0 < b0 + 4; ++a0)
                    for (uint32_t a1 = b1; a1 < b1 + 4; ++a1)
                        for (uint32_t a2 = b2; a2 < b2 + 4; ++a2) {
                            const int64_t centre[3] = {int64_t(a0) * 4 + 2, int64_t(a1) * 4 + 2,
                                                       int64_t(a2) * 4 + 2};
                            uint64_t best = std::numeric_limits<uint64_t>::max();
                            uint32_t chosen = 0;
                            for (uint32_t i : candidates) {
                                uint64_t d = 0;
                                for (int c = 0; c < 3; ++c) {
                                    const int64_t t = int64_t(palette[3 * i + c]) - centre[c];
                                    d += uint64_t(t * t);
                                }
                                if (d < best) {
                                    best = d;
                                    chosen = i;
                                }
                            }
                            map[Cell(a0, a1, a2)] = static_cast<uint8_t>(chosen);
                        }
            }
    return map;
}

std::vector<uint8_t> QuantizeToPalette(const uint8_t *pixels, int32_t width, int32_t height, int32_t colours,
                                       std::vector<uint8_t> &palette)
{
    // Cleared first, so that rejected arguments leave both results empty.
    palette.clear();
    if (!pixels || width <= 0 || height <= 0 || colours < 1 || colours > 256)
        return {};
    try {
        const size_t count = size_t(width) * height;
        std::vector<uint32_t> histogram(
            size_t(WAVELET_PALETTE_SIDE) * WAVELET_PALETTE_SIDE * WAVELET_PALETTE_SIDE, 0);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *p = pixels + 3 * i;
            // Pixel byte 2 becomes the first axis, which is why palette entries come out in the
            // reverse of the pixel's byte order.
            uint32_t &cell = histogram[Cell(p[2] >> 2, p[1] >> 2, p[0] >> 2)];
            // The counter stops at its maximum; wrapping to 0 would make a very common colour look
            // absent.
            if (cell != std::numeric_limits<uint32_t>::max())
                ++cell;
        }
        palette.assign(768, 0);
        uint32_t used = 0;
        BuildPalette(histogram, static_cast<uint32_t>(colours), palette.data(), used);
        std::fill(palette.begin() + 3 * used, palette.end(), 0);
        // Swapping with an empty vector frees the histogram's 1 MiB before the map and the indices
        // are allocated.
        std::vector<uint32_t>().swap(histogram);
        const std::vector<uint8_t> map = BuildInverseMap(used, palette.data());
        std::vector<uint8_t> indices(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *p = pixels + 3 * i;
            // Shift and axis order must match the histogram's, or pixels would look up another
            // colour's cell.
            indices[i] = map[Cell(p[2] >> 2, p[1] >> 2, p[0] >> 2)];
        }
        return indices;
    } catch (const std::bad_alloc &) {
        palette.clear();
        return {};
    }
}

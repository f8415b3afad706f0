/*
 * Builds a palette by splitting the occupied part of a colour histogram into boxes and averaging
 * each one, then turns pixels into palette indices. Quantize stores its arguments in members that
 * the other methods read, so it has to run first. FHistogram changes meaning on the way: it holds
 * pixel counts until the palette is finished, then palette index plus 1, with 0 for a cell not yet
 * resolved. Mapping fills such cells on demand, a block at a time, through FillInverseMap.
 */
#include "mediancutquantizer.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

// Weights of the three axes in distances (8-bit units).
constexpr int32_t WAVELET_CELL_SCALE[3] = {1, 3, 2};
// Cell sizes of the histogram axes in 8-bit units.
constexpr int32_t WAVELET_CELL_SIZE[3] = {8, 4, 8};

} // namespace

// With a given palette the counting and splitting are skipped, and palette must already hold the
// wanted number of colours, capped at 256. Otherwise the result can be smaller than wanted, when
// the image has too few distinct cells.
uint32_t CMedianCutQuantizer::Quantize(const uint8_t *pixels, uint8_t *indices, bool dither,
                                       bool useGivenPalette, uint8_t *palette, uint32_t wanted,
                                       uint32_t width, uint32_t height)
{
    if (!pixels || !indices || !palette || wanted == 0 || width == 0 || height == 0)
        return 0;
    FPixels = pixels;
    FIndices = indices;
    FPalette = palette;
    FWanted = std::min<uint32_t>(wanted, 256);
    FWidth = width;
    FHeight = height;
    FInputRowBytes = 3 * width;
    // 3 * width + width % 4 is a multiple of 4, because 3 * width + width is: width 5 gives 15 + 1
    // = 16. Index rows of the same width need 3 bytes instead.
    FInputPadding = width % 4;
    FOutputPadding = (4 - width % 4) % 4;

    // Table for damping the dither error, with entry 255 + v for v from -255 to 255. Errors up to
    // 15 pass unchanged, those from 16 to 47 grow at half the rate, and larger ones stop at 32; 40
    // becomes 28.
    FErrorLimit.assign(511, 0);
    int32_t out = 0, in = 0;
    for (; in < 16; ++in, ++out) {
        FErrorLimit[255 + in] = out;
        FErrorLimit[255 - in] = -out;
    }
    for (; in < 48; ++in) {
        FErrorLimit[255 + in] = out;
        FErrorLimit[255 - in] = -out;
        if ((in + 1) % 2 == 0)
            ++out;
    }
    for (; in <= 255; ++in) {
        FErrorLimit[255 + in] = out;
        FErrorLimit[255 - in] = -out;
    }

    FHistogram.assign(size_t(32) * 64 * 32, 0);
    if (!useGivenPalette) {
        CountColours();
        SelectColours();
        // Palette entry b came from box b, so all cells of the box can point to it at once. This
        // overwrites the counts, which SelectColours has finished with. Each source pixel lies in
        // some box, so plain mapping finds its cell filled; dithering can shift a colour outside
        // the boxes.
        for (uint32_t b = 0; b < FBoxes.size(); ++b) {
            const Box &box = FBoxes[b];
            for (uint32_t c0 = box.Min[0]; c0 <= box.Max[0]; ++c0)
                for (uint32_t c1 = box.Min[1]; c1 <= box.Max[1]; ++c1)
                    for (uint32_t c2 = box.Min[2]; c2 <= box.Max[2]; ++c2)
                        FHistogram[Cell(c0, c1, c2)] = b + 1;
        }
    } else {
        // The histogram stays all 0 here, so mapping resolves each block when a pixel first needs
        // it.
        FColourCount = FWanted;
    }
    if (dither)
        MapPixelsDithered();
    else
        MapPixels();
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint32_t>().swap(FHistogram);
    std::vector<int32_t>().swap(FErrorLimit);
    return FColourCount;
}

void CMedianCutQuantizer::CountColours()
{
    for (uint32_t y = 0; y < FHeight; ++y) {
        const uint8_t *p = FPixels + size_t(y) * (FInputRowBytes + FInputPadding);
        for (uint32_t x = 0; x < FWidth; ++x, p += 3) {
            uint32_t &cell = FHistogram[Cell(p[0] >> 3, p[1] >> 2, p[2] >> 3)];
            // Stops at the maximum, as wrapping to 0 would make a full cell look empty.
            if (cell != std::numeric_limits<uint32_t>::max())
                ++cell;
        }
    }
}

// Shrinks the box to its occupied cells and refreshes the two figures MedianCut chooses by. Must
// run after each change of the bounds.
void CMedianCutQuantizer::UpdateBox(Box &box)
{
    // Tests the one-cell-thick slice of the box at position at on the given axis.
    auto empty = [&](int axis, uint32_t at) {
        uint32_t lo[3] = {box.Min[0], box.Min[1], box.Min[2]}, hi[3] = {box.Max[0], box.Max[1], box.Max[2]};
        lo[axis] = hi[axis] = at;
        for (uint32_t c0 = lo[0]; c0 <= hi[0]; ++c0)
            for (uint32_t c1 = lo[1]; c1 <= hi[1]; ++c1)
                for (uint32_t c2 = lo[2]; c2 <= hi[2]; ++c2)
                    if (FHistogram[Cell(c0, c1, c2)] != 0)
                        return false;
        return true;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // Min never passes Max, so even a box without pixels keeps one cell per axis.
        while (box.Min[axis] < box.Max[axis] && empty(axis, box.Min[axis]))
            ++box.Min[axis];
        while (box.Max[axis] > box.Min[axis] && empty(axis, box.Max[axis]))
            --box.Max[axis];
    }
    // The full volume is kept; 16 bits cannot hold the larger boxes.
    uint32_t volume = 0;
    // Cell size times axis weight: 8 * 1, 4 * 3 and 8 * 2. Volume is the squared weighted
    // diagonal, 879056 for the whole histogram and 0 for a single cell.
    const uint32_t scaled[3] = {8, 12, 16};
    for (int axis = 0; axis < 3; ++axis) {
        const uint32_t extent = uint32_t(box.Max[axis] - box.Min[axis]) * scaled[axis];
        volume += extent * extent;
    }
    box.Volume = volume;
    uint32_t count = 0;
    // Counts occupied cells, not pixels, so a large flat area weighs no more than one pixel.
    for (uint32_t c0 = box.Min[0]; c0 <= box.Max[0]; ++c0)
        for (uint32_t c1 = box.Min[1]; c1 <= box.Max[1]; ++c1)
            for (uint32_t c2 = box.Min[2]; c2 <= box.Max[2]; ++c2)
                count += FHistogram[Cell(c0, c1, c2)] != 0;
    box.ColourCount = count;
}

void CMedianCutQuantizer::MedianCut()
{
    while (FBoxes.size() < FWanted) {
        int32_t chosen = -1;
        // Boxes with many distinct cells are split first, then those with the widest spread. For
        // 256 wanted colours the change comes once there are 129 boxes. Ties go to the earlier
        // box.
        if (2 * FBoxes.size() > FWanted) {
            uint32_t best = 0;
            for (size_t b = 0; b < FBoxes.size(); ++b)
                if (FBoxes[b].Volume > best) {
                    best = FBoxes[b].Volume;
                    chosen = static_cast<int32_t>(b);
                }
        } else {
            uint32_t best = 0;
            for (size_t b = 0; b < FBoxes.size(); ++b)
                if (FBoxes[b].Volume > 0 && FBoxes[b].ColourCount > best) {
                    best = FBoxes[b].ColourCount;
                    chosen = static_cast<int32_t>(b);
                }
        }
        // Only single-cell boxes are left, so the palette ends up smaller than wanted.
        if (chosen < 0)
            break;
        Box &box = FBoxes[chosen];
        const uint32_t scaled[3] = {8, 12, 16};
        uint32_t extent[3];
        for (int axis = 0; axis < 3; ++axis)
            extent[axis] = uint32_t(box.Max[axis] - box.Min[axis]) * scaled[axis];
        // Cuts the longest weighted side. Both comparisons are strict, so axis 1 wins a tie with
        // either of the others, and axis 0 wins one with axis 2.
        int axis = 1;
        if (extent[0] > extent[axis])
            axis = 0;
        if (extent[2] > extent[axis])
            axis = 2;
        Box added = box;
        // Rounds down, so 0..31 becomes 0..15 and 16..31. The chosen side is longer than one cell
        // and both its end slices are occupied, so neither half is empty.
        const uint16_t middle = static_cast<uint16_t>((box.Min[axis] + box.Max[axis]) / 2);
        box.Max[axis] = middle;
        added.Min[axis] = static_cast<uint16_t>(middle + 1);
        UpdateBox(box);
        UpdateBox(added);
        // Comes last because growing the vector can invalidate the reference box.
        FBoxes.push_back(added);
    }
}

// Averages the cell centres weighted by pixel count, since the exact pixel values are not kept.
// Pure white alone therefore gives 252, 254, 252.
void CMedianCutQuantizer::ComputeColour(const Box &box, uint8_t *entry)
{
    uint64_t total = 0, sum[3] = {0, 0, 0};
    for (uint32_t c0 = box.Min[0]; c0 <= box.Max[0]; ++c0)
        for (uint32_t c1 = box.Min[1]; c1 <= box.Max[1]; ++c1)
            for (uint32_t c2 = box.Min[2]; c2 <= box.Max[2]; ++c2) {
                const uint64_t n = FHistogram[Cell(c0, c1, c2)];
                if (n == 0)
                    continue;
                total += n;
                sum[0] += n * (c0 * 8 + 4);
                sum[1] += n * (c1 * 4 + 2);
                sum[2] += n * (c2 * 8 + 4);
            }
    // Adding half the total rounds to nearest: two pixels at centre 4 and one at 12 sum to 20, and
    // (20 + 1) / 3 = 7.
    for (int c = 0; c < 3; ++c)
        entry[c] = total ? static_cast<uint8_t>((sum[c] + total / 2) / total) : 0;
}

void CMedianCutQuantizer::SelectColours()
{
    FBoxes.clear();
    Box whole;
    whole.Max[0] = 31;
    whole.Max[1] = 63;
    whole.Max[2] = 31;
    UpdateBox(whole);
    FBoxes.push_back(whole);
    MedianCut();
    // Palette order is box order, which Quantize relies on when it labels the cells.
    for (size_t b = 0; b < FBoxes.size(); ++b)
        ComputeColour(FBoxes[b], FPalette + 3 * b);
    FColourCount = static_cast<uint32_t>(FBoxes.size());
}

// Drops colours that cannot be nearest to any cell of the block, so FindBestColours has fewer to
// compare. Each colour gets its least and greatest possible squared distance to the span of cell
// centres.
void CMedianCutQuantizer::FindNearbyColours(const int32_t corner[3], std::vector<uint32_t> &candidates)
{
    // Cell centres of the 4 x 8 x 4 block span [min, max] on each axis.
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // With corner 0, axis 0 spans 4 to 28 and axis 1 spans 2 to 30.
        lo[a] = corner[a] + WAVELET_CELL_SIZE[a] / 2;
        hi[a] = lo[a] + 32 - WAVELET_CELL_SIZE[a];
    }
    std::vector<int64_t> minimum(FColourCount);
    int64_t smallestMaximum = std::numeric_limits<int64_t>::max();
    for (uint32_t i = 0; i < FColourCount; ++i) {
        int64_t near = 0, far = 0;
        for (int a = 0; a < 3; ++a) {
            const int32_t x = FPalette[3 * i + a];
            int64_t dn = 0, df;
            if (x < lo[a]) {
                dn = (x - lo[a]) * WAVELET_CELL_SCALE[a];
                df = (x - hi[a]) * WAVELET_CELL_SCALE[a];
            } else if (x > hi[a]) {
                dn = (x - hi[a]) * WAVELET_CELL_SCALE[a];
                df = (x - lo[a]) * WAVELET_CELL_SCALE[a];
            } else {
                // Inside the span the nearest distance is 0 and the farthest is to the opposite
                // end: x = 10 in 4 to 28 gives 18.
                const int32_t middle = (lo[a] + hi[a]) / 2;
                df = (x <= middle ? x - hi[a] : x - lo[a]) * WAVELET_CELL_SCALE[a];
            }
            near += dn * dn;
            far += df * df;
        }
        minimum[i] = near;
        smallestMaximum = std::min(smallestMaximum, far);
    }
    candidates.clear();
    // Some colour is within smallestMaximum of all cells, so one whose minimum exceeds that always
    // loses. That colour itself passes the test, so the list is not empty.
    for (uint32_t i = 0; i < FColourCount; ++i)
        if (minimum[i] <= smallestMaximum)
            candidates.push_back(i);
}

void CMedianCutQuantizer::FindBestColours(const int32_t corner[3], const std::vector<uint32_t> &candidates,
                                          uint8_t best[128])
{
    for (uint32_t i0 = 0; i0 < 4; ++i0)
        for (uint32_t i1 = 0; i1 < 8; ++i1)
            for (uint32_t i2 = 0; i2 < 4; ++i2) {
                const int32_t centre[3] = {corner[0] + int32_t(i0) * 8 + 4, corner[1] + int32_t(i1) * 4 + 2,
                                           corner[2] + int32_t(i2) * 8 + 4};
                int64_t nearest = std::numeric_limits<int64_t>::max();
                uint32_t chosen = 0;
                for (uint32_t i : candidates) {
                    int64_t d = 0;
                    for (int a = 0; a < 3; ++a) {
                        const int64_t t = (int32_t(FPalette[3 * i + a]) - centre[a]) * WAVELET_CELL_SCALE[a];
                        d += t * t;
                    }
                    // Candidates come in ascending order, so the strict comparison gives a tie to
                    // the lowest index.
                    if (d < nearest) {
                        nearest = d;
                        chosen = i;
                    }
                }
                best[(i0 * 8 + i1) * 4 + i2] = static_cast<uint8_t>(chosen);
            }
}

// Resolves the whole block around a cell, as neighbouring colours are likely to follow. Cell (5,
// 20, 3) is in block (1, 2, 0), with corner (32, 64, 0), and fills cells 4..7, 16..23 and 0..3.
// Cells already labelled from a box are overwritten with their nearest colour.
void CMedianCutQuantizer::FillInverseMap(uint32_t c0, uint32_t c1, uint32_t c2)
{
    const uint32_t b0 = c0 >> 2, b1 = c1 >> 3, b2 = c2 >> 2;
    const int32_t corner[3] = {int32_t(b0 * 32), int32_t(b1 * 32), int32_t(b2 * 32)};
    std::vector<uint32_t> candidates;
    FindNearbyColours(corner, candidates);
    uint8_t best[128];
    FindBestColours(corner, candidates, best);
    for (uint32_t i0 = 0; i0 < 4; ++i0)
        for (uint32_t i1 = 0; i1 < 8; ++i1)
            for (uint32_t i2 = 0; i2 < 4; ++i2)
                FHistogram[Cell(b0 * 4 + i0, b1 * 8 + i1, b2 * 4 + i2)] = best[(i0 * 8 + i1) * 4 + i2] + 1u;
}

void CMedianCutQuantizer::MapPixels()
{
    for (uint32_t y = 0; y < FHeight; ++y) {
        const uint8_t *p = FPixels + size_t(y) * (FInputRowBytes + FInputPadding);
        uint8_t *out = FIndices + size_t(y) * (FWidth + FOutputPadding);
        for (uint32_t x = 0; x < FWidth; ++x, p += 3) {
            const uint32_t c0 = p[0] >> 3, c1 = p[1] >> 2, c2 = p[2] >> 3;
            // 0 means unresolved; stored values are index + 1, hence the subtraction below.
            if (FHistogram[Cell(c0, c1, c2)] == 0)
                FillInverseMap(c0, c1, c2);
            out[x] = static_cast<uint8_t>(FHistogram[Cell(c0, c1, c2)] - 1);
        }
    }
}

// Spreads each pixel's error in sixteenths: 7 to the next pixel in the direction of travel and 3,
// 5 and 1 to the row below. Rows alternate in direction.
void CMedianCutQuantizer::MapPixelsDithered()
{
    std::vector<int32_t> errors;
    try {
        // One spare entry at each end lets both directions write beside the first pixel without a
        // bounds test. If the array cannot be had, the image is mapped without dithering.
        errors.assign((size_t(FWidth) + 2) * 3, 0);
    } catch (const std::bad_alloc &) {
        MapPixels();
        return;
    }
    auto limit = [&](int32_t v) { return FErrorLimit[255 + std::clamp(v, -255, 255)]; };
    for (uint32_t y = 0; y < FHeight; ++y) {
        const bool forward = y % 2 == 0;
        const int32_t dir = forward ? 1 : -1;
        const uint8_t *row = FPixels + size_t(y) * (FInputRowBytes + FInputPadding);
        uint8_t *out = FIndices + size_t(y) * (FWidth + FOutputPadding);
        // Pixel x owns entry x + 1, and pos trails one entry behind the current pixel. An entry is
        // thus read for this row before it is overwritten for the next.
        int64_t pos = forward ? 0 : int64_t(FWidth) + 1; // error array position
        int32_t carried[3] = {0, 0, 0}, below[3] = {0, 0, 0}, previous[3] = {0, 0, 0};
        for (uint32_t step = 0; step < FWidth; ++step) {
            const uint32_t x = forward ? step : FWidth - 1 - step;
            const uint8_t *p = row + 3 * size_t(x);
            int32_t value[3];
            for (int c = 0; c < 3; ++c) {
                // Adding 8 before the shift rounds the sixteenths to nearest.
                const int32_t e = limit((carried[c] + errors[3 * (pos + dir) + c] + 8) >> 4);
                value[c] = std::clamp(int32_t(p[c]) + e, 0, 255);
            }
            const uint32_t c0 = value[0] >> 3, c1 = value[1] >> 2, c2 = value[2] >> 3;
            if (FHistogram[Cell(c0, c1, c2)] == 0)
                FillInverseMap(c0, c1, c2);
            const uint32_t index = FHistogram[Cell(c0, c1, c2)] - 1;
            out[x] = static_cast<uint8_t>(index);
            for (int c = 0; c < 3; ++c) {
                // Measured from the corrected value, not the source pixel, so error still unspent
                // is passed on.
                const int32_t err = value[c] - FPalette[3 * index + c];
                // The entry behind is now complete and stored. An error of 10 adds 30 there, 50
                // under this pixel, 10 under the next one and 70 to the next one itself: 160, or
                // 16 * 10.
                errors[3 * pos + c] = previous[c] + 3 * err;
                previous[c] = below[c] + 5 * err;
                below[c] = err;
                carried[c] = 7 * err;
            }
            pos += dir;
        }
        // The last pixel's own column has no later pixel to complete it, so it is stored here.
        for (int c = 0; c < 3; ++c)
            errors[3 * pos + c] = previous[c];
    }
}

/*
 * Resizes a pixel array in up to two one-dimensional passes, one along the rows and one along the
 * columns. Each pass first builds a table of weighted source positions for its axis, then applies
 * that table to every line of the image, so the filter is evaluated once per axis and not per
 * pixel. The whole-image entry point picks the cheaper order of passes and skips an axis whose
 * size stays the same. Failure travels as an empty array: a first pass that fails makes the second
 * refuse its input.
 */
#include "resample.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace {

struct CContribution
{
    uint32_t Index;
    float Weight;
};

// Per output position, its source positions and weights; computed once per
// pass and reused for every row or column.
struct CContributionTable
{
    std::vector<uint32_t> First; // start of each position's run in Items, plus the end
    std::vector<CContribution> Items;
};

// Expects t >= 0. Falls smoothly from 1 at t = 0 through 0.5 at t = 0.5 to 0 at t = 1, and is
// never negative, so the result cannot overshoot the source values.
float CubicWeight(float t)
{
    return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

// Both lengths must be non-zero, because scale is divided by and oldLength - 1 is used as an
// index; the callers check this first.
CContributionTable MakeContributions(uint32_t oldLength, uint32_t newLength)
{
    const float scale = static_cast<float>(newLength) / static_cast<float>(oldLength);
    float support = 1.0f;
    float filterScale = 1.0f;
    // When shrinking, the filter is stretched so that every source pixel still counts: from 4 to 2
    // pixels the scale is 0.5, so support and filterScale become 2. When enlarging, both stay 1
    // and the filter blends neighbouring pixels.
    if (scale < 1.0f) {
        support = 1.0f / scale;
        filterScale = 1.0f / scale;
    }
    CContributionTable table;
    table.First.reserve(newLength + 1);
    for (uint32_t x = 0; x < newLength; ++x) {
        table.First.push_back(static_cast<uint32_t>(table.Items.size()));
        const float centre = static_cast<float>(x) / scale - 0.5f;
        // Signed, since the window reaches below 0 near the first position.
        const int64_t left = static_cast<int64_t>(std::floor(centre - support));
        const int64_t right = static_cast<int64_t>(std::ceil(centre + support));
        const size_t start = table.Items.size();
        float sum = 0.0f;
        // Leaving out right loses nothing: it lies at least one support from the centre, where the
        // weight is 0.
        for (int64_t i = left; i < right; ++i) {
            const float t = std::fabs((centre - static_cast<float>(i)) / filterScale);
            const float weight = CubicWeight(t);
            // Positions beyond an edge repeat the edge pixel, so one index can occur several times
            // in a run; FilterPixel simply adds the shares.
            int64_t source = i < 0 ? 0 : i;
            if (source > static_cast<int64_t>(oldLength) - 1)
                source = static_cast<int64_t>(oldLength) - 1;
            table.Items.push_back({static_cast<uint32_t>(source), weight});
            sum += weight;
        }
        // Dividing by the sum keeps a flat colour at its brightness, however many source pixels
        // fell into the window.
        if (sum > 0.0f) {
            for (size_t k = start; k < table.Items.size(); ++k)
                table.Items[k].Weight /= sum;
        }
    }
    table.First.push_back(static_cast<uint32_t>(table.Items.size()));
    return table;
}

// Filters one line of pixels: source pixel i lies at base + i × stride.
uint32_t FilterPixel(const CContributionTable &table, uint32_t x, const uint32_t *base, size_t stride)
{
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t k = table.First[x]; k < table.First[x + 1]; ++k) {
        const CContribution &c = table.Items[k];
        // The stride is 1 along a row and the image width down a column: with width 640, source
        // row 3 lies 1920 pixels after base.
        const uint32_t pixel = base[static_cast<size_t>(c.Index) * stride];
        for (int b = 0; b < 4; ++b)
            sums[b] += c.Weight * static_cast<float>((pixel >> (8 * b)) & 0xFFu);
    }
    uint32_t result = 0;
    for (int b = 0; b < 4; ++b) {
        // Non-negative weights that sum to 1 keep the sum within 0..255;
        // the clamp only guards rounding at the top.
        float value = sums[b];
        if (value < 0.0f)
            value = 0.0f;
        if (value > 255.0f)
            value = 255.0f;
        result |= static_cast<uint32_t>(value) << (8 * b);
    }
    return result;
}

bool Holds(const CPixelArray &pixels, uint32_t width, uint32_t height)
{
    // The product is formed in size_t, so it is not cut to 32 bits where size_t is wider.
    return width != 0 && height != 0 && pixels.size() == static_cast<size_t>(width) * height;
}

} // namespace

CPixelArray ResampleRows(const CPixelArray &pixels, uint32_t width, uint32_t height, uint32_t newWidth)
{
    if (!Holds(pixels, width, height) || newWidth == 0)
        return {};
    try {
        const CContributionTable table = MakeContributions(width, newWidth);
        CPixelArray result(static_cast<size_t>(newWidth) * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t *row = pixels.data() + static_cast<size_t>(y) * width;
            uint32_t *out = result.data() + static_cast<size_t>(y) * newWidth;
            for (uint32_t x = 0; x < newWidth; ++x)
                out[x] = FilterPixel(table, x, row, 1);
        }
        return result;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

CPixelArray ResampleColumns(const CPixelArray &pixels, uint32_t width, uint32_t height, uint32_t newHeight)
{
    if (!Holds(pixels, width, height) || newHeight == 0)
        return {};
    try {
        const CContributionTable table = MakeContributions(height, newHeight);
        CPixelArray result(static_cast<size_t>(width) * newHeight);
        for (uint32_t y = 0; y < newHeight; ++y) {
            uint32_t *out = result.data() + static_cast<size_t>(y) * width;
            // All pixels of an output row share the table run of y; only the starting column
            // moves.
            for (uint32_t x = 0; x < width; ++x)
                out[x] = FilterPixel(table, y, pixels.data() + x, width);
        }
        return result;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

CPixelArray ResampleImage(CPixelArray pixels, uint32_t width, uint32_t height, uint32_t newWidth,
                          uint32_t newHeight)
{
    if (!Holds(pixels, width, height) || newWidth == 0 || newHeight == 0)
        return {};
    if (width == newWidth && height == newHeight)
        return pixels;
    // Going from 1000 × 1000 to 100 × 500 gives sx = 0.1 and sy = 0.5, so rows go first and leave
    // 100,000 pixels for the second pass instead of 500,000.
    const double sx = static_cast<double>(newWidth) / width;
    const double sy = static_cast<double>(newHeight) / height;
    // Shrink first along the axis that shrinks more, so that the second
    // pass works on fewer pixels.
    if (sy >= sx) {
        if (width == newWidth)
            return ResampleColumns(pixels, width, height, newHeight);
        if (height == newHeight)
            return ResampleRows(pixels, width, height, newWidth);
        CPixelArray rows = ResampleRows(pixels, width, height, newWidth);
        // Frees the source before the second pass allocates, which lowers peak memory; clear()
        // would keep the storage.
        pixels = CPixelArray();
        return ResampleColumns(rows, newWidth, height, newHeight);
    }
    if (height != newHeight) {
        if (width == newWidth)
            return ResampleColumns(pixels, width, height, newHeight);
        CPixelArray columns = ResampleColumns(pixels, width, height, newHeight);
        pixels = CPixelArray();
        return ResampleRows(columns, width, newHeight, newWidth);
    }
    return ResampleRows(pixels, width, height, newWidth);
}

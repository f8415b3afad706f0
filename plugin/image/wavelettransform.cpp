/*
 * Splits a region of a coefficient plane in place into a low band and three detail bands, and
 * calls the synthesis that rebuilds one level. ForwardLevel filters the rows first and then the
 * columns; ForwardLevelReversible takes the columns first and rounds differently. Both put the low
 * half in front in each direction, so the top-left quarter is the input of the next level, with
 * the stride unchanged.
 */
#include "wavelettransform.h"

#include "waveletsynthesis.h"

#include <algorithm>
#include <memory>
#include <new>

void ForwardRow(const int16_t *x, int16_t *y, int32_t n)
{
    // The first half of y takes the low band, the second half the details. x is still read while y
    // is written, so the two must not overlap.
    const int32_t m = n / 2;
    int16_t *s = y, *d = y + m;
    // x[0] has no left neighbour, so its detail is half the difference from x[1]. Every other even
    // sample is compared with the mean of the odd samples on both sides.
    d[0] = StoreCoefficient((x[1] - x[0] + 1) >> 1);
    d[1] = StoreCoefficient(((x[1] + x[3] + 1) >> 1) - x[2]);
    // The loop's formula for s[i] with both details written out, so that it is rounded once. A row
    // of constant 10 gives 10 + (42 >> 2) = 20: the row low band has twice the scale of its input.
    s[0] = StoreCoefficient(x[1] + ((2 * (x[1] + x[2]) + 2 - x[3] + x[0]) >> 2));
    // d[i + 1] has to be made before s[i], which uses it together with d[i] from the previous
    // turn.
    for (int32_t i = 1; i + 1 < m; ++i) {
        d[i + 1] = StoreCoefficient(((x[2 * i + 1] + x[2 * i + 3] + 1) >> 1) - x[2 * i + 2]);
        s[i] = StoreCoefficient(2 * x[2 * i + 1] - ((d[i] + d[i + 1] + 1) >> 1));
    }
    // There is no d[m]; it counts as zero here.
    s[m - 1] = StoreCoefficient(2 * x[n - 1] - ((d[m - 1] + 1) >> 1));
}

void ForwardColumn(const int16_t *x, int16_t *y, int32_t n, int32_t stride)
{
    const int32_t m = n / 2;
    auto X = [&](int32_t i) { return static_cast<int32_t>(x[static_cast<size_t>(i) * stride]); };
    int16_t *s = y, *d = y + m;
    // Column details are divided by 4 where the row details are divided by 2, and the column low
    // band keeps the scale of its input: a constant 20 stays 20.
    d[0] = StoreCoefficient((X(1) - X(0) + 2) >> 2);
    for (int32_t k = 1; k < m; ++k)
        d[k] = StoreCoefficient((X(2 * k - 1) - 2 * X(2 * k) + X(2 * k + 1) + 2) >> 2);
    s[0] = StoreCoefficient(X(1) + ((2 * (X(2) - X(1)) - X(3) + X(0) + 3) >> 3));
    for (int32_t i = 1; i + 1 < m; ++i)
        s[i] = StoreCoefficient(X(2 * i + 1) - ((d[i] + d[i + 1] + 1) >> 1));
    s[m - 1] = StoreCoefficient(X(n - 1) - ((d[m - 1] + 1) >> 1));
}

bool ForwardLevel(int16_t *coefficients, int32_t h, int32_t w, int32_t stride)
{
    // The filters read x[3] and split into equal halves, hence the minimum of 4 and the even
    // sizes. Each false return comes before the first write, so the plane is then unchanged.
    if (h < 4 || w < 4 || h % 2 || w % 2)
        return false;
    std::unique_ptr<int16_t[]> line(new (std::nothrow) int16_t[static_cast<size_t>(h > w ? h : w)]);
    if (!line)
        return false;
    for (int32_t r = 0; r < h; ++r) {
        int16_t *row = coefficients + static_cast<size_t>(r) * stride;
        ForwardRow(row, line.get(), w);
        std::copy(line.get(), line.get() + w, row);
    }
    for (int32_t c = 0; c < w; ++c) {
        ForwardColumn(coefficients + c, line.get(), h, stride);
        for (int32_t r = 0; r < h; ++r)
            coefficients[static_cast<size_t>(r) * stride + c] = line[r];
    }
    return true;
}

bool ForwardLevelReversible(int16_t *coefficients, int32_t h, int32_t w, int32_t stride)
{
    if (h < 4 || w < 4 || h % 2 || w % 2)
        return false;
    // The column pass goes from the plane to this packed copy with row width w, and the row pass
    // goes back, so neither overwrites samples it still has to read.
    std::unique_ptr<int16_t[]> work(new (std::nothrow) int16_t[static_cast<size_t>(h) * w]);
    std::unique_ptr<int32_t[]> detail(new (std::nothrow) int32_t[static_cast<size_t>(h > w ? h : w)]);
    if (!work || !detail)
        return false;
    const int32_t mh = h / 2, mw = w / 2;
    int32_t *d = detail.get();
    for (int32_t j = 0; j < w; ++j) {
        auto X = [&](int32_t i) {
            return static_cast<int32_t>(coefficients[static_cast<size_t>(i) * stride + j]);
        };
        auto S = [&](int32_t k, int32_t v) { work[static_cast<size_t>(k) * w + j] = StoreCoefficient(v); };
        // d takes the value as stored, not v, so the low band is computed from the same detail
        // that an inverse will find in the plane.
        auto D = [&](int32_t k, int32_t v) {
            work[static_cast<size_t>(mh + k) * w + j] = StoreCoefficient(v);
            d[k] = work[static_cast<size_t>(mh + k) * w + j];
        };
        D(0, ((X(0) + X(2)) >> 1) - X(1));
        // Equals the loop's formula with d[-1] taken as d[0], since (2 * d + 1) >> 2 is d >> 1.
        S(0, X(0) - (d[0] >> 1));
        for (int32_t k = 1; k + 1 < mh; ++k) {
            D(k, ((X(2 * k) + X(2 * k + 2)) >> 1) - X(2 * k + 1));
            S(k, X(2 * k) - ((d[k - 1] + d[k] + 1) >> 2));
        }
        // The sample past the end is mirrored to X(h - 2). A column 10, 12, 14, 16 gives details 0
        // and -2 and low values 10 and 14 - (-1 >> 2) = 15.
        D(mh - 1, X(h - 2) - X(h - 1));
        S(mh - 1, X(h - 2) - ((d[mh - 2] + d[mh - 1] + 1) >> 2));
    }
    // The rounding terms differ from those of the column pass. An exact inverse has to undo the
    // rows first and use each direction's own terms.
    for (int32_t r = 0; r < h; ++r) {
        const int16_t *y = work.get() + static_cast<size_t>(r) * w;
        int16_t *out = coefficients + static_cast<size_t>(r) * stride;
        auto D = [&](int32_t k, int32_t v) {
            out[mw + k] = StoreCoefficient(v);
            d[k] = out[mw + k];
        };
        D(0, ((y[0] + y[2] + 1) >> 1) - y[1]);
        out[0] = StoreCoefficient(y[0] - ((d[0] + 1) >> 1));
        for (int32_t k = 1; k + 1 < mw; ++k) {
            D(k, ((y[2 * k] + y[2 * k + 2] + 1) >> 1) - y[2 * k + 1]);
            out[k] = StoreCoefficient(y[2 * k] - ((d[k - 1] + d[k] + 2) >> 2));
        }
        D(mw - 1, y[w - 2] - y[w - 1]);
        out[mw - 1] = StoreCoefficient(y[w - 2] - ((d[mw - 2] + d[mw - 1] + 2) >> 2));
    }
    return true;
}

bool InverseLevel(CWaveletPlane &plane, int32_t level, bool withDetail, int16_t *work)
{
    // Level 1 is the coarsest and level Levels the full plane: with 3 levels and a width of 64,
    // level 1 works on 64 >> 2 = 16 columns. The stride remains the full width.
    const int32_t shift = plane.Levels - level;
    const int32_t rows = static_cast<int32_t>(plane.Height >> shift);
    const int32_t columns = static_cast<int32_t>(plane.Width >> shift);
    const int32_t stride = static_cast<int32_t>(plane.Width);
    return (withDetail ? WaveletSynthesisA(plane.Coefficients, rows, columns, stride, work)
                       : WaveletInterpolateA(plane.Coefficients, rows, columns, stride, work)) == 1;
}

bool InverseLevelReversible(CWaveletPlane &plane, int32_t level, bool withDetail, int16_t *work)
{
    const int32_t shift = plane.Levels - level;
    const int32_t rows = static_cast<int32_t>(plane.Height >> shift);
    const int32_t columns = static_cast<int32_t>(plane.Width >> shift);
    const int32_t stride = static_cast<int32_t>(plane.Width);
    return (withDetail ? WaveletSynthesisB(plane.Coefficients, rows, columns, stride, work)
                       : WaveletInterpolateB(plane.Coefficients, rows, columns, stride, work)) == 1;
}

/*
 * Rebuilds gains, line spectral pairs, periodic peaks and envelope values from quantiser indices,
 * and thins spectra to their largest values. The periodic path runs from RebuildPeriodicComponent,
 * which sums signed codebook rows into scratch values, to PlacePeriodicPeaks, which asks
 * PeriodicSpacing where each channel's peaks lie. No state is kept between calls; scratch memory
 * comes from the caller's arena and is popped before return. Rounding and the mix of float and
 * double are part of the results, so encoder and decoder agree only while both use these routines.
 */
#include "acprimitives.h"

#include <algorithm>
#include <cmath>

float MuLawExpand(float x, float max, float mu)
{
    if (x > max)
        x = max;
    if (x < -max)
        x = -max;
    double s = x >= 0.0f ? 1.0 : -1.0;
    // The exponential equals (mu + 1)^(|x| / max), so 0 maps to 0 and max to max. With mu = 255
    // and max = 1, x = 0.5 gives (16 - 1) / 255, about 0.059. mu must be above zero.
    double t = std::fabs(static_cast<double>(x)) * Log2(static_cast<double>(mu) + 1.0) / max;
    double e = Exp2(t);
    return static_cast<float>(s * max * (e - 1.0) / mu);
}

double Exp2(double t)
{
    return std::exp2(t);
}

double Log2(double x)
{
    return std::log2(x);
}

float DequantisePpcGain(uint32_t index, float step, float mu)
{
    // Half a step is added to land in the middle of the quantiser interval, so index 0 does not
    // decode to zero.
    return MuLawExpand(static_cast<float>((index + 0.5) * step), 25000.0f, mu);
}

void SpreadLsps(float *values, int count, float distance)
{
    for (int i = 1; i < count; ++i) {
        double gap = static_cast<double>(values[i]) - values[i - 1];
        if (gap < distance) {
            // Both values move equally, keeping their midpoint: at distance 0.1, 0.50 and 0.52
            // become 0.46 and 0.56. A reversed pair has a negative gap and is put in order the
            // same way. Lowering values[i - 1] can narrow the pair before it, which is not
            // revisited.
            double q = (distance - gap) / 2.0;
            values[i - 1] = static_cast<float>(values[i - 1] - q);
            values[i] = static_cast<float>(values[i] + q);
        }
    }
}

void RebuildLsps(const uint32_t *indices, const AcLspStages &stages, const float *w, const float *a,
                 float *lsp, float *residual)
{
    // Bounds must run from 0 to Order without gaps, or part of r stays unset. The mode in
    // indices[0] is not read here; its effect has to be in w and a already.
    float r[AC_LSP_MAX_ORDER];
    uint32_t first = indices[1];
    for (int s = 0; s < stages.Splits; ++s) {
        uint32_t second = indices[2 + s];
        for (int j = stages.Bounds[s]; j < stages.Bounds[s + 1]; ++j)
            r[j] = stages.Stage[first][j] + stages.Stage[stages.FirstRows + static_cast<int>(second)][j];
    }
    SpreadLsps(r, stages.Order, 0.0001f);
    for (int j = 0; j < stages.Order; ++j) {
        residual[j] = r[j];
        lsp[j] = static_cast<float>(static_cast<double>(w[j]) * r[j] + a[j]);
    }
    // Weighting and adding the prediction can bring neighbours together again, hence a second
    // pass. The residual returned is the spread one, before prediction.
    SpreadLsps(lsp, stages.Order, 0.0001f);
}

void PeriodicSpacing(const AcPpcShape &shape, uint32_t pitch, float *spacing, int *width)
{
    const double c4 = 0.0024999999441206455;
    // Rounds a non-negative value to the nearest multiple of about 1/400.
    auto r400 = [c4](double x) { return static_cast<float>(std::trunc(400.0 * x + 0.5) * c4); };
    double t = shape.N * static_cast<double>(0.2f) / shape.RateCode;
    float lo = r400(t);
    float hi = r400(static_cast<float>(6.0 * t));
    float d = static_cast<float>(static_cast<double>(hi) - lo);
    int factor = 8;
    switch (shape.RateCode) {
    case 8:
        factor = 2;
        break;
    case 11:
    case 16:
        factor = 3;
        break;
    case 22:
        factor = 4;
        break;
    default:
        break;
    }
    // Moves linearly from lo at pitch 0 to hi at PitchMax. For N = 1024 and rate code 16, lo is
    // about 12.8 and hi 76.8, so half of PitchMax gives about 44.8. N / w is the number of
    // harmonics in the spectrum; with PpcLength 20 the width is 3 * 20 / 22.9, cut to 2. The
    // values thus cover roughly the lowest 1/factor of the harmonics.
    float w = r400(static_cast<double>(pitch) / shape.PitchMax * d + lo);
    *spacing = w;
    *width =
        static_cast<int>(static_cast<double>(factor * shape.PpcLength) / (shape.N / static_cast<double>(w)));
}

void PlacePeriodicPeaks(const uint32_t *pitch, const float *values, float *spectrum, const AcPpcShape &shape)
{
    for (int c = 0; c < shape.Channels; ++c) {
        const float *ppc = values + c * shape.PpcLength;
        float *out = spectrum + c * shape.N;
        float w = 0.0f;
        int width = 0;
        // Pitch indices come from the stream; the spacing formula keeps any
        // index of the field's width inside the scale.
        PeriodicSpacing(shape, pitch[c], &w, &width);
        for (int i = 0; i < shape.N; ++i)
            out[i] = 0.0f;
        int placed = 0;
        // The upper half of a peak at frequency zero comes first.
        for (; placed < width / 2 && placed < shape.PpcLength; ++placed)
            out[placed] = ppc[placed];
        for (int h = 1; placed < shape.PpcLength && h < shape.PpcLength; ++h) {
            int centre = static_cast<int>(h * static_cast<double>(w) + 0.5);
            // A width of 4 covers offsets -2 to 1, a width of 5 covers -2 to 2. Width 0 still
            // places one value, because -1 / 2 is 0 in C++. Values falling outside the spectrum
            // are consumed all the same, so later peaks keep their own values.
            for (int j = -(width / 2); j <= (width - 1) / 2 && placed < shape.PpcLength; ++j) {
                int position = centre + j;
                if (position >= 0 && position < shape.N)
                    out[position] = ppc[placed];
                ++placed;
            }
        }
    }
}

void RebuildPeriodicComponent(AcScratchArena *arena, const uint32_t *pitch, const uint32_t *first,
                              const uint32_t *second, float *spectrum, const AcVectorSet &ppc,
                              const AcPpcShape &shape, const float *codebook)
{
    // Channels * PpcLength must not exceed these 120 floats.
    float *values = ArenaFloats(arena, 120);
    size_t e = 0;
    for (int v = 0; v < ppc.Count; ++v) {
        uint32_t a = first[v];
        uint32_t b = second[v];
        // The low six bits pick a row and bit 6 its sign: index 70 is row 6, negated. The halves
        // average the two rows. An index field only 6 bits wide cannot set the sign, so its row is
        // always added.
        float signA = (a & 64) != 0 ? -0.5f : 0.5f;
        float signB = (b & 64) != 0 ? -0.5f : 0.5f;
        const float *rowA = codebook + static_cast<size_t>(a % 64) * static_cast<size_t>(ppc.Dimension);
        const float *rowB = codebook + static_cast<size_t>(64 + b % 64) * static_cast<size_t>(ppc.Dimension);
        for (uint32_t k = 0; k < ppc.Lengths[static_cast<size_t>(v)]; ++k, ++e)
            values[ppc.Interleave[e]] = signA * rowA[k] + signB * rowB[k];
    }
    PlacePeriodicPeaks(pitch, values, spectrum, shape);
    ArenaPopFloats(arena, 120);
}

void GatherCodebookRows(const uint32_t *indices, float *out, int parts, int dimension, const float *codebook)
{
    for (int i = 0; i < parts; ++i) {
        const float *row = codebook + static_cast<size_t>(indices[i]) * static_cast<size_t>(dimension);
        // Parts are interleaved: with 3 parts, row 1 fills out[1], out[4], out[7] and so on.
        for (int k = 0; k < dimension; ++k)
            out[i + k * parts] = row[k];
    }
}

void KeepLargest(AcScratchArena *arena, float *values, int keep, int length)
{
    if (length < 2 || keep >= length)
        return;
    // Ranking: larger magnitude first; among equals element 0 first, then the
    // higher index. A selection finds the keep - 1 best without sorting; an
    // insertion tree would degrade into a chain on spectra that fall with
    // frequency.
    int32_t *order = reinterpret_cast<int32_t *>(arena->Top);
    uint32_t bytes = static_cast<uint32_t>(length) * sizeof(int32_t);
    ArenaPush(arena, bytes);
    int count = 0;
    // Element 1 is left out of the ranking, which is how it always survives; it uses up one of the
    // keep places.
    order[count++] = 0;
    for (int i = length - 1; i >= 2; --i)
        order[count++] = i;
    auto ranksAbove = [values](int32_t a, int32_t b) {
        float ma = std::fabs(values[a]);
        float mb = std::fabs(values[b]);
        if (ma != mb)
            return ma > mb;
        if (a == 0 || b == 0)
            return a == 0;
        return a > b;
    };
    int kept = keep - 1;
    // The ranking has no ties, so the kept set does not depend on how nth_element works; NaN
    // values would break it. For 5, 1, -7, 5 and keep = 3, elements 2 and 0 win and the result is
    // 5, 1, -7, 0. With keep = 1 there is nothing to select.
    if (kept > 0)
        std::nth_element(order, order + kept - 1, order + count, ranksAbove);
    for (int r = kept; r < count; ++r)
        values[order[r]] = 0.0f;
    ArenaPop(arena, bytes);
}

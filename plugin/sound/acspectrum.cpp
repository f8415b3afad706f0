/*
 * Turns the indices of one frame into the spectrum that the inverse transform takes.
 * RebuildSpectralVectors has to fill a zeroed buffer first; DecodeFrameParameters then decodes the
 * periodic part, bark envelope, gains and LPC envelope into scratch memory, combines them with
 * that buffer in place and silences the upper bins. The block class selects block length, block
 * count, cut-off and codebooks throughout. Bark and LSP prediction keep their history in the
 * decoder, so frames have to be decoded in order. The count of concealed frames, still set at this
 * point, changes how the first good frame after a loss is decoded.
 */
#include "acspectrum.h"

#include "acprimitives.h"

#include <cmath>

namespace {

struct ClassTables
{
    int Length;
    int Blocks;
    int Cut;
    const std::vector<float> *Books;
};

// Books points at the first codebook of a pair, which RebuildSpectralVectors indexes as [0] and
// [1]. Any class other than long or medium is taken as short.
ClassTables TablesOf(int cls, const AcDecoder &s)
{
    const AcGeometry &g = s.Geometry;
    switch (cls) {
    case AC_CLASS_LONG:
        return {g.N, 1, g.CutLong, s.Books.Long};
    case AC_CLASS_MEDIUM:
        return {g.M, s.Config->MediumBlocks, g.CutMedium, s.Books.Medium};
    default:
        return {g.S, s.Config->ShortBlocks, g.CutShort, s.Books.Short};
    }
}

// cos ω_k of bin k of a block of length L, from the twiddle table.
double BinCos(int k, int length, const AcDecoder &s)
{
    int n = s.Geometry.N;
    // One table serves all block lengths, with a wider stride for shorter blocks. The product
    // comes before the division: with N = 256 and L = 32, bin 0 reads entry 1·2·256/32 = 16.
    if (k < length / 2)
        return s.Twiddle[static_cast<size_t>((2 * k + 1) * 2 * n / length)];
    // The upper half follows from cos(π - ω) = -cos ω. In the same example bin 31 mirrors to bin 0
    // and returns entry 16 negated.
    int mirrored = length - 1 - k;
    return -static_cast<double>(s.Twiddle[static_cast<size_t>((2 * mirrored + 1) * 2 * n / length)]);
}

// Fills the gap - 1 values strictly between e[a] and e[a + gap], both of which must already be
// set. The rising weights belong to the right end, the falling ones to the left end.
void Interpolate(float *e, int a, int gap, const float *rising, const float *falling)
{
    for (int i = 1; i < gap; ++i)
        e[a + i] = static_cast<float>(static_cast<double>(rising[i - 1]) * e[a + gap] +
                                      static_cast<double>(falling[i - 1]) * e[a]);
}

// True when the curve falls from a to c but its middle lies above roughly the mean of the ends, a
// sign of a bulge that interpolation would flatten. Values 4, 4, 2 pass, as 7.8 > 6 and 4 > 2; the
// rising 2, 4, 4 does not.
bool NeedsRefining(const float *e, int a, int mid, int c)
{
    return 1.95 * e[mid] > static_cast<double>(e[a]) + e[c] && e[a] > e[c];
}

} // namespace

void DecodePeriodicComponent(AcScratchArena *arena, const AcFrameParams &p, float *ppc, const AcDecoder &s)
{
    const AcGeometry &g = s.Geometry;
    int total = g.Channels * g.N;
    // The zeros are needed because ShapeSpectrum adds ppc in every class and the scratch memory is
    // not cleared by DecodeFrameParameters.
    if (p.BlockClass != AC_CLASS_LONG) {
        ZeroFloats(total, ppc);
        return;
    }
    const AcConfig &config = *s.Config;
    AcPpcShape shape{s.KeyInfo.RateCode, config.PpcLength, g.PitchMax, g.N, g.Channels};
    RebuildPeriodicComponent(arena, p.Pitch, p.PpcFirst, p.PpcSecond, ppc, s.Layout.Ppc, shape,
                             s.Books.Ppc.data());
    for (int c = 0; c < g.Channels; ++c) {
        float gain = DequantisePpcGain(p.PpcGain[c], g.PpcGainStep, config.PpcGainMu);
        for (int i = 0; i < g.N; ++i)
            ppc[c * g.N + i] *= gain;
    }
}

void DecodeBarkEnvelope(const AcFrameParams &p, float *bark, AcDecoder *s)
{
    int cls = static_cast<int>(p.BlockClass);
    const AcConfig &config = *s->Config;
    ClassTables t = TablesOf(cls, *s);
    const int parts[AC_CLASS_COUNT] = {config.EnvLongParts, config.EnvMediumParts, config.EnvShortParts};
    const double weights[AC_CLASS_COUNT] = {0.28, 0.35, 0.4};
    const std::vector<float> *books[AC_CLASS_COUNT] = {&s->Books.EnvLong, &s->Books.EnvMedium,
                                                       &s->Books.EnvShort};
    const AcBandTable &bands = s->Bands[cls];
    // Holds one value per band for a single block, so a band table may have at most 40 bands.
    float gathered[40];
    for (int c = 0; c < s->Geometry.Channels; ++c) {
        // Each class has its own history per channel. Within a frame it passes from block to
        // block, so the blocks must be decoded in ascending order.
        float *history = s->EnvHistory[cls].data() + c * bands.Count;
        for (int b = 0; b < t.Blocks; ++b) {
            int block = c * t.Blocks + b;
            GatherCodebookRows(p.Envelope + block * parts[cls], gathered, parts[cls], s->EnvDimension[cls],
                               books[cls]->data());
            // Bit 0 of the block's flag switches prediction on; without it fa is 0 and the history
            // has no influence.
            double fa = (p.Predict[block] & 1) * weights[cls];
            float *out = bark + block * t.Length;
            int start = 0;
            for (int j = 0; j < bands.Count; ++j) {
                // The codebooks describe the deviation from 1. In a long block with prediction, a
                // history of 0.5 and a gathered value of 0 give 0.28·0.5 + 1 = 1.14. The floor
                // below keeps the envelope positive.
                float e = static_cast<float>(fa * history[j] + (1.0 - fa) * gathered[j] + 1.0);
                if (e <= 0.1f)
                    e = 0.1f;
                for (int k = start; k < bands.Edges[j]; ++k)
                    out[k] = e;
                start = bands.Edges[j];
            }
            // The history keeps the gathered values, not the blended ones, so prediction reaches
            // back one block only and does not accumulate.
            CopyWords(bands.Count, gathered, history);
        }
    }
}

void DecodeGains(const AcFrameParams &p, float *gains, const AcDecoder &s)
{
    const AcConfig &config = *s.Config;
    const AcGeometry &g = s.Geometry;
    float mu = config.GainMu;
    if (p.BlockClass == AC_CLASS_LONG) {
        // Adding one half aims at the middle of the quantiser cell that the index names. The last
        // factor is 1/1024.
        for (int c = 0; c < g.Channels; ++c)
            gains[c] = static_cast<float>(MuLawExpand(p.Gains[c] + 0.5f, 255.0f, mu) *
                                          static_cast<double>(g.GainStep) * 0.0009765625);
        return;
    }
    int blocks = TablesOf(static_cast<int>(p.BlockClass), s).Blocks;
    for (int c = 0; c < g.Channels; ++c) {
        // Each channel carries one frame gain followed by a relative gain per block, hence the
        // stride of blocks + 1. With 8 blocks, channel 1 starts at index 9.
        const uint32_t *indices = p.Gains + c * (blocks + 1);
        // Two steps are multiplied here, so the factor is 1/1024 squared. The block gains below
        // use a range of 31 instead of 255 and scale this frame gain.
        double frame = MuLawExpand(indices[0] + 0.5f, 255.0f, mu) * static_cast<double>(g.SubGainStep) *
                       static_cast<double>(g.GainStep) * 9.5367431640625e-07;
        for (int b = 0; b < blocks; ++b)
            gains[c * blocks + b] = static_cast<float>(MuLawExpand(indices[1 + b] + 0.5f, 31.0f, mu) * frame);
    }
}

void DecodeLspEnvelope(const AcFrameParams &p, float *envelope, AcDecoder *s)
{
    const AcGeometry &g = s->Geometry;
    float lsp[2][AC_LSP_MAX_ORDER];
    // Channel 0 has to come first because DecodeLsps advances the frame counter on it. The local
    // array allows two channels.
    for (int c = 0; c < g.Channels; ++c)
        DecodeLsps(c, p.Lsp[c], lsp[c], s);
    for (int c = 0; c < g.Channels; ++c) {
        float *out = envelope + c * g.N;
        if (p.BlockClass == AC_CLASS_LONG) {
            EvaluateLpcEnvelope(lsp[c], out, *s);
            // LSPs predicted from a guessed history can give extreme peaks, so after a loss such a
            // long envelope is replaced by a flat one. TransformFrame resets ConcealedFrames
            // later, which is why it can still be tested here.
            if (s->ConcealedFrames != 0 && EnvelopeTooLoud(g.N, out))
                FillWords(g.N, 1.0f, out);
        } else if (p.BlockClass == AC_CLASS_MEDIUM) {
            EvaluateLpcEnvelopeMedium(lsp[c], out, *s);
        } else {
            // This call delivers the power polynomial, the reciprocal of the envelope, so it is
            // inverted afterwards.
            EvaluateLpcPowerShort(lsp[c], out, *s);
            for (int k = 0; k < g.S; ++k)
                out[k] = 1.0f / out[k];
        }
    }
}

void ShapeSpectrum(const AcFrameParams &p, float *x, const float *envelope, const float *bark,
                   const float *gains, const float *ppc, const AcDecoder &s)
{
    ClassTables t = TablesOf(static_cast<int>(p.BlockClass), s);
    const AcGeometry &g = s.Geometry;
    for (int c = 0; c < g.Channels; ++c) {
        const float *env = envelope + c * g.N;
        for (int b = 0; b < t.Blocks; ++b) {
            int block = c * t.Blocks + b;
            float gain = gains[block];
            for (int k = 0; k < t.Length; ++k) {
                // x, bark and ppc hold separate values for every block, while the LPC envelope is
                // shared by all blocks of a channel and is indexed by k alone. The periodic part
                // bypasses gain and bark envelope.
                int i = block * t.Length + k;
                x[i] = (gain * x[i] * bark[i] + ppc[i]) * env[k];
            }
        }
    }
}

void ApplySparseness(AcScratchArena *arena, const AcFrameParams &p, float *x, const AcDecoder &s)
{
    ClassTables t = TablesOf(static_cast<int>(p.BlockClass), s);
    int blocks = s.Geometry.Channels * t.Blocks;
    // This overwrites whatever ShapeSpectrum left from the cut-off upwards, so bark values there
    // do not matter.
    for (int b = 0; b < blocks; ++b)
        for (int k = t.Cut; k < t.Length; ++k)
            x[b * t.Length + k] = 0.0f;
    if (p.BlockClass == AC_CLASS_SHORT || p.Sparseness == 0)
        return;
    float f = static_cast<float>(static_cast<double>(0.9f) - static_cast<double>(0.2f) * p.Sparseness);
    // The count is truncated. With a cut-off of 200 and level 1, f is the float just below 0.7, so
    // 139 coefficients are kept, not 140.
    int keep = static_cast<int>(t.Cut * static_cast<double>(f));
    for (int b = 0; b < blocks; ++b)
        KeepLargest(arena, x + b * t.Length, keep, t.Length);
}

void RebuildSpectralVectors(const AcFrameParams &p, float *coefficients, const AcDecoder &s)
{
    int cls = static_cast<int>(p.BlockClass);
    const AcVectorSet &set = s.Layout.Classes[cls];
    const std::vector<float> *books = TablesOf(cls, s).Books;
    size_t dimension = static_cast<size_t>(set.Dimension);
    size_t e = 0;
    for (int v = 0; v < set.Count; ++v) {
        uint32_t a = p.First[v];
        uint32_t b = p.Second[v];
        // An index holds the row in its low six bits and the sign in bit 6: 69 is row 5 negated.
        // The factor 0.5 makes the sum of both codebooks an average.
        float signA = (a & 64) != 0 ? -0.5f : 0.5f;
        float signB = (b & 64) != 0 ? -0.5f : 0.5f;
        const float *rowA = books[0].data() + (a % 64) * dimension;
        const float *rowB = books[1].data() + (b % 64) * dimension;
        // Rows are stored Dimension apart, but a vector may use only the start of its row. e runs
        // on across vectors, and Interleave scatters the values over the spectrum; positions it
        // does not name keep their old content.
        for (uint32_t k = 0; k < set.Lengths[static_cast<size_t>(v)]; ++k, ++e)
            coefficients[set.Interleave[e]] = signA * rowA[k] + signB * rowB[k];
    }
}

void DecodeFrameParameters(AcScratchArena *arena, const AcFrameParams &params, float *coefficients,
                           AcDecoder *state)
{
    // One allocation is split into envelope, bark, gains and ppc. The steps below take further
    // scratch memory from the same arena, so it is released last.
    const uint32_t block = 4096 + 4096 + 32 + 4096;
    float *envelope = ArenaFloats(arena, block);
    float *bark = envelope + 4096;
    float *gains = bark + 4096;
    float *ppc = gains + 32;
    DecodePeriodicComponent(arena, params, ppc, *state);
    DecodeBarkEnvelope(params, bark, state);
    DecodeGains(params, gains, *state);
    DecodeLspEnvelope(params, envelope, state);
    ShapeSpectrum(params, coefficients, envelope, bark, gains, ppc, *state);
    ApplySparseness(arena, params, coefficients, *state);
    ArenaPopFloats(arena, block);
}

void DecodeLsps(int channel, const uint32_t *indices, float *lsp, AcDecoder *s)
{
    const AcConfig &config = *s->Config;
    AcLspTables &tables = s->Lsp;
    int order = config.LspOrder;
    // The counter belongs to the frame, not the channel, and stops at 1. Set to -1 beforehand, it
    // gives one frame at 0, decoded without prediction, and 1 from then on.
    if (channel == 0) {
        tables.FrameCounter += 1;
        if (tables.FrameCounter > 1)
            tables.FrameCounter = 1;
    }
    const float *predictor = tables.Predictor[indices[0] & 1];
    float *residualHistory = s->LspResidual.data() + channel * (AC_LSP_MAX_ORDER + 1);
    float *lastLsp = tables.History + channel * (AC_LSP_MAX_ORDER + 1);
    float w[AC_LSP_MAX_ORDER], a[AC_LSP_MAX_ORDER];
    // The longer the loss, the less the history is worth: the predictor is divided by the number
    // of concealed frames.
    float r = s->ConcealedFrames > 0 ? static_cast<float>(1.0 / s->ConcealedFrames) : 0.0f;
    for (int j = 0; j < order; ++j) {
        if (tables.FrameCounter == 0) {
            w[j] = 1.0f;
            a[j] = 0.0f;
        } else if (s->ConcealedFrames == 0) {
            w[j] = 1.0f - predictor[j];
            a[j] = static_cast<float>(static_cast<double>(predictor[j]) * residualHistory[j]);
        } else {
            // The residual history is stale after a loss, so the residual behind the last LSPs is
            // solved for: (last - q·history) / (1 - q). With predictor 0.5, two concealed frames,
            // last 1.0 and history 0.8, q is 0.25, w is 0.75 and a is 0.25·0.8/0.75 ≈ 0.267. q
            // must stay below 1.
            double q = static_cast<double>(predictor[j]) * r;
            w[j] = static_cast<float>(1.0 - q);
            a[j] = static_cast<float>(q * (lastLsp[j] - q * residualHistory[j]) / (1.0 - q));
        }
    }
    AcLspStages stages{tables.Stage, 1 << config.LspStage1Bits, order, config.LspStage2Splits,
                       s->SplitBounds};
    float residual[AC_LSP_MAX_ORDER];
    RebuildLsps(indices, stages, w, a, lsp, residual);
    CopyWords(order, residual, residualHistory);
    CopyWords(order, lsp, lastLsp);
}

namespace {

// Even-numbered LSPs form P and odd-numbered ones Q. For x in -1..1 both terms are non-negative.
// Order 2 with twoCos {1, -1} at x = 0 gives P = -1, Q = 1 and a power of 2.
double LpcPowerAt(const float *twoCos, double x, int order)
{
    double p = 1.0, q = 1.0;
    for (int i = 0; i < order; i += 2)
        p *= 2.0 * x - twoCos[i];
    for (int i = 1; i < order; i += 2)
        q *= 2.0 * x - twoCos[i];
    return (1.0 + x) * p * p + (1.0 - x) * q * q;
}

} // namespace

float LpcEnvelopeAt(const float *twoCos, double x, int order)
{
    return static_cast<float>(1.0 / LpcPowerAt(twoCos, x, order));
}

namespace {

// The cosines are taken once per channel, so evaluating a bin needs only arithmetic.
void TwoCos(const float *lsp, float *twoCos, int order)
{
    for (int i = 0; i < order; ++i)
        twoCos[i] = static_cast<float>(2.0 * std::cos(static_cast<double>(lsp[i])));
}

} // namespace

void EvaluateLpcEnvelope(const float *lsp, float *e, const AcDecoder &s)
{
    int n = s.Geometry.N;
    int order = s.Config->LspOrder;
    float twoCos[AC_LSP_MAX_ORDER];
    TwoCos(lsp, twoCos, order);
    auto exact = [&](int k) { e[k] = LpcEnvelopeAt(twoCos, BinCos(k, n, s), order); };
    const float *w = s.Weights.data();
    int half = n / 2;
    // Exact values are computed on a coarse grid, every 8 bins in the lower half and every 16 in
    // the upper half. The rest is interpolated between them.
    for (int k = 0; k < half; k += 8)
        exact(k);
    for (int k = half; k < n; k += 16)
        exact(k);
    // The test looks one grid point ahead but refines only a..a + 8. For the last pass a + 16
    // equals half, which the second grid has already set.
    for (int a = 0; a + 16 <= half; a += 8) {
        if (NeedsRefining(e, a, a + 8, a + 16)) {
            exact(a + 4);
            Interpolate(e, a, 4, w + 49, w + 52);
            Interpolate(e, a + 4, 4, w + 49, w + 52);
        } else {
            Interpolate(e, a, 8, w, w + 8);
        }
    }
    Interpolate(e, half - 8, 8, w, w + 8);
    int a = half;
    // The look-ahead must stay on the grid, so the loop stops early and the interval before the
    // last grid point is interpolated untested.
    for (; a + 32 < n; a += 16) {
        if (NeedsRefining(e, a, a + 16, a + 32)) {
            exact(a + 8);
            Interpolate(e, a, 8, w, w + 8);
            Interpolate(e, a + 8, 8, w, w + 8);
        } else {
            Interpolate(e, a, 16, w + 15, w + 31);
        }
    }
    int last = n - 16;
    for (; a < last; a += 16)
        Interpolate(e, a, 16, w + 15, w + 31);
    // No grid point lies beyond n - 16, so the last value is held to the end.
    for (int k = last + 1; k < n; ++k)
        e[k] = e[last];
}

void EvaluateLpcEnvelopeMedium(const float *lsp, float *e, const AcDecoder &s)
{
    int m = s.Geometry.M;
    int order = s.Config->LspOrder;
    float twoCos[AC_LSP_MAX_ORDER];
    TwoCos(lsp, twoCos, order);
    auto exact = [&](int k) { e[k] = LpcEnvelopeAt(twoCos, BinCos(k, m, s), order); };
    auto average = [&](int k) {
        e[k] = static_cast<float>((static_cast<double>(e[k - 1]) + e[k + 1]) / 2.0);
    };
    const float *w = s.Weights.data();
    int half = m / 2;
    // The medium grid is finer in bins, steps of 2 and 4, as each bin covers a wider frequency
    // range.
    for (int k = 0; k < half; k += 2)
        exact(k);
    for (int k = half; k < m; k += 4)
        exact(k);
    for (int a = 0; a + 4 <= half; a += 2) {
        if (NeedsRefining(e, a, a + 2, a + 4))
            exact(a + 1);
        else
            average(a + 1);
    }
    average(half - 1);
    int last = m - 4;
    int a = half;
    for (; a + 8 <= last; a += 4) {
        if (NeedsRefining(e, a, a + 4, a + 8)) {
            // The exact midpoint must be in place before the two averages, which read it.
            exact(a + 2);
            average(a + 1);
            average(a + 3);
        } else {
            Interpolate(e, a, 4, w + 49, w + 52);
        }
    }
    for (; a < last; a += 4)
        Interpolate(e, a, 4, w + 49, w + 52);
    for (int k = last + 1; k < m; ++k)
        e[k] = e[last];
}

void EvaluateLpcPowerShort(const float *lsp, float *out, const AcDecoder &s)
{
    int length = s.Geometry.S;
    int order = s.Config->LspOrder;
    float twoCos[AC_LSP_MAX_ORDER];
    TwoCos(lsp, twoCos, order);
    // Bins k and length - 1 - k have opposite cosines, so one table lookup serves both.
    for (int k = 0; k < length / 2; ++k) {
        double x = BinCos(k, length, s);
        out[k] = static_cast<float>(LpcPowerAt(twoCos, x, order));
        out[length - 1 - k] = static_cast<float>(LpcPowerAt(twoCos, -x, order));
    }
}

bool EnvelopeTooLoud(int count, const float *values)
{
    for (int i = 0; i < count; ++i)
        if (values[i] > 500.0f)
            return true;
    return false;
}

/*
 * Checks how the parameters of a frame become a spectrum: codebook vectors, Bark and LPC
 * envelopes, gains, thinning and the periodic component. Most tests open a decoder from a key,
 * fill in the parameters by hand and compare the result with the same quantity rebuilt from the
 * decoder's own tables, from constants or from a formula. The Bark envelope and the LSPs carry
 * history inside the decoder, so in their tests each call builds on the one before and the order
 * matters.
 */
#include "acspectrum.h"

#include "acprimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// Opens a decoder for the key and frees it at the end of the scope, also when a failed ASSERT
// leaves the test early. Result starts nonzero, so a test goes on only after IniDecAc has returned
// 0.
struct DecoderHolder
{
    explicit DecoderHolder(uint32_t key) { Result = IniDecAc(&State, key); }
    ~DecoderHolder() { FreeAcDecoder(&State); }
    AcDecoder *State = nullptr;
    int Result = 1;
};

} // namespace

TEST(AcSpectrum, VectorsTakeTheirSignsFromBitSix)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    const AcDecoder &s = *d.State;
    AcFrameParams p{};
    p.BlockClass = AC_CLASS_LONG;
    // Bit 6 holds the sign and the bits below it the row, so 64 + 5 means row 5 negated.
    p.First[0] = 64 + 5;
    p.Second[0] = 9;
    std::vector<float> x(512, 0.0f);
    RebuildSpectralVectors(p, x.data(), s);
    const AcVectorSet &set = s.Layout.Classes[AC_CLASS_LONG];
    // Interleave lists the spectrum positions of the vectors one after another: the first
    // Lengths[0] entries belong to vector 0, and vector 1 follows directly.
    for (uint32_t k = 0; k < set.Lengths[0]; ++k) {
        // Rows lie 17 floats apart in both books, and each book contributes half of the sum.
        float expected = -0.5f * s.Books.Long[0][5 * 17 + k] + 0.5f * s.Books.Long[1][9 * 17 + k];
        EXPECT_EQ(x[set.Interleave[k]], expected) << k;
    }
    // The other vectors use rows 0 of both books.
    size_t second = set.Lengths[0];
    EXPECT_EQ(x[set.Interleave[second]], 0.5f * s.Books.Long[0][0] + 0.5f * s.Books.Long[1][0]);
}

TEST(AcSpectrum, BarkEnvelopePredictsFloorsAndUpdatesItsHistory)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcDecoder &s = *d.State;
    // Row 0 of the long envelope book becomes a known pattern; band 0 below the floor.
    std::vector<float> &book = s.Books.EnvLong;
    // Element k becomes 0.5k and the decoder adds 1 to what it reads, so element 9 gives 4.5 + 1 =
    // 5.5.
    for (int k = 0; k < 10; ++k)
        book[static_cast<size_t>(k)] = 0.5f * k;
    book[0] = -0.95f;
    AcFrameParams p{};
    p.BlockClass = AC_CLASS_LONG;
    std::vector<float> bark(512);
    DecodeBarkEnvelope(p, bark.data(), &s);
    // Band j takes element j div 3 of part j mod 3; all parts use row 0 here.
    EXPECT_FLOAT_EQ(bark[0], 0.1f);   // -0.95 + 1 = 0.05, raised to 0.1
    EXPECT_FLOAT_EQ(bark[7], 0.1f);   // band 1: part 1, element 0
    EXPECT_FLOAT_EQ(bark[22], 1.5f);  // band 3 starts at 22: element 1
    EXPECT_FLOAT_EQ(bark[511], 5.5f); // band 29: element 9
    // The history keeps the value from before the 1 is added.
    EXPECT_FLOAT_EQ(s.EnvHistory[AC_CLASS_LONG][3], 0.5f);
    // With prediction the history weighs in by 0.28.
    p.Predict[0] = 1;
    // All three parts move to row 1 while the history still holds row 0. Band 3 is element 1 of
    // part 0 and rows are 10 floats long, hence index 10 + 1 below.
    p.Envelope[0] = p.Envelope[1] = p.Envelope[2] = 1;
    DecodeBarkEnvelope(p, bark.data(), &s);
    float row1 = s.Books.EnvLong[10 + 1];
    EXPECT_FLOAT_EQ(bark[22], 0.28f * 0.5f + 0.72f * row1 + 1.0f);
    // What is stored is the plain codebook value, not the predicted mix. Storing the mix would let
    // one frame echo through all predicted frames after it.
    EXPECT_FLOAT_EQ(s.EnvHistory[AC_CLASS_LONG][3], row1);
    // Without prediction the history has no influence but is still replaced.
    p.Predict[0] = 0;
    p.Envelope[0] = p.Envelope[1] = p.Envelope[2] = 0;
    DecodeBarkEnvelope(p, bark.data(), &s);
    EXPECT_FLOAT_EQ(bark[22], 1.5f);
    EXPECT_FLOAT_EQ(s.EnvHistory[AC_CLASS_LONG][3], 0.5f);
}

TEST(AcSpectrum, Gains)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcFrameParams p{};
    p.BlockClass = AC_CLASS_LONG;
    p.Gains[0] = 255;
    float gains[32];
    DecodeGains(p, gains, *d.State);
    // Index 255 is the top of the scale, which the expansion maps to itself, leaving 13000 / 1024,
    // about 12.7.
    EXPECT_NEAR(gains[0], 255.0f * 13000.0f / 255.0f / 1024.0f, 1e-3f);
    p.BlockClass = AC_CLASS_SHORT;
    p.Gains[0] = 255;
    // The block gains follow the frame gain in the array; here they fall from index 31 to 24.
    for (int b = 0; b < 8; ++b)
        p.Gains[1 + b] = static_cast<uint32_t>(31 - b);
    DecodeGains(p, gains, *d.State);
    // The frame part is 13000 · (4500 / 31) / 1048576, about 1.80, so block index 31 ends up near
    // 55.8.
    float frame = 255.0f * (4500.0f / 31.0f) * (13000.0f / 255.0f) / 1048576.0f;
    EXPECT_NEAR(gains[0], 31.0f * frame, 1e-3f);
    EXPECT_LT(gains[7], gains[6]);
    // Block index 24 is expanded from the middle of its step, 24.5.
    EXPECT_NEAR(gains[7], MuLawExpand(24.5f, 31.0f, 100.0f) * frame, 1e-4f);
}

TEST(AcSpectrum, CutOffAndSparseness)
{
    DecoderHolder six(0x18060);
    ASSERT_EQ(six.Result, 0);
    AcFrameParams p{};
    for (int cls : {AC_CLASS_LONG, AC_CLASS_MEDIUM, AC_CLASS_SHORT}) {
        p.BlockClass = static_cast<uint32_t>(cls);
        std::vector<float> x(512, 1.0f);
        ApplySparseness(six.State->Arena, p, x.data(), *six.State);
        int length = cls == AC_CLASS_LONG ? 512 : (cls == AC_CLASS_MEDIUM ? 256 : 64);
        // With this key the top quarter of each block is cleared even at sparseness 0: 128 of 512
        // coefficients, 64 of 256 or 16 of 64.
        for (int i = 0; i < 512; ++i)
            EXPECT_EQ(x[static_cast<size_t>(i)], i % length < 3 * length / 4 ? 1.0f : 0.0f)
                << cls << " " << i;
    }
    DecoderHolder eight(0x18080);
    ASSERT_EQ(eight.Result, 0);
    // The counts are truncated shares of the block: 512 · 0.7 = 358.4 keeps 358 and 512 · 0.3 =
    // 153.6 keeps 153. The middle share lies just under one half, which gives 255 and not 256.
    const int kept[4] = {512, 358, 255, 153};
    for (uint32_t level = 1; level <= 3; ++level) {
        p.BlockClass = AC_CLASS_LONG;
        p.Sparseness = level;
        std::vector<float> x(512);
        // 37 and 512 have no common factor, so the values 1 to 512 occur once each, without ties
        // or zeros that could blur the count.
        for (int i = 0; i < 512; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 512 + 1);
        ApplySparseness(eight.State->Arena, p, x.data(), *eight.State);
        EXPECT_EQ(std::count_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }), kept[level]) << level;
    }
    // At 44.1 kHz a long block of 2048 keeps 1433, 1023 and 614.
    DecoderHolder wide(0x14448);
    ASSERT_EQ(wide.Result, 0);
    const int keptWide[4] = {2048, 1433, 1023, 614};
    for (uint32_t level = 1; level <= 3; ++level) {
        p.BlockClass = AC_CLASS_LONG;
        p.Sparseness = level;
        std::vector<float> x(2048);
        // This input has many ties and 21 zeros. Even level 1 clears 615 coefficients, more than
        // there are zeros, so the number of nonzero survivors is still exact.
        for (int i = 0; i < 2048; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(i % 97 - 48);
        // Element 1 is kept whatever its size, so it gets a magnitude that would lose on merit but
        // still counts as nonzero.
        x[1] = 0.5f;
        ApplySparseness(wide.State->Arena, p, x.data(), *wide.State);
        EXPECT_EQ(std::count_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }), keptWide[level])
            << level;
    }
    // Medium blocks are thinned block by block: 256 · 0.49999997 keeps 127.
    p.BlockClass = AC_CLASS_MEDIUM;
    p.Sparseness = 2;
    // Equal values leave the choice to the tie rule, but the number kept must hold in each block
    // separately.
    std::vector<float> x(512, 2.0f);
    ApplySparseness(eight.State->Arena, p, x.data(), *eight.State);
    EXPECT_EQ(std::count(x.begin(), x.begin() + 256, 2.0f), 127);
    EXPECT_EQ(std::count(x.begin() + 256, x.end(), 2.0f), 127);
}

TEST(AcSpectrum, LspsWithoutPredictionFirstThenPredicted)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcDecoder &s = *d.State;
    // In order: the predictor row, the first-stage row, then a second-stage row for each of the
    // three splits. Second-stage rows count from 32 in the shared table.
    const uint32_t indices[5] = {1, 7, 2, 3, 4};
    float first[20], second[20];
    DecodeLsps(0, indices, first, &s);
    EXPECT_EQ(s.Lsp.FrameCounter, 0);
    // First frame: no prediction, the LSPs are the two stages' sum.
    float sum[12];
    for (int j = 0; j < 12; ++j) {
        int split = j < 3 ? 0 : (j < 8 ? 1 : 2);
        sum[j] = s.Lsp.Stage[7][j] + s.Lsp.Stage[32 + indices[2 + split]][j];
    }
    // The decoder spreads the sum before using it, so the expected values need the same minimum
    // distance of 0.0001.
    SpreadLsps(sum, 12, 0.0001f);
    for (int j = 0; j < 12; ++j)
        EXPECT_FLOAT_EQ(first[j], sum[j]) << j;
    // Second frame: moving-average prediction from the previous residual.
    DecodeLsps(0, indices, second, &s);
    EXPECT_EQ(s.Lsp.FrameCounter, 1);
    for (int j = 0; j < 12; ++j) {
        // Both frames carry the same indices, so the previous residual equals the current one and
        // the weighted mix gives the same sum again.
        float p = s.Lsp.Predictor[1][j];
        EXPECT_NEAR(second[j], (1.0f - p) * sum[j] + p * sum[j], 2e-6f) << j;
    }
    // First good frame after two concealed frames: prediction towards the
    // last LSPs with the weight divided by the count.
    s.ConcealedFrames = 2;
    const uint32_t other[5] = {0, 3, 0, 0, 0};
    float after[20];
    float lastLsp[12];
    std::copy(second, second + 12, lastLsp);
    DecodeLsps(0, other, after, &s);
    EXPECT_EQ(s.Lsp.FrameCounter, 1);
    float residual[12];
    for (int j = 0; j < 12; ++j)
        residual[j] = s.Lsp.Stage[3][j] + s.Lsp.Stage[32][j];
    SpreadLsps(residual, 12, 0.0001f);
    for (int j = 0; j < 12; ++j) {
        double q = s.Lsp.Predictor[0][j] * 0.5;
        // The residual the last frame would have had is solved from last = (1 - q) · r + q ·
        // previous, which gives r = (last - q · previous) / (1 - q). That r then takes the place
        // of the previous residual in the usual mix.
        double expected = (1.0 - q) * residual[j] + q * (lastLsp[j] - q * sum[j]) / (1.0 - q);
        EXPECT_NEAR(after[j], expected, 2e-6) << j;
    }
}

TEST(AcSpectrum, LpcEnvelopeMatchesThePredictorPolynomial)
{
    // LSPs of a known order-2 predictor A(z) = 1 - 2r cos θ z^-1 + r² z^-2 have
    // |A|² related to the formula by value = 1 / (2|A|²).
    float twoCos[2] = {static_cast<float>(2.0 * std::cos(0.6)), static_cast<float>(2.0 * std::cos(1.4))};
    // A(z) = (P(z) + Q(z)) / 2 with P = (1 + z^-1)(1 - c1 z^-1 + z^-2), Q = (1 - z^-1)(1 - c2 z^-1 + z^-2).
    double c1 = twoCos[0], c2 = twoCos[1];
    // Multiplying out P and Q and halving their sum cancels the z^-3 terms and leaves these two
    // coefficients. With the angles 0.6 and 1.4 they are about -0.995 and 0.345.
    double a1 = (-c1 - c2) / 2.0, a2 = (2.0 - c1 + c2) / 2.0;
    for (double w = 0.05; w < 3.1; w += 0.2) {
        std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        double power = std::norm(1.0 + a1 * z1 + a2 * z2);
        EXPECT_NEAR(LpcEnvelopeAt(twoCos, std::cos(w), 2), 1.0 / (2.0 * power), 1e-4 / (2.0 * power)) << w;
    }
}

TEST(AcSpectrum, LongAndMediumEnvelopesAreExactOnTheirGrid)
{
    for (uint32_t key : {0x18080u, 0x14448u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        const AcDecoder &s = *d.State;
        int order = s.Config->LspOrder;
        std::vector<float> lsp(static_cast<size_t>(order)), twoCos(static_cast<size_t>(order));
        for (int j = 0; j < order; ++j) {
            // A first-stage row serves as a realistic LSP vector without going through the LSP
            // decoder.
            lsp[static_cast<size_t>(j)] = s.Lsp.Stage[5][j];
            twoCos[static_cast<size_t>(j)] =
                static_cast<float>(2.0 * std::cos(static_cast<double>(lsp[static_cast<size_t>(j)])));
        }
        const int n = s.Geometry.N, m = s.Geometry.M, sl = s.Geometry.S;
        auto exact = [&](int k, int length) {
            // Coefficient k is evaluated at the centre of its band, (k + 0.5) / length of the half
            // circle.
            return LpcEnvelopeAt(twoCos.data(), std::cos((k + 0.5) * M_PI / length), order);
        };
        std::vector<float> e(static_cast<size_t>(n));
        EvaluateLpcEnvelope(lsp.data(), e.data(), s);
        // Exact values are required at every 8th coefficient in the lower half and every 16th in
        // the upper half. Those between need only be finite and positive.
        for (int k = 0; k < n / 2; k += 8)
            EXPECT_NEAR(e[static_cast<size_t>(k)], exact(k, n), 1e-4f * exact(k, n));
        for (int k = n / 2; k < n; k += 16)
            EXPECT_NEAR(e[static_cast<size_t>(k)], exact(k, n), 1e-4f * exact(k, n));
        // The last grid point is n - 16, and with no further one to lead to, its value is held to
        // the end: for n = 512, from 496 to 511.
        for (int k = n - 15; k < n; ++k)
            EXPECT_EQ(e[static_cast<size_t>(k)], e[static_cast<size_t>(n - 16)]);
        for (float v : e)
            EXPECT_TRUE(std::isfinite(v) && v > 0.0f);
        std::vector<float> em(static_cast<size_t>(m));
        EvaluateLpcEnvelopeMedium(lsp.data(), em.data(), s);
        // The medium grid is finer, with steps of 2 and 4, so its held tail is three coefficients
        // long.
        for (int k = 0; k < m / 2; k += 2)
            EXPECT_NEAR(em[static_cast<size_t>(k)], exact(k, m), 1e-4f * exact(k, m));
        for (int k = m / 2; k < m; k += 4)
            EXPECT_NEAR(em[static_cast<size_t>(k)], exact(k, m), 1e-4f * exact(k, m));
        for (int k = m - 3; k < m; ++k)
            EXPECT_EQ(em[static_cast<size_t>(k)], em[static_cast<size_t>(m - 4)]);
        std::vector<float> power(static_cast<size_t>(sl));
        EvaluateLpcPowerShort(lsp.data(), power.data(), s);
        // The short variant returns the power, so its reciprocal is compared, and here every
        // coefficient must be exact.
        for (int k = 0; k < sl; ++k)
            EXPECT_NEAR(1.0f / power[static_cast<size_t>(k)], exact(k, sl), 1e-4f * exact(k, sl));
    }
    // A value of exactly 500 still passes, and one value above the limit is enough to reject the
    // envelope.
    const float quiet[3] = {1.0f, 500.0f, 2.0f};
    const float loud[3] = {1.0f, 500.5f, 2.0f};
    EXPECT_FALSE(EnvelopeTooLoud(3, quiet));
    EXPECT_TRUE(EnvelopeTooLoud(3, loud));
}

TEST(AcSpectrum, PeriodicComponentOnlyInLongFramesAndNeverSilentByGain)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcFrameParams p{};
    p.BlockClass = AC_CLASS_LONG;
    p.PpcFirst[0] = 1;
    // Gain index 0 is expanded from the middle of its step, so it scales the component down
    // without removing it.
    p.PpcGain[0] = 0;
    // The fill of 7 shows in the medium case that the function writes zeros itself and does not
    // leave the buffer as it was.
    std::vector<float> ppc(4096, 7.0f);
    DecodePeriodicComponent(d.State->Arena, p, ppc.data(), *d.State);
    float gain = DequantisePpcGain(0, 25000.0f / 63.0f, 200.0f);
    EXPECT_GT(gain, 0.0f);
    EXPECT_GT(std::count_if(ppc.begin(), ppc.begin() + 512, [](float v) { return v != 0.0f; }), 0);
    p.BlockClass = AC_CLASS_MEDIUM;
    DecodePeriodicComponent(d.State->Arena, p, ppc.data(), *d.State);
    EXPECT_EQ(std::count(ppc.begin(), ppc.begin() + 512, 0.0f), 512);
}

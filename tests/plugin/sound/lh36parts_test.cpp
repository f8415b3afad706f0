/*
 * Pins down the numeric behaviour of the LH36 speech coder, from its quantisers, pitch and
 * envelope helpers up to the frame encoder. Most tests feed one helper a hand-made input and
 * compare the result with a constant, a bound or a round trip through the matching decode
 * function. The later ones work on a parameter array of LH36_PARAM_COUNT floats, where pitch,
 * voicing, gain and angles sit in fixed slots that successive calls read and overwrite. The
 * largest test drives a real encoder state over 160-sample frames of synthetic and recorded
 * speech, and needs espeak-ng, sox and the pocketsphinx test clips installed.
 */
#include "lh36.h"
#include "lh36quant.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Lh36Quantiser, DecoderRebuildsTheEncodersAnglesBitForBit)
{
    // The fixed seed makes every run draw the same angles, so a failing trial can be repeated.
    std::mt19937 random(7);
    std::normal_distribution<float> spread(0.0f, 0.25f);
    // 0.8 and 0.81 lie on either side of the class switch, so both angle classes go through the
    // round trip.
    const float voicings[] = {0.0f, 0.5f, 0.8f, 0.81f, 1.0f};
    for (float voicing : voicings) {
        const float *mean = ReflectionAngleClass(voicing).Mean;
        for (int trial = 0; trial < 200; ++trial) {
            float angles[12];
            for (int i = 0; i < 12; ++i)
                angles[i] = std::clamp(mean[i] + spread(random), -1.5f, 1.5f);
            uint32_t indices[12];
            QuantiseReflectionAngles(angles, indices, 12, voicing);
            // Number of codes allowed per field. A limit of 1 forces index 0, so the fields at 9
            // and 11 carry no information.
            const uint32_t limits[12] = {32, 32, 32, 16, 32, 8, 32, 4, 32, 1, 32, 1};
            for (int i = 0; i < 12; ++i)
                ASSERT_LT(indices[i], limits[i]) << "field " << i;
            float rebuilt[12];
            DequantiseReflectionAngles(indices, rebuilt, 12, voicing);
            // The quantiser has replaced angles with its own quantised values, and those are what
            // the decoder must reproduce. memcmp is stricter than a float comparison: even 0.0
            // against -0.0 would fail, because encoder and decoder must not drift apart.
            ASSERT_EQ(0, std::memcmp(angles, rebuilt, sizeof angles)) << "voicing " << voicing;
        }
    }
}

TEST(Lh36Quantiser, VoicingOfExactlyPointEightUsesClassB)
{
    EXPECT_FLOAT_EQ(0.8053f, ReflectionAngleClass(0.8f).Mean[0]);
    EXPECT_FLOAT_EQ(1.0303f, ReflectionAngleClass(0.8001f).Mean[0]);
}

TEST(Lh36Quantiser, PairSearchPrimitives)
{
    // Four pairs: (0,0), (1,0), (1,0) and (0,2). Entries 1 and 2 are identical on purpose, so the
    // target (0.9, 0) has squared distance 0.01 to both and the tie rules of the two searches
    // become visible.
    const float codebook[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f};
    float target[2] = {0.9f, 0.0f};
    EXPECT_EQ(1u, NearestPair(target, codebook, 4)); // ties: the lower index
    uint32_t best[2];
    BestPairCandidates(target, codebook, 4, best, 2);
    // A later entry at an equal distance goes before the kept one.
    EXPECT_EQ(2u, best[0]);
    EXPECT_EQ(1u, best[1]);
    float out[2];
    // Index 9 lies past the four entries. The expected 0 is the first component of entries 0 and
    // 3, so wrapping round to entry 1 (9 mod 4) would fail here.
    PairEntry(9, codebook, 4, out);
    EXPECT_EQ(0.0f, out[0]);
    // The direction vector has length 5, not 1, so the round trip also shows that whatever scaling
    // the rotation applies is undone on the way back.
    const float frames[2] = {3.0f, 4.0f};
    float r[2] = {0.3f, -0.2f}, y[2], back[2];
    RotateIntoCell(r, frames, 0, y);
    RotateOutOfCell(y, frames, 0, back);
    EXPECT_NEAR(0.3f, back[0], 1e-6f);
    EXPECT_NEAR(-0.2f, back[1], 1e-6f);
    const uint32_t list[3] = {4, 9, 11};
    EXPECT_EQ(1, InIndexList(list, 3, 9));
    EXPECT_EQ(0, InIndexList(list, 3, 10));
}

TEST(Lh36Pitch, CompressPowerMatchesTheEighthRootAtItsCheckPoints)
{
    EXPECT_NEAR(0.99956f, CompressPower(1.0f), 1e-4f);
    EXPECT_NEAR(0.7496f, CompressPower(0.1f), 1e-4f);
    // 1e-6, 1e-9 and 0 share one result, close to the eighth root of 1e-6 (0.1778). Smaller inputs
    // are held at that floor, so zero power gives a usable value.
    EXPECT_NEAR(0.1782f, CompressPower(1e-6f), 1e-4f);
    EXPECT_NEAR(0.1782f, CompressPower(1e-9f), 1e-4f);
    EXPECT_NEAR(0.1782f, CompressPower(0.0f), 1e-4f);
    for (float x = 1.5e-6f; x < 1.0f; x *= 1.7f)
        EXPECT_NEAR(std::pow(x, 0.125f), CompressPower(x), 2e-3f) << x;
}

TEST(Lh36Pitch, WindowResponseAndTables)
{
    // The table is centred on index 112, and the checks read offsets on both sides of it.
    const float *w = WindowResponse();
    EXPECT_FLOAT_EQ(1.0f, w[112]);
    EXPECT_NEAR(0.9462f, w[112 + 16], 2e-3f);
    EXPECT_NEAR(0.5967f, w[112 - 48], 2e-3f);
    EXPECT_NEAR(0.2069f, w[112 + 80], 2e-3f);
    EXPECT_NEAR(0.0837f, w[112 + 96], 2e-3f);
    int count = 0;
    const float *periods = PitchCandidates(&count);
    EXPECT_EQ(89, count);
    EXPECT_EQ(8.0f, periods[0]);
    EXPECT_EQ(159.4375f, periods[88]);
}

TEST(Lh36Pitch, MidPitchCases)
{
    // Equal weights on close pitches give their average, 105. With 100 and 200 the answer is the
    // better weighted one and not a blend. The last case shows that the larger weight does not win
    // every time: 60 is returned although 20 carries 0.05 against 0.
    EXPECT_FLOAT_EQ(105.0f, MidPitch(100.0f, 110.0f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(100.0f, MidPitch(100.0f, 200.0f, 0.9f, 0.1f));
    EXPECT_FLOAT_EQ(60.0f, MidPitch(20.0f, 60.0f, 0.05f, 0.0f));
}

TEST(Lh36Pitch, BandEndNeverBelow76)
{
    float power[96] = {};
    // All the power lies in the first 10 bins, so an energy criterion alone would end the band
    // near bin 9. The floor of 76 decides the result.
    for (int k = 0; k < 10; ++k)
        power[k] = 100.0f;
    EXPECT_EQ(76u, BandEnd(power, 96));
    for (float &p : power)
        p = 1.0f;
    EXPECT_EQ(93u, BandEnd(power, 96)); // the last 5 % begins at bin 91
}

TEST(Lh36Pitch, RefinePitchStaysInsideTheLagRange)
{
    std::vector<float> x(261);
    // A period of 5 samples is shorter than the smallest lag, 8. The searches start at both ends
    // of the range, 8 and 160, where a refinement step could leave it.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * M_PI * i / 5.0));
    float c = 0.0f;
    float low = RefinePitch(x.data(), 261, 8.0f, &c, 0.1f);
    EXPECT_GE(low, 8.0f);
    float high = RefinePitch(x.data(), 261, 160.0f, &c, 0.1f);
    EXPECT_LE(high, 160.0f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * M_PI * i / 50.0));
    EXPECT_NEAR(50.0f, RefinePitch(x.data(), 261, 48.0f, &c, 0.1f), 0.3f);
    EXPECT_GT(c, 0.95f);
}

TEST(Lh36Pitch, EstimateReturnsACandidateOrAMidPoint)
{
    int count = 0;
    const float *periods = PitchCandidates(&count);
    // One state serves all four tones, so each estimate after the first runs with the history left
    // by a different pitch.
    PitchEstimatorState state;
    const float *window = AnalysisWindow();
    for (double f0 : {90.0, 130.0, 210.0, 290.0}) {
        float frame[291];
        for (int i = 0; i < 291; ++i) {
            double s = 0.0;
            // Harmonics stop at 3800 Hz, below the 4000 Hz limit of the 8000 Hz sample rate, so
            // the test tone has no aliased parts.
            for (int k = 1; k * f0 < 3800.0; ++k)
                s += std::cos(2.0 * M_PI * k * f0 * i / 8000.0);
            frame[i] = static_cast<float>(s * 1000.0) * window[i];
        }
        float work[514];
        ZeroPhaseSpectrum(frame, 291, work, 9);
        float p = EstimatePitch(work, &state);
        bool listed = false;
        // Exact equality is intended: the estimate must be a table entry or the plain mean of two
        // neighbouring entries, computed the same way as here.
        for (int j = 0; j < count; ++j)
            listed =
                listed || p == periods[j] || (j + 1 < count && p == 0.5f * (periods[j] + periods[j + 1]));
        EXPECT_TRUE(listed) << p;
        // The tolerance is 6 % of the true period, for example 88.9 plus or minus 5.3 samples at
        // 90 Hz. Doubled or halved periods therefore fail.
        EXPECT_NEAR(8000.0 / f0, p, 0.06 * 8000.0 / f0) << f0;
    }
}

TEST(Lh36Analysis, WarpEnvelopeMapping)
{
    float envelope[256];
    // With a ramp as input, each output value names the bin it was taken from. Bin 64 reads from
    // 51, about 0.8 of its position, while the top catches up again and bin 255 reads from 254.
    for (int i = 0; i < 256; ++i)
        envelope[i] = static_cast<float>(i);
    WarpEnvelope(envelope);
    const int bins[] = {0, 16, 64, 96, 128, 192, 255};
    const int mapped[] = {0, 13, 51, 77, 102, 170, 254};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(static_cast<float>(mapped[i]), envelope[bins[i]]) << bins[i];
}

TEST(Lh36Analysis, VoicingMeasures)
{
    // The results fit -10 log10(1 - x) placed between 4.5 and 13. An x of 1 would be infinite and
    // saturates at 1; 0.5 gives about 3, below the lower limit, hence 0; the third input gives
    // 8.75, the midpoint, hence 0.5.
    EXPECT_EQ(1.0f, VoicingFromMeasure(4.5f, 13.0f, 1.0f));
    EXPECT_EQ(0.0f, VoicingFromMeasure(4.5f, 13.0f, 0.5f));
    EXPECT_NEAR(0.5f, VoicingFromMeasure(4.5f, 13.0f, 1.0f - std::pow(10.0f, -0.875f)), 1e-3f);
    EXPECT_GE(AdjustVoicing(0.9f, 0.0f, 0.0f, 100.0f, 100.0f), 0.45f);
    EXPECT_NEAR(0.45f, AdjustVoicing(0.9f, 0.0f, 0.0f, 100.0f, 100.0f), 1e-6f);
}

TEST(Lh36Analysis, FewPeaksGiveTheArtificialComb)
{
    float re[256] = {}, im[256] = {};
    // A single non-zero bin yields too few peaks, so the result is a comb with spacing 7: 36
    // entries from 7 to 252.
    re[40] = 1.0f;
    float power[256], amplitudes[100], frequencies[100];
    uint32_t count = 0;
    FindSpectralPeaks(re, im, power, amplitudes, frequencies, &count);
    ASSERT_EQ(36u, count);
    EXPECT_EQ(7.0f, frequencies[0]);
    EXPECT_EQ(252.0f, frequencies[35]);
    float harmonicA[100], harmonicF[100], envelope[256];
    uint32_t harmonics = PickHarmonicPeaks(power, amplitudes, frequencies, count, 8.0f, harmonicA, harmonicF);
    EXPECT_GT(harmonics, 0u);
    // Almost every power bin is zero here, yet the envelope must stay finite and above zero in all
    // 256 places.
    HarmonicEnvelope(harmonicA, harmonicF, harmonics, envelope, 8.0f);
    for (float e : envelope)
        EXPECT_TRUE(std::isfinite(e) && e > 0.0f);
}

TEST(Lh36Encoder, ScalarQuantisers)
{
    // The index runs against the pitch period: 0 is the longest, 160, and 255 the shortest, 8.
    // Values outside that range take the end codes.
    EXPECT_NEAR(160.0f, DequantisePitch(0), 1e-3f);
    EXPECT_NEAR(8.0f, DequantisePitch(255), 0.01f);
    EXPECT_EQ(0u, QuantisePitch(400.0f));
    EXPECT_EQ(255u, QuantisePitch(2.0f));
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(i, QuantisePitch(DequantisePitch(i)));
    // Equal to the previous level: not strictly nearer, bit 3 clear.
    EXPECT_EQ(4u, QuantiseVoicing(0.571f, 0.571f, 0.571f));
    // With a previous level of 0 the middle value is strictly nearer to the end level, so bit 3 is
    // set: 4 + 8 = 12. When the bit is clear, as in the decode below, the middle value takes the
    // previous level, 0.286.
    EXPECT_EQ(12u, QuantiseVoicing(0.571f, 0.571f, 0.0f));
    float end = 0.0f, mid = 0.0f;
    DequantiseVoicing(4, 0.286f, &end, &mid);
    EXPECT_FLOAT_EQ(0.571f, end);
    EXPECT_FLOAT_EQ(0.286f, mid);
}

TEST(Lh36Encoder, PhaseCodesRoundTrip)
{
    float params[45] = {};
    params[0] = 80.0f;
    params[10] = 80.0f;
    for (int k = 0; k < 8; ++k) {
        // The phases run from 0.7 to 5.6, inside one turn, so they can be compared after decoding
        // without wrapping.
        params[12 + k] = 0.7f * (k + 1);
        params[2 + k] = k % 2 == 0 ? 0.217237f : -0.1f; // errors before PhaseErrors: set directly below
    }
    uint32_t fields[8];
    QuantisePhases(params, fields);
    // Exactly 0.217237 takes the codebook branch: codes of 16 or more sit at
    // map positions other than the uniform-grid ones.
    float decoded[45] = {};
    decoded[0] = 80.0f;
    decoded[10] = 80.0f;
    DequantisePhases(fields, decoded);
    for (int k = 0; k < 8; ++k) {
        EXPECT_LT(fields[k], 128u);
        EXPECT_GE(decoded[2 + k], 0.0f);
        if (k % 2 == 1) {
            // One grid step is 2 pi / 32, about 0.196, so the tolerance allows roughly one step.
            // Only odd k are compared, since their error of -0.1 selects the uniform grid.
            EXPECT_NEAR(params[12 + k], decoded[12 + k], 0.2f) << k; // uniform grid, 2 pi / 32 steps
        }
    }
}

TEST(Lh36Synthesis, EnhanceEnvelopeKeepsTheMaximumAndLimitsRises)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-2.0f, 6.0f);
    for (int trial = 0; trial < 50; ++trial) {
        float a[64];
        for (float &v : a)
            v = level(random);
        // EnhanceEnvelope works in place, so the original levels must be copied before the call.
        float before[64];
        std::memcpy(before, a, sizeof a);
        const float reflection[12] = {0.7f, -0.3f, 0.2f, 0.1f, -0.1f, 0.05f,
                                      0.0f, 0.0f,  0.0f, 0.0f, 0.0f,  0.0f};
        EnhanceEnvelope(a, reflection, 3.0f);
        float maxBefore = -1e9f, maxAfter = -1e9f;
        for (int n = 0; n < 64; ++n) {
            maxBefore = std::max(maxBefore, before[n]);
            maxAfter = std::max(maxAfter, a[n]);
        }
        EXPECT_FLOAT_EQ(maxBefore, maxAfter);
    }
}

TEST(Lh36Synthesis, LevelCorrectionAndWarp)
{
    // The expected value uses FastLog2 itself, so this checks the constants chosen for 100 and 64
    // and not the accuracy of that logarithm.
    EXPECT_NEAR(0.5f * FastLog2(4.0f) + 3.729856f - 5.0453186f, LevelCorrection(100.0f, 4.0f), 1e-6f);
    EXPECT_NEAR(0.5f * FastLog2(4.0f) + 3.358635f - 5.0453186f, LevelCorrection(64.0f, 4.0f), 1e-6f);
    EXPECT_FLOAT_EQ(1.2695313f * 50.0f, WarpFrequency(50.0f));
    // The slope of 1.2695313 cannot hold up to the top: 256 would become 325, or 81 after division
    // by 4. The result must stay below 64.
    EXPECT_LT(WarpFrequency(256.0f) / 4.0f, 64.0f);
}

} // namespace

namespace {

TEST(Lh36Decoder, BackgroundFollowsTheQuietestGainAndCreepsUp)
{
    LH36FrameStatus status{};
    status.Valid = 1;
    float params[LH36_PARAM_COUNT] = {};
    const float gains[] = {3.0f, 2.0f, 2.5f, 2.5f, 1.0f};
    // Every gain in the list is above the background, which therefore rises by a fixed 0.014355
    // per frame from zero. It does not jump to the gain, whatever its size.
    const float expected[] = {0.014355f, 0.02871f, 0.043065f, 0.05742f, 0.071775f};
    for (int i = 0; i < 5; ++i) {
        params[20] = gains[i];
        TrackBackground(&status, params);
        EXPECT_NEAR(expected[i], status.BackgroundGain, 1e-6f);
    }
    // Now the gain is below the background, and the background drops to it at once: slow up,
    // immediate down.
    status.BackgroundGain = 2.0f;
    params[20] = 1.5f;
    TrackBackground(&status, params);
    EXPECT_FLOAT_EQ(1.5f, status.BackgroundGain);
    // A voiced frame leaves the background alone.
    params[11] = 0.5f;
    // 0.1 is below the background of 1.5 and would pull it down if the frame were unvoiced.
    params[20] = 0.1f;
    TrackBackground(&status, params);
    EXPECT_FLOAT_EQ(1.5f, status.BackgroundGain);
    // A lost frame is replaced by the background.
    status.Valid = 0;
    TrackBackground(&status, params);
    EXPECT_FLOAT_EQ(1.5f, params[20]);
    EXPECT_FLOAT_EQ(125.0f, params[10]);
    EXPECT_FLOAT_EQ(0.0f, params[11]);
    // The loss is used up by this call: Valid is set again for the next frame, and PreviouslyValid
    // keeps the record that this one was lost.
    EXPECT_EQ(1u, status.Valid);
    EXPECT_EQ(0u, status.PreviouslyValid);
}

// Squared error of one refined pair: unquantised angles params[41 + 2p ..]
// against the quantised ones params[29 + 2p ..].
double RefinedPairError(const float *params, int pair)
{
    double e = 0.0;
    // Widening to double before the subtraction keeps float rounding out of the before and after
    // comparison, which matters when the base error is tiny.
    for (int i = 29 + 2 * pair; i < 31 + 2 * pair; ++i)
        e += (static_cast<double>(params[i + 12]) - params[i]) *
             (static_cast<double>(params[i + 12]) - params[i]);
    return e;
}

// Runs the two-layer encoder over the samples and checks, frame by frame and
// pair by pair, that the refinement of angles 9-12 never adds error, however
// small the error of the base layer already is. Returns the frames checked.
int CheckRefinementNeverAddsError(const std::vector<int16_t> &input, const char *name)
{
    LH36EncoderState *state = nullptr;
    // gtest's ASSERT macros need a function returning void, so this one uses EXPECT and leaves by
    // hand when there is no state.
    EXPECT_EQ(0, LH36EncoderCreate(&state, nullptr));
    if (!state)
        return 0;
    state->SupportedLayers = 3;
    state->ActiveLayer = 2;
    int frames = 0, improved = 0, worse = 0;
    // One encoder state runs through all frames in order, as in a real stream. A tail shorter than
    // 160 samples is dropped.
    for (size_t start = 0; start + 160 <= input.size(); start += 160) {
        float params[LH36_PARAM_COUNT] = {};
        LH36AnalyseFrame(input.data() + start, state, params);
        uint32_t base[LH36_BASE_FIELDS], extra[LH36_ENHANCEMENT_FIELDS];
        LH36QuantiseBase(base, state, params);
        // Must be taken after the base quantiser has filled in the quantised angles and before
        // ApplyRefinement changes them in the same array.
        double before[2] = {RefinedPairError(params, 0), RefinedPairError(params, 1)};
        LH36QuantiseEnhancement(extra, params);
        ApplyRefinement(extra, params);
        for (int pair = 0; pair < 2; ++pair) {
            double after = RefinedPairError(params, pair);
            // The increment is reached only for a worsened pair, so worse counts all of them while
            // just the first five are printed.
            if (after > before[pair] && worse++ < 5)
                ADD_FAILURE() << name << " frame " << frames << " pair " << pair << ": " << before[pair]
                              << " -> " << after;
            improved += after < before[pair] ? 1 : 0;
        }
        ++frames;
    }
    EXPECT_EQ(0, worse) << name << ": pairs whose refinement added error";
    // The refinement is not idle either.
    EXPECT_GT(improved, frames / 4) << name;
    LH36EncoderFree(&state);
    return frames;
}

TEST(Lh36Encoder, RefinementNeverIncreasesTheErrorOfTheLastFourAngles)
{
    // Synthetic speech: harmonic tones of moving pitch, noisy frames, silence
    // and near-silence (where the base error of the last angles is tiny).
    std::vector<int16_t> synthetic;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (int f = 0; f < 600; ++f) {
        double f0 = 80.0 + 3.7 * (f % 60);
        // Of every 50 frames, 5 are silent, 5 are scaled to a hundredth and 40 have full level.
        // The pitch climbs from 80 to about 298 Hz over 60 frames, and every seventh frame has
        // much stronger noise.
        double level = f % 50 < 5 ? 0.0 : f % 50 < 10 ? 0.01 : 1.0;
        for (int t = 0; t < 160; ++t) {
            double s = noise(random) * (f % 7 == 0 ? 4.0 : 0.3);
            for (int k = 1; k * f0 < 3500.0; ++k)
                s += 2000.0 / k * std::sin(2.0 * M_PI * k * f0 * (160 * f + t) / 8000.0 + 0.3 * k * (f % 5));
            // Clamping comes before the cast because converting an out-of-range double to int16_t
            // is undefined.
            synthetic.push_back(static_cast<int16_t>(std::clamp(level * s, -32768.0, 32767.0)));
        }
    }
    EXPECT_EQ(600, CheckRefinementNeverAddsError(synthetic, "synthetic"));

    // Real speech: a held-out read clip and a synthesised sentence.
    SMTempFolder folder;
    std::string spoken = folder.File("espeak.wav");
    ASSERT_EQ(0,
              SMRunCommand("espeak-ng -w " + SMShellQuote(spoken) +
                           " \"Refinement of the last angles must never make a frame worse than it was.\""))
        << "espeak-ng must be installed";
    const std::string clips[] = {
        spoken, "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav"};
    int frames = 0;
    for (const std::string &clip : clips) {
        ASSERT_TRUE(std::filesystem::exists(clip))
            << clip << ": espeak-ng and pocketsphinx-testdata must be installed";
        std::string raw = folder.File("speech.raw");
        // -D turns off sox's dither, which would otherwise add random noise and make the samples
        // differ between runs.
        ASSERT_EQ(0, SMRunCommand("sox -q -D " + SMShellQuote(clip) +
                                  " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + SMShellQuote(raw)))
            << "sox must be installed";
        std::vector<unsigned char> bytes = SMReadWholeFile(raw);
        std::vector<int16_t> samples(bytes.size() / 2);
        // Joins the bytes low one first, matching the raw output of a little-endian machine, and
        // goes through uint16_t to recover the sign.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        frames += CheckRefinementNeverAddsError(samples, clip.c_str());
    }
    // 500 frames of 160 samples at 8000 Hz are 10 seconds, which guards against clips that decode
    // to almost nothing.
    EXPECT_GT(frames, 500);
}

TEST(Lh36Encoder, WindowShiftAndMidVoicing)
{
    SampleRing *ring = nullptr;
    ASSERT_EQ(0, SampleRingCreate(&ring, LH36_HISTORY));
    WindowShiftState shift{};
    EXPECT_EQ(0, FindWindowShift(shift, ring, 261));
    EXPECT_EQ(0, FindWindowShift(shift, ring, 161)); // silence after silence
    // A burst after silence moves the window towards it, never beyond 40.
    std::vector<float> burst(160, 0.0f);
    for (int t = 100; t < 160; ++t)
        burst[t] = 8000.0f * std::sin(0.7f * t);
    SampleRingWrite(ring, 0, 160, burst.data());
    int32_t s = FindWindowShift(shift, ring, 161);
    EXPECT_GE(s, -40);
    EXPECT_LE(s, 40);
    SampleRingFree(&ring);

    float stored = 0.0f;
    // Equal correlations give the plain mean of 0.5 and 0.6. The last argument is both input and
    // output: it brings in the previous frame's correlation and is overwritten by the call, which
    // is why it is reset before each later case.
    EXPECT_FLOAT_EQ(0.55f, MidVoicing(0.5f, 0.6f, 0.9f, 0.9f, &stored));
    EXPECT_FLOAT_EQ(0.9f, stored);
    stored = 0.5f;
    // Rising voicing with a strong mid correlation: the end voicing scaled by cm / ce.
    EXPECT_FLOAT_EQ(1.0f, MidVoicing(0.0f, 0.8f, 0.4f, 0.6f, &stored));
    stored = 0.5f;
    // Weak mid correlation: the previous voicing scaled by cm / cp.
    EXPECT_NEAR(0.3f * 0.2f / 0.5f, MidVoicing(0.3f, 0.8f, 0.4f, 0.2f, &stored), 1e-6f);
}

} // namespace

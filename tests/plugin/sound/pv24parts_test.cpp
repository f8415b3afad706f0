// The encoder analysis, pitch estimator and decoder synthesis of PV24 on
// their own.
#include "pv24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Holds one analysis state and the parameter list it is created with. The state carries history
// from block to block, so a test that needs a fresh start builds a new fixture.
struct AnalysisFixture
{
    // Declared ahead of State, so the list already exists when the constructor body passes it to
    // Pv24AnalysisCreate.
    CodecParamList *List = CreateCodecParamList();
    Pv24AnalysisState *State = nullptr;
    AnalysisFixture() { EXPECT_EQ(Pv24AnalysisCreate(&State, List), 0); }
    ~AnalysisFixture()
    {
        // The state goes before the list it was created with.
        Pv24AnalysisFree(&State);
        DestroyCodecParamList(List);
    }
    void Run(const std::vector<int16_t> &signal)
    {
        // Feeds whole blocks of 180 samples only. A tail shorter than that is dropped, and a
        // signal under 180 samples runs no analysis at all.
        for (size_t start = 0; start + 180 <= signal.size(); start += 180)
            Pv24Analyse(signal.data() + start, State);
    }
};

// Sums cosines of equal strength that all start at phase zero, so they peak together once per
// period of 8000 / f0 samples. At 100 Hz there are 35 of them, and a gain of 800 gives a peak of
// 28000.
std::vector<int16_t> Harmonics(double f0, size_t count, double gain)
{
    std::vector<int16_t> samples(count);
    for (size_t t = 0; t < count; ++t) {
        double s = 0.0;
        // The bound is strict: at 200 Hz the 18th harmonic falls exactly on 3600 and is left out,
        // which leaves 17.
        for (int k = 1; k * f0 < 3600.0; ++k)
            s += std::cos(2.0 * M_PI * k * f0 * static_cast<double>(t) / 8000.0);
        samples[t] = static_cast<int16_t>(std::lrint(gain * s));
    }
    return samples;
}

// Drives the synthesis from a hand-filled frame, so no encoded data is needed. The conceal state
// is attached in a separate step, once State exists.
struct DecoderFixture
{
    CodecParamList *List = CreateCodecParamList();
    Pv24DecoderState *State = nullptr;
    DecoderFixture()
    {
        EXPECT_EQ(Pv24DecoderCreate(&State, List), 0);
        EXPECT_EQ(Pv24ConcealCreate(&State->Conceal), 0);
    }
    ~DecoderFixture()
    {
        Pv24DecoderFree(&State);
        DestroyCodecParamList(List);
    }
    // Describes a flat spectrum: the harmonics the pitch allows share one amplitude, and the
    // energy is its square. Fields not set here keep their earlier values.
    void SetFrame(float pitch, float voicing, float amplitude)
    {
        Pv24FrameParams &frame = State->Frame;
        frame.pitch = pitch;
        frame.pv = voicing;
        frame.resEnergy = amplitude * amplitude;
        // The number of harmonics depends on the pitch. Zeroing the rest stops amplitudes of an
        // earlier frame with more harmonics from lingering.
        int n = HarmonicCount(pitch);
        for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
            frame.amplitudes[k] = k < n ? amplitude : 0.0f;
        // Evenly rising values: 250, 610, 970 and so on. The smoothing test below relies on the
        // first one being 250.
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            frame.lsf[k] = 250.0f + 360.0f * static_cast<float>(k);
    }
};

} // namespace

TEST(Pv24Analysis, SilenceIsUnvoicedAtPitch125)
{
    AnalysisFixture f;
    f.Run(std::vector<int16_t>(180 * 6, 0));
    EXPECT_EQ(f.State->Frame.pv, 0.0f);
    // An exact comparison, because silence must give this fixed value and not an estimate that
    // merely lands near it.
    EXPECT_EQ(f.State->Frame.pitch, 125.0f);
    for (uint16_t flag : f.State->VoicedFlags)
        EXPECT_EQ(flag, 0);
    EXPECT_FLOAT_EQ(f.State->Frame.lpcPoly[0], 1.0f);
}

// The limits 43 and 60 are inclusive: a pitch of exactly 43 still takes 221 and exactly 60 still
// takes 241, while 0.01 more moves to the next length.
TEST(Pv24Analysis, WindowLengthFollowsThePitchEstimate)
{
    const struct
    {
        float Pitch;
        int Length;
    } cases[] = {{8.0f, 221},   {43.0f, 221}, {43.01f, 241}, {60.0f, 241},
                 {60.01f, 261}, {61.0f, 261}, {180.0f, 261}};
    for (const auto &c : cases)
        EXPECT_EQ(Pv24AnalysisWindowLength(c.Pitch), c.Length) << c.Pitch;
}

// The tones have periods of 80, 50 and 32 samples, which fall on different sides of the window
// limits 43 and 60. A 3 % pitch error, such as 50 +/- 1.5, cannot push any of them across a limit.
TEST(Pv24Analysis, VoicedToneFindsItsPeriodAndWindow)
{
    const struct
    {
        double F0;
        uint16_t Window;
    } cases[] = {{100.0, 261}, {160.0, 241}, {250.0, 221}};
    for (const auto &c : cases) {
        AnalysisFixture f;
        // Twelve blocks give the estimate time to settle; only the state after the last one is
        // checked.
        f.Run(Harmonics(c.F0, 180 * 12, 800.0));
        EXPECT_NEAR(f.State->Frame.pitch, 8000.0 / c.F0, 0.03 * 8000.0 / c.F0) << c.F0;
        EXPECT_GT(f.State->Frame.pv, 0.5f) << c.F0;
        EXPECT_EQ(f.State->WindowLength, c.Window) << c.F0;
        EXPECT_EQ(f.State->Frame.active, 1);
        // lpc holds the polynomial with its sign flipped and without the leading 1, hence the
        // shift by one: lpc[0] is -lpcPoly[1].
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            EXPECT_FLOAT_EQ(f.State->Frame.lpc[k], -f.State->Frame.lpcPoly[k + 1]);
    }
}

TEST(Pv24Analysis, BackgroundLevelIsCappedAndFallsByOnePercent)
{
    AnalysisFixture f;
    f.Run(Harmonics(125.0, 180 * 4, 8000.0));
    EXPECT_LE(f.State->BackgroundLevel, 40000.0f);
    float before = f.State->BackgroundLevel;
    std::vector<int16_t> quiet = Harmonics(125.0, 180 * 4, 20.0);
    // The quiet blocks are passed one at a time, not through Run, so that the level can be read
    // between two of them.
    Pv24Analyse(quiet.data(), f.State);
    Pv24Analyse(quiet.data() + 180, f.State);
    Pv24Analyse(quiet.data() + 360, f.State); // the analysis lags 270 samples: this frame is quiet throughout
    float level = f.State->BackgroundLevel;
    Pv24Analyse(quiet.data() + 540, f.State);
    // The pair of checks brackets a single step: from a level of 40000 the next one must lie below
    // 40000 and above 39200, which leaves room around a fall of one percent.
    EXPECT_LT(f.State->BackgroundLevel, level);
    EXPECT_GT(f.State->BackgroundLevel, 0.98f * level);
    EXPECT_LE(before, 40000.0f);
}

TEST(Pv24Analysis, RefinedPitchStaysWithinItsBounds)
{
    float re[256] = {}, im[256] = {}, power[256] = {};
    // A repeating pattern unrelated to either pitch, so the limits have to hold wherever the
    // smallest error happens to fall. The power array is passed separately and must agree with re
    // and im.
    for (int b = 0; b < 256; ++b) {
        re[b] = static_cast<float>((b * 37) % 11) - 5.0f;
        im[b] = static_cast<float>((b * 13) % 7) - 3.0f;
        power[b] = re[b] * re[b] + im[b] * im[b];
    }
    float errors[PV24_MAX_HARMONICS];
    int count = 0;
    EXPECT_LE(Pv24RefinePitch(200.0f, re, im, power, 261, errors, &count), 182.0f);
    // Checked before the next call, which is handed the same variable.
    EXPECT_EQ(count, 90);
    // Starts below the lower limit of 8, as the call above started beyond the upper limit of 182.
    EXPECT_GE(Pv24RefinePitch(2.0f, re, im, power, 221, errors, &count), 8.0f);
    const float *shape = KaiserShape();
    EXPECT_FLOAT_EQ(shape[0], 1.0f);
    // Walks down the main lobe until the table stops falling. The bound keeps the look-ahead at
    // index 1023 or lower.
    int firstNull = 1;
    while (firstNull < 1023 && shape[firstNull + 1] < shape[firstNull])
        ++firstNull;
    EXPECT_NEAR(firstNull, 161, 4);
    // Index 1036 is where the reference model below caps its lookups, so it must be zero for
    // distant bins to add nothing.
    EXPECT_EQ(shape[1036], 0.0f);
}

// The second and third cases differ only in the second argument, and that alone turns the result
// from 0 to an unchanged 0.2. The first expects 0.65, the mean of 0.5 and 0.8, and the last
// expects 0.8, the square root of 0.64.
TEST(Pv24Analysis, VoicingCorrection)
{
    float weights[86];
    // Equal weights keep the expected values independent of which entries are used.
    for (float &w : weights)
        w = 0.5f;
    EXPECT_FLOAT_EQ(Pv24CorrectVoicing(0.5f, 0.0f, 40.0f, 0.4f, weights), (0.5f + 0.8f) / 2.0f);
    EXPECT_FLOAT_EQ(Pv24CorrectVoicing(0.2f, 0.0f, 40.0f, 0.1f, weights), 0.0f);
    EXPECT_FLOAT_EQ(Pv24CorrectVoicing(0.2f, 0.5f, 40.0f, 0.1f, weights), 0.2f);
    EXPECT_FLOAT_EQ(Pv24CorrectVoicing(0.64f, 0.0f, 40.0f, 0.25f, weights), 0.8f);
}

TEST(Pv24PitchEstimator, SilenceKeepsThePreviousLagDoubled)
{
    Pv24PitchState state;
    Pv24PitchInit(&state);
    std::vector<float> silence(180, 0.0f);
    float delay = 0.0f;
    uint16_t active = 0, permit = 0;
    // The 0.1 offset never reaches the correlations: the high-pass removes it.
    EXPECT_FLOAT_EQ(Pv24EstimatePitch(silence.data(), &state, &delay, &active, &permit), 80.0f);
    // The same 270 samples of lag that the background level test has to wait out.
    EXPECT_FLOAT_EQ(delay, 270.0f);
    // The state is not initialised again, so the tone has to pull the estimate from 80 down to its
    // own period of 8000 / 200 = 40 samples.
    std::vector<int16_t> tone = Harmonics(200.0, 180 * 8, 1000.0);
    float pitch = 0.0f;
    for (int f = 0; f < 8; ++f) {
        // The estimator reads floats, so each block of 180 integers is converted while it is
        // copied.
        std::vector<float> frame(tone.begin() + 180 * f, tone.begin() + 180 * (f + 1));
        pitch = Pv24EstimatePitch(frame.data(), &state, &delay, &active, &permit);
    }
    EXPECT_NEAR(pitch, 40.0f, 1.0f);
    EXPECT_EQ(permit, 1);
}

TEST(Pv24PitchEstimator, HangoverAndVoicingPermit)
{
    const struct
    {
        float Peak, Noise, Snr;
        int Hangover;
    } cases[] = {{50.0f, 50.0f, 10.0f, 39}, {100.0f, 50.0f, 50.0f, 9}};
    // Each state is set by hand to look as if activity had just ended, then fed the same low
    // level. The lower Snr must hold on longer, 39 frames against 9, and 60 calls are enough to
    // see both run out.
    for (const auto &c : cases) {
        Pv24PitchState state;
        Pv24PitchInit(&state);
        state.Peak = c.Peak;
        state.Noise = c.Noise;
        state.Snr = c.Snr;
        state.PreviousLevel = 0.0f;
        state.PreviousDecision = 1;
        uint16_t permit = 0;
        int activeFrames = 0;
        // The return value is summed, so it has to be 0 or 1 for the total to be a number of
        // frames.
        for (int f = 0; f < 60; ++f)
            activeFrames += Pv24DetectActivity(1.0f, 0.0f, &state, &permit);
        EXPECT_EQ(activeFrames, c.Hangover) << c.Snr;
    }
    Pv24PitchState state;
    Pv24PitchInit(&state);
    state.PreviousLevel = 0.0f;
    state.Snr = 20.0f;
    uint16_t permit = 0;
    Pv24DetectActivity(1.0f, 0.9f, &state, &permit); // snr > 10 and a clear correlation grant the permit
    EXPECT_EQ(permit, 1);
    int permitted = 0;
    // The correlation is now zero, so only the earlier grant can keep the permit alive. Ten calls
    // outlast the expected five and would expose a permit that never lapses.
    for (int f = 0; f < 10; ++f) {
        Pv24DetectActivity(1.0f, 0.0f, &state, &permit);
        permitted += permit;
    }
    EXPECT_EQ(permitted, 5);
}

// A scale of 1.5 asks for 270 samples, which are split into two subframes of 134 because 270 does
// not fit the 180-sample output. A scale of 0.8 stays in one subframe and shortens it to 144.
TEST(Pv24Synthesis, SubframeLengthsFollowTheTimeScale)
{
    const struct
    {
        float Scale;
        uint16_t Subframes, Length, Segments;
    } cases[] = {
        {1.0f, 1, 180, 3}, {1.5f, 2, 134, 2}, {2.0f, 2, 180, 3}, {0.8f, 1, 144, 2}, {5.0f, 5, 180, 3}};
    for (const auto &c : cases) {
        DecoderFixture d;
        // Must be set before the call, which derives the subframe layout from it.
        d.State->EffectiveScale = c.Scale;
        d.SetFrame(60.0f, 1.0f, 100.0f);
        int16_t out[180];
        Pv24Synthesise(out, d.State);
        EXPECT_EQ(d.State->Interp.SubframesPerFrame, c.Subframes) << c.Scale;
        EXPECT_EQ(d.State->Interp.SubframeLength, c.Length) << c.Scale;
        EXPECT_EQ(d.State->Interp.Segments, c.Segments) << c.Scale;
        // One call yields one subframe, so after a single call the frame is used up only if it was
        // not divided.
        EXPECT_EQ(d.State->FrameConsumed, c.Subframes == 1 ? 1 : 0);
    }
}

TEST(Pv24Synthesis, InterpolationGlidesOrSwitchesAtTheMiddle)
{
    {
        DecoderFixture d; // both voiced: halfway, then fully
        d.State->EffectiveScale = 2.0f;
        // Without this the previous frame would count as unvoiced, and the pitch would switch as
        // in the second block and not glide.
        d.State->Previous.Voicing = 1.0f;
        d.State->Previous.Pitch = 100.0f;
        d.SetFrame(60.0f, 1.0f, 100.0f);
        int16_t out[180];
        Pv24Synthesise(out, d.State);
        // With two subframes the first lands halfway between 100 and 60, and the second reaches
        // 60.
        EXPECT_FLOAT_EQ(d.State->Interp.Pitch, 80.0f);
        Pv24Synthesise(out, d.State);
        EXPECT_FLOAT_EQ(d.State->Interp.Pitch, 60.0f);
        EXPECT_EQ(d.State->FrameConsumed, 1);
        // Finishing the frame makes its values the starting point for the next glide.
        EXPECT_FLOAT_EQ(d.State->Previous.Pitch, 60.0f);
    }
    {
        DecoderFixture d; // unvoiced to voiced: the old values hold until the middle
        d.State->EffectiveScale = 2.0f;
        // Previous is left as created; the checks below rely on it holding a pitch of 100 and a
        // voicing of 0.
        d.SetFrame(60.0f, 1.0f, 100.0f);
        int16_t out[180];
        Pv24Synthesise(out, d.State);
        EXPECT_FLOAT_EQ(d.State->Interp.Pitch, 100.0f);
        EXPECT_FLOAT_EQ(d.State->Interp.Voicing, 0.0f);
        Pv24Synthesise(out, d.State);
        EXPECT_FLOAT_EQ(d.State->Interp.Pitch, 60.0f);
        EXPECT_FLOAT_EQ(d.State->Interp.Voicing, 1.0f);
    }
}

TEST(Pv24Synthesis, OutputStaysWithinItsClampEvenAtFullEnergy)
{
    DecoderFixture d;
    int16_t out[180];
    int blocks = 0;
    for (int f = 0; f < 30; ++f) {
        // Pitch alternates while voicing cycles through 0, 0.5 and 1, so every six frames cover
        // all combinations. The amplitude lies far beyond the 16-bit range.
        d.SetFrame(f % 2 == 0 ? 20.0f : 120.0f, (f % 3) / 2.0f, 200000.0f);
        Pv24Synthesise(out, d.State);
        // Asserted before the samples are read, so the clamp is not judged on a block that was
        // never written.
        ASSERT_EQ(d.State->WriteFlag, 1);
        ++blocks;
        for (int16_t s : out)
            ASSERT_LE(std::abs(s), 32000);
    }
    EXPECT_EQ(blocks, 30);
}

TEST(Pv24Synthesis, AmplitudesResampleOntoAnotherPitch)
{
    float source[PV24_MAX_HARMONICS], target[PV24_MAX_HARMONICS];
    // With this ramp the value at source position p is p itself, so each target value shows
    // directly which position was read.
    for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
        source[k] = static_cast<float>(k + 1);
    Pv24ResampleAmplitudes(50.0f, 50.0f, 10, source, target);
    EXPECT_EQ(target[9], 10.0f);
    EXPECT_EQ(target[10], 0.0f);
    // A doubled period puts target harmonic j at source position j / 2.
    Pv24ResampleAmplitudes(50.0f, 100.0f, 6, source, target);
    EXPECT_FLOAT_EQ(target[0], 0.5f); // below position 1: u times the first
    EXPECT_FLOAT_EQ(target[1], 1.0f);
    // Target harmonic 3 reads position 1.5, halfway between the source values 1 and 2.
    EXPECT_FLOAT_EQ(target[2], 1.5f);
    EXPECT_FLOAT_EQ(target[5], 3.0f);
    EXPECT_EQ(target[6], 0.0f);
}

TEST(Pv24Synthesis, LongUnvoicedStretchesHearSmoothedLsfs)
{
    DecoderFixture d;
    int16_t out[180];
    for (int f = 0; f < 12; ++f) {
        // Rewrites the LSFs every time, so the jitter does not add up: the first one alternates
        // between 310 and 190.
        d.SetFrame(125.0f, 0.0f, 50.0f);
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            d.State->Frame.lsf[k] += (f % 2 == 0 ? 60.0f : -60.0f); // jitter the smoothing irons out
        Pv24Synthesise(out, d.State);
        // The first ten unvoiced frames play their LSFs untouched, and smoothing is heard from the
        // eleventh on.
        if (f < 10) {
            EXPECT_FLOAT_EQ(d.State->Interp.Lsf[0], d.State->Frame.lsf[0]) << f;
        } else {
            EXPECT_FLOAT_EQ(d.State->Interp.Lsf[0], d.State->Interp.SmoothedLsf[0]) << f;
            // The raw value is always 60 away from 250, so this bound fails unless the jitter
            // really was reduced.
            EXPECT_LT(std::fabs(d.State->Interp.Lsf[0] - 250.0f), 40.0f) << f;
        }
    }
    d.SetFrame(60.0f, 1.0f, 50.0f);
    Pv24Synthesise(out, d.State);
    // One voiced frame is enough to bring the counter to 10, the number of frames that went
    // unsmoothed at the start.
    EXPECT_EQ(d.State->Interp.UnvoicedCounter, 10);
}

namespace {

// Deterministic spectrum values in -1 .. 1.
std::vector<float> Noise(size_t count, uint32_t seed)
{
    std::vector<float> values(count);
    for (float &v : values) {
        // Unsigned overflow wraps by definition, so a seed gives the same sequence everywhere.
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return values;
}

// Error of one harmonic modelled on peak bin m, straight from its definition.
double PeakModelError(double pitch, int windowLength, int m, const std::vector<float> &re,
                      const std::vector<float> &im)
{
    // Table steps per spectrum bin, growing with the window: 220 * 0.14545454 rounds to 32 for
    // length 221, 240 gives 35 and 260 gives 38.
    int step = static_cast<int>(std::nearbyint((windowLength - 1) * 0.14545454));
    if (pitch < 9.0)
        step -= 1;
    // True when half a harmonic spacing would reach past table index 1036. Pitch 8.5 with length
    // 261 has step 37, and 8806 is below 9472, so the step becomes 32.
    if (pitch * 1036.0 < step * 256.0)
        step = 32;
    // Half the harmonic spacing of 512 / pitch bins: 2.56 at pitch 100, while pitch 8.5 would give
    // about 30 and is capped at 20.
    double halfWidth = std::min(256.0 / pitch, 20.0);
    // The end is exclusive. For m = 4 and a half-width of 2.56 the bins run from 1 to 6.
    int start = std::max(static_cast<int>(std::floor(m - halfWidth + 0.5)), 0);
    int end = std::min(static_cast<int>(std::floor(m + halfWidth + 0.5)), 255);
    // Starting both sums at the same small value avoids a division by zero; a range without energy
    // comes out as an error of 1.
    double error = 1e-6, energy = 1e-6;
    for (int b = start; b < end; ++b) {
        float k0 = KaiserShape()[std::min(step * std::abs(b - m), 1036)];
        // The complex value at the peak scales the shape, so the residual at b == m is zero and
        // the other bins show how well the peak explains them.
        double dr = re[b] - re[m] * k0, di = im[b] - im[m] * k0;
        error += dr * dr + di * di;
        energy += static_cast<double>(re[b]) * re[b] + static_cast<double>(im[b]) * im[b];
    }
    return error / energy;
}

} // namespace

TEST(Pv24Analysis, PeakCentredErrorsModelEachHarmonicOnItsNearestPeak)
{
    // A peak may serve several harmonics. At spacing 8, harmonic 4 sits at bin 32, which is 9 from
    // peak 23 and 8 from peak 40, so it takes 40, as does harmonic 5.
    const struct
    {
        float Pitch;
        int WindowLength;
        std::vector<uint32_t> Peaks;
        // Expected peak bin of the first harmonics (-1: the harmonic's own bin).
        std::vector<int> Chosen;
    } cases[] = {
        // Spacing 8 bins: harmonic 1 at 8 lies midway between 6 and 10, the later wins.
        {64.0f, 241, {6, 10, 17, 23, 40}, {10, 17, 23, 40, 40}},
        // Spacing 5.12 bins, half-width 2.56.
        {100.0f, 261, {4, 11, 15}, {4, 11, 15, 15}},
        // Half-width capped at 20 bins, table step lowered below pitch 9.
        {8.5f, 221, {30, 61, 200}, {61, 61, 200, 200}},
        {40.0f, 221, {}, {-1, -1, -1}},
    };
    for (const auto &c : cases) {
        // Different seeds keep the two parts unrelated, and in noise a wrongly chosen peak gives a
        // visibly different error.
        std::vector<float> re = Noise(256, 7), im = Noise(256, 99), power(256);
        for (int b = 0; b < 256; ++b)
            power[b] = re[b] * re[b] + im[b] * im[b];
        float errors[PV24_MAX_HARMONICS];
        int n = Pv24PeakHarmonicErrors(c.Pitch, re.data(), im.data(), power.data(), c.WindowLength,
                                       c.Peaks.data(), static_cast<uint32_t>(c.Peaks.size()), errors);
        ASSERT_EQ(n, std::min(HarmonicCount(c.Pitch), PV24_MAX_HARMONICS)) << c.Pitch;
        for (size_t k = 0; k < c.Chosen.size(); ++k) {
            // Without any peaks the harmonic's own position is rounded to a bin: at pitch 40
            // harmonic 1 lies at 12.8 and uses bin 13.
            int m = c.Chosen[k] >= 0 ? c.Chosen[k]
                                     : static_cast<int>(std::floor((k + 1) * 512.0 / c.Pitch + 0.5));
            double expected = PeakModelError(c.Pitch, c.WindowLength, m, re, im);
            EXPECT_NEAR(errors[k], expected, 1e-5 * expected) << c.Pitch << " harmonic " << k;
        }
    }
}

TEST(Pv24Analysis, PeakCentredErrorsVanishWhereTheSpectrumIsTheModel)
{
    // One harmonic's shape centred on bin 13 while the harmonic itself lies
    // at bin 10.24: only the peak-centred model fits it.
    const float pitch = 50.0f;
    // The step has to be the one that length 221 yields, or the spectrum built here would not
    // match the model's shape.
    const int windowLength = 221, step = 32;
    std::vector<float> re(256, 0.0f), im(256, 0.0f), power(256);
    for (int b = 0; b < 256; ++b) {
        float k0 = KaiserShape()[std::min(step * std::abs(b - 13), 1036)];
        re[b] = 300.0f * k0;
        im[b] = -200.0f * k0;
        power[b] = re[b] * re[b] + im[b] * im[b];
    }
    // Bin 13 is the nearest peak to 10.24; the one at 40 is there to be passed over.
    const uint32_t peaks[] = {13, 40};
    float centred[PV24_MAX_HARMONICS], plain[PV24_MAX_HARMONICS];
    Pv24PeakHarmonicErrors(pitch, re.data(), im.data(), power.data(), windowLength, peaks, 2, centred);
    Pv24HarmonicErrors(pitch, re.data(), im.data(), power.data(), windowLength, plain);
    EXPECT_LT(centred[0], 1e-9f);
    EXPECT_GT(plain[0], 0.1f);
}

TEST(Pv24Analysis, WindowNormalisationMakesTheWholeWindowSumToOne)
{
    // Odd lengths have a centre value that counts once, even lengths have none, and length 1 is
    // nothing but the centre.
    for (int length : {1, 2, 7, 8, 221, 261}) {
        // The half includes the centre: lengths 7 and 8 both store four values.
        std::vector<float> full(length), half((length + 1) / 2);
        Pv24HammingWindow(full.data(), length);
        std::copy(full.begin(), full.begin() + static_cast<long>(half.size()), half.begin());
        // Normalising works in place, so the values are kept for the comparison below.
        std::vector<float> original = half;
        Pv24NormaliseWindow(half.data(), length);
        // Windowing a run of ones unfolds the stored half into the full window, which can then be
        // summed directly.
        std::vector<float> ones(length, 1.0f), expanded(length);
        ApplySymmetricWindow(ones.data(), half.data(), expanded.data(), static_cast<uint32_t>(length));
        double sum = 0.0, fullSum = 0.0;
        for (int i = 0; i < length; ++i) {
            sum += expanded[i];
            fullSum += full[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << length;
        for (size_t i = 0; i < half.size(); ++i)
            EXPECT_NEAR(half[i], original[i] / fullSum, 1e-7) << length << " " << i;
    }
    // A window that sums to zero must stay zero; dividing by the sum would give NaN, which fails
    // the comparison.
    float zeros[4] = {};
    Pv24NormaliseWindow(zeros, 7);
    for (float z : zeros)
        EXPECT_EQ(z, 0.0f);
}

TEST(Pv24PitchEstimator, FullHammingWindowAndTheHalvesOfTheLpcWindow)
{
    for (int length : {1, 2, 5, 90, 270}) {
        std::vector<float> w(length);
        Pv24HammingWindow(w.data(), length);
        for (int n = 0; n < length; ++n) {
            // Length 1 is handled apart because length - 1 would be a zero divisor.
            double expected = length == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2.0 * M_PI * n / (length - 1));
            EXPECT_NEAR(w[n], expected, 1e-7) << length << " " << n;
            // Compared exactly: both halves must be the very same floats, not just close.
            EXPECT_EQ(w[n], w[length - 1 - n]) << length << " " << n;
        }
    }
    // The estimator's LPC window joins the rising half of a 270-value window
    // to the falling half of a 90-value one.
    Pv24PitchState state;
    Pv24PitchInit(&state);
    std::vector<float> rising(270), falling(90);
    Pv24HammingWindow(rising.data(), 270);
    Pv24HammingWindow(falling.data(), 90);
    // The join takes 135 rising values and 45 falling ones, 180 in all; the last, n = 89, lands at
    // index 179.
    for (int n = 0; n < 135; ++n)
        EXPECT_NEAR(state.LpcWindow[n], rising[n], 1e-7) << n;
    for (int n = 45; n < 90; ++n)
        EXPECT_NEAR(state.LpcWindow[135 + n - 45], falling[n], 1e-7) << n;
}

namespace {

// Phase of harmonic k after t + 1 samples of a block of length L that
// glides the fundamental linearly from w0 to w1, starting from phase p.
double GlidePhase(int k, double p, double w0, double w1, int t, int length)
{
    double steps = t + 1.0;
    // Sample u runs at w0 + (w1 - w0) * (u + 1) / L, so the last sample is already at w1. After a
    // full block of 180 the ramp is 90.5.
    double ramp = (t + 1.0) * (t + 2.0) / (2.0 * length); // sum of (u + 1) / L, u = 0 .. t
    return p + k * (w0 * steps + (w1 - w0) * ramp);
}

} // namespace

TEST(Pv24Synthesis, SineBankGlidesAmplitudesAndPitchWithContinuousPhases)
{
    // The cases are a steady tone, a shorter period that loses its third harmonic, and a longer
    // period that drops from ten harmonics to four.
    const struct
    {
        float Pitch1, Pitch2;
        std::vector<float> Amplitudes1, Amplitudes2;
        int Length;
    } cases[] = {
        {80.0f, 80.0f, {100.0f, 50.0f, 25.0f}, {100.0f, 50.0f, 25.0f}, 180},
        {80.0f, 60.0f, {100.0f, 50.0f, 25.0f}, {40.0f, 80.0f}, 160},
        {22.0f,
         33.0f,
         {10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f, 100.0f},
         {10.0f, 10.0f, 10.0f, 10.0f},
         90},
    };
    for (const auto &c : cases) {
        Pv24SineBankState *bank = nullptr;
        ASSERT_EQ(Pv24SineBankCreate(&bank), 0);
        std::vector<float> out1(c.Length), out2(c.Length);
        Pv24SineBankSynthesise(bank, c.Amplitudes1.data(), static_cast<int>(c.Amplitudes1.size()), c.Pitch1,
                               out1.data(), c.Length);
        Pv24SineBankSynthesise(bank, c.Amplitudes2.data(), static_cast<int>(c.Amplitudes2.size()), c.Pitch2,
                               out2.data(), c.Length);
        double w1 = 2.0 * M_PI / c.Pitch1, w2 = 2.0 * M_PI / c.Pitch2;
        size_t harmonics = std::max(c.Amplitudes1.size(), c.Amplitudes2.size());
        double scale = 0.0;
        for (float a : c.Amplitudes1)
            scale += a;
        for (int t = 0; t < c.Length; ++t) {
            // Reaches 1 at the last sample, so each block ends exactly on its target amplitudes.
            double share = (t + 1.0) / c.Length;
            double first = 0.0, second = 0.0;
            for (size_t i = 0; i < harmonics; ++i) {
                int k = static_cast<int>(i) + 1;
                // A harmonic missing from one call counts as zero there, so it fades across the
                // block and does not cut off.
                double a1 = i < c.Amplitudes1.size() ? c.Amplitudes1[i] : 0.0;
                double a2 = i < c.Amplitudes2.size() ? c.Amplitudes2[i] : 0.0;
                // The first call fades in from silence at a steady pitch.
                first += a1 * share * std::sin(GlidePhase(k, 0.0, w1, w1, t, c.Length));
                // The second block must start from the phase reached at the end of the first; a
                // restart at zero would click and miss the expected samples.
                double start = GlidePhase(k, 0.0, w1, w1, c.Length - 1, c.Length);
                second += (a1 + (a2 - a1) * share) * std::sin(GlidePhase(k, start, w1, w2, t, c.Length));
            }
            // The tolerance follows the summed amplitudes: 175 in the first case allows 0.0175.
            EXPECT_NEAR(out1[t], first, 1e-4 * scale) << c.Pitch1 << " t " << t;
            EXPECT_NEAR(out2[t], second, 1e-4 * scale) << c.Pitch2 << " t " << t;
        }
        // The bank must keep its phases wrapped, while the reference lets them grow, which makes
        // no difference to the sine.
        for (float phase : bank->Phases) {
            EXPECT_GE(phase, 0.0f);
            EXPECT_LT(phase, static_cast<float>(2.0 * M_PI));
        }
        EXPECT_EQ(bank->PreviousCount, static_cast<int>(c.Amplitudes2.size()));
        Pv24SineBankFree(&bank);
        EXPECT_EQ(bank, nullptr);
    }
}

TEST(Pv24Synthesis, SineBankLivesWithTheDecoderAndRefusesUnplayablePitches)
{
    DecoderFixture d;
    // The bank comes with the decoder state, so this test neither creates nor frees one.
    ASSERT_NE(d.State->SineBank, nullptr);
    const float amplitudes[3] = {100.0f, 100.0f, 100.0f};
    float out[40];
    for (float pitch : {0.0f, -5.0f, 1.0f, NAN, INFINITY}) {
        // Filling with 7 first shows that a refused pitch writes silence and does not just leave
        // the buffer alone.
        std::fill(out, out + 40, 7.0f);
        Pv24SineBankSynthesise(d.State->SineBank, amplitudes, 3, pitch, out, 40);
        for (float v : out)
            EXPECT_EQ(v, 0.0f) << pitch;
    }
    // A period of 4 samples holds one harmonic below half the rate: the
    // others are dropped rather than aliased.
    Pv24SineBankSynthesise(d.State->SineBank, amplitudes, 3, 4.0f, out, 40);
    // Harmonic 2 of a 4-sample period lies exactly at half the rate and is already dropped, so
    // only the first remains.
    EXPECT_EQ(d.State->SineBank->PreviousCount, 1);
}

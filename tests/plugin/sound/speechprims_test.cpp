/*
 * Checks the numeric helpers of the speech code against results worked out by hand or from a
 * formula in the test. The tests do not depend on one another, and the helpers write into buffers
 * the test provides. State lives in two places: the DC blocker keeps its own in an object between
 * calls, and the random generator keeps its own in the caller's seed. The FFT tests also pin the
 * data layout, with sizes passed as powers of two and spectra that need two floats more than the
 * frame.
 */
#include "speechfft.h"
#include "speechprims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(SpeechPrimitives, WindowLengthForPitchThresholdsAreStrict)
{
    // A pitch exactly on a threshold gets the shorter window: 96.01 gives 261 but 96.0 gives 241.
    // From 64 downwards the length stays at 161.
    const struct
    {
        float Pitch;
        uint32_t Length;
    } cases[] = {{96.01f, 261}, {96.0f, 241}, {88.5f, 241}, {88.0f, 221}, {80.0f, 201},
                 {72.5f, 201},  {72.0f, 181}, {64.0f, 161}, {40.0f, 161}};
    for (const auto &c : cases)
        EXPECT_EQ(WindowLengthForPitch(c.Pitch), c.Length) << c.Pitch;
}

TEST(SpeechPrimitives, ParabolicPeakAndFourthRoot)
{
    float peak = 0.0f;
    // Three equal values have no curvature, so a plain parabola formula would divide by zero; the
    // expected answer is offset 0 and the centre value.
    EXPECT_FLOAT_EQ(ParabolicPeak(1, 1, 1, &peak), 0.0f);
    EXPECT_FLOAT_EQ(peak, 1.0f);
    EXPECT_FLOAT_EQ(ParabolicPeak(0, 1, 0, &peak), 0.0f);
    EXPECT_FLOAT_EQ(peak, 1.0f);
    // Offset is 0.5 * (0 - 1) / (0 - 4 + 1) = 1/6 towards the larger neighbour, and the height
    // rises by 1/4 * 1/6 = 1/24.
    EXPECT_NEAR(ParabolicPeak(0, 2, 1, &peak), 1.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(peak, 2.0f + 1.0f / 24.0f, 1e-5f);
    // The root is an approximation: 1.0 gives about 0.984, which is why the check of out[0] below
    // compares with FourthRoot(16) and not with 2.
    EXPECT_NEAR(FourthRoot(1.0f), 0.98443f, 1e-4f);
    EXPECT_NEAR(FourthRoot(0.0001f), 0.0996f, 5e-4f);
    std::vector<float> values{16.0f, 0.0f}, out(2);
    NormalisedFourthRoot(values.data(), 2, 0.0f, out.data());
    EXPECT_NEAR(out[0], FourthRoot(16.0f), 1e-6f);
}

TEST(SpeechPrimitives, ArgMaxPrefersTheValueNearestZeroWhenAllAreNegative)
{
    const std::vector<std::vector<float>> inputs{{-3, -1, -2}, {-3, 0, 2, 2}, {5}, {-0.5f, 3, -7, 3}};
    // Equal maxima resolve to the first one, so {-3, 0, 2, 2} gives index 2.
    const uint32_t indices[] = {1, 2, 0, 1};
    const float values[] = {-1, 2, 5, 3};
    for (size_t i = 0; i < inputs.size(); ++i) {
        uint32_t index = 99;
        float value = 0.0f;
        ArgMaxFloat(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), &index, &value);
        EXPECT_EQ(index, indices[i]) << i;
        EXPECT_EQ(value, values[i]) << i;
    }
}

TEST(SpeechPrimitives, DcBlockerSettlesAndStartsFromTheInput)
{
    DcBlockerState *state = nullptr;
    ASSERT_EQ(DcBlockerCreate(&state, 0.99f), 0);
    std::vector<int16_t> input(2000, 1000);
    std::vector<float> output(2000);
    // The input is split over two calls to show that the state carries over. With a decay of 0.99
    // per sample, a restart at 1000 would leave about 0.04 at the end, above the 0.01 allowed.
    DcBlock(input.data(), output.data(), 1000, state);
    DcBlock(input.data() + 1000, output.data() + 1000, 1000, state);
    EXPECT_FLOAT_EQ(output[0], 1000.0f);
    EXPECT_LT(std::fabs(output[1999]), 0.01f);
    EXPECT_GT(output[1], output[100]);
    DcBlockerFree(&state);
    EXPECT_EQ(state, nullptr);
}

TEST(SpeechPrimitives, ParkMillerSequence)
{
    uint32_t seed = 1;
    EXPECT_EQ(ParkMillerRandom(&seed), 16807u);
    EXPECT_EQ(ParkMillerRandom(&seed), 282475249u);
    EXPECT_EQ(ParkMillerRandom(&seed), 1622650073u);
    // The largest state of the generator: its product with 16807 does not fit in 32 bits, so an
    // overflow would show here.
    seed = 2147483646u;
    EXPECT_EQ(ParkMillerRandom(&seed), 2147466840u); // 16807 * (m - 1) mod m = m - 16807
}

TEST(SpeechPrimitives, ZeroPhaseSpectrumPutsTheCentreAtTimeZero)
{
    // (a, b, c) into 8 positions lays out b, c, 0, 0, 0, 0, 0, a; the inverse shows it.
    const float frame[3] = {1.0f, 2.0f, 3.0f};
    // Eight real points (2 to the power 3) have five complex bins, hence ten floats.
    float work[10];
    ZeroPhaseSpectrum(frame, 3, work, 3);
    InverseRealFft(work, 3, FFT_SCALE);
    const float expected[8] = {2, 3, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(work[i], expected[i], 1e-5f) << i;
}

TEST(SpeechPrimitives, WindowsMatchTheirFormulas)
{
    // Length 2 is the shortest the formula allows, since it divides by length - 1.
    for (uint32_t length : {2u, 7u, 8u, 221u}) {
        std::vector<float> data(length, 1.0f);
        RaisedCosineWindow(data.data(), length, 0.75f, 0.25f);
        for (uint32_t t = 0; t < length; ++t)
            EXPECT_NEAR(data[t], 0.75 - 0.25 * std::cos(2.0 * M_PI * t / (length - 1)), 1e-5)
                << length << " " << t;
        std::vector<float> hamming(length, 1.0f);
        HammingWindowScaled(hamming.data(), length);
        EXPECT_NEAR(hamming[0], 0.08f * 2.0f / static_cast<float>(length), 1e-6f);
    }
    // For an odd length the half window includes the centre: five samples use three coefficients,
    // then mirror them.
    const float half[3] = {0.5f, 0.25f, 2.0f};
    const float in[5] = {1, 1, 1, 1, 1};
    float out[5];
    ApplySymmetricWindow(in, half, out, 5);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{0.5f, 0.25f, 2.0f, 0.25f, 0.5f}));
}

TEST(SpeechPrimitives, ScalarCodebooksAndFastApproximations)
{
    const float book[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    EXPECT_EQ(NearestScalar(1.5f, book, 4), 1u); // ties go to the lower index
    EXPECT_EQ(NearestScalar(9.0f, book, 4), 3u);
    EXPECT_EQ(ScalarEntry(book, 4, 3), 3.0f);
    // An index past the end of the book yields 0 instead of reading beyond it.
    EXPECT_EQ(ScalarEntry(book, 4, 4), 0.0f);
    for (int e = -6; e <= 6; ++e) {
        EXPECT_FLOAT_EQ(FastLog2(std::ldexp(1.0f, e)), static_cast<float>(e));
        EXPECT_FLOAT_EQ(FastExp2(static_cast<float>(e)), std::ldexp(1.0f, e));
    }
    // Between powers of two both functions are linear, so log2(3) comes out as 1.5 rather than
    // 1.585, and FastExp2 exactly undoes it.
    EXPECT_NEAR(FastLog2(3.0f), 1.5f, 1e-6f);
    EXPECT_NEAR(FastExp2(1.5f), 3.0f, 1e-6f);
    float mantissa = 0.0f;
    int exponent = 0;
    SplitFloat(12.0f, &mantissa, &exponent);
    EXPECT_FLOAT_EQ(mantissa, 0.75f);
    EXPECT_EQ(exponent, 4);
    EXPECT_FLOAT_EQ(MakeFloat(mantissa, exponent), 12.0f);
}

TEST(SpeechPrimitives, PeaksSeriesAndPhases)
{
    // Of the plateau at 4 and 5 only its last index is reported.
    const float values[9] = {0, 2, 1, 1, 3, 3, 1, 5, 4};
    uint32_t indices[8];
    uint32_t count = 0;
    FindPeaks(values, 0, 9, 8, indices, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(indices[0], 1u);
    EXPECT_EQ(indices[1], 5u);
    EXPECT_EQ(indices[2], 7u);
    // The fourth argument caps how many peaks are stored, so the caller's array cannot overflow.
    FindPeaks(values, 0, 9, 1, indices, &count);
    EXPECT_EQ(count, 1u);

    const float in[3] = {1, 1, 1};
    float out[3];
    // The count is the highest power, so 2 writes three values.
    PowerSeries(in, out, 2, 0.5f);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));

    // A cosine of bin 8 of a 512-point frame has phase 0 there.
    std::vector<float> frame(514, 0.0f);
    for (int t = 0; t < 512; ++t)
        frame[t] = static_cast<float>(std::cos(2.0 * M_PI * 8 * t / 512.0));
    RealFft(frame.data(), 9, FFT_FORWARD);
    std::vector<float> re(257), im(257), phases(4);
    SplitComplex(frame.data(), re.data(), im.data(), 257);
    HarmonicPhases(re.data(), im.data(), 4, phases.data(), 8.0f, 0);
    EXPECT_NEAR(phases[0], 0.0f, 1e-3f);
    // Eight steps of about 0.785 each; 0.1 falls into the first and becomes its midpoint, 0.393.
    EXPECT_NEAR(QuantiseAngle(0.1f, 8), 6.2831855f * 0.5f / 8.0f, 1e-6f);
    std::vector<float> power(2);
    PowerSpectrumSplit(re.data() + 8, im.data() + 8, 1, power.data());
    // The forward transform is unscaled, so a unit cosine over 512 points has magnitude 512 / 2 =
    // 256 in its bin.
    EXPECT_NEAR(power[0], 256.0f * 256.0f, 1.0f);
}

// The unit-sum windows: the Hamming window's samples add up to 1; the Hann
// window is 1 - cos over the length.
TEST(SpeechPrimitives, UnitSumWindows)
{
    for (uint32_t length : {3u, 8u, 160u, 221u}) {
        SCOPED_TRACE(length);
        std::vector<float> hamming(length, 1.0f), hann(length, 1.0f);
        HammingWindowUnitSum(hamming.data(), length);
        HannWindowUnitSum(hann.data(), length);
        double sum = 0.0;
        for (uint32_t t = 0; t < length; ++t) {
            const double c = std::cos(2.0 * M_PI * t / (length - 1));
            // The cosine runs over length - 1 but the scale is 1 / length, so these samples add up
            // to (length - 1) / length, not exactly 1.
            EXPECT_NEAR(hann[t], (1.0 - c) / length, 1e-6) << t;
            sum += hamming[t];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // Scaled by the input it multiplies.
        std::vector<float> twice(length, 2.0f);
        HammingWindowUnitSum(twice.data(), length);
        EXPECT_NEAR(twice[length / 2], 2.0f * hamming[length / 2], 1e-6f);
    }
}

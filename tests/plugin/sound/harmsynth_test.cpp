/*
 * Checks the harmonic synthesiser from its tables up to a finished window. Amplitudes go through
 * BuildHarmonicTable into a periodic wavetable, ReadWavetable smooths it while stepping through
 * it, and the component weights make up for that smoothing. CrossFade and SynthesiseWaveform carry
 * a tail from one window to the next, so the tests look at both the output and the tail.
 */
#include "harmsynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Smoothing damps high harmonics more than low ones, so the weights grow with the harmonic. Entry
// k - 1 belongs to harmonic k.
TEST(HarmonicSynthesis, ComponentWeightsUndoTheSplineReader)
{
    const float *weights = HarmonicComponentWeights();
    EXPECT_NEAR(weights[0], 0.5001f, 1e-4f);
    EXPECT_NEAR(weights[99], 1.4429f, 1e-4f);

    // One harmonic k with amplitude A read back at one table point per
    // sample: a sine of amplitude A (within the reader's rounding).
    for (int k : {1, 10, 40}) {
        float amplitude = 1000.0f;
        std::vector<float> amplitudes(k, 0.0f);
        std::vector<uint8_t> indices(k, 0);
        amplitudes[k - 1] = amplitude;
        float table[HARMONIC_TABLE_SIZE + 2];
        BuildHarmonicTable(amplitudes.data(), indices.data(), static_cast<uint32_t>(k), table,
                           HARMONIC_TABLE_LOG, weights, HarmonicTrig());
        std::vector<float> out(256);
        // 256 steps of one point go once round the table, so the returned phase is back at 0.
        float end = ReadWavetable(out.data(), 256, table, HARMONIC_TABLE_LOG, 1.0f, 0.0f);
        EXPECT_NEAR(end, 0.0f, 1e-6f);
        float peak = 0.0f;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, amplitude, 0.02f * amplitude) << k;
    }
}

TEST(HarmonicSynthesis, WavetableReaderSmoothsWithTheBSpline)
{
    std::vector<float> table(256, 0.0f);
    // The reader weighs three neighbouring points by 1/6, 4/6 and 1/6. An impulse of 6 turns these
    // into 1, 4 and 1.
    table[10] = 6.0f;
    std::vector<float> out(256);
    ReadWavetable(out.data(), 256, table.data(), HARMONIC_TABLE_LOG, 1.0f, 0.0f);
    EXPECT_NEAR(out[9], 1.0f, 1e-6f);
    EXPECT_NEAR(out[10], 4.0f, 1e-6f);
    EXPECT_NEAR(out[11], 1.0f, 1e-6f);
    EXPECT_NEAR(out[12], 0.0f, 1e-6f);
    // The periodic extension: reading from the last point reaches the first.
    table.assign(256, 0.0f);
    table[0] = 6.0f;
    // Starts on point 255, whose right neighbour is point 0, and then reads point 0 itself. Two
    // steps end at 257/256, which wraps to 1/256.
    float end = ReadWavetable(out.data(), 2, table.data(), HARMONIC_TABLE_LOG, 1.0f, 255.0f / 256.0f);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1], 4.0f, 1e-6f);
    EXPECT_NEAR(end, 1.0f / 256.0f, 1e-6f);
}

TEST(HarmonicSynthesis, CrossFadeOfIdenticalHalvesReproducesThem)
{
    std::vector<float> tail(4), fresh(8), out(4);
    for (int i = 0; i < 8; ++i)
        fresh[i] = static_cast<float>(i * i);
    for (int i = 0; i < 4; ++i)
        tail[i] = fresh[i];
    // The output blends the old tail with the first half of fresh, and the second half becomes the
    // new tail. With equal halves the result is unchanged only if both weights add up to one.
    CrossFade(tail.data(), fresh.data(), 4, 4, out.data());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[i], fresh[i]);
        EXPECT_FLOAT_EQ(tail[i], fresh[4 + i]);
    }
    std::vector<float> zeros(4, 0.0f), ones(8, 1.0f);
    CrossFade(zeros.data(), ones.data(), 4, 0, out.data());
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
}

TEST(HarmonicSynthesis, AmplitudeLimitAndPhaseIndex)
{
    // The sum is exactly 32767, the limit, and must stay untouched. The 60000 below is scaled down
    // to it.
    std::vector<float> small{10000.0f, 22767.0f};
    LimitAmplitudeSum(small.data(), 2);
    EXPECT_EQ(small, (std::vector<float>{10000.0f, 22767.0f}));
    std::vector<float> large{30000.0f, 30000.0f};
    LimitAmplitudeSum(large.data(), 2);
    EXPECT_NEAR(large[0] + large[1], 32767.0f, 0.01f);
    // A quarter turn is 64 steps, with -pi/2 at index 0. 3pi/2 is a full turn further on and wraps
    // back to 0.
    EXPECT_EQ(PhaseToIndex(0.0f), 64);
    EXPECT_EQ(PhaseToIndex(static_cast<float>(-M_PI / 2.0)), 0);
    EXPECT_EQ(PhaseToIndex(static_cast<float>(3.0 * M_PI / 2.0)), 0);

    // A fully voiced window: one component, cross-faded with a silent tail.
    std::vector<float> amplitudes{1000.0f}, phases{0.0f}, out(80), tail(80, 0.0f);
    SynthesiseWaveform(amplitudes.data(), 8.0f, phases.data(), 1, 80, out.data(), tail.data());
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    float peak = 0.0f;
    // The peak is sought in the tail because the output is still fading in from silence.
    for (float v : tail)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 1000.0f, 20.0f);
}

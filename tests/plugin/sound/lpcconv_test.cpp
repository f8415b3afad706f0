/*
 * Checks conversions between autocorrelation, predictor, reflection, arcsine and cepstrum forms
 * against values that can be worked out by hand. The predictors produced here include the leading
 * 1, so order n needs n + 1 floats, while PredictorToCepstrum takes its coefficients without it.
 * Reflections have the opposite sign to predictors: 0.5 gives -0.5.
 */
#include "lpcconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PredictorConversions, LevinsonLimitsTheReflectionAndKeepsTheErrorPositive)
{
    // Equal autocorrelations describe a perfectly predictable signal. The first reflection would
    // be exactly 1 and the error 0, so the limit has to act.
    const float r[3] = {1.0f, 1.0f, 1.0f};
    float predictor[3], reflection[2];
    float error = LevinsonDurbin(r, 2, predictor, reflection);
    EXPECT_FLOAT_EQ(reflection[0], 0.9999f);
    EXPECT_GT(error, 0.0f);
    EXPECT_FLOAT_EQ(predictor[0], 1.0f);

    const float zero[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_GT(LevinsonDurbin(zero, 2, predictor, reflection), 0.0f);
    EXPECT_FLOAT_EQ(predictor[1], 0.0f);
}

TEST(PredictorConversions, LevinsonRecoversAnAutoregressiveProcess)
{
    // x[n] = 0.9 x[n-1] - 0.5 x[n-2] + noise: A(z) = 1 - 0.9 z^-1 + 0.5 z^-2.
    std::vector<double> x(200000, 0.0);
    uint32_t seed = 12345;
    for (size_t n = 2; n < x.size(); ++n) {
        // Unsigned wrap-around repeats the same sequence on every run. The top 24 bits become
        // noise from -0.5 to just under 0.5.
        seed = seed * 1664525u + 1013904223u;
        double noise = (static_cast<double>(seed >> 8) / 16777216.0) - 0.5;
        x[n] = 0.9 * x[n - 1] - 0.5 * x[n - 2] + noise;
    }
    float r[3];
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (size_t n = 0; n + k < x.size(); ++n)
            sum += x[n] * x[n + k];
        r[k] = static_cast<float>(sum);
    }
    float predictor[3], reflection[2];
    LevinsonDurbin(r, 2, predictor, reflection);
    EXPECT_NEAR(predictor[1], -0.9f, 0.02f);
    EXPECT_NEAR(predictor[2], 0.5f, 0.02f);
    float rebuilt[3];
    ReflectionToPredictor(reflection, rebuilt, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rebuilt[k], predictor[k], 1e-6f);
}

TEST(PredictorConversions, ReflectionAnglesAndCepstrum)
{
    const float half[1] = {0.5f};
    float predictor[2];
    ReflectionToPredictor(half, predictor, 1);
    EXPECT_FLOAT_EQ(predictor[0], 1.0f);
    EXPECT_FLOAT_EQ(predictor[1], -0.5f);

    float angle[1], back[1];
    ArcsineAll(1, half, angle);
    SineAll(1, angle, back);
    EXPECT_NEAR(angle[0], M_PI / 6.0, 1e-6);
    EXPECT_NEAR(back[0], 0.5f, 1e-6f);

    // The logarithm of 1 / (1 - 0.5 z^-1) has coefficients 0.5^n / n, so 0.5, 0.125 and 0.0417
    // before the common factor.
    const float onePole[1] = {-0.5f};
    float cepstrum[4];
    PredictorToCepstrum(0.0f, onePole, 1, cepstrum, 4);
    EXPECT_FLOAT_EQ(cepstrum[0], 0.0f);
    EXPECT_NEAR(cepstrum[1], 0.5f * 0.7213475f, 1e-7f);
    EXPECT_NEAR(cepstrum[2], 0.125f * 0.7213475f, 1e-7f);
    EXPECT_NEAR(cepstrum[3], 0.125f / 3.0f * 0.7213475f, 1e-7f); // 0.5^3 / 3
}

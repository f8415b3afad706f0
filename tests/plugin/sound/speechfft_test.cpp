/*
 * Compares the fast transforms with a plain DFT in double precision and checks that forward and
 * inverse undo each other. The real transforms work in place: 2^n floats going in become 2^(n-1) +
 * 1 complex bins, stored as real and imaginary pairs, so a buffer needs room for 2^n + 2 floats.
 * RandomSignal gives repeatable input from a seed and NaiveDft the expected output. The length is
 * passed as the exponent n, and flags choose direction, scaling and order.
 */
#include "speechfft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using Complex = std::complex<double>;

// Sums the terms directly, in quadratic time and without scaling. sign is that of the exponent: -1
// matches FFT_FORWARD, +1 the opposite direction.
std::vector<Complex> NaiveDft(const std::vector<Complex> &x, int sign)
{
    size_t n = x.size();
    std::vector<Complex> result(n);
    for (size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        // Reducing k * t modulo n keeps the angle within one turn and so precise: for n = 8 and k
        // = t = 7, 49 becomes 1.
        for (size_t t = 0; t < n; ++t)
            sum += x[t] * std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(k * t % n) /
                                              static_cast<double>(n));
        result[k] = sum;
    }
    return result;
}

std::vector<float> RandomSignal(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(count);
    for (float &v : signal)
        v = value(generator);
    return signal;
}

} // namespace

TEST(SpeechFft, RealForwardMatchesTheDftAtEverySize)
{
    for (int n = 1; n <= 11; ++n) {
        size_t size = size_t{1} << n;
        std::vector<float> x = RandomSignal(size, static_cast<unsigned>(n));
        std::vector<Complex> input(x.begin(), x.end());
        std::vector<Complex> expected = NaiveDft(input, -1);
        std::vector<float> data(x);
        data.resize(size + 2);
        RealFft(data.data(), n, FFT_FORWARD);
        // Rounding errors grow with the number of terms and passes, so the tolerance does too,
        // from 2e-5 at 2 points to about 0.07 at 2048.
        double tolerance = 1e-5 * static_cast<double>(size) * std::sqrt(static_cast<double>(n));
        for (size_t k = 0; k <= size / 2; ++k) {
            EXPECT_NEAR(data[2 * k], expected[k].real(), tolerance) << "n=" << n << " k=" << k;
            EXPECT_NEAR(data[2 * k + 1], expected[k].imag(), tolerance) << "n=" << n << " k=" << k;
        }
    }
}

TEST(SpeechFft, EdgeSignals)
{
    // 3 + 5 is 8 and 3 - 5 is -2. The two 9s lie past the input and must be overwritten by the
    // second bin, not read.
    float pair[4] = {3.0f, 5.0f, 9.0f, 9.0f};
    RealFft(pair, 1, FFT_FORWARD);
    EXPECT_FLOAT_EQ(pair[0], 8.0f);
    EXPECT_FLOAT_EQ(pair[1], 0.0f);
    EXPECT_FLOAT_EQ(pair[2], -2.0f);
    EXPECT_FLOAT_EQ(pair[3], 0.0f);

    std::vector<float> impulse(66, 0.0f);
    impulse[0] = 1.0f;
    RealFft(impulse.data(), 6, FFT_FORWARD);
    for (int k = 0; k <= 32; ++k) {
        EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6f);
        EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6f);
    }
    // The last two ones lie past the 64 inputs; if they were summed as well, bin 0 would not be
    // 64.
    std::vector<float> constant(66, 1.0f);
    RealFft(constant.data(), 6, FFT_FORWARD);
    EXPECT_NEAR(constant[0], 64.0f, 1e-4f);
    for (int k = 1; k < 66; ++k)
        EXPECT_NEAR(constant[k], 0.0f, 1e-4f) << k;

    std::vector<float> untouched(10, 7.0f);
    RealFft(untouched.data(), 3, FFT_FORWARD | FFT_PREPARE_ONLY);
    EXPECT_EQ(untouched, std::vector<float>(10, 7.0f));
}

TEST(SpeechFft, InverseUndoesForwardScaledOrNot)
{
    for (int n : {2, 6, 8, 9, 12}) {
        size_t size = size_t{1} << n;
        std::vector<float> x = RandomSignal(size, 100u + static_cast<unsigned>(n));
        std::vector<float> data(x);
        data.resize(size + 2);
        RealFft(data.data(), n, FFT_FORWARD);
        std::vector<float> unscaled(data);
        InverseRealFft(data.data(), n, FFT_SCALE);
        InverseRealFft(unscaled.data(), n, FFT_NO_SCALE);
        for (size_t t = 0; t < size; ++t) {
            EXPECT_NEAR(data[t], x[t], 1e-5f) << "n=" << n << " t=" << t;
            // Without scaling the round trip multiplies by the length, so the tolerance is
            // multiplied too.
            EXPECT_NEAR(unscaled[t], static_cast<float>(size) * x[t], 1e-5f * static_cast<float>(size));
        }
    }
}

TEST(SpeechFft, InverseRealFollowsTheDirectionBit)
{
    // InverseRealFft uses exponent sign +1 unless FFT_FORWARD turns it to -1; FFT_SCALE divides by
    // the length in either direction.
    const struct
    {
        int Flags;
        int Sign;
        bool Scaled;
    } directions[] = {{FFT_NO_SCALE, +1, false},
                      {FFT_SCALE, +1, true},
                      {FFT_FORWARD | FFT_NO_SCALE, -1, false},
                      {FFT_FORWARD | FFT_SCALE, -1, true}};
    for (int n : {1, 2, 5, 9}) {
        size_t size = size_t{1} << n;
        // The imaginary parts of X[0] and X[N/2] are ignored: give them noise.
        std::vector<float> spectrum = RandomSignal(size + 2, 300u + static_cast<unsigned>(n));
        std::vector<Complex> full(size);
        for (size_t k = 0; k <= size / 2; ++k) {
            bool real = k == 0 || k == size / 2;
            full[k] = Complex(spectrum[2 * k], real ? 0.0 : spectrum[2 * k + 1]);
            // A real signal has X[N-k] equal to the conjugate of X[k], so the half spectrum fills
            // in the rest. Bins 0 and N/2 mirror themselves and are skipped; for N = 2 nothing is
            // left to mirror.
            if (k > 0 && k < size / 2)
                full[size - k] = std::conj(full[k]);
        }
        for (const auto &d : directions) {
            std::vector<Complex> expected = NaiveDft(full, d.Sign);
            std::vector<float> data(spectrum);
            InverseRealFft(data.data(), n, d.Flags);
            double scale = d.Scaled ? 1.0 / static_cast<double>(size) : 1.0;
            for (size_t t = 0; t < size; ++t)
                EXPECT_NEAR(data[t], expected[t].real() * scale, 1e-4 * static_cast<double>(size) * scale)
                    << "n=" << n << " flags=" << d.Flags << " t=" << t;
        }
    }
}

TEST(SpeechFft, ComplexTransformOrdersAndScaling)
{
    for (int n : {1, 2, 5, 11}) {
        size_t size = size_t{1} << n;
        std::vector<float> raw = RandomSignal(2 * size, 200u + static_cast<unsigned>(n));
        std::vector<Complex> input(size);
        for (size_t i = 0; i < size; ++i)
            input[i] = Complex(raw[2 * i], raw[2 * i + 1]);
        std::vector<Complex> expected = NaiveDft(input, +1);
        std::vector<float> data(raw);
        ComplexFft(data.data(), n, FFT_NO_SCALE);
        double tolerance = 2e-5 * static_cast<double>(size);
        for (size_t k = 0; k < size; ++k) {
            EXPECT_NEAR(data[2 * k], expected[k].real(), tolerance);
            EXPECT_NEAR(data[2 * k + 1], expected[k].imag(), tolerance);
        }
        // Bit-reversed output, fed back as bit-reversed input, gives natural order.
        std::vector<float> reversed(raw);
        // The output order of the first call is the input order of the second, so no reordering is
        // needed between them. Opposite directions and one division by the length restore the
        // input.
        ComplexFft(reversed.data(), n, FFT_OUTPUT_REVERSED);
        ComplexFft(reversed.data(), n, FFT_INPUT_REVERSED | FFT_FORWARD | FFT_SCALE);
        for (size_t i = 0; i < 2 * size; ++i)
            EXPECT_NEAR(reversed[i], raw[i], 1e-5f) << "n=" << n;
    }
    float two[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    ComplexFft(two, 1, FFT_OUTPUT_REVERSED); // an impulse is flat in any order
    EXPECT_FLOAT_EQ(two[0], 1.0f);
    EXPECT_FLOAT_EQ(two[2], 1.0f);
}

TEST(SpeechFft, TablesAreRebuiltAfterBeingFreed)
{
    std::vector<float> x = RandomSignal(512, 7);
    std::vector<float> first(x), second(x);
    first.resize(514);
    second.resize(514);
    RealFft(first.data(), 9, FFT_FORWARD);
    FreeFftTables();
    RealFft(second.data(), 9, FFT_FORWARD);
    // Compared exactly, because rebuilt tables must give the same bits, not just close values.
    EXPECT_EQ(first, second);
    std::vector<float> data{1.0f, 2.0f, 3.0f};
    ScaleFloats(0.5f, data.data(), 3);
    EXPECT_EQ(data, (std::vector<float>{0.5f, 1.0f, 1.5f}));
}

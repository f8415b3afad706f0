/*
 * Turns harmonic amplitudes and phases into overlapping pieces of waveform. SynthesiseWaveform
 * drives the rest: it limits the amplitudes, quantises the phases, has BuildHarmonicTable make one
 * period, reads that with ReadWavetable and blends the result through CrossFade. The caller's tail
 * carries the second half of each window into the next call, so it must be kept between calls. The
 * constant tables are built on first use and shared.
 */
#include "harmsynth.h"

#include "speechfft.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct StaticTables
{
    float Weights[HARMONIC_WEIGHT_COUNT];
    HarmonicTrigTables Trig;
    float Spline[64][4];

    StaticTables()
    {
        for (int k = 1; k <= HARMONIC_WEIGHT_COUNT; ++k) {
            double x = M_PI * k / 256.0;
            double sinc = std::sin(x) / x;
            Weights[k - 1] = static_cast<float>(0.5 / (sinc * sinc * sinc * sinc));
        }
        for (int i = 0; i < HARMONIC_TABLE_SIZE; ++i) {
            double x = 2.0 * M_PI * i / HARMONIC_TABLE_SIZE;
            Trig.Sin[i] = static_cast<float>(std::sin(x));
            Trig.Cos[i] = static_cast<float>(std::cos(x));
        }
        auto b = [](double x) {
            x = std::fabs(x);
            if (x < 1.0)
                return 2.0 / 3.0 - x * x + x * x * x / 2.0;
            if (x < 2.0)
                return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
            return 0.0;
        };
        // Weights for the four neighbours of a point p / 64 of the way between two samples, by
        // their distances f + 1, f, 1 - f and 2 - f. At p = 0 they are 1/6, 2/3, 1/6 and 0.
        for (int p = 0; p < 64; ++p) {
            double f = p / 64.0;
            Spline[p][0] = static_cast<float>(b(f + 1.0));
            Spline[p][1] = static_cast<float>(b(f));
            Spline[p][2] = static_cast<float>(b(1.0 - f));
            Spline[p][3] = static_cast<float>(b(2.0 - f));
        }
    }
};

const StaticTables &Tables()
{
    static const StaticTables tables;
    return tables;
}

} // namespace

const float *HarmonicComponentWeights()
{
    return Tables().Weights;
}

const HarmonicTrigTables &HarmonicTrig()
{
    return Tables().Trig;
}

void LimitAmplitudeSum(float *amplitudes, uint32_t count)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i)
        sum += amplitudes[i];
    if (sum > 32767.0) {
        float scale = static_cast<float>(32767.0 / sum);
        for (uint32_t i = 0; i < count; ++i)
            amplitudes[i] *= scale;
    }
}

uint8_t PhaseToIndex(float phase)
{
    double index = std::floor((phase + M_PI / 2.0) * 256.0 / (2.0 * M_PI) + 0.5);
    if (!std::isfinite(index))
        return 0;
    // fmod keeps the sign, so 256 is added before masking: phase 0 gives 64, while -pi gives -64
    // and thus 192.
    return static_cast<uint8_t>(static_cast<int64_t>(std::fmod(index, 256.0) + 256.0) & 255);
}

void BuildHarmonicTable(const float *amplitudes, const uint8_t *indices, uint32_t count, float *spectrum,
                        int n, const float *weights, const HarmonicTrigTables &trig)
{
    uint32_t size = 1u << n;
    std::memset(spectrum, 0, sizeof(float) * (size + 2));
    // Keeps components out of the topmost bin, which stays zero like bin 0; for n = 8 at most 127
    // of them are used.
    uint32_t limit = size / 2 - 1;
    if (count > limit)
        count = limit;
    if (count > HARMONIC_WEIGHT_COUNT)
        count = HARMONIC_WEIGHT_COUNT;
    for (uint32_t j = 0; j < count; ++j) {
        float a = amplitudes[j] * weights[j];
        uint8_t index = indices[j];
        spectrum[2 * (j + 1)] = a * trig.Sin[index];
        spectrum[2 * (j + 1) + 1] = -a * trig.Cos[index];
    }
    InverseRealFft(spectrum, n, FFT_NO_SCALE);
}

float ReadWavetable(float *out, uint32_t count, const float *table, int n, float step, float start)
{
    const int64_t size = int64_t{1} << n;
    // Positions are fixed point with 16 fractional bits. Reducing start and step modulo the period
    // before the integer cast keeps them in range, and a negative step becomes the equivalent
    // forward one.
    const int64_t period = size << 16;
    // The table extended periodically by one sample before and three after.
    float extended[HARMONIC_TABLE_SIZE * 4 + 4];
    std::vector<float> large;
    float *ext = extended;
    if (size + 4 > static_cast<int64_t>(sizeof extended / sizeof extended[0])) {
        large.resize(static_cast<size_t>(size + 4));
        ext = large.data();
    }
    ext[0] = table[size - 1];
    std::memcpy(ext + 1, table, sizeof(float) * static_cast<size_t>(size));
    ext[size + 1] = table[0];
    ext[size + 2] = table[1 % size];
    ext[size + 3] = table[2 % size];
    double startPoints =
        std::isfinite(start) ? static_cast<double>(start) * 65536.0 * static_cast<double>(size) : 0.0;
    startPoints = std::fmod(std::trunc(startPoints), static_cast<double>(period));
    int64_t position = static_cast<int64_t>(startPoints);
    if (position < 0)
        position += period;
    double stepPoints = std::isfinite(step) ? std::trunc(65536.0 * static_cast<double>(step)) : 0.0;
    stepPoints = std::fmod(stepPoints, static_cast<double>(period));
    int64_t increment = static_cast<int64_t>(stepPoints);
    if (increment < 0)
        increment += period;
    const auto &spline = Tables().Spline;
    for (uint32_t i = 0; i < count; ++i) {
        // Six fractional bits pick the spline row. Position 0x18000 is 1.5 points: whole is 1,
        // phase 32, and table[0] to table[3] are weighted 1/48, 23/48, 23/48 and 1/48.
        int64_t whole = position >> 16;
        int phase = static_cast<int>((position >> 10) & 63);
        const float *s = ext + whole; // ext[whole] is table[whole - 1]
        const float *taps = spline[phase];
        out[i] = taps[0] * s[0] + taps[1] * s[1] + taps[2] * s[2] + taps[3] * s[3];
        position += increment;
        // One subtraction is enough, since position and increment are both below the period.
        if (position >= period)
            position -= period;
    }
    return static_cast<float>(static_cast<double>(position) / static_cast<double>(period));
}

void CrossFade(float *tail, const float *fresh, uint32_t overlap, uint32_t length, float *out)
{
    // Must run before the second loop, which overwrites the tail being faded out here. fresh has
    // to hold overlap + length samples.
    for (uint32_t i = 0; i < overlap; ++i) {
        float w = static_cast<float>(i) / static_cast<float>(overlap);
        out[i] = tail[i] * (1.0f - w) + fresh[i] * w;
    }
    for (uint32_t i = 0; i < length; ++i)
        tail[i] = fresh[overlap + i];
}

void SynthesiseWaveform(float *amplitudes, float spacing, const float *phases, uint32_t count, uint32_t half,
                        float *out, float *tail)
{
    if (count > HARMONIC_WEIGHT_COUNT)
        count = HARMONIC_WEIGHT_COUNT;
    // Scales the caller's array in place, before the spline weights are applied.
    LimitAmplitudeSum(amplitudes, count);
    uint8_t indices[HARMONIC_WEIGHT_COUNT];
    for (uint32_t i = 0; i < count; ++i)
        indices[i] = PhaseToIndex(phases[i]);
    float spectrum[HARMONIC_TABLE_SIZE + 2];
    BuildHarmonicTable(amplitudes, indices, count, spectrum, HARMONIC_TABLE_LOG, HarmonicComponentWeights(),
                       HarmonicTrig());
    std::vector<float> window(2 * half);
    // Places cycle 0 at the window's middle sample. With spacing 8 and half 128, the step is 4
    // table points, a period lasts 64 samples and reading starts at -2 cycles.
    float step = 256.0f * spacing / 512.0f;
    float start = -static_cast<float>(half) * spacing / 512.0f;
    ReadWavetable(window.data(), 2 * half, spectrum, HARMONIC_TABLE_LOG, step, start);
    CrossFade(tail, window.data(), half, half, out);
}

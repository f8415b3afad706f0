/*
 * Conditions samples, windows frames, takes their spectra, quantises scalars and replaces costly
 * logs, powers and roots by cheap fits. Most routines stand alone and work on the caller's
 * buffers, which must hold the counts given. The named windows only choose the two weights for one
 * shared raised-cosine loop, and the fast logarithm rests on the split of a float into mantissa
 * and exponent. What must last from one call to the next, the filter memory and the random seed,
 * is passed in by pointer and updated there.
 */
#include "speechprims.h"

#include "speechfft.h"

#include <cmath>
#include <cstring>
#include <new>

int DcBlockerCreate(DcBlockerState **state, float coefficient)
{
    *state = new (std::nothrow) DcBlockerState{0.0f, 0.0f, coefficient};
    // Zero means success, the opposite of a bool.
    return *state == nullptr ? 1 : 0;
}

void DcBlockerFree(DcBlockerState **state)
{
    if (state == nullptr)
        return;
    // Clearing the caller's pointer makes a second call harmless, since deleting null does
    // nothing.
    delete *state;
    *state = nullptr;
}

void DcBlock(const int16_t *in, float *out, uint32_t count, DcBlockerState *state)
{
    // The last input and output carry over from the previous call, so consecutive blocks filter as
    // one signal. From rest, a constant input of 100 with coefficient 0.9 gives 100, 90, 81 and so
    // on towards zero.
    float previousIn = state->PreviousInput;
    float previousOut = state->PreviousOutput;
    // A decayed output is flushed so that the filter never runs on denormals.
    if (std::fabs(previousOut) < 1e-5f)
        previousOut = 0.0f;
    for (uint32_t t = 0; t < count; ++t) {
        float x = in[t];
        float y = x - previousIn + state->Coefficient * previousOut;
        out[t] = y;
        previousIn = x;
        previousOut = y;
    }
    state->PreviousInput = previousIn;
    state->PreviousOutput = previousOut;
}

void ZeroPhaseSpectrum(const float *frame, uint32_t length, float *work, int n)
{
    uint32_t size = 1u << n;
    uint32_t half = length / 2;
    // The frame must fit in 2^n samples; whatever it does not cover stays zero between its two
    // halves.
    std::memset(work, 0, sizeof(float) * (size + 2));
    for (uint32_t i = half; i < length; ++i)
        work[i - half] = frame[i];
    // Samples before the centre have negative time and wrap to the end. With length 5 and n = 3,
    // samples 2 to 4 go to places 0 to 2, and samples 0 and 1 to places 6 and 7.
    for (uint32_t i = 0; i < half; ++i)
        work[size - half + i] = frame[i];
    RealFft(work, n, FFT_FORWARD);
}

double DotProduct(const float *a, const float *b, uint32_t count)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i)
        sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return sum;
}

void ApplySymmetricWindow(const float *in, const float *halfWindow, float *out, uint32_t length)
{
    uint32_t half = length / 2;
    for (uint32_t i = 0; i < half; ++i) {
        out[i] = in[i] * halfWindow[i];
        out[length - 1 - i] = in[length - 1 - i] * halfWindow[i];
    }
    // An odd length has a middle sample without a mirror, so halfWindow then needs length / 2 + 1
    // values.
    if (length % 2 == 1)
        out[half] = in[half] * halfWindow[half];
}

void SplitComplex(const float *interleaved, float *re, float *im, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        re[i] = interleaved[2 * i];
        im[i] = interleaved[2 * i + 1];
    }
}

void RaisedCosineWindow(float *data, uint32_t length, float a, float b)
{
    if (length == 0)
        return;
    // A single sample gets the window's peak weight; the general formula would divide by length -
    // 1 = 0.
    if (length == 1) {
        data[0] *= a + b;
        return;
    }
    // One cosine is enough: cos((k+1)t) = 2 cos(t) cos(kt) - cos((k-1)t) yields the rest, in
    // double to hold down the accumulated error. Length 5 gives the weights a - b, a, a + b, a, a
    // - b.
    double c = std::cos(2.0 * M_PI / (length - 1));
    double previous = std::cos(2.0 * M_PI / (length - 1)); // cos(-t)
    double current = 1.0;                                  // cos(0)
    for (uint32_t k = 0; k < length / 2; ++k) {
        float factor = static_cast<float>(a - b * current);
        data[k] *= factor;
        data[length - 1 - k] *= factor;
        double next = 2.0 * c * current - previous;
        previous = current;
        current = next;
    }
    if (length % 2 == 1)
        data[length / 2] *= a + b;
}

void HammingWindowScaled(float *data, uint32_t length)
{
    float g = 2.0f / static_cast<float>(length);
    RaisedCosineWindow(data, length, 0.54f * g, 0.46f * g);
}

void HammingWindowUnitSum(float *data, uint32_t length)
{
    // From three samples on, the cosine sums to 1 over the window because its first point is
    // repeated at the end. The weights thus add up to 0.54 length - 0.46, which this gain divides
    // out.
    float g = 1.0f / (0.54f * static_cast<float>(length) - 0.46f);
    RaisedCosineWindow(data, length, 0.54f * g, 0.46f * g);
}

void HannWindowUnitSum(float *data, uint32_t length)
{
    float g = 1.0f / static_cast<float>(length);
    // Equal weights bring both end samples to zero.
    RaisedCosineWindow(data, length, g, g);
}

void ScaleInto(const float *in, uint32_t count, float gain, float *out)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = in[i] * gain;
}

uint32_t WindowLengthForPitch(float pitch)
{
    // Each limit belongs to the shorter window: 64 gives 161 and anything just above it 181. All
    // lengths are odd, so a frame has one centre sample.
    if (pitch > 96.0f)
        return 261;
    if (pitch > 88.0f)
        return 241;
    if (pitch > 80.0f)
        return 221;
    if (pitch > 72.0f)
        return 201;
    if (pitch > 64.0f)
        return 181;
    return 161;
}

void HarmonicPhases(const float *re, const float *im, uint32_t count, float *phases, float spacing,
                    int16_t shift)
{
    for (uint32_t i = 0; i < count; ++i)
        phases[i] = 0.0f;
    // Written as a negation so that a NaN spacing also leaves here, with all phases zero.
    if (!(spacing > 0.0f))
        return;
    uint32_t k = static_cast<uint32_t>(256.0f / spacing);
    uint32_t harmonics = k;
    // The top harmonic may round to bin 256, one past the last. A spacing of 8 gives k = 32 and 32
    // * 8 = 256, so 31 remain.
    if (std::floor(k * spacing + 0.5f) >= 256.0f && harmonics > 0)
        --harmonics;
    if (harmonics > 100)
        harmonics = 100;
    if (harmonics > count)
        harmonics = count;
    const float twoPi = 6.2831855f;
    float linear = 0.0f;
    float step = static_cast<float>(shift) * spacing * 0.012271847f;
    for (uint32_t h = 1; h <= harmonics; ++h) {
        uint32_t bin = static_cast<uint32_t>(std::floor(h * spacing + 0.5f));
        if (bin > 255)
            bin = 255;
        // The shift turns each harmonic in proportion to its number, so one more step is added per
        // harmonic.
        linear += step;
        float phase = std::atan2(im[bin], re[bin]) + linear;
        // Taking off the nearest whole number of turns leaves about -pi to pi, and negatives then
        // move up by one turn: 7 becomes 0.717 and -1 becomes 5.283.
        phase -= std::floor(phase / twoPi + 0.5f) * twoPi;
        if (phase < 0.0f)
            phase += twoPi;
        phases[h - 1] = phase;
    }
}

float QuantiseAngle(float angle, int levels)
{
    const float twoPi = 6.2831855f;
    // Takes angles from 0 to below 2 pi and returns the middle of the cell. With 4 levels, angle 2
    // falls in cell 1 and comes back as 2.356.
    int q = static_cast<int>(levels * angle / twoPi);
    return twoPi * (q + 0.5f) / levels;
}

uint32_t NearestScalar(float value, const float *codebook, uint32_t count)
{
    uint32_t best = 0;
    float bestDistance = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        float d = (value - codebook[i]) * (value - codebook[i]);
        // The first entry sets the distance to beat; on a tie the lower index stays.
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

float ScalarEntry(const float *codebook, uint32_t count, uint32_t index)
{
    // An index out of range falls back to the first entry, so the codebook must not be empty.
    return index < count ? codebook[index] : codebook[0];
}

void ArgMaxFloat(const float *values, uint32_t count, uint32_t *index, float *value)
{
    // Bit patterns compared as signed integers: among non-negative floats the
    // largest pattern is the largest value; among negative ones the smallest
    // pattern is the value nearest zero.
    bool haveNonNegative = false;
    int32_t bestPattern = 0;
    uint32_t best = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t pattern;
        std::memcpy(&pattern, &values[i], sizeof pattern);
        if (i == 0) {
            bestPattern = pattern;
            haveNonNegative = pattern >= 0;
            continue;
        }
        if (pattern >= 0) {
            // The first non-negative value beats every negative one whatever its pattern; after
            // that only a strictly larger one wins, so equal maxima keep the first index.
            if (!haveNonNegative || pattern > bestPattern) {
                haveNonNegative = true;
                bestPattern = pattern;
                best = i;
            }
        } else if (!haveNonNegative && pattern < bestPattern) {
            bestPattern = pattern;
            best = i;
        }
    }
    if (index != nullptr)
        *index = best;
    // An empty array reports index 0 and value 0.
    if (value != nullptr)
        *value = count > 0 ? values[best] : 0.0f;
}

void PowerSpectrumSplit(const float *re, const float *im, uint32_t count, float *out)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = re[i] * re[i] + im[i] * im[i];
}

void PowerSpectrum(const float *interleaved, uint32_t count, float *out)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = interleaved[2 * i] * interleaved[2 * i] + interleaved[2 * i + 1] * interleaved[2 * i + 1];
}

float FourthRoot(float x)
{
    // The offset keeps a zero input from looping forever below, as zero times ten never reaches
    // 0.1. Negative inputs are not allowed for the same reason.
    float v = x + 1e-7f;
    float s = 1.0f;
    // Each factor of ten in v is paid back by its fourth root in s: 0.01 takes one pass and yields
    // about 0.315, against a true 0.316.
    while (v < 0.1f) {
        v *= 10.0f;
        s *= 0.56234133f;
    }
    // The quadratic follows the root between 0.1 and 1. Larger values are not scaled down, so x
    // should not go much above 1.
    return (v * (-0.48015624f * v + 1.0000972f) + 0.46449155f) * s;
}

void NormalisedFourthRoot(const float *values, uint32_t count, float divisor, float *out)
{
    if (divisor == 0.0f)
        divisor = 1.0f;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = FourthRoot(values[i] / divisor);
}

float ParabolicPeak(float ym, float y0, float yp, float *peak)
{
    // Fits a p^2 + b p + y0. Values 1, 3, 2 give a = -1.5 and b = 0.5, so the vertex lies at 0.167
    // with height 3.042. Three points on a line have no vertex and return offset 0.
    float a = (ym + yp) * 0.5f - y0;
    float b = (yp - ym) * 0.5f;
    float p = a != 0.0f ? -b / (2.0f * a) : 0.0f;
    if (peak != nullptr)
        *peak = (a * p + b) * p + y0;
    return p;
}

void SplitFloat(float x, float *mantissa, int *exponent)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int biased = static_cast<int>((bits >> 23) & 255);
    // Forcing the exponent field to 126 puts the magnitude in 0.5 to 1 and keeps the sign: 6
    // becomes 0.75 and exponent 3. Zero comes out as 0.5 and -126.
    uint32_t m = (bits & 0x807FFFFFu) | (126u << 23);
    std::memcpy(mantissa, &m, sizeof m);
    *exponent = biased - 126;
}

float MakeFloat(float mantissa, int exponent)
{
    uint32_t bits;
    std::memcpy(&bits, &mantissa, sizeof bits);
    int biased = exponent + 126;
    // The mantissa's own exponent is discarded. Results too small for a normal float become zero,
    // and too large ones are held at the top finite exponent instead of turning into infinity.
    if (biased < 1)
        return 0.0f;
    if (biased > 254)
        biased = 254;
    bits = (bits & 0x807FFFFFu) | (static_cast<uint32_t>(biased) << 23);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

float FastLog2(float x)
{
    float m;
    int e;
    SplitFloat(x, &m, &e);
    // A straight line stands in for log2 of the mantissa, exact at 0.5 and 1. So 8 gives exactly
    // 3, 6 gives 2.5 instead of 2.585, and zero gives a finite -127.
    return static_cast<float>(e) + 2.0f * (m - 1.0f);
}

float FastExp2(float x)
{
    if (x > 126.0f)
        x = 126.0f;
    if (x < -126.0f)
        x = -126.0f;
    // k is the whole number above x, or x itself when x is a negative integer, which leaves a
    // remainder from -1 to 0 for the line. 2.5 gives k = 3 and 0.75 * 8 = 6, the inverse of
    // FastLog2.
    int k = x >= 0.0f ? static_cast<int>(x) + 1 : static_cast<int>(x - 1.0f) + 1;
    return (0.5f * (x - static_cast<float>(k)) + 1.0f) * std::ldexp(1.0f, k);
}

void FindPeaks(const float *values, uint32_t from, uint32_t to, uint32_t maximum, uint32_t *indices,
               uint32_t *count)
{
    uint32_t found = 0;
    for (uint32_t i = from + 1; i + 1 < to && found < maximum; ++i) {
        // The uneven comparisons report a flat top once, at its last sample: 1, 3, 3, 2 gives
        // index 2.
        if (values[i] >= values[i - 1] && values[i] > values[i + 1]) {
            indices[found++] = i;
            // The next sample is known to be lower than this one, so it cannot be a peak and is
            // skipped.
            ++i;
        }
    }
    *count = found;
}

void PowerSeries(const float *in, float *out, uint32_t n, float g)
{
    float factor = 1.0f;
    // The bound is inclusive: n + 1 values are read and written, the first unchanged.
    for (uint32_t i = 0; i <= n; ++i) {
        out[i] = in[i] * factor;
        factor *= g;
    }
}

uint32_t ParkMillerRandom(uint32_t *seed)
{
    // Schrage's decomposition keeps 16807 * seed mod (2^31 - 1) inside 32 bits.
    const int32_t a = 16807, m = 2147483647, q = 127773, r = 2836;
    int32_t s = static_cast<int32_t>(*seed % static_cast<uint32_t>(m));
    int32_t hi = s / q;
    int32_t lo = s % q;
    // lo is below q, so a * lo stays under 2^31, and the difference lies close enough to zero for
    // one addition of m to bring it into range. Seed 1 gives 16807.
    int32_t t = a * lo - r * hi;
    if (t <= 0)
        t += m;
    // Zero is a fixed point: a seed of 0 or a multiple of m yields zeros from then on, so start
    // from another value.
    if (s == 0)
        t = 0;
    *seed = static_cast<uint32_t>(t);
    return *seed;
}

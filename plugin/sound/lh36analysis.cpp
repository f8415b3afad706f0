/*
 * Turns the spectrum at a frame end into a pitch period, a voicing, a log gain and twelve arcsines
 * of reflection coefficients, with phases on request. AnalyseHarmonics drives the rest: peaks are
 * found, one is picked per harmonic, and the picks are spread into an envelope over 256 bins.
 * EstimateVoicing scores how well the peaks fit a period and refines that period, then the
 * envelope goes to the log domain, is warped and is fitted by a predictor. Frequencies are counted
 * in bins of which 512 make the sample rate, so a period p gives harmonics 512 / p bins apart.
 */
#include "lh36.h"

#include "harmsynth.h"
#include "lpcconv.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t LH36_BINS = 256;
constexpr uint32_t LH36_MAX_SPECTRAL_PEAKS = 100;
constexpr uint32_t LH36_MAX_PAIRS = 100;

// Grid search of RefineF0 over periods from..to in the given step.
void CosineScoreSearch(float step, float from, float to, float *bestScore, uint32_t count,
                       const float *weights, float total, const int64_t *spacings, float *bestPeriod)
{
    // The negated test also turns away a NaN step.
    if (!(step > 0.0f))
        return;
    const HarmonicTrigTables &trig = HarmonicTrig();
    // The small addition keeps rounding in the division from dropping the last grid point. A range
    // with its ends well reversed gives a negative count and no pass.
    int steps = static_cast<int>(std::floor((to - from) / step + 1e-4f));
    for (int i = 0; i <= steps; ++i) {
        float t = from + static_cast<float>(i) * step;
        // The period is scaled by 4096 and the spacings by 2048, so the product wraps at 2^32 when
        // period times spacing is 512. For period 64 and spacing 8 that is 2^18 * 2^14 = 2^32:
        // phase 0, cosine 1, the full score for a spacing of one harmonic.
        int64_t tq = std::llround(static_cast<double>(t) * 4096.0);
        // Starting from the weight total makes the score a sum of w * (1 + cos), which runs from 0
        // for spacings half a harmonic off to twice the total for a perfect fit.
        double score = total;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t phase = static_cast<uint32_t>(static_cast<uint64_t>(tq * spacings[k]) & 0xFFFFFFFFu);
            score += weights[k] * trig.Cos[phase >> 24];
        }
        if (score > *bestScore) {
            *bestScore = static_cast<float>(score);
            *bestPeriod = t;
        }
    }
}

} // namespace

void FindSpectralPeaks(const float *re, const float *im, float *power, float *amplitudes, float *frequencies,
                       uint32_t *count)
{
    PowerSpectrumSplit(re, im, LH36_BINS, power);
    uint32_t bins[LH36_MAX_SPECTRAL_PEAKS];
    uint32_t found = 0;
    FindPeaks(power, 0, LH36_BINS, LH36_MAX_SPECTRAL_PEAKS, bins, &found);
    if (found < 4) {
        // Too few peaks to describe the envelope: sample it on a fixed comb.
        found = 36;
        // Bins 7, 14 and so on up to 252, which stays inside the 256 bins.
        for (uint32_t i = 0; i < found; ++i) {
            amplitudes[i] = power[7 * (i + 1)];
            frequencies[i] = static_cast<float>(7 * (i + 1));
        }
        *count = found;
        return;
    }
    for (uint32_t i = 0; i < found; ++i) {
        uint32_t b = bins[i];
        float peak = 0.0f;
        // Reads both neighbours, so a peak bin must lie strictly inside the spectrum. The offset
        // places the peak between bins.
        float offset = ParabolicPeak(power[b - 1], power[b], power[b + 1], &peak);
        amplitudes[i] = peak;
        frequencies[i] = static_cast<float>(b) + offset;
    }
    *count = found;
}

uint32_t PickHarmonicPeaks(const float *power, const float *amplitudes, const float *frequencies,
                           uint32_t count, float f0, float *outAmplitudes, float *outFrequencies)
{
    // Walks up the spectrum in windows one f0 wide, each centred one f0 above the last pick, so
    // that the walk follows harmonics that drift from exact multiples. With f0 = 8 the first
    // window is 4 to 12, and a pick at 8.5 moves the next to 12.5 to 20.5. f0 must be positive.
    uint32_t found = 0;
    float low = 0.5f * f0;
    float high = 1.5f * f0;
    while (low < 256.0f - 0.5f * f0 && found < 100) {
        float best = 0.0f;
        float frequency = 0.0f;
        for (uint32_t i = 0; i < count; ++i) {
            if (frequencies[i] >= low && frequencies[i] < high && amplitudes[i] > best) {
                best = amplitudes[i];
                frequency = frequencies[i];
            }
        }
        // No peak in the window: the bin at its middle stands in, and the small addition keeps its
        // amplitude above zero for the logarithms later on.
        if (best == 0.0f) {
            uint32_t bin = std::min<uint32_t>(static_cast<uint32_t>(std::lround(0.5f * (low + high))), 255);
            best = power[bin] + 1e-6f;
            frequency = static_cast<float>(bin);
        }
        outAmplitudes[found] = best;
        outFrequencies[found] = frequency;
        ++found;
        low = frequency + 0.5f * f0;
        high = std::min(frequency + 1.5f * f0, 256.0f);
    }
    return found;
}

void HarmonicEnvelope(const float *amplitudes, const float *frequencies, uint32_t count, float *envelope,
                      float f0)
{
    if (count == 0) {
        // A small positive floor rather than zero, because the envelope is passed to a logarithm.
        std::fill(envelope, envelope + LH36_BINS, 1e-6f);
        return;
    }
    // Builds a staircase that changes level halfway between neighbouring harmonics. With harmonics
    // at 8 and 16 and f0 = 8, bins 0 to 4 get the first amplitude lowered by 0.05 in log2, 5 to 12
    // the first amplitude, 13 to 20 the second, and later bins decay by 0.1 percent each.
    float level = FastExp2(FastLog2(amplitudes[0]) - 0.05f);
    float previous = 0.0f;
    uint32_t bin = 0;
    uint32_t boundary = 0;
    for (uint32_t j = 0; j < count; ++j) {
        boundary =
            std::min<uint32_t>(static_cast<uint32_t>(std::lround(0.5f * (previous + frequencies[j]))), 255);
        for (; bin <= boundary; ++bin)
            envelope[bin] = level;
        level = amplitudes[j];
        previous = frequencies[j];
    }
    uint32_t hold = std::min<uint32_t>(boundary + static_cast<uint32_t>(f0), LH36_BINS - 1);
    for (; bin <= hold; ++bin)
        envelope[bin] = level;
    for (; bin < LH36_BINS; ++bin)
        envelope[bin] = 0.999f * envelope[bin - 1];
}

float VoicingFromMeasure(float lower, float upper, float measure)
{
    // Keeps the argument of the logarithm above zero. A measure of 0.9 gives d = 10, and with
    // limits 4.5 and 13 a voicing of 5.5 / 8.5, about 0.65.
    measure = std::clamp(measure, 1e-6f, 0.999999f);
    float d = -10.0f * std::log10(1.0f - measure);
    if (d < lower)
        return 0.0f;
    if (d <= upper)
        return (d - lower) / (upper - lower);
    return 1.0f;
}

float RefineF0(float pitch, const float *weights, const float *spacings, uint32_t count, float *measure)
{
    int candidates = 0;
    const float *periods = PitchCandidates(&candidates);
    int nearest = 0;
    for (int j = 1; j < candidates; ++j)
        if (std::fabs(periods[j] - pitch) < std::fabs(periods[nearest] - pitch))
            nearest = j;
    // The local step of the candidate grid sets the scale of the search, so the refinement stays
    // within three quarters of a step of the incoming pitch.
    float width;
    if (nearest == 0)
        width = periods[1] - periods[0];
    else if (nearest == candidates - 1)
        width = periods[nearest] - periods[nearest - 1];
    else
        width = 0.5f * (periods[nearest + 1] - periods[nearest - 1]);
    int64_t fixed[LH36_MAX_PAIRS];
    // Keeps the division below defined when there are no pairs. The measure then comes out as 0.5,
    // about 3 dB, which is under the lowest threshold EstimateVoicing uses and so reads as
    // unvoiced.
    double total = 1e-10;
    for (uint32_t k = 0; k < count; ++k) {
        fixed[k] = std::llround(static_cast<double>(spacings[k]) * 2048.0);
        total += weights[k];
    }
    float best = -1.0f;
    float period = pitch;
    float w = static_cast<float>(total);
    // Five points at 0, 0.375 and 0.75 of a step to each side, then five at 0, 0.125 and 0.25.
    // Both passes share the best score, so the second changes the period only by beating the
    // first.
    CosineScoreSearch(0.375f * width, std::max(pitch - 0.75f * width, 8.0f),
                      std::min(pitch + 0.75f * width, 160.0f), &best, count, weights, w, fixed, &period);
    CosineScoreSearch(0.125f * width, std::max(pitch - 0.25f * width, 8.0f),
                      std::min(pitch + 0.25f * width, 160.0f), &best, count, weights, w, fixed, &period);
    *measure = best < 0.0f ? 0.0f : 0.5f * best / w;
    return period;
}

void EstimateVoicing(float *previousDecision, const float *envelope, float *pitch, float *voicing,
                     const float *amplitudes, const float *frequencies, uint32_t count)
{
    float f0 = 512.0f / *pitch;
    float harmonics = std::max(std::floor(0.16796875f * *pitch), 5.0f);
    // Limits the evidence to the lower spectrum. For a period of 64, f0 is 8 and floor(10.75)
    // gives 10 harmonics, so the edge is 10.125 * 8 = 81. Short periods still get five harmonics,
    // up to bin 160.
    float edge = std::min((harmonics + 0.125f) * f0, 160.0f);
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::lround(edge)) + 1, LH36_BINS);
    uint32_t used = 0;
    // Stops at the first peak over the edge, so the frequencies have to be in ascending order.
    while (used < count && used < LH36_MAX_SPECTRAL_PEAKS && frequencies[used] <= edge)
        ++used;
    float measure = 0.0f;
    if (used > 0) {
        float largest = 0.0f;
        for (uint32_t i = 0; i < used; ++i)
            largest = std::max(largest, amplitudes[i]);
        for (uint32_t i = 0; i < n; ++i)
            largest = std::max(largest, envelope[i]);
        float roots[LH36_MAX_SPECTRAL_PEAKS];
        float envelopeRoots[LH36_BINS];
        NormalisedFourthRoot(amplitudes, used, largest, roots);
        NormalisedFourthRoot(envelope, n, largest, envelopeRoots);
        for (uint32_t i = 0; i < used; ++i) {
            uint32_t bin =
                std::min<uint32_t>(static_cast<uint32_t>(std::lround(std::max(frequencies[i], 0.0f))), n - 1);
            float e = envelopeRoots[bin];
            // Peaks below the envelope are pushed down hard: a root of 0.5 under an envelope root
            // of 1 becomes 0.5 * 0.0625, about 0.03.
            if (roots[i] < e && e > 0.0f) {
                float ratio = roots[i] / e;
                roots[i] *= ratio * ratio * ratio * ratio;
            }
        }
        float weights[LH36_MAX_PAIRS];
        float spacings[LH36_MAX_PAIRS];
        uint32_t pairs = 0;
        // Three kinds of evidence share the list: a peak's own frequency, its distance to the next
        // peak, and its distance to the one after. Each should be a multiple of f0 in voiced
        // speech.
        for (uint32_t i = 0; i < used && pairs < LH36_MAX_PAIRS; ++i) {
            weights[pairs] = roots[i];
            spacings[pairs++] = frequencies[i];
        }
        for (uint32_t i = 0; i + 1 < used && pairs < LH36_MAX_PAIRS; ++i) {
            weights[pairs] = roots[i] * roots[i + 1];
            spacings[pairs++] = frequencies[i + 1] - frequencies[i];
        }
        for (uint32_t i = 0; i + 2 < used && pairs < LH36_MAX_PAIRS; ++i) {
            weights[pairs] = roots[i] * roots[i + 2];
            spacings[pairs++] = frequencies[i + 2] - frequencies[i];
        }
        // Weak evidence is dropped only when there is plenty, so a sparse spectrum keeps what
        // little it has.
        if (pairs >= 10) {
            uint32_t kept = 0;
            for (uint32_t i = 0; i < pairs; ++i) {
                if (weights[i] > 0.05f) {
                    weights[kept] = weights[i];
                    spacings[kept++] = spacings[i];
                }
            }
            pairs = kept;
        }
        *pitch = RefineF0(*pitch, weights, spacings, pairs, &measure);
    }
    *voicing = VoicingFromMeasure(4.5f - 0.5f * *previousDecision, 13.0f, measure);
    *previousDecision = *voicing;
}

void InterpolateLogEnvelope(float f0, float *envelope, uint32_t count)
{
    // One knot per harmonic from bin 0, plus a last one at the final bin. With f0 = 8 that is 32
    // knots at 0 to 248 and one at 255; the cap of 80 keeps the extra knot inside the arrays.
    uint32_t points = std::min<uint32_t>(static_cast<uint32_t>(255.0f / f0) + 1, 80);
    float position[82];
    float value[82];
    for (uint32_t j = 0; j < points; ++j) {
        uint32_t bin = std::min<uint32_t>(static_cast<uint32_t>(std::lround(j * f0)), count - 1);
        position[j] = static_cast<float>(bin);
        value[j] = FastLog2(envelope[bin]);
    }
    position[points] = static_cast<float>(count - 1);
    value[points] = FastLog2(envelope[count - 1]);
    for (uint32_t j = 0; j < points; ++j) {
        uint32_t from = static_cast<uint32_t>(position[j]);
        uint32_t to = static_cast<uint32_t>(position[j + 1]);
        float span = position[j + 1] - position[j];
        for (uint32_t b = from; b <= to && b < count; ++b) {
            // Two knots can round to the same bin, and then the span is zero and must not be
            // divided by.
            float t = span > 0.0f ? (static_cast<float>(b) - position[j]) / span : 0.0f;
            envelope[b] = value[j] + (value[j + 1] - value[j]) * t;
        }
    }
}

void WarpEnvelope(float *envelope)
{
    float copy[LH36_BINS];
    std::copy(envelope, envelope + LH36_BINS, copy);
    // Reads source bins on a bent scale that gives the low end more room: bin 255 comes from 254
    // and bin 87 from 70. Below that the source is i * 203 / 256 rounded, so 86 comes from 68 and
    // 0 from 0. The copy is needed since source and target overlap.
    int32_t c = 41600;
    for (int32_t i = 255; i >= 87; --i) {
        c -= 162;
        int32_t m = (((((c >> 8) + 65) * i) + 209) >> 8) + 29;
        envelope[i] = copy[std::clamp(m, 0, 255)];
    }
    c = 17789;
    for (int32_t i = 86; i >= 0; --i) {
        c -= 203;
        envelope[i] = copy[std::clamp(c >> 8, 0, 255)];
    }
}

float FitEnvelope(float *envelope, int order, float *predictor, float *reflection)
{
    // Expects log2 values, so InterpolateLogEnvelope has to run before this.
    WarpEnvelope(envelope);
    float half[130] = {};
    // Real parts go to even slots and imaginary parts stay zero. Every fourth bin gives 64 points,
    // and bin 255 serves as the 65th because 256 does not exist. The inverse transform turns them
    // into autocorrelation lags.
    for (int k = 0; k < 64; ++k)
        half[2 * k] = FastExp2(envelope[4 * k]);
    half[128] = FastExp2(envelope[255]);
    InverseRealFft(half, 7, FFT_SCALE);
    for (int i = 1; i <= order; ++i)
        half[i] *= 0.999999f;
    float error = LevinsonDurbin(half, order, predictor, reflection);
    // Half the log2 of the error power is the log2 of an amplitude: an error of 16 gives 2.
    return 0.5f * FastLog2(error);
}

float AdjustVoicing(float correlation, float voicing, float previousPv, float pitch, float previousPitch)
{
    const float h = 1.0f / 14.0f;
    float r = correlation > 0.01f ? voicing : 0.0f;
    // Strong correlation sets a floor under the voicing. At correlation 0.55 the excess is 0.1:
    // with period 40 the product is 2 and the floor stays 0.1, while with period 16 it is 0.8 and
    // 1/14 is added.
    if (correlation >= 0.45f) {
        float u = correlation - 0.45f;
        if (!(pitch * 0.5f * (correlation - 0.45f) >= 1.0f))
            u += h;
        if (u > r)
            r = u;
    }
    // Lets voicing fall gradually. From 0.5 down to a raw 0 the result is 0.15 when the period
    // stays within 0.8 to 1.25 times the last one; after a larger jump it is just 1/14.
    if (previousPv > r && previousPv >= h) {
        if (0.8f * previousPitch < pitch && pitch < 1.25f * previousPitch)
            r = 0.7f * r + 0.3f * previousPv;
        if (r < h)
            r += h;
    }
    return r;
}

int AnalyseHarmonics(LH36EncoderState *state, const float *re, const float *im, float *params,
                     uint32_t length, int32_t shift, float *correlation, bool phases)
{
    // Taken before EstimateVoicing changes params[10], so the interpolation below uses the same
    // spacing the envelope was built with. The caller must have put a nonzero period there.
    float f0 = 512.0f / params[10];
    float power[LH36_BINS];
    float amplitudes[LH36_MAX_SPECTRAL_PEAKS], frequencies[LH36_MAX_SPECTRAL_PEAKS];
    uint32_t count = 0;
    FindSpectralPeaks(re, im, power, amplitudes, frequencies, &count);
    float harmonicA[100], harmonicF[100];
    uint32_t harmonics = PickHarmonicPeaks(power, amplitudes, frequencies, count, f0, harmonicA, harmonicF);
    float envelope[LH36_BINS];
    HarmonicEnvelope(harmonicA, harmonicF, harmonics, envelope, f0);
    EstimateVoicing(&state->PreviousDecision, envelope, &params[10], &params[11], amplitudes, frequencies,
                    count);
    InterpolateLogEnvelope(f0, envelope, LH36_BINS);
    float predictor[13];
    float reflection[12];
    params[20] = FitEnvelope(envelope, 12, predictor, reflection);
    ArcsineAll(12, reflection, params + 21);

    // The length must not exceed 272 samples.
    float window[272];
    SampleRingRead(state->History, LH36_LOOKAHEAD + shift, length, window);
    ScaleInto(window, length, 2.0f, window);
    HammingWindowScaled(window, length);
    float c = 0.0f;
    // Called for the correlation c; the period in params[10] is passed by value and stays as it
    // is.
    RefinePitch(window, length, params[10], &c, 0.0f);
    *correlation = c;
    params[11] = AdjustVoicing(c, params[11], state->Pv, params[10], state->LastPitch);
    int doubled = DecideOctave(params, state->Track, predictor + 1, 12);
    if (doubled)
        params[10] *= 0.5f;
    // Comes after the octave decision, so the phases are taken at multiples of the final period's
    // frequency.
    if (phases)
        HarmonicPhases(re, im, 8, params + 12, 512.0f / params[10], static_cast<int16_t>(shift));
    return doubled;
}

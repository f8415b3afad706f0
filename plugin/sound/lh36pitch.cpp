/*
 * Estimates the pitch period of a speech frame, in samples, and keeps the history that later
 * decisions rest on. EstimatePitch reduces a spectrum to significant peaks and a compressed power
 * curve, scores a fixed table of periods against them, keeps up to three candidates and chooses by
 * how well each one's harmonics rebuild the complex spectrum. The chosen period and score
 * influence the next frame's search, so frames must come in order. RefinePitch sharpens a known
 * period in the time domain, while the pitch track follows a smoothed period and cepstrum from
 * which DecideOctave detects a doubled period.
 */
#include "lh36pitch.h"

#include "harmsynth.h"
#include "lpcconv.h"
#include "speechfft.h"
#include "speechprims.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr int LH36_WINDOW_LENGTH = 291;
constexpr int LH36_RESPONSE_COUNT = 224;
constexpr int LH36_POWER_BINS = 102;
constexpr int LH36_MAX_PICKS = 6;

// Ascending and roughly logarithmic. LastAtMost and the peak search depend on the order, and each
// period is a multiple of 1/16, so the fixed-point conversions in ScoreCandidate are exact.
const float LH36_CANDIDATE_PERIODS[LH36_PITCH_CANDIDATES] = {
    8,       8.3125,   8.625,   9,        9.375,   9.8125,  10.25,    10.75,    11.25,   11.875,
    12.5625, 13.3125,  13.6875, 14.125,   14.625,  15.125,  15.625,   16.1875,  16.8125, 17.5,
    18.1875, 19,       19.8125, 20.4375,  21.0625, 21.75,   22.5,     23.25,    24.125,  25,
    26,      26.75,    27.625,  28.5,     29.4375, 30.4375, 31.5,     32.625,   33.625,  34.6875,
    35.8125, 37,       38.25,   39.625,   40.8125, 42.125,  43.5,     44.9375,  46.5625, 47.9375,
    49.5,    51.125,   52.875,  54.4375,  56.1875, 58,      59.9375,  61.8125,  63.75,   65.875,
    67.875,  70,       72.3125, 74.5,     76.8125, 79.3125, 81.75,    84.3125,  86.875,  89.5625,
    92.375,  95.25,    98.25,   101.1875, 104.375, 107.5,   110.875,  114.1875, 117.75,  121.3125,
    125.125, 128.9375, 133,     137.0625, 141.25,  145.625, 150.0625, 154.625,  159.4375};

// Fifth-degree fits of x^(1/8) per decade, the decade scaled into [0.1, 1).
const float LH36_COMPRESS_POLY[6][6] = {
    {0.639943417f, 1.3828219f, -3.3148435f, 4.8809394f, -3.6913253f, 1.10202408f},
    {0.486348402f, 0.967047317f, -2.22174645f, 3.21585422f, -2.43048014f, 0.733403981f},
    {0.364709851f, 0.725183183f, -1.6660748f, 2.41155046f, -1.82260298f, 0.549975399f},
    {0.273493805f, 0.54381067f, -1.24937985f, 1.80840772f, -1.36675942f, 0.412423367f},
    {0.205091421f, 0.407800472f, -0.936902711f, 1.35611448f, -1.02492498f, 0.309273894f},
    {0.153380749f, 0.310748988f, -0.723494354f, 1.05733872f, -0.804845367f, 0.244192789f}};

// Tables computed once and only read afterwards.
struct PitchTables
{
    float Window[LH36_WINDOW_LENGTH];
    // Spectrum of the window around a harmonic, relative to its centre, in steps of 1/32 bin from
    // -3.5 bins. Entry 112 is the centre and equals 1.
    float Response[LH36_RESPONSE_COUNT];
    float Lifter[13];

    PitchTables()
    {
        // Power series of the modified Bessel function of order zero. The terms shrink fast enough
        // for arguments up to 6 that 49 of them suffice.
        auto besselI0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 50; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const double beta = 6.0;
        double squares = 0.0;
        double w[LH36_WINDOW_LENGTH];
        for (int n = 0; n < LH36_WINDOW_LENGTH; ++n) {
            double t = 2.0 * n / (LH36_WINDOW_LENGTH - 1) - 1.0;
            // Kaiser window; the max keeps rounding at the two ends from putting a negative number
            // under the root.
            w[n] = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - t * t))) / besselI0(beta);
            squares += w[n] * w[n];
        }
        // Scales the window to a mean square of 1, so windowing leaves the average power of a
        // steady signal about unchanged.
        double scale = std::sqrt(LH36_WINDOW_LENGTH / squares);
        for (int n = 0; n < LH36_WINDOW_LENGTH; ++n)
            Window[n] = static_cast<float>(w[n] * scale);
        auto response = [&](double f) {
            double sum = 0.0;
            // The window is symmetric about sample 145, so the sine part cancels and the cosine
            // sum is the full transform.
            for (int n = 0; n < LH36_WINDOW_LENGTH; ++n)
                sum += w[n] * std::cos(2.0 * M_PI * f * (n - (LH36_WINDOW_LENGTH - 1) / 2) / 512.0);
            return sum;
        };
        double zero = response(0.0);
        for (int d = -112; d < 112; ++d)
            Response[d + 112] = static_cast<float>(response(d / 32.0) / zero);
        Lifter[0] = 0.0f;
        // Raised-sine weights: 7 at coefficient 6, falling to 1 at coefficient 12.
        for (int n = 1; n <= 12; ++n)
            Lifter[n] = static_cast<float>(1.0 + 6.0 * std::sin(M_PI * n / 12.0));
    }
};

const PitchTables &Tables()
{
    // Built by the first caller; C++ guarantees that concurrent first calls construct it only
    // once.
    static const PitchTables tables;
    return tables;
}

float Period(int j)
{
    return LH36_CANDIDATE_PERIODS[std::clamp(j, 0, LH36_PITCH_CANDIDATES - 1)];
}

// Index of the last candidate whose period is at most p (-1 when none).
int LastAtMost(float p)
{
    int j = -1;
    while (j + 1 < LH36_PITCH_CANDIDATES && LH36_CANDIDATE_PERIODS[j + 1] <= p)
        ++j;
    return j;
}

// Candidate period, or the mid-point to a neighbour that scores strictly better.
float FinePeriod(const float *score, int j)
{
    // A pick need not be a local maximum, as the previous frame's candidate can be added whatever
    // its neighbours score. A pick at 70 with a better neighbour at 72.3125 yields 71.15625.
    int better = -1;
    if (j > 0 && score[j - 1] > score[j])
        better = j - 1;
    if (j + 1 < LH36_PITCH_CANDIDATES && score[j + 1] > score[j] &&
        (better < 0 || score[j + 1] > score[better]))
        better = j + 1;
    if (better < 0)
        return Period(j);
    return 0.5f * (Period(j) + Period(better));
}

// Finds the best candidate between 0.75 and 1.333 times the previous period. If it scores below
// the previous frame's score, its value is raised halfway to it, which favours continuity: 2 after
// 3 becomes 2.5.
void BestNearPrevious(const float *score, const PitchEstimatorState &state, int *index, float *value)
{
    int best = -1;
    for (int j = 0; j < LH36_PITCH_CANDIDATES; ++j) {
        float p = Period(j);
        if (p < 0.75f * state.PreviousPitch || p > 1.333f * state.PreviousPitch)
            continue;
        if (best < 0 || score[j] > score[best])
            best = j;
    }
    if (best < 0) { // a previous pitch far outside the table: its nearest end
        best = state.PreviousPitch < Period(0) ? 0 : LH36_PITCH_CANDIDATES - 1;
    }
    *index = best;
    float s = score[best];
    *value = state.PreviousScore <= s ? s : 0.5f * (s + state.PreviousScore);
}

// Picks in decreasing table position; second is a position in the list or -1.
void CandidatePeaks(const float *score, int *picks, int *count, int *second)
{
    *count = 0;
    *second = -1;
    int end = LH36_PITCH_CANDIDATES - 1;
    float previous = -1.0f;
    // At most five picks, which leaves one place of LH36_MAX_PICKS for AddPreviousCandidate.
    while (*count < 5 && end >= 0) {
        uint32_t at = 0;
        float value = 0.0f;
        ArgMaxFloat(score, static_cast<uint32_t>(end + 1), &at, &value);
        // Each further, shorter period must reach 78 percent of the pick before it. The starting
        // value of -1 lets the first pick through unless its score is strongly negative, in which
        // case the list stays empty.
        if (value < 0.78f * previous)
            break;
        int pick = static_cast<int>(at);
        picks[*count] = pick;
        // Ends up at the last pick that reached 84 percent of its predecessor.
        if (value >= 0.84f * previous)
            *second = *count;
        ++*count;
        previous = value;
        float limit = Period(pick) * 5.0f / 6.0f;
        if (limit < 8.0f)
            break;
        // The next search covers only periods up to 5/6 of this one. After a pick at 60 it starts
        // at 49.5, the last entry not above 50.
        end = std::min(pick - 1, LastAtMost(limit));
        // Walks down the flank of the peak just taken, so that its slope isn't picked as a peak of
        // its own.
        while (end > 0 && score[end] < score[end + 1])
            --end;
    }
}

// Score of the two candidates around period p both below the threshold.
bool BothBelow(const float *score, float p, float threshold)
{
    // Without a table entry on both sides of p there is no evidence, so the answer is false.
    int j = LastAtMost(p);
    if (j < 0 || j + 1 >= LH36_PITCH_CANDIDATES)
        return false;
    return score[j] < threshold && score[j + 1] < threshold;
}

// A true short period also scores at its multiples. If the shortest pick is at most 30 samples and
// the score near twice or three times that period falls below a fifth of its own, the pick is
// dropped, or replaced when it is the only one.
void CheckShortPeriod(const float *score, int *picks, int *count, int *second)
{
    if (*count == 0)
        return;
    int p = picks[*count - 1];
    if (Period(p) > 30.0f)
        return;
    float threshold = 0.2f * score[p];
    if (!BothBelow(score, 2.0f * Period(p), threshold) && !BothBelow(score, 3.0f * Period(p), threshold))
        return;
    if (*count > 1) {
        if (*second == *count - 1)
            *second = -1;
        --*count;
        return;
    }
    // Starts at the first candidate no shorter than three times the rejected period and takes the
    // best from there up.
    int from = LastAtMost(3.0f * Period(p));
    if (from < 0)
        from = 0;
    if (Period(from) < 3.0f * Period(p))
        ++from;
    if (from >= LH36_PITCH_CANDIDATES)
        return;
    uint32_t at = 0;
    ArgMaxFloat(score + from, static_cast<uint32_t>(LH36_PITCH_CANDIDATES - from), &at, nullptr);
    // ArgMaxFloat searched a part of the table, so its result is offset by from.
    picks[0] = from + static_cast<int>(at);
}

// Offers the previous frame's candidate a place in the list while keeping the periods in
// decreasing order. It does nothing if the candidate is already there, or if the list is empty or
// full.
void AddPreviousCandidate(const float *score, int previous, int *picks, int *count, int *second)
{
    for (int i = 0; i < *count; ++i)
        if (picks[i] == previous)
            return;
    if (*count == 0 || *count >= LH36_MAX_PICKS)
        return;
    int place = 0;
    while (place < *count && picks[place] > previous)
        ++place;
    bool last = place == *count;
    bool take = false;
    bool becomesSecond = false;
    // Shorter than every pick: it needs 72 percent of the score of the first one.
    if (last && score[previous] >= 0.72f * score[picks[0]])
        take = true;
    else if (*second >= 0 && place > *second && score[previous] >= 0.84f * score[picks[*second]])
        take = becomesSecond = true;
    if (!take)
        return;
    for (int i = *count; i > place; --i)
        picks[i] = picks[i - 1];
    picks[place] = previous;
    ++*count;
    // The marked position must keep pointing at the same pick after the insertion, unless the new
    // entry takes over the mark.
    if (becomesSecond)
        *second = place;
    else if (*second >= place)
        ++*second;
}

} // namespace

const float *PitchCandidates(int *count)
{
    if (count != nullptr)
        *count = LH36_PITCH_CANDIDATES;
    return LH36_CANDIDATE_PERIODS;
}

const float *WindowResponse()
{
    return Tables().Response;
}

const float *AnalysisWindow()
{
    return Tables().Window;
}

int PitchEstimatorCreate(PitchEstimatorState **state)
{
    *state = new (std::nothrow) PitchEstimatorState{};
    return *state == nullptr ? 1 : 0;
}

void PitchEstimatorFree(PitchEstimatorState **state)
{
    delete *state;
    *state = nullptr;
}

int PitchTrackCreate(PitchTrack **track)
{
    *track = new (std::nothrow) PitchTrack{};
    return *track == nullptr ? 1 : 0;
}

void PitchTrackFree(PitchTrack **track)
{
    delete *track;
    *track = nullptr;
}

// Scans down from the top bin until 5 percent of the total power has been collected, and returns
// two bins above that point, at least 76. The result can be count + 1, as it is for all-zero
// input, so the caller's array must be longer than count.
uint32_t BandEnd(const float *power, uint32_t count)
{
    double total = 0.0;
    for (uint32_t k = 0; k < count; ++k)
        total += power[k];
    double tail = 0.0;
    uint32_t band = 0;
    for (uint32_t k = count; k-- > 0;) {
        tail += power[k];
        if (tail >= 0.05 * total) {
            band = k;
            break;
        }
    }
    return std::max<uint32_t>(band + 2, 76);
}

// Approximates the eighth root for x up to 1. Inputs are scaled up by tens into the range of one
// polynomial: 0.05 becomes 0.5 in row 1 and gives about 0.687.
float CompressPower(float x)
{
    // The negated test also replaces a NaN by the lower limit.
    if (!(x >= 1e-6f))
        x = 1e-6f;
    int decade = 0;
    while (decade < 5 && x < 0.1f) {
        x *= 10.0f;
        ++decade;
    }
    const float *c = LH36_COMPRESS_POLY[decade];
    return ((((c[5] * x + c[4]) * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
}

// Keeps the spectral peaks that stand up against a smooth envelope of the spectrum. The envelope
// comes from linear prediction on the power curve, so weak peaks in a quiet region can survive
// while ripples beside strong ones are dropped. The output needs room for LH36_MAX_PEAKS entries
// plus the end mark.
void WhitenedPeaks(const float *power, uint32_t band, float maximum, uint32_t *peaks)
{
    uint32_t found[LH36_MAX_PEAKS];
    uint32_t count = 0;
    FindPeaks(power, 0, 97, LH36_MAX_PEAKS, found, &count);
    // The model order grows with the band: 4 for 76 bins, 6 for 97. The cap of 7 matches the eight
    // predictor entries.
    int order = std::min(static_cast<int>((5 * band + 95) / 96), 7);
    float half[66] = {};
    // Resamples the band to 31 points of a 64-point spectrum. Imaginary parts stay zero, so the
    // inverse transform yields an autocorrelation.
    for (uint32_t k = 1; k < 32; ++k) {
        uint32_t bin = static_cast<uint32_t>(std::lround(static_cast<double>(k) * band / 32.0));
        half[2 * k] = power[std::min<uint32_t>(bin, LH36_POWER_BINS - 1)];
    }
    InverseRealFft(half, 6, FFT_SCALE);
    // Raising lag zero slightly keeps the recursion well conditioned for spectra with few
    // components.
    half[0] *= 1.000001f;
    float predictor[8] = {};
    float error = LevinsonDurbin(half, order, predictor, nullptr);
    PowerSeries(predictor, predictor, static_cast<uint32_t>(order), 0.98f);
    float inverse[66] = {};
    for (int i = 0; i <= order; ++i)
        inverse[i] = predictor[i];
    RealFft(inverse, 6, FFT_FORWARD);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t k = found[i];
        if (k >= band)
            continue;
        // Maps a bin of the band to the 33 bins of the small transform: bin 38 of a 76-bin band is
        // point 16.
        uint32_t t = std::min<uint32_t>(static_cast<uint32_t>(std::lround(32.0 * k / band)), 32);
        float response = inverse[2 * t] * inverse[2 * t] + inverse[2 * t + 1] * inverse[2 * t + 1];
        // Power times the inverse filter's response is the height relative to the envelope. The
        // second test removes peaks that are tiny beside the strongest bin.
        if (power[k] * response >= 0.2f * error && power[k] > 0.00065536f * maximum)
            peaks[kept++] = k;
    }
    // ScoreCandidate has no count and stops at this mark.
    peaks[kept] = LH36_PEAK_END;
}

// Rewards peaks close to multiples of the fundamental and charges for harmonics without one. The
// peaks must be ascending, since one index moves through them while the harmonics go up, and each
// peak is credited to a single harmonic.
float ScoreCandidate(float period, const uint32_t *peaks, const float *power, uint32_t band, float gain)
{
    const HarmonicTrigTables &trig = HarmonicTrig();
    int64_t t64 = static_cast<int64_t>(64.0f * period);
    // Fundamental in bins times 4096, that is 2^21 / period. Period 64 gives 32768, and harmonic h
    // rounds to bin 8h.
    int64_t f0 = (int64_t{1} << 28) / static_cast<int64_t>(128.0f * period);
    size_t p = 0;
    // In units of bin times t64, one harmonic spans 32768. Peaks below half the fundamental belong
    // to no harmonic and are skipped.
    while (peaks[p] != LH36_PEAK_END && peaks[p] * t64 < 16384)
        ++p;
    double s1 = 0.0, s2 = 0.0;
    for (int64_t h = 1;; ++h) {
        int64_t c = (h * f0 + 2048) >> 12;
        // Ends the loop and also keeps the index into power inside the band.
        if (c >= band)
            break;
        float m = 1e-16f;
        int64_t limit = h * 32768 + 16384;
        while (peaks[p] != LH36_PEAK_END && peaks[p] * t64 < limit) {
            int64_t number = peaks[p] * t64;
            // The weight is 2 for a peak exactly on the harmonic and 0 halfway between two
            // harmonics, since 32768 >> 7 is one full turn of 256 steps.
            float v = (1.0f + trig.Cos[(number >> 7) & 255]) * power[peaks[p]];
            m = std::max(m, v);
            ++p;
        }
        s1 += static_cast<double>(m) * power[c];
        s2 += static_cast<double>(power[c]) * power[c];
    }
    // A harmonic with an exact peak of power P adds P * P - 0.375 * P * P, while one without a
    // peak costs 0.375 * P * P. That stops long periods from winning merely by having more
    // harmonics.
    return static_cast<float>((0.5 * s1 - 0.375 * s2) * gain);
}

// Lists up to three candidates in decreasing period, with their scores and the position of the
// marked pick.
void SearchCandidates(const float *power, uint32_t band, const uint32_t *peaks,
                      const PitchEstimatorState &state, PitchCandidateList &out)
{
    double squares = 0.0;
    for (uint32_t k = 0; k < band; ++k)
        squares += static_cast<double>(power[k]) * power[k];
    // Makes scores independent of the level of the spectrum, so they can be compared between
    // frames. The small addend covers an all-zero band.
    float gain = static_cast<float>(10.0 / (squares + 1e-6));
    float score[LH36_PITCH_CANDIDATES];
    for (int j = 0; j < LH36_PITCH_CANDIDATES; ++j)
        score[j] = ScoreCandidate(Period(j), peaks, power, band, gain);
    int previous = 0;
    float previousValue = 0.0f;
    BestNearPrevious(score, state, &previous, &previousValue);
    float computed = score[previous];

    int picks[LH36_MAX_PICKS];
    int count = 0, second = -1;
    // The previous candidate competes with its raised score in the peak search, has to qualify on
    // its own computed score in AddPreviousCandidate, and gets the raised score back for the
    // output.
    score[previous] = previousValue;
    CandidatePeaks(score, picks, &count, &second);
    CheckShortPeriod(score, picks, &count, &second);
    score[previous] = computed;
    AddPreviousCandidate(score, previous, picks, &count, &second);
    score[previous] = previousValue;
    // When no pick was accepted, the candidate near the previous pitch is used alone, so the list
    // is never empty.
    if (count == 0) {
        picks[0] = previous;
        count = 1;
        second = 0;
    }

    int chosen[3];
    int n = 0;
    // 3 means that no pick is marked; ChooseCandidate then compares just the first and last
    // entries.
    int secondOut = 3;
    for (int i = 0; i < count; ++i) {
        // Only the longest, the shortest and the marked pick go on to the costlier harmonic fit.
        if (i != 0 && i != count - 1 && i != second)
            continue;
        if (i == second)
            secondOut = n;
        chosen[n++] = picks[i];
    }
    out.Count = n;
    for (int i = 0; i < n; ++i) {
        out.Period[i] = FinePeriod(score, chosen[i]);
        out.Score[i] = score[chosen[i]];
    }
    out.PreviousPosition = secondOut;
}

// Limits the comparison to about 3.9 harmonics of the given period: for 80 samples, 3.9 * 512 / 80
// rounds to 25 bins.
uint32_t FitBand(uint32_t band, float period)
{
    long fit = std::lround(3.9 * 512.0 / period);
    return fit < static_cast<long>(band) ? static_cast<uint32_t>(std::max(fit, 0L)) : band;
}

// Rebuilds the bins around each harmonic as the centre bin times the window's response, and
// returns 1 minus the average share of energy left over. A perfect match is near 1. The spectrum
// must hold 257 complex bins.
float HarmonicFit(float period, const float *spectrum, uint32_t band)
{
    const float *response = WindowResponse();
    float f0 = 512.0f / period;
    int harmonics = static_cast<int>(static_cast<float>(band) / f0);
    if (harmonics <= 0)
        return 0.0f;
    double ratio = 0.0;
    for (int h = 1; h <= harmonics; ++h) {
        float centre = h * f0;
        int from = std::max(0, static_cast<int>(std::lround(centre - 0.5f * f0)));
        // The range stops one short of where the next harmonic begins, so no bin counts twice.
        int to = std::min(256, static_cast<int>(std::lround(centre + 0.5f * f0)) - 1);
        int c = std::min(256, static_cast<int>(std::lround(centre)));
        // The tiny equal starting values turn a silent harmonic into a ratio of 1, no fit, instead
        // of 0 / 0.
        double energy = 1e-16, distortion = 1e-16;
        for (int b = from; b <= to; ++b) {
            float re = spectrum[2 * b], im = spectrum[2 * b + 1];
            double e = static_cast<double>(re) * re + static_cast<double>(im) * im;
            energy += e;
            float offset = b - centre;
            if (std::fabs(offset) <= 3.5f) {
                // An offset of exactly +3.5 bins would give 112, one past the table, hence the
                // clamp to 111.
                int d = std::clamp(static_cast<int>(std::lround(offset * 32.0f)), -112, 111);
                float w = response[d + 112];
                float dr = re - spectrum[2 * c] * w, di = im - spectrum[2 * c + 1] * w;
                distortion += static_cast<double>(dr) * dr + static_cast<double>(di) * di;
            } else {
                // Beyond the tabulated main lobe the model predicts nothing, so all the energy
                // there counts as error.
                distortion += e;
            }
        }
        ratio += distortion / energy;
    }
    return static_cast<float>(1.0 - ratio / harmonics);
}

// Prefers shorter periods, which come later in the list, when they fit nearly as well. Fits of
// 0.8, 0.7 and 0.75 with the mark on 1 return 1: 0.7 passes 0.75 * 0.8, but 0.75 misses 1.1 * 0.7.
int ChooseCandidate(const float *fit, int count, int previous)
{
    if (count <= 0)
        return 0;
    int last = count - 1;
    if (previous >= last)
        return fit[last] >= 0.88f * fit[0] ? last : 0;
    if (previous != 0 && fit[previous] < 0.75f * fit[0])
        return 0;
    return fit[last] >= 1.1f * fit[previous] ? last : previous;
}

// Returns the period for a 512-point spectrum and stores the winner as the bias for the next
// frame, so it must run exactly once per frame.
float EstimatePitch(const float *spectrum, PitchEstimatorState *state)
{
    float power[LH36_POWER_BINS];
    PowerSpectrum(spectrum, LH36_POWER_BINS, power);
    float maximum = 0.0f;
    ArgMaxFloat(power, LH36_POWER_BINS, nullptr, &maximum);
    uint32_t band = BandEnd(power, 96);
    uint32_t peaks[LH36_MAX_PEAKS + 1];
    // Needs the plain power values, so it has to run before the loop below compresses them in
    // place.
    WhitenedPeaks(power, band, maximum, peaks);
    // A silent frame skips the division and keeps its zeros.
    if (maximum > 0.0f)
        for (uint32_t k = 0; k < band; ++k)
            power[k] = CompressPower(power[k] / maximum);
    PitchCandidateList list;
    SearchCandidates(power, band, peaks, *state, list);
    // The last candidate has the shortest period and so the widest band. All candidates are judged
    // over that same band to keep their fits comparable.
    uint32_t fitBand = FitBand(band, list.Period[list.Count - 1]);
    float fit[3];
    for (int i = 0; i < list.Count; ++i)
        fit[i] = HarmonicFit(list.Period[i], spectrum, fitBand);
    int c = ChooseCandidate(fit, list.Count, list.PreviousPosition);
    state->PreviousPitch = list.Period[c];
    state->PreviousScore = list.Score[c];
    return list.Period[c];
}

// Searches whole-sample lags around the given period for the largest correlation and interpolates
// between lags. With period 50 and width 0.1 the distance of 5 is cut to 4, so lags 46 to 54 are
// tried.
float RefinePitch(const float *x, uint32_t length, float period, float *correlation, float width)
{
    int d = std::min(static_cast<int>(std::lround(width * period)), 4);
    int from = std::max(static_cast<int>(std::lround(period - d)), 8);
    int to = std::min(static_cast<int>(std::lround(period + d)), 160);
    to = std::min(to, static_cast<int>(length) - 1);
    // The window is too short or the period out of range: the period comes back unchanged with a
    // correlation of 0.
    if (from > to) {
        if (correlation != nullptr)
            *correlation = 0.0f;
        return period;
    }
    auto lagProduct = [&](int t) {
        if (t < 0 || t >= static_cast<int>(length))
            return 0.0;
        return DotProduct(x, x + t, length - t);
    };
    int best = from;
    double bestValue = lagProduct(from);
    for (int t = from + 1; t <= to; ++t) {
        double v = lagProduct(t);
        if (v > bestValue) {
            best = t;
            bestValue = v;
        }
    }
    float result = static_cast<float>(best);
    float peak = static_cast<float>(bestValue);
    // Interpolation needs a computed neighbour on both sides inside the range; at an edge the
    // whole-sample lag stands.
    if (best > from && best < to) {
        float value = 0.0f;
        result += ParabolicPeak(static_cast<float>(lagProduct(best - 1)), peak,
                                static_cast<float>(lagProduct(best + 1)), &value);
        peak = value;
    }
    // Normalises by the energy of the two overlapping parts, not of the whole window, so a steady
    // periodic signal comes out near 1. The addend keeps silence from dividing by zero.
    double e1 = DotProduct(x, x, length - best);
    double e2 = DotProduct(x + best, x + best, length - best);
    if (correlation != nullptr)
        *correlation = static_cast<float>(peak / std::sqrt(e1 * e2 + 1e-6));
    return result;
}

// Averages two periods that agree within a factor of 1.25. Otherwise it takes the one with the
// stronger voicing, pb on a tie: 100 at 0.9 against 50 at 0.3 gives 100.
float MidPitch(float pa, float pb, float va, float vb)
{
    if (0.8f * pa <= pb && pb <= 1.25f * pa)
        return 0.5f * (pa + pb);
    float p = va <= vb ? pb : pa;
    float v = va <= vb ? vb : va;
    // A short period with weak voicing is doubtful, so the longer of the two wins: period 10 at
    // voicing 0.1 gives 0.5, which is below 1.
    if (p < 30.0f && v * p * 0.5f < 1.0f)
        return std::max(pa, pb);
    return p;
}

// Follows the pitch while it stays within about 20 percent of the smoothed value and gains up to 2
// confidence a frame, one for the end pitch and one for a matching mid pitch.
void UpdatePitchTrack(const float *params, PitchTrack *track)
{
    float p = params[10], v = params[11], m = params[0];
    if (0.8f * p < track->Smoothed && track->Smoothed < 1.2f * p) {
        track->Smoothed = 0.3f * track->Smoothed + 0.7f * p;
        track->Confidence += 1.0f;
    } else if (v >= 0.3f) {
        track->Smoothed = p;
        track->Confidence = v;
    } else {
        // 1000 lies far outside 1.2 times the longest period in the table, so the next frame can't
        // match it and has to start a new track.
        track->Smoothed = 1000.0f;
        track->Confidence = 0.0f;
    }
    if (0.9f * m < track->Smoothed && track->Smoothed < 1.1f * m)
        track->Confidence += 1.0f;
}

// Compares this frame's cepstrum with the stored one and then updates the store. Memory needs 13
// entries; 1 to 12 are kept already weighted, which is why the new coefficients are weighted
// before the difference is taken.
void CepstralDistance(float gain, const float *predictor, float *memory, float *gainDistance,
                      float *shapeDistance, int order)
{
    float c[13];
    PredictorToCepstrum(gain, predictor, std::min(order, 12), c, 13);
    *gainDistance = std::fabs(memory[0] - c[0]);
    const float *lifter = Tables().Lifter;
    double shape = 0.0;
    for (int n = 1; n <= 12; ++n) {
        c[n] *= lifter[n];
        double d = c[n] - memory[n];
        shape += d * d;
    }
    *shapeDistance = static_cast<float>(shape / 12.0);
    // A clear change of shape replaces the memory outright, while a small one is blended in with a
    // tenth of the old value.
    for (int n = 0; n < 13; ++n)
        memory[n] = *shapeDistance >= 0.05f ? c[n] : 0.9f * c[n] + 0.1f * memory[n];
}

// Returns 1 when the new period looks like twice the tracked one although the sound has hardly
// changed. Period 100 with a smoothed 52 qualifies, as 52 lies between 43.5 and 57.5. Call it
// before UpdatePitchTrack moves the track to the new period, and once per frame, because it
// updates the cepstral memory whatever the answer.
int DecideOctave(const float *params, PitchTrack *track, const float *predictor, int order)
{
    float gainDistance = 0.0f, shape = 0.0f;
    CepstralDistance(params[20], predictor, track->Memory, &gainDistance, &shape, order);
    float period = params[10];
    float half = 0.5f * period;
    float s = track->Smoothed, conf = track->Confidence;
    // The longer the track has held, the larger the spectral change that is tolerated.
    bool shapeOk =
        (shape <= 0.5f && conf >= 3.5f) || (shape <= 0.4f && conf >= 2.5f) || (shape <= 0.1f && conf >= 1.5f);
    return s < period && params[11] >= 0.2f && s > 0.87f * half && s < 1.15f * half && gainDistance <= 2.0f &&
                   shapeOk
               ? 1
               : 0;
}

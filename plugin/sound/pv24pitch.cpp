// PV24 pitch estimator: whitening, decimation to 4000 Hz, normalised
// correlations over three blocks, lag tracking, fine lag and the activity
// detector with hangover.
#include "lpcconv.h"
#include "pv24.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lag arrays are indexed by lag - PV24_MIN_LAG, so index 0 is lag 5 and index 85 is lag 90. The
// three constants depend on each other: 90 - 5 + 1 = 86.
constexpr int PV24_LAGS = 86; // lags 5 .. 90 of the 4000 Hz signal
constexpr int PV24_MIN_LAG = 5;
constexpr int PV24_MAX_LAG = 90;

// Coefficients are ordered by delay, as Pv24Filter expects. The numerator values add up to nearly
// 0, so a constant offset is almost removed.
const float PV24_HIGH_PASS_B[5] = {0.8966984f, -3.584562f, 5.3757277f, -3.584562f, 0.8966984f};
const float PV24_HIGH_PASS_A[5] = {1.0f, -3.7907722f, 5.3968248f, -3.4197028f, 0.8137243f};
// Numerator and denominator both add up to 0.593024, which gives a gain of 1 at zero frequency.
const float PV24_LOW_PASS_B[4] = {0.132096f, 0.164416f, 0.164416f, 0.132096f};
const float PV24_LOW_PASS_A[4] = {1.0f, -1.004576f, 0.75391f, -0.15631f};

// Halves round up, also below zero: 2.5 gives 3 and -2.5 gives -2.
int Round(float x)
{
    return static_cast<int>(std::floor(x + 0.5f));
}

// Best value within each lag's window (first index on ties).
void Pv24SlidingMax(const float *values, const uint8_t *first, const uint8_t *count, float *best, int *where)
{
    for (int i = 0; i < PV24_LAGS; ++i) {
        uint32_t index = 0;
        float value = -1.0f;
        // The index found counts from the start of the window, so first[i] is added back to make
        // where[i] an index into values.
        ArgMaxFloat(values + first[i], count[i], &index, &value);
        best[i] = value;
        where[i] = first[i] + static_cast<int>(index);
    }
}

// Flattens the spectrum in place so that formants disturb the lag search less. One LPC analysis
// covers the frame; its LSFs are blended with those of the last frame, and each block of 60
// samples gets its own filter from the blend.
void Pv24Whiten(float *samples, Pv24PitchState *state)
{
    float windowed[180];
    for (int n = 0; n < 180; ++n)
        windowed[n] = samples[n] * state->LpcWindow[n];
    float r[PV24_LPC_ORDER + 1];
    for (int k = 0; k <= PV24_LPC_ORDER; ++k)
        r[k] = static_cast<float>(DotProduct(windowed, windowed + k, 180 - k));
    float poly[PV24_LPC_ORDER + 1];
    LevinsonDurbin(r, PV24_LPC_ORDER, poly, nullptr);
    PowerSeries(poly, poly, PV24_LPC_ORDER, 0.9921875f);
    float lsf[PV24_LPC_ORDER];
    LpcToLsf(poly, PV24_LPC_ORDER, static_cast<float>(PV24_RATE), lsf);
    // Gamma shapes the numerator alone. One pair of neighbouring LSFs closer than 64 Hz, the mark
    // of a sharp resonance, is enough to lower it for all three blocks.
    float gamma = 0.9921875f;
    for (int k = 1; k < PV24_LPC_ORDER; ++k)
        if (lsf[k] - lsf[k - 1] < 64.0f)
            gamma = 0.98828125f;
    for (int block = 0; block < 3; ++block) {
        // Weights run 1/3, 2/3, 1, so the last block uses the new LSFs unblended and the next
        // frame can start from them.
        float weight = static_cast<float>(block + 1) / 3.0f;
        float mixed[PV24_LPC_ORDER];
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            mixed[k] = state->PreviousLsf[k] + (lsf[k] - state->PreviousLsf[k]) * weight;
        float a[PV24_LPC_ORDER + 1];
        LsfToLpc(mixed, PV24_LPC_ORDER, 1.0f / PV24_RATE, a);
        float numerator[PV24_LPC_ORDER + 1];
        float denominator[PV24_LPC_ORDER + 1];
        PowerSeries(a, numerator, PV24_LPC_ORDER, gamma);
        PowerSeries(a, denominator, PV24_LPC_ORDER, 0.8f);
        // WhitenMemory carries on across blocks and frames, so a change of coefficients does not
        // restart the filter.
        Pv24Filter(samples + 60 * block, 60, numerator, denominator, PV24_LPC_ORDER, state->WhitenMemory);
    }
    std::memcpy(state->PreviousLsf, lsf, sizeof lsf);
}

// Normalised correlations of the three 30-sample blocks of x (90 new values
// preceded by 90 older ones) at lags 5 .. 90.
void Pv24LagCorrelations(float *buffer, const Pv24PitchState *state, float *rho)
{
    // Fades in the older half: the factor is 0.58 at n = 0 and would reach 1.0 at n = 90, where
    // the new samples begin unscaled.
    for (int n = 0; n < 90; ++n)
        buffer[n] *= 0.58f + 0.004666667f * static_cast<float>(n);
    // x[-90] is the start of buffer, which is just as far back as block 0 reaches at lag 90.
    const float *x = buffer + 90;
    float c[3][PV24_LAGS];
    for (int b = 0; b < 3; ++b)
        for (int lag = PV24_MIN_LAG; lag <= PV24_MAX_LAG; ++lag)
            c[b][lag - PV24_MIN_LAG] = static_cast<float>(DotProduct(x + 30 * b, x + 30 * b - lag, 30));
    // e[k] is the energy of the 30 samples that start at x[60 - k]. Blocks 2, 1 and 0 are
    // therefore e[0], e[30] and e[60], and e[150] starts at the oldest sample.
    float e[151];
    double running = 0.0;
    for (int n = 0; n < 30; ++n)
        running += static_cast<double>(x[60 + n]) * x[60 + n];
    e[0] = static_cast<float>(std::max(running, 0.0));
    for (int k = 1; k <= 150; ++k) {
        // The window slides back by one sample: at k = 1 it takes in x[59] and drops x[89].
        // Rounding could push the running sum slightly below zero, hence the clamp.
        float entering = x[60 - k];
        float leaving = x[60 - k + 30];
        running += static_cast<double>(entering) * entering - static_cast<double>(leaving) * leaving;
        if (running < 0.0)
            running = 0.0;
        e[k] = static_cast<float>(running);
    }
    float total = e[0] + e[30] + e[60];
    // The middle block is the reference unless it has less than half the energy of the last one,
    // as at an onset; then the last block takes over.
    int reference = e[30] < 0.5f * e[0] ? 2 : 1;
    float corr[PV24_LAGS];
    float energy[PV24_LAGS];
    for (int i = 0; i < PV24_LAGS; ++i) {
        corr[i] = c[reference][i];
        energy[i] = e[60 - 30 * reference + i + PV24_MIN_LAG];
    }
    for (int b = 0; b < 3; ++b) {
        // With reference 1 both other blocks contribute; with reference 2 only block 1 does.
        if (b == reference || (reference == 2 && b == 0))
            continue;
        float best[PV24_LAGS];
        int where[PV24_LAGS];
        // The other blocks may use a lag near i instead of i itself, so a pitch that drifts within
        // the frame still adds up to one peak.
        Pv24SlidingMax(c[b], state->BlockFirst, state->BlockCount, best, where);
        for (int i = 0; i < PV24_LAGS; ++i) {
            corr[i] += best[i];
            // The energy must belong to the lag this block really used, where[i], not to i.
            energy[i] += e[60 - 30 * b + where[i] + PV24_MIN_LAG];
        }
    }
    float largest = 0.0f;
    for (int i = 0; i < PV24_LAGS; ++i)
        largest = std::max(largest, energy[i]);
    // Delays with little energy would otherwise get inflated correlations. The 1e-6 keeps the
    // division defined for silence.
    float floorValue = 0.25f * largest + 1e-6f;
    for (int i = 0; i < PV24_LAGS; ++i) {
        energy[i] = std::max(energy[i], floorValue);
        rho[i] = corr[i] / std::sqrt(total * energy[i] + 1e-6f);
    }
    float original[PV24_LAGS];
    std::memcpy(original, rho, sizeof original);
    // Indices 1 to 15 are lags 6 to 20, where one step of the lag is a large part of the period
    // and the true peak often falls between samples. The tests read the copy so that a refined
    // value cannot affect its neighbour's test.
    for (int i = 1; i <= 15; ++i) {
        if (original[i] > 0.15f && original[i] > original[i - 1] && original[i] > original[i + 1]) {
            float peak;
            ParabolicPeak(original[i - 1], original[i], original[i + 1], &peak);
            rho[i] = peak;
        }
    }
    for (int i = 0; i < PV24_LAGS; ++i)
        rho[i] *= state->LagWeights[i];
}

// Picks the lag for the frame whose correlations were saved by the previous call; the new rho
// serves as look-ahead. Candidate lag1 continues best into the new frame, candidate lag2 continues
// best from the lag chosen last time.
int Pv24ChooseLag(const float *rho, Pv24PitchState *state)
{
    float *previous = state->PreviousCorrelations;
    float m[PV24_LAGS];
    int where[PV24_LAGS];
    Pv24SlidingMax(rho, state->TrackFirst, state->TrackCount, m, where);
    float s[PV24_LAGS];
    for (int i = 0; i < PV24_LAGS; ++i)
        s[i] = (m[i] + previous[i]) * 0.5f;
    int bestIndex = 0;
    for (int i = 1; i < PV24_LAGS; ++i)
        if (s[i] > s[bestIndex])
            bestIndex = i;
    int lag1 = bestIndex + PV24_MIN_LAG;
    float c1 = s[bestIndex];
    bool multiple = false;
    // A true period also correlates at twice and three times its lag. If either value is below
    // half of c1, the short lag is doubted and the best lag beyond the triple is taken. For lag1 =
    // 8 the checks are at 16 and 24, and the search covers 25 to 90.
    if (lag1 < 11) {
        int doubleIndex = 2 * lag1 - PV24_MIN_LAG;
        int tripleIndex = 3 * lag1 - PV24_MIN_LAG;
        if (s[doubleIndex] < 0.5f * c1 || s[tripleIndex] < 0.5f * c1) {
            int found = -1;
            for (int i = tripleIndex + 1; i < PV24_LAGS; ++i)
                if (found < 0 || s[i] > s[found])
                    found = i;
            if (found >= 0) {
                lag1 = found + PV24_MIN_LAG;
                c1 = s[found];
                multiple = true;
            }
        }
    }
    int current = std::clamp(state->CurrentLag, PV24_MIN_LAG, PV24_MAX_LAG) - PV24_MIN_LAG;
    uint32_t j = 0;
    float value = -1.0f;
    ArgMaxFloat(previous + state->TrackFirst[current], state->TrackCount[current], &j, &value);
    int trackIndex = state->TrackFirst[current] + static_cast<int>(j);
    float c2 = (value + state->CurrentCorrelation) * 0.5f;
    int previousIndex = std::clamp(state->PreviousLag, PV24_MIN_LAG, PV24_MAX_LAG) - PV24_MIN_LAG;
    int previousFirst = state->TrackFirst[previousIndex];
    // If the last two lags fit one track, a blend over three frames may raise c2 but not lower it.
    // With values 0.5, 0.8 and 0.9 the mean is 0.65 and the blend 0.705.
    if (current >= previousFirst && current < previousFirst + state->TrackCount[previousIndex]) {
        float blended = 0.4f * value + 0.35f * state->CurrentCorrelation + 0.25f * state->PreviousCorrelation;
        if (blended > c2)
            c2 = blended;
    }
    int lag2 = trackIndex + PV24_MIN_LAG;
    // After lag1 was moved to a longer lag, a weak short lag2 must not bring the doubted one back.
    if (multiple && lag2 < 11 && c2 < 0.5f)
        c2 = -1.0f;
    int chosen = lag1;
    // Favours the shorter lag. With c1 = 0.80, a shorter lag2 wins from c2 = 0.744, while a longer
    // one needs about 0.816.
    if ((lag1 < lag2 && c1 <= 0.98f * c2) || (lag2 <= lag1 && 0.93f * c1 <= c2))
        chosen = lag2;
    state->PreviousLag = state->CurrentLag;
    state->CurrentLag = chosen;
    state->PreviousCorrelation = state->CurrentCorrelation;
    // The value is read from the old correlations, to which the chosen lag belongs, so this has to
    // come before the memcpy replaces them.
    state->CurrentCorrelation = previous[chosen - PV24_MIN_LAG];
    std::memcpy(previous, rho, sizeof(float) * PV24_LAGS);
    return chosen;
}

float Pv24FineLag(int coarse, const float *newSamples, const Pv24PitchState *state, float *correlation,
                  int *bestLag)
{
    // Searches about 10 percent to both sides, at most 4 lags: a coarse lag of 30 gives 27 to 33.
    int d = std::min(Round(0.1f * static_cast<float>(coarse)), 4);
    int low = std::max(coarse - d, PV24_MIN_LAG);
    int high = std::min(coarse + d, PV24_MAX_LAG);
    int length = std::clamp(3 * high, 65, 180);
    float joined[225];
    std::memcpy(joined, state->History, sizeof(float) * 135);
    std::memcpy(joined + 135, newSamples, sizeof(float) * 90);
    float segment[180];
    // The segment is centred on joined[90], the middle of the previous 90 samples, to match the
    // frame Pv24ChooseLag decided on. That centre lies 135 decimated samples before the end of the
    // new data, which is the delay of 270 input samples reported by Pv24EstimatePitch.
    std::memcpy(segment, joined + 90 - length / 2, sizeof(float) * static_cast<size_t>(length));
    RaisedCosineWindow(segment, static_cast<uint32_t>(length), 0.75f, 0.25f);
    float r[PV24_MAX_LAG + 2] = {};
    int best = low;
    for (int lag = low; lag <= high; ++lag) {
        r[lag] = static_cast<float>(DotProduct(segment, segment + lag, static_cast<uint32_t>(length - lag)));
        if (lag == low || r[lag] > r[best])
            best = lag;
    }
    float fine = static_cast<float>(best);
    float rho = r[best];
    // A maximum at the edge of the range has a neighbour that was not computed, so it stays a
    // whole lag.
    if (best > low && best < high) {
        float peak;
        float offset = ParabolicPeak(r[best - 1], r[best], r[best + 1], &peak);
        fine += offset;
        rho = peak;
    }
    uint32_t count = static_cast<uint32_t>(length - best);
    double e1 = DotProduct(segment, segment, count);
    double e2 = DotProduct(segment + best, segment + best, count);
    rho = static_cast<float>(rho * state->LagWeights[best - PV24_MIN_LAG] / std::sqrt(e1 * e2 + 1e-6));
    *correlation = rho;
    *bestLag = best;
    return fine;
}

} // namespace

// Tracks a peak and a noise level in dB and sets the threshold between them. The return value
// includes the hangover; permitOut is a separate, more lenient decision. Correlation c describes
// the previous frame, so it is paired with the stored level p, not with the new one.
uint16_t Pv24DetectActivity(float energy, float c, Pv24PitchState *state, uint16_t *permitOut)
{
    float level = 10.0f * std::log10(std::max(energy, 1e-10f));
    float p = state->PreviousLevel;
    state->PreviousLevel = level;
    if (c > 0.7f) {
        state->Peak -= 0.1125f;
        if (p > state->Peak)
            state->Peak = p;
    }
    // Noise tracking waits for five calls. It then creeps up by about 1 dB per weakly correlated
    // call and drops at once to a lower p, unless p is 10 dB or less.
    if (state->FrameCounter > 4 && c < 0.5f) {
        state->Noise += 0.999999f;
        if (p < state->Noise && p > 10.0f)
            state->Noise = p;
    }
    float snr = 0.85f * state->Snr + 0.1499999f * (state->Peak - state->Noise);
    // Hysteresis: with the starting values (noise 50, snr 20) the threshold is 54 dB after an
    // active frame and 56 dB after an inactive one.
    float threshold = state->Noise + snr * (state->PreviousDecision == 1 ? 0.2f : 0.3f);
    // Keeps the two levels at least 15 dB apart. The threshold is already computed, so this takes
    // effect in the next call.
    if (state->FrameCounter > 4 && snr < 15.0f)
        state->Noise = state->Peak - 15.0f;
    uint16_t decision = (p > threshold || level > threshold) ? 1 : 0;
    uint16_t active = decision;
    if (decision == 0) {
        // The hangover is set once, when speech ends, and is longer for poor snr: 40 at 15 dB, 32
        // at 20 dB, 10 at 35 dB. It is decremented before the test, so 32 gives 31 extra active
        // frames.
        if (state->PreviousDecision == 1) {
            if (snr <= 15.0f)
                state->Hangover = 40;
            else if (snr >= 35.0f)
                state->Hangover = 10;
            else
                state->Hangover = static_cast<uint16_t>(62.5f - 1.5f * snr);
        }
        if (state->Hangover > 0)
            --state->Hangover;
        if (state->Hangover > 0)
            active = 1;
    }
    uint16_t permit = decision;
    if (snr > 10.0f && c > 0.513f)
        permit = 1;
    // The permit outlasts its last cause by up to five calls.
    if (permit == 1) {
        state->PermitCounter = 0;
    } else if (state->PermitCounter < 5) {
        permit = 1;
        ++state->PermitCounter;
    }
    state->FrameCounter = static_cast<uint16_t>(std::min(state->FrameCounter + 1, 5));
    state->PreviousDecision = decision;
    state->Snr = snr;
    *permitOut = permit;
    return active;
}

// Filters in place with order memory values that persist between calls. a[0] is not read and must
// be 1. Memory has to be updated in ascending k, because each slot needs the old value of the
// next.
void Pv24Filter(float *data, int count, const float *b, const float *a, int order, float *memory)
{
    for (int t = 0; t < count; ++t) {
        float x = data[t];
        float y = b[0] * x + memory[0];
        for (int k = 1; k < order; ++k)
            memory[k - 1] = b[k] * x - a[k] * y + memory[k];
        memory[order - 1] = b[order] * x - a[order] * y;
        data[t] = y;
    }
    // A filter that ran away (only on absurd input) restarts from rest.
    for (int k = 0; k < order; ++k)
        if (!std::isfinite(memory[k]))
            std::fill(memory, memory + order, 0.0f);
}

void Pv24HammingWindow(float *out, int length)
{
    if (length == 1) {
        out[0] = 1.0f; // the formula's N - 1 would be 0
        return;
    }
    for (int n = 0; n < length; ++n)
        out[n] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / (length - 1)));
}

// Must run before the first Pv24EstimatePitch. Everything not set below, such as the filter
// memories and the history, starts at zero.
void Pv24PitchInit(Pv24PitchState *state)
{
    std::memset(state, 0, sizeof *state);
    for (int i = 0; i < PV24_LAGS; ++i)
        state->PreviousCorrelations[i] = -1.0f;
    // Spreads the ten LSFs evenly between 0 and 4000 Hz, about 4000 / 11 apart.
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        state->PreviousLsf[k] = 363.6f * static_cast<float>(k + 1);
    state->CurrentLag = 40;
    state->PreviousLag = 40;
    state->CurrentCorrelation = -1.0f;
    state->PreviousCorrelation = -1.0f;
    // The window is lopsided: 135 samples of slow rise, then 45 of fast fall, which puts the
    // weight on the later part of the frame.
    for (int n = 0; n < 135; ++n)
        state->LpcWindow[n] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / 269.0));
    for (int n = 45; n < 90; ++n)
        state->LpcWindow[135 + n - 45] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / 89.0));
    state->LagWeights[0] = 1.0f;
    // The weight falls from 1 at lag 5 to about 0.45 at lag 90, so multiples of the true period
    // lose against it.
    for (int lag = 6; lag <= PV24_MAX_LAG; ++lag)
        state->LagWeights[lag - PV24_MIN_LAG] =
            static_cast<float>(std::pow(5.0, 5.0 / 18.0) / std::pow(static_cast<double>(lag), 5.0 / 18.0));
    for (int i = 0; i < PV24_LAGS; ++i) {
        int lag = i + PV24_MIN_LAG;
        // Windows are clipped to the lag range. For lag 40 the track window covers lags 30 to 50
        // and the narrower block window 34 to 46.
        int d = Round(0.25f * static_cast<float>(lag));
        int first = std::max(i - d, 0);
        state->TrackFirst[i] = static_cast<uint8_t>(first);
        state->TrackCount[i] = static_cast<uint8_t>(std::min(i + d, PV24_LAGS - 1) - first + 1);
        d = Round(0.155f * static_cast<float>(lag));
        first = std::max(i - d, 0);
        state->BlockFirst[i] = static_cast<uint8_t>(first);
        state->BlockCount[i] = static_cast<uint8_t>(std::min(i + d, PV24_LAGS - 1) - first + 1);
    }
    state->PreviousLevel = 50.0f;
    state->Peak = 70.0f;
    state->Noise = 50.0f;
    state->PreviousDecision = 1;
    state->Snr = 20.0f;
    state->FineLag = 40.0f;
    state->FineCorrelation = -1.0f;
}

// Takes 180 samples, overwrites them, and returns the pitch period in input samples. The steps
// share state and must keep their order.
float Pv24EstimatePitch(float *samples, Pv24PitchState *state, float *delay, uint16_t *active,
                        uint16_t *permit)
{
    for (int n = 0; n < 180; ++n)
        samples[n] += 0.1f;
    Pv24Filter(samples, 180, PV24_HIGH_PASS_B, PV24_HIGH_PASS_A, 4, state->HighPassMemory);
    // Energy is measured before whitening, which would change the level the activity detector
    // relies on.
    float energy = static_cast<float>(DotProduct(samples, samples, 180) / 180.0);
    Pv24Whiten(samples, state);
    Pv24Filter(samples, 180, PV24_LOW_PASS_B, PV24_LOW_PASS_A, 3, state->LowPassMemory);
    float decimated[90];
    // The low-pass has to come first, or dropping every second sample would fold high frequencies
    // into the lag search.
    for (int n = 0; n < 90; ++n)
        decimated[n] = samples[2 * n];
    float buffer[180];
    // Works on a copy because Pv24LagCorrelations scales the older half, while Pv24FineLag still
    // needs History unscaled.
    std::memcpy(buffer, state->History + 45, sizeof(float) * 90);
    std::memcpy(buffer + 90, decimated, sizeof decimated);
    float rho[PV24_LAGS];
    Pv24LagCorrelations(buffer, state, rho);
    int coarse = Pv24ChooseLag(rho, state);
    float fineCorrelation = 0.0f;
    int bestLag = coarse;
    float fine = Pv24FineLag(coarse, decimated, state, &fineCorrelation, &bestLag);
    if (state->CurrentCorrelation < fineCorrelation)
        state->CurrentCorrelation = fineCorrelation;
    // Without usable correlation the choice is undone: Pv24ChooseLag moved the former lag to
    // PreviousLag, and it is restored from there.
    if (fineCorrelation <= 0.01f) {
        state->CurrentCorrelation = -1.0f;
        state->CurrentLag = state->PreviousLag;
        fine = static_cast<float>(state->PreviousLag);
    }
    // History may move on only now, after Pv24FineLag has read it. It keeps the last 135 samples:
    // 45 old and 90 new.
    std::memmove(state->History, state->History + 90, sizeof(float) * 45);
    std::memcpy(state->History + 45, decimated, sizeof decimated);
    *delay = 270.0f;
    int weightIndex = std::clamp(Round(fine), PV24_MIN_LAG, PV24_MAX_LAG) - PV24_MIN_LAG;
    // Divides the lag weight out again so that the detector's fixed limits mean the same at short
    // and long lags.
    float unweighted = fineCorrelation / state->LagWeights[weightIndex];
    *active = Pv24DetectActivity(energy, unweighted, state, permit);
    state->FineLag = fine;
    state->FineCorrelation = fineCorrelation;
    // One lag step at 4000 Hz equals two input samples.
    return 2.0f * fine;
}

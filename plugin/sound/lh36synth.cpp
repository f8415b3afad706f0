/*
 * Turns pitch, voicing, log amplitudes and phases into a waveform, LH36_HALF samples at a time.
 * SynthesiseSubframes picks the parameter set for the current time, predicts target phases in mode
 * 2 and calls SynthesiseSubframe, which builds the harmonics and hands them to SynthesiseWaveform.
 * Phase state, tail and random seed carry over between subframes, so these must run once each and
 * in time order. Frequencies are in bins of 1/512 of the sample rate, so a pitch period P puts
 * harmonics 512 / P bins apart.
 */
#include "lh36.h"

#include "harmsynth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float LH36_PI_F = 3.14159265f;
constexpr float LH36_TWO_PI_F = 6.2831855f;
constexpr uint32_t LH36_MAX_COMPONENTS = 100;

const float LH36_LEVEL_THRESHOLDS[5] = {96.0f, 88.0f, 80.0f, 72.0f, 64.0f};
const float LH36_LEVEL_OFFSETS[6] = {3.729856f, 3.662258f, 3.591791f, 3.518056f, 3.440553f, 3.358635f};

// Wraps a phase to within half a turn of zero; 7.0 becomes about 0.717. A non-finite phase becomes
// 0, so it cannot persist in the saved state.
float Reduce(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return x - std::round(x / LH36_TWO_PI_F) * LH36_TWO_PI_F;
}

// Sine and cosine on the 256-step circle.
void GridTrig(float x, float *s, float *c)
{
    const HarmonicTrigTables &trig = HarmonicTrig();
    // The mask also wraps negative steps: -pi / 2 gives -64, which becomes 192.
    long index = std::isfinite(x) ? std::lround(x * 256.0f / LH36_TWO_PI_F) & 255 : 0;
    *s = trig.Sin[index];
    *c = trig.Cos[index];
}

float ReadEnvelope(const float *envelope, float w)
{
    // The upper limit keeps i + 1 at 64 or below, so an envelope needs 65 entries.
    w = std::clamp(w, 0.0f, 63.999f);
    int i = static_cast<int>(w);
    float f = w - static_cast<float>(i);
    return envelope[i] + (envelope[i + 1] - envelope[i]) * f;
}

// Advances the phase over 80 samples at the mean of the old and new spacing; the constant is 2 pi
// / 1024, which includes the halving. At a steady pitch of 64 the step is 80 / 64 turns, about
// 7.854. It must run before PreviousSpacing is overwritten.
float PhaseAdvance(const PhaseSynthesisState *phase, float f0)
{
    return phase->Phase + (f0 + phase->PreviousSpacing) * 0.0061359233f * 80.0f;
}

// The linear phase through the first harmonics' target phases (mode 2).
void FitLinearPhase(PhaseSynthesisState *phase, uint32_t harmonics, float f0, const float *logAmplitude,
                    float *differences, uint32_t n, bool reset, float *p0, float *p1)
{
    uint32_t below = 0;
    while (below < harmonics && static_cast<float>(below + 1) * f0 < 192.0f)
        ++below;
    uint32_t m = std::min(below, n);
    float a[8];
    for (uint32_t k = 0; k < n; ++k)
        a[k] = FastExp2(logAmplitude[k] / 4.0f);
    // Sums phase steps between harmonics one and two apart as weighted vectors, so wrapped phases
    // need no unwrapping first.
    double c1 = 0.0, s1 = 0.0, c2 = 0.0, s2 = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
        for (uint32_t j = i + 1; j < m && j <= i + 2; ++j) {
            double w = static_cast<double>(a[i]) * a[j];
            double c = std::cos(differences[i]) * std::cos(differences[j]) +
                       std::sin(differences[i]) * std::sin(differences[j]);
            double s = std::cos(differences[i]) * std::sin(differences[j]) -
                       std::sin(differences[i]) * std::cos(differences[j]);
            if (j == i + 1) {
                c1 += w * c;
                s1 += w * s;
            } else {
                c2 += w * c;
                s2 += w * s;
            }
        }
    }
    float u1 = static_cast<float>(std::atan2(s1, c1));
    float u2 = static_cast<float>(std::atan2(s2, c2));
    // Moves u2 by whole turns to lie near 2 * u1, then averages the two slope estimates. For a
    // true slope of 2.0, u1 is 2.0 and u2 is about -2.283; one turn brings u2 to 4.0, and the
    // slope comes out as 2.0.
    float slope = (u1 + (LH36_TWO_PI_F * std::round((2.0f * u1 - u2) / LH36_TWO_PI_F) + u2) / 2.0f) / 2.0f;
    double so = 0.0, co = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        float s, c;
        GridTrig(differences[k] - static_cast<float>(k + 1) * slope, &s, &c);
        so += a[k] * s;
        co += a[k] * c;
    }
    float offset = static_cast<float>(std::atan2(so, co));
    // Leaves only the deviation from the fitted line, which the caller adds back to the harmonic
    // phases.
    for (uint32_t k = 0; k < n; ++k)
        differences[k] -= offset + static_cast<float>(k + 1) * slope;
    // Picks corrections that make p1 equal the running phase advance and p0 the previous offset,
    // so the waveform continues without a jump. Later subframes keep the same corrections.
    if (reset) {
        phase->SlopeCorrection = PhaseAdvance(phase, f0) - slope;
        phase->OffsetCorrection = phase->Offset - offset;
    }
    *p0 = offset + phase->OffsetCorrection;
    *p1 = slope + phase->SlopeCorrection;
    phase->Offset = *p0;
}

} // namespace

// Bin 256 maps to about 255.79, and a quarter of that is 63.95, just inside ReadEnvelope's range.
float WarpFrequency(float x)
{
    if (x <= 97.0f)
        return 1.2695313f * x;
    return (-0.0016021729f * x + 1.4023438f) * x + 1.7890625f;
}

// Halving the spacing lowers the log2 amplitude by 0.5, which halves each component's power to
// make up for twice as many components. The offset depends on pitch by strict comparison: a pitch
// of exactly 80 takes entry 3.
float LevelCorrection(float pitch, float spacing)
{
    int i = 0;
    while (i < 5 && !(pitch > LH36_LEVEL_THRESHOLDS[i]))
        ++i;
    return 0.5f * FastLog2(spacing) + LH36_LEVEL_OFFSETS[i] - 5.0453186f;
}

void PredictPhases(const float *setPhases, float *accumulator, float offset, float period, float *out,
                   float timeOffset)
{
    float theta = LH36_TWO_PI_F / period;
    *accumulator += offset * theta;
    float b = timeOffset * theta + *accumulator;
    for (int k = 0; k < 8; ++k)
        out[k] = Reduce(setPhases[k] + static_cast<float>(k + 1) * b);
}

void SynthesiseSubframe(PhaseSynthesisState *phase, uint32_t mode, float *out, const float *phases,
                        float *tail, float pitch, float voicing, const float *logAmplitude,
                        const float *previousLogAmplitude, const float *phaseEnvelope,
                        const float *previousPhaseEnvelope, float ratio, bool reset, uint32_t *seed)
{
    pitch = std::clamp(std::isfinite(pitch) ? pitch : 100.0f, 8.0f, 160.0f);
    float f0 = 512.0f / pitch;
    uint32_t harmonics = static_cast<uint32_t>(pitch / 2.0f);
    // Drops a top harmonic that lands on bin 256: pitch 64 gives 32 harmonics 8 bins apart, and 32
    // * 8 is 256, so 31 remain.
    if (std::lround(static_cast<float>(harmonics) * f0) >= 256)
        --harmonics;
    harmonics = std::clamp<uint32_t>(harmonics, 1, LH36_MAX_COMPONENTS);
    float edge = voicing * 256.0f;
    uint32_t n = 0;
    float cutoff = edge;
    if (mode == 2) {
        n = std::min<uint32_t>(harmonics, 8);
        // Harmonics with target phases count as voiced however low the voicing is.
        cutoff = std::max(edge, (static_cast<float>(n) + 0.5f) * f0);
    }
    // Unvoiced bands are filled with several components per harmonic. At pitch 64 and voicing 0.5,
    // 31 harmonics give density 3, 93 components and 16 voiced harmonics. The integer division
    // keeps the total within the arrays.
    uint32_t density = edge >= 256.0f ? 1 : std::max<uint32_t>(LH36_MAX_COMPONENTS / harmonics, 1);
    uint32_t components = harmonics * density;
    float spacing = f0 / static_cast<float>(density);
    uint32_t voiced =
        std::min<uint32_t>(static_cast<uint32_t>(std::max(cutoff * pitch / 512.0f, 0.0f)), harmonics);
    float level = LevelCorrection(pitch, spacing);

    float amplitude[LH36_MAX_COMPONENTS];
    float harmonicPhase[LH36_MAX_COMPONENTS];
    for (uint32_t k = 1; k <= harmonics; ++k) {
        float w = WarpFrequency(static_cast<float>(k) * f0) / 4.0f;
        float current = ReadEnvelope(logAmplitude, w);
        float previous = ReadEnvelope(previousLogAmplitude, w);
        float a = previous + (current - previous) * ratio;
        float currentPhase = ReadEnvelope(phaseEnvelope, w);
        float previousPhase = ReadEnvelope(previousPhaseEnvelope, w);
        harmonicPhase[k - 1] = previousPhase + (currentPhase - previousPhase) * ratio;
        amplitude[k - 1] = k - 1 >= voiced ? a + level : a;
    }

    float p0, p1;
    if (mode == 2) {
        float differences[8];
        for (uint32_t k = 0; k < n; ++k)
            differences[k] = phases[k] - harmonicPhase[k];
        FitLinearPhase(phase, harmonics, f0, amplitude, differences, n, reset, &p0, &p1);
        for (uint32_t k = 0; k < n; ++k)
            harmonicPhase[k] += differences[k];
    } else {
        p1 = PhaseAdvance(phase, f0);
        p0 = phase->Offset;
    }
    // Whole turns can be dropped because each harmonic multiplies p1 by an integer.
    p1 = Reduce(p1);
    phase->Phase = p1;
    phase->PreviousSpacing = f0;
    for (uint32_t k = 1; k <= harmonics; ++k)
        harmonicPhase[k - 1] += p0 + static_cast<float>(k) * p1;
    // Unvoiced and untransmitted harmonics get a dispersion that grows with frequency.
    uint32_t d = static_cast<uint32_t>(0.1875f * pitch);
    float dispersion = 1.0f / LH36_PI_F;
    // Adds the steps for harmonics the loop skips, so the dispersion at a given harmonic does not
    // depend on n.
    if (d < n)
        dispersion += static_cast<float>(n - d) / (20.0f * LH36_PI_F);
    for (uint32_t k = n; k < harmonics; ++k) {
        if (k >= d)
            dispersion += 1.0f / (20.0f * LH36_PI_F);
        if (k % 2 == 0)
            harmonicPhase[k] += dispersion;
    }
    for (uint32_t k = 0; k < harmonics; ++k)
        amplitude[k] = FastExp2(amplitude[k]);

    // Slot j stands for frequency (j + 1) * spacing. A voiced harmonic uses only the last slot of
    // its group, exactly at its own frequency, and the others stay silent; an unvoiced one fills
    // the whole group.
    float denseAmplitude[LH36_MAX_COMPONENTS] = {};
    float densePhase[LH36_MAX_COMPONENTS] = {};
    for (uint32_t k = 0; k < harmonics; ++k) {
        if (k < voiced) {
            denseAmplitude[(k + 1) * density - 1] = amplitude[k];
            densePhase[(k + 1) * density - 1] = harmonicPhase[k];
        } else {
            for (uint32_t j = k * density; j < (k + 1) * density; ++j) {
                denseAmplitude[j] = amplitude[k];
                densePhase[j] = harmonicPhase[k];
            }
        }
    }
    // A Park-Miller value is below 2^31, so the phase falls between 0 and 2 pi. Each component
    // draws once, which moves the seed for later subframes.
    for (uint32_t j = voiced * density; j < components; ++j)
        densePhase[j] = static_cast<float>(ParkMillerRandom(seed)) * LH36_PI_F / 1073741824.0f;
    SynthesiseWaveform(denseAmplitude, spacing, densePhase, components, LH36_HALF, out, tail);
}

void SynthesiseSubframes(LH36DecoderState *state, const float *params, float *out, const float *logAmplitude,
                         const float *phaseEnvelope, uint32_t *produced)
{
    *produced = 0;
    float frameTime = state->Scale * static_cast<float>(LH36_FRAME);
    for (int slot = 0; slot < 2; ++slot) {
        if (state->Time > frameTime)
            break;
        float ratio = state->Time / frameTime;
        int set;
        float pitch, voicing, neighbour, timeOffset;
        const float *setPhases;
        if (ratio < 0.25f) {
            set = 0;
            pitch = state->PreviousEnd[0];
            voicing = state->PreviousEnd[1];
            setPhases = state->PreviousEnd + 2;
            neighbour = state->PreviousMidPitch;
            timeOffset = state->SkipRun != 0 ? static_cast<float>(state->SkipRun - 1) * LH36_FRAME : 0.0f;
        } else {
            set = ratio < 0.75f ? 1 : 2;
            pitch = set == 1 ? params[0] : params[10];
            voicing = set == 1 ? params[1] : params[11];
            setPhases = set == 1 ? params + 2 : params + 12;
            neighbour = set == 1 ? state->PreviousEnd[0] : params[0];
            timeOffset = static_cast<float>(state->SkipRun) * LH36_FRAME;
        }
        // The reset waits for the first slot that uses the new frame's parameters and is then used
        // up.
        bool reset = false;
        if (set != 0 && state->PhaseReset != 0) {
            reset = true;
            state->PhaseReset = 0;
        }
        float offset = 0.0f;
        float predictionPitch = pitch;
        // A set used before moves on by 80 samples. A first use whose preceding set was skipped
        // steps back 80 samples at the neighbouring pitch instead.
        if (state->Counters[set] > 0)
            offset = 80.0f;
        else if (set > 0 && state->Counters[set - 1] == 0) {
            offset = -80.0f;
            predictionPitch = neighbour;
        }
        ++state->Counters[set];
        if (set != state->LastSet)
            state->Accumulator = 0.0f;
        state->LastSet = set;
        uint32_t mode = state->ActiveLayer;
        // Once in mode 1, mode 2 has to wait for a slot with voicing of 0.125 or less, because the
        // mode saved below stays 1 until then.
        if (mode == 2 && state->Mode == 1 && voicing > 0.125f)
            mode = 1;
        float targets[8] = {};
        if (mode == 2)
            PredictPhases(setPhases, &state->Accumulator, offset,
                          std::clamp(std::isfinite(predictionPitch) ? predictionPitch : 100.0f, 8.0f, 160.0f),
                          targets, timeOffset);
        SynthesiseSubframe(&state->Phase, mode, out + *produced, targets, state->Tail, pitch, voicing,
                           logAmplitude, state->PreviousLogAmplitude, phaseEnvelope,
                           state->PreviousPhaseEnvelope, ratio, reset, &state->Seed);
        *produced += LH36_HALF;
        state->Time += static_cast<float>(LH36_HALF);
        state->Mode = mode;
    }
    // Carries the overshoot into the next frame: a time of 200 against a frame time of 160 leaves
    // 40.
    if (state->Time > frameTime) {
        state->NewFrame = 1;
        state->Time -= frameTime;
    }
}

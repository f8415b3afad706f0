/*
 * Analyses one frame of speech into a float parameter array, quantises that array into integer
 * field indices, and holds the matching inverse quantisers. LH36AnalyseFrame fills the array from
 * the samples and the stored history. LH36QuantiseBase must follow it, since it replaces pitch,
 * voicing and gain with their decoded values, and LH36QuantiseEnhancement then measures phase
 * errors and angle corrections against those values. The state keeps the previous raw pitch and
 * voicing for analysis and the previous quantised ones for quantisation, so frames must arrive in
 * order.
 */
#include "lh36.h"

#include "harmsynth.h"
#include "lh36quant.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Bits per base field: pitch, gain, voicing, twelve angles, then two single bits that
// LH36QuantiseBase sets to zero. They add up to 64 bits, the 8 bytes of a layer, so widening one
// field means narrowing another.
const uint8_t LH36_BASE_WIDTHS[LH36_BASE_FIELDS] = {8, 6, 4, 5, 5, 5, 4, 5, 3, 5, 2, 5, 0, 5, 0, 1, 1};
// Two refinement indices, eight phase fields of 7 bits, and two single bits written as zero: 3 + 3
// + 56 + 2 = 64 bits.
const uint8_t LH36_ENHANCEMENT_WIDTHS[LH36_ENHANCEMENT_FIELDS] = {3, 3, 7, 7, 7, 7, 7, 7, 7, 7, 1, 1};

const float LH36_GAINS[64] = {
    -2.67846f, -1.82271f, -1.38369f, -1.07364f, -0.759582f, -0.469168f, -0.19299f, 0.096286f,
    0.337326f, 0.550463f, 0.748681f, 0.963381f, 1.18783f,   1.41105f,   1.66342f,  1.92636f,
    2.17184f,  2.35179f,  2.51695f,  2.68694f,  2.8492f,    3.01649f,   3.19497f,  3.38501f,
    3.58137f,  3.77196f,  3.94384f,  4.11868f,  4.29663f,   4.46571f,   4.63385f,  4.82289f,
    4.98618f,  5.16135f,  5.32685f,  5.50572f,  5.67096f,   5.83482f,   6.0048f,   6.16156f,
    6.3285f,   6.49119f,  6.65538f,  6.83138f,  7.00664f,   7.18812f,   7.36403f,  7.55061f,
    7.72882f,  7.90829f,  8.08599f,  8.26837f,  8.458f,     8.65226f,   8.87193f,  9.10383f,
    9.33999f,  9.58908f,  9.85761f,  10.1507f,  10.4538f,   10.8127f,   11.2283f,  11.726f};

const float LH36_VOICING_LEVELS[8] = {0.0f, 0.143f, 0.286f, 0.429f, 0.571f, 0.714f, 0.857f, 1.0f};

// 48 pairs of phase error magnitude and end-of-frame phase in radians, addressed by codes 16 to
// 63. The sign of the error travels separately.
const float LH36_PHASE_CODEBOOK[96] = {
    0.44099f, 4.4514f, 0.43456f, 1.5677f,  0.47965f, 5.5283f,  0.94758f, 3.5908f,  0.62318f, 0.66538f,
    0.42208f, 2.742f,  0.426f,   6.0344f,  0.42822f, 5.0094f,  0.44397f, 2.1574f,  0.46014f, 3.9117f,
    0.91651f, 5.977f,  0.92803f, 4.2213f,  0.41453f, 3.3373f,  0.39459f, 1.0817f,  0.84235f, 3.0313f,
    0.49765f, 0.2292f, 1.4977f,  5.9869f,  2.8033f,  4.6465f,  1.4129f,  3.0809f,  1.9374f,  1.5729f,
    0.99389f, 5.3885f, 1.9818f,  3.4147f,  0.896f,   1.8597f,  1.359f,   0.82786f, 2.1731f,  4.9738f,
    2.717f,   3.0643f, 1.5257f,  2.1722f,  2.6991f,  0.30872f, 0.94012f, 4.8307f,  2.2411f,  2.1619f,
    0.88431f, 1.2132f, 1.1156f,  0.28908f, 2.1221f,  5.8811f,  2.7237f,  5.3642f,  1.5123f,  3.8901f,
    2.7559f,  1.6362f, 1.5841f,  5.2866f,  2.1166f,  4.2181f,  1.0006f,  2.4714f,  2.0798f,  0.92074f,
    2.7893f,  5.9948f, 2.7676f,  3.8334f,  1.9788f,  2.7486f,  2.7956f,  0.98844f, 1.4913f,  4.5862f,
    2.8408f,  2.3857f, 1.3698f,  1.4553f,  1.8511f,  0.27877f};

// A permutation of 0 to 31, which is what makes PositionOf an exact inverse: position 1 holds code
// 16, and code 1 sits at position 2.
const uint8_t LH36_CODE_MAP_LOW[32] = {0,  16, 1,  17, 2,  3,  4,  5,  18, 19, 6,  20, 7,  21, 8,  9,
                                       22, 23, 10, 24, 11, 25, 12, 13, 26, 27, 28, 29, 14, 30, 15, 31};

// Refinement of the errors of angles 9-10 and 11-12. Entry 0 of each book is
// exactly zero ("no change"): the nearest-entry search then never leaves a
// pair further from its unquantised angles than the base layer did, even when
// that error is already tiny.
const float LH36_REFINE_A[16] = {0.0f,       0.0f,       -0.052339f, -1e-05f,   -0.024635f, -0.048779f,
                                 -0.015182f, -0.011979f, 0.042617f,  0.002844f, -0.020211f, 0.031112f,
                                 0.02164f,   0.042246f,  0.020281f,  -0.03209f};
const float LH36_REFINE_B[16] = {0.0f,       0.0f,       0.016099f,  0.051439f,  0.057398f,  0.008813f,
                                 0.017065f,  0.011489f,  0.026144f,  -0.028814f, -0.044614f, -0.00749f,
                                 -0.014048f, -0.042063f, -0.022506f, 0.028976f};

constexpr float LH36_TWO_PI = 6.2831855f;
// Errors smaller than this are decoded as zero, and the bits saved give the end phase a uniform
// 32-level grid instead of a codebook pair.
constexpr float LH36_PHASE_THRESHOLD = 0.217237f;

// The mask lets callers pass a whole 7-bit phase field, because the sign in bit 6 is dropped here.
uint8_t CodeAt(uint32_t position)
{
    position &= 63;
    return position < 32 ? LH36_CODE_MAP_LOW[position] : static_cast<uint8_t>(position);
}

uint32_t PositionOf(uint32_t code)
{
    if (code >= 32)
        return code & 63;
    for (uint32_t p = 0; p < 32; ++p)
        if (LH36_CODE_MAP_LOW[p] == code)
            return p;
    return 0;
}

// Phase advance of the fundamental over 80 samples, taking the mean of the mid-frame and end-frame
// frequencies. With both periods at 80 it is (6.4 + 6.4) * 0.49087 = 6.283, one full turn. Neither
// period may be zero, and both sides of the codec must use the decoded periods to get the same
// step.
float PhaseStep(const float *params)
{
    return (512.0f / params[0] + 512.0f / params[10]) * 0.49087387f;
}

bool LayerSupported(uint32_t supported, uint32_t layer)
{
    // Layers count from 1 and use bit layer - 1 of the mask. The range test comes first so that
    // layer 0 never reaches the shift.
    return layer >= 1 && layer <= 2 && ((supported >> (layer - 1)) & 1u) != 0;
}

// Phases of the first eight harmonics of the windowed mid-frame segment.
void MidPhases(const float *window, uint32_t length, float period, float *phases)
{
    const HarmonicTrigTables &trig = HarmonicTrig();
    // Phases are measured relative to the middle of the window, so they don't depend on its
    // pitch-dependent length.
    double centre = (static_cast<double>(length) - 1.0) / 2.0;
    for (int h = 1; h <= 8; ++h) {
        double re = 0.0, im = 0.0;
        for (uint32_t n = 0; n < length; ++n) {
            double turns = h * (static_cast<double>(n) - centre) / period;
            // The table holds one turn in 256 steps, and the mask also folds negative angles: 20
            // samples before the centre at period 80 is -0.25 turns, or -64, which becomes 192.
            long index = std::lround(256.0 * turns) & 255;
            re += window[n] * trig.Cos[index];
            im -= window[n] * trig.Sin[index];
        }
        float phase = static_cast<float>(std::atan2(im, re));
        if (phase < 0.0f)
            phase += LH36_TWO_PI;
        phases[h - 1] = phase;
    }
}

} // namespace

const uint8_t *Lh36BaseWidths()
{
    return LH36_BASE_WIDTHS;
}

const uint8_t *Lh36EnhancementWidths()
{
    return LH36_ENHANCEMENT_WIDTHS;
}

// Returns 0 on success. On failure it returns 1, releases whatever was already made and leaves the
// caller's pointer null. A null params is allowed: no variables or hook are registered, and
// PostEncode stays null.
int LH36EncoderCreate(LH36EncoderState **state, CodecParamList *params)
{
    *state = nullptr;
    LH36EncoderState *made = new (std::nothrow) LH36EncoderState{};
    if (made == nullptr)
        return 1;
    made->SupportedLayers = 1;
    made->ActiveLayer = 1;
    made->LastLayer = 1;
    // Gives MidPitch a plausible previous period on the first frame, for the raw and the quantised
    // history alike.
    made->LastPitch = 100.0f;
    made->PreviousQuantisedPitch = 100.0f;
    made->Params = params;
    bool ok = SampleRingCreate(&made->History, LH36_HISTORY) == 0 &&
              DcBlockerCreate(&made->DcBlocker, 0.99f) == 0 && PitchEstimatorCreate(&made->Estimator) == 0 &&
              PitchTrackCreate(&made->Track) == 0;
    if (ok && params != nullptr) {
        CodecParamRegistry *r = params->Registry;
        ok = AddVariable(r, &made->Pv, CODEC_VAR_FLOAT, "pv") != nullptr &&
             AddVariable(r, &made->Energy, CODEC_VAR_FLOAT, "energy") != nullptr &&
             (made->PostEncode = AddHook(r, "post encode")) != nullptr;
    }
    if (!ok) {
        LH36EncoderFree(&made);
        return 1;
    }
    *state = made;
    return 0;
}

// Accepts a null or already cleared handle, and clears the caller's pointer so that a second call
// does nothing.
void LH36EncoderFree(LH36EncoderState **state)
{
    if (state == nullptr || *state == nullptr)
        return;
    SampleRingFree(&(*state)->History);
    DcBlockerFree(&(*state)->DcBlocker);
    PitchEstimatorFree(&(*state)->Estimator);
    PitchTrackFree(&(*state)->Track);
    delete *state;
    *state = nullptr;
    FreeFftTables();
}

// Logarithmic grid running downwards: index 0 is a period of about 160 samples and index 255 about
// 8. Period 80 gives (5.07517 - 4.38203) * 85.121 = 59.0, and DequantisePitch(59) returns about
// 80.
uint32_t QuantisePitch(float pitch)
{
    // Written as a negated comparison so that a NaN also becomes 8 instead of reaching the
    // logarithm.
    if (!(pitch >= 8.0f))
        pitch = 8.0f;
    if (pitch > 160.0f)
        pitch = 160.0f;
    long index = std::lround((5.075173854827881 - std::log(static_cast<double>(pitch))) * 85.12109375);
    return static_cast<uint32_t>(std::clamp(index, 0L, 255L));
}

float DequantisePitch(uint32_t index)
{
    return std::exp(5.075174f - 0.01174797f * static_cast<float>(index & 255));
}

uint32_t QuantiseGain(float gain)
{
    return NearestScalar(gain, LH36_GAINS, 64);
}

float DequantiseGain(uint32_t index)
{
    return ScalarEntry(LH36_GAINS, 64, index);
}

// Bits 0 to 2 hold the level of the end voicing. Bit 3 says that the mid voicing is closer to that
// level than to the previous quantised one; a tie leaves it clear. End 0.9, mid 0.8 and previous
// 0.286 give level 6 (0.857) with bit 3 set, so 14.
uint32_t QuantiseVoicing(float end, float mid, float previous)
{
    uint32_t q = NearestScalar(end, LH36_VOICING_LEVELS, 8);
    float level = LH36_VOICING_LEVELS[q];
    bool nearer = (level - mid) * (level - mid) < (previous - mid) * (previous - mid);
    return q | (nearer ? 8u : 0u);
}

// The previous value must be the quantised voicing of the frame before, the same one
// QuantiseVoicing compared with, or the mid voicing drifts apart between encoder and decoder.
void DequantiseVoicing(uint32_t field, float previous, float *end, float *mid)
{
    *end = LH36_VOICING_LEVELS[field & 7];
    *mid = (field & 8) != 0 ? *end : previous;
}

// Predicts each mid-frame phase by stepping back from the end phase, and overwrites params 2 to 9
// with the prediction error. Run it once per frame, after the periods have been replaced by their
// decoded values.
void PhaseErrors(float *params)
{
    float step = PhaseStep(params);
    for (int k = 0; k < 8; ++k) {
        float x = params[12 + k] - static_cast<float>(k + 1) * step - params[2 + k];
        // Subtracting the nearest whole number of turns brings the error to within half a turn of
        // zero, so its magnitude is meaningful to the quantiser.
        params[2 + k] = x - std::round(x / LH36_TWO_PI) * LH36_TWO_PI;
    }
}

void QuantisePhases(const float *params, uint32_t *fields)
{
    for (int k = 0; k < 8; ++k) {
        float e = params[2 + k];
        uint32_t sign = e < 0.0f ? 1u : 0u;
        if (sign)
            e = -e;
        uint32_t code;
        if (e >= LH36_PHASE_THRESHOLD) {
            // Large error: magnitude and end phase are matched together, and the sign takes bit 6
            // of the field.
            float point[2] = {e, params[12 + k]};
            code = 16 + NearestPair(point, LH36_PHASE_CODEBOOK, 48);
        } else {
            // Small error: only the end phase is coded, in steps of 1/32 turn. Phase 1.0 gives
            // floor(4.11 + 0.5) = 4, which decodes to 4 * 0.19635 + 0.1927 = 0.978. A phase near
            // zero gives -1, which wraps to level 31.
            int u = static_cast<int>(std::floor((params[12 + k] - 0.1927f) * 5.092958f + 0.5f));
            if (u < 0)
                u += 32;
            u &= 31;
            // No error sign is needed here, so the sign bit carries the lowest bit of the level.
            // Level 4 becomes sign 0 and code 2, stored at position 4.
            sign = static_cast<uint32_t>(u) & 1u;
            code = static_cast<uint32_t>(u) >> 1;
        }
        fields[k] = PositionOf(code) + 64 * sign;
    }
}

// Inverse of PhaseErrors and QuantisePhases together. It reads the periods in params 0 and 10, so
// these must be decoded first, and it writes end phases to 12 to 19 and mid phases to 2 to 9.
void DequantisePhases(const uint32_t *fields, float *params)
{
    float step = PhaseStep(params);
    for (int k = 0; k < 8; ++k) {
        uint32_t code = CodeAt(fields[k]);
        uint32_t sign = (fields[k] >> 6) & 1u;
        float error = 0.0f;
        if (code >= 16) {
            error = LH36_PHASE_CODEBOOK[2 * (code - 16)];
            params[12 + k] = LH36_PHASE_CODEBOOK[2 * (code - 16) + 1];
            if (sign)
                error = -error;
        } else {
            float phase = static_cast<float>(sign + 2 * code) * 0.19634955f + 0.1927f;
            if (phase >= LH36_TWO_PI)
                phase -= LH36_TWO_PI;
            params[12 + k] = phase;
        }
        float mid = params[12 + k] - static_cast<float>(k + 1) * step - error;
        // Bounded: the step is at most a few hundred radians for the shortest periods.
        if (mid < 0.0f)
            mid += std::ceil(-mid / LH36_TWO_PI) * LH36_TWO_PI;
        params[2 + k] = mid;
    }
}

// The errors are the angles LH36QuantiseBase copied before quantising, minus the angles as they
// now stand. Only the last four of the twelve are refined.
void QuantiseRefinement(const float *params, uint32_t *fields)
{
    float a[2] = {params[41] - params[29], params[42] - params[30]};
    float b[2] = {params[43] - params[31], params[44] - params[32]};
    fields[0] = NearestPair(a, LH36_REFINE_A, 8);
    fields[1] = NearestPair(b, LH36_REFINE_B, 8);
}

// Adds the corrections in place, so applying it twice to the same frame would double them.
void ApplyRefinement(const uint32_t *fields, float *params)
{
    float a[2], b[2];
    PairEntry(fields[0], LH36_REFINE_A, 8, a);
    PairEntry(fields[1], LH36_REFINE_B, 8, b);
    params[29] += a[0];
    params[30] += a[1];
    params[31] += b[0];
    params[32] += b[1];
}

// Looks for the point in the lookahead where the lag-one correlation of the signal changes most,
// and returns how far to move the analysis window away from it, within 40 samples either way. The
// running averages continue from frame to frame, so call it once per frame.
int32_t FindWindowShift(WindowShiftState &state, const SampleRing *history, uint32_t length)
{
    float x[161];
    SampleRingRead(history, LH36_LOOKAHEAD, 161, x);
    float bestF = 1.0f, bestD = 0.16f;
    // The last transition now lies 160 samples further back, so a new one must be at least 10
    // samples after it: 156 last time allows 6 and later now.
    int32_t from = state.Transition - 150;
    int32_t transition = 0;
    for (int32_t t = 0; t < 160; t += 2) {
        float x0 = x[t], x1 = x[t + 1];
        uint32_t previous = state.Slot;
        state.Slot = (state.Slot + 1) & 3;
        float e = 0.96899414f * state.Energy[previous] + 0.03100586f * x0 * x0;
        float r = 0.96899414f * state.Product[previous] + 0.03100586f * x0 * x1;
        // d / f is the change between the current ratio of product to energy and the same ratio
        // over the preceding four steps. The sums are therefore updated only after this line.
        float d = std::fabs(r * state.SumEnergy - e * state.SumProduct);
        float f = state.SumEnergy * e;
        // Slot has already moved on to the oldest of the four entries, which leaves the sum as the
        // new one enters.
        state.SumEnergy += e - state.Energy[state.Slot];
        state.SumProduct += r - state.Product[state.Slot];
        state.Energy[state.Slot] = e;
        state.Product[state.Slot] = r;
        // Compares d / f with the best ratio so far by cross-multiplying, which avoids dividing by
        // zero energy in silence. The starting ratio of 0.16 is the smallest change that counts.
        if (t >= from && f * bestD < d * bestF) {
            transition = t;
            bestD = d;
            bestF = f;
        }
    }
    state.Transition = transition;
    int32_t h = LH36_LOOKAHEAD - static_cast<int32_t>(length / 2);
    // A transition in the first half moves the window back, a later one moves it forward. With h =
    // 40, a transition at 40 gives -20 and one at 120 gives +20. When none was found, transition
    // is 0 and so is the shift.
    if (transition < 81)
        return std::max(-static_cast<int32_t>(std::lround(transition * h / 80.0)), -40);
    return std::min(static_cast<int32_t>(std::lround((160 - transition) * h / 80.0)), 40);
}

// Similar voicings are averaged. Otherwise a strong mid correlation scales the larger voicing and
// a weak one the smaller, each relative to the correlation at its own end. Previous 0.2, end 0.8,
// end correlation 0.8 and mid correlation 0.6 give 0.8 * 0.6 / 0.8 = 0.6.
float MidVoicing(float previousPv, float endVoicing, float endCorrelation, float midCorrelation,
                 float *storedCorrelation)
{
    // Floors the divisors, since a correlation can be close to zero or negative.
    float cp = std::max(*storedCorrelation, 0.1f);
    float ce = std::max(endCorrelation, 0.1f);
    float result;
    if (std::fabs(endVoicing - previousPv) < 0.15f)
        result = 0.5f * (previousPv + endVoicing);
    else if (midCorrelation >= 0.35f)
        result =
            endVoicing <= previousPv ? previousPv * midCorrelation / cp : endVoicing * midCorrelation / ce;
    else
        result =
            endVoicing <= previousPv ? endVoicing * midCorrelation / ce : previousPv * midCorrelation / cp;
    *storedCorrelation = ce;
    return std::clamp(result, 0.0f, 1.0f);
}

// Fills params for one frame: mid-frame pitch, voicing and phases in 0, 1 and 2 to 9, end-frame
// pitch and voicing in 10 and 11. An unsupported layer returns before params or state is touched.
void LH36AnalyseFrame(const int16_t *samples, LH36EncoderState *state, float *params)
{
    if (!LayerSupported(state->SupportedLayers, state->ActiveLayer))
        return;
    bool phases = state->ActiveLayer == 2;
    float filtered[LH36_FRAME];
    DcBlock(samples, filtered, LH36_FRAME, state->DcBlocker);
    SampleRingWrite(state->History, 0, LH36_FRAME, filtered);

    float segment[291];
    SampleRingRead(state->History, LH36_LOOKAHEAD, 291, segment);
    const float *kaiser = AnalysisWindow();
    double squares = 0.0;
    for (int i = 0; i < 291; ++i) {
        segment[i] *= kaiser[i];
        squares += static_cast<double>(segment[i]) * segment[i];
    }
    // The factor is 1/291, so this is the mean square of the windowed segment.
    state->Energy = static_cast<float>(squares) * 0.0034364262f;
    float work[514];
    ZeroPhaseSpectrum(segment, 291, work, 9);
    params[10] = EstimatePitch(work, state->Estimator);

    uint32_t length = WindowLengthForPitch(params[10]);
    int32_t shift = FindWindowShift(state->Shift, state->History, length);
    float window[272];
    SampleRingRead(state->History, LH36_LOOKAHEAD + shift, length, window);
    ScaleInto(window, length, 2.0f, window);
    HammingWindowScaled(window, length);
    ZeroPhaseSpectrum(window, length, work, 9);
    float re[256], im[256];
    SplitComplex(work, re, im, 256);
    float endCorrelation = 0.0f;
    int doubled = AnalyseHarmonics(state, re, im, params, length, shift, &endCorrelation, phases);

    float p0 = MidPitch(state->LastPitch, params[10], state->Pv, params[11]);
    // The mid-frame search runs at twice the period when the harmonic analysis reports doubling,
    // and the refined result is halved again afterwards.
    if (doubled)
        p0 *= 2.0f;
    uint32_t midLength = WindowLengthForPitch(p0);
    SampleRingRead(state->History, LH36_LOOKAHEAD + LH36_HALF, midLength, window);
    HammingWindowScaled(window, midLength);
    float midCorrelation = 0.0f;
    params[0] = RefinePitch(window, midLength, p0, &midCorrelation, 0.1f);
    if (doubled)
        params[0] *= 0.5f;
    // Uses the window that was just cut for the mid frame, and the final period, so it must stay
    // after the halving.
    if (phases)
        MidPhases(window, midLength, params[0], params + 2);
    params[1] =
        MidVoicing(state->Pv, params[11], endCorrelation, midCorrelation, &state->PreviousCorrelation);

    // The history is updated only now because MidPitch and MidVoicing above still needed the
    // previous frame's values. The hook fires last and sees the state of this frame.
    UpdatePitchTrack(params, state->Track);
    state->LastPitch = params[10];
    state->Pv = params[11];
    state->LastLayer = state->ActiveLayer;
    if (state->PostEncode != nullptr)
        FireHook(state->PostEncode);
}

void LH36QuantiseBase(uint32_t *indices, LH36EncoderState *state, float *params)
{
    // Voicing goes first, as both the mid pitch and the angle quantiser below take its decoded
    // value.
    indices[2] = QuantiseVoicing(params[11], params[1], state->PreviousQuantisedVoicing);
    DequantiseVoicing(indices[2], state->PreviousQuantisedVoicing, &params[11], &params[1]);
    indices[0] = QuantisePitch(params[10]);
    params[10] = DequantisePitch(indices[0]);
    // The mid pitch has no field of its own. It is derived again from decoded values only, so that
    // a decoder can repeat the calculation, and the analysed one is discarded.
    params[0] =
        MidPitch(state->PreviousQuantisedPitch, params[10], state->PreviousQuantisedVoicing, params[11]);
    indices[1] = QuantiseGain(params[20]);
    params[20] = DequantiseGain(indices[1]);
    // Keeps the unquantised angles in 33 to 44 for QuantiseRefinement.
    for (int i = 0; i < 12; ++i)
        params[33 + i] = params[21 + i];
    QuantiseReflectionAngles(params + 21, indices + 3, 12, params[11]);
    indices[15] = 0;
    indices[16] = 0;
    state->PreviousQuantisedVoicing = params[11];
    state->PreviousQuantisedPitch = params[10];
}

// Needs params as LH36QuantiseBase left them. Fields 0 and 1 are the refinement, 2 to 9 the
// phases, and afterwards params 2 to 9 hold phase errors instead of phases.
void LH36QuantiseEnhancement(uint32_t *indices, float *params)
{
    PhaseErrors(params);
    QuantisePhases(params, indices + 2);
    QuantiseRefinement(params, indices);
    indices[10] = 0;
    indices[11] = 0;
}

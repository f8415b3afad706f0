/*
 * Turns the dequantised fields of a frame into a parameter array, and that array into PCM.
 * Background tracking learns gain and angles from unvoiced frames and substitutes them in lost
 * ones; synthesis then builds a spectral envelope from gain and angles. A frame can take several
 * synthesis calls, so pending samples, frame flags and the previous frame's end parameters stay in
 * LH36DecoderState between calls.
 */
#include "lh36.h"

#include "lh36quant.h"
#include "lpcconv.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

const float LH36_BACKGROUND_ANGLES[12] = {-0.1329334f,  0.05232841f,  -0.1199983f,  -0.08337834f,
                                          -0.1486588f,  -0.1050886f,  -0.08690762f, 0.0473017f,
                                          -0.05771337f, -0.08524013f, 0.04383065f,  0.02077087f};

} // namespace

// NaN is caught first because the range tests below are false for it. Clamping before the cast
// keeps the value inside int16; halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int16_t Lh36OutputSample(float x)
{
    if (x != x)
        return 0;
    if (x <= -32768.0f)
        return -32768;
    if (x >= 32767.0f)
        return 32767;
    return static_cast<int16_t>(std::lround(x));
}

int LH36DecoderCreate(LH36DecoderState **state)
{
    *state = nullptr;
    LH36DecoderState *made = new (std::nothrow) LH36DecoderState{};
    if (made == nullptr)
        return 1;
    made->Status = new (std::nothrow) LH36FrameStatus{};
    if (made->Status == nullptr) {
        delete made;
        return 1;
    }
    // A frame lost before any unvoiced one has been tracked is filled from these angles.
    std::copy(LH36_BACKGROUND_ANGLES, LH36_BACKGROUND_ANGLES + 12, made->Status->BackgroundAngles);
    made->Phase.PreviousSpacing = 5.0f;
    made->SupportedLayers = 1;
    made->Mode = 1;
    made->ActiveLayer = 1;
    made->Seed = 1;
    // The encoder starts from a previous pitch of 100 and voicing 0; the
    // mid-frame pitch of the first frame is rebuilt from the same values.
    made->PreviousEnd[0] = 100.0f;
    made->PreviousMidPitch = 100.0f;
    made->RequestedScale = 1.0f;
    made->Scale = 1.0f;
    made->NewFrame = 1;
    made->Time = 80.0f;
    made->LastSet = -1;
    *state = made;
    return 0;
}

void LH36DecoderFree(LH36DecoderState **state)
{
    if (state == nullptr || *state == nullptr)
        return;
    delete (*state)->Status;
    delete *state;
    *state = nullptr;
    FreeFftTables();
}

int SetActiveLayer(LH36DecoderState *state, uint32_t layer)
{
    // Layers count from 1, and the range test must run first to keep the shift at 0 or 1. With
    // SupportedLayers 1, layer 2 is refused; with 3, both pass.
    if (layer < 1 || layer > 2 || ((state->SupportedLayers >> (layer - 1)) & 1u) == 0)
        return 1;
    state->ActiveLayer = layer;
    return 0;
}

void LH36DequantiseBase(const uint32_t *fields, LH36DecoderState *state, float *params)
{
    // Voicing comes first because params[11] feeds both MidPitch and the reflection angles;
    // params[10] must likewise be set before MidPitch reads it.
    DequantiseVoicing(fields[2], state->PreviousEnd[1], &params[11], &params[1]);
    params[10] = DequantisePitch(fields[0]);
    params[0] = MidPitch(state->PreviousEnd[0], params[10], state->PreviousEnd[1], params[11]);
    params[20] = DequantiseGain(fields[1]);
    DequantiseReflectionAngles(fields + 3, params + 21, 12, params[11]);
}

void LH36DequantiseEnhancement(const uint32_t *fields, float *params)
{
    DequantisePhases(fields + 2, params);
    ApplyRefinement(fields, params);
}

void TrackBackground(LH36FrameStatus *status, float *params)
{
    // A lost frame becomes unvoiced background: fixed pitch, zero voicing, and the last tracked
    // gain and angles.
    if (status->Valid == 0) {
        params[20] = status->BackgroundGain;
        params[10] = params[0] = 125.0f;
        params[11] = params[1] = 0.0f;
        std::copy(status->BackgroundAngles, status->BackgroundAngles + 12, params + 21);
    } else if (params[1] == 0.0f && params[11] == 0.0f) {
        std::copy(params + 21, params + 33, status->BackgroundAngles);
        // The gain estimate falls at once but climbs by one small step a frame, so a loud unvoiced
        // frame barely moves it. From 5.0, a frame at 6.0 gives 5.014355 and a frame at 4.0 gives
        // 4.0.
        if (status->BackgroundGain <= params[20])
            status->BackgroundGain += 0.014355f;
        else
            status->BackgroundGain = params[20];
    }
    status->PreviouslyValid = status->Valid;
    // Validity is re-armed here, so a loss has to be flagged afresh for each frame.
    status->Valid = 1;
}

// Undoes that re-arming while a lost frame is still being played out, so its later calls are
// treated as lost too.
void KeepLostState(LH36FrameStatus *status, uint32_t newFrame)
{
    if (newFrame == 0 && status->PreviouslyValid == 0)
        status->Valid = 0;
}

void EnhanceEnvelope(float *logAmplitude, const float *reflection, float gain)
{
    float maximum = 0.0f;
    ArgMaxFloat(logAmplitude, 64, nullptr, &maximum);
    float g = 1.0f;
    // The first coefficient is left out of the product because the reference curve below models it
    // separately, as a one-pole spectrum sampled at five points from 0 to pi.
    for (int i = 1; i < 12; ++i)
        g *= 1.0f - reflection[i] * reflection[i];
    float base = gain - 0.5f * FastLog2(g);
    float k1 = reflection[0];
    float reference[5];
    for (int i = 0; i < 5; ++i)
        reference[i] =
            base - 0.5f * FastLog2(1.0f + k1 * k1 -
                                   2.0f * k1 * std::cos(static_cast<float>(i) * 3.14159265f / 4.0f));
    for (int n = 1; n < 64; ++n) {
        int i = n / 16;
        float r = reference[i] + (reference[i + 1] - reference[i]) * static_cast<float>(n % 16) / 16.0f;
        // Half the distance from the reference is added, widening peaks and valleys, but limited
        // to between -1 and 0.2630344: a bin 1.0 above gains 0.2630344, not 0.5. Below bin 16 the
        // change fades in, so bin 8 gets half.
        float d = std::clamp((logAmplitude[n] - r) / 2.0f, -1.0f, 0.2630344f);
        if (n < 16)
            d *= static_cast<float>(n) / 16.0f;
        logAmplitude[n] += d;
    }
    float raised = 0.0f;
    // Shifting by the difference of the two maxima keeps the peak level as it was before the
    // enhancement.
    ArgMaxFloat(logAmplitude, 64, nullptr, &raised);
    for (int n = 0; n < 64; ++n)
        logAmplitude[n] += maximum - raised;
}

void BuildEnvelope(const float *angles, float gain, float *logAmplitude, float *phase)
{
    float reflection[12];
    SineAll(12, angles, reflection);
    float predictor[13];
    ReflectionToPredictor(reflection, predictor, 12);
    float cepstrum[44];
    PredictorToCepstrum(gain, predictor + 1, 12, cepstrum, 44);
    float work[130] = {};
    work[0] = cepstrum[0];
    for (int k = 1; k < 44; ++k) {
        // The weights are 1 + ln 2 and 1 - ln 2. Their sum, 2, scales the cosine part that becomes
        // log amplitude; their difference, 2 ln 2, scales the sine part, so one transform yields
        // both amplitude and phase.
        work[k] = 1.6931472f * cepstrum[k];
        work[128 - k] = 0.30685282f * cepstrum[k];
    }
    RealFft(work, 7, FFT_FORWARD);
    for (int k = 0; k < 64; ++k) {
        logAmplitude[k] = work[2 * k];
        phase[k] = work[2 * k + 1];
    }
    logAmplitude[64] = logAmplitude[63];
    phase[64] = phase[63];
    EnhanceEnvelope(logAmplitude, reflection, gain);
    // Enhancement has changed entry 63, so its duplicate must be taken again.
    logAmplitude[64] = logAmplitude[63];
}

void LH36SynthesiseCall(LH36DecoderState *state, const float *params, int16_t *samples, uint16_t *count)
{
    // Requests are latched at a frame's start, so changes made midway wait for the next frame.
    // PhaseReset must be worked out before SkipRun is updated: after two marked frames SkipRun is
    // 2, and the next unmarked one sets PhaseReset and clears the run.
    if (state->NewFrame != 0) {
        state->Scale = state->RequestedScale;
        state->ResetInUse = state->ResetRequest;
        state->PhaseReset = state->ResetInUse != 0 || (state->SkipRun != 0 && state->SkipMark == 0) ? 1 : 0;
        state->SkipRun = state->SkipMark != 0 ? state->SkipRun + 1 : 0;
        state->ResetRequest = 0;
        state->SkipMark = 0;
        state->NewFrame = 0;
    }
    // Pending samples must leave first, since synthesis writes its output over the same buffer.
    uint32_t pending = state->PendingCount;
    for (uint32_t i = 0; i < pending; ++i)
        samples[i] = Lh36OutputSample(state->Pending[i]);
    float logAmplitude[LH36_ENVELOPE], phase[LH36_ENVELOPE];
    BuildEnvelope(params + 21, params[20], logAmplitude, phase);
    uint32_t produced = 0;
    SynthesiseSubframes(state, params, state->Pending, logAmplitude, phase, &produced);
    if (pending + produced >= LH36_FRAME) {
        uint32_t used = LH36_FRAME - pending;
        for (uint32_t i = 0; i < used; ++i)
            samples[pending + i] = Lh36OutputSample(state->Pending[i]);
        uint32_t rest = produced - used;
        for (uint32_t i = 0; i < rest; ++i)
            state->Pending[i] = state->Pending[used + i];
        state->PendingCount = rest;
        *count = LH36_FRAME;
    } else {
        // Only reached with nothing pending; kept general so no sample is lost.
        for (uint32_t i = produced; i-- > 0;)
            state->Pending[pending + i] = state->Pending[i];
        for (uint32_t i = 0; i < pending; ++i)
            state->Pending[i] = samples[i];
        state->PendingCount = pending + produced;
        *count = 0;
    }
    // NewFrame was cleared above, so it is set here once synthesis has finished the frame. Until
    // then the previous values must stay, as later calls still start from them; PreviousEnd then
    // supplies the pitch and voicing LH36DequantiseBase reads next.
    if (state->NewFrame != 0) {
        state->Counters[0] = state->Counters[2];
        state->Counters[1] = 0;
        state->Counters[2] = 0;
        std::copy(logAmplitude, logAmplitude + LH36_ENVELOPE, state->PreviousLogAmplitude);
        std::copy(phase, phase + LH36_ENVELOPE, state->PreviousPhaseEnvelope);
        std::copy(params + 10, params + 20, state->PreviousEnd);
        state->PreviousMidPitch = params[0];
    }
}

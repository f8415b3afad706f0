/*
 * Declares the shared state and the steps that carry one frame of 160 samples through a flat array
 * of 45 floats. When encoding, LH36AnalyseFrame fills the array, LH36QuantiseBase turns it into 17
 * fields, and LH36QuantiseEnhancement draws 12 more from the same array, so it runs after the base
 * step. When decoding, the two dequantisers fill the array, TrackBackground works on it,
 * LH36SynthesiseCall makes samples from it, and KeepLostState closes the call. Encoder and decoder
 * each keep their memory between frames in their own state structure, so one state has to see its
 * frames in stream order.
 */
#pragma once
// The per-frame work of the LH36 speech codec: the encoder's analysis and
// quantisers, the decoder's envelope and harmonic synthesis, and the states
// they keep between frames. The codec's entry points are in lh36codec.h.

#include "codecbits.h"
#include "codecparams.h"
#include "lh36pitch.h"
#include "speechprims.h"

#include <cstdint>

// At the codec's rate of 8000 samples a second a frame lasts 20 ms, so the 64 bits of one layer
// cost 3200 bits a second.
constexpr int LH36_FRAME = 160;
constexpr int LH36_HALF = 80;
// Slots 10 to 32 hold the frame end: period in [10], voicing in [11], eight phases in [12..19],
// log2 gain in [20] and the arcsines of twelve reflection coefficients in [21..32].
constexpr int LH36_PARAM_COUNT = 45;
constexpr int LH36_BASE_FIELDS = 17;
constexpr int LH36_ENHANCEMENT_FIELDS = 12;
constexpr int LH36_HISTORY = 371;
// AnalyseHarmonics adds the window shift to this offset when it reads the history ring, so the two
// together choose which samples are analysed.
constexpr int LH36_LOOKAHEAD = 145;
constexpr int LH36_ENVELOPE = 65;

const uint8_t *Lh36BaseWidths();        // 17 field widths, 64 bits in all
const uint8_t *Lh36EnhancementWidths(); // 12 field widths, 64 bits in all

// ---- encoder ----

struct WindowShiftState
{
    float Energy[4];
    float Product[4];
    float SumEnergy;
    float SumProduct;
    uint32_t Slot;
    int32_t Transition;
};

struct LH36EncoderState
{
    SampleRing *History;
    DcBlockerState *DcBlocker;
    // The voicing EstimateVoicing returned last time. It lowers the next frame's threshold, so a
    // voiced stretch is not dropped by a small dip.
    float PreviousDecision;
    PitchEstimatorState *Estimator;
    PitchTrack *Track;
    WindowShiftState Shift;
    float PreviousCorrelation;
    // A bit mask, with bit 0 for the base layer and bit 1 for the enhancement layer.
    uint32_t SupportedLayers;
    uint32_t LastLayer;
    // A layer number, 1 or 2, and not a mask like SupportedLayers. LH36GetEncoderLayers turns 2
    // into the mask 3.
    uint32_t ActiveLayer;
    float Energy;
    // AdjustVoicing reads this as the earlier voicing and LastPitch as the earlier period, to let
    // voicing fade over steady speech.
    float Pv;
    float LastPitch;
    float PreviousQuantisedVoicing;
    float PreviousQuantisedPitch;
    // The same list the codec handle holds and destroys, so the encoder has to be freed before it.
    CodecParamList *Params;
    CodecListNode *PostEncode;
};

int LH36EncoderCreate(LH36EncoderState **state, CodecParamList *params);
void LH36EncoderFree(LH36EncoderState **state);
void LH36AnalyseFrame(const int16_t *samples, LH36EncoderState *state, float *params);
void LH36QuantiseBase(uint32_t *indices, LH36EncoderState *state, float *params);
void LH36QuantiseEnhancement(uint32_t *indices, float *params);

uint32_t QuantisePitch(float pitch);
float DequantisePitch(uint32_t index);
uint32_t QuantiseGain(float gain);
float DequantiseGain(uint32_t index);
// Voicing field from the frame-end and mid voicings and the previous level.
uint32_t QuantiseVoicing(float end, float mid, float previous);
void DequantiseVoicing(uint32_t field, float previous, float *end, float *mid);
void PhaseErrors(float *params);
void QuantisePhases(const float *params, uint32_t *fields);
void DequantisePhases(const uint32_t *fields, float *params);
void QuantiseRefinement(const float *params, uint32_t *fields);
void ApplyRefinement(const uint32_t *fields, float *params);
int32_t FindWindowShift(WindowShiftState &state, const SampleRing *history, uint32_t length);
float MidVoicing(float previousPv, float endVoicing, float endCorrelation, float midCorrelation,
                 float *storedCorrelation);

// Harmonic analysis of the frame end (fills params[10], [11], [20..32] and,
// with phases, [12..19]); returns the doubling flag.
int AnalyseHarmonics(LH36EncoderState *state, const float *re, const float *im, float *params,
                     uint32_t length, int32_t shift, float *correlation, bool phases);
void FindSpectralPeaks(const float *re, const float *im, float *power, float *amplitudes, float *frequencies,
                       uint32_t *count);
uint32_t PickHarmonicPeaks(const float *power, const float *amplitudes, const float *frequencies,
                           uint32_t count, float f0, float *outAmplitudes, float *outFrequencies);
void HarmonicEnvelope(const float *amplitudes, const float *frequencies, uint32_t count, float *envelope,
                      float f0);
void EstimateVoicing(float *previousDecision, const float *envelope, float *pitch, float *voicing,
                     const float *amplitudes, const float *frequencies, uint32_t count);
float VoicingFromMeasure(float lower, float upper, float measure);
float RefineF0(float pitch, const float *weights, const float *spacings, uint32_t count, float *measure);
void InterpolateLogEnvelope(float f0, float *envelope, uint32_t count);
void WarpEnvelope(float *envelope);
float FitEnvelope(float *envelope, int order, float *predictor, float *reflection);
float AdjustVoicing(float correlation, float voicing, float previousPv, float pitch, float previousPitch);

// ---- decoder ----

struct PhaseSynthesisState
{
    float Phase;
    float Offset;
    float OffsetCorrection;
    float SlopeCorrection;
    float PreviousSpacing;
};

struct LH36FrameStatus
{
    // Set to 1 by a successful frame read, and to 0 for a frame declared lost or while no frame
    // has been received.
    uint32_t Valid;
    uint32_t PreviouslyValid;
    float BackgroundGain;
    float BackgroundAngles[12];
    uint32_t Counter;
};

struct LH36DecoderState
{
    LH36FrameStatus *Status;
    // Room for two layers of eight bytes, base first.
    uint8_t FrameBytes[16];
    // Kept between calls because each decode call rebuilds Params from these fields, also when it
    // reads nothing new from the stream.
    uint32_t FieldsBase[LH36_BASE_FIELDS];
    uint32_t FieldsEnhancement[LH36_ENHANCEMENT_FIELDS];
    bool HaveEnhancement;
    bool HaveFrame;
    PhaseSynthesisState Phase;
    float Tail[LH36_HALF];
    float Pending[LH36_FRAME];
    uint32_t PendingCount;
    uint32_t SupportedLayers;
    uint32_t Mode;
    uint32_t ActiveLayer;
    uint32_t Seed;
    float PreviousLogAmplitude[LH36_ENVELOPE];
    float PreviousPhaseEnvelope[LH36_ENVELOPE];
    float PreviousMidPitch;
    float PreviousEnd[10]; // frame-end pitch, voicing and eight phases
    // Takes the caller's time scale, which is limited to 0.5 to 5.0 before it is stored here.
    float RequestedScale;
    float Scale;
    // Nonzero when the current frame is used up, so the next decode call reads another one or uses
    // up a declared loss.
    uint32_t NewFrame;
    float Time;
    float Accumulator;
    int LastSet;
    uint32_t ResetRequest;
    uint32_t ResetInUse;
    uint32_t SkipMark;
    uint32_t SkipRun;
    uint32_t PhaseReset;
    uint32_t Counters[3];
    float Params[LH36_PARAM_COUNT];
    float LastEnergy;
    // Samples made by the last call. At zero the energy level is reported as 0, even though
    // LastEnergy keeps its older value.
    uint16_t LastCount;
};

int LH36DecoderCreate(LH36DecoderState **state);
void LH36DecoderFree(LH36DecoderState **state);
// 0, or 1 when the layer is not supported.
int SetActiveLayer(LH36DecoderState *state, uint32_t layer);
void LH36DequantiseBase(const uint32_t *fields, LH36DecoderState *state, float *params);
void LH36DequantiseEnhancement(const uint32_t *fields, float *params);
void TrackBackground(LH36FrameStatus *status, float *params);
void LH36SynthesiseCall(LH36DecoderState *state, const float *params, int16_t *samples, uint16_t *count);
void KeepLostState(LH36FrameStatus *status, uint32_t newFrame);
// Rounds a synthesised sample to 16 bits, saturating at the ends of the range.
int16_t Lh36OutputSample(float x);
void BuildEnvelope(const float *angles, float gain, float *logAmplitude, float *phase);
void EnhanceEnvelope(float *logAmplitude, const float *reflection, float gain);

float WarpFrequency(float x);
float LevelCorrection(float pitch, float spacing);
void PredictPhases(const float *setPhases, float *accumulator, float offset, float period, float *out,
                   float timeOffset);
void SynthesiseSubframe(PhaseSynthesisState *phase, uint32_t mode, float *out, const float *phases,
                        float *tail, float pitch, float voicing, const float *logAmplitude,
                        const float *previousLogAmplitude, const float *phaseEnvelope,
                        const float *previousPhaseEnvelope, float ratio, bool reset, uint32_t *seed);
void SynthesiseSubframes(LH36DecoderState *state, const float *params, float *out, const float *logAmplitude,
                         const float *phaseEnvelope, uint32_t *produced);

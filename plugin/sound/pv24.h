#pragma once
// The 2400 bit/s speech codec PV24: shared records of its encoder and
// decoder, the frame quantisers, the encoder analysis with its pitch
// estimator and the decoder synthesis. Codec operations are in pv24codec.h.

#include "codecbits.h"
#include "codecparams.h"
#include "speechprims.h"

#include <cstdint>

constexpr int PV24_FRAME_LENGTH = 180;
constexpr int PV24_FRAME_BITS = 54;
constexpr int PV24_MAX_HARMONICS = 90;
constexpr int PV24_LPC_ORDER = 10;
constexpr int PV24_RATE = 8000;

struct Pv24FrameParams
{
    float pv;
    float pitch;
    float resEnergy;
    float lsf[PV24_LPC_ORDER];
    float amplitudes[PV24_MAX_HARMONICS];
    float lpcPoly[PV24_LPC_ORDER + 1];
    float lpc[PV24_LPC_ORDER];
    uint16_t active;
};

// Registers the record's values in a parameter list; 1 when memory runs out.
int Pv24RegisterFrameParams(CodecParamList *list, Pv24FrameParams *params);

struct Pv24QuantState
{
    const float *VoicingTable;
    uint16_t VoicingSize;
    uint16_t VoicingIndex;
    float Pitch;
    uint16_t PitchIndex;
    const float *EnergyTable;
    uint16_t EnergySize;
    uint16_t EnergyIndex;
    const float *LsfCodebooks[PV24_LPC_ORDER];
    uint16_t LsfIndices[PV24_LPC_ORDER];
    const int32_t *LsfHighest;
    CodecParamList *Params;
    CodecListNode *PostQuan;
    CodecListNode *PostUnquan;
};

int Pv24QuantCreate(Pv24QuantState **state, CodecParamList *params);
void Pv24QuantFree(Pv24QuantState **state);
int Pv24Quantise(Pv24QuantState *state, Pv24FrameParams *params);
int Pv24Dequantise(Pv24QuantState *state, Pv24FrameParams *params);
int Pv24PackFrame(const Pv24QuantState *state, uint8_t *buffer, uint16_t *byte, uint8_t *bit, uint16_t size);
int Pv24UnpackFrame(Pv24QuantState *state, const uint8_t *buffer, uint16_t *byte, uint8_t *bit,
                    uint16_t size);

uint16_t Pv24QuantisePitch(float pitch);
float Pv24DequantisePitch(uint16_t index);
uint16_t Pv24QuantiseVoicing(float pv);
uint16_t Pv24QuantiseEnergy(float energy);
float Pv24DequantiseEnergy(uint16_t index);
// Sequential differential search; lsf receives the reconstruction.
void Pv24QuantiseLsf(float *lsf, uint16_t *indices);
void Pv24DequantiseLsf(const uint16_t *indices, float *lsf);
const float *Pv24VoicingTable();
const float *Pv24EnergyTable();
const float *Pv24LsfCodebook(int k);
const int32_t *Pv24LsfHighest();

void LsfToLpc(const float *lsf, int order, float period, float *poly);
// 1 when the roots could not be found and the LSFs were spread evenly.
int LpcToLsf(const float *poly, int order, float rate, float *lsf);
int HarmonicCount(float pitch);
int VoicedHarmonicCount(float pitch, float voicing);

// Pitch estimator.
struct Pv24PitchState
{
    float HighPassMemory[4];
    float LowPassMemory[3];
    float History[135];
    float PreviousCorrelations[86];
    float PreviousLsf[PV24_LPC_ORDER];
    float WhitenMemory[PV24_LPC_ORDER];
    int32_t CurrentLag;
    int32_t PreviousLag;
    float CurrentCorrelation;
    float PreviousCorrelation;
    float LpcWindow[180];
    float LagWeights[86];
    uint8_t TrackFirst[86];
    uint8_t TrackCount[86];
    uint8_t BlockFirst[86];
    uint8_t BlockCount[86];
    float PreviousLevel;
    uint16_t FrameCounter;
    float Peak;
    float Noise;
    uint16_t Hangover;
    uint16_t PermitCounter;
    uint16_t PreviousDecision;
    float Snr;
    // The fine lag and its weighted correlation of the last frame, for the
    // encoder's voicing correction.
    float FineLag;
    float FineCorrelation;
};

void Pv24PitchInit(Pv24PitchState *state);
float Pv24EstimatePitch(float *samples, Pv24PitchState *state, float *delay, uint16_t *active,
                        uint16_t *permit);
// Energy-based speech activity with hangover; returns the activity flag.
uint16_t Pv24DetectActivity(float energy, float correlation, Pv24PitchState *state, uint16_t *permit);
void Pv24Filter(float *data, int count, const float *b, const float *a, int order, float *memory);
// Full symmetric Hamming window 0.54 - 0.46 cos(2 pi n / (N - 1)) of N values.
void Pv24HammingWindow(float *out, int length);

// Encoder analysis.
struct Pv24AnalysisState
{
    SampleRing *Ring;
    DcBlockerState *DcBlocker;
    uint16_t VoicedFlags[PV24_MAX_HARMONICS];
    float BackgroundLevel;
    float PreviousVoicing;
    Pv24PitchState Pitch;
    Pv24FrameParams Frame;
    float Re[256];
    float Im[256];
    float Windows[3][131];
    uint16_t WindowLength;
    float Energy[11];
    float LastPitch;
    float PreviousCorrected;
    CodecParamList *Params;
    CodecListNode *PostEncode;
    CodecListNode *PostCalcResAmps;
};

int Pv24AnalysisCreate(Pv24AnalysisState **state, CodecParamList *params);
void Pv24AnalysisFree(Pv24AnalysisState **state);
void Pv24Analyse(const int16_t *samples, Pv24AnalysisState *state);
// 261 samples for a period above 60, 241 above 43, else 221.
int Pv24AnalysisWindowLength(float pitch);
const float *KaiserShape();
float Pv24RefinePitch(float pitch, const float *re, const float *im, const float *power, int windowLength,
                      float *errors, int *count);
float Pv24HarmonicMatch(float pitch, const float *re, const float *im, int windowLength, int firstBin,
                        int lastBin);
int Pv24HarmonicErrors(float pitch, const float *re, const float *im, const float *power, int windowLength,
                       float *errors);
// Pv24HarmonicErrors with each harmonic's model centred on the nearest bin of
// an ascending peak list (the later one on a tie) and bands of half-width
// min(256 / P, 20) bins; an empty list centres on the harmonic's own bin.
int Pv24PeakHarmonicErrors(float pitch, const float *re, const float *im, const float *power,
                           int windowLength, const uint32_t *peaks, uint32_t peakCount, float *errors);
// Scales a stored half window (ceil(length / 2) values) so that the whole
// symmetric window sums to 1; an all-zero window is left as it is.
void Pv24NormaliseWindow(float *half, int length);
float Pv24CorrectVoicing(float v, float previous, float lag, float correlation, const float *lagWeights);

// Decoder synthesis.
struct Pv24ConcealState
{
    uint16_t CurrentGood;
    uint16_t PreviousGood;
    float Energy;
    float MeanLsf[PV24_LPC_ORDER];
    uint16_t FadeIn;
};

struct Pv24InterpState
{
    float Pitch;
    float Voicing;
    float Amplitudes[PV24_MAX_HARMONICS];
    float Lsf[PV24_LPC_ORDER];
    float PreviousPitch;
    float PreviousVoicing;
    float PreviousAmplitudes[PV24_MAX_HARMONICS];
    float PreviousLsf[PV24_LPC_ORDER];
    uint16_t SubframesLeft;
    uint16_t SubframesPerFrame;
    uint16_t SubframeLength;
    uint16_t Segments;
    float SmoothedLsf[PV24_LPC_ORDER];
    int32_t UnvoicedCounter;
};

struct Pv24PreviousFrame
{
    float Pitch;
    float Voicing;
    float Energy;
    float Amplitudes[PV24_MAX_HARMONICS];
    float Lsf[PV24_LPC_ORDER];
};

// A bank of sine oscillators, one per harmonic, whose phases run on from
// call to call (kept modulo 2 pi) while amplitude and fundamental glide
// linearly from the previous call's values.
struct Pv24SineBankState
{
    float Phases[PV24_MAX_HARMONICS];
    float Amplitudes[PV24_MAX_HARMONICS];
    float PreviousFundamental; // radians per sample, 0 before the first call
    int32_t PreviousCount;
};

int Pv24SineBankCreate(Pv24SineBankState **state);
void Pv24SineBankFree(Pv24SineBankState **state);
// Writes length samples of the first count harmonics of the pitch period
// (samples) with the given amplitudes.
void Pv24SineBankSynthesise(Pv24SineBankState *state, const float *amplitudes, int count, float pitch,
                            float *out, int length);

struct Pv24DecoderState
{
    Pv24ConcealState *Conceal;
    Pv24SineBankState *SineBank;
    float FilterLsf[PV24_LPC_ORDER];
    float FilterMemory[PV24_LPC_ORDER];
    int16_t Blocks[2][PV24_FRAME_LENGTH];
    uint16_t FillingBlock;
    uint16_t FillCount;
    uint16_t CompletedBlock;
    Pv24InterpState Interp;
    Pv24PreviousFrame Previous;
    Pv24FrameParams Frame;
    float WaveTable[256];
    float PhaseIncrement;
    float WavePhase;
    float CyclePosition;
    uint32_t Seed;
    float TimeScale;
    int16_t SkipCounter;
    float EffectiveScale;
    uint8_t WriteFlag;
    uint8_t FrameConsumed;
    CodecParamList *Params;
    CodecListNode *PreDecode;
    CodecListNode *PostDecode;
};

int Pv24DecoderCreate(Pv24DecoderState **state, CodecParamList *params);
int Pv24ConcealCreate(Pv24ConcealState **state);
void Pv24DecoderFree(Pv24DecoderState **state);
void Pv24Conceal(Pv24ConcealState *state, Pv24FrameParams *frame);
void Pv24Synthesise(int16_t *output, Pv24DecoderState *state);
void Pv24ResampleAmplitudes(float sourcePitch, float targetPitch, int count, const float *source,
                            float *target);

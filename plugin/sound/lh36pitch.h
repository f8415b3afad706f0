#pragma once
// LH36 pitch estimation: candidate periods scored against the whitened
// spectral peaks of the frame end, a harmonic-fit choice biased towards the
// previous pitch, the time-domain refinement, the mid-frame interpolation and
// the pitch track that catches octave jumps. Periods are samples at 8000 Hz.

#include <cstdint>

constexpr int LH36_PITCH_CANDIDATES = 89;
constexpr int LH36_MAX_PEAKS = 48;
constexpr uint32_t LH36_PEAK_END = 32767;

struct PitchEstimatorState
{
    float PreviousPitch = 100.0f;
    float PreviousScore = 0.0f;
};

struct PitchTrack
{
    float Smoothed = 1000.0f;
    float Confidence = 0.0f;
    float Memory[13] = {};
};

// Up to three scored candidates and where the previous frame's one sits.
struct PitchCandidateList
{
    int Count = 0;
    float Period[3] = {};
    float Score[3] = {};
    int PreviousPosition = 0;
};

const float *PitchCandidates(int *count);
// W(d / 32) / W(0) of the analysis window for d = -112 .. 111 at index d + 112.
const float *WindowResponse();
// The 291-point Kaiser analysis window (beta 6), sum of squares 291.
const float *AnalysisWindow();

int PitchEstimatorCreate(PitchEstimatorState **state);
void PitchEstimatorFree(PitchEstimatorState **state);
int PitchTrackCreate(PitchTrack **track);
void PitchTrackFree(PitchTrack **track);

// spectrum: 514 floats, bins 0 .. 256 of a 512-point transform.
float EstimatePitch(const float *spectrum, PitchEstimatorState *state);
float RefinePitch(const float *x, uint32_t length, float period, float *correlation, float width);
float MidPitch(float pa, float pb, float va, float vb);
int DecideOctave(const float *params, PitchTrack *track, const float *predictor, int order);
void UpdatePitchTrack(const float *params, PitchTrack *track);
void CepstralDistance(float gain, const float *predictor, float *memory, float *gainDistance,
                      float *shapeDistance, int order);

uint32_t BandEnd(const float *power, uint32_t count);
void WhitenedPeaks(const float *power, uint32_t band, float maximum, uint32_t *peaks);
float CompressPower(float x);
float ScoreCandidate(float period, const uint32_t *peaks, const float *power, uint32_t band, float gain);
void SearchCandidates(const float *power, uint32_t band, const uint32_t *peaks,
                      const PitchEstimatorState &state, PitchCandidateList &out);
uint32_t FitBand(uint32_t band, float period);
float HarmonicFit(float period, const float *spectrum, uint32_t band);
int ChooseCandidate(const float *fit, int count, int previous);

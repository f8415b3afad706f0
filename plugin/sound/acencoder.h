#pragma once
// Encoder of the TB transform codecs: from 16-bit PCM to the parameters of
// one frame and its bits. The configuration, layout, codebooks and band
// tables are those of a decoder built for the same key, so that both sides
// read one set of tables; the encoder adds its analysis state. Coding runs
// two frames behind the input: a call codes the block that spans the frames
// of the two calls before it and looks ahead into its own.

#include "acdecoder.h"

#include <cstdint>
#include <vector>

struct AcTransientSettings
{
    float ThrModerate, ThrModerateSensitive, ThrBig, ThrBigSensitive;
    int La, Step, Q, P;
    double Smoothing;
};

// What the envelope and periodic-component searches saw, kept only when an
// encoder's Tap is set (the codebook trainer, tools/actrain, sets it).
struct AcEnvelopeTap
{
    int Class = 0;
    int Bands = 0;
    float Target[64] = {}; // the band values a_j the rows approximate
    float Weight[64] = {}; // the search's band weights
    float Memory[64] = {}; // the class memory before this block
    float Alpha = 0.0f;    // the prediction factor used (0 without prediction)
    uint32_t Rows[16] = {};
};

struct AcPpcTap
{
    int Length = 0;
    float Target[64] = {}; // unweighted targets of the vector's elements
    float Weight[64] = {}; // their squared weights
    uint32_t First = 0, Second = 0;
};

struct AcTrainingTap
{
    std::vector<AcEnvelopeTap> Envelopes;
    std::vector<AcPpcTap> Ppc;
};

struct AcEncoder
{
    AcDecoder *Shared = nullptr; // configuration and tables; its signal state is unused

    // Three frames F0, F1, F2 of c·N values, channel-major within a frame.
    std::vector<float> History;

    // Window choice.
    int PrevType = 0, PrevBig = 0, PrevModerate = 0;
    std::vector<float> CepstrumWindow; // Hamming, 2N
    double PrevR1[2] = {}, PrevR2[2] = {};
    int PrevSparseness = 0;
    AcTransientSettings Transient{};
    std::vector<float> TransientWindow;     // Hamming, La
    std::vector<float> TransientHistory[2]; // La + 1
    double TransientCoefficient[2] = {};
    double Pk[2] = {}, Pk1[2] = {}, Pk2[2] = {}, E1[2] = {}, E2[2] = {};
    int Carry = 0;

    // LSP analysis and quantiser.
    double LagWindow[AC_LSP_MAX_ORDER + 1] = {};
    float CosineGrid[512] = {};
    int LspFrameCounter = -1;
    float LspHistory[2][AC_LSP_MAX_ORDER] = {};
    float LspInput[2][AC_LSP_MAX_ORDER] = {}; // the last frame's unquantised LSPs (for training)

    // Bark envelope memory per class (bands per channel) and the previous type.
    std::vector<float> EnvMemory[AC_CLASS_COUNT];
    int EnvPrevType = 0;

    // 0.25·c² companions of the spectral codebook pairs per class.
    std::vector<float> Squares[AC_CLASS_COUNT][2];

    // Work area: c·N values each.
    std::vector<float> X, E, F, W, V, P, Windowed;
    float Gains[34] = {};
    float PpcGain[2] = {};
    int Sensitive = 0;

    AcTrainingTap *Tap = nullptr; // not owned; null except in the trainer

    AcScratchArena *Arena = nullptr;
};

constexpr uint32_t AC_ENCODER_ARENA_BYTES = 92000;

// 0, or 1 for a key outside the accepted set or a failed allocation (what
// was built is then released and the reference cleared).
int IniEncAc(AcEncoder **state, uint32_t key);
void FreeAcEncoder(AcEncoder **state);

// Analysis steps, in the order EncodeAcFrame runs them.
void ConvertAcInput(const int16_t *samples, AcEncoder *s);
void AnalyseCepstrum(AcEncoder *s, int *sensitive, uint32_t *sparseness);
void DetectTransients(AcEncoder *s, int sensitive, int *big, int *moderate);
int NextWindowType(int big, int moderate, AcEncoder *s);
void ChooseWindowType(AcEncoder *s, AcFrameParams *params);
void WindowBlock(const float *first, const float *second, float *out, int type, const AcEncoder &s);
// X[k] = sqrt(2/L) Σ y[n] cos(π/L (n + 1/2 + L/2)(k + 1/2)) for a block of
// length L (2L windowed values y).
void ForwardMdct(const float *y, float *x, int length);
void TransformAcFrame(AcEncoder *s, AcFrameParams *params);

// LSP envelope.
void AnalyseLpc(const float *block, int length, double *alpha, const AcEncoder &s);
void LpcToLsp(const double *alpha, float *lsp, const AcEncoder &s);
// Indices (mode, first stage, second stages) and quantised LSPs of a channel;
// updates the channel's history.
void QuantiseLsps(int channel, const float *lsp, float *quantised, uint32_t *indices, AcEncoder *s);
void LspToEnvelope(const float *lsp, float *e, int length, const AcEncoder &s);
void AnalyseLsps(AcEncoder *s, AcFrameParams *params);

// Band limit, periodic component and bark envelope.
void PruneSpectrum(AcEncoder *s, const AcFrameParams &params);
void AnalysePeriodicComponent(AcEncoder *s, AcFrameParams *params);
uint32_t SearchPitch(const float *f, const float *e, const AcEncoder &s);
void AnalyseBarkEnvelope(AcEncoder *s, AcFrameParams *params);
// Envelope prediction choice of a long block: prediction unless the
// unpredicted error's integer part is the smaller.
int ChooseEnvelopePrediction(float e0, float e1);

// Gains and vector quantisation.
// Gain quantiser: returns the index; q and inverse as described by the frame writer's reader.
int AcQuantiseGain(float x, float max, float mu, float step, int maxIndex, float *q, float *inverse);
void NormaliseGains(AcEncoder *s, AcFrameParams *params);
void WeightSpectrum(AcEncoder *s, const AcFrameParams &params);
void QuantiseSpectrum(AcEncoder *s, AcFrameParams *params);

// Frame writer: value v of width n at the ring position, least significant bit first.
void WriteBits(uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit, uint32_t value, int width);
int PackFrameValues(const AcFrameParams &params, uint16_t *values, const AcDecoder &shared);
void WriteAcFrame(const AcFrameParams &params, uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit,
                  const AcDecoder &shared);

// One frame of N × channels samples (interleaved for stereo) to bits at the
// ring position; params (may be null) receives what was coded.
void EncodeAcFrame(AcEncoder *s, const int16_t *samples, uint8_t *buffer, uint32_t size, uint32_t *byte,
                   uint32_t *bit, AcFrameParams *params);

#pragma once
// Configurations of the TB transform codecs: the configuration key, the eight
// constant records it selects, the frame geometry derived from them, the
// scratch arena every frame operation takes its temporaries from, and small
// f32 vector helpers.

#include <cstdint>

struct AcConfig
{
    float SampleRate;
    float BitRate; // per channel
    uint16_t FrameLength;
    float AnalysisConstant; // encoder only
    uint8_t ShortBlocks;
    uint8_t MediumBlocks;
    uint8_t GainBits;
    int32_t GainMax;
    uint8_t SubGainBits;
    float SubGainMax;
    float GainMu;
    uint8_t LspOrder;
    uint8_t LspModeBits;
    uint8_t LspStage1Bits;
    uint8_t LspStage2Bits;
    uint8_t LspStage2Splits;
    uint8_t EnvLongParts;
    uint8_t EnvShortParts;
    uint8_t EnvMediumParts;
    uint8_t EnvLongBits;
    uint8_t EnvShortBits;
    uint8_t EnvMediumBits;
    uint8_t PitchBits;
    uint8_t EncoderSetting; // encoder only
    uint8_t PpcBits;
    uint8_t PpcLength;
    uint8_t PpcGainBits;
    uint8_t PpcGainMu;
    uint8_t EncoderLimits[3]; // encoder only
    // Long, short and medium codebook (each of a pair), long, medium and short
    // envelope codebook, periodic-component codebook, LSP table.
    uint16_t ArraySizes[8];
};

constexpr int AC_CONFIG_COUNT = 8;
extern const AcConfig AC_CONFIGS[AC_CONFIG_COUNT];

// What a configuration key selects.
struct AcKeyInfo
{
    int Record;      // index into AC_CONFIGS
    int RateCode;    // 8, 11, 16, 22 or 44 (kHz)
    int BitRateCode; // 6, 8, 10, 16, 24, 32, 40 or 48 (kbit/s per channel)
    int Channels;    // 1 or 2
};

// False for a key outside the accepted set.
bool DecodeAcConfigKey(uint32_t key, AcKeyInfo *info);

// The exact rate in Hz that a rate code stands for.
double AcRateOfCode(int rateCode);

// Quantities derived from a record and a key.
struct AcGeometry
{
    int Channels;
    int N, S, M;
    int Log2N, Log2S, Log2M;
    int HalfShort;
    int CutLong, CutMedium, CutShort; // first silent coefficient of a block
    float GainStep, SubGainStep;
    int GainMaxIndex, SubGainMaxIndex;
    float PpcGainStep;
    int PitchMax;
    int ConcealLength;
};

void DeriveAcGeometry(const AcConfig &config, const AcKeyInfo &key, AcGeometry *geometry);
// B(c): the integer part of c·N·BitRate/rate + 0.001, before any fill field.
int AcFrameBits(const AcConfig &config, int rateCode, int channels);
int AcLog2(int value);

// Stack of temporaries over one heap buffer. Pushes and pops pair up in
// strict order; the capacity is a limit the callers respect (checked by an
// assertion in the test builds).
struct AcScratchArena
{
    uint8_t *Start;
    uint8_t *Top;
    uint8_t *End;
    uint8_t *Peak;
};

constexpr uint32_t AC_DECODER_ARENA_BYTES = 138500;

// 0, or 1 when an allocation fails.
int CreateArena(uint32_t size, AcScratchArena **arena);
int ArenaPush(AcScratchArena *arena, uint32_t bytes);
void ArenaPop(AcScratchArena *arena, uint32_t bytes);
// 1 when the record was already absent.
int FreeArena(AcScratchArena **arena);
// The current top as an array of count floats, pushed.
float *ArenaFloats(AcScratchArena *arena, uint32_t count);
void ArenaPopFloats(AcScratchArena *arena, uint32_t count);

void CopyWords(int n, const float *src, float *dst);
void FillWords(int n, float value, float *dst);
int ZeroFloats(int n, float *dst);
void MultiplyVectors(int n, const float *x, const float *y, float *z);
// z[i] = x[i]·y[-i]: y is walked backwards from the element given.
void MultiplyReversed(int n, const float *x, const float *y, float *z);
void AddVector(int n, float *x, const float *y);

// Tables that depend only on the geometry, built once per handle.
// Long slope N values, medium slope M values, short table S values (its first
// S/2 are the rising short slope).
void BuildAcSlopes(const AcGeometry &g, float *longSlope, float *mediumSlope, float *shortTable);
// table[i] = cos(iπ / 4N) for i = 1..2N-1 (2N values; table[0] = 1).
void BuildAcTwiddles(int n, float *table);
// The two slopes concealment fades with (N values each).
void BuildTransitionShapes(const AcGeometry &g, const float *mediumSlope, const float *shortTable,
                           float *shapeA, float *shapeB);
void BuildConcealWindow(int length, float *window);
constexpr int AC_INTERPOLATION_WEIGHTS = 56;
// Eighths at 0 and 8, sixteenths at 16 and 31, halves at 46 and 48, quarters
// at 50 and 53 (rising, then falling).
void BuildInterpolationWeights(float *weights);

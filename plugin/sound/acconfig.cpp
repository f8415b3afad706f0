/*
 * Turns a configuration key into the numbers and tables a codec handle works with, and supplies
 * its temporary memory. DecodeAcConfigKey picks a constant record, DeriveAcGeometry computes block
 * sizes and quantiser steps from it, and the Build functions fill windows and weights whose
 * lengths come from that geometry, so they must run after it. The scratch arena is a stack over
 * one heap buffer, and freed buffers pass through a single process-wide spare slot guarded by a
 * lock. The vector helpers at the end of the arena code differ in how they treat a zero length.
 */
#include "acconfig.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// clang-format off
const AcConfig AC_CONFIGS[AC_CONFIG_COUNT] = {
    {8000.0f, 6000.0f, 512, 240.0f, 8, 2, 8, 13000, 5, 4500.0f, 100.0f, 12, 1, 5, 3, 3, 3, 1, 2, 6, 5, 5, 8, 8, 28, 20, 6, 200,
     {16, 16, 16}, {1536, 1728, 1408, 640, 320, 320, 1280, 504}},
    {8000.0f, 8000.0f, 512, 240.0f, 8, 2, 8, 13000, 5, 4500.0f, 100.0f, 12, 1, 5, 3, 3, 3, 1, 2, 6, 5, 5, 8, 8, 28, 20, 6, 200,
     {16, 16, 16}, {1088, 1152, 1024, 640, 320, 320, 1280, 504}},
    {11025.0f, 10000.0f, 512, 240.0f, 8, 2, 8, 13000, 5, 4500.0f, 100.0f, 16, 1, 6, 4, 3, 3, 1, 2, 6, 5, 5, 9, 8, 36, 30, 7, 200,
     {16, 16, 16}, {1280, 1344, 1152, 640, 320, 320, 1280, 1312}},
    {16000.0f, 16000.0f, 1024, 320.0f, 8, 2, 8, 13000, 5, 4500.0f, 100.0f, 16, 1, 6, 4, 3, 3, 1, 2, 6, 5, 5, 9, 18, 56, 60, 7, 200,
     {16, 16, 16}, {1024, 1024, 960, 640, 320, 320, 1920, 1408}},
    {22050.0f, 24000.0f, 1024, 450.0f, 8, 2, 8, 13000, 5, 4500.0f, 100.0f, 16, 1, 6, 4, 3, 4, 1, 2, 6, 6, 6, 9, 3, 56, 36, 7, 200,
     {16, 16, 16}, {960, 960, 896, 512, 640, 640, 1152, 1312}},
    {44100.0f, 32000.0f, 2048, 900.0f, 16, 4, 8, 13000, 5, 4500.0f, 100.0f, 20, 1, 6, 4, 4, 4, 1, 2, 6, 6, 6, 9, 3, 84, 54, 7, 200,
     {16, 16, 16}, {1408, 1472, 1344, 640, 640, 640, 1152, 1640}},
    {44100.0f, 40000.0f, 2048, 900.0f, 16, 4, 8, 13000, 5, 4500.0f, 100.0f, 20, 1, 6, 4, 4, 4, 1, 2, 6, 6, 6, 9, 3, 84, 54, 7, 200,
     {16, 16, 16}, {1088, 1152, 1088, 640, 640, 640, 1152, 1640}},
    {44100.0f, 48000.0f, 2048, 900.0f, 16, 4, 8, 13000, 5, 4500.0f, 100.0f, 20, 1, 6, 4, 4, 4, 1, 2, 6, 6, 6, 9, 3, 84, 54, 7, 200,
     {16, 16, 16}, {896, 960, 896, 640, 640, 640, 1152, 1640}},
};
// clang-format on

namespace {

struct AcKeyRow
{
    uint32_t Low; // the key without its channel mode
    // Index into AC_CONFIGS, so the order of the records there must not change without this table.
    int Record;
    int RateCode;
    int BitRateCode;
};

// The 32 kbit/s keys at 22.05 kHz select the 24 kbit/s record and code 24.
constexpr AcKeyRow AC_KEYS[] = {
    {0x8060, 0, 8, 6},   {0x8080, 1, 8, 8},   {0x1110, 2, 11, 10}, {0x1616, 3, 16, 16}, {0x2224, 4, 22, 24},
    {0x2232, 4, 22, 24}, {0x4432, 5, 44, 32}, {0x4440, 6, 44, 40}, {0x4448, 7, 44, 48},
};

} // namespace

// A refused key leaves info untouched. As an example, 0x12232 has mode 1 and low half 0x2232,
// which gives record 4, rate code 22, bit-rate code 24 and one channel.
bool DecodeAcConfigKey(uint32_t key, AcKeyInfo *info)
{
    uint32_t mode = key >> 16;
    if (mode != 1 && mode != 3)
        return false;
    for (const AcKeyRow &row : AC_KEYS) {
        if (row.Low == (key & 0xFFFF)) {
            info->Record = row.Record;
            info->RateCode = row.RateCode;
            info->BitRateCode = row.BitRateCode;
            info->Channels = mode == 1 ? 1 : 2;
            return true;
        }
    }
    return false;
}

double AcRateOfCode(int rateCode)
{
    switch (rateCode) {
    case 8:
        return 8000.0;
    case 11:
        return 11025.0;
    case 16:
        return 16000.0;
    case 22:
        return 22050.0;
    // Code 44 and any code not listed above end up here.
    default:
        return 44100.0;
    }
}

int AcLog2(int value)
{
    // The small addend keeps a logarithm that lands just below a whole number from being cut to
    // the one before it; 1024 must give 10. Other values round down.
    return static_cast<int>(std::log2(static_cast<double>(value)) + 0.00001);
}

int AcFrameBits(const AcConfig &config, int rateCode, int channels)
{
    // BitRate is per channel, hence the factor. Two channels of 1024 samples at 24000 bit/s and
    // 22050 Hz give 2229.1, so 2229 bits.
    double bits = static_cast<double>(channels) * config.FrameLength * static_cast<double>(config.BitRate) /
                  AcRateOfCode(rateCode);
    return static_cast<int>(bits + 0.001);
}

// The block sizes are set first because the logarithms and cut-offs are computed from them. With N
// = 1024, 8 short and 2 medium blocks, S is 128 and M is 512.
void DeriveAcGeometry(const AcConfig &config, const AcKeyInfo &key, AcGeometry *g)
{
    g->Channels = key.Channels;
    g->N = config.FrameLength;
    g->S = g->N / config.ShortBlocks;
    g->M = g->N / config.MediumBlocks;
    g->Log2N = AcLog2(g->N);
    g->Log2S = AcLog2(g->S);
    g->Log2M = AcLog2(g->M);
    g->HalfShort = g->S / 2;
    // Bit-rate code 6 leaves the top quarter of the spectrum silent: with N = 512 the cut is at
    // coefficient 384, which is 3 kHz at the 8 kHz rate.
    bool narrow = key.BitRateCode == 6;
    g->CutLong = narrow ? 3 * g->N / 4 : g->N;
    g->CutMedium = narrow ? 3 * g->M / 4 : g->M;
    g->CutShort = narrow ? 3 * g->S / 4 : g->S;
    // The largest index maps exactly onto the maximum: 8 gain bits give indices up to 255 and a
    // step of 13000 / 255, about 51.
    g->GainMaxIndex = (1 << config.GainBits) - 1;
    g->SubGainMaxIndex = (1 << config.SubGainBits) - 1;
    g->GainStep = static_cast<float>(config.GainMax) / static_cast<float>(g->GainMaxIndex);
    g->SubGainStep = config.SubGainMax / static_cast<float>(g->SubGainMaxIndex);
    g->PpcGainStep = 25000.0f / static_cast<float>((1 << config.PpcGainBits) - 1);
    g->PitchMax = (1 << config.PitchBits) - 1;
    // Each length is odd, which gives the window of BuildConcealWindow a single middle value of
    // exactly 1.
    switch (key.RateCode) {
    case 8:
        g->ConcealLength = 261;
        break;
    case 11:
        g->ConcealLength = 361;
        break;
    case 16:
        g->ConcealLength = 523;
        break;
    case 22:
        g->ConcealLength = 721;
        break;
    default:
        g->ConcealLength = 1435;
        break;
    }
}

namespace {

// The buffer of the last arena freed, kept for the next of the same size:
// a sound decodes with a new decoder each time, and a fresh buffer of this
// size is mapped and faulted in anew.
std::mutex gSpareLock;
// Owns at most one idle buffer. Both variables are touched only under gSpareLock, and gSpareSize
// means something only while gSpare is not null.
uint8_t *gSpare = nullptr;
uint32_t gSpareSize = 0;

// The spare is used only when its size matches exactly, and it still holds its old contents, so
// callers must not expect zeros. Returns null when malloc fails.
uint8_t *TakeBuffer(uint32_t size)
{
    {
        std::lock_guard<std::mutex> lock(gSpareLock);
        if (gSpare != nullptr && gSpareSize == size) {
            uint8_t *buffer = gSpare;
            gSpare = nullptr;
            return buffer;
        }
    }
    return static_cast<uint8_t *>(std::malloc(size));
}

// Takes over the buffer. If the slot is occupied, even by a buffer of another size, the new one is
// released instead.
void GiveBuffer(uint8_t *buffer, uint32_t size)
{
    {
        std::lock_guard<std::mutex> lock(gSpareLock);
        if (gSpare == nullptr) {
            gSpare = buffer;
            gSpareSize = size;
            return;
        }
    }
    std::free(buffer);
}

} // namespace

int CreateArena(uint32_t size, AcScratchArena **arena)
{
    *arena = new (std::nothrow) AcScratchArena{};
    if (*arena == nullptr)
        return 1;
    uint8_t *buffer = TakeBuffer(size);
    if (buffer == nullptr) {
        delete *arena;
        *arena = nullptr;
        return 1;
    }
    // Top starts at the next multiple of 8 above the buffer's start, even when the start is
    // aligned already: 0x1000 and 0x1003 both lead to 0x1008. Up to 8 bytes of the capacity go to
    // this.
    uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    (*arena)->Start = buffer;
    (*arena)->Top = reinterpret_cast<uint8_t *>((start & ~uintptr_t{7}) + 8);
    (*arena)->End = buffer + size;
    (*arena)->Peak = buffer;
    return 0;
}

int ArenaPush(AcScratchArena *arena, uint32_t bytes)
{
    // Rounds up to a multiple of 8 that is larger than the request, so 12 bytes take 16 and 16
    // bytes take 24. This keeps Top aligned for the next block.
    arena->Top += (bytes & ~7u) + 8;
    assert(arena->Top <= arena->End && "scratch arena overrun");
    if (arena->Top > arena->Peak)
        arena->Peak = arena->Top;
    return 0;
}

void ArenaPop(AcScratchArena *arena, uint32_t bytes)
{
    // Repeats the rounding of ArenaPush, so it needs the byte count that was pushed: popping 12
    // after pushing 16 would leave 8 bytes behind.
    arena->Top -= (bytes & ~7u) + 8;
}

int FreeArena(AcScratchArena **arena)
{
    if (*arena == nullptr)
        return 1;
    // The size is recovered from the two ends and has to be the one given to CreateArena, since
    // the spare slot matches on it.
    GiveBuffer((*arena)->Start, static_cast<uint32_t>((*arena)->End - (*arena)->Start));
    delete *arena;
    *arena = nullptr;
    return 0;
}

float *ArenaFloats(AcScratchArena *arena, uint32_t count)
{
    // The block begins at the old top, so the address is taken before the push. Its contents are
    // whatever was there before, and it is valid until the matching ArenaPopFloats.
    float *block = reinterpret_cast<float *>(arena->Top);
    ArenaPush(arena, count * 4);
    return block;
}

void ArenaPopFloats(AcScratchArena *arena, uint32_t count)
{
    ArenaPop(arena, count * 4);
}

void CopyWords(int n, const float *src, float *dst)
{
    // memmove allows the two ranges to overlap; a count of zero or less copies nothing.
    if (n > 0)
        std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

void FillWords(int n, float value, float *dst)
{
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

int ZeroFloats(int n, float *dst)
{
    // Only a count of exactly zero returns -1; a negative count writes nothing and returns 0.
    if (n == 0)
        return -1;
    for (int i = 0; i < n; ++i)
        dst[i] = 0.0f;
    return 0;
}

void MultiplyVectors(int n, const float *x, const float *y, float *z)
{
    // The loop tests at its end, so n must be at least 1; the two helpers below share this rule.
    // The result may overwrite an input, since each element depends only on its own index.
    int i = 0;
    do
        z[i] = x[i] * y[i];
    while (++i < n);
}

void MultiplyReversed(int n, const float *x, const float *y, float *z)
{
    int i = 0;
    // With n = 4 this reads y[0], y[-1], y[-2] and y[-3], so y needs n - 1 elements in front of
    // it.
    do
        z[i] = x[i] * y[-i];
    while (++i < n);
}

void AddVector(int n, float *x, const float *y)
{
    int i = 0;
    do
        x[i] += y[i];
    while (++i < n);
}

// The long and medium slopes are quarter sine waves, so the squares of an element and its mirror
// image add up to 1, as overlapping windows need. The short table divides by S instead of 2S and
// thus spans a half wave, whose first half is such a slope of length S/2.
void BuildAcSlopes(const AcGeometry &g, float *longSlope, float *mediumSlope, float *shortTable)
{
    for (int i = 0; i < g.N; ++i)
        longSlope[i] = static_cast<float>(std::sin((i + 0.5) * M_PI / (2.0 * g.N)));
    for (int i = 0; i < g.M; ++i)
        mediumSlope[i] = static_cast<float>(std::sin((i + 0.5) * M_PI / (2.0 * g.M)));
    for (int i = 0; i < g.S; ++i)
        shortTable[i] = static_cast<float>(std::sin((i + 0.5) * M_PI / g.S));
}

void BuildAcTwiddles(int n, float *table)
{
    table[0] = 1.0f;
    // The angle stops one step short of a right angle, so every entry is positive.
    for (int i = 1; i < 2 * n; ++i)
        table[i] = static_cast<float>(std::cos(i * M_PI / (4.0 * n)));
}

void BuildTransitionShapes(const AcGeometry &g, const float *mediumSlope, const float *shortTable,
                           float *shapeA, float *shapeB)
{
    // Centres the medium slope in the block. With N = 1024 and M = 512 the shape is 0 up to index
    // 255, rises from 256 to 767 and is 1 from 768 on.
    int zerosA = (g.N - g.M) / 2;
    for (int i = 0; i < g.N; ++i) {
        if (i < zerosA)
            shapeA[i] = 0.0f;
        else if (i < zerosA + g.M)
            shapeA[i] = mediumSlope[i - zerosA];
        else
            shapeA[i] = 1.0f;
    }
    int half = g.S / 2;
    // Centres the much steeper short slope on the same middle. With N = 1024 and S = 128 it has 64
    // values and starts at 32 + 448 = 480, so the ones begin at 544.
    int zerosB = (g.S - half) / 2 + (g.N - g.S) / 2;
    for (int i = 0; i < g.N; ++i) {
        if (i < zerosB)
            shapeB[i] = 0.0f;
        else if (i < zerosB + half)
            shapeB[i] = shortTable[i - zerosB];
        else
            shapeB[i] = 1.0f;
    }
}

void BuildConcealWindow(int length, float *window)
{
    // A raised cosine that leaves out its zero end points, because k runs from 1 to length and the
    // divisor is length + 1. For length 261 the peak of 1 is at k = 131.
    for (int k = 1; k <= length; ++k)
        window[k - 1] = static_cast<float>((1.0 - std::cos(2.0 * M_PI * k / (length + 1.0))) / 2.0);
}

void BuildInterpolationWeights(float *weights)
{
    // Entries 7, 15, 47 and 49 are not written below and stay zero.
    for (int i = 0; i < AC_INTERPOLATION_WEIGHTS; ++i)
        weights[i] = 0.0f;
    // A rising weight and the falling one with the same k add up to 1, so interpolating between
    // two equal values returns that value.
    for (int k = 1; k <= 7; ++k) {
        weights[k - 1] = k / 8.0f;
        weights[7 + k] = 1.0f - k / 8.0f;
    }
    for (int k = 1; k <= 15; ++k) {
        weights[15 + k] = k / 16.0f;
        weights[30 + k] = 1.0f - k / 16.0f;
    }
    weights[46] = 0.5f;
    weights[48] = 0.5f;
    for (int k = 1; k <= 3; ++k) {
        weights[49 + k] = k / 4.0f;
        weights[52 + k] = 1.0f - k / 4.0f;
    }
}

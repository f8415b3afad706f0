#pragma once
// Codebooks and band tables of the TB transform codecs: the per-handle f32
// copies of the constant tables for a configuration, the LSP quantiser record
// with the split bounds of its second stage, and the bark band edges.

#include "acconfig.h"
#include "actables.h"

#include <cstdint>
#include <vector>

// Per-handle copies. Spectral codebooks keep their values; envelope and
// periodic-component codebooks are scaled by 2^-11.
struct AcCodebooks
{
    std::vector<float> Long[2];
    std::vector<float> Short[2];
    std::vector<float> Medium[2];
    std::vector<float> EnvLong;
    std::vector<float> EnvMedium;
    std::vector<float> EnvShort;
    std::vector<float> Ppc;          // rows 0-63 the first codebook, 64-127 the second
    const float *LspTable = nullptr; // the rate's table, not copied
};

constexpr int AC_LSP_STAGE_ROWS = 80;
constexpr int AC_LSP_MAX_ORDER = 20;

struct AcLspTables
{
    float Stage[AC_LSP_STAGE_ROWS][AC_LSP_MAX_ORDER]; // first-stage rows, then second-stage rows
    float Predictor[2][AC_LSP_MAX_ORDER];
    int FrameCounter;                          // -1 before the first frame
    float History[2 * (AC_LSP_MAX_ORDER + 1)]; // the last LSPs, LspOrder + 1 per channel
};

// Index of a rate code (8, 11, 16, 22, 44) in AC_RATE_TABLES, or -1.
int AcRateIndex(int rateCode);
// Fills the copies for a rate and bit-rate pair; 1 for a pair no record has.
// Throws std::bad_alloc when memory runs out.
int ChooseCodebooks(int rateCode, int bitRateCode, const uint16_t arraySizes[8], AcCodebooks *books);
// Copies the rate's LSP table into the record, starts the frame counter at -1
// and computes the split bounds (splits + 1 values).
void CreateLspTables(const AcConfig &config, const float *lspTable, AcLspTables *tables, int *bounds);
void ComputeSplitBounds(int order, int splits, int *bounds);

struct AcBandTable
{
    int Count = 0;
    const uint16_t *Edges = nullptr; // upper edge of each band
};

// False when no record has bands for that rate and block length.
bool AcBandEdges(int rateCode, int blockLength, AcBandTable *table);

#pragma once
// Constant tables of the TB transform codecs, written by tools/actablegen.py.
// Spectral codebooks exist once per configuration record, the envelope,
// periodic-component and LSP tables once per sampling rate; element counts
// are the records' ArraySizes.

#include <cstdint>

constexpr int AC_RECORD_COUNT = 8;
constexpr int AC_RATE_COUNT = 5;

// Signed 16-bit values in -8192..8192; [0] is the first codebook of a pair.
struct AcRecordTables
{
    const int16_t *Long[2];
    const int16_t *Short[2];
    const int16_t *Medium[2];
};

// Envelope and periodic-component codebooks in 1/2048 units; the LSP table
// as f32: first-stage rows, second-stage rows, predictor rows (and at 16 kHz
// a tail nothing reads).
struct AcRateTables
{
    const int16_t *EnvLong;
    const int16_t *EnvMedium;
    const int16_t *EnvShort;
    const int16_t *Ppc;
    const float *Lsp;
    uint32_t LspCount;
};

// In the order of the records (8k/6, 8k/8, 11k/10, 16k/16, 22k/24, 44k/32,
// 44k/40, 44k/48) and of the rates (8, 11, 16, 22, 44 kHz).
extern const AcRecordTables AC_RECORD_TABLES[AC_RECORD_COUNT];
extern const AcRateTables AC_RATE_TABLES[AC_RATE_COUNT];
// Every value of every table, for a check of the generated file.
extern const uint32_t AC_TABLE_VALUE_COUNT;

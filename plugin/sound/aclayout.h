#pragma once
// Frame layout of the TB transform codecs: how a frame's fixed bit budget
// divides between side information and spectral vector indices, the three
// field lists (long, medium, short frames) that the frame writer and reader
// walk, and the interleaving that says which coefficient each element of each
// vector carries. Built once per handle.

#include "acconfig.h"

#include <cstdint>
#include <vector>

// Block classes, also the index of the per-class arrays below.
constexpr int AC_CLASS_LONG = 0;
constexpr int AC_CLASS_MEDIUM = 1;
constexpr int AC_CLASS_SHORT = 2;
constexpr int AC_CLASS_COUNT = 3;

constexpr int AC_MAX_FIELDS = 700;
constexpr int AC_MAX_VECTORS = 310;
constexpr int AC_MAX_PPC_VECTORS = 20;
constexpr int AC_MISSING_FRAME = 15;

struct AcFieldList
{
    uint16_t Count[AC_CLASS_COUNT];
    uint16_t Sum[AC_CLASS_COUNT];
    uint8_t Widths[AC_CLASS_COUNT][AC_MAX_FIELDS];
};

// Vector geometry of one class, or of the periodic component.
struct AcVectorSet
{
    int VqBits = 0;                   // bits of all the vector indices
    int Count = 0;                    // number of vectors
    int Dimension = 0;                // codebook row length
    std::vector<uint8_t> Bits;        // per vector, carried by two indices
    std::vector<uint32_t> Lengths;    // elements per vector
    std::vector<uint16_t> Interleave; // coefficient position of each element, vector after vector
    std::vector<uint32_t> Offsets;    // first element of each vector
};

struct AcFrameLayout
{
    int FrameBits = 0; // B(c), without fill
    int FillBits = 0;
    AcVectorSet Classes[AC_CLASS_COUNT];
    AcVectorSet Ppc;
};

// out[i] = ceil(rest / (n - i)), the larger parts first.
void SplitEven(uint32_t total, uint32_t n, uint32_t *out);
void SplitEvenBytes(uint32_t total, uint32_t n, uint8_t *out);

// 0, or 1 when the record, rate and bit-rate do not belong together or the
// channel count is neither 1 nor 2. Throws std::bad_alloc when memory runs out.
int BuildFrameLayout(const AcConfig &config, const AcKeyInfo &key, AcFrameLayout *layout);
void BuildFieldLists(const AcConfig &config, const AcKeyInfo &key, const AcFrameLayout &layout,
                     AcFieldList *fields);
// The widths of the fill field(s) that carry nothing; returns their number.
int AcFillFields(uint32_t key, uint8_t widths[2]);
// Appends the fill fields of the key to the three lists.
void AppendFillFields(uint32_t key, AcFieldList *fields);

// The class of a window type: types 9 to 14 read as short frames.
int AcClassOfType(int type);

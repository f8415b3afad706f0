#pragma once
// What the deflate engine's parts share: the format's constants, the code
// tables built once, and the engine's tree and decoding-table types. The
// matcher (deflatematcher.cpp) finds the matches, the block writer
// (deflateblockwriter.cpp) codes them, the inflater (deflateinflater.cpp)
// reads streams back; deflateengine.cpp holds the buffers and the CRC.

#include "deflateengine.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace deflateinternal {

constexpr uint32_t DEFLATE_WSIZE = 32768;
constexpr uint32_t DEFLATE_WMASK = DEFLATE_WSIZE - 1;
constexpr uint32_t DEFLATE_WINDOW_SIZE = 2 * DEFLATE_WSIZE;
// Room past the window so that match comparisons and eight-byte copies
// never leave the buffer.
constexpr uint32_t DEFLATE_WINDOW_SLACK = 258 + 16;
constexpr uint32_t DEFLATE_HASH_SIZE = 32768;
constexpr uint32_t DEFLATE_HASH_MASK = DEFLATE_HASH_SIZE - 1;
constexpr uint32_t DEFLATE_MIN_MATCH = 3;
constexpr uint32_t DEFLATE_MAX_MATCH = 258;
constexpr uint32_t DEFLATE_MIN_LOOKAHEAD = DEFLATE_MAX_MATCH + DEFLATE_MIN_MATCH + 1;
constexpr uint32_t DEFLATE_MAX_DIST = DEFLATE_WSIZE - DEFLATE_MIN_LOOKAHEAD;
constexpr uint32_t DEFLATE_TOO_FAR = 4096;
constexpr uint32_t DEFLATE_SYMBOL_BUFFER = 32768;
constexpr uint32_t DEFLATE_DISTANCE_BUFFER = 32768;
constexpr uint32_t DEFLATE_INPUT_SIZE = 32768;
constexpr uint32_t DEFLATE_OUTPUT_SIZE = 16384;

constexpr int DEFLATE_LITERALS = 256;
constexpr int DEFLATE_END_BLOCK = 256;
constexpr int DEFLATE_LENGTH_CODES = 29;
constexpr int DEFLATE_L_CODES = DEFLATE_LITERALS + 1 + DEFLATE_LENGTH_CODES;
constexpr int DEFLATE_D_CODES = 30;
constexpr int DEFLATE_BL_CODES = 19;
constexpr int DEFLATE_HEAP_SIZE = 2 * DEFLATE_L_CODES + 1;
constexpr int DEFLATE_MAX_BITS = 15;
constexpr int DEFLATE_MAX_BL_BITS = 7;
constexpr int DEFLATE_REP_3_6 = 16;
constexpr int DEFLATE_REPZ_3_10 = 17;
constexpr int DEFLATE_REPZ_11_138 = 18;

constexpr uint8_t EXTRA_LENGTH_BITS[DEFLATE_LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t EXTRA_DISTANCE_BITS[DEFLATE_D_CODES] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t EXTRA_BL_BITS[DEFLATE_BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t BL_ORDER[DEFLATE_BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

struct LevelParameters
{
    uint16_t Good, Lazy, Nice, Chain;
};
constexpr LevelParameters LEVELS[10] = {
    {0, 0, 0, 0},    {4, 4, 8, 4},      {4, 5, 16, 8},     {4, 6, 32, 32},       {4, 4, 16, 16},
    {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096}};

// Code tables shared by every run, built once.
struct CodeTables
{
    uint8_t LengthCode[256];
    uint8_t DistanceCode[512];
    uint16_t BaseLength[DEFLATE_LENGTH_CODES];
    uint16_t BaseDistance[DEFLATE_D_CODES];
    uint16_t StaticLiteralCode[DEFLATE_L_CODES + 2];
    uint8_t StaticLiteralLength[DEFLATE_L_CODES + 2];
    uint16_t StaticDistanceCode[DEFLATE_D_CODES];
    uint8_t StaticDistanceLength[DEFLATE_D_CODES];
    uint32_t Crc[16][256];
};

const CodeTables &Tables();
uint32_t DistanceCode(uint32_t distance);
uint32_t ReverseBits(uint32_t code, int length);
// Canonical codes, stored bit-reversed for output least significant first.
void GenerateCodes(uint16_t *codes, const uint8_t *lengths, int maxCode, const uint16_t *lengthCounts);

inline uint16_t Load16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint64_t Load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// The inflater's window: 32 KiB of history and room for 224 KiB of output,
// written out (and the history slid to the front) once the next match might
// not fit before its end; the slack behind it takes the over-long pieces of
// match copies. The deflater uses the first DEFLATE_WINDOW_SIZE bytes.
constexpr uint32_t INFLATE_WINDOW_SIZE = 8 * DEFLATE_WSIZE;
constexpr uint32_t INFLATE_FLUSH_AT = INFLATE_WINDOW_SIZE - DEFLATE_MAX_MATCH;
static_assert(INFLATE_WINDOW_SIZE >= DEFLATE_WINDOW_SIZE);

constexpr int INFLATE_LITERAL_ROOT = 10;
constexpr int INFLATE_DISTANCE_ROOT = 8;
constexpr size_t INFLATE_LITERAL_ENTRIES =
    (1u << INFLATE_LITERAL_ROOT) + 288 * (1u << (15 - INFLATE_LITERAL_ROOT));
constexpr size_t INFLATE_DISTANCE_ENTRIES =
    (1u << INFLATE_DISTANCE_ROOT) + 32 * (1u << (15 - INFLATE_DISTANCE_ROOT));

// The decoding tables of the fixed codes, built once.
struct FixedDecodeTables;
const FixedDecodeTables &FixedTables();

} // namespace deflateinternal

struct CDeflateEngine::Tree
{
    uint16_t Frequency[deflateinternal::DEFLATE_HEAP_SIZE];
    uint16_t Dad[deflateinternal::DEFLATE_HEAP_SIZE];
    uint8_t Length[deflateinternal::DEFLATE_HEAP_SIZE + 1];
    uint16_t Code[deflateinternal::DEFLATE_HEAP_SIZE];
    const uint8_t *StaticLength; // null for the bit-length tree
    const uint8_t *ExtraBits;
    int ExtraBase;
    int Elements;
    int MaxLength;
    int MaxCode;
    uint16_t LengthCounts[deflateinternal::DEFLATE_MAX_BITS + 1];
};

// Decoding table entry: a literal (or code-length symbol), a base with its
// extra bits, a link to a sub-table, the end of the block or an invalid code.
struct CDeflateEngine::TableEntry
{
    uint16_t Value;
    uint8_t Bits;
    uint8_t Op;
};

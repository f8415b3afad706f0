#include "deflateengine.h"

#include "memoryfile.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <mutex>

namespace {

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

uint32_t ReverseBits(uint32_t code, int length)
{
    uint32_t result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

// Canonical codes, stored bit-reversed for output least significant first.
void GenerateCodes(uint16_t *codes, const uint8_t *lengths, int maxCode, const uint16_t *lengthCounts)
{
    uint16_t next[DEFLATE_MAX_BITS + 1];
    uint32_t code = 0;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
        code = (code + lengthCounts[bits - 1]) << 1;
        next[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= maxCode; ++n) {
        int length = lengths[n];
        if (length != 0)
            codes[n] = static_cast<uint16_t>(ReverseBits(next[length]++, length));
    }
}

CodeTables BuildCodeTables()
{
    CodeTables t{};
    int length = 0;
    for (int code = 0; code < DEFLATE_LENGTH_CODES - 1; ++code) {
        t.BaseLength[code] = static_cast<uint16_t>(length);
        for (int n = 0; n < (1 << EXTRA_LENGTH_BITS[code]); ++n)
            t.LengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own rather than the last extra value of 284.
    t.LengthCode[length - 1] = DEFLATE_LENGTH_CODES - 1;
    t.BaseLength[DEFLATE_LENGTH_CODES - 1] = static_cast<uint16_t>(length - 1);
    int distance = 0;
    int code = 0;
    for (; code < 16; ++code) {
        t.BaseDistance[code] = static_cast<uint16_t>(distance);
        for (int n = 0; n < (1 << EXTRA_DISTANCE_BITS[code]); ++n)
            t.DistanceCode[distance++] = static_cast<uint8_t>(code);
    }
    distance >>= 7;
    for (; code < DEFLATE_D_CODES; ++code) {
        t.BaseDistance[code] = static_cast<uint16_t>(distance << 7);
        for (int n = 0; n < (1 << (EXTRA_DISTANCE_BITS[code] - 7)); ++n)
            t.DistanceCode[256 + distance++] = static_cast<uint8_t>(code);
    }
    uint16_t counts[DEFLATE_MAX_BITS + 1] = {};
    for (int n = 0; n < DEFLATE_L_CODES + 2; ++n) {
        uint8_t bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        t.StaticLiteralLength[n] = bits;
        ++counts[bits];
    }
    GenerateCodes(t.StaticLiteralCode, t.StaticLiteralLength, DEFLATE_L_CODES + 1, counts);
    for (int n = 0; n < DEFLATE_D_CODES; ++n) {
        t.StaticDistanceLength[n] = 5;
        t.StaticDistanceCode[n] = static_cast<uint16_t>(ReverseBits(static_cast<uint32_t>(n), 5));
    }
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.Crc[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 16; ++k)
            t.Crc[k][n] = t.Crc[0][t.Crc[k - 1][n] & 0xFF] ^ (t.Crc[k - 1][n] >> 8);
    return t;
}

const CodeTables &Tables()
{
    static const CodeTables tables = BuildCodeTables();
    return tables;
}

uint32_t DistanceCode(uint32_t distance)
{
    const CodeTables &t = Tables();
    return distance < 256 ? t.DistanceCode[distance] : t.DistanceCode[256 + (distance >> 7)];
}

// Runs the (non-complemented) register over n bytes, sixteen at a time.
uint32_t CrcRegisterTable(uint32_t c, const uint8_t *p, size_t n)
{
    const CodeTables &t = Tables();
    auto word = [](const uint8_t *q) {
        return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
               static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
    };
    while (n >= 16) {
        uint32_t a = c ^ word(p), b = word(p + 4), d = word(p + 8), e = word(p + 12);
        c = t.Crc[15][a & 0xFF] ^ t.Crc[14][(a >> 8) & 0xFF] ^ t.Crc[13][(a >> 16) & 0xFF] ^
            t.Crc[12][a >> 24] ^ t.Crc[11][b & 0xFF] ^ t.Crc[10][(b >> 8) & 0xFF] ^
            t.Crc[9][(b >> 16) & 0xFF] ^ t.Crc[8][b >> 24] ^ t.Crc[7][d & 0xFF] ^ t.Crc[6][(d >> 8) & 0xFF] ^
            t.Crc[5][(d >> 16) & 0xFF] ^ t.Crc[4][d >> 24] ^ t.Crc[3][e & 0xFF] ^ t.Crc[2][(e >> 8) & 0xFF] ^
            t.Crc[1][(e >> 16) & 0xFF] ^ t.Crc[0][e >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- > 0)
        c = t.Crc[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// Carry-less multiplication folds 64-byte blocks into four 128-bit lanes
// that stay congruent, modulo the CRC polynomial, to everything read so
// far; the table then finishes the last lane and the tail. A lane holds
// its bytes in the register's reflected bit order, so the product of two
// reflected 64-bit halves stands one degree too high: the factor for a
// shift by D bits is x^(D-1) (and x^(D+63) for the half 64 bits further
// on), reduced modulo the polynomial and reflected.
uint64_t ReflectedPower(uint32_t exponent)
{
    uint64_t r = 1;
    for (uint32_t i = 0; i < exponent; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32))
            r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int d = 0; d < 32; ++d)
        if (r & (uint64_t{1} << d))
            reflected |= uint64_t{1} << (63 - d);
    return reflected;
}

struct FoldFactors
{
    __m128i By512, By384, By256, By128;
};

__m128i Factor(uint32_t bits)
{
    return _mm_set_epi64x(static_cast<long long>(ReflectedPower(bits - 1)),
                          static_cast<long long>(ReflectedPower(bits + 63)));
}

const FoldFactors &Factors()
{
    static const FoldFactors factors{Factor(512), Factor(384), Factor(256), Factor(128)};
    return factors;
}

__attribute__((target("pclmul,sse2"))) __m128i Fold(__m128i lane, __m128i factor)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, factor, 0x00), _mm_clmulepi64_si128(lane, factor, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t CrcRegisterFolded(uint32_t c, const uint8_t *p, size_t n)
{
    const FoldFactors &f = Factors();
    auto load = [](const uint8_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(Fold(x0, f.By512), load(p));
        x1 = _mm_xor_si128(Fold(x1, f.By512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, f.By512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, f.By512), load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, f.By384), Fold(x1, f.By256)),
                              _mm_xor_si128(Fold(x2, f.By128), x3));
    while (n >= 16) {
        x = _mm_xor_si128(Fold(x, f.By128), load(p));
        p += 16;
        n -= 16;
    }
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
    return CrcRegisterTable(CrcRegisterTable(0, last, 16), p, n);
}

bool HaveCarrylessMultiply()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}
#endif

uint32_t CrcRegister(uint32_t c, const uint8_t *p, size_t n)
{
#if defined(__x86_64__)
    if (n >= 256 && HaveCarrylessMultiply())
        return CrcRegisterFolded(c, p, n);
#endif
    return CrcRegisterTable(c, p, n);
}

uint16_t Load16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint64_t Load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

} // namespace

uint32_t Crc32(const uint8_t *bytes, size_t n, uint32_t crc)
{
    return ~CrcRegister(~crc, bytes, n);
}

// ---------------------------------------------------------------------------
// Trees of the compressor.

struct CDeflateEngine::Tree
{
    uint16_t Frequency[DEFLATE_HEAP_SIZE];
    uint16_t Dad[DEFLATE_HEAP_SIZE];
    uint8_t Length[DEFLATE_HEAP_SIZE + 1];
    uint16_t Code[DEFLATE_HEAP_SIZE];
    const uint8_t *StaticLength; // null for the bit-length tree
    const uint8_t *ExtraBits;
    int ExtraBase;
    int Elements;
    int MaxLength;
    int MaxCode;
    uint16_t LengthCounts[DEFLATE_MAX_BITS + 1];
};

// Decoding table entry: a literal (or code-length symbol), a base with its
// extra bits, a link to a sub-table, the end of the block or an invalid code.
struct CDeflateEngine::TableEntry
{
    uint16_t Value;
    uint8_t Bits;
    uint8_t Op;
};

namespace {

constexpr uint8_t OP_LITERAL = 0;
constexpr uint8_t OP_BASE = 16;     // + extra bits
constexpr uint8_t OP_SUBTABLE = 64; // + index bits of the sub-table; the only kind with this bit
constexpr uint8_t OP_END = 32;
constexpr uint8_t OP_INVALID = 128;

constexpr int INFLATE_LITERAL_ROOT = 10;
constexpr int INFLATE_DISTANCE_ROOT = 8;
constexpr size_t INFLATE_LITERAL_ENTRIES =
    (1u << INFLATE_LITERAL_ROOT) + 288 * (1u << (15 - INFLATE_LITERAL_ROOT));
constexpr size_t INFLATE_DISTANCE_ENTRIES =
    (1u << INFLATE_DISTANCE_ROOT) + 32 * (1u << (15 - INFLATE_DISTANCE_ROOT));

constexpr uint16_t INFLATE_LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint16_t INFLATE_DISTANCE_BASE[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

enum class CodeKind
{
    BitLengths,
    Literals,
    Distances
};

CDeflateEngine::TableEntry MakeEntry(CodeKind kind, int symbol, int bits)
{
    CDeflateEngine::TableEntry e{};
    e.Bits = static_cast<uint8_t>(bits);
    if (kind == CodeKind::BitLengths) {
        e.Op = OP_LITERAL;
        e.Value = static_cast<uint16_t>(symbol);
    } else if (kind == CodeKind::Literals) {
        if (symbol < 256) {
            e.Op = OP_LITERAL;
            e.Value = static_cast<uint16_t>(symbol);
        } else if (symbol == DEFLATE_END_BLOCK) {
            e.Op = OP_END;
        } else if (symbol < 286) {
            e.Op = static_cast<uint8_t>(OP_BASE + EXTRA_LENGTH_BITS[symbol - 257]);
            e.Value = INFLATE_LENGTH_BASE[symbol - 257];
        } else {
            e.Op = OP_INVALID;
        }
    } else {
        if (symbol < 30) {
            e.Op = static_cast<uint8_t>(OP_BASE + EXTRA_DISTANCE_BITS[symbol]);
            e.Value = INFLATE_DISTANCE_BASE[symbol];
        } else {
            e.Op = OP_INVALID;
        }
    }
    return e;
}

// Builds a root table of rootBits with sub-tables for longer codes. False for
// an over-subscribed set, or an incomplete one other than a single code of
// one bit (incomplete code-length codes are always refused).
bool BuildDecodeTable(const uint8_t *lengths, int count, int rootBits, CodeKind kind,
                      CDeflateEngine::TableEntry *table, size_t capacity)
{
    uint16_t lengthCounts[DEFLATE_MAX_BITS + 1] = {};
    for (int n = 0; n < count; ++n)
        ++lengthCounts[lengths[n]];
    lengthCounts[0] = 0;
    int maxLength = 0;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits)
        if (lengthCounts[bits] != 0)
            maxLength = bits;
    const CDeflateEngine::TableEntry invalid{0, 1, OP_INVALID};
    size_t rootSize = size_t{1} << rootBits;
    std::fill(table, table + rootSize, invalid);
    if (maxLength == 0)
        return true;
    int left = 1;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
        left <<= 1;
        left -= lengthCounts[bits];
        if (left < 0)
            return false;
    }
    if (left > 0 && (kind == CodeKind::BitLengths || maxLength != 1))
        return false;

    uint32_t next[DEFLATE_MAX_BITS + 2];
    uint32_t code = 0;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
        code = (code + lengthCounts[bits - 1]) << 1;
        next[bits] = code;
    }
    uint16_t reversed[320];
    uint8_t subBits[1u << INFLATE_LITERAL_ROOT] = {};
    uint32_t rootMask = static_cast<uint32_t>(rootSize - 1);
    for (int n = 0; n < count; ++n) {
        int length = lengths[n];
        if (length == 0)
            continue;
        reversed[n] = static_cast<uint16_t>(ReverseBits(next[length]++, length));
        if (length <= rootBits) {
            CDeflateEngine::TableEntry e = MakeEntry(kind, n, length);
            for (uint32_t i = reversed[n]; i < rootSize; i += 1u << length)
                table[i] = e;
        } else {
            uint32_t prefix = reversed[n] & rootMask;
            subBits[prefix] = std::max(subBits[prefix], static_cast<uint8_t>(length - rootBits));
        }
    }
    size_t used = rootSize;
    for (uint32_t prefix = 0; prefix < rootSize; ++prefix) {
        if (subBits[prefix] == 0)
            continue;
        size_t size = size_t{1} << subBits[prefix];
        if (used + size > capacity)
            return false;
        table[prefix] =
            CDeflateEngine::TableEntry{static_cast<uint16_t>(used), static_cast<uint8_t>(rootBits),
                                       static_cast<uint8_t>(OP_SUBTABLE + subBits[prefix])};
        std::fill(table + used, table + used + size, invalid);
        used += size;
    }
    for (int n = 0; n < count; ++n) {
        int length = lengths[n];
        if (length <= rootBits)
            continue;
        const CDeflateEngine::TableEntry &link = table[reversed[n] & rootMask];
        int bits = link.Op - OP_SUBTABLE;
        int subLength = length - rootBits;
        CDeflateEngine::TableEntry e = MakeEntry(kind, n, subLength);
        for (uint32_t i = static_cast<uint32_t>(reversed[n]) >> rootBits; i < (1u << bits);
             i += 1u << subLength)
            table[link.Value + i] = e;
    }
    return true;
}

struct FixedDecodeTables
{
    CDeflateEngine::TableEntry Literals[INFLATE_LITERAL_ENTRIES];
    CDeflateEngine::TableEntry Distances[INFLATE_DISTANCE_ENTRIES];
};

const FixedDecodeTables &FixedTables()
{
    static const FixedDecodeTables *tables = [] {
        auto *t = new FixedDecodeTables;
        uint8_t lengths[320];
        for (int n = 0; n < 288; ++n)
            lengths[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        BuildDecodeTable(lengths, 288, INFLATE_LITERAL_ROOT, CodeKind::Literals, t->Literals,
                         INFLATE_LITERAL_ENTRIES);
        // The two unused distance codes keep their place so that the code is complete.
        for (int n = 0; n < 32; ++n)
            lengths[n] = 5;
        BuildDecodeTable(lengths, 32, INFLATE_DISTANCE_ROOT, CodeKind::Distances, t->Distances,
                         INFLATE_DISTANCE_ENTRIES);
        return t;
    }();
    return *tables;
}

} // namespace

// ---------------------------------------------------------------------------

CDeflateEngine::CDeflateEngine()
    : FInput(new uint8_t[DEFLATE_INPUT_SIZE]), FOutput(new uint8_t[DEFLATE_OUTPUT_SIZE + 8]),
      FWindow(new uint8_t[DEFLATE_WINDOW_SIZE + DEFLATE_WINDOW_SLACK]()),
      FHead(new uint16_t[DEFLATE_HASH_SIZE]), FPrev(new uint16_t[DEFLATE_WSIZE]()),
      FSymbols(new uint8_t[DEFLATE_SYMBOL_BUFFER]), FDistances(new uint16_t[DEFLATE_DISTANCE_BUFFER]),
      FFlagBuffer(new uint8_t[DEFLATE_SYMBOL_BUFFER / 8 + 1]), FLiteralTree(new Tree{}),
      FDistanceTree(new Tree{}), FBitLengthTree(new Tree{}),
      FLiteralTable(new TableEntry[INFLATE_LITERAL_ENTRIES]),
      FDistanceTable(new TableEntry[INFLATE_DISTANCE_ENTRIES])
{
    const CodeTables &t = Tables();
    FLiteralTree->StaticLength = t.StaticLiteralLength;
    FLiteralTree->ExtraBits = EXTRA_LENGTH_BITS;
    FLiteralTree->ExtraBase = DEFLATE_LITERALS + 1;
    FLiteralTree->Elements = DEFLATE_L_CODES;
    FLiteralTree->MaxLength = DEFLATE_MAX_BITS;
    FDistanceTree->StaticLength = t.StaticDistanceLength;
    FDistanceTree->ExtraBits = EXTRA_DISTANCE_BITS;
    FDistanceTree->ExtraBase = 0;
    FDistanceTree->Elements = DEFLATE_D_CODES;
    FDistanceTree->MaxLength = DEFLATE_MAX_BITS;
    FBitLengthTree->StaticLength = nullptr;
    FBitLengthTree->ExtraBits = EXTRA_BL_BITS;
    FBitLengthTree->ExtraBase = 0;
    FBitLengthTree->Elements = DEFLATE_BL_CODES;
    FBitLengthTree->MaxLength = DEFLATE_MAX_BL_BITS;
    FixedTables();
}

CDeflateEngine::~CDeflateEngine() = default;

// ---------------------------------------------------------------------------
// Bit output.

void CDeflateEngine::SendBits(uint32_t value, uint32_t length)
{
    FBitBuffer |= static_cast<uint64_t>(value) << FBitCount;
    FBitCount += length;
    if (FBitCount >= 32) {
        PutU32(static_cast<uint32_t>(FBitBuffer));
        FBitBuffer >>= 32;
        FBitCount -= 32;
    }
}

void CDeflateEngine::AlignBits()
{
    while (FBitCount > 0) {
        PutByte(static_cast<uint8_t>(FBitBuffer));
        FBitBuffer >>= 8;
        FBitCount = FBitCount > 8 ? FBitCount - 8 : 0;
    }
    FBitBuffer = 0;
}

void CDeflateEngine::InitBits()
{
    FBitBuffer = 0;
    FBitCount = 0;
    FCompressedLength = 0;
}

// ---------------------------------------------------------------------------
// Matcher.

void CDeflateEngine::InitTrees()
{
    Tables();
    FCompressedLength = 0;
    InitBlock();
}

void CDeflateEngine::InitBlock()
{
    for (Tree *tree : {FLiteralTree.get(), FDistanceTree.get(), FBitLengthTree.get()})
        std::fill(tree->Frequency, tree->Frequency + tree->Elements, 0);
    FLiteralTree->Frequency[DEFLATE_END_BLOCK] = 1;
    FOptimalLength = FStaticLength = 0;
    FLastLiteral = FLastDistance = FLastFlags = 0;
    FFlags = 0;
    FFlagBit = 1;
}

void CDeflateEngine::InitMatcher(int level, uint8_t *flags)
{
    level = std::clamp(level, 0, 9);
    FLevel = level;
    std::fill(FHead.get(), FHead.get() + DEFLATE_HASH_SIZE, 0);
    FGoodLength = LEVELS[level].Good;
    FLazyLimit = LEVELS[level].Lazy;
    FNiceLength = LEVELS[level].Nice;
    FChainLimit = LEVELS[level].Chain;
    *flags = level == 1 ? 4 : level == 9 ? 2 : 0;
    FStart = 0;
    FBlockStart = 0;
    FMatchStart = 0;
    FPrevLength = 0;
    FEndOfInput = false;
    int32_t n = ReadInput(FWindow.get(), DEFLATE_WINDOW_SIZE);
    FLookahead = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (n <= 0) {
        FEndOfInput = true;
        return;
    }
    while (FLookahead < DEFLATE_MIN_LOOKAHEAD && !FEndOfInput)
        FillWindow();
    FHash = FWindow[0];
    FHash = ((FHash << 5) ^ FWindow[1]) & DEFLATE_HASH_MASK;
}

void CDeflateEngine::FillWindow()
{
    uint32_t more = DEFLATE_WINDOW_SIZE - FLookahead - FStart;
    if (FStart >= DEFLATE_WSIZE + DEFLATE_MAX_DIST) {
        std::memcpy(FWindow.get(), FWindow.get() + DEFLATE_WSIZE, DEFLATE_WSIZE);
        FMatchStart = FMatchStart >= DEFLATE_WSIZE ? FMatchStart - DEFLATE_WSIZE : 0;
        FStart -= DEFLATE_WSIZE;
        FBlockStart -= DEFLATE_WSIZE;
        for (uint32_t n = 0; n < DEFLATE_HASH_SIZE; ++n)
            FHead[n] = static_cast<uint16_t>(FHead[n] >= DEFLATE_WSIZE ? FHead[n] - DEFLATE_WSIZE : 0);
        for (uint32_t n = 0; n < DEFLATE_WSIZE; ++n)
            FPrev[n] = static_cast<uint16_t>(FPrev[n] >= DEFLATE_WSIZE ? FPrev[n] - DEFLATE_WSIZE : 0);
        more += DEFLATE_WSIZE;
    }
    if (FEndOfInput || more == 0)
        return;
    int32_t n = ReadInput(FWindow.get() + FStart + FLookahead, more);
    if (n <= 0)
        FEndOfInput = true;
    else
        FLookahead += static_cast<uint32_t>(n);
}

uint32_t CDeflateEngine::LongestMatch(uint32_t chainHead)
{
    uint32_t chain = FChainLimit;
    const uint8_t *window = FWindow.get();
    const uint16_t *prev = FPrev.get();
    const uint8_t *scan = window + FStart;
    uint32_t best = FPrevLength;
    uint32_t bestStart = FMatchStart;
    const uint32_t nice = FNiceLength;
    const uint32_t limit = FStart > DEFLATE_MAX_DIST ? FStart - DEFLATE_MAX_DIST : 0;
    if (FPrevLength >= FGoodLength)
        chain >>= 2;
    // A candidate must agree on its first two bytes and on the two bytes
    // that end the best match so far before it is compared in full.
    const uint16_t scanStart = Load16(scan);
    uint16_t scanEnd = Load16(scan + best - 1);
    uint32_t candidate = chainHead;
    do {
        const uint8_t *match = window + candidate;
        if (Load16(match + best - 1) != scanEnd || Load16(match) != scanStart)
            continue;
        uint32_t length = 2;
        while (length < DEFLATE_MAX_MATCH) {
            uint64_t diff = Load64(scan + length) ^ Load64(match + length);
            if (diff != 0) {
                length += static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;
                break;
            }
            length += 8;
        }
        length = std::min(length, DEFLATE_MAX_MATCH);
        if (length > best) {
            bestStart = candidate;
            best = length;
            if (length >= nice)
                break;
            scanEnd = Load16(scan + best - 1);
        }
    } while ((candidate = prev[candidate & DEFLATE_WMASK]) > limit && --chain != 0);
    FMatchStart = bestStart;
    return best;
}

bool CDeflateEngine::Tally(uint32_t distance, uint32_t literalOrLength)
{
    const CodeTables &t = Tables();
    FSymbols[FLastLiteral++] = static_cast<uint8_t>(literalOrLength);
    if (distance == 0) {
        ++FLiteralTree->Frequency[literalOrLength];
    } else {
        --distance;
        ++FLiteralTree->Frequency[t.LengthCode[literalOrLength] + DEFLATE_LITERALS + 1];
        ++FDistanceTree->Frequency[DistanceCode(distance)];
        FDistances[FLastDistance++] = static_cast<uint16_t>(distance);
        FFlags |= FFlagBit;
    }
    FFlagBit = static_cast<uint8_t>(FFlagBit << 1);
    if ((FLastLiteral & 7) == 0) {
        FFlagBuffer[FLastFlags++] = FFlags;
        FFlags = 0;
        FFlagBit = 1;
    }
    if (FLevel > 2 && (FLastLiteral & 0xFFF) == 0) {
        uint64_t outLength = static_cast<uint64_t>(FLastLiteral) * 8;
        uint64_t inLength = static_cast<uint64_t>(static_cast<int64_t>(FStart) - FBlockStart);
        for (int code = 0; code < DEFLATE_D_CODES; ++code)
            outLength +=
                static_cast<uint64_t>(FDistanceTree->Frequency[code]) * (5 + EXTRA_DISTANCE_BITS[code]);
        outLength >>= 3;
        if (FLastDistance < FLastLiteral / 2 && outLength < inLength / 2)
            return true;
    }
    return FLastLiteral == DEFLATE_SYMBOL_BUFFER - 1 || FLastDistance == DEFLATE_DISTANCE_BUFFER;
}

uint32_t CDeflateEngine::DeflateStream()
{
    uint8_t *window = FWindow.get();
    uint16_t *head = FHead.get();
    uint16_t *prev = FPrev.get();
    uint32_t matchLength = DEFLATE_MIN_MATCH - 1;
    bool literalPending = false;
    auto insert = [&](uint32_t position) {
        FHash = ((FHash << 5) ^ window[position + DEFLATE_MIN_MATCH - 1]) & DEFLATE_HASH_MASK;
        uint32_t chainHead = head[FHash];
        prev[position & DEFLATE_WMASK] = static_cast<uint16_t>(chainHead);
        head[FHash] = static_cast<uint16_t>(position);
        return chainHead;
    };
    auto flush = [&](bool last) {
        FlushBlock(FBlockStart >= 0 ? window + FBlockStart : nullptr,
                   static_cast<int64_t>(FStart) - FBlockStart, last);
        FBlockStart = FStart;
    };
    while (FLookahead != 0 && !FWriteFailed) {
        uint32_t chainHead = insert(FStart);
        FPrevLength = matchLength;
        uint32_t previousMatch = FMatchStart;
        matchLength = DEFLATE_MIN_MATCH - 1;
        if (chainHead != 0 && FPrevLength < FLazyLimit && FStart - chainHead <= DEFLATE_MAX_DIST) {
            matchLength = LongestMatch(chainHead);
            if (matchLength > FLookahead)
                matchLength = FLookahead;
            if (matchLength == DEFLATE_MIN_MATCH && FStart - FMatchStart > DEFLATE_TOO_FAR)
                matchLength = DEFLATE_MIN_MATCH - 1;
        }
        if (FPrevLength >= DEFLATE_MIN_MATCH && matchLength <= FPrevLength) {
            bool full = Tally(FStart - 1 - previousMatch, FPrevLength - DEFLATE_MIN_MATCH);
            FLookahead -= FPrevLength - 1;
            for (uint32_t k = FPrevLength - 2; k != 0; --k)
                insert(++FStart);
            ++FStart;
            literalPending = false;
            matchLength = DEFLATE_MIN_MATCH - 1;
            if (full)
                flush(false);
        } else if (literalPending) {
            if (Tally(0, window[FStart - 1]))
                flush(false);
            ++FStart;
            --FLookahead;
        } else {
            literalPending = true;
            ++FStart;
            --FLookahead;
        }
        while (FLookahead < DEFLATE_MIN_LOOKAHEAD && !FEndOfInput)
            FillWindow();
    }
    if (literalPending)
        Tally(0, window[FStart - 1]);
    flush(true);
    return static_cast<uint32_t>(FCompressedLength >> 3);
}

// ---------------------------------------------------------------------------
// Trees and blocks.

void CDeflateEngine::BuildTree(Tree &tree)
{
    int heap[DEFLATE_HEAP_SIZE];
    uint8_t depth[DEFLATE_HEAP_SIZE];
    int heapLength = 0;
    int heapMax = DEFLATE_HEAP_SIZE;
    int maxCode = -1;
    uint16_t *freq = tree.Frequency;
    for (int n = 0; n < tree.Elements; ++n) {
        if (freq[n] != 0) {
            heap[++heapLength] = maxCode = n;
            depth[n] = 0;
        } else {
            tree.Length[n] = 0;
        }
    }
    // A code needs two symbols; the added ones cost nothing in this block.
    while (heapLength < 2) {
        int node = heap[++heapLength] = maxCode < 2 ? ++maxCode : 0;
        freq[node] = 1;
        depth[node] = 0;
        --FOptimalLength;
        if (tree.StaticLength != nullptr)
            FStaticLength -= tree.StaticLength[node];
    }
    tree.MaxCode = maxCode;
    auto smaller = [&](int a, int b) {
        return freq[a] < freq[b] || (freq[a] == freq[b] && depth[a] <= depth[b]);
    };
    auto down = [&](int k) {
        int v = heap[k];
        int j = k << 1;
        while (j <= heapLength) {
            if (j < heapLength && smaller(heap[j + 1], heap[j]))
                ++j;
            if (smaller(v, heap[j]))
                break;
            heap[k] = heap[j];
            k = j;
            j <<= 1;
        }
        heap[k] = v;
    };
    for (int n = heapLength / 2; n >= 1; --n)
        down(n);
    int node = tree.Elements;
    do {
        int n = heap[1];
        heap[1] = heap[heapLength--];
        down(1);
        int m = heap[1];
        heap[--heapMax] = n;
        heap[--heapMax] = m;
        freq[node] = static_cast<uint16_t>(freq[n] + freq[m]);
        depth[node] = static_cast<uint8_t>(std::max(depth[n], depth[m]) + 1);
        tree.Dad[n] = tree.Dad[m] = static_cast<uint16_t>(node);
        heap[1] = node++;
        down(1);
    } while (heapLength >= 2);
    heap[--heapMax] = heap[1];

    // Lengths from the root down, limited to the tree's maximum.
    uint16_t *counts = tree.LengthCounts;
    std::fill(counts, counts + DEFLATE_MAX_BITS + 1, 0);
    tree.Length[heap[heapMax]] = 0;
    int overflow = 0;
    int h;
    for (h = heapMax + 1; h < DEFLATE_HEAP_SIZE; ++h) {
        int n = heap[h];
        int bits = tree.Length[tree.Dad[n]] + 1;
        if (bits > tree.MaxLength) {
            bits = tree.MaxLength;
            ++overflow;
        }
        tree.Length[n] = static_cast<uint8_t>(bits);
        if (n > maxCode)
            continue;
        ++counts[bits];
        int extra = n >= tree.ExtraBase ? tree.ExtraBits[n - tree.ExtraBase] : 0;
        FOptimalLength += static_cast<uint64_t>(freq[n]) * static_cast<uint64_t>(bits + extra);
        if (tree.StaticLength != nullptr)
            FStaticLength +=
                static_cast<uint64_t>(freq[n]) * static_cast<uint64_t>(tree.StaticLength[n] + extra);
    }
    if (overflow != 0) {
        // Moves leaves from the deepest level up until the code fits.
        do {
            int bits = tree.MaxLength - 1;
            while (counts[bits] == 0)
                --bits;
            --counts[bits];
            counts[bits + 1] = static_cast<uint16_t>(counts[bits + 1] + 2);
            --counts[tree.MaxLength];
            overflow -= 2;
        } while (overflow > 0);
        // Hands the lengths out again, longest to the least frequent.
        h = DEFLATE_HEAP_SIZE;
        for (int bits = tree.MaxLength; bits != 0; --bits) {
            int n = counts[bits];
            while (n != 0) {
                int m = heap[--h];
                if (m > maxCode)
                    continue;
                if (tree.Length[m] != bits) {
                    FOptimalLength +=
                        (static_cast<int64_t>(bits) - tree.Length[m]) * static_cast<int64_t>(freq[m]);
                    tree.Length[m] = static_cast<uint8_t>(bits);
                }
                --n;
            }
        }
    }
    GenerateCodes(tree.Code, tree.Length, maxCode, counts);
}

void CDeflateEngine::ScanTree(Tree &tree, int maxCode)
{
    int previous = -1;
    int nextLength = tree.Length[0];
    int count = 0;
    int maxCount = nextLength == 0 ? 138 : 7;
    int minCount = nextLength == 0 ? 3 : 4;
    uint16_t *bl = FBitLengthTree->Frequency;
    for (int n = 0; n <= maxCode; ++n) {
        int length = nextLength;
        nextLength = n + 1 <= maxCode ? tree.Length[n + 1] : 0xFFFF;
        if (++count < maxCount && length == nextLength)
            continue;
        if (count < minCount)
            bl[length] = static_cast<uint16_t>(bl[length] + count);
        else if (length != 0) {
            if (length != previous)
                ++bl[length];
            ++bl[DEFLATE_REP_3_6];
        } else if (count <= 10)
            ++bl[DEFLATE_REPZ_3_10];
        else
            ++bl[DEFLATE_REPZ_11_138];
        count = 0;
        previous = length;
        if (nextLength == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (length == nextLength) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

void CDeflateEngine::SendTree(Tree &tree, int maxCode)
{
    int previous = -1;
    int nextLength = tree.Length[0];
    int count = 0;
    int maxCount = nextLength == 0 ? 138 : 7;
    int minCount = nextLength == 0 ? 3 : 4;
    const Tree &bl = *FBitLengthTree;
    auto send = [&](int symbol) { SendBits(bl.Code[symbol], bl.Length[symbol]); };
    for (int n = 0; n <= maxCode; ++n) {
        int length = nextLength;
        nextLength = n + 1 <= maxCode ? tree.Length[n + 1] : 0xFFFF;
        if (++count < maxCount && length == nextLength)
            continue;
        if (count < minCount) {
            do
                send(length);
            while (--count != 0);
        } else if (length != 0) {
            if (length != previous) {
                send(length);
                --count;
            }
            send(DEFLATE_REP_3_6);
            SendBits(static_cast<uint32_t>(count - 3), 2);
        } else if (count <= 10) {
            send(DEFLATE_REPZ_3_10);
            SendBits(static_cast<uint32_t>(count - 3), 3);
        } else {
            send(DEFLATE_REPZ_11_138);
            SendBits(static_cast<uint32_t>(count - 11), 7);
        }
        count = 0;
        previous = length;
        if (nextLength == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (length == nextLength) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

int CDeflateEngine::BuildBitLengthTree()
{
    ScanTree(*FLiteralTree, FLiteralTree->MaxCode);
    ScanTree(*FDistanceTree, FDistanceTree->MaxCode);
    BuildTree(*FBitLengthTree);
    int maxIndex;
    for (maxIndex = DEFLATE_BL_CODES - 1; maxIndex >= 3; --maxIndex)
        if (FBitLengthTree->Length[BL_ORDER[maxIndex]] != 0)
            break;
    FOptimalLength += 3 * (static_cast<uint64_t>(maxIndex) + 1) + 5 + 5 + 4;
    return maxIndex;
}

void CDeflateEngine::SendAllTrees(int literalCodes, int distanceCodes, int bitLengthCodes)
{
    SendBits(static_cast<uint32_t>(literalCodes - 257), 5);
    SendBits(static_cast<uint32_t>(distanceCodes - 1), 5);
    SendBits(static_cast<uint32_t>(bitLengthCodes - 4), 4);
    for (int rank = 0; rank < bitLengthCodes; ++rank)
        SendBits(FBitLengthTree->Length[BL_ORDER[rank]], 3);
    SendTree(*FLiteralTree, literalCodes - 1);
    SendTree(*FDistanceTree, distanceCodes - 1);
}

void CDeflateEngine::CompressBlock(const uint16_t *literalCodes, const uint8_t *literalLengths,
                                   const uint16_t *distanceCodes, const uint8_t *distanceLengths)
{
    const CodeTables &t = Tables();
    uint32_t dx = 0, fx = 0;
    uint8_t flag = 0;
    for (uint32_t lx = 0; lx < FLastLiteral; ++lx) {
        if ((lx & 7) == 0)
            flag = FFlagBuffer[fx++];
        uint32_t lc = FSymbols[lx];
        if ((flag & 1) == 0) {
            SendBits(literalCodes[lc], literalLengths[lc]);
        } else {
            uint32_t code = t.LengthCode[lc];
            SendBits(literalCodes[code + DEFLATE_LITERALS + 1], literalLengths[code + DEFLATE_LITERALS + 1]);
            if (EXTRA_LENGTH_BITS[code] != 0)
                SendBits(lc - t.BaseLength[code], EXTRA_LENGTH_BITS[code]);
            uint32_t distance = FDistances[dx++];
            code = DistanceCode(distance);
            SendBits(distanceCodes[code], distanceLengths[code]);
            if (EXTRA_DISTANCE_BITS[code] != 0)
                SendBits(distance - t.BaseDistance[code], EXTRA_DISTANCE_BITS[code]);
        }
        flag >>= 1;
    }
    SendBits(literalCodes[DEFLATE_END_BLOCK], literalLengths[DEFLATE_END_BLOCK]);
}

void CDeflateEngine::FlushBlock(const uint8_t *data, int64_t storedLength, bool last)
{
    const CodeTables &t = Tables();
    FFlagBuffer[FLastFlags] = FFlags;
    BuildTree(*FLiteralTree);
    BuildTree(*FDistanceTree);
    int maxIndex = BuildBitLengthTree();
    uint64_t dynamicSize = (FOptimalLength + 3 + 7) >> 3;
    uint64_t fixedSize = (FStaticLength + 3 + 7) >> 3;
    uint64_t best = std::min(dynamicSize, fixedSize);
    uint32_t lastBit = last ? 1 : 0;
    if (data != nullptr && storedLength <= 0xFFFF && static_cast<uint64_t>(storedLength) + 4 <= best) {
        SendBits(lastBit, 3);
        AlignBits();
        PutU16(static_cast<uint16_t>(storedLength));
        PutU16(static_cast<uint16_t>(~storedLength));
        for (int64_t i = 0; i < storedLength; ++i)
            PutByte(data[i]);
        FCompressedLength = (FCompressedLength + 3 + 7) & ~uint64_t{7};
        FCompressedLength += (static_cast<uint64_t>(storedLength) + 4) << 3;
    } else if (fixedSize == best) {
        SendBits(2 + lastBit, 3);
        CompressBlock(t.StaticLiteralCode, t.StaticLiteralLength, t.StaticDistanceCode,
                      t.StaticDistanceLength);
        FCompressedLength += 3 + FStaticLength;
    } else {
        SendBits(4 + lastBit, 3);
        SendAllTrees(FLiteralTree->MaxCode + 1, FDistanceTree->MaxCode + 1, maxIndex + 1);
        CompressBlock(FLiteralTree->Code, FLiteralTree->Length, FDistanceTree->Code, FDistanceTree->Length);
        FCompressedLength += 3 + FOptimalLength;
    }
    InitBlock();
    if (last) {
        AlignBits();
        FCompressedLength = (FCompressedLength + 7) & ~uint64_t{7};
    }
}

// ---------------------------------------------------------------------------
// Decompressor.

void CDeflateEngine::RefillBits()
{
    while (FHoldBits <= 56) {
        if (FInputPosition >= FInputSize) {
            if (FInputEnded || FillInputBuffer() < 0) {
                // Zero bits stand in for the missing input; using any of
                // them is caught as a truncated stream.
                FInputEnded = true;
                uint32_t add = (64 - FHoldBits) & ~7u;
                FPadBits += add;
                FHoldBits += add;
                return;
            }
        }
        if (FInputSize - FInputPosition >= 8) {
            // Takes whole bytes only; the bits of a partly taken byte are
            // cleared so that later byte-wise reads see none of them.
            FHold |= Load64(FInput.get() + FInputPosition) << FHoldBits;
            FInputPosition += (63 - FHoldBits) >> 3;
            FHoldBits |= 56;
            FHold &= (uint64_t{1} << FHoldBits) - 1;
            return;
        }
        FHold |= static_cast<uint64_t>(FInput[FInputPosition++]) << FHoldBits;
        FHoldBits += 8;
    }
}

void CDeflateEngine::NeedBits(uint32_t n)
{
    if (FHoldBits < n)
        RefillBits();
}

int32_t CDeflateEngine::Inflate()
{
    FHold = 0;
    FHoldBits = 0;
    FPadBits = 0;
    FInputEnded = false;
    FDecoded = 0;
    FOutputCount = 0;
    int32_t status = InflateBlocks();
    FlushWindow();
    if (status == DEFLATE_OK && FWriteFailed)
        status = DEFLATE_WRITE_FAILED;
    // Whole bytes left in the bit buffer belong to what follows the stream.
    FHold >>= FHoldBits & 7;
    FHoldBits -= FHoldBits & 7;
    return status;
}

int32_t CDeflateEngine::InflateBlocks()
{
    const FixedDecodeTables &fixed = FixedTables();
    for (;;) {
        NeedBits(3);
        uint32_t header = static_cast<uint32_t>(FHold & 7);
        FHold >>= 3;
        FHoldBits -= 3;
        if (FHoldBits < FPadBits)
            return DEFLATE_TRUNCATED;
        bool last = (header & 1) != 0;
        int32_t status;
        switch (header >> 1) {
        case 0:
            status = InflateStored();
            break;
        case 1:
            status = InflateCodes(fixed.Literals, fixed.Distances);
            break;
        case 2:
            status = InflateDynamic();
            break;
        default:
            return DEFLATE_BAD_BLOCK_TYPE;
        }
        if (status != DEFLATE_OK)
            return status;
        if (FWriteFailed)
            return DEFLATE_WRITE_FAILED;
        if (last)
            return DEFLATE_OK;
    }
}

int32_t CDeflateEngine::InflateStored()
{
    uint32_t skip = FHoldBits & 7;
    FHold >>= skip;
    FHoldBits -= skip;
    NeedBits(32);
    uint32_t length = static_cast<uint32_t>(FHold & 0xFFFF);
    uint32_t complement = static_cast<uint32_t>((FHold >> 16) & 0xFFFF);
    FHold >>= 32;
    FHoldBits -= 32;
    if (FHoldBits < FPadBits)
        return DEFLATE_TRUNCATED;
    if (length != (~complement & 0xFFFF))
        return DEFLATE_BAD_CODE;
    uint8_t *window = FWindow.get();
    while (length > 0) {
        // Bytes still in the bit buffer first, then straight from the input.
        if (FHoldBits > FPadBits) {
            window[FOutputCount++] = static_cast<uint8_t>(FHold);
            FHold >>= 8;
            FHoldBits -= 8;
            --length;
        } else {
            if (FPadBits > 0)
                return DEFLATE_TRUNCATED;
            if (FInputPosition >= FInputSize && FillInputBuffer() < 0)
                return DEFLATE_TRUNCATED;
            uint32_t take = std::min({length, FInputSize - FInputPosition, DEFLATE_WSIZE - FOutputCount});
            std::memcpy(window + FOutputCount, FInput.get() + FInputPosition, take);
            FInputPosition += take;
            FOutputCount += take;
            length -= take;
        }
        if (FOutputCount == DEFLATE_WSIZE) {
            FDecoded += DEFLATE_WSIZE;
            FlushWindow();
        }
    }
    return DEFLATE_OK;
}

int32_t CDeflateEngine::InflateDynamic()
{
    NeedBits(14);
    uint32_t literalCount = static_cast<uint32_t>(FHold & 31) + 257;
    uint32_t distanceCount = static_cast<uint32_t>((FHold >> 5) & 31) + 1;
    uint32_t codeCount = static_cast<uint32_t>((FHold >> 10) & 15) + 4;
    FHold >>= 14;
    FHoldBits -= 14;
    if (literalCount > 286 || distanceCount > 30)
        return DEFLATE_BAD_CODE;
    uint8_t lengths[320] = {};
    for (uint32_t i = 0; i < codeCount; ++i) {
        NeedBits(3);
        lengths[BL_ORDER[i]] = static_cast<uint8_t>(FHold & 7);
        FHold >>= 3;
        FHoldBits -= 3;
    }
    if (FHoldBits < FPadBits)
        return DEFLATE_TRUNCATED;
    TableEntry codeTable[1u << DEFLATE_MAX_BL_BITS];
    if (!BuildDecodeTable(lengths, DEFLATE_BL_CODES, DEFLATE_MAX_BL_BITS, CodeKind::BitLengths, codeTable,
                          1u << DEFLATE_MAX_BL_BITS))
        return DEFLATE_BAD_CODE;
    uint32_t total = literalCount + distanceCount;
    uint8_t codeLengths[320] = {};
    uint32_t n = 0;
    while (n < total) {
        NeedBits(14);
        const TableEntry &e = codeTable[FHold & 127];
        if (e.Op == OP_INVALID)
            return DEFLATE_BAD_CODE;
        FHold >>= e.Bits;
        FHoldBits -= e.Bits;
        uint32_t symbol = e.Value;
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (symbol < 16) {
            codeLengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == DEFLATE_REP_3_6) {
            if (n == 0)
                return DEFLATE_BAD_CODE;
            value = codeLengths[n - 1];
            repeat = 3 + static_cast<uint32_t>(FHold & 3);
            FHold >>= 2;
            FHoldBits -= 2;
        } else if (symbol == DEFLATE_REPZ_3_10) {
            repeat = 3 + static_cast<uint32_t>(FHold & 7);
            FHold >>= 3;
            FHoldBits -= 3;
        } else {
            repeat = 11 + static_cast<uint32_t>(FHold & 127);
            FHold >>= 7;
            FHoldBits -= 7;
        }
        if (n + repeat > total)
            return DEFLATE_BAD_CODE;
        while (repeat-- > 0)
            codeLengths[n++] = value;
        if (FHoldBits < FPadBits)
            return DEFLATE_TRUNCATED;
    }
    if (FHoldBits < FPadBits)
        return DEFLATE_TRUNCATED;
    if (codeLengths[DEFLATE_END_BLOCK] == 0)
        return DEFLATE_BAD_CODE;
    if (!BuildDecodeTable(codeLengths, static_cast<int>(literalCount), INFLATE_LITERAL_ROOT,
                          CodeKind::Literals, FLiteralTable.get(), INFLATE_LITERAL_ENTRIES))
        return DEFLATE_BAD_CODE;
    if (!BuildDecodeTable(codeLengths + literalCount, static_cast<int>(distanceCount), INFLATE_DISTANCE_ROOT,
                          CodeKind::Distances, FDistanceTable.get(), INFLATE_DISTANCE_ENTRIES))
        return DEFLATE_BAD_CODE;
    return InflateCodes(FLiteralTable.get(), FDistanceTable.get());
}

int32_t CDeflateEngine::InflateCodes(const TableEntry *literals, const TableEntry *distances)
{
    // The loop keeps the bit buffer, the input cursor and the window
    // position in locals: stores into the window may alias any member.
    uint8_t *window = FWindow.get();
    const uint8_t *input = FInput.get();
    uint32_t position = FInputPosition;
    uint32_t inputSize = FInputSize;
    uint32_t wp = FOutputCount;
    uint64_t hold = FHold;
    uint32_t bits = FHoldBits;
    uint32_t pad = FPadBits;
    uint64_t flushed = FDecoded;
    const uint64_t literalMask = (1u << INFLATE_LITERAL_ROOT) - 1;
    const uint64_t distanceMask = (1u << INFLATE_DISTANCE_ROOT) - 1;
    auto save = [&] {
        FHold = hold;
        FHoldBits = bits;
        FInputPosition = position;
        FOutputCount = wp;
        FDecoded = flushed;
    };
    auto load = [&] {
        hold = FHold;
        bits = FHoldBits;
        position = FInputPosition;
        inputSize = FInputSize;
        pad = FPadBits;
    };
    auto flushIfFull = [&] {
        if (wp != DEFLATE_WSIZE)
            return true;
        flushed += wp;
        FOutputCount = wp;
        FlushWindow();
        wp = 0;
        return !FWriteFailed;
    };
    for (;;) {
        if (bits < 48) {
            if (inputSize - position >= 8) {
                hold |= Load64(input + position) << bits;
                position += (63 - bits) >> 3;
                bits |= 56;
                hold &= (uint64_t{1} << bits) - 1;
            } else {
                save();
                RefillBits();
                load();
            }
        }
        TableEntry e = literals[hold & literalMask];
        if ((e.Op & OP_SUBTABLE) != 0) {
            hold >>= INFLATE_LITERAL_ROOT;
            bits -= INFLATE_LITERAL_ROOT;
            e = literals[e.Value + (hold & ((1u << (e.Op - OP_SUBTABLE)) - 1))];
        }
        hold >>= e.Bits;
        bits -= e.Bits;
        if (e.Op == OP_LITERAL) {
            window[wp++] = static_cast<uint8_t>(e.Value);
            // Literals come in runs: more straight from the root table
            // while the bits for them are surely there.
            while (bits >= 15 && wp != DEFLATE_WSIZE) {
                e = literals[hold & literalMask];
                if (e.Op != OP_LITERAL)
                    break;
                hold >>= e.Bits;
                bits -= e.Bits;
                window[wp++] = static_cast<uint8_t>(e.Value);
            }
            if (wp == DEFLATE_WSIZE) {
                if (bits < pad) {
                    save();
                    return DEFLATE_TRUNCATED;
                }
                if (!flushIfFull()) {
                    save();
                    return DEFLATE_WRITE_FAILED;
                }
            }
            continue;
        }
        if (e.Op == OP_END) {
            save();
            return bits < pad ? DEFLATE_TRUNCATED : DEFLATE_OK;
        }
        if (e.Op == OP_INVALID) {
            save();
            return DEFLATE_BAD_CODE;
        }
        uint32_t extra = e.Op - OP_BASE;
        uint32_t length = e.Value + static_cast<uint32_t>(hold & ((1u << extra) - 1));
        hold >>= extra;
        bits -= extra;
        TableEntry d = distances[hold & distanceMask];
        if ((d.Op & OP_SUBTABLE) != 0) {
            hold >>= INFLATE_DISTANCE_ROOT;
            bits -= INFLATE_DISTANCE_ROOT;
            d = distances[d.Value + (hold & ((1u << (d.Op - OP_SUBTABLE)) - 1))];
        }
        hold >>= d.Bits;
        bits -= d.Bits;
        if (d.Op == OP_INVALID) {
            save();
            return DEFLATE_BAD_CODE;
        }
        extra = d.Op - OP_BASE;
        uint32_t distance = d.Value + static_cast<uint32_t>(hold & ((1u << extra) - 1));
        hold >>= extra;
        bits -= extra;
        // Literals before this point that used missing input are caught
        // here, at the block's end or at the next window flush.
        if (bits < pad) {
            save();
            return DEFLATE_TRUNCATED;
        }
        if (distance > flushed + wp) {
            save();
            return DEFLATE_BAD_CODE;
        }
        if (wp >= distance && wp + length <= DEFLATE_WSIZE) {
            uint8_t *to = window + wp;
            const uint8_t *from = to - distance;
            // The bytes after the copy are the oldest of the window and may
            // still be referred to, so nothing past it is written.
            // With the source at least 8 back, a last piece that overlaps
            // the one before it writes the same bytes again.
            if (distance >= 8) {
                if (length >= 8) {
                    uint32_t i = 0;
                    for (; i + 8 <= length; i += 8)
                        std::memcpy(to + i, from + i, 8);
                    if (i < length)
                        std::memcpy(to + length - 8, from + length - 8, 8);
                } else if (length >= 4) {
                    std::memcpy(to, from, 4);
                    std::memcpy(to + length - 4, from + length - 4, 4);
                } else {
                    std::memcpy(to, from, 2);
                    std::memcpy(to + length - 2, from + length - 2, 2);
                }
            } else if (distance == 1) {
                std::memset(to, *from, length);
            } else {
                for (uint32_t i = 0; i < length; ++i)
                    to[i] = from[i];
            }
            wp += length;
            if (!flushIfFull()) {
                save();
                return DEFLATE_WRITE_FAILED;
            }
        } else {
            uint32_t from = (wp - distance) & DEFLATE_WMASK;
            while (length-- > 0) {
                window[wp++] = window[from];
                from = (from + 1) & DEFLATE_WMASK;
                if (!flushIfFull()) {
                    save();
                    return DEFLATE_WRITE_FAILED;
                }
            }
        }
    }
}

int32_t CDeflateEngine::TakeTrailerByte()
{
    if (FHoldBits >= 8) {
        uint8_t value = static_cast<uint8_t>(FHold);
        FHold >>= 8;
        FHoldBits -= 8;
        if (FHoldBits < FPadBits)
            return -1;
        return value;
    }
    if (FPadBits > 0)
        return -1;
    if (FInputPosition >= FInputSize && FillInputBuffer() < 0)
        return -1;
    return FInput[FInputPosition++];
}

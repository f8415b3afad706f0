/*
 * Supplies the groundwork of the deflate engine: code tables, canonical Huffman codes, CRC-32 and
 * the engine's buffers. The tables are built once, on the first call of Tables, and then shared.
 * GenerateCodes serves both the fixed codes here and the codes made for a single block. Crc32
 * chooses between a table method and carry-less folding by length and processor; both yield the
 * same value, and folding finishes in the table method. The constructor points the trees at the
 * shared tables, which last as long as the process.
 */
#include "deflateinternal.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace deflateinternal {

// Huffman codes are sent from their top bit, while SendBits sends the low bit first, so codes are
// stored reversed: 110 becomes 011.
uint32_t ReverseBits(uint32_t code, int length)
{
    uint32_t result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

// Gives codes of equal length consecutive values in symbol order. Lengths 2, 2, 2, 3, 3 start at 0
// for two bits and at (0 + 3) << 1 = 6 for three, so the fourth symbol gets 110. The counts must
// match the lengths, and lengthCounts[0] must be 0 or it would shift the codes.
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
    // From here on, extra bits number at least 7, so the table works in steps of 128 and keeps
    // these entries in its upper half.
    distance >>= 7;
    for (; code < DEFLATE_D_CODES; ++code) {
        t.BaseDistance[code] = static_cast<uint16_t>(distance << 7);
        for (int n = 0; n < (1 << (EXTRA_DISTANCE_BITS[code] - 7)); ++n)
            t.DistanceCode[256 + distance++] = static_cast<uint8_t>(code);
    }
    uint16_t counts[DEFLATE_MAX_BITS + 1] = {};
    // Includes two symbols beyond the usable ones, because they take part in the numbering.
    // Without them there would be 150 eight-bit codes rather than 152, and the nine-bit codes
    // would start at 396, not 400.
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
    // Crc[k][n] is the effect of byte n followed by k zero bytes. This lets the bytes of a 16-byte
    // group be looked up separately and XORed together.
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

// Takes the distance less one, below 32768. For 300 the index is 256 + 2, which gives code 16 with
// base 256 and leaves 44 for the extra bits.
uint32_t DistanceCode(uint32_t distance)
{
    const CodeTables &t = Tables();
    return distance < 256 ? t.DistanceCode[distance] : t.DistanceCode[256 + (distance >> 7)];
}

} // namespace deflateinternal

using namespace deflateinternal;

namespace {

// Runs the (non-complemented) register over n bytes, sixteen at a time.
uint32_t CrcRegisterTable(uint32_t c, const uint8_t *p, size_t n)
{
    const CodeTables &t = Tables();
    auto word = [](const uint8_t *q) {
        return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
               static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
    };
    while (n >= 16) {
        // The register is mixed into the first four bytes. The first byte has fifteen after it in
        // the group, so it uses table 15, and the last uses table 0.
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
    // Multiplies by x once per step and subtracts the polynomial whenever bit 32 appears, so the
    // remainder stays below 32 bits. Mirroring then puts bit 0 at bit 63.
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
    // In reflected order the low half of a lane holds the earlier bytes, 64 bits further from the
    // end, so it gets the larger exponent. Fold pairs low with low and high with high to match.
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
    // Needs at least 64 bytes, as the four lanes are loaded before a length check.
    const FoldFactors &f = Factors();
    auto load = [](const uint8_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    // XORing the register into the first four bytes carries the earlier checksum along, so the
    // table method starts from 0 at the end.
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
    // The lanes lie 16 bytes apart, so the first three move 384, 256 and 128 bits to line up with
    // the last.
    __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, f.By384), Fold(x1, f.By256)),
                              _mm_xor_si128(Fold(x2, f.By128), x3));
    while (n >= 16) {
        x = _mm_xor_si128(Fold(x, f.By128), load(p));
        p += 16;
        n -= 16;
    }
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
    // The first call reduces the lane to a 32-bit register, and the second takes the remaining
    // bytes, fewer than 16.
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
    // Short inputs take the table method, and so do processors without the instructions; the
    // result is the same.
    if (n >= 256 && HaveCarrylessMultiply())
        return CrcRegisterFolded(c, p, n);
#endif
    return CrcRegisterTable(c, p, n);
}

} // namespace

uint32_t Crc32(const uint8_t *bytes, size_t n, uint32_t crc)
{
    // Complements on the way in and out, so a result can be passed back as crc to go on with the
    // next bytes. A new checksum starts from 0.
    return ~CrcRegister(~crc, bytes, n);
}

// ---------------------------------------------------------------------------

CDeflateEngine::CDeflateEngine()
    : FInput(new uint8_t[DEFLATE_INPUT_SIZE]), FOutput(new uint8_t[DEFLATE_OUTPUT_SIZE + 8]),
      FWindow(new uint8_t[INFLATE_WINDOW_SIZE + DEFLATE_WINDOW_SLACK]()),
      FHead(new uint16_t[DEFLATE_HASH_SIZE]), FPrev(new uint16_t[DEFLATE_WSIZE]()),
      FSymbols(new uint8_t[DEFLATE_SYMBOL_BUFFER]), FDistances(new uint16_t[DEFLATE_DISTANCE_BUFFER]),
      FFlagBuffer(new uint8_t[DEFLATE_SYMBOL_BUFFER / 8 + 1]), FLiteralTree(new Tree{}),
      FDistanceTree(new Tree{}), FBitLengthTree(new Tree{}),
      FLiteralTable(new TableEntry[INFLATE_LITERAL_ENTRIES]),
      FDistanceTable(new TableEntry[INFLATE_DISTANCE_ENTRIES])
{
    // The trees keep pointers into these tables rather than copies, which works because Tables
    // returns a static object.
    const CodeTables &t = Tables();
    FLiteralTree->StaticLength = t.StaticLiteralLength;
    FLiteralTree->ExtraBits = EXTRA_LENGTH_BITS;
    // Literals and the end-of-block symbol have no extra bits; length codes begin right after
    // them.
    FLiteralTree->ExtraBase = DEFLATE_LITERALS + 1;
    FLiteralTree->Elements = DEFLATE_L_CODES;
    FLiteralTree->MaxLength = DEFLATE_MAX_BITS;
    FDistanceTree->StaticLength = t.StaticDistanceLength;
    FDistanceTree->ExtraBits = EXTRA_DISTANCE_BITS;
    FDistanceTree->ExtraBase = 0;
    FDistanceTree->Elements = DEFLATE_D_CODES;
    FDistanceTree->MaxLength = DEFLATE_MAX_BITS;
    // No fixed code exists for this tree. The null makes BuildTree leave FStaticLength alone.
    FBitLengthTree->StaticLength = nullptr;
    FBitLengthTree->ExtraBits = EXTRA_BL_BITS;
    FBitLengthTree->ExtraBase = 0;
    FBitLengthTree->Elements = DEFLATE_BL_CODES;
    FBitLengthTree->MaxLength = DEFLATE_MAX_BL_BITS;
    FixedTables();
}

// Defaulted here, where the types held by the owning members are complete and can be destroyed.
CDeflateEngine::~CDeflateEngine() = default;

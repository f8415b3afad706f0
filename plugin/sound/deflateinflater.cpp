#include "deflateinternal.h"

#include <algorithm>

using namespace deflateinternal;

namespace {

constexpr uint8_t OP_LITERAL = 0;
// 1..15: two literals, Op the first one's code length.
constexpr uint8_t OP_BASE = 16;     // + extra bits; Bits counts the code and the extra bits
constexpr uint8_t OP_SUBTABLE = 64; // + index bits of the sub-table; the only kind with this bit
constexpr uint8_t OP_END = 32;
constexpr uint8_t OP_INVALID = 128;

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
            e.Bits = static_cast<uint8_t>(bits + EXTRA_LENGTH_BITS[symbol - 257]);
            e.Value = INFLATE_LENGTH_BASE[symbol - 257];
        } else {
            e.Op = OP_INVALID;
        }
    } else {
        if (symbol < 30) {
            e.Op = static_cast<uint8_t>(OP_BASE + EXTRA_DISTANCE_BITS[symbol]);
            e.Bits = static_cast<uint8_t>(bits + EXTRA_DISTANCE_BITS[symbol]);
            e.Value = INFLATE_DISTANCE_BASE[symbol];
        } else {
            e.Op = OP_INVALID;
        }
    }
    return e;
}

// The code's bits in reverse order (codes are read least significant bit
// first).
uint32_t Reverse(uint32_t code, int length)
{
    code = ((code & 0x5555) << 1) | ((code >> 1) & 0x5555);
    code = ((code & 0x3333) << 2) | ((code >> 2) & 0x3333);
    code = ((code & 0x0F0F) << 4) | ((code >> 4) & 0x0F0F);
    code = ((code & 0x00FF) << 8) | ((code >> 8) & 0x00FF);
    return code >> (16 - length);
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
    if (maxLength == 0) {
        std::fill(table, table + rootSize, invalid);
        return true;
    }
    int left = 1;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
        left <<= 1;
        left -= lengthCounts[bits];
        if (left < 0)
            return false;
    }
    if (left > 0 && (kind == CodeKind::BitLengths || maxLength != 1))
        return false;
    // A complete code covers every entry; only the single one-bit code
    // leaves a hole.
    const bool complete = left == 0;
    if (!complete)
        std::fill(table, table + rootSize, invalid);

    uint32_t next[DEFLATE_MAX_BITS + 2];
    uint32_t code = 0;
    for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
        code = (code + lengthCounts[bits - 1]) << 1;
        next[bits] = code;
    }
    uint16_t reversed[320];
    // Sub-tables only where codes are longer than the root index.
    const bool longCodes = maxLength > rootBits;
    uint8_t subBits[1u << INFLATE_LITERAL_ROOT];
    if (longCodes)
        std::fill(subBits, subBits + rootSize, uint8_t{0});
    uint32_t rootMask = static_cast<uint32_t>(rootSize - 1);
    for (int n = 0; n < count; ++n) {
        int length = lengths[n];
        if (length == 0)
            continue;
        reversed[n] = static_cast<uint16_t>(Reverse(next[length]++, length));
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
    for (uint32_t prefix = 0; longCodes && prefix < rootSize; ++prefix) {
        if (subBits[prefix] == 0)
            continue;
        size_t size = size_t{1} << subBits[prefix];
        if (used + size > capacity)
            return false;
        table[prefix] =
            CDeflateEngine::TableEntry{static_cast<uint16_t>(used), static_cast<uint8_t>(rootBits),
                                       static_cast<uint8_t>(OP_SUBTABLE + subBits[prefix])};
        used += size;
    }
    for (int n = 0; longCodes && n < count; ++n) {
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
    if (kind == CodeKind::Literals) {
        // Where a literal's code leaves room in the root index for the next
        // literal's whole code, one entry gives both. Downwards, so that
        // each entry looked at for the second literal is still a single one.
        for (uint32_t i = static_cast<uint32_t>(rootSize); i-- > 0;) {
            CDeflateEngine::TableEntry &first = table[i];
            if (first.Op != OP_LITERAL || first.Bits >= rootBits)
                continue;
            const CDeflateEngine::TableEntry second = table[i >> first.Bits];
            if (second.Op != OP_LITERAL || first.Bits + second.Bits > rootBits)
                continue;
            first = CDeflateEngine::TableEntry{static_cast<uint16_t>(first.Value | second.Value << 8),
                                               static_cast<uint8_t>(first.Bits + second.Bits), first.Bits};
        }
    }
    return true;
}

} // namespace

namespace deflateinternal {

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

} // namespace deflateinternal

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
            FHold |= Load64(FIn + FInputPosition) << FHoldBits;
            FInputPosition += (63 - FHoldBits) >> 3;
            FHoldBits |= 56;
            FHold &= (uint64_t{1} << FHoldBits) - 1;
            return;
        }
        FHold |= static_cast<uint64_t>(FIn[FInputPosition++]) << FHoldBits;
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
    FDirect = false;
    FIn = FInput.get();
    FOut = FWindow.get();
    FOutEnd = INFLATE_WINDOW_SIZE;
    FFastEnd = INFLATE_FLUSH_AT;
    FFlushAt = INFLATE_FLUSH_AT;
    int32_t status = RunInflate();
    FlushWindow();
    if (status == DEFLATE_OK && FWriteFailed)
        status = DEFLATE_WRITE_FAILED;
    return status;
}

int32_t CDeflateEngine::InflateRaw(const uint8_t *input, uint32_t size, uint8_t *output, uint32_t capacity,
                                   uint32_t *written)
{
    // A match copy in the fast loop may write up to 15 bytes past its end.
    constexpr uint32_t margin = DEFLATE_MAX_MATCH + 16;
    FDirect = true;
    FIn = input;
    FInputSize = size;
    FInputPosition = 0;
    FOut = output;
    FOutEnd = capacity;
    FFastEnd = capacity > margin ? capacity - margin : 0;
    FFlushAt = UINT32_MAX;
    FWriteFailed = false;
    int32_t status = RunInflate();
    *written = FOutputCount;
    FDirect = false;
    FIn = FInput.get();
    FOut = FWindow.get();
    FInputSize = 0;
    FInputPosition = 0;
    FOutputCount = 0;
    FWriteFailed = false;
    return status;
}

int32_t CDeflateEngine::RunInflate()
{
    FHold = 0;
    FHoldBits = 0;
    FPadBits = 0;
    FInputEnded = false;
    FDecoded = 0;
    FOutputCount = 0;
    FFlushStart = 0;
    int32_t status = InflateBlocks();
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
    uint8_t *window = FOut;
    // The window is written out at its flush point; the caller's memory
    // simply ends.
    const uint32_t limit = FDirect ? FOutEnd : INFLATE_FLUSH_AT;
    while (length > 0) {
        if (FOutputCount >= limit) {
            FWriteFailed = true;
            return DEFLATE_WRITE_FAILED;
        }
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
            uint32_t take = std::min({length, FInputSize - FInputPosition, limit - FOutputCount});
            std::memcpy(window + FOutputCount, FIn + FInputPosition, take);
            FInputPosition += take;
            FOutputCount += take;
            length -= take;
        }
        if (FOutputCount >= FFlushAt)
            FlushWindow();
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
    // The loops keep the bit buffer, the input cursor and the output
    // position in locals: stores into the output may alias any member.
    uint8_t *out = FOut;
    const uint8_t *input = FIn;
    uint32_t position = FInputPosition;
    uint32_t inputSize = FInputSize;
    uint32_t wp = FOutputCount;
    uint64_t hold = FHold;
    uint32_t bits = FHoldBits;
    uint32_t pad = FPadBits;
    uint64_t flushed = FDecoded;
    const uint32_t outEnd = FOutEnd;
    const uint32_t fastEnd = FFastEnd;
    const uint32_t flushAt = FFlushAt;
    const uint64_t literalMask = (1u << INFLATE_LITERAL_ROOT) - 1;
    const uint64_t distanceMask = (1u << INFLATE_DISTANCE_ROOT) - 1;
    // The fast loop leaves bits of the next input bytes above the count;
    // byte-wise readers expect zeros there.
    auto clearAbove = [&] {
        if (bits < 64)
            hold &= (uint64_t{1} << bits) - 1;
    };
    auto save = [&] {
        clearAbove();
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
    auto flushWindow = [&] {
        FOutputCount = wp;
        FDecoded = flushed;
        FlushWindow();
        wp = FOutputCount;
        flushed = FDecoded;
        return !FWriteFailed;
    };
    for (;;) {
        // Fast loop: while sixteen input bytes remain (so no bit is missing:
        // pad is zero; a pass refills at most twice, taking at most seven
        // bytes each) and a whole match with its over-long last piece fits
        // below the output's end. One refill gives at least 56 bits, enough
        // for a length and a distance with their extra bits.
        // Each symbol's table entry is looked up before the refill that
        // follows it (at least 26 bits are left then), off the refill's path.
        // The fast loop works on pointers (fewer registers than base and
        // index); op + bias is the count of bytes decoded so far.
        uint8_t *op = out + wp;
        const uint8_t *ip = input + position;
        const uint8_t *const inEnd = input + inputSize;
        const uint8_t *const opFast = out + fastEnd;
        const uint64_t bias = flushed - reinterpret_cast<uintptr_t>(out);
        auto sync = [&] {
            wp = static_cast<uint32_t>(op - out);
            position = static_cast<uint32_t>(ip - input);
        };
        auto refill = [&] {
            // Bits above the count hold the same input bits the next load
            // puts there, so the load may be or-ed in without clearing.
            hold |= Load64(ip) << bits;
            ip += (63 - bits) >> 3;
            bits |= 56;
        };
        auto fast = [&] { return op < opFast && inEnd - ip >= 16; };
        TableEntry e{};
        if (fast()) {
            refill();
            e = literals[hold & literalMask];
        }
        auto nextAfterLiteral = [&] {
            e = literals[hold & literalMask];
            refill();
        };
        while (fast()) {
            if (e.Op < OP_BASE) {
                // One literal, or two whose codes fit the root table
                // together (Op is then the first one's length).
                hold >>= e.Bits;
                bits -= e.Bits;
                op[0] = static_cast<uint8_t>(e.Value);
                op[1] = static_cast<uint8_t>(e.Value >> 8);
                op += e.Op == OP_LITERAL ? 1 : 2;
                e = literals[hold & literalMask];
                // At least 41 bits are left: the next two root entries
                // (at most 10 bits each) need no refill, and their four
                // bytes stay within the fast loop's margin.
                if (e.Op < OP_BASE) {
                    hold >>= e.Bits;
                    bits -= e.Bits;
                    op[0] = static_cast<uint8_t>(e.Value);
                    op[1] = static_cast<uint8_t>(e.Value >> 8);
                    op += e.Op == OP_LITERAL ? 1 : 2;
                    e = literals[hold & literalMask];
                    if (e.Op < OP_BASE) {
                        hold >>= e.Bits;
                        bits -= e.Bits;
                        op[0] = static_cast<uint8_t>(e.Value);
                        op[1] = static_cast<uint8_t>(e.Value >> 8);
                        op += e.Op == OP_LITERAL ? 1 : 2;
                        e = literals[hold & literalMask];
                    }
                }
                refill();
                continue;
            }
            // Sub-tables, the block's end and invalid codes behind one test.
            if (e.Op >= OP_END) {
                if ((e.Op & OP_SUBTABLE) != 0) {
                    hold >>= INFLATE_LITERAL_ROOT;
                    bits -= INFLATE_LITERAL_ROOT;
                    e = literals[e.Value + (hold & ((1u << (e.Op - OP_SUBTABLE)) - 1))];
                    if (e.Op == OP_LITERAL) {
                        hold >>= e.Bits;
                        bits -= e.Bits;
                        *op++ = static_cast<uint8_t>(e.Value);
                        nextAfterLiteral();
                        continue;
                    }
                }
                if (e.Op >= OP_END) {
                    hold >>= e.Bits;
                    bits -= e.Bits;
                    sync();
                    save();
                    if (e.Op != OP_END)
                        return DEFLATE_BAD_CODE;
                    if (wp >= flushAt && !flushWindow())
                        return DEFLATE_WRITE_FAILED;
                    return DEFLATE_OK;
                }
            }
            // The extra bits are taken out beside the one shift past the
            // code and them.
            uint32_t extra = e.Op - OP_BASE;
            const uint32_t length =
                e.Value + static_cast<uint32_t>((hold >> (e.Bits - extra)) & ((1u << extra) - 1));
            hold >>= e.Bits;
            bits -= e.Bits;
            // A refill here (at least 36 bits left) leaves enough after the
            // distance to look up the next symbol at once.
            refill();
            TableEntry d = distances[hold & distanceMask];
            if (d.Op >= OP_END) {
                if ((d.Op & OP_SUBTABLE) != 0) {
                    hold >>= INFLATE_DISTANCE_ROOT;
                    bits -= INFLATE_DISTANCE_ROOT;
                    d = distances[d.Value + (hold & ((1u << (d.Op - OP_SUBTABLE)) - 1))];
                }
                if (d.Op == OP_INVALID) {
                    hold >>= d.Bits;
                    bits -= d.Bits;
                    sync();
                    save();
                    return DEFLATE_BAD_CODE;
                }
            }
            extra = d.Op - OP_BASE;
            const uint32_t distance =
                d.Value + static_cast<uint32_t>((hold >> (d.Bits - extra)) & ((1u << extra) - 1));
            hold >>= d.Bits;
            bits -= d.Bits;
            e = literals[hold & literalMask];
            if (distance > reinterpret_cast<uintptr_t>(op) + bias) {
                sync();
                save();
                return DEFLATE_BAD_CODE;
            }
            // Up to 32 KiB of history lie before the output position, and
            // pieces may run up to 15 bytes past the match: those bytes
            // are written again before they are used.
            uint8_t *to = op;
            const uint8_t *from = to - distance;
            op += length;
            if (distance >= 16) {
                // Each piece reads only bytes the pieces before it wrote.
                // Two pieces always: most matches are at most 32 long.
                std::memcpy(to, from, 16);
                std::memcpy(to + 16, from + 16, 16);
                for (uint32_t i = 32; i < length; i += 16)
                    std::memcpy(to + i, from + i, 16);
            } else if (distance >= 8) {
                std::memcpy(to, from, 8);
                std::memcpy(to + 8, from + 8, 8);
                for (uint32_t i = 16; i < length; i += 8)
                    std::memcpy(to + i, from + i, 8);
            } else if (distance == 1) {
                const uint64_t repeated = 0x0101010101010101ull * *from;
                for (uint32_t i = 0; i < length; i += 8)
                    std::memcpy(to + i, &repeated, 8);
            } else {
                // The copy repeats with the distance's period, so also with
                // its first multiple of at least 8: after that many bytes
                // one by one, eight-byte pieces read only what is written.
                const uint32_t period = distance * ((8 + distance - 1) / distance);
                const uint32_t head = std::min(length, period);
                for (uint32_t i = 0; i < head; ++i)
                    to[i] = from[i];
                for (uint32_t i = head; i < length; i += 8)
                    std::memcpy(to + i, to + i - period, 8);
            }
            refill();
        }
        sync();
        clearAbove();

        // Checked step: one symbol near the end of the input or the output.
        if (wp >= flushAt) {
            // Literals before this point that used missing input are
            // caught here, at the next match or at the block's end.
            if (bits < pad) {
                save();
                return DEFLATE_TRUNCATED;
            }
            if (!flushWindow()) {
                save();
                return DEFLATE_WRITE_FAILED;
            }
        }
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
        e = literals[hold & literalMask];
        if ((e.Op & OP_SUBTABLE) != 0) {
            hold >>= INFLATE_LITERAL_ROOT;
            bits -= INFLATE_LITERAL_ROOT;
            e = literals[e.Value + (hold & ((1u << (e.Op - OP_SUBTABLE)) - 1))];
        }
        if (e.Op < OP_BASE) {
            // Only the first of a pair: the second may lie past the end.
            uint32_t used = e.Op == OP_LITERAL ? e.Bits : e.Op;
            hold >>= used;
            bits -= used;
            if (wp >= outEnd) {
                save();
                FWriteFailed = true;
                return DEFLATE_WRITE_FAILED;
            }
            out[wp++] = static_cast<uint8_t>(e.Value);
            continue;
        }
        if (e.Op == OP_END || e.Op == OP_INVALID) {
            hold >>= e.Bits;
            bits -= e.Bits;
        }
        if (e.Op == OP_END) {
            save();
            if (bits < pad)
                return DEFLATE_TRUNCATED;
            if (wp >= flushAt && !flushWindow())
                return DEFLATE_WRITE_FAILED;
            return DEFLATE_OK;
        }
        if (e.Op == OP_INVALID) {
            save();
            return DEFLATE_BAD_CODE;
        }
        uint32_t extra = e.Op - OP_BASE;
        uint32_t length = e.Value + static_cast<uint32_t>((hold >> (e.Bits - extra)) & ((1u << extra) - 1));
        hold >>= e.Bits;
        bits -= e.Bits;
        TableEntry d = distances[hold & distanceMask];
        if ((d.Op & OP_SUBTABLE) != 0) {
            hold >>= INFLATE_DISTANCE_ROOT;
            bits -= INFLATE_DISTANCE_ROOT;
            d = distances[d.Value + (hold & ((1u << (d.Op - OP_SUBTABLE)) - 1))];
        }
        if (d.Op == OP_INVALID) {
            hold >>= d.Bits;
            bits -= d.Bits;
            save();
            return DEFLATE_BAD_CODE;
        }
        extra = d.Op - OP_BASE;
        uint32_t distance = d.Value + static_cast<uint32_t>((hold >> (d.Bits - extra)) & ((1u << extra) - 1));
        hold >>= d.Bits;
        bits -= d.Bits;
        if (bits < pad) {
            save();
            return DEFLATE_TRUNCATED;
        }
        if (distance > flushed + wp) {
            save();
            return DEFLATE_BAD_CODE;
        }
        if (length > outEnd - wp) {
            save();
            FWriteFailed = true;
            return DEFLATE_WRITE_FAILED;
        }
        for (uint32_t i = 0; i < length; ++i, ++wp)
            out[wp] = out[wp - distance];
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

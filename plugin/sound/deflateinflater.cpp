#include "deflateinternal.h"

#include <algorithm>

using namespace deflateinternal;

namespace {

constexpr uint8_t OP_LITERAL = 0;
constexpr uint8_t OP_BASE = 16;     // + extra bits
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
    FFlushStart = 0;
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
            uint32_t take = std::min({length, FInputSize - FInputPosition, INFLATE_FLUSH_AT - FOutputCount});
            std::memcpy(window + FOutputCount, FInput.get() + FInputPosition, take);
            FInputPosition += take;
            FOutputCount += take;
            length -= take;
        }
        if (FOutputCount >= INFLATE_FLUSH_AT)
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
        if (wp < INFLATE_FLUSH_AT)
            return true;
        FOutputCount = wp;
        FDecoded = flushed;
        FlushWindow();
        wp = FOutputCount;
        flushed = FDecoded;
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
            while (bits >= 15 && wp < INFLATE_FLUSH_AT) {
                e = literals[hold & literalMask];
                if (e.Op != OP_LITERAL)
                    break;
                hold >>= e.Bits;
                bits -= e.Bits;
                window[wp++] = static_cast<uint8_t>(e.Value);
            }
            if (wp >= INFLATE_FLUSH_AT) {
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
        // Up to 32 KiB of history lie before the window position, and the
        // slack behind the window takes pieces that run past the match:
        // the bytes there are written again before they are used.
        uint8_t *to = window + wp;
        const uint8_t *from = to - distance;
        if (distance >= 16) {
            // Each piece reads only bytes the pieces before it wrote.
            for (uint32_t i = 0; i < length; i += 16)
                std::memcpy(to + i, from + i, 16);
        } else if (distance >= 8) {
            for (uint32_t i = 0; i < length; i += 8)
                std::memcpy(to + i, from + i, 8);
        } else if (distance == 1) {
            const uint64_t repeated = 0x0101010101010101ull * *from;
            for (uint32_t i = 0; i < length; i += 8)
                std::memcpy(to + i, &repeated, 8);
        } else {
            for (uint32_t i = 0; i < length; ++i)
                to[i] = from[i];
        }
        wp += length;
        if (!flushIfFull()) {
            save();
            return DEFLATE_WRITE_FAILED;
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

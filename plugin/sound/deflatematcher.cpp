/*
 * Turns input into literals and length-distance pairs by searching hash chains over a sliding
 * window, holding each match back one byte in case the next position does better. InitMatcher must
 * run first; DeflateStream then indexes positions, calls LongestMatch, records results through
 * Tally and flushes a block when Tally returns true. FillWindow may move the data down, so FStart,
 * FBlockStart, FMatchStart and both chain tables shift together. Position 0 doubles as the end of
 * a chain, so no match starts there.
 */
#include "deflateinternal.h"

#include <algorithm>

using namespace deflateinternal;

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
    // Primes the rolling hash with two bytes; insert adds the third. With a shift of 5 and a
    // 15-bit mask, a byte drops out after three further updates, so a hash covers three bytes.
    FHash = FWindow[0];
    FHash = ((FHash << 5) ^ FWindow[1]) & DEFLATE_HASH_MASK;
}

void CDeflateEngine::FillWindow()
{
    uint32_t more = DEFLATE_WINDOW_SIZE - FLookahead - FStart;
    // Sliding from 32768 + 32506 = 65274 on leaves FStart at 32506 or more, so the longest allowed
    // distance still lies inside the window.
    if (FStart >= DEFLATE_WSIZE + DEFLATE_MAX_DIST) {
        std::memcpy(FWindow.get(), FWindow.get() + DEFLATE_WSIZE, DEFLATE_WSIZE);
        FMatchStart = FMatchStart >= DEFLATE_WSIZE ? FMatchStart - DEFLATE_WSIZE : 0;
        FStart -= DEFLATE_WSIZE;
        // Goes negative when the block began in the discarded half; flush then passes a null
        // pointer, with the length still right.
        FBlockStart -= DEFLATE_WSIZE;
        for (uint32_t n = 0; n < DEFLATE_HASH_SIZE; ++n)
            FHead[n] = static_cast<uint16_t>(FHead[n] >= DEFLATE_WSIZE ? FHead[n] - DEFLATE_WSIZE : 0);
        // The entries stay in place because a shift of DEFLATE_WSIZE leaves position &
        // DEFLATE_WMASK unchanged; links into the dropped half become 0 and end their chain.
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

// Walks the chain from the newest candidate back and accepts only matches longer than FPrevLength.
// If there is none, it returns FPrevLength and leaves FMatchStart alone, so the caller sees no
// improvement.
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
        // Starting at 2, 32 steps of eight end exactly at 258. If the lowest differing bit is 19,
        // then 19 / 8 = 2 more bytes agree.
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

// Distance 0 marks a literal; otherwise literalOrLength is the match length minus 3. Returns true
// when the block should end.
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
    // Every 4096 symbols, ends the block early if matches are under half the symbols and the
    // estimated size is under half the input. For 4096 symbols with 1000 matches of 10 extra bits,
    // that is 47768 bits or 5971 bytes, so at least 11944 input bytes are needed.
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
        // The match found at FStart - 1 wins. Both that position and FStart are already indexed,
        // so length 5 at 99 with FStart 100 inserts 101 to 103 and leaves FStart at 104.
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
            // The byte before FStart goes out as a literal and the current one waits in turn.
            // Flushing precedes the increment because the block must end before the waiting byte.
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

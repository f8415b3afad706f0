/*
 * Turns the symbols gathered for one deflate block into bits. FlushBlock drives the work: it
 * builds the literal and distance trees from their frequencies, then a third tree that encodes the
 * code lengths of those two, and picks a stored, fixed or dynamic block by size. BuildTree adds up
 * FOptimalLength and FStaticLength on the way, so the choice is made before a bit of the block is
 * written. Block bits pass through SendBits, which hands whole 32-bit words to the byte buffer.
 * InitBlock then clears the counters, which has to happen before symbols of the next block are
 * gathered.
 */
#include "deflateinternal.h"

#include <algorithm>

using namespace deflateinternal;

// ---------------------------------------------------------------------------
// Bit output.

void CDeflateEngine::SendBits(uint32_t value, uint32_t length)
{
    // Bits are packed from the low end up. Fewer than 32 are waiting on entry, so the 64-bit
    // buffer has room for 32 more. The value must have no bits set above length, or they would
    // spill into the next field.
    FBitBuffer |= static_cast<uint64_t>(value) << FBitCount;
    FBitCount += length;
    // With 30 bits waiting, sending 5 makes 35: one word goes out and 3 bits stay behind.
    if (FBitCount >= 32) {
        PutU32(static_cast<uint32_t>(FBitBuffer));
        FBitBuffer >>= 32;
        FBitCount -= 32;
    }
}

void CDeflateEngine::AlignBits()
{
    // Pads the last partial byte with zero bits, so that byte-wise output can follow. Eleven
    // waiting bits give two bytes, the second holding three bits of data.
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

void CDeflateEngine::InitTrees()
{
    // Called for its side effect: the first call builds the shared code tables.
    Tables();
    FCompressedLength = 0;
    InitBlock();
}

void CDeflateEngine::InitBlock()
{
    for (Tree *tree : {FLiteralTree.get(), FDistanceTree.get(), FBitLengthTree.get()})
        std::fill(tree->Frequency, tree->Frequency + tree->Elements, 0);
    // CompressBlock ends each block with this symbol, so it is counted in advance. It also gives
    // an empty block a literal symbol to code.
    FLiteralTree->Frequency[DEFLATE_END_BLOCK] = 1;
    FOptimalLength = FStaticLength = 0;
    FLastLiteral = FLastDistance = FLastFlags = 0;
    FFlags = 0;
    // CompressBlock reads the flags from the low bit up, so the mask starts at bit 0.
    FFlagBit = 1;
}

// ---------------------------------------------------------------------------
// Trees and blocks.

void CDeflateEngine::BuildTree(Tree &tree)
{
    // Builds a length-limited Huffman code: it merges the two rarest nodes until one is left,
    // assigns lengths from the root down, repairs lengths over the limit and generates the codes.
    // The heap array serves two purposes. Live nodes sit at the front from index 1, while removed
    // nodes are stacked downwards from the end, so reading upwards from heapMax meets parents
    // before their children.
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
        // With symbol 0 alone in use, symbol 1 is added; with symbol 5 alone, symbol 0 is added
        // and maxCode stays 5.
        int node = heap[++heapLength] = maxCode < 2 ? ++maxCode : 0;
        freq[node] = 1;
        depth[node] = 0;
        // The frequency of 1 given to the added symbol is charged as a one-bit code in the length
        // pass below, so that bit is taken off here.
        --FOptimalLength;
        if (tree.StaticLength != nullptr)
            FStaticLength -= tree.StaticLength[node];
    }
    tree.MaxCode = maxCode;
    // On equal frequencies the shallower subtree comes first, which helps to keep the longest code
    // short.
    auto smaller = [&](int a, int b) {
        return freq[a] < freq[b] || (freq[a] == freq[b] && depth[a] <= depth[b]);
    };
    // Sifts heap[k] down to its place. The children of k are 2k and 2k + 1, which is why index 0
    // stays unused.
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
    // Inner nodes are numbered from Elements up, above every symbol, so the later test against
    // maxCode tells them from leaves.
    int node = tree.Elements;
    do {
        int n = heap[1];
        heap[1] = heap[heapLength--];
        down(1);
        // The second rarest node is left at the root, where its new parent overwrites it; one more
        // sift then restores the heap.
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
        // The parent's length is already set, because parents come earlier in this walk.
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
        // A symbol used 10 times with a 4-bit code and 1 extra bit adds 50 bits.
        FOptimalLength += static_cast<uint64_t>(freq[n]) * static_cast<uint64_t>(bits + extra);
        if (tree.StaticLength != nullptr)
            FStaticLength +=
                static_cast<uint64_t>(freq[n]) * static_cast<uint64_t>(tree.StaticLength[n] + extra);
    }
    if (overflow != 0) {
        // Moves leaves from the deepest level up until the code fits.
        do {
            // Finds the deepest level above the limit that has a leaf. That leaf moves one level
            // down and an overflowing leaf becomes its sibling, so this level loses one, the next
            // gains two and the deepest loses one. The number of leaves stays the same.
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
                // The nodes removed first, the rarest, lie at the end of the array, so this walk
                // goes from rare to frequent. Inner nodes are skipped, as they have no code.
                int m = heap[--h];
                if (m > maxCode)
                    continue;
                if (tree.Length[m] != bits) {
                    // Moving a symbol used 3 times from 5 bits to 7 adds 6 to the total.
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

// Counts the symbols that SendTree will send for the same lengths. The two loops have to stay in
// step, since a symbol sent without being counted may have no code.
void CDeflateEngine::ScanTree(Tree &tree, int maxCode)
{
    int previous = -1;
    int nextLength = tree.Length[0];
    int count = 0;
    // A zero run can be sent as one repeat code of 3 to 138. A new nonzero length is sent itself
    // and then repeated 3 to 6 times, which gives limits of 4 and 7.
    int maxCount = nextLength == 0 ? 138 : 7;
    int minCount = nextLength == 0 ? 3 : 4;
    uint16_t *bl = FBitLengthTree->Frequency;
    for (int n = 0; n <= maxCode; ++n) {
        int length = nextLength;
        // The value past the end equals no length, so the last run is closed at maxCode.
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
            // The same length goes on after a full run and need not be sent again. Ten equal
            // lengths thus become the length, a repeat of 6 and a repeat of 3.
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
                // The length itself takes one from the run, so a run of 7 leaves 6 repeats, sent
                // as 3 in two bits.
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
    // Needs the MaxCode values that BuildTree set for both trees. Building the third tree also
    // adds the cost of sending the lengths to FOptimalLength.
    ScanTree(*FLiteralTree, FLiteralTree->MaxCode);
    ScanTree(*FDistanceTree, FDistanceTree->MaxCode);
    BuildTree(*FBitLengthTree);
    int maxIndex;
    // Unused lengths at the end of BL_ORDER are not sent, but at least four are kept because the
    // header stores the count less 4.
    for (maxIndex = DEFLATE_BL_CODES - 1; maxIndex >= 3; --maxIndex)
        if (FBitLengthTree->Length[BL_ORDER[maxIndex]] != 0)
            break;
    // Adds three bits for each length sent and the 14 bits of the header counts: with maxIndex 18
    // that is 57 + 14 = 71.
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
    // Replays the gathered symbols in order with the given codes. Each flag byte covers eight
    // symbols; a clear bit marks a literal, a set bit a match whose distance is next in
    // FDistances.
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
            // A stored length of 22 has code 13 with base 20, so the remainder 2 goes out in two
            // extra bits.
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
    // The current flag byte is still held in FFlags, so it has to be stored before CompressBlock
    // reads the buffer.
    FFlagBuffer[FLastFlags] = FFlags;
    BuildTree(*FLiteralTree);
    BuildTree(*FDistanceTree);
    int maxIndex = BuildBitLengthTree();
    // Adds the 3 header bits and rounds up to bytes: 70 bits give 80 >> 3 = 10.
    uint64_t dynamicSize = (FOptimalLength + 3 + 7) >> 3;
    uint64_t fixedSize = (FStaticLength + 3 + 7) >> 3;
    uint64_t best = std::min(dynamicSize, fixedSize);
    uint32_t lastBit = last ? 1 : 0;
    // A stored block costs the raw bytes plus two 16-bit words, the length and its complement. It
    // is ruled out when data is null or the length does not fit 16 bits, and it wins a tie.
    if (data != nullptr && storedLength <= 0xFFFF && static_cast<uint64_t>(storedLength) + 4 <= best) {
        SendBits(lastBit, 3);
        AlignBits();
        PutU16(static_cast<uint16_t>(storedLength));
        PutU16(static_cast<uint16_t>(~storedLength));
        for (int64_t i = 0; i < storedLength; ++i)
            PutByte(data[i]);
        // Counts the header and the padding from AlignBits: a total of 5 bits becomes 8.
        FCompressedLength = (FCompressedLength + 3 + 7) & ~uint64_t{7};
        FCompressedLength += (static_cast<uint64_t>(storedLength) + 4) << 3;
    } else if (fixedSize == best) {
        // The block type sits above the last-block bit, so fixed is 2 and dynamic is 4. A tie
        // between them goes to fixed, which sends no trees.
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

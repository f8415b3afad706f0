/*
 * Turns integer and bit sequences into compact blocks in a bit stream and back. The main coder
 * writes absolute values raw, then Huffman-codes the deltas with a table stored in the block,
 * where rare deltas go through an escape code followed by their raw offset. On top of it sits a
 * variant that pulls long zero runs out into a separate length array; bit arrays and small
 * integers use run-length and literal blocks instead. Each reader takes fields in exactly the
 * order its writer puts them, so the two must change together. Readers return false on
 * inconsistent data, and check counts against the caller's limits or the bits left before they
 * allocate.
 */
#include "tcentropy.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <unordered_map>

namespace {

// Longest code either side accepts; the coder's codes stay far below it
// (a code of d bits needs about 1.6^d deltas).
constexpr uint32_t TC_MAX_CODE_LENGTH = 64;
// Codes up to this length decode with one look-up in at most 1024 entries; longer ones are matched
// bit by bit.
constexpr uint32_t TC_LOOKUP_BITS = 10;
// Histograms over wider ranges are counted in a map instead of an array.
constexpr uint64_t TC_DENSE_HISTOGRAM_LIMIT = uint64_t(1) << 22;

// One row of the stored code table. The codes themselves are not stored: both sides derive them
// from the order and lengths of the rows.
struct TCCodeEntry
{
    uint32_t Symbol; // UINT32_MAX for the escape
    uint32_t Length;
};

// Canonical codes in table order (lengths ascending).
std::vector<uint64_t> CanonicalCodes(const std::vector<TCCodeEntry> &table)
{
    // Lengths 1, 2, 3, 3 give the codes 0, 10, 110, 111: each code is the previous one plus one,
    // with zeros appended when the length grows. Descending lengths would make the unsigned shift
    // count wrap, so callers sort or check the table first.
    std::vector<uint64_t> codes(table.size());
    uint64_t code = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0)
            code = (code + 1) << (table[i].Length - table[i - 1].Length);
        codes[i] = code;
    }
    return codes;
}

void PutCode(TCBitWriter &writer, uint64_t code, uint32_t length)
{
    // PutBits takes a 32-bit value, so a longer code goes out in two parts, high bits first, which
    // is the order Decode collects them in.
    if (length > 32) {
        writer.PutBits(static_cast<uint32_t>(code >> 32), length - 32);
        length = 32;
    }
    writer.PutBits(static_cast<uint32_t>(code), length);
}

// Decoding side of a canonical code: a lookup table for short codes and the
// per-length first codes for the rest.
class TCCanonicalDecoder
{
  public:
    // Expects the table in stored order and refuses lengths outside 1 to 64 or descending, which
    // CanonicalCodes cannot handle. A table that leaves some bit patterns unused is accepted;
    // Decode gives -1 when it meets one. After a false return the members are only partly filled,
    // so the decoder must not be used.
    bool Build(const std::vector<TCCodeEntry> &table)
    {
        FMaxLength = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            const uint32_t length = table[i].Length;
            if (length == 0 || length > TC_MAX_CODE_LENGTH)
                return false;
            if (i > 0 && length < table[i - 1].Length)
                return false;
            FMaxLength = std::max(FMaxLength, length);
        }
        FCount.assign(FMaxLength + 1, 0);
        FFirstCode.assign(FMaxLength + 1, 0);
        FFirstIndex.assign(FMaxLength + 1, 0);
        const std::vector<uint64_t> codes = CanonicalCodes(table);
        // Lengths 1, 1, 1 would give codes 0, 1, 2, and 2 does not fit in one bit, so such a table
        // is refused. Length 64 skips the test because shifting a 64-bit value by 64 is undefined.
        for (size_t i = 0; i < table.size(); ++i) {
            const uint32_t length = table[i].Length;
            // A code that does not fit its length means an over-full tree.
            if (length < 64 && (codes[i] >> length) != 0)
                return false;
            // Codes of one length are consecutive numbers in consecutive rows, so the first code,
            // its row and a count describe them all.
            if (FCount[length] == 0) {
                FFirstCode[length] = codes[i];
                FFirstIndex[length] = static_cast<uint32_t>(i);
            }
            ++FCount[length];
        }
        FLookupBits = std::min(FMaxLength, TC_LOOKUP_BITS);
        FLookup.assign(size_t(1) << FLookupBits, 0);
        // Every window that starts with a short code gets that code's entry. With 3 look-up bits,
        // code 10 of length 2 has shift 1 and fills windows 100 and 101. The over-full test above
        // keeps first + k inside the table, and it also means at most 1024 rows can be this short,
        // so the row number fits above the 8 length bits.
        for (size_t i = 0; i < table.size(); ++i) {
            const uint32_t length = table[i].Length;
            // Lengths ascend, so no later row can be short either. Windows that begin a longer
            // code stay 0, which no real entry can equal since a length is at least 1.
            if (length > FLookupBits)
                break;
            const uint32_t shift = FLookupBits - length;
            const uint64_t first = codes[i] << shift;
            for (uint64_t k = 0; k < (uint64_t(1) << shift); ++k)
                FLookup[first + k] = (static_cast<uint32_t>(i) << 8) | length;
        }
        return true;
    }

    // Index into the table, or -1 when the bits name no code.
    int64_t Decode(TCBitReader &reader) const
    {
        // Peeking leaves the position alone, so the slow path below can start again from the first
        // bit of the code.
        const uint32_t entry = FLookup[reader.PeekBits(FLookupBits)];
        if (entry != 0) {
            reader.Skip(entry & 0xff);
            return entry >> 8;
        }
        // Takes one bit at a time and tests the code so far against the range of its length. With
        // lengths 1, 2, 3, 3 the bits 111 make 7; the first 3-bit code is 6 at row 2, so the
        // result is row 3. The loop ends after FMaxLength bits at the latest.
        uint64_t code = 0;
        for (uint32_t length = 1; length <= FMaxLength; ++length) {
            code = (code << 1) | reader.GetBit();
            if (FCount[length] != 0 && code >= FFirstCode[length] &&
                code - FFirstCode[length] < FCount[length])
                return FFirstIndex[length] + static_cast<int64_t>(code - FFirstCode[length]);
        }
        return -1;
    }

    uint32_t LookupBits() const { return FLookupBits; }
    // Lookup entry of the next FLookupBits bits (see FLookup).
    uint32_t Lookup(uint64_t bits) const { return FLookup[bits]; }

  private:
    uint32_t FMaxLength = 0;
    uint32_t FLookupBits = 0;
    std::vector<uint32_t> FLookup; // table index << 8 | length; 0 = longer code
    std::vector<uint32_t> FCount, FFirstIndex;
    std::vector<uint64_t> FFirstCode;
};

// A stretch of equal neighbouring values; Length is at least 1, which lets the writers store it
// minus one.
struct TCRun
{
    int32_t Value;
    size_t Length;
};

// Splits the sequence into maximal runs, so two neighbouring runs always differ in value. Empty
// input gives no runs.
template <typename T> std::vector<TCRun> RunsOf(const std::vector<T> &values)
{
    std::vector<TCRun> runs;
    for (size_t i = 0; i < values.size();) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i])
            ++j;
        runs.push_back({static_cast<int32_t>(values[i]), j - i});
        i = j;
    }
    return runs;
}

} // namespace

// Returns the Huffman code length of each weight, in the order of the weights; only lengths are
// needed because CanonicalCodes assigns the bits. Weights 5, 2, 1, 1 give lengths 1, 2, 3, 3: the
// two ones join to 2, that joins the other 2 to 4, and 4 joins 5. A zero weight still gets a code.
std::vector<uint32_t> TCHuffmanLengths(const std::vector<uint64_t> &weights)
{
    const size_t leaves = weights.size();
    std::vector<uint32_t> lengths(leaves, 0);
    if (leaves == 0)
        return lengths;
    // A lone leaf would be the root with depth 0, and a code of no bits cannot be decoded, so it
    // gets one bit.
    if (leaves == 1) {
        lengths[0] = 1;
        return lengths;
    }
    // Nodes 0 .. leaves-1 are the leaves; parents follow.
    std::vector<int32_t> parent(2 * leaves - 1, -1);
    using Item = std::pair<uint64_t, int32_t>;
    // With std::greater the lightest node is on top, and equal weights are settled by the lower
    // node number, which keeps the result the same on every run.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (size_t i = 0; i < leaves; ++i)
        heap.push({weights[i], static_cast<int32_t>(i)});
    int32_t next = static_cast<int32_t>(leaves);
    while (heap.size() > 1) {
        const Item a = heap.top();
        heap.pop();
        const Item b = heap.top();
        heap.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        heap.push({a.first + b.first, next});
        ++next;
    }
    // Parents are numbered after their children, so depths follow top-down.
    std::vector<uint32_t> depth(2 * leaves - 1, 0);
    // Node next - 1 is the root and keeps depth 0; it has no parent, so the loop starts one below
    // it.
    for (int32_t n = next - 2; n >= 0; --n)
        depth[n] = depth[parent[n]] + 1;
    for (size_t i = 0; i < leaves; ++i)
        lengths[i] = depth[i];
    return lengths;
}

// Writes all absolute values first, each in its own width, then one coded block for the deltas.
// The result is not interleaved, so the reader must already know the kind and width of each value.
// `percent` is the share of deltas that should get codes of their own. On an error return, part of
// the data is already in the writer.
uint32_t TCEncodeValues(TCBitWriter &writer, const std::vector<TCCodedValue> &values, uint32_t percent)
{
    std::vector<int32_t> deltas;
    deltas.reserve(values.size());
    for (const TCCodedValue &v : values) {
        if (v.Kind == TC_ABSOLUTE)
            writer.PutBits(static_cast<uint32_t>(v.Value), v.Width);
        else
            deltas.push_back(v.Value);
    }
    // A minimum of 1 above a maximum of 0 cannot come from real deltas, so this pair marks a block
    // without any.
    if (deltas.empty()) {
        writer.PutU32(1);
        writer.PutU32(0);
        return TC_OK;
    }
    const auto [minIt, maxIt] = std::minmax_element(deltas.begin(), deltas.end());
    const int32_t m = *minIt, M = *maxIt;
    // The subtraction is done in 64 bits because the extremes of int32_t are further apart than 32
    // signed bits can hold. The limit also keeps each symbol, the delta minus m, clear of
    // UINT32_MAX, which stands for the escape.
    const uint64_t range = uint64_t(int64_t(M) - int64_t(m)) + 1;
    if (range >= (uint64_t(1) << 31))
        return TCERR_INVALIDGEOMETRY;
    writer.PutU32(static_cast<uint32_t>(m));
    writer.PutU32(static_cast<uint32_t>(M));

    // Histogram of the symbols that occur: (symbol, count).
    std::vector<std::pair<uint32_t, uint64_t>> used;
    if (range <= TC_DENSE_HISTOGRAM_LIMIT) {
        std::vector<uint64_t> counts(range, 0);
        for (int32_t d : deltas)
            ++counts[uint32_t(int64_t(d) - m)];
        // Both branches leave `used` sorted by symbol. Together with the stable sort below, equal
        // counts then keep ascending symbols, and the hash map's order never reaches the output.
        for (uint32_t s = 0; s < range; ++s)
            if (counts[s] != 0)
                used.push_back({s, counts[s]});
    } else {
        std::unordered_map<uint32_t, uint64_t> counts;
        for (int32_t d : deltas)
            ++counts[uint32_t(int64_t(d) - m)];
        used.assign(counts.begin(), counts.end());
        std::sort(used.begin(), used.end());
    }
    std::stable_sort(used.begin(), used.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });

    // Takes the most frequent symbols until they cover the wanted share. Counts 6, 3, 1 with
    // percent 90 give toCover 9, so two symbols get codes and the last delta is left to the
    // escape. Percent 0 leaves the escape as the only row.
    const uint64_t total = deltas.size();
    const uint64_t toCover = total * percent / 100;
    size_t frequent = 0;
    uint64_t covered = 0;
    while (covered < toCover && frequent < used.size())
        covered += used[frequent++].second;

    std::vector<uint64_t> weights;
    for (size_t i = 0; i < frequent; ++i)
        weights.push_back(used[i].second);
    // The escape is always in the table, weighted by the deltas it has to carry. With everything
    // covered its weight is 0, but it still takes a code.
    weights.push_back(total - covered);
    const std::vector<uint32_t> lengths = TCHuffmanLengths(weights);

    std::vector<TCCodeEntry> table(frequent + 1);
    for (size_t i = 0; i < frequent; ++i)
        table[i] = {used[i].first, lengths[i]};
    table[frequent] = {UINT32_MAX, lengths[frequent]};
    // Ascending lengths are what CanonicalCodes needs and what the decoder insists on. The sort
    // moves the escape away from the end, so its row is searched for below and stored.
    std::stable_sort(table.begin(), table.end(),
                     [](const TCCodeEntry &a, const TCCodeEntry &b) { return a.Length < b.Length; });
    const uint32_t longest = table.back().Length;
    if (longest > TC_MAX_CODE_LENGTH)
        return TCERR_INVALIDGEOMETRY;
    const std::vector<uint64_t> codes = CanonicalCodes(table);

    const uint32_t symbolWidth = TCBitWidth(range + 1);
    uint32_t escape = 0;
    writer.PutBits(longest, 8);
    writer.PutU32(static_cast<uint32_t>(table.size()));
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].Symbol == UINT32_MAX)
            escape = static_cast<uint32_t>(i);
    writer.PutU32(escape);
    // Rows go out in code order, so the reader can rebuild the codes without sorting. The escape's
    // symbol field carries no information: the reader recognises that row by its position. A
    // length of at most `longest` always fits in `longest` bits.
    for (const TCCodeEntry &e : table) {
        writer.PutBits(e.Symbol, symbolWidth);
        writer.PutBits(e.Length, longest);
    }
    writer.PutU32(static_cast<uint32_t>(total));

    // Symbol -> table position, dense or mapped like the histogram.
    std::vector<int32_t> denseIndex;
    std::unordered_map<uint32_t, int32_t> sparseIndex;
    if (range <= TC_DENSE_HISTOGRAM_LIMIT) {
        denseIndex.assign(range, -1);
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].Symbol != UINT32_MAX)
                denseIndex[table[i].Symbol] = static_cast<int32_t>(i);
    } else {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].Symbol != UINT32_MAX)
                sparseIndex[table[i].Symbol] = static_cast<int32_t>(i);
    }
    // A symbol without a row of its own costs the escape code plus its raw offset from m. Example:
    // with m = -5, delta 7 is symbol 12.
    for (int32_t d : deltas) {
        const uint32_t symbol = uint32_t(int64_t(d) - m);
        int32_t index = -1;
        if (!denseIndex.empty()) {
            index = denseIndex[symbol];
        } else {
            const auto found = sparseIndex.find(symbol);
            if (found != sparseIndex.end())
                index = found->second;
        }
        if (index >= 0) {
            PutCode(writer, codes[index], table[index].Length);
        } else {
            PutCode(writer, codes[escape], table[escape].Length);
            writer.PutBits(symbol, symbolWidth);
        }
    }
    return TC_OK;
}

// The caller sets the size of `values` and each Kind and Width beforehand; only Value is filled
// in. On false some values may already have been overwritten.
bool TCDecodeValues(TCBitReader &reader, std::vector<TCCodedValue> &values)
{
    size_t deltaCount = 0;
    for (TCCodedValue &v : values) {
        if (v.Kind == TC_ABSOLUTE) {
            if (v.Width > 32)
                return false;
            v.Value = static_cast<int32_t>(reader.GetBits(v.Width));
        } else {
            ++deltaCount;
        }
    }
    const int32_t m = static_cast<int32_t>(reader.GetU32());
    const int32_t M = static_cast<int32_t>(reader.GetU32());
    // The marker of a block without deltas, valid only if the caller expects none either.
    if (m == 1 && M == 0)
        return deltaCount == 0 && !reader.Overrun();
    if (M < m || deltaCount == 0)
        return false;
    const uint64_t range = uint64_t(int64_t(M) - int64_t(m)) + 1;
    if (range >= (uint64_t(1) << 31))
        return false;
    const uint32_t longest = reader.GetBits(8);
    const uint32_t tableSize = reader.GetU32();
    const uint32_t escape = reader.GetU32();
    const uint32_t symbolWidth = TCBitWidth(range + 1);
    const uint64_t entryBits = uint64_t(symbolWidth) + longest;
    // Each symbol can have one row and the escape one more, hence range + 1. Comparing with the
    // bits left, by division so that nothing overflows, stops a false table size before memory is
    // taken for it.
    if (longest == 0 || longest > TC_MAX_CODE_LENGTH || tableSize == 0 || escape >= tableSize ||
        tableSize > range + 1 || (entryBits > 0 && tableSize > reader.RemainingBits() / entryBits) ||
        entryBits == 0)
        return false;
    std::vector<TCCodeEntry> table(tableSize);
    for (uint32_t i = 0; i < tableSize; ++i) {
        const uint32_t symbol = reader.GetBits(symbolWidth);
        const uint32_t length = reader.GetBits(longest);
        // Keeps m + symbol at or below M, so the later conversion to int32_t cannot overflow.
        if (i != escape && symbol >= range)
            return false;
        table[i] = {i == escape ? UINT32_MAX : symbol, length};
    }
    const uint32_t total = reader.GetU32();
    if (total != deltaCount || reader.Overrun())
        return false;
    TCCanonicalDecoder decoder;
    if (!decoder.Build(table))
        return false;

    // Short codes of plain symbols come from a window held in a register,
    // since each symbol's position waits on the one before; long codes,
    // escapes and the last bytes go through the reader.
    const uint32_t lookupBits = decoder.LookupBits();
    // Each window of lookupBits bits straight to the value it starts with and
    // the code's length; length 0 for escapes and codes longer than the window.
    struct ShortCode
    {
        int32_t Value;
        uint32_t Length;
    };
    // Merges the code look-up and the table look-up into one step. lookupBits is at least 1 here,
    // since the table is not empty and Build refuses length 0, so the shift by 64 - lookupBits
    // below stays under 64.
    std::vector<ShortCode> shortCodes(size_t(1) << lookupBits);
    for (size_t bits = 0; bits < shortCodes.size(); ++bits) {
        const uint32_t entry = decoder.Lookup(bits);
        const uint32_t symbol = entry != 0 ? table[entry >> 8].Symbol : UINT32_MAX;
        shortCodes[bits] = symbol != UINT32_MAX
                               ? ShortCode{static_cast<int32_t>(int64_t(m) + symbol), entry & 0xff}
                               : ShortCode{0, 0};
    }
    const ShortCode *shortCode = shortCodes.data();
    uint64_t position = reader.Position(), window = 0;
    uint32_t real = 0; // bits of the window that are the block's own
    for (TCCodedValue &v : values) {
        if (v.Kind == TC_ABSOLUTE)
            continue;
        // Refills only when fewer than lookupBits usable bits are left. At position 13 the window
        // starts 5 bits into a byte, so 59 bits are usable; 3-bit codes then take 17 values before
        // 8 remain and a refill is due.
        if (real < lookupBits && reader.Window(position, window))
            real = 64 - uint32_t(position & 7);
        if (real >= lookupBits) {
            const ShortCode code = shortCode[window >> (64 - lookupBits)];
            if (code.Length != 0) {
                // The next code moves to the top of the window; `real` and `position` must move by
                // the same amount or the next refill would start at the wrong bit.
                window <<= code.Length;
                real -= code.Length;
                position += code.Length;
                v.Value = code.Value;
                continue;
            }
        }
        // The fast path never moves the reader, so it has to be brought to `position` before it
        // decodes anything.
        reader.Seek(position);
        const int64_t index = decoder.Decode(reader);
        if (index < 0)
            return false;
        uint32_t symbol = table[index].Symbol;
        if (symbol == UINT32_MAX) {
            symbol = reader.GetBits(symbolWidth);
            if (symbol >= range)
                return false;
        }
        v.Value = static_cast<int32_t>(int64_t(m) + symbol);
        // The reader has moved past what the window holds, so the position is taken back from it
        // and real = 0 forces a refill.
        position = reader.Position();
        real = 0;
    }
    // Leaves the reader right behind the block, where the caller's next field starts, even if the
    // last values came from the window.
    reader.Seek(position);
    // Past the end the reader gives zero bits, so a damaged block cannot run
    // this loop any longer than the count; one check at the end finds it.
    return !reader.Overrun();
}

// Replaces each run of at least `threshold` zeros by one marker value and stores the run lengths
// after the coded values. With threshold 4, the values 3, 0, 0, 0, 0, -1 become 3, -2, -1 and the
// single length 4.
uint32_t TCEncodeValuesZeroRuns(TCBitWriter &writer, const std::vector<int32_t> &values, uint32_t threshold,
                                uint32_t percent)
{
    int32_t escapeValue = 2147483646;
    if (!values.empty()) {
        const int32_t smallest = *std::min_element(values.begin(), values.end());
        // The marker is one below the smallest value so that it cannot occur in the data; below
        // the int32_t minimum there is no such number.
        if (smallest == std::numeric_limits<int32_t>::min())
            return TCERR_INVALIDGEOMETRY;
        escapeValue = smallest - 1;
    }
    std::vector<TCCodedValue> reduced;
    std::vector<int32_t> runLengths;
    for (size_t i = 0; i < values.size();) {
        if (values[i] != 0) {
            reduced.push_back({values[i], TC_DELTA, 0});
            ++i;
            continue;
        }
        size_t j = i;
        while (j < values.size() && values[j] == 0)
            ++j;
        const size_t run = j - i;
        if (run >= threshold) {
            reduced.push_back({escapeValue, TC_DELTA, 0});
            runLengths.push_back(static_cast<int32_t>(run));
        } else {
            for (size_t k = 0; k < run; ++k)
                reduced.push_back({0, TC_DELTA, 0});
        }
        i = j;
    }
    writer.PutU32(static_cast<uint32_t>(reduced.size()));
    writer.PutU32(static_cast<uint32_t>(escapeValue));
    const uint32_t code = TCEncodeValues(writer, reduced, percent);
    if (code != TC_OK)
        return code;
    TCWriteIntArray(writer, runLengths);
    return TC_OK;
}

// `values` must already have the size of the original sequence, since the block stores only the
// reduced count. True means exactly that many values were filled.
bool TCDecodeValuesZeroRuns(TCBitReader &reader, std::vector<int32_t> &values)
{
    const uint32_t reducedCount = reader.GetU32();
    const int32_t escapeValue = static_cast<int32_t>(reader.GetU32());
    // Reduction never makes a sequence longer, so a larger count is wrong and is refused before it
    // sizes an array.
    if (reducedCount > values.size() || reader.Overrun())
        return false;
    std::vector<TCCodedValue> reduced(reducedCount);
    if (!TCDecodeValues(reader, reduced))
        return false;
    std::vector<int32_t> runLengths;
    if (!TCReadIntArray(reader, runLengths, reducedCount))
        return false;
    size_t out = 0, run = 0;
    for (const TCCodedValue &v : reduced) {
        if (v.Value != escapeValue) {
            if (out >= values.size())
                return false;
            values[out++] = v.Value;
            continue;
        }
        // Comparing with the space left, rather than adding to `out`, avoids overflow.
        // TCReadIntArray has already refused negative lengths.
        if (run >= runLengths.size() || uint64_t(runLengths[run]) > values.size() - out)
            return false;
        for (int32_t k = 0; k < runLengths[run]; ++k)
            values[out++] = 0;
        ++run;
    }
    return out == values.size();
}

// Stores all values in one common width, taken from the largest. Negative values would not count
// towards that width, so the input must have none.
void TCWriteIntArray(TCBitWriter &writer, const std::vector<int32_t> &values)
{
    int32_t largest = 0;
    for (int32_t v : values)
        largest = std::max(largest, v);
    const uint32_t width = TCBitWidth(uint64_t(largest) + 1);
    writer.PutBits(width, 5);
    writer.PutU32(static_cast<uint32_t>(values.size()));
    for (int32_t v : values)
        writer.PutBits(static_cast<uint32_t>(v), width);
}

bool TCReadIntArray(TCBitReader &reader, std::vector<int32_t> &values, size_t maxCount)
{
    const uint32_t width = reader.GetBits(5);
    const uint32_t count = reader.GetU32();
    // The width test also avoids a division by zero: at width 0 the values take no bits, and only
    // maxCount limits the count.
    if (count > maxCount || (width > 0 && count > reader.RemainingBits() / width) || reader.Overrun())
        return false;
    values.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = static_cast<int32_t>(reader.GetBits(width));
        if (values[i] < 0)
            return false;
    }
    return !reader.Overrun();
}

// Writes a sequence of 0 and 1 as two kinds of block. A leading 1 bit starts a literal: length
// minus one, then the bits themselves. A leading 0 bit starts a run: its value, then length minus
// one. An empty sequence is just the count.
void TCEncodeBitArray(TCBitWriter &writer, const std::vector<uint8_t> &bits)
{
    writer.PutU32(static_cast<uint32_t>(bits.size()));
    if (bits.empty())
        return;
    const std::vector<TCRun> runs = RunsOf(bits);
    size_t longestZeros = 0, longestOnes = 0;
    for (const TCRun &r : runs)
        (r.Value == 0 ? longestZeros : longestOnes) =
            std::max(r.Value == 0 ? longestZeros : longestOnes, r.Length);
    const uint32_t widthZeros = TCBitWidth(longestZeros + 1);
    const uint32_t widthOnes = TCBitWidth(longestOnes + 1);
    // A run counts as short when its plain bits are fewer than the length field alone would take.
    const auto isShort = [&](const TCRun &r) {
        return r.Value == 0 ? r.Length < widthZeros : r.Length < widthOnes;
    };
    // Neighbouring short runs share one literal, so the longest sum of them bounds what `pending`
    // can hold and sets the width of its length.
    size_t longestLiteral = 0, literal = 0;
    for (const TCRun &r : runs) {
        literal = isShort(r) ? literal + r.Length : 0;
        longestLiteral = std::max(longestLiteral, literal);
    }
    const uint32_t widthLiteral = TCBitWidth(longestLiteral + 1);
    writer.PutBits(widthZeros, 5);
    writer.PutBits(widthOnes, 5);
    writer.PutBits(widthLiteral, 5);

    std::vector<uint8_t> pending;
    for (size_t i = 0; i < runs.size(); ++i) {
        const TCRun &r = runs[i];
        // The last run is written as a run even when short. That way the loop itself flushes
        // `pending`, and nothing is left over after it.
        if (isShort(r) && i + 1 < runs.size()) {
            pending.insert(pending.end(), r.Length, static_cast<uint8_t>(r.Value));
            continue;
        }
        if (!pending.empty()) {
            writer.PutBit(1);
            writer.PutBits(static_cast<uint32_t>(pending.size() - 1), widthLiteral);
            for (uint8_t b : pending)
                writer.PutBit(b);
            pending.clear();
        }
        writer.PutBit(0);
        writer.PutBit(static_cast<uint32_t>(r.Value));
        writer.PutBits(static_cast<uint32_t>(r.Length - 1), r.Value == 0 ? widthZeros : widthOnes);
    }
}

// Each pass adds at least one bit and a length beyond the count is refused, so the loop ends even
// on damaged data and `bits` never grows past maxCount.
bool TCDecodeBitArray(TCBitReader &reader, std::vector<uint8_t> &bits, size_t maxCount)
{
    bits.clear();
    const uint32_t count = reader.GetU32();
    if (count > maxCount || reader.Overrun())
        return false;
    if (count == 0)
        return true;
    const uint32_t widthZeros = reader.GetBits(5);
    const uint32_t widthOnes = reader.GetBits(5);
    const uint32_t widthLiteral = reader.GetBits(5);
    bits.reserve(count);
    while (bits.size() < count) {
        if (reader.Overrun())
            return false;
        const size_t left = count - bits.size();
        if (reader.GetBit() == 1) {
            const uint64_t length = uint64_t(reader.GetBits(widthLiteral)) + 1;
            if (length > left)
                return false;
            for (uint64_t k = 0; k < length; ++k)
                bits.push_back(static_cast<uint8_t>(reader.GetBit()));
        } else {
            const uint8_t value = static_cast<uint8_t>(reader.GetBit());
            const uint64_t length = uint64_t(reader.GetBits(value == 0 ? widthZeros : widthOnes)) + 1;
            if (length > left)
                return false;
            bits.insert(bits.end(), length, value);
        }
    }
    return !reader.Overrun();
}

// Codes values from 0 up to a stored maximum as runs of value and length. The number largest + 1,
// which no value can have, announces a literal block instead. Negative values have no
// representation here.
void TCEncodeSmallInts(TCBitWriter &writer, const std::vector<int32_t> &values)
{
    writer.PutU32(static_cast<uint32_t>(values.size()));
    if (values.empty())
        return;
    const std::vector<TCRun> runs = RunsOf(values);
    int32_t largest = 0;
    size_t longestRun = 0;
    for (const TCRun &r : runs) {
        largest = std::max(largest, r.Value);
        longestRun = std::max(longestRun, r.Length);
    }
    // One more number than the values need, to make room for the literal marker.
    const uint32_t widthValue = TCBitWidth(uint64_t(largest) + 2);
    const uint32_t widthRun = TCBitWidth(longestRun + 1);
    const uint32_t widthPlain = TCBitWidth(uint64_t(largest) + 1);
    size_t longestLiteral = 0, literal = 0;
    for (const TCRun &r : runs) {
        // Measures with widthPlain while the writing loop measures with widthValue, which is made
        // for one number more. A run packed below is therefore counted here too, so widthLiteral
        // may come out larger than needed but not too small.
        literal = r.Length * widthPlain < widthRun ? literal + r.Length : 0;
        longestLiteral = std::max(longestLiteral, literal);
    }
    const uint32_t widthLiteral = TCBitWidth(longestLiteral + 1);
    writer.PutU32(static_cast<uint32_t>(largest));
    writer.PutBits(widthRun, 5);
    writer.PutBits(widthLiteral, 5);

    std::vector<int32_t> pending;
    for (size_t i = 0; i < runs.size(); ++i) {
        const TCRun &r = runs[i];
        // As in TCEncodeBitArray, the last run is never held back, so `pending` is always flushed
        // inside the loop.
        if (r.Length * widthValue < widthRun && i + 1 < runs.size()) {
            pending.insert(pending.end(), r.Length, r.Value);
            continue;
        }
        if (!pending.empty()) {
            writer.PutBits(static_cast<uint32_t>(largest) + 1, widthValue);
            writer.PutBits(static_cast<uint32_t>(pending.size() - 1), widthLiteral);
            for (int32_t v : pending)
                writer.PutBits(static_cast<uint32_t>(v), widthValue);
            pending.clear();
        }
        writer.PutBits(static_cast<uint32_t>(r.Value), widthValue);
        writer.PutBits(static_cast<uint32_t>(r.Length - 1), widthRun);
    }
}

// Reverses TCEncodeSmallInts; the widths of run and literal lengths come from the block, while the
// value width is worked out from the maximum exactly as the writer does.
bool TCDecodeSmallInts(TCBitReader &reader, std::vector<int32_t> &values, size_t maxCount)
{
    values.clear();
    const uint32_t count = reader.GetU32();
    if (count > maxCount || reader.Overrun())
        return false;
    if (count == 0)
        return true;
    const uint32_t largest = reader.GetU32();
    const uint32_t widthRun = reader.GetBits(5);
    const uint32_t widthLiteral = reader.GetBits(5);
    // Keeps the marker largest + 1, and with it every value, within int32_t.
    if (largest > uint32_t(std::numeric_limits<int32_t>::max()) - 1)
        return false;
    const uint32_t widthValue = TCBitWidth(uint64_t(largest) + 2);
    values.reserve(count);
    while (values.size() < count) {
        if (reader.Overrun())
            return false;
        const size_t left = count - values.size();
        const uint32_t value = reader.GetBits(widthValue);
        if (value > largest) {
            const uint64_t length = uint64_t(reader.GetBits(widthLiteral)) + 1;
            if (length > left)
                return false;
            for (uint64_t k = 0; k < length; ++k) {
                const uint32_t v = reader.GetBits(widthValue);
                // Inside a literal the marker has no meaning, so a number above the maximum can
                // only be damage.
                if (v > largest)
                    return false;
                values.push_back(static_cast<int32_t>(v));
            }
        } else {
            const uint64_t length = uint64_t(reader.GetBits(widthRun)) + 1;
            if (length > left)
                return false;
            values.insert(values.end(), length, static_cast<int32_t>(value));
        }
    }
    return !reader.Overrun();
}

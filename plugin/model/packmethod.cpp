#include "packmethod.h"

#include "chunkstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

bool CPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.assign(inData, inData + std::max(inSize, 0));
    return true;
}

int32_t CPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    return FSource ? FSource->ReadBytes(buffer, n) : 0;
}

inline bool CPackMethod::ReadSourceByte(uint8_t &value)
{
    if (FInputPosition >= FInputCount) {
        if (!FSource)
            return false;
        FInputCount = FSource->ReadBytes(FInput.data(), static_cast<int32_t>(FInput.size()));
        FInputPosition = 0;
        if (FInputCount <= 0) {
            FInputCount = 0;
            return false;
        }
    }
    value = FInput[static_cast<size_t>(FInputPosition++)];
    return true;
}

// ---------------------------------------------------------------------------
// Method 1

CLzssPackMethod::CLzssPackMethod(CChunkStream *source) : CPackMethod(source) {}

namespace {
// The first eight bytes of a look-ahead as a big-endian number, which
// orders like the bytes.
uint64_t PrefixOf(const uint8_t *bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}
} // namespace

void CLzssPackMethod::PutBits(uint64_t value, int32_t count)
{
    // At most 7 bits wait in the accumulator between calls; fields are at
    // most 56 bits wide and value has no bits above them. The whole bytes
    // go out in one 8-byte store, which the output's slack allows.
    FBitAccumulator = (FBitAccumulator << count) | value;
    FBitCount += count;
    uint64_t bytes = FBitAccumulator << (64 - FBitCount);
    if constexpr (std::endian::native == std::endian::little)
        bytes = __builtin_bswap64(bytes);
    std::memcpy(FPut, &bytes, 8);
    FPut += FBitCount >> 3;
    FBitCount &= 7;
    FBitAccumulator &= (uint64_t{1} << FBitCount) - 1u;
}

void CLzssPackMethod::FlushLiterals()
{
    const int32_t count = FLiteralCount;
    if (count == 0)
        return;
    // A set flag and the count, then the bytes, in at most two stores.
    const uint64_t head = 8u | static_cast<uint32_t>(count - 1);
    const uint64_t bytes = PrefixOf(FLiterals.data()) >> (64 - 8 * count);
    if (count <= 4) {
        PutBits(head << (8 * count) | bytes, 4 + 8 * count);
    } else {
        const int32_t rest = 8 * (count - 4);
        PutBits(head << 32 | bytes >> rest, 36);
        PutBits(bytes & ((uint64_t{1} << rest) - 1u), rest);
    }
    FLiteralCount = 0;
}

void CLzssPackMethod::StoreWindowByte(int32_t position, uint8_t value)
{
    FWindow[static_cast<size_t>(position)] = value;
    if (position < ZMODEL_LZSS_WINDOW_COPY)
        FWindow[static_cast<size_t>(position + ZMODEL_LZSS_WINDOW)] = value;
}

namespace {
// Leading zero bits of a number known not to be 0, without the test for 0.
int32_t LeadingZeros(uint64_t nonZero)
{
    return __builtin_clzll(nonZero);
}

// Number of equal leading bytes of the two 17-byte strings a and b, whose
// first eight bytes are known to be equal, and whether a orders after b
// (or equals it).
int32_t CompareTail(const uint8_t *a, const uint8_t *b, bool &notSmaller)
{
    static_assert(CLzssPackMethod::ZMODEL_LZSS_MAX_MATCH == 17);
    const uint64_t x = PrefixOf(a + 8), y = PrefixOf(b + 8);
    if (x != y) {
        notSmaller = x > y;
        return 8 + LeadingZeros(x ^ y) / 8;
    }
    notSmaller = a[16] >= b[16];
    return a[16] == b[16] ? 17 : 16;
}
} // namespace

// The coder's matches are those of a binary search tree searched from its
// root for every byte: the tree of the window's keys in which a node is
// inserted as a leaf, an equal key takes its node's place, and a deleted node
// with two children is replaced by the node before it in key order. Such a
// tree is the one whose nodes, each with a rank, lie in key order from left
// to right and in rank order from the root down (a node's rank is its
// insertion time; a node that takes another's place takes its rank). Two
// neighbours in key order are always one below the other, the later ranked
// one below; a new key's search passes both of its neighbours, its longest
// match is with one of them, and on equal lengths the one tested last, the
// lower in the tree, is the match. So the coder keeps the keys in a list in
// key order with their ranks, and no tree: a new key's neighbours are found
// by a few steps along the list from a node already known (the one after
// the last match, or the latest node that began with the same three bytes),
// else from the first node with its first two bytes, or through a bitmap of
// the used two-byte prefixes when no node shares them. The matches and so
// every byte written are those of the search from the root.
struct CLzssPackMethod::SortedIndex
{
    static constexpr int32_t BUCKETS = 65536;
    static constexpr int16_t END = CLzssPackMethod::ZMODEL_LZSS_LIST_END;

    // Per two-byte prefix, valid where Used is set: its first node in key
    // order. A prefix's nodes lie together in the list, so a node's
    // neighbours there tell whether it is the first or the only one.
    struct Bucket
    {
        int16_t First;
    };
    std::array<Bucket, BUCKETS> Buckets;
    std::array<uint64_t, BUCKETS / 64> Used;
    std::array<uint64_t, BUCKETS / 64 / 64> Summary;
    // The latest node inserted per hash of its first three bytes (NONE when
    // none yet); it may have left the tree since.
    static constexpr int32_t RECENT_BITS = 14;
    std::array<int16_t, 1 << RECENT_BITS> Recent;
    // The same per hash of the first four bytes.
    std::array<int16_t, 1 << RECENT_BITS> RecentFour;
    // For PacksToAtLeast: the latest position per hash of three bytes, as
    // SeenBase plus its offset, so that positions of earlier calls lie more
    // than a window back without clearing.
    static constexpr int32_t SEEN_BITS = 17;
    std::unique_ptr<uint32_t[]> Seen;
    uint32_t SeenBase = 0;

    // An index from the kept ones, or a new one.
    static std::unique_ptr<SortedIndex> Take()
    {
        {
            std::lock_guard<std::mutex> guard(KeptLock);
            if (!Kept.empty()) {
                std::unique_ptr<SortedIndex> index = std::move(Kept.back());
                Kept.pop_back();
                return index;
            }
        }
        return std::unique_ptr<SortedIndex>(new SortedIndex);
    }
    // Keeps an index for a later call; as many as threads pack at once.
    static void Give(std::unique_ptr<SortedIndex> index)
    {
        std::lock_guard<std::mutex> guard(KeptLock);
        Kept.push_back(std::move(index));
    }
    static inline std::mutex KeptLock;
    static inline std::vector<std::unique_ptr<SortedIndex>> Kept;

    static uint32_t RecentSlot(uint32_t three) { return three * 2654435761u >> (32 - RECENT_BITS); }
    int16_t &RecentOf(uint64_t prefix) { return Recent[RecentSlot(static_cast<uint32_t>(prefix >> 40))]; }
    static uint32_t RecentFourSlot(uint32_t four) { return (four * 2246822519u) >> (32 - RECENT_BITS); }
    int16_t &RecentFourOf(uint64_t prefix)
    {
        return RecentFour[RecentFourSlot(static_cast<uint32_t>(prefix >> 32))];
    }

    void Reset()
    {
        Used.fill(0);
        Summary.fill(0);
        Recent.fill(ZMODEL_LZSS_NONE);
        RecentFour.fill(ZMODEL_LZSS_NONE);
    }
    bool IsUsed(uint32_t bucket) const { return (Used[bucket >> 6] >> (bucket & 63)) & 1; }
    void SetUsed(uint32_t bucket)
    {
        Used[bucket >> 6] |= uint64_t{1} << (bucket & 63);
        Summary[bucket >> 12] |= uint64_t{1} << ((bucket >> 6) & 63);
    }
    // Clears the bucket's bit when clear is 1 (0 leaves it).
    void ClearUsedIf(uint32_t bucket, uint32_t clear)
    {
        uint64_t &word = Used[bucket >> 6];
        word &= ~(uint64_t{clear} << (bucket & 63));
        Summary[bucket >> 12] &= ~(uint64_t{word == 0} << ((bucket >> 6) & 63));
    }
    // The first node of the first used bucket after the given one, or END.
    int16_t FirstAfter(uint32_t bucket) const
    {
        uint32_t from = bucket + 1;
        if (from >= BUCKETS)
            return END;
        uint32_t word = from >> 6;
        uint64_t bits = Used[word] & (~uint64_t{0} << (from & 63));
        if (bits == 0) {
            uint32_t next = word + 1;
            if (next >= Used.size())
                return END;
            uint32_t summaryWord = next >> 6;
            uint64_t words = Summary[summaryWord] & (~uint64_t{0} << (next & 63));
            while (words == 0) {
                if (++summaryWord >= Summary.size())
                    return END;
                words = Summary[summaryWord];
            }
            word = summaryWord * 64 + static_cast<uint32_t>(std::countr_zero(words));
            bits = Used[word];
        }
        return Buckets[word * 64 + static_cast<uint32_t>(std::countr_zero(bits))].First;
    }
};

// Puts node into the key list before the given one (the list's end: last).
void CLzssPackMethod::Link(int16_t node, int16_t before)
{
    const int16_t after = FNode[static_cast<size_t>(before)].Previous;
    FNode[static_cast<size_t>(node)].Previous = after;
    FNode[static_cast<size_t>(node)].Next = before;
    FNode[static_cast<size_t>(after)].Next = node;
    FNode[static_cast<size_t>(before)].Previous = node;
}

// Inserts the key at position, whose first two bytes some node shares, by
// its neighbours in key order, looked for from start, a node in the list:
// the key of a position whose predecessor matched at m usually sorts right
// beside the key at m + 1, and keys that begin alike sort together. An equal
// key takes its node's place. Returns the match length, or -1, with nothing
// changed, when the neighbours are more than steps steps away.
[[gnu::always_inline]] inline int32_t CLzssPackMethod::FingerInsert(int32_t position, int16_t start,
                                                                    int32_t steps)
{
    SortedIndex &index = *FIndex;
    const auto p = static_cast<size_t>(position);
    const auto node = static_cast<int16_t>(position);
    const uint8_t *key = FWindow.data() + p;
    const uint64_t prefix = FNode[p].Prefix;
    auto compare = [&](int16_t x, bool &larger) {
        const uint64_t other = FNode[static_cast<size_t>(x)].Prefix;
        if (other != prefix) [[likely]] {
            larger = prefix > other;
            return LeadingZeros(prefix ^ other) / 8;
        }
        return CompareTail(key, FWindow.data() + x, larger);
    };
    const auto bucket = static_cast<uint32_t>(prefix >> 48);
    auto replace = [&](int16_t old) {
        const auto o = static_cast<size_t>(old);
        FNode[p].Rank = FNode[o].Rank;
        FNode[o].Rank = 0;
        FNode[p].Previous = FNode[o].Previous;
        FNode[p].Next = FNode[o].Next;
        FNode[static_cast<size_t>(FNode[o].Previous)].Next = node;
        FNode[static_cast<size_t>(FNode[o].Next)].Previous = node;
        if (index.Buckets[bucket].First == old)
            index.Buckets[bucket].First = node;
        FMatchPosition = old;
        return ZMODEL_LZSS_MAX_MATCH;
    };
    bool larger;
    int32_t equal = compare(start, larger);
    if (equal == ZMODEL_LZSS_MAX_MATCH)
        return replace(start);
    int16_t lower, upper;
    int32_t lowerEqual = -1, upperEqual = -1;
    if (larger) {
        lower = start;
        lowerEqual = equal;
        for (int32_t step = 0;; ++step) {
            upper = FNode[static_cast<size_t>(lower)].Next;
            if (upper == SortedIndex::END)
                break;
            equal = compare(upper, larger);
            if (equal == ZMODEL_LZSS_MAX_MATCH)
                return replace(upper);
            if (!larger) {
                upperEqual = equal;
                break;
            }
            if (step == steps)
                return -1;
            lower = upper;
            lowerEqual = equal;
        }
    } else {
        upper = start;
        upperEqual = equal;
        for (int32_t step = 0;; ++step) {
            lower = FNode[static_cast<size_t>(upper)].Previous;
            if (lower == SortedIndex::END)
                break;
            equal = compare(lower, larger);
            if (equal == ZMODEL_LZSS_MAX_MATCH)
                return replace(lower);
            if (larger) {
                lowerEqual = equal;
                break;
            }
            if (step == steps)
                return -1;
            upper = lower;
            upperEqual = equal;
        }
    }
    Link(node, upper);
    if (lowerEqual < 2)
        index.Buckets[bucket].First = node;
    return Settle(position, lower, lowerEqual, upper, upperEqual);
}

// The match of a new key between its neighbours lower and upper (END when
// none, their match length -1 then): the longer match, and on equal lengths
// the neighbour ranked later, which lies below the other. The key takes the
// latest rank.
int32_t CLzssPackMethod::Settle(int32_t position, int16_t lower, int32_t lowerEqual, int16_t upper,
                                int32_t upperEqual)
{
    FNode[static_cast<size_t>(position)].Rank = ++FRank;
    if (lowerEqual < 0 && upperEqual < 0)
        return 0;
    // The list's end has rank 0, below every node's, so it is never the
    // deeper one.
    const bool lowerIsDeeper =
        FNode[static_cast<size_t>(lower)].Rank > FNode[static_cast<size_t>(upper)].Rank;
    const bool takeUpper = upperEqual + static_cast<int32_t>(!lowerIsDeeper) > lowerEqual;
    FMatchPosition = takeUpper ? upper : lower;
    return takeUpper ? upperEqual : lowerEqual;
}

// Inserts the key at position when no node shares its first two bytes: the
// neighbours are the last node of an earlier prefix and the first of a
// later one; only the first byte can agree.
[[gnu::always_inline]] inline int32_t CLzssPackMethod::InsertFirstOfPrefix(int32_t position)
{
    SortedIndex &index = *FIndex;
    const uint64_t prefix = FNode[static_cast<size_t>(position)].Prefix;
    const auto bucket = static_cast<uint32_t>(prefix >> 48);
    const auto node = static_cast<int16_t>(position);
    const int16_t upper = index.FirstAfter(bucket);
    const int16_t lower = FNode[static_cast<size_t>(upper)].Previous;
    Link(node, upper);
    index.RecentOf(prefix) = node;
    index.RecentFourOf(prefix) = node;
    index.SetUsed(bucket);
    index.Buckets[bucket] = {node};
    int32_t lowerEqual = -1, upperEqual = -1;
    if (lower != SortedIndex::END)
        lowerEqual = LeadingZeros(prefix ^ FNode[static_cast<size_t>(lower)].Prefix) / 8;
    if (upper != SortedIndex::END)
        upperEqual = LeadingZeros(prefix ^ FNode[static_cast<size_t>(upper)].Prefix) / 8;
    return Settle(position, lower, lowerEqual, upper, upperEqual);
}

// Inserts the key at position; place is a node to look for its neighbours
// from first (a recorded place, see FollowPlaces), or none.
[[gnu::always_inline]] inline int32_t CLzssPackMethod::InsertNode(int32_t position, int16_t place)
{
    SortedIndex &index = *FIndex;
    const auto p = static_cast<size_t>(position);
    const uint64_t prefix = PrefixOf(FWindow.data() + p);
    const auto bucket = static_cast<uint32_t>(prefix >> 48);
    FNode[p].Prefix = prefix;
    if (!index.IsUsed(bucket))
        return InsertFirstOfPrefix(position);
    // Most keys are found from the node after the last match; the other ways
    // stay out of this path.
    int32_t best = -1;
    if (place != ZMODEL_LZSS_NONE && FNode[static_cast<size_t>(place)].Rank != 0)
        best = FingerInsert(position, place, ZMODEL_LZSS_FINGER_STEPS);
    if (best < 0 && FFinger != ZMODEL_LZSS_NONE && FNode[static_cast<size_t>(FFinger)].Rank != 0)
        best = FingerInsert(position, FFinger, ZMODEL_LZSS_FINGER_STEPS);
    if (best >= 0) {
        const auto node = static_cast<int16_t>(position);
        index.RecentOf(prefix) = node;
        index.RecentFourOf(prefix) = node;
        return best;
    }
    return InsertFromHints(position);
}

// Inserts the key at position, whose first two bytes some node shares, when
// the last match did not lead to its neighbours.
int32_t CLzssPackMethod::InsertFromHints(int32_t position)
{
    SortedIndex &index = *FIndex;
    const auto p = static_cast<size_t>(position);
    const uint64_t prefix = FNode[p].Prefix;
    const auto bucket = static_cast<uint32_t>(prefix >> 48);
    const auto node = static_cast<int16_t>(position);
    // Failing that, the walk goes on from whichever known node shares the
    // most leading bytes with the key: fewer nodes lie between.
    int16_t start = ZMODEL_LZSS_NONE;
    int32_t startShared = -1;
    auto consider = [&](int16_t known) {
        const int32_t shared = std::countl_zero(prefix ^ FNode[static_cast<size_t>(known)].Prefix);
        if (shared > startShared) {
            start = known;
            startShared = shared;
        }
    };
    int32_t best = -1;
    if (FFinger != ZMODEL_LZSS_NONE && FNode[static_cast<size_t>(FFinger)].Rank != 0)
        consider(FFinger);
    // The latest node with the same first three bytes.
    int16_t &recent = index.RecentOf(prefix);
    if (recent != ZMODEL_LZSS_NONE && recent != position && FNode[static_cast<size_t>(recent)].Rank != 0) {
        best = FingerInsert(position, recent, ZMODEL_LZSS_RECENT_STEPS);
        if (best < 0)
            consider(recent);
    }
    recent = node;
    int16_t &recentFour = index.RecentFourOf(prefix);
    const int16_t four = recentFour;
    recentFour = node;
    if (best >= 0)
        return best;
    // Or from the latest node with the same four bytes, or with a nearby
    // third or fourth byte.
    auto usable = [&](int16_t x) {
        return x != ZMODEL_LZSS_NONE && x != position && FNode[static_cast<size_t>(x)].Rank != 0;
    };
    if (usable(four))
        consider(four);
    const auto key = static_cast<uint32_t>(prefix >> 32);
    // The nearest one of each kind that is in the list.
    for (uint32_t distance = 1, found = 0; distance <= 4 && !found && startShared < 32; ++distance)
        for (const uint32_t near : {key - distance, key + distance}) {
            const int16_t x = index.RecentFour[SortedIndex::RecentFourSlot(near)];
            if ((near >> 8) == (key >> 8) && usable(x)) {
                consider(x);
                found = 1;
            }
        }
    for (uint32_t distance = 1, found = 0; distance <= 4 && !found && startShared < 24; ++distance)
        for (const uint32_t near : {(key >> 8) - distance, (key >> 8) + distance}) {
            const int16_t x = index.Recent[SortedIndex::RecentSlot(near)];
            if ((near >> 8) == (key >> 16) && usable(x)) {
                consider(x);
                found = 1;
            }
        }
    consider(index.Buckets[bucket].First);
    return FingerInsert(position, start, INT32_MAX);
}

void CLzssPackMethod::DeleteNode(int32_t position)
{
    const auto p = static_cast<size_t>(position);
    const uint32_t rank = FNode[p].Rank;
    if (rank == 0)
        return;
    SortedIndex &index = *FIndex;
    const auto bucket = static_cast<uint32_t>(FNode[p].Prefix >> 48);
    const int16_t before = FNode[p].Previous, after = FNode[p].Next;
    FNode[static_cast<size_t>(before)].Next = after;
    FNode[static_cast<size_t>(after)].Previous = before;
    // The outcomes below depend on the data: they are computed, not branched on.
    auto inBucket = [&](int16_t x) {
        return static_cast<uint32_t>(x != SortedIndex::END) &
               static_cast<uint32_t>(static_cast<uint32_t>(FNode[static_cast<size_t>(x)].Prefix >> 48) ==
                                     bucket);
    };
    const uint32_t beforeIn = inBucket(before), afterIn = inBucket(after);
    int16_t &first = index.Buckets[bucket].First;
    const auto moveFirst = static_cast<int16_t>(-static_cast<int32_t>((beforeIn | (afterIn ^ 1u)) ^ 1u));
    first = static_cast<int16_t>(first ^ ((first ^ after) & moveFirst));
    index.ClearUsedIf(bucket, (beforeIn | afterIn) ^ 1u);
    // Neighbours on both sides ranked later lie below the node: it has two
    // children, and the node before it takes its place and rank. The list's
    // end has rank 0.
    uint32_t &beforeRank = FNode[static_cast<size_t>(before)].Rank;
    const uint32_t afterRank = FNode[static_cast<size_t>(after)].Rank;
    beforeRank = ((beforeRank > rank) & (afterRank > rank)) ? rank : beforeRank;
    FNode[p].Rank = 0;
}

// Whether the packed form surely takes at least bound bytes. A literal
// costs at least 8.5 bits (its byte and its share of the 4-bit head of a
// group of up to 8), a match 17 bits. A match of L bytes copies bytes seen
// less than a window before, so from three bytes on each of its first L - 2
// positions begins three bytes that occurred less than a window before; with
// T such positions the data take at least 8.5 * (size - T) bits. Positions
// are counted through a hash of their three bytes, which may count a few too
// many and so only lowers the bound. Near-incompressible data prove here,
// cheaply, that storing them is smaller; other data stop counting early.
bool CLzssPackMethod::PacksToAtLeast(const uint8_t *data, int32_t size, int64_t bound)
{
    if (size < 0)
        return false;
    if (bound <= 0)
        return true;
    if (bound > 2 * static_cast<int64_t>(size) + 16)
        return false; // more than any coding of them takes
    // ceil(17 * (size - T) / 16) >= bound while T stays within most.
    const int64_t allowed = 17 * static_cast<int64_t>(size) - 16 * bound + 15;
    if (allowed < 0)
        return false;
    const int64_t most = allowed / 17;
    if (size < 3)
        return true;
    std::unique_ptr<SortedIndex> index = SortedIndex::Take();
    constexpr uint32_t DISTANCE = ZMODEL_LZSS_WINDOW;
    if (!index->Seen || index->SeenBase > UINT32_MAX - static_cast<uint32_t>(size) - 2 * DISTANCE) {
        if (!index->Seen)
            index->Seen.reset(new uint32_t[size_t{1} << SortedIndex::SEEN_BITS]);
        std::fill_n(index->Seen.get(), size_t{1} << SortedIndex::SEEN_BITS, 0u);
        index->SeenBase = 0;
    }
    const uint32_t base = index->SeenBase + DISTANCE + 1;
    index->SeenBase = base + static_cast<uint32_t>(size);
    uint32_t *const seen = index->Seen.get();
    int64_t repeated = 0;
    uint32_t bytes = (static_cast<uint32_t>(data[0]) << 8) | data[1];
    bool proven = true;
    for (int32_t k = 0; k + 2 < size; ++k) {
        bytes = ((bytes << 8) | data[k + 2]) & 0xFFFFFFu;
        uint32_t &slot = seen[(bytes * 2654435761u) >> (32 - SortedIndex::SEEN_BITS)];
        const uint32_t stamp = base + static_cast<uint32_t>(k);
        if (stamp - slot <= DISTANCE && ++repeated > most) {
            proven = false;
            break;
        }
        slot = stamp;
    }
    SortedIndex::Give(std::move(index));
    return proven;
}

bool CLzssPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    // Each use of places has its own copy of the coding loop, so that codings
    // without them pay nothing for them.
    if (FRecordPlaces)
        return EncodeWith<ZMODEL_LZSS_RECORD_PLACES>(inData, inSize, out);
    if (FFollowPlaces)
        return EncodeWith<ZMODEL_LZSS_FOLLOW_PLACES>(inData, inSize, out);
    return EncodeWith<0>(inData, inSize, out);
}

template <int32_t Places>
bool CLzssPackMethod::EncodeWith(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    // A byte takes at most 12 bits (a group of one literal); the end mark
    // and the bit writer's 8-byte stores fit in the slack.
    out.resize(static_cast<size_t>(inSize) / 2 * 3 + 24);
    FPut = out.data();
    FWindow.fill(0);
    FNode.fill({0, 0, ZMODEL_LZSS_NONE, ZMODEL_LZSS_NONE});
    FBitAccumulator = 0;
    FBitCount = 0;
    FLiteralCount = 0;

    int32_t input = std::min(inSize, ZMODEL_LZSS_MAX_MATCH);
    for (int32_t i = 0; i < input; ++i)
        StoreWindowByte(1 + i, inData[i]);
    int32_t lookAhead = input;
    int32_t current = 1;
    // Indexes are large and packing runs for every payload of a world, on
    // whichever thread: a used one is kept for the next call. It is left
    // uninitialised (Reset clears all that is read before it is written).
    std::unique_ptr<SortedIndex> index = SortedIndex::Take();
    index->Reset();
    FIndex = index.get();
    FRank = 1;
    FNode[1].Prefix = PrefixOf(FWindow.data() + 1);
    FNode[1].Rank = FRank;
    FNode[SortedIndex::END].Previous = FNode[SortedIndex::END].Next = SortedIndex::END;
    Link(1, SortedIndex::END);
    index->SetUsed(static_cast<uint32_t>(FNode[1].Prefix >> 48));
    index->Buckets[static_cast<uint32_t>(FNode[1].Prefix >> 48)] = {1};
    FMatchLength = 0;
    FFinger = ZMODEL_LZSS_NONE;
    // The input index of the byte at current.
    int32_t byteIndex = 0;
    if (Places == ZMODEL_LZSS_RECORD_PLACES && inSize > 0)
        FRecordPlaces[0] = ZMODEL_LZSS_NONE;

    while (lookAhead > 0) {
        FMatchLength = std::min(FMatchLength, lookAhead);
        int32_t replace;
        if (FMatchLength <= 1) {
            if (FLiteralCount == 8)
                FlushLiterals();
            FLiterals[static_cast<size_t>(FLiteralCount++)] = FWindow[static_cast<size_t>(current)];
            replace = 1;
        } else {
            FlushLiterals();
            // A clear flag, the position and the length.
            PutBits(static_cast<uint32_t>(FMatchPosition) << 4 | static_cast<uint32_t>(FMatchLength - 2), 17);
            replace = FMatchLength;
        }
        for (int32_t i = 0; i < replace; ++i) {
            const int32_t oldest = (current + ZMODEL_LZSS_MAX_MATCH) & (ZMODEL_LZSS_WINDOW - 1);
            DeleteNode(oldest);
            if (input < inSize)
                StoreWindowByte(oldest, inData[input++]);
            else
                --lookAhead;
            current = (current + 1) & (ZMODEL_LZSS_WINDOW - 1);
            ++byteIndex;
            if (lookAhead != 0) {
                // The key of the same bytes in the earlier coding sat one
                // window slot before, and so did its neighbours.
                int16_t place = ZMODEL_LZSS_NONE;
                if constexpr (Places == ZMODEL_LZSS_FOLLOW_PLACES) {
                    const int16_t earlier = FFollowPlaces[byteIndex - 1];
                    if (earlier >= 0 && earlier < ZMODEL_LZSS_LIST_END)
                        place = static_cast<int16_t>((earlier + 1) & (ZMODEL_LZSS_WINDOW - 1));
                }
                // Position 0 would read as the end mark, so it is never referenced.
                FMatchLength = current == 0 ? 0 : InsertNode(current, place);
                if constexpr (Places == ZMODEL_LZSS_RECORD_PLACES)
                    FRecordPlaces[byteIndex] =
                        current == 0 ? ZMODEL_LZSS_NONE : FNode[static_cast<size_t>(current)].Next;
                FFinger = FMatchLength >= ZMODEL_LZSS_FINGER_LENGTH
                              ? static_cast<int16_t>((FMatchPosition + 1) & (ZMODEL_LZSS_WINDOW - 1))
                              : ZMODEL_LZSS_NONE;
            }
        }
    }
    FIndex = nullptr;
    SortedIndex::Give(std::move(index));
    FlushLiterals();
    PutBits(0, 7);
    out.resize(static_cast<size_t>(FPut - out.data()));
    FPut = nullptr;
    return true;
}

namespace {
// The bits of a word loaded from memory that hold its first count bytes
// (0 to 8).
uint64_t LeadingBytes(int32_t count)
{
    if (count >= 8)
        return ~uint64_t{0};
    if constexpr (std::endian::native == std::endian::little)
        return (uint64_t{1} << (8 * count)) - 1u;
    else
        return count == 0 ? 0 : ~uint64_t{0} << (64 - 8 * count);
}
} // namespace

// Moves the packed bytes not read yet to the front of the input and reads
// more behind them; false when the source gave none.
bool CLzssPackMethod::RefillPacked()
{
    const int32_t start = FPackedBit >> 3;
    const int32_t kept = FPackedCount - start;
    if (kept > 0 && start > 0)
        std::memmove(FPacked.data(), FPacked.data() + start, static_cast<size_t>(kept));
    FPackedCount = kept;
    FPackedBit &= 7;
    if (!FSource)
        return false;
    const int32_t got = FSource->ReadBytes(FPacked.data() + kept, ZMODEL_LZSS_INPUT - kept);
    if (got <= 0)
        return false;
    FPackedCount += got;
    return true;
}

int32_t CLzssPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    // The decoder's state is kept in locals while it runs and stored back at
    // the end: the bytes it writes out could alias the members, which would
    // otherwise be loaded again for every byte.
    int32_t literals = FPendingLiterals;
    int32_t copy = FPendingCopy;
    int32_t match = FMatchPosition;
    int32_t position = FDecodePosition;
    int32_t bit = FPackedBit;
    int32_t end = FPackedCount * 8;
    bool ended = FEnded;
    uint8_t *const window = FWindow.data();
    const uint8_t *const packed = FPacked.data();
    constexpr int32_t mask = ZMODEL_LZSS_WINDOW - 1;
    // True when the next count bits are there, reading more input if they
    // are not yet.
    auto have = [&](int32_t count) {
        if (end - bit >= count) [[likely]]
            return true;
        FPackedBit = bit;
        RefillPacked();
        bit = FPackedBit;
        end = FPackedCount * 8;
        return end - bit >= count;
    };
    // The next 64 bits, of which the first 57 are read from the input; the
    // first of them is the word's highest.
    auto word = [&] {
        uint64_t value;
        std::memcpy(&value, packed + (bit >> 3), 8);
        if constexpr (std::endian::native == std::endian::little)
            value = __builtin_bswap64(value);
        return value << (bit & 7);
    };
    // The next count bits (1 to 57), which are there.
    auto peek = [&](int32_t count) { return static_cast<uint32_t>(word() >> (64 - count)); };
    auto emit = [&](uint8_t byte, int32_t &produced) {
        window[position] = byte;
        position = (position + 1) & mask;
        buffer[produced++] = byte;
    };
    int32_t produced = 0;
    while (produced < n && !ended) {
        if (literals > 0) {
            if (n - produced >= 8 && position <= ZMODEL_LZSS_WINDOW - 8 && have(64)) [[likely]] {
                // The whole group at once: eight bytes go out, and the
                // window keeps its bytes after the group.
                uint64_t group = word() | uint64_t{packed[(bit >> 3) + 8]} >> (8 - (bit & 7));
                if constexpr (std::endian::native == std::endian::little)
                    group = __builtin_bswap64(group);
                const uint64_t taken = LeadingBytes(literals);
                uint64_t old;
                std::memcpy(&old, window + position, 8);
                const uint64_t merged = (group & taken) | (old & ~taken);
                std::memcpy(window + position, &merged, 8);
                std::memcpy(buffer + produced, &group, 8);
                position = (position + literals) & mask;
                produced += literals;
                bit += 8 * literals;
                literals = 0;
                continue;
            }
            // Near the window's or the output's end, or the input's: byte by
            // byte. Input that ends inside the group was cut short.
            for (; produced < n && literals > 0; --literals) {
                if (!have(8)) {
                    ended = true;
                    FTruncated = true;
                    break;
                }
                emit(static_cast<uint8_t>(peek(8)), produced);
                bit += 8;
            }
            continue;
        }
        if (copy > 0) {
            // A match that neither wraps nor reads what it writes, in two
            // words each way; the window keeps its bytes after the match.
            if (copy <= 16 && n - produced >= 16 && match + copy <= ZMODEL_LZSS_WINDOW &&
                position + copy <= ZMODEL_LZSS_WINDOW && (match > position || position - match >= copy))
                [[likely]] {
                uint64_t from[2], to[2];
                std::memcpy(from, window + match, 16);
                std::memcpy(to, window + position, 16);
                const uint64_t firstMask = LeadingBytes(std::min(copy, 8));
                const uint64_t secondMask = LeadingBytes(std::max(copy - 8, 0));
                to[0] = (from[0] & firstMask) | (to[0] & ~firstMask);
                to[1] = (from[1] & secondMask) | (to[1] & ~secondMask);
                std::memcpy(window + position, to, 16);
                std::memcpy(buffer + produced, from, 16);
                position = (position + copy) & mask;
                match = (match + copy) & mask;
                produced += copy;
                copy = 0;
                continue;
            }
            const int32_t take = std::min(copy, n - produced);
            for (int32_t i = 0; i < take; ++i) {
                emit(window[match], produced);
                match = (match + 1) & mask;
            }
            copy -= take;
            continue;
        }
        // A set flag and the count of literals less one (4 bits), or a clear
        // flag, the position (0 ends the data) and the length (17 bits).
        if (have(17)) [[likely]] {
            const uint32_t head = peek(17);
            if (head >> 16) {
                literals = static_cast<int32_t>((head >> 13) & 7u) + 1;
                bit += 4;
            } else if ((head >> 4) != 0) {
                match = static_cast<int32_t>(head >> 4);
                copy = static_cast<int32_t>(head & 15u) + 2;
                bit += 17;
            } else {
                ended = true;
            }
            continue;
        }
        // Input that ends while a flag or a position is read is the end of
        // the data; anywhere else the data were cut short.
        if (!have(1)) {
            ended = true;
        } else if (peek(1)) {
            if (have(4)) {
                literals = static_cast<int32_t>(peek(4) & 7u) + 1;
                bit += 4;
            } else {
                ended = true;
                FTruncated = true;
            }
        } else if (!have(13) || (peek(13) & 0xFFFu) == 0) {
            ended = true;
        } else {
            // have(17) failed above: the length is missing.
            ended = true;
            FTruncated = true;
        }
    }
    FEnded = ended;
    FPackedBit = bit;
    FPendingLiterals = literals;
    FPendingCopy = copy;
    FMatchPosition = match;
    FDecodePosition = position;
    return produced;
}

// ---------------------------------------------------------------------------
// Method 2

bool CWordRunPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    const int32_t count = static_cast<int32_t>((static_cast<int64_t>(inSize) + 3) / 4);
    // At most one control byte per word beside the words themselves.
    out.resize(4 + static_cast<size_t>(count) * 5 + 1);
    uint8_t *const begin = out.data();
    uint8_t *put = begin;
    const auto size = static_cast<uint32_t>(inSize);
    for (int i = 0; i < 4; ++i)
        *put++ = static_cast<uint8_t>(size >> (8 * i));
    // Words are compared as they lie in memory; the last one is padded with
    // zeros.
    std::array<uint8_t, 4> last{};
    if (inSize % 4 != 0)
        std::memcpy(last.data(), inData + (count - 1) * 4, static_cast<size_t>(inSize % 4));
    const uint8_t *lastWord = last.data();
    auto word = [&](int32_t index) {
        const uint8_t *bytes = (inSize % 4 != 0 && index == count - 1) ? lastWord : inData + index * 4;
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        return value;
    };
    auto wordBytes = [&](int32_t index) {
        return (inSize % 4 != 0 && index == count - 1) ? lastWord : inData + index * 4;
    };
    int32_t pendingFirst = 0, pendingCount = 0;
    auto flush = [&]() {
        if (pendingCount == 0)
            return;
        *put++ = static_cast<uint8_t>(pendingCount - 1);
        for (int32_t i = 0; i < pendingCount; ++i, put += 4)
            std::memcpy(put, wordBytes(pendingFirst + i), 4);
        pendingCount = 0;
    };
    int32_t index = 0;
    while (index < count) {
        if (pendingCount == 16)
            flush();
        const uint32_t current = word(index);
        if (index + 1 < count && word(index + 1) == current) {
            flush();
            int32_t run = 0;
            while (index + 1 + run < count && run < 240 && word(index + 1 + run) == current)
                ++run;
            *put++ = static_cast<uint8_t>(15 + run);
            std::memcpy(put, wordBytes(index), 4);
            put += 4;
            index += run + 1;
        } else {
            if (pendingCount == 0)
                pendingFirst = index;
            ++pendingCount;
            ++index;
        }
    }
    flush();
    out.resize(static_cast<size_t>(put - begin));
    return true;
}

int32_t CWordRunPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    if (!FStarted) {
        FStarted = true;
        FRemaining = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t byte;
            if (!ReadSourceByte(byte)) {
                FRemaining = 0;
                FTruncated = true;
                return 0;
            }
            FRemaining |= static_cast<uint32_t>(byte) << (8 * i);
        }
    }
    // Bytes still announced when the packed data end were cut off.
    auto cutShort = [&]() {
        FRemaining = 0;
        FTruncated = true;
    };
    auto readWord = [&]() {
        for (auto &byte : FWord)
            if (!ReadSourceByte(byte))
                return false;
        return true;
    };
    int32_t produced = 0;
    while (produced < n && FRemaining > 0) {
        if (FByteIndex < 4) {
            buffer[produced++] = FWord[static_cast<size_t>(FByteIndex++)];
            --FRemaining;
            continue;
        }
        if (FGroupWords == 0) {
            uint8_t control;
            if (!ReadSourceByte(control)) {
                cutShort();
                break;
            }
            FGroupIsRun = control > 15;
            FGroupWords = FGroupIsRun ? control - 14 : control + 1;
            if (FGroupIsRun && !readWord()) {
                cutShort();
                break;
            }
        }
        if (!FGroupIsRun && !readWord()) {
            cutShort();
            break;
        }
        --FGroupWords;
        FByteIndex = 0;
    }
    return produced;
}

// ---------------------------------------------------------------------------
// Method 3

bool CByteRunPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    std::array<uint32_t, 256> counts{};
    for (int32_t i = 0; i < inSize; ++i)
        ++counts[inData[i]];
    // The rarest value, searched from 0 up, stopping at the first unused one.
    uint8_t escape = 0;
    for (int value = 0; value < 256; ++value) {
        if (value == 0 || counts[static_cast<size_t>(value)] < counts[escape])
            escape = static_cast<uint8_t>(value);
        if (counts[static_cast<size_t>(value)] == 0)
            break;
    }
    // Each byte is written at most once, an escape-valued one with its
    // zero, and a run takes three bytes for at least six.
    out.resize(1 + static_cast<size_t>(inSize) + counts[escape]);
    uint8_t *const begin = out.data();
    uint8_t *put = begin;
    *put++ = escape;
    auto literal = [&](uint8_t byte) {
        *put++ = byte;
        if (byte == escape)
            *put++ = 0;
    };
    int32_t position = 0;
    while (position < inSize) {
        const uint8_t byte = inData[position];
        // Most bytes differ from the next one.
        if (position + 1 < inSize && inData[position + 1] != byte) {
            literal(byte);
            ++position;
            continue;
        }
        int32_t run = 1;
        while (position + run < inSize && inData[position + run] == byte)
            ++run;
        if (run > 5) {
            int32_t remaining = run;
            while (remaining > 5) {
                const int32_t take = std::min(remaining, 260);
                *put++ = escape;
                *put++ = static_cast<uint8_t>(take - 5);
                *put++ = byte;
                remaining -= take;
            }
            for (int32_t i = 0; i < remaining; ++i)
                literal(byte);
            position += run;
        } else {
            literal(byte);
            ++position;
        }
    }
    out.resize(static_cast<size_t>(put - begin));
    return true;
}

bool CByteRunPackMethod::Refill()
{
    if (FEnded)
        return false;
    if (FEscapePending) {
        // Even empty data begin with their escape byte.
        if (!ReadSourceByte(FEscape)) {
            FEnded = true;
            FTruncated = true;
            return false;
        }
        FEscapePending = false;
    }
    auto put = [&](uint8_t byte) { FRing[FWriteCount++ % FRing.size()] = byte; };
    uint8_t byte;
    if (!ReadSourceByte(byte)) {
        FEnded = true;
        return false;
    }
    if (byte != FEscape) {
        put(byte);
        return true;
    }
    uint8_t count;
    if (!ReadSourceByte(count)) {
        FEnded = true;
        FTruncated = true;
        return false;
    }
    if (count == 0) {
        put(FEscape);
        return true;
    }
    uint8_t value;
    if (!ReadSourceByte(value)) {
        FEnded = true;
        FTruncated = true;
        return false;
    }
    for (int i = 0; i < count + 5; ++i)
        put(value);
    return true;
}

bool CByteRunPackMethod::IsTruncated() const
{
    return FTruncated || (FSource && FSource->IsTruncated());
}

int32_t CByteRunPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    int32_t produced = 0;
    while (produced < n) {
        if (FReadCount == FWriteCount && !Refill())
            break;
        while (produced < n && FReadCount != FWriteCount)
            buffer[produced++] = FRing[FReadCount++ % FRing.size()];
    }
    return produced;
}

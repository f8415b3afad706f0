#include "arithmeticcoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

CArithmeticCoder::CArithmeticCoder()
    : FSymbolToIndex(new uint32_t[WAVELET_MAX_SYMBOLS]),
      FIndexToSymbol(new uint32_t[WAVELET_MAX_SYMBOLS + 2]),
      FFrequency(new uint16_t[WAVELET_MAX_SYMBOLS + 2]), FCumulative(new uint32_t[WAVELET_MAX_SYMBOLS + 2])
{
}

CArithmeticCoder::~CArithmeticCoder() = default;

void CArithmeticCoder::SetAlphabet(int32_t symbols, uint32_t codeBits)
{
    FSymbolCount = symbols & 0xFFFF;
    FEndIndex = static_cast<uint32_t>(FSymbolCount) + 1;
    FHighestIndex = FSymbolCount + 1;
    FCodeBits = codeBits;
    FTopValue = (1u << codeBits) - 1;
    FFirstQuarter = FTopValue / 4 + 1;
    FHalf = 2 * FFirstQuarter;
    FThirdQuarter = 3 * FFirstQuarter;
    FFrequencyLimit = codeBits < 17 ? 8192 : 16300;
}

void CArithmeticCoder::ResetModel()
{
    const uint32_t a = static_cast<uint32_t>(FSymbolCount);
    for (uint32_t s = 0; s < a; ++s) {
        FSymbolToIndex[s] = s + 1;
        FIndexToSymbol[s + 1] = s;
    }
    for (uint32_t i = 0; i <= a + 1; ++i) {
        FFrequency[i] = 1;
        FCumulative[i] = a + 1 - i;
    }
    FFrequency[0] = 0;
}

void CArithmeticCoder::RebuildCumulative()
{
    const uint32_t last = static_cast<uint32_t>(FHighestIndex);
    FCumulative[last] = 0;
    for (uint32_t i = last; i > 0; --i)
        FCumulative[i - 1] = FFrequency[i] + FCumulative[i];
}

void CArithmeticCoder::Halve()
{
    uint32_t sum = 0;
    for (int32_t j = FHighestIndex; j >= 0; --j) {
        FFrequency[j] = static_cast<uint16_t>((FFrequency[j] + 1) / 2);
        FCumulative[j] = sum;
        sum += FFrequency[j];
    }
}

void CArithmeticCoder::UpdateModel(uint32_t index)
{
    if (FCumulative[0] >= static_cast<uint32_t>(FFrequencyLimit))
        Halve();
    uint32_t j = index;
    while (FFrequency[j] == FFrequency[j - 1])
        --j;
    if (j < index) {
        const uint32_t a = FIndexToSymbol[index];
        const uint32_t b = FIndexToSymbol[j];
        FIndexToSymbol[index] = b;
        FIndexToSymbol[j] = a;
        FSymbolToIndex[b] = index;
        FSymbolToIndex[a] = j;
    }
    FFrequency[j] = static_cast<uint16_t>(FFrequency[j] + FIncrement);
    for (uint32_t k = 0; k < j; ++k)
        FCumulative[k] += FIncrement;
}

void CArithmeticCoder::CountModel(const int32_t *values, size_t count, int32_t offset)
{
    const uint32_t a = static_cast<uint32_t>(FSymbolCount);
    for (uint32_t s = 0; s < a; ++s) {
        FSymbolToIndex[s] = s + 1;
        FIndexToSymbol[s + 1] = s;
    }
    for (uint32_t i = 0; i <= a + 1; ++i)
        FFrequency[i] = 1;
    FFrequency[0] = 0;
    for (size_t v = 0; v < count; ++v) {
        uint16_t &f = FFrequency[FSymbolToIndex[values[v] + offset]];
        f = static_cast<uint16_t>(f + 1);
        if (f == 0)
            f = 65535;
    }
    RebuildCumulative();
    // Halving stops once every frequency is 1; an alphabet larger than the
    // limit could otherwise never get below it.
    while (FCumulative[0] > static_cast<uint32_t>(FFrequencyLimit) && FCumulative[0] > a + 1) {
        Halve();
        RebuildCumulative();
    }
}

void CArithmeticCoder::WriteModel()
{
    for (int32_t i = 1; i <= FHighestIndex; ++i) {
        FOutput->push_back(static_cast<uint8_t>(FFrequency[i] & 0xFF));
        FOutput->push_back(static_cast<uint8_t>(FFrequency[i] >> 8));
    }
    StartEncoding();
}

bool CArithmeticCoder::ReadModel()
{
    const uint32_t a = static_cast<uint32_t>(FSymbolCount);
    const size_t bytes = 2 * (static_cast<size_t>(a) + 1);
    if (FPosition > FSize || FSize - FPosition < bytes)
        return false;
    for (uint32_t s = 0; s < a; ++s) {
        FSymbolToIndex[s] = s + 1;
        FIndexToSymbol[s + 1] = s;
    }
    FFrequency[0] = 0;
    bool nonZero = true;
    for (uint32_t i = 1; i <= a + 1; ++i) {
        FFrequency[i] = static_cast<uint16_t>(FInput[FPosition] | (FInput[FPosition + 1] << 8));
        nonZero = nonZero && FFrequency[i] != 0;
        FPosition += 2;
    }
    RebuildCumulative();
    // A table the encoder could not have written (a zero frequency, a total
    // above the limit) would break the range arithmetic.
    return nonZero && FCumulative[0] <= static_cast<uint32_t>(FFrequencyLimit);
}

namespace {

// Bytes with their bit order reversed: coded bits are packed least
// significant first, and the code value takes them most significant first.
struct ReversedBytes
{
    uint8_t Table[256];
    constexpr ReversedBytes() : Table()
    {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= 0x80 >> b;
            Table[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBytes Reversed;

// The decoder's split points: range * c / d rounded down, for a cumulative
// count c < d, as the upper half of range * (c * m) with m from 2^64 / d up
// to 2^12 above it. A model's total d stays below 2^15 and range * c below
// 2^32, so the excess range * c * (m - 2^64 / d) / 2^64 stays below 2^-20,
// less than the 1 / d that separates a quotient with a fraction from the
// next integer; c * m stays below 2^64 since c <= d - 1 and 2^64 / d exceeds
// c * 2^12. The multiplier is twice a double quotient 2^63 / d (d >= 2, so
// a signed conversion holds it), which lies within 2^10 + 2 of 2^64 / d;
// 2^11 more puts it in the span.
inline uint64_t SplitMultiplier(uint32_t total)
{
    const double half = 9223372036854775808.0 / static_cast<double>(total);
    return 2 * static_cast<uint64_t>(static_cast<int64_t>(half)) + 2048;
}

inline uint32_t Split(uint32_t range, uint64_t scaledCount)
{
    return static_cast<uint32_t>((static_cast<unsigned __int128>(range) * scaledCount) >> 64);
}

// The encoder's division by the model total through a multiplier: n / d
// rounded down is n * m / 2^63 rounded down for any m from 2^63 / d up to
// 2^11 above it, since n < 2^32 and d < 2^15 keep the excess
// n * (m - 2^63 / d) / 2^63 below 2^-20, less than the 1 / d that separates a
// quotient with a fraction from the next integer. A double reciprocal of d
// scaled by 2^63 lies within 2^9 of 2^63 / d; 2^10 more puts it in that span.
inline uint64_t TotalMultiplier(uint32_t total)
{
    // A total of at least 2 keeps the quotient below 2^63: a signed
    // conversion holds it and needs no test for the upper half.
    return static_cast<uint64_t>(static_cast<int64_t>(9223372036854775808.0 / static_cast<double>(total))) +
           1024;
}

inline uint32_t DivideByTotal(uint32_t n, uint64_t multiplier)
{
    return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * multiplier) >> 63);
}

// An adaptive model keeps its indexes in order of falling frequency: a
// symbol about to gain first swaps places with the frontmost index of its
// frequency (index 0 holds 0, below every count). Returns the index
// the symbol has then.
[[gnu::always_inline]] inline uint32_t MoveInFrontOfEquals(const uint16_t *frequency, uint32_t *indexToSymbol,
                                                           uint32_t *symbolToIndex, uint32_t index)
{
    uint32_t j = index;
    while (frequency[j] == frequency[j - 1])
        --j;
    if (j < index) {
        const uint32_t a = indexToSymbol[index], b = indexToSymbol[j];
        indexToSymbol[index] = b;
        indexToSymbol[j] = a;
        symbolToIndex[b] = index;
        symbolToIndex[a] = j;
    }
    return j;
}

// Adaptive models of fewer positions than this keep their sums in groups
// of 16 when encoding (the sums stay below 2^16 since totals do).
constexpr uint32_t WAVELET_GROUPED_POSITIONS = 512;

// Adds the increment to the first `inFront` of 8 * `vectors` sums, with
// whole vectors and no branches.
inline void AddInFront(uint16_t *sums, uint32_t inFront, uint32_t vectors, uint32_t increment)
{
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(inFront));
    const __m128i step = _mm_set1_epi16(static_cast<int16_t>(increment));
    __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t v = 0; v < vectors; ++v) {
        __m128i *const at = reinterpret_cast<__m128i *>(sums) + v;
        const __m128i add = _mm_and_si128(_mm_cmpgt_epi16(limit, lanes), step);
        _mm_store_si128(at, _mm_add_epi16(_mm_load_si128(at), add));
        lanes = _mm_add_epi16(lanes, _mm_set1_epi16(8));
    }
#else
    for (uint32_t k = 0; k < 8 * vectors; ++k)
        sums[k] = static_cast<uint16_t>(sums[k] + (k < inFront ? increment : 0u));
#endif
}

// A decoder holds up to 17 bits of code beyond what its encoder wrote, so a
// whole segment ends at most this many bytes past the end of its input.
constexpr size_t WAVELET_READ_AHEAD_SLACK = 4;

} // namespace

void CArithmeticCoder::StartInput()
{
    FInputStart = FPosition;
    FReservoir = 0;
    FReservoirBits = 0;
    FConsumed = 0;
}

uint32_t CArithmeticCoder::InputBits(uint32_t count)
{
    if (count == 0)
        return 0;
    if (FReservoirBits < count) {
        while (FReservoirBits <= 56) {
            const uint8_t byte = FPosition < FSize ? FInput[FPosition] : 0;
            ++FPosition;
            FReservoir |= uint64_t(Reversed.Table[byte]) << (56 - FReservoirBits);
            FReservoirBits += 8;
        }
    }
    const uint32_t bits = static_cast<uint32_t>(FReservoir >> (64 - count));
    FReservoir <<= count;
    FReservoirBits -= count;
    FConsumed += count;
    return bits;
}

void CArithmeticCoder::StartInput(const uint8_t *input, size_t size, size_t position)
{
    FInput = input;
    FSize = input ? size : 0;
    FPosition = position;
    StartInput();
}

uint32_t CArithmeticCoder::InputBit()
{
    return InputBits(1);
}

size_t CArithmeticCoder::InputPosition() const
{
    return FInputStart + static_cast<size_t>((FConsumed + 7) / 8);
}

void CArithmeticCoder::StartEncoding()
{
    FLow = 0;
    FHigh = FTopValue;
    FBitsToFollow = 0;
}

void CArithmeticCoder::StartDecoding()
{
    FValue = InputBits(FCodeBits);
    FLow = 0;
    FHigh = FTopValue;
}

uint32_t CArithmeticCoder::DecodeSymbol()
{
    const uint32_t range = FHigh - FLow + 1;
    const uint32_t total = FCumulative[0];
    const uint32_t target = ((FValue - FLow + 1) * total - 1) / range;
    // Ends at the end symbol at the latest: its cumulative count is 0.
    uint32_t index = 1;
    while (FCumulative[index] > target)
        ++index;
    if (index == FEndIndex)
        return index;
    FHigh = FLow + range * FCumulative[index - 1] / total - 1;
    FLow = FLow + range * FCumulative[index] / total;
    for (;;) {
        if (FHigh < FHalf) {
        } else if (FLow >= FHalf) {
            FValue -= FHalf;
            FLow -= FHalf;
            FHigh -= FHalf;
        } else if (FLow >= FFirstQuarter && FHigh < FThirdQuarter) {
            FValue -= FFirstQuarter;
            FLow -= FFirstQuarter;
            FHigh -= FFirstQuarter;
        } else {
            break;
        }
        FLow = 2 * FLow;
        FHigh = 2 * FHigh + 1;
        FValue = 2 * FValue + InputBit();
    }
    return index;
}

template <typename T>
bool CArithmeticCoder::EncodeSegment(std::vector<uint8_t> &output, const T *values, size_t count,
                                     int32_t symbols, uint32_t codeBits, int32_t offset, bool staticModel)
{
    if (symbols < 1 || symbols > WAVELET_MAX_SYMBOLS || (count > 0 && values == nullptr))
        return false;
    // Values of a type whose every value lies in the alphabet need no check
    // (signed bytes in an alphabet of 257, as the sample compressor codes).
    const int32_t least = std::numeric_limits<T>::min(), most = std::numeric_limits<T>::max();
    if (least + offset < 0 || most + offset >= symbols) {
        for (size_t v = 0; v < count; ++v) {
            const int32_t s = static_cast<int32_t>(values[v]) + offset;
            if (s < 0 || s >= symbols)
                return false;
        }
    }
    FOutput = &output;
    SetAlphabet(symbols, codeBits);
    if (staticModel) {
        std::vector<int32_t> wide(values, values + count);
        CountModel(wide.data(), count, offset);
        WriteModel();
    } else {
        ResetModel();
        StartEncoding();
    }
    // The coder state lives in locals and the range is renormalised in one
    // stride per symbol, as in the segment decoder. Unlike the decoder, which walks
    // the frequencies anyway in its search, the encoder knows its index and
    // needs only the sum of the frequencies behind it. For alphabets up to
    // 511 an adaptive model keeps that sum in two parts: within each group
    // of 16 indices the sum behind each index, and for each group the sum
    // of the groups behind it. Reading is two loads; an update adds the
    // increment to fixed spans of both (32 and 16 lanes, no branches), where
    // a binary indexed tree took nine dependent steps for each. Larger
    // alphabets keep the tree (in the cumulative table). Both are rebuilt
    // from the frequencies after a halving, and the cumulative table at the
    // end. The divisions by the model total go through its multiplier,
    // taken one symbol ahead since the total does not depend on the coded
    // bits.
    uint32_t total = FCumulative[0];
    uint16_t *const frequency = FFrequency.get();
    uint32_t *const cumulative = FCumulative.get();
    uint32_t *const tree = FCumulative.get();
    uint32_t *const indexToSymbol = FIndexToSymbol.get();
    uint32_t *const symbolToIndex = FSymbolToIndex.get();
    const uint32_t positions = static_cast<uint32_t>(FHighestIndex);
    const bool grouped = !staticModel && positions < WAVELET_GROUPED_POSITIONS;
    alignas(16) uint16_t behindInGroup[WAVELET_GROUPED_POSITIONS];
    alignas(16) uint16_t behindGroup[WAVELET_GROUPED_POSITIONS / 16];
    // Groups past the last position hold zeros from the first build on (no
    // update reaches them), so later builds leave them alone.
    auto buildTree = [&](bool whole) {
        if (grouped) {
            uint32_t behind = 0;
            for (uint32_t g = whole ? WAVELET_GROUPED_POSITIONS / 16 : positions / 16 + 1; g-- > 0;) {
                behindGroup[g] = static_cast<uint16_t>(behind);
                uint32_t inGroup = 0;
                for (uint32_t i = 16 * g + 16; i-- > 16 * g;) {
                    behindInGroup[i] = static_cast<uint16_t>(inGroup);
                    inGroup += i <= positions ? frequency[i] : 0u;
                }
                behind += inGroup;
            }
            return;
        }
        for (uint32_t i = 1; i <= positions; ++i)
            tree[i] = frequency[i];
        for (uint32_t i = 1; i <= positions; ++i) {
            const uint32_t parent = i + (i & (0u - i));
            if (parent <= positions)
                tree[parent] += tree[i];
        }
    };
    if (!staticModel)
        buildTree(true);
    const uint32_t endIndex = FEndIndex, top = FTopValue, half = FHalf, quarter = FFirstQuarter;
    const uint32_t bits = FCodeBits, spare = 32 - bits;
    const uint32_t limit = static_cast<uint32_t>(FFrequencyLimit), increment = FIncrement;
    const int32_t highest = FHighestIndex;
    uint32_t low = FLow, high = FHigh, follow = FBitsToFollow;
    uint64_t multiplier = TotalMultiplier(total);
    // Coded bits gather most significant first at the top of `word`. After
    // each symbol the word goes out whole (an 8-byte store, byte-swapped)
    // and the cursor moves on by its whole bytes, so no branch asks whether
    // a byte is complete; the bytes get their bit order reversed at the end,
    // since the stream packs its bits least significant first.
    const size_t start = output.size();
    size_t at = start, room = start;
    uint8_t *bytes = nullptr;
    // Every helper below is inlined: one left out of line would take the
    // addresses of the output state and keep it in memory for every symbol.
    auto grow = [&]() __attribute__((always_inline))
    {
        output.resize(std::max<size_t>(2 * output.size(), at + count / 2 + 64));
        bytes = output.data();
        room = output.size() - 8;
    };
    grow();
    uint64_t word = 0;
    uint32_t wordBits = 0;
    auto put = [&](uint64_t value, uint32_t n) __attribute__((always_inline))
    { // value < 2^n, wordBits + n <= 63
        word |= (value << 1) << (63 - wordBits - n);
        wordBits += n;
    };
    auto flush = [&]() __attribute__((always_inline))
    {
        if (at > room) [[unlikely]]
            grow();
        uint64_t swapped = word;
        if constexpr (std::endian::native == std::endian::little)
            swapped = __builtin_bswap64(word);
        std::memcpy(bytes + at, &swapped, 8);
        at += wordBits >> 3;
        word <<= wordBits & ~7u;
        wordBits &= 7;
    };
    // A bit followed by `follow` of its opposite, in pieces.
    auto putWithFollow = [&](uint32_t bit) __attribute__((always_inline))
    {
        put(bit, 1);
        flush();
        while (follow > 0) {
            const uint32_t n = std::min<uint32_t>(follow, 32);
            put(bit ? 0u : static_cast<uint32_t>((uint64_t{1} << n) - 1), n);
            flush();
            follow -= n;
        }
    };
    // Inlined at both calls, so that the coder state stays in registers.
    // The model's kind is a template argument, so that each loop below has
    // only its own model's steps and more of the state fits in registers.
    auto code = [&]<bool Static, bool Grouped>(uint32_t index) __attribute__((always_inline))
    {
        uint32_t above; // the cumulative count of the index
        if constexpr (Static) {
            above = cumulative[index];
        } else if constexpr (Grouped) {
            above = static_cast<uint32_t>(behindInGroup[index]) + behindGroup[index >> 4];
        } else {
            uint32_t inFront = 0;
            for (uint32_t i = index; i > 0; i &= i - 1)
                inFront += tree[i];
            above = total - inFront;
        }
        const uint32_t range = high - low + 1;
        high = low + DivideByTotal(range * (above + frequency[index]), multiplier) - 1;
        low = low + DivideByTotal(range * above, multiplier);
        // The leading bits low and high share go out; the first of them
        // takes the bits that were waiting for it.
        // Without branches: the first bit, the waiting bits of its opposite
        // and the rest form one value; no shared bits put none.
        const uint32_t shared = std::min<uint32_t>(std::countl_zero((low ^ high) << spare), bits);
        const uint32_t first = (low >> (bits - 1)) & 1;
        uint64_t head = (uint64_t{1} << (follow & 63)) - 1 + first;
        uint32_t headBits = follow + 1;
        if (shared > 0 && follow > 32) [[unlikely]] {
            putWithFollow(first);
            head = 0;
            headBits = 0;
        }
        const uint32_t restBits = (shared - 1) & 31;
        const uint64_t rest = (low >> (bits - shared)) & ((1u << restBits) - 1);
        const bool any = shared > 0;
        put(any ? (head << restBits) | rest : 0, any ? headBits + restBits : 0);
        follow = any ? 0 : follow;
        // Straddling steps only add to the waiting bits. They last, below
        // the first bit in which low and high differ, while low has a 1
        // where high has a 0; the bit below the code's last ends them (its
        // marker also gives low == high its whole-code shift). Both strides
        // come from the unshifted bounds, and the bounds shift once.
        const uint32_t marker = 1u << (spare - 1);
        const uint32_t ends = (~(low & ~high) << spare) & ((0x7FFFFFFFu >> shared) & ~(2 * marker - 1));
        const uint32_t stride =
            std::max<uint32_t>(shared, static_cast<uint32_t>(__builtin_clz(ends | marker)) - 1);
        follow += stride - shared;
        low = (low << stride) & (half - 1);
        high = (((high << stride) | ((1u << stride) - 1)) & top) | half;
        flush();
    };
    auto run = [&]<bool Static, bool Grouped>() __attribute__((always_inline))
    {
        for (size_t v = 0; v < count; ++v) {
            const uint32_t index = symbolToIndex[static_cast<int32_t>(values[v]) + offset];
            code.template operator()<Static, Grouped>(index);
            if constexpr (Static)
                continue;
            // The adaptive update, as UpdateModel does it.
            if (total >= limit) {
                total = 0;
                for (int32_t j = highest; j >= 0; --j) {
                    frequency[j] = static_cast<uint16_t>((frequency[j] + 1) / 2);
                    total += frequency[j];
                }
                buildTree(false);
            }
            const uint32_t j = MoveInFrontOfEquals(frequency, indexToSymbol, symbolToIndex, index);
            frequency[j] = static_cast<uint16_t>(frequency[j] + increment);
            if constexpr (Grouped) {
                // Every index in front of j gains: those of j's group in front
                // of it, and every group in front of j's.
                AddInFront(behindInGroup + (j & ~15u), j & 15, 2, increment);
                AddInFront(behindGroup, j >> 4, WAVELET_GROUPED_POSITIONS / 16 / 8, increment);
            } else {
                for (uint32_t i = j; i <= positions; i += i & (0u - i))
                    tree[i] += increment;
            }
            total += increment;
            multiplier = TotalMultiplier(total);
        }
        code.template operator()<Static, Grouped>(endIndex);
    };
    if (staticModel)
        run.template operator()<true, false>();
    else if (grouped)
        run.template operator()<false, true>();
    else
        run.template operator()<false, false>();
    // The last bits tell which quarter holds the final range.
    ++follow;
    putWithFollow(low < quarter ? 0 : 1);
    if (wordBits > 0) {
        put(0, 8 - wordBits);
        flush();
    }
    for (size_t i = start; i < at; ++i)
        bytes[i] = Reversed.Table[bytes[i]];
    output.resize(at);
    if (!staticModel)
        RebuildCumulative();
    FLow = low;
    FHigh = high;
    FBitsToFollow = follow;
    FOutput = nullptr;
    return true;
}

namespace {

// The bytes of a 64-bit word in reading order with their bits reversed,
// first byte foremost: the reservoir's layout.
inline uint64_t ReversedWord(const uint8_t *from)
{
    uint64_t w;
    std::memcpy(&w, from, 8);
    w = __builtin_bswap64(w);
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
}

// A segment decoder's state, handed from the set-up to the loop and back.
struct SegmentState
{
    const uint8_t *Input;
    size_t Size, Fetch;
    uint64_t Reservoir;
    uint32_t ReservoirBits;
    uint32_t Low, High, Value, Total;
    uint16_t *Frequency;
    uint32_t *IndexToSymbol, *SymbolToIndex;
    uint32_t EndIndex;
};

// Adds whole bytes to the reservoir until it holds more than 56 bits (zero
// bits beyond the input). Eight bytes read at once may leave the first bits
// of the next byte below them; the next fill adds the same bits there. Kept
// out of the decoding loop, which needs it once in several symbols. Tells
// whether the decoder has now run well past its input.
struct Refilled
{
    uint64_t Reservoir;
    uint32_t ReservoirBits;
    bool Overrun;
};

[[gnu::noinline]] Refilled Refill(SegmentState &state, uint64_t reservoir, uint32_t reservoirBits)
{
    const uint32_t bytes = (64 - reservoirBits) >> 3;
    const uint8_t *const input = state.Input;
    const size_t size = state.Size, fetch = state.Fetch;
    if (size >= 8 && fetch <= size - 8) {
        reservoir |= ReversedWord(input + fetch) >> reservoirBits;
    } else {
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint8_t byte = fetch + i < size ? input[fetch + i] : 0;
            reservoir |= uint64_t(Reversed.Table[byte]) << (56 - reservoirBits - 8 * i);
        }
    }
    state.Fetch = fetch + bytes;
    return {reservoir, reservoirBits + 8 * bytes, state.Fetch > size + WAVELET_READ_AHEAD_SLACK + 8};
}

// Renormalises in one stride instead of bit by bit; returns the stride for
// the new bounds low and high of a code of BITS bits. Each step of the plain
// loop drops the top bit of low, high and value and takes one input bit:
// first while low and high share their top bit, then while they straddle
// the middle (low in the second quarter, high in the third), taking a
// quarter off. Past the first bit in which they differ (0 in low, 1 in
// high; low stays below high) the straddling steps last as long as low has
// a 1 where high has a 0, so the stride ends before the first bit after it
// where that does not hold (the bit below the code's last counts as such).
// The top bit that straddling steps leave is cleared in low (and set in
// high). No branches: the stride follows the data.
template <uint32_t BITS>
[[gnu::always_inline]] inline uint32_t RenormalisingStride(uint32_t low, uint32_t high)
{
    const uint32_t first = static_cast<uint32_t>(std::countl_zero(low ^ high));
    const uint32_t after = (~low | high) & (0x7FFFFFFFu >> (first & 31));
    return static_cast<uint32_t>(std::countl_zero((uint64_t(after) << 1) | 1)) - 32 - (32 - BITS);
}

// Takes n bits (at most 57) from the loop's reservoir, refilling it first
// when it holds fewer. A decoder that has run well past its input is
// reading no segment an encoder wrote: the room is cut so that the loop
// ends at its next value instead of filling the whole capacity from zero
// bits.
[[gnu::always_inline]] inline uint64_t TakeBits(SegmentState &state, uint64_t &reservoir,
                                                uint32_t &reservoirBits, size_t &capacity, size_t count,
                                                uint32_t n)
{
    if (reservoirBits < n) [[unlikely]] {
        const Refilled refilled = Refill(state, reservoir, reservoirBits);
        reservoir = refilled.Reservoir;
        reservoirBits = refilled.ReservoirBits;
        if (refilled.Overrun)
            capacity = count;
    }
    // Two shifts, so that taking no bits is defined and yields 0.
    const uint64_t taken = (reservoir >> 1) >> (63 - n);
    reservoir <<= n;
    reservoirBits -= n;
    return taken;
}

// Hands a loop's registers back to the segment's state.
inline void SaveSegment(SegmentState &state, uint32_t low, uint32_t range, uint32_t fromLow, uint32_t total,
                        uint64_t reservoir, uint32_t reservoirBits)
{
    state.Low = low;
    state.High = low + range - 1;
    state.Value = low + fromLow;
    state.Total = total;
    state.Reservoir = reservoir;
    state.ReservoirBits = reservoirBits;
}

// Halves an adaptive model's frequencies up to the end index, as Halve
// does; returns the new total.
inline uint32_t HalveFrequencies(uint16_t *frequency, uint32_t endIndex)
{
    uint32_t total = 0;
    for (int32_t j = static_cast<int32_t>(endIndex); j >= 0; --j) {
        frequency[j] = static_cast<uint16_t>((frequency[j] + 1) / 2);
        total += frequency[j];
    }
    return total;
}

// The decoding loop of a segment for code values of BITS bits. It stops at
// the end symbol (true) or when more than `capacity` values arrive (false).
template <typename T, uint32_t BITS, bool STATIC_MODEL>
[[gnu::always_inline]] inline bool RunLoop(SegmentState &state, uint16_t *const frequency,
                                           uint32_t *const indexToSymbol, uint32_t *const symbolToIndex,
                                           T *output, size_t capacity, size_t &produced, int32_t offset)
{
    constexpr uint32_t half = 1u << (BITS - 1);
    constexpr uint32_t limit = BITS < 17 ? 8192 : 16300, increment = 10;
    const uint32_t endIndex = state.EndIndex;
    // The loop keeps low, the range and the code value's offset from low
    // rather than low, high and the value: a renormalisation scales the
    // range and the offset by the same stride (the bits it drops and the
    // quarters it takes off are common to low, high and the value), so the
    // next range needs no subtraction after the shifts.
    uint32_t low = state.Low, range = state.High - state.Low + 1, fromLow = state.Value - state.Low;
    uint32_t total = state.Total;
    uint64_t reservoir = state.Reservoir;
    uint32_t reservoirBits = state.ReservoirBits;
    size_t count = 0;
    const auto take = [&](uint32_t n) {
        return TakeBits(state, reservoir, reservoirBits, capacity, count, n);
    };
    // The model total grows by the increment with every symbol until it is
    // halved. The multiplier of the next total is taken one symbol ahead, so
    // that its division lies off the chain of dependent steps.
    uint64_t multiplier = SplitMultiplier(total);
    uint64_t nextMultiplier = STATIC_MODEL ? multiplier : SplitMultiplier(total + increment);
    // The first index's frequency is also kept in a register: the next
    // symbol's first split point then waits for no store of the model
    // update to reach memory, most symbols being the first index's.
    uint32_t frequency1 = frequency[1];
    bool ok = true;
    for (;;) {
        // The symbol's index is the first whose split point, range times its
        // cumulative count `above` over the total rounded down, lies at or
        // below the code value's offset from low: the first whose above *
        // range is at most (value - low + 1) * total - 1, which is how the
        // encoder's arithmetic states it (the value always lies between low
        // and high, so that product never wraps). The split points are the
        // new bounds, so no division follows the search. The end symbol's
        // count is 0 and ends the search at the latest.
        uint32_t index = 1;
        uint32_t above = total - frequency1;
        uint32_t upper = range;
        uint32_t split = Split(range, above * multiplier);
        while (split > fromLow) {
            upper = split;
            above -= frequency[++index];
            split = Split(range, above * multiplier);
        }
        if (index == endIndex)
            break;
        const uint32_t high = low + upper - 1;
        low = low + split;
        // The range and the offset scale by the stride, the offset taking
        // the incoming bits.
        const uint32_t stride = RenormalisingStride<BITS>(low, high);
        low = (low << stride) & (half - 1);
        range = (upper - split) << stride;
        fromLow = ((fromLow - split) << stride) | static_cast<uint32_t>(take(stride));
        if (count == capacity) {
            ok = false;
            break;
        }
        output[count++] = static_cast<T>(static_cast<int32_t>(indexToSymbol[index]) - offset);
        if constexpr (STATIC_MODEL)
            continue;
        // The adaptive update, as UpdateModel does it.
        if (total >= limit) {
            total = HalveFrequencies(frequency, endIndex);
            frequency1 = frequency[1];
            multiplier = SplitMultiplier(total + increment);
        } else {
            multiplier = nextMultiplier;
        }
        const uint32_t j = MoveInFrontOfEquals(frequency, indexToSymbol, symbolToIndex, index);
        frequency[j] = static_cast<uint16_t>(frequency[j] + increment);
        frequency1 += increment & (0u - uint32_t(j == 1));
        total += increment;
        nextMultiplier = SplitMultiplier(total + increment);
    }
    SaveSegment(state, low, range, fromLow, total, reservoir, reservoirBits);
    produced = count;
    return ok;
}

#if defined(__x86_64__)
bool HaveWideVectors()
{
    static const bool have = [] {
        // LZCNT is reported among the extended features.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT) != 0;
        return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    return have;
}

// RunLoop's adaptive form for processors with AVX2 and the bit instructions
// that came with it (they shorten the renormalisation). Most symbols are the
// first index's, tested first as RunLoop does; a symbol further on is found
// without a branch per candidate, which the processor could not predict.
// The counts above indices 1 to 16 are kept in two vectors: an index's
// split point lies above the code value's offset from low exactly when
// range * above exceeds (offset + 1) * total - 1 (the split point is
// range * above / total rounded down, and both products stay below 2^31).
// The indices whose split point lies above form a run from index 1, and
// their number gives the symbol's index. Symbols past index 16 continue the
// search one index at a time.
template <typename T, uint32_t BITS>
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) bool
RunLoopVector(SegmentState &state, uint16_t *const frequency, uint32_t *const indexToSymbol,
              uint32_t *const symbolToIndex, T *output, size_t capacity, size_t &produced, int32_t offset)
{
    constexpr uint32_t half = 1u << (BITS - 1);
    constexpr uint32_t limit = BITS < 17 ? 8192 : 16300, increment = 10, lanes = 16;
    const uint32_t endIndex = state.EndIndex;
    uint32_t low = state.Low, range = state.High - state.Low + 1, fromLow = state.Value - state.Low;
    uint32_t total = state.Total;
    uint64_t reservoir = state.Reservoir;
    uint32_t reservoirBits = state.ReservoirBits;
    size_t count = 0;
    const auto take = [&](uint32_t n) {
        return TakeBits(state, reservoir, reservoirBits, capacity, count, n);
    };
    // above[i] is the count above index i, above[0] the total; indices past
    // the end symbol count 0, so that they never lie above the value. The
    // vectors hold above[1..16], the array a copy for the chosen index.
    alignas(32) int32_t above[lanes + 1];
    auto countAbove = [&] {
        int32_t a = static_cast<int32_t>(total);
        above[0] = a;
        for (uint32_t i = 1; i <= lanes; ++i) {
            a -= i <= endIndex ? frequency[i] : 0;
            above[i] = i <= endIndex ? a : 0;
        }
    };
    countAbove();
    __m256i aboveLow = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + 1));
    __m256i aboveHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + 9));
    const __m256i indexLow = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i indexHigh = _mm256_setr_epi32(9, 10, 11, 12, 13, 14, 15, 16);
    const __m256i step = _mm256_set1_epi32(increment);
    uint64_t multiplier = SplitMultiplier(total);
    uint64_t nextMultiplier = SplitMultiplier(total + increment);
    uint32_t frequency1 = frequency[1];
    bool ok = true;
    for (;;) {
        uint32_t index = 1;
        uint32_t upper = range;
        uint32_t split = Split(range, (total - frequency1) * multiplier);
        // The candidates past the first are weighed before the first is
        // tested (the empty asm keeps the compiler from moving that behind
        // the test): the test follows the data, and when the processor
        // mispredicts it the index is then already known.
        const __m256i r = _mm256_set1_epi32(static_cast<int32_t>(range));
        const __m256i t = _mm256_set1_epi32(static_cast<int32_t>((fromLow + 1) * total - 1));
        const uint32_t aboveInLow = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_mullo_epi32(r, aboveLow), t))));
        const uint32_t aboveInHigh = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_mullo_epi32(r, aboveHigh), t))));
        uint32_t passed = static_cast<uint32_t>(std::countr_one(aboveInLow | aboveInHigh << 8));
        asm volatile("" : "+r"(passed));
        if (split > fromLow) {
            if (passed < lanes) [[likely]] {
                index = passed + 1;
                upper = Split(range, static_cast<uint32_t>(above[passed]) * multiplier);
                split = Split(range, static_cast<uint32_t>(above[index]) * multiplier);
            } else {
                index = lanes;
                uint32_t a = static_cast<uint32_t>(above[lanes]);
                split = Split(range, a * multiplier);
                while (split > fromLow) {
                    upper = split;
                    a -= frequency[++index];
                    split = Split(range, a * multiplier);
                }
            }
        }
        if (index == endIndex)
            break;
        const uint32_t high = low + upper - 1;
        low = low + split;
        // The range and the offset scale by the stride, the offset taking
        // the incoming bits.
        const uint32_t stride = RenormalisingStride<BITS>(low, high);
        low = (low << stride) & (half - 1);
        range = (upper - split) << stride;
        fromLow = ((fromLow - split) << stride) | static_cast<uint32_t>(take(stride));
        if (count == capacity) {
            ok = false;
            break;
        }
        output[count++] = static_cast<T>(static_cast<int32_t>(indexToSymbol[index]) - offset);
        if (total >= limit) {
            total = HalveFrequencies(frequency, endIndex);
            frequency1 = frequency[1];
            multiplier = SplitMultiplier(total + increment);
            countAbove();
            aboveLow = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + 1));
            aboveHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + 9));
        } else {
            multiplier = nextMultiplier;
        }
        total += increment;
        nextMultiplier = SplitMultiplier(total + increment);
        if (index == 1) {
            // The first index keeps its place (index 0 counts 0), and the
            // counts above every index keep theirs.
            frequency[1] = static_cast<uint16_t>(frequency[1] + increment);
            frequency1 += increment;
            continue;
        }
        const uint32_t j = MoveInFrontOfEquals(frequency, indexToSymbol, symbolToIndex, index);
        frequency[j] = static_cast<uint16_t>(frequency[j] + increment);
        frequency1 += increment & (0u - uint32_t(j == 1));
        // The counts above the indices in front of j grow with the total.
        const __m256i front = _mm256_set1_epi32(static_cast<int32_t>(j));
        aboveLow = _mm256_add_epi32(aboveLow, _mm256_and_si256(_mm256_cmpgt_epi32(front, indexLow), step));
        aboveHigh = _mm256_add_epi32(aboveHigh, _mm256_and_si256(_mm256_cmpgt_epi32(front, indexHigh), step));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(above + 1), aboveLow);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(above + 9), aboveHigh);
    }
    SaveSegment(state, low, range, fromLow, total, reservoir, reservoirBits);
    produced = count;
    return ok;
}
#endif

// Alphabets of byte symbols (at most 257 and the end symbol) are decoded
// with a copy of the model in the loop's own frame: the loop then needs no
// registers for the tables' addresses.
constexpr uint32_t WAVELET_SMALL_ALPHABET = 257;

template <typename T, uint32_t BITS, bool STATIC_MODEL>
bool RunSegment(SegmentState &state, T *output, size_t capacity, size_t &produced, int32_t offset)
{
    if constexpr (sizeof(T) == 1) {
        uint16_t frequency[WAVELET_SMALL_ALPHABET + 2];
        uint32_t indexToSymbol[WAVELET_SMALL_ALPHABET + 2], symbolToIndex[WAVELET_SMALL_ALPHABET];
        const uint32_t entries = state.EndIndex + 1, symbols = state.EndIndex - 1;
        std::copy(state.Frequency, state.Frequency + entries, frequency);
        std::copy(state.IndexToSymbol, state.IndexToSymbol + entries, indexToSymbol);
        std::copy(state.SymbolToIndex, state.SymbolToIndex + symbols, symbolToIndex);
        bool ok;
#if defined(__x86_64__)
        if (!STATIC_MODEL && HaveWideVectors())
            ok = RunLoopVector<T, BITS>(state, frequency, indexToSymbol, symbolToIndex, output, capacity,
                                        produced, offset);
        else
#endif
            ok = RunLoop<T, BITS, STATIC_MODEL>(state, frequency, indexToSymbol, symbolToIndex, output,
                                                capacity, produced, offset);
        std::copy(frequency, frequency + entries, state.Frequency);
        std::copy(indexToSymbol, indexToSymbol + entries, state.IndexToSymbol);
        std::copy(symbolToIndex, symbolToIndex + symbols, state.SymbolToIndex);
        return ok;
    } else {
        return RunLoop<T, BITS, STATIC_MODEL>(state, state.Frequency, state.IndexToSymbol,
                                              state.SymbolToIndex, output, capacity, produced, offset);
    }
}

} // namespace

template <typename T>
bool CArithmeticCoder::DecodeSegment(const uint8_t *input, size_t size, size_t &position, T *output,
                                     size_t capacity, size_t &count, int32_t symbols, uint32_t codeBits,
                                     int32_t offset, bool staticModel)
{
    count = 0;
    if (symbols < 1 || symbols > WAVELET_MAX_SYMBOLS || (input == nullptr && size > 0))
        return false;
    FInput = input;
    FSize = size;
    FPosition = position;
    SetAlphabet(symbols, codeBits);
    if (staticModel) {
        if (!ReadModel())
            return false;
    } else {
        ResetModel();
    }
    StartInput();
    StartDecoding();
    // The loop keeps only the model total and derives the cumulative counts
    // from the frequencies as it searches, so that an update no longer
    // touches every count below the coded index; the table is rebuilt at
    // the end.
    SegmentState state;
    state.Input = input;
    state.Size = size;
    state.Fetch = FPosition;
    state.Reservoir = FReservoir;
    state.ReservoirBits = FReservoirBits;
    state.Low = FLow;
    state.High = FHigh;
    state.Value = FValue;
    state.Total = FCumulative[0];
    state.Frequency = FFrequency.get();
    state.IndexToSymbol = FIndexToSymbol.get();
    state.SymbolToIndex = FSymbolToIndex.get();
    state.EndIndex = FEndIndex;
    const size_t fetched = FPosition;
    const uint32_t held = FReservoirBits;
    bool ok;
    if (codeBits == 16)
        ok = staticModel ? RunSegment<T, 16, true>(state, output, capacity, count, offset)
                         : RunSegment<T, 16, false>(state, output, capacity, count, offset);
    else
        ok = staticModel ? RunSegment<T, 17, true>(state, output, capacity, count, offset)
                         : RunSegment<T, 17, false>(state, output, capacity, count, offset);
    RebuildCumulative();
    FLow = state.Low;
    FHigh = state.High;
    FValue = state.Value;
    FReservoir = state.Reservoir;
    FReservoirBits = state.ReservoirBits;
    // The bits taken are those held at the start and those fetched since,
    // less those still held.
    FConsumed += 8 * uint64_t(state.Fetch - fetched) + held - state.ReservoirBits;
    FPosition = state.Fetch;
    position = InputPosition();
    FInput = nullptr;
    return ok && position <= size + WAVELET_READ_AHEAD_SLACK;
}

bool CArithmeticCoder::EncodeValues(std::vector<uint8_t> &output, const int8_t *values, size_t count,
                                    int32_t symbols)
{
    return EncodeSegment(output, values, count, symbols, 16, SignedOffset(symbols), false);
}

bool CArithmeticCoder::DecodeValues(const uint8_t *input, size_t size, size_t &position, int8_t *output,
                                    size_t capacity, size_t &count, int32_t symbols)
{
    if (symbols > 257)
        return false;
    return DecodeSegment(input, size, position, output, capacity, count, symbols, 16, SignedOffset(symbols),
                         false);
}

bool CArithmeticCoder::EncodeWords(std::vector<uint8_t> &output, const int16_t *values, size_t count,
                                   int32_t symbols)
{
    return EncodeSegment(output, values, count, symbols, 17, SignedOffset(symbols), false);
}

bool CArithmeticCoder::DecodeWords(const uint8_t *input, size_t size, size_t &position, int16_t *output,
                                   size_t capacity, size_t &count, int32_t symbols)
{
    return DecodeSegment(input, size, position, output, capacity, count, symbols, 17, SignedOffset(symbols),
                         false);
}

bool CArithmeticCoder::EncodeBytes(std::vector<uint8_t> &output, const uint8_t *values, size_t count,
                                   int32_t symbols)
{
    return EncodeSegment(output, values, count, symbols, 16, 0, false);
}

bool CArithmeticCoder::DecodeBytes(const uint8_t *input, size_t size, size_t &position, uint8_t *output,
                                   size_t capacity, size_t &count, int32_t symbols)
{
    if (symbols > 257)
        return false;
    return DecodeSegment(input, size, position, output, capacity, count, symbols, 16, 0, false);
}

bool CArithmeticCoder::EncodeValuesStatic(std::vector<uint8_t> &output, const int8_t *values, size_t count,
                                          int32_t symbols)
{
    return EncodeSegment(output, values, count, symbols, 16, SignedOffset(symbols), true);
}

bool CArithmeticCoder::DecodeValuesStatic(const uint8_t *input, size_t size, size_t &position, int8_t *output,
                                          size_t capacity, size_t &count, int32_t symbols)
{
    if (symbols > 257)
        return false;
    return DecodeSegment(input, size, position, output, capacity, count, symbols, 16, SignedOffset(symbols),
                         true);
}

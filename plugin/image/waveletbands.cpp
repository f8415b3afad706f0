/*
 * Turns wavelet planes into coded bands and back. On encoding, a plane is transformed in place,
 * its bands are quantised (the reversible path only measures them), all-zero subtrees are marked,
 * and the bands go out level by level across the planes. On decoding, each band's header and
 * symbols become coefficients again, and after the detail bands of a level the inverse transform
 * builds the next larger low-pass region. Levels must be decoded from coarse to fine with one
 * WaveletTreeState, because the flags left by one level tell the next which symbols were left out.
 * Depth counts from the finest bands, level from the low band: level = Levels - depth.
 */
#include "waveletbands.h"

#include "wavelettransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Depth 0, the finest, takes indices 0..2 and the low band sits after all the others at 3 *
// Levels. With 5 levels, level 1 is depth 4 and takes 12..14, and the low band is 15.
int32_t BandIndex(int32_t depth, int32_t orientation)
{
    return 3 * depth + orientation;
}

// Coordinates are relative to the band, while the stride is that of the whole plane, since all
// bands share one array.
inline int16_t &At(CWaveletPlane &plane, const WaveletBand &band, uint32_t y, uint32_t x)
{
    return plane.Coefficients[size_t(band.Row + y) * plane.Width + band.Column + x];
}

// Marks the descendants of the coefficient (y, x) of the band at `depth`
// down to stream level `limit` with the plane's mark.
[[gnu::noinline]] void MarkDescendants(CWaveletPlane &plane, int32_t depth, int32_t orientation, uint32_t y,
                                       uint32_t x, int32_t limit)
{
    const int32_t level = plane.Levels - depth;
    const int16_t mark = static_cast<int16_t>(plane.ZeroTreeMark);
    // Each step to a finer band doubles both coordinates, so j steps down a coefficient covers a
    // block of 2^j by 2^j. For (1, 3) and j = 2 these are rows 4..7 and columns 12..15.
    for (int32_t j = 1; j <= limit - level; ++j) {
        const WaveletBand child = BandGeometry(plane, depth - j, orientation);
        const uint32_t size = 1u << j;
        for (uint32_t cy = 0; cy < size; ++cy)
            for (uint32_t cx = 0; cx < size; ++cx)
                At(plane, child, (y << j) + cy, (x << j) + cx) = mark;
    }
}

// Alphabet of a band: room for the zero-tree symbol q + 1 in the bands that
// may hold zero-tree roots.
int32_t Alphabet(const CWaveletPlane &plane, int32_t level, int32_t q)
{
    // The finest coded level has no coded descendants and the low band is never a root, so neither
    // needs the extra symbol. With 5 levels, 1 discarded and q = 7, levels 1..3 get 16 symbols and
    // level 4 gets 15. The encoder and the decoder must agree on this number.
    const int32_t finest = plane.Levels - plane.Discarded;
    return level >= 1 && level <= finest - 1 ? 2 * q + 2 : 2 * q + 1;
}

} // namespace

// Gives the plain maximum and minimum, not the ends of the positive and negative parts: a band of
// only positive values yields an n above 0.
void BandRange(const CWaveletPlane &plane, const WaveletBand &band, int16_t &p, int16_t &n)
{
    // An empty band leaves these starting values as its result.
    int32_t high = -30000, low = 30000;
    for (uint32_t y = 0; y < band.Height; ++y) {
        const int16_t *row = plane.Coefficients + size_t(band.Row + y) * plane.Width + band.Column;
        for (uint32_t x = 0; x < band.Width; ++x) {
            if (row[x] > high)
                high = row[x];
            if (row[x] < low)
                low = row[x];
        }
    }
    p = static_cast<int16_t>(high);
    n = static_cast<int16_t>(low);
}

// Makes sure that q exceeds neither |p| nor |n|, so that quantising does not stretch values. With
// q = 10, the range 6..-4 becomes 6..-6 with q = 6, which is a factor of 1; the range 20..-4
// becomes 20..-20 and q stays 10. An all-zero band ends with q = 0.
void AdjustRange(int16_t &q, int16_t &p, int16_t &n)
{
    const int32_t mp = std::abs(int32_t(p)), mn = std::abs(int32_t(n));
    if (q <= mp && q <= mn)
        return;
    // Both ends are closer to zero than q: the range becomes symmetric at the larger magnitude and
    // q comes down to it.
    if (q > mp && q > mn) {
        if (mp >= mn) {
            n = static_cast<int16_t>(-mp);
            q = static_cast<int16_t>(mp);
        } else {
            p = static_cast<int16_t>(mn);
            q = static_cast<int16_t>(mn);
        }
        return;
    }
    // Just one end is too close to zero. It is moved out to mirror the other, which is at least q,
    // so q can stay.
    if (mp >= mn)
        n = static_cast<int16_t>(-mp);
    else
        p = static_cast<int16_t>(mn);
}

namespace {

// Rounds to nearest with halves away from zero: the half is added in the direction of the sign
// before truncation. With a factor of 0.25, 6 gives 1.5 + 0.5 = 2 and -6 gives -2.
inline int16_t QuantizeValue(int32_t c, float up, float down)
{
    if (c > 0)
        return static_cast<int16_t>(static_cast<int32_t>(std::trunc(static_cast<float>(c) * up + 0.5f)));
    if (c < 0)
        return static_cast<int16_t>(static_cast<int32_t>(std::trunc(static_cast<float>(c) * down - 0.5f)));
    return 0;
}

// Positive values are scaled so that p lands on q, negative ones so that n lands on -q. With n =
// -40 and q = 10, `down` is 0.25. An end at zero gives a factor of 0 instead of a division by
// zero.
void Factors(int16_t p, int16_t n, int16_t q, float &up, float &down)
{
    up = p != 0 ? static_cast<float>(q) / static_cast<float>(p) : 0.0f;
    down = n != 0 ? -static_cast<float>(q) / static_cast<float>(n) : 0.0f;
}

} // namespace

// Overwrites the coefficients with their symbols, so p, n and q must already be the adjusted ones,
// measured before this call.
void QuantizeBand(CWaveletPlane &plane, const WaveletBand &band, int16_t p, int16_t n, int16_t q, int16_t t)
{
    float up, down;
    Factors(p, n, q, up, down);
    for (uint32_t y = 0; y < band.Height; ++y)
        for (uint32_t x = 0; x < band.Width; ++x) {
            int16_t &c = At(plane, band, y, x);
            // Dead zone: magnitudes below t are dropped before scaling, a magnitude equal to t is
            // kept.
            const int32_t value = std::abs(int32_t(c)) < t ? 0 : c;
            c = QuantizeValue(value, up, down);
        }
}

// As QuantizeBand, but the mask lowers the threshold where its weight is above 0, so that more
// small coefficients survive there.
void QuantizeBandWeighted(CWaveletPlane &plane, const WaveletBand &band, int32_t depth, int16_t p, int16_t n,
                          int16_t q, int16_t t)
{
    float up, down;
    Factors(p, n, q, up, down);
    // A coefficient at `depth` stands for 2^(depth + 1) plane samples per side, and subsampling
    // widens that further, as the mask has the size of the unsubsampled image. At depth 1 with a
    // shift of 1, s is 3 and coefficient (2, 3) reads the mask at row 16, column 24.
    const int32_t s = plane.SubsamplingShift + depth + 1;
    for (uint32_t y = 0; y < band.Height; ++y)
        for (uint32_t x = 0; x < band.Width; ++x) {
            const int32_t w = plane.Mask[size_t(y << s) * (plane.Width << plane.SubsamplingShift) + (x << s)];
            // A weight of 50 turns t = 21 into 10 (10.5 truncated). From 100 upwards the threshold
            // is 0 or less and nothing is dropped.
            const int32_t threshold = w > 0 ? static_cast<int32_t>((100 - w) * t * 0.01) : t;
            int16_t &c = At(plane, band, y, x);
            const int32_t value = std::abs(int32_t(c)) < threshold ? 0 : c;
            c = QuantizeValue(value, up, down);
        }
}

void QuantizePlane(CWaveletPlane &plane)
{
    const int32_t n = plane.Levels;
    for (int32_t band = 0; band <= 3 * n; ++band) {
        const bool low = band == 3 * n;
        // The low band lies at the scale of the coarsest detail bands, so it reads the mask with
        // their depth.
        const int32_t depth = low ? n - 1 : band / 3;
        const WaveletBand geometry = low ? LowBandGeometry(plane) : BandGeometry(plane, depth, band % 3);
        int16_t p, m;
        BandRange(plane, geometry, p, m);
        // The adjusted values are stored back because BuildZeroTrees derives the root symbol from
        // Q and EncodeBand writes all three into the band's header for the decoder.
        int16_t q = plane.Q[band];
        AdjustRange(q, p, m);
        plane.Q[band] = q;
        plane.P[band] = p;
        plane.N[band] = m;
        if (plane.Mask)
            QuantizeBandWeighted(plane, geometry, depth, p, m, q, plane.Threshold[band]);
        else
            QuantizeBand(plane, geometry, p, m, q, plane.Threshold[band]);
    }
}

// Each pass transforms the low-pass quarter left by the pass before, hence the halved sizes with
// an unchanged stride. A failure at a later level leaves the earlier ones transformed in place.
bool EncodePlane(CWaveletPlane &plane)
{
    for (int32_t i = 0; i < plane.Levels; ++i)
        if (!ForwardLevel(plane.Coefficients, plane.Height >> i, plane.Width >> i, plane.Width))
            return false;
    QuantizePlane(plane);
    // This has to follow the quantising: that is what creates most zero subtrees, and root symbols
    // or marks written earlier would be measured and scaled like coefficients.
    BuildZeroTrees(plane);
    return true;
}

// Leaves the coefficients unscaled; Q here just sizes the alphabet and places the root symbol. A
// band ranging over -9..12 gets q = 12 and n = -12, so its symbols are -12..12 and its root is 13.
bool EncodePlaneReversible(CWaveletPlane &plane)
{
    const int32_t n = plane.Levels;
    for (int32_t i = 0; i < n; ++i)
        if (!ForwardLevelReversible(plane.Coefficients, plane.Height >> i, plane.Width >> i, plane.Width))
            return false;
    for (int32_t band = 0; band <= 3 * n; ++band) {
        const bool low = band == 3 * n;
        const WaveletBand geometry = low ? LowBandGeometry(plane) : BandGeometry(plane, band / 3, band % 3);
        // 5000 is a ceiling that AdjustRange lowers to the band's largest magnitude when both ends
        // lie below it.
        int16_t p, m, q = 5000;
        BandRange(plane, geometry, p, m);
        AdjustRange(q, p, m);
        plane.Q[band] = q;
        plane.P[band] = p;
        plane.N[band] = m;
    }
    BuildZeroTrees(plane);
    return true;
}

// Replaces the top of each all-zero subtree with the root symbol and everything below it with the
// mark, which CollectSymbols then leaves out. It works in two passes per orientation: flags from
// fine to coarse, then roots from coarse to fine.
void BuildZeroTrees(CWaveletPlane &plane)
{
    const int32_t n = plane.Levels;
    // Finest level that gets coded. Below 2 there is no detail band with a coded detail band under
    // it, so no tree can exist.
    const int32_t limit = n - plane.Discarded;
    if (limit < 2)
        return;
    const int16_t mark = static_cast<int16_t>(plane.ZeroTreeMark);
    for (int32_t o = 0; o < 3; ++o) {
        // below[level] holds, per coefficient of that level's band, whether it
        // and all its descendants down to `limit` are zero; built bottom-up.
        std::vector<std::vector<uint8_t>> zero(limit + 1);
        for (int32_t level = limit; level >= 1; --level) {
            const WaveletBand band = BandGeometry(plane, n - level, o);
            std::vector<uint8_t> &flags = zero[level];
            flags.assign(size_t(band.Width) * band.Height, 0);
            for (uint32_t y = 0; y < band.Height; ++y)
                for (uint32_t x = 0; x < band.Width; ++x) {
                    bool all = At(plane, band, y, x) == 0;
                    // At `limit` the coefficient's own value decides, so discarded levels do not
                    // keep a tree from forming.
                    if (all && level < limit) {
                        const std::vector<uint8_t> &child = zero[level + 1];
                        const size_t cw = size_t(band.Width) * 2;
                        // The children of (y, x) are the 2 by 2 block at (2y, 2x) of a band twice
                        // as wide: c0 starts its upper row and c1 its lower one.
                        const size_t c0 = size_t(2 * y) * cw + 2 * x, c1 = c0 + cw;
                        all = child[c0] && child[c0 + 1] && child[c1] && child[c1 + 1];
                    }
                    flags[size_t(y) * band.Width + x] = all;
                }
        }
        // Going from coarse to fine lets the largest tree win. The finest level is left out, as
        // its alphabet has no root symbol.
        for (int32_t level = 1; level < limit; ++level) {
            const int32_t depth = n - level;
            const WaveletBand band = BandGeometry(plane, depth, o);
            // One above the largest symbol of the band, so it cannot be mistaken for a quantised
            // value in -q..q.
            const int16_t root = static_cast<int16_t>(plane.Q[BandIndex(depth, o)] + 1);
            const std::vector<uint8_t> &flags = zero[level];
            for (uint32_t y = 0; y < band.Height; ++y)
                for (uint32_t x = 0; x < band.Width; ++x) {
                    int16_t &c = At(plane, band, y, x);
                    // Coefficients below an earlier root are flagged zero as well; without the
                    // test for the mark they would become roots of their own, and the decoder,
                    // which expects no symbol there, would lose step.
                    if (c == mark || !flags[size_t(y) * band.Width + x])
                        continue;
                    c = root;
                    MarkDescendants(plane, depth, o, y, x, limit);
                }
        }
    }
}

namespace {

// Gathers the symbols row by row, the order in which FillBand hands them out again. Positions
// below a root are left out and the decoder finds them from the parents' flags.
template <typename T>
size_t CollectSymbols(CWaveletPlane &plane, const WaveletBand &band, bool low, std::vector<T> &symbols)
{
    symbols.clear();
    const int16_t mark = static_cast<int16_t>(plane.ZeroTreeMark);
    for (uint32_t y = 0; y < band.Height; ++y)
        for (uint32_t x = 0; x < band.Width; ++x) {
            const int16_t c = At(plane, band, y, x);
            // Marks are written to detail bands alone, so in the low band a value equal to the
            // mark is an ordinary coefficient and must be kept.
            if (!low && c == mark)
                continue;
            symbols.push_back(static_cast<T>(c));
        }
    return symbols.size();
}

} // namespace

// Writes p, n and q as three 16-bit little-endian words, then the coded symbols and a marker. A
// failure after the mode check can leave the header in `out`, so the callers give up the whole
// stream.
bool EncodeBand(CWaveletPlane &plane, std::vector<uint8_t> &out, int32_t level, int32_t orientation,
                uint8_t mode)
{
    if (mode != WAVELET_CODING_ADAPTIVE8 && mode != WAVELET_CODING_SYMBOLS16 &&
        mode != WAVELET_CODING_STATIC8)
        return false;
    const bool low = level == 0;
    const int32_t band = low ? 3 * plane.Levels : BandIndex(plane.Levels - level, orientation);
    const WaveletBand geometry =
        low ? LowBandGeometry(plane) : BandGeometry(plane, plane.Levels - level, orientation);
    const int16_t q = plane.Q[band];
    const int32_t symbols = low ? 2 * q + 1 : Alphabet(plane, level, q);
    AppendU16LE(out, static_cast<uint16_t>(plane.P[band]));
    AppendU16LE(out, static_cast<uint16_t>(plane.N[band]));
    AppendU16LE(out, static_cast<uint16_t>(q));
    bool ok;
    if (mode == WAVELET_CODING_SYMBOLS16) {
        std::vector<int16_t> values;
        CollectSymbols(plane, geometry, low, values);
        ok = plane.Coder.EncodeWords(out, values.data(), values.size(), symbols);
    } else {
        // The root q + 1 has to fit a signed byte: for q = 126 it is 127, the largest one.
        if (q > 126)
            return false;
        std::vector<int8_t> values;
        CollectSymbols(plane, geometry, low, values);
        ok = mode == WAVELET_CODING_ADAPTIVE8
                 ? plane.Coder.EncodeValues(out, values.data(), values.size(), symbols)
                 : plane.Coder.EncodeValuesStatic(out, values.data(), values.size(), symbols);
    }
    if (!ok)
        return false;
    WriteMarker(out);
    return true;
}

bool EncodePlaneLevel(CWaveletPlane &plane, std::vector<uint8_t> &out, int32_t level, uint8_t mode)
{
    const size_t start = out.size();
    // Set first, so that a discarded level or a failed call reads as size 0. On success the size
    // includes headers and markers.
    plane.LevelSizes[level] = 0;
    // A discarded level, or one beyond this plane's own count, adds nothing and still succeeds.
    if (level > plane.Levels - plane.Discarded)
        return true;
    if (level == 0) {
        if (!EncodeBand(plane, out, 0, 0, mode))
            return false;
    } else {
        for (int32_t o = 0; o < 3; ++o)
            if (!EncodeBand(plane, out, level, o, mode))
                return false;
    }
    plane.LevelSizes[level] = static_cast<uint32_t>(out.size() - start);
    return true;
}

namespace {

// The level is the outer loop, so the start of the buffer holds the coarse levels of all planes:
// with three planes it runs level 0 of planes 0, 1 and 2, then level 1 of plane 0. The planes are
// released only once everything is coded.
bool EncodeStreamLevels(CWaveletStream &stream)
{
    stream.CodedBuffer.clear();
    for (int32_t level = 0; level <= stream.Levels; ++level)
        for (int32_t p = 0; p < stream.PlaneCount(); ++p)
            if (!EncodePlaneLevel(stream.Planes[p], stream.CodedBuffer, level, stream.CodingMode))
                return false;
    stream.DataLength = static_cast<uint32_t>(stream.CodedBuffer.size());
    stream.ReleasePlanes();
    return true;
}

} // namespace

// Each plane is fully transformed before the first band is coded, because the coded levels
// interleave the planes.
bool EncodeStreamBands(CWaveletStream &stream)
{
    for (int32_t p = 0; p < stream.PlaneCount(); ++p)
        if (!EncodePlane(stream.Planes[p]))
            return false;
    return EncodeStreamLevels(stream);
}

bool EncodeStreamBandsReversible(CWaveletStream &stream)
{
    for (int32_t p = 0; p < stream.PlaneCount(); ++p)
        if (!EncodePlaneReversible(stream.Planes[p]))
            return false;
    return EncodeStreamLevels(stream);
}

namespace {

// How 8-bit symbols become coefficients: s * Up above 0, s * Down below,
// truncated; symbols outside -Q..Q (the root mark among them) give 0.
struct ByteMapping
{
    // Up is p / q and Down is n / -q, the inverse of the factors used for quantising.
    float Up = 0.0f, Down = 0.0f;
    int8_t Q = 0, Root = 0;
    // For q up to 7, the table's entries for -8..7 split into their low and
    // high bytes, so that a byte shuffle looks them up.
    bool Small = false;
    // Entry s + 8 belongs to symbol s.
    uint8_t Low[16] = {}, High[16] = {};
};

#if defined(__x86_64__)
// For the set flags of eight parents (bit j for parent j), the byte shuffle
// that spreads the symbols of the clear parents' children over the sixteen
// children in order; children of set parents get 0 (index 0x80).
struct SpreadTable
{
    // Indexed by the parents' flags, then by the child; parent j owns entries 2j and 2j + 1.
    uint8_t Index[256][16] = {};
};

constexpr SpreadTable MakeSpreadTable()
{
    SpreadTable table;
    for (uint32_t set = 0; set < 256; ++set) {
        // Counts the symbols handed out so far. If only parent 1 is set, parent 0 takes symbols 0
        // and 1, parent 1 gets zeros and parent 2 takes symbols 2 and 3.
        uint8_t taken = 0;
        for (uint32_t j = 0; j < 8; ++j) {
            const bool clear = ((set >> j) & 1) == 0;
            table.Index[set][2 * j] = clear ? taken : 0x80;
            table.Index[set][2 * j + 1] = clear ? static_cast<uint8_t>(taken + 1) : 0x80;
            taken = static_cast<uint8_t>(taken + (clear ? 2 : 0));
        }
    }
    return table;
}

constexpr SpreadTable WAVELET_SPREAD = MakeSpreadTable();

// Asked once and remembered. The functions compiled for these instruction sets may be called only
// when this returns true, since a processor without them would fault.
bool HaveWideVectors()
{
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return have;
}

// Eight coefficients from eight symbols (bytes), as the byte table gives
// them: the same single-precision product, truncated.
__attribute__((target("avx2,popcnt"))) inline __m256i MapEight(__m128i symbols, __m256 up, __m256 down)
{
    const __m256 s = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(symbols));
    // The blend goes by the sign bit of s: negative symbols take `down`, all others `up`; 0 gives
    // 0 either way.
    return _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_blendv_ps(up, down, s)));
}

// One run of 32 coefficients whose parents are clear (`set` 0) or mixed
// (bit j of `set` for parent j, `parentFlags` the flags themselves); 32
// symbols must remain from `next`, which moves past those taken. The
// products of symbols in -Q..Q lie within 16 bits (|s * p / q| <= |p|), so
// the saturating pack stores them as the table's wrap would.
__attribute__((target("avx2,popcnt"))) inline void FillRunVector(const int8_t *symbols, size_t &next,
                                                                 uint32_t set, __m128i parentFlags,
                                                                 const ByteMapping &mapping, int16_t *row,
                                                                 uint8_t *out)
{
    // `spread` holds each child's symbol at its place, `taken` is 0xFF where the child has one and
    // 0 below a set parent.
    __m256i spread, taken;
    if (set != 0) {
        const uint32_t low = set & 0xFF, high = set >> 8;
        // Each clear parent among the first eight uses two symbols, and the second half starts
        // reading after them: with two of them set, `first` is 12. It is at most 16, so both loads
        // stay within the 32 symbols that must remain.
        const size_t first = 2 * (8 - static_cast<size_t>(__builtin_popcount(low)));
        const __m128i from0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(symbols + next));
        const __m128i from1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(symbols + next + first));
        const __m128i index0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(WAVELET_SPREAD.Index[low]));
        const __m128i index1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(WAVELET_SPREAD.Index[high]));
        // The shuffle cannot cross the 128-bit halves, so each half gets its own load and its own
        // index.
        spread = _mm256_shuffle_epi8(_mm256_set_m128i(from1, from0), _mm256_set_m128i(index1, index0));
        const __m128i clear = _mm_cmpeq_epi8(parentFlags, _mm_setzero_si128());
        // Doubling each parent's byte gives one mask byte per child.
        taken = _mm256_set_m128i(_mm_unpackhi_epi8(clear, clear), _mm_unpacklo_epi8(clear, clear));
        next += first + 2 * (8 - static_cast<size_t>(__builtin_popcount(high)));
    } else {
        spread = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(symbols + next));
        taken = _mm256_set1_epi8(-1);
        next += 32;
    }
    // The table holds 0 outside -Q..Q, the root included, so these symbols are cleared before the
    // lookup or the product.
    const __m256i outside =
        _mm256_or_si256(_mm256_cmpgt_epi8(spread, _mm256_set1_epi8(mapping.Q)),
                        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<int8_t>(-mapping.Q)), spread));
    const __m256i used = _mm256_andnot_si256(outside, _mm256_and_si256(spread, taken));
    if (mapping.Small) {
        // With Q at most 7 the index lies in 1..15, so its top bit is clear and the shuffle does
        // not zero the byte. Cleared symbols land on entry 8, which holds 0.
        const __m256i index = _mm256_add_epi8(used, _mm256_set1_epi8(8));
        const __m256i lowBytes = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mapping.Low))),
            index);
        const __m256i highBytes = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mapping.High))),
            index);
        // Within each half: children 0..7 (16..23), then 8..15 (24..31).
        const __m256i first = _mm256_unpacklo_epi8(lowBytes, highBytes);
        const __m256i second = _mm256_unpackhi_epi8(lowBytes, highBytes);
        // The unpacks worked within the halves: 0x20 joins the lower halves into children 0..15,
        // 0x31 the upper ones into 16..31.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 16),
                            _mm256_permute2x128_si256(first, second, 0x31));
    } else {
        const __m256 up = _mm256_set1_ps(mapping.Up), down = _mm256_set1_ps(mapping.Down);
        const __m128i low = _mm256_castsi256_si128(used), high = _mm256_extracti128_si256(used, 1);
        const __m256i first =
            _mm256_packs_epi32(MapEight(low, up, down), MapEight(_mm_srli_si128(low, 8), up, down));
        const __m256i second =
            _mm256_packs_epi32(MapEight(high, up, down), MapEight(_mm_srli_si128(high, 8), up, down));
        // The pack interleaves its inputs by halves, leaving children in the order 0..3, 8..11,
        // 4..7, 12..15; 0xD8 swaps the middle two quarters back.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row), _mm256_permute4x64_epi64(first, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 16), _mm256_permute4x64_epi64(second, 0xD8));
    }
    if (out) {
        // Below a set parent 1, elsewhere whether the symbol is the root.
        const __m256i root = _mm256_cmpeq_epi8(spread, _mm256_set1_epi8(mapping.Root));
        const __m256i flags = _mm256_and_si256(
            _mm256_or_si256(root, _mm256_xor_si256(taken, _mm256_set1_epi8(-1))), _mm256_set1_epi8(1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), flags);
    }
}

// The whole runs of 32 of a row of an 8-bit band from its start, as long as
// each run that takes symbols finds 32 of them left; returns where it
// stopped, for the walk to go on from there. `parent` is null where the
// band has no parents.
__attribute__((target("avx2,popcnt"))) uint32_t FillRowVector(const int8_t *symbols, size_t &next,
                                                              size_t count, const uint8_t *parent,
                                                              const ByteMapping &mapping, int16_t *row,
                                                              uint8_t *out, uint32_t width)
{
    uint32_t x0 = 0;
    for (; x0 + 32 <= width; x0 += 32) {
        __m128i flags = _mm_setzero_si128();
        uint32_t set = 0;
        if (parent) {
            // The flags are bytes of 0 or 1.
            flags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(parent + x0 / 2));
            // The shift moves bit 0 of each byte to bit 7, where the movemask collects it. It acts
            // on 16-bit words, but flags of 0 or 1 have no other bits to spill into the neighbour.
            set = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(flags, 7)));
        }
        // Children of set parents take no symbols, so this run needs no check of how many are
        // left.
        if (set == 0xFFFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x0), _mm256_setzero_si256());
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x0 + 16), _mm256_setzero_si256());
            if (out)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x0), _mm256_set1_epi8(1));
            continue;
        }
        // A mixed run may need fewer than 32, but its loads can reach that far, so the walk takes
        // over and decides whether the symbols suffice.
        if (count - next < 32)
            break;
        FillRunVector(symbols, next, set, flags, mapping, row + x0, out ? out + x0 : nullptr);
    }
    // The walk that follows is 128-bit code, which must not find the upper
    // halves in use.
    _mm256_zeroupper();
    return x0;
}
#endif

// The walk of ReconstructBand and ReconstructBandReversible: 8-bit symbols
// are dequantised through a table; 16-bit ones are the coefficients
// themselves.
template <typename T>
bool FillBand(CWaveletPlane &plane, const WaveletBand &band, bool low, int16_t p, int16_t n, int16_t q,
              const T *symbols, size_t count, const uint8_t *parents, uint8_t *flags)
{
    constexpr bool WAVELET_BYTE_SYMBOLS = sizeof(T) == 1;
    // Indexed by symbol + 128. Entries outside -q..q stay 0, and with q = 0 the whole table does,
    // which also avoids dividing by zero.
    int16_t table[256] = {};
    ByteMapping mapping;
    if (WAVELET_BYTE_SYMBOLS && q != 0) {
        // With p = 20, n = -25 and q = 10, symbol 7 gives 14 and symbol -3 gives -7.5, truncated
        // to -7.
        const float up = static_cast<float>(p) / static_cast<float>(q);
        const float down = static_cast<float>(n) / static_cast<float>(-q);
        for (int32_t s = -q; s <= q; ++s)
            if (s != 0)
                table[s + 128] = static_cast<int16_t>(
                    static_cast<int32_t>(std::trunc(static_cast<float>(s) * (s > 0 ? up : down))));
        mapping.Up = up;
        mapping.Down = down;
    }
    // For 16-bit symbols these casts may wrap, but only the byte path reads the mapping.
    mapping.Q = static_cast<int8_t>(q);
    mapping.Root = static_cast<int8_t>(q + 1);
    mapping.Small = q <= 7;
    for (int32_t s = -8; s < 8; ++s) {
        const uint16_t value = static_cast<uint16_t>(table[s + 128]);
        mapping.Low[s + 8] = static_cast<uint8_t>(value & 0xFF);
        mapping.High[s + 8] = static_cast<uint8_t>(value >> 8);
    }
#if defined(__x86_64__)
    // Rows of 8-bit bands go through the wide vector steps first.
    const bool wide = WAVELET_BYTE_SYMBOLS && HaveWideVectors();
#endif
    // The low band has no root symbol; INT32_MAX equals no 8-bit or 16-bit symbol, so the
    // comparisons below never match there.
    const int32_t root = low ? INT32_MAX : q + 1;
    const uint32_t width = band.Width, height = band.Height, parentWidth = width / 2;
    const size_t stride = plane.Width;
    int16_t *const first = plane.Coefficients + size_t(band.Row) * stride + band.Column;
    auto valueOf = [&](int32_t symbol) -> int16_t {
        if constexpr (WAVELET_BYTE_SYMBOLS)
            return table[(symbol + 128) & 0xFF];
        else
            return static_cast<int16_t>(symbol);
    };
    // Runs of 32 coefficients whose parents are all clear take their symbols
    // in order and runs whose parents are all set take none; only mixed runs
    // go coefficient by coefficient.
    constexpr uint32_t WAVELET_RUN = 32;
    // Symbols taken so far. It is at most `count` whenever a run starts, so `count - next` cannot
    // wrap.
    size_t next = 0;
    for (uint32_t y = 0; y < height; ++y) {
        int16_t *const row = first + y * stride;
        // Two successive rows share a row of parents, as each parent covers 2 by 2 children.
        const uint8_t *const parent = parents ? parents + size_t(y >> 1) * parentWidth : nullptr;
        uint8_t *const out = flags ? flags + size_t(y) * width : nullptr;
        uint32_t x0 = 0;
#if defined(__x86_64__)
        if constexpr (WAVELET_BYTE_SYMBOLS)
            if (wide)
                x0 = FillRowVector(symbols, next, count, parent, mapping, row, out, width);
#endif
        for (; x0 < width; x0 += WAVELET_RUN) {
            const uint32_t length = std::min(WAVELET_RUN, width - x0);
            uint32_t set = 0;
            if (parent && length == WAVELET_RUN) {
                // The flags are bytes of 0 or 1: sixteen of them tell at once
                // whether the run is clear, covered or mixed (counted as 1).
                uint64_t a, b;
                std::memcpy(&a, parent + x0 / 2, 8);
                std::memcpy(&b, parent + x0 / 2 + 8, 8);
                set = (a | b) == 0 ? 0 : (a & b) == 0x0101010101010101ull ? WAVELET_RUN / 2 : 1;
            } else if (parent) {
                // A short last run adds up its parents one by one, rounding up for an odd length:
                // x0 = 32 with length 10 reads parents 16..20.
                for (uint32_t k = x0 / 2; k < (x0 + length + 1) / 2; ++k)
                    set += parent[k];
            }
            if (set == 0) {
                if (count - next < length)
                    return false;
                const T *from = symbols + next;
                // The byte table holds 0 for the root mark, which lies
                // outside -q..q.
                for (uint32_t x = 0; x < length; ++x) {
                    const int32_t symbol = from[x];
                    if constexpr (WAVELET_BYTE_SYMBOLS)
                        row[x0 + x] = valueOf(symbol);
                    else
                        row[x0 + x] = symbol == root ? 0 : valueOf(symbol);
                }
                if (out)
                    for (uint32_t x = 0; x < length; ++x)
                        out[x0 + x] = from[x] == root;
                next += length;
            } else if (set == (length + 1) / 2) {
                // Whole runs are cleared with stores of a known size, which
                // need no call.
                if (length == WAVELET_RUN) {
                    std::fill_n(row + x0, WAVELET_RUN, int16_t(0));
                    if (out)
                        std::fill_n(out + x0, WAVELET_RUN, uint8_t(1));
                } else {
                    std::fill(row + x0, row + x0 + length, int16_t(0));
                    if (out)
                        std::fill(out + x0, out + x0 + length, uint8_t(1));
                }
            } else {
                // Branch-free: whether a parent is set follows no pattern
                // the processor could learn. A coefficient below a root reads
                // the next symbol without taking it; the symbol array holds
                // one entry more than the band. The two children of a parent
                // in this row go together, so that the count of symbols
                // taken, on which every read waits, moves once per pair.
                auto place = [&](uint32_t x, int32_t symbol, uint32_t take) {
                    const bool isRoot = symbol == root;
                    int32_t value = valueOf(symbol);
                    if constexpr (!WAVELET_BYTE_SYMBOLS)
                        value = isRoot ? 0 : value;
                    // Negating `take` gives a mask of all ones for 1 and of zero for 0, so a
                    // coefficient below a root becomes 0 whatever symbol was read.
                    row[x] = static_cast<int16_t>(value & -static_cast<int32_t>(take));
                    // The flag is set below a root as well as on one, which passes the cover on to
                    // all finer levels.
                    if (out)
                        out[x] = static_cast<uint8_t>((take ^ 1u) | isRoot);
                };
                const uint32_t stop = x0 + length;
                uint32_t x = x0;
                for (; x + 1 < stop; x += 2) {
                    const uint32_t take = parent[x >> 1] ^ 1u;
                    // With `take` 0 both reads hit the same symbol and `next` stays where it is.
                    const int32_t first = symbols[next], second = symbols[next + take];
                    next += 2 * take;
                    place(x, first, take);
                    place(x + 1, second, take);
                }
                if (x < stop) {
                    const uint32_t take = parent[x >> 1] ^ 1u;
                    place(x, symbols[next], take);
                    next += take;
                }
                // The check can wait for the end of the run: `next` never exceeds the number of
                // coefficients passed, so reads beyond `count` still fall inside an array sized
                // for the whole band.
                if (next > count)
                    return false;
            }
        }
    }
    // Symbols left over are an error too: the number decoded must match exactly the coefficients
    // not covered by roots.
    return next == count;
}

} // namespace

// `symbols` needs one readable entry more than the band has coefficients, even when `count` is
// smaller. `parents` is null for a band without parents; `flags`, if not null, takes one byte per
// coefficient.
bool ReconstructBand(CWaveletPlane &plane, const WaveletBand &band, bool low, int16_t p, int16_t n, int16_t q,
                     const int8_t *symbols, size_t count, const uint8_t *parents, uint8_t *flags)
{
    return FillBand(plane, band, low, p, n, q, symbols, count, parents, flags);
}

// The words are the coefficients themselves, so p and n are passed as 0 and q serves to recognise
// the root q + 1.
bool ReconstructBandReversible(CWaveletPlane &plane, const WaveletBand &band, bool low, int16_t q,
                               const int16_t *symbols, size_t count, const uint8_t *parents, uint8_t *flags)
{
    return FillBand(plane, band, low, 0, 0, q, symbols, count, parents, flags);
}

namespace {

// Reads back what EncodeBand wrote. `parents` comes from the same orientation one level up, so
// that level must have been decoded before with the same `tree`.
bool DecodeBand(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position, int32_t level,
                int32_t orientation, uint8_t mode, WaveletScratch &scratch, WaveletTreeState &tree)
{
    if (mode != WAVELET_CODING_ADAPTIVE8 && mode != WAVELET_CODING_SYMBOLS16 &&
        mode != WAVELET_CODING_STATIC8)
        return false;
    // The first test keeps the subtraction from wrapping; 6 is the size of the p, n and q header.
    if (position > end || end - position < 6)
        return false;
    const bool low = level == 0;
    const int32_t depth = low ? plane.Levels - 1 : plane.Levels - level;
    const WaveletBand band = low ? LowBandGeometry(plane) : BandGeometry(plane, depth, orientation);
    const int16_t p = static_cast<int16_t>(GetU16LE(data + position));
    const int16_t n = static_cast<int16_t>(GetU16LE(data + position + 2));
    const int16_t q = static_cast<int16_t>(GetU16LE(data + position + 4));
    position += 6;
    // 8-bit symbols hold -q..q+1; words stay within the coder's alphabet.
    if (q < 0 || (mode != WAVELET_CODING_SYMBOLS16 && q > 126) ||
        (mode == WAVELET_CODING_SYMBOLS16 && 2 * int32_t(q) + 2 > CArithmeticCoder::WAVELET_MAX_SYMBOLS))
        return false;
    const int32_t symbols = low ? 2 * q + 1 : Alphabet(plane, level, q);
    // An upper limit: the coded symbols are fewer wherever zero trees left some out.
    const size_t capacity = size_t(band.Width) * band.Height;
    // Flags of this band are needed when a finer coded level follows.
    const bool feedsNext = !low && level < plane.Levels - plane.Discarded;
    // Level 1 has no parents, since the low band above it holds no roots.
    const uint8_t *parents = !low && level >= 2 ? tree.Below[orientation].data() : nullptr;
    // The flags must match half this band's size in each direction, or FillBand would read beyond
    // them.
    if (parents && tree.Below[orientation].size() != size_t(band.Width / 2) * (band.Height / 2))
        return false;
    size_t count = 0;
    bool ok;
    // The scratch arrays only grow, so that bands reuse them without clearing.
    try {
        // The extra entry is the one FillBand may read without taking it.
        if (mode == WAVELET_CODING_SYMBOLS16 && scratch.Words.size() < capacity + 1)
            scratch.Words.resize(capacity + 1);
        if (mode != WAVELET_CODING_SYMBOLS16 && scratch.Bytes.size() < capacity + 1)
            scratch.Bytes.resize(capacity + 1);
        if (feedsNext)
            tree.Next.resize(capacity);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint8_t *flags = feedsNext ? tree.Next.data() : nullptr;
    if (mode == WAVELET_CODING_SYMBOLS16) {
        ok = plane.Coder.DecodeWords(data, end, position, scratch.Words.data(), capacity, count, symbols) &&
             ReconstructBandReversible(plane, band, low, q, scratch.Words.data(), count, parents, flags);
    } else {
        int8_t *bytes = scratch.Bytes.data();
        ok = (mode == WAVELET_CODING_ADAPTIVE8
                  ? plane.Coder.DecodeValues(data, end, position, bytes, capacity, count, symbols)
                  : plane.Coder.DecodeValuesStatic(data, end, position, bytes, capacity, count, symbols)) &&
             ReconstructBand(plane, band, low, p, n, q, bytes, count, parents, flags);
    }
    if (!ok)
        return false;
    // The next band starts where the marker is found, not where the symbol decoder happened to
    // stop.
    position = FindMarker(data, 0, end, position);
    // While this band was filled, Below supplied the parents and Next took the new flags, hence
    // two buffers. Swapping them keeps both allocations for later bands.
    if (feedsNext)
        tree.Below[orientation].swap(tree.Next);
    return true;
}

// Decodes the bands of one level and rebuilds the next larger low-pass
// region with the inverse of the lossy or the reversible transform.
bool DecodeLevelBands(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position, int32_t level,
                      uint8_t mode, bool reversible, WaveletScratch &scratch, WaveletTreeState &tree)
{
    // A plane with fewer levels than asked for has nothing to do here, and that is no error.
    if (level > plane.Levels)
        return true;
    const int32_t finest = plane.Levels - plane.Discarded;
    // The low band is itself the starting region, so no inverse step follows it.
    if (level == 0)
        return DecodeBand(plane, data, end, position, 0, 0, mode, scratch, tree);
    if (level <= finest)
        for (int32_t o = 0; o < 3; ++o)
            if (!DecodeBand(plane, data, end, position, level, o, mode, scratch, tree))
                return false;
    // Discarded levels have no bands in the data but still run the inverse step without detail, so
    // that the plane reaches its full size. With 5 levels and 1 discarded, level 5 reads nothing
    // and only enlarges.
    const bool withDetail = level <= finest;
    try {
        // Sized for the whole plane, so the buffer serves every level and is not resized between
        // them.
        if (scratch.Work.size() < size_t(plane.Width) * plane.Height)
            scratch.Work.resize(size_t(plane.Width) * plane.Height);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return reversible ? InverseLevelReversible(plane, level, withDetail, scratch.Work.data())
                      : InverseLevel(plane, level, withDetail, scratch.Work.data());
}

} // namespace

// To be called with levels 0, 1, 2 and so on up to the plane's count, keeping `position` and
// `tree` between the calls.
bool DecodePlaneLevel(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position, int32_t level,
                      uint8_t mode, WaveletScratch &scratch, WaveletTreeState &tree)
{
    return DecodeLevelBands(plane, data, end, position, level, mode, false, scratch, tree);
}

// Same order of calls as DecodePlaneLevel, for planes that went through EncodePlaneReversible; the
// choice of inverse has to match the forward transform.
bool DecodePlaneLevelReversible(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position,
                                int32_t level, uint8_t mode, WaveletScratch &scratch, WaveletTreeState &tree)
{
    return DecodeLevelBands(plane, data, end, position, level, mode, true, scratch, tree);
}

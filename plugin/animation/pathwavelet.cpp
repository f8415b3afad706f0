/*
 * Packs vertex animation: each coordinate of a vertex, sampled over the chosen keys, forms one
 * row, and a Haar transform of the rows shows which detail can go. OptimizeVertexPaths picks the
 * keys, checks the size, samples under the keys' lock into a CPathWavelet or straight into bytes,
 * and hands the flat buffer to DeflateBuffer. Inside CPathWavelet, Compress runs ForwardAll,
 * zeroes the weakest coefficients and runs InverseAll, all on the shared FValues. HaarForward,
 * HaarInverse and ThresholdSignal apply the same transform steps to a single array of the
 * caller's.
 */
#include "pathwavelet.h"

#include "arraysort.h"
#include "blockstream.h"
#include "byteorder.h"
#include "deflatecontainer.h"
#include "event.h"
#include "movable.h"
#include "vertexkeys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Rounds up to a power of two: 5 gives 8, 8 stays 8, and 0 or a negative n gives 1. The bound in
// the loop stops p at 2^30 even for a larger n, since one more doubling would overflow int32_t.
int32_t PaddedLength(int32_t n)
{
    int32_t p = 1;
    while (p < n && p < (1 << 30))
        p *= 2;
    return p;
}

// Sums, differences and quotients in extended precision, stored as floats.
void HaarStepForward(float *x, float *t, int32_t len, float r)
{
    // Pair sums go to the first half and pair differences to the second: with r = sqrt(2), the
    // pair 3, 1 becomes about 2.83 and 1.41. The results pass through t because writing them into
    // x at once would overwrite samples that later pairs still need.
    const int32_t half = len / 2;
    for (int32_t i = 0; i < half; ++i) {
        const long double a = x[2 * i], b = x[2 * i + 1];
        t[i] = static_cast<float>((a + b) / r);
        t[half + i] = static_cast<float>((a - b) / r);
    }
    std::memcpy(x, t, sizeof(float) * static_cast<size_t>(len));
}

// Undoes one forward level with the same divisor: (a + b) / r plus (a - b) / r is 2a / r, and
// dividing by r = sqrt(2) once more leaves a.
void HaarStepInverse(float *x, float *t, int32_t len, float r)
{
    const int32_t half = len / 2;
    for (int32_t i = 0; i < half; ++i) {
        const long double a = x[i], b = x[half + i];
        t[2 * i] = static_cast<float>((a + b) / r);
        t[2 * i + 1] = static_cast<float>((a - b) / r);
    }
    std::memcpy(x, t, sizeof(float) * static_cast<size_t>(len));
}

// The transforms of n values (n >= 1, a power of two) with the caller's
// scratch t of n floats.
void HaarForwardIn(float *x, int32_t n, float *t)
{
    // Dividing by sqrt(n) first makes x[0] end as the mean. With n = 4, the values 4, 4, 0, 0
    // become 2, 2, 0, 0, then 2.83, 0, 0, 0 and at last 2, 2, 0, 0, whose first entry is the mean
    // 2.
    const float s = static_cast<float>(std::sqrt(static_cast<double>(n)));
    for (int32_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(static_cast<long double>(x[i]) / s);
    const float r = static_cast<float>(std::sqrt(2.0));
    // Each pass works only on the sums left by the one before, so the differences behind them are
    // final. For n = 1 no pass runs.
    for (int32_t len = n; len >= 2; len /= 2)
        HaarStepForward(x, t, len, r);
}

// Levels run from the shortest to the longest, the reverse of the forward order, because each one
// needs the sums that the shorter level rebuilds. The scale by sqrt(n) comes last since the
// forward transform divides first.
void HaarInverseIn(float *x, int32_t n, float *t)
{
    const float r = static_cast<float>(std::sqrt(2.0));
    for (int32_t len = 2; len <= n; len *= 2)
        HaarStepInverse(x, t, len, r);
    const float s = static_cast<float>(std::sqrt(static_cast<double>(n)));
    for (int32_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(static_cast<long double>(x[i]) * s);
}

} // namespace

// Going through the bit pattern gives the same bytes whatever the host's byte order: 1.0f becomes
// 00 00 80 3F.
std::vector<uint8_t> FloatsLittleEndian(const std::vector<float> &values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        PutU32LE(bytes.data() + 4 * i, std::bit_cast<uint32_t>(values[i]));
    return bytes;
}

// n must be a power of two: for n = 3 the only pass pairs the first two values and the third is
// lost. A null x or an n below 1 does nothing.
void HaarForward(float *x, int32_t n)
{
    if (!x || n < 1)
        return;
    std::vector<float> t(static_cast<size_t>(n));
    HaarForwardIn(x, n, t.data());
}

void HaarInverse(float *x, int32_t n)
{
    if (!x || n < 1)
        return;
    std::vector<float> t(static_cast<size_t>(n));
    HaarInverseIn(x, n, t.data());
}

void ThresholdSignal(float *x, int32_t n, float threshold)
{
    if (!x || n < 1)
        return;
    // The coefficients tested below are already divided by sqrt(p), so the same threshold cuts
    // differently at another padded length.
    const int32_t p = PaddedLength(n);
    std::vector<float> padded(static_cast<size_t>(p), 0.0f);
    std::copy(x, x + n, padded.begin());
    HaarForward(padded.data(), p);
    // The negated test also clears a NaN coefficient, which a plain less-than test would keep.
    for (float &c : padded)
        if (!(threshold <= std::fabs(c)))
            c = 0.0f;
    HaarInverse(padded.data(), p);
    std::copy(padded.begin(), padded.begin() + n, x);
}

// Five columns and three rows give FPadded 8 and FTotal 24. Negative counts act as 0, while
// FPadded stays at least 1, a length the transforms accept.
CPathWavelet::CPathWavelet(int32_t columns, int32_t rows)
    : FRows(std::max(rows, 0)), FColumns(std::max(columns, 0)), FPadded(PaddedLength(columns))
{
    const int64_t total = static_cast<int64_t>(FRows) * FPadded;
    // A set too large to index is kept empty.
    if (total > INT32_MAX) {
        FRows = 0;
        FColumns = 0;
    }
    FTotal = FRows * FPadded;
    FValues.assign(static_cast<size_t>(FTotal), 0.0f);
}

float *CPathWavelet::GetRow(int32_t row)
{
    return GetRowIn(FValues.data(), row);
}

float *CPathWavelet::GetRowIn(float *buffer, int32_t row) const
{
    if (!buffer || row < 0 || row >= FRows)
        return nullptr;
    return buffer + static_cast<size_t>(row) * static_cast<size_t>(FPadded);
}

void CPathWavelet::ForwardAll()
{
    std::vector<float> t(static_cast<size_t>(FPadded));
    for (int32_t row = 0; row < FRows; ++row) {
        float *x = GetRow(row);
        // InverseAll restores only the first FColumns values of a row and leaves old coefficients
        // behind them, so the padding must be cleared before each forward transform.
        std::fill(x + FColumns, x + FPadded, 0.0f);
        HaarForwardIn(x, FPadded, t.data());
    }
}

// A given buffer needs the set's own layout, FTotal floats with FPadded per row. Each row is
// rebuilt in scratch, so the samples rebuilt for the padding are dropped.
void CPathWavelet::InverseAll(float *buffer)
{
    float *values = buffer ? buffer : FValues.data();
    std::vector<float> scratch(static_cast<size_t>(FPadded)), t(static_cast<size_t>(FPadded));
    for (int32_t row = 0; row < FRows; ++row) {
        float *x = GetRowIn(values, row);
        std::copy(x, x + FPadded, scratch.begin());
        HaarInverseIn(scratch.data(), FPadded, t.data());
        std::copy(scratch.begin(), scratch.begin() + FColumns, x);
    }
}

// Ranks the coefficients of all rows together, so a still row may lose everything while a lively
// one keeps nearly all. Quality 100 discards nothing but still runs both transforms, whose
// rounding can alter samples slightly.
void CPathWavelet::Compress(int32_t quality)
{
    const int64_t kept = std::clamp<int64_t>(quality, 0, 100);
    // The share is rounded down: 24 coefficients at quality 30 give 24 * 70 / 100 = 16 dropped and
    // 8 kept. The product is 64-bit because FTotal * 100 can exceed int32_t.
    const int64_t discard = static_cast<int64_t>(FTotal) * (100 - kept) / 100;
    ForwardAll();
    // Indices are sorted rather than values, because a coefficient's position tells its row and
    // level.
    FOrder.resize(static_cast<size_t>(FTotal));
    for (int32_t i = 0; i < FTotal; ++i)
        FOrder[static_cast<size_t>(i)] = i;
    // Magnitudes compare in double; equal ones keep ascending index order.
    const float *values = FValues.data();
    MergeSortWith(FOrder.data(), FTotal, sizeof(int32_t), [values](const void *a, const void *b) {
        const double left = std::fabs(static_cast<double>(values[*static_cast<const int32_t *>(a)]));
        const double right = std::fabs(static_cast<double>(values[*static_cast<const int32_t *>(b)]));
        return left < right ? -1 : (left > right ? 1 : 0);
    });
    // The order is ascending, so the front holds the weakest; among equals at the cut, the lower
    // index is dropped first.
    for (int64_t i = 0; i < discard; ++i)
        FValues[static_cast<size_t>(FOrder[static_cast<size_t>(i)])] = 0.0f;
    InverseAll(nullptr);
}

CBlockStream *DeflateBuffer(const void *data, uint32_t size)
{
    CBlockStream *output = nullptr;
    if (DeflateCompressBlock(data, size, &output) < 0)
        return nullptr;
    return output;
}

// Copies each block's span from FReadPosition to FUsed; the stream is freed on return, as the
// parameter owns it.
std::vector<uint8_t> TakeBlockBytes(std::unique_ptr<CBlockStream> stream)
{
    std::vector<uint8_t> bytes;
    if (!stream)
        return bytes;
    bytes.reserve(stream->GetUnread());
    for (const CMemoryBlock *block = stream->GetFirstBlock(); block; block = block->FNext)
        bytes.insert(bytes.end(), block->FData + block->FReadPosition, block->FData + block->FUsed);
    return bytes;
}

namespace {

// Where each chosen key's vertices come from: the key's own array, the base
// shape's, or none (every coordinate 0), as CVertexKeys::GetVertex reads
// them; vertices past an array's count read as 0 too.
struct CKeySource
{
    const float *Vertices;
    int32_t Count;
};

// Resolves each key's vertex pointer once, so sampling need not ask again for every vertex. The
// pointers are borrowed, and the caller holds the keys' lock while using them. A null array gets
// count 0, which keeps SampleVertex from reading through it.
std::vector<CKeySource> KeySources(const CVertexKeys &keys, const std::vector<int32_t> &selected)
{
    std::vector<CKeySource> sources(selected.size());
    for (size_t c = 0; c < selected.size(); ++c) {
        int32_t count = 0;
        const float *vertices = keys.GetKeyVertices(selected[c], &count);
        sources[c] = {vertices, vertices ? std::max(count, 0) : 0};
    }
    return sources;
}

// Vertex v at each source in turn: store (column, x, y, z).
template <typename Store> void SampleVertex(const std::vector<CKeySource> &sources, int32_t v, Store store)
{
    const size_t columns = sources.size();
    for (size_t c = 0; c < columns; ++c) {
        const CKeySource &source = sources[c];
        if (v < source.Count) {
            const float *p = source.Vertices + 3 * static_cast<size_t>(v);
            store(c, p[0], p[1], p[2]);
        } else {
            store(c, 0.0f, 0.0f, 0.0f);
        }
    }
}

} // namespace

bool OptimizeVertexPaths(CMovable *node, const CEventRegistry *registry, const char *methodName,
                         int32_t quality, CVertexPaths &out)
{
    CVertexKeys *keys = node ? node->GetVertexKeys() : nullptr;
    if (!keys)
        return false;
    const int32_t keyCount = keys->GetKeyCount();
    const int32_t vertexCount = keys->GetVertexCount();
    std::vector<int32_t> selected;
    // A null methodName counts as any other method and takes all keys. "Optimization" without a
    // registry selects none, so an empty payload is packed.
    const bool optimization = methodName && std::strcmp(methodName, "Optimization") == 0;
    if (optimization && registry) {
        selected = CollectReferencedFrames(*node, *registry);
    } else if (!optimization) {
        selected.resize(static_cast<size_t>(std::max(keyCount, 0)));
        for (int32_t k = 0; k < keyCount; ++k)
            selected[static_cast<size_t>(k)] = k;
    }
    const int32_t columns = static_cast<int32_t>(selected.size());
    const int64_t rows64 = static_cast<int64_t>(std::max(vertexCount, 0)) * 3;
    // The byte count must fit DeflateBuffer's uint32_t size. The limit also keeps rows * columns
    // below 2^30, and padding less than doubles a row, so the CPathWavelet below stays within
    // INT32_MAX and its GetRow returns no null here.
    if (rows64 * std::max(columns, 1) * 4 > UINT32_MAX)
        return false;
    const int32_t rows = static_cast<int32_t>(rows64);
    // Row 3v + c holds coordinate c of vertex v at each chosen key, rows one
    // after another, as little-endian floats.
    // Every byte is written below, so the buffer starts uninitialised.
    const size_t byteCount = static_cast<size_t>(columns) * static_cast<size_t>(rows) * 4;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<size_t>(byteCount, 1)]);
    if (!bytes)
        return false;
    // With 10 keys a row takes 40 bytes, so y of vertex 2 is row 7 and starts at byte 280.
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    keys->Lock();
    const std::vector<CKeySource> sources = KeySources(*keys, selected);
    if (quality < 100) {
        CPathWavelet paths(columns, rows);
        for (int32_t v = 0; v < vertexCount; ++v) {
            float *x = paths.GetRow(3 * v), *y = paths.GetRow(3 * v + 1), *z = paths.GetRow(3 * v + 2);
            SampleVertex(sources, v, [x, y, z](size_t c, float px, float py, float pz) {
                x[c] = px;
                y[c] = py;
                z[c] = pz;
            });
        }
        // The samples now live in the set, so the lock need not be held through the sort and the
        // transforms.
        keys->Unlock();
        paths.Compress(quality);
        for (int32_t row = 0; row < rows; ++row) {
            const float *values = paths.GetRow(row);
            uint8_t *to = bytes.get() + static_cast<size_t>(row) * rowBytes;
            for (int32_t c = 0; c < columns; ++c)
                PutU32LE(to + 4 * static_cast<size_t>(c), std::bit_cast<uint32_t>(values[c]));
        }
    } else {
        // Nothing is thresholded: the samples go out as they are.
        for (int32_t v = 0; v < vertexCount; ++v) {
            uint8_t *x = bytes.get() + static_cast<size_t>(3 * v) * rowBytes;
            uint8_t *y = x + rowBytes, *z = y + rowBytes;
            SampleVertex(sources, v, [x, y, z](size_t c, float px, float py, float pz) {
                PutU32LE(x + 4 * c, std::bit_cast<uint32_t>(px));
                PutU32LE(y + 4 * c, std::bit_cast<uint32_t>(py));
                PutU32LE(z + 4 * c, std::bit_cast<uint32_t>(pz));
            });
        }
        keys->Unlock();
    }
    std::unique_ptr<CBlockStream> packed(DeflateBuffer(bytes.get(), static_cast<uint32_t>(byteCount)));
    if (!packed)
        return false;
    // Into the caller's buffer, whose room is reused when it has enough.
    out.Packed.resize(packed->GetUnread());
    uint8_t *to = out.Packed.data();
    for (const CMemoryBlock *block = packed->GetFirstBlock(); block; block = block->FNext) {
        // GetUnread sized the output, so it must equal the sum of these spans.
        const uint32_t n = block->FUsed - block->FReadPosition;
        std::memcpy(to, block->FData + block->FReadPosition, n);
        to += n;
    }
    if (optimization)
        out.SelectedKeys = std::move(selected);
    else
        out.SelectedKeys.clear();
    return true;
}

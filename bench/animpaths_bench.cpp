// The stable merge sort beside std::stable_sort on 10^6 coefficient indices
// ordered by magnitude, and the vertex-path packing of a 2,000-vertex head
// with 300 keys beside packing the same floats with DeflateBuffer alone and
// with zlib's compress2: sampling and the transforms should add little to
// the packing itself.
#include "arraysort.h"
#include "blockstream.h"
#include "meshmovable.h"
#include "pathwavelet.h"
#include "vertexkeys.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t ZANIMATION_BENCH_SORTED = 1000000;
constexpr int32_t ZANIMATION_BENCH_VERTICES = 2000;
// With three coordinates per vertex this makes 2,000 * 3 * 300 = 1.8 million floats to pack.
constexpr int32_t ZANIMATION_BENCH_KEYS = 300;

std::vector<float> Magnitudes()
{
    // The fixed seed gives all three sorts the same values. About half are negative, which is why
    // the comparisons take the absolute value.
    std::mt19937 random(11);
    std::normal_distribution<float> value(0.0f, 10.0f);
    std::vector<float> values(ZANIMATION_BENCH_SORTED);
    for (float &v : values)
        v = value(random);
    return values;
}

// a and b point at indices and context at the values they refer to. The order is ascending by
// magnitude, and equal magnitudes return 0, so a stable sort leaves the lower index first.
int32_t CompareIndices(const void *a, const void *b, void *context)
{
    const float *values = static_cast<const float *>(context);
    const double left = std::fabs(static_cast<double>(values[*static_cast<const int32_t *>(a)]));
    const double right = std::fabs(static_cast<double>(values[*static_cast<const int32_t *>(b)]));
    return left < right ? -1 : (left > right ? 1 : 0);
}

void BM_MergeSort(benchmark::State &state)
{
    const std::vector<float> values = Magnitudes();
    std::vector<int32_t> order(values.size());
    for (auto _ : state) {
        // Refilled inside the timed loop, since the last iteration left the indices sorted and
        // sorting them again would measure another case. The other two sorts pay the same cost.
        for (int32_t i = 0; i < ZANIMATION_BENCH_SORTED; ++i)
            order[static_cast<size_t>(i)] = i;
        // The context parameter is not const, hence the cast; CompareIndices only reads through
        // it.
        MergeSort(order.data(), ZANIMATION_BENCH_SORTED, sizeof(int32_t), CompareIndices,
                  const_cast<float *>(values.data()));
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_MergeSort)->Unit(benchmark::kMillisecond);

// The form the path set ranks its coefficients with: the same passes, the
// comparison inlined.
void BM_MergeSortWith(benchmark::State &state)
{
    const std::vector<float> values = Magnitudes();
    std::vector<int32_t> order(values.size());
    // The lambda captures this plain pointer by value, so the comparison reaches the floats
    // without going through the vector.
    const float *magnitudes = values.data();
    for (auto _ : state) {
        for (int32_t i = 0; i < ZANIMATION_BENCH_SORTED; ++i)
            order[static_cast<size_t>(i)] = i;
        MergeSortWith(order.data(), ZANIMATION_BENCH_SORTED, sizeof(int32_t),
                      [magnitudes](const void *a, const void *b) {
                          const double left =
                              std::fabs(static_cast<double>(magnitudes[*static_cast<const int32_t *>(a)]));
                          const double right =
                              std::fabs(static_cast<double>(magnitudes[*static_cast<const int32_t *>(b)]));
                          return left < right ? -1 : (left > right ? 1 : 0);
                      });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_MergeSortWith)->Unit(benchmark::kMillisecond);

void BM_StdStableSort(benchmark::State &state)
{
    const std::vector<float> values = Magnitudes();
    std::vector<int32_t> order(values.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < ZANIMATION_BENCH_SORTED; ++i)
            order[static_cast<size_t>(i)] = i;
        // Answers only whether a comes before b. Equal magnitudes give false both ways, and
        // stability then keeps them in index order, as the three-way comparisons do by returning
        // 0.
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return std::fabs(static_cast<double>(values[static_cast<size_t>(a)])) <
                   std::fabs(static_cast<double>(values[static_cast<size_t>(b)]));
        });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_StdStableSort)->Unit(benchmark::kMillisecond);

// A head whose vertices sway smoothly over the keys.
struct CBenchHead
{
    CBenchHead()
    {
        auto *keys = new CVertexKeys;
        keys->Allocate(ZANIMATION_BENCH_KEYS, ZANIMATION_BENCH_VERTICES);
        for (int32_t k = 0; k < ZANIMATION_BENCH_KEYS; ++k)
            for (int32_t v = 0; v < ZANIMATION_BENCH_VERTICES; ++v) {
                // A key advances the phase by 0.05, so 300 keys take a vertex through a little
                // over two turns, and neighbouring vertices differ by only 0.01. Both directions
                // stay smooth.
                const float phase = 0.05f * static_cast<float>(k) + 0.01f * static_cast<float>(v);
                keys->SetVertex(k, v, std::sin(phase) + 0.001f * static_cast<float>(v), std::cos(phase),
                                0.5f * std::sin(2.0f * phase));
            }
        // Has to come after the fill loop if the node is to receive finished keys; the pointer is
        // still read below to build the rows.
        node.SetVertexKeys(keys);
        // The same floats in the row order the path packing writes.
        for (int32_t v = 0; v < ZANIMATION_BENCH_VERTICES; ++v)
            for (int c = 0; c < 3; ++c)
                for (int32_t k = 0; k < ZANIMATION_BENCH_KEYS; ++k) {
                    // Keys are the innermost loop, so each run of 300 floats is one coordinate of
                    // one vertex over time. The value for v, c, k lands at (3 * v + c) * 300 + k:
                    // vertex 1, z, key 5 is at 1505.
                    const CVector3 p = keys->GetVertex(k, v);
                    rows.push_back(c == 0 ? p.x : (c == 1 ? p.y : p.z));
                }
        bytes = FloatsLittleEndian(rows);
    }
    CMovableMesh node;
    std::vector<float> rows;
    std::vector<uint8_t> bytes;
};

void BM_OptimizeVertexPaths(benchmark::State &state)
{
    CBenchHead head;
    // Shared by all iterations, so the counter after the loop reports the size the last one left
    // in Packed.
    CVertexPaths paths;
    for (auto _ : state) {
        OptimizeVertexPaths(&head.node, nullptr, "Wavelet", static_cast<int32_t>(state.range(0)), paths);
        benchmark::DoNotOptimize(paths.Packed.data());
    }
    state.counters["packed"] = static_cast<double>(paths.Packed.size());
}
BENCHMARK(BM_OptimizeVertexPaths)->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_DeflateBuffer(benchmark::State &state)
{
    CBenchHead head;
    size_t packed = 0;
    for (auto _ : state) {
        // The block is released at the end of each iteration, so the timing includes freeing it as
        // well as packing.
        std::unique_ptr<CBlockStream> block(
            DeflateBuffer(head.bytes.data(), static_cast<uint32_t>(head.bytes.size())));
        // A null block counts as 0 bytes, so a failed packing shows up as a packed counter of 0.
        packed = block ? block->GetTotalWritten() : 0;
        benchmark::DoNotOptimize(block.get());
    }
    state.counters["packed"] = static_cast<double>(packed);
}
BENCHMARK(BM_DeflateBuffer)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State &state)
{
    CBenchHead head;
    // compressBound gives the largest size compress2 can need for this input, so the output cannot
    // run out of room even if the floats do not shrink.
    std::vector<Bytef> out(compressBound(static_cast<uLong>(head.bytes.size())));
    uLongf size = 0;
    for (auto _ : state) {
        // compress2 reads size as the room available and overwrites it with the packed length.
        // Without this reset the second iteration would be offered only as much room as the first
        // one filled.
        size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, head.bytes.data(), static_cast<uLong>(head.bytes.size()),
                  Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    // The same counter name as in the two cases above, so the three packed sizes can be read side
    // by side with their times.
    state.counters["packed"] = static_cast<double>(size);
}
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);

} // namespace

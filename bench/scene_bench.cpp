// Mesh subdivision and morph application on head-like quad meshes of two
// sizes, 100 times apart: the time per quadrilateral should stay about the
// same, since both operations are linear in the mesh size.

#include "smmorph.h"
#include "smpolygonmesh.h"

#include "smscenetestdata.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Keep freed memory in the process. Otherwise glibc hands the big blocks of
// one iteration back to the system and the next iteration pays for fresh
// pages again, which on virtual machines costs more than the subdivision
// itself and swamps the algorithm's scaling. Blocks past the mapping
// threshold (at most 32 MB) would always go back, so no block is mapped
// on its own.
const bool SMSCENE_BENCH_KEEP_FREED_MEMORY = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);
    return true;
}();

// Both sizes run the same way: at least a second of timed runs, five times
// over, reporting the median and the fastest of the five, since other work
// on a shared machine only ever adds time.
void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(500)->Arg(8000)->Arg(50000)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min",
                         [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

// Grids of 25k x 20k quadrilaterals: k = 1 gives 500, k = 10 gives 50,000.
void MakeMesh(SMPolygonMesh &mesh, int quads)
{
    int k = static_cast<int>(std::lround(std::sqrt(quads / 500.0)));
    SMMakeHeadMesh(&mesh, 25 * k, 20 * k);
}

void SubdivideTwoLevels(benchmark::State &state, bool weldLastLevel)
{
    const int quads = static_cast<int>(state.range(0));
    SMPolygonMesh mesh(nullptr);
    MakeMesh(mesh, quads);
    // One untimed run first, so that the heap already holds the pages the
    // timed runs use.
    delete SMPolygonMesh::Subdivide(&mesh, 2, weldLastLevel, true);
    int vertices = 0;
    for (auto _ : state) {
        std::unique_ptr<SMPolygonMesh> result(SMPolygonMesh::Subdivide(&mesh, 2, weldLastLevel, true));
        vertices = result->GetVertexCount();
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(state.iterations() * quads);
    state.counters["vertices"] = vertices;
    state.counters["ns/quad"] =
        benchmark::Counter(static_cast<double>(quads) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// As the body generator asks for its head: the last level not welded.
void BM_Subdivide2Levels(benchmark::State &state)
{
    SubdivideTwoLevels(state, false);
}
BENCHMARK(BM_Subdivide2Levels)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// As the speech player and the morph frames ask for it: every level welded.
void BM_Subdivide2LevelsWelded(benchmark::State &state)
{
    SubdivideTwoLevels(state, true);
}
BENCHMARK(BM_Subdivide2LevelsWelded)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// Ten weighted frames, each moving a fifth of the vertices, applied over
// the rest shape.
void BM_MorphApply(benchmark::State &state)
{
    const int quads = static_cast<int>(state.range(0));
    SMPolygonMesh mesh(nullptr);
    MakeMesh(mesh, quads);
    SMMorphChannel channel(nullptr);
    const int n = mesh.GetVertexCount();
    for (int f = 0; f < 10; f++) {
        auto *frame = new SMMorphFrame;
        for (int i = f % 5; i < n; i += 5)
            frame->AddVertex(i,
                             mesh.GetOriginalVertex(i) + SMVector3(0, 0.01f * static_cast<float>(f + 1), 0));
        frame->FWeight = 0.1f * static_cast<float>(f);
        channel.AddFrame(frame);
    }
    for (auto _ : state) {
        channel.Apply(&mesh);
        benchmark::DoNotOptimize(mesh.GetVertices());
    }
    state.SetItemsProcessed(state.iterations() * quads);
    state.counters["ns/quad"] =
        benchmark::Counter(static_cast<double>(quads) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MorphApply)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

} // namespace

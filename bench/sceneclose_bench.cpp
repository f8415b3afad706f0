// Closing a scene of many small meshes, and the usual loop over its meshes,
// at 10k, 50k and 250k meshes: both should take the same time per mesh at
// every size ("ns/mesh"), since both are linear in the number of chunks.

#include "smpolygonmesh.h"
#include "smscene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(50000)->Arg(250000)->Repetitions(3)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min",
                         [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

// One triangle per mesh, as a model file of many small parts holds them.
std::unique_ptr<SMScene> MakeScene(int meshes)
{
    auto scene = std::make_unique<SMScene>();
    const int32_t corners[3] = {0, 1, 2};
    for (int i = 0; i < meshes; i++) {
        auto *mesh = new SMPolygonMesh(scene.get());
        mesh->AddVertex(SMVector3(0, 0, 0));
        mesh->AddVertex(SMVector3(1, 0, 0));
        mesh->AddVertex(SMVector3(0, 1, 0));
        mesh->AddPolygon(3, corners);
    }
    return scene;
}

void PerMesh(benchmark::State &state, int meshes)
{
    state.SetItemsProcessed(state.iterations() * meshes);
    state.counters["ns/mesh"] =
        benchmark::Counter(static_cast<double>(meshes) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The scene's Clear, as closing a document or deleting a loaded model does.
void BM_SceneClose(benchmark::State &state)
{
    const int meshes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SMScene> scene = MakeScene(meshes);
        state.ResumeTiming();
        scene->Clear();
        benchmark::DoNotOptimize(scene->GetChunkCount());
    }
    PerMesh(state, meshes);
}
BENCHMARK(BM_SceneClose)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// for (i < GetMeshCount()) GetMesh(i): how exporters and viewers walk a
// scene's meshes.
void BM_MeshLoop(benchmark::State &state)
{
    const int meshes = static_cast<int>(state.range(0));
    std::unique_ptr<SMScene> scene = MakeScene(meshes);
    for (auto _ : state) {
        int64_t vertices = 0;
        for (int i = 0; i < scene->GetMeshCount(); i++)
            vertices += scene->GetMesh(i)->GetVertexCount();
        benchmark::DoNotOptimize(vertices);
    }
    PerMesh(state, meshes);
}
BENCHMARK(BM_MeshLoop)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace

// Saving a run-time world of 500 meshes (every second one a duplicate of
// the one before, clone marking on) beside the container's own writer
// saving the same container: the difference is what the world's steps
// (motion rewind, head node, start camera, clone marking) add to a save.
// Target: under 10 % on top of the container's writer.
#include "meshnode.h"
#include "world.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ZRUNTIME_BENCH_MESHES = 500;
constexpr int ZRUNTIME_BENCH_SIDE = 10;

CMeshNode *MakeGrid(int index)
{
    auto *mesh = new CMeshNode;
    std::vector<float> points;
    std::vector<float> uvs;
    for (int y = 0; y <= ZRUNTIME_BENCH_SIDE; ++y)
        for (int x = 0; x <= ZRUNTIME_BENCH_SIDE; ++x) {
            points.insert(points.end(), {static_cast<float>(x + index), static_cast<float>(y),
                                         std::sin(static_cast<float>(x * y + index))});
            uvs.insert(uvs.end(), {static_cast<float>(x) / ZRUNTIME_BENCH_SIDE,
                                   static_cast<float>(y) / ZRUNTIME_BENCH_SIDE});
        }
    const int row = ZRUNTIME_BENCH_SIDE + 1;
    mesh->SetVertices(points.data(), row * row);
    mesh->SetUVs(uvs.data(), row * row);
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *last = nullptr;
    for (int y = 0; y < ZRUNTIME_BENCH_SIDE; ++y)
        for (int x = 0; x < ZRUNTIME_BENCH_SIDE; ++x) {
            const auto a = static_cast<uint32_t>(y * row + x);
            const uint32_t t1[] = {a, a + 1, a + static_cast<uint32_t>(row) + 1};
            const uint32_t t2[] = {a, a + static_cast<uint32_t>(row) + 1, a + static_cast<uint32_t>(row)};
            for (const uint32_t *t : {t1, t2}) {
                auto *p = new CMeshPolygon(3, true, t, t, 0, nullptr, true);
                last = last ? last->Append(p) : (chain.reset(p), p);
            }
        }
    mesh->SetPolygons(chain.get());
    mesh->Prepare();
    mesh->SetName(("mesh" + std::to_string(index)).c_str());
    return mesh;
}

void FillWorld(CWorld &world)
{
    world.Settings.CloneFlag = 1;
    for (int i = 0; i < ZRUNTIME_BENCH_MESHES; ++i)
        world.GetContainer()->AddNode(MakeGrid(i / 2));
    world.Initialize();
}

struct CBenchWorld
{
    CBenchWorld()
    {
        char folder[] = "/tmp/smworldbenchXXXXXX";
        Folder = mkdtemp(folder) ? folder : "/tmp";
        Path = Folder + "/world.zen";
        FillWorld(World);
        // The first save adds the head and events nodes and marks the
        // clones; both cases then write the same container.
        World.SaveToFile(Path.c_str());
    }
    ~CBenchWorld()
    {
        std::remove(Path.c_str());
        rmdir(Folder.c_str());
    }
    std::string Folder;
    std::string Path;
    CWorld World;
};

CBenchWorld &Bench()
{
    static CBenchWorld bench;
    return bench;
}

void BM_WorldSaveToFile(benchmark::State &state)
{
    CBenchWorld &bench = Bench();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.World.SaveToFile(bench.Path.c_str()));
}
BENCHMARK(BM_WorldSaveToFile)->Unit(benchmark::kMillisecond);

// The first save of a fresh world, clone marking included.
void BM_WorldFirstSaveToFile(benchmark::State &state)
{
    CBenchWorld &bench = Bench();
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorld>();
        FillWorld(*world);
        state.ResumeTiming();
        benchmark::DoNotOptimize(world->SaveToFile(bench.Path.c_str()));
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WorldFirstSaveToFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ContainerSaveToFile(benchmark::State &state)
{
    CBenchWorld &bench = Bench();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bench.World.GetContainer()->SaveToFile(bench.Path, ZWORLD_FILE_VERSION, ZWORLD_FILE_TAG));
}
BENCHMARK(BM_ContainerSaveToFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

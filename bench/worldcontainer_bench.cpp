// Loading a world of 100,000 small scene nodes carried by a master node (one
// slot each) beside the same nodes written as plain records, in one run.
// Counters: peakMB, the most memory taken through operator new during a
// load (the loaded world included), and fileMB. Target: the master within
// 1.5 times the records' peak memory and twice their time. The writer packs
// the master's payload with the dictionary coder, while each record's
// payload is too small to pack: the master's time includes unpacking.
//
// Clearing 5,000 to 20,000 materials from a world, listed by index as a
// file's reader lists them and not listed: both grow linearly with their
// number (the complexity report).
//
// Detaching and deleting 1,000 subtrees of 100 scene nodes from a world's
// object tree, as a host removes objects. Nodes that leave a world to be
// deleted should cost no more for the subscriptions a kept node takes along
// (the materials subscribe to their textures; scene nodes to nothing). Past
// that, both go through memory at the pace of the nodes' size: a material
// takes 472 bytes (448 at 93c5db3d); at 592, 93c5db3d's material padded to
// that size cleared 20,000 in 1.4 times its own time.
//
// Adding 20,000 materials to a world that holds their texture, each binding
// it: the counter bytes is what one bound material holds, 760 (776 at
// d5c625b9, whose tables keyed by node kept each key's hash beside it). On
// the heap that keeps its pages: on the default one, where its top happens
// to lie decides whether each iteration faults its pages in again.
//
// A world whose host detached its 20,000 materials (each subscribed to its
// textures) and keeps them, beside the same world once they are deleted: 100
// ticks (a texture announces itself on each) and adding 1,000 textures
// should cost the same, as the kept materials hear nothing of the world.
//
// Deleting 10,000 and 100,000 mesh nodes that a host swapped out of a world
// for scene nodes: the instructions grow linearly (3.8 and 37.5 million),
// the time more, as 10,000 meshes (1,056 bytes each) stay in the cache the
// setup warmed and 100,000 do not. Beside them, as many blocks of a mesh's
// size freed in the order they were made: the machine's own growth, under
// which no deletion can go. The FromCold cases empty the caches before the
// timed part, so that both sizes start from memory. Replacing 10,000 scene nodes of a world
// by free ones (ReplaceNode) and swapping 10,000 between two worlds
// (SwapWith), each telling the world of the node that joined it, are timed
// beside e6d42fa1.
//
// Detaching and deleting 10,000 and 100,000 meshes of a world one by one, as
// a host does, with and without a material manager that recorded them (the
// meshes share 100 materials, two each): the manager finds a mesh's records
// through its own index, so its share grows linearly too. The instructions:
// 16.9 and 169.5 million with the manager, 15.4 and 153.9 without; at
// d5c625b9, which walked every entry's users for each mesh, 328 million and
// 29.0 billion with it.
//
// The deletions run on the default heap and on one that keeps its pages
// (heappages.h; faults: page faults in the timed part per iteration). Their
// timed parts are functions of their own, so that an instruction count
// (callgrind --toggle-collect, tools/bench-against.sh) can take them alone.
#include "benchfolder.h"
#include "heappages.h"
#include "materialmanager.h"
#include "materialnode.h"
#include "meshnode.h"
#include "peakmemory.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int WORLD_BENCH_NODES = 100000;
// Slots the master's writer interleaves at a time.
constexpr int WORLD_BENCH_STREAMS = 16;

// The two world files, written once into a folder that goes when the
// program ends: the holder's children as plain records and as master slots.
class CBenchWorlds
{
  public:
    CBenchWorlds() : FFolder("/tmp/worldcontainer_bench_XXXXXX")
    {
        Records = Write("records.zo", 0);
        Master = Write("master.zo", WORLD_BENCH_STREAMS);
    }
    std::string Records;
    std::string Master;

  private:
    std::string Write(const char *name, int32_t streams)
    {
        CWorldContainer world;
        auto *holder = new CSceneNode;
        holder->SetName("holder");
        holder->SetStreamCount(streams);
        // Placed anywhere, as a scene's nodes are: their matrices do not pack.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> place(-100.0f, 100.0f);
        for (int i = 0; i < WORLD_BENCH_NODES; ++i) {
            auto *node = new CSceneNode;
            node->SetName(("node " + std::to_string(i)).c_str());
            float matrix[16];
            for (float &value : matrix)
                value = place(random);
            node->SetMatrix(matrix);
            holder->AddChild(node);
        }
        world.AddNode(holder);
        const std::string path = FFolder.Path + "/" + name;
        if (!world.SaveWorld(path))
            return {};
        return path;
    }

    CBenchFolder FFolder;
};

const CBenchWorlds &Worlds()
{
    static const CBenchWorlds worlds;
    return worlds;
}

void Load(benchmark::State &state, const std::string &path)
{
    if (path.empty()) {
        state.SkipWithError("the world file could not be written");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const CPeakMeter meter;
        auto world = std::make_unique<CWorldContainer>();
        if (!world->LoadWorld(path)) {
            state.SkipWithError("the world file did not load");
            return;
        }
        benchmark::DoNotOptimize(world->GetObjectContainer());
        // Taking the world down is no part of the load.
        state.PauseTiming();
        peak = std::max(peak, meter.Megabytes());
        world.reset();
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peak;
    state.counters["fileMB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

void BM_LoadNodesAsRecords(benchmark::State &state)
{
    Load(state, Worlds().Records);
}
BENCHMARK(BM_LoadNodesAsRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadNodesAsMasterSlots(benchmark::State &state)
{
    Load(state, Worlds().Master);
}
BENCHMARK(BM_LoadNodesAsMasterSlots)->Unit(benchmark::kMillisecond)->UseRealTime();

// The timed part of clearing materials.
[[gnu::noinline]] void DetachAndDelete(CChunkNode *container)
{
    container->Detach();
    delete container;
}

// Materials in a world's material list, listed by index as a file's reader
// lists them or not, then their container taken out of the world and
// deleted: the listed ones should cost little more.
void ClearMaterials(benchmark::State &state, bool listed, CHeapMode heap)
{
    if (!UseHeap(state, heap))
        return;
    const auto count = static_cast<int32_t>(state.range(0));
    CTimedFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorldContainer>();
        for (int32_t i = 0; i < count; ++i) {
            auto *material = new CMaterialNode;
            material->SetIndex(static_cast<uint32_t>(i));
            world->AddMaterial(material);
            if (listed)
                world->RegisterMaterial(material);
        }
        CChunkNode *container = world->GetMaterialContainer();
        faults.Start();
        state.ResumeTiming();
        DetachAndDelete(container);
        state.PauseTiming();
        faults.Stop();
        if (world->GetMaterialByIndex(0))
            state.SkipWithError("a cleared material is still listed");
        world.reset();
        state.ResumeTiming();
    }
    faults.Report(state);
    state.SetComplexityN(count);
}

void ClearMaterialsCases(benchmark::internal::Benchmark *cases)
{
    cases->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void BM_ClearIndexedMaterials(benchmark::State &state, CHeapMode heap)
{
    ClearMaterials(state, true, heap);
}
BENCHMARK_CAPTURE(BM_ClearIndexedMaterials, default_heap, CHeapMode::Default)->Apply(ClearMaterialsCases);

void BM_ClearUnindexedMaterials(benchmark::State &state, CHeapMode heap)
{
    ClearMaterials(state, false, heap);
}
BENCHMARK_CAPTURE(BM_ClearUnindexedMaterials, default_heap, CHeapMode::Default)->Apply(ClearMaterialsCases);

constexpr int WORLD_BENCH_SUBTREES = 1000;
// A subtree: its top, 9 children and 90 grandchildren.
constexpr int WORLD_BENCH_SUBTREE_FANOUT = 9;
constexpr int WORLD_BENCH_SUBTREE_LEAVES = 10;

CSceneNode *NamedSceneNode(int &number)
{
    auto *node = new CSceneNode;
    node->SetName(("node " + std::to_string(number++)).c_str());
    return node;
}

// The timed part of deleting subtrees.
[[gnu::noinline]] void DetachAndDeleteEach(const std::vector<CSceneNode *> &tops)
{
    for (CSceneNode *top : tops) {
        top->Detach();
        delete top;
    }
}

void BM_DetachAndDeleteSubtrees(benchmark::State &state, CHeapMode heap)
{
    if (!UseHeap(state, heap))
        return;
    CTimedFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorldContainer>();
        std::vector<CSceneNode *> tops;
        int number = 0;
        for (int i = 0; i < WORLD_BENCH_SUBTREES; ++i) {
            CSceneNode *top = NamedSceneNode(number);
            for (int j = 0; j < WORLD_BENCH_SUBTREE_FANOUT; ++j) {
                CSceneNode *child = NamedSceneNode(number);
                for (int k = 0; k < WORLD_BENCH_SUBTREE_LEAVES; ++k)
                    child->AddChild(NamedSceneNode(number));
                top->AddChild(child);
            }
            world->AddNode(top);
            tops.push_back(top);
        }
        faults.Start();
        state.ResumeTiming();
        DetachAndDeleteEach(tops);
        state.PauseTiming();
        faults.Stop();
        if (world->GetFirstNode())
            state.SkipWithError("a deleted subtree is still in the world");
        world.reset();
        state.ResumeTiming();
    }
    faults.Report(state);
    state.counters["nodes"] = static_cast<double>(WORLD_BENCH_SUBTREES) *
                              (1 + WORLD_BENCH_SUBTREE_FANOUT * (1 + WORLD_BENCH_SUBTREE_LEAVES));
}
BENCHMARK_CAPTURE(BM_DetachAndDeleteSubtrees, default_heap, CHeapMode::Default)
    ->Unit(benchmark::kMillisecond);

// The kept heap's cases come after every default-heap one (UseHeap).
BENCHMARK_CAPTURE(BM_ClearIndexedMaterials, kept_heap, CHeapMode::Kept)->Apply(ClearMaterialsCases);
BENCHMARK_CAPTURE(BM_ClearUnindexedMaterials, kept_heap, CHeapMode::Kept)->Apply(ClearMaterialsCases);
BENCHMARK_CAPTURE(BM_DetachAndDeleteSubtrees, kept_heap, CHeapMode::Kept)->Unit(benchmark::kMillisecond);

constexpr int WORLD_BENCH_KEPT_MATERIALS = 20000;
constexpr int WORLD_BENCH_TICKS = 100;
constexpr int WORLD_BENCH_TEXTURES = 1000;

// A world whose material container, 20,000 materials listening for their
// textures, the host detached: kept (answered) or deleted (null).
std::unique_ptr<CChunkNode> DetachMaterials(CWorldContainer &world, bool keep)
{
    for (int i = 0; i < WORLD_BENCH_KEPT_MATERIALS; ++i) {
        auto *material = new CMaterialNode;
        material->SetName(("material " + std::to_string(i)).c_str());
        // Attached, the material listens for its textures.
        world.AddMaterial(material);
    }
    CChunkNode *container = world.GetMaterialContainer();
    container->Detach();
    if (keep)
        return std::unique_ptr<CChunkNode>(container);
    delete container;
    return nullptr;
}

// The timed part of TicksBesideDetachedMaterials.
[[gnu::noinline]] void TickWorld(CWorldContainer &world)
{
    for (int i = 0; i < WORLD_BENCH_TICKS; ++i)
        world.Tick();
}

// Argument: 1 when the detached materials are kept, 0 once deleted.
void BM_TicksBesideDetachedMaterials(benchmark::State &state)
{
    CWorldContainer world;
    const std::unique_ptr<CChunkNode> kept = DetachMaterials(world, state.range(0) != 0);
    for (auto _ : state)
        TickWorld(world);
}
BENCHMARK(BM_TicksBesideDetachedMaterials)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The timed part of AddTexturesBesideDetachedMaterials.
[[gnu::noinline]] void AddTextures(CWorldContainer &world, const std::vector<uint8_t> &pixels)
{
    for (int i = 0; i < WORLD_BENCH_TEXTURES; ++i)
        world.AddTexture(new CRgbImageNode(("texture " + std::to_string(i)).c_str(), 2, 2, pixels.data()));
}

// Argument: 1 when the detached materials are kept, 0 once deleted.
void BM_AddTexturesBesideDetachedMaterials(benchmark::State &state)
{
    CWorldContainer world;
    const std::unique_ptr<CChunkNode> kept = DetachMaterials(world, state.range(0) != 0);
    const std::vector<uint8_t> pixels(2 * 2 * 3, 128);
    for (auto _ : state) {
        AddTextures(world, pixels);
        state.PauseTiming();
        CChunkNode *textures = world.GetTextureContainer();
        textures->Detach();
        delete textures;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddTexturesBesideDetachedMaterials)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

constexpr int WORLD_BENCH_BOUND_MATERIALS = 20000;

// The timed part of BindMaterials.
[[gnu::noinline]] void AddBoundMaterials(CWorldContainer &world)
{
    for (int i = 0; i < WORLD_BENCH_BOUND_MATERIALS; ++i) {
        auto *material = new CMaterialNode;
        material->SetName(("material " + std::to_string(i)).c_str());
        material->SetTextureName("skin");
        world.AddMaterial(material);
    }
}

// Materials added to a world that holds their texture: each binds it and
// subscribes to the textures' arrivals and changes. Counter: bytes, what
// operator new holds for one bound material (its node, its name and its
// share of the world's tables), as the allocator gives it.
void BM_BindMaterials(benchmark::State &state)
{
    KeepHeapPages();
    const std::vector<uint8_t> pixels(2 * 2 * 3, 128);
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorldContainer>();
        world->AddTexture(new CRgbImageNode("skin", 2, 2, pixels.data()));
        const CHeldMeter meter;
        state.ResumeTiming();
        AddBoundMaterials(*world);
        state.PauseTiming();
        bytes = static_cast<double>(meter.Bytes()) / WORLD_BENCH_BOUND_MATERIALS;
        world.reset();
        state.ResumeTiming();
    }
    state.counters["bytes"] = bytes;
}
BENCHMARK(BM_BindMaterials)->Unit(benchmark::kMillisecond);

// The timed part of DeleteSwappedOutMeshes.
[[gnu::noinline]] void DeleteEach(const std::vector<CMeshNode *> &meshes)
{
    for (CMeshNode *mesh : meshes)
        delete mesh;
}

// Writes through more memory than the machine's caches hold, so that what a
// case made before is read from memory again, whatever its size.
void EvictCaches()
{
    static std::vector<char> through(256u << 20);
    for (size_t i = 0; i < through.size(); i += 64)
        static_cast<volatile char *>(through.data())[i] = static_cast<char>(i);
}

// Mesh nodes of a world, each replaced by a scene node, then deleted by the
// host that holds them; from cold, with the caches emptied before.
void DeleteSwappedOutMeshes(benchmark::State &state, bool cold)
{
    KeepHeapPages();
    const auto count = static_cast<int>(state.range(0));
    CTimedFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorldContainer>();
        std::vector<CMeshNode *> meshes;
        int number = 0;
        for (int i = 0; i < count; ++i) {
            auto *mesh = new CMeshNode;
            mesh->SetName(("mesh " + std::to_string(number++)).c_str());
            world->AddNode(mesh);
            meshes.push_back(mesh);
        }
        for (CMeshNode *mesh : meshes)
            world->ReplaceNode(mesh, NamedSceneNode(number));
        if (cold)
            EvictCaches();
        faults.Start();
        state.ResumeTiming();
        DeleteEach(meshes);
        state.PauseTiming();
        faults.Stop();
        world.reset();
        state.ResumeTiming();
    }
    faults.Report(state);
    state.SetComplexityN(count);
}
void BM_DeleteSwappedOutMeshes(benchmark::State &state)
{
    DeleteSwappedOutMeshes(state, false);
}
BENCHMARK(BM_DeleteSwappedOutMeshes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
void BM_DeleteSwappedOutMeshesFromCold(benchmark::State &state)
{
    DeleteSwappedOutMeshes(state, true);
}
BENCHMARK(BM_DeleteSwappedOutMeshesFromCold)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The timed part of FreeMeshSizedBlocks.
[[gnu::noinline]] void FreeEach(const std::vector<void *> &blocks)
{
    for (void *block : blocks)
        ::operator delete(block, sizeof(CMeshNode));
}

// The floor under DeleteSwappedOutMeshes on this machine: as many blocks of
// a mesh node's size, written whole as a constructor would and freed in the
// order they were made, on the same heap. Nothing is read but the heap's own
// headers, so the growth from 10,000 to 100,000 is the memory's.
void FreeMeshSizedBlocks(benchmark::State &state, bool cold)
{
    KeepHeapPages();
    const auto count = static_cast<size_t>(state.range(0));
    CTimedFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<void *> blocks;
        blocks.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            blocks.push_back(::operator new(sizeof(CMeshNode)));
            std::fill_n(static_cast<volatile char *>(blocks.back()), sizeof(CMeshNode), char(1));
        }
        if (cold)
            EvictCaches();
        faults.Start();
        state.ResumeTiming();
        FreeEach(blocks);
        state.PauseTiming();
        faults.Stop();
        state.ResumeTiming();
    }
    faults.Report(state);
    state.SetComplexityN(static_cast<int64_t>(count));
}
void BM_FreeMeshSizedBlocks(benchmark::State &state)
{
    FreeMeshSizedBlocks(state, false);
}
BENCHMARK(BM_FreeMeshSizedBlocks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
void BM_FreeMeshSizedBlocksFromCold(benchmark::State &state)
{
    FreeMeshSizedBlocks(state, true);
}
BENCHMARK(BM_FreeMeshSizedBlocksFromCold)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

constexpr int WORLD_BENCH_MESH_MATERIALS = 100;

// A quad mesh whose two triangles lie on the two materials.
CMeshNode *QuadMesh(int number, CMaterialNode *first, CMaterialNode *second)
{
    auto *mesh = new CMeshNode;
    mesh->SetName(("mesh " + std::to_string(number)).c_str());
    const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t a[] = {0, 1, 2};
    const uint32_t b[] = {0, 2, 3};
    mesh->SetVertices(points, 4);
    CMeshPolygon chain(3, false, a, nullptr, 0, first, true);
    chain.Append(new CMeshPolygon(3, false, b, nullptr, 0, second, true));
    mesh->SetPolygons(&chain);
    return mesh;
}

// The timed part of DeleteWorldMeshes.
[[gnu::noinline]] void DetachAndDeleteMeshes(const std::vector<CMeshNode *> &meshes)
{
    for (CMeshNode *mesh : meshes) {
        mesh->Detach();
        delete mesh;
    }
}

// Arguments: the meshes, and 1 when the world's material manager recorded
// them (as a run-time world's does on load), 0 when the world has none. The
// meshes share WORLD_BENCH_MESH_MATERIALS materials, two each, as a loaded
// world's do; the host detaches and deletes them one by one in tree order.
void BM_DeleteWorldMeshes(benchmark::State &state)
{
    KeepHeapPages();
    const auto count = static_cast<int>(state.range(0));
    const bool recorded = state.range(1) != 0;
    CTimedFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorldContainer>();
        std::vector<CMaterialNode *> materials;
        for (int i = 0; i < WORLD_BENCH_MESH_MATERIALS; ++i) {
            materials.push_back(new CMaterialNode);
            materials.back()->SetName(("material " + std::to_string(i)).c_str());
            world->AddMaterial(materials.back());
        }
        std::vector<CMeshNode *> meshes;
        for (int i = 0; i < count; ++i) {
            meshes.push_back(QuadMesh(i, materials[i % WORLD_BENCH_MESH_MATERIALS],
                                      materials[(i + 1) % WORLD_BENCH_MESH_MATERIALS]));
            world->AddNode(meshes.back());
        }
        std::unique_ptr<CMaterialManager> manager;
        if (recorded) {
            manager = std::make_unique<CMaterialManager>(world.get());
            manager->RegisterAll();
        }
        faults.Start();
        state.ResumeTiming();
        DetachAndDeleteMeshes(meshes);
        state.PauseTiming();
        faults.Stop();
        if (manager && manager->FindFreeEntry() != manager->FindEntry(materials[0]))
            state.SkipWithError("a deleted mesh is still recorded");
        manager.reset();
        world.reset();
        state.ResumeTiming();
    }
    faults.Report(state);
    state.SetComplexityN(count);
}
BENCHMARK(BM_DeleteWorldMeshes)
    ->ArgNames({"meshes", "recorded"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

constexpr int WORLD_BENCH_SWAPS = 10000;

// A world of WORLD_BENCH_SWAPS named scene nodes; the nodes in the vector.
std::unique_ptr<CWorldContainer> SceneWorld(std::vector<CSceneNode *> &nodes, int &number)
{
    auto world = std::make_unique<CWorldContainer>();
    for (int i = 0; i < WORLD_BENCH_SWAPS; ++i) {
        nodes.push_back(NamedSceneNode(number));
        world->AddNode(nodes.back());
    }
    return world;
}

// The timed part of ReplaceSceneNodes.
[[gnu::noinline]] void ReplaceEach(CWorldContainer &world, const std::vector<CSceneNode *> &olds,
                                   const std::vector<CSceneNode *> &news)
{
    for (size_t i = 0; i < olds.size(); ++i)
        world.ReplaceNode(olds[i], news[i]);
}

// Each scene node of a world replaced by a free one; the host deletes the
// nodes it took out afterwards.
void BM_ReplaceSceneNodes(benchmark::State &state)
{
    KeepHeapPages();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CSceneNode *> olds;
        std::vector<CSceneNode *> news;
        int number = 0;
        auto world = SceneWorld(olds, number);
        for (int i = 0; i < WORLD_BENCH_SWAPS; ++i)
            news.push_back(NamedSceneNode(number));
        state.ResumeTiming();
        ReplaceEach(*world, olds, news);
        state.PauseTiming();
        for (CSceneNode *old : olds)
            delete old;
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReplaceSceneNodes)->Unit(benchmark::kMillisecond);

// The timed part of SwapSceneNodes.
[[gnu::noinline]] void SwapEach(const std::vector<CSceneNode *> &these,
                                const std::vector<CSceneNode *> &those)
{
    for (size_t i = 0; i < these.size(); ++i)
        these[i]->SwapWith(those[i]);
}

// Each scene node of a world swapped with one of another world.
void BM_SwapSceneNodes(benchmark::State &state)
{
    KeepHeapPages();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CSceneNode *> these;
        std::vector<CSceneNode *> those;
        int number = 0;
        auto first = SceneWorld(these, number);
        auto second = SceneWorld(those, number);
        state.ResumeTiming();
        SwapEach(these, those);
        state.PauseTiming();
        first.reset();
        second.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwapSceneNodes)->Unit(benchmark::kMillisecond);

} // namespace

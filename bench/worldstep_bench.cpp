// The run-time world's frame step without drawing (time, motions, the
// transform walk and the shape matrices) for 100, 1,000 and 10,000 movable
// nodes with running motions, the camera's depth fit over 1,000 meshes, and
// adding 20,000 and 100,000 nodes to a running world.
// No outside library walks this tree, so the figures stand against the
// 16.7 ms of a 60 Hz frame.

#include "meshmovable.h"
#include "meshnode.h"
#include "motion.h"
#include "smrenderwindow.h"
#include "world.h"
#include "worldnodes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// A motion that turns its node a little every step, for ever.
class CSpinMotion : public CMotion
{
  public:
    CSpinMotion()
    {
        StepMatrix.SetRotationAxis(CVector3(0, 1, 0), 0.001f);
        SetLoopForever(1);
        SetDuration(1000.0f);
        SetChanged(true);
    }
    bool Write(CChunkStream &) override { return true; }
};

class CBenchWindow : public SMRenderWindow
{
  public:
    void GetClientSize(int &width, int &height) override
    {
        width = 640;
        height = 480;
    }
    void PaintNow() override {}
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *, int, int) override {}
};

// Nodes in chains of four under the root, each with its own spin.
struct CSpinWorld
{
    // The motions outlive the world, whose nodes refer to them.
    std::vector<std::unique_ptr<CSpinMotion>> Motions;
    CWorld World;

    explicit CSpinWorld(int64_t count)
    {
        World.Frames().SetFrameRate(true, 60.0);
        World.Initialize();
        World.SetRunning(true, false);
        CNamedNode *parent = nullptr;
        for (int64_t i = 0; i < count; ++i) {
            auto *node = new CMovable;
            node->LocalMatrix.SetTranslation(CVector3(0.1f, 0, 0));
            World.AddObject(node, i % 4 == 0 ? nullptr : parent);
            parent = node;
            auto motion = std::make_unique<CSpinMotion>();
            motion->Play();
            node->AddMotion(motion.get());
            Motions.push_back(std::move(motion));
        }
    }
};

void BM_WorldStep(benchmark::State &state)
{
    CSpinWorld spin(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(spin.World.Frames().Step(false, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorldStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DepthFit(benchmark::State &state)
{
    CWorld world;
    world.Initialize();
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        auto *mesh = new CMeshNode;
        const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0.5f};
        const uint32_t corners[] = {0, 1, 2};
        mesh->SetVertices(points, 3);
        CMeshPolygon polygon(3, false, corners, nullptr, 0, nullptr, true);
        mesh->SetPolygons(&polygon);
        mesh->Prepare();
        world.GetContainer()->AddNode(mesh);
        mesh->GetRuntime()->LocalMatrix.SetTranslation(
            CVector3(float(i % 10) - 5.0f, float(i / 10 % 10) - 5.0f, -float(i / 100) - 2.0f));
    }
    auto *camera = new CCameraNode;
    world.GetContainer()->AddNode(camera);
    world.UpdateTransforms(world.GetRootNode(), true);
    CBenchWindow window;
    CWorldView *view = world.Frames().AddView(&window);
    view->SetCameraNode(camera->GetRuntime());
    world.Frames().ResizeView(view, true);
    for (auto _ : state) {
        world.Frames().FitCameraView(camera->GetRuntime(), view);
        benchmark::DoNotOptimize(camera->GetDepthRange());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DepthFit)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Filling a running world as a host or a file read does: each dummy node
// added to the world's container gets its run-time object, registered and
// hung under the world's root. Time per node should not grow with the count.
void BM_RunningWorldAddNodes(benchmark::State &state)
{
    const int64_t count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorld>();
        world->Initialize();
        world->SetRunning(true, false);
        state.ResumeTiming();
        for (int64_t i = 0; i < count; ++i) {
            auto *dummy = new CDummyNode;
            dummy->SetName(("Part" + std::to_string(i)).c_str());
            world->GetContainer()->AddNode(dummy);
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(world->GetRootNode()->GetChildCount());
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RunningWorldAddNodes)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

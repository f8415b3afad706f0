// Speech-script Apply on an exported head: 10,000 vertices, the 14 tracks a
// speech script carries (eleven morph targets and three head-rotation
// tracks) and a skin binding every vertex to the head or the neck bone. No
// outside library plays these tracks, so the case stands against the frame:
// one Apply must stay well under the 1 ms a 30-frame world can spare.
//
// Unlinking and removing one event of 3,000 and 30,000 actions, each with a
// delayed run due in hours, as a host takes an event out of a running world:
// the registry drops the runs of all the event's actions in one pass, so the
// time grows with the runs (target: 30,000 within 12 times 3,000). The
// FromCold cases empty the caches before the timed part, so that both sizes
// start from memory; warm, 3,000 runs stay in the cache the setup filled and
// 30,000 do not. Beside c78699f3, which walked the run list once per action
// (twice on removal), in one run of tools/bench-against.sh (Release, two
// rounds of three repetitions, load 15 to 24 on 8 cores), least and median
// in ms:
//
//   least (median)    c78699f3 3,000 / 30,000          today 3,000 / 30,000           today's growth
//   Unlink            10.7 / 1,837   (10.9 / 2,232)   0.065 / 0.821  (0.085 / 0.892)   12.6x (10.5x)
//   Remove            10.6 / 2,528   (10.8 / 2,726)   0.113 / 1.468  (0.149 / 1.946)   13.0x (13.1x)
//   Unlink, cold      10.7 / 2,724   (11.9 / 2,880)   0.154 / 1.484  (0.218 / 1.560)    9.6x  (7.2x)
//   Remove, cold       9.6 / 2,236   (10.1 / 2,627)   0.307 / 2.626  (0.320 / 2.801)    8.6x  (8.8x)
#include "event.h"
#include "meshnode.h"
#include "speechmotion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int ZANIMATION_BENCH_SIDE = 100;
constexpr int ZANIMATION_BENCH_FRAMES = 60;
const uint32_t ZANIMATION_BENCH_TRACKS[] = {0, 1, 3, 6, 11, 15, 16, 17, 18, 26, 27, 19, 20, 21};

struct CBenchHead
{
    explicit CBenchHead(bool withNormals)
    {
        std::vector<float> vertices;
        for (int y = 0; y < ZANIMATION_BENCH_SIDE; ++y)
            for (int x = 0; x < ZANIMATION_BENCH_SIDE; ++x) {
                const float u = static_cast<float>(x) / ZANIMATION_BENCH_SIDE * 6.2831853f;
                const float v = static_cast<float>(y) / ZANIMATION_BENCH_SIDE * 3.1415926f;
                vertices.insert(vertices.end(),
                                {std::sin(v) * std::cos(u), std::cos(v), std::sin(v) * std::sin(u)});
            }
        shape = std::make_unique<CMeshNode>();
        shape->CopyVertices(vertices.data(), static_cast<int32_t>(vertices.size() / 3));
        shape->RecomputeBoundingBox();
        if (withNormals)
            BuildMesh();

        head = new CMovableMesh;
        head->AttachTo(&root);
        neck = new CMovable;
        neck->SetId(10);
        neck->AttachTo(&root);
        bone = new CMovable;
        bone->SetId(11);
        bone->AttachTo(neck);
        head->SetShape(shape.get());

        // Each morph target moves a band of 900 vertices.
        speech = std::make_unique<CSpeechNode>(14);
        for (int t = 0; t < 14; ++t) {
            const uint32_t id = ZANIMATION_BENCH_TRACKS[t];
            CSpeechTrack *track = speech->CreateTrack(id, t, ZANIMATION_BENCH_FRAMES);
            for (int f = 0; f < ZANIMATION_BENCH_FRAMES; ++f)
                track->SetValue(f, id >= 19 && id <= 21
                                       ? 0.01f * static_cast<float>(f % 7)
                                       : 0.5f + 0.5f * std::sin(0.3f * static_cast<float>(f + t)));
            const char *name = SpeechTrackMorphName(id);
            if (!name)
                continue;
            auto *target = new CMorphTarget;
            target->SetName(name);
            target->Allocate(900);
            for (int e = 0; e < 900; ++e) {
                CMorphEntry *entry = target->GetEntry(e);
                entry->Vertex = static_cast<uint32_t>((t * 700 + e) % shape->GetVertexCount());
                const float *rest = &vertices[3 * entry->Vertex];
                entry->Offset = CVector3(rest[0] * 1.05f, rest[1] * 0.98f, rest[2] + 0.01f);
            }
            shape->GetMorphTargets().Append(target);
        }
        CSkinTable *skin = shape->GetSkin(true);
        for (int32_t i = 0; i < skin->GetVertexCount(); ++i) {
            auto *entry = new CSkinEntry;
            entry->TargetNamed = i < skin->GetVertexCount() / 3 ? neck : bone;
            entry->Kind = 1;
            skin->Add(i, entry);
        }

        motion.SetTargetNode(head);
        motion.SetSpeechNode(speech.get());
        motion.SetHeadBone(bone);
        motion.SetDuration(ZANIMATION_BENCH_FRAMES * 1000.0f / 30.0f);
        motion.SetLoopForever(1);
    }

    void BuildMesh()
    {
        CMeshPolygon *first = nullptr;
        CMeshPolygon *last = nullptr;
        for (int y = 0; y + 1 < ZANIMATION_BENCH_SIDE; ++y)
            for (int x = 0; x + 1 < ZANIMATION_BENCH_SIDE; ++x) {
                const uint32_t a = static_cast<uint32_t>(y * ZANIMATION_BENCH_SIDE + x);
                const uint32_t quads[2][3] = {
                    {a, a + 1, a + ZANIMATION_BENCH_SIDE},
                    {a + 1, a + ZANIMATION_BENCH_SIDE + 1, a + ZANIMATION_BENCH_SIDE}};
                for (const auto &corners : quads) {
                    auto *polygon = new CMeshPolygon(3, false, corners, nullptr, 7, nullptr, true);
                    last = last ? last->Append(polygon) : (first = polygon);
                }
            }
        shape->SetPolygons(first);
        delete first;
    }

    CMotionRootNode root{nullptr};
    CMovableMesh *head;
    CMovable *neck;
    CMovable *bone;
    std::unique_ptr<CMeshNode> shape;
    std::unique_ptr<CSpeechNode> speech;
    CSpeechScriptMotion motion;
};

void RunApply(benchmark::State &state, bool withNormals)
{
    CBenchHead head(withNormals);
    int frame = 0;
    for (auto _ : state) {
        head.motion.JumpTo(static_cast<float>(frame) * 1000.0f / 30.0f + 1.0f);
        frame = (frame + 1) % ZANIMATION_BENCH_FRAMES;
        benchmark::DoNotOptimize(head.shape->GetVertices());
    }
    state.SetItemsProcessed(state.iterations());
}

// The whole step, the mesh object's normals included.
void BM_SpeechScriptApply(benchmark::State &state)
{
    RunApply(state, true);
}
BENCHMARK(BM_SpeechScriptApply)->Unit(benchmark::kMicrosecond);

// The motion's own work: morphs, head turn and skin.
void BM_SpeechScriptApplyWithoutNormals(benchmark::State &state)
{
    RunApply(state, false);
}
BENCHMARK(BM_SpeechScriptApplyWithoutNormals)->Unit(benchmark::kMicrosecond);

CActionType ZANIMATION_BENCH_HIDE("Hide object", 21);

// A registry with one event whose actions each wait on a delayed run.
struct CBenchRuns
{
    explicit CBenchRuns(int64_t actions)
    {
        event = registry->CreateEvent();
        for (int64_t i = 0; i < actions; ++i) {
            CAction *action = event->AddAction(&ZANIMATION_BENCH_HIDE);
            action->SetDelay(1.0e7);
            registry->RunAction(event, action, 0, true);
        }
    }
    std::unique_ptr<CEventRegistry> registry = std::make_unique<CEventRegistry>();
    CEvent *event;
};

// Writes through more memory than the machine's caches hold, so that what a
// case made before is read from memory again, whatever its size.
void EvictCaches()
{
    static std::vector<char> through(256u << 20);
    for (size_t i = 0; i < through.size(); i += 64)
        static_cast<volatile char *>(through.data())[i] = static_cast<char>(i);
}

// Times the road alone; the setup stays outside, and so does the deletion
// of an unlinked event, which the host keeps past the registry so that it
// walks no runs. From cold, the caches are emptied before the road.
void RunEventRoad(benchmark::State &state, bool unlink, bool cold)
{
    for (auto _ : state) {
        CBenchRuns runs(state.range(0));
        if (cold)
            EvictCaches();
        const auto start = std::chrono::steady_clock::now();
        if (unlink)
            runs.registry->UnlinkEvent(runs.event);
        else
            runs.registry->RemoveEvent(runs.event);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (runs.registry->GetDelayedActions().GetCount() != 0)
            state.SkipWithError("the registry kept runs of the event's actions");
        if (unlink) {
            runs.registry.reset();
            delete runs.event;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EventUnlinkWithDelayedRuns(benchmark::State &state)
{
    RunEventRoad(state, true, false);
}
BENCHMARK(BM_EventUnlinkWithDelayedRuns)
    ->Arg(3000)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EventRemoveWithDelayedRuns(benchmark::State &state)
{
    RunEventRoad(state, false, false);
}
BENCHMARK(BM_EventRemoveWithDelayedRuns)
    ->Arg(3000)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EventUnlinkWithDelayedRunsFromCold(benchmark::State &state)
{
    RunEventRoad(state, true, true);
}
BENCHMARK(BM_EventUnlinkWithDelayedRunsFromCold)
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EventRemoveWithDelayedRunsFromCold(benchmark::State &state)
{
    RunEventRoad(state, false, true);
}
BENCHMARK(BM_EventRemoveWithDelayedRunsFromCold)
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

/*
 * Runs the mesh reduction on small generated worlds and checks the meshes it leaves, the posts it
 * sends and the arithmetic of its callbacks. MakeSphere builds the input and Reduce attaches the
 * settings that make a mesh a candidate; both must happen before RunReduction starts. Posts end up
 * in one of two targets: CQueueTarget carries them from the reduction's thread to the test's
 * thread, while CRecordTarget stores them unlocked for runs on the test's own thread. In the
 * threaded run the posts are handled while the reduction works, and the thread is joined before
 * meshes or posts are examined.
 */
#include "reductionthread.h"

#include "exportnodes.h"
#include "itemlists.h"
#include "meshnode.h"
#include "meshobject.h"
#include "reductionsettings.h"
#include "scenenode.h"
#include "worldcontainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A closed, bumpy sphere of triangles, into the given mesh.
CMeshObject *MakeSphere(int rings, int segments, CMeshObject *mesh = nullptr)
{
    const float pi = 3.14159265f;
    std::vector<float> vertices;
    // The last ring is included, so there are (rings + 1) * segments vertices: 208 for 12 rings
    // and 16 segments. Each pole is a whole row of vertices in practically the same place.
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float theta = pi * float(r) / float(rings);
            const float phi = 2 * pi * float(s) / float(segments);
            // The bump keeps the radius within 0.9 to 1.1. It vanishes at the poles and on the
            // equator, where sin(2 * theta) is 0.
            const float radius = 1.0f + 0.1f * std::sin(3 * phi) * std::sin(2 * theta);
            vertices.insert(vertices.end(),
                            {radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                             radius * std::sin(theta) * std::sin(phi)});
        }
    // The column wraps round, which closes the surface: with 16 segments, column 16 is column 0
    // again.
    auto vertex = [&](int r, int s) { return uint32_t(r * segments + s % segments); };
    CMeshPolygon *chain = nullptr;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Each quad is split along the diagonal from (r, s) to (r + 1, s + 1), so 12 by 16
            // quads give 384 triangles.
            const uint32_t tris[2][3] = {{vertex(r, s), vertex(r + 1, s), vertex(r + 1, s + 1)},
                                         {vertex(r, s), vertex(r + 1, s + 1), vertex(r, s + 1)}};
            for (const auto &v : tris) {
                // This compares vertex numbers, not positions. The corners in a pole row have
                // different numbers, so the triangles there stay in the chain.
                if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                    continue;
                auto *p = new CMeshPolygon(3, false, v, nullptr, 0, nullptr, true);
                if (chain)
                    chain->Append(p);
                else
                    chain = p;
            }
        }
    // A mesh passed in is filled in place, so a caller can supply a derived type such as
    // CMeshNode.
    if (!mesh)
        mesh = new CMeshObject;
    mesh->SetVertices(vertices.data(), int32_t(vertices.size() / 3));
    mesh->SetPolygons(chain);
    // The chain still belongs to this function after SetPolygons, so it is freed here.
    delete chain;
    return mesh;
}

void Reduce(CMeshObject *mesh, float ratio)
{
    // The ratio is switched on and the limit off, so the ratio alone decides how far the mesh is
    // reduced.
    auto *settings = new CReductionSettings;
    settings->SetUseRatio(1);
    settings->SetRatio(ratio);
    settings->SetUseLimit(0);
    mesh->AddAttachment(settings);
}

// The dialog's side: posts queue up here and are handled on the test's
// thread, which takes the world lock for each as the dialog's handlers do.
class CQueueTarget : public CReductionTarget
{
  public:
    void PostReductionMessage(uint32_t message, intptr_t a, intptr_t b) override
    {
        // Numbers become text so that messages and status lines share one queue, keep their common
        // order and compare as plain strings.
        Push(std::to_string(message) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void PostReductionStatus(const std::string &text) override { Push("status " + text); }

    // Handles posts until 1025 arrives (false after a generous guard).
    bool HandleUntilDone(CWorldContainer &world)
    {
        // One deadline covers the whole run; it does not start afresh with each post.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            if (!FQueue.empty()) {
                std::string item = FQueue.front();
                FQueue.pop_front();
                // The queue must be unlocked while a post is handled. Otherwise this side could
                // wait for the world with FLock held while the reduction, holding the world, waits
                // in Push for FLock, and neither would go on.
                lock.unlock();
                if (item == "1044 0 0") {
                    // The dialog waits for the world while the thread holds it.
                    CWorldLockScope worldLock(world);
                }
                Handled.push_back(item);
                // Both the emptiness check and the wait at the top of the loop need the lock held
                // again.
                lock.lock();
                if (item == "1025 0 0")
                    return true;
                continue;
            }
            // A wake-up without a post does no harm, because the loop checks the queue again
            // before it takes anything.
            if (FReady.wait_until(lock, end) == std::cv_status::timeout)
                return false;
        }
    }

    // Filled by the thread that runs HandleUntilDone, outside FLock, so other threads must not
    // touch it meanwhile.
    std::vector<std::string> Handled;

  private:
    void Push(std::string item)
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQueue.push_back(std::move(item));
        }
        // Notifying after the guard is gone spares the woken thread from blocking at once on
        // FLock.
        FReady.notify_one();
    }
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<std::string> FQueue;
};

// Has no lock, so it suits runs on a single thread. The second value of a message is dropped, and
// expectations therefore hold pairs.
class CRecordTarget : public CReductionTarget
{
  public:
    void PostReductionMessage(uint32_t message, intptr_t a, intptr_t) override
    {
        Posts.push_back({message, a});
    }
    void PostReductionStatus(const std::string &text) override { Status.push_back(text); }
    std::vector<std::pair<uint32_t, intptr_t>> Posts;
    std::vector<std::string> Status;
};

size_t Count(const std::vector<std::string> &items, const std::string &item)
{
    return size_t(std::count(items.begin(), items.end(), item));
}

} // namespace

TEST(ReductionThread, ReducesTwoMeshesPostsItsProgressAndReleasesTheLock)
{
    CWorldContainer world;
    auto *group = new CSceneNode;
    CMeshObject *a = MakeSphere(12, 16);
    CMeshObject *b = MakeSphere(10, 14);
    Reduce(a, 0.5f);
    Reduce(b, 0.25f);
    group->AddChild(a);
    group->AddChild(b);
    world.AddNode(group);
    // Taken beforehand, because the reduction changes the meshes in place.
    const int32_t beforeA = a->GetPolygonCount(), beforeB = b->GetPolygonCount();

    CQueueTarget target;
    std::thread thread([&] { RunReduction(world, target); });
    const bool done = target.HandleUntilDone(world);
    // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    thread.join();
    ASSERT_TRUE(done);

    EXPECT_LT(a->GetPolygonCount(), beforeA);
    EXPECT_LT(b->GetPolygonCount(), beforeB);
    // The ratio is the share to remove, so 0.25 leaves about 75 percent; the bound of 80 percent
    // allows some slack.
    EXPECT_LE(b->GetPolygonCount(), int32_t(0.8 * beforeB));
    // TryLock makes a lock that is still held a failed expectation instead of a hang.
    EXPECT_TRUE(GetWorldLock(world).TryLock()) << "the world lock is free again";
    GetWorldLock(world).Unlock();

    const std::vector<std::string> &h = target.Handled;
    // Guards the fixed indices below.
    ASSERT_GE(h.size(), 8u);
    // Buttons off, two levels of progress, then the reduction itself.
    EXPECT_EQ(h[0], "1044 0 0");
    EXPECT_EQ(h[1], "1032 21 0");
    EXPECT_EQ(h[2], "status Preparing to reduce object");
    // The 1 says that there is something to reduce; a world with nothing to reduce gets 0 here.
    EXPECT_EQ(h[3], "1050 1 0");
    // The retrieval: three nodes visited, a step each, then the rest of the bar.
    const auto retrieving = std::find(h.begin(), h.end(), "status Retrieving reduced object");
    ASSERT_NE(retrieving, h.end());
    ASSERT_EQ(h.end() - retrieving, 7);
    EXPECT_EQ(*(retrieving - 1), "1034 3 0");
    EXPECT_EQ(std::vector<std::string>(retrieving + 1, retrieving + 4),
              std::vector<std::string>(3, "1035 1 0"));
    EXPECT_EQ(*(retrieving + 4), "1033 100 0");
    EXPECT_EQ(*(retrieving + 5), "1044 1 1");
    EXPECT_EQ(*(retrieving + 6), "1025 0 0");
    // The front end's steps went through the callbacks.
    EXPECT_GE(Count(h, "1034 100 0"), 1u);
    EXPECT_EQ(Count(h, "1044 0 0"), 1u);
}

TEST(ReductionThread, WithoutMeshesToReduceItPostsNoReductionAndEnablesTheButtons)
{
    struct Case
    {
        const char *Name;
        bool Mesh;
        bool Polygons;
    } cases[] = {{"empty world", false, false}, {"mesh without polygons", true, false}};
    for (const Case &c : cases) {
        CWorldContainer world;
        // Even the "empty world" holds a scene node, so it is empty of meshes, not of nodes.
        world.AddNode(new CSceneNode);
        if (c.Mesh) {
            // Has settings but no polygons, which shows that settings alone do not start a
            // reduction.
            auto *mesh = new CMeshObject;
            Reduce(mesh, 0.5f);
            world.AddNode(mesh);
        }
        CRecordTarget target;
        RunReduction(world, target);
        // The buttons are enabled although no post disabled them, and the closing 1025 still
        // comes, so the dialog's side finishes in the same way.
        const std::vector<std::pair<uint32_t, intptr_t>> expected = {{1050, 0}, {1044, 1}, {1025, 0}};
        EXPECT_EQ(target.Posts, expected) << c.Name;
        EXPECT_TRUE(target.Status.empty()) << c.Name;
    }
    // Meshes without settings are not reduced either.
    CWorldContainer world;
    CMeshObject *plain = MakeSphere(6, 8);
    world.AddNode(plain);
    const int32_t before = plain->GetPolygonCount();
    CRecordTarget target;
    RunReduction(world, target);
    EXPECT_EQ(target.Posts.front(), std::make_pair(uint32_t(1050), intptr_t(0)));
    EXPECT_EQ(plain->GetPolygonCount(), before);
}

TEST(ReductionCallbacks, StepWeightsAndShareMoveTheBarsByTheirGrowth)
{
    CRecordTarget target;
    CReductionProgress progress;
    progress.Target = &target;
    // The callbacks get the progress object as an integer, so it has to outlive every call made
    // with it.
    const auto user = reinterpret_cast<uintptr_t>(&progress);
    using Posts = std::vector<std::pair<uint32_t, intptr_t>>;

    // Weights adding up to 1 move the 1033 bar by 10 in all. The running total is cut to a whole
    // number and its growth posted: 2.5 gives 2, 5 gives 3 more and 10 gives 5 more.
    ReductionStepCallback(user, "Building model", 0.25f);
    EXPECT_EQ(target.Posts, (Posts{{1033, 2}, {1035, 100}, {1034, 100}}));
    ReductionStepCallback(user, "Sorting edges", 0.25f);
    ReductionStepCallback(user, "Reducing", 0.5f);
    EXPECT_EQ(target.Posts, (Posts{{1033, 2},
                                   {1035, 100},
                                   {1034, 100},
                                   {1033, 3},
                                   {1035, 100},
                                   {1034, 100},
                                   {1033, 5},
                                   {1035, 100},
                                   {1034, 100}}));
    EXPECT_EQ(target.Status, (std::vector<std::string>{"Building model", "Sorting edges", "Reducing"}));

    target.Posts.clear();
    EXPECT_TRUE(ReductionProgressCallback(user, 1, 3));
    EXPECT_TRUE(ReductionProgressCallback(user, 2, 3));
    EXPECT_TRUE(ReductionProgressCallback(user, 2, 3)); // no change, no post
    EXPECT_TRUE(ReductionProgressCallback(user, 3, 3));
    // The growth of 33, 66 and 100 percent: the last third posts 34, so the cut fractions are made
    // up and the sum is 100.
    EXPECT_EQ(target.Posts, (Posts{{1035, 33}, {1035, 33}, {1035, 34}}));

    // A total of 0 or less, or one that is not a number, changes nothing.
    target.Posts.clear();
    // NaN needs its own case because it fails every ordered comparison, so a check for total <= 0
    // alone would let it through.
    for (float total : {0.0f, -5.0f, std::nanf("")})
        EXPECT_TRUE(ReductionProgressCallback(user, 1, total)) << total;
    EXPECT_TRUE(target.Posts.empty());
    EXPECT_EQ(progress.StepPercent, 100);

    ReductionDoneCallback(user);
    EXPECT_EQ(target.Posts, (Posts{{1035, 100}}));
    // A new step starts its percentage from 0.
    target.Posts.clear();
    ReductionStepCallback(user, "Writing back", 0.0f);
    ReductionProgressCallback(user, 1, 2);
    // A weight of 0 adds no growth, so there is no 1033 post. Had the old 100 percent been kept, 1
    // of 2 would not count as a growth of 50.
    EXPECT_EQ(target.Posts, (Posts{{1035, 100}, {1034, 100}, {1035, 50}}));
}

TEST(ReductionThread, MorphTargetsAndVertexSourcesFollowTheReducedVertices)
{
    CWorldContainer world;
    auto *mesh = new CMeshNode;
    MakeSphere(12, 16, mesh);
    // A copy, because the reduction moves and renumbers the mesh's own vertices.
    const std::vector<float> before(mesh->GetVertices(), mesh->GetVertices() + 3 * mesh->GetVertexCount());
    // Ring 6, the equator, moves outwards by its vertex number.
    auto *morph = new CMorphTarget;
    morph->SetName("Open");
    morph->SetIndex(3);
    morph->Allocate(16);
    // Row 6 starts at vertex 96, so the entries cover 96 to 111. Each offset repeats its vertex
    // number, which lets the end of the test tell where an entry came from.
    for (int32_t i = 0; i < 16; ++i)
        *morph->GetEntry(i) = CMorphEntry{uint32_t(6 * 16 + i), CVector3(float(6 * 16 + i), 0, 0)};
    mesh->GetMorphTargets().Append(morph);
    Reduce(mesh, 0.5f);
    world.AddNode(mesh);
    CRecordTarget target;
    RunReduction(world, target);
    // Integer arithmetic: 384 triangles * 6 / 10 is 230.
    ASSERT_LT(mesh->GetPolygonCount(), 12 * 16 * 2 * 6 / 10);

    auto *settings = dynamic_cast<CReductionSettings *>(mesh->FindAttachment(ZREDUCTION_TAG_SETTINGS));
    ASSERT_NE(settings, nullptr);
    const std::vector<int32_t> &sources = settings->GetVertexSources();
    ASSERT_EQ(sources.size(), size_t(mesh->GetVertexCount()));
    // Each vertex lies where its source did, or half way to a neighbour.
    const float *after = mesh->GetVertices();
    for (size_t v = 0; v < sources.size(); ++v) {
        ASSERT_GE(sources[v], 0) << v;
        const float *was = &before[size_t(sources[v]) * 3];
        const float d =
            std::hypot(after[v * 3] - was[0], after[v * 3 + 1] - was[1], after[v * 3 + 2] - was[2]);
        // Equator neighbours are about 0.39 apart, so 0.6 leaves room for a shifted vertex, while
        // a source on the far side would be about 2 away.
        EXPECT_LT(d, 0.6f) << "vertex " << v << " from " << sources[v];
    }
    // The target keeps its name and index, and the offsets of the equator
    // vertices that remain, under their new numbers.
    ASSERT_EQ(mesh->GetMorphTargets().GetCount(), 1);
    auto *kept = dynamic_cast<CMorphTarget *>(mesh->GetMorphTargets().GetFirst());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetName(), "Open");
    EXPECT_EQ(kept->GetIndex(), 3u);
    EXPECT_GT(kept->GetCount(), 0);
    for (int32_t i = 0; i < kept->GetCount(); ++i) {
        const CMorphEntry &entry = *kept->GetEntry(i);
        ASSERT_LT(entry.Vertex, sources.size());
        // If old vertex 100 is now number 40, sources[40] is 100 and the entry for 40 must still
        // carry the offset 100.
        EXPECT_EQ(entry.Offset.x, float(sources[entry.Vertex])) << "the offset of the vertex it stands for";
    }

    // Bones name converted vertices: the reduced ones that stand for them.
    EXPECT_EQ(ReducedVertices({}, {4, 9}), (std::vector<int32_t>{4, 9})) << "not reduced";
    // The result holds positions in the first list: 4 sits at 2 and 9 at 3. No reduced vertex
    // stands for 11, so it drops out.
    EXPECT_EQ(ReducedVertices({7, -1, 4, 9, 2}, {4, 9, 11}), (std::vector<int32_t>{2, 3}));
}

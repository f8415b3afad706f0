#include "pendingnodes.h"

#include "meshnode.h"
#include "smtestsupport.h"
#include "world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

void MakeQuad(CMeshNode &mesh)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t a[] = {0, 1, 2};
    const uint32_t b[] = {0, 2, 3};
    mesh.SetVertices(points, 4);
    auto *first = new CMeshPolygon(3, false, a, nullptr, 0, nullptr, true);
    first->Append(new CMeshPolygon(3, false, b, nullptr, 0, nullptr, true));
    mesh.SetPolygons(first);
    delete first;
    mesh.Prepare();
}

// Counts the broadcasts of resolved clones it hears.
class CListener : public CChunkNode
{
  public:
    uint32_t OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *) override
    {
        Heard += msg == ZRUNTIME_MSG_CLONES_RESOLVED;
        return 0;
    }
    bool Write(CChunkStream &) override { return true; }
    int Heard = 0;
};

struct CCloneWorld
{
    CCloneWorld()
    {
        listener = new CListener;
        world.GetContainer()->AddChild(listener);
        for (int i = 0; i < 3; ++i) {
            meshes[i] = new CMeshNode;
            meshes[i]->SetLinkValue(10 + i);
            world.GetContainer()->AddNode(meshes[i]);
        }
    }
    CWorld world;
    CListener *listener = nullptr;
    CMeshNode *meshes[3] = {};
};

} // namespace

TEST(PendingNodes, TwoWaitingClonesResolveWithOneBroadcast)
{
    CCloneWorld w;
    CPendingNodes pending(&w.world);
    // Nothing waits: no broadcast.
    pending.Purge();
    EXPECT_EQ(w.listener->Heard, 0);
    // Meshes 1 and 2 clone mesh 0, which has not arrived yet.
    w.meshes[1]->SetCloneLink(10);
    w.meshes[2]->SetCloneLink(10);
    pending.AddWaiting(w.meshes[1]);
    pending.AddWaiting(w.meshes[2]);
    pending.Purge();
    EXPECT_EQ(pending.GetWaitingCount(), 2);
    EXPECT_EQ(w.listener->Heard, 0);
    // Not a source yet: resolving for it does nothing.
    MakeQuad(*w.meshes[0]);
    pending.ResolveWaitingFor(w.meshes[0]);
    EXPECT_EQ(pending.GetWaitingCount(), 2);
    pending.AddSource(w.meshes[0]);
    pending.Lock();
    EXPECT_NE(pending.FindSource(w.meshes[0]), nullptr);
    EXPECT_EQ(pending.FindSource(w.meshes[1]), nullptr);
    pending.Unlock();
    pending.Purge();
    EXPECT_EQ(pending.GetWaitingCount(), 0);
    EXPECT_EQ(w.listener->Heard, 1);
    EXPECT_EQ(w.meshes[1]->GetVertexCount(), 4);
    EXPECT_EQ(w.meshes[2]->GetCloneLink(), -1);
}

TEST(PendingNodes, ResolveWaitingForTakesOnlyClonesOfThatSource)
{
    CCloneWorld w;
    CPendingNodes pending(&w.world);
    MakeQuad(*w.meshes[0]);
    w.meshes[1]->SetCloneLink(10);
    w.meshes[2]->SetCloneLink(11); // mesh 1, which has no geometry of its own yet
    pending.AddWaiting(w.meshes[1]);
    pending.AddWaiting(w.meshes[2]);
    pending.AddSource(w.meshes[0]);
    pending.ResolveWaitingFor(w.meshes[0]);
    EXPECT_EQ(pending.GetWaitingCount(), 1);
    EXPECT_EQ(w.meshes[1]->GetVertexCount(), 4);
    EXPECT_EQ(w.listener->Heard, 0);
}

TEST(PendingNodes, FlagsSetAndTakenFromTwoThreads)
{
    CPendingNodes pending;
    EXPECT_FALSE(pending.TakeSecondFlag());
    pending.SetSecondFlag();
    EXPECT_TRUE(pending.TakeSecondFlag());
    EXPECT_FALSE(pending.TakeSecondFlag());

    // A reading thread adds sources and signals; the stepping side takes
    // the signals until the reader says it is complete.
    constexpr int count = 2000;
    std::vector<CMeshNode> meshes(count);
    std::thread reader([&] {
        for (int i = 0; i < count; ++i) {
            pending.AddSource(&meshes[static_cast<size_t>(i)]);
            pending.SetSecondFlag();
        }
        pending.SetFirstFlag();
    });
    int taken = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pending.GetFirstFlag() && std::chrono::steady_clock::now() < guard)
        taken += pending.TakeSecondFlag();
    reader.join();
    taken += pending.TakeSecondFlag();
    EXPECT_TRUE(pending.GetFirstFlag());
    EXPECT_GE(taken, 1);
    EXPECT_FALSE(pending.TakeSecondFlag());
    EXPECT_EQ(pending.GetSourceCount(), count);
}

// A clone of a clone resolves in the same purge as the clone it copies,
// whichever of them waited first.
TEST(PendingNodes, ChainsOfClonesResolveInOnePurge)
{
    for (bool outerFirst : {false, true}) {
        CCloneWorld w;
        CPendingNodes pending(&w.world);
        w.meshes[1]->SetCloneLink(10);
        w.meshes[2]->SetCloneLink(11);
        pending.AddWaiting(w.meshes[outerFirst ? 2 : 1]);
        pending.AddWaiting(w.meshes[outerFirst ? 1 : 2]);
        pending.Purge();
        EXPECT_EQ(pending.GetWaitingCount(), 2);
        MakeQuad(*w.meshes[0]);
        pending.AddSource(w.meshes[0]);
        pending.Purge();
        EXPECT_EQ(pending.GetWaitingCount(), 0) << outerFirst;
        EXPECT_EQ(w.meshes[2]->GetVertexCount(), 4) << outerFirst;
        EXPECT_EQ(w.listener->Heard, 1) << outerFirst;
    }
}

// Four thousand clones wait while a world of 20,000 other nodes is read
// around them, with a purge after every step of the read as the world's step
// makes it; then their thousand sources arrive, a few at a time in a random
// order. Nothing resolves before its source is there, each clone resolves in
// the purge after its source arrived, and the whole read stays far inside
// its time limit.
TEST(PendingNodes, ManyWaitingClonesResolveAsTheirSourcesArrive)
{
    const SMTimeLimit limit("a read with 4,000 waiting clones", 120);
    constexpr int sources = 1000, clones = 4000, steps = 200, othersPerStep = 100, sourcesPerStep = 50;
    CWorld world;
    CPendingNodes pending(&world);
    auto *listener = new CListener;
    world.GetContainer()->AddChild(listener);
    std::vector<CMeshNode *> clone(clones);
    for (int i = 0; i < clones; ++i) {
        CMeshNode *mesh = clone[static_cast<size_t>(i)] = new CMeshNode;
        mesh->SetLinkValue(sources + i);
        mesh->SetCloneLink(i % sources);
        world.GetContainer()->AddNode(mesh);
        pending.AddWaiting(mesh);
    }
    for (int step = 0; step < steps; ++step) {
        for (int i = 0; i < othersPerStep; ++i)
            world.GetContainer()->AddChild(new CListener);
        pending.Purge();
    }
    EXPECT_EQ(pending.GetWaitingCount(), clones);
    EXPECT_EQ(listener->Heard, 0);

    std::vector<int> order(sources);
    for (int i = 0; i < sources; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(62));
    for (int step = 0; step < sources / sourcesPerStep; ++step) {
        for (int k = step * sourcesPerStep; k < (step + 1) * sourcesPerStep; ++k) {
            auto *source = new CMeshNode;
            source->SetLinkValue(order[static_cast<size_t>(k)]);
            MakeQuad(*source);
            world.GetContainer()->AddNode(source);
            pending.AddSource(source);
        }
        pending.Purge();
        ASSERT_EQ(pending.GetWaitingCount(), clones - (step + 1) * sourcesPerStep * (clones / sources))
            << step;
        ASSERT_EQ(listener->Heard, step + 1);
        for (int k = 0; k < sources; ++k) {
            const bool arrived = k < (step + 1) * sourcesPerStep;
            for (int c = order[static_cast<size_t>(k)]; c < clones; c += sources)
                ASSERT_EQ(clone[static_cast<size_t>(c)]->GetVertexCount(), arrived ? 4 : 0) << c;
        }
    }
    EXPECT_EQ(pending.GetWaitingCount(), 0);
}

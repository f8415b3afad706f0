#include "pendingnodes.h"

#include "meshnode.h"
#include "world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

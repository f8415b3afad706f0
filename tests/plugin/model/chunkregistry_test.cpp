/*
 * Checks how tags, type entries and node factories work together in the registry. A type entry is
 * looked up by its base entry and its tag, so a class is a chain of entries that a node can climb
 * from its own tag to the outermost one. Factories are registered by tag and replaced by a later
 * registration. The registry is reached through static calls and keeps its state between tests, so
 * a test that registers something uses a tag of its own.
 */
#include "chunkregistry.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(ChunkRegistry, TagsAreBytesInReadingOrder)
{
    const uint32_t tag = ChunkTag("NODE");
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&tag);
    EXPECT_EQ(bytes[0], 'N');
    EXPECT_EQ(bytes[3], 'E');
    EXPECT_EQ(TagText(ZMODEL_TAG_END), "END ");
}

TEST(ChunkRegistry, TypeEntriesAreShared)
{
    CChunkTypeEntry *cont = CChunkRegistry::GetTypeEntry(nullptr, ZMODEL_TAG_CONT);
    CChunkTypeEntry *node = CChunkRegistry::GetTypeEntry(cont, ChunkTag("NODE"));
    CChunkTypeEntry *first = CChunkRegistry::GetTypeEntry(node, ChunkTag("AAAA"));
    CChunkTypeEntry *second = CChunkRegistry::GetTypeEntry(node, ChunkTag("BBBB"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Base, node);
    EXPECT_EQ(second->Base, node);
    EXPECT_EQ(CChunkRegistry::GetTypeEntry(cont, ChunkTag("NODE")), node);
    EXPECT_EQ(CChunkRegistry::GetTypeEntry(nullptr, ZMODEL_TAG_CONT), cont);
    // The same tag below another base is another entry.
    EXPECT_NE(CChunkRegistry::GetTypeEntry(first, ChunkTag("NODE")), node);
}

TEST(ChunkRegistry, CreateBuildsRegisteredClasses)
{
    // The chain runs from the node's own tag at 0 outwards to the container tag at 2; a position
    // past its end gives 0 instead of failing.
    std::unique_ptr<CChunkNode> mesh(CChunkRegistry::Create(ZMODEL_TEST_TAG_MESH));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTag(), ZMODEL_TEST_TAG_MESH);
    EXPECT_EQ(mesh->GetTagAt(1), ZMODEL_TEST_TAG_BASE);
    EXPECT_EQ(mesh->GetTagAt(2), ZMODEL_TAG_CONT);
    EXPECT_EQ(mesh->GetTagAt(3), 0u);
    EXPECT_TRUE(mesh->HasTag(ZMODEL_TEST_TAG_BASE));
    EXPECT_FALSE(mesh->HasTag(ZMODEL_TEST_TAG_OTHER));
    EXPECT_EQ(CChunkRegistry::Create(ZMODEL_TEST_TAG_UNKNOWN), nullptr);
}

// Builds a node whose tag differs from the one it is registered under, so the test can tell which
// factory ran.
CChunkNode *CreateReplacement()
{
    return new CTestNode(ChunkTag("REPL"));
}

TEST(ChunkRegistry, LaterRegistrationWins)
{
    const uint32_t tag = ChunkTag("LATE");
    ASSERT_TRUE(CChunkRegistry::Register(tag, CreateTestOther));
    std::unique_ptr<CChunkNode> first(CChunkRegistry::Create(tag));
    EXPECT_EQ(first->GetTag(), ZMODEL_TEST_TAG_OTHER);
    ASSERT_TRUE(CChunkRegistry::Register(tag, CreateReplacement));
    std::unique_ptr<CChunkNode> second(CChunkRegistry::Create(tag));
    EXPECT_EQ(second->GetTag(), ChunkTag("REPL"));
}

TEST(ChunkRegistry, RegistrationsFromStaticInitialisersAreKept)
{
    // The test classes registered themselves during static initialisation.
    EXPECT_TRUE(ZMODEL_TEST_NODES_REGISTERED);
    std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(ZMODEL_TEST_TAG_BASE));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTypeEntry()->Base, CChunkRegistry::GetTypeEntry(nullptr, ZMODEL_TAG_CONT));
}

} // namespace

// Nodes of a class met for the first time on two threads at once share one
// type entry.
TEST(ChunkRegistry, TypeEntriesMadeOnSeveralThreadsAreShared)
{
    // Each thread asks for the same 2000 tags in the same order, so the lists can be compared
    // position by position.
    constexpr int ZMODEL_TEST_THREADS = 4;
    constexpr uint32_t ZMODEL_TEST_TAGS = 2000;
    std::vector<std::vector<CChunkTypeEntry *>> seen(ZMODEL_TEST_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < ZMODEL_TEST_THREADS; ++t)
        threads.emplace_back([&seen, t] {
            // Each thread appends only to its own list, and the outer vector is sized beforehand,
            // so the lists need no lock. The XOR with i gives a different tag each round.
            for (uint32_t i = 0; i < ZMODEL_TEST_TAGS; ++i)
                seen[static_cast<size_t>(t)].push_back(
                    CChunkRegistry::GetTypeEntry(nullptr, ChunkTag("thr0") ^ i));
        });
    // The lists may be read only after all threads have ended.
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 1; t < ZMODEL_TEST_THREADS; ++t)
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]);
}

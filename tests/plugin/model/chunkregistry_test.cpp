#include "chunkregistry.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ChunkRegistry, TagsAreBytesInReadingOrder)
{
    const uint32_t tag = ChunkTag("NODE");
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&tag);
    EXPECT_EQ(bytes[0], 'N');
    EXPECT_EQ(bytes[3], 'E');
    EXPECT_EQ(TagText(kTagEnd), "END ");
}

TEST(ChunkRegistry, TypeEntriesAreShared)
{
    CChunkTypeEntry *cont = CChunkRegistry::GetTypeEntry(nullptr, kTagCont);
    CChunkTypeEntry *node = CChunkRegistry::GetTypeEntry(cont, ChunkTag("NODE"));
    CChunkTypeEntry *first = CChunkRegistry::GetTypeEntry(node, ChunkTag("AAAA"));
    CChunkTypeEntry *second = CChunkRegistry::GetTypeEntry(node, ChunkTag("BBBB"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Base, node);
    EXPECT_EQ(second->Base, node);
    EXPECT_EQ(CChunkRegistry::GetTypeEntry(cont, ChunkTag("NODE")), node);
    EXPECT_EQ(CChunkRegistry::GetTypeEntry(nullptr, kTagCont), cont);
    // The same tag below another base is another entry.
    EXPECT_NE(CChunkRegistry::GetTypeEntry(first, ChunkTag("NODE")), node);
}

TEST(ChunkRegistry, CreateBuildsRegisteredClasses)
{
    std::unique_ptr<CChunkNode> mesh(CChunkRegistry::Create(kTagTestMesh));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTag(), kTagTestMesh);
    EXPECT_EQ(mesh->GetTagAt(1), kTagTestBase);
    EXPECT_EQ(mesh->GetTagAt(2), kTagCont);
    EXPECT_EQ(mesh->GetTagAt(3), 0u);
    EXPECT_TRUE(mesh->HasTag(kTagTestBase));
    EXPECT_FALSE(mesh->HasTag(kTagTestOther));
    EXPECT_EQ(CChunkRegistry::Create(kTagUnknown), nullptr);
}

CChunkNode *CreateReplacement()
{
    return new CTestNode(ChunkTag("REPL"));
}

TEST(ChunkRegistry, LaterRegistrationWins)
{
    const uint32_t tag = ChunkTag("LATE");
    ASSERT_TRUE(CChunkRegistry::Register(tag, CreateTestOther));
    std::unique_ptr<CChunkNode> first(CChunkRegistry::Create(tag));
    EXPECT_EQ(first->GetTag(), kTagTestOther);
    ASSERT_TRUE(CChunkRegistry::Register(tag, CreateReplacement));
    std::unique_ptr<CChunkNode> second(CChunkRegistry::Create(tag));
    EXPECT_EQ(second->GetTag(), ChunkTag("REPL"));
}

TEST(ChunkRegistry, RegistrationsFromStaticInitialisersAreKept)
{
    // The test classes registered themselves during static initialisation.
    EXPECT_TRUE(kTestNodesRegistered);
    std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(kTagTestBase));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTypeEntry()->Base, CChunkRegistry::GetTypeEntry(nullptr, kTagCont));
}

} // namespace

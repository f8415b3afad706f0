// Parameter blocks, the world lock and the resource records.

#include "exportnodes.h"
#include "smtestsupport.h"
#include "worldcontainer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

// Each case starts from a fresh CChunkNode without attachments, so the block compared is the one
// GetExportParams lays out on its first call. Its length depends on the layout: one value for
// Background, two for Mesh, five for Texture.
TEST(ExportParams, BlocksStartWithTheirLayoutsDefaults)
{
    struct Case
    {
        CExportParamsLayout Layout;
        std::vector<int32_t> Block;
    };
    const Case cases[] = {{CExportParamsLayout::Background, {50}},
                          {CExportParamsLayout::Mesh, {0, 0}},
                          {CExportParamsLayout::Texture, {0, 11, 11, 2, 50}}};
    for (const Case &c : cases) {
        CChunkNode object;
        std::vector<int32_t> &block = GetExportParams(object, c.Layout);
        EXPECT_EQ(block, c.Block);
        // The write goes through the returned reference. Reading 3 back shows that the block stays
        // with the object and that a later call does not lay the defaults over it again.
        block[0] = 3;
        EXPECT_EQ(GetExportParams(object, c.Layout)[0], 3) << "the same block the second time";
        ASSERT_NE(object.FindAttachment(ChunkTag("CEPP")), nullptr);
        EXPECT_EQ(object.FindAttachment(ChunkTag("CEPP"))->GetNextSibling(), nullptr);
    }
}

TEST(ExportParams, AttachmentsAreNeverWritten)
{
    CWorldContainer world;
    auto *node = new CChunkNode;
    // The node itself is persistent, so a missing CEPP in the saved file comes from the
    // attachment's own flag and not from its node.
    node->SetPersistent(true);
    world.AddNode(node);
    GetExportParams(*node, CExportParamsLayout::Mesh);
    GetWorldLock(world);
    EXPECT_FALSE(node->FindAttachment(ZEXPORT_TAG_PARAMS)->GetPersistent());
    EXPECT_FALSE(world.FindAttachment(ZEXPORT_TAG_SYNC)->GetPersistent());
    SMTempFolder folder;
    const std::string path = folder.File("params.zntf");
    ASSERT_TRUE(world.SaveWorld(path));
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    EXPECT_EQ(bytes.find("CEPP"), std::string::npos);
    EXPECT_EQ(bytes.find("SYNC"), std::string::npos);
}

TEST(WorldLock, OneLockPerWorldReentrant)
{
    CChunkNode world;
    CMutex *seen[2] = {};
    // Both threads ask a world that has no lock yet, so the first request may race. The two
    // pointers are compared after the joins, when both writes are finished.
    std::thread a([&] { seen[0] = &GetWorldLock(world); });
    std::thread b([&] { seen[1] = &GetWorldLock(world); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    CWorldLockScope outer(world);
    // The same thread takes the lock again while outer still holds it. With a lock that is not
    // reentrant the test would not get past this line.
    CWorldLockScope inner(world);
}

TEST(ResourceRecords, NamesAndLookup)
{
    auto *first = new CResourceInfo;
    EXPECT_EQ(first->GetName(), nullptr);
    EXPECT_EQ(first->GetType(), 0u);
    EXPECT_EQ(first->GetQuality(), 0);
    first->SetName("Skin");
    first->SetType(ZEXPORT_RECORD_TEXTURE);
    auto *second = new CResourceInfo;
    second->SetName("Skin");
    auto *third = new CResourceInfo;
    third->SetName("");
    // An empty name reads back as null, just like a name that was not set.
    EXPECT_EQ(third->GetName(), nullptr);
    third->SetName("Eyes");
    third->SetName(nullptr);
    EXPECT_EQ(third->GetName(), nullptr);

    CTextureInfoList list;
    list.Append(first);
    list.Append(second);
    list.Append(third);
    list.Append(nullptr);
    EXPECT_EQ(list.GetCount(), 3);
    // Two records are called "Skin"; the one appended first is found.
    EXPECT_EQ(list.FindByName("Skin"), first);
    EXPECT_EQ(list.FindByName("skin"), nullptr);
    EXPECT_EQ(list.FindByName(nullptr), nullptr);

    CTextureExtractorBase extractor;
    // The pointer starts out non-null so that the null check at the end shows Extract cleared it.
    CChunkNode *out = reinterpret_cast<CChunkNode *>(&list);
    EXPECT_FALSE(extractor.Accept(nullptr, first));
    EXPECT_FALSE(extractor.Extract(nullptr, first, &out));
    EXPECT_EQ(out, nullptr);
}

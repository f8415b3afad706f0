/*
 * Tests what is written to a file for a world's events and for attached resource files. The world
 * event list writes three chunks in a fixed order: a counter, the property lists of the named
 * nodes and the events; without a world the same three come out with empty content. The resource
 * tests write a file's name, size and bytes into nested chunks, and check that a file which cannot
 * be read gives a size of zero and one warning. The results are taken apart with a chunk walker
 * and field readers, which also show that no bytes are left over.
 */
#include "chunkwalker.h"
#include "event.h"
#include "itemlists.h"
#include "movable.h"
#include "property.h"
#include "resourcechunk.h"
#include "smtestsupport.h"
#include "worldeventlist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

class CRootedWorld : public CEventRegistry
{
  public:
    CRootedWorld() : root(this)
    {
        // Head must come before Jaw, because Jaw is attached to the node found under the name
        // Head.
        for (const char *name : {"Head", "Jaw"}) {
            auto *node = new CMovable;
            node->SetName(name);
            node->AttachTo(name[0] == 'H' ? static_cast<CNamedNode *>(&root) : root.FindByName("Head"));
        }
        // Eye is attached to the root after Jaw exists. A depth-first walk gives Head, Jaw, Eye
        // and a breadth-first one Head, Eye, Jaw, so the written order tells the two apart.
        auto *eye = new CMovable;
        eye->SetName("Eye");
        eye->AttachTo(&root);
    }
    CNamedNode *GetRootNode() const override { return const_cast<CMotionRootNode *>(&root); }
    CMotionRootNode root;
};

std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    // i * 31 alone repeats after 256 bytes. The second term raises the pattern by one per block,
    // so byte 0 is 0 and byte 256 is 1, and a block written twice or left out shows up.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

} // namespace

TEST(WorldEventList, WithoutWorldWritesEmptySections)
{
    CWorldEventListNode node;
    EXPECT_EQ(node.GetTag(), ZANIMATION_TAG_WORLD_EVENTS);
    EXPECT_TRUE(node.GetPersistent());
    EXPECT_EQ(node.GetWritePriority(), 170);
    EXPECT_TRUE(RegisterWorldEventListClass());
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "SMNH");
    ASSERT_EQ(chunks[0].Payload.size(), 4u);
    EXPECT_GE(CFieldReader(chunks[0].Payload).U32(), 1u);
    EXPECT_EQ(chunks[1].Tag, "SMOP");
    EXPECT_TRUE(chunks[1].Payload.empty());
    EXPECT_EQ(chunks[2].Tag, "72ES");
    // Without a world the event chunk still has four zero bytes, while the property chunk before
    // it is entirely empty.
    EXPECT_EQ(chunks[2].Payload, std::vector<uint8_t>(4, 0));
}

TEST(WorldEventList, WritesCounterPropertiesAndEvents)
{
    CRootedWorld world;
    world.CreateEvent();
    CWorldEventListNode node;
    node.World = &world;
    // The id is taken last, after the event and the node exist, since the chunk must hold the last
    // id issued. Creating another object with an id between here and the write would break the
    // comparison.
    const uint32_t issued = NextObjectId();
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { node.Write(s); }));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(CFieldReader(chunks[0].Payload).U32(), issued);

    const auto records = WalkChunks(chunks[1].Payload);
    const std::vector<std::string> order = {"RootNode", "Head", "Jaw", "Eye"};
    ASSERT_EQ(records.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(records[i].Tag, "OPSB");
        CFieldReader r(records[i].Payload);
        EXPECT_EQ(r.String(), order[i]);
        const uint32_t length = r.U32();
        const CNamedNode *named = i == 0 ? world.GetRootNode() : world.root.FindByName(order[i].c_str());
        ASSERT_NE(named, nullptr);
        // The expected items come from writing the node's property list directly, so the test
        // depends on the record's frame of name, length and items and not on the item format.
        const auto items = BytesWritten([&](CChunkStream &s) { WritePropertyList(*named, s); });
        EXPECT_EQ(length, items.size());
        for (uint8_t b : items)
            EXPECT_EQ(r.U8(), b);
        EXPECT_TRUE(r.AtEnd());
    }
    EXPECT_EQ(chunks[2].Payload, BytesWritten([&](CChunkStream &s) { world.WriteEvents(s); }));
    // Four bytes is the size of the chunk without events, so this shows that the created event was
    // really written.
    EXPECT_GT(chunks[2].Payload.size(), 4u);
}

TEST(ResourceFile, EmbedsTheBytesReadAtWriteTime)
{
    SMTempFolder folder;
    std::filesystem::create_directories(folder.Path() / "media");
    // For a copy in blocks of a power of two, 16384 can end exactly on a block, 20000 leaves a
    // partial one and 0 has nothing to copy.
    for (size_t size : {size_t(20000), size_t(16384), size_t(0)}) {
        const std::string path =
            (folder.Path() / "media" / ("logo" + std::to_string(size) + ".bmp")).string();
        const std::vector<uint8_t> bytes = Bytes(size);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the chunk is written from it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        CNamedItemList properties;
        SMRecordingReportSink sink;
        const auto chunks = WalkChunks(
            BytesWritten([&](CChunkStream &s) { WriteResourceFileChunk(s, path.c_str(), properties); }));
        EXPECT_TRUE(sink.Messages.empty());
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "7601");
        const auto inner = WalkChunks(chunks[0].Payload);
        ASSERT_EQ(inner.size(), 2u);
        EXPECT_EQ(inner[0].Tag, "72PS");
        EXPECT_TRUE(inner[0].Payload.empty());
        EXPECT_EQ(inner[1].Tag, "7699");
        CFieldReader r(inner[1].Payload);
        // Only the file name is stored, without the folders of the path.
        EXPECT_EQ(r.String(), "logo" + std::to_string(size) + ".bmp");
        EXPECT_EQ(r.U32(), size);
        std::vector<uint8_t> read;
        for (size_t i = 0; i < size; ++i)
            read.push_back(r.U8());
        EXPECT_EQ(read, bytes);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(ResourceFile, UnreadableFileIsWrittenEmptyWithAWarning)
{
    // Before, the size stored when the file was attached was announced and
    // no bytes followed, so the reader ran into the next chunk.
    for (const char *path : {"C:\\data\\clip.wav", "no-such-readme", "/nonexistent/folder/media/logo.bmp"}) {
        SMRecordingReportSink sink;
        CNamedItemList properties;
        const auto chunks =
            WalkChunks(BytesWritten([&](CChunkStream &s) { WriteResourceFileChunk(s, path, properties); }));
        ASSERT_EQ(chunks.size(), 1u);
        const auto inner = WalkChunks(chunks[0].Payload);
        ASSERT_EQ(inner.size(), 2u);
        CFieldReader r(inner[1].Payload);
        const std::string name = r.String();
        EXPECT_TRUE(name == "clip.wav" || name == "no-such-readme" || name == "logo.bmp") << name;
        EXPECT_EQ(r.U32(), 0u);
        // Nothing follows the zero size, so the announced length and the bytes present agree and a
        // reader finds the next chunk where it expects it.
        EXPECT_TRUE(r.AtEnd());
        ASSERT_EQ(sink.Messages.size(), 1u);
        EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Warning);
    }
}

TEST(ResourceFile, ANamedPipeIsWrittenEmptyWithoutWaiting)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("clip.wav");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    SMRecordingReportSink sink;
    CNamedItemList properties;
    std::vector<CWalkedChunk> chunks;
    // Opening a pipe for reading normally blocks until something opens it for writing. The write
    // therefore runs inside a helper that reports whether it came back, and chunks is declared
    // outside so the result can be checked afterwards.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
        chunks = WalkChunks(
            BytesWritten([&](CChunkStream &s) { WriteResourceFileChunk(s, pipe.c_str(), properties); }));
    }));
    ASSERT_EQ(chunks.size(), 1u);
    const auto inner = WalkChunks(chunks[0].Payload);
    ASSERT_EQ(inner.size(), 2u);
    CFieldReader r(inner[1].Payload);
    EXPECT_EQ(r.String(), "clip.wav");
    EXPECT_EQ(r.U32(), 0u);
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Warning);
}

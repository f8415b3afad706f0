/*
 * Checks a root node as the owner of a tree and as the reader and writer of world files. Most
 * tests build a tree of test nodes, save it, and then either unscramble the file and walk its
 * records or load it into a second root and compare. The others cover what a root keeps beside the
 * tree: the id index, subscriptions, instance counters and progress. Saving must leave the tree's
 * order alone and a failed save must leave no partial file, while a failed load must leave the
 * root empty. Nodes are made with new and belong to the tree once linked, so a test deletes only
 * the ones that are free.
 */
#include "chunkfile.h"
#include "chunkroot.h"
#include "testnodes.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

namespace {

constexpr uint32_t ZMODEL_TEST_WORLD_TAG = ChunkTag("ZNTF");

// The head of one record as it stands in the stream, 13 bytes in the order of these fields.
struct Record
{
    uint32_t Tag;
    // Counts the bytes after the tag and this field, so it includes the parent id and the flags
    // byte as well as the payload.
    uint32_t Length;
    // The number of the parent's record, counted from 1 in writing order; 0 stands for the root.
    uint32_t ParentId;
    // The top bit marks an attachment, and the lower seven bits give the pack method.
    uint8_t Flags;
};

// Splits a logical world stream into its records; the end tag must follow.
std::vector<Record> Records(const std::vector<uint8_t> &logical, bool *endFound = nullptr)
{
    std::vector<Record> records;
    // The first 8 bytes are the stream's header, the world tag and the version.
    size_t offset = 8;
    while (offset + 4 <= logical.size()) {
        const uint32_t tag = GetU32At(logical, offset);
        // The end tag stands alone without a length, so it is tested before a full 13-byte head is
        // asked for.
        if (tag == ZMODEL_TAG_END) {
            // True only if nothing follows the end tag. Without an end tag the value is not
            // touched, so callers start it at false.
            if (endFound)
                *endFound = offset + 4 == logical.size();
            break;
        }
        if (offset + 13 > logical.size())
            break;
        Record r{tag, GetU32At(logical, offset + 4), GetU32At(logical, offset + 8), logical[offset + 12]};
        records.push_back(r);
        // With 20000 stored bytes behind a 4-byte size, Length is 5 + 4 + 20000 = 20009, and a
        // record at offset 8 is followed by the next tag at 8 + 8 + 20009 = 20025.
        offset += 8 + r.Length;
    }
    return records;
}

// The plain files of a folder (the temporary folder also holds the XDG folders).
int PlainFileCount(const std::filesystem::path &folder)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

std::vector<uint8_t> ReadLogical(const std::string &path)
{
    return UnscrambleWorld(SMReadWholeFile(path));
}

// Gives the same bytes on each run. The step of 3 alone would repeat after 256 bytes; the shifted
// term breaks that, as byte 0 is the seed and byte 256 is the seed plus 8.
std::vector<uint8_t> Filled(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 3 + (i >> 5));
    return bytes;
}

TEST(ChunkRoot, EmptyWorldIsTwentyFourBytes)
{
    SMTempFolder folder;
    // A root whose only child is not persistent must write the same 24 bytes as one without
    // children.
    for (bool hiddenChild : {false, true}) {
        CChunkRoot root;
        if (hiddenChild) {
            auto *hidden = new CTestNode;
            hidden->SetPersistent(false);
            root.AddChild(hidden);
        }
        const std::string path = folder.File(hiddenChild ? "hidden.zo" : "empty.zo");
        ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
        const std::vector<unsigned char> bytes = SMReadWholeFile(path);
        ASSERT_EQ(bytes.size(), 24u);
        const std::vector<uint8_t> plain(bytes.begin(), bytes.end());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZNTF0940");
        EXPECT_EQ(GetU32At(plain, 12), 1u);
        // The logical size: 8 header bytes and the 4 bytes of the end tag.
        EXPECT_EQ(GetU32At(plain, 16), 12u);
        // The four bytes after the tag and version are the seed of the keystream.
        uint32_t state = GetU32At(plain, 8);
        const char *end = "END ";
        for (int i = 0; i < 4; ++i) {
            // The state moves on before each byte, so the first scrambled byte already uses the
            // successor of the seed. Only the low byte of the state is mixed in.
            state = CChunkFile::NextKeystreamState(state);
            EXPECT_EQ(bytes[20 + static_cast<size_t>(i)], static_cast<uint8_t>(end[i] ^ (state & 0xFF)));
        }
        EXPECT_EQ(root.GetId(), 0u);
    }
}

TEST(ChunkRoot, TopLevelTreesInPriorityOrderWithoutRelinking)
{
    SMTempFolder folder;
    CChunkRoot root;
    // The two nodes of priority 100 are added first and last, so the test also shows that equal
    // priorities keep their tree order.
    auto *texture = new CTestNode(ChunkTag("TXTR"), 100);
    auto *head = new CTestNode(ChunkTag("HEAD"), 10000);
    auto *material = new CTestNode(ChunkTag("MAT "), 300);
    auto *second = new CTestNode(ChunkTag("TXT2"), 100);
    root.AddChild(texture);
    root.AddChild(head);
    root.AddChild(material);
    root.AddChild(second);
    material->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER));
    const std::string path = folder.File("order.zo");
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    bool endFound = false;
    std::vector<Record> records = Records(ReadLogical(path), &endFound);
    EXPECT_TRUE(endFound);
    ASSERT_EQ(records.size(), 5u);
    std::vector<std::string> tags;
    for (const Record &r : records)
        tags.push_back(TagText(r.Tag));
    EXPECT_EQ(tags, (std::vector<std::string>{"HEAD", "MAT ", "TOTH", "TXTR", "TXT2"}));
    // The attachment belongs to the second record.
    EXPECT_EQ(records[1].ParentId, 0u);
    // HEAD is record 1 and MAT is record 2, and the attachment directly after it names 2 as its
    // parent.
    EXPECT_EQ(records[2].ParentId, 2u);
    EXPECT_EQ(records[2].Flags & 0x80, 0x80);
    EXPECT_EQ(records[1].Flags & 0x80, 0);
    // The tree itself keeps its order.
    EXPECT_EQ(root.GetFirstChild(), texture);
    EXPECT_EQ(texture->GetNextSibling(), head);
    // The number given while writing stays on the node after the save, and follows the writing
    // order: head is the second child but was written first.
    EXPECT_EQ(head->GetId(), 1u);
}

// Each tag has its own counter starting at 0, and a save sets the counters back so that the next
// numbering starts afresh.
TEST(ChunkRoot, InstanceCountersRestartAfterSave)
{
    SMTempFolder folder;
    CChunkRoot root;
    const uint32_t tag = ChunkTag("MATN");
    EXPECT_EQ(root.NextInstanceNumber(tag), 0);
    EXPECT_EQ(root.NextInstanceNumber(tag), 1);
    EXPECT_EQ(root.NextInstanceNumber(tag), 2);
    EXPECT_EQ(root.NextInstanceNumber(ChunkTag("OTHR")), 0);
    ASSERT_TRUE(root.SaveToFile(folder.File("w.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    EXPECT_EQ(root.NextInstanceNumber(tag), 0);
}

TEST(ChunkRoot, IdIndexAndProgress)
{
    CChunkRoot root;
    auto *node = new CTestNode;
    EXPECT_EQ(root.GetById(3), nullptr);
    // Id 3 names nothing, so the link is refused and the node stays free for the calls below.
    EXPECT_FALSE(root.LinkById(node, 3, false));
    EXPECT_TRUE(root.SetIdEntry(0, &root));
    // A free node is entered once it is in the tree.
    EXPECT_FALSE(root.SetIdEntry(5, node));
    EXPECT_EQ(root.GetById(5), nullptr);
    // Id 0 was entered for the root itself above, and the last argument asks for an attachment
    // instead of a child.
    EXPECT_TRUE(root.LinkById(node, 0, true));
    EXPECT_EQ(root.GetFirstAttachment(), node);
    EXPECT_EQ(root.CountNodes(), 0);
    EXPECT_TRUE(root.SetIdEntry(5, node));
    EXPECT_EQ(root.GetById(5), node);
    EXPECT_EQ(root.GetById(11), nullptr);
    EXPECT_EQ(root.GetById(-1), nullptr);
    EXPECT_FALSE(root.SetIdEntry(-1, node));
    // A null node clears the entry.
    EXPECT_TRUE(root.SetIdEntry(5, nullptr));
    EXPECT_EQ(root.GetById(5), nullptr);

    // Total, done and the expected share. A full count stops at 0.99, and 1.0 comes only from a
    // done of -1 with no positive total; a negative done with a positive total gives 0.
    const std::tuple<int32_t, int32_t, double> cases[] = {{0, 0, 0.0},    {0, -1, 1.0},  {10, 5, 0.5},
                                                          {10, 10, 0.99}, {10, -3, 0.0}, {-1, -1, 1.0}};
    for (const auto &[total, done, expected] : cases) {
        root.SetProgress(total, done);
        EXPECT_DOUBLE_EQ(root.GetProgress(), expected) << total << " " << done;
    }
    EXPECT_EQ(root.GetWrittenCount(), 0);
    root.Abort(); // nothing is being written: no effect on the next save
    SMTempFolder folder;
    EXPECT_TRUE(root.SaveToFile(folder.File("w.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
}

// The id index and the subscriptions name only nodes of the root's own
// tree, which tells the root when a node leaves or goes: a node of another
// tree or a free one is refused, and a node has one entry.
TEST(ChunkRoot, IdsAndSubscriptionsNameOnlyNodesOfTheTree)
{
    CChunkRoot root;
    // The sender: subscriptions here are made for message 42 from nodes with this tag.
    auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    root.AddAttachment(talker);
    CChunkRoot elsewhere;
    auto *other = new CTestNode;
    elsewhere.AddChild(other);
    auto *free = new CTestNode;
    for (CTestNode *node : {other, free}) {
        EXPECT_FALSE(root.SetIdEntry(3, node));
        EXPECT_FALSE(root.AddSubscription(42, ZMODEL_TEST_TAG_OTHER, node));
        EXPECT_EQ(root.GetById(3), nullptr);
    }
    // Sent to show that the refused subscription left nothing behind: the other node must not hear
    // it.
    talker->SendMessage(42, 0, 0);
    EXPECT_EQ(other->CountMessages(42), 0);
    // The other tree's entry for its node stays that tree's to clear.
    ASSERT_TRUE(elsewhere.SetIdEntry(3, other));
    // The node is no part of this root's tree, so the call must not reach into the index of the
    // tree that holds it.
    root.ForgetId(other);
    EXPECT_EQ(elsewhere.GetById(3), other);
    delete free;
    // Leaving the tree clears the entry there, so the node can be deleted without the index still
    // naming it.
    other->Detach();
    EXPECT_EQ(elsewhere.GetById(3), nullptr);
    delete other;
    // The root still works with what it holds; nothing names the gone nodes.
    EXPECT_TRUE(talker->SendMessage(42, 0, 0));
    EXPECT_EQ(root.GetById(3), nullptr);

    auto *node = new CTestNode;
    root.AddChild(node);
    ASSERT_TRUE(root.SetIdEntry(7, node));
    // A second id moves the node's entry: 8 now names it and 7 names nothing.
    ASSERT_TRUE(root.SetIdEntry(8, node));
    EXPECT_EQ(root.GetById(7), nullptr);
    EXPECT_EQ(root.GetById(8), node);
    ASSERT_TRUE(root.AddSubscription(42, ZMODEL_TEST_TAG_OTHER, node));
    talker->SendMessage(42, 0, 0);
    EXPECT_EQ(node->CountMessages(42), 1);
    // Detached and deleted while it still had an id and a subscription, so the lookups and the
    // message below would touch a dead node if either had stayed.
    node->Detach();
    delete node;
    EXPECT_EQ(root.GetById(7), nullptr);
    EXPECT_EQ(root.GetById(8), nullptr);
    EXPECT_TRUE(talker->SendMessage(42, 0, 0));
}

// The subscriptions of a node that left a tree wait there for it: that
// root's RemoveSubscriptions leaves them, and they follow the node to the
// tree it joins, after the root it left went.
TEST(ChunkRoot, SubscriptionsWaitingForANodeThatLeftStayItsOwn)
{
    // Held by pointer so that the root can be destroyed before the node that left it.
    auto left = std::make_unique<CChunkRoot>();
    auto *node = new CTestNode;
    auto *staying = new CTestNode;
    left->AddChild(node);
    left->AddChild(staying);
    ASSERT_TRUE(node->Subscribe(42, ZMODEL_TEST_TAG_OTHER));
    ASSERT_TRUE(staying->Subscribe(42, ZMODEL_TEST_TAG_OTHER));
    ASSERT_TRUE(node->Detach());
    // False because the node's subscription no longer counts as one of this root's own; it only
    // waits here for the node.
    EXPECT_FALSE(left->RemoveSubscriptions(node));
    // Takes the staying node with it. The detached one lives on, and its subscription must survive
    // the root.
    left.reset();

    CChunkRoot joined;
    auto *talker = new CTestNode(ZMODEL_TEST_TAG_OTHER);
    joined.AddAttachment(talker);
    // Joining a tree brings the waiting subscription into force, which the single message received
    // below proves.
    joined.AddChild(node);
    talker->SendMessage(42, 0, 0);
    EXPECT_EQ(node->CountMessages(42), 1);
}

// A world of every kind of payload, attachments, nesting and hidden nodes.
void BuildWorld(CChunkRoot &root)
{
    // The children are added in the order 200, 10000, 300, 500, which differs from their priority
    // order, so the writer has to sort them.
    auto *objects = new CTestNode(ZMODEL_TEST_TAG_BASE, 200, {'s', 'c', 'e', 'n', 'e'});
    auto *head = new CTestMeshNode;
    head->SetWritePriority(10000);
    head->Payload = Filled(3000, 1);
    auto *materials = new CTestNode(ZMODEL_TEST_TAG_OTHER, 300, std::vector<uint8_t>(2000, 0));
    // Its priority would place it second, and it has a persistent child, so the test shows that
    // the whole subtree is left out and not just this node.
    auto *hidden = new CTestNode(ZMODEL_TEST_TAG_BASE, 500, {1});
    hidden->SetPersistent(false);
    hidden->AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {2}));
    root.AddChild(objects);
    root.AddChild(head);
    root.AddChild(materials);
    root.AddChild(hidden);

    auto *mesh = new CTestMeshNode;
    // Repeated text, 200 times the same 17 characters, gives a coder that looks back for earlier
    // matches something to find.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "vertex normal uv ";
    mesh->Payload.assign(text.begin(), text.end());
    objects->AddChild(mesh);
    objects->AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {}));
    mesh->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    mesh->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {1, 2, 3}));
    mesh->AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, Filled(700, 5)));
    // An attachment with a child of its own, so that nesting is also tested below attachments.
    mesh->GetFirstAttachment()->AddChild(new CTestMeshNode);
    head->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {4}));
    materials->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {}));
    // Long runs of whole words, which only the word-run coder sees whole.
    std::vector<uint8_t> words;
    // Six words, each written 240 times, make 5760 bytes. The multiplier gives each run its own
    // word: run 0 is all zeros and run 1 repeats the bytes B1 79 37 9E.
    for (uint32_t run = 0; run < 6; ++run)
        for (int i = 0; i < 240; ++i)
            for (int b = 0; b < 4; ++b)
                words.push_back(static_cast<uint8_t>((run * 2654435761u) >> (8 * b)));
    materials->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, words));
}

// The tree the reader should produce: top-level trees in priority order,
// hidden nodes absent.
void BuildExpected(CChunkRoot &expected)
{
    CChunkRoot world;
    BuildWorld(world);
    std::vector<CChunkNode *> order;
    // Detach takes one node away from the list, so the next one becomes the first child and the
    // loop ends when the world is empty.
    while (CChunkNode *node = world.GetFirstChild()) {
        node->Detach();
        // A detached node belongs to nobody, so a hidden one is deleted here together with its
        // child.
        if (node->GetPersistent())
            order.push_back(node);
        else
            delete node;
    }
    // The sort must be stable, as the writer keeps trees of equal priority in tree order.
    std::stable_sort(order.begin(), order.end(), [](CChunkNode *a, CChunkNode *b) {
        return a->GetWritePriority() > b->GetWritePriority();
    });
    // AddChild appends, so the tree ends up as 10000, 300, 200.
    for (CChunkNode *node : order)
        expected.AddChild(node);
}

TEST(ChunkRoot, WorldReadsBackIntoEqualTree)
{
    SMTempFolder folder;
    const std::string path = folder.File("world.zo");
    CChunkRoot written;
    BuildWorld(written);
    ASSERT_TRUE(written.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));

    CChunkRoot read;
    // The load takes the expected world tag and rebuilds the nodes through their registered
    // factories.
    ASSERT_TRUE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
    CChunkRoot expected;
    BuildExpected(expected);
    std::string why;
    EXPECT_TRUE(SameTree(expected.GetFirstChild(), read.GetFirstChild(), why)) << why;
    EXPECT_EQ(read.GetFirstAttachment(), nullptr);
    for (CChunkNode *n = read.GetFirstChild(); n; n = n->GetNextSibling())
        EXPECT_EQ(n->GetParent(), &read);
    auto *first = dynamic_cast<CTestNode *>(read.GetFirstChild());
    ASSERT_NE(first, nullptr);
    // A node is told once that it has been read, not once per record below it.
    EXPECT_EQ(first->CountMessages(ZMODEL_MSG_NODE_READ), 1);

    // Every pack method appears, and the stream ends with the end tag.
    bool endFound = false;
    const std::vector<uint8_t> logical = ReadLogical(path);
    std::vector<Record> records = Records(logical, &endFound);
    EXPECT_TRUE(endFound);
    std::set<int> methods;
    for (const Record &r : records)
        methods.insert(r.Flags & 0x7F);
    // The world must exercise each pack method; otherwise an equal tree would say nothing about
    // the ones left out.
    EXPECT_EQ(methods, (std::set<int>{0, 1, 2, 3}));
    const std::vector<unsigned char> file = SMReadWholeFile(path);
    EXPECT_EQ(GetU32At(logical, 0), ZMODEL_TEST_WORLD_TAG);
    // The file holds a 20-byte plain prefix, whose first 8 bytes are also the logical header, and
    // then the rest of the stream: 20 + size - 8 = size + 12.
    EXPECT_EQ(file.size(), logical.size() + 12);
    EXPECT_EQ(GetU32At(std::vector<uint8_t>(file.begin(), file.begin() + 20), 16), logical.size());
}

TEST(ChunkRoot, EachFileUnscramblesWithItsOwnSeed)
{
    SMTempFolder folder;
    CChunkRoot root;
    BuildWorld(root);
    ASSERT_TRUE(root.SaveToFile(folder.File("a.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    ASSERT_TRUE(root.SaveToFile(folder.File("b.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    const std::vector<unsigned char> a = SMReadWholeFile(folder.File("a.zo"));
    const std::vector<unsigned char> b = SMReadWholeFile(folder.File("b.zo"));
    ASSERT_EQ(a.size(), b.size());
    // The seeds at bytes 8 to 11 differ between the two saves, so the scrambled parts differ
    // although the logical streams are equal.
    EXPECT_FALSE(std::equal(a.begin() + 8, a.begin() + 12, b.begin() + 8));
    EXPECT_NE(a, b);
    EXPECT_EQ(UnscrambleWorld(a), UnscrambleWorld(b));
}

TEST(ChunkRoot, LargeFileKeepsOneBlockAfterPrefix)
{
    SMTempFolder folder;
    CChunkRoot root;
    // Random bytes from a fixed seed do not shrink when packed, so the payload is stored as it is
    // and its place in the stream can be worked out.
    std::mt19937 random(11);
    std::vector<uint8_t> noise(20000);
    for (auto &b : noise)
        b = static_cast<uint8_t>(random());
    root.AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, noise));
    const std::string path = folder.File("large.zo");
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    const std::vector<uint8_t> logical = ReadLogical(path);
    // 8 header bytes, a 13-byte record head, u32 size, the noise, the end tag.
    ASSERT_EQ(logical.size(), 8u + 13 + 4 + noise.size() + 4);
    EXPECT_EQ(SMReadWholeFile(path).size(), logical.size() + 12);
    EXPECT_EQ(logical[20], 0); // stored
    // The payload starts after the header, the record head and the size: 8 + 13 + 4 = 25.
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), logical.begin() + 25));
    EXPECT_EQ(GetU32At(logical, logical.size() - 4), ZMODEL_TAG_END);
}

// Blocks in its payload writer until the test lets it go.
class CGateNode : public CTestNode
{
  public:
    // Priority -1 puts the gate between the nodes of priority 10 and -2 that the abort test adds.
    CGateNode() : CTestNode(ZMODEL_TEST_TAG_BASE, -1, {1, 2, 3}) {}
    // Runs on the writing thread. It announces that it was entered, then waits; the wait gives up
    // the mutex, so the test can take it to set Released.
    bool Write(CChunkStream &stream) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Entered = true;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Released; });
        return CTestNode::Write(stream);
    }
    // Guards both flags. It is public because the test locks it from its own thread.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Entered = false;
    bool Released = false;
};

TEST(ChunkRoot, AbortFromAnotherThreadStopsTheWriteAndKeepsTheOldFile)
{
    SMTempFolder folder;
    const std::string path = folder.File("aborted.zo");
    CChunkRoot old;
    old.AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {7, 7}));
    ASSERT_TRUE(old.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    const std::vector<unsigned char> before = SMReadWholeFile(path);

    CChunkRoot root;
    // Written before the gate, so a part of the new world has already gone through the writer when
    // the abort comes.
    root.AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 10, Filled(9000, 3)));
    auto *gate = new CGateNode;
    root.AddChild(gate);
    root.AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, -2, {5}));

    // Starts as true so that a false at the end can only come from the save. It is read only after
    // join.
    bool result = true;
    std::thread writer([&] { result = root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG); });
    {
        // Waits until the writer stands in the gate, so the abort is sure to fall in the middle of
        // a save and not before or after it.
        std::unique_lock<std::mutex> lock(gate->Mutex);
        gate->Changed.wait(lock, [&] { return gate->Entered; });
    }
    EXPECT_EQ(root.GetWrittenCount(), 3); // the root, the first node and the gate
    // Must come before the gate is released, or the writer could finish the save first.
    root.Abort();
    {
        std::lock_guard<std::mutex> lock(gate->Mutex);
        // Stays true, so the gate lets the later save of the same root pass without waiting.
        gate->Released = true;
    }
    gate->Changed.notify_all();
    writer.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(root.GetWrittenCount(), 0);

    // The cancelled save leaves the old world and no partial file behind.
    EXPECT_EQ(SMReadWholeFile(path), before);
    // Only the old world is left; a leftover temporary file would raise the count to 2.
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
    CChunkRoot read;
    EXPECT_TRUE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));

    // The next save starts afresh.
    EXPECT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    CChunkRoot again;
    EXPECT_TRUE(again.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
}

// Packed payloads that end early are damaged records, not short payloads.
TEST(ChunkRoot, WorldsWithShortPackedDataAreRefused)
{
    for (const char *name : {"world/lzss-cut-in-literals.zo", "world/wordrun-cut-short.zo"}) {
        CChunkRoot read;
        EXPECT_FALSE(read.LoadFromFile(SMFixturePath(name), ZMODEL_TEST_WORLD_TAG)) << name;
        EXPECT_EQ(read.GetFirstChild(), nullptr) << name;
    }
    // The same node with whole packed data loads.
    SMTempFolder folder;
    const std::string path = folder.File("whole.zo");
    CChunkRoot root;
    auto *node = new CProgressiveNode;
    node->Payload = Filled(3000, 4);
    root.AddChild(node);
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    // Makes sure that the payload was really packed; a stored one would load without passing
    // through the decoder.
    ASSERT_NE(Records(ReadLogical(path)).at(0).Flags & 0x7F, 0);
    CChunkRoot read;
    ASSERT_TRUE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
    auto *loaded = dynamic_cast<CProgressiveNode *>(read.GetFirstChild());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Payload, node->Payload);
}

TEST(ChunkRoot, UncreatableFileFails)
{
    SMTempFolder folder;
    CChunkRoot root;
    root.AddChild(new CTestNode);
    EXPECT_FALSE(
        root.SaveToFile(folder.File("missing/folder/w.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    // Here the target name itself is taken by a folder, which the failed save must leave in place.
    std::filesystem::create_directory(folder.File("folder.zo"));
    EXPECT_FALSE(root.SaveToFile(folder.File("folder.zo"), ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("folder.zo")));
}

TEST(ChunkRoot, ShortWritesFail)
{
    SMTempFolder folder;
    const std::string path = folder.File("big.zo");
    CChunkRoot root;
    std::mt19937 random(5);
    // Noise that cannot be packed below the limit; a regular pattern might shrink enough to fit.
    std::vector<uint8_t> noise(200000);
    for (auto &b : noise)
        b = static_cast<uint8_t>(random());
    root.AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, noise));

    bool result;
    {
        // The disk fills up after 64 KB.
        SMFileSizeLimit limit(65536);
        result = root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG);
    }

    EXPECT_FALSE(result);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Neither the target nor a temporary file may stay behind after the failed write.
    EXPECT_EQ(PlainFileCount(folder.Path()), 0);
}

TEST(ChunkRoot, UnknownRecordsAreSkippedWithTheirSubtrees)
{
    SMTempFolder folder;
    const std::string path = folder.File("unknown.zo");
    CChunkRoot root;
    // Priority 50 puts the unknown record before the known one, so the reader has to get past it
    // and its two followers first.
    auto *unknown = new CTestNode(ZMODEL_TEST_TAG_UNKNOWN, 50, Filled(100, 1));
    unknown->AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {1}));
    unknown->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {2}));
    root.AddChild(unknown);
    auto *known = new CTestNode(ZMODEL_TEST_TAG_BASE, 0, {3});
    // The skipped records still count: the unknown tree takes numbers 1 to 3, so this node's
    // parent is record 4.
    known->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, {4}));
    root.AddChild(known);
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));

    CChunkRoot read;
    ASSERT_TRUE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
    auto *first = dynamic_cast<CTestNode *>(read.GetFirstChild());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Payload, std::vector<uint8_t>{3});
    EXPECT_EQ(first->GetNextSibling(), nullptr);
    auto *child = dynamic_cast<CTestNode *>(first->GetFirstChild());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Payload, std::vector<uint8_t>{4});
}

TEST(ChunkRoot, WrongTagOrMissingFileFails)
{
    SMTempFolder folder;
    const std::string path = folder.File("w.zo");
    CChunkRoot root;
    root.AddChild(new CTestNode);
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    // The same root is used for all four loads: the two failures must leave it empty, or the third
    // could not succeed.
    CChunkRoot read;
    EXPECT_FALSE(read.LoadFromFile(path, ChunkTag("ABCD")));
    EXPECT_FALSE(read.LoadFromFile(folder.File("none.zo"), ZMODEL_TEST_WORLD_TAG));
    EXPECT_TRUE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
    // A root that already holds a tree is left alone.
    EXPECT_FALSE(read.LoadFromFile(path, ZMODEL_TEST_WORLD_TAG));
    EXPECT_NE(read.GetFirstChild(), nullptr);
}

TEST(ChunkRoot, DamagedWorldsFailCleanly)
{
    SMTempFolder folder;
    const std::string path = folder.File("source.zo");
    // A small world with every pack method keeps the sweep quick.
    CChunkRoot root;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "vertex normal ";
    auto *top = new CTestMeshNode;
    top->Payload.assign(text.begin(), text.end());
    // A run of equal bytes, like the repeated text above and the repeated words below, is there to
    // bring out one of the pack methods.
    top->AddAttachment(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, std::vector<uint8_t>(120, 0)));
    top->AddChild(new CTestNode(ZMODEL_TEST_TAG_BASE, 0, Filled(40, 2)));
    std::vector<uint8_t> words;
    for (uint32_t run = 0; run < 3; ++run)
        for (int i = 0; i < 30; ++i)
            for (int b = 0; b < 4; ++b)
                words.push_back(static_cast<uint8_t>((run * 2654435761u) >> (8 * b)));
    top->GetFirstChild()->AddChild(new CTestNode(ZMODEL_TEST_TAG_OTHER, 0, words));
    root.AddChild(top);
    // An unregistered tag, so the sweep also damages a record that the reader skips.
    root.AddChild(new CTestNode(ZMODEL_TEST_TAG_UNKNOWN, 0, {1, 2, 3}));
    ASSERT_TRUE(root.SaveToFile(path, ZMODEL_VERSION_0940, ZMODEL_TEST_WORLD_TAG));
    const std::vector<unsigned char> good = SMReadWholeFile(path);
    ASSERT_GT(good.size(), 100u);
    std::set<int> methods;
    for (const Record &r : Records(UnscrambleWorld(good)))
        methods.insert(r.Flags & 0x7F);
    EXPECT_EQ(methods.size(), 4u);
    const std::string damaged = folder.File("damaged.zo");

    // Every truncation fails.
    for (size_t size = 0; size < good.size(); ++size) {
        ASSERT_TRUE(SMWriteWholeFile(damaged, std::vector<unsigned char>(good.begin(), good.begin() + size)));
        CChunkRoot read;
        EXPECT_FALSE(read.LoadFromFile(damaged, ZMODEL_TEST_WORLD_TAG)) << size;
        EXPECT_EQ(read.GetFirstChild(), nullptr);
    }
    // Byte flips anywhere either load or fail; none may crash, hang or leak.
    // Flips in the scrambled part are made on the logical stream.
    std::mt19937 random(99);
    int failures = 0;
    for (size_t offset = 0; offset < good.size(); ++offset) {
        // Two flips for each byte: the lowest bit, and a mask from 1 to 255. The mask is never 0,
        // so the byte always changes, and the fixed seed repeats the same masks on each run.
        for (uint8_t mask : {uint8_t{0x01}, static_cast<uint8_t>(1 + random() % 255)}) {
            std::vector<unsigned char> bytes = good;
            // The scrambling is an XOR, so a flip behind the 20-byte prefix flips the same bits of
            // the logical stream, while a flip in the seed spoils everything after the prefix.
            bytes[offset] ^= mask;
            ASSERT_TRUE(SMWriteWholeFile(damaged, bytes));
            CChunkRoot read;
            // A flip inside a payload may still load, as another value is just as valid; what
            // counts is that a refused file leaves no nodes in the root.
            if (!read.LoadFromFile(damaged, ZMODEL_TEST_WORLD_TAG)) {
                ++failures;
                EXPECT_EQ(read.GetFirstChild(), nullptr);
            }
        }
    }
    EXPECT_GT(failures, 0);
    // Flips of the plain header always fail.
    for (size_t offset : {0, 3, 12, 16, 19}) {
        std::vector<unsigned char> bytes = good;
        bytes[offset] ^= 0x10;
        ASSERT_TRUE(SMWriteWholeFile(damaged, bytes));
        CChunkRoot read;
        EXPECT_FALSE(read.LoadFromFile(damaged, ZMODEL_TEST_WORLD_TAG)) << offset;
    }
}

} // namespace

// Every file the plug-in writes (the world file, WAVE sinks and headerless
// PCM sinks) is saved whole or not at all: cancelled saves, saves racing to
// one path, read-only targets and symbolic links, one table of writers.
#include "chunknode.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "smtestsupport.h"
#include "wavefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t SINK_TEST_WORLD_TAG = ChunkTag("ZNTF");
constexpr uint32_t SINK_TEST_NODE_TAG = ChunkTag("SNKT");

// A node whose payload is its bytes; with Cancel set, writing it cancels the
// save it belongs to, as the export dialog's cancel button does.
class CSinkTestNode : public CChunkNode
{
  public:
    CSinkTestNode()
    {
        AddTag(SINK_TEST_NODE_TAG);
        SetPersistent(true);
    }
    // The abort comes before the payload, while the save is already running. The bytes are still
    // written afterwards, so it is up to the root to turn the save into a failure.
    bool Write(CChunkStream &stream) override
    {
        if (Cancel)
            GetRoot()->Abort();
        stream.WriteULong(static_cast<uint32_t>(Bytes.size()));
        stream.WriteBytes(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        return stream.GetError() == 0;
    }
    bool Read(CChunkStream &stream) override
    {
        uint32_t size = 0;
        // The length is bounded before the resize, so a damaged count fails here instead of asking
        // for a huge buffer. The payloads of these tests have at most 5000 bytes.
        if (!stream.ReadULong(size) || size > 1000000)
            return false;
        Bytes.resize(size);
        return stream.ReadBytes(Bytes.data(), static_cast<int32_t>(size)) == static_cast<int32_t>(size);
    }
    std::vector<uint8_t> Bytes;
    bool Cancel = false;
};

// Registered during static initialisation, before a test runs, so that loading can create the node
// from its tag. The cast gives the lambda the base pointer as its return type.
const bool SINK_TEST_REGISTERED =
    CChunkRegistry::Register(SINK_TEST_NODE_TAG, [] { return static_cast<CChunkNode *>(new CSinkTestNode); });

// Variants differ in length and in bytes: 0 has 3000 bytes stepping by 3, 1 has 4000 stepping by
// 4, 2 has 5000 stepping by 5. A truncated or mixed file therefore equals none of them.
std::vector<uint8_t> Content(int variant)
{
    std::vector<uint8_t> bytes(3000 + 1000 * static_cast<size_t>(variant));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * (variant + 3) + variant);
    return bytes;
}

// Builds a world with one node and saves it. The node is handed to the root by AddChild and is not
// deleted here.
bool SaveWorld(const std::string &path, int variant, bool cancel)
{
    CChunkRoot root;
    auto *node = new CSinkTestNode;
    node->Bytes = Content(variant);
    node->Cancel = cancel;
    root.AddChild(node);
    return root.SaveToFile(path, ZMODEL_VERSION_0940, SINK_TEST_WORLD_TAG);
}

// The payload is copied out because the node is reached through the local root, which ends with
// this function. A missing first child and one of another type both fail at the cast.
bool LoadWorld(const std::string &path, std::vector<uint8_t> &bytes)
{
    CChunkRoot root;
    if (!root.LoadFromFile(path, SINK_TEST_WORLD_TAG))
        return false;
    auto *node = dynamic_cast<CSinkTestNode *>(root.GetFirstChild());
    if (node == nullptr)
        return false;
    bytes = node->Bytes;
    return true;
}

// A sink of either file backing writes the bytes in pieces; a cancelled one
// is dropped half-way.
bool SaveSound(uint8_t backing, const std::string &path, int variant, bool cancel)
{
    SoundFormat format{1, 8000, 16, 0};
    // Starts as a failure, so the sink counts as open only if the constructor clears it.
    uint8_t error = 1;
    CWaveFile sink(path.c_str(), true, &error, &format, backing);
    if (error != 0)
        return false;
    const std::vector<uint8_t> bytes = Content(variant);
    const size_t half = bytes.size() / 2;
    if (!sink.Write(bytes.data(), static_cast<uint32_t>(half)))
        return false;
    // By now the first half (1500, 2000 or 2500 bytes) has been accepted, so Discard has something
    // to drop. Returning false makes a cancelled sound save look like a cancelled world save to
    // the tests.
    if (cancel) {
        sink.Discard();
        return false;
    }
    // Close is part of the verdict: a save counts only when the second half was written and the
    // sink closed without error. After a failed write Close is not called.
    return sink.Write(bytes.data() + half, static_cast<uint32_t>(bytes.size() - half)) && sink.Close();
}

bool LoadSound(uint8_t backing, const std::string &path, std::vector<uint8_t> &bytes)
{
    SoundFormat format{1, 8000, 16, 0};
    uint8_t error = 1;
    CWaveFile source(path.c_str(), false, &error, &format, backing);
    if (error != 0)
        return false;
    bytes.clear();
    uint8_t piece[4096];
    uint32_t count = 0;
    // Reads until the source reports no more. The largest content, 5000 bytes, does not fit one
    // 4096-byte piece, so the loop is really exercised.
    while (source.Read(piece, sizeof piece, &count, false))
        bytes.insert(bytes.end(), piece, piece + count);
    return true;
}

// One way of writing files, as a pair of functions. A new writer gets all tests below by adding a
// row to WRITERS, provided its Save returns false for a cancelled save and its Load gives back
// exactly the payload.
struct Writer
{
    const char *Name;
    bool (*Save)(const std::string &path, int variant, bool cancel);
    bool (*Load)(const std::string &path, std::vector<uint8_t> &bytes);
};

// The lambdas only bind the backing. They capture nothing, which lets them convert to the plain
// function pointers of Writer.
const Writer WRITERS[] = {
    {"World", SaveWorld, LoadWorld},
    {"Wave", [](const std::string &p, int v, bool c) { return SaveSound(WAVE_BACKING_FILE, p, v, c); },
     [](const std::string &p, std::vector<uint8_t> &b) { return LoadSound(WAVE_BACKING_FILE, p, b); }},
    {"RawPcm", [](const std::string &p, int v, bool c) { return SaveSound(WAVE_BACKING_RAW, p, v, c); },
     [](const std::string &p, std::vector<uint8_t> &b) { return LoadSound(WAVE_BACKING_RAW, p, b); }},
};

// The plain files of a folder (the temporary folder also holds the XDG folders).
int PlainFileCount(const std::filesystem::path &folder)
{
    int count = 0;
    // Does not descend into subfolders. A temporary file left beside the target would raise the
    // count, which is how the tests notice incomplete clean-up.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// Each test runs once per row of WRITERS, on a fixture of its own and so in its own folder.
class FileSinks : public testing::TestWithParam<Writer>
{
  protected:
    // True when path holds the complete content of the variant.
    bool Holds(const std::string &path, int variant)
    {
        std::vector<uint8_t> bytes;
        return GetParam().Load(path, bytes) && bytes == Content(variant);
    }
    SMTempFolder FFolder;
};

} // namespace

TEST_P(FileSinks, CancelledSaveKeepsTheOldFile)
{
    ASSERT_TRUE(SINK_TEST_REGISTERED);
    const std::string path = FFolder.File("target");
    ASSERT_TRUE(GetParam().Save(path, 0, false));
    // The cancelled save carries variant 1, so any of its bytes reaching the target would break
    // the comparison with variant 0.
    EXPECT_FALSE(GetParam().Save(path, 1, true));
    EXPECT_TRUE(Holds(path, 0));
    EXPECT_EQ(PlainFileCount(FFolder.Path()), 1);
    // A cancelled first save leaves nothing.
    EXPECT_FALSE(GetParam().Save(FFolder.File("new"), 1, true));
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("new")));
    EXPECT_EQ(PlainFileCount(FFolder.Path()), 1);
}

// Two threads save different variants to one path. Both must report success, and whichever
// replaces the target last wins; which one that is stays open.
TEST_P(FileSinks, ConcurrentSavesToOnePathLeaveOneWholeFile)
{
    const std::string path = FFolder.File("target");
    for (int round = 0; round < 8; ++round) {
        bool first = false, second = false;
        std::thread a([&] { first = GetParam().Save(path, 1, false); });
        std::thread b([&] { second = GetParam().Save(path, 2, false); });
        // Both threads are joined before the flags are read, so the results need no lock.
        a.join();
        b.join();
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        // Since the variants share neither length nor pattern, a blend of both saves would match
        // neither.
        EXPECT_TRUE(Holds(path, 1) || Holds(path, 2)) << round;
        EXPECT_EQ(PlainFileCount(FFolder.Path()), 1);
    }
}

// On POSIX, replacing a file by rename needs write permission on the folder, not on the file. A
// writer that works that way has to look at the target's own mode to refuse here.
TEST_P(FileSinks, ReadOnlyTargetIsRefused)
{
    const std::string path = FFolder.File("locked");
    ASSERT_TRUE(GetParam().Save(path, 0, false));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(GetParam().Save(path, 1, false));
    EXPECT_TRUE(Holds(path, 0));
    EXPECT_EQ(PlainFileCount(FFolder.Path()), 1);
}

TEST_P(FileSinks, SymbolicLinkTargetIsReplacedBehindTheLink)
{
    std::filesystem::create_directory(FFolder.File("real"));
    const std::string real = FFolder.File("real/target");
    const std::string link = FFolder.File("link");
    ASSERT_TRUE(GetParam().Save(real, 0, false));
    // A mode unlike the usual 0644 default, so that the check below can tell a kept mode from a
    // fresh one.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The link text is relative and is resolved from the folder that holds the link.
    std::filesystem::create_symlink("real/target", link);
    ASSERT_TRUE(GetParam().Save(link, 1, false));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(Holds(real, 1));
    struct stat info;
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(PlainFileCount(FFolder.File("real")), 1);
}

// The row names become part of the test names, where googletest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Writers, FileSinks, testing::ValuesIn(WRITERS),
                         [](const testing::TestParamInfo<Writer> &info) {
                             return std::string(info.param.Name);
                         });

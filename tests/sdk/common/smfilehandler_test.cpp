/*
 * Checks how SMFileHandler turns whole-file operations into stream calls, and how a save reaches
 * the disk. Small handlers supply the capability bits, the bytes and the result code, while the
 * base class opens the files and picks the error. The save tests share one pattern: put an old
 * file in a temporary folder, save over it, then compare its content and count the files left. A
 * save that fails must leave the old bytes and no extra file; one that succeeds must leave just
 * the new bytes under the name.
 */
#include "smfilehandler.h"
#include "smstream.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Overrides nothing but the capabilities, so a file operation that gets as far as a stream ends in
// the base class's SM_ERROR_INTERNAL. That code thus tells the tests that the file was opened and
// the stream method was reached.
class BareHandler : public SMFileHandler
{
  public:
    explicit BareHandler(uint32_t capabilities) : FCapabilities(capabilities) {}
    uint32_t GetCapabilities() override { return FCapabilities; }
    uint32_t FCapabilities;
};

// Writes its bytes and then answers the given result.
class WritingHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override { return 2; }
    const char *GetExtension(int32_t index) override { return index == 0 ? ".cob" : ".scn"; }
    const char *GetDescription() override { return "Caligari Object/Scene"; }
    uint32_t GetCapabilities() override { return SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM; }
    int SaveToStream(SMStream *stream, void *) override
    {
        // The outcome of the write is not passed on: FResult is answered even when the bytes did
        // not reach the disk. The full-disk test relies on this, as SaveToFile must then find the
        // failure by itself.
        WriteBytes(stream, FBytes.data(), static_cast<int32_t>(FBytes.size()));
        return FResult;
    }
    int LoadFromStream(SMStream *stream, void *object) override
    {
        // The object must be a byte vector. Bytes are appended, so a caller that compares the
        // content has to start with an empty one.
        auto *bytes = static_cast<std::vector<unsigned char> *>(object);
        unsigned char byte;
        while (stream->Read(&byte, 1) == 1)
            bytes->push_back(byte);
        return SM_OK;
    }
    // Copied from an array: GCC 12 at -O2 takes a brace list here for uninitialised bytes.
    static constexpr unsigned char DEFAULT_BYTES[] = {'n', 'e', 'w'};
    std::vector<unsigned char> FBytes{std::begin(DEFAULT_BYTES), std::end(DEFAULT_BYTES)};
    // Set to an error by a test to act out a save that fails after its bytes were written.
    int FResult = SM_OK;
};

// The plain files of a folder (the temporary folder also holds the XDG folders).
std::vector<std::string> FolderContents(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(FileHandler, ErrorTexts)
{
    struct Case
    {
        int Code;
        const char *Text;
    };
    // The codes run from -101 to -112, with 1 for success. The last four rows lie just outside
    // these values, at 0, -100, -113 and 2, and must give the fallback text.
    const Case cases[] = {
        {1, "Ok"},
        {-101, "Error opening file"},
        {-102, "File not recognised"},
        {-103, "Error reading from file"},
        {-104, "Out of memory"},
        {-105, "File contains invalid or corrupt data"},
        {-106, "Format/Sub-type not supported"},
        {-107, "Internal Error"},
        {-108, "Unexpected end of file"},
        {-109, "Error creating file"},
        {-110, "Write failed"},
        {-111, "Anonymous Error/Identification failure"},
        {-112, "Validation failed (CRC/Checksum failure)"},
        {0, "Unknown Error"},
        {-100, "Unknown Error"},
        {-113, "Unknown Error"},
        {2, "Unknown Error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(SMFileHandler::GetErrorText(c.Code).c_str(), c.Text) << c.Code;
}

TEST(FileHandler, BaseBehaviours)
{
    SMFileHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 0);
    // With no extensions, index 0 is already out of range and must give an empty text, not a null
    // pointer.
    EXPECT_STREQ(handler.GetExtension(0), "");
    EXPECT_STREQ(handler.GetDescription(), "");
    EXPECT_EQ(handler.GetCapabilities(), 0u);
    EXPECT_EQ(handler.GetSubType(), 0);
    SMStream stream;
    EXPECT_EQ(handler.IdentifyStream(&stream), SM_ERROR_INTERNAL);
    EXPECT_EQ(handler.LoadFromStream(&stream, nullptr), SM_ERROR_INTERNAL);
    EXPECT_EQ(handler.SaveToStream(&stream, nullptr), SM_ERROR_INTERNAL);
    EXPECT_STREQ(handler.GetFilterPattern().c_str(), "");
}

TEST(FileHandler, FilterPatternAndEntry)
{
    WritingHandler handler;
    EXPECT_STREQ(handler.GetFilterPattern().c_str(), "*.cob;*.scn");
    EXPECT_STREQ(handler.GetFilterEntry().c_str(), "Caligari Object/Scene (*.cob;*.scn)");
}

TEST(FileHandler, FileOperationsGoThroughStreamsOnlyWithTheStreamBit)
{
    SMTempFolder temp;
    std::string existing = temp.File("there.bin");
    std::string missing = temp.File("missing.bin");
    ASSERT_TRUE(SMWriteWholeFile(existing, {1, 2, 3}));

    // Load and save bits alone are not enough: without SMCAP_STREAM the file methods must refuse
    // before touching the disk, so the missing file must not appear.
    BareHandler without(SMCAP_LOAD | SMCAP_SAVE);
    EXPECT_EQ(without.IdentifyFile(existing.c_str()), SM_ERROR_IDENTIFICATION);
    EXPECT_EQ(without.LoadFromFile(existing.c_str(), nullptr), SM_ERROR_IDENTIFICATION);
    EXPECT_EQ(without.SaveToFile(missing.c_str(), nullptr), SM_ERROR_IDENTIFICATION);
    EXPECT_FALSE(std::filesystem::exists(missing));

    // The stream bit alone opens the way. An existing file gives the base method's
    // SM_ERROR_INTERNAL, a missing one SM_ERROR_OPEN, which shows that the open comes first.
    BareHandler with(SMCAP_STREAM);
    EXPECT_EQ(with.IdentifyFile(existing.c_str()), SM_ERROR_INTERNAL);
    EXPECT_EQ(with.LoadFromFile(existing.c_str(), nullptr), SM_ERROR_INTERNAL);
    EXPECT_EQ(with.IdentifyFile(missing.c_str()), SM_ERROR_OPEN);
    EXPECT_EQ(with.LoadFromFile(missing.c_str(), nullptr), SM_ERROR_OPEN);
    EXPECT_EQ(with.SaveToFile(existing.c_str(), nullptr), SM_ERROR_INTERNAL);
    // The failed save above was aimed at this file, so its three bytes must have survived.
    EXPECT_EQ(SMReadWholeFile(existing), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(FileHandler, SaveReplacesTheFileOnlyOnSuccess)
{
    SMTempFolder temp;
    std::string name = temp.File("model.cob");
    ASSERT_TRUE(SMWriteWholeFile(name, {'o', 'l', 'd'}));
    // Mode 0640 differs from the common defaults 0600 and 0644, so a replacement that took on a
    // default mode would show.
    chmod(name.c_str(), 0640);

    WritingHandler handler;
    // The handler still writes "new" before it answers the error, so "old" can survive only if
    // those bytes went elsewhere.
    handler.FResult = SM_ERROR_WRITE;
    EXPECT_EQ(handler.SaveToFile(name.c_str(), nullptr), SM_ERROR_WRITE);
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderContents(temp.Path()).size(), 1u) << "no temporary file is left behind";

    handler.FResult = SM_OK;
    EXPECT_EQ(handler.SaveToFile(name.c_str(), nullptr), SM_OK);
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'n', 'e', 'w'}));
    EXPECT_EQ(FolderContents(temp.Path()).size(), 1u);
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";

    std::vector<unsigned char> loaded;
    EXPECT_EQ(handler.LoadFromFile(name.c_str(), &loaded), SM_OK);
    EXPECT_EQ(loaded, (std::vector<unsigned char>{'n', 'e', 'w'}));

    // Nothing exists under this name, so the save has no old file whose permissions it could take
    // over.
    std::string fresh = temp.File("fresh.cob");
    EXPECT_EQ(handler.SaveToFile(fresh.c_str(), nullptr), SM_OK);
    EXPECT_EQ(SMReadWholeFile(fresh), (std::vector<unsigned char>{'n', 'e', 'w'}));
}

TEST(FileHandler, SaveIntoAMissingFolderFailsToCreate)
{
    SMTempFolder temp;
    WritingHandler handler;
    // The parent folders do not exist and must not be made by the save; null and empty names give
    // the same code.
    std::string name = temp.File("no/such/folder/x.cob");
    EXPECT_EQ(handler.SaveToFile(name.c_str(), nullptr), SM_ERROR_CREATE);
    EXPECT_EQ(handler.SaveToFile(nullptr, nullptr), SM_ERROR_CREATE);
    EXPECT_EQ(handler.SaveToFile("", nullptr), SM_ERROR_CREATE);
}

TEST(FileHandler, SaveToAFullDiskReportsAWriteErrorAndKeepsTheOldFile)
{
    SMTempFolder temp;
    std::string name = temp.File("full.cob");
    ASSERT_TRUE(SMWriteWholeFile(name, {'o', 'l', 'd'}));
    WritingHandler handler;
    // 100,000 bytes are far above the limit of 1,000 set below, so the write cannot complete.
    handler.FBytes.assign(100000, 'x');
    int result;
    {
        // The inner scope confines the limit to the save, so the checks after it run without one.
        SMFileSizeLimit full(1000);
        result = handler.SaveToFile(name.c_str(), nullptr);
    }
    // The handler itself answered SM_OK here, so this code comes from the saving side.
    EXPECT_EQ(result, SM_ERROR_WRITE);
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderContents(temp.Path()).size(), 1u) << "the temporary file is removed";
}

TEST(FileHandler, APipeIsNeitherWrittenNorReplaced)
{
    SMTempFolder temp;
    std::string name = temp.File("pipe.cob");
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    // Held open for reading, so that a save that opened it would not wait.
    int reader = open(name.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WritingHandler handler;
    EXPECT_EQ(handler.SaveToFile(name.c_str(), nullptr), SM_ERROR_CREATE);
    unsigned char bytes[8] = {};
    // An empty pipe opened without blocking, and held open for writing by this same descriptor,
    // gives -1. Had the save written to it, the read would return 3 for "new".
    EXPECT_EQ(read(reader, bytes, sizeof bytes), -1);
    close(reader);
    struct stat info;
    // lstat looks at the name itself, so a regular file put in the pipe's place would be seen.
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(FolderContents(temp.Path()).empty()) << "no temporary file beside a pipe";
}

TEST(FileHandler, SaveThroughALinkReplacesTheFileItPointsTo)
{
    SMTempFolder temp;
    std::string real = temp.File("real.cob");
    std::string link = temp.File("link.cob");
    ASSERT_TRUE(SMWriteWholeFile(real, {'o', 'l', 'd'}));
    std::filesystem::create_symlink(real, link);
    WritingHandler handler;
    EXPECT_EQ(handler.SaveToFile(link.c_str(), nullptr), SM_OK);
    // Renaming a temporary file onto the link's own name would destroy the link and leave real.cob
    // old, so the target has to be resolved first.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(SMReadWholeFile(real), (std::vector<unsigned char>{'n', 'e', 'w'}));
}

TEST(FileHandler, WritersByNameSaveThroughATemporaryFile)
{
    SMTempFolder temp;
    std::string name = temp.File("scene.3ds");
    ASSERT_TRUE(SMWriteWholeFile(name, {'o', 'l', 'd'}));
    std::string seen;
    // Notes the path it was handed and leaves partial content there before failing, so the test
    // can tell that neither the original nor the folder was affected.
    auto writeThenFail = [&](const char *temporary) {
        seen = temporary;
        SMWriteWholeFile(temporary, {'p', 'a', 'r', 't'});
        return SM_ERROR_WRITE;
    };
    EXPECT_EQ(SMSaveThroughTemporaryFile(name.c_str(), writeThenFail), SM_ERROR_WRITE);
    EXPECT_NE(seen, name);
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderContents(temp.Path()).size(), 1u);

    auto write = [](const char *temporary) {
        return SMWriteWholeFile(temporary, {'n', 'e', 'w'}) ? SM_OK : SM_ERROR_WRITE;
    };
    EXPECT_EQ(SMSaveThroughTemporaryFile(name.c_str(), write), SM_OK);
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'n', 'e', 'w'}));
    EXPECT_EQ(FolderContents(temp.Path()).size(), 1u);

    // A read-only file is not replaced, also for a user who may write anything.
    std::string locked = temp.File("locked.3ds");
    ASSERT_TRUE(SMWriteWholeFile(locked, {'x'}));
    // Replacing a file by rename needs write permission on the folder, not on the file, so the
    // file's own mode has to be checked separately. The writer used here would succeed if it were
    // called.
    chmod(locked.c_str(), 0444);
    EXPECT_EQ(SMSaveThroughTemporaryFile(locked.c_str(), write), SM_ERROR_CREATE);
    EXPECT_EQ(SMReadWholeFile(locked), (std::vector<unsigned char>{'x'}));
}

TEST(FileHandler, ConcurrentSavesToOnePathLeaveOneWholeFile)
{
    SMTempFolder temp;
    std::string name = temp.File("scene.cob");
    // Repeats the race, as one round might happen to run the two saves one after the other. From
    // the second round on there is also an old file to replace.
    for (int round = 0; round < 8; ++round) {
        WritingHandler first, second;
        // Different letters and lengths make a mixture recognisable: the file must be 5,000 times
        // 'a' or 7,000 times 'b'.
        first.FBytes.assign(5000, 'a');
        second.FBytes.assign(7000, 'b');
        // Starts as an error, so a thread that never stored its result would fail the check.
        int firstResult = SM_ERROR_INTERNAL, secondResult = SM_ERROR_INTERNAL;
        // Both threads share one process id, so a temporary name built from that alone would be
        // used by both saves. Each thread has its own handler and result, read only after the
        // joins.
        std::thread a([&] { firstResult = first.SaveToFile(name.c_str(), nullptr); });
        std::thread b([&] { secondResult = second.SaveToFile(name.c_str(), nullptr); });
        a.join();
        b.join();
        EXPECT_EQ(firstResult, SM_OK);
        EXPECT_EQ(secondResult, SM_OK);
        const std::vector<unsigned char> saved = SMReadWholeFile(name);
        EXPECT_TRUE(saved == first.FBytes || saved == second.FBytes) << round;
        EXPECT_EQ(FolderContents(temp.Path()).size(), 1u);
    }
}

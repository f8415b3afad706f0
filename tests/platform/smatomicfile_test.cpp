#include "smatomicfile.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool WriteThrough(SMAtomicFile &file, const std::string &text)
{
    std::FILE *stream = file.GetStream();
    return stream != nullptr && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

std::string ReadText(const std::string &path)
{
    const std::vector<unsigned char> bytes = SMReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

int PlainFileCount(const std::filesystem::path &folder)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        count += std::filesystem::is_regular_file(entry.symlink_status()) ? 1 : 0;
    return count;
}

} // namespace

TEST(AtomicFile, CommitReplacesAndAnythingElseKeepsTheOldFile)
{
    SMTempFolder folder;
    const std::string path = folder.File("file.txt");
    ASSERT_TRUE(SMWriteWholeFile(path, {'o', 'l', 'd'}));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    {
        SMAtomicFile file;
        ASSERT_TRUE(file.Begin(path));
        EXPECT_NE(file.GetWritePath(), path);
        EXPECT_EQ(std::filesystem::path(file.GetWritePath()).parent_path(), folder.Path());
        ASSERT_TRUE(WriteThrough(file, "partial"));
        // Destroyed without a commit: a cancelled save.
    }
    EXPECT_EQ(ReadText(path), "old");
    SMAtomicFile discarded;
    ASSERT_TRUE(discarded.Begin(path));
    ASSERT_TRUE(WriteThrough(discarded, "partial"));
    discarded.Discard();
    EXPECT_FALSE(discarded.Commit());
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);

    SMAtomicFile file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_TRUE(WriteThrough(file, "new"));
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadText(path), "new");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
}

TEST(AtomicFile, TargetsThatCannotBeReplaced)
{
    SMTempFolder folder;
    const std::string locked = folder.File("locked");
    ASSERT_TRUE(SMWriteWholeFile(locked, {'x'}));
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    std::filesystem::create_directory(folder.File("dir"));
    std::filesystem::create_symlink("loop-b", folder.File("loop-a"));
    std::filesystem::create_symlink("loop-a", folder.File("loop-b"));
    for (const std::string path :
         {locked, folder.File("dir"), folder.File("missing/file"), folder.File("loop-a"), std::string()}) {
        SMAtomicFile file;
        EXPECT_FALSE(file.Begin(path)) << path;
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_EQ(ReadText(locked), "x");
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
}

TEST(AtomicFile, LinksAndDevices)
{
    SMTempFolder folder;
    // A dangling link gets its file created behind it.
    const std::string link = folder.File("link");
    std::filesystem::create_symlink("made-by-save", link);
    SMAtomicFile file;
    ASSERT_TRUE(file.Begin(link));
    EXPECT_EQ(file.GetTargetPath(), folder.File("made-by-save"));
    ASSERT_TRUE(WriteThrough(file, "behind"));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(folder.File("made-by-save")), "behind");

    // A device is written in place rather than replaced.
    SMAtomicFile device;
    ASSERT_TRUE(device.Begin("/dev/null"));
    EXPECT_EQ(device.GetWritePath(), "/dev/null");
    ASSERT_TRUE(WriteThrough(device, "gone"));
    EXPECT_TRUE(device.Commit());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

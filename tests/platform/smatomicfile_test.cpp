/*
 * Saves through SMAtomicFile run from Begin, through bytes written by GetStream or by name at
 * GetWritePath, to Commit, which puts them in the target's place. The tests then look at the
 * target's text, its mode and the number of plain files beside it, because a save that ends in
 * some other way has to leave the old file and nothing extra. Links, devices, pipes and sockets
 * are tried as targets too, and steps that could block or must be killed run in a forked child.
 * The last test covers SMRemoveStaleTemporaryFiles, which picks leftovers by name and age.
 */
#include "smatomicfile.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Needs a file whose Begin succeeded; a null stream or a short write gives false. The bytes may
// still sit in the stream's buffer on return, so true does not mean that they reached the file.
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

// Looks at one level only and does not follow links, since symlink_status describes the link
// itself. Folders, links, pipes and sockets add nothing, so 1 after a save means the target stands
// alone without a temporary file.
int PlainFileCount(const std::filesystem::path &folder)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        count += std::filesystem::is_regular_file(entry.symlink_status()) ? 1 : 0;
    return count;
}

// Runs work in a child process and gives its exit code, or -1 when it did
// not exit by itself (killed by the guard alarm, say).
template <typename Work> int InChild(Work work)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(60); // a guard only: nothing here may wait for long
        // _exit skips the exit handlers and the stdio buffers copied by fork, which would
        // otherwise run or be printed a second time.
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(AtomicFile, CommitReplacesAndAnythingElseKeepsTheOldFile)
{
    SMTempFolder folder;
    const std::string path = folder.File("file.txt");
    ASSERT_TRUE(SMWriteWholeFile(path, {'o', 'l', 'd'}));
    // 0604 is neither the 0644 of a usual umask nor a private 0600, so finding it after the commit
    // shows that it was taken from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    {
        SMAtomicFile file;
        ASSERT_TRUE(file.Begin(path));
        EXPECT_NE(file.GetWritePath(), path);
        ASSERT_TRUE(WriteThrough(file, "partial"));
        // Destroyed without a commit: a cancelled save.
    }
    EXPECT_EQ(ReadText(path), "old");
    SMAtomicFile discarded;
    ASSERT_TRUE(discarded.Begin(path));
    ASSERT_TRUE(WriteThrough(discarded, "partial"));
    discarded.Discard();
    // A discarded save has nothing to install, so Commit must report failure and leave the old
    // text.
    EXPECT_FALSE(discarded.Commit());
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);

    SMAtomicFile file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_TRUE(WriteThrough(file, "new"));
    EXPECT_TRUE(file.Commit());
    // One Begin pays for one Commit; the second fails and the new text stays.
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
    // Replacing by rename asks for write permission on the folder, not on the file, so a read-only
    // target has to be refused by a check of its own.
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    std::filesystem::create_directory(folder.File("dir"));
    // The two links name each other, so following either one never reaches a file.
    std::filesystem::create_symlink("loop-b", folder.File("loop-a"));
    std::filesystem::create_symlink("loop-a", folder.File("loop-b"));
    for (const std::string &path :
         {locked, folder.File("dir"), folder.File("missing/file"), folder.File("loop-a"), std::string()}) {
        SMAtomicFile file;
        EXPECT_FALSE(file.Begin(path)) << path;
        // Commit after a refused Begin must fail as well, so a caller that looks only at the last
        // result still learns of it.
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
    // The link's relative text is resolved against the link's own folder. The file behind it is
    // the target, which is why the link is still a link after the commit.
    EXPECT_EQ(file.GetTargetPath(), folder.File("made-by-save"));
    ASSERT_TRUE(WriteThrough(file, "behind"));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(folder.File("made-by-save")), "behind");

    // A device is written in place rather than replaced.
    SMAtomicFile device;
    ASSERT_TRUE(device.Begin("/dev/null"));
    // The write path is the device itself: renaming a temporary file over it would turn the device
    // node into a plain file.
    EXPECT_EQ(device.GetWritePath(), "/dev/null");
    ASSERT_TRUE(WriteThrough(device, "gone"));
    EXPECT_TRUE(device.Commit());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(AtomicFile, WritersByNameAndNewFileModes)
{
    SMTempFolder folder;
    const std::string path = folder.File("by-name");
    SMAtomicFile file;
    // Set before Begin, and it counts here because the target does not exist yet.
    file.SetNewFileMode(0640);
    ASSERT_TRUE(file.Begin(path));
    {
        // The scope closes the stream before Commit; text still in its buffer would otherwise be
        // missing from the committed file.
        std::ofstream out(file.GetWritePath(), std::ios::binary);
        out << "written by name";
    }
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadText(path), "written by name");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // An existing file keeps its own mode.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    SMAtomicFile again;
    again.SetNewFileMode(0600);
    ASSERT_TRUE(again.Begin(path));
    ASSERT_TRUE(WriteThrough(again, "again"));
    ASSERT_TRUE(again.Commit());
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
}

// Begin runs in a child so that a blocking open ends in the guard alarm and a result of -1,
// instead of hanging the whole test run.
TEST(AtomicFile, PipesAndSocketsAreRefusedWithoutWaiting)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    std::filesystem::create_symlink("pipe", folder.File("to-pipe"));
    const std::string socketPath = folder.File("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array, so that the zero left by address{} still ends it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    for (const std::string &path : {pipe, folder.File("to-pipe"), socketPath}) {
        // Opening a pipe for writing waits for a reader that never comes.
        EXPECT_EQ(InChild([&] {
                      SMAtomicFile file;
                      // The exit code is 1 when Begin accepts the target, so the expected 0 means
                      // refused, and without waiting.
                      return file.Begin(path) ? 1 : 0;
                  }),
                  0)
            << path;
    }
    close(listener);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// The rule is that of Linux's protected symlinks: in a folder that is both sticky and writable by
// all, a link is followed only if it belongs to the one following it or to the folder's owner.
TEST(AtomicFile, LinksInStickyFoldersFollowTheKernelsRule)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a link to another user needs root";
    constexpr uid_t OTHER = 4242;
    constexpr uid_t FOLDER_OWNER = 4343;
    struct Case
    {
        const char *Name;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t LinkOwner;
        bool Followed;
    };
    const uid_t self = geteuid();
    // In the second case link owner 4242 is neither us nor folder owner 4343, so Begin refuses; in
    // the fourth both owners are 4343, so it follows. Mode 01755 has the sticky bit but lets no
    // others write, so the rule does not apply there.
    const Case cases[] = {
        {"another user's link in a shared sticky folder", 01777, self, OTHER, false},
        {"another user's link in the folder owner's sticky folder", 01777, FOLDER_OWNER, OTHER, false},
        {"our own link there", 01777, FOLDER_OWNER, self, true},
        {"the folder owner's link", 01777, FOLDER_OWNER, FOLDER_OWNER, true},
        {"another user's link without the sticky bit", 0777, self, OTHER, true},
        {"another user's link in a sticky folder only we may write", 01755, self, OTHER, true},
    };
    for (const Case &c : cases) {
        SMTempFolder folder;
        const std::string victim = folder.File("victim");
        ASSERT_TRUE(SMWriteWholeFile(victim, {'o', 'l', 'd'}));
        const std::string shared = folder.File("shared");
        std::filesystem::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), c.FolderMode), 0);
        ASSERT_EQ(chown(shared.c_str(), c.FolderOwner, 0), 0);
        const std::string link = shared + "/planted";
        std::filesystem::create_symlink(victim, link);
        // lchown changes the link itself; chown would follow it and give away the victim file
        // instead.
        ASSERT_EQ(lchown(link.c_str(), c.LinkOwner, 0), 0);
        SMAtomicFile file;
        const bool begun = file.Begin(link);
        EXPECT_EQ(begun, c.Followed) << c.Name;
        if (begun) {
            ASSERT_TRUE(WriteThrough(file, "new"));
            EXPECT_TRUE(file.Commit());
        }
        EXPECT_EQ(ReadText(victim), c.Followed ? "new" : "old") << c.Name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.Name;
    }
}

// SIGKILL runs no handler and no destructor, so this holds only if the unfinished save leaves no
// named file without any cleanup code, whichever way the bytes were written.
TEST(AtomicFile, AKilledSaveLeavesNoTemporaryFile)
{
    SMTempFolder folder;
    const std::string path = folder.File("sound.wav");
    ASSERT_TRUE(SMWriteWholeFile(path, {'o', 'l', 'd'}));
    for (bool byName : {false, true}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SMAtomicFile file;
            if (!file.Begin(path))
                _exit(1);
            const std::string block(1 << 20, 'x');
            if (byName) {
                // The unnamed stream is destroyed at the end of this statement, so its bytes are
                // flushed and the file closed before the kill.
                std::ofstream(file.GetWritePath(), std::ios::binary) << block;
            } else {
                WriteThrough(file, block);
                std::fflush(file.GetStream());
            }
            raise(SIGKILL);
            // Reached only if the signal did not end the child; a normal exit then fails the
            // WIFSIGNALED check, as does the exit after a failed Begin.
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not begin its save";
        EXPECT_EQ(ReadText(path), "old");
        EXPECT_EQ(PlainFileCount(folder.Path()), 1) << (byName ? "written by name" : "written by stream");
    }
}

TEST(AtomicFile, StaleTemporaryFilesAreSweptFromAFolder)
{
    SMTempFolder folder;
    const std::string root = folder.File("smorvanta");
    std::filesystem::create_directories(root + "/Parlomail");
    // A folder with the name of a temporary file: it must stay, while a stale file inside it goes.
    std::filesystem::create_directories(root + "/old.smsave-AbCdEf");
    struct Case
    {
        const char *Name;
        bool Old;
        bool Removed;
    };
    // The six places of a pattern take letters and digits only. smsAb12Cd has six after its prefix
    // and goes, smsAb12C has five and stays, and x.smsave-Ab_2Cd stays because of its underscore.
    const Case cases[] = {
        {"smorvanta.ini.smsave-Ab12Cd", true, true},
        {"smorvanta.ini.smsave-Ab12Ce", false, false},
        {"props.set", true, false},
        {"props.set.x1Y2z3", true, true},
        {"notes.abcdef", true, false},
        {"smsAb12Cd", true, true},
        {"smsAb12C", true, false},
        {"xsmsAb12Cd", true, false},
        {"mxpQ9w8E7", true, true},
        {"mxpQ9w8E", true, false},
        {"x.smsave-Ab_2Cd", true, false},
        {"Parlomail/head.sol.smsave-QQQQQQ", true, true},
        {"Parlomail/Orvanta-a1b2c3.sol", true, true},
        {"Parlomail/Orvanta-a1b2c4.sol", false, false},
        {"Parlomail/Orvanta-a1b2c3.so", true, false},
        {"Parlomail/Orvanta-a1b2c3.solx", true, false},
        {"Parlomail/Orvanta-a1-2c3.sol", true, false},
        {"Parlomail/Orvanta-a1b2c3d.sol", true, false},
        {"Parlomail/Other-a1b2c3.sol", true, false},
        {"old.smsave-AbCdEf/inner.smsave-zzzzzz", true, true},
    };
    // A day back counts as stale. Rows that are not Old keep the time of their writing, so Ab12Ce
    // survives where Ab12Cd is removed.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const Case &c : cases) {
        const std::string path = root + "/" + c.Name;
        ASSERT_TRUE(SMWriteWholeFile(path, {'x'}));
        if (c.Old)
            std::filesystem::last_write_time(path, old);
    }
    std::filesystem::create_symlink("props.set", root + "/link.smsave-AbCdEf");
    // Seven rows are marked Removed. The .smsave- names go although no pattern passed here
    // describes them, and the link and the folder with such names are not counted.
    EXPECT_EQ(SMRemoveStaleTemporaryFiles(root + "/",
                                          {"smsXXXXXX", "mxpXXXXXX", "Orvanta-XXXXXX.sol", "no-pattern"}),
              7);
    for (const Case &c : cases)
        EXPECT_EQ(std::filesystem::exists(root + "/" + c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/link.smsave-AbCdEf"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/old.smsave-AbCdEf"));
    EXPECT_EQ(SMRemoveStaleTemporaryFiles(folder.File("missing")), 0);
}

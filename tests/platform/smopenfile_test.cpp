/*
 * Opens and reads plain files, pipes, sockets, folders and devices by name and checks which of
 * them open, with which errno, and that a named pipe never holds the caller up. Each test makes
 * its objects in a temporary folder and runs the risky calls in a lambda given to
 * SMReturnsWithoutWaitingOnPipe, which must answer true. The lambda stores errno straight after
 * the call, because the checks that follow may make calls that change it. The first two tests use
 * the forms that accept devices, the last one the plain forms that refuse them.
 */
#include "smmemorydc.h"
#include "smopenfile.h"
#include "smpaths.h"
#include "smprocessstate.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A socket bound to path, closed with the object.
class BoundSocket
{
  public:
    // A failed socket call, a path that is too long or a failed bind leaves FBound false, so a
    // test has to ask IsBound before it relies on the socket.
    explicit BoundSocket(const std::string &path) : FDescriptor(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        // Zeroed first because path.copy writes no terminating zero; the size check below keeps at
        // least one zero byte after the path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (FDescriptor < 0 || path.size() >= sizeof address.sun_path)
            return;
        path.copy(address.sun_path, path.size());
        FBound = bind(FDescriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    // Closing the descriptor does not remove the socket's name from its folder.
    ~BoundSocket()
    {
        if (FDescriptor >= 0)
            close(FDescriptor);
    }
    bool IsBound() const { return FBound; }

  private:
    int FDescriptor;
    bool FBound = false;
};

} // namespace

TEST(OpenFile, OnlyPlainFilesAndDevicesOpenAndNothingWaits)
{
    SMTempFolder folder;
    const std::string plain = folder.File("plain.txt");
    ASSERT_TRUE(SMWriteWholeFile(plain, {'a', 'b'}));
    const std::string pipe = folder.File("pipe");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    // The target is relative, so it is looked up from the link's own folder and reaches the pipe
    // made above.
    std::filesystem::create_symlink("pipe", folder.File("to-pipe"));
    const BoundSocket socket(folder.File("socket"));
    ASSERT_TRUE(socket.IsBound());
    std::filesystem::create_directory(folder.File("folder"));
    struct Case
    {
        std::string Path;
        int Error; // 0: opens
    };
    // The missing file also lacks its parent folder, so even the modes that create files fail with
    // ENOENT instead of making it.
    const Case cases[] = {
        {plain, 0},
        {"/dev/null", 0},
        {pipe, ENXIO},
        {folder.File("to-pipe"), ENXIO},
        {folder.File("socket"), ENXIO},
        {folder.File("folder"), EISDIR},
        {folder.File("missing/file"), ENOENT},
        {"", ENOENT},
    };
    for (const char *mode : {"rb", "r", "r+b", "ab", "wb"}) {
        for (const Case &c : cases) {
            // Writing would make a missing file; the folder case then fails
            // in open(2) itself.
            const bool writes = mode[0] != 'r' || mode[1] == '+';
            // Mode "wb" empties the plain file as it opens it, so each writing mode starts from
            // the same two bytes again.
            if (writes && c.Path == plain) {
                ASSERT_TRUE(SMWriteWholeFile(plain, {'a', 'b'}));
            }
            std::FILE *file = nullptr;
            int error = 0;
            EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe,
                                                      [&] {
                                                          // errno is taken here, before the helper or an
                                                          // expectation can overwrite it.
                                                          file = SMOpenFile(c.Path, mode);
                                                          error = errno;
                                                      }))
                << c.Path << " " << mode;
            EXPECT_EQ(file != nullptr, c.Error == 0) << c.Path << " " << mode;
            if (file) {
                // Reads and writes wait again as for any file.
                EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0) << c.Path << " " << mode;
                // The descriptor must not pass to a program started by exec.
                EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0) << c.Path << " " << mode;
                std::fclose(file);
            } else {
                EXPECT_EQ(error, c.Error) << c.Path << " " << mode;
            }
        }
    }
    // The writing modes above must not have replaced the pipe with a plain file of the same name.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    // A mode that starts with none of r, w and a is refused with a null result, and so is a null
    // mode.
    EXPECT_EQ(SMOpenFile(plain, "q"), nullptr);
    EXPECT_EQ(SMOpenFile(plain, nullptr), nullptr);
}

TEST(OpenFile, DescriptorsAndWholeFiles)
{
    SMTempFolder folder;
    const std::string made = folder.File("made");
    // With O_EXCL the call succeeds only if it makes the file itself, so the permission bits
    // checked below are the ones given here.
    const int descriptor = SMOpenFileDescriptor(made, O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(write(descriptor, "made", 4), 4);
    close(descriptor);
    struct stat info;
    ASSERT_EQ(stat(made.c_str(), &info), 0);
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    // With a mask of 077 the file would get 0640 & ~077 = 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0640u & ~mask);
    EXPECT_LT(SMOpenFileDescriptor(made, O_WRONLY | O_CREAT | O_EXCL), 0);
    EXPECT_EQ(errno, EEXIST);

    std::string text;
    ASSERT_TRUE(SMReadFile(made, text));
    EXPECT_EQ(text, "made");
    // Three old bytes go in so that the check for an empty result shows that reading replaces the
    // contents and does not add to them.
    std::vector<unsigned char> bytes(3, 'x');
    ASSERT_TRUE(SMReadFile("/dev/null", bytes));
    EXPECT_TRUE(bytes.empty());
    const std::string pipe = folder.File("pipe");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(SMReadFile(pipe, text)); }));
    // The string held "made" from the earlier read, so a refused read has to clear it.
    EXPECT_TRUE(text.empty());

    const int opened = SMOpenFileDescriptor(made, O_RDONLY);
    ASSERT_GE(opened, 0);
    // SMReadToEnd starts at the descriptor's current position: after skipping 2 of the 4 bytes of
    // "made", only "de" is left.
    ASSERT_EQ(lseek(opened, 2, SEEK_SET), 2);
    ASSERT_TRUE(SMReadToEnd(opened, bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{'d', 'e'}));
    close(opened);
}

// The platform's own readers of files by name.
TEST(OpenFile, PlatformReadersRefuseAPipe)
{
    SMTempFolder folder;
    const std::string bitmap = folder.File("picture.bmp");
    ASSERT_TRUE(SMMakeNamedPipe(bitmap));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(bitmap, [&] { EXPECT_EQ(SMLoadBitmapFile(bitmap), nullptr); }));

    // The documents folder named in user-dirs.dirs.
    const std::string dirs = SMUserBaseFolder(SMUserFolderKind::Config) + "user-dirs.dirs";
    std::filesystem::create_directories(SMUserBaseFolder(SMUserFolderKind::Config));
    ASSERT_TRUE(SMMakeNamedPipe(dirs));
    SMSavedEnvironment environment;
    // Without the variable the answer cannot come from the environment, so the lookup has to deal
    // with the pipe and still name some folder.
    unsetenv("XDG_DOCUMENTS_DIR");
    std::string documents;
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(dirs, [&] { documents = SMDocumentsFolder(); }));
    EXPECT_FALSE(documents.empty());
}

// Where only a document makes sense a device is refused as a pipe is, at
// once: /dev/zero would be read for ever.
TEST(OpenFile, PlainFormsRefuseDevicesAtOnce)
{
    // A read of /dev/zero never ends, and the pipe helper is only given the pipe, so this limit
    // covers the devices too.
    SMTimeLimit limit("opening devices as plain files", 60);
    SMTempFolder folder;
    const std::string plain = folder.File("plain.txt");
    ASSERT_TRUE(SMWriteWholeFile(plain, {'a', 'b'}));
    std::filesystem::create_symlink("/dev/zero", folder.File("to-zero"));
    const std::string pipe = folder.File("pipe");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    struct Case
    {
        std::string Path;
        int Error; // 0: opens
    };
    const Case cases[] = {
        {plain, 0},
        {"/dev/zero", ENXIO},
        {folder.File("to-zero"), ENXIO},
        {"/dev/null", ENXIO},
        {pipe, ENXIO},
        {folder.Path().string(), EISDIR},
        {folder.File("missing"), ENOENT},
    };
    for (const Case &c : cases) {
        // The old text shows that a refused read empties the string: "old" must become "" on
        // failure and "ab" on success.
        std::string text = "old";
        int readError = 0;
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
            EXPECT_EQ(SMReadPlainFile(c.Path, text), c.Error == 0) << c.Path;
            readError = errno;
        }));
        EXPECT_EQ(text, c.Error == 0 ? "ab" : "") << c.Path;
        if (c.Error != 0) {
            EXPECT_EQ(readError, c.Error) << c.Path;
        }
        // Both modes need an existing file and neither empties it, so the plain file keeps "ab"
        // and the missing one stays missing for the calls that follow.
        for (const char *mode : {"rb", "r+b"}) {
            std::FILE *file = nullptr;
            int error = 0;
            EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
                file = SMOpenPlainFile(c.Path, mode);
                error = errno;
            }));
            EXPECT_EQ(file != nullptr, c.Error == 0) << c.Path << " " << mode;
            if (file)
                std::fclose(file);
            else
                EXPECT_EQ(error, c.Error) << c.Path << " " << mode;
        }
        const int descriptor = SMOpenPlainFileDescriptor(c.Path, O_RDONLY);
        EXPECT_EQ(descriptor >= 0, c.Error == 0) << c.Path;
        if (descriptor >= 0)
            close(descriptor);
    }
    // The forms that take devices still do.
    std::FILE *zero = SMOpenFile("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    std::fclose(zero);
}

#include "smopenfile.h"

#include <cerrno>
#include <climits>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links deeper than this are a loop; the kernel gives up at the same depth.
constexpr int SM_OPEN_MAX_LINKS = 40;
// Bytes read at a time by SMReadFile.
constexpr size_t SM_OPEN_READ_PIECE = 65536;

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for links in a folder that anybody may write and that
// has the sticky bit: another user may plant a link there, which is
// followed only when it belongs to us or to the folder's owner.
bool MayFollow(const std::string &link, const struct stat &linkInfo)
{
    struct stat folder;
    if (stat(FolderOf(link).c_str(), &folder) != 0)
        return false;
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0)
        return true;
    return linkInfo.st_uid == geteuid() || linkInfo.st_uid == folder.st_uid;
}

bool IsFileOrDevice(mode_t mode)
{
    return S_ISREG(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// Whether a descriptor of this kind may be opened, and the error it is
// refused with otherwise.
int RefusalError(mode_t mode, bool devices)
{
    if (S_ISREG(mode) || (devices && IsFileOrDevice(mode)))
        return 0;
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

// Closes descriptor and gives -1 with errno kept as error.
int Refuse(int descriptor, int error)
{
    close(descriptor);
    errno = error;
    return -1;
}

// The open(2) flags and the stream's own mode for an fopen mode text.
bool ParseMode(const char *mode, int &flags, std::string &streamMode)
{
    if (mode == nullptr)
        return false;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    streamMode.assign(1, mode[0]);
    for (const char *c = mode + 1; *c != 0; ++c) {
        if (*c == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
            streamMode += '+';
        } else if (*c == 'x') {
            flags |= O_EXCL;
        }
    }
    return true;
}

template <typename Bytes> bool ReadRest(int descriptor, Bytes &content)
{
    content.clear();
    char piece[SM_OPEN_READ_PIECE];
    for (;;) {
        const ssize_t count = read(descriptor, piece, sizeof piece);
        if (count == 0)
            return true;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            content.clear();
            return false;
        }
        try {
            content.insert(content.end(), piece, piece + count);
        } catch (const std::exception &) {
            // More than memory holds.
            content.clear();
            errno = ENOMEM;
            return false;
        }
    }
}

template <typename Bytes> bool ReadAll(const std::string &path, Bytes &content, bool devices)
{
    content.clear();
    const int descriptor =
        devices ? SMOpenFileDescriptor(path, O_RDONLY) : SMOpenPlainFileDescriptor(path, O_RDONLY);
    if (descriptor < 0)
        return false;
    const bool whole = ReadRest(descriptor, content);
    const int error = errno;
    close(descriptor);
    errno = error;
    return whole;
}

} // namespace

bool SMFollowLinks(const std::string &path, std::string &target)
{
    std::string current = path;
    for (int depth = 0; depth < SM_OPEN_MAX_LINKS; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current;
            return true;
        }
        if (!MayFollow(current, info)) {
            errno = EACCES;
            return false;
        }
        char buffer[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (length <= 0) {
            target = current;
            return true;
        }
        std::string next(buffer, static_cast<size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

namespace {

int OpenChecked(const std::string &path, int flags, unsigned mode, bool devices)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int descriptor =
        open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    if (descriptor < 0)
        return -1;
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return Refuse(descriptor, errno);
    if (const int error = RefusalError(info.st_mode, devices))
        return Refuse(descriptor, error);
    // From here on reads and writes wait as they would for any file.
    if ((flags & O_NONBLOCK) == 0) {
        const int state = fcntl(descriptor, F_GETFL);
        if (state < 0 || fcntl(descriptor, F_SETFL, state & ~O_NONBLOCK) != 0)
            return Refuse(descriptor, errno);
    }
    return descriptor;
}

std::FILE *OpenStream(const std::string &path, const char *mode, bool devices)
{
    int flags = 0;
    std::string streamMode;
    if (!ParseMode(mode, flags, streamMode)) {
        errno = EINVAL;
        return nullptr;
    }
    const int descriptor = OpenChecked(path, flags, 0666, devices);
    if (descriptor < 0)
        return nullptr;
    std::FILE *file = fdopen(descriptor, streamMode.c_str());
    if (file == nullptr)
        Refuse(descriptor, errno);
    return file;
}

} // namespace

int SMOpenFileDescriptor(const std::string &path, int flags, unsigned mode)
{
    return OpenChecked(path, flags, mode, true);
}

int SMOpenPlainFileDescriptor(const std::string &path, int flags, unsigned mode)
{
    return OpenChecked(path, flags, mode, false);
}

std::FILE *SMOpenFile(const std::string &path, const char *mode)
{
    return OpenStream(path, mode, true);
}

std::FILE *SMOpenPlainFile(const std::string &path, const char *mode)
{
    return OpenStream(path, mode, false);
}

bool SMReadFile(const std::string &path, std::string &content)
{
    return ReadAll(path, content, true);
}

bool SMReadFile(const std::string &path, std::vector<unsigned char> &content)
{
    return ReadAll(path, content, true);
}

bool SMReadPlainFile(const std::string &path, std::string &content)
{
    return ReadAll(path, content, false);
}

bool SMReadToEnd(int descriptor, std::vector<unsigned char> &content)
{
    return ReadRest(descriptor, content);
}

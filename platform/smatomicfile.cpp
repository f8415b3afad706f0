#include "smatomicfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links deeper than this are a loop; the kernel gives up at the same depth.
constexpr int SM_ATOMIC_MAX_LINKS = 40;

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save to path really replaces: links are followed, also to a
// target that does not exist yet. Empty for a loop.
std::string FollowLinks(const std::string &path)
{
    std::string current = path;
    for (int depth = 0; depth < SM_ATOMIC_MAX_LINKS; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (length <= 0)
            return current;
        std::string next(buffer, static_cast<size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    return std::string();
}

// The permissions of the file being replaced, or those a new file gets from
// the process's mask.
unsigned NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A rename is only durable once the folder that holds the name is synced.
void SyncFolder(const std::string &folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return;
    // Some file systems cannot sync a folder; the file itself is safe then.
    fsync(descriptor);
    close(descriptor);
}

} // namespace

SMAtomicFile::~SMAtomicFile()
{
    Discard();
}

bool SMAtomicFile::Begin(const std::string &path)
{
    Discard();
    if (path.empty())
        return false;
    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        // Renaming over a read-only file would succeed; opening it would not.
        // The mode bits decide too, as the owner of every file may write.
        if (access(target.c_str(), W_OK) != 0 || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return false;
        if (S_ISDIR(existing.st_mode))
            return false;
    }
    FTargetPath = target;
    if (exists && !S_ISREG(existing.st_mode)) {
        FDescriptor = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        FDirect = FDescriptor >= 0;
        FWritePath = target;
        return FDirect;
    }
    FMode = exists ? existing.st_mode & 07777 : NewFileMode();
    FKeepOwner = exists;
    if (exists) {
        FOwner = existing.st_uid;
        FGroup = existing.st_gid;
    }
    // Beside the target, so that the rename stays within one file system.
    std::string name = target + ".XXXXXX";
    FDescriptor = mkostemp(name.data(), O_CLOEXEC);
    if (FDescriptor < 0)
        return false;
    FWritePath = name;
    FDirect = false;
    return true;
}

std::FILE *SMAtomicFile::GetStream()
{
    if (!FStream && FDescriptor >= 0) {
        FStream = fdopen(FDescriptor, "wb");
        if (FStream)
            FDescriptor = -1;
    }
    return FStream;
}

bool SMAtomicFile::CloseFile()
{
    bool ok = true;
    if (FStream) {
        ok = std::fclose(FStream) == 0;
        FStream = nullptr;
    }
    if (FDescriptor >= 0) {
        ok = close(FDescriptor) == 0 && ok;
        FDescriptor = -1;
    }
    return ok;
}

bool SMAtomicFile::Commit()
{
    if (!IsActive())
        return false;
    const int descriptor = FStream ? fileno(FStream) : FDescriptor;
    bool ok = !FStream || std::fflush(FStream) == 0;
    if (FDirect) {
        ok = CloseFile() && ok;
        FWritePath.clear();
        return ok;
    }
    // The data must be on the disk before the rename makes them the file.
    ok = ok && fsync(descriptor) == 0;
    // Only a privileged process may hand a file to another owner; others
    // keep their own, as any new file of theirs would.
    if (ok && FKeepOwner)
        (void)fchown(descriptor, FOwner, FGroup);
    ok = ok && fchmod(descriptor, static_cast<mode_t>(FMode)) == 0;
    ok = CloseFile() && ok;
    ok = ok && std::rename(FWritePath.c_str(), FTargetPath.c_str()) == 0;
    if (!ok) {
        unlink(FWritePath.c_str());
        FWritePath.clear();
        return false;
    }
    FWritePath.clear();
    SyncFolder(FolderOf(FTargetPath));
    return true;
}

void SMAtomicFile::Discard()
{
    if (!IsActive())
        return;
    CloseFile();
    if (!FDirect && !FWritePath.empty())
        unlink(FWritePath.c_str());
    FWritePath.clear();
}

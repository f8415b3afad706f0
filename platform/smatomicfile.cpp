#include "smatomicfile.h"

#include "smopenfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What follows the target's name in a named temporary file's name.
constexpr const char *SM_ATOMIC_TEMPORARY_TAG = ".smsave-";
// The unique part of a temporary name, as mkstemp makes it, and what
// stands for it in mkstemp's pattern.
constexpr size_t SM_ATOMIC_UNIQUE_LENGTH = 6;
constexpr const char *SM_ATOMIC_UNIQUE_PATTERN = "XXXXXX";
constexpr const char SM_ATOMIC_UNIQUE_LETTERS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Fresh names tried before a link-in gives up.
constexpr int SM_ATOMIC_NAME_ATTEMPTS = 100;
// Subfolders below a swept folder that are swept too.
constexpr int SM_ATOMIC_SWEEP_DEPTH = 2;

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The permissions a new file gets from the process's mask.
unsigned NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A rename is only durable once the folder that holds the name is synced.
void SyncFolder(const std::string &folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // Some file systems cannot sync a folder; the file itself is safe then.
    fsync(descriptor);
    close(descriptor);
}

std::string UniquePart()
{
    unsigned char bytes[SM_ATOMIC_UNIQUE_LENGTH];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only the chance of a clash grows; the link-in retries on one.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ ++counter ^
                              static_cast<unsigned>(std::time(nullptr));
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string unique;
    for (unsigned char byte : bytes)
        unique += SM_ATOMIC_UNIQUE_LETTERS[byte % (sizeof SM_ATOMIC_UNIQUE_LETTERS - 1)];
    return unique;
}

// The start of a named temporary file's name for target; the target's own
// name is cut where the whole would be too long for the file system.
std::string TemporaryStem(const std::string &target)
{
    const size_t slash = target.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(nameStart);
    const size_t room =
        NAME_MAX - std::char_traits<char>::length(SM_ATOMIC_TEMPORARY_TAG) - SM_ATOMIC_UNIQUE_LENGTH;
    if (name.size() > room)
        name.resize(room);
    return target.substr(0, nameStart) + name + SM_ATOMIC_TEMPORARY_TAG;
}

bool IsUniquePart(const std::string &text)
{
    if (text.size() != SM_ATOMIC_UNIQUE_LENGTH)
        return false;
    for (char c : text)
        if (std::char_traits<char>::find(SM_ATOMIC_UNIQUE_LETTERS, sizeof SM_ATOMIC_UNIQUE_LETTERS - 1, c) ==
            nullptr)
            return false;
    return true;
}

// Whether name is one that mkstemp or mkstemps makes from pattern: the
// pattern with its "XXXXXX" replaced by a unique part.
bool FitsPattern(const std::string &name, const std::string &pattern)
{
    const size_t unique = pattern.find(SM_ATOMIC_UNIQUE_PATTERN);
    return unique != std::string::npos && name.size() == pattern.size() &&
           name.compare(0, unique, pattern, 0, unique) == 0 &&
           IsUniquePart(name.substr(unique, SM_ATOMIC_UNIQUE_LENGTH)) &&
           name.compare(unique + SM_ATOMIC_UNIQUE_LENGTH, std::string::npos, pattern,
                        unique + SM_ATOMIC_UNIQUE_LENGTH) == 0;
}

// Whether name in folder is one of the temporary names that saves make.
bool IsTemporaryName(const std::string &folder, const std::string &name,
                     const std::vector<std::string> &patterns)
{
    for (const std::string &pattern : patterns)
        if (FitsPattern(name, pattern))
            return true;
    if (name.size() <= SM_ATOMIC_UNIQUE_LENGTH + 1)
        return false;
    const std::string unique = name.substr(name.size() - SM_ATOMIC_UNIQUE_LENGTH);
    if (!IsUniquePart(unique))
        return false;
    const std::string head = name.substr(0, name.size() - SM_ATOMIC_UNIQUE_LENGTH);
    const std::string tag = SM_ATOMIC_TEMPORARY_TAG;
    if (head.size() > tag.size() && head.compare(head.size() - tag.size(), tag.size(), tag) == 0)
        return true;
    // Older versions named them "<file>.XXXXXX"; only beside that file.
    struct stat base;
    return head.size() > 1 && head.back() == '.' &&
           lstat((folder + "/" + head.substr(0, head.size() - 1)).c_str(), &base) == 0 &&
           S_ISREG(base.st_mode);
}

int SweepFolder(const std::string &folder, const std::vector<std::string> &patterns, int depth)
{
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(listing))
        names.emplace_back(entry->d_name);
    closedir(listing);
    const time_t before = std::time(nullptr) - SM_ATOMIC_STALE_SECONDS;
    int removed = 0;
    for (const std::string &name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || info.st_uid != geteuid())
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth < SM_ATOMIC_SWEEP_DEPTH)
                removed += SweepFolder(path, patterns, depth + 1);
        } else if (S_ISREG(info.st_mode) && info.st_mtime < before &&
                   IsTemporaryName(folder, name, patterns) && unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

SMAtomicFile::~SMAtomicFile()
{
    Discard();
}

bool SMAtomicFile::Begin(const std::string &path)
{
    Discard();
    std::string target;
    if (path.empty() || !SMFollowLinks(path, target))
        return false;
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        // Renaming over a read-only file would succeed; opening it would not.
        // The mode bits decide too, as the owner of every file may write.
        if (access(target.c_str(), W_OK) != 0 || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return false;
        if (!S_ISREG(existing.st_mode))
            return BeginDevice(target);
    }
    FTargetPath = target;
    FMode = exists          ? existing.st_mode & 07777
            : FNewMode >= 0 ? static_cast<unsigned>(FNewMode)
                            : NewFileMode();
    FKeepOwner = exists;
    if (exists) {
        FOwner = existing.st_uid;
        FGroup = existing.st_gid;
    }
    FDirect = false;
    // In the target's folder, so that the final rename stays within one
    // file system. Nobody else may read the data before they are complete.
    FDescriptor = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (FDescriptor >= 0) {
        FWritePath = "/proc/self/fd/" + std::to_string(FDescriptor);
        // Without /proc the file could be neither opened by name nor linked.
        if (access(FWritePath.c_str(), W_OK) == 0) {
            FUnnamed = true;
            return true;
        }
        close(FDescriptor);
    }
    FUnnamed = false;
    std::string name = TemporaryStem(target) + SM_ATOMIC_UNIQUE_PATTERN;
    FDescriptor = mkostemp(name.data(), O_CLOEXEC);
    if (FDescriptor < 0) {
        FWritePath.clear();
        return false;
    }
    FWritePath = name;
    return true;
}

bool SMAtomicFile::BeginDevice(const std::string &target)
{
    struct stat info;
    if (stat(target.c_str(), &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)))
        return false;
    // The name may have become a pipe since.
    const int descriptor = SMOpenFileDescriptor(target, O_WRONLY);
    if (descriptor < 0)
        return false;
    if (fstat(descriptor, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) {
        close(descriptor);
        return false;
    }
    FDescriptor = descriptor;
    FTargetPath = target;
    FWritePath = target;
    FDirect = true;
    FUnnamed = false;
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

// Gives the unnamed file a fresh name beside the target; a link cannot
// replace an existing name, so the rename that follows does.
bool SMAtomicFile::LinkUnnamed(int descriptor, std::string &name)
{
    const std::string stem = TemporaryStem(FTargetPath);
    for (int attempt = 0; attempt < SM_ATOMIC_NAME_ATTEMPTS; ++attempt) {
        name = stem + UniquePart();
        if (linkat(AT_FDCWD, FWritePath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // Privileged processes may link by descriptor without /proc.
        if (linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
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
    std::string named = FUnnamed ? std::string() : FWritePath;
    if (ok && FUnnamed)
        ok = LinkUnnamed(descriptor, named);
    ok = CloseFile() && ok;
    ok = ok && std::rename(named.c_str(), FTargetPath.c_str()) == 0;
    if (!ok && !named.empty())
        unlink(named.c_str());
    FWritePath.clear();
    if (!ok)
        return false;
    SyncFolder(FolderOf(FTargetPath));
    return true;
}

void SMAtomicFile::Discard()
{
    if (!IsActive())
        return;
    CloseFile();
    if (!FDirect && !FUnnamed && !FWritePath.empty())
        unlink(FWritePath.c_str());
    FWritePath.clear();
}

int SMRemoveStaleTemporaryFiles(const std::string &folder, const std::vector<std::string> &patterns)
{
    std::string start = folder;
    while (start.size() > 1 && start.back() == '/')
        start.pop_back();
    return start.empty() ? 0 : SweepFolder(start, patterns, 0);
}

#pragma once
// Saving a file so that its name only ever shows the old content or the
// complete new one. The data go to a fresh temporary file in the target's
// folder (unique, so that saves to one path at once do not mix); Commit
// syncs it, gives it the old file's permissions and moves it over the target.
// A save that is not committed (failed, cancelled, or the object destroyed)
// removes its temporary file and leaves the target as it was.
//
// Where the file system allows it, the temporary file has no name until
// Commit links it in, so that a save killed half way leaves nothing behind.
// Elsewhere it is named "<target>.smsave-XXXXXX", and
// SMRemoveStaleTemporaryFiles clears those that killed saves left.
//
// Saving through a symbolic link replaces the file the link points to and
// keeps the link, except where the kernel would not follow it either
// (SMFollowLinks): in a folder that anybody may write and that has the
// sticky bit (such as /tmp), a link is followed only when it belongs to the
// saving user or to the folder's owner. A read-only target is refused. A device is written
// directly, as renaming over it would replace it; any other target that is
// not a plain file (a named pipe, a socket) is refused. Nothing here waits
// on a pipe's reader.

#include <cstdio>
#include <string>
#include <vector>

// A temporary file unchanged for this long belongs to a save that ended
// without cleaning up.
inline constexpr long SM_ATOMIC_STALE_SECONDS = 3600;

class SMAtomicFile
{
  public:
    SMAtomicFile() = default;
    // Discards an uncommitted save.
    ~SMAtomicFile();
    SMAtomicFile(const SMAtomicFile &) = delete;
    SMAtomicFile &operator=(const SMAtomicFile &) = delete;

    // The permissions a target that does not exist yet gets, as they are;
    // by default those of any new file (0666 less the process's mask).
    // Call before Begin.
    void SetNewFileMode(unsigned mode) { FNewMode = static_cast<int>(mode & 07777); }

    // Creates the temporary file for a save to path; false when the target
    // is read-only, is not a plain file or device, is reached through a link
    // that may not be followed, or no file can be created beside it.
    bool Begin(const std::string &path);

    // A name to open the data's file by: the temporary file, or the target
    // when it is written directly. Writers that open files by name open
    // this one (with "w", which keeps it the same file).
    const std::string &GetWritePath() const { return FWritePath; }
    // The final file, after following symbolic links.
    const std::string &GetTargetPath() const { return FTargetPath; }
    // A buffered stream over the file for writers that keep it open; it
    // belongs to this object (do not close it). Null before Begin.
    std::FILE *GetStream();

    // Flushes and syncs the data, sets the permissions, moves the file into
    // place and syncs its folder. False (and the temporary file removed)
    // when any step that decides the file's content failed.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

    bool IsActive() const { return FDescriptor >= 0 || FStream != nullptr; }

  private:
    bool BeginDevice(const std::string &target);
    bool LinkUnnamed(int descriptor, std::string &name);
    bool CloseFile();

    int FDescriptor = -1;
    std::FILE *FStream = nullptr;
    std::string FTargetPath;
    std::string FWritePath;
    unsigned FMode = 0;
    int FNewMode = -1;
    bool FKeepOwner = false;
    unsigned FOwner = 0;
    unsigned FGroup = 0;
    bool FDirect = false;
    // The temporary file has no name yet (FWritePath reaches it through
    // /proc/self/fd).
    bool FUnnamed = false;
};

// Removes from folder and its subfolders the temporary files of this user
// that saves killed before their end left there, once unchanged for
// SM_ATOMIC_STALE_SECONDS: those named as above, those older versions named
// "<file>.XXXXXX" beside their file, and those that mkstemp or mkstemps
// names after one of patterns (such as "smsXXXXXX" or "name-XXXXXX.sol").
// Meant for the program's own per-user folders at start, before anything
// of ours writes there. Returns how many it removed.
int SMRemoveStaleTemporaryFiles(const std::string &folder, const std::vector<std::string> &patterns = {});

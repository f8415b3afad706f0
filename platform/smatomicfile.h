#pragma once
// Saving a file so that its name only ever shows the old content or the
// complete new one. The data go to a fresh temporary file beside the target
// (unique, so that saves to one path at once do not mix); Commit syncs it,
// gives it the old file's permissions and renames it over the target. A save
// that is not committed (failed, cancelled, or the object destroyed) removes
// its temporary file and leaves the target as it was.
//
// Saving through a symbolic link replaces the file the link points to and
// keeps the link. A read-only target is refused. A target that exists but is
// not a plain file (a device) is written directly, as renaming over it would
// replace it.

#include <cstdio>
#include <string>

class SMAtomicFile
{
  public:
    SMAtomicFile() = default;
    // Discards an uncommitted save.
    ~SMAtomicFile();
    SMAtomicFile(const SMAtomicFile &) = delete;
    SMAtomicFile &operator=(const SMAtomicFile &) = delete;

    // Creates the temporary file for a save to path; false when the target
    // is read-only, is a folder, or no file can be created beside it.
    bool Begin(const std::string &path);

    // Where the data go: the temporary file, or the target when it is
    // written directly. Writers that open files by name open this one.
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
    bool CloseFile();

    int FDescriptor = -1;
    std::FILE *FStream = nullptr;
    std::string FTargetPath;
    std::string FWritePath;
    unsigned FMode = 0;
    bool FKeepOwner = false;
    unsigned FOwner = 0;
    unsigned FGroup = 0;
    bool FDirect = false;
};

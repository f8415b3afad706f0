#include "smfilehandler.h"

#include "smfile.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ResultText
{
    int Code;
    const char *Text;
};

constexpr ResultText SMFILEHANDLER_RESULT_TEXTS[] = {
    {SM_OK, "Ok"},
    {SM_ERROR_OPEN, "Error opening file"},
    {SM_ERROR_NOT_RECOGNISED, "File not recognised"},
    {SM_ERROR_READ, "Error reading from file"},
    {SM_ERROR_OUT_OF_MEMORY, "Out of memory"},
    {SM_ERROR_CORRUPT, "File contains invalid or corrupt data"},
    {SM_ERROR_UNSUPPORTED, "Format/Sub-type not supported"},
    {SM_ERROR_INTERNAL, "Internal Error"},
    {SM_ERROR_UNEXPECTED_EOF, "Unexpected end of file"},
    {SM_ERROR_CREATE, "Error creating file"},
    {SM_ERROR_WRITE, "Write failed"},
    {SM_ERROR_IDENTIFICATION, "Anonymous Error/Identification failure"},
    {SM_ERROR_VALIDATION, "Validation failed (CRC/Checksum failure)"},
};

// The permissions a new file gets from the process's mask, or those of the
// file being replaced.
mode_t TargetMode(const char *fileName)
{
    struct stat existing;
    if (stat(fileName, &existing) == 0)
        return existing.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Saving through a symbolic link replaces the file it points to, not the link.
std::string ResolveLink(const char *fileName)
{
    struct stat link;
    if (lstat(fileName, &link) != 0 || !S_ISLNK(link.st_mode))
        return fileName;
    char *resolved = realpath(fileName, nullptr);
    if (resolved == nullptr)
        return fileName;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Makes sure the data reached the disk before the rename makes them the file.
bool SyncToDisk(const char *fileName)
{
    int descriptor = open(fileName, O_RDONLY);
    if (descriptor < 0)
        return false;
    bool synced = fsync(descriptor) == 0;
    close(descriptor);
    return synced;
}

} // namespace

SMFileHandler::SMFileHandler() = default;

SMFileHandler::~SMFileHandler() = default;

int32_t SMFileHandler::GetExtensionCount()
{
    return 0;
}

const char *SMFileHandler::GetExtension(int32_t)
{
    return "";
}

const char *SMFileHandler::GetDescription()
{
    return "";
}

uint32_t SMFileHandler::GetCapabilities()
{
    return 0;
}

int32_t SMFileHandler::GetSubType()
{
    return 0;
}

int SMFileHandler::IdentifyStream(SMStream *)
{
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::LoadFromStream(SMStream *, void *)
{
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::SaveToStream(SMStream *, void *)
{
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::IdentifyFile(const char *fileName)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    return IdentifyStream(&file);
}

int SMFileHandler::LoadFromFile(const char *fileName, void *object)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    return LoadFromStream(&file, object);
}

int SMFileHandler::SaveToFile(const char *fileName, void *object)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    return SMSaveThroughTemporaryFile(fileName, [this, object](const char *name) {
        SMFile file;
        if (!file.Open(name, "wb"))
            return SM_ERROR_CREATE;
        int result = SaveToStream(&file, object);
        // Data still in the buffers may fail to reach the file (a full disk).
        if (!file.Close() && result == SM_OK)
            result = SM_ERROR_WRITE;
        return result;
    });
}

SMString SMFileHandler::GetErrorText(int code)
{
    for (const ResultText &entry : SMFILEHANDLER_RESULT_TEXTS)
        if (entry.Code == code)
            return SMString(entry.Text);
    return SMString("Unknown Error");
}

SMString SMFileHandler::GetFilterPattern()
{
    SMString pattern;
    int32_t count = GetExtensionCount();
    for (int32_t i = 0; i < count; ++i) {
        pattern += i == 0 ? "*" : ";*";
        pattern += GetExtension(i);
    }
    return pattern;
}

SMString SMFileHandler::GetFilterEntry()
{
    return SMString(GetDescription()) + " (" + GetFilterPattern() + ")";
}

int SMSaveThroughTemporaryFile(const char *fileName, const std::function<int(const char *)> &write)
{
    if (fileName == nullptr || fileName[0] == 0)
        return SM_ERROR_CREATE;
    // A file that could not be opened for writing is not replaced either.
    if (access(fileName, F_OK) == 0 && access(fileName, W_OK) != 0)
        return SM_ERROR_CREATE;
    std::string target = ResolveLink(fileName);
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return write(target.c_str());

    mode_t mode = TargetMode(target.c_str());
    // In the target's folder, so that the rename stays within one file system.
    std::string temporaryName = target + ".XXXXXX";
    int descriptor = mkstemp(temporaryName.data());
    if (descriptor < 0)
        return SM_ERROR_CREATE;
    close(descriptor);
    int result = write(temporaryName.c_str());
    if (result == SM_OK && !SyncToDisk(temporaryName.c_str()))
        result = SM_ERROR_WRITE;
    if (result == SM_OK) {
        chmod(temporaryName.c_str(), mode);
        if (std::rename(temporaryName.c_str(), target.c_str()) != 0)
            result = SM_ERROR_CREATE;
    }
    if (result != SM_OK)
        unlink(temporaryName.c_str());
    return result;
}

/*
 * Puts the 32-bit stream interface over a C FILE. Open chooses reading or writing from the first
 * letter of the mode, and FMode then decides which transfers are let through. The size is measured
 * once for a file being read, but at each request for one being written, since it can grow.
 */
#include "smfile.h"

#include "smopenfile.h"

#include <climits>

namespace {

constexpr int32_t SMFILE_MODE_CLOSED = 0;
constexpr int32_t SMFILE_MODE_READ = 1;
constexpr int32_t SMFILE_MODE_WRITE = 2;

} // namespace

SMFile::SMFile() = default;

// The result of Close is dropped here, so a writer that must know whether its data arrived calls
// Close itself.
SMFile::~SMFile()
{
    Close();
}

bool SMFile::Open(const char *fileName, const char *mode)
{
    if (fileName == nullptr || mode == nullptr || mode[0] == 0)
        return false;
    if (mode[0] == 'r')
        return OpenRead(fileName, mode);
    // Any first letter but 'r' counts as writing, 'a' included.
    return OpenWrite(fileName, mode);
}

bool SMFile::OpenRead(const char *fileName, const char *mode)
{
    return OpenAs(fileName, mode, SMFILE_MODE_READ);
}

bool SMFile::OpenWrite(const char *fileName, const char *mode)
{
    return OpenAs(fileName, mode, SMFILE_MODE_WRITE);
}

bool SMFile::OpenAs(const char *fileName, const char *mode, int32_t openMode)
{
    // The previous file is closed first, and stays closed even if the new open fails.
    Close();
    if (fileName == nullptr || mode == nullptr)
        return false;
    // Only a plain file or a device: a named pipe would hold the open up.
    FFile = SMOpenFile(fileName, mode);
    if (FFile == nullptr)
        return false;
    FMode = openMode;
    FSize = openMode == SMFILE_MODE_READ ? MeasureSize() : 0;
    return true;
}

bool SMFile::Close()
{
    if (FFile == nullptr)
        return true;
    // A write that failed earlier (a full disk) leaves the error flag set
    // even when nothing remains to flush.
    bool failed = FMode == SMFILE_MODE_WRITE && std::ferror(FFile) != 0;
    // fclose stands first so that it runs even after a failed write. The error flag has to be read
    // before it, as FFile is unusable afterwards.
    bool closed = std::fclose(FFile) == 0 && !failed;
    FFile = nullptr;
    FMode = SMFILE_MODE_CLOSED;
    FSize = 0;
    return closed;
}

// Seeks to the end and back, so the caller's position is kept.
int32_t SMFile::MeasureSize()
{
    long position = std::ftell(FFile);
    if (position < 0 || std::fseek(FFile, 0, SEEK_END) != 0)
        return 0;
    long end = std::ftell(FFile);
    std::fseek(FFile, position, SEEK_SET);
    if (end < 0)
        return 0;
    // Streams count in 32 bits; larger files show their first 2 GB.
    return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
}

int32_t SMFile::Write(const void *buffer, int32_t count)
{
    if (FMode != SMFILE_MODE_WRITE || buffer == nullptr || count <= 0)
        return 0;
    // With an item size of 1, the result is a count of bytes, which may be short.
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), FFile));
}

int32_t SMFile::Read(void *buffer, int32_t count)
{
    if (FMode != SMFILE_MODE_READ || buffer == nullptr || count <= 0)
        return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), FFile));
}

int32_t SMFile::GetPosition()
{
    if (FFile == nullptr)
        return -1;
    long position = std::ftell(FFile);
    // Positions beyond 32 bits are held at the maximum, as MeasureSize does for the size.
    if (position > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(position);
}

bool SMFile::Seek(int32_t offset, int32_t origin)
{
    if (FFile == nullptr)
        return false;
    int whence;
    // Translates the stream's own origin codes into those of the C library; an unknown code fails
    // without moving the file.
    switch (origin) {
    case SM_SEEK_SET:
        whence = SEEK_SET;
        break;
    case SM_SEEK_CURRENT:
        whence = SEEK_CUR;
        break;
    case SM_SEEK_END:
        whence = SEEK_END;
        break;
    default:
        return false;
    }
    return std::fseek(FFile, offset, whence) == 0;
}

bool SMFile::IsMemory()
{
    return false;
}

int32_t SMFile::GetSize()
{
    if (FMode == SMFILE_MODE_READ)
        return FSize;
    if (FMode == SMFILE_MODE_WRITE)
        return MeasureSize();
    return 0;
}

bool SMFile::SetSize(int32_t)
{
    return false;
}

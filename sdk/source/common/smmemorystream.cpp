/*
 * Keeps a growable malloc block and serves it as a byte stream with appending writes and a
 * separate read position. FSize counts the bytes in use and FCapacity the bytes allocated;
 * SetCapacity cuts the first when the second drops below it. FUncompressedSize doubles as the
 * state: -1 marks plain contents, another value is the size the contents inflate to. Compress and
 * Decompress build their result in a second block and hand it to Adopt once it is complete.
 * LoadFromStream checks the sizes in the header and then leaves the reading to AppendFrom.
 */
#include "smmemorystream.h"

#include "smcompressor.h"
#include "smfilehandler.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t SMMEMORYSTREAM_GROWTH_SLACK = 4096;
constexpr int16_t SMMEMORYSTREAM_BLOCK_VERSION = 1;
// Deflate turns at most 258 bytes into one code of at least two bits,
// which limits what any zlib stream can expand to.
constexpr int64_t SMMEMORYSTREAM_MAX_INFLATE_RATIO = 1032;
// How much is allocated ahead of data whose size the source cannot confirm.
constexpr int64_t SMMEMORYSTREAM_UNCHECKED_CHUNK = 1 << 20;

} // namespace

SMMemoryStream::SMMemoryStream() = default;

// The count bytes are contents from the start, so a later Write goes behind them, not over them.
SMMemoryStream::SMMemoryStream(unsigned count)
{
    if (count == 0 || count > static_cast<unsigned>(INT32_MAX))
        return;
    FData = static_cast<unsigned char *>(std::malloc(count));
    if (FData == nullptr)
        return;
    FSize = FCapacity = static_cast<int32_t>(count);
}

SMMemoryStream::~SMMemoryStream()
{
    std::free(FData);
}

int32_t SMMemoryStream::Write(const void *buffer, int32_t count)
{
    if (count <= 0 || buffer == nullptr)
        return 0;
    // Added in 64 bits because two int32_t sizes can overflow; a sum above INT32_MAX writes
    // nothing rather than a part.
    int64_t needed = static_cast<int64_t>(FSize) + count;
    if (needed > INT32_MAX)
        return 0;
    if (needed > FCapacity) {
        // The slack spares small writes a reallocation each: 100 bytes into an empty stream
        // allocate 4196, and the next 4096 fit without growing. Growth can move the block, so a
        // pointer from GetData must be fetched again afterwards.
        int64_t capacity = std::min<int64_t>(needed + SMMEMORYSTREAM_GROWTH_SLACK, INT32_MAX);
        if (!SetCapacity(static_cast<int32_t>(capacity)))
            return 0;
    }
    std::memcpy(FData + FSize, buffer, static_cast<size_t>(count));
    FSize += count;
    return count;
}

int32_t SMMemoryStream::Read(void *buffer, int32_t count)
{
    if (FSize == 0 || count <= 0 || buffer == nullptr || FPosition >= FSize)
        return 0;
    // A read near the end is cut: at position 8 of 10 bytes a request for 5 yields 2 and leaves
    // the position at 10, where further reads return 0.
    int32_t available = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(available));
    FPosition += available;
    return available;
}

int32_t SMMemoryStream::GetPosition()
{
    return FPosition;
}

bool SMMemoryStream::SetPosition(int32_t position)
{
    if (FSize == 0)
        return false;
    FPosition = std::clamp(position, 0, FSize - 1);
    return true;
}

bool SMMemoryStream::Seek(int32_t offset, int32_t origin)
{
    int64_t base;
    switch (origin) {
    case SM_SEEK_SET:
        base = 0;
        break;
    case SM_SEEK_CURRENT:
        base = FPosition;
        break;
    case SM_SEEK_END:
        base = FSize;
        break;
    default:
        return false;
    }
    // Summed in 64 bits and clamped before the narrowing cast. Offset 0 from the end of 10 bytes
    // gives target 10, which SetPosition turns into 9, the last byte.
    int64_t target = std::clamp<int64_t>(base + offset, INT32_MIN, INT32_MAX);
    return SetPosition(static_cast<int32_t>(target));
}

bool SMMemoryStream::IsMemory()
{
    return true;
}

int32_t SMMemoryStream::GetSize()
{
    return FSize;
}

bool SMMemoryStream::SetSize(int32_t size)
{
    if (size == FSize)
        return true;
    // The capacity becomes exactly this size, so any slack is given up, and bytes gained by
    // growing are undefined until the caller fills them.
    if (size < 0 || !SetCapacity(size))
        return false;
    FSize = size;
    if (FPosition >= FSize)
        FPosition = FSize > 0 ? FSize - 1 : 0;
    return true;
}

bool SMMemoryStream::SetCapacity(int32_t capacity)
{
    if (capacity == FCapacity)
        return true;
    if (capacity < 0)
        return false;
    // Handled apart because realloc to size zero may or may not return a block; here FData is null
    // afterwards.
    if (capacity == 0) {
        std::free(FData);
        FData = nullptr;
    } else {
        // A failed realloc keeps the old block, so FData is replaced only after the check.
        unsigned char *data =
            static_cast<unsigned char *>(std::realloc(FData, static_cast<size_t>(capacity)));
        if (data == nullptr)
            return false;
        FData = data;
    }
    FCapacity = capacity;
    if (FSize > capacity)
        FSize = capacity;
    return true;
}

void SMMemoryStream::Clear()
{
    if (FData == nullptr)
        return;
    std::free(FData);
    FData = nullptr;
    FCapacity = FSize = FPosition = 0;
}

// Takes ownership of a malloc block and frees the present one. For size 0 the new block is freed
// too, so an empty result holds no memory.
void SMMemoryStream::Adopt(unsigned char *data, int32_t size)
{
    std::free(FData);
    if (size == 0) {
        std::free(data);
        data = nullptr;
    }
    FData = data;
    FCapacity = FSize = size;
    if (FPosition >= FSize)
        FPosition = FSize > 0 ? FSize - 1 : 0;
}

int64_t SMMemoryStream::GetMaxInflatedSize(int64_t count)
{
    // A byte holds at most four codes of two bits, each giving up to 258 bytes: 4 * 258 = 1032.
    // The 64-bit product has room for any int32_t count.
    return count * SMMEMORYSTREAM_MAX_INFLATE_RATIO;
}

bool SMMemoryStream::Compress(int level)
{
    if (IsCompressed())
        return false;
    SMCompressor compressor;
    compressor.SetLevel(level);
    int64_t room = compressor.GetMaxCompressedSize(FSize);
    if (room > INT32_MAX)
        return false;
    unsigned char *work = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(room)));
    if (work == nullptr)
        return false;
    // Goes in as the room available and is used afterwards as the size produced.
    uint32_t length = static_cast<uint32_t>(room);
    if (compressor.Compress(work, length, FData, static_cast<uint32_t>(FSize)) != SMCOMPRESSOR_OK) {
        std::free(work);
        return false;
    }
    // The work buffer becomes the stream's, cut to the compressed size,
    // which saves copying the result.
    unsigned char *fitted = static_cast<unsigned char *>(std::realloc(work, length > 0 ? length : 1));
    // The failed realloc has left work allocated, so it must still be freed.
    if (fitted == nullptr) {
        std::free(work);
        return false;
    }
    // Must come before Adopt, which overwrites FSize with the compressed size.
    FUncompressedSize = FSize;
    Adopt(fitted, static_cast<int32_t>(length));
    return true;
}

bool SMMemoryStream::Decompress()
{
    if (!IsCompressed())
        return false;
    // The recorded size may stem from a loaded header, so it is held against what FSize bytes can
    // inflate to before memory is requested: 100 bytes allow at most 103200.
    if (FUncompressedSize < 0 || FUncompressedSize > GetMaxInflatedSize(FSize))
        return false;
    // At least one byte is requested, since malloc(0) may return null and would pass for a lack of
    // memory.
    unsigned char *work = static_cast<unsigned char *>(
        std::malloc(FUncompressedSize > 0 ? static_cast<size_t>(FUncompressedSize) : 1));
    if (work == nullptr)
        return false;
    SMCompressor compressor;
    uint32_t length = static_cast<uint32_t>(FUncompressedSize);
    if (compressor.Decompress(work, length, FData, static_cast<uint32_t>(FSize)) != SMCOMPRESSOR_OK) {
        std::free(work);
        return false;
    }
    // Marked plain only after success, so a failed attempt still counts as compressed.
    FUncompressedSize = -1;
    Adopt(work, static_cast<int32_t>(length));
    return true;
}

int SMMemoryStream::SaveToStream(SMStream *target)
{
    // The header takes 2 + 4 + 4 = 10 bytes. The contents follow from the first byte, whatever the
    // read position.
    WriteI16(target, SMMEMORYSTREAM_BLOCK_VERSION);
    WriteI32(target, FUncompressedSize);
    WriteU32(target, static_cast<uint32_t>(FSize));
    return WriteBytes(target, FData, FSize) ? SM_OK : SM_ERROR_WRITE;
}

int SMMemoryStream::LoadFromStream(SMStream *source)
{
    Clear();
    // Reset before the first read, so a load that fails at any later point leaves a stream marked
    // plain.
    FUncompressedSize = -1;
    int16_t version = 0;
    int32_t uncompressedSize = 0;
    uint32_t size = 0;
    if (!ReadI16(source, version) || !ReadI32(source, uncompressedSize) || !ReadU32(source, size))
        return SM_ERROR_READ;
    // Any version is accepted; the sizes are not trusted.
    if (size > static_cast<uint32_t>(INT32_MAX) || uncompressedSize < -1)
        return SM_ERROR_CORRUPT;
    if (uncompressedSize >= 0 && uncompressedSize > GetMaxInflatedSize(size))
        return SM_ERROR_CORRUPT;
    int result = AppendFrom(source, size);
    if (result != SM_OK)
        return result;
    FUncompressedSize = uncompressedSize;
    return SM_OK;
}

int SMMemoryStream::AppendFrom(SMStream *source, int64_t count)
{
    if (count < 0 || static_cast<int64_t>(FSize) + count > INT32_MAX)
        return SM_ERROR_READ;
    if (count == 0)
        return SM_OK;
    // A null source reports 0 bytes left and is refused here; -1 means an unknown size and selects
    // the stepwise path below.
    int64_t remaining = SMRemainingBytes(source);
    if (remaining >= 0 && remaining < count)
        return SM_ERROR_READ;
    int32_t oldSize = FSize;
    int64_t wanted = oldSize + count;
    int64_t done = 0;
    // With an unknown size, 5 MiB arrive in steps of 1, 1, 2 and 1 MiB; in a stream without a
    // block the capacity goes through 1, 2, 4 and 5 MiB.
    while (done < count) {
        // Sized at once when the source confirmed the count, else step by
        // step so that a false count cannot claim memory the data never fill.
        int64_t step = remaining >= 0
                           ? count - done
                           : std::min(count - done, std::max(SMMEMORYSTREAM_UNCHECKED_CHUNK, done));
        int64_t end = oldSize + done + step;
        if (end > FCapacity) {
            int64_t capacity =
                remaining >= 0 ? wanted : std::min(wanted, std::max(end, 2 * int64_t(FCapacity)));
            if (!SetCapacity(static_cast<int32_t>(capacity))) {
                FSize = oldSize;
                return SM_ERROR_OUT_OF_MEMORY;
            }
        }
        int32_t got =
            source != nullptr ? source->Read(FData + oldSize + done, static_cast<int32_t>(step)) : 0;
        // A short read also drops the steps already appended. Only FSize goes back; the enlarged
        // block stays for later use.
        if (got != step) {
            FSize = oldSize;
            return SM_ERROR_READ;
        }
        done += step;
        FSize = static_cast<int32_t>(oldSize + done);
    }
    return SM_OK;
}

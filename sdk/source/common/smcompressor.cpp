/*
 * Wraps zlib's one-call functions and turns their results into the class's own codes through
 * Translate. The level is the only state kept between calls, and only Compress uses it.
 */
#include "smcompressor.h"

#include <zlib.h>

namespace {

int Translate(int zlibResult)
{
    switch (zlibResult) {
    case Z_OK:
        return SMCOMPRESSOR_OK;
    case Z_STREAM_ERROR:
        return SMCOMPRESSOR_STREAM_ERROR;
    case Z_MEM_ERROR:
        return SMCOMPRESSOR_MEMORY_ERROR;
    case Z_BUF_ERROR:
        return SMCOMPRESSOR_BUFFER_ERROR;
    case Z_DATA_ERROR:
        return SMCOMPRESSOR_DATA_ERROR;
    default:
        return SMCOMPRESSOR_OTHER_ERROR;
    }
}

} // namespace

SMCompressor::SMCompressor() = default;

SMCompressor::~SMCompressor() = default;

void SMCompressor::SetLevel(int level)
{
    FLevel = level >= -1 && level <= 9 ? level : -1;
}

int64_t SMCompressor::GetMaxCompressedSize(int64_t count)
{
    // The cast drops the fraction: 5 bytes give 17.5 and so 17, and an empty input gives 12.
    return static_cast<int64_t>(static_cast<double>(count) * 1.1 + 12.0);
}

int SMCompressor::Decompress(void *destination, uint32_t &destinationLength, const void *source,
                             uint32_t sourceLength)
{
    // A null source is accepted only for an empty input.
    if (destination == nullptr || (source == nullptr && sourceLength > 0))
        return SMCOMPRESSOR_STREAM_ERROR;
    // zlib writes through a uLongf pointer, which may be wider than 32 bits, so the length travels
    // in a copy.
    uLongf length = destinationLength;
    int result = uncompress(static_cast<Bytef *>(destination), &length, static_cast<const Bytef *>(source),
                            sourceLength);
    // Written back on failure too, so the result has to be checked before the length is used.
    destinationLength = static_cast<uint32_t>(length);
    return Translate(result);
}

int SMCompressor::Compress(void *destination, uint32_t &destinationLength, const void *source,
                           uint32_t sourceLength)
{
    if (destination == nullptr || (source == nullptr && sourceLength > 0))
        return SMCOMPRESSOR_STREAM_ERROR;
    uLongf length = destinationLength;
    int result = compress2(static_cast<Bytef *>(destination), &length, static_cast<const Bytef *>(source),
                           sourceLength, FLevel);
    destinationLength = static_cast<uint32_t>(length);
    return Translate(result);
}

uint32_t SMCompressor::CRC32(const void *buffer, uint32_t length)
{
    // This call yields the CRC's starting value, which is also the answer for an empty buffer.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (buffer == nullptr || length == 0)
        return static_cast<uint32_t>(crc);
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef *>(buffer), length));
}

#pragma once
// A thin layer over zlib's one-call compression, with its own small result
// code, and the standard CRC-32.

#include <cstdint>

// Results of SMCompressor::Compress and SMCompressor::Decompress.
inline constexpr int SMCOMPRESSOR_OK = 0;
inline constexpr int SMCOMPRESSOR_STREAM_ERROR = 1;
inline constexpr int SMCOMPRESSOR_MEMORY_ERROR = 2;
inline constexpr int SMCOMPRESSOR_BUFFER_ERROR = 3;
inline constexpr int SMCOMPRESSOR_DATA_ERROR = 4;
inline constexpr int SMCOMPRESSOR_OTHER_ERROR = 5;

class SMCompressor
{
  public:
    SMCompressor();
    virtual ~SMCompressor();

    // -1 (zlib's default) or 0 to 9; anything else becomes -1.
    void SetLevel(int level);
    int GetLevel() const { return FLevel; }

    // An output size always enough for count input bytes: count x 1.1 + 12.
    virtual int64_t GetMaxCompressedSize(int64_t count);
    // The destination length goes in as the room available and comes out
    // as the number of bytes produced.
    virtual int Decompress(void *destination, uint32_t &destinationLength, const void *source,
                           uint32_t sourceLength);
    virtual int Compress(void *destination, uint32_t &destinationLength, const void *source,
                         uint32_t sourceLength);

    static uint32_t CRC32(const void *buffer, uint32_t length);

    int32_t FLevel = -1;
};

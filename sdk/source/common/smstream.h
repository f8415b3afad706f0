#pragma once
// The SDK's byte stream. The base class is a valid stream that accepts and
// yields nothing; files, memory streams and caches override it. Everything
// the SDK writes through streams is little-endian, written field by field
// with the helpers below.

#include <cstdint>

class SMStream
{
  public:
    virtual ~SMStream();
    // Both return the number of bytes moved.
    virtual int32_t Write(const void *buffer, int32_t count);
    virtual int32_t Read(void *buffer, int32_t count);
    virtual int32_t GetPosition();
    virtual bool SetPosition(int32_t position);
    // Origins: 0 start, 1 current position, 2 end.
    virtual bool Seek(int32_t offset, int32_t origin);
    virtual bool SeekCurrent(int32_t offset);
    virtual bool SeekEnd(int32_t offset);
    virtual bool IsMemory();
    virtual int32_t GetSize();
    virtual bool SetSize(int32_t size);
};

// The origins of SMStream::Seek.
inline constexpr int32_t SM_SEEK_SET = 0;
inline constexpr int32_t SM_SEEK_CURRENT = 1;
inline constexpr int32_t SM_SEEK_END = 2;

// Little-endian field helpers. Each answers true only when every byte
// moved; a null stream moves nothing. A failed read leaves the value as it was.
bool WriteBytes(SMStream *stream, const void *buffer, int32_t count);
bool WriteU8(SMStream *stream, uint8_t value);
bool WriteI16(SMStream *stream, int16_t value);
bool WriteU16(SMStream *stream, uint16_t value);
bool WriteI32(SMStream *stream, int32_t value);
bool WriteU32(SMStream *stream, uint32_t value);
bool WriteF32(SMStream *stream, float value);
bool WriteF64(SMStream *stream, double value);

bool ReadBytes(SMStream *stream, void *buffer, int32_t count);
bool ReadU8(SMStream *stream, uint8_t &value);
bool ReadI16(SMStream *stream, int16_t &value);
bool ReadU16(SMStream *stream, uint16_t &value);
bool ReadI32(SMStream *stream, int32_t &value);
bool ReadU32(SMStream *stream, uint32_t &value);
bool ReadF32(SMStream *stream, float &value);
bool ReadF64(SMStream *stream, double &value);

// The bytes between the position and the end, or -1 when the stream cannot
// tell (it reports no size). Readers use it to refuse sizes that a damaged
// file claims before allocating for them.
int64_t SMRemainingBytes(SMStream *stream);

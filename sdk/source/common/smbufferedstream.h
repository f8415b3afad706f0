#pragma once
// Buffered little-endian streams for readers and writers that move many
// small fields. Both are streams themselves, so that objects which save or
// load themselves through SMStream (matrices, bitmaps, sounds) go through
// them and the position stays in one place.

#include "smstream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class SMMemoryStream;
class SMString;

// Output that gathers fields in a local buffer and hands them to the target
// in large writes. A failed write is remembered: Flush and Failed report it.
class SMBufferedOutput : public SMStream
{
  public:
    explicit SMBufferedOutput(SMStream *target);
    SMBufferedOutput(const SMBufferedOutput &) = delete;
    SMBufferedOutput &operator=(const SMBufferedOutput &) = delete;
    ~SMBufferedOutput() override;

    int32_t Write(const void *buffer, int32_t count) override;
    int32_t GetPosition() override;

    void Put(const void *data, size_t count);
    void U8(uint8_t value);
    void I16(int16_t value);
    void U32(uint32_t value);
    void I32(int32_t value);
    void F32(float value);
    void String(const SMString &text);

    // Sends what is buffered; false once any write has failed.
    bool Flush();
    bool Failed() const { return FFailed; }

  private:
    void Send(const void *data, size_t count);

    static constexpr size_t SMBUFFERED_OUTPUT_CAPACITY = 1 << 16;
    SMStream *FTarget;
    // On the heap: writers may run on threads with small stacks.
    std::unique_ptr<uint8_t[]> FBuffer;
    size_t FUsed = 0;
    bool FFailed = false;
};

// Input that reads a memory stream's bytes in place, an inflating stream a
// window ahead (nothing else reads it) and any other stream through its
// Read, so that no byte past the last field is taken from it. The field
// readers answer true only when every byte was there; a memory stream ends
// where reading ended.
class SMBufferedInput : public SMStream
{
  public:
    explicit SMBufferedInput(SMStream *source);
    SMBufferedInput(const SMBufferedInput &) = delete;
    SMBufferedInput &operator=(const SMBufferedInput &) = delete;
    ~SMBufferedInput() override;

    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override;
    int32_t GetSize() override;

    bool Get(void *out, size_t count);
    bool U8(uint8_t &value);
    // A byte, any value but 0 taken as true.
    bool Flag(bool &value);
    bool I16(int16_t &value);
    bool U32(uint32_t &value);
    bool I32(int32_t &value);
    bool F32(float &value);
    bool String(SMString &text);

    // False when the bytes left cannot hold count items of the given least
    // size. A source that cannot tell its size is given the benefit of the
    // doubt up to SMBUFFERED_UNKNOWN_SIZE_LIMIT bytes; the reads then fail
    // where its data end.
    bool Holds(uint64_t count, uint64_t each);
    bool KnowsSize();

    static constexpr uint64_t SMBUFFERED_UNKNOWN_SIZE_LIMIT = uint64_t(1) << 28;

  private:
    // Moves what is left of the window to its front and fills the rest.
    bool Refill();

    static constexpr size_t SMBUFFERED_INPUT_WINDOW = 1 << 16;
    SMStream *FSource;
    SMMemoryStream *FMemory = nullptr;
    // The window over an inflating source; FData points into it.
    std::unique_ptr<uint8_t[]> FAhead;
    const uint8_t *FData = nullptr;
    size_t FSize = 0;
    size_t FPosition = 0;
};

#pragma once
// A growable stream in memory. Writes always append at the end, whatever
// the read position. The contents can be replaced by their zlib
// compression and back, and the stream saves itself as one block:
// i16 version 1, i32 uncompressed size (-1 for plain contents), u32 size,
// then the bytes as they stand.

#include "smstream.h"

class SMMemoryStream : public SMStream
{
  public:
    SMMemoryStream();
    // A buffer of count undefined bytes; empty when it cannot be had.
    explicit SMMemoryStream(unsigned count);
    SMMemoryStream(const SMMemoryStream &) = delete;
    SMMemoryStream &operator=(const SMMemoryStream &) = delete;
    ~SMMemoryStream() override;

    // Returns 0 when the buffer cannot grow.
    int32_t Write(const void *buffer, int32_t count) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override;
    // Clamps to the last byte; false on an empty stream.
    bool SetPosition(int32_t position) override;
    bool Seek(int32_t offset, int32_t origin) override;
    bool IsMemory() override;
    int32_t GetSize() override;
    bool SetSize(int32_t size) override;

    bool SetCapacity(int32_t capacity);
    unsigned char *GetData() const { return FData; }
    void Clear();

    bool IsCompressed() const { return FUncompressedSize != -1; }
    // On failure the contents and state are unchanged.
    bool Compress(int level);
    bool Compress() { return Compress(-1); }
    bool Decompress();

    // Result codes of the file handlers.
    int SaveToStream(SMStream *target);
    int LoadFromStream(SMStream *source);

    // Reads count bytes from the source and appends them, without trusting
    // the count: it is checked against what the source can still give, and
    // the buffer grows only as the bytes arrive. SM_OK, or SM_ERROR_READ
    // for short data and SM_ERROR_OUT_OF_MEMORY; a failure leaves the
    // stream as it was.
    int AppendFrom(SMStream *source, int64_t count);

    // The most that count bytes of zlib data can inflate to.
    static int64_t GetMaxInflatedSize(int64_t count);

    int32_t FUncompressedSize = -1;
    unsigned char *FData = nullptr;
    int32_t FPosition = 0;
    int32_t FSize = 0;
    int32_t FCapacity = 0;

  private:
    void Adopt(unsigned char *data, int32_t size);
};

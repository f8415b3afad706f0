#pragma once
// A growable byte buffer of linked blocks. Node payloads and sub-chunks are
// collected in one before their size is known, then packed or copied on.

#include <cstdint>
#include <memory>

class CChunkStream;

class CBlockBuffer
{
  public:
    struct Block
    {
        int32_t Start = 0;
        int32_t Capacity = 0;
        int32_t Used = 0;
        uint32_t Serial = 0;
        std::unique_ptr<uint8_t[]> Data;
        Block *Next = nullptr;
    };

    CBlockBuffer();
    virtual ~CBlockBuffer();
    CBlockBuffer(const CBlockBuffer &) = delete;
    CBlockBuffer &operator=(const CBlockBuffer &) = delete;

    // Appends n bytes; returns n, or 0 when memory runs out.
    int32_t Write(const void *data, int32_t n);
    // Copies up to n bytes from the read position; reading consumes blocks.
    int32_t Read(void *out, int32_t n);
    // Merges all blocks into one; false when the merged block cannot be had.
    bool Flatten();
    // Replaces the content by the smallest admitted form: bit 0 of mask
    // admits the stored form, bits 1 to 3 the pack methods 1 to 3.
    bool Pack(uint32_t mask);
    uint8_t GetPackMethod() const { return FPackMethod; }
    // Writes every block to the stream, freeing each, then clears.
    bool CopyToStream(CChunkStream &stream);
    // Flattens and moves the whole content to out (room for GetSize bytes).
    bool ReadOut(void *out);
    void Clear();
    // Empty without freeing; only for a buffer whose blocks were handed on.
    void Reset();

    int32_t GetSize() const { return FSize; }
    // The first block's bytes; all of them once the buffer is flat.
    const uint8_t *GetData() const { return FFirst ? FFirst->Data.get() : nullptr; }
    const Block *GetFirstBlock() const { return FFirst; }

  private:
    void FreeBlocksBefore(Block *keep);

    int32_t FSize;
    uint8_t FPackMethod;
    int32_t FReadPosition;
    Block *FFirst;
    Block *FCurrent;
    Block *FLast;
};

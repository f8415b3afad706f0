#pragma once
// Length-prefixed blocks on another stream: u32 length n, then n bytes.
// A saver writes a record through an SMWriteCache, which puts the block on
// its target when it is destroyed; the loader reads it through an
// SMReadCache, which takes the whole block at construction, so a reader
// that stops early still leaves the source at the end of the block.

#include "smmemorystream.h"

class SMReadCache : public SMStream
{
  public:
    // A source that ends before the length or the block gives an empty block.
    explicit SMReadCache(SMStream *source);
    SMReadCache(const SMReadCache &) = delete;
    SMReadCache &operator=(const SMReadCache &) = delete;
    ~SMReadCache() override;

    int32_t Write(const void *buffer, int32_t count) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override;
    bool SetPosition(int32_t position) override;
    bool Seek(int32_t offset, int32_t origin) override;
    bool IsMemory() override;
    int32_t GetSize() override;
    bool SetSize(int32_t size) override;

    SMStream *FStream;
    SMMemoryStream FCache;
};

class SMWriteCache : public SMStream
{
  public:
    explicit SMWriteCache(SMStream *target);
    SMWriteCache(const SMWriteCache &) = delete;
    SMWriteCache &operator=(const SMWriteCache &) = delete;
    ~SMWriteCache() override;

    int32_t Write(const void *buffer, int32_t count) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override;
    bool SetPosition(int32_t position) override;
    bool Seek(int32_t offset, int32_t origin) override;
    bool IsMemory() override;
    int32_t GetSize() override;
    bool SetSize(int32_t size) override;

    SMStream *FStream;
    SMMemoryStream FCache;
};

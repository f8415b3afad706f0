#pragma once
// The reader and writer of every payload and of the world file: little-endian
// integers, byte arrays, strings, four-character tags and nested chunks with
// a 32-bit length. Streams opened on a parent form a family that shares the
// error state and the position accounting.

#include "chunkregistry.h"

#include <atomic>
#include <cstdint>
#include <string>

class CBlockBuffer;
class CChunkFile;
class CPackMethod;

constexpr uint32_t ZMODEL_VERSION_0100 = ChunkTag("0100");
constexpr uint32_t ZMODEL_VERSION_0200 = ChunkTag("0200");
constexpr uint32_t ZMODEL_VERSION_0300 = ChunkTag("0300");
constexpr uint32_t ZMODEL_VERSION_0940 = ChunkTag("0940");

class CChunkStream
{
  public:
    static constexpr int32_t ZMODEL_ERROR_NONE = 0;
    static constexpr int32_t ZMODEL_ERROR_END = 1;
    static constexpr int32_t ZMODEL_ERROR_SHORT = -1;
    static constexpr int32_t ZMODEL_ERROR_ABORTED = -4;

    static constexpr int32_t ZMODEL_MODE_READ = 0;
    static constexpr int32_t ZMODEL_MODE_WRITE = 1;
    static constexpr int32_t ZMODEL_MODE_QUEUE = 2;

    // A top stream over a file; mode and version come from the file.
    explicit CChunkStream(CChunkFile *file);
    // A top stream over a block buffer, version "0300".
    CChunkStream(CBlockBuffer *buffer, bool write);
    // A top reading stream over size bytes that outlive it, read as a block
    // buffer's stream reads its buffer: without a limit of its own, so that a
    // read past the bytes is a short transfer, which a chunk read from it
    // passes on when it closes; no byte past them is read.
    CChunkStream(const uint8_t *bytes, int32_t size, uint32_t version);
    // Largest payload an unpacking stream delivers. Packed data can expand
    // several hundred times, so a small damaged record could otherwise make
    // a reader collect gigabytes; no payload of a world comes near this.
    static constexpr int32_t ZMODEL_MAX_UNPACKED_SIZE = 256 << 20;

    // Methods 1 to 3: a top stream whose bytes are unpacked from parent;
    // reads past maxUnpacked bytes end with the end-of-data error.
    // Method 0: a view of the rest of parent.
    CChunkStream(CChunkStream *parent, int32_t method, int32_t maxUnpacked = ZMODEL_MAX_UNPACKED_SIZE);
    // A sub-stream for one chunk; in read mode it reads the chunk's length.
    explicit CChunkStream(CChunkStream *parent);
    virtual ~CChunkStream();
    CChunkStream(const CChunkStream &) = delete;
    CChunkStream &operator=(const CChunkStream &) = delete;

    // Unchecked transfers to or from the backing.
    virtual int32_t ReadRaw(void *buffer, int32_t count);
    virtual int32_t WriteRaw(const void *buffer, int32_t count);

    int32_t ReadUChar(uint8_t &value);
    int32_t ReadChar(int8_t &value);
    int32_t ReadUShort(uint16_t &value);
    int32_t ReadShort(int16_t &value);
    int32_t ReadULong(uint32_t &value);
    int32_t ReadLong(int32_t &value);
    int32_t ReadFloat(float &value);
    int32_t ReadBytes(void *buffer, int32_t n);
    int32_t ReadLongs(uint32_t *values, int32_t n);
    // The string's length; out is empty for an empty string. A length that
    // reaches past the chunk is refused with the end-of-data error.
    int32_t ReadString(std::string &out);

    int32_t WriteUChar(uint8_t value);
    int32_t WriteChar(int8_t value);
    int32_t WriteUShort(uint16_t value);
    int32_t WriteShort(int16_t value);
    int32_t WriteULong(uint32_t value);
    int32_t WriteLong(int32_t value);
    int32_t WriteFloat(float value);
    int32_t WriteLongLong(uint64_t value);
    int32_t WriteBytes(const void *buffer, int32_t n);
    int32_t WriteLongs(const uint32_t *values, int32_t n);
    // u32 length and the characters; none writes only the length 0.
    int32_t WriteString(const char *text);
    int32_t WriteString(const std::string &text);

    uint32_t PeekTag();
    int32_t ExpectTag(uint32_t tag);
    uint32_t TakeTag();
    void SkipChunk();

    // An unpacking stream whose packed data ended inside what they announce:
    // what was read is short, and the payload is damaged.
    bool IsTruncated() const;
    // A stream whose bytes come from a decoder: it ends with a short read.
    bool IsUnpacking() const { return FUnpacker != nullptr; }

    // Stops every later write of this stream.
    void Abort() { FError = ZMODEL_ERROR_ABORTED; }
    // A flag that another thread may set to abort the whole family; checked
    // at every write. Set on a top stream.
    void SetAbortFlag(const std::atomic<bool> *flag) { FAbortFlag = flag; }

    int32_t GetError() const { return FError; }
    void SetError(int32_t error) { FError = error; }
    int32_t GetPosition() const { return FPosition; }
    int32_t GetLimit() const { return FLimit; }
    int32_t GetRemaining() const;
    int32_t GetMode() const { return FMode; }
    bool IsReading() const { return FMode != ZMODEL_MODE_WRITE; }
    uint32_t GetVersion() const { return FVersion; }
    void SetVersion(uint32_t version) { FVersion = version; }
    int32_t GetWriteOffset() const { return FRoot->FWriteOffset; }
    CChunkStream *GetRoot() const { return FRoot; }

  private:
    void InitEmpty();
    void InheritFrom(CChunkStream *parent);
    bool WritesBlocked();
    int32_t ReadValue(uint8_t *bytes, int32_t k);
    [[gnu::noinline]] int32_t ReadFromBytes(void *buffer, int32_t count);
    int32_t WriteValue(const uint8_t *bytes, int32_t k);
    void NoteWritten(int32_t asked, int32_t written);

    bool FOwnsUnpacker;
    uint32_t FTagPending;
    uint32_t FPendingTag;
    int32_t FError;
    int32_t FPosition;
    int32_t FBase;
    int32_t FMode;
    int32_t FLimit;
    int32_t FWriteOffset;
    CChunkStream *FParent;
    CChunkStream *FRoot;
    CChunkFile *FFile;
    CBlockBuffer *FBlockBuffer;
    // A stream over bytes in memory: their count and where its next read
    // begins.
    const uint8_t *FBytes;
    int32_t FBytesSize;
    int32_t FBytesRead;
    CPackMethod *FUnpacker;
    CChunkStream *FRawParent;
    CChunkStream *FInnerStream;
    uint32_t FVersion;
    const std::atomic<bool> *FAbortFlag;
};

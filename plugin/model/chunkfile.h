#pragma once
// The buffered, scrambled file under the world file's stream. A plain prefix
// (the tag and version of a world file) is followed by a plain 12-byte block
// of keystream seed, scrambling flag and content length; every later byte is
// combined with a byte keystream.

#include "smatomicfile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CChunkFile
{
  public:
    // Mode "rb" opens path for reading; "wb" creates it for writing (through
    // a temporary file moved into place by Close) with a fresh seed. Any
    // other mode leaves the file closed. A read-only path is not opened.
    CChunkFile(const std::string &path, const char *mode, int32_t plainPrefixLength,
               uint32_t *byteCounter = nullptr);
    virtual ~CChunkFile();
    CChunkFile(const CChunkFile &) = delete;
    CChunkFile &operator=(const CChunkFile &) = delete;

    // Takes size × count bytes; fewer once a disk write has failed.
    int32_t Write(const void *data, int32_t size, int32_t count);
    // Delivers up to size × count bytes; fewer at the end of the file.
    int32_t Read(void *out, int32_t size, int32_t count);

    // Write mode: flushes, fills in the content length and moves the file
    // into place; false when any of it failed (a file at path then stays as
    // it was).
    // Read mode: closes. Safe to call twice.
    bool Close();
    // Write mode: drops what was written, leaving the file at path as it
    // was; read mode: closes.
    void Discard();

    bool IsOpen() const { return FOpen; }
    bool HasFailed() const { return FFailed; }
    int32_t GetMode() const { return FMode; }
    uint32_t GetVersion() const { return FVersion; }
    void SetVersion(uint32_t version) { FVersion = version; }
    uint32_t GetSeed() const { return FSeed; }
    void SetSeed(uint32_t seed);
    uint32_t GetScrambled() const { return FScrambled; }
    uint32_t GetContentLength() const { return FContentLength; }
    // Logical bytes received (write) or brought into the buffer (read).
    uint32_t GetLogicalCount() const { return FLogicalCount; }

    // One step of the keystream; the low 8 bits of the result scramble a byte.
    static uint32_t NextKeystreamState(uint32_t state)
    {
        uint32_t next = state * 1664525u + 1013904223u;
        // The wrapped value is below 2 × modulus, so one subtraction reduces it.
        return next >= ZMODEL_KEYSTREAM_MODULUS ? next - ZMODEL_KEYSTREAM_MODULUS : next;
    }
    static constexpr uint32_t ZMODEL_KEYSTREAM_MODULUS = 4294967291u;

  private:
    bool Flush();
    bool WriteAll(const void *data, size_t size);
    bool WriteBlock();
    bool Refill();
    void Scramble(uint8_t *data, int32_t size);

    std::FILE *FHandle = nullptr;
    int32_t FMode = -1;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FBufferOffset = 0;
    int32_t FBufferFill = 0;
    uint32_t FDoneCount = 0;
    uint32_t FLogicalCount = 0;
    int32_t FBufferCapacity = 0;
    SMAtomicFile FSave;
    int32_t FPlainPrefixLength = 0;
    uint32_t FKeystreamState = 0;
    uint32_t FSeed = 0;
    uint32_t FScrambled = 0;
    uint32_t FOwnCounter = 0;
    uint32_t *FByteCounter = nullptr;
    uint32_t FContentLength = 0;
    bool FOpen = false;
    uint32_t FVersion = 0;
    bool FBlockDone = false;
    long FBlockOffset = 0;
    bool FFailed = false;
};

#pragma once
// Sound streams: the one object through which the codec drivers take
// samples in and hand coded bytes out. A source or a sink over a WAVE file,
// a headerless PCM file or a chunk stream of the world file.

#include "smatomicfile.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct SoundFormat
{
    uint16_t Channels;
    uint32_t SampleRate;
    uint16_t BitsPerSample;
    uint32_t FrameCount;
};

// The byte stream a chunk of the world file offers; the object model's
// chunk stream is adapted to it.
class CSoundChunkStream
{
  public:
    virtual ~CSoundChunkStream() = default;
    // Up to n bytes; 0 at the end of the chunk.
    virtual uint32_t ReadBytes(void *buffer, uint32_t n) = 0;
    virtual void WriteBytes(const void *data, uint32_t n) = 0;
    // Non-zero after a failed read or a short write.
    virtual int GetError() const = 0;
};

class CBlockQueueStream;
class CChunkStream;

// The object model's chunk stream seen as a sound's chunk stream. The end of
// a chunk, or of unpacked data, reads as 0 bytes, not as a failure; a short
// read (a cut file or cut packed data), a failed write and an aborted save
// (the family's abort flag) are errors.
class CSoundChunkStreamAdapter : public CSoundChunkStream
{
  public:
    // The stream stays the caller's and must outlive the adapter.
    explicit CSoundChunkStreamAdapter(CChunkStream &stream) : FStream(stream) {}
    uint32_t ReadBytes(void *buffer, uint32_t n) override;
    void WriteBytes(const void *data, uint32_t n) override;
    // The chunk stream's error when it is a failure, else 0.
    int GetError() const override;

  private:
    CChunkStream &FStream;
};

// A chunk stream over bytes in memory: what a writer produced, or what a
// reader is given.
class CSoundMemoryStream : public CSoundChunkStream
{
  public:
    CSoundMemoryStream() = default;
    explicit CSoundMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
    uint32_t ReadBytes(void *buffer, uint32_t n) override;
    void WriteBytes(const void *data, uint32_t n) override;
    int GetError() const override { return 0; }
    const std::vector<uint8_t> &Bytes() const { return FBytes; }

  private:
    std::vector<uint8_t> FBytes;
    size_t FPosition = 0;
};

constexpr uint8_t WAVE_BACKING_FILE = 0;
constexpr uint8_t WAVE_BACKING_STREAM = 1;
constexpr uint8_t WAVE_BACKING_RAW = 2;

class CWaveFile
{
  public:
    // Backings 0 (WAVE file) and 2 (headerless PCM). The error byte is 1 on
    // failure, 0 otherwise; the object must be deleted either way.
    CWaveFile(const char *path, bool writing, uint8_t *error, SoundFormat *format, uint8_t backing);
    // Backing 1 over a chunk stream that stays the caller's.
    CWaveFile(CSoundChunkStream *stream, bool writing, uint8_t *error);
    virtual ~CWaveFile();
    CWaveFile(const CWaveFile &) = delete;
    CWaveFile &operator=(const CWaveFile &) = delete;

    void SetHistoryLimit(uint32_t n);
    // Up to n bytes of a source; with widen, 8-bit samples of backings 0
    // and 2 arrive as 16-bit samples.
    bool Read(void *buffer, uint32_t n, uint32_t *count, bool widen);
    bool Write(const void *data, uint32_t n);
    // Makes the last |n| bytes read the next ones read again.
    void Rewind(int32_t n);
    // Finishes a file sink: sizes written, file closed and moved into place.
    // False when any of that failed (a file at the path then stays as it
    // was). The destructor calls it.
    bool Close();
    // Cancels a file sink: nothing written reaches the path, a file there
    // stays as it was. A source is closed.
    void Discard();

    const SoundFormat &GetFormat() const { return FFormat; }
    bool IsWriting() const { return FWriting; }
    uint8_t GetLayout() const { return FLayout; }
    // The queue through which a file source's blocks reach its reads; none
    // for sinks and chunk-stream sources.
    const CBlockQueueStream *GetQueue() const { return FQueue.get(); }

  private:
    bool OpenWaveSource(const char *path);
    bool OpenWaveSink(const char *path);
    void StartQueue();
    // Moves the next block of the file into the queue; false once the queue
    // has ended.
    bool Refill();
    // Refills until the queue holds its few blocks ahead of the reader, or
    // has ended.
    void TopUpQueue();
    uint32_t TakeFromQueue(uint8_t *out, uint32_t n);
    bool ReadFromStream(uint8_t *out, uint32_t n, uint32_t *count);

    uint8_t FBacking;
    CSoundChunkStream *FStream = nullptr;
    bool FWriting;
    std::deque<uint8_t> FHistory;
    size_t FReplay = 0;
    uint32_t FHistoryLimit = 0;
    std::unique_ptr<CBlockQueueStream> FQueue;
    // What this source, the queue's only producer and reader, knows of it
    // without taking its lock: bytes put in and not yet taken, and whether
    // it has ended.
    uint32_t FQueued = 0;
    bool FQueueEnded = false;
    std::FILE *FFile = nullptr;
    uint8_t FLayout = 0;
    uint64_t FDataLeft = 0;
    uint64_t FDataWritten = 0;
    SMAtomicFile FSave;
    bool FFailed = false;
    SoundFormat FFormat{};
};

/*
 * Runs compression and decompression between in-memory files and does the engine's byte-level
 * input and output. A container is a method byte, a flags byte, the deflate data, then the CRC-32
 * and the length of the raw data, low byte first. RunThroughMemoryFiles holds the mutex, clears
 * the buffers, runs one operation and hands over the resulting stream. The checksum and byte
 * counts advance as data passes through the buffers, and they end up in the trailer or are checked
 * against it.
 */
#include "deflatecontainer.h"

#include "blockstream.h"
#include "deflateengine.h"
#include "deflateinternal.h"
#include "memoryfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t DEFLATE_INPUT_BUFFER = 32768;
constexpr uint32_t DEFLATE_OUTPUT_BUFFER = 16384;

std::mutex &FrontEndMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer layer.

uint32_t CDeflateEngine::UpdateCrc32(const uint8_t *bytes, uint32_t n)
{
    // A null pointer restarts the checksum. FCrc holds the plain register while Crc32 takes and
    // returns complemented values, hence the inversions.
    if (bytes == nullptr)
        FCrc = 0xFFFFFFFFu;
    else
        FCrc = ~Crc32(bytes, n, ~FCrc);
    return ~FCrc;
}

void CDeflateEngine::ClearBuffers()
{
    FOutputCount = 0;
    FInputSize = 0;
    FInputPosition = 0;
    FBytesIn = 0;
    FBytesOut = 0;
    // The engine is shared, so a failure left set would make the next run drop its writes.
    FWriteFailed = false;
}

int32_t CDeflateEngine::FillInputBuffer()
{
    // InflateRaw's input is all in memory: there is no more.
    if (FDirect)
        return -1;
    FInputSize = 0;
    FInputPosition = 0;
    // A read may return less than asked, so reading goes on until the buffer is full or nothing
    // more comes.
    while (FInputSize < DEFLATE_INPUT_BUFFER) {
        int32_t n = MemFileRead(FInputHandle, FInput.get() + FInputSize, DEFLATE_INPUT_BUFFER - FInputSize);
        if (n <= 0)
            break;
        FInputSize += static_cast<uint32_t>(n);
    }
    if (FInputSize == 0)
        return -1;
    FBytesIn += FInputSize;
    // Returns the first byte without consuming it: FInputPosition stays 0.
    return FInput[0];
}

void CDeflateEngine::WriteBuffer(int32_t handle, const uint8_t *bytes, uint32_t n)
{
    // Once a write has failed the run is lost; later writes are dropped.
    while (n > 0 && !FWriteFailed) {
        int32_t written = MemFileWrite(handle, bytes, n);
        if (written <= 0) {
            FWriteFailed = true;
            return;
        }
        bytes += written;
        n -= static_cast<uint32_t>(written);
    }
}

void CDeflateEngine::FlushOutputBuffer()
{
    if (FOutputCount == 0)
        return;
    WriteBuffer(FOutputHandle, FOutput.get(), FOutputCount);
    FBytesOut += FOutputCount;
    FOutputCount = 0;
}

void CDeflateEngine::FlushWindow()
{
    // Bytes before FFlushStart were written earlier and are kept as history, so just the part
    // after it is checksummed and written.
    const uint32_t n = FOutputCount - FFlushStart;
    if (n == 0)
        return;
    UpdateCrc32(FWindow.get() + FFlushStart, n);
    WriteBuffer(FOutputHandle, FWindow.get() + FFlushStart, n);
    FBytesOut += n;
    // The last 32 KiB stay in front for the matches that refer back to them.
    const uint32_t keep = std::min(FOutputCount, deflateinternal::DEFLATE_WSIZE);
    // The two ranges may overlap, hence memmove. With 40000 bytes in the window, 32768 move down
    // from offset 7232 and FDecoded grows by 7232, so the sum of FDecoded and FOutputCount is
    // unchanged.
    std::memmove(FWindow.get(), FWindow.get() + FOutputCount - keep, keep);
    FDecoded += FOutputCount - keep;
    FOutputCount = FFlushStart = keep;
}

int32_t CDeflateEngine::ReadInput(uint8_t *bytes, uint32_t n)
{
    int32_t count = MemFileRead(FInputHandle, bytes, n);
    if (count <= 0)
        return count;
    UpdateCrc32(bytes, static_cast<uint32_t>(count));
    FBytesIn += static_cast<uint32_t>(count);
    return count;
}

void CDeflateEngine::PutByte(uint8_t value)
{
    FOutput[FOutputCount++] = value;
    if (FOutputCount == DEFLATE_OUTPUT_BUFFER)
        FlushOutputBuffer();
}

void CDeflateEngine::PutU16(uint16_t value)
{
    PutByte(static_cast<uint8_t>(value));
    PutByte(static_cast<uint8_t>(value >> 8));
}

void CDeflateEngine::PutU32(uint32_t value)
{
    // Exactly four free bytes take the slow path, because filling the buffer here would skip the
    // flush in PutByte. At 16380 the fourth PutByte reaches 16384 and flushes.
    if (DEFLATE_OUTPUT_BUFFER - FOutputCount > 4) {
        uint8_t *out = FOutput.get() + FOutputCount;
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value >> 8);
        out[2] = static_cast<uint8_t>(value >> 16);
        out[3] = static_cast<uint8_t>(value >> 24);
        FOutputCount += 4;
        return;
    }
    for (int i = 0; i < 4; ++i)
        PutByte(static_cast<uint8_t>(value >> (8 * i)));
}

// ---------------------------------------------------------------------------
// Container.

int32_t CDeflateEngine::DeflateToContainer(int32_t input, int32_t output, int level)
{
    FInputHandle = input;
    FOutputHandle = output;
    FOutputCount = 0;
    FMethod = DEFLATE_METHOD;
    PutByte(DEFLATE_METHOD);
    UpdateCrc32(nullptr, 0);
    uint8_t flags = 0;
    InitBits();
    InitTrees();
    // InitMatcher can set the flags, so their byte is written after it. The checksum is restarted
    // earlier, before ReadInput can add to it.
    InitMatcher(level, &flags);
    PutByte(flags);
    DeflateStream();
    // The trailer bypasses the bit buffer, which must be empty by now; FlushBlock aligns it after
    // the last block.
    PutU32(~FCrc);
    PutU32(FBytesIn);
    // The last write can fail as well, so the flush comes before the result is chosen.
    FlushOutputBuffer();
    return FWriteFailed ? DEFLATE_WRITE_FAILED : DEFLATE_OK;
}

int32_t CDeflateEngine::ReadContainerHeader(int32_t input)
{
    FInputHandle = input;
    if (FInputPosition >= FInputSize && FillInputBuffer() < 0)
        return -1;
    FMethod = FInput[FInputPosition++];
    // The two header bytes may lie on either side of a refill, so the buffer is checked before
    // each.
    if (FInputPosition >= FInputSize && FillInputBuffer() < 0)
        return -1;
    // The flags byte is skipped. The method stays in FMethod, which InflateContainer tests, so
    // this has to run first.
    ++FInputPosition;
    return FMethod;
}

int32_t CDeflateEngine::InflateContainer(int32_t input, int32_t output)
{
    FInputHandle = input;
    FOutputHandle = output;
    UpdateCrc32(nullptr, 0);
    if (FMethod != DEFLATE_METHOD)
        return DEFLATE_BAD_METHOD;
    int32_t status = Inflate();
    if (status != DEFLATE_OK)
        return status;
    uint32_t trailer[2] = {0, 0};
    for (int word = 0; word < 2; ++word) {
        for (int i = 0; i < 4; ++i) {
            int32_t value = TakeTrailerByte();
            if (value < 0)
                return DEFLATE_TRUNCATED;
            trailer[word] |= static_cast<uint32_t>(value) << (8 * i);
        }
    }
    // FBytesOut grows when the window is flushed, so the comparison holds once all output has left
    // the window.
    if (trailer[0] != ~FCrc || trailer[1] != FBytesOut)
        return DEFLATE_BAD_TRAILER;
    return DEFLATE_OK;
}

// ---------------------------------------------------------------------------
// Front end.

CDeflateEngine &DeflateEngine()
{
    // The engine is never deleted, so it outlives the static objects destroyed at exit.
    static CDeflateEngine *engine = new CDeflateEngine;
    return *engine;
}

void DeflateLock()
{
    FrontEndMutex().lock();
}

void DeflateUnlock()
{
    FrontEndMutex().unlock();
}

namespace {

// Runs one operation between a read file over the data and a new write file
// and hands the write file's stream to the caller on success.
template <typename Operation>
int32_t RunThroughMemoryFiles(const void *data, uint32_t size, CBlockStream **output, Operation operation)
{
    *output = nullptr;
    // This is the mutex behind DeflateLock and it is not recursive, so a thread that holds that
    // lock must not come here.
    std::lock_guard<std::mutex> guard(FrontEndMutex());
    int32_t input = MemFileOpen(data, MEMFILE_READ, size);
    if (input < 0)
        return -DEFLATE_NO_MEMORY;
    int32_t out = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
    if (out < 0) {
        MemFileClose(input);
        return -DEFLATE_NO_MEMORY;
    }
    // The stream is fetched while the file is open but used after the close, so it has to be
    // deleted here on failure.
    CBlockStream *stream = MemFileGetStream(out);
    CDeflateEngine &engine = DeflateEngine();
    engine.ClearBuffers();
    int32_t status = operation(engine, input, out);
    uint32_t written = 0;
    MemFileGetSize(out, &written);
    MemFileClose(input);
    MemFileClose(out);
    if (status != DEFLATE_OK) {
        delete stream;
        return -status;
    }
    *output = stream;
    // Negative results mean failure, so a larger size is capped at INT32_MAX.
    return static_cast<int32_t>(std::min<uint32_t>(written, INT32_MAX));
}

} // namespace

int32_t DeflateCompressBlock(const void *data, uint32_t size, CBlockStream **output)
{
    int32_t result =
        RunThroughMemoryFiles(data, size, output, [](CDeflateEngine &engine, int32_t in, int32_t out) {
            return engine.DeflateToContainer(in, out);
        });
    // Callers get -1 for each kind of failure; the status itself is dropped.
    return result < 0 ? -1 : result;
}

int32_t DeflateDecompressBlock(const void *data, uint32_t size, CBlockStream **output)
{
    return RunThroughMemoryFiles(data, size, output, [](CDeflateEngine &engine, int32_t in, int32_t out) {
        if (engine.ReadContainerHeader(in) < 0)
            return DEFLATE_TRUNCATED;
        return engine.InflateContainer(in, out);
    });
}

char *LowerCase(char *text)
{
    // Changes A to Z alone, whatever the locale.
    for (char *c = text; *c != '\0'; ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    return text;
}

/*
 * Moves sound data between a caller's buffers and one of three backings: a wave file, a headerless
 * raw file or a chunk stream. File sources are read in blocks into a queue, from which Read takes
 * its bytes, while stream sources are read directly, with an optional history that Rewind can step
 * back into. File sinks write through a save object, and Close completes the wave header before it
 * commits the result. A failed open or file write sets FFailed, after which Read and Write refuse
 * and Close drops the sink instead of committing it. The two small stream classes at the top give
 * chunk data and memory the same reading and writing interface.
 */
#include "wavefile.h"

#include "blockqueuestream.h"
#include "byteorder.h"
#include "chunkstream.h"
#include "smopenfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint32_t WAVE_BLOCK_SIZE = 4096;
// Blocks a file source keeps queued ahead of its reads: the queue holds no
// more than this whatever the read size, so memory does not grow with the
// file.
constexpr uint32_t WAVE_BLOCKS_AHEAD = 3;

// Writes exactly four characters and no terminator, as header fields lie directly behind one
// another.
void PutTag(uint8_t *p, const char *tag)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(tag[i]);
}

bool TagIs(const uint8_t *p, const char *tag)
{
    return p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1]) &&
           p[2] == static_cast<uint8_t>(tag[2]) && p[3] == static_cast<uint8_t>(tag[3]);
}

// A seek past the end of a file usually succeeds, so a chunk that claims too much is noticed only
// when the next chunk header cannot be read.
bool SkipBytes(std::FILE *file, uint64_t n)
{
    return std::fseek(file, static_cast<long>(n), SEEK_CUR) == 0;
}

// Maps channels and sample width to a code from 1 to 4. 0 means an unsupported combination, on
// which OpenWaveSource refuses the file.
uint8_t LayoutOf(uint16_t channels, uint16_t bits)
{
    if (channels == 1 && bits == 8)
        return 1;
    if (channels == 2 && bits == 8)
        return 2;
    if (channels == 1 && bits == 16)
        return 3;
    if (channels == 2 && bits == 16)
        return 4;
    return 0;
}

} // namespace

uint32_t CSoundChunkStreamAdapter::ReadBytes(void *buffer, uint32_t n)
{
    // The chunk stream takes signed counts: large requests go in pieces.
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint32_t total = 0;
    while (total < n) {
        // For n = 3000000000 the first piece is 2147483647 bytes and the second 852516353.
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(n - total, INT32_MAX));
        const int32_t got = FStream.ReadBytes(bytes + total, piece);
        // A negative result counts as no bytes, so an error ends the loop as a short read does and
        // total keeps what arrived before.
        total += static_cast<uint32_t>(std::max(got, 0));
        if (got < piece)
            break;
    }
    return total;
}

// Splits large requests as ReadBytes does. Nothing is returned, so CWaveFile::Write asks GetError
// afterwards whether the bytes went out.
void CSoundChunkStreamAdapter::WriteBytes(const void *data, uint32_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t total = 0;
    while (total < n) {
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(n - total, INT32_MAX));
        const int32_t written = FStream.WriteBytes(bytes + total, piece);
        total += static_cast<uint32_t>(std::max(written, 0));
        if (written < piece)
            break;
    }
}

int CSoundChunkStreamAdapter::GetError() const
{
    // Reaching the end of the data is how every sound ends: the end of a
    // chunk, or unpacked data that reached their own end.
    const int32_t error = FStream.GetError();
    // Running short is forgiven only while unpacking data that is not truncated; a truncated chunk
    // still reports its error. Positive codes become 0 below, so callers need only compare with 0.
    if (error == CChunkStream::ZMODEL_ERROR_SHORT && FStream.IsUnpacking() && !FStream.IsTruncated())
        return 0;
    return error < 0 ? error : 0;
}

uint32_t CSoundMemoryStream::ReadBytes(void *buffer, uint32_t n)
{
    // The subtraction is unsigned and needs FPosition to stay within the size; the advance below
    // keeps to that by never exceeding what is available.
    size_t available = FBytes.size() - FPosition;
    uint32_t taken = static_cast<uint32_t>(std::min<size_t>(available, n));
    if (taken > 0)
        std::memcpy(buffer, FBytes.data() + FPosition, taken);
    FPosition += taken;
    return taken;
}

// Appends at the end whatever the read position is, so bytes written between reads are delivered
// after those still unread.
void CSoundMemoryStream::WriteBytes(const void *data, uint32_t n)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    FBytes.insert(FBytes.end(), bytes, bytes + n);
}

// A wave source fills in the format from its header; the other file cases need the caller's format
// and fail when it is null. Every failure goes through the common cleanup at the end, so the open
// helpers can simply return false and leave FFile as it is.
CWaveFile::CWaveFile(const char *path, bool writing, uint8_t *error, SoundFormat *format, uint8_t backing)
    : FBacking(backing), FWriting(writing)
{
    bool ok = false;
    if (path != nullptr && (backing == WAVE_BACKING_FILE || backing == WAVE_BACKING_RAW)) {
        if (backing == WAVE_BACKING_FILE && !writing) {
            ok = OpenWaveSource(path);
            if (ok && format != nullptr)
                *format = FFormat;
        } else if (format != nullptr) {
            FFormat = *format;
            if (backing == WAVE_BACKING_FILE) {
                ok = OpenWaveSink(path);
            } else if (writing) {
                if (FSave.Begin(path))
                    FFile = FSave.GetStream();
                ok = FFile != nullptr;
            } else {
                FFile = SMOpenFile(path, "rb");
                ok = FFile != nullptr;
                // The maximum value stands for no known length: Refill then reads until the file
                // ends and does not count down. It must be set before StartQueue, which already
                // reads the first blocks.
                FDataLeft = UINT64_MAX;
                if (ok)
                    StartQueue();
            }
        }
    }
    if (!ok && FFile != nullptr) {
        // A sink's stream belongs to its save, which removes the file.
        if (!FSave.IsActive())
            std::fclose(FFile);
        FFile = nullptr;
    }
    if (!ok)
        FSave.Discard();
    FFailed = !ok;
    if (error != nullptr)
        *error = ok ? 0 : 1;
}

// The stream stays the caller's: FFile is null for this backing, so Close returns early and never
// touches the stream.
CWaveFile::CWaveFile(CSoundChunkStream *stream, bool writing, uint8_t *error)
    : FBacking(WAVE_BACKING_STREAM), FStream(stream), FWriting(writing)
{
    FFailed = stream == nullptr;
    if (error != nullptr)
        *error = stream == nullptr ? 1 : 0;
}

// Destroying a healthy sink commits it; a caller that wants to abandon the output must call
// Discard first.
CWaveFile::~CWaveFile()
{
    Close();
}

// Walks the chunks until a format chunk and then a data chunk have been found, and leaves the file
// at the first data byte with the queue filled. Chunks ahead of the format are skipped whatever
// their tag, so a data chunk counts only after it.
bool CWaveFile::OpenWaveSource(const char *path)
{
    FFile = SMOpenFile(path, "rb");
    if (FFile == nullptr)
        return false;
    uint8_t header[12];
    if (std::fread(header, 1, 12, FFile) != 12 || !TagIs(header, "RIFF") || !TagIs(header + 8, "WAVE"))
        return false;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, FFile) != 8)
            return false;
        uint32_t size = GetU32LE(chunk + 4);
        // Chunks start at even offsets, and the pad byte is not part of the stored size: a size of
        // 7 means skipping 8. The 64-bit sum cannot wrap at the largest size.
        uint64_t padded = static_cast<uint64_t>(size) + (size & 1);
        if (!haveFormat) {
            if (!TagIs(chunk, "fmt ")) {
                if (!SkipBytes(FFile, padded))
                    return false;
                continue;
            }
            uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, FFile) != 16)
                return false;
            // Format code 1 is plain PCM, the only encoding whose bytes can be passed on
            // unchanged.
            if (GetU16LE(fmt) != 1)
                return false;
            FFormat.Channels = GetU16LE(fmt + 2);
            FFormat.SampleRate = GetU32LE(fmt + 4);
            FFormat.BitsPerSample = GetU16LE(fmt + 14);
            FLayout = LayoutOf(FFormat.Channels, FFormat.BitsPerSample);
            if (FLayout == 0 || FFormat.SampleRate == 0)
                return false;
            // Sixteen bytes are already consumed, so a format chunk of 18 bytes leaves 2 to skip.
            if (!SkipBytes(FFile, padded - 16))
                return false;
            haveFormat = true;
            continue;
        }
        if (!TagIs(chunk, "data")) {
            if (!SkipBytes(FFile, padded))
                return false;
            continue;
        }
        // A truncated file delivers the bytes it holds.
        long here = std::ftell(FFile);
        std::fseek(FFile, 0, SEEK_END);
        long end = std::ftell(FFile);
        // The position must be restored before StartQueue, which reads from wherever the file
        // stands.
        std::fseek(FFile, here, SEEK_SET);
        uint64_t present = end > here ? static_cast<uint64_t>(end - here) : 0;
        FDataLeft = std::min<uint64_t>(size, present);
        // LayoutOf has let through only 1 or 2 channels of 8 or 16 bits, so this is 1, 2 or 4 and
        // the division is defined. With 10 data bytes of 16-bit stereo the frame count is 2,
        // though all 10 bytes can still be read.
        uint32_t frameBytes = FFormat.Channels * (FFormat.BitsPerSample / 8u);
        FFormat.FrameCount = static_cast<uint32_t>(FDataLeft / frameBytes);
        StartQueue();
        return true;
    }
}

// Writes a 44-byte header whose two size fields, at offsets 4 and 40, stay 0 until Close knows the
// amount of data.
bool CWaveFile::OpenWaveSink(const char *path)
{
    uint16_t channels = FFormat.Channels;
    uint16_t bits = FFormat.BitsPerSample;
    if (channels == 0 || bits == 0 || bits % 8 != 0)
        return false;
    if (FSave.Begin(path))
        FFile = FSave.GetStream();
    if (FFile == nullptr)
        return false;
    uint8_t header[44];
    PutTag(header, "RIFF");
    PutU32LE(header + 4, 0);
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    PutU32LE(header + 16, 16);
    PutU16LE(header + 20, 1);
    PutU16LE(header + 22, channels);
    PutU32LE(header + 24, FFormat.SampleRate);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
    PutU32LE(header + 28, channels * (bits / 8u) * FFormat.SampleRate);
    PutU16LE(header + 32, static_cast<uint16_t>(channels * (bits / 8u)));
    PutU16LE(header + 34, bits);
    PutTag(header + 36, "data");
    PutU32LE(header + 40, 0);
    return std::fwrite(header, 1, sizeof header, FFile) == sizeof header;
}

bool CWaveFile::Close()
{
    // Covers a repeated call as well as stream backings: the result of the first close is kept in
    // FFailed and returned again.
    if (FFile == nullptr)
        return !FFailed;
    bool ok = !FFailed;
    if (FWriting && FBacking == WAVE_BACKING_FILE) {
        uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(FDataWritten, 0xFFFFFFF0u));
        if (dataSize & 1) {
            uint8_t pad = 0;
            ok = ok && std::fwrite(&pad, 1, 1, FFile) == 1;
        }
        // The outer size counts everything after its own field: 36 header bytes, the data and the
        // pad. Five data bytes give 42 at offset 4 and 5 at offset 40.
        uint8_t size[4];
        PutU32LE(size, 36 + dataSize + (dataSize & 1));
        ok = ok && std::fseek(FFile, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, FFile) == 4;
        PutU32LE(size, dataSize);
        ok = ok && std::fseek(FFile, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, FFile) == 4;
    }
    if (FSave.IsActive()) {
        // The sink's stream belongs to its save: committed or dropped whole.
        if (ok)
            ok = FSave.Commit();
        else
            FSave.Discard();
    } else if (std::fclose(FFile) != 0) {
        ok = false;
    }
    FFile = nullptr;
    FFailed = !ok;
    return ok;
}

// Abandons a sink. FFile is only borrowed from the save, so it is cleared and not closed here;
// setting FFailed makes later writes and Close report failure.
void CWaveFile::Discard()
{
    if (!FSave.IsActive()) {
        Close();
        return;
    }
    FFile = nullptr;
    FSave.Discard();
    FFailed = true;
}

void CWaveFile::SetHistoryLimit(uint32_t n)
{
    if (FBacking != WAVE_BACKING_STREAM || FWriting)
        return;
    FHistoryLimit = n;
    while (FHistory.size() > n)
        FHistory.pop_front();
    // Reading resumes behind the newest kept byte, so changing the limit cancels a rewind that has
    // not been replayed yet.
    FReplay = FHistory.size();
}

void CWaveFile::StartQueue()
{
    FQueue = std::make_unique<CBlockQueueStream>();
    TopUpQueue();
}

// Moves at most one block from the file into the queue; false means nothing more will come.
// FDataLeft caps the request, so chunks behind the sound data are never read as samples.
bool CWaveFile::Refill()
{
    if (!FQueue || FQueueEnded)
        return false;
    uint8_t block[WAVE_BLOCK_SIZE];
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(WAVE_BLOCK_SIZE, FDataLeft));
    size_t got = want > 0 && FFile != nullptr ? std::fread(block, 1, want, FFile) : 0;
    if (got == 0) {
        FQueue->SetEnd(true);
        FQueueEnded = true;
        return false;
    }
    if (FDataLeft != UINT64_MAX)
        FDataLeft -= got;
    FQueue->Write(block, static_cast<int32_t>(got));
    // A block that could not be stored ends the queue; what came before it
    // is still read.
    if (FQueue->HasError()) {
        FQueueEnded = true;
        return false;
    }
    FQueued += static_cast<uint32_t>(got);
    return true;
}

void CWaveFile::TopUpQueue()
{
    // A block is fetched only if a full one still fits: with 8192 bytes queued another is read,
    // with 8193 none is.
    while (FQueued + WAVE_BLOCK_SIZE <= WAVE_BLOCKS_AHEAD * WAVE_BLOCK_SIZE && Refill()) {
    }
}

uint32_t CWaveFile::TakeFromQueue(uint8_t *out, uint32_t n)
{
    if (!FQueue)
        return 0;
    // The producer runs on this thread, so a read never asks the queue for
    // more than is queued (it would wait forever); a read larger than the
    // queue is served in turns of topping up and taking.
    uint32_t taken = 0;
    // With enough data in the file, a read of 20000 bytes takes 12288 in the first turn and 7712
    // in the second.
    while (taken < n) {
        TopUpQueue();
        if (FQueued == 0)
            break;
        const uint32_t piece = std::min(n - taken, FQueued);
        const int32_t got = FQueue->Read(out + taken, static_cast<int32_t>(piece));
        const auto delivered = static_cast<uint32_t>(std::max(got, 0));
        taken += delivered;
        FQueued -= delivered;
        if (delivered < piece)
            break;
    }
    return taken;
}

bool CWaveFile::ReadFromStream(uint8_t *out, uint32_t n, uint32_t *count)
{
    *count = 0;
    if (FStream == nullptr)
        return true;
    // Without a history the request goes to the stream in one call; otherwise kept bytes are
    // replayed first and new ones are fetched singly so that each can be recorded.
    if (FHistoryLimit == 0) {
        *count = FStream->ReadBytes(out, n);
        return *count != 0;
    }
    while (FReplay < FHistory.size() && *count < n)
        out[(*count)++] = FHistory[FReplay++];
    while (*count < n) {
        uint8_t byte = 0;
        uint32_t got = FStream->ReadBytes(&byte, 1);
        if (FStream->GetError() != 0) {
            *count = 0;
            return false;
        }
        if (got == 0)
            return *count != 0;
        FHistory.push_back(byte);
        if (FHistory.size() > FHistoryLimit)
            FHistory.pop_front();
        // Dropping the oldest byte shifts the indices, so the replay position is set to the end
        // again; otherwise the byte just delivered could be delivered twice.
        FReplay = FHistory.size();
        out[(*count)++] = byte;
    }
    return true;
}

// With widen set, 8-bit samples come out as 16-bit little-endian ones, so n output bytes use up n
// / 2 source bytes. Stream backings ignore widen.
bool CWaveFile::Read(void *buffer, uint32_t n, uint32_t *count, bool widen)
{
    uint32_t ignored = 0;
    if (count == nullptr)
        count = &ignored;
    *count = 0;
    if (FWriting || FFailed || buffer == nullptr)
        return false;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (FBacking == WAVE_BACKING_STREAM)
        return ReadFromStream(out, n, count);
    if (FBacking != WAVE_BACKING_FILE && FBacking != WAVE_BACKING_RAW)
        return false;
    if (!widen) {
        *count = TakeFromQueue(out, n);
        return *count != 0;
    }
    // The bytes land in the buffer's upper half and are widened forwards
    // in place: sample i is written at 2i, 2i + 1, never past byte half + i,
    // read just before.
    uint32_t half = n / 2;
    uint8_t *bytes = out + half;
    uint32_t taken = TakeFromQueue(bytes, half);
    if (taken == 0)
        return false;
    for (uint32_t i = 0; i < taken; ++i) {
        const uint8_t byte = bytes[i];
        // Scales by 257 and flips the sign bit: 0 becomes -32768, 128 becomes 128 and 255 becomes
        // 32767.
        int16_t sample =
            static_cast<int16_t>(static_cast<uint16_t>((byte * 65535u / 255u + 32768u) & 0xFFFF));
        out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
    }
    *count = 2 * taken;
    // An odd request is filled up with a zero byte: n = 5 yields two samples and one zero.
    if (n % 2 == 1) {
        out[2 * taken] = 0;
        *count += 1;
    }
    return true;
}

bool CWaveFile::Write(const void *data, uint32_t n)
{
    if (!FWriting || FFailed)
        return false;
    if (n == 0)
        return true;
    if (data == nullptr)
        return false;
    if (FBacking == WAVE_BACKING_STREAM) {
        if (FStream == nullptr)
            return false;
        FStream->WriteBytes(data, n);
        return FStream->GetError() == 0;
    }
    if (FFile == nullptr)
        return false;
    if (std::fwrite(data, 1, n, FFile) != n) {
        // The failure is remembered because the file now holds a partial write; Close will then
        // discard it.
        FFailed = true;
        return false;
    }
    FDataWritten += n;
    return true;
}

// Steps back by the size of n whatever its sign, and stops at the oldest kept byte: from position
// 10, -4 leads to 6 and 25 to 0. Only stream reads with a history use this position.
void CWaveFile::Rewind(int32_t n)
{
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
    FReplay = steps >= static_cast<int64_t>(FReplay) ? 0 : FReplay - static_cast<size_t>(steps);
}

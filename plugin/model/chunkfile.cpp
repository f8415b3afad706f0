/*
 * Writes and reads a file whose bytes, past a plain prefix and a 12-byte key block, are XORed with
 * a keystream that runs on from buffer to buffer. Write fills a 4096-byte buffer that Flush
 * scrambles in place and sends to the disk; Read empties a 256-byte buffer that Refill loads and
 * unscrambles. The keystream state advances with each byte, so bytes must be handled strictly in
 * order. The length in the key block stays zero until Close seeks back to fill it in and commits
 * the save.
 */
#include "chunkfile.h"

#include "byteorder.h"

#include "smclock.h"
#include "smopenfile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

namespace {
constexpr int32_t ZMODEL_WRITE_BUFFER = 4096;
constexpr int32_t ZMODEL_READ_BUFFER = 256;
constexpr int32_t ZMODEL_KEY_BLOCK_SIZE = 12;
constexpr size_t ZMODEL_RUNTIME_BUFFER = 64 * 1024;
// A clock reading that means the calendar clock is not usable.
constexpr uint32_t ZMODEL_UNUSABLE_TIME = 0xFFFFFFFFu;

// One generator for the process, seeded once from the calendar clock mixed
// with the monotonic ticks so that files written in one second still differ.
uint32_t DrawSeed()
{
    static std::mutex lock;
    static std::mt19937 generator;
    static bool seeded = false;
    // The lock covers the draw as well as the seeding, since mt19937 changes its state with each
    // number.
    std::lock_guard<std::mutex> guard(lock);
    if (!seeded) {
        auto now = static_cast<uint32_t>(std::time(nullptr));
        if (now == 0 || now == ZMODEL_UNUSABLE_TIME)
            now = static_cast<uint32_t>(std::time(nullptr));
        uint64_t ticks = SMClockTicks();
        std::seed_seq sequence{now, static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
        generator.seed(sequence);
        seeded = true;
    }
    // The generator's own 32-bit output is uniform; scaling a real draw could
    // round up to 2^32, which no u32 holds.
    return static_cast<uint32_t>(generator());
}
} // namespace

CChunkFile::CChunkFile(const std::string &path, const char *mode, int32_t plainPrefixLength,
                       uint32_t *byteCounter)
    : FPlainPrefixLength(std::max(plainPrefixLength, 0)),
      FByteCounter(byteCounter ? byteCounter : &FOwnCounter)
{
    if (!mode)
        return;
    if (std::strcmp(mode, "rb") == 0) {
        FMode = 0;
        FBufferCapacity = ZMODEL_READ_BUFFER;
        FHandle = SMOpenFile(path.c_str(), "rb");
    } else if (std::strcmp(mode, "wb") == 0) {
        FMode = 1;
        FBufferCapacity = ZMODEL_WRITE_BUFFER;
        if (FSave.Begin(path))
            FHandle = FSave.GetStream();
        FSeed = DrawSeed();
        FKeystreamState = FSeed;
        FScrambled = 1;
    } else {
        return;
    }
    if (!FHandle) {
        FSave.Discard();
        return;
    }
    // The file's own buffer stays small; the C runtime batches the disk calls.
    std::setvbuf(FHandle, nullptr, _IOFBF, ZMODEL_RUNTIME_BUFFER);
    FBuffer.reset(new uint8_t[static_cast<size_t>(FBufferCapacity)]);
    FOpen = true;
}

CChunkFile::~CChunkFile()
{
    // In write mode destruction commits what was written, so a caller that wants the old file kept
    // must call Discard first.
    Close();
}

void CChunkFile::SetSeed(uint32_t seed)
{
    // Only before anything scrambled went to the disk.
    if (FMode == 1 && !FBlockDone) {
        FSeed = seed;
        FKeystreamState = seed;
    }
}

namespace {
// The keystream is a linear congruence modulo 2^32 as long as no step lands
// in the five values at or above the modulus. Jump-ahead factors give the
// next ZMODEL_JUMP states independently of each other; a batch that meets such a
// value is stepped one by one instead, so the result is always exact.
constexpr int ZMODEL_JUMP = 16;

struct JumpTable
{
    uint32_t Multiplier[ZMODEL_JUMP];
    uint32_t Increment[ZMODEL_JUMP];
};

// Entry k holds the factors that take a state k + 1 steps ahead. One step is s * a + c, two are s
// * a * a + c * a + c, and so on, in wrapping 32-bit arithmetic. The last entry, 16 steps, gives
// the state the next batch starts from.
constexpr JumpTable MakeJumpTable()
{
    JumpTable table{};
    uint32_t multiplier = 1, increment = 0;
    for (int k = 0; k < ZMODEL_JUMP; ++k) {
        multiplier = multiplier * 1664525u;
        increment = increment * 1664525u + 1013904223u;
        table.Multiplier[k] = multiplier;
        table.Increment[k] = increment;
    }
    return table;
}

constexpr JumpTable ZMODEL_JUMP_TABLE = MakeJumpTable();
} // namespace

// XORs each byte with the low byte of the next state, so the same call from the same state undoes
// it. Of 40 bytes, 32 go through two batches and 8 through single steps; the state ends 40 steps
// on, however the calls divide the bytes.
void CChunkFile::Scramble(uint8_t *data, int32_t size)
{
    uint32_t state = FKeystreamState;
    int32_t i = 0;
    for (; i + ZMODEL_JUMP <= size; i += ZMODEL_JUMP) {
        uint32_t states[ZMODEL_JUMP];
        bool reduced = false;
        for (int k = 0; k < ZMODEL_JUMP; ++k) {
            states[k] = ZMODEL_JUMP_TABLE.Multiplier[k] * state + ZMODEL_JUMP_TABLE.Increment[k];
            // The first state at or above the modulus needed reducing, and the later ones in the
            // batch were computed as if it had not, so the whole batch is redone from the old
            // state.
            reduced |= states[k] >= ZMODEL_KEYSTREAM_MODULUS;
        }
        if (reduced) {
            for (int k = 0; k < ZMODEL_JUMP; ++k) {
                state = NextKeystreamState(state);
                data[i + k] ^= static_cast<uint8_t>(state);
            }
            continue;
        }
        for (int k = 0; k < ZMODEL_JUMP; ++k)
            data[i + k] ^= static_cast<uint8_t>(states[k]);
        state = states[ZMODEL_JUMP - 1];
    }
    for (; i < size; ++i) {
        state = NextKeystreamState(state);
        data[i] ^= static_cast<uint8_t>(state);
    }
    FKeystreamState = state;
}

bool CChunkFile::WriteAll(const void *data, size_t size)
{
    if (size == 0)
        return true;
    if (std::fwrite(data, 1, size, FHandle) != size) {
        // The flag is not cleared again: later Write and Flush calls refuse, and Close discards
        // the save instead of committing it.
        FFailed = true;
        return false;
    }
    return true;
}

// The block starts after the bytes already on the disk: the whole prefix, or less when Close finds
// the file shorter than that. Its last 4 bytes are a placeholder for the length.
bool CChunkFile::WriteBlock()
{
    uint8_t block[ZMODEL_KEY_BLOCK_SIZE];
    PutU32LE(block, FSeed);
    PutU32LE(block + 4, FScrambled);
    PutU32LE(block + 8, 0);
    FBlockOffset = static_cast<long>(FDoneCount);
    FBlockDone = true;
    return WriteAll(block, sizeof block);
}

// Sends out what still belongs to the prefix, then the key block once the prefix is full, then the
// rest scrambled. With a prefix of 20 and 100 bytes buffered, 20 go out plain, the block follows
// at offset 20, and 80 are scrambled. FDoneCount leaves out the 12 bytes of the block.
bool CChunkFile::Flush()
{
    if (FFailed)
        return false;
    int32_t offset = 0;
    if (FDoneCount < static_cast<uint32_t>(FPlainPrefixLength)) {
        int32_t plain = std::min(FBufferFill, FPlainPrefixLength - static_cast<int32_t>(FDoneCount));
        if (!WriteAll(FBuffer.get(), static_cast<size_t>(plain)))
            return false;
        FDoneCount += static_cast<uint32_t>(plain);
        offset = plain;
    }
    if (!FBlockDone && FDoneCount == static_cast<uint32_t>(FPlainPrefixLength) && !WriteBlock())
        return false;
    if (FBlockDone && offset < FBufferFill) {
        Scramble(FBuffer.get() + offset, FBufferFill - offset);
        if (!WriteAll(FBuffer.get() + offset, static_cast<size_t>(FBufferFill - offset)))
            return false;
        FDoneCount += static_cast<uint32_t>(FBufferFill - offset);
    }
    FBufferFill = 0;
    return true;
}

int32_t CChunkFile::Write(const void *data, int32_t size, int32_t count)
{
    if (!FOpen || FMode != 1 || FFailed || size <= 0 || count <= 0)
        return 0;
    // Multiplied in 64 bits, 65536 by 65536 is refused below instead of wrapping to zero.
    const int64_t total64 = static_cast<int64_t>(size) * count;
    if (total64 > INT32_MAX)
        return 0;
    const auto total = static_cast<int32_t>(total64);
    const auto *bytes = static_cast<const uint8_t *>(data);
    int32_t taken = 0;
    while (taken < total) {
        int32_t part = std::min(total - taken, FBufferCapacity - FBufferFill);
        std::memcpy(FBuffer.get() + FBufferFill, bytes + taken, static_cast<size_t>(part));
        FBufferFill += part;
        taken += part;
        FLogicalCount += static_cast<uint32_t>(part);
        // Nothing counts as taken once the disk refused the buffer.
        if (FBufferFill == FBufferCapacity && !Flush())
            return 0;
    }
    return taken;
}

// A load inside the prefix stops at its end, because the key block lies between it and the rest.
// With a prefix of 20, the first load takes 20 bytes, and the next reads the block and then up to
// 256 more. At the end of the file it returns false, and Read hands back what it has so far.
bool CChunkFile::Refill()
{
    FBufferOffset = 0;
    FBufferFill = 0;
    if (FLogicalCount < static_cast<uint32_t>(FPlainPrefixLength)) {
        size_t want = static_cast<size_t>(FPlainPrefixLength) - FLogicalCount;
        want = std::min(want, static_cast<size_t>(FBufferCapacity));
        size_t got = std::fread(FBuffer.get(), 1, want, FHandle);
        FBufferFill = static_cast<int32_t>(got);
        FLogicalCount += static_cast<uint32_t>(got);
        return got > 0;
    }
    if (!FBlockDone) {
        uint8_t block[ZMODEL_KEY_BLOCK_SIZE];
        if (std::fread(block, 1, sizeof block, FHandle) != sizeof block)
            return false;
        FSeed = GetU32LE(block);
        FKeystreamState = FSeed;
        FScrambled = GetU32LE(block + 4);
        FContentLength = GetU32LE(block + 8);
        *FByteCounter += ZMODEL_KEY_BLOCK_SIZE;
        FBlockDone = true;
    }
    size_t got = std::fread(FBuffer.get(), 1, static_cast<size_t>(FBufferCapacity), FHandle);
    if (FScrambled)
        Scramble(FBuffer.get(), static_cast<int32_t>(got));
    FBufferFill = static_cast<int32_t>(got);
    FLogicalCount += static_cast<uint32_t>(got);
    return got > 0;
}

int32_t CChunkFile::Read(void *out, int32_t size, int32_t count)
{
    if (!FOpen || FMode != 0 || size <= 0 || count <= 0)
        return 0;
    const int64_t total64 = static_cast<int64_t>(size) * count;
    if (total64 > INT32_MAX)
        return 0;
    const auto total = static_cast<int32_t>(total64);
    auto *target = static_cast<uint8_t *>(out);
    int32_t delivered = 0;
    while (delivered < total) {
        if (FBufferOffset >= FBufferFill && !Refill())
            break;
        int32_t part = std::min(total - delivered, FBufferFill - FBufferOffset);
        std::memcpy(target + delivered, FBuffer.get() + FBufferOffset, static_cast<size_t>(part));
        FBufferOffset += part;
        delivered += part;
        FDoneCount += static_cast<uint32_t>(part);
        *FByteCounter += static_cast<uint32_t>(part);
    }
    return delivered;
}

bool CChunkFile::Close()
{
    if (!FHandle)
        return !FFailed;
    bool ok = true;
    if (FMode == 1) {
        ok = Flush();
        // Reached when fewer bytes were written than the prefix length; the length still needs a
        // block to go into.
        if (ok && !FBlockDone)
            ok = WriteBlock();
        if (ok) {
            uint8_t length[4];
            PutU32LE(length, FLogicalCount);
            // The length stands 8 bytes into the block and counts all bytes but the block's own: a
            // 20-byte prefix and 80 more store 100.
            ok = std::fseek(FHandle, FBlockOffset + 8, SEEK_SET) == 0 && WriteAll(length, sizeof length);
            if (ok)
                FContentLength = FLogicalCount;
        }
        // The stream belongs to the save, which closes it.
        FHandle = nullptr;
        if (ok)
            ok = FSave.Commit();
        else
            FSave.Discard();
        // A second Close finds no handle and repeats the failure from this flag.
        if (!ok)
            FFailed = true;
    } else {
        std::fclose(FHandle);
        FHandle = nullptr;
    }
    FOpen = false;
    return ok;
}

void CChunkFile::Discard()
{
    if (FMode != 1 || !FHandle) {
        Close();
        return;
    }
    // With the handle cleared, a later Close or the destructor finds nothing to commit.
    FHandle = nullptr;
    FSave.Discard();
    FOpen = false;
}

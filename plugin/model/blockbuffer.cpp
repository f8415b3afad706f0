#include "blockbuffer.h"

#include "chunkstream.h"
#include "packmethod.h"
#include "smprocess.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// Every new block takes the next serial number of the process.
std::atomic<uint32_t> gBlockSerial{0};
constexpr int32_t ZMODEL_MINIMUM_BLOCK = 1024;

CBlockBuffer::Block *NewBlock(int32_t capacity)
{
    auto *block = new (std::nothrow) CBlockBuffer::Block;
    if (!block)
        return nullptr;
    block->Data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (!block->Data) {
        delete block;
        return nullptr;
    }
    block->Capacity = capacity;
    block->Serial = ++gBlockSerial;
    return block;
}
} // namespace

CBlockBuffer::CBlockBuffer()
{
    Reset();
}

CBlockBuffer::~CBlockBuffer()
{
    Clear();
}

void CBlockBuffer::Reset()
{
    FSize = 0;
    FPackMethod = 0;
    FReadPosition = 0;
    FFirst = nullptr;
    FCurrent = nullptr;
    FLast = nullptr;
}

void CBlockBuffer::Clear()
{
    while (FFirst) {
        Block *next = FFirst->Next;
        delete FFirst;
        FFirst = next;
    }
    Reset();
}

int32_t CBlockBuffer::Write(const void *data, int32_t n)
{
    if (n <= 0 || !data)
        return 0;
    if (n > INT32_MAX - FSize)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    int32_t remaining = n;
    if (FLast && FLast->Used < FLast->Capacity) {
        int32_t part = std::min(remaining, FLast->Capacity - FLast->Used);
        std::memcpy(FLast->Data.get() + FLast->Used, bytes, static_cast<size_t>(part));
        FLast->Used += part;
        bytes += part;
        remaining -= part;
    }
    if (remaining > 0) {
        Block *block = NewBlock(std::max(remaining, ZMODEL_MINIMUM_BLOCK));
        if (!block) {
            FSize += n - remaining;
            return 0;
        }
        std::memcpy(block->Data.get(), bytes, static_cast<size_t>(remaining));
        block->Used = remaining;
        if (FLast) {
            block->Start = FLast->Start + FLast->Used;
            FLast->Next = block;
        } else {
            FFirst = block;
        }
        FLast = block;
    }
    FSize += n;
    return n;
}

void CBlockBuffer::FreeBlocksBefore(Block *keep)
{
    while (FFirst && FFirst != keep) {
        Block *next = FFirst->Next;
        delete FFirst;
        FFirst = next;
    }
    if (!FFirst)
        FLast = nullptr;
}

int32_t CBlockBuffer::Read(void *out, int32_t n)
{
    if (n <= 0 || !FFirst)
        return 0;
    if (!FCurrent)
        FCurrent = FFirst;
    FreeBlocksBefore(FCurrent);
    while (FCurrent && FCurrent->Start + FCurrent->Used <= FReadPosition)
        FCurrent = FCurrent->Next;
    auto *target = static_cast<uint8_t *>(out);
    int32_t copied = 0;
    while (FCurrent && copied < n) {
        int32_t offset = FReadPosition - FCurrent->Start;
        int32_t part = std::min(n - copied, FCurrent->Used - offset);
        if (part > 0) {
            std::memcpy(target + copied, FCurrent->Data.get() + offset, static_cast<size_t>(part));
            copied += part;
            FReadPosition += part;
        }
        if (FReadPosition >= FCurrent->Start + FCurrent->Used) {
            if (!FCurrent->Next)
                break;
            FCurrent = FCurrent->Next;
        }
    }
    return copied;
}

bool CBlockBuffer::Flatten()
{
    if (!FFirst || FFirst->Used == FSize)
        return true;
    int32_t total = FSize - FReadPosition;
    Block *block = NewBlock(std::max(total, 1));
    if (!block)
        return false;
    int32_t got = Read(block->Data.get(), total);
    block->Used = got;
    Clear();
    FFirst = FCurrent = FLast = block;
    FSize = got;
    FReadPosition = 0;
    return true;
}

namespace {
// Payloads from this size on code their method-3 candidate on a second
// thread: the two dictionary codings take nearly all of the packing time.
constexpr int32_t ZMODEL_PARALLEL_PACK_SIZE = 64 * 1024;

// The candidate forms of a payload are coded into buffers kept for the next
// payload: fresh ones for every payload cost page faults and the return of
// memory to the system, about a sixth of the packing time on mesh data.
// Buffers grown past the limit are not kept.
struct PackScratch
{
    static constexpr size_t KEPT_CAPACITY = size_t{1} << 20;

    std::array<std::vector<uint8_t>, 4> Candidates;
    // Method 3's run coding.
    std::vector<uint8_t> Runs;
    // Where method 1 placed each key, for method 3 (see RunWork).
    std::vector<int16_t> Places;

    static std::unique_ptr<PackScratch> Take()
    {
        {
            std::lock_guard<std::mutex> guard(KeptLock);
            if (!Kept.empty()) {
                std::unique_ptr<PackScratch> scratch = std::move(Kept.back());
                Kept.pop_back();
                return scratch;
            }
        }
        return std::make_unique<PackScratch>();
    }
    // Keeps the buffers for a later call; as many as threads pack at once.
    static void Give(std::unique_ptr<PackScratch> scratch)
    {
        auto trim = [](std::vector<uint8_t> &buffer) {
            if (buffer.capacity() > KEPT_CAPACITY)
                std::vector<uint8_t>().swap(buffer);
        };
        for (auto &candidate : scratch->Candidates)
            trim(candidate);
        trim(scratch->Runs);
        if (scratch->Places.capacity() > KEPT_CAPACITY / sizeof(int16_t))
            std::vector<int16_t>().swap(scratch->Places);
        std::lock_guard<std::mutex> guard(KeptLock);
        try {
            Kept.push_back(std::move(scratch));
        } catch (const std::bad_alloc &) {
            // Not kept then: the next call makes new buffers.
        }
    }
    static inline std::mutex KeptLock;
    static inline std::vector<std::unique_ptr<PackScratch>> Kept;
};

// Method 3's run coding, when made ahead. Where it is the data behind one
// escape byte (text without runs, say), its dictionary coding sorts keys
// like method 1's: method 1 then records where each key went and method 3
// starts its searches there, which spares it most of the work of finding
// them (the coded bytes do not change).
struct RunWork
{
    bool RunsReady = false;
    int16_t *Places = nullptr;
    bool PlacesRecorded = false;
};

// One candidate form; false, with nothing kept, when memory runs out or
// when a dictionary coding would surely take at least limit bytes (it could
// not win then, and near-incompressible data are spared the coding).
bool EncodeCandidate(uint8_t method, const uint8_t *data, int32_t size, int64_t limit,
                     std::vector<uint8_t> &out, std::vector<uint8_t> &runs, RunWork &work)
{
    try {
        if (method == 1) {
            if (CLzssPackMethod::PacksToAtLeast(data, size, limit))
                return false;
            CLzssPackMethod coder;
            coder.RecordPlaces(work.Places);
            const bool encoded = coder.Encode(data, size, out);
            work.PlacesRecorded = encoded && work.Places;
            return encoded;
        }
        if (method == 2)
            return CWordRunPackMethod().Encode(data, size, out);
        if (!work.RunsReady && !CByteRunPackMethod().Encode(data, size, runs))
            return false;
        if (CLzssPackMethod::PacksToAtLeast(runs.data(), static_cast<int32_t>(runs.size()), limit))
            return false;
        CLzssPackMethod coder;
        coder.FollowPlaces(work.PlacesRecorded ? work.Places : nullptr);
        return coder.Encode(runs.data(), static_cast<int32_t>(runs.size()), out);
    } catch (const std::bad_alloc &) {
        std::vector<uint8_t>().swap(out);
        return false;
    }
}
} // namespace

bool CBlockBuffer::Pack(uint32_t mask)
{
    FPackMethod = 0;
    if (FSize == 0)
        return true;
    if (!Flatten())
        return true;
    const uint8_t *data = GetData();
    const int32_t size = FSize;
    std::unique_ptr<PackScratch> scratch;
    try {
        scratch = PackScratch::Take();
    } catch (const std::bad_alloc &) {
        return true; // stays stored
    }
    std::array<std::vector<uint8_t>, 4> &candidates = scratch->Candidates;
    std::vector<uint8_t> &runs = scratch->Runs;
    std::array<bool, 4> encoded{};
    // A form of the stored size or more never wins.
    const int64_t limit = (mask & 1) ? size : INT64_MAX;
    std::thread helper;
    // On one processor a second thread would only take turns with this one
    // and evict its tables.
    if ((mask & 2) && (mask & 8) && size >= ZMODEL_PARALLEL_PACK_SIZE && SMUsableProcessorCount() > 1) {
        try {
            helper = std::thread([&] {
                RunWork alone;
                encoded[3] = EncodeCandidate(3, data, size, limit, candidates[3], runs, alone);
            });
        } catch (const std::system_error &) {
            // Without a thread the candidate is coded below like the others.
        }
    }
    RunWork work;
    if ((mask & 2) && (mask & 8) && !helper.joinable()) {
        try {
            work.RunsReady = CByteRunPackMethod().Encode(data, size, runs);
            if (work.RunsReady && runs.size() == static_cast<size_t>(size) + 1 &&
                std::memcmp(runs.data() + 1, data, static_cast<size_t>(size)) == 0) {
                scratch->Places.resize(static_cast<size_t>(size));
                work.Places = scratch->Places.data();
            }
        } catch (const std::bad_alloc &) {
            work.Places = nullptr;
        }
    }
    for (uint8_t method = 1; method <= 3; ++method)
        if ((mask & (1u << method)) && !(method == 3 && helper.joinable()))
            encoded[method] = EncodeCandidate(method, data, size, limit, candidates[method], runs, work);
    if (helper.joinable())
        helper.join();

    // The smallest form wins; ties keep the lower method, stored first.
    int64_t bestSize = (mask & 1) ? size : INT32_MAX;
    uint8_t bestMethod = 0;
    for (uint8_t method = 1; method <= 3; ++method) {
        if (encoded[method] && static_cast<int64_t>(candidates[method].size()) < bestSize) {
            bestSize = static_cast<int64_t>(candidates[method].size());
            bestMethod = method;
        }
    }
    const std::vector<uint8_t> &best = candidates[bestMethod];
    bool kept = true;
    if (bestMethod != 0) {
        Clear();
        if (!best.empty() && Write(best.data(), static_cast<int32_t>(best.size())) == 0) {
            // Out of memory after the content was given up: nothing sane remains.
            Clear();
            kept = false;
        } else {
            FPackMethod = bestMethod;
        }
    }
    PackScratch::Give(std::move(scratch));
    return kept;
}

bool CBlockBuffer::CopyToStream(CChunkStream &stream)
{
    FreeBlocksBefore(FCurrent ? FCurrent : FFirst);
    while (FFirst) {
        int32_t offset = std::max(0, FReadPosition - FFirst->Start);
        if (FFirst->Used > offset)
            stream.WriteBytes(FFirst->Data.get() + offset, FFirst->Used - offset);
        Block *next = FFirst->Next;
        delete FFirst;
        FFirst = next;
    }
    Reset();
    return true;
}

bool CBlockBuffer::ReadOut(void *out)
{
    if (!Flatten()) {
        Clear();
        return false;
    }
    if (FFirst && FSize > 0)
        std::memcpy(out, FFirst->Data.get(), static_cast<size_t>(FSize));
    Clear();
    return true;
}

/*
 * Checks a stream of memory blocks and the memory files that are reached by number. A read file
 * serves the bytes given at opening, while a write file gathers its bytes in a block stream. The
 * caller fetches that stream while the file is open and must delete it, since closing the file
 * leaves it alive.
 */
#include "blockstream.h"
#include "memoryfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace {

// Lists the unread bytes of each block, not its capacity, so a block read in part shows its rest.
std::vector<uint32_t> BlockSizes(const CBlockStream &stream)
{
    std::vector<uint32_t> sizes;
    for (const CMemoryBlock *b = stream.GetFirstBlock(); b != nullptr; b = b->FNext)
        sizes.push_back(b->FUsed - b->FReadPosition);
    return sizes;
}

} // namespace

TEST(BlockStream, WritesFillNewBlocksOnly)
{
    std::vector<uint8_t> bytes(20000);
    std::iota(bytes.begin(), bytes.end(), 0);
    CBlockStream big(8192);
    EXPECT_TRUE(big.Write(bytes.data(), 20000));
    // 20000 bytes split into 8192, 8192 and the remaining 3616.
    EXPECT_EQ(BlockSizes(big), (std::vector<uint32_t>{8192, 8192, 3616}));
    CBlockStream small(8192);
    small.Write(bytes.data(), 100);
    small.Write(bytes.data(), 100);
    // The second write gets a block of its own although the first has 8092 bytes free.
    EXPECT_EQ(BlockSizes(small), (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(small.GetTotalWritten(), 200u);
}

TEST(BlockStream, ReadingConsumesInOrder)
{
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    CBlockStream stream(8192);
    stream.Write(bytes.data(), 20000);
    std::vector<uint8_t> out(20000);
    uint32_t count = 0;
    stream.Read(out.data(), 10000, &count);
    EXPECT_EQ(count, 10000u);
    // Reading 10000 uses up the first block, which leaves the list, and 1808 bytes of the second:
    // 8192 - 1808 = 6384.
    EXPECT_EQ(BlockSizes(stream), (std::vector<uint32_t>{6384, 3616}));
    // Asking for more than is left is no failure; the count tells how much was delivered.
    stream.Read(out.data() + 10000, 50000, &count);
    EXPECT_EQ(count, 10000u);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(stream.GetUnread(), 0u);
    // The total counts what was written and does not fall as bytes are read.
    EXPECT_EQ(stream.GetTotalWritten(), 20000u);
    stream.Write(bytes.data(), 10);
    stream.Close();
    stream.Read(out.data(), 10, &count);
    // Closing drops the ten unread bytes.
    EXPECT_EQ(count, 0u);
}

TEST(MemoryFile, ReadFileServesItsBytesThenZero)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    int32_t h = MemFileOpen(data, MEMFILE_READ, 5);
    uint8_t out[8] = {};
    EXPECT_EQ(MemFileRead(h, out, 3), 3);
    EXPECT_EQ(MemFileRead(h, out + 3, 8), 2);
    EXPECT_EQ(MemFileRead(h, out, 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(data, data + 5));
    uint32_t size = 0;
    EXPECT_EQ(MemFileGetSize(h, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(MemFileGetStream(h), nullptr);
    EXPECT_EQ(MemFileClose(h), 0);

    // A file of size 0 still opens, and reading it gives 0 each time, not -1.
    int32_t empty = MemFileOpen(data, MEMFILE_READ, 0);
    EXPECT_EQ(MemFileRead(empty, out, 8), 0);
    EXPECT_EQ(MemFileRead(empty, out, 8), 0);
    MemFileClose(empty);
}

TEST(MemoryFile, WriteFileCollectsInItsStream)
{
    int32_t h = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
    const uint8_t bytes[3] = {7, 8, 9};
    EXPECT_EQ(MemFileWrite(h, bytes, 3), 3);
    EXPECT_EQ(MemFileWrite(h, bytes, 2), 2);
    uint32_t size = 0;
    MemFileGetSize(h, &size);
    EXPECT_EQ(size, 5u);
    CBlockStream *stream = MemFileGetStream(h);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MemFileClose(h), 0);
    EXPECT_EQ(stream->GetUnread(), 5u); // closing keeps the stream for its taker
    delete stream;
}

TEST(MemoryFile, WrongUseIsRefused)
{
    const uint8_t data[2] = {1, 2};
    uint8_t out[2];
    EXPECT_EQ(MemFileOpen(data, 1, 2), MEMFILE_BAD_MODE);
    int32_t reader = MemFileOpen(data, MEMFILE_READ, 2);
    int32_t writer = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
    // Fetched before the close so that the test can delete it at the end.
    CBlockStream *stream = MemFileGetStream(writer);
    struct Case
    {
        const char *Name;
        int32_t Result;
    };
    // The three calls run while this table is built; the loop only judges their results.
    const Case cases[] = {
        {"write to a read file", MemFileWrite(reader, data, 2)},
        {"read from a write file", MemFileRead(writer, out, 2)},
        {"read from no file", MemFileRead(-5, out, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Result, -1);
    }
    // Cleared first, because errno keeps an older value until a call sets it.
    errno = 0;
    EXPECT_EQ(MemFileWrite(reader, data, 2), -1);
    EXPECT_EQ(errno, 9);
    EXPECT_EQ(MemFileRead(writer, out, 2), -1);
    EXPECT_EQ(errno, 9);
    EXPECT_EQ(MemFileClose(reader), 0);
    // The first close ended the handle, so the second is refused.
    EXPECT_EQ(MemFileClose(reader), -1);
    EXPECT_EQ(errno, 9);
    MemFileClose(writer);
    delete stream;
}

TEST(MemoryFile, HandlesAreUniqueAcrossThreads)
{
    // Each thread fills its own list, so the lists need no lock.
    std::vector<std::vector<int32_t>> handles(4);
    std::vector<std::thread> threads;
    const uint8_t data[1] = {0};
    for (size_t t = 0; t < handles.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                handles[t].push_back(MemFileOpen(data, MEMFILE_READ, 1));
        });
    for (auto &t : threads)
        t.join();
    // All 800 files are still open here, so a number seen twice would mean two files sharing one
    // handle.
    std::set<int32_t> seen;
    for (auto &list : handles)
        for (int32_t h : list) {
            EXPECT_GE(h, MEMFILE_FIRST_HANDLE);
            EXPECT_TRUE(seen.insert(h).second);
        }
    for (int32_t h : seen)
        EXPECT_EQ(MemFileClose(h), 0);
}

/*
 * Drives a byte queue that takes whole blocks from a writer and hands them out as one stream, and
 * checks the reentrant locks of lock.h. A read that asks for more than is queued waits until
 * enough bytes arrive or the end or a stop is set. The threaded tests look at the reader's results
 * after join, so their outcome does not depend on which thread runs first.
 */
#include "blockqueuestream.h"
#include "lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(BlockQueueStream, ReadSpansBlocks)
{
    CBlockQueueStream queue;
    const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t second[6] = {7, 8, 9, 10, 11, 12};
    queue.Write(first, 6);
    queue.Write(second, 6);
    uint8_t out[10];
    // Ten bytes take all six of the first block and four of the second, so out[5] is 6, out[9] is
    // 10, and 11 and 12 stay queued.
    EXPECT_EQ(queue.Read(out, 10), 10);
    EXPECT_EQ(out[5], 6);
    EXPECT_EQ(out[9], 10);
    // With two bytes queued, a read of ten would wait here; the end mark makes it return those
    // two, then 0.
    queue.SetEnd(true);
    EXPECT_EQ(queue.Read(out, 10), 2);
    EXPECT_EQ(out[1], 12);
    EXPECT_EQ(queue.Read(out, 10), 0);
    EXPECT_FALSE(queue.HasError());
}

// Blocks read whole are deleted as the reader moves on: a queue that its
// reader keeps up with holds a few blocks however many passed through it,
// whatever the read size.
TEST(BlockQueueStream, BlocksReadWholeAreDeleted)
{
    constexpr int32_t BLOCK = 64;
    for (int32_t piece : {1, 7, 64, 100, 1000}) {
        CBlockQueueStream queue;
        std::vector<uint8_t> written;
        std::vector<uint8_t> read;
        std::vector<uint8_t> out(static_cast<size_t>(piece));
        for (int block = 0; block < 300; ++block) {
            uint8_t bytes[BLOCK];
            for (uint8_t &byte : bytes) {
                // The division shifts the pattern every 251 bytes, so a lost or swapped block
                // changes the data.
                byte = static_cast<uint8_t>(written.size() * 7 + written.size() / 251);
                written.push_back(byte);
            }
            queue.Write(bytes, BLOCK);
            // Reading only when a whole piece is queued keeps this single thread from waiting for
            // itself.
            while (queue.GetUnread() >= piece) {
                ASSERT_EQ(queue.Read(out.data(), piece), piece);
                read.insert(read.end(), out.begin(), out.end());
                // The blocks with unread bytes, and the one just read whole.
                const int64_t unreadBlocks = (queue.GetUnread() + BLOCK - 1) / BLOCK;
                ASSERT_LE(queue.GetBlockCount(), unreadBlocks + 1) << piece << " " << block;
            }
        }
        queue.SetEnd(true);
        // For pieces of 1000, 19200 bytes leave a rest of 200; for pieces of 1 or 64 the rest is
        // 0.
        const int32_t rest = queue.Read(out.data(), piece);
        read.insert(read.end(), out.begin(), out.begin() + rest);
        EXPECT_EQ(read, written) << piece;
        EXPECT_EQ(queue.GetUnread(), 0) << piece;
        // The last block stays in the queue even when it has been read whole.
        EXPECT_EQ(queue.GetBlockCount(), 1) << piece;
        EXPECT_EQ(queue.Read(out.data(), piece), 0) << piece;
    }
}

TEST(BlockQueueStream, EndedEmptyQueueAnswersAtOnce)
{
    CBlockQueueStream queue;
    queue.SetEnd(true);
    uint8_t out[4];
    EXPECT_EQ(queue.Read(out, 4), 0);
}

TEST(BlockQueueStream, ReaderWaitsForProducer)
{
    CBlockQueueStream queue;
    std::vector<uint8_t> received(3000);
    int32_t got = -1;
    std::thread consumer([&] { got = queue.Read(received.data(), 3000); });
    std::vector<uint8_t> data(1000);
    for (int block = 0; block < 3; ++block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(block * 7 + i);
        queue.Write(data.data(), 1000);
    }
    consumer.join();
    EXPECT_EQ(got, 3000);
    EXPECT_EQ(received[2999], data[999]);
}

TEST(BlockQueueStream, StopReleasesWaitingReader)
{
    CBlockQueueStream queue;
    int32_t got = -1;
    uint8_t out[8];
    std::thread consumer([&] { got = queue.Read(out, 8); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.SetStop(true);
    consumer.join();
    EXPECT_EQ(got, 0);
    // After a stop, bytes written later are not handed out, and the read returns without waiting.
    queue.Write(out, 4);
    EXPECT_EQ(queue.Read(out, 4), 0);
}

TEST(Lock, IsReentrantAndExcludesOtherThreads)
{
    CLock lock;
    int counter = 0;
    // Two enters and one leave still hold the lock, so the other thread cannot count until the
    // second leave.
    lock.Enter();
    lock.Enter();
    lock.Leave();
    std::thread other([&] {
        lock.Enter();
        ++counter;
        lock.Leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counter, 0);
    lock.Leave();
    other.join();
    EXPECT_EQ(counter, 1);

    CMutex mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
}

} // namespace

/*
 * Tests the whole compressed container: a two-byte header, a raw deflate stream, then the CRC-32
 * and length of the plain data. Data goes through Compress and back through Decompress, whose
 * result is the decoded size on success. zlib serves as an independent partner in both directions,
 * so an error shared by the compressor and the inflater cannot cancel itself out. Tests that drive
 * the shared engine directly hold its lock for the whole run.
 */
#include "deflatetesthelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace deflatetest;

TEST(DeflateContainer, EmptyInputGivesTwelveBytes)
{
    Bytes c = Compress({});
    // After the header 8, 0 comes one fixed-code block: last-block bit 1, type 1 and the seven
    // zero bits of the end code make 10 bits, stored as 3, 0. The CRC and length of no data are
    // both zero, which gives 2 + 2 + 8 bytes.
    EXPECT_EQ(c, (Bytes{8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto [result, out] = Decompress(c);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(out.empty());
}

TEST(DeflateContainer, TrailerHoldsCrcAndLength)
{
    Bytes c = Compress({'a', 'b', 'c'});
    ASSERT_GE(c.size(), 10u);
    // Both trailer fields are little-endian, so the CRC 0x352441C2 appears with C2 first.
    EXPECT_EQ(Bytes(c.end() - 8, c.end()), (Bytes{0xC2, 0x41, 0x24, 0x35, 3, 0, 0, 0}));
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t *>("abc"), 3), 0x352441C2u);
}

TEST(DeflateContainer, CorpusRoundTripsAndZlibAgrees)
{
    for (const CorpusCase &c : Corpus()) {
        SCOPED_TRACE(c.Name);
        Bytes container = Compress(c.Data);
        ExpectZlibReads(container, c.Data);
        auto [result, out] = Decompress(container);
        EXPECT_EQ(result, static_cast<int32_t>(c.Data.size()));
        EXPECT_EQ(out, c.Data);
    }
}

TEST(DeflateContainer, EverySizeAcrossTheWindowInteroperates)
{
    // Every size from 0 to beyond twice the window, in steps that also
    // cover every size of the first bytes.
    Bytes text = Text(70000);
    for (size_t n = 0; n <= 70000; n += n < 300 ? 1 : n < 65600 && n > 65200 ? 1 : 997) {
        Bytes data(text.begin(), text.begin() + static_cast<long>(n));
        Bytes container = Compress(data);
        Bytes out;
        // Skipping 2 header bytes and leaving out 8 trailer bytes gives the raw stream, hence the
        // size less 10.
        ASSERT_TRUE(ZlibInflateRaw(container.data() + 2, container.size() - 10, out, n)) << n;
        ASSERT_EQ(out, data) << n;
        // The level follows the size, so the zlib levels 0 to 9 take turns: 297 bytes use level 7.
        Bytes wrapped = Wrap(ZlibDeflateRaw(data, static_cast<int>(n % 10)), data);
        auto [result, back] = Decompress(wrapped);
        ASSERT_EQ(result, static_cast<int32_t>(n)) << n;
        ASSERT_EQ(back, data) << n;
    }
}

TEST(DeflateContainer, FailedWriteEndsTheRun)
{
    Bytes data = Text(50000);
    Bytes container = Compress(data);
    DeflateLock();
    int32_t in = MemFileOpen(data.data(), MEMFILE_READ, static_cast<uint32_t>(data.size()));
    // Used as the output below, this read-only handle makes the write fail in both directions.
    int32_t readHandle = MemFileOpen(data.data(), MEMFILE_READ, 1); // not writable
    DeflateEngine().ClearBuffers();
    EXPECT_EQ(DeflateEngine().DeflateToContainer(in, readHandle), DEFLATE_WRITE_FAILED);
    MemFileClose(in);
    int32_t packed = MemFileOpen(container.data(), MEMFILE_READ, static_cast<uint32_t>(container.size()));
    DeflateEngine().ClearBuffers();
    // The header is read from the handle first and yields the method; InflateContainer then
    // continues on the same handle.
    ASSERT_EQ(DeflateEngine().ReadContainerHeader(packed), DEFLATE_METHOD);
    EXPECT_EQ(DeflateEngine().InflateContainer(packed, readHandle), DEFLATE_WRITE_FAILED);
    MemFileClose(packed);
    MemFileClose(readHandle);
    DeflateUnlock();
}

TEST(DeflateContainer, CompressionAndDecompressionAtOnceBothRoundTrip)
{
    Bytes a = Text(200000);
    Bytes b = Binary(200000);
    // Packed before the threads start, so the second thread only decompresses while the first does
    // both.
    Bytes packedB = Compress(b);
    bool okA = true, okB = true;
    // Each flag is written by one thread and read only after the joins, so neither needs a lock.
    std::thread first([&] {
        for (int i = 0; i < 5; ++i)
            okA = okA && Decompress(Compress(a)).second == a;
    });
    std::thread second([&] {
        for (int i = 0; i < 5; ++i)
            okB = okB && Decompress(packedB).second == b;
    });
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(DeflateContainer, LowerCaseTouchesOnlyLetters)
{
    // An array rather than a pointer to a literal, because LowerCase changes the text in place.
    char text[] = "Head_01.WAV";
    EXPECT_STREQ(LowerCase(text), "head_01.wav");
}

TEST(DeflateContainer, OutputReachesTheHandleInPiecesOf16384)
{
    Bytes data = Random(50000, 8);
    CBlockStream *stream = nullptr;
    int32_t size = DeflateCompressBlock(data.data(), static_cast<uint32_t>(data.size()), &stream);
    ASSERT_NE(stream, nullptr);
    // Each write of 16384 bytes fills two blocks of the write file's stream.
    std::vector<uint32_t> blocks;
    for (const CMemoryBlock *b = stream->GetFirstBlock(); b != nullptr; b = b->FNext)
        blocks.push_back(b->FUsed);
    delete stream;
    // Random bytes do not shrink, so the container is slightly over 50000 bytes: six full blocks
    // hold 49152 and a seventh takes the rest.
    ASSERT_EQ(blocks.size(), 7u);
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], 8192u);
    EXPECT_EQ(blocks.back(), static_cast<uint32_t>(size) - 6 * 8192);
}

TEST(DeflateContainer, Crc32OfEveryLengthAndAlignment)
{
    // Bit by bit, as the polynomial defines it.
    auto reference = [](const uint8_t *p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            // Low bit first: the value shifts right, and the reflected polynomial is mixed in
            // whenever a one drops out.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    Bytes data = Random(5000, 12);
    // Moving the start over five neighbouring offsets varies the pointer's alignment. Lengths go
    // up by 1 to 600 and by 331 after that.
    for (size_t start = 0; start < 5; ++start)
        for (size_t n = 0; n + start <= data.size(); n += n < 600 ? 1 : 331)
            ASSERT_EQ(Crc32(data.data() + start, n), reference(data.data() + start, n)) << start << " " << n;
    // Continuing from an earlier value joins two pieces.
    EXPECT_EQ(Crc32(data.data() + 1000, 4000, Crc32(data.data(), 1000)), reference(data.data(), 5000));
}

/*
 * Checks a growable memory stream, the block format it is saved in, and the compressor class. Data
 * goes in through Fill, may be compressed in place, and travels through SaveToStream and
 * LoadFromStream as a ten-byte header followed by the payload. Block builds such blocks by hand,
 * so a header can disagree with its data and the loader's result codes can be checked. Loading
 * does not inflate anything; a bad compressed payload shows up only when Decompress is called.
 * Zlib is also called directly on both sides to show that the payload is an ordinary zlib stream.
 */
#include "smcompressor.h"
#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smstreambytes.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The generator has a fixed seed and wraps in unsigned arithmetic, so the same count gives the
// same bytes on each call and tests can compare against a second copy.
std::vector<unsigned char> SampleBytes(size_t count)
{
    std::vector<unsigned char> bytes(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // Compressible: a slow ramp with a little noise.
        bytes[i] = static_cast<unsigned char>((i / 7) + ((state >> 16) & 3));
    }
    return bytes;
}

void Fill(SMMemoryStream &stream, const std::vector<unsigned char> &bytes)
{
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The header is a 2-byte version, a 4-byte uncompressed size and a 4-byte data size. The stated
// size is a parameter of its own and is not taken from the data, which lets a test claim more
// bytes than follow.
std::vector<unsigned char> Block(int16_t version, int32_t uncompressed, uint32_t size,
                                 const std::vector<unsigned char> &data)
{
    SMMemoryStream block;
    WriteI16(&block, version);
    WriteI32(&block, uncompressed);
    WriteU32(&block, size);
    Fill(block, data);
    return Bytes(block);
}

} // namespace

TEST(MemoryStream, WritesAppendAndReadsStopAtTheEnd)
{
    SMMemoryStream stream;
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(stream.Write(bytes, 3), 3);
    EXPECT_EQ(stream.GetSize(), 3);
    // The first write allocates the 3 bytes needed plus 4096 spare, so small writes that follow
    // need no new block.
    EXPECT_EQ(stream.FCapacity, 4099);
    // Writing leaves the read position alone, which is why the tests can read back at once without
    // seeking.
    EXPECT_EQ(stream.GetPosition(), 0);
    unsigned char buffer[5] = {};
    EXPECT_EQ(stream.Read(buffer, 5), 3);
    EXPECT_EQ(stream.Read(buffer, 5), 0);
    EXPECT_EQ(stream.Write(bytes, 0), 0);
    EXPECT_EQ(stream.Write(bytes, -1), 0);
    EXPECT_EQ(stream.Write(nullptr, 3), 0);
    EXPECT_TRUE(stream.IsMemory());
    EXPECT_FALSE(stream.IsCompressed());
}

TEST(MemoryStream, WritingAfterASeekStillAppends)
{
    SMMemoryStream stream;
    for (unsigned char i = 0; i < 10; ++i)
        stream.Write(&i, 1);
    EXPECT_TRUE(stream.SetPosition(0));
    unsigned char extra = 42;
    stream.Write(&extra, 1);
    EXPECT_EQ(stream.GetSize(), 11);
    // The byte at the sought position is untouched; the extra byte went to index 10, behind the
    // ten already there.
    EXPECT_EQ(stream.GetData()[0], 0);
    EXPECT_EQ(stream.GetData()[10], 42);
}

TEST(MemoryStream, PositionsClampToTheLastByte)
{
    SMMemoryStream empty;
    // Valid positions run from 0 to size - 1, so an empty stream has none and refuses even 0.
    EXPECT_FALSE(empty.SetPosition(0));
    EXPECT_FALSE(empty.Seek(0, 0));

    SMMemoryStream stream;
    Fill(stream, SampleBytes(10));
    struct Case
    {
        int32_t Offset;
        int32_t Origin;
        int32_t Expected;
    };
    // Origin 0 counts from the start and 2 from the size, and the result is then clamped. With 10
    // bytes, -3 from the end is 7, while 0 from the end would be 10 and becomes 9.
    const Case cases[] = {{0, 2, 9},   {-3, 2, 7}, {5, 2, 9},          {-100, 0, 0},
                          {100, 0, 9}, {4, 0, 4},  {-2147483647, 2, 0}};
    for (const Case &c : cases) {
        EXPECT_TRUE(stream.Seek(c.Offset, c.Origin));
        EXPECT_EQ(stream.GetPosition(), c.Expected) << c.Offset << " " << c.Origin;
    }
    EXPECT_TRUE(stream.SetPosition(4));
    EXPECT_TRUE(stream.SeekCurrent(2));
    EXPECT_EQ(stream.GetPosition(), 6);
    // The sum 6 + 2147483647 does not fit in 32 bits. It must clamp to the last byte and not wrap
    // to a negative position, which would end at 0.
    EXPECT_TRUE(stream.SeekCurrent(2147483647));
    EXPECT_EQ(stream.GetPosition(), 9);
    EXPECT_FALSE(stream.Seek(0, 3));
    // Because of the clamp, the end is the last byte and not the place after it, so one more byte
    // can still be read.
    EXPECT_TRUE(stream.SeekEnd(0));
    unsigned char byte;
    EXPECT_EQ(stream.Read(&byte, 1), 1);
    EXPECT_EQ(byte, stream.GetData()[9]);
}

TEST(MemoryStream, SizeAndCapacity)
{
    SMMemoryStream sized(16u);
    EXPECT_EQ(sized.GetSize(), 16);
    EXPECT_EQ(sized.FCapacity, 16);
    SMMemoryStream none(0u);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(none.GetData(), nullptr);

    sized.Seek(0, 2);
    // The position was 15, outside the new size, and is pulled back to the last remaining byte, 3.
    // With size 0 there is no last byte and it becomes 0.
    EXPECT_TRUE(sized.SetSize(4));
    EXPECT_EQ(sized.GetPosition(), 3);
    EXPECT_TRUE(sized.SetSize(0));
    EXPECT_EQ(sized.GetPosition(), 0);
    EXPECT_FALSE(sized.SetSize(-1));
    EXPECT_TRUE(sized.SetCapacity(100));
    EXPECT_EQ(sized.FCapacity, 100);
    Fill(sized, SampleBytes(50));
    // A capacity below the size cuts the contents, here from 50 bytes to 20. SMList::SetCapacity
    // differs: it keeps its items and ignores the request.
    EXPECT_TRUE(sized.SetCapacity(20));
    EXPECT_EQ(sized.GetSize(), 20);
    EXPECT_FALSE(sized.SetCapacity(-5));
    sized.Clear();
    EXPECT_EQ(sized.GetSize(), 0);
    EXPECT_EQ(sized.FCapacity, 0);
    EXPECT_EQ(sized.GetData(), nullptr);
}

TEST(MemoryStream, EmptyPlainBlockIsTenBytes)
{
    SMMemoryStream stream;
    SMMemoryStream target;
    EXPECT_EQ(stream.SaveToStream(&target), SM_OK);
    // Version 1, then -1 as the uncompressed size, which marks the contents as plain, then a data
    // size of 0.
    EXPECT_EQ(Bytes(target), (std::vector<unsigned char>{1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    SMMemoryStream loaded;
    // The stream starts with old bytes to show that loading replaces the contents and does not
    // append.
    Fill(loaded, SampleBytes(3));
    EXPECT_EQ(loaded.LoadFromStream(&target), SM_OK);
    EXPECT_EQ(loaded.GetSize(), 0);
    EXPECT_FALSE(loaded.IsCompressed());
}

TEST(MemoryStream, CompressedBlockRoundTrip)
{
    const std::vector<unsigned char> plain = SampleBytes(20000);
    SMMemoryStream stream;
    Fill(stream, plain);
    // Decompress on plain contents is refused and changes nothing.
    EXPECT_FALSE(stream.Decompress());
    EXPECT_EQ(Bytes(stream), plain);
    ASSERT_TRUE(stream.Compress());
    EXPECT_TRUE(stream.IsCompressed());
    EXPECT_EQ(stream.FUncompressedSize, 20000);
    EXPECT_LT(stream.GetSize(), 20000);
    std::vector<unsigned char> compressed = Bytes(stream);
    // A second Compress is refused too. Packing the packed bytes again would leave
    // FUncompressedSize describing the wrong layer.
    EXPECT_FALSE(stream.Compress(9));
    EXPECT_EQ(Bytes(stream), compressed);

    SMMemoryStream target;
    EXPECT_EQ(stream.SaveToStream(&target), SM_OK);
    SMMemoryStream loaded;
    EXPECT_EQ(loaded.LoadFromStream(&target), SM_OK);
    EXPECT_TRUE(loaded.IsCompressed());
    // Saving and loading carry the compressed bytes as they are; the uncompressed size in the
    // header, here not -1, restores the compressed state.
    EXPECT_EQ(Bytes(loaded), compressed);
    ASSERT_TRUE(loaded.Decompress());
    EXPECT_FALSE(loaded.IsCompressed());
    EXPECT_EQ(Bytes(loaded), plain);
}

TEST(MemoryStream, BlockPayloadInflatesWithZlib)
{
    // 70000 is 0x11170, so the stated size needs more than the low two bytes of its field.
    const std::vector<unsigned char> plain = SampleBytes(70000);
    SMMemoryStream stream;
    Fill(stream, plain);
    ASSERT_TRUE(stream.Compress(6));
    SMMemoryStream target;
    ASSERT_EQ(stream.SaveToStream(&target), SM_OK);
    std::vector<unsigned char> block = Bytes(target);
    ASSERT_GE(block.size(), 10u);
    int32_t stated;
    uint32_t size;
    // The sizes sit at offsets 2 and 6, where a 4-byte value may be unaligned, so they are copied
    // out. The comparison assumes a little-endian host.
    std::memcpy(&stated, block.data() + 2, 4);
    std::memcpy(&size, block.data() + 6, 4);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(stated, 70000);
    ASSERT_EQ(size, block.size() - 10);

    // The 100 spare bytes let a payload that is too long inflate and fail on the length check,
    // instead of stopping with a buffer error.
    std::vector<unsigned char> inflated(static_cast<size_t>(stated) + 100);
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &length, block.data() + 10, size), Z_OK);
    ASSERT_EQ(length, static_cast<uLongf>(stated));
    inflated.resize(length);
    EXPECT_EQ(inflated, plain);
}

TEST(MemoryStream, ZlibStreamDecompresses)
{
    const std::vector<unsigned char> plain = SampleBytes(5000);
    // zlib takes the buffer size in length and returns the bytes used there, so the buffer starts
    // at the worst case and is trimmed afterwards.
    std::vector<unsigned char> packed(compressBound(plain.size()));
    uLongf length = packed.size();
    ASSERT_EQ(compress2(packed.data(), &length, plain.data(), plain.size(), 9), Z_OK);
    packed.resize(length);
    SMMemoryStream source;
    // The temporary vector from Block lives until the end of this full expression, so its data
    // pointer stays valid during Write.
    ASSERT_EQ(source.Write(Block(1, 5000, static_cast<uint32_t>(packed.size()), packed).data(),
                           static_cast<int32_t>(10 + packed.size())),
              static_cast<int32_t>(10 + packed.size()));
    SMMemoryStream stream;
    ASSERT_EQ(stream.LoadFromStream(&source), SM_OK);
    ASSERT_TRUE(stream.Decompress());
    EXPECT_EQ(Bytes(stream), plain);
}

TEST(MemoryStream, EmptyContentsCompressAndComeBack)
{
    SMMemoryStream stream;
    ASSERT_TRUE(stream.Compress());
    // Zero is a real uncompressed size and differs from the -1 of plain contents. The payload is
    // not empty either, since a zlib stream of nothing still has a header and a trailer.
    EXPECT_EQ(stream.FUncompressedSize, 0);
    EXPECT_GT(stream.GetSize(), 0);
    ASSERT_TRUE(stream.Decompress());
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_FALSE(stream.IsCompressed());
}

TEST(MemoryStream, InvalidPayloadKeepsTheCompressedContents)
{
    const std::vector<unsigned char> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SMMemoryStream source;
    // The header is consistent, with 10 bytes stated and 10 present, so loading succeeds although
    // the data cannot be inflated.
    Fill(source, Block(1, 100, 10, junk));
    SMMemoryStream stream;
    ASSERT_EQ(stream.LoadFromStream(&source), SM_OK);
    EXPECT_FALSE(stream.Decompress());
    EXPECT_TRUE(stream.IsCompressed());
    EXPECT_EQ(Bytes(stream), junk);

    // A payload that inflates to more than it states fails too.
    const std::vector<unsigned char> plain = SampleBytes(1000);
    SMMemoryStream packed;
    Fill(packed, plain);
    ASSERT_TRUE(packed.Compress());
    // One byte less than the real 1000 is enough to make the output not fit.
    packed.FUncompressedSize = 999;
    EXPECT_FALSE(packed.Decompress());
    EXPECT_TRUE(packed.IsCompressed());
}

TEST(MemoryStream, DamagedBlocksGiveResultCodes)
{
    struct Case
    {
        const char *Name;
        std::vector<unsigned char> Bytes;
        int Expected;
    };
    const std::vector<unsigned char> four = {1, 2, 3, 4};
    // A data size of 0x80000000 does not fit a signed 32-bit size and is corrupt, while 0x7FFFFFFF
    // fits but runs out of source bytes, a read error. Of the negative uncompressed sizes, -1
    // means plain and -2 is corrupt. Deflate expands by roughly 1000 to 1 at most, so 4 bytes
    // cannot give 2 GB. The version is not checked on loading.
    const Case cases[] = {
        {"no header", {}, SM_ERROR_READ},
        {"half a header", {1, 0, 0xFF, 0xFF}, SM_ERROR_READ},
        {"short data", Block(1, -1, 10, four), SM_ERROR_READ},
        {"size beyond 2 GB", Block(1, -1, 0x80000000u, four), SM_ERROR_CORRUPT},
        {"huge size", Block(1, -1, 0x7FFFFFFFu, four), SM_ERROR_READ},
        {"negative uncompressed size", Block(1, -2, 4, four), SM_ERROR_CORRUPT},
        {"impossible ratio", Block(1, 0x7FFFFFFF, 4, four), SM_ERROR_CORRUPT},
        {"any version", Block(7, -1, 4, four), SM_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMMemoryStream source;
        Fill(source, c.Bytes);
        SMMemoryStream stream;
        // Old contents must be gone after a failed load, so the stream does not start empty.
        Fill(stream, SampleBytes(5));
        EXPECT_EQ(stream.LoadFromStream(&source), c.Expected);
        if (c.Expected != SM_OK) {
            EXPECT_EQ(stream.GetSize(), 0);
            EXPECT_FALSE(stream.IsCompressed());
        }
    }
}

namespace {

// A source that cannot tell its size and yields a few bytes: a block that
// claims more must not claim the memory first.
class TrickleStream : public SMStream
{
  public:
    explicit TrickleStream(std::vector<unsigned char> bytes) : FBytes(std::move(bytes)) {}
    // Hands out at most the bytes left and returns 0 once they are used up. Size and position
    // queries stay those of the base stream, which reports no size and refuses to seek.
    int32_t Read(void *buffer, int32_t count) override
    {
        int32_t available = static_cast<int32_t>(FBytes.size() - FPosition);
        int32_t n = count < available ? count : available;
        std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
        FPosition += static_cast<size_t>(n);
        return n;
    }
    std::vector<unsigned char> FBytes;
    size_t FPosition = 0;
};

} // namespace

TEST(MemoryStream, UnsizedSourceIsReadAsTheBytesArrive)
{
    // Three megabytes is more than the 2 MB allowed below, so an honest block must still be able
    // to grow past that limit.
    const std::vector<unsigned char> data = SampleBytes(3 << 20);
    TrickleStream whole(Block(1, -1, static_cast<uint32_t>(data.size()), data));
    SMMemoryStream stream;
    ASSERT_EQ(stream.LoadFromStream(&whole), SM_OK);
    EXPECT_EQ(Bytes(stream), data);

    TrickleStream lying(Block(1, -1, 0x7FFFFFF0u, SampleBytes(100)));
    EXPECT_EQ(stream.LoadFromStream(&lying), SM_ERROR_READ);
    // The header claims almost 2 GB but only 100 bytes arrive, so memory must follow the bytes
    // received. The 3 MB from the first load must be released as well.
    EXPECT_LE(stream.FCapacity, 2 << 20);
}

TEST(MemoryStream, SaveReportsAShortWrite)
{
    SMMemoryStream stream;
    Fill(stream, SampleBytes(10));
    // The base stream accepts no bytes, so the first write already falls short.
    SMStream nowhere;
    EXPECT_EQ(stream.SaveToStream(&nowhere), SM_ERROR_WRITE);
    EXPECT_EQ(stream.SaveToStream(nullptr), SM_ERROR_WRITE);
}

TEST(Compressor, LevelsBoundsAndChecksum)
{
    SMCompressor compressor;
    EXPECT_EQ(compressor.GetLevel(), -1);
    // A level outside the accepted range does not keep the previous one; it falls back to -1, the
    // default.
    compressor.SetLevel(12);
    EXPECT_EQ(compressor.GetLevel(), -1);
    compressor.SetLevel(9);
    EXPECT_EQ(compressor.GetLevel(), 9);
    compressor.SetLevel(-2);
    EXPECT_EQ(compressor.GetLevel(), -1);
    // The bound is the input plus a tenth plus 12: 100 + 10 + 12 = 122, and for no input the 12
    // remain.
    EXPECT_EQ(compressor.GetMaxCompressedSize(100), 122);
    EXPECT_EQ(compressor.GetMaxCompressedSize(0), 12);
    // The check value of the standard CRC-32.
    EXPECT_EQ(SMCompressor::CRC32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(SMCompressor::CRC32(nullptr, 0), 0u);
}

TEST(Compressor, ResultCodes)
{
    SMCompressor compressor;
    const std::vector<unsigned char> plain = SampleBytes(1000);
    std::vector<unsigned char> packed(10);
    uint32_t length = static_cast<uint32_t>(packed.size());
    EXPECT_EQ(compressor.Compress(packed.data(), length, plain.data(), 1000), SMCOMPRESSOR_BUFFER_ERROR);
    packed.resize(static_cast<size_t>(compressor.GetMaxCompressedSize(1000)));
    // The length goes in as the room available and comes out as the bytes produced, so it has to
    // be set again before each call.
    length = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(compressor.Compress(packed.data(), length, plain.data(), 1000), SMCOMPRESSOR_OK);
    std::vector<unsigned char> out(1000);
    uint32_t outLength = 500;
    EXPECT_EQ(compressor.Decompress(out.data(), outLength, packed.data(), length), SMCOMPRESSOR_BUFFER_ERROR);
    outLength = 1000;
    EXPECT_EQ(compressor.Decompress(out.data(), outLength, packed.data(), length), SMCOMPRESSOR_OK);
    EXPECT_EQ(outLength, 1000u);
    EXPECT_EQ(out, plain);
    // The output buffer has the right size again, so this failure must be reported as bad data and
    // not as a lack of room.
    packed[0] ^= 0xFF;
    outLength = 1000;
    EXPECT_EQ(compressor.Decompress(out.data(), outLength, packed.data(), length), SMCOMPRESSOR_DATA_ERROR);
}

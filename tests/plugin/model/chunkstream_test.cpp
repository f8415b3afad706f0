/*
 * Checks the stream and its block buffer byte by byte. Most stream tests lay out raw bytes, read
 * them through a stream and compare value, return count, error and position. A sub stream opened
 * for reading takes a four-byte length from its parent, confines reads to that many bytes, and on
 * destruction moves the parent past the chunk, so the inner scopes matter: the parent is checked
 * after they close. Write tests go the other way and compare what lands in the buffer. The last
 * three tests use the buffer directly, for block sizes, joining, copying and reading at the end.
 */
#include "blockbuffer.h"
#include "chunkstream.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A read stream over the given bytes, kept alive with its buffer.
struct ReadFixture
{
    explicit ReadFixture(const std::vector<uint8_t> &bytes)
    {
        // An empty vector may return a null data pointer, so nothing is written and the stream
        // reads from an empty buffer.
        if (!bytes.empty())
            Buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // The buffer must be declared before the stream, which takes its address. Both exist before
    // the constructor body runs, so the stream is opened first and the bytes are added afterwards.
    CBlockBuffer Buffer;
    CChunkStream Stream{&Buffer, false};
};

TEST(ChunkStream, WritesLittleEndianPrimitivesAndStrings)
{
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        // A string is written as a four-byte length and its characters without a terminator, so
        // "abc" takes 4 + 3 = 7 bytes. A null pointer is written as length 0, which leaves just
        // the 4.
        EXPECT_EQ(stream.WriteString("abc"), 7);
        EXPECT_EQ(stream.WriteString(nullptr), 4);
        EXPECT_EQ(stream.WriteLong(0x01020304), 4);
        EXPECT_EQ(stream.WriteUShort(0xA1B2), 2);
        EXPECT_EQ(stream.WriteLongLong(0x0102030405060708ull), 8);
        EXPECT_EQ(stream.WriteULong(ChunkTag("NODE")), 4);
        // 7 + 4 + 4 + 2 + 8 + 4 = 29, so the offset counts bytes from the start of the stream.
        EXPECT_EQ(stream.GetWriteOffset(), 29);
    }
    // The tag goes through the same little-endian write as a number yet comes out as N, O, D, E,
    // so ChunkTag keeps the first character in the lowest byte.
    const std::vector<uint8_t> expected = {3,    0,    0, 0, 'a', 'b', 'c', 0, 0, 0, 0,   4,   3,   2,  1,
                                           0xB2, 0xA1, 8, 7, 6,   5,   4,   3, 2, 1, 'N', 'O', 'D', 'E'};
    EXPECT_EQ(Drain(buffer), expected);
}

TEST(ChunkStream, SubStreamStopsAtChunkEndWithoutTellingParent)
{
    ReadFixture fixture({6, 0, 0, 0, 1, 0, 0, 0, 9, 9, 0x77, 0x66});
    {
        CChunkStream sub(&fixture.Stream);
        int32_t value = -1;
        EXPECT_EQ(sub.ReadLong(value), 1);
        EXPECT_EQ(value, 1);
        // Two bytes of the six-byte chunk are left, too few for a long. The read fails as a whole,
        // sets the value to 0 and still uses up the two bytes, which puts the sub stream at 6.
        EXPECT_EQ(sub.ReadLong(value), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(sub.GetError(), CChunkStream::ZMODEL_ERROR_END);
        EXPECT_EQ(sub.GetPosition(), 6);
    }
    EXPECT_EQ(fixture.Stream.GetError(), 0);
    // The parent's position includes the length field: 4 + 6 = 10. The sub stream's end error
    // stays with the sub stream, so the parent can go on with the next value.
    EXPECT_EQ(fixture.Stream.GetPosition(), 10);
    uint16_t next = 0;
    EXPECT_EQ(fixture.Stream.ReadUShort(next), 1);
    EXPECT_EQ(next, 0x6677);
}

// A stream over bytes in memory reads them as a buffer's stream reads the
// same bytes: with no limit of its own, a read past them is a short transfer,
// which a chunk that reaches past them passes to its parent when it closes.
// No byte past them is read.
TEST(ChunkStream, AStreamOverBytesReadsThemAsABufferStreamDoes)
{
    // What a stream shows along a chunk, a value, a chunk that announces four
    // bytes where one is left, and a value past the end.
    auto observe = [](CChunkStream &stream) {
        std::vector<int64_t> seen{stream.GetRemaining()};
        {
            CChunkStream sub(&stream);
            int32_t value = -1;
            // Braces evaluate their items from left to right, so the value is listed after the
            // read has set it. With ordinary function arguments the order would not be fixed.
            seen.insert(seen.end(), {sub.ReadLong(value), value});
        }
        uint16_t next = 0;
        seen.insert(seen.end(), {stream.ReadUShort(next), next, stream.GetError()});
        {
            CChunkStream cut(&stream);
            uint8_t byte = 7;
            // The announced length of 4 is kept as the limit although one byte is left, because
            // the parent has no limit to cut it to. The first read gives 5; the second is inside
            // the limit but past the data, so it gives 0 with the short error.
            seen.insert(seen.end(), {cut.GetLimit(), cut.ReadUChar(byte), byte, cut.ReadUChar(byte), byte});
            seen.push_back(cut.GetError());
        }
        uint32_t value = 7;
        seen.insert(seen.end(), {stream.GetError(), stream.ReadULong(value), value, stream.GetPosition()});
        return seen;
    };
    // 17 bytes, then four that are not theirs.
    const std::vector<uint8_t> memory = {6,    0, 0, 0, 1, 0, 0,    0,    9,    9,   0x77,
                                         0x66, 4, 0, 0, 0, 5, 0xEE, 0xEE, 0xEE, 0xEE};
    constexpr int32_t size = 17;
    CChunkStream stream(memory.data(), size, ZMODEL_VERSION_0300);
    EXPECT_EQ(stream.GetVersion(), ZMODEL_VERSION_0300);
    // The buffer gets the 17 bytes alone, while the stream over memory has 0xEE bytes right behind
    // its own. An overrun there would show as 0xEE where the expected list has 0.
    ReadFixture fixture(std::vector<uint8_t>(memory.begin(), memory.begin() + size));
    const std::vector<int64_t> seen = observe(stream);
    EXPECT_EQ(seen, observe(fixture.Stream));
    const int64_t short_ = CChunkStream::ZMODEL_ERROR_SHORT;
    EXPECT_EQ(seen, (std::vector<int64_t>{INT32_MAX, 1, 1, 1, 0x6677, 0, 4, 1, 5, 0, 0, short_, short_, 0, 0,
                                          size}));

    // No bytes: nothing to read, whatever the size says.
    CChunkStream none(static_cast<const uint8_t *>(nullptr), 5, ZMODEL_VERSION_0300);
    uint8_t byte = 1;
    EXPECT_EQ(none.ReadUChar(byte), 0);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(none.GetError(), CChunkStream::ZMODEL_ERROR_SHORT);
    EXPECT_EQ(none.GetPosition(), 0);
}

TEST(ChunkStream, ClosingSubStreamSkipsUnreadRest)
{
    // One of five bytes is read, so closing must skip four to reach offset 9. Peeking then reads
    // the tag ahead, and the position counts it: 9 + 4 = 13.
    ReadFixture fixture({5, 0, 0, 0, 1, 2, 3, 4, 5, 'E', 'N', 'D', ' '});
    {
        CChunkStream sub(&fixture.Stream);
        uint8_t byte = 0;
        sub.ReadUChar(byte);
        EXPECT_EQ(byte, 1);
    }
    EXPECT_EQ(fixture.Stream.PeekTag(), ZMODEL_TAG_END);
    EXPECT_EQ(fixture.Stream.GetPosition(), 13);
}

TEST(ChunkStream, TagReadAheadInsideChunkStaysThere)
{
    ReadFixture fixture({8, 0, 0, 0, 'I', 'N', 'N', 'R', 1, 2, 3, 4, 'N', 'E', 'X', 'T'});
    {
        CChunkStream sub(&fixture.Stream);
        // The sub stream holds the tag it has read ahead as its own pending tag. Were it handed to
        // the parent on closing, the parent's next peek would return INNR instead of NEXT.
        EXPECT_EQ(sub.PeekTag(), ChunkTag("INNR"));
    }
    EXPECT_EQ(fixture.Stream.PeekTag(), ChunkTag("NEXT"));
}

TEST(ChunkStream, ChunkLengthIsCutToEnclosingChunk)
{
    // The inner chunk claims 100 bytes inside an outer chunk of 8.
    ReadFixture fixture({8, 0, 0, 0, 100, 0, 0, 0, 1, 2, 3, 4, 'T', 'A', 'I', 'L'});
    {
        CChunkStream outer(&fixture.Stream);
        CChunkStream inner(&outer);
        // The inner length field uses 4 of the outer chunk's 8 bytes, so the limit becomes the
        // smaller of 100 and the 4 that are left. The inner stream is destroyed before the outer
        // one, so each passes its position to a parent that is still open.
        EXPECT_EQ(inner.GetLimit(), 4);
        uint8_t bytes[8];
        // Unlike a read of a single number, a read of raw bytes delivers what is there and returns
        // that count.
        EXPECT_EQ(inner.ReadBytes(bytes, 8), 4);
    }
    EXPECT_EQ(fixture.Stream.ExpectTag(ChunkTag("TAIL")), 1);
}

TEST(ChunkStream, PeekTagNearLimitReturnsEndWithoutConsuming)
{
    ReadFixture fixture({7, 0, 0, 0, 1, 2, 3, 4, 'A', 'B', 'C'});
    CChunkStream sub(&fixture.Stream);
    uint32_t value;
    sub.ReadULong(value);
    // Three bytes are left after the long, fewer than a tag needs. This counts as the regular end
    // of a chunk: no error is set and the three bytes stay unread, so a loop that runs until the
    // end tag also stops here.
    EXPECT_EQ(sub.PeekTag(), ZMODEL_TAG_END);
    EXPECT_EQ(sub.GetPosition(), 4);
    EXPECT_EQ(sub.GetError(), 0);
}

TEST(ChunkStream, ExpectTagLeavesOtherTagPending)
{
    ReadFixture fixture({'M', 'E', 'S', 'H', 1, 0, 0, 0});
    EXPECT_EQ(fixture.Stream.ExpectTag(ChunkTag("NODE")), 0);
    // The position is 4 because the tag has been read from the data and is now pending. Further
    // peeks and expects answer from the pending tag and do not move on.
    EXPECT_EQ(fixture.Stream.GetPosition(), 4);
    EXPECT_EQ(fixture.Stream.PeekTag(), ChunkTag("MESH"));
    EXPECT_EQ(fixture.Stream.GetPosition(), 4);
    EXPECT_EQ(fixture.Stream.ExpectTag(ChunkTag("MESH")), 1);
    // A successful ExpectTag still leaves the tag for TakeTag to return. The value read next comes
    // from the bytes behind it.
    EXPECT_EQ(fixture.Stream.TakeTag(), ChunkTag("MESH"));
    uint32_t value;
    EXPECT_EQ(fixture.Stream.ReadULong(value), 1);
    EXPECT_EQ(value, 1u);
}

TEST(ChunkStream, SkipChunkPassesLengthAndBytes)
{
    ReadFixture fixture({'S', 'K', 'I', 'P', 3, 0, 0, 0, 9, 9, 9, 'N', 'E', 'X', 'T'});
    fixture.Stream.PeekTag();
    // Needs the tag to have been read already, since it starts at the length field. It also drops
    // the pending tag, or the next peek would return SKIP again.
    fixture.Stream.SkipChunk();
    EXPECT_EQ(fixture.Stream.PeekTag(), ChunkTag("NEXT"));
}

TEST(ChunkStream, ReadStringForms)
{
    struct Case
    {
        uint32_t Version;
        std::vector<uint8_t> Bytes;
        int32_t Length;
        std::string Text;
        int32_t Error;
    };
    // The later version stores a length before the text, the earlier one ends the text with a zero
    // byte. Lengths 0xFFFFFFFF and 0x80000000 are negative as signed numbers, so a signed check
    // against the bytes left would let them through. In the "hi" case the byte after the zero is
    // no part of the text.
    const Case cases[] = {
        {ZMODEL_VERSION_0300, {0, 0, 0, 0}, 0, "", 0},
        {ZMODEL_VERSION_0300, {3, 0, 0, 0, 'a', 'b', 'c'}, 3, "abc", 0},
        // A length past the data is refused, never allocated.
        {ZMODEL_VERSION_0300, {4, 0, 0, 0, 'a', 'b', 'c'}, 0, "", CChunkStream::ZMODEL_ERROR_END},
        {ZMODEL_VERSION_0300, {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0, "", CChunkStream::ZMODEL_ERROR_END},
        {ZMODEL_VERSION_0300, {0, 0, 0, 0x80, 'a'}, 0, "", CChunkStream::ZMODEL_ERROR_END},
        {ZMODEL_VERSION_0100, {'h', 'i', 0, 'x'}, 2, "hi", 0},
        {ZMODEL_VERSION_0100, {}, 0, "", CChunkStream::ZMODEL_ERROR_END},
    };
    for (const Case &c : cases) {
        // Each string sits in a chunk of exactly its bytes.
        std::vector<uint8_t> chunk = {static_cast<uint8_t>(c.Bytes.size()), 0, 0, 0};
        chunk.insert(chunk.end(), c.Bytes.begin(), c.Bytes.end());
        ReadFixture fixture(chunk);
        // Set on the parent before the sub stream is opened; the sub stream then reads strings in
        // the parent's format.
        fixture.Stream.SetVersion(c.Version);
        CChunkStream sub(&fixture.Stream);
        // Starts non-empty to show that a failed read clears the string instead of leaving the old
        // text.
        std::string text = "stale";
        EXPECT_EQ(sub.ReadString(text), c.Length) << c.Text;
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(sub.GetError(), c.Error) << c.Text;
    }
}

TEST(ChunkStream, LongStringsGrowPastOldFixedBuffer)
{
    std::string longText(5000, 'q');
    CBlockBuffer buffer;
    {
        CChunkStream writer(&buffer, true);
        writer.WriteString(longText);
    }
    std::vector<uint8_t> bytes = Drain(buffer);
    ReadFixture fixture(bytes);
    std::string text;
    EXPECT_EQ(fixture.Stream.ReadString(text), 5000);
    EXPECT_EQ(text, longText);

    std::vector<uint8_t> zeroTerminated(longText.begin(), longText.end());
    zeroTerminated.push_back(0);
    ReadFixture old(zeroTerminated);
    old.Stream.SetVersion(ZMODEL_VERSION_0100);
    EXPECT_EQ(old.Stream.ReadString(text), 5000);
}

TEST(ChunkStream, ReadsPastEndGiveZerosAndErrors)
{
    ReadFixture fixture({1, 2, 3});
    uint32_t value = 7;
    EXPECT_EQ(fixture.Stream.ReadULong(value), 0);
    EXPECT_EQ(value, 0u);
    // A block buffer has no limit: the backing comes up short.
    EXPECT_EQ(fixture.Stream.GetError(), CChunkStream::ZMODEL_ERROR_SHORT);
    uint8_t bytes[4] = {9, 9, 9, 9};
    // After the failed read none of the three bytes is delivered, and the target is zeroed rather
    // than left at 9.
    EXPECT_EQ(fixture.Stream.ReadBytes(bytes, 4), 0);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3], 0);
}

// Signed values come back with their sign from what the writers wrote.
TEST(ChunkStream, SignedReadsGiveBackWhatTheWritersWrote)
{
    CBlockBuffer buffer;
    const uint32_t longs[] = {0xDEADBEEFu, 7u, 0x80000000u};
    {
        CChunkStream stream(&buffer, true);
        stream.WriteChar(-2);
        stream.WriteChar(127);
        // Stored as 0xD0, 0x8A. The pattern 0x8AD0 is 35536 unsigned, and only sign handling on
        // reading turns it back into -30000.
        stream.WriteShort(-30000);
        stream.WriteShort(0x1234);
        stream.WriteLongs(longs, 3);
    }
    CChunkStream stream(&buffer, false);
    int8_t a = 0, b = 0;
    int16_t c = 0, d = 0;
    EXPECT_EQ(stream.ReadChar(a), 1);
    EXPECT_EQ(stream.ReadChar(b), 1);
    EXPECT_EQ(stream.ReadShort(c), 1);
    EXPECT_EQ(stream.ReadShort(d), 1);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 127);
    EXPECT_EQ(c, -30000);
    EXPECT_EQ(d, 0x1234);
    uint32_t read[3] = {};
    EXPECT_EQ(stream.ReadLongs(read, 3), 3);
    EXPECT_EQ(read[0], longs[0]);
    EXPECT_EQ(read[1], longs[1]);
    EXPECT_EQ(read[2], longs[2]);
    EXPECT_EQ(stream.GetError(), 0);
}

// A read that runs past the chunk reads nothing, gives 0 and sets the
// end-of-data error; the reads before it keep their values.
TEST(ChunkStream, SignedReadsPastTheChunkEndGiveZero)
{
    struct Case
    {
        const char *Name;
        int Width;
        std::vector<uint8_t> Payload;
        int32_t Expected;
        int32_t Value;
    };
    const Case cases[] = {
        {"char in an empty chunk", 1, {}, 0, 0},
        {"char", 1, {0xFE}, 1, -2},
        {"short over one byte", 2, {0xFF}, 0, 0},
        {"short", 2, {0x30, 0x8A}, 1, -30160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(c.Payload.size()), 0, 0, 0};
        bytes.insert(bytes.end(), c.Payload.begin(), c.Payload.end());
        // Filler behind the chunk makes an overrun visible: a short read across the end of the
        // one-byte payload would give 0x55FF instead of 0.
        bytes.insert(bytes.end(), {0x55, 0x55});
        ReadFixture fixture(bytes);
        CChunkStream sub(&fixture.Stream);
        int32_t value = 0;
        int32_t result = 0;
        if (c.Width == 1) {
            // Starts at 99 so that a 0 afterwards proves that the failed read wrote to it.
            int8_t v = 99;
            result = sub.ReadChar(v);
            value = v;
        } else {
            int16_t v = 99;
            result = sub.ReadShort(v);
            value = v;
        }
        EXPECT_EQ(result, c.Expected);
        EXPECT_EQ(value, c.Value);
        EXPECT_EQ(sub.GetError(), c.Expected ? 0 : CChunkStream::ZMODEL_ERROR_END);
    }

    // Two whole values of three asked for: the count says two and the
    // third is 0.
    ReadFixture fixture({10, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0x55, 0x55});
    CChunkStream sub(&fixture.Stream);
    uint32_t values[3] = {9, 9, 9};
    EXPECT_EQ(sub.ReadLongs(values, 3), 2);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 2u);
    EXPECT_EQ(values[2], 0u);
    EXPECT_EQ(sub.GetError(), CChunkStream::ZMODEL_ERROR_END);
}

TEST(ChunkStream, AbortStopsWrites)
{
    CBlockBuffer buffer;
    CChunkStream stream(&buffer, true);
    stream.Abort();
    EXPECT_EQ(stream.WriteLong(5), 0);
    EXPECT_EQ(stream.WriteBytes("abc", 3), 0);
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_EQ(stream.GetError(), CChunkStream::ZMODEL_ERROR_ABORTED);
}

TEST(ChunkStream, AbortFlagStopsTheWholeFamily)
{
    CBlockBuffer buffer;
    // The stream keeps a pointer to the flag and looks at it during later writes, so the flag is
    // declared first and outlives the stream.
    std::atomic<bool> abort{false};
    CChunkStream stream(&buffer, true);
    stream.SetAbortFlag(&abort);
    {
        CChunkStream sub(&stream);
        EXPECT_EQ(sub.WriteLong(1), 4);
        abort = true;
        // The sub stream obeys a flag that was set on its parent, even when it changes between two
        // writes. The 4 bytes written before that stay in the buffer.
        EXPECT_EQ(sub.WriteLong(2), 0);
    }
    EXPECT_EQ(stream.WriteLong(3), 0);
    EXPECT_EQ(stream.GetError(), CChunkStream::ZMODEL_ERROR_ABORTED);
    EXPECT_EQ(buffer.GetSize(), 4);
}

TEST(ChunkStream, WriteSubStreamPassesPositionUp)
{
    CBlockBuffer buffer;
    CChunkStream stream(&buffer, true);
    stream.WriteULong(1);
    {
        CChunkStream sub(&stream);
        sub.WriteBytes("abcdef", 6);
        // 4 + 6 = 10 while the sub stream is still open: bytes reach the parent's offset at once,
        // and a sub stream for writing adds no length field of its own.
        EXPECT_EQ(stream.GetWriteOffset(), 10);
    }
    EXPECT_EQ(stream.GetPosition(), 10);
}

TEST(BlockBuffer, BlockSizes)
{
    CBlockBuffer big;
    std::vector<uint8_t> bytes(3000, 1);
    EXPECT_EQ(big.Write(bytes.data(), 3000), 3000);
    ASSERT_NE(big.GetFirstBlock(), nullptr);
    // A write larger than the usual 1024 bytes gets a block of exactly its own size. Small writes
    // share one block, so 10 + 10 bytes fill 20 of 1024.
    EXPECT_EQ(big.GetFirstBlock()->Capacity, 3000);
    EXPECT_EQ(big.GetFirstBlock()->Next, nullptr);

    CBlockBuffer small;
    small.Write(bytes.data(), 10);
    small.Write(bytes.data(), 10);
    ASSERT_NE(small.GetFirstBlock(), nullptr);
    EXPECT_EQ(small.GetFirstBlock()->Capacity, 1024);
    EXPECT_EQ(small.GetFirstBlock()->Used, 20);
    EXPECT_EQ(small.GetFirstBlock()->Next, nullptr);
}

TEST(BlockBuffer, ReadAcrossBlocksFlattenAndCopy)
{
    CBlockBuffer buffer;
    std::vector<uint8_t> all;
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> part(1500, static_cast<uint8_t>(i));
        buffer.Write(part.data(), 1500);
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_NE(buffer.GetFirstBlock()->Next, nullptr);
    // Joins the separate blocks into one, which is what lets GetData be compared as a single run
    // of 7500 bytes.
    ASSERT_TRUE(buffer.Flatten());
    EXPECT_EQ(buffer.GetFirstBlock()->Next, nullptr);
    EXPECT_EQ(buffer.GetSize(), 7500);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), buffer.GetData()));

    std::vector<uint8_t> first(1000);
    EXPECT_EQ(buffer.Read(first.data(), 1000), 1000);
    CBlockBuffer target;
    {
        CChunkStream stream(&target, true);
        // Copies from the read position, 7500 - 1000 = 6500 bytes, and leaves the source empty.
        buffer.CopyToStream(stream);
    }
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_EQ(target.GetSize(), 6500);
    EXPECT_EQ(Drain(target), std::vector<uint8_t>(all.begin() + 1000, all.end()));
}

TEST(BlockBuffer, ReadStopsAtEnd)
{
    CBlockBuffer buffer;
    uint8_t out[8];
    EXPECT_EQ(buffer.Read(out, 8), 0);
    buffer.Write("abc", 3);
    EXPECT_EQ(buffer.Read(out, 8), 3);
    EXPECT_EQ(buffer.Read(out, 8), 0);
    // A buffer that was read to its end can be written again, and reading resumes with the new
    // bytes.
    buffer.Write("de", 2);
    EXPECT_EQ(buffer.Read(out, 8), 2);
    EXPECT_EQ(out[0], 'd');
}

} // namespace

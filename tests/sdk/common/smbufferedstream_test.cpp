/*
 * Runs one fixed series of reads through SMBufferedInput over a memory stream and then over a
 * zlib-inflating stream, and expects the same fields, positions and end. The counters make each
 * field's value equal its index, so a skipped or repeated byte shows at once.
 */
#include "smbufferedstream.h"

#include "sminflatingstream.h"
#include "smmemorystream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

// 50,000 little-endian counters, 200,000 bytes: three windows and more.
std::vector<uint8_t> Counters()
{
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 50000; i++)
        for (int b = 0; b < 4; b++)
            bytes.push_back(uint8_t(i >> (8 * b)));
    return bytes;
}

} // namespace

TEST(BufferedStream, ReadsFieldsAndBlocksAlikeFromMemoryInflatingAndOtherStreams)
{
    const std::vector<uint8_t> plain = Counters();
    // compress2 lowers packedSize to the bytes it used; packed keeps its larger size, so the
    // stream is given packedSize.
    uLongf packedSize = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, plain.data(), uLong(plain.size()), 6);
    for (int kind = 0; kind < 2; kind++) {
        SMMemoryStream memory;
        memory.Write(plain.data(), int32_t(plain.size()));
        memory.FPosition = 0;
        SMInflatingStream inflating(packed.data(), packedSize, int32_t(plain.size()));
        SMStream *source = kind == 0 ? static_cast<SMStream *>(&memory) : &inflating;
        SMBufferedInput in(source);
        // 50,000 fields of 4 bytes fill the 200,000 bytes exactly; one more would need 200,004.
        EXPECT_TRUE(in.Holds(50000, 4));
        EXPECT_FALSE(in.Holds(50001, 4));
        uint32_t value = 0;
        for (uint32_t i = 0; i < 20000; i++) {
            ASSERT_TRUE(in.U32(value)) << kind;
            ASSERT_EQ(value, i) << kind;
        }
        // A block larger than the window, then fields again.
        std::vector<uint8_t> block(100000);
        ASSERT_EQ(in.Read(block.data(), int32_t(block.size())), int32_t(block.size())) << kind;
        // The 20,000 fields took 80,000 bytes, so the block ends at 180,000 and the next counter
        // is 45,000.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), plain.begin() + 80000)) << kind;
        EXPECT_EQ(in.GetPosition(), 180000) << kind;
        EXPECT_TRUE(in.Holds(5000, 4)) << kind;
        EXPECT_FALSE(in.Holds(5001, 4)) << kind;
        for (uint32_t i = 45000; i < 50000; i++) {
            ASSERT_TRUE(in.U32(value)) << kind;
            ASSERT_EQ(value, i) << kind;
        }
        // A failed read at the end must leave the position where it was.
        EXPECT_FALSE(in.U8(*reinterpret_cast<uint8_t *>(&value))) << kind;
        EXPECT_EQ(in.GetPosition(), 200000) << kind;
    }
}

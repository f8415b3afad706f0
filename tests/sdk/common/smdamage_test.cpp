// Damaged streams: every truncation and many byte flips of a record built
// from strings, caches and memory-stream blocks must read back as result
// codes or empty values, never a crash, overrun or runaway allocation.
#include "smcache.h"
#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smstring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Mixes two rates of change so that the bytes vary: index 8 gives 56 ^ 1 = 57.
std::vector<unsigned char> Sample(size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7) ^ (i >> 3));
    return bytes;
}

// Lays out a string, a cache holding a string and a compressed block, a plain block and a last
// string. ReadRecord follows the same order, so a change here needs one there.
std::vector<unsigned char> BuildRecord()
{
    SMMemoryStream record;
    SMString("head").SaveToStream(&record);
    {
        // The inner scope ends the cache before the plain block is saved straight to the record.
        SMWriteCache cache(&record);
        SMString("inside the cache").SaveToStream(&cache);
        SMMemoryStream packed;
        std::vector<unsigned char> plain = Sample(600);
        packed.Write(plain.data(), static_cast<int32_t>(plain.size()));
        packed.Compress();
        packed.SaveToStream(&cache);
    }
    SMMemoryStream plain;
    plain.Write("plain payload", 13);
    plain.SaveToStream(&record);
    SMString("tail").SaveToStream(&record);
    // Copies the bytes out, because the stream and its buffer end with this function.
    return std::vector<unsigned char>(record.GetData(), record.GetData() + record.GetSize());
}

bool IsResultCode(int code)
{
    return code == SM_OK || code == SM_ERROR_READ || code == SM_ERROR_CORRUPT ||
           code == SM_ERROR_OUT_OF_MEMORY;
}

// Reads the record the way its writer laid it out; answers how many parts
// came back whole.
int ReadRecord(const std::vector<unsigned char> &bytes)
{
    SMMemoryStream source;
    source.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    int whole = 0;
    SMString head;
    // The load result is added as a number, 1 for a string that came back. An intact record gives
    // head 1, inside 1, block 2 (loaded and decompressed), plain 1 and tail 1, together 6.
    whole += head.LoadFromStream(&source);
    {
        SMReadCache cache(&source);
        EXPECT_LE(cache.GetSize(), static_cast<int32_t>(bytes.size()));
        SMString inside;
        whole += inside.LoadFromStream(&cache);
        SMMemoryStream block;
        int result = block.LoadFromStream(&cache);
        EXPECT_TRUE(IsResultCode(result)) << result;
        if (result == SM_OK) {
            ++whole;
            if (block.IsCompressed()) {
                // Taken before Decompress, which may change the field; the result may not outgrow
                // the size the record stated.
                int32_t stated = block.FUncompressedSize;
                if (block.Decompress()) {
                    ++whole;
                    EXPECT_LE(block.GetSize(), stated);
                } else {
                    // A failed Decompress must leave the block marked as compressed.
                    EXPECT_TRUE(block.IsCompressed());
                }
            }
        }
    }
    SMMemoryStream plain;
    int result = plain.LoadFromStream(&source);
    EXPECT_TRUE(IsResultCode(result)) << result;
    whole += result == SM_OK;
    // Ties the buffer to the bytes really present plus 4096, so a huge size field cannot lead to a
    // huge allocation.
    EXPECT_LE(plain.FCapacity, static_cast<int32_t>(bytes.size()) + 4096);
    SMString tail;
    whole += tail.LoadFromStream(&source);
    return whole;
}

} // namespace

TEST(DamagedStreams, IntactRecordReadsWhole)
{
    EXPECT_EQ(ReadRecord(BuildRecord()), 6);
}

// Cuts run from no bytes to one short of the whole, so at least one of the six parts has to be
// missing.
TEST(DamagedStreams, EveryTruncationFailsCleanly)
{
    const std::vector<unsigned char> record = BuildRecord();
    for (size_t length = 0; length < record.size(); ++length) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> cut(record.begin(), record.begin() + static_cast<long>(length));
        EXPECT_LT(ReadRecord(cut), 6);
    }
}

TEST(DamagedStreams, ByteFlipsFailCleanly)
{
    const std::vector<unsigned char> record = BuildRecord();
    for (size_t position = 0; position < record.size(); ++position) {
        // Flips the lowest bit, the top bit and then all eight. The count is not checked, since a
        // flip inside a text or payload can still leave six readable parts.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << position << " ^ " << int(mask));
            std::vector<unsigned char> flipped = record;
            flipped[position] ^= mask;
            ReadRecord(flipped);
        }
    }
}

TEST(DamagedStreams, SizeFieldsSetToExtremesFailCleanly)
{
    const std::vector<unsigned char> record = BuildRecord();
    // Tries each offset, aligned or not, so size fields are hit without the test knowing where
    // they lie. As signed 32-bit numbers the values are -1, the largest, the smallest and 65,536,
    // stored low byte first: the last becomes 00 00 01 00.
    for (size_t position = 0; position + 4 <= record.size(); ++position) {
        for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00010000u}) {
            std::vector<unsigned char> changed = record;
            for (int i = 0; i < 4; ++i)
                changed[position + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
            ReadRecord(changed);
        }
    }
}

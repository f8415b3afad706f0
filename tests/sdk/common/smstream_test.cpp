/*
 * Checks the stream interface and three ways of implementing it: the base class that does nothing,
 * files on disk, and caches that wrap another stream. The field helpers write fixed little-endian
 * values that the matching readers take back in the same order. A write cache collects its bytes
 * and, when it is destroyed, sends them to the target as a record with a 4-byte length in front. A
 * read cache takes such a record in, so a reader may stop early and the source still stands at the
 * next record. Scopes in the cache tests therefore matter: closing one is what writes the record.
 */
#include "smcache.h"
#include "smfile.h"
#include "smmemorystream.h"
#include "smstream.h"
#include "smstreambytes.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

TEST(Stream, BaseStreamAcceptsAndYieldsNothing)
{
    SMStream stream;
    char byte = 1;
    EXPECT_EQ(stream.Write(&byte, 1), 0);
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_FALSE(stream.SetPosition(0));
    EXPECT_FALSE(stream.Seek(0, 0));
    EXPECT_FALSE(stream.SeekCurrent(0));
    EXPECT_FALSE(stream.SeekEnd(0));
    EXPECT_FALSE(stream.IsMemory());
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_FALSE(stream.SetSize(4));
    // -1 means that the amount is unknown, which is different from 0 bytes left.
    EXPECT_EQ(SMRemainingBytes(&stream), -1);
}

TEST(Stream, FieldsAreLittleEndian)
{
    SMMemoryStream stream;
    EXPECT_TRUE(WriteU8(&stream, 0x01));
    EXPECT_TRUE(WriteI16(&stream, -2));
    EXPECT_TRUE(WriteU16(&stream, 0x0304));
    EXPECT_TRUE(WriteI32(&stream, -0x01020304));
    EXPECT_TRUE(WriteU32(&stream, 0xA1B2C3D4u));
    EXPECT_TRUE(WriteF32(&stream, 1.0f));
    EXPECT_TRUE(WriteF64(&stream, -2.0));
    // Low bytes come first: -0x01020304 is 0xFEFDFCFC and gives FC FC FD FE, and 1.0f is
    // 0x3F800000 and gives 00 00 80 3F. In -2.0 only the top byte, C0, is not zero.
    const std::vector<unsigned char> expected = {0x01, 0xFE, 0xFF, 0x04, 0x03, 0xFC, 0xFC, 0xFD, 0xFE,
                                                 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x80, 0x3F, 0,
                                                 0,    0,    0,    0,    0,    0,    0xC0};
    EXPECT_EQ(Bytes(stream), expected);

    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f32 = 0;
    double f64 = 0;
    // The && chain reads from left to right, so its order must match the writes above.
    EXPECT_TRUE(ReadU8(&stream, u8) && ReadI16(&stream, i16) && ReadU16(&stream, u16) &&
                ReadI32(&stream, i32) && ReadU32(&stream, u32) && ReadF32(&stream, f32) &&
                ReadF64(&stream, f64));
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0x0304);
    EXPECT_EQ(i32, -0x01020304);
    EXPECT_EQ(u32, 0xA1B2C3D4u);
    EXPECT_EQ(f32, 1.0f);
    EXPECT_EQ(f64, -2.0);
    // A short read fails and leaves the value alone.
    EXPECT_FALSE(ReadU32(&stream, u32));
    EXPECT_EQ(u32, 0xA1B2C3D4u);
    EXPECT_FALSE(ReadU32(nullptr, u32));
    EXPECT_FALSE(WriteU32(nullptr, 1));
}

TEST(File, OpenRejectsMissingArguments)
{
    SMTempFolder temp;
    SMFile file;
    std::string name = temp.File("x.bin");
    EXPECT_FALSE(file.Open(nullptr, "rb"));
    EXPECT_FALSE(file.Open(name.c_str(), nullptr));
    EXPECT_FALSE(file.Open(name.c_str(), ""));
    // Both arguments are valid here; the open fails because the file does not exist yet.
    EXPECT_FALSE(file.Open(name.c_str(), "rb"));
    EXPECT_EQ(file.GetHandle(), nullptr);
    EXPECT_EQ(file.FMode, 0);
    // A closed file answers -1, unlike the base stream, which answers 0.
    EXPECT_EQ(file.GetPosition(), -1);
    EXPECT_FALSE(file.Seek(0, 0));
    EXPECT_EQ(file.GetSize(), 0);
    char byte = 0;
    EXPECT_EQ(file.Write(&byte, 1), 0);
    EXPECT_EQ(file.Read(&byte, 1), 0);
}

TEST(File, ReportsSizeWhileWritingAndReading)
{
    SMTempFolder temp;
    std::string name = temp.File("x.bin");
    {
        SMFile file;
        ASSERT_TRUE(file.Open(name.c_str(), "wb"));
        // FMode is 2 for writing, 1 for reading and 0 when closed, and the calls for the other
        // direction give 0 bytes.
        EXPECT_EQ(file.FMode, 2);
        EXPECT_EQ(file.GetSize(), 0);
        EXPECT_EQ(file.Write("abcdef", 6), 6);
        // The size has to count bytes just written, before the file is closed.
        EXPECT_EQ(file.GetSize(), 6);
        EXPECT_EQ(file.GetPosition(), 6);
        char byte;
        EXPECT_EQ(file.Read(&byte, 1), 0);
        EXPECT_FALSE(file.SetSize(2));
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.FMode, 0);
    }
    SMFile file;
    ASSERT_TRUE(file.Open(name.c_str(), "rb"));
    EXPECT_EQ(file.FMode, 1);
    EXPECT_EQ(file.GetSize(), 6);
    EXPECT_EQ(file.Write("zz", 2), 0);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4);
    // Asking for the size must leave the position where it was; otherwise the 2 bytes remaining
    // below would be wrong.
    EXPECT_EQ(file.GetSize(), 6);
    EXPECT_EQ(SMRemainingBytes(&file), 2);
    EXPECT_TRUE(file.SeekEnd(-1));
    EXPECT_EQ(file.Read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'f');
    EXPECT_TRUE(file.SetPosition(1));
    EXPECT_TRUE(file.SeekCurrent(1));
    // Position 1 plus 1 is 2, the place of 'c'.
    EXPECT_EQ(file.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_FALSE(file.Seek(0, 3));
    EXPECT_FALSE(file.IsMemory());
    EXPECT_EQ(SMReadWholeFile(name), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST(Cache, EmptyWriteCacheLeavesFourZeroBytes)
{
    SMMemoryStream target;
    {
        SMWriteCache cache(&target);
    }
    // The length is written even when nothing was collected, so a reader finds a complete record
    // of size 0.
    EXPECT_EQ(Bytes(target), (std::vector<unsigned char>{0, 0, 0, 0}));
    SMReadCache cache(&target);
    char byte;
    EXPECT_EQ(cache.GetSize(), 0);
    EXPECT_EQ(cache.Read(&byte, 1), 0);
}

TEST(Cache, RecordsAreSkippableInTurn)
{
    SMMemoryStream target;
    {
        SMWriteCache cache(&target);
        WriteU32(&cache, 7);
        WriteU32(&cache, 8);
        EXPECT_FALSE(cache.IsMemory());
        EXPECT_FALSE(cache.SetSize(0));
        char byte;
        EXPECT_EQ(cache.Read(&byte, 1), 0);
        EXPECT_EQ(cache.GetSize(), 8);
        // Nothing reaches the target before the cache goes.
        EXPECT_EQ(target.GetSize(), 0);
    }
    {
        SMWriteCache outer(&target);
        // The inner cache is declared last and destroyed first, so its record is inside the outer
        // one before that is written. Swapping the two would break this.
        SMWriteCache inner(&outer);
        WriteU16(&inner, 9);
    }
    WriteU8(&target, 0xEE);
    // The first record is 4 + 8 bytes, the nested one 4 + 4 + 2, and the tail 1, which makes 23.
    EXPECT_EQ(target.GetSize(), 4 + 8 + 4 + 4 + 2 + 1);

    {
        // The reader stops after one of the two fields.
        SMReadCache cache(&target);
        uint32_t value = 0;
        // Only 7 is read from the 8-byte record; the unread 8 must not be seen by the next cache.
        EXPECT_TRUE(ReadU32(&cache, value));
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(cache.Write("x", 1), 0);
    }
    {
        SMReadCache outer(&target);
        // The outer record holds the inner length and its value, 4 + 2 bytes.
        EXPECT_EQ(outer.GetSize(), 6);
        SMReadCache inner(&outer);
        uint16_t value = 0;
        EXPECT_TRUE(ReadU16(&inner, value));
        EXPECT_EQ(value, 9);
    }
    uint8_t tail = 0;
    EXPECT_TRUE(ReadU8(&target, tail));
    EXPECT_EQ(tail, 0xEE);
}

TEST(Cache, ShortSourceGivesAnEmptyBlock)
{
    // In turn: no bytes, half a length, 5 bytes claimed with 2 present, a length of -1, and the
    // largest positive length with 1 byte present. None may yield part of a record.
    const std::vector<std::vector<unsigned char>> inputs = {
        {}, {1, 0}, {5, 0, 0, 0, 'a', 'b'}, {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, {0xFF, 0xFF, 0xFF, 0x7F, 'a'}};
    for (const auto &input : inputs) {
        SMMemoryStream source;
        source.Write(input.data(), static_cast<int32_t>(input.size()));
        SMReadCache cache(&source);
        EXPECT_EQ(cache.GetSize(), 0);
    }
    SMStream nothing;
    SMReadCache fromNothing(&nothing);
    EXPECT_EQ(fromNothing.GetSize(), 0);
    SMReadCache fromNull(nullptr);
    EXPECT_EQ(fromNull.GetSize(), 0);
}

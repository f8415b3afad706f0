/*
 * Checks the bit stream and the entropy coders at two levels. Some tests read the written fields
 * one by one and so pin down the exact layout, while others send arrays through a coder and its
 * decoder and compare the values. OpenWriter starts a block and Payload closes it and strips the
 * header, so readers begin at the first coded bit. Nothing in the stream marks where one coder's
 * output ends, so decoders must run in the order in which the coders wrote. The last test cuts and
 * alters valid streams to see that the decoders refuse or at least survive them.
 */
#include "tcbitstream.h"
#include "tcentropy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Finish has to run first, since it pushes out a last, partly filled byte. TakeBytes then empties
// the writer, so call this once per writer.
std::vector<uint8_t> Payload(TCBitWriter &writer)
{
    writer.Finish();
    std::vector<uint8_t> bytes = writer.TakeBytes();
    return std::vector<uint8_t>(bytes.begin() + TC_BLOCK_HEADER_SIZE, bytes.end());
}

TCBitWriter OpenWriter()
{
    TCBitWriter writer;
    writer.Open(1, 0);
    return writer;
}

TEST(TCBitStream, BitsFillBytesFromTheTop)
{
    TCBitWriter writer = OpenWriter();
    writer.PutBit(1);
    writer.PutBit(0);
    writer.PutBit(1);
    // The bits 1, 0, 1 take the top of the byte and Finish pads with zeros: 1010 0000 is 0xA0.
    EXPECT_EQ(Payload(writer), std::vector<uint8_t>({0xA0}));

    TCBitWriter eight = OpenWriter();
    eight.PutBits(0x5A, 8);
    // A full byte reaches the buffer at once, before Finish, and Finish then adds no empty byte
    // after it.
    EXPECT_EQ(eight.Buffer().GetLength(), TC_BLOCK_HEADER_SIZE + 1);
    EXPECT_EQ(Payload(eight), std::vector<uint8_t>({0x5A}));

    TCBitWriter negative = OpenWriter();
    // Only the lowest five bits of the value are written, giving 11111 and three bits of padding,
    // 0xF8.
    negative.PutBits(static_cast<uint32_t>(-1), 5);
    EXPECT_EQ(Payload(negative), std::vector<uint8_t>({0xF8}));
}

TEST(TCBitStream, ReadingPastTheEndGivesZeroBits)
{
    const uint8_t data[] = {0xFF};
    TCBitReader reader;
    reader.Attach(data, 1);
    // Eight ones and a ninth bit past the end, read as 0, make 1 1111 1110, which is 0x1FE. The
    // read itself does not fail, so callers have to ask Overrun.
    EXPECT_EQ(reader.GetBits(9), 0x1FEu);
    EXPECT_TRUE(reader.Overrun());
}

TEST(TCBitStream, HeaderOnlyBlockIsEightBytes)
{
    TCBitWriter writer;
    writer.Open(7, 0);
    writer.Finish();
    const std::vector<uint8_t> bytes = writer.TakeBytes();
    // Six signature bytes, then the type and the parameter passed to Open. The parameter variable
    // starts at 9 below so that a call that forgets to write it is noticed.
    EXPECT_EQ(bytes, std::vector<uint8_t>({'T', 'C', 'B', 'i', 'n', 0x0d, 7, 0}));
    uint32_t type = 0, parameter = 9;
    EXPECT_EQ(TCGetBlockType(bytes.data(), bytes.size(), type), TC_OK);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(TCGetBlockParam(bytes.data(), bytes.size(), parameter), TC_OK);
    EXPECT_EQ(parameter, 0u);

    std::vector<uint8_t> wrong = bytes;
    wrong[0] = 'X';
    EXPECT_EQ(TCGetBlockType(wrong.data(), wrong.size(), type), TC_ERR);
    // Seven bytes cannot hold the whole header, so the type is refused even though its byte is
    // present.
    EXPECT_EQ(TCGetBlockType(bytes.data(), 7, type), TC_ERR);
}

TEST(TCBitStream, BufferGrowsInWholeSteps)
{
    TCByteBuffer buffer;
    std::vector<uint8_t> bytes(20000, 1);
    buffer.Append(bytes.data(), bytes.size());
    // Capacity is more than the 20000 bytes in use, so it must not be taken for the length.
    EXPECT_EQ(buffer.GetCapacity(), 32768u);
    uint8_t out[4] = {};
    // Appending leaves the position at the end, so without this the read would find nothing.
    buffer.Rewind();
    EXPECT_EQ(buffer.Read(out, 4), 4u);
}

TEST(TCEntropy, BitWidth)
{
    // The width is what is needed to tell x different values apart, not to store x itself: 1 needs
    // no bits, 1024 needs 10 and 1025 needs 11.
    const uint64_t x[] = {1, 2, 3, 4, 5, 1024, 1025};
    const uint32_t w[] = {0, 1, 2, 2, 3, 10, 11};
    for (size_t i = 0; i < std::size(x); ++i)
        EXPECT_EQ(TCBitWidth(x[i]), w[i]) << x[i];
}

TEST(TCEntropy, AbsolutesOnlyWriteBitsThenOneAndZero)
{
    TCBitWriter writer = OpenWriter();
    std::vector<TCCodedValue> values = {{5, TC_ABSOLUTE, 3}, {1, TC_ABSOLUTE, 2}};
    ASSERT_EQ(TCEncodeValues(writer, values, 98), TC_OK);
    const std::vector<uint8_t> bytes = Payload(writer);
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    EXPECT_EQ(reader.GetBits(3), 5u);
    EXPECT_EQ(reader.GetBits(2), 1u);
    // These are the fields that hold the lowest and highest delta in the next test. A low of 1
    // above a high of 0 is an empty range, as there are no deltas here.
    EXPECT_EQ(reader.GetU32(), 1u);
    EXPECT_EQ(reader.GetU32(), 0u);
    // 3 + 2 + 32 + 32 = 69 bits, rounded up to 9 bytes. The 32-bit numbers are not aligned to
    // bytes.
    EXPECT_EQ(bytes.size(), 9u);

    // Kind and width are not in the stream, so the caller has to fill them in before decoding.
    std::vector<TCCodedValue> decoded = {{0, TC_ABSOLUTE, 3}, {0, TC_ABSOLUTE, 2}};
    reader.Attach(bytes.data(), bytes.size());
    ASSERT_TRUE(TCDecodeValues(reader, decoded));
    EXPECT_EQ(decoded[0].Value, 5);
    EXPECT_EQ(decoded[1].Value, 1);
}

TEST(TCEntropy, DeltaTableOfFiveFiveFiveSeven)
{
    TCBitWriter writer = OpenWriter();
    std::vector<TCCodedValue> values = {{5}, {5}, {5}, {7}};
    ASSERT_EQ(TCEncodeValues(writer, values, 100), TC_OK);
    const std::vector<uint8_t> bytes = Payload(writer);
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    // Deltas are stored as symbols counted from the lowest one, so 5 becomes 0 and 7 becomes 2.
    // The range 5 to 7 has three values, which is why a symbol takes two bits below.
    EXPECT_EQ(reader.GetU32(), 5u);
    EXPECT_EQ(reader.GetU32(), 7u);
    EXPECT_EQ(reader.GetBits(8), 2u); // longest code
    EXPECT_EQ(reader.GetU32(), 3u);   // table size
    // Position of the escape entry in the table. It is present even at 100 percent, which makes
    // three entries for two distinct values.
    const uint32_t escape = reader.GetU32();
    EXPECT_GE(escape, 1u);
    uint32_t symbols[3], lengths[3];
    for (int i = 0; i < 3; ++i) {
        symbols[i] = reader.GetBits(2);
        lengths[i] = reader.GetBits(2);
    }
    EXPECT_EQ(symbols[0], 0u);
    EXPECT_EQ(lengths[0], 1u);
    // The escape and symbol 2 both have two-bit codes and may come in either order. The test
    // accepts both, and 3 - escape turns 1 into 2 and 2 into 1 to find the other entry.
    EXPECT_EQ(lengths[1], 2u);
    EXPECT_EQ(lengths[2], 2u);
    EXPECT_EQ(symbols[escape], 3u); // -1 in two bits
    EXPECT_EQ(symbols[3 - escape], 2u);
    EXPECT_EQ(reader.GetU32(), 4u);
    // Codes: 0, 0, 0 and then the code of symbol 2 (10 or 11).
    EXPECT_EQ(reader.GetBits(3), 0u);
    // Codes of equal length are handed out in table order: 10 for entry 1 and 11 for entry 2. If
    // the escape is entry 1, symbol 2 therefore has code 11.
    EXPECT_EQ(reader.GetBits(2), escape == 1 ? 3u : 2u);
}

TEST(TCEntropy, LoneLeafGetsOneBitCode)
{
    // One delta at 98 percent covers nothing: the escape is the only leaf.
    EXPECT_EQ(TCHuffmanLengths({1}), std::vector<uint32_t>({1}));
    TCBitWriter writer = OpenWriter();
    std::vector<TCCodedValue> values = {{-42}};
    ASSERT_EQ(TCEncodeValues(writer, values, 98), TC_OK);
    const std::vector<uint8_t> bytes = Payload(writer);
    // A default value has the same kind as {-42}, so no further setup is needed before decoding.
    std::vector<TCCodedValue> decoded(1);
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    ASSERT_TRUE(TCDecodeValues(reader, decoded));
    EXPECT_EQ(decoded[0].Value, -42);
}

TEST(TCEntropy, ZeroRunThreshold)
{
    for (const size_t run : {size_t(15), size_t(16)}) {
        std::vector<int32_t> values(run, 0);
        values.push_back(3);
        TCBitWriter writer = OpenWriter();
        ASSERT_EQ(TCEncodeValuesZeroRuns(writer, values, 16, 98), TC_OK);
        const std::vector<uint8_t> bytes = Payload(writer);
        TCBitReader reader;
        reader.Attach(bytes.data(), bytes.size());
        // Counts the entries left after runs are replaced. Fifteen zeros are below the threshold
        // of 16 and stay, giving 16 entries with the 3. Sixteen zeros shrink to one entry, giving
        // 2.
        EXPECT_EQ(reader.GetU32(), run == 15 ? 16u : 2u) << run;
        EXPECT_EQ(static_cast<int32_t>(reader.GetU32()), -1);

        // Filled with 99 so that a zero the decoder forgets to write is noticed.
        std::vector<int32_t> decoded(values.size(), 99);
        reader.Attach(bytes.data(), bytes.size());
        ASSERT_TRUE(TCDecodeValuesZeroRuns(reader, decoded));
        EXPECT_EQ(decoded, values);
    }
}

TEST(TCEntropy, BitArrayOfFiveZeros)
{
    TCBitWriter writer = OpenWriter();
    TCEncodeBitArray(writer, std::vector<uint8_t>(5, 0));
    const std::vector<uint8_t> bytes = Payload(writer);
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    EXPECT_EQ(reader.GetU32(), 5u);
    // Equals the width of the last field read below, which holds the run length less one: 5 - 1 =
    // 4 in three bits. Altogether 32 + 5 + 5 + 5 + 2 + 3 = 52 bits, hence 7 bytes.
    EXPECT_EQ(reader.GetBits(5), 3u);
    EXPECT_EQ(reader.GetBits(5), 0u);
    EXPECT_EQ(reader.GetBits(5), 0u);
    EXPECT_EQ(reader.GetBits(2), 0u);
    EXPECT_EQ(reader.GetBits(3), 4u);
    EXPECT_EQ(bytes.size(), 7u);
}

TEST(TCEntropy, SmallIntsOfTenTwos)
{
    TCBitWriter writer = OpenWriter();
    TCEncodeSmallInts(writer, std::vector<int32_t>(10, 2));
    const std::vector<uint8_t> bytes = Payload(writer);
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    EXPECT_EQ(reader.GetU32(), 10u);
    EXPECT_EQ(reader.GetU32(), 2u);
    EXPECT_EQ(reader.GetBits(5), 4u);
    // Not compared, but it has to be read to bring the reader to the fields behind it.
    reader.GetBits(5);
    EXPECT_EQ(reader.GetBits(2), 2u);
    // The run of ten twos is stored as 10 - 1 = 9, in the four bits announced by the field that
    // held 4.
    EXPECT_EQ(reader.GetBits(4), 9u);
}

// Random arrays of several shapes through every coder and back.
TEST(TCEntropy, RoundTrips)
{
    std::mt19937 random(7);
    struct Shape
    {
        const char *Name;
        size_t Count;
        int32_t Low, High;
        uint32_t Percent;
    };
    const Shape shapes[] = {
        {"narrow", 1000, -3, 3, 100}, {"wide", 2000, -100000, 100000, 98},      {"single", 1, 4, 4, 98},
        {"skewed", 5000, 0, 0, 98},   {"range30", 50, -(1 << 29), 1 << 29, 98},
    };
    for (const Shape &shape : shapes) {
        std::uniform_int_distribution<int32_t> pick(shape.Low, shape.High);
        std::vector<TCCodedValue> values(shape.Count);
        std::vector<int32_t> plain(shape.Count);
        std::vector<uint8_t> bits(shape.Count);
        std::vector<int32_t> small(shape.Count);
        for (size_t i = 0; i < shape.Count; ++i) {
            // Absolute values are mixed in at every seventh place. Taken modulo 1024, they fit the
            // ten bits given as their width.
            const bool absolute = i % 7 == 3;
            // Four values in five are the shape's lowest, so one symbol dominates and the rest are
            // spread out, which produces both short codes and escapes.
            const int32_t v = (shape.Low == shape.High || i % 5 != 0) ? shape.Low : pick(random);
            values[i] = absolute ? TCCodedValue{int32_t(i % 1024), TC_ABSOLUTE, 10} : TCCodedValue{v};
            plain[i] = i % 3 == 0 ? 0 : v;
            bits[i] = static_cast<uint8_t>((random() % 5) == 0);
            small[i] = static_cast<int32_t>(random() % 4 == 0 ? random() % 9 : 1);
        }
        TCBitWriter writer = OpenWriter();
        ASSERT_EQ(TCEncodeValues(writer, values, shape.Percent), TC_OK) << shape.Name;
        ASSERT_EQ(TCEncodeValuesZeroRuns(writer, plain, 2, shape.Percent), TC_OK) << shape.Name;
        TCWriteIntArray(writer, small);
        TCEncodeBitArray(writer, bits);
        TCEncodeSmallInts(writer, small);
        // A marker behind the last coder. It reads back as 0x2D only if every decoder used exactly
        // as many bits as its coder wrote; one bit too many or too few shifts it.
        writer.PutBits(0x2D, 6);
        const std::vector<uint8_t> bytes = Payload(writer);

        TCBitReader reader;
        reader.Attach(bytes.data(), bytes.size());
        std::vector<TCCodedValue> decoded(shape.Count);
        for (size_t i = 0; i < shape.Count; ++i)
            decoded[i] = {0, values[i].Kind, values[i].Width};
        ASSERT_TRUE(TCDecodeValues(reader, decoded)) << shape.Name;
        for (size_t i = 0; i < shape.Count; ++i)
            ASSERT_EQ(decoded[i].Value, values[i].Value) << shape.Name << " " << i;
        std::vector<int32_t> plainBack(shape.Count);
        ASSERT_TRUE(TCDecodeValuesZeroRuns(reader, plainBack)) << shape.Name;
        EXPECT_EQ(plainBack, plain) << shape.Name;
        std::vector<int32_t> ints, smallBack;
        std::vector<uint8_t> bitsBack;
        ASSERT_TRUE(TCReadIntArray(reader, ints, shape.Count));
        EXPECT_EQ(ints, small);
        ASSERT_TRUE(TCDecodeBitArray(reader, bitsBack, shape.Count));
        EXPECT_EQ(bitsBack, bits);
        ASSERT_TRUE(TCDecodeSmallInts(reader, smallBack, shape.Count));
        EXPECT_EQ(smallBack, small);
        EXPECT_EQ(reader.GetBits(6), 0x2Du) << shape.Name;
    }
}

// Symbol k appears 2^(15-k) times, so with every symbol in the table codes
// run from 1 to 15 bits, and at 98 percent the rare ones escape: short codes
// come from the decoder's window, long ones and escapes bit by bit, mixed in
// every order, and the reader stops exactly where the writer did.
TEST(TCEntropy, LongCodesAndEscapesBesideShortOnes)
{
    // The 16 values from -3 to 12 fill 32768 + 16384 + ... + 1 = 65535 places. At 98 percent the
    // six most frequent already cover 98.4 percent of them, so the rare values are the ones left
    // to escape.
    std::vector<TCCodedValue> values;
    for (int32_t k = 0; k < 16; ++k)
        for (int32_t n = 0; n < (1 << (15 - k)); ++n)
            values.push_back({k - 3});
    std::mt19937 random(3);
    std::shuffle(values.begin(), values.end(), random);
    // Done after the shuffle, so the plain nine-bit fields land between codes of all lengths.
    for (size_t i = 0; i < values.size(); i += 97)
        values[i] = {int32_t(i % 512), TC_ABSOLUTE, 9};
    for (const uint32_t percent : {100u, 98u}) {
        TCBitWriter writer = OpenWriter();
        ASSERT_EQ(TCEncodeValues(writer, values, percent), TC_OK);
        writer.PutBits(0x2D, 6);
        const std::vector<uint8_t> bytes = Payload(writer);

        TCBitReader reader;
        reader.Attach(bytes.data(), bytes.size());
        std::vector<TCCodedValue> decoded(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            decoded[i] = {0, values[i].Kind, values[i].Width};
        ASSERT_TRUE(TCDecodeValues(reader, decoded)) << percent;
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(decoded[i].Value, values[i].Value) << percent << " " << i;
        EXPECT_EQ(reader.GetBits(6), 0x2Du) << percent;
    }
}

TEST(TCEntropy, DecodersRejectDamage)
{
    std::vector<TCCodedValue> values(300);
    // Cycles through the 17 values from -8 to 8.
    for (size_t i = 0; i < values.size(); ++i)
        values[i].Value = static_cast<int32_t>(i % 17) - 8;
    TCBitWriter writer = OpenWriter();
    ASSERT_EQ(TCEncodeValues(writer, values, 98), TC_OK);
    TCEncodeBitArray(writer, std::vector<uint8_t>(100, 1));
    const std::vector<uint8_t> bytes = Payload(writer);

    // Every truncation fails cleanly; counts above the caller's limit fail.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // Bits past the end read as zeros, so a cut stream still looks like data. The decoders
        // have to notice the overrun themselves, even when just the last byte is missing.
        TCBitReader reader;
        reader.Attach(bytes.data(), cut);
        std::vector<TCCodedValue> decoded(values.size());
        std::vector<uint8_t> bits;
        const bool ok = TCDecodeValues(reader, decoded) && TCDecodeBitArray(reader, bits, 100);
        EXPECT_FALSE(ok) << cut;
    }
    TCBitReader reader;
    reader.Attach(bytes.data(), bytes.size());
    // The stream holds 300 values and the caller asks for 301, so the decoder must refuse instead
    // of leaving one unset.
    std::vector<TCCodedValue> wrongCount(values.size() + 1);
    EXPECT_FALSE(TCDecodeValues(reader, wrongCount));
    std::vector<TCCodedValue> decoded(values.size());
    reader.Attach(bytes.data(), bytes.size());
    // Needed again to bring the reader to the start of the bit array, whose 100 entries then
    // exceed the limit of 99.
    ASSERT_TRUE(TCDecodeValues(reader, decoded));
    std::vector<uint8_t> bits;
    EXPECT_FALSE(TCDecodeBitArray(reader, bits, 99));

    // Byte flips never crash.
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0x5A;
        TCBitReader r;
        r.Attach(flipped.data(), flipped.size());
        std::vector<TCCodedValue> d(values.size());
        std::vector<uint8_t> b;
        // The results are not compared, because an altered byte can still form a valid stream with
        // other values. The second decoder runs only if the first one succeeded, as otherwise the
        // reader has no defined place to go on from.
        if (TCDecodeValues(r, d))
            TCDecodeBitArray(r, b, 100);
    }
}

} // namespace

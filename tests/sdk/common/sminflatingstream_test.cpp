/*
 * Checks that SMInflatingStream gives back zlib data in order while unpacking just a window ahead,
 * and that it stops without error at the declared size or where the data ends. Damaged data must
 * be told apart from data that is merely short.
 */
#include "sminflatingstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t> &plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, plain.data(), uLong(plain.size()), 9);
    // Cuts off the unused room, so that the vector's size is the true end of the data.
    packed.resize(size);
    return packed;
}

// Multiples of 7 alone would repeat every 256 bytes; the slow second term shifts them, so byte 0
// is 0 but byte 256 is 1, and misplaced blocks show.
std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

} // namespace

TEST(InflatingStream, ReadsInPiecesAndInflatesOnlyAWindowAhead)
{
    const std::vector<uint8_t> plain = Counting(300000);
    const std::vector<uint8_t> packed = Deflate(plain);
    SMInflatingStream stream(packed.data(), packed.size(), int32_t(plain.size()));
    ASSERT_TRUE(stream.IsValid());
    EXPECT_EQ(stream.GetSize(), int32_t(plain.size()));
    std::vector<uint8_t> got(10);
    ASSERT_EQ(stream.Read(got.data(), 10), 10);
    EXPECT_EQ(got, std::vector<uint8_t>(plain.begin(), plain.begin() + 10));
    EXPECT_LE(stream.GetInflatedSize(), int64_t(SMInflatingStream::SMINFLATING_WINDOW));
    // Reads of every size, across window boundaries, give the bytes in order.
    std::vector<uint8_t> all(got);
    // With the first 10 bytes the first five steps reach 139,646, so the last asks for 1,000,000
    // and gets the remaining 160,354.
    for (int32_t step : {1, 3, 4096, 70000, 65536, 1000000}) {
        std::vector<uint8_t> piece(size_t(step), 0);
        const int32_t n = stream.Read(piece.data(), step);
        all.insert(all.end(), piece.begin(), piece.begin() + n);
        EXPECT_EQ(stream.GetPosition(), int32_t(all.size()));
    }
    EXPECT_EQ(all, plain);
    EXPECT_EQ(stream.Read(got.data(), 10), 0);
    EXPECT_FALSE(stream.IsDamaged());
}

TEST(InflatingStream, StopsAtTheDeclaredSizeTheDataEndOrDamage)
{
    const std::vector<uint8_t> plain = Counting(5000);
    const std::vector<uint8_t> packed = Deflate(plain);
    std::vector<uint8_t> damaged = packed;
    damaged[0] ^= 0xFF; // no zlib header
    struct Case
    {
        const char *What;
        std::vector<uint8_t> Data;
        int32_t Declared;
        int32_t Readable;
        bool Damaged;
    };
    // Readable is the exact count expected, or -1 where the cut makes it hard to foretell and just
    // fewer than 5,000 is required.
    const Case cases[] = {
        {"declared smaller than the data", packed, 1000, 1000, false},
        {"declared larger than the data", packed, 9000, 5000, false},
        {"data cut short", std::vector<uint8_t>(packed.begin(), packed.begin() + long(packed.size() / 2)),
         5000, -1, false},
        {"not zlib data", damaged, 5000, 0, true},
        {"nothing", {}, 5000, 0, false},
    };
    for (const Case &c : cases) {
        SMInflatingStream stream(c.Data.data(), c.Data.size(), c.Declared);
        // Larger than each declared size, so the stream and not the buffer ends the read.
        std::vector<uint8_t> out(20000);
        const int32_t n = stream.Read(out.data(), int32_t(out.size()));
        if (c.Readable >= 0)
            EXPECT_EQ(n, c.Readable) << c.What;
        else
            EXPECT_LT(n, 5000) << c.What;
        // Whatever was delivered before the stop must still be a true beginning of the plain data.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, plain.begin())) << c.What;
        EXPECT_EQ(stream.IsDamaged(), c.Damaged) << c.What;
        EXPECT_LE(stream.GetInflatedSize(), c.Declared) << c.What;
    }
}

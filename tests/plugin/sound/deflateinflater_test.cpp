// The inflater: streams of every zlib level, damaged and truncated input.
#include "deflatetesthelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

using namespace deflatetest;

TEST(DeflateInflater, ReadsZlibStreamsOfEveryLevel)
{
    for (const CorpusCase &c : Corpus()) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.Name) + " level " + std::to_string(level));
            auto [result, out] = Decompress(Wrap(ZlibDeflateRaw(c.Data, level), c.Data));
            EXPECT_EQ(result, static_cast<int32_t>(c.Data.size()));
            EXPECT_EQ(out, c.Data);
        }
    }
}

TEST(DeflateInflater, DamagedInputIsReported)
{
    Bytes data = Text(40000);
    Bytes good = Compress(data);
    struct Damage
    {
        const char *Name;
        Bytes Container;
        int32_t Result;
    };
    Bytes badCrc = good;
    badCrc[badCrc.size() - 8] ^= 1;
    Bytes badLength = good;
    badLength[badLength.size() - 1] ^= 1;
    Bytes badMethod = good;
    badMethod[0] = 9;
    std::vector<Damage> cases = {
        {"crc", badCrc, -DEFLATE_BAD_TRAILER},
        {"length", badLength, -DEFLATE_BAD_TRAILER},
        {"method", badMethod, -DEFLATE_BAD_METHOD},
        {"reserved block type", {8, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -DEFLATE_BAD_BLOCK_TYPE},
        {"stored length complement", {8, 0, 0x01, 5, 0, 5, 0}, -DEFLATE_BAD_CODE},
        {"header only", {8}, -DEFLATE_TRUNCATED},
        {"no trailer", Bytes(good.begin(), good.end() - 8), -DEFLATE_TRUNCATED},
        {"half the stream", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
         -DEFLATE_TRUNCATED},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.Name);
        EXPECT_EQ(Decompress(d.Container).first, d.Result);
    }
}

TEST(DeflateInflater, TruncationsAndFlipsNeverCrash)
{
    Bytes data = Text(20000);
    Bytes good = Compress(data);
    for (size_t n = 0; n < good.size(); n += 1 + n / 8) {
        auto [result, out] = Decompress(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
        EXPECT_LT(result, 0) << n;
    }
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes damaged = good;
        damaged[2 + rng() % (damaged.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        auto [result, out] = Decompress(damaged);
        if (result >= 0) {
            EXPECT_EQ(out, data);
        }
    }
}

namespace {

// Writes a raw stream by hand: bits least significant first, Huffman codes
// of the fixed block most significant first.
struct BitWriter
{
    Bytes Out;
    uint32_t Used = 0;
    void Put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i, ++Used) {
            if (Used % 8 == 0)
                Out.push_back(0);
            Out.back() |= static_cast<uint8_t>(((value >> i) & 1) << (Used % 8));
        }
    }
    void PutCode(uint32_t code, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;)
            Put((code >> i) & 1, 1);
    }
    void Align() { Used = (Used + 7) & ~7u; }
    void FixedSymbol(uint32_t s)
    {
        if (s < 144)
            PutCode(0x30 + s, 8);
        else if (s < 256)
            PutCode(0x190 + s - 144, 9);
        else if (s < 280)
            PutCode(s - 256, 7);
        else
            PutCode(0xC0 + s - 280, 8);
    }
    // A match as its code, extra bits, distance code and extra bits.
    void Match(uint32_t length, uint32_t distance)
    {
        static const uint16_t lengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t distanceBase[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        uint32_t l = 28;
        while (lengthBase[l] > length)
            --l;
        FixedSymbol(257 + l);
        Put(length - lengthBase[l], lengthExtra[l]);
        uint32_t d = 29;
        while (distanceBase[d] > distance)
            --d;
        PutCode(d, 5);
        Put(distance - distanceBase[d], d < 4 ? 0 : d / 2 - 1);
    }
};

} // namespace

TEST(DeflateInflater, MatchesReachBackAcrossWindowWriteOuts)
{
    // Stored blocks of random bytes carry the output past the first
    // write-out of the window; then a fixed block of matches at the farthest
    // distance and at every distance up to 40, of many lengths, runs across
    // several more write-outs. The expected bytes are copied one at a time;
    // zlib checks the hand-made stream first.
    const Bytes random = Random(70000, 7);
    BitWriter w;
    Bytes expected;
    for (size_t start = 0; start < random.size(); start += 35000) {
        w.Put(0, 1);
        w.Put(0, 2);
        w.Align();
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(35000, random.size() - start));
        w.Put(n, 16);
        w.Put(~n & 0xFFFF, 16);
        for (uint32_t i = 0; i < n; ++i)
            w.Put(random[start + i], 8);
        expected.insert(expected.end(), random.begin() + static_cast<long>(start),
                        random.begin() + static_cast<long>(start + n));
    }
    w.Put(1, 1);
    w.Put(1, 2);
    auto match = [&](uint32_t length, uint32_t distance) {
        w.Match(length, distance);
        for (uint32_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
    };
    // Far matches alone first, so that one follows each write-out at once.
    for (uint32_t i = 0; i < 3000; ++i)
        match(3 + (i * 37) % 256, 32768);
    for (int round = 0; round < 600; ++round) {
        match(258, 32768);
        for (uint32_t distance = 1; distance <= 40; ++distance)
            match(3 + (distance * 7 + static_cast<uint32_t>(round)) % 256, distance);
        w.FixedSymbol(static_cast<uint32_t>(round) & 0xFF);
        expected.push_back(static_cast<uint8_t>(round));
    }
    w.FixedSymbol(256);
    ASSERT_GT(expected.size(), size_t{1} << 20);
    Bytes check;
    ASSERT_TRUE(ZlibInflateRaw(w.Out.data(), w.Out.size(), check, expected.size()));
    ASSERT_EQ(check, expected);
    auto [result, out] = Decompress(Wrap(w.Out, expected));
    EXPECT_EQ(result, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(out, expected);
}

namespace {

// InflateRaw into a buffer of exactly capacity bytes, so that a write past
// it is caught.
std::pair<int32_t, Bytes> InflateRaw(const Bytes &raw, uint32_t capacity)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity == 0 ? 1 : capacity]);
    uint32_t written = 0;
    DeflateLock();
    int32_t status = DeflateEngine().InflateRaw(raw.data(), static_cast<uint32_t>(raw.size()), buffer.get(),
                                                capacity, &written);
    DeflateUnlock();
    EXPECT_LE(written, capacity);
    return {status, Bytes(buffer.get(), buffer.get() + std::min(written, capacity))};
}

} // namespace

TEST(DeflateInflater, RawStreamsDecodeIntoMemoryOfTheirSize)
{
    // Exactly the decoded size is enough; one byte less is refused.
    for (const CorpusCase &c : Corpus()) {
        for (int level : {0, 1, 6, 9}) {
            SCOPED_TRACE(std::string(c.Name) + " level " + std::to_string(level));
            const Bytes raw = ZlibDeflateRaw(c.Data, level);
            const uint32_t size = static_cast<uint32_t>(c.Data.size());
            auto [status, out] = InflateRaw(raw, size);
            EXPECT_EQ(status, DEFLATE_OK);
            EXPECT_EQ(out, c.Data);
            if (size > 0) {
                EXPECT_EQ(InflateRaw(raw, size - 1).first, DEFLATE_WRITE_FAILED);
            }
        }
    }
}

TEST(DeflateInflater, RawMatchesOfEveryShortDistanceEndAtTheBuffersEnd)
{
    // A fixed block of matches at every distance 1..40 and of many lengths,
    // with literals between, then one more match and a few literals, decoded
    // into buffers that end right there: pieces copied past a match's end
    // must stay inside the buffer.
    for (uint32_t last : {3u, 20u, 100u, 200u, 243u, 250u, 257u, 258u}) {
        for (uint32_t tail : {0u, 1u, 8u, 14u, 15u, 16u, 17u, 30u}) {
            SCOPED_TRACE(std::to_string(last) + " " + std::to_string(tail));
            BitWriter w;
            Bytes expected;
            w.Put(1, 1);
            w.Put(1, 2);
            auto literal = [&](uint32_t value) {
                w.FixedSymbol(value);
                expected.push_back(static_cast<uint8_t>(value));
            };
            auto match = [&](uint32_t length, uint32_t distance) {
                w.Match(length, distance);
                for (uint32_t i = 0; i < length; ++i)
                    expected.push_back(expected[expected.size() - distance]);
            };
            for (uint32_t i = 0; i < 48; ++i)
                literal('a' + i % 26);
            for (uint32_t round = 0; round < 3; ++round) {
                for (uint32_t distance = 1; distance <= 40; ++distance) {
                    match(3 + (distance * 11 + round * 29) % 256, distance);
                    literal(distance);
                }
            }
            match(last, 1 + (last + tail) % 40);
            for (uint32_t i = 0; i < tail; ++i)
                literal('A' + i);
            w.FixedSymbol(256);
            Bytes check;
            ASSERT_TRUE(ZlibInflateRaw(w.Out.data(), w.Out.size(), check, expected.size()));
            ASSERT_EQ(check, expected);
            auto [status, out] = InflateRaw(w.Out, static_cast<uint32_t>(expected.size()));
            EXPECT_EQ(status, DEFLATE_OK);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(DeflateInflater, RawDamageGivesTheFrontEndsResult)
{
    // Truncated and bit-flipped streams in a container: InflateRaw, given
    // the bytes after the header, refuses them as the container reader does
    // (the trailer aside, which it does not read).
    const Bytes data = Text(50000);
    const Bytes raw = ZlibDeflateRaw(data, 6);
    std::vector<Bytes> damaged;
    for (size_t n = 0; n < raw.size(); n += 1 + n / 6)
        damaged.emplace_back(raw.begin(), raw.begin() + static_cast<long>(n));
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes d = raw;
        d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        damaged.push_back(d);
    }
    for (const Bytes &d : damaged) {
        const Bytes container = Wrap(d, data);
        const int32_t front = Decompress(container).first;
        auto [status, out] = InflateRaw(Bytes(container.begin() + 2, container.end()),
                                        static_cast<uint32_t>(data.size()) + 4096);
        if (front == -DEFLATE_BAD_TRAILER)
            EXPECT_TRUE(status == DEFLATE_OK || status == DEFLATE_WRITE_FAILED) << status;
        else if (front == -DEFLATE_TRUNCATED)
            EXPECT_TRUE(status == DEFLATE_TRUNCATED || status == DEFLATE_OK || status == DEFLATE_WRITE_FAILED)
                << status;
        else if (front >= 0)
            EXPECT_EQ(status, DEFLATE_OK);
        else
            EXPECT_TRUE(status == -front || status == DEFLATE_WRITE_FAILED) << front << " " << status;
    }
}

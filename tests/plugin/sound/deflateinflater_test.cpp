// The inflater: streams of every zlib level, damaged and truncated input.
#include "deflatetesthelpers.h"

#include <gtest/gtest.h>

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

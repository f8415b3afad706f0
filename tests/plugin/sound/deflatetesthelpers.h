/*
 * Makes repeatable inputs, moves them through the engine's block functions and checks the results
 * against zlib. A container is two header bytes, a raw deflate stream, then the CRC-32 and the
 * length of the unpacked input, four bytes each with the low byte first. Wrap builds that layout
 * around zlib's output, and ExpectZlibReads takes it apart again. Compress and Decompress receive
 * a CBlockStream from the engine and hand it to Drain, which empties and deletes it. The
 * generators use fixed seeds or plain formulas, so a failing case can be run again with the same
 * bytes.
 */
#pragma once
// Inputs and helpers the deflate engine's tests share: our container in and
// out, zlib as the judge, and a corpus of text, binary, random and
// repetitive bytes.
#include "blockstream.h"
#include "deflatecontainer.h"
#include "deflateengine.h"
#include "memoryfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace deflatetest {

using Bytes = std::vector<uint8_t>;

// Takes ownership: the stream must not be null and is gone afterwards. The result is cut to the
// count Read reports.
inline Bytes Drain(CBlockStream *stream)
{
    Bytes out(stream->GetUnread());
    uint32_t count = 0;
    stream->Read(out.data(), static_cast<uint32_t>(out.size()), &count);
    out.resize(count);
    delete stream;
    return out;
}

inline Bytes Compress(const Bytes &input)
{
    CBlockStream *stream = nullptr;
    int32_t size = DeflateCompressBlock(input.data(), static_cast<uint32_t>(input.size()), &stream);
    // The container adds 2 + 8 bytes, and even an empty deflate block with fixed codes needs 3 + 7
    // bits, so two bytes more: 12 is the least possible size.
    EXPECT_GE(size, 12);
    if (stream == nullptr)
        return {};
    Bytes out = Drain(stream);
    EXPECT_EQ(out.size(), static_cast<size_t>(size));
    return out;
}

// Result code and bytes of our container reader.
inline std::pair<int32_t, Bytes> Decompress(const Bytes &container)
{
    CBlockStream *stream = nullptr;
    int32_t result =
        DeflateDecompressBlock(container.data(), static_cast<uint32_t>(container.size()), &stream);
    // A negative result is an error code, and then no stream may be handed out. Zero is a success
    // with empty content.
    if (result < 0) {
        EXPECT_EQ(stream, nullptr);
        return {result, {}};
    }
    return {result, Drain(stream)};
}

// zlib as the judge: a raw stream (window bits -15) in and out.
inline bool ZlibInflateRaw(const uint8_t *data, size_t size, Bytes &out, size_t expected)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    // The 16 spare bytes let a stream that unpacks to slightly more than expected finish, so the
    // caller's comparison shows the surplus. With a larger surplus inflate cannot reach the stream
    // end and the result is false.
    out.assign(expected + 16, 0);
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Input left over after the final block also counts as a failure, so the caller must pass
    // exactly the raw stream.
    bool whole = z.avail_in == 0;
    inflateEnd(&z);
    return rc == Z_STREAM_END && whole;
}

inline Bytes ZlibDeflateRaw(const Bytes &input, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised state. A buffer of that size lets a single deflate call
    // with Z_FINISH complete.
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<uint8_t *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A container around a raw stream made by zlib.
inline Bytes Wrap(const Bytes &raw, const Bytes &input)
{
    Bytes c{8, 0};
    c.reserve(2 + raw.size() + 8);
    c.insert(c.end(), raw.begin(), raw.end());
    // The checksum covers the unpacked input, not the deflate bytes.
    uint32_t crc = static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    for (uint32_t word : {crc, static_cast<uint32_t>(input.size())})
        for (int i = 0; i < 4; ++i)
            c.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return c;
}

// Words in a seeded random order. The last word is cut so that the size is exactly n.
inline Bytes Text(size_t n)
{
    static const char *words[] = {"the ",   "head ",   "morph ", "target ", "speech ", "viseme ",
                                  "frame ", "export ", "world ", "node\n",  "vertex ", "animation "};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

inline Bytes Random(size_t n, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Binary: little-endian floats of a smooth curve, the kind of data the
// keyframe writers compress.
inline Bytes Binary(size_t n)
{
    Bytes out;
    // The values climb from 0 to 244 in steps of 0.25 and start over, so the bytes repeat every
    // 977 * 4 = 3908.
    for (uint32_t i = 0; out.size() < n; ++i) {
        float v = static_cast<float>(i % 977) * 0.25f;
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    out.resize(n);
    return out;
}

// A period of nine in which "abc" comes three times, the last with a d for its c, so short and
// long matches compete.
inline Bytes Repetitive(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    return out;
}

struct CorpusCase
{
    const char *Name;
    Bytes Data;
};

inline std::vector<CorpusCase> Corpus()
{
    return {{"text", Text(300000)},
            {"binary", Binary(200000)},
            {"random", Random(150000)},
            {"repetitive", Repetitive(250000)},
            {"one value", Bytes(100000, 0x41)}};
}

// The assertions leave only this function; a caller's loop goes on with its next case.
inline void ExpectZlibReads(const Bytes &container, const Bytes &input)
{
    ASSERT_GE(container.size(), 10u);
    Bytes out;
    // Skips the 2 header bytes and leaves out the 8 trailer bytes, hence size - 10.
    ASSERT_TRUE(ZlibInflateRaw(container.data() + 2, container.size() - 10, out, input.size()));
    EXPECT_EQ(out, input);
    uint32_t crc = static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    size_t t = container.size() - 8;
    // The top byte is cast before its shift: as a promoted int, a value of 0x80 or more would be
    // shifted into the sign bit.
    uint32_t storedCrc = container[t] | container[t + 1] << 8 | container[t + 2] << 16 |
                         static_cast<uint32_t>(container[t + 3]) << 24;
    uint32_t storedLength = container[t + 4] | container[t + 5] << 8 | container[t + 6] << 16 |
                            static_cast<uint32_t>(container[t + 7]) << 24;
    EXPECT_EQ(storedCrc, crc);
    EXPECT_EQ(storedLength, input.size());
}

} // namespace deflatetest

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

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Drain(CBlockStream *stream)
{
    Bytes out(stream->GetUnread());
    uint32_t count = 0;
    stream->Read(out.data(), static_cast<uint32_t>(out.size()), &count);
    out.resize(count);
    delete stream;
    return out;
}

Bytes Compress(const Bytes &input)
{
    CBlockStream *stream = nullptr;
    int32_t size = DeflateCompressBlock(input.data(), static_cast<uint32_t>(input.size()), &stream);
    EXPECT_GE(size, 12);
    if (stream == nullptr)
        return {};
    Bytes out = Drain(stream);
    EXPECT_EQ(out.size(), static_cast<size_t>(size));
    return out;
}

// Result code and bytes of our container reader.
std::pair<int32_t, Bytes> Decompress(const Bytes &container)
{
    CBlockStream *stream = nullptr;
    int32_t result =
        DeflateDecompressBlock(container.data(), static_cast<uint32_t>(container.size()), &stream);
    if (result < 0) {
        EXPECT_EQ(stream, nullptr);
        return {result, {}};
    }
    return {result, Drain(stream)};
}

// zlib as the judge: a raw stream (window bits -15) in and out.
bool ZlibInflateRaw(const uint8_t *data, size_t size, Bytes &out, size_t expected)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.assign(expected + 16, 0);
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    bool whole = z.avail_in == 0;
    inflateEnd(&z);
    return rc == Z_STREAM_END && whole;
}

Bytes ZlibDeflateRaw(const Bytes &input, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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
Bytes Wrap(const Bytes &raw, const Bytes &input)
{
    Bytes c{8, 0};
    c.insert(c.end(), raw.begin(), raw.end());
    uint32_t crc = static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    for (uint32_t word : {crc, static_cast<uint32_t>(input.size())})
        for (int i = 0; i < 4; ++i)
            c.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return c;
}

Bytes Text(size_t n)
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

Bytes Random(size_t n, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Binary: little-endian floats of a smooth curve, the kind of data the
// keyframe writers compress.
Bytes Binary(size_t n)
{
    Bytes out;
    for (uint32_t i = 0; out.size() < n; ++i) {
        float v = static_cast<float>(i % 977) * 0.25f;
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    out.resize(n);
    return out;
}

Bytes Repetitive(size_t n)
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

std::vector<CorpusCase> Corpus()
{
    return {{"text", Text(300000)},
            {"binary", Binary(200000)},
            {"random", Random(150000)},
            {"repetitive", Repetitive(250000)},
            {"one value", Bytes(100000, 0x41)}};
}

void ExpectZlibReads(const Bytes &container, const Bytes &input)
{
    ASSERT_GE(container.size(), 10u);
    Bytes out;
    ASSERT_TRUE(ZlibInflateRaw(container.data() + 2, container.size() - 10, out, input.size()));
    EXPECT_EQ(out, input);
    uint32_t crc = static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    size_t t = container.size() - 8;
    uint32_t storedCrc = container[t] | container[t + 1] << 8 | container[t + 2] << 16 |
                         static_cast<uint32_t>(container[t + 3]) << 24;
    uint32_t storedLength = container[t + 4] | container[t + 5] << 8 | container[t + 6] << 16 |
                            static_cast<uint32_t>(container[t + 7]) << 24;
    EXPECT_EQ(storedCrc, crc);
    EXPECT_EQ(storedLength, input.size());
}

} // namespace

TEST(DeflateContainer, EmptyInputGivesTwelveBytes)
{
    Bytes c = Compress({});
    EXPECT_EQ(c, (Bytes{8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto [result, out] = Decompress(c);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(out.empty());
}

TEST(DeflateContainer, TrailerHoldsCrcAndLength)
{
    Bytes c = Compress({'a', 'b', 'c'});
    ASSERT_GE(c.size(), 10u);
    EXPECT_EQ(Bytes(c.end() - 8, c.end()), (Bytes{0xC2, 0x41, 0x24, 0x35, 3, 0, 0, 0}));
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t *>("abc"), 3), 0x352441C2u);
}

TEST(DeflateContainer, CorpusRoundTripsAndZlibAgrees)
{
    for (const CorpusCase &c : Corpus()) {
        SCOPED_TRACE(c.Name);
        Bytes container = Compress(c.Data);
        ExpectZlibReads(container, c.Data);
        auto [result, out] = Decompress(container);
        EXPECT_EQ(result, static_cast<int32_t>(c.Data.size()));
        EXPECT_EQ(out, c.Data);
    }
}

TEST(DeflateContainer, RandomBytesGoToStoredBlocks)
{
    Bytes data = Random(5000, 3);
    Bytes c = Compress(data);
    EXPECT_EQ(c[2] & 7, 1); // last stored block
    EXPECT_LE(c.size(), data.size() + 5 + 10);
}

TEST(DeflateContainer, EverySizeAcrossTheWindowInteroperates)
{
    // Every size from 0 to beyond twice the window, in steps that also
    // cover every size of the first bytes.
    Bytes text = Text(70000);
    for (size_t n = 0; n <= 70000; n += n < 300 ? 1 : n < 65600 && n > 65200 ? 1 : 997) {
        Bytes data(text.begin(), text.begin() + static_cast<long>(n));
        Bytes container = Compress(data);
        Bytes out;
        ASSERT_TRUE(ZlibInflateRaw(container.data() + 2, container.size() - 10, out, n)) << n;
        ASSERT_EQ(out, data) << n;
        Bytes wrapped = Wrap(ZlibDeflateRaw(data, static_cast<int>(n % 10)), data);
        auto [result, back] = Decompress(wrapped);
        ASSERT_EQ(result, static_cast<int32_t>(n)) << n;
        ASSERT_EQ(back, data) << n;
    }
}

TEST(DeflateContainer, ReadsZlibStreamsOfEveryLevel)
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

TEST(DeflateContainer, EngineLevelsInteroperate)
{
    Bytes data = Text(120000);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        DeflateLock();
        int32_t in = MemFileOpen(data.data(), MEMFILE_READ, static_cast<uint32_t>(data.size()));
        int32_t out = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
        CBlockStream *stream = MemFileGetStream(out);
        DeflateEngine().ClearBuffers();
        EXPECT_EQ(DeflateEngine().DeflateToContainer(in, out, level), DEFLATE_OK);
        MemFileClose(in);
        MemFileClose(out);
        DeflateUnlock();
        Bytes container = Drain(stream);
        EXPECT_EQ(container[1], level == 1 ? 4 : level == 9 ? 2 : 0);
        ExpectZlibReads(container, data);
    }
}

TEST(DeflateContainer, DamagedInputIsReported)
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

TEST(DeflateContainer, TruncationsAndFlipsNeverCrash)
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

TEST(DeflateContainer, FailedWriteEndsTheRun)
{
    Bytes data = Text(50000);
    Bytes container = Compress(data);
    DeflateLock();
    int32_t in = MemFileOpen(data.data(), MEMFILE_READ, static_cast<uint32_t>(data.size()));
    int32_t readHandle = MemFileOpen(data.data(), MEMFILE_READ, 1); // not writable
    DeflateEngine().ClearBuffers();
    EXPECT_EQ(DeflateEngine().DeflateToContainer(in, readHandle), DEFLATE_WRITE_FAILED);
    MemFileClose(in);
    int32_t packed = MemFileOpen(container.data(), MEMFILE_READ, static_cast<uint32_t>(container.size()));
    DeflateEngine().ClearBuffers();
    ASSERT_EQ(DeflateEngine().ReadContainerHeader(packed), DEFLATE_METHOD);
    EXPECT_EQ(DeflateEngine().InflateContainer(packed, readHandle), DEFLATE_WRITE_FAILED);
    MemFileClose(packed);
    MemFileClose(readHandle);
    DeflateUnlock();
}

TEST(DeflateContainer, CompressionAndDecompressionAtOnceBothRoundTrip)
{
    Bytes a = Text(200000);
    Bytes b = Binary(200000);
    Bytes packedB = Compress(b);
    bool okA = true, okB = true;
    std::thread first([&] {
        for (int i = 0; i < 5; ++i)
            okA = okA && Decompress(Compress(a)).second == a;
    });
    std::thread second([&] {
        for (int i = 0; i < 5; ++i)
            okB = okB && Decompress(packedB).second == b;
    });
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(DeflateContainer, LowerCaseTouchesOnlyLetters)
{
    char text[] = "Head_01.WAV";
    EXPECT_STREQ(LowerCase(text), "head_01.wav");
}

TEST(DeflateContainer, OutputReachesTheHandleInPiecesOf16384)
{
    Bytes data = Random(50000, 8);
    CBlockStream *stream = nullptr;
    int32_t size = DeflateCompressBlock(data.data(), static_cast<uint32_t>(data.size()), &stream);
    ASSERT_NE(stream, nullptr);
    // Each write of 16384 bytes fills two blocks of the write file's stream.
    std::vector<uint32_t> blocks;
    for (const CMemoryBlock *b = stream->GetFirstBlock(); b != nullptr; b = b->FNext)
        blocks.push_back(b->FUsed);
    delete stream;
    ASSERT_EQ(blocks.size(), 7u);
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], 8192u);
    EXPECT_EQ(blocks.back(), static_cast<uint32_t>(size) - 6 * 8192);
}

TEST(DeflateContainer, Crc32OfEveryLengthAndAlignment)
{
    // Bit by bit, as the polynomial defines it.
    auto reference = [](const uint8_t *p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    Bytes data = Random(5000, 12);
    for (size_t start = 0; start < 5; ++start)
        for (size_t n = 0; n + start <= data.size(); n += n < 600 ? 1 : 331)
            ASSERT_EQ(Crc32(data.data() + start, n), reference(data.data() + start, n)) << start << " " << n;
    // Continuing from an earlier value joins two pieces.
    EXPECT_EQ(Crc32(data.data() + 1000, 4000, Crc32(data.data(), 1000)), reference(data.data(), 5000));
}

#include "blockbuffer.h"
#include "chunkstream.h"
#include "packmethod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(CPackMethod &&method, const Bytes &input)
{
    Bytes out;
    EXPECT_TRUE(method.Encode(input.data(), static_cast<int32_t>(input.size()), out));
    return out;
}

// Unpacks packed data through an unpacking stream, asking for up to limit
// bytes in pieces of the given size.
Bytes Unpack(const Bytes &packed, int32_t method, int32_t limit, int32_t piece = 333)
{
    CBlockBuffer buffer;
    if (!packed.empty())
        buffer.Write(packed.data(), static_cast<int32_t>(packed.size()));
    CChunkStream source(&buffer, false);
    CChunkStream unpack(&source, method);
    Bytes out;
    std::vector<uint8_t> chunk(static_cast<size_t>(piece));
    while (static_cast<int32_t>(out.size()) < limit) {
        int32_t got = unpack.ReadRaw(chunk.data(), piece);
        if (got <= 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
}

Bytes PackedForm(const Bytes &input, int32_t method)
{
    if (method == 1)
        return Encode(CLzssPackMethod(), input);
    if (method == 2)
        return Encode(CWordRunPackMethod(), input);
    return Encode(CLzssPackMethod(), Encode(CByteRunPackMethod(), input));
}

Bytes TestData(const std::string &kind, size_t size)
{
    std::mt19937 random(42);
    Bytes data(size);
    if (kind == "random") {
        for (auto &b : data)
            b = static_cast<uint8_t>(random());
    } else if (kind == "text") {
        const std::string words[] = {"vertex ", "normal ", "mesh ", "material ", "head ", "tongue "};
        size_t i = 0;
        while (i < size)
            for (char ch : words[random() % 6])
                if (i < size)
                    data[i++] = static_cast<uint8_t>(ch);
    } else if (kind == "runs") {
        size_t i = 0;
        while (i < size) {
            uint8_t value = static_cast<uint8_t>(random() % 4);
            size_t run = 1 + random() % 300;
            for (size_t k = 0; k < run && i < size; ++k)
                data[i++] = value;
        }
    } else if (kind == "mixed") {
        // Random bytes and repeats of 2 to 20 recent bytes: literal groups
        // of every length and matches from everywhere in the window, also
        // across its wrap.
        size_t i = 0;
        while (i < size) {
            if (i > 4096 && random() % 3 == 0) {
                const size_t from = i - 1 - random() % 4000;
                const size_t run = 2 + random() % 19;
                for (size_t k = 0; k < run && i < size; ++k)
                    data[i++] = data[from + k];
            } else {
                for (size_t k = random() % 12; k > 0 && i < size; --k)
                    data[i++] = static_cast<uint8_t>(random());
            }
        }
    } else if (kind == "words") {
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>((i / 64) % 3 == 0 ? 0 : (i % 4) * 17);
    } else { // floats: a smooth curve, typical geometry
        for (size_t i = 0; i + 4 <= size; i += 4) {
            float value = static_cast<float>(i % 4096) * 0.25f;
            std::memcpy(&data[i], &value, 4);
        }
    }
    return data;
}

TEST(PackMethod, LzssSingleByte)
{
    EXPECT_EQ(Encode(CLzssPackMethod(), {0x61}), (Bytes{0x86, 0x10}));
    EXPECT_EQ(Unpack({0x86, 0x10}, 1, 100), (Bytes{0x61}));
    EXPECT_TRUE(Encode(CLzssPackMethod(), {}).empty());
}

// The coder's choice among equally long matches is part of its output: a
// faster search must pick the same matches. "abc" recurs four times before
// the end, each time with a different following byte.
TEST(PackMethod, LzssMatchChoiceIsFixed)
{
    const std::string text = "abcdabceabcfabcgabc";
    const Bytes input(text.begin(), text.end());
    const Bytes expected = {0xB6, 0x16, 0x26, 0x36, 0x40, 0x00, 0x8C, 0x32, 0x80,
                            0x14, 0x61, 0x98, 0x01, 0x23, 0x0C, 0xE0, 0x01, 0x10};
    EXPECT_EQ(Encode(CLzssPackMethod(), input), expected);
    EXPECT_EQ(Unpack(expected, 1, 100), input);

    // Geometry-like data past the window: smooth floats and small indices.
    Bytes data(20000);
    uint32_t state = 1;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        uint32_t word;
        if ((i / 1024) % 2 == 0) {
            const float value = static_cast<float>(i % 2048) * 0.01f;
            std::memcpy(&word, &value, 4);
        } else {
            state = state * 1664525u + 1013904223u;
            word = (state >> 16) & 0x3FF;
        }
        std::memcpy(&data[i], &word, 4);
    }
    const Bytes packed = Encode(CLzssPackMethod(), data);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : packed)
        hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(packed.size(), 8893u);
    EXPECT_EQ(hash, 0x6EF20990555130B3ull);
    EXPECT_EQ(Unpack(packed, 1, 30000), data);
}

TEST(PackMethod, WordRunExamples)
{
    EXPECT_EQ(Encode(CWordRunPackMethod(), Bytes(1000, 0)),
              (Bytes{0xE8, 0x03, 0, 0, 255, 0, 0, 0, 0, 23, 0, 0, 0, 0}));
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes packed = Encode(CWordRunPackMethod(), five);
    EXPECT_EQ(packed, (Bytes{5, 0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(Unpack(packed, 2, 100), five);
    EXPECT_EQ(Unpack(Encode(CWordRunPackMethod(), Bytes(1000, 0)), 2, 5000), Bytes(1000, 0));
}

TEST(PackMethod, WordRunLiteralGroupsHoldSixteenWords)
{
    Bytes data;
    for (uint8_t i = 0; i < 17 * 4; ++i)
        data.push_back(i);
    const Bytes packed = Encode(CWordRunPackMethod(), data);
    ASSERT_EQ(packed.size(), 4u + 1 + 64 + 1 + 4);
    EXPECT_EQ(packed[4], 15);
    EXPECT_EQ(packed[4 + 1 + 64], 0);
    EXPECT_EQ(Unpack(packed, 2, 1000), data);
}

TEST(PackMethod, ByteRunExamples)
{
    EXPECT_EQ(Encode(CByteRunPackMethod(), Bytes(7, 'A')), (Bytes{0, 0, 2, 'A'}));
    // 266 = 260 + 6: two triples; 265 = 260 + 5: one triple and 5 literals.
    EXPECT_EQ(Encode(CByteRunPackMethod(), Bytes(266, 'A')), (Bytes{0, 0, 255, 'A', 0, 1, 'A'}));
    EXPECT_EQ(Encode(CByteRunPackMethod(), Bytes(265, 'A')),
              (Bytes{0, 0, 255, 'A', 'A', 'A', 'A', 'A', 'A'}));
    // The first unused value ends the search for the rarest one.
    EXPECT_EQ(Encode(CByteRunPackMethod(), {0, 0, 1, 2, 2, 4}), (Bytes{3, 0, 0, 1, 2, 2, 4}));
    // With every value in use, the rarest (first of equals) escapes itself.
    Bytes all;
    for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<uint8_t>(v));
    all.push_back(0);
    Bytes packed = Encode(CByteRunPackMethod(), all);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[2], 1);
    EXPECT_EQ(packed[3], 0);
    EXPECT_EQ(Unpack(PackedForm(all, 3), 3, 1000), all);
}

TEST(PackMethod, ByteRunDecodesThroughLzss)
{
    for (const Bytes &data : {Bytes(7, 'A'), Bytes(266, 0), Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 9}}) {
        const Bytes packed = PackedForm(data, 3);
        EXPECT_EQ(Unpack(packed, 3, 10000), data);
    }
}

TEST(PackMethod, EveryMethodDecodesToItsInput)
{
    // Sizes around the 17-byte look-ahead and past the 4096-byte window,
    // where window positions wrap through 0.
    for (int32_t method : {1, 2, 3})
        for (const char *kind : {"random", "text", "mixed", "runs", "words", "floats"})
            for (size_t size : {size_t{1}, size_t{17}, size_t{4097}, size_t{70000}}) {
                const Bytes data = TestData(kind, size);
                const Bytes packed = PackedForm(data, method);
                EXPECT_EQ(Unpack(packed, method, static_cast<int32_t>(size) + 1000, 777), data)
                    << "method " << method << " " << kind << " " << size;
            }
}

// The decoder works through its output in pieces of any size, from one
// byte to more than its input buffer holds.
TEST(PackMethod, LzssDecodesInPiecesOfAnySize)
{
    const Bytes data = TestData("mixed", 300000);
    const Bytes packed = PackedForm(data, 1);
    ASSERT_LT(packed.size(), data.size());
    for (int32_t piece : {1, 3, 8, 9, 777, 5000, 400000})
        EXPECT_EQ(Unpack(packed, 1, static_cast<int32_t>(data.size()) + 1000, piece), data) << piece;

    // A run of equal bytes, then random bytes, which go as groups of eight
    // literals: for one of the run's lengths a group ends at the window's
    // end. A later repeat of bytes 4090 to 4100 is a match through the
    // window's first byte (byte 4095 goes there).
    for (size_t run = 1; run <= 16; ++run) {
        Bytes wrap(run, 0xAA);
        std::mt19937 random(3);
        while (wrap.size() < 6000)
            wrap.push_back(static_cast<uint8_t>(random()));
        wrap.insert(wrap.end(), wrap.begin() + 4090, wrap.begin() + 4101);
        for (int32_t piece : {16, 4096})
            EXPECT_EQ(Unpack(PackedForm(wrap, 1), 1, 10000, piece), wrap) << run << " " << piece;
    }
}

TEST(PackMethod, LzssCompressesRepetitiveData)
{
    const Bytes data = TestData("text", 20000);
    EXPECT_LT(PackedForm(data, 1).size(), data.size() / 2);
}

// Long runs of random words: only the word-run coder sees them whole.
Bytes WordRuns()
{
    std::mt19937 random(3);
    Bytes data;
    for (int run = 0; run < 8; ++run) {
        uint32_t word = static_cast<uint32_t>(random());
        for (int i = 0; i < 240; ++i)
            for (int b = 0; b < 4; ++b)
                data.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return data;
}

TEST(PackMethod, PackChoosesSmallestAdmittedForm)
{
    struct Case
    {
        Bytes Data;
        uint32_t Mask;
        uint8_t Method;
    };
    const Case cases[] = {
        {Bytes(1000, 0), 15, 3},          {WordRuns(), 15, 2},
        {TestData("random", 500), 15, 0}, // nothing packs: stored
        {TestData("text", 4000), 15, 1},  {TestData("runs", 4000), 15, 3},
        {TestData("text", 4000), 5, 0}, // stored or method 2 only
        {TestData("text", 4000), 4, 2}, // method 2 only, even when larger
    };
    for (const Case &c : cases) {
        CBlockBuffer buffer;
        buffer.Write(c.Data.data(), static_cast<int32_t>(c.Data.size()));
        ASSERT_TRUE(buffer.Pack(c.Mask));
        EXPECT_EQ(buffer.GetPackMethod(), c.Method) << "mask " << c.Mask;
        Bytes packed(static_cast<size_t>(buffer.GetSize()));
        buffer.ReadOut(packed.data());
        if (c.Method == 0)
            EXPECT_EQ(packed, c.Data);
        else
            EXPECT_EQ(Unpack(packed, c.Method, 100000), c.Data);
    }
    CBlockBuffer empty;
    EXPECT_TRUE(empty.Pack(15));
    EXPECT_EQ(empty.GetPackMethod(), 0);
    EXPECT_EQ(empty.GetSize(), 0);
}

// Large payloads code their candidates concurrently; the choice and the
// bytes are those of coding them one after the other.
TEST(PackMethod, LargePayloadsPackLikeSmallOnes)
{
    for (const char *kind : {"text", "runs", "floats", "random"}) {
        const Bytes data = TestData(kind, 70000);
        Bytes expected = data;
        uint8_t expectedMethod = 0;
        for (int32_t method : {1, 2, 3}) {
            Bytes packed = PackedForm(data, method);
            if (packed.size() < expected.size()) {
                expected.swap(packed);
                expectedMethod = static_cast<uint8_t>(method);
            }
        }
        CBlockBuffer buffer;
        buffer.Write(data.data(), static_cast<int32_t>(data.size()));
        ASSERT_TRUE(buffer.Pack(15));
        EXPECT_EQ(buffer.GetPackMethod(), expectedMethod) << kind;
        Bytes packed(static_cast<size_t>(buffer.GetSize()));
        buffer.ReadOut(packed.data());
        EXPECT_EQ(packed, expected) << kind;
    }
}

// Packing keeps its working buffers between calls and threads: payloads
// packed from several threads at once, each thread going from large to
// small ones and through different masks, come out as when packed alone.
TEST(PackMethod, PackingOnSeveralThreadsMatchesPackingAlone)
{
    struct Job
    {
        Bytes Data;
        uint32_t Mask;
    };
    std::vector<Job> jobs;
    const char *kinds[] = {"text", "runs", "floats", "random", "words"};
    const size_t sizes[] = {90000, 70000, 20000, 3000, 1};
    for (size_t k = 0; k < 5; ++k)
        for (size_t s = 0; s < 5; ++s)
            jobs.push_back({TestData(kinds[(k + s) % 5], sizes[s]), (k + s) % 2 == 0 ? 15u : 1u + 8u});
    auto pack = [](const Job &job, uint8_t &method) {
        CBlockBuffer buffer;
        buffer.Write(job.Data.data(), static_cast<int32_t>(job.Data.size()));
        EXPECT_TRUE(buffer.Pack(job.Mask));
        method = buffer.GetPackMethod();
        Bytes packed(static_cast<size_t>(buffer.GetSize()));
        buffer.ReadOut(packed.data());
        return packed;
    };
    std::vector<Bytes> alone(jobs.size());
    std::vector<uint8_t> aloneMethods(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j)
        alone[j] = pack(jobs[j], aloneMethods[j]);
    std::vector<Bytes> together(jobs.size());
    std::vector<uint8_t> togetherMethods(jobs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 5; ++t)
        threads.emplace_back([&, t] {
            for (size_t j = t * 5; j < t * 5 + 5; ++j)
                together[j] = pack(jobs[j], togetherMethods[j]);
        });
    for (auto &thread : threads)
        thread.join();
    for (size_t j = 0; j < jobs.size(); ++j) {
        EXPECT_EQ(togetherMethods[j], aloneMethods[j]) << j;
        EXPECT_EQ(together[j], alone[j]) << j;
    }
}

// Packing skips a dictionary coding that surely comes to the stored size or
// more. The bound it uses must never pass the real packed size: random bytes
// with copies of 3 to 20 bytes from up to a window back, at rates around the
// point where the coding starts to win, sit right at its edge.
TEST(PackMethod, LzssSizeBoundNeverPassesThePackedSize)
{
    int32_t provenStored = 0, packedSmaller = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        std::mt19937 engine(seed);
        auto random = [&engine] { return static_cast<uint32_t>(engine()); };
        const size_t size = seed % 10 == 0 ? random() % 40 : 1000 + random() % 30000;
        const uint32_t copyRate = 2 + seed % 60; // one copy per this many bytes
        const uint32_t distance = seed % 3 == 0 ? 4095 : 1 + random() % 4095;
        Bytes data;
        while (data.size() < size) {
            if (data.size() > 20 && random() % copyRate == 0) {
                const size_t from = data.size() - 1 - random() % std::min<size_t>(data.size() - 1, distance);
                for (uint32_t n = 3 + random() % 18; n > 0; --n)
                    data.push_back(data[from + n % (data.size() - from)]);
            } else {
                data.push_back(static_cast<uint8_t>(random()));
            }
        }
        data.resize(size);
        const Bytes runs = Encode(CByteRunPackMethod(), data);
        for (const Bytes *input : std::array<const Bytes *, 2>{&data, &runs}) {
            const auto packed = static_cast<int64_t>(Encode(CLzssPackMethod(), *input).size());
            const auto *bytes = input->data();
            const auto length = static_cast<int32_t>(input->size());
            ASSERT_FALSE(CLzssPackMethod::PacksToAtLeast(bytes, length, packed + 1))
                << "seed " << seed << ", " << length << " bytes pack to " << packed;
            if (input == &data && CLzssPackMethod::PacksToAtLeast(bytes, length, length))
                ++provenStored;
            if (input == &data && packed < length)
                ++packedSmaller;
        }
    }
    // Both sides of the edge were met.
    EXPECT_GT(provenStored, 20);
    EXPECT_GT(packedSmaller, 20);
    const Bytes noise = TestData("random", 70000);
    EXPECT_TRUE(CLzssPackMethod::PacksToAtLeast(noise.data(), 70000, 70000));
    const Bytes text = TestData("text", 70000);
    EXPECT_FALSE(CLzssPackMethod::PacksToAtLeast(text.data(), 70000, 70000));
}

TEST(PackMethod, DecodersStopOnDamagedInput)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes garbage(static_cast<size_t>(random() % 64));
        for (auto &b : garbage)
            b = static_cast<uint8_t>(random());
        for (int32_t method = 1; method <= 3; ++method) {
            // Expansion is bounded by the input, so a generous cap is never reached.
            Bytes out = Unpack(garbage, method, 1 << 22, 4096);
            EXPECT_LT(out.size(), size_t{1} << 22);
        }
    }
    // A word-run count far beyond the data stops at the data's end.
    EXPECT_EQ(Unpack({0xFF, 0xFF, 0xFF, 0x7F, 0, 1, 2, 3, 4}, 2, 1000), (Bytes{1, 2, 3, 4}));
}

// Data that reach their own end are told from data cut short inside a
// literal group, a match or an announced count.
TEST(PackMethod, DecodersTellCutShortDataFromTheirEnd)
{
    struct Case
    {
        const char *Name;
        int32_t Method;
        Bytes Packed;
        Bytes Expected;
        bool Truncated;
    };
    const Bytes hello = {'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'};
    const Bytes lzss = Encode(CLzssPackMethod(), hello);
    const Bytes words = Encode(CWordRunPackMethod(), hello);
    const Bytes runs = Encode(CByteRunPackMethod(), Bytes(20, 'z'));
    ASSERT_EQ(runs.size(), 4u); // escape, then one run triple
    const Case cases[] = {
        {"lzss whole", 1, lzss, hello, false},
        {"lzss single byte", 1, {0x86, 0x10}, {0x61}, false},
        {"lzss ended at a flag", 1, {0x86, 0x10, 0x00}, {0x61}, false},
        {"lzss end mark", 1, {0x86, 0x10, 0x00, 0x00}, {0x61}, false},
        // Flag 1, count 7, then three of the eight literals.
        {"lzss cut in literals", 1, {0xF6, 0x16, 0x26, 0x30}, {'a', 'b', 'c'}, true},
        // 'a', a match of two, then flag 1 and two of the three count bits.
        {"lzss cut in count", 1, {0x86, 0x10, 0x00, 0x87}, {'a', 'a', 'a'}, true},
        // "aaab", two matches of two, then flag 0 and a position without its length.
        {"lzss cut in match length",
         1,
         {0x86, 0x10, 0x00, 0x84, 0x31, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01},
         {'a', 'a', 'a', 'b', 'a', 'a', 'a', 'a'},
         true},
        {"word run whole", 2, words, hello, false},
        {"word run cut in count", 2, {11, 0, 0}, {}, true},
        {"word run cut in words", 2, Bytes(words.begin(), words.end() - 2),
         Bytes(hello.begin(), hello.begin() + 8), true},
        {"word run count beyond data",
         2,
         {100, 0, 0, 0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
         true},
        {"byte run whole", 3, Encode(CLzssPackMethod(), runs), Bytes(20, 'z'), false},
        {"byte run without escape", 3, Encode(CLzssPackMethod(), {}), {}, true},
        {"byte run cut in triple",
         3,
         Encode(CLzssPackMethod(), Bytes(runs.begin(), runs.end() - 1)),
         {},
         true},
        {"byte run over cut lzss", 3, {0xF6, 0x16, 0x26, 0x30}, {'b', 'c'}, true},
    };
    for (const Case &c : cases) {
        CBlockBuffer buffer;
        if (!c.Packed.empty())
            buffer.Write(c.Packed.data(), static_cast<int32_t>(c.Packed.size()));
        CChunkStream source(&buffer, false);
        CChunkStream unpack(&source, c.Method);
        Bytes out(100);
        const int32_t got = unpack.ReadBytes(out.data(), 100);
        out.resize(static_cast<size_t>(got));
        EXPECT_EQ(out, c.Expected) << c.Name;
        EXPECT_EQ(unpack.IsTruncated(), c.Truncated) << c.Name;
        EXPECT_EQ(unpack.GetError(), CChunkStream::ZMODEL_ERROR_SHORT) << c.Name;
    }
}

// Run triples behind LZSS expand about 700 times: about a kilobyte of
// packed data claims most of a megabyte. An unpacking stream delivers no
// more than its limit, whatever the packed data claims, and ends with end of
// data there.
TEST(PackMethod, UnpackingStreamsStopAtTheirLimit)
{
    Bytes runs = {0};
    for (int i = 0; i < 3000; ++i)
        runs.insert(runs.end(), {0, 255, 'A'});
    const Bytes packed = Encode(CLzssPackMethod(), runs);
    ASSERT_LT(packed.size(), 1200u);

    auto drain = [&](int32_t maxUnpacked, int32_t &error) {
        CBlockBuffer buffer;
        buffer.Write(packed.data(), static_cast<int32_t>(packed.size()));
        CChunkStream source(&buffer, false);
        CChunkStream unpack(&source, 3, maxUnpacked);
        std::vector<uint8_t> piece(4096);
        size_t total = 0;
        while (unpack.GetError() == 0)
            total += static_cast<size_t>(unpack.ReadBytes(piece.data(), 4096));
        error = unpack.GetError();
        return total;
    };
    int32_t error = 0;
    EXPECT_EQ(drain(65536, error), 65536u);
    EXPECT_EQ(error, CChunkStream::ZMODEL_ERROR_END);
    // Within the limit the whole payload arrives; the data's end is a short read.
    EXPECT_EQ(drain(CChunkStream::ZMODEL_MAX_UNPACKED_SIZE, error), 3000u * 260u);
    EXPECT_EQ(error, CChunkStream::ZMODEL_ERROR_SHORT);

    CBlockBuffer empty;
    CChunkStream source(&empty, false);
    for (int32_t method : {1, 2, 3})
        EXPECT_EQ(CChunkStream(&source, method).GetLimit(), CChunkStream::ZMODEL_MAX_UNPACKED_SIZE);
}

} // namespace

// The packed bytes of a set of payloads, recorded once: any change to how
// matches are found must leave every one of them unchanged. The sizes cross
// the window and the look-ahead at the start and at the end of the data.
// The dictionary coder as plainly as it can be written: every key searched
// from the tree's root, byte by byte, and every deleted node's place taken
// by the largest node of its smaller subtree. The coder's faster search
// must give these bytes exactly.
Bytes PlainLzss(const Bytes &input)
{
    constexpr int32_t N = 4096, F = 17, ROOT = N, NONE = -1;
    std::vector<uint8_t> window(N + F - 1, 0);
    std::vector<int32_t> left(N + 1, NONE), right(N + 1, NONE), parent(N + 1, NONE);
    Bytes out;
    uint32_t bits = 0;
    int32_t count = 0;
    auto put = [&](uint32_t value, int32_t width) {
        for (int32_t i = width - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    auto store = [&](int32_t position, uint8_t value) {
        window[static_cast<size_t>(position)] = value;
        if (position < F - 1)
            window[static_cast<size_t>(position + N)] = value;
    };
    int32_t matchPosition = 0;
    auto insert = [&](int32_t r) {
        int32_t best = 0, p = ROOT;
        bool larger = true;
        for (;;) {
            int32_t &link = larger ? right[static_cast<size_t>(p)] : left[static_cast<size_t>(p)];
            if (link == NONE) {
                link = r;
                parent[static_cast<size_t>(r)] = p;
                left[static_cast<size_t>(r)] = right[static_cast<size_t>(r)] = NONE;
                return best;
            }
            p = link;
            int32_t equal = 0;
            while (equal < F &&
                   window[static_cast<size_t>(r + equal)] == window[static_cast<size_t>(p + equal)])
                ++equal;
            larger =
                equal == F || window[static_cast<size_t>(r + equal)] > window[static_cast<size_t>(p + equal)];
            if (equal >= best) {
                best = equal;
                matchPosition = p;
            }
            if (equal == F) {
                for (std::vector<int32_t> *links : {&left, &right}) {
                    const int32_t child = (*links)[static_cast<size_t>(p)];
                    (*links)[static_cast<size_t>(r)] = child;
                    if (child != NONE)
                        parent[static_cast<size_t>(child)] = r;
                }
                const auto up = static_cast<size_t>(parent[static_cast<size_t>(p)]);
                (right[up] == p ? right[up] : left[up]) = r;
                parent[static_cast<size_t>(r)] = parent[static_cast<size_t>(p)];
                parent[static_cast<size_t>(p)] = NONE;
                return best;
            }
        }
    };
    auto remove = [&](int32_t p) {
        const auto at = static_cast<size_t>(p);
        if (parent[at] == NONE)
            return;
        int32_t q;
        if (right[at] == NONE) {
            q = left[at];
        } else if (left[at] == NONE) {
            q = right[at];
        } else {
            q = left[at];
            if (right[static_cast<size_t>(q)] != NONE) {
                while (right[static_cast<size_t>(q)] != NONE)
                    q = right[static_cast<size_t>(q)];
                const auto qAt = static_cast<size_t>(q);
                right[static_cast<size_t>(parent[qAt])] = left[qAt];
                if (left[qAt] != NONE)
                    parent[static_cast<size_t>(left[qAt])] = parent[qAt];
                left[qAt] = left[at];
                parent[static_cast<size_t>(left[at])] = q;
            }
            right[static_cast<size_t>(q)] = right[at];
            parent[static_cast<size_t>(right[at])] = q;
        }
        if (q != NONE)
            parent[static_cast<size_t>(q)] = parent[at];
        const auto up = static_cast<size_t>(parent[at]);
        (right[up] == p ? right[up] : left[up]) = q;
        parent[at] = NONE;
    };

    const auto size = static_cast<int32_t>(input.size());
    int32_t next = std::min(size, F);
    for (int32_t i = 0; i < next; ++i)
        store(1 + i, input[static_cast<size_t>(i)]);
    int32_t lookAhead = next, current = 1, matchLength = 0;
    right[ROOT] = 1;
    parent[1] = ROOT;
    Bytes literals;
    auto flush = [&]() {
        if (literals.empty())
            return;
        put(1, 1);
        put(static_cast<uint32_t>(literals.size() - 1), 3);
        for (uint8_t literal : literals)
            put(literal, 8);
        literals.clear();
    };
    while (lookAhead > 0) {
        matchLength = std::min(matchLength, lookAhead);
        int32_t replace = 1;
        if (matchLength <= 1) {
            if (literals.size() == 8)
                flush();
            literals.push_back(window[static_cast<size_t>(current)]);
        } else {
            flush();
            put(0, 1);
            put(static_cast<uint32_t>(matchPosition), 12);
            put(static_cast<uint32_t>(matchLength - 2), 4);
            replace = matchLength;
        }
        for (int32_t i = 0; i < replace; ++i) {
            const int32_t oldest = (current + F) & (N - 1);
            remove(oldest);
            if (next < size)
                store(oldest, input[static_cast<size_t>(next++)]);
            else
                --lookAhead;
            current = (current + 1) & (N - 1);
            if (lookAhead != 0)
                matchLength = current == 0 ? 0 : insert(current);
        }
    }
    flush();
    put(0, 7);
    return out;
}

// Generated inputs of the kinds a world carries, each past several windows,
// against the plain coder: text, records, index arrays, smooth floats, runs
// of a few values, and short periods with noise.
TEST(PackMethod, LzssMatchesThePlainTreeSearch)
{
    for (uint32_t seed = 1; seed <= 48; ++seed) {
        std::mt19937 engine(seed);
        auto random = [&engine] { return static_cast<uint32_t>(engine()); };
        const size_t size = seed % 8 == 0 ? 60000 : 1 + random() % 20000;
        Bytes data;
        switch (seed % 6) {
        case 0: {
            const char *words[] = {"the ", "head ", "of ", "a ", "mouth ", "moves ", "with ", "speech. "};
            while (data.size() < size)
                for (const char *c = words[random() % (2 + seed % 7)]; *c; ++c)
                    data.push_back(static_cast<uint8_t>(*c));
            break;
        }
        case 1:
            for (uint32_t id = 0; data.size() < size; ++id)
                for (uint32_t field :
                     {id, static_cast<uint32_t>(random() % 1000), 0x3F800000u + (random() & 0xFFF)})
                    for (int b = 0; b < 4; ++b)
                        data.push_back(static_cast<uint8_t>(field >> (8 * b)));
            break;
        case 2:
            for (uint32_t i = 0; data.size() < size; ++i)
                for (uint32_t index :
                     std::array<uint32_t, 3>{i / 3 + random() % 40, i / 3 + 1, i / 3 + random() % 400})
                    for (int b = 0; b < 4; ++b)
                        data.push_back(static_cast<uint8_t>(index >> (8 * b)));
            break;
        case 3:
            for (uint32_t i = 0; data.size() < size; ++i) {
                const float value =
                    std::sin(static_cast<float>(i) * 0.01f) * (random() % 50 == 0 ? 2.0f : 1.0f);
                uint8_t bytes[4];
                std::memcpy(bytes, &value, 4);
                data.insert(data.end(), bytes, bytes + 4);
            }
            break;
        case 4:
            while (data.size() < size)
                data.insert(data.end(), 1 + random() % 30, static_cast<uint8_t>(random() % 3));
            break;
        default:
            for (size_t i = 0; i < size; ++i)
                data.push_back(static_cast<uint8_t>((i % (1 + seed % 19)) * 7 + (random() % 64 == 0)));
            break;
        }
        data.resize(size);
        ASSERT_EQ(Encode(CLzssPackMethod(), data), PlainLzss(data))
            << "seed " << seed << ", " << size << " bytes";
    }
}

// Recorded places only say where searches start: a coding that follows them
// gives the bytes of one that does not, whether they fit its data (those of
// the same bytes behind one more byte) or not (made up).
TEST(PackMethod, LzssFollowingRecordedPlacesChangesNoByte)
{
    for (const char *kind : {"text", "floats", "words", "runs", "random"})
        for (const size_t size : {1, 2, 17, 4094, 4095, 4096, 4097, 4113, 30000}) {
            const Bytes data = TestData(kind, size);
            Bytes shifted(1, 0xFE);
            shifted.reserve(1 + data.size());
            shifted.insert(shifted.end(), data.begin(), data.end());
            std::vector<int16_t> places(size, 0);
            CLzssPackMethod recorder;
            recorder.RecordPlaces(places.data());
            EXPECT_EQ(Encode(std::move(recorder), data), Encode(CLzssPackMethod(), data)) << kind << size;
            const Bytes plain = Encode(CLzssPackMethod(), shifted);
            CLzssPackMethod follower;
            follower.FollowPlaces(places.data());
            EXPECT_EQ(Encode(std::move(follower), shifted), plain) << kind << " " << size;
            std::mt19937 random(static_cast<uint32_t>(size));
            for (auto &place : places)
                place = static_cast<int16_t>(static_cast<int32_t>(random() % 4100) - 2);
            CLzssPackMethod madeUp;
            madeUp.FollowPlaces(places.data());
            EXPECT_EQ(Encode(std::move(madeUp), shifted), plain) << kind << " " << size << ", made-up places";
        }
}

TEST(PackMethod, PackedBytesArePinned)
{
    struct Pin
    {
        const char *Kind;
        size_t Size;
        uint64_t Hash; // of the three methods' forms and the packed block
    };
    const Pin pins[] = {
        {"text", 1, 0xBB5C12D63D1CEAFAull},      {"text", 18, 0x631035847C12D30Bull},
        {"floats", 4113, 0x0C94C4FF715B13C7ull}, {"runs", 5000, 0x42C78D24CFAD20D7ull},
        {"words", 9000, 0x1AC425DDE6F574E5ull},  {"random", 4096, 0xD0577541B6C623D0ull},
        {"text", 70000, 0x8E3B959949ACA6ECull},  {"floats", 70000, 0xCF1B2246EA70EB40ull},
        {"mesh", 70000, 0xAEC69653FC201042ull},  {"runs", 70000, 0x64529DEE12011344ull},
        {"words", 70000, 0xE7E50702DBE2E4FDull}, {"random", 20000, 0x40135882A3804912ull},
    };
    auto fnv = [](uint64_t hash, const Bytes &bytes) {
        for (uint8_t b : bytes)
            hash = (hash ^ b) * 1099511628211ull;
        return hash;
    };
    for (const Pin &pin : pins) {
        Bytes data;
        if (std::string(pin.Kind) == "mesh") {
            // The world benchmark's payload: smooth floats beside noisy indices.
            data.resize(pin.Size);
            std::mt19937 random(1);
            for (size_t i = 0; i + 4 <= data.size(); i += 4) {
                uint32_t word;
                if ((i / 4096) % 2 == 0) {
                    const float value = static_cast<float>(i % 8192) * 0.001f;
                    std::memcpy(&word, &value, 4);
                } else {
                    word = static_cast<uint32_t>(random()) & 0x0000FFFF;
                }
                std::memcpy(&data[i], &word, 4);
            }
        } else {
            data = TestData(pin.Kind, pin.Size);
        }
        uint64_t hash = 1469598103934665603ull;
        for (int32_t method : {1, 2, 3})
            hash = fnv(hash, PackedForm(data, method));
        CBlockBuffer buffer;
        buffer.Write(data.data(), static_cast<int32_t>(data.size()));
        ASSERT_TRUE(buffer.Pack(15));
        Bytes packed(static_cast<size_t>(buffer.GetSize()));
        buffer.ReadOut(packed.data());
        hash = fnv(hash, packed);
        hash = fnv(hash, {buffer.GetPackMethod()});
        EXPECT_EQ(hash, pin.Hash) << pin.Kind << " " << pin.Size << " 0x" << std::hex << std::uppercase
                                  << hash;
    }
}

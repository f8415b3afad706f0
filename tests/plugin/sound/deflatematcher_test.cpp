// The matcher: every level's stream reads back, and the bytes each level
// writes are pinned.
#include "deflatetesthelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace deflatetest;

namespace {

// 64-bit FNV-1a. The byte is XORed in before the multiply, and the product wraps modulo 2^64, so
// the value depends on the order of the bytes as well as their content. Swapping the two steps
// would change the pinned hashes below.
uint64_t Fnv1a(const uint8_t *bytes, size_t n)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Three kinds of input: words with repeats (text), floats and indices
// (model data), and runs broken by noise (long matches and literals).
Bytes DeflateInput(int kind)
{
    Bytes out;
    // The standard fixes the sequence mt19937 gives for a seed, and only % is applied to it, no
    // library distribution. The checksums rely on that repeatability.
    std::mt19937 random(7 + kind);
    if (kind == 0) {
        const char *words[] = {"vertex ", "normal ",  "texture ", "the ",   "head ", "shape ", "{\n",   "}\n",
                               "return ", "int32_t ", "uint8_t ", "const ", "for (", "; ++i)", "\n    "};
        // Stops at the first word that reaches the limit, so the text may be a few bytes longer
        // than 300000.
        while (out.size() < 300000) {
            const char *w = words[random() % 15];
            out.insert(out.end(), w, w + std::strlen(w));
        }
    } else if (kind == 1) {
        for (int i = 0; out.size() < 300000; ++i) {
            // A record is 14 bytes: three floats, then two index bytes. The third float repeats
            // every 97 records, while the sine and cosine columns drift slowly.
            float v[3] = {std::sin(i * 0.01f) * 10.0f, std::cos(i * 0.013f) * 12.0f, (i % 97) * 0.25f};
            uint8_t raw[sizeof v];
            std::memcpy(raw, v, sizeof v);
            out.insert(out.end(), raw, raw + sizeof raw);
            out.push_back(static_cast<uint8_t>(i + random() % 3));
            out.push_back(static_cast<uint8_t>(i >> 8));
        }
    } else {
        while (out.size() < 300000) {
            // Runs are 3 to 402 bytes of one of five values, followed by 0 to 29 random bytes.
            const size_t run = 3 + random() % 400;
            const uint8_t value = static_cast<uint8_t>(random() % 5);
            out.insert(out.end(), run, value);
            for (int k = random() % 30; k > 0; --k)
                out.push_back(static_cast<uint8_t>(random()));
            if (out.size() > 1000 && random() % 4 == 0) {
                // Picks a start 1 to 32000 bytes back from the end, inside deflate's 32768-byte
                // window. With 1001 bytes so far the remainder is 0 to 999, so from lies between 1
                // and 1000.
                const size_t from = out.size() - 1 - random() % std::min<size_t>(out.size() - 1, 32000);
                const size_t length = 3 + random() % 258;
                // Copied byte by byte because the source may run into bytes this loop has just
                // added: from a distance of 1 the last byte is repeated.
                for (size_t k = 0; k < length; ++k)
                    out.push_back(out[from + k]);
            }
        }
    }
    return out;
}

// Runs the shared engine between DeflateLock and DeflateUnlock. The stream is fetched while the
// output is open, outlives MemFileClose, and is read and deleted here.
Bytes EngineContainer(const Bytes &input, int level)
{
    DeflateLock();
    int32_t in = MemFileOpen(input.data(), MEMFILE_READ, static_cast<uint32_t>(input.size()));
    int32_t out = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
    CBlockStream *stream = MemFileGetStream(out);
    DeflateEngine().ClearBuffers();
    DeflateEngine().DeflateToContainer(in, out, level);
    MemFileClose(in);
    MemFileClose(out);
    DeflateUnlock();
    Bytes result(stream->GetUnread());
    uint32_t count = 0;
    stream->Read(result.data(), static_cast<uint32_t>(result.size()), &count);
    delete stream;
    return result;
}

TEST(DeflateMatcher, BytesOfEveryLevelMatchPinnedChecksums)
{
    struct Case
    {
        int Kind, Level;
        size_t Size;
        uint64_t Hash;
    };
    // A smaller size is not promised by a higher level: for input 1, level 4 gives 240877 bytes
    // and level 1 gives 238072.
    const Case cases[] = {
        {0, 1, 60928, 0xf58ac6f82836daa0ull},  {0, 4, 53355, 0x3bb6ecbe0c244b71ull},
        {0, 6, 45985, 0x431b5adbd8e03ff7ull},  {0, 9, 43244, 0x46a3e00e51d85653ull},
        {1, 1, 238072, 0xe13a33ccc4ee1967ull}, {1, 4, 240877, 0x3584dc545beee2a5ull},
        {1, 6, 240453, 0x063b8d287f7407aaull}, {1, 9, 233776, 0x7a0c4cc216a61679ull},
        {2, 1, 23370, 0x840d411f09a70622ull},  {2, 4, 23676, 0x5de4e66c31ca8981ull},
        {2, 6, 23531, 0xa7b791e31f73894eull},  {2, 9, 22232, 0xa6ee7cc79e4b4188ull},
    };
    for (const Case &c : cases) {
        const Bytes input = DeflateInput(c.Kind);
        const Bytes packed = EngineContainer(input, c.Level);
        EXPECT_EQ(packed.size(), c.Size) << "input " << c.Kind << " level " << c.Level;
        EXPECT_EQ(Fnv1a(packed.data(), packed.size()), c.Hash) << "input " << c.Kind << " level " << c.Level;
        CBlockStream *stream = nullptr;
        // Success returns the unpacked length. The assertion stops the test before a missing
        // stream could be used.
        ASSERT_EQ(DeflateDecompressBlock(packed.data(), static_cast<uint32_t>(packed.size()), &stream),
                  static_cast<int32_t>(input.size()));
        Bytes back(stream->GetUnread());
        uint32_t count = 0;
        stream->Read(back.data(), static_cast<uint32_t>(back.size()), &count);
        delete stream;
        EXPECT_EQ(back, input);
    }
}

} // namespace

TEST(DeflateMatcher, EngineLevelsInteroperate)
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
        // The second header byte tells the level class, with the values gzip uses in its
        // extra-flags byte: 4 for fastest, 2 for best, otherwise 0.
        EXPECT_EQ(container[1], level == 1 ? 4 : level == 9 ? 2 : 0);
        ExpectZlibReads(container, data);
    }
}

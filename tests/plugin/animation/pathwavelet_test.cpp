/*
 * Exercises the compression of vertex paths, from the Haar transform on a few floats up to the
 * bytes a whole node animation packs into. The first tests feed small hand-made numbers to the
 * transform, the threshold and the path matrix. The later ones build a mesh node with generated
 * vertex keys, run OptimizeVertexPaths on it and decode the result with Inflate and AsFloats, so
 * that zlib acts as an independent reader of the container. The last test pins checksums and
 * sizes, which shows byte changes that the decoded values would hide within their tolerance.
 */
#include "blockstream.h"
#include "event.h"
#include "keytrack.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "pathwavelet.h"
#include "vertexkeys.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Unpacks a deflate container (method 8, flags, raw deflate, CRC-32,
// length) with zlib, checking its CRC and length.
std::vector<uint8_t> Inflate(const std::vector<uint8_t> &container)
{
    // Two header bytes and eight trailer bytes are the least a container can have; leaving early
    // keeps the reads below inside the vector.
    EXPECT_GE(container.size(), 10u);
    if (container.size() < 10)
        return {};
    EXPECT_EQ(container[0], 8);
    std::vector<uint8_t> out(1 << 20);
    std::vector<uint8_t> result;
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate without its own header or trailer,
    // which is why the input starts two bytes in.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(container.data() + 2);
    z.avail_in = static_cast<uInt>(container.size() - 2);
    int status = Z_OK;
    // Each pass offers the whole output buffer again and appends what was filled. Input that ends
    // too early makes inflate return an error instead of Z_OK, so the loop still ends.
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), out.data(), z.next_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    // What zlib left unread after the end of the stream is the trailer, so this is the offset of
    // the CRC.
    const size_t tail = container.size() - z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(container.size() - tail, 8u);
    if (container.size() - tail < 8)
        return result;
    // Reads the low byte first on any host; the casts come before the shifts so that a high byte
    // is not shifted into the sign of an int.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(container[at]) | static_cast<uint32_t>(container[at + 1]) << 8 |
               static_cast<uint32_t>(container[at + 2]) << 16 |
               static_cast<uint32_t>(container[at + 3]) << 24;
    };
    EXPECT_EQ(u32(tail), static_cast<uint32_t>(crc32(0, result.data(), static_cast<uInt>(result.size()))));
    EXPECT_EQ(u32(tail + 4), result.size());
    return result;
}

// Bytes beyond the last whole group of four are dropped, and copying avoids any demand on the
// alignment of the source.
std::vector<float> AsFloats(const std::vector<uint8_t> &bytes)
{
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

} // namespace

TEST(Haar, InverseUndoesForward)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    // Length 1 has no pair to combine; the others are powers of two with one, three and six
    // halvings.
    for (int32_t n : {1, 2, 8, 64}) {
        std::vector<float> x(static_cast<size_t>(n));
        for (float &v : x)
            v = value(random);
        std::vector<float> y = x;
        HaarForward(y.data(), n);
        HaarInverse(y.data(), n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_NEAR(y[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-3f) << n;
    }
    float pair[2] = {3, 1};
    HaarForward(pair, 2);
    // The expression comes to 2, the mean of 3 and 1; the second value is half their difference,
    // so 2 + 1 and 2 - 1 give the pair back.
    EXPECT_NEAR(pair[0], 2.0f * std::sqrt(2.0f) / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(pair[1], 1.0f, 1e-6f);
}

TEST(Haar, ThresholdKeepsLargeCoefficients)
{
    // Three values are not a power of two, so this also covers a length the plain transform is not
    // tried with above.
    float x[3] = {5, 5, 5};
    ThresholdSignal(x, 3, 0.0f);
    for (float v : x)
        EXPECT_NEAR(v, 5.0f, 1e-5f);
    ThresholdSignal(x, 3, 1000.0f);
    for (float v : x)
        EXPECT_EQ(v, 0.0f);
}

TEST(PathWavelet, QualityHundredKeepsAndZeroClears)
{
    CPathWavelet paths(5, 3);
    EXPECT_EQ(paths.GetColumnCount(), 5);
    EXPECT_EQ(paths.GetRowCount(), 3);
    EXPECT_EQ(paths.GetPaddedColumnCount(), 8);
    EXPECT_EQ(paths.GetRow(3), nullptr);
    EXPECT_EQ(paths.GetRow(-1), nullptr);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 5; ++c)
            paths.GetRow(r)[c] = static_cast<float>(r * 10 + c * c);
    // Column 6 lies in the padding of row 0, behind its five real columns; the clearing check at
    // the end runs over all eight columns and so covers this cell.
    paths.GetRow(0)[6] = 99.0f;
    const std::vector<float> before = paths.CopyValues();
    paths.Compress(100);
    // The copy is laid out row by row with the padded width: row 2, column 3 is element 2 * 8 + 3
    // = 19 and holds 20 + 9 = 29.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 5; ++c)
            EXPECT_NEAR(paths.GetRow(r)[c], before[static_cast<size_t>(r * 8 + c)], 1e-4f);
    paths.Compress(0);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 8; ++c)
            EXPECT_EQ(paths.GetRow(r)[c], 0.0f) << r << "," << c;
}

TEST(PathWavelet, EqualMagnitudesDropTheFirstRows)
{
    // Rows of one constant give a single coefficient each; the rows with
    // equal magnitude lose in index order.
    CPathWavelet paths(1, 4);
    const float row[4] = {2, -2, 2, 3};
    for (int32_t r = 0; r < 4; ++r)
        paths.GetRow(r)[0] = row[r];
    // Half of the four rows go. Magnitudes are 2, 2, 2 and 3, so the sign of row 1 does not
    // matter, and of the three equal rows the first two are cleared.
    paths.Compress(50);
    EXPECT_EQ(paths.GetRow(0)[0], 0.0f);
    EXPECT_EQ(paths.GetRow(1)[0], 0.0f);
    EXPECT_NEAR(paths.GetRow(2)[0], 2.0f, 1e-6f);
    EXPECT_NEAR(paths.GetRow(3)[0], 3.0f, 1e-6f);
}

TEST(PathWavelet, DeflateBufferMakesAContainerZlibReads)
{
    // Covers empty input, a single byte and a size above both the 32 KiB deflate window and a
    // 16-bit count.
    for (uint32_t size : {0u, 1u, 5000u, 70000u}) {
        std::vector<uint8_t> data(size);
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
        std::unique_ptr<CBlockStream> packed(DeflateBuffer(data.data(), size));
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(Inflate(TakeBlockBytes(std::move(packed))), data) << size;
    }
}

// A mesh node whose vertex keys follow a formula, so a test can compute any coordinate it should
// get back. The constructor and Expected hold the same formula and have to change together; key 2
// of vertex 1, for instance, is (sin 1.2, -1.5, 0.5).
struct CAnimatedHead
{
    CAnimatedHead(int32_t keys, int32_t vertices)
    {
        node.SetName("Head");
        auto *set = new CVertexKeys;
        set->Allocate(keys, vertices);
        for (int32_t k = 0; k < keys; ++k)
            for (int32_t v = 0; v < vertices; ++v)
                set->SetVertex(k, v, std::sin(0.1f * k + v), 0.5f * v - k, 0.25f * static_cast<float>(k * v));
        node.SetVertexKeys(set);
    }
    float Expected(int32_t k, int32_t v, int c) const
    {
        return c == 0 ? std::sin(0.1f * k + v) : (c == 1 ? 0.5f * v - k : 0.25f * static_cast<float>(k * v));
    }
    CMovableMesh node;
};

TEST(VertexPaths, QualityHundredGivesTheKeysBack)
{
    CAnimatedHead head(7, 3);
    CVertexPaths paths;
    // A selection left from an earlier run has to be cleared, since this method samples all keys.
    paths.SelectedKeys = {4};
    ASSERT_TRUE(OptimizeVertexPaths(&head.node, nullptr, "Wavelet", 100, paths));
    EXPECT_TRUE(paths.SelectedKeys.empty());
    const std::vector<float> values = AsFloats(Inflate(paths.Packed));
    ASSERT_EQ(values.size(), 7u * 9u);
    // Each coordinate of each vertex is one run of seven key values, without padding to eight: the
    // z of vertex 1 at key 4 is element (3 + 2) * 7 + 4 = 39.
    for (int32_t v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int32_t k = 0; k < 7; ++k)
                EXPECT_NEAR(values[static_cast<size_t>((3 * v + c) * 7 + k)], head.Expected(k, v, c), 1e-5f);
    ASSERT_TRUE(OptimizeVertexPaths(&head.node, nullptr, "Wavelet", 0, paths));
    for (float value : AsFloats(Inflate(paths.Packed)))
        EXPECT_EQ(value, 0.0f);
}

TEST(VertexPaths, OptimizationSamplesReferencedFramesOnly)
{
    CAnimatedHead head(12, 2);
    CEventRegistry registry;
    // No key track: nothing is referenced.
    CVertexPaths paths;
    ASSERT_TRUE(OptimizeVertexPaths(&head.node, &registry, "Optimization", 100, paths));
    EXPECT_TRUE(paths.SelectedKeys.empty());
    head.node.AddKeyTrack(new CKeyTrack);
    ASSERT_TRUE(OptimizeVertexPaths(&head.node, &registry, "Optimization", 100, paths));
    // The default key track refers to frame 0 alone, which leaves one frame of two vertices with
    // three floats each, 6 in all; sampling all 12 keys gives 72.
    EXPECT_EQ(paths.SelectedKeys, std::vector<int32_t>{0});
    EXPECT_EQ(AsFloats(Inflate(paths.Packed)).size(), 6u);
    // The name compares case-sensitively: another case samples every key.
    ASSERT_TRUE(OptimizeVertexPaths(&head.node, &registry, "optimization", 100, paths));
    EXPECT_TRUE(paths.SelectedKeys.empty());
    EXPECT_EQ(AsFloats(Inflate(paths.Packed)).size(), 72u);
}

TEST(VertexPaths, NodeWithoutKeysLeavesTheResultAlone)
{
    CMovable plain;
    CVertexPaths paths;
    // Filled beforehand so that a failing call that cleared or overwrote the result would be
    // noticed.
    paths.Packed = {1, 2, 3};
    paths.SelectedKeys = {9};
    EXPECT_FALSE(OptimizeVertexPaths(&plain, nullptr, "Wavelet", 100, paths));
    EXPECT_FALSE(OptimizeVertexPaths(nullptr, nullptr, "Wavelet", 100, paths));
    EXPECT_EQ(paths.Packed, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(paths.SelectedKeys, std::vector<int32_t>{9});
}

// The packed bytes of generated heads, pinned as CRC-32 and size: any
// change to how the paths are sampled, thresholded or packed shows here.
TEST(VertexPaths, PackedBytesStayTheSame)
{
    CAnimatedHead dense(37, 23);
    // Keys 0, 3, 7 and 11 of 12 stored; key 7's array dropped, so it falls
    // back to a base shape shorter than the set; the other keys read as zero.
    auto base = std::make_unique<CMeshNode>();
    const float basePoints[] = {1.5f, -2.0f, 0.25f, 3.0f, 4.0f, -5.0f, 0.0f, 7.0f, 8.0f};
    base->CopyVertices(basePoints, 3);
    CMovableMesh sparse;
    auto *table = new CVertexKeys;
    const int32_t stored[] = {0, 3, 7, 11};
    ASSERT_TRUE(table->Allocate(12, 5, stored, 4));
    table->SetBaseShape(base.get());
    for (int32_t k : stored)
        for (int32_t v = 0; v < 5; ++v)
            table->SetVertex(k, v, 0.5f * k - v, std::cos(0.3f * k * v), 1.0f + k + 0.125f * v);
    // The argument counts stored arrays, not keys: index 2 in {0, 3, 7, 11} is key 7, while
    // SetVertex above takes the key number itself.
    table->DropStoredKey(2);
    sparse.SetVertexKeys(table);
    struct CCase
    {
        CMovable *Node;
        int32_t Quality;
        uint32_t Crc;
        size_t Size;
    };
    const CCase cases[] = {
        {&dense.node, 100, 0x5e8a69edu, 2952u}, {&dense.node, 90, 0xcce0d24bu, 5072u},
        {&dense.node, 50, 0x94df92d6u, 4276u},  {&dense.node, 1, 0x72273814u, 272u},
        {&sparse, 100, 0xee451470u, 187u},      {&sparse, 75, 0x15fc8de6u, 304u},
    };
    for (const CCase &c : cases) {
        CVertexPaths paths;
        ASSERT_TRUE(OptimizeVertexPaths(c.Node, nullptr, "Wavelet", c.Quality, paths));
        // This checksum covers the whole container, header and trailer included, unlike the one
        // inside it, which covers the unpacked floats.
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, paths.Packed.data(), static_cast<uInt>(paths.Packed.size())));
        EXPECT_EQ(crc, c.Crc) << c.Quality;
        EXPECT_EQ(paths.Packed.size(), c.Size) << c.Quality;
    }
}
